#include "orders/visits.h"

#include "base/object/classes.h"
#include "base/object/objhandles.h"
#include "catalogue/qv7load.h"
#include "orders/check.h"

namespace qv {

TVisit::~TVisit() { DropObjectHandle(this); }

std::string InitOrderModelRefs() {
  InitCheckItems();
  RegisterClasses({TVisit::ClassInfo(), tVisits::ClassInfo()});
  TOrderModelHooks hooks;
  hooks.VisitsClass = tVisits::ClassInfo();
  hooks.VisitClass = TVisit::ClassInfo();
  // The plain state answers the usage conditions by the station's own
  // situation until the order model evaluates orders.
  hooks.CreateCashState = [](TReferentItem* station) { return std::make_unique<TCashState>(station); };
  SetOrderModelHooks(std::move(hooks));
  return "VISITS classes, check items registered, draw items written self-describing";
}

}  // namespace qv
