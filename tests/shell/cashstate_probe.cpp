// The cash state over the program's kernel, in a file of its own (see
// catalogue_probe.h): the shift information the cash server reports.
#include "cashstate_probe.h"

#include <gtest/gtest.h>

#include "orders/cashstate.h"

namespace qv::probe {

void CheckShiftFromTheCashServer(const std::string& server) {
  InitCashStateModule({[server] { return server; }, [] { return 10000; }});
  struct TRemoteDone {
    ~TRemoteDone() { InitCashStateModule({}); }
  } done;
  TCashState state(nullptr);
  state.ApplyShiftInfo(TArrayOfConst{0, 45999, int64_t(0), 1, 2, 0, 9});
  EXPECT_THROW(state.RefreshShiftInfo(), std::exception);
  EXPECT_EQ(state.RefreshShiftInfo(), 12);
  EXPECT_EQ(state.GetCurrentCommonShift(), 345);
  EXPECT_EQ(state.GetCurrentShiftDate(), 46000);
  EXPECT_EQ(state.GetShiftStartTime(), 1700000000000);
  EXPECT_EQ(state.GetBasicCurrencyIdent(), 3);
  EXPECT_EQ(state.GetNationalCurrencyIdent(), 4);
  EXPECT_EQ(state.GetCashShiftNum(), 9);
  EXPECT_EQ(state.GetShiftCreateTime(), 0);
  EXPECT_EQ(state.GetSysParamValue("#SYS#CurrentCommonShift"), 345);
  // Known shifts are not fetched again until the reserve switch clears them.
  state.ClearCommonShift();
  state.ResetShiftNumber(0);
  EXPECT_EQ(state.GetCurrentCommonShift(), 345);
  EXPECT_EQ(state.GetCashShiftNum(), 0);
}

}  // namespace qv::probe
