// The real program prints fiscal documents for its cash server: the cash
// server (qv_testpeer, its own process) locks the station's fiscal register
// (our simulator, configured in the reference database, a real SQLite file)
// and sends "RPCPrintAFiscDocument"; the register's tape and counters are
// files beside the program.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace fiscal_e2e {

using test::Hex;

constexpr int kWaitMs = 30000;
const std::string kKey = "fiscal-e2e-installation-key-0123456789";

class FiscalEndToEnd : public ::testing::Test {
 protected:
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }

  test::TTempDir Dir;
  test::TProgramProcess Program{Dir};
};

TEST_F(FiscalEndToEnd, ACashServerPrintsFiscalReceiptsOnTheStationsRegister) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  // The register is the station's device line of class 1200; receipts
  // (document kind 1) ask for the register's fiscal data; layout 8 keeps its
  // documents from the register (flag bit 7).
  const std::string db = test::MakeStationDatabase(
      Dir,
      "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
      "VALUES (71, 1, 'FiscSim.dll', 0, 0, 'receipts.tape', 0, 1200, 0, 0);\n"
      "INSERT INTO DOCUMENTS (SIFR, NAME, CODE, STATUS, DATASOURCENAME, LOGPRINTDATA, DBSTATUS) VALUES (1, 'Receipt', "
      "1, 3, 'TOrderDataSource', 1, 0);\n"
      "INSERT INTO MAKETS (SIFR, NAME, CODE, STATUS, DOCUMENT, FLAGS, INTFISCREGFLAGS, DBSTATUS) VALUES (8, 'Copy', 8, "
      "3, 1, 0, 128, 0);\n");
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(Dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  Program.Start(test::StationIni(Dir, db, kKey, port), {"libPARAMORA.so", "libFiscSim.so"});
  ASSERT_TRUE(Program.Notify.WaitFor("READY=1", kWaitMs)) << Log();

  // A receipt of 12.50 with a barcode: the register's counters, its
  // identifier and its fiscal data come back in the 297-byte answer.
  cash.Command("fiscal ST01 FiscSim.dll 0 1 1250 " + Hex("Soup 12.50\r\n\x1bQ4601234567890\x1b;"));
  std::string answer = cash.WaitLine("FISCAL", kWaitMs);
  EXPECT_EQ(answer,
            "FISCAL Size=297 DocNumber=1 CheckNumber=1 Shift=1 ShiftOpen=1 Sales=1250 Flags=138464511 Extra=1 "
            "ExtID=SIM1-0001-000001 Result=<FiscResult DocNumber=\"1\" CheckNumber=\"1\"><Document Number=\"1\" "
            "Shift=\"1\" Register=\"SIM1\"/></FiscResult>")
      << cash.WaitLine("FAILED", 1) << Log();
  // The register keeps its tape in the station's folder of printouts.
  const std::string tape = db + "/printouts/receipts.tape";
  EXPECT_NE(test::ReadFile(tape).find("Soup 12.50\r\n[BARCODE 4601234567890]\nbarcodes: 4601234567890\n"),
            std::string::npos)
      << test::ReadFile(tape);

  // Through a layout whose flags keep it from the register: nothing counted.
  cash.Command("fiscal ST01 FiscSim.dll 0 1 500 Coffee 8");
  answer = cash.WaitLine("FISCAL Size=297 DocNumber=0", kWaitMs);
  EXPECT_FALSE(answer.empty()) << cash.WaitLine("FISCAL", 1) << cash.WaitLine("FAILED", 1) << Log();
  EXPECT_NE(test::ReadFile(tape + ".state").find("DocNumber=1"), std::string::npos);
  EXPECT_EQ(test::ReadFile(tape + ".state").find("DocNumber=2"), std::string::npos);

  // The counters live on in the register's state: the second receipt is number 2.
  cash.Command("fiscal ST01 FiscSim.dll 0 1 300 Tea");
  EXPECT_EQ(cash.WaitLine("FISCAL Size=297 DocNumber=2", kWaitMs).rfind("FISCAL Size=297 DocNumber=2 CheckNumber=2", 0),
            0u)
      << cash.WaitLine("FAILED", 1) << Log();
  EXPECT_NE(test::ReadFile(Dir.File("e2e.stk")).find("RPCPrintAFiscDocument, DocType=1, ModClass:1200"),
            std::string::npos)
      << Log();

  // Without the lock the call fails (3510); an unknown device with 3100.
  cash.Command("call ST01 RPCPrintAFiscDocument 0 FiscSim.dll 0 100 1 Lost Lost 0 x");
  EXPECT_EQ(cash.WaitLine("FAILED RPCPrintAFiscDocument", kWaitMs), "FAILED RPCPrintAFiscDocument 3510") << Log();
  cash.Command("fiscal ST01 NoSuch.dll 0 1 100 Lost");
  EXPECT_EQ(cash.WaitLine("FAILED LockPrinterVR", kWaitMs), "FAILED LockPrinterVR 3100") << Log();

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
}

}  // namespace fiscal_e2e
}  // namespace
}  // namespace qv
