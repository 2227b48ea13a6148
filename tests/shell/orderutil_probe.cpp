// The order utilities over the program's kernel, in a file of its own (see
// catalogue_probe.h).
#include "orderutil_probe.h"

#include <gtest/gtest.h>

#include "base/errors/errors.h"
#include "orders/orderutil.h"

namespace qv::probe {

namespace {
std::string gOrderUtilServer;
}  // namespace

void CheckCashServerOperations(const std::string& server) {
  gOrderUtilServer = server;
  // The server name is asked for through this function, so changing gOrderUtilServer later
  // redirects calls without another start.
  InitOrderUtilModule("", [] { return gOrderUtilServer; });
  // The destructor shuts the module down even when an unexpected exception leaves the function.
  struct TDone {
    ~TDone() { DoneOrderUtilModule(); }
  } done;
  try {
    GenNextValueCycle(7);
    ADD_FAILURE() << "a refused call answered";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 5555) << e.what();
  }
  // The refused call did not advance the counter, so 7 still starts at 1; counter 3 runs
  // separately.
  EXPECT_EQ(GenNextValueCycle(7), 1);
  EXPECT_EQ(GenNextValueCycle(7), 2);
  EXPECT_EQ(GenNextValueCycle(3), 1);
  EXPECT_NO_THROW(CallDoOperation({1, 2, 3, 4, 5, 6, 7, -8}));
  gOrderUtilServer = "NOBODY";
  EXPECT_THROW(CallDoOperation({0, 0, 0, 0, 0, 0, 0, 0}), ProcessErrorException);
  EXPECT_THROW(GenNextValueCycle(7), ProcessErrorException);
}

}  // namespace qv::probe
