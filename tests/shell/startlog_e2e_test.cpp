// The start's own lines in the log file and on the status screen, through
// the program as app/ starts it: what it says before its configuration names
// the log file (the module starts, the users file's lines that cannot be
// used) reaches that file, each warning and error at its level there
// ("33 WARNING: …", "0 ERROR: …"), an unusable system code page too though
// the start stops; a users file changed while the program runs is named in
// the log within a second, without any request; and a status screen that
// comes after those lines shows them in its log, and what stations and the
// reference data say on it escaped.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/object/textutils.h"
#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace startlog_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "startlog-e2e-installation-key-0123456789";

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// A users file line whose key is not hexadecimal, and the line of a plain password.
const std::string kBadKeyLine = "carol:pbkdf2-sha256:1000:00:0g\n";
const std::string kPlainPasswordLine = "cashier:secret\n";

// The station ST01 of its reference database, its cash server a test peer,
// the log file e2e.stk; [Config] lines added as given.
class StartLog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveTool("sqlite3")) GTEST_SKIP() << "no sqlite3 shell installed";
  }
  void TearDown() override {
    if (ViewPid > 0) {
      kill(ViewPid, SIGKILL);
      waitpid(ViewPid, nullptr, 0);
    }
    FStop = true;
    if (FPtyReader.joinable()) FPtyReader.join();
    if (FMaster >= 0) close(FMaster);
  }
  // ownPort: the station's own port for the kernel's calls (0: any).
  std::string Config(const std::string& config, const std::string& rows = "", int ownPort = 0) {
    const std::string db = test::MakeStationDatabase(Dir, rows);
    EXPECT_FALSE(db.empty()) << "the sqlite3 shell made no database";
    const int port = test::FreePort();
    Cash = std::make_unique<test::TPeerProcess>(Dir, "CASH", kKey,
                                                std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(Cash->Port, port);
    const std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    return Dir.Write("morlex.ini", "[Config]\nStation=ST01\nServer=CASH\nBasePath=" + db + "\nERRORLOG=" +
                                       Dir.File("e2e.stk") + "\n" + config + "[UPDATE]\nNoUpdate=1\n[KESTRIX]\nKeyFile=" +
                                       key + "\nST01=127.0.0.1:" + std::to_string(ownPort) +
                                       "\nCASH=127.0.0.1:" + std::to_string(port) + "\n");
  }
  // Started in desktop mode without a terminal, until READY=1.
  void StartUntilReady(const std::string& config, const std::string& rows = "") {
    Program.Start(Config(config, rows), {"libPARAMORA.so", "libEscPrn.so", "libFilePrn.so"});
    ASSERT_TRUE(Program.Notify.WaitFor("READY=1", kWaitMs)) << Log();
  }
  // Started in desktop mode on a pseudo-terminal of its own (the status
  // screen), as tall and wide as given so that no line of the log is cut.
  void StartOnTerminal(const std::string& config, const std::string& rows = "", int ownPort = 0) {
    const std::string ini = Config(config, rows, ownPort);
    // The program in a folder of its own (a link to the built one) with its libraries.
    namespace fs = std::filesystem;
    fs::create_directories(Program.Folder());
    const std::string exe = Program.Folder() + "/QuorvelPrnServer";
    if (link((std::string(QV_BINARY_DIR) + "/app/QuorvelPrnServer").c_str(), exe.c_str()) != 0)
      fs::copy_file(std::string(QV_BINARY_DIR) + "/app/QuorvelPrnServer", exe);
    for (const char* lib : {"libPARAMORA.so", "libEscPrn.so", "libFilePrn.so"})
      fs::create_symlink(fs::path(QV_BINARY_DIR) / "app" / lib, fs::path(Program.Folder()) / lib);
    std::vector<std::string> args = {exe, "/desktop", "/ininame:" + ini};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"NOTIFY_SOCKET=" + Program.Notify.Path, "PATH=/usr/bin:/bin", "TERM=dumb"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    FMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(FMaster, 0);
    ASSERT_EQ(grantpt(FMaster), 0);
    ASSERT_EQ(unlockpt(FMaster), 0);
    winsize size{};
    size.ws_row = 300;
    size.ws_col = 1000;
    ASSERT_EQ(ioctl(FMaster, TIOCSWINSZ, &size), 0);
    const std::string slave = ptsname(FMaster);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A session of its own whose controlling terminal is the new one.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_addopen(&fa, 0, slave.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_addopen(&fa, 2, Dir.File("err.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    FPtyReader = std::thread([this] { ReadScreen(); });
    ASSERT_EQ(posix_spawn(&ViewPid, exe.c_str(), &fa, &attr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
  }
  void ReadScreen() {
    while (!FStop) {
      pollfd p{FMaster, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buf[4096];
      const ssize_t n = read(FMaster, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard<std::mutex> l(FLock);
      FScreen.append(buf, static_cast<size_t>(n));
    }
  }
  // Whether what the screen showed comes to hold every text within ms.
  bool ScreenShows(const std::vector<std::string>& texts, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> l(FLock);
        bool all = true;
        for (const std::string& text : texts) all = all && FScreen.find(text) != std::string::npos;
        if (all) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string Screen() {
    std::lock_guard<std::mutex> l(FLock);
    return FScreen;
  }
  // Ends the program on the terminal as the service manager would, and waits for its end.
  void StopOnTerminal() {
    ASSERT_EQ(kill(ViewPid, SIGTERM), 0);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < kWaitMs / 10 && !(ended = waitpid(ViewPid, &status, WNOHANG) == ViewPid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ended) << Log();
    ViewPid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << Log();
  }
  void Stop() {
    ASSERT_EQ(kill(Program.Pid, SIGTERM), 0);
    EXPECT_EQ(Program.WaitExit(kWaitMs), 0) << Log();
  }
  std::string LogFile() { return test::ReadFile(Dir.File("e2e.stk")); }
  std::string Log() { return test::ReadFile(Dir.File("err.log")) + LogFile(); }

  test::TTempDir Dir;
  test::TProgramProcess Program{Dir};
  std::unique_ptr<test::TPeerProcess> Cash;
  pid_t ViewPid = -1;
  int FMaster = -1;
  std::thread FPtyReader;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::string FScreen;
};

// The lines said before the configuration named the log file are in it, at
// their levels: the users file's unusable line and a setting the program
// does not read as warnings, the module starts as log lines; then a change
// of the users file is named there with no request made.
TEST_F(StartLog, TheStartsEarlyLinesReachTheLogFileAndAUsersFileChangeIsNamedWithoutARequest) {
  const std::string users = Dir.Write("users", "# operators\n" + kPlainPasswordLine);
  StartUntilReady("HttpUsersFile=" + users + "\nSystemCodePage=1252\nSystemCodePag=1252\n");
  const std::string file = "HTTP users file \"" + users + "\" ";
  const std::string log = LogFile();
  EXPECT_EQ(Count(log, " 33 WARNING: " + file + "line 2: not a user line"), 1u) << log;
  EXPECT_EQ(Count(log, " 33 LOG: Module start: texts: system code page 1252\n"), 1u) << log;
  EXPECT_EQ(Count(log, " 33 LOG: Module start: HTTP server: content managers"), 1u) << log;
  EXPECT_NE(log.find("Basic credentials of the users file \"" + users + "\""), std::string::npos) << log;
  EXPECT_EQ(Count(log, " 33 WARNING: the configuration file"), 1u) << log;
  EXPECT_NE(log.find("[Config] SystemCodePag (did you mean SystemCodePage?)"), std::string::npos) << log;
  // As held, in the order said: the module starts before the users file
  // was read, and the log file's own opening after both.
  EXPECT_LT(log.find("Module start: texts"), log.find(file + "line 2")) << log;
  // On stderr once each, as before.
  const std::string err = test::ReadFile(Dir.File("err.log"));
  EXPECT_EQ(Count(err, file + "line 2: not a user line"), 1u) << err;

  // The file changes while nothing asks for credentials: named within a
  // second (the deadline is generous for a loaded machine), once.
  Dir.Write("users", kBadKeyLine);
  ASSERT_TRUE(test::TProgramProcess::WaitForText(Dir.File("e2e.stk"),
                                                 " 33 WARNING: " + file + "line 1: the key is not hexadecimal", kWaitMs))
      << Log();
  EXPECT_TRUE(test::TProgramProcess::WaitForText(Dir.File("err.log"), file + "line 1: the key is not hexadecimal",
                                                 kWaitMs))
      << Log();
  Stop();
  EXPECT_EQ(Count(LogFile(), file + "line 1: the key is not hexadecimal"), 1u) << Log();
}

// Without a users file the module's line that says so is in the log file;
// a device whose driver library is missing does not serve, which is an
// error there as on stderr.
TEST_F(StartLog, NoUsersFileIsSaidAndANotServingDeviceIsAnErrorInTheLogFile) {
  StartUntilReady("", "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, "
                      "FLAGS, DBSTATUS) VALUES (71, 1, 'NoSuchPrn.dll', 0, 1, '', 0, 1180, 0, 0);\n");
  const std::string told = "NOT SERVING: device NoSuchPrn.dll";
  EXPECT_EQ(Count(LogFile(), " 0 ERROR: " + told), 1u) << Log();
  EXPECT_EQ(Count(LogFile(), " 0 LOG: " + told), 0u) << Log();
  EXPECT_EQ(Count(test::ReadFile(Dir.File("err.log")), "[error, no code] " + told), 1u) << Log();
  EXPECT_NE(LogFile().find(" 33 LOG: Module start: HTTP server: content managers TAPIv0xmlinterface, THTTPTechData, "
                           "THTTPHttpRoot, THTTPPrometheus; Basic credentials of no users file (every protected request "
                           "is refused)"),
            std::string::npos)
      << Log();
  Stop();
}

// A system code page the program cannot use stops the start before the log
// file would open: it opens for the error, which is there at error level.
TEST_F(StartLog, AnUnusableSystemCodePageIsAnErrorInTheLogFile) {
  Program.Start(Config("SystemCodePage=65001\n"), {"libPARAMORA.so"});
  EXPECT_EQ(Program.WaitExit(kWaitMs), 78) << Log();
  const std::string told = "[Config] SystemCodePage=65001 is no system code page (874 or 1250 to 1258, default 1251)";
  EXPECT_EQ(Count(LogFile(), " 0 ERROR: " + told), 1u) << Log();
  EXPECT_EQ(Count(test::ReadFile(Dir.File("err.log")), "[error, no code] " + told), 1u) << Log();
}

// Without a configuration file named, a morlex.ini missing beside the
// program is a warning, on stderr and in the log file (morlex.stk beside the
// program, the default): the program runs on the defaults.
TEST_F(StartLog, AMissingImplicitConfigurationFileIsAWarning) {
  Program.StartWith({"/desktop"}, {"libPARAMORA.so"});
  // The defaults name a station no reference data holds: the start ends.
  EXPECT_EQ(Program.WaitExit(kWaitMs), 1) << Log();
  const std::string told = "the configuration file \"" + Program.Folder() +
                           "/morlex.ini\" does not exist: the program runs on the defaults (name one with /ininame:FILE)";
  const std::string err = test::ReadFile(Dir.File("err.log"));
  EXPECT_EQ(Count(err, "[warning 33] " + told + "\n"), 1u) << err;
  const std::string log = test::ReadFile(Program.Folder() + "/morlex.stk");
  EXPECT_EQ(Count(log, " 33 WARNING: " + told + "\n"), 1u) << log;
}

// The status screen comes once the start has said its first lines: its log
// shows them, the users file's warning and the module starts among them.
TEST_F(StartLog, TheStatusScreensLogShowsWhatTheStartSaidBeforeIt) {
  const std::string users = Dir.Write("users", kPlainPasswordLine);
  StartOnTerminal("HttpUsersFile=" + users + "\nSystemCodePage=1252\n");
  EXPECT_TRUE(ScreenShows({"[warning 33] HTTP users file \"" + users + "\" line 1: not a user line",
                           "[area 33] Module start: texts: system code page 1252", "[s] Shut Down"},
                          kWaitMs))
      << Screen() << Log();
  // The terminal showed nothing of them before the screen: stderr has them.
  EXPECT_NE(test::ReadFile(Dir.File("err.log")).find("line 1: not a user line"), std::string::npos) << Log();
  StopOnTerminal();
}

// What a station sends and the reference data hold reaches the operator's
// terminal as the log shows it: a lock whose holder's text carries terminal
// codes (hide what follows, set the window's title) and a station name with
// them show escaped on the screen, however often it is drawn; the terminal
// gets no control sequence but the screen's own clearing.
TEST_F(StartLog, AStationsTextsReachTheStatusScreenEscaped) {
  const int own = test::FreePort();
  StartOnTerminal("",
                  "UPDATE CASHES SET NAME = 'Print' || char(27) || ']0;owned' || char(7) || 'ers' WHERE SIFR = 1;\n"
                  "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, "
                  "FLAGS, DBSTATUS) VALUES (71, 1, 'FilePrn.dll', 0, 0, 'kitchen.prn', 0, 1180, 0, 0);\n",
                  own);
  ASSERT_TRUE(ScreenShows({"[s] Shut Down"}, kWaitMs)) << Screen() << Log();
  test::TPeerProcess pos(Dir, "POS20", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(own)});
  pos.Command("call ST01 LockPrinterVR FilePrn.dll 0 " + test::Hex("\x1b[8mPOS20\x1b]0;x\x07") + " 5000 12");
  EXPECT_NE(pos.WaitLine("ANSWER LockPrinterVR", kWaitMs).find(" True "), std::string::npos) << Log();
  // The holder's text cut at its column's width, as the terminal shows it.
  EXPECT_TRUE(ScreenShows({"Quorvel 7 printers \"Print\\x1B]0;owned\\x07ers (ST01).",
                           "FilePrn.dll 0   POS20    \\x1B[8mP"},
                          kWaitMs))
      << Screen() << Log();
  // Drawn again each second: every drawing's bytes are looked at.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  StopOnTerminal();
  const std::string screen = Screen();
  size_t sequences = 0;
  for (size_t at = 0; at < screen.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(screen[at]);
    if (c != 0x1b && (c >= 0x20 || c == '\n' || c == '\r')) continue;
    const bool ours = screen.compare(at, 3, "\x1b[H") == 0 || screen.compare(at, 4, "\x1b[2J") == 0;
    EXPECT_TRUE(ours) << "byte " << int(c) << " at " << at << ": " << LogLineText(screen.substr(at, 40));
    if (!ours) break;
    ++sequences;
  }
  EXPECT_GT(sequences, 4u) << "the screen was drawn fewer than three times";
}

}  // namespace startlog_e2e
}  // namespace
}  // namespace qv
