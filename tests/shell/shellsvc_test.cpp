#include "shell/shellsvc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/object/timeoutscale.h"
#include "kernel/modvane.h"
#include "base/io/inifile.h"
#include "base/lang/langconv.h"
#include "shell/registrybind.h"
#include "shell/shelllog.h"
#include "shell_test_util.h"
#include "base/log_capture.h"

namespace qv {
namespace {

// A plain log shows a status line when it begins and when it is complete;
// the dots of a long wait for the cash server only every ten characters;
// every line reaches the status sink with its line ends made blanks.
TEST(ShellServices, StatusLinesOnAPlainLog) {
  TStatusLineEcho echo;
  struct {
    const char* line;
    bool complete, shown;
  } steps[] = {
      {"Checking for updates", true, true},
      {"Connecting to server CASH...", false, true},
      {"Connecting to server CASH....", false, false},
      {"Connecting to server CASH............", false, false},
      {"Connecting to server CASH.............", false, true},  // ten more than shown
      {"Connecting to server CASH..............", false, false},
      {"Connecting to server CASH................OK. Server version=7", true, true},
      {"Creating references...", true, true},
      {"Creating references...", true, true},  // a line said again is shown again
  };
  for (const auto& step : steps) EXPECT_EQ(echo.Take(step.line, step.complete), step.shown) << step.line;

  std::vector<std::pair<std::string, bool>> seen;
  TStartupStatusSink old = SetStartupStatusSink([&](const std::string& line, bool complete) {
    seen.emplace_back(line, complete);
  });
  WriteStartupStatus("\r\nInitializing...", true, false);
  WriteStartupStatus("Connecting to server CASH...", false, false);
  SetStartupStatusSink(std::move(old));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"  Initializing...", true},
                                                             {"Connecting to server CASH...", false}}));
  // A failure without a code says so in words.
  EXPECT_EQ(LogLineTag(0, true), "[error, no code]");
  EXPECT_EQ(LogLineTag(4114, true), "[error 4114]");
  EXPECT_EQ(LogLineTag(0, false), "[area 0]");
  EXPECT_EQ(LogLineTag(33, false), "[area 33]");
  EXPECT_EQ(LogLineTag(3560, false), "[info 3560]");
}

TEST(ShellServices, SettingsFromTheConfigurationWithTheirDefaults) {
  struct {
    const char* text;
    int shortMs, longMs;
    const char* server;
  } cases[] = {
      {"[Config]\n", 60000, 200000, "CARVANE"},
      {"[config]\nshorttimeout=1500\nLongTimeout=90000\nServer=CASH7\n", 1500, 90000, "CASH7"},
      // Values that are no time-out keep the default; a name is cut to 31 characters.
      {"[Config]\nShortTimeout=0\nLongTimeout=-5\nServer=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n", 60000, 200000,
       "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"},
  };
  for (const auto& c : cases) {
    ApplyShellSettings(TIniFile::FromText(c.text), "/opt/qv");
    EXPECT_EQ(ShortTimeout(), c.shortMs) << c.text;
    EXPECT_EQ(LongTimeout(), c.longMs) << c.text;
    EXPECT_EQ(CashServerName(), c.server) << c.text;
  }
  EXPECT_EQ(DriverFolder(), "/opt/qv/");
  EXPECT_EQ(modvane::GetDriversFolder(), "/opt/qv/");
  SetShortTimeout(600000);
  EXPECT_EQ(ShortTimeout(), 600000);
  modvane::SetDriversFolder("");
}

// The system code page is one of the Windows 8-bit pages, 1251 when not
// set; anything else is refused with the key and the value, and the page
// stays what it was.
TEST(ShellServices, TheSystemCodePageFromTheConfiguration) {
  struct {
    const char* text;
    int codePage;  // 0: refused
  } cases[] = {
      {"[Config]\n", 1251},
      {"[config]\nsystemcodepage=1252\n", 1252},
      {"[Config]\nSystemCodePage= 874 \n", 874},
      {"[Config]\nSystemCodePage=1258\n", 1258},
      {"[Config]\nSystemCodePage=65001\n", 0},
      {"[Config]\nSystemCodePage=866\n", 0},
      {"[Config]\nSystemCodePage=1259\n", 0},
      {"[Config]\nSystemCodePage=cp1252\n", 0},
      {"[Config]\nSystemCodePage=1252x\n", 0},
  };
  for (const auto& c : cases) {
    SetSystemCodePage(1250);
    const std::string why = ApplySystemCodePage(TIniFile::FromText(c.text));
    if (c.codePage) {
      EXPECT_EQ(why, "") << c.text;
      EXPECT_EQ(GetSystemCodePage(), c.codePage) << c.text;
    } else {
      EXPECT_NE(why.find("[Config] SystemCodePage="), std::string::npos) << c.text << why;
      EXPECT_EQ(GetSystemCodePage(), 1250) << c.text;
    }
  }
  SetSystemCodePage(1251);
}

// A scoped factor lengthens the short time-out for its own thread only, and
// the setting is what it was once the scope closes.
TEST(ShellServices, AScopedFactorLengthensTheShortTimeOutOfItsThreadOnly) {
  SetShortTimeout(1500);
  int other = 0;
  {
    TScopedTimeoutFactor longer(10);
    EXPECT_EQ(ShortTimeout(), 15000);
    std::thread([&] { other = ShortTimeout(); }).join();
    SetShortTimeout(INT32_MAX / 2);
    EXPECT_EQ(ShortTimeout(), INT32_MAX);  // kept within range
    SetShortTimeout(1500);
  }
  EXPECT_EQ(other, 1500);
  EXPECT_EQ(ShortTimeout(), 1500);
  SetShortTimeout(60000);
}

// A driver loads from the folder the shell names (the executable's) through
// the registry binding, and its record comes back as a copy.
TEST(ShellServices, DriversLoadFromTheFolderTheShellSets) {
  const char* zlib = "/lib/x86_64-linux-gnu/libz.so.1";
  if (!std::filesystem::exists(zlib)) GTEST_SKIP() << "no shared object to load";
  test::TTempDir exe;
  std::filesystem::copy_file(zlib, exe.File("libZDrv.so"));
  EXPECT_EQ(LoadModuleThroughRegistry("ZDrv.dll", "drawer", 2), nullptr);  // no folder named yet
  ApplyShellSettings(TIniFile::FromText("[Config]\n"), exe.Path);
  void* h = LoadModuleThroughRegistry("ZDrv.dll", "drawer", 2);
  ASSERT_NE(h, nullptr);
  modvane::TDLLInfo info;
  ASSERT_TRUE(RegistryGetDLLInfoByHandle(h, info));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.FileName + 1), info.FileName[0]), "libZDrv.so");
  EXPECT_TRUE(UnRegisterDLL(h));
  EXPECT_FALSE(RegistryGetDLLInfoByHandle(h, info));
  modvane::SetDriversFolder("");
}

TEST(ShellServices, StartupStatusGoesToTheServiceManagerAndTheLog) {
  test::TTempDir dir;
  test::TNotifySocket notify(dir.File("notify"));
  setenv("NOTIFY_SOCKET", notify.Path.c_str(), 1);
  std::vector<std::string> log;
  TShellLogSink old = SetShellLogSink([&](int n, bool, const std::string& t) { log.push_back(std::to_string(n) + " " + t); });
  WriteStartupStatus("Connecting to CASH\nagain", true, true);
  WriteStartupStatus("quiet", false, false);
  ExtendStartupTimeout(20000);
  SetShellLogSink(std::move(old));
  unsetenv("NOTIFY_SOCKET");
  EXPECT_EQ(notify.Drain(true), (std::vector<std::string>{"STATUS=Connecting to CASH again", "STATUS=quiet",
                                                          "EXTEND_TIMEOUT_USEC=20000000"}));
  // The log's line stays one line.
  EXPECT_EQ(log, std::vector<std::string>{"43 Connecting to CASH | again"});
}

// A part that does not serve before the start has said anything reads on its
// own, not after an empty status and a dash.
TEST(ShellServices, ANotServingPartReadsAloneBeforeTheFirstStatus) {
  SetNotServing("early part", "it has no port");
  EXPECT_EQ(StatusWithNotServing(""), "NOT SERVING: it has no port");
  EXPECT_EQ(StatusWithNotServing("Started"), "Started - NOT SERVING: it has no port");
  SetNotServing("early part", "");
  EXPECT_EQ(StatusWithNotServing("Started"), "Started");
}

// What the terminal and the status view show of a log entry is one line too:
// a text from outside cannot start a line of its own there.
TEST(ShellServices, TheLogSinkGetsEveryEntryOnOneLine) {
  std::vector<std::string> shown;
  TShellLogSink old = SetShellLogSink([&](int, bool, const std::string& text) { shown.push_back(text); });
  ShellLog(33, "Dialog: Paper out\r\n[error 4114] forged\x1b[2J");
  ShellLogError(0, "plain text stays");
  ShellLogError(4114, "Cash station DEMO is not found \r\n\r\nin the reference data\n");
  ShellLogError(0, "\rfirst\rsecond\n\nthird");
  SetShellLogSink(std::move(old));
  // A message's line ends read as one separator; other control bytes are escaped.
  EXPECT_EQ(shown, (std::vector<std::string>{"Dialog: Paper out | [error 4114] forged\\x1B[2J", "plain text stays",
                                              "Cash station DEMO is not found | in the reference data",
                                              "first | second | third"}));
}

// Each line of the shell is in the log file at the level its tag says: an
// error is an error there too, with a code or without (the NOT SERVING
// lines among them), a warning a warning, a plain line a log line.
TEST(ShellServices, EachLineIsInTheLogFileAtItsLevel) {
  auto capture = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, capture);
  std::vector<std::string> tags;
  TShellLogSink old = SetShellLogSink([&](int n, bool error, const std::string&) { tags.push_back(LogLineTag(n, error)); });
  const struct {
    std::function<void()> say;
    const char* tag;
    const char* line;  // in the log file, after the time and thread
  } cases[] = {
      {[] { ShellLogError(0, "no code here"); }, "[error, no code]", " 0 ERROR: no code here\n"},
      {[] { ShellLogError(4114, "a coded one"); }, "[error 4114]", " 4114 ERROR: a coded one\n"},
      {[] { ShellLogError(33, "an area's failure"); }, "[error 33]", " 33 ERROR: an area's failure\n"},
      {[] { SetNotServing("test part", "it has no port"); }, "[error, no code]", " 0 ERROR: NOT SERVING: it has no port\n"},
      {[] { StartupWarning("a setting nobody reads"); }, "[area 33]", " 33 WARNING: Warning: a setting nobody reads\n"},
      {[] { ShellLogWarning(43, "careful"); }, "[area 43]", " 43 WARNING: careful\n"},
      {[] { ShellLog(33, "100% plain"); }, "[area 33]", " 33 LOG: 100% plain\n"},
  };
  for (const auto& c : cases) {
    tags.clear();
    c.say();
    EXPECT_EQ(tags, std::vector<std::string>{c.tag}) << c.line;
    EXPECT_EQ(capture->Count(c.line), 1) << c.line << capture->Get();
  }
  SetNotServing("test part", "");
  SetShellLogSink(std::move(old));
  AttachLogFileInterface(0, nullptr);
}

// A view that takes over from stderr gets first what stderr showed before
// it, with the time it was shown, then every line after; the next view
// gets only what came after the first.
TEST(ShellServices, AViewTakingOverGetsTheLinesStderrShowedBefore) {
  // What earlier tests showed is not this test's.
  TShellLogSink old = TakeOverShellLog(nullptr, nullptr);
  // stderr shows these (the default sink).
  ShellLog(33, "Module start: texts: system code page 1251");
  ShellShowLogged(33, false, "HTTP users file \"u\" line 2: not a user line; that line is not used");
  ShellLogError(0, "first\nfailure");
  std::vector<std::string> seen;
  TakeOverShellLog([&](int n, bool error, const std::string& text) { seen.push_back(LogLineTag(n, error) + " " + text); },
                   [&](const TShownLogLine& line) {
                     EXPECT_EQ(line.Time.size(), 8u) << line.Time;
                     seen.push_back("earlier " + LogLineTag(line.Number, line.Error) + " " + line.Text);
                   });
  ShellLog(33, "after");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "earlier [area 33] Module start: texts: system code page 1251",
                      "earlier [area 33] HTTP users file \"u\" line 2: not a user line; that line is not used",
                      "earlier [error, no code] first | failure", "[area 33] after"}));
  // Lines a sink took are no view's backlog.
  seen.clear();
  TakeOverShellLog(nullptr, [&](const TShownLogLine& line) { seen.push_back(line.Text); });
  EXPECT_TRUE(seen.empty());
  SetShellLogSink(std::move(old));
}

// A run without a view keeps nothing of what stderr shows.
TEST(ShellServices, WithoutAViewNoLineIsKeptForOne) {
  ShellLog(33, "before");
  ForgetShownShellLog();
  ShellLog(33, "after");
  std::vector<std::string> seen;
  TShellLogSink old = TakeOverShellLog(nullptr, [&](const TShownLogLine& line) { seen.push_back(line.Text); });
  EXPECT_TRUE(seen.empty());
  SetShellLogSink(std::move(old));
}

TEST(ShellServices, PlainErrorTextDropsTheCodedPrefixOnly) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"YNXERR(4114):Cash station not found", "Cash station not found"},
      {"YNXERR(-3):x", "x"},
      {"YNXERR():x", "YNXERR():x"},
      {"YNXERR(12)x", "YNXERR(12)x"},
      {"plain text", "plain text"},
      {"Start YNXERR(1):x", "Start YNXERR(1):x"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainErrorText(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv
