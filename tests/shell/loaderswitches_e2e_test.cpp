// The catalogue loader's switches through the real program: every form the
// command line allows ("-" or "/", any case, the GNU "--" form, with the
// configuration file named by /ininame:, as a plain parameter or found
// beside the program) reaches the loader. The station's reference database
// lacks one table, so a start without "SkipLoaderErrors" stops at the load.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace loaderswitches_e2e {

constexpr int kWaitMs = 30000;
const char* const kSkippedNote = "tables that fail to load skipped (SkipLoaderErrors)";
const char* const kNoPricesNote = "price calculations off (noPriceCalcs)";

// Where a case names its configuration file: "INI" in an argument stands
// for its full path; without such an argument the file lies beside the
// program as "morlex.ini".
struct TCase {
  std::vector<std::string> Args;
  bool Skips;
  bool NoPrices;
};

std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

TEST(LoaderSwitchesEndToEnd, EveryFormOfTheSwitchesReachesTheLoader) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  const TCase cases[] = {
      {{"/desktop", "/ininame:INI"}, false, false},
      {{"/desktop", "/ininame:INI", "-SkipLoaderErrors"}, true, false},
      {{"/desktop", "/skiploadererrors", "/ininame:INI"}, true, false},
      {{"--desktop", "--SKIPLOADERERRORS", "INI"}, true, false},
      {{"/desktop", "/SkipLoaderErrors"}, true, false},
      {{"-desktop", "-noPriceCalcs", "/ininame:INI", "/SkipLoaderErrors"}, true, true},
      {{"/desktop", "/NOPRICECALCS"}, false, true},
      {{"/desktop", "--nopricecalcs", "-skiploadererrors"}, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Joined(c.Args));
    test::TTempDir dir;
    const std::string db = test::MakeStationDatabase(dir, "DROP TABLE KURSES;\n");
    ASSERT_FALSE(db.empty());
    test::TProgramProcess program(dir);
    const std::string ini = "[Config]\nStation=ST01\nServer=CASH\nBasePath=" + db + "\n[UPDATE]\nNoUpdate=1\n";
    std::vector<std::string> args = c.Args;
    bool named = false;
    for (std::string& a : args)
      if (a.size() >= 3 && a.compare(a.size() - 3, 3, "INI") == 0) {
        a.replace(a.size() - 3, 3, dir.Write("station.ini", ini));
        named = true;
      }
    if (!named) {
      std::filesystem::create_directories(program.Folder());
      std::ofstream(program.Folder() + "/morlex.ini") << ini;
    }
    program.StartWith(args, {});
    const auto log = [&] { return test::ReadFile(dir.File("err.log")); };
    if (c.Skips) {
      ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << log();
      EXPECT_NE(log().find("LoadCollection KURSES error "), std::string::npos) << log();
      EXPECT_NE(log().find("LoadReferences finished."), std::string::npos) << log();
      ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
      EXPECT_EQ(program.WaitExit(kWaitMs), 0) << log();
    } else {
      // The table stops the load, and with it the start.
      EXPECT_EQ(program.WaitExit(kWaitMs), 1) << log();
      EXPECT_NE(log().find("Start-up failed"), std::string::npos) << log();
    }
    // The catalogue's module line says what the switches put in place.
    const std::string text = log();
    const size_t line = text.find("Module start: catalogue: 186 tables declared");
    ASSERT_NE(line, std::string::npos) << text;
    const std::string moduleLine = text.substr(line, text.find('\n', line) - line);
    EXPECT_EQ(moduleLine.find(kSkippedNote) != std::string::npos, c.Skips) << moduleLine;
    EXPECT_EQ(moduleLine.find(kNoPricesNote) != std::string::npos, c.NoPrices) << moduleLine;
  }
}

TEST(LoaderSwitchesEndToEnd, TheHelpListsThem) {
  test::TTempDir dir;
  test::TProgramProcess program(dir);
  program.StartWith({"/?"}, {});
  EXPECT_EQ(program.WaitExit(kWaitMs), 0);
  const std::string out = test::ReadFile(dir.File("out.log"));
  for (const char* line : {"\n/SkipLoaderErrors      skip a reference table that fails to load instead of stopping\n",
                           "\n/noPriceCalcs          no price calculations\n"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

}  // namespace loaderswitches_e2e
}  // namespace
}  // namespace qv
