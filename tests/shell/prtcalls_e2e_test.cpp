// The real program's printer-server functions as cash stations of older
// versions call them: the plain (older-form) calls that read a device's
// status, print, cancel and program it and show the station's dialogs, and
// the tagged-value calls that open the station's drawers, show a cash
// message and ask for a confirmation. The cash server and the station are
// qv_testpeer processes; the receipt printer (our escape-code driver) writes
// to a TCP port of the test, a test driver that can be programmed logs its
// calls, and a test drawer reports through the cash server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/peer_process.h"
#include "shell/printer_port.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace prtcalls_e2e {

using test::Hex;
using test::TPeerProcess;

constexpr int kWaitMs = 30000;
const std::string kKey = "prtcalls-e2e-installation-key-0123456789";

// Little-endian 32-bit values, and a short string, as the plain calls carry them.
std::string I32(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string Short(const std::string& text) { return std::string(1, static_cast<char>(text.size())) + text; }
std::string Device(const std::string& driver, int32_t number) { return Short(driver) + I32(number); }

class PrinterCallsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
    const std::string db = test::MakeStationDatabase(
        Dir,
        "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, "
        "DBSTATUS) VALUES (71, 1, 'EscPrn.dll', 0, 0, '127.0.0.1', " +
            std::to_string(Printer.Port) +
            ", 1180, 0, 0), (71, 1, 'TestPrnProg.dll', 0, 0, '', 0, 1200, 0, 0), "
            "(71, 1, 'TestDrawer.dll', 0, 0, '', 0, 1220, 0, 0);\n"
            "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, "
            "DBSTATUS) VALUES (501, 'Drawer', 501, 3, 1, 3, 'TestDrawer.dll', 0, 0, 0);\n");
    ASSERT_FALSE(db.empty());
    const int cashPort = test::FreePort();
    const int own = test::FreePort();
    Cash = std::make_unique<TPeerProcess>(Dir, "CASH", kKey,
                                          std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(cashPort)});
    ASSERT_EQ(Cash->Port, cashPort);
    std::string ini = test::ReadFile(test::StationIni(Dir, db, kKey, cashPort));
    const std::string self = "ST01=127.0.0.1:0";
    ini.replace(ini.find(self), self.size(), "ST01=127.0.0.1:" + std::to_string(own));
    // Dialog texts (message 3402) are logged too.
    ini.replace(ini.find("DebugMessages=49"), 16, "DebugMessages=49,3402");
    DriverLog = Dir.File("driver.log");
    const std::string prog = std::string(QV_TEST_DRIVERS_DIR) + "libTestPrnProg.so";
    const std::string drawer = std::string(QV_TEST_DRIVERS_DIR) + "libTestDrawer.so";
    // Capability bit 8: the device can be programmed.
    Program.Start(Dir.Write("morlex.ini", ini), {"libPARAMORA.so", "libEscPrn.so", prog.c_str(), drawer.c_str()},
                  {"QV_TEST_DRIVER_LOG=" + DriverLog, "QV_TEST_FLAGS=0x101"});
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", kWaitMs)) << Log();
    Pos = std::make_unique<TPeerProcess>(Dir, "POS1", kKey,
                                         std::vector<std::string>{"--peer", "ST01=127.0.0.1:" + std::to_string(own)});
    ASSERT_GT(Pos->Port, 0);
  }
  // The station's command ("rawcall ST01 FUNCTION ..." or "call ST01
  // FUNCTION ..."), and the answer or failure line it brings (empty when
  // none came within the wait).
  std::string Ask(const std::string& command) {
    std::stringstream words(command);
    std::string verb, station, function;
    words >> verb >> station >> function;
    auto replies = [&] {
      std::vector<std::string> out;
      for (const std::string& l : Pos->Lines(""))
        if (l == "ANSWER " + function || l.rfind("ANSWER " + function + " ", 0) == 0 ||
            l.rfind("FAILED " + function + " ", 0) == 0)
          out.push_back(l);
      return out;
    };
    const size_t before = replies().size();
    Pos->Command(command);
    for (int i = 0; i < kWaitMs / 10 && replies().size() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::vector<std::string> now = replies();
    return now.size() > before ? now[before] : std::string();
  }
  std::string Raw(const std::string& function, const std::string& bytes) {
    return Ask("rawcall ST01 " + function + " " + Hex(bytes));
  }
  std::string Log() { return test::ProgramLogs(Dir); }

  test::TTempDir Dir;
  test::TPrinterPort Printer;
  test::TProgramProcess Program{Dir};
  std::unique_ptr<TPeerProcess> Cash, Pos;
  std::string DriverLog;
};

TEST_F(PrinterCallsEndToEnd, TheOlderFormCallsReadPrintCancelAndProgramTheStationsDevices) {
  // The status record as the caller sized it: its Size, then the bytes after it.
  EXPECT_EQ(Raw("GetStatusAPrinter", Device("EscPrn.dll", 0) + I32(12)),
            "ANSWER GetStatusAPrinter 0x0c0000000000000000000000") << Log();
  const std::string whole = Raw("GetStatusAPrinter", Device("EscPrn.dll", 0) + I32(2064));
  EXPECT_EQ(whole.size(), std::string("ANSWER GetStatusAPrinter 0x").size() + 2 * 2064) << whole;
  EXPECT_NE(whole.find(Hex(" 1: ready").substr(2)), std::string::npos) << whole;

  // A job needs the station's lock; sent with flags 3 it waits until printed
  // and gives the lock back.
  const std::string job = Device("EscPrn.dll", 0) + I32(13) + "Older-receipt" + I32(3);
  EXPECT_EQ(Raw("SendJobAPrinter", job), "FAILED SendJobAPrinter 3510") << Log();
  ASSERT_NE(Ask("call ST01 LockPrinterVR EscPrn.dll 0 POS1 5000 12").find(" True POS1 "), std::string::npos) << Log();
  EXPECT_EQ(Raw("SendJobAPrinter", job), "ANSWER SendJobAPrinter 0x") << Log();
  EXPECT_TRUE(Printer.WaitFor("Older-receipt", kWaitMs)) << Printer.Bytes();
  EXPECT_EQ(Raw("SendJobAPrinter", job), "FAILED SendJobAPrinter 3510") << Log();

  // Cancel answers the driver's own answer (1), for the holder only; program
  // reaches the driver of a class that can be programmed.
  const std::string prog = Device("TestPrnProg.dll", 0);
  EXPECT_EQ(Raw("CancelJobAPrinter", prog), "FAILED CancelJobAPrinter 3510") << Log();
  ASSERT_NE(Ask("call ST01 LockPrinterVR TestPrnProg.dll 0 POS1 5000 12").find(" True POS1 "), std::string::npos)
      << Log();
  EXPECT_EQ(Raw("CancelJobAPrinter", prog), "ANSWER CancelJobAPrinter 0x01000000") << Log();
  EXPECT_EQ(Raw("PROGRAMAPRINTER", prog + I32(7)), "ANSWER PROGRAMAPRINTER 0x") << Log();
  // The receipt printer's class cannot be programmed: nothing happens.
  EXPECT_EQ(Raw("PROGRAMAPRINTER", Device("EscPrn.dll", 0) + I32(8)), "ANSWER PROGRAMAPRINTER 0x") << Log();
  EXPECT_TRUE(test::TProgramProcess::WaitForText(DriverLog, "TestPrnProg program 100 7\n", kWaitMs))
      << test::ReadFile(DriverLog);
  const std::string calls = test::ReadFile(DriverLog);
  EXPECT_NE(calls.find("TestPrnProg cancel\n"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("program 100 8"), std::string::npos) << calls;

  // The dialogs are only logged: the answer is 255 (a word), and "not OK"
  // for the slip.
  EXPECT_EQ(Raw("SHOWMESSAGEADIALOG", I32(17) + "Paper-out\x03Printer" + "\x02" + std::string("\x03\x00", 2)),
            "ANSWER SHOWMESSAGEADIALOG 0xff00") << Log();
  EXPECT_EQ(Raw("WAITASLIP", I32(0) + I32(0) + I32(0) + I32(2) + I32(3)), "ANSWER WAITASLIP 0x00") << Log();
  EXPECT_TRUE(test::ProgramLogged(Dir, "Show message dialog: Paper-out", kWaitMs)) << Log();
  EXPECT_EQ(Log().find("Show message dialog: Paper-out\x03"), std::string::npos) << "the caption is no part of it";
  EXPECT_TRUE(test::ProgramLogged(Dir, "Show message dialog: Page 2/3. Insert slip and press OK", kWaitMs)) << Log();
}

// What a caller gets wrong is refused with the call's error and prints nothing.
TEST_F(PrinterCallsEndToEnd, OlderFormCallsWithBadArgumentsOrUnknownDevicesFail) {
  struct TCase {
    const char* Function;
    std::string Bytes;
    const char* Code;
  };
  const TCase cases[] = {
      {"GetStatusAPrinter", Device("NoSuch.dll", 0) + I32(12), "3100"},
      {"CancelJobAPrinter", Device("EscPrn.dll", 4), "3100"},
      {"PROGRAMAPRINTER", Device("NoSuch.dll", 0) + I32(1), "3100"},
      // Arguments cut short, and negative text lengths: an error without a
      // code of its own, as the kernel wraps a handler's failure (232).
      {"GetStatusAPrinter", Device("EscPrn.dll", 0), "232"},
      {"SendJobAPrinter", Device("EscPrn.dll", 0) + I32(-1) + I32(0), "232"},
      {"SendJobAPrinter", Device("EscPrn.dll", 0) + I32(100) + "short", "232"},
      {"SHOWMESSAGEADIALOG", I32(-5) + "x", "232"},
      {"WAITASLIP", I32(0) + I32(0), "232"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Raw(c.Function, c.Bytes), std::string("FAILED ") + c.Function + " " + c.Code) << c.Function << Log();
  EXPECT_EQ(Printer.Bytes(), "");
}

// The tagged-value calls for the station's drawers and its cash dialogs:
// a drawer opened for a caller reaches the cash server's drawer log with the
// caller's value; the message does nothing and the confirmation is refused.
TEST_F(PrinterCallsEndToEnd, DrawersOpenForTheCallerAndCashDialogsAreNotShown) {
  EXPECT_EQ(Ask("call ST01 RPCOpenDrawers 77 501"), "ANSWER RPCOpenDrawers") << Log();
  const std::string opened = Cash->WaitLine("CALL VarRecDrawerLog 2 501 ", kWaitMs);
  EXPECT_EQ(opened.rfind("CALL VarRecDrawerLog 2 501 ", 0), 0u) << opened << Log();
  EXPECT_NE(opened.find(" 77 True "), std::string::npos) << opened;
  // A drawer this station does not have, and no drawer at all.
  EXPECT_EQ(Ask("call ST01 RPCOpenDrawers 5 999"), "ANSWER RPCOpenDrawers") << Log();
  EXPECT_EQ(Ask("call ST01 RPCOpenDrawers 5"), "ANSWER RPCOpenDrawers") << Log();
  EXPECT_EQ(Cash->Lines("CALL VarRecDrawerLog").size(), 1u);

  EXPECT_EQ(Ask("call ST01 RPCShowCashMessage Lunch-is-ready 1"), "ANSWER RPCShowCashMessage") << Log();
  EXPECT_EQ(Ask("call ST01 RPCConfirmOperation Void-the-receipt? 3"), "ANSWER RPCConfirmOperation False") << Log();
}

}  // namespace prtcalls_e2e
}  // namespace
}  // namespace qv
