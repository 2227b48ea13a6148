#pragma once
// What the end-to-end tests check of the order utilities' calls to the cash
// server, in a file of its own (see catalogue_probe.h).
#include <string>

namespace qv::probe {

// The order utilities started as the program starts them, with server as
// the cash server (the test peer refuses the first "RPCGenNextValueCycle"):
// the refusal raises with its code, then counter 7 answers 1 and 2 and
// counter 3 answers 1; "DoOperation" goes out with 1 2 3 4 5 6 7 -8 and a
// call to a station nobody knows raises (gtest expectations).
void CheckCashServerOperations(const std::string& server);

}  // namespace qv::probe
