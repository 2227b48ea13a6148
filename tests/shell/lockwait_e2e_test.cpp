// The real program with waiters for its printers' locks: stations
// (qv_testpeer processes of their own) lock the station's receipt printer (our
// escape-code driver on a TCP port of the test) and its kitchen printer (our
// file printer) through the network kernel, wait for each other, go away,
// give up at their call's deadline, and the program is stopped while they
// wait and while a job is blocked on a printer that stopped reading.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/peer_process.h"
#include "shell/printer_port.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace lockwait_e2e {

using test::Hex;
using test::TPeerProcess;

constexpr int kWaitMs = 30000;
// The call time-out of a station that waits for a lock held until the test
// lets it go: longer than all of the test's waits together, so that only the
// grant or the program's stop ends its wait, however slowly the steps
// between run (an unoptimised sanitized build on a loaded machine).
constexpr int kPatientCallMs = 40 * kWaitMs;
// The stop time-out of the unit the program installs (TimeoutStopSec).
constexpr int kStopTimeoutMs = 30000;
const std::string kKey = "lockwait-e2e-installation-key-0123456789";

// The plain call's arguments: a short string and a little-endian number.
std::string DeviceArgs(const std::string& name, int32_t number) {
  std::string b(1, static_cast<char>(name.size()));
  b += name;
  b.append(reinterpret_cast<const char*>(&number), 4);
  return b;
}

class LockWaitEndToEnd : public ::testing::Test {
 protected:
  // The program as ST01 listening on a port of its own, its cash server
  // CASH, the receipt printer on Printer's port and the kitchen printer.
  void StartProgram() {
    if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
    const std::string db = test::MakeStationDatabase(
        Dir,
        "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, "
        "DBSTATUS) VALUES (71, 1, 'EscPrn.dll', 0, 0, '127.0.0.1', " +
            std::to_string(Printer->Port) +
            ", 1180, 0, 0), (71, 1, 'FilePrn.dll', 0, 0, 'kitchen.prn', 0, 1180, 0, 0);\n");
    ASSERT_FALSE(db.empty());
    Printouts = db + "/printouts";
    const int cashPort = test::FreePort();
    Own = test::FreePort();
    Cash = std::make_unique<TPeerProcess>(Dir, "CASH", kKey, std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(cashPort)});
    ASSERT_EQ(Cash->Port, cashPort);
    std::string ini = test::ReadFile(test::StationIni(Dir, db, kKey, cashPort));
    const std::string self = "ST01=127.0.0.1:0";
    ini.replace(ini.find(self), self.size(), "ST01=127.0.0.1:" + std::to_string(Own));
    Program.Start(Dir.Write("morlex.ini", ini), {"libPARAMORA.so", "libEscPrn.so", "libFilePrn.so"});
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", kWaitMs)) << Log();
  }
  // A cash station of its own that reaches the program.
  std::unique_ptr<TPeerProcess> Station(const std::string& name, std::vector<std::string> extra = {}) {
    extra.insert(extra.end(), {"--peer", "ST01=127.0.0.1:" + std::to_string(Own)});
    return std::make_unique<TPeerProcess>(Dir, name, kKey, extra);
  }
  // Locks a printer for the station (time-out ms, -1 none); the status has 8 bytes.
  static void Lock(TPeerProcess& station, const std::string& name, const std::string& driver, int timeoutMs) {
    station.Command("call ST01 LockPrinterVR " + driver + " 0 " + name + " " + std::to_string(timeoutMs) + " 12");
  }
  // A station that holds the receipt printer (null when the program did not start).
  std::unique_ptr<TPeerProcess> Holder(const std::string& name) {
    StartProgram();
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return nullptr;
    auto holder = Station(name);
    Lock(*holder, name, "EscPrn.dll", 5000);
    const std::string answer = holder->WaitLine("ANSWER LockPrinterVR", kWaitMs);
    EXPECT_NE(answer.find(" True " + name + " "), std::string::npos) << answer << Log();
    return answer.find(" True ") == std::string::npos ? nullptr : std::move(holder);
  }
  static void Unlock(TPeerProcess& station, const std::string& driver) {
    station.Command("rawcall ST01 UnlockAPrinter " + Hex(DeviceArgs(driver, 0)));
  }
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + test::ReadFile(Dir.File("e2e.stk")); }
  // How many lines of the program's log hold text.
  int LogLines(const std::string& text) {
    const std::string log = test::ReadFile(Dir.File("e2e.stk"));
    int n = 0;
    for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; at += text.size()) ++n;
    return n;
  }
  bool WaitForLogLines(const std::string& text, int count) {
    for (int i = 0; i < kWaitMs / 20; ++i) {
      if (LogLines(text) >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  test::TTempDir Dir;
  std::unique_ptr<test::TPrinterPort> Printer = std::make_unique<test::TPrinterPort>();
  test::TProgramProcess Program{Dir};
  std::unique_ptr<TPeerProcess> Cash;
  std::string Printouts;
  int Own = 0;
};

// Twelve stations wait for the receipt printer without a time-out, more than
// the kernel has workers: the holder still prints and unlocks, the kitchen
// printer still serves, the first waiter then gets the lock, and a stop
// with the other eleven still waiting refuses them and ends the program.
TEST_F(LockWaitEndToEnd, TwelveWaitersLeaveTheHolderAndTheOtherPrintersServedAndAStopRefusesThem) {
  auto holder = Holder("POS0");
  if (!holder) return;

  std::vector<std::unique_ptr<TPeerProcess>> waiters;
  for (int i = 1; i <= 12; ++i) {
    waiters.push_back(Station("POS" + std::to_string(i), {"--call-timeout", std::to_string(kPatientCallMs)}));
    Lock(*waiters.back(), "POS" + std::to_string(i), "EscPrn.dll", -1);
    // In this order: the first to come is the first served.
    ASSERT_TRUE(WaitForLogLines("Lock for POS" + std::to_string(i) + " failed, wait until timout -1.", 1)) << Log();
  }

  holder->Command("call ST01 SendJobVR EscPrn.dll 0 Receipt-of-the-holder 2");
  EXPECT_FALSE(holder->WaitLine("ANSWER SendJobVR", kWaitMs).empty()) << holder->WaitLine("FAILED", 1) << Log();
  EXPECT_TRUE(Printer->WaitFor("Receipt-of-the-holder", kWaitMs)) << Printer->Bytes();

  // The kitchen printer, locked, printed on and let go meanwhile.
  auto kitchen = Station("POS20");
  Lock(*kitchen, "POS20", "FilePrn.dll", 5000);
  EXPECT_NE(kitchen->WaitLine("ANSWER LockPrinterVR", kWaitMs).find(" True POS20 "), std::string::npos) << Log();
  kitchen->Command("call ST01 SendJobVR FilePrn.dll 0 Soup-for-table-3 3");
  EXPECT_FALSE(kitchen->WaitLine("ANSWER SendJobVR", kWaitMs).empty()) << kitchen->WaitLine("FAILED", 1) << Log();
  EXPECT_NE(test::ReadFile(Printouts + "/kitchen.prn").find("Soup-for-table-3"), std::string::npos);

  Unlock(*holder, "EscPrn.dll");
  EXPECT_FALSE(holder->WaitLine("ANSWER UnlockAPrinter", kWaitMs).empty()) << holder->WaitLine("FAILED", 1) << Log();
  EXPECT_NE(waiters[0]->WaitLine("ANSWER LockPrinterVR", kWaitMs).find(" True POS1 "), std::string::npos) << Log();

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kStopTimeoutMs), 0) << Log();
  // The others were refused: the printer is not ready any more.
  for (size_t i = 1; i < waiters.size(); ++i)
    EXPECT_EQ(waiters[i]->WaitLine("FAILED LockPrinterVR", kWaitMs), "FAILED LockPrinterVR 2124") << i;
}

// A waiter whose call's deadline has passed, and one whose station has gone,
// are withdrawn: the lock the holder lets go goes to the next station
// waiting, never to them.
TEST_F(LockWaitEndToEnd, AWaiterPastItsDeadlineOrWhoseStationHasGoneNeverGetsTheLock) {
  auto holder = Holder("POS0");
  if (!holder) return;

  // Waits without a time-out of its own, in a call that waits one second.
  auto impatient = Station("POS1", {"--call-timeout", "1000"});
  Lock(*impatient, "POS1", "EscPrn.dll", -1);
  ASSERT_TRUE(WaitForLogLines("Lock for POS1 failed, wait until timout -1.", 1)) << Log();
  auto gone = Station("POS2");
  Lock(*gone, "POS2", "EscPrn.dll", -1);
  ASSERT_TRUE(WaitForLogLines("Lock for POS2 failed, wait until timout -1.", 1)) << Log();
  auto next = Station("POS3", {"--call-timeout", std::to_string(kPatientCallMs)});
  Lock(*next, "POS3", "EscPrn.dll", -1);
  ASSERT_TRUE(WaitForLogLines("Lock for POS3 failed, wait until timout -1.", 1)) << Log();

  // Its call's end ends the wait (the station sees its own time-out, or the
  // answer "not locked" when that comes first).
  EXPECT_TRUE(WaitForLogLines("Lock for POS1 not granted in time, locked by POS0", 1)) << Log();
  kill(gone->Pid, SIGKILL);
  gone->Stop();
  EXPECT_TRUE(WaitForLogLines("Lock for POS2 withdrawn: its caller POS2 has gone", 1)) << Log();

  Unlock(*holder, "EscPrn.dll");
  EXPECT_NE(next->WaitLine("ANSWER LockPrinterVR", kWaitMs).find(" True POS3 "), std::string::npos) << Log();
  EXPECT_EQ(LogLines("locked from POS1"), 0) << Log();
  EXPECT_EQ(LogLines("locked from POS2"), 0) << Log();
  // The lock's lines name who took it: the kernel's thread of the remote
  // call, which runs in no task.
  EXPECT_GE(LogLines(" by POS0, lockcount=1, thread="), 1) << Log();
  EXPECT_EQ(LogLines("Illegal task"), 0) << Log();

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kStopTimeoutMs), 0) << Log();
}

// A receipt printer stops reading: a job it acknowledged is not lost, a job
// blocked on it does not hold up the stop and is refused.
TEST_F(LockWaitEndToEnd, AStopEndsAJobBlockedOnAPrinterThatStoppedReading) {
  Printer = std::make_unique<test::TPrinterPort>(4096);
  auto pos = Holder("POS1");
  if (!pos) return;

  Printer->SetReading(false);
  pos->Command("call ST01 SendJobVR EscPrn.dll 0 Acknowledged-receipt 0");
  ASSERT_FALSE(pos->WaitLine("ANSWER SendJobVR", kWaitMs).empty()) << pos->WaitLine("FAILED", 1) << Log();
  // Far more than the connection holds while nobody reads it.
  pos->Command("call ST01 SendJobVR EscPrn.dll 0 " + Hex(std::string(8 << 20, 'x')) + " 0");
  ASSERT_TRUE(WaitForLogLines("SendJob, len=8388608", 1)) << pos->WaitLine("FAILED", 1) << Log();

  ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
  EXPECT_EQ(Program.WaitExit(kStopTimeoutMs), 0) << Log();
  EXPECT_EQ(pos->WaitLine("FAILED SendJobVR", kWaitMs), "FAILED SendJobVR 3518") << Log();
  Printer->SetReading(true);
  EXPECT_TRUE(Printer->WaitFor("Acknowledged-receipt", kWaitMs)) << Printer->Bytes().size();
}

}  // namespace lockwait_e2e
}  // namespace
}  // namespace qv
