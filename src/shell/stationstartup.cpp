#include "shell/stationstartup.h"

#include "base/errors/logareas.h"
#include "base/log/techdata.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "platform/clock.h"
#include "refs/functions/refserverfuncs.h"
#include "shell/netstartup.h"
#include "shell/refdb.h"
#include "shell/shelllog.h"
#include "shell/shellsvc.h"

namespace qv {

void SleepPumpingLoop(platform::TEventLoop& loop, int ms) {
  const int64_t deadline = platform::Clock().NowMs() + ms;
  while (!loop.Terminated()) {
    const int64_t left = deadline - platform::Clock().NowMs();
    if (left <= 0) break;
    loop.WaitForInput(platform::THandle{}, static_cast<int32_t>(std::min<int64_t>(left, 50)));
    loop.ProcessMessages();
    // The other tasks (a trusted task a kernel thread waits for) run too.
    if (!GetNoSwitchMode()) SwitchTasks();
  }
}

TStationStartup::TStationStartup(TStationStartupDeps deps) : FDeps(std::move(deps)) {
  TStationDevicesOptions o;
  o.Status = [this](const std::string& text, bool newLine, bool toLog) { StationStatus(text, newLine, toLog); };
  o.Memory = FDeps.Memory;
  o.ReleaseAtDone = [refs = FDeps.Refs] { refs->ReleaseReserveSwitcher(); };
  FDevices = std::make_unique<TStationDevices>(*FDeps.DeviceData, *FDeps.Tasks, std::move(o));
}

TStationStartup::~TStationStartup() = default;

void TStationStartup::StationStatus(const std::string& text, bool newLine, bool toLog) {
  if (FLineEnded) FStatusLine.clear();
  FStatusLine += text;
  FLineEnded = newLine;
  if (FDeps.StatusSink)
    FDeps.StatusSink(FStatusLine);
  else
    WriteStartupStatus(FStatusLine, newLine, false);
  if (toLog) ShellLog(kLogAreaStationStatus, text);
}

void TStationStartup::Sleep(int ms) {
  if (FDeps.Sleep)
    FDeps.Sleep(ms);
  else
    TaskSleep(ms);
}

bool TStationStartup::Stopped() const { return FDeps.Cancelled && FDeps.Cancelled(); }

THandshake TStationStartup::Handshake() const {
  THandshake h;
  h.Peer = FDeps.Peer;
  h.Server = FServer;
  h.NoSetSysTime = FNoSetSysTime;
  h.ClockSetter = FDeps.ClockSetter;
  auto self = const_cast<TStationStartup*>(this);
  h.Sleep = [self](int ms) { self->Sleep(ms); };
  h.Cancelled = FDeps.Cancelled;
  h.Status = [self](const std::string& text, bool newLine, bool toLog) { self->StationStatus(text, newLine, toLog); };
  h.SetServerVersion = [refs = FDeps.Refs](const std::string& v) { refs->SetCashServerVersion(v); };
  // The wait for the cash server is said where the operator looks (stderr,
  // the log, the status lines) with the kernel's reason and the setting that
  // gives the address, once and again when the reason changes.
  h.Unreached = [server = FServer, address = FServerAddress, file = FConfigFile](const std::string& reason) {
    if (reason.empty()) {
      SetNotServingWithEnd(kCashServerPart, {}, "Cash server " + server + " reached");
      return;
    }
    // The kernel's "Server X is not reachable: why" says only why here.
    std::string why = reason;
    const std::string unreachable = "Server " + server + " is not reachable: ";
    if (why.compare(0, unreachable.size(), unreachable) == 0) why.erase(0, unreachable.size());
    SetNotServing(kCashServerPart,
                  FormatText("the cash server %s at %s ([KESTRIX] %s= in %s) is not reached: %s; the start waits "
                             "for it, trying again every %d s, and starts the printers and the HTTPS server once it "
                             "answers",
                             server.c_str(), address.empty() ? "no address" : address.c_str(), server.c_str(),
                             file.c_str(), why.c_str(), kHandshakeRetryMs / 1000));
  };
  h.FormatVersion = [refs = FDeps.Refs](const std::string& v) { return refs->FormatVersionText(v); };
  return h;
}

bool TStationStartup::ServerHandshake(const std::string& versionText, int value) {
  return qv::ServerHandshake(Handshake(), versionText, value);
}

namespace {
// Reference-server mode (off by default): the functions through which the
// configured stations change this station's reference data.
void StartReferenceServerMode(const TIniFile& ini, const std::string& versionText) {
  if (!ini.ReadBool("Config", "ReferenceServer", false)) return;
  std::vector<std::string> stations;
  std::string list = ini.ReadString("Config", "ReferenceServerStations", "");
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(start, comma - start);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) stations.push_back(name);
    start = comma + 1;
  }
  int n = StartReferenceServer(stations);
  // The stations greet this server before they load its collections.
  if (!AnswerStationHandshakes(versionText)) ShellLog(kLogAreaStationStatus, "Reference server: the handshake is not answered");
  ShellLog(kLogAreaStationStatus, FormatText("Reference server: %d functions for %d stations", n,
                                             static_cast<int>(stations.size())));
}
}  // namespace

bool TStationStartup::StationStartup(const TIniFile& ini, const std::string& versionText, const std::string& tlsMinimum,
                                     int handshakeValue) {
  const std::string station = ini.ReadString("Config", "Station", "ST01");
  FServer = ini.ReadString("Config", "Server", "CARVANE").substr(0, 31);
  FDevices->SetDebugKbd(ini.ReadBool("Config", "DEBUGKBD", true));
  StationStatus("Self name=" + station + ". Initializing network...", true, false);
  FDeps.Errors->ApplyErrorCodeList(ini.ReadString("Config", "DebugMessages", ""));
  // The error logs, the remote-call time-outs and the watchdog are set by the
  // start-up before it calls here (ApplyErrorLogSettings, ApplyWatchdogSetting, ApplyShellSettings).
  if (FDeps.JoinNetwork && !FDeps.JoinNetwork(station, ini)) return false;
  FDeps.Refs->SetUpNetworkClients(ini, station);
  // The network clients may have chosen the reserve cash server.
  if (FDeps.UplinkServer) FServer = FDeps.UplinkServer();
  FServerAddress = Trim(ini.ReadString("KESTRIX", FServer, ""));
  FConfigFile = ini.FileName();
  ClearErrorSpecials(kLogAreaStationStatus);
  ShellLog(kLogAreaStationStatus,
           FormatText("*** Quorvel 7 station started, OSType = '%s', version = '%s', name = '%s', "
                      "TLSVersionMinimum = %s ***",
                      "LINUX", FDeps.Refs->FormatVersionText(versionText).c_str(), station.c_str(),
                      tlsMinimum.c_str()));
  FNoSetSysTime = ini.ReadBool("Config", "NoSetSysTime", false);
  if (!ServerHandshake(versionText, handshakeValue)) return false;
  // A stop ends the start between its steps: nothing further is opened or asked of the server.
  if (Stopped()) return false;

  const std::string changeLogs = FDeps.Refs->ReadRefChangeLogPath(ini);
  if (!InitReferenceDatabases(ini, station, FServer, changeLogs)) return false;
  if (Stopped()) return false;

  StationStatus("Creating references...", true, false);
  StartReferenceServerMode(ini, versionText);
  FDeps.Refs->CreateReferences(FServer);
  StationStatus("Loading references...", true, false);
  FDeps.Refs->LoadReferences();
  if (FDeps.ReferencesLoaded) FDeps.ReferencesLoaded();
  StationStatus("\r\nInitializing...", true, false);
  if (FReplicated) InitRefChangeLogs(changeLogs);

  const std::string netName = FDeps.Kernel->ThisServer();
  std::optional<TStationInfo> found = FDeps.Refs->FindStation(netName);
  // A station saved on the cash server a moment ago may arrive with its
  // change events: the collections it sends are looked at again. Replicated
  // databases were brought up to date before the references loaded, and
  // without a reference database nothing arrives: the station is named at once.
  if (!found && !FReplicated && ReferenceDatabaseExists(ini, FDeps.ExeFolder)) {
    StationStatus(FormatText("Station %s not found yet: looking again in %d s", netName.c_str(),
                             FDeps.StationLookupRetryMs / 1000),
                  true, false);
    Sleep(FDeps.StationLookupRetryMs);
    if (Stopped()) return false;
    found = FDeps.Refs->FindStation(netName);
  }
  if (!found) {
    ShellLogError(kStationNotFoundCode, StationNotFoundText(ini, FDeps.ExeFolder, netName));
    return false;
  }
  FDeps.Refs->StationFound(FServer);
  // Said only for a station that exists: an unknown one ends the start
  // above, and no address would help it.
  if (FDeps.JoinNetwork) TellStationAddressMissing(ini, station);
  // The station's log list carries its network name from here on.
  try {
    TechDataRegistry()->Init("QVStation", netName);
  } catch (const Exception& e) {
    ShellLog(kLogAreaGeneral, e.Message());
  }
  StationStatus("OK", true, false);
  return true;
}

bool TStationStartup::InitReferenceDatabases(const TIniFile& ini, const std::string& station,
                                             const std::string& server, const std::string& changeLogFolder) {
  (void)changeLogFolder;  // the change logs attach to the databases later (InitRefChangeLogs)
  const TStationDatabaseFiles files = ResolveStationDatabaseFiles(ini, FDeps.ExeFolder);
  FBaseFolder = files.BaseFolder;
  if (!KnownDatabaseKind(files.Kind)) {
    ShellLogError(0, "Config/DataBaseKind \"" + files.Kind + "\" is none of SQLiteCMN, SQLiteYNX, ABSviaSQL, ABSviaUDB");
    return false;
  }
  FReplicated = FDeps.Refs->InitReplication(ini, FBaseFolder, server, station);
  platform::TSecret password;
  std::string error;
  if (!ReadDatabasePassword(ini, password, error)) {
    ShellLogError(0, error);
    return false;
  }
  return OpenStationDatabases(files, password, server, *FDeps.Refs,
                              [this](const std::string& line) { StationStatus(line, true, false); });
}

void TStationStartup::InitRefChangeLogs(const std::string& folder) {
  FDeps.Refs->InitRefChangeLogs(folder);
  if (!folder.empty()) Sleep(1000);
}

bool TStationStartup::InitDevices(TTaskHandle deviceSignalsTask) { return FDevices->InitDevices(deviceSignalsTask); }

void TStationStartup::DoneDevices() { FDevices->DoneDevices(); }

bool TStationStartup::FindCookCallConfig(int key, int& kind, int& ident, std::string& text) {
  return FDevices->FindCookCallConfig(key, kind, ident, text);
}

// ---- TLocalStation ----------------------------------------------------------------------

TLocalStation::TLocalStation(IErrorManager& errors, ITaskHost& tasks, IStationDeviceData& data,
                             IStationReferences& refs)
    : FErrors(errors), FRefs(refs) {
  TStationDevicesOptions o;
  o.ReleaseAtDone = [&refs] { refs.ReleaseReserveSwitcher(); };
  FDevices = std::make_unique<TStationDevices>(data, tasks, std::move(o));
}

TLocalStation::~TLocalStation() = default;

bool TLocalStation::StationStartup(const TIniFile& ini, const std::string& versionText, const std::string& tlsMinimum,
                                   int) {
  const std::string station = ini.ReadString("Config", "Station", "ST01");
  FDevices->SetDebugKbd(ini.ReadBool("Config", "DEBUGKBD", true));
  WriteStartupStatus("Self name=" + station + ". Without network", true, false);
  FErrors.ApplyErrorCodeList(ini.ReadString("Config", "DebugMessages", ""));
  ClearErrorSpecials(kLogAreaStationStatus);
  ShellLog(kLogAreaStationStatus,
           FormatText("*** Quorvel 7 station started, OSType = '%s', version = '%s', name = '%s', "
                      "TLSVersionMinimum = %s ***",
                      "LINUX", FRefs.FormatVersionText(versionText).c_str(), station.c_str(), tlsMinimum.c_str()));
  return true;
}

}  // namespace qv
