// The demo's text layouts, end to end: the real program runs as the demo
// station DEMO on the demo reference database (a real SQLite file), with its
// receipt printer (our receipt printer driver) on a TCP port of this test.
// Its cash server (qv_testpeer) renders each layout of that database over an
// order's job data with the print engine, locks the printer, sends the text
// with "SendJobVR", and the port receives it in the printer's own commands.
// The layouts' band filters and memo scripts run on the layout script
// interpreter. A job that cannot be printed tells the cash server, the log
// and the service manager's journal which printer, where and why.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "shell/peer_process.h"
#include "shell/printer_port.h"
#include "shell/program_process.h"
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
  // Starts the program in desktop mode, or as the service manager starts it.
  void Start(const std::string& ini, bool service = false) {
    std::string exe = std::string(QV_BINARY_DIR) + "/app/QuorvelPrnServer";
    std::vector<std::string> args = {exe, "/desktop", "/ininame:" + ini};
    if (service) args.erase(args.begin() + 1);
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
  // the demo points at a file) moved to the port, and the statements of
  // more; answers its file.
  std::string MakeDemoRefs(int port, const std::string& more = "") {
    const std::string src = QV_SOURCE_DIR;
    const std::string db = Dir.File("db");
    EXPECT_EQ(mkdir(db.c_str(), 0700), 0);
    const std::string extra = Dir.Write(
        "printer.sql", "UPDATE CASHCONFIG SET HOSTNAME = '127.0.0.1', HOSTNUM = " + std::to_string(port) +
                           " WHERE FILENAME = 'EscPrn.dll';\n" + more);
    const std::string refs = db + "/refsdata.udb";
    const std::string cmd = "cat " + src + "/src/db/sqlrefs/sql/refsBase.sql " + src + "/examples/demo-refs.sql " +
                            extra + " | " QV_SQLITE_SHELL " " + refs;
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return refs;
  }
  // The program as the demo station DEMO of the database's folder, its cash
  // server the test peer, both running once the program has announced itself.
  std::unique_ptr<TPeerProcess> StartDemoStation(const std::string& refs, bool service = false) {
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
    Start(ini, service);
    EXPECT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << Log();
    EXPECT_FALSE(cash->WaitLine("CALL VarRecPrinterServerReady", kWaitMs).empty()) << Log();
    return cash;
  }

  // The demo station prints, on the receipt printer behind printer, the
  // receipt the cash server calculates for the demo order in orderDir with
  // the layout; answers what the printer got ("" after a failure).
  std::string PrintCalculated(TPrinterPort& printer, const std::string& refs, const std::string& orderDir,
                              int layout = 71) {
    std::unique_ptr<TPeerProcess> cash = StartDemoStation(refs);
    if (HasFailure()) return {};
    const std::string number = std::to_string(layout);
    cash->Command("printorder DEMO EscPrn.dll 0 " + refs + " " + number + " " + std::string(QV_SOURCE_DIR) + "/" +
                  orderDir + " --calc");
    const std::string answer = cash->WaitLine("PRINTED", kWaitMs);
    EXPECT_EQ(answer.rfind("PRINTED " + number + " ", 0), 0u) << answer << "\n" << test::ReadFile(cash->ErrFile)
                                                                 << Log();
    EXPECT_TRUE(printer.WaitFor("\x1bi", kWaitMs)) << printer.Bytes() << Log();
    return HasFailure() ? std::string() : printer.Bytes();
  }

  // The demo station prints the receipt of the bindings (layout 73) that the
  // cash server calculates for the demo order with discounts, on the demo
  // references changed by sql: each of runs is in it, and the station
  // stops cleanly after.
  void ExpectBindingsReceipt(const std::string& sql, std::initializer_list<std::string> runs) {
    TPrinterPort printer;
    const std::string refs = MakeDemoRefs(printer.Port, sql);
    if (HasFailure()) return;
    const std::string bytes = PrintCalculated(printer, refs, "examples/demo-order-discounts", 73);
    if (HasFailure()) return;
    for (const std::string& run : runs) EXPECT_NE(bytes.find(run), std::string::npos) << run << "\n" << bytes;
    ASSERT_EQ(kill(Pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(), 0) << Log();
  }

  std::string Log() { return test::ReadFile(Dir.File("err.log")); }
  // Whether the peer has said line count times (waiting up to kWaitMs).
  static bool SaidTimes(TPeerProcess& peer, const std::string& line, int count) {
    for (int i = 0; i < kWaitMs / 20 && peer.CountLines(line) < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return peer.CountLines(line) >= count;
  }

  test::TTempDir Dir;
  test::TNotifySocket Notify{Dir.File("notify")};
  pid_t Pid = -1;
};

// Every layout of the demo database prints on the receipt printer in its
// commands: bold, double width and height, underline on one mode byte, the
// bands' totals, the cut after a feed. The kitchen ticket prints on the
// kitchen printer too.
TEST_F(TextLayoutEndToEnd, TheCashServerPrintsEveryDemoLayout) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(printer.Port);
  ASSERT_FALSE(HasFailure());
  const std::string off("\x1b!\0", 3), cut = "\x1b" "d\x04\x1bi";
  struct Layout {
    int Maket;
    std::string Stored;                // the text form kept under examples/
    std::vector<std::string> Printed;  // what the printer receives, among the rest
  } layouts[] = {
      {1, "demo-kitchen-ticket.txt",
       {"\x1b!\x08KITCHEN \x1b!\x28\x1b!\x38TABLE 12\x1b!\x28\x1b!\x08" + off + "\r\n",
        "Order 1042      Waiter: Anna\r\n", "\x1b!\x10  2 x Pancakes #3" + off + "\r\n",
        "30 dishes, 45 portions\r\n", "Double portions: 15\r\n" + cut}},
      {2, "demo-receipt-short.txt",
       {"\x1b!\x08RECEIPT" + off + "\r\n", "Card                                222.50\r\n",
        "\x1b!\x20TOTAL 322.50" + off + "\r\n", "of which by card: 222.50\r\n",
        "\x1b!\x80Thank you!" + off + "\r\n" + cut}},
      {70, "demo-receipt.txt",
       {"\x1b!\x08" "DEMO RESTAURANT" + off, "\x1b!\x20TOTAL         322.50" + off,
        "Pancakes #3                2       23.00\r\n", "Card                              222.50\r\n",
        // The memo script of the last line: the waiter's name from the order.
        "Thank you, Anna!\r\n" + cut}},
  };
  for (const Layout& l : layouts) {
    const std::string stored = Dir.File("stored.txt");
    const std::string dump = "sqlite3 " + refs + " \"SELECT writefile('" + stored + "', MAKET) FROM MAKETS WHERE SIFR = " +
                             std::to_string(l.Maket) + "\" >/dev/null";
    ASSERT_EQ(std::system(dump.c_str()), 0) << dump;
    EXPECT_EQ(test::ReadFile(stored), test::ReadFile(src + "/examples/layouts/" + l.Stored)) << l.Maket;
  }

  std::unique_ptr<TPeerProcess> peer = StartDemoStation(refs);
  ASSERT_FALSE(HasFailure());
  TPeerProcess& cash = *peer;
  const std::string jobData = src + "/examples/layouts/demo-order.jobdata";
  for (const Layout& l : layouts) {
    SCOPED_TRACE(l.Stored);
    const size_t before = printer.Bytes().size();
    cash.Command("printlayout DEMO EscPrn.dll 0 " + refs + " " + std::to_string(l.Maket) + " " + jobData);
    const std::string answer = cash.WaitLine("PRINTED " + std::to_string(l.Maket), kWaitMs);
    ASSERT_EQ(answer.rfind("PRINTED " + std::to_string(l.Maket) + " ", 0), 0u)
        << answer << "\n" << test::ReadFile(cash.ErrFile) << Log();
    ASSERT_TRUE(printer.WaitFor(l.Printed.back(), kWaitMs)) << printer.Bytes() << Log();
    const std::string bytes = printer.Bytes().substr(before);
    for (const std::string& part : l.Printed) EXPECT_NE(bytes.find(part), std::string::npos) << part << "\n" << bytes;
    EXPECT_EQ(bytes.substr(bytes.size() - cut.size()), cut);
  }
  // The receipt's band filter keeps every dish with a quantity.
  size_t dishes = 0;
  const std::string all = printer.Bytes();
  for (size_t p = all.find("DEMO RESTAURANT"); (p = all.find(" #", p)) != std::string::npos; ++p) ++dishes;
  EXPECT_EQ(dishes, 30u);

  // The kitchen ticket on the kitchen printer, the file printer of the data
  // folder's printouts: the engine's text as it comes.
  const std::string kitchen = cash.WaitLine("PRINTED 1 ", 1);
  cash.Command("printlayout DEMO FilePrn.dll 0 " + refs + " 1 " + jobData);
  EXPECT_TRUE(SaidTimes(cash, kitchen, 2)) << Log();
  EXPECT_NE(test::ReadFile(Dir.File("db/printouts/kitchen.prn")).find("30 dishes, 45 portions\r\n"), std::string::npos);

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// Jobs to a printer whose port is closed and to one that does not answer,
// with the server run as the service manager runs it: the cash server's
// error, the log file and stderr (the journal) name the device by its
// configured name, its host and port, and the system's reason; a job that
// printed is logged with its device and size.
TEST_F(TextLayoutEndToEnd, AFailedJobSaysWhichPrinterWhereAndWhy) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  const int closed = test::ClosedPort();
  test::TDeafPort off(false);
  // A bar printer at the port that does not answer, given half a second to connect.
  const std::string bar =
      "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, DBSTATUS) "
      "VALUES (71, 1, 'EscPrn.dll', 0, 1, '127.0.0.1', " + std::to_string(off.Port) + ", 1180, 0, 0);\n"
      "INSERT INTO CASHPARAMS (REFN, CASH, FILENAME, NUMBER, PARNUM, VALINT, VALSTR, DBSTATUS) "
      "VALUES (71, 1, 'EscPrn.dll', 1, 5, 500, '500', 0);\n"
      "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, DBSTATUS) "
      "VALUES (5, 'Bar printer', 5, 3, 1, 1, 'EscPrn.dll', 0, 1, 0);\n";
  const std::string refs = MakeDemoRefs(closed, bar);
  ASSERT_FALSE(HasFailure());
  std::unique_ptr<TPeerProcess> cash = StartDemoStation(refs, true);
  ASSERT_FALSE(HasFailure());
  const std::string jobData = src + "/examples/layouts/demo-order.jobdata";

  const struct {
    int Number;
    std::string Why;
  } cases[] = {
      {0, "Error printing to printer EscPrn.dll#1 (Receipt printer): 127.0.0.1:" + std::to_string(closed) +
              ": Connection refused"},
      {1, "Error printing to printer EscPrn.dll#2 (Bar printer): 127.0.0.1:" + std::to_string(off.Port) +
              ": Connection timed out"},
  };
  int failed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    cash->Command("printlayout DEMO EscPrn.dll " + std::to_string(c.Number) + " " + refs + " 2 " + jobData);
    EXPECT_TRUE(SaidTimes(*cash, "FAILED SendJobVR 3518", ++failed)) << test::ReadFile(cash->ErrFile) << Log();
    EXPECT_NE(test::ReadFile(cash->ErrFile).find("CODE 3518 DEMO: " + c.Why), std::string::npos)
        << test::ReadFile(cash->ErrFile);
    EXPECT_NE(Log().find("[error 3518] " + c.Why), std::string::npos) << Log();
    // The error log's file is written behind the log line.
    EXPECT_TRUE(test::TProgramProcess::WaitForText(Dir.File("e2e.stk"), "3518 ERROR: " + c.Why, kWaitMs));
    EXPECT_EQ(Log().find("Operation now in progress"), std::string::npos);
  }
  // The kitchen printer prints: its name, driver, number and the size.
  cash->Command("printlayout DEMO FilePrn.dll 0 " + refs + " 1 " + jobData);
  const std::string printed = cash->WaitLine("PRINTED 1 ", kWaitMs);
  ASSERT_EQ(printed.rfind("PRINTED 1 ", 0), 0u) << printed << Log();
  const std::string line = "Kitchen printer (FilePrn.dll 0): printed " + printed.substr(10) + " bytes";
  EXPECT_TRUE(test::TProgramProcess::WaitForText(Dir.File("e2e.stk"), "3560 INFO: " + line, kWaitMs));
  EXPECT_NE(Log().find("[info 3560] " + line), std::string::npos) << Log();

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
  const std::string refs = MakeDemoRefs(printer.Port);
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

// The same layout over the whole demo order, over its first session, and
// over a card read on the station while the order is at hand (the order is
// built first): the layout's dishes are the order's dishes themselves (the
// voided burger left out by the layout's filter), the payments those of
// the sessions the build reached.
TEST_F(TextLayoutEndToEnd, TheCashServerPrintsALayoutBuiltFromTheWholeOrderOrOneSession) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(printer.Port);
  ASSERT_FALSE(HasFailure());
  std::unique_ptr<TPeerProcess> cash = StartDemoStation(refs);
  ASSERT_FALSE(HasFailure());
  struct TCase {
    const char* Option;
    bool Paid;
  } const cases[] = {{"--order", true}, {"--session", false}, {"--card", true}};
  size_t from = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Option);
    cash->Command("printorder DEMO EscPrn.dll 0 " + refs + " 70 " + src + "/examples/demo-order " + c.Option);
    const std::string answer = cash->WaitLine("PRINTED", kWaitMs);
    ASSERT_EQ(answer.rfind("PRINTED 70 ", 0), 0u) << answer << "\n" << test::ReadFile(cash->ErrFile) << Log();
    // This print's cut, after the bytes of the one before.
    bool cut = false;
    for (int i = 0; i < kWaitMs / 10 && !cut; ++i) {
      cut = printer.Bytes().find("\x1bi", from) != std::string::npos;
      if (!cut) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(cut) << printer.Bytes() << Log();
    const std::string bytes = printer.Bytes().substr(from);
    from = printer.Bytes().size();
    EXPECT_NE(bytes.find("Order 1    Table 10.1\r\nWaiter: Maria\r\n"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("Ribeye steak               2"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("Burger"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("Cash                               45.00\r\n") != std::string::npos, c.Paid) << bytes;
  }
  cash->Command("printorder DEMO EscPrn.dll 0 " + refs + " 70 " + src + "/examples/demo-order --whole");
  EXPECT_EQ(cash->WaitLine("FAILED", kWaitMs).rfind("FAILED printorder usage", 0), 0u);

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
  const std::string refs = MakeDemoRefs(printer.Port);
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

// The cash server calculates the order paid in two currencies and prints
// each dish part with the currency whose line pays it: the card's 15.00 take
// all but a euro of the two steaks, whose rest goes to the cash, the line
// after it, which pays the salad too.
TEST_F(TextLayoutEndToEnd, TheCashServerPrintsWhatEachCurrencyOfTheCalculatedReceiptPays) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(printer.Port);
  ASSERT_FALSE(HasFailure());
  const std::string stored = Dir.File("bindings.txt");
  const std::string dump = "sqlite3 " + refs + " \"SELECT writefile('" + stored + "', MAKET) FROM MAKETS WHERE SIFR = 73\" >/dev/null";
  ASSERT_EQ(std::system(dump.c_str()), 0) << dump;
  EXPECT_EQ(test::ReadFile(stored), test::ReadFile(src + "/examples/layouts/calc-bindings.txt"));
  std::unique_ptr<TPeerProcess> cash = StartDemoStation(refs);
  ASSERT_FALSE(HasFailure());

  cash->Command("printorder DEMO EscPrn.dll 0 " + refs + " 73 " + src + "/examples/demo-order-two-currencies --calc");
  const std::string answer = cash->WaitLine("PRINTED", kWaitMs);
  ASSERT_EQ(answer.rfind("PRINTED 73 ", 0), 0u) << answer << "\n" << test::ReadFile(cash->ErrFile) << Log();
  ASSERT_TRUE(printer.WaitFor("\x1bi", kWaitMs)) << printer.Bytes() << Log();
  const std::string bytes = printer.Bytes();
  EXPECT_NE(bytes.find("Order 2    Table 10.2\r\n"), std::string::npos) << bytes;
  const size_t card = bytes.find("Card        Ribeye steak           15.00\r\n");
  const size_t salad = bytes.find("Cash        Greek salad             6.00\r\n");
  const size_t steakRest = bytes.find("Cash        Ribeye steak            1.00\r\n");
  ASSERT_NE(card, std::string::npos) << bytes;
  ASSERT_NE(salad, std::string::npos) << bytes;
  ASSERT_NE(steakRest, std::string::npos) << bytes;
  // The lines in the receipt's order, each line's parts in the order it
  // took them: the salad in the first pass, the steak's rest after it.
  EXPECT_LT(card, salad);
  EXPECT_LT(salad, steakRest);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1bi");

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// The same order where the card's 15.00 count 15.01 (a card rate of
// 1.0004) and cash is paid in tenths: the cent the cash over-pays is a rest
// its coins cannot pay, which the rounding markup named by parameter 276
// takes onto the dishes the cash pays. The receipt shows the card's steak
// and the cash's salad with it.
TEST_F(TextLayoutEndToEnd, ARestTheCashCoinsCannotPayBecomesTheRoundingMarkupOnTheReceipt) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(
      printer.Port,
      "INSERT INTO RATECLASSES (SIFR, NAME, CODE, STATUS, RATE, ISOCODE, DBSTATUS) VALUES (2, 'Card', 2, 3, 10004, 'EUR', 0);\n"
      "UPDATE CURRENCIES SET RATECLASS = 2 WHERE SIFR = 2;\n"
      "UPDATE CURRENCIES SET ROUNDRULE = 2, LASTPAYROUNDRULE = 2 WHERE SIFR = 1;\n"
      "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE, DBSTATUS)\n"
      "  VALUES (20, 'Rounding', 20, 3, 1, 2050, 1, 0, 2, 0);\n"
      "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, STRINGVALUE,\n"
      "  ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES\n"
      "  (276, 'Rounding markup', 1, 'RoundMarkup', 1, 0, 20, '', '', 0, 0, 0, 0, 0, 0);\n");
  ASSERT_FALSE(HasFailure());
  const std::string bytes = PrintCalculated(printer, refs, "examples/demo-order-two-currencies", 73);
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(bytes.find("Card        Ribeye steak           15.01\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Cash        Greek salad             6.01\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Cash        Ribeye steak            0.99\r\n"), std::string::npos) << bytes;
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1bi");

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// The cash server calculates an order whose dishes carry taxes and prints
// the receipt the calculation made with the taxes' layout: the wine of the
// bar pays its service charge on top of its price, both dishes hold their
// VAT inside, each tax line with its rate, base and amount.
TEST_F(TextLayoutEndToEnd, TheCashServerPrintsTheTaxesOfTheCalculatedReceipt) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(printer.Port);
  ASSERT_FALSE(HasFailure());
  const std::string stored = Dir.File("taxes.txt");
  const std::string dump = "sqlite3 " + refs + " \"SELECT writefile('" + stored + "', MAKET) FROM MAKETS WHERE SIFR = 72\" >/dev/null";
  ASSERT_EQ(std::system(dump.c_str()), 0) << dump;
  EXPECT_EQ(test::ReadFile(stored), test::ReadFile(src + "/examples/layouts/calc-taxes.txt"));
  const std::string bytes = PrintCalculated(printer, refs, "examples/demo-order-taxes", 72);
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(bytes.find("Order 3    Table 10.3\r\n"), std::string::npos) << bytes;
  // What the receipt pays for each dish: the wine with its service charge.
  EXPECT_NE(bytes.find("House wine                         19.43\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Greek salad                         6.00\r\n"), std::string::npos) << bytes;
  // VAT inside 18.50 and 6.00, service 5 % on 18.50, to the cent.
  EXPECT_NE(bytes.find("VAT         10.00      16.82        1.68\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Service      5.00      18.50        0.93\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("VAT         10.00       5.45        0.55\r\n"), std::string::npos) << bytes;
  EXPECT_LT(bytes.find("VAT         10.00      16.82"), bytes.find("Service"));
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1bi");

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// The cash server calculates an order at table 7, where happy hour is
// automatic, with a lunch menu whose combo discount its menu item names:
// the calculation adds the discount lines by itself and the receipt shows
// what each gives: five percent of the 26.00 the dishes are worth (the
// combo counted once, through its components), the combo's 2.00, and ten
// percent of the 12.50 cheesecake, the only dish of the pastry section the
// third automatic discount is given for.
TEST_F(TextLayoutEndToEnd, TheCalculatedReceiptShowsTheAutomaticAndTheComboDiscount) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(printer.Port);
  ASSERT_FALSE(HasFailure());
  const std::string bytes = PrintCalculated(printer, refs, "examples/demo-order-discounts");
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(bytes.find("Order 4    Table 7.1\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Discount                             Sum\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Price list                         26.00\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Happy hour                         -1.30\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Lunch menu saving                  -2.00\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Pastry week                        -1.25\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Discounts                          -4.55\r\n"), std::string::npos) << bytes;
  // Ten percent is allowed by hand only: nothing adds it.
  EXPECT_EQ(bytes.find("Ten percent"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Cash                     20.00     20.00\r\n"), std::string::npos) << bytes;

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// Happy hour gains a detail for the demo restaurant (10 %) and, tried
// first, one for a region the restaurant does not lie in (20 %): the
// calculation takes the restaurant's detail, where the program serves.
TEST_F(TextLayoutEndToEnd, TheCalculatedDiscountTakesTheDetailOfWhereTheOrderIsServed) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(
      printer.Port,
      "INSERT INTO RESTAURANTREGIONS (SIFR, NAME, CODE, STATUS, PARENT, NATIONALCURRENCY, DBSTATUS) VALUES\n"
      "  (2, 'Abroad', 2, 3, 0, 1, 0);\n"
      "INSERT INTO DISCOUNTDETAILS (SIFR, CODE, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, DETAILRESTAURANT,\n"
      "  DETAILREGION, DBSTATUS) VALUES (30, 30, 3, 11, 30, 0, -2000, 0, 2, 0), (31, 31, 3, 11, 20, 0, -1000, 1, 0, 0);\n");
  ASSERT_FALSE(HasFailure());
  const std::string bytes = PrintCalculated(printer, refs, "examples/demo-order-discounts");
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(bytes.find("Happy hour                         -2.60\r\n"), std::string::npos) << bytes;
  EXPECT_NE(bytes.find("Discounts                          -5.85\r\n"), std::string::npos) << bytes;

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// The cash server calculates an order with a game of pool stopped after two
// hours, from 17:00 to 19:00: the tariff's day detail charges the first
// hour, the evening detail of higher priority the second; the receipt shows
// each part with its sum, paid in cash.
TEST_F(TextLayoutEndToEnd, TheCashServerPrintsTheTariffPartsOfTheCalculatedReceipt) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(printer.Port);
  ASSERT_FALSE(HasFailure());
  std::unique_ptr<TPeerProcess> cash = StartDemoStation(refs);
  ASSERT_FALSE(HasFailure());

  cash->Command("printorder DEMO EscPrn.dll 0 " + refs + " 73 " + src + "/examples/demo-order-tariff --calc");
  const std::string answer = cash->WaitLine("PRINTED", kWaitMs);
  ASSERT_EQ(answer.rfind("PRINTED 73 ", 0), 0u) << answer << "\n" << test::ReadFile(cash->ErrFile) << Log();
  ASSERT_TRUE(printer.WaitFor("\x1bi", kWaitMs)) << printer.Bytes() << Log();
  const std::string bytes = printer.Bytes();
  // The parts in the order of their times, each named by the pool table,
  // the tariff and its detail.
  const size_t day = bytes.find("Cash        11 Pool: Day            6.00\r\n");
  const size_t evening = bytes.find("Cash        11 Pool: Evening       12.00\r\n");
  ASSERT_NE(day, std::string::npos) << bytes;
  ASSERT_NE(evening, std::string::npos) << bytes;
  EXPECT_LT(day, evening);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1bi");
  // The calculation gave Maria, who served the order, the demo's sales
  // share of the receipt: 5 % of 18.00.
  EXPECT_EQ(cash->WaitLine("AWARD ", kWaitMs), "AWARD type=1 operator=1 amount=90 base=1800") << Log();

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// The cash server calculates an order with three soups on one line and
// "Second half" (50 % on every second unit) on the order: the second soup
// completes a group, so the line is cut into three lines of one soup and
// the calculation starts again; the burger completes the group the third
// soup began. The receipt shows the cut lines and the discount where the
// calculation put it: half of the second soup, half of the burger.
TEST_F(TextLayoutEndToEnd, TheCalculatedReceiptCarriesADiscountOnEverySecondUnitOnItsDish) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  TPrinterPort printer;
  const std::string refs = MakeDemoRefs(printer.Port);
  ASSERT_FALSE(HasFailure());
  std::unique_ptr<TPeerProcess> cash = StartDemoStation(refs);
  ASSERT_FALSE(HasFailure());

  cash->Command("printorder DEMO EscPrn.dll 0 " + refs + " 73 " + src + "/examples/demo-order-second-half --calc");
  const std::string answer = cash->WaitLine("PRINTED", kWaitMs);
  ASSERT_EQ(answer.rfind("PRINTED 73 ", 0), 0u) << answer << "\n" << test::ReadFile(cash->ErrFile) << Log();
  ASSERT_TRUE(printer.WaitFor("\x1bi", kWaitMs)) << printer.Bytes() << Log();
  const std::string bytes = printer.Bytes();
  EXPECT_NE(bytes.find("Cash        Tomato soup             4.50\r\n"
                       "Cash        Tomato soup             2.25\r\n"
                       "Cash        Tomato soup             4.50\r\n"
                       "Cash        Burger                  4.50\r\n"),
            std::string::npos)
      << bytes;
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\x1bi");

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// The discount order at table 7 with pastry week giving the whole
// cheesecake, added before happy hour: together they ask more than the
// cheesecake is worth, and both are cut alike there. What each gives up
// stays with its line, unless parameter 223 hands it on to the other dishes
// the line acts on; the receipt of the bindings (layout 73) shows where it
// went.
std::string PastryWholeFirst(bool redistribute) {
  std::string sql =
      "UPDATE DISCOUNTS SET CODE = 5 WHERE SIFR = 13;\n"
      "UPDATE DISCOUNTDETAILS SET DPERCENT = -10000 WHERE SIFR = 13;\n";
  if (redistribute)
    sql +=
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, STRINGVALUE,\n"
        "  ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES\n"
        "  (223, 'Redistribute discounts', 1, 'RedistributeDiscounts', 0, 0, 1, '', '', 0, 0, 0, 0, 0, 0);\n";
  return sql;
}

TEST_F(TextLayoutEndToEnd, TheCalculatedReceiptKeepsADiscountsRestOffTheOtherDishes) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  ExpectBindingsReceipt(PastryWholeFirst(false), {"Cash        Lunch menu             13.50\r\n"
                                                  "Cash        Tomato soup             3.60\r\n",
                                                  "Cash        Cheesecake              0.00\r\n"});
}

// The same on a cheesecake (12.50) whose menu item may not be sold below
// 10.00: its discounts together take the 2.50 above that limit and no
// more, so it still pays 10.00; the other dishes keep what they paid.
TEST_F(TextLayoutEndToEnd, TheCalculatedReceiptHoldsADishAtItsLowerPriceLimit) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  // Species 6: the lower limit of a menu item's price.
  ExpectBindingsReceipt(PastryWholeFirst(false) +
                            "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES\n"
                            "  (60, 17, 6, 1, 0, 1000, 0);\n",
                        {"Cash        Lunch menu             13.50\r\n"
                         "Cash        Tomato soup             3.60\r\n",
                         "Cash        Cheesecake             10.00\r\n"});
}

TEST_F(TextLayoutEndToEnd, TheCalculatedReceiptShowsARedistributedRestOnTheDishThatTookIt) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  ExpectBindingsReceipt(PastryWholeFirst(true), {"Cash        Lunch menu             13.50\r\n"
                                                 "Cash        Tomato soup             3.57\r\n"
                                                 "Cash        Burger                  2.93\r\n",
                                                 "Cash        Cheesecake              0.00\r\n"});
}

// With parameter 223 and happy hour distributed by taxes, its whole sum is
// placed anew, the dishes in turn: the tomato soup, first, takes all of it
// it can, the burger what is left; the receipt pays the same in all.
TEST_F(TextLayoutEndToEnd, TheCalculatedReceiptShowsADiscountPlacedDishByDish) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  ExpectBindingsReceipt(PastryWholeFirst(true) + "UPDATE DISCOUNTS SET DISCOUNTDISTRMODE = 1 WHERE SIFR = 11;\n",
                        {"Cash        Lunch menu             13.50\r\n"
                         "Cash        Tomato soup             2.53\r\n"
                         "Cash        Burger                  3.97\r\n"
                         "Cash        Burger                  3.70\r\n"
                         "Cash        Cheesecake              0.00\r\n"});
}

}  // namespace textlayout_e2e
}  // namespace
}  // namespace qv
