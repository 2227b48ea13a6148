// The library binding and the object wrapper on real files.
#include "db/sqlite/sqlite3db.h"

#include <thread>

#include "db/sqlite/sqlite_fixture.h"

namespace qv {
namespace {

using Wrapper = dbtest::SQLiteFixture;

TEST_F(Wrapper, OnlyTheFirstStatementOfATextIsPrepared) {
  TSQLite3Database db(PlainSQLite());
  db.Open(Path("w.db"));
  db.Execute("CREATE TABLE t (a INT32)");
  auto s = db.Prepare("INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);");
  EXPECT_EQ(s->Step(), SQLITE_DONE);
  auto c = db.Prepare("SELECT COUNT(*), SUM(a) FROM t");
  ASSERT_EQ(c->Step(), SQLITE_ROW);
  // Had the second INSERT run as well, the count would be 2 and the sum 3.
  EXPECT_EQ(c->ColumnInt(0), 1);
  EXPECT_EQ(c->ColumnInt(1), 1);
}

TEST_F(Wrapper, TransactionsBelongToTheThreadThatBegan) {
  TSQLite3Database db(PlainSQLite());
  db.Open(Path("w.db"));
  db.BeginTransaction();
  // Transactions do not nest: a second begin on the same thread is refused and leaves the first
  // one open.
  EXPECT_THROW(db.BeginTransaction(), ESQLite3Error);
  std::string other;
  // The error is caught inside the thread, since an exception leaving it would end the process.
  // The text is compared after the join, when the write to it is complete.
  std::thread([&] {
    try {
      db.Commit();
    } catch (const ESQLite3Error& e) {
      other = e.Message();
    }
  }).join();
  EXPECT_EQ(other, "Can not commit another thread transaction");
  // The refused commit must not have ended the transaction, so the owning thread can still commit
  // it.
  EXPECT_TRUE(db.InTransaction());
  db.Commit();
  EXPECT_FALSE(db.InTransaction());
  try {
    db.Rollback(true);
    FAIL();
  } catch (const ESQLite3Error& e) {
    EXPECT_EQ(e.Message(), "No transaction is open");
  }
}

TEST_F(Wrapper, ClosingRollsBackAndDetachesStatements) {
  TSQLite3Database db(PlainSQLite());
  db.Open(Path("w.db"));
  db.Execute("CREATE TABLE t (a INT32)");
  // Kept on purpose across the Close below, to show what a statement does when its connection goes
  // away first.
  auto keep = db.Prepare("SELECT COUNT(*) FROM t");
  db.BeginTransaction();
  db.Execute("INSERT INTO t VALUES (1)");
  // Closed in the middle of a transaction, so the inserted row must not reach the file.
  db.Close();
  EXPECT_FALSE(db.InTransaction());
  // The statement outlives its connection: using it fails cleanly.
  try {
    keep->Step();
    FAIL();
  } catch (const ESQLite3Error& e) {
    EXPECT_EQ(e.Message(), "SQLite3 error: database is not connected.");
  }
  db.Open(Path("w.db"));
  auto c = db.Prepare("SELECT COUNT(*) FROM t");
  c->Step();
  EXPECT_EQ(c->ColumnInt(0), 0);  // the insert was rolled back
}

// The connection keeps its begin and commit prepared: a commit refused while
// another connection reads leaves the transaction open for the next try, and
// after a close the next open's transactions prepare them anew.
TEST_F(Wrapper, KeptBeginAndCommitSurviveABusyCommitAndAReopen) {
  TSQLite3Database db(PlainSQLite());
  db.Open(Path("w.db"));
  db.Execute("CREATE TABLE t (a INT32)");
  db.Execute("INSERT INTO t VALUES (1)");
  TSQLite3Database reader(PlainSQLite());
  reader.Open(Path("w.db"));
  // A statement that has returned a row and is not yet reset keeps its read lock. The writer can
  // still begin and insert, but the commit needs the file to itself and gets SQLITE_BUSY, which is
  // 5.
  auto reading = reader.Prepare("SELECT a FROM t");
  ASSERT_EQ(reading->Step(), SQLITE_ROW);  // holds a shared lock until reset
  db.BeginTransaction();
  db.Execute("INSERT INTO t VALUES (2)");
  try {
    db.Commit();
    FAIL();
  } catch (const ESQLite3Error& e) {
    // rfind with position 0 tests for a prefix, so whatever follows the SQL text in the message is
    // left open.
    EXPECT_EQ(e.Message().rfind("SQLite3 error: 5 (5), database is locked. COMMIT;", 0), 0u) << e.Message();
  }
  EXPECT_TRUE(db.InTransaction());
  reading->Reset();
  // The second try succeeds only if the busy statement can be stepped again after its failure.
  db.Commit();
  EXPECT_FALSE(db.InTransaction());
  // Each count prepares its own statement and lets go of it on return, so the reader holds no lock
  // that would block the commits below.
  auto count = [&](TSQLite3Database& on) {
    auto c = on.Prepare("SELECT COUNT(*) FROM t");
    c->Step();
    return c->ColumnInt(0);
  };
  EXPECT_EQ(count(reader), 2);
  db.Close();
  db.Open(Path("w.db"));
  // Two rounds, because the first has to prepare begin and commit on the new connection and the
  // second uses the kept ones. Two rows from before and two from here make 4.
  for (int i = 0; i < 2; ++i) {
    db.BeginTransaction();
    db.Execute("INSERT INTO t VALUES (3)");
    db.Commit();
  }
  EXPECT_EQ(count(reader), 4);
}

TEST_F(Wrapper, AdoptedHandlesAreNotClosed) {
  // Opened through the library directly, so the test owns the handle. The wrapper built on it goes
  // out of scope before the exec, which can succeed only on an open handle, and the test closes it
  // at the end.
  sqlite3* h = nullptr;
  ASSERT_EQ(PlainSQLite().sqlite3_open()(Path("a.db").c_str(), &h), SQLITE_OK);
  { TSQLite3Database adopted(PlainSQLite(), h); }
  EXPECT_EQ(PlainSQLite().sqlite3_exec()(h, "CREATE TABLE still_open (x)", nullptr, nullptr, nullptr), SQLITE_OK);
  PlainSQLite().sqlite3_close()(h);
}

TEST_F(Wrapper, ErrorsNameCodeMessageAndContext) {
  TSQLite3Database db(PlainSQLite());
  try {
    // The database was never opened, so this fails before any SQL is looked at.
    db.Execute("SELECT 1");
    FAIL();
  } catch (const ESQLite3Error& e) {
    EXPECT_EQ(e.Message(), "SQLite3 error: database is not connected.");
  }
  db.Open(Path("w.db"));
  try {
    db.Execute("SELEC nonsense");
    FAIL();
  } catch (const ESQLite3Error& e) {
    EXPECT_EQ(e.Message().rfind("SQLite3 error: 1 (1), near \"SELEC\": syntax error. SELEC nonsense", 0), 0u)
        << e.Message();
  }
}

TEST_F(Wrapper, BlobStreamClampsToTheBlob) {
  TSQLite3Database db(PlainSQLite());
  db.Open(Path("w.db"));
  db.Execute("CREATE TABLE b (data BLOB)");
  db.Execute("INSERT INTO b VALUES (x'00010203040506070809')");
  // Row 1 is the rowid SQLite gives to the first row of a new table. Each byte of the blob equals
  // its offset, which makes positions easy to check.
  TSQLite3BlobStream s(db, true, 1, "data", "b");
  EXPECT_EQ(s.Size(), 10);
  char buf[20];
  s.Seek(4, soBeginning);
  // From offset 4 of 10 bytes 6 are left, so a request for 20 returns 6.
  EXPECT_EQ(s.Read(buf, 20), 6);
  EXPECT_EQ(buf[0], 4);
  s.Seek(8, soBeginning);
  // Two bytes fit from offset 8; the third is dropped and not appended, since a blob opened this
  // way cannot grow. For the same reason SetSize throws.
  EXPECT_EQ(s.Write("\xAA\xBB\xCC", 3), 2);
  EXPECT_EQ(s.Seek(-3, soEnd), 7);
  EXPECT_THROW(s.SetSize(20), ESQLite3Error);
  EXPECT_THROW(TSQLite3BlobHandler(db, false, 99, "data", "b"), ESQLite3Error);
}

TEST_F(Wrapper, AMissingLibraryFailsAtEveryCall) {
  TSQLite3Library lib("libsqlite3-does-not-exist.so.0");
  // Tried twice so that the second call is shown to fail with the full message too, and not to go
  // on with an empty entry point.
  for (int i = 0; i < 2; ++i) {
    try {
      lib.sqlite3_libversion()();
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message().rfind("Library libsqlite3-does-not-exist.so.0 not loaded. ", 0), 0u) << e.Message();
    }
  }
  try {
    // Fetching the entry point is enough to raise the error; the function itself is not called.
    PlainSQLite().sqlite3_key();  // not in the plain library
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "The procedure entry point sqlite3_key could not be located in the dynamic library libsqlite3.so.0.");
  }
}

}  // namespace
}  // namespace qv
