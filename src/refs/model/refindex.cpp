#include "refs/model/refindex.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/object/assertion.h"
#include "base/text/format.h"
#include "refs/model/refmanager.h"
#include "platform/mutex.h"

namespace qv {

namespace {
constexpr const char* kModule = "STANDART/referent";
}

int CompareKeys(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  int c = n ? std::memcmp(a.data(), b.data(), n) : 0;  // memcmp compares unsigned bytes
  if (c != 0) return c < 0 ? -1 : 1;
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string IntKey(int32_t value) {
  uint32_t u = static_cast<uint32_t>(value) ^ 0x80000000u;
  char b[4] = {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
  return std::string(b, 4);
}

// ---- TRefCollectionIndex ----------------------------------------------------------

TRefCollectionIndex::TRefCollectionIndex(TReferentCollection* collection)
    : TBCollection(std::max(collection ? collection->Count() : 0, 128), 128), FCollection(collection) {}

TRefCollectionIndex::~TRefCollectionIndex() { Clear(); }

int32_t TRefCollectionIndex::Compare(void* a, void* b) {
  return CompareKeys(GetKey(static_cast<TReferentItem*>(a)), GetKey(static_cast<TReferentItem*>(b)));
}

void TRefCollectionIndex::ItemAdded(void* entry) { static_cast<TReferentItem*>(entry)->_AddRef(); }

void TRefCollectionIndex::ItemRemoved(void* entry) { static_cast<TReferentItem*>(entry)->_Release(); }

void TRefCollectionIndex::ModifyProperty(TReferentItem*, const std::string&) {
  AssertionFailed(ClassName() + ".ModifyProperty called", kModule, __LINE__);
}

bool TRefCollectionIndex::SearchKey(const std::string& key, int32_t& position) {
  platform::TLockGuard g(FCollection->Mutex());
  int64_t lo = 0, hi = int64_t(Count()) - 1;
  bool found = false;
  while (lo <= hi) {
    int64_t mid = static_cast<int64_t>((static_cast<uint64_t>(lo) + static_cast<uint64_t>(hi)) / 2);
    int c = CompareKeys(GetKey(ItemAt(static_cast<int32_t>(mid))), key);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) found = true;
    }
  }
  position = static_cast<int32_t>(lo);
  return found;
}

bool TRefCollectionIndex::FindItem(const std::string& key, TReferentItem*& item) {
  int32_t pos;
  bool found = SearchKey(key, pos);
  item = found ? ItemAt(pos) : nullptr;
  return found;
}

bool TRefCollectionIndex::KeyStartsWith(const std::string& text, int32_t position) {
  if (position < 0 || position >= Count()) return false;
  std::string key = GetKey(ItemAt(position));
  return key.size() >= text.size() && std::memcmp(key.data(), text.data(), text.size()) == 0;
}

void TRefCollectionIndex::ReportDuplicate(TReferentItem* item, TReferentItem* other) {
  LogRefError(400, "%s order duplication for item %s(%s) and %s(%s) in collection %s",
              {GetName(), item->Name(), item->CodeText(), other->Name(), other->CodeText(),
               FCollection ? FCollection->GetCaption() : std::string()});
}

int32_t TRefCollectionIndex::AddItem(TReferentItem* item) {
  if (!item || !Accepts(item)) return 0;
  platform::TLockGuard g(FCollection->Mutex());
  std::string key = GetKey(item);
  int32_t pos;
  if (!SearchKey(key, pos)) {
    InsertAt(pos, item);
    return pos;
  }
  for (int32_t i = pos; i < Count() && CompareKeys(GetKey(ItemAt(i)), key) == 0; ++i)
    if (ItemAt(i) == item) return i;
  ReportDuplicate(item, ItemAt(pos));
  PutAt(pos, item);
  return pos;
}

void TRefCollectionIndex::Rebuild() {
  platform::TLockGuard g(FCollection->Mutex());
  Clear();
  SetCapacity(std::max(FCollection->Count(), Capacity()));
  for (int32_t i = 0; i < FCollection->Count(); ++i) {
    TReferentItem* item = FCollection->ItemAt(i);
    if (!item->IsDeleted() && Accepts(item)) InsertAt(Count(), item);
  }
  Sort();
}

void TRefCollectionIndex::CheckOrder() {
  for (int32_t i = 1; i < Count(); ++i)
    if (CompareKeys(GetKey(ItemAt(i)), GetKey(ItemAt(i - 1))) == 0) ReportDuplicate(ItemAt(i), ItemAt(i - 1));
}

void TRefCollectionIndex::RemoveItem(TReferentItem* item) {
  int32_t i = IndexOf(item);
  if (i >= 0) DeleteAt(i);
}

void TRefCollectionIndex::Clear() { SetCount(0); }

// ---- TSecondaryOrder --------------------------------------------------------------

TSecondaryOrder::TSecondaryOrder(TReferentCollection* collection, int32_t orderNumber)
    : TRefCollectionIndex(collection), FOrderNumber(orderNumber) {
  if (collection && collection->IsLoaded()) Rebuild();
}

std::string TSecondaryOrder::GetName() const {
  if (!DisplayName.empty()) return DisplayName;
  return ClassName() + " (" + std::to_string(FOrderNumber) + ")";
}

// ---- find family ------------------------------------------------------------------

TReferentItem* FindItemInCollection(TReferentCollection* c, int32_t ident, bool mustExist) {
  if (ident == IllegalID) {
    if (!mustExist) return nullptr;
    RaiseRefError(406, "Item <IllegalID> in collection %s is not found.", {c ? c->GetCaption() : std::string()});
  }
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  if (!item && mustExist)
    RaiseRefError(406, "Item %d in collection %s is not found.", {ident, c ? c->GetCaption() : std::string()});
  return item;
}

TReferentItem* FindReferentItem(int32_t number, int32_t ident, bool mustExist) {
  TReferentCollection* c = mustExist ? GetReferenceByNumber(number, true, true) : FindReferenceByNumber(number);
  if (!c) return nullptr;
  return FindItemInCollection(c, ident, mustExist);
}

TReferentItem* FindReferentItemOut(int32_t number, int32_t ident, bool& found) {
  TReferentItem* item = FindReferentItem(number, ident, false);
  found = item != nullptr;
  return item;
}

TReferentItem* FindReferentItemByCollName(const std::string& name, int32_t ident, bool mustExist) {
  return FindItemInCollection(GetReferenceByName(name, true, true), ident, mustExist);
}

TReferentItem* CreateReferentItem(int32_t number, int32_t ident, TClass dataClass) {
  return GetReferenceByNumber(number, true, true)->CreateNewItem(ident, dataClass);
}

TReferentItem* FindReferentItemBySecondaryKey(int32_t number, int32_t orderNumber, const std::string& key,
                                              int32_t exceptIdent) {
  return GetReferenceByNumber(number, true, true)->FindBySecondaryKey(key, orderNumber, exceptIdent);
}

bool findItemWithFilter(TReferentCollection* c, IItemFilter* filter, TReferentItem*& item) {
  QV_ASSERT(filter, kModule, "referent.findItemWithFilter: filter item is empty");
  item = nullptr;
  if (!c) return false;
  for (int32_t i = 0; i < c->Count(); ++i) {
    if (filter->Accepts(c->ItemAt(i))) {
      item = c->ItemAt(i);
      return true;
    }
  }
  return false;
}

bool FindItemWithFilterByNumber(int32_t number, IItemFilter* filter, TReferentItem*& item) {
  return findItemWithFilter(GetReferenceByNumber(number, true, true), filter, item);
}

TReferentItem* FindItemWaitChecked(TReferentCollection* c, int32_t ident, bool notifyBefore, int32_t mode) {
  if (ident == IllegalID)
    RaiseRefError(406, "Item <IllegalID> in collection %s is not found.", {c ? c->GetCaption() : std::string()});
  TReferentItem* item = c ? c->FindItemWait(ident, true) : nullptr;
  if (!item && mode != 2) {
    if (notifyBefore && c) c->NotifyBefore(ident, nullptr, 0, 0, 3, static_cast<TNotifyChangeType>(mode));
    RaiseRefError(406, "Item %d in collection %s is not found.", {ident, c ? c->GetCaption() : std::string()});
  }
  return item;
}

TReferentItem* FindItemWaitCheckedByName(const std::string& name, int32_t ident, bool notifyBefore, int32_t mode) {
  return FindItemWaitChecked(GetReferenceByName(name, true, true), ident, notifyBefore, mode);
}

void GetReferentItemNameIn(TReferentCollection* c, int32_t ident, std::string& text) {
  text.clear();
  if (ident == 0) return;
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  if (item) item->GetName(text);
  else text = Format("id = %d", {ident});
}

void GetReferentItemName(int32_t number, int32_t ident, std::string& text) {
  if (ident == 0) {
    text.clear();
    return;
  }
  GetReferentItemNameIn(GetReferenceByNumber(number, true, true), ident, text);
}

int32_t GetReferentItemCodeIn(TReferentCollection* c, int32_t ident) {
  if (ident == 0 || !c) return 0;
  TReferentItem* item = c->FindItem(ident);
  return item ? item->GetCode() : 0;
}

int32_t GetReferentItemCode(int32_t number, int32_t ident) {
  if (ident == 0) return 0;
  return GetReferentItemCodeIn(GetReferenceByNumber(number, true, true), ident);
}

void CheckRightsOfActiveItems(int32_t number) {
  TReferentCollection* c = FindReferenceByNumber(number);
  if (!c) return;
  for (int32_t i = 0; i < c->Count(); ++i)
    if (c->ItemAt(i)->IsActive()) c->ItemAt(i)->CheckRights();
}

}  // namespace qv
