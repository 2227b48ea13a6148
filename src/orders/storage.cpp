/*
 * Reads and writes lists of check items as rows of table providers, one table per item class.
 * LoadList and SaveList build a key from the order and optional extra columns, position the
 * provider on it and walk rows or items. For a row they call the item's LoadFromProvider or
 * SaveToProvider, which also handle the item's child lists through LoadChildren and SaveChildren.
 * The provider's key fields and current record are shared state, so the key must be set before a
 * row is located, edited or appended.
 */
#include "orders/storage.h"

#include "base/object/assertion.h"
#include "base/text/qvutils.h"
#include "catalogue/stations.h"
#include "platform/taskterminate.h"
#include "refs/model/provider.h"
#include "refs/model/refprops.h"

namespace qv {
namespace {

constexpr const char* kStorageModule = "ORDERS/Check";

// The key columns and values of a level: the order's three when the order
// key is not empty, then the extra ones of the level.
struct TKeyValues {
  std::vector<std::string> Names;
  std::vector<int32_t> Values;
};

// Names and Values are filled in step, since a value is matched to its column by position. With
// key 0 only the extra pairs remain, and a surplus name or value without a partner is dropped:
// three names with two values give two pairs.
TKeyValues AssembleKey(int64_t key, int32_t carvane, const std::vector<std::string>& extraNames,
                       const std::vector<int32_t>& extraValues) {
  TKeyValues k;
  if (key != 0) {
    k.Names = {"Visit", "Carvane", "OrderIdent"};
    k.Values = {VisitOfKey(key), carvane, OrderIdentOfKey(key)};
  }
  size_t n = std::min(extraNames.size(), extraValues.size());
  for (size_t i = 0; i < n; ++i) {
    k.Names.push_back(extraNames[i]);
    k.Values.push_back(extraValues[i]);
  }
  return k;
}

std::string TableOf(TClass cls) { return MetaOf<TCheckItem>(cls).TableName(); }

// Item classes publish different properties, so one that is absent, read-only or not an integer is
// skipped silently.
void SetIntPropIfPublished(TObject* item, const char* name, int64_t value) {
  const TPropInfo* prop = item->ClassType()->FindProp(name);
  if (prop && prop->HasSetter() && (prop->Kind() == tkInteger || prop->Kind() == tkInt64))
    SetOrdProp(item, prop, value);
}

}  // namespace

// An empty tableName means the class's own table. A missing provider fails the assertion, so
// callers use the result without a null check.
TDataProvider* GetCheckItemProvider(TClass cls, const std::string& tableName) {
  std::string name = tableName.empty() ? TableOf(cls) : tableName;
  TDataProvider* provider = name.empty() ? nullptr : FindDataProvider(name);
  QV_ASSERT(provider, kStorageModule, "Assertion failure: no data provider for table \"" + name + "\"");
  if (!provider->GetActive()) provider->SetActive(true);
  BuildFieldMapping(provider, cls);
  return provider;
}

// ---- the item steps

void TCheckItem::LoadFromProvider(TDataProvider* provider, int64_t key, TCheckItemList* list) {
  QV_ASSERT(provider, kStorageModule, "Assertion failure: LoadFromProvider without a provider");
  if (!provider->GetActive()) provider->SetActive(true);
  if (!FindFieldMapping(provider, ClassType())) BuildFieldMapping(provider, ClassType());
  // The item's own fields come first, so LoadChildren runs on an item that already holds its
  // stored values, its UNI among them.
  ReadItemFromProvider(provider, this);
  LoadChildren({}, key, list);
}

void TCheckItem::SaveToProvider(TDataProvider* provider, int64_t key, bool flag) {
  QV_ASSERT(provider, kStorageModule, "Assertion failure: SaveToProvider without a provider");
  // The item's own lists first: they go to other tables, which position
  // their own providers.
  SaveChildren(provider->GetTablePrefix(), key, flag);
  if (!FindFieldMapping(provider, ClassType())) BuildFieldMapping(provider, ClassType());
  WriteItemToProvider(provider, this);
}

void TCheckItem::SaveChildren(const std::string&, int64_t, bool) {
  // SaveToProvider calls this before it writes the fields, so a GUID made here still gets into the
  // item's row.
  if (GetGuidString().empty()) NewGuid();
}

// ---- the list operations

void LoadList(TCheckItemList* list, TClass itemClass, int64_t key, int32_t carvaneIdent, TOrderSessionBase* session,
              const std::vector<std::string>& extraNames, const std::vector<int32_t>& extraValues) {
  // A nonzero argument wins, then the value the list already has, then the current cash group. The
  // result becomes part of the key below.
  if (carvaneIdent != 0) list->CarvaneIdent = carvaneIdent;
  if (list->CarvaneIdent == 0) list->CarvaneIdent = GetCurrentCashGroupIdent();
  if (!list->GetOwner() && session && session->GetSessions()) list->SetOwner(session->GetSessions());

  TKeyValues k = AssembleKey(key, list->CarvaneIdent, extraNames, extraValues);
  TDataProvider* provider = GetCheckItemProvider(itemClass);
  provider->SetKeyFields(k.Names);
  if (!LocateProviderRecord(provider, k.Values)) return;
  auto* owner = dynamic_cast<TCheckItemList*>(list->GetOwner());
  const TMetaClass& meta = *itemClass;
  bool hasUNI = provider->HasField("uni");
  bool hasStatus = provider->HasField("DBSTATUS");
  do {
    // Reading ends at the first row of another key, so the rows of one key have to stand together
    // in the provider's order.
    if (!provider->RecordMatches(k.Values)) break;
    // In a do-while loop, continue jumps to the condition, so a skipped row still moves the
    // provider on through Next().
    if (hasStatus && provider->GetFieldAsInt64("DBSTATUS") == -1) continue;
    TClass cls = MetaOf<TCheckItem>(&meta).ClassForRecord(provider, list, itemClass);
    if (!cls) continue;
    if (hasUNI) {
      auto uni = int32_t(provider->GetFieldAsInt64("uni"));
      TCheckItem* found = owner && owner != list ? owner->FindByUNI(uni) : nullptr;
      // The owner may hold the number under an unrelated class; that is no duplicate, so the list
      // itself is asked before the row is taken as new.
      if (!found || !found->InheritsFrom(cls)) found = list->FindByUNI(uni);
      // Items already held are never replaced or updated.
      if (found && found->InheritsFrom(cls)) continue;
    }
    // The pointer owns the item until the list takes it, so an exception while loading frees the
    // half-read item.
    std::unique_ptr<TObject> made(cls->Create());
    auto* item = dynamic_cast<TCheckItem*>(made.get());
    QV_ASSERT(item, kStorageModule, "Assertion failure: " + cls->ClassName() + " is not a check item class");
    // Only the field: the stored UNI is read below, none is drawn.
    if (session && !dynamic_cast<TOrderSessionBase*>(item)) item->SetSessionField(session);
    item->LoadFromProvider(provider, key, list);
    list->AddWithoutNotify(static_cast<TCheckItem*>(made.release()));
  } while (provider->Next());
}

void SaveList(TCheckItemList* list, TClass itemClass, int64_t key, const std::string& prefix,
              const std::vector<std::string>& extraNames, const std::vector<int32_t>& extraValues) {
  TDataProvider* provider = prefix.empty() ? GetCheckItemProvider(itemClass)
                                           : GetCheckItemProvider(itemClass, prefix + TableOf(itemClass));
  int32_t commonShift = OrderCommonShift(key);
  provider->BeginBatch();
  try {
    int32_t carvane = GetCurrentCashGroupIdent();
    TKeyValues k = AssembleKey(key, carvane, extraNames, extraValues);
    provider->SetKeyFields(k.Names);
    LocateProviderRecord(provider, k.Values);
    size_t extras = std::min(extraNames.size(), extraValues.size());
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      TCheckItem* item = list->GetItem(i);
      int64_t itemKey = key;
      // BelongsToClass does two jobs: it filters out items of other classes and may rewrite
      // itemKey. A session of order 2 in a container saved under order 1 comes back with order 2
      // in its key.
      if (!item || !item->BelongsToClass(itemClass, itemKey)) continue;
      // A session of a multi-order container is stored under its own order.
      if (itemKey != key) {
        k = AssembleKey(itemKey, carvane, extraNames, extraValues);
        provider->SetKeyFields(k.Names);
      }
      SetIntPropIfPublished(item, "VISIT", VisitOfKey(itemKey));
      SetIntPropIfPublished(item, "ORDERIDENT", OrderIdentOfKey(itemKey));
      // A shift set earlier is kept; only an item without one takes the order's.
      if (item->iCommonShift == 0) item->iCommonShift = commonShift;
      for (size_t e = 0; e < extras; ++e) SetIntPropIfPublished(item, extraNames[e].c_str(), extraValues[e]);
      // The position counts skipped items too, so the stored numbers can have gaps: items at 0 and
      // 2 keep 0 and 2 when the one at 1 is of another class.
      item->SortOrder = i;
      // The UNI within the key decides between updating and appending, so saving the same list
      // again edits its rows instead of doubling them.
      if (LocateProviderRecordByField(provider, k.Values, "UNI", std::to_string(item->GetUNI()))) provider->Edit();
      else AppendProviderRecord(provider, k.Values);
      try {
        item->SaveToProvider(provider, itemKey, true);
        provider->Post();
      } catch (...) {
        RethrowIfTaskTerminate();
        provider->Cancel();
        throw;
      }
      // The list's own key is put back, because the next item starts from it and rebuilds the key
      // only when its own differs.
      if (itemKey != key) {
        k = AssembleKey(key, carvane, extraNames, extraValues);
        provider->SetKeyFields(k.Names);
      }
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    // The whole tree is one batch: a transactional provider undoes it.
    provider->BatchFailed();
    // BeginBatch needs its EndBatch on this path too, and the failure has to be reported before
    // the batch closes.
    provider->EndBatch();
    throw;
  }
  provider->EndBatch();
}

}  // namespace qv
