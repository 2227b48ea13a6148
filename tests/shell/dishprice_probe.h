#pragma once
// What the start-up tests check of dish prices and modifier limits on the
// loaded catalogue, in a file of its own (see catalogue_probe.h).

namespace qv::probe {

// Prices a Ribeye steak (8.00) of quantity 2 with the demo's "Steak" scheme,
// whose sides change the price with one free, and checks the sums and the
// limits the station's cash state builds (gtest expectations).
void CheckDishPricesOnTheDemoCatalogue();

}  // namespace qv::probe
