// The real program takes card payments for its cash server: the station's
// device configuration (a real SQLite reference database) holds the bank
// terminal simulator, which the program starts through the XML protocol with
// the parameters the cash server (qv_testpeer) gives; the cash server then
// authorises, confirms and voids a payment, and closes the terminal's shift.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace bankterm_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "bankterm-e2e-installation-key-0123456789";

TEST(BankTerminalEndToEnd, ACashServerAuthorisesConfirmsAndVoidsACardPayment) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  test::TTempDir dir;
  const std::string db = test::MakeStationDatabase(
      dir,
      "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
      "VALUES (71, 1, 'BankTerm.dll', 0, 0, '', 0, 2130, 0, 0);\n"
      "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, DBSTATUS) "
      "VALUES (5, 'Card terminal', 5, 3, 1, 1, 'BankTerm.dll', 0, 0, 0);\n");
  ASSERT_FALSE(db.empty());
  // The terminal's parameters carry a secret: the devices' log shows it masked.
  const std::string params = dir.Write("params.xml", "<BANKTERM MerchantPassword=\"s3cr3t\"/>");
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port), "--params-xml", params});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  program.Start(test::StationIni(dir, db, kKey, port), {"libBankTerm.so"});
  auto log = [&] { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); };
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
  const std::string journal = program.Folder() + "/libBankTerm_0.log";
  ASSERT_TRUE(test::TProgramProcess::WaitForText(journal, "AUTHINIT done\n", kWaitMs)) << log();

  cash.Command("terminal ST01 authorize 5 1234");
  EXPECT_EQ(cash.WaitLine("TERMINAL authorize", kWaitMs),
            "TERMINAL authorize status=4 result=100000 first= second=BANK TERMINAL|PAYMENT 12.34|CODE 100000|"
            "TRANSACTION 1")
      << cash.WaitLine("FAILED", 1) << log();
  cash.Command("terminal ST01 confirm 1234");
  EXPECT_EQ(cash.WaitLine("TERMINAL confirm", kWaitMs),
            "TERMINAL confirm status=5 result=0 first= second=BANK TERMINAL|CONFIRMED 12.34|CODE 100000|TRANSACTION 1")
      << cash.WaitLine("FAILED", 1) << log();
  cash.Command("terminal ST01 void 1234");
  EXPECT_EQ(cash.WaitLine("TERMINAL void", kWaitMs),
            "TERMINAL void status=6 result=0 first= second=BANK TERMINAL|VOID 12.34|CODE 100000|TRANSACTION 1")
      << cash.WaitLine("FAILED", 1) << log();
  // The shift closes; a record that names no terminal of the station is refused.
  cash.Command("call ST01 TerminalCloseShift 5");
  EXPECT_EQ(cash.WaitLine("ANSWER TerminalCloseShift", kWaitMs).rfind("ANSWER TerminalCloseShift 0x", 0), 0u) << log();
  cash.Command("call ST01 TerminalRollback 100 0x00 100");
  EXPECT_EQ(cash.WaitLine("FAILED TerminalRollback", kWaitMs).rfind("FAILED TerminalRollback", 0), 0u) << log();

  EXPECT_TRUE(test::TProgramProcess::WaitForText(dir.File("e2e.stk"), "MerchantPassword=\"***\"", kWaitMs)) << log();
  EXPECT_EQ(log().find("s3cr3t"), std::string::npos);
  EXPECT_NE(test::ReadFile(journal).find("AUTHORIZE amount=1234 status=4 Approved\n"
                                         "CONFIRM amount=1234 status=5 Confirmed\nVOID amount=1234 status=6 Voided\n"),
            std::string::npos)
      << test::ReadFile(journal);

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
  EXPECT_NE(test::ReadFile(journal).find("AUTHDONE\n"), std::string::npos) << test::ReadFile(journal);
}

}  // namespace bankterm_e2e
}  // namespace
}  // namespace qv
