/*
 * Keeps the table of known device classes and answers, for a class number, how the station treats
 * its library. InitDeviceClasses copies the constant rows into the process-wide registry, and the
 * station queries then go through Get, which makes up a plain row for a number it does not find.
 * Start-up has to register the rows before anything asks, because an empty registry answers for
 * known numbers as if they were unknown.
 */
#include "devices/devclasses.h"

#include <iterator>
#include <string>

#include "base/errors/modstart.h"
#include "base/object/textutils.h"
#include "devices/stationdevs.h"

namespace qv {

namespace {

using T = TDeviceClassType;
using L = TStationLoad;

constexpr uint32_t kDrawerEntries = deInitDevice | deOpenDrawer | deIsDrawerOpened;
constexpr uint32_t kKeyboardEntries = deInitDevice | deSetVirtualCode;

// Classes that another part of the program loads (printers, terminals, the
// video) are neither loaded nor unloaded by the station start-up.
constexpr TDeviceClass kClasses[] = {
    // number, name, type, station load, only library, station unloads, entries, traits
    {1100, "video driver", T::Video, L::Elsewhere, nullptr, false, deInitDevice},
    {1110, "", T::Other, L::Loads, "Keymimicw.dll", false, deInitDevice},
    {kDevClassKeyboard, "keyboard", T::Keyboard, L::KeyboardBinding, nullptr, true, kKeyboardEntries},
    {1180, "printer", T::Printer, L::Elsewhere, nullptr, false, deInitDevice, dtDeviceLine | dtParamRecord},
    // Only a parameter record's class: fiscal documents are taken but printed elsewhere.
    {1190, "", T::FiscalRegister, L::Elsewhere, nullptr, false, deInitDevice, dtFiscalNotBuilt},
    {1191, "fiscal register elsewhere", T::FiscalRegister, L::Elsewhere, nullptr, false, deInitDevice,
     dtProgrammable | dtFiscalElsewhere},
    {1200, "fiscal register", T::FiscalRegister, L::Elsewhere, nullptr, false, deInitDevice,
     dtDeviceLine | dtFullCapabilities | dtProgrammable | dtFiscalRegister},
    {kDevClassDrawer, "cash drawer", T::Drawer, L::Loads, nullptr, false, kDrawerEntries},
    {2100, "", T::Other, L::Elsewhere, nullptr, false, deInitDevice},
    {2110, "", T::Other, L::Elsewhere, nullptr, false, deInitDevice},
    {2120, "", T::Other, L::Elsewhere, nullptr, false, deInitDevice},
    {2130, "bank terminal", T::BankTerminal, L::Elsewhere, nullptr, false, deInitDevice, dtDeviceLine | dtTerminal},
    {2200, "", T::Other, L::Elsewhere, nullptr, false, deInitDevice},
    {2300, "", T::Other, L::Elsewhere, nullptr, false, deInitDevice},
};

}  // namespace

// Assignment through the map's index replaces the whole row, so a second InitDeviceClasses leaves
// the same contents.
void TDeviceClasses::Register(const TDeviceClass& row) { FRows[row.Number] = row; }

// The pointer leads into the map: it survives further Register calls, but not Clear.
const TDeviceClass* TDeviceClasses::Find(int number) const {
  auto it = FRows.find(number);
  return it == FRows.end() ? nullptr : &it->second;
}

// Returns a copy, so the result stays valid after Clear. An unknown number gets the struct's
// defaults: Loads, any library, unloaded at shutdown, InitDevice only.
TDeviceClass TDeviceClasses::Get(int number) const {
  if (const TDeviceClass* row = Find(number)) return *row;
  TDeviceClass unknown;
  unknown.Number = number;
  return unknown;
}

// For example, 1110 loads "KEYMIMICW.DLL" but no other file, 1200 loads nothing here, and an
// unregistered 1500 loads whatever file its line names.
bool TDeviceClasses::StationLoads(int number, const std::string& fileName) const {
  const TDeviceClass row = Get(number);
  if (row.Load != TStationLoad::Loads) return false;
  return !row.OnlyLibrary || SameText(fileName, row.OnlyLibrary);
}

bool TDeviceClasses::StationUnloads(int number) const { return Get(number).StationUnloads; }

TDeviceClasses& DeviceClasses() {
  static TDeviceClasses classes;
  return classes;
}

void InitDeviceClasses() {
  for (const TDeviceClass& row : kClasses) DeviceClasses().Register(row);
  NoteModuleStart("device classes", std::to_string(std::size(kClasses)) + " classes registered");
}

// From here on Find returns null for every number until the classes are registered again.
void DoneDeviceClasses() { DeviceClasses().Clear(); }

}  // namespace qv
