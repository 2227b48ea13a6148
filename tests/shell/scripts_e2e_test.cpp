// Scripts in the running program, as app/ starts it: a card-reader
// algorithm stored in a real SQLite reference database runs on each swipe of
// the sample reader (tests/drivers, QV_TEST_SWIPE_FILE) and does what its
// input names. The "[Scripts]" settings reach it (its time limit, its file
// folder); an object of the host it hangs on a result line stays the
// host's; what it asks of the host (HTTP against a server this test starts,
// files through links out of its folder) stays within its limits.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "script/httpserver.h"
#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace scripts_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "scripts-e2e-installation-key-0123456789";

// The lines as an SQL text, each ended by CR LF.
std::string SqlLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    std::string quoted;
    for (char c : line) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    out += (out.empty() ? "" : " || ") + std::string("'") + quoted + "' || char(13, 10)";
  }
  return out;
}

// The program with the sample reader on input type 1 and one script
// algorithm (30, code 130) for it; `scripts` is the "[Scripts]" section.
class TScriptProgram {
 public:
  TScriptProgram(const std::vector<std::string>& script, const std::string& scripts) {
    db = test::MakeStationDatabase(
        dir,
        "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, FLAGS, "
        "DBSTATUS) VALUES (71, 1, 'TestCardRdr.dll', 0, 0, '', 0, 2130, 0, 0);\n"
        "INSERT INTO INPDEVTYPES (SIFR, NAME, DEVICESIGNAL, DEVICESIGNALCONST, DBSTATUS) VALUES\n"
        "  (1, 'Reader', 33026, 'MCR1', 0);\n"
        "INSERT INTO MCRALGORITHMS (SIFR, DEFNAME, CODE, STATUS, OBJTYPE, OBJID, ALGTYPE, MCRSCRPT, PREFIX, MCRMASK,\n"
        "  DLLNAME, LOOKUPTABLEMODE, MCRDEVICEIDENT, ONLYLONELY, MCRDEVTYPES, DBSTATUS) VALUES\n"
        "  (30, 'Commands', 130, 3, 1, 5, 0, " +
            SqlLines(script) + ", '', '', '', 0, 0, 0, X'02', 0);\n");
    std::filesystem::create_directories(Files());
    if (db.empty()) return;
    port = test::FreePort();
    cash = std::make_unique<test::TPeerProcess>(dir, "CASH", kKey,
                                                std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port)});
    std::filesystem::create_directories(program.Folder());
    std::filesystem::create_symlink(std::filesystem::path(QV_TEST_DRIVERS_DIR) / "libTestCardRdr.so",
                                    std::filesystem::path(program.Folder()) / "libTestCardRdr.so");
    std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
    ini.replace(ini.find("DebugMessages=49"), 16, "DebugMessages=49,40");
    ini += "[Scripts]\nLogCardData=1\nFileFolder=" + Files() + "\n" + scripts;
    program.Start(dir.Write("morlex.ini", ini), {},
                  {"QV_TEST_SWIPE_FILE=" + dir.File("swipe"), "QV_TEST_DRIVER_LOG=" + dir.File("driver.log")});
  }
  bool Ready() {
    return program.Notify.WaitFor("READY=1", kWaitMs) &&
           test::TProgramProcess::WaitForText(dir.File("driver.log"), "TestCardRdr callbacks", kWaitMs);
  }
  std::string Files() { return dir.File("files"); }
  std::string Log() { return test::ReadFile(dir.File("err.log")) + test::ReadFile(dir.File("e2e.stk")); }
  // How often the log holds the text.
  size_t Count(const std::string& text) {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }
  // A swipe of the reader (kind 1, device 3) with the text; waits until the
  // log shows `until` once more.
  bool Swipe(const std::string& text, const std::string& until) {
    const size_t seen = Count(until);
    dir.Write("swipe.new", "1 3 " + text + "\n");
    if (std::rename(dir.File("swipe.new").c_str(), dir.File("swipe").c_str()) != 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(until) > seen) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // The program's peak resident memory in KiB.
  long PeakResidentKiB() { return static_cast<long>(test::ProcessStatusKiB(program.Pid, "VmHWM")); }
  int Stop() {
    if (kill(program.Pid, SIGTERM) != 0) return -1;
    return program.WaitExit(kWaitMs);
  }

  test::TTempDir dir;
  std::string db;
  int port = 0;
  std::unique_ptr<test::TPeerProcess> cash;
  test::TProgramProcess program{dir};
};

bool HaveSqlite() { return std::system("command -v sqlite3 >/dev/null 2>&1") == 0; }

// The settings reach the running program: its time limit ends a script that
// loops, a plain name in its folder is a file there. A script that hangs the
// HTTP object on a result line leaves it the host's: the program goes on and
// stops cleanly.
TEST(ScriptsEndToEnd, TheSettingsReachTheProgramAndHostObjectsStayTheHosts) {
  if (!HaveSqlite()) GTEST_SKIP() << "no sqlite3 shell installed";
  TScriptProgram p({"var f: TFileStream; i: integer;",
                    "begin",
                    "  Result := True;",
                    "  if Parameter = 'file' then begin",
                    "    f := TFileStream.Create('card.txt', fmCreate); f.Write('written', 7); f.Free;",
                    "    Parameter := 'file written';",
                    "  end else if Parameter = 'loop' then begin",
                    "    while True do i := i + 1;",
                    "  end else if Parameter = 'attach' then begin",
                    "    _EXEC_RESULT_STRINGS.AddObject('30/http', HTTP);",
                    "    Parameter := 'attached ' + HTTP.ClassName;",
                    "  end;",
                    "end;"},
                   "TimeLimitMs=1500\nMemoryLimitMB=32\n");
  ASSERT_FALSE(p.db.empty());
  ASSERT_TRUE(p.Ready()) << p.Log();
  EXPECT_NE(p.Log().find("Module start: script limits: time limit 1500 ms, step limit 200000000, memory limit "
                         "32 MiB, call depth limit 256, file folder " +
                         p.Files()),
            std::string::npos)
      << p.Log();

  ASSERT_TRUE(p.Swipe("file", "Script: Parameter=file written Algorighm.Code=130")) << p.Log();
  EXPECT_EQ(test::ReadFile(p.Files() + "/card.txt"), "written");
  EXPECT_TRUE(p.Swipe("loop", "Script stopped: time limit of 1500 ms exceeded")) << p.Log();
  ASSERT_TRUE(p.Swipe("attach", "Script: Parameter=attached TQVHTTP Algorighm.Code=130")) << p.Log();
  // The object is still the host's: the next script reaches it again.
  ASSERT_TRUE(p.Swipe("attach", "Script: Parameter=attached TQVHTTP Algorighm.Code=130")) << p.Log();
  std::filesystem::remove(p.Files() + "/card.txt");
  ASSERT_TRUE(p.Swipe("file", "Script: Parameter=file written Algorighm.Code=130")) << p.Log();
  EXPECT_EQ(p.Stop(), 0) << p.Log();
}

// What a script asks of the host stays within its limits: an answer without
// end stops at its memory limit and the program's memory stays bounded, a
// server that never answers at its time limit; a plain name in its folder
// that is a link out of it is refused, reading and writing.
TEST(ScriptsEndToEnd, WhatAScriptAsksOfTheHostStaysWithinItsLimits) {
  if (!HaveSqlite()) GTEST_SKIP() << "no sqlite3 shell installed";
  testing::THttpTestServer endless([](const testing::THttpTestRequest&) {
    testing::THttpTestReply r{200, std::string(65536, 'x'), {}, {}};
    r.Endless = true;
    return r;
  });
  testing::TSilentServer silent;
  ASSERT_NE(silent.Port(), 0);

  TScriptProgram p({"var f: TFileStream; i: integer; s: string;",
                    "begin",
                    "  Result := True;",
                    "  if Copy(Parameter, 1, 5) = 'http ' then begin",
                    "    i := HttpGet(Copy(Parameter, 6, 250), s);",
                    "    Parameter := 'http ' + IntToStr(i) + ' ' + HttpLastErrorMessage + ' ' + IntToStr(Length(s));",
                    "  end else if Parameter = 'read link' then begin",
                    "    f := TFileStream.Create('link', fmOpenRead); f.Read(s, 6); f.Free;",
                    "    Parameter := 'read ' + s;",
                    "  end else if Parameter = 'write link' then begin",
                    "    f := TFileStream.Create('wlink', fmCreate); f.Write('x', 1); f.Free;",
                    "    Parameter := 'wrote';",
                    "  end;",
                    "end;"},
                   "TimeLimitMs=2000\nMemoryLimitMB=4\n");
  ASSERT_FALSE(p.db.empty());
  std::ofstream(p.dir.File("secret.txt")) << "s3cret";
  std::filesystem::create_symlink("../secret.txt", p.Files() + "/link");
  std::filesystem::create_symlink(p.dir.File("made.txt"), p.Files() + "/wlink");
  ASSERT_TRUE(p.Ready()) << p.Log();

  const long before = p.PeakResidentKiB();
  ASSERT_TRUE(p.Swipe("http " + endless.Url("/endless"),
                      "Script: Parameter=http -1 HTTP answer larger than the script's memory limit of 4 MiB 0"))
      << p.Log();
  const long after = p.PeakResidentKiB();
  ASSERT_GT(before, 0);
  // The answer is read into the script's memory limit and no further: the
  // program's peak grows by a few times that at most.
  EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
  ASSERT_TRUE(p.Swipe("http " + silent.Url(), "Script: Parameter=http -1 HTTP request stopped at the script's time limit 0"))
      << p.Log();

  EXPECT_TRUE(p.Swipe("read link", "Not a plain file")) << p.Log();
  EXPECT_TRUE(p.Swipe("write link", "Not a plain file")) << p.Log();
  EXPECT_EQ(p.Log().find("read s3cret"), std::string::npos) << p.Log();
  EXPECT_FALSE(std::filesystem::exists(p.dir.File("made.txt")));
  EXPECT_EQ(p.Stop(), 0) << p.Log();
}

}  // namespace scripts_e2e
}  // namespace
}  // namespace qv
