#pragma once
// The own station from the reference catalogue: the station look-up and the
// station's record (ICatalogue, the station parts of IStationReferences),
// its configuration lines and devices (the station parts of
// IStationDeviceData). What the catalogue does not hold yet goes on to the
// wrapped contracts. Without a reference database (nothing loaded) the
// station parts go on to them too: the station then runs on what they say.
#include <functional>
#include <string>

#include "catalogue/catalogue.h"
#include "catalogue/stationquery.h"
#include "catalogue/stationrefs.h"
#include "devices/stationdevs.h"

namespace qv {

// The catalogue's calls to the reference server go over the network kernel
// from now on (a card code travels as a short string, never logged).
void UseKernelForReferenceServerCalls();

class TCatalogueStation : public ICatalogue, public IStationReferences, public IStationDeviceData {
 public:
  // loaded: whether the catalogue was loaded from a reference database.
  TCatalogueStation(IStationReferences& refs, IStationDeviceData& devices, ICatalogue& catalogue,
                    std::function<bool()> loaded);

  // ICatalogue
  std::optional<TStationInfo> GetCurrentStation() override;
  std::optional<std::string> GetCurrentCashGroupNetName() override;
  void SetStationStarted(bool started) override;
  bool FindReferentItem(int refNo, int ident) override;
  void WatchOwnStation(const std::string& serverName, const std::string& cashServer,
                       std::function<void(const std::string& message, bool configuration)> stop) override;
  void StopWatchingOwnStation() override;

  // IStationReferences
  // With the uplink clients (UseUplinkClients) the reserve cash-server
  // switcher starts here and ends on the release.
  void SetUpNetworkClients(const TIniFile& ini, const std::string& station) override;
  void ReleaseReserveSwitcher() override;
  void UseUplinkClients() { FUplinkClients = true; }
  void SetCashServerVersion(const std::string& version) override { FRefs.SetCashServerVersion(version); }
  std::string FormatVersionText(const std::string& version) override { return FRefs.FormatVersionText(version); }
  std::string ReadRefChangeLogPath(const TIniFile& ini) override { return FRefs.ReadRefChangeLogPath(ini); }
  bool InitReplication(const TIniFile& ini, const std::string& baseFolder, const std::string& server,
                       const std::string& station) override {
    return FRefs.InitReplication(ini, baseFolder, server, station);
  }
  std::string DetectDatabaseFormat(const std::string& fileName, const platform::TSecret& password) override {
    return FRefs.DetectDatabaseFormat(fileName, password);
  }
  bool OpenDatabase(const TRefDatabaseConfig& config) override { return FRefs.OpenDatabase(config); }
  void CreateReferences(const std::string& server) override { FRefs.CreateReferences(server); }
  void LoadReferences() override { FRefs.LoadReferences(); }
  void InitRefChangeLogs(const std::string& folder) override { FRefs.InitRefChangeLogs(folder); }
  void NotifyChangeLog(const std::string& value) override { FRefs.NotifyChangeLog(value); }
  // The active station of that network name becomes the current one.
  std::optional<TStationInfo> FindStation(const std::string& netName) override;
  // The current cash group: the server's group, else the station's own; then
  // the log names the station, its cash group, its devices and purposes.
  void StationFound(const std::string& server) override;

  // IStationDeviceData
  std::vector<TCashConfig> GetStationConfList() override;
  bool IsPocketStation() override;
  // The parameter source goes to the parameters library (SetDriverParamSource)
  // and the thread's language becomes system parameter 4's (its low 16 bits).
  void PrepareDrivers(int processId) override;
  void SetDriverParamSource(std::function<void()> registerSource) { FRegisterParamSource = std::move(registerSource); }
  // The station's interface libraries once the catalogue is loaded.
  void LoadInterfaceDlls() override;
  // Through the parameters library (the text as it is without one).
  std::string ParamsTranslate(const std::string& text) override;
  // Keyboard types, their layouts and keys (76, 30) and the layout the
  // keyboard-layout usage conditions choose.
  std::optional<int> FindKeyboardType(const std::string& module, int modIdent) override;
  int CountActiveLayouts(int keyboardType) override;
  std::optional<int> DefaultLayout(int keyboardType, const std::string& employeeCode) override;
  std::optional<int> FirstLayout(int keyboardType) override;
  std::vector<TKbdLayoutKey> LayoutKeys(int layout) override;
  // Parameter 112 and the station's cash-drawer usage condition.
  bool DrawersByDevice() override;
  std::optional<int> DefaultDrawerDevice() override;
  std::optional<TStationDevice> FindDevice(int ident) override;
  std::vector<TStationDevice> ActiveStationDevices() override;
  int DeviceIdentFor(const TCashConfig& line) override;
  // Where the system parameters come from (the order model's texts).
  void SetSystemParams(std::function<std::string(int number)> params) { FSystemParams = std::move(params); }
  int32_t SystemParamInt(int number, int32_t fallback) override;
  bool KnowsStations() override { return Loaded() && CatalogueHasStations(); }
  std::optional<TLowLevelStation> LowLevelStation() override;
  std::optional<TLowLevelStation> FindLowLevelStation(const std::string& netName) override;
  int StationIdentByNetName(const std::string& netName) override;
  bool RefItemName(int collection, int ident, int mode, std::string& text) override;
  std::optional<int32_t> FiscalTypeValue(int collection, int ident, const std::string& driverFile) override;
  bool RefPropValue(int collection, int ident, const std::string& path, std::string& text) override;
  bool IsRefPropPathValid(int collection, const std::string& path) override;
  std::optional<std::pair<int, int>> FindItemByGUID(int collection, const std::string& guid) override;
  std::vector<TStationDevice> AllDevices() override;
  int PurposeDevice(int purpose) override;
  int RefItemCode(int collection, int ident) override;
  std::optional<bool> EmployeeCanDoOperation(int employee, int operation) override;
  // The cash state's employee once the catalogue is loaded.
  int CurrentEmployee() override;
  // Once the catalogue is loaded the reference server finds the employee
  // of the card code ("RefFindEmployee"); before, the wrapped data.
  std::optional<int> FindEmployeeByCode(const std::string& code) override;
  // The drawer task's events: to the cash server once ReportDrawersToCashServer
  // was called, else to the wrapped data.
  void FireDrawerLogEvent(int deviceIdent, int employee, int opener, bool open) override;
  // From now on a drawer that opens or closes is told to the cash server
  // ("VarRecDrawerLog"). Called once at the start, before the drawer task runs.
  void ReportDrawersToCashServer() { FDrawersToCashServer = true; }
  std::optional<TCashStationRef> FindCashStation(const std::string& netName) override;

 private:
  bool Loaded() const { return FLoaded && FLoaded(); }
  IStationReferences& FRefs;
  IStationDeviceData& FDevices;
  ICatalogue& FCatalogue;
  std::function<bool()> FLoaded;
  bool FDrawersToCashServer = false;
  bool FUplinkClients = false;
  std::function<std::string(int number)> FSystemParams;
  std::function<void()> FRegisterParamSource;
};

}  // namespace qv
