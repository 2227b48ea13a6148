#pragma once
// The station's own low-level devices: keyboards with their layouts, cash
// drawers with their status-report task, and other driver libraries, loaded
// through the library registry from the drivers folder as the device
// classes' rows say (devices/devclasses.h); opening a drawer,
// the cook's-call configuration, and the shutdown of it all.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/tasks/taskintf.h"
#include "devices/drvabi.h"
#include "devices/libnames.h"
#include "devices/stationdevs.h"
#include "platform/mutex.h"
#include "platform/systime.h"

namespace qv {

// Coded errors of the devices.
constexpr int kKeyboardInitErrorCode = 3555;
constexpr int kUnknownKeyboardTypeCode = 3002;
constexpr int kNoActiveLayoutsCode = 3506;
constexpr int kNoDefaultLayoutCode = 3507;
constexpr int kLoadNonVideoDriversCode = 3378;
constexpr int kDrawerPrivilegeCode = 3520;
constexpr int kNotEnoughMemoryCode = 3530;
constexpr int kDrawerReportStaleCode = 3543;
// The least physical memory the server starts with.
constexpr uint64_t kMinPhysicalMemory = 50000000;
// The drawer report task: its round, the least time between two polls of a
// drawer, and the age of a state that shows the task has stopped.
constexpr int kDrawerReportIntervalMs = 1000;
constexpr int kDrawerPollIntervalMs = 1000;
constexpr int kDrawerStaleMs = 5000;

struct TStationDevicesOptions {
  bool DebugKbd = true;  // keyboard drivers are not loaded
  // The start-up status (text, new line, to log).
  std::function<void(const std::string&, bool, bool)> Status;
  // The machine's memory figures (GetMemoryStatus in the program).
  std::function<platform::TMemoryStatus()> Memory;
  // Frees what the start-up kept until the devices end (the reserve-server switcher).
  std::function<void()> ReleaseAtDone;
  // A device that does not serve: its part and the text naming why and what
  // to change; an empty text once it serves (SetNotServing in the program).
  std::function<void(const std::string& part, const std::string& text)> NotServing;
};

class TStationDevices {
 public:
  TStationDevices(IStationDeviceData& data, ITaskHost& tasks, TStationDevicesOptions options);
  ~TStationDevices();
  TStationDevices(const TStationDevices&) = delete;
  TStationDevices& operator=(const TStationDevices&) = delete;

  void SetDebugKbd(bool debugKbd) { FOptions.DebugKbd = debugKbd; }
  bool InitDevices(TTaskHandle deviceSignalsTask);
  void DoneDevices();
  bool LoadNonVideoDrivers();
  void LoadDeviceDriver(size_t line);
  bool InitKeyboard(size_t line);
  void SelectDefaultKeyboardLayouts();
  void ApplyKeyboardLayout(int deviceNumber, const std::vector<TKbdLayoutKey>& keys);
  // One round of the drawer report task, and the task itself.
  void DrawerReportStep();
  void DrawerReportTask(ITaskContext& ctx);
  void OpenDrawer(int deviceIdent, int employeeIdent);
  // The last known state of a drawer line (true: open); a state older than
  // 5000 ms shows that the report task stopped: logged (3543) and polled now.
  bool GetDrawerState(size_t line);
  // The index of the drawer line for a device (0: the default drawer); nullopt when none.
  std::optional<size_t> FindDrawerConfig(int deviceIdent);
  bool FindCookCallConfig(int key, int& kind, int& ident, std::string& text);

  // Run-time state, for the status and the tests.
  const std::vector<TCashConfig>& Lines() const { return FLines; }
  void* LineModule(size_t line) const { return line < FRt.size() ? FRt[line].Module : nullptr; }
  int64_t LineInitResult(size_t line) const { return line < FRt.size() ? FRt[line].InitResult : 0; }
  int DrawerOpener() const { return FOpener; }

 private:
  struct TLineRt {
    void* Module = nullptr;
    int64_t InitResult = 0;  // the device handle InitDevice answered
    TQvDrvOpenDrawer OpenDrawer = nullptr;
    TQvDrvIsDrawerOpened IsDrawerOpened = nullptr;
    std::optional<int> KeyboardType;
    bool KeyboardLoaded = false;
  };
  struct TDrawerState {
    bool Open = false;
    int64_t PolledMs = 0;  // 0: never polled
  };

  void Status(const std::string& text, bool newLine = true, bool toLog = false);
  // Loads a library through the registry; nullptr when refused or not loaded.
  void* RegisterLibrary(const std::string& fileName, int device, const std::string& description);
  void UpdateDrawerState(size_t line);
  bool CheckPhysicalMemory();
  // Tells that a line's device does not serve (why empty: it serves).
  void NotServing(const TCashConfig& line, const std::string& why);

  IStationDeviceData& FData;
  ITaskHost& FTasks;
  TStationDevicesOptions FOptions;
  TTaskHandle FSignalTask = 0;
  TTaskHandle FReportTask = 0;
  std::vector<TCashConfig> FLines;
  std::vector<TLineRt> FRt;
  std::vector<TDrawerState> FDrawers;              // by device number
  std::vector<int> FOpenDrawers;                   // device numbers known open (the report task's)
  // Written by OpenDrawer on a caller's thread, read by the report task.
  std::atomic<int> FOpener{0};
  std::atomic<bool> FReportStop{false};
  bool FStationBound = false;
  // The devices told as not serving at the last loading of the drivers.
  std::set<std::string> FNotServing;
};

}  // namespace qv
