#include "shell/shellsvc.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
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
  TStartupStatusSink old = SetStartupStatusSink([&](const TStartupStatus& status) {
    seen.emplace_back(status.Text, status.Complete);
  });
  WriteStartupStatus("\r\nInitializing...", true, false);
  WriteStartupStatus("Connecting to server CASH...", false, false);
  SetStartupStatusSink(std::move(old));
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, bool>>{{"  Initializing...", true},
                                                             {"Connecting to server CASH...", false}}));
  // A failure without a code says so in words; a warning and an error are
  // told by the tag, not only by their words.
  EXPECT_EQ(LogLineTag(0, TLineLevel::Error), "[error, no code]");
  EXPECT_EQ(LogLineTag(4114, TLineLevel::Error), "[error 4114]");
  EXPECT_EQ(LogLineTag(0, TLineLevel::Plain), "[area 0]");
  EXPECT_EQ(LogLineTag(33, TLineLevel::Plain), "[area 33]");
  EXPECT_EQ(LogLineTag(3560, TLineLevel::Plain), "[info 3560]");
  EXPECT_EQ(LogLineTag(33, TLineLevel::Warning), "[warning 33]");
}

// A part that does not serve is said in the log (and on stderr) when it
// begins, again only when its text changes, and when it serves again; the
// status lines carry it all along, and a plain log's echo of the status is
// told that only what does not serve changed.
TEST(ShellServices, WhatDoesNotServeIsSaidOnceAndStaysInTheStatus) {
  std::vector<std::string> log;
  TShellLogSink oldLog = SetShellLogSink([&](int n, TLineLevel level, const std::string& t) {
    log.push_back(LogLineTag(n, level) + " " + t);
  });
  std::vector<TStartupStatus> statuses;
  TStartupStatusSink oldStatus = SetStartupStatusSink([&](const TStartupStatus& s) { statuses.push_back(s); });
  WriteStartupStatus("Started", true, false);
  SetNotServing("printer", "its port is taken");
  SetNotServing("printer", "its port is taken");
  WriteStartupStatus("CASH connected", true, false);
  SetNotServing("printer", "its port is taken\r\nagain");
  SetNotServing("printer", "");
  WriteStartupStatus("Start-up failed: what an error line said", true, false, std::string("Start-up failed"));
  SetStartupStatusSink(std::move(oldStatus));
  SetShellLogSink(std::move(oldLog));
  EXPECT_EQ(log, (std::vector<std::string>{"[error, no code] NOT SERVING: its port is taken",
                                           "[error, no code] NOT SERVING: its port is taken | again",
                                           "[area 33] printer serves again"}));
  const struct {
    const char* text;
    const char* shown;
    const char* echo;
  } want[] = {
      {"Started", "Started", "Started"},
      {"Started", "Started - NOT SERVING: its port is taken", ""},
      {"CASH connected", "CASH connected - NOT SERVING: its port is taken", "CASH connected"},
      {"CASH connected", "CASH connected - NOT SERVING: its port is taken | again", ""},
      {"CASH connected", "CASH connected", ""},
      {"Start-up failed: what an error line said", "Start-up failed: what an error line said", "Start-up failed"},
  };
  ASSERT_EQ(statuses.size(), std::size(want));
  for (size_t i = 0; i < statuses.size(); ++i) {
    EXPECT_EQ(statuses[i].Text, want[i].text) << i;
    EXPECT_EQ(statuses[i].Shown, want[i].shown) << i;
    EXPECT_EQ(statuses[i].Echo, want[i].echo) << i;
  }
}

// A warning a lower layer logs is a warning in the log file and reaches the
// shell's lines marked as one once the shell shows them.
TEST(ShellServices, ALowerLayersWarningIsShownAsAWarning) {
  auto capture = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, capture);
  std::vector<std::string> tags;
  TShellLogSink old = SetShellLogSink([&](int n, TLineLevel level, const std::string& t) {
    tags.push_back(LogLineTag(n, level) + " " + t);
  });
  LogWarning(33, "before the shell shows them");
  ShowLoggedWarnings();
  LogWarning(33, "weak TLS");
  SetWarningSink(nullptr);
  SetShellLogSink(std::move(old));
  AttachLogFileInterface(0, nullptr);
  EXPECT_EQ(tags, std::vector<std::string>{"[warning 33] weak TLS"});
  EXPECT_EQ(capture->Count(" 33 WARNING: before the shell shows them\n"), 1) << capture->Get();
  EXPECT_EQ(capture->Count(" 33 WARNING: weak TLS\n"), 1) << capture->Get();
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
  TShellLogSink old = SetShellLogSink([&](int n, TLineLevel, const std::string& t) { log.push_back(std::to_string(n) + " " + t); });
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
  TShellLogSink old = SetShellLogSink([&](int, TLineLevel, const std::string& text) { shown.push_back(text); });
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
  TShellLogSink old = SetShellLogSink([&](int n, TLineLevel level, const std::string&) { tags.push_back(LogLineTag(n, level)); });
  const struct {
    std::function<void()> say;
    const char* tag;
    const char* line;  // in the log file, after the time and thread
  } cases[] = {
      {[] { ShellLogError(0, "no code here"); }, "[error, no code]", " 0 ERROR: no code here\n"},
      {[] { ShellLogError(4114, "a coded one"); }, "[error 4114]", " 4114 ERROR: a coded one\n"},
      {[] { ShellLogError(33, "an area's failure"); }, "[error 33]", " 33 ERROR: an area's failure\n"},
      {[] { SetNotServing("test part", "it has no port"); }, "[error, no code]", " 0 ERROR: NOT SERVING: it has no port\n"},
      {[] { StartupWarning("a setting nobody reads"); }, "[warning 33]", " 33 WARNING: a setting nobody reads\n"},
      {[] { ShellLogWarning(43, "careful"); }, "[warning 43]", " 43 WARNING: careful\n"},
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
  ShellShowLogged(33, TLineLevel::Warning, "HTTP users file \"u\" line 2: not a user line; that line is not used");
  ShellLogError(0, "first\nfailure");
  std::vector<std::string> seen;
  TakeOverShellLog([&](int n, TLineLevel level, const std::string& text) { seen.push_back(LogLineTag(n, level) + " " + text); },
                   [&](const TShownLogLine& line) {
                     EXPECT_EQ(line.Time.size(), 8u) << line.Time;
                     seen.push_back("earlier " + LogLineTag(line.Number, line.Level) + " " + line.Text);
                   });
  ShellLog(33, "after");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "earlier [area 33] Module start: texts: system code page 1251",
                      "earlier [warning 33] HTTP users file \"u\" line 2: not a user line; that line is not used",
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

// A stop signal that waits for the main loop (which may not have its turn
// for a while) is a stop asked for already; it stays one once taken.
TEST(ShellServices, AWaitingStopSignalIsAStopAskedFor) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set, &old), 0);
  SetProgramStopRequested(false);
  EXPECT_FALSE(ProgramStopRequested());
  ::raise(SIGTERM);
  // Looked for at most once in a few milliseconds.
  bool seen = false;
  for (int i = 0; i < 200 && !(seen = ProgramStopRequested()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(seen);
  const timespec now{};
  EXPECT_EQ(sigtimedwait(&set, nullptr, &now), SIGTERM);
  EXPECT_TRUE(ProgramStopRequested());
  SetProgramStopRequested(false);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace
}  // namespace qv
