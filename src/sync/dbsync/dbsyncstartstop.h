#pragma once
// The start and stop of replication per database alias: one program-wide
// manager ties together the downloader, the applier and the backups of every
// replicated alias. At the start it runs each alias's initial update (the
// downloader's one-time decision, then the applier's pending journals),
// repairs a damaged database file from a local backup, and registers the
// parts; while the program runs it hears the downloader's states and the
// applier's notifications and carries out the configured stop action (log
// only, restart the program, or reload the databases from new backups); at
// the end it stops every thread.
//
// Signals arrive on downloader threads and on notification senders at the
// same time: the flags are atomics and the alias list is held under a lock,
// never while a part is called.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "base/log/sysnotify.h"
#include "base/object/intf.h"
#include "db/dbintf.h"
#include "platform/mutex.h"
#include "sync/dbsync/dbsyncapplier.h"
#include "sync/dbsync/dbsyncdownloader.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

// The local backups an alias makes of its own database, as far as the
// manager asks them (the backup manager of an output-side station).
class IDBSyncAliasBackups : public virtual IInterface {
 public:
  virtual std::string GetAlias() = 0;
  // The newest backup's number, -1 when there is none.
  virtual int64_t LastBackupVersion() = 0;
  // Makes a backup at version n when the journals reach it; its number, or
  // -1 when none could be made.
  virtual int64_t MakeBackupFor(int64_t n) = 0;
};

class IDBSyncStartStopManager : public virtual IInterface {
 public:
  // Examines the database file and repairs it from the newest good local
  // backup of the alias; false when the file was set aside as ".bad".
  virtual bool IntCheckRepairDatabase(const IQVDBIntfHolderPtr& database, const std::string& alias,
                                      const IQVDatabaseConfigPtr& databaseConfig,
                                      const TIntfPtr<IDBSyncStorages>& storages) = 0;
  virtual void AddDownloader(const TIntfPtr<IDBSyncDownloader>& downloader) = 0;
  virtual void AddApplier(const IDBSyncApplierPtr& applier) = 0;
  // Starts the applier's worker thread with reload following its journals
  // into the loaded collections (reload may be null).
  virtual void AttachReload(const IDBSyncApplierPtr& applier, const IReloadForTransactionPtr& reload) = 0;
  virtual void AddBackupManager(const TIntfPtr<IDBSyncAliasBackups>& backups) = 0;
  // A backup of alias at or after n (raises 4161 when none can be had).
  virtual int64_t GetBackupForTransaction(const std::string& alias, int64_t n) = 0;
  // Stops every downloader and every applier; every wait of the manager
  // (a reload waiting for a backup, a switch waiting for its stop action)
  // ends at once.
  virtual void StopAll() = 0;
  // Drops the alias's database file for the one the service has: tells the
  // alias's downloader that the service ends at the file's data version,
  // waits (at most 60 s) for the stop action that follows, then closes the
  // alias and deletes the file. An alias without a downloader is left as it
  // is: nothing would bring its data back.
  virtual void SwitchDatabase(TQVDBIntfClass engine, const std::string& alias, const std::string& versionRow,
                              const std::string& file) = 0;
  // The program's restart request (once per run).
  virtual void SetRestartRequest(std::function<void()> request) = 0;
  // The reference collections a reload of all aliases loads again.
  virtual void SetReloadList(std::function<std::vector<int32_t>()> list) = 0;
  virtual bool GetInitialUpdateFlag() = 0;
  virtual void SetInitialUpdateFlag(bool value) = 0;
  // Whether alias needs no backup (raises 4160 for an unknown alias).
  virtual bool AliasIsSettled(const std::string& alias) = 0;
  // The appliers in the order they were added (for attaching the reloads).
  virtual std::vector<IDBSyncApplierPtr> Appliers() = 0;
};
using IDBSyncStartStopManagerPtr = TIntfPtr<IDBSyncStartStopManager>;

// The waits of the manager (ms); tests shorten them.
struct TDBSyncStartStopTimes {
  int32_t ServerWaitMs = 5000;     // between two tries to reach the server at the start
  int32_t BackupWaitMs = 3000;     // a reload waiting for an alias that still needs its backup
  int32_t SwitchWaitMs = 60000;    // a switch waiting for the stop action
  // Until when (process clock, ms) the start may apply journals, a repair's
  // among them (TDBSyncApplierTimes::StartDeadlineMs).
  int64_t StartJournalDeadlineMs = std::numeric_limits<int64_t>::max();
};

class TIntDBSyncStartStopManager : public TInterfacedObject,
                                   public IDBSyncStartStopManager,
                                   public IDBSyncOnDownloadStop,
                                   public IDBSyncApplierProgress {
 public:
  TIntDBSyncStartStopManager(const TIntfPtr<IDBSyncConf>& conf, TDBSyncStartStopTimes times = {});
  ~TIntDBSyncStartStopManager() override;

  bool IntCheckRepairDatabase(const IQVDBIntfHolderPtr& database, const std::string& alias,
                              const IQVDatabaseConfigPtr& databaseConfig,
                              const TIntfPtr<IDBSyncStorages>& storages) override;
  void AddDownloader(const TIntfPtr<IDBSyncDownloader>& downloader) override;
  void AddApplier(const IDBSyncApplierPtr& applier) override;
  void AttachReload(const IDBSyncApplierPtr& applier, const IReloadForTransactionPtr& reload) override;
  void AddBackupManager(const TIntfPtr<IDBSyncAliasBackups>& backups) override;
  int64_t GetBackupForTransaction(const std::string& alias, int64_t n) override;
  void StopAll() override;
  void SwitchDatabase(TQVDBIntfClass engine, const std::string& alias, const std::string& versionRow,
                      const std::string& file) override;
  void SetRestartRequest(std::function<void()> request) override;
  void SetReloadList(std::function<std::vector<int32_t>()> list) override;
  bool GetInitialUpdateFlag() override { return FInitialUpdate; }
  void SetInitialUpdateFlag(bool value) override { FInitialUpdate = value; }
  bool AliasIsSettled(const std::string& alias) override;
  std::vector<IDBSyncApplierPtr> Appliers() override;

  // IDBSyncOnDownloadStop
  void DownloadStateChanged(const std::string& alias, uint8_t state) override;
  // IDBSyncApplierProgress: lets the other tasks run.
  void OnProgress(const std::string& alias, bool applying, int64_t first, int64_t next, int64_t last) override;
  // What the appliers tell (IDBSyncApplierEvents, through TEvents).
  void JournalGivenUp(const std::string& alias, int64_t journal);
  void JournalsStuck(const std::string& alias, int64_t journal);

  // Carries out the configured stop action now.
  void StopAction();
  // Reloads every alias that is ready from its new backup.
  void ReloadAll();
  int32_t ServerWaitMs() const { return FTimes.ServerWaitMs; }
  bool Reloading() const { return FReloading; }
  bool Stopped() const { return FStopped; }

 private:
  struct TAlias {
    IDBSyncApplierPtr Applier;
    TIntfPtr<IDBSyncDownloader> Downloader;
    uint8_t DownloaderState = 0;
    TIntfPtr<IDBSyncAliasBackups> Backups;
    int64_t RequestedVersion = -1;
  };
  class TEvents;
  void RequestRestart();
  TAlias Snapshot(const std::string& alias, bool& found);

  TIntfPtr<IDBSyncConf> FConf;
  TDBSyncStartStopTimes FTimes;
  platform::TMutex FLock;
  std::map<std::string, TAlias> FAliases GUARDED_BY(FLock);
  std::vector<std::string> FOrder GUARDED_BY(FLock);
  std::function<void()> FRestartRequest GUARDED_BY(FLock);
  std::function<std::vector<int32_t>()> FReloadList GUARDED_BY(FLock);
  std::atomic<bool> FInitialUpdate{false};
  std::atomic<bool> FActionPending{false};
  std::atomic<bool> FActionDone{false};
  std::atomic<bool> FWaitingDone{false};
  std::atomic<bool> FReloading{false};
  std::atomic<bool> FRestartRequested{false};
  std::atomic<bool> FStopped{false};
  int32_t FEventsSlot = -1;
};

// How the start waits for the replication service. Stopped: the start is
// being stopped (it also answers the stop check of the download's thread, so
// that a transfer under way ends). RunBlocking: runs the download so that the
// caller's loop and tasks go on meanwhile (a thread of its own) and returns
// when it ended; none: it runs here. Sleep: the pause between tries; none:
// TaskSleep.
struct TDBSyncStartWaits {
  std::function<bool()> Stopped;
  std::function<void(const std::function<void()>&)> RunBlocking;
  std::function<void(int32_t ms)> Sleep;
};

// The program-wide manager and the start steps per alias.
class TDBSyncStartStopManager {
 public:
  // Makes the manager (a second call: assertion "TDBSyncStartStopManager repeated Init").
  static void Init(const TIntfPtr<IDBSyncConf>& conf, TDBSyncStartStopTimes times = {});
  // The manager (before Init: assertion "TDBSyncStartStopManager not initialized").
  static IDBSyncStartStopManagerPtr GetManager();
  static bool Initialized();
  // Forgets the manager (the end of the program, tests).
  static void Done();

  // Applies what is pending before the references load; without a server
  // and waitForServer false raises 2042 naming "StartApplierInitialUpdate".
  static void StartApplierInitialUpdate(const TIntfPtr<IDBSyncConf>& conf, const IDBSyncApplierPtr& applier,
                                        int64_t versionInDBFile, bool waitForServer, uint8_t mode,
                                        bool journalsAllowed, bool forceReload,
                                        const std::function<bool()>& stopped = nullptr);
  // The downloader's one-time decision, repeated while the server cannot be
  // reached and the caller waits; registers the downloader and starts its
  // threads. reload: a new backup was taken. dbMinCompatible is the local
  // file's minimal compatible structure version (0: none); a file that needs
  // a newer program than programStructureVersion raises 732.
  // waits: how the start waits (see TDBSyncStartWaits); a stop ends the
  // download under way and the waits for the server, and raises 2042.
  static void StartDownloaderInitialUpdate(const TIntfPtr<IDBSyncConf>& conf,
                                           const TIntfPtr<IDBSyncDownloader>& downloader, uint32_t callerFlags,
                                           bool waitForServer, bool& reload, int64_t versionInDBFile,
                                           const std::string& databaseName, int32_t dbMinCompatible,
                                           int32_t programStructureVersion, const TDBSyncStartWaits& waits = {});
};

}  // namespace qv
