// The program as app/ starts it reads the replication's configuration while
// it opens its databases: without a source it starts as before, and an input
// folder that another station fills stops the start with the conflict's code.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace dbsync_e2e {

// Upper limit in milliseconds for one wait on a log line, the ready notice or the exit. A case
// makes several waits, so a failing one can take a multiple of these 30 seconds.
constexpr int kWaitMs = 30000;
const std::string kKey = "dbsync-e2e-installation-key-0123456789";

std::string Logs(test::TTempDir& dir) { return test::ProgramLogs(dir); }
bool Logged(test::TTempDir& dir, const std::string& text) { return test::ProgramLogged(dir, text, kWaitMs); }

TEST(ReplicationEndToEnd, TheConfigurationIsReadAtTheStartAndAnOwnedInputFolderStopsIt) {
  // The shell returns a non-zero status when it cannot find sqlite3, and the test is then skipped
  // rather than failed.
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  struct {
    const char* name;
    const char* source;  // [DBSync] ReqSourceURL
    bool starts;
    const char* logged;
  } cases[] = {
      {"no source", "", true, "Replication: incoming journals in %IN%, source none"},
      {"a source, and another station's output as input", "http://127.0.0.1:9/dbsync", false,
       "DBSync: input folder \"%IN%\" is in use as DBSync.output by \"owner_ST07.id\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TTempDir dir;
    const std::string db = test::MakeStationDatabase(dir, "");
    ASSERT_FALSE(db.empty());
    // The trailing slash matters: the same string goes into InputPath and into the expected log
    // text, so both must spell the folder alike.
    const std::string input = dir.File("journals/");
    std::filesystem::create_directories(input);
    // Both cases get the other station's marker file, so the configured source is what separates a
    // normal start from a refused one.
    dir.Write("journals/owner_ST07.id", "");
    const int port = test::FreePort();
    test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(cash.Port, port);
    std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
    ini += std::string("[DBSync]\nReqSourceURL=") + c.source + "\nInputPath=" + input + "\n";
    test::TProgramProcess program(dir);
    program.Start(dir.Write("morlex.ini", ini), {});
    std::string logged = c.logged;
    // The folder is new for each case, so the table holds the four characters %IN% in its place.
    // An expected text without them would make replace throw, since find returns npos.
    logged.replace(logged.find("%IN%"), 4, input);
    EXPECT_TRUE(Logged(dir, logged)) << Logs(dir);
    if (c.starts) {
      EXPECT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << Logs(dir);
      ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
      EXPECT_EQ(program.WaitExit(kWaitMs), 0) << Logs(dir);
    } else {
      // Waiting for the exit first means the log is complete when it is searched, and the ready
      // notice below needs no waiting time.
      EXPECT_NE(program.WaitExit(kWaitMs), 0) << Logs(dir);
      EXPECT_NE(Logs(dir).find("728"), std::string::npos) << Logs(dir);
      EXPECT_FALSE(program.Notify.WaitFor("READY=1", 0));
    }
  }
}

}  // namespace dbsync_e2e
}  // namespace
}  // namespace qv
