#pragma once
// The own station, its cash group and its devices as plain records, for the
// layers above the catalogue (the start-up, the devices): what they read of
// stations (71), cash groups (94), devices (70) and printer purposes (138)
// without the catalogue's classes.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "refs/values/stationrecs.h"

namespace qv {

// A station: what the drivers' low-level requests read (CashGroupServer
// the cash server of its active cash group), and what the start-up reads.
struct TCatStationRecord : TLowLevelStation {
  int AfterShiftClosure = 0;
  std::string HTTPBindAddr;
  int HTTPServPort = 0;
  bool HTTPGetAvail = false;
  bool Pocket = false;
};

struct TCatConfLine {
  std::string FileName;
  int ModIdent = 0, Number = 0, ModClass = 0, Flags = 0;
  std::string HostName;
  int HostNum = 0;
  // By parameter number, as a driver receives it (TCashConfig::DriverParamValue).
  struct TParam {
    int32_t Value = 0;
    std::string Text;
    std::optional<std::string> Blob;  // the bytes of a blob parameter
  };
  std::map<int, TParam> Params;
};

using TCatDeviceRecord = TStationDevice;

// Whether the station list is there (created by the loader).
bool CatalogueHasStations();
// Finds the active station of that network name and makes it the current
// one (nothing is current when none is found).
std::optional<TCatStationRecord> FindOwnStation(const std::string& netName);
// The current cash group: the active group of the server's network name,
// else the own station's group. Its network name (empty: none).
std::string SetOwnCashGroup(const std::string& serverName);
std::optional<TCatStationRecord> CurrentStationRecord();
// The active station of that network name; the current one stays as it is.
std::optional<TCatStationRecord> FindStationRecord(const std::string& netName);
// The station of that network name whatever its state, made the current
// one when found (nothing is current when none is).
std::optional<TCatStationRecord> FindStationAnyState(const std::string& netName);
// The ident of the active station of that network name (0: none).
int StationIdentByNetName(const std::string& netName);
std::optional<std::string> CurrentCashGroupNetName();
// The net name of the reserve cash group the own station's record names
// (empty: no current station, or it names none).
std::string CurrentStationReserveGroupServer();
// The current cash group: cleared, or the own station's group again.
void ClearCurrentCashGroup();
void SetStationCashGroupCurrent();
void SetOwnStationStarted(bool started);
bool HasCatalogueItem(int refNo, int ident);
// The current station's configuration lines in list order.
std::vector<TCatConfLine> CurrentStationConfLines();
std::optional<TCatDeviceRecord> FindDeviceRecord(int ident);
// Every device (70) in collection order.
std::vector<TCatDeviceRecord> AllDeviceRecords();
// An item's code (0: no item).
int CatalogueItemCode(int collection, int ident);
// Whether the employee (63) may run the operation (74); none without the employee.
std::optional<bool> CatalogueEmployeeCanDo(int employee, int operation);
// The devices of the current station that are active.
std::vector<TCatDeviceRecord> CurrentStationActiveDevices();
// The current station's device of a configuration line (0: none).
int CurrentStationConfigDevice(const std::string& fileName, int number);
// The device of a printer purpose for the current station (0: none).
int CurrentStationPurposeDevice(int purpose);
// What drivers read of reference items: an item's name (mode 0 its name,
// 2 the main language's, 3 the alternative's, each falling back to the
// other; false without the item), a property path's value ("^"-joined),
// whether a path can be followed from a collection's items, and the
// (collection, ident) of the item of a GUID (collection -1: in any).
bool CatalogueItemName(int collection, int ident, int mode, std::string& text);
bool CatalogueItemPropValue(int collection, int ident, const std::string& path, std::string& text);
bool CatalogueItemPathValid(int collection, const std::string& path);
std::optional<std::pair<int, int>> FindCatalogueItemByGUID(int collection, const std::string& guid);
// The fiscal type value of an item (a tax rate, a currency) for the fiscal
// driver of that file (FISCDEVPARAMS, ignoring case); none without the
// driver's entry or the item.
std::optional<int> CatalogueFiscalTypeValue(int collection, int ident, const std::string& driverFile);
// The active printer purposes with their names, in ident order.
std::vector<std::pair<int, std::string>> ActivePrinterPurposes();
// The employee (63) of a card code as the reference server finds it; none
// on any failure.
std::optional<int> CatalogueEmployeeByCardCode(const std::string& code);
// The remote call that search makes: (server, function, one short-string
// argument, time-out in ms) -> the answer's first value; raises on failure.
void SetCatalogueRefServerCall(
    std::function<int32_t(const std::string& server, const std::string& function, const std::string& arg, int32_t ms)>
        call);

}  // namespace qv
