/*
 * Brings the devices of the station's configuration into service through their driver libraries,
 * watches the cash drawers and takes everything down again. InitDevices reads the configuration
 * lines into FLines and sizes FRt to match, so index i means the same line in both; the loaders
 * fill FRt with handles and entry points, and the drawer methods call the drivers through them. A
 * keyboard that fails ends the start, while another device with a missing library or a failed
 * InitDevice is told through NotServing and the start goes on. A background task then polls the
 * drawers and fires an event at each change. DoneDevices signals that task to stop before it
 * clears the entry points and unloads the libraries.
 */
#include "shell/stationdevices.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/errors/raise_pending.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "devices/devclasses.h"
#include "devices/kbddlls.h"
#include "kernel/modvane.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "platform/process.h"
#include "platform/taskterminate.h"
#include "shell/registrybind.h"
#include "shell/shelllog.h"
#include "shell/shellsvc.h"

namespace qv {

namespace {

constexpr int kTaskStackSize = 32764;
constexpr int kRegistryMode = 2;
constexpr uint32_t kRegistryMask = 0xFFFE;
// Keyboard libraries skipped while DEBUGKBD is set, also as other devices.
const char* const kKeyboardLibraries[] = {"Keyvane.dll", "Keymimic.dll", "Keymimicw.dll"};

bool IsKeyboardLibrary(const std::string& name) {
  for (const char* k : kKeyboardLibraries)
    if (SameText(name, k)) return true;
  return false;
}

template <typename T>
T Entry(void* module, const char* name) {
  // The cast is unchecked: T must match the signature and calling convention the driver exports
  // under this name. Callers test the result for null before they call it.
  return reinterpret_cast<T>(platform::LibrarySymbol(module, name));
}

// A line's device as the operator finds it: its class and its library's
// line ("cash drawer Drawer.dll#1", "device of class 2100 Scale.dll#2").
std::string LineDeviceText(const TCashConfig& line) {
  const TDeviceClass cls = DeviceClasses().Get(line.ModClass);
  const std::string what =
      cls.Name && *cls.Name ? std::string(cls.Name) : "device of class " + std::to_string(line.ModClass);
  // Line numbers count from 0 and are shown from 1, so Number 0 reads "#1". The whole text is also
  // the key in FNotServing and the part name given to the NotServing option, so a device must give
  // the same text each time or its entry is never cleared.
  return what + " " + line.FileName + "#" + std::to_string(line.Number + 1);
}

// Why a driver's start failed, as the driver tells it ("QvDrvLastError").
std::string DriverStartFailure(void* module) {
  auto lastError = Entry<TQvDrvLastError>(module, "QvDrvLastError");
  if (!lastError) return "the driver gives no reason";
  int32_t code = 0;
  char text[256] = {};
  lastError(&code, text, sizeof text - 1);
  // The driver is told 255 bytes and the buffer holds 256, zeroed; strnlen stops at 255 even if
  // the driver fills it without a terminating zero.
  const std::string why(text, strnlen(text, sizeof text - 1));
  return why.empty() ? "the driver gives no reason" : why;
}

}  // namespace

TStationDevices::TStationDevices(IStationDeviceData& data, ITaskHost& tasks, TStationDevicesOptions options)
    : FData(data), FTasks(tasks), FOptions(std::move(options)) {
  // Memory and NotServing get defaults here, so they are called later without a test. Status and
  // ReleaseAtDone may stay empty and are tested where they are used.
  if (!FOptions.Memory) FOptions.Memory = platform::GetMemoryStatus;
  if (!FOptions.NotServing) FOptions.NotServing = SetNotServing;
}

TStationDevices::~TStationDevices() = default;

void TStationDevices::Status(const std::string& text, bool newLine, bool toLog) {
  if (FOptions.Status)
    FOptions.Status(text, newLine, toLog);
  else
    WriteStartupStatus(text, newLine, toLog);
}

void* TStationDevices::RegisterLibrary(const std::string& fileName, int device, const std::string& description) {
  // Checked before the registry sees the name, so a name with a path never reaches the loader.
  if (!IsPlainLibraryName(fileName)) {
    ShellLogError(0, FormatText("Driver library name \"%s\" refused: only a plain file name in the drivers folder loads",
                                fileName.c_str()));
    return nullptr;
  }
  int32_t index = -1;
  // The registry answers through index, which is used only after a positive result; the handle
  // then comes from a second lookup. Null means the library was refused, did not register or has
  // no registry entry.
  if (RegistryRegisterDLLs(fileName, kRegistryMode, kRegistryMask, device, index, description) <= 0) return nullptr;
  modvane::TDLLInfo info;
  if (!RegistryGetDLLInfo(index, info)) return nullptr;
  return info.Handle;
}

// ---- start --------------------------------------------------------------------------------
bool TStationDevices::InitDevices(TTaskHandle deviceSignalsTask) {
  try {
    ShellLog(kLogAreaStationStatus, "InitDevices: Enter");
    FSignalTask = deviceSignalsTask;
    FData.PrepareDrivers(static_cast<int>(platform::ProcessId()));
    FLines = FData.GetStationConfList();
    FRt.assign(FLines.size(), TLineRt{});
    // Set before any library loads, so that DoneDevices also unloads what a failed or interrupted
    // start had loaded by then.
    FStationBound = true;
    if (!FData.IsPocketStation()) {
      bool loaded = false;
      try {
        TProtocolStackGuard level;
        loaded = LoadNonVideoDrivers();
      } catch (...) {
        // A task termination must pass through as it is; logged and raised again under another
        // code, it would look like a driver failure.
        RethrowIfTaskTerminate();
        LogCurrentException("LoadNonVideoDrivers");
        RaisePending(kLoadNonVideoDriversCode, "Exception in LoadNonVideoDrivers");
      }
      if (!loaded) return false;
    }
    Status("Loading interfaces");
    FData.LoadInterfaceDlls();
    FReportStop = false;
    // Started once the driver loading is over, so the task does not walk FRt while
    // LoadNonVideoDrivers fills it. It is already running when the memory check below answers
    // false, and DoneDevices is what tells it to end.
    FReportTask = FTasks.NewTask("Drawer report task", kTaskStackSize,
                                 [this](ITaskContext& ctx) { DrawerReportTask(ctx); });
    return CheckPhysicalMemory();
  } catch (...) {
    RethrowIfTaskTerminate();
    int code = 0;
    std::string text;
    CurrentExceptionText(code, text);
    ShellLogError(kLaunchFailureCode, "InitDevices: " + text);
    throw;
  }
}

bool TStationDevices::CheckPhysicalMemory() {
  platform::TMemoryStatus m = FOptions.Memory();
  ShellLog(kLogAreaStationStatus,
           FormatText("Devices Loaded. Memory used=%llu, Load %d %%, AvailPhys %llu",
                      static_cast<unsigned long long>(m.ProcessUsed), m.LoadPercent,
                      static_cast<unsigned long long>(m.AvailPhys)));
  // Only the total physical memory decides; the used and available figures are just logged.
  if (m.TotalPhys >= kMinPhysicalMemory) return true;
  ShellLogError(kNotEnoughMemoryCode, FormatText("Not enough physical memory: %llu. At least 50M needed.",
                                                 static_cast<unsigned long long>(m.TotalPhys)));
  return false;
}

bool TStationDevices::LoadNonVideoDrivers() {
  if (FOptions.DebugKbd) {
    ShellLog(kLogAreaStationStatus, "DEBUGKBD=1, keyboard drivers ignored.");
  } else {
    Status("Initializing keyboard");
    for (size_t i = 0; i < FLines.size(); ++i) {
      if (FLines[i].ModClass != kDevClassKeyboard) continue;
      // One failed keyboard line ends the whole start: false goes up through InitDevices, and the
      // other devices are not tried.
      if (!InitKeyboard(i)) {
        ShellLogError(kKeyboardInitErrorCode, FormatText("Error initializing keyboard %s#%d", FLines[i].FileName.c_str(),
                                                         FLines[i].Number + 1));
        return false;
      }
    }
    SelectDefaultKeyboardLayouts();
  }
  Status("Initializing other devices");
  // A device told as not serving before serves now, unless it is told again.
  const std::set<std::string> before = std::exchange(FNotServing, {});
  for (size_t i = 0; i < FLines.size(); ++i) {
    // A keyboard library can also be configured under another device class, so the file name is
    // tested here and not the class.
    if (FOptions.DebugKbd && IsKeyboardLibrary(FLines[i].FileName)) continue;
    if (DeviceClasses().StationLoads(FLines[i].ModClass, FLines[i].FileName)) LoadDeviceDriver(i);
  }
  for (const std::string& part : before)
    if (FNotServing.count(part) == 0) FOptions.NotServing(part, "");
  return true;
}

void TStationDevices::NotServing(const TCashConfig& line, const std::string& why) {
  const std::string device = LineDeviceText(line);
  FNotServing.insert(device);
  FOptions.NotServing(device, device + " is not started: " + why);
}

void TStationDevices::LoadDeviceDriver(size_t i) {
  const TCashConfig& line = FLines[i];
  Status(line.FileName);
  // The translation is text from outside: only its one "%d" is filled in.
  std::string description = FData.ParamsTranslate("Driver of class %d");
  size_t at = description.find("%d");
  // The text must hold "%d" as its only percent sign: one before it fails the second test, one
  // after it the third. "Scale 5% class %d" is replaced by the built-in text, while "Class %d
  // driver" is kept and becomes "Class 2100 driver" for class 2100.
  if (at == std::string::npos || description.find('%') != at || description.find('%', at + 2) != std::string::npos) {
    description = "Driver of class %d";
    at = description.find("%d");
  }
  description.replace(at, 2, std::to_string(line.ModClass));
  // The device stays without a library, or not started; the start goes on
  // and says which device does not serve, why and what to change: the file
  // it is looked for as, or the loader's reason.
  const std::string folder = modvane::GetDriversFolder();
  const bool plain = IsPlainLibraryName(line.FileName);
  const std::string path = plain ? modvane::ResolveLibraryName(folder, line.FileName) : std::string();
  if (path.empty()) {
    ShellLog(kLogAreaStationStatus, FormatText("%s#%d: no such driver library in %s", line.FileName.c_str(),
                                               line.Number + 1, folder.c_str()));
    NotServing(line, MissingDriverLibraryText(folder, line.FileName));
    return;
  }
  void* h = RegisterLibrary(line.FileName, line.Number, description);
  if (!h) {
    NotServing(line, UnloadableDriverLibraryText(path, modvane::LastLibraryLoadError()));
    return;
  }
  TLineRt& rt = FRt[i];
  rt.Module = h;
  const TDeviceClass cls = DeviceClasses().Get(line.ModClass);
  // The entry is looked up only for classes that use it. A driver without InitDevice is not
  // counted as failed: its library stays loaded and InitResult keeps its initial value.
  if (auto init = cls.Uses(deInitDevice) ? Entry<TQvDrvInitDevice>(h, "InitDevice") : nullptr) {
    rt.InitResult = init(line.Number, static_cast<int64_t>(FSignalTask));
    // 0: the driver could not start the device (its settings, its port).
    if (rt.InitResult == 0) {
      const std::string why = DriverStartFailure(h);
      ShellLog(kLogAreaStationStatus, FormatText("%s#%d: InitDevice failed: %s", line.FileName.c_str(),
                                                 line.Number + 1, why.c_str()));
      NotServing(line, "its driver's start (InitDevice) failed: " + why +
                           "; check the device's parameters in the station's device configuration in the reference "
                           "data, or its driver library " + path);
    }
  }
  // Also reached after a failed InitDevice, so the drawer entries are set whenever the library
  // loaded. An entry left null makes the drawer methods skip the line.
  if (cls.Uses(deOpenDrawer)) rt.OpenDrawer = Entry<TQvDrvOpenDrawer>(h, "OpenDrawer");
  if (cls.Uses(deIsDrawerOpened)) rt.IsDrawerOpened = Entry<TQvDrvIsDrawerOpened>(h, "IsDrawerOpened");
}

bool TStationDevices::InitKeyboard(size_t i) {
  const TCashConfig& line = FLines[i];
  std::optional<int> type = FData.FindKeyboardType(line.FileName, line.ModIdent);
  if (!type) {
    ShellLogError(kUnknownKeyboardTypeCode,
                  FormatText("Unknown keyboard type (Module %s, Ident %d)", line.FileName.c_str(), line.ModIdent));
    return false;
  }
  FRt[i].KeyboardType = type;
  // The registry loads plain names from the drivers folder only: the name
  // alone is the candidate.
  if (!LoadKeyboardDll(line.FileName, std::string())) return false;
  // From here DoneDevices unloads the library, so the flag must be cleared wherever the library is
  // unloaded earlier, as after a failed start below.
  FRt[i].KeyboardLoaded = true;
  const uint8_t result = KeyboardDllInitDevice(line.Number, static_cast<int64_t>(FSignalTask));
  FRt[i].InitResult = result;
  if (result == kKeyboardInitFailed) {
    UnloadKeyboardDll(line.FileName);
    FRt[i].KeyboardLoaded = false;
    return false;
  }
  // The library stays loaded and marked as such on this failure; DoneDevices unloads it.
  if (FData.CountActiveLayouts(*type) <= 0) {
    ShellLogError(kNoActiveLayoutsCode, FormatText("No active keyboard layouts for keyboard \"%s\".", line.FileName.c_str()));
    return false;
  }
  return true;
}

void TStationDevices::SelectDefaultKeyboardLayouts() {
  if (FOptions.DebugKbd) return;
  for (size_t i = 0; i < FLines.size(); ++i) {
    if (FLines[i].ModClass != kDevClassKeyboard || !FRt[i].KeyboardType) continue;
    int type = *FRt[i].KeyboardType;
    // The line's second parameter goes into the choice of the default layout. Without a default
    // the lack is logged and the first layout of the type is used; with no layout at all the keys
    // stay unset.
    std::optional<int> layout = FData.DefaultLayout(type, FLines[i].Param(1));
    if (!layout) {
      ShellLogError(kNoDefaultLayoutCode,
                    FormatText("No default keyboard layout for keyboard \"%s\".", FLines[i].FileName.c_str()));
      layout = FData.FirstLayout(type);
    }
    if (layout) ApplyKeyboardLayout(FLines[i].Number, FData.LayoutKeys(*layout));
  }
}

void TStationDevices::ApplyKeyboardLayout(int device, const std::vector<TKbdLayoutKey>& keys) {
  // The library of the keyboard line with this device number becomes the current one.
  bool found = false;
  for (size_t i = 0; i < FLines.size() && !found; ++i)
    if (FLines[i].ModClass == kDevClassKeyboard && FLines[i].Number == device && FRt[i].KeyboardLoaded)
      found = FindKeyboardDll(FLines[i].FileName);
  // Without a current library for this device the codes below could go to another keyboard's
  // library.
  if (!found) return;
  auto set = [&](int key, int table, int code, int kind, int level) {
    KeyboardDllSetVirtualCode(device, key, table, code, kind, level);
  };
  // Each key gets four entries: tables 0 and 1, each at level 0 (main) and level 1 (alternative).
  // Table 0 always takes the object pairs. Table 1 takes a character, marked by kind 255, where
  // the flag asks for one: Flags 16 gives a main character, 32 an alternative one, 48 both. With
  // no alternative character and both alternative object fields 0, level 1 of table 1 repeats the
  // main object.
  for (const TKbdLayoutKey& k : keys) {
    const bool useMainChar = k.Flags & (1 << 4);
    const bool useAltChar = k.Flags & (1 << 5);
    set(k.Ident, 0, k.ObjectSifr, k.TradeObject, 0);
    set(k.Ident, 0, k.AltObjectSifr, k.AltTradeObject, 1);
    if (useMainChar)
      set(k.Ident, 1, k.MainChar, 255, 0);
    else
      set(k.Ident, 1, k.ObjectSifr, k.TradeObject, 0);
    if (useAltChar)
      set(k.Ident, 1, k.AltChar, 255, 1);
    else if (k.AltTradeObject != 0 || k.AltObjectSifr != 0)
      set(k.Ident, 1, k.AltObjectSifr, k.AltTradeObject, 1);
    else
      set(k.Ident, 1, k.ObjectSifr, k.TradeObject, 1);
  }
}

// ---- drawers ------------------------------------------------------------------------------
void TStationDevices::UpdateDrawerState(size_t i) {
  const int number = FLines[i].Number;
  if (number < 0 || !FRt[i].IsDrawerOpened) return;
  // FDrawers is indexed by device number and not by line, so it grows to the highest number
  // polled; the gaps keep PolledMs 0, which means never polled.
  if (FDrawers.size() <= static_cast<size_t>(number)) FDrawers.resize(static_cast<size_t>(number) + 1);
  TDrawerState& d = FDrawers[static_cast<size_t>(number)];
  const int64_t now = platform::Clock().NowMs();
  // Limits how often the driver is asked, whoever calls; within the interval the stored state
  // stands.
  if (d.PolledMs != 0 && now - d.PolledMs < kDrawerPollIntervalMs) return;
  d.Open = FRt[i].IsDrawerOpened(number) != 0;
  d.PolledMs = now;
}

bool TStationDevices::GetDrawerState(size_t i) {
  const int number = FLines[i].Number;
  if (number < 0) return false;
  if (FDrawers.size() <= static_cast<size_t>(number) || FDrawers[static_cast<size_t>(number)].PolledMs == 0)
    UpdateDrawerState(i);
  // Still too short when the driver has no IsDrawerOpened, as UpdateDrawerState then returns
  // before it grows the list; such a drawer counts as closed.
  if (FDrawers.size() <= static_cast<size_t>(number)) return false;
  TDrawerState& d = FDrawers[static_cast<size_t>(number)];
  // The stored state is normally kept fresh by the report task. If it is older than
  // kDrawerStaleMs, the driver is asked directly, past the poll interval, and the delay is logged.
  if (platform::Clock().NowMs() - d.PolledMs > kDrawerStaleMs && FRt[i].IsDrawerOpened) {
    ShellLogError(kDrawerReportStaleCode,
                  FormatText("DrawerLogTask stopped or too slow. Forced getting drawer status for device %s#%d",
                             FLines[i].FileName.c_str(), number + 1));
    d.Open = FRt[i].IsDrawerOpened(number) != 0;
    d.PolledMs = platform::Clock().NowMs();
  }
  return d.Open;
}

void TStationDevices::DrawerReportStep() {
  for (size_t i = 0; i < FLines.size(); ++i) {
    if (FLines[i].ModClass != kDevClassDrawer || !FRt[i].IsDrawerOpened) continue;
    UpdateDrawerState(i);
    const bool open = GetDrawerState(i);
    const int number = FLines[i].Number;
    auto known = std::find(FOpenDrawers.begin(), FOpenDrawers.end(), number);
    const bool wasOpen = known != FOpenDrawers.end();
    // Only a change fires an event. A drawer that is open for ten steps gives one opening event at
    // the first and one closing event when it shuts.
    if (open == wasOpen) continue;
    if (open)
      FOpenDrawers.push_back(number);
    else
      FOpenDrawers.erase(known);
    FData.FireDrawerLogEvent(FData.DeviceIdentFor(FLines[i]), FData.CurrentEmployee(), FOpener, open);
    // Cleared after the event, so the closing is still reported with the employee who opened the
    // drawer.
    if (!open) FOpener = 0;
  }
}

void TStationDevices::DrawerReportTask(ITaskContext& ctx) {
  while (!FReportStop) {
    try {
      DrawerReportStep();
    } catch (...) {
      // Any other failure is logged and the loop goes on, so one bad poll does not end the drawer
      // reports.
      RethrowIfTaskTerminate();
      LogCurrentException("DrawerReportTask");
    }
    TTaskSignal signal;
    // Serves as the pause between steps; a signal from DoneDevices cuts it short, and FReportStop
    // is then tested at once.
    ctx.GetSignalWithTimeOut(signal, kDrawerReportIntervalMs);
  }
}

void TStationDevices::OpenDrawer(int deviceIdent, int employeeIdent) {
  // Noted before the driver is called, so the report task already has the employee when it sees
  // the drawer open.
  FOpener = employeeIdent;
  std::optional<size_t> i = FindDrawerConfig(deviceIdent);
  if (!i || !FRt[*i].OpenDrawer) return;
  if (FRt[*i].OpenDrawer(FLines[*i].Number) == QV_DRV_NO_PRIVILEGE)
    RaisePending(kDrawerPrivilegeCode, "Error opening drawer, install Portula32.exe");
}

std::optional<size_t> TStationDevices::FindDrawerConfig(int deviceIdent) {
  std::optional<TStationDevice> device;
  // Without drawers by device, device stays empty and the loop returns the first drawer line.
  // Otherwise ident 0 stands for the default drawer, and an unknown or inactive device finds
  // nothing.
  if (FData.DrawersByDevice()) {
    int ident = deviceIdent;
    if (ident == 0) ident = FData.DefaultDrawerDevice().value_or(0);
    if (ident == 0) return std::nullopt;
    device = FData.FindDevice(ident);
    if (!device || !device->Active) return std::nullopt;
  }
  std::vector<TStationDevice> stationDevices;
  if (device && !device->HasStation) stationDevices = FData.ActiveStationDevices();
  std::optional<size_t> only;
  int drawers = 0;
  for (size_t i = 0; i < FLines.size(); ++i) {
    const TCashConfig& line = FLines[i];
    if (line.ModClass != kDevClassDrawer) continue;
    ++drawers;
    only = i;
    if (!device) return i;
    if (device->HasStation) {
      if (SameText(line.FileName, device->Module) && line.Number == device->ModuleNum) return i;
    } else {
      bool matched = std::any_of(stationDevices.begin(), stationDevices.end(), [&](const TStationDevice& d) {
        return d.Active && SameText(line.FileName, d.Module) && line.Number == d.ModuleNum;
      });
      if (!matched) return i;
    }
  }
  // Last resort when no line matched: the station's single drawer serves, unless the device has a
  // main parent. With two or more drawer lines the choice would be a guess, so nothing is
  // returned.
  if (drawers == 1 && device && !device->HasMainParent) return only;
  return std::nullopt;
}

bool TStationDevices::FindCookCallConfig(int key, int& kind, int& ident, std::string& text) {
  // The defaults are set first, so the caller's values are overwritten even when no line matches
  // and the answer is false.
  kind = 3;
  ident = 0;
  text = FData.ParamsTranslate("Cook call waiter");
  for (const TCashConfig& line : FLines) {
    if (line.ModClass != kDevClassKeyboard || line.Number != key) continue;
    std::string k = line.Param(0);
    // An empty parameter must be skipped: strtol would stop at its end and turn the default 3 into
    // 0. Only a number that fills the whole text counts, so "7" gives 7 and "7x" keeps 3.
    if (!k.empty()) {
      char* end = nullptr;
      long v = std::strtol(k.c_str(), &end, 10);
      if (end && *end == '\0') kind = static_cast<int>(v);
    }
    if (auto employee = FData.FindEmployeeByCode(line.Param(1))) ident = *employee;
    std::string t = line.Param(2);
    if (!t.empty()) text = t;
    return true;
  }
  return false;
}

// ---- shutdown -----------------------------------------------------------------------------
void TStationDevices::DoneDevices() {
  ShellLog(kLogAreaStationStatus, "DoneDevices");
  // Set before the signal is sent: the task woken by it must find the flag, or it would go into
  // another wait.
  FReportStop = true;
  if (FReportTask) FTasks.SendSignal(FReportTask, TTaskSignal{});
  FReportTask = 0;
  if (FOptions.ReleaseAtDone) {
    FOptions.ReleaseAtDone();
    // Dropped after the call, so a second DoneDevices does not release again.
    FOptions.ReleaseAtDone = nullptr;
  }
  if (!FStationBound) return;
  // The entry points lead into the driver libraries, so they are cleared before the first library
  // is unloaded.
  for (TLineRt& rt : FRt) {
    rt.OpenDrawer = nullptr;
    rt.IsDrawerOpened = nullptr;
    rt.InitResult = 0;
  }
  for (size_t i = FLines.size(); i-- > 0;) {
    TLineRt& rt = FRt[i];
    if (FLines[i].ModClass == kDevClassKeyboard) {
      if (rt.KeyboardLoaded) UnloadKeyboardDll(FLines[i].FileName);
      rt.KeyboardLoaded = false;
      continue;
    }
    // A class that the station does not unload keeps its library loaded and its Module set.
    if (!DeviceClasses().StationUnloads(FLines[i].ModClass) || !rt.Module) continue;
    UnRegisterDLL(rt.Module);
    rt.Module = nullptr;
  }
  // A further call now returns before the unloading, until InitDevices binds the station again.
  FStationBound = false;
}

}  // namespace qv
