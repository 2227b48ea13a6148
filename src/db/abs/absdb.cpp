/*
 * Keeps tables and query results as in-memory data sets on top of SQLite files and sends each
 * posted or deleted table row straight back to the file. A database object owns one connection.
 * Queries and tables reach it through TAccess, which holds the database's recursive lock for as
 * long as the connection is in use. Opening a data set copies the rows into records. A table also
 * remembers the row id of each record, so that later updates and deletes find their row. Index
 * order and key look-ups work on the records in memory, which must therefore stay sorted by the
 * current index. Texts are UTF-8 in the file and ANSI or wide in the fields.
 */
#include "db/abs/absdb.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <fstream>

#include "base/lang/langconv.h"
#include "db/sqlite/sqliteengine.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

// ASCII bytes are the same in both encodings, so pure ASCII text skips the conversion.
std::string ToAnsi(std::string_view utf8) { return IsAscii(utf8) ? std::string(utf8) : Utf8ToAnsi(utf8); }
std::string ToUtf8(std::string_view ansi) { return IsAscii(ansi) ? std::string(ansi) : AnsiToUtf8(ansi); }

// Empty parts are dropped and blanks trimmed: "ID; NAME;" gives "ID" and "NAME". The loop runs
// while start <= size, so the empty part after a trailing ";" is still visited and then skipped.
std::vector<std::string> SplitFields(const std::string& fields) {
  std::vector<std::string> r;
  size_t start = 0;
  while (start <= fields.size()) {
    size_t end = fields.find(';', start);
    if (end == std::string::npos) end = fields.size();
    std::string name = Trim(std::string_view(fields).substr(start, end - start));
    if (!name.empty()) r.push_back(name);
    start = end + 1;
  }
  return r;
}

// SQLite keeps index names per file; the engine keeps them per table.
std::string StoredIndexName(const std::string& table, const std::string& index) { return table + "." + index; }

// A result value as a field value: by its storage class, a text as a wide
// text in a wide field.
TFieldValue ColumnValue(TSQLite3Statement& s, int col, TFieldType type) {
  // The storage class belongs to the single value, not to the column, so an integer stored in a
  // text column arrives as an integer.
  switch (s.ColumnType(col)) {
    case SQLITE_INTEGER: return s.ColumnInt64(col);
    case SQLITE_FLOAT: return s.ColumnDouble(col);
    case SQLITE_TEXT:
      if (type == ftWideString) return s.ColumnText(col);
      return ToAnsi(s.ColumnTextUTF8(col));
    case SQLITE_BLOB: {
      // SQLite returns a null pointer for a blob of zero length, hence the fallback to "". The
      // pointer is fetched before the length, the order SQLite recommends for this pair of calls.
      const char* b = static_cast<const char*>(s.ColumnBlob(col));
      return std::string(b ? b : "", static_cast<size_t>(s.ColumnBytes(col)));
    }
    default: return std::monostate{};
  }
}

// The cases follow the order of the variant's alternatives: 1 integer, 2 double, 3 narrow text, 4
// wide text; an empty value becomes NULL. Changing the order of TFieldValue would break this
// switch and CompareValues. Narrow strings also carry the bytes of binary fields, and the field
// type decides: converting those to UTF-8 would alter them.
void BindValue(TSQLite3Statement& s, int pos, const TFieldValue& v, TFieldType type) {
  switch (v.index()) {
    case 1: s.BindInt64(pos, std::get<int64_t>(v)); break;
    case 2: s.BindDouble(pos, std::get<double>(v)); break;
    case 3: {
      const std::string& t = std::get<std::string>(v);
      if (type == ftBlob || type == ftBytes || type == ftVarBytes) s.BindBlob(pos, t.data(), static_cast<int>(t.size()));
      else s.BindTextUTF8(pos, ToUtf8(t));
      break;
    }
    case 4: s.BindText(pos, std::get<std::u16string>(v)); break;
    default: s.BindNull(pos);
  }
}

void Exec(TSQLite3Database& conn, const std::string& sql) {
  auto s = conn.Prepare(sql);
  int rc = s->Step();
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) conn.Check(rc, sql);
}

}  // namespace

bool IsABSEngineFile(const std::string& fileName) {
  std::ifstream f(fileName, std::ios::binary);
  if (!f) return false;
  // One byte more than the signature is requested, so the count actually read tells a longer file
  // from one that ends with the signature.
  std::string head(kABSFileSignature.size() + 1, '\0');
  f.read(head.data(), static_cast<std::streamsize>(head.size()));
  // Longer than the signature: a file of exactly its sixteen bytes is not one.
  return static_cast<size_t>(f.gcount()) > kABSFileSignature.size() &&
         std::string_view(head).substr(0, kABSFileSignature.size()) == kABSFileSignature;
}

// ---- database ----------------------------------------------------------------------------

TABSDatabase::TABSDatabase(std::string databaseName) : DatabaseName(std::move(databaseName)) {}

TABSDatabase::~TABSDatabase() {
  try {
    Disconnect();
  } catch (...) {  // catch-all: no throw
    // A destructor cannot report; the connection is gone either way.
  }
}

// The lock member is declared before the pointer and so is initialised first: the pointer is read
// under the lock. If the check throws, the lock is released again. Keep the TAccess alive while
// using the connection or a statement made from it, since a Disconnect in another thread waits for
// this lock.
TABSDatabase::TAccess::TAccess(TABSDatabase& db) : FLock(db.FLock), FConn(db.FConn.get()) {
  if (!FConn) throw EABSException("Database \"" + db.DatabaseName + "\" is not connected");
}

std::string ABSEngineFileRefusal(const std::string& fileName) {
  return "Database file \"" + fileName +
         "\" belongs to the Absolute Database engine, which is not available on this platform";
}

// A second call while connected does nothing. The missing file is tested first because
// IsABSEngineFile answers false for a file it cannot open. FConn is set only at the very end, so a
// failed attempt leaves the object unconnected.
void TABSDatabase::Connect() {
  platform::TLockGuard g(FLock);
  if (FConn) return;
  if (!std::filesystem::exists(FileName))
    throw EABSException("Database file \"" + FileName + "\" does not exist");
  if (IsABSEngineFile(FileName))
    throw EABSException(ABSEngineFileRefusal(FileName));
  auto conn = std::make_unique<TSQLite3Database>(PlainSQLite());
  conn->OpenV2(FileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX);
  try {
    // The first read proves that the file is a database; a full sync at
    // every commit is the engine's flush to disk.
    Exec(*conn, "SELECT COUNT(*) FROM sqlite_master");
    // With the busy timeout, a statement that finds the file locked by another connection retries
    // for up to 5000 ms before it fails.
    for (const char* pragma : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA busy_timeout=5000"})
      Exec(*conn, pragma);
  } catch (const ESQLite3Error& e) {
    conn->Close();
    throw EABSException("Cannot open database \"" + DatabaseName + "\" (" + FileName + "): " + e.Message());
  }
  FConn = std::move(conn);
}

void TABSDatabase::Disconnect() {
  platform::TLockGuard g(FLock);
  if (!FConn) return;
  // FConn is empty before Close runs, so the object counts as disconnected even when Close throws.
  auto conn = std::move(FConn);
  conn->Close();
}

bool TABSDatabase::Connected() {
  platform::TLockGuard g(FLock);
  return FConn != nullptr;
}

// Works on a connection of its own and leaves FConn alone; a Connect is still needed afterwards.
void TABSDatabase::CreateDatabase() {
  platform::TLockGuard g(FLock);
  if (std::filesystem::exists(FileName))
    throw EABSException("Cannot create database \"" + FileName + "\": the file exists");
  TSQLite3Database conn(PlainSQLite());
  conn.OpenV2(FileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
  try {
    // The page size has to come before WAL mode, because SQLite cannot change it once the file is
    // in that mode.
    Exec(conn, "PRAGMA page_size=" + std::to_string(PageSize));
    Exec(conn, "PRAGMA journal_mode=WAL");  // writes the file's first page
  } catch (...) {
    RethrowIfTaskTerminate();
    // The connection is closed before its file is removed. The removal reports into ec, so a
    // failure there does not replace the exception being passed on.
    conn.Close();
    std::error_code ec;
    std::filesystem::remove(FileName, ec);
    throw;
  }
  conn.Close();
}

// SQLite is in autocommit mode exactly while no transaction is open, so a zero here means one is
// active. BEGIN IMMEDIATE takes the write lock at once, so a conflict with another writer shows up
// here and not at the first change. The object's lock is released on return: until Commit or
// Rollback, statements of other threads using the same database object join the transaction.
void TABSDatabase::StartTransaction() {
  TAccess c(*this);
  if (!c->Lib().sqlite3_get_autocommit()(c->Handle())) throw EABSException("Database \"" + DatabaseName + "\": a transaction is already active");
  c->Execute("BEGIN IMMEDIATE");
}

void TABSDatabase::Commit() {
  TAccess c(*this);
  c->Execute("COMMIT");
}

void TABSDatabase::Rollback() {
  TAccess c(*this);
  c->Execute("ROLLBACK");
}

bool TABSDatabase::InTransaction() {
  TAccess c(*this);
  return !c->Lib().sqlite3_get_autocommit()(c->Handle());
}

std::vector<std::string> TABSDatabase::TableNames() {
  TAccess c(*this);
  // In LIKE a bare "_" matches any character; the escape makes it literal, so a user table named
  // "sqliteX" is still listed while SQLite's own tables are left out.
  auto s = c->Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
  std::vector<std::string> names;
  while (s->Step() == SQLITE_ROW) names.push_back(ToAnsi(s->ColumnTextUTF8(0)));
  return names;
}

// ---- lists ----------------------------------------------------------------------------------

TABSDatabaseList::~TABSDatabaseList() {
  // The items are taken out under the list's lock and disconnected without it, because Disconnect
  // may have to wait for a database still in use by another thread.
  std::vector<TABSDatabasePtr> items;
  {
    platform::TLockGuard g(FLock);
    items.swap(FItems);
  }
  while (!items.empty()) {
    TABSDatabasePtr db = std::move(items.back());
    items.pop_back();
    try {
      db->Disconnect();
    } catch (...) {  // catch-all: no throw
      // A destructor cannot report; the connection is gone either way.
    }
  }
}

// Names are not checked for duplicates. Find returns the first match, so a second database of the
// same name is found only once the first has been freed.
TABSDatabasePtr TABSDatabaseList::Create(const std::string& databaseName) {
  auto db = std::make_shared<TABSDatabase>(databaseName);
  platform::TLockGuard g(FLock);
  FItems.push_back(db);
  return db;
}

TABSDatabasePtr TABSDatabaseList::Find(const std::string& databaseName) {
  platform::TLockGuard g(FLock);
  for (auto& d : FItems)
    if (AnsiSameText(d->DatabaseName, databaseName)) return d;
  return nullptr;
}

// Compares by object, not by name. Null is ignored, and a database that is not in the list is
// disconnected all the same. As in the list's destructor, Disconnect runs outside the list's lock.
void TABSDatabaseList::Free(const TABSDatabasePtr& db) {
  if (!db) return;
  {
    platform::TLockGuard g(FLock);
    FItems.erase(std::remove(FItems.begin(), FItems.end(), db), FItems.end());
  }
  db->Disconnect();
}

int TABSDatabaseList::Count() {
  platform::TLockGuard g(FLock);
  return static_cast<int>(FItems.size());
}

TABSDatabaseList& ABSDefaultDatabases() {
  // Created at the first call; C++ guarantees that concurrent first calls create it only once.
  static TABSDatabaseList list("Default");
  return list;
}

std::unique_ptr<TABSDatabaseList> CreateABSDatabaseList() {
  // Shared by the whole process and atomic, so names stay distinct across threads; the first list
  // is "ABSDatabaseList1".
  static std::atomic<int> counter{0};
  return std::make_unique<TABSDatabaseList>("ABSDatabaseList" + std::to_string(++counter));
}

// ---- types ----------------------------------------------------------------------------------

namespace {

// One row links a field type with its declared name. The table is read in both directions, by
// ABSDeclaredType and ABSFieldOfType, so what one writes the other recognises.
struct TTypeName {
  TFieldType Type;
  const char* Name;
  // Whether the declaration carries a length in parentheses.
  bool Sized;
};
// Names whose SQLite affinity keeps what the field holds: texts stay texts.
constexpr TTypeName kTypes[] = {
    {ftString, "VARCHAR", true},    {ftWideString, "NVARCHAR", true}, {ftSmallint, "SMALLINT", false},
    {ftInteger, "INTEGER", false},  {ftWord, "WORD", false},          {ftBoolean, "LOGICAL", false},
    {ftFloat, "FLOAT", false},      {ftCurrency, "CURRENCY", false},  {ftBCD, "BCD", false},
    {ftDate, "DATE", false},        {ftTime, "TIME", false},          {ftDateTime, "DATETIME", false},
    {ftBytes, "BYTES", true},       {ftVarBytes, "VARBYTES", true},   {ftAutoInc, "AUTOINC", false},
    {ftBlob, "BLOB", false},        {ftMemo, "CLOB", false},          {ftLargeint, "LARGEINT", false},
};

}  // namespace

// A string field of size 20 gives "VARCHAR(20)", an integer field plain "INTEGER" whatever its
// size. A type outside kTypes is refused.
std::string ABSDeclaredType(const TFieldDef& def) {
  for (auto& t : kTypes)
    if (t.Type == def.DataType) return t.Sized ? std::string(t.Name) + "(" + std::to_string(def.Size) + ")" : t.Name;
  throw EABSException("Field \"" + def.Name + "\": unsupported field type " + std::to_string(int(def.DataType)));
}

// "VARCHAR(20)" splits into the base "VARCHAR" and the size text "20", giving a string field of
// size 20. Names in kTypes are tried first and exactly, apart from case; only then do the looser
// rules apply.
TFieldDef ABSFieldOfType(const std::string& name, const std::string& declared) {
  std::string base = declared, sizeText;
  if (size_t open = declared.find('('); open != std::string::npos) {
    base = Trim(std::string_view(declared).substr(0, open));
    size_t close = declared.find(')', open);
    sizeText = Trim(std::string_view(declared).substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
  }
  int size = 0;
  // Stops at the first character that is no digit, so "10,2" yields 10; with no number at all the
  // size stays 0.
  std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
  for (auto& t : kTypes)
    if (SameText(base, t.Name)) return {name, t.Type, t.Sized ? size : 0};
  // Columns made by other SQL: by the type's SQLite affinity.
  std::string up = UpperCase(base);
  // The searches look for parts of the name: "BIGINT" contains "INT" and becomes a 64-bit field.
  // What matches nothing is a string field, so "TEXT" gets size 255 and "CHARACTER(30)" size 30.
  if (up.find("INT") != std::string::npos) return {name, ftLargeint, 0};
  if (up.find("REAL") != std::string::npos || up.find("DOUB") != std::string::npos) return {name, ftFloat, 0};
  if (up.empty() || up.find("BLOB") != std::string::npos) return {name, ftBlob, 0};
  return {name, ftString, size > 0 ? size : 255};
}

// ---- query ----------------------------------------------------------------------------------

TABSQuery::TABSQuery(TABSDatabasePtr db) : FDb(std::move(db)) {}

// A new text discards the parameters together with their values, so set the values after the text.
void TABSQuery::SetSQL(std::string text) {
  FSQL = std::move(text);
  FParams.clear();
  FPrepared = false;
}

// Every run gets a fresh statement, but the parameter list is built only once per text. Rebuilding
// it each time would wipe the values the caller has set through Params.
std::unique_ptr<TSQLite3Statement> TABSQuery::Prepare(TSQLite3Database& conn) {
  auto s = conn.Prepare(FSQL);
  if (!FPrepared) {
    FParams.clear();
    int count = s->BindParameterCount();
    for (int i = 1; i <= count; ++i) {
      const char* n = s->BindParameterName(i);
      // SQLite reports the name with its prefix, so ":NAME" is stored as "NAME"; an unnamed "?"
      // gets an empty name. A name used several times has one position and hence one entry.
      FParams.push_back({n && *n ? std::string(n + 1) : std::string(), Variant()});
    }
    FPrepared = true;
  }
  return s;
}

// The first call for a text has to ask SQLite for the names and so needs a connected database. The
// statement itself is dropped.
TParams& TABSQuery::Params() {
  if (!FPrepared) {
    TABSDatabase::TAccess c(*FDb);
    Prepare(*c);
  }
  return FParams;
}

// Entry i belongs to position i + 1, as SQLite counts parameters from 1. A parameter that was
// never given a value is bound as NULL. The order of the tests matters: whatever is neither null,
// text nor float is taken as a 64-bit integer.
void TABSQuery::Bind(TSQLite3Statement& s) {
  for (size_t i = 0; i < FParams.size(); ++i) {
    const Variant& v = FParams[i].Value;
    int pos = static_cast<int>(i) + 1;
    if (v.IsEmpty() || v.IsNull()) s.BindNull(pos);
    else if (v.VarType() == varOleStr) s.BindText(pos, v.AsWideString());
    else if (v.IsString()) s.BindTextUTF8(pos, ToUtf8(v.AsString()));
    else if (v.IsFloat()) s.BindDouble(pos, v.AsDouble());
    else s.BindInt64(pos, v.AsInt64());
  }
}

int TABSQuery::ExecSQL() {
  TABSDatabase::TAccess c(*FDb);
  auto s = Prepare(*c);
  Bind(*s);
  int rc;
  // Rows a statement may return are stepped over and dropped, since it is finished only when
  // SQLITE_DONE comes.
  while ((rc = s->Step()) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) c->Check(rc, FSQL);
  // sqlite3_changes keeps the count of the last insert, update or delete, so after a mere SELECT
  // it would report an earlier statement's rows.
  if (c->Lib().sqlite3_stmt_readonly()(s->Handle())) return 0;
  return c->Lib().sqlite3_changes()(c->Handle());
}

void TABSQuery::Open() {
  if (Active()) return;
  TABSDatabase::TAccess c(*FDb);
  auto s = Prepare(*c);
  Bind(*s);
  FieldDefs().Clear();
  int n = s->ColumnCount();
  // The first row is fetched before the fields are defined, because a column without a declared
  // type takes its type from that row's value. The fill loop below therefore starts with this
  // result and steps only afterwards.
  int rc = s->Step();
  for (int i = 0; i < n; ++i) {
    const char* decl = s->ColumnDeclType(i);
    std::string name = ToAnsi(s->ColumnNameUTF8(i));
    if (decl && *decl) {
      TFieldDef d = ABSFieldOfType(name, decl);
      FieldDefs().Add(d.Name, d.DataType, d.Size);
    } else {
      // An expression: typed by its first value.
      int type = rc == SQLITE_ROW ? s->ColumnType(i) : SQLITE_TEXT;
      // With no row, or NULL in the first one, the column becomes a string field of size 255.
      FieldDefs().Add(name, type == SQLITE_INTEGER ? ftLargeint : type == SQLITE_FLOAT ? ftFloat
                                                                : type == SQLITE_BLOB   ? ftBlob
                                                                                        : ftString,
                      type == SQLITE_TEXT || type == SQLITE_NULL ? 255 : 0);
    }
  }
  TDBDataSet::Open();
  for (; rc == SQLITE_ROW; rc = s->Step()) {
    Append();
    for (int i = 0; i < n; ++i) Field(i)->SetValue(ColumnValue(*s, i, FieldDefs()[i].DataType));
    Post();
  }
  // Also reached when the very first step failed. The data set is closed before the error is
  // raised, so no partial result stays open.
  if (rc != SQLITE_DONE) {
    Close();
    c->Check(rc, FSQL);
  }
  First();
}

// ---- table ----------------------------------------------------------------------------------

TABSTable::TABSTable(TABSDatabasePtr db, std::string tableName) : FDb(std::move(db)), FTableName(std::move(tableName)) {
  SetName(FTableName);
}

bool TABSTable::Exists() {
  TABSDatabase::TAccess c(*FDb);
  // NOCASE because SQLite itself treats table names without regard to ASCII case.
  auto s = c->Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE");
  s->BindTextUTF8(1, ToUtf8(FTableName));
  return s->Step() == SQLITE_ROW;
}

// Fields ID (integer) and NAME (string of 20) give the columns ID INTEGER, NAME VARCHAR(20). The
// text is built completely before the database is touched, so an unsupported field type fails
// without any change to the file.
void TABSTable::CreateTable() {
  if (FieldDefs().Count() == 0) throw EABSException("Table \"" + FTableName + "\": no fields defined");
  std::string sql = "CREATE TABLE " + QuoteIdent(FTableName) + " (";
  for (int i = 0; i < FieldDefs().Count(); ++i)
    sql += (i ? ", " : "") + QuoteIdent(FieldDefs()[i].Name) + " " + ABSDeclaredType(FieldDefs()[i]);
  TABSDatabase::TAccess c(*FDb);
  Exec(*c, sql + ")");
}

void TABSTable::EmptyTable() {
  {
    TABSDatabase::TAccess c(*FDb);
    Exec(*c, "DELETE FROM " + QuoteIdent(FTableName));
  }
  // The delete goes past the records in memory; reopening brings them and the row ids back in step
  // with the file.
  if (Active()) {
    Close();
    Open();
  }
}

// Index "BYNAME" of table "ITEMS" is stored as "ITEMS.BYNAME", and here the prefix is cut off
// again. Indexes without the prefix, such as those SQLite creates by itself, are skipped and
// cannot be selected. The prefix is compared without regard to case, since the table may be opened
// under another spelling than it was created with.
void TABSTable::ReadIndexes(TSQLite3Database& conn) {
  FIndexes.clear();
  const std::string prefix = FTableName + ".";
  auto list = conn.Prepare("SELECT name FROM pragma_index_list(?) ORDER BY seq DESC");
  list->BindTextUTF8(1, ToUtf8(FTableName));
  while (list->Step() == SQLITE_ROW) {
    std::string stored = ToAnsi(list->ColumnTextUTF8(0));
    if (stored.size() <= prefix.size() || !AnsiSameText(stored.substr(0, prefix.size()), prefix)) continue;
    TABSIndexDef def{stored.substr(prefix.size()), ""};
    auto cols = conn.Prepare("SELECT name FROM pragma_index_info(?) ORDER BY seqno");
    cols->BindTextUTF8(1, ToUtf8(stored));
    while (cols->Step() == SQLITE_ROW) def.Fields += (def.Fields.empty() ? "" : ";") + ToAnsi(cols->ColumnTextUTF8(0));
    FIndexes.push_back(def);
  }
}

// Runs in a fixed order: fields, indexes, rows, then sorting. ApplyIndex needs both the index
// definitions and the records. The database's lock is held throughout, so no other thread can
// change the table through this connection in between.
void TABSTable::Open() {
  if (Active()) return;
  TABSDatabase::TAccess c(*FDb);
  FieldDefs().Clear();
  {
    auto info = c->Prepare("SELECT name, type FROM pragma_table_info(?) ORDER BY cid");
    info->BindTextUTF8(1, ToUtf8(FTableName));
    while (info->Step() == SQLITE_ROW) {
      TFieldDef d = ABSFieldOfType(ToAnsi(info->ColumnTextUTF8(0)), std::string(info->ColumnTextUTF8(1)));
      FieldDefs().Add(d.Name, d.DataType, d.Size);
    }
  }
  if (FieldDefs().Count() == 0) throw EABSException("Table \"" + FTableName + "\" does not exist");
  ReadIndexes(*c);
  TDBDataSet::Open();
  FRowIds.clear();
  // The row id comes first, so field i is read from result column i + 1.
  auto rows = c->Prepare("SELECT _rowid_, * FROM " + QuoteIdent(FTableName));
  // While this is set, WriteRecord only notes the row id and PlaceOfRecord keeps the order read.
  // Without it, every row loaded would be inserted into the file a second time.
  FLoading = true;
  try {
    int rc;
    while ((rc = rows->Step()) == SQLITE_ROW) {
      FLoadingRowId = rows->ColumnInt64(0);
      Append();
      for (int i = 0; i < FieldDefs().Count(); ++i) Field(i)->SetValue(ColumnValue(*rows, i + 1, FieldDefs()[i].DataType));
      Post();
    }
    if (rc != SQLITE_DONE) c->Check(rc, "reading table " + FTableName);
  } catch (...) {
    RethrowIfTaskTerminate();
    // Must be reset on failure too, or later posts of this object would never reach the file.
    FLoading = false;
    Close();
    throw;
  }
  FLoading = false;
  ApplyIndex();
}

// Adding an index does not select it: the order of the records in memory follows only after
// SetIndexName. An open table rereads its definitions so that the new name can be chosen at once.
void TABSTable::AddIndex(const std::string& name, const std::string& fields) {
  std::vector<std::string> list = SplitFields(fields);
  if (list.empty()) throw EABSException("Index \"" + name + "\" of table \"" + FTableName + "\": no fields");
  std::string cols;
  for (auto& f : list) cols += (cols.empty() ? "" : ", ") + QuoteIdent(f);
  const std::string stored = QuoteIdent(StoredIndexName(FTableName, name));
  {
    TABSDatabase::TAccess c(*FDb);
    Exec(*c, "DROP INDEX IF EXISTS " + stored);
    Exec(*c, "CREATE INDEX " + stored + " ON " + QuoteIdent(FTableName) + " (" + cols + ")");
    if (Active()) ReadIndexes(*c);
  }
}

// On a closed table the name is only stored; whether such an index exists is checked when Open
// applies it.
void TABSTable::SetIndexName(const std::string& name) {
  FIndexName = name;
  if (Active()) ApplyIndex();
}

void TABSTable::ApplyIndex() {
  FKeyFields.clear();
  FKeyIndexes.clear();
  if (!FIndexName.empty()) {
    const TABSIndexDef* def = nullptr;
    for (auto& d : FIndexes)
      if (AnsiSameText(d.Name, FIndexName)) def = &d;
    if (!def) throw EABSException("Table \"" + FTableName + "\" has no index \"" + FIndexName + "\"");
    for (auto& f : SplitFields(def->Fields)) {
      TDBField* field = FieldByNameDB(f);
      FKeyFields.push_back(field);
      FKeyIndexes.push_back(field->Index());
    }
  }
  // Sorting moves the records, so a pending edit or insert is given up first; its unposted values
  // are lost. The key look-ups post it instead.
  if (State() == dsEdit || State() == dsInsert) Cancel();
  // Stable: rows of equal keys stay in the order of insertion.
  std::stable_sort(FRecords.begin(), FRecords.end(),
                   [this](const auto& a, const auto& b) { return CompareRecords(*a, *b) < 0; });
  First();
}

// Kinds are ranked before values are compared: null 0, integer and double 1, both kinds of text 2.
// So the text "1" comes after the number 9, and the integer 2 before the double 2.5.
int TABSTable::CompareValues(const TFieldValue& a, const TFieldValue& b) {
  auto rank = [](const TFieldValue& v) { return v.index() == 0 ? 0 : v.index() <= 2 ? 1 : 2; };
  int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb ? -1 : 1;
  if (ra == 0) return 0;
  if (ra == 1) {
    // Two integers are compared as such, because a double cannot hold every integer above 2^53
    // exactly.
    if (a.index() == 1 && b.index() == 1) {
      int64_t x = std::get<int64_t>(a), y = std::get<int64_t>(b);
      return x < y ? -1 : x > y ? 1 : 0;
    }
    double x = a.index() == 1 ? static_cast<double>(std::get<int64_t>(a)) : std::get<double>(a);
    double y = b.index() == 1 ? static_cast<double>(std::get<int64_t>(b)) : std::get<double>(b);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  std::string x = a.index() == 3 ? std::get<std::string>(a) : WideToAnsi(std::get<std::u16string>(a));
  std::string y = b.index() == 3 ? std::get<std::string>(b) : WideToAnsi(std::get<std::u16string>(b));
  // Compares bytes, not by language rules: "B" comes before "a", and "10" before "9".
  int c = x.compare(y);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int TABSTable::CompareRecords(const TRecord& a, const TRecord& b) const {
  for (int k : FKeyIndexes)
    if (int c = CompareValues(a.Values[static_cast<size_t>(k)], b.Values[static_cast<size_t>(k)])) return c;
  return 0;
}

// Compares only as many fields as both the key and the index have. A key of one value on an index
// of two fields thus equals every record with that first value.
int TABSTable::CompareKey(const TRecord& r, const std::vector<TFieldValue>& key) const {
  for (size_t i = 0; i < key.size() && i < FKeyIndexes.size(); ++i)
    if (int c = CompareValues(r.Values[static_cast<size_t>(FKeyIndexes[i])], key[i])) return c;
  return 0;
}

// A binary search, valid only while the records are sorted by the current index. With keys 10, 20,
// 20, 30, looking for 20 gives 1, for 25 gives 3, and for 40 gives 4, which is past the end.
size_t TABSTable::LowerBound(const std::vector<TFieldValue>& key) const {
  auto it = std::partition_point(FRecords.begin(), FRecords.end(),
                                 [&](const auto& r) { return CompareKey(*r, key) < 0; });
  return static_cast<size_t>(it - FRecords.begin());
}

// A pending edit is posted first, since the search relies on the records being in order. When
// nothing matches, the search itself does not move the current record.
bool TABSTable::FindKey(const std::vector<TFieldValue>& key) {
  if (State() == dsEdit || State() == dsInsert) Post();
  if (FIndexName.empty()) throw EABSException("Table \"" + FTableName + "\": no current index for a key look-up");
  size_t i = LowerBound(key);
  if (i >= FRecords.size() || CompareKey(*FRecords[i], key) != 0) return false;
  // Record numbers count from 1, positions in FRecords from 0.
  SetRecNo(static_cast<int>(i) + 1);
  return true;
}

void TABSTable::FindNearest(const std::vector<TFieldValue>& key) {
  if (State() == dsEdit || State() == dsInsert) Post();
  if (FIndexName.empty()) throw EABSException("Table \"" + FTableName + "\": no current index for a key look-up");
  // Has to come before the line below, where size() - 1 would wrap around for an empty table.
  if (FRecords.empty()) return;
  size_t i = std::min(LowerBound(key), FRecords.size() - 1);
  SetRecNo(static_cast<int>(i) + 1);
}

// FRowIds is filled while loading and after each insert. A record without an entry has no known
// row in the file, so it raises an error before any statement runs.
int64_t TABSTable::RowIdOf(const TRecord& record) const {
  auto it = FRowIds.find(record.Id);
  if (it == FRowIds.end()) throw EABSException("Table \"" + FTableName + "\": record not found");
  return it->second;
}

// Writes every field of the record, changed or not. Field i is bound at position i + 1; in an
// update the row id follows the n fields at position n + 1, so 4 for a table of three fields.
void TABSTable::WriteRecord(TRecord& record, bool inserting) {
  if (FLoading) {
    FRowIds[record.Id] = FLoadingRowId;
    return;
  }
  const std::string table = QuoteIdent(FTableName);
  std::string sql;
  const int n = FieldDefs().Count();
  if (inserting) {
    std::string cols, marks;
    for (int i = 0; i < n; ++i) {
      cols += (i ? ", " : "") + QuoteIdent(FieldDefs()[i].Name);
      marks += i ? ", ?" : "?";
    }
    sql = "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
  } else {
    std::string sets;
    for (int i = 0; i < n; ++i) sets += (i ? ", " : "") + QuoteIdent(FieldDefs()[i].Name) + " = ?";
    sql = "UPDATE " + table + " SET " + sets + " WHERE _rowid_ = ?";
  }
  TABSDatabase::TAccess c(*FDb);
  auto s = c->Prepare(sql);
  for (int i = 0; i < n; ++i) BindValue(*s, i + 1, record.Values[static_cast<size_t>(i)], FieldDefs()[i].DataType);
  if (!inserting) s->BindInt64(n + 1, RowIdOf(record));
  int rc = s->Step();
  if (rc != SQLITE_DONE) c->Check(rc, sql);
  // Read under the same TAccess as the insert, so no other thread's insert on this connection can
  // come between. From here on the record can be updated and deleted.
  if (inserting) FRowIds[record.Id] = c->Lib().sqlite3_last_insert_rowid()(c->Handle());
}

void TABSTable::EraseRecord(const TRecord& record) {
  const std::string sql = "DELETE FROM " + QuoteIdent(FTableName) + " WHERE _rowid_ = ?";
  TABSDatabase::TAccess c(*FDb);
  auto s = c->Prepare(sql);
  s->BindInt64(1, RowIdOf(record));
  int rc = s->Step();
  if (rc != SQLITE_DONE) c->Check(rc, sql);
  // Forgotten only after the delete has succeeded; on an error the record keeps its link to the
  // row.
  FRowIds.erase(record.Id);
}

// Keeps the order that LowerBound depends on. With keys 10, 20, 20, 30, a new 20 goes to position
// 3, where LowerBound would give 1. While loading the proposed place is kept, as ApplyIndex sorts
// everything once at the end.
size_t TABSTable::PlaceOfRecord(const TRecord& record, size_t proposed) {
  if (FLoading || FKeyIndexes.empty()) return proposed;
  // After the rows of equal keys, as an insertion lands in the index.
  auto it = std::partition_point(FRecords.begin(), FRecords.end(),
                                 [&](const auto& r) { return CompareRecords(*r, record) <= 0; });
  return static_cast<size_t>(it - FRecords.begin());
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EABSException)
}  // namespace qv
