#include "shell/replstart.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "base/errors/logareas.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/varrecut.h"
#include "db/dbtools.h"
#include "db/sqlrefs/refsbase.h"
#include "kernel/kestrix.h"
#include "shell/kernelbind.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "shell/shelllog.h"
#include "shell/shellsvc.h"
#include "platform/taskterminate.h"
#include "sync/dbsync/dbsyncdownloader.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsyncreload.h"
#include "sync/dbsync/dbsyncstartstop.h"
#include "sync/dbsync/dbsyncstorages.h"
#include "sync/dbsync/dbsynctools.h"
#include "sync/dbsync/dbsyncwebdav.h"
#include "sync/refsync/peeraddr.h"
#include "sync/uplink/confupdater.h"
#include "sync/uplink/dbsyncauth.h"

namespace qv {

namespace {

// The downloader's state goes to the uplink's resolver of the source.
// The backups of one alias as the start/stop manager asks for them.
class TAliasBackups : public TCountedIntf<IDBSyncAliasBackups> {
 public:
  explicit TAliasBackups(TIntfPtr<ISQLiteBackupManager> manager) : FManager(std::move(manager)) {}
  std::string GetAlias() override { return FManager->GetAlias(); }
  int64_t LastBackupVersion() override { return FManager->GetLastBackupVersion(true); }
  int64_t MakeBackupFor(int64_t n) override {
    FManager->EnsureBackupFor(n);
    const int64_t last = FManager->GetLastBackupVersion(true);
    return last >= n ? last : -1;
  }

 private:
  TIntfPtr<ISQLiteBackupManager> FManager;
};

class TUplinkSourceListener : public TCountedIntf<IDBSyncOnDownloadStop> {
 public:
  TUplinkSourceListener(TConfUpdater& updater, TIntfPtr<IDBSyncDownloadConf> conf)
      : FUpdater(updater), FConf(std::move(conf)) {}
  void DownloadStateChanged(const std::string& alias, uint8_t state) override {
    FUpdater.DBSyncDownloadStateChanged(alias, FConf, state);
  }

 private:
  TConfUpdater& FUpdater;
  TIntfPtr<IDBSyncDownloadConf> FConf;
};

// The downloader of an alias as the start uses it: its one-time decision
// raises every failure, so that the failure is known; a start that has a
// database file goes on without the service as before, and the failure is
// kept to be told. A failure that is no wait for the service names the
// source it came from.
class TStartDownloader : public TCountedIntf<IDBSyncDownloader> {
 public:
  TStartDownloader(TIntfPtr<IDBSyncDownloader> inner, TIntfPtr<IDBSyncDownloadConf> conf)
      : FInner(std::move(inner)), FConf(std::move(conf)) {}
  void AddOnDownloadStop(const TIntfPtr<IDBSyncOnDownloadStop>& listener) override { FInner->AddOnDownloadStop(listener); }
  void DownloadBeforeUpdating(int64_t dbVersion, uint32_t flags, bool& reload) override {
    try {
      FInner->DownloadBeforeUpdating(dbVersion, flags | dbuRaiseErrors, reload);
    } catch (const ENoConnection&) {
      throw;  // the start waits for the service (or goes on with its file)
    } catch (const EWebDAVSocketError&) {
      throw;
    } catch (const std::exception& e) {
      RethrowIfTaskTerminate();
      const std::string failure = "replication of " + FInner->GetAlias() + " from " + FConf->GetSourceURL() +
                                  " failed: " + PlainErrorText(e.what());
      {
        platform::TLockGuard l(FLock);
        FFailure = failure;
      }
      if (flags & dbuRaiseErrors) throw Exception(failure);
    }
  }
  void SetRequestedBackup(int64_t n) override { FInner->SetRequestedBackup(n); }
  void SetRemoteEnd(int64_t n) override { FInner->SetRemoteEnd(n); }
  void ResetRemoteEnd(int64_t n) override { FInner->ResetRemoteEnd(n); }
  void StartThreads() override { FInner->StartThreads(); }
  void StopAll() override { FInner->StopAll(); }
  std::string GetAlias() override { return FInner->GetAlias(); }
  void WakeUp() override { FInner->WakeUp(); }
  bool WaitSingleIteration(int32_t timeoutMs) override { return FInner->WaitSingleIteration(timeoutMs); }
  // The failure of the one-time decision ("" when it reached the service).
  std::string Failure() {
    platform::TLockGuard l(FLock);
    return FFailure;
  }

 private:
  TIntfPtr<IDBSyncDownloader> FInner;
  TIntfPtr<IDBSyncDownloadConf> FConf;
  platform::TMutex FLock;
  std::string FFailure GUARDED_BY(FLock);
};

// A downloader that failed at the start does not serve its alias until a
// pass of it succeeds: the operator sees it until then.
class TNotServingUntilDownloaded : public TCountedIntf<IDBSyncOnDownloadStop> {
 public:
  void DownloadStateChanged(const std::string& alias, uint8_t state) override {
    if ((state & dlsError) == 0) SetNotServing(NotServingPart(alias), "");
  }
  static std::string NotServingPart(const std::string& alias) { return "replication of " + alias; }
};

// While a step of the start may wait long (the replication service's
// requests, 30 s each, tried four times, and the waits for the service),
// the service manager hears every few seconds that the start goes on, so
// that its start time-out does not end it meanwhile.
class TStartExtender {
 public:
  TStartExtender() {
    ExtendStartupTimeout(kExtendMs);
    FThread = std::thread([this] {
      int64_t sent = platform::RealNowMs();
      while (!FDone.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (platform::RealNowMs() - sent >= kEveryMs) {
          ExtendStartupTimeout(kExtendMs);
          sent = platform::RealNowMs();
        }
      }
    });
  }
  ~TStartExtender() {
    FDone = true;
    FThread.join();
  }
  TStartExtender(const TStartExtender&) = delete;
  TStartExtender& operator=(const TStartExtender&) = delete;
  static constexpr int kExtendMs = 45000, kEveryMs = 10000;

 private:
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

// How long the start may apply journals, all databases together: half the
// 120 s the service manager gives the start (kServiceStartTimeoutSec), the
// other half left for the downloads and the loading of the references. What
// is left then is applied once the program runs.
constexpr int64_t kStartJournalsMs = 60000;

struct TReplicationState {
  platform::TMutex Lock;
  TIntfPtr<IDBSyncConf> Conf GUARDED_BY(Lock);
  int64_t JournalDeadlineMs GUARDED_BY(Lock) = platform::kNever;
  std::unique_ptr<TConfUpdater> Updater GUARDED_BY(Lock);
};
TReplicationState& Replication() {
  static TReplicationState s;
  return s;
}

}  // namespace

TConfUpdaterEnv KernelReplicationSourceEnv() {
  TConfUpdaterEnv env;
  env.Ping = [](const std::string& server) { return kestrix::RPCPing(server); };
  env.PeerAddress = KestrixToIP;
  env.HttpPort = [](const std::string& server, int timeoutMs) {
    TArrayOfConst results;
    if (!kestrix::RPCExecWArgsVarRec(nullptr, server, "VarRecHTTPPort", TOpenArray(), results, timeoutMs, nullptr))
      throw Exception(FormatText("VarRecHTTPPort of %s failed (%d)", server.c_str(), kestrix::LastRemoteErrorCode()));
    std::vector<int64_t> answer;
    for (size_t i = 0; i < results.size(); ++i) answer.push_back(VarRecToInt64(results.At(i)));
    return answer;
  };
  env.RunInTaskThread = [](const std::string& name, const std::function<void()>& work) {
    RunInTrustedTask(name, {}, [&work](tDynIntegerArray&) { work(); });
  };
  return env;
}

void InitReplicationStart(const TIntfPtr<IDBSyncConf>& conf, const std::string& uplinkServer) {
  TReplicationState& s = Replication();
  platform::TLockGuard l(s.Lock);
  if (s.Conf) return;
  s.Conf = conf;
  s.JournalDeadlineMs = platform::Clock().NowMs() + kStartJournalsMs;
  TDBSyncStartStopTimes times;
  times.StartJournalDeadlineMs = s.JournalDeadlineMs;
  TDBSyncStartStopManager::Init(conf, times);
  TIntfPtr<IDBSyncDownloadConf> download = conf->GetDownloadConf();
  if (download && download->GetConfiguredSourceURL() == kDBSyncAutoUplink)
    s.Updater = std::make_unique<TConfUpdater>(uplinkServer, "dbsyncSrv", KernelReplicationSourceEnv());
}

void StartReplicatedAlias(const TReplicatedAlias& a, const std::function<bool()>& stopped) {
  TIntfPtr<IDBSyncConf> conf;
  TConfUpdater* updater = nullptr;
  TDBSyncApplierTimes times;
  {
    TReplicationState& s = Replication();
    platform::TLockGuard l(s.Lock);
    conf = s.Conf;
    updater = s.Updater.get();
    times.StartDeadlineMs = s.JournalDeadlineMs;
  }
  if (!conf) return;
  TStartExtender extender;
  IDBSyncStartStopManagerPtr manager = TDBSyncStartStopManager::GetManager();
  IQVDatabaseConfigPtr dbConfig = CreateDatabaseConfig(a.FileName, a.Password, a.VersionRow, -1);
  TIntfPtr<IDBSyncStorages> storages = CreateDBSyncStorages(a.Alias, *conf);
  TIntfPtr<IDBSyncDownloadConf> download = conf->GetDownloadConf();
  if (download) manager->IntCheckRepairDatabase(a.Database, a.Alias, dbConfig, storages);
  int64_t version = GetDatabaseDataVersion(a.FileName, a.VersionRow, false, a.Password);
  ShellLog(kLogAreaStationStatus,
           FormatText("Replication of %s: database %s at data version %lld", a.Alias.c_str(), a.FileName.c_str(),
                      static_cast<long long>(version)));
  bool reload = false;
  if (download) {
    TIntfPtr<IDBSyncRemoteFilesClient> client =
        CreateWebDAVClient(*download, a.Alias, HasDBSyncClientAuth() ? GetDBSyncClientAuth() : nullptr);
    TIntfPtr<IDBSyncOnDownloadStop> source;
    if (updater) source = TIntfPtr<IDBSyncOnDownloadStop>(new TUplinkSourceListener(*updater, download));
    TIntfPtr<TStartDownloader> startDownloader(new TStartDownloader(
        CreateDBSyncDownloader(download, a.Alias, storages, client,
                               TBackupStorageTools::ReadGuidFromDownload(*download, a.Alias), source),
        download));
    TIntfPtr<IDBSyncDownloader> downloader(startDownloader.Get());
    // A file that needs a newer program stops the start (732) rather than
    // being replaced or followed by journals this program cannot apply.
    int32_t structure = 0, minCompatible = 0;
    if (version >= 0) GetDatabaseStructureVersion(a.FileName, a.VersionRow, a.Password, structure, minCompatible);
    // Without a database file the server must be reached; with one the
    // station goes on with what it has.
    // The download runs beside the start's loop, as its kernel calls do: a
    // stop signal is heard meanwhile and ends the transfer under way.
    TDBSyncStartWaits waits;
    waits.Stopped = [stopped] { return (stopped && stopped()) || PumpedLoopTerminated(); };
    waits.RunBlocking = [](const std::function<void()>& work) { RunPumpingLoop(work); };
    waits.Sleep = [](int32_t ms) { SleepPumpingLoopMs(ms); };
    // Without a file a failure of the service ends the start, naming it;
    // with one the station goes on with its file, and the operator sees
    // that replication does not serve until the downloader gets through.
    TDBSyncStartStopManager::StartDownloaderInitialUpdate(conf, downloader, version < 0 ? uint32_t(dbuRaiseErrors) : 0u,
                                                          version < 0, reload, version, a.FileName, minCompatible,
                                                          a.MinStructureVersion, waits);
    if (const std::string failure = startDownloader->Failure(); !failure.empty()) {
      const std::string part = TNotServingUntilDownloaded::NotServingPart(a.Alias);
      SetNotServing(part, failure + "; the station serves its database file as it is (data version " +
                              std::to_string(version) + ") and tries again; check [DBSync] ReqSourceURL and the "
                              "replication service");
      downloader->AddOnDownloadStop(TIntfPtr<IDBSyncOnDownloadStop>(new TNotServingUntilDownloaded));
    }
  }
  IDBSyncApplierPtr applier = CreateDBSyncApplier(conf, true, a.Database, a.Alias, dbConfig, storages, false, times);
  // A producing station (one with an output side) keeps backups for its
  // clients; the manager then answers the backups asked per transaction.
  if (TIntfPtr<ISQLiteBackupManager> backups = applier->GetBackupManager())
    manager->AddBackupManager(TIntfPtr<IDBSyncAliasBackups>(new TAliasBackups(backups)));
  TDBSyncStartStopManager::StartApplierInitialUpdate(conf, applier, version, false, 2, true, reload);
  ShellLog(kLogAreaStationStatus,
           FormatText("Replication of %s: database at data version %lld", a.Alias.c_str(),
                      static_cast<long long>(GetDatabaseDataVersion(a.FileName, a.VersionRow, false, a.Password))));
}

void AttachReplicationReloads() {
  if (!TDBSyncStartStopManager::Initialized()) return;
  IDBSyncStartStopManagerPtr manager = TDBSyncStartStopManager::GetManager();
  for (const IDBSyncApplierPtr& applier : manager->Appliers()) {
    const std::string alias = applier->GetAlias();
    IReloadForTransactionPtr reload;
    // The reference database's collections follow its journals; the local
    // database holds no collections of its own.
    if (alias == TRefsBaseIntf::getDBName())
      reload = IReloadForTransactionPtr(
          CreateReloadForTransaction(TRefsBaseIntf::getDBIntfClass(), alias, true,
                                     {"UPDATEVERSIONS", "TABLENAME", "TABLEVERS"})
              .Get());
    manager->AttachReload(applier, reload);
  }
}

void StopReplication() {
  TIntfPtr<IDBSyncConf> conf;
  std::unique_ptr<TConfUpdater> updater;
  {
    TReplicationState& s = Replication();
    platform::TLockGuard l(s.Lock);
    conf = std::move(s.Conf);
    s.Conf = nullptr;
    updater = std::move(s.Updater);
  }
  if (!conf) return;
  // The threads end first; then nothing holds the downloaders through the
  // configuration.
  TDBSyncStartStopManager::Done();
  if (TIntfPtr<IDBSyncDownloadConf> download = conf->GetDownloadConf()) download->ClearUpdateProcessors();
}

std::optional<uint8_t> ReplicationJournalStorageKind() {
  TReplicationState& s = Replication();
  platform::TLockGuard l(s.Lock);
  if (!s.Conf) return std::nullopt;
  return s.Conf->GetJournalInDB() ? 1 : 0;
}

void SetReplicationRestartRequest(std::function<void()> request) {
  if (TDBSyncStartStopManager::Initialized()) TDBSyncStartStopManager::GetManager()->SetRestartRequest(std::move(request));
}

}  // namespace qv
