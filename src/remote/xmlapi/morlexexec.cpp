/*
 * Extends the base executor's system information with what this printer server knows from its
 * current cash state, and installs that executor class together with the program's commands. The
 * base method has to run first, because the override then looks up the SystemInfo element in the
 * result and adds its own attributes and child elements to it.
 */
#include "remote/xmlapi/morlexexec.h"

#include <cmath>

#include "base/text/datefmt.h"
#include "catalogue/stations.h"
#include "orders/cashstate.h"
#include "remote/xmlapi/morlexcmds.h"
#include "remote/xmlapi/xmlnodes.h"
#include "remote/xmlapi/xmlutil.h"

namespace qv {

QV_CLASS_IMPL(TMorlexXMLExecutor)

void TMorlexXMLExecutor::GetSystemInfo(pugi::xml_node command, pugi::xml_node result) {
  TXMLExecutor::GetSystemInfo(command, result);
  pugi::xml_node info = result.child("SystemInfo");
  SetAttr(info, "CashServerVersion", std::string_view(kCashServerVersion));
  TCashState* state = GetCurrentCashState();
  // The shift comes from the cash server; while it cannot tell, the block
  // still has its ShiftDate, empty, and answers who and where this station is.
  int32_t shiftDate = 0;
  if (state) TryShiftInfo([&] { shiftDate = state->GetCurrentShiftDate(); });
  // Zero stands for a shift date nobody could tell, either without a cash state or after a failed
  // read, so it is written as empty text and not formatted as a day.
  SetAttr(info, "ShiftDate", shiftDate != 0 ? FormatDateTime("yyyymmdd", shiftDate) : std::string());
  TCashGroup* group = GetCurrentCashGroup();
  TReferentItem* restaurant = group ? group->GetMainParent() : nullptr;
  SetAttr(info, "RestCode", int64_t(restaurant ? restaurant->GetCode() : 0));
  AddRefItemElement(info, "Cash", GetCurrentStation());
  AddRefItemElement(info, "CashGroup", group);
  AddRefItemElement(info, "Restaurant", restaurant);
  if (state && state->GetEmployeeID() != 0) AddRefItemElement(info, "Waiter", state->GetEmployee());
}

std::string InitMorlexXMLCommands() {
  SetXMLExecutorClass(TMorlexXMLExecutor::ClassInfo());
  return std::string("executor class ") + TMorlexXMLExecutor::ClassInfo()->ClassName() + ", " +
         RegisterMorlexXMLCommands();
}

}  // namespace qv
