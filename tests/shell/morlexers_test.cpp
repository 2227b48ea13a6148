#include "shell/morlexers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "base/log/qverrman.h"
#include "shell/cmdline.h"
#include "shell/shelllog.h"
#include "shell/shellsvc.h"
#include "testing/standins.h"
#include "shell/statusview.h"
#include "shell_test_util.h"

namespace qv {
namespace {

// An event block with the given payload words.
TEventBlock Block(std::vector<int32_t> payload) {
  TEventBlock b(kEventHeaderSize + 4 * payload.size(), 0);
  for (size_t i = 0; i < payload.size(); ++i)
    for (int k = 0; k < 4; ++k) b[kEventHeaderSize + 4 * i + k] = uint8_t(uint32_t(payload[i]) >> (8 * k));
  return b;
}

class MainForm : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string ini =
        Dir.Write("morlex.ini", "[Config]\nStation=ST05\nServer=CASH1\nERRORLOG=" + Dir.File("morlex.stk") + "\n");
    Cmdl = TCommandLine({"x", "/desktop", "/ininame:" + ini}, Dir.File("QuorvelPrnServer"));
    OldSink = SetShellLogSink([this](int n, TLineLevel level, const std::string& t) {
      Log.push_back((level == TLineLevel::Error ? "E" : level == TLineLevel::Warning ? "W" : "A") + std::to_string(n) + " " + t);
    });
    Form = std::make_unique<TfmMorlexers>(StandIns.Services(), Loop, Cmdl);
    Form->TerminateApplication = [this] { ++Terminations; };
  }
  void TearDown() override {
    Form.reset();
    TqvErrorManager::ConfigureErrorLogs("", 0, 0, false, false);
    SetShellLogSink(std::move(OldSink));
  }
  // Starts the form and forgets the start-up's calls.
  void Start() {
    Form->WMStartServer();
    ASSERT_FALSE(Form->StartupFailed());
    Loop.ProcessMessages();
    Before = StandIns.Calls().size();
  }
  std::vector<std::string> NewCalls(const std::set<std::string>& names) {
    std::vector<std::string> all = StandIns.Calls(), r;
    for (size_t i = Before; i < all.size(); ++i)
      if (names.count(all[i].substr(0, all[i].find('(')))) r.push_back(all[i]);
    return r;
  }
  platform::TScopedManualClock Clock;  // still: no timer falls due by itself
  platform::TEventLoop Loop;
  TStandInServices StandIns{&Loop};
  test::TTempDir Dir;
  TCommandLine Cmdl;
  std::unique_ptr<TfmMorlexers> Form;
  int Terminations = 0;
  size_t Before = 0;
  std::vector<std::string> Log;
  TShellLogSink OldSink;
};

TEST_F(MainForm, StartShowsTheCaptionAndTheStatus) {
  StandIns.Station = TStationInfo{"Bar", "ST05", 0, "0.0.0.0", 8080, true};
  StandIns.HttpPort = 8443;
  Start();
  EXPECT_TRUE(Form->Visible());
  EXPECT_TRUE(Form->Timer1Enabled());
  EXPECT_EQ(Form->Caption(), "Quorvel 7 printers \"Bar (ST05). Version=7.25.12 003 release\"");
  EXPECT_EQ(Form->HttpPortInUse(), 8443);
  EXPECT_TRUE(StandIns.Called("StartHTTPDaemon"));
  EXPECT_EQ(StandIns.CallsOf({"StartHTTPDaemon", "SetPluginValue"}),
            (std::vector<std::string>{"StartHTTPDaemon(8080,2)", "SetPluginValue(httpport,8443)"}));
  EXPECT_EQ(Log.front(), "A33 *** Start ST05 (server CASH1) ver 7.25.12 003 release");

  // Timer: the connection label and the grid rows.
  EXPECT_EQ(Form->Label1(), "Server not connected yet");  // nothing said of a connection not seen
  Form->Timer1Timer();
  EXPECT_EQ(Form->Label1(), "CASH1 disconnected !");
  EXPECT_EQ(Form->GridRowCount(), 2);  // no printers: the header and one empty row
  EXPECT_EQ(Form->GridText(0, 0), "Device");
  EXPECT_EQ(Form->GridText(0, 6), "at");
  EXPECT_EQ(Form->GridText(1, 0), "");
  StandIns.Connected = true;
  StandIns.PrintersCount = 2;
  // The printers' columns: driver, number, lock, state, time, name, problem.
  StandIns.PrinterRows = {{"prn.so", "0", "", "", "Ready", "2026-12-14 12:00:00", "Bar printer", "Paper out"},
                          {"fisc.so", "1"}};
  Form->Timer1Timer();
  EXPECT_EQ(Form->Label1(), "CASH1 connected");
  EXPECT_EQ(Form->GridRowCount(), 3);
  // The configured name first; then the driver and the rest.
  EXPECT_EQ(Form->GridText(1, 0), "Bar printer");
  EXPECT_EQ(Form->GridText(1, 5), "Ready");
  EXPECT_EQ(Form->GridText(1, 7), "Paper out");
  EXPECT_EQ(Form->GridText(2, 1), "fisc.so");
  EXPECT_EQ(Form->GridText(2, 8), "");

  // The status view shows the same.
  TStatusView view(*Form, Loop, -1, -1);
  std::string screen = view.ScreenText();
  EXPECT_NE(screen.find("Quorvel 7 printers \"Bar (ST05). Version=7.25.12 003 release\"\n"), std::string::npos)
      << screen;
  EXPECT_NE(screen.find("CASH1 connected"), std::string::npos);
  EXPECT_NE(screen.find("Device           Driver      No  Locked   For      State    at\n"), std::string::npos) << screen;
  // The time of the state is shown whole, what went wrong on a line of its own.
  EXPECT_NE(screen.find("Bar printer      prn.so      0                     Ready    2026-12-14 12:00:00\n"
                        "  ! Paper out\n"
                        "                 fisc.so     1\n"),
            std::string::npos)
      << screen;
  // What does not serve stays below the connection line until it serves again.
  SetNotServing("HTTPS server", "the HTTPS server (port 8443) is not running: in use");
  screen = view.ScreenText();
  EXPECT_NE(screen.find("[s] Shut Down\n  ! NOT SERVING: the HTTPS server (port 8443) is not running: in use\n"),
            std::string::npos)
      << screen;
  SetNotServing("HTTPS server", "");
  EXPECT_EQ(view.ScreenText().find("  ! NOT SERVING"), std::string::npos) << view.ScreenText();  // the log keeps its line
  view.HandleKey('x');
  EXPECT_EQ(Terminations, 0);
  view.HandleKey('q');
  EXPECT_EQ(Terminations, 1);
  EXPECT_EQ(NewCalls({"StopHTTPServer"}).size(), 1u);
}

// What stations, drivers and the reference data say reaches the terminal
// as the log shows it: one line each, control characters escaped, laid out
// by the width the terminal shows; the terminal gets no control sequence
// but the view's own.
TEST_F(MainForm, TextsFromOutsideReachTheTerminalEscaped) {
  StandIns.Station = TStationInfo{"Bar\x1b]0;owned\x07", "ST05", 0, "0.0.0.0", 8080, true};
  Start();
  StandIns.PrintersCount = 1;
  StandIns.PrinterRows = {{"prn.so", "0", "CASH\x1b[8m", "\x1b[2JPOS", "Ready\x9b", "2026-12-14 12:00:00", "Bar printer",
                           "Paper out\r\n\x1b[31mred\x1b[0m"}};
  Form->Timer1Timer();
  SetNotServing("HTTPS server", "in use\x1b[?25l");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  {
    TStatusView view(*Form, Loop, -1, out[1]);
    view.AddLogLine("a line\x1b[8m");
    const std::string screen = view.ScreenText();
    for (const char* part :
         {"Quorvel 7 printers \"Bar\\x1B]0;owned\\x07 (ST05).",
          "  ! NOT SERVING: in use\\x1B[?25l\n",
          // The lock's cell cut at its width, the next columns where the header has them.
          "Bar printer      prn.so      0   CASH\\x1B \\x1B[2JP Ready\x9b   2026-12-14 12:00:00\n",
          "  ! Paper out | \\x1B[31mred\\x1B[0m\n", " a line\\x1B[8m\n"})
      EXPECT_NE(screen.find(part), std::string::npos) << part << "\n" << screen;
    view.Render();
  }
  close(out[1]);
  std::string written;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) written.append(buf, static_cast<size_t>(n));
  close(out[0]);
  ASSERT_FALSE(written.empty());
  // Each render begins with the view's own clearing of the screen; no other
  // control byte but the line ends.
  for (size_t at = 0; at < written.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(written[at]);
    if (written.compare(at, 7, "\x1b[H\x1b[2J") == 0) {
      at += 6;
      continue;
    }
    const bool shown = c == '\n' || (c >= 0x20 && c != 0x7f);
    EXPECT_TRUE(shown) << "byte " << int(c) << " at " << at << ": " << written;
    if (!shown) break;
  }
  SetNotServing("HTTPS server", "");
}

// The start-up's first lines stay on the screen: the log lines fill the rows
// the window leaves free, the newest ones when there are more, a long one
// wrapped at the width. Restore is not offered: the screen is always shown.
TEST_F(MainForm, TheLogLinesFillTheScreenBelowTheWindow) {
  Start();
  TStatusView view(*Form, Loop, -1, -1);
  auto lines = [](const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); };
  const int window = lines(view.ScreenText(40, 100));
  view.AddLogLine("the first line");
  for (int i = 1; i < 10; ++i) view.AddLogLine("line " + std::to_string(i));
  std::string screen = view.ScreenText(40, 100);
  EXPECT_NE(screen.find("the first line\n"), std::string::npos) << screen;
  EXPECT_EQ(lines(screen), window + 1 + 10) << screen;
  for (int i = 10; i < 100; ++i) view.AddLogLine("line " + std::to_string(i) + std::string(150, '.') + "end");
  for (int rows : {40, 24, 60}) {
    screen = view.ScreenText(rows, 100);
    EXPECT_EQ(lines(screen), rows - 1) << screen;  // full, with the cursor's row free
    // The newest line whole, over two rows: its stamp (9), "line 99" (7), 150 dots, "end": 169.
    size_t last = screen.rfind("line 99");
    ASSERT_NE(last, std::string::npos) << screen;
    size_t end = screen.find('\n', last);
    EXPECT_EQ(end - screen.rfind('\n', last) - 1, 100u);
    EXPECT_EQ(screen.substr(end + 1), std::string(169 - 100 - 3, '.') + "end\n");
  }
  EXPECT_EQ(screen.find("the first line"), std::string::npos);
  EXPECT_NE(screen.find("q, s: Shut Down\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Restore"), std::string::npos) << screen;
  const bool visible = Form->Visible();
  view.HandleKey('r');
  EXPECT_EQ(Form->Visible(), visible);
  EXPECT_EQ(Terminations, 0);
}

// A failed start shows and logs the failure as plain text with its code,
// once: a step's error that reached no line yet is logged as the step's own,
// not again as "Start-up: ..."; the program counts as stopping from then on.
TEST_F(MainForm, AFailedStartShowsTheFailure) {
  StandIns.Fail = {"StationStartup"};
  Form->WMStartServer();
  EXPECT_TRUE(Form->StartupFailed());
  EXPECT_EQ(Form->FailureText(), "StationStartup failed");
  EXPECT_EQ(Terminations, 1);
  EXPECT_TRUE(ProgramStopping());
  std::string errors;
  for (const auto& l : Log)
    if (l[0] == 'E') errors += l + "\n";
  EXPECT_EQ(errors, "E9999 StationStartup failed\n");
  EXPECT_EQ(errors.find("YNXERR"), std::string::npos) << errors;
  TStatusView view(*Form, Loop, -1, -1);
  std::string screen = view.ScreenText();
  EXPECT_NE(screen.find("Start-up failed: StationStartup failed\n"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Server connected"), std::string::npos) << screen;
}

// A stop asked for while the update check runs ends the start there, with
// or without files swapped: no station start-up (it would call the cash
// server), no restart, and no failed start.
TEST_F(MainForm, AStopDuringTheUpdateCheckEndsTheStartWithoutFailure) {
  for (int result : {1, 0}) {  // nothing to do, files swapped
    SCOPED_TRACE(result);
    TStandInServices standIns{&Loop};
    standIns.SelfUpdateResult = result;
    TfmMorlexers form(standIns.Services(), Loop, Cmdl);
    int terminations = 0;
    form.TerminateApplication = [&] { ++terminations; };
    standIns.DuringSelfUpdateCheck = [&] { form.RequestShutdown(); };
    form.WMStartServer();
    EXPECT_FALSE(form.StartupFailed());
    EXPECT_EQ(standIns.CallsOf({"RunSelfUpdateCheck", "RestartSelf", "StationStartup"}),
              (std::vector<std::string>{"RunSelfUpdateCheck(1,ST05,CASH1)"}));
    EXPECT_EQ(terminations, 1);
  }
}

TEST_F(MainForm, TheProgramStopsBeingStoppingOnlyWhileItRuns) {
  SetProgramStopping(true);
  Start();
  EXPECT_FALSE(ProgramStopping());
  EXPECT_TRUE(IsStationStarted());
  EXPECT_EQ(CashServerName(), "CASH1");
  Form->RequestShutdown();
  EXPECT_TRUE(ProgramStopping());
}

TEST_F(MainForm, TheEndOfTheTerminalDoesNotEndTheServer) {
  Start();
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  platform::TEventLoop loop;
  test::TClockTicker ticker(Clock);
  {
    TStatusView view(*Form, loop, in[0], out);
    ASSERT_EQ(write(in[1], "r", 1), 1);
    close(in[1]);  // the terminal goes away
    int ticks = 0;
    loop.SetTimer(1000, [&] {
      if (++ticks == 3) loop.Terminate();
    });
    loop.Run();  // reads the key, then the end of input, and goes on
    EXPECT_EQ(ticks, 3);
  }
  EXPECT_EQ(Terminations, 0);
  EXPECT_FALSE(Form->ShutdownRequested());
  close(in[0]);
  close(out);
}

TEST_F(MainForm, ClosingTheWindowOnlyMinimises) {
  Start();
  EXPECT_FALSE(Form->FormClose());
  EXPECT_EQ(Terminations, 0);
}

TEST_F(MainForm, ShiftClosureEventFollowsAfterShiftClosure) {
  struct {
    int afterShiftClosure;
    std::vector<std::string> calls;
    int terminations;
  } cases[] = {
      {ascContinue, {}, 0},
      {ascReboot, {"RebootOrPowerOff(1)"}, 0},
      {ascShutdown, {"RebootOrPowerOff(0)"}, 0},
      {3, {}, 0},
      {ascQuitToOS, {"RunSynchroProc()", "StopHTTPServer()"}, 1},
  };
  Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.afterShiftClosure);
    StandIns.Station->AfterShiftClosure = c.afterShiftClosure;
    Before = StandIns.Calls().size();
    Terminations = 0;
    // Only a second payload word of 1 counts.
    EXPECT_TRUE(StandIns.FireKernelEvent(kShiftClosureEvent, Block({0, 0})));
    EXPECT_TRUE(StandIns.FireKernelEvent(kShiftClosureEvent, Block({1, 2})));
    EXPECT_TRUE(StandIns.FireKernelEvent(kShiftClosureEvent, Block({0, 1})));
    Loop.ProcessMessages();  // the shutdown runs in the synchronised context
    EXPECT_EQ(NewCalls({"RebootOrPowerOff", "RunSynchroProc", "StopHTTPServer"}), c.calls);
    EXPECT_EQ(Terminations, c.terminations);
  }
}

TEST_F(MainForm, RefusedRebootIsLoggedAsAnError) {
  Start();
  StandIns.Station->AfterShiftClosure = ascReboot;
  StandIns.Fail = {"RebootOrPowerOff"};
  Log.clear();
  StandIns.FireKernelEvent(kShiftClosureEvent, Block({0, 1}));
  ASSERT_FALSE(Log.empty());
  EXPECT_EQ(Log.back(), "E0 Can not restart the machine after the shift closure");
  EXPECT_EQ(Terminations, 0);
}

TEST_F(MainForm, SelfUpdateEventShutsDownOnlyWhenTheRestartWasLaunched) {
  Start();
  StandIns.FireKernelEvent(kSelfUpdateEvent, Block({1}));  // a positive value is ignored
  Loop.ProcessMessages();
  EXPECT_TRUE(NewCalls({"RestartSelf"}).empty());

  StandIns.RestartLaunched = false;
  StandIns.FireKernelEvent(kSelfUpdateEvent, Block({0}));
  Loop.ProcessMessages();
  EXPECT_EQ(NewCalls({"RestartSelf"}), (std::vector<std::string>{"RestartSelf(ST05)"}));
  EXPECT_EQ(Terminations, 0);
  EXPECT_EQ(Log.back().substr(0, 2), "E0");

  StandIns.RestartLaunched = true;
  StandIns.FireKernelEvent(kSelfUpdateEvent, Block({-5}));
  Loop.ProcessMessages();
  EXPECT_EQ(Terminations, 1);
}

TEST_F(MainForm, StopsListeningWhenDestroyed) {
  Start();
  Form.reset();
  EXPECT_FALSE(StandIns.FireKernelEvent(kShiftClosureEvent, Block({0, 1})));
}

TEST_F(MainForm, DeviceSignals) {
  Start();
  StandIns.CashGroupNetName = "GROUP1";
  StandIns.ReferentItems = {77};
  StandIns.CookCalls[5] = {2, 900, "Waiter please"};

  Form->DispatchDeviceSignal({33025, 0, 3, "%B1234^TEST"});
  Form->DispatchDeviceSignal({33035, 0, 4, "x"});
  Form->DispatchDeviceSignal({33028, 0, 4, "not a card reader"});
  EXPECT_EQ(NewCalls({"ProcessMcrInput"}),
            (std::vector<std::string>{"ProcessMcrInput(33025,3,%B1234^TEST)", "ProcessMcrInput(33035,4,x)"}));

  Form->DispatchDeviceSignal({kCookCallSignal, 0x0514, 77, ""});  // not a cook's call (low byte 0x14)
  Form->DispatchDeviceSignal({kCookCallSignal, 0x0515, 78, ""});  // no such item
  Form->DispatchDeviceSignal({kCookCallSignal, 0x0615, 77, ""});  // key 6 has no configuration
  EXPECT_TRUE(NewCalls({"RPCExecVarRec"}).empty());
  Form->DispatchDeviceSignal({kCookCallSignal, 0x0515, 77, ""});
  ASSERT_EQ(NewCalls({"RPCExecVarRec"}), (std::vector<std::string>{"RPCExecVarRec(GROUP1,RPCWaiterNotifyMessage)"}));
  const TRPCArgs& args = StandIns.RPCArgs.back();
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(std::get<int32_t>(args[0]), 900);
  EXPECT_EQ(std::get<int32_t>(args[1]), 77);
  EXPECT_EQ(std::get<std::string>(args[2]), "Waiter please");
  EXPECT_NEAR(double(std::get<int64_t>(args[3])), double(DateTimeToMs(NowDateTime())), 5000.0);
  EXPECT_EQ(std::get<int32_t>(args[4]), 6);
  EXPECT_EQ(std::get<int32_t>(args[5]), 2);
  EXPECT_EQ(NewCalls({"GetParamTimeForItem"}), (std::vector<std::string>{"GetParamTimeForItem(148,77)"}));

  StandIns.CashGroupNetName.reset();  // without a cash group nobody is called
  Form->DispatchDeviceSignal({kCookCallSignal, 0x0515, 77, ""});
  EXPECT_EQ(NewCalls({"RPCExecVarRec"}).size(), 1u);
}

TEST_F(MainForm, TasksRunTheirLoops) {
  Start();
  // The ping task pings the cash server after each wait.
  struct TContext : ITaskContext {
    int Waits = 0;
    std::vector<TTaskSignal> Queue;
    bool GetSignalWithTimeOut(TTaskSignal& s, int timeoutMs) override {
      LastTimeout = timeoutMs;
      if (Waits++ == 2) throw tTaskTerminate{};
      if (Queue.empty()) return false;
      s = Queue.front();
      Queue.erase(Queue.begin());
      return true;
    }
    int LastTimeout = 0;
  } ping, device;
  EXPECT_THROW(StandIns.TaskBodies.at("Ping server")(ping), tTaskTerminate);
  EXPECT_EQ(ping.LastTimeout, 3000);
  EXPECT_EQ(NewCalls({"RPCPing"}), (std::vector<std::string>{"RPCPing(CASH1)", "RPCPing(CASH1)"}));
  device.Queue = {{33026, 0, 1, "abc"}, {1, 0, 0, ""}};
  EXPECT_THROW(StandIns.TaskBodies.at("Device signals dispatcher")(device), tTaskTerminate);
  EXPECT_EQ(device.LastTimeout, -1);
  EXPECT_EQ(NewCalls({"ProcessMcrInput"}), (std::vector<std::string>{"ProcessMcrInput(33026,1,abc)"}));
}

}  // namespace
}  // namespace qv
