// The encrypted kind over SQLCipher: keyed files, the key's sources, attach
// and backup of keyed files, and both libraries in one process.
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

std::vector<std::string> gLogged;
void Observe(tNewErrorInfo& r, bool&, void*, TOpenArray) { gLogged.push_back(GetShortString(r.Text) + r.FullText); }

class Cipher : public dbtest::SQLiteFixture {
 protected:
  void SetUp() override {
    SQLiteFixture::SetUp();
    KeyFile = Path("db.key");
    WriteKey(KeyFile, kKey, 0600);
    SetCipherKeySource({KeyFile, "", ""});
    gLogged.clear();
    SetErrorObserver(&Observe);
  }
  void TearDown() override {
    SetErrorObserver(nullptr);
    SQLiteFixture::TearDown();
    SetCipherKeySource({});
  }
  TQVDBIntfClass Engine() override { return &TqvdbSQLiteYNX::Engine(); }
  void WriteKey(const std::string& path, const std::string& key, mode_t mode) {
    std::ofstream(path) << key << "\n";
    ::chmod(path.c_str(), mode);
  }
  std::string Head(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    std::string h(16, '\0');
    f.read(h.data(), 16);
    return h;
  }
  void ExpectNoKeyAnywhere(const std::string& text) {
    EXPECT_EQ(text.find(kKey), std::string::npos) << text;
    for (auto& l : gLogged) EXPECT_EQ(l.find(kKey), std::string::npos) << l;
  }
  std::string KeyFile;
};

TEST_F(Cipher, TheInformationListNamesTheFileAndNeverTheKey) {
  Open("i", "i.db");
  std::string info = Info("i");
  const std::string head = "filename=" + Path("i.db") + ",page_size=";
  ASSERT_EQ(info.substr(0, head.size()), head);
  EXPECT_GT(std::stoi(info.substr(head.size())), 0);  // the library's own page size
  ExpectNoKeyAnywhere(info);
}

TEST_F(Cipher, AKeyedDatabaseOpensOnlyWithItsKey) {
  Open("c", "c.db");
  Exec("c", "CREATE TABLE t (a INT32, s CHARACTER(10))");
  Exec("c", "INSERT INTO t VALUES (1, 'secret')");
  closeNamedDataBase(Engine(), "c");
  Opened.clear();
  EXPECT_NE(Head(Path("c.db")).substr(0, 15), "SQLite format 3");  // encrypted from the first page

  Open("c", "c.db");
  EXPECT_EQ(Text("c", "SELECT s FROM t"), "secret");
  closeNamedDataBase(Engine(), "c");
  Opened.clear();

  SetCipherKeySource({"", "", "another key of the same length!!"});
  try {
    openNamedDataBase(Engine(), Path("c.db"), "", "c");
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

TEST_F(Cipher, KeySources) {
  // A key file that group or others can read is refused, naming the file only.
  WriteKey(KeyFile, kKey, 0644);
  SetCipherKeySource({KeyFile, "", ""});
  try {
    CipherKey();
    FAIL();
  } catch (const EqvdbSQLiteError& e) {
    EXPECT_NE(e.Message().find("group or others"), std::string::npos) << e.Message();
    ExpectNoKeyAnywhere(e.Message());
  }
  // A systemd credential.
  std::filesystem::create_directories(Dir / "creds");
  WriteKey(Path("creds/dbkey"), "credential-key", 0600);
  ::setenv("CREDENTIALS_DIRECTORY", Path("creds").c_str(), 1);
  SetCipherKeySource({"", "dbkey", ""});
  EXPECT_EQ(CipherKey(), "credential-key");
  ::unsetenv("CREDENTIALS_DIRECTORY");
  SetCipherKeySource({"", "dbkey", ""});
  EXPECT_THROW(CipherKey(), EqvdbSQLiteError);
  // Nothing configured: no built-in key.
  SetCipherKeySource({});
  EXPECT_THROW(CipherKey(), EqvdbSQLiteError);
  EXPECT_THROW(openNamedDataBase(Engine(), Path("n.db"), "", "n"), EQVDBIntfCannotOpenDbFile);
  closeNamedDataBase(Engine(), "n");
  // The compatibility key only when configured explicitly.
  SetCipherKeySource({"", "", kKey});
  EXPECT_EQ(CipherKey(), kKey);
}

TEST_F(Cipher, AttachAndBackupOfKeyedFiles) {
  TqvdbSQLiteYNX::Engine().createDataBase(Path("other.db"), "");
  Open("a", "a.db");
  Exec("a", "CREATE TABLE t (a INT32)");
  Exec("a", "INSERT INTO t VALUES (5)");
  Engine()->attachDataBase("a", Path("other.db"), "oth");
  Exec("a", "CREATE TABLE oth.u (b INT32)");
  Exec("a", "INSERT INTO oth.u SELECT a FROM t");
  EXPECT_EQ(Scalar("a", "SELECT b FROM oth.u"), 5);

  Engine()->backupDataBase("a", Path("a.bak"));
  EXPECT_NE(Head(Path("a.bak")).substr(0, 15), "SQLite format 3");
  Open("bak", "a.bak");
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
  Open("enc", "enc.db");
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
  Open("t", "t.db");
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
