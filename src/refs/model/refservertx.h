#pragma once
// Server transactions: the reference server applies a station's list of
// actions (refs/refactions.h) all or nothing. Every action is checked (locks,
// rights, rollback information), then all are applied inside one transaction
// of every local database concerned; a failure undoes what was done, in
// reverse order, rolls the databases back and puts each involved collection's
// data version back. One commit runs at a time in the process. Contract:
// docs/reference-data.md "Server transactions".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/object/intf.h"
#include "base/object/referint.h"
#include "base/tasks/tasks.h"
#include "refs/model/refactions.h"

namespace qv {

class TReferentCollection;
class TReferentItem;
class IItemSaveLoadIntf;
class TRefServerTransactions;

// The steps of a commit that item classes of other layers may replace.
class IRefServerActionProcessor : public IInterface {
 public:
  // Reads the item from the action's Parameter ("net" string).
  virtual void LoadItemFromAction(TActionItem& action, const std::string& station, TReferentItem* item) = 0;
  // The collection synchronizer's server-side preparation of the write.
  virtual TReferentItem* PrepareItemForWrite(TReferentCollection* collection, const std::string& station,
                                             TActionItem& action) = 0;
  // The item to delete (waiting for a running remote call on it), nil when
  // it does not exist.
  virtual TReferentItem* FindItemForDelete(TReferentCollection* collection, TActionItem& action) = 0;
  virtual void CheckAction(TActionItem& action, const std::string& station) = 0;
  virtual void ApplyAction(TActionItem& action, const std::string& station) = 0;
  virtual void SetTransactions(TRefServerTransactions* transactions, IRefServerActionProcessor* next) = 0;
};

class TDefaultRefServerActionProcessor : public TCountedIntf<IRefServerActionProcessor> {
 public:
  void LoadItemFromAction(TActionItem& action, const std::string& station, TReferentItem* item) override;
  TReferentItem* PrepareItemForWrite(TReferentCollection* collection, const std::string& station,
                                     TActionItem& action) override;
  TReferentItem* FindItemForDelete(TReferentCollection* collection, TActionItem& action) override;
  void CheckAction(TActionItem& action, const std::string& station) override;
  void ApplyAction(TActionItem& action, const std::string& station) override;
  // next must be nil: "This class must be always last in chain".
  void SetTransactions(TRefServerTransactions* transactions, IRefServerActionProcessor* next) override;

 private:
  TRefServerTransactions* FTransactions = nullptr;
};

// Commit states.
enum : uint8_t { tsIdle = 0, tsChecking = 1, tsCheckFailed = 2, tsApplying = 3, tsApplyFailed = 4 };

class TRefServerTransactions {
 public:
  TRefServerTransactions();
  ~TRefServerTransactions();
  TRefServerTransactions(const TRefServerTransactions&) = delete;
  TRefServerTransactions& operator=(const TRefServerTransactions&) = delete;

  // Checks and applies actions for station; true, or the first failure
  // raised after everything was undone. Refused with an error while the
  // reference manager stops. The caller's actions receive the new data
  // versions.
  bool Commit(const std::string& station, TActionCollection& actions);
  // Whether the running commit holds an action for the item.
  bool HasItemAction(TReferentItem* item);
  // Puts a collection with a synchronizer into remote-call mode for the
  // commit and remembers its data version for a rollback.
  void EnterCollection(TReferentCollection* collection);
  // Starts a transaction on every database of the actions' collections, all
  // or none, retrying with a random back-off until budgetMs has passed; the
  // last try raises the database's time-out error.
  void StartDBTransactions(uint32_t budgetMs);
  void CommitDBTransactions();
  // Rolls the databases back, then puts every entered collection's data
  // version back and ends its remote-call mode.
  void RollbackDBTransaction();
  // Undoes actions count-1 .. 0 of the commit's copy (applied: restore from
  // rollback information; else release what the check took).
  void RollbackActions(int32_t count, bool applied);

  uint8_t State() const { return FState; }
  bool InProgress() const { return FInProgress; }
  int32_t Task() const { return FTask; }
  const std::string& Station() const { return FStation; }
  IRefServerActionProcessor* Processor() const { return FProcessor.Get(); }
  // Installs a processor (its chain ends in the default one).
  void SetProcessor(TIntfPtr<IRefServerActionProcessor> processor);
  // The databases and entered collections of the running commit.
  const std::vector<IItemSaveLoadIntf*>& Databases() const { return FDatabases; }
  std::vector<std::string> EnteredCollections() const;

 private:
  struct TEntered {
    std::string Name;
    TRefDataVersion Version;  // the version before this commit changed it
  };
  void ReleaseCheckLocks();
  tTaskCriticalSection FSection;
  std::unique_ptr<TActionCollection> FActions;
  std::vector<TEntered> FEntered;
  std::vector<IItemSaveLoadIntf*> FDatabases;
  uint8_t FState = tsIdle;
  int32_t FTask = -1;
  std::string FStation;
  bool FInProgress = false;
  TIntfPtr<IRefServerActionProcessor> FProcessor;
};

// The process's transaction object; nil before the first commit.
TRefServerTransactions* ServerTransactions();
// Frees it (program end).
void FreeServerTransactions();

// The commit of the server function "RefCommit": logs a per-collection
// summary for more than 1000 actions, then commits.
bool CommitActions(const std::string& station, TActionCollection& actions);
// Polls every 100 ms until no commit runs.
void WaitServerTransactions();
bool IsServerTransactionActive();
// LoadItemFromAction of the running transaction's processor chain.
void ProcessorLoadItem(TActionItem& action, const std::string& station, TReferentItem* item);
// The running commit's processor (asserts a transaction object).
IRefServerActionProcessor* ServerTransactionProcessor();

// The commit of a list the kernel already read (the function's object
// factory made it): checks the caller and commits on the task thread with
// the wait time-outs lowered to timeoutMs when it is above 0; the actions
// are updated in place.
void RefCommitServerActions(const std::string& callerStation, TActionCollection& actions, int32_t timeoutMs);
// The server function "RefCommit" for callerStation (the kernel's identity of
// the caller): checks the caller, reads the "RefCommit" stream, hands the
// commit to the task thread (with the wait time-outs lowered to timeoutMs
// when it is above 0) and answers the updated actions as a "RefCommit"
// stream. Any refusal or failure raises.
std::string RefCommitServerCall(const std::string& callerStation, const std::string& actionsStream,
                                int32_t timeoutMs);

}  // namespace qv
