#include "orders/visits.h"

#include "base/object/classes.h"
#include "catalogue/qv7load.h"

namespace qv {

void InitOrderModelRefs() {
  RegisterClasses({TVisit::ClassInfo(), tVisits::ClassInfo()});
  TOrderModelHooks hooks;
  hooks.VisitsClass = tVisits::ClassInfo();
  hooks.VisitClass = TVisit::ClassInfo();
  // The plain state answers the usage conditions' defaults until the order
  // model evaluates them.
  hooks.CreateCashState = [](TReferentItem*) { return std::make_unique<TCashState>(); };
  SetOrderModelHooks(std::move(hooks));
}

}  // namespace qv
