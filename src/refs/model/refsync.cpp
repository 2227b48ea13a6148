// The base synchronizer (answers locally), the server side of a station's
// write and delete of single items, the reload of every collection
// synchronised with one server, and the notifier of reference-property
// dependencies between collections.
#include <algorithm>
#include <exception>
#include <memory>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "refs/model/exceptclass.h"
#include "refs/model/refevent.h"
#include "refs/model/referent.h"
#include "refs/model/refsync.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"

namespace qv {

// A station's write takes two steps: GetItemForServerWrite locks and finds or creates the item and
// takes an existing one out of the indices, then InternalRefWriteRecord stores it or restores the
// collection's state. SynchronizeWith walks the collection list one run at a time, guarded by
// InSynchronize, and collections can be added to its reload list while it runs.
// TGeneratedPropsNotifier keeps pairs of source and dependent collection numbers and turns a
// change of the source into a notification from the dependent. Most failures are logged, cleaned
// up after and raised again.
void LogTaskMessage(int32_t area, const std::string& text);
std::string SynchroEventTypeName(uint8_t type);

namespace {

// SynchronizeWith's state between calls.
int32_t InSynchronize = 0;
// Outlives the run: a call that cannot start a run of its own returns this value. It is false
// until a first run has finished.
bool LastSyncResult = false;
// Pointers that the list does not own, emptied at the end of each run.
std::vector<TReferentCollection*> SyncReloadList;

}  // namespace

bool IsInSynchronizeReloadList(TReferentCollection* collection) {
  return InSynchronize > 0 &&
         std::find(SyncReloadList.begin(), SyncReloadList.end(), collection) != SyncReloadList.end();
}

// Outside a run the request is dropped. During one, SynchronizeWith searches the list at each
// position, so a collection added now is still reloaded if the walk has not passed it.
void AddToSynchronizeReloadList(TReferentCollection* collection) {
  if (InSynchronize > 0 && !IsInSynchronizeReloadList(collection)) SyncReloadList.push_back(collection);
}

// ---- base answers -----------------------------------------------------------------------

void TRefSynchronizer::SetServerName(const std::string& name) {
  // An empty name is accepted, because it asks for no server.
  if (!name.empty()) RaiseRefError(370, "Dummy synchronizer can not provide collection receiving", {});
}

// The base class sends nothing; it writes a log line, and leaves out the collection ACTIVITY in
// any spelling of case.
void TRefSynchronizer::SendEvent(TRefEventUserInfo& event, const std::string& target, bool flag) {
  if (!NeedProcessForCode(21) || UpperCase(event.CollectionName) == "ACTIVITY") return;
  LogRefArea(21, "%s.SendEvent(%s, %s, %d, ChildIdent %d, TargetServer \"%s\", DataVersion %d)",
             {ClassName(), SynchroEventTypeName(event.EventType), event.CollectionName,
              event.Ident, event.ChildIdent, target, event.DataVersion});
  (void)flag;
}

bool TRefSynchronizer::ReadRecord(TReferentItem*, int32_t, bool, bool) {
  RaiseRefError(370, "Dummy synchronizer can not provide collection receiving", {});
}

void TRefSynchronizer::GetCollection(const TGetCollectionArgs&, TGetCollectionAnswer& answer) {
  // Emptied before the raise, so a caller that catches the error does not find an earlier answer
  // in it.
  answer = TGetCollectionAnswer{};
  RaiseRefError(370, "Dummy synchronizer can not provide collection receiving", {});
}

void TRefSynchronizer::AllReferencesLoaded() {
  RefManager().AllLoaded = true;
  LogRefArea(33, " * AllReferencesLoaded * ", {});
}

void TRefSynchronizer::ReferencesUnloaded() { RefManager().AllLoaded = false; }

std::unique_ptr<TRefEventUserInfo> TRefSynchronizer::CreateEventInfo(TReferentCollection* collection) {
  return std::make_unique<TRefEventUserInfo>(collection);
}

// A given name wins over the collection's server. With neither a name nor a collection the result
// is empty.
std::string TRefSynchronizer::GetServerNameOf(const std::string& name) {
  if (!name.empty()) return name;
  return FCollection ? FCollection->GetRemoteServerName() : std::string();
}

bool SameSynchronizer(TRefSynchronizer* a, TRefSynchronizer* b) {
  // Two nulls count as the same, one null does not. Otherwise both the server name and the exact
  // dynamic type must agree, so a derived synchronizer differs from its base even on the same
  // server.
  if (!a || !b) return a == b;
  return a->GetRemoteServerName() == b->GetRemoteServerName() && typeid(*a) == typeid(*b);
}

// ---- server side of a station's write ---------------------------------------------------

TReferentItem* TRefSynchronizer::GetItemForServerWrite(int32_t ident, const std::string& station, bool& unlocked,
                                                       bool mustBeLocked, bool autoUnlock, bool& lockTakenHere) {
  (void)autoUnlock;
  TReferentCollection* c = FCollection;
  // Set before anything can raise, so a refused write does not report a lock it did not take.
  lockTakenHere = false;
  if (c->Name().empty()) RaiseRefError(405, "Collection %s not found", {std::string()});
  TReferentItem* item = c->FindItemWait(ident, true);
  if (item) item->CheckCanEdit(0);
  std::string upper = UpperCase(station);
  bool newly = false;
  if (mustBeLocked) {
    // The station must already hold the table or the record. A table lock settles it without
    // touching the record, and newly stays false. Otherwise a record missing from the lock summary
    // is refused before LockRecordBy is tried, since that call could take a fresh lock and hide
    // that the old one was lost.
    bool ownsTable = !c->TableLockOwner.empty() && c->TableLockOwner == upper;
    if (!item || (!ownsTable && (c->LockSummary().FindByIdent(ident) == nullptr ||
                                 !item->LockRecordBy(station, 0, newly)))) {
      // Set before the raise, as the caller gets no return value to learn it from.
      unlocked = true;
      RaiseRefError(439, "Can not write record in collection %s, item was unlocked (due to disconnect)",
                    {c->GetCaption()});
    }
  } else if (item) {
    // Here the station need not hold a lock beforehand, so one is taken now, and newly tells
    // whether it is fresh. A missing item skips this, having no record to lock.
    bool otherTable = !c->TableLockOwner.empty() && c->TableLockOwner != upper;
    if (otherTable || !item->LockRecordBy(station, 0, newly)) {
      std::string owner = otherTable ? c->TableLockOwner : item->GetLockOwner(0);
      RaiseRefError(401, "Can not update record of item %s in collection %s, it is locked by station %s (%s)",
                    {item->Name(), c->GetCaption(), owner, GetStationDisplayName(owner)});
    }
  }
  lockTakenHere = newly;
  // From here a freshly taken lock must be given back on failure. A lock the station held before
  // is left in place.
  try {
    if (item && item->IsEditing()) {
      c->NotifyAfter(ident, item, 0, nullptr, 2, nUpdated);
      RaiseRefError(410, "Error updating item %s in collection %s, item is being edited now",
                    {item->Name(), c->GetCaption()});
    }
    QV_ASSERT(!item || !item->HasFlag(rifNew), "STANDART/referent", "RefWriteRecordFO: New Item found.");
    // In this mode a single ident may be created: with OneItemIdent 7, a write for 7 goes on and
    // one for 8 raises. Existing items are not affected.
    if (!item && c->OneItemMode && ident != c->OneItemIdent)
      RaiseRefError(380, "Can not create new item, collection %s is in OneItem mode", {c->GetCaption()});
    // Sent before the item is created, so subscribers get a null item together with nInserted.
    c->NotifyBefore(ident, item, 0, nullptr, 1, item ? nUpdated : nInserted);
    if (!item) {
      // Exclusive access is entered and left here just when no update is open; at a depth above 0
      // neither happens.
      bool enter = c->UpdateDepth == 0;
      if (enter) c->EnterExclusive(false, "TRefSynchronizer.InternalRefWriteRecordFO");
      try {
        item = static_cast<TReferentItem*>(c->AddNew(ident));
        // InternalRefWriteRecord reads this flag to choose between insert and update, and to
        // discard the item if the write fails.
        if (item) item->SetFlag(rifNew, true);
      } catch (...) {
        if (enter) c->LeaveExclusive();
        throw;
      }
      if (enter) c->LeaveExclusive();
    } else {
      // Taken out before its values change, while the indices can still find it by the old ones.
      // The failure path of InternalRefWriteRecord puts it back.
      c->RemoveFromIndices(item);
    }
  } catch (...) {
    if (newly && item) item->UnlockRecordBy(station, 0);
    lockTakenHere = false;
    throw;
  }
  return item;
}

void TRefSynchronizer::ServerDeleteRecord(int32_t ident, const std::string& station, bool unlockOnFailure) {
  TReferentCollection* c = FCollection;
  TReferentItem* item = c->FindItemWait(ident, true);
  // Deleting an item that is already gone counts as done, without a notification.
  if (!item) return;
  if (item->IsEditing()) {
    c->NotifyBefore(ident, item, 0, nullptr, 3, nDeleted);
    RaiseRefError(420, "Error trying locally delete item (are being modified).", {});
  }
  try {
    c->DeleteItem(item, true, station);
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    LogRefArea(33, "CheckDelete %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
    if (unlockOnFailure) {
      try {
        // Searched again by ident, because the failed delete may have left the earlier pointer
        // without an object.
        if (TReferentItem* still = c->FindItem(ident)) still->UnlockRecordBy(station, 0);
      } catch (const std::exception& u) {
        LogRefArea(33, "UnlockRecordBy %s(%s)", {ExceptionClassOf(u), std::string(u.what())});
      }
    }
    // The inner handler has ended, so this passes on the failure of the delete, not that of the
    // unlock.
    throw;
  }
}

void TRefSynchronizer::InternalRefWriteRecord(TReferentItem* item, int32_t ident, bool notify, bool needBeLocked,
                                              bool autoUnlock, const std::string& station) {
  TReferentCollection* c = FCollection;
  // Read before the write, since WriteItem may change the flag and both outcomes below depend on
  // it.
  bool isNew = item->HasFlag(rifNew);
  EnterProtocolStack();
  try {
    item->WriteItem(station, autoUnlock, false);
    (void)needBeLocked;
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    LeaveProtocolStack();
    LogRefArea(33, "InternalRefWriteRecord %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
    // Subscribers are told before the cleanup, while a new item that is about to be freed still
    // exists.
    c->NotifyAfter(ident, item, 0, nullptr, 3, isNew ? nInserted : nUpdated);
    if (item->IsEditing()) item->SetEditing(false);
    if (isNew) {
      c->RemoveAndFree(item);
    } else {
      c->AddToIndices(item);
      // An existing item may hold half of the new values, so a local collection with a store reads
      // it back. If that fails too, the error of the write is still the one raised.
      if (!c->IsRemote() && c->HasStorageLink()) {
        try {
          item->RereadFromProvider();
        } catch (const std::exception&) {
          RethrowIfTaskTerminate();
        }
      }
    }
    throw;
  }
  LeaveProtocolStack();
  if (notify) c->NotifyAfter(ident, item, 0, nullptr, 0, isNew ? nInserted : nUpdated);
  // The write is already finished here, so a failure to take over data from the source item is
  // logged and does not fail the write.
  if (isNew && item->GetSourceIdent() != 0) {
    try {
      if (TReferentItem* source = c->FindItem(item->GetSourceIdent())) item->AssignFromServer(source, 0, true, station);
    } catch (const std::exception& e) {
      RethrowIfTaskTerminate();
      LogRefError(360, "Server %s daemon raised error %s(%s)",
                  {std::string("ne item assign"), ExceptionClassOf(e), std::string(e.what())});
    }
  }
}

void TReferentCollection::ItemModifiedEvent(int32_t ident, uint8_t eventType, TReferentItem* item,
                                            const std::string& source) {
  // Other stations are told just when this process is a reference server and the collection has a
  // synchronizer.
  if (!RefManager().IsServer || !FSynchronizer) return;
  SendItemModifiedEvent(ident, eventType, source, std::string(), 0, item);
}

// ---- reload from one server -------------------------------------------------------------

bool SynchronizeWith(const std::string& serverName, bool waitUntilDone, bool onlyRemote, TSyncProgress progress,
                     void* userData) {
  LogRefArea(33, "SynchronizeWith(\"%s\") called from %s, InSynchronize = %d.",
             {serverName, GetTaskName(GetTaskHandle()), InSynchronize});
  // A call made during a run, or before there are collections, starts nothing and goes straight to
  // the wait and the last result.
  if (RefManager().Collections && InSynchronize == 0) {
    SyncReloadList.clear();
    if (onlyRemote)
      for (TReferentCollection* c : *RefManager().Collections)
        if (c->IsRemote()) SyncReloadList.push_back(c);
    InSynchronize = 1;
    bool ok = true;
    LogRefArea(33, "%s", {"SynchronizeWith(\"" + serverName + "\") started."});
    LogTaskMessage(24, Format("CollectionLoaded total count %d", {static_cast<int32_t>(RefManager().Collections->size())}));
    std::string server = UpperCase(serverName);
    TRefSynchronizer* remembered = nullptr;
    bool startedSent = false;
    bool reloaded = false;
    try {
      int32_t total = static_cast<int32_t>(RefManager().Collections->size());
      // The size is read again on each pass because loading may change the list, while total keeps
      // the starting size for the progress report.
      for (int32_t pos = 0; ok && !RefManager().Stopping && pos < static_cast<int32_t>(RefManager().Collections->size());
           ++pos) {
        TReferentCollection* c = (*RefManager().Collections)[static_cast<size_t>(pos)];
        if ((c->SyncMode == 1 || c->SyncMode == 2) && c->Synchronizer() && c->GetRemoteServerName() == server) {
          TRefSynchronizer* s = c->Synchronizer();
          if (!s->IsConnected()) {
            LogRefArea(33, "%s", {"Not connected yet to " + serverName});
            if (!c->IsLoaded()) LogTaskMessage(24, Format("Collection %s was not loaded", {c->Name()}));
            ok = false;
            // A lost connection ends the run without a progress call. A failed load also ends it,
            // but reports its position with ok false first.
            break;
          }
          if (!startedSent) {
            s->SynchronizationStarted();
            startedSent = true;
          }
          bool inList = std::find(SyncReloadList.begin(), SyncReloadList.end(), c) != SyncReloadList.end();
          // A loaded collection in SyncMode 1 is reloaded when not yet synchronised or when
          // listed; one in SyncMode 2 just when listed. One that is not loaded is passed over.
          if (c->IsLoaded() && ((c->SyncMode == 1 && !c->Synchronised) || inList)) {
            try {
              c->LoadFromServer(true, Format("SynchronizeWith, NeedSync=%d", {int32_t(inList ? 1 : 0)}));
              remembered = s;
              reloaded = true;
            } catch (const std::exception& e) {
              RethrowIfTaskTerminate();
              LogTaskMessage(24, Format("Col.LoadFromServer for %s failed with %s(%s)",
                                        {c->Name(), ExceptionClassOf(e), std::string(e.what())}));
              ok = false;
            }
          }
        }
        if (progress) progress(userData, pos, total, ok);
      }
    } catch (...) {
      // Left above 0, this would stop later runs from starting and keep waiting callers in their
      // loop.
      InSynchronize = 0;
      SyncReloadList.clear();
      throw;
    }
    // Also taken when nothing needed a reload; ok is then still true and the run counts as a
    // success.
    if (!ok || !reloaded) {
      RefManager().AllLoaded = true;
    } else {
      // Done after the whole walk, when the collections reloaded in this run are all in place.
      for (TReferentCollection* c : *RefManager().Collections) {
        if (c->SyncMode != 3) c->CheckIntegrity();
        if ((c->SyncMode == 2 || c->SyncMode == 3) && c->IsLoaded()) c->LoadedFromServer = true;
      }
      if (remembered) remembered->AllReferencesLoaded();
    }
    // Stored before InSynchronize falls, so a caller waiting below reads the result of the run it
    // waited for.
    LastSyncResult = ok;
    InSynchronize = 0;
    SyncReloadList.clear();
  }
  // The call that did the run passes at once, as the count is already 0. A second caller polls
  // every 50 ms.
  if (waitUntilDone)
    while (InSynchronize > 0) TaskSleep(50);
  LogRefArea(33, "SynchronizeWith(\"%s\") call from %s finished. InSynchronize=%d. %s",
             {serverName, GetTaskName(GetTaskHandle()), InSynchronize,
              std::string(LastSyncResult ? "last sync success" : "last sync failed")});
  return LastSyncResult;
}

// ---- reference-property dependencies ----------------------------------------------------

TGeneratedPropsNotifier* TGeneratedPropsNotifier::FInstance = nullptr;

TGeneratedPropsNotifier& TGeneratedPropsNotifier::Instance() {
  if (!FInstance) FInstance = new TGeneratedPropsNotifier();
  return *FInstance;
}

void TGeneratedPropsNotifier::Free() {
  if (!FInstance) return;
  // The registered procedures point to the instance, so they go before it is deleted.
  RemoveNotifyProcsOfOwner(FInstance);
  delete FInstance;
  FInstance = nullptr;
}

TGeneratedPropsNotifier::TGeneratedPropsNotifier() { RemoveNotifyProcsOfOwner(this); }

void TGeneratedPropsNotifier::Subscribe(TReferentCollection* source) {
  int32_t number = source->Number();
  // One subscription per source is enough for all its dependents; a second would send each change
  // on twice. Unregister leaves the subscription in place, so the number stays listed.
  if (std::find(FSources.begin(), FSources.end(), number) != FSources.end()) return;
  source->AddNotifyProc(1, NotifyMethod<&TGeneratedPropsNotifier::CollectionChanged>(this));
  FSources.push_back(number);
}

// A source of 0 or an unknown number is skipped. Register(30, 10, 20) stores 10 with 30 in
// FRefPairs and 20 with 30 in FValuePairs: a change in 10 makes 30 send nRefPropsChanged, one in
// 20 nRefPropsValuesChanged.
void TGeneratedPropsNotifier::Register(int32_t dependent, int32_t source1, int32_t source2) {
  if (TReferentCollection* s = source1 ? FindReferenceByNumber(source1) : nullptr) {
    FRefPairs.emplace_back(source1, dependent);
    Subscribe(s);
  }
  if (TReferentCollection* s = source2 ? FindReferenceByNumber(source2) : nullptr) {
    FValuePairs.emplace_back(source2, dependent);
    Subscribe(s);
  }
}

// Walks from the back, so an erase does not shift entries still to be looked at.
void TGeneratedPropsNotifier::Unregister(int32_t dependent) {
  for (auto* pairs : {&FRefPairs, &FValuePairs})
    for (size_t i = pairs->size(); i-- > 0;)
      if ((*pairs)[i].second == dependent) pairs->erase(pairs->begin() + static_cast<std::ptrdiff_t>(i));
}

void TGeneratedPropsNotifier::CollectionChanged(TReferentCollection* collection, int32_t, intptr_t, TReferentItem*,
                                                uint8_t origin, TNotifyChangeType change, TReferentItem*) {
  if (origin >= 2) return;
  // The two kinds sent below are not in this list, so collections that depend on each other do not
  // notify in an endless circle.
  if (change != nInserted && change != nUpdated && change != nDeleted && change != nCollectionLoaded) return;
  int32_t number = collection->Number();
  // Copies: a dependent's subscribers may register or unregister meanwhile.
  auto refs = FRefPairs;
  auto values = FValuePairs;
  for (auto& [src, dep] : refs)
    if (src == number)
      if (TReferentCollection* d = FindReferenceByNumber(dep)) d->NotifyAfter(IllegalID, nullptr, 0, nullptr, origin, nRefPropsChanged);
  for (auto& [src, dep] : values)
    if (src == number)
      if (TReferentCollection* d = FindReferenceByNumber(dep))
        d->NotifyAfter(IllegalID, nullptr, 0, nullptr, origin, nRefPropsValuesChanged);
}

void RegisterGeneratedPropsOf(TReferentCollection* collection) {
  TClass cls = collection->ItemClass();
  if (!cls || !cls->InheritsFrom(TReferentItem::ClassInfo())) return;
  TGeneratedPropsNotifier& n = TGeneratedPropsNotifier::Instance();
  // The old pairs go first, so registering a collection again replaces them and does not double
  // its notifications.
  n.Unregister(collection->Number());
  TRefPropTypes kinds;
  MetaOf<TReferentItem>(cls).GetRefPropTypes(kinds);
  for (const TRefPropType& kind : kinds) n.Register(collection->Number(), kind.LinkedCollection, kind.SecondCollection);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TGeneratedPropsNotifier)
}  // namespace qv
