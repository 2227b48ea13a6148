// Starts the real program without a terminal and stops it with signals.
#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "shell_test_util.h"
#include "shell/program_process.h"
#include "shell/workmod_fixture.h"

extern char** environ;

namespace qv {
namespace {

constexpr int kWaitMs = 20000;

class EndToEnd : public ::testing::Test {
 protected:
  // The station E2E of the cash server CARVANE, in a reference database of
  // its own (dir/station), without the network kernel.
  void SetUp() override {
    const std::string db = test::MakeStationDatabase(Dir, "", "E2E", "CARVANE", "station");
    ASSERT_FALSE(db.empty()) << "the sqlite3 shell made no database";
    Ini = Dir.Write("morlex.ini", "[Config]\nStation=E2E\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") +
                                      "\nBasePath=" + db + "\n[UPDATE]\nNoUpdate=1\n");
  }
  void TearDown() override {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
  }
  // program: a name in the build's app/ folder, or an absolute path.
  void Start(std::vector<std::string> args, const std::string& program = "QuorvelPrnServer",
             std::vector<std::string> env = {}) {
    std::string exe = program.front() == '/' ? program : std::string(QV_BINARY_DIR) + "/app/" + program;
    args.insert(args.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    env.push_back("NOTIFY_SOCKET=" + Notify.Path);
    env.push_back("PATH=/usr/bin:/bin");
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
  // The exit status, or -1 when the program did not end in time.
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
  bool Running() { return Pid > 0 && waitpid(Pid, nullptr, WNOHANG) == 0; }
  bool WaitForLog(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (test::ReadFile(Dir.File("err.log")).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  test::TTempDir Dir;
  test::TNotifySocket Notify{Dir.File("notify")};
  std::string Ini;
  pid_t Pid = -1;
};

TEST_F(EndToEnd, ServiceModeTellsTheManagerItIsReadyAndStopsOnSigterm) {
  Start({"/ininame:" + Ini});
  std::string status;
  for (std::string m; !(m = Notify.Receive(kWaitMs)).empty() && m != "READY=1";)
    if (m.rfind("STATUS=", 0) == 0) status = m;
  ASSERT_FALSE(status.empty()) << test::ReadFile(Dir.File("err.log"));
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_TRUE(Notify.WaitFor("STOPPING=1", kWaitMs));
  EXPECT_EQ(WaitExit(), 0);
  std::string log = test::ReadFile(Dir.File("err.log"));
  EXPECT_NE(log.find("*** Start E2E (server CARVANE)"), std::string::npos) << log;
  EXPECT_NE(log.find("Configuration file \"" + Ini + "\"\n"), std::string::npos) << log;
  // Without the cash server's address no kernel runs: the station does not
  // serve the network, and its status says why, "Started" too; standard
  // error says it once, its status lines do not repeat it.
  const std::string why = "the network kernel is not started: section [KESTRIX] of " + Ini + " has no key \"CARVANE\"";
  EXPECT_EQ(status.rfind("STATUS=Started - NOT SERVING: " + why, 0), 0u) << status;
  EXPECT_NE(log.find("[error, no code] NOT SERVING: " + why), std::string::npos) << log;
  EXPECT_NE(log.find("[status] Started\n"), std::string::npos) << log;
  size_t told = 0;
  for (size_t at = log.find(why); at != std::string::npos; at = log.find(why, at + 1)) ++told;
  EXPECT_EQ(told, 1u) << log;
  EXPECT_NE(log.find("Log file \"" + Dir.File("e2e.stk") + "\"\n"), std::string::npos) << log;
  // The error log named by the configuration holds the lines from the start-up on,
  // the first ones too.
  std::string errorLog = test::ReadFile(Dir.File("e2e.stk"));
  for (const std::string& line : std::vector<std::string>{"has no key \"CARVANE\"", "*** Start E2E", "Configuration file \"" + Ini + "\"",
                                 "Log file \"" + Dir.File("e2e.stk") + "\"", "Started ON"})
    EXPECT_NE(errorLog.find(line), std::string::npos) << line << "\n" << errorLog;
  EXPECT_NE(errorLog.find("Signal 15 received"), std::string::npos) << errorLog;
}

TEST_F(EndToEnd, DesktopWithoutTerminalRunsHeadlessAndOutlivesSighup) {
  Start({"--desktop", "--ininame=" + Ini});  // the GNU forms
  ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << test::ReadFile(Dir.File("err.log"));
  ASSERT_EQ(kill(Pid, SIGHUP), 0);
  ASSERT_TRUE(WaitForLog("SIGHUP received"));
  EXPECT_TRUE(Running());
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);
  // No status screen without a terminal.
  EXPECT_EQ(test::ReadFile(Dir.File("out.log")).find("\x1b[2J"), std::string::npos);
}

// The encrypted kind as an operator sets it up: the databases made with the
// sqlcipher shell, the key in a secret file. The program loads them, and with
// a wrong key it says so and leaves the files as they were.
TEST_F(EndToEnd, TheEncryptedKindLoadsDatabasesTheSqlcipherShellMade) {
  if (std::system("command -v sqlcipher >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlcipher shell installed";
  const std::string key = "0123456789abcdef0123456789abcdef";
  const std::string src = QV_SOURCE_DIR;
  const std::string db = Dir.File("db");
  ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
  auto make = [&](const std::string& file, const std::string& sql) {
    const std::string script = Dir.Write(file + ".sql", "PRAGMA key = '" + key + "';\n" + sql);
    const std::string cmd = "sqlcipher " + db + "/" + file + " < " + script + " > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  };
  make("refsdata.udb", test::ReadFile(src + "/src/db/sqlrefs/sql/refsBase.sql") +
                           test::ReadFile(src + "/examples/demo-refs.sql"));
  make("local_db.abs.SQLite", test::ReadFile(src + "/src/db/sqlrefs/sql/localDB.sql") + test::ReadFile(src + "/examples/demo-local.sql"));
  const std::string before = test::ReadFile(db + "/refsdata.udb");
  const std::string keyFile = Dir.Write("db.key", "another key of the same length!!\n");
  ASSERT_EQ(chmod(keyFile.c_str(), 0600), 0);
  Ini = Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") +
                                    "\nBasePath=" + db + "\nDataBaseKind=SQLiteYNX\n[CONFIG]\nDBPasswordFile=" +
                                    keyFile + "\n[UPDATE]\nNoUpdate=1\n");

  // A wrong key: logged, and the files stay where and as they are.
  Start({"/ininame:" + Ini});
  EXPECT_TRUE(WaitForLog("Invalid database password")) << test::ReadFile(Dir.File("err.log"));
  kill(Pid, SIGTERM);
  WaitExit();
  EXPECT_EQ(test::ReadFile(db + "/refsdata.udb"), before);
  EXPECT_FALSE(std::ifstream(db + "/refsdata.udb.unknown").good());

  // The right key: both databases open and the collections load.
  Dir.Write("db.key", key + "\n");
  Start({"/ininame:" + Ini});
  ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << test::ReadFile(Dir.File("err.log"));
  std::string log = test::ReadFile(Dir.File("err.log"));
  EXPECT_NE(log.find("Reference database \"" + db + "/refsdata.udb\" opened (SQLiteYNX)"), std::string::npos) << log;
  EXPECT_NE(log.find("LoadReferences started (108 collections)"), std::string::npos) << log;
  EXPECT_NE(log.find("LoadReferences finished."), std::string::npos) << log;
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);
}

// The demo databases as scripts/run makes them, from the generated schema
// scripts with the sqlite3 shell: the program's catalogue loader loads them.
TEST_F(EndToEnd, TheCatalogueLoadsTheDatabasesMadeFromTheGeneratedScripts) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  const std::string db = Dir.File("db");
  ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
  for (const auto& [file, scripts] : {std::pair<std::string, std::string>{"refsdata.udb", "refsBase.sql demo-refs.sql"},
                                      {"local_db.abs.SQLite", "localDB.sql demo-local.sql"}}) {
    const std::string first = scripts.substr(0, scripts.find(' ')), second = scripts.substr(scripts.find(' ') + 1);
    const std::string cmd = "cat " + src + "/src/db/sqlrefs/sql/" + first + " " + src + "/examples/" + second +
                            " | " QV_SQLITE_SHELL " " + db + "/" + file;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  Ini = Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") +
                                    "\nBasePath=" + db + "\n[UPDATE]\nNoUpdate=1\n");
  Start({"/ininame:" + Ini});
  ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << test::ReadFile(Dir.File("err.log"));
  const std::string log = test::ReadFile(Dir.File("err.log"));
  const size_t started = log.find("LoadReferences started (108 collections)");
  EXPECT_NE(started, std::string::npos) << log;
  EXPECT_NE(log.find("LoadReferences finished.", started == std::string::npos ? 0 : started), std::string::npos)
      << log;
  EXPECT_EQ(log.find("LoadCollection "), std::string::npos) << log;
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);
}

// The first line a query prints on a database with the sqlite3 shell.
std::string QueryDatabase(const std::string& file, const std::string& sql) {
  const std::string cmd = "sqlite3 -cmd '.timeout 2000' " + file + " \"" + sql + "\" 2>/dev/null";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out.substr(0, out.find('\n'));
}

// A report scheduled in the reference database: the program plans it at
// its start, against a status it makes in the local database, and the
// report's event runs when due (an overdue one 30 s after the start): the
// status records the build's start and end.
TEST_F(EndToEnd, AScheduledReportIsPlannedAndItsEventRunsAgainstItsStatus) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  const std::string db = Dir.File("db");
  ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
  const std::string report = Dir.Write(
      "report.sql", "INSERT INTO SCHEDULEDREPORTS (SIFR, STATUS, SCHEDULEDPERIOD, DBSTATUS) VALUES (1, 3, 1, 0);\n");
  for (const std::string& cmd :
       {"cat " + src + "/src/db/sqlrefs/sql/refsBase.sql " + src + "/examples/demo-refs.sql " + report + " | " QV_SQLITE_SHELL " " +
            db + "/refsdata.udb",
        "cat " + src + "/src/db/sqlrefs/sql/localDB.sql " + src + "/examples/demo-local.sql | " QV_SQLITE_SHELL " " + db +
            "/local_db.abs.SQLite"})
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Ini = Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") +
                                    "\nBasePath=" + db + "\n[UPDATE]\nNoUpdate=1\n");
  Start({"/ininame:" + Ini});
  ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << test::ReadFile(Dir.File("err.log"));
  const std::string local = db + "/local_db.abs.SQLite";
  const std::string status = "SELECT REPSSERVERID || '/' || IFNULL(LASTTIME, 0) || '/' || IFNULL(LASTERROR, '') FROM "
                             "OLAPCUBESTATUSES WHERE REFNO = 175 AND OBJID = 1";
  // Planned at the start; on a loaded machine the shell may meet the
  // program's own write and print nothing, so it asks again for a while.
  std::string planned;
  for (int i = 0; i < 100 && planned.empty() && Running(); ++i) {
    planned = QueryDatabase(local, status);
    if (planned.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(planned, "1/0/");
  // Due at once: the event fires 30 s after the start.
  std::string built;
  for (int i = 0; i < 600 && Running(); ++i) {
    built = QueryDatabase(local, status);
    if (built.rfind("1/0/", 0) != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(built.substr(0, 2), "1/") << built;
  EXPECT_NE(built.substr(0, 4), "1/0/") << test::ReadFile(Dir.File("err.log"));
  EXPECT_EQ(built.back(), '/') << built;  // no error left
  EXPECT_EQ(test::ReadFile(Dir.File("err.log")).find("Scheduled reports not planned"), std::string::npos);
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);
}

// The demo database's station: the program finds itself by its configured
// name, takes the cash group of the configured server, and starts the
// printers of its configuration lines; the purposes resolve to its devices.
TEST_F(EndToEnd, TheDemoStationFindsItselfItsCashGroupAndItsPrinters) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  const std::string db = Dir.File("db");
  ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
  const std::string cmd = "cat " + src + "/src/db/sqlrefs/sql/refsBase.sql " + src + "/examples/demo-refs.sql | " QV_SQLITE_SHELL " " +
                          db + "/refsdata.udb";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  // The bar is a cash station here: no station of this program.
  const std::string bar = "sqlite3 " + db + "/refsdata.udb \"UPDATE CASHES SET STTYPE = 0 WHERE NETNAME = 'BAR'\"";
  ASSERT_EQ(std::system(bar.c_str()), 0) << bar;
  for (const std::string station : {"demo", "NOSUCH", "BAR"}) {
    Ini = Dir.Write("morlex.ini", "[Config]\nStation=" + station + "\nServer=CARVANE\nERRORLOG=" +
                                      Dir.File("e2e.stk") + "\nBasePath=" + db + "\n[UPDATE]\nNoUpdate=1\n");
    Start({"/ininame:" + Ini});
    if (station == "demo") {
      ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << test::ReadFile(Dir.File("err.log"));
      const std::string log = test::ReadFile(Dir.File("err.log"));
      for (const char* line : {"Station DEMO (1), network name DEMO, cash group CARVANE",
                               "Configuration EscPrn.dll #1, class 1180, host receipt.prn:0, device 4",
                               "Configuration FilePrn.dll #1, class 1180, host kitchen.prn:0, device 1",
                               "Device 1 Kitchen printer: FilePrn.dll #1", "Device 4 Receipt printer: EscPrn.dll #1",
                               "Printer purpose Kitchen: device 1", "Printer purpose Receipt: device 4",
                               "Initializing EscPrn.dll # 1", "Initializing FilePrn.dll # 1"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
      // The bar's printer has no configuration line on its station.
      EXPECT_EQ(log.find("Device 2 "), std::string::npos) << log;
      ASSERT_EQ(kill(Pid, SIGTERM), 0);
      EXPECT_EQ(WaitExit(), 0);
    } else if (station == "BAR") {
      // A station of another type: the checks before the devices fail the start.
      EXPECT_TRUE(WaitForLog("Illegal station type for station 'BAR'")) << test::ReadFile(Dir.File("err.log"));
      EXPECT_EQ(test::ReadFile(Dir.File("err.log")).find("Initializing "), std::string::npos);
      kill(Pid, SIGTERM);
      WaitExit();
    } else {
      // Without its station the start fails: no printer starts.
      EXPECT_TRUE(WaitForLog("[error 4114] Cash station with network name 'NOSUCH' is not found or inactive"))
          << test::ReadFile(Dir.File("err.log"));
      EXPECT_EQ(test::ReadFile(Dir.File("err.log")).find("Initializing "), std::string::npos);
      kill(Pid, SIGTERM);
      WaitExit();
    }
  }
}

// The demo database with cash drawers chosen by device (parameter 112) and
// two cash-drawer usage conditions of station DEMO: the program reads the
// parameter and takes the device of the condition that holds at DEMO. The
// demo has no drawer driver: the conditions name its active printers, which
// the lookup takes like any device.
TEST_F(EndToEnd, TheDemoStationReadsItsParametersAndItsDrawerCondition) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  const std::string db = Dir.File("db");
  ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
  const std::string extra = Dir.Write(
      "drawers.sql",
      "UPDATE PARAMETERS SET SHORTVALUE = 1 WHERE SIFR = 112;\n"
      // The later condition is for station BAR (2): at DEMO the earlier holds.
      "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, FILTER_STATION, DBSTATUS)\n"
      "  VALUES (11, 8, 1, 4, 10, 16, 1, 0), (12, 8, 1, 1, 20, 16, 2, 0);\n");
  const std::string cmd = "cat " + src + "/src/db/sqlrefs/sql/refsBase.sql " + src + "/examples/demo-refs.sql " + extra +
                          " | " QV_SQLITE_SHELL " " + db + "/refsdata.udb";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  Ini = Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") +
                                    "\nBasePath=" + db + "\n[UPDATE]\nNoUpdate=1\n");
  Start({"/ininame:" + Ini});
  ASSERT_TRUE(Notify.WaitFor("READY=1", kWaitMs)) << test::ReadFile(Dir.File("err.log"));
  const std::string log = test::ReadFile(Dir.File("err.log"));
  EXPECT_NE(log.find("Cash drawers chosen by device, default drawer device 4"), std::string::npos) << log;
  EXPECT_EQ(log.find("LoadCollection "), std::string::npos) << log;
  ASSERT_EQ(kill(Pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(), 0);
}

// What a user meets when the databases are not what the configuration says,
// each case a run of the real program: the clear message, and not the
// engine's own words.
TEST_F(EndToEnd, DatabaseMessagesTable) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string src = QV_SOURCE_DIR;
  const std::string absFile = "ABS0LUTEDATABASE" + std::string(600, '\x01');
  struct TCase {
    std::string kind;
    std::string refs;   // "sql": the demo's reference data; "abs": a file of the proprietary engine; "": none
    bool local;         // the demo's local database there
    std::string said;
    std::string notSaid;
  } cases[] = {
      {"SQLiteYNX", "sql", true, "/refsdata.udb\" is not encrypted (a plain SQLite file)", "Invalid database password"},
      {"Paradox", "sql", true,
       "Unknown database kind \"Paradox\" (Config/DataBaseKind); the kinds are SQLiteCMN (the default), SQLiteYNX, "
       "ABSviaSQL and ABSviaUDB",
       "[status] Started"},
      {"SQLiteCMN", "sql", false, "/local_db.abs.SQLite\" (the file does not exist): the server goes on without it",
       "is not opened"},
      {"SQLiteCMN", "", true, "/refsdata.udb ([Config] BasePath=", "[status] Started"},
      // A file of the proprietary engine: the same refusal whatever the kind.
      {"ABSviaSQL", "abs", true, "/refsdata.udb\" belongs to the Absolute Database engine, which is not available",
       "not a database"},
      {"SQLiteCMN", "abs", true, "/refsdata.udb\" belongs to the Absolute Database engine, which is not available",
       "not a database"},
      {"SQLiteYNX", "abs", true, "/refsdata.udb\" belongs to the Absolute Database engine, which is not available",
       "Invalid database password"},
  };
  int n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.kind + " " + c.refs + (c.local ? " with" : " without") + " the local database");
    const std::string db = Dir.File("db" + std::to_string(++n));
    ASSERT_EQ(mkdir(db.c_str(), 0700), 0);
    if (c.refs == "sql") {
      const std::string cmd = "cat " + src + "/src/db/sqlrefs/sql/refsBase.sql " + src +
                              "/examples/demo-refs.sql | " QV_SQLITE_SHELL " " + db + "/refsdata.udb";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    } else if (c.refs == "abs") {
      std::ofstream(db + "/refsdata.udb", std::ios::binary) << absFile;
    }
    if (c.local) {
      const std::string cmd = "cat " + src + "/src/db/sqlrefs/sql/localDB.sql " + src +
                              "/examples/demo-local.sql | " QV_SQLITE_SHELL " " + db + "/local_db.abs.SQLite";
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    Ini = Dir.Write("morlex.ini", "[Config]\nStation=DEMO\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") +
                                      "\nBasePath=" + db + "\nDataBaseKind=" + c.kind +
                                      "\n[CONFIG]\nDBPassword=0123456789abcdef\n[UPDATE]\nNoUpdate=1\n");
    Start({"/ininame:" + Ini});
    EXPECT_TRUE(WaitForLog(c.said)) << c.said << "\n" << test::ReadFile(Dir.File("err.log"));
    // The start-up has gone past its databases once it failed or started.
    EXPECT_TRUE(WaitForLog("Start")) << test::ReadFile(Dir.File("err.log"));
    if (Running()) kill(Pid, SIGTERM);
    WaitExit();
    const std::string log = test::ReadFile(Dir.File("err.log"));
    EXPECT_EQ(log.find(c.notSaid), std::string::npos) << c.notSaid << "\n" << log;
    if (c.refs == "abs") {
      EXPECT_EQ(test::ReadFile(db + "/refsdata.udb"), absFile);  // refused, left as it was
    }
  }
}

// A station the reference data does not know ends the start, whatever
// the slip: the database file is missing, BasePath stands in a section of
// another name, UDBFILE or the station's name is mistyped. The reason names
// the file and the settings that chose it, once on standard error and in
// the log, and in the unit's status, and the program ends with status 1.
TEST_F(EndToEnd, AStationTheReferenceDataDoesNotKnowEndsTheStartNamingTheFileAndTheSettings) {
  const std::string station = Dir.File("station");
  const std::string empty = Dir.File("empty");
  ASSERT_EQ(mkdir(empty.c_str(), 0700), 0);
  const std::string programFolder = std::filesystem::path(std::string(QV_BINARY_DIR) + "/app/").lexically_normal();
  struct TCase {
    std::string config;  // the lines after Station and ERRORLOG
    std::string said;    // the reason after "... 'E2X' is not found or inactive"
  } cases[] = {
      {"BasePath=" + empty + "\n",
       ": no reference database " + empty + "/refsdata.udb ([Config] BasePath=" + empty + ", UDBFILE not set, Station=E2X)"},
      {"[Confg]\nBasePath=" + station + "\n",
       ": no reference database " + programFolder + "refsdata.udb ([Config] BasePath not set, UDBFILE not set, Station=E2X)"},
      {"BasePath=" + station + "\nUDBFILE=refsdata.db\n",
       ": no reference database " + station + "/refsdata.db ([Config] BasePath=" + station +
           ", UDBFILE=refsdata.db, Station=E2X)"},
      {"BasePath=" + station + "\n",
       " in the reference database " + station + "/refsdata.udb ([Config] BasePath=" + station +
           ", UDBFILE not set, Station=E2X)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.config);
    std::filesystem::remove(Dir.File("e2e.stk"));
    Ini = Dir.Write("morlex.ini", "[Config]\nStation=E2X\nServer=CARVANE\nERRORLOG=" + Dir.File("e2e.stk") + "\n" +
                                      c.config + "[UPDATE]\nNoUpdate=1\n");
    const std::string reason = "Cash station with network name 'E2X' is not found or inactive" + c.said;
    Notify.Drain(true);
    Start({"/desktop", "/ininame:" + Ini});
    EXPECT_EQ(WaitExit(), 1) << test::ReadFile(Dir.File("err.log"));
    const std::string err = test::ReadFile(Dir.File("err.log"));
    EXPECT_NE(err.find("[error 4114] " + reason + "\n"), std::string::npos) << reason << "\n" << err;
    // Said once where it is found: the start's failure does not say it again.
    EXPECT_EQ(err.find(reason, err.find(reason) + 1), std::string::npos) << err;
    const std::string log = test::ReadFile(Dir.File("e2e.stk"));
    EXPECT_NE(log.find("4114 ERROR: " + reason + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(reason, log.find(reason) + 1), std::string::npos) << log;
    const std::vector<std::string> said = Notify.Drain(true);
    // (Without a [KESTRIX] section the status also says that the network kernel does not serve.)
    EXPECT_NE(std::find_if(said.begin(), said.end(),
                           [&](const std::string& m) {
                             return m.rfind("STATUS=Start-up failed: " + reason + " - NOT SERVING: the network kernel", 0) == 0;
                           }),
              said.end())
        << reason;
    EXPECT_EQ(std::find(said.begin(), said.end(), "READY=1"), said.end());
    EXPECT_EQ(test::ReadFile(Dir.File("err.log")).find("[status] Started"), std::string::npos);
  }
}

// The demo databases as scripts/run makes them (scripts/demo-db): made again
// when their script is newer, but never when the user changed them.
TEST_F(EndToEnd, TheDemoDatabaseIsMadeAgainOnlyWhileUnchanged) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const std::string db = Dir.File("demo.sqlite");
  const std::string sql = Dir.File("demo.sql");
  auto make = [&](const std::string& script) {
    Dir.Write("demo.sql", script);
    // The script newer than the database, as after an edit.
    const std::string touch = "touch -d '+1 minute' " + sql;
    EXPECT_EQ(std::system(touch.c_str()), 0);
    const std::string cmd = std::string(QV_SOURCE_DIR) + "/scripts/demo-db " + db + " " + sql + " 2>" + Dir.File("demo.err");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return test::ReadFile(Dir.File("demo.err"));
  };
  auto query = [&](const std::string& q) {
    const std::string cmd = "sqlite3 " + db + " \"" + q + "\" > " + Dir.File("demo.out");
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return test::ReadFile(Dir.File("demo.out"));
  };
  EXPECT_EQ(make("CREATE TABLE T(A);INSERT INTO T VALUES(1);"), "");
  EXPECT_EQ(query("SELECT A FROM T"), "1\n");
  // Unchanged since: the newer script makes it again.
  EXPECT_EQ(make("CREATE TABLE T(A);INSERT INTO T VALUES(2);"), "");
  EXPECT_EQ(query("SELECT A FROM T"), "2\n");
  // Changed by the user: kept, and the way to make it again is said.
  query("UPDATE T SET A=42");
  const std::string said = make("CREATE TABLE T(A);INSERT INTO T VALUES(3);");
  EXPECT_NE(said.find(db + " was changed since it was made; kept as it is"), std::string::npos) << said;
  EXPECT_NE(said.find("rm '" + db + "'"), std::string::npos) << said;
  EXPECT_EQ(query("SELECT A FROM T"), "42\n");
  // Deleted: made again.
  std::remove(db.c_str());
  EXPECT_EQ(make("CREATE TABLE T(A);INSERT INTO T VALUES(4);"), "");
  EXPECT_EQ(query("SELECT A FROM T"), "4\n");
}

// What a user meets on the command line, each case a run of the real program
// without a terminal: what it prints, and its exit status.
TEST_F(EndToEnd, CommandLineTable) {
  const std::string exeFolder = std::string(QV_BINARY_DIR) + "/app/";
  // An installed service's configuration lives where the unit's sandbox
  // lets it see it (not under /tmp).
  test::TTempDir installDir(test::InstallableBase());
  // A program under /tmp cannot be installed: the service would not see it.
  const bool installable = !test::HiddenFromServices(QV_BINARY_DIR);
  const std::string installIni =
      installDir.Write("morlex.ini", "[Config]\nStation=E2E\nERRORLOG=" + installDir.File("e2e.stk") + "\n");
  const std::string usage = "Usage: QuorvelPrnServer /desktop | /install | /Uninstall | /? [switches]\n";
  struct TCase {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> out, err;     // each must appear
    std::vector<std::string> notOut;       // none may appear (stdout or stderr)
  } cases[] = {
      {"QuorvelPrnServer", {"/?"}, 0,
       {usage + "Available parameters:\n", "/Uninstall             uninstall previously installed service\n",
        "\n/silent ", "\n/noupdate ", "\n/testmode ", "\n/testport:N ", "\n/wine ", "--help"},
       {},
       // One parameter was given; nobody can answer a question without a terminal; no configuration to resolve.
       {"No command line parameters specified", "Do you wish to install", "unistall", "not found"}},
      // Help and the version print what they are for and nothing else.
      {"QuorvelPrnServer", {"--help"}, 0, {usage, "\n/noupdate ", "\n/version "}, {},
       {"No command line parameters specified", "Module start", "[area"}},
      {"QuorvelPrnServer", {"--version"}, 0, {"QuorvelPrnServer 7.25.12.2003\n"}, {}, {"Module start", "[area", "Usage"}},
      {"QuorvelPrnServer", {"/VERSION", "/desktop"}, 0, {"QuorvelPrnServer 7.25.12.2003\n"}, {}, {"Start "}},
      {"QuorvelPrnServer", {"-bogus"}, 2, {}, {"Unknown switch \"-bogus\"\n" + usage}, {"Available parameters"}},
      // A "/" argument that is neither a switch nor anything on disk is no help request.
      {"QuorvelPrnServer", {"/bogus"}, 2, {}, {"Unknown switch \"/bogus\"\n" + usage}, {"Available parameters", "[area"}},
      {"QuorvelPrnServer", {Dir.File("none.ini")}, 78, {}, {"Configuration file \"" + Dir.File("none.ini") + "\" not found\n"},
       {"Available parameters", "Use default file", "[area"}},
      {"QuorvelPrnServer", {"--desktop", "--colour=red"}, 2, {}, {"Unknown switch \"--colour=red\"\n"}, {"Start "}},
      // A named configuration file must exist; its full path is said, once.
      {"QuorvelPrnServer", {"/desktop", "/ininame:" + Dir.File("none.ini")}, 78, {},
       {"Configuration file \"" + Dir.File("none.ini") + "\" not found\n"}, {"Start ", "defaults", "Use default file"}},
      {"QuorvelPrnServer", {"--desktop", "none.ini"}, 78, {}, {"Configuration file \"" + exeFolder + "none.ini\" not found\n"}, {}},
      {"QuorvelPrnServer", {"/ininame:" + Dir.File("none.ini")}, 78, {}, {"not found"}, {}},
      // The install says what it did and what comes next: the unit goes to a
      // folder of the test's own, which systemd does not read.
      installable
          ? TCase{"QuorvelPrnServer", {"/install", "/srvname:E2E", "/ininame:" + installIni}, 0,
                  {"Service QuorvelPrnServer_E2E installed: unit " + Dir.File("QuorvelPrnServer_E2E.service") +
                       ", configuration file " + installIni + "\n",
                   "systemd was not told of it", "systemctl link " + Dir.File("QuorvelPrnServer_E2E.service") + "\n",
                   "systemctl enable --now QuorvelPrnServer_E2E\n"},
                  {}, {"Module start", "is enabled"}}
          : TCase{"QuorvelPrnServer", {"/install", "/srvname:E2E", "/ininame:" + installIni}, 1, {},
                  {"Not installed: the program's folder " + exeFolder.substr(0, exeFolder.size() - 1) +
                   " is under "},
                  {}},
      {"QuorvelPrnServer", {"/install", "/srvname:E2F", "/ininame:" + Dir.File("none.ini")}, 78, {},
       {"Configuration file \"" + Dir.File("none.ini") + "\" not found"}, {}},
      // A configuration (or data) folder the unit's PrivateTmp=yes hides: no unit.
      {"QuorvelPrnServer", {"/install", "/srvname:E2G", "/ininame:" + Ini}, 1, {},
       // The fixture's data folder lies under the same temporary folder.
       {"Not installed: ", installable ? " " + Dir.Path + "/station is under /tmp, which the service does not see: its unit has PrivateTmp=yes"
                                       : std::string(" the program's folder ")},
       {}},
      {"qv_testpeer", {"--name", "CASH"}, 2, {}, {"--keyfile FILE is required"}, {}},
  };
  for (const TCase& c : cases) {
    std::string what = c.program;
    for (const auto& a : c.args) what += " " + a;
    SCOPED_TRACE(what);
    Start(c.args, c.program, {"QV_SYSTEMD_UNIT_DIR=" + Dir.Path});
    EXPECT_EQ(WaitExit(), c.status);
    std::string out = test::ReadFile(Dir.File("out.log")), err = test::ReadFile(Dir.File("err.log"));
    for (const auto& t : c.out) EXPECT_NE(out.find(t), std::string::npos) << t << "\n" << out;
    for (const auto& t : c.err) EXPECT_NE(err.find(t), std::string::npos) << t << "\n" << err;
    for (const auto& t : c.notOut) EXPECT_EQ((out + err).find(t), std::string::npos) << t << "\n" << out << err;
  }
  EXPECT_EQ(std::ifstream(Dir.File("QuorvelPrnServer_E2E.service")).good(), installable);
  EXPECT_FALSE(std::ifstream(Dir.File("QuorvelPrnServer_E2F.service")).good());
  EXPECT_FALSE(std::ifstream(Dir.File("QuorvelPrnServer_E2G.service")).good());
}

// The unit /install writes passes systemd's own checks, and its exposure
// (systemd-analyze security, 0 best to 10 worst) is at most 5: a unit with
// none of the hardening options scores 9.4. What is installed is a copy of
// the program in a folder the service sees, wherever the build lies (the
// program refuses to be installed from under /tmp); the install needs
// nothing beside it. The unit goes to the test's own folder, which systemd
// does not read: the service manager is not told, and a unit installed on
// the machine is not touched. The folders go with the test however it ends.
TEST_F(EndToEnd, TheInstalledUnitIsCleanAndHardened) {
  if (std::system("systemd-analyze security --offline=true --help >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no systemd-analyze that scores units offline";
  test::TTempDir programDir(test::InstallableBase());  // where the unit's sandbox lets the service see it
  ASSERT_FALSE(test::HiddenFromServices(programDir.Path)) << programDir.Path;
  const std::string program = programDir.File("QuorvelPrnServer");
  std::filesystem::copy_file(std::string(QV_BINARY_DIR) + "/app/QuorvelPrnServer", program);
  test::TTempDir installDir(test::InstallableBase());
  const std::string data = installDir.File("data");
  std::filesystem::create_directories(data);
  Ini = installDir.Write("morlex.ini", "[Config]\nStation=E2E\nBasePath=" + data + "\nERRORLOG=" +
                                           installDir.File("e2e.stk") + "\n");
  Start({"/install", "/srvname:E2E", "/ininame:" + Ini}, program, {"QV_SYSTEMD_UNIT_DIR=" + Dir.Path});
  ASSERT_EQ(WaitExit(), 0) << test::ReadFile(Dir.File("err.log"));
  EXPECT_NE(test::ReadFile(Dir.File("out.log")).find("systemd was not told of it"), std::string::npos)
      << test::ReadFile(Dir.File("out.log"));
  const std::string unit = Dir.File("QuorvelPrnServer_E2E.service");
  const std::string text = test::ReadFile(unit);
  for (const std::string& line : {std::string("NoNewPrivileges=yes"), std::string("PrivateTmp=yes"),
                                  std::string("ProtectSystem=strict"), "ReadWritePaths=-" + programDir.Path,
                                  "ReadWritePaths=-" + installDir.Path})
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
  EXPECT_NE(text.find("\nExecStart=" + program + " "), std::string::npos) << text;
  // The data folder is inside the log's folder, which is writable already.
  EXPECT_EQ(text.find("ReadWritePaths=-" + data), std::string::npos) << text;
  const std::string out = Dir.File("analyze.out");
  EXPECT_EQ(std::system(("systemd-analyze verify " + unit + " >" + out + " 2>&1").c_str()), 0) << test::ReadFile(out);
  EXPECT_EQ(test::ReadFile(out), "");
  EXPECT_EQ(std::system(("systemd-analyze security --offline=true --threshold=50 " + unit + " >" + out + " 2>&1").c_str()),
            0)
      << test::ReadFile(out);
}

// A healthy start logs no error, whether the update check is switched off
// or finds nothing to update, and its status names only what the program
// starts.
TEST(HealthyStart, LogsNoErrorAndNamesOnlyWhatItStarts) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  for (const bool update : {false, true}) {
    SCOPED_TRACE(update ? "nothing to update" : "update switched off");
    test::TTempDir dir;
    const std::string db = test::MakeStationDatabase(dir, "");
    ASSERT_FALSE(db.empty());
    test::TWorkModServer cash(dir, {});  // no modules, none configured for the station
    std::string ini = test::ReadFile(test::StationIni(dir, db, test::kWorkModKey, cash.Peer->Port));
    if (update) ini.erase(ini.find("[UPDATE]\nNoUpdate=1\n"), 20);
    test::TProgramProcess program(dir);
    program.Start(dir.Write("morlex.ini", ini), {"libPARAMORA.so"});
    auto log = [&] { return test::ReadFile(dir.File("err.log")); };
    ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
    ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
    EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
    const std::string errorLog = test::ReadFile(dir.File("e2e.stk"));
    EXPECT_NE(errorLog.find(update ? "4014 INFO: " : "4011 INFO: "), std::string::npos) << errorLog;
    EXPECT_NE(errorLog.find("4024 INFO: "), std::string::npos) << errorLog;
    for (const char* severity : {" ERROR: ", " SEVERE: ", " FATAL: "})
      EXPECT_EQ(errorLog.find(severity), std::string::npos) << severity << "\n" << errorLog;
    EXPECT_NE(log().find("[status] Started\n"), std::string::npos) << log();
    // The station has no HTTP port: no server starts, and none is named.
    EXPECT_EQ(log().find("Starting the HTTP server"), std::string::npos) << log();
  }
}

}  // namespace
}  // namespace qv
