#pragma once
// The demo reference and local databases as scripts/run makes them (real
// SQLite files from the schema script and the demo seed scripts), opened
// from the configuration and loaded by the catalogue's loader, in front of
// the stand-in station: the fixture of the tests that read the loaded
// catalogue.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/collections/exttypes.h"
#include "base/io/inifile.h"
#include "catalogue/qv7load.h"
#include "db/sqlite/sqlitecipher.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlite/script_database.h"
#include "db/sqlrefs/custprops.h"
#include "shell/refdb.h"
#include "shell_test_util.h"
#include "testing/standins.h"
#include "testing/stationstandins.h"

namespace qv::test {

class DemoDatabases : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() / ("qv_refdb_" + std::to_string(::getpid()));
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir / "demo");
    std::filesystem::create_directories(Dir / "app");
    InitSQLRefs();
  }
  void TearDown() override {
    Refs.CloseDatabases();
    DoneSQLRefs();
    std::filesystem::remove_all(Dir);
  }
  // The demo databases as scripts/run makes them, with extra statements
  // run after the demo's reference data.
  void MakeDemoDatabases(const std::string& extra, const std::string& localExtra = "") {
    const std::string src = QV_SOURCE_DIR;
    MakeDatabase((Dir / "demo/refsdata.sqlite").string(),
                 loadSQLResource("refsBase") + ReadFile(src + "/examples/demo-refs.sql") + extra);
    MakeDatabase((Dir / "demo/local_db.abs.SQLite").string(),
                 ReadFile(src + "/src/db/sqlrefs/sql/localDB.sql") + ReadFile(src + "/examples/demo-local.sql") +
                     localExtra);
  }
  // The start-up without the cash server, in front of the stand-in station.
  bool Start(const TIniFile& ini) {
    TLocalStationStartup startup(Rest, Refs, (Dir / "app").string() + "/");
    return startup.StationStartup(ini, "7.25.12.2003", "", 3);
  }
  std::filesystem::path Dir;
  TStationStandIns Stand;
  TStandInServices Rest;
  TSqlStationReferences Refs{Stand, LoadCatalogue, FreeCatalogue};
};

}  // namespace qv::test
