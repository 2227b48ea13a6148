// A card swiped on a reader whose driver calls back (the sample reader of
// tests/drivers, a device of the station's configuration in a real SQLite
// reference database) reaches the stored card-reader algorithms of the
// running program: the driver's device signal goes to the device-signal
// task, whose input type picks the algorithms; the log shows the algorithm
// that took the card, with the card data masked.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace cardinput_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "cardinput-e2e-installation-key-0123456789";

TEST(CardInputEndToEnd, ASwipeOnTheReaderRunsTheAlgorithmsOfItsInputType) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  test::TTempDir dir;
  // Input type 1 answers the reader's signal of kind 1 (33026); algorithm 20
  // takes input that starts with ";" from type 1 (its set of types: bit 1),
  // algorithm 21 the same from type 2 only.
  const std::string db = test::MakeStationDatabase(
      dir,
      "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
      "VALUES (71, 1, 'TestCardRdr.dll', 0, 0, '', 0, 2130, 0, 0);\n"
      "INSERT INTO INPDEVTYPES (SIFR, NAME, DEVICESIGNAL, DEVICESIGNALCONST, DBSTATUS) VALUES\n"
      "  (1, 'Reader', 33026, 'MCR1', 0), (2, 'Scanner', 33027, '', 0);\n"
      "INSERT INTO MCRALGORITHMS (SIFR, DEFNAME, CODE, STATUS, OBJTYPE, OBJID, ALGTYPE, PREFIX, MCRMASK, DLLNAME,\n"
      "  LOOKUPTABLEMODE, MCRDEVICEIDENT, ONLYLONELY, MCRDEVTYPES, DBSTATUS) VALUES\n"
      "  (20, 'Staff card', 120, 3, 1, 5, 2, ';', '', '', 0, 0, 0, X'02', 0),\n"
      "  (21, 'Scanned', 121, 3, 1, 5, 2, ';', '', '', 0, 0, 0, X'04', 0);\n");
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  std::filesystem::create_directories(program.Folder());
  std::filesystem::create_symlink(std::filesystem::path(QV_TEST_DRIVERS_DIR) / "libTestCardRdr.so",
                                  std::filesystem::path(program.Folder()) / "libTestCardRdr.so");
  // The card readers' log area (40) as well as the devices'.
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("DebugMessages=49"), 16, "DebugMessages=49,40");
  const std::string swipe = dir.File("swipe");
  const std::string driverLog = dir.File("driver.log");
  program.Start(dir.Write("morlex.ini", ini), {},
                {"QV_TEST_SWIPE_FILE=" + swipe, "QV_TEST_DRIVER_LOG=" + driverLog});
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
  ASSERT_TRUE(test::TProgramProcess::WaitForText(driverLog, "TestCardRdr callbacks", kWaitMs)) << log();

  // The reader's swipe: kind 1, device 3, the card's track.
  const std::string stk = dir.File("e2e.stk");
  dir.Write("swipe.new", "1 3 ;4111222233334711\n");
  ASSERT_EQ(std::rename(dir.File("swipe.new").c_str(), swipe.c_str()), 0);
  EXPECT_TRUE(test::TProgramProcess::WaitForText(
      stk, "Prefix:; Parameter=[16 chars, ...4711] Algorithm.Code=120", kWaitMs))
      << log();
  EXPECT_TRUE(test::TProgramProcess::WaitForText(driverLog, "TestCardRdr swipe", kWaitMs));

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
  EXPECT_EQ(log().find("Algorithm.Code=121"), std::string::npos) << log();
  EXPECT_EQ(log().find("4111222233334711"), std::string::npos) << log();
}

}  // namespace cardinput_e2e
}  // namespace
}  // namespace qv
