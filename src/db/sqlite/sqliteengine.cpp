#include "db/sqlite/sqliteengine.h"

#include <charconv>
#include <iterator>
#include <limits>
#include <map>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <shared_mutex>
#include <set>
#include <thread>

#include "base/object/assertion.h"
#include "base/text/datefmt.h"
#include "base/lang/langconv.h"
#include "base/text/makeguid.h"
#include "db/sqlite/dbcheck.h"
#include "db/transman.h"
#include "platform/clock.h"
#include "platform/filesync.h"
#include "platform/taskterminate.h"
#include "platform/mutex.h"

namespace qv {

namespace {

using TLock = platform::TLockGuard<platform::TRecursiveMutex>;

// Most texts of the reference data are ASCII and need no conversion.
std::string ToUtf8(std::string_view ansi) { return IsAscii(ansi) ? std::string(ansi) : AnsiToUtf8(ansi); }

// ---- dates ---------------------------------------------------------------------------

// Days from 1899-12-30 to the civil date.
double EncodeDate(int64_t y, int m, int d) { return static_cast<double>(DayOfCivilDate(y, m, d)); }

// Time of day as a fraction of a day: 12:30:00.000 is 45000000 ms, and divided by 86400000 that is
// 0.5208. The parts are not checked for their range.
double EncodeTime(int h, int n, int s, int z) { return (((h * 60.0 + n) * 60.0 + s) * 1000.0 + z) / 86400000.0; }

// Splits a date-time value into its day and its milliseconds of the day.
void SplitDateTime(double dt, int64_t& day, int64_t& ms) {
  // Rounding to whole milliseconds comes before the split, so a value a hair under midnight moves
  // to the next day and the time part cannot read 24:00:00.000.
  int64_t total = static_cast<int64_t>(std::llround(dt * 86400000.0));
  // Rounds down for negative values too, which keeps ms within 0 to 86399999: -0.25 is -21600000
  // ms, so day is -1 and ms is 64800000, that is 18:00.
  day = total >= 0 ? total / 86400000 : -((-total + 86400000 - 1) / 86400000);
  ms = total - day * 86400000;
}

// Day 0 is 1899-12-30 and day 45292 is 2024-01-01. The padded parts keep texts with four-digit
// years in date order when they are compared as strings.
std::string DatePart(int64_t day) {
  TCivilDate c = CivilDateOfDay(day);
  return FormatText("%04lld-%02d-%02d", static_cast<long long>(c.Year), c.Month, c.Day);
}

std::string TimePart(int64_t ms) {
  // ms must lie within one day, as SplitDateTime leaves it: 45296789 gives 12:34:56.789.
  return FormatText("%02d:%02d:%02d.%03d", static_cast<int>(ms / 3600000), static_cast<int>(ms / 60000 % 60),
                    static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
}

// Accepts a text only when the whole of it, apart from outer blanks, is one finite number:
// "45292.5" passes, "45292.5x" and "inf" fail. After a false answer v may already hold part of a
// number, so callers must not use it.
bool ParseNumberText(std::string_view t, double& v) {
  t = TrimView(t);
  if (t.empty()) return false;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(v);
}

// ---- the map of databases ---------------------------------------------------------------

struct TBaseMap {
  // Guards the map alone; work on a database takes that base's own lock. Names are compared
  // without case, so "Main" and "MAIN" share an entry.
  platform::TSharedMutex Lock;
  std::map<std::string, TSQLiteBaseInfoPtr, TCaseInsensitiveLess> Items GUARDED_BY(Lock);
};
TBaseMap& Bases() {
  static TBaseMap m;
  return m;
}

// Half an hour, 1800000 ms, shared by the backups of all databases. It is atomic because a backup
// reads it without a lock.
std::atomic<int64_t> gBackupTimeLimitMs{30 * 60 * 1000};

TStringList OneLine(const std::string& sql) {
  TStringList l;
  l.SetText(sql);
  return l;
}

}  // namespace

// Date and time come from one rounded value, so they agree at midnight. 45292.25 gives
// "2024-01-01T06:00:00.000", a form ParseDBDateTime reads back.
std::string DateTimeToDBText(double dt) {
  int64_t day, ms;
  SplitDateTime(dt, day, ms);
  return DatePart(day) + "T" + TimePart(ms);
}

std::string DateOnlyToDBText(double dt) {
  int64_t day, ms;
  SplitDateTime(dt, day, ms);
  return DatePart(day);
}

std::string TimeOnlyToDBText(double dt) {
  int64_t day, ms;
  SplitDateTime(dt, day, ms);
  return TimePart(ms);
}

// Reads the forms the three functions above write and rejects nothing: missing parts count as 0,
// and reading stops at the first separator that is not there. "2024-01-02" gives the day alone, an
// empty text gives 0.
double ParseDBDateTime(std::string_view text) {
  size_t pos = 0;
  // A run of digits, then the expected separator (skipped only when it is there).
  auto number = [&](char sep, bool& sepSeen) {
    int64_t v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') v = v * 10 + (text[pos++] - '0');
    sepSeen = pos < text.size() && text[pos] == sep;
    if (sepSeen) ++pos;
    return v;
  };
  // The time-only form "HH:NN:SS.ZZZ" is a time of day.
  if (text.size() >= 3 && text[2] == ':') {
    bool s1, s2, s3;
    int64_t h = number(':', s1);
    int64_t n = s1 ? number(':', s2) : (s2 = false, 0);
    int64_t s = s2 ? number('.', s3) : (s3 = false, 0);
    // The digits after the dot count milliseconds, in three places as TimePart writes them.
    int64_t z = s3 ? number('\0', s3) : 0;
    return EncodeTime(static_cast<int>(h), static_cast<int>(n), static_cast<int>(s), static_cast<int>(z));
  }
  bool ok = true;
  int64_t y = number('-', ok);
  int64_t m = ok ? number('-', ok) : 0;
  // Without a year the text is read again from its start, as digits up to a 'T' and then a time:
  // "0T06:00:00" gives 0.25. "0000-00-00" has no 'T' after its first digits and gives 0.
  if (y == 0) pos = 0, ok = true;
  bool more = ok;
  int64_t d = 0, h = 0, n = 0, s = 0, z = 0;
  if (y != 0 && more) d = number('T', more);
  else if (y == 0) d = number('T', more);
  if (more) h = number(':', more);
  if (more) n = number(':', more);
  if (more) s = number('.', more);
  if (more) z = number('\0', more);
  double result = EncodeTime(static_cast<int>(h), static_cast<int>(n), static_cast<int>(s), static_cast<int>(z));
  // A month or day out of range drops the date and keeps the time.
  if (y != 0 && m >= 1 && m <= 12 && d >= 1 && d <= 31) result += EncodeDate(y, static_cast<int>(m), static_cast<int>(d));
  return result;
}

// Maps a declared column type to a field type. The fixed names match as a whole and without case,
// the sized ones by their upper-case beginning. Any other type, and the empty one of an
// expression, becomes a string of 256.
TFieldDef MapDeclType(const std::string& column, const std::string& declType) {
  static const std::pair<const char*, TFieldType> kFixed[] = {
      {"INT16", ftSmallint}, {"INT32", ftInteger}, {"INT64", ftLargeint}, {"BLOB", ftBlob},
      {"DATE", ftDate},      {"TIME", ftTime},     {"DATETIME", ftDateTime}, {"FLOAT", ftFloat},
  };
  for (auto& f : kFixed)
    if (SameText(declType, f.first)) return {column, f.second, 0};
  // Takes the size that follows the type name: in "CHARACTER(38)" the prefix of 9 leaves "(38)",
  // which without its brackets is 38. No size, or text that is not a plain number, gives 0.
  auto sized = [&](size_t prefix) {
    std::string rest;
    for (char c : declType.substr(prefix))
      if (c != '(' && c != ')') rest += c;
    int size = 0;
    auto t = TrimView(rest);
    auto r = std::from_chars(t.data(), t.data() + t.size(), size);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) size = 0;
    return size;
  };
  if (declType.rfind("CHARACTER", 0) == 0) return {column, ftString, sized(9)};
  if (declType.rfind("STRING", 0) == 0) return {column, ftWideString, sized(6)};
  if (declType.rfind("BINARY VARYING", 0) == 0) return {column, ftBytes, sized(14)};
  return {column, ftString, 256};
}

// A quote inside the name is doubled, so that it cannot end the identifier early: a"b becomes
// "a""b".
std::string QuoteIdent(std::string_view name) {
  std::string r = "\"";
  for (char c : name) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

// SQLite has no escape for a closing bracket inside brackets, so a name that holds one is put in
// backquotes instead, with its own backquotes doubled.
std::string BracketIdent(std::string_view name) {
  if (name.find(']') == std::string_view::npos) return "[" + std::string(name) + "]";
  // A backquoted name is always an identifier (never taken for a string, as
  // a double-quoted one may be).
  std::string r = "`";
  for (char c : name) {
    if (c == '`') r += '`';
    r += c;
  }
  return r + "`";
}

// ---- base information ---------------------------------------------------------------------

TSQLiteBaseInfo::TSQLiteBaseInfo(const TqvdbSQLite* engine, std::string db, std::unique_ptr<TSQLite3Database> conn)
    : FEngine(engine), FDb(std::move(db)), FConn(std::move(conn)) {}

// The last reference to go ends the connection too, so the callbacks set on it do not outlive the
// address of this object they were given.
TSQLiteBaseInfo::~TSQLiteBaseInfo() { Close(); }

// Throws when the base is closed or was made just to hold a configuration. The reference is good
// while BaseLock is held, since Close destroys the connection under that lock.
TSQLite3Database& TSQLiteBaseInfo::dbObject() {
  if (!FConn) throw ESQLite3Error("SQLite3 error: database is not connected.");
  return *FConn;
}

void TSQLiteBaseInfo::Close() {
  TLock g(FBaseLock);
  // The cached statements go before the connection they were prepared on, as SQLite cannot finish
  // closing a connection that still has statements. The object itself remains, as a closed base.
  FCache.clear();
  FQueue.clear();
  if (FConn) FConn->Close();
  FConn.reset();
}

// The caller holds BaseLock and does not own the result, which lives until the cache drops it.
// SQLite asks the authorizer while it prepares, so foreign SQL gets a cached statement only if
// that was prepared as foreign. Otherwise the text is prepared, and judged, anew.
TSQLite3Statement* TSQLiteBaseInfo::FindStatement(const std::string& sql, bool foreign) {
  auto it = FCache.find(sql);
  if (it == FCache.end() || (foreign && !it->second.Foreign)) return nullptr;
  return it->second.Statement.get();
}

// Moves the statement into the cache under its text. FCache and FQueue must hold the same texts,
// the queue in order of arrival, so the two are changed together.
void TSQLiteBaseInfo::setLastStatement(const std::string& sql, std::unique_ptr<TSQLite3Statement> s, bool foreign) {
  // A text prepared again under the guard replaces the program's statement.
  if (auto old = FCache.find(sql); old != FCache.end()) {
    FCache.erase(old);
    FQueue.erase(std::find(FQueue.begin(), FQueue.end(), sql));
  }
  auto [it, added] = FCache.emplace(sql, TCachedStatement{std::move(s), foreign});
  QV_ASSERT(added, "db/sqlite", "TBaseInfo.setLastStatement: fail");
  FQueue.push_back(sql);
  // The oldest arrival goes first, however often it was used: a hit in FindStatement does not move
  // a text back in the queue. The map entry is erased before the pop because the queue's front is
  // the text it is looked up by.
  if (FCache.size() > kCacheSize) {
    FCache.erase(FQueue.front());
    FQueue.pop_front();
  }
}

void TSQLiteBaseInfo::SetNotify(const IQVDBNotifyPtr& n) {
  TLock g(FBaseLock);
  // The new listener is handed the current one, since the base itself keeps and calls just one.
  // Passing null drops the current listener.
  if (n) n->SetPrevious(FNotify);
  FNotify = n;
}

// Runs inside SQLite's update hook for a changed row, in the middle of the statement's step. It
// notes the table in the current record, which StillCurrent and SaveChangedTables look at later,
// and then tells the listener.
void TSQLiteBaseInfo::RowChanged(int op, const char* schema, const char* table, int64_t rowId) {
  const bool main = SameText(schema ? schema : "", "main");
  if (!main) return;  // attached and temporary schemas are neither recorded nor notified
  std::string name = table ? table : "";
  IQVDBNotifyPtr notify;
  {
    TLock g(FBaseLock);
    // The two tables that SaveChangedTables fills are left out, or saving a record's list would
    // itself add to a list.
    if (!FReadOnly && !SameText(name, "TRANDBTABLES") && !SameText(name, "TRANDBSTRUCT") && FCurrent) {
      if (!FCurrent->ChangedTables) FCurrent->ChangedTables.emplace();
      FCurrent->ChangedTables->insert(name);
    }
    // The pointer is copied under the lock and the listener called from the copy, so SetNotify
    // cannot change it between the test and the call.
    notify = FNotify;
  }
  if (!notify) return;
  // 1 is an insert, 2 an update, 3 a delete, and 0 any other code.
  int kind = op == SQLITE_INSERT ? 1 : op == SQLITE_UPDATE ? 2 : op == SQLITE_DELETE ? 3 : 0;
  int64_t id = rowId;
  static const std::string kRowId = "rowid";
  // Both arrays point at locals of this call, so a listener must copy whatever it wants to keep.
  TVarRec values[] = {VarRecInt64(&id)};
  TVarRec fields[] = {VarRecAnsiString(&kRowId)};
  try {
    notify->RowChanged(name, kind, values, fields);
  } catch (...) {  // catch-all: no throw
    // A failing listener must not fail the statement inside the library.
  }
}

// Rebuilds the records from TRANSACTIONS and makes the last row read the current one. Answers -1
// where the table is missing, else the number of records. Without a current record RowChanged
// notes no tables until GetCurrentTranGUID opens one.
int TSQLiteBaseInfo::LoadTranInfos() {
  TLock g(FBaseLock);
  FCurrent.reset();
  FRecords.clear();
  TStringList tables;
  FEngine->getTableList(FDb, "", tables);
  if (tables.IndexOf("TRANSACTIONS") < 0) return -1;
  TStringList sql = OneLine("SELECT * FROM [TRANSACTIONS] WHERE IFNULL([DBSTATUS], 0) <> -1");
  IDBRowStoragePtr rows = FEngine->prepareQuery(FDb, sql, {});
  if (!rows) return 0;
  int cSifr = rows->IndexOfColumn("TRANSIFR"), cGuid = rows->IndexOfColumn("TRANGUID"),
      cTill = rows->IndexOfColumn("TRANTILL");
  for (int i = 0; i < rows->RowCount(); ++i) {
    const TArrayOfConst& r = rows->GetRow(i);
    auto rec = std::make_shared<TSQliteTranInfo>();
    rec->TranSIFR = cSifr >= 0 ? static_cast<int32_t>(VarRecToInt64(r[static_cast<size_t>(cSifr)])) : 0;
    rec->TranGUID = cGuid >= 0 ? VarRecToStr(r[static_cast<size_t>(cGuid)]) : "";
    rec->TranTill = TDateTime(cTill >= 0 ? ParseDBDateTime(VarRecToStr(r[static_cast<size_t>(cTill)])) : 0.0);
    // The start time is not read from the table, so a loaded record looks long expired. While no
    // changed table is noted in it, StillCurrent renews it at the first question instead of
    // letting it be closed.
    rec->TranFrom = TDateTime(0.0);
    FRecords.push_back(rec);
  }
  if (!FRecords.empty()) FCurrent = FRecords.back();
  return static_cast<int>(FRecords.size());
}

// Tells whether a record may go on collecting changes, and may renew it on the way. Number 0 does
// not count as current. A record younger than kRecordLifeSeconds does. An older one does only when
// it changed nothing beyond TRANSACTIONS and VERSION, and then its start moves to now. The caller
// holds BaseLock.
bool TSQLiteBaseInfo::StillCurrent(const TSQliteTranInfoPtr& r) {
  if (!r || r->TranSIFR == 0) return false;
  double now = platform::Clock().Now();
  // Times are in days, so the difference times 86400 is in seconds: half a day is 43200.
  if ((now - static_cast<double>(r->TranFrom)) * 86400.0 < kRecordLifeSeconds) return true;
  bool onlyBookkeeping = !r->ChangedTables || r->ChangedTables->empty() ||
                         (r->ChangedTables->size() <= 2 && std::all_of(r->ChangedTables->begin(), r->ChangedTables->end(), [](const std::string& t) {
                            return SameText(t, "TRANSACTIONS") || SameText(t, "VERSION");
                          }));
  if (onlyBookkeeping) r->TranFrom = TDateTime(now);
  return onlyBookkeeping;
}

// Copies what the writers need, so that they can run SQL without BaseLock while RowChanged goes on
// changing the live record.
TSQLiteBaseInfo::TTranSnapshot TSQLiteBaseInfo::Snapshot(const TSQliteTranInfo& r) {
  return {r.TranSIFR, r.TranGUID, static_cast<double>(r.TranTill), r.ChangedTables};
}

// Updates the record's row and inserts it when the update found none, so the same call serves the
// opening and the closing of a record.
void TSQLiteBaseInfo::SaveRecord(const TTranSnapshot& r) {
  QV_ASSERT(!FReadOnly, "db/sqlite", "TSQLiteBaseInfo.saveTranDBTablesLst: Database is read only");
  std::string guid = r.TranGUID;
  long double till = r.TranTill;
  // -1 says that no change was noted at all; otherwise this is the number of tables.
  int32_t tables = r.ChangedTables ? static_cast<int32_t>(r.ChangedTables->size()) : -1;
  int64_t sifr = r.TranSIFR;
  TStringList upd = OneLine(
      "UPDATE TRANSACTIONS SET TRANGUID = :TRANGUID, TRANTILL = TDateTimeToTXT(:TRANTILL), DBTABLES = :DBTABLES "
      "WHERE TRANSIFR = :TRANSIFR");
  // Values are bound by position, and SQLite numbers named parameters by their first appearance.
  // Each array must therefore follow its own statement: the record number comes last here and
  // first in the insert below.
  TVarRec p1[] = {VarRecAnsiString(&guid), VarRecExtended(&till), VarRecInt(tables), VarRecInt64(&sifr)};
  if (executeScript(FEngine, FDb, upd, p1) > 0) return;
  TStringList ins = OneLine(
      "INSERT INTO TRANSACTIONS ( TRANSIFR, TRANGUID, TRANTILL,                   DBTABLES) VALUES (:TRANSIFR,"
      ":TRANGUID, TDateTimeToTXT(:TRANTILL), :DBTABLES)");
  TVarRec p2[] = {VarRecInt64(&sifr), VarRecAnsiString(&guid), VarRecExtended(&till), VarRecInt(tables)};
  executeScript(FEngine, FDb, ins, p2);
}

// Refills the map from table name to code. If it is still empty afterwards, TRANDBSTRUCT has no
// rows for structure version 0, which SaveChangedTables takes as the sign to fill it.
void TSQLiteBaseInfo::LoadTableCodes() {
  FTableCodes.clear();
  TStringList sql = OneLine("SELECT [TABLESCODE], [TABLESNAME] FROM [TRANDBSTRUCT] WHERE [STRUCTVERS] = :STRUCTVERS");
  TVarRec p[] = {VarRecInt(0)};
  IDBRowStoragePtr rows = FEngine->prepareQuery(FDb, sql, p);
  for (int i = 0; rows && i < rows->RowCount(); ++i)
    FTableCodes[VarRecToStr(rows->GetRow(i)[1])] = IntToStr(VarRecToInt64(rows->GetRow(i)[0]));
}

// Writes one TRANDBTABLES row for each table the record changed and answers the number of rows
// written. The codes come from a map kept between calls, which is loaded, and the table behind it
// filled or completed, before the first row goes out.
int TSQLiteBaseInfo::SaveChangedTables(const TTranSnapshot& r) {
  QV_ASSERT(!FReadOnly, "db/sqlite", "TSQLiteBaseInfo.saveTranDBTablesLst: Database is read only");
  // Codes of the tables: TRANDBSTRUCT, filled from sqlite_master when empty,
  // and completed for tables created after it was filled.
  static const char* kFill[] = {"INSERT INTO [TRANDBSTRUCT] (STRUCTVERS, TABLESCODE, TABLESNAME)",
                                "SELECT 0 AS [STRUCTVERS], ROWID AS [TABLESCODE], NAME AS [TABLESNAME]",
                                "FROM SQLITE_MASTER", "WHERE TYPE='table'"};
  if (FTableCodes.empty()) LoadTableCodes();
  if (FTableCodes.empty()) {
    TStringList fill;
    for (auto* l : kFill) fill.Add(l);
    if (executeScript(FEngine, FDb, fill, {}) <= 0) throw EqvdbIOintf("Unable to save TRANDBSTRUCT data");
    LoadTableCodes();
  }
  bool missing = false;
  if (r.ChangedTables)
    for (auto& t : *r.ChangedTables) missing |= FTableCodes.find(t) == FTableCodes.end();
  // The completing query runs only when a changed table has no code yet, for instance one created
  // after the first fill. Its extra condition keeps the rows already there from being inserted
  // again.
  if (missing) {
    TStringList fill;
    for (auto* l : kFill) fill.Add(l);
    fill.Add("AND NAME NOT IN (SELECT [TABLESNAME] FROM [TRANDBSTRUCT] WHERE [STRUCTVERS] = 0)");
    executeScript(FEngine, FDb, fill, {});
    LoadTableCodes();
  }
  int total = 0;
  if (!r.ChangedTables) return 0;
  for (auto& t : *r.ChangedTables) {
    auto it = FTableCodes.find(t);
    // A table dropped before it was given a code is no longer in sqlite_master, so the refill
    // cannot help and the save fails here.
    if (it == FTableCodes.end()) throw EqvdbIOintf("Unable to find the code of table " + t);
    int64_t code = 0;
    auto& s = it->second;
    if (std::from_chars(s.data(), s.data() + s.size(), code).ec != std::errc())
      throw EqvdbIOintf("Invalid code of table " + t + ": " + s);
    int64_t sifr = r.TranSIFR;
    TStringList ins = OneLine(
        "INSERT INTO [TRANDBTABLES] ([TRANDBCODE], [STRUCTVERS], [TABLESCODE]) VALUES (:TRANDBCODE, 0, :TABLESCODE)");
    TVarRec p[] = {VarRecInt64(&sifr), VarRecInt64(&code)};
    total += executeScript(FEngine, FDb, ins, p);
  }
  return total;
}

// Answers the GUID of the current record; when that has expired, closes it and opens the next. A
// read-only base gives the GUID it has, or an empty text, and writes nothing. Both parameters are
// ignored.
std::string TSQLiteBaseInfo::GetCurrentTranGUID(int32_t, int32_t) {
  {
    TLock g(FBaseLock);
    if (FReadOnly || StillCurrent(FCurrent)) return FCurrent ? FCurrent->TranGUID : std::string();
  }
  // BaseLock is never held while the manager is called (lock order): the
  // records are changed under it, and written from snapshots without it.
  // Owning the manager transaction keeps other bookkeeping out meanwhile.
  IDBTransactionManagerPtr m = getTransactionManager(FEngine, FDb);
  // One manager transaction covers the closing and the opening, so the database gets both from the
  // commit at the end or, after an exception, neither.
  m->StartTransaction(true, "TSQLiteBaseInfo.dbActualTransaction", false);
  std::string guid;
  try {
    // Turns until a current record is found, each turn closing one and opening the next. With no
    // records at all the first turn opens number 0, which StillCurrent refuses; the second closes
    // it and opens number 1; the third returns the GUID of number 1.
    for (;;) {
      TTranSnapshot closing;
      bool haveClosing = false;
      {
        TLock g(FBaseLock);
        // Asked again under the lock, since another thread may have opened a record while this one
        // waited for the manager transaction.
        if (StillCurrent(FCurrent)) {
          guid = FCurrent->TranGUID;
          break;
        }
        if (FCurrent) {
          FCurrent->TranTill = TDateTime(platform::Clock().Now());
          closing = Snapshot(*FCurrent);
          haveClosing = true;
        }
      }
      if (haveClosing) {
        // These writes change TRANSACTIONS themselves. The snapshot was taken before them, so the
        // table list being saved does not grow under way.
        SaveRecord(closing);
        SaveChangedTables(closing);
      }
      TTranSnapshot opened;
      {
        TLock g(FBaseLock);
        auto rec = std::make_shared<TSQliteTranInfo>();
        rec->TranSIFR = FRecords.empty() ? 0 : FRecords.back()->TranSIFR + 1;
        rec->TranGUID = TMakeGUID::NewGUIDString();
        rec->TranFrom = TDateTime(platform::Clock().Now());
        rec->TranTill = TDateTime(0.0);
        // The new record becomes current before it is written, so that the change SaveRecord makes
        // to TRANSACTIONS is noted in it and not in the closed one.
        FCurrent = rec;
        FRecords.push_back(rec);
        opened = Snapshot(*rec);
      }
      SaveRecord(opened);
    }
  } catch (...) {
    // A failing rollback does not take the place of the first error, which is thrown on below,
    // unless RethrowIfTaskTerminate itself throws.
    try {
      m->Rollback();
    } catch (...) {
      RethrowIfTaskTerminate();
    }
    throw;
  }
  m->Commit();
  return guid;
}

// ---- version manager ------------------------------------------------------------------------

void TSQLiteBaseInfo::ReadStructureVersion(const std::string& name, int32_t& version, int32_t& minCompatible,
                                           int32_t& crc) {
  version = minCompatible = crc = 0;
  std::string up = AnsiUpperCase(name);
  TVarRec p[] = {VarRecAnsiString(&up)};
  // The first query names no column but UDBNAME, and a column missing from its result reads as 0.
  // If it fails, NUMBER is tried by itself; an error of that second query reaches the caller. A
  // name without a row leaves all three values at 0.
  try {
    TStringList sql = OneLine("SELECT * FROM VERSION WHERE UPPER(UDBNAME) like :BASENAME");
    IDBRowStoragePtr rows = FEngine->prepareQuery(FDb, sql, p);
    if (!rows || rows->RowCount() == 0) return;
    const TArrayOfConst& r = rows->GetRow(0);
    auto get = [&](const char* col) {
      int c = rows->IndexOfColumn(col);
      return c < 0 ? 0 : static_cast<int32_t>(VarRecToInt64(r[static_cast<size_t>(c)]));
    };
    version = get("NUMBER");
    minCompatible = get("MINCOMPATIBLE");
    crc = get("CRC");
  } catch (const Exception&) {
    TStringList sql = OneLine("SELECT NUMBER FROM VERSION WHERE UPPER(UDBNAME) like :BASENAME");
    IDBRowStoragePtr rows = FEngine->prepareQuery(FDb, sql, p);
    if (rows && rows->RowCount() > 0) version = static_cast<int32_t>(VarRecToInt64(rows->GetRow(0)[0]));
  }
}

void TSQLiteBaseInfo::setRefsDataBaseFileVersion(const std::string& name, int32_t version, int32_t minCompatible,
                                                 int32_t crc) {
  std::string up = AnsiUpperCase(name);
  // One array serves both statements, because they name their parameters in the same order. The
  // name is stored in upper case.
  TVarRec p[] = {VarRecInt(version), VarRecInt(minCompatible), VarRecInt(crc), VarRecAnsiString(&up)};
  TStringList upd = OneLine(
      "UPDATE [VERSION] SET NUMBER = :BASEVERS, MINCOMPATIBLE = :MINCOMPVERS, CRC = :CRC WHERE UPPER([UDBNAME]) = "
      ":BASENAME");
  if (executeScript(FEngine, FDb, upd, p) > 0) return;
  TStringList ins = OneLine(
      "INSERT INTO [VERSION] (NUMBER, MINCOMPATIBLE, CRC, UDBNAME) VALUES (:BASEVERS, :MINCOMPVERS, :CRC, :BASENAME)");
  if (executeScript(FEngine, FDb, ins, p) <= 0)
    throw EqvSQLLiteError("setRefsDataBaseFileVersion: unable to save db versions (" + FDb + ", " + name + ")");
}

// Finds or prepares the statement for one version row, steps it once and hands the row to read.
// Answers false when there is no row. read runs while the statement stands on the row, so it must
// copy out any text it wants.
bool TSQLiteBaseInfo::ReadVersionCell(const std::string& text, const std::string& name,
                                      const std::function<void(TSQLite3Statement&)>& read) {
  TLock g(FBaseLock);
  TSQLite3Database& conn = dbObject();
  // One statement per version row, its name bound once: binding a LIKE
  // pattern again marks the statement for a new prepare (SQLite plans LIKE
  // by the pattern's value), which cost more than the read itself. The key
  // holds a character no SQL text of the program holds, so no other caller
  // finds the statement and binds its parameter anew.
  const std::string key = text + '\0' + name;
  const bool foreign = ForeignSQLHere();
  std::unique_ptr<TSQLite3Statement> fresh;
  TSQLite3Statement* s = FindStatement(key, foreign);
  if (!s) {
    fresh = conn.Prepare(text);
    s = fresh.get();
  }
  bool found = false;
  try {
    // Only a fresh statement is bound. A cached one still has its name, since a reset keeps
    // bindings and the name is part of the cache key.
    if (fresh) s->BindTextUTF8(1, ToUtf8(name));
    const int rc = s->Step();
    if (rc == SQLITE_ROW) {
      read(*s);
      found = true;
    } else if (rc != SQLITE_DONE) {
      conn.Check(rc, text);
    }
  } catch (...) {
    // Both ways out reset the statement, which ends its read; left on a row it would keep a read
    // transaction open on the connection. It goes into the cache only after that, ready for the
    // next step.
    s->Reset();
    if (fresh) setLastStatement(key, std::move(fresh), foreign);
    throw;
  }
  s->Reset();
  if (fresh) setLastStatement(key, std::move(fresh), foreign);
  return found;
}

// The applier reads the version row around every journal: through the
// statement cache, not prepared anew each time.
int64_t TSQLiteBaseInfo::ReadDataVersion(const std::string& name) {
  int64_t version = 0;
  // The statement's text made once: the applier reads the version row twice
  // for every journal.
  static const std::string kText = OneLine("select DataVersion from Version where UDBName like :DataBase").Text();
  ReadVersionCell(kText, name,
                  [&](TSQLite3Statement& s) {
                    // A NULL and a missing row both leave the version at 0.
                    if (s.ColumnType(0) != SQLITE_NULL) version = s.ColumnInt64(0);
                  });
  return version;
}

std::string TSQLiteBaseInfo::ReadTransactionGUID(const std::string& name) {
  std::string guid;
  static const std::string kText =
      OneLine("select TransactionGUID from Version where UDBName like :DataBase").Text();
  ReadVersionCell(kText, name,
                  [&](TSQLite3Statement& s) {
                    if (s.ColumnType(0) == SQLITE_NULL) return;
                    const std::string_view utf8 = s.ColumnTextUTF8(0);
                    // Copied, as the view ends with the reset of the statement.
                    guid = IsAscii(utf8) ? std::string(utf8) : Utf8ToAnsi(utf8);
                  });
  return guid;
}

// Stores the version with a new GUID, so TransactionGUID changes on each write even when the
// number stays the same. The row is inserted when the update finds none, and both statements take
// the parameters in one order.
void TSQLiteBaseInfo::WriteDataVersion(const std::string& name, int64_t version) {
  std::string guid = TMakeGUID::NewGUIDString();
  TVarRec p[] = {VarRecInt64(&version), VarRecAnsiString(&guid), VarRecAnsiString(&name)};
  TStringList upd = OneLine(
      "update Version set DataVersion = :TransactionIdent, TransactionGUID = :TransactionGUID where UDBName like "
      ":DataBase");
  if (executeScript(FEngine, FDb, upd, p) > 0) return;
  TStringList ins = OneLine(
      "insert into Version (DataVersion, TransactionGUID, UDBName) values (:TransactionIdent, :TransactionGUID, "
      ":DataBase)");
  if (executeScript(FEngine, FDb, ins, p) <= 0) throw EqvSQLLiteError("Can not write transaction ident for " + name);
}

void TSQLiteBaseInfo::SetBaseOwner(TQVDBIntfClass engine, const std::string& db) {
  TLock g(FBaseLock);
  // An engine of another class leaves FEngine as it was. Only the base's own idea of its name
  // changes below; the map still lists it under the name it was created with.
  if (auto* e = dynamic_cast<const TqvdbSQLite*>(engine)) FEngine = e;
  FDb = db;
}

TQVDBIntfClass TSQLiteBaseInfo::GetBaseOwner() const { return FEngine; }

int32_t TSQLiteBaseInfo::CheckDatabase(std::string& message) {
  // BaseLock is held for the whole check, so no thread that honours it can run a statement in
  // between. A closed base passes a null handle.
  TLock g(FBaseLock);
  return RunDatabaseCheck(FCheckEnabled, FConfig.Get(), FConn ? FConn->Handle() : nullptr, message);
}

// ---- the map ---------------------------------------------------------------------------------------

TSQLiteBaseInfoPtr FindDataBaseInfo(const std::string& db, bool required) {
  // The answer shares ownership, so the base outlives its replacement in the map. It may be a
  // closed one, since closeQVDataBase leaves the entry: callers test Connected or let dbObject
  // throw.
  auto& m = Bases();
  {
    platform::TSharedLock g(m.Lock);
    auto it = m.Items.find(db);
    if (it != m.Items.end()) return it->second;
  }
  if (required) throw EqvdbIOintf("Unable to find data base with name '" + db + "'");
  return nullptr;
}

// Names the calling thread by an address of its own: cheaper than asking the
// system for the thread's id at every authorization.
static thread_local char tForeignSQLThreadTag = 0;

namespace {

// The hard heap limit of each library while foreign SQL runs: the limits
// found before the first scope, put back after the last one.
struct THeapLimitUse {
  // Number of scopes sharing the limit; the two old values mean something only while it is above
  // 0.
  int Users = 0;
  sqlite3_int64 OldHard = 0;
  sqlite3_int64 OldSoft = 0;
};
struct THeapLimits {
  platform::TMutex Lock;
  std::map<TSQLite3Library*, THeapLimitUse> Uses GUARDED_BY(Lock);
};
THeapLimits& HeapLimits() {
  static THeapLimits limits;
  return limits;
}

// Takes the library's heap limit for a scope; false where the library has none.
bool TakeHeapLimit(TSQLite3Library& lib, int64_t limit) {
  // The limit belongs to the library and not to a connection, so scopes on different databases
  // share one entry. The first scope sets the limit; later ones add to the count, and their own
  // value has no effect while it stands.
  THeapLimits& h = HeapLimits();
  platform::TLockGuard g(h.Lock);
  THeapLimitUse& use = h.Uses[&lib];
  if (use.Users == 0) {
    try {
      // An argument of -1 reads the limit without changing it.
      use.OldHard = lib.sqlite3_hard_heap_limit64()(-1);
      use.OldSoft = lib.sqlite3_soft_heap_limit64()(-1);
      // A limit already there is tightened but not loosened, and 0 means there was none. If 100 MB
      // is found and 64 MB asked for, 64 MB applies; if 32 MB is found, it stays.
      lib.sqlite3_hard_heap_limit64()(use.OldHard > 0 ? std::min<sqlite3_int64>(use.OldHard, limit) : limit);
    } catch (const Exception&) {
      h.Uses.erase(&lib);  // no such entry point: an older library
      return false;
    }
  }
  ++use.Users;
  return true;
}

void GiveHeapLimit(TSQLite3Library& lib) {
  THeapLimits& h = HeapLimits();
  platform::TLockGuard g(h.Lock);
  auto it = h.Uses.find(&lib);
  // While other scopes remain the limit stays; only the last one goes on to restore the old
  // values.
  if (it == h.Uses.end() || --it->second.Users > 0) return;
  // The hard limit lowered the soft one with it: both go back.
  lib.sqlite3_hard_heap_limit64()(it->second.OldHard);
  lib.sqlite3_soft_heap_limit64()(it->second.OldSoft);
  h.Uses.erase(it);
}

// SQLite takes its limits as int, so 5 GiB is cut to 2147483647.
int LimitValue(int64_t bytes) { return static_cast<int>(std::min<int64_t>(bytes, std::numeric_limits<int>::max())); }

}  // namespace

// Marks the calling thread as running foreign SQL on this database and tightens the connection's
// limits until the destructor. An unknown name makes the whole scope do nothing; a closed base
// gets the mark alone. There is one mark per database, and the destructor clears it without
// restoring an earlier one, so scopes on the same database must not overlap.
TForeignSQLScope::TForeignSQLScope(const std::string& db, const TForeignSQLLimits& limits)
    : FInfo(FindDataBaseInfo(db, false)) {
  if (!FInfo) return;
  FInfo->SetForeignSQLThread(&tForeignSQLThreadTag);
  TLock g(FInfo->BaseLock());
  if (!FInfo->Connected()) return;
  TSQLite3Database& conn = FInfo->dbObject();
  TSQLite3Library& lib = conn.Lib();
  if (limits.LengthLimit > 0) {
    const int length = LimitValue(limits.LengthLimit);
    FOldLength = lib.sqlite3_limit()(conn.Handle(), SQLITE_LIMIT_LENGTH, length);
    // Again -1 only reads. The statement length is lowered when needed and not raised: 1000000
    // found against 5000000 asked for stays 1000000.
    FOldSQLLength = lib.sqlite3_limit()(conn.Handle(), SQLITE_LIMIT_SQL_LENGTH, -1);
    lib.sqlite3_limit()(conn.Handle(), SQLITE_LIMIT_SQL_LENGTH, std::min(FOldSQLLength, length));
  }
  if (limits.HeapLimit > 0 && TakeHeapLimit(lib, limits.HeapLimit)) FHeapLibrary = &lib;
}

TForeignSQLScope::~TForeignSQLScope() {
  if (!FInfo) return;
  FInfo->SetForeignSQLThread(nullptr);
  try {
    // The heap limit goes back first and without asking for the connection, as it belongs to the
    // library and has to return even when the database was closed meanwhile.
    if (FHeapLibrary) GiveHeapLimit(*FHeapLibrary);
    TLock g(FInfo->BaseLock());
    // A connection closed meanwhile took its limits with it, which leaves nothing to put back.
    if (FOldLength >= 0 && FInfo->Connected()) {
      TSQLite3Database& conn = FInfo->dbObject();
      conn.Lib().sqlite3_limit()(conn.Handle(), SQLITE_LIMIT_LENGTH, FOldLength);
      conn.Lib().sqlite3_limit()(conn.Handle(), SQLITE_LIMIT_SQL_LENGTH, FOldSQLLength);
    }
  } catch (...) {  // catch-all: no throw
  }
}

// Each thread has a tag at an address of its own, so the mark matches only on the thread that made
// the scope. Other threads working on the same database count as the program itself.
bool TSQLiteBaseInfo::ForeignSQLHere() const { return FForeignSQLThread.load() == &tForeignSQLThreadTag; }

// The innermost interrupt scope of the calling thread: SQLite calls the
// progress handler on the thread that steps the statement, so no other
// thread ever reads it.
static thread_local TSQLInterruptScope* tInterruptScope = nullptr;

// Puts the scope at the head of the thread's chain. Scopes must end on the thread that made them
// and in reverse order, or tInterruptScope would be left pointing at a dead one.
TSQLInterruptScope::TSQLInterruptScope(const std::string& db, std::function<bool()> due)
    : FInfo(FindDataBaseInfo(db, false)), FDue(std::move(due)), FOuter(tInterruptScope) {
  tInterruptScope = this;
}

TSQLInterruptScope::~TSQLInterruptScope() { tInterruptScope = FOuter; }

bool TSQLInterruptScope::Due(const TSQLiteBaseInfo* info) {
  // A scope answers for its own database: statements on another one run on, and so does everything
  // when the name was unknown. FInterrupted records that the stop came from here.
  if (!FInfo || FInfo.Get() != info || !FDue || !FDue()) return false;
  FInterrupted = true;
  return true;
}

TSQLiteBaseInfoPtr CreateSQLiteBaseInfo(const TqvdbSQLite* engine, const std::string& db,
                                        std::unique_ptr<TSQLite3Database> conn) {
  TSQLiteBaseInfoPtr info(new TSQLiteBaseInfo(engine, db, std::move(conn)));
  auto& m = Bases();
  // Declared outside the block on purpose: if this is the last reference to the replaced base, its
  // destructor closes the connection after the map's lock is released.
  TSQLiteBaseInfoPtr previous;
  {
    platform::TUniqueLock g(m.Lock);
    auto& slot = m.Items[db];
    previous = slot;
    // The configuration outlives the base it was set on, so one given before the database was
    // opened still counts.
    if (previous) info->SetConfig(previous->GetConfig());
    slot = info;
  }
  return info;
}

// ---- the engine ---------------------------------------------------------------------------------------

namespace {

void UpdateHook(void* ctx, int op, const char* schema, const char* table, sqlite3_int64 rowId) {
  static_cast<TSQLiteBaseInfo*>(ctx)->RowChanged(op, schema, table, rowId);
}

// The functions of SQLite's core that foreign SQL may call: scalar, date,
// aggregate and window functions without side effects outside the statement.
bool IsCoreSQLFunction(const char* name) {
  static const std::set<std::string, TCaseInsensitiveLess> kCore = {
      "abs", "changes", "char", "coalesce", "concat", "concat_ws", "format", "glob", "hex", "ifnull", "iif",
      "instr", "last_insert_rowid", "length", "like", "likelihood", "likely", "lower", "ltrim", "max", "min",
      "nullif", "octet_length", "printf", "quote", "random", "randomblob", "replace", "round", "rtrim", "sign",
      "soundex", "substr", "substring", "total_changes", "trim", "typeof", "unhex", "unicode", "unlikely",
      "upper", "zeroblob", "date", "time", "datetime", "julianday", "unixepoch", "strftime", "timediff", "avg",
      "count", "group_concat", "string_agg", "sum", "total", "row_number", "rank", "dense_rank",
      "percent_rank", "cume_dist", "ntile", "lag", "lead", "first_value", "last_value", "nth_value"};
  // A list of what is allowed, matched without case as SQL function names are. The functions
  // registered further down, such as TDateTimeToTXT, are not in it, so foreign SQL cannot call
  // them.
  return name != nullptr && kCore.count(name) != 0;
}

// Statements of other threads pass; those of the thread a TForeignSQLScope
// guards may only read and change rows of existing tables.
// An authorizer's action as its error names it: the action and its
// arguments ("PRAGMA \"journal_mode\" \"DELETE\"", "ATTACH \"x.db\"").
std::string RefusedAction(int action, const char* arg1, const char* arg2) {
  static const char* const kNames[] = {
      "COPY", "CREATE INDEX", "CREATE TABLE", "CREATE TEMP INDEX", "CREATE TEMP TABLE", "CREATE TEMP TRIGGER",
      "CREATE TEMP VIEW", "CREATE TRIGGER", "CREATE VIEW", "DELETE", "DROP INDEX", "DROP TABLE", "DROP TEMP INDEX",
      "DROP TEMP TABLE", "DROP TEMP TRIGGER", "DROP TEMP VIEW", "DROP TRIGGER", "DROP VIEW", "INSERT", "PRAGMA",
      "READ", "SELECT", "TRANSACTION", "UPDATE", "ATTACH", "DETACH", "ALTER TABLE", "REINDEX", "ANALYZE",
      "CREATE VIRTUAL TABLE", "DROP VIRTUAL TABLE", "function", "SAVEPOINT", "RECURSIVE"};
  std::string text = action >= 0 && action < static_cast<int>(std::size(kNames)) ? kNames[action]
                                                                                 : "action " + std::to_string(action);
  for (const char* arg : {arg1, arg2})
    if (arg != nullptr && *arg != 0) text += " \"" + std::string(arg) + "\"";
  return text;
}

int ForeignSQLAuthorizer(void* ctx, int action, const char* arg1, const char* arg2, const char*, const char*) {
  const void* guarded = static_cast<TSQLiteBaseInfo*>(ctx)->ForeignSQLThread();
  if (guarded == nullptr || guarded != &tForeignSQLThreadTag) return SQLITE_OK;
  // Names beginning with sqlite_ belong to SQLite's own tables: foreign SQL may read them but not
  // change them.
  auto internal = [](const char* table) { return table != nullptr && SameText(std::string(table).substr(0, 7), "sqlite_"); };
  bool allowed = false;
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      allowed = true;
      break;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
      allowed = !internal(arg1);
      break;
    case SQLITE_FUNCTION:
      // For a function the name comes in the second argument, whereas a row change has its table
      // in the first.
      allowed = IsCoreSQLFunction(arg2);
      break;
    default:
      break;
  }
  if (allowed) return SQLITE_OK;
  // SQLite names a refused function itself ("not authorized to use
  // function: ..."); anything else it calls only "not authorized". Nothing
  // may be thrown through the library: a note that cannot be made leaves the
  // error without its name.
  if (action != SQLITE_FUNCTION) {
    try {
      NoteSQLRefusal(RefusedAction(action, arg1, arg2));
    } catch (...) {  // catch-all: no throw
    }
  }
  // A denial fails the whole prepare, so no part of the statement runs.
  return SQLITE_DENY;
}

// SQLite's progress handler of every connection: a non-zero answer
// interrupts the statement under way. Nothing may be thrown through the
// library: a check that fails interrupts.
int InterruptCheck(void* ctx) {
  TSQLInterruptScope* scope = tInterruptScope;
  if (!scope) return 0;
  try {
    return scope->Due(static_cast<const TSQLiteBaseInfo*>(ctx)) ? 1 : 0;
  } catch (...) {  // catch-all: no throw
    return 1;
  }
}

// Each function is instantiated per library, so that a connection of one
// library never calls into the other.
using TLibProc = TSQLite3Library& (*)();

// SQL function that writes a day number in the form Format makes. The argument is read as text, so
// the number 45292.25 and the string '45292.25' give the same result.
template <std::string (*Format)(double), TLibProc Lib>
void DateFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  TSQLite3Library& lib = Lib();
  if (lib.sqlite3_value_type()(argv[0]) == SQLITE_NULL) {
    lib.sqlite3_result_null()(ctx);
    return;
  }
  const unsigned char* t = lib.sqlite3_value_text()(argv[0]);
  double v = 0;
  // Not a number: NULL (nothing may fail inside the library).
  if (!t || !ParseNumberText(reinterpret_cast<const char*>(t), v)) {
    lib.sqlite3_result_null()(ctx);
    return;
  }
  std::string s = Format(v);
  // SQLITE_TRANSIENT makes the library take a copy, since s ends with this call.
  lib.sqlite3_result_text()(ctx, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

template <TLibProc Lib>
void StrValueToBlobFn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  TSQLite3Library& lib = Lib();
  const unsigned char* t = lib.sqlite3_value_type()(argv[0]) == SQLITE_NULL ? nullptr : lib.sqlite3_value_text()(argv[0]);
  if (!t) {
    lib.sqlite3_result_null()(ctx);
    return;
  }
  // A length of -1 takes the text up to its first zero byte.
  lib.sqlite3_result_text()(ctx, reinterpret_cast<const char*>(t), -1, SQLITE_TRANSIENT);
}

template <TLibProc Lib>
void GenerateGUIDFn(sqlite3_context* ctx, int, sqlite3_value**) {
  TSQLite3Library& lib = Lib();
  std::string g = TMakeGUID::NewGUIDString();
  lib.sqlite3_result_text()(ctx, g.c_str(), static_cast<int>(g.size()), SQLITE_TRANSIENT);
}

template <TLibProc Lib>
void RegisterFunctionsOf(TSQLite3Database& conn) {
  TSQLite3Library& lib = conn.Lib();
  auto add = [&](const char* name, int args, void (*fn)(sqlite3_context*, int, sqlite3_value**)) {
    // Registered without SQLITE_DETERMINISTIC, so SQLite does not treat calls with equal arguments
    // as one. DBGenerateGUID needs this to give a new value for each row.
    lib.sqlite3_create_function()(conn.Handle(), name, args, SQLITE_UTF8, nullptr, fn, nullptr, nullptr);
  };
  add("TDateTimeToTXT", 1, &DateFn<&DateTimeToDBText, Lib>);
  add("TDateOnlyToTXT", 1, &DateFn<&DateOnlyToDBText, Lib>);
  add("TTimeOnlyToTXT", 1, &DateFn<&TimeOnlyToDBText, Lib>);
  add("StrValueToBlob", 1, &StrValueToBlobFn<Lib>);
  add("DBGenerateGUID", 0, &GenerateGUIDFn<Lib>);
}

void RegisterFunctions(TSQLite3Database& conn) {
  // The template argument must name the library the connection belongs to, because the callbacks
  // reach their library through it and not through the connection.
  if (&conn.Lib() == &CipherSQLite()) RegisterFunctionsOf<&CipherSQLite>(conn);
  else RegisterFunctionsOf<&PlainSQLite>(conn);
}

std::string ParamsText(TOpenArray params) {
  std::string r;
  for (auto& p : params) r += VarRecToText(p) + ", ";
  return r;
}

}  // namespace

std::unique_ptr<TSQLite3Database> TqvdbSQLite::NewConnection() const {
  return std::make_unique<TSQLite3Database>(Library());
}

// Binds by position: params[0] goes to parameter 1. With kept, an ASCII text is bound where it
// lies, without a copy, so the caller must keep the values until the bindings are cleared, as
// executeText does. Parameters beyond the given values are not touched.
void TqvdbSQLite::BindParams(TSQLite3Statement& s, TOpenArray params, bool kept) const {
  for (size_t i = 0; i < params.size(); ++i) {
    const TVarRec& v = params[i];
    int pos = static_cast<int>(i) + 1;
    // The two kinds most statements bind, taken before the general look at
    // the value's kind (two calls into another unit for each value).
    if (v.VType == vtInt64) {
      s.BindInt64(pos, v.VInt64 ? *v.VInt64 : 0);
      continue;
    }
    if (v.VType == vtAnsiString && v.VAnsiString && kept && IsAscii(*v.VAnsiString)) {
      s.BindTextUTF8Kept(pos, *v.VAnsiString);
      continue;
    }
    switch (DBParamKind(v)) {
      case vrkText: {
        if (v.VType == vtAnsiString && v.VAnsiString) {
          // ASCII text is its own UTF-8: bound where it lies when the
          // caller's values outlive the step, copied by the library else.
          if (kept && IsAscii(*v.VAnsiString)) {
            s.BindTextUTF8Kept(pos, *v.VAnsiString);
          } else {
            s.BindTextUTF8(pos, ToUtf8(*v.VAnsiString));
          }
          break;
        }
        s.BindTextUTF8(pos, ToUtf8(VarRecToStr(v)));
        break;
      }
      case vrkWideText:
        s.BindText(pos, DBWideText(v));
        break;
      case vrkInteger:
        if (v.VType == vtInt64) s.BindInt64(pos, VarRecToInt64(v));
        else s.BindInt(pos, v.VInteger);
        break;
      case vrkFloat:
        s.BindDouble(pos, static_cast<double>(VarRecToExtended(v)));
        break;
      case vrkInterface: {
        // A null interface is stored as NULL; any other one has to be a blob value.
        if (!v.VInterface) {
          s.BindNull(pos);
          break;
        }
        auto* blob = dynamic_cast<IDBBlobValue*>(v.VInterface);
        if (!blob)
          throw EqvdbSQLiteError(
              FormatText("TqvdbSQLite.saveStatementParam: unknown interface kind at param %d", static_cast<int>(i)));
        s.BindBlob(pos, blob->Data(), blob->Length());
        break;
      }
      default:
        throw EqvdbSQLiteError(FormatText("TqvdbSQLite.saveStatementParam: unknown param type (%d)", int(v.VType)));
    }
  }
}

int TqvdbSQLite::executeQueries(const std::string& db, const TStrings& script, TOpenArray params) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  return executeText(*info, script.Text(), params);
}

// Gives a function that runs texts on this base without looking the name up each time. It holds on
// to the base found now, so a database opened again under the same name needs a new runner. An
// unknown name gives an empty function.
TQVDBIntf::TTextRunner TqvdbSQLite::textRunner(const std::string& db) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, false);
  if (!info) return {};
  return [this, info](const std::string& text, TOpenArray params) { return executeText(*info, text, params); };
}

// Runs one statement and answers how many rows it changed. The statement comes from the cache, or
// is prepared and put there afterwards, whether the run worked or failed. It is stepped once, so a
// query run here goes no further than its first row.
int TqvdbSQLite::executeText(TSQLiteBaseInfo& base, const std::string& text, TOpenArray params) const {
  TSQLiteBaseInfo* info = &base;
  TLock g(info->BaseLock());
  TSQLite3Database& conn = info->dbObject();
  std::unique_ptr<TSQLite3Statement> fresh;
  const bool foreign = info->ForeignSQLHere();
  TSQLite3Statement* s = info->FindStatement(text, foreign);
  if (!s) {
    fresh = conn.Prepare(text);
    s = fresh.get();
  }
  int result = 0;
  try {
    BindParams(*s, params, true);
    int rc = s->Step();
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE) {
      try {
        // Check turns the code into the library's message while the statement has not been reset
        // yet. The message is then wrapped with the database name, the text and the values.
        conn.Check(rc, text);
      } catch (const ESQLite3Error& e) {
        throw EqvdbIOintf(FormatText("SQLite result %d: %s(%s) in database %s, script: %s, params: %s", rc,
                                     e.ClassName().c_str(), e.Message().c_str(), info->Db().c_str(), text.c_str(),
                                     ParamsText(params).c_str()));
      }
    }
    // SQLite keeps this count from the last INSERT, UPDATE or DELETE completed on the connection,
    // so it has a meaning only after one of these.
    result = conn.Lib().sqlite3_changes()(conn.Handle());
  } catch (...) {
    // The cached statement keeps no value of this run: texts bound where
    // they lie would point at the caller's freed values, and a value the
    // next run leaves out is NULL as on a fresh statement, not this run's.
    // (Written out on both paths, not in a lambda: the lock analysis does
    // not see the base's lock inside one.)
    s->Reset();
    s->ClearBindings();
    if (fresh) info->setLastStatement(text, std::move(fresh), foreign);
    throw;
  }
  s->Reset();
  s->ClearBindings();
  if (fresh) info->setLastStatement(text, std::move(fresh), foreign);
  return result;
}

// Lists the parameter names in binding order, so the name at index i belongs to params[i]. The
// statement goes into the cache, where executeText finds it under the same text.
int TqvdbSQLite::getQueryParams(const std::string& db, const TStrings& script, TStrings& names) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  TLock g(info->BaseLock());
  const std::string text = script.Text();
  const bool foreign = info->ForeignSQLHere();
  TSQLite3Statement* s = info->FindStatement(text, foreign);
  if (!s) {
    auto fresh = info->dbObject().Prepare(text);
    // The plain pointer stays good after the move below, as the cache then owns the same object.
    s = fresh.get();
    info->setLastStatement(text, std::move(fresh), foreign);
  }
  int count = s->BindParameterCount();
  for (int i = 1; i <= count; ++i) {
    const char* n = s->BindParameterName(i);
    // Drops the leading mark, so ":NAME" gives NAME. A bare "?" has no name and gives an empty
    // text, which keeps the positions right.
    names.Add(n && *n ? std::string(n + 1) : std::string());
  }
  return count;
}

namespace {

// The cells of the current result row. A cell is read through its column
// value: that one call takes the connection's mutex (an inner re-entry while
// a step loop holds it, TConnectionHold), the value's accessors take none.
// Reading the value this way is safe since the statement is used only under
// the database's lock.
class TResultCells {
 public:
  // The entry points are fetched once per result and not once per cell. Select must come before
  // the accessors and again after each step, as the value belongs to the current row.
  explicit TResultCells(TSQLite3Statement& s)
      : FStmt(s.Handle()),
        FColumnValue(s.Owner().Lib().sqlite3_column_value()),
        FType(s.Owner().Lib().sqlite3_value_type()),
        FInt(s.Owner().Lib().sqlite3_value_int()),
        FInt64(s.Owner().Lib().sqlite3_value_int64()),
        FDouble(s.Owner().Lib().sqlite3_value_double()),
        FText(s.Owner().Lib().sqlite3_value_text()),
        FBlob(s.Owner().Lib().sqlite3_value_blob()),
        FBytes(s.Owner().Lib().sqlite3_value_bytes()) {}
  // Selects a column of the row; its storage class (SQLITE_INTEGER, ...).
  int Select(int col) {
    FValue = FColumnValue(FStmt, col);
    return FType(FValue);
  }
  int32_t Int() const { return FInt(FValue); }
  int64_t Int64() const { return FInt64(FValue); }
  double Double() const { return FDouble(FValue); }
  // The value as UTF-8 text (converted in place by SQLite when it is not one).
  std::string_view TextUTF8() const {
    const unsigned char* t = FText(FValue);
    if (!t) {
      // Only a NULL has no text; anything else means the conversion failed.
      if (FType(FValue) != SQLITE_NULL) throw ESQLite3Error("SQLite3 error: out of memory reading a result text");
      return std::string_view();
    }
    // Text first, length second: the byte count is that of the form the value has just been given.
    // For the integer 12 it is 2.
    return std::string_view(reinterpret_cast<const char*>(t), static_cast<size_t>(FBytes(FValue)));
  }
  std::string_view Blob() const {
    const char* b = static_cast<const char*>(FBlob(FValue));
    // SQLite gives a null pointer for a blob of no bytes, so that reads as an empty view, as NULL
    // does.
    return b ? std::string_view(b, static_cast<size_t>(FBytes(FValue))) : std::string_view();
  }
  std::u16string TextUTF16() const {
    std::string_view v = TextUTF8();
    return DecodeUTF8(v.data(), static_cast<int>(v.size()));
  }

 private:
  sqlite3_stmt* FStmt;
  sqlite3_value* FValue = nullptr;
  decltype(&::sqlite3_column_value) FColumnValue;
  decltype(&::sqlite3_value_type) FType;
  decltype(&::sqlite3_value_int) FInt;
  decltype(&::sqlite3_value_int64) FInt64;
  decltype(&::sqlite3_value_double) FDouble;
  decltype(&::sqlite3_value_text) FText;
  decltype(&::sqlite3_value_blob) FBlob;
  decltype(&::sqlite3_value_bytes) FBytes;
};

// Holds the connection's own mutex (opened serialised) for a step loop, so
// that the library calls inside only re-enter it. No-op for a connection
// without one.
class TConnectionHold {
 public:
  explicit TConnectionHold(TSQLite3Database& db)
      : FLib(db.Lib()), FMutex(FLib.sqlite3_db_mutex()(db.Handle())) {
    // Held for the life of the object, so an exception inside the step loop releases the mutex as
    // well.
    FLib.sqlite3_mutex_enter()(FMutex);
  }
  ~TConnectionHold() { FLib.sqlite3_mutex_leave()(FMutex); }
  TConnectionHold(const TConnectionHold&) = delete;
  TConnectionHold& operator=(const TConnectionHold&) = delete;

 private:
  TSQLite3Library& FLib;
  sqlite3_mutex* FMutex;
};

[[noreturn]] void InvalidInteger(const std::string& col, const std::string& text) {
  throw EqvdbSQLiteError("TqvdbSQLite.loadStatement2Data: invalid integer data (" + col + ", " + text + ")");
}

// Converts a result cell by its column's field type into a sink: a table's
// fields, a storage's cells or a row block's cells. A sink has Null, Text,
// TextView (a text still in the statement's buffer), Wide, Int and Real; one
// whose kIntegerText is true also takes an integer of a text column as it is
// (IntegerText), instead of its text. NullAsZero: NULL reads as "" or 0.
template <bool NullAsZero, class Sink>
void ConvertColumn(TResultCells& r, int col, const TFieldDef& def, Sink& sink) {
  // The cell's storage class counts beside the declared type, since SQLite lets a column hold
  // values of other classes: an integer column may well contain text or a real.
  const int type = r.Select(col);
  auto textOf = [&] { return std::string(r.TextUTF8()); };
  switch (def.DataType) {
    case ftString:
    case ftBytes:
    case ftBlob:
      if (type == SQLITE_NULL) return NullAsZero ? sink.Text(col, std::string()) : sink.Null(col);
      // Blob bytes pass as they are. Text further down is converted from UTF-8 to ANSI unless it
      // is plain ASCII.
      if (type == SQLITE_BLOB) return sink.TextView(col, r.Blob());
      if constexpr (Sink::kIntegerText)
        if (type == SQLITE_INTEGER && def.DataType == ftString) return sink.IntegerText(col, r.Int64());
      if (std::string_view utf8 = r.TextUTF8(); IsAscii(utf8)) return sink.TextView(col, utf8);
      else return sink.Text(col, Utf8ToAnsi(utf8));
    case ftSmallint:
    case ftInteger:
    case ftLargeint: {
      bool is64 = def.DataType == ftLargeint;
      if (type == SQLITE_NULL) return NullAsZero ? sink.Int(col, 0, false) : sink.Null(col);
      if (type == SQLITE_INTEGER) return sink.Int(col, is64 ? r.Int64() : r.Int(), is64);
      if (type != SQLITE_FLOAT && type != SQLITE_TEXT && type != SQLITE_BLOB)
        throw EqvdbSQLiteError(FormatText("TqvdbSQLite.loadStatement2Data: unsupported column %s type %d (%s)",
                                          def.Name.c_str(), type, textOf().c_str()));
      std::string t = textOf();
      // A whole real in an integer column reads as a text like "12.0", so one trailing ".0" is
      // dropped and 12 remains. "12.5" still has its dot and is refused.
      if (t.size() >= 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
      if (t.find('.') != std::string::npos) InvalidInteger(def.Name, t);
      // Empty text in an integer column counts as NULL.
      if (t.empty()) return NullAsZero ? sink.Int(col, 0, false) : sink.Null(col);
      int64_t v = 0;
      auto tv = TrimView(t);
      auto res = std::from_chars(tv.data(), tv.data() + tv.size(), v);
      // The whole trimmed text must be one number that fits 64 bits: "12a" and a value too large
      // both end here.
      if (res.ec != std::errc() || res.ptr != tv.data() + tv.size()) InvalidInteger(def.Name, t);
      return sink.Int(col, is64 ? v : static_cast<int32_t>(v), is64);
    }
    case ftFloat:
      if (type == SQLITE_NULL) return NullAsZero ? sink.Real(col, 0.0) : sink.Null(col);
      return sink.Real(col, r.Double());
    case ftDate:
    case ftTime:
    case ftDateTime:
      if (type == SQLITE_NULL) return NullAsZero ? sink.Real(col, 0.0) : sink.Null(col);
      // A number is taken as a day value as it stands; texts go through ParseDBDateTime.
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return sink.Real(col, r.Double());
      return sink.Real(col, ParseDBDateTime(r.TextUTF8()));
    case ftWideString:
      if (type == SQLITE_NULL) return NullAsZero ? sink.Wide(col, std::u16string()) : sink.Null(col);
      if (type == SQLITE_BLOB) return sink.Wide(col, AnsiToWide(std::string(r.Blob())));
      return sink.Wide(col, r.TextUTF16());
    default:
      throw EqvdbSQLiteError(FormatText("TqvdbSQLite.loadStatement2Data: unsupported field %s type %d (%s)",
                                        def.Name.c_str(), int(def.DataType), textOf().c_str()));
  }
}

std::vector<TFieldDef> ColumnDefs(TSQLite3Statement& s) {
  std::vector<TFieldDef> defs;
  int n = s.ColumnCount();
  for (int i = 0; i < n; ++i) {
    // SQLite reports no declared type for an expression such as count(*), and the empty type maps
    // to a string. That is how an integer cell comes to stand in a text column.
    const char* decl = s.ColumnDeclType(i);
    defs.push_back(MapDeclType(Utf8ToAnsi(s.ColumnNameUTF8(i)), decl ? decl : ""));
  }
  return defs;
}

// Writes into the table's current row, which executeQuery appends before the cells and posts after
// them. Fields are reached by their place in the result, as they were added in that order.
struct TTableSink {
  static constexpr bool kIntegerText = false;
  TMemTable& T;
  explicit TTableSink(TMemTable& t) : T(t) {}
  void Null(int col) { T.Field(col)->Clear(); }
  void Text(int col, std::string v) { T.Field(col)->SetAsString(std::move(v)); }
  void TextView(int col, std::string_view v) { Text(col, std::string(v)); }
  void Wide(int col, std::u16string v) { T.Field(col)->SetAsWideString(std::move(v)); }
  void Int(int col, int64_t v, bool) { T.Field(col)->SetAsLargeInt(v); }
  void Real(int col, double v) { T.Field(col)->SetAsFloat(v); }
};

struct TStorageSink {
  static constexpr bool kIntegerText = false;
  IDBRowStorage& S;
  int Row = 0;
  explicit TStorageSink(IDBRowStorage& s) : S(s) {}
  // Frees what the cell held before it is overwritten, because texts, 64-bit integers and reals
  // are heap objects that the cell owns. Row must already name the row just added.
  TVarRec& Cell(int col) {
    TVarRec& c = S.Cell(Row, col);
    FreeVarRec(c);
    return c;
  }
  void Null(int col) { Cell(col) = TVarRec(); }
  void Text(int col, std::string v) {
    TVarRec& c = Cell(col);
    c.VType = vtAnsiString;
    // An empty text is a nil string (read as ""): NULL columns of a large
    // result cost no allocation each.
    c.VAnsiString = v.empty() ? nullptr : new std::string(std::move(v));
  }
  void TextView(int col, std::string_view v) { Text(col, std::string(v)); }
  void Wide(int col, std::u16string v) {
    TVarRec& c = Cell(col);
    c.VType = vtWideString;
    c.VWideString = new std::u16string(std::move(v));
  }
  void Int(int col, int64_t v, bool is64) {
    TVarRec& c = Cell(col);
    // Only the 64-bit form needs a heap object; a 32-bit value lies in the record itself.
    if (is64) {
      c.VType = vtInt64;
      c.VInt64 = new int64_t(v);
    } else {
      c.VType = vtInteger;
      c.VInteger = static_cast<int32_t>(v);
    }
  }
  void Real(int col, double v) {
    TVarRec& c = Cell(col);
    c.VType = vtExtended;
    c.VExtended = new long double(v);
  }
};

// The cells of a compact row block: texts copied into the block's own
// character blocks, no heap object per cell.
struct TBlockSink {
  static constexpr bool kIntegerText = true;
  TDBRowBlock& B;
  // ReadQueryRows points this at each new row; no cell may be written before that.
  TDBCell* Row = nullptr;
  explicit TBlockSink(TDBRowBlock& b) : B(b) {}
  void Null(int col) { Row[col] = TDBCell(); }
  void Text(int col, std::string v) { TextView(col, v); }
  void TextView(int col, std::string_view v) {
    TDBCell& c = Row[col];
    c.Kind = TDBCell::kText;
    // The view lies in the statement's buffer, which the next step may overwrite, so the block
    // takes its own copy.
    c.Text = B.KeepText(v);
    c.Len = static_cast<uint32_t>(v.size());
  }
  // Keeps the number under a kind of its own: no digits are stored, and a reader can still tell it
  // from a cell of a true integer column.
  void IntegerText(int col, int64_t v) {
    TDBCell& c = Row[col];
    c.Kind = TDBCell::kIntegerText;
    c.Int = v;
    c.Len = 0;
  }
  void Wide(int col, std::u16string v) {
    TDBCell& c = Row[col];
    c.Kind = TDBCell::kWideText;
    c.Wide = B.KeepWide(v);
    c.Len = static_cast<uint32_t>(v.size());
  }
  void Int(int col, int64_t v, bool is64) {
    TDBCell& c = Row[col];
    c.Kind = is64 ? TDBCell::kInt64 : TDBCell::kInteger;
    c.Int = is64 ? v : static_cast<int32_t>(v);
    c.Len = 0;
  }
  void Real(int col, double v) {
    TDBCell& c = Row[col];
    c.Kind = TDBCell::kFloat;
    c.Float = v;
    c.Len = 0;
  }
};

}  // namespace

// Reads the whole result into a memory table and leaves it on the first row. The statement is
// prepared for this call and not cached. NULL stays NULL here, whereas prepareQuery and readQuery
// turn it into an empty text or 0.
TIntfPtr<IDataSetLnk> TqvdbSQLite::executeQuery(const std::string& db, const TStrings& script,
                                                TOpenArray params) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  TLock g(info->BaseLock());
  auto s = info->dbObject().Prepare(script.Text());
  BindParams(*s, params);
  std::vector<TFieldDef> defs = ColumnDefs(*s);
  if (defs.empty()) {
    s->Step();
    // A statement without result columns is run and answered by a link that holds no table, not by
    // a null pointer.
    return TIntfPtr<IDataSetLnk>(new TDataSetOwnerLink(nullptr));
  }
  auto table = std::make_unique<TMemTable>("SomeUniqueName");
  for (auto& d : defs) table->FieldDefs().Add(d.Name, d.DataType, d.Size);
  table->Open();
  TTableSink sink(*table);
  TResultCells cells(*s);
  int rc;
  while ((rc = s->Step()) == SQLITE_ROW) {
    table->Append();
    for (int c = 0; c < static_cast<int>(defs.size()); ++c) ConvertColumn<false>(cells, c, defs[c], sink);
    table->Post();
  }
  // The loop ends at the first code that is not a row. Anything but SQLITE_DONE is an error, so a
  // broken read is not mistaken for a short result.
  if (rc != SQLITE_DONE) info->dbObject().Check(rc, script.Text());
  table->First();
  return TIntfPtr<IDataSetLnk>(new TDataSetOwnerLink(std::move(table)));
}

namespace {

// Steps a read query into the rows makeRows(column names) gives, through a
// sink of type Sink; nil when the statement has no result columns (it is
// run once all the same).
template <class Sink, class Bind, class MakeRows>
auto ReadQueryRows(TSQLiteBaseInfo& info, const TStrings& script, Bind bind, MakeRows makeRows)
    -> decltype(makeRows(std::vector<std::string>{})) {
  // Held until the last row is read, so the whole result is read without another thread's
  // statement on this base in between.
  TLock g(info.BaseLock());
  auto s = info.dbObject().Prepare(script.Text());
  bind(*s);
  std::vector<TFieldDef> defs = ColumnDefs(*s);
  if (defs.empty()) {
    s->Step();
    return nullptr;
  }
  std::vector<std::string> names;
  for (auto& d : defs) names.push_back(d.Name);
  // Made from the column names before the first step, so a result without rows still knows its
  // columns.
  auto rows = makeRows(names);
  Sink sink(*rows);
  TResultCells cells(*s);
  const int count = static_cast<int>(defs.size());
  int rc;
  {
    TConnectionHold hold(info.dbObject());
    while ((rc = s->Step()) == SQLITE_ROW) {
      sink.Row = rows->AddRow();
      for (int c = 0; c < count; ++c) ConvertColumn<true>(cells, c, defs[c], sink);
    }
  }
  if (rc != SQLITE_DONE) info.dbObject().Check(rc, script.Text());
  return rows;
}

}  // namespace

// Gives rows of separate variant records. The answer is null when the statement has no result
// columns, so callers here test it before they read rows.
IDBRowStoragePtr TqvdbSQLite::prepareQuery(const std::string& db, const TStrings& script, TOpenArray params) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  return ReadQueryRows<TStorageSink>(
      *info, script, [&](TSQLite3Statement& s) { BindParams(s, params); },
      [](const std::vector<std::string>& names) { return CreateRowStorage(names); });
}

// The same read as prepareQuery, but into one compact block, for which an integer in a text column
// stays a number.
TDBRowBlockPtr TqvdbSQLite::readQuery(const std::string& db, const TStrings& script, TOpenArray params) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  return ReadQueryRows<TBlockSink>(
      *info, script, [&](TSQLite3Statement& s) { BindParams(s, params); },
      [](const std::vector<std::string>& names) { return TDBRowBlockPtr(new TDBRowBlock(names)); });
}

void TqvdbSQLite::openQVDataBase(const std::string& db, const IQVDatabaseConfigPtr& config) const {
  TSQLite3Library& lib = Library();
  // 0 is a library built without mutexes, which cannot serve several threads. 1 is serialised; 2
  // is multi-thread, where the FULLMUTEX flag below still gives this connection its mutex.
  int mode = lib.sqlite3_threadsafe()();
  if (mode == 0)
    throw Exception(std::string("Invalid version ") + lib.Name() + " (" + lib.sqlite3_libversion()() +
                    "): multi-threading not supported");
  if (mode != 1 && mode != 2) throw Exception("Unknown threadsafe mode " + lib.Name() + " " + IntToStr(mode));
  auto conn = NewConnection();
  // A connection text may carry the multi-user option of other engines; it
  // is no part of a SQLite file name (opening would create a new file).
  std::string file = config->GetFileName();
  static const std::string kMultiUsers = ",multiusers";
  // "base.db,multiusers" opens base.db, whatever the case of the option. A name that is nothing
  // but the option is left alone.
  if (file.size() > kMultiUsers.size() &&
      SameText(std::string_view(file).substr(file.size() - kMultiUsers.size()), kMultiUsers))
    file.resize(file.size() - kMultiUsers.size());
  // FULLMUTEX serialises the calls on this connection. backupDataBase steps its copy without
  // BaseLock and depends on that.
  conn->OpenV2(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX);
  const platform::TSecret key = config->GetPassword();
  KeyConnection(*conn, key);
  TSQLiteBaseInfoPtr info;
  try {
    RegisterFunctions(*conn);
    // Taken before the connection moves into the base, as conn is empty after that.
    sqlite3* h = conn->Handle();
    info = CreateSQLiteBaseInfo(this, db, std::move(conn));
    {
      TLock g(info->BaseLock());
      info->SetKey(key);
    }
    lib.sqlite3_update_hook()(h, &UpdateHook, info.Get());
    lib.sqlite3_set_authorizer()(h, &ForeignSQLAuthorizer, info.Get());
    lib.sqlite3_progress_handler()(h, TSQLInterruptScope::kInterruptCheckSteps, &InterruptCheck, info.Get());
    // Durability: write-ahead log with normal syncing never corrupts a file on
    // a crash (see docs/database.md for the cost against an in-memory journal).
    for (const char* pragma : {"PRAGMA journal_mode=WAL;", "PRAGMA synchronous=NORMAL;", "PRAGMA busy_timeout=5000;"})
      executeQueries(db, OneLine(pragma), {});
  } catch (...) {
    closeQVDataBase(db);
    throw;
  }
  // A temporary table belongs to this connection and goes with it, so the task counts start afresh
  // each time the database is opened.
  executeQueries(db, OneLine("CREATE TEMP TABLE [TRANLOCKLIST] ([DBJOB] CHARACTER(38) PRIMARY KEY, [TASKS] INT32);"),
                 {});
  info->LoadTranInfos();
}

// Ends the connection but leaves the entry in the map, with its configuration. Answers false for a
// name the map does not have; a second close finds nothing to do and gives true again.
bool TqvdbSQLite::closeQVDataBase(const std::string& db) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, false);
  if (!info) return false;
  info->Close();
  return true;
}

// BaseLock is held for the call and not for the whole transaction, so other threads can reach the
// connection between statements. The same goes for the commit and the rollback below.
void TqvdbSQLite::InternalStartTransaction(const std::string& db) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  TLock g(info->BaseLock());
  info->dbObject().BeginTransaction();
}

void TqvdbSQLite::InternalCommit(const std::string& db) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  TLock g(info->BaseLock());
  info->dbObject().Commit();
}

void TqvdbSQLite::InternalRollback(const std::string& db) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  TLock g(info->BaseLock());
  info->dbObject().Rollback(true);
}

bool TqvdbSQLite::InternalIsInTransaction(const std::string& db) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  // Under BaseLock, so that a closing database is never read after its connection went.
  TLock g(info->BaseLock());
  return info->Connected() && info->dbObject().InTransaction();
}

void TqvdbSQLite::qvDataBaseInfo(const std::string& db, TStrings& info) const {
  FindDataBaseInfo(db, true);  // a name not open is an error, as everywhere
  // Rows of seq, name, file (the pragma's table form is missing from some builds).
  std::string file;
  IDBRowStoragePtr files = prepareQuery(db, OneLine("PRAGMA database_list"), {});
  for (int i = 0; files && i < files->RowCount(); ++i)
    if (VarRecToStr(files->GetRow(i)[1]) == "main") file = VarRecToStr(files->GetRow(i)[2]);
  IDBRowStoragePtr page = prepareQuery(db, OneLine("PRAGMA page_size"), {});
  info.SetValue("filename", file);
  info.SetValue("page_size", page && page->RowCount() > 0 ? VarRecToStr(page->GetRow(0)[0]) : std::string());
}

IQVDatabaseConfigPtr TqvdbSQLite::getDatabaseConfig(const std::string& db) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, false);
  return info ? info->GetConfig() : nullptr;
}

void TqvdbSQLite::setDatabaseConfig(const std::string& db, const IQVDatabaseConfigPtr& config) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, false);
  // A configuration may arrive before the database is opened. A base without a connection holds it
  // until CreateSQLiteBaseInfo hands it on.
  if (!info) info = CreateSQLiteBaseInfo(this, db, nullptr);
  info->SetConfig(config);
}

int TqvdbSQLite::checkIntegrity(const IQVDatabaseConfigPtr& config, const std::string& tempName) const {
  try {
    openQVDataBase(tempName, config);
  } catch (const ESQLite3Error&) {
    return 1000;
  } catch (const EqvdbIOintf&) {
    return 1000;  // the file is no database: the first statement fails
  }
  int result = 0;
  try {
    IDBRowStoragePtr rows = prepareQuery(tempName, OneLine("pragma quick_check;"), {});
    std::string text = rows && rows->RowCount() > 0 ? VarRecToStr(rows->GetRow(0)[0]) : "";
    if (!SameText(text, "ok")) {
      TStringList lines;
      lines.SetText(text);
      // A message of two lines gives 2; an empty answer still counts as 1, so it is not taken for
      // a sound file.
      result = std::max(1, lines.Count());
    }
  } catch (...) {
    closeQVDataBase(tempName);
    throw;
  }
  closeQVDataBase(tempName);
  return result;
}

IDBVersionManagerPtr TqvdbSQLite::getVersionManager(const std::string& db) const {
  // The base information is itself the version manager. getTranInfo and getDBChecker hand out the
  // same object under other interfaces.
  return IDBVersionManagerPtr(FindDataBaseInfo(db, true).Get());
}

IDBTranInfoPtr TqvdbSQLite::getTranInfo(const std::string& db) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  // A read-only base offers no transaction information, since SaveRecord refuses to write for one.
  if (info->GetReadOnly()) return nullptr;
  return IDBTranInfoPtr(info.Get());
}

IDBCheckerPtr TqvdbSQLite::getDBChecker(const std::string& db) const {
  return IDBCheckerPtr(FindDataBaseInfo(db, true).Get());
}

void TqvdbSQLite::attachDataBase(const std::string& db, const std::string& fileName, const std::string& alias) const {
  TVarRec p[] = {VarRecAnsiString(&fileName)};
  // The file name can be bound, but an alias is an identifier and cannot, so it is quoted into the
  // text.
  executeQueries(db, OneLine("ATTACH DATABASE :FILENAME AS " + QuoteIdent(alias) + " ;"), p);
}

void TqvdbSQLite::attachDataBaseTran(const std::string& db, const std::string& fileName,
                                     const std::string& alias) const {
  TVarRec p[] = {VarRecAnsiString(&fileName)};
  executeScript(this, db, OneLine("ATTACH DATABASE :FILENAME AS " + QuoteIdent(alias)), p);
}

// Replaces the content of names. With a schema the list is that of an attached database, as each
// one has a sqlite_master of its own.
void TqvdbSQLite::getTableList(const std::string& db, const std::string& schema, TStrings& names) const {
  names.Clear();
  std::string sql = schema.empty() ? "SELECT name FROM sqlite_master WHERE type = 'table'"
                                   : "SELECT name FROM " + QuoteIdent(schema) + ".sqlite_master WHERE type = 'table'";
  IDBRowStoragePtr rows = prepareQuery(db, OneLine(sql), {});
  for (int i = 0; rows && i < rows->RowCount(); ++i) names.Add(VarRecToStr(rows->GetRow(i)[0]));
}

TIntfPtr<IDataSetLnk> TqvdbSQLite::openTable(const std::string& db, const std::string& table) const {
  try {
    // Leaves out rows whose DBSTATUS is -1; a NULL counts as 0 and stays. In a table without that
    // column this query fails, and the one below reads all rows. The brackets matter: SQLite may
    // take an unknown name in double quotes for a string, and then nothing would fail.
    return executeQueryText(this, db, "select * from " + QuoteIdent(table) + " where IFNULL([DBSTATUS], 0) <> -1", {});
  } catch (const Exception&) {
    return executeQueryText(this, db, "select * from " + QuoteIdent(table), {});
  }
}

void TqvdbSQLite::setDBNotify(const std::string& db, const IQVDBNotifyPtr& notify) const {
  if (TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, false)) info->SetNotify(notify);
}

void TqvdbSQLite::setReadOnly(const std::string& db, bool readOnly) const {
  FindDataBaseInfo(db, true)->SetReadOnly(readOnly);
}

// Counts the running tasks of a job in TRANLOCKLIST. With no row yet the inner SELECT gives NULL
// and COALESCE makes it 1; the next call finds 1 and stores 2. REPLACE keeps one row per job,
// because DBJOB is the primary key.
void TqvdbSQLite::dbTaskInit(const std::string& db, const std::string& task) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  std::string job = AnsiUpperCase(task);
  // Given twice because :DBJOBONE and :DBJOBTWO are two parameters to SQLite.
  TVarRec p[] = {VarRecAnsiString(&job), VarRecAnsiString(&job)};
  TStringList sql;
  sql.Add("INSERT OR REPLACE INTO TRANLOCKLIST ([DBJOB], [TASKS])");
  sql.Add("VALUES (:DBJOBONE,  COALESCE((SELECT [TASKS] + 1 FROM [TRANLOCKLIST] WHERE [DBJOB] = :DBJOBTWO), 1));");
  // The read-only test comes first, so such a base is refused before anything is written.
  if (info->GetReadOnly() || executeQueries(db, sql, p) != 1)
    throw EqvdbIOintf("Tqvdb.dbTaskInit: unable to save task info (base: " + db + ", task: " + task + ")");
}

void TqvdbSQLite::dbTaskDone(const std::string& db, const std::string& task) const {
  std::string job = AnsiUpperCase(task);
  TVarRec p[] = {VarRecAnsiString(&job)};
  // The row stays when its count falls to 0. A job that was never begun changes no row and is
  // reported as an error.
  if (executeQueries(db, OneLine("UPDATE [TRANLOCKLIST] SET [TASKS] = [TASKS] - 1 WHERE [DBJOB] = :DBJOB"), p) != 1)
    throw EqvdbIOintf("Tqvdb.dbTaskInit: unable to save task info (base: " + db + ", task: " + task + ")");
}

// Counts for backups that reach their first step after this call, as each reads the limit once to
// set its deadline.
void TqvdbSQLite::SetBackupTimeLimitForTest(int64_t ms) { gBackupTimeLimitMs = ms; }

// Copies an open database while it stays in use. BaseLock is held to begin and to finish the copy
// but not during the steps, so statements of other threads can run between them.
void TqvdbSQLite::backupDataBase(const std::string& db, const std::string& target) const {
  namespace fs = std::filesystem;
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  TSQLite3Library& lib = Library();
  // The copy goes to a temporary file beside the target and replaces the
  // target only when complete and synced: a failed backup keeps the old one.
  const std::string temp = target + ".backup-tmp";
  std::error_code ec;
  // A file left by a broken run must not become the destination. That there is none is no error,
  // as ec takes the result.
  fs::remove(temp, ec);
  auto dest = NewConnection();
  sqlite3_backup* b = nullptr;
  auto finish = [&] {
    // The backup is finished before dest is closed, because it still uses that connection. b is
    // null once finished, so it is not finished twice.
    if (b) {
      TLock g(info->BaseLock());
      lib.sqlite3_backup_finish()(b);
      b = nullptr;
    }
    dest->Close();
  };
  try {
    {
      TLock g(info->BaseLock());
      dest->Open(temp);
      // The copy is keyed like its source before the first page goes in.
      KeyConnection(*dest, info->Key());
      b = lib.sqlite3_backup_init()(dest->Handle(), "main", info->dbObject().Handle(), "main");
      if (!b) dest->Check(lib.sqlite3_extended_errcode()(dest->Handle()), "backup of " + db + " to " + target);
    }
    const int64_t deadline = platform::Clock().NowMs() + gBackupTimeLimitMs.load();
    int errors = 0;
    for (;;) {
      // 100 pages a turn, which is 400 KB with pages of 4096 bytes; a short turn keeps others from
      // waiting long.
      int rc = lib.sqlite3_backup_step()(b, 100);
      if (rc == SQLITE_DONE) break;
      if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        // Busy and locked are expected while others write: after a short wait the copy goes on,
        // and the count of errors starts again. Other codes are tried again after 100 ms, and the
        // eleventh in a row ends the backup.
        errors = 0;
        if (rc != SQLITE_OK) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else if (++errors > 10) {
        throw EqvdbSQLiteError(
            FormatText("%s.backupDataBase: sqlite3_backup_step error %d", ClassName().c_str(), rc));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      // Tested after the step, so a copy whose last step has just succeeded does not fail by its
      // time.
      if (platform::Clock().NowMs() >= deadline)
        throw EqvdbSQLiteError(ClassName() + ".backupDataBase: time limit exceeded for " + target);
    }
    int rc;
    {
      TLock g(info->BaseLock());
      // Finishing also reports an error that a step ran into, so its code is checked before the
      // copy is taken as complete. It frees the backup whatever the code, hence b is cleared
      // first.
      rc = lib.sqlite3_backup_finish()(b);
      b = nullptr;
    }
    if (rc != SQLITE_OK) dest->Check(rc, "backup of " + db + " to " + target);
    dest->Close();
    // The order carries the promise: the content is on disk before the rename puts it in the
    // target's place, and the folder is synced last so that the new name lasts too.
    if (!platform::SyncFile(temp)) throw EqvdbSQLiteError(ClassName() + ".backupDataBase: cannot sync " + temp);
    fs::rename(temp, target);
    platform::SyncFolderOf(target);
  } catch (...) {
    try {
      finish();
    } catch (...) {
      RethrowIfTaskTerminate();
    }
    fs::remove(temp, ec);
    throw;
  }
}

// ---- the plain kind ---------------------------------------------------------------------------------

TqvdbSQLiteCMN& TqvdbSQLiteCMN::Engine() {
  // Made on first use and shared by the whole process; the databases are told apart by the name
  // each method is given.
  static TqvdbSQLiteCMN e;
  return e;
}

bool TqvdbSQLiteCMN::isDataBaseFile(const std::string& fileName) const {
  return checkFileSignature(fileName, "SQLite format 3");
}

// The plain kind has no use for a password, so the parameter is left unnamed.
void TqvdbSQLiteCMN::createDataBase(const std::string& fileName, const platform::TSecret&) const {
  TSQLite3Database conn(Library());
  conn.Open(fileName);
  conn.Close();
}

// Hands over the address of a static object, which stays good until the program ends.
void InitSQLiteCMN() { RegisterQVDBEngine("sql", &TqvdbSQLiteCMN::Engine()); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EqvdbIOintf)
QV_CLASS_IMPL(EqvSQLLiteError)
QV_CLASS_IMPL(EqvdbSQLiteError)
QV_CLASS_IMPL(TSQliteTranInfo)
QV_CLASS_IMPL(TSQLiteBaseInfo)
QV_CLASS_IMPL(TqvdbSQLite)
QV_CLASS_IMPL(TqvdbSQLiteCMN)
}  // namespace qv
