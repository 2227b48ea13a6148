#pragma once
// Recording stand-ins for what the station start-up reaches of the
// reference data, the databases and the cash state (catalogue/stationrefs.h,
// devices/stationdevs.h), for the shell's tests: every call is recorded,
// results come from public fields.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "catalogue/stationrefs.h"
#include "devices/stationdevs.h"
#include "platform/mutex.h"

namespace qv {

class TStationStandIns : public IStationReferences, public IStationDeviceData {
 public:
  std::vector<std::string> Calls() const;
  bool Called(const std::string& name) const;
  // Forgets the calls and the opened databases, and starts the station look-ups anew.
  void ClearCalls();
  // The calls named name (the text before '('), in order.
  std::vector<std::string> CallsOf(const std::string& name) const;

  // ---- results
  // The station each look-up finds, in turn (the last one stays); an empty
  // optional is a look-up that finds nothing.
  std::vector<std::optional<TStationInfo>> StationLookups{TStationInfo{}};
  bool ReplicatedDatabases = false;
  std::map<std::string, std::string> DatabaseFormats;  // file name -> format ("" unknown); others "SQLite"
  std::set<std::string> FailingDatabases;              // file names whose opening fails
  std::vector<TRefDatabaseConfig> OpenedDatabases;
  std::string CashServerVersion;
  std::string ChangeLogPath;

  // IStationReferences
  void SetUpNetworkClients(const TIniFile& ini, const std::string& station) override;
  void ReleaseReserveSwitcher() override;
  void SetCashServerVersion(const std::string& version) override;
  std::string FormatVersionText(const std::string& version) override;
  std::string ReadRefChangeLogPath(const TIniFile& ini) override;
  bool InitReplication(const TIniFile& ini, const std::string& baseFolder, const std::string& server,
                       const std::string& station) override;
  std::string DetectDatabaseFormat(const std::string& fileName, const platform::TSecret& password) override;
  bool OpenDatabase(const TRefDatabaseConfig& config) override;
  void CreateReferences(const std::string& server) override;
  void LoadReferences() override;
  void InitRefChangeLogs(const std::string& folder) override;
  void NotifyChangeLog(const std::string& value) override;
  std::optional<TStationInfo> FindStation(const std::string& netName) override;
  void StationFound(const std::string& server) override;

  // IStationDeviceData, each call after the results it answers.
  std::vector<TCashConfig> ConfLines;
  std::vector<TCashConfig> GetStationConfList() override { return ConfLines; }
  bool Pocket = false;
  bool IsPocketStation() override { return Pocket; }
  void PrepareDrivers(int processId) override;
  void LoadInterfaceDlls() override;
  std::string ParamsTranslate(const std::string& text) override;
  std::map<std::pair<std::string, int>, int> KeyboardTypes;  // (module upper case, ident) -> type
  std::optional<int> FindKeyboardType(const std::string& module, int modIdent) override;
  std::map<int, int> ActiveLayouts;  // type -> count
  int CountActiveLayouts(int keyboardType) override;
  std::map<int, int> DefaultLayouts;  // type -> layout
  std::optional<int> DefaultLayout(int keyboardType, const std::string& employeeCode) override;
  std::map<int, int> FirstLayouts;  // type -> layout
  std::optional<int> FirstLayout(int keyboardType) override;
  std::map<int, std::vector<TKbdLayoutKey>> Layouts;  // layout -> keys
  std::vector<TKbdLayoutKey> LayoutKeys(int layout) override;
  bool DrawersChosenByDevice = false;
  bool DrawersByDevice() override { return DrawersChosenByDevice; }
  std::optional<int> DefaultDrawer;
  std::optional<int> DefaultDrawerDevice() override { return DefaultDrawer; }
  std::vector<TStationDevice> Devices;
  std::optional<TStationDevice> FindDevice(int ident) override;
  std::vector<TStationDevice> ActiveStationDevices() override;
  int DeviceIdentFor(const TCashConfig& line) override;
  int Employee = 0;
  int CurrentEmployee() override { return Employee; }
  std::map<std::string, int> Employees;  // code -> ident
  std::optional<int> FindEmployeeByCode(const std::string& code) override;
  struct TDrawerEvent {
    int Device, Employee, Opener;
    bool Open;
  };
  std::vector<TDrawerEvent> DrawerEvents;
  void FireDrawerLogEvent(int deviceIdent, int employee, int opener, bool open) override;

 private:
  void Record(const std::string& call);
  mutable platform::TMutex FLock;
  std::vector<std::string> FCalls GUARDED_BY(FLock);
  size_t FLookups = 0;
};

}  // namespace qv
