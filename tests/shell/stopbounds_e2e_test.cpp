// The program's stop has a bound whatever is in flight: an XML request over
// HTTPS whose command waits for a cash server that never answers, then
// SIGTERM: the program ends well within ten seconds, and the request is
// answered (the command dropped as the program stops) or its connection
// closed.

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace stopbounds_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "stopbounds-e2e-installation-key-0123456789";

// A sanitized build runs everything several times slower (as the other
// stop tests scale their bound).
constexpr int64_t kSanitizedFactor = test::kSanitizedBuild ? 3 : 1;

class StopBoundsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("sqlite3") || !test::HaveTool("curl") || !test::HaveTool("openssl"))
      GTEST_SKIP() << "sqlite3, curl or openssl missing";
  }
  // The station ST01 with its HTTPS port, a users file with the operator,
  // and the cash server CASH holding the answers of the functions given.
  void Start(const std::vector<std::string>& holds) {
    Http = test::FreePort();
    const std::string db = test::MakeStationDatabase(Dir, test::HttpsStationRows(Http));
    ASSERT_FALSE(db.empty());
    const std::string usersLine = test::UsersFileLine(Dir);
    ASSERT_EQ(usersLine.find("(failed)"), std::string::npos) << usersLine;
    const std::string users = Dir.Write("users", usersLine);
    const int port = test::FreePort();
    std::vector<std::string> args{"--listen", "127.0.0.1:" + std::to_string(port)};
    for (const std::string& h : holds) args.insert(args.end(), {"--hold", h});
    Cash = std::make_unique<test::TPeerProcess>(Dir, "CASH", kKey, args);
    ASSERT_EQ(Cash->Port, port);
    std::string ini = test::ReadFile(test::StationIni(Dir, db, kKey, port));
    ini.replace(ini.find("[Config]\n"), 9, "[Config]\nHttpUsersFile=" + users + "\nHttpAuthMode=0\n");
    Program.Start(Dir.Write("morlex.ini", ini), {});
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", kWaitMs)) << Log();
  }
  void TearDown() override {
    if (Program.Pid > 0) {
      kill(Program.Pid, SIGTERM);
      EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
    }
  }
  std::string Log() { return test::ProgramLogs(Dir); }
  std::string Ask(const std::string& request, const std::string& name) {
    // Each client its own files: several ask at once.
    const std::string file = Dir.Write(name + ".xml", request);
    const std::string out = Dir.File(name + ".out");
    const std::string cmd = "curl -sk --max-time 60 --user operator:pa55 --data-binary @" + file +
                            " https://127.0.0.1:" + std::to_string(Http) + "/qv7api/v0/xmlinterface.xml > " + out +
                            " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return "(failed) " + test::ReadFile(out);
    return test::ReadFile(out);
  }

  test::TTempDir Dir;
  test::TProgramProcess Program{Dir};
  std::unique_ptr<test::TPeerProcess> Cash;
  int Http = 0;
};

// Requests whose commands run on the cash server (GetOrder, a waiter's
// message), each waiting for an answer that never comes, several at once:
// SIGTERM ends the program within ten seconds with status 0, and every
// request is answered with its command dropped as the program stops, or its
// connection closed.
TEST_F(StopBoundsEndToEnd, AStopEndsRequestsWaitingForACashServerThatNeverAnswers) {
  Start({"VarRecExecuteXML"});
  if (HasFatalFailure()) return;
  const std::vector<std::string> requests = {
      "<QV7Query><QV7Command CMD=\"GetOrder\" Visit=\"1\"/></QV7Query>",
      "<QV7Query><QV7Command CMD=\"GetWaiterMessages\"/></QV7Query>",
      "<QV7Query><QV7Command CMD=\"GetOrder\" Visit=\"2\"/></QV7Query>",
  };
  std::vector<std::string> answers(requests.size());
  std::vector<std::thread> clients;
  for (size_t i = 0; i < requests.size(); ++i)
    clients.emplace_back([&, i] { answers[i] = Ask(requests[i], "request" + std::to_string(i)); });
  // The first command waits on the cash server once the server has it.
  const std::string call = Cash->WaitLine("CALL VarRecExecuteXML", kWaitMs);
  EXPECT_FALSE(call.empty()) << Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  const int status = Program.WaitExit(kWaitMs);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(status, 0) << Log();
  EXPECT_LT(took.count(), 10000 * kSanitizedFactor) << Log();
  for (const std::string& answer : answers) {
    SCOPED_TRACE(answer.substr(0, 400));
    // Answered: as a stop, not as an answer of the cash server.
    if (!answer.empty() && answer.rfind("(failed)", 0) != 0) {
      EXPECT_NE(answer.find("stopping"), std::string::npos) << Log();
    }
  }
}

// The start-up held in a driver's call that never returns (the kitchen
// printer's file a pipe nobody reads, which its driver opens at start):
// the main loop, which takes the stop signals, never gets to SIGTERM, yet
// the stop's bound counts from the signal and ends the process within ten
// seconds, its log saying where the stop was.
TEST_F(StopBoundsEndToEnd, AStopSignalEndsAStartUpHeldInADriver) {
  const std::string db = test::MakeStationDatabase(
      Dir, "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, "
           "DBSTATUS) VALUES (71, 1, 'FilePrn.dll', 0, 0, 'kitchen.prn', 0, 1180, 0, 0);\n");
  ASSERT_FALSE(db.empty());
  std::filesystem::create_directories(db + "/printouts");
  ASSERT_EQ(mkfifo((db + "/printouts/kitchen.prn").c_str(), 0600), 0);
  const int port = test::FreePort();
  Cash = std::make_unique<test::TPeerProcess>(Dir, "CASH", kKey,
                                              std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
  Program.Start(test::StationIni(Dir, db, kKey, port), {"libPARAMORA.so", "libFilePrn.so"});
  ASSERT_TRUE(test::TProgramProcess::WaitForText(Dir.File("err.log"), "Initializing FilePrn.dll", kWaitMs)) << Log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  const int status = Program.WaitExit(kWaitMs);
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  EXPECT_EQ(status, 0) << Log();
  EXPECT_LT(took.count(), 10000 * kSanitizedFactor) << Log();
  EXPECT_NE(Log().find("The stop did not end within 8000 ms (still at: a stop signal that the main loop, busy, did not "
                       "take)"),
            std::string::npos)
      << Log();
}

}  // namespace stopbounds_e2e
}  // namespace
}  // namespace qv
