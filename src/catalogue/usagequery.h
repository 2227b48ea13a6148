#pragma once
// System parameters and usage conditions as plain values, for the layers
// above the catalogue (the start-up, the devices): what they read of them
// without the catalogue's classes.
namespace qv {

// Parameter 112: cash drawers are chosen by device (false without it).
bool DrawersChosenByDevice();
// The device the current station's cash-drawer usage conditions choose in
// its own situation (0: none, or no current station).
int CurrentStationDrawerDevice();

}  // namespace qv
