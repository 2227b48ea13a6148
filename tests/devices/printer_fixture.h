#pragma once
// What the printer tests share: a drivers folder holding our driver
// libraries and the test printers (links to the built files), the station's
// device data in hand, and a start of the process's printer list over them.
#include <dlfcn.h>
#include <strings.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/object/classes.h"
#include "devices/devclasses.h"
#include "devices/paramora.h"
#include "devices/prtlist.h"
#include "devices/prtserve.h"
#include "devices/stationdevs.h"
#include "kernel/modvane.h"

namespace qv::test {

// The station's device data, as the test sets it (no layouts, drawers or
// employees).
class TDeviceData : public TNoStationDevices {
 public:
  std::vector<TCashConfig> Lines;
  std::vector<TStationDevice> Devices;
  std::vector<TStationDevice> Loggers;
  std::vector<TCashStationRef> Stations;
  bool Pocket = false;

  std::vector<TCashConfig> GetStationConfList() override { return Lines; }
  bool IsPocketStation() override { return Pocket; }
  std::optional<TStationDevice> FindDevice(int ident) override {
    for (const TStationDevice& d : Devices)
      if (d.Ident == ident) return d;
    return std::nullopt;
  }
  std::vector<TStationDevice> ActiveStationDevices() override { return Devices; }
  // The device item of a line: the one on its library and number.
  int DeviceIdentFor(const TCashConfig& line) override {
    for (const TStationDevice& d : Devices)
      if (::strcasecmp(d.Module.c_str(), line.FileName.c_str()) == 0 && d.ModuleNum == line.Number) return d.Ident;
    return 0;
  }
  std::vector<TStationDevice> PrintLoggerDevices() override { return Loggers; }
  // The own station and the reference items' property values by (collection, ident).
  std::optional<TLowLevelStation> Station;
  std::map<std::pair<int, int>, std::map<std::string, std::string>> Props;
  std::optional<TLowLevelStation> LowLevelStation() override { return Station; }
  bool RefPropValue(int collection, int ident, const std::string& path, std::string& text) override {
    auto item = Props.find({collection, ident});
    if (item == Props.end() || !item->second.count(path)) return false;
    text = item->second.at(path);
    return true;
  }
  // The devices collection, items by GUID, purposes' devices, item names
  // and codes, and employees' rights, as the menus and interfaces read them.
  std::vector<TStationDevice> All;
  std::map<std::string, std::pair<int, int>> Guids;
  std::map<int, int> Purposes;
  std::map<std::pair<int, int>, std::pair<std::string, int>> Items;
  std::map<std::pair<int, int>, bool> Rights;
  std::vector<TStationDevice> AllDevices() override { return All; }
  std::optional<std::pair<int, int>> FindItemByGUID(int, const std::string& guid) override {
    auto it = Guids.find(guid);
    return it == Guids.end() ? std::nullopt : std::optional<std::pair<int, int>>(it->second);
  }
  int PurposeDevice(int purpose) override { return Purposes.count(purpose) ? Purposes.at(purpose) : 0; }
  bool RefItemName(int collection, int ident, int, std::string& text) override {
    auto it = Items.find({collection, ident});
    if (it == Items.end()) return false;
    text = it->second.first;
    return true;
  }
  int RefItemCode(int collection, int ident) override {
    auto it = Items.find({collection, ident});
    return it == Items.end() ? 0 : it->second.second;
  }
  std::optional<bool> EmployeeCanDoOperation(int employee, int operation) override {
    auto it = Rights.find({employee, operation});
    return it == Rights.end() ? std::nullopt : std::optional<bool>(it->second);
  }
  std::optional<TCashStationRef> FindCashStation(const std::string& netName) override {
    for (const TCashStationRef& s : Stations)
      if (::strcasecmp(s.NetName.c_str(), netName.c_str()) == 0) return s;
    return std::nullopt;
  }
};

inline TCashConfig Line(const std::string& file, int cls, int number, std::string host = "", int port = 0,
                        std::map<int, TDeviceParam> params = {}) {
  TCashConfig c;
  c.FileName = file;
  c.ModClass = cls;
  c.Number = number;
  c.HostName = std::move(host);
  c.HostNum = port;
  c.Params = std::move(params);
  return c;
}

// Links the built libraries into folder: ours beside the program, the test
// printers from the test drivers' folder.
inline void LinkDrivers(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  for (const char* lib : {"libPARAMORA.so", "libFilePrn.so", "libEscPrn.so"})
    fs::create_symlink(fs::path(QV_BINARY_DIR) / "app" / lib, folder / lib);
  for (const char* lib : {"libTestPrnMin.so", "libTestPrnNoStatus.so", "libTestPrnFisc.so", "libTestPrnFlags.so",
                          "libTestPrnXml.so", "libTestPrnBusy.so", "libTestPrnJob.so", "libTestIntf.so",
                          "libTestDrvA.so", "libTestPrnFiscNoStart.so"})
    fs::create_symlink(fs::path(QV_TEST_DRIVERS_DIR) / lib, folder / lib);
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class PrinterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    Folder = std::filesystem::temp_directory_path() /
             ("qv-printers-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(Folder);
    std::filesystem::create_directories(Folder);
    LinkDrivers(Folder);
    modvane::SetDriversFolder(Folder.string());
    ::setenv("QV_TEST_DRIVER_LOG", (Folder / "calls.log").c_str(), 1);
    InitDeviceClasses();
    InitPrinterModule();
    Env = std::make_shared<TPrinterEnv>();
  }
  void TearDown() override {
    DonePrinterModule();
    DoneDeviceClasses();
    modvane::SetDriversFolder("");
    std::filesystem::remove_all(Folder);
  }
  // Starts the process's printers over the lines.
  void Start() {
    TPrintersConfig config;
    config.Data = &Data;
    config.LowLevel = LowLevel.get();
    config.Env = Env;
    StartPrinters(config);
  }
  // The code of the coded error that Start raises (0 when it does not).
  int StartFails() {
    try {
      Start();
    } catch (const ProcessErrorException& e) {
      Stack.clear();
      if (TStringList* stack = e.GetXmlErrorStack())
        for (int i = 0; i < stack->Count(); ++i) Stack += stack->Get(i) + "\n";
      return e.ErrorCode;
    }
    return 0;
  }
  void SetLines(std::vector<TCashConfig> lines) {
    Data.Lines = std::move(lines);
    LowLevel = std::make_unique<TCashLowLevelSupport>(Data);
  }
  std::string Calls() { return ReadFile(Folder / "calls.log"); }
  // An entry of a test library, through the handle the program loaded it with.
  template <class F>
  F TestEntry(const std::string& lib, const char* name) {
    void* h = dlopen((Folder / lib).c_str(), RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(h, nullptr) << lib << " is not loaded";
    F f = h ? reinterpret_cast<F>(dlsym(h, name)) : nullptr;
    if (h) dlclose(h);
    return f;
  }

  std::filesystem::path Folder;
  TDeviceData Data;
  // The station's configuration is read once per support object: a test
  // that changes the lines makes a new one (SetLines).
  std::unique_ptr<TCashLowLevelSupport> LowLevel = std::make_unique<TCashLowLevelSupport>(Data);
  std::shared_ptr<TPrinterEnv> Env;
  std::string Stack;
};

}  // namespace qv::test
