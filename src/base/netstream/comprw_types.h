#pragma once
// The property types the net writer tells apart by their type information:
// booleans (written as their own tags) and date-times (written as
// milliseconds). Private to the net stream writer.
#include "base/object/typinfo.h"

namespace qv {

inline bool IsBooleanType(const TTypeInfo* t) { return t == TypeInfo<bool>(); }
inline bool IsDateTimeType(const TTypeInfo* t) { return t == TypeInfo<TDateTime>() || t->Name == "TDateTime"; }

}  // namespace qv
