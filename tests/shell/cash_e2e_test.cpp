// The real program with the real network kernel against a cash server that
// comes late, restarts, never answers, or cannot be reached while the
// program checks for updates.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <set>
#include <thread>
#include <tuple>

#include <pugixml.hpp>

#include "refs/model/refactions.h"
#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"
#include "shell/workmod_fixture.h"

extern char** environ;

namespace qv {
namespace {
namespace cash_e2e {

using test::FreePort;

using Clock = std::chrono::steady_clock;
using test::TPeerProcess;

constexpr int kWaitMs = 30000;
const std::string kKey = "cash-e2e-installation-key-0123456789";

// A free TCP port of 127.0.0.1 (free when asked; nobody else takes it in a test).

// A cash server that takes connections and never says a word: the
// connections wait in its backlog.
class TSilentServer {
 public:
  TSilentServer() {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(Fd, 64), 0);
    socklen_t n = sizeof a;
    getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &n);
    Port = ntohs(a.sin_port);
  }
  ~TSilentServer() { close(Fd); }
  int Fd = -1;
  int Port = 0;
};

class CashServerEndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    FStop = true;
    if (FPtyReader.joinable()) FPtyReader.join();
    if (FMaster >= 0) close(FMaster);
  }
  // The configuration: the program is ST01 of its reference database
  // (dir/station), the cash server CASH at port; the update check at the
  // start only when asked for.
  std::string Config(int port, bool update = false, const std::string& keyText = kKey,
                     const std::string& more = "") {
    std::string key = Dir.Write("station.key", keyText);
    chmod(key.c_str(), 0600);
    if (StationDb.empty()) StationDb = test::MakeStationDatabase(Dir, "", "ST01", "CASH", "station");
    EXPECT_FALSE(StationDb.empty()) << "the sqlite3 shell made no database";
    return Dir.Write("morlex.ini", "[Config]\nStation=ST01\nServer=CASH\nBasePath=" + StationDb +
                                       "\nERRORLOG=" + Dir.File("e2e.stk") +
                                       (update ? "" : "\n[UPDATE]\nNoUpdate=1") + "\n[KESTRIX]\nKeyFile=" + key +
                                       "\nST01=127.0.0.1:0\nCASH=127.0.0.1:" + std::to_string(port) + "\n" + more);
  }
  // The status after the start's first attempt failed: the next attempt's
  // dot and why the cash server at port of the configuration ini is not reached.
  static std::string WaitingStatus(int port, const std::string& ini, const std::string& why) {
    return "STATUS=Connecting to server CASH.... - NOT SERVING: the cash server CASH at 127.0.0.1:" +
           std::to_string(port) + " ([KESTRIX] CASH= in " + ini + ") is not reached: " + why +
           "; the start waits for it, trying again every 2 s, and starts the printers and the HTTPS server once it "
           "answers";
  }
  // The program in a folder of its own (a link to the built one), where the
  // update check writes its list, its lock and its staging folder.
  void OwnProgramFolder() {
    std::string folder = Dir.File("prog");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    Exe = folder + "/QuorvelPrnServer";
    if (link((std::string(QV_BINARY_DIR) + "/app/QuorvelPrnServer").c_str(), Exe.c_str()) != 0)
      std::filesystem::copy_file(std::string(QV_BINARY_DIR) + "/app/QuorvelPrnServer", Exe);
  }
  // Starts the program in desktop mode (or as the service manager starts
  // it, when Service); on a terminal of its own when withView.
  void Start(const std::string& ini, bool withView) {
    std::string exe = Exe;
    std::vector<std::string> args = {exe, "/ininame:" + ini};
    if (!Service) args.insert(args.begin() + 1, "/desktop");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"NOTIFY_SOCKET=" + Notify.Path, "PATH=/usr/bin:/bin", "TERM=dumb"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (withView) {
      // A session of its own whose controlling terminal is a new pseudo-terminal.
      FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      ASSERT_GE(FMaster, 0);
      ASSERT_EQ(grantpt(FMaster), 0);
      ASSERT_EQ(unlockpt(FMaster), 0);
      std::string slave = ptsname(FMaster);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
      posix_spawn_file_actions_addopen(&fa, 0, slave.c_str(), O_RDWR, 0);
      posix_spawn_file_actions_adddup2(&fa, 0, 1);
      FPtyReader = std::thread([this] { ReadScreen(); });
    } else {
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&fa, 1, Dir.File("out.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&fa, 2, Dir.File("err.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(&Pid, exe.c_str(), &fa, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  // Collects the times at which the status view drew a screen.
  void ReadScreen() {
    std::string tail;
    while (!FStop) {
      pollfd p{FMaster, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      ssize_t n = read(FMaster, buf, sizeof buf);
      if (n <= 0) break;  // every end of the terminal closed: the program is gone
      tail.append(buf, static_cast<size_t>(n));
      std::lock_guard<std::mutex> l(FLock);
      for (size_t at; (at = tail.find("\x1b[H\x1b[2J")) != std::string::npos;) {
        FRenders.push_back(Clock::now());
        tail.erase(0, at + 1);
      }
      FScreen += std::string(buf, static_cast<size_t>(n));
    }
    FReaderDone = true;
  }
  std::vector<Clock::time_point> Renders() {
    std::lock_guard<std::mutex> l(FLock);
    return FRenders;
  }
  std::string Screen() {
    std::lock_guard<std::mutex> l(FLock);
    return FScreen;
  }
  // The whole screen output once the program has ended: what it wrote last
  // may still wait in the terminal for the reader.
  std::string FinalScreen() {
    for (int i = 0; i < 300 && !FReaderDone; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Screen();
  }
  void KillLeftOver() {
    if (Pid <= 0) return;
    kill(Pid, SIGKILL);
    waitpid(Pid, nullptr, 0);
    Pid = -1;
  }
  // The exit status, or -1 when the program did not end within ms.
  int WaitExit(int ms = kWaitMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(Pid, &status, WNOHANG) == Pid) {
        Pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  std::string Log() { return test::ReadFile(Dir.File("err.log")); }
  bool WaitForLog(const std::string& text, int ms = kWaitMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  test::TTempDir Dir;
  std::string StationDb;  // the reference database's folder, made by the first Config
  test::TNotifySocket Notify{Dir.File("notify")};
  pid_t Pid = -1;
  std::string Exe = std::string(QV_BINARY_DIR) + "/app/QuorvelPrnServer";
  bool Service = false;

 private:
  int FMaster = -1;
  std::atomic<bool> FStop{false};
  std::atomic<bool> FReaderDone{false};
  std::thread FPtyReader;
  std::mutex FLock;
  std::vector<Clock::time_point> FRenders;
  std::string FScreen;
};

// The printer server starts first and waits for the cash server, which
// comes later and then restarts. Each time it gets the subscriptions to its
// shift and self-update events, and the events it fires reach the printer
// server; the self-update event restarts it.
TEST_F(CashServerEndToEnd, ACashServerStartedLateOrRestartedGetsTheSubscriptions) {
  int port = FreePort();
  const std::string ini = Config(port);
  Start(ini, false);
  // The start waits for the server, saying why: a dot every two seconds.
  ASSERT_TRUE(Notify.WaitFor(WaitingStatus(port, ini, "Connection refused"), kWaitMs)) << Log();
  EXPECT_FALSE(Notify.WaitFor("READY=1", 100));

  {
    // Shift event, shift not closed: logged, nothing else.
    TPeerProcess late(Dir, "CASH", kKey,
                      {"--listen", "127.0.0.1:" + std::to_string(port), "--fire", "1000104=0x0000000000000000"});
    ASSERT_EQ(late.Port, port);
    ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << Log();
    EXPECT_EQ(late.WaitLine("HANDSHAKE", kWaitMs), "HANDSHAKE 7.25.12.2003 3");
    EXPECT_EQ(late.WaitLine("FIRED 1000104", kWaitMs), "FIRED 1000104 ST01");
    ASSERT_TRUE(WaitForLog("Shift event from the cash server (closed: 0)")) << Log();
    late.Stop();
  }
  // The cash server restarts: its subscribers went with the old connection.
  TPeerProcess again(Dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port), "--fire", "1000112"});
  ASSERT_EQ(again.Port, port);
  EXPECT_EQ(again.WaitLine("FIRED 1000112", kWaitMs), "FIRED 1000112 ST01");
  // The self-update event restarts the program: it shuts down and, launched
  // on the desktop, runs again in place of its process.
  ASSERT_TRUE(WaitForLog("Self-update event from the cash server (0)")) << Log();
  ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << Log();
  std::string log = Log();
  size_t first = log.find("*** Start ST01");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_NE(log.find("*** Start ST01", first + 1), std::string::npos) << log;
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// With the cash server up, the program finds its own station in the
// reference database by its network name and takes the cash server's cash
// group; a database without that station ends the start with 4114 after the
// look-up's second try, a missing database file at once. The failed start
// ends with status 1 and names the file and the settings that chose it.
TEST_F(CashServerEndToEnd, TheStationFindsItselfInTheReferenceDatabaseOrFailsWith4114) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string db = Dir.File("db");
  ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
  for (const std::string netName : {"ST01", "ST02", ""}) {
    SCOPED_TRACE(netName.empty() ? "no database" : netName);
    const std::string rows = Dir.Write(
        "rows.sql",
        std::string(test::kStationDatabaseVersionRow) +
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R', 1, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES (1, 'Main', 1, 3, 1, "
        "'CASH', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES (1, 'Printers', 1, "
        "3, 1, '" + netName + "', 1, 0);\n");
    std::filesystem::remove(db + "/refsdata.udb");
    const std::string cmd = std::string("cat ") + QV_SOURCE_DIR + "/src/db/sqlrefs/sql/refsBase.sql " + rows +
                            " | " QV_SQLITE_SHELL " " + db + "/refsdata.udb";
    if (!netName.empty()) {
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    const int port = FreePort();
    TPeerProcess cash(Dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(cash.Port, port);
    std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    Notify.Drain(true);
    Start(Dir.Write("morlex.ini", "[Config]\nStation=ST01\nServer=CASH\nBasePath=" + db + "\nERRORLOG=" +
                                      Dir.File("e2e.stk") + "\n[UPDATE]\nNoUpdate=1\n[KESTRIX]\nKeyFile=" + key +
                                      "\nST01=127.0.0.1:0\nCASH=127.0.0.1:" + std::to_string(port) + "\n"),
          false);
    if (netName == "ST01") {
      ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << Log();
      EXPECT_NE(Log().find("Station Printers (1), network name ST01, cash group CASH"), std::string::npos) << Log();
      ASSERT_EQ(kill(Pid, SIGTERM), 0);
      EXPECT_EQ(WaitExit(), 0) << Log();
    } else {
      const std::string said =
          std::string("[error 4114] Cash station with network name 'ST01' is not found or inactive") +
          (netName.empty() ? ": no reference database " : " in the reference database ") + db +
          "/refsdata.udb ([Config] BasePath=" + db + ", UDBFILE not set, Station=ST01)";
      // Without the file there is nothing to look at twice (a sanitized
      // build among a whole suite's tests ends several times slower).
      EXPECT_EQ(WaitExit((netName.empty() ? 10000 : 40000) * (test::kSanitizedBuild ? 3 : 1)), 1) << Log();
      EXPECT_NE(test::ReadFile(Dir.File("err.log")).find(said), std::string::npos) << said << "\n" << Log();
      EXPECT_NE(test::ReadFile(Dir.File("e2e.stk")).find(said.substr(said.find(']') + 2)), std::string::npos)
          << Log();
      const std::vector<std::string> status = Notify.Drain(true);
      EXPECT_NE(std::find_if(status.begin(), status.end(),
                             [&](const std::string& m) {
                               return m.rfind("STATUS=Start-up failed: " + said.substr(said.find(']') + 2), 0) == 0;
                             }),
                status.end())
          << Log();
      EXPECT_EQ(std::find(status.begin(), status.end(), "READY=1"), status.end());
      EXPECT_EQ(Log().find("network name ST01, cash group"), std::string::npos) << Log();
      KillLeftOver();
    }
    cash.Stop();
  }
}

// A cash server that takes the connection and never answers keeps the start
// waiting, but does not hold up the stop: SIGTERM ends the program while it
// waits, and that is no failed start.
TEST_F(CashServerEndToEnd, ASilentCashServerKeepsTheStartWaitingButNotTheStop) {
  TSilentServer silent;
  const std::string ini = Config(silent.Port);
  Start(ini, true);
  ASSERT_TRUE(Notify.WaitFor("STATUS=Connecting to server CASH...", kWaitMs)) << Log();
  // Every attempt waits five seconds for the kernel's handshake and comes
  // again two seconds later. (The bounds leave room for a busy machine.)
  ASSERT_TRUE(Notify.WaitFor(WaitingStatus(silent.Port, ini, "handshake not finished in time"), kWaitMs)) << Log();
  EXPECT_FALSE(Notify.WaitFor("READY=1", 100));

  auto term = Clock::now();
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  ASSERT_TRUE(Notify.WaitFor("STOPPING=1", kWaitMs));
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - term).count(), 9000);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// Reference-server mode: the program registers the reference-server
// functions at its reference step and answers "RefCommit" only to the
// stations its configuration allows, known by the kernel's identity.
TEST_F(CashServerEndToEnd, RefCommitAnswersOnlyTheConfiguredStations) {
  int port = FreePort();
  int own = FreePort();
  std::string ini = Config(port);
  // The program listens where the second station can reach it.
  std::string text = test::ReadFile(ini);
  text.replace(text.find("ST01=127.0.0.1:0"), 16, "ST01=127.0.0.1:" + std::to_string(own));
  text.replace(text.find("[Config]\n"), 9, "[Config]\nReferenceServer=1\nReferenceServerStations=cash, CASH3\n");
  ini = Dir.Write("morlex.ini", text);
  TPeerProcess cash(Dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  Start(ini, false);
  ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << Log();
  // Every module start of the program ran, in order, and put in place what
  // the layers rely on; each later subsystem adds its line here.
  {
    const std::string log = Log();
    size_t at = 0;
    for (const char* line : {"Module start: reference manager: synchroniser class TRefSynchronizer",
                             "Module start: named items: preset hook and rights hooks installed",
                             "Module start: references: started", "Module start: databases: started",
                             "Module start: SQL references: started", "Module start: catalogue: 186 tables declared",
                             "Module start: order model: VISITS classes, check items registered, draw items "
                             "written self-describing",
                             "Module start: order calculation: log areas 45 and 46 off, the calculator's trace in "
                             "area 46",
                             "Module start: order rules: factory TSuitHandlerFactory registered, handler class "
                             "TSuitHandler",
                             "Module start: device classes: ",
                             "Module start: printers: 28 operation names",
                             "Module start: kernel binding: started",
                             "Module start: layouts: classes registered, captions [None] [Invalid], charset hooks "
                             "installed, escape table escape.dat with 18 codes",
                             "Module start: script limits: time limit 10000 ms, step limit 200000000, memory "
                             "limit 64 MiB, call depth limit 256, file folder none",
                             "Module start: script functions: common, HTTP and XML receipt namespaces registered",
                             "Module start: script HTTP: TLS verified against the system store",
                             "Module start: script SYS and DBG: SYS and DBG namespaces registered, interface bridge "
                             "over the cash state's current order",
                             "Module start: script QV7: QV7 namespace registered",
                             "Module start: script QVCHECK: QVCHECK namespace registered",
                             "Module start: layout scripts: reports get the interpreter TIFPSPDInterpretator",
                             "Module start: XML API: net-to-XML conversions yield to other tasks, running executor "
                             "task-local",
                             "Module start: XML commands: executor class TMorlexXMLExecutor, commands ListDeviceMenu, "
                             "CallDeviceMenu, GetParamValue, GetRefDataFiltered, GetSystemInfo2, RegisterLogs, "
                             "forwarded to the cash server: GetOrder, WaiterMessage, GetWaiterMessages, "
                             "DelWaiterMessages",
                             "Module start: HTTP server: content managers TAPIv0xmlinterface, THTTPTechData, "
                             "THTTPHttpRoot, THTTPPrometheus; Basic credentials of no users file",
                             "Module start: script host: namespaces ordered: 7",
                             "Module start: network synchroniser: synchroniser class TQV7Synchronizer, change "
                             "events to the reference events task",
                             "Module start: reference server: functions registered: RefLockTable, "
                             "RefUnlockTable, RefZapTable, RefLockRecord, RefUnLockRecord, RefUnLockAll, "
                             "RefReadRecord, RefGetCollection, RefGetBlobs, RefGetBlobSize, RefReadBlob, "
                             "RefWriteBlob, RefAssignBlobs, RefDeleteRecord, RefWriteRecord, RefCommit, "
                             "RefGenerator, RefRunReplProc, RefAddChild, RefDeleteChild, RefNewNumInGroup; object "
                             "factories: RefWriteRecord, RefCommit"}) {
      size_t found = log.find(line, at);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << log;
      if (found != std::string::npos) at = found;
    }
  }
  TActionCollection none;
  std::string stream = WriteRefCommitStream(none), hex = "0x";
  for (unsigned char c : stream) {
    const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  // The allowed station gets the (empty) list back, whatever user it names.
  cash.Command("call ST01 RefCommit someone 0 " + hex);
  EXPECT_EQ(cash.WaitLine("ANSWER RefCommit", kWaitMs), "ANSWER RefCommit " + hex) << Log();
  // Another station of the installation is refused, even naming an allowed one.
  TPeerProcess other(Dir, "CASH2", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(own)});
  ASSERT_GT(other.Port, 0);
  other.Command("call ST01 RefCommit CASH 0 " + hex);
  // Registered (not 222), refused as a privileged operation.
  EXPECT_EQ(other.WaitLine("FAILED RefCommit", kWaitMs), "FAILED RefCommit 476") << Log();
  other.Stop();
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// The program as it starts: it tells the cash server it is ready with its
// hardware description, and serves the printer server's functions.
TEST_F(CashServerEndToEnd, ThePrinterServerAnnouncesItselfAndServesItsFunctions) {
  int port = FreePort();
  TPeerProcess cash(Dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  Start(Config(port), false);
  ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << Log();
  // The hardware description: root "HARDWAREINFO", version 1.0, utf-8 (as hex: it has spaces).
  std::string hex;
  for (unsigned char c : std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><HARDWAREINFO")) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  std::string ready = cash.WaitLine("CALL VarRecPrinterServerReady", kWaitMs);
  EXPECT_NE(ready.find(hex), std::string::npos) << ready << Log();
  cash.Command("rawcall ST01 ISPRINTERSERVERREADY");
  EXPECT_EQ(cash.WaitLine("ANSWER ISPRINTERSERVERREADY", kWaitMs), "ANSWER ISPRINTERSERVERREADY 0x01") << Log();
  // The station has no such device (the stand-in station data has none).
  cash.Command("call ST01 LockPrinterVR EscPrn.dll 0 POS1 1000 2064");
  EXPECT_EQ(cash.WaitLine("FAILED LockPrinterVR", kWaitMs), "FAILED LockPrinterVR 3100") << Log();
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// The XML API over the kernel: the cash server sends a request of two
// commands through "VarRecExecuteXML" and gets the result document; the
// built-in "GetSystemInfo" answers here, "GetOrder" is run on the cash
// server (whose answer is a file) and merged into the local result.
TEST_F(CashServerEndToEnd, TheXmlApiAnswersOverTheKernelAndForwardsOrdersToTheCashServer) {
  auto hex = [](const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
      out += "0123456789abcdef"[c >> 4];
      out += "0123456789abcdef"[c & 15];
    }
    return out;
  };
  const std::string answer = Dir.Write(
      "getorder.xml",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><QV7QueryResult Status=\"Ok\"><CommandResult CMD=\"GetOrder\" "
      "Status=\"Ok\" ErrorText=\"\" Sum=\"1250\"><SourceCommand/><Order visit=\"17\" orderIdent=\"768\"/>"
      "</CommandResult></QV7QueryResult>");
  int port = FreePort();
  TPeerProcess cash(Dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port), "--xml-answer", answer});
  ASSERT_EQ(cash.Port, port);
  Start(Config(port), false);
  ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << Log();
  const std::string request =
      "<QV7Query><QV7Command CMD=\"GetSystemInfo\"/><QV7Command CMD=\"GetOrder\" visit=\"17\" "
      "orderIdent=\"768\"/></QV7Query>";
  cash.Command("call ST01 VarRecExecuteXML 1 0x" + hex(request) + " 0x 5");
  const std::string line = cash.WaitLine("ANSWER VarRecExecuteXML", kWaitMs);
  const std::string prefix = "ANSWER VarRecExecuteXML 0 0x";
  ASSERT_EQ(line.find(prefix), 0u) << line << cash.WaitLine("FAILED", 1) << Log();
  std::string document;
  for (size_t i = prefix.size(); i + 1 < line.size(); i += 2) document += char(std::stoi(line.substr(i, 2), nullptr, 16));
  for (const char* part : {"<QV7QueryResult ServerVersion=\"7.25.12.2003\" XmlVersion=\"248\" NetName=\"ST01\" "
                           "Status=\"Ok\" Processed=\"2\">",
                           "<CommandResult CMD=\"GetSystemInfo\" Status=\"Ok\"", "<SystemInfo ", "NetName=\"ST01\"",
                           "<CommandResult CMD=\"GetOrder\" Status=\"Ok\" ErrorText=\"\"", "Sum=\"1250\"",
                           "<Order visit=\"17\" orderIdent=\"768\"/>"})
    EXPECT_NE(document.find(part), std::string::npos) << part << "\n" << document;
  EXPECT_EQ(document.find("SourceCommand"), std::string::npos) << document;
  // The cash server got the one command with the request's context value.
  const std::string forwarded = cash.WaitLine("CALL VarRecExecuteXML", kWaitMs);
  EXPECT_NE(forwarded.find(hex("<QV7Query><QV7Command CMD=\"GetOrder\" visit=\"17\" orderIdent=\"768\"/></QV7Query>")),
            std::string::npos)
      << forwarded;
  EXPECT_EQ(forwarded.substr(forwarded.size() - 2), " 5") << forwarded;
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// The demo as scripts/run starts it, in a folder of its own laid out as the
// build's: the program and its drivers in app/, the demo databases made by
// scripts/demo-db and the installation's key in demo/, the demo
// configuration as committed (only its two ports free ones). With the cash
// server up, the jobs a station sends through the kernel land in the data
// folder's printouts, and the grid shows both printers of the demo station
// on-line by their names; a job that cannot be printed shows on its line.
TEST_F(CashServerEndToEnd, TheDemoPrintersAreOnlineAndAJobLandsInTheDataFolder) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  namespace fs = std::filesystem;
  const std::string src = QV_SOURCE_DIR, built = std::string(QV_BINARY_DIR) + "/app/";
  const std::string app = Dir.File("app"), demo = Dir.File("demo");
  ASSERT_TRUE(fs::create_directory(app) && fs::create_directory(demo));
  Exe = app + "/QuorvelPrnServer";
  if (link((built + "QuorvelPrnServer").c_str(), Exe.c_str()) != 0) fs::copy_file(built + "QuorvelPrnServer", Exe);
  for (const char* file : {"libPARAMORA.so", "libFilePrn.so", "libEscPrn.so", "escape.dat"})
    fs::create_symlink(built + file, app + "/" + file);
  // The station's HTTPS port of examples/demo-http.sql, a free one here.
  const int httpPort = FreePort();
  std::string http = test::ReadFile(src + "/examples/demo-http.sql");
  const std::string port7103 = "HTTPSERVPORT = 7103";
  ASSERT_NE(http.find(port7103), std::string::npos) << http;
  http.replace(http.find(port7103), port7103.size(), "HTTPSERVPORT = " + std::to_string(httpPort));
  const std::string httpScript = Dir.Write("demo-http.sql", http);
  for (const auto& [db, scripts] :
       {std::pair<std::string, std::string>{"refsdata.sqlite", src + "/src/db/sqlrefs/sql/refsBase.sql " + src +
                                                                   "/examples/demo-refs.sql " + httpScript},
        {"local_db.abs.SQLite", src + "/src/db/sqlrefs/sql/localDB.sql " + src + "/examples/demo-local.sql"}}) {
    const std::string cmd = src + "/scripts/demo-db " + demo + "/" + db + " " + scripts;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  const std::string https = src + "/scripts/demo-https " + demo + " " + app;
  ASSERT_EQ(std::system(https.c_str()), 0) << https;
  const std::string key = Dir.Write("demo/kestrix.key", kKey);
  chmod(key.c_str(), 0600);
  const int own = FreePort(), cashPort = FreePort();
  std::string ini = test::ReadFile(src + "/examples/morlex.ini");
  for (const auto& [from, to] : {std::pair<std::string, int>{"127.0.0.1:7102", own}, {"127.0.0.1:7101", cashPort}}) {
    ASSERT_NE(ini.find(from), std::string::npos) << ini;
    ini.replace(ini.find(from), from.size(), "127.0.0.1:" + std::to_string(to));
  }
  TPeerProcess cash(Dir, "CARVANE", kKey, {"--listen", "127.0.0.1:" + std::to_string(cashPort)});
  ASSERT_EQ(cash.Port, cashPort);
  Start(Dir.Write("morlex.ini", ini), true);
  ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << Log();

  auto row = [](const std::string& screen, const std::string& device) {
    const size_t at = screen.find("\n" + device + " ");
    if (at == std::string::npos) return std::string();
    std::string line = screen.substr(at + 1, screen.find('\n', at + 1) - at - 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  };
  auto lastScreen = [&] {
    const std::string all = Screen();
    const size_t at = all.rfind("\x1b[H\x1b[2J");
    return at == std::string::npos ? std::string() : all.substr(at);
  };
  auto shows = [&](const std::string& device, const std::regex& state) {
    for (int i = 0; i < kWaitMs / 50; ++i) {
      if (std::regex_match(row(lastScreen(), device), state)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // Before anything was heard of them the printers are off-line, with no time.
  EXPECT_TRUE(shows("Kitchen printer", std::regex(R"(^Kitchen printer\s+FilePrn\.dll\s+0\s+Offline$)")))
      << lastScreen() << Log();
  EXPECT_TRUE(shows("Receipt printer", std::regex(R"(^Receipt printer\s+EscPrn\.dll\s+0\s+Offline$)")))
      << lastScreen() << Log();

  // A station sends each printer a job as the README shows: the peer locks
  // the printer, sends the job, waits until the printer is ready again and
  // lets it go, and says the printer's state in words (a peer of its own
  // each time: its answers are the job's).
  for (const auto& [driver, file, said] :
       {std::tuple<std::string, std::string, std::string>{"FilePrn.dll", "kitchen.prn", "file printer 1: ready"},
        {"EscPrn.dll", "receipt.prn", "receipt printer 1: ready"}}) {
    SCOPED_TRACE(driver);
    TPeerProcess pos(Dir, "POS1", kKey, {"--peer", "DEMO=127.0.0.1:" + std::to_string(own)});
    pos.Command("job DEMO " + driver + " 0 Table 7 " + file);
    EXPECT_EQ(pos.WaitLine("JOB ", kWaitMs), "JOB Online " + said) << pos.WaitLine("FAILED", 1) << Log();
    EXPECT_NE(test::ReadFile(demo + "/printouts/" + file).find("Table 7 " + file), std::string::npos);
  }

  // The grid shows what the jobs and the drivers said: a device's row with
  // its configured name, driver, number (as the remote calls give it), no
  // lock, "Online" and (as far as the column shows it) the date of that
  // state.
  EXPECT_TRUE(shows("Kitchen printer", std::regex(R"(^Kitchen printer\s+FilePrn\.dll\s+0\s+Online\s+\d{4}-\d.*$)")))
      << lastScreen() << Log();
  EXPECT_TRUE(shows("Receipt printer", std::regex(R"(^Receipt printer\s+EscPrn\.dll\s+0\s+Online\s+\d{4}-\d.*$)")))
      << lastScreen() << Log();

  // A printout the receipt printer cannot write: the station's job fails
  // with the device's name, its file and the reason, and the device's line
  // on the screen says so.
  fs::remove(demo + "/printouts/receipt.prn");
  fs::create_directory(demo + "/printouts/receipt.prn");
  {
    TPeerProcess pos(Dir, "POS1", kKey, {"--peer", "DEMO=127.0.0.1:" + std::to_string(own)});
    pos.Command("call DEMO LockPrinterVR EscPrn.dll 0 POS1 5000 16");
    EXPECT_FALSE(pos.WaitLine("ANSWER LockPrinterVR", kWaitMs).empty()) << Log();
    pos.Command("call DEMO SendJobVR EscPrn.dll 0 Table-8 3");
    EXPECT_EQ(pos.WaitLine("FAILED SendJobVR", kWaitMs), "FAILED SendJobVR 3518") << Log();
  }
  const std::string why = "Error printing to printer EscPrn.dll#1 (Receipt printer): receipt.prn: Is a directory";
  EXPECT_TRUE(shows("Receipt printer", std::regex(R"(^Receipt printer\s+EscPrn\.dll\s+0\s+Failure\s+\d{4}-\d.*$)")))
      << lastScreen() << Log();
  const std::string screen = lastScreen();
  EXPECT_NE(screen.find("  ! " + why.substr(0, 76)), std::string::npos) << screen;
  EXPECT_NE(screen.find("[error 3518] Error printing to printer EscPrn.dll#1"), std::string::npos) << screen;
  EXPECT_NE(test::ReadFile(app + "/morlex.stk").find("3518 ERROR: " + why), std::string::npos);

  // The demo's HTTPS server, reached as the README shows with the demo's
  // certificate and user: the status page, the XML API (credentials
  // needed) and the metrics, which count the failed job's error and not the
  // jobs printed (information).
  if (test::HaveTool("curl")) {
    const std::string base = "https://127.0.0.1:" + std::to_string(httpPort);
    const std::string curl = "curl -fsS --cacert " + demo + "/https/demo.crt ";
    const std::string user = "-u \"demo:$(cat " + Dir.File("demo.password") + ")\" ";
    EXPECT_NE(test::CommandOutput(Dir, curl + user + base + "/").find("Morlex &#39;DEMO&#39;"), std::string::npos) << Log();
    const std::string query = "--data '<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>' ";
    EXPECT_EQ(test::CommandOutput(Dir, curl + query + base + "/qv7api/v0/xmlinterface.xml").rfind("(failed)", 0), 0u);
    EXPECT_NE(test::CommandOutput(Dir, curl + user + query + base + "/qv7api/v0/xmlinterface.xml").find("<SystemInfo "),
              std::string::npos)
        << Log();
    const std::string metrics = test::CommandOutput(Dir, curl + user + base + "/metrics");
    EXPECT_NE(metrics.find("error_code=\"3518\"} 1\n"), std::string::npos) << metrics;
    EXPECT_EQ(metrics.find("error_code=\"3560\""), std::string::npos) << metrics;

    // A snapshot of the demo's data folder and its https folder, after a
    // backup made as docs/operating.md makes it: the notes are handed out;
    // the users file the configuration names as "../demo/http-users", the
    // backup, the databases, the keys and the user's password are not.
    const std::string password = test::ReadFile(Dir.File("demo.password"));
    ASSERT_FALSE(password.empty());
    EXPECT_FALSE(fs::exists(demo + "/https/demo.password"));
    Dir.Write("demo/notes.log", "demo notes");
    const std::string backup = "sqlite3 " + demo + "/refsdata.sqlite \".backup " + demo + "/refsdata-2026-12-17.backup\"";
    ASSERT_EQ(std::system(backup.c_str()), 0) << backup;
    const std::string registered = test::CommandOutput(
        Dir, curl + user + "--data '<QV7Query><QV7Command CMD=\"RegisterLogs\"><Logs><Log Module=\"data\">" + demo +
                 "/*</Log><Log Module=\"data\">" + demo + "/https/*</Log></Logs></QV7Command></QV7Query>' " + base +
                 "/qv7api/v0/xmlinterface.xml");
    EXPECT_NE(registered.find("Status=\"Ok\""), std::string::npos) << registered << Log();
    const std::string shot = test::CommandOutput(Dir, curl + user + "'" + base + "/snapshot?Module=DEMO/data'");
    pugi::xml_document snapshots;
    ASSERT_TRUE(snapshots.load_string(shot.c_str())) << shot << Log();
    std::set<std::string> names;
    for (pugi::xml_node s : snapshots.child("Snapshots").children("Snapshot")) {
      names.insert(fs::path(s.attribute("SourceDataName").value()).filename().string());
      const std::string copied = test::ReadFile(s.text().get());
      EXPECT_EQ(copied.find(password.substr(0, password.find('\n'))), std::string::npos) << s.attribute("SourceDataName").value();
      EXPECT_EQ(copied.find("pbkdf2-sha256"), std::string::npos) << s.attribute("SourceDataName").value();
    }
    EXPECT_TRUE(names.contains("notes.log")) << shot;
    for (const char* secret : {"http-users", "refsdata-2026-12-17.backup", "refsdata.sqlite", "local_db.abs.SQLite",
                               "kestrix.key", "demo.key", "demo.pem", "demo.password"})
      EXPECT_FALSE(names.contains(secret)) << secret << "\n" << shot;
  }

  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();

  // The server's runs leave the demo databases as scripts/demo-db made them:
  // with newer scripts it makes them again instead of keeping them as changed.
  for (const char* db : {"refsdata.sqlite", "local_db.abs.SQLite"}) {
    const std::string script = Dir.Write("newer.sql", "SELECT 1;\n");
    ASSERT_EQ(std::system(("touch -d '+1 minute' " + script).c_str()), 0);
    const std::string cmd = src + "/scripts/demo-db " + demo + "/" + db + " " + script + " 2>" + Dir.File("demo-db.err");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    EXPECT_EQ(test::ReadFile(Dir.File("demo-db.err")), "") << db;
  }
}

// Without the mode nothing is registered: the call is not known.
TEST_F(CashServerEndToEnd, WithoutReferenceServerModeRefCommitIsNotRegistered) {
  int port = FreePort();
  TPeerProcess cash(Dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  Start(Config(port), false);
  ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << Log();
  cash.Command("call ST01 RefCommit CASH 0 0x00");
  EXPECT_EQ(cash.WaitLine("FAILED RefCommit", kWaitMs), "FAILED RefCommit 222") << Log();
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0) << Log();
}

// A stop while the start checks for updates ends the check's retries and
// waits: the service exits within seconds and calls the cash server no more.
// Once the cash server cannot be reached at all, once it serves a module that
// fails its checksum every time (the check then tries again every 5 s).
TEST_F(CashServerEndToEnd, AStopDuringTheUpdateCheckEndsItWithoutAFurtherServerCall) {
  Service = true;
  OwnProgramFolder();
  {
    SCOPED_TRACE("no cash server");
    Start(Config(FreePort(), true), false);
    ASSERT_TRUE(Notify.WaitFor("STATUS=Checking for updates", kWaitMs)) << Log();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    auto term = Clock::now();
    ASSERT_EQ(kill(Pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(5000), 0) << Log();
    KillLeftOver();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - term).count(), 5000);
    EXPECT_FALSE(Notify.WaitFor("READY=1", 10));
  }
  {
    SCOPED_TRACE("a module of bad checksum");
    test::TTempDir serverDir;
    test::TWorkModServer server(serverDir, {{"bad.dll", 1, "library", 0, "", 1, true}}, {}, {"--crc-mode", "1"});
    auto calls = [&] {
      int n = server.Peer->CountLines("HANDSHAKE 7.25.12.2003 3");
      for (const char* f : {"AGetStationConfig", "GetWorkModDescListVarRec", "AGetWorkModFilePart"})
        n += server.Peer->CountLines(std::string("CALL ") + f);
      return n;
    };
    Start(Config(server.Peer->Port, true, test::kWorkModKey), false);
    ASSERT_FALSE(server.Peer->WaitLine("CALL AGetWorkModFilePart", kWaitMs).empty()) << Log();
    // Now in the wait before the next attempt.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int before = calls();
    auto term = Clock::now();
    ASSERT_EQ(kill(Pid, SIGTERM), 0);
    EXPECT_EQ(WaitExit(5000), 0) << Log();
    KillLeftOver();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - term).count(), 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the peer's output is read by a thread
    EXPECT_EQ(calls(), before);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("prog/bad.dll")));
  }
}

// ---- a silent cash server at every moment of the start-up's wait --------------------
// The three kinds of silence: nothing listens (each attempt is refused at
// once and the wait is the pause between attempts), a listener that takes
// the connection and never says a word (the wait is inside the kernel's
// handshake), and a cash server that authenticates and holds the call.
enum class TSilence { Refused, Mute, Holding };
// Desktop on a pipe, desktop with the status view on a terminal, service.
enum class TRunMode { Desktop, DesktopView, Service };
// The start-time update check, or the greeting of the cash server (no update check).
enum class TStartWait { UpdateCheck, Handshake };

struct TSilentCase {
  TSilence Peer;
  TRunMode Mode;
  TStartWait Wait;
};

std::string CaseText(const TSilentCase& c) {
  const char* peer[] = {"Refused", "Mute", "Holding"};
  const char* mode[] = {"Desktop", "DesktopView", "Service"};
  const char* wait[] = {"UpdateCheck", "Handshake"};
  return std::string(peer[int(c.Peer)]) + mode[int(c.Mode)] + wait[int(c.Wait)];
}
std::string CaseName(const ::testing::TestParamInfo<TSilentCase>& info) { return CaseText(info.param); }
void PrintTo(const TSilentCase& c, std::ostream* os) { *os << CaseText(c); }

class SilentCashServer : public CashServerEndToEnd, public ::testing::WithParamInterface<TSilentCase> {
 protected:
  bool View() const { return GetParam().Mode == TRunMode::DesktopView; }
  // How many SIGHUPs the program has said it received: in its log, or on
  // the screens the status view drew.
  size_t Answered() {
    const std::string text = View() ? Screen() : Log();
    size_t n = 0;
    for (size_t at = 0; (at = text.find("SIGHUP received", at)) != std::string::npos; ++at) ++n;
    return n;
  }
  // SIGHUP every 250 ms for ms: each must be answered within 1.5 s.
  void ExpectSighupAnsweredFor(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (int probe = 0; Clock::now() < end; ++probe) {
      const size_t before = Answered();
      const auto sent = Clock::now();
      ASSERT_EQ(kill(Pid, SIGHUP), 0);
      bool answered = false;
      while (!answered && Clock::now() - sent < std::chrono::milliseconds(1500)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        answered = Answered() > before;
      }
      ASSERT_TRUE(answered) << "SIGHUP " << probe << " unanswered for 1.5 s\n" << Log();
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }
};

// Whatever the silence, while the start waits for the cash server (its update
// check or its greeting) the main loop goes on: SIGHUP is answered within
// 1.5 s, the status view redraws, and SIGTERM ends the program within 2 s
// with status 0, logged as a stop; a held call is dropped and no attempt
// follows the stop.
TEST_P(SilentCashServer, TheMainLoopGoesOnAndAStopEndsTheWait) {
  const TSilentCase c = GetParam();
  Service = c.Mode == TRunMode::Service;
  OwnProgramFolder();
  const bool update = c.Wait == TStartWait::UpdateCheck;
  const char* held = update ? "AGetStationConfig" : "RefCanLoadCollections";
  std::unique_ptr<TSilentServer> mute;
  std::unique_ptr<TPeerProcess> holding;
  int port = 0;
  if (c.Peer == TSilence::Refused) {
    port = FreePort();
  } else if (c.Peer == TSilence::Mute) {
    mute = std::make_unique<TSilentServer>();
    port = mute->Port;
  } else {
    holding = std::make_unique<TPeerProcess>(Dir, "CASH", kKey, std::vector<std::string>{"--hold", held});
    port = holding->Port;
    ASSERT_GT(port, 0);
  }
  Start(Config(port, update), View());
  // In the wait.
  ASSERT_TRUE(Notify.WaitFor(update ? "STATUS=Checking for updates" : "STATUS=Connecting to server CASH...", kWaitMs))
      << Log();
  auto heldCalls = [&] {
    return holding ? holding->CountLines(update ? "CALL AGetStationConfig" : "HANDSHAKE 7.25.12.2003 3") : 0;
  };
  if (holding) {
    ASSERT_FALSE(holding->WaitLine(update ? "CALL AGetStationConfig" : "HANDSHAKE", kWaitMs).empty());
  }
  // The wait shows on the screen, or without one on stderr.
  const std::string waitLine = (View() ? "Starting: " : "[status] ") +
                               std::string(update ? "Checking for updates" : "Connecting to server CASH...");
  auto shown = [&] { return (View() ? Screen() : Log()).find(waitLine) != std::string::npos; };
  for (int i = 0; i < 200 && !shown(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(shown()) << (View() ? Screen() : Log());
  const size_t rendersBefore = Renders().size();
  ExpectSighupAnsweredFor(3000);
  if (View()) {
    EXPECT_GT(Renders().size(), rendersBefore);
  }

  const int callsBefore = heldCalls();
  const auto term = Clock::now();
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(5000), 0) << Log();
  KillLeftOver();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - term).count(), 2000) << Log();
  const std::string log = View() ? FinalScreen() : Log();
  EXPECT_NE(log.find("Start-up stopped"), std::string::npos) << log;
  EXPECT_EQ(log.find("Start-up failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error 0]"), std::string::npos) << log;
  if (View()) {
    // The last screen says so in its own line, not only in the log lines below it.
    const std::string last = log.substr(log.rfind("\x1b[H\x1b[2J"));
    EXPECT_TRUE(last.find("\nStart-up stopped: the program is stopping") != std::string::npos ||
                last.find("Starting: Start-up stopped") != std::string::npos)
        << last;
  }
  EXPECT_FALSE(Notify.WaitFor("READY=1", 10));
  if (holding) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the peer's output is read by a thread
    EXPECT_EQ(heldCalls(), callsBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SilentCashServer,
    ::testing::ValuesIn([] {
      std::vector<TSilentCase> cases;
      for (TSilence peer : {TSilence::Refused, TSilence::Mute, TSilence::Holding})
        for (TRunMode mode : {TRunMode::Desktop, TRunMode::DesktopView, TRunMode::Service})
          for (TStartWait wait : {TStartWait::UpdateCheck, TStartWait::Handshake}) cases.push_back({peer, mode, wait});
      return cases;
    }()),
    CaseName);

}  // namespace cash_e2e
}  // namespace
}  // namespace qv
