// TReferentCollection: naming, idents, rights, creating, deleting, freeing and
// zapping items, secondary indexes, the exclusive section, destruction.
#include <algorithm>

#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"
#include "refs/values/propconv.h"
#include "refs/model/referent.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/model/refsync.h"
#include "platform/mutex.h"

namespace qv {

namespace {
constexpr const char* kRefCollModule = "STANDART/referent";

// A difference that comes out negative counts as no time passed; cast directly, it would become a
// huge value and trip a timeout at once.
uint32_t ElapsedSince(uint32_t start) {
  int32_t d = TickDiff(platform::GetTickCount(), start);
  return d < 0 ? 0u : static_cast<uint32_t>(d);
}

std::string JoinTexts(const std::vector<std::string>& texts) {
  std::string r;
  for (size_t i = 0; i < texts.size(); ++i) r += (i ? ", " : "") + texts[i];
  return r;
}
}  // namespace

TReferentCollection::TReferentCollection() { Construct(); }

// Unlike the default constructor, this one turns on FreeOnLastRelease, so _Release deletes the
// object when its count reaches zero.
TReferentCollection::TReferentCollection(int32_t capacity, int32_t delta) {
  SetCapacity(capacity);
  SetDelta(delta);
  FreeOnLastRelease = true;
  Construct();
}

void TReferentCollection::Construct() {
  SetDuplicates(dupRaise);
  FLockSummary.SetCapacity(10);
  FLockSummary.SetDelta(10);
  FLockSummary.SetDuplicates(dupRaise);
  FLockSummary.SetItemClass(TLockItem::ClassInfo());
  if (DefaultSynchronizerClass) FSynchronizer = DefaultSynchronizerClass(this);
  FHasStationLocks = RefManager().IsServer;
  InitTCS(FExclusiveSection);
  InitTCS(FProviderSection);
  // A plain pointer that adds no reference, so the destructor must take it out again;
  // PrepareDestroy does so earlier for a loaded collection.
  if (RefManager().Collections) RefManager().Collections->push_back(this);
}

TReferentCollection::~TReferentCollection() {
  // Must come first: from here on _Release no longer deletes, so references taken and dropped by
  // the calls below cannot start a second destruction.
  FDestructing = true;
  ObjectDestroied(this);  // pending synchronised notifications of list 2
  try {
    NotifyBefore(0, nullptr, 0, 0, 0, nCollectionDestroied);
    RemoveNotifyProcsOfOwner(this);
    // The loop runs over a copy, so LinkedCollections may change while the linked collections
    // detach.
    for (TReferentCollection* linked : std::vector<TReferentCollection*>(LinkedCollections))
      linked->DetachCollection(this);
    if (FLoaded) PrepareDestroy();
    // Clearing the name drops the registry entry and its reference. A failure anywhere in this
    // block is swallowed, because a destructor must not throw, and the clean-up below still has to
    // run.
    if (!FName.empty() && RefManager().All) SetName("");
  } catch (...) {  // catch-all: no throw
  }
  if (RefManager().Collections) {
    auto& l = *RefManager().Collections;
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
  }
  LogRefArea(4, "Destroy collection #%d, ItemClassName=%s", {int(FNumber), GetItemClassName()});
  Empty();
  LogRefArea(4, "Inherited destroy #%d, ItemClassName=%s", {int(FNumber), GetItemClassName()});
  // The critical sections go last, after Empty has freed the items and indexes that may still need
  // them.
  DoneTCS(FExclusiveSection, false);
  DoneTCS(FProviderSection, false);
}

int32_t TReferentCollection::_Release() {
  int32_t r = --FRefCount;
  if (r == 0 && FreeOnLastRelease && !FDestructing) delete this;
  return r;
}

// ---- name and number -------------------------------------------------------------

void TReferentCollection::SetName(const std::string& name) {
  // Without a registry, clearing the name is a no-op, while giving one raises error 404.
  if (!RefManager().All) {
    if (!name.empty()) RaiseRefError(404, "Reference manager was not started", {});
    return;
  }
  if (name == FName) return;
  if (name.size() >= 256) RaiseRefError(448, "Illegal name for collection: \"%s\", max length=%d", {name, 255});
  TIntfPtr<IReferentCollection> keep(this);  // the old entry's release must not free us mid-way
  if (!name.empty()) _AddRef();              // the registry's reference
  if (!FName.empty()) {
    if (FNumber > 0) RefManager().ByNumber().Drop(FNumber, this);
    int i = RefManager().All->IndexOf(FName);
    if (i >= 0) {
      // The registry's reference is given back only if the entry pointed to this object; otherwise
      // the count would end one too low.
      bool ours = RefManager().All->GetObject(i) == this;
      RefManager().All->Delete(i);
      if (ours) --FRefCount;  // dropped without freeing: keep holds us
    }
    FNumber = 0;
    FName.clear();
  }
  if (name.empty()) return;
  try {
    RefManager().All->AddObject(name, this);
  } catch (...) {
    // The registry refused the new entry, so the reference added for it is taken back. The old
    // name is already gone by now, which leaves the collection unnamed with number 0.
    --FRefCount;
    throw;
  }
  FName = name;
  // Registered numbers lie in 1..255, so the narrowing loses nothing; 0 means that no numbered
  // class row has this name.
  FNumber = static_cast<int16_t>(RefManager().Classes().NumberOf(name));
}

std::string TReferentCollection::GetCaption() const {
  // The item class's record names the collection; without one (a database
  // without class-info rows) the table's display name, then its name.
  std::string t;
  if (ClassRecordNameHook && ClassRecordNameHook(ItemClass(), true, t) && !t.empty()) return t;
  if (!DisplayName.empty()) return DisplayName;
  return FName;
}

std::string TReferentCollection::GetDescription() const {
  return Format("%s(#%d, %d items, v%d)", {FName, int(FNumber), Count(), DataVersion});
}

// ---- idents and rights ------------------------------------------------------------

int32_t TReferentCollection::GenerateIdent(TStringList* autoValues, TReferentItem* item) {
  int32_t ident = GenerateLocalIdent();
  // The item class fills the values generated with the ident (new codes).
  if (autoValues && ItemClass() && ItemClass()->InheritsFrom(TReferentItem::ClassInfo()))
    MetaOf<TReferentItem>(ItemClass()).FillAutoValueProps(FNumber, autoValues);
  return ident;
}

// Without a range (FMaxIdent below 1) idents come from GenerateStorageIdent, tried until one is
// free, at most a million times. With a range the search starts after LastGeneratedIdent and goes
// round once. For 1..5 with last ident 4 and 5 in use, it tries 5, wraps to 1 and returns 1 if
// that is free. A full round without a free ident raises error 453.
int32_t TReferentCollection::GenerateLocalIdent() {
  if (FMaxIdent < 1) {
    int32_t ident;
    for (int guard = 0; guard < 1000000 && GenerateStorageIdent(ident); ++guard)
      if (IsIdentFree(ident)) return ident;
    RaiseRefError(415, "Can not generate new SIFR without mirror table.", {});
  }
  int64_t prev = LastGeneratedIdent;
  // Counted in 64 bits, so neither the range size nor prev + 1 overflows when FMaxIdent is the
  // largest 32-bit value.
  int64_t range = int64_t(FMaxIdent) - FMinIdent + 1;
  for (int64_t n = 0; n < range; ++n) {
    int64_t c = prev + 1;
    if (c > FMaxIdent || c < FMinIdent) c = FMinIdent;
    if (IsIdentFree(static_cast<int32_t>(c))) {
      LastGeneratedIdent = static_cast<int32_t>(c);
      return LastGeneratedIdent;
    }
    prev = c;
  }
  RaiseRefError(453, "Can not generate ident for new item in %s. All values are in use.", {GetCaption()});
}

// Kinds without a case of their own, among them the 0 that CreateNewItem passes, fall to
// UpdateRight. CheckNotReadOnly hands the result to CollectionRightHook.
int32_t TReferentCollection::GetRightFor(uint8_t kind, TReferentItem*) {
  if (kind == 2) return DeleteRight;
  if (kind >= 3 && kind <= 5) return ChildRight;
  if (kind == 8) return ViewRight;
  return UpdateRight;
}

void TReferentCollection::CheckNotReadOnly(uint8_t kind, TReferentItem* item) {
  // Only these kinds are stopped by a read-only collection. The others still go on to both hooks,
  // where these are set.
  bool modifying = kind == 0 || kind == 2 || kind == 4 || kind == 6 || kind == 7;
  if (IsReadOnly() && modifying) RaiseRefError(430, "Can not edit, collection %s is read only.", {GetCaption()});
  if (CollectionRightHook) CollectionRightHook(this, GetRightFor(kind, item));
  if (CollectionKindHook) CollectionKindHook(kind, item);
}

// ---- items ------------------------------------------------------------------------

TReferentItem* TReferentCollection::CreateNewItem(int32_t ident, TClass dataClass) {
  AssertTaskThread("TReferentCollection.CreateNewItem");
  QV_ASSERT(ItemClass() && ItemClass()->InheritsFrom(TReferentItem::ClassInfo()), kRefCollModule,
            "TReferentCollection.CreateNewItem: invalid item class");
  if (!dataClass) dataClass = ItemClass();
  // A caller may narrow the collection's item class to a descendant, but not pass an unrelated
  // class.
  QV_ASSERT(dataClass->InheritsFrom(ItemClass()), kRefCollModule,
            "TReferentCollection.CreateNewItem: invalid domain data class");
  EnterExclusive(false, "TReferentCollection.CreateNewItem");
  {
    // The hooks expect an item, but the real one does not exist yet. This temporary one takes its
    // place and is gone before an ident is generated, so a refusal uses up no ident.
    TCreatingReferentItem probe(this, dataClass);
    CheckNotReadOnly(0, &probe);
  }
  TStringList autoValues;
  // Auto values are collected only when the ident is generated here. With an ident given by the
  // caller the list stays empty and SetAutoValues has nothing to do.
  if (ident == 0) {
    MetaOf<TReferentItem>(ItemClass()).ListAutoValueProps(&autoValues);
    ident = GenerateIdent(&autoValues, nullptr);
  }
  // An FMaxIdent of 0 means that the collection has no range and any ident passes. The check
  // covers idents given by the caller as well as generated ones.
  if (FMaxIdent != 0 && (ident < FMinIdent || ident > FMaxIdent)) {
    const char* text = "Generated ident %d is not valid in collection %s, because it is not in range [%d..%d]";
    LogRefError(454, text, {ident, GetCaption(), FMinIdent, FMaxIdent});
    throw EBaseReferentException(Format(text, {ident, GetCaption(), FMinIdent, FMaxIdent}));
  }
  NotifyBefore(ident, nullptr, 0, 0, 0, nInserted);
  auto* item = dynamic_cast<TReferentItem*>(dataClass->Create(ident));
  QV_ASSERT(item, kRefCollModule, "TReferentCollection.CreateNewItem: invalid domain data class");
  {
    platform::TLockGuard g(Mutex());
    try {
      // The list is kept in ascending ident order. With 7 as the last ident, 8 is placed straight
      // at the end without a search, while 5 goes through the sorted insert. The direct path has
      // to call EntryInserted itself, as that is what ties the item to this collection.
      if (Count() == 0 || ItemAt(Count() - 1)->GetIdent() < ident) {
        if (PlaceAt(Count(), item)) EntryInserted(item);
      } else {
        InsertSortedLocked(static_cast<TIdentItem*>(item));
      }
    } catch (...) {
      // The item did not get in and has no other owner, so it is deleted here, after its link to
      // the collection is cut.
      item->FCollection = nullptr;
      delete item;
      throw;
    }
  }
  item->SetFlag(rifNew, true);
  item->SetEditing(true);
  item->InitNewItem(nullptr);
  SetAutoValues(item, autoValues);
  NewItemCreated(item);
  return item;
}

void TReferentCollection::SetAutoValues(TReferentItem* item, TStringList& values) {
  for (int i = 0; i < values.Count(); ++i) {
    try {
      const TPropInfo* prop = GetPropInfo(item, values.Names(i));
      if (!prop) throw EBaseReferentException("Unknown property " + values.Names(i));
      GetPropConv().fromString(item, prop, values.ValueFromIndex(i));
    } catch (...) {
      // The termination of a task must pass through; it is not a value that failed to convert.
      RethrowIfTaskTerminate();
      // A value that does not fit ends the filling; the item stays created.
      std::string cls, msg;
      DescribeCurrentException(cls, msg);
      LogRefArea(33, "CreateNewItem setPropValue %s(%s)", {cls, msg});
      return;
    }
  }
}

// Returns the item once it is out of RPC mode. Each wait step lets other tasks run, and they may
// delete the item or unname the collection. So the name is tested again and the item looked up
// afresh by ident after every step, instead of trusting the old pointer. Null means that the
// collection has no name or the item is not there, and a wait longer than ItemInRPCTimeout raises
// error 447.
TReferentItem* TReferentCollection::FindItemWait(int32_t ident, bool wait) {
  if (FName.empty()) return nullptr;
  if (wait) EnterExclusive(false, "TReferentCollection.FindItemWait");
  TReferentItem* item = FindItem(ident);
  uint32_t start = platform::GetTickCount();
  while (item && item->IsInRPC()) {
    if (ElapsedSince(start) > RefManager().ItemInRPCTimeout)
      RaiseRefError(447, "FindItemWait: isInRPC waiting timed out for item %d in %s.", {ident, GetCaption()});
    CollectionWaitStep(this, 20);
    if (FName.empty()) return nullptr;
    item = FindItem(ident);
  }
  return item;
}

// Scans linearly and ignores case. To find the next item of the same name, pass the index after
// the last hit; a negative startIndex counts as 0.
TReferentItem* TReferentCollection::FindItemByMainName(const std::string& name, int32_t startIndex) {
  for (int32_t i = std::max(startIndex, 0); i < Count(); ++i) {
    std::string n;
    ItemAt(i)->GetMainName(n);
    if (SameText(n, name)) return ItemAt(i);
  }
  return nullptr;
}

bool TReferentCollection::IsItemNameUnique(const std::string&, TReferentItem*, bool) {
  return true;  // no name-check hook exists in this program
}

// DeleteItem and ZapAll call this only when the collection is not remote. A null item or one still
// flagged rifNew passes at once, so DeletionForbidden and the link check do not apply to it.
void TReferentCollection::CheckCanDelete(TReferentItem* item) {
  if (!item || item->HasFlag(rifNew)) return;
  if (DeletionForbidden) RaiseRefError(460, "Deletion in collection %s is forbidden", {GetCaption()});
  item->CheckNotLinked(500, "Can not delete %s '%s' while following item(s) reference it: %s.");
}

// Works in a fixed order: checks, record lock, notification before, stored row, list entry,
// indexes, notification after, and last the object itself. With fromEvent the right, child, link
// and lock checks are skipped, while the notifications still go out. A null item is ignored.
void TReferentCollection::DeleteItem(TReferentItem* item, bool notify, const std::string& station, bool fromEvent,
                                     TRefDataVersion newVersion, bool noWait) {
  AssertTaskThread("TReferentCollection.DeleteItem");
  if (!item) return;
  // Keeps the item alive through its removal from the collection, since the indexes and the
  // notification after it still use it.
  TIntfPtr<IReferentItem> hold(item);
  bool forced = fromEvent;
  bool stored = item->IsStored();
  if (stored && FSynchronizer && notify && !forced && !FSynchronizer->CheckRight(DeleteRight, station))
    throw EBaseReferentException(LastErrorMessage());
  std::string childColl;
  if (item->HasChildren(childColl) && !forced)
    RaiseRefError(414, "Error trying locally delete item %s(%s) in %s (childs exist in %s).",
                  {item->Name(), item->CodeText(), FName, childColl});
  TRefDataVersion saved = DataVersion;
  if (!IsRemote() && !forced) CheckCanDelete(item);
  int32_t ident = item->GetIdent();
  if (stored) {
    if (!fromEvent && !IsRemote()) {
      bool newly = false;
      if (!item->LockRecordBy(station, 0, newly)) RaiseRefError(409, "Error trying locally delete item (locked).", {});
    }
    NotifyBefore(ident, item, 0, 0, notify ? 1 : 0, nDeleted);
    if (!IsRemote()) {
      item->UnlockRecordBy(station, 0);
      item->ClearRecordLockMark();
    }
  }
  // The stored row goes first: a failure leaves the item in memory as well.
  if (stored) item->DeleteStoredRecord();
  bool inRpc = item->EnterRPCMode(!noWait, "CheckDelete");
  try {
    item->RemoveFromCollection();
  } catch (const std::exception& e) {
    LogRefArea(33, "DeleteFromParent %s(%s)", {item->ClassName(), e.what()});
    LogRefError(446, "Can not delete item %d in %s (Internal error).", {ident, FName});
    if (inRpc) item->LeaveRPCMode();
    // Takes back any version change made since the start of the call, so a failed removal does not
    // show as a new version of the data.
    DataVersion = saved;
    throw;
  }
  if (item->IsInRPC()) item->LeaveRPCMode();
  RemoveFromIndices(item, true);
  NotifyAfter(ident, item, 0, 0, notify ? 1 : 0, nDeleted);
  // A remote collection adopts the version that came with the event; 0 means that none was given.
  if (IsRemote() && fromEvent && newVersion) SetDataVersion(newVersion);
  hold.Reset();  // the item is no longer in the collection: FreeItem drops it
  FreeItem(item);
}

// While the manager is stopping or the collection is clearing, the item is detached without
// notifications and deleted at once, or only marked rifDestroyPending if someone still references
// it. Otherwise notifications go out before and after the detaching, and the object dies when hold
// is released or, if others hold it too, with their last release.
void TReferentCollection::FreeItem(void* entry) {
  // The void pointer is read back as TIdentItem*, as in Compare, before the cast down. Going
  // straight to TReferentItem could give a wrong address if that base lies at an offset.
  auto* item = static_cast<TReferentItem*>(static_cast<TIdentItem*>(entry));
  if (!item) return;
  auto detach = [&] {
    ListRemove(FEditedItems, item);
    ListRemove(FRpcItems, item);
    if (item->FCollection == this) {
      int32_t i;
      // During clearing the list is already being emptied and is left alone. Otherwise the entry
      // goes only if the one found under this ident is this very item, so another item with the
      // same ident stays.
      if (!Clearing() && SearchIdent(item->GetIdent(), i) && GetItem(i) == item) TSortCollection::Remove(item);
      item->SetFlag(rifInRPC, false);
      item->FCollection = nullptr;
    }
  };
  if (RefManager().Stopping || Clearing()) {
    detach();
    if (item->RefCount() > 0) item->SetFlag(rifDestroyPending, true);
    else delete item;
    return;
  }
  int32_t ident = item->GetIdent();
  NotifyBefore(ident, item, 0, 0, 0, nItemDestroied);
  if (item->IsInRPC()) item->LeaveRPCMode();
  RemoveFromIndices(item, true);
  TIntfPtr<TReferentItem> hold(item);  // the local reference: the last release destroys the item
  item->SetFlag(rifDestroyPending, true);
  detach();
  NotifyAfter(ident, item, 0, 0, 0, nItemDestroied);
}

int32_t TReferentCollection::Compare(void* a, void* b) {
  return CompareIdents(static_cast<TIdentItem*>(a)->GetIdent(), static_cast<TIdentItem*>(b)->GetIdent());
}

void TReferentCollection::DeleteAt(int32_t index) {
  if (auto* item = ItemAt(index)) {
    if (index >= 0 && index < Count()) item->SetEditing(false);
  }
  TSortCollection::DeleteAt(index);
}

void TReferentCollection::EntryInserted(void* entry) {
  // Told of every insert: the class test is a walk up the class chain, where
  // a dynamic_cast cost a tenth of a collection load.
  auto* item = static_cast<TIdentItem*>(entry);
  // Entries of other classes are accepted in the list but are not tied to the collection.
  if (item && item->InheritsFrom(TReferentItem::ClassInfo())) static_cast<TReferentItem*>(item)->SetCollection(this);
}

void TReferentCollection::FreeAll() {
  // The indexes refer to the items, so they are cleared before the base class frees those.
  for (auto& ix : FIndexes) ix->Clear();
  TSortCollection::FreeAll();
  FEditedItems.clear();
  FRpcItems.clear();
}

void TReferentCollection::Assign(TPersistent* source) {
  TSortCollection::Assign(source);
  ResetIndices();
}

// Needs the exclusive section, a table lock that is free or already this station's, and no locks
// in other stations' lists. Every item is checked before ZapTable removes the first one, so a
// single item that is edited, linked or has children keeps the whole collection in place.
void TReferentCollection::ZapAll(bool notify, const std::string& station) {
  EnterExclusive(true, "ZapAll");
  std::string owner = UpperCase(station);
  bool tookTable = false;
  try {
    bool ok = TableLockOwner.empty() || TableLockOwner == owner;
    for (const auto& [name, list] : FStationLocks)
      if (name != owner && list->Count() > 0) ok = false;
    if (!ok) RaiseRefError(393, "Can not lock table to zap collection %s", {GetCaption()});
    // tookTable records that the lock was taken here. A lock the station already held stays with
    // it when the method ends, on success as well as on failure.
    if (TableLockOwner.empty()) {
      TableLockOwner = owner;
      tookTable = true;
    }
    for (int32_t i = 0; i < Count(); ++i) {
      TReferentItem* item = ItemAt(i);
      NotifyBefore(item->GetIdent(), item, 0, 0, notify ? 1 : 0, nDeleted);
      if (item->IsEditing()) RaiseRefError(392, "Can not zap collection %s, some items are being edited", {GetCaption()});
      if (!IsRemote()) CheckCanDelete(item);
      std::string child;
      if (item->HasChildren(child))
        RaiseRefError(414, "Error trying locally delete item %s(%s) in collection %s (childs exists in collection %s).",
                      {item->Name(), item->CodeText(), GetCaption(), child});
    }
    ZapTable(notify);
  } catch (...) {
    if (tookTable) TableLockOwner.clear();
    LeaveExclusive();
    throw;
  }
  if (tookTable) TableLockOwner.clear();
  LeaveExclusive();
}

void TReferentCollection::ZapTable(bool notify) {
  std::vector<std::pair<int32_t, TReferentItem*>> noted;
  {
    platform::TLockGuard g(Mutex());
    // Noted before DeleteAll, because afterwards the list no longer leads to the items. The
    // notifications and the freeing below need both pointer and ident, and run after the mutex is
    // released.
    for (int32_t i = 0; i < Count(); ++i) noted.emplace_back(ItemAt(i)->GetIdent(), ItemAt(i));
    for (auto& ix : FIndexes) ix->Clear();
    for (auto& [id, item] : noted) item->SetEditing(false);
    DeleteAll();
  }
  for (auto& [ident, item] : noted) {
    try {
      NotifyAfter(ident, item, 0, 0, notify ? 1 : 0, nDeleted);
      FreeItem(item);
    } catch (const std::exception& e) {
      // A failure with one item is logged and the loop goes on, so the rest are still notified and
      // freed.
      LogRefArea(33, "ZapTable %s(%s)", {std::string("Exception"), e.what()});
    }
  }
}

// The message names other first. ValidateItem passes the item it found as item and the one being
// checked as other, so the text begins with the checked item.
void TReferentCollection::SecondaryOrderDuplicate(TSecondaryOrder* order, const std::string&, TReferentItem* item,
                                                  TReferentItem* other) {
  RaiseRefError(399, "Secondary order [%s] duplication for item %s(%s) and %s(%s) in collection %s",
                {order->GetName(), other->Name(), other->CodeText(), item->Name(), item->CodeText(), GetCaption()});
}

// ---- secondary indexes -------------------------------------------------------------

void TReferentCollection::AddIndex(TRefCollectionIndex* index) {
  // Takes ownership of the index. The kept orders must be refreshed because OrderAmong searches
  // from the end: a newly added order hides an earlier one of the same number.
  FIndexes.emplace_back(index);
  KeepOrders();
}

void TReferentCollection::RemoveIndex(TRefCollectionIndex* index) {
  auto it = std::find_if(FIndexes.begin(), FIndexes.end(), [&](auto& p) { return p.get() == index; });
  // Erasing destroys the index. Without the KeepOrders call that follows, FKeptOrders could still
  // point to it.
  if (it != FIndexes.end()) FIndexes.erase(it);
  KeepOrders();
}

namespace {
// Inline into the secondary-key search, which runs it on every look-up.
[[gnu::always_inline]] inline TSecondaryOrder* OrderAmong(const std::vector<std::unique_ptr<TRefCollectionIndex>>& indexes,
                                                          int32_t orderType) {
  for (auto it = indexes.rbegin(); it != indexes.rend(); ++it)
    if (TSecondaryOrder* o = (*it)->AsSecondaryOrder(); o && o->OrderNumber() == orderType) return o;
  return nullptr;
}
}  // namespace

TSecondaryOrder* TReferentCollection::FindSecondaryOrder(int32_t orderType) { return OrderAmong(FIndexes, orderType); }

void TReferentCollection::KeepOrders() {
  // Order numbers below kKeptOrders get a direct slot, null where no such order exists. Every
  // change to FIndexes has to be followed by this call.
  for (int32_t t = 0; t < kKeptOrders; ++t) FKeptOrders[size_t(t)] = OrderAmong(FIndexes, t);
}

int32_t TReferentCollection::SecondaryOrderCount() const {
  int32_t n = 0;
  for (auto& ix : FIndexes)
    if (dynamic_cast<TSecondaryOrder*>(ix.get())) ++n;
  return n;
}

// Adds the missing orders below n, then destroys those numbered n or higher; other kinds of index
// are untouched. With orders 0 and 3 present and n = 2, order 1 is added, order 3 goes and order 0
// stays as it was.
void TReferentCollection::SetSecondaryOrderCount(int32_t n) {
  QV_ASSERT(n >= 0, kRefCollModule, "SetSecondaryOrderCount: negative count");
  for (int32_t t = 0; t < n; ++t)
    if (!FindSecondaryOrder(t)) AddIndex(new TSecondaryOrder(this, t));
  FIndexes.erase(std::remove_if(FIndexes.begin(), FIndexes.end(),
                                [n](auto& p) {
                                  auto* o = dynamic_cast<TSecondaryOrder*>(p.get());
                                  return o && o->OrderNumber() >= n;
                                }),
                 FIndexes.end());
  KeepOrders();
}

void TReferentCollection::SetSecondaryOrderNames(const std::vector<std::string>& names) {
  SetSecondaryOrderCount(static_cast<int32_t>(names.size()));
  // The call above has made sure that every number below names.size() has an order, so the look-up
  // cannot return null.
  for (size_t i = 0; i < names.size(); ++i) FindSecondaryOrder(static_cast<int32_t>(i))->DisplayName = names[i];
}

void TReferentCollection::ItemIdentChanging() {
  platform::TLockGuard g(Mutex());
  for (auto& ix : FIndexes) ix->KeysChanged();
}

// Checks the item's key in each secondary order that accepts it. Finding the item itself is no
// conflict; another item under the same key is reported through SecondaryOrderDuplicate.
void TReferentCollection::ValidateItem(TReferentItem* item) {
  for (auto& ix : FIndexes) {
    auto* order = dynamic_cast<TSecondaryOrder*>(ix.get());
    if (!order || !order->Accepts(item)) continue;
    std::string key = order->GetKey(item);
    TReferentItem* other = nullptr;
    if (order->FindItem(key, other) && other != item) SecondaryOrderDuplicate(order, key, other, item);
  }
}

// The first index that handles the property wins. If there is none, mustExist decides between a
// failed assertion and a null result.
TRefCollectionIndex* TReferentCollection::FindIndexForProperty(const std::string& name, bool mustExist) {
  for (auto& ix : FIndexes)
    if (ix->HandlesProperty(name)) return ix.get();
  QV_ASSERT(!mustExist, kRefCollModule, GetDescription() + "." + name);
  return nullptr;
}

void TReferentCollection::ResetIndices() {
  // Two passes: every index is rebuilt before any order is checked, so a check that raises does
  // not leave later indexes with old contents.
  for (auto& ix : FIndexes) ix->Rebuild();
  for (auto& ix : FIndexes)
    if (auto* o = dynamic_cast<TSecondaryOrder*>(ix.get())) o->CheckOrder();
}

void TReferentCollection::AddToIndices(TReferentItem* item) {
  for (auto& ix : FIndexes)
    if (!ix->Holds(item)) ix->AddItem(item);
}

void TReferentCollection::RemoveFromIndices(TReferentItem* item, bool allKinds) {
  // With allKinds false only the secondary orders drop the item, and other indexes keep it.
  for (auto& ix : FIndexes)
    if (allKinds || dynamic_cast<TSecondaryOrder*>(ix.get())) ix->RemoveItem(item);
}

void TReferentCollection::RebuildSecondaryOrders() {
  for (auto& ix : FIndexes)
    if (auto* o = dynamic_cast<TSecondaryOrder*>(ix.get())) o->CheckOrder();
}

// ---- locks -----------------------------------------------------------------------

TLockList* TReferentCollection::GetLockList(const std::string& owner) {
  // Creates the list on first use, whereas FindLockList answers null for an unknown owner. Both
  // use the upper-case name, so "abc" and "ABC" share one list. FStationLocks owns it; callers
  // must not delete the pointer.
  std::string key = UpperCase(owner);
  auto& slot = FStationLocks[key];
  if (!slot) slot = std::make_unique<TLockList>(this);
  return slot.get();
}

TLockList* TReferentCollection::FindLockList(const std::string& owner) {
  auto it = FStationLocks.find(UpperCase(owner));
  return it == FStationLocks.end() ? nullptr : it->second.get();
}

void TReferentCollection::ListRemove(TItemList& list, TReferentItem* item) {
  list.erase(std::remove_if(list.begin(), list.end(), [item](auto& e) { return e.second == item; }), list.end());
}

// ---- exclusive section --------------------------------------------------------------

bool IsExclusiveFree(TReferentCollection* c) {
  // A section that is locked but can still be entered without waiting also counts as free. The
  // trial entry is undone at once, so the test leaves the section as it was. This lets a task that
  // can re-enter the section get through EnterExclusive again.
  tTaskCriticalSection& s = c->ExclusiveSection();
  if (s.LockCount == 0) return true;
  if (EnterTCS(s, 0, false, false)) {
    LeaveTCS(s);
    return true;
  }
  return false;
}

// Supplies the texts for the log lines that EnterExclusive writes on a long or failed wait. The
// edited and RPC items are listed only with endEdits.
std::vector<std::string> DescribeCollectionBusy(TReferentCollection* c, bool endEdits) {
  std::vector<std::string> r;
  if (c->ExclusiveSection().LockCount > 0) r.push_back(Format("is in exclusive mode (%s)", {c->ExclusiveHolder()}));
  if (c->UpdateDepth > 0) r.push_back(Format("is updating (deep %d)", {c->UpdateDepth}));
  auto comma = [](const TReferentCollection::TItemList& l) {
    std::string t;
    for (size_t i = 0; i < l.size(); ++i) t += (i ? "," : "") + l[i].first;
    return t;
  };
  if (endEdits) {
    r.push_back(Format("%d items in editing mode (%s)", {int(c->EditedItems().size()), comma(c->EditedItems())}));
    if (!c->RpcItems().empty())
      r.push_back(Format("has %d records in RPC mode (%s)", {int(c->RpcItems().size()), comma(c->RpcItems())}));
  }
  return r;
}

void CollectionWaitStep(TReferentCollection* c, int32_t ms) {
  // Copied before control is given up: other tasks may destroy the collection during the wait.
  // After it, c is only compared with what the registry returns and never dereferenced.
  std::string name = c->Name();
  try {
    if (ms > 0) TaskSleep(ms);
    else SwitchTasks();
  } catch (...) {
    RethrowIfTaskTerminate();
    // The step failed; the registry check below still runs. A task rolling
    // back a failed server commit goes on waiting: its rollback must finish.
    bool raise = MayRaiseInWaitStep();
    if (!name.empty() && GetReferenceByName(name, false, true) != c)
      RaiseRefError(437, "Reference collection %s was deleted.", {name});
    if (raise) throw;
  }
  // An unnamed collection (a copy, a list being read or written) is in no
  // registry: there is nothing to look it up by, and nothing deletes it there.
  if (!name.empty() && GetReferenceByName(name, false, true) != c)
    RaiseRefError(437, "Reference collection %s was deleted.", {name});
}

// With exclusive false this only waits until the section is free and UpdateDepth is 0. It takes
// nothing, so no LeaveExclusive may follow. With exclusive true it also waits until no item is
// edited or in RPC mode, then enters the section, and the caller must pair it with LeaveExclusive.
void TReferentCollection::EnterExclusive(bool exclusive, const std::string& reason, uint32_t timeout, bool endEdits) {
  if (timeout == kDefaultTimeout) timeout = RefManager().ExclusiveWaitTimeout;
  uint32_t start = platform::GetTickCount();
  bool warnOnce = true;
  auto task = [] { return GetTaskName(GetTaskHandle()); };
  for (;;) {
    bool ready = IsExclusiveFree(this) && UpdateDepth == 0 &&
                 (!exclusive || (FEditedItems.empty() && FRpcItems.empty()));
    if (ready) break;
    uint32_t elapsed = ElapsedSince(start);
    if (elapsed > timeout) {
      // A timeout while the manager is stopping ends in a silent abort, without the busy
      // description or error 445.
      if (RefManager().Stopping) throw ERefAbortSilently("Operation aborted");
      LogRefArea(0, "%s", {JoinTexts(DescribeCollectionBusy(this, endEdits))});
      RaiseRefError(445, "Waiting exclusive mode for collection %s for \"%s\" timed out. Task=%s",
                    {FName, reason, task()});
    }
    // Logged at most once per wait. The timeout is tested first, so a wait limited to 3000 ms
    // fails without ever writing this line.
    if (warnOnce && elapsed > 5000) {
      warnOnce = false;
      LogRefError(363,
                  "Waiting exclusive mode for collection %s for \"%s\" has been going on for 5 seconds. Now it busy: "
                  "%s. Task=%s",
                  {FName, reason, JoinTexts(DescribeCollectionBusy(this, endEdits)), task()});
    }
    if (IsExclusiveFree(this) && !FRpcItems.empty() && endEdits) {
      for (int32_t i = Count() - 1; i >= 0; --i) {
        TReferentItem* item = ItemAt(i);
        if (item->IsEditing()) {
          item->SetFlag(rifStale, true);
          item->SetEditing(false);
        }
      }
    }
    // Waiting only helps if other tasks get to run. Where switching is disabled the condition
    // could not change, so the request is refused instead of looping.
    if (GetNoSwitchMode())
      RaiseRefError(372, "Exclusive mode was requested (%s) for collection %s in \"no switch\" mode, Task=%s",
                    {reason, FName, task()});
    CollectionWaitStep(this, 0);
  }
  if (!exclusive) return;
  // The section takes a signed timeout, so larger values are capped: 4000000000 becomes 2147483647
  // instead of turning negative.
  if (!EnterTCS(FExclusiveSection, static_cast<int32_t>(std::min<uint32_t>(timeout, INT32_MAX)), true, false)) {
    LogRefArea(0, "%s", {JoinTexts(DescribeCollectionBusy(this, endEdits))});
    RaiseRefError(445, "Waiting exclusive mode for collection %s for \"%s\" timed out. Task=%s",
                  {FName, reason, task()});
  }
  FExclusiveHolder = reason + "(at " + task() + ")";
}

void TReferentCollection::LeaveExclusive() {
  LeaveTCS(FExclusiveSection);
  // Entries can nest, so the holder's text is cleared only when the last level has been left.
  if (FExclusiveSection.LockCount == 0) FExclusiveHolder.clear();
}

// ---- destruction ---------------------------------------------------------------------

void TReferentCollection::PrepareDestroy() {
  FDestroying = true;
  if (RefManager().Collections) {
    auto& l = *RefManager().Collections;
    l.erase(std::remove(l.begin(), l.end(), this), l.end());
  }
  if (!FLoaded) return;
  try {
    EnterExclusive(true, "Destroying", kDefaultTimeout, true);
  } catch (const std::exception& e) {
    // A failed wait is only logged: the destruction goes on and the synchroniser's locks are still
    // released.
    LogRefArea(33, "CheckExclusiveMode %s(%s)", {std::string("Exception"), e.what()});
  }
  if (FSynchronizer) FSynchronizer->UnlockAll();
  FLoaded = false;
}

void TReferentCollection::Empty() {
  // Runs once. The flag is set before the work, so a repeated or nested call returns at once.
  if (FEmptied) return;
  FEmptied = true;
  ObjectDestroied(this);
  RefManager().ByNumber().DropAll(this);
  FSynchronizer.reset();
  FreeAll();
  // Destroyed only after FreeAll, which still clears them. KeepOrders then finds an empty list and
  // sets the kept orders to null, so none of them dangles.
  FIndexes.clear();
  KeepOrders();
  FStationLocks.clear();
}

// ---- IReferentCollection ------------------------------------------------------------

int TReferentCollection::iGetName(char* Buffer, int Size) { return CopyToBuffer(FName, Buffer, Size); }

TIntfPtr<IReferentItem> TReferentCollection::iGetItem(int Index) {
  return TIntfPtr<IReferentItem>(GetSortCollectionItem(this, Index));
}

TIntfPtr<IReferentItem> TReferentCollection::iFindByIdent(int Ident) {
  return TIntfPtr<IReferentItem>(FindItem(Ident));
}

TIntfPtr<IReferentItem> TReferentCollection::iFindItemWait(int Ident, bool Wait) {
  return TIntfPtr<IReferentItem>(FindItemWait(Ident, Wait));
}

TIntfPtr<IReferentItem> TReferentCollection::iFindBySecondaryKey(const void* Key, int KeyLen, int OrderType,
                                                                 int ExceptIdent) {
  // The key is a run of bytes with a length, not a terminated string. The length is held to
  // 0..255: 300 reads 255 bytes and -1 reads none. A null Key gives an empty key whatever the
  // length.
  int n = std::clamp(KeyLen, 0, 255);
  std::string key(static_cast<const char*>(Key), Key ? static_cast<size_t>(n) : 0);
  return TIntfPtr<IReferentItem>(FindBySecondaryKey(key, OrderType, ExceptIdent));
}

int TReferentCollection::iGetRemoteServer(char* Buffer, int Size) {
  // Without a synchroniser, as after Empty, the name is an empty text.
  return CopyToBuffer(FSynchronizer ? FSynchronizer->GetRemoteServerName() : std::string(), Buffer, Size);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TReferentItem)
QV_CLASS_IMPL(TRestrictedReferentItem)
QV_CLASS_IMPL(TDummyReferentItem)
QV_CLASS_IMPL(TCreatingReferentItem)
QV_CLASS_IMPL(TLockItem)
QV_CLASS_IMPL(TLockList)
QV_CLASS_IMPL(TReferentCollection)
}  // namespace qv
