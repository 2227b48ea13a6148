#pragma once
// Names the catalogue's classes whose device configuration the side tables
// (CASHCONFIG, CASHPARAMS) keep; apart from the classes' header, whose
// enumerations the database layer's would meet.
#include "base/object/typinfo.h"

namespace qv {

void BindConfigSideTables(TClass cashGroup, TClass station);
// The guest types' label lines (GUESTSTYPELABELS).
void BindGuestLabelsSideTable(TClass guestsType);
// The user-changed names, texts and flags of operations (OPERATIONSUSERDATA).
void BindOperationUserDataSideTable(TClass operation);
// No class is bound any more: the catalogue has ended.
void UnbindSideTables();

}  // namespace qv
