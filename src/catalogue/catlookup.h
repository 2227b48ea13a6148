// Small look-ups the catalogue's families share: an item's name and a walk
// over the items of one class in a loaded collection.
#pragma once

#include <cstdint>
#include <string>

#include "refs/model/referent.h"
#include "refs/model/refmanager.h"

namespace qv::catlookup {

// The item's name, empty for none.
inline std::string NameOf(TReferentItem* item) {
  std::string name;
  if (item) item->GetName(name);
  return name;
}

// Calls f for every item of class T in collection refNo (none when the
// collection is not there).
template <class T, class F>
void ForEachOf(int32_t refNo, F&& f) {
  TReferentCollection* c = FindReferenceByNumber(refNo);
  if (!c) return;
  for (int32_t i = 0; i < c->Count(); ++i)
    if (auto* item = dynamic_cast<T*>(c->ItemAt(i))) f(item);
}

}  // namespace qv::catlookup
