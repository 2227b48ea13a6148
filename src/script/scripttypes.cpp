/*
 * Gives scripts their view of the cash register: the current user, parameters, hall load, card
 * data and visit or order properties, plus a bridge that reads object properties by name. Most
 * answers are fetched from the current cash state at the time of the call and fall back to zero,
 * false, empty or null without one. The hall figures differ, as they are stored and change when
 * Recalc runs. The types reach scripts in two matching steps, ImportScriptTypesAtCompile for the
 * declarations and ImportScriptTypesAtRuntime for the native calls. InitScriptTypesModule has to
 * run before QV7IFPSInterface is used.
 */
#include "script/scripttypes.h"

#include <algorithm>

#include "base/object/objhandles.h"
#include "catalogue/customprops.h"
#include "catalogue/employees.h"
#include "catalogue/halls.h"
#include "catalogue/stations.h"
#include "orders/cashstate.h"
#include "orders/drawitem.h"
#include "orders/order.h"
#include "orders/orderprops.h"
#include "refs/model/classifier.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

using script::TNativeCall;

namespace {

constexpr size_t kShortTextSize = 255;

// Owned by the module: set by InitScriptTypesModule, freed by DoneScriptTypesModule and null
// outside that span.
std::unique_ptr<TQV7IFPSInterface> gBridge;

// Casts the untyped self pointer of a native call to the class the method belongs to. A null self
// or an object of another class raises instead of reaching the method.
template <class T>
T& SelfAs(TNativeCall& c) {
  auto* t = dynamic_cast<T*>(static_cast<TObject*>(c.Self));
  if (!t) throw Exception("Invalid class typecast");
  return *t;
}

// The names in these declarations have to match those given to RegisterClassMethod in
// ImportScriptTypesAtRuntime, and the parameter order has to match the argument indexes read
// there.
const char* const kCashUserMethods[] = {
    "function CanDoOperation(const OperationID: integer): boolean;",
    "function ConfirmOperation(const OperationID: integer): boolean;",
    "function CanUseObject(ReferentItem: TReferentItem): boolean;",
};
const char* const kParametersMethods[] = {
    "function StringValue(const ParameterIdent: integer): string;",
    "function BooleanValue(const ParameterIdent: integer): boolean;",
    "function IntegerValue(const ParameterIdent: integer): integer;",
};
const char* const kHallInfosMethods[] = {
    "procedure Recalc;",
    "function GetHallInfoByID(HallId: integer): TQV7HallInfo;",
};

const TPropInfo* PropOf(TObject* obj, std::string_view name) { return obj ? GetPropInfo(obj, name) : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// TCashUser

TCashState* TCashUser::State() { return FState ? FState : GetCurrentCashState(); }

// Keeps the last employee found, so that repeated script calls do not search again while the state
// and the employee ident stay the same. A null result is not kept: the next call asks the state
// once more. Ident 0 means nobody is logged in and gives null without a search.
TReferentItem* TCashUser::Employee() {
  TCashState* state = State();
  if (!state) return nullptr;
  int32_t ident = state->GetEmployeeID();
  if (state != FLastState || ident != FLastIdent || !FLastEmployee) {
    FLastState = state;
    FLastIdent = ident;
    FLastEmployee = ident ? state->GetEmployee() : nullptr;
  }
  return FLastEmployee;
}

int32_t TCashUser::GetIdent() {
  TCashState* state = State();
  return state ? state->GetEmployeeID() : 0;
}

std::string TCashUser::GetName() {
  std::string name;
  if (TReferentItem* e = Employee()) e->GetName(name);
  return name;
}

// An employee item that is missing or is not a TEmployee may do nothing, so the answer is false.
bool TCashUser::CanDoOperation(int32_t operation) {
  auto* employee = dynamic_cast<TEmployee*>(Employee());
  return employee && employee->CanDoOperation(operation);
}

bool TCashUser::CanUseObject(TReferentItem* item) {
  TCashState* state = State();
  return state && item && state->CanUseItem(item, true, true);
}

// ---------------------------------------------------------------------------
// TQV7Parameters

std::string TQV7Parameters::StringValue(int32_t ident) {
  TCashState* state = GetCurrentCashState();
  return state ? state->GetParamText(ident) : std::string();
}

bool TQV7Parameters::BooleanValue(int32_t ident) {
  TCashState* state = GetCurrentCashState();
  return state && state->GetParamBool(ident);
}

int32_t TQV7Parameters::IntegerValue(int32_t ident) {
  TCashState* state = GetCurrentCashState();
  // The parameter value is narrowed to the 32-bit integer that scripts are given.
  return state ? static_cast<int32_t>(state->GetParamValue(ident)) : 0;
}

// ---------------------------------------------------------------------------
// Hall load

std::string TQV7HallInfo::GetName() const {
  std::string name;
  GetReferentItemName(kRefHallPlans, FIdent, name);
  return name;
}

// Load in hundredths of a percent, so 10000 is a full hall: 30 guests on 40 places give 300000 /
// 40 = 7500, or 75%. The product is taken in 64 bits so that it cannot overflow before the
// division. A hall without places counts as having one, which avoids dividing by zero: 3 guests
// give 30000.
int32_t TQV7HallInfo::GetLoadPercent() const {
  if (FMaxGuests <= 0) return FGuestCount * 10000;
  return static_cast<int32_t>(int64_t(FGuestCount) * 10000 / FMaxGuests);
}

// Searches from the first entry on and returns null for a hall that has none; Recalc relies on
// that null to decide whether to add one.
TQV7HallInfo* TQV7HallInfos::GetHallInfoByID(int32_t hallIdent) const {
  for (int i = 0; i < Count(); ++i)
    if (Info(i)->FIdent == hallIdent) return Info(i);
  return nullptr;
}

// Works in two passes. The first matches the entries to the halls the user may use and sets their
// counters to zero, and the second adds up the open orders per hall. The order matters, since the
// second pass counts only into entries that the first has left in place. Without a cash state or
// the hall reference the old figures stay as they are.
void TQV7HallInfos::Recalc() {
  TCashState* state = GetCurrentCashState();
  TReferentCollection* halls = FindReferenceByNumber(kRefHallPlans);
  if (!state || !halls) return;
  TReferentItem* restaurant = state->GetRestaurant();
  const int32_t employee = state->GetEmployeeID();
  for (int32_t h = 0; h < halls->Count(); ++h) {
    auto* hall = dynamic_cast<TReferentItem*>(halls->GetItem(h));
    if (!hall) continue;
    TQV7HallInfo* info = GetHallInfoByID(hall->GetIdent());
    // A hall needs an entry only if it belongs to the state's restaurant and the user may use it.
    // With no restaurant, no hall passes and the entries of the halls walked are deleted.
    if (restaurant && state->CanUseItem(hall, true, true) && IsClassifierChild(restaurant, hall)) {
      if (!info) {
        info = static_cast<TQV7HallInfo*>(Add());
        info->FIdent = hall->GetIdent();
      }
      // An entry kept from an earlier call still holds old totals, and the additions below would
      // pile up on them.
      info->FOrderCount = info->FGuestCount = info->FMaxGuests = 0;
      for (int32_t t = 0, n = GetLeafItemCount(hall); t < n; ++t) {
        auto* table = dynamic_cast<Tqv7Table*>(GetLeafItem(hall, t));
        // Only tables this employee can serve add places, so the same hall may show a different
        // capacity to another user.
        if (table && state->CanServeTable(employee, table, true)) info->FMaxGuests += table->GetMaxGuests();
      }
    } else {
      // A hall the user may no longer use loses its entry. For a hall that had none, info is null
      // and the delete does nothing.
      delete info;
    }
  }
  TReferentCollection* visits = FindReferenceByNumber(231);
  TReferentCollection* tables = FindReferenceByNumber(kRefTables);
  // Leaving here keeps the places from the first pass and zero orders and guests.
  if (!visits || !tables) return;
  for (int32_t v = 0; v < visits->Count(); ++v) {
    auto* visit = dynamic_cast<TVisit*>(visits->GetItem(v));
    if (!visit || visit->GetFinished() == vfFinished) continue;
    for (int32_t o = 0, n = visit->GetOrderCount(); o < n; ++o) {
      TOrder* order = visit->GetOrder(o);
      // Orders whose service has finished, orders flagged ofCalcVisit and orders without a table
      // do not load a hall.
      if (!order || order->GetFinishedService() || order->HasFlag(ofCalcVisit) || order->TableID == 0) continue;
      // Orders the employee could not lock are left out as well, so the load covers only orders
      // within that user's reach.
      if (!state->CanLockOrder(employee, order->GetIdent(), visit->GetIdent())) continue;
      auto* table = dynamic_cast<Tqv7Table*>(tables->FindItem(order->TableID));
      // The hall is found through the table's main parent. An order in a hall without an entry is
      // skipped.
      TQV7HallInfo* info = table ? GetHallInfoByID(table->GetMainParentIdent()) : nullptr;
      if (!info) continue;
      info->FOrderCount += 1;
      // A visit without a positive guest count adds no guests.
      if (visit->GetGuestCnt() > 0) info->FGuestCount += visit->GetGuestCnt();
    }
  }
}

// ---------------------------------------------------------------------------
// TQVCardInfo

void TQVCardInfo::QvDeclareProps(TPropDeclarer<TQVCardInfo>& qvDecl) {
  QV_FIELD(CardCode);
  // Entries that name a getter and a setter go through those methods; the others name the field
  // itself.
  QV_PROP(QVInterface, GetQVInterface, SetQVInterface);
  QV_FIELD(InterfaceType);
  QV_FIELD(ProtocolVersion);
  QV_FIELD(Dish);
  QV_FIELD(Modifier);
  QV_FIELD(Discount);
  QV_FIELD(Bonus);
  QV_FIELD(Currency);
  QV_FIELD(Employee);
  QV_FIELD(Consumator);
  QV_FIELD(FunctionKey);
  QV_FIELD(ObjectGroup);
  QV_PROP(Holder, GetHolder, SetHolder);
  QV_FIELD(ServerError);
  QV_PROP(ServerErrorText, GetServerErrorText, SetServerErrorText);
  QV_FIELD(NeedMan);
  QV_FIELD(MaxSum);
  QV_FIELD(Amount);
  QV_FIELD(MaxDisc);
  QV_FIELD(MaxReserved1);
  QV_FIELD(MaxReserved2);
  QV_FIELD(Sex);
  QV_FIELD(ExpDate);
  QV_FIELD(TransactionID);
  QV_FIELD(AccountIdent);
  QV_FIELD(Options);
  QV_PROP(CardAddInfo, GetCardAddInfo, SetCardAddInfo);
  QV_FIELD(UnpayCode);
  QV_FIELD(MaxSum2);
  QV_FIELD(MaxSum3);
  QV_FIELD(MaxSum4);
  QV_FIELD(MaxSum5);
  QV_FIELD(MaxSum6);
  QV_FIELD(MaxSum7);
}

// ---------------------------------------------------------------------------
// TVisitOrderInfo

void TVisitOrderInfo::QvDeclareProps(TPropDeclarer<TVisitOrderInfo>& qvDecl) {
  // All of these go through accessors because the object keeps no values of its own: each read or
  // write is passed to the visit's or the order's properties behind FProps.
  QV_PROP(GuestTypeID, GetGuestTypeID, SetGuestTypeID);
  QV_PROP(GuestCnt, GetGuestCnt, SetGuestCnt);
  QV_PROP(PersistentComment, GetPersistentComment, SetPersistentComment);
  QV_PROP(NonPersistentComment, GetNonPersistentComment, SetNonPersistentComment);
  QV_PROP(StartTime, GetStartTime, SetStartTime);
  QV_PROP(ReservDuration, GetReservDuration, SetReservDuration);
  QV_PROP(Holder, GetHolder, SetHolder);
  QV_PROP(MainWaiterID, GetMainWaiterID, SetMainWaiterID);
  QV_PROP(TableID, GetTableID, SetTableID);
  QV_PROP(OrderCategoryID, GetOrderCategoryID, SetOrderCategoryID);
  QV_PROP(OrderTypeID, GetOrderTypeID, SetOrderTypeID);
  QV_PROP(PromoCode, GetPromoCode, SetPromoCode);
}

// The object holds one reference to the properties for its whole life; the destructor's _Release
// gives back exactly this _AddRef.
TVisitOrderInfo::TVisitOrderInfo(TOrder* order) : FProps(new TVisitOrderProps(order)) { FProps->_AddRef(); }

TVisitOrderInfo::~TVisitOrderInfo() { FProps->_Release(); }

// Accessors for a value kept on the visit. There may be no visit: a read then gives Empty, and a
// write is dropped without an error.
#define QV_VISIT_SIDE(Type, Prop, Field, Empty)                                  \
  Type TVisitOrderInfo::Get##Prop() const {                                      \
    TVisitProps* v = FProps->GetVisit();                                         \
    return v ? Type(v->Field) : Type(Empty);                                     \
  }                                                                              \
  void TVisitOrderInfo::Set##Prop(Type value) {                                  \
    if (TVisitProps* v = FProps->GetVisit()) v->Field = value;                   \
  }
// Accessors for a value kept on the order. Unlike the visit side there is no null check, so
// GetOrder must return an object whenever these are called.
#define QV_ORDER_SIDE(Type, Prop, Field)                                         \
  Type TVisitOrderInfo::Get##Prop() const { return FProps->GetOrder()->Field; }  \
  void TVisitOrderInfo::Set##Prop(Type value) { FProps->GetOrder()->Field = value; }

// Some script names differ from the fields behind them: GuestCnt is StartGuestCnt, OrderCategoryID
// is COTID and OrderTypeID is UOTID.
QV_VISIT_SIDE(int32_t, GuestTypeID, GuestTypeID, 0)
QV_VISIT_SIDE(int32_t, GuestCnt, StartGuestCnt, 0)
QV_VISIT_SIDE(TDateTime, StartTime, StartTime, 0)
QV_ORDER_SIDE(int32_t, MainWaiterID, MainWaiterID)
QV_ORDER_SIDE(int32_t, TableID, TableID)
QV_ORDER_SIDE(int32_t, OrderCategoryID, COTID)
QV_ORDER_SIDE(int32_t, OrderTypeID, UOTID)
#undef QV_VISIT_SIDE
#undef QV_ORDER_SIDE

std::string TVisitOrderInfo::GetPersistentComment() const {
  // The text properties follow the same rule as QV_VISIT_SIDE, but are written out because their
  // setters take a const reference where the macro passes by value.
  TVisitProps* v = FProps->GetVisit();
  return v ? v->PersistentComment : std::string();
}
void TVisitOrderInfo::SetPersistentComment(const std::string& value) {
  if (TVisitProps* v = FProps->GetVisit()) v->PersistentComment = value;
}
std::string TVisitOrderInfo::GetNonPersistentComment() const {
  TVisitProps* v = FProps->GetVisit();
  return v ? v->NonPersistentComment : std::string();
}
void TVisitOrderInfo::SetNonPersistentComment(const std::string& value) {
  if (TVisitProps* v = FProps->GetVisit()) v->NonPersistentComment = value;
}
std::string TVisitOrderInfo::GetHolder() const {
  TVisitProps* v = FProps->GetVisit();
  return v ? v->Holder : std::string();
}
void TVisitOrderInfo::SetHolder(const std::string& value) {
  if (TVisitProps* v = FProps->GetVisit()) v->Holder = value;
}

int32_t TVisitOrderInfo::GetReservDuration() const {
  TVisitProps* v = FProps->GetVisit();
  return v ? v->ReservationDuration() : 0;
}

void TVisitOrderInfo::SetReservDuration(int32_t minutes) {
  // Dates count in days and a day has 1440 minutes, so 90 minutes add 0.0625. The end is worked
  // out from the start time held at this moment, so a script that sets both has to set StartTime
  // first.
  if (TVisitProps* v = FProps->GetVisit()) v->ReservEndTime = double(v->StartTime) + minutes / 1440.0;
}

std::string TVisitOrderInfo::GetPromoCode() const { return FProps->GetOrder()->PromoCode; }
void TVisitOrderInfo::SetPromoCode(const std::string& value) { FProps->GetOrder()->PromoCode = value; }
TCustomProps* TVisitOrderInfo::GetCustomProps() const { return FProps->GetOrder()->GetCustomProps(); }

// ---------------------------------------------------------------------------
// The bridge

TQV7IFPSInterface::TQV7IFPSInterface() : FCashUser(std::make_unique<TCashUser>()) {}
TQV7IFPSInterface::~TQV7IFPSInterface() = default;

TOrder* TQV7IFPSInterface::GetInterfaceOrder() {
  // The station's own cash-server state (station ident 0).
  TCashState* state = GetCurrentCashState();
  if (!state) return nullptr;
  int64_t key = state->GetCurrentOrderKey();
  // Key 0 means that no order is current, so no search is made.
  return key ? FindOrderByKey(key, 0) : nullptr;
}

// Anything other than a TDrawItemList, null included, counts as an empty list.
int32_t TQV7IFPSInterface::ItemCount(TObject* list) {
  auto* l = dynamic_cast<TDrawItemList*>(list);
  return l ? l->GetCount() : 0;
}

TObject* TQV7IFPSInterface::ItemByNumber(TObject* list, int32_t index) {
  auto* l = dynamic_cast<TDrawItemList*>(list);
  // Indexes run from 0 to the count less one; outside that range the caller gets null, not an
  // exception.
  if (!l || index < 0 || index >= l->GetCount()) return nullptr;
  return l->GetItem(index);
}

// Reads an ordinal property as a number. A false result means the object, the property or its
// getter is missing, or the kind does not fit, and value is then left untouched. 64-bit properties
// are refused here and need GetInt64Property.
bool TQV7IFPSInterface::GetOrdProperty(TObject* obj, std::string_view name, int64_t& value) {
  const TPropInfo* prop = PropOf(obj, name);
  if (!prop || !prop->HasGetter()) return false;
  switch (prop->Kind()) {
    case tkInteger:
    case tkChar:
    case tkWChar:
    case tkEnumeration: value = GetOrdProp(obj, prop); return true;
    // An object travels as a number here; ObjectOfHandle turns it back, as GetObjProperty does.
    case tkClass: value = ObjectHandle(GetObjectProp(obj, prop)); return true;
    default: return false;
  }
}

bool TQV7IFPSInterface::GetInt64Property(TObject* obj, std::string_view name, int64_t& value) {
  const TPropInfo* prop = PropOf(obj, name);
  if (!prop || !prop->HasGetter()) return false;
  if (prop->Kind() == tkInt64) {
    value = GetInt64Prop(obj, prop);
    return true;
  }
  // Narrower ordinals are accepted and widened, so a caller need not know the exact width. Wide
  // characters and objects are not, though GetOrdProperty takes them.
  if (prop->Kind() == tkInteger || prop->Kind() == tkEnumeration || prop->Kind() == tkChar) {
    value = GetOrdProp(obj, prop);
    return true;
  }
  return false;
}

bool TQV7IFPSInterface::GetStrProperty(TObject* obj, std::string_view name, std::string& text) {
  const TPropInfo* prop = PropOf(obj, name);
  if (!prop || !prop->HasGetter()) return false;
  switch (prop->Kind()) {
    case tkString:
    case tkLString:
    case tkWString: text = GetStrProp(obj, prop); break;
    default: return false;
  }
  // Texts cross the interface in a 255-character buffer.
  if (text.size() > kShortTextSize) text.resize(kShortTextSize);
  return true;
}

bool TQV7IFPSInterface::GetObjProperty(TObject* obj, std::string_view name, TObject*& value) {
  value = nullptr;
  int64_t handle = 0;
  if (!GetOrdProperty(obj, name, handle)) return false;
  const TPropInfo* prop = PropOf(obj, name);
  // GetOrdProperty also succeeds for plain numbers, and such a number must not be taken for an
  // object handle. Its success also means the property exists, so prop is not null here.
  if (prop->Kind() != tkClass) return false;
  value = ObjectOfHandle(handle);
  return true;
}

// Returns null before the module is initialised and after it is done; the caller does not own the
// result.
TQV7IFPSInterface* QV7IFPSInterface() { return gBridge.get(); }

// ---------------------------------------------------------------------------
// The types in scripts

void ImportScriptTypesAtCompile(TCommonScriptsNamespace& ns, script::TCompileTimeImporter& importer) {
  // Reused for each class in turn: an import fills it in, and the methods are registered on it
  // only when that import returns true.
  script::THostClass* cls = nullptr;
  if (ns.ImportClassAtCompile(importer, TCashUser::ClassInfo(), cls, script::kAccessRead))
    for (const char* m : kCashUserMethods) importer.RegisterMethod(cls, m);
  if (ns.ImportClassAtCompile(importer, TQV7Parameters::ClassInfo(), cls, script::kAccessRead))
    for (const char* m : kParametersMethods) importer.RegisterMethod(cls, m);
  ns.ImportClassAtCompile(importer, TQV7HallInfo::ClassInfo(), cls, script::kAccessRead);
  if (ns.ImportClassAtCompile(importer, TQV7HallInfos::ClassInfo(), cls, script::kAccessRead))
    for (const char* m : kHallInfosMethods) importer.RegisterMethod(cls, m);
  // Card data and order information are imported for writing as well, since scripts fill them in;
  // the classes above are read-only.
  ns.ImportClassAtCompile(importer, TQVCardInfo::ClassInfo(), cls, script::kAccessReadWrite);
  ns.ImportClassAtCompile(importer, TVisitOrderInfo::ClassInfo(), cls, script::kAccessReadWrite);
}

// The run-time half has to cover the same classes and methods as the compile-time half, or a
// script could compile against a method that has no native code behind it.
void ImportScriptTypesAtRuntime(TCommonScriptsNamespace& ns, script::TRuntimeImporter& importer) {
  script::TRuntimeClass* cls = nullptr;
  if (ns.ImportClassAtRuntime(importer, TCashUser::ClassInfo(), cls)) {
    TCommonScriptsNamespace::RegisterClassMethod(
        cls, "CanDoOperation", [](TNativeCall& c) { c.Result.I = SelfAs<TCashUser>(c).CanDoOperation(int32_t(c.Int(0))); });
    TCommonScriptsNamespace::RegisterClassMethod(
        cls, "ConfirmOperation",
        [](TNativeCall& c) { c.Result.I = SelfAs<TCashUser>(c).ConfirmOperation(int32_t(c.Int(0))); });
    TCommonScriptsNamespace::RegisterClassMethod(cls, "CanUseObject", [](TNativeCall& c) {
      // An object that is not a TReferentItem becomes null here, and CanUseObject answers false
      // for null.
      auto* item = dynamic_cast<TReferentItem*>(static_cast<TObject*>(c.Obj(0)));
      c.Result.I = SelfAs<TCashUser>(c).CanUseObject(item);
    });
  }
  if (ns.ImportClassAtRuntime(importer, TQV7Parameters::ClassInfo(), cls)) {
    TCommonScriptsNamespace::RegisterClassMethod(cls, "StringValue", [](TNativeCall& c) {
      c.Result.SetText(SelfAs<TQV7Parameters>(c).StringValue(int32_t(c.Int(0))));
    });
    TCommonScriptsNamespace::RegisterClassMethod(
        cls, "BooleanValue", [](TNativeCall& c) { c.Result.I = SelfAs<TQV7Parameters>(c).BooleanValue(int32_t(c.Int(0))); });
    TCommonScriptsNamespace::RegisterClassMethod(
        cls, "IntegerValue", [](TNativeCall& c) { c.Result.I = SelfAs<TQV7Parameters>(c).IntegerValue(int32_t(c.Int(0))); });
  }
  ns.ImportClassAtRuntime(importer, TQV7HallInfo::ClassInfo(), cls);
  if (ns.ImportClassAtRuntime(importer, TQV7HallInfos::ClassInfo(), cls)) {
    TCommonScriptsNamespace::RegisterClassMethod(cls, "Recalc", [](TNativeCall& c) { SelfAs<TQV7HallInfos>(c).Recalc(); });
    TCommonScriptsNamespace::RegisterClassMethod(cls, "GetHallInfoByID", [](TNativeCall& c) {
      // The script gets a pointer to an entry that stays in the list. Recalc may delete that
      // entry, so a script has to fetch it again after each Recalc.
      c.Result.P = SelfAs<TQV7HallInfos>(c).GetHallInfoByID(int32_t(c.Int(0)));
    });
  }
  ns.ImportClassAtRuntime(importer, TQVCardInfo::ClassInfo(), cls);
  ns.ImportClassAtRuntime(importer, TVisitOrderInfo::ClassInfo(), cls);
}

// Creates the bridge and returns a short description of the module; a repeated call replaces the
// bridge and makes pointers to the earlier one invalid.
std::string InitScriptTypesModule() {
  gBridge = std::make_unique<TQV7IFPSInterface>();
  return "interface bridge over the cash state's current order";
}

void DoneScriptTypesModule() { gBridge.reset(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TCashUser)
QV_CLASS_IMPL(TQV7Parameters)
QV_CLASS_IMPL(TQV7HallInfo)
QV_CLASS_IMPL(TQV7HallInfos)
QV_CLASS_IMPL(TQVCardInfo)
QV_CLASS_IMPL(TVisitOrderInfo)
QV_CLASS_IMPL(TQV7IFPSInterface)
}  // namespace qv
