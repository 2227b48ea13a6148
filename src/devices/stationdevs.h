#pragma once
// What the station's devices read of the reference data and the cash state:
// the device configuration lines of the own station, keyboard types and
// layouts, the devices collection, employees, and the drawer log event.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "refs/values/stationrecs.h"

namespace qv {

// Device classes the station start-up handles itself.
constexpr int kDevClassKeyboard = 1130;
constexpr int kDevClassDrawer = 1220;

// A parameter of a device line as its driver receives it (the catalogue's
// reading of the stored value): the stored number and the stored text; a
// blob parameter has its bytes, its text is the byte 1 followed by their
// decimal length and its number 0.
struct TDeviceParam {
  TDeviceParam() = default;
  // A text parameter (the tests' lines).
  TDeviceParam(std::string text) : Text(std::move(text)) {}
  TDeviceParam(const char* text) : Text(text) {}
  TDeviceParam(int32_t value, std::string text, std::optional<std::string> blob = std::nullopt)
      : Value(value), Text(std::move(text)), Blob(std::move(blob)) {}
  int32_t Value = 0;
  std::string Text;
  std::optional<std::string> Blob;
};

// One device configuration line of the own station.
struct TCashConfig {
  std::string FileName;  // the driver library, a plain name in the drivers folder
  int ModIdent = 0;
  int Number = 0;  // device number, from 0
  int ModClass = 0;
  int Flags = 0;          // bit 1 (2) or bit 5 (32): a device line whatever its class
  std::string HostName;   // the device's host (or file), parameter request -1
  int HostNum = 0;        // and its number (a port)
  // The class of the line's parameter record (lines of a class that carries one).
  std::optional<int> ParamRecordClass;
  std::map<int, TDeviceParam> Params;  // by parameter number
  // Parameter n as the station's own readers (keyboards, drawers) take it:
  // its text, else its number in decimal; empty without the parameter.
  std::string Param(int n) const {
    auto it = Params.find(n);
    if (it == Params.end()) return {};
    return it->second.Text.empty() ? std::to_string(it->second.Value) : it->second.Text;
  }
};

// A key of a keyboard layout.
struct TKbdLayoutKey {
  int Ident = 0;
  int TradeObject = 0, ObjectSifr = 0;
  int AltTradeObject = 0, AltObjectSifr = 0;
  int MainChar = 0, AltChar = 0;
  int Flags = 0;  // bit 4: UseMainChar, bit 5: UseAltChar
};

// An item of the cash stations collection (71).
struct TCashStationRef {
  int Ident = 0;
  std::string Name;
  std::string NetName;
};


class IStationDeviceData {
 public:
  virtual ~IStationDeviceData() = default;
  // The device lines of the current station, in list order (empty without one).
  virtual std::vector<TCashConfig> GetStationConfList() = 0;
  // Whether the current station is a pocket terminal (no low-level devices).
  virtual bool IsPocketStation() = 0;
  // Hands the station parameter callback to the parameters library, sets
  // the thread locale from system parameter 4, loads the interface libraries.
  virtual void PrepareDrivers(int processId) = 0;
  virtual void LoadInterfaceDlls() = 0;
  virtual std::string ParamsTranslate(const std::string& text) = 0;
  // Keyboard types (collection 76) by module name (case ignored) and module ident.
  virtual std::optional<int> FindKeyboardType(const std::string& module, int modIdent) = 0;
  virtual int CountActiveLayouts(int keyboardType) = 0;
  // The default layout of a keyboard type by the cash state's filter rules
  // (kind 6), with the employee of that code made current for the question
  // (empty code: the current one).
  virtual std::optional<int> DefaultLayout(int keyboardType, const std::string& employeeCode) = 0;
  virtual std::optional<int> FirstLayout(int keyboardType) = 0;
  virtual std::vector<TKbdLayoutKey> LayoutKeys(int layout) = 0;
  // Drawers: system parameter 112 (drawers chosen by device), the default
  // drawer device, the devices collection and the station's active devices.
  virtual bool DrawersByDevice() = 0;
  virtual std::optional<int> DefaultDrawerDevice() = 0;
  virtual std::optional<TStationDevice> FindDevice(int ident) = 0;
  virtual std::vector<TStationDevice> ActiveStationDevices() = 0;
  // The station's device ident for a configuration line (0 without one).
  virtual int DeviceIdentFor(const TCashConfig& line) = 0;
  virtual int CurrentEmployee() = 0;
  // The ident of the employee with that code (active ones first).
  virtual std::optional<int> FindEmployeeByCode(const std::string& code) = 0;
  // Sends the drawer log event (version 2) to the cash server.
  virtual void FireDrawerLogEvent(int deviceIdent, int employee, int opener, bool open) = 0;
  // The devices the station assigns to the active printer purposes that
  // log print jobs, in purpose order (none until the purposes are read).
  virtual std::vector<TStationDevice> PrintLoggerDevices() { return {}; }
  // The active cash station of that network name (case ignored), any
  // station, the current one left as it is; none without the stations.
  virtual std::optional<TCashStationRef> FindCashStation(const std::string& netName) { return std::nullopt; }

  // ---- what the drivers' low-level requests read (none where not known)
  // Whether the stations come from the reference data (else the low-level
  // support's station checks are not made here).
  virtual bool KnowsStations() { return false; }
  virtual std::optional<TLowLevelStation> LowLevelStation() { return std::nullopt; }
  // The station of that network name whatever its state, made the current
  // one (none current when there is none).
  virtual std::optional<TLowLevelStation> FindLowLevelStation(const std::string&) { return std::nullopt; }
  // The ident of the station of that network name (0: none).
  virtual int StationIdentByNetName(const std::string&) { return 0; }
  // An integer system parameter (such as 101, the dialogs' time-out in seconds).
  virtual int32_t SystemParamInt(int, int32_t fallback) { return fallback; }
  // The fiscal type value of a tax rate (collection 36) or a currency (52)
  // for the device of that driver file.
  virtual std::optional<int32_t> FiscalTypeValue(int, int, const std::string&) { return std::nullopt; }
  // A reference item's name: mode 0 its name, 2 the main language's, 3 the
  // alternative's; false when there is no item.
  virtual bool RefItemName(int, int, int, std::string&) { return false; }
  // The value of a property path ("^"-joined) of a reference item; false
  // when the path gives nothing.
  virtual bool RefPropValue(int, int, const std::string&, std::string&) { return false; }
  virtual bool IsRefPropPathValid(int, const std::string&) { return false; }
  // The (collection, ident) of the item of that GUID, in the collection or
  // in all of them (collection -1).
  virtual std::optional<std::pair<int, int>> FindItemByGUID(int, const std::string&) { return std::nullopt; }

  // ---- what driver menus and interface libraries read
  // Every device of the devices collection (70), in collection order.
  virtual std::vector<TStationDevice> AllDevices() { return {}; }
  // The current station's device for a printer purpose (0: none).
  virtual int PurposeDevice(int) { return 0; }
  // A reference item's code (0 when missing).
  virtual int RefItemCode(int, int) { return 0; }
  // Whether the employee may run the operation (collection 74); none when
  // the employee is unknown here.
  virtual std::optional<bool> EmployeeCanDoOperation(int, int) { return std::nullopt; }
};

// A station without device data: no lines, devices, layouts, drawers or
// employees, texts left as they are, a drawer event going nowhere. What the
// start has before (or without) reference data, and the base of device data
// that knows only part of it.
class TNoStationDevices : public IStationDeviceData {
 public:
  std::vector<TCashConfig> GetStationConfList() override { return {}; }
  bool IsPocketStation() override { return false; }
  void PrepareDrivers(int) override {}
  void LoadInterfaceDlls() override {}
  std::string ParamsTranslate(const std::string& text) override { return text; }
  std::optional<int> FindKeyboardType(const std::string&, int) override { return std::nullopt; }
  int CountActiveLayouts(int) override { return 0; }
  std::optional<int> DefaultLayout(int, const std::string&) override { return std::nullopt; }
  std::optional<int> FirstLayout(int) override { return std::nullopt; }
  std::vector<TKbdLayoutKey> LayoutKeys(int) override { return {}; }
  bool DrawersByDevice() override { return false; }
  std::optional<int> DefaultDrawerDevice() override { return std::nullopt; }
  std::optional<TStationDevice> FindDevice(int) override { return std::nullopt; }
  std::vector<TStationDevice> ActiveStationDevices() override { return {}; }
  int DeviceIdentFor(const TCashConfig&) override { return 0; }
  int CurrentEmployee() override { return 0; }
  std::optional<int> FindEmployeeByCode(const std::string&) override { return std::nullopt; }
  void FireDrawerLogEvent(int, int, int, bool) override {}
};

}  // namespace qv
