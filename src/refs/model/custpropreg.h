#pragma once
// The registration of an item class's custom-property enumerator, apart from
// the enumerator itself (refs/model/refprops.h), for the class rows that name
// one (refs/model/refclasses.h).
#include <functional>
#include <memory>

#include "base/object/typinfo.h"

namespace qv {

class TCustPropEnumerator;
using TCustPropEnumeratorFactory = std::function<std::unique_ptr<TCustPropEnumerator>()>;

// At start: an enumerator for itemClass and its descendants.
void RegisterCustPropEnumerator(TClass itemClass, TCustPropEnumeratorFactory factory);

}  // namespace qv
