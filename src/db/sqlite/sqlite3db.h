#pragma once
// A thin object wrapper over one SQLite library binding: connections,
// prepared statements, incremental blobs and a stream over a blob. The
// wrapper has no lock of its own (the engine serialises a connection under
// its per-database lock). Every failing library result becomes ESQLite3Error.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/streams.h"
#include "base/object/sysutils.h"
#include "db/sqlite/sqlite3lib.h"
#include "platform/mutex.h"

namespace qv {

QV_EXCEPTION_CLASS(ESQLite3Error, Exception)

// UTF-16 to UTF-8 and back; DecodeUTF8 with a negative length reads up to a
// zero byte, with 0 gives the empty text.
std::string EncodeUTF8(std::u16string_view text);
std::u16string DecodeUTF8(const char* bytes, int length);

class TSQLite3Statement;
class TSQLite3BlobHandler;

// What an authorizer refused last on the calling thread ("ATTACH \"x.db\""),
// for the error of the statement it refused (SQLite itself says only "not
// authorized"). Taken by the next SQLITE_AUTH raised on the thread.
void NoteSQLRefusal(std::string what);

class TSQLite3Database {
 public:
  // handle: 0 for none; a given handle is adopted and never closed here.
  explicit TSQLite3Database(TSQLite3Library& lib, sqlite3* handle = nullptr);
  virtual ~TSQLite3Database();
  TSQLite3Database(const TSQLite3Database&) = delete;
  TSQLite3Database& operator=(const TSQLite3Database&) = delete;

  TSQLite3Library& Lib() const { return FLib; }
  sqlite3* Handle() const { return FHandle; }
  void Open(const std::string& fileName);
  void OpenV2(const std::string& fileName, int flags);
  // Rolls back an open transaction, frees the statements and blob handles
  // still open, closes the handle unless adopted.
  void Close();
  void Execute(const std::string& sql);
  std::unique_ptr<TSQLite3Statement> Prepare(const std::string& sql);
  void BeginTransaction();
  void Commit();
  void Rollback(bool checkThread);
  bool InTransaction() const { return FInTransaction.load(std::memory_order_acquire); }

  // Raises for a code other than SQLITE_OK: "SQLite3 error: %d (%d), %s. %s";
  // a refusal of the authorizer (SQLITE_AUTH) names the refused action.
  virtual void Check(int code, const std::string& context);
  // Raises "SQLite3 error: database is not connected." without a handle.
  void RequireHandle() const;

 protected:
  friend class TSQLite3Statement;
  friend class TSQLite3BlobHandler;
  void Unlist(TSQLite3Statement* s);
  void Unlist(TSQLite3BlobHandler* b);
  // Takes the handle that an open answered; a failed open is raised and closed.
  void TakeOpened(int rc, sqlite3* handle, const std::string& fileName);
  // Steps a statement the connection keeps for a fixed text, prepared at its
  // first use; raises as Execute does.
  void RunKept(std::unique_ptr<TSQLite3Statement>& kept, const char* sql);

  TSQLite3Library& FLib;
  sqlite3* FHandle = nullptr;
  bool FAdopted = false;
  platform::TMutex FListLock;
  std::vector<TSQLite3Statement*> FStatements GUARDED_BY(FListLock);
  std::vector<TSQLite3BlobHandler*> FBlobs GUARDED_BY(FListLock);
  std::atomic<bool> FInTransaction{false};
  uint32_t FTransactionThread = 0;
  // Commit and rollback only from the thread that began (the plain wrapper).
  bool FCheckThread = true;
  // The begin and commit of transactions, prepared once (finalised by Close
  // with every other statement, prepared again after it).
  std::unique_ptr<TSQLite3Statement> FBeginStatement;
  std::unique_ptr<TSQLite3Statement> FCommitStatement;
};

class TSQLite3Statement {
 public:
  // Prepares only the first statement of sql.
  TSQLite3Statement(TSQLite3Database& db, const std::string& sql);
  ~TSQLite3Statement();
  TSQLite3Statement(const TSQLite3Statement&) = delete;
  TSQLite3Statement& operator=(const TSQLite3Statement&) = delete;

  sqlite3_stmt* Handle() const { return FHandle; }
  TSQLite3Database& Owner() const { return *FOwner; }
  void BindBlob(int pos, const void* data, int size);
  void BindDouble(int pos, double v);
  void BindInt(int pos, int32_t v);
  void BindInt64(int pos, int64_t v);
  void BindNull(int pos);
  void BindText(int pos, std::u16string_view v);
  // UTF-8 bytes as they are.
  void BindTextUTF8(int pos, std::string_view utf8);
  // The same without a copy: the bytes must stay as they are until the step
  // is done and ClearBindings has run.
  void BindTextUTF8Kept(int pos, std::string_view utf8);
  // Every parameter back to NULL (no binding left that points anywhere).
  void ClearBindings();
  int BindParameterCount();
  const char* BindParameterName(int pos);
  int Step();
  int Reset();
  int StepAndReset();
  int ColumnCount();
  int ColumnType(int col);
  int32_t ColumnInt(int col);
  int64_t ColumnInt64(int col);
  double ColumnDouble(int col);
  const void* ColumnBlob(int col);
  int ColumnBytes(int col);
  std::u16string ColumnName(int col);
  std::string ColumnNameUTF8(int col);
  const char* ColumnDeclType(int col);
  std::u16string ColumnText(int col);
  // The column's text as UTF-8 bytes.
  std::string_view ColumnTextUTF8(int col);

 private:
  friend class TSQLite3Database;
  TSQLite3Database* FOwner;
  TSQLite3Library& FLib;
  sqlite3_stmt* FHandle = nullptr;
};

class TSQLite3BlobHandler {
 public:
  TSQLite3BlobHandler(TSQLite3Database& db, bool writable, int64_t rowId, const std::string& column,
                      const std::string& table);
  ~TSQLite3BlobHandler();
  int Size();
  void Read(void* buffer, int count, int offset);
  void Write(const void* buffer, int count, int offset);

 private:
  friend class TSQLite3Database;
  TSQLite3Database* FOwner;
  TSQLite3Library& FLib;
  sqlite3_blob* FHandle = nullptr;
};

class TSQLite3BlobStream : public TStream {
  QV_CLASS(TSQLite3BlobStream, TStream)
 public:
  TSQLite3BlobStream(TSQLite3BlobHandler* handler, bool owns);
  TSQLite3BlobStream(TSQLite3Database& db, bool writable, int64_t rowId, const std::string& column,
                     const std::string& table);
  ~TSQLite3BlobStream() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  void SetSize(int64_t newSize) override;
  int64_t Size() override { return FSize; }

 private:
  TSQLite3BlobHandler* FHandler;
  bool FOwns;
  int64_t FSize;
  int64_t FPosition = 0;
};

}  // namespace qv
