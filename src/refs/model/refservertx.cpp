// The reference server's commit of a station's actions: check, apply,
// database commit, and every rollback path.
#include "refs/model/refservertx.h"

#include <algorithm>
#include <exception>
#include <map>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "refs/model/childcoll.h"
#include "refs/model/classifier.h"
#include "refs/model/provider.h"
#include "refs/model/referent.h"
#include "refs/values/referrors.h"
#include "refs/model/refmanager.h"
#include "refs/model/refserver.h"

namespace qv {

namespace {

// A commit enters at the bottom functions, which check the caller, move to the task thread and use
// one object shared by the process. Commit copies the station's list, opens the database
// transactions, sends the copies through the processor's check, then through its apply, and
// commits. While checking, the processor enters the collections concerned, which fills FEntered
// with the versions a rollback needs. The failure paths work from the same FActions, FDatabases,
// FEntered and FStation, so these must stay filled until the undoing is over. That state belongs
// to whoever holds FSection.
constexpr const char* kRefServerTxModule = "STANDART/referent";

// Created by the first CommitActions. The status functions below read null as no commit running.
TRefServerTransactions* Transactions = nullptr;


// A task line of the commit: log area 21.
void LogTaskFormatted(const std::string& text) {
  // Asked first so that the task name is not looked up when the area is off.
  if (!NeedProcessForCode(21)) return;
  LogRefArea(21, "Task \"%s\" (%d): %s", {GetTaskName(GetTaskHandle()), GetTaskHandle(), text});
}

// A negative difference counts as 0 ms. Cast directly, -1 would become 4294967295 and use up a
// retry budget at once.
uint32_t ElapsedMs(uint32_t start) {
  int32_t d = TickDiff(platform::GetTickCount(), start);
  return d < 0 ? 0u : static_cast<uint32_t>(d);
}

// Gives 0 to 29 ms: a random byte of 65 becomes 5. Without random bytes the low byte of the tick
// count serves instead.
int32_t RandomBackoffMs() {
  uint8_t b = 0;
  if (!platform::RandomBytes(&b, 1)) b = static_cast<uint8_t>(platform::GetTickCount());
  return b % 30;
}

[[noreturn]] void RefuseWhileStopping() {
  // The station must learn that nothing was committed: an error, never a
  // silent success.
  throw EBaseReferentException("Commit refused: the reference manager is stopping");
}

}  // namespace

// ---- default processor ----------------------------------------------------------------

void TDefaultRefServerActionProcessor::LoadItemFromAction(TActionItem& action, const std::string&,
                                                          TReferentItem* item) {
  if (!item) return;
  NetStringToObject(item, action.Parameter);
}

TReferentItem* TDefaultRefServerActionProcessor::PrepareItemForWrite(TReferentCollection* collection,
                                                                    const std::string& station,
                                                                    TActionItem& action) {
  TRefSynchronizer* s = collection->Synchronizer();
  if (!s) RaiseRefError(387, "No synchronizer for collection %s", {collection->Name()});
  bool taken = false;
  TReferentItem* item = s->GetItemForServerWrite(action.ItemIdent, station, action.NeedUnlock, action.NeedBeLocked,
                                                 action.AutoUnlock, taken);
  // The flag is raised here and not lowered: a second preparation that finds the lock already held
  // reports taken as false, and must not hide that an earlier one took it. ReleaseCheckLocks
  // relies on it.
  action.LockTakenHere = action.LockTakenHere || taken;
  return item;
}

TReferentItem* TDefaultRefServerActionProcessor::FindItemForDelete(TReferentCollection* collection,
                                                                  TActionItem& action) {
  // Subscribers hear of the delete while the item still exists. For a missing ident nobody is
  // notified and the caller gets null.
  TReferentItem* item = collection->FindItemWait(action.ItemIdent, true);
  if (item) collection->NotifyBefore(action.ItemIdent, item, 0, nullptr, 3, nDeleted);
  return item;
}

void TDefaultRefServerActionProcessor::CheckAction(TActionItem& action, const std::string& station) {
  TReferentCollection* c = GetSynchronizedReference(action.ColName);
  if (FTransactions) {
    // Every collection the commit may change is entered, stored in a
    // database or not, so that a rollback puts its data version back.
    FTransactions->EnterCollection(c);
    if (action.NewItem || action.Operation == otRefDeleteRecord) {
      // Creating or deleting an item may touch the collections of its
      // children: a tree's leaf collections, or the classifier behind each
      // child index of the collection.
      if (auto* tree = dynamic_cast<TClassifier*>(c)) {
        for (int32_t i = 0; i < tree->LeafCollections().Count(); ++i)
          FTransactions->EnterCollection(tree->LeafCollections().GetLeafCollection(i));
      } else {
        for (const auto& index : c->Indexes())
          if (auto* child = dynamic_cast<TCustomChildReferentCollectionHelper*>(index.get()))
            if (TClassifier* owner = child->GetOwner(); owner && owner != c) FTransactions->EnterCollection(owner);
      }
    }
  }
  // The check comes after the entering above, so the remembered versions are those from before
  // this action's work.
  c->CheckActionItem(action, station);
}

void TDefaultRefServerActionProcessor::ApplyAction(TActionItem& action, const std::string& station) {
  GetSynchronizedReference(action.ColName)->ApplyActionItem(action, station);
}

void TDefaultRefServerActionProcessor::SetTransactions(TRefServerTransactions* transactions,
                                                       IRefServerActionProcessor* next) {
  FTransactions = transactions;
  QV_ASSERT(next == nullptr, kRefServerTxModule, "This class must be always last in chain");
}

// ---- the transaction object -------------------------------------------------------------

TRefServerTransactions::TRefServerTransactions() {
  InitTCS(FSection);
  // FProcessor holds the object before SetTransactions is called through the plain pointer, so def
  // stays valid without owning anything.
  auto* def = new TDefaultRefServerActionProcessor();
  FProcessor = TIntfPtr<IRefServerActionProcessor>(def);
  def->SetTransactions(this, nullptr);
}

TRefServerTransactions::~TRefServerTransactions() { DoneTCS(FSection, false); }

void TRefServerTransactions::SetProcessor(TIntfPtr<IRefServerActionProcessor> processor) {
  FProcessor = processor ? processor : TIntfPtr<IRefServerActionProcessor>(new TDefaultRefServerActionProcessor());
}

std::vector<std::string> TRefServerTransactions::EnteredCollections() const {
  std::vector<std::string> r;
  for (const TEntered& e : FEntered) r.push_back(e.Name);
  return r;
}

// Searches the running commit's copy of the list, not the caller's. Between commits the list
// object may still exist, but emptied, and the answer is false.
bool TRefServerTransactions::HasItemAction(TReferentItem* item) {
  if (!FInProgress || !FActions || !item || !item->Collection()) return false;
  return FActions->FindAction(item, item->Collection()->Name()) != nullptr;
}

// The first entry for a name, compared without case, wins. If a collection stands at version 12
// when first entered and at 13 when a later action enters it again, FEntered keeps 12, which is
// what a rollback must restore.
void TRefServerTransactions::EnterCollection(TReferentCollection* c) {
  if (!c || !c->Synchronizer()) return;
  for (const TEntered& e : FEntered)
    if (SameText(e.Name, c->Name())) return;
  // Entering comes before the push: if it raises, FEntered holds no entry for a mode that was not
  // entered. The leave calls pass the beginning of this text, so the two spellings must stay in
  // step.
  c->EnterCollectionRPCMode(Format("<Transaction in %s>", {GetTaskName(GetTaskHandle())}));
  FEntered.push_back({c->Name(), c->GetDataVersion()});
}

void TRefServerTransactions::StartDBTransactions(uint32_t budgetMs) {
  FEntered.clear();
  FDatabases.clear();
  for (int32_t i = 0; i < FActions->Count(); ++i) {
    TActionItem* a = FActions->GetAction(i);
    TReferentCollection* c = a ? GetReferenceByName(a->ColName, true, false) : nullptr;
    IItemSaveLoadIntf* db = c ? c->ItemSaveLoad() : nullptr;
    // Several collections may share a database; it is listed once so that one transaction covers
    // them all.
    if (db && std::find(FDatabases.begin(), FDatabases.end(), db) == FDatabases.end()) FDatabases.push_back(db);
  }
  uint32_t start = platform::GetTickCount();
  for (;;) {
    // Decided before the attempt, so even a budget of 0 gives one full try, which is then also the
    // last.
    bool lastTry = ElapsedMs(start) >= budgetMs;
    size_t started = 0;
    try {
      // started counts the successes. If the third of three databases refuses, it stays 2, and
      // databases 1 and 0 are rolled back in that order.
      for (; started < FDatabases.size(); ++started)
        if (!FDatabases[started]->TryStartTransaction(0, lastTry, 1)) break;
    } catch (...) {
      // The last try raised: the transactions already started go back.
      for (size_t k = started; k-- > 0;) FDatabases[k]->RollbackTransaction();
      // Commit does not call RollbackDBTransaction when the start fails, so the list must be
      // emptied here.
      FDatabases.clear();
      throw;
    }
    if (started == FDatabases.size()) return;
    // All or none: give back what was taken and try again a little later,
    // so that two competing commits do not retry in lock-step.
    for (size_t k = started; k-- > 0;) FDatabases[k]->RollbackTransaction();
    if (lastTry) {
      FDatabases.clear();
      throw EBaseReferentException("Can not start the database transactions of a commit");
    }
    TaskSleep(RandomBackoffMs());
  }
}

void TRefServerTransactions::CommitDBTransactions() {
  while (!FDatabases.empty()) {
    IItemSaveLoadIntf* db = FDatabases.front();
    // A database leaves the list before its commit is called. If that call raises,
    // RollbackDBTransaction addresses just the databases whose commit was not begun.
    FDatabases.erase(FDatabases.begin());
    db->CommitTransaction();
  }
  // The remote-call mode ends after the last database commit, because until then a failure still
  // needs the names and versions in FEntered.
  for (const TEntered& e : FEntered)
    if (TReferentCollection* c = GetReferenceByName(e.Name, true, false)) c->LeaveCollectionRPCMode("<Transaction in ");
  FEntered.clear();
}

void TRefServerTransactions::RollbackDBTransaction() {
  for (IItemSaveLoadIntf* db : FDatabases) {
    // One database that fails to roll back is logged and the others still get their turn. The end
    // of the task is passed on instead of being swallowed.
    try {
      db->RollbackTransaction();
    } catch (...) {
      RethrowIfTaskTerminate();
      std::string cls, msg;
      DescribeCurrentException(cls, msg);
      LogRefArea(33, "RollbackDBTransaction %s(%s)", {cls, msg});
    }
  }
  FDatabases.clear();
  std::string names;
  for (const TEntered& e : FEntered) names += (names.empty() ? "" : ",") + e.Name;
  LogRefArea(24, "RollbackDBTransaction: Collections to set version: %s", {names});
  IItemSaveLoadIntf* current = nullptr;
  auto commitCurrent = [&] {
    if (!current) return;
    // The pointer is cleared before the commit, so a commit that raises is not repeated by the
    // handler below.
    IItemSaveLoadIntf* db = std::exchange(current, nullptr);
    db->CommitTransaction();
  };
  try {
    for (const TEntered& e : FEntered) {
      TReferentCollection* c = GetReferenceByName(e.Name, true, false);
      if (!c) continue;
      try {
        IItemSaveLoadIntf* db = c->ItemSaveLoad();
        // Neighbouring collections of one database share a transaction. With X and Y in database 1
        // and Z in database 2, X opens database 1, Y reuses it, Z commits it and opens database 2,
        // and the call after the loop commits that one.
        if (db != current) {
          commitCurrent();
          if (db && db->TryStartTransaction(-1, true, 1)) current = db;
        }
        c->SetDataVersion(e.Version);
        LogRefArea(24, "RollbackDBTransaction: Set collection %s version %d", {e.Name, int64_t(e.Version)});
      } catch (...) {
        RethrowIfTaskTerminate();
        std::string cls, msg;
        DescribeCurrentException(cls, msg);
        LogRefArea(33, "RollbackDBTransaction %s(%s)", {cls, msg});
      }
      // Stands behind the inner handler, so a collection whose version could not be set, with the
      // failure logged, still leaves remote-call mode.
      c->LeaveCollectionRPCMode("<Transaction in ");
    }
  } catch (...) {
    try {
      commitCurrent();
    } catch (...) {  // catch-all: inspects
      // The first failure is the one that goes on.
    }
    FEntered.clear();
    throw;
  }
  FEntered.clear();
  commitCurrent();
}

void TRefServerTransactions::RollbackActions(int32_t count, bool applied) {
  // Later actions may build on earlier ones, so the undoing runs backwards: a count of 3 visits 2,
  // 1, 0. The count is cut to the list's length, and a missing list gives no step at all.
  for (int32_t i = std::min(count, FActions ? FActions->Count() : 0) - 1; i >= 0; --i) {
    TActionItem* a = FActions->GetAction(i);
    if (!a) continue;
    try {
      GetSynchronizedReference(a->ColName)->InternalRollbackActionItem(*a, FStation, applied);
    } catch (...) {
      RethrowIfTaskTerminate();
      std::string cls, msg;
      DescribeCurrentException(cls, msg);
      LogRefArea(33, "InternalRollbackActionItem %s(%s)", {cls, msg});
    }
  }
}

void TRefServerTransactions::ReleaseCheckLocks() {
  // A record lock that the check took for the station is given back once
  // the commit is over, unless the write already released it.
  if (!FActions) return;
  for (int32_t i = 0; i < FActions->Count(); ++i) {
    TActionItem* a = FActions->GetAction(i);
    if (!a || !a->LockTakenHere) continue;
    // Cleared before the attempt, so a failing unlock is not tried a second time.
    a->LockTakenHere = false;
    try {
      TReferentCollection* c = GetReferenceByName(a->ColName, false, false);
      TReferentItem* item = c ? c->FindItem(a->ItemIdent) : nullptr;
      // The owner is compared because the write may have released the lock and another station may
      // hold the record by now.
      if (item && SameText(item->GetLockOwner(0), FStation)) item->UnlockRecordBy(FStation, 0);
    } catch (...) {
      RethrowIfTaskTerminate();
      std::string cls, msg;
      DescribeCurrentException(cls, msg);
      LogRefArea(33, "UnlockRecordBy %s(%s)", {cls, msg});
    }
  }
}

bool TRefServerTransactions::Commit(const std::string& station, TActionCollection& actions) {
  if (RefManager().Stopping) RefuseWhileStopping();
  if (!EnterTCS(FSection, -1, false, true)) throw EBaseReferentException("Can not enter the server transaction section");
  // Station and task belong to the commit that holds the section: a commit
  // queued behind the running one must not overwrite them.
  FStation = station;
  FTask = GetTaskHandle();
  FInProgress = true;
  // Runs last on every way out, since the rollback steps need the list and the station it clears.
  // FInProgress falls before the section is left; afterwards it would overwrite the flag of a
  // commit that was waiting.
  auto leave = [&] {
    FState = tsIdle;
    FStation.clear();
    if (FActions) FActions->FreeAll();
    FInProgress = false;
    LeaveTCS(FSection);
  };
  try {
    if (!FActions) FActions = std::make_unique<TActionCollection>();
    // The commit works on its own copy; the caller's list gets back nothing but ColVersion.
    FActions->CopyActions(actions);
    StartDBTransactions(RefManager().CommitLockTimeout);
    int32_t checked = 0;
    try {
      for (int32_t i = 0; i < FActions->Count(); ++i) {
        TActionItem* a = FActions->GetAction(i);
        TReferentItem* item = a->GetItem(nullptr);
        LogTaskFormatted(Format("CommitCheck(%s %s %d)", {OperationTypeName(a->Operation), a->ColName,
                                                          item ? item->GetIdent() : a->ItemIdent}));
        FState = tsChecking;
        Processor()->CheckAction(*a, station);
        // Counted after the check has returned. If the action at index 2 fails, checked is 2 and
        // the rollback undoes 1 and 0. The stop test follows the count so that the action just
        // checked is undone too.
        ++checked;
        if (RefManager().Stopping) RefuseWhileStopping();
      }
    } catch (...) {
      std::string cls, msg;
      DescribeCurrentException(cls, msg);
      LogRefArea(33, "tsCommitCheck %s(%s)", {cls, msg});
      // Set before the undoing starts, because MayRaiseInWaitStep reads it to keep waits inside
      // the rollback from raising.
      FState = tsCheckFailed;
      try {
        RollbackActions(checked, false);
      } catch (...) {  // catch-all: inspects
        // Logged by the step; the first failure goes on.
      }
      try {
        RollbackDBTransaction();
      } catch (...) {  // catch-all: inspects
      }
      // Goes over the whole list, so a lock taken by the action whose check failed is released as
      // well.
      ReleaseCheckLocks();
      throw;
    }
    // Saved before the apply loop, which overwrites the caller's versions one by one. An empty
    // entry is stored as 0 to keep the indices aligned.
    std::vector<TRefDataVersion> callerVersions;
    for (int32_t i = 0; i < actions.Count(); ++i)
      callerVersions.push_back(actions.GetAction(i) ? actions.GetAction(i)->ColVersion : 0);
    int32_t touched = 0;
    try {
      for (int32_t i = 0; i < FActions->Count(); ++i) {
        TActionItem* a = FActions->GetAction(i);
        LogTaskFormatted(Format("Commit(%s %s %d)", {OperationTypeName(a->Operation), a->ColName, a->ItemIdent}));
        FState = tsApplying;
        touched = i + 1;
        Processor()->ApplyAction(*a, station);
        if (TActionItem* mine = actions.GetAction(i)) mine->ColVersion = a->ColVersion;
      }
      // From here 0 means that every action was applied and a failure comes from the database
      // commit. With five actions, a failure in the third gives touched 3 and undoes 2 to 0; a
      // failing database commit undoes 4 to 0.
      touched = 0;
      CommitDBTransactions();
    } catch (...) {
      std::string cls, msg;
      DescribeCurrentException(cls, msg);
      LogRefArea(33, "tsCommitExec %s(%s)", {cls, msg});
      FState = tsApplyFailed;
      // The failing action may have changed its item half-way: it is undone
      // with the applied ones.
      int32_t applied = touched > 0 ? touched : FActions->Count();
      try {
        RollbackActions(applied, true);
        // A second pass over the whole list, including actions not reached by the apply loop,
        // releases what their checks took.
        RollbackActions(FActions->Count(), false);
      } catch (...) {  // catch-all: inspects
      }
      try {
        RollbackDBTransaction();
      } catch (...) {  // catch-all: inspects
      }
      ReleaseCheckLocks();
      // The caller's actions keep the versions they came with.
      for (int32_t i = 0; i < actions.Count(); ++i)
        if (TActionItem* mine = actions.GetAction(i)) mine->ColVersion = callerVersions[size_t(i)];
      throw;
    }
    ReleaseCheckLocks();
  } catch (...) {
    leave();
    throw;
  }
  leave();
  return true;
}

// ---- entry points ----------------------------------------------------------------------

TRefServerTransactions* ServerTransactions() { return Transactions; }

void FreeServerTransactions() {
  delete Transactions;
  Transactions = nullptr;
}

bool CommitActions(const std::string& station, TActionCollection& actions) {
  // A long list is reported, not refused. Exactly 1000 actions give no summary.
  if (actions.Count() > 1000) {
    std::map<std::string, int32_t> perCollection;
    for (int32_t i = 0; i < actions.Count(); ++i)
      if (TActionItem* a = actions.GetAction(i)) ++perCollection[a->ColName];
    std::string lines;
    for (const auto& [name, n] : perCollection)
      lines += (lines.empty() ? "" : "\r\n") + Format("%d actions for %s", {n, name});
    LogRefArea(33, "TRefSynchronizer.CommitActions for %d actions! %s", {actions.Count(), lines});
  }
  if (!Transactions) Transactions = new TRefServerTransactions();
  return Transactions->Commit(station, actions);
}

bool IsServerTransactionActive() { return Transactions && Transactions->InProgress(); }

// Sees just the moment of each poll: a commit queued behind the running one prolongs the wait, and
// a new one may start right after the return.
void WaitServerTransactions() {
  while (IsServerTransactionActive()) TaskSleep(100);
}

// Answers false just for the task that is undoing a failed commit, whose rollback must not be cut
// short by a wait. With Task() 7 in tsApplyFailed, task 7 gets false and task 8 gets true.
bool MayRaiseInWaitStep() {
  if (!Transactions || !Transactions->InProgress()) return true;
  uint8_t s = Transactions->State();
  return !((s == tsCheckFailed || s == tsApplyFailed) && Transactions->Task() == GetTaskHandle());
}

IRefServerActionProcessor* ServerTransactionProcessor() {
  QV_ASSERT(Transactions != nullptr, kRefServerTxModule, "No server transaction object");
  return Transactions->Processor();
}

void ProcessorLoadItem(TActionItem& action, const std::string& station, TReferentItem* item) {
  ServerTransactionProcessor()->LoadItemFromAction(action, station, item);
}

void RefCommitServerActions(const std::string& callerStation, TActionCollection& actions, int32_t timeoutMs) {
  // Checked here as well as in RefCommitServerCall, because this function can be called directly
  // with a list already read.
  CheckReferenceServerCaller("RefCommit", callerStation);
  // Reference data is touched only on the task thread.
  RunInTrustedTask("RefCommit", {}, [&](tDynIntegerArray&) {
    TWaitTimeouts saved{};
    // A time-out of 0 or below leaves the present wait times alone. Lowered ones must be restored
    // on both ways out, or later work would inherit them.
    bool lowered = timeoutMs > 0;
    if (lowered) LowerWaitTimeouts(saved, static_cast<uint32_t>(timeoutMs));
    try {
      CommitActions(UpperCase(callerStation), actions);
    } catch (...) {
      if (lowered) RestoreWaitTimeouts(saved);
      throw;
    }
    if (lowered) RestoreWaitTimeouts(saved);
  });
}

std::string RefCommitServerCall(const std::string& callerStation, const std::string& actionsStream,
                                int32_t timeoutMs) {
  // The caller is checked before the stream is parsed, so a refused station's data is not read at
  // all.
  CheckReferenceServerCaller("RefCommit", callerStation);
  // The stream is read on the calling thread: it touches no reference data.
  auto actions = std::make_unique<TActionCollection>();
  ReadRefCommitStream(actionsStream, *actions);
  RefCommitServerActions(callerStation, *actions, timeoutMs);
  // Written after the commit, so the answer carries the new ColVersion values.
  return WriteRefCommitStream(*actions);
}

}  // namespace qv
