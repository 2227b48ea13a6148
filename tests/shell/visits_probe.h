#pragma once
// What the start-up tests check of visits and orders on the loaded
// catalogue, in a file of its own (see catalogue_probe.h).

namespace qv::probe {

// Puts the probe's cash state in place of the stations' plain one: it
// answers system parameter 113 (a brigade member serves the brigade's
// orders), the restaurant's currencies 1 and 2, and records the orders made
// current. Call after the order model's start and before the station's
// state is first asked for.
void InstallProbeCashState();

// Builds a visit with two orders, guests and custom properties on the demo
// catalogue (table 10 named "12", Maria and Walter in brigade 1), checks the
// orders' names and reference items, writes the visit with the net writer
// and reads it back, also into the loaded VISITS (gtest expectations).
void CheckVisitsOnTheDemoCatalogue();

}  // namespace qv::probe
