#include "shell/stopguard.h"
#include "shell/morlexers.h"

#include "base/errors/logareas.h"
#include "platform/clock.h"
#include "remote/remoteintf.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <exception>

#include "base/log/qverrman.h"
#include "base/errors/raise_pending.h"
#include "base/tasks/tasks.h"
#include "base/text/version.h"
#include "refs/values/refnos.h"
#include "shell/cashfuncs.h"
#include "shell/cmdline.h"
#include "shell/kernelbind.h"
#include "base/io/inifile.h"
#include "base/io/qvfileut.h"
#include "base/lang/langconv.h"
#include "shell/confkeys.h"
#include "shell/replstart.h"
#include "shell/shelllog.h"
#include "shell/shellsvc.h"

namespace qv {

namespace {

constexpr int kTaskStackSize = 32764;
constexpr int kPingIntervalMs = 3000;
constexpr int kParamDebugMessages = 33;
constexpr int kParamHttp = 301;
constexpr int kParamCookCallTime = 148;

// Ends the start-up at a stop: no failure, nothing shown as one.
struct TStartupStopped {};

// Logs an exception the way the application's exception handler shows it;
// answers its plain text.
std::string ShowException(const char* where) { return LogCurrentException(where); }

}  // namespace

const char* const TfmMorlexers::GridHeader[GridColumnCount] = {"Device", "Driver", "No",  "Locked",
                                                               "For",    "State",  "at",  "Problem"};
const int TfmMorlexers::GridColumnWidths[GridColumnCount] = {113, 83, 25, 57, 57, 60, 64, 560};
const int TfmMorlexers::GridSourceColumn[GridColumnCount] = {6, 0, 1, 2, 3, 4, 5, 7};

std::string ApplyErrorLogSettings(const TIniFile& ini) {
  const std::string name = ini.ReadString("Config", "ERRORLOG", "morlex.stk");
  TqvErrorManager::LoadErrorLogSettings(ini, name);
  return name.empty() ? std::string() : ExpandFileName(name);
}

void ApplyWatchdogSetting(const TIniFile& ini) {
  int64_t watchdog = ini.ReadInteger("Config", "WatchdogTimeout", -1);
  if (watchdog > 0) SetWatchdogTimeout(static_cast<int32_t>(std::min<int64_t>(watchdog, INT32_MAX)));
}

TStartupSettings ReadStartupSettings(const TIniFile& ini) {
  TStartupSettings s;
  s.Station = ini.ReadString("Config", "Station", s.Station);
  s.Server = ini.ReadString("Config", "Server", s.Server);
  s.DebugKbd = ini.ReadBool("Config", "DEBUGKBD", s.DebugKbd);
  s.HttpAuthMode = static_cast<int>(ini.ReadInteger("Config", "HttpAuthMode", 0));
  s.UseOldSSL23 = ini.ReadInteger("Config", "TempParam_UseOldSSL23", 0) == 1;
  s.TLSVersionMinimum = ini.ReadString("Config", "TLSVersionMinimum", "");
  s.KestrixTestMessages = static_cast<int>(ini.ReadInteger("KESTRIX", "TESTMESSAGES", 0));
  return s;
}

double NowDateTime() { return platform::Clock().Now(); }

int64_t DateTimeToMs(double dateTime) { return std::llround(dateTime * 86400000.0); }

TfmMorlexers::TfmMorlexers(const TShellServices& services, platform::TEventLoop& loop, const TCommandLine& cmd)
    : FServices(services), FLoop(loop), FCmd(cmd) {
  // The log file from the first line of the start on: the lines said before
  // the start message (the warning about the kernel's configuration) reach it too.
  FLogFile = ApplyErrorLogSettings(FCmd.Config());
}

TfmMorlexers::~TfmMorlexers() {
  if (FTimer) FLoop.KillTimer(FTimer);
  FTimer = 0;
  // Synchronised calls still pending for this window must not reach it.
  FServices.Tasks->ObjectDestroyed(this);
  try {
    FServices.Kernel->StopListenObjectEvents(this);
  } catch (...) {
    RethrowIfTaskTerminate();
    ShowException("TfmMorlexers.FormDestroy");
  }
  try {
    FServices.Catalogue->StopWatchingOwnStation();
  } catch (...) {
    RethrowIfTaskTerminate();
    ShowException("StopWatchingOwnStation");
  }
  // Each step on its own so that a failing one does not keep the devices from finishing.
  try {
    FServices.Printers->StopPrinters();
  } catch (...) {
    RethrowIfTaskTerminate();
    ShowException("StopPrinters");
  }
  try {
    FServices.Station->DoneDevices();
  } catch (...) {
    RethrowIfTaskTerminate();
    ShowException("DoneDevices");
  }
  try {
    FServices.Printers->DonePrinters();
  } catch (...) {
    RethrowIfTaskTerminate();
    ShowException("DonePrinters");
  }
}

void TfmMorlexers::Changed() {
  if (OnChanged) OnChanged();
}

void TfmMorlexers::RaiseLastError() {
  int number = 0;
  std::string text;
  FServices.Errors->GetLastError(number, text);
  if (text.empty())
    RaisePending(number, number ? FormatText("Start-up failed (error %d)", number)
                                : std::string("Start-up failed, without an error code"));
  // The step logged its error when it failed: the start's failure carries
  // it without logging it a second time. A lower layer's error (the
  // kernel's) reached only the log: shown now, as the step's own, so that
  // the failure is not logged again as "Start-up: ...".
  if (!ShellShowedLastError(number, text)) ShellShowLogged(number, TLineLevel::Error, text);
  throw ECodedFailure(number, text);
}

void TfmMorlexers::ReportStartupStopped() {
  FStartupStopped = true;
  ShellLog(kLogAreaGeneral, "Start-up stopped: the program is stopping");
  WriteStartupStatus("Start-up stopped", true, false);
}

bool TfmMorlexers::CheckSelfUpdateAtStart() {
  const std::string& iniName = FCmd.IniFile();
  const TIniFile& ini = FCmd.Config();
  std::string station = ini.ReadString("Config", "Station", "ST01");
  std::string server = ini.ReadString("Config", "Server", "CARVANE");
  ShellLog(kLogAreaGeneral,
           FormatText("*** Start %s (server %s) ver %s", station.c_str(), server.c_str(),
                      FServices.RefSync->FormatVersionText(GetProgramVersion()).c_str()));
  // Which file that is, so that nobody has to guess how a relative name was
  // taken. Only the implicit one may be missing (a named one ends the program
  // before): the station then runs on the defaults, which is worth a warning.
  if (ini.Loaded())
    ShellLog(kLogAreaGeneral, FormatText("Configuration file \"%s\"", iniName.c_str()));
  else
    StartupWarning(FormatText("the configuration file \"%s\" does not exist: the program runs on the defaults "
                              "(name one with /ininame:FILE)",
                              iniName.c_str()));
  ShellLog(kLogAreaGeneral, FLogFile.empty() ? std::string("No log file (Config/ERRORLOG is empty)")
                                             : FormatText("Log file \"%s\"", FLogFile.c_str()));
  if (const std::string unknown = UnknownConfigWarning(ini); !unknown.empty()) StartupWarning(unknown);
  const int result = FServices.SelfUpdate->RunSelfUpdateCheck(iniName, 1, station, server);
  // A stop during the check ends the start here: no handshake with the cash
  // server and no restart follow (files already swapped are used by the next start).
  if (FShutdownRequested) {
    ReportStartupStopped();
    return false;
  }
  if (result == 1) return true;
  if (FServices.SelfUpdate->RestartSelf(station)) {
    RequestShutdown();
    return false;
  }
  return true;
}

void TfmMorlexers::InitServer() {
  const TIniFile& ini = FCmd.Config();
  FSettings = ReadStartupSettings(ini);
  FExeFolder = FCmd.ExeFolder();
  ApplyWatchdogSetting(ini);
  ApplyShellSettings(ini, FExeFolder);

  WriteStartupStatus("Station start-up", true, false);
  if (!FServices.Station->StationStartup(ini, GetProgramVersion(), FSettings.TLSVersionMinimum, 3)) {
    if (FShutdownRequested) throw TStartupStopped();
    RaiseLastError();
  }
  if (FShutdownRequested) throw TStartupStopped();
  // A new backup with the stop action "RestartApp": the program starts anew,
  // as after a self-update.
  SetReplicationRestartRequest([this, station = ini.ReadString("Config", "Station", "ST01")] {
    if (FServices.SelfUpdate->RestartSelf(station))
      FServices.Tasks->RunSynchroProc([this] { RequestShutdown(); }, this);
  });
  if (!FServices.Printers->InitStationLowLevel()) RaiseLastError();
  // The references are loaded: their parameter 82 must read the texts in the
  // code page they are stored in.
  if (FServices.Catalogue->GetCurrentStation())
    if (const std::string w = LanguageCharsetWarning(MainCharset.load(), GetSystemCodePage()); !w.empty())
      StartupWarning(w);
  {
    auto st = FServices.Catalogue->GetCurrentStation();
    FServices.Remote->SetStationMetrics(CashRestaurantCode(), st ? st->Ident : 0, FSettings.Server,
                                        ReplicationJournalStorageKind());
  }
  WatchOwnStation();
  WriteStartupStatus("Starting the devices", true, false);
  // The tasks outlive the window (they end with the task library), so they
  // hold their own copies of what they use.
  FDeviceTask = FServices.Tasks->NewTask("Device signals dispatcher", kTaskStackSize,
                                         [services = FServices](ITaskContext& ctx) {
                                           DeviceSignalsDispatcherTask(services, ctx);
                                         });
  if (!FServices.Station->InitDevices(FDeviceTask)) RaiseLastError();
  WriteStartupStatus("Starting the printers", true, false);
  StartPrintersAndAnnounce();
  FPingTask = FServices.Tasks->NewTask("Ping server", kTaskStackSize,
                                       [kernel = FServices.Kernel, server = FSettings.Server](ITaskContext& ctx) {
                                         PingServerTask(*kernel, server, ctx);
                                       });
  std::string name, netName;
  if (auto st = FServices.Catalogue->GetCurrentStation()) {
    name = st->Name;
    netName = st->NetName;
  }
  FCaption = FormatText("Quorvel 7 printers \"%s (%s). Version=%s\"", name.c_str(), netName.c_str(),
                        FServices.RefSync->FormatVersionText(GetProgramVersion()).c_str());
  FServices.Errors->ApplyErrorCodeList(FServices.Orders->GetParamText(kParamDebugMessages));
}

void TfmMorlexers::WatchOwnStation() {
  // Without the network kernel the program is the station it found and
  // talks to no cash server.
  std::string server = FServices.Kernel->ThisServer();
  std::string cashServer = server.empty() ? std::string() : FSettings.Server;
  if (server.empty())
    if (auto st = FServices.Catalogue->GetCurrentStation()) server = st->NetName;
  FServices.Catalogue->WatchOwnStation(server, cashServer, [this](const std::string& message, bool configuration) {
    ShellLog(kLogAreaGeneral, message);
    WriteStartupStatus(message, true, false);
    FStationChange = configuration ? TStationChange::Configuration : TStationChange::Station;
    RequestShutdown();
  });
}

void TfmMorlexers::StartPrintersAndAnnounce() {
  FServices.Printers->SetParamsServerName(FSettings.Server);
  FServices.Printers->StartPrinters();
  FServices.Printers->FirePrinterServerReadyEvent();
  if (FSettings.KestrixTestMessages == 0) FServices.Kernel->IgnoreKernelTestMessages();
}

void TfmMorlexers::StartHTTPServer() {
  auto st = FServices.Catalogue->GetCurrentStation();
  if (!st) RaisePending(0, "StartHTTPServer: no current station");
  THTTPStartParams p;
  p.NetName = FServices.Kernel->ThisServer();
  p.ExeFolder = FExeFolder;
  p.BindAddr = st->HTTPBindAddr;
  p.Port = st->HTTPServPort;
  p.TLSMinimum = FSettings.TLSVersionMinimum;
  p.Flags = static_cast<uint8_t>((st->HTTPGetAvail ? kHTTPFlagRetryBind : 0) | (FSettings.UseOldSSL23 ? kHTTPFlagOldSSL : 0));
  p.ParamText = FServices.Orders->GetParamText(kParamHttp);
  p.AuthMode = FSettings.HttpAuthMode;
  // The port and the address are the station's, from the reference data:
  // that is where the operator changes them.
  p.ServingChanged = [station = st->Name, port = p.Port, addr = p.BindAddr](const std::string& failure) {
    SetNotServing("HTTPS server",
                  failure.empty() ? std::string()
                                  : FormatText("the HTTPS server (port %d) is not running: %s. The port is the "
                                               "station's HTTPSERVPORT and the address its HTTPBINDADDR (%s) in the "
                                               "reference data (station \"%s\"): free the port or change "
                                               "HTTPSERVPORT; the server is tried again every minute",
                                               port, failure.c_str(), addr.empty() ? "empty: every address" : addr.c_str(),
                                               station.c_str()));
  };
  // A TLS minimum the server does not take is the configuration's fault: no
  // free port and no retry would help, so the server is not tried at all.
  if (const std::string values = p.Port != 0 ? FServices.Remote->RefusedTLSMinimum(p.TLSMinimum) : std::string();
      !values.empty()) {
    SetNotServing("HTTPS server",
                  FormatText("the HTTPS server (port %d) is not started: [Config] TLSVersionMinimum=%s in %s is none "
                             "of the values it takes: %s; change it and start the program again",
                             p.Port, p.TLSMinimum.c_str(), FCmd.IniFile().c_str(), values.c_str()));
    FServices.Orders->SetPluginValue("httpport", "0");
    FHttpPort = 0;
    return;
  }
  // A station without a port has no HTTP server: nothing starts, and the
  // port in use is 0.
  if (p.Port != 0) WriteStartupStatus("Starting the HTTP server", true, false);
  int port = 0;
  FServices.Remote->StartHTTPDaemon(p, port);
  FServices.Orders->SetPluginValue("httpport", std::to_string(port));
  FHttpPort = port;
}

void TfmMorlexers::WMStartServer() {
  if (FStarted) return;  // the start message runs once
  FStarted = true;
  SetProgramStopping(true);
  FServices.Tasks->SetTaskDriverSuspended(false);
  {
    // The start runs inside this message: while it waits for the cash
    // server its calls leave the loop running (signals, timers, the status
    // view), and a stop drops the call under way.
    TLoopPumpingCalls pumping(FLoop);
    try {
      WriteStartupStatus("Checking for updates", true, false);
      if (!CheckSelfUpdateAtStart()) return;
      InitServer();
      if (FShutdownRequested) throw TStartupStopped();
      FTimer = FLoop.SetTimer(1000, [this] { Timer1Timer(); });
      if (FServices.Remote->HasHTTPServer()) StartHTTPServer();
      FServices.Catalogue->SetStationStarted(true);
      SetStationStartedFlag(true);
      if (FShutdownRequested) throw TStartupStopped();
      SetProgramStopping(false);
      WriteStartupStatus("Started", true, false);
    } catch (...) {
      RethrowIfTaskTerminate();
      FEnabled = false;
      if (FShutdownRequested) {
        // A stop asked for while the start waited (for the cash server) ends
        // the start; that is no failure of it, whatever the step under way
        // answered when its call was dropped.
        ReportStartupStopped();
      } else {
        FStartupFailed = true;
        // Said once where the operator looks: the step that failed has
        // mostly said why already (the unknown station, the database); the
        // status shows it whole where statuses show, and a plain log, which
        // has the error line just above, only that the start failed.
        int code = 0;
        CurrentExceptionText(code, FFailureText);
        if (!ShellShowedLastError(code, FFailureText)) FFailureText = ShowException("Start-up");
        WriteStartupStatus("Start-up failed: " + FFailureText, true, false, std::string("Start-up failed"));
        RequestShutdown();
      }
    }
  }
  FVisible = true;
  try {
    FListening = true;
    FShiftHandle = 0;
    FServices.Kernel->ListenKernelEvent(kShiftClosureEvent, FSettings.Server, FShiftHandle, this,
                                        [this](const TEventBlock& b) { OnCashServerShiftEvent(b); });
    FUpdateHandle = 0;
    FServices.Kernel->ListenKernelEvent(kSelfUpdateEvent, FSettings.Server, FUpdateHandle, this,
                                        [this](const TEventBlock& b) { OnSelfUpdateEvent(b); });
  } catch (...) {
    RethrowIfTaskTerminate();
    ShowException("ListenKernelEvent");
  }
  Changed();
}

void TfmMorlexers::RequestShutdown() {
  FShutdownRequested = true;
  SetProgramStopping(true);
  SetProgramStopRequested(true);
  BeginStop();
  try {
    FServices.Remote->StopHTTPServer();
  } catch (...) {
    RethrowIfTaskTerminate();
    ShowException("StopHTTPServer");
  }
  if (TerminateApplication) TerminateApplication();
}

void TfmMorlexers::Timer1Timer() {
  bool connected = false;
  try {
    connected = FServices.Kernel->IsConnected(FSettings.Server);
  } catch (...) {
    RethrowIfTaskTerminate();
  }
  FLabel1 = FSettings.Server + (connected ? " connected" : " disconnected !");
  // The service manager's status follows the connection once the server runs.
  if (!FStartupFailed && !FShutdownRequested && connected != FShownConnected) {
    FShownConnected = connected;
    WriteStartupStatus(FLabel1, true, false);
  }
  int count = 0;
  try {
    count = FServices.Printers->GetPrintersCount();
  } catch (...) {
    RethrowIfTaskTerminate();
  }
  FGridRows = count > 0 ? count + 1 : 2;
  Changed();
}

std::string TfmMorlexers::GridText(int row, int column) const {
  if (column < 0 || column >= GridColumnCount) return {};
  if (row == 0) return GridHeader[column];
  try {
    return FServices.Printers->GetPrintersGridText(row - 1, GridSourceColumn[column]);
  } catch (...) {
    RethrowIfTaskTerminate();
    return {};
  }
}

void TfmMorlexers::btnRestoreClick() {
  FVisible = true;
  Changed();
}

bool TfmMorlexers::FormClose() { return false; }

void TfmMorlexers::OnCashServerShiftEvent(const TEventBlock& block) {
  int32_t closed = EventBlockInt(block, kEventHeaderSize + 4);
  ShellLog(kLogAreaGeneral, FormatText("Shift event from the cash server (closed: %d)", closed));
  if (closed != 1) return;
  auto st = FServices.Catalogue->GetCurrentStation();
  if (!st) return;
  switch (st->AfterShiftClosure) {
    case ascReboot:
    case ascShutdown: {
      bool reboot = st->AfterShiftClosure == ascReboot;
      ShellLog(kLogAreaGeneral, reboot ? "Shift closed: restarting the machine" : "Shift closed: powering off");
      if (!FServices.Power->RebootOrPowerOff(reboot))
        ShellLogError(0, reboot ? "Can not restart the machine after the shift closure"
                                : "Can not power off the machine after the shift closure");
      break;
    }
    case ascQuitToOS:
      FServices.Tasks->RunSynchroProc([this] { RequestShutdown(); }, this);
      break;
    default:
      break;
  }
}

void TfmMorlexers::OnSelfUpdateEvent(const TEventBlock& block) {
  int32_t value = EventBlockInt(block, kEventHeaderSize);
  ShellLog(kLogAreaGeneral, FormatText("Self-update event from the cash server (%d)", value));
  if (value > 0) return;
  const std::string& iniName = FCmd.IniFile();
  TIniFile ini(iniName);
  std::string station = ini.ReadString("Config", "Station", "ST01");
  if (FServices.SelfUpdate->RestartSelf(station))
    FServices.Tasks->RunSynchroProc([this] { RequestShutdown(); }, this);
  else
    ShellLogError(0, "Self update requested by the server, but the restart could not be launched");
}

void TfmMorlexers::DispatchDeviceSignal(const TTaskSignal& signal) { qv::DispatchDeviceSignal(FServices, signal); }

void DispatchDeviceSignal(const TShellServices& services, const TTaskSignal& signal) {
  if (IsCardReaderSignal(signal.Code)) {
    services.Scripts->ProcessMcrInput(static_cast<int>(signal.Code), static_cast<int>(signal.Param2), signal.Text);
    return;
  }
  if (signal.Code != kCookCallSignal || (signal.Param1 & 0xFF) != 0x15) return;
  int key = static_cast<int>((signal.Param1 >> 8) & 0xFF);
  int itemIdent = static_cast<int32_t>(signal.Param2);
  int kind = 0, ident = 0;
  std::string text;
  // The cook's-call item is an employee of the reference data.
  if (!services.Catalogue->FindReferentItem(kRefEmployees, itemIdent)) return;
  if (!services.Station->FindCookCallConfig(key, kind, ident, text)) return;
  auto group = services.Catalogue->GetCurrentCashGroupNetName();
  if (!group) return;
  int64_t when = DateTimeToMs(NowDateTime() + services.Orders->GetParamTimeForItem(kParamCookCallTime, itemIdent));
  services.Kernel->RPCExecVarRec(*group, "RPCWaiterNotifyMessage",
                                 {TRPCArg(int32_t(ident)), TRPCArg(int32_t(itemIdent)), TRPCArg(text),
                                  TRPCArg(when), TRPCArg(int32_t(6)), TRPCArg(int32_t(kind))},
                                 0);
}

void DeviceSignalsDispatcherTask(const TShellServices& services, ITaskContext& ctx) {
  for (;;) {
    TTaskSignal signal;
    if (!ctx.WaitSignal(signal)) continue;
    try {
      DispatchDeviceSignal(services, signal);
    } catch (...) {
      RethrowIfTaskTerminate();
      ShowException("DeviceSignalsDispatcherTask");
    }
  }
}

void PingServerTask(IKernel& kernel, const std::string& server, ITaskContext& ctx) {
  for (;;) {
    TTaskSignal signal;
    ctx.GetSignalWithTimeOut(signal, kPingIntervalMs);
    try {
      kernel.RPCPing(server);
    } catch (...) {
      RethrowIfTaskTerminate();
    }
  }
}

}  // namespace qv
