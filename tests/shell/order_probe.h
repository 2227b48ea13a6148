#pragma once
// What the start-up tests check of the order model on the loaded catalogue,
// in a file of its own (see catalogue_probe.h).

namespace qv::probe {

// Builds order lines on the demo catalogue (menu item 3 deactivated) and
// checks their names, roles and validation (gtest expectations).
void CheckOrderLinesOnTheDemoCatalogue();

}  // namespace qv::probe
