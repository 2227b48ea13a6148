/*
 * Maps journal and backup numbers to file names and back, hands files from storage to storage, and
 * thins out old output. Journals and backups on their way from incoming to outgoing both go
 * through FileWasProcessed, which holds the retry and duplicate rules. Output cleaning runs
 * backups first, because the oldest kept backup and the size of the newest one set the bounds for
 * deleting journals. Guid files are written through a ".tmp" file and a rename, and the reader
 * knows that scheme and waits for it. Apart from the guid functions and LookAtCopy, the operations
 * work through the storage interfaces and so do not depend on whether journals are files or rows.
 */
#include "sync/dbsync/dbsynctools.h"

#include <cerrno>
#include <limits>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/io/qvfileut.h"
#include "base/object/oserror.h"
#include "base/object/textutils.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/filesys.h"
#include "sync/dbsync/dbsyncretry.h"

namespace qv {

namespace {

constexpr int64_t kToolsAllTo = std::numeric_limits<int64_t>::max();
constexpr const char* kGuidFileName = "guid.txt";
constexpr int kGuidReadAttempts = 5;
constexpr int64_t kGuidReadPauseMs = 50;

// Raised when two files with the same number differ, both by FileWasProcessed and by
// CheckSameJournal.
tErrorDescriptor erFileExists{.Code = 726, .SkipOSError = true,
                              .Text = "DBSync: can not move file %s to output. Another file with the same name already exists."};
// Reported between attempts, not raised: the loop in FileWasProcessed goes on after it.
tErrorDescriptor erCopyRetry{.Code = 723, .SkipOSError = true,
                             .Text = "DBSync: can not copy file %s to output path %s, try %d"};

// The value of a name of digits only; -1 for anything else (or too large).
int64_t DigitsValue(std::string_view digits) {
  // Empty text would give 0, so both callers check the length before they come here.
  int64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return -1;
    // Tested before the multiplication, so v never overflows. With v at 922337203685477580 a next
    // digit 7 still fits and gives the largest int64, while 8 is refused.
    if (v > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The numbered-file rule: 19 digits and one of two endings (any letter case).
int64_t NumberedNameToVersion(const std::string& path, const char* ext1, const char* ext2) {
  const size_t slash = path.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // 19 digits plus a four-character ending. "0000000000000001234.dat" gives 1234; a name without
  // the zero padding is refused.
  if (name.size() != 23) return -1;
  const std::string ext = name.substr(19);
  if (!SameText(ext, ext1) && !SameText(ext, ext2)) return -1;
  return DigitsValue(std::string_view(name).substr(0, 19));
}

// Answers the folder it was given, so the Force functions can make a path and return it in one
// step.
std::string MakeFolder(const std::string& folder) {
  if (!ForceDirectories(folder))
    throw EDBSyncStorageError(FormatText("Can not create folder \"%s\". %s", folder.c_str(),
                                         SysErrorMessage(errno).c_str()));
  return folder;
}

// Thrown into the retry loop when the target holds the number already: the
// loop then decides between "equal", 726 and replacing.
class EAlreadyThere : public EDBSyncStorageError {
 public:
  using EDBSyncStorageError::EDBSyncStorageError;
};

}  // namespace

// ---- names and folders

std::string TJournalDirectoryTools::GetJournalDir(const std::string& folder, bool trailing) {
  return folder + "/" + JournalDirName() + (trailing ? "/" : "");
}

// base may come with or without its trailing "/": "/data" and "shop" give "/data/shop/Journal/".
std::string TJournalDirectoryTools::GetAliasJournalDir(const std::string& base, const std::string& alias) {
  return IncludeTrailingPathDelimiter(base) + GetJournalDir(alias, true);
}

std::string TJournalDirectoryTools::ForceAliasJournalDir(const std::string& base, const std::string& alias) {
  return MakeFolder(GetAliasJournalDir(base, alias));
}

// Each sub-folder covers a thousand numbers: 1234000 to 1234999 all go to "0000000000001234". The
// zero padding makes the order of names the order of numbers.
std::string TJournalDirectoryTools::SubDirName(int64_t n) { return FormatText("%.16lld", (long long)(n / 1000)); }

int64_t TJournalDirectoryTools::SubDirNameToVersion(const std::string& name) {
  if (name.size() != 16) return -1;
  const int64_t v = DigitsValue(name);
  // Keeps the multiplication below from overflowing. "0000000000001234" gives 1234000, the lowest
  // number that folder can hold.
  if (v < 0 || v > std::numeric_limits<int64_t>::max() / 1000) return -1;
  return v * 1000;
}

// For n = 1234567 and dat set, folder is followed by "0000000000001234/0000000000001234567.dat".
// The file name repeats the whole number, so JournalFileNameToVersion can read it without the
// sub-folder.
std::string TJournalDirectoryTools::JournalFilePath(const std::string& folder, int64_t n, bool dat) {
  return FormatText("%s%s/%.19lld%s", folder.c_str(), SubDirName(n).c_str(), (long long)n,
                    JournalFileExt(dat).c_str());
}

int64_t TJournalDirectoryTools::JournalFileNameToVersion(const std::string& path) {
  return NumberedNameToVersion(path, ".dat", ".xml");
}

std::string TBackupDirectoryTools::GetBackupsDir(const std::string& folder, bool trailing) {
  return IncludeTrailingPathDelimiter(folder) + BackupsDirName() + (trailing ? "/" : "");
}

std::string TBackupDirectoryTools::GetAliasBackupsDir(const std::string& base, const std::string& alias) {
  return IncludeTrailingPathDelimiter(base) + GetBackupsDir(alias, true);
}

std::string TBackupDirectoryTools::ForceAliasBackupsDir(const std::string& base, const std::string& alias) {
  return MakeFolder(GetAliasBackupsDir(base, alias));
}

// Backups lie flat in their folder, without the sub-folders that journals have.
std::string TBackupDirectoryTools::BackupFileName(int64_t n) { return FormatText("%.19lld%s", (long long)n, ".dat"); }

int64_t TBackupDirectoryTools::BackupFileNameToVersion(const std::string& path) {
  return NumberedNameToVersion(path, ".dat", ".tmp");
}

// ---- journals

void TJournalStorageTools::FileWasProcessed(IDBSyncSimpleStorage& source, IDBSyncSimpleStorage* target, int64_t n,
                                            bool move, bool replaceExisting) {
  // Without a target a copy has nothing to do, and the source stays as it is.
  if (!target) {
    if (move) source.DeleteFile(n);
    return;
  }
  // attempt counts the failures so far, so it is 0 during the first pass and the checks after the
  // catch see 1 for the first failure.
  for (int attempt = 0;;) {
    std::string failure;
    try {
      if (target->FileExists(n)) {
        // A file already there is never overwritten on the first try: it may
        // be the same one (a handover cut short) or another that must stay.
        if (attempt == 0 || !replaceExisting) throw EAlreadyThere("exists");
        LogFormatted(kLogAreaGeneral, "JournalStorageTools.FileWasProcessed: delete already existing file \"%s\".",
                     {target->GenerateExternalFileName(n)});
        target->DeleteFile(n);
      }
      if (move)
        target->MoveFrom(source, n);
      else
        target->CopyFrom(source, n);
      return;
    } catch (const std::exception& e) {
      // A move can fail after the source file is already gone. Nothing is left to try again then,
      // so it counts as done.
      if (move && !source.FileExists(n)) return;
      failure = e.what();
    }
    ++attempt;
    // Only the first failure looks at what the target holds. An equal file finishes the job, a
    // different one raises 726 unless it may be replaced, and in that case the next pass deletes
    // it and hands the file over. A target without the file means an ordinary failure, which is
    // simply tried again.
    if (attempt == 1) {
      if (target->FileExists(n)) {
        if (target->SameFileAs(source, n)) {
          LogFormatted(kLogAreaGeneral,
                       "JournalStorageTools.FileWasProcessed: file \"%s\" already exists and is equal to \"%s\".",
                       {target->GenerateExternalFileName(n), source.GenerateExternalFileName(n)});
          // The target already has the same bytes, so dropping the source completes the move.
          if (move) source.DeleteFile(n);
          return;
        }
        if (!replaceExisting) RaiseCodedError(erFileExists, {source.GenerateExternalFileName(n)});
      }
    } else {
      ReportCodedError(erCopyRetry, {source.GenerateExternalFileName(n), target->GenerateExternalFileName(n), attempt});
    }
    // A handover that keeps failing (a full disk, a folder without rights)
    // must not hold the replication's thread for ever.
    if (attempt >= kDBSyncRetryAttempts)
      throw EDBSyncStorageError(detail::RetriesEndedText("JournalStorageTools.FileWasProcessed", failure, attempt, false));
    // The pause grows with each failure: none after the first, one kDBSyncRetryPauseMs after the
    // second, two after the third. A false answer from Wait ends the loop with the last failure in
    // the text.
    if (!DBSyncStop().Wait(kDBSyncRetryPauseMs * (attempt - 1)))
      throw EDBSyncStorageError(detail::RetriesEndedText("JournalStorageTools.FileWasProcessed", failure, attempt, true));
  }
}

void TJournalStorageTools::JournalsWereProcessed(IDBSyncStorages& storages, bool move, int64_t n) {
  if (n <= 0) return;
  TIntfPtr<IDBSyncSimpleStorage> incoming = storages.GetIncomingJournals();
  if (!incoming) return;
  // The list is taken once, before anything moves, so the loop does not depend on a storage that
  // changes under it.
  const TDBSyncFileInfoArray list = incoming->GetFileList(0, n);
  if (TIntfPtr<IDBSyncSimpleStorage> outgoing = storages.GetOutgoingJournals()) {
    for (const TDBSyncFileInfo& f : list)
      if (!outgoing->FileExists(f.Number)) FileWasProcessed(*incoming, outgoing.Get(), f.Number, move, true);
  }
  // Also removes the journals the loop passed over because outgoing had their numbers. It comes
  // after the loop, so a handover that throws leaves the remaining incoming journals in place.
  if (move) incoming->DeleteRange(0, n);
  // The range stops at n - 1, so a bad journal with number n itself is kept.
  if (TIntfPtr<IDBSyncSimpleStorage> bad = storages.GetBadJournals()) bad->DeleteRange(0, n - 1);
}

TDBSyncJournalInfo TJournalStorageTools::GetContinuousJournals(IDBSyncSimpleStorage& storage, int64_t start,
                                                               int64_t limit) {
  TDBSyncJournalInfo info;
  info.FirstVersion = start;
  info.LastVersion = start;
  // start is taken as already present and is neither checked nor added to the size. With start 10
  // and journals 11, 12 and 14, a limit of 14 gives LastVersion 12 and Broken. A limit of -1 gives
  // 12 as well, but not Broken, since an open run has to end somewhere.
  for (int64_t m = start + 1; limit == -1 || m <= limit; ++m) {
    if (!storage.FileExists(m)) {
      if (limit != -1) info.Broken = true;
      break;
    }
    info.TotalSize += storage.GetFileSize(m);
    info.LastVersion = m;
  }
  return info;
}

// n is set even when the answer is false: to -1 without a bad journal storage, else to what the
// storage reports.
bool TJournalStorageTools::LastBadJournalVersion(IDBSyncStorages& storages, int64_t& n) {
  n = -1;
  TIntfPtr<IDBSyncSimpleStorage> bad = storages.GetBadJournals();
  if (!bad) return false;
  n = bad->LastTransactionVersionInFileNames();
  return n > 0;
}

void TJournalStorageTools::DeleteBadJournal(IDBSyncStorages& storages, int64_t n) {
  if (TIntfPtr<IDBSyncSimpleStorage> bad = storages.GetBadJournals()) bad->DeleteFile(n);
}

// Does nothing unless both storages exist. The move is tried once, without the retries of
// FileWasProcessed, and a failure goes to the caller.
void TJournalStorageTools::MoveToBadJournals(IDBSyncStorages& storages, int64_t n) {
  TIntfPtr<IDBSyncSimpleStorage> bad = storages.GetBadJournals();
  TIntfPtr<IDBSyncSimpleStorage> incoming = storages.GetIncomingJournals();
  if (bad && incoming) bad->MoveFrom(*incoming, n);
}

void TJournalStorageTools::ArchiveBadJournal(IDBSyncStorages& storages, int64_t n) {
  TIntfPtr<IDBSyncSimpleStorage> bad = storages.GetBadJournals();
  TIntfPtr<IDBSyncSimpleStorage> archive = storages.GetBadJournalArchive();
  if (!bad || !archive || !bad->FileExists(n)) return;
  archive->MoveFrom(*bad, n);
  // Logged after the move, so the line appears only for a journal that really reached the archive.
  LogFormatted(kLogAreaGeneral, "Corrupted journal file \"%s\" was moved to archive \"%s\"",
               {bad->GenerateExternalFileName(n), archive->GenerateExternalFileName(n)});
}

void TJournalStorageTools::CheckSameJournal(IDBSyncSimpleStorage& target, IDBSyncSimpleStorage& source, int64_t n) {
  // A source without journal n has nothing to compare and passes.
  if (source.FileExists(n) && !target.SameFileAs(source, n))
    RaiseCodedError(erFileExists, {target.GenerateExternalFileName(n)});
}

void TJournalStorageTools::CleanOutputStorages(IDBSyncOutputConf& conf, IDBSyncStorages& storages) {
  TIntfPtr<IDBSyncSimpleStorage> backups = storages.GetOutgoingBackups();
  if (!backups) return;
  int64_t lastVersion = -1, lastSize = 0;
  TBackupStorageTools::CleanOutput(conf, *backups, lastVersion, lastSize);
  // The size stays 0 when there is no backup or no positive BackupCountLimit. Journals are then
  // left alone, so switching off the backup limit switches off journal cleaning too.
  if (lastSize == 0) return;
  if (TIntfPtr<IDBSyncSimpleStorage> journals = storages.GetOutgoingJournals())
    TBackupStorageTools::CleanOutputJournals(conf, *journals, lastVersion, lastSize);
}

// ---- backups

void TBackupStorageTools::CleanOutput(IDBSyncOutputConf& conf, IDBSyncSimpleStorage& backups,
                                      int64_t& lastBackupVersion, int64_t& lastBackupSize) {
  lastBackupVersion = -1;
  lastBackupSize = 0;
  const int64_t limit = conf.GetBackupCountLimit();
  if (limit <= 0) return;
  const TDBSyncFileInfoArray list = backups.GetFileList(0, kToolsAllTo);
  if (list.empty()) return;
  const int64_t count = static_cast<int64_t>(list.size());
  // Relies on the list running from the oldest number to the newest. With 7 backups and a limit of
  // 5, entries 0 and 1 are deleted. With 3 backups the bound is negative and the loop does not
  // run.
  for (int64_t i = 0; i < count - limit; ++i) {
    try {
      backups.DeleteFile(list[i].Number);
    } catch (const std::exception& e) {
      // One backup that cannot be deleted does not stop the others. The next cleaning lists it
      // again and makes another try.
      LogFormatted(kLogAreaGeneral, "TBackupStorageTools.CleanOutput: can not delete file \"%s\": %s",
                   {backups.GenerateExternalFileName(list[i].Number), std::string(e.what())});
    }
  }
  // Taken by position: entry 2 for 7 backups and a limit of 5, entry 0 when there are no more than
  // the limit. A backup whose deletion failed is therefore not counted as kept.
  lastBackupVersion = list[static_cast<size_t>(count > limit ? count - limit : 0)].Number;
  lastBackupSize = list.back().Size;
}

void TBackupStorageTools::CleanOutputJournals(IDBSyncOutputConf& conf, IDBSyncSimpleStorage& journals,
                                              int64_t maxVersion, int64_t baseSize) {
  const int64_t multiplier = conf.GetBackupMaxTotalSizeMultiplier();
  // A negative multiplier switches journal cleaning off, and a negative maxVersion means there is
  // no backup to rely on.
  if (multiplier < 0 || maxVersion < 0) return;
  // Multiplied before dividing, so the percentage is not rounded away: a base of 2000000 bytes at
  // 150 gives 3000000.
  const int64_t limit = baseSize * multiplier / 100;
  // Dates are counted in days, hence the divisions. The two added seconds are slack: with 48 hours
  // asked for, a journal one second short of that age already counts as old enough.
  const double ageBound = platform::Clock().Now() - conf.GetMinSaveJournalHours() / 24.0 + 2.0 / 86400.0;
  const TDBSyncFileInfoArray list = journals.GetFileList(0, kToolsAllTo);
  int64_t sum = 0;
  bool cutting = false;
  // Walks from the newest journal to the oldest, adding sizes until the sum exceeds the limit at a
  // journal that is also old enough. cutting then stays set for all older ones. With a limit of
  // 100 and old journals 30, 29 and 28 of 60 bytes each, it is set at 29. If maxVersion is 28,
  // journal 29 stays and the range 0 to 28 is deleted.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (!cutting) {
      if (it->Number > 0) sum += it->Size;
      cutting = sum > limit && it->Date < ageBound;
    }
    // Journals after the oldest kept backup are spared whatever their size, since that backup
    // needs them to be brought forward.
    if (cutting && it->Number <= maxVersion) {
      journals.DeleteRange(0, it->Number);
      return;
    }
  }
}

int64_t TBackupStorageTools::LastAvailableVersion(IDBSyncStorages& storages, int64_t n) {
  int64_t v = -1;
  if (TIntfPtr<IDBSyncSimpleStorage> backups = storages.GetIncomingBackups())
    v = backups->LastTransactionVersionInFileNames();
  // With a newest backup of 100, n = 103 and journals 104 and 105, the search starts at 103 and
  // answers 105.
  if (n > v) v = n;
  if (v == -1) return -1;
  TIntfPtr<IDBSyncSimpleStorage> journals = storages.GetIncomingJournals();
  if (!journals) return v;
  return TJournalStorageTools::GetContinuousJournals(*journals, v, -1).LastVersion;
}

bool TBackupStorageTools::IsInBadArchive(IDBSyncStorages& storages, int64_t n) {
  TIntfPtr<IDBSyncSimpleStorage> archive = storages.GetBadJournalArchive();
  return archive && archive->FileExists(n);
}

void TBackupStorageTools::BackupsWereProcessed(IDBSyncStorages& storages, bool move, int64_t n) {
  TIntfPtr<IDBSyncSimpleStorage> incoming = storages.GetIncomingBackups();
  if (!incoming) return;
  TIntfPtr<IDBSyncSimpleStorage> outgoing = storages.GetOutgoingBackups();
  // Unlike the journals, backups whose number outgoing already holds are not skipped.
  // FileWasProcessed compares them and replaces the ones that differ.
  for (const TDBSyncFileInfo& f : incoming->GetFileList(0, n))
    TJournalStorageTools::FileWasProcessed(*incoming, outgoing.Get(), f.Number, move, true);
}

void TBackupStorageTools::LastBackup(IDBSyncSimpleStorage& storage, int64_t& n, int64_t& size) {
  n = -1;
  size = 0;
  // Compares every number, so the result does not depend on the order of the list.
  for (const TDBSyncFileInfo& f : storage.GetFileList(0, kToolsAllTo)) {
    if (f.Number > n) {
      n = f.Number;
      size = f.Size;
    }
  }
}

std::string TBackupStorageTools::ReadGuidFile(const std::string& path) {
  // With neither file there, the answer is empty at once, without pauses. A ".tmp" alone may be a
  // writer just before its rename, so that case goes into the loop.
  if (!platform::PathExists(path) && !platform::PathExists(path + ".tmp")) return std::string();
  for (int attempt = 1;; ++attempt) {
    // Fresh for each attempt, so pieces from a read that failed midway are not mixed into the next
    // one.
    std::string text;
    const int err = platform::ReadFileChunks(path, [&](std::string_view piece) { text.append(piece); });
    if (err == 0) return text;
    if (attempt >= kGuidReadAttempts) {
      // A writer that was renaming its ".tmp" file and then gave up.
      if (!platform::PathExists(path)) return std::string();
      throw EDBSyncStorageError(
          FormatText("Can not read file \"%s\". %s", path.c_str(), SysErrorMessage(err).c_str()));
    }
    // The pauses are 100, 150, 200 and 250 ms, so a reader waits about 0.7 seconds in all before
    // the fifth attempt decides.
    DBSyncStop().Wait(kGuidReadPauseMs * (attempt + 1));
  }
}

std::string TBackupStorageTools::ReadGuidFromInput(IDBSyncInputConf& conf, const std::string& alias) {
  // GetInputPath must end with "/", as nothing is put between it and the alias.
  return ReadGuidFile(conf.GetInputPath() + alias + "/" + kGuidFileName);
}

std::string TBackupStorageTools::ReadGuidFromDownload(IDBSyncDownloadConf& conf, const std::string& alias) {
  return ReadGuidFile(conf.GetInputPath() + alias + "/" + kGuidFileName);
}

void TBackupStorageTools::DeleteGuid(IDBSyncOutputConf& conf, const std::string& alias) {
  DeleteGuidFile(conf.GetOutputPath() + alias + "/" + kGuidFileName);
}

void TBackupStorageTools::DeleteInputGuid(IDBSyncInputConf& conf, const std::string& alias) {
  DeleteGuidFile(conf.GetInputPath() + alias + "/" + kGuidFileName);
}

void TBackupStorageTools::DeleteGuidFile(const std::string& path) {
  // A file that is already missing counts as deleted, so the call can be repeated.
  if (!platform::RemoveFile(path) && errno != ENOENT)
    throw EDBSyncStorageError(
        FormatText("Can not delete file \"%s\". %s", path.c_str(), SysErrorMessage(errno).c_str()));
  LogFormatted(kLogAreaGeneral, "TBackupStorageTools.DeleteGuid: %s deleted", {path});
}

void TBackupStorageTools::WriteTextFile(const std::string& path, const std::string& text) {
  // A file already at path stays as it was; an empty text does not clear it.
  if (text.empty()) return;
  const std::string temp = path + ".tmp";
  // A ".tmp" left by a write that was cut short is no longer anyone's.
  platform::RemoveFile(temp);
  // The text is written out in full under the other name before the rename, so a reader of path
  // finds the former content or the new one, not a part of it.
  if (const int err = platform::WriteFileSynced(temp, text, 0644))
    throw EDBSyncStorageError(FormatText("Can not write file \"%s\". %s", temp.c_str(), SysErrorMessage(err).c_str()));
  if (!platform::RenamePath(temp, path)) {
    // Saved first, because removing the temporary file may change errno.
    const int err = errno;
    platform::RemoveFile(temp);
    throw EDBSyncStorageError(
        FormatText("Can not rename file \"%s\" to \"%s\". %s", temp.c_str(), path.c_str(), SysErrorMessage(err).c_str()));
  }
}

bool TBackupStorageTools::LookAtCopy(const std::string& backup, const std::string& copy,
                                     const std::function<void(const std::string&)>& look) {
  const auto dropCopy = [&copy] {
    // The empty suffix stands for the copy itself, the others for the side files SQLite keeps
    // beside a database.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) DeleteFileIfExists(copy + suffix, true);
  };
  ForceDirectories(ExtractFilePath(copy));
  // Clears leftovers of an earlier look before copying: SQLite could otherwise take an old "-wal"
  // or "-journal" as belonging to the new copy.
  dropCopy();
  if (!CopyFileSafe(backup, copy, 0)) return false;
  try {
    look(copy);
  } catch (...) {
    // The copy goes away on this path too, and the exception from look reaches the caller
    // unchanged.
    dropCopy();
    throw;
  }
  dropCopy();
  return true;
}

}  // namespace qv
