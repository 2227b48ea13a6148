// Opening the reference database at start-up: the structure version and CRC
// rules over real files made by the reference schema script and over a real
// UDB file, the external check library, and the compatibility queries.
#include "sync/dbsync/dbsyncinitbase.h"

#include <gtest/gtest.h>

#include <string>

#include "base/errors/errors.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlite/dbcheck.h"
#include "db/sqlrefs/refsbase.h"
#include "db/udbengine/udbengine.h"
#include "demo_databases.h"

namespace qv {
namespace {

// Fixture for opening the reference database under one fixed name. The engine class, the
// configuration kept for that name and the loaded check library outlive a single test, so SetUp
// selects SQLite and TearDown puts all of them back. A test makes a file, opens it and closes the
// name before it opens the next file.
class InitBaseTest : public test::DemoDatabases {
 protected:
  void SetUp() override {
    DemoDatabases::SetUp();
    TRefsBaseIntf::setDBIntfClass(&TqvdbSQLiteCMN::Engine());
  }
  void TearDown() override {
    ::unsetenv("QV_TEST_DBCHECK_FAULT");
    // Closing comes before the configuration is dropped and the library unloaded, because a test
    // may end with its database still open, as the compatibility test does.
    closeNamedDataBase(&TqvdbSQLiteCMN::Engine(), TRefsBaseIntf::getDBName());
    // The name keeps the configuration it opened with otherwise.
    TqvdbSQLiteCMN::Engine().setDatabaseConfig(TRefsBaseIntf::getDBName(), nullptr);
    UnloadCheckLibraryForTest();
    // The UDB test selects another engine class, and this keeps that choice from reaching later
    // tests.
    TRefsBaseIntf::setDBIntfClass(&TqvdbSQLiteCMN::Engine());
    DemoDatabases::TearDown();
  }
  // Each call makes a new file, refs1.sqlite, then refs2.sqlite and so on, so cases never share
  // one. The version is written as both NUMBER and MINCOMPATIBLE. The extra SQL runs last and can
  // therefore fill DBCOMPATIBILITY.
  std::string Make(int64_t version, int64_t crc, const std::string& extra = "") {
    const std::string file = (Dir / ("refs" + std::to_string(++FMade) + ".sqlite")).string();
    test::MakeDatabase(file, loadSQLResource("refsBase") +
                                 "INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC) VALUES ('refsdata.udb', " +
                                 std::to_string(version) + ", " + std::to_string(version) + ", " +
                                 std::to_string(crc) + ");\n"
                                 "CREATE TABLE DBCOMPATIBILITY (SIFR INT32, RECGUID CHARACTER(38));\n" +
                                 extra);
    return file;
  }
  // The message InitBase raises, empty when it opens the file.
  std::string Open(const std::string& file, const std::string& checkLibrary = "",
                   const platform::TSecret& password = platform::TSecret()) {
    try {
      InitBase(file, true, password, "CASHSERVER", checkLibrary);
    } catch (const std::exception& e) {
      // A failed opening frees the name here for the next case. After a successful one the
      // database stays open and the caller must close it.
      closeNamedDataBase(TRefsBaseIntf::getDBIntfClass(), TRefsBaseIntf::getDBName());
      return e.what();
    }
    return "";
  }
  int FMade = 0;
};

TEST_F(InitBaseTest, TheStructureVersionAndCRCDecide) {
  // The program's own CRC serves as the matching value. The mismatch row uses 12345, or 54321 if
  // the own CRC happens to be 12345, so it differs in every build. A stored CRC of 0 is accepted
  // without matching.
  const int32_t own = TRefsBaseIntf::getStructureCRC();
  struct TCase {
    int64_t Version, CRC;
    bool Opens;
    std::string Ending;
  } cases[] = {
      {770200000, 0, true, ""},
      {770200001, own, true, ""},
      {770199999, 0, false, "have structure version 770199999, but server needs 770200000"},
      {770200000, own == 12345 ? 54321 : 12345, false, "have structure of another CRC"},
  };
  // The versions sit on the boundary: 770200000 and 770200001 open, while 770199999, one below the
  // needed number, is refused although its CRC of 0 would pass.
  for (const TCase& c : cases) {
    const std::string file = Make(c.Version, c.CRC);
    const std::string error = Open(file);
    if (c.Opens) {
      EXPECT_EQ(error, "") << c.Version;
      closeNamedDataBase(&TqvdbSQLiteCMN::Engine(), TRefsBaseIntf::getDBName());
    } else {
      EXPECT_NE(error.find("Can not continue (InitBase) without connection with server CASHSERVER. Database \"" +
                           file + "\" " + c.Ending),
                std::string::npos)
          << error;
    }
  }
}

// A UDB file takes the same structure rule: it opens through the UDB engine
// under the reference database's name, without read-only mode and checker.
TEST_F(InitBaseTest, AUdbFileOpensThroughTheUdbEngine) {
  const TqvdbUDB& udb = TqvdbUDB::Engine();
  const platform::TSecret plain("**PLAINRUN**");
  // The class must be switched before Open is called, since Open closes a failed database through
  // whichever class is currently set.
  TRefsBaseIntf::setDBIntfClass(&udb);
  const std::string db = TRefsBaseIntf::getDBName();
  struct {
    int32_t Version;
    bool Opens;
  } cases[] = {{770200000, true}, {770300000, true}, {770199999, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Version);
    const std::string file = (Dir / ("refs" + std::to_string(++FMade) + ".udb")).string();
    udb.createDataBase(file, plain);
    // The file is prepared under the separate name "made", which leaves the reference database's
    // name free for the opening under test.
    udb.openQVDataBase("made", CreateDatabaseConfig(file, plain, "", 0));
    TStringList description;
    // The description declares MENUITEMS, which the table list is searched for later, and the
    // Version table with its NUMBER field.
    description.SetText("refsdata.udb\nMENUITEMS, 1, 1024\n1, SIFR, L, 4\nVersion, 0, 1024\n1, UDBName, S, 30\n"
                        "2, NUMBER, l, 4\n");
    udb.executeQuery("made", description, {});
    udb.closeQVDataBase("made");
    // The version is written in a second opening, after the tables were created and the first one
    // closed. The name is closed again before InitBase gets the file.
    udb.openQVDataBase("made", CreateDatabaseConfig(file, plain, "", 0));
    udb.getVersionManager("made")->setRefsDataBaseFileVersion("refsdata.udb", c.Version, 0, 0);
    udb.closeQVDataBase("made");
    ASSERT_TRUE(udb.isDataBaseFile(file));

    const std::string error = Open(file, "", plain);
    if (c.Opens) {
      // The reads below go through the opened name, so a failed opening has to end the test here.
      ASSERT_EQ(error, "");
      int32_t v = 0, m = 0, crc = 0;
      // Reading the version back under the reference name shows that this very file was opened:
      // 770300000 must come back as 770300000, not as the needed minimum.
      udb.getVersionManager(db)->ReadStructureVersion("refsdata.udb", v, m, crc);
      EXPECT_EQ(v, c.Version);
      TStringList tables;
      udb.getTableList(db, "", tables);
      EXPECT_NE(tables.IndexOf("MENUITEMS"), -1) << tables.Text();
      closeNamedDataBase(&udb, db);
    } else {
      EXPECT_NE(error.find("Database \"" + file + "\" have structure version 770199999, but server needs 770200000"),
                std::string::npos)
          << error;
    }
  }
}

// The external check library checks the database as it opens: a sound
// database opens, a fault it finds (353) or a library that does not load
// (657) is raised and stops the start.
TEST_F(InitBaseTest, TheExternalCheckLibrary) {
  const std::string lib = std::string(QV_BINARY_DIR) + "/drivers/dbcheck/libDBCheckDouble.so";
  struct {
    const char* Name;
    std::string Library;
    const char* Fault;
    std::string Error;
  } cases[] = {
      {"sound", lib, nullptr, ""},
      {"a fault found", lib, "index 2 broken", "External database check failed: index 2 broken, Index: 3, SQL: SELECT 1"},
      {"no such library", (Dir / "libNoCheck.so").string(), nullptr,
       "Unable to load DLL: '" + (Dir / "libNoCheck.so").string() + "'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every case starts with no library loaded, so the missing one cannot be covered by the
    // library an earlier case left in memory.
    UnloadCheckLibraryForTest();
    // The fault text reaches the library through the environment. It is cleared for the other
    // cases, or "index 2 broken" would still be set in the third.
    if (c.Fault)
      ::setenv("QV_TEST_DBCHECK_FAULT", c.Fault, 1);
    else
      ::unsetenv("QV_TEST_DBCHECK_FAULT");
    // Version 770200000 with CRC 0 passes the structure rule, so an error here comes from the
    // library or from loading it.
    const std::string error = Open(Make(770200000, 0), c.Library);
    if (c.Error.empty()) {
      EXPECT_EQ(error, "");
      EXPECT_TRUE(IsCheckLibraryLoaded());
      closeNamedDataBase(&TqvdbSQLiteCMN::Engine(), TRefsBaseIntf::getDBName());
    } else {
      EXPECT_NE(error.find(c.Error), std::string::npos) << error;
    }
    // The database is closed by now on both paths, in Open after a failure and above after a
    // success, so the next case opens without this one's configuration.
    TqvdbSQLiteCMN::Engine().setDatabaseConfig(TRefsBaseIntf::getDBName(), nullptr);
  }
}

TEST_F(InitBaseTest, TheCompatibilityQueries) {
  const std::string file = Make(770200000, 0,
                                "INSERT INTO DBCOMPATIBILITY VALUES (1, '{AAAA}');\n"
                                "INSERT INTO DBCOMPATIBILITY VALUES (2, '{BBBB}');\n");
  ASSERT_EQ(Open(file), "");
  TQVDBIntfClass engine = &TqvdbSQLiteCMN::Engine();
  const std::string db = TRefsBaseIntf::getDBName();
  EXPECT_TRUE(TdbChecker::HasCompatibilityGUID(engine, db, "{AAAA}"));
  // The stored GUID is in capitals, so this match shows that letter case is ignored.
  EXPECT_TRUE(TdbChecker::HasCompatibilityGUID(engine, db, "{aaaa}"));
  EXPECT_FALSE(TdbChecker::HasCompatibilityGUID(engine, db, "{CCCC}"));
  // A quote in the GUID is a value, not SQL.
  EXPECT_FALSE(TdbChecker::HasCompatibilityGUID(engine, db, "x' or '1'='1"));
  // An empty GUID counts as compatible here with two rows stored, and again below where the table
  // has none.
  EXPECT_TRUE(TdbChecker::HasCompatibilityGUID(engine, db, ""));
  std::string guid;
  // {BBBB} has the higher SIFR and was also inserted last, so the result is the same by either
  // order.
  TdbChecker::GetLastCompatibilityGUID(engine, db, guid);
  EXPECT_EQ(guid, "{BBBB}");
  closeNamedDataBase(engine, db);
  ASSERT_EQ(Open(Make(770200000, 0)), "");
  // The variable still holds {BBBB} from the first database, so the empty result shows that the
  // call clears it when the table has no rows.
  TdbChecker::GetLastCompatibilityGUID(engine, db, guid);
  EXPECT_EQ(guid, "");
  EXPECT_TRUE(TdbChecker::HasCompatibilityGUID(engine, db, ""));
}

}  // namespace
}  // namespace qv
