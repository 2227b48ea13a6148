#pragma once
// What the start-up tests check of pay and currency lines on the loaded
// catalogue, in a file of its own (see catalogue_probe.h).

namespace qv::probe {

// Pays in the demo catalogue's currencies (cash 1, card 2) into currency
// lines and checks their sums, owner texts and the extra-information record
// (gtest expectations).
void CheckPayLinesOnTheDemoCatalogue();

}  // namespace qv::probe
