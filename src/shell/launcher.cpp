/*
 * Chooses one road from the command line (help, version, desktop, service, install or uninstall),
 * runs it and then takes the program down in a fixed order. MainRoutine calls Launch, which
 * switches on LaunchRoad. The desktop and service roads both build the main form and enter
 * RunLoop, and differ in how the form may end the loop. Work inside the loop arrives as a posted
 * start message, stop signals and the stop timer. Once Launch has returned or thrown, MainRoutine
 * frees the view before the form, then ends the reference manager, the kernel and the tasks, and
 * settles the exit status last.
 */
#include "shell/launcher.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/errors/logareas.h"
#include "base/text/version.h"
#include "shell/sdnotify.h"
#include "shell/shelllog.h"
#include "shell/shellsvc.h"
#include "shell/statusview.h"
#include "shell/stopguard.h"
#include "shell/svcunit.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "platform/process.h"
#include "platform/taskterminate.h"
#include "platform/terminal.h"

namespace qv {

namespace {

// Atomic, so that the request may be set on one thread and read on another; MainRoutine reads and
// clears it near its end.
std::atomic<bool> GRestartExit{false};

// While open server transactions hold up the stop, the stop time-out is
// extended by this much at every check.
constexpr uint64_t kStopExtendUsec = 10000000;
// With a check every 100 ms and a limit of 2000 ms, a stop makes about 20 checks before it goes on
// without the open transactions.
constexpr int kStopPollMs = 100;
constexpr int kStopTransactionsWaitMs = 2000;

// The first line of the help, also shown after an unknown switch.
constexpr const char* kUsageLine = "Usage: %s /desktop | /install | /Uninstall | /? [switches]";
// The switches and what they do, shown in two columns.
const std::pair<const char*, const char*> kUsageSwitches[] = {
    {"/desktop", "run server as usual application"},
    {"/install", "install server as system service"},
    {"/Uninstall", "uninstall previously installed service"},
    {"/ininame:somefile.ini", "specify ini file name"},
    {"/srvname:Server001", "specify service name addition"},
    {"/silent", "no message after a successful /install or /Uninstall"},
    {"/noupdate", "no update from the cash server at start"},
    {"/testmode", "date texts independent of the current date (for test harnesses)"},
    {"/testport:N", "copy the log to the test harness listening on port N"},
    {"/SkipLoaderErrors", "skip a reference table that fails to load instead of stopping"},
    {"/noPriceCalcs", "no price calculations"},
    {"/wine", "accepted and ignored"},
    {"/version", "show the program's version"},
    {"/?", "show this message"},
};
constexpr const char* kUsageEnd =
    "Switches begin with \"-\" or \"/\", in any case; --desktop, --ininame=FILE and --help work too.";
// The empty first entry becomes a blank line between the help text and the question once JoinLines
// has put the line breaks in.
const char* const kInstallOffer[] = {"", "Do you wish to install this application as service?"};
// Joined, these lines serve as a format string with a single %s, the service name; a literal
// percent sign added here would have to be doubled.
const char* const kAlreadyInstalled[] = {
    "",
    "This application already installed as service, to start it:",
    "1. Use Administration tools or",
    "2. Type 'systemctl start %s'",
};

// N is taken from the array itself, so a line can be added to a text without changing a count.
// Breaks go between the lines only, with none after the last.
template <size_t N>
std::string JoinLines(const char* const (&lines)[N]) {
  std::string r;
  for (size_t i = 0; i < N; ++i) {
    if (i) r += "\n";
    r += lines[i];
  }
  return r;
}

// Both ends must be a terminal: the question has to be seen on the output and answered on standard
// input.
bool OnTerminal(FILE* out) { return platform::IsTerminal(platform::kStdIn) && platform::IsTerminal(fileno(out)); }

// Only the first character of the answer counts: "yes" is a yes, while an empty line, a leading
// space or the end of the input means no.
bool AskOnTerminal(FILE* out) {
  std::fputs(" [y/N] ", out);
  std::fflush(out);
  char line[32];
  if (!std::fgets(line, sizeof line, stdin)) return false;
  return line[0] == 'y' || line[0] == 'Y';
}

// The executable's path is put in front as argument 0, as a program expects it. A negative result,
// which is no exit code, becomes 1; other codes are passed on as they are.
int SpawnAndWait(const std::string& exe, const std::vector<std::string>& args) {
  std::vector<std::string> argv{exe};
  argv.insert(argv.end(), args.begin(), args.end());
  int code = platform::RunProgramFile(exe, argv);
  return code < 0 ? 1 : code;
}

// Keeps one failing step from ending the steps after it: the exception is logged under the given
// name and dropped. RethrowIfTaskTerminate has to come before the logging, since what it throws on
// must leave this function and not be recorded as a failure.
template <class F>
void Guarded(const char* what, F&& f) {
  try {
    f();
  } catch (...) {
    RethrowIfTaskTerminate();
    LogCurrentException(what);
  }
}

}  // namespace

void RequestRestartExit() { GRestartExit = true; }
bool RestartExitRequested() { return GRestartExit; }

// Relative file names are resolved from the executable's folder from here on, wherever the program
// was started. A failure is logged and the program goes on in the folder it was in.
void InitLauncherModule(const TCommandLine& cmd) {
  if (chdir(cmd.ExeFolder().c_str()) != 0)
    ShellLogError(0, FormatText("Can not change to the folder %s", cmd.ExeFolder().c_str()));
}

std::string UsageLine(const std::string& exeName) { return FormatText(kUsageLine, exeName.c_str()); }

std::string VersionText(const std::string& exeName) { return exeName + " " + GetProgramVersion(); }

// The order of the tests is the precedence of the switches: with "/install /desktop" the road is
// Install, and an unknown switch wins over everything else. Without a deciding switch, a process
// of the service manager runs as the service and any other start shows the help.
TLaunchRoad LaunchRoad(const TCommandLine& cmd, bool serviceProcess) {
  if (!cmd.UnknownSwitch().empty()) return TLaunchRoad::UnknownSwitch;
  if (cmd.FindCmdLineSwitch("VERSION")) return TLaunchRoad::Version;
  if (cmd.FindCmdLineSwitch("?")) return TLaunchRoad::Help;
  const bool install = cmd.FindCmdLineSwitch("INSTALL"), uninstall = cmd.FindCmdLineSwitch("UNINSTALL");
  // A configuration file that was named must be there: a run on defaults
  // would be a different server from the one asked for.
  if (!install && !uninstall && !cmd.MissingIniFile().empty()) return TLaunchRoad::MissingConfig;
  // Install and Uninstall pass the check for a missing configuration file above; RunService makes
  // its own check for an installation and words the error for it.
  if (install) return TLaunchRoad::Install;
  if (uninstall) return TLaunchRoad::Uninstall;
  if (cmd.FindCmdLineSwitch("DESKTOP")) return TLaunchRoad::Desktop;
  return serviceProcess ? TLaunchRoad::Service : TLaunchRoad::Help;
}

std::string BuildHelpText(const std::string& exeName, const std::string& serviceName, bool installed,
                          bool noParameters, bool offerInstall) {
  std::string text = UsageLine(exeName) + "\n";
  if (noParameters) text += "No command line parameters specified. ";
  // Spaces, not tabs: the descriptions line up whatever the terminal's tab stops.
  size_t width = 0;
  // The longest entry sets the column: "/ininame:somefile.ini" has 21 characters, so "/wine" with
  // 5 is followed by 21 + 2 - 5 = 18 spaces and each description begins after 23 characters.
  for (const auto& [name, what] : kUsageSwitches) width = std::max(width, std::strlen(name));
  text += "Available parameters:\n\n";
  for (const auto& [name, what] : kUsageSwitches)
    text += std::string(name) + std::string(width + 2 - std::strlen(name), ' ') + what + "\n";
  text += "\n";
  text += kUsageEnd;
  // The note on the installed service takes precedence: the offer to install is added only when
  // the service is not there yet.
  if (installed)
    text += "\n" + FormatText(JoinLines(kAlreadyInstalled).c_str(), serviceName.c_str());
  else if (offerInstall)
    text += "\n" + JoinLines(kInstallOffer);
  return text;
}

TLauncher::TLauncher(const TShellServices& services, platform::TEventLoop& loop, const TCommandLine& cmd,
                     TLaunchOptions options)
    : FServices(services), FLoop(loop), FCmd(cmd), FOptions(std::move(options)) {}

// After a finished MainRoutine both steps find nothing left to do; they matter when the launcher
// is destroyed without it. The view works on the form and the loop, so it goes first.
TLauncher::~TLauncher() {
  FView.reset();
  StopSignals();
}

// A value set in the options overrides the detection, so a caller can fix the answer either way.
bool TLauncher::IsService() const {
  return FOptions.ServiceProcess ? *FOptions.ServiceProcess : IsServiceProcess();
}

std::string TLauncher::UnitDir() const { return FOptions.UnitDir.empty() ? ServiceUnitDir() : FOptions.UnitDir; }

bool TLauncher::NeedHelp() const { return LaunchRoad(FCmd, IsService()) == TLaunchRoad::Help; }

// Runs the chosen road and then the whole shutdown, whatever way the road ended. The steps are
// guarded one by one, so a failure in one is logged and the next still runs. The returned status
// is that of the road unless a restart request or a station change replaces it.
int TLauncher::MainRoutine(const TLaunchParams& params) {
  Guarded("RegisterXMLExecuteFunction", [&] { FServices.Remote->RegisterXMLExecuteFunction(); });
  int status = 1;
  try {
    status = Launch(params);
  } catch (...) {
    // Nothing is logged here because Launch has already logged a std::exception before passing it
    // on; the failure shows as status 1.
    RethrowIfTaskTerminate();
    status = 1;
  }
  // A service stop has set these already through ServiceStop; the other roads and a failed launch
  // get them here, before the first part is taken down.
  SetProgramStopping(true);
  SetProgramStopRequested(true);
  // The stop's bound counts from its beginning (a signal, the shutdown
  // request), else from here; each step names itself for its log.
  BeginStop();
  // This is the status known so far, in place before the steps begin; the final one is set again
  // at the end.
  SetStopExitStatus(status);
  auto step = [](const char* name, const std::function<void()>& fn) {
    SetStopStep(name);
    Guarded(name, fn);
  };
  // Must be read before the form is freed below; the value is needed only after the last step.
  const TStationChange stationChange = FForm ? FForm->StationChange() : TStationChange::None;
  // The view was built on the form, so it has to be gone before FForm is reset.
  FView.reset();
  StopSignals();
  step("TfmMorlexers.FormDestroy", [&] { FForm.reset(); });
  step("StopReferenceManager", [&] { FServices.RefSync->StopReferenceManager(); });
  step("RPCFinalize", [&] { FServices.Kernel->RPCFinalize(); });
  step("TerminateAll", [&] { FServices.Tasks->TerminateAll(); });
  SetStopStep("the modules' end");
  // Read after the steps, so a request made while they run still counts. The exchange also clears
  // the flag, so one request gives one restart status.
  if (GRestartExit.exchange(false)) status = kRestartExitStatus;
  // A change of the own station ended it: status 1 for the station record;
  // after a change of its configuration a normal end, or as a service the
  // status that has the service manager start it again.
  switch (stationChange) {
    // The station change is weighed last and so replaces a restart status set just above.
    case TStationChange::Station:
      status = 1;
      break;
    case TStationChange::Configuration:
      status = FRunningAsService ? kRestartExitStatus : 0;
      break;
    default:
      break;
  }
  SetStopExitStatus(status);
  return status;
}

// Turns each road into an exit status. Errors are logged here with the launch failure code and
// thrown on, so that MainRoutine still runs the shutdown and returns 1.
int TLauncher::Launch(const TLaunchParams& params) {
  try {
    // The process command line always begins with the executable's path here
    // (ParamStr(0)), so there is nothing to rewrite, with or without "/WINE".
    switch (LaunchRoad(FCmd, IsService())) {
      case TLaunchRoad::UnknownSwitch:
        std::fprintf(FOptions.Err, "Unknown switch \"%s\"\n%s\n", FCmd.UnknownSwitch().c_str(),
                     UsageLine(FCmd.ExeFileName()).c_str());
        return kUsageExitStatus;
      case TLaunchRoad::Version:
        std::fprintf(FOptions.Out, "%s\n", VersionText(FCmd.ExeFileName()).c_str());
        std::fflush(FOptions.Out);
        return 0;
      case TLaunchRoad::Help:
        return ShowHelp(params.ServiceName);
      case TLaunchRoad::MissingConfig:
        std::fprintf(FOptions.Err, "Configuration file \"%s\" not found\n", FCmd.MissingIniFile().c_str());
        return kConfigExitStatus;
      case TLaunchRoad::Desktop:
        return RunDesktop(params);
      // Service, Install and Uninstall all come here; RunService tells them apart by looking at
      // the switches again.
      default:
        return RunService(params);
    }
  } catch (const std::exception& e) {
    ShellLogError(kLaunchFailureCode, PlainErrorText(e.what()));
    throw;
  }
}

// Prints the help and, where the service is not installed and an answer is possible, offers to
// install it. Without an offer or after a no the status is 0; after a yes it is the status of the
// installation.
int TLauncher::ShowHelp(const std::string& serviceName) {
  bool installed = IsServiceInstalled(serviceName, UnitDir());
  // The question only where someone can answer it.
  bool offer = !installed && (FOptions.AskInstall || OnTerminal(FOptions.Out));
  std::fputs(BuildHelpText(FCmd.ExeFileName(), serviceName, installed, FCmd.ParamCount() == 0, offer).c_str(),
             FOptions.Out);
  if (!offer) {
    std::fputs("\n", FOptions.Out);
    std::fflush(FOptions.Out);
    return 0;
  }
  bool yes = FOptions.AskInstall ? FOptions.AskInstall() : AskOnTerminal(FOptions.Out);
  std::fputs("\n", FOptions.Out);
  std::fflush(FOptions.Out);
  if (!yes) return 0;
  // The installation runs as a new process of the same executable with "/install", unless the
  // options supply their own way to start it.
  if (FOptions.StartInstall) return FOptions.StartInstall();
  return SpawnAndWait(FCmd.ExePath(), {"/install"});
}

// The server is started by a message posted to the loop, not here. The callers can therefore still
// set TerminateApplication on the form, and the start-up runs with the loop already turning.
void TLauncher::CreateMainForm() {
  FForm = std::make_unique<TfmMorlexers>(FServices, FLoop, FCmd);
  FLoop.Post([this] {
    FForm->WMStartServer();
    // READY=1 tells systemd that the start is complete, so it is held back when the start-up
    // failed or a shutdown was asked for meanwhile.
    if (!FForm->StartupFailed() && !FForm->ShutdownRequested()) SdNotify("READY=1");
  });
}

// Shared by the desktop and service roads: runs the loop until something terminates it and returns
// 1 if the start-up failed, else 0. The signals are watched before the loop runs, so a stop during
// the start-up is noticed too.
int TLauncher::RunLoop() {
  StartSignals();
  if (FOptions.ConsoleView && FForm && TStatusView::TerminalPresent(platform::kStdIn, platform::kStdOut))
    FView = std::make_unique<TStatusView>(*FForm, FLoop, platform::kStdIn, platform::kStdOut);
  // The start-up's status lines (the wait for the cash server among them) on
  // the screen, or without one on stderr beside the log lines.
  TStartupStatusSink oldStatus;
  if (FView) {
    // The sink keeps a plain pointer to the view, which the view's owner must outlive: the old
    // sink is put back after the loop, before FView is reset.
    oldStatus = SetStartupStatusSink(
        [view = FView.get()](const TStartupStatus& status) { view->SetStatusLine(status.Shown); });
  } else {
    ForgetShownShellLog();
    // The status alone: what does not serve has its own error line, said
    // when it begins, changes and ends, not again with every status.
    auto echo = std::make_shared<TStatusLineEcho>();
    oldStatus = SetStartupStatusSink([echo, err = FOptions.Err](const TStartupStatus& status) {
      // The echo object is shared with the sink and remembers across calls; a status without echo
      // text, or one that Take turns down, prints nothing.
      if (status.Echo.empty() || !echo->Take(status.Echo, status.Complete)) return;
      std::fprintf(err, "%s [status] %s\n", LogTimeStamp().c_str(), status.Echo.c_str());
      std::fflush(err);
    });
  }
  FLoop.Run();
  SetStartupStatusSink(std::move(oldStatus));
  SdNotify("STOPPING=1");
  FView.reset();
  return FForm && FForm->StartupFailed() ? 1 : 0;
}

// The form ends the loop directly here, without the wait for open transactions that the service
// road makes in ServiceStop.
int TLauncher::RunDesktop(const TLaunchParams&) {
  CreateMainForm();
  FForm->TerminateApplication = [this] { FLoop.Terminate(); };
  return RunLoop();
}

// Serves three roads: installing and removing the unit end here with a status, while the service
// itself goes on into the main loop.
int TLauncher::RunService(const TLaunchParams& params) {
  // MainRoutine reads this after a change of the station's configuration: a service then ends with
  // the restart status, a desktop run with 0.
  FRunningAsService = true;
  std::string serviceName = ServiceNameFor(params.ServiceName, FCmd);
  std::string displayName = DisplayNameFor(params.DisplayName, FCmd);
  bool install = FCmd.FindCmdLineSwitch("INSTALL"), uninstall = FCmd.FindCmdLineSwitch("UNINSTALL");
  if (!IsService() && !install && !uninstall) return ShowHelp(params.ServiceName);
  bool silent = FCmd.FindCmdLineSwitch("SILENT");
  std::string error;
  if (install) {
    // The service reads the configuration file named now: it must exist, and
    // the unit gets its absolute path (a relative name is taken from the
    // executable's folder, the service's working folder).
    std::string iniValue = FCmd.FindSwitchValue("ininame");
    std::string iniPath;
    if (!iniValue.empty()) {
      iniPath = ServiceIniPath(iniValue);
      if (!FindFileNoCase(iniPath)) {
        std::fprintf(FOptions.Err, "Configuration file \"%s\" not found%s\n", iniPath.c_str(),
                     iniValue[0] == '/' ? ""
                                        : FormatText(" (a relative name is taken from the executable's folder %s)",
                                                     FCmd.ExeFolder().c_str())
                                              .c_str());
        return kConfigExitStatus;
      }
    } else {
      iniPath = FCmd.ExeFolder() + params.IniName;
      // The search ignores case, so the path is replaced by the one actually found, spelled as it
      // is on the disk.
      if (auto found = FindFileNoCase(iniPath)) iniPath = *found;
      else
        std::fprintf(FOptions.Err,
                     "Warning: the configuration file \"%s\" does not exist; the service will start on the "
                     "defaults (give one with /ininame:FILE)\n",
                     iniPath.c_str());
    }
    const TIniFile installIni(iniPath);
    // Checked before InstallService is called, so a refused installation leaves no unit behind.
    if (const std::string hidden = ServiceSandboxProblem(FCmd.ExeFolder(), installIni); !hidden.empty()) {
      std::fprintf(FOptions.Err, "Not installed: %s\n", hidden.c_str());
      return 1;
    }
    TServiceInstallOptions install;
    install.WritableFolders = ServiceWritableFolders(FCmd.ExeFolder(), installIni);
    install.TellManager = FOptions.TellServiceManager;
    install.Systemctl = FOptions.Systemctl;
    TServiceInstallSteps steps;
    if (!InstallService(serviceName, displayName, FCmd, UnitDir(), error, install, &steps)) {
      std::fprintf(FOptions.Err, "%s\n", error.c_str());
      return 1;
    }
    return ReportInstall(serviceName, iniPath, steps, silent);
  }
  if (uninstall) {
    TServiceInstallOptions remove;
    remove.TellManager = FOptions.TellServiceManager;
    remove.Systemctl = FOptions.Systemctl;
    TServiceInstallSteps steps;
    if (!UninstallService(serviceName, UnitDir(), error, remove, &steps)) {
      std::fprintf(FOptions.Err, "%s\n", error.c_str());
      return 1;
    }
    return ReportUninstall(serviceName, steps, silent);
  }
  CreateMainForm();
  // The form's request to end goes through ServiceStop, which gives open transactions time before
  // the loop ends.
  FForm->TerminateApplication = [this] { StopOwnService(); };
  return RunLoop();
}

// Says exactly what was done and what is left to the user; 1 when a step
// the service manager was asked for failed (the unit is written all the same).
int TLauncher::ReportInstall(const std::string& serviceName, const std::string& iniPath,
                             const TServiceInstallSteps& steps, bool silent) {
  const char* name = serviceName.c_str();
  // Not having told systemd counts as complete, because the rest is left to the user by design and
  // printed as next steps. When it was told, only an enabled service gives status 0.
  const bool complete = !steps.ToldManager || steps.Enabled;
  // The silent switch hides success only: after a failed step the installed unit is still named,
  // next to the error below.
  if (!silent || !complete)
    std::fprintf(FOptions.Out, "Service %s installed: unit %s, configuration file %s\n", name, steps.UnitPath.c_str(),
                 iniPath.c_str());
  if (!steps.ToldManager) {
    if (!silent)
      std::fprintf(FOptions.Out,
                   "The unit is not in systemd's folder %s: systemd was not told of it.\n"
                   "Next steps (as root): systemctl link %s\n"
                   "                      systemctl enable --now %s\n",
                   ServiceManagerUnitDir().c_str(), steps.UnitPath.c_str(), name);
  } else if (steps.Enabled) {
    if (!silent)
      std::fprintf(FOptions.Out,
                   "systemd has reloaded its units and the service is enabled: it starts with the system.\n"
                   "Start it now (as root): systemctl start %s\n",
                   name);
  } else if (!steps.Reloaded) {
    // Enabling is tested first, so this branch and the next split the failures: here the reload
    // itself failed, there the reload worked and only the enabling did not.
    std::fprintf(FOptions.Err,
                 "systemctl daemon-reload failed: systemd does not know the service yet, and it is not enabled.\n"
                 "Next steps (as root): systemctl daemon-reload\n"
                 "                      systemctl enable --now %s\n",
                 name);
  } else {
    std::fprintf(FOptions.Err,
                 "systemd has reloaded its units, but systemctl enable %s.service failed: the service does not "
                 "start with the system.\n"
                 "Next step (as root): systemctl enable --now %s\n",
                 name, name);
  }
  std::fflush(FOptions.Out);
  return complete ? 0 : 1;
}

// Unlike an installation, a removal needs both the disabling and the reload to have worked once
// systemd was told. Both can fail, and then both lines are printed before the next step; the
// status is 1.
int TLauncher::ReportUninstall(const std::string& serviceName, const TServiceInstallSteps& steps, bool silent) {
  const char* name = serviceName.c_str();
  const bool complete = !steps.ToldManager || (steps.Disabled && steps.Reloaded);
  if (!silent || !complete)
    std::fprintf(FOptions.Out, "Service %s uninstalled: unit %s removed\n", name, steps.UnitPath.c_str());
  if (!steps.ToldManager) {
    if (!silent) std::fprintf(FOptions.Out, "The unit was not in systemd's folder: systemd was not told.\n");
  } else if (complete) {
    if (!silent) std::fprintf(FOptions.Out, "systemd has disabled the service and reloaded its units.\n");
  } else {
    if (!steps.Disabled) std::fprintf(FOptions.Err, "systemctl disable %s.service failed\n", name);
    if (!steps.Reloaded) std::fprintf(FOptions.Err, "systemctl daemon-reload failed\n");
    std::fprintf(FOptions.Err, "Next step (as root): systemctl daemon-reload\n");
  }
  std::fflush(FOptions.Out);
  return complete ? 0 : 1;
}

void TLauncher::StopOwnService() { ServiceStop(); }

// Begins the service's stop and returns without waiting. The loop is terminated at once when no
// transaction is open, else by a timer, so that the loop keeps running and the transactions can
// finish.
void TLauncher::ServiceStop() {
  // A second request must not start another timer, whose number would overwrite the one in
  // FStopTimer.
  if (FServiceStopping) return;
  FServiceStopping = true;
  SetProgramStopping(true);
  SetProgramStopRequested(true);
  BeginStop();
  SdNotify("STOPPING=1");
  // Told before the first count of open transactions, so that the manager knows of the stop while
  // the wait goes on.
  Guarded("ReferenceManagerStopping", [&] { FServices.RefSync->SetReferenceManagerStopping(); });
  auto openTransactions = [this] {
    int open = 0;
    // If the count throws, it stays 0 and is taken as nothing open: a failing query cannot hold up
    // the stop.
    Guarded("OpenServerTransactions", [&] { open = FServices.RefSync->OpenServerTransactions(); });
    return open > 0;
  };
  if (!openTransactions()) {
    FLoop.Terminate();
    return;
  }
  // The unit is microseconds, so this asks systemd for 10 more seconds. It is sent now because the
  // timer's first check comes only later.
  SdNotify(FormatText("EXTEND_TIMEOUT_USEC=%llu", static_cast<unsigned long long>(kStopExtendUsec)));
  // The stations' commits are waited for a while, not past the stop's bound.
  const int64_t until = platform::RealNowMs() + kStopTransactionsWaitMs;
  // Each check has one of three results. Nothing open ends the loop: transactions done after 350
  // ms are noticed at about 400 ms. Still open before the limit extends the time-out and waits for
  // the next check. Still open at 2000 ms is logged and the loop ends anyway.
  FStopTimer = FLoop.SetTimer(kStopPollMs, [this, openTransactions, until] {
    const bool open = openTransactions();
    if (open && platform::RealNowMs() >= until)
      ShellLog(kLogAreaGeneral, FormatText("The stop waited %d ms for the stations' open transactions: it goes on "
                                           "without them",
                                           kStopTransactionsWaitMs));
    else if (open) {
      SdNotify(FormatText("EXTEND_TIMEOUT_USEC=%llu", static_cast<unsigned long long>(kStopExtendUsec)));
      return;
    }
    // The timer repeats, so it is removed before the loop is terminated, and the cleared number
    // shows that none is running.
    FLoop.KillTimer(FStopTimer);
    FStopTimer = 0;
    FLoop.Terminate();
  });
}

// Does nothing when the options leave signals to others or the handle is already open. A failure
// to open it is logged, and the server runs on without watching the signals.
void TLauncher::StartSignals() {
  if (!FOptions.HandleSignals || FSignalFd >= 0) return;
  FSignalFd = platform::OpenStopSignalHandle();
  if (FSignalFd < 0) {
    ShellLogError(0, FormatText("Can not watch the stop signals: %s", std::strerror(errno)));
    return;
  }
  FLoop.WatchFd(FSignalFd, [this] { OnSignal(); });
}

// May be called repeatedly, as MainRoutine and the destructor do: -1 marks the handle as closed.
// The loop must let go of the descriptor before it is closed, since the system may give the same
// number to another file.
void TLauncher::StopSignals() {
  if (FSignalFd < 0) return;
  FLoop.UnwatchFd(FSignalFd);
  platform::CloseFile(FSignalFd);
  FSignalFd = -1;
}

// One wake-up may stand for several signals, so they are read until NextStopSignal returns 0.
void TLauncher::OnSignal() {
  while (int signal = platform::NextStopSignal(FSignalFd)) {
    if (signal == platform::HangUpSignal()) {
      // The terminal went away or someone asked for a reload: the server goes on.
      ShellLog(kLogAreaGeneral, "SIGHUP received: the server keeps running");
      continue;
    }
    ShellLog(kLogAreaGeneral, FormatText("Signal %u received: shutting down", static_cast<unsigned>(signal)));
    BeginStop();
    // The form is asked to shut down once; a further signal during the shutdown is logged but does
    // not repeat the request. Without a form there is nothing to shut down in order, so the loop
    // is ended directly.
    if (FForm && !FForm->ShutdownRequested())
      FForm->RequestShutdown();
    else if (!FForm)
      FLoop.Terminate();
  }
}

}  // namespace qv
