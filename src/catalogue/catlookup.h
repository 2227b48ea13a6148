// Small look-ups the catalogue's families share: an item's name, a walk
// over the items of one class in a loaded collection, and an item's edit.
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
