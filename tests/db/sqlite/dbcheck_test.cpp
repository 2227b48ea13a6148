// The external check library on a SQLite database, and the file functions
// of the tools over real files.
#include "db/sqlite/dbcheck.h"

#include <sys/stat.h>

#include <fstream>

#include "base/errors/errors.h"
#include "db/dbtools.h"
#include "db/sqlite/sqlite_fixture.h"

namespace qv {
namespace {

// Adds a check library path to an ordinary database configuration through a second interface. The
// plain configuration that Open leaves behind has no such path.
class TCheckedConfig : public TQVDatabaseConfig, public ICheckLibraryConfig {
 public:
  TCheckedConfig(const std::string& file, std::string lib)
      : TQVDatabaseConfig(file, "", "REFS", 0), FLib(std::move(lib)) {}
  std::string GetCheckLibraryPath() const override { return FLib; }

 private:
  std::string FLib;
};

class DBCheck : public dbtest::SQLiteFixture {
 protected:
  void SetUp() override {
    SQLiteFixture::SetUp();
    // The loaded library belongs to the process and not to a test, and the tests assert whether it
    // is loaded, so each one has to start without it.
    UnloadCheckLibraryForTest();
    ::unsetenv("QV_TEST_DBCHECK_FAULT");
    Open("k", "k.db");
  }
  void TearDown() override {
    ::unsetenv("QV_TEST_DBCHECK_FAULT");
    UnloadCheckLibraryForTest();
    SQLiteFixture::TearDown();
    TqvdbSQLiteCMN::Engine().setDatabaseConfig("k", nullptr);  // the name keeps its configuration otherwise
  }
  // Replaces the configuration of "k" while the database is open; the file stays the same and just
  // the library path changes.
  void Configure(const std::string& lib) {
    TqvdbSQLiteCMN::Engine().setDatabaseConfig("k", IQVDatabaseConfigPtr(new TCheckedConfig(Path("k.db"), lib)));
  }
  static std::string CheckLib() { return std::string(QV_BINARY_DIR) + "/drivers/dbcheck/libDBCheckDouble.so"; }
};

TEST_F(DBCheck, NothingIsCheckedUntilEnabledOrWithoutAPath) {
  IDBCheckerPtr c = TqvdbSQLiteCMN::Engine().getDBChecker("k");
  // The old text shows that the message is cleared even when no check takes place.
  std::string msg = "stale";
  EXPECT_EQ(c->CheckDatabase(msg), 0);
  EXPECT_EQ(msg, "");
  c->EnableCheck();
  EXPECT_EQ(c->CheckDatabase(msg), 0);  // a configuration without a check library
  EXPECT_FALSE(IsCheckLibraryLoaded());
}

TEST_F(DBCheck, ResultsOfTheCheckLibrary) {
  Configure(CheckLib());
  IDBCheckerPtr c = TqvdbSQLiteCMN::Engine().getDBChecker("k");
  c->EnableCheck();
  std::string msg;
  EXPECT_EQ(c->CheckDatabase(msg), 0);
  // The result is 0 with or without a real check; the message tells them apart, being empty when
  // nothing was checked.
  EXPECT_EQ(msg, "No error");
  EXPECT_TRUE(IsCheckLibraryLoaded());
  ::setenv("QV_TEST_DBCHECK_FAULT", "page 4 broken", 1);
  try {
    // The library is already loaded at this point, so the fault set in the environment has to take
    // effect at the check and not at loading.
    c->CheckDatabase(msg);
    FAIL();
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 353);
    EXPECT_NE(e.Message().find("External database check failed: page 4 broken, Index: 3, SQL: SELECT 1"),
              std::string::npos)
        << e.Message();
  }
  // The message is filled in before the exception is thrown, so the caller has it in both cases.
  EXPECT_EQ(msg, "page 4 broken");
}

TEST_F(DBCheck, ALibraryThatCannotBeTrustedOrLoadedIsRefused) {
  IDBCheckerPtr c = TqvdbSQLiteCMN::Engine().getDBChecker("k");
  c->EnableCheck();
  std::string writable = Path("libcheck.so");
  // A copy of the working library, so that its file mode is what gets it refused and not its
  // content. The chmod is needed because the umask usually takes away the write permission for
  // others.
  std::ifstream src(CheckLib(), std::ios::binary);
  std::ofstream(writable, std::ios::binary) << src.rdbuf();
  ::chmod(writable.c_str(), 0666);
  for (const std::string& lib : {std::string("relative/libcheck.so"), writable, Path("missing.so")}) {
    // The checker was obtained before this call, yet each error names the new path: the
    // configuration is read at the time of the check.
    Configure(lib);
    std::string msg;
    try {
      c->CheckDatabase(msg);
      FAIL() << lib;
    } catch (const ProcessErrorException& e) {
      EXPECT_EQ(e.ErrorCode, 657) << lib;
      EXPECT_NE(e.Message().find(lib), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(msg.empty()) << lib;
    EXPECT_FALSE(IsCheckLibraryLoaded());
  }
}

TEST_F(DBCheck, FileFunctionsOverRealFiles) {
  InitSQLiteCMN();
  Exec("k", "CREATE TABLE Version (UDBName CHARACTER(40), DataVersion INT64, TransactionGUID CHARACTER(38))");
  TqvdbSQLiteCMN::Engine().getVersionManager("k")->WriteDataVersion("REFS", 77);
  // The file is read by its path while the fixture still has it open as "k".
  EXPECT_EQ(GetDatabaseDataVersion(Path("k.db"), "REFS", false, ""), 77);
  EXPECT_EQ(GetDatabaseDataVersion(Path("k.db"), "REFS", true, ""), 77);
  EXPECT_FALSE(std::filesystem::exists(Path("k.db,multiusers")));
  EXPECT_EQ(CheckDatabaseFile(Path("k.db"), ""), 0);
  std::ofstream(Path("junk.db")) << "no database at all";
  // A file that exists but has no known format throws, whereas a missing file gives 0.
  EXPECT_THROW(CheckDatabaseFile(Path("junk.db"), ""), EQVDBIntfUnsupportedDbFormat);
}

}  // namespace
}  // namespace qv
