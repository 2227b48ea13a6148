/*
 * Stores numbered journals as blobs in the rows of one SQLite table and tracks which storage owns
 * a row through one integer column per storage. GetStorageDB hands out the shared connection,
 * which Open prepares and RegisterFlagField extends with the columns that storages need. A storage
 * then works through short statements taken from the connection's cache, and the connection's
 * recursive lock is held for as long as a statement is taken. Writing fills a row inside a
 * transaction and flags it last, while moving or copying within one file only changes flags.
 * Deleting clears the storage's own flag first and removes the row only when no registered flag is
 * left.
 */
#include "sync/dbsync/dbsyncsqlite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/io/qvfileut.h"
#include "base/object/assertion.h"
#include "base/object/oserror.h"
#include "base/object/scopeexit.h"
#include "base/object/textutils.h"
#include "platform/clock.h"

namespace qv {

QV_CLASS_IMPL(EDBSyncSQLiteError)

namespace {

constexpr const char* kIdColumn = "ID";
constexpr const char* kDataColumn = "FILEDATA";
constexpr const char* kFillingColumn = "FILLING";
constexpr const char* kAccessColumn = "ACCESSDT";
// Open read-write, create, serialised threading.
constexpr int kStorageOpenFlags = 0x10006;
// PutFile copies a stream in pieces of this size, so a large journal is not held in memory whole.
constexpr int kBlobBlock = 262144;
constexpr int kCompareBlock = 4096;

// A name as an SQL identifier: the storage names are the program's own words,
// quoted all the same so that no name can change what a statement does.
std::string QuoteIdent(const std::string& name) {
  // An embedded quote is doubled, so a"b comes out as "a""b" and stays a single identifier.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Releases the statement taken by PrepareStatement on every path.
class TTakenStatement {
 public:
  // If PrepareStatement throws, this object's destructor does not run; that is sound because
  // PrepareStatement gives the lock back itself before rethrowing. Nested guards end in reverse
  // order, which matches the innermost-last order of FTaken.
  TTakenStatement(IDBSyncStorageDB& db, const std::string& sql) : FDB(db), FStatement(db.PrepareStatement(sql)) {}
  ~TTakenStatement() { FDB.ReleaseStatement(); }
  TTakenStatement(const TTakenStatement&) = delete;
  TTakenStatement& operator=(const TTakenStatement&) = delete;
  TSQLite3Statement* operator->() { return &FStatement; }

 private:
  IDBSyncStorageDB& FDB;
  TSQLite3Statement& FStatement;
};

// The string of an entry is the file name; the alias is asked of the connection itself. The
// references held here keep a connection open after the last storage using it is gone.
struct TStorageDBRegistry {
  platform::TMutex Lock;
  // (alias, file) of every open connection.
  std::vector<std::pair<std::string, TIntfPtr<IDBSyncStorageDB>>> Entries GUARDED_BY(Lock);
};

TStorageDBRegistry& StorageDBRegistry() {
  // The library outlives the registry, which closes its connections at exit.
  PlainSQLite();
  static TStorageDBRegistry registry;
  return registry;
}

}  // namespace

// ---- the connection

bool tDBSyncStorageDB::TNoCaseLess::operator()(const std::string& a, const std::string& b) const {
  // SQLite column names ignore case, so flags differing only in case count as one. The statement
  // cache uses the same order: two SQL texts that differ only in case share one prepared
  // statement, which fits as long as values are bound and not written into the text as literals.
  return CompareText(a, b) < 0;
}

// No database exists yet: Open must succeed before anything else is called on the object.
tDBSyncStorageDB::tDBSyncStorageDB(std::string alias) : FAlias(std::move(alias)) {}

tDBSyncStorageDB::~tDBSyncStorageDB() {
  // Statements go before the connection that owns them.
  FStatements.clear();
  FDatabase.reset();
}

void tDBSyncStorageDB::Open(const std::string& fileName) {
  const std::string folder = ExtractFilePath(fileName);
  // A bare file name has no folder part and needs none made.
  if (!folder.empty() && !ForceDirectories(folder))
    throw EDBSyncSQLiteError(FormatText("tDBSyncStorageDB.Open: can not create folder \"%s\". %s", folder.c_str(),
                                        SysErrorMessage(errno).c_str()));
  // RegisterFlagField takes this lock again further down, which works because the mutex is
  // recursive.
  platform::TLockGuard g(FLock);
  // Cached statements belong to the connection that is about to be replaced, so they have to go
  // first.
  FStatements.clear();
  FDatabase = std::make_unique<TSQLite3Database>(PlainSQLite());
  FDatabase->OpenV2(fileName, kStorageOpenFlags);
  // A write-ahead log with normal syncing survives a killed process and a
  // power loss; an in-memory journal without syncing would not.
  FDatabase->Execute("PRAGMA journal_mode=WAL;");
  FDatabase->Execute("PRAGMA synchronous=NORMAL;");
  // A lock held by another connection is waited for up to 10000 ms before the statement fails as
  // busy.
  FDatabase->Execute("PRAGMA busy_timeout=10000;");
  // This must come before any storage's flag: on a new file it creates the table that later flags
  // are added to. It also puts FILLING into DeleteCondition, so a row still marked as being
  // written is not deleted.
  RegisterFlagField(kFillingColumn);
}

// Names already in the set return at once, so repeated calls cost no query. Otherwise the real
// columns of the file decide, since an existing file may already have the column from an earlier
// run.
void tDBSyncStorageDB::RegisterFlagField(const std::string& name) {
  platform::TLockGuard g(FLock);
  if (FFlagFields.count(name)) return;
  bool found = false;
  {
    TSQLite3Statement info(*FDatabase, FormatText("PRAGMA table_info(%s)", kDBSyncStorageTable));
    QV_ASSERT(info.ColumnNameUTF8(1) == "name", "DBSync/dbsyncsqlite", "table_info column 1 is not name");
    // 100 means a row is available; the loop runs on to the end of the result even after a match.
    for (int rc = CheckResult(info.Step(), "tDBSyncStorageDB.RegisterFlagField"); rc == 100;
         rc = CheckResult(info.Step(), "tDBSyncStorageDB.RegisterFlagField"))
      if (info.ColumnTextUTF8(1) == name) found = true;
  }
  if (!found) {
    // FILLING is part of the table's original definition, so its absence is taken to mean that the
    // table itself is absent. ID as INTEGER PRIMARY KEY is the rowid, which lets the blob classes
    // address a row by its journal number.
    if (name == kFillingColumn)
      FDatabase->Execute(FormatText("CREATE TABLE %s (%s INTEGER PRIMARY KEY, %s BLOB, %s INTEGER, %s REAL)",
                                    kDBSyncStorageTable, kIdColumn, kDataColumn, kFillingColumn, kAccessColumn));
    else
      // With a default, rows written before the column existed belong to no
      // storage through it and can be freed.
      FDatabase->Execute(FormatText("ALTER TABLE %s ADD %s INTEGER NOT NULL DEFAULT 0", kDBSyncStorageTable,
                                    QuoteIdent(name).c_str()));
  }
  // The name is added only once the column exists. After a failure the next call tries again, and
  // DeleteCondition does not refer to a missing column.
  FFlagFields.insert(name);
}

// Blob handles cannot change a blob's length, so zeroblob reserves the full size before any bytes
// are written. REPLACE drops an existing row n, and with it the flags of every storage; added flag
// columns start again at 0.
void tDBSyncStorageDB::CreateRecord(int64_t size, int64_t n) {
  TTakenStatement s(*this, FormatText("INSERT OR REPLACE INTO %s (%s,%s,%s,%s) VALUES (?,zeroblob(?),1,?)",
                                      kDBSyncStorageTable, kIdColumn, kDataColumn, kFillingColumn, kAccessColumn));
  // The number is bound first and the size second, the reverse of the parameter order.
  s->BindInt64(1, n);
  s->BindInt64(2, size);
  s->BindDouble(3, platform::Clock().Now());
  CheckResult(s->Step(), "tDBSyncStorageDB.CreateRecord");
}

// Returns with FLock still held, which is why the analysis is switched off. Each successful call
// needs one ReleaseStatement from the same thread. Do not ask for the same SQL again while it is
// taken: both callers would share one statement, and the second call would reset the first one's
// result.
TSQLite3Statement& tDBSyncStorageDB::PrepareStatement(const std::string& sql) NO_THREAD_SAFETY_ANALYSIS {
  FLock.lock();
  try {
    std::unique_ptr<TSQLite3Statement>& slot = FStatements[sql];
    if (!slot) {
      try {
        slot = FDatabase->Prepare(sql);
      } catch (...) {
        // Removes the empty slot that the lookup created, so the cache holds only usable
        // statements.
        FStatements.erase(sql);
        throw;
      }
    } else {
      slot->Reset();
    }
    FTaken.push_back(slot.get());
    return *slot;
  } catch (...) {
    FLock.unlock();
    throw;
  }
}

// Resets the most recently taken statement but leaves it cached for the next use, then undoes one
// level of the lock. Releases must therefore run in the reverse order of the takes.
void tDBSyncStorageDB::ReleaseStatement() NO_THREAD_SAFETY_ANALYSIS {
  // A statement left mid-result would hold a read of the file open.
  if (!FTaken.empty()) {
    FTaken.back()->Reset();
    FTaken.pop_back();
  }
  FLock.unlock();
}

// One step runs an UPDATE or DELETE to its end. The result is the same 101 when no row matched, so
// callers that care whether n exists must check beforehand.
int tDBSyncStorageDB::ProcessRecordOperation(const std::string& sql, int64_t n) {
  TTakenStatement s(*this, sql);
  s->BindInt64(1, n);
  return CheckResult(s->Step(), "tDBSyncStorageDB.ProcessRecordOperation: " + sql);
}

int tDBSyncStorageDB::ProcessRecordOperation(const std::string& sql, int64_t from, int64_t to) {
  TTakenStatement s(*this, sql);
  s->BindInt64(1, from);
  s->BindInt64(2, to);
  return CheckResult(s->Step(), "tDBSyncStorageDB.ProcessRecordOperation: " + sql);
}

// Yields text to append to an existing WHERE clause. With FILLING and incoming registered it is:
// AND IFNULL("FILLING",0)=0 AND IFNULL("incoming",0)=0. An empty set raises, because an empty
// condition would let DeleteFile remove rows that other storages still hold.
std::string tDBSyncStorageDB::DeleteCondition() {
  platform::TLockGuard g(FLock);
  if (FFlagFields.empty()) throw EDBSyncSQLiteError("tDBSyncStorageDB.DeleteCondition: fFlagFields is empty");
  std::string out;
  // A row whose flag is NULL (written before its column existed) belongs to
  // that storage as little as one holding 0.
  for (const std::string& f : FFlagFields) out += FormatText(" AND IFNULL(%s,0)=0", QuoteIdent(f).c_str());
  return out;
}

int tDBSyncStorageDB::CheckResult(int code, const std::string& context) {
  if (code != 0 && code != 100 && code != 101) FDatabase->Check(code, context);
  return code;
}

TIntfPtr<IDBSyncStorageDB> GetStorageDB(const std::string& alias, const std::string& fileName,
                                        const std::string& flagField) {
  TStorageDBRegistry& r = StorageDBRegistry();
  TIntfPtr<IDBSyncStorageDB> db;
  {
    // Held through the search and the opening, so two threads asking for the same database cannot
    // both open it.
    platform::TLockGuard g(r.Lock);
    // One connection per database; the file is part of the key so that a
    // name reused for another folder never reaches the first one's file.
    for (auto& [file, entry] : r.Entries)
      if (entry->GetAlias() == alias && file == fileName) db = entry;
    if (!db) {
      TIntfPtr<IDBSyncStorageDB> made(new tDBSyncStorageDB(alias));
      made->Open(fileName);
      // Reached only after Open succeeded; a failed opening leaves no entry behind and the next
      // call starts afresh.
      r.Entries.emplace_back(fileName, made);
      db = made;
    }
  }
  db->RegisterFlagField(flagField);
  return db;
}

// ---- the storage

tDBSyncSQLiteStorage::tDBSyncSQLiteStorage(TIntfPtr<IDBSyncStorageDB> db, std::string storageName,
                                           bool virtualSubFolders, std::string extension)
    : FDB(std::move(db)),
      FStorageName(std::move(storageName)),
      FFlag(QuoteIdent(FStorageName)),
      FVirtualSubFolders(virtualSubFolders),
      FExtension(std::move(extension)) {
  // The storage's queries name this column, so it must exist before the first of them. If
  // GetStorageDB already registered the same name, this returns early.
  FDB->RegisterFlagField(FStorageName);
}

bool tDBSyncSQLiteStorage::HasRow(const std::string& sql, int64_t n, const char* context) {
  TTakenStatement s(*FDB, sql);
  s->BindInt64(1, n);
  return FDB->CheckResult(s->Step(), context) == 100;
}

// A row that only other storages have flagged counts as absent here.
bool tDBSyncSQLiteStorage::FileExists(int64_t n) {
  return HasRow(FormatText("SELECT %s FROM %s WHERE %s=? AND %s=1", kIdColumn, kDBSyncStorageTable, kIdColumn,
                           FFlag.c_str()),
                n, "tDBSyncSQLiteStorage.FileExists");
}

std::unique_ptr<TStream> tDBSyncSQLiteStorage::GetFileStream(int64_t n) {
  // Keeps another thread on this connection from deleting the row between the check and the
  // opening of the blob.
  platform::TLockGuard g(FDB->ConnectionLock());
  if (!FileExists(n))
    throw EDBSyncSQLiteError(
        FormatText("tDBSyncSQLiteStorage.GetFileStream: %s is not found", GenerateExternalFileName(n).c_str()));
  return std::make_unique<TSQLite3BlobStream>(FDB->GetDatabase(), false, n, kDataColumn, kDBSyncStorageTable);
}

// The steps run in one transaction: reserve the row, fill the blob, then flag it. A failure at any
// step rolls back to the previous state of row n. A null stream stores an empty journal.
void tDBSyncSQLiteStorage::PutFile(TStream* stream, int64_t n) {
  // A transaction covers the whole connection, so without the lock another thread's statements
  // would become part of it and be rolled back with it.
  platform::TLockGuard g(FDB->ConnectionLock());
  TSQLite3Database& db = FDB->GetDatabase();
  const int64_t size = stream ? stream->Size() : 0;
  db.BeginTransaction();
  try {
    FDB->CreateRecord(size, n);
    if (size > 0) {
      TSQLite3BlobHandler blob(db, true, n, kDataColumn, kDBSyncStorageTable);
      // A memory stream already has its bytes in one piece, so they are written in a single call,
      // whatever its current position.
      if (auto* memory = dynamic_cast<TCustomMemoryStream*>(stream)) {
        blob.Write(memory->Memory(), static_cast<int>(size), 0);
      } else {
        std::vector<char> buffer(kBlobBlock);
        stream->Seek(0, soBeginning);
        int64_t done = 0;
        while (done < size) {
          // A stream of 600000 bytes goes out as 262144, 262144 and 75712.
          const int32_t want = static_cast<int32_t>(std::min<int64_t>(kBlobBlock, size - done));
          const int32_t got = stream->Read(buffer.data(), want);
          // The blob was reserved at full size, so stopping quietly would leave zeros at its end;
          // raising undoes the row instead.
          if (got <= 0) throw EDBSyncSQLiteError("tDBSyncSQLiteStorage.PutFile: the stream ended early");
          blob.Write(buffer.data(), got, static_cast<int>(done));
          done += got;
        }
      }
    }
    // Ends the filling state and claims the row in the same statement, after the blob handle has
    // been closed.
    FDB->ProcessRecordOperation(FormatText("UPDATE %s SET %s=0, %s=1 WHERE %s=?", kDBSyncStorageTable,
                                           kFillingColumn, FFlag.c_str(), kIdColumn),
                                n);
    db.Commit();
  } catch (...) {
    // SQLite can roll back by itself on some errors, so there may be no transaction left to undo.
    // A failing rollback is swallowed so that the caller gets the first error.
    if (db.InTransaction()) {
      try {
        db.Rollback(false);
      } catch (const std::exception&) {
      }
    }
    throw;
  }
}

// The checksum is not stored, in keeping with GetFileCRC, which answers false.
void tDBSyncSQLiteStorage::PutFile(TStream* stream, uint32_t, int64_t n) { PutFile(stream, n); }

// The flag must be cleared before the DELETE, whose condition would otherwise still find this
// storage's claim. A row flagged incoming and bad survives deletion from incoming and goes when
// bad lets go of it too.
void tDBSyncSQLiteStorage::DeleteFile(int64_t n) {
  platform::TLockGuard g(FDB->ConnectionLock());
  FDB->ProcessRecordOperation(
      FormatText("UPDATE %s SET %s=0 WHERE %s=?", kDBSyncStorageTable, FFlag.c_str(), kIdColumn), n);
  FDB->ProcessRecordOperation(
      FormatText("DELETE FROM %s WHERE %s=?%s", kDBSyncStorageTable, kIdColumn, FDB->DeleteCondition().c_str()), n);
}

// Both ends are included. The second statement also frees rows in the range that no storage had
// flagged before the call.
void tDBSyncSQLiteStorage::DeleteRange(int64_t from, int64_t to) {
  platform::TLockGuard g(FDB->ConnectionLock());
  FDB->ProcessRecordOperation(FormatText("UPDATE %s SET %s=0 WHERE %s>=? and %s<=?", kDBSyncStorageTable,
                                         FFlag.c_str(), kIdColumn, kIdColumn),
                              from, to);
  FDB->ProcessRecordOperation(FormatText("DELETE FROM %s WHERE %s>=? and %s<=?%s", kDBSyncStorageTable, kIdColumn,
                                         kIdColumn, FDB->DeleteCondition().c_str()),
                              from, to);
}

TDBSyncFileInfoArray tDBSyncSQLiteStorage::GetFileList(int64_t from, int64_t to) {
  TDBSyncFileInfoArray out;
  // The guard keeps the connection taken until the whole list is read, so other threads wait
  // meanwhile.
  TTakenStatement s(*FDB, FormatText("SELECT %s,%s,Length(%s) FROM %s WHERE %s>=? AND %s<=? AND %s=1 ORDER BY %s",
                                     kIdColumn, kAccessColumn, kDataColumn, kDBSyncStorageTable, kIdColumn, kIdColumn,
                                     FFlag.c_str(), kIdColumn));
  s->BindInt64(1, from);
  s->BindInt64(2, to);
  while (FDB->CheckResult(s->Step(), "tDBSyncSQLiteStorage.CreateFileList") == 100) {
    TDBSyncFileInfo f;
    f.Number = s->ColumnInt64(0);
    f.Date = s->ColumnDouble(1);
    f.Size = s->ColumnInt64(2);
    // Nineteen digits hold the largest int64_t, so for non-negative numbers sorting by name equals
    // sorting by number. Number 42 becomes seventeen zeros, 42 and the extension.
    f.Name = FormatText("%.19lld", (long long)f.Number) + FExtension;
    out.push_back(std::move(f));
  }
  return out;
}

// Folders exist only as a grouping of the numbers: integer division puts 1234567 into folder 1234,
// whose Number is 1234000. Without virtual subfolders the list is empty and no query runs.
TDBSyncFileInfoArray tDBSyncSQLiteStorage::GetDirList() {
  TDBSyncFileInfoArray out;
  if (!FVirtualSubFolders) return out;
  TTakenStatement s(*FDB, FormatText("SELECT distinct %s/1000 FROM %s WHERE %s=1 ORDER BY 1", kIdColumn,
                                     kDBSyncStorageTable, FFlag.c_str()));
  while (FDB->CheckResult(s->Step(), "tDBSyncSQLiteStorage.CreateFileList") == 100) {
    TDBSyncFileInfo f;
    const int64_t value = s->ColumnInt64(0);
    f.Number = value * 1000;
    f.IsFolder = true;
    // Sixteen digits are the first sixteen of the nineteen in the names of the files that the
    // folder groups.
    f.Name = FormatText("%.16lld", (long long)value);
    out.push_back(std::move(f));
  }
  return out;
}

// Raises for a number this storage does not hold, so a result of 0 means an empty journal.
int64_t tDBSyncSQLiteStorage::GetFileSize(int64_t n) {
  TTakenStatement s(*FDB, FormatText("SELECT length(%s) FROM %s WHERE %s=? AND %s=1", kDataColumn,
                                     kDBSyncStorageTable, kIdColumn, FFlag.c_str()));
  s->BindInt64(1, n);
  if (FDB->CheckResult(s->Step(), "tDBSyncSQLiteStorage.GetSizeOfFile") != 100)
    throw EDBSyncSQLiteError(
        FormatText("tDBSyncSQLiteStorage.GetSizeOfFile: %s is not found", GenerateExternalFileName(n).c_str()));
  return s->ColumnInt64(0);
}

int64_t tDBSyncSQLiteStorage::LastTransactionVersionInFileNames() {
  TTakenStatement s(*FDB, FormatText("SELECT max(%s) FROM %s WHERE %s=1", kIdColumn, kDBSyncStorageTable,
                                     FFlag.c_str()));
  // max gives one row even when nothing matches, and its value is then NULL. The type check tells
  // that case apart from a real number and leads to -1.
  if (FDB->CheckResult(s->Step(), "tDBSyncSQLiteStorage.LastTransactionVersionInFileNames") == 100 &&
      s->ColumnType(0) == 1 /* integer */)
    return s->ColumnInt64(0);
  return -1;
}

// Compares connection objects, not aliases or file names. The pointer returned is source itself
// under another interface, so it is valid only as long as source is.
IDBSyncSQLiteStorage* tDBSyncSQLiteStorage::SameConnection(IDBSyncSimpleStorage& source) {
  auto* other = dynamic_cast<IDBSyncSQLiteStorage*>(&source);
  return other && other->GetStorageDatabase().Get() == FDB.Get() ? other : nullptr;
}

// Within one connection a single UPDATE clears the source's flag and sets this one, so the bytes
// stay in place and the row is never without an owner in between. Any other source goes through
// MoveByCopy.
void tDBSyncSQLiteStorage::MoveFrom(IDBSyncSimpleStorage& source, int64_t n) {
  if (IDBSyncSQLiteStorage* other = SameConnection(source)) {
    platform::TLockGuard g(FDB->ConnectionLock());
    // A row the source does not hold is no move: report it, never flag it.
    if (!source.FileExists(n))
      throw EDBSyncSQLiteError(
          FormatText("tDBSyncSQLiteStorage.MoveFrom: %s is not found", GenerateExternalFileName(n).c_str()));
    FDB->ProcessRecordOperation(FormatText("UPDATE %s SET %s=0, %s=1 WHERE %s=?", kDBSyncStorageTable,
                                           QuoteIdent(other->GetStorageName()).c_str(), FFlag.c_str(), kIdColumn),
                                n);
    return;
  }
  MoveByCopy(source, n);
}

// On a shared connection both storages end up flagging the same row, so the bytes exist once and
// remain until both have deleted it.
void tDBSyncSQLiteStorage::CopyFrom(IDBSyncSimpleStorage& source, int64_t n) {
  if (SameConnection(source)) {
    platform::TLockGuard g(FDB->ConnectionLock());
    if (!source.FileExists(n))
      throw EDBSyncSQLiteError(
          FormatText("tDBSyncSQLiteStorage.CopyFrom: %s is not found", GenerateExternalFileName(n).c_str()));
    FDB->ProcessRecordOperation(
        FormatText("UPDATE %s SET %s=1 WHERE %s=?", kDBSyncStorageTable, FFlag.c_str(), kIdColumn), n);
    return;
  }
  std::unique_ptr<TStream> in = source.GetFileStream(n);
  PutFile(in.get(), n);
}

bool tDBSyncSQLiteStorage::SameFileAs(IDBSyncSimpleStorage& source, int64_t n) {
  // The table has one row per number, so two storages on one connection can only mean the same
  // bytes. Whether either of them holds n is not checked.
  if (SameConnection(source)) return true;
  std::unique_ptr<TStream> mine = GetFileStream(n);
  std::unique_ptr<TStream> theirs = source.GetFileStream(n);
  // Different sizes settle the matter without reading any content.
  if (mine->Size() != theirs->Size()) return false;
  mine->Seek(0, soBeginning);
  theirs->Seek(0, soBeginning);
  std::vector<char> a(kCompareBlock), b(kCompareBlock);
  for (;;) {
    const int32_t ra = mine->Read(a.data(), kCompareBlock);
    const int32_t rb = theirs->Read(b.data(), kCompareBlock);
    // The blocks are compared pairwise, so both streams must deliver equal counts at each read; a
    // shorter read on one side counts as a difference.
    if (ra != rb) return false;
    if (ra <= 0) return true;
    if (std::memcmp(a.data(), b.data(), static_cast<size_t>(ra)) != 0) return false;
  }
}

// A label for error messages, not a path: alias main and number 42 give main.DBSYNCSTORAGE[42].
std::string tDBSyncSQLiteStorage::GenerateExternalFileName(int64_t n) {
  return FormatText("%s.%s[%lld]", FDB->GetAlias().c_str(), kDBSyncStorageTable, (long long)n);
}

}  // namespace qv
