/*
 * Looks up catalogue objects by reference number, ident or network name and copies what callers
 * need into plain records, so no catalogue pointer leaves through the results. The current station
 * and current cash group are shared state: some finders set them, and the functions about the
 * current station read them afterwards. FindOwnStation or FindStationAnyState therefore has to run
 * before SetOwnCashGroup can fall back on the station's group, and before the configuration and
 * device queries have a station to work from. A missing collection, item or class match ends in an
 * empty result, zero or false.
 */
#include "catalogue/stationquery.h"

#include "base/object/textutils.h"
#include "catalogue/employees.h"
#include "catalogue/stations.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

// Needs a non-null station; the callers test for null first. Pocket and STType both come from
// FSTType, once as a yes/no answer and once as the number.
TCatStationRecord RecordOf(TCashStation* s) {
  TCatStationRecord r;
  r.Ident = s->GetIdent();
  s->GetName(r.Name);
  r.NetName = s->GetNetName();
  r.AfterShiftClosure = int(s->FAfterShiftClosure);
  r.HTTPBindAddr = s->FHTTPBindAddr;
  r.HTTPServPort = s->GetHTTPServPort();
  r.HTTPGetAvail = s->FHTTPGetAvail;
  r.Pocket = s->FSTType == sttPocket;
  r.Code = s->GetCode();
  r.STType = int(s->FSTType);
  r.ActiveInHierarchy = s->GetActiveHierarchy();
  r.CashGroupServer = s->GetCashGroupNetName();
  r.FileManagerPath = s->FFileManagerPath;
  r.Colors = int(s->GetColors());
  r.HideMouse = s->FGraphicParameters.Contains(gpHideMouse);
  // This state is asked of the catalogue without naming a station, so it doesn't depend on which
  // station the record describes.
  r.Started = IsCatalogueStationStarted();
  return r;
}

// Needs a non-null device. The station flags are relative to the current station at the time of
// the call, so a record kept across a change of station can hold an outdated ThisStation.
TCatDeviceRecord DeviceOf(TQV7Device* d) {
  TCatDeviceRecord r;
  r.Ident = d->GetIdent();
  d->GetName(r.Name);
  r.Module = d->FModule;
  r.ModuleNum = d->FModuleNum;
  r.HasStation = d->GetLink_Station() != 0;
  TCashStation* current = GetCurrentStation();
  // With a link to station 5 while station 7 is current, HasStation is true and ThisStation false.
  // With no current station ThisStation is false for every device.
  r.ThisStation = current && d->GetLink_Station() == current->GetIdent();
  r.Active = d->IsActive();
  r.HasMainParent = d->GetMainParentIdent() != 0;
  r.Code = d->GetCode();
  r.Number = d->FNumber;
  r.MinVersion = d->FMinVersion;
  r.DeviceTypes = static_cast<uint32_t>(d->FDeviceType.Bits());
  r.DefIntfDLL = d->FDefIntfDLL;
  r.ActiveInHierarchy = d->GetActiveHierarchy();
  d->GetNameWithFallback(0, r.MainName);
  return r;
}

}  // namespace

bool CatalogueHasStations() { return FindReferenceByNumber(71) != nullptr; }

std::optional<TCatStationRecord> FindOwnStation(const std::string& netName) {
  TCashStation* s = FindStationByNetName(netName, 0);
  // Set before the null test on purpose of the contract: a failed search also clears the previous
  // current station.
  SetCurrentStation(s);
  if (!s) return std::nullopt;
  return RecordOf(s);
}

std::string SetOwnCashGroup(const std::string& serverName) {
  TCashStation* s = GetCurrentStation();
  // The server's group wins; the current station's own group is used only when that search finds
  // nothing. With neither, the current group becomes null and the result is empty.
  TCashGroup* g = FindCashGroupByNetName(serverName, false);
  if (!g && s) g = s->GetCashGroup();
  SetCurrentCashGroup(g);
  return g ? g->GetNetName() : std::string();
}

std::string CurrentStationReserveGroupServer() {
  TCashStation* s = GetCurrentStation();
  if (!s || s->FReserveCashGroupID == 0) return {};
  TReferentCollection* groups = FindReferenceByNumber(94);
  // The cast turns an item of another class into null, so a wrong or stale ident gives the same
  // empty result as no reserve group.
  auto* g = groups ? dynamic_cast<TCashGroup*>(groups->FindItem(s->FReserveCashGroupID)) : nullptr;
  return g ? g->GetNetName() : std::string();
}

void ClearCurrentCashGroup() { SetCurrentCashGroup(nullptr); }

void SetStationCashGroupCurrent() {
  TCashStation* s = GetCurrentStation();
  SetCurrentCashGroup(s ? s->GetCashGroup() : nullptr);
}

std::optional<TCatStationRecord> CurrentStationRecord() {
  TCashStation* s = GetCurrentStation();
  if (!s) return std::nullopt;
  return RecordOf(s);
}

std::optional<TCatStationRecord> FindStationRecord(const std::string& netName) {
  // Unlike FindOwnStation, this leaves the current station alone, so other stations can be looked
  // up while one is current.
  TCashStation* s = FindStationByNetName(netName, 0);
  if (!s) return std::nullopt;
  return RecordOf(s);
}

std::optional<TCatStationRecord> FindStationAnyState(const std::string& netName) {
  TCashStation* found = nullptr;
  // Walks the collection itself instead of calling FindStationByNetName, so that a station's state
  // plays no part. The first match in collection order wins, and an empty name matches nothing,
  // even a station without a network name.
  if (TReferentCollection* c = FindReferenceByNumber(71))
    for (int32_t i = 0; i < c->Count() && !found; ++i)
      if (auto* s = dynamic_cast<TCashStation*>(c->ItemAt(i)); s && !netName.empty() && SameText(s->GetNetName(), netName))
        found = s;
  // Runs for a failed search as well, which leaves no station current.
  SetCurrentStation(found);
  if (!found) return std::nullopt;
  return RecordOf(found);
}

int StationIdentByNetName(const std::string& netName) {
  TCashStation* s = FindStationByNetName(netName, 0);
  return s ? s->GetIdent() : 0;
}

std::optional<std::string> CurrentCashGroupNetName() {
  TCashGroup* g = GetCurrentCashGroup();
  if (!g) return std::nullopt;
  return g->GetNetName();
}

void SetOwnStationStarted(bool started) { SetStationStarted(started); }

bool HasCatalogueItem(int refNo, int ident) {
  TReferentCollection* c = FindReferenceByNumber(refNo);
  return c && c->FindItem(ident);
}

std::vector<TCatConfLine> CurrentStationConfLines() {
  std::vector<TCatConfLine> lines;
  TCashStation* s = GetCurrentStation();
  if (!s) return lines;
  for (int32_t i = 0; i < s->ConfigList.Count(); ++i) {
    TCashConfig* c = s->ConfigList.GetConfig(i);
    TCatConfLine l;
    l.FileName = c->FFileName;
    l.ModIdent = c->FModIdent;
    l.Number = c->FNumber;
    l.ModClass = c->FModClass;
    l.Flags = c->FFlags;
    l.HostName = c->FHostName;
    l.HostNum = c->FHostNum;
    for (int32_t k = 0; k < c->Params.Count(); ++k) {
      const int32_t number = c->Params.GetItem(k)->GetIdent();
      // The map holds one entry per parameter number, and the reference lets the call below fill
      // that entry in place.
      TCatConfLine::TParam& param = l.Params[number];
      std::string_view blob;  // no data: no blob
      // The whole text: the driver's request cuts it to its buffer.
      c->DriverParamValue(number, std::string::npos, param.Value, param.Text, &blob);
      // Tests the pointer, not the length: a blob that is present but has zero bytes stays
      // distinct from no blob. The bytes are copied because the view doesn't own them.
      if (blob.data()) param.Blob = std::string(blob);
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

std::optional<TCatDeviceRecord> FindDeviceRecord(int ident) {
  TReferentCollection* c = FindReferenceByNumber(70);
  auto* d = c ? dynamic_cast<TQV7Device*>(c->FindItem(ident)) : nullptr;
  if (!d) return std::nullopt;
  return DeviceOf(d);
}

std::vector<TCatDeviceRecord> AllDeviceRecords() {
  std::vector<TCatDeviceRecord> r;
  TReferentCollection* c = FindReferenceByNumber(70);
  if (!c) return r;
  for (int32_t i = 0; i < c->Count(); ++i)
    if (auto* d = dynamic_cast<TQV7Device*>(c->ItemAt(i))) r.push_back(DeviceOf(d));
  return r;
}

int CatalogueItemCode(int collection, int ident) {
  TReferentCollection* c = FindReferenceByNumber(collection);
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  return item ? item->GetCode() : 0;
}

// An empty optional means the employee wasn't found, which callers must keep apart from false, the
// answer for an employee who may not run the operation.
std::optional<bool> CatalogueEmployeeCanDo(int employee, int operation) {
  TReferentCollection* c = FindReferenceByNumber(63);
  auto* e = c ? dynamic_cast<TEmployee*>(c->FindItem(employee)) : nullptr;
  if (!e) return std::nullopt;
  return e->CanDoOperation(operation);
}

std::vector<TCatDeviceRecord> CurrentStationActiveDevices() {
  std::vector<TCatDeviceRecord> r;
  TCashStation* s = GetCurrentStation();
  TReferentCollection* c = FindReferenceByNumber(70);
  if (!s || !c) return r;
  for (int32_t i = 0; i < c->Count(); ++i)
    if (auto* d = dynamic_cast<TQV7Device*>(c->ItemAt(i)))
      if (d->GetLink_Station() == s->GetIdent() && d->IsActive()) r.push_back(DeviceOf(d));
  return r;
}

int CurrentStationConfigDevice(const std::string& fileName, int number) {
  // A temporary line serves as the search key; only the file name and number are filled in, the
  // other fields keep their defaults.
  TCashConfig entry;
  entry.FFileName = fileName;
  entry.FNumber = number;
  return FindConfigDevice(GetCurrentStation(), entry);
}

int CurrentStationPurposeDevice(int purpose) {
  TCashStation* s = GetCurrentStation();
  return s ? s->GetPrinterDeviceIdent(purpose) : 0;
}

std::vector<std::pair<int, std::string>> ActivePrinterPurposes() {
  std::vector<std::pair<int, std::string>> r;
  TReferentCollection* c = FindReferenceByNumber(138);
  if (!c) return r;
  for (int32_t i = 0; i < c->Count(); ++i) {
    TReferentItem* p = c->ItemAt(i);
    if (!p->IsActive()) continue;
    std::string name;
    p->GetName(name);
    r.emplace_back(p->GetIdent(), name);
  }
  return r;
}

bool CatalogueItemName(int collection, int ident, int mode, std::string& text) {
  TReferentCollection* c = FindReferenceByNumber(collection);
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  if (!item) return false;
  if (mode == 2 || mode == 3) {
    // Mode 2 tries index 0 and then 1, mode 3 tries 1 and then 0. The result stays true even if
    // both names are empty, since false is kept for a missing item.
    const int first = mode == 2 ? 0 : 1;
    item->GetNameByIndex(first, text);
    if (text.empty()) item->GetNameByIndex(1 - first, text);
    return true;
  }
  item->GetName(text);
  return true;
}

bool CatalogueItemPropValue(int collection, int ident, const std::string& path, std::string& text) {
  return GetRefPropValueByPath(collection, ident, path, text);
}

bool CatalogueItemPathValid(int collection, const std::string& path) { return IsRefPropPathValid(collection, path); }

std::optional<std::pair<int, int>> FindCatalogueItemByGUID(int collection, const std::string& guid) {
  TReferentItem* item = FindItemByGUID(collection, guid);
  if (!item || !item->Collection()) return std::nullopt;
  // The collection number is read from the item found, not from the argument, which may be -1 for
  // a search in any collection.
  return std::make_pair(static_cast<int>(item->Collection()->Number()), static_cast<int>(item->GetIdent()));
}

std::optional<int> CatalogueFiscalTypeValue(int collection, int ident, const std::string& driverFile) {
  TReferentCollection* devices = FindReferenceByNumber(142);
  TFiscDevParams* params = nullptr;
  // Takes the first entry whose driver file matches; its ident then selects which driver's value
  // is read from the item. The loop condition also covers a missing collection.
  for (int32_t i = 0; devices && i < devices->Count() && !params; ++i)
    if (auto* p = dynamic_cast<TFiscDevParams*>(devices->ItemAt(i)); p && SameText(p->FDLLName, driverFile)) params = p;
  TReferentCollection* c = FindReferenceByNumber(collection);
  TReferentItem* item = c ? c->FindItem(ident) : nullptr;
  if (!params || !item) return std::nullopt;
  return GetFiscalTypeValue(item, params->GetIdent());
}

std::optional<int> CatalogueEmployeeByCardCode(const std::string& code) {
  TEmployee* employee = FindEmployeeByCardCode(code);
  if (!employee) return std::nullopt;
  return employee->GetIdent();
}

void SetCatalogueRefServerCall(
    std::function<int32_t(const std::string& server, const std::string& function, const std::string& arg, int32_t ms)>
        call) {
  SetRefServerIdentCall(std::move(call));
}

}  // namespace qv
