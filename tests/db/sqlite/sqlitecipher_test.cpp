// The encrypted kind over SQLCipher: keyed files, the key in the open
// request, attach and backup of keyed files, and both libraries in one
// process.
#include "db/sqlite/sqlitecipher.h"

#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "base/errors/errors.h"
#include "base/errors/faultis32.h"
#include "db/sqlite/sqlite_fixture.h"

namespace qv {
namespace {

const char* const kKey = "0123456789abcdef0123456789abcdef";
const char* const kOtherKey = "another key of the same length!!";

std::vector<std::string> gLogged;
void Observe(tNewErrorInfo& r, bool&, void*, TOpenArray) { gLogged.push_back(GetShortString(r.Text) + r.FullText); }

class Cipher : public dbtest::SQLiteFixture {
 protected:
  void SetUp() override {
    SQLiteFixture::SetUp();
    gLogged.clear();
    SetErrorObserver(&Observe);
  }
  void TearDown() override {
    SetErrorObserver(nullptr);
    SQLiteFixture::TearDown();
  }
  TQVDBIntfClass Engine() override { return &TqvdbSQLiteYNX::Engine(); }
  std::string Head(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    std::string h(16, '\0');
    f.read(h.data(), 16);
    return h;
  }
  void ExpectNoKeyAnywhere(const std::string& text) {
    for (const char* key : {kKey, kOtherKey}) {
      EXPECT_EQ(text.find(key), std::string::npos) << text;
      for (auto& l : gLogged) EXPECT_EQ(l.find(key), std::string::npos) << l;
    }
  }
};

TEST_F(Cipher, TheInformationListNamesTheFileAndNeverTheKey) {
  Open("i", "i.db", kKey);
  std::string info = Info("i");
  const std::string head = "filename=" + Path("i.db") + ",page_size=";
  ASSERT_EQ(info.substr(0, head.size()), head);
  EXPECT_GT(std::stoi(info.substr(head.size())), 0);  // the library's own page size
  ExpectNoKeyAnywhere(info);
}

TEST_F(Cipher, AKeyedDatabaseOpensOnlyWithItsKey) {
  Open("c", "c.db", kKey);
  Exec("c", "CREATE TABLE t (a INT32, s CHARACTER(10))");
  Exec("c", "INSERT INTO t VALUES (1, 'secret')");
  closeNamedDataBase(Engine(), "c");
  Opened.clear();
  EXPECT_NE(Head(Path("c.db")).substr(0, 15), "SQLite format 3");  // encrypted from the first page

  Open("c", "c.db", kKey);
  EXPECT_EQ(Text("c", "SELECT s FROM t"), "secret");
  closeNamedDataBase(Engine(), "c");
  Opened.clear();

  try {
    openNamedDataBase(Engine(), Path("c.db"), kOtherKey, "c");
    FAIL();
  } catch (const EQVDBIntfCannotOpenDbFile& e) {
    EXPECT_EQ(e.Message(), "Invalid database password");
    ExpectNoKeyAnywhere(e.Message());
  }
  closeNamedDataBase(Engine(), "c");
  // The plain library cannot read it either.
  try {
    openNamedDataBase(&TqvdbSQLiteCMN::Engine(), Path("c.db"), "", "plain");
    FAIL();
  } catch (const EQVDBIntfCannotOpenDbFile& e) {
    ExpectNoKeyAnywhere(e.Message());
  }
  closeNamedDataBase(&TqvdbSQLiteCMN::Engine(), "plain");
}

TEST_F(Cipher, AnEmptyKeyOpensNothing) {
  // No built-in key: an open request without one is refused, and so is a
  // new file created without one.
  try {
    openNamedDataBase(Engine(), Path("n.db"), "", "n");
    FAIL();
  } catch (const EQVDBIntfCannotOpenDbFile& e) {
    EXPECT_EQ(e.Message(), "TqvdbSQLiteYNX: the database key is empty");
  }
  closeNamedDataBase(Engine(), "n");
  EXPECT_THROW(TqvdbSQLiteYNX::Engine().createDataBase(Path("m.db"), ""), EqvdbSQLiteError);
}

// Each database is keyed with the key of its own open request: two files
// with different keys are open side by side, and each one's attach and
// backup use its key, not the other's.
TEST_F(Cipher, TwoDatabasesWithTheirOwnKeysSideBySide) {
  Open("one", "one.db", kKey);
  Open("two", "two.db", kOtherKey);
  Exec("one", "CREATE TABLE t (a INT32)");
  Exec("one", "INSERT INTO t VALUES (1)");
  Exec("two", "CREATE TABLE t (a INT32)");
  Exec("two", "INSERT INTO t VALUES (2)");
  EXPECT_EQ(Scalar("one", "SELECT a FROM t"), 1);
  EXPECT_EQ(Scalar("two", "SELECT a FROM t"), 2);

  TqvdbSQLiteYNX::Engine().createDataBase(Path("two-side.db"), kOtherKey);
  Engine()->attachDataBase("two", Path("two-side.db"), "side");
  Exec("two", "CREATE TABLE side.u (b INT32)");
  Exec("two", "INSERT INTO side.u VALUES (22)");
  // A file of the other key does not attach.
  EXPECT_THROW(Engine()->attachDataBase("one", Path("two-side.db"), "side"), Exception);

  Engine()->backupDataBase("two", Path("two.bak"));
  closeNamedDataBase(Engine(), "one");
  closeNamedDataBase(Engine(), "two");
  Opened.clear();
  // Each file opens again with its own key only.
  EXPECT_THROW(openNamedDataBase(Engine(), Path("one.db"), kOtherKey, "x"), EQVDBIntfCannotOpenDbFile);
  closeNamedDataBase(Engine(), "x");
  Open("bak", "two.bak", kOtherKey);
  EXPECT_EQ(Scalar("bak", "SELECT a FROM t"), 2);
  Open("one", "one.db", kKey);
  EXPECT_EQ(Scalar("one", "SELECT a FROM t"), 1);
}

TEST_F(Cipher, AttachAndBackupOfKeyedFiles) {
  TqvdbSQLiteYNX::Engine().createDataBase(Path("other.db"), kKey);
  Open("a", "a.db", kKey);
  Exec("a", "CREATE TABLE t (a INT32)");
  Exec("a", "INSERT INTO t VALUES (5)");
  Engine()->attachDataBase("a", Path("other.db"), "oth");
  Exec("a", "CREATE TABLE oth.u (b INT32)");
  Exec("a", "INSERT INTO oth.u SELECT a FROM t");
  EXPECT_EQ(Scalar("a", "SELECT b FROM oth.u"), 5);

  Engine()->backupDataBase("a", Path("a.bak"));
  EXPECT_NE(Head(Path("a.bak")).substr(0, 15), "SQLite format 3");
  Open("bak", "a.bak", kKey);
  EXPECT_EQ(Scalar("bak", "SELECT a FROM t"), 5);
  ExpectNoKeyAnywhere("");

  // A failing attach names no key.
  try {
    Engine()->attachDataBaseTran("a", Path("missing/none.db"), "x");
    FAIL();
  } catch (const Exception& e) {
    ExpectNoKeyAnywhere(e.Message());
  }
}

TEST_F(Cipher, BothLibrariesLiveInOneProcess) {
  Open("enc", "enc.db", kKey);
  openNamedDataBase(&TqvdbSQLiteCMN::Engine(), Path("plain.db"), "", "plain");
  Exec("enc", "CREATE TABLE t (a INT32)");
  TStringList s;
  s.SetText("CREATE TABLE p (a INT32)");
  TqvdbSQLiteCMN::Engine().executeQueries("plain", s, {});
  EXPECT_STRNE(PlainSQLite().sqlite3_libversion()(), nullptr);
  EXPECT_STRNE(CipherSQLite().sqlite3_libversion()(), nullptr);
  // Each library keeps its own entry points.
  EXPECT_NE(reinterpret_cast<void*>(PlainSQLite().sqlite3_open_v2()),
            reinterpret_cast<void*>(CipherSQLite().sqlite3_open_v2()));
  EXPECT_EQ(Head(Path("plain.db")).substr(0, 15), "SQLite format 3");
  EXPECT_FALSE(TqvdbSQLiteYNX::Engine().isDataBaseFile(Path("plain.db")));
  EXPECT_FALSE(TqvdbSQLiteCMN::Engine().isDataBaseFile(Path("enc.db")));
  closeNamedDataBase(&TqvdbSQLiteCMN::Engine(), "plain");
}

TEST_F(Cipher, ATransactionMayEndOnAnotherThread) {
  Open("t", "t.db", kKey);
  Exec("t", "CREATE TABLE t (a INT32)");
  Engine()->InternalStartTransaction("t");
  Exec("t", "INSERT INTO t VALUES (1)");
  std::thread([&] { Engine()->InternalCommit("t"); }).join();
  EXPECT_FALSE(Engine()->InternalIsInTransaction("t"));
  Engine()->InternalStartTransaction("t");
  std::thread([&] { Engine()->InternalRollback("t"); }).join();
  EXPECT_EQ(Scalar("t", "SELECT COUNT(*) FROM t"), 1);
}

}  // namespace
}  // namespace qv
