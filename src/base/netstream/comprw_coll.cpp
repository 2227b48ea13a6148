#include "base/netstream/comprw_coll.h"

#include "base/collections/sortcoll.h"

namespace qv {

// By the class objects (a walk up the parents) rather than dynamic_cast,
// which compares type names: the stream asks for every object value.
TSortCollection* AsSortCollection(TObject* obj) {
  return obj && obj->InheritsFrom(TSortCollection::ClassInfo()) ? static_cast<TSortCollection*>(obj) : nullptr;
}
TIdentItem* AsIdentItem(TObject* obj) {
  return obj && obj->InheritsFrom(TIdentItem::ClassInfo()) ? static_cast<TIdentItem*>(obj) : nullptr;
}
TCollection* AsPlatformCollection(TObject* obj) {
  return obj && obj->InheritsFrom(TCollection::ClassInfo()) ? static_cast<TCollection*>(obj) : nullptr;
}
bool ItemCanBeTransfered(TIdentItem* item) { return item && item->CanBeTransfered(nullptr, nullptr); }
bool IsIdentItemClass(TClass cls) { return cls && cls->InheritsFrom(TIdentItem::ClassInfo()); }
int32_t IdentOf(TIdentItem* item) { return item ? item->GetIdent() : 0; }

}  // namespace qv
