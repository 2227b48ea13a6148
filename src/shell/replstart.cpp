#include "shell/replstart.h"

#include <exception>
#include <memory>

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
    TIntfPtr<IDBSyncDownloader> downloader = CreateDBSyncDownloader(
        download, a.Alias, storages, client, TBackupStorageTools::ReadGuidFromDownload(*download, a.Alias), source);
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
    TDBSyncStartStopManager::StartDownloaderInitialUpdate(conf, downloader, 0, version < 0, reload, version,
                                                          a.FileName, minCompatible, a.MinStructureVersion, waits);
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
