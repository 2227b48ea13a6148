#pragma once
// The plain records of a device (70) and of a station (71) as the catalogue
// reads them from its items and the devices and the start-up use them: one
// type each, so the records pass up unchanged.
#include <cstdint>
#include <string>

namespace qv {

// An item of the devices collection (70).
struct TStationDevice {
  int Ident = 0;
  std::string Name;
  std::string Module;
  int ModuleNum = 0;
  bool HasStation = false;
  bool ThisStation = false;  // its station is the current one
  bool Active = true;
  bool HasMainParent = false;
  // What driver menus and interface libraries read of it.
  int Code = 0;
  int Number = 0;
  int MinVersion = 0;
  uint32_t DeviceTypes = 0;  // bit n: device type n (3: an interface)
  std::string DefIntfDLL{};  // its interface libraries, ";"-separated
  bool ActiveInHierarchy = false;
  std::string MainName{};  // its name in the main language
};

// What the drivers' low-level requests read of the current station.
struct TLowLevelStation {
  int Ident = 0;
  int Code = 0;  // its code: driver events go out as number 1001099 + code
  std::string Name;
  std::string NetName;
  int STType = 0;  // 0 cash, 1 printer server, 2 pocket, 3 delivery, 4 next
  bool ActiveInHierarchy = false;
  std::string CashGroupServer;  // the network name of its active cash group's server
  std::string FileManagerPath;
  int ScreenWidth = 0, ScreenHeight = 0;
  int Colors = 0;
  bool HideMouse = false;
  bool Started = false;  // the station-started flag
};

}  // namespace qv
