#pragma once
// Recording stand-ins for the subsystems that the shell reaches, for the
// shell's tests (the program never links them): every call is recorded by
// name (with its arguments where they matter), results come from public
// fields, and a name in Fail makes that call fail.
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/eventloop.h"
#include "shell/shellintf.h"
#include "platform/mutex.h"

namespace qv {

class TStandInServices : public ITaskHost,
                         public IKernel,
                         public IErrorManager,
                         public IStationStartup,
                         public ICatalogue,
                         public IPrinters,
                         public IScriptHost,
                         public IOrderModel,
                         public IRefSync,
                         public IRemoteInterfaces,
                         public ISelfUpdate,
                         public ISystemPower {
 public:
  // loop: where synchronised procedures run (nullptr: at once).
  explicit TStandInServices(platform::TEventLoop* loop = nullptr) : FLoop(loop) {}

  // All interfaces of this object; tasks and power may be replaced afterwards.
  TShellServices Services();

  // ---- recording
  std::vector<std::string> Calls() const;
  // The calls whose name (text before '(') is one of names, in order.
  std::vector<std::string> CallsOf(const std::set<std::string>& names) const;
  bool Called(const std::string& name) const;
  // Called after each recorded call (outside the lock).
  std::function<void(const std::string& call)> OnCall;

  // ---- results
  std::set<std::string> Fail;  // names of calls that fail (false or an exception)
  // The station record; an empty name and net name take the station given to StationStartup.
  std::optional<TStationInfo> Station = TStationInfo{};
  std::optional<std::string> CashGroupNetName;
  int PrintersCount = 0;
  std::vector<std::vector<std::string>> PrinterRows;
  bool Connected = false;
  std::string ServerName;  // ThisServer after StationStartup (the station when empty)
  int SelfUpdateResult = 1;
  std::function<void()> DuringSelfUpdateCheck;  // runs inside RunSelfUpdateCheck (a stop asked meanwhile)
  bool RestartLaunched = true;
  int OpenTransactions = 0;  // counts down by one at every question when CountDownTransactions
  bool CountDownTransactions = true;
  std::map<int, std::string> Params;
  int HttpPort = 0;
  bool HttpServer = true;  // it plays an HTTP server
  std::set<int> ReferentItems;  // idents of collection 63 that exist
  std::map<int, std::tuple<int, int, std::string>> CookCalls;  // key -> kind, ident, text

  // ---- events: delivers a block to the handler that listens to the event
  bool FireKernelEvent(int event, const TEventBlock& block);
  // ---- tasks: the bodies handed to NewTask
  std::map<std::string, std::function<void(ITaskContext&)>> TaskBodies;
  std::vector<TTaskSignal> SentSignals;

  // ITaskHost
  TTaskHandle NewTask(const std::string& name, int stackSize, std::function<void(ITaskContext&)> body) override;
  void SendSignal(TTaskHandle task, const TTaskSignal& signal) override;
  void RunSynchroProc(std::function<void()> proc, const void* owner = nullptr) override;
  void SetTaskDriverSuspended(bool suspended) override;
  void TerminateAll() override;
  // IKernel
  std::string ThisServer() override;
  bool RPCPing(const std::string& server) override;
  bool IsConnected(const std::string& server) override;
  bool ListenKernelEvent(int event, const std::string& server, uint32_t& handle, const void* owner,
                         TEventHandler handler) override;
  void StopListenObjectEvents(const void* owner) override;
  void IgnoreKernelTestMessages() override;
  void RPCExecVarRec(const std::string& server, const std::string& function, const TRPCArgs& args,
                     int timeoutMs) override;
  void RPCFinalize() override;
  std::vector<TRPCArgs> RPCArgs;  // arguments of every RPCExecVarRec
  // IErrorManager
  void ApplyErrorCodeList(const std::string& list) override;
  void GetLastError(int& number, std::string& text) override;
  // IStationStartup
  bool StationStartup(const TIniFile& ini, const std::string& versionText, const std::string& tlsMinimum,
                      int handshakeValue) override;
  bool InitDevices(TTaskHandle deviceSignalsTask) override;
  void DoneDevices() override;
  bool FindCookCallConfig(int key, int& kind, int& ident, std::string& text) override;
  // ICatalogue
  std::optional<TStationInfo> GetCurrentStation() override;
  std::optional<std::string> GetCurrentCashGroupNetName() override;
  void SetStationStarted(bool started) override;
  bool FindReferentItem(int refNo, int ident) override;
  // Keeps stop, which StationChanged calls.
  void WatchOwnStation(const std::string& serverName, const std::string& cashServer,
                       std::function<void(const std::string& message, bool configuration)> stop) override;
  void StopWatchingOwnStation() override;
  void StationChanged(const std::string& message, bool configuration);
  // IPrinters
  bool InitStationLowLevel() override;
  void SetParamsServerName(const std::string& server) override;
  void StartPrinters() override;
  void FirePrinterServerReadyEvent() override;
  void StopPrinters() override;
  void DonePrinters() override;
  int GetPrintersCount() override;
  std::string GetPrintersGridText(int row, int column) override;
  // IScriptHost
  void ProcessMcrInput(int signal, int device, const std::string& text) override;
  // IOrderModel
  std::string GetParamText(int number) override;
  double GetParamTimeForItem(int number, int itemIdent) override;
  void SetPluginValue(const std::string& name, const std::string& value) override;
  // IRefSync
  void SetReferenceManagerStopping() override;
  int OpenServerTransactions() override;
  void StopReferenceManager() override;
  std::string FormatVersionText(const std::string& version) override;
  // IRemoteInterfaces
  void RegisterXMLExecuteFunction() override;
  bool HasHTTPServer() const override { return HttpServer; }
  bool StartHTTPDaemon(const THTTPStartParams& params, int& portInUse) override;
  void StopHTTPServer() override;
  // ISelfUpdate
  int RunSelfUpdateCheck(const std::string& iniFile, int kind, const std::string& station,
                         const std::string& server) override;
  bool RestartSelf(const std::string& station) override;
  // ISystemPower
  bool RebootOrPowerOff(bool reboot) override;

 private:
  // Records the call; true when it is to fail.
  bool Record(const std::string& name, const std::string& args = "");
  mutable platform::TRecursiveMutex FLock;
  platform::TEventLoop* FLoop;
  std::vector<std::string> FCalls GUARDED_BY(FLock);
  std::function<void(const std::string&, bool)> FStationStop GUARDED_BY(FLock);
  struct TListen {
    int Event;
    const void* Owner;
    TEventHandler Handler;
  };
  std::vector<TListen> FListens GUARDED_BY(FLock);
  std::string FStationName GUARDED_BY(FLock);
  int FLastError GUARDED_BY(FLock) = 0;
  std::string FLastErrorText GUARDED_BY(FLock);
  TTaskHandle FNextTask GUARDED_BY(FLock) = 1;
};

}  // namespace qv
