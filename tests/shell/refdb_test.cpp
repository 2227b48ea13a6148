// The local databases at start-up: the demo reference and local databases,
// made from the schema script and the demo seed scripts, opened from the
// configuration and loaded by the stand-in catalogue loader.
#include "shell/refdb.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "db/sqlite/sqlitecipher.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/custprops.h"
#include "db/sqlrefs/refsbase.h"
#include "testing/standinrefs.h"
#include "shell_test_util.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Runs a script of statements that end a line with ";" on a new file.
void MakeDatabase(const std::string& file, const std::string& script) {
  const TqvdbSQLiteCMN& engine = TqvdbSQLiteCMN::Engine();
  openNamedDataBase(&engine, file, "", "refdb_make");
  size_t from = 0;
  while (from < script.size()) {
    size_t end = script.find(";\n", from);
    if (end == std::string::npos) end = script.size();
    std::string statement = script.substr(from, end - from);
    from = end + 2;
    if (statement.find_first_not_of(" \r\n") == std::string::npos) continue;
    TStringList sql;
    sql.SetText(statement);
    engine.executeQueries("refdb_make", sql, {});
  }
  closeNamedDataBase(&engine, "refdb_make");
}

class ReferenceDatabases : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("qv_refdb_" + std::to_string(::getpid()));
    fs::remove_all(Dir);
    fs::create_directories(Dir / "demo");
    fs::create_directories(Dir / "app");
    InitSQLRefs();
  }
  void TearDown() override {
    FreeStandInReferences();
    StopReferenceDatabase();
    DoneSQLRefs();
    fs::remove_all(Dir);
  }
  fs::path Dir;
};

TEST(ReferenceDatabaseKinds, EveryConfiguredKindHasItsEngine) {
  EXPECT_EQ(DataBaseKindEngine("SQLiteCMN"), &TqvdbSQLiteCMN::Engine());
  EXPECT_EQ(DataBaseKindEngine("sqliteynx"), &TqvdbSQLiteYNX::Engine());
  EXPECT_NE(DataBaseKindEngine("ABSviaSQL"), nullptr);
  EXPECT_NE(DataBaseKindEngine("ABSviaUDB"), nullptr);
  EXPECT_EQ(DataBaseKindEngine("Paradox"), nullptr);
  TReferenceDatabaseFiles f = ReadReferenceDatabaseFiles(TIniFile::FromText(""), "/opt/qv/");
  EXPECT_EQ(f.Kind, "SQLiteCMN");
  EXPECT_EQ(f.RefsFile, "/opt/qv/refsdata.udb");
  EXPECT_EQ(f.LocalFile, "/opt/qv/local_db.abs.SQLite");
  f = ReadReferenceDatabaseFiles(TIniFile::FromText("[Config]\nBasePath=../demo\nUDBFILE=/srv/r.db\n"), "/opt/qv/");
  EXPECT_EQ(f.RefsFile, "/srv/r.db");
  EXPECT_EQ(f.LocalFile, "/opt/qv/../demo/local_db.abs.SQLite");
}

// The demo configuration's databases, made as scripts/run makes them.
TEST_F(ReferenceDatabases, TheDemoDatabasesOpenAndTheirCollectionsLoad) {
  std::string src = QV_SOURCE_DIR;
  MakeDatabase((Dir / "demo/refsdata.udb").string(),
               loadSQLResource("refsBase") + test::ReadFile(src + "/examples/demo-refs.sql"));
  MakeDatabase((Dir / "demo/local_db.abs.SQLite").string(), test::ReadFile(src + "/examples/demo-local.sql"));
  TIniFile ini(src + "/examples/morlex.ini");
  std::string error;
  ASSERT_TRUE(StartReferenceDatabase(ini, (Dir / "app").string() + "/", error)) << error;
  EXPECT_TRUE(TRefsBaseIntf::hasItemSaveLoadIntf());
  EXPECT_NE(getLocalDBItemSaveLoadIntf(), nullptr);
  ASSERT_TRUE(LoadStandInReferences(error)) << error;
  // The deleted printer is not loaded.
  EXPECT_EQ(StandInReferencesText(), "RESTAURANTS=1,CASHGROUPS=1,CASHES=2,PRINTERS=2");
}

TEST_F(ReferenceDatabases, WithoutFilesTheStationRunsWithoutReferenceData) {
  std::string error;
  ASSERT_TRUE(StartReferenceDatabase(TIniFile::FromText(""), Dir.string() + "/", error)) << error;
  EXPECT_FALSE(TRefsBaseIntf::hasItemSaveLoadIntf());
  ASSERT_TRUE(LoadStandInReferences(error));
  EXPECT_EQ(StandInReferencesText(), "");
  EXPECT_FALSE(StartReferenceDatabase(TIniFile::FromText("[Config]\nDataBaseKind=Paradox\n"), "/", error));
  EXPECT_EQ(error, "Unknown database kind \"Paradox\" (Config/DataBaseKind)");
}

}  // namespace
}  // namespace qv
