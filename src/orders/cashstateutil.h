#pragma once
// What the cash state's two sources share: the numbers of the collections
// they read (refs/values/refnos.h; the system parameters' numbers:
// refs/functions/sysparams.h), and a published integer property read by name.
#include <cstdint>
#include <string_view>

#include "base/object/typinfo.h"
#include "refs/functions/sysparams.h"
#include "refs/model/refindex.h"
#include "refs/values/refnos.h"

namespace qv {

// The item of collection refNo; nil for ident 0 (no item, even where a
// collection's root answers to 0). mustExist raises the reference error
// for any other missing ident.
inline TReferentItem* ItemOf(int32_t refNo, int32_t ident, bool mustExist) {
  return ident == 0 ? nullptr : FindReferentItem(refNo, ident, mustExist);
}

// The value of an ordinal or Int64 property of obj; def when obj is nil or
// has no such property.
inline int64_t IntPropOf(const TObject* obj, std::string_view name, int64_t def = 0) {
  if (!obj) return def;
  const TPropInfo* p = GetPropInfo(obj, name);
  if (!p) return def;
  return PropIsType(obj, name, tkInt64) ? GetInt64Prop(obj, p) : GetOrdProp(obj, p);
}

}  // namespace qv
