#pragma once
// What the start-up tests check of the order model on the loaded catalogue,
// in a file of its own (see catalogue_probe.h).

namespace qv::probe {

// Builds order lines on the demo catalogue (menu item 3 deactivated) and
// checks their names, roles and validation (gtest expectations).
void CheckOrderLinesOnTheDemoCatalogue();

// With the order model started as the program starts it: an order's
// sessions by class name, their trade group and course from the demo
// catalogue, their text form and the validation of their lines.
void CheckOrderSessionsOnTheDemoCatalogue();

}  // namespace qv::probe
