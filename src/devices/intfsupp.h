#pragma once
// The loaded interface libraries of the station: one holder per loaded
// instance (tInterfaceHolder) in the process's list (tInterfaces), loaded
// once at the start for the interface devices, found by device or by the
// library's own interface, with its error reporting, its timer task and its
// unloading at the module's end.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/qv7intf.h"
#include "devices/stationdevs.h"

namespace qv {

// Coded errors of the interface libraries.
constexpr int32_t kRequiredModuleFailedCode = 2009;
constexpr int32_t kIllegalDllVersionCode = 2063;
constexpr int32_t kExceptionInitializingDllCode = 2113;
constexpr int32_t kInterfaceErrorCode = 2144;
constexpr int32_t kErrorLoadingInterfaceCode = 2147;
constexpr int32_t kIllegalInterfaceDllCode = 2148;
constexpr int32_t kInterfaceUserErrorCode = 2401;
constexpr int32_t kExternalServerErrorCode = 2707;
// Log area of the interface libraries loaded and unloaded.
constexpr int32_t kLogAreaInterfaces = 69;
// The code (not a log area: numbers from 100 up are codes) of a library that
// was not loaded.
constexpr int32_t kInterfaceNotLoadedCode = 112;
// The interface version offered to a library.
constexpr int32_t kInterfaceProtocolVersion = 25;
// The timer task's name, its wake-up signal, and its longest sleep.
constexpr const char* kInterfacesTimerTask = "Interfaces timer task";
constexpr int32_t kInterfacesTimerSignal = 37335;
constexpr uint32_t kInterfacesTimerMaxSleepMs = 3600000;
// The device that always uses a built-in stub, and the stub libraries.
constexpr int32_t kStubDeviceIdent = 107;
constexpr int32_t kDeviceTypeInterface = 3;

// Whether a device runs on a built-in stub: device 107, or one whose
// interface library is a stub library.
bool UsesInterfaceStub(const TStationDevice& device);
// The ";"-separated names of a device's interface libraries.
std::vector<std::string> InterfaceLibraryNames(const std::string& defIntfDLL);

// One loaded instance of an interface library.
class tInterfaceHolder {
 public:
  explicit tInterfaceHolder(int32_t ident) : Ident(ident) {}
  // Unloads the library.
  ~tInterfaceHolder();
  tInterfaceHolder(const tInterfaceHolder&) = delete;
  tInterfaceHolder& operator=(const tInterfaceHolder&) = delete;

  // Loads the instance for the device; false when it is not kept. The
  // coded errors 2148 and 2009 are raised.
  bool Load(const TStationDevice& device);
  // The display name of the holder's device.
  std::string GetName() const;
  // The client interface, else the server interface.
  iQV7CommonInterface* GetAnyInterface() const;
  // A value of the holder's own device configuration (the library file
  // name without folder as the driver name, the instance number); false
  // without a current station.
  bool GetParamValue(int32_t id, int32_t& value, std::string& text, int32_t size);
  // The library's file name without folder.
  std::string LibraryFileName() const;
  // The configured name it was loaded under (the first of its list).
  const std::string& ConfiguredName() const { return FConfiguredName; }

  const int32_t Ident;
  tInterfaceEventOptions ServerOptions = 0;
  iQV7ClientInterface* ClientInterface = nullptr;  // counted once, or none
  tInterfaceEventOptions ClientOptions = 0;
  uint32_t NextClientTimer = 0;
  iQV7ServerInterface* ServerInterface = nullptr;
  uint32_t NextServerTimer = 0;
  void* Library = nullptr;
  int32_t DeviceNumber = 0;
  int32_t Version = 0;
  std::string LibraryPath;
  int32_t InstanceNumber = 0;
  int32_t ProtocolVersion = kInterfaceProtocolVersion;

 private:
  // Asks the entry for an interface; the library's code (8 when it raised).
  int32_t GetInterface(void* entry, bool server);
  void ReleaseInterfaces();
  void Unload();

  std::string FDeviceName;
  std::string FConfiguredName;
};

// ---- the process's list (tInterfaces), in ident order
// Loads every interface library of the station once (nothing when a holder
// exists). Coded errors 2148 and 2009 pass on to the caller.
void LoadInterfaceDlls(IStationDeviceData& data);
// The holders, in ident order (owned by the list, alive until its end).
std::vector<tInterfaceHolder*> InterfaceHolders();
tInterfaceHolder* FindHolderByIdent(int32_t ident);
// The holder whose client or server interface is intf (compared directly,
// then through a query for the common interface); else the holder being
// loaded, which may be none.
tInterfaceHolder* FindInterfaceHolder(IQvUnknown* intf);
// The holder being loaded (while a library's entry points run), or none.
tInterfaceHolder* CurrentInterfaceHolder();
iQV7ClientInterface* GetClientInterfaceForOption(int32_t device, int32_t option);
iQV7ServerInterface* GetServerInterfaceForOption(int32_t device, int32_t option);
iQV7CommonInterface* GetInterfaceForOption(int32_t device, int32_t option);

// The library's own text of an error code (formatted with its five
// parameters), else the standard text; code 8 then ends with the last
// initialisation failure.
std::string GetInterfaceErrorText(iQV7CommonInterface* intf, int32_t code);
// Reports an interface's error code: 12 is logged (2707), 21 raises 2401
// with the library's text, any other code but 0 raises 2144.
void LogInterfaceError(iQV7CommonInterface* intf, int32_t code, const std::string& operation);
// The message of the last exception of a library's initialisation.
std::string LastInitErrorText();

// One round of the timer task at tick now: the holders due run their timers;
// the tick of the next wake-up (now + 3600000 at most), and whether any
// holder asks for timers.
uint32_t RunInterfaceTimers(uint32_t now, bool& anyTimer);
// Whether the timer task runs.
bool InterfacesTimerRunning();
// Starts the timer task in place of the task library (empty: the task
// library's task); the handle it answers. For the tests.
void SetInterfacesTimerStarter(std::function<int32_t()> starter);

// The module's start (error 34 ignored) and end (every holder unloaded).
void InitInterfaceModule();
void DoneInterfaceModule();

// The callback object every library receives (one per process): the one
// its module's start sets, else a plain one that answers only the holder's
// ident, its device's parameters and the text operations.
iQV7InterfaceCallBack* GetCallBackSupportIntf();
// Sets the process's callback object (nil: the plain one again).
void SetCallBackSupport(iQV7InterfaceCallBack* object);
// The station the libraries were loaded for (nil before the load).
IStationDeviceData* InterfaceStation();
// A text into a library's buffer of *size bytes: the text and its zero when
// shorter than the size, else exactly size bytes; an empty text writes a
// zero when the size is above 0. *size receives the text's full length.
void CopyToTextBuffer(const std::string& text, char* buffer, int32_t* size);
// A value or text of the calling library's own device configuration (its
// holder found by interface): 1 when there is one, else 0; never raises.
int32_t CallerDeviceParamInt(IQvUnknown* caller, int32_t id, int32_t* value);
int32_t CallerDeviceParamText(IQvUnknown* caller, int32_t id, char* buffer, int32_t* size);
// Sizes a text a library holds: Data then holds length bytes (the old ones
// kept, new ones zero) and a zero; length 0 keeps an empty text.
void SetHostTextLength(QvText* text, int32_t length);
// Where the callback reads the station (set by the list's load).
void SetInterfaceStation(IStationDeviceData* data);

}  // namespace qv
