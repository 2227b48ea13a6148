// The real program loads the interface library of its station's interface
// device at the start (the sample plug-in of tests/drivers): the library's
// client interface starts with its instance number and version, and the
// menu item it registers through the parameters library hangs under a root
// item named after the device. The menu that a bank terminal's XML start
// answers registers as well.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace interfaces_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "interfaces-e2e-installation-key-0123456789";

TEST(InterfaceLibrariesEndToEnd, TheStartLoadsTheStationsPlugInAndRegistersTheDriversMenus) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  test::TTempDir dir;
  const std::string db = test::MakeStationDatabase(
      dir,
      "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
      "VALUES (71, 1, 'TestIntf.dll', 0, 0, '', 0, 2100, 0, 0);\n"
      "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, NUMBER, "
      "MINVERSION, DEFINTFDLL, DBSTATUS) VALUES (30, 'Loyalty', 30, 3, 1, 8, '', 0, 0, 0, 10, 'TestIntf.dll', 0);\n"
      "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
      "VALUES (71, 1, 'BankTerm.dll', 0, 0, '', 0, 2130, 0, 0);\n"
      "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, DBSTATUS) "
      "VALUES (5, 'Card terminal', 5, 3, 1, 1, 'BankTerm.dll', 0, 0, 0);\n");
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  const std::string params = dir.Write(
      "params.xml", "<BANKTERM><MENU><MENUITEM caption=\"Terminal report\" operationId=\"report\"/></MENU></BANKTERM>");
  test::TPeerProcess cash(dir, "CASH", kKey,
                          {"--listen", "127.0.0.1:" + std::to_string(port), "--params-xml", params});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  std::filesystem::create_directories(program.Folder());
  std::filesystem::create_symlink(std::filesystem::path(QV_TEST_DRIVERS_DIR) / "libTestIntf.so",
                                  std::filesystem::path(program.Folder()) / "libTestIntf.so");
  // The interfaces' log area (69) as well as the devices'.
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("DebugMessages=49"), 16, "DebugMessages=49,69");
  program.Start(dir.Write("morlex.ini", ini), {"libPARAMORA.so", "libBankTerm.so"});
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
  const std::string stk = dir.File("e2e.stk");
  EXPECT_TRUE(test::TProgramProcess::WaitForText(
      stk, "Client interface \"Loyalty\"(30): DLLName=" + program.Folder() + "/libTestIntf.so#0 initialized, DLLVersion=20",
      kWaitMs))
      << log();
  EXPECT_TRUE(test::TProgramProcess::WaitForText(stk, "Driver menu item 1 \"Loyalty\" of TestIntf.dll#1 registered under 0",
                                                 kWaitMs))
      << log();
  EXPECT_TRUE(test::TProgramProcess::WaitForText(
      stk, "Driver menu item 2 \"Intf report\" of TestIntf.dll#1 registered under 1", kWaitMs))
      << log();
  EXPECT_TRUE(test::TProgramProcess::WaitForText(
      stk, "Driver menu item 3 \"Card terminal\" of BankTerm.dll#1 registered under 0", kWaitMs))
      << log();
  EXPECT_TRUE(test::TProgramProcess::WaitForText(
      stk, "Driver menu item 4 \"Terminal report\" of BankTerm.dll#1 registered under 3", kWaitMs))
      << log();

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

}  // namespace interfaces_e2e
}  // namespace
}  // namespace qv
