/*
 * Sets up the collection of synchronisation records and finds an item's record by a linear scan
 * over collection number and ident, which GetServerSyncDataIdent reduces to a plain ident.
 */
#include "refs/items/syncdatas.h"

#include <limits>

#include "refs/model/refmanager.h"

namespace qv {

TServerSyncDatas::TServerSyncDatas() { SetMaxIdent(std::numeric_limits<int32_t>::max()); }

void TServerSyncDatas::SetName(const std::string& name) {
  if (Loading()) return;
  TReferentCollection::SetName(name);
}

void TServerSyncDatas::GetTableName(std::string& text) { text = RefManager().Classes().TableOf(kServerSyncDatasRefNo); }

TReferentItem* TServerSyncDatas::FindForItem(TReferentItem* item) {
  if (!item) return nullptr;
  TReferentCollection* records = FindReferenceByNumber(kServerSyncDatasRefNo);
  if (!records) return nullptr;
  int32_t refNo = item->GetCollectionNumber();
  int32_t ident = item->GetIdent();
  for (int32_t i = 0; i < records->Count(); ++i) {
    TReferentItem* record = records->ItemAt(i);
    // The cast gives null for an empty slot and for a record class without the interface, and such
    // an entry is passed over instead of ending the search.
    auto* link = dynamic_cast<IServerSyncRecord*>(record);
    if (link && link->GetLinkedRefNo() == refNo && link->GetLinkedIdent() == ident) return record;
  }
  return nullptr;
}

int32_t GetServerSyncDataIdent(TReferentItem* item) {
  TReferentItem* record = TServerSyncDatas::FindForItem(item);
  return record ? record->GetIdent() : 0;
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TServerSyncDatas)
}  // namespace qv
