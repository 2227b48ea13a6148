/*
 * Loads the interface libraries configured for a station's devices and keeps one holder per loaded
 * device in gHolders, sorted by ident. LoadInterfaceDlls picks the devices and their instance
 * numbers, and tInterfaceHolder::Load registers the library, reads its option bits and obtains its
 * client and server objects. Libraries call back through the object from GetCallBackSupportIntf,
 * which traces the caller to its holder and reads device parameters through the station set before
 * loading. Holders with the timer option are served by a task that RunInterfaceTimers tells when
 * to wake. DoneInterfaceModule empties the list, after which loading can start again.
 */
#include "devices/intfsupp.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>

#include "base/errors/coded.h"
#include "base/errors/errors.h"
#include "base/lang/localize.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "devices/paramora.h"
#include "kernel/modvane.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

const char* const kStubLibraries[] = {"Stubelle.dll", "Stubora.dll", "Stubrine.dll", "Scribex.dll"};
constexpr int32_t kRegistryKindInterface = 3;
constexpr uint32_t kRegistryMask = 0xFFFE;
constexpr int32_t kTimerStackSize = 65532;
constexpr int32_t kErrorTextBuffer = 1024;
constexpr int32_t kIgnoredErrorAtStart = 34;

tErrorDescriptor erIllegalInterfaceDll{.Code = kIllegalInterfaceDllCode, .SkipOSError = true,
                                       .Text = "Illegal interface DLL %s"};
tErrorDescriptor erErrorLoadingInterface{.Code = kErrorLoadingInterfaceCode, .SkipOSError = true,
                                         .Text = "Error %d loading interface \"%s\", DLL %s: %s"};
tErrorDescriptor erIllegalDllVersion{.Code = kIllegalDllVersionCode, .SkipOSError = true,
                                     .Text = "Illegal \"%s\" DLL version \"%s\". Must be \"%s\" or higher."};
tErrorDescriptor erRequiredModuleFailed{.Code = kRequiredModuleFailedCode, .SkipOSError = true,
                                        .Text = "Required module %s start failed"};
tErrorDescriptor erExceptionInitializingDll{.Code = kExceptionInitializingDllCode, .SkipOSError = true,
                                            .Text = "Exception initializing DLL %s"};
tErrorDescriptor erInterfaceUserError{.Code = kInterfaceUserErrorCode, .SkipOSError = true,
                                      .Text = "%s"};
tErrorDescriptor erExternalServerError{.Code = kExternalServerErrorCode, .SkipOSError = true,
                                       .Text = "External server error \"%s\" on interface \"%s\""};
tErrorDescriptor erInterfaceError{.Code = kInterfaceErrorCode, .SkipOSError = true,
                                  .Text = "Error \"%s\"(%d) on interface \"%s\""};

// The process's list. Holders change only while the list loads (the
// start-up) and at its end; the timer task and the look-ups copy pointers.
platform::TMutex gLock;
std::vector<std::unique_ptr<tInterfaceHolder>> gHolders GUARDED_BY(gLock);
std::string gLastInitErrorText GUARDED_BY(gLock);
// Set while a holder loads, because a library may call back before its object is stored in the
// holder or the holder is in the list; FindInterfaceHolder falls back to it.
std::atomic<tInterfaceHolder*> gCurrent{nullptr};
std::atomic<IStationDeviceData*> gStation{nullptr};
std::atomic<iQV7InterfaceCallBack*> gCallBackSupport{nullptr};
std::atomic<int32_t> gTimerTask{0};
platform::TMutex gStarterLock;
std::function<int32_t()> gTimerStarter GUARDED_BY(gStarterLock);

// Makes a holder the current one for a scope and restores the one before.
class TCurrentHolderScope {
 public:
  explicit TCurrentHolderScope(tInterfaceHolder* h) : FSaved(gCurrent.exchange(h)) {}
  ~TCurrentHolderScope() { gCurrent = FSaved; }
  TCurrentHolderScope(const TCurrentHolderScope&) = delete;
  TCurrentHolderScope& operator=(const TCurrentHolderScope&) = delete;

 private:
  tInterfaceHolder* FSaved;
};

// A text a library fills through the callback's SetTextLength.
class THostText {
 public:
  THostText() = default;
  // Matches the std::realloc in SetHostTextLength, from which a library's text gets its memory.
  ~THostText() { std::free(Text.Data); }
  THostText(const THostText&) = delete;
  THostText& operator=(const THostText&) = delete;
  std::string Str() const { return Text.Data ? std::string(Text.Data, static_cast<size_t>(Text.Length)) : std::string(); }
  QvText Text;
};

std::string FileNameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ShortString(const uint8_t* s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

void SetLastInitErrorText(const std::string& text) {
  platform::TLockGuard l(gLock);
  gLastInitErrorText = text;
}

// Accepts a whole decimal number within 32 bits and leaves value alone otherwise: "52" gives 52,
// while "7.0" stops at the dot, so *end is not the terminator and the text is refused.
bool ParseDecimal(const std::string& text, int32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

// Operation 10 with key -1: the library's version, 0 when it is no number.
int32_t LibraryVersion(iQV7CommonInterface* intf) {
  THostText text;
  intf->GetValueByKey(-1, &text.Text);
  int32_t v = 0;
  return ParseDecimal(text.Str(), v) ? v : 0;
}

// A holder's due time for its timers (0: none).
uint32_t DueTime(const tInterfaceHolder& h) {
  const bool client = (h.ClientOptions & OptionBit(kTimerOption)) != 0;
  const bool server = (h.ServerOptions & OptionBit(kTimerOption)) != 0;
  // With both timers the later time counts, so both are due when RunHolderTimers calls them:
  // client 5000 and server 3000 give 5000. The signed difference keeps the order right when the
  // 32-bit tick counter wraps.
  if (client && server)
    return static_cast<int32_t>(h.NextClientTimer - h.NextServerTimer) > 0 ? h.NextClientTimer : h.NextServerTimer;
  return client ? h.NextClientTimer : server ? h.NextServerTimer : 0;
}

void RunHolderTimers(tInterfaceHolder& h) {
  // The interval is added to the old due time, not to the present, so a late run does not shift
  // the rhythm. A sum that wraps to 0 becomes 1, since DueTime uses 0 for no timer.
  auto next = [](uint32_t due, int32_t interval) {
    uint32_t n = due + static_cast<uint32_t>(interval);
    return n == 0 ? 1u : n;
  };
  if ((h.ClientOptions & OptionBit(kTimerOption)) && h.ClientInterface) {
    // A client timer that raises is logged and its turn skipped.
    try {
      h.ClientInterface->OnTimer();
      h.NextClientTimer = next(h.NextClientTimer, h.ClientInterface->GetTimerInterval());
    } catch (...) {  // a library's failure stays with it
      RethrowIfTaskTerminate();
      LogFormatted(kLogAreaInterfaces, "Client timer of interface \"%s\" failed: %s",
                   {h.GetName(), GetExceptionMessage()});
      h.NextClientTimer = next(h.NextClientTimer, 1000);
    }
  }
  if ((h.ServerOptions & OptionBit(kTimerOption)) && h.ServerInterface) {
    try {
      h.ServerInterface->OnTimer();
    } catch (...) {  // the server timer's failures are ignored
      RethrowIfTaskTerminate();
    }
    // Asked for apart from OnTimer, so a server timer that raised still gets the library's own
    // interval; 1000 ms stands in when this call raises as well.
    int32_t interval = 0;
    try {
      interval = h.ServerInterface->GetTimerInterval();
    } catch (...) {  // as above
      RethrowIfTaskTerminate();
      interval = 1000;
    }
    h.NextServerTimer = next(h.NextServerTimer, interval);
  }
}

void TimerTask() {
  // However the task ends, the next load starts a new one.
  struct TClear {
    ~TClear() { gTimerTask = 0; }
  } clear;
  try {
    for (;;) {
      bool any = false;
      const uint32_t next = RunInterfaceTimers(platform::GetTickCount(), any);
      if (!any || Terminated()) break;
      // The distance from now to the next due tick; a moment already past becomes 0. The signal
      // from StartOrSignalTimerTask is awaited here too, and the loop then reads the holders
      // afresh.
      const int32_t wait = static_cast<int32_t>(next - platform::GetTickCount());
      TSignalRec rec;
      WaitSignal(kInterfacesTimerSignal, rec, wait > 0 ? wait : 0);
    }
  } catch (...) {  // the task ends
    RethrowIfTaskTerminate();
    LogFormatted(kLogAreaInterfaces, "Interfaces timer task failed: %s", {GetExceptionMessage()});
  }
}

void StartOrSignalTimerTask() {
  // A running task is signalled so that it takes the new holder's due time into account before its
  // former wake time.
  if (int32_t task = gTimerTask.load()) {
    SendSignal(task, kInterfacesTimerSignal, 0, 0, 0);
    return;
  }
  std::function<int32_t()> starter;
  {
    platform::TLockGuard l(gStarterLock);
    starter = gTimerStarter;
  }
  gTimerTask = starter ? starter()
                       : NewTask([](void*) { TimerTask(); }, kTimerStackSize, false, kInterfacesTimerTask, nullptr);
}

// ---- the callback object every library receives
class TCallBackSupport final : public iQV7InterfaceCallBack {
 public:
  int32_t QueryInterface(const QvGuid& iid, void** object) override {
    if (!object) return kQvNoInterface;
    if (iid == iQV7InterfaceCallBack::IID) {
      *object = static_cast<iQV7InterfaceCallBack*>(this);
      return kQvOk;
    }
    *object = nullptr;
    return kQvNoInterface;
  }
  // One object for the process's life: the counts are kept but end nothing.
  int32_t AddRef() override { return ++FCount; }
  int32_t Release() override { return --FCount; }

  // Answers one name, "#SYS#HolderId", with the ident of the caller's holder and returns 1; other
  // names give 0. A caller that is not recognised during loading gets the holder being loaded.
  // Exceptions are swallowed because they must not cross into the library.
  int32_t GetSystemValue(IQvUnknown* caller, int32_t, const char* name, int32_t* value) override {
    try {
      if (!name || !value) return 0;
      if (std::strcmp(name, "#SYS#HolderId") == 0) {
        tInterfaceHolder* h = FindInterfaceHolder(caller);
        if (!h) return 0;
        *value = h->Ident;
        return 1;
      }
    } catch (...) {  // catch-all: no throw
    }
    if (value) *value = 0;
    return 0;
  }
  int32_t GetParamText(IQvUnknown*, int32_t, const char*, char* buffer, int32_t* size) override {
    CopyToTextBuffer(std::string(), buffer, size);
    return 0;
  }
  int32_t GetDeviceParamInt(IQvUnknown* caller, int32_t id, int32_t* value) override {
    return CallerDeviceParamInt(caller, id, value);
  }
  int32_t GetDeviceParamText(IQvUnknown* caller, int32_t id, char* buffer, int32_t* size) override {
    return CallerDeviceParamText(caller, id, buffer, size);
  }
  // The object and order models are not reached from libraries here.
  int32_t GetObjectOrdProp(IQvUnknown*, IQvUnknown*, const char*, intptr_t* value) override {
    if (value) *value = 0;
    return 0;
  }
  int32_t GetObjectInt64Prop(IQvUnknown*, IQvUnknown*, const char*, int64_t* value) override {
    if (value) *value = 0;
    return 0;
  }
  int32_t GetObjectStrProp(IQvUnknown*, IQvUnknown*, const char*, char* buffer, int32_t* size) override {
    CopyToTextBuffer(std::string(), buffer, size);
    return 0;
  }
  int32_t QueryObjectInterface(IQvUnknown*, IQvUnknown*, void** out, const QvGuid&) override {
    if (out) *out = nullptr;
    return 0;
  }
  IQvUnknown* FindRefItem(IQvUnknown*, int32_t, int32_t) override { return nullptr; }
  int32_t GetRefCount(IQvUnknown*, int32_t) override { return 0; }
  IQvUnknown* GetRefItem(IQvUnknown*, int32_t, int32_t) override { return nullptr; }
  int32_t GetFilterValue(uint8_t, IQvUnknown*) override { return 0; }
  IQvUnknown* FindCheckItemByUNI(IQvUnknown*, IQvUnknown*, int32_t) override { return nullptr; }
  int32_t GetDrawItemCount(IQvUnknown*, IQvUnknown*) override { return 0; }
  IQvUnknown* GetCheckItem(IQvUnknown*, IQvUnknown*, int32_t) override { return nullptr; }
  IQvUnknown* GetCurrentVisit(int32_t) override { return nullptr; }
  IQvUnknown* GetCurrentOrder(int32_t) override { return nullptr; }
  int32_t Reserved18(IQvUnknown*, int32_t, int32_t, int32_t) override { return 0; }
  void SetTextLength(QvText* text, int32_t length) override { SetHostTextLength(text, length); }
  int32_t GetTextLength(const QvText* text) override { return text ? text->Length : 0; }
  IQvUnknown* FindRefItemByGUID(IQvUnknown*, int32_t, const char*) override { return nullptr; }

 private:
  std::atomic<int32_t> FCount{1};
};

TCallBackSupport& CallBackSupport() {
  static TCallBackSupport* object = new TCallBackSupport;  // lives as long as libraries may call it
  return *object;
}

}  // namespace

const char* StandardInterfaceErrorText(int32_t code) {
  switch (code) {
    case 1: return "Interface not loaded";
    case 2: return "function not implemented";
    case 3: return "Version not supported by interface";
    case 4: return "Timeout occur";
    case 5: return "Exception raised";
    case 6: return "Target DLL not loaded";
    case 7: return "Unknown server error";
    case 8: return "Initialization error";
    case 9: return "Illegal card format";
    case 13: return "Bad interface parameters";
    case 14: return "Bad ActDevice parameters";
    case 15: return "Device not found";
    case 16: return "Device report error";
    case 17: return "Device was locked";
    case 18: return "Card not found";
    case 19: return "Confirm transaction error";
    case 20: return "Rollback transaction error";
    case 24: return "Error connecting to service";
    default: return "";
  }
}

// Splits at semicolons and trims each name. Trailing empty names are dropped, but a leading or
// inner one stays, because callers take names[0] as the main library: "A.dll; B.dll;" gives two
// names, ";B.dll" gives an empty first one that Load refuses, and an empty text gives none.
std::vector<std::string> InterfaceLibraryNames(const std::string& defIntfDLL) {
  std::vector<std::string> names;
  size_t from = 0;
  while (from <= defIntfDLL.size()) {
    size_t semi = defIntfDLL.find(';', from);
    if (semi == std::string::npos) semi = defIntfDLL.size();
    names.push_back(Trim(defIntfDLL.substr(from, semi - from)));
    from = semi + 1;
  }
  while (!names.empty() && names.back().empty()) names.pop_back();
  return names;
}

bool UsesInterfaceStub(const TStationDevice& device) {
  if (device.Ident == kStubDeviceIdent) return true;
  std::vector<std::string> names = InterfaceLibraryNames(device.DefIntfDLL);
  if (names.empty()) return false;
  for (const char* stub : kStubLibraries)
    if (SameText(names[0], stub)) return true;
  return false;
}

// ---- the holder
tInterfaceHolder::~tInterfaceHolder() {
  // ReleaseInterfaces can let a task's termination through, and an exception leaving a destructor
  // would end the process.
  try {
    Unload();
  } catch (...) {  // catch-all: no throw
  }
}

std::string tInterfaceHolder::GetName() const { return FDeviceName; }

std::string tInterfaceHolder::LibraryFileName() const { return FileNameOf(LibraryPath); }

iQV7CommonInterface* tInterfaceHolder::GetAnyInterface() const {
  if (ClientInterface) return ClientInterface;
  return ServerInterface;
}

// Parameters are looked up by library file name and instance number, so two devices on one library
// are told apart by InstanceNumber. Without a station or its configuration the answer is false.
bool tInterfaceHolder::GetParamValue(int32_t id, int32_t& value, std::string& text, int32_t size) {
  IStationDeviceData* data = gStation.load();
  if (!data || !data->LowLevelStation()) return false;
  return ParamsGetParamValue(LibraryFileName(), InstanceNumber, id, value, text, size);
}

// Each pointer is cleared before its Release, so a call back during the release, or an exception
// out of it, cannot lead to a second one. The library must still be loaded here, since Release
// runs its code.
void tInterfaceHolder::ReleaseInterfaces() {
  if (iQV7ClientInterface* c = std::exchange(ClientInterface, nullptr)) {
    try {
      c->Release();
    } catch (...) {  // errors of the release are ignored
      RethrowIfTaskTerminate();
    }
  }
  if (iQV7ServerInterface* s = std::exchange(ServerInterface, nullptr)) {
    try {
      s->Release();
    } catch (...) {  // as above
      RethrowIfTaskTerminate();
    }
  }
}

// A holder with nothing loaded, such as a stub or one already unloaded, returns at once, so the
// destructor may call this again.
void tInterfaceHolder::Unload() {
  if (!Library && !ClientInterface && !ServerInterface) return;
  LogFormatted(kLogAreaInterfaces, "Unload interface: DLLName=%s#%d initialized, DLLVersion=%d",
               {LibraryPath, InstanceNumber, Version});
  ReleaseInterfaces();
  if (void* h = std::exchange(Library, nullptr)) modvane::UnRegisterDLL(h);
}

// Calls the library's factory for the client or server object and returns its code, 0 for success.
// The library gets the address of ProtocolVersion and may change it, so on the version code the
// call is repeated once with the version found there. The repeat for a server first releases an
// object that the first try left behind.
int32_t tInterfaceHolder::GetInterface(void* entry, bool server) {
  TProtocolStackGuard level;
  try {
    auto call = [&] {
      if (server) {
        if (ServerInterface) std::exchange(ServerInterface, nullptr)->Release();
        return reinterpret_cast<TGetQV7ServerInterface>(entry)(&ProtocolVersion, GetCallBackSupportIntf(),
                                                               InstanceNumber, &ServerInterface);
      }
      return reinterpret_cast<TGetQV7ClientInterface>(entry)(&ProtocolVersion, GetCallBackSupportIntf(),
                                                             InstanceNumber, &ClientInterface);
    };
    int32_t code = call();
    if (code == kIntfVersionNotSupported && ProtocolVersion >= 1) code = call();
    return code;
  } catch (...) {  // a library's exception becomes its code 8
    RethrowIfTaskTerminate();
    std::string message = GetExceptionMessage();
    ReportCodedError(erExceptionInitializingDll, {LibraryPath});
    // Kept because GetInterfaceErrorText appends it to the text of the code returned here.
    SetLastInitErrorText(message);
    return kIntfInitializationError;
  }
}

// Prepares the holder for one device, the client side first and then the server side; each is
// asked for its option bits and, when these are not 0, for an object. False keeps the device out
// of the list. An absent events function or a failed required module raises instead, after the
// objects and the library have been given back.
bool tInterfaceHolder::Load(const TStationDevice& device) {
  if (!device.Active) return false;
  TCurrentHolderScope current(this);
  FDeviceName = device.Name;
  DeviceNumber = device.Number;
  // Starting from the minimum lets a library that offers neither object pass lowVersion, since no
  // version is read from it.
  Version = device.MinVersion;
  ProtocolVersion = kInterfaceProtocolVersion;
  InstanceNumber = device.ModuleNum;
  const std::vector<std::string> names = InterfaceLibraryNames(device.DefIntfDLL);
  // Kept apart because LibraryPath can become the registry's path below; LoadInterfaceDlls
  // compares both with the names of later devices.
  FConfiguredName = names.empty() ? std::string() : names[0];
  LibraryPath = FConfiguredName;
  if (UsesInterfaceStub(device)) {
    // Built-in stubs load no library.
    ClientOptions = 0;
    // These bits are set without a server object, so GetServerInterfaceForOption gives null for a
    // stub even when it has the option.
    ServerOptions = device.Ident == kStubDeviceIdent
                        ? OptionBit(23)
                        : OptionBit(13) | OptionBit(17) | OptionBit(21);
    return true;
  }
  LibraryPath.clear();
  if (names.empty() || names[0].empty()) return false;
  LibraryPath = names[0];
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ";") + n;
  int32_t index = -1;
  // Cleared so that the log line below does not show an error from before the registration.
  errno = 0;
  if (modvane::RegisterDLLs(list.c_str(), kRegistryKindInterface, kRegistryMask, DeviceNumber, index, 0,
                            "Interface DLL " + device.Name) < 1) {
    LogFormatted(kInterfaceNotLoadedCode, "Interface DLL \"%s\" was not loaded: %s, error=%d",
                 {device.Name, LibraryPath, errno});
    return false;
  }
  modvane::TDLLInfo info;
  if (!modvane::CopyDLLInfo(index, info) || !info.Handle) return false;
  Library = info.Handle;
  if (std::string file = ShortString(info.FileName); !file.empty()) LibraryPath = ShortString(info.Folder) + file;

  bool ok = true;
  int32_t serverCode = 0;
  // Objects go first, then the library that holds their code, as in Unload.
  auto fail = [&] {
    ReleaseInterfaces();
    if (void* h = std::exchange(Library, nullptr)) modvane::UnRegisterDLL(h);
  };
  auto report = [&](int32_t code) {
    ReportCodedError(erErrorLoadingInterface, {code, device.Name, LibraryPath, GetInterfaceErrorText(nullptr, code)});
  };
  // Reports a library that is too old and returns true: version 5 against minimum 7 is refused.
  // LibraryVersion gives 0 for a text that is no number, which fails any minimum above 0. Version
  // holds the server's number once a server object is there, so the test runs again at the end.
  auto lowVersion = [&] {
    if (Version >= device.MinVersion) return false;
    ReportCodedError(erIllegalDllVersion,
                     {LibraryPath, std::to_string(Version), std::to_string(device.MinVersion)});
    return true;
  };
  try {
    auto clientEvents = reinterpret_cast<TQV7InterfaceEvents>(platform::LibrarySymbol(Library, "QV7InterfaceClientEvents"));
    if (!clientEvents) RaiseCodedError(erIllegalInterfaceDll, {LibraryPath});
    ClientOptions = 0;
    clientEvents(InstanceNumber, &ClientOptions);
    if (ClientOptions != 0) {
      void* entry = platform::LibrarySymbol(Library, "GetQV7ClientInterface");
      // An absent entry point is treated as code 2, the standard "function not implemented". Code
      // 0 without an object counts as a failure too.
      int32_t code = entry ? GetInterface(entry, false) : 2;
      if (code != 0 || !ClientInterface) {
        report(code);
        ok = false;
      } else {
        Version = LibraryVersion(ClientInterface);
        LogFormatted(kLogAreaInterfaces, "Client interface \"%s\"(%d): DLLName=%s#%d initialized, DLLVersion=%d",
                     {device.Name, device.Code, LibraryPath, InstanceNumber, Version});
        if (lowVersion()) ok = false;
      }
    }
    // The server side is skipped once the client side has failed.
    if (ok) {
      auto serverEvents =
          reinterpret_cast<TQV7InterfaceEvents>(platform::LibrarySymbol(Library, "QV7InterfaceServerEvents"));
      if (!serverEvents) RaiseCodedError(erIllegalInterfaceDll, {LibraryPath});
      ServerOptions = 0;
      serverEvents(InstanceNumber, &ServerOptions);
      if (ServerOptions != 0) {
        void* entry = platform::LibrarySymbol(Library, "GetQV7ServerInterface");
        serverCode = entry ? GetInterface(entry, true) : 2;
        if (serverCode != 0 || !ServerInterface) {
          report(serverCode);
          ok = false;
        } else {
          Version = LibraryVersion(ServerInterface);
          LogFormatted(kLogAreaInterfaces, "Server interface \"%s\"(%d): DLLName=%s#%d initialized, DLLVersion=%d",
                       {device.Name, device.Code, LibraryPath, InstanceNumber, Version});
        }
      }
    }
    if (ok && lowVersion()) ok = false;
  } catch (...) {  // the library goes before the failure passes on
    fail();
    throw;
  }
  if (!ok) {
    fail();
    // Raised after the library is given back. LoadInterfaceDlls does not catch it, so the
    // remaining devices are not loaded, whereas a plain false skips just this device.
    if (serverCode == kIntfRequiredModule) RaiseCodedError(erRequiredModuleFailed, {LibraryPath});
    return false;
  }
  if ((ClientOptions | ServerOptions) & OptionBit(kTimerOption)) {
    NextClientTimer = NextServerTimer = platform::GetTickCount();
    StartOrSignalTimerTask();
  }
  return true;
}

// ---- the list
void LoadInterfaceDlls(IStationDeviceData& data) {
  {
    platform::TLockGuard l(gLock);
    if (!gHolders.empty()) return;
  }
  // Set before the first library loads, since a library may ask for device parameters while it
  // initialises and GetParamValue fails without a station.
  SetInterfaceStation(&data);
  const std::optional<TLowLevelStation> station = data.LowLevelStation();
  const std::vector<TCashConfig> lines = station ? data.GetStationConfList() : std::vector<TCashConfig>{};
  for (TStationDevice device : data.AllDevices()) {
    if (!(device.DeviceTypes & (1u << kDeviceTypeInterface)) || !device.ActiveInHierarchy) continue;
    const std::vector<std::string> names = InterfaceLibraryNames(device.DefIntfDLL);
    // Another device on the same library takes the next instance.
    std::optional<int32_t> largest;
    // One of the device's names that equals a holder's configured or loaded file name means the
    // same library. With instances 0 and 1 present the device gets 2; without a match largest
    // stays empty and the configured ModuleNum holds.
    for (tInterfaceHolder* h : InterfaceHolders())
      for (const std::string& n : names)
        if (SameText(h->ConfiguredName(), n) || SameText(h->LibraryFileName(), n))
          largest = std::max(largest.value_or(h->InstanceNumber), h->InstanceNumber);
    if (largest) device.ModuleNum = *largest + 1;
    bool qualifies = UsesInterfaceStub(device);
    if (!qualifies && station) {
      // The line's Number has to be 0 when no holder uses the library yet, whatever ModuleNum
      // says, and otherwise the instance number just given. Without a station configuration only
      // stubs qualify.
      const int32_t number = largest ? *largest + 1 : 0;
      for (const TCashConfig& line : lines)
        for (const std::string& n : names)
          if (line.Number == number && SameText(line.FileName, n)) qualifies = true;
    }
    if (!qualifies) continue;
    auto holder = std::make_unique<tInterfaceHolder>(device.Ident);
    if (!holder->Load(device)) continue;
    // Taken after Load, so calls back from the library can read the list while it loads. Inserting
    // at lower_bound keeps the order by ident.
    platform::TLockGuard l(gLock);
    auto at = std::lower_bound(gHolders.begin(), gHolders.end(), holder->Ident,
                               [](const std::unique_ptr<tInterfaceHolder>& h, int32_t id) { return h->Ident < id; });
    gHolders.insert(at, std::move(holder));
  }
}

// Hands out plain pointers so that callers can call into libraries without holding gLock. The list
// still owns the holders, and the pointers end with DoneInterfaceModule.
std::vector<tInterfaceHolder*> InterfaceHolders() {
  platform::TLockGuard l(gLock);
  std::vector<tInterfaceHolder*> r;
  for (auto& h : gHolders) r.push_back(h.get());
  return r;
}

tInterfaceHolder* FindHolderByIdent(int32_t ident) {
  for (tInterfaceHolder* h : InterfaceHolders())
    if (h->Ident == ident) return h;
  return nullptr;
}

tInterfaceHolder* CurrentInterfaceHolder() { return gCurrent.load(); }

// Compares the pointer with both objects of each holder, then goes by identity: one object may be
// seen through different interface pointers, so both sides are asked for the common interface and
// the answers compared. A null or unknown caller gets the holder being loaded, or null when there
// is none.
tInterfaceHolder* FindInterfaceHolder(IQvUnknown* intf) {
  if (intf) {
    std::vector<tInterfaceHolder*> holders = InterfaceHolders();
    for (tInterfaceHolder* h : holders)
      if (intf == static_cast<IQvUnknown*>(h->ClientInterface) || intf == static_cast<IQvUnknown*>(h->ServerInterface))
        return h;
    void* common = nullptr;
    if (intf->QueryInterface(iQV7CommonInterface::IID, &common) == kQvOk && common) {
      auto* c = static_cast<iQV7CommonInterface*>(common);
      tInterfaceHolder* found = nullptr;
      for (tInterfaceHolder* h : holders) {
        for (iQV7CommonInterface* own : {static_cast<iQV7CommonInterface*>(h->ClientInterface),
                                         static_cast<iQV7CommonInterface*>(h->ServerInterface)}) {
          if (!own || found) continue;
          void* ownCommon = nullptr;
          // A successful QueryInterface adds a reference, so each answer is released here and the
          // caller's own after the loops.
          if (own->QueryInterface(iQV7CommonInterface::IID, &ownCommon) == kQvOk && ownCommon) {
            if (ownCommon == common) found = h;
            static_cast<iQV7CommonInterface*>(ownCommon)->Release();
          }
        }
      }
      c->Release();
      if (found) return found;
    }
  }
  return CurrentInterfaceHolder();
}

iQV7ClientInterface* GetClientInterfaceForOption(int32_t device, int32_t option) {
  tInterfaceHolder* h = FindHolderByIdent(device);
  return h && (h->ClientOptions & OptionBit(option)) ? h->ClientInterface : nullptr;
}

iQV7ServerInterface* GetServerInterfaceForOption(int32_t device, int32_t option) {
  tInterfaceHolder* h = FindHolderByIdent(device);
  return h && (h->ServerOptions & OptionBit(option)) ? h->ServerInterface : nullptr;
}

iQV7CommonInterface* GetInterfaceForOption(int32_t device, int32_t option) {
  if (iQV7ClientInterface* c = GetClientInterfaceForOption(device, option)) return c;
  return GetServerInterfaceForOption(device, option);
}

std::string LastInitErrorText() {
  platform::TLockGuard l(gLock);
  return gLastInitErrorText;
}

// Prefers the library's own text, translated as a template before its five parameters go in, so
// the translation meets the fixed wording and not the values. An empty text or a null interface
// leads to the standard text of the code.
std::string GetInterfaceErrorText(iQV7CommonInterface* intf, int32_t code) {
  if (intf) {
    char buffer[kErrorTextBuffer + 1] = {};
    const char* params[5] = {};
    intf->GetErrorText(code, buffer, kErrorTextBuffer - 1);
    intf->GetErrorParams(params);
    std::string text(buffer, strnlen(buffer, kErrorTextBuffer - 1));
    if (!text.empty()) {
      text = TranslateText(text);
      std::string args[5];
      // Null parameters become empty strings, so Format gets five arguments whatever the library
      // filled in.
      for (int i = 0; i < 5; ++i) args[i] = params[i] ? std::string(params[i], strnlen(params[i], 65536)) : "";
      try {
        return Format(text, {args[0], args[1], args[2], args[3], args[4]});
      } catch (...) {  // a text that is no format for them shows as it is
        RethrowIfTaskTerminate();
        return text;
      }
    }
  }
  std::string text = TranslateText(StandardInterfaceErrorText(code));
  if (code == kIntfInitializationError) text += " " + LastInitErrorText();
  return text;
}

// Returns for code 0 and, after reporting, for an external server error; the other codes raise, so
// callers must expect an exception. The source reads "name:operation", with "UNKNOWN" when neither
// the interface nor a load in progress gives a holder.
void LogInterfaceError(iQV7CommonInterface* intf, int32_t code, const std::string& operation) {
  if (code == 0) return;
  const std::string text = GetInterfaceErrorText(intf, code);
  tInterfaceHolder* h = FindInterfaceHolder(intf);
  const std::string source = (h ? h->GetName() : std::string("UNKNOWN")) + ":" + operation;
  if (code == kIntfUserError) RaiseCodedError(erInterfaceUserError, {text});
  if (code == kIntfExternalServerError) {
    ReportCodedError(erExternalServerError, {text, source});
    return;
  }
  RaiseCodedError(erInterfaceError, {text, code, source});
}

// Runs the timers that are due and returns the tick at which to look again, at most
// kInterfacesTimerMaxSleepMs after now. A false anyTimer makes TimerTask end.
uint32_t RunInterfaceTimers(uint32_t now, bool& anyTimer) {
  anyTimer = false;
  uint32_t next = now + kInterfacesTimerMaxSleepMs;
  for (tInterfaceHolder* h : InterfaceHolders()) {
    if (!((h->ClientOptions | h->ServerOptions) & OptionBit(kTimerOption))) continue;
    anyTimer = true;
    // Signed differences survive the wrap of the counter: now 0xFFFFFFF0 and due 0x10 differ by
    // 32, so the holder is not due yet.
    if (static_cast<int32_t>(DueTime(*h) - now) <= 0) RunHolderTimers(*h);
    // Read again after the run, since a holder can still be behind: with now 10000, due 9000 and
    // interval 500 it becomes 9500, so the task waits 0 and runs it again.
    const uint32_t due = DueTime(*h);
    if (due != 0 && static_cast<int32_t>(due - next) < 0) next = due;
  }
  return next;
}

bool InterfacesTimerRunning() { return gTimerTask.load() != 0; }

iQV7InterfaceCallBack* GetCallBackSupportIntf() {
  iQV7InterfaceCallBack* set = gCallBackSupport.load();
  return set ? set : &CallBackSupport();
}

// Null brings back the built-in object. A library gets the pointer when its objects are made, so a
// change reaches libraries loaded afterwards.
void SetCallBackSupport(iQV7InterfaceCallBack* object) { gCallBackSupport = object; }

IStationDeviceData* InterfaceStation() { return gStation; }

// The caller's value goes into the look-up as the starting value and is overwritten on success
// alone. A null value just asks whether the parameter is there.
int32_t CallerDeviceParamInt(IQvUnknown* caller, int32_t id, int32_t* value) {
  try {
    tInterfaceHolder* h = FindInterfaceHolder(caller);
    std::string text;
    int32_t v = value ? *value : 0;
    if (!h || !h->GetParamValue(id, v, text, 255)) return 0;
    if (value) *value = v;
    return 1;
  } catch (...) {  // catch-all: no throw
    return 0;
  }
}

int32_t CallerDeviceParamText(IQvUnknown* caller, int32_t id, char* buffer, int32_t* size) {
  try {
    tInterfaceHolder* h = FindInterfaceHolder(caller);
    std::string text;
    int32_t v = 0;
    if (!h || !h->GetParamValue(id, v, text, 255)) return 0;
    CopyToTextBuffer(text, buffer, size);
    return 1;
  } catch (...) {  // catch-all: no throw
    return 0;
  }
}

// size carries the capacity in and the full text length out, even when the text was cut. A
// 5-character text gets a terminator in 8 bytes but none in 5 or fewer, so callers have to go by
// size; a null buffer just asks for the length.
void CopyToTextBuffer(const std::string& text, char* buffer, int32_t* size) {
  if (!size) return;
  const int32_t capacity = *size;
  if (buffer && capacity > 0) {
    const size_t n = std::min(text.size(), static_cast<size_t>(capacity));
    std::memcpy(buffer, text.data(), n);
    if (n < static_cast<size_t>(capacity)) buffer[n] = '\0';
  }
  *size = static_cast<int32_t>(text.size());
}

// Resizes the text with one extra byte for the terminator; a negative length counts as 0. Growing
// "AB" from 2 to 5 clears bytes 2 to 4 and puts the terminator at 5. Null Data works too, because
// realloc then allocates.
void SetHostTextLength(QvText* text, int32_t length) {
  if (!text) return;
  const size_t n = length > 0 ? static_cast<size_t>(length) : 0;
  const size_t old = static_cast<size_t>(std::max(text->Length, 0));
  char* data = static_cast<char*>(std::realloc(text->Data, n + 1));
  if (!data) return;  // the text stays as it was
  if (n > old) std::memset(data + old, 0, n - old);
  data[n] = '\0';
  text->Data = data;
  text->Length = static_cast<int32_t>(n);
}

void SetInterfaceStation(IStationDeviceData* data) { gStation = data; }

void InitInterfaceModule() { IgnoreError(kIgnoredErrorAtStart); }

// Takes effect at the next start of the timer task; an empty function brings back NewTask. The
// starter must return the task's number, which is stored in gTimerTask and used for signals, where
// 0 means no task.
void SetInterfacesTimerStarter(std::function<int32_t()> starter) {
  platform::TLockGuard l(gStarterLock);
  gTimerStarter = std::move(starter);
}

void DoneInterfaceModule() {
  // The task ends with the task library, before the modules end.
  gTimerTask = 0;
  // The holders are moved out under the lock and destroyed after its release, because their
  // destructors run library code that may call back into look-ups taking gLock.
  std::vector<std::unique_ptr<tInterfaceHolder>> holders;
  {
    platform::TLockGuard l(gLock);
    holders.swap(gHolders);
    gLastInitErrorText.clear();
  }
  // Cleared here rather than at the end of the scope, so the libraries are given back before
  // gStation is reset.
  holders.clear();
  gStation = nullptr;
}

}  // namespace qv
