#include "orders/visits.h"

#include "base/object/classes.h"
#include "base/object/objhandles.h"
#include "catalogue/qv7load.h"
#include "orders/cashstate.h"
#include "orders/check.h"

namespace qv {

TVisit::~TVisit() { DropObjectHandle(this); }

std::string InitOrderModelRefs() {
  InitCheckItems();
  RegisterClasses({TVisit::ClassInfo(), tVisits::ClassInfo()});
  TOrderModelHooks hooks;
  hooks.VisitsClass = tVisits::ClassInfo();
  hooks.VisitClass = TVisit::ClassInfo();
  // Every station owns the order model's cash state.
  hooks.CreateCashState = [](TReferentItem* station) { return std::make_unique<TCashState>(station); };
  SetOrderModelHooks(std::move(hooks));
  return "VISITS classes, check items registered, draw items written self-describing";
}

}  // namespace qv
