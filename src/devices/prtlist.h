#pragma once
// The printer list: the devices of this station, newest first, started from
// the station's device configuration and stopped at shutdown; the look-ups
// of every remote function; the print-logger table; the rows of the main
// window's device grid. One list per process (StartPrinters makes it).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/cashlow.h"
#include "devices/printers.h"
#include "devices/prtfuncs.h"
#include "devices/prtman.h"
#include "devices/stationdevs.h"
#include "platform/mutex.h"

namespace qv {

// A print-logger device: one of this station (Printer) or the ident of one
// of another station (Printer empty).
struct TPrintLoggerInfo {
  iCashPrinterPtr Printer;
  int32_t DeviceIdent = 0;
};

// What a start of the printers works with.
struct TPrintersConfig {
  IStationDeviceData* Data = nullptr;
  TCashLowLevelSupport* LowLevel = nullptr;
  std::shared_ptr<const TPrinterEnv> Env;
  // Registers the printer server's remote functions (the first start only).
  std::function<void()> RegisterRemoteFunctions;
  // The configured debug message codes, applied again after the start.
  std::string DebugMessages;
};

class TPrinters {
 public:
  TPrinters(IStationDeviceData& data, std::shared_ptr<const TPrinterEnv> env);
  ~TPrinters();
  TPrinters(const TPrinters&) = delete;
  TPrinters& operator=(const TPrinters&) = delete;

  // Loads the line's library from the drivers folder and puts its device in
  // front. A name that stands for no library there gives no device; a
  // library that is not usable raises 3504, and any failure of the device
  // takes it out again and raises 3379.
  void AddDevice(const TCashConfig& line, std::optional<int> paramRecordClass);
  // The device (driver name without regard to case, number exactly); nullptr when none.
  iCashPrinterPtr Find(const std::string& name, int32_t number);
  iCashPrinterPtr Head();
  // The device at position row (0 = the newest); nullptr when none.
  iCashPrinterPtr At(int row);
  int Count();
  // Shuts every device down and drops the list.
  void Clear();
  // The print loggers of the station's purposes; raises 3542 for a local
  // logger device that has no driver here.
  void BuildLoggerList();
  std::vector<TPrintLoggerInfo> Loggers();
  // Builds the loggers, then tells each device that all have started.
  void NotifyStarted();
  IStationDeviceData& Data() { return FData; }
  // A caller went away (the kernel's event 4 with its name at offset 82):
  // every device cancels the caller's lock, once the printers are ready.
  void OnCancelLocksEvent(const uint8_t* block, size_t size);

 private:
  IStationDeviceData& FData;
  const std::shared_ptr<const TPrinterEnv> FEnv;
  platform::TMutex FLock;  // the list changes only at start and stop; readers copy links
  iCashPrinterPtr FHead GUARDED_BY(FLock);
  std::vector<TPrintLoggerInfo> FLoggers GUARDED_BY(FLock);
};

// ---- the process's printer list
// Builds the devices of the station (after the reference data is loaded);
// raises 3379 when a device fails. PrintersReady is set when they all started.
void StartPrinters(const TPrintersConfig& config);
void StopPrinters();
void DonePrinters();
bool PrintersReady();
// The process's list (nullptr before the first start).
std::shared_ptr<TPrinters> ProcessPrinters();
// The device, raising 3100 "Printer not found %s #%d" before the start or when missing.
iCashPrinterPtr FindPrinter(const std::string& name, int32_t number);
// The device of a device item; an item of another station raises "Assertion failure".
iCashPrinterPtr FindPrinterByDevice(int32_t ident);
std::vector<TPrintLoggerInfo> PrintLoggers();
// Whether the process's list holds this very object (a reload replaces it).
bool IsListedPrinter(const TPrinter* printer);
int GetPrintersCount();

// ---- local operations on a device of the list (each finds it first: 3100)
// Unlocks for lockedFrom; nothing while the printers are not ready.
void UnlockPrinterLocal(const std::string& name, int32_t number, const std::string& lockedFrom);
void LockPrinterLocal(const std::string& name, int32_t number, const std::string& lockedFrom,
                      const std::string& lockedBy, int32_t timeoutMs, TQvDrvStatus& status, bool& locked,
                      std::string& actualLockedBy, const TLockWaitEnd& end = {});
// flags: bit 1 wait for the device, bit 0 unlock for lockedFrom afterwards.
void SendJobLocal(const std::string& name, int32_t number, const std::string& text, int32_t timeoutMs,
                  const std::string* params, int32_t flags, const std::string& lockedFrom);
// LockedBy of the device, empty when none.
std::string GetLockedBy(const std::string& name, int32_t number);
// The cash station the device is locked for: the station whose network name
// is its LockedBy; none when the device is not locked or no station has it.
std::optional<TCashStationRef> FindLockingStation(const std::string& name, int32_t number);
// The lock's time-out for a station's device: its cash parameter 9 (seconds)
// × 1000 − 2000 ms, 10000 when that is not between 0 and 10000.
int32_t StationLockTimeout(int64_t cashParam9Seconds);
// Locks a device item of this station (active in its hierarchy) for the
// station: lockedFrom its cash group's server, lockedBy its network name.
// A lock of a device that reports off-line is given back. Raises 2124
// "Printer %s(%d) not ready to print." (the item's name and number) when it
// is not locked; name and number receive the device's driver and number.
bool LockDeviceForStation(int32_t deviceIdent, int64_t cashParam9Seconds, const std::string& lockedFrom,
                          const std::string& lockedBy, TQvDrvStatus& status, std::string& name, int32_t& number);
// A cell of the device grid: 0 driver, 1 number + 1, 2 locked from, 3 locked
// for, 4 state, 5 time of the state; empty outside.
std::string GetPrintersGridText(int row, int column);

// The program's printers as the start-up and the main window reach them.
// The station checks and the announcement to the cash server are not built
// here yet: they go to `others` (a stand-in) until they are.
class TPrinterServer : public IPrinters {
 public:
  // Asks a cash server for a device's parameter XML ("AGetParamsXML").
  using TAskParamsXML =
      std::function<std::string(const std::string& server, const std::string& driver, int32_t number)>;
  // env's own GetParamsXML is replaced by ask (may be empty) at the server
  // that SetParamsServerName names.
  TPrinterServer(IStationDeviceData& data, TPrinterEnv env, TAskParamsXML ask, IPrinters* others);
  ~TPrinterServer() override;

  // The task that receives device signals, handed to every "InitDevice".
  void SetDeviceMessageTask(std::function<int64_t()> task) { FEnv.DeviceMessageTask = std::move(task); }
  // Where XML drivers' parameters come from (the cash server's "AGetParamsXML").
  void SetParamsXMLSource(TAskParamsXML ask);
  // Fills in the remote-function registration and the debug codes.
  void SetRegisterRemoteFunctions(std::function<void()> registerFunctions);
  void SetDebugMessages(std::string codes) { FDebugMessages = std::move(codes); }
  // The cash server the functions and notifications talk to, asked for at
  // every start of the printers (the settings are read by then); with a
  // source the ready notification goes to it (without, to `others`).
  void SetRemoteConfig(std::function<TPrinterRemoteConfig()> source);
  // Makes the station's low-level support the parameters library's source,
  // before the station's own drivers load.
  void RegisterParamSource() { FLowLevel.RegisterCashParamsCallback(); }

  bool InitStationLowLevel() override;
  void SetParamsServerName(const std::string& server) override;
  void StartPrinters() override;
  void FirePrinterServerReadyEvent() override;
  void StopPrinters() override;
  void DonePrinters() override;
  int GetPrintersCount() override;
  std::string GetPrintersGridText(int row, int column) override;

  // The cash server asked for device parameters.
  std::string ParamsServer();

 private:
  IStationDeviceData& FData;
  TCashLowLevelSupport FLowLevel;
  TPrinterEnv FEnv;
  IPrinters* FOthers;
  std::function<void()> FRegisterFunctions;
  std::string FDebugMessages;
  platform::TMutex FLock;
  std::string FParamsServer GUARDED_BY(FLock);
  std::function<TPrinterRemoteConfig()> FRemote GUARDED_BY(FLock);
  TAskParamsXML FAsk GUARDED_BY(FLock);
};

// What the first start of the printers registers (the printer module sets it).
void SetFirstStartRegistration(void (*registration)());

}  // namespace qv
