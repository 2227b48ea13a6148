// Small look-ups the catalogue's families share: an item's name, an item
// by its collection and ident, a walk over the items of one class in a
// loaded collection, and an item's edit.
#pragma once

#include <cstdint>
#include <string>

#include "platform/taskterminate.h"
#include "refs/model/referent.h"
#include "refs/model/refmanager.h"

namespace qv::catlookup {

// The item's name, empty for none.
inline std::string NameOf(TReferentItem* item) {
  std::string name;
  if (item) item->GetName(name);
  return name;
}

// The item ident of collection refNo; nil for ident 0, or when the
// collection or the item is not there.
inline TReferentItem* ItemIn(int32_t refNo, int32_t ident) {
  TReferentCollection* c = ident ? FindReferenceByNumber(refNo) : nullptr;
  return c ? c->FindItem(ident) : nullptr;
}

// The same, nil too when the item is not a T.
template <class T>
T* ItemOf(int32_t refNo, int32_t ident) {
  return dynamic_cast<T*>(ItemIn(refNo, ident));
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

// Edits and posts an item, the edit cancelled when posting fails; in a
// read-only collection (the station's copy of the reference data) the change
// is made in memory only.
template <class F>
void EditAndPost(TReferentItem* item, F&& change) {
  if (!item->Collection() || item->Collection()->IsReadOnly()) {
    change();
    return;
  }
  item->Edit();
  try {
    change();
    item->Post();
  } catch (...) {
    RethrowIfTaskTerminate();
    item->Cancel();
    throw;
  }
}

}  // namespace qv::catlookup
