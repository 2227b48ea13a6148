// The program with a main cash server nobody answers for and a reserve
// cash server (the test peer): it works with the reserve and its
// configuration file says so for the next start.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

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

}  // namespace reserve_e2e
}  // namespace
}  // namespace qv
