/*
 * Plays the shell's subsystems in one object: calls are noted as text, and answers come from
 * fields that a test sets beforehand. Most methods go through Record, which stores the call,
 * decides from Fail whether it fails, and runs the test's hook; the method then turns that
 * decision into false or an exception, or ignores it. Handlers, task bodies and the station's stop
 * function are kept rather than run, so the test chooses when events happen. One recursive lock
 * guards the recorded state, and it is released before test hooks, event handlers or the stop
 * function are called.
 */
#include "testing/standins.h"

#include "base/errors/logareas.h"
#include "base/errors/raise_pending.h"
#include "base/io/inifile.h"
#include "base/text/version.h"
#include "shell/shelllog.h"
#include "platform/mutex.h"

namespace qv {

namespace {
// The number Record stores as the last error and the raising methods pass on, so both ways of
// failing show the same code.
constexpr int kStandInFailure = 9999;
}

// Every pointer leads to this one object, so it must outlive the returned struct and its copies.
TShellServices TStandInServices::Services() {
  TShellServices s;
  s.Tasks = this;
  s.Kernel = this;
  s.Errors = this;
  s.Station = this;
  s.Catalogue = this;
  s.Printers = this;
  s.Scripts = this;
  s.Orders = this;
  s.RefSync = this;
  s.Remote = this;
  s.SelfUpdate = this;
  s.Power = this;
  return s;
}

// Returns true for failure, which is why methods answering success negate it. With "RPCPing" in
// Fail, RPCPing("S1") is stored as "RPCPing(S1)", the last error text becomes "RPCPing failed" and
// the caller gets false. The last error is not reset by later calls that succeed.
bool TStandInServices::Record(const std::string& name, const std::string& args) {
  std::string call = name + "(" + args + ")";
  bool fail;
  {
    platform::TLockGuard g(FLock);
    FCalls.push_back(call);
    fail = Fail.count(name) != 0;
    if (fail) {
      FLastError = kStandInFailure;
      FLastErrorText = name + " failed";
    }
  }
  // Runs after the call is stored, so the hook already finds it in Calls(), but before the calling
  // method does the rest of its work.
  if (OnCall) OnCall(call);
  return fail;
}

std::vector<std::string> TStandInServices::Calls() const {
  platform::TLockGuard g(FLock);
  return FCalls;
}

std::vector<std::string> TStandInServices::CallsOf(const std::set<std::string>& names) const {
  std::vector<std::string> r;
  // Only the text before the first '(' is compared, so parentheses inside the arguments do no
  // harm.
  for (const auto& c : Calls())
    if (names.count(c.substr(0, c.find('('))) != 0) r.push_back(c);
  return r;
}

bool TStandInServices::Called(const std::string& name) const { return !CallsOf({name}).empty(); }

bool TStandInServices::FireKernelEvent(int event, const TEventBlock& block) {
  // The handlers are copied first, so one that starts or stops listening changes FListens without
  // disturbing this loop. Listeners are matched by event number alone, not by the server they
  // named. The answer is false when nobody listens.
  std::vector<TEventHandler> handlers;
  {
    platform::TLockGuard g(FLock);
    for (const auto& l : FListens)
      if (l.Event == event) handlers.push_back(l.Handler);
  }
  for (auto& h : handlers) h(block);
  return !handlers.empty();
}

// ---- ITaskHost

TTaskHandle TStandInServices::NewTask(const std::string& name, int, std::function<void(ITaskContext&)> body) {
  Record("NewTask", name);
  platform::TLockGuard g(FLock);
  TaskBodies[name] = std::move(body);
  return FNextTask++;
}

void TStandInServices::SendSignal(TTaskHandle, const TTaskSignal& signal) {
  platform::TLockGuard g(FLock);
  SentSignals.push_back(signal);
}

void TStandInServices::RunSynchroProc(std::function<void()> proc, const void*) {
  Record("RunSynchroProc");
  // Without a loop the procedure has finished when this returns; with one it is only queued, and
  // runs when the loop gets to it.
  if (FLoop)
    FLoop->Post(std::move(proc));
  else
    proc();
}

void TStandInServices::SetTaskDriverSuspended(bool suspended) {
  Record("SetTaskDriverSuspended", suspended ? "1" : "0");
}

void TStandInServices::TerminateAll() { Record("TerminateAll"); }

// ---- IKernel

std::string TStandInServices::ThisServer() {
  platform::TLockGuard g(FLock);
  // Until StationStartup succeeds the station name is empty, so without a ServerName the answer is
  // empty too.
  return ServerName.empty() ? FStationName : ServerName;
}

bool TStandInServices::RPCPing(const std::string& server) { return !Record("RPCPing", server); }

bool TStandInServices::IsConnected(const std::string& server) {
  // The result of Record is ignored: a name in Fail sets the last error here, but the answer still
  // comes from Connected.
  Record("IsConnected", server);
  return Connected;
}

bool TStandInServices::ListenKernelEvent(int event, const std::string& server, uint32_t& handle, const void* owner,
                                         TEventHandler handler) {
  // A refused listen leaves handle untouched and stores no handler.
  if (Record("ListenKernelEvent", std::to_string(event) + "," + server)) return false;
  platform::TLockGuard g(FLock);
  FListens.push_back({event, owner, std::move(handler)});
  // The handle is the list's length after adding, so the first listener gets 1. Removal goes by
  // owner, not by this number.
  handle = static_cast<uint32_t>(FListens.size());
  return true;
}

void TStandInServices::StopListenObjectEvents(const void* owner) {
  Record("StopListenObjectEvents");
  platform::TLockGuard g(FLock);
  std::erase_if(FListens, [owner](const TListen& l) { return l.Owner == owner; });
}

void TStandInServices::IgnoreKernelTestMessages() { Record("IgnoreKernelTestMessages"); }

void TStandInServices::RPCExecVarRec(const std::string& server, const std::string& function, const TRPCArgs& args,
                                     int) {
  // The arguments are kept before the failure is raised, so RPCArgs gains an entry for failed
  // calls as well.
  bool fail = Record("RPCExecVarRec", server + "," + function);
  {
    platform::TLockGuard g(FLock);
    RPCArgs.push_back(args);
  }
  if (fail) RaisePending(kStandInFailure, "RPCExecVarRec failed");
}

void TStandInServices::RPCFinalize() { Record("RPCFinalize"); }

// ---- IErrorManager

void TStandInServices::ApplyErrorCodeList(const std::string& list) { Record("ApplyErrorCodeList", list); }

void TStandInServices::GetLastError(int& number, std::string& text) {
  platform::TLockGuard g(FLock);
  number = FLastError;
  text = FLastErrorText;
}

// ---- IStationStartup

bool TStandInServices::StationStartup(const TIniFile& ini, const std::string& versionText,
                                      const std::string& tlsMinimum, int handshakeValue) {
  // The station name falls back to ST01 when the configuration has none. A failed startup is
  // recorded with that name but changes neither FStationName nor the station record.
  std::string station = ini.ReadString("Config", "Station", "ST01");
  if (Record("StationStartup", station + "," + versionText + "," + std::to_string(handshakeValue))) return false;
  platform::TLockGuard g(FLock);
  FStationName = station;
  // Only empty names are filled in, so a test that set its own Name or NetName keeps it.
  if (Station && Station->NetName.empty()) Station->NetName = station;
  if (Station && Station->Name.empty()) Station->Name = station;
  return true;
}

bool TStandInServices::InitDevices(TTaskHandle) { return !Record("InitDevices"); }

void TStandInServices::DoneDevices() {
  // There is no return value to carry a failure, so it is raised as an exception; the printer and
  // reference manager stops do the same.
  if (Record("DoneDevices")) RaisePending(kStandInFailure, "DoneDevices failed");
}

bool TStandInServices::FindCookCallConfig(int key, int& kind, int& ident, std::string& text) {
  Record("FindCookCallConfig", std::to_string(key));
  platform::TLockGuard g(FLock);
  auto it = CookCalls.find(key);
  // For an unknown key the three outputs keep what the caller had in them.
  if (it == CookCalls.end()) return false;
  std::tie(kind, ident, text) = it->second;
  return true;
}

// ---- ICatalogue

std::optional<TStationInfo> TStandInServices::GetCurrentStation() {
  platform::TLockGuard g(FLock);
  return Station;
}

std::optional<std::string> TStandInServices::GetCurrentCashGroupNetName() {
  platform::TLockGuard g(FLock);
  return CashGroupNetName;
}

void TStandInServices::SetStationStarted(bool started) {
  // A failure is raised before the log line, so "Started ON" or "Started OFF" is logged only for a
  // successful call.
  if (Record("SetStationStarted", started ? "1" : "0")) RaisePending(kStandInFailure, "SetStationStarted failed");
  ShellLog(kLogAreaGeneral, started ? "Started ON" : "Started OFF");
}

void TStandInServices::WatchOwnStation(const std::string& serverName, const std::string& cashServer,
                                       std::function<void(const std::string& message, bool configuration)> stop) {
  Record("WatchOwnStation", serverName + "," + cashServer);
  platform::TLockGuard g(FLock);
  FStationStop = std::move(stop);
}

void TStandInServices::StopWatchingOwnStation() {
  Record("StopWatchingOwnStation");
  platform::TLockGuard g(FLock);
  FStationStop = nullptr;
}

void TStandInServices::StationChanged(const std::string& message, bool configuration) {
  std::function<void(const std::string&, bool)> stop;
  {
    platform::TLockGuard g(FLock);
    // Works on a copy, so the stop function may itself call StopWatchingOwnStation, which clears
    // the stored one. Without a watcher nothing happens.
    stop = FStationStop;
  }
  if (stop) stop(message, configuration);
}

bool TStandInServices::FindReferentItem(int refNo, int ident) {
  Record("FindReferentItem", std::to_string(refNo) + "," + std::to_string(ident));
  platform::TLockGuard g(FLock);
  // The collection number is only recorded; the ident alone decides.
  return ReferentItems.count(ident) != 0;
}

// ---- IPrinters

bool TStandInServices::InitStationLowLevel() { return !Record("InitStationLowLevel"); }

void TStandInServices::SetParamsServerName(const std::string& server) { Record("SetParamsServerName", server); }

void TStandInServices::StartPrinters() {
  if (Record("StartPrinters")) RaisePending(kStandInFailure, "StartPrinters failed");
}

void TStandInServices::FirePrinterServerReadyEvent() {
  if (Record("FirePrinterServerReadyEvent")) RaisePending(kStandInFailure, "FirePrinterServerReadyEvent failed");
}

void TStandInServices::StopPrinters() {
  if (Record("StopPrinters")) RaisePending(kStandInFailure, "StopPrinters failed");
}

void TStandInServices::DonePrinters() {
  if (Record("DonePrinters")) RaisePending(kStandInFailure, "DonePrinters failed");
}

int TStandInServices::GetPrintersCount() {
  platform::TLockGuard g(FLock);
  return PrintersCount;
}

std::string TStandInServices::GetPrintersGridText(int row, int column) {
  platform::TLockGuard g(FLock);
  // Row and column count from 0, and a cell outside the grid is empty. With the single row {"P1",
  // "OK"}, (0,1) gives "OK" while (0,2) and (1,0) give an empty text. PrintersCount is a separate
  // field and does not limit the rows.
  if (row < 0 || row >= static_cast<int>(PrinterRows.size())) return {};
  const auto& r = PrinterRows[row];
  return column >= 0 && column < static_cast<int>(r.size()) ? r[column] : std::string();
}

// ---- IScriptHost

void TStandInServices::ProcessMcrInput(int signal, int device, const std::string& text) {
  Record("ProcessMcrInput", std::to_string(signal) + "," + std::to_string(device) + "," + text);
}

// ---- IOrderModel

std::string TStandInServices::GetParamText(int number) {
  Record("GetParamText", std::to_string(number));
  platform::TLockGuard g(FLock);
  auto it = Params.find(number);
  return it == Params.end() ? std::string() : it->second;
}

double TStandInServices::GetParamTimeForItem(int number, int itemIdent) {
  Record("GetParamTimeForItem", std::to_string(number) + "," + std::to_string(itemIdent));
  return 0.0;
}

void TStandInServices::SetPluginValue(const std::string& name, const std::string& value) {
  Record("SetPluginValue", name + "," + value);
}

// ---- IRefSync

void TStandInServices::SetReferenceManagerStopping() { Record("SetReferenceManagerStopping"); }

int TStandInServices::OpenServerTransactions() {
  Record("OpenServerTransactions");
  platform::TLockGuard g(FLock);
  // Answers the count before lowering it: starting from 2, successive calls give 2, 1, 0, 0, so a
  // caller waiting for zero gets there. With CountDownTransactions off the number stays as set.
  int open = OpenTransactions;
  if (CountDownTransactions && OpenTransactions > 0) --OpenTransactions;
  return open;
}

void TStandInServices::StopReferenceManager() {
  if (Record("StopReferenceManager")) RaisePending(kStandInFailure, "StopReferenceManager failed");
}

std::string TStandInServices::FormatVersionText(const std::string& version) { return FormatVersion(version); }

// ---- IRemoteInterfaces

void TStandInServices::RegisterXMLExecuteFunction() { Record("RegisterXMLExecuteFunction"); }

bool TStandInServices::StartHTTPDaemon(const THTTPStartParams& params, int& portInUse) {
  // Record stands first in the condition, so a start with port 0 is recorded too before it is
  // refused.
  if (Record("StartHTTPDaemon", std::to_string(params.Port) + "," + std::to_string(params.Flags)) ||
      params.Port == 0) {
    portInUse = 0;
    return false;
  }
  // A nonzero HttpPort replaces the requested port, which lets a test act out a server that ended
  // up on another one.
  portInUse = HttpPort ? HttpPort : params.Port;
  return true;
}

void TStandInServices::StopHTTPServer() { Record("StopHTTPServer"); }

// ---- ISelfUpdate

int TStandInServices::RunSelfUpdateCheck(const std::string&, int kind, const std::string& station,
                                         const std::string& server) {
  Record("RunSelfUpdateCheck", std::to_string(kind) + "," + station + "," + server);
  // Runs before the result is read, so the hook can still change SelfUpdateResult for this very
  // call.
  if (DuringSelfUpdateCheck) DuringSelfUpdateCheck();
  return SelfUpdateResult;
}

bool TStandInServices::RestartSelf(const std::string& station) {
  Record("RestartSelf", station);
  return RestartLaunched;
}

// ---- ISystemPower

bool TStandInServices::RebootOrPowerOff(bool reboot) { return !Record("RebootOrPowerOff", reboot ? "1" : "0"); }

}  // namespace qv
