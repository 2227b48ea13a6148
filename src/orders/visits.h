#pragma once
// What the order model gives the reference catalogue: the classes of the
// visits collection (VISITS, 231), which the catalogue's loader creates and
// the cash server fills, and each station's cash-server state.
#include <string>

#include "refs/model/referent.h"

namespace qv {

// A visit of the cash server's order model (its orders come with the order
// model itself).
class TVisit : public TReferentItem {
  QV_CLASS(TVisit, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  // A visit handed out as a handle ("Visit" of an order line) drops it.
  ~TVisit() override;
};

class tVisits : public TReferentCollection {
  QV_CLASS(tVisits, TReferentCollection)
 public:
  tVisits() { SetItemClass(TVisit::ClassInfo()); }
};

// Hands the catalogue the visits' classes and the stations' cash state, and
// starts the order model's items (their classes, coded errors, streaming);
// answers what it put in place, for the start-up log.
std::string InitOrderModelRefs();

}  // namespace qv
