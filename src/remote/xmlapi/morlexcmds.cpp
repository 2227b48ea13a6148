/*
 * Answers XML commands about this station: a parameter's value, reference data cut down to what an
 * order may use, system figures and log masks of a caller. Items named in a request go through
 * ReadXmlRefItem to ResolveXmlRefItem, which finds them by id, code or guid and has CheckNamedItem
 * judge them. Commands that compute for an order first open a TXmlOrderContext, because they write
 * the request's order, waiter and table into the current cash state, which must be put back
 * afterwards. The device-menu commands share the look-ups and the caller check, and
 * RegisterMorlexXMLCommands ties the names to the handlers.
 */
#include "remote/xmlapi/morlexcmds.h"

#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/lang/localize.h"
#include "catalogue/modifiers.h"
#include "catalogue/conditions.h"
#include "catalogue/params.h"
#include "catalogue/stations.h"
#include "orders/cashstate.h"
#include "orders/checkunit.h"
#include "orders/itemerrors.h"
#include "orders/order.h"
#include "orders/orderutil.h"
#include "orders/sessions.h"
#include "orders/sessionview.h"
#include "orders/suithandler.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/process.h"
#include "refs/functions/qv7func.h"
#include "refs/functions/sysparams.h"
#include "refs/items/nameditems.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"
#include "remote/techdata/techreg.h"
#include "remote/xmlapi/propfilter.h"
#include "remote/xmlapi/refcmds.h"
#include "remote/xmlapi/xmlexec.h"
#include "remote/xmlapi/xmlnodes.h"
#include "remote/xmlapi/xmlremote.h"
#include "remote/xmlapi/xmltrans.h"
#include "remote/xmlapi/xmlutil.h"

namespace qv {

// A kind holds the collection's number, the child element that names such an item, and the
// attributes of the command itself that may name it instead. Where both attributes are null,
// ReadXmlRefItem looks at the child alone.
const TXmlItemKind kXmlStationItem{71, "Station", "StationID", "StationCode"};
const TXmlItemKind kXmlWaiterItem{63, "Waiter", "WaiterID", "WaiterCode"};
const TXmlItemKind kXmlTableItem{55, "Table", "TableID", "TableCode"};
const TXmlItemKind kXmlGuestTypeItem{57, "GuestType", "GuestTypeID", "GuestTypeCode"};
const TXmlItemKind kXmlOrderCategoryItem{44, "OrderCategory", nullptr, nullptr};
const TXmlItemKind kXmlOrderTypeItem{32, "OrderType", nullptr, nullptr};
const TXmlItemKind kXmlDeviceItem{70, "Device", nullptr, nullptr};

namespace {

// The session kind of the sessions these commands make for a context.
constexpr int32_t kXmlSessionKind = 5;
// Where a shift the cash server cannot tell is noted.
// Flag bit of a device whose driver may also be one of its second list.
constexpr uint8_t kDeviceSecondDriversBit = 1 << 3;

// The placeholders are filled from the argument lists given to RaiseCodedError, so a changed text
// needs its calls changed too: this one takes the node's name, a number and the collection's
// caption, in that order.
tErrorDescriptor erNodeItemNotFound{.Code = 406, .SkipOSError = true,
                                    .Text = "Node %s: item %d in collection %s is not found."};
tErrorDescriptor erParamNotFound{.Code = 407, .SkipOSError = true,
                                 .Text = "Item with name '%s' not found in collection '%s'."};
tErrorDescriptor erCodeNotFound{.Code = 3181, .SkipOSError = true,
                                .Text = "%s with code '%s' not found"};
tErrorDescriptor erGuidNotFound{.Code = 3407, .SkipOSError = true,
                                .Text = "%s with guid '%s' not found"};
tErrorDescriptor erStationOfOtherRestaurant{.Code = 3428, .SkipOSError = true,
                                            .Text = "The cash station \"%s\" (%d) not suit, because it is from other restaurant"};
tErrorDescriptor erNoDeviceDriver{.Code = 3489, .SkipOSError = true,
                                  .Text = "Driver for device with id=%d, code=%d, guid=\"%s\" is not found"};

TReferentCollection* Collection(int32_t number) { return GetReferenceByNumber(number, true, true); }

// An item that is not an INamedClassifierItem has no activity to ask for and counts as active.
bool IsActiveItem(TReferentItem* item) {
  auto* named = dynamic_cast<INamedClassifierItem*>(item);
  return !named || named->GetActiveHierarchy();
}

// No item gives 0. StationByCode therefore tests its own restaurant against 0 first; otherwise a
// group without a restaurant would match a station without one.
int32_t RestaurantIdent(TReferentItem* item) { return item ? item->GetIdent() : 0; }

// The station of that code: among the stations of the current restaurant's
// cash groups an active one first, then any of them, then any station.
TReferentItem* StationByCode(int32_t code) {
  TReferentCollection* stations = Collection(kRefStations);
  const int32_t restaurant = RestaurantIdent(GetCurrentRestaurant());
  TReferentItem* best = nullptr;
  int bestRank = 0;
  for (int32_t i = 0; i < stations->Count(); ++i) {
    TReferentItem* item = stations->ItemAt(i);
    if (item->GetCode() != code) continue;
    auto* station = dynamic_cast<TCashStation*>(item);
    TCashGroup* group = station ? station->GetCashGroup() : nullptr;
    const bool here = group && restaurant != 0 && RestaurantIdent(group->GetMainParent()) == restaurant;
    const int rank = here ? (IsActiveItem(item) ? 3 : 2) : 1;
    // Only a higher rank replaces the best, so among equals the first in the collection wins:
    // ranks 1, 2, 3, 3 give the third station.
    if (rank > bestRank) {
      best = item;
      bestRank = rank;
    }
  }
  return best;
}

// The first active item of that code wins. Failing that, the first inactive one is returned, so
// that CheckNamedItem can say it is not active instead of the caller reporting an unknown code.
TReferentItem* ItemByCode(int32_t collection, int32_t code) {
  if (collection == kRefStations) return StationByCode(code);
  TReferentCollection* c = Collection(collection);
  TReferentItem* any = nullptr;
  for (int32_t i = 0; i < c->Count(); ++i) {
    TReferentItem* item = c->ItemAt(i);
    if (item->GetCode() != code) continue;
    if (IsActiveItem(item)) return item;
    if (!any) any = item;
  }
  return any;
}

TReferentItem* ItemByGuid(int32_t collection, const std::string& guid) {
  TReferentCollection* c = Collection(collection);
  for (int32_t i = 0; i < c->Count(); ++i)
    if (SameText(c->ItemAt(i)->GetGUIDString(), guid)) return c->ItemAt(i);
  return nullptr;
}

// The checks of an item a request names; false: a quiet look-up drops it.
bool CheckNamedItem(TReferentItem* item, int32_t collection, uint32_t flags) {
  // Required beats quiet: with both flags set a failed check still raises.
  const bool quiet = (flags & kXmlItemQuiet) != 0 && (flags & kXmlItemRequired) == 0;
  // Either raises or returns false, so a check can end with return fail(...) in both modes.
  auto fail = [quiet](tErrorDescriptor& error, std::initializer_list<TConstArg> args) {
    if (!quiet) RaiseCodedError(error, args);
    return false;
  };
  // The system employee passes before the activity check, whatever its state in the reference
  // data.
  if (collection == kRefEmployees && item->GetIdent() == kSystemEmployee) return true;
  std::string name;
  item->GetNameWithFallback(0, name);
  if (auto* station = dynamic_cast<TCashStation*>(item)) {
    TCashState* state = GetCurrentCashState();
    TCashGroup* current = GetCurrentCashGroup();
    const int32_t restaurant = RestaurantIdent(station->GetRestaurant());
    const int32_t stateRestaurant = state ? state->GetRestaurantIdent() : 0;
    // A station passes if it belongs to the default restaurant or to the cash state's, or if the
    // current cash group itself belongs to the default restaurant. Without a cash state the
    // comparison is with 0, which a station without a restaurant matches.
    if (restaurant != kDefaultRestaurant && restaurant != stateRestaurant &&
        !(current && RestaurantIdent(current->GetMainParent()) == kDefaultRestaurant))
      return fail(erStationOfOtherRestaurant, {name, item->GetIdent()});
  }
  if (!IsActiveItem(item)) {
    std::string kind;
    item->GetClassUserName(kind);
    return fail(erItemNotActive, {TranslateText(kind), name});
  }
  return true;
}

}  // namespace

// The ways to name an item are tried in a fixed order: an id other than 0, then the code
// attribute, then the guid attribute. An id of 0 counts as not given, so id 0 with code 5 looks up
// code 5. The presence of a code attribute settles the matter: code 0 beside a guid does not fall
// back on the guid. Null comes back when an optional item is not named, or when a quiet check
// drops it.
TReferentItem* ResolveXmlRefItem(pugi::xml_node node, int32_t collection, const char* idAttr, const char* codeAttr,
                                 const char* guidAttr, uint32_t flags) {
  const bool required = (flags & kXmlItemRequired) != 0;
  TReferentItem* item = nullptr;
  const int32_t ident = idAttr ? AttrInt(node, idAttr, 0) : 0;
  if (ident != 0) {
    item = FindReferentItem(collection, ident, true);
  } else if (codeAttr && node.attribute(codeAttr)) {
    const int32_t code = AttrInt(node, codeAttr, 0);
    // Code 0 is no code: items without one are never named by it.
    item = code != 0 ? ItemByCode(collection, code) : nullptr;
    if (!item) {
      // An optional item may be left out by code 0, but a code that names nothing raises even for
      // an optional or quiet look-up. Otherwise a mistyped code would pass for no item at all.
      if (!required && code == 0) return nullptr;
      RaiseCodedError(erCodeNotFound, {std::string(node.name()), std::to_string(code)});
    }
  } else if (guidAttr && node.attribute(guidAttr)) {
    const std::string guid = node.attribute(guidAttr).value();
    item = guid.empty() ? nullptr : ItemByGuid(collection, guid);
    if (!item) {
      // Same rule as for codes: an empty guid leaves an optional item out, an unknown one raises.
      if (!required && guid.empty()) return nullptr;
      RaiseCodedError(erGuidNotFound, {std::string(node.name()), guid});
    }
  } else {
    if (!required) return nullptr;
    // An id attribute that gets here was read as 0, hence the 0 in the message.
    if (idAttr && node.attribute(idAttr))
      RaiseCodedError(erNodeItemNotFound, {std::string(node.name()), 0, Collection(collection)->GetCaption()});
    // The look-up has to end here, as item is still null and CheckNamedItem reads it.
    RequiredAttr(node, codeAttr ? codeAttr : idAttr ? idAttr : "id");
  }
  return CheckNamedItem(item, collection, flags) ? item : nullptr;
}

// The child element wins over the attributes. If it is there but names nothing, an optional
// look-up gives null and the attributes are not tried.
TReferentItem* ReadXmlRefItem(pugi::xml_node element, const TXmlItemKind& kind, uint32_t flags, bool byAttributes) {
  if (pugi::xml_node child = element.child(kind.Child))
    return ResolveXmlRefItem(child, kind.Collection, "id", "code", "guid", flags);
  // A kind has no guid attribute of its own, so on the command itself an item can be named by id
  // or code only.
  if (byAttributes && (kind.IdAttr || kind.CodeAttr))
    return ResolveXmlRefItem(element, kind.Collection, kind.IdAttr, kind.CodeAttr, nullptr, flags);
  if (flags & kXmlItemRequired) RequiredChild(element, kind.Child);
  return nullptr;
}

// ---- device menus --------------------------------------------------------------------------------

bool IsForAnotherStation(pugi::xml_node command) {
  // Only the Station child counts here, not StationID or StationCode on the command. Without it
  // the command runs on this station; when this station has no item of its own, any named station
  // is another one.
  TReferentItem* station = ReadXmlRefItem(command, kXmlStationItem, 0, false);
  TCashStation* own = GetCurrentStation();
  return station && (!own || station->GetIdent() != own->GetIdent());
}

// Runs read and turns an ECashStatException into a log line and false; other exceptions pass
// through. What read did before the throw stays done, so a reader should fetch its values before
// it writes them out.
bool TryShiftInfo(const std::function<void()>& read) {
  try {
    read();
    return true;
  } catch (const ECashStatException& e) {
    LogFormatted(kLogAreaGeneral, "The shift of this station is not known: %s", {e.Message()});
    return false;
  }
}

TDeviceDriverLine FindDeviceDriverLine(pugi::xml_node command) {
  RequiredChild(command, kXmlDeviceItem.Child);
  auto* device = dynamic_cast<TQV7Device*>(ReadXmlRefItem(command, kXmlDeviceItem, kXmlItemRequired, false));
  // The cast also fails for an item of the collection that has another class.
  if (!device) throw XMLException("The item named by \"Device\" is no device");
  TCashStation* own = GetCurrentStation();
  TCashConfList* list = own ? FindStationDeviceConfig(own, 0, 0) : nullptr;
  // The station's own configuration decides, by the device's module name and number. A missing
  // station or configuration list leaves config null and ends in the same error as a missing
  // driver.
  TCashConfig* config = list ? list->FindByFileNames(device->FModule, device->FModuleNum) : nullptr;
  // Second chance for a device with the flag bit set: its default interface library, under number
  // 0.
  if (!config && list && (device->FFlags.Bits() & kDeviceSecondDriversBit) && !device->FDefIntfDLL.empty())
    config = list->FindByFileNames(device->FDefIntfDLL, 0);
  if (!config)
    RaiseCodedError(erNoDeviceDriver, {device->GetIdent(), device->GetCode(), device->GetGUIDString()});
  // The name and number come from the configuration line found, which after the second chance
  // differs from the device's own module. The menu commands open the root menu with them.
  return {config->FFileName, config->FNumber};
}

// Takes a Waiter child or the WaiterID and WaiterCode attributes. 0 means that the request names
// nobody; CallDeviceMenu passes that on as the employee whose rights are asked for.
int32_t RequestEmployee(pugi::xml_node command) {
  TReferentItem* waiter = ReadXmlRefItem(command, kXmlWaiterItem, 0, true);
  return waiter ? waiter->GetIdent() : 0;
}

// No transaction, a context that is not an IXmlCaller and a caller not authenticated all end in
// the same refusal. CallDeviceMenu calls this before it forwards, so a command for another station
// is checked here as well. The name returned is the one RegisterLogs files its entries under.
std::string RequireAuthenticatedCaller(pugi::xml_node command) {
  TXMLTransaction* transaction = FindTransactionByCommand(command);
  auto* caller = transaction ? dynamic_cast<IXmlCaller*>(transaction->Context()) : nullptr;
  if (!caller || !caller->IsAuthenticated())
    throw EXMLCommonError(std::string("The command ") + command.attribute("CMD").value() +
                          " changes the station: it needs an authenticated caller");
  return caller->CallerName();
}

namespace {

// ---- the order context --------------------------------------------------------------------------

// The cash state with a context of its own for one command: its context,
// its temporary sessions and the no-switch mode come back on every path.
class TXmlOrderContext {
 public:
  explicit TXmlOrderContext(pugi::xml_node command) : FState(RequireState(command)), FScope(FState) {
    FSavedSessions = FState->GetTempSessions();
    FState->SetTempSessions(&FView);
  }
  // The state must let go of FView before the members are destroyed. FScope, declared ahead of the
  // sessions, is undone after them.
  ~TXmlOrderContext() { FState->SetTempSessions(FSavedSessions); }
  // The state holds the address of this object's FView, so a copy would restore the sessions
  // twice.
  TXmlOrderContext(const TXmlOrderContext&) = delete;
  TXmlOrderContext& operator=(const TXmlOrderContext&) = delete;

  TCashState* State() const { return FState; }
  // A session of the system employee at station, made current in the
  // order the request names.
  TOrderSession* Session(int32_t station, double at, int64_t orderKey) {
    TOrderSession* session = CreateOrderSession(&FSessions, kSystemEmployee, station,
                                                static_cast<TSessionType>(kXmlSessionKind), at, 0);
    // The key packs the order into the low 32 bits and the visit into the high ones: visit 2 with
    // order 5 is 8589934597.
    const int32_t order = static_cast<int32_t>(orderKey & 0xFFFFFFFF), visit = static_cast<int32_t>(orderKey >> 32);
    FState->SetCurrentOrder(order, visit);
    FState->SetCurrentSession(TSessionKey{session->GetUNI(), order, visit});
    return session;
  }

 private:
  // Runs in the initialiser list, so a missing cash state throws before FScope is built on it.
  static TCashState* RequireState(pugi::xml_node command) {
    TCashState* state = GetCurrentCashState();
    if (!state) throw EXMLCommonError("This station has no cash state yet");
    HoldInTransaction(command, state);
    return state;
  }
  // FState must stay declared before FScope: members are initialised in this order, and FScope is
  // built from it.
  TCashState* FState;
  TCashContextScope FScope;
  TTempOrderSessions FSessions;
  TOrderSessionsView FView{&FSessions};
  ICashStateSessions* FSavedSessions = nullptr;
};

double RequestDateTime(pugi::xml_node command) {
  // A missing attribute reads as an empty text in pugixml. Whatever ReadDateTimeText turns into 0
  // means now, so the date-time 0 itself cannot be asked for.
  const double at = ReadDateTimeText(command.attribute("DateTime").value());
  return at == 0 ? platform::Clock().Now() : at;
}

// No item gives 0, so a command that names no table or waiter sets 0 and does not compute with the
// one the state held before.
int32_t IdentOf(TReferentItem* item) { return item ? item->GetIdent() : 0; }

// The answer is read from a text parameter's StringValue (or its
// exception's), from any other's ShortValue: when GetRefData leaves that
// property out (a password parameter's text), the command answers no value
// either, to any caller.
void RefuseHiddenParamValue(TReferentItem* param, const std::string& name) {
  auto* p = dynamic_cast<TParameter*>(param);
  const TPropInfo* source = GetPropInfo(param->ClassType(), p && p->FParType == ptString ? "StringValue" : "ShortValue");
  if (TXmlHiddenProps().Hidden(param, source))
    throw EXMLCommonError("The parameter " + name + " holds a password: no XML command answers its value");
}

void GetParamValue(pugi::xml_node command, pugi::xml_node result, std::string&, std::string&, int64_t) {
  const std::string name = RequiredAttr(command, "ParamName").value();
  const std::string local = Utf8ToCurrentCharset(name);
  // Declared outside the block, as the context is undone at its closing brace, before the answer
  // is written.
  std::string value;
  {
    TXmlOrderContext context(command);
    TCashState* state = context.State();
    TReferentItem* param = FindParameterByName(local);
    if (!param) RaiseCodedError(erParamNotFound, {local, Collection(kRefParameters)->Name()});
    // Refused before any session is made or any value worked out.
    RefuseHiddenParamValue(param, local);
    TReferentItem* station = ReadXmlRefItem(command, kXmlStationItem, 0, true);
    const double at = RequestDateTime(command);
    const int64_t orderKey = ReadOrderKey(command, "Order", "VisitID", false, "OrderID");
    // Without a Station in the request the session is made for the cash state's own station.
    context.Session(station ? station->GetIdent() : state->GetStationIdent(), at, orderKey);
    state->SetEmployeeID(IdentOf(ReadXmlRefItem(command, kXmlWaiterItem, 0, true)));
    state->SetTableID(IdentOf(ReadXmlRefItem(command, kXmlTableItem, 0, true)));
    state->SetGuestTypeID(IdentOf(ReadXmlRefItem(command, kXmlGuestTypeItem, 0, true)));
    value = state->GetParamTextByName(local, false);
  }
  // The name goes back as it came, in UTF-8; local is the converted form used for the look-up and
  // the messages.
  SetAttr(result, "ParamName", std::string_view(name));
  SetAttr(result, "Value", std::string_view(CurrentCharsetToUtf8(value)));
}

// ---- reference data an order may use ---------------------------------------------------------

// Whether an item may be used in the cash state's context: a selector
// detail stands for the object it links to, a modifier must suit the
// order's rules (when a handler judges them), and then the state's own use
// check decides.
class TCanUseObjectHelper {
  // A modifier is judged for one of it, on any dish.
  static constexpr TSuitQuantity kOneModifier = 1000;

 public:
  // The order and session key are read from the state here, so both must be set before a helper is
  // built; GetRefDataFiltered builds it last. If no handler comes back in FHandler, modifiers are
  // judged by CanUseItem alone.
  explicit TCanUseObjectHelper(TCashState* state) : FState(state) {
    CreateSuitHandler(state, state->GetOrder(), state->GetCurrentSessionKey(), FHandler);
  }
  bool CanUse(TReferentItem* item) {
    // The linked object replaces the detail for all tests below, so a detail that links to a
    // modifier is judged as a modifier. One that links to nothing cannot be used.
    if (auto* detail = dynamic_cast<TSelectorDetail*>(item)) item = detail->GetReferencedObject();
    if (!item) return false;
    if (FHandler && dynamic_cast<TModifier*>(item) && !FHandler->CanUseModifier(item, nullptr, kOneModifier)) return false;
    return FState->CanUseItem(item, true, true);
  }

 private:
  TCashState* FState;
  std::shared_ptr<ISuitHandler> FHandler;
};

// Filter kinds.
constexpr int32_t kFilterKindTradeGroup = 2;
constexpr int32_t kFilterKindPriceScale = 16;

void GetRefDataFiltered(pugi::xml_node command, pugi::xml_node result, std::string&, std::string&, int64_t) {
  // The order rules read the order's visit as of the current common shift:
  // the cash server is asked for it now, before the order's context holds
  // the task, where waiting is allowed.
  if (command.child("Order"))
    if (ICashStateIntf* station = CurrentCashStateIntf()) TryShiftInfo([station] { station->GetCurrentCommonShift(); });
  TXmlOrderContext context(command);
  TCashState* state = context.State();
  const int64_t orderKey = ReadOrderKey(command, "Order", "visit", false, "orderIdent");
  // Set before the other look-ups; Session sets the same order again together with the session
  // key.
  state->SetCurrentOrder(static_cast<int32_t>(orderKey & 0xFFFFFFFF), static_cast<int32_t>(orderKey >> 32));
  state->SetTableID(IdentOf(ReadXmlRefItem(command, kXmlTableItem, 0, false)));
  state->SetEmployeeID(IdentOf(ReadXmlRefItem(command, kXmlWaiterItem, 0, false)));
  state->SetUOT(IdentOf(ReadXmlRefItem(command, kXmlOrderCategoryItem, 0, false)));
  state->SetCOT(IdentOf(ReadXmlRefItem(command, kXmlOrderTypeItem, 0, false)));
  TReferentItem* station = ReadXmlRefItem(command, kXmlStationItem, 0, false);
  TOrderSession* session =
      context.Session(station ? station->GetIdent() : state->GetStationIdent(), RequestDateTime(command), orderKey);
  // These figures are asked of the state, so the ids above and the session must be in place first.
  // The session then carries them for the use checks.
  session->iPriceScale = state->GetFilterValue(kFilterKindPriceScale, 0, false);
  session->iTradeGroup = state->GetFilterValue(kFilterKindTradeGroup, 0, false);
  session->iCostScale = static_cast<int32_t>(state->GetParamValue(kParamCostScale));
  TCanUseObjectHelper helper(state);
  // The filter holds helper by reference and may be called only while this function runs.
  GetRefData(command, result, [&helper](TReferentItem* item) { return helper.CanUse(item); });
}

// ---- who and where -----------------------------------------------------------------------------

void GetSystemInfo2(pugi::xml_node, pugi::xml_node result, std::string&, std::string&, int64_t) {
  pugi::xml_node info = result.append_child("SystemInfo");
  SetAttr(info, "ProcessID", int64_t(platform::ProcessId()));
  TCashGroup* group = GetCurrentCashGroup();
  TReferentItem* restaurant = group ? group->GetMainParent() : nullptr;
  SetAttr(info, "RestCode", int64_t(restaurant ? restaurant->GetCode() : 0));
  // The creation time as the system keeps file times: local, to two seconds.
  const int64_t started = static_cast<int64_t>(std::floor(platform::ReadProcessFigures().StartTimeSeconds / 2)) * 2;
  // The difference of two date-times, so the text shows a span and not a moment. started is
  // rounded down to an even second: 12345 becomes 12344.
  SetAttr(info, "uptime", XmlDateTimeText(platform::Clock().Now() - platform::LocalDateTimeOf(started)));
  TCashState* state = GetCurrentCashState();
  AddRefItemElement(info, "Cash", state ? state->GetStation() : nullptr);
  AddRefItemElement(info, "CashGroup", group);
  AddRefItemElement(info, "Restaurant", restaurant);
  AddRefItemElement(info, "Waiter", state ? state->GetEmployee() : nullptr);
  // Added before the test of the state, so the answer has the element even when it stays empty.
  pugi::xml_node shift = info.append_child("CommonShift");
  if (!state) return;
  TryShiftInfo([&] {
    // Date, start and creation time are all fetched before the first SetAttr: if the cash server
    // cannot tell one of them, no attribute has been written yet.
    const double date = state->GetCurrentShiftDate();
    const int64_t start = state->GetShiftStartTime(), created = state->GetShiftCreateTime();
    SetAttr(shift, "ShiftDate", XmlDateTimeText(date));
    SetAttr(shift, "ShiftNum", int64_t(state->GetCashShiftNum()));
    SetAttr(shift, "ShiftStartTime", XmlDateTimeText(MsToDateTime(start)));
    SetAttr(shift, "ShiftCreateTime", XmlDateTimeText(MsToDateTime(created)));
  });
}

// ---- log providers -----------------------------------------------------------------------------

void RegisterLogs(pugi::xml_node command, pugi::xml_node, std::string&, std::string&, int64_t) {
  const std::string caller = RequireAuthenticatedCaller(command);
  pugi::xml_node logs = RequiredChild(command, "Logs");
  TTechDataRegistryPtr registry = TechDataRegistryObject();
  if (!registry) throw EXMLCommonError("The technical-data registry is not in place");
  std::vector<TLogProviderEntry> entries;
  // The list is built in full before the registry is touched, so a Log without its Module stops
  // the command with nothing registered.
  for (pugi::xml_node log : logs.children("Log"))
    entries.push_back({RequiredAttr(log, "Module").value(), log.text().get(), log.attribute("Labels").value()});
  // All or none: a refused mask, or more entries than one caller may
  // have, registers nothing.
  try {
    registry->AddCallerLogProviders(caller, entries);
  } catch (const ETechDataException& e) {
    // Passed on as an EXMLCommonError with the registry's own message, so the caller learns what
    // was refused.
    throw EXMLCommonError(e.Message());
  }
  // An empty list still goes to the registry above, but starts no save.
  if (!entries.empty()) registry->SaveRegisteredDataToJSONLater();
}

}  // namespace

std::string RegisterMorlexXMLCommands() {
  RegisterDeviceMenuXMLCommands();
  RegisterXMLCommand("GetParamValue", &GetParamValue, 0);
  RegisterXMLCommand("GetRefDataFiltered", &GetRefDataFiltered, 0);
  RegisterXMLCommand("GetSystemInfo2", &GetSystemInfo2, 0);
  RegisterXMLCommand("RegisterLogs", &RegisterLogs, 0);
  // The cash server keeps the orders and the waiters' messages: their
  // commands run there.
  for (const char* name : {"GetOrder", "WaiterMessage", "GetWaiterMessages", "DelWaiterMessages"})
    RegisterXMLCommand(name, &ForwardXmlCommand, 0);
  // This text is written by hand: a command registered above appears in it only if it is added
  // here too.
  return "commands ListDeviceMenu, CallDeviceMenu, GetParamValue, GetRefDataFiltered, GetSystemInfo2, RegisterLogs, "
         "forwarded to the cash server: GetOrder, WaiterMessage, GetWaiterMessages, DelWaiterMessages";
}

}  // namespace qv
