#pragma once
// The naming rules of the replication folders and the operations that hand
// journals and backups from one storage of a database to the next. All of it
// is stateless: the downloader, the applier and the backup manager call it.
//
// Layout of one database (base = the input or output folder):
//   base/<alias>/Journal/<16 digits: N div 1000>/<19 digits: N>.dat (or .xml)
//   base/<alias>/Backups/<19 digits>.dat with ".crc" side files
//   base/<alias>/BadJournal/, base/<alias>/BadJournalArchive/
//   base/<alias>/guid.txt, base/<alias>/filter.dat
#include <cstdint>
#include <functional>
#include <string>

#include "base/object/intf.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

// A run of consecutive journals.
struct TDBSyncJournalInfo {
  int64_t FirstVersion = 0;
  int64_t LastVersion = 0;
  int32_t Count = 0;
  int64_t TotalSize = 0;
  // A missing journal ended the run before its limit.
  bool Broken = false;
};

class TJournalDirectoryTools {
 public:
  static std::string JournalDirName() { return "Journal"; }
  // folder + "/Journal", with a trailing "/" when asked.
  static std::string GetJournalDir(const std::string& folder, bool trailing);
  static std::string GetAliasJournalDir(const std::string& base, const std::string& alias);
  // Makes that folder with all missing parents; answers it.
  static std::string ForceAliasJournalDir(const std::string& base, const std::string& alias);
  static std::string JournalFileExt(bool dat) { return dat ? ".dat" : ".xml"; }
  // The sub-folder of journal n: n div 1000 in 16 digits.
  static std::string SubDirName(int64_t n);
  // A sub-folder's first number; -1 for a name that is no sub-folder.
  static int64_t SubDirNameToVersion(const std::string& name);
  // folder (with its trailing "/") + sub-folder + "/" + 19 digits + extension.
  static std::string JournalFilePath(const std::string& folder, int64_t n, bool dat);
  // The number of a journal file (19 digits and ".dat" or ".xml" in any
  // letter case); -1 for any other name.
  static int64_t JournalFileNameToVersion(const std::string& path);
};

class TBackupDirectoryTools {
 public:
  static std::string BackupsDirName() { return "Backups"; }
  static std::string GetBackupsDir(const std::string& folder, bool trailing);
  static std::string GetAliasBackupsDir(const std::string& base, const std::string& alias);
  static std::string ForceAliasBackupsDir(const std::string& base, const std::string& alias);
  static std::string BackupFileName(int64_t n);
  // Like the journal rule, with ".dat" and ".tmp" (a backup being written).
  static int64_t BackupFileNameToVersion(const std::string& path);
};

class TJournalStorageTools {
 public:
  // Hands file n from source to target (moving or copying it). A target that
  // already holds the same bytes counts as done; a different file there is
  // replaced only when asked, else error 726. Other failures are tried again
  // with growing pauses, at most kDBSyncRetryAttempts times and never after
  // a stop was asked; then the last failure is raised. Without a target a
  // move only deletes the source's file.
  static void FileWasProcessed(IDBSyncSimpleStorage& source, IDBSyncSimpleStorage* target, int64_t n, bool move,
                               bool replaceExisting);
  // Passes the processed incoming journals up to n to the outgoing ones.
  static void JournalsWereProcessed(IDBSyncStorages& storages, bool move, int64_t n);
  // The journals that follow start without a gap, up to limit (-1: no limit).
  static TDBSyncJournalInfo GetContinuousJournals(IDBSyncSimpleStorage& storage, int64_t start, int64_t limit);
  static bool LastBadJournalVersion(IDBSyncStorages& storages, int64_t& n);
  static void DeleteBadJournal(IDBSyncStorages& storages, int64_t n);
  static void MoveToBadJournals(IDBSyncStorages& storages, int64_t n);
  static void ArchiveBadJournal(IDBSyncStorages& storages, int64_t n);
  // Raises 726 when source holds journal n and target's differs.
  static void CheckSameJournal(IDBSyncSimpleStorage& target, IDBSyncSimpleStorage& source, int64_t n);
  // Cleans the outgoing backups, then the outgoing journals they make needless.
  static void CleanOutputStorages(IDBSyncOutputConf& conf, IDBSyncStorages& storages);
};

class TBackupStorageTools {
 public:
  // Keeps the newest BackupCountLimit backups; answers the oldest kept
  // backup's number and the newest's size (-1 and 0 without backups).
  static void CleanOutput(IDBSyncOutputConf& conf, IDBSyncSimpleStorage& backups, int64_t& lastBackupVersion,
                          int64_t& lastBackupSize);
  // Deletes old journals up to maxVersion once the newer ones outweigh
  // BackupMaxTotalSizeMultiplier percent of baseSize, sparing those younger
  // than MinSaveJournalHours.
  static void CleanOutputJournals(IDBSyncOutputConf& conf, IDBSyncSimpleStorage& journals, int64_t maxVersion,
                                  int64_t baseSize);
  // The last version reachable from the newest incoming backup (or n when
  // larger) through the incoming journals; -1 when there is no start.
  static int64_t LastAvailableVersion(IDBSyncStorages& storages, int64_t n);
  static bool IsInBadArchive(IDBSyncStorages& storages, int64_t n);
  static void BackupsWereProcessed(IDBSyncStorages& storages, bool move, int64_t n);
  static void LastBackup(IDBSyncSimpleStorage& storage, int64_t& n, int64_t& size);
  // The lineage id of a database ("guid.txt"); empty when there is none.
  static std::string ReadGuidFromInput(IDBSyncInputConf& conf, const std::string& alias);
  static std::string ReadGuidFromDownload(IDBSyncDownloadConf& conf, const std::string& alias);
  static void DeleteGuid(IDBSyncOutputConf& conf, const std::string& alias);
  // The incoming one, found not to match its backup (the download fetches it anew).
  static void DeleteInputGuid(IDBSyncInputConf& conf, const std::string& alias);
  // Writes text through a ".tmp" file renamed into place; an empty text
  // writes nothing.
  static void WriteTextFile(const std::string& path, const std::string& text);
  // Reads a guid file, trying again while a writer may be renaming it.
  static std::string ReadGuidFile(const std::string& path);
  // Runs look on a private copy of a stored backup (named copy) and removes
  // the copy and whatever the engine left beside it: opening a database with
  // the engine writes to it (the switch to a write-ahead log rewrites the
  // header), which would break the backup's checksum and make it untakeable,
  // so a backup is only ever read. False, and look not run, when the backup
  // cannot be copied.
  static bool LookAtCopy(const std::string& backup, const std::string& copy,
                         const std::function<void(const std::string&)>& look);

 private:
  static void DeleteGuidFile(const std::string& path);
};

}  // namespace qv
