/*
 * Answers questions about the station, its devices, keyboards and reference items from the loaded
 * catalogue, and passes them to the wrapped contracts while nothing is loaded. Most methods of
 * TCatalogueStation test Loaded() on each call, so the same object changes its source as soon as
 * the load is done. Some choices hang on other switches instead: the uplink clients, the drawer
 * events and the system parameters each have their own setter, to be called before the method that
 * uses it. A station look-up by FindStation comes before StationFound, which sets the cash group
 * and logs the result. The kernel binding at the top gives the catalogue its way to call the
 * reference server.
 */
#include "shell/catstation.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "base/errors/logareas.h"
#include "base/object/textutils.h"
#include "catalogue/keyboardquery.h"
#include "catalogue/stationquery.h"
#include "catalogue/stationwatch.h"
#include "catalogue/usagequery.h"
#include "base/lang/threadlang.h"
#include "devices/intfsupp.h"
#include "devices/paramora.h"
#include "orders/cashparams.h"
#include "devices/prtfuncs.h"
#include "shell/kernelbind.h"
#include "shell/shelllog.h"
#include "shell/uplinkclients.h"

namespace qv {

namespace {

// The main language's identifier.
constexpr int kParamLanguage = 4;

// The values are matched by position, so their order must stay that of TStationInfo's fields; two
// swapped strings would still compile.
TStationInfo InfoOf(const TCatStationRecord& r) {
  return TStationInfo{r.Name, r.NetName, r.AfterShiftClosure, r.HTTPBindAddr, r.HTTPServPort, r.HTTPGetAvail, r.Ident};
}

}  // namespace

// Only installs the callback; no call goes out here. The callback captures nothing, so it has no
// lifetime to look after.
void UseKernelForReferenceServerCalls() {
  SetCatalogueRefServerCall([](const std::string& server, const std::string& function, const std::string& arg,
                               int32_t ms) {
    // A short string: its length byte, then at most 255 characters.
    std::string shortString(1, char(std::min<size_t>(arg.size(), 255)));
    shortString += arg.substr(0, 255);
    // The argument is built from a raw pointer into shortString, so the string must be complete
    // before this line and stay alive until the call returns. A 300-character argument arrives
    // here as a length byte of 255 and its first 255 characters.
    const TVarRec args[] = {VarRecShortString(reinterpret_cast<const unsigned char*>(shortString.data()))};
    TArrayOfConst results;
    RPCExecVarRec(server, function, TOpenArray(args), nullptr, ms, results);
    // An empty answer raises, so the caller can tell it from a server that answered 0. Only the
    // first result is read, and it is narrowed to 32 bits.
    if (results.empty()) throw Exception(function + ": no answer");
    return int32_t(VarRecToInt64(results[0]));
  });
}

// Once loaded, the look-up goes out to the reference server, so the callback set by
// UseKernelForReferenceServerCalls has to be installed by then.
std::optional<int> TCatalogueStation::FindEmployeeByCode(const std::string& code) {
  if (!Loaded()) return FDevices.FindEmployeeByCode(code);
  return CatalogueEmployeeByCardCode(code);
}

// The three contracts are held by reference and not owned, so they must outlive this object. An
// empty loaded function counts as "not loaded", which sends the station parts to the wrapped
// contracts.
TCatalogueStation::TCatalogueStation(IStationReferences& refs, IStationDeviceData& devices, ICatalogue& catalogue,
                                     std::function<bool()> loaded)
    : FRefs(refs), FDevices(devices), FCatalogue(catalogue), FLoaded(std::move(loaded)) {}

std::optional<TStationInfo> TCatalogueStation::GetCurrentStation() {
  if (!Loaded()) return FCatalogue.GetCurrentStation();
  auto r = CurrentStationRecord();
  if (!r) return std::nullopt;
  return InfoOf(*r);
}

std::optional<std::string> TCatalogueStation::GetCurrentCashGroupNetName() {
  if (!Loaded()) return FCatalogue.GetCurrentCashGroupNetName();
  return CurrentCashGroupNetName();
}

void TCatalogueStation::SetStationStarted(bool started) {
  if (!Loaded()) return FCatalogue.SetStationStarted(started);
  SetOwnStationStarted(started);
}

bool TCatalogueStation::FindReferentItem(int refNo, int ident) {
  if (!Loaded()) return FCatalogue.FindReferentItem(refNo, ident);
  return HasCatalogueItem(refNo, ident);
}

// The stop callback is moved into exactly one of the two watchers, as the first branch returns.
// The lambda unpacks the catalogue's TStationStop into the two plain arguments that the contract's
// callback takes.
void TCatalogueStation::WatchOwnStation(const std::string& serverName, const std::string& cashServer,
                                        std::function<void(const std::string& message, bool configuration)> stop) {
  if (!Loaded()) return FCatalogue.WatchOwnStation(serverName, cashServer, std::move(stop));
  qv::WatchOwnStation(serverName, cashServer,
                      [stop = std::move(stop)](const TStationStop& s) { stop(s.Message, s.Configuration); });
}

void TCatalogueStation::StopWatchingOwnStation() {
  if (!Loaded()) return FCatalogue.StopWatchingOwnStation();
  // The qualification is needed: inside the class the plain name means this method, which would
  // then call itself without end.
  qv::StopWatchingOwnStation();
}

// Does not depend on Loaded(). UseUplinkClients must have been called before this, or only the
// wrapped set-up runs; the wrapped contract is called in both cases.
void TCatalogueStation::SetUpNetworkClients(const TIniFile& ini, const std::string& station) {
  if (FUplinkClients) StartUplinkClients(ini, station);
  FRefs.SetUpNetworkClients(ini, station);
}

// The counterpart of SetUpNetworkClients, under the same flag: the uplink clients stop first, then
// the wrapped contract releases its own part.
void TCatalogueStation::ReleaseReserveSwitcher() {
  if (FUplinkClients) StopUplinkClients();
  FRefs.ReleaseReserveSwitcher();
}

// A catalogue that is loaded but holds no stations also leaves the look-up to the wrapped
// contract. Once it has stations its answer is final: an unknown name gives no station and the
// wrapped contract is not tried.
std::optional<TStationInfo> TCatalogueStation::FindStation(const std::string& netName) {
  if (!Loaded() || !CatalogueHasStations()) return FRefs.FindStation(netName);
  auto r = FindOwnStation(netName);
  if (!r) return std::nullopt;
  return InfoOf(*r);
}

// Each event goes to one receiver only, chosen by FDrawersToCashServer and not by Loaded().
void TCatalogueStation::FireDrawerLogEvent(int deviceIdent, int employee, int opener, bool open) {
  if (!FDrawersToCashServer) {
    FDevices.FireDrawerLogEvent(deviceIdent, employee, opener, open);
    return;
  }
  // The record's 64-bit value and its two last values belong to the cash
  // state, which this station does not keep: they go as 0.
  qv::FireDrawerLogEvent(deviceIdent, employee, opener, 0, open, 0, 0);
}

std::optional<TCashStationRef> TCatalogueStation::FindCashStation(const std::string& netName) {
  if (!Loaded() || !CatalogueHasStations()) return FDevices.FindCashStation(netName);
  auto r = FindStationRecord(netName);
  if (!r) return std::nullopt;
  return TCashStationRef{r->Ident, r->Name, r->NetName};
}

// The group and the log need a loaded catalogue with stations and a current station; the call to
// the wrapped contract at the end is made whether or not they are there.
void TCatalogueStation::StationFound(const std::string& server) {
  if (Loaded() && CatalogueHasStations() && CurrentStationRecord()) {
    // The group is set before the first log line because that line prints it; an empty group is
    // logged as "none".
    const std::string group = SetOwnCashGroup(server);
    auto st = CurrentStationRecord();
    ShellLog(kLogAreaGeneral, FormatText("Station %s (%d), network name %s, cash group %s", st->Name.c_str(),
                                         st->Ident, st->NetName.c_str(), group.empty() ? "none" : group.c_str()));
    // Stored numbers count from 0 and are logged from 1, so Number 0 appears as #1. The device
    // look-up still gets the stored number.
    for (const TCatConfLine& l : CurrentStationConfLines())
      ShellLog(kLogAreaGeneral,
               FormatText("Configuration %s #%d, class %d, host %s:%d, device %d", l.FileName.c_str(), l.Number + 1,
                          l.ModClass, l.HostName.c_str(), l.HostNum, CurrentStationConfigDevice(l.FileName, l.Number)));
    for (const TCatDeviceRecord& d : CurrentStationActiveDevices())
      ShellLog(kLogAreaGeneral, FormatText("Device %d %s: %s #%d", d.Ident, d.Name.c_str(), d.Module.c_str(),
                                           d.ModuleNum + 1));
    // A purpose whose device is 0 has none assigned and is left out of the log.
    for (const auto& [purpose, name] : ActivePrinterPurposes())
      if (int device = CurrentStationPurposeDevice(purpose))
        ShellLog(kLogAreaGeneral, FormatText("Printer purpose %s: device %d", name.c_str(), device));
    if (DrawersChosenByDevice())
      ShellLog(kLogAreaGeneral,
               FormatText("Cash drawers chosen by device, default drawer device %d", CurrentStationDrawerDevice()));
  }
  FRefs.StationFound(server);
}

// Copies each catalogue line into the device layer's own type, with the parameters keyed by their
// number. FileName and Number must be carried over unchanged, since DeviceIdentFor later finds a
// line's device by these two.
std::vector<TCashConfig> TCatalogueStation::GetStationConfList() {
  if (!Loaded()) return FDevices.GetStationConfList();
  std::vector<TCashConfig> r;
  for (const TCatConfLine& l : CurrentStationConfLines()) {
    TCashConfig c;
    c.FileName = l.FileName;
    c.ModIdent = l.ModIdent;
    c.Number = l.Number;
    c.ModClass = l.ModClass;
    c.Flags = l.Flags;
    c.HostName = l.HostName;
    c.HostNum = l.HostNum;
    for (const auto& [number, p] : l.Params) c.Params[number] = TDeviceParam(p.Value, p.Text, p.Blob);
    r.push_back(std::move(c));
  }
  return r;
}

// Without a current station the answer is false.
bool TCatalogueStation::IsPocketStation() {
  if (!Loaded()) return FDevices.IsPocketStation();
  auto r = CurrentStationRecord();
  return r && r->Pocket;
}

std::optional<TStationDevice> TCatalogueStation::FindDevice(int ident) {
  if (!Loaded()) return FDevices.FindDevice(ident);
  return FindDeviceRecord(ident);
}

// Hands itself to the loader as the source of station data, so what the loader asks is answered by
// the overrides of this class, by now from the catalogue.
void TCatalogueStation::LoadInterfaceDlls() {
  if (!Loaded()) return FDevices.LoadInterfaceDlls();
  ::qv::LoadInterfaceDlls(*this);
}

std::vector<TStationDevice> TCatalogueStation::AllDevices() {
  if (!Loaded()) return FDevices.AllDevices();
  return AllDeviceRecords();
}

int TCatalogueStation::PurposeDevice(int purpose) {
  if (!Loaded()) return FDevices.PurposeDevice(purpose);
  return CurrentStationPurposeDevice(purpose);
}

int TCatalogueStation::RefItemCode(int collection, int ident) {
  if (!Loaded()) return FDevices.RefItemCode(collection, ident);
  return CatalogueItemCode(collection, ident);
}

std::optional<bool> TCatalogueStation::EmployeeCanDoOperation(int employee, int operation) {
  if (!Loaded()) return FDevices.EmployeeCanDoOperation(employee, operation);
  return CatalogueEmployeeCanDo(employee, operation);
}

std::vector<TStationDevice> TCatalogueStation::ActiveStationDevices() {
  if (!Loaded()) return FDevices.ActiveStationDevices();
  return CurrentStationActiveDevices();
}

bool TCatalogueStation::DrawersByDevice() {
  if (!Loaded()) return FDevices.DrawersByDevice();
  return DrawersChosenByDevice();
}

// The catalogue says 0 for "no device", while this contract says it with an empty optional;
// PurposeDevice, by contrast, passes its 0 on as it is.
std::optional<int> TCatalogueStation::DefaultDrawerDevice() {
  if (!Loaded()) return FDevices.DefaultDrawerDevice();
  const int device = CurrentStationDrawerDevice();
  if (device == 0) return std::nullopt;
  return device;
}

// First step of the keyboard look-ups: the type found here is what CountActiveLayouts,
// DefaultLayout and FirstLayout take, and the layout these last two answer is what LayoutKeys
// takes.
std::optional<int> TCatalogueStation::FindKeyboardType(const std::string& module, int modIdent) {
  if (!Loaded()) return FDevices.FindKeyboardType(module, modIdent);
  return CatalogueKeyboardType(module, modIdent);
}

int TCatalogueStation::CountActiveLayouts(int keyboardType) {
  if (!Loaded()) return FDevices.CountActiveLayouts(keyboardType);
  return CatalogueActiveLayoutCount(keyboardType);
}

std::optional<int> TCatalogueStation::DefaultLayout(int keyboardType, const std::string& employeeCode) {
  if (!Loaded()) return FDevices.DefaultLayout(keyboardType, employeeCode);
  return CatalogueDefaultLayout(keyboardType, employeeCode);
}

std::optional<int> TCatalogueStation::FirstLayout(int keyboardType) {
  if (!Loaded()) return FDevices.FirstLayout(keyboardType);
  return CatalogueFirstLayout(keyboardType);
}

std::vector<TKbdLayoutKey> TCatalogueStation::LayoutKeys(int layout) {
  if (!Loaded()) return FDevices.LayoutKeys(layout);
  std::vector<TKbdLayoutKey> keys;
  for (const TCatKbdKey& k : CatalogueLayoutKeys(layout)) {
    TKbdLayoutKey key;
    key.Ident = k.Ident;
    key.TradeObject = k.TradeObject, key.ObjectSifr = k.ObjectSifr;
    key.AltTradeObject = k.AltTradeObject, key.AltObjectSifr = k.AltObjectSifr;
    key.MainChar = k.MainChar, key.AltChar = k.AltChar;
    key.Flags = k.Flags;
    keys.push_back(key);
  }
  return keys;
}

// With the catalogue loaded only FileName and Number of the line count; its other fields are not
// looked at.
int TCatalogueStation::DeviceIdentFor(const TCashConfig& line) {
  if (!Loaded()) return FDevices.DeviceIdentFor(line);
  return CurrentStationConfigDevice(line.FileName, line.Number);
}

std::optional<TLowLevelStation> TCatalogueStation::LowLevelStation() {
  if (!Loaded()) return FDevices.LowLevelStation();
  auto r = CurrentStationRecord();
  if (!r) return std::nullopt;
  return TLowLevelStation(*r);
}

std::optional<TLowLevelStation> TCatalogueStation::FindLowLevelStation(const std::string& netName) {
  if (!Loaded() || !CatalogueHasStations()) return FDevices.FindLowLevelStation(netName);
  auto r = FindStationAnyState(netName);
  if (!r) return std::nullopt;
  return TLowLevelStation(*r);
}

int TCatalogueStation::StationIdentByNetName(const std::string& netName) {
  if (!Loaded()) return FDevices.StationIdentByNetName(netName);
  return qv::StationIdentByNetName(netName);
}

// The wrapped data prepares first, then the parameter source is registered if one was set, then
// the language is chosen. SetDriverParamSource and SetSystemParams therefore have to be called
// before this. The language is set for the calling thread only.
void TCatalogueStation::PrepareDrivers(int processId) {
  FDevices.PrepareDrivers(processId);
  if (FRegisterParamSource) FRegisterParamSource();
  // A missing or unreadable parameter gives language 0. The mask keeps the low 16 bits: 66569
  // (0x10409) becomes 0x0409.
  const int lang = SystemParamInt(kParamLanguage, 0) & 0xFFFF;
  SetThreadLangID(lang);
  ShellLog(kLogAreaGeneral, FormatText("Drivers' parameter source %s, thread language 0x%04x (system parameter 4)",
                                       FRegisterParamSource ? "set" : "none", lang));
}

std::string TCatalogueStation::ParamsTranslate(const std::string& text) { return qv::ParamsTranslate(text); }

int TCatalogueStation::CurrentEmployee() {
  if (!Loaded()) return FDevices.CurrentEmployee();
  return TCashStateParams::CurrentEmployee();
}

// Depends on SetSystemParams and not on Loaded(): without that source the wrapped data answers.
int32_t TCatalogueStation::SystemParamInt(int number, int32_t fallback) {
  if (!FSystemParams) return FDevices.SystemParamInt(number, fallback);
  const std::string text = FSystemParams(number);
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  // The whole text must be a number that fits 32 bits, else the fallback is used. "12" gives 12,
  // while "12a", an empty text and "3000000000" give the fallback. The empty text needs its own
  // test because strtoll reads it as 0 and stops at its end. A number too long even for 64 bits is
  // clamped by strtoll and so fails the range test.
  if (text.empty() || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return fallback;
  return static_cast<int32_t>(v);
}

std::optional<int32_t> TCatalogueStation::FiscalTypeValue(int collection, int ident, const std::string& driverFile) {
  if (!Loaded()) return FDevices.FiscalTypeValue(collection, ident, driverFile);
  return CatalogueFiscalTypeValue(collection, ident, driverFile);
}

// The answer comes in two parts: the result says whether there is a name, and text receives it.
// RefPropValue works the same way.
bool TCatalogueStation::RefItemName(int collection, int ident, int mode, std::string& text) {
  if (!Loaded()) return FDevices.RefItemName(collection, ident, mode, text);
  return CatalogueItemName(collection, ident, mode, text);
}

bool TCatalogueStation::RefPropValue(int collection, int ident, const std::string& path, std::string& text) {
  if (!Loaded()) return FDevices.RefPropValue(collection, ident, path, text);
  return CatalogueItemPropValue(collection, ident, path, text);
}

bool TCatalogueStation::IsRefPropPathValid(int collection, const std::string& path) {
  if (!Loaded()) return FDevices.IsRefPropPathValid(collection, path);
  return CatalogueItemPathValid(collection, path);
}

std::optional<std::pair<int, int>> TCatalogueStation::FindItemByGUID(int collection, const std::string& guid) {
  if (!Loaded()) return FDevices.FindItemByGUID(collection, guid);
  return FindCatalogueItemByGUID(collection, guid);
}

}  // namespace qv
