/*
 * Implements a test double that stands behind two interfaces at once. Calls worth checking are
 * written as text such as "OpenDatabase(x.db)" into one list kept under a lock, while answers come
 * from public maps, vectors and flags that a test fills in before the code under test runs. A
 * look-up that finds no entry answers with an empty optional, an empty list, 0 or a fixed default,
 * so a test sets up just what it cares about. Pure look-ups such as FindDevice or LayoutKeys leave
 * no trace in the list.
 */
#include "testing/stationstandins.h"

#include <algorithm>

#include "base/object/textutils.h"
#include "base/text/version.h"

namespace qv {

// The text before the first '(' is the name that Called and CallsOf match on, so a call text
// without a '(' could never be found by either.
void TStationStandIns::Record(const std::string& call) {
  platform::TLockGuard l(FLock);
  FCalls.push_back(call);
}

std::vector<std::string> TStationStandIns::Calls() const {
  platform::TLockGuard l(FLock);
  // The copy is made while the lock is still held, so the caller can walk it while further calls
  // are recorded.
  return FCalls;
}

bool TStationStandIns::Called(const std::string& name) const {
  platform::TLockGuard l(FLock);
  // Both tests are needed for an exact name: for "OpenDatabase(x)" the '(' is at 12, so "Open"
  // with size 4 does not match.
  return std::any_of(FCalls.begin(), FCalls.end(),
                     [&](const std::string& c) { return c.compare(0, c.find('('), name) == 0 && c.find('(') == name.size(); });
}

// DrawerEvents and CashServerVersion keep their contents here; a test that reuses the object
// resets those itself.
void TStationStandIns::ClearCalls() {
  platform::TLockGuard l(FLock);
  FCalls.clear();
  OpenedDatabases.clear();
  FLookups = 0;
}

std::vector<std::string> TStationStandIns::CallsOf(const std::string& name) const {
  platform::TLockGuard l(FLock);
  std::vector<std::string> r;
  for (const std::string& c : FCalls)
    if (c.find('(') == name.size() && c.compare(0, name.size(), name) == 0) r.push_back(c);
  return r;
}

// ---- IStationReferences
void TStationStandIns::SetUpNetworkClients(const TIniFile&, const std::string& station) {
  Record("SetUpNetworkClients(" + station + ")");
}
void TStationStandIns::ReleaseReserveSwitcher() { Record("ReleaseReserveSwitcher()"); }
void TStationStandIns::SetCashServerVersion(const std::string& version) {
  Record("SetCashServerVersion(" + version + ")");
  CashServerVersion = version;
}
// Goes through the real FormatVersion, so tests see the program's own version text and not a
// prepared one.
std::string TStationStandIns::FormatVersionText(const std::string& version) { return FormatVersion(version); }
std::string TStationStandIns::ReadRefChangeLogPath(const TIniFile&) { return ChangeLogPath; }
bool TStationStandIns::InitReplication(const TIniFile&, const std::string& baseFolder, const std::string& server,
                                       const std::string& station) {
  Record("InitReplication(" + baseFolder + "," + server + "," + station + ")");
  return ReplicatedDatabases;
}
// The password is neither checked nor recorded.
std::string TStationStandIns::DetectDatabaseFormat(const std::string& fileName, const platform::TSecret&) {
  Record("DetectDatabaseFormat(" + fileName + ")");
  auto it = DatabaseFormats.find(fileName);
  return it == DatabaseFormats.end() ? "SQLite" : it->second;
}
bool TStationStandIns::OpenDatabase(const TRefDatabaseConfig& config) {
  Record("OpenDatabase(" + config.FileName + ")");
  // Stored before the result is decided, so a database listed in FailingDatabases shows up among
  // the opened ones too.
  OpenedDatabases.push_back(config);
  return !FailingDatabases.count(config.FileName);
}
void TStationStandIns::CreateReferences(const std::string& server) { Record("CreateReferences(" + server + ")"); }
void TStationStandIns::LoadReferences() { Record("LoadReferences()"); }
void TStationStandIns::InitRefChangeLogs(const std::string& folder) { Record("InitRefChangeLogs(" + folder + ")"); }
void TStationStandIns::NotifyChangeLog(const std::string& value) { Record("NotifyChangeLog(" + value + ")"); }
std::optional<TStationInfo> TStationStandIns::FindStation(const std::string& netName) {
  Record("FindStation(" + netName + ")");
  // Must come before the index below: with no entries, size() - 1 would wrap to the largest
  // size_t.
  if (StationLookups.empty()) return std::nullopt;
  // With two entries, successive look-ups use index 0, 1, 1, 1, because the counter is capped at
  // the last entry.
  std::optional<TStationInfo> r = StationLookups[std::min(FLookups, StationLookups.size() - 1)];
  ++FLookups;
  // Blank names are filled in on the copy r, so the entry stays blank and can answer a later
  // look-up for another name.
  if (r && r->NetName.empty()) r->NetName = netName;
  if (r && r->Name.empty()) r->Name = netName;
  return r;
}
void TStationStandIns::StationFound(const std::string& server) { Record("StationFound(" + server + ")"); }

// ---- IStationDeviceData
void TStationStandIns::PrepareDrivers(int) { Record("PrepareDrivers()"); }
void TStationStandIns::LoadInterfaceDlls() { Record("LoadInterfaceDlls()"); }
std::string TStationStandIns::ParamsTranslate(const std::string& text) { return text; }
std::optional<int> TStationStandIns::FindKeyboardType(const std::string& module, int modIdent) {
  // Only the argument is folded to upper case, so a key entered in mixed case is never found.
  auto it = KeyboardTypes.find({UpperCase(module), modIdent});
  if (it == KeyboardTypes.end()) return std::nullopt;
  return it->second;
}
int TStationStandIns::CountActiveLayouts(int type) {
  auto it = ActiveLayouts.find(type);
  return it == ActiveLayouts.end() ? 0 : it->second;
}
std::optional<int> TStationStandIns::DefaultLayout(int type, const std::string& employeeCode) {
  // The employee code is only recorded; the layout depends on the type alone.
  Record("DefaultLayout(" + std::to_string(type) + "," + employeeCode + ")");
  auto it = DefaultLayouts.find(type);
  if (it == DefaultLayouts.end()) return std::nullopt;
  return it->second;
}
std::optional<int> TStationStandIns::FirstLayout(int type) {
  auto it = FirstLayouts.find(type);
  if (it == FirstLayouts.end()) return std::nullopt;
  return it->second;
}
std::vector<TKbdLayoutKey> TStationStandIns::LayoutKeys(int layout) {
  auto it = Layouts.find(layout);
  return it == Layouts.end() ? std::vector<TKbdLayoutKey>{} : it->second;
}
std::optional<TStationDevice> TStationStandIns::FindDevice(int ident) {
  // With a repeated ident the first device in the list wins.
  for (const TStationDevice& d : Devices)
    if (d.Ident == ident) return d;
  return std::nullopt;
}
std::vector<TStationDevice> TStationStandIns::ActiveStationDevices() {
  std::vector<TStationDevice> r;
  for (const TStationDevice& d : Devices)
    if (d.Active && d.HasStation) r.push_back(d);
  return r;
}
int TStationStandIns::DeviceIdentFor(const TCashConfig& line) {
  // Module and number must both match, and the first such device wins. A miss gives 0, so a test
  // device needs another ident to be told from a miss.
  for (const TStationDevice& d : Devices)
    if (SameText(d.Module, line.FileName) && d.ModuleNum == line.Number) return d.Ident;
  return 0;
}
std::optional<int> TStationStandIns::FindEmployeeByCode(const std::string& code) {
  auto it = Employees.find(code);
  if (it == Employees.end()) return std::nullopt;
  return it->second;
}
void TStationStandIns::FireDrawerLogEvent(int deviceIdent, int employee, int opener, bool open) {
  // The text leaves out the employee, as in "FireDrawerLogEvent(5,2,open)"; a test that cares who
  // opened the drawer reads DrawerEvents.
  Record("FireDrawerLogEvent(" + std::to_string(deviceIdent) + "," + std::to_string(opener) + "," +
         (open ? "open" : "closed") + ")");
  DrawerEvents.push_back({deviceIdent, employee, opener, open});
}

}  // namespace qv
