/*
 * Ties catalogue classes to custom property data kinds, and unbinds by writing null for the kinds
 * from 0 up to cpkCount, so a kind added before cpkCount is cleared too.
 */
#include "catalogue/sidetables.h"

#include "db/sqlrefs/custprops.h"

namespace qv {

void BindConfigSideTables(TClass cashGroup, TClass station) {
  SetCustomPropDataClass(cpkCashGroup, cashGroup);
  SetCustomPropDataClass(cpkCashStation, station);
}

void BindGuestLabelsSideTable(TClass guestsType) { SetCustomPropDataClass(cpkGuestsType, guestsType); }

void BindOperationUserDataSideTable(TClass operation) { SetCustomPropDataClass(cpkOperation, operation); }

void UnbindSideTables() {
  for (int kind = 0; kind < cpkCount; ++kind) SetCustomPropDataClass(TCustomPropDataKind(kind), nullptr);
}

}  // namespace qv
