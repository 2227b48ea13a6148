#pragma once
// The start and end of the cash server's rest lists (calc/rules/dishrests.h),
// for the start-up sequence.
#include <cstdint>
#include <functional>
#include <string>

#include "kernel/cashevents.h"

namespace qv {

class IKernel;

struct TDishRestsEnv {
  // Nil: no network, so no events (the lists stay as loaded).
  IKernel* Kernel = nullptr;
  std::function<std::string()> CashServer;
  // The text of the cash server's whole modifier stop list; raises when the
  // server cannot be asked.
  std::function<std::string()> LoadStopListText;
  // Where a payload or a call that failed is noted.
  std::function<void(const std::string&)> Log;
};

// Creates the three lists; the event subscriptions are made on first use.
std::string InitDishRestsModule(TDishRestsEnv env);
// Ends the subscriptions, then frees the lists.
void DoneDishRestsModule();
// Asks the cash server for the modifier stop list unless it has answered
// already. The start-up asks once the references are loaded, so that a rule
// asked inside an order's context (where no other task may run) finds it.
void LoadModifierStopList();

}  // namespace qv
