#pragma once
// The services that the launcher and the start-up sequence reach in other
// subsystems. Each subsystem implements its interface and hands it to the
// shell at start (TShellServices); until then recording stand-ins serve
// (shell/standins.h).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/tasks/taskintf.h"

namespace qv {

class TIniFile;

// ---- Network kernel ------------------------------------------------------

// An event parameter block: a 44-byte header followed by the payload.
using TEventBlock = std::vector<uint8_t>;
constexpr size_t kEventHeaderSize = 44;
// The 32-bit little-endian value at a byte offset of the block (0 when short).
int32_t EventBlockInt(const TEventBlock& block, size_t offset);

// A tagged remote-call argument.
using TRPCArg = std::variant<int32_t, int64_t, std::string>;
using TRPCArgs = std::vector<TRPCArg>;

class IKernel {
 public:
  using TEventHandler = std::function<void(const TEventBlock&)>;
  virtual ~IKernel() = default;
  virtual std::string ThisServer() = 0;
  virtual bool RPCPing(const std::string& server) = 0;
  virtual bool IsConnected(const std::string& server) = 0;
  // Subscribes owner to an event of a server; handle is 0 on entry and the
  // subscription's handle on return. Handlers run on the kernel's threads.
  virtual bool ListenKernelEvent(int event, const std::string& server, uint32_t& handle, const void* owner,
                                 TEventHandler handler) = 0;
  // Ends every subscription of owner.
  virtual void StopListenObjectEvents(const void* owner) = 0;
  virtual void IgnoreKernelTestMessages() = 0;
  // The raising remote call; results are not used by the shell.
  virtual void RPCExecVarRec(const std::string& server, const std::string& function, const TRPCArgs& args,
                             int timeoutMs) = 0;
  // Called once at program end.
  virtual void RPCFinalize() = 0;
};

// ---- Coded errors ----------------------------------------------------------

class IErrorManager {
 public:
  virtual ~IErrorManager() = default;
  // Applies a list of error numbers (the DebugMessages setting).
  virtual void ApplyErrorCodeList(const std::string& list) = 0;
  // The calling thread's last coded error; number 0 when there is none.
  virtual void GetLastError(int& number, std::string& text) = 0;
};

// ---- Station start-up and station devices ----------------------------------

class IStationStartup {
 public:
  virtual ~IStationStartup() = default;
  // Joins the network under the station name, greets the cash server, loads
  // the reference data; false with the reason as the last coded error.
  virtual bool StationStartup(const TIniFile& ini, const std::string& versionText, const std::string& tlsMinimum,
                              int handshakeValue) = 0;
  virtual bool InitDevices(TTaskHandle deviceSignalsTask) = 0;
  virtual void DoneDevices() = 0;
  // The cook's-call configuration of a key: message kind, recipient ident, text.
  virtual bool FindCookCallConfig(int key, int& kind, int& ident, std::string& text) = 0;
};

// ---- Reference catalogue ---------------------------------------------------

// The fields of the own station record that the shell reads.
struct TStationInfo {
  std::string Name;
  std::string NetName;
  int AfterShiftClosure = 0;  // see TAfterShiftClosure
  std::string HTTPBindAddr;
  int HTTPServPort = 0;
  bool HTTPGetAvail = false;
};

// What the station does when the cash server closes its shift.
enum TAfterShiftClosure : int { ascContinue = 0, ascReboot = 1, ascShutdown = 2, ascQuitToOS = 5 };

class ICatalogue {
 public:
  virtual ~ICatalogue() = default;
  virtual std::optional<TStationInfo> GetCurrentStation() = 0;
  // The network name of the current cash group; nullopt without one.
  virtual std::optional<std::string> GetCurrentCashGroupNetName() = 0;
  virtual void SetStationStarted(bool started) = 0;
  // Whether reference collection refNo holds an item with that ident.
  virtual bool FindReferentItem(int refNo, int ident) = 0;
};

// ---- Device and printer management -----------------------------------------

class IPrinters {
 public:
  virtual ~IPrinters() = default;
  virtual bool InitStationLowLevel() = 0;
  virtual void SetParamsServerName(const std::string& server) = 0;
  virtual void StartPrinters() = 0;
  virtual void FirePrinterServerReadyEvent() = 0;
  virtual void StopPrinters() = 0;
  virtual void DonePrinters() = 0;
  virtual int GetPrintersCount() = 0;
  virtual std::string GetPrintersGridText(int row, int column) = 0;
};

// ---- Script host -----------------------------------------------------------

class IScriptHost {
 public:
  virtual ~IScriptHost() = default;
  virtual void ProcessMcrInput(int signal, int device, const std::string& text) = 0;
};

// ---- Order model -----------------------------------------------------------

class IOrderModel {
 public:
  virtual ~IOrderModel() = default;
  // System parameter of the current cash state as text (empty without one).
  virtual std::string GetParamText(int number) = 0;
  // A time parameter (in days) evaluated for a reference item.
  virtual double GetParamTimeForItem(int number, int itemIdent) = 0;
  virtual void SetPluginValue(const std::string& name, const std::string& value) = 0;
};

// ---- Reference-data synchronisation ----------------------------------------

class IRefSync {
 public:
  virtual ~IRefSync() = default;
  // Marks the reference manager stopping (no new server transactions).
  virtual void SetReferenceManagerStopping() = 0;
  // The number of server transactions still open.
  virtual int OpenServerTransactions() = 0;
  virtual void StopReferenceManager() = 0;
  virtual std::string FormatVersionText(const std::string& version) = 0;
};

// ---- Remote interfaces -----------------------------------------------------

struct THTTPStartParams {
  std::string NetName;
  std::string ExeFolder;
  std::string BindAddr;
  int Port = 0;
  std::string TLSMinimum;
  uint8_t Flags = 0;  // 2: GET allowed, 8: old SSL
  std::string ParamText;  // system parameter 301
  int AuthMode = 0;
};

class IRemoteInterfaces {
 public:
  virtual ~IRemoteInterfaces() = default;
  // Registers the remote function "VarRecExecuteXML".
  virtual void RegisterXMLExecuteFunction() = 0;
  // Starts the HTTP server; false (port 0) when it does not run.
  virtual bool StartHTTPDaemon(const THTTPStartParams& params, int& portInUse) = 0;
  virtual void StopHTTPServer() = 0;
};

// ---- Self-update -----------------------------------------------------------

class ISelfUpdate {
 public:
  virtual ~ISelfUpdate() = default;
  // 1: carry on; 0: files were swapped and a restart is due.
  virtual int RunSelfUpdateCheck(const std::string& iniFile, int kind, const std::string& station,
                                 const std::string& server) = 0;
  // True when the restart was launched (the caller then shuts down).
  virtual bool RestartSelf(const std::string& station) = 0;
};

// ---- The machine -----------------------------------------------------------

class ISystemPower {
 public:
  virtual ~ISystemPower() = default;
  // Restarts (reboot) or powers off the machine; false when it was refused.
  virtual bool RebootOrPowerOff(bool reboot) = 0;
};

// Everything the shell reaches; none of the pointers may be null.
struct TShellServices {
  ITaskHost* Tasks = nullptr;
  IKernel* Kernel = nullptr;
  IErrorManager* Errors = nullptr;
  IStationStartup* Station = nullptr;
  ICatalogue* Catalogue = nullptr;
  IPrinters* Printers = nullptr;
  IScriptHost* Scripts = nullptr;
  IOrderModel* Orders = nullptr;
  IRefSync* RefSync = nullptr;
  IRemoteInterfaces* Remote = nullptr;
  ISelfUpdate* SelfUpdate = nullptr;
  ISystemPower* Power = nullptr;
};

}  // namespace qv
