#include "base/netstream/comprw_coll.h"

#include "base/collections/sortcoll.h"

namespace qv {

TSortCollection* AsSortCollection(TObject* obj) { return dynamic_cast<TSortCollection*>(obj); }
TIdentItem* AsIdentItem(TObject* obj) { return dynamic_cast<TIdentItem*>(obj); }
TCollection* AsPlatformCollection(TObject* obj) { return dynamic_cast<TCollection*>(obj); }
bool ItemCanBeTransfered(TIdentItem* item) { return item && item->CanBeTransfered(nullptr, nullptr); }
bool IsIdentItemClass(TClass cls) { return cls && cls->InheritsFrom(TIdentItem::ClassInfo()); }
int32_t IdentOf(TIdentItem* item) { return item ? item->GetIdent() : 0; }

}  // namespace qv
