// Editing, locking and storing a reference item: Edit / Post / Cancel /
// Delete, the record locks they take, the writes to the server (remote
// copies) or to local storage (provider or item save/load interface), and
// the re-read paths.
#include <exception>
#include <typeinfo>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/netstream/comprw.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "platform/clock.h"
#include "refs/model/provider.h"
#include "refs/model/refevent.h"
#include "refs/model/referent.h"
#include "refs/model/refmanager.h"
#include "refs/model/refservertx.h"

namespace qv {

namespace {

constexpr const char* kRefEditModule = "STANDART/referent";

// A negative difference counts as no time passed. Converted directly, -5 would become 4294967291
// and end a wait at once.
uint32_t Elapsed(uint32_t start) {
  int32_t d = TickDiff(platform::GetTickCount(), start);
  return d < 0 ? 0u : static_cast<uint32_t>(d);
}


// The provider section of a collection, held for a scope.
class TProviderSectionGuard {
 public:
  // Keeps the section itself, so the destructor leaves the one that was entered. Copying is
  // forbidden because a second destructor would leave it twice.
  explicit TProviderSectionGuard(TReferentCollection* c) : FSection(c->ProviderSection()) { EnterTCS(FSection); }
  ~TProviderSectionGuard() { LeaveTCS(FSection); }
  TProviderSectionGuard(const TProviderSectionGuard&) = delete;
  TProviderSectionGuard& operator=(const TProviderSectionGuard&) = delete;

 private:
  tTaskCriticalSection& FSection;
};

// An empty owner means that nobody holds the table, and it is tested first so that it cannot match
// an empty server name.
bool OwnsTableLock(TReferentCollection* c) {
  return !c->TableLockOwner.empty() && SameText(c->TableLockOwner, RefManager().ServerName);
}

std::string CaptionOf(const TReferentItem* item) {
  std::string text;
  item->GetCollectionCaption(text);
  return text;
}

// The error reported last, for a failure that carries no exception.
std::string LastReportedError(const char* fallback) {
  std::string m = LastErrorMessage();
  return m.empty() ? std::string(fallback) : m;
}

}  // namespace

// ---- the collection's parts of the protocol ---------------------------------------------

void TReferentCollection::GetRecordKey(TReferentItem* item, std::vector<int32_t>& keys) {
  GetItemRecordKey(Name(), item, keys);
}

// ---- checks ---------------------------------------------------------------------------

void TReferentItem::CheckCanEdit(int32_t editKind) {
  if (!FCollection) RaiseRefError(424, "Can not edit, collection was not defined", {});
  CheckEditAllowed(editKind);
  // Kind 2 is a deletion, as Delete passes it. It needs the permission check above but not the
  // wait for the item below.
  if (editKind == 2) return;
  if ((!HasFlag(rifInRPC) || HasFlag(rifAssignIdent)) && IsExclusiveFree(FCollection)) return;
  // Other tasks may delete the item during the wait, so a reference keeps it alive for the
  // comparison. Comparing pointers also catches a different item that has since taken the same
  // ident.
  TIntfPtr<IReferentItem> hold(this);
  if (FCollection->FindItemWait(FIdent, true) != this) RaiseRefError(425, "Can not edit, item was deleted.", {});
}

void TReferentItem::CheckEditAllowed(int32_t editKind) {
  // A new item can be taken back even where the collection refuses changes, since nothing has been
  // stored for it yet.
  if (editKind == 2 && HasFlag(rifNew)) return;
  FCollection->CheckNotReadOnly(static_cast<uint8_t>(editKind), this);
}

TRefSynchronizer* TReferentItem::GetItemSynchronizer(TReferentItem* item) {
  if (!item->FCollection)
    RaiseRefError(371, "Collection not defined. Item class %s, Ident=%d", {item->ClassName(), item->FIdent});
  if (!item->FCollection->Synchronizer())
    RaiseRefError(387, "No synchronizer for collection %s", {item->FCollection->GetCaption()});
  return item->FCollection->Synchronizer();
}

// ---- Edit / Post / Cancel / Delete --------------------------------------------------------

void TReferentItem::Edit() {
  CheckCanEdit(0);
  // A stale item is read again first, so the edit does not start from outdated values. The editing
  // test is repeated afterwards because it covers both an item that was already in edit and one
  // that came into it meanwhile.
  if (!IsEditing() && HasFlag(rifStale)) Reread(false);
  if (IsEditing()) RaiseRefError(427, "%s %s (ID = %d) is already editing now", {ClassName(), Name(), FIdent});
  DoEdit(0);
}

void TReferentItem::DoEdit(int32_t origin) {
  if (!FCollection) RaiseRefError(424, "Can not edit, collection was not defined", {});
  // The lock comes before the notification and the removal from the indexes, so a refusal leaves
  // the item as it was.
  if (FCollection->RecordLocking && !LockForEdit(0, 0)) {
    std::string owner = GetLockOwner(0);
    RaiseRefError(428, "Can not lock item %s(%s) in collection %s for editing: item locked by %s (%s)",
                  {Name(), CodeText(), CaptionOf(this), owner, GetStationDisplayName(owner)});
  }
  FCollection->NotifyBefore(FIdent, this, 0, 0, origin, nUpdated);
  // Must happen while the keys still have their old values, or the entries could not be found by
  // them. WriteItem or Reread puts the item back.
  FCollection->RemoveFromIndices(this);
  SetEditing(true);
}

void TReferentItem::Post() {
  CheckCanEdit(0);
  DoPost(0);
}

void TReferentItem::DoPost(int32_t origin) {
  if (!FCollection) {
    SetEditing(false);
    return;
  }
  bool locks = FCollection->RecordLocking;
  // With record locking, the write both insists that the lock is still held and releases it
  // afterwards. On failure the item stays in edit, so the caller can still post again or cancel.
  if (!WriteItem(RefManager().ServerName, locks, locks))
    throw EBaseReferentException(LastReportedError("The item was not written"));
  SetEditing(false);
  // Kept in a variable because AfterItemInserted may change the stored state before the
  // notification needs it.
  bool inserted = !IsStored();
  if (inserted) FCollection->AfterItemInserted(this);
  FCollection->NotifyAfter(FIdent, this, 0, 0, origin, inserted ? nInserted : nUpdated);
}

void TReferentItem::Cancel(bool unlock) {
  if (!IsEditing()) return;
  // Called from within a catch block, the re-read could replace the error being handled, so that
  // case saves and restores the error state.
  if (std::current_exception()) CancelAfterException(unlock);
  else Reread(unlock);
}

void TReferentItem::CancelAfterException(bool unlock) {
  if (!FCollection) return;
  TErrorStateBlock state = SaveErrorState();
  try {
    // Inside an update the lock is released even if the caller did not ask for it.
    Reread(unlock || FCollection->UpdateDepth > 0);
  } catch (...) {
    RethrowIfTaskTerminate();
    RestoreErrorState(state, false);
    throw;
  }
  RestoreErrorState(state, false);
}

void TReferentItem::Delete(bool unlock, bool skipCheck) {
  (void)unlock;  // the collection's deletion releases the station's lock itself
  if (!FCollection) return;
  if (!skipCheck) CheckCanEdit(2);
  // The collection may hold the last reference, so this one keeps the item alive until the
  // deletion has returned.
  TIntfPtr<IReferentItem> hold(this);
  FCollection->DeleteItem(this, true, RefManager().ServerName);
}

// ---- locks ----------------------------------------------------------------------------

bool TReferentItem::LockForEdit(int32_t kind, uint32_t timeoutMs) {
  TReferentCollection* c = FCollection;
  if (!c || c->IsReadOnly()) return false;
  if (c->IsRemote()) {
    if (HasFlag(rifRecordLocked) || OwnsTableLock(c)) return true;
    TProtocolStackGuard level;
    if (HasFlag(rifNew)) {
      LogRefError(411, "Can not lock new item %s(%s) in collection %s", {Name(), CodeText(), CaptionOf(this)});
      return false;
    }
    return LockRecordRemote(kind, timeoutMs, false);
  }
  bool newly = false;
  return LockRecordByWait(RefManager().ServerName, newly, timeoutMs, kind);
}

// The first attempt is made at once, and a timeout of 0 means no second one. The time is tested
// after each attempt, so a wait can run over by about one step: with a timeout of 120 and steps
// taking 50 ms, attempts fall at about 0, 50, 100 and 150.
bool TReferentItem::LockRecordByWait(const std::string& station, bool& newlyLocked, uint32_t timeoutMs,
                                     int32_t kind) {
  bool ok = LockRecordBy(station, kind, newlyLocked);
  if (ok || timeoutMs == 0) return ok;
  TReferentCollection* c = FCollection;
  if (!c) return false;
  // The item may be deleted while we wait: our reference keeps it alive
  // until we notice.
  TIntfPtr<IReferentItem> hold(this);
  uint32_t start = platform::GetTickCount();
  do {
    CollectionWaitStep(c, 50);
    // The ident may be gone or belong to another object by now, and a lock on this one would then
    // protect nothing.
    if (c->FindItem(FIdent) != this) {
      std::string nc;
      GetNameAndCode(nc);
      RaiseRefError(433, "Can not lock item %s in collection %s (was deleted)", {nc, c->GetCaption()});
    }
    ok = LockRecordBy(station, kind, newlyLocked);
  } while (!ok && Elapsed(start) <= timeoutMs);
  return ok;
}

bool TReferentItem::LockRecordRemote(int32_t kind, uint32_t timeoutMs, bool noRecheck) {
  TReferentCollection* c = FCollection;
  TRefSynchronizer* sync = GetItemSynchronizer(this);
  TIntfPtr<IReferentItem> hold(this);
  bool missing = false;
  TRefDataVersion version = 0;
  bool ok = sync->LockRecord(this, kind, missing, version, timeoutMs);
  // Remembers the server's grant separately from ok, which later steps may turn to false. The lock
  // can then still be given back at the end.
  bool taken = ok;
  if (ok) {
    // Set before the wait, so that a disconnect during it can clear the mark and be noticed below.
    SetRecordLockMark();
    // The edit must start from data at least as new as the server's when it
    // granted the lock.
    ok = c->WaitDataVersion(version, RefManager().VersionWaitTimeout, "lock record");
  }
  if (noRecheck) return ok;
  if (ok) {
    if (c->FindItemWait(FIdent, true) != this) {
      std::string nc;
      GetNameAndCode(nc);
      RaiseRefError(433, "Can not lock item %s in collection %s (was deleted)", {nc, c->GetCaption()});
    }
    // A disconnect meanwhile cleared the lock mark: lock again.
    if (!HasFlag(rifRecordLocked)) ok = LockForEdit(kind, 0);
  }
  // The server granted the lock but the item cannot be used, for example because the version did
  // not arrive in time. Releasing it may report errors of its own, so the reason for the failure
  // is saved and restored around it.
  if (!ok && taken) {
    TErrorStateBlock state = SaveErrorState();
    try {
      UnlockAfterEdit(0);
    } catch (...) {
      RethrowIfTaskTerminate();
      std::string cls, msg;
      DescribeCurrentException(cls, msg);
      LogRefArea(33, "TReferentItem.LockRecordRemote UnlockRecord %s(%s)", {cls, msg});
    }
    RestoreErrorState(state, false);
  }
  return ok;
}

void TReferentItem::UnlockAfterEdit(int32_t kind) {
  TReferentCollection* c = FCollection;
  if (!c || c->IsReadOnly()) return;
  if (c->IsRemote()) {
    // Cleared before the call, so that a failed request does not leave an item that still counts
    // as locked here.
    ClearRecordLockMark();
    if (c->Synchronizer()) c->Synchronizer()->UnlockRecord(this, kind);
  } else {
    UnlockRecordBy(RefManager().ServerName, kind);
  }
}

// ---- writing --------------------------------------------------------------------------

bool TReferentItem::NeedsValidation(bool def) {
  if (!FCollection || FCollection->NoValidation) return false;
  // An item a server commit writes is validated, but not while the commit
  // rolls back (the item goes back to what it was).
  TRefServerTransactions* tx = ServerTransactions();
  // An item of the running commit follows the commit's state and ignores def: it is validated in
  // every state but the two failed ones. NoValidation has already ruled above this.
  if (tx && tx->HasItemAction(this)) return tx->State() != tsCheckFailed && tx->State() != tsApplyFailed;
  return def;
}

// Validates first, so a rejected item has not been sent or stored. For a remote collection the
// server write comes first and the local copy follows its success; for a local one the item is
// stored, indexed and then unlocked. It returns false when the server refuses or there is no
// collection.
bool TReferentItem::WriteItem(const std::string& station, bool unlockAfter, bool checkLock) {
  if (NeedsValidation(true)) Validate();
  TReferentCollection* c = FCollection;
  if (!c) return false;
  if (c->IsRemote()) {
    // New items and tables locked as a whole are exempt, since neither has to carry a record lock.
    // For the rest, a missing mark means that the lock was lost and another station may have
    // changed the record.
    if (checkLock && !HasFlag(rifRecordLocked) && !HasFlag(rifNew) && !OwnsTableLock(c))
      RaiseRefError(439, "Can not write record in collection %s, item was unlocked (due to disconnect)",
                    {CaptionOf(this)});
    bool ownLock = HasFlag(rifNew) ? false : (HasFlag(rifRecordLocked) || OwnsTableLock(c));
    bool unlocked = false;
    bool ok = c->Synchronizer()->WriteRecord(this, unlockAfter, unlocked, ownLock);
    if (ok) {
      // Back into the indexes under the new keys after success alone. After a refusal the item
      // stays out, because it is still being edited.
      c->AddToIndices(this);
      if (unlockAfter) ClearRecordLockMark();
      StoreItem(station);
      SetFlag(rifWrittenThroughServer, true);
    } else {
      // The local values no longer match what the server holds, so the item is marked for a
      // re-read before the next edit.
      SetFlag(rifStale, true);
      // The server can release the lock even when it refuses the write. Keeping the mark would let
      // a second attempt pass the lock test above.
      if (unlocked) ClearRecordLockMark();
    }
    return ok;
  }
  // A collection the running commit writes into takes part in its
  // rollback; writes of other tasks meanwhile are not the commit's.
  if (TRefServerTransactions* tx = ServerTransactions())
    if (tx->InProgress() && (tx->State() == tsChecking || tx->State() == tsApplying) &&
        tx->Task() == GetTaskHandle())
      tx->EnterCollection(c);
  StoreItem(station);
  c->AddToIndices(this);
  // Unlocked last, so another station cannot get the lock before the new values are stored and
  // indexed.
  if (unlockAfter) UnlockRecordBy(station, 0);
  return true;
}

void TReferentItem::StoreItem(const std::string& station) {
  TReferentCollection* c = FCollection;
  if (!c) return;
  UpdateRecord();
  c->AfterStoreItem(this);
  if (c->IsDestroying()) c->DataVersionStep();
  SetFlag(rifStale, false);
  if (RefManager().IsServer && !c->IsRemote() && c->Synchronizer()) {
    // During an update the event is held back unless the synchronizer sends events then too. The
    // record itself has already been stored.
    if (c->UpdateDepth > 0 && !c->Synchronizer()->SendsEventsWhileUpdating()) return;
    c->ItemModifiedEvent(FIdent, seItemModifiedWithProps, this, station);
  }
}

// Ident 0 is not stored at all. With a save/load interface the write runs in its own transaction,
// except in SyncMode 3, where StoreRecord is called without writing through the interface.
void TReferentItem::UpdateRecord() {
  TReferentCollection* c = FCollection;
  if (FIdent == 0 || !c) return;
  IItemSaveLoadIntf* sl = c->ItemSaveLoad();
  if (!sl || c->SyncMode == 3) return StoreRecord(false);
  if (!sl->TryStartTransaction(static_cast<int32_t>(RefManager().CommitLockTimeout), true, 1))
    throw EBaseReferentException(LastReportedError("Can not start a transaction of the local database"));
  try {
    StoreRecord(true);
    sl->CommitTransaction();
  } catch (...) {
    RethrowIfTaskTerminate();
    sl->RollbackTransaction();
    throw;
  }
}

// A provider takes precedence over the save/load interface: with both present, the record goes to
// the provider alone.
void TReferentItem::StoreRecord(bool throughInterface) {
  TReferentCollection* c = FCollection;
  if (!c) return;
  if (throughInterface && !c->Provider() && c->SyncMode != 3 && c->ItemSaveLoad())
    c->ItemSaveLoad()->WriteItemRecord(this);
  if (c->Provider()) return WriteRecordToProvider();
  // A remote collection that has a save/load interface does not step its version here. Without the
  // interface, a local and a remote collection both do.
  if (!c->ItemSaveLoad() || (!c->IsRemote() && !c->IsDestroying())) c->DataVersionStep();
}

void TReferentItem::WriteRecordToProvider() {
  TReferentCollection* c = FCollection;
  if (!c || !c->Provider()) return;
  c->CheckProviderOpened();
  TDataProvider* p = c->Provider();
  if (!p->IsRecordBased()) return p->ItemChanged();
  // Held across both calls, because the post works on the record that LocateRecord has just made
  // current. Another task moving the provider in between would make it write to the wrong row.
  TProviderSectionGuard section(c);
  bool found = LocateRecord(true, false);
  p->PostItemRecord(this, !found, [this] { WriteToProvider(); });
}

// True means that an existing record is now current. False after an append is no failure: it tells
// WriteRecordToProvider that the record is new. Ident 0 is not looked up and cannot be appended.
bool TReferentItem::LocateRecord(bool appendIfMissing, bool reportIfMissing) {
  TReferentCollection* c = FCollection;
  if (!c || !c->Provider()) {
    if (!appendIfMissing) return false;
    RaiseRefError(423, "Can not append record to collection %s", {CaptionOf(this)});
  }
  TDataProvider* p = c->Provider();
  std::vector<int32_t> key;
  if (FIdent != 0) {
    c->CheckProviderOpened();
    c->GetRecordKey(this, key);
    if (p->Locate(this, key)) return true;
  }
  if (appendIfMissing) {
    if (FIdent == 0) RaiseRefError(377, "Can not append record with id 0 to collection %s", {c->GetCaption()});
    p->internalAppendRecordWithInstance(this, key);
    return false;
  }
  if (reportIfMissing)
    RaiseRefError(412, "Can not find record %d in table of collection %s", {FIdent, c->GetCaption()});
  return false;
}

void TReferentItem::DeleteStoredRecord() {
  TReferentCollection* c = FCollection;
  if (!c) return;
  TDataProvider* p = c->Provider();
  // A collection kept by its database takes its rows from replication only
  // (as UpdateRecord does not write them): the row is gone there already.
  if (c->ItemSaveLoad() && !p) {
    if (c->SyncMode == 3) return;
    return c->ItemSaveLoad()->DeleteItemRecord(this);
  }
  if (!p) return;
  if (!p->IsRecordBased()) return p->ItemChanged();
  TProviderSectionGuard section(c);
  // A row that is already missing is accepted, so deleting twice does no harm.
  if (LocateRecord(false, false)) p->DeleteCurrentRecord();
}

void TReferentItem::WriteToProvider() {
  if (FCollection && FCollection->Provider()) WriteItemToProvider(FCollection->Provider(), this);
}

void TReferentItem::ReadFromProvider() {
  if (FCollection && FCollection->Provider()) ReadItemFromProvider(FCollection->Provider(), this);
}

void TReferentItem::RereadFromProvider() {
  // The flag is cleared again only if it was set here, so a caller that had set it keeps it.
  bool setHere = !HasFlag(rifAssignIdent);
  SetFlag(rifAssignIdent, true);
  try {
    // Cleared first, so that the stored identifier replaces the old one.
    SetGUIDString("{00000000-0000-0000-0000-000000000000}");
    ReadFromProvider();
  } catch (...) {
    RethrowIfTaskTerminate();
    if (setHere) SetFlag(rifAssignIdent, false);
    throw;
  }
  if (setHere) SetFlag(rifAssignIdent, false);
}

// ---- re-reading -----------------------------------------------------------------------

void TReferentItem::Reread(bool unlock) {
  TReferentCollection* c = FCollection;
  if (!c) return;
  if (HasFlag(rifNew)) return Delete(unlock, c->IsReadOnly());
  bool wasEditing = IsEditing();
  if (c->IsRemote() && (c->SyncMode == 1 || c->SyncMode == 2)) {
    SetEditing(false);
    try {
      // The unlock here follows RecordLocking and not the caller's argument, which matters on the
      // local path below.
      if (RereadInternal(c->RecordLocking)) return;
      c->RereadFailed = true;
      throw EBaseReferentException(LastReportedError("The item could not be read from the server"));
    } catch (...) {
      RethrowIfTaskTerminate();
      std::string cls, msg;
      DescribeCurrentException(cls, msg);
      LogRefError(360, "Server %s daemon raised error %s(%s)", {"Reread", cls, msg});
      if (wasEditing) SetEditing(true);
      throw;
    }
  }
  // The keys may change with the stored values: out of the indexes while
  // reading, back in afterwards (an item whose edited state survives a
  // failed read stays out, as every edited item does).
  c->RemoveFromIndices(this);
  try {
    if (IItemSaveLoadIntf* sl = c->ItemSaveLoad()) {
      sl->ReadItemRecord(this);
    } else if (TDataProvider* p = c->Provider()) {
      TProviderSectionGuard section(c);
      // The provider may already be reading on behalf of a caller, so the mark is taken off just
      // when it was not set before, on success and on failure alike.
      bool wasReading = p->IsReading();
      p->SetReading(true);
      try {
        if (LocateRecord(false, true)) RereadFromProvider();
      } catch (...) {
        RethrowIfTaskTerminate();
        if (!wasReading) p->SetReading(false);
        throw;
      }
      if (!wasReading) p->SetReading(false);
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    if (!wasEditing) c->AddToIndices(this);
    throw;
  }
  SetEditing(false);
  c->AddToIndices(this);
  // A cancelled edit releases the record lock that Edit took, when asked.
  if (wasEditing && unlock && c->RecordLocking && HasFlag(rifRecordLocked)) UnlockAfterEdit(0);
}

// Reports ordinary failures by returning false, not by an exception, and Reread turns that into
// one. A deferred collection has no single-record read, so it fails here without asking the
// server.
bool TReferentItem::RereadInternal(bool unlock, bool deleteMissing) {
  TReferentCollection* c = FCollection;
  bool wasStale = HasFlag(rifStale);
  bool ok = false;
  bool indexed = false;
  // The read may delete the item (deleteMissing): it stays alive until here
  // is done with it.
  TIntfPtr<IReferentItem> hold(this);
  EnterProtocolStack();
  c->RemoveFromIndices(this);
  // Cleared before the read, so a stale mark set while it runs is not lost. The old mark comes
  // back at the end if the read fails.
  SetFlag(rifStale, false);
  try {
    QV_ASSERT(c->IsRemote(), kRefEditModule, "RereadInternal: Remote source must be true");
    ok = !c->IsDeferred() && c->Synchronizer()->ReadRecord(this, FIdent, unlock, deleteMissing);
    // The item is no longer the collection's own, so it must not go back into the indexes or be
    // announced as updated. This still counts as success.
    if (ok && c->FindItem(FIdent) != this) {
      // Deleted here because the server no longer has it.
      LeaveProtocolStack();
      return true;
    }
    if (ok && unlock) ClearRecordLockMark();
    c->AddToIndices(this);
    indexed = true;
    if (ok && c->IsLoaded()) c->NotifyAfter(FIdent, this, 0, 0, 1, nUpdated);
    LeaveProtocolStack();
  } catch (...) {
    RethrowIfTaskTerminate();
    std::string cls, msg;
    DescribeCurrentException(cls, msg);
    // The failure may come from the notification, after the item was indexed, and it must not be
    // added twice.
    if (!indexed) c->AddToIndices(this);
    LogRefArea(33, "TReferentItem.RereadInternal %s(%s)", {cls, msg});
    LeaveProtocolStack();
    // The server may not have released the lock in a read that failed, so it is released
    // separately. An error in doing so is logged and does not hide the failed read.
    if (unlock) {
      try {
        UnlockAfterEdit(0);
      } catch (...) {
        RethrowIfTaskTerminate();
        std::string ucls, umsg;
        DescribeCurrentException(ucls, umsg);
        LogRefArea(33, "TReferentItem.RereadInternal UnlockRecord %s(%s)", {ucls, umsg});
      }
    }
    LogRefError(421, "Exception during execution of RPC function RefReadRecord", {});
    ok = false;
  }
  if (!ok && wasStale) SetFlag(rifStale, true);
  return ok;
}

// Loads the item from a buffer that has already been received, with the same care for indexes and
// stale mark as RereadInternal but without a server call or any unlocking. Errors are logged and
// returned as false.
bool TReferentItem::RereadFromMem(const void* buffer, int32_t size) {
  TReferentCollection* c = FCollection;
  if (!c) return false;
  bool wasStale = HasFlag(rifStale);
  bool ok = false;
  bool indexed = false;
  EnterProtocolStack();
  c->RemoveFromIndices(this);
  SetFlag(rifStale, false);
  try {
    if (c->IsLoaded()) c->NotifyBefore(FIdent, this, 0, 0, 1, nUpdated);
    // A negative size is read as 0, since it would turn into a huge length in the string view.
    NetStringToObject(this, std::string_view(static_cast<const char*>(buffer), size > 0 ? size : 0));
    c->AddToIndices(this);
    indexed = true;
    if (c->IsLoaded()) c->NotifyAfter(FIdent, this, 0, 0, 1, nUpdated);
    ok = true;
    LeaveProtocolStack();
  } catch (...) {
    RethrowIfTaskTerminate();
    std::string cls, msg;
    DescribeCurrentException(cls, msg);
    if (!indexed) c->AddToIndices(this);
    LogRefArea(33, "TReferentItem.RereadFromMem %s(%s)", {cls, msg});
    LeaveProtocolStack();
    ok = false;
  }
  if (!ok && wasStale) SetFlag(rifStale, true);
  return ok;
}

// The item ends up not stale on either path, because StoreItem clears the mark itself. A local
// copy is written just for a remote collection in SyncMode 1 or 2 that has storage for single
// records; a provider that is not record based does not count.
void TReferentItem::UpdateStaleState(bool, bool storeLocally) {
  TReferentCollection* c = FCollection;
  bool localStorage =
      c && ((c->Provider() && c->Provider()->IsRecordBased()) || c->ItemSaveLoad() != nullptr);
  if (c && c->IsRemote() && (c->SyncMode == 1 || c->SyncMode == 2) && storeLocally && localStorage)
    StoreItem("");
  else
    SetFlag(rifStale, false);
}

}  // namespace qv
