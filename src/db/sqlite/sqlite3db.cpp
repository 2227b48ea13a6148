/*
 * Turns work on connections, statements and blobs into calls through the library binding, with
 * TSQLite3Database::Check raising the failures. A database lists each statement and blob handler
 * opened on it, and they point back through FOwner; Close cuts both links, so either side may go
 * first. Values go in through the Bind methods, then comes Step, then the Column methods while a
 * row is current, then Reset. Step and Reset return the raw result code, which their caller must
 * examine.
 */
#include "db/sqlite/sqlite3db.h"

#include <algorithm>

#include "base/lang/langconv.h"
#include "base/object/stdtypes.h"
#include "platform/mutex.h"

namespace qv {

std::string EncodeUTF8(std::u16string_view text) { return WideToUtf8(text); }

std::u16string DecodeUTF8(const char* bytes, int length) {
  // A null pointer also gives the empty text, so callers can pass on a column name or text without
  // testing it first.
  if (!bytes || length == 0) return std::u16string();
  std::string_view v = length < 0 ? std::string_view(bytes) : std::string_view(bytes, static_cast<size_t>(length));
  WideString w = Utf8ToWide(v);
  return std::u16string(w.begin(), w.end());
}

namespace {
[[noreturn]] void NotConnected() { throw ESQLite3Error("SQLite3 error: database is not connected."); }

// Kept per thread because SQLite calls the authorizer inside the prepare, on the thread that then
// receives SQLITE_AUTH and runs Check.
thread_local std::string tSQLRefusal;

// A bound value in an error's context: its start, not all of it (a value
// refused for its length may be many megabytes).
std::string ValueForContext(std::string_view utf8) {
  constexpr size_t kShown = 100;
  if (utf8.size() <= kShown) return std::string(utf8);
  // Example: 101 bytes with a two-byte character at offsets 99 and 100. The byte at 100 is a
  // continuation byte, so the cut moves back to 99, and the text shows 99 bytes followed by "...
  // (101 bytes)".
  size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80) --cut;  // whole characters
  return std::string(utf8.substr(0, cut)) + FormatText("... (%zu bytes)", utf8.size());
}
}  // namespace

void NoteSQLRefusal(std::string what) { tSQLRefusal = std::move(what); }

// ---- connection ---------------------------------------------------------------

TSQLite3Database::TSQLite3Database(TSQLite3Library& lib, sqlite3* handle)
    : FLib(lib), FHandle(handle), FAdopted(handle != nullptr) {}

TSQLite3Database::~TSQLite3Database() {
  try {
    // Close detaches the kept begin and commit statements while the connection still exists. Their
    // destructors run after this one, find no owner and do nothing.
    Close();
  } catch (...) {  // catch-all: no throw
  }
}

void TSQLite3Database::RequireHandle() const {
  if (!FHandle) NotConnected();
}

void TSQLite3Database::Check(int code, const std::string& context) {
  if (code == SQLITE_OK) return;
  // The extended code and the message describe the latest call on the connection, so Check has to
  // run before another library call replaces them.
  int ext = FHandle ? FLib.sqlite3_extended_errcode()(FHandle) : code;
  std::string msg = FHandle ? std::string(FLib.sqlite3_errmsg()(FHandle)) : std::string("no connection");
  if (code == SQLITE_AUTH) {
    // The authorizer refused the statement: say what it refused. (This is
    // no key error: a wrong key shows as "not a database".)
    std::string what;
    // The swap empties the note, so that a later refusal is not reported with this action.
    what.swap(tSQLRefusal);
    msg += what.empty() ? std::string(" (refused by the authorizer)") : " (refused: " + what + ")";
  }
  throw ESQLite3Error(FormatText("SQLite3 error: %d (%d), %s. %s", code, ext, Utf8ToAnsi(msg).c_str(),
                                 context.c_str()));
}

void TSQLite3Database::TakeOpened(int rc, sqlite3* handle, const std::string& fileName) {
  // Stored before the check: SQLite usually hands out a handle even when the open fails, and Check
  // reads the message from it. The handle belongs to this object, so Close has to free it.
  FHandle = handle;
  FAdopted = false;
  if (rc == SQLITE_OK) return;
  try {
    Check(rc, fileName);
  } catch (...) {
    // The exception already holds its message text, so the handle it came from can go.
    Close();
    throw;
  }
}

void TSQLite3Database::Open(const std::string& fileName) {
  // The previous connection is given up even if the new open then fails.
  Close();
  sqlite3* h = nullptr;
  int rc = FLib.sqlite3_open()(AnsiToUtf8(fileName).c_str(), &h);
  TakeOpened(rc, h, fileName);
}

void TSQLite3Database::OpenV2(const std::string& fileName, int flags) {
  Close();
  sqlite3* h = nullptr;
  // The null last argument selects SQLite's default file system layer.
  int rc = FLib.sqlite3_open_v2()(AnsiToUtf8(fileName).c_str(), &h, flags, nullptr);
  TakeOpened(rc, h, fileName);
}

void TSQLite3Database::Close() {
  if (!FHandle) return;
  if (FInTransaction) {
    try {
      // Passing false lets a thread other than the one that began the transaction close the
      // connection. A rollback that fails must not stop the close.
      Rollback(false);
    } catch (...) {  // catch-all: no throw
    }
    FInTransaction = false;
  }
  // Statements and blob handles still open are finalised and detached: their
  // objects may live on in their owners' hands, and any later use fails with
  // "database is not connected" instead of touching a closed connection.
  std::vector<TSQLite3Statement*> statements;
  std::vector<TSQLite3BlobHandler*> blobs;
  {
    // The lock covers only the swap; the library calls below run without it.
    platform::TLockGuard g(FListLock);
    statements.swap(FStatements);
    blobs.swap(FBlobs);
  }
  for (auto it = blobs.rbegin(); it != blobs.rend(); ++it) {
    FLib.sqlite3_blob_close()((*it)->FHandle);
    (*it)->FHandle = nullptr;
    (*it)->FOwner = nullptr;
  }
  for (auto it = statements.rbegin(); it != statements.rend(); ++it) {
    // The kept begin and commit statements are in this list too. Finalising a null handle does
    // nothing.
    FLib.sqlite3_finalize()((*it)->FHandle);
    (*it)->FHandle = nullptr;
    (*it)->FOwner = nullptr;
  }
  // This has to follow both loops: sqlite3_close answers SQLITE_BUSY and leaves the connection
  // open while a statement or blob handle remains.
  if (!FAdopted) FLib.sqlite3_close()(FHandle);
  FHandle = nullptr;
}

void TSQLite3Database::Execute(const std::string& sql) {
  RequireHandle();
  // Unlike Prepare, this runs every statement in the text, and result rows are dropped. When one
  // fails, those before it have already run.
  Check(FLib.sqlite3_exec()(FHandle, AnsiToUtf8(sql).c_str(), nullptr, nullptr, nullptr), sql);
}

std::unique_ptr<TSQLite3Statement> TSQLite3Database::Prepare(const std::string& sql) {
  // The caller owns the statement; the connection only lists its address.
  return std::make_unique<TSQLite3Statement>(*this, sql);
}

void TSQLite3Database::RunKept(std::unique_ptr<TSQLite3Statement>& kept, const char* sql) {
  RequireHandle();
  // Prepared once for the connection (again after a close finalised it):
  // a transaction's begin and commit are the same text every time, and
  // preparing them anew costs a few per cent of a small transaction.
  if (!kept || !kept->Handle()) kept = Prepare(sql);
  sqlite3_stmt* h = kept->Handle();
  const int rc = FLib.sqlite3_step()(h);
  // Reset either way: a commit that failed (busy) leaves the transaction
  // open, as an executed text does, and the statement ready for the next
  // try. The failure is read before the reset.
  if (rc == SQLITE_DONE || rc == SQLITE_ROW) {
    FLib.sqlite3_reset()(h);
    return;
  }
  try {
    Check(rc, sql);
  } catch (...) {
    FLib.sqlite3_reset()(h);
    throw;
  }
}

void TSQLite3Database::BeginTransaction() {
  if (FInTransaction) throw ESQLite3Error("Transaction is already opened.");
  RunKept(FBeginStatement, "BEGIN TRANSACTION;");
  // A begin that failed has raised by now, leaving the flag false. The thread is recorded before
  // the flag says that a transaction is open.
  FTransactionThread = CurrentThreadId();
  FInTransaction = true;
}

void TSQLite3Database::Commit() {
  if (!FInTransaction) throw ESQLite3Error("No transaction is open");
  if (FCheckThread && FTransactionThread != CurrentThreadId())
    throw ESQLite3Error("Can not commit another thread transaction");
  RunKept(FCommitStatement, "COMMIT;");
  // Reached only after a successful commit. After a busy one the flag stays set, so the caller can
  // commit again or roll back.
  FInTransaction = false;
}

void TSQLite3Database::Rollback(bool checkThread) {
  if (!FInTransaction) throw ESQLite3Error("No transaction is open");
  if (checkThread && FCheckThread && FTransactionThread != CurrentThreadId())
    throw ESQLite3Error("Can not rollback another thread transaction");
  // A write that failed may have ended the transaction itself: SQLite rolls
  // the whole transaction back when a write is interrupted or runs out of
  // disk or memory. Nothing is left to roll back then, and the connection
  // takes new transactions.
  if (FHandle && FLib.sqlite3_get_autocommit()(FHandle) != 0) {
    FInTransaction = false;
    return;
  }
  Execute("ROLLBACK;");
  FInTransaction = false;
}

void TSQLite3Database::Unlist(TSQLite3Statement* s) {
  platform::TLockGuard g(FListLock);
  // Not finding the address is no error, since Close may have emptied the list just before.
  auto it = std::find(FStatements.begin(), FStatements.end(), s);
  if (it != FStatements.end()) FStatements.erase(it);
}

void TSQLite3Database::Unlist(TSQLite3BlobHandler* b) {
  platform::TLockGuard g(FListLock);
  auto it = std::find(FBlobs.begin(), FBlobs.end(), b);
  if (it != FBlobs.end()) FBlobs.erase(it);
}

// ---- statements ------------------------------------------------------------------

TSQLite3Statement::TSQLite3Statement(TSQLite3Database& db, const std::string& sql) : FOwner(&db), FLib(db.Lib()) {
  db.RequireHandle();
  std::string utf8 = AnsiToUtf8(sql);
  sqlite3_stmt* h = nullptr;
  // The length -1 means that the text ends at its zero byte. The null last argument drops the
  // position where a second statement would start.
  int rc = FLib.sqlite3_prepare_v2()(db.Handle(), utf8.c_str(), -1, &h, nullptr);
  FHandle = h;
  if (rc != SQLITE_OK) {
    if (h) FLib.sqlite3_finalize()(h);
    FHandle = nullptr;
    db.Check(rc, sql);
  }
  // Listed as the last step: a constructor that raises runs no destructor, so an address listed
  // earlier would stay in the list after the object is gone.
  platform::TLockGuard g(db.FListLock);
  db.FStatements.push_back(this);
}

TSQLite3Statement::~TSQLite3Statement() {
  // Without an owner the handle was already finalised by Close, and the database object may no
  // longer exist.
  if (!FOwner) return;
  FOwner->Unlist(this);
  if (FHandle) FLib.sqlite3_finalize()(FHandle);
}

// Close clears FHandle and FOwner together, so this test also protects the later use of FOwner in
// the bind methods.
#define QV_STMT_CHECK()            \
  do {                             \
    if (!FHandle) NotConnected(); \
  } while (0)

// The failure context is formatted only when a bind fails: binding runs for
// every parameter of every statement.
void TSQLite3Statement::BindBlob(int pos, const void* data, int size) {
  QV_STMT_CHECK();
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller may free the
  // buffer at once. Parameter positions start at 1, while column numbers start at 0.
  int rc = FLib.sqlite3_bind_blob()(FHandle, pos, data, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) FOwner->Check(rc, FormatText("BindBlob %d (%d b)", pos, size));
}
void TSQLite3Statement::BindDouble(int pos, double v) {
  QV_STMT_CHECK();
  int rc = FLib.sqlite3_bind_double()(FHandle, pos, v);
  if (rc != SQLITE_OK) FOwner->Check(rc, FormatText("BindDouble %d (%g)", pos, v));
}
void TSQLite3Statement::BindInt(int pos, int32_t v) {
  QV_STMT_CHECK();
  int rc = FLib.sqlite3_bind_int()(FHandle, pos, v);
  if (rc != SQLITE_OK) FOwner->Check(rc, FormatText("BindInt %d (%d)", pos, v));
}
void TSQLite3Statement::BindInt64(int pos, int64_t v) {
  QV_STMT_CHECK();
  int rc = FLib.sqlite3_bind_int64()(FHandle, pos, v);
  if (rc != SQLITE_OK) FOwner->Check(rc, FormatText("BindInt64 %d (%lld)", pos, static_cast<long long>(v)));
}
void TSQLite3Statement::BindNull(int pos) {
  QV_STMT_CHECK();
  int rc = FLib.sqlite3_bind_null()(FHandle, pos);
  if (rc != SQLITE_OK) FOwner->Check(rc, FormatText("BindNull %d", pos));
}
// The converted text is a temporary that ends with this call, so it needs the copying bind and not
// BindTextUTF8Kept.
void TSQLite3Statement::BindText(int pos, std::u16string_view v) { BindTextUTF8(pos, EncodeUTF8(v)); }
void TSQLite3Statement::BindTextUTF8(int pos, std::string_view utf8) {
  QV_STMT_CHECK();
  int rc = FLib.sqlite3_bind_text()(FHandle, pos, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) FOwner->Check(rc, FormatText("BindText %d (%s)", pos, ValueForContext(utf8).c_str()));
}
void TSQLite3Statement::BindTextUTF8Kept(int pos, std::string_view utf8) {
  QV_STMT_CHECK();
  // With SQLITE_STATIC, SQLite keeps the pointer itself. A reset does not remove bindings, so the
  // bytes are still referred to until ClearBindings or a new bind.
  int rc = FLib.sqlite3_bind_text()(FHandle, pos, utf8.data(), static_cast<int>(utf8.size()), SQLITE_STATIC);
  if (rc != SQLITE_OK) FOwner->Check(rc, FormatText("BindText %d (%s)", pos, ValueForContext(utf8).c_str()));
}
void TSQLite3Statement::ClearBindings() {
  QV_STMT_CHECK();
  FLib.sqlite3_clear_bindings()(FHandle);
}
int TSQLite3Statement::BindParameterCount() {
  QV_STMT_CHECK();
  return FLib.sqlite3_bind_parameter_count()(FHandle);
}
const char* TSQLite3Statement::BindParameterName(int pos) {
  QV_STMT_CHECK();
  // Null for a nameless parameter ("?") or a position out of range. A name includes its prefix, as
  // in ":id".
  return FLib.sqlite3_bind_parameter_name()(FHandle, pos);
}
int TSQLite3Statement::Step() {
  QV_STMT_CHECK();
  return FLib.sqlite3_step()(FHandle);
}
int TSQLite3Statement::Reset() {
  QV_STMT_CHECK();
  return FLib.sqlite3_reset()(FHandle);
}
int TSQLite3Statement::StepAndReset() {
  // The step's code is what the caller gets. The reset ends the current row, so this suits
  // statements whose columns are not read.
  int rc = Step();
  Reset();
  return rc;
}
int TSQLite3Statement::ColumnCount() {
  QV_STMT_CHECK();
  return FLib.sqlite3_column_count()(FHandle);
}
// The column readers do not test the handle: they need an attached statement and, for values, a
// current row. Ask for the type before reading the value, because a read that converts the value
// leaves the type undefined.
int TSQLite3Statement::ColumnType(int col) { return FLib.sqlite3_column_type()(FHandle, col); }
// SQLite converts as needed: the text "12" reads as 12, and NULL reads as 0.
int32_t TSQLite3Statement::ColumnInt(int col) { return FLib.sqlite3_column_int()(FHandle, col); }
int64_t TSQLite3Statement::ColumnInt64(int col) { return FLib.sqlite3_column_int64()(FHandle, col); }
double TSQLite3Statement::ColumnDouble(int col) { return FLib.sqlite3_column_double()(FHandle, col); }
// The memory belongs to SQLite and lasts until the next step, reset or finalise, or a conversion
// of the same column. A blob of zero length gives null.
const void* TSQLite3Statement::ColumnBlob(int col) { return FLib.sqlite3_column_blob()(FHandle, col); }
int TSQLite3Statement::ColumnBytes(int col) { return FLib.sqlite3_column_bytes()(FHandle, col); }
std::u16string TSQLite3Statement::ColumnName(int col) {
  return DecodeUTF8(FLib.sqlite3_column_name()(FHandle, col), -1);
}
std::string TSQLite3Statement::ColumnNameUTF8(int col) {
  const char* n = FLib.sqlite3_column_name()(FHandle, col);
  return n ? n : "";
}
// Null for an expression such as count(*), which has no declared type.
const char* TSQLite3Statement::ColumnDeclType(int col) { return FLib.sqlite3_column_decltype()(FHandle, col); }
std::string_view TSQLite3Statement::ColumnTextUTF8(int col) {
  const unsigned char* t = FLib.sqlite3_column_text()(FHandle, col);
  // Asked after the text, because sqlite3_column_text may convert the value and the count must be
  // that of the result. The integer 42 becomes "42" with 2 bytes. The view has the same short life
  // as the column's memory.
  int n = FLib.sqlite3_column_bytes()(FHandle, col);
  return t ? std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(n)) : std::string_view();
}
std::u16string TSQLite3Statement::ColumnText(int col) {
  std::string_view v = ColumnTextUTF8(col);
  // NULL and an empty string both come out empty; ColumnType tells them apart.
  return DecodeUTF8(v.data(), static_cast<int>(v.size()));
}

// ---- blobs ---------------------------------------------------------------------------

TSQLite3BlobHandler::TSQLite3BlobHandler(TSQLite3Database& db, bool writable, int64_t rowId,
                                         const std::string& column, const std::string& table)
    : FOwner(&db), FLib(db.Lib()) {
  db.RequireHandle();
  sqlite3_blob* h = nullptr;
  // "main" limits the search to the connection's own file; tables of attached databases are not
  // found.
  int rc = FLib.sqlite3_blob_open()(db.Handle(), "main", AnsiToUtf8(table).c_str(), AnsiToUtf8(column).c_str(),
                                    rowId, writable ? 1 : 0, &h);
  if (rc != SQLITE_OK) {
    if (h) FLib.sqlite3_blob_close()(h);
    db.Check(rc, table + "." + column);
  }
  FHandle = h;
  // Listed only once the open has succeeded, for the same reason as a statement.
  platform::TLockGuard g(db.FListLock);
  db.FBlobs.push_back(this);
}

TSQLite3BlobHandler::~TSQLite3BlobHandler() {
  if (!FOwner) return;
  FOwner->Unlist(this);
  if (FHandle) FLib.sqlite3_blob_close()(FHandle);
}

int TSQLite3BlobHandler::Size() {
  if (!FHandle) NotConnected();
  return FLib.sqlite3_blob_bytes()(FHandle);
}

void TSQLite3BlobHandler::Read(void* buffer, int count, int offset) {
  if (!FHandle) NotConnected();
  // SQLite refuses a range that passes the end of the blob instead of shortening it, so callers
  // keep within Size(). It also fails with SQLITE_ABORT once the row has been changed by other
  // means.
  FOwner->Check(FLib.sqlite3_blob_read()(FHandle, buffer, count, offset), "BlobRead");
}

void TSQLite3BlobHandler::Write(const void* buffer, int count, int offset) {
  if (!FHandle) NotConnected();
  FOwner->Check(FLib.sqlite3_blob_write()(FHandle, buffer, count, offset), "BlobWrite");
}

// The size is asked once, as a blob handle cannot change its blob's length. With owns false, the
// handler must outlive the stream.
TSQLite3BlobStream::TSQLite3BlobStream(TSQLite3BlobHandler* handler, bool owns)
    : FHandler(handler), FOwns(owns), FSize(handler->Size()) {}

TSQLite3BlobStream::TSQLite3BlobStream(TSQLite3Database& db, bool writable, int64_t rowId,
                                       const std::string& column, const std::string& table)
    : TSQLite3BlobStream(new TSQLite3BlobHandler(db, writable, rowId, column, table), true) {}

TSQLite3BlobStream::~TSQLite3BlobStream() {
  if (FOwns) delete FHandler;
}

int32_t TSQLite3BlobStream::Read(void* buffer, int32_t count) {
  // Cuts the request to what is left. With size 10, position 8 and count 5, two bytes are read; at
  // position 12 the remainder is -2, which becomes 0, and the library is not called.
  int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, FSize - FPosition));
  if (n > 0) FHandler->Read(buffer, static_cast<int>(n), static_cast<int>(FPosition));
  // Moved after the transfer, so a read that raises leaves the position where it was.
  FPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TSQLite3BlobStream::Write(const void* buffer, int32_t count) {
  // Cut as in Read. A result smaller than count is the only sign that the data did not fit.
  int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, FSize - FPosition));
  if (n > 0) FHandler->Write(buffer, static_cast<int>(n), static_cast<int>(FPosition));
  FPosition += n;
  return static_cast<int32_t>(n);
}

int64_t TSQLite3BlobStream::Seek(int64_t offset, TSeekOrigin origin) {
  // The new position is not limited to the blob: past the end, Read and Write transfer nothing.
  // From the end, offsets are normally negative: size 10 with -4 gives 6.
  switch (origin) {
    case soBeginning: FPosition = offset; break;
    case soCurrent: FPosition += offset; break;
    case soEnd: FPosition = FSize + offset; break;
  }
  return FPosition;
}

void TSQLite3BlobStream::SetSize(int64_t) {
  throw ESQLite3Error("TSQLite3BlobStream.SetSize: can not change size from BLOB functions, use SQL.");
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(ESQLite3Error)
QV_CLASS_IMPL(TSQLite3BlobStream)
}  // namespace qv
