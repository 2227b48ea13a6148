#pragma once
// The journal applier: keeps one replicated local database (a database
// alias) at the data version of the replication source. It applies the
// numbered journals of the incoming storage in strict number order, each
// whole in one transaction of the database or not at all, and replaces the
// whole database file by a downloaded backup when journals cannot bring it up
// to date. A worker thread keeps applying whatever arrives; the rest of the
// program hears of new versions through system notifications.
//
// Journal N brings the database from data version N-1 to N: the journal's own
// last statement writes N into the version table, which is what the applier
// checks after running it.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/object/intf.h"
#include "db/dbintf.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

// Follows the changes of each applied journal into the program's in-memory
// reference collections.
class IReloadForTransaction : public virtual IInterface {
 public:
  // The rows journal `version` changed were committed: load them.
  virtual void LoadItems(int64_t version) = 0;
  // The journal was rolled back: forget the rows it changed.
  virtual void ClearPending() = 0;
  virtual void BeforeBackupReload(int64_t version) = 0;
  virtual void AfterBackupReload(const std::vector<int32_t>& collections, int64_t version) = 0;
};
using IReloadForTransactionPtr = TIntfPtr<IReloadForTransaction>;

// Told of the progress of the journals applied at the start.
class IDBSyncApplierProgress : public virtual IInterface {
 public:
  virtual void OnProgress(const std::string& alias, bool applying, int64_t first, int64_t next, int64_t last) = 0;
};
using IDBSyncApplierProgressPtr = TIntfPtr<IDBSyncApplierProgress>;

class IDBSyncApplier : public virtual IInterface {
 public:
  // Announces the database's version; with a thread, keeps applying journals
  // until Stop.
  virtual void Start(const IReloadForTransactionPtr& listener, bool withThread) = 0;
  // Ends the worker thread and waits for it.
  virtual void Stop() = 0;
  // Runs once before the references load: takes a newer backup when one is
  // due (mode not 0, or no database file) and applies the pending journals,
  // until TDBSyncApplierTimes::StartDeadlineMs; a journal that fails for
  // want of time ends it at once, without the retries.
  // Always true; a missing database and backup raise ENoConnection when
  // raiseIfMissing is set.
  virtual bool UpdateBeforeLoading(uint8_t mode, bool applyJournals, int64_t versionInDBFile, bool raiseIfMissing,
                                   const IDBSyncApplierProgressPtr& progress, bool forceReload) = 0;
  // Applies the journals that follow the database's version, as long as they
  // apply; returns at once while a backup reload holds the applier.
  virtual void ProcessJournal() = 0;
  // Replaces the database by the newest incoming backup when it reaches
  // version; newVersion is the backup's number, -1 when none was taken.
  // sameLineage: the backup comes from the database's own lineage (the
  // service's database did not change), so one that does not pass the
  // database's data version would only undo applied journals and is left
  // alone; a backup of a new lineage is taken whatever its number.
  virtual void ReloadBackup(const std::vector<int32_t>& collections, int64_t version, bool sameLineage,
                            int64_t& newVersion) = 0;
  // The database's data version.
  virtual int64_t GetVersion() = 0;
  virtual std::string GetAlias() = 0;
  // The backup manager of a station with an output side, else nullptr.
  virtual TIntfPtr<ISQLiteBackupManager> GetBackupManager() = 0;
};
using IDBSyncApplierPtr = TIntfPtr<IDBSyncApplier>;

// What the appliers tell the one who runs them (the start/stop manager), in
// the applier's thread. A receiver guards its own state: several appliers
// may call it at once.
class IDBSyncApplierEvents : public virtual IInterface {
 public:
  // The journal was given up and archived as bad: a backup at or after it is due.
  virtual void JournalGivenUp(const std::string& alias, int64_t journal) = 0;
  // The journals are stuck behind a newer backup from this one on: the stop action is due.
  virtual void JournalsStuck(const std::string& alias, int64_t journal) = 0;
};
using IDBSyncApplierEventsPtr = TIntfPtr<IDBSyncApplierEvents>;

// Every registered receiver hears every applier of the process; the slot
// returned is given back to remove the receiver.
int32_t AddDBSyncApplierEvents(const IDBSyncApplierEventsPtr& events);
void RemoveDBSyncApplierEvents(int32_t slot);

// The notifications the applier sends.
inline constexpr const char* kNotifyVersionApplied = "qv.refs.%s.version.applied";
inline constexpr const char* kNotifyVersionDB = "qv.refs.%s.version.db";
inline constexpr const char* kNotifyJournalError = "qv7.dbsSync.applier.error.journal";
inline constexpr const char* kNotifyStopRestartReady = "qv7.dbsSync.applier.stop.restart.ready";

// The waits of the applier (ms of the process clock; each ends at Stop).
struct TDBSyncApplierTimes {
  int64_t FirstRetryMs = 1000;
  int64_t SecondRetryMs = 5000;
  int64_t FreshCopyWaitMs = 300000;
  int64_t FreshCopyPollMs = 200;
  int64_t FailurePauseMs = 60000;
  int64_t IdleMs = 500;
  int64_t CommitRetryMs = 2000;
  int64_t CleanupEveryMs = 300000;
  // How long the statements of one journal may run (0: no limit); -1 takes
  // the input configuration's JournalTimeLimit.
  int64_t JournalTimeLimitMs = -1;
  // The memory limits of a journal's statements in bytes (0: none of the
  // program's own, see TForeignSQLLimits); -1 takes the input
  // configuration's JournalLengthLimit and JournalHeapLimit.
  int64_t JournalLengthLimit = -1;
  int64_t JournalHeapLimit = -1;
  // Until when (process clock, ms) UpdateBeforeLoading may apply journals:
  // the start must not outlast the service manager's patience. What is left
  // then, and a journal that runs out of its time at the start, is not tried
  // again there: the start goes on, and the worker thread takes it up once
  // the program runs.
  int64_t StartDeadlineMs = std::numeric_limits<int64_t>::max();
};

// database gives the engine of the alias and takes a new one after the file
// was replaced by a backup. packed: journals are 7z archives. skipGuidCheck:
// the journal's old transaction GUID is not compared with the database's.
IDBSyncApplierPtr CreateDBSyncApplier(const TIntfPtr<IDBSyncConf>& conf, bool packed, const IQVDBIntfHolderPtr& database,
                                      const std::string& alias, const IQVDatabaseConfigPtr& databaseConfig,
                                      const TIntfPtr<IDBSyncStorages>& storages, bool skipGuidCheck,
                                      const TDBSyncApplierTimes& times = {});

}  // namespace qv
