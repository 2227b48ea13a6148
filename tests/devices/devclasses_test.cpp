// The device classes' rows answer what the station start-up asked of its
// class switches: which lines it loads and which it unloads.
#include "devices/devclasses.h"

#include <gtest/gtest.h>

#include "devices/stationdevs.h"

namespace qv {
namespace {

// Checks the table that maps a device class number to its type, load rules, entry points and
// traits. InitDeviceClasses fills the table, Register replaces a row and DoneDeviceClasses clears
// up, so each test starts from the built-in rows. Lookups fall back to a plain device when a
// number has no row.
class DeviceClassesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DoneDeviceClasses();
    InitDeviceClasses();
  }
  void TearDown() override { DoneDeviceClasses(); }
};

TEST_F(DeviceClassesTest, StationLoadsAndUnloadsByClass) {
  // Loading and unloading are decided separately: 1130 is unloaded here but not loaded, 1220 the
  // reverse. Only 1110 depends on the library, whose name is matched without regard to case.
  struct TCase {
    int Number;
    bool Loads;            // under an ordinary library name
    bool LoadsKeymimicw;   // under "keymimicw.DLL"
    bool Unloads;
  };
  const TCase cases[] = {
      {1100, false, false, false}, {1180, false, false, false}, {1200, false, false, false},
      {2110, false, false, false}, {2120, false, false, false}, {2200, false, false, false},
      {2100, false, false, false}, {2130, false, false, false}, {2300, false, false, false},
      {1110, false, true, false},  {1130, false, false, true},  {1220, true, true, false},
      // Classes without a row are plain devices: loaded and unloaded here.
      {5000, true, true, true},    {0, true, true, true},       {-1, true, true, true},
  };
  const TDeviceClasses& classes = DeviceClasses();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Number);
    EXPECT_EQ(classes.StationLoads(c.Number, "Driver.dll"), c.Loads);
    EXPECT_EQ(classes.StationLoads(c.Number, "keymimicw.DLL"), c.LoadsKeymimicw);
    EXPECT_EQ(classes.StationUnloads(c.Number), c.Unloads);
  }
}

TEST_F(DeviceClassesTest, RowsNameTheirEntryPoints) {
  const TDeviceClass drawer = DeviceClasses().Get(kDevClassDrawer);
  EXPECT_EQ(drawer.Type, TDeviceClassType::Drawer);
  EXPECT_TRUE(drawer.Uses(deOpenDrawer));
  EXPECT_TRUE(drawer.Uses(deIsDrawerOpened));
  const TDeviceClass keyboard = DeviceClasses().Get(kDevClassKeyboard);
  EXPECT_EQ(keyboard.Load, TStationLoad::KeyboardBinding);
  EXPECT_TRUE(keyboard.Uses(deSetVirtualCode));
  // Get makes up a plain row carrying the number asked for, while Find tells a missing class by
  // returning null.
  const TDeviceClass unknown = DeviceClasses().Get(4321);
  EXPECT_EQ(unknown.Number, 4321);
  EXPECT_EQ(unknown.Type, TDeviceClassType::Other);
  EXPECT_TRUE(unknown.Uses(deInitDevice));
  EXPECT_FALSE(unknown.Uses(deOpenDrawer));
  EXPECT_EQ(DeviceClasses().Find(4321), nullptr);
}

TEST_F(DeviceClassesTest, ALaterRowReplacesAClassAndInitAgainRestoresIt) {
  // Load keeps its default, which lets the station load the class; the built-in row for 1180 does
  // not.
  TDeviceClass row;
  row.Number = 1180;
  row.Type = TDeviceClassType::Printer;
  DeviceClasses().Register(row);
  EXPECT_TRUE(DeviceClasses().StationLoads(1180, "Printer.dll"));
  InitDeviceClasses();
  EXPECT_FALSE(DeviceClasses().StationLoads(1180, "Printer.dll"));
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(DeviceClassTraits, WhatThePrintersDoDifferentlyByClass) {
  // This test has no fixture, so it sets up and clears the shared table itself.
  DoneDeviceClasses();
  InitDeviceClasses();
  struct TCase {
    int Number;
    uint32_t Traits;
  };
  const TCase cases[] = {
      {1180, dtDeviceLine | dtParamRecord},
      {1190, dtFiscalNotBuilt},
      {1191, dtProgrammable | dtFiscalElsewhere},
      {1200, dtDeviceLine | dtFullCapabilities | dtProgrammable | dtFiscalRegister},
      {2130, dtDeviceLine | dtTerminal},
      {1220, 0},
      {5000, 0},
  };
  // Traits are compared as a whole, so an extra bit fails as well as a missing one.
  for (const TCase& c : cases) EXPECT_EQ(DeviceClasses().Get(c.Number).Traits, c.Traits) << c.Number;
  DoneDeviceClasses();
}

}  // namespace
}  // namespace qv
