#pragma once
// What the start-up tests check of the OLAP cubes and their build statuses
// on the loaded catalogue, in a file of its own (see catalogue_probe.h).

namespace qv::probe {

// Cube 1 of the demo databases (a field named by "!$DATANAME$!"), and the
// build statuses the start made in the local database: a build's start and
// end kept and read back there; localDb is the local database's storage
// (gtest expectations).
void CheckCubesAndStatusesOnTheLoadedCatalogue(const void* localDb);

}  // namespace qv::probe
