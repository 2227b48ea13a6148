// What a driver receives of its configured parameters, through the real
// program: the station's device line in a real SQLite reference database
// holds a parameter of each kind (a number, a text, both, a blob), and a test
// driver started by the program's printers asks the parameters library for
// each and writes what it got to its log.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace driverparams_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "driver-params-e2e-installation-key-0123456";

TEST(DriverParamsEndToEnd, ADriverReceivesEachKindOfParameterAsStored) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  test::TTempDir dir;
  const std::string db = test::MakeStationDatabase(
      dir,
      "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
      "VALUES (71, 1, 'TestPrnParams.dll', 0, 0, '', 0, 1180, 0, 0);\n"
      "INSERT INTO CASHPARAMS (REFN, CASH, FILENAME, NUMBER, PARNUM, VALINT, VALSTR, VALBLB, DBSTATUS) VALUES\n"
      "  (71, 1, 'TestPrnParams.dll', 0, 1, 42, NULL, NULL, 0),\n"
      "  (71, 1, 'TestPrnParams.dll', 0, 2, 0, 'hello', NULL, 0),\n"
      "  (71, 1, 'TestPrnParams.dll', 0, 3, 7, 'seven', NULL, 0),\n"
      "  (71, 1, 'TestPrnParams.dll', 0, 4, 5, char(1) || '** BLOB **', X'00FF41420001', 0);\n");
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  const std::string driverLog = dir.File("driver.log");
  const std::string driver = std::string(QV_TEST_DRIVERS_DIR) + "libTestPrnParams.so";
  program.Start(test::StationIni(dir, db, kKey, port), {"libPARAMORA.so", driver.c_str()},
                {"QV_TEST_DRIVER_LOG=" + driverLog, "QV_TEST_PARAM_IDS=1,2,3,4,9"});
  const auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
  ASSERT_TRUE(test::TProgramProcess::WaitForText(driverLog, "param 9 ", kWaitMs)) << test::ReadFile(driverLog) << log();
  const std::string got = test::ReadFile(driverLog);
  // Each as "param <id> <answer> value=<n> text=<hex> blob=<answer> <count> <hex>".
  for (const char* line : {
           "TestPrnParams param 1 1 value=42 text= blob=0 0 \n",           // a number
           "TestPrnParams param 2 1 value=0 text=68656c6c6f blob=0 0 \n",  // a text: "hello"
           "TestPrnParams param 3 1 value=7 text=736576656e blob=0 0 \n",  // both: 7 and "seven"
           // A blob: the byte 1 and the count as the text, the bytes by pointer and count.
           "TestPrnParams param 4 1 value=0 text=0136 blob=1 6 00ff41420001\n",
           "TestPrnParams param 9 0 value=-1 text= blob=0 0 \n",  // none
       })
    EXPECT_NE(got.find(line), std::string::npos) << line << got;
  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
}

}  // namespace driverparams_e2e
}  // namespace
}  // namespace qv
