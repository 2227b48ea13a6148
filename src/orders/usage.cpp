/*
 * Decides which configured choice applies to the current cash state, and what an employee may do
 * with items, tables and orders. A lookup takes a filter kind and a parent, lets
 * FindUsageCondition search with FilterMatchesState as its test, and answers with the winning
 * filter's FMObject. The usability checks join the suitability handler with the right levels of
 * role and station, and the table and order checks build on them. Rule scripts are chosen by the
 * same filter lookup and run through hooks that have to be registered beforehand. The tests read
 * the state's current order, session and employee, so scopes switch these around a lookup or a
 * script.
 */
#include "orders/usage.h"

#include <charconv>
#include <climits>
#include <typeinfo>
#include <unordered_map>

#include "base/errors/coded.h"
#include "base/lang/localize.h"
#include "base/tasks/tasks.h"
#include "catalogue/conditions.h"
#include "catalogue/currencies.h"
#include "catalogue/employees.h"
#include "catalogue/halls.h"
#include "catalogue/layouts.h"
#include "catalogue/menuitems.h"
#include "catalogue/operations.h"
#include "catalogue/ordertypes.h"
#include "catalogue/periods.h"
#include "catalogue/restaurants.h"
#include "catalogue/salerefs.h"
#include "catalogue/selectors.h"
#include "catalogue/stations.h"
#include "catalogue/tradegroups.h"
#include "orders/cashstateutil.h"
#include "orders/order.h"
#include "orders/suithandler.h"
#include "refs/functions/qv7func.h"
#include "refs/items/classinfo.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr uint8_t kLogAreaOrderLocking = 31;
// Stands for "no table" in a filter's table, table group and hall conditions, because 0 there
// already means that the condition is not set.
constexpr int32_t kNoTable = INT32_MIN;

tErrorDescriptor erNoUsage{.Code = 468, .SkipOSError = true, .Text = "There is no Usage for '%s'."};

TUsageRuleHooks gRuleHooks;

struct TFilterKindRow {
  const char* Name;
  int32_t ParentCollection;
};
// By TFilterType value (0..29).
constexpr TFilterKindRow kFilterKinds[] = {
    {"Unknown", 0},         {"Order Category", 0},  {"Trade group", 0},     {"", 22},
    {"Service scheme", 0},  {"", 0},                {"Keyboard layout", 76}, {"Selector group", 83},
    {"Cash Drawer", 71},    {"Maket scheme", 0},    {"Business Period", 0}, {"Discount", 65},
    {"Parameter", 78},      {"", 178},              {"Form Scheme", 0},     {"Color Scheme", 0},
    {"Price Type", 0},      {"", 0},                {"", 0},                {"", 0},
    {"", 0},                {"", 0},                {"", 0},                {"", 0},
    {"", 0},                {"", 0},                {"Course", 0},          {"Check lists", 195},
    {"Plugins configurations", 196}, {"Taps", 0},
};

// The kind is the index into the table, so a new kind needs its row at exactly its own value. The
// table has 30 rows: 29 is the last kind found, while 30 and negative kinds give nil.
const TFilterKindRow* KindRow(int32_t kind) {
  return kind >= 0 && kind < int32_t(std::size(kFilterKinds)) ? &kFilterKinds[kind] : nullptr;
}

// Kinds whose lookups act for the order's main waiter.
bool BindsToOrder(int32_t kind) {
  return kind == ftTradeGroup || kind == ftServiceScheme || kind == ftDiscount || kind == ftAwardPenaltyType ||
         kind == ftPriceType;
}

int32_t ItemIdent(TReferentItem* item) { return item ? item->GetIdent() : 0; }

// Reads the generated property's text as a decimal number, and the whole text has to be one: "12"
// gives 12, while "12a", an empty text or a number too large for 64 bits gives 0.
int64_t GeneratedValue(TReferentItem* item, int32_t type) {
  if (!item) return 0;
  std::string text;
  GetGeneratedPropValue(item, type, text);
  int64_t v = 0;
  const char* end = text.data() + text.size();
  return std::from_chars(text.data(), end, v).ptr == end && !text.empty() ? v : 0;
}

// A negative right is refused before it reaches the set, and a missing set holds no rights.
bool ContainsRight(TLongSet16000* set, int32_t right) { return set && right >= 0 && set->Contains(right); }

// While a rule runs, the script host's check namespace reads this state;
// the state it read before comes back on every path.
class TCheckNamespaceScope {
 public:
  // Without the hook FPointed stays false and the destructor does nothing, so rules can also run
  // where no script host namespace is installed.
  explicit TCheckNamespaceScope(TCashState* state) {
    if (!gRuleHooks.PointCheckNamespace) return;
    FPrevious = gRuleHooks.PointCheckNamespace(state);
    FPointed = true;
  }
  // The hook is tested again because SetUsageRuleHooks can replace the hooks while the scope is
  // alive.
  ~TCheckNamespaceScope() {
    if (FPointed && gRuleHooks.PointCheckNamespace) gRuleHooks.PointCheckNamespace(FPrevious);
  }
  TCheckNamespaceScope(const TCheckNamespaceScope&) = delete;
  TCheckNamespaceScope& operator=(const TCheckNamespaceScope&) = delete;

 private:
  TCashState* FPrevious = nullptr;
  bool FPointed = false;
};

void LogLockRefusal(int32_t visit, int32_t order, const std::string& rest) {
  if (NeedProcessForCode(kLogAreaOrderLocking))
    LogFormatted(kLogAreaOrderLocking, "CanLockOrder %d.%d %s", {visit, order, rest});
}

}  // namespace

// While set, the acting employee is the order's main waiter; put back on
// every path, with the no-switch mode held meanwhile.
class TBoundToOrderScope {
 public:
  // Both old values are read in the initialiser list, before the body changes anything. Scopes can
  // therefore nest: an inner lookup hands back the outer lookup's setting and not the default.
  TBoundToOrderScope(TCashState* state, bool bound)
      : FState(state), FSaved(state->BoundToOrder), FNoSwitch(GetNoSwitchMode()) {
    SetNoSwitchMode(true);
    FState->BoundToOrder = bound;
  }
  ~TBoundToOrderScope() {
    // The binding goes back while the no-switch mode is still on; the mode itself is released
    // last.
    FState->BoundToOrder = FSaved;
    SetNoSwitchMode(FNoSwitch);
  }

 private:
  TCashState* FState;
  bool FSaved;
  bool FNoSwitch;
};

std::string UsageKindDisplayName(int32_t kind) {
  const TFilterKindRow* row = KindRow(kind);
  return row ? row->Name : std::string();
}

// 0 means that the kind has no parent collection or is unknown; the error text of GetFilterValue
// then names the kind alone.
int32_t FilterTypeParentCollection(int32_t kind) {
  const TFilterKindRow* row = KindRow(kind);
  return row ? row->ParentCollection : 0;
}

// Replaces the whole set at once: a hook left empty in the new set is gone, even if it was
// registered before.
void SetUsageRuleHooks(TUsageRuleHooks hooks) { gRuleHooks = std::move(hooks); }

// ---- custom enumerations ----------------------------------------------------------------

TFilterCustomEnumProcessor::TFilterCustomEnumProcessor() {
  // The order matters: position plus 1 is the object kind that FilterMatchesState switches on (1
  // restaurant, 2 employee, 3 station, 4 unchangeable order type, 5 changeable order type, 6 trade
  // group). Moving an entry here means renumbering the cases there.
  const TClass classes[] = {TQV7Restaurant::ClassInfo(),         TEmployee::ClassInfo(),
                            TCashStation::ClassInfo(),           TUnchangeableOrderType::ClassInfo(),
                            TChangeableOrderType::ClassInfo(),   TTradeGroup::ClassInfo()};
  for (int p = 0; p < 5; ++p) {
    TGeneratedPropType* type = nullptr;
    // The five custom enumerations have the numbers 14 to 18 (p + 1 + 13 for p from 0 to 4). One
    // without a property type is passed over and the rest are still read.
    if (!FindGeneratedPropTypeByEnum(p + 1 + 13, type) || !type) continue;
    FTypes[p] = type->GetIdent();
    for (size_t k = 0; k < std::size(classes); ++k) {
      if (type->ListsClassOrAncestor(classes[k])) {
        // The first class that matches wins, so a type listing several of these classes is bound
        // to the earliest one in the array.
        FKinds[p] = uint8_t(k + 1);
        break;
      }
    }
  }
}

// Made at the first filter that uses a custom enumeration and then kept, so the property types are
// not searched again for each filter tested.
TFilterCustomEnumProcessor* TCashState::GetCustomEnumProcessor() {
  if (!CustomEnumProcessor) CustomEnumProcessor = std::make_unique<TFilterCustomEnumProcessor>();
  return CustomEnumProcessor.get();
}

// ---- filters ------------------------------------------------------------------------------

int32_t TCashState::GetFilterValue(int32_t filterType, TReferentItem* object) {
  return GetFilterValue(filterType, ItemIdent(object), false);
}

// The scope has to live through the whole search, since the test reads the acting employee for
// every candidate filter. Without a current order the binding is switched off, even for kinds that
// would use it.
TFilter* TCashState::FindStateFilter(int32_t kind, int32_t parent) {
  TBoundToOrderScope bound(this, FOrder && BindsToOrder(kind));
  TFilterTest test = [this](TFilter* f) { return FilterMatchesState(f); };
  return FindUsageCondition(parent, kind, &test);
}

// With report set, a missing filter raises an error naming the kind and, where the kind has a
// parent collection, the parent: before translation, kind 11 with a parent "Guest" of code 7 reads
// "Discount Guest(7)". Without report the caller gets the kind's fallback value.
int32_t TCashState::GetFilterValue(int32_t kind, int32_t parent, bool report) {
  TFilter* winner = FindStateFilter(kind, parent);
  if (!winner && report) {
    std::string what = TranslateText(UsageKindDisplayName(kind));
    if (const int32_t collection = FilterTypeParentCollection(kind)) {
      TReferentItem* owner = FindReferentItem(collection, parent, true);
      std::string name;
      owner->GetName(name);
      what += " " + name + "(" + std::to_string(owner->GetCode()) + ")";
    }
    RaiseCodedError(erNoUsage, {what});
  }
  if (winner) return winner->FMObject;
  // No filter matched: discounts and award or penalty types fall back to 2, other kinds to 0. A
  // caller that must tell a fallback from a filter pointing at object 2 has to use
  // FindStateFilter.
  return kind == ftDiscount || kind == ftAwardPenaltyType ? 2 : 0;
}

// Most kinds are judged by the state's own station. For trade group, service scheme and price
// type, or without a filter or an own station, the current session's station is preferred when its
// restaurant fits the cash group.
int32_t TCashState::GetStationForFilter(TFilter* filter) {
  const int32_t own = GetStationIdent();
  if (filter && own != 0) {
    const int32_t kind = filter->GetFilterType();
    if (kind != ftTradeGroup && kind != ftServiceScheme && kind != ftPriceType) return own;
  }
  ICashStateSession* session = GetCurrentSession();
  const int32_t sessionStation = session ? session->GetStation() : 0;
  if (sessionStation != 0) {
    TCashGroup* group = GetCurrentCashGroup();
    const int32_t groupRestaurant = group ? int32_t(group->GetLink_Restaurant()) : 0;
    auto* station = dynamic_cast<TCashStation*>(ItemOf(kRefStations, sessionStation, false));
    const int32_t stationRestaurant = station ? ItemIdent(station->GetRestaurant()) : 0;
    // The session's station counts when the cash group belongs to the default restaurant or to the
    // station's own. With a group of restaurant 5 and a station of restaurant 6 the answer falls
    // back to the own station.
    if (groupRestaurant == kDefaultRestaurant || groupRestaurant == stationRestaurant) return sessionStation;
  }
  return own;
}

// Every condition that is set must hold, and the first that fails refuses the filter. For most
// fields 0 means "not set", so a filter with no conditions matches any state once the checks of
// its kind pass.
bool TCashState::FilterMatchesState(TFilter* f) {
  if (!f) return false;
  const int32_t kind = f->GetFilterType();
  // Conditions of the kind itself.
  if (kind == ftUOT && !CanUseItem(ItemOf(kRefUOT, f->FMObject, false), true, true)) return false;
  // An assigned drawer is ruled out only when both parameters ask for it: the cash station flag is
  // on and the drawer assignment is 2. Otherwise a drawer in use still matches.
  if (kind == ftCashDrawer && GetParamBool(kParamCashStation) && GetParamValue(kParamDrawerAssignment) == 2 &&
      IsDrawerAssigned(f->FMObject))
    return false;
  // The station and its cash group.
  if (f->FFilter_Station != 0 && f->FFilter_Station != GetStationForFilter(f)) return false;
  if (int32_t(f->FFilter_CashGroup) != 0) {
    const int32_t station = GetStationForFilter(f);
    int32_t group = 0;
    // Stations 0 and -1 have no group to look up, so group stays 0 and the comparison below
    // refuses the filter, whose group is not 0 here.
    if (station != 0 && station != -1)
      if (auto* s = dynamic_cast<TCashStation*>(ItemOf(kRefStations, station, false)))
        group = int32_t(s->GetLink_CashGroup());
    if (int32_t(f->FFilter_CashGroup) != group) return false;
  }
  // The restaurant.
  if (int32_t(f->GetLink_Filter_Restaurant()) != 0 && int32_t(f->GetLink_Filter_Restaurant()) != GetRestaurantIdent())
    return false;
  // The acting employee depends on BoundToOrder, which FindStateFilter has set for the kind;
  // calling this method outside that scope may judge another employee.
  if (f->GetFilter_Employee() != 0 && f->GetFilter_Employee() != GetEmployeeID()) return false;
  if (int32_t(f->FFilter_Concept) != 0 || int32_t(f->FFilter_Region) != 0 || int32_t(f->FFilter_Franchise) != 0) {
    TReferentItem* r = GetRestaurant();
    if (int32_t(f->FFilter_Concept) != 0 && int32_t(f->FFilter_Concept) != IntPropOf(r, "Concept")) return false;
    // Regions are tested by containment, so a filter on a wider region also matches restaurants of
    // the regions inside it; concept and franchise must be equal.
    if (int32_t(f->FFilter_Region) != 0 &&
        !RegionContains(int32_t(f->FFilter_Region), int32_t(IntPropOf(r, "Region"))))
      return false;
    if (int32_t(f->FFilter_Franchise) != 0 && int32_t(f->FFilter_Franchise) != IntPropOf(r, "Franchise"))
      return false;
  }
  // The order's situation.
  if (f->FFilter_GuestType != 0 && f->FFilter_GuestType != GetGuestTypeID()) return false;
  if (f->FFilter_Role != 0 && f->FFilter_Role != ItemIdent(GetRole())) return false;
  if (f->FFilter_Period != 0 && !IsPeriodActiveAt(f->FFilter_Period, GetServiceTime())) return false;
  const int32_t table = GetTableID();
  // Without a table the state counts as kNoTable: a filter for table 7 fails, and a filter whose
  // table is kNoTable matches only then.
  if (f->GetFilter_Table() != 0 && f->GetFilter_Table() != (table ? table : kNoTable)) return false;
  if (f->FFilter_COT != 0 && f->FFilter_COT != GetCOT()) return false;
  if (f->FFilter_UOT != 0 && f->FFilter_UOT != GetUOT()) return false;
  // A defaulter condition needs a current order; without one it fails and is not ignored.
  if (f->FFilter_Defaulter != 0 && !(FOrder && FOrder->GetDefaulter() == f->FFilter_Defaulter)) return false;
  if (f->FFilter_TradeGroup != 0 && f->FFilter_TradeGroup != GetTradeGroupIdent()) return false;
  // The station's colours and the employee's language.
  if (f->GetUseFilter_Colors()) {
    auto* s = dynamic_cast<TCashStation*>(Station());
    if (!s || s->GetColors() != f->FFilter_Colors) return false;
  }
  if (f->GetUseFilter_Lang() && (f->FFilter_Lang == dblAlternative) != IsAltLanguage()) return false;
  // The table's group and hall.
  if (f->FFilter_TableGroup != 0 || f->FFilter_HallPlan != 0) {
    TReferentItem* t = table ? ItemOf(kRefTables, table, false) : nullptr;
    // Without a table only the kNoTable value fits. With a table ident whose item cannot be found,
    // neither condition can hold.
    auto holds = [&](int32_t value, const char* prop) {
      if (!table) return value == kNoTable;
      return t && IntPropOf(t, prop) == value;
    };
    if (f->FFilter_TableGroup != 0 && !holds(f->FFilter_TableGroup, "TableGroup")) return false;
    if (f->FFilter_HallPlan != 0 && !holds(f->FFilter_HallPlan, "Hall")) return false;
  }
  // The employee's group and brigade.
  if (f->FFilter_EmployeeGroup != 0) {
    auto* g = dynamic_cast<TEmployeeGroup*>(ItemOf(kRefEmployeeGroups, f->FFilter_EmployeeGroup, false));
    if (!g || !g->HasEmployee(GetEmployeeID())) return false;
  }
  if (int32_t(f->FFilter_Brigade) != 0) {
    TReferentItem* e = GetEmployee();
    if (!e || IntPropOf(e, "Brigade") != int32_t(f->FFilter_Brigade)) return false;
  }
  // A form scheme's language.
  if (kind == ftFormScheme) {
    auto* scheme = dynamic_cast<TFormScheme*>(ItemOf(kRefFormSchemes, f->FMObject, false));
    if (!scheme) return false;
    // An automatic scheme fits both languages; any other must agree with the current one, so the
    // alternative scheme is refused in the main language and the main scheme in the alternative
    // one.
    if (scheme->FLangMode != flAuto && (scheme->FLangMode == flAlt) != IsAltLanguage()) return false;
  }
  // The time and the session's rate.
  if (double(f->FFilter_StartAT) != 0 && !(GetServiceTime() > double(f->FFilter_StartAT))) return false;
  // Both time limits are strict: a filter from 10:00 to 12:00 does not match at exactly 10:00 or
  // 12:00. They are compared as full date and time values, and 0 leaves that side open.
  if (double(f->FFilter_StopAT) != 0 && !(GetServiceTime() < double(f->FFilter_StopAT))) return false;
  if (int32_t(f->FFilter_Kurs) != 0) {
    ICashStateSession* s = GetCurrentSession();
    if (!s || s->GetKurs() != int32_t(f->FFilter_Kurs)) return false;
  }
  // The custom enumerations.
  const int32_t enums[5] = {f->FFilter_CustomEnum1, f->FFilter_CustomEnum2, f->FFilter_CustomEnum3,
                            f->FFilter_CustomEnum4, f->FFilter_CustomEnum5};
  for (int p = 1; p <= 5; ++p) {
    if (enums[p - 1] == 0) continue;
    TFilterCustomEnumProcessor* proc = GetCustomEnumProcessor();
    const uint8_t objectKind = proc->ObjectKind(p);
    // An enumeration bound to none of the six classes is skipped, so its value in the filter does
    // not restrict anything.
    if (objectKind == 0) continue;
    TReferentItem* context = nullptr;
    switch (objectKind) {
      case 1: context = GetRestaurant(); break;
      case 2: context = GetEmployee(); break;
      case 3: context = Station(); break;
      case 4: context = GetUOTItem(); break;
      case 5: context = GetCOTItem(); break;
      case 6: context = GetTradeGroup(); break;
      default: break;
    }
    // A missing context object gives the value 0, which can't equal the value wanted here because
    // zeros were skipped above, so the filter is refused.
    if (GeneratedValue(context, proc->PropType(p)) != enums[p - 1]) return false;
  }
  return true;
}

// ---- usability and rights --------------------------------------------------------------------

std::shared_ptr<ISuitHandler> TCashState::GetSuitHandler() {
  // Created at the first request with the order and session of that moment, then reused. A caller
  // that needs the present session has to set the key itself, as CanUseItem does.
  if (!SuitHandler) CreateSuitHandler(this, FOrder.get(), GetCurrentSessionKey(), SuitHandler);
  return SuitHandler;
}

namespace {

// What CanUseItem needs to know of an item's class, found once per class:
// the usability check runs for every candidate discount in every session
// of every calculation, and a row of type tests per call cost more there
// than the rest of the check.
enum TUsageKindBit : uint16_t {
  // Each value is a bit of its own, since one class can pass several of the casts; a new kind has
  // to take the next free power of two.
  ukNamed = 1,
  ukOrderType = 2,
  ukCurrency = 4,
  ukMenuItem = 8,
  ukCategory = 16,
  ukEmployee = 32,
  ukTable = 64,
  ukMaketDetail = 128,
};

uint16_t ClassifyForUsage(TReferentItem* item) {
  uint16_t kind = 0;
  if (dynamic_cast<TCustomNamedClassifierItem*>(item)) kind |= ukNamed;
  if (dynamic_cast<TChangeableOrderType*>(item)) kind |= ukOrderType;
  if (dynamic_cast<TCurrency*>(item)) kind |= ukCurrency;
  if (dynamic_cast<TQV7MenuItem*>(item)) kind |= ukMenuItem;
  if (dynamic_cast<TCategListItem*>(item)) kind |= ukCategory;
  if (dynamic_cast<TEmployee*>(item)) kind |= ukEmployee;
  if (dynamic_cast<Tqv7Table*>(item)) kind |= ukTable;
  if (dynamic_cast<TMaketSchemeDetail*>(item)) kind |= ukMaketDetail;
  return kind;
}

// Keyed by the item's exact dynamic type, so the answer is the casts'
// answer for every object of it. Per thread: the calculation runs on the
// caller's thread and holds no locks.
uint16_t UsageKindOf(TReferentItem* item) {
  thread_local std::unordered_map<const std::type_info*, uint16_t> kinds;
  // The item must not be nil, as typeid throws on a nil polymorphic object; CanUseItem tests that
  // first. The dynamic type is needed here, since the static type would give every item the same
  // entry.
  const std::type_info* type = &typeid(*item);
  auto it = kinds.find(type);
  if (it == kinds.end()) it = kinds.emplace(type, ClassifyForUsage(item)).first;
  return it->second;
}

}  // namespace

// The handler is asked first and can only refuse; after its consent the state's own rules for the
// item's class still have to pass. Items that are not named classifier items are refused outright,
// and named ones with no rule of their own are usable.
bool TCashState::CanUseItem(TReferentItem* item, bool checkRights, bool checkPeriod) {
  if (!item) return false;
  const uint16_t kind = UsageKindOf(item);
  if (!(kind & ukNamed)) return false;
  // The handler's own checks make the order's session current for a moment
  // and put the state's back, which drops the cached handler: this call
  // holds it until its last question.
  if (const std::shared_ptr<ISuitHandler> handler = GetSuitHandler()) {
    // The handler is shared between calls, so the session key and both switches are set anew each
    // time; otherwise the answer would depend on what the last caller asked for.
    handler->SetSessionKey(GetCurrentSessionKey());
    handler->SetCheckRights(checkRights);
    handler->SetCheckSalePeriod(checkPeriod);
    if (!handler->CanUseItem(item)) return false;
    if ((kind & ukOrderType) && !handler->CanSetOrderType(item)) return false;
  }
  if (kind & ukCurrency) {
    // The ban lists of both order types are consulted only for the trade object kinds named here.
    // An order type that is missing or keeps no ban list bans nothing.
    switch (GetTradeObjectKind(item)) {
      case toClassifGroup: case toModiGroup: case toModifier: case toDish: case toConsumation: case toCOT:
      case toCurrencyType: case toCurrency: case toDiscountType: case toDiscount: case toModiGroupCombo:
      case toMenuItemCombo: case toModifierCombo: {
        auto* cot = dynamic_cast<TCustomCurrenciesBannedItem*>(GetCOTItem());
        if (cot && cot->IsBanned(item->GetIdent())) return false;
        auto* uot = dynamic_cast<TCustomCurrenciesBannedItem*>(GetUOTItem());
        if (uot && uot->IsBanned(item->GetIdent())) return false;
        break;
      }
      default: break;
    }
    return true;
  }
  const bool menuItem = (kind & ukMenuItem) != 0;
  // A category always has the rights of its parents checked, a menu item only when the caller asks
  // for rights.
  if ((menuItem && checkRights) || (kind & ukCategory)) {
    // Climbs from the parent upwards and wants every level's right: with parents of level 0 and
    // then 40, the first passes at once and the second needs right 40. The item's own level is not
    // read here, and a missing parent ends the climb as usable.
    for (int32_t c = int32_t(IntPropOf(item, "Parent")); c != 0;) {
      TReferentItem* categ = ItemOf(kRefCategories, c, false);
      if (!categ) break;
      if (!HasRight(int32_t(IntPropOf(categ, "RightLvl")), nullptr)) return false;
      c = int32_t(IntPropOf(categ, "Parent"));
    }
    return true;
  }
  if (menuItem) return true;
  if (kind & ukEmployee) {
    TRole* role = static_cast<TEmployee*>(item)->GetRole();
    if (!role) return false;
    // An employee is usable when the role holds the right level of its own restaurant. This looks
    // at the role's rights alone, not at the station's as HasRight does.
    const int32_t level =
        int32_t(IntPropOf(ItemOf(kRefRestaurants, int32_t(role->GetLink_Restaurant()), false), "RightLvl"));
    return level == 0 || ContainsRight(role->GetRights(), level);
  }
  if (kind & ukTable)
    return CanUseItem(ItemOf(kRefHallPlans, int32_t(IntPropOf(item, "Hall")), true), checkRights, true);
  if (kind & ukMaketDetail) {
    auto* detail = static_cast<TMaketSchemeDetail*>(item);
    TReferentItem* maket = ItemOf(kRefMakets, int32_t(detail->GetMaket()), false);
    // A detail stands or falls with its maket, which is checked for rights and sale period
    // whatever the caller passed.
    return maket && CanUseItem(maket, true, true);
  }
  return true;
}

// Needs the right twice, once from the employee's role and once from the station, so neither can
// widen the other. Right 0 asks for nothing and is granted even without a station.
bool TCashState::HasRight(int32_t right, TReferentItem* employee) {
  if (right == 0) return true;
  const int32_t current = GetEmployeeID();
  // The role is not asked when the system employee is acting, or when nobody is acting and no
  // employee was passed. The station's half of the check still follows.
  if (!(current == kSystemEmployee || (current == 0 && !employee))) {
    auto* e = dynamic_cast<TEmployee*>(employee ? employee : GetEmployee());
    TRole* role = e ? e->GetRole() : nullptr;
    if (!role || !ContainsRight(role->GetRights(), right)) return false;
  }
  auto* station = dynamic_cast<TCashStation*>(Station());
  if (!station)
    if (const int32_t ident = GetStationForFilter(nullptr))
      station = dynamic_cast<TCashStation*>(ItemOf(kRefStations, ident, false));
  // With no station in the state or the session the right is refused. Station -1 holds every
  // right.
  if (!station) return false;
  return station->GetIdent() == -1 || ContainsRight(station->GetRights(), right);
}

// For a known employee the operation must be allowed and, with an order current, CanWorkWithOrder
// must agree as well.
bool TCashState::CanDoOperation(int32_t operation, int32_t employeeIdent) {
  const int32_t ident = employeeIdent ? employeeIdent : GetEmployeeID();
  if (ident != 0) {
    auto* e = dynamic_cast<TEmployee*>(ItemOf(kRefEmployees, ident, true));
    if (!e || !e->CanDoOperation(operation)) return false;
    return FOrder ? CanWorkWithOrder(e, OrderIdent, Visit) : true;
  }
  if (operation == 0) return true;
  auto* op = dynamic_cast<TQV7Operation*>(ItemOf(kRefOperations, operation, false));
  // With nobody signed in, an operation passes only if it exists, is active in its hierarchy and
  // is not under access control.
  return op && IsItemActiveInHierarchy(op) && !op->GetAccessControl();
}

bool TCashState::CanServeTableByIdent(int32_t employeeIdent, int32_t tableIdent, bool checkUsage) {
  return CanServeTable(employeeIdent, ItemOf(kRefTables, tableIdent, false), checkUsage);
}

bool TCashState::CanServeTable(int32_t employeeIdent, TReferentItem* table, bool checkUsage) {
  if (table && checkUsage && !CanUseItem(table, false, true)) return false;
  auto* e = dynamic_cast<TEmployee*>(employeeIdent ? ItemOf(kRefEmployees, employeeIdent, false) : nullptr);
  TRole* role = e ? e->GetRole() : nullptr;
  // Past this line a found employee has a role, which the restaurant comparison further down
  // relies on.
  if (e && !role) return false;
  bool result = true;
  if (table && e) {
    TReferentItem* hall = ItemOf(kRefHallPlans, int32_t(IntPropOf(table, "Hall")), false);
    TReferentItem* restaurant =
        hall ? ItemOf(kRefRestaurants, int32_t(IntPropOf(hall, "Restaurant")), false) : nullptr;
    if (!hall || !restaurant) return false;
    // Table, hall and restaurant each can carry a right level, and each one that is not 0 must be
    // held. A table without a hall or restaurant was already refused, as its levels can't be
    // known.
    for (TReferentItem* level : {table, hall, restaurant}) {
      const int32_t lvl = int32_t(IntPropOf(level, "RightLvl"));
      if (lvl != 0 && !HasRight(lvl, e)) return false;
    }
  }
  if (employeeIdent == 0 || !result || !table) return result;
  // Holding both operations 204 and 224 lifts the restaurant and serving position rules below; one
  // of them is not enough. The right levels above still apply.
  if (e && e->CanDoOperation(204) && e->CanDoOperation(224)) return true;
  TCashGroup* group = GetCurrentCashGroup();
  if (group && int32_t(group->GetLink_Restaurant()) == kDefaultRestaurant) {
    // An unknown employee has no role to belong to this restaurant.
    if (!e) return false;
    // In a cash group of the default restaurant, an employee whose role belongs to another
    // restaurant is accepted here without the person list; one of the default restaurant goes on
    // to EmployeeMayServe.
    if (int32_t(role->GetLink_Restaurant()) != kDefaultRestaurant) return true;
  }
  return EmployeeMayServe(e, employeeIdent, table);
}

bool TCashState::EmployeeMayServe(TReferentItem*, int32_t employeeIdent, TReferentItem* table) {
  const TPersonListEntry* entry = FindPersonListEntry(employeeIdent);
  // An employee missing from the person list may serve no table, even when serving positions are
  // not in use.
  if (!entry) return false;
  auto* t = dynamic_cast<Tqv7Table*>(table);
  const int32_t position = t ? t->ServingPositionIdent() : 0;
  // Positions matter only when the parameter is on and the table has one; then the employee's
  // entry must contain that position.
  if (!GetParamBool(kParamTableFollowsServingPosition) || position == 0) return true;
  return std::find(entry->ServingPositions.begin(), entry->ServingPositions.end(), position) !=
         entry->ServingPositions.end();
}

bool TCashState::CanWorkWithOrder(TReferentItem* employee, int32_t orderIdent, int32_t visit) {
  std::unique_ptr<ICashStateOrder> order;
  ICashStateOrder* o = FindCashStateOrder(orderIdent, visit, order);
  const int32_t ident = employee ? employee->GetIdent() : GetEmployeeID();
  const bool owner = o->GetMainWaiter() == ident || o->HasOtherWaiter(ident);
  const uint8_t mode = uint8_t(GetParamValue(kParamOrderAccessMode));
  // Order access mode, by example: in mode 0 a waiter of the order passes here and the order
  // type's right level is never asked; in mode 1 waiters of the order need that level too; in mode
  // 2 they pass and only others need it.
  if (owner && mode != 1) return true;
  // Someone who is not a waiter of the order must be able to serve its table; an order without a
  // table skips this test.
  if (!owner && o->GetTableID() != 0 && !CanServeTableByIdent(ident, o->GetTableID(), true)) return false;
  if (mode != 0)
    if (TReferentItem* uot = ItemOf(kRefUOT, o->GetUOT(), false))
      return HasRight(int32_t(IntPropOf(uot, "RightLvl")), employee);
  return true;
}

// Stricter than CanWorkWithOrder: it also looks at the common shift and, for an order of another
// waiter, at operation 203 or the brigade. Refusals by these steps are logged with their reason,
// except when the brigade parameter at the end says no.
bool TCashState::CanLockOrder(int32_t employeeIdent, int32_t orderIdent, int32_t visit) {
  const int32_t ident = employeeIdent ? employeeIdent : GetEmployeeID();
  std::unique_ptr<ICashStateOrder> order;
  ICashStateOrder* o = FindCashStateOrder(orderIdent, visit, order);
  const std::string emp = "empid=" + std::to_string(ident);
  if (ident == 0) {
    LogLockRefusal(visit, orderIdent, "aWaiter = 0 ");
    return false;
  }
  auto* e = dynamic_cast<TEmployee*>(ItemOf(kRefEmployees, ident, true));
  const int32_t current = GetCurrentCommonShift();
  // An order of another common shift can be locked only while it has unprinted prepayments.
  if (current != o->GetCommonShift() && !o->HasUnprintedPrepays()) {
    LogLockRefusal(visit, orderIdent,
                   emp + " not CurrentCommonShift (" + std::to_string(o->GetCommonShift()) + ", " +
                       std::to_string(current) + ")");
    return false;
  }
  const int32_t mainWaiter = o->GetMainWaiter();
  const bool owner = mainWaiter == ident || o->HasOtherWaiter(ident);
  const uint8_t mode = uint8_t(GetParamValue(kParamOrderAccessMode));
  if (owner && mode != 1) return true;
  // Usability of the table is not asked here (false), only the right to serve it. An order without
  // a table still goes through, so that an employee without a role is refused.
  if (!owner && !CanServeTable(ident, ItemOf(kRefTables, o->GetTableID(), false), false)) {
    LogLockRefusal(visit, orderIdent, emp + " not CanServTable");
    return false;
  }
  if (mode != 0)
    if (TReferentItem* uot = ItemOf(kRefUOT, o->GetUOT(), false);
        uot && !HasRight(int32_t(IntPropOf(uot, "RightLvl")), e)) {
      LogLockRefusal(visit, orderIdent, emp + " not CheckRightLvl(UOT)");
      return false;
    }
  // The order's waiters are done here, and so is anyone when the system employee is main waiter or
  // when operation 203 is held. The rest need the brigade.
  if (owner || mainWaiter == kSystemEmployee || e->CanDoOperation(203)) return true;
  const int32_t brigade = int32_t(IntPropOf(e, "Brigade"));
  // An unknown main waiter has no brigade: only the order's own counts.
  const int32_t waiterBrigade = int32_t(IntPropOf(FindEmployee(mainWaiter), "Brigade"));
  if (brigade == 0) {
    LogLockRefusal(visit, orderIdent, emp + " (order of waiter " + std::to_string(mainWaiter) + ")");
    return false;
  }
  // Either match is enough: brigade 4 passes if the order has brigade 4 or its main waiter is in
  // brigade 4. Brigade 0 was refused above, so two missing brigades never count as equal.
  if (brigade != o->GetBrigade() && brigade != waiterBrigade) {
    LogLockRefusal(visit, orderIdent, emp + " not Brigade");
    return false;
  }
  TCashContextScope scope(this);
  // The order is made current first because the parameter is looked up for the state as it stands.
  // The result is computed before the scope ends.
  SetCurrentOrder(orderIdent, visit);
  return GetParamBool(kParamBrigadeServes);
}

// ---- rule scripts ---------------------------------------------------------------------------

bool TCashState::RunUsageRules(int32_t kind, TReferentItem* object, void* context) {
  // The script is chosen before the namespace is pointed at this state, so the scope covers the
  // run alone. Without a matching filter the fallback value 2 is handed to the executor.
  const int32_t script = GetFilterValue(kind, ItemIdent(object), false);
  const auto& run = kind == ftAwardPenaltyType ? gRuleHooks.AwardPenaltyRules : gRuleHooks.DiscountRules;
  if (!run)
    throw ECashStatException(kind == ftAwardPenaltyType ? "no award and penalty rules executor is registered"
                                                        : "no discount usage rules executor is registered");
  TCheckNamespaceScope ns(this);
  return run(script, context);
}

bool TCashState::CheckDiscountUsage(TReferentItem* object, void* context) {
  return RunUsageRules(ftDiscount, object, context);
}

// The hook is called even when no filter matches; it then gets rule 2 from GetFilterValue. Unlike
// CheckDiscountUsage, the caller decides whether the script runs.
int32_t TCashState::GetDiscountUsage(TReferentItem* discount, bool runScript) {
  const int32_t rule = GetFilterValue(ftDiscount, ItemIdent(discount), false);
  if (!gRuleHooks.DiscountUsage) throw ECashStatException("no discount usage rules executor is registered");
  TCheckNamespaceScope ns(this);
  return gRuleHooks.DiscountUsage(rule, runScript);
}

int32_t TCashState::GetAwardPenaltyUsage(TReferentItem* type) {
  // No filter names a rule for the type here: its awards count everywhere.
  TFilter* winner = FindStateFilter(ftAwardPenaltyType, ItemIdent(type));
  // Answered before the hook is tested, so award types without a filter work even when no executor
  // is registered. GetFilterValue would hide this case behind its fallback.
  if (!winner) return 2;
  if (!gRuleHooks.AwardPenaltyUsage) throw ECashStatException("no award and penalty rules executor is registered");
  TCheckNamespaceScope ns(this);
  return gRuleHooks.AwardPenaltyUsage(winner->FMObject, true);
}

TReferentItem* TCashState::GetDefaultUOT() {
  // Report is on: with no matching filter this raises the "no Usage" error instead of searching
  // the collection for ident 0.
  const int32_t id = GetFilterValue(ftUOT, 0, true);
  TReferentCollection* c = FindReferenceByNumber(kRefUOT);
  return c ? c->FindItemWait(id, true) : nullptr;
}

}  // namespace qv
