// The program with a main cash server nobody answers for and a reserve
// cash server (the test peer): it works with the reserve and its
// configuration file says so for the next start.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/io/inifile.h"
#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace reserve_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "reserve-e2e-installation-key-0123456789";

TEST(ReserveCashServerEndToEnd, AMainServerNobodyAnswersForLeavesTheStationOnTheReserve) {
  test::TTempDir dir;
  const int mainPort = test::FreePort();  // nobody listens there
  test::TPeerProcess reserve(dir, "RESERVE", kKey);
  ASSERT_GT(reserve.Port, 0);
  const std::string key = dir.Write("station.key", kKey);
  chmod(key.c_str(), 0600);
  // The station of the reserve's cash group, where it ends up working.
  const std::string db = test::MakeStationDatabase(dir, "", "ST01", "RESERVE");
  ASSERT_FALSE(db.empty());
  // Comments, blank lines and keys of other sections stay as they are.
  const std::string before = "; the station's settings\r\n[Config]\r\nStation=ST01\r\nServer=MAIN\r\n"
                             "ReserveServer=RESERVE\r\nBasePath=" + db + "\r\nERRORLOG=" + dir.File("e2e.stk") +
                             "\r\n\r\n[UPDATE]\r\nNoUpdate=1\r\n[KESTRIX]\r\nKeyFile=" + key +
                             "\r\nST01=127.0.0.1:0\r\nMAIN=127.0.0.1:" + std::to_string(mainPort) +
                             "\r\nRESERVE=127.0.0.1:" + std::to_string(reserve.Port) + "\r\n";
  const std::string ini = dir.Write("morlex.ini", before);
  test::TProgramProcess program(dir);
  program.Start(ini, {});
  EXPECT_EQ(reserve.WaitLine("HANDSHAKE", kWaitMs).rfind("HANDSHAKE ", 0), 0u) << test::ReadFile(dir.File("e2e.stk"));
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << test::ReadFile(dir.File("e2e.stk"));

  const std::string after = test::ReadFile(ini);
  TIniFile conf(ini);
  EXPECT_EQ(conf.ReadString("Config", "Server", ""), "RESERVE");
  EXPECT_EQ(conf.ReadString("Reserve", "MainServer", ""), "MAIN");
  EXPECT_TRUE(conf.ReadBool("Reserve", "ReserveServerFlag", false));
  // Only the switcher's keys changed: the old text with "Server" naming the
  // reserve, and the section of the reserve added at the end.
  std::string expected = before;
  expected.replace(expected.find("Server=MAIN"), 11, "Server=RESERVE");
  EXPECT_EQ(after.substr(0, expected.size()), expected);
  EXPECT_EQ(after.substr(expected.size()), "[Reserve]\r\nReserveServer=RESERVE\r\nMainServer=MAIN\r\nReserveServerFlag=1\r\n");

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0);
}

// The configuration of a station whose last run ended on the reserve (or
// did not), both cash servers listening; a reserve time-out of one second.
// The station's cash group is served by the server it works with after the
// start (the start checks the two agree).
std::string ReserveIni(test::TTempDir& dir, int mainPort, int reservePort, bool onReserve, const char* cashGroup,
                       const std::string& rows = "") {
  const std::string key = dir.Write("station.key", kKey);
  chmod(key.c_str(), 0600);
  const std::string db = test::MakeStationDatabase(dir, rows, "ST01", cashGroup);
  return dir.Write("morlex.ini", std::string("[Config]\nStation=ST01\nServer=") + (onReserve ? "RESERVE" : "MAIN") +
                                     "\nBasePath=" + db + "\nDebugMessages=43\nERRORLOG=" + dir.File("e2e.stk") +
                                     "\n[UPDATE]\nNoUpdate=1\n[Reserve]\nReserveServer=RESERVE\nMainServer=MAIN\n"
                                     "ReserveServerFlag=" + (onReserve ? "1" : "0") +
                                     "\nReserveServerTimeout=1000\n[KESTRIX]\nKeyFile=" + key +
                                     "\nST01=127.0.0.1:0\nMAIN=127.0.0.1:" + std::to_string(mainPort) +
                                     "\nRESERVE=127.0.0.1:" + std::to_string(reservePort) + "\n");
}

// A station that ended its last run on the reserve asks the reserve for its
// shift ("VarRecGetShiftInfo", the third value): an open shift keeps it there,
// a closed one brings it back to the main server, and an answer without a
// shift leaves the main server the uplink and the file as it was.
TEST(ReserveCashServerEndToEnd, AStationLastOnTheReserveStaysThereOnlyWhileTheReservesShiftIsOpen) {
  struct TCase {
    std::vector<std::string> ShiftInfo;  // the reserve peer's arguments
    const char* Uplink;                  // who gets the handshake
    const char* Server;                  // [Config] Server after the start
    bool Flag;                           // [Reserve] ReserveServerFlag after it
    const char* Logged;
  };
  const TCase cases[] = {
      {{"--shift-info", "1,2,5"}, "RESERVE", "RESERVE", true, "The reserve cash server RESERVE keeps its open shift"},
      {{"--shift-info", "1,2,0"}, "MAIN", "MAIN", false, nullptr},
      {{}, "MAIN", "RESERVE", true, "The choice of the cash server failed: VarRecGetShiftInfo of RESERVE answered no shift"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ShiftInfo.empty() ? "no shift" : c.ShiftInfo[1]);
    test::TTempDir dir;
    test::TPeerProcess main(dir, "MAIN", kKey);
    test::TPeerProcess reserve(dir, "RESERVE", kKey, c.ShiftInfo);
    ASSERT_GT(main.Port, 0);
    ASSERT_GT(reserve.Port, 0);
    const std::string ini = ReserveIni(dir, main.Port, reserve.Port, true, c.Uplink);
    test::TProgramProcess program(dir);
    program.Start(ini, {});
    ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << test::ProgramLogs(dir);
    EXPECT_FALSE(reserve.WaitLine("CALL VarRecGetShiftInfo", kWaitMs).empty());
    test::TPeerProcess& uplink = std::string(c.Uplink) == "MAIN" ? main : reserve;
    EXPECT_FALSE(uplink.WaitLine("HANDSHAKE", kWaitMs).empty()) << test::ProgramLogs(dir);
    TIniFile conf(ini);
    EXPECT_EQ(conf.ReadString("Config", "Server", ""), c.Server);
    EXPECT_EQ(conf.ReadBool("Reserve", "ReserveServerFlag", !c.Flag), c.Flag);
    if (c.Logged) {
      EXPECT_TRUE(test::ProgramLogged(dir, c.Logged, kWaitMs)) << test::ProgramLogs(dir);
    }
    ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
    EXPECT_EQ(program.WaitExit(kWaitMs), 0);
  }
}

// The main cash server goes away while the program runs: after the reserve
// time-out the station switches to the reserve, reloads its reference data
// and says so in its file; the reserve then serves as its cash server.
TEST(ReserveCashServerEndToEnd, AMainServerThatGoesAwayWhileRunningIsReplacedByTheReserve) {
  test::TTempDir dir;
  auto main = std::make_unique<test::TPeerProcess>(dir, "MAIN", kKey);
  test::TPeerProcess reserve(dir, "RESERVE", kKey);
  ASSERT_GT(main->Port, 0);
  ASSERT_GT(reserve.Port, 0);
  // The station's record names the reserve's cash group, so the switch is
  // kept in the file.
  const std::string ini = ReserveIni(dir, main->Port, reserve.Port, false, "MAIN",
                                     "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) "
                                     "VALUES (2, 'Reserve', 2, 3, 1, 'RESERVE', 0);\n"
                                     "UPDATE CASHES SET RESERVECASHGROUPID = 2 WHERE SIFR = 1;\n");
  test::TProgramProcess program(dir);
  program.Start(ini, {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << test::ProgramLogs(dir);
  EXPECT_FALSE(main->WaitLine("HANDSHAKE", kWaitMs).empty()) << test::ProgramLogs(dir);
  EXPECT_TRUE(reserve.Lines("HANDSHAKE").empty());
  main->Stop();
  main.reset();
  ASSERT_TRUE(test::ProgramLogged(dir, "Switching to the reserve cash server RESERVE", kWaitMs)) << test::ProgramLogs(dir);
  bool saved = false;
  for (int i = 0; i < kWaitMs / 20 && !saved; ++i) {
    saved = TIniFile(ini).ReadBool("Reserve", "ReserveServerFlag", false);
    if (!saved) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(saved) << test::ReadFile(ini) << test::ProgramLogs(dir);
  EXPECT_EQ(TIniFile(ini).ReadString("Config", "Server", ""), "RESERVE");
  // The reference data was loaded again after the switch.
  auto reloaded = [&] {
    const std::string log = test::ReadFile(dir.File("e2e.stk"));
    const size_t switched = log.find("Switching to the reserve cash server RESERVE");
    return switched != std::string::npos && log.find("LoadReferences finished.", switched) != std::string::npos;
  };
  for (int i = 0; i < kWaitMs / 20 && !reloaded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(reloaded()) << test::ProgramLogs(dir);
  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0);
}

}  // namespace reserve_e2e
}  // namespace
}  // namespace qv
