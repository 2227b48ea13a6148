#pragma once
// The replication's shared types: the configuration's interfaces, the
// storages of numbered files with their file record, and the failures of the
// replication's parts. The parts (configuration, storages, downloader,
// applier, backups) meet only through these; none knows the others' classes.
//
// Numbering: a journal N brings a database from data version N-1 to N, a
// backup N is a database file at data version N; both are stored under N.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/object/intf.h"
#include "base/object/sysutils.h"
#include "platform/secret.h"

namespace qv {

class TStream;

// The replication's log areas: transfers; storages, configuration and filters.
constexpr int kDBSyncTransferLogArea = 21;

// ---- failures: each carries only its message

// A storage failed (its descendants name the kind of storage).
QV_EXCEPTION_CLASS(EDBSyncStorageError, Exception)
QV_EXCEPTION_CLASS(EDBSyncApplierError, Exception)
QV_EXCEPTION_CLASS(EDBSyncDowloaderError, Exception)
// The replication source cannot be reached.
QV_EXCEPTION_CLASS(ENoConnection, Exception)

// ---- configuration

// What the program does when no journal has arrived for too long.
enum TDBSyncStopSyncAction : uint8_t { ssaNothing = 0, ssaRestartApp = 1, ssaReloadReferences = 2 };

class IDBSyncInputConf;
class IDBSyncOutputConf;
class IDBSyncDownloadConf;
class IDBSyncBackupConf;
class IDBSyncServerConf;

// The whole configuration. A missing configuration (no object) means that
// replication is off.
class IDBSyncConf : public virtual IInterface {
 public:
  virtual TIntfPtr<IDBSyncInputConf> GetInputConf() = 0;
  virtual TIntfPtr<IDBSyncOutputConf> GetOutputConf() = 0;
  // Only with a configured source URL; none means that nothing is downloaded.
  virtual TIntfPtr<IDBSyncDownloadConf> GetDownloadConf() = 0;
  virtual TIntfPtr<IDBSyncBackupConf> GetBackupConf() = 0;
  virtual TIntfPtr<IDBSyncServerConf> GetServerConf() = 0;
  virtual bool GetJournalInDB() = 0;
  virtual bool GetUseCipher() = 0;
};

// Where incoming journals are kept and how they are handled.
class IDBSyncInputConf : public virtual IInterface {
 public:
  // Absolute, with a trailing "/", or empty.
  virtual std::string GetInputPath() = 0;
  virtual bool GetRemoveProcessed() = 0;
  virtual TDBSyncStopSyncAction GetStopSyncAction() = 0;
  virtual int32_t GetNoJournalMinutesStopSync() = 0;
  virtual bool GetFastStart() = 0;
  // How long the statements of one journal may run, in seconds (0: no
  // limit): journals come from outside, and a statement that never ends
  // would hold the applier, and the start, for ever.
  virtual int32_t GetJournalTimeLimit() = 0;
  // The memory a journal's statements may take, in MiB (0: SQLite's own
  // limits): the most one string or BLOB value (or row) may hold, and the
  // most heap the SQLite library may hold while a journal runs. A journal
  // comes from outside, and a few hundred bytes of SQL can ask for gigabytes.
  virtual int32_t GetJournalLengthLimit() = 0;
  virtual int32_t GetJournalHeapLimit() = 0;
};

// The time limit of one journal unless [DBSync] JournalTimeLimit says
// otherwise (seconds): far more than a real journal takes, and less than the
// service manager gives the start, which may have to apply one.
constexpr int32_t kDBSyncJournalTimeLimitDefault = 60;
// The memory limits of a journal unless [DBSync] JournalLengthLimit and
// JournalHeapLimit say otherwise (MiB): far above any value of the reference
// databases, far below the memory of a station.
constexpr int32_t kDBSyncJournalLengthLimitDefault = 16;
constexpr int32_t kDBSyncJournalHeapLimitDefault = 256;

// Where this station would produce journals and backups for others.
class IDBSyncOutputConf : public virtual IInterface {
 public:
  virtual std::string GetOutputPath() = 0;
  virtual int32_t GetBackupCountLimit() = 0;
  virtual int32_t GetBackupMaxTotalSizeMultiplier() = 0;
  virtual int32_t GetMinSaveJournalHours() = 0;
};

class IDBSyncBackupConf : public virtual IInterface {
 public:
  virtual int32_t GetBackupOnVersionsDelta() = 0;
  virtual int32_t GetBackupOnJournalSizeMultiplier() = 0;
  virtual TIntfPtr<IDBSyncOutputConf> GetOutputConf() = 0;
  virtual std::string GetStationName() = 0;
};

class IDBSyncServerConf : public virtual IInterface {
 public:
  // "user:password"; a secret, never shown.
  virtual platform::TSecret GetServerLoginInfo() = 0;
  virtual std::string GetOutputPath() = 0;
};

// Told that the configuration was updated (a new source URL): it reads the
// download configuration again.
class IDBSyncConfigUpdateProcessor : public virtual IInterface {
 public:
  virtual void ConfigUpdated() = 0;
};

// An updated configuration, as the resolver of the source's address makes it.
class IDBSyncExtConf : public virtual IInterface {
 public:
  virtual std::string GetSourceURL() = 0;
};

// What the downloader reads.
class IDBSyncDownloadConf : public virtual IInterface {
 public:
  // The URL in use: the configured one until an update replaces it.
  virtual std::string GetSourceURL() = 0;
  // As configured; may be the marker "<AUTOUPLINK>".
  virtual std::string GetConfiguredSourceURL() = 0;
  // "user:password" for the source (a secret, never shown): the station's
  // name stands in for a missing user.
  virtual platform::TSecret GetLoginInfo() = 0;
  // The pause between requests in seconds: the run-time value unless the
  // configuration names one (which run time cannot change).
  virtual void SetReqInterval(int32_t seconds) = 0;
  virtual int32_t GetReqInterval() = 0;
  virtual int32_t GetReqStartLoadBackupMultiplier() = 0;
  virtual std::string GetInputPath() = 0;
  virtual std::string GetServerName() = 0;
  virtual std::string GetStationName() = 0;
  virtual int32_t GetReqJournalCountCorrection() = 0;
  virtual bool GetUseOldSSL23() = 0;
  // The extra header lines of every request, or nullptr; the configuration
  // keeps them.
  virtual const std::vector<std::string>* GetCustomHeaders() = 0;
  // Takes the new source URL and tells every update processor, in the order
  // they were added.
  virtual void UpdateConfig(const TIntfPtr<IDBSyncExtConf>& update) = 0;
  virtual void AddUpdateProcessor(const TIntfPtr<IDBSyncConfigUpdateProcessor>& processor) = 0;
  virtual void ClearUpdateProcessors() = 0;
};

// The client authentication of the replication source: short-lived tokens
// that stand in for the configured password.
class IDBSyncClientAuth : public virtual IInterface {
 public:
  // A token for the service at url, asked as the cash server serverName;
  // true when one is supplied (it replaces password, which holds the
  // password or the last token).
  virtual bool GetToken(const std::string& url, const std::string& serverName, platform::TSecret& password) = 0;
};

// ---- storages of numbered files

// One stored file, or one folder of a storage that keeps a thousand numbers
// a folder.
struct TDBSyncFileInfo {
  int64_t Number = 0;  // the file's number; a folder's first number
  int64_t Size = 0;
  bool IsFolder = false;
  double Date = 0;     // TDateTime: the file's modification (or the row's access) time
  std::string Name;    // the file's name without folder, or the folder's name
};
using TDBSyncFileInfoArray = std::vector<TDBSyncFileInfo>;

// What CheckIsValid does with a file whose checksum does not match.
enum TDBSyncBadFileAction : uint8_t { bfaLog = 0, bfaDeleteAndLog = 1, bfaDeleteAndRaise = 2 };

// A place where numbered files live (a folder, rows of a table). Files
// appear whole or not at all.
class IDBSyncSimpleStorage : public virtual IInterface {
 public:
  virtual bool FileExists(int64_t n) = 0;
  // A new stream reading file n.
  virtual std::unique_ptr<TStream> GetFileStream(int64_t n) = 0;
  // Reads file n whole into content, replacing what it held (its storage is
  // reused from file to file); false when the storage does not hold n. A file
  // of more than limit bytes raises EDBSyncStorageError. By default through
  // FileExists and GetFileStream; a folder storage reads the file in one go.
  virtual bool ReadFileInto(int64_t n, std::string& content, uint64_t limit);
  // Stores the whole stream (from its start) as file n. With checksums kept
  // the second form takes the stream's CRC-32C from the caller.
  virtual void PutFile(TStream* stream, int64_t n) = 0;
  virtual void PutFile(TStream* stream, uint32_t crc, int64_t n) = 0;
  virtual void DeleteFile(int64_t n) = 0;
  // Deletes every file numbered from..to (inclusive).
  virtual void DeleteRange(int64_t from, int64_t to) = 0;
  // The stored files numbered from..to, ascending.
  virtual TDBSyncFileInfoArray GetFileList(int64_t from, int64_t to) = 0;
  // The storage's folders, ascending.
  virtual TDBSyncFileInfoArray GetDirList() = 0;
  virtual int64_t GetFileSize(int64_t n) = 0;
  // The highest stored number, -1 when there is none.
  virtual int64_t LastTransactionVersionInFileNames() = 0;
  // Moves (copies) file n of another storage into this one.
  virtual void MoveFrom(IDBSyncSimpleStorage& source, int64_t n) = 0;
  virtual void CopyFrom(IDBSyncSimpleStorage& source, int64_t n) = 0;
  // Whether file n has the same bytes here and in source.
  virtual bool SameFileAs(IDBSyncSimpleStorage& source, int64_t n) = 0;
  // The full path of file n (a folder storage) or a name that describes it.
  virtual std::string GenerateExternalFileName(int64_t n) = 0;
  // Forgets which folders are known to exist.
  virtual void ResetDirectoryCache() = 0;
  // The stored checksum of file n; false when none is kept.
  virtual bool GetFileCRC(int64_t n, uint32_t& crc) = 0;
  // Whether file n matches its stored checksum (always, where none are kept).
  virtual bool CheckIsValid(int64_t n, TDBSyncBadFileAction action) = 0;

 protected:
  // The move of a storage that cannot take file n over from source in
  // place: a copy here (CopyFrom), then the delete there. When the delete
  // fails the copy goes again, so that the file stays in one storage, and
  // the delete's failure is the one reported.
  void MoveByCopy(IDBSyncSimpleStorage& source, int64_t n);
};

// Offered by a storage whose files are real files: other folder storages
// copy and rename them by name.
class IDBSyncExternalFileStorage : public virtual IInterface {
 public:
  virtual std::string GenerateExternalFileName(int64_t n) = 0;
};

// The storages of one replicated database: journals and backups that come
// in, journals and backups produced for others, rejected journals and their
// archive, and the few files with fixed names. A storage the configuration
// has no place for is nullptr.
class IDBSyncStorages : public virtual IInterface {
 public:
  virtual TIntfPtr<IDBSyncSimpleStorage> GetIncomingJournals() = 0;
  virtual TIntfPtr<IDBSyncSimpleStorage> GetOutgoingJournals() = 0;
  virtual TIntfPtr<IDBSyncSimpleStorage> GetIncomingBackups() = 0;
  virtual TIntfPtr<IDBSyncSimpleStorage> GetOutgoingBackups() = 0;
  virtual TIntfPtr<IDBSyncSimpleStorage> GetBadJournals() = 0;
  virtual TIntfPtr<IDBSyncSimpleStorage> GetBadJournalArchive() = 0;
  virtual TIntfPtr<IDBSyncSimpleStorage> GetFixedFiles() = 0;
  // Deletes every numbered file of the set (the fixed files stay).
  virtual void DeleteAll() = 0;
  virtual void ResetDirectoryCaches() = 0;
};

}  // namespace qv
