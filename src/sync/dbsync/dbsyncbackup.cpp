/*
 * Makes numbered, checked copies of one live database and keeps the newest one's version and size
 * at hand to judge when the next is needed. CheckBackups and JournalsApplied feed in the current
 * version, IsDue weighs it and the journal bytes against the last backup, and StartBackup runs
 * DoBackup on a thread of its own, one at a time. FLock guards the shared figures, and FIdle wakes
 * those who wait for the thread. The CRC goes into the live database in a separate step that
 * FCrcPending lets later calls repeat. In GUID mode CheckLineage takes the place of the CRC
 * comparison.
 */
#include "sync/dbsync/dbsyncbackup.h"

#include <filesystem>
#include <limits>
#include <thread>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/io/qvfileut.h"
#include "base/object/intfobj.h"
#include "base/object/stdtypes.h"
#include "base/text/checksum.h"
#include "base/text/format.h"
#include "platform/filehandle.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"
#include "refs/model/exceptclass.h"
#include "sync/dbsync/dbsynctools.h"

namespace qv {

QV_CLASS_IMPL(EDBSyncBackupError)

namespace {

// clang-format off
tErrorDescriptor erBackupCrcBusy{.Code = 2348, .SkipOSError = true,
                                 .Text = "Could not record CRC of a backup in %s because it was busy, will try again later (%s)"};
tErrorDescriptor erBackupFailed{.Code = 2039, .SkipOSError = true, .Text = "Exception on backup: %s (%s)"};
// clang-format on

constexpr const char* kBackupTempDb = "tempbackupdb";
constexpr const char* kBackupTransaction = "TSQLiteBackupManager.IntDoBackup";

void BackupLog(const std::string& text) { LogMessage(kLogAreaGeneral, text); }

// Database calls and file work are done without FLock, so a caller that only wants a figure is not
// held up by a copy in progress.
class TSQLiteBackupManager : public TInterfacedObject, public ISQLiteBackupManager {
 public:
  explicit TSQLiteBackupManager(const TSQLiteBackupManagerParams& p)
      : FDatabase(p.Database),
        FAlias(p.Alias),
        FOutputPath(p.OutputPath),
        FVersionRow(p.VersionRow),
        FPassword(p.Password),
        FConf(p.Conf),
        FStorages(p.Storages),
        FGuidMode(p.GuidMode) {
    FFolder = TBackupDirectoryTools::ForceAliasBackupsDir(FOutputPath, FAlias);
    if (!FFolder.empty() && FFolder.back() != '/') FFolder += '/';
    // A restart goes on from the newest stored backup.
    if (TIntfPtr<IDBSyncSimpleStorage> backups = Backups()) {
      int64_t n = -1, size = 0;
      TBackupStorageTools::LastBackup(*backups, n, size);
      if (n >= 0) {
        FLastBackupVersion = n;
        FLastBackupSize = size;
        FLastBackupFile = backups->GenerateExternalFileName(n);
      }
    }
  }

  ~TSQLiteBackupManager() override {
    // Waiting for FRunning to clear is not enough: a finished std::thread is still joinable, and
    // destroying it unjoined would end the process.
    WaitIdle();
    if (FThread.joinable()) FThread.join();
  }

  // ---- ISQLiteBackupManager

  void CheckBackups(bool force) override {
    TBackupDirectoryTools::ForceAliasBackupsDir(FOutputPath, FAlias);
    bool due = force;
    int64_t bytes;
    {
      platform::TLockGuard g(FLock);
      bytes = FJournalBytes;
    }
    const int64_t current = DatabaseVersion();
    {
      platform::TLockGuard g(FLock);
      // Only moves forward, since JournalsApplied may have reported a newer version after the
      // unlocked read above.
      if (current > FCurrentVersion) FCurrentVersion = current;
    }
    // Comes before the comparison below, which would otherwise find the previous backup's CRC in
    // the row and call for a needless backup.
    if (FCrcPending) RecordCrc();
    // A running backup is about to change both the stored file and the row, so the two are not
    // compared meanwhile.
    if ((bytes > 0 || force) && !FGuidMode && !Running()) {
      TIntfPtr<IDBSyncSimpleStorage> backups = Backups();
      int64_t n = -1, size = 0;
      if (backups) TBackupStorageTools::LastBackup(*backups, n, size);
      uint32_t crc = 0;
      if (n >= 0 && backups->GetFileCRC(n, crc)) {
        const int64_t recorded = VersionManager()->ReadDataVersion(kLastBackupCRCRow);
        // The CRC is widened without a sign: 0xFFFFFFFF compares as 4294967295, not as -1.
        if (recorded != static_cast<int64_t>(crc)) {
          BackupLog(Format("TSQLiteBackupManager.CheckBackups %s: backup %d does not match the recorded CRC",
                           {FAlias, n}));
          due = true;
        }
      } else {
        due = true;  // no backup to start from
      }
    }
    // Must come before IsDue: a new lineage resets FLastBackupVersion to -1, which lets IsDue ask
    // for a backup.
    if (FGuidMode) CheckLineage();
    {
      platform::TLockGuard g(FLock);
      due = due || IsDue();
    }
    if (due) StartBackup();
  }

  // Blocks the caller through a running backup and, if the figures still call for one, through
  // another. If that one fails to be stored, the path of the previous backup is returned, or an
  // empty string when there was none.
  std::string GetLastBackupFile() override {
    WaitIdle();
    bool due;
    {
      platform::TLockGuard g(FLock);
      due = IsDue();
    }
    if (due) {
      StartBackup();
      WaitIdle();
    }
    platform::TLockGuard g(FLock);
    return FLastBackupFile;
  }

  void JournalsApplied(int64_t size, int64_t version) override {
    bool due;
    {
      platform::TLockGuard g(FLock);
      FJournalBytes += size;
      FCurrentVersion = version;
      due = !FRunning && IsDue();
    }
    if (FCrcPending && !Running()) RecordCrc();
    if (due) StartBackup();
  }

  int64_t GetCurrentVersion() override {
    platform::TLockGuard g(FLock);
    return FCurrentVersion;
  }

  int64_t GetLastBackupVersion(bool force) override {
    // Forced: the backup being made counts once it is done.
    if (force) WaitIdle();
    platform::TLockGuard g(FLock);
    return FLastBackupVersion;
  }

  // Does not wait for the result. With the database at 125 and the last backup at 100, a request
  // for 120 starts a backup; one for 130 does not, because the copy could not reach it, and one
  // for 90 is already covered.
  void EnsureBackupFor(int64_t version) override {
    bool start;
    {
      platform::TLockGuard g(FLock);
      start = !FRunning && FCurrentVersion >= version && FLastBackupVersion < version;
    }
    if (start) StartBackup();
  }

  std::string GetAlias() override { return FAlias; }

 private:
  // Asked for at each use instead of kept, since the holder takes a new engine when the database
  // file is replaced.
  TQVDBIntfClass Engine() const { return FDatabase->GetEngineClass(); }
  IDBVersionManagerPtr VersionManager() const {
    IDBVersionManagerPtr vm = Engine()->getVersionManager(FAlias);
    if (!vm) throw EDBSyncBackupError("Database " + FAlias + " is not open");
    return vm;
  }
  int64_t DatabaseVersion() const { return VersionManager()->ReadDataVersion(FVersionRow); }
  TIntfPtr<IDBSyncSimpleStorage> Backups() const { return FStorages ? FStorages->GetOutgoingBackups() : nullptr; }

  // Under FLock. No backup yet, enough journal bytes, or enough versions
  // since the last one; never a second backup of the same version.
  bool IsDue() REQUIRES(FLock) {
    // Minus one means that no version is known yet: after construction nothing is due until
    // CheckBackups or JournalsApplied supplies one.
    if (FCurrentVersion < 0 || FCurrentVersion <= FLastBackupVersion) return false;
    if (FLastBackupVersion < 0) return true;
    const int64_t multiplier = FConf ? FConf->GetBackupOnJournalSizeMultiplier() : 0;
    const int64_t delta = FConf ? FConf->GetBackupOnVersionsDelta() : 0;
    // With the last backup at version 5000 and 1000000 bytes, a multiplier of 30 and a delta of
    // 1000, a backup is due above 300000 journal bytes or from version 6001 on. Without a
    // configuration both settings are 0, so the next version is enough.
    return FJournalBytes > FLastBackupSize * multiplier / 100 || FCurrentVersion - FLastBackupVersion > delta;
  }

  bool Running() {
    platform::TLockGuard g(FLock);
    return FRunning;
  }

  // Call it without FLock held and not from the backup thread, which would wait for itself.
  void WaitIdle() {
    platform::TUniqueLock<platform::TMutex> lock(FLock);
    while (FRunning) FIdle.wait(lock);
  }

  void StartBackup() {
    platform::TLockGuard g(FLock);
    // A request during a running backup is dropped, not queued; a later journal or check judges
    // anew.
    if (!FEnabled || FRunning) return;
    // The previous backup thread has finished its work: collect it.
    if (FThread.joinable()) FThread.join();
    // The join under FLock cannot deadlock: FRunning is cleared in the old thread's last locked
    // block, so once it reads false that thread needs the lock no more. Setting FRunning before
    // the new thread exists keeps a second start out.
    FRunning = true;
    FThread = std::thread([this] { RunBackup(); });
  }

  void RunBackup() {
    // The backup thread of each alias shows under its own name.
    SetDebuggerThreadName(0xFFFFFFFFu, "TBackupThread.Execute " + FAlias);
    try {
      DoBackup();
    } catch (const std::exception& e) {
      RethrowIfTaskTerminate();
      ReportCodedError(erBackupFailed, {ExceptionClassOf(e), std::string(e.what())});
    } catch (...) {
      RethrowIfTaskTerminate();
      ReportCodedError(erBackupFailed, {std::string("unknown"), std::string()});
    }
    // Reached after a reported failure too, so that WaitIdle does not hang.
    platform::TLockGuard g(FLock);
    FRunning = false;
    FIdle.notify_all();
  }

  void DoBackup() {
    const std::string tmp = FFolder + "backup.tmp";
    DeleteFileIfExists(tmp, true);
    BackupLog(Format("TSQLiteBackupManager %s: backup to \"%s\"", {FAlias, tmp}));
    Engine()->backupDataBase(FAlias, tmp);
    // A copy that fails the integrity check must never become a backup that
    // clients start from: it is kept aside for a look.
    // The copy is of the live database's kind: its engine checks and opens it.
    if (Engine()->checkIntegrity(CreateDatabaseConfig(tmp, FPassword, "", 0), tmp + "-int_check") != 0) {
      const std::string bad = tmp + ".bad";
      DeleteFileIfExists(bad, true);
      if (!platform::RenamePath(tmp, bad)) DeleteFileIfExists(tmp, true);
      throw EDBSyncBackupError(Format("Malformed backup created: renamed to %s", {bad}));
    }
    // Read from the copy, not the live database: journals may have been applied since the copy was
    // made, and the backup's number must match its content.
    const int64_t version = CopyVersion(tmp);
    TIntfPtr<IDBSyncSimpleStorage> backups = Backups();
    if (!backups) throw EDBSyncBackupError("No output backups for " + FAlias);
    const std::string target = backups->GenerateExternalFileName(version);
    const int64_t size = static_cast<int64_t>(std::filesystem::file_size(tmp));
    uint32_t crc = FileCRC32C(tmp);
    // The storage writes the side file and renames its ".tmp" into place.
    const std::string staged = ChangeFileExt(target, ".tmp");
    DeleteFileIfExists(staged, true);
    if (!platform::RenamePath(tmp, staged))
      throw EDBSyncBackupError(Format("Can not move \"%s\" to \"%s\"", {tmp, staged}));
    backups->PutFile(nullptr, crc, version);
    {
      // The backup counts only now that the storage has taken the file. A failure in an earlier
      // step leaves the old figures, so the backup stays due.
      platform::TLockGuard g(FLock);
      FLastBackupFile = target;
      FLastBackupVersion = version;
      FLastBackupSize = size;
      FJournalBytes = 0;
      if (!FGuidMode) {
        FPendingCrc = crc;
        FCrcPending = true;
      }
    }
    BackupLog(Format("TSQLiteBackupManager %s: backup %d stored as \"%s\"", {FAlias, version, target}));
    if (!FGuidMode) RecordCrc();
    if (TIntfPtr<IDBSyncOutputConf> out = FConf ? FConf->GetOutputConf() : nullptr)
      TJournalStorageTools::CleanOutputStorages(*out, *FStorages);
  }

  // The data version of the copy, read under a name of its own.
  int64_t CopyVersion(const std::string& file) {
    TQVDBIntfClass engine = Engine();
    openNamedDataBase(engine, file, FPassword, kBackupTempDb);
    int64_t version = -1;
    try {
      IDBVersionManagerPtr vm = engine->getVersionManager(kBackupTempDb);
      if (!vm) throw EDBSyncBackupError("No version in backup " + file);
      version = vm->ReadDataVersion(FVersionRow);
    } catch (...) {
      // The name is a constant, so it is freed on failure too; otherwise the next copy would find
      // it taken.
      closeNamedDataBase(engine, kBackupTempDb);
      throw;
    }
    closeNamedDataBase(engine, kBackupTempDb);
    return version;
  }

  // Writes the pending CRC into the live database. A database held by a
  // writer (the applier's journal) is not waited for: the record is tried
  // again at the next journal or check.
  void RecordCrc() {
    uint32_t crc;
    {
      platform::TLockGuard g(FLock);
      if (!FCrcPending) return;
      crc = FPendingCrc;
    }
    try {
      IDBTransactionManagerPtr tm = getTransactionManager(Engine(), FAlias);
      tm->StartTransaction(false, kBackupTransaction, false);
      try {
        VersionManager()->WriteDataVersion(kLastBackupCRCRow, static_cast<int64_t>(crc));
        tm->Commit();
      } catch (...) {
        // A failed rollback is swallowed so that the first error, which tells why the write
        // failed, is the one reported.
        try {
          tm->Rollback();
        } catch (...) {
          RethrowIfTaskTerminate();
        }
        throw;
      }
      platform::TLockGuard g(FLock);
      // A newer backup may have replaced FPendingCrc during the write; the flag then stays set for
      // another round.
      if (FPendingCrc == crc) FCrcPending = false;
    } catch (const std::exception& e) {
      RethrowIfTaskTerminate();
      ReportCodedError(erBackupCrcBusy, {FAlias, std::string(e.what())});
    }
  }

  // GUID mode: the lineage GUID of the database and "guid.txt" of the output
  // side name the same database; a new lineage empties the output storages.
  void CheckLineage() {
    std::string guid = VersionManager()->ReadTransactionGUID(kLineageGuidRow);
    if (guid.empty()) {
      try {
        IDBTransactionManagerPtr tm = getTransactionManager(Engine(), FAlias);
        tm->StartTransaction(false, kBackupTransaction, true);
        try {
          // Writing the row is what gives it a transaction GUID, which is read back after the
          // commit.
          VersionManager()->WriteDataVersion(kLineageGuidRow, 0);
          tm->Commit();
        } catch (...) {
          tm->Rollback();
          throw;
        }
        guid = VersionManager()->ReadTransactionGUID(kLineageGuidRow);
      } catch (const std::exception& e) {
        RethrowIfTaskTerminate();
        throw EDBSyncBackupError(Format("Couldn't generate SQLite DB identifier (%s)", {std::string(e.what())}));
      }
      if (guid.empty()) throw EDBSyncBackupError("Couldn't generate SQLite DB identifier");
    }
    FLineageGuid = guid;
    const std::string guidFile = FOutputPath + FAlias + "/guid.txt";
    if (TBackupStorageTools::ReadGuidFile(guidFile) == guid) return;
    BackupLog(Format("%s base was switched. Clearing DBSync storages", {FAlias}));
    if (TIntfPtr<IDBSyncSimpleStorage> journals = FStorages->GetOutgoingJournals())
      journals->DeleteRange(0, std::numeric_limits<int64_t>::max());
    if (TIntfPtr<IDBSyncSimpleStorage> backups = Backups()) backups->DeleteRange(0, std::numeric_limits<int64_t>::max());
    {
      platform::TLockGuard g(FLock);
      FLastBackupFile.clear();
      FLastBackupVersion = -1;
      FLastBackupSize = 0;
    }
    // Written last: if emptying the storages fails, the file still names the old lineage and the
    // next check clears them again.
    TBackupStorageTools::WriteTextFile(guidFile, guid);
  }

  IQVDBIntfHolderPtr FDatabase;
  std::string FAlias;
  std::string FOutputPath;
  std::string FFolder;
  std::string FVersionRow;
  platform::TSecret FPassword;
  TIntfPtr<IDBSyncBackupConf> FConf;
  TIntfPtr<IDBSyncStorages> FStorages;
  bool FGuidMode;
  std::string FLineageGuid;
  bool FEnabled = true;

  platform::TMutex FLock;
  platform::TCondVar FIdle;  // signalled when a backup ends
  bool FRunning GUARDED_BY(FLock) = false;
  int64_t FJournalBytes GUARDED_BY(FLock) = 0;
  int64_t FCurrentVersion GUARDED_BY(FLock) = -1;
  std::string FLastBackupFile GUARDED_BY(FLock);
  int64_t FLastBackupVersion GUARDED_BY(FLock) = -1;
  int64_t FLastBackupSize GUARDED_BY(FLock) = 0;
  uint32_t FPendingCrc GUARDED_BY(FLock) = 0;
  // Atomic so that callers can test it without FLock; RecordCrc decides again under the lock.
  std::atomic<bool> FCrcPending{false};
  std::thread FThread;  // the thread of the running (or last) backup
};

}  // namespace

ISQLiteBackupManagerPtr CreateSQLiteBackupManager(const TSQLiteBackupManagerParams& params) {
  return ISQLiteBackupManagerPtr(new TSQLiteBackupManager(params));
}

}  // namespace qv
