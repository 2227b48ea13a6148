#pragma once
// Journals kept as rows of one SQLite file per database ("<alias>_sync.SQLite"):
// table DBSYNCSTORAGE holds a row per number with its bytes, and one flag
// column per storage ("incoming", "bad", "outgoing") says which storages the
// row belongs to. Handing a journal from one storage of the file to another
// only moves flags; a row no flag holds any more is deleted. All storages of
// a database share one connection, opened once for the life of the program.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/object/intfobj.h"
#include "db/sqlite/sqlite3db.h"
#include "platform/mutex.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

QV_EXCEPTION_CLASS(EDBSyncSQLiteError, EDBSyncStorageError)

// The shared connection to one storage file.
class IDBSyncStorageDB : public virtual IInterface {
 public:
  virtual std::string GetAlias() = 0;
  virtual TSQLite3Database& GetDatabase() = 0;
  // Makes sure the flag column exists and counts it when rows are freed.
  virtual void RegisterFlagField(const std::string& name) = 0;
  // Writes row n as "being written" with a zero-filled blob of size bytes.
  virtual void CreateRecord(int64_t size, int64_t n) = 0;
  // The prepared statement of sql, reset; the connection stays taken by the
  // calling thread until the paired ReleaseStatement.
  virtual TSQLite3Statement& PrepareStatement(const std::string& sql) = 0;
  virtual void ReleaseStatement() = 0;
  // Binds n (or from and to), steps once; answers the step's result.
  virtual int ProcessRecordOperation(const std::string& sql, int64_t n) = 0;
  virtual int ProcessRecordOperation(const std::string& sql, int64_t from, int64_t to) = 0;
  // " AND IFNULL(<flag>,0)=0" for every registered flag.
  virtual std::string DeleteCondition() = 0;
  // Raises any result but OK, ROW and DONE with context; answers code.
  virtual int CheckResult(int code, const std::string& context) = 0;
  virtual void Open(const std::string& fileName) = 0;
  // Held across a transaction of several statements.
  virtual platform::TRecursiveMutex& ConnectionLock() = 0;
};

// A storage whose files are rows of a storage file.
class IDBSyncSQLiteStorage : public virtual IInterface {
 public:
  virtual TIntfPtr<IDBSyncStorageDB> GetStorageDatabase() = 0;
  virtual std::string GetStorageName() = 0;
};

class tDBSyncStorageDB : public TInterfacedObject, public IDBSyncStorageDB {
 public:
  explicit tDBSyncStorageDB(std::string alias);
  ~tDBSyncStorageDB() override;

  std::string GetAlias() override { return FAlias; }
  TSQLite3Database& GetDatabase() override { return *FDatabase; }
  void RegisterFlagField(const std::string& name) override;
  void CreateRecord(int64_t size, int64_t n) override;
  TSQLite3Statement& PrepareStatement(const std::string& sql) override;
  void ReleaseStatement() override;
  int ProcessRecordOperation(const std::string& sql, int64_t n) override;
  int ProcessRecordOperation(const std::string& sql, int64_t from, int64_t to) override;
  std::string DeleteCondition() override;
  int CheckResult(int code, const std::string& context) override;
  void Open(const std::string& fileName) override;
  platform::TRecursiveMutex& ConnectionLock() override { return FLock; }

 private:
  struct TNoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const;
  };
  std::string FAlias;
  std::unique_ptr<TSQLite3Database> FDatabase;
  // Taken from PrepareStatement to ReleaseStatement (and across a write):
  // one statement at a time runs on the shared connection.
  platform::TRecursiveMutex FLock;
  std::map<std::string, std::unique_ptr<TSQLite3Statement>, TNoCaseLess> FStatements GUARDED_BY(FLock);
  std::set<std::string, TNoCaseLess> FFlagFields GUARDED_BY(FLock);
  // The statements taken and not yet released, innermost last.
  std::vector<TSQLite3Statement*> FTaken GUARDED_BY(FLock);
};

// The process-wide connection of alias, opened on first use at fileName;
// flagField is registered on it.
TIntfPtr<IDBSyncStorageDB> GetStorageDB(const std::string& alias, const std::string& fileName,
                                        const std::string& flagField);

class tDBSyncSQLiteStorage : public TInterfacedObject, public IDBSyncSQLiteStorage, public IDBSyncSimpleStorage {
 public:
  // storageName is also the row flag's column; virtualSubFolders lists a
  // folder per thousand numbers; a file's name is its number in 19 digits
  // and extension.
  tDBSyncSQLiteStorage(TIntfPtr<IDBSyncStorageDB> db, std::string storageName, bool virtualSubFolders,
                       std::string extension = ".dat");

  TIntfPtr<IDBSyncStorageDB> GetStorageDatabase() override { return FDB; }
  std::string GetStorageName() override { return FStorageName; }

  bool FileExists(int64_t n) override;
  std::unique_ptr<TStream> GetFileStream(int64_t n) override;
  void PutFile(TStream* stream, int64_t n) override;
  void PutFile(TStream* stream, uint32_t crc, int64_t n) override;
  void DeleteFile(int64_t n) override;
  void DeleteRange(int64_t from, int64_t to) override;
  TDBSyncFileInfoArray GetFileList(int64_t from, int64_t to) override;
  TDBSyncFileInfoArray GetDirList() override;
  int64_t GetFileSize(int64_t n) override;
  int64_t LastTransactionVersionInFileNames() override;
  void MoveFrom(IDBSyncSimpleStorage& source, int64_t n) override;
  void CopyFrom(IDBSyncSimpleStorage& source, int64_t n) override;
  bool SameFileAs(IDBSyncSimpleStorage& source, int64_t n) override;
  std::string GenerateExternalFileName(int64_t n) override;
  void ResetDirectoryCache() override {}
  bool GetFileCRC(int64_t, uint32_t&) override { return false; }
  bool CheckIsValid(int64_t, TDBSyncBadFileAction) override { return true; }

 private:
  // The other storage when it keeps its rows on this connection.
  IDBSyncSQLiteStorage* SameConnection(IDBSyncSimpleStorage& source);
  // Runs sql with n bound and answers whether it gave a row.
  bool HasRow(const std::string& sql, int64_t n, const char* context);

  TIntfPtr<IDBSyncStorageDB> FDB;
  std::string FStorageName;
  std::string FFlag;  // the storage name quoted as a column
  bool FVirtualSubFolders;
  std::string FExtension;
};

// The table and its fixed columns.
constexpr const char* kDBSyncStorageTable = "DBSYNCSTORAGE";

}  // namespace qv
