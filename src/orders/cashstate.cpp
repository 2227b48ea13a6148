/*
 * Keeps one station's working context: who acts, which order and session are current, and the
 * values that override the order's own. Getters resolve each value on demand, usually from an
 * override first and then from the current order, which is reached through a finder installed at
 * module start. Parameter and restaurant lookups build on that context, so changing the employee,
 * order or session can change their answers. Shift data is fetched from the cash server when first
 * needed and then held. Temporary changes go through save and restore, where the order must be put
 * back before the overrides, because switching orders clears them.
 */
#include "orders/cashstate.h"
#include "base/errors/logareas.h"
#include "orders/cashparams.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <map>

#include "base/errors/coded.h"
#include "base/log/probex.h"
#include "base/tasks/tasks.h"
#include "base/text/datefmt.h"
#include "base/text/varrecut.h"
#include "catalogue/employees.h"
#include "catalogue/params.h"
#include "catalogue/periods.h"
#include "catalogue/stations.h"
#include "kernel/kestrix.h"
#include "orders/cashstateutil.h"
#include "orders/order.h"
#include "orders/plugindata.h"
#include "orders/sessions.h"
#include "orders/suithandler.h"
#include "platform/clock.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr char kSysPrefix[] = "#SYS#";
constexpr char kVersionText[] = "7.25.12.2003";

// What the order model and the program installed (task thread only).
struct TCashStateSeams {
  TCashStateOrderFinder OrderFinder;
  TCashStateRemote Remote;
  std::vector<TPersonListEntry> PersonList;
};
// A function-local static is built on first use, so an installer called during another file's
// static initialisation still finds it ready.
TCashStateSeams& Seams() {
  static TCashStateSeams s;
  return s;
}

bool gWasDisconnected = false;
// Atomic, unlike the flag above, so it can be read and exchanged from different threads.
std::atomic<bool> gReconnectTask{false};

TParameter* ParameterItem(int32_t id) { return dynamic_cast<TParameter*>(FindParameter(id)); }
TParameter* ParameterNamed(const std::string& name) { return dynamic_cast<TParameter*>(FindParameterByName(name)); }

bool IsSysName(const std::string& name) { return name.compare(0, 5, kSysPrefix) == 0; }

// The text of a parameter's values by the language rule.
template <class T>
std::string ValueText(T* values, TParameterType type, bool alt) {
  if (type != ptString) return std::to_string(values->GetShortValue());
  std::string text = alt ? values->GetAltStringValue() : std::string();
  return text.empty() ? values->GetStringValue() : text;
}

// A loaded order as the state reads it. Its sessions come with the order
// sessions; until then it has none.
class TLoadedOrderView : public ICashStateOrder {
 public:
  // Both pointers are borrowed. The view copies nothing from the order, so each getter reads its
  // present state, and the order must outlive the view.
  TLoadedOrderView(TOrder* order, TOrderSessions* sessions) : O(order), S(sessions) {}
  ICashStateSession* FindSession(int32_t) override { return nullptr; }
  TOrderSessions* OrderSessions() override { return S; }
  int32_t GetMainWaiter() override { return O->MainWaiter; }
  bool HasOtherWaiter(int32_t employee) override { return O->GetOtherWaiters()->Contains(employee); }
  int32_t GetTableID() override { return O->TableID; }
  int32_t GetUOT() override { return O->UOT; }
  int32_t GetCOT() override { return O->GetCOT(); }
  int32_t GetGuestType() override { return O->GetVisit() ? O->GetVisit()->GuestType : 0; }
  int32_t GetRestaurantID() override { return O->RestaurantID; }
  int32_t GetDefaulter() override { return O->Defaulter; }
  int32_t GetBrigade() override { return O->Brigade; }
  int32_t GetCommonShift() override { return O->iCommonShift; }
  bool HasUnprintedPrepays() override { return O->HasFlag(ofUnprintedPrepays); }
  bool IsInverted() override { return O->HasFlag(ofInverted); }
  // Either half of the returned order's key is enough, since an ident or a visit may be zero by
  // itself.
  bool IsReturn() override { return O->GetReturnData()->ReturnOrderIdent != 0 || O->GetReturnData()->ReturnVisit != 0; }
  bool HasOrderFlag(int32_t flag) override { return O->HasFlag(flag); }
  bool IsServiceFinished() override { return O->GetFinishedService(); }
  bool IsReadOnly() override { return O->IsReadOnly(); }
  bool IsPaidThroughVisit() override { return O->IsCalcOrderPartClosed(); }
  bool HasVisitBill() override { return O->CalcOrderHasBillOrReceipts(); }
  bool HasVisitPrepays() override { return O->GetCalcOrderFlags().Contains(ofUnclosedPrepays); }
  std::string GetOrderName() override { return O->GetOrderName(); }
  int32_t GetVisitID() override { return O->GetVisit() ? O->GetVisit()->GetIdent() : 0; }
  int32_t GetOrderID() override { return O->GetIdent(); }
  bool IsFutureBanquet() override { return O->GetBanquetState() == bsFutureBanquet; }

 private:
  TOrder* O;
  TOrderSessions* S;
};

// VISITS' orders, found in the mode that fails (2006) when an ident is
// given but no order is loaded.
std::unique_ptr<ICashStateOrder> FindLoadedOrder(int32_t orderIdent, int32_t visit) {
  TOrder* order = FindOrder(1, orderIdent, visit);
  // The view is made without a session list, so an order found this way answers nil from
  // OrderSessions.
  return order ? MakeOrderView(order, nullptr) : nullptr;
}

}  // namespace

std::unique_ptr<ICashStateOrder> MakeOrderView(TOrder* order, TOrderSessions* sessions) {
  return std::make_unique<TLoadedOrderView>(order, sessions);
}

// ---- seams ----------------------------------------------------------------------------

void SetCashStateOrderFinder(TCashStateOrderFinder finder) { Seams().OrderFinder = std::move(finder); }
void SetCashStateRemote(TCashStateRemote remote) { Seams().Remote = std::move(remote); }
// Replaces the whole list, so entry pointers handed out earlier by FindPersonListEntry must not be
// used after this call.
void SetPersonList(std::vector<TPersonListEntry> entries) { Seams().PersonList = std::move(entries); }

// Answers the first entry when an employee is listed twice, and nil when there is none. The
// pointer leads into the shared list and is not the caller's to free.
const TPersonListEntry* FindPersonListEntry(int32_t employee) {
  for (const TPersonListEntry& e : Seams().PersonList)
    if (e.Employee == employee) return &e;
  return nullptr;
}

bool IsDrawerAssigned(int32_t drawer) {
  return std::any_of(Seams().PersonList.begin(), Seams().PersonList.end(),
                     [drawer](const TPersonListEntry& e) { return e.Drawer == drawer; });
}

bool TLoginState::WasDisconnected() { return gWasDisconnected; }

void TLoginState::SetWasDisconnected(bool value, const std::string& source) {
  // The comparison must come before the assignment, or a change could not be told from a repeated
  // value. The area is tested first so that nothing is formatted when it is not logged.
  if (value != gWasDisconnected && NeedProcessForCode(kLogAreaGeneral))
    LogFormatted(kLogAreaGeneral, "Set WasDisconnected = %s from %s", {value ? "True" : "False", source});
  gWasDisconnected = value;
}

bool TLoginState::ReconnectTask() { return gReconnectTask; }

void TLoginState::SetReconnectTask(bool active) {
  // The exchange sets the flag and yields its old value in one step, so when two threads set the
  // same new value only one of them sees a change and logs it.
  if (gReconnectTask.exchange(active) != active && NeedProcessForCode(kLogAreaGeneral))
    LogFormatted(kLogAreaGeneral, "Set ReconnectTask = %s", {active ? "True" : "False"});
}

// ---- construction -----------------------------------------------------------------------

TCashState::TCashState(TReferentItem* station) : TCashStateBase(station) {}
TCashState::~TCashState() = default;

// Drops what was worked out from the order and restaurant context. The restaurant item is merely
// forgotten, as it is not owned here; the handler is shared and lives on while a caller still
// holds it.
void TCashState::ReleaseCaches() {
  Restaurant = nullptr;
  SuitHandler.reset();
}

// ---- context ------------------------------------------------------------------------------

int32_t TCashState::GetEmployeeID() {
  // A state bound to its order answers with that order's main waiter and ignores Employee.
  // Otherwise an explicitly set employee wins, and the main waiter serves only as the fallback.
  if (BoundToOrder) return FOrder ? FOrder->GetMainWaiter() : 0;
  if (Employee != 0) return Employee;
  return FOrder ? FOrder->GetMainWaiter() : 0;
}

void TCashState::SetEmployeeID(int32_t id) {
  // Naming the employee who already acts keeps the order, but stores the id explicitly. If waiter
  // 7 was only implied by the order, he stays the employee after the order is dropped.
  if (id == GetEmployeeID()) {
    Employee = id;
    return;
  }
  // A bound state takes its employee from the order, so another id is ignored without an error.
  // Otherwise a real change of employee also leaves the current order, and with it the session and
  // overrides.
  if (BoundToOrder) return;
  Employee = id;
  SetCurrentOrder(0, 0);
}

TReferentItem* TCashState::GetEmployee() {
  const int32_t id = GetEmployeeID();
  return id ? FindEmployee(id) : nullptr;
}

TReferentItem* TCashState::GetRole() {
  auto* e = dynamic_cast<TEmployee*>(GetEmployee());
  return e ? e->GetRole() : nullptr;
}

void TCashState::SetCurrentOrder(int32_t orderIdent, int32_t visit) {
  // Setting the same key again keeps the loaded view, the session, the overrides and the caches.
  // Callers rely on this when they restore a context whose order did not change.
  if (orderIdent == OrderIdent && visit == Visit) return;
  std::unique_ptr<ICashStateOrder> order;
  if (orderIdent != 0 || visit != 0) {
    if (!Seams().OrderFinder) throw ECashStatException("no orders are loaded");
    // The finder runs before any member is touched, so if it raises, the previous order and
    // everything attached to it stay as they were.
    order = Seams().OrderFinder(orderIdent, visit);
  }
  FOrder = std::move(order);
  OrderIdent = orderIdent;
  Visit = visit;
  ReleaseCaches();
  // These values belonged to the previous order's context. RestaurantOverride is left alone, so a
  // restaurant set explicitly survives a change of order.
  TableOverride = UOTOverride = COTOverride = GuestTypeOverride = 0;
  SessionKey = {};
  CustomEnumProcessor.reset();
}

int64_t TCashState::GetCurrentOrderKey() {
  // The order ident fills the low 32 bits and the visit the high ones. Going through uint32_t
  // keeps a negative ident from spreading its sign bits over the visit. Order 5 of visit 2 gives 2
  // * 4294967296 + 5 = 8589934597.
  return int64_t(uint32_t(OrderIdent)) | (int64_t(uint32_t(Visit)) << 32);
}

// Zero means "no override" here and in the three getters below, so an override cannot force the
// value to none while the order has one.
int32_t TCashState::GetTableID() { return TableOverride ? TableOverride : FOrder ? FOrder->GetTableID() : 0; }
int32_t TCashState::GetUOT() { return UOTOverride ? UOTOverride : FOrder ? FOrder->GetUOT() : 0; }
int32_t TCashState::GetCOT() { return COTOverride ? COTOverride : FOrder ? FOrder->GetCOT() : 0; }
int32_t TCashState::GetGuestTypeID() {
  return GuestTypeOverride ? GuestTypeOverride : FOrder ? FOrder->GetGuestType() : 0;
}

void TCashState::SetTableID(int32_t id) {
  // An override is stored only when it differs from the value in force, so repeating the order's
  // own table adds none. Passing 0 removes an existing override and lets the order's table show
  // through again. The three setters below work alike.
  if (id != GetTableID()) TableOverride = id;
}
void TCashState::SetUOT(int32_t id) {
  if (id != GetUOT()) UOTOverride = id;
}
void TCashState::SetCOT(int32_t id) {
  if (id != GetCOT()) COTOverride = id;
}
void TCashState::SetGuestTypeID(int32_t id) {
  if (id != GetGuestTypeID()) GuestTypeOverride = id;
}

TReferentItem* TCashState::GetUOTItem() {
  const int32_t uot = GetUOT();
  TReferentCollection* c = FindReferenceByNumber(kRefUOT);
  return uot && c ? c->FindItemWait(uot, true) : nullptr;
}

TReferentItem* TCashState::GetCOTItem() {
  const int32_t cot = FOrder ? FOrder->GetCOT() : COTOverride;
  if (cot == 0 || cot == kNoChangeableOrderType) return nullptr;
  return ItemOf(kRefCOT, cot, false);
}

void TCashState::SetRestaurantIdent(int32_t id) {
  // The cached restaurant may rest on the old override, so it is dropped for GetRestaurant to
  // resolve anew.
  RestaurantOverride = id;
  ReleaseCaches();
}

TReferentItem* TCashState::GetRestaurant() {
  TCashGroup* group = GetCurrentCashGroup();
  if (!group) return nullptr;
  // The answer is kept until the order, session or restaurant override changes. An order's own
  // restaurant comes first; the override counts only while no order is loaded.
  if (!Restaurant) {
    int32_t ident = FOrder ? FOrder->GetRestaurantID() : RestaurantOverride;
    const int32_t groupRestaurant = int32_t(group->GetLink_Restaurant());
    // With nothing named and the cash group on the default restaurant, a different station chosen
    // by the filters may supply its restaurant. The values 0 and -1 and the own station are passed
    // over, and the group's restaurant remains the last resort.
    if (ident == 0 && groupRestaurant == kDefaultRestaurant) {
      const int32_t station = GetStationForFilter(nullptr);
      if (station != 0 && station != -1 && station != GetStationIdent())
        if (auto* s = dynamic_cast<TCashStation*>(ItemOf(kRefStations, station, false)))
          if (TReferentItem* r = s->GetRestaurant()) ident = r->GetIdent();
    }
    if (ident == 0) ident = groupRestaurant;
    Restaurant = ItemOf(kRefRestaurants, ident, true);
  }
  return Restaurant;
}

int32_t TCashState::GetRestaurantIdent() {
  TReferentItem* r = GetRestaurant();
  return r ? r->GetIdent() : 0;
}

int32_t TCashState::GetStationIdent() { return Station() ? Station()->GetIdent() : 0; }

bool TCashState::IsAltLanguage() {
  if (GetEmployeeID() == 0) return false;
  auto* e = dynamic_cast<TEmployee*>(GetEmployee());
  return e && e->FDBLang == dblAlternative;
}

TSessionKey TCashState::GetCurrentSessionKey() {
  TSessionKey key = SessionKey;
  // With an order but no session, the key names the order alone, so a caller can still tell which
  // order is current.
  if (key.IsEmpty() && FOrder) {
    key.OrderIdent = OrderIdent;
    key.Visit = Visit;
  }
  return key;
}

void TCashState::SetCurrentSession(const TSessionKey& key) {
  if (key == SessionKey) return;
  Restaurant = nullptr;
  const int32_t oldOrder = OrderIdent, oldVisit = Visit;
  TSessionKey stored = key;
  try {
    // A key of another order switches the order first. That switch clears SessionKey, which is why
    // the new key is stored only after this block.
    if (!key.IsEmpty() && (key.OrderIdent != OrderIdent || key.Visit != Visit))
      SetCurrentOrder(key.OrderIdent, key.Visit);
    // A key without a session number just selects the order; the session itself is stored as
    // empty.
    if (key.SessionUNI == 0) stored = {};
  } catch (...) {
    SetCurrentOrder(oldOrder, oldVisit);
    throw;
  }
  SessionKey = stored;
  SuitHandler.reset();
  if (SessionKey.IsEmpty() || !FOrder) return;
  ICashStateSession* session = GetCurrentSession();
  if (!session) return;
  // Only missing values are filled, so what the session already carries is kept. SessionKey must
  // be set by now, since GetCurrentSession looks the session up by it. The trade group goes first
  // and is thus already on the session when the price type filter is evaluated.
  if (session->GetTradeGroup() == 0) session->SetTradeGroup(GetFilterValue(ftTradeGroup, 0, true));
  if (session->GetPriceScale() == 0) session->SetPriceScale(GetFilterValue(ftPriceType, 0, true));
  if (session->GetCostScale() == 0) session->SetCostScale(int32_t(GetParamValue(kParamCostScale)));
}

ICashStateSession* TCashState::GetCurrentSession() {
  if (SessionKey.IsEmpty()) return nullptr;
  // While temporary sessions are set, they are the only place searched; a UNI missing there is not
  // looked for in the order.
  if (TempSessions) return TempSessions->FindSession(SessionKey.SessionUNI);
  return FOrder ? FOrder->FindSession(SessionKey.SessionUNI) : nullptr;
}

TOrderSession* TCashState::GetCurrentOrderSession() {
  TOrderSessions* sessions = SessionKey.IsEmpty() ? nullptr : GetTempOrderSessions();
  return sessions ? sessions->FindSessionByUNI(SessionKey.SessionUNI) : nullptr;
}

int32_t TCashState::GetTradeGroupIdent() {
  ICashStateSession* s = GetCurrentSession();
  return s ? s->GetTradeGroup() : 0;
}

int32_t TCashState::GetPriceScale() {
  ICashStateSession* s = GetCurrentSession();
  return s ? s->GetPriceScale() : 0;
}

TReferentItem* TCashState::GetTradeGroup() {
  const int32_t id = GetTradeGroupIdent();
  return id ? ItemOf(kRefTradeGroups, id, false) : nullptr;
}

double TCashState::GetServiceTime() {
  ICashStateSession* s = GetCurrentSession();
  // A session with a reminder is served at the reminder's time, so the answer may differ from the
  // present moment.
  if (s && s->GetRemindFlag() != pfNo) return s->GetRemindAt();
  return platform::Clock().Now();
}

// ---- shift ----------------------------------------------------------------------------------

int32_t TCashState::RefreshShiftInfo() {
  if (ShiftNumber != 0 && CommonShift != 0) return ShiftNumber;
  const TCashStateRemote& remote = Seams().Remote;
  const std::string server = remote.ServerName ? remote.ServerName() : std::string();
  // Without an installed time-out the call waits up to 60000 ms, that is one minute.
  const int timeout = remote.ShortTimeout ? remote.ShortTimeout() : 60000;
  TArrayOfConst args;
  TArrayOfConst r;
  if (!kestrix::RPCExecWArgsVarRec(nullptr, server, "VarRecGetShiftInfo", args, r, timeout, nullptr))
    throw ECashStatException(LastErrorMessage());
  ApplyShiftInfo(r);
  return ShiftNumber;
}

void TCashState::ApplyShiftInfo(const TArrayOfConst& r) {
  auto at = [&r](size_t i) { return VarRecToInt64(r[i]); };
  // The answer's length decides what is taken, and a shorter answer leaves the later fields at
  // their held values. With exactly five values an unknown common shift stays 0, so the next query
  // asks the server again.
  if (r.size() >= 5) {
    ShiftNumber = int32_t(at(0));
    ShiftDate = int32_t(at(1));
    ShiftStart = at(2);
    BasicCurrency = int32_t(at(3));
    NationalCurrency = int32_t(at(4));
  }
  if (r.size() >= 6) CommonShift = int32_t(at(5));
  if (r.size() >= 7) CashShiftNum = int32_t(at(6));
  // Unlike the other fields, the creation time is reset to 0 when the answer has fewer than nine
  // values or its ninth is not an integer, so an old shift's time does not linger.
  ShiftCreate = r.size() >= 9 && VarRecKind(r[8]) == vrkInteger ? at(8) : 0;
}

int32_t TCashState::GetCurrentCommonShift() {
  // The common shift alone decides here and in the next three getters, so ClearCommonShift is
  // enough to make them fetch. The call may go to the server and raise.
  if (CommonShift == 0) RefreshShiftInfo();
  return CommonShift;
}
int32_t TCashState::GetCurrentShiftDate() {
  if (CommonShift == 0) RefreshShiftInfo();
  return ShiftDate;
}
int32_t TCashState::GetBasicCurrencyIdent() {
  if (CommonShift == 0) RefreshShiftInfo();
  return BasicCurrency;
}
int32_t TCashState::GetNationalCurrencyIdent() {
  if (CommonShift == 0) RefreshShiftInfo();
  return NationalCurrency;
}
int64_t TCashState::GetShiftStartTime() {
  // Called without a test of its own, so a zero shift number also causes a fetch, even while the
  // common shift is known.
  RefreshShiftInfo();
  return ShiftStart;
}
int64_t TCashState::GetShiftCreateTime() {
  RefreshShiftInfo();
  return ShiftCreate;
}
int32_t TCashState::GetCashShiftNum() {
  RefreshShiftInfo();
  return CashShiftNum;
}

void TCashState::ResetShiftNumber(int32_t value) {
  // Zero makes the next RefreshShiftInfo ask the server, as it needs both numbers. The getters
  // that test only the common shift go on answering from held values.
  ShiftNumber = value;
  if (value == 0) CashShiftNum = 0;
}

double TCashState::GetBusinessDate() {
  double d = GetCurrentShiftDate();
  const double now = platform::Clock().Now();
  double today = std::floor(now);
  const double t = now - today;
  const int64_t endOfDay = GetParamValue(kParamDayEnd);
  // A shift date more than a day old is taken as yesterday, unless the day end is set to the last
  // millisecond of the day, 86399999.
  if (today - d > 1 && endOfDay < 86399999) d = today - 1;
  // Before the day end the shift's date still holds. With shift date 45000, day end 21600000 (0.25
  // of a day) and now 45001.125, 0.25 exceeds 0.125 and the answer is 45000.
  if (double(endOfDay) / kMsPerDay > t && d != 0) return d;
  // Late in the day the next date may already apply. With the limit at 82800000 (23:00), noon of
  // day 45001 gives 45001, but 23:30 gives 45002. The maximum below keeps the result from falling
  // behind the shift's date.
  if (t >= double(GetParamValue(kParamNextDayFrom)) / kMsPerDay) today += 1;
  return std::max(d, today);
}

// ---- system parameters -------------------------------------------------------------------

int64_t TCashState::GetParamValue(int32_t id) {
  TParameter* p = ParameterItem(id);
  if (!p) return 0;
  int64_t value = p->GetShortValue();
  // A parameter exception chosen by the filters replaces the base value. The filters look at the
  // current context, so the same id may answer differently for another employee or order.
  if (p->FExceptionAllowed)
    if (const int32_t e = GetFilterValue(ftParameter, p->GetIdent(), false))
      value = dynamic_cast<TParameterException&>(*ItemOf(kRefParameterExceptions, e, true)).GetShortValue();
  // The value 2 leaves the choice to the person: bit 6 of the employee's flags decides, so flags
  // of 64 give 1 and flags of 63 give 0. An employee without an entry keeps the 2.
  if (id == kParamCashStation && value == 2)
    if (const TPersonListEntry* entry = FindPersonListEntry(GetEmployeeID())) value = (entry->Flags >> 6) & 1;
  return value;
}

bool TCashState::GetParamBool(int32_t id) { return GetParamValue(id) != 0; }
double TCashState::GetParamTime(int32_t id) { return double(GetParamValue(id)) / kMsPerDay; }

int64_t TCashState::GetParamValueForEmployee(int32_t id, int32_t employee) {
  TCashContextScope scope(this);
  // Written directly, because SetEmployeeID would drop the current order and change the context
  // the filters see. The scope puts the old employee back even when the lookup raises.
  Employee = employee;
  return GetParamValue(id);
}

double TCashState::GetParamTimeForEmployee(int32_t id, int32_t employee) {
  return double(GetParamValueForEmployee(id, employee)) / kMsPerDay;
}

std::string TCashState::GetParamText(int32_t id) { return GetParamTextEx(id, IsAltLanguage()); }

std::string TCashState::GetParamTextEx(int32_t id, bool alt) {
  TParameter* p = ParameterItem(id);
  if (!p) return {};
  if (p->FExceptionAllowed)
    if (const int32_t e = GetFilterValue(ftParameter, p->GetIdent(), false))
      return ValueText(&dynamic_cast<TParameterException&>(*ItemOf(kRefParameterExceptions, e, true)),
                       p->FParType, alt);
  return ValueText(p, p->FParType, alt);
}

bool TCashState::KeepUnpaidFinishedService() { return GetParamBool(126) && !GetParamBool(2); }

int64_t TCashState::GetParamByName(const std::string& name) {
  // Names with the system prefix are answered by the program and not looked up in the catalogue.
  // Others are turned into an ident, so exceptions apply to them as well. An unknown name gives 0,
  // the same as a parameter set to 0; use GetParamByNameStrict to tell them apart.
  if (IsSysName(name)) return GetSysParamValue(name);
  TParameter* p = ParameterNamed(name);
  return p ? GetParamValue(p->GetIdent()) : 0;
}

int64_t TCashState::GetParamByNameStrict(const std::string& name) {
  // The strictness covers catalogue names only: an unknown name with the system prefix still
  // answers 0.
  if (IsSysName(name)) return GetSysParamValue(name);
  TParameter* p = ParameterNamed(name);
  if (!p) throw ECashStatException("parameter " + name + " not found");
  return GetParamValue(p->GetIdent());
}

bool TCashState::HasParamByName(const std::string& name) { return GetParamByName(name) != 0; }

std::string TCashState::GetParamTextByName(const std::string& name, bool alt) {
  if (IsSysName(name)) return GetSysParamText(name);
  TParameter* p = ParameterNamed(name);
  return p ? GetParamTextEx(p->GetIdent(), alt) : std::string();
}

// Names are compared exactly, letter case included. The shift and currency names may call the cash
// server and raise, while the restaurant names ask for the program's current restaurant and not
// for this state's own.
int64_t TCashState::GetSysParamValue(const std::string& name) {
  auto currentRestaurant = [] { return GetCurrentRestaurant(); };
  if (name == "#SYS#CheckDBVersion") return 77020000;
  if (name == "#SYS#ProtocolVersion") return 25;
  if (name == "#SYS#CurrentCommonShift") return GetCurrentCommonShift();
  if (name == "#SYS#CurrentShiftDate") return GetCurrentShiftDate();
  if (name == "#SYS#CurrentBasicCurrency") return GetBasicCurrencyIdent();
  if (name == "#SYS#CurrentNationalCurrency") return GetNationalCurrencyIdent();
  if (name == "#SYS#RestautantCode") {
    TReferentItem* r = currentRestaurant();
    return r ? r->GetCode() : 0;
  }
  if (name == "#SYS#RestaurantIdent") {
    TReferentItem* r = currentRestaurant();
    return r ? r->GetIdent() : 0;
  }
  if (name == "#SYS#FullRestCode") {
    TReferentItem* r = currentRestaurant();
    return r ? GetRestaurantFullCode(r) : 0;
  }
  if (name == "#SYS#ThisServerIdent") return GetCurrentCashGroupIdent();
  if (name == "#SYS#UserRegistered") return GetEmployeeID();
  if (name == "#SYS#Started") return IsCatalogueStationStarted() ? 1 : 0;
  if (name == "#SYS#TestMode") return TProbex::IsTestMode() ? 1 : 0;
  if (name == "#SYS#HTTPPort") {
    const std::string text = TPluginData::GetValue("httpport");
    int64_t port = 0;
    const char* end = text.data() + text.size();
    // The whole text must be a number: "8080" gives 8080, while "8080x" or a leading space gives
    // 0. A number too large for the type also gives 0, as from_chars then leaves port unchanged.
    return !text.empty() && std::from_chars(text.data(), end, port).ptr == end ? port : 0;
  }
  if (name == "#SYS#ThisStationIdent") {
    TCashStation* s = GetCurrentStation();
    return s ? s->GetIdent() : 0;
  }
  return 0;
}

// Only these names have a text; a numeric system name such as "#SYS#ProtocolVersion" answers empty
// here.
std::string TCashState::GetSysParamText(const std::string& name) {
  if (name == "#SYS#CarvaneVersion" || name == "#SYS#CashVersion") return kVersionText;
  if (name == "#SYS#AllCurrentPeriods") return GetActivePeriodsText(platform::Clock().Now());
  return {};
}

// ---- context saving -----------------------------------------------------------------------

std::unique_ptr<TCashState::TSavedContext> TCashState::SaveContext() {
  // The positions are a contract with RestoreContext, so a field added or moved here must be
  // changed there too. Employee is saved as stored, not as GetEmployeeID resolves it, so an
  // employee merely implied by the order stays implied.
  return std::make_unique<TSavedContext>(TSavedContext{
      Visit, OrderIdent, SessionKey.Visit, SessionKey.OrderIdent, SessionKey.SessionUNI, Employee, TableOverride,
      UOTOverride, GuestTypeOverride, COTOverride, RestaurantOverride, reinterpret_cast<intptr_t>(Station())});
}

void TCashState::RestoreContext(std::unique_ptr<TSavedContext>& saved) {
  if (!saved) return;
  const TSavedContext& s = *saved;
  // The order goes first, since a real switch clears the session key and the overrides written
  // below. If finding it raises, saved is not freed and the later fields are not put back.
  SetCurrentOrder(int32_t(s[1]), int32_t(s[0]));
  SessionKey.Visit = int32_t(s[2]);
  SessionKey.OrderIdent = int32_t(s[3]);
  SessionKey.SessionUNI = int32_t(s[4]);
  Employee = int32_t(s[5]);
  TableOverride = int32_t(s[6]);
  UOTOverride = int32_t(s[7]);
  GuestTypeOverride = int32_t(s[8]);
  COTOverride = int32_t(s[9]);
  // Compared before the assignment, so the caches are dropped only when the restaurant override
  // really changes.
  if (RestaurantOverride != int32_t(s[10])) ReleaseCaches();
  RestaurantOverride = int32_t(s[10]);
  SetStation(reinterpret_cast<TReferentItem*>(s[11]));
  saved.reset();
}

// The previous mode is read before it is switched on, so nested scopes work: an inner one restores
// "on" and the outermost restores what was there at first. With a nil state only the mode is held.
TCashContextScope::TCashContextScope(TCashState* state) : FState(state), FNoSwitch(GetNoSwitchMode()) {
  SetNoSwitchMode(true);
  if (FState) FSaved = FState->SaveContext();
}

TCashContextScope::~TCashContextScope() {
  try {
    if (FState) FState->RestoreContext(FSaved);
  } catch (...) {  // catch-all: no throw
    // The saved order was current a moment ago; a failure to find it again
    // leaves the state without an order rather than escaping a destructor.
    FState->FOrder.reset();
  }
  SetNoSwitchMode(FNoSwitch);
}

ICashStateOrder* TCashState::FindCashStateOrder(int32_t orderIdent, int32_t visit,
                                               std::unique_ptr<ICashStateOrder>& holder) {
  // The result belongs either to the state or to the caller's holder. In the first case it is
  // valid only until the current order changes, in the second as long as the holder keeps it.
  if (FOrder && orderIdent == OrderIdent && visit == Visit) return FOrder.get();
  if (orderIdent == 0 && visit == 0) throw ECashStatException("no order is given");
  if (!Seams().OrderFinder) throw ECashStatException("no orders are loaded");
  holder = Seams().OrderFinder(orderIdent, visit);
  if (!holder) throw ECashStatException("no order " + std::to_string(orderIdent) + "." + std::to_string(visit));
  return holder.get();
}

std::string GetActivePeriodsText(double at) {
  std::string text;
  TReferentCollection* periods = FindReferenceByNumber(kRefPeriods);
  if (!periods) return text;
  for (int32_t i = 0; i < periods->Count(); ++i) {
    TReferentItem* p = periods->ItemAt(i);
    if (!IsItemActiveInHierarchy(p) || !IsPeriodActiveAt(p->GetIdent(), at)) continue;
    const uint32_t id = uint32_t(p->GetIdent());
    // Each ident adds four bytes, so 258 becomes 2, 1, 0, 0. The text may hold zero bytes and must
    // be read by its length, not as a C string.
    for (int b = 0; b < 4; ++b) text += char((id >> (8 * b)) & 0xFF);
  }
  return text;
}

// ---- the program's state ------------------------------------------------------------------

TCashState* GetCurrentCashState() { return dynamic_cast<TCashState*>(GetCurrentStationCashState()); }

std::string InitCashStateModule(TCashStateRemote remote) {
  IgnoreError(32);
  SetCashStateRemote(std::move(remote));
  SetCashStateOrderFinder(&FindLoadedOrder);
  // The state is looked up at each call, not captured, so the hook may be installed before a
  // station is known and follows a later change of station.
  CurrentRestaurantHook = [] {
    TCashState* state = GetCurrentCashState();
    return state ? state->GetRestaurant() : nullptr;
  };
  return "stations' cash state, usage filters and rights";
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(ECashStatException)
// ---- the system parameters as the shell reads them ----------------------------------

std::string TCashStateParams::GetParamText(int number) {
  TCashState* state = GetCurrentCashState();
  return state ? state->GetParamText(number) : std::string();
}

int TCashStateParams::CurrentEmployee() {
  TCashState* state = GetCurrentCashState();
  // This is the resolved employee, so with nobody set explicitly it can be the current order's
  // main waiter.
  return state ? state->GetEmployeeID() : 0;
}

double TCashStateParams::GetParamTimeForItem(int number, int itemIdent) {
  TCashState* state = GetCurrentCashState();
  return state ? state->GetParamTimeForEmployee(number, itemIdent) : 0.0;
}

}  // namespace qv
