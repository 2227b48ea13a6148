/*
 * Fetches a remote collection into its store entry and rebuilds the collection in memory from
 * there. Two versions steer this: the entry's tells what the blob holds, the collection's what
 * memory holds, and a difference or the stale mark leads to a rebuild. An entry version of 0 rules
 * the blob out as a source. SetDeferredStore has to come before a fetch, which needs the entry
 * found through the store.
 */
#include "refs/model/refdeferred.h"

#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "platform/clock.h"
#include "refs/model/exceptclass.h"
#include "refs/model/refblobs.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

// The cast gives null for a null pointer as well as for an item of another class, so one assertion
// covers a missing store and a store of the wrong kind.
TDeferredStoreItem* AsEntry(TReferentItem* item) {
  auto* entry = dynamic_cast<TDeferredStoreItem*>(item);
  QV_ASSERT(entry != nullptr, "STANDART/referent", "Deferred store entry expected");
  return entry;
}

}  // namespace

void TReferentCollection::SetDeferredStore(TReferentCollection* store) {
  FDeferredStore = store;
  if (!FBlobFieldNames.empty()) RaiseRefError(373, "Can not use Blobs with deffered collection %s", {GetCaption()});
  if (!store) return;
  TDeferredStoreItem* entry = AsEntry(GetDeferredEntry());
  // A new entry starts from the version already in memory. With DataVersion 40, the next
  // RereadDeffered(false) asks the server from version 40 and not from 0.
  if (entry->StoredVersion() == 0) {
    entry->SetStoredVersion(DataVersion);
    entry->UpdateRecord();
  }
  Synchronised = false;
}

TReferentItem* TReferentCollection::GetDeferredEntry() {
  if (!FDeferredStore) return nullptr;
  for (int32_t i = 0; i < FDeferredStore->Count(); ++i) {
    TReferentItem* item = FDeferredStore->ItemAt(i);
    if (SameText(item->Name(), FName)) return item;
  }
  TReferentItem* entry = FDeferredStore->CreateNewItem(FNumber);
  entry->SetName(FName);
  entry->Post();
  return entry;
}

void TReferentCollection::RereadDeffered(bool full) {
  TDeferredStoreItem* entry = AsEntry(GetDeferredEntry());
  TRefSynchronizer::TGetCollectionArgs args;
  args.FromVersion = full ? 0 : entry->StoredVersion();
  args.FullLoad = full;
  TRefSynchronizer::TGetCollectionAnswer answer;
  FSynchronizer->GetCollection(args, answer);
  if (!answer.Data.empty()) {
    try {
      entry->SetStoredVersion(answer.NewVersion);
      entry->SetFetchTime(platform::Clock().Now());
      if (full) entry->SetStale(true);
      entry->UpdateRecord();
      SetBlobFromString(entry, kDeferredDataBlob, answer.Data);
    } catch (const std::exception& e) {
      RethrowIfTaskTerminate();
      LogRefArea(33, "TReferentCollection.RereadDeffered SetBlob %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
      // Version 0 disowns a blob that may be half written: the rebuild below then skips it, and
      // the next fetch starts from 0 again.
      entry->SetStoredVersion(0);
      entry->UpdateRecord();
    }
  }
  FDeferredStore->BumpDataVersion();
  ActualizeDeferredCollection(entry, false);
}

void TReferentCollection::ReleaseLocks(bool reset) {
  if (IsRemote() && IsDeferred()) ActualizeDeferredCollection(GetDeferredEntry(), reset);
}

void ActualizeDeferredCollection(TReferentItem* source, bool reset) {
  TDeferredStoreItem* entry = AsEntry(source);
  TReferentCollection* c = GetReferenceByName(entry->Name(), true, true);
  std::string data;
  if (entry->StoredVersion() != 0) GetBlobAsString(entry, kDeferredDataBlob, data);
  // With DataVersion 7, StoredVersion 9 and a blob that is not empty, the collection is rebuilt.
  // At 9 and 9 it is rebuilt when the entry is marked stale. SyncMode 3 rules it out in either
  // case.
  bool stale = (c->DataVersion != entry->StoredVersion() || entry->IsStale()) && entry->StoredVersion() != 0 &&
               !data.empty() && c->SyncMode != 3;
  if (stale || reset) {
    c->EnterExclusive(true, "Actualize");
    try {
      if (stale) {
        c->NotifyBefore(IllegalID, nullptr, 0, nullptr, 1, nCollectionLoaded);
        c->SetWasLoaded(false);
        TRefDataVersion remembered = c->DataVersion;
        try {
          c->LoadFromStream(data, false);
        } catch (const std::exception& e) {
          RethrowIfTaskTerminate();
          LogRefArea(33, "BlobToStream/LoadFromStream %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
          // A failed load must not leave the collection counted as unloaded or under a version it
          // did not reach.
          c->DataVersion = remembered;
          c->SetWasLoaded(true);
          throw;
        }
        // From here on both versions agree, so the next call finds nothing to rebuild unless the
        // entry is marked stale again.
        c->SetDataVersion(entry->StoredVersion());
        c->AfterLoad(lkServer);
        entry->SetFetchTime(platform::Clock().Now());
        entry->SetStale(false);
      }
      // The entry is emptied after the rebuild, since the blob would otherwise be gone before a
      // stale collection had taken its content.
      if (reset) {
        entry->SetStoredVersion(0);
        SetBlobFromString(entry, kDeferredDataBlob, "");
      }
    } catch (...) {
      RethrowIfTaskTerminate();
      c->LeaveExclusive();
      throw;
    }
    c->LeaveExclusive();
  }
  entry->UpdateRecord();
  if (TReferentCollection* store = entry->Collection()) store->RefreshDataVersion();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TDeferredStoreItem)
}  // namespace qv
