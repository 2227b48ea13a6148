#pragma once
// Which filter type an object's class belongs to, and the check that keeps
// the object of a default usage condition active.
#include <cstdint>

#include "refs/model/referent.h"

namespace qv {

// The filter type an object's class maps to (0: none).
int32_t FilterTypeOfClass(TClass cls);
// The deactivation check of order categories, trade groups, service
// schemes, keyboard layouts, layout schemes and price types: 552 when the
// default condition of the object's filter type (under the group that holds
// it in the type's parent table) names it.
void CheckDefaultUsageObject(TReferentItem* object);

}  // namespace qv
