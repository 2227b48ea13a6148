// A receipt from a stored text layout, end to end: the real program runs as
// the demo station DEMO on the demo reference database (a real SQLite file),
// with its receipt printer (our receipt printer driver) on a TCP port of this
// test. Its cash server (qv_testpeer) renders the demo receipt layout of that
// database over an order's job data with the print engine, locks the
// printer, sends the text with "SendJobVR", and the port receives the
// receipt in the printer's own commands. The layout's band filter and memo
// script run on the layout script interpreter.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "shell/peer_process.h"
#include "shell/printer_port.h"
#include "shell/shell_test_util.h"

extern char** environ;

namespace qv {
namespace {
namespace textlayout_e2e {

using test::FreePort;
using test::TPeerProcess;

constexpr int kWaitMs = 30000;
const std::string kKey = "textlayout-e2e-installation-key-0123456789";

using test::TPrinterPort;

class TextLayoutEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  void Start(const std::string& ini) {
    std::string exe = std::string(QV_BINARY_DIR) + "/app/QuorvelPrnServer";
    std::vector<std::string> args = {exe, "/desktop", "/ininame:" + ini};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"NOTIFY_SOCKET=" + Notify.Path, "PATH=/usr/bin:/bin", "TERM=dumb"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, Dir.File("out.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, Dir.File("err.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(&Pid, exe.c_str(), &fa, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
  }
  int WaitExit() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // The demo database as scripts/run makes it, its receipt printer (which
  // the demo points at a file) moved to the port; answers its file.
  std::string MakeDemoRefs(const TPrinterPort& printer) {
    const std::string src = QV_SOURCE_DIR;
    const std::string db = Dir.File("db");
    EXPECT_EQ(mkdir(db.c_str(), 0700), 0);
    const std::string extra =
        Dir.Write("printer.sql", "UPDATE CASHCONFIG SET HOSTNAME = '127.0.0.1', HOSTNUM = " +
                                     std::to_string(printer.Port) +
                                     " WHERE FILENAME = 'EscPrn.dll';\n");
    const std::string refs = db + "/refsdata.udb";
    const std::string cmd = "cat " + src + "/src/db/sqlrefs/sql/refsBase.sql " + src + "/examples/demo-refs.sql " +
                            extra + " | sqlite3 " + refs;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return refs;
  }
  // The program as the demo station DEMO of the database's folder, its cash
  // server the test peer, both running once the program has announced itself.
  std::unique_ptr<TPeerProcess> StartDemoStation(const std::string& refs) {
    const int port = FreePort();
    auto cash = std::make_unique<TPeerProcess>(Dir, "CARVANE", kKey,
                                               std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(cash->Port, port);
    std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    const std::string db = refs.substr(0, refs.rfind('/'));
    const std::string ini = Dir.Write(
        "morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") + "\nBasePath=" + db +
                          "\n[UPDATE]\nNoUpdate=1\n[KESTRIX]\nKeyFile=" + key +
                          "\nDEMO=127.0.0.1:0\nCARVANE=127.0.0.1:" + std::to_string(port) + "\n");
    Start(ini);
    EXPECT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << Log();
    EXPECT_FALSE(cash->WaitLine("CALL VarRecPrinterServerReady", kWaitMs).empty()) << Log();
    return cash;
  }

  // The demo station prints, on the receipt printer behind printer, the
  // receipt the cash server calculates for the demo order in orderDir with
  // layout 71; answers what the printer got ("" after a failure).
  std::string PrintCalculated(TPrinterPort& printer, const std::string& refs, const std::string& orderDir) {
    std::unique_ptr<TPeerProcess> cash = StartDemoStation(refs);
    if (HasFailure()) return {};
    cash->Command("printorder DEMO EscPrn.dll 0 " + refs + " 71 " + std::string(QV_SOURCE_DIR) + "/" + orderDir +
                  " --calc");
    const std::string answer = cash->WaitLine("PRINTED", kWaitMs);
    EXPECT_EQ(answer.rfind("PRINTED 71 ", 0), 0u) << answer << "\n" << test::ReadFile(cash->ErrFile) << Log();
    EXPECT_TRUE(printer.WaitFor("\x1bi", kWaitMs)) << printer.Bytes() << Log();
    return HasFailure() ? std::string() : printer.Bytes();
  }

  std::string Log() { return test::ReadFile(Dir.File("err.log")); }

  test::TTempDir Dir;
  test::TNotifySocket Notify{Dir.File("notify")};
  pid_t Pid = -1;
};

TEST_F(TextLayoutEndToEnd, TheCashServerPrintsTheDemoReceiptOnTheReceiptPrinter) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(printer);
  ASSERT_FALSE(HasFailure());
  // The stored layout is the text form kept under examples/.
  const std::string stored = Dir.File("stored.txt");
  const std::string dump = "sqlite3 " + refs + " \"SELECT writefile('" + stored + "', MAKET) FROM MAKETS WHERE SIFR = 70\" >/dev/null";
  ASSERT_EQ(std::system(dump.c_str()), 0) << dump;
  EXPECT_EQ(test::ReadFile(stored), test::ReadFile(src + "/examples/layouts/demo-receipt.txt"));

  std::unique_ptr<TPeerProcess> peer = StartDemoStation(refs);
  ASSERT_FALSE(HasFailure());
  TPeerProcess& cash = *peer;
  cash.Command("printlayout DEMO EscPrn.dll 0 " + refs + " 70 " + src + "/examples/layouts/demo-order.jobdata");
  const std::string answer = cash.WaitLine("PRINTED", kWaitMs);
  ASSERT_EQ(answer.rfind("PRINTED 70 ", 0), 0u) << answer << "\n" << test::ReadFile(cash.ErrFile) << Log();

  // The receipt in the printer's commands: the title in bold (ESC E), the
  // total in double width (ESC !), the 30 dishes and two payments, the cut
  // (ESC i) at the end.
  ASSERT_TRUE(printer.WaitFor("\x1bi", kWaitMs)) << printer.Bytes() << Log();
  const std::string bytes = printer.Bytes();
  EXPECT_NE(bytes.find("\x1b" "E\x01" "DEMO RESTAURANT\x1b" "E\x00"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(std::string("\x1b!\x20" "TOTAL         322.50\x1b!\x00", 26)), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Pancakes #3                2       23.00\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Card                              222.50\r\n"), std::string::npos) << bytes;
  // The memo script of the last line: the waiter's name from the order; the
  // band filter of the dishes keeps every dish with a quantity.
  EXPECT_NE(bytes.find("Thank you, Anna!"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1bi");
  size_t dishes = 0;
  for (size_t p = 0; (p = bytes.find(" #", p)) != std::string::npos; ++p) ++dishes;
  EXPECT_EQ(dishes, 30u);

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// The cash server builds the job data of the demo order's receipt from the
// order itself (its catalogue loaded from the same database), renders the
// stored receipt layout over it and prints it: the dish by its menu name,
// what was paid for it, the waiter by name, the cash payment. The voided
// dish is on no line, as the layout has no data set of voids.
TEST_F(TextLayoutEndToEnd, TheCashServerPrintsTheReceiptItBuildsFromTheDemoOrder) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(printer);
  ASSERT_FALSE(HasFailure());
  std::unique_ptr<TPeerProcess> cash = StartDemoStation(refs);
  ASSERT_FALSE(HasFailure());

  cash->Command("printorder DEMO EscPrn.dll 0 " + refs + " 70 " + src + "/examples/demo-order");
  const std::string answer = cash->WaitLine("PRINTED", kWaitMs);
  ASSERT_EQ(answer.rfind("PRINTED 70 ", 0), 0u) << answer << "\n" << test::ReadFile(cash->ErrFile) << Log();
  ASSERT_TRUE(printer.WaitFor("\x1bi", kWaitMs)) << printer.Bytes() << Log();
  const std::string bytes = printer.Bytes();
  EXPECT_NE(bytes.find("Order 1    Table 10.1\r\nWaiter: Maria\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Ribeye steak               2       45.00\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find(std::string("\x1b!\x20" "TOTAL          45.00\x1b!\x00", 26)), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Cash                               45.00\r\n"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.find("Burger"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1bi");

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// The cash server calculates an order paid in two currencies as a cash
// station does before it prints, and prints the receipt the calculation
// made with the calculated receipt's layout: the order's totals and a
// currency line per currency, each with what was paid in it and in the
// basic currency.
TEST_F(TextLayoutEndToEnd, TheCashServerPrintsTheCalculatedReceiptOfAnOrderPaidInTwoCurrencies) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(printer);
  ASSERT_FALSE(HasFailure());
  const std::string stored = Dir.File("calc.txt");
  const std::string dump = "sqlite3 " + refs + " \"SELECT writefile('" + stored + "', MAKET) FROM MAKETS WHERE SIFR = 71\" >/dev/null";
  ASSERT_EQ(std::system(dump.c_str()), 0) << dump;
  EXPECT_EQ(test::ReadFile(stored), test::ReadFile(src + "/examples/layouts/calc-receipt.txt"));
  const std::string bytes = PrintCalculated(printer, refs, "examples/demo-order-two-currencies");
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(bytes.find("Order 2    Table 10.2\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Price list                         22.00\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Discounts                           0.00\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Paid                                0.00\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Card                     15.00     15.00\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Cash                      7.00      7.00\r\n"), std::string::npos) << bytes;
  EXPECT_LT(bytes.find("Card "), bytes.find("Cash "));
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1bi");

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// The cash server calculates an order at table 7, where happy hour is
// automatic, with a lunch menu whose combo discount its menu item names:
// the calculation adds both discount lines by itself and the receipt shows
// them (their amounts come with the discount sums).
TEST_F(TextLayoutEndToEnd, TheCalculatedReceiptShowsTheAutomaticAndTheComboDiscount) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(printer);
  ASSERT_FALSE(HasFailure());
  const std::string bytes = PrintCalculated(printer, refs, "examples/demo-order-discounts");
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(bytes.find("Order 3    Table 7.1\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Discount                             Sum\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Happy hour                          0.00\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Lunch menu saving                   0.00\r\n"), std::string::npos) << bytes;
  // Ten percent is allowed by hand only: nothing adds it.
  EXPECT_EQ(bytes.find("Ten percent"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Cash                     20.00     20.00\r\n"), std::string::npos) << bytes;

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

}  // namespace textlayout_e2e
}  // namespace
}  // namespace qv
