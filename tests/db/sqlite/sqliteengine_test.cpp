// The plain SQLite engine on real files: statements and their values,
// change recording, transactions, transaction records, integrity checks,
// backups and concurrent use.
#include "db/sqlite/sqliteengine.h"

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "db/sqlite/sqlite3lib.h"
#include "db/sqlite/sqlite_fixture.h"
#include "base/lang/langconv.h"
#include "platform/clock.h"

namespace qv {
namespace {

using SQLiteEngine = dbtest::SQLiteFixture;
// Shorthand for the engine. Calls that work on an open database pick it by the name passed first,
// the same name a test gave to Open.
const TqvdbSQLiteCMN& E() { return TqvdbSQLiteCMN::Engine(); }

TEST_F(SQLiteEngine, OnlyTheFirstStatementRunsAndChangesAreCounted) {
  Open("m", "m.db");
  Exec("m", "CREATE TABLE t (a INT32)");
  // The script holds two inserts but the result is 1 and the table ends up with one row:
  // everything after the first statement is dropped without an error.
  EXPECT_EQ(Exec("m", "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);"), 1);
  EXPECT_EQ(Scalar("m", "SELECT COUNT(*) FROM t"), 1);
  EXPECT_EQ(Exec("m", "SELECT * FROM t"), 1);  // the last change count stays
  // Failures name the code, the error, the database, the script and the values.
  try {
    // The failure may arrive as either of two exception classes, so both handlers check the same
    // text. Any other type escapes and fails the test, and FAIL() catches the case where nothing
    // is thrown.
    Exec("m", "INSERT INTO missing VALUES (:A)", {VarRecInt(7)});
    FAIL();
  } catch (const EqvdbIOintf& e) {
    EXPECT_NE(e.Message().find("no such table: missing"), std::string::npos) << e.Message();
  } catch (const ESQLite3Error& e) {
    EXPECT_NE(e.Message().find("no such table: missing"), std::string::npos) << e.Message();
  }
}

TEST_F(SQLiteEngine, ValuesReadBackByDeclaredType) {
  Open("v", "v.db");
  Exec("v", "CREATE TABLE t (i INT32, b INT64, f FLOAT, s CHARACTER(10), w STRING(10), d DATETIME, x BLOB)");
  long double real = 12.0L;
  int64_t big = 5;
  // Only three of the seven columns are given, so s, w, d and x are NULL for the checks below. The
  // INT32 column has integer affinity in SQLite, so the real 12.0 is stored as the integer 12.
  Exec("v", "INSERT INTO t (i, b, f) VALUES (?, ?, ?)", {VarRecExtended(&real), VarRecInt64(&big), VarRecInt(1)});
  IDBRowStoragePtr r = Query("v", "SELECT * FROM t");
  ASSERT_EQ(r->RowCount(), 1);
  const TArrayOfConst& row = r->GetRow(0);
  EXPECT_EQ(VarRecToInt64(row[0]), 12);  // the real 12.0 in an integer column
  EXPECT_EQ(row[1].VType, vtInt64);
  EXPECT_EQ(VarRecToStr(row[3]), "");  // NULL text
  EXPECT_EQ(VarRecToExtended(row[5]), 0.0L);  // NULL date
  // 12.5 cannot become an integer without loss, so SQLite keeps it as a real even in an INT32
  // column. Reading it must then fail, with the column and the value in the message, instead of
  // rounding silently.
  Exec("v", "UPDATE t SET i = 12.5");
  try {
    Query("v", "SELECT i FROM t");
    FAIL();
  } catch (const EqvdbSQLiteError& e) {
    EXPECT_EQ(e.Message(), "TqvdbSQLite.loadStatement2Data: invalid integer data (i, 12.5)");
  }
  // For numbers the row storage has no NULL: both the integer and the float read back as zero. The
  // data set opened below is the way to tell NULL from 0.
  Exec("v", "UPDATE t SET i = NULL, f = NULL");
  r = Query("v", "SELECT i, f FROM t");
  EXPECT_EQ(VarRecToInt64(r->GetRow(0)[0]), 0);
  EXPECT_EQ(VarRecToExtended(r->GetRow(0)[1]), 0.0L);
  // In a table, NULL stays NULL.
  TIntfPtr<IDataSetLnk> link = executeQueryText(&E(), "v", "SELECT i, s FROM t", {});
  EXPECT_TRUE(link->FieldByName("i")->IsNull());
}

// The compact block of a result holds, cell for cell, what the row storage
// of the same result holds: kinds, NULLs read as zero or "", 8-bit texts,
// blob bytes, wide texts, a text larger than a block of characters, rows
// over several blocks of cells, and expressions without a declared type
// (integers of any size, NULLs, texts, reals: all read as text).
TEST_F(SQLiteEngine, CompactBlockHoldsWhatTheRowStorageHolds) {
  Open("c", "c.db");
  Exec("c", "CREATE TABLE t (i INT32, b INT64, f FLOAT, s CHARACTER(10), w STRING(10), d DATETIME, x BLOB)");
  // The accented text is one byte per character and not valid UTF-8, so it shows whether both text
  // columns convert it. The explicit length 3 for the blob is needed because its first byte is
  // zero, where a plain literal would end.
  std::string accented = "caf\xE9", big(100000, 'z');
  IDBBlobValuePtr blob = CreateBlobValue(std::string("\0\xFF\x01", 3));
  Exec("c", "INSERT INTO t VALUES (1, 9000000000, 1.25, ?, ?, '2024-03-01T12:30:05.000', ?)",
       {VarRecAnsiString(&accented), VarRecAnsiString(&accented), VarRecInterface(blob.Get())});
  Exec("c", "INSERT INTO t (i, s) VALUES (2, '')");
  Exec("c", "INSERT INTO t (i, s, x) VALUES (3, ?, ?)", {VarRecAnsiString(&big), VarRecAnsiString(&big)});
  // Adds rows 4 to 1500, which with the three rows above makes 1500. They leave w, d and x NULL,
  // so the long run of rows also covers empty cells.
  Exec("c", "WITH RECURSIVE n(k) AS (SELECT 4 UNION ALL SELECT k + 1 FROM n WHERE k < 1500) "
            "INSERT INTO t (i, b, f, s) SELECT k, k * 3, k / 4.0, 'row ' || k FROM n");
  // The four computed columns have no declared type. The smallest 64-bit integer is written as a
  // subtraction because SQLite would read its digits alone as a real. For rows 2 and 3, b is NULL,
  // so b - 1 is NULL too.
  const char* sql =
      "SELECT *, i + 0 AS e, CASE i WHEN 1 THEN -9223372036854775807 - 1 ELSE b - 1 END AS big, "
      "'n' || i AS tx, b / 2.0 AS half FROM t ORDER BY i";
  // One SQL text is run through both readers, and ORDER BY i fixes the row order, so cells can be
  // compared by position: row index r holds i = r + 1.
  IDBRowStoragePtr rows = Query("c", sql);
  TStringList text;
  text.SetText(sql);
  TDBRowBlockPtr block = E().readQuery("c", text, {});
  ASSERT_TRUE(block);
  ASSERT_EQ(block->RowCount(), rows->RowCount());
  ASSERT_EQ(block->RowCount(), 1500);
  ASSERT_EQ(block->ColumnCount(), rows->ColumnCount());
  // Column lookup ignores case in both forms of the result: "x" in one finds the same index as "X"
  // in the other.
  EXPECT_EQ(block->IndexOfColumn("x"), rows->IndexOfColumn("X"));
  EXPECT_EQ(block->IndexOfColumn("missing"), -1);
  TDBCellValue value;
  for (int r = 0; r < rows->RowCount(); ++r)
    for (int c = 0; c < rows->ColumnCount(); ++c) {
      const TVarRec& want = rows->GetRow(r)[static_cast<size_t>(c)];
      // One TDBCellValue serves all cells in turn, so each value is compared before the next call
      // to Of.
      const TVarRec& got = value.Of(block->Row(r)[c]);
      // The kinds must match before the values are compared, since the branches below choose the
      // conversion by the expected kind. The last branch takes what is left as an integer.
      ASSERT_EQ(got.VType, want.VType) << r << "," << c;
      if (want.VType == vtExtended) EXPECT_EQ(VarRecToExtended(got), VarRecToExtended(want)) << r << "," << c;
      else if (want.VType == vtWideString) EXPECT_EQ(VarRecToWideStr(got), VarRecToWideStr(want)) << r << "," << c;
      else if (want.VType == vtAnsiString) EXPECT_EQ(VarRecToStr(got), VarRecToStr(want)) << r << "," << c;
      else EXPECT_EQ(VarRecToInt64(got), VarRecToInt64(want)) << r << "," << c;
    }
  EXPECT_EQ(VarRecToStr(value.Of(block->Row(0)[3])), accented);
  EXPECT_EQ(VarRecToStr(value.Of(block->Row(0)[6])), std::string("\0\xFF\x01", 3));
  EXPECT_EQ(VarRecToStr(value.Of(block->Row(2)[3])), big);
  // Index 1499 is the last row, i = 1500, far beyond the first block of cells. Its b is 1500 * 3 =
  // 4500, hence the 4499 expected for b - 1 below.
  EXPECT_EQ(VarRecToStr(value.Of(block->Row(1499)[3])), "row 1500");
  const int wide = block->IndexOfColumn("BIG");
  EXPECT_EQ(VarRecToStr(value.Of(block->Row(0)[wide])), "-9223372036854775808");
  EXPECT_EQ(value.Of(block->Row(1)[wide]).VType, vtAnsiString);  // NULL: ""
  EXPECT_EQ(VarRecToStr(value.Of(block->Row(1)[wide])), "");
  EXPECT_EQ(VarRecToStr(value.Of(block->Row(1499)[wide])), "4499");
  EXPECT_EQ(VarRecToStr(value.Of(block->Row(1499)[block->IndexOfColumn("E")])), "1500");
}

// A bracketed name is one identifier whatever it holds: a "]" cannot end
// the bracket early and let the rest of the name into the statement.
TEST_F(SQLiteEngine, BracketedNamesStayOneIdentifier) {
  Open("b", "b.db");
  Exec("b", "CREATE TABLE keep (k INT32)");
  // The names mix opening, closing and doubled brackets with a backtick, another SQLite quote
  // character. The last one would drop the table keep if its first "]" ended the identifier.
  const std::string names[] = {"PLAIN", "A[B", "A]B", "]", "A]]B", "A`B]", "x] INT32); DROP TABLE keep; --"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string id = BracketIdent(name);
    // Only names without "]" have a fixed quoted form here. For the others the test does not
    // prescribe the text, only that the result works as one identifier.
    if (name.find(']') == std::string::npos) {
      EXPECT_EQ(id, "[" + name + "]");
    }
    // The same name serves as table and as column, so the quoted form is tried in CREATE, INSERT,
    // SELECT and WHERE.
    Exec("b", "CREATE TABLE " + id + " (" + id + " INT32)");
    Exec("b", "INSERT INTO " + id + " (" + id + ") VALUES (7)");
    IDBRowStoragePtr r = Query("b", "SELECT " + id + " FROM " + id + " WHERE " + id + " = 7");
    ASSERT_EQ(r->RowCount(), 1);
    EXPECT_EQ(r->GetColumnName(0), UpperCase(name));
    // The raw name is bound as a value, not quoted, and compared with what SQLite recorded in its
    // schema table. This proves that the identifier was stored exactly, with no bracket lost or
    // doubled.
    std::string table = name;
    std::vector<TVarRec> p{VarRecAnsiString(&table)};
    EXPECT_EQ(Query("b", "SELECT name FROM sqlite_master WHERE type = 'table' AND name = :N",
                    TOpenArray(p.data(), p.size()))
                  ->RowCount(),
              1);
  }
  // The count is 0 because keep was never filled. The point is that the query runs at all: had the
  // last name broken out of its brackets, the table would be gone.
  EXPECT_EQ(Scalar("b", "SELECT COUNT(*) FROM keep"), 0);
}

TEST_F(SQLiteEngine, TheInformationListNamesTheFileAndItsPageSize) {
  Open("i", "i.db");
  EXPECT_EQ(Info("i"), "filename=" + Path("i.db") + ",page_size=4096");
  // An unknown database name is an error, not an empty list.
  EXPECT_THROW(Info("not-open"), EqvdbIOintf);
}

TEST_F(SQLiteEngine, TextsAreStoredAsUTF8AndBlobsAsBytes) {
  Open("t", "t.db");
  Exec("t", "CREATE TABLE t (s CHARACTER(10), x BLOB)");
  std::string text = "caf\xE9";  // 8-bit code page
  IDBBlobValuePtr blob = CreateBlobValue(std::string("\0\xFF\x01", 3));
  Exec("t", "INSERT INTO t VALUES (?, ?)", {VarRecAnsiString(&text), VarRecInterface(blob.Get())});
  std::string hex;
  // The expected bytes come from the conversion function itself, while hex() shows what SQLite
  // really stored. Reading s back as text alone would not reveal a wrong encoding that is undone
  // on the way out.
  for (unsigned char c : AnsiToUtf8(text)) hex += FormatText("%02X", c);
  EXPECT_EQ(Text("t", "SELECT hex(s) FROM t"), hex);
  EXPECT_EQ(hex.size(), 10u);  // the last character takes two bytes in UTF-8
  EXPECT_EQ(Text("t", "SELECT s FROM t"), text);
  EXPECT_EQ(Text("t", "SELECT x FROM t"), std::string("\0\xFF\x01", 3));
  // A name never changes a statement: it is quoted as an identifier.
  TStringList names;
  // The schema name tries to close the quotes and add a second statement. Quoted as one identifier
  // it is merely a schema that does not exist, so the call throws, and the count below shows that
  // t survived.
  EXPECT_THROW(E().getTableList("t", "main\"; DROP TABLE t; --", names), Exception);
  EXPECT_EQ(Scalar("t", "SELECT COUNT(*) FROM t"), 1);
}

// A statement stays cached after a run: it must hold none of that run's
// values (texts are bound where they lie, without a copy), and a value a
// later run leaves out is NULL as on a freshly prepared statement.
TEST_F(SQLiteEngine, ACachedStatementKeepsNoValueOfTheLastRun) {
  Open("c", "c.db");
  Exec("c", "CREATE TABLE t (k INT32, s CHARACTER(40), n INT32)");
  // All three runs use this exact text, so the later ones can meet the cached statement with
  // whatever the run before left bound.
  const std::string insert = "INSERT INTO t VALUES (?, ?, ?)";
  {
    std::string text(40, 'a');  // longer than a string keeps in place
    Exec("c", insert, {VarRecInt(1), VarRecAnsiString(&text), VarRecInt(5)});
    // Overwrites the characters after the run, and the closing brace then frees them. A row or
    // statement still relying on this memory would show 'z' or garbage instead of the 40 'a'
    // expected below.
    text.assign(40, 'z');
  }
  // One value for three markers: s and n must come out NULL, not as the text and the 5 of the
  // first run.
  Exec("c", insert, {VarRecInt(2)});
  std::string other = "caf\xE9";  // converted, not bound in place
  Exec("c", insert, {VarRecInt(3), VarRecAnsiString(&other)});
  EXPECT_EQ(Text("c", "SELECT s FROM t WHERE k = 1"), std::string(40, 'a'));
  EXPECT_EQ(Scalar("c", "SELECT COUNT(*) FROM t WHERE k = 2 AND s IS NULL AND n IS NULL"), 1);
  EXPECT_EQ(Text("c", "SELECT s FROM t WHERE k = 3"), other);
  EXPECT_EQ(Scalar("c", "SELECT COUNT(*) FROM t WHERE k = 3 AND n IS NULL"), 1);
}

TEST_F(SQLiteEngine, SQLFunctionsAndDates) {
  Open("f", "f.db");
  // Dates are days since 1899-12-30, with the time as a fraction. 45352 is 2024-03-01, and
  // 0.5208912037 * 86400 is about 45005 seconds, which is 12:30:05.
  EXPECT_EQ(Text("f", "SELECT TDateTimeToTXT(45352.5208912037)"), "2024-03-01T12:30:05.000");
  EXPECT_EQ(Text("f", "SELECT TDateOnlyToTXT(45352.75)"), "2024-03-01");
  EXPECT_EQ(Text("f", "SELECT TTimeOnlyToTXT(0.5)"), "12:00:00.000");
  // NULL and a text that is no number both give NULL rather than an error, so a bad value does not
  // abort the whole query. IFNULL makes the NULL visible as text.
  EXPECT_EQ(Text("f", "SELECT IFNULL(TDateTimeToTXT(NULL), 'null')"), "null");
  EXPECT_EQ(Text("f", "SELECT IFNULL(TDateTimeToTXT('abc'), 'null')"), "null");
  EXPECT_EQ(Text("f", "SELECT StrValueToBlob('x')"), "x");
  EXPECT_EQ(Text("f", "SELECT length(DBGenerateGUID())"), "38");

  EXPECT_DOUBLE_EQ(ParseDBDateTime("2024-03-01T12:30:05.250"), 45352.0 + (12 * 3600 + 30 * 60 + 5.25) / 86400);
  EXPECT_DOUBLE_EQ(ParseDBDateTime("2024-03-01"), 45352.0);
  // The time counts only after a "T". With a space in its place the text still parses, but as the
  // bare date, without an error.
  EXPECT_DOUBLE_EQ(ParseDBDateTime("2024-03-01 12:30:05"), 45352.0);
  EXPECT_DOUBLE_EQ(ParseDBDateTime("1899-12-30T00:00:00.000"), 0.0);
  // A time without a date gives only the fraction of a day.
  EXPECT_DOUBLE_EQ(ParseDBDateTime("12:30:05.250"), (12 * 3600 + 30 * 60 + 5.25) / 86400);
  EXPECT_EQ(DateTimeToDBText(ParseDBDateTime("2024-03-01T12:30:05.250")), "2024-03-01T12:30:05.250");

  // Type names match in any case. CHARACTER, STRING and BINARY VARYING take their size from the
  // brackets, while VARCHAR(20) and an empty declaration both fall back to a text of size 256, so
  // the 20 is ignored.
  struct {
    const char* decl;
    TFieldType type;
    int size;
  } types[] = {{"CHARACTER(38)", ftString, 38}, {"STRING(255)", ftWideString, 255}, {"int32", ftInteger, 0},
               {"VARCHAR(20)", ftString, 256},  {"", ftString, 256},                {"BINARY VARYING(16)", ftBytes, 16},
               {"DateTime", ftDateTime, 0},     {"INT64", ftLargeint, 0}};
  for (auto& t : types) {
    TFieldDef d = MapDeclType("c", t.decl);
    EXPECT_EQ(d.DataType, t.type) << t.decl;
    EXPECT_EQ(d.Size, t.size) << t.decl;
  }
}

// Writes down each notification as "table:kind" in order of arrival and ignores the row values. In
// the test below kind 1 comes from an insert and kind 2 from an update.
class TRecorder : public TInterfacedObject, public IQVDBNotify {
 public:
  void SetPrevious(const IQVDBNotifyPtr&) override {}
  void RowChanged(const std::string& table, int kind, TOpenArray, TOpenArray) override {
    Seen.push_back(table + ":" + std::to_string(kind));
  }
  std::vector<std::string> Seen;
};

TEST_F(SQLiteEngine, ChangesOutsideMainAreNeitherRecordedNorNotified) {
  Open("n", "n.db");
  Exec("n", "CREATE TABLE a (x)");
  Exec("n", "CREATE TABLE TRANDBSTRUCT (STRUCTVERS, TABLESCODE, TABLESNAME)");
  // The counted pointer keeps the recorder alive beside the engine's use of it, so Seen can still
  // be read at the end.
  TIntfPtr<TRecorder> rec(new TRecorder);
  E().setDBNotify("n", IQVDBNotifyPtr(rec.Get()));
  E().attachDataBase("n", Path("other.db"), "oth");
  Exec("n", "CREATE TABLE oth.b (x)");
  Exec("n", "INSERT INTO oth.b VALUES (1)");
  Exec("n", "CREATE TEMP TABLE tmp (x)");
  Exec("n", "INSERT INTO tmp VALUES (1)");
  Exec("n", "INSERT INTO a VALUES (1)");
  Exec("n", "UPDATE a SET x = 2");
  Exec("n", "INSERT INTO TRANDBSTRUCT VALUES (0, 1, 'a')");
  // Exactly three entries: the inserts into the attached and the temporary table are absent, and
  // so are the CREATE statements. The bookkeeping table TRANDBSTRUCT lies in main and is notified
  // like a.
  EXPECT_EQ(rec->Seen, (std::vector<std::string>{"a:1", "a:2", "TRANDBSTRUCT:1"}));
  TStringList names;
  E().getTableList("n", "oth", names);
  EXPECT_EQ(names.Count(), 1);
}

TEST_F(SQLiteEngine, FailedCommitKeepsTheTransaction) {
  Open("c", "c.db");
  Exec("c", "PRAGMA foreign_keys=ON;");
  Exec("c", "CREATE TABLE p (id INTEGER PRIMARY KEY)");
  // A deferred key is checked at commit, not at the insert. The row 42 without a parent is
  // therefore accepted first and makes only the commit fail.
  Exec("c", "CREATE TABLE k (pid INTEGER REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED)");
  IDBTransactionManagerPtr m = getTransactionManager(&E(), "c");
  m->StartTransaction(true, "test", false);
  Exec("c", "INSERT INTO k VALUES (42)");
  EXPECT_THROW(m->Commit(), ESQLite3Error);
  // The manager's count and the engine's own state must agree that the transaction is still open.
  // A count dropped to 0 here would leave no way to mend the data and commit again.
  EXPECT_EQ(m->TransactionCount(), 1);
  EXPECT_TRUE(E().InternalIsInTransaction("c"));
  Exec("c", "INSERT INTO p VALUES (42)");  // mend it and commit
  m->Commit();
  EXPECT_EQ(Scalar("c", "SELECT COUNT(*) FROM k"), 1);
}

// A statement that would never end is interrupted by the scope of its
// thread and database; a write interrupted inside a transaction has SQLite
// roll the transaction back, and the connection takes new ones. Statements
// of other databases and of other threads run on.
TEST_F(SQLiteEngine, AnInterruptScopeEndsAStatementThatNeverEnds) {
  Open("i", "i.db");
  Open("o", "o.db");
  Exec("i", "CREATE TABLE t (a INT32)");
  Exec("i", "INSERT INTO t VALUES (1)");
  // The recursion has no end condition, and COUNT(*) must consume it whole, so no first row ever
  // comes back to give the caller control.
  const std::string endless = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c";
  const std::string bounded =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 200000) SELECT COUNT(*) FROM c";
  {
    // Another database and another thread are none of the scope's business.
    TSQLInterruptScope scope("i", [] { return true; });
    EXPECT_EQ(Scalar("o", bounded), 200000);
    EXPECT_EQ(std::async(std::launch::async, [&] { return Scalar("i", bounded); }).get(), 200000);
    EXPECT_FALSE(scope.Interrupted());
  }
  const std::pair<const char*, std::string> cases[] = {{"a read", endless},
                                                       {"a write", "UPDATE t SET a = (" + endless + ")"}};
  for (const auto& [name, sql] : cases) {
    SCOPED_TRACE(name);
    IDBTransactionManagerPtr m = getTransactionManager(&E(), "i");
    m->StartTransaction(false, "test", true);
    // Leaves something to undo: with this row the table has two rows, and the count of 1 after the
    // rollback shows that it went away.
    Exec("i", "INSERT INTO t VALUES (2)");
    int asked = 0;
    {
      // The callback answers no three times and yes from the fourth call on, so the statement is
      // already running when it is stopped.
      TSQLInterruptScope scope("i", [&] { return ++asked > 3; });
      try {
        Exec("i", sql);
        ADD_FAILURE() << "not interrupted";
      } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("interrupted"), std::string::npos) << e.Message();
      }
      EXPECT_TRUE(scope.Interrupted());
    }
    // For the write SQLite has already ended the transaction by itself, for the read it is still
    // open. Rollback must accept both, leaving the manager ready for the next StartTransaction.
    EXPECT_NO_THROW(m->Rollback());
    EXPECT_FALSE(E().InternalIsInTransaction("i"));
    EXPECT_EQ(Scalar("i", "SELECT COUNT(*) FROM t"), 1);
    // Without the scope the same connection works as before.
    m->StartTransaction(false, "test", true);
    Exec("i", "INSERT INTO t VALUES (3)");
    m->Commit();
    EXPECT_EQ(Scalar("i", "SELECT COUNT(*) FROM t"), 2);
    // Puts the table back to one row, as the second case expects the same counts.
    Exec("i", "DELETE FROM t WHERE a = 3");
  }
}

// A statement the foreign-SQL guard refuses fails naming what was refused
// (SQLite says only "not authorized"), never as a key error.
TEST_F(SQLiteEngine, ARefusalOfForeignSQLNamesTheRefusedAction) {
  Open("g", "g.db");
  Exec("g", "CREATE TABLE t (a INT32)");
  const std::pair<std::string, std::string> cases[] = {
      {"ATTACH DATABASE 'x.db' AS x", "not authorized (refused: ATTACH \"x.db\")"},
      {"PRAGMA journal_mode=DELETE", "not authorized (refused: PRAGMA \"journal_mode\" \"DELETE\")"},
      {"CREATE TEMP TRIGGER r AFTER INSERT ON t BEGIN SELECT 1; END",
       "not authorized (refused: CREATE TEMP TRIGGER \"r\" \"t\")"},
      // SQLite names a refused function itself.
      {"SELECT load_extension('x')", "not authorized to use function: load_extension"},
  };
  // The guard lasts to the end of the test, so the last insert also runs under it and shows that
  // ordinary changes stay allowed.
  TForeignSQLScope guard("g");
  for (const auto& [sql, refused] : cases) {
    try {
      Exec("g", sql);
      ADD_FAILURE() << sql << " ran";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(refused), std::string::npos) << e.Message();
      EXPECT_EQ(e.Message().find("password"), std::string::npos) << e.Message();
    }
  }
  EXPECT_EQ(Exec("g", "INSERT INTO t VALUES (1)"), 1);
}

// The guard's memory limits: a value past the length limit fails, values
// within it that together pass the heap limit fail too; both hold for the
// scope only, and the memory goes back.
TEST_F(SQLiteEngine, TheForeignSQLGuardBoundsMemory) {
  Open("m", "m.db");
  Exec("m", "CREATE TABLE t (a BLOB)");
  std::string many = "randomblob(1000000)";
  // Together with the first this makes 100 values of 1,000,000 bytes. Each is below the length
  // limit of 1 << 20 = 1,048,576, but max() needs them all at once, about 100 MB against a heap
  // limit of 48 << 20, some 50 MB.
  for (int i = 0; i < 99; ++i) many += ", randomblob(1000000)";
  const std::pair<std::string, std::string> cases[] = {
      {"INSERT INTO t VALUES (randomblob(200000000))", "string or blob too big"},
      {"INSERT INTO t VALUES (max(" + many + "))", "out of memory"},
  };
  TSQLite3Library& lib = PlainSQLite();
  for (const auto& [sql, error] : cases) {
    {
      TForeignSQLScope guard("m", {1 << 20, 48 << 20});
      EXPECT_TRUE(guard.HeapLimited());
      // A negative argument asks SQLite for the current limit without changing it. The limit
      // belongs to the whole process, not to one connection, which is why leaving it set would
      // affect other databases.
      EXPECT_EQ(lib.sqlite3_hard_heap_limit64()(-1), 48 << 20);
      try {
        Exec("m", sql);
        ADD_FAILURE() << sql << " ran";
      } catch (const Exception& e) {
        EXPECT_NE(e.Message().find(error), std::string::npos) << e.Message();
      }
      // A small insert under the same guard shows that the connection is still usable after the
      // failure.
      EXPECT_EQ(Exec("m", "INSERT INTO t VALUES (randomblob(1000))"), 1);
    }
    // Zero means no limit: both heap limits must be lifted once the guard is gone.
    EXPECT_EQ(lib.sqlite3_hard_heap_limit64()(-1), 0);
    EXPECT_EQ(lib.sqlite3_soft_heap_limit64()(-1), 0);
    EXPECT_LT(lib.sqlite3_memory_used()(), 16 << 20);
  }
  // Without the scope the connection's own limits are back.
  EXPECT_EQ(Exec("m", "INSERT INTO t VALUES (randomblob(3000000))"), 1);
}

TEST_F(SQLiteEngine, StatementCacheIsFirstInFirstOut) {
  Open("q", "q.db");
  TSQLiteBaseInfoPtr info = FindDataBaseInfo("q", true);
  // Ten different texts fill the cache, from "SELECT 0" to "SELECT 9", and push out anything
  // cached earlier.
  for (int i = 0; i < 10; ++i) Exec("q", "SELECT " + std::to_string(i));
  Exec("q", "SELECT 0");  // used again: the order does not change
  // The eleventh text pushes out "SELECT 0", although it was used last. With an order by last use,
  // "SELECT 1" would have gone instead.
  Exec("q", "SELECT 10");
  auto texts = info->CachedTexts();
  ASSERT_EQ(texts.size(), 10u);
  // The cached texts end in CR LF, so a comparison with the bare SQL would fail.
  EXPECT_EQ(texts.front(), "SELECT 1\r\n");
  EXPECT_EQ(texts.back(), "SELECT 10\r\n");
}

TEST_F(SQLiteEngine, TaskCountersAndTables) {
  Open("j", "j.db");
  E().dbTaskInit("j", "job");
  E().dbTaskInit("j", "JOB");
  E().dbTaskDone("j", "Job");
  // The three spellings count as one job, kept in upper case: two starts less one end leave 1.
  EXPECT_EQ(Scalar("j", "SELECT TASKS FROM TRANLOCKLIST WHERE DBJOB = 'JOB'"), 1);
  EXPECT_THROW(E().dbTaskDone("j", "never"), EqvdbIOintf);

  Exec("j", "CREATE TABLE s (a INT32, DBSTATUS INT32)");
  Exec("j", "INSERT INTO s VALUES (1, NULL)");
  Exec("j", "INSERT INTO s VALUES (2, -1)");
  Exec("j", "INSERT INTO s VALUES (3, 0)");
  Exec("j", "CREATE TABLE plain (a INT32)");
  Exec("j", "INSERT INTO plain VALUES (1)");
  // openTable leaves out the row whose DBSTATUS is -1 and keeps those with NULL and 0, hence 2 of
  // 3. A table without that column, like plain below, is read whole.
  EXPECT_EQ(E().openTable("j", "s")->GetRecordCount(), 2);
  EXPECT_EQ(E().openTable("j", "plain")->GetRecordCount(), 1);
}

TEST_F(SQLiteEngine, AClosedDatabaseIsNotConnected) {
  Open("x", "x.db");
  IQVDatabaseConfigPtr cfg = CreateDatabaseConfig(Path("x.db"), "", "X", 0);
  E().setDatabaseConfig("x", cfg);
  E().closeQVDataBase("x");
  // Closing keeps the configuration: the same object comes back, not a copy.
  EXPECT_EQ(E().getDatabaseConfig("x").Get(), cfg.Get());
  try {
    Exec("x", "SELECT 1");
    FAIL();
  } catch (const ESQLite3Error& e) {
    EXPECT_EQ(e.Message(), "SQLite3 error: database is not connected.");
  }
  EXPECT_THROW(executeQueryText(&E(), "x", "SELECT 1", {}), ESQLite3Error);  // not an empty answer
  // Asking about a transaction on a closed database is answered with no, while starting one
  // throws.
  EXPECT_FALSE(E().InternalIsInTransaction("x"));
  EXPECT_THROW(E().InternalStartTransaction("x"), ESQLite3Error);
}

TEST_F(SQLiteEngine, FormatDetectionAndCreation) {
  InitSQLiteCMN();
  E().createDataBase(Path("new.db"), "");
  // An empty file is written once a page exists.
  Open("d", "new.db");
  EXPECT_EQ(findQVDBFormat(Path("new.db")), &E());
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // format is looked up.
  std::ofstream(Path("text.db")) << "not a database";
  EXPECT_THROW(findQVDBFormat(Path("text.db")), EQVDBIntfUnsupportedDbFormat);
}

// ---- transaction records -----------------------------------------------------------------

class TranRecords : public dbtest::SQLiteFixture {
 protected:
  // Creates the bookkeeping tables by hand, plus A and B as ordinary ones. The transaction
  // information is loaded last because the tables did not exist yet when Open ran.
  void SetUp() override {
    SQLiteFixture::SetUp();
    Open("r", "r.db");
    for (const char* sql : {
             "CREATE TABLE VERSION (UDBNAME CHARACTER(40), NUMBER INT32, MINCOMPATIBLE INT32, CRC INT32, "
             "DATAVERSION INT64, TRANSACTIONGUID CHARACTER(38))",
             "CREATE TABLE TRANSACTIONS (TRANSIFR INT64, TRANGUID CHARACTER(38), TRANTILL CHARACTER(23), "
             "DBTABLES INT32, DBSTATUS INT32)",
             "CREATE TABLE TRANDBTABLES (TRANDBCODE INT64, STRUCTVERS INT32, TABLESCODE INT32)",
             "CREATE TABLE TRANDBSTRUCT (STRUCTVERS INT32, TABLESCODE INT32, TABLESNAME CHARACTER(40))",
             "CREATE TABLE A (X INT32)", "CREATE TABLE B (X INT32)"})
      Exec("r", sql);
    FindDataBaseInfo("r", true)->LoadTranInfos();
  }
  std::string Guid() { return E().getTranInfo("r")->GetCurrentTranGUID(0, 0); }
  // Time moves only when a test calls Advance, so the age of a record is exact and no test has to
  // wait.
  platform::TScopedManualClock Clock;
};

TEST_F(TranRecords, FirstRequestWritesRecordsZeroAndOne) {
  std::string g = Guid();
  EXPECT_EQ(g.size(), 38u);
  IDBRowStoragePtr r = Query("r", "SELECT TRANSIFR, TRANGUID, TRANTILL FROM TRANSACTIONS ORDER BY TRANSIFR");
  ASSERT_EQ(r->RowCount(), 2);
  // A TRANTILL of day zero, 1899-12-30, marks the record that is still open. Record 0 has another
  // time there, and record 1 below carries the zero date.
  EXPECT_NE(AsText(r->GetRow(0)[2]), "1899-12-30T00:00:00.000");  // record 0 closed at once
  EXPECT_EQ(VarRecToStr(r->GetRow(1)[1]), g);
  EXPECT_EQ(VarRecToStr(r->GetRow(1)[2]), "1899-12-30T00:00:00.000");
  EXPECT_EQ(Guid(), g);
}

TEST_F(TranRecords, AnOldRecordWithChangesIsClosedWithItsTables) {
  std::string g1 = Guid();
  Exec("r", "INSERT INTO A VALUES (1)");
  Exec("r", "INSERT INTO B VALUES (1)");
  Clock.Advance(14000 * 1000LL);
  EXPECT_EQ(Guid(), g1);  // still young
  // The steps add up to 15,100,000. At 14,000,000 the record was still kept, so the age limit lies
  // between the two. The changes to A and B matter as well, since age alone does not renew a
  // record.
  Clock.Advance(1100 * 1000LL);
  std::string g2 = Guid();
  EXPECT_NE(g2, g1);
  EXPECT_EQ(Guid(), g2);
  // A, B and TRANSACTIONS itself (the record's own row was written while it was current).
  EXPECT_EQ(Scalar("r", "SELECT DBTABLES FROM TRANSACTIONS WHERE TRANSIFR = 1"), 3);
  EXPECT_EQ(Scalar("r",
                   "SELECT COUNT(*) FROM TRANDBTABLES D JOIN TRANDBSTRUCT S ON S.TABLESCODE = D.TABLESCODE "
                   "WHERE D.TRANDBCODE = 1 AND S.TABLESNAME IN ('A', 'B')"),
            2);
}

TEST_F(TranRecords, BookkeepingChangesNeverStartANewRecord) {
  std::string g1 = Guid();
  // This writes to the database, but only to the engine's own version data. Even long past the age
  // limit such a change must not count as a reason for a new GUID.
  E().getVersionManager("r")->WriteDataVersion("REFS", 5);
  Clock.Advance(100000 * 1000LL);
  EXPECT_EQ(Guid(), g1);
}

TEST_F(TranRecords, ATableCreatedLaterGetsItsCode) {
  Guid();
  Exec("r", "INSERT INTO A VALUES (1)");
  Clock.Advance(16000 * 1000LL);
  Guid();  // TRANDBSTRUCT is filled now
  Exec("r", "CREATE TABLE C (X INT32)");
  Exec("r", "INSERT INTO C VALUES (1)");
  Clock.Advance(16000 * 1000LL);
  // C was created after the table codes were written, so closing this record meets a changed table
  // without a code. It must add one instead of failing.
  EXPECT_NO_THROW(Guid());
  EXPECT_EQ(Scalar("r", "SELECT COUNT(*) FROM TRANDBSTRUCT WHERE TABLESNAME = 'C'"), 1);
}

TEST_F(TranRecords, AGUIDRequestBesideAnotherThreadsTransactionFailsAtOnce) {
  Guid();
  Clock.Advance(100000 * 1000LL);
  Exec("r", "INSERT INTO A VALUES (1)");  // the record is due for renewal
  IDBTransactionManagerPtr m = getTransactionManager(&E(), "r");
  // Two promises fix the order: the main thread asks only once the transaction is open, and the
  // holder commits only after the refusal.
  std::promise<void> started, release;
  std::thread holder([&] {
    m->StartTransaction(true, "holder", false);
    started.set_value();
    release.get_future().wait();
    // The holder keeps using the database while the other thread was refused.
    Exec("r", "INSERT INTO B VALUES (1)");
    m->Commit();
  });
  started.get_future().wait();
  // The request must fail rather than wait: release is set only after this line, so a waiting call
  // would block both threads for good. The check does not end the test on failure, so the holder
  // is still released and joined.
  EXPECT_THROW(Guid(), EOtherTransactionExists);
  release.set_value();
  holder.join();
  EXPECT_EQ(Guid().size(), 38u);
}

TEST_F(TranRecords, VersionManager) {
  IDBVersionManagerPtr vm = E().getVersionManager("r");
  vm->setRefsDataBaseFileVersion("refs", 770200000, 760000000, 99);
  // The second call updates the row of the first. The later values are read back, "refs" and
  // "REFS" name the same entry, and VERSION holds one row at the end.
  vm->setRefsDataBaseFileVersion("refs", 770200001, 760000000, 98);
  int32_t v, m, c;
  vm->ReadStructureVersion("REFS", v, m, c);
  EXPECT_EQ(v, 770200001);
  EXPECT_EQ(m, 760000000);
  EXPECT_EQ(c, 98);
  EXPECT_EQ(vm->ReadDataVersion("REFS"), 0);
  // The value needs more than 32 bits, so a cut to int32 anywhere on the way would show as 0.
  vm->WriteDataVersion("REFS", 1LL << 40);
  EXPECT_EQ(vm->ReadDataVersion("REFS"), 1LL << 40);
  EXPECT_EQ(vm->ReadTransactionGUID("REFS").size(), 38u);
  EXPECT_EQ(Scalar("r", "SELECT COUNT(*) FROM VERSION"), 1);

  closeNamedDataBase(&E(), "r");
  Opened.clear();
  // Reads the same versions again from the file alone, after the close, which shows that they were
  // stored and not just held in memory.
  TInitDBInfo info = GetDatabaseInitDBInfoByFile(&E(), CreateDatabaseConfig(Path("r.db"), "", "REFS", 0));
  EXPECT_EQ(info.DataVersion, 1LL << 40);
  EXPECT_EQ(info.CurrrentGUID.size(), 38u);
  EXPECT_EQ(info.structureVersion.Version, 770200001);
}

// ---- integrity, backup, threads --------------------------------------------------------------

TEST_F(SQLiteEngine, IntegrityCheck) {
  Open("i", "i.db");
  Exec("i", "CREATE TABLE t (a)");
  EXPECT_EQ(E().checkIntegrity(CreateDatabaseConfig(Path("i.db"), "", "", 0), "icheck"), 0);
  std::ofstream(Path("junk.db")) << std::string(4096, 'x');
  // A file that is no database at all gives the fixed value 1000. The damaged but readable one
  // below must stay under it, so the two outcomes can be told apart.
  EXPECT_EQ(E().checkIntegrity(CreateDatabaseConfig(Path("junk.db"), "", "", 0), "icheck"), 1000);

  // A damaged page: faults are counted by the lines of the report.
  Open("bad", "bad.db");
  Exec("bad", "CREATE TABLE t (a INT32, b CHARACTER(40))");
  Exec("bad", "CREATE INDEX ti ON t (b)");
  for (int i = 0; i < 3000; ++i) {
    std::string b = "text " + std::to_string(i) + " text " + std::to_string(i);
    Exec("bad", "INSERT INTO t VALUES (?, ?)", {VarRecInt(i), VarRecAnsiString(&b)});
  }
  // The bytes are changed behind SQLite's back, so the connection must be closed first, with its
  // data written out and no cached pages left. The name then leaves the fixture's list of open
  // databases.
  closeNamedDataBase(&E(), "bad");
  Opened.pop_back();
  auto size = std::filesystem::file_size(Path("bad.db"));
  {
    std::fstream f(Path("bad.db"), std::ios::in | std::ios::out | std::ios::binary);
    // Goes 200 bytes into the third page from the end, at 4096 bytes a page. The 300 zero bytes
    // stay within that page and leave the file header intact, so the database still opens.
    f.seekp(static_cast<std::streamoff>(size - 3 * 4096 + 200));
    f.write(std::string(300, '\0').data(), 300);
  }
  int faults = E().checkIntegrity(CreateDatabaseConfig(Path("bad.db"), "", "", 0), "icheck");
  EXPECT_GT(faults, 0);
  EXPECT_LT(faults, 1000);
}

TEST_F(SQLiteEngine, BackupUnderLoadAndAFailedBackupKeepsTheOldOne) {
  Open("b", "b.db");
  Exec("b", "CREATE TABLE t (a INT32, pad BLOB)");
  // About 1.2 MB of rows, so the backup has many pages to copy while the writer below changes the
  // same database.
  for (int i = 0; i < 300; ++i) Exec("b", "INSERT INTO t VALUES (?, zeroblob(4000))", {VarRecInt(i)});
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) Exec("b", "INSERT INTO t VALUES (?, zeroblob(100))", {VarRecInt(1000 + i)});
  });
  E().backupDataBase("b", Path("b.bak"));
  stop = true;
  writer.join();
  Open("bak", "b.bak");
  // Rows of the writer may or may not be in the copy, so only the 300 written before are certain.
  // The exact number is kept in saved for the second half.
  EXPECT_GE(Scalar("bak", "SELECT COUNT(*) FROM t"), 300);
  EXPECT_EQ(Text("bak", "PRAGMA integrity_check"), "ok");
  int64_t saved = Scalar("bak", "SELECT COUNT(*) FROM t");
  closeNamedDataBase(&E(), "bak");
  Opened.pop_back();

  // With no time allowed the next backup to the same path must fail. The limit is shared by the
  // whole class, so it is set back right after; the check between them does not end the test on
  // failure.
  TqvdbSQLite::SetBackupTimeLimitForTest(0);
  EXPECT_THROW(E().backupDataBase("b", Path("b.bak")), EqvdbSQLiteError);
  TqvdbSQLite::SetBackupTimeLimitForTest(30 * 60 * 1000);
  // The failed attempt leaves no temporary file beside the target, and the old backup still opens
  // with the same row count.
  EXPECT_FALSE(std::filesystem::exists(Path("b.bak.backup-tmp")));
  Open("bak", "b.bak");
  EXPECT_EQ(Scalar("bak", "SELECT COUNT(*) FROM t"), saved);
}

TEST_F(SQLiteEngine, TwoThreadsShareOneDatabase) {
  Open("p", "p.db");
  Exec("p", "CREATE TABLE t (a INT32)");
  // Each thread writes its own range, 0 to 299 and 10000 to 10299, first as single inserts and
  // then in short transactions that change no value. Lost or doubled inserts would show in the
  // total of 600.
  auto work = [&](int base) {
    for (int i = 0; i < 300; ++i) Exec("p", "INSERT INTO t VALUES (?)", {VarRecInt(base + i)});
    IDBTransactionManagerPtr m = getTransactionManager(&E(), "p");
    for (int i = 0; i < 20; ++i) {
      m->StartTransaction(true, "worker", true);
      Exec("p", "UPDATE t SET a = a WHERE a = ?", {VarRecInt(base)});
      m->Commit();
    }
  };
  std::thread t1(work, 0), t2(work, 10000);
  t1.join();
  t2.join();
  EXPECT_EQ(Scalar("p", "SELECT COUNT(*) FROM t"), 600);
}

}  // namespace
}  // namespace qv
