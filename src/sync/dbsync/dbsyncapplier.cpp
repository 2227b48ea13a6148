#include "sync/dbsync/dbsyncapplier.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/io/qvfileut.h"
#include "base/log/sysnotify.h"
#include "base/object/intfobj.h"
#include "base/object/scopeexit.h"
#include "base/object/textutils.h"
#include "base/tasks/eventsthread.h"
#include "base/tasks/tasks.h"
#include "base/text/checksum.h"
#include "base/text/format.h"
#include "base/unpack/unpack.h"
#include "db/sqlite/sqliteengine.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/process.h"
#include "platform/taskterminate.h"
#include "sync/dbsync/dbsyncbackup.h"
#include "sync/dbsync/dbsyncinitbase.h"
#include "sync/dbsync/dbsyncjournal.h"
#include "sync/dbsync/dbsyncretry.h"
#include "sync/dbsync/dbsynctools.h"

namespace qv {

namespace {

constexpr int64_t kApplierAllTo = std::numeric_limits<int64_t>::max();
constexpr int kApplierLogArea = kLogAreaGeneral;
// Attempts 0 and 1 pause and try again; 2 to 4 wait for a fresh copy of the
// file; attempt 5 gives the journal up.
constexpr int kApplierGiveUpAttempt = 5;
// How often a journal's statements and the applier's waits look for a stop
// (ms): often enough for a stop within a second, seldom enough to cost
// nothing next to the statements.
constexpr int64_t kApplierStopLookMs = 50;
// How often a backup reload looks whether the journals' pass ended.
constexpr int32_t kApplyingPollMs = 10;

// clang-format off
tErrorDescriptor erApplierWrongGuid{.Code = 722, .SkipOSError = true,
                                    .Text = "DBSync: wrong transaction GUID in journal file. Remove database \"%s\" and DBSync folder for makeing full " "resync, or connect to proper server."};
tErrorDescriptor erApplierFileTry{.Code = 4164, .SkipOSError = true, .Text = "File %s: %s. Try %d"};
tErrorDescriptor erApplierGivenUp{.Code = 4156, .SkipOSError = true,
                                  .Text = "DBSync: can not apply journal \"%d\", journal synchronization stopped"};
tErrorDescriptor erApplierReplace{.Code = 4170, .SkipOSError = true,
                                  .Text = "Can not replace DB file \"%s\" with backup %s"};
tErrorDescriptor erApplierWrongBackup{.Code = 725, .SkipOSError = true,
                                      .Text = "DBSync: wrong backup file \"%s\"! Remove database \"%s\" and DBSync folder for makeing full resync, or " "connect to proper server."};
tErrorDescriptor erApplierBackupTooNew{.Code = 730, .SkipOSError = true,
                                       .Text = "DBSync: Backup file \"%s\" too new for this application to replace \"%s\""};
tErrorDescriptor erApplierBackupTooOld{.Code = 731, .SkipOSError = true,
                                       .Text = "DBSync: Backup file \"%s\" too old for this application to replace \"%s\""};
tErrorDescriptor erApplierNoNeed{.Code = 4169, .SkipOSError = true,
                                 .Text = "Requested DB version %d, backup version %d. No need to replace DB by this backup"};
// clang-format on

// A bad journal judged to be a phantom (listed once, gone since): the worker
// skips its turn quietly.
class eSkipPhantomFile : public Exception {
 public:
  eSkipPhantomFile() = default;
};

void ApplierLog(const std::string& text) { LogMessage(kApplierLogArea, text); }

std::string AliasData(const std::string& alias, int64_t n) { return Format("ALIAS=%s\r\nTRANSACTION=%d", {alias, n}); }

platform::TMutex gEventsLock;  // guards the slots only; never held while a receiver runs
std::vector<IDBSyncApplierEventsPtr> gEvents GUARDED_BY(gEventsLock);

std::vector<IDBSyncApplierEventsPtr> EventReceivers() {
  platform::TLockGuard g(gEventsLock);
  std::vector<IDBSyncApplierEventsPtr> out;
  for (const IDBSyncApplierEventsPtr& e : gEvents)
    if (e) out.push_back(e);
  return out;
}

// The published notification stays for any other listener; the manager
// hears the same through its receiver.
void TellJournalGivenUp(const std::string& alias, int64_t n, IDBSyncApplier* applier) {
  TSysNotification::Notify(nkReplication, kNotifyJournalError, AliasData(alias, n), applier);
  for (const IDBSyncApplierEventsPtr& e : EventReceivers()) e->JournalGivenUp(alias, n);
}

void TellJournalsStuck(const std::string& alias, int64_t n) {
  TSysNotification::Notify(nkReplication, kNotifyStopRestartReady, AliasData(alias, n));
  for (const IDBSyncApplierEventsPtr& e : EventReceivers()) e->JournalsStuck(alias, n);
}

// The parameter values of a command for a failure message.
std::string ParamValuesText(const TArrayOfConst& params) {
  std::string out;
  for (size_t i = 0; i < params.size(); ++i) {
    if (i) out += ", ";
    try {
      out += VarRecToStr(params[i]);
    } catch (const std::exception&) {
      out += "(binary)";
    }
  }
  return out;
}

class TDBSyncApplier;

class TDBSyncApplierThread : public TEventsThread {
 public:
  TDBSyncApplierThread(const std::string& name, TDBSyncApplier* applier) : TEventsThread(name, 0), FApplier(applier) {}
  ~TDBSyncApplierThread() override {
    Shutdown();
    WaitFor();
  }

 protected:
  void DoJob() override;

 private:
  TDBSyncApplier* FApplier;
};

class TDBSyncApplier : public TInterfacedObject, public IDBSyncApplier {
 public:
  TDBSyncApplier(const TIntfPtr<IDBSyncConf>& conf, bool packed, const IQVDBIntfHolderPtr& database,
                 const std::string& alias, const IQVDatabaseConfigPtr& databaseConfig,
                 const TIntfPtr<IDBSyncStorages>& storages, bool skipGuidCheck, const TDBSyncApplierTimes& times)
      : FPacked(packed),
        FDatabaseConfig(databaseConfig),
        FAlias(alias),
        FDatabase(database),
        FConf(conf),
        FStorages(storages),
        FSkipGuidCheck(skipGuidCheck),
        FTimes(times),
        FVersionDBKey(Format(kNotifyVersionDB, {alias})),
        FVersionAppliedKey(Format(kNotifyVersionApplied, {alias})) {
    FInput = conf->GetInputConf();
    FOutput = conf->GetOutputConf();
    FJournalTimeLimitMs = times.JournalTimeLimitMs >= 0 ? times.JournalTimeLimitMs
                          : FInput ? int64_t(FInput->GetJournalTimeLimit()) * 1000
                                   : int64_t(kDBSyncJournalTimeLimitDefault) * 1000;
    constexpr int64_t kMiB = int64_t(1) << 20;
    FJournalLimits.LengthLimit = times.JournalLengthLimit >= 0 ? times.JournalLengthLimit
                                 : FInput ? FInput->GetJournalLengthLimit() * kMiB
                                          : kDBSyncJournalLengthLimitDefault * kMiB;
    FJournalLimits.HeapLimit = times.JournalHeapLimit >= 0 ? times.JournalHeapLimit
                               : FInput ? FInput->GetJournalHeapLimit() * kMiB
                                        : kDBSyncJournalHeapLimitDefault * kMiB;
    auto makeJournal = [&] {
      return std::make_unique<TDBSyncJournal>(FInput ? FInput->GetInputPath() : std::string(), alias,
                                              std::string(databaseConfig->GetPassword().Reveal()),
                                              databaseConfig->GetVersionName());
    };
    FJournal = makeJournal();
    // One journal for each journal the thread may read ahead.
    FReadAhead = std::make_unique<TDBSyncJournalReadAhead>(makeJournal);
    // Called on the reading thread: the storages stay as they are for the
    // applier's life, and a name is made from the number alone.
    FIncomingPath = [storages = FStorages](int64_t k) {
      TIntfPtr<IDBSyncSimpleStorage> in = storages->GetIncomingJournals();
      return in ? in->GenerateExternalFileName(k) : std::string();
    };
    // A station that produces output for others keeps backups of the
    // database for its clients; one that only reads journals has none.
    if (!OutputPath().empty()) {
      TJournalDirectoryTools::ForceAliasJournalDir(OutputPath(), alias);
      TSQLiteBackupManagerParams p;
      p.Database = database;
      p.Alias = alias;
      p.OutputPath = OutputPath();
      p.VersionRow = databaseConfig->GetVersionName();
      p.Password = databaseConfig->GetPassword();
      p.Conf = conf->GetBackupConf();
      p.Storages = storages;
      FBackupManager = CreateSQLiteBackupManager(p);
    }
  }
  ~TDBSyncApplier() override { Stop(); }

  // ---- IDBSyncApplier

  void Start(const IReloadForTransactionPtr& listener, bool withThread) override {
    FListener = listener;
    // A start after a stop (a backup reload) applies again, with or without a thread.
    FStop.Reset();
    const int64_t v = GetVersion();
    Notify(0, FVersionAppliedKey, IntToStr(v));
    if (RemoveProcessed()) {
      TBackupStorageTools::BackupsWereProcessed(*FStorages, true, v - 1);
      TJournalStorageTools::JournalsWereProcessed(*FStorages, true, v);
    }
    if (!OutputPath().empty()) {
      FLastCleanupTick = platform::GetTickCount();
      // A backup manager cleans the output after each backup it makes.
      if (!FBackupManager) CleanOutputJournals();
      if (auto backups = FStorages->GetOutgoingBackups()) backups->DeleteRange(v + 1, kApplierAllTo);
      if (auto journals = FStorages->GetOutgoingJournals()) journals->DeleteRange(v + 1, kApplierAllTo);
    }
    if (FBackupManager) {
      try {
        FBackupManager->CheckBackups(true);
      } catch (const std::exception& e) {
        RethrowIfTaskTerminate();
        ApplierLog(Format("TDBSyncApplier.Start %s: checking backups failed: %s", {FAlias, std::string(e.what())}));
      }
    }
    if (withThread) {
      FThread = std::make_unique<TDBSyncApplierThread>("DBSyncApplierThread_" + FAlias, this);
      FRunning = true;
      FThread->Resume();
    }
  }

  void Stop() override {
    FStop.RequestStop();
    FRunning = false;
    FThread.reset();
  }

  bool UpdateBeforeLoading(uint8_t mode, bool applyJournals, int64_t versionInDBFile, bool raiseIfMissing,
                           const IDBSyncApplierProgressPtr& progress, bool forceReload) override;

  void ProcessJournal() override {
    bool idle = false;
    if (!FApplying.compare_exchange_strong(idle, true)) return;  // a backup reload runs
    int64_t stuck = -1;
    {
      TScopeExit done([this] { FApplying = false; });
      Engine()->setReadOnly(FAlias, true);
      int64_t n = GetVersion() + 1;
      int64_t total = 0;
      bool applied = false;
      int64_t size = 0;
      TScopeExit endReadAhead([this] { EndReadAhead(); });
      while (!StoppingBetweenJournals() && ProcessJournalFile(0, n, size)) {
        total += size;
        ++n;
        applied = true;
      }
      if (applied) {
        ApplierLog(Format("TDBSyncApplier.ProcessJournal: now DB %s at version %d", {FAlias, n - 1}));
        if (FBackupManager) FBackupManager->JournalsApplied(total, n - 1);
      }
      const uint32_t now = platform::GetTickCount();
      if (TickDiff(now, FLastCleanupTick) >= FTimes.CleanupEveryMs || FLastCleanupTick == 0) {
        FLastCleanupTick = now;
        if (RemoveProcessed()) TBackupStorageTools::BackupsWereProcessed(*FStorages, true, n - 2);
        if (!OutputPath().empty() && !FBackupManager) CleanOutputJournals();
      }
      stuck = StallCheck(n);
    }
    if (stuck >= 0) TellJournalsStuck(FAlias, stuck);
  }

  void ReloadBackup(const std::vector<int32_t>& collections, int64_t version, bool sameLineage,
                    int64_t& newVersion) override {
    newVersion = -1;
    int64_t result = -1;
    RunInTrustedTask("TDBSyncApplier.ReloadBackup", {}, [&](tDynIntegerArray&) {
      // The journals' pass ends first; meanwhile the other tasks run, the
      // pass's reload of the collections among them.
      for (bool idle = false; !FApplying.compare_exchange_weak(idle, true); idle = false) TaskSleep(kApplyingPollMs);
      TScopeExit done([this] { FApplying = false; });
      TIntfPtr<IDBSyncSimpleStorage> backups = FStorages->GetIncomingBackups();
      const int64_t b = backups ? backups->LastTransactionVersionInFileNames() : -1;
      if (b < 0 || b < version) {
        ReportCodedError(erApplierNoNeed, {version, b});
        return;
      }
      // Read here, where no journal is being applied: a backup of the same
      // lineage at or below it holds nothing the database lacks, and putting
      // it over the file would throw away the journals applied since (those
      // already handed on from the incoming folder are not downloaded again).
      if (sameLineage) {
        const int64_t current = DatabaseFileVersion();
        if (current >= 0 && b <= current) {
          ReportCodedError(erApplierNoNeed, {current + 1, b});
          return;
        }
      }
      const bool ran = FRunning;
      Stop();
      if (FListener) FListener->BeforeBackupReload(b);
      closeNamedDataBase(Engine(), FAlias);
      if (CheckAndReplaceBackup(true, true, b)) {
        openNamedDataBase(Engine(), FDatabaseConfig->GetFileName(), FDatabaseConfig->GetPassword(), FAlias);
        if (FListener) FListener->AfterBackupReload(collections, b);
        if (ran || FListener) Start(FListener, ran);
      }
      result = b;
    });
    newVersion = result;
  }

  int64_t GetVersion() override { return VersionManager()->ReadDataVersion(FDatabaseConfig->GetVersionName()); }
  std::string GetAlias() override { return FAlias; }
  ISQLiteBackupManagerPtr GetBackupManager() override { return FBackupManager; }

  // ---- for the worker thread

  // Whether the alias is open (its engine gives a version manager).
  bool DatabaseOpen() {
    try {
      return Engine()->getVersionManager(FAlias) != nullptr;
    } catch (const std::exception&) {
      return false;
    }
  }
  // The data version of the database file, through the alias when it is
  // open, else read from the file itself; -1 without a readable file.
  int64_t DatabaseFileVersion() {
    // A closed alias may still give its version manager, which then fails.
    try {
      if (DatabaseOpen()) return GetVersion();
    } catch (const std::exception&) {
      RethrowIfTaskTerminate();
    }
    const std::string file = FDatabaseConfig->GetFileName();
    if (!FileExists(file)) return -1;
    return GetDatabaseInitDBInfoByFile(EngineForFile(file), FDatabaseConfig).DataVersion;
  }
  // A pause that ends at Stop; false when stopped.
  bool Pause(int64_t ms) { return FStop.Wait(ms); }
  bool StopRequested() { return FStop.StopRequested(); }
  const TDBSyncApplierTimes& Times() const { return FTimes; }

 private:
  TQVDBIntfClass Engine() const { return FDatabase->GetEngineClass(); }
  IDBVersionManagerPtr VersionManager() const {
    IDBVersionManagerPtr vm = Engine()->getVersionManager(FAlias);
    if (!vm) throw EDBSyncApplierError("Database " + FAlias + " is not open");
    return vm;
  }
  std::string OutputPath() const { return FOutput ? FOutput->GetOutputPath() : std::string(); }
  // Whether the applier is to stop: Stop was called, or a stop signal waits
  // that the program has not taken yet. At the start the journals are applied
  // on the thread that takes the signals, which cannot take one meanwhile; a
  // stop seen so holds until the next Start.
  bool Stopping() {
    if (FStop.StopRequested()) return true;
    if (!platform::StopSignalPending()) return false;
    FStop.RequestStop();
    return true;
  }
  // Stopping() between two journals: a waiting stop signal is looked for
  // once in kApplierStopLookMs, not before every journal (the look is a
  // system call, and on a virtual machine one costs about a hundredth of a
  // small journal); Stop is seen at once.
  bool StoppingBetweenJournals() {
    if (FStop.StopRequested()) return true;
    const int64_t now = platform::Clock().NowMs();
    if (now < FNextSignalLook && now >= FNextSignalLook - kApplierStopLookMs) return false;
    FNextSignalLook = now + kApplierStopLookMs;
    return Stopping();
  }
  // Waits ms unless the applier is stopping; false when it is.
  bool PauseUnlessStopping(int64_t ms) {
    const int64_t deadline = platform::Clock().NowMs() + ms;
    for (;;) {
      if (Stopping()) return false;
      const int64_t left = deadline - platform::Clock().NowMs();
      if (left <= 0) return true;
      FStop.Wait(std::min(left, kApplierStopLookMs));
    }
  }
  // Whether the start's time for journals is spent (never outside the start).
  bool StartTimeSpent() const { return FAtStart && platform::Clock().NowMs() >= FTimes.StartDeadlineMs; }
  // A wait of ms, at the start no longer than the start's time left.
  int64_t WithinStart(int64_t ms) const {
    if (!FAtStart) return ms;
    return std::clamp<int64_t>(FTimes.StartDeadlineMs - platform::Clock().NowMs(), 0, ms);
  }
  bool RemoveProcessed() const { return FInput && FInput->GetRemoveProcessed(); }
  void Notify(uint8_t kind, const std::string& key, const std::string& data) {
    TSysNotification::Notify(kind, key, data);
  }
  void CleanOutputJournals() {
    if (FOutput) TJournalStorageTools::CleanOutputStorages(*FOutput, *FStorages);
  }

  // The journal the applier is stuck at, -1 while it is not.
  int64_t StallCheck(int64_t n) {
    TIntfPtr<IDBSyncSimpleStorage> backups = FStorages->GetIncomingBackups();
    const int64_t last = backups ? backups->LastTransactionVersionInFileNames() : -1;
    if (last < n) return -1;
    const uint32_t now = platform::GetTickCount();
    const int64_t stallMs = static_cast<int64_t>(FInput ? FInput->GetNoJournalMinutesStopSync() : 0) * 60000;
    if (n == FBadVersion || (last == FStallTarget && TickDiff(now, FStallTick) >= stallMs)) {
      FStallTick = now;
      return n;
    }
    if (last > FStallTarget) {
      if (FStallTarget == -1) FStallTick = now;
      FStallTarget = last;
    }
    return -1;
  }

  // Applies journal n; false when there is none or it failed (after the
  // retries that attempt allows). While it applies, the next journal is read
  // ahead; a run of calls ends the reading ahead when it ends.
  bool ProcessJournalFile(int attempt, int64_t n, int64_t& size);
  void ApplyJournal(int64_t n);
  // Asks for journal n to be read ahead. The reading thread starts for a
  // storage of real files only (it reads the file by its name) and when the
  // file is there already: none is started for nothing.
  void ReadNextAhead(IDBSyncSimpleStorage& input, int64_t n) {
    if (!FReadAhead->Running() && (!dynamic_cast<IDBSyncExternalFileStorage*>(&input) || !input.FileExists(n))) return;
    FReadAhead->Request(n, FIncomingPath, FPacked, UnpackLimit());
  }
  // The end of a run of journals: the reading ahead ends, and the commands
  // of the last journal applied go.
  void EndReadAhead() {
    FReadAhead->End();
    FJournal->Clear();
    FLastBad = kBadUnknown;
  }
  // Whether a copy of journal n set aside before may lie among the bad
  // journals. Only this applier sets journals aside, and every failure ends
  // the run's reading ahead (EndReadAhead), so the bad journals are listed
  // once a run, not looked up for every journal applied.
  bool BadCopyMayExist(int64_t n) {
    if (FLastBad == kBadUnknown) TJournalStorageTools::LastBadJournalVersion(*FStorages, FLastBad);
    return n <= FLastBad;
  }
  bool BackupBaseGuidChecksOut(int64_t n);
  bool CheckAndReplaceBackup(bool allowIncompatible, bool reraise, int64_t n);
  bool IsBackupCompatible(const std::string& file, bool allowIncompatible);
  // The engine for a database file: by its signature, else the alias's.
  TQVDBIntfClass EngineForFile(const std::string& file) const {
    try {
      return findQVDBFormat(file);
    } catch (const EQVDBIntfError&) {
      return Engine();
    }
  }

  std::unique_ptr<TDBSyncJournal> FJournal;
  std::string FFileBuffer;  // the bytes of the journal file being read
  std::unique_ptr<TDBSyncJournalReadAhead> FReadAhead;
  TDBSyncJournalReadAhead::TPathOf FIncomingPath;  // the incoming journal file of a number
  ISQLiteBackupManagerPtr FBackupManager;
  bool FPacked;
  std::unique_ptr<TDBSyncApplierThread> FThread;
  IQVDatabaseConfigPtr FDatabaseConfig;
  std::string FAlias;
  IQVDBIntfHolderPtr FDatabase;
  IReloadForTransactionPtr FListener;
  TIntfPtr<IDBSyncConf> FConf;
  TIntfPtr<IDBSyncInputConf> FInput;
  TIntfPtr<IDBSyncOutputConf> FOutput;
  TIntfPtr<IDBSyncStorages> FStorages;
  uint32_t FLastCleanupTick = 0;
  // Serialises a pass over the journals with a backup reload. Not an OS lock:
  // after each journal the pass brings the changes into the collections in
  // the task thread, whose task switches must not happen with an OS lock
  // held (a backup reload waiting on it there would stop the task thread).
  std::atomic<bool> FApplying{false};
  TDBSyncStopSignal FStop;
  int64_t FBadVersion = -1;
  int64_t FStallTarget = -1;
  // The journal whose lost characters were logged last: once per journal,
  // not once per attempt.
  int64_t FLostLoggedFor = -1;
  // The highest journal number among the bad journals as listed in this run
  // (-1: none), kBadUnknown before it is listed.
  static constexpr int64_t kBadUnknown = -2;
  int64_t FLastBad = kBadUnknown;
  uint32_t FStallTick = 0;
  bool FRunning = false;
  bool FSkipGuidCheck;
  TDBSyncApplierTimes FTimes;
  int64_t FJournalTimeLimitMs = 0;  // 0: none
  TForeignSQLLimits FJournalLimits;
  bool FNoHeapLimitLogged = false;
  // While UpdateBeforeLoading applies journals: the start's journals end at
  // FTimes.StartDeadlineMs, and one that runs out of time is not retried.
  bool FAtStart = false;
  bool FOutOfTimeAtStart = false;  // the last journal failed so
  // When the journal loop looks for a waiting stop signal next (process clock, ms).
  int64_t FNextSignalLook = 0;
  // The alias's routing keys, made once: every journal sends them.
  const std::string FVersionDBKey;
  const std::string FVersionAppliedKey;
};

void TDBSyncApplierThread::DoJob() {
  const std::string alias = FApplier->GetAlias();
  ApplierLog(Format("TDBSyncApplierThread %s started", {alias}));
  while (!Terminated() && !FApplier->StopRequested()) {
    Log(elProgress, "Process journal %s called", {alias});
    if (!FApplier->DatabaseOpen()) break;
    try {
      FApplier->ProcessJournal();
    } catch (const eSkipPhantomFile&) {
    } catch (const std::exception& e) {
      RethrowIfTaskTerminate();
      const auto* qe = dynamic_cast<const Exception*>(&e);
      const std::string cls = qe ? qe->ClassName() : std::string("std::exception");
      ApplierLog(Format("DBSyncApplier.ProcessJournal exception %s (%s)", {cls, std::string(e.what())}));
      Log(elFailure, "%s (%s)", {cls, std::string(e.what())});
      FApplier->Pause(FApplier->Times().FailurePauseMs);
    }
    if (!Terminated()) FApplier->Pause(FApplier->Times().IdleMs);
  }
  ApplierLog(Format("TDBSyncApplierThread %s terminated", {alias}));
}

void TDBSyncApplier::ApplyJournal(int64_t n) {
  TQVDBIntfClass engine = Engine();
  IDBTransactionManagerPtr tm = getTransactionManager(engine, FAlias);
  tm->StartTransaction(false, "TDBSyncApplier.ProcessJournalFile", true);
  bool committed = false;
  try {
    // Read inside the journal's own transaction: one snapshot of the file
    // for the check and the commands, and no read transaction of its own.
    if (!FSkipGuidCheck) {
      const std::string current = VersionManager()->ReadTransactionGUID(FDatabaseConfig->GetVersionName());
      if (current != FJournal->OldTransactionGUID())
        RaiseCodedError(erApplierWrongGuid, {FDatabaseConfig->GetFileName()});
    }
    {
      // Journals come from the network: their SQL may only change rows, and
      // only for so long; a stop ends them too.
      TForeignSQLScope guard(FAlias, FJournalLimits);
      if (FJournalLimits.HeapLimit > 0 && !guard.HeapLimited() && !FNoHeapLimitLogged) {
        FNoHeapLimitLogged = true;
        ApplierLog(Format("TDBSyncApplier %s: the SQLite library has no hard heap limit (older than 3.31): the "
                          "journals' memory is held by [DBSync] JournalLengthLimit alone",
                          {FAlias}));
      }
      const int64_t start = platform::Clock().NowMs();
      const int64_t ownDeadline = FJournalTimeLimitMs > 0 ? start + FJournalTimeLimitMs : platform::kNever;
      const int64_t deadline = FAtStart ? std::min(ownDeadline, FTimes.StartDeadlineMs) : ownDeadline;
      int64_t nextStopLook = start + kApplierStopLookMs;
      bool timeUp = false;
      TSQLInterruptScope interrupt(FAlias, [&] {
        const int64_t now = platform::Clock().NowMs();
        if (now >= deadline) return timeUp = true;
        if (now < nextStopLook) return false;
        nextStopLook = now + kApplierStopLookMs;
        return Stopping();
      });
      // Where the engine offers it (SQLite), a single-statement text runs on
      // the database found once a journal, not looked up again for each
      // command; this thread holds the journal's transaction, so it can join
      // no other thread's.
      const TQVDBIntf::TTextRunner runText = engine->textRunner(FAlias);
      // A journal repeats few texts many times: each is split into lines
      // once for the run of commands that share it (the journal tells which
      // command repeats the text before it).
      TStringList script;
      std::string text;
      bool direct = false;
      bool scriptMade = false;
      for (int i = 0; i < FJournal->Count(); ++i) {
        const TSQLQueryInfo& cmd = FJournal->Items(i);
        try {
          if (!scriptMade || !cmd.SameSQLAsBefore()) {
            scriptMade = false;
            script.SetText(cmd.SQL());
            direct = runText && script.Count() > 0 && !scriptHasSeparator(script);
            if (direct) text = script.Text();
            scriptMade = true;
          }
          const int performed = direct ? runText(text, cmd.Params())
                                       : executeScript(engine, FAlias, script, cmd.Params(), *tm);
          if (performed != cmd.RowsUpdated())
            throw EDBSyncApplierError(
                Format("RowsUpdated differs: %d required, %d performed.", {cmd.RowsUpdated(), performed}));
        } catch (Exception& e) {
          std::string why;
          if (interrupt.Interrupted() && timeUp) {
            FOutOfTimeAtStart = FAtStart;
            why = deadline < ownDeadline
                      ? std::string("The start's time for journals ran out. ")
                      : Format("The journal ran out of its time limit (%d ms, [DBSync] JournalTimeLimit). ",
                               {FJournalTimeLimitMs});
          } else if (interrupt.Interrupted()) {
            why = "The applier is stopping. ";
          }
          e.SetMessage(Format("%s%s\r\nCommand %d:\r\n%s\r\nParams %s:",
                              {why, e.Message(), i, cmd.SQL(), ParamValuesText(cmd.Params())}));
          throw;
        }
      }
    }
    const int64_t v = VersionManager()->ReadDataVersion(FDatabaseConfig->GetVersionName());
    if (v != n)
      throw EDBSyncApplierError(
          Format("Journal file applied, but data version "
                 "is not synchronized, now it %d",
                 {v}));
    if (v >= FStallTarget && FStallTarget != -1)
      FStallTarget = -1;
    else
      FStallTick = platform::GetTickCount();
    // Only a committed journal may claim version N: commit first, then tell.
    try {
      tm->Commit();
    } catch (const std::exception&) {
      RethrowIfTaskTerminate();
      FStop.Wait(FTimes.CommitRetryMs);
      tm->Commit();
    }
    committed = true;
  } catch (...) {
    if (!committed) {
      try {
        tm->Rollback();
      } catch (...) {
        RethrowIfTaskTerminate();
      }
      if (FListener) FListener->ClearPending();
    }
    throw;
  }
  Notify(0, FVersionDBKey, IntToStr(n));
  if (FListener) {
    try {
      FListener->LoadItems(n);
    } catch (const std::exception& e) {
      RethrowIfTaskTerminate();
      // The journal is committed; the collections catch up at the next load.
      ApplierLog(Format("TDBSyncApplier: reloading items of journal %d failed: %s", {n, std::string(e.what())}));
      FListener->ClearPending();
    }
    Notify(0, FVersionAppliedKey, IntToStr(n));
  }
}

bool TDBSyncApplier::ProcessJournalFile(int attempt, int64_t n, int64_t& size) {
  size = 0;
  TIntfPtr<IDBSyncSimpleStorage> input = FStorages->GetIncomingJournals();
  if (!input) return false;
  TIntfPtr<IDBSyncSimpleStorage> output = FStorages->GetOutgoingJournals();
  const std::string fileName = input->GenerateExternalFileName(n);
  bool wasRead = false;
  bool ok = false;
  try {
    // Read ahead while the journal before was applied, if it is still the
    // file there; else whether the file is there and its bytes in one go: a
    // missing file is nothing to do, any other failure to read it fails the
    // attempt.
    const bool readAhead = FReadAhead->Take(n, fileName, FJournal, size);
    if (!readAhead && !input->ReadFileInto(n, FFileBuffer, UnpackLimit())) return false;
    if (output && output->FileExists(n)) TJournalStorageTools::CheckSameJournal(*output, *input, n);
    if (!readAhead) {
      size = static_cast<int64_t>(FFileBuffer.size());
      FJournal->ReadFromBuffer(FFileBuffer, FPacked);
      ReleaseLargeBuffer(FFileBuffer);
    }
    wasRead = true;
    ReadNextAhead(*input, n + 1);
    ApplierLog(Format("Apply journal file %s, %d commands", {fileName, FJournal->Count()}));
    if (!FJournal->LostCharacters().empty() && FLostLoggedFor != n) {
      FLostLoggedFor = n;
      std::string names;
      for (const std::string& name : FJournal->LostCharacters()) names += (names.empty() ? "" : ", ") + name;
      ApplierLog(Format("Journal file %s: characters the code page lacks are stored as \"?\" in parameter %s",
                        {fileName, names}));
    }
    ApplyJournal(n);
    ok = true;
  } catch (const std::exception& e) {
    RethrowIfTaskTerminate();
    ReportCodedError(erApplierFileTry, {fileName, std::string(e.what()), attempt + 1});
  }
  // What was read ahead waits for a journal that has not come through: the
  // retries may take minutes, and the file may be fetched anew meanwhile.
  // The commands of a journal applied while the next is read ahead go with
  // that journal, to the reading thread, which made most of them.
  if (!ok) {
    EndReadAhead();
    // A failed journal may have held up to its heap limit for a moment (its
    // values go as it fails): the allocator gives the pages back.
    platform::ReturnFreeHeap();
  } else if (!FReadAhead->Running()) {
    FJournal->Clear();
  }
  // At the start a journal that ran out of time would run out again, and the
  // retries' waits would hold the start past the service manager's
  // time-out: the start goes on without it, and the worker thread takes it
  // up by the usual rules once the program runs. So also when the start's
  // time ends during the retries of any failure.
  auto leaveToWorker = [&](const char* why) {
    FOutOfTimeAtStart = false;
    ApplierLog(Format("TDBSyncApplier.UpdateBeforeLoading %s: journal %d %s; the start goes on at version %d, the "
                      "journal is taken up again once the program runs",
                      {FAlias, n, std::string(why), n - 1}));
    return false;
  };
  if (!ok && FOutOfTimeAtStart) return leaveToWorker("ran out of time at the start");
  if (!ok && StartTimeSpent()) return leaveToWorker("failed when the start's time for journals was spent");
  if (ok) {
    // A copy set aside before this one came through (a retry, or a run before
    // this start) has done its work.
    if (TIntfPtr<IDBSyncSimpleStorage> bad = FStorages->GetBadJournals();
        bad && BadCopyMayExist(n) && bad->FileExists(n))
      TJournalStorageTools::DeleteBadJournal(*FStorages, n);
    const bool move = RemoveProcessed();
    if (output)
      TJournalStorageTools::FileWasProcessed(*input, output.Get(), n, move, false);
    else if (move)
      input->DeleteFile(n);
    return true;
  }
  if (Stopping()) return false;
  if (attempt == 0) {
    PauseUnlessStopping(WithinStart(FTimes.FirstRetryMs));
  } else if (attempt == 1) {
    PauseUnlessStopping(WithinStart(FTimes.SecondRetryMs));
  } else if (attempt < kApplierGiveUpAttempt) {
    TJournalStorageTools::MoveToBadJournals(*FStorages, n);
    bool appeared = false;
    const int64_t deadline = platform::Clock().NowMs() + WithinStart(FTimes.FreshCopyWaitMs);
    while (!Stopping() && platform::Clock().NowMs() < deadline) {
      if (input->FileExists(n)) {
        appeared = true;
        break;
      }
      FStop.Wait(FTimes.FreshCopyPollMs);
    }
    if (!appeared && StartTimeSpent() && !Stopping())
      return leaveToWorker("failed when the start's time for journals was spent");
    if (appeared) {
      try {
        TJournalStorageTools::DeleteBadJournal(*FStorages, n);
      } catch (const std::exception& e) {
        RethrowIfTaskTerminate();
        TIntfPtr<IDBSyncSimpleStorage> bad = FStorages->GetBadJournals();
        ApplierLog(
            Format("DBSyncApplier.ProcessJournalFile: can not delete "
                   "bad file \"%s\": %s",
                   {bad ? bad->GenerateExternalFileName(n) : "", std::string(e.what())}));
      }
    } else if (wasRead) {
      attempt = kApplierGiveUpAttempt;
    } else {
      int64_t lastBad = -1;
      if (!TJournalStorageTools::LastBadJournalVersion(*FStorages, lastBad) || lastBad != n) {
        ApplierLog(
            Format("DBSyncApplier.ProcessJournalFile: bad file \"%s\" "
                   "considered as phantom file",
                   {fileName}));
        throw eSkipPhantomFile();
      }
      attempt = kApplierGiveUpAttempt;
    }
  }
  if (Stopping()) return false;
  if (attempt < kApplierGiveUpAttempt && StartTimeSpent())
    return leaveToWorker("failed when the start's time for journals was spent");
  if (attempt < kApplierGiveUpAttempt) {
    ApplierLog(Format("TDBSyncApplier.ProcessJournalFile. File %s: retry %d", {fileName, attempt + 1}));
    return ProcessJournalFile(attempt + 1, n, size);
  }
  // The copy that failed last may be a fresh one in the input journals: it
  // is archived as well, or the worker would take it up again at once and
  // fetch it anew for ever.
  if (input->FileExists(n)) TJournalStorageTools::MoveToBadJournals(*FStorages, n);
  TJournalStorageTools::ArchiveBadJournal(*FStorages, n);
  FBadVersion = n;
  TellJournalGivenUp(FAlias, n, static_cast<IDBSyncApplier*>(this));
  ReportCodedError(erApplierGivenUp, {n});
  return false;
}

bool TDBSyncApplier::UpdateBeforeLoading(uint8_t mode, bool applyJournals, int64_t versionInDBFile, bool raiseIfMissing,
                                         const IDBSyncApplierProgressPtr& progress, bool forceReload) {
  const std::string dbFile = FDatabaseConfig->GetFileName();
  const std::string inputPath = FInput ? FInput->GetInputPath() : std::string();
  ApplierLog(
      Format("TDBSyncApplier.UpdateBeforeLoading %s: \"%s\" sync with \"%s\"", {FAlias, dbFile, (inputPath + FAlias)}));
  if (versionInDBFile != -1 && mode == 0 && !applyJournals) return true;
  if (mode != 0 || versionInDBFile == -1) {
    int64_t lastBackup = -1, backupSize = 0;
    if (TIntfPtr<IDBSyncSimpleStorage> backups = FStorages->GetIncomingBackups())
      TBackupStorageTools::LastBackup(*backups, lastBackup, backupSize);
    if (lastBackup == -1 && versionInDBFile == -1) {
      if (raiseIfMissing)
        throw ENoConnection(
            Format("DBSync: no database file (%s) and no database backup found (at %s "
                   "for %s, %s)",
                   {dbFile, inputPath, FAlias, FDatabaseConfig->GetVersionName()}));
      return true;
    }
    if (forceReload || (lastBackup >= 0 && lastBackup > versionInDBFile)) {
      ApplierLog(
          Format("TDBSyncApplier.UpdateBeforeLoading %s AForceReload=%d, "
                 "LastBackupVersion=%d, AVersionInDBFile=%d",
                 {FAlias, forceReload ? 1 : 0, lastBackup, versionInDBFile}));
      if (lastBackup >= 0 && BackupBaseGuidChecksOut(lastBackup) &&
          CheckAndReplaceBackup(mode == 2, true, lastBackup)) {
        versionInDBFile = lastBackup;
      } else if (mode != 2) {
        if (!raiseIfMissing) return true;
        const std::string backupFile =
            lastBackup >= 0 ? FStorages->GetIncomingBackups()->GenerateExternalFileName(lastBackup) : std::string();
        throw ENoConnection(Format(erApplierWrongBackup.Text, {backupFile, dbFile}));
      }
    }
  }
  if (!applyJournals) {
    ApplierLog(
        Format("TDBSyncApplier.UpdateBeforeLoading %s: fast start "
               "without journal applying",
               {FAlias}));
    return true;
  }
  TIntfPtr<IDBSyncSimpleStorage> input = FStorages->GetIncomingJournals();
  int64_t last = versionInDBFile;
  while (input && input->FileExists(last + 1)) ++last;
  if (last <= versionInDBFile) {
    ApplierLog(
        Format("TDBSyncApplier.UpdateBeforeLoading %s: No journal files "
               "to apply. Actual version %d, last "
               "journal %d",
               {FAlias, versionInDBFile, last}));
    return true;
  }
  openNamedDataBase(Engine(), dbFile, FDatabaseConfig->GetPassword(), FAlias);
  try {
    Engine()->setReadOnly(FAlias, true);
    int32_t version = 0, minCompatible = 0, crc = 0;
    VersionManager()->ReadStructureVersion(FDatabaseConfig->GetVersionName(), version, minCompatible, crc);
    const int32_t required = FDatabaseConfig->GetOptions();
    if (required >= 0 && required > version)
      throw ENoConnection(Format("TDBSyncApplier.UpdateBeforeLoading %s: %s",
                                 {FAlias, Format("Database \"%s\" have structure version %d, but server needs %d",
                                                 {dbFile, version, required})}));
    if (required >= 0 && required < minCompatible)
      throw ENoConnection(Format("TDBSyncApplier.UpdateBeforeLoading %s: %s",
                                 {FAlias, Format("Database \"%s\" have structure version %d "
                                                 "with minimal compatible "
                                                 "%d, but application can work with %d",
                                                 {dbFile, version, minCompatible, required})}));
    ApplierLog(
        Format("TDBSyncApplier.UpdateBeforeLoading %s: Applying journal "
               "from %d till %d",
               {FAlias, versionInDBFile + 1, last}));
    int64_t size = 0;
    TScopeExit endReadAhead([this] {
      FAtStart = false;
      FOutOfTimeAtStart = false;
      EndReadAhead();
    });
    FAtStart = true;
    for (int64_t n = versionInDBFile + 1; !StoppingBetweenJournals(); ++n) {
      if (platform::Clock().NowMs() >= FTimes.StartDeadlineMs) {
        if (n <= last)
          ApplierLog(Format("TDBSyncApplier.UpdateBeforeLoading %s: the start's time for journals is spent; the "
                            "start goes on at version %d, the journals after it are applied once the program runs",
                            {FAlias, n - 1}));
        break;
      }
      if (!ProcessJournalFile(0, n, size)) break;
      if (progress) progress->OnProgress(FAlias, true, versionInDBFile + 1, n + 1, last);
    }
    if (Stopping())
      ApplierLog(Format("TDBSyncApplier.UpdateBeforeLoading %s: stopped, the program is stopping", {FAlias}));
    ApplierLog(Format("TDBSyncApplier.UpdateBeforeLoading %s: finished with version %d", {FAlias, GetVersion()}));
  } catch (...) {
    closeNamedDataBase(Engine(), FAlias);
    throw;
  }
  closeNamedDataBase(Engine(), FAlias);
  return true;
}

bool TDBSyncApplier::BackupBaseGuidChecksOut(int64_t n) {
  const std::string guid = FInput ? TBackupStorageTools::ReadGuidFromInput(*FInput, FAlias) : std::string();
  if (guid.empty()) return false;
  const std::string file = FStorages->GetIncomingBackups()->GenerateExternalFileName(n);
  // The GUID is read from a private copy beside the database: the backup
  // itself is only ever read.
  const std::string copy = FDatabaseConfig->GetFileName() + ".guid.tmp";
  TInitDBInfo info;
  if (!TBackupStorageTools::LookAtCopy(file, copy, [&](const std::string& path) {
        info = GetDatabaseInitDBInfoByFile(
            EngineForFile(path), CreateDatabaseConfig(path, FDatabaseConfig->GetPassword(),
                                                      FDatabaseConfig->GetVersionName(), FDatabaseConfig->GetOptions()));
      }))
    ApplierLog(Format("TDBSyncApplier.BackupBaseGuidChecksOut: can not copy backup %s", {file}));
  if (info.CurrrentGUID == guid) return true;
  TBackupStorageTools::DeleteInputGuid(*FInput, FAlias);
  ApplierLog(
      Format("TDBSyncApplier.BackupBaseGuidChecksOut: backup %d is "
             "broken, guid.txt = %s, backup guid = %s",
             {n, guid, info.CurrrentGUID}));
  return false;
}

bool TDBSyncApplier::CheckAndReplaceBackup(bool allowIncompatible, bool reraise, int64_t n) {
  const std::string dbFile = FDatabaseConfig->GetFileName();
  const std::string tmp = dbFile + ".tmp";
  TIntfPtr<IDBSyncSimpleStorage> backups = FStorages->GetIncomingBackups();
  const std::string backupFile = backups->GenerateExternalFileName(n);
  ApplierLog(
      Format("TDBSyncApplier.CheckAndReplaceBackup %s: Get new database "
             "\"%s\" as \"%s\"",
             {FAlias, backupFile, dbFile}));
  try {
    ForceDirectories(ExtractFilePath(dbFile));
    DeleteFileIfExists(tmp, true);
    if (!CopyFileSafe(backupFile, tmp, 0)) RaiseLastOSErrorFmt<EDBSyncApplierError>("Can not copy backup: %s");
    uint32_t crc = 0;
    if (backups->GetFileCRC(n, crc) && FileCRC32C(tmp) != crc) {
      backups->CheckIsValid(n, bfaDeleteAndRaise);
      throw EDBSyncApplierError(Format("Bad CRC for file %s", {backupFile}));
    }
    if (!IsBackupCompatible(tmp, allowIncompatible)) {
      DeleteFileIfExists(tmp, true);
      ReportCodedError(erApplierReplace, {dbFile, backupFile});
      return false;
    }
    // A write-ahead log left beside the old file (a crash) would be replayed
    // onto the new one at its first open and corrupt it. The database is
    // closed here: its log holds nothing the new file wants.
    DeleteFileIfExists(dbFile + "-wal", true);
    DeleteFileIfExists(dbFile + "-shm", true);
    ReplaceFile(dbFile, tmp, ChangeFileExt(dbFile, ".bak"), false);
    FDatabase->SetEngineClass(EngineForFile(dbFile));
    Notify(0, FVersionDBKey, IntToStr(n));
    FBadVersion = -1;
    FStallTarget = -1;
    TJournalStorageTools::FileWasProcessed(*backups, FStorages->GetOutgoingBackups().Get(), n, RemoveProcessed(), true);
    return true;
  } catch (const std::exception&) {
    RethrowIfTaskTerminate();
    ReportCodedError(erApplierReplace, {dbFile, backupFile});
    DeleteFileIfExists(tmp, true);
    if (reraise) throw;
    return false;
  }
}

bool TDBSyncApplier::IsBackupCompatible(const std::string& file, bool allowIncompatible) {
  const std::string dbFile = FDatabaseConfig->GetFileName();
  if (!FileExists(dbFile)) return true;
  // A backup of another database lineage does not know the newest
  // compatibility GUID of the file it would replace. A file whose GUID
  // cannot be read has no lineage to keep; the backup's structure is
  // checked all the same.
  std::string lineage;
  try {
    const std::string current = FAlias + "cur";
    TQVDBIntfClass engine = EngineForFile(dbFile);
    openNamedDataBase(engine, dbFile, FDatabaseConfig->GetPassword(), current);
    try {
      TdbChecker::GetLastCompatibilityGUID(engine, current, lineage);
    } catch (...) {
      closeNamedDataBase(engine, current);
      throw;
    }
    closeNamedDataBase(engine, current);
  } catch (const Exception& e) {
    ApplierLog(Format("IsBackupCompatible exception %s (%s)", {e.ClassName(), e.Message()}));
    lineage.clear();
  }
  const std::string name = FAlias + "bck";
  TQVDBIntfClass engine = EngineForFile(file);
  openNamedDataBase(engine, file, FDatabaseConfig->GetPassword(), name);
  int32_t version = 0, minCompatible = 0, crc = 0;
  try {
    bool carries = false;
    try {
      carries = TdbChecker::HasCompatibilityGUID(engine, name, lineage);
    } catch (const Exception&) {
      // No compatibility table: the backup carries no lineage at all.
    }
    if (!carries) {
      ReportCodedError(erApplierWrongBackup, {file, dbFile});
      if (!allowIncompatible) {
        closeNamedDataBase(engine, name);
        return false;
      }
    }
    IDBVersionManagerPtr vm = engine->getVersionManager(name);
    if (vm) vm->ReadStructureVersion(FDatabaseConfig->GetVersionName(), version, minCompatible, crc);
  } catch (...) {
    closeNamedDataBase(engine, name);
    throw;
  }
  closeNamedDataBase(engine, name);
  const int32_t required = FDatabaseConfig->GetOptions();
  if (required < 0) return true;
  if (required < minCompatible) {
    ReportCodedError(erApplierBackupTooNew, {file, FDatabaseConfig->GetFileName()});
    return false;
  }
  if (required > version) {
    ReportCodedError(erApplierBackupTooOld, {file, FDatabaseConfig->GetFileName()});
    return false;
  }
  return true;
}

}  // namespace

IDBSyncApplierPtr CreateDBSyncApplier(const TIntfPtr<IDBSyncConf>& conf, bool packed,
                                      const IQVDBIntfHolderPtr& database, const std::string& alias,
                                      const IQVDatabaseConfigPtr& databaseConfig,
                                      const TIntfPtr<IDBSyncStorages>& storages, bool skipGuidCheck,
                                      const TDBSyncApplierTimes& times) {
  return IDBSyncApplierPtr(
      new TDBSyncApplier(conf, packed, database, alias, databaseConfig, storages, skipGuidCheck, times));
}

int32_t AddDBSyncApplierEvents(const IDBSyncApplierEventsPtr& events) {
  platform::TLockGuard g(gEventsLock);
  for (size_t i = 0; i < gEvents.size(); ++i) {
    if (!gEvents[i]) {
      gEvents[i] = events;
      return static_cast<int32_t>(i);
    }
  }
  gEvents.push_back(events);
  return static_cast<int32_t>(gEvents.size() - 1);
}

void RemoveDBSyncApplierEvents(int32_t slot) {
  IDBSyncApplierEventsPtr old;  // released outside the lock
  platform::TLockGuard g(gEventsLock);
  if (slot >= 0 && static_cast<size_t>(slot) < gEvents.size()) std::swap(old, gEvents[static_cast<size_t>(slot)]);
}

}  // namespace qv
