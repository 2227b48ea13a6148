#pragma once
// What the end-to-end tests check of the cash state, in a file of its own
// (see catalogue_probe.h).
#include <string>

namespace qv::probe {

// A state of no station fetches its shift from server (the test peer answers
// "VarRecGetShiftInfo" with 12,46000,1700000000000,3,4,345 and refuses its
// first call): the refusal raises, the next call fetches, a known shift is
// not fetched again (gtest expectations; three calls reach the peer).
void CheckShiftFromTheCashServer(const std::string& server);

}  // namespace qv::probe
