// TReferentItem and its small relatives, the lock tables, unit-level helpers.
#include "refs/model/referent.h"

#include <algorithm>

#include "base/collections/referprops.h"
#include "base/object/assertion.h"
#include "base/object/classes.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "platform/clock.h"
#include "refs/model/refblobs.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {
constexpr const char* kRefItemModule = "STANDART/referent";
// Counts EnterRPCMode calls made outside the trusted thread, so that only the first ten are
// logged. Atomic because those calls come from other threads.
std::atomic<int> g_untrustedRpcReports{0};
}  // namespace

// The hooks in this group start out null and their callers here test them before use. Without the
// link hooks an item reports no links; without the name hooks the class name serves.
TRefLinksHook RefLinksToHook = nullptr;
TRefLinksHook RefLinksFromHook = nullptr;
TClassNameHook ClassUserNameHook = nullptr;
TClassNameHook ClassPluralNameHook = nullptr;
TClassRecordNameHook ClassRecordNameHook = nullptr;
TEditRightsHook EditRightsHook = nullptr;
// Most entries CollectLinkingItems gathers before it stops scanning; zero or a negative value
// lifts the limit.
int32_t LinkingItemsLimit = 5;
TRefSynchronizerFactory DefaultSynchronizerClass = nullptr;

// The default right check: only rights 254 and 255 are refused, with 610; any other number passes
// without a report.
void CheckRefRight(int32_t right) {
  if (right == 254 || right == 255)
    RaiseRefError(610, "You should have the right '%s' to perform this operation.", {std::to_string(right)});
}

// Unlike the hooks above this one starts out set; the default ignores the collection and judges
// the right number alone.
TCollectionRightHook CollectionRightHook = [](TReferentCollection*, int32_t right) { CheckRefRight(right); };
TCollectionKindHook CollectionKindHook = nullptr;

// ---- unit-level helpers ---------------------------------------------------------

TReferentItem* GetSortCollectionItem(TSortCollection* collection, int32_t index) {
  if (!collection || index < 0 || index >= collection->Count()) return nullptr;
  // An entry of another class answers nil, just as a position out of range does.
  return dynamic_cast<TReferentItem*>(collection->GetItem(index));
}

void GetClassUserName(TClass cls, std::string& text) {
  text.clear();
  if (!cls) return;
  // An installed hook has the last word: text it leaves empty stays empty, with no fall back to
  // the class name.
  if (ClassUserNameHook) return ClassUserNameHook(cls, text);
  text = cls->ClassName();
}

void GetClassPluralName(TClass cls, std::string& text) {
  text.clear();
  if (!cls) return;
  if (ClassPluralNameHook) return ClassPluralNameHook(cls, text);
  text = cls->ClassName() + "s";
}

// An item is asked for its info class, which it may define for itself; any other object answers
// its runtime class.
TClass GetItemInfoClass(TObject* obj) {
  if (!obj) return nullptr;
  if (auto* item = dynamic_cast<TReferentItem*>(obj)) return item->GetInfoClass();
  return obj->ClassType();
}

bool HasAutoValueProp(TClass cls, const std::string& name) {
  // The inheritance check has to precede MetaOf, which treats the class as one of TReferentItem's
  // descendants.
  if (!cls || !cls->InheritsFrom(TReferentItem::ClassInfo())) return false;
  TStringList list;
  MetaOf<TReferentItem>(cls).ListAutoValueProps(&list);
  for (int i = 0; i < list.Count(); ++i)
    if (SameText(list.Names(i), name)) return true;
  return false;
}

// Answers the full length of the text, not the number of bytes copied, so a caller sees truncation
// when the result is not below size. "Bolt M8" into a buffer of 5 stores "Bolt" and the terminator
// and answers 7. A null buffer or a size of zero or less only asks for the length.
int CopyToBuffer(const std::string& text, char* buffer, int size) {
  if (buffer && size > 0) {
    size_t n = std::min<size_t>(text.size(), static_cast<size_t>(size - 1));
    std::copy_n(text.data(), n, buffer);
    buffer[n] = '\0';
  }
  return static_cast<int>(text.size());
}

// ---- TReferentItem ----------------------------------------------------------------

TReferentItem::~TReferentItem() {
  if (FCollection) {
    // Both lists keep plain pointers to the item, so its entries have to go before the memory
    // does.
    FCollection->ListRemove(FCollection->FEditedItems, this);
    FCollection->ListRemove(FCollection->FRpcItems, this);
    if (!FCollection->Clearing()) {
      try {
        // The base version is named on purpose: this class's own RemoveFromCollection takes an
        // interface reference, and releasing it inside the destructor could start a second delete.
        // An exception leaving a destructor would end the program.
        TIntegerID::RemoveFromCollection();
      } catch (...) {  // catch-all: no throw
      }
    }
    FCollection = nullptr;
  }
}

// Refuses with an exception while interface references are out; it does not postpone the deletion.
// Deferred deletion goes through rifDestroyPending and _Release instead.
void TReferentItem::Free() {
  if (FRefCount.load() != 0) throw EBaseReferentException("Attempt to destroy referent item in use.");
  delete this;
}

int32_t TReferentItem::_AddRef() { return ++FRefCount; }

int32_t TReferentItem::_Release() {
  int32_t r = --FRefCount;
  // A count of zero alone deletes nothing, since the item normally belongs to its collection; only
  // an item marked rifDestroyPending goes with its last reference. The mark is cleared first so
  // that a reference taken and dropped during destruction cannot delete it again. The count is
  // answered from a local, as the item may be gone.
  if (r == 0 && HasFlag(rifDestroyPending)) {
    SetFlag(rifDestroyPending, false);
    delete this;
  }
  return r;
}

TSortCollection* TReferentItem::GetCollection() const { return FCollection; }

void TReferentItem::RemoveFromCollection() {
  TIntfPtr<IReferentItem> hold(this);  // not destroyed half-way
  TReferentCollection* c = FCollection;
  if (!c) return;
  // While the collection clears itself it handles its own entries, so the item only leaves RPC
  // mode and forgets the collection.
  if (c->Clearing()) {
    if (HasFlag(rifInRPC)) LeaveRPCMode();
    FCollection = nullptr;
    return;
  }
  // FCollection is reset last: LeaveRPCMode still needs it to take the item off the RPC list.
  TIntegerID::RemoveFromCollection();
  if (HasFlag(rifInRPC)) LeaveRPCMode();
  FCollection = nullptr;
}

// An item of no collection may always go. Otherwise the synchronizer, if there is one, decides by
// the server task's name. The wait step below does not alter the answer; it only uses the moment
// to let a due switch happen.
bool TReferentItem::CanBeTransfered(TObject* reader, TObject* writer) {
  if (!FCollection) return true;
  bool ok = true;
  if (TRefSynchronizer* s = FCollection->Synchronizer()) ok = CanTransferTo(s->GetServerTaskName());
  if (ok && IsInTrustedThread() && !HasFlag(rifInRPC) && IsSwitchDue()) {
    // The RPC mark covers the wait step and is removed on both ways out. EnterRPCMode answers true
    // only when this call set the mark, so a mark set by someone else is never taken away here.
    if (EnterRPCMode(false, "CanBeTransfered")) {
      try {
        CollectionWaitStep(FCollection, 0);
      } catch (...) {
        LeaveRPCMode();
        throw;
      }
      LeaveRPCMode();
    }
  }
  return ok;
}

// The checks run from cheapest consequence to strictest: the same value is no change, children
// block the change with 422, an item of no collection changes freely, and an ident already in the
// collection is refused with 413.
void TReferentItem::SetIdent(int32_t value) {
  if (value == FIdent) return;
  std::string childColl;
  if (HasChildren(childColl))
    RaiseRefError(422, "Error changing ident of %s(%s) to %d, childs exist in collection %s.",
                  {Name(), CodeText(), value, childColl});
  if (!FCollection) return TIntegerID::SetIdent(value);
  int32_t i;
  if (FCollection->SearchIdent(value, i))
    RaiseRefError(413, "Can not change ident to %d, item with the same ident already exists.", {value});
  if (HasFlag(rifNew)) {
    // The collection is told while the item still carries its old ident; only then does the ident
    // change.
    FCollection->ItemIdentChanging();
    return TIntegerID::SetIdent(value);
  }
  throw EBaseReferentException("Not implemented.");
}

void TReferentItem::Assign(TPersistent* source) {
  TIntegerID::Assign(source);
  if (auto* src = dynamic_cast<TReferentItem*>(source)) {
    // Remembers which item the values came from. A source of another kind gets only the base
    // assignment.
    SetSourceIdent(src->GetIdent());
    AssignRefProps(src);
  }
}

void TReferentItem::AssignProperty(TPersistent* source, const TPropInfo* prop) {
  // The collection can exclude a property from copying; it is skipped without a report and keeps
  // its value.
  if (FCollection && !FCollection->IsPropAssignable(prop)) return;
  TIdentItem::AssignProperty(source, prop);
}

void TReferentItem::SetGUIDString(const std::string& value) {
  // Without rifAssignIdent the value is dropped silently, so code that means to set a GUID has to
  // raise the flag first, as AssignItem does.
  if (!HasFlag(rifAssignIdent)) return;
  FGUIDString.Assign(value, true);
}

void TReferentItem::SetGUIDProp(TGUIDString v) {
  if (!HasFlag(rifAssignIdent)) return;
  // Every loaded row sets it: a canonical GUID is kept as its bytes.
  FGUIDString.Assign(static_cast<const std::string&>(v), true);
}

std::string TReferentItem::GetGUIDString() const {
  // In a loaded collection the item with ident 0 shows no GUID. While rifAssignIdent is set the
  // stored one is visible, because IsInLoadedCollection then answers false.
  if (FIdent == 0 && const_cast<TReferentItem*>(this)->IsInLoadedCollection()) return {};
  return FGUIDString.str();
}

bool TReferentItem::IsInLoadedCollection() {
  return FCollection && FCollection->IsLoaded() && !HasFlag(rifAssignIdent);
}

void TReferentItem::SetEditing(bool value) {
  if (value == IsEditing() || !FCollection) return;
  if (value) {
    QV_ASSERT(IsInTrustedThread(), kRefItemModule, "SetEditing: item edited outside the task thread");
    SetFlag(rifEditing, true);
    // One description is taken for both lists. The RPC list entry is made without setting
    // rifInRPC, so EnterRPCMode can still add an entry of its own during editing.
    std::string d = GetDescription();
    FCollection->FRpcItems.emplace_back(d, this);
    FCollection->FEditedItems.emplace_back(d, this);
  } else {
    SetFlag(rifEditing, false);
    FCollection->ListRemove(FCollection->FEditedItems, this);
    FCollection->ListRemove(FCollection->FRpcItems, this);
  }
}

void TReferentItem::AssignFromServer(TReferentItem* source, int32_t origin, bool withRefProps,
                                     const std::string& station) {
  AssignBlobsFrom(this, source, origin, station);
  if (withRefProps) AssignRefProps(source);
}

void TReferentItem::GetName(std::string& name) { GetNameWithFallback(0, name); }

void TReferentItem::AssignItem(TReferentItem* source, bool postIfNew) {
  // Only the call that raised the flag lowers it again, also on an exception; a nested call leaves
  // the outer one's flag alone.
  bool setHere = !HasFlag(rifAssignIdent);
  SetFlag(rifAssignIdent, true);
  try {
    // Assign may bring over the source's GUID, so the item's own is saved and put back. The
    // restoring call works only because rifAssignIdent is set here.
    std::string guid = FGUIDString.str();
    Assign(source);
    SetGUIDString(guid);
    if (postIfNew && HasFlag(rifNew) && FCollection) {
      // Posting of a new in-memory item: the collection's after-change
      // notification marks it stored.
      FCollection->AddToIndices(this);
      // By the time nInserted goes out, the item has been offered to the indices and is no longer
      // being edited.
      SetEditing(false);
      FCollection->AfterItemInserted(this);
      FCollection->NotifyAfter(FIdent, this, 0, 0, 0, nInserted);
    }
    // For a copy made from another ident, the collection's own item under that ident is looked up.
    // It counts as the origin when it is the source itself, or when the source is a copy of the
    // same class and name held in an unnamed collection. Copying 12 into 40 thus looks up 12, and
    // its server-side data is then assigned to 40.
    if (source && FCollection && !FCollection->Name().empty() && source->GetIdent() != FIdent) {
      auto* counterpart = FCollection->FindItem(source->GetIdent());
      bool match = counterpart == source;
      if (!match && counterpart && source->ClassType() == ClassType() && source->FCollection &&
          source->FCollection->Name().empty() && counterpart->Name() == source->Name())
        match = true;
      if (match) AssignFromServerMarked(counterpart, 0, true, RefManager().ServerName);
    }
  } catch (...) {
    if (setHere) SetFlag(rifAssignIdent, false);
    throw;
  }
  if (setHere) SetFlag(rifAssignIdent, false);
}

void TReferentItem::Validate() {
  if (FCollection) FCollection->ValidateItem(this);
}

// The base class has no stored name: whatever the language, ident 7 reads "Item 7".
void TReferentItem::GetLangName(int32_t, std::string& name) { name = "Item " + std::to_string(FIdent); }

void TReferentItem::GetFullCaption(std::string& text) {
  std::string user, name;
  GetClassUserName(user);
  GetName(name);
  text = user + ": " + name;
}

void TReferentItem::GetClassUserName(std::string& text) {
  // The kind of item as users know it: its class's record, else the
  // caption of its collection; the class name only for an item of none.
  text.clear();
  if (ClassRecordNameHook && ClassRecordNameHook(GetInfoClass(), false, text) && !text.empty()) return;
  if (FCollection) {
    text = FCollection->GetCaption();
    return;
  }
  // The qualifier is needed because the member function hides the free function of the same name.
  qv::GetClassUserName(GetInfoClass(), text);
}

// A negative order number gives an empty key. Any other number raises here, so a class that takes
// part in a secondary order has to override this; TSecondaryOrder::GetKey calls it for each key.
std::string TReferentItem::GetSecondaryOrderKeyOf(int32_t orderType) {
  if (orderType < 0) return {};
  std::string owner;
  GetOwnerName(owner);
  throw EBaseReferentException(
      Format("Secondary order type %d for collection %s not implemented.", {orderType, owner}));
}

TObject* TReferentItem::MadeObjectProp(const TPropInfo* prop) { return GetObjectProp(this, prop); }

// Index 0 and 1 match the names GetNameByIndex reads; any other index gives an empty name in both.
void TReferentItem::GetNamePropName(int32_t index, std::string& name) {
  name = index == 0 ? "Name" : index == 1 ? "AltName" : "";
}

void TReferentItem::GetNameByIndex(int32_t index, std::string& name) {
  name.clear();
  if (index == 0) GetMainName(name);
  else if (index == 1) GetAltName(name);
}

bool TReferentItem::GetLinksToCollection(TRefLinkInfos& links) {
  // False means either that no hook is installed or that it found no links; the caller cannot tell
  // which.
  if (!FCollection || !RefLinksToHook) return false;
  return RefLinksToHook(FCollection->Number(), links) > 0;
}

bool TReferentItem::GetLinksFromCollection(TRefLinkInfos& links) {
  if (!FCollection || !RefLinksFromHook) return false;
  return RefLinksFromHook(FCollection->Number(), links) > 0;
}

int32_t TReferentItem::GetCollectionNumber() const { return FCollection ? FCollection->Number() : 0; }

void TReferentItem::GetNameWithFallback(int32_t language, std::string& name) {
  GetLangName(language, name);
  // Language 0 falls back to 1 and any other language to 0. There is one fallback only, so the
  // name may still be empty.
  if (name.empty()) GetLangName(language == 0 ? 1 : 0, name);
}

void TReferentItem::GetNameAndCode(std::string& text) {
  text = Format("%s(%d)", {Name(), GetCode()});
}

void TReferentItem::GetOwnerName(std::string& text) const {
  text.clear();
  if (FCollection) text = FCollection->Name();
}

void TReferentItem::GetCollectionCaption(std::string& text) const {
  text = FCollection ? FCollection->GetCaption() : std::string();
}

void TReferentItem::AssignFromServerMarked(TReferentItem* source, int32_t origin, bool withRefProps,
                                           const std::string& station) {
  QV_ASSERT(source && FCollection, kRefItemModule, "AssignFromServerMarked: no source or no collection");
  // rifCopying marks the item for the length of the assignment and is cleared on an exception too.
  SetFlag(rifCopying, true);
  try {
    AssignFromServer(source, origin, withRefProps, station);
  } catch (...) {
    SetFlag(rifCopying, false);
    throw;
  }
  SetFlag(rifCopying, false);
}

void TReferentItem::ApplyOtherInfoFromServer(const std::string& info, TRefDataVersion version) {
  if (FIdent == 0 || !FCollection) return;
  FCollection->NotifyBefore(FIdent, this, 0, 0, 1, nOtherInfoChanged);
  ApplyOtherInfo(info);
  // The version is set before the second notification, so listeners to it already find the new
  // one.
  FCollection->SetDataVersion(version);
  FCollection->NotifyAfter(FIdent, this, 0, 0, 1, nOtherInfoChanged);
}

Variant TReferentItem::GetIndexPropValue(const std::string& propName, bool mustExist, const Variant& def) {
  QV_ASSERT(FCollection, kRefItemModule, "No collection on setting property " + propName);
  TRefCollectionIndex* index = FCollection->FindIndexForProperty(propName, mustExist);
  return index ? index->GetPropValue(this, propName) : def;
}

// Searches by scanning: for each link to this collection, every item of the linking collection is
// read and its integer property compared with this ident. Entries already in the list count toward
// the limit and toward the answer, so callers should pass an empty list.
bool TReferentItem::CollectLinkingItems(TStringList* list, TLinkFilter filter, void* filterData) {
  if (!list) return false;
  TRefLinkInfos links;
  if (!GetLinksToCollection(links)) return false;
  auto accept = [&](TReferentItem* it) {
    bool ok = true;
    // A filter starts from ok = true and has to veto; without a filter only existing items are
    // accepted.
    if (filter) filter(filterData, it, ok);
    else ok = it->IsExisting();
    return ok;
  };
  auto full = [&] { return LinkingItemsLimit > 0 && list->Count() >= LinkingItemsLimit; };
  for (const TRefLinkInfo& link : links) {
    if (full()) break;
    TReferentCollection* c = FindReferenceByNumber(link.Number);
    if (!c || !c->ItemClass() || !AcceptsLinksFrom(c)) continue;
    const TPropInfo* prop = c->ItemClass()->FindProp(link.PropName);
    // GetOrdProp below reads an ordinal, so a link through a property of another kind is passed
    // over.
    if (!prop || prop->Kind() != tkInteger) continue;
    for (int32_t i = 0; i < c->Count() && !full(); ++i) {
      TReferentItem* it = c->ItemAt(i);
      if (!accept(it) || GetOrdProp(it, prop) != FIdent) continue;
      // The item holding the link may name another item to be reported in its place. The target
      // must pass the filter too, and several holders with one target give one entry.
      TReferentItem* target = it->GetLinkTarget(it);
      if (!target || !accept(target) || list->IndexOfObject(target) >= 0) continue;
      list->AddObject(prop->Name, target);
    }
  }
  return list->Count() > 0;
}

// Raises the given error when something still links to the item. The text receives the kind of
// item, its name and the linking items, of which at most LinkingItemsLimit are named.
void TReferentItem::CheckNotLinked(int32_t code, const char* text, TLinkFilter filter, void* filterData) {
  TStringList list;
  if (!CollectLinkingItems(&list, filter, filterData)) return;
  std::string joined;
  for (int i = 0; i < list.Count(); ++i) {
    auto* it = static_cast<TReferentItem*>(list.GetObject(i));
    std::string cap;
    it->GetFullCaption(cap);
    if (i) joined += ", ";
    joined += cap + "(ID: " + std::to_string(it->GetIdent()) + ")";
  }
  std::string user;
  GetClassUserName(user);
  RaiseRefError(code, text, {user, Name(), joined});
}

// Answers true only when this call set the mark, and only then should the caller call
// LeaveRPCMode. An item already marked or without a collection answers false. With
// waitForCollection the collection is entered before the mark is tested, so that happens whatever
// the answer.
bool TReferentItem::EnterRPCMode(bool waitForCollection, const std::string& purpose) {
  if (!IsInTrustedThread() && g_untrustedRpcReports.fetch_add(1) < 10)
    LogRefError(465, "EnterRPCMode called from non-trusted thread for item %s, purpose: %s",
                {GetDescription(), purpose});
  if (waitForCollection) {
    QV_ASSERT(FCollection, kRefItemModule, "EnterRPCMode: item without collection");
    FCollection->EnterExclusive(false, Format("EnterRPCMode for %s from %s", {GetDescription(), purpose}));
  }
  if (HasFlag(rifInRPC) || !FCollection) return false;
  FCollection->FRpcItems.emplace_back(GetDescription() + " from " + purpose, this);
  SetFlag(rifInRPC, true);
  return true;
}

void TReferentItem::LeaveRPCMode() {
  if (HasFlag(rifInRPC)) {
    SetFlag(rifInRPC, false);
    if (FCollection) FCollection->ListRemove(FCollection->FRpcItems, this);
  } else if (FCollection) {
    // A leave without a matching enter is logged as 362, but the item's list entry is removed all
    // the same.
    FCollection->ListRemove(FCollection->FRpcItems, this);
    LogRefError(362, "Extra LeaveRPCMode for item of item %s", {GetDescription()});
  }
}

void TReferentItem::SetRecordLockMark() {
  // The flag makes LockedItemCount count an item once, however often it is locked.
  if (!HasFlag(rifRecordLocked) && FCollection) {
    SetFlag(rifRecordLocked, true);
    ++FCollection->LockedItemCount;
  }
}

void TReferentItem::ClearRecordLockMark() {
  if (!HasFlag(rifRecordLocked)) return;
  if (FCollection) --FCollection->LockedItemCount;
  SetFlag(rifRecordLocked, false);
}

bool TReferentItem::LockRecordBy(const std::string& station, int32_t kind, bool& newlyLocked) {
  newlyLocked = false;
  if (!FCollection) return false;
  // Without server mode no other station can hold a lock here.
  if (!RefManager().IsServer || !FCollection->HasStationLocks()) return true;
  // Kind 1 is a weak lock, which several stations may hold together; any other kind asks for the
  // exclusive record lock.
  if (kind == 1) return FCollection->GetLockList(station)->AddWeakLock(FIdent);
  if (FCollection->IsRemote()) return false;
  // A table lock decides alone: its owner may proceed and others may not, with no entry made and
  // newlyLocked left false. The owner is compared with the station's name in upper case.
  if (!FCollection->TableLockOwner.empty()) return UpperCase(station) == FCollection->TableLockOwner;
  bool ok = FCollection->GetLockList(station)->AddRecordLock(FIdent, newlyLocked);
  if (ok) SetRecordLockMark();
  return ok;
}

bool TReferentItem::UnlockRecordBy(const std::string& station, int32_t kind) {
  if (!FCollection || !RefManager().IsServer || !FCollection->HasStationLocks()) return false;
  // The station may have no list, hence the null tests below.
  TLockList* list = FCollection->FindLockList(station);
  if (kind == 1) return list && list->UnlockWeak(FIdent);
  if (FCollection->IsRemote() || !HasFlag(rifRecordLocked) || !list) return false;
  bool ok = list->UnlockRecord(FIdent);
  if (ok) ClearRecordLockMark();
  return ok;
}

std::string TReferentItem::GetLockOwner(int32_t kind) {
  if (!FCollection || FCollection->IsRemote()) return {};
  // For kind 0 the table lock outranks record locks. For weak locks the first station found is
  // answered, though others may hold one as well.
  if (kind == 0 && !FCollection->TableLockOwner.empty()) return FCollection->TableLockOwner;
  for (const auto& [owner, list] : FCollection->StationLocks()) {
    if (kind == 0 ? list->IsRecordWriteLock(FIdent) : list->IsRecordWeakLock(FIdent)) return owner;
  }
  return {};
}

int TReferentItem::iGetName(char* Buffer, int Size) { return CopyToBuffer(Name(), Buffer, Size); }

TIntfPtr<IReferentCollection> TReferentItem::iGetCollection() {
  return TIntfPtr<IReferentCollection>(FCollection);
}

int TReferentItem::iGetMainName(char* Buffer, int Size) {
  std::string n;
  GetMainName(n);
  return CopyToBuffer(n, Buffer, Size);
}

int TReferentItem::iGetAltName(char* Buffer, int Size) {
  std::string n;
  GetAltName(n);
  return CopyToBuffer(n, Buffer, Size);
}

bool TReferentItem::iClassNameIs(const char* name) { return name && SameText(ClassName(), name); }

// By name among published, custom and reference properties (the look-up
// that InitRefProps installs).
bool TReferentItem::iGetOrdProperty(const char* name, intptr_t& value) {
  return ReferentGetOrdProperty(this, name, value);
}

bool TReferentItem::iGetInt64Property(const char* name, int64_t& value) {
  return ReferentGetInt64Property(this, name, value);
}

bool TReferentItem::iGetStrProperty(const char* name, char* buffer, int& size) {
  return ReferentGetStrProperty(this, name, buffer, size);
}

bool TReferentItem::iGetDoubleProperty(const char* name, double& value) {
  return ReferentGetDoubleProperty(this, name, value);
}

// ---- restricted and dummy items --------------------------------------------------

void TRestrictedReferentItem::CheckCanEdit(int32_t editKind) {
  TReferentItem::CheckCanEdit(editKind);
  CheckRights();
}

void TRestrictedReferentItem::CheckRights() {
  // The hook is asked only for classes that publish an EditRight property; for others there is
  // nothing to check.
  if (EditRightsHook && ClassType()->FindProp("EditRight")) EditRightsHook(this, EditRight);
}

TDummyReferentItem::TDummyReferentItem(TReferentCollection* collection, TClass dataClass)
    : FDummyCollection(collection), FDataClass(dataClass) {}

TDummyReferentItem::~TDummyReferentItem() {
  FDummyCollection = nullptr;
  FDataClass = nullptr;
}

// Answers the collection given at construction instead of FCollection, so the item can refer to a
// collection without being put into it.
TSortCollection* TDummyReferentItem::GetCollection() const { return FDummyCollection; }

// ---- lock tables ------------------------------------------------------------------

TLockList::TLockList(TReferentCollection* collection) : FCollection(collection) {
  SetCapacity(10);
  SetDelta(10);
  // An ident has at most one entry per list; a second insertion raises instead of standing beside
  // the first.
  SetDuplicates(dupRaise);
  SetItemClass(TLockItem::ClassInfo());
}

// Has to run here: in the base destructor this class's FreeItem, which takes the locks out of the
// summary, could no longer be reached.
TLockList::~TLockList() { FreeAll(); }

// The summary is shared by the lists of all stations. Its entry for an ident holds the kind in
// force (0 record lock, 1 weak) and the sum of the stations' weak counts. Station A with two weak
// locks and B with one give a summary count of 3.
TSortCollection& TLockList::Summary() { return FCollection->LockSummary(); }

static TLockItem* NewLock(TSortCollection& list, int32_t ident, uint8_t kind) {
  auto* e = new TLockItem(ident);
  e->Kind = kind;
  try {
    list.InsertSorted(static_cast<TIdentItem*>(e));
  } catch (...) {
    // The list owns the entry only once it is inserted; until then a failure has to free it here.
    delete e;
    throw;
  }
  return e;
}

bool TLockList::AddWeakLock(int32_t ident) {
  auto* s = static_cast<TLockItem*>(Summary().FindByIdent(ident));
  TLockItem* o;
  if (s) {
    o = Find(ident);
    if (o) {
      QV_ASSERT(o->Kind == s->Kind, "STANDART/referent", "TLockList.AddWeakLock: lock tables are corrupt");
    } else {
      // The ident is locked but not by this station, so a record lock here belongs to another one
      // and refuses the weak lock.
      if (s->Kind == 0) return false;
      o = NewLock(*this, ident, 1);
    }
  } else {
    s = NewLock(Summary(), ident, 1);
    o = NewLock(*this, ident, 1);
  }
  ++s->Count;
  ++o->Count;
  return true;
}

bool TLockList::AddRecordLock(int32_t ident, bool& newlyLocked) {
  auto* s = static_cast<TLockItem*>(Summary().FindByIdent(ident));
  if (s) {
    TLockItem* o = Find(ident);
    // Some other station holds the ident and this one does not, so there is nothing to raise.
    if (!o) return false;
    newlyLocked = s->Kind == 1;
    if (s->Kind == 0) return true;
    // Equal counts prove that all weak locks are this station's own, so they can be raised to a
    // record lock: 2 of 2 succeeds, 2 of 3 is refused because another station holds the third. The
    // counts are kept for UnlockRecord.
    if (o->Count != s->Count) return false;
    s->Kind = 0;
    o->Kind = 0;
    return true;
  }
  NewLock(Summary(), ident, 0);
  NewLock(*this, ident, 0);
  newlyLocked = true;
  return true;
}

bool TLockList::UnlockWeak(int32_t ident) {
  TLockItem* o = Find(ident);
  if (!o || o->Count <= 0) return false;
  // While more weak locks remain, or a record lock stands on top, only the two counts go down. The
  // last plain weak lock frees the entry, and FreeItem takes its count off the summary, so the
  // summary must not be reduced here as well.
  if (o->Count > 1 || o->Kind != 1) {
    --o->Count;
    if (auto* s = static_cast<TLockItem*>(Summary().FindByIdent(ident))) --s->Count;
  } else {
    FreeAt(IndexOf(o));
  }
  return true;
}

bool TLockList::UnlockRecord(int32_t ident) {
  TLockItem* o = Find(ident);
  if (!o || o->Kind != 0) return false;
  // Weak locks taken before or under the record lock survive it: both entries go back to kind 1.
  // With none left the entry is freed, and its summary entry with it.
  if (o->Count != 0) {
    o->Kind = 1;
    if (auto* s = static_cast<TLockItem*>(Summary().FindByIdent(ident))) s->Kind = 1;
  } else {
    FreeAt(IndexOf(o));
  }
  return true;
}

bool TLockList::IsRecordWriteLock(int32_t ident) {
  TLockItem* o = Find(ident);
  return o && o->Kind == 0;
}

bool TLockList::IsRecordWeakLock(int32_t ident) {
  TLockItem* o = Find(ident);
  // An entry raised to a record lock answers false here even while its weak count is above zero.
  return o && o->Kind == 1;
}

void TLockList::FreeItem(void* entry) {
  auto* o = static_cast<TLockItem*>(entry);
  if (!o) return;
  if (FCollection) {
    TSortCollection& sum = Summary();
    int32_t i;
    if (sum.SearchIdent(o->GetIdent(), i)) {
      auto* s = static_cast<TLockItem*>(sum.GetItem(i));
      s->Count -= o->Count;
      // A record lock has one holder, so its summary entry goes with it. A weak one stays until
      // the last count is taken off: freeing A's 2 of 3 leaves 1 for B.
      if (s->Kind == 0 || s->Count <= 0) sum.FreeAt(i);
    }
  }
  delete o;
}

}  // namespace qv
