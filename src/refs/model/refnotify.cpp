// Change notification and synchronisation events of reference collections:
// the subscriber lists, the processing of events received from the reference
// server, sending events to clients, table locks, client lock lists,
// collection procedures and the remote-source settings.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>

#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "platform/clock.h"
#include "refs/model/exceptclass.h"
#include "refs/model/refevent.h"
#include "refs/model/referent.h"
#include "refs/model/refmanager.h"
#include "refs/model/refsync.h"

namespace qv {

namespace {

// Carries changes of a reference collection between the remote server, the local subscribers and
// the collection's own clients. A received event enters at ProcessEvent, is applied by
// InternalProcessEvent to the items and the data version, and is then usually sent on through
// FSynchronizer. Subscribers hear of it through NotifyBefore and NotifyAfter, which walk
// fixed-size lists of procedures. Table and record locks, collection procedures and the switch
// between local and remote source share the same synchronizer, TableLockOwner and data version.
// The synchronizer must exist before a collection becomes remote, because the remote branches call
// it unchecked.
const char* const kEventNames[] = {"seCollectionLoaded",      "seCollectionDestroied",  "seCollectionRunProc",
                                   "seCollectionModified",    "seCollectionReserved0",  "seCollectionReserved1",
                                   "seCollectionReserved2",   "seItemModifiedWithProps", "seItemModified",
                                   "seItemDeleted",           "seItemChildAdded",       "seItemChildDeleted",
                                   "seItemChildsChanged",     "seItemBlobModified",     "seItemOtherModified",
                                   "sePriorityOrderChanged",  "seUserEvent",            "seNOP"};

// No-switch mode for the duration of a notification.
class TNoSwitch {
 public:
  // With on false the guard does nothing. Otherwise the earlier mode is saved and put back, so a
  // notification raised inside another does not end the outer one's no-switch mode.
  explicit TNoSwitch(bool on) : FOn(on) {
    if (FOn) {
      FSaved = GetNoSwitchMode();
      SetNoSwitchMode(true);
    }
  }
  ~TNoSwitch() {
    if (FOn) SetNoSwitchMode(FSaved);
  }

 private:
  bool FOn;
  bool FSaved = false;
};

}  // namespace

// The number indexes kEventNames directly, so the names must stay in the order of the event type
// values. A number past the end gives a made-up name: with 18 names, 20 becomes "se20".
std::string SynchroEventTypeName(uint8_t type) {
  return type < std::size(kEventNames) ? kEventNames[type] : "se" + std::to_string(type);
}

// ---- subscribers ------------------------------------------------------------------------

int32_t TReferentCollection::AddNotifyProc(int32_t list, const TNotifyProc& proc) {
  // The count is taken by reference, so the append below moves the stored count as well. Entries
  // from 0 to count - 1 are the live ones; list itself is not range-checked here.
  int32_t& count = FNotifyCounts[list];
  if (count >= kMaxNotifyProcs)
    throw EBaseReferentException(Format("Too many Notify procs on collection %s(#%d)", {FName, int32_t(FNumber)}));
  auto& procs = FNotifyProcs[list];
  // The search ends at count, not at the end of the array, because the slots behind it are empty
  // ones.
  if (std::find(procs.begin(), procs.begin() + count, proc) != procs.begin() + count)
    LogRefError(356, "tReferentCollection.AddNotifyProc: this notification procedure already added", {});
  procs[count++] = proc;
  return list;
}

// Works through the three-part state of a list (slots, count, cleared tail) so that the live
// entries stay contiguous and keep their order, which is the order they are called in.
void TReferentCollection::RemoveNotifyProcsOf(TObject* object) {
  for (int32_t list = 0; list < kNotifyListCount; ++list) {
    auto& procs = FNotifyProcs[list];
    int32_t& count = FNotifyCounts[list];
    // Going down from the end lets an entry be taken out without skipping its neighbour, since
    // what shifts into slot i has been looked at already.
    for (int32_t i = count - 1; i >= 0; --i) {
      if (procs[i].Object != object) continue;
      // With count 4 and i 1, slots 2 and 3 move to 1 and 2, slot 3 is cleared and count becomes
      // 3.
      std::move(procs.begin() + i + 1, procs.begin() + count, procs.begin() + i);
      procs[--count] = TNotifyProc{};
    }
  }
}

// Collections is null while the manager is stopped, and there is then no list to walk.
// Subscriptions in a collection missing from that list are not reached.
void RemoveNotifyProcsOfOwner(TObject* object) {
  if (!RefManager().Collections) return;
  for (TReferentCollection* c : *RefManager().Collections) c->RemoveNotifyProcsOf(object);
}

// Calls the list 0 procedures, in the order they were added, before a change takes effect. Item
// may be null, as when a deletion arrives for an item not held here.
void TReferentCollection::NotifyBefore(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                                       int32_t origin, TNotifyChangeType change) {
  if (change >= nLeafAdded) return;
  {
    // Task switching is held off while the procedures run, so other tasks do not see the change
    // half done. The collection-loaded notification is the exception and leaves the mode as it
    // was.
    TNoSwitch noSwitch(change != nCollectionLoaded);
    for (int32_t i = 0; i < FNotifyCounts[0]; ++i) {
      // The entry is copied because the procedure may itself add or remove subscribers, which
      // shifts the slots under the loop.
      TNotifyProc p = FNotifyProcs[0][i];
      if (!p.Code) continue;
      // The handler sits inside the loop, so a procedure that throws is logged and the next one
      // still runs.
      try {
        p.Code(p.Object, this, ident, argument, other, static_cast<uint8_t>(origin), change, item);
      } catch (const std::exception& e) {
        LogRefError(452, "NotifyBefore: Notification procedure %s of collection %s: %s(%s)",
                    {p.Object ? p.Object->ClassName() : std::string("nil"), GetCaption(), ExceptionClassOf(e),
                     std::string(e.what())});
      }
    }
  }
  // Linked collections get the deletion as nLeafRemoved. As that is not nDeleted, the call does
  // not go on to their own links, so collections linked to one another cannot recurse endlessly.
  if (change == nDeleted)
    for (TReferentCollection* linked : LinkedCollections)
      linked->NotifyBefore(ident, item, 0, nullptr, origin, nLeafRemoved);
}

// Calls list 1 at once and queues list 2 through RunSynchroProc. A list 2 procedure must therefore
// not expect the collection to be still in the state that raised the notification.
void TReferentCollection::NotifyAfter(int32_t ident, TReferentItem* item, intptr_t argument, TReferentItem* other,
                                      int32_t origin, TNotifyChangeType change) {
  // An inserted item stops being new before the procedures see it, except with origin 3, where the
  // mark is left in place.
  if (change == nInserted && item && origin != 3) item->SetFlag(rifNew, false);
  if (change < nLeafAdded) {
    TNoSwitch noSwitch(change != nCollectionLoaded);
    for (int32_t i = 0; i < FNotifyCounts[1]; ++i) {
      TNotifyProc p = FNotifyProcs[1][i];
      if (!p.Code) continue;
      try {
        p.Code(p.Object, this, ident, argument, other, static_cast<uint8_t>(origin), change, item);
      } catch (const std::exception& e) {
        LogRefError(452, "NotifyAfter: Notification procedure %s of collection %s: %s(%s)",
                    {p.Object ? p.Object->ClassName() : std::string("nil"), GetCaption(), ExceptionClassOf(e),
                     std::string(e.what())});
      }
    }
    // List 2 runs later in the synchronised context: the references keep
    // the items alive until then, and a subscriber removed meanwhile is
    // skipped.
    for (int32_t i = 0; i < FNotifyCounts[2]; ++i) {
      TNotifyProc p = FNotifyProcs[2][i];
      if (!p.Code) continue;
      // The two references sit behind a shared pointer so that copies of the lambda share one
      // pair. Emptying it lets go of the items as soon as the procedure is done, even if a copy of
      // the lambda lives on.
      auto held = std::make_shared<std::pair<TIntfPtr<IReferentItem>, TIntfPtr<IReferentItem>>>(
          TIntfPtr<IReferentItem>(item), TIntfPtr<IReferentItem>(other));
      RunSynchroProc(
          {}, false,
          [this, p, ident, argument, origin, change, held, item, other](tDynIntegerArray&) {
            auto& procs = FNotifyProcs[2];
            // The subscriber is looked up again by value when the call finally runs. Its object
            // may have unsubscribed and been freed in between, and calling it then would use a
            // dead pointer.
            if (std::find(procs.begin(), procs.begin() + FNotifyCounts[2], p) == procs.begin() + FNotifyCounts[2]) {
              *held = {};
              return;
            }
            try {
              p.Code(p.Object, this, ident, argument, other, static_cast<uint8_t>(origin), change, item);
            } catch (const std::exception& e) {
              LogRefError(452, "NotifyAfter: Notification procedure %s of collection %s: %s(%s)",
                          {p.Object ? p.Object->ClassName() : std::string("nil"), GetCaption(),
                           ExceptionClassOf(e), std::string(e.what())});
            }
            *held = {};
          },
          this);
    }
  }
  // Insertions and deletions are passed to linked collections as leaf changes, again one level
  // deep, with the argument and the other item left out.
  if (change == nInserted || change == nDeleted)
    for (TReferentCollection* linked : LinkedCollections)
      linked->NotifyAfter(ident, item, 0, nullptr, origin, change == nInserted ? nLeafAdded : nLeafRemoved);
}

// ---- received events --------------------------------------------------------------------

void TReferentCollection::ProcessEvent(const std::string& sender, TRefEventUserInfo& event) {
  std::string child;
  if (event.EventType == seItemChildAdded || event.EventType == seItemChildDeleted ||
      event.EventType == sePriorityOrderChanged)
    child = Format(", child=%d", {event.ChildIdent});
  if (IsRemote() && UpperCase(sender) == GetRemoteServerName()) {
    LogRefArea(21, "ProcessEvent(%s, %s, %s, ident=%d%s, data version=%d)",
               {sender, FName, SynchroEventTypeName(event.EventType), event.Ident, child, event.DataVersion});
    InternalProcessEvent(sender, event);
  } else {
    LogRefArea(21, "Collection %s. ProcessEvent(%s, %s, ident=%d%s) IGNORED. Data version=%d",
               {FName, sender, SynchroEventTypeName(event.EventType), event.Ident, child, event.DataVersion});
  }
}

void TReferentCollection::InternalProcessEvent(const std::string& sender, TRefEventUserInfo& event) {
  // With version 0 and no connection there is no loaded content to which the event could apply.
  if (IsRemote() && DataVersion == 0 && !FSynchronizer->IsConnected()) return;
  // The usual end of an applied event: the own version moves first, then the event goes on to the
  // clients. Branches that leave without it keep the old version unless the method they call sets
  // it.
  auto finish = [&] {
    SetDataVersion(event.DataVersion);
    ForwardEvent(event);
  };
  // Used instead of finish when an event could not be applied, so that tasks waiting for a version
  // are told of the failure and need not sit out their time-out.
  auto failWaiters = [&] { SignalVersionWaiters(false, true); };
  const std::string& originator = event.Source;
  if (IsDeferred()) {
    // The content lives in the store entry's blob: any change of the
    // collection is fetched anew from the entry's version.
    switch (event.EventType) {
      case seCollectionLoaded:
      case seCollectionRunProc:
      case seCollectionModified:
      case seItemModifiedWithProps:
      case seItemModified:
      case seItemDeleted:
        RereadDeffered(false);
        break;
      default:
        break;
    }
    // A deferred collection leaves here for all event types, so neither finish nor the per-item
    // handling below runs for it.
    return;
  }
  switch (event.EventType) {
    case seCollectionLoaded:
      LoadFromServer(true, "process seCollectionLoaded");
      return;
    case seCollectionDestroied:
      NotifyAfter(IllegalID, nullptr, 0, nullptr, 1, nCollectionDestroied);
      return;
    case seCollectionRunProc: {
      try {
        std::string params(event.Payload.begin(), event.Payload.end());
        // The payload bytes are the procedure's parameters. The flag is true here, for a run
        // repeated from the server's event, and false in RunProcLocal. A throw skips finish, so
        // the version does not advance past a procedure that failed.
        ServerRunProc(originator, event.ProcNumber, true, params, event.Ident);
        finish();
      } catch (const std::exception& e) {
        LogRefArea(33, "seCollectionRunProc %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
        failWaiters();
      }
      return;
    }
    case seCollectionModified:
      LoadFromServer(true, "process seCollectionModified");
      return;
    case seItemModifiedWithProps:
    case seItemModified:
      break;
    // Three cases follow: an unknown item needs just the notification and the new version, an idle
    // item is deleted, and an item being edited is kept.
    case seItemDeleted: {
      TReferentItem* item = FindItemWait(event.Ident, true);
      SignalVersionWaiters(true, false);
      if (!item) {
        NotifyBefore(event.Ident, nullptr, 0, nullptr, 2, nDeleted);
        finish();
      } else if (!item->IsEditing()) {
        try {
          // The event's version is handed to DeleteItem, which is why this branch does not call
          // finish itself.
          DeleteItem(item, true, originator, true, event.DataVersion, false);
        } catch (const std::exception& e) {
          LogRefArea(33, "CheckDelete %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
          failWaiters();
        }
      } else {
        // Deleting the item would pull it from under its editor, so it is marked stale instead.
        // The event is still forwarded, but the version is not set here.
        item->SetFlag(rifStale, true);
        LogRefError(416, "Deletion notification received in collection %s, while item %s(%s) was being updated",
                    {GetCaption(), item->Name(), item->CodeText()});
        NotifyBefore(event.Ident, item, 0, nullptr, 2, nDeleted);
        ForwardEvent(event);
      }
      return;
    }
    case seItemBlobModified: {
      TReferentItem* item = FindItem(event.Ident);
      // False when the item is not held here or when the change came from this process, whose own
      // copy needs no fetching.
      bool fromElsewhere = item && originator != RefManager().ServerName;
      std::string blobName;
      event.GetPayloadText(blobName);
      bool isBlob = std::any_of(FBlobFieldNames.begin(), FBlobFieldNames.end(),
                                [&](const std::string& n) { return SameText(n, blobName); });
      // Fetching needs a server that is itself a client of another one, has storage, and knows the
      // field as a blob. Otherwise the change is just announced to the subscribers.
      if (RefManager().IsServer && IsRemote() && HasStorageLink() && fromElsewhere && isBlob) {
        // The sender's record lock keeps the item still while the blob comes;
        // never wait for it longer than an exclusive wait.
        try {
          TLockList* locks = GetLockList(sender);
          bool newly = false;
          uint32_t start = platform::GetTickCount();
          while (!locks->AddRecordLock(event.Ident, newly)) {
            // The unsigned difference stays right when the tick counter wraps: a start of
            // 0xFFFFFFF0 and a present value of 0x10 give 32 ms.
            if (platform::GetTickCount() - start >= RefManager().ExclusiveWaitTimeout) {
              LogRefError(360, "Server %s daemon raised error %s(%s)",
                          {std::string("InternalProcessEvent: seItemBlobModified"), std::string("ELockTimeout"),
                           Format("record lock of %s not granted", {sender})});
              // On time-out the event is handed to the synchronizer again and finish is skipped,
              // so the version does not claim a blob that was never fetched.
              FSynchronizer->FireEvent(event);
              return;
            }
            TaskSleep(20);
          }
          // The item is looked up again because other tasks ran during the sleeps and may have
          // removed it.
          if (TReferentItem* now = FindItem(event.Ident)) FetchItemBlob(now, blobName);
          // Only a lock first taken here is given back; one the sender already held must outlast
          // this event.
          if (newly) locks->UnlockRecord(event.Ident);
        } catch (const std::exception& e) {
          RethrowIfTaskTerminate();
          LogRefError(360, "Server %s daemon raised error %s(%s)",
                      {std::string("InternalProcessEvent: seItemBlobModified"), ExceptionClassOf(e),
                       std::string(e.what())});
        }
        // Reached after a logged fetch error too, so unlike a time-out such an error does not hold
        // back the version.
        finish();
        return;
      }
      if (fromElsewhere) {
        // The names must be in place before the notification, since nBlobChanged itself carries no
        // blob name.
        SetChangedBlobNameList({blobName});
        NotifyAfter(event.Ident, item, 0, nullptr, 1, nBlobChanged);
      }
      finish();
      return;
    }
    case seItemOtherModified: {
      TReferentItem* item = FindItem(event.Ident);
      bool fromElsewhere = item && originator != RefManager().ServerName;
      bool failed = false;
      // A server with a provider applies the sent information to the item; elsewhere the
      // subscribers are just told. A failure to apply goes to failWaiters in place of finish.
      if (RefManager().IsServer && IsRemote() && FProvider && fromElsewhere) {
        try {
          std::string info(event.Payload.begin(), event.Payload.end());
          item->ApplyOtherInfoFromServer(info, event.DataVersion);
        } catch (const std::exception& e) {
          LogRefError(360, "Server %s daemon raised error %s(%s)",
                      {std::string("InternalProcessEvent: seItemOtherModified"), ExceptionClassOf(e),
                       std::string(e.what())});
          failed = true;
        }
      } else if (fromElsewhere) {
        NotifyAfter(event.Ident, item, 0, nullptr, 1, nOtherInfoChanged);
      }
      if (failed)
        failWaiters();
      else
        finish();
      return;
    }
    case seNOP:
      finish();
      return;
    // The remaining types, seItemChildAdded for example, change nothing here, the version
    // included.
    default:
      return;
  }

  // seItemModifiedWithProps and seItemModified.
  bool ok = true;
  // Remembers whether the item was stale before this event; the failure branch at the end uses it
  // to limit repeats.
  bool wasStale = false;
  TReferentItem* item = FindItemWait(event.Ident, true);
  // An item marked as written through the server is not read again. The mark goes once the event
  // names this process as originator; another station's event arriving earlier leaves it set.
  if (item && item->HasFlag(rifWrittenThroughServer) && event.EventType == seItemModified) {
    LogRefArea(21, "Item %s(id=%d) isSended in collection %s", {item->Name(), event.Ident, FName});
    NotifyBefore(event.Ident, item, 0, nullptr, 2, nUpdated);
    if (originator == RefManager().ServerName) item->SetFlag(rifWrittenThroughServer, false);
  } else if (item) {
    wasStale = item->HasFlag(rifStale);
    if (!item->IsEditing()) {
      LogRefArea(21, "%s process seItemModified* %s(%d)%s", {FName, item->Name(), event.Ident, std::string()});
      if (event.EventType == seItemModifiedWithProps)
        ok = item->RereadFromMem(event.Payload.data(), event.PayloadLength());
      else
        ok = item->RereadInternal(false, true);
      if (originator == RefManager().ServerName) item->SetFlag(rifWrittenThroughServer, false);
    } else {
      // The editor's changes must not be overwritten, so the new content is not read. ok stays
      // true, and the version advances with the item marked stale.
      item->SetFlag(rifStale, true);
      LogRefError(417, "Update notification received in collection %s, while item %s(%s) was being updated",
                  {GetCaption(), item->Name(), item->CodeText()});
      NotifyBefore(event.Ident, item, 0, nullptr, 2, nUpdated);
    }
  } else {
    LogRefArea(21, "New Item %d in collection %s", {event.Ident, FName});
    if (FName.empty()) return;
    ok = event.EventType == seItemModifiedWithProps
             ? ReadNewItemFromData(event.Ident, event.Payload.data(), event.PayloadLength())
             : ReadNewItemFromServer(event.Ident);
  }
  if (ok) {
    LogRefArea(21, "%s - data version changed from %d to %d", {FName, DataVersion, event.DataVersion});
    if (DataVersion == event.DataVersion) {
      LogRefError(347, "Collection %s: data version %d received, but version is %d already",
                  {FName, event.DataVersion, DataVersion});
      // Steps back so that SetDataVersion again sees an advance: with both versions at 57, the own
      // one becomes 56 and is then set to 57.
      DataVersion = event.DataVersion - 1;
    }
    SetDataVersion(event.DataVersion);
    if (event.EventType == seItemModified) {
      // An event without properties is passed on as received. One with properties is built anew
      // from the item as it now stands here, so that the payload suits this server's own clients.
      ForwardEvent(event);
    } else if (RefManager().IsServer && FSynchronizer) {
      if (TReferentItem* now = FindItemWait(event.Ident, true))
        SendItemModifiedEvent(event.Ident, seItemModifiedWithProps, originator, std::string(), 0, now);
    }
    return;
  }
  // An item that was new may have been added before its reading failed, so it is looked up once
  // more.
  if (!item) item = FindItemWait(event.Ident, true);
  // The first failure marks the item stale and fires the event again. If the repeat finds the mark
  // still set, wasStale is true and the waiters are told of the failure, which keeps a bad item
  // from circling forever.
  if (!wasStale && item && FSynchronizer) {
    item->SetFlag(rifStale, true);
    FSynchronizer->FireEvent(event);
  } else {
    failWaiters();
  }
}

// Adds an empty item and fills it by a remote read, taking it out again if the read fails. A
// collection that is local or deferred answers true with nothing done.
bool TReferentCollection::ReadNewItemFromServer(int32_t ident) {
  if (!IsRemote() || IsDeferred()) return true;
  try {
    auto* added = static_cast<TReferentItem*>(AddNew(ident));
    if (!added) return false;
    if (!FSynchronizer->ReadRecord(added, ident, false)) {
      RemoveAndFree(added);
      return false;
    }
    // The pointer from AddNew is not relied on after the remote read; the item must still be found
    // under its ident.
    TReferentItem* item = FindItem(ident);
    if (!item) return false;
    if (IsLoaded()) NotifyAfter(ident, item, 0, nullptr, 1, nInserted);
    AddToIndices(item);
    return true;
  } catch (const std::exception& e) {
    LogRefError(421, "RPC function RefReadRecord: %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
    return false;
  }
}

bool TReferentCollection::ReadNewItemFromData(int32_t ident, const void* data, int32_t size) {
  if (!IsRemote()) return true;
  try {
    if (IsLoaded()) NotifyBefore(ident, nullptr, 0, nullptr, 1, nInserted);
    auto* item = static_cast<TReferentItem*>(AddNew(ident));
    if (!item) return false;
    // The mark lasts while the content is read; NotifyAfter below clears it, as the origin is 1.
    if (IsLoaded()) item->SetFlag(rifNew, true);
    bool ok = item->RereadFromMem(data, size);
    // Reading the data must leave this very item registered under the ident, otherwise the
    // insertion counts as failed and is not announced.
    if (ok) ok = FindItem(ident) == item;
    if (ok && IsLoaded()) NotifyAfter(ident, item, 0, nullptr, 1, nInserted);
    if (FindItem(ident)) AddToIndices(item);
    return ok;
  } catch (const std::exception& e) {
    LogRefError(421, "Exception %s(%s) during execution of RPC function RefReadRecord",
                {ExceptionClassOf(e), std::string(e.what())});
    return false;
  }
}

// ---- sending events ---------------------------------------------------------------------

void TReferentCollection::SendCollectionEvent(uint8_t eventType, const std::string& target, bool flag) {
  if (!RefManager().IsServer || !FSynchronizer) return;
  TRefEventUserInfo event(this, 0, IllegalID, RefManager().ServerName, static_cast<TSynchroEventType>(eventType));
  std::string recipients = target;
  if (recipients.empty()) FSynchronizer->GetEventRecipients(eventType, 0, recipients);
  FSynchronizer->SendEvent(event, recipients, flag);
}

void TReferentCollection::SendCollectionModified(bool flag) {
  SendCollectionEvent(seCollectionModified, std::string(), flag);
  // The lock's base version moves up to what was just announced, so ReleaseTableLock does not
  // announce the same changes twice.
  TableLockVersion = GetDataVersion();
}

void TReferentCollection::SendItemModifiedEvent(int32_t ident, uint8_t eventType, const std::string& originator,
                                                const std::string& recipients, int32_t childIdent,
                                                TReferentItem* item) {
  if (!FSynchronizer) return;
  // An item that cannot travel as payload is announced without its properties, and the receiver
  // then reads it from the server.
  if (eventType == seItemModifiedWithProps && item && !FSynchronizer->AcceptsItemAsPayload(item))
    eventType = seItemModified;
  bool entered = false;
  // RPC mode is entered unless the item is in it already, and entered records that. Both ways out
  // leave the mode only if this call entered it, so an outer remote call keeps its own.
  if (item && !item->IsInRPC()) entered = item->EnterRPCMode(false, "SendItemModifiedEvent");
  try {
    // The synchronizer's own record: it writes the item for its clients.
    std::unique_ptr<TRefEventUserInfo> event = FSynchronizer->CreateEventInfo(this);
    *event = TRefEventUserInfo(this, childIdent, ident, originator, static_cast<TSynchroEventType>(eventType));
    std::string to = recipients;
    if (to.empty()) FSynchronizer->GetEventRecipients(eventType, ident, to);
    if (eventType == seItemModifiedWithProps && item) event->SetPayloadFromItem(item);
    FSynchronizer->SendEvent(*event, to, true);
  } catch (...) {
    if (entered) item->LeaveRPCMode();
    throw;
  }
  if (entered) item->LeaveRPCMode();
}

void TReferentCollection::ForwardEvent(TRefEventUserInfo& event) {
  if (!FSynchronizer) return;
  std::string recipients;
  FSynchronizer->GetEventRecipients(event.EventType, event.Ident, recipients, true);
  FSynchronizer->SendEvent(event, recipients, false);
}

void TReferentCollection::FireItemEvent(int32_t ident, uint8_t eventType, int32_t childIdent) {
  TRefEventUserInfo event(this, childIdent, ident, RefManager().ServerName, static_cast<TSynchroEventType>(eventType));
  BumpDataVersion();
  // The event was built before the version was bumped, so the new number has to be put in by hand.
  event.DataVersion = GetDataVersion();
  if (FSynchronizer) FSynchronizer->FireEvent(event);
}

// ---- table lock -------------------------------------------------------------------------

bool TReferentCollection::LockTableFor(const std::string& station) {
  if (!RefManager().IsServer) return false;
  std::string upper = UpperCase(station);
  if (TableLockOwner.empty()) {
    // A lock held by any station refuses the table lock, including one held by the asking station
    // itself.
    for (auto& [owner, list] : FStationLocks)
      if (list && list->Count() > 0) return false;
    TableLockOwner = upper;
    // Kept to tell at release whether the table changed under the lock. A repeated call by the
    // owner skips this block and so keeps the first version.
    TableLockVersion = GetDataVersion();
  }
  return TableLockOwner == upper;
}

bool TReferentCollection::LockTable() {
  if (FReadOnly) return false;
  if (IsRemote()) {
    if (TableLockOwner == RefManager().ServerName) return true;
    TRefDataVersion version = 0;
    if (!FSynchronizer->LockTable(version)) return false;
    // The server grants the lock at some version, and the local copy must catch up to it before
    // the table counts as locked, or edits would start from old content.
    if (!WaitDataVersion(version, RefManager().VersionWaitTimeout, "lock table")) return false;
    TableLockOwner = RefManager().ServerName;
    return true;
  }
  return LockTableFor(RefManager().ServerName);
}

void TReferentCollection::UnlockTable() {
  if (FReadOnly) return;
  if (IsRemote()) {
    TableLockOwner.clear();
    // A remote collection gives the lock back to its server; a local one releases it only if this
    // process is the owner, so a client's lock stays.
    FSynchronizer->UnlockTable();
  } else if (TableLockOwner == UpperCase(RefManager().ServerName)) {
    ReleaseTableLock();
  }
}

void TReferentCollection::ReleaseTableLock() {
  if (TableLockOwner.empty()) return;
  TableLockOwner.clear();
  // Clients are told only if something changed: locked at version 41 and released at 41 sends
  // nothing, released at 43 sends one collection event.
  if (GetDataVersion() != TableLockVersion) SendCollectionModified(true);
}

void TReferentCollection::ReleaseStationLocks(const std::string& station) {
  if (!TableLockOwner.empty() && TableLockOwner == UpperCase(station)) ReleaseTableLock();
  TLockList* list = FindLockList(station);
  if (!list) return;
  for (int32_t i = 0; i < list->Count(); ++i) {
    auto* lock = static_cast<TLockItem*>(list->GetItem(i));
    if (lock->Kind != 0) continue;
    // The marks on the items must go before the list is erased, since the list is what tells which
    // items the station had locked.
    if (TReferentItem* item = FindItem(lock->GetIdent())) item->ClearRecordLockMark();
  }
  for (auto it = FStationLocks.begin(); it != FStationLocks.end(); ++it)
    if (it->second.get() == list) {
      // The loop must stop after the erase, because the iterator is no longer valid.
      FStationLocks.erase(it);
      break;
    }
}

// ---- record locks of a client -----------------------------------------------------------

std::string TReferentCollection::GetLockedIdents() {
  std::string out;
  if (!IsRemote() || FReadOnly || !TableLockOwner.empty() || LockedItemCount <= 0) return out;
  for (int32_t i = 0; i < Count(); ++i) {
    TReferentItem* item = ItemAt(i);
    if (!item->HasFlag(rifRecordLocked)) continue;
    int32_t id = item->GetIdent();
    char b[4];
    // Writes the ident as four bytes, lowest first, whatever the machine's byte order: 258 gives
    // 02 01 00 00. LockRecords reads this same form.
    for (int k = 0; k < 4; ++k) b[k] = static_cast<char>((static_cast<uint32_t>(id) >> (8 * k)) & 0xFF);
    out.append(b, 4);
  }
  return out;
}

void TReferentCollection::ReleaseLostLocks(int32_t origin) {
  if (!IsRemote() || FReadOnly) return;
  // Forgets the table lock first, even when no record is locked, then clears the record marks and
  // notifies the subscribers for each item concerned.
  TableLockOwner.clear();
  if (LockedItemCount <= 0) return;
  for (int32_t i = 0; i < Count(); ++i) {
    TReferentItem* item = ItemAt(i);
    if (!item->HasFlag(rifRecordLocked)) continue;
    item->ClearRecordLockMark();
    NotifyAfter(item->GetIdent(), item, 0, nullptr, origin, nUnlockedOnLogin);
  }
}

// Takes all the listed locks or none. Bytes left over after the last full group of four are
// ignored, so 10 bytes hold two idents.
bool TReferentCollection::LockRecords(const std::string& station, const std::string& idents) {
  std::vector<TReferentItem*> taken;
  for (size_t pos = 0; pos + 4 <= idents.size(); pos += 4) {
    uint32_t u = 0;
    // The cast to an unsigned byte matters: where char is signed, a byte of 0xFF would otherwise
    // widen to -1 and set the higher bits as well.
    for (int k = 0; k < 4; ++k) u |= static_cast<uint32_t>(static_cast<uint8_t>(idents[pos + k])) << (8 * k);
    TReferentItem* item = FindItem(static_cast<int32_t>(u));
    bool newly = false;
    if (!item || !item->LockRecordBy(station, 0, newly)) {
      // Gives back only the locks this call took, last one first; those the station held before
      // remain.
      for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)->UnlockRecordBy(station, 0);
      return false;
    }
    if (newly) taken.push_back(item);
  }
  return true;
}

// ---- collection procedures --------------------------------------------------------------

void TReferentCollection::RunProc(int32_t procNumber, int32_t ident, const std::string& params) {
  if (FReadOnly) return;
  if (IsRemote()) {
    TRefDataVersion version = 0;
    FSynchronizer->RunReplProc(procNumber, ident, params, version);
    // The server has run the procedure and answered with a version; waiting for it lets the caller
    // see the results in the local copy.
    WaitDataVersion(version, RefManager().VersionWaitTimeout, Format("replication procedure %d", {procNumber}));
    return;
  }
  RunProcLocal(RefManager().ServerName, procNumber, ident, params);
}

void TReferentCollection::RunProcLocal(const std::string& originator, int32_t procNumber, int32_t ident,
                                       const std::string& params) {
  // Runs before the version is bumped, so a procedure that throws leaves the version alone and no
  // event is sent.
  ServerRunProc(originator, procNumber, false, params, ident);
  BumpDataVersion();
  if (RefManager().IsServer && FSynchronizer) {
    TRefEventUserInfo event(this, static_cast<int32_t>(params.size()), params.data(), ident, originator,
                            static_cast<uint16_t>(procNumber));
    FSynchronizer->SendItemEvent(event);
  }
}

// ---- remote source ----------------------------------------------------------------------

void TReferentCollection::SetRemoteSource(bool remote) {
  bool isRemote = SyncMode != 0;
  if (remote == isRemote) return;
  if (remote) {
    if (!FSynchronizer) {
      if (DefaultSynchronizerClass) FSynchronizer = DefaultSynchronizerClass(this);
      if (!FSynchronizer) FSynchronizer = std::make_unique<TRefSynchronizer>(this);
    }
    // Local items cannot be matched to a server's content, so the change is refused before the
    // read-only flag or the mode is touched.
    if (Count() > 0) RaiseRefError(429, "Can not set RemoteSource for collection %s, items exist.", {GetCaption()});
    FReadOnly = true;
    SetWasLoaded(false);
  } else {
    if (LockedItemCount > 0 || !TableLockOwner.empty())
      LogRefError(385, "Can not clear RemoteSource for collection %s, locked items exist.", {GetCaption()});
    // Must come before SyncMode is cleared, since switchSync does nothing for a collection that is
    // no longer remote.
    switchSync(false);
    FReadOnly = false;
  }
  SyncMode = remote ? 1 : 0;
}

void TReferentCollection::SetSyncMode(uint8_t mode) {
  if (mode == SyncMode) return;
  // SetRemoteSource runs just when zero turns to non-zero or back, and it stores 1 or 0; the line
  // below then puts in the exact mode, as for 0 to 2.
  if ((mode != 0) != (SyncMode != 0)) SetRemoteSource(mode != 0);
  SyncMode = mode;
}

void TReferentCollection::SetRemoteServer(const std::string& name) {
  std::string upper = UpperCase(name);
  if (upper == GetRemoteServerName()) return;
  if (IsLoaded()) {
    LogRefError(435, "Can not change RemoteServer after loading collection", {});
    return;
  }
  if (!FSynchronizer) {
    // The default factory may be unset or may return nothing; the plain TRefSynchronizer is used
    // in both cases.
    if (DefaultSynchronizerClass) FSynchronizer = DefaultSynchronizerClass(this);
    if (!FSynchronizer) FSynchronizer = std::make_unique<TRefSynchronizer>(this);
  }
  FSynchronizer->SetServerName(upper);
}

std::string TReferentCollection::GetRemoteServerName() const {
  return FSynchronizer ? FSynchronizer->GetRemoteServerName() : std::string();
}

bool TReferentCollection::switchSync(bool on) {
  if (!IsRemote()) return false;
  // Asking for the state already in force succeeds without work, so repeated calls neither reload
  // nor stop listening twice.
  if (on == Synchronised) return true;
  if (on) {
    LoadFromServer(false, "switchSync(true)");
  } else {
    // The marks stand for server events still to come; once listening stops those would not arrive
    // to clear them.
    for (int32_t i = 0; i < Count(); ++i) ItemAt(i)->SetFlag(rifWrittenThroughServer, false);
    Synchronised = false;
    FSynchronizer->StopListening();
  }
  return true;
}

void TReferentCollection::SafeIdle(bool force, const std::string& reason) {
  if (!IsInTrustedThread()) return;
  if (!force && !IsSwitchDue()) return;
  // A copy, because the collection may be gone after the switch and its name is still needed for
  // the lookup and the message.
  std::string name = FName;
  bool registered = !name.empty() && GetReferenceByName(name, false, false) == this;
  FRpcItems.emplace_back(Format("<SafeIdle for %s in %s>", {reason, GetTaskName(GetTaskHandle())}), nullptr);
  auto remove = [&] {
    for (auto it = FRpcItems.rbegin(); it != FRpcItems.rend(); ++it)
      if (it->second == nullptr && it->first.rfind("<SafeIdle for ", 0) == 0) {
        // A reverse iterator's base points one element further on, so stepping first makes erase
        // hit the entry just found.
        FRpcItems.erase(std::next(it).base());
        break;
      }
  };
  try {
    if (force)
      SwitchTasks();
    else
      SwitchTasksIfDue();
    // Other tasks may have deleted or replaced the collection meanwhile, so the registry is asked
    // again and the caller is stopped by an exception. A collection that was not registered
    // beforehand cannot be checked this way.
    if (registered && GetReferenceByName(name, false, false) != this)
      RaiseRefError(437, "Reference collection %s was deleted.", {name});
  } catch (...) {
    remove();
    throw;
  }
  remove();
}

}  // namespace qv
