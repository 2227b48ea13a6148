// Loading a reference collection: the data version and the waits on it, the
// loaded state, loads from local storage (provider or save/load interface),
// from a "net" stream and from the reference server, the net reader's hooks,
// and the blob transfer between a reference server and its clients.
#include <algorithm>
#include <climits>
#include <exception>
#include <memory>

#include "base/errors/coded.h"
#include "base/netstream/comprw.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/object/typinfo.h"
#include "base/tasks/tasks.h"
#include "platform/clock.h"
#include "refs/blobs/blobparts.h"
#include "refs/model/exceptclass.h"
#include "refs/model/provider.h"
#include "refs/model/refblobs.h"
#include "refs/model/refevent.h"
#include "refs/model/referent.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/model/refprops.h"

namespace qv {

void LogTaskMessage(int32_t area, const std::string& text);
void RegisterGeneratedPropsOf(TReferentCollection* collection);

// Whether the items of the class declare reference-property types.
static bool HasRefPropTypes(TClass cls) {
  // The class is tested before the metaclass call, so a null class or one outside TReferentItem
  // simply answers false.
  if (!cls || !cls->InheritsFrom(TReferentItem::ClassInfo())) return false;
  TRefPropTypes kinds;
  MetaOf<TReferentItem>(cls).GetRefPropTypes(kinds);
  return !kinds.empty();
}

bool IsInSynchronizeReloadList(TReferentCollection* collection);
void AddToSynchronizeReloadList(TReferentCollection* collection);

namespace {

// The difference of two versions as the task library's tick difference.
int32_t VersionDiff(TRefDataVersion now, TRefDataVersion wanted) {
  // The subtraction is done unsigned, so it wraps instead of overflowing, and the sign of the
  // result tells which version is ahead. For now = 1 and wanted = 0xFFFFFFFF it gives 2: the
  // counter has wrapped and is two steps further on.
  return static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(wanted));
}

// A plain cast would turn a value such as 0xFFFFFFFF into -1, so larger timeouts are cut to
// INT32_MAX.
int32_t TimeoutArg(uint32_t ms) { return ms > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(ms); }

}  // namespace

void LogTaskMessage(int32_t area, const std::string& text) {
  LogRefArea(area, "%s: %s", {GetTaskName(GetTaskHandle()), text});
}

// ---- data version -----------------------------------------------------------------------

void TReferentCollection::RefreshDataVersion() {
  // Two cases keep the version in memory as it is: a collection being destroyed, and a loaded one
  // in SyncMode 3. Otherwise storage is asked, and the save/load interface takes precedence over
  // the provider.
  if (FDestroying || (FLoaded && SyncMode == 3)) return;
  if (FItemSaveLoad) FItemSaveLoad->GetVersion(this, DataVersion);
  if (FProvider) {
    // The provider is opened even when the version came from FItemSaveLoad; opening also collects
    // the blob field names.
    CheckProviderOpened();
    if (!FItemSaveLoad) DataVersion = FProvider->GetDataVersion();
  }
}

TRefDataVersion TReferentCollection::GetDataVersion() {
  // Reading the version is not a pure getter: it may open the provider and overwrite DataVersion
  // with the stored value. Use the field itself where that is unwanted.
  RefreshDataVersion();
  return DataVersion;
}

void TReferentCollection::SetDataVersion(TRefDataVersion v) {
  DataVersion = v;
  if (!FDestroying) {
    // With a provider present the version is written there and not to FItemSaveLoad. SyncMode 3
    // holds back the FItemSaveLoad write but not the provider write.
    if (FItemSaveLoad && !FProvider && SyncMode != 3) FItemSaveLoad->SetVersion(this, v);
    if (FProvider) FProvider->SetDataVersion(v);
  }
  // Waiters are told after the storage writes, and also when the collection is being destroyed and
  // nothing was written.
  SignalVersionWaiters(true, true);
}

void TReferentCollection::BumpDataVersion() {
  // A remote collection does not count versions itself: it passes its current one to the
  // synchronizer and forgets the version of its table lock.
  if (IsRemote()) {
    FSynchronizer->SetCollectionData(DataVersion);
    TableLockVersion = 0;
    return;
  }
  // The step after 0xFFFFFFFF is 1, not 0, because AfterLoad and InternalLoadFromServer treat 0 as
  // having no version yet.
  SetDataVersion(DataVersion == static_cast<TRefDataVersion>(-1) ? 1 : DataVersion + 1);
}

void TReferentCollection::SignalVersionWaiters(bool reached, bool signal) {
  // Runs backwards so that erasing an entry does not shift those still to be visited.
  for (size_t i = FVersionWaiters.size(); i-- > 0;) {
    auto w = FVersionWaiters[i];
    if (reached) {
      // The match is exact. If the version goes from 5 straight to 7, a waiter for 6 is not marked
      // here; WaitDataVersion settles that case by difference once its wait ends.
      if (w->Wanted == DataVersion) w->Reached = true;
    } else if (!w->Reached) {
      w->Failed = true;
      // The error text is kept in the record because the exception has to be raised later, in the
      // waiting task, where the last error may be another one.
      w->Error = LastErrorMessage();
    }
    if (signal && (w->Reached || w->Failed)) {
      SendSignal(w->Task, kSignalDataVersion, w->Failed ? 1 : 0, 0, 0);
      // The waiting task still holds the record through its own shared pointer and reads Reached,
      // Failed and Error from it after this erase.
      FVersionWaiters.erase(FVersionWaiters.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
}

bool TReferentCollection::WaitDataVersion(TRefDataVersion version, uint32_t timeoutMs, const std::string& reason) {
  TRefDataVersion current = GetDataVersion();
  if (current == version) return true;
  int32_t diff = VersionDiff(current, version);
  // A version already past the wanted one counts as reached. Outside SyncMode 3 the lead may be at
  // most 1000: with 10 wanted, 12 is accepted at once, while 5000 (a lead of 4990) goes on to
  // wait.
  if (diff >= 1 && (SyncMode == 3 || diff <= 1000)) return true;

  LogRefArea(21, "Collection %s. WaitDataVersion %d for %s. Timeout=%d",
             {FName, version, reason, static_cast<int64_t>(timeoutMs)});
  auto waiter = std::make_shared<TVersionWaiter>();
  waiter->Task = GetTaskHandle();
  waiter->Wanted = version;
  // The record has to be in the list before the wait begins, since SignalVersionWaiters signals
  // just the tasks it finds there.
  FVersionWaiters.push_back(waiter);
  TSignalRec rec;
  bool got = WaitSignal(kSignalDataVersion, rec, TimeoutArg(timeoutMs)) && rec.Status == 0;
  LogRefArea(21, "Collection %s. WaitDataVersion: waiting finished", {FName});

  // Neither flag is set, so the wait ended without an outcome. A failure signal also leaves got
  // false, but it has set Failed and is handled further down.
  if (!got && !waiter->Reached && !waiter->Failed) {
    // The record is taken out before anything else, so that a later version change, perhaps the
    // one caused by the reload below, does not signal a task that is no longer waiting.
    auto it = std::find(FVersionWaiters.begin(), FVersionWaiters.end(), waiter);
    if (it != FVersionWaiters.end()) FVersionWaiters.erase(it);
    LoadFromServer(true, "WaitDataVersion timed out");
    TRefDataVersion now = GetDataVersion();
    diff = VersionDiff(now, version);
    // One forced reload gives the last chance. The test mirrors the one at the top, with an equal
    // version (difference 0) accepted too; a miss is logged and answered with false, not raised.
    if (diff < 0 || (SyncMode != 3 && diff > 1000)) {
      LogRefError(407, "Version waiting timed out (wait %d, now %d) for collection %s after \"%s\"",
                  {version, now, GetCaption(), reason});
      return false;
    }
    return true;
  }
  // The failure was noted by whichever task did the loading and is raised here in the waiting one,
  // with the original text if there was one and as error 376 otherwise.
  if (waiter->Failed) {
    if (!waiter->Error.empty()) throw EBaseReferentException(waiter->Error);
    RaiseRefError(376, "Synchronization failed for collection %s after \"%s\"", {GetCaption(), reason});
  }
  return true;
}

// ---- loaded state -----------------------------------------------------------------------

void TReferentCollection::SetWasLoaded(bool loaded) {
  // Everything below happens on a change of state only; setting the same value again neither
  // resets the indexes nor touches LoadingTask.
  if (loaded == FLoaded) return;
  FLoaded = loaded;
  if (loaded) {
    ResetIndices();
    LoadingTask = -1;
    LoadedFromServer = false;
  } else {
    // The first task to unload the collection stays recorded until it is loaded again.
    // GetReferenceByName compares this with the calling task to catch a load that waits for
    // itself.
    if (LoadingTask == -1) LoadingTask = GetTaskHandle();
    for (auto& ix : FIndexes) ix->Clear();
  }
}

void TReferentCollection::BeforeLoad(uint8_t kind) {
  if (FName.empty()) RaiseRefError(384, "An attempt to load collection without name was executed", {});
  NotifyBefore(IllegalID, nullptr, 0, nullptr, kind, nCollectionLoaded);
  // Before a server load the collection stays marked as loaded, so its items remain in use while
  // the answer is on its way. InternalLoadFromServer drops the mark once the data has arrived.
  if (kind != lkServer) SetWasLoaded(false);
}

void TReferentCollection::AfterLoad(uint8_t kind) {
  // SetWasLoaded ignores an unchanged value, so the mark is dropped first; without this a
  // collection that was still loaded would not have its indexes reset by the SetWasLoaded(true)
  // below.
  SetWasLoaded(false);
  // A successful local load that ends at version 0 is raised to 1, so it no longer looks like a
  // collection without data. A provider that is not record-based keeps its 0.
  if (kind == lkLocal && GetDataVersion() == 0 && (!FProvider || FProvider->IsRecordBased())) SetDataVersion(1);
  // Reloads come through here as well, so the collection is added just once; the list is null
  // while the manager is not started.
  if (RefManager().Collections &&
      std::find(RefManager().Collections->begin(), RefManager().Collections->end(), this) ==
          RefManager().Collections->end())
    RefManager().Collections->push_back(this);
  if (RefManager().IsServer && FSynchronizer && kind != lkFailedLocal)
    SendCollectionEvent(seCollectionLoaded, std::string(), false);
  // Done before the loaded mark is set, so the collection is not marked loaded while its secondary
  // orders are still being rebuilt.
  RebuildSecondaryOrders();
  SetWasLoaded(true);
  // A collection whose items have reference properties hears when the
  // collections those properties list change.
  if (!GeneratedProps) GeneratedProps = HasRefPropTypes(ItemClass());
  if (GeneratedProps) RegisterGeneratedProps();
  NotifyAfter(IllegalID, nullptr, 0, nullptr, kind, nCollectionLoaded);
}

void TReferentCollection::RegisterGeneratedProps() { RegisterGeneratedPropsOf(this); }



// ---- loads from the server --------------------------------------------------------------

void TReferentCollection::LoadFromServer(bool reload, const std::string& caller) {
  LogTaskMessage(24, Format("Col.LoadFromServer for %s(#%d), v%d, called from %s",
                            {FName, int32_t(FNumber), GetDataVersion(), caller}));
  // Collections that are not remote, and those in SyncMode 3, read their local storage instead,
  // with errors raised to the caller. The reload flag has no effect on this way.
  if (!IsRemote() || SyncMode == 3) {
    LoadFromProvider(true);
    return;
  }
  LoadFromServerOnly(reload, caller, false);
}

void TReferentCollection::LoadFromServerOnly(bool reload, const std::string& caller, bool fromEvent) {
  QV_ASSERT(IsRemote(), "STANDART/referent", "LoadFromServerOnly: collection is not remote");
  // These two decide the recovery after an error: whether there was a usable state to go back to,
  // and whether the server's answer had already begun to replace it.
  bool wasLoaded = FLoaded;
  bool received = false;
  EnterProtocolStack();
  try {
    // Deferred collections have their own reread. Others are fetched on request, when not loaded,
    // or when SyncMode 1 has not yet had its first successful fetch; in the remaining cases the
    // call changes nothing.
    if (IsDeferred()) {
      RereadDeffered(reload);
    } else if (reload || (SyncMode == 1 && !Synchronised) || !FLoaded) {
      LogTaskMessage(24, Format("LoadFromServerOnly %s(#%d) from server (caller=%s)", {FName, int32_t(FNumber), caller}));
      BeforeLoad(lkServer);
      InternalLoadFromServer(received, fromEvent);
      Synchronised = true;
      LogTaskMessage(24, Format("LoadFromServerOnly finished for %s", {GetDescription()}));
      AfterLoad(lkServer);
    }
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    LeaveProtocolStack();
    LogRefArea(33, "InternalLoadFromServer %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
    // Once the answer was received the items may be partly replaced, so the old state cannot just
    // be marked valid again; the local storage is read instead. If that fails too, it is only
    // logged.
    if (received) {
      LogRefError(398, "Error loading collection %s from server %s", {GetCaption(), GetRemoteServerName()});
      try {
        LoadFromProvider(true);
      } catch (const std::exception& inner) {
        LogRefArea(33, "InternalLoadFromServer 398 + %s(%s)", {ExceptionClassOf(inner), std::string(inner.what())});
      }
      // The inner handler has ended by now, so this rethrows the server error and not the one from
      // the local load.
      throw;
    }
    LogRefError(398, "Error loading collection %s from server %s", {GetCaption(), GetRemoteServerName()});
    // Nothing was received, so a collection that was loaded still has its old items and can be
    // marked loaded again.
    if (wasLoaded) {
      LogTaskMessage(24, "Exception on InternalLoadFromServer, restore WasLoaded and raise");
      SetWasLoaded(true);
    } else {
      LogTaskMessage(24, "Exception on InternalLoadFromServer, was not loaded, raise");
    }
    throw;
  }
  LeaveProtocolStack();
}

void TReferentCollection::InternalLoadFromServer(bool& received, bool fromEvent) {
  if (SyncMode != 1 && SyncMode != 2) return;
  // A first load starts from the local copy, so that the request can name a version to continue
  // from. Errors are not raised here, as the server may still supply the data.
  if (!FLoaded && HasStorageLink()) LoadFromProvider(false);
  TRefSynchronizer::TGetCollectionArgs args;
  // Membership in the reload list overrides the local version: a collection at version 42 normally
  // asks from 42, but from 0 when it is listed, as ItemLoaded arranges for linked collections.
  args.FromVersion = IsInSynchronizeReloadList(this) ? 0 : GetDataVersion();
  // Taken after the local load above. It is the version to return to if the data cannot be read,
  // and 0 stands for no earlier state.
  TRefDataVersion previous = FLoaded ? GetDataVersion() : 0;
  bool wasLoaded = FLoaded;
  received = false;
  LogRefArea(21, "TReferentCollection.InternalLoadFromServer %s(#%d): receiving from %s (local data version: %d)",
             {FName, int32_t(FNumber), GetRemoteServerName(), args.FromVersion});
  args.LockedIdents = GetLockedIdents();
  // Only ServerName is converted, so the comparison relies on TableLockOwner being held in upper
  // case.
  args.HoldsTableLock = !TableLockOwner.empty() && TableLockOwner == UpperCase(RefManager().ServerName);
  args.FromEvent = fromEvent;
  args.WithBlobs = BlobsFromServer;
  // Asked for in SyncMode 1 until LoadFromServerOnly has set Synchronised after a first successful
  // load.
  args.FullLoad = SyncMode == 1 && !Synchronised;
  TRefSynchronizer::TGetCollectionAnswer answer;
  FSynchronizer->GetCollection(args, answer);
  LogRefArea(21, "TReferentCollection.InternalLoadFromServer %s(#%d) received %d bytes for v%d, processing...",
             {FName, int32_t(FNumber), static_cast<int32_t>(answer.Data.size()), answer.NewVersion});
  if (BlobsFromServer && FBlobFieldNames.empty()) FBlobFieldNames.clear();
  // Set only after the call has returned: an error up to this point lets the caller keep the old
  // items, an error after it makes the caller reload from local storage.
  received = true;

  // Entered outside the try block, so a failure to get exclusive access does not run
  // LeaveExclusive.
  EnterExclusive(true, "InternalLoadFromServer");
  try {
    SetWasLoaded(false);
    // An empty answer leaves the items alone, but the version, the read-only state and the locks
    // below are still taken over.
    if (!answer.Data.empty()) {
      LoadedFromServer = true;
      try {
        LoadFromStream(answer.Data, true);
        LogRefArea(21, "TReferentCollection.InternalLoadFromServer loaded %s", {GetDescription()});
        // Blobs come after the items because LoadBlobs looks up the owner of a part by ident and
        // skips parts without one.
        if (RefManager().IsServer) ReceiveBlobs();
      } catch (const std::exception& e) {
        LogRefArea(33, "InternalLoadFromServer %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
        // LoadFromStream puts back the version it started with, but an error in ReceiveBlobs comes
        // later, and a collection that was not loaded has to go back to 0.
        DataVersion = previous;
        throw;
      }
    }
    // Comes after the items, since it stores the new version and wakes the tasks waiting for it;
    // earlier, they would run on old data.
    SetDataVersion(answer.NewVersion);
    // A change is announced only against an earlier loaded state: 7 to 9 is sent, 7 to 7 and a
    // first load from 0 are not.
    if (wasLoaded && previous != 0 && previous != answer.NewVersion) SendCollectionModified(false);
    FReadOnly = answer.ReadOnly;
    // Locks that the answer does not confirm are given up, except in a read-only collection.
    if (!FReadOnly && !answer.LocksConfirmed) ReleaseLostLocks(1);
  } catch (...) {
    LeaveExclusive();
    throw;
  }
  LeaveExclusive();
  LogRefArea(21, "TReferentCollection.InternalLoadFromServer finished for %s(#%d)", {FName, int32_t(FNumber)});
}

// ---- provider link ----------------------------------------------------------------------

void TReferentCollection::CheckProviderOpened() {
  // An active provider returns at once, so the blob names are gathered when it is opened and not
  // on later calls.
  if (!FProvider || FProvider->GetActive()) return;
  FProvider->SetActive(true);
  if (!FProvider->GetActive()) return;
  // The provider names its table's blob fields; those that turn out to be
  // stored properties are pruned below.
  TStringList blobs;
  FProvider->ListBlobFields(blobs);
  for (int i = 0; i < blobs.Count(); ++i) AddBlobFieldName(blobs.Get(i));
  if (!FBlobFieldNames.empty() && IsDeferred())
    RaiseRefError(373, "Can not use Blobs with deffered collection %s", {GetCaption()});
  // A blob name that is a stored published property is a field, not a blob.
  if (TClass cls = ItemClass())
    for (size_t i = FBlobFieldNames.size(); i-- > 0;) {
      const TPropInfo* prop = GetPropInfo(cls, FBlobFieldNames[i]);
      // A property without a setter cannot be filled as a field, so its name stays in the blob
      // list.
      if (prop && prop->SetProc) FBlobFieldNames.erase(FBlobFieldNames.begin() + static_cast<std::ptrdiff_t>(i));
    }
  FProvider->AfterOpen();
}

void TReferentCollection::AddBlobFieldName(const std::string& name) {
  // The list is kept in case-insensitive order, and the binary search depends on it, so insert
  // names through this method. Adding "Photo" when "photo" is present changes nothing.
  auto less = [](const std::string& a, const std::string& b) { return CompareText(a, b) < 0; };
  auto it = std::lower_bound(FBlobFieldNames.begin(), FBlobFieldNames.end(), name, less);
  if (it == FBlobFieldNames.end() || !SameText(*it, name)) FBlobFieldNames.insert(it, name);
}

// ---- loads from local storage -----------------------------------------------------------

void TReferentCollection::LoadFromProvider(bool raiseErrors) {
  bool wasLoaded = FLoaded;
  LogTaskMessage(24, Format("LoadFromProvider %s(#%d)", {FName, int32_t(FNumber)}));
  uint32_t start = platform::GetTickCount();
  BeforeLoad(lkLocal);
  // A provisional version for the time of the load; with a provider, InternalLoadFromProvider
  // replaces it at the end by the stored one.
  ++DataVersion;
  uint8_t kind = lkLocal;
  LoadingFromProvider = true;
  try {
    InternalLoadFromProvider(wasLoaded);
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    LoadingFromProvider = false;
    LogRefError(354, "LoadFromProvider %s(#%d) %s(%s)",
                {FName, int32_t(FNumber), ExceptionClassOf(e), std::string(e.what())});
    // When raised, AfterLoad is skipped and the collection stays unloaded. Otherwise it goes on as
    // lkFailedLocal and ends up marked as loaded with whatever was read.
    if (raiseErrors) throw;
    kind = lkFailedLocal;
    // Takes back the provisional step of a first load, 0 to 1. AfterLoad raises 0 to 1 for lkLocal
    // only, so a failed load keeps version 0.
    if (DataVersion == 1) DataVersion = 0;
  }
  LoadingFromProvider = false;
  AfterLoad(kind);
  LogTaskMessage(24, Format("LoadFromProvider %s(#%d) finished (%d items, v%d, %d msecs)",
                            {FName, int32_t(FNumber), Count(), DataVersion,
                             static_cast<int32_t>(platform::GetTickCount() - start)}));
}

int32_t TReferentCollection::GetProviderKey() {
  std::vector<int32_t> keys;
  FProvider->GetCurrentKey(keys);
  // Only the first key field counts as the ident; a record without keys gives 0, which the load
  // loop skips.
  return keys.empty() ? 0 : keys[0];
}

void TReferentCollection::InternalLoadFromProvider(bool wasLoaded) {
  // A true result means the interface has done the whole load; on false the provider gets its
  // turn.
  if (FItemSaveLoad && FItemSaveLoad->LoadCollection(this, nullptr)) return;
  if (!FProvider) return;
  CheckProviderOpened();
  // Idents present before the load and, at the same position, whether a record for each has turned
  // up. Items left unmarked are deleted at the end; for a stream provider both stay empty, so
  // nothing is deleted that way.
  std::vector<int32_t> noted;
  std::vector<char> seen;
  EnterExclusive(true, "InternalLoadFromProvider");
  try {
    if (FProvider->IsRecordBased()) {
      if (FProvider->GetActive()) {
        noted.reserve(static_cast<size_t>(Count()));
        // The binary search below works on this copy, so it relies on ItemAt returning the items
        // in rising ident order.
        for (int32_t i = 0; i < Count(); ++i) noted.push_back(ItemAt(i)->GetIdent());
        seen.assign(noted.size(), 0);
        LogTaskMessage(24, Format("InternalLoadFromProvider %s(#%d, v%d)",
                                  {FName, int32_t(FNumber), FProvider->GetDataVersion()}));
        // Static, so the limit of 100 reports is shared by all collections for the life of the
        // process.
        static int32_t duplicateReports = 0;
        int32_t previousKey = IllegalID;
        bool more = FProvider->First();
        while (more) {
          int32_t key = GetProviderKey();
          bool deleteRecord = false;
          if (key != 0 && key != IllegalID) {
            if (IdentInRange(key)) {
              TReferentItem* item = nullptr;
              bool duplicate = false;
              // A noted ident not yet seen reuses its item, one already in the collection is a
              // duplicate, and another gets a new item. With items 3 and 5 and records 3, 3, 9:
              // the first 3 refreshes item 3, the second is a duplicate, 9 is added, and 5, never
              // seen, is deleted after the loop.
              auto it = std::lower_bound(noted.begin(), noted.end(), key);
              if (it != noted.end() && *it == key && !seen[static_cast<size_t>(it - noted.begin())]) {
                seen[static_cast<size_t>(it - noted.begin())] = 1;
                item = FindItem(key);
              } else if (FindItem(key)) {
                duplicate = true;
              } else {
                item = static_cast<TReferentItem*>(AddNew(key));
                if (key > LastGeneratedIdent) LastGeneratedIdent = key;
              }
              if (duplicate) {
                if (duplicateReports < 100) {
                  ++duplicateReports;
                  LogRefError(381, "%s: Item with id %d already exists. Item ignored in %s.",
                              {std::string("TReferentCollection.InternalLoadFromProvider"), key, GetDescription()});
                }
                // A duplicate is removed from storage only when it directly follows a record with
                // the same key. In 3, 9, 3 the last record is reported and ignored but stays in
                // the table.
                deleteRecord = key == previousKey;
              } else if (item) {
                item->FGUIDString.clear();
                item->SetFlag(rifAssignIdent, true);
                ReadItemFromProvider(FProvider, item);
                item->SetFlag(rifAssignIdent, false);
              }
            } else {
              LogRefError(454, "Item ident %d is not valid for collection %s, because it is not in range [%d..%d]",
                          {key, GetCaption(), FMinIdent, FMaxIdent});
            }
          }
          previousKey = key;
          // After a deletion Next is not called; the loop continues just when DeleteCurrentRecord
          // returns false.
          more = deleteRecord ? !FProvider->DeleteCurrentRecord() : FProvider->Next();
        }
      }
    } else {
      SetWasLoaded(false);
      std::string data;
      if (FProvider->GetStreamData(data)) {
        LoadedFromServer = false;
        LogTaskMessage(24, Format("Internal loading collection %s", {FName}));
        try {
          // The data comes from the provider itself, so it is read without the provider batch, and
          // the save/load interface is told about the loading instead.
          LoadFromStream(data, false);
        } catch (const std::exception& e) {
          LogRefArea(33, "LoadFromStream %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
          throw;
        }
      }
    }
    LogTaskMessage(24, Format("InternalLoadFromProvider finished for %s, WasLoaded=%s",
                              {GetDescription(), std::string(wasLoaded ? "True" : "False")}));
  } catch (...) {
    LeaveExclusive();
    throw;
  }
  LeaveExclusive();
  // Items whose records are gone since the last load.
  for (size_t i = noted.size(); i-- > 0;) {
    if (seen[i]) continue;
    // Exclusive access has been given up by now, so the item is looked up again instead of relying
    // on a position noted earlier.
    if (TReferentItem* item = FindItem(noted[i])) {
      // The order matters: out of the indexes, then out of the list, and freed last, so that
      // neither is left pointing to a freed item.
      RemoveFromIndices(item, true);
      int32_t index;
      if (SearchIdent(noted[i], index)) {
        DeleteAt(index);
        FreeItem(item);
      }
    }
  }
  // Replaces the provisional version set by LoadFromProvider.
  DataVersion = FProvider->GetDataVersion();
}

void TReferentCollection::LoadFromStream(const std::string& data, bool throughProvider) {
  // Reading the object may change DataVersion, so the old value is kept to be restored if the
  // stream turns out unreadable.
  TRefDataVersion remembered = DataVersion;
  try {
    if (throughProvider && FProvider) {
      CheckProviderOpened();
      // The batch is closed on success and on failure alike, so an unreadable stream does not
      // leave it open.
      if (ProviderBatchOnLoad) FProvider->BeginBatch();
      try {
        NetStringToObject(this, data);
      } catch (...) {
        if (ProviderBatchOnLoad) FProvider->EndBatch();
        throw;
      }
      if (ProviderBatchOnLoad) FProvider->EndBatch();
    } else {
      if (FItemSaveLoad) FItemSaveLoad->BegLoading(this);
      try {
        NetStringToObject(this, data);
      } catch (...) {
        // The second argument tells the interface whether the load failed; it gets exactly one
        // EndLoading call on either way out.
        if (FItemSaveLoad) FItemSaveLoad->EndLoading(this, true);
        throw;
      }
      if (FItemSaveLoad) FItemSaveLoad->EndLoading(this, false);
    }
  } catch (const std::exception& e) {
    LogRefArea(33, "TReferentCollection.LoadFromStream %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
    DataVersion = remembered;
    throw;
  }
}

// ---- the net reader's hooks -------------------------------------------------------------

void TReferentCollection::ItemLoaded(TIdentItem* entry, bool isNew, bool changed) {
  auto* item = static_cast<TReferentItem*>(entry);
  // Undoes what LoadingCanModify prepared: the RPC mode and the rifAssignIdent flag.
  if (item->IsInRPC()) item->LeaveRPCMode();
  item->SetFlag(rifAssignIdent, false);
  // A new item may matter to linked collections; those for which AcceptLoadedItem holds are listed
  // for reload, and their next request starts from version 0.
  if (isNew)
    for (TReferentCollection* linked : LinkedCollections)
      if (AcceptLoadedItem(linked)) AddToSynchronizeReloadList(linked);
  // New and changed items from a server are written to local storage in SyncMode 1 and 2. An
  // unchanged item was up to date after all, so its stale mark is removed.
  if (changed || isNew) {
    if (IsRemote() && (SyncMode == 1 || SyncMode == 2) && HasStorageLink()) item->StoreItem(RefManager().ServerName);
  } else {
    item->SetFlag(rifStale, false);
  }
  SafeIdle(false, "ItemLoaded " + GetDescription());
}

bool TReferentCollection::HasStorage(TObject*) {
  // A provider that is not record-based does not count, as it holds the collection as one stream;
  // a save/load interface counts in any case.
  return (FProvider && FProvider->IsRecordBased()) || FItemSaveLoad != nullptr;
}

void TReferentCollection::LoadingException(TIdentItem* entry, bool, bool& reraise) {
  auto* item = static_cast<TReferentItem*>(entry);
  try {
    // The entry is null when the error struck before an item was known. The reraise flag is only
    // logged, never changed here, so the reader's own choice stands.
    if (item) {
      if (item->IsInRPC()) item->LeaveRPCMode();
      if (SyncMode == 0 || SyncMode == 3) {
        // In these modes the half-read item is refreshed from local storage. An error in that is
        // dropped, so it does not cover the one being handled.
        try {
          item->RereadFromProvider();
        } catch (const std::exception&) {
        }
      } else {
        LogRefError(436, "Error loading item %s(%s) from server %s in collection %s, to rearaise=%d",
                    {item->Name(), item->CodeText(), GetRemoteServerName(), GetCaption(), int32_t(reraise)});
      }
    } else {
      LogRefError(436, "Error loading item from server %s in collection %s, to rearaise=%d",
                  {GetRemoteServerName(), GetCaption(), int32_t(reraise)});
    }
  } catch (const std::exception& e) {
    LogRefArea(33, "LoadingException %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
  }
}

bool TReferentCollection::LoadingCanModify(TIdentItem*& entry, bool deleting) {
  auto* item = static_cast<TReferentItem*>(entry);
  // RPC mode without rifAssignIdent was not set up by this method, which sets both together. The
  // item is waited for, and the result, possibly another object or null, goes back through entry.
  if (item && item->IsInRPC() && !item->HasFlag(rifAssignIdent)) {
    int32_t id = item->GetIdent();
    item = FindItemWait(id, false);
    entry = item;
  }
  // A vanished item cannot be modified; in a collection without a name the change is allowed with
  // no events and no RPC mode.
  if (!item || FName.empty()) return item != nullptr;
  if (!item->IsEditing()) {
    if (deleting) {
      NotifyBefore(item->GetIdent(), item, 0, nullptr, 1, nDeleted);
    } else {
      if (!item->IsInRPC()) item->EnterRPCMode(false, "LoadingCanModify");
      item->SetFlag(rifAssignIdent, true);
    }
    return true;
  }
  // An item being edited wins over the incoming data: it is marked stale, the conflict is logged
  // and the reader is told to leave it alone.
  item->SetFlag(rifStale, true);
  LogRefError(417, "Update notification received in collection %s, while item %s(%s) was being updated",
              {GetCaption(), item->Name(), item->CodeText()});
  NotifyBefore(item->GetIdent(), item, 0, nullptr, 2, deleting ? nDeleted : nUpdated);
  return false;
}

void TReferentCollection::EndLoading(TObject* reader, int32_t deletedCount) {
  TSortCollection::EndLoading(reader, deletedCount);
  // The inherited call finishes the list, so the indexes are reset only after it.
  ResetIndices();
  if (deletedCount > 0) LogRefError(359, "Collection %s: %d items deleted on loading", {FName, deletedCount});
}

void TReferentCollection::DeleteNotLoadedItem(int32_t ident) {
  // Searched anew on each pass, since LoadingCanModify may wait and another item may hold the
  // ident afterwards. The loop ends when the ident is gone or its item may not be touched.
  while (TReferentItem* found = FindItem(ident)) {
    TIdentItem* entry = found;
    if (!LoadingCanModify(entry, true)) return;
    auto* item = static_cast<TReferentItem*>(entry);
    if (!item || FindItem(ident) != item) return;
    try {
      // The stored record goes first: if that fails, the item is still in the list and the error
      // is raised with the collection intact.
      if (HasStorageLink() && !IsRemote()) item->DeleteStoredRecord();
      item->EnterRPCMode(false, "DeleteNotLoadedItem");
      Remove(item);
    } catch (const std::exception& e) {
      RethrowIfTaskTerminate();
      LogRefArea(33, "DeleteNotLoadedItem %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
      LogRefError(446, "Can not delete item %d in collection %s (Internal error).", {ident, GetCaption()});
      throw;
    }
    item->LeaveRPCMode();
    // The item is already out of the list but still alive here, because the event handlers receive
    // its pointer; it is freed only after they have run.
    RemoveFromIndices(item, true);
    NotifyAfter(ident, item, 0, nullptr, 1, nDeleted);
    FreeItem(item);
  }
}

// ---- blobs ------------------------------------------------------------------------------

void TReferentCollection::ReadItemBlobPart(TReferentItem* item, const std::string& blobName, int32_t offset,
                                           int32_t count, std::string& data, bool& more) {
  // Set first, so that a collection without storage answers with an empty, finished blob.
  data.clear();
  more = false;
  if (!HasStorageLink()) return;
  ReadBLOBPartFromTable(item, GetFieldName(blobName), more, offset, count, data);
}

void TReferentCollection::PutItemBlobPart(TReferentItem* item, const std::string& blobName, uint8_t flags,
                                          int32_t offset, const std::string& data) {
  if (!HasStorageLink()) return;
  WriteBLOBPartToTable(item, GetFieldName(blobName), data, flags, offset, false);
}

void TReferentCollection::GetBlobParts(std::string& stream, const std::string& blobName, int32_t& resumeOffset,
                                       int32_t& resumeIdent, bool& more, int32_t budget, int32_t startOffset,
                                       int32_t startIdent) {
  // Fills the stream with parts until the byte budget or 5 seconds are used up, then returns the
  // place to resume. With a budget of 1000 and blobs of 600 and 900 bytes, the first goes whole,
  // the second with 400 bytes, and resumeOffset becomes 400 at the second item.
  QV_ASSERT(stream.empty(), "STANDART/referent", "GetBlobParts: blob stream is not empty");
  uint32_t started = platform::GetTickCount();
  int32_t index = 0;
  int32_t offset = 0;
  if (startIdent != IllegalID) {
    SearchIdent(startIdent, index);
    offset = startOffset;
  }
  more = false;
  bool first = true;
  int32_t used = 0;  // blob bytes in the answer
  for (; index < Count(); ++index) {
    TReferentItem* item = ItemAt(index);
    int32_t left = budget - used;
    // The limits apply only once a part has been written, so a call makes progress even when the
    // first read is slow.
    if (!first) {
      if (left <= 0 || static_cast<int32_t>(platform::GetTickCount() - started) > 5000) {
        more = true;
        resumeIdent = item->GetIdent();
        // The offset is 0 here, as only the first item visited can start in the middle of its
        // blob.
        resumeOffset = offset;
        return;
      }
    }
    std::string data;
    bool continues = false;
    try {
      ReadItemBlobPart(item, blobName, offset, std::max(left, 0), data, continues);
    } catch (const std::exception& e) {
      LogRefArea(33, "GetBlobPart %s %s(%s)", {blobName, ExceptionClassOf(e), std::string(e.what())});
      // An unreadable blob is sent as an empty finished part, so one bad record does not stop the
      // transfer of the others.
      data.clear();
      continues = false;
    }
    // An item with ident 0 and no data is left out; LoadBlobs would ignore its part anyway.
    if (!(item->GetIdent() == 0 && data.empty() && offset == 0)) {
      uint8_t flags = bpAlways;
      // A blob sent in one piece carries both bpStarts and bpEnds, a middle piece neither of them.
      if (offset == 0) flags |= bpStarts;
      if (!continues) flags |= bpEnds;
      AppendBlobPart(stream, item->GetIdent(), offset, flags, data);
      used += static_cast<int32_t>(data.size());
      first = false;
    }
    if (continues) {
      resumeOffset = offset + static_cast<int32_t>(data.size());
      resumeIdent = item->GetIdent();
      more = true;
      return;
    }
    offset = 0;
  }
  // IllegalID as the resume ident means the start of the collection, the same value ReceiveBlobs
  // begins with.
  resumeIdent = IllegalID;
  resumeOffset = 0;
  more = false;
}

bool TReferentCollection::LoadBlobs(const std::string& blobName, const std::string& stream, bool idle) {
  std::vector<TBlobPart> parts;
  bool ok = ParseBlobParts(stream, parts);
  // A malformed stream is logged and makes the result false, but the parts that were parsed are
  // still stored below.
  if (!ok)
    LogRefError(360, "Server %s daemon raised error %s(%s)",
                {GetRemoteServerName(), std::string("LoadBlobs"), std::string("malformed blob part stream")});
  if (FProvider) FProvider->BeginUpdate();
  try {
    for (const TBlobPart& p : parts) {
      // Parts for ident 0 or for items not in the collection are skipped without an error.
      TReferentItem* item = p.Ident != 0 ? FindItem(p.Ident) : nullptr;
      if (item) PutItemBlobPart(item, blobName, p.Flags, p.Offset, std::string(p.Data));
      if (idle) SafeIdle(false, "LoadBlobs");
    }
  } catch (...) {
    if (FProvider) FProvider->EndUpdate();
    throw;
  }
  if (FProvider) FProvider->EndUpdate();
  return ok;
}

void TReferentCollection::ReceiveBlobs() {
  if (!RefManager().IsServer || !FSynchronizer || !HasStorageLink() || FBlobFieldNames.empty()) return;
  std::string server = GetRemoteServerName();
  LogRefArea(21, "Receiving blobs for collection %s from server %s", {FName, server});
  int64_t total = 0;
  for (const std::string& name : FBlobFieldNames) {
    // The synchronizer moves these two forward from call to call, so each request continues where
    // the last answer ended. They start over for the next blob name.
    int32_t ident = IllegalID, offset = 0;
    bool failed = false, done = false, begun = false;
    const std::string& field = name;
    while (!done && !failed) {
      std::string data;
      FSynchronizer->GetBlobs(name, data, failed, done, offset, ident);
      if (failed) break;
      // The stored blobs are cleared only after a first answer has arrived, so a server that fails
      // at once leaves the local ones as they were.
      if (!begun && FProvider) {
        FProvider->BeginBlobReceive(field);
        FProvider->ClearBlob(name, this);
      }
      begun = true;
      total += static_cast<int64_t>(data.size());
      if (!LoadBlobs(name, data, false)) failed = true;
    }
    // Closed only after a complete transfer; a failure ends this field, and the loop goes on with
    // the next one.
    if (!failed && begun && FProvider) FProvider->EndBlobReceive(field);
  }
  LogRefArea(21, "Blobs for collection %s loaded from %s (data size: %d) and writed to local database",
             {FName, server, total});
}

}  // namespace qv
