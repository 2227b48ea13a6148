#pragma once
// The device classes: what the program knows of each class number that a
// device configuration line carries (TCashConfig::ModClass). One row per
// class, registered at start (InitDeviceClasses); code asks the rows, it
// never switches over class numbers. The driver libraries stay plain C
// libraries (devices/drvabi.h): a row only names which of their entry
// points the class uses.
#include <cstdint>
#include <map>
#include <string>

namespace qv {

// What kind of device a class drives.
enum class TDeviceClassType : uint8_t {
  Other,           // a plain device, named by its number only
  Video,           // the video driver
  Keyboard,
  Printer,         // a printing device with a parameter record
  FiscalRegister,
  Drawer,          // a cash drawer
  BankTerminal,
};

// How the station start-up treats a class's library.
enum class TStationLoad : uint8_t {
  Loads,            // loaded by the station start-up
  Elsewhere,        // loaded by another part of the program, or never
  KeyboardBinding,  // loaded and unloaded through the keyboard binding
};

// The driver entry points a class uses (bits).
enum TDriverEntry : uint32_t {
  deInitDevice = 1u << 0,
  deOpenDrawer = 1u << 1,
  deIsDrawerOpened = 1u << 2,
  deSetVirtualCode = 1u << 3,
};

// What the printer list and the printer object do differently for a class (bits).
enum TDeviceTrait : uint32_t {
  dtDeviceLine = 1u << 0,        // a line of the class starts a printer object
  dtParamRecord = 1u << 1,       // the line carries a parameter record (its class is read)
  dtTerminal = 1u << 2,          // bank terminal: terminal entries, tolerant XML start, log category "CV"
  dtFullCapabilities = 1u << 3,  // without flag entries every operation is supported
  dtProgrammable = 1u << 4,      // the device (or a parameter record of this class) can be programmed
  // Where a fiscal document for a device of the class goes (none of them: it
  // is printed as a plain job).
  dtFiscalRegister = 1u << 5,    // to the driver's "FiscDocument"
  dtFiscalElsewhere = 1u << 6,   // taken and printed elsewhere (as a parameter record's class)
  dtFiscalNotBuilt = 1u << 7,    // refused: "not implemented"
};

struct TDeviceClass {
  int Number = 0;
  const char* Name = "";  // empty: named by its number only
  TDeviceClassType Type = TDeviceClassType::Other;
  TStationLoad Load = TStationLoad::Loads;
  // When set, the station loads the class's library only under this file
  // name (case ignored).
  const char* OnlyLibrary = nullptr;
  // Unloaded by the station at its shutdown (a keyboard: through its binding).
  bool StationUnloads = true;
  uint32_t Entries = deInitDevice;
  uint32_t Traits = 0;

  bool Uses(TDriverEntry entry) const { return (Entries & entry) != 0; }
  bool Has(TDeviceTrait trait) const { return (Traits & trait) != 0; }
};

class TDeviceClasses {
 public:
  // A row of a number already known replaces it.
  void Register(const TDeviceClass& row);
  const TDeviceClass* Find(int number) const;
  // The row of the number; for an unknown class a plain device that the
  // station loads and unloads.
  TDeviceClass Get(int number) const;
  // Whether the station start-up loads a line's library, and unloads it.
  bool StationLoads(int number, const std::string& fileName) const;
  bool StationUnloads(int number) const;
  void Clear() { FRows.clear(); }

 private:
  std::map<int, TDeviceClass> FRows;
};

// The process-wide registry.
TDeviceClasses& DeviceClasses();

// Registers the classes the program knows; again, it changes nothing.
void InitDeviceClasses();
void DoneDeviceClasses();

}  // namespace qv
