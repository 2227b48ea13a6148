#include "catalogue/sidetables.h"

#include "db/sqlrefs/custprops.h"

namespace qv {

void BindConfigSideTables(TClass cashGroup, TClass station) {
  SetCustomPropDataClass(cpkCashGroup, cashGroup);
  SetCustomPropDataClass(cpkCashStation, station);
}

void BindGuestLabelsSideTable(TClass guestsType) { SetCustomPropDataClass(cpkGuestsType, guestsType); }

}  // namespace qv
