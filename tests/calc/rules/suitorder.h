#pragma once
// What the handlers' tests share: a handler's failure as code and text, and
// an order as the handlers read it (a purchase order or not, a return or
// not; nothing else of it matters to them).
#include <string>

#include "orders/cashstate.h"
#include "orders/suithandler.h"

namespace qv::rulestest {

class TPurchaseOrder : public ICashStateOrder {
 public:
  TPurchaseOrder(bool inverted, bool isReturn) : Inverted(inverted), Return(isReturn) {}
  ICashStateSession* FindSession(int32_t) override { return nullptr; }
  int32_t GetMainWaiter() override { return 0; }
  bool HasOtherWaiter(int32_t) override { return false; }
  int32_t GetTableID() override { return 0; }
  int32_t GetUOT() override { return 0; }
  int32_t GetCOT() override { return 0; }
  int32_t GetGuestType() override { return 0; }
  int32_t GetRestaurantID() override { return 1; }
  int32_t GetDefaulter() override { return 0; }
  int32_t GetBrigade() override { return 0; }
  int32_t GetCommonShift() override { return 0; }
  bool HasUnprintedPrepays() override { return false; }
  bool IsInverted() override { return Inverted; }
  bool IsReturn() override { return Return; }
  bool Inverted, Return;
};

// The handler's last failure: its code (0 without one) and its text.
inline int32_t FailureCode(ISuitHandler& h) {
  tErrorDescriptor d{.Code = 0};
  h.GetLastError(d);
  return d.Code;
}
inline std::string FailureText(ISuitHandler& h) {
  std::string text;
  h.GetErrorText(text);
  return text;
}

}  // namespace qv::rulestest
