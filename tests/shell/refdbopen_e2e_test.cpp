// The program as app/ starts it opens its reference database only when the
// file has the structure it needs: an older structure version or another
// structure's CRC stops the start with 2042 before anything is served; a
// sound file starts it, with the first file of its change log open. The
// external check library named by ExternalCheckLib, a library of the
// program's drivers folder, checks the file before anything is served.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace refdbopen_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "refdb-open-e2e-installation-key-0123456";

std::string Logs(test::TTempDir& dir) { return test::ProgramLogs(dir); }
bool Logged(test::TTempDir& dir, const std::string& text) { return test::ProgramLogged(dir, text, kWaitMs); }

TEST(ReferenceDatabaseOpening, AFileOfAnotherStructureNeverStartsTheProgram) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string refused = "Can not continue (InitBase) without connection with server CASH. Database \"%DB%\" ";
  struct {
    const char* name;
    const char* version;  // the row "refsdata.udb" of VERSION
    bool starts;
    std::string logged;
  } cases[] = {
      {"the required structure", "NUMBER = 770200000, CRC = 0", true, ""},
      {"a newer structure", "NUMBER = 770300000, CRC = 0", true, ""},
      {"an older structure", "NUMBER = 770199999, CRC = 0", false,
       refused + "have structure version 770199999, but server needs 770200000"},
      {"no version row at all", "UDBNAME = 'other.udb'", false,
       refused + "have structure version 0, but server needs 770200000"},
      {"another structure's CRC", "NUMBER = 770200000, CRC = 13", false, refused + "have structure of another CRC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TTempDir dir;
    const std::string db = test::MakeStationDatabase(dir, "");
    ASSERT_FALSE(db.empty());
    const std::string file = db + "/refsdata.udb";
    const std::string update = "sqlite3 " + file + " \"UPDATE VERSION SET " + c.version + "\"";
    ASSERT_EQ(std::system(update.c_str()), 0) << update;
    const int port = test::FreePort();
    test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(cash.Port, port);
    // Replication is on (no source); its changes go to the change log.
    const std::string changes = dir.File("changes");
    std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
    ini.replace(ini.find("[Config]\n"), 9, "[Config]\nRefChangeLogsPath=" + changes + "/\n");
    ini += "[DBSync]\nInputPath=" + dir.File("journals/") + "\n";
    test::TProgramProcess program(dir);
    program.Start(dir.Write("morlex.ini", ini), {});
    if (c.starts) {
      EXPECT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << Logs(dir);
      EXPECT_EQ(Logs(dir).find("2042"), std::string::npos) << Logs(dir);
      // The change log's first file is there from the start.
      int logs = 0;
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(changes, ec))
        logs += entry.path().extension() == ".log" ? 1 : 0;
      EXPECT_EQ(logs, 1) << Logs(dir);
      ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
      EXPECT_EQ(program.WaitExit(kWaitMs), 0) << Logs(dir);
    } else {
      std::string logged = c.logged;
      logged.replace(logged.find("%DB%"), 4, file);
      EXPECT_TRUE(Logged(dir, logged)) << Logs(dir);
      EXPECT_NE(program.WaitExit(kWaitMs), 0) << Logs(dir);
      EXPECT_NE(Logs(dir).find("2042"), std::string::npos) << Logs(dir);
      EXPECT_FALSE(program.Notify.WaitFor("READY=1", 0));
    }
  }
}

TEST(ReferenceDatabaseOpening, TheExternalCheckLibraryChecksTheFileAtTheStart) {
  const std::string lib = std::string(QV_BINARY_DIR) + "/drivers/dbcheck/libDBCheckDouble.so";
  struct {
    const char* name;
    const char* library;  // ExternalCheckLib
    const char* fault;    // what the library finds; none: the file is sound
    bool starts;
    std::string logged;
  } cases[] = {
      {"a sound file", "DBCheckDouble.dll", nullptr, true, "External Check Library Name: DBCheckDouble.dll"},
      {"a fault found", "DBCheckDouble.dll", "page 7 broken", false,
       "External database check failed: page 7 broken, Index: 3, SQL: SELECT 1"},
      {"no such library in the drivers folder", "NoSuchCheck.dll", nullptr, false, "Unable to load DLL: '"},
      {"a path outside the drivers folder", "/tmp/libDBCheckDouble.so", nullptr, false, "Unable to load DLL: '"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TTempDir dir;
    const std::string db = test::MakeStationDatabase(dir, "");
    ASSERT_FALSE(db.empty());
    const int port = test::FreePort();
    test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(cash.Port, port);
    std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
    ini.replace(ini.find("[Config]\n"), 9, std::string("[Config]\nExternalCheckLib=") + c.library + "\n");
    test::TProgramProcess program(dir);
    std::vector<std::string> env;
    if (c.fault) env.push_back(std::string("QV_TEST_DBCHECK_FAULT=") + c.fault);
    program.Start(dir.Write("morlex.ini", ini), {lib.c_str()}, env);
    if (c.starts) {
      EXPECT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << Logs(dir);
      EXPECT_TRUE(Logged(dir, c.logged)) << Logs(dir);
      ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
      EXPECT_EQ(program.WaitExit(kWaitMs), 0) << Logs(dir);
    } else {
      EXPECT_TRUE(Logged(dir, c.logged)) << Logs(dir);
      EXPECT_NE(program.WaitExit(kWaitMs), 0) << Logs(dir);
      EXPECT_FALSE(program.Notify.WaitFor("READY=1", 0));
    }
  }
}

}  // namespace refdbopen_e2e
}  // namespace
}  // namespace qv
