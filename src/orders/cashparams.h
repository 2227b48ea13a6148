#pragma once
// The system parameters as the shell and the drivers read them: those of
// the own station's cash state.
#include <string>

#include "orders/ordermodel.h"

namespace qv {

// The system parameters of the own station's cash state (GetCurrentCashState):
// its texts, and a time parameter evaluated with an employee made current
// for the question. Empty (0) while there is no cash state; plug-in values
// are kept by TOrderModelService.
class TCashStateParams : public IOrderModel {
 public:
  std::string GetParamText(int number) override;
  // The item is an employee (a cook's call names the waiter).
  double GetParamTimeForItem(int number, int itemIdent) override;
  void SetPluginValue(const std::string&, const std::string&) override {}
  // The cash state's current employee (0 without a cash state).
  static int CurrentEmployee();
};

}  // namespace qv
