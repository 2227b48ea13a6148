/*
 * Starts, supervises and ends replication for a set of database aliases through one manager kept
 * in a process-wide slot. The static start steps run an alias's download and journal update first
 * and register its downloader or applier with the manager afterwards. From then on downloader
 * states and applier events arrive as callbacks, are kept per alias under FLock, and may lead to
 * StopAction, which notifies, asks for a restart or enters ReloadAll. Atomic flags tie the threads
 * together: a signal that comes during a reload leaves FActionPending set for another round, and
 * FStopped cuts the waits short. Init must come before GetManager, while the static start steps
 * also work with no manager.
 */
#include "sync/dbsync/dbsyncstartstop.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/io/qvfileut.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "db/dbtools.h"
#include "platform/taskterminate.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsynctools.h"
#include "sync/dbsync/dbsyncwebdav.h"

namespace qv {

namespace {

// The placeholders of these texts are filled in order from the argument list given where the error
// is raised or reported, so a text and its argument lists have to change together.
tErrorDescriptor erStartNoConnection{.Code = 2042, .SkipOSError = true,
                                     .Text = "Can not continue (%s) without connection with server %s. %s"};
tErrorDescriptor erStartDatabaseTooNew{.Code = 732, .SkipOSError = true,
                                       .Text = "DBSync: Database \"%s\" too new for this application (minimal structure version %d, application structure " "version %d)\""};
tErrorDescriptor erStartCorrupted{.Code = 736, .SkipOSError = true,
                                  .Text = "Database \"%s\" is corrupted. Renaming to \"%s\"."};
tErrorDescriptor erStartRename{.Code = 674, .SkipOSError = true,
                               .Text = "Can not rename %s to %s due to error with code %d"};
tErrorDescriptor erStartCopy{.Code = 7212, .SkipOSError = true, .Text = "Can not Copy %s to %s. Error Message: %s."};
tErrorDescriptor erStartAliasUnknown{.Code = 4160, .SkipOSError = true,
                                     .Text = "Database alias %s is not found"};
tErrorDescriptor erStartNoBackup{.Code = 4161, .SkipOSError = true,
                                 .Text = "Can not get backup for transaction %d for alias %s"};
tErrorDescriptor erStartRestart{.Code = 4185, .SkipOSError = true,
                                .Text = "DBSync: new backup downloaded, requesting restart of server"};
tErrorDescriptor erStartReload{.Code = 4162, .SkipOSError = true,
                               .Text = "DBSync: new backup downloaded, requesting restart of synchronization"};
tErrorDescriptor erStartNotice{.Code = 4186, .SkipOSError = true,
                               .Text = "DBSync: notification about new backup received"};

constexpr const char* kNeedRestart = "qv.refs.need.restart";

struct TManagerSlot {
  platform::TMutex Lock;
  TIntfPtr<TIntDBSyncStartStopManager> Manager GUARDED_BY(Lock);
};
// The function-local static is built on the first call, and the language makes that construction
// thread-safe, so the slot does not depend on the initialization order of other globals.
TManagerSlot& ManagerSlot() {
  static TManagerSlot slot;
  return slot;
}

void StartLog(const std::string& text) { LogMessage(kLogAreaGeneral, text); }

// Bit 8 must be set together with at least one of the bits 4 and 16 (20 = 16 + 4). So 12 and 24
// are ready, while 8 alone, or 20 without the 8, is not.
bool ReadyForBackupReload(uint8_t s) { return (s & 20) != 0 && (s & 8) != 0; }

// The integrity errors of a database file; a file no engine recognises (its
// header destroyed) is as damaged as one the engine cannot open.
int IntegrityErrors(const std::string& file, const platform::TSecret& password) {
  try {
    return CheckDatabaseFile(file, password);
  } catch (const EQVDBIntfUnsupportedDbFormat&) {
    // The callers compare the count with 0 and log it, so any nonzero value marks the file as
    // damaged.
    return 1000;
  }
}

// Renames a database file to bad with what belongs to it; an earlier bad
// file goes first, with its side files. The side files (the write-ahead log,
// its shared index, the rollback journal) belong to the file they were
// written beside: left under its old name they would be replayed into
// whatever file comes there next (the restored backup), and beside bad they
// would be taken for the old bad file's. The log and the journal follow the
// file; the index, rebuilt from the log at the next open, is removed, as is
// a log or journal that cannot follow. Answers 0, or the error of the step
// that failed with its two names: then no side file moved when the file did
// not, and a side file stays only when it could be neither moved nor removed.
int SetAsideDatabase(const std::string& file, const std::string& bad, std::string& from, std::string& to) {
  static const char* const kSideFiles[] = {"-wal", "-journal", "-shm"};
  std::error_code ec;
  // Failures here are ignored, since usually there is nothing to remove; the error that counts is
  // the one of the rename below.
  for (const char* side : kSideFiles) std::filesystem::remove(bad + side, ec);
  std::filesystem::remove(bad, ec);
  from = file, to = bad;
  std::filesystem::rename(file, bad, ec);
  // Leaving before the loop keeps the log and journal beside a database that is still under its
  // old name.
  if (ec) return ec.value();
  for (const char* side : kSideFiles) {
    // The suffix is appended to the whole name and replaces no extension: for base.db set aside as
    // base.bad, base.db-wal becomes base.bad-wal.
    from = file + side, to = bad + side;
    if (!std::filesystem::exists(from, ec)) continue;
    const bool index = std::string_view(side) == "-shm";
    if (!index) std::filesystem::rename(from, to, ec);
    // The removal overwrites ec, so a log that could not be renamed but could be deleted counts as
    // success, and the value tested next is that of the last step tried.
    if (index || ec) std::filesystem::remove(from, ec);
    if (ec) return ec.value();
  }
  return 0;
}

// Sleeps in slices of at most 100 ms and asks stopped before each one, so a stop is noticed within
// about one slice; 250 ms becomes 100, 100 and 50. An empty stopped means the full wait.
void WaitOrStop(int32_t ms, const std::function<bool()>& stopped) {
  for (int32_t left = ms; left > 0 && !(stopped && stopped()); left -= 100) TaskSleep(std::min<int32_t>(left, 100));
}

}  // namespace

// What the appliers tell reaches the manager through this receiver.
class TIntDBSyncStartStopManager::TEvents : public TCountedIntf<IDBSyncApplierEvents> {
 public:
  explicit TEvents(TIntDBSyncStartStopManager& owner) : FOwner(owner) {}
  void JournalGivenUp(const std::string& alias, int64_t journal) override { FOwner.JournalGivenUp(alias, journal); }
  void JournalsStuck(const std::string& alias, int64_t journal) override { FOwner.JournalsStuck(alias, journal); }

 private:
  // A plain reference, because a counted one would let the registered receiver keep its owner
  // alive, and the destructor that unregisters it would not run. The owner must therefore outlive
  // the registration.
  TIntDBSyncStartStopManager& FOwner;
};

TIntDBSyncStartStopManager::TIntDBSyncStartStopManager(const TIntfPtr<IDBSyncConf>& conf, TDBSyncStartStopTimes times)
    : FConf(conf), FTimes(times) {
  // The slot number is kept because it is the handle by which the destructor takes the receiver
  // out again.
  FEventsSlot = AddDBSyncApplierEvents(IDBSyncApplierEventsPtr(new TEvents(*this)));
}

TIntDBSyncStartStopManager::~TIntDBSyncStartStopManager() {
  if (FEventsSlot >= 0) RemoveDBSyncApplierEvents(FEventsSlot);
}

// Copies the alias's entry under the lock so that callers can use its parts after the lock is
// released. The copy does not follow later changes, so anything to be kept must be written back to
// FAliases under FLock. An unknown alias gives an empty entry with state 0 and requested version
// -1.
TIntDBSyncStartStopManager::TAlias TIntDBSyncStartStopManager::Snapshot(const std::string& alias, bool& found) {
  platform::TLockGuard l(FLock);
  auto it = FAliases.find(alias);
  found = it != FAliases.end();
  return found ? it->second : TAlias{};
}

// Works in three stages: check the file, check the newest incoming backup on a copy, then either
// set the damaged files aside or put the backup in the file's place and apply journals to it. True
// means the file can be used, false means there is no usable database under that name.
bool TIntDBSyncStartStopManager::IntCheckRepairDatabase(const IQVDBIntfHolderPtr& database, const std::string& alias,
                                                        const IQVDatabaseConfigPtr& databaseConfig,
                                                        const TIntfPtr<IDBSyncStorages>& storages) {
  const std::string file = databaseConfig->GetFileName();
  const platform::TSecret password = databaseConfig->GetPassword();
  const int errors = IntegrityErrors(file, password);
  if (errors == 0) return true;
  StartLog(FormatText("IntCheckRepairDatabase: Integrity check: %d errors", errors));
  const std::string bad = ChangeFileExt(file, ".bad");
  std::string from, to;
  auto setAside = [&](const std::string& what) { SetAsideDatabase(what, ChangeFileExt(what, ".bad"), from, to); };
  TIntfPtr<IDBSyncSimpleStorage> backups = storages ? storages->GetIncomingBackups() : nullptr;
  int64_t last = -1, size = 0;
  if (backups) TBackupStorageTools::LastBackup(*backups, last, size);
  // last stays -1 when there is no backup storage, which also keeps the null backups pointer from
  // being used here and skips the look at a copy below.
  const std::string backupFile = last >= 0 ? backups->GenerateExternalFileName(last) : std::string();
  // The backup is checked on a copy: the check opens it with the engine,
  // which would rewrite it and so break its checksum.
  int backupErrors = 0;
  const bool looked =
      last >= 0 && TBackupStorageTools::LookAtCopy(backupFile, file + ".check.tmp", [&](const std::string& copy) {
        backupErrors = IntegrityErrors(copy, password);
      });
  if (!looked || backupErrors != 0) {
    // With no usable backup the damage is reported and the file moved away, so that a later start
    // does not open it again.
    ReportCodedError(erStartCorrupted, {file, bad});
    // A backup that could not even be copied is not known to be damaged.
    if (looked) setAside(backupFile);
    setAside(file);
    return false;
  }
  StartLog("IntCheckRepairDatabase: Good backup exists. Restoring...");
  // The damaged file has to be out of the way before the copy, since copy_options::none treats an
  // existing target as an error. A failed rename raises, and the backup is then not copied.
  if (const int error = SetAsideDatabase(file, bad, from, to)) RaiseCodedError(erStartRename, {from, to, error});
  std::error_code ec;
  std::filesystem::copy_file(backupFile, file, std::filesystem::copy_options::none, ec);
  if (ec) {
    ReportCodedError(erStartCopy, {backupFile, file, ec.message()});
    return false;
  }
  // The local journals bring the restored copy up to where the file was.
  TDBSyncExplicitConf input;
  // Only the input path is taken over from the station's configuration; a missing configuration
  // leaves it empty.
  input.InputPath = FConf && FConf->GetInputConf() ? FConf->GetInputConf()->GetInputPath() : std::string();
  TIntfPtr<IDBSyncConf> temporary = CreateDBSyncConf(input);
  // The journals are held as the station's configuration holds them, and
  // within the start's time.
  TDBSyncApplierTimes times;
  times.StartDeadlineMs = FTimes.StartJournalDeadlineMs;
  if (TIntfPtr<IDBSyncInputConf> in = FConf ? FConf->GetInputConf() : nullptr) {
    constexpr int64_t kMiB = int64_t(1) << 20;
    // The factor turns the configured limit into milliseconds, 30 becoming 30000. The cast comes
    // first so that the product is computed in 64 bits; in 32 bits a limit above 2147483 would
    // overflow.
    times.JournalTimeLimitMs = int64_t(in->GetJournalTimeLimit()) * 1000;
    // The length and heap limits are configured in MiB and passed on in bytes: 64 becomes
    // 67108864.
    times.JournalLengthLimit = in->GetJournalLengthLimit() * kMiB;
    times.JournalHeapLimit = in->GetJournalHeapLimit() * kMiB;
  }
  IDBSyncApplierPtr applier =
      CreateDBSyncApplier(temporary, true, database, alias, databaseConfig, storages, false, times);
  // The restored file stands at the backup's number, so last is passed as the version from which
  // the journals go on.
  applier->UpdateBeforeLoading(0, true, last, true, nullptr, false);
  StartLog("IntCheckRepairDatabase: Database seems repaired.");
  return true;
}

void TIntDBSyncStartStopManager::AddDownloader(const TIntfPtr<IDBSyncDownloader>& downloader) {
  {
    platform::TLockGuard l(FLock);
    const std::string alias = downloader->GetAlias();
    // The test comes before FAliases[alias], which creates the entry; the other way round the
    // alias would never reach FOrder. Every Add method does this, so an alias is listed once
    // whichever part comes first.
    if (!FAliases.count(alias)) FOrder.push_back(alias);
    FAliases[alias].Downloader = downloader;
  }
  // Subscribed after the entry exists and outside the lock: a report made at once finds its alias,
  // and DownloadStateChanged can take FLock itself.
  downloader->AddOnDownloadStop(TIntfPtr<IDBSyncOnDownloadStop>(this));
}

void TIntDBSyncStartStopManager::AddApplier(const IDBSyncApplierPtr& applier) {
  platform::TLockGuard l(FLock);
  const std::string alias = applier->GetAlias();
  if (!FAliases.count(alias)) FOrder.push_back(alias);
  FAliases[alias].Applier = applier;
}

void TIntDBSyncStartStopManager::AttachReload(const IDBSyncApplierPtr& applier, const IReloadForTransactionPtr& reload) {
  applier->Start(reload, true);
}

void TIntDBSyncStartStopManager::AddBackupManager(const TIntfPtr<IDBSyncAliasBackups>& backups) {
  platform::TLockGuard l(FLock);
  const std::string alias = backups->GetAlias();
  if (!FAliases.count(alias)) FOrder.push_back(alias);
  FAliases[alias].Backups = backups;
}

// An alias with its own backups is served from them: with n = 120 and a newest backup of 100, one
// is made, and a result below 120 raises the error. With only a downloader the backup is merely
// requested, and n is returned before anything has arrived.
int64_t TIntDBSyncStartStopManager::GetBackupForTransaction(const std::string& alias, int64_t n) {
  bool found = false;
  TAlias a = Snapshot(alias, found);
  if (a.Backups) {
    const int64_t newest = a.Backups->LastBackupVersion();
    if (newest >= n) return newest;
    const int64_t made = a.Backups->MakeBackupFor(n);
    if (made >= n) return made;
  } else if (a.Downloader) {
    a.Downloader->SetRequestedBackup(n);
    return n;
  }
  RaiseCodedError(erStartNoBackup, {n, alias});
  return -1;
}

void TIntDBSyncStartStopManager::StopAll() {
  // A reload or a switch waiting on another thread sees this at its next
  // step and ends as a stop, not through the task's termination.
  FStopped = true;
  std::vector<TAlias> all;
  {
    // The parts are copied out and stopped without the lock, because threads that are ending may
    // still call back into methods that take FLock.
    platform::TLockGuard l(FLock);
    for (const std::string& alias : FOrder) all.push_back(FAliases[alias]);
  }
  // Downloaders first: nothing new arrives while the appliers end.
  for (TAlias& a : all)
    if (a.Downloader) a.Downloader->StopAll();
  for (TAlias& a : all)
    if (a.Applier) a.Applier->Stop();
}

void TIntDBSyncStartStopManager::SwitchDatabase(TQVDBIntfClass engine, const std::string& alias,
                                                const std::string& versionRow, const std::string& file) {
  bool found = false;
  TAlias a = Snapshot(alias, found);
  if (!a.Downloader) return;
  // The service's end set to the file's own version makes the downloader
  // report the alias as at its end: the stop action runs on that report.
  const int64_t version = engine->getVersionManager(alias)->ReadDataVersion(versionRow);
  // Cleared before the remote end is set, since the report and its stop action may come on another
  // thread at once, and clearing later would lose them.
  FActionDone = false;
  a.Downloader->SetRemoteEnd(version);
  constexpr int32_t kPollMs = 200;
  // Polls in steps of 200 ms with a shorter last one: a limit of 500 gives 200, 200 and 100. The
  // wait ends on the finished action, on StopAll or at the limit, and the steps below follow in
  // each case.
  for (int32_t waited = 0; !FActionDone && !FStopped && waited < FTimes.SwitchWaitMs; waited += kPollMs)
    TaskSleep(std::min(kPollMs, FTimes.SwitchWaitMs - waited));
  // From here on the downloader's reports start no stop action: the file
  // they would act on is gone.
  FWaitingDone = true;
  closeNamedDataBase(engine, alias);
  std::error_code ec;
  // A file that does not exist is no error for remove, so the log line below means a file that
  // could not be deleted.
  std::filesystem::remove(file, ec);
  if (ec) StartLog(FormatText("SwitchDatabase %s: can not delete %s: %s", alias.c_str(), file.c_str(), ec.message().c_str()));
}

void TIntDBSyncStartStopManager::SetRestartRequest(std::function<void()> request) {
  platform::TLockGuard l(FLock);
  FRestartRequest = std::move(request);
}

void TIntDBSyncStartStopManager::SetReloadList(std::function<std::vector<int32_t>()> list) {
  platform::TLockGuard l(FLock);
  FReloadList = std::move(list);
}

bool TIntDBSyncStartStopManager::AliasIsSettled(const std::string& alias) {
  bool found = false;
  TAlias a = Snapshot(alias, found);
  if (!found) RaiseCodedError(erStartAliasUnknown, {alias});
  // Judged by the last state the downloader reported; before any report, and after a reload, that
  // state is 0.
  return !DownloaderNeedsBackup(a.DownloaderState);
}

std::vector<IDBSyncApplierPtr> TIntDBSyncStartStopManager::Appliers() {
  platform::TLockGuard l(FLock);
  std::vector<IDBSyncApplierPtr> out;
  // The order is that in which each alias was first registered by any of its parts; aliases
  // without an applier are passed over.
  for (const std::string& alias : FOrder)
    if (FAliases[alias].Applier) out.push_back(FAliases[alias].Applier);
  return out;
}

// Keeps the reported state and starts the stop action once no alias needs a backup any more. If
// alias A reports its remote end while B still needs a backup, the pending flag stays set, and B's
// later report starts the action even without such a bit of its own.
void TIntDBSyncStartStopManager::DownloadStateChanged(const std::string& alias, uint8_t state) {
  if (state & (dlsRemoteEndKnown | dlsBaseSwitched)) FActionPending = true;
  bool anyNeedsBackup = false;
  {
    platform::TLockGuard l(FLock);
    auto it = FAliases.find(alias);
    if (it != FAliases.end()) it->second.DownloaderState = state;
    for (const auto& [name, a] : FAliases) anyNeedsBackup = anyNeedsBackup || DownloaderNeedsBackup(a.DownloaderState);
  }
  // Called after the lock is released, because the action may lead to RequestRestart and
  // ReloadAll, which take FLock themselves. During a reload the pending flag is left for the loop
  // of ReloadAll to find.
  if (FActionPending && !FReloading && !FWaitingDone && !FStopped && !anyNeedsBackup) StopAction();
}

// The applier reports from within its work, so yielding here keeps a long journal run from holding
// up the other tasks.
void TIntDBSyncStartStopManager::OnProgress(const std::string&, bool, int64_t, int64_t, int64_t) { SwitchTasks(); }

// Acts at once, without asking whether some alias still needs a backup.
void TIntDBSyncStartStopManager::JournalsStuck(const std::string&, int64_t) { StopAction(); }

void TIntDBSyncStartStopManager::JournalGivenUp(const std::string& alias, int64_t n) {
  TIntfPtr<IDBSyncDownloader> downloader;
  {
    platform::TLockGuard l(FLock);
    auto it = FAliases.find(alias);
    if (it == FAliases.end() || !it->second.Downloader) return;
    // Remembered before the request goes out, so that ReloadAll can hand this version to
    // ReloadBackup when the backup has come.
    it->second.RequestedVersion = n;
    downloader = it->second.Downloader;
  }
  // A backup at or after the journal that would not apply.
  downloader->SetRequestedBackup(n);
}

void TIntDBSyncStartStopManager::RequestRestart() {
  std::function<void()> request;
  {
    platform::TLockGuard l(FLock);
    request = FRestartRequest;
  }
  // The function is tested before the exchange, so a call made while no request is set does not
  // use up the single restart. It runs on a copy, outside the lock.
  if (request && !FRestartRequested.exchange(true)) request();
}

// Runs on the thread that brought the signal, so with ssaReloadReferences that thread carries out
// the whole reload. Without an input configuration the action is ssaNothing, which notifies and
// logs.
void TIntDBSyncStartStopManager::StopAction() {
  const TDBSyncStopSyncAction action =
      FConf && FConf->GetInputConf() ? FConf->GetInputConf()->GetStopSyncAction() : ssaNothing;
  // A running reload takes the signal over as one more round, so nothing is announced twice and
  // FActionDone stays as it is.
  if (action == ssaReloadReferences && FReloading) {
    FActionPending = true;
    return;
  }
  TSysNotification::Notify(nkNamed, kNeedRestart, "1");
  switch (action) {
    case ssaRestartApp:
      ReportCodedError(erStartRestart, {});
      RequestRestart();
      break;
    case ssaReloadReferences:
      ReportCodedError(erStartReload, {});
      ReloadAll();
      break;
    default:
      ReportCodedError(erStartNotice, {});
      break;
  }
  // Set last, so that SwitchDatabase, which polls it, closes the database after the action and not
  // in the middle of it.
  FActionDone = true;
}

// Goes through the aliases in rounds until no signal is pending, a restart has been requested or
// the manager is stopped. Aliases that are ready are reloaded, those that still need a backup are
// waited for.
void TIntDBSyncStartStopManager::ReloadAll() {
  // Stopped: the appliers no longer run, nothing is reloaded.
  if (FStopped) return;
  // The exchange lets one thread in; a second caller leaves its signal in FActionPending and
  // returns.
  if (FReloading.exchange(true)) {
    FActionPending = true;
    return;
  }
  std::function<std::vector<int32_t>()> listOf;
  {
    platform::TLockGuard l(FLock);
    listOf = FReloadList;
  }
  // Asked once and outside the lock, so all rounds reload the same collections. Without a list
  // function the list is empty.
  const std::vector<int32_t> collections = listOf ? listOf() : std::vector<int32_t>{};
  do {
    // Cleared at the start of the round, so that a signal arriving while it runs causes another;
    // clearing at the end would lose it.
    FActionPending = false;
    std::vector<std::string> order;
    {
      platform::TLockGuard l(FLock);
      order = FOrder;
    }
    for (const std::string& alias : order) {
      if (FStopped) break;
      bool found = false;
      // Taken anew for each alias, since states change while earlier ones are being reloaded.
      TAlias a = Snapshot(alias, found);
      if (ReadyForBackupReload(a.DownloaderState) && a.Applier) {
        try {
          int64_t version = -1;
          // Unless the service's database changed, the backup must pass the
          // alias's version to be of any use.
          a.Applier->ReloadBackup(collections, a.RequestedVersion, (a.DownloaderState & dlsBaseSwitched) == 0, version);
          // ReloadBackup sets version, and the downloader is given that number as the point
          // reached.
          if (a.Downloader) a.Downloader->ResetRemoteEnd(version);
          // Locked only now, after both calls, because a reload can be long and its callbacks may
          // need FLock. Resetting the state keeps the next round from loading the same backup
          // again.
          platform::TLockGuard l(FLock);
          FAliases[alias].RequestedVersion = -1;
          FAliases[alias].DownloaderState = 0;
        } catch (const std::exception&) {
          // A task being terminated must not be taken for a failed reload, which would ask for a
          // restart.
          RethrowIfTaskTerminate();
          // With a restart request set the loop ends after this round; without one the pending
          // flag makes it try again.
          FActionPending = true;
          ReportCodedError(erStartRestart, {});
          RequestRestart();
        }
      } else if (DownloaderNeedsBackup(a.DownloaderState)) {
        FActionPending = true;
        // The pause keeps the rounds from spinning while the backup is on its way, and a stop ends
        // it early.
        WaitOrStop(FTimes.BackupWaitMs, [this] { return FStopped.load(); });
      }
    }
  } while (FActionPending && !FRestartRequested && !FStopped);
  FReloading = false;
}

// ---- TDBSyncStartStopManager ------------------------------------------------------

void TDBSyncStartStopManager::Init(const TIntfPtr<IDBSyncConf>& conf, TDBSyncStartStopTimes times) {
  TManagerSlot& s = ManagerSlot();
  platform::TLockGuard l(s.Lock);
  QV_ASSERT(!s.Manager, "DBSync/StartStop", "TDBSyncStartStopManager repeated Init");
  // Created under the slot's lock, so two simultaneous calls cannot both find the slot empty.
  s.Manager = TIntfPtr<TIntDBSyncStartStopManager>(new TIntDBSyncStartStopManager(conf, times));
}

IDBSyncStartStopManagerPtr TDBSyncStartStopManager::GetManager() {
  TManagerSlot& s = ManagerSlot();
  platform::TLockGuard l(s.Lock);
  QV_ASSERT(s.Manager, "DBSync/StartStop", "TDBSyncStartStopManager not initialized");
  return IDBSyncStartStopManagerPtr(s.Manager.Get());
}

bool TDBSyncStartStopManager::Initialized() {
  TManagerSlot& s = ManagerSlot();
  platform::TLockGuard l(s.Lock);
  return static_cast<bool>(s.Manager);
}

void TDBSyncStartStopManager::Done() {
  TIntfPtr<TIntDBSyncStartStopManager> manager;
  {
    TManagerSlot& s = ManagerSlot();
    platform::TLockGuard l(s.Lock);
    // Taken out under the lock but stopped outside it, so threads that are ending can still call
    // Initialized without blocking. Afterwards the slot is empty and Init may be called again.
    manager = std::move(s.Manager);
    s.Manager = nullptr;
  }
  if (manager) manager->StopAll();
}

// Repeats the applier's update until it succeeds, pausing between tries while the server cannot be
// reached. Errors other than ENoConnection leave at once, and the applier is registered only after
// success.
void TDBSyncStartStopManager::StartApplierInitialUpdate(const TIntfPtr<IDBSyncConf>& conf,
                                                        const IDBSyncApplierPtr& applier, int64_t versionInDBFile,
                                                        bool waitForServer, uint8_t mode, bool journalsAllowed,
                                                        bool forceReload, const std::function<bool()>& stopped) {
  TIntfPtr<IDBSyncDownloadConf> download = conf ? conf->GetDownloadConf() : nullptr;
  const std::string server = download ? download->GetServerName() : std::string("UNDEFINED");
  const bool fastStart = conf && conf->GetInputConf() && conf->GetInputConf()->GetFastStart();
  TIntfPtr<TIntDBSyncStartStopManager> manager;
  {
    TManagerSlot& s = ManagerSlot();
    platform::TLockGuard l(s.Lock);
    manager = s.Manager;
  }
  IDBSyncApplierProgressPtr progress(manager ? static_cast<IDBSyncApplierProgress*>(manager.Get()) : nullptr);
  bool waited = false;
  for (;;) {
    try {
      // Fast start turns the journals off even where the caller allows them.
      applier->UpdateBeforeLoading(mode, journalsAllowed && !fastStart, versionInDBFile, true, progress, forceReload);
      break;
    } catch (const ENoConnection& e) {
      // A stop is asked for only after a failed try: one that comes during the pause shortens it,
      // one more try follows, and its failure raises the error.
      if (!waitForServer || (stopped && stopped()))
        RaiseCodedError(erStartNoConnection, {std::string("StartApplierInitialUpdate"), server, std::string(e.what())});
      if (!waited) StartLog(FormatText("Waiting for server %s connection. Error: %s", server.c_str(), e.what()));
      waited = true;
      WaitOrStop(manager ? manager->ServerWaitMs() : 5000, stopped);
    }
  }
  if (waited) StartLog("StartApplierInitialUpdate: Connected succesfully. DB updated.");
  if (manager) manager->AddApplier(applier);
}

// Runs the downloader's decision in a retry loop, then registers the downloader and starts its
// threads. The loop is left by success, by an unreachable server when a local database can be
// used, or by an error; a stop always ends as error 2042.
void TDBSyncStartStopManager::StartDownloaderInitialUpdate(
    const TIntfPtr<IDBSyncConf>& conf, const TIntfPtr<IDBSyncDownloader>& downloader, uint32_t callerFlags,
    bool waitForServer, bool& reload, int64_t versionInDBFile, const std::string& databaseName,
    int32_t dbMinCompatible, int32_t programStructureVersion, const TDBSyncStartWaits& waits) {
  TIntfPtr<IDBSyncDownloadConf> download = conf ? conf->GetDownloadConf() : nullptr;
  const std::string server = download ? download->GetServerName() : std::string("UNDEFINED");
  TIntfPtr<TIntDBSyncStartStopManager> manager;
  {
    TManagerSlot& s = ManagerSlot();
    platform::TLockGuard l(s.Lock);
    manager = s.Manager;
  }
  // Only these two flags are taken from the caller. Permission to replace the database is decided
  // here, by the absence of an output path, and passing it in has no effect.
  uint32_t flags = callerFlags & (dbuRaiseErrors | dbuForceReload);
  const bool noOutput = !conf || !conf->GetOutputConf() || conf->GetOutputConf()->GetOutputPath().empty();
  if (noOutput) flags |= dbuBackupReplaceAllowed;
  auto checkTooNew = [&] {
    // A minimum of 0 sets no limit. With a minimum of 120, a program at 118 raises and one at 120
    // passes.
    if (dbMinCompatible > 0 && dbMinCompatible > programStructureVersion)
      RaiseCodedError(erStartDatabaseTooNew, {databaseName, dbMinCompatible, programStructureVersion});
  };
  const std::function<bool()>& stopped = waits.Stopped;
  auto raiseIfStopped = [&] {
    if (stopped && stopped())
      RaiseCodedError(erStartNoConnection, {std::string("StartDownloaderInitialUpdate"), server,
                                            std::string("The start was stopped")});
  };
  // The download's transfers ask the stop of the thread they run on.
  auto downloadOnce = [&] {
    // Built inside the lambda because RunBlocking may run it on another thread, and the check has
    // to belong to the thread doing the transfer.
    TThreadStopCheck stopCheck(stopped);
    downloader->DownloadBeforeUpdating(versionInDBFile, flags, reload);
  };
  bool waited = false;
  for (;;) {
    raiseIfStopped();
    try {
      if (waits.RunBlocking) {
        // The download's failure is carried back to this thread.
        std::exception_ptr failure;
        // The lambda writes to locals of this call, failure and reload among them, so RunBlocking
        // must not return before it has ended.
        waits.RunBlocking([&] {
          try {
            downloadOnce();
          } catch (...) {  // catch-all: task lib
            failure = std::current_exception();
          }
        });
        // Rethrown here, the failure reaches the same handler below as that of a direct call.
        if (failure) std::rethrow_exception(failure);
      } else {
        downloadOnce();
      }
      raiseIfStopped();
      break;
    } catch (const std::exception& e) {
      RethrowIfTaskTerminate();
      // A transfer broken off by a stop may surface as a connection error; asking first reports it
      // as a stop and starts no further wait.
      raiseIfStopped();
      // Only a server that cannot be reached is waited for.
      if (!dynamic_cast<const ENoConnection*>(&e) && !dynamic_cast<const EWebDAVSocketError*>(&e)) throw;
      // Checked before going on without the server, or a local file too new for the program would
      // be accepted on that path.
      checkTooNew();
      // A usable local database lets the start go on without the server.
      if (!waitForServer && versionInDBFile >= 0) break;
      if (!waitForServer)
        RaiseCodedError(erStartNoConnection,
                        {std::string("StartDownloaderInitialUpdate"), server, std::string(e.what())});
      if (!waited) StartLog(FormatText("Waiting for server %s connection. Error: %s", server.c_str(), e.what()));
      waited = true;
      const int32_t ms = manager ? manager->ServerWaitMs() : 5000;
      // The same slicing as in WaitOrStop, with the caller's own pause where one is given: 5000 ms
      // makes 50 slices.
      for (int32_t left = ms; left > 0 && !(stopped && stopped()); left -= 100) {
        if (waits.Sleep)
          waits.Sleep(std::min<int32_t>(left, 100));
        else
          TaskSleep(std::min<int32_t>(left, 100));
      }
    }
  }
  checkTooNew();
  // Registered before the threads start, so that their first state report finds the alias and its
  // listener.
  if (manager) manager->AddDownloader(downloader);
  downloader->StartThreads();
  if (waited) StartLog("StartDownloaderInitialUpdate: Connected succesfully. Downloader started");
}

}  // namespace qv
