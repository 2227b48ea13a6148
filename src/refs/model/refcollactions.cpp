// A reference collection's part of a server transaction: checking, applying
// and undoing one action, the rollback information of an item, and the
// remote-call mode of the whole collection while a commit holds it.
#include <charconv>
#include <exception>
#include <system_error>

#include "base/errors/coded.h"
#include "base/netstream/comprw.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "refs/values/propconv.h"
#include "refs/model/refactions.h"
#include "refs/model/referent.h"
#include "refs/values/referrors.h"
#include "refs/model/refservertx.h"

namespace qv {

namespace {

// A collection without a synchronizer has no rights to consult, so the check passes. Deleting and
// moving both go through here, and a refusal is thrown with the text of the last reported error.
void CheckDeleteRight(TReferentCollection* c, const std::string& station) {
  TRefSynchronizer* s = c->Synchronizer();
  if (s && !s->CheckRight(c->DeleteRight, station)) throw EBaseReferentException(LastErrorMessage());
}

}  // namespace

// An entry with a null item stands for the whole collection. Entries stack up, so calls may nest,
// and each one needs its own LeaveCollectionRPCMode.
void TReferentCollection::EnterCollectionRPCMode(const std::string& purpose) {
  FRpcItems.emplace_back(purpose, nullptr);
}

void TReferentCollection::LeaveCollectionRPCMode(const std::string& purpose) {
  // The newest matching entry goes first, so nested calls unwind in reverse order. The purpose is
  // compared as a prefix: an entry made with "Commit 12" is also removed by "Commit". Entries that
  // name an item are passed over, and without a match nothing changes.
  for (auto it = FRpcItems.rbegin(); it != FRpcItems.rend(); ++it)
    if (it->second == nullptr && it->first.rfind(purpose, 0) == 0) {
      // erase needs a forward iterator, and base() of a reverse iterator points one element past
      // it. With three entries, rbegin().base() is position 3, so the step by std::next gives
      // position 2, the last entry itself.
      FRpcItems.erase(std::next(it).base());
      return;
    }
}

void TReferentCollection::GetRollbackInfo(TActionItem& action, TReferentItem* item, std::string& info) {
  if (action.Operation != otRefWriteRecord && action.Operation != otRefDeleteRecord)
    throw EBaseReferentException("TReferentCollection.GetRollbackInfo: not supported operation " +
                                 OperationTypeName(action.Operation));
  // Cleared before the null test, so a missing item leaves the text empty.
  // InternalRollbackActionItem takes an empty text as nothing to restore.
  info.clear();
  if (!item) return;
  TActionRollbackInfoWriter w(info, &action);
  w.WriteObject(item);
}

// Runs before ApplyActionItem and changes the action as well as checking it: the rollback text,
// NewItem and NeedBeLocked set here steer both the later apply and a possible undo.
void TReferentCollection::CheckActionItem(TActionItem& action, const std::string& station) {
  IRefServerActionProcessor* proc = ServerTransactionProcessor();
  switch (action.Operation) {
    case otRefWriteRecord: {
      TReferentItem* item = action.GetItem(this);
      if (!item) {
        // An ident the next load would drop is refused before the item is
        // created: it would live in memory only and vanish.
        if (!IsStorableIdent(action.ItemIdent))
          RaiseRefError(454, "Item ident %d is not valid for a new item of collection %s (range [%d..%d])",
                        {action.ItemIdent, GetCaption(), FMinIdent, FMaxIdent});
        // An undo before the write was applied relies on this mark to delete the item again
        // through the synchronizer.
        action.NewItem = true;
      } else {
        // The rollback text is taken from the item this call returns, and before
        // PrepareItemForWrite, so it still holds the old values.
        item = item->GetItemForServerWrite(0, &action, station);
        GetRollbackInfo(action, item, action.RollbackInfo);
      }
      if (action.NewItem) action.NeedBeLocked = false;
      proc->PrepareItemForWrite(this, station, action);
      break;
    }
    case otRefDeleteRecord: {
      CheckDeleteRight(this, station);
      TReferentItem* item = proc->FindItemForDelete(this, action);
      // Deleting an item that is not there is no error. The action keeps no rollback text and
      // needs no lock, and applying it does no more than record the collection's version.
      if (!item) {
        action.NeedBeLocked = false;
        break;
      }
      if (item->IsEditing()) RaiseRefError(420, "Error trying locally delete item (are being modified).", {});
      GetRollbackInfo(action, item, action.RollbackInfo);
      break;
    }
    case otMoveBeforePriorityItem: {
      CheckDeleteRight(this, station);
      GetRollbackInfo(action, action.GetItem(this), action.RollbackInfo);
      break;
    }
    default:
      // An operation the server cannot carry out must not count as done.
      throw EBaseReferentException(
          Format("Operation %s is not supported in a server transaction (collection %s, item %d)",
                 {OperationTypeName(action.Operation), action.ColName, action.ItemIdent}));
  }
}

void TReferentCollection::ApplyActionItem(TActionItem& action, const std::string& station) {
  switch (action.Operation) {
    case otRefWriteRecord: {
      TReferentItem* item = action.GetItem(this);
      if (!item)
        RaiseRefError(406, "Item %d not found in collection %s", {action.ItemIdent, GetCaption()});
      try {
        if (action.HasPropValues()) {
          TStringList* values = action.GetPropValues();
          for (int i = 0; i < values->Count(); ++i) {
            const TPropInfo* prop = GetPropInfo(item, values->Names(i));
            if (!prop) throw EBaseReferentException("Unknown property " + values->Names(i));
            GetPropConv().fromString(item, prop, values->ValueFromIndex(i));
          }
        }
        // Set before the load so that the processor finds a version in the action, and read again
        // after the write, which may have moved it on.
        action.ColVersion = GetDataVersion();
        ProcessorLoadItem(action, station, item);
      } catch (...) {
        RethrowIfTaskTerminate();
        std::string cls, msg;
        DescribeCurrentException(cls, msg);
        LogRefArea(33, "InternalRefWriteRecordExecute %s(%s)", {cls, msg});
        // This runs inside a handler, so Cancel sees a current exception and takes its
        // CancelAfterException path, which preserves the reported error. An item that has left its
        // collection or is not being edited is left alone.
        if (item->Collection() && item->IsEditing()) item->Cancel(false);
        throw;
      }
      if (!FSynchronizer) RaiseRefError(387, "No synchronizer for collection %s", {Name()});
      FSynchronizer->InternalRefWriteRecord(item, action.ItemIdent, true, action.NeedBeLocked, action.AutoUnlock,
                                            station);
      if (action.AutoUnlock) action.LockTakenHere = false;
      action.ColVersion = GetDataVersion();
      break;
    }
    case otRefDeleteRecord: {
      TReferentItem* item = action.GetItem(this);
      if (item) {
        try {
          DeleteItem(item, true, station, false, 0, false);
        } catch (...) {
          RethrowIfTaskTerminate();
          std::string cls, msg;
          DescribeCurrentException(cls, msg);
          LogRefArea(33, "CheckDelete %s(%s)", {cls, msg});
          if (action.NeedUnlock) {
            try {
              // Looked up again by ident, because the failed deletion may already have removed the
              // item and the old pointer cannot be relied on. A failure to unlock is just logged,
              // so the throw below still passes on the deletion's own exception.
              if (TReferentItem* still = FindItem(action.ItemIdent)) still->UnlockRecordBy(station, 0);
            } catch (...) {
              RethrowIfTaskTerminate();
              std::string ucls, umsg;
              DescribeCurrentException(ucls, umsg);
              LogRefArea(33, "UnlockRecordBy %s(%s)", {ucls, umsg});
            }
          }
          throw;
        }
        action.LockTakenHere = false;
      }
      action.ColVersion = GetDataVersion();
      break;
    }
    default:
      break;
  }
}

// The applied flag selects the undo: without it the preparation is taken back, with it the old
// content is written again. Ordinary errors are logged and not passed on, so a caller undoing
// several actions can go on with the next.
void TReferentCollection::InternalRollbackActionItem(TActionItem& action, const std::string& station, bool applied) {
  try {
    TReferentItem* item = FindItem(action.ItemIdent);
    if (!applied) {
      if (item) {
        // The check took the item out of the secondary orders for the write.
        if (!item->IsEditing()) AddToIndices(item);
        NotifyAfter(action.ItemIdent, item, 0, nullptr, 3, nUpdated);
      }
      if (action.Operation == otRefWriteRecord && action.NewItem && FSynchronizer)
        FSynchronizer->ServerDeleteRecord(action.ItemIdent, station, action.NeedUnlock);
      return;
    }
    if ((action.Operation == otRefWriteRecord || action.Operation == otRefDeleteRecord) &&
        !action.RollbackInfo.empty()) {
      if (!FSynchronizer) RaiseRefError(387, "No synchronizer for collection %s", {Name()});
      bool unlocked = action.NeedUnlock;
      bool taken = false;
      // After an applied deletion the old object is gone, so the target comes from the
      // synchronizer by ident and not from the lookup above.
      TReferentItem* target =
          FSynchronizer->GetItemForServerWrite(action.ItemIdent, station, unlocked, false, false, taken);
      if (taken) action.LockTakenHere = true;
      if (action.NeedBeLocked) {
        bool newly = false;
        target->LockRecordBy(station, 0, newly);
      }
      NetStringToObject(target, action.RollbackInfo);
      // The automatic unlock is off here, unlike in ApplyActionItem, so the restoring write does
      // not ask for the lock to be released.
      FSynchronizer->InternalRefWriteRecord(target, action.ItemIdent, true, action.NeedBeLocked, false, station);
    } else if (action.Operation == otMoveBeforePriorityItem && !action.RollbackInfo.empty()) {
      int32_t before = 0;
      const std::string& t = action.RollbackInfo;
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), before);
      // The whole text has to be one decimal number: "17" gives 17, while "17x" stops early at the
      // x and is refused.
      if (ec != std::errc() || end != t.data() + t.size())
        throw EBaseReferentException("Bad rollback information " + t);
      // The number travels as the four raw bytes of the int32_t, in the machine's own byte order,
      // not as text.
      std::string params(reinterpret_cast<const char*>(&before), sizeof(before));
      RunProc(1, action.ItemIdent, params);
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    std::string cls, msg;
    DescribeCurrentException(cls, msg);
    LogRefArea(33, "InternalRollbackActionItem %s(%s)", {cls, msg});
  }
}

}  // namespace qv
