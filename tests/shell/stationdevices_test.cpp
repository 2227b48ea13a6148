// The station's devices with real driver libraries (tests/drivers) loaded
// through the library registry: keyboards and their layouts, drawers and
// their report task, the memory check and the shutdown order.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "devices/devclasses.h"
#include "kernel/modvane.h"
#include "platform/clock.h"
#include "platform/dynlib.h"
#include "shell/shell_test_util.h"
#include "shell/shelllog.h"
#include "shell/stationdevices.h"
#include "testing/standins.h"
#include "testing/stationstandins.h"

namespace qv {
namespace {

using test::ReadFile;
using test::TTempDir;

TCashConfig DevLine(const std::string& file, int cls, int number, int modIdent = 0, std::map<int, TDeviceParam> params = {}) {
  TCashConfig c;
  c.FileName = file;
  c.ModClass = cls;
  c.Number = number;
  c.ModIdent = modIdent;
  c.Params = std::move(params);
  return c;
}

class StationDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    InitDeviceClasses();
    modvane::SetDriversFolder(QV_TEST_DRIVERS_DIR);
    DriverLog = Dir.File("drivers.log");
    setenv("QV_TEST_DRIVER_LOG", DriverLog.c_str(), 1);
    unsetenv("QV_TEST_KBD_INIT");
    FOldSink = SetShellLogSink([this](int number, TLineLevel level, const std::string& text) {
      Logged.push_back((level == TLineLevel::Error ? "E" : level == TLineLevel::Warning ? "W" : "A") + std::to_string(number) + " " + text);
    });
  }
  void TearDown() override {
    if (Devices) Devices->DoneDevices();
    Devices.reset();
    SetShellLogSink(FOldSink);
    unsetenv("QV_TEST_DRIVER_LOG");
    unsetenv("QV_TEST_KBD_INIT");
    unsetenv("QV_TEST_DRIVER_NO_START");
    modvane::SetDriversFolder(QV_TEST_DRIVERS_DIR);  // a test may use a folder of its own
  }
  TStationDevices& Make(bool debugKbd = false, uint64_t totalMemory = 1ull << 32) {
    TStationDevicesOptions o;
    o.DebugKbd = debugKbd;
    o.Status = [this](const std::string& text, bool, bool) { Statuses.push_back(text); };
    o.Memory = [totalMemory] {
      platform::TMemoryStatus m;
      m.TotalPhys = totalMemory;
      m.AvailPhys = totalMemory / 2;
      m.LoadPercent = 50;
      m.ProcessUsed = 1000;
      return m;
    };
    o.ReleaseAtDone = [this] { Data.ReleaseReserveSwitcher(); };
    o.NotServing = [this](const std::string& part, const std::string& text) { NotServed[part] = text; };
    Devices = std::make_unique<TStationDevices>(Data, Tasks, o);
    return *Devices;
  }
  // The driver log's lines, from the first call on.
  std::vector<std::string> DriverCalls() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(DriverLog));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  bool LoggedLine(const std::string& prefix) const {
    for (const std::string& l : Logged)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

  TTempDir Dir;
  std::string DriverLog;
  TStationStandIns Data;
  TStandInServices Tasks;
  std::unique_ptr<TStationDevices> Devices;
  std::vector<std::string> Logged, Statuses;
  // What the devices told as not serving, by part: the last text (empty: it serves again).
  std::map<std::string, std::string> NotServed;

 private:
  TShellLogSink FOldSink;
};

// Keyboards first (with their layouts), then the other drivers in line
// order; at the end the libraries go from the last line to the first, and
// the classes that stay loaded (the drawer) are left alone.
TEST_F(StationDevices, LoadsInLineOrderAndUnloadsInReverse) {
  Data.ConfLines = {DevLine("TestKbd.dll", kDevClassKeyboard, 0, 4), DevLine("TestDrvA.dll", 5000, 1),
                    DevLine("TestDrawer.dll", kDevClassDrawer, 2), DevLine("TestDrvB.dll", 5001, 3)};
  Data.KeyboardTypes[{"TESTKBD.DLL", 4}] = 10;
  Data.ActiveLayouts[10] = 1;
  Data.DefaultLayouts[10] = 20;
  TKbdLayoutKey chars;  // both characters of its own
  chars.Ident = 1;
  chars.TradeObject = 2, chars.ObjectSifr = 3, chars.MainChar = 65, chars.AltChar = 97, chars.Flags = 0x30;
  TKbdLayoutKey objects;  // objects only, an alternative one
  objects.Ident = 2;
  objects.TradeObject = 5, objects.ObjectSifr = 6, objects.AltTradeObject = 7, objects.AltObjectSifr = 8;
  TKbdLayoutKey plain;  // objects only, no alternative
  plain.Ident = 3;
  plain.TradeObject = 9, plain.ObjectSifr = 11;
  Data.Layouts[20] = {chars, objects, plain};
  TStationDevices& d = Make();
  ASSERT_TRUE(d.InitDevices(42));
  EXPECT_EQ(DriverCalls(), (std::vector<std::string>{
                               "TestKbd init 0 42",
                               // (device, key, table, code, kind, level)
                               "TestKbd code 0 1 0 3 2 0", "TestKbd code 0 1 0 0 0 1", "TestKbd code 0 1 1 65 255 0",
                               "TestKbd code 0 1 1 97 255 1",
                               "TestKbd code 0 2 0 6 5 0", "TestKbd code 0 2 0 8 7 1", "TestKbd code 0 2 1 6 5 0",
                               "TestKbd code 0 2 1 8 7 1",
                               "TestKbd code 0 3 0 11 9 0", "TestKbd code 0 3 0 0 0 1", "TestKbd code 0 3 1 11 9 0",
                               "TestKbd code 0 3 1 11 9 1",
                               "TestDrvA init 1 42", "TestDrawer init 2 42", "TestDrvB init 3 42"}));
  EXPECT_EQ(d.LineInitResult(1), 7);
  EXPECT_TRUE(Tasks.Called("NewTask"));
  std::remove(DriverLog.c_str());
  d.DoneDevices();
  EXPECT_EQ(DriverCalls(), (std::vector<std::string>{"TestDrvB unload", "TestDrvA unload", "TestKbd unload"}));
  EXPECT_EQ(d.LineModule(1), nullptr);
  EXPECT_TRUE(Data.Called("ReleaseReserveSwitcher"));
  EXPECT_TRUE(LoggedLine("A43 DoneDevices"));
}

// With DEBUGKBD (its default) no keyboard loads, not even as another device.
TEST_F(StationDevices, DebugKbdSkipsKeyboardsAndTheirLibraries) {
  Data.ConfLines = {DevLine("TestKbd.dll", kDevClassKeyboard, 0), DevLine("Keymimic.dll", 5000, 1),
                    DevLine("TestDrvA.dll", 5000, 2)};
  ASSERT_TRUE(Make(true).InitDevices(1));
  EXPECT_EQ(DriverCalls(), (std::vector<std::string>{"TestDrvA init 2 1"}));
  EXPECT_TRUE(LoggedLine("A43 DEBUGKBD=1, keyboard drivers ignored."));
}

// A keyboard whose InitDevice fails is unloaded and stops the start.
TEST_F(StationDevices, AKeyboardThatFailsStopsTheStart) {
  setenv("QV_TEST_KBD_INIT", "255", 1);
  Data.ConfLines = {DevLine("TestKbd.dll", kDevClassKeyboard, 0, 4), DevLine("TestDrvA.dll", 5000, 1)};
  Data.KeyboardTypes[{"TESTKBD.DLL", 4}] = 10;
  Data.ActiveLayouts[10] = 1;
  EXPECT_FALSE(Make().InitDevices(1));
  EXPECT_EQ(DriverCalls(), (std::vector<std::string>{"TestKbd init 0 1", "TestKbd unload"}));
  EXPECT_TRUE(LoggedLine("E3555 Error initializing keyboard TestKbd.dll#1"));
}

// Library names come from reference data: only plain names in the drivers
// folder load; a refused one leaves its device without a library.
TEST_F(StationDevices, OnlyPlainLibraryNamesLoad) {
  for (const char* name : {"../lib/TestDrvA.dll", "lib/TestDrvA.dll", "TestDrvA.dll;TestDrvB.dll", "..", ""})
    EXPECT_FALSE(IsPlainLibraryName(name)) << name;
  EXPECT_TRUE(IsPlainLibraryName("TestDrvA.dll"));
  Data.ConfLines = {DevLine("../lib/TestDrvA.dll", 5000, 0), DevLine("TestDrvA.dll;TestDrvB.dll", 5000, 1),
                    DevLine("TestDrvB.dll", 5000, 2)};
  ASSERT_TRUE(Make(true).InitDevices(1));
  EXPECT_EQ(Devices->LineModule(0), nullptr);
  EXPECT_EQ(Devices->LineModule(1), nullptr);
  EXPECT_NE(Devices->LineModule(2), nullptr);
  EXPECT_EQ(DriverCalls(), (std::vector<std::string>{"TestDrvB init 2 1"}));
}

// A device the station loads itself that cannot serve is told with what to
// change, and the start goes on: its library is not there, its name is no
// plain library name, its library does not load, or its driver's start
// answers no handle (the driver's reason given). At the next start of the
// devices, where each one starts or its line is gone, each is said to serve
// again.
TEST_F(StationDevices, ADeviceThatDoesNotStartIsToldUntilItServes) {
  // A drivers folder of its own: two test drivers and a library that is none.
  namespace fs = std::filesystem;
  const std::string folder = Dir.File("drivers") + "/";
  fs::create_directories(folder);
  for (const char* lib : {"libTestDrawer.so", "libTestDrvB.so"})
    fs::create_symlink(fs::path(QV_TEST_DRIVERS_DIR) / lib, folder + lib);
  std::ofstream(folder + "libJunk.so") << "not a library";
  modvane::SetDriversFolder(folder);
  const std::string fix = "change the station's device configuration in the reference data";
  const struct {
    TCashConfig Line;
    std::string Part, Text;
  } cases[] = {
      {DevLine("TestDrawer.dll", kDevClassDrawer, 0), "cash drawer TestDrawer.dll#1",
       "its driver's start (InitDevice) failed: port /dev/ttyQV7 cannot be opened:\r\nno such device; check the "
       "device's parameters in the station's device configuration in the reference data, or its driver library " +
           folder + "libTestDrawer.so"},
      // The files the name stands for, the first of them to put there.
      {DevLine("Gone.dll", 5000, 1), "device of class 5000 Gone.dll#2",
       "there is no driver library \"Gone.dll\" in the program's folder " + folder +
           " (looked for as libGone.so, then Gone.so); put libGone.so there or " + fix},
      {DevLine("../lib/TestDrvA.dll", kDevClassDrawer, 2), "cash drawer ../lib/TestDrvA.dll#3",
       "the driver library name \"../lib/TestDrvA.dll\" is no plain file name, and libraries load only from the "
       "program's folder " + folder + "; " + fix},
      // The loader's reason, without the file it names again.
      {DevLine("Junk.dll", 5000, 3), "device of class 5000 Junk.dll#4",
       "its driver library " + folder + "libJunk.so does not load: file too short; replace the library or " + fix},
  };
  setenv("QV_TEST_DRIVER_NO_START", "TestDrawer", 1);
  Data.ConfLines = {DevLine("TestDrvB.dll", 5001, 4)};  // starts: not named
  for (const auto& c : cases) Data.ConfLines.push_back(c.Line);
  TStationDevices& d = Make(true);
  ASSERT_TRUE(d.InitDevices(1));
  std::map<std::string, std::string> told;
  for (const auto& c : cases) told[c.Part] = c.Part + " is not started: " + c.Text;
  EXPECT_EQ(NotServed, told);
  EXPECT_EQ(d.LineInitResult(1), 0);
  EXPECT_NE(d.LineModule(1), nullptr);  // loaded, not started
  EXPECT_EQ(d.LineInitResult(0), 7);

  // The drawer starts now; the other lines are gone.
  d.DoneDevices();
  unsetenv("QV_TEST_DRIVER_NO_START");
  Data.ConfLines = {DevLine("TestDrvB.dll", 5001, 4), cases[0].Line};
  NotServed.clear();
  ASSERT_TRUE(d.InitDevices(1));
  for (auto& [part, text] : told) text.clear();
  EXPECT_EQ(NotServed, told);
  EXPECT_EQ(d.LineInitResult(1), 7);
}

TEST_F(StationDevices, MemoryCheckNeedsFiftyMegabytes) {
  struct {
    uint64_t Total;
    bool Started;
  } cases[] = {{49999999, false}, {50000000, true}};
  for (auto& c : cases) {
    Logged.clear();
    EXPECT_EQ(Make(true, c.Total).InitDevices(1), c.Started) << c.Total;
    EXPECT_TRUE(LoggedLine("A43 Devices Loaded. Memory used=1000, Load 50 %, AvailPhys")) << c.Total;
    EXPECT_EQ(LoggedLine("E3530 Not enough physical memory: 49999999. At least 50M needed."), !c.Started);
  }
}

// An opening is reported once, with its opener, and so is the closing; a
// drawer nobody polled for 6 s is polled at once and the stop is logged.
TEST_F(StationDevices, DrawerReportsEachChangeOnceAndNoticesAStalledTask) {
  platform::TScopedManualClock clock;
  Data.ConfLines = {DevLine("TestDrawer.dll", kDevClassDrawer, 0)};
  TStationDevice dev;
  dev.Ident = 501, dev.Module = "TestDrawer.dll", dev.ModuleNum = 0, dev.HasStation = true;
  Data.Devices = {dev};
  Data.Employee = 9;
  TStationDevices& d = Make(true);
  ASSERT_TRUE(d.InitDevices(1));
  std::string err;
  void* lib = platform::LoadLibraryLocal(platform::ResolveLibraryInFolder(QV_TEST_DRIVERS_DIR, "TestDrawer.dll"), err);
  ASSERT_NE(lib, nullptr) << err;
  auto setDrawer = reinterpret_cast<void (*)(int32_t, int32_t)>(platform::LibrarySymbol(lib, "TestSetDrawer"));
  auto polls = reinterpret_cast<int32_t (*)()>(platform::LibrarySymbol(lib, "TestDrawerPolls"));
  setDrawer(0, 0);

  d.DrawerReportStep();
  EXPECT_TRUE(Data.DrawerEvents.empty());
  d.OpenDrawer(0, 77);
  for (int i = 0; i < 3; ++i) {
    clock.Advance(1000);
    d.DrawerReportStep();
  }
  ASSERT_EQ(Data.DrawerEvents.size(), 1u);
  EXPECT_EQ(Data.CallsOf("FireDrawerLogEvent"), (std::vector<std::string>{"FireDrawerLogEvent(501,77,open)"}));
  EXPECT_EQ(Data.DrawerEvents[0].Employee, 9);
  setDrawer(0, 0);
  clock.Advance(1000);
  d.DrawerReportStep();
  EXPECT_EQ(Data.CallsOf("FireDrawerLogEvent"),
            (std::vector<std::string>{"FireDrawerLogEvent(501,77,open)", "FireDrawerLogEvent(501,77,closed)"}));
  EXPECT_EQ(d.DrawerOpener(), 0);

  // Polls at most once a second; a state 6 s old is read again at once.
  const int32_t before = polls();
  EXPECT_FALSE(d.GetDrawerState(0));
  EXPECT_EQ(polls(), before);
  EXPECT_FALSE(LoggedLine("E3543"));
  setDrawer(0, 1);
  clock.Advance(6000);
  EXPECT_TRUE(d.GetDrawerState(0));
  EXPECT_EQ(polls(), before + 1);
  EXPECT_TRUE(LoggedLine("E3543 DrawerLogTask stopped or too slow. Forced getting drawer status for device "
                         "TestDrawer.dll#1"));
  setDrawer(0, 0);
  platform::UnloadLibrary(lib);
}

TEST_F(StationDevices, DrawerForADevice) {
  Data.ConfLines = {DevLine("TestDrawer.dll", kDevClassDrawer, 0), DevLine("TestDrawer.dll", kDevClassDrawer, 1)};
  TStationDevice first, second, loose;
  first.Ident = 1, first.Module = "TestDrawer.dll", first.ModuleNum = 0, first.HasStation = true;
  second.Ident = 2, second.Module = "testdrawer.DLL", second.ModuleNum = 1, second.HasStation = true;
  loose.Ident = 3, loose.Module = "TestDrawer.dll", loose.ModuleNum = 9;  // no station: a line no device holds
  Data.Devices = {first, second, loose};
  ASSERT_TRUE(Make(true).InitDevices(1));
  // Without parameter 112 the first drawer serves every device.
  EXPECT_EQ(Devices->FindDrawerConfig(2), std::optional<size_t>(0));
  Data.DrawersChosenByDevice = true;
  EXPECT_EQ(Devices->FindDrawerConfig(2), std::optional<size_t>(1));
  EXPECT_EQ(Devices->FindDrawerConfig(99), std::nullopt);  // no such device
  EXPECT_EQ(Devices->FindDrawerConfig(0), std::nullopt);   // no default drawer
  Data.DefaultDrawer = 1;
  EXPECT_EQ(Devices->FindDrawerConfig(0), std::optional<size_t>(0));
  Data.Devices[1].Active = false;  // line 1 is now held by no active device
  EXPECT_EQ(Devices->FindDrawerConfig(3), std::optional<size_t>(1));
}

TEST_F(StationDevices, CookCallConfigurationOfAKey) {
  Data.ConfLines = {DevLine("TestKbd.dll", kDevClassKeyboard, 5, 0, {{0, "4"}, {1, "E12"}, {2, "Kitchen ready"}}),
                    DevLine("TestKbd.dll", kDevClassKeyboard, 6)};
  Data.Employees["E12"] = 812;
  ASSERT_TRUE(Make(true).InitDevices(1));
  int kind = 0, ident = 0;
  std::string text;
  ASSERT_TRUE(Devices->FindCookCallConfig(5, kind, ident, text));
  EXPECT_EQ(std::make_tuple(kind, ident, text), std::make_tuple(4, 812, std::string("Kitchen ready")));
  ASSERT_TRUE(Devices->FindCookCallConfig(6, kind, ident, text));
  EXPECT_EQ(std::make_tuple(kind, ident, text), std::make_tuple(3, 0, std::string("Cook call waiter")));
  EXPECT_FALSE(Devices->FindCookCallConfig(7, kind, ident, text));
}

}  // namespace
}  // namespace qv
