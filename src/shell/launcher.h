#pragma once
// The road from the program entry to the running message loop and back: the
// main routine, the launch decision (help, install, uninstall, desktop mode,
// service mode), the service's stop with its wait for open server
// transactions, and the help text.
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/cmdline.h"
#include "shell/morlexers.h"
#include "platform/eventloop.h"
#include "shell/shellintf.h"
#include "shell/svcunit.h"

namespace qv {

// Given by the main routine.
struct TLaunchParams {
  std::string Title = "Quorvel 7 Printer Server";
  std::string ServiceName = "QuorvelPrnServer";
  std::string DisplayName = "Quorvel 7 Printers Server";
  std::string IniName = "morlex.ini";
};

struct TLaunchOptions {
  std::string UnitDir;                // empty: ServiceUnitDir()
  std::optional<bool> ServiceProcess;  // empty: asked of the process (IsServiceProcess)
  bool HandleSignals = false;         // SIGTERM, SIGINT and SIGHUP through the loop (blocked by main)
  bool ConsoleView = true;            // the status view when a terminal is there
  FILE* Out = stdout;                 // help text and install messages
  FILE* Err = stderr;
  // Answers the install offer; empty: asked on the terminal when there is one.
  std::function<bool()> AskInstall;
  // Runs the executable with "/install" (after Yes to the offer); answers its exit status.
  std::function<int()> StartInstall;
  // Whether /install and /Uninstall tell the service manager (empty: when
  // the unit folder is its own), and the systemctl they run (empty: the real one).
  std::optional<bool> TellServiceManager;
  TSystemctl Systemctl;
};

class TStatusView;

class TLauncher {
 public:
  TLauncher(const TShellServices& services, platform::TEventLoop& loop, const TCommandLine& cmd, TLaunchOptions options = {});
  ~TLauncher();

  // The whole program: registers "VarRecExecuteXML", launches, then frees the
  // main window, stops the reference manager, finalises the kernel and ends
  // the tasks, in that order, whatever the launch did. Answers the exit status.
  int MainRoutine(const TLaunchParams& params);
  // The launch decision; answers the exit status. A failure is logged (129) and passed on.
  int Launch(const TLaunchParams& params);

  bool NeedHelp() const;
  bool RunningAsService() const { return FRunningAsService; }
  TfmMorlexers* Form() { return FForm.get(); }
  // Stops the service this process runs as (the service manager's stop request).
  void StopOwnService();
  // The service's stop handler: waits, extending the stop time-out, until no
  // server transaction is open, then ends the service's loop.
  void ServiceStop();

 private:
  int ShowHelp(const std::string& serviceName);
  int ReportInstall(const std::string& serviceName, const std::string& iniPath, const TServiceInstallSteps& steps,
                    bool silent);
  int ReportUninstall(const std::string& serviceName, const TServiceInstallSteps& steps, bool silent);
  int RunDesktop(const TLaunchParams& params);
  int RunService(const TLaunchParams& params);
  int RunLoop();
  void CreateMainForm();
  void StartSignals();
  void StopSignals();
  void OnSignal();
  bool IsService() const;
  std::string UnitDir() const;

  TShellServices FServices;
  platform::TEventLoop& FLoop;
  const TCommandLine& FCmd;
  TLaunchOptions FOptions;
  std::unique_ptr<TfmMorlexers> FForm;
  std::unique_ptr<TStatusView> FView;
  bool FRunningAsService = false;
  bool FServiceStopping = false;
  uint32_t FStopTimer = 0;
  int FSignalFd = -1;
};

// Exit statuses of a command line the program cannot run (those of sysexits.h):
// an unknown switch, a configuration file that was named and is not there.
constexpr int kUsageExitStatus = 2;
constexpr int kConfigExitStatus = 78;

// What a command line asks for, in the order it is decided: an unknown
// switch, the version, help ("?"), a named configuration file that is
// missing (install checks its own), then install, uninstall, help when no
// run mode is given, desktop mode and service mode. Only the last two run
// the server: the others print, or write the unit, and end.
enum class TLaunchRoad { UnknownSwitch, Version, Help, MissingConfig, Install, Uninstall, Desktop, Service };
TLaunchRoad LaunchRoad(const TCommandLine& cmd, bool serviceProcess);
inline bool RunsServer(TLaunchRoad road) { return road == TLaunchRoad::Desktop || road == TLaunchRoad::Service; }
// What "--version" prints: the program's name and version.
std::string VersionText(const std::string& exeName);

// The help's first line: how the program is called.
std::string UsageLine(const std::string& exeName);
// The help text: the usage line, the switches (said to be the only help when
// no parameter was given) and the hint for an installed service or, when
// offerInstall, the install offer.
std::string BuildHelpText(const std::string& exeName, const std::string& serviceName, bool installed,
                          bool noParameters, bool offerInstall);

// Asks the main routine to end with kRestartExitStatus, so that the service
// manager starts the program again (used by the self-update in service mode).
void RequestRestartExit();
bool RestartExitRequested();

// Process start: the working folder becomes the executable's folder.
void InitLauncherModule(const TCommandLine& cmd);

}  // namespace qv
