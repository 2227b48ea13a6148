/*
 * Decides whether catalogue items and check lines may be used in the current session and order,
 * and keeps the latest refusal for the caller to read or raise. A check clears the record, tests
 * its conditions in turn and stops at the first refusal, which SetFailure stores as a code, format
 * text, arguments and an optional item. Orders that are inverted get a handler with looser item
 * rules, chosen by the factory. The module's start and stop functions register and remove that
 * factory, the reset hook and the marking rules, while the start-of-work flag is shared by all
 * handlers.
 */
#include "calc/rules/suithandlers.h"

#include <array>

#include "base/errors/errors.h"
#include "base/lang/localize.h"
#include "base/text/format.h"
#include "calc/rules/marking.h"
#include "catalogue/employees.h"
#include "catalogue/layouts.h"
#include "catalogue/menuitems.h"
#include "catalogue/restaurants.h"
#include "catalogue/stations.h"
#include "catalogue/tradegroups.h"
#include "orders/cashstate.h"
#include "orders/cashstateutil.h"
#include "orders/itemerrors.h"
#include "orders/order.h"
#include "orders/sessions.h"
#include "refs/items/nameditems.h"

namespace qv {

namespace {

constexpr int32_t kRefRights = 5;

// The placeholder takes a right's name from RightName; this refusal concerns the station, while a
// missing right of the employee raises erItemNoRights.
tErrorDescriptor erStationRight{.Code = 3406, .SkipOSError = true,
                                .Text = "Station has not have right \"%s\""};
tErrorDescriptor erReturnOrderDishes{.Code = 3460, .SkipOSError = true,
                                     .Text = "It is impossible to add dishes to a return orders"};

// By the inclusion code a trade group gives an object.
constexpr std::array<const char*, 11> kInclusionTexts = {
    "Invalid object", "By Inheritance", "", "", "Excluded", "", "Excluded Inherently", "", "",
    "Parent Excluded", "Parent Excluded Inherently"};

// Passed start-of-work checks are remembered process-wide until a reset.
std::atomic<bool> gStartOfWorkChecked{false};

// Points to the static object inside InitSuitHandlerModule and owns nothing; it is null before the
// module starts and after it is done.
TSuitHandlerFactory* gSuitFactory = nullptr;

std::string ClassCaption(TReferentItem* item) {
  std::string caption;
  item->GetClassUserName(caption);
  return TranslateText(caption);
}

// Falls back to the number, so a refusal over right 27 still reads "27" when that right has no
// catalogue entry.
std::string RightName(int32_t right) {
  TReferentItem* item = FindReferentItem(kRefRights, right, false);
  return item ? item->Name() : std::to_string(right);
}

// The cash state's session key comes back on every path of a check.
class TSessionKeyScope {
 public:
  // The old key must be saved before the new one is set, or the destructor would restore the wrong
  // session. With a null state the scope does nothing.
  TSessionKeyScope(TCashState* state, const TSessionKey& key) : FState(state) {
    if (!FState) return;
    FSaved = FState->GetCurrentSessionKey();
    FState->SetCurrentSession(key);
  }
  ~TSessionKeyScope() {
    if (FState) FState->SetCurrentSession(FSaved);
  }
  // A copy would restore the saved key a second time, possibly after another session had been set.
  TSessionKeyScope(const TSessionKeyScope&) = delete;
  TSessionKeyScope& operator=(const TSessionKeyScope&) = delete;

 private:
  TCashState* FState;
  TSessionKey FSaved;
};

void OnSuitHandlersReset() { gStartOfWorkChecked = false; }

}  // namespace

// Codes outside 0 to 10 and the gaps in the table give an empty text: 4 gives "Excluded", while 5
// and 11 give "". With an empty reason, GetErrorText falls back to the formatted error.
std::string InclusionText(int32_t code) {
  return code >= 0 && code < int32_t(kInclusionTexts.size()) ? kInclusionTexts[size_t(code)] : "";
}

bool StartOfWorkChecked() { return gStartOfWorkChecked; }
void SetStartOfWorkChecked(bool on) { gStartOfWorkChecked = on; }

// ---- the failure record --------------------------------------------------------------------

TSuitHandler::TSuitHandler(ICashStateIntf* state, ICashStateOrder* order, const TSessionKey& key,
                           IOrderCachedCalculator* calculator)
    : CashState(state), State(dynamic_cast<TCashState*>(state)), SessionKey(key), Order(order),
      Calculator(calculator) {}

TSuitHandler::~TSuitHandler() = default;

// Builds the calculator on first need and keeps it for later calls. Without an order, a state or
// order sessions it returns null, so callers must test the result; a later call tries again.
IOrderCachedCalculator* TSuitHandler::GetCalculator() {
  if (!Calculator && Order && State)
    if (TOrderSessions* sessions = Order->OrderSessions()) Calculator = CreateOrderCachedCalculator(sessions, State);
  return Calculator.Get();
}

// Code 0 is the mark of no failure. The stored item is destroyed here, so pointers to it must not
// outlive the next check.
void TSuitHandler::ClearFailure() {
  ErrorCode = 0;
  ErrorArea = ErrorSeverity = 0;
  FormatText.clear();
  ErrorArgs = TArrayOfConst();
  ErrorItem.reset();
  ReasonText.clear();
}

// Replaces the whole record, so nothing from an earlier refusal is mixed in. The handler takes
// ownership of the item, which is why callers pass a clone and not a line of the order.
void TSuitHandler::SetFailure(const tErrorDescriptor& error, TArrayOfConst args, const std::string& reason,
                              TObject* item) {
  ErrorCode = error.Code;
  ErrorArea = error.Area;
  ErrorSeverity = error.Severity;
  FormatText = error.Text ? error.Text : "";
  ErrorArgs = std::move(args);
  ReasonText = reason;
  ErrorItem.reset(item);
}

void TSuitHandler::SetFailureFromException(const std::exception& e) {
  ClearFailure();
  auto* coded = dynamic_cast<const ProcessErrorException*>(&e);
  // An exception without a code of its own gets 1, because 0 would make RaiseLastError return
  // silently.
  ErrorCode = coded ? coded->ErrorCode : 1;
  // A coded exception keeps its format text and arguments apart, so the message can still be
  // translated. If it has no storage, its code is kept but the text comes from what().
  if (tVarRecsStoragePtr storage = coded ? coded->GetStorage() : nullptr) {
    FormatText = storage->Mes;
    const std::vector<TVarRec> args = storage->ArgRecs();
    ErrorArgs = TArrayOfConst(TOpenArray(args));
    return;
  }
  // The message is taken as it stands: a per cent sign in it formats as itself.
  for (const char* c = e.what(); *c; ++c) FormatText += *c == '%' ? std::string("%%") : std::string(1, *c);
}

// The text pointer refers to the handler's own string. It holds only until the record is next
// changed or the handler is destroyed, so copy the text if it must last longer.
void TSuitHandler::GetLastError(tErrorDescriptor& error) {
  error.Code = ErrorCode;
  error.Flag4 = error.Flag16 = false;
  error.SkipOSError = true;
  error.Occurrences = 0;
  error.Text = FormatText.c_str();
  error.Area = ErrorArea;
  error.Severity = ErrorSeverity;
}

// The short reason wins over the formatted error, and with neither a reason nor a code the text is
// emptied.
void TSuitHandler::GetErrorText(std::string& text) {
  if (!ReasonText.empty())
    text = ReasonText;
  else if (ErrorCode != 0)
    text = Format(TranslateText(FormatText), ErrorArgs);
  else
    text.clear();
}

// Does nothing when no failure is recorded, so it may be called after a successful check. The code
// and texts stay in the record after raising, but the item is moved out.
void TSuitHandler::RaiseLastError() {
  if (ErrorCode == 0) return;
  tErrorDescriptor error{.Code = ErrorCode, .SkipOSError = true, .Text = FormatText.c_str(),
                         .Area = ErrorArea, .Severity = ErrorSeverity};
  const TArrayOfConst args = ErrorArgs;
  std::unique_ptr<TObject> item = std::move(ErrorItem);
  // The stored item may itself be the argument storage. It is released from the first owner before
  // the new pointer takes it, since two owners would free it twice.
  if (auto* storage = dynamic_cast<tVarRecsStorage*>(item.get())) {
    item.release();
    RaiseCodedErrorEx(error, true, 0, args, tVarRecsStoragePtr(storage));
    return;
  }
  // The caller learns which line failed: its number and reference item.
  if (auto* line = dynamic_cast<TCheckItem*>(item.get()))
    ReportCheckItemError(error, line->GetUNI(), line->GetRefItem(), args);
  // A failure with no check line attached is raised here with its code and arguments alone.
  RaiseCodedErrorEx(error, true, 0, args);
}

// ---- the common item check -----------------------------------------------------------------

bool TSuitHandler::CheckStatus(TReferentItem* item) {
  // Items that are not named classifier items have no status to test and pass. The default reason
  // covers an item whose own status is none of those in the switch but whose hierarchy is still
  // not active.
  auto* named = dynamic_cast<TCustomNamedClassifierItem*>(item);
  if (!named || named->GetActiveHierarchy()) return true;
  const char* reason = "Parent is not active";
  switch (named->GetStatus()) {
    case rsDeleted: reason = "Deleted"; break;
    case rsDraft: reason = "Drafted"; break;
    case rsInactive: reason = "Inactive"; break;
    default: break;
  }
  SetFailure(erItemNotActive, TArrayOfConst{ClassCaption(item), item->Name()}, reason);
  return false;
}

// Tests run from status to trade group, sale period and rights, so a deleted item is reported as
// deleted even if the employee also lacks the right. A null item returns false with the record
// left clear.
bool TSuitHandler::CanUseItem(TReferentItem* item) {
  ClearFailure();
  if (!item || !CheckStatus(item)) return false;
  {
    // The trade group and service time are read from the state's current session, so the handler's
    // own session is made current for this block. It is put back before the rights check.
    TSessionKeyScope scope(State, SessionKey);
    auto* group = dynamic_cast<TTradeGroup*>(State ? State->GetTradeGroup() : nullptr);
    // Without a state or a trade group there is no membership to fail, so the item goes on to the
    // next test.
    if (group) {
      const TAffiliationType inclusion = group->GetObjectInclusion(item);
      if (!IsBelongingAffiliation(inclusion)) {
        SetFailure(erItemNotInTradeGroup, TArrayOfConst{item->Name(), group->Name()}, InclusionText(int32_t(inclusion)));
        return false;
      }
    }
    // The period is tested only for sales items and only while CheckSalePeriod is on.
    auto* sales = dynamic_cast<TVisualSalesClassifierItem*>(item);
    if (sales && CheckSalePeriod && State &&
        !sales->IsSaleAllowed(State->GetRestaurantIdent(), State->GetServiceTime())) {
      SetFailure(erItemSalePeriod, TArrayOfConst{item->Name()}, "Period of sale");
      return false;
    }
  }
  return !CheckRights || CheckItemRights(item);
}

// An item passes when the employee's role and the cash station both hold its right. If the item
// needs right 27 and the role has it but the station does not, the refusal is erStationRight.
// Items without a RightLvl property are not restricted.
bool TSuitHandler::CheckItemRights(TReferentItem* item) {
  if (!GetPropInfo(item, "RightLvl") || !State) return true;
  if (dynamic_cast<TQV7MenuItem*>(item) || dynamic_cast<TCategListItem*>(item)) {
    // Climbs from the item's category to the top, so one barred ancestor refuses the item even
    // when its own right is 0. The climb ends at parent 0 or at a category that cannot be found.
    for (int32_t c = int32_t(IntPropOf(item, "Parent")); c != 0;) {
      TReferentItem* categ = ItemOf(kRefCategories, c, false);
      if (!categ) break;
      const int32_t level = int32_t(IntPropOf(categ, "RightLvl"));
      if (!State->HasRight(level, nullptr)) {
        SetFailure(erItemNoRights, TArrayOfConst{categ->Name(), ClassCaption(categ)},
                   Format(TranslateText("Parent has no right \"%s\""), {RightName(level)}));
        return false;
      }
      c = int32_t(IntPropOf(categ, "Parent"));
    }
  }
  const int32_t right = int32_t(IntPropOf(item, "RightLvl"));
  if (right == 0) return true;
  TReferentItem* station = nullptr;
  // The session's station comes first and the state's station is the fallback. When called from
  // CanUseItem, the session scope has already ended, so this is the state's own session.
  if (ICashStateSession* session = State->GetCurrentSession())
    station = ItemOf(kRefStations, session->GetStation(), false);
  if (!station) station = State->GetStation();
  // The system employee skips the role test but not the station test below. An employee without a
  // role also goes straight on to the station.
  if (State->GetEmployeeID() != kSystemEmployee) {
    auto* employee = dynamic_cast<TEmployee*>(State->GetEmployee());
    TRole* role = employee ? employee->GetRole() : nullptr;
    if (role && !role->GetRights()->Contains(right)) {
      SetFailure(erItemNoRights, TArrayOfConst{item->Name(), ClassCaption(item)},
                 Format(TranslateText("No right \"%s\""), {RightName(right)}));
      return false;
    }
  }
  auto* cash = dynamic_cast<TCashStation*>(station);
  if (!cash || cash->GetIdent() == -1 || cash->GetRights()->Contains(right)) return true;
  SetFailure(erStationRight, TArrayOfConst{RightName(right)}, "");
  return false;
}

// Reads the price scale under the handler's session key, then restores the previous one. No state
// or no session gives 0.
int32_t TSuitHandler::CurrentPriceType() {
  if (!State) return 0;
  TSessionKeyScope scope(State, SessionKey);
  ICashStateSession* session = State->GetCurrentSession();
  return session ? session->GetPriceScale() : 0;
}

bool TSuitHandler::IsFutureBanquet() { return Order && Order->IsFutureBanquet(); }

// Adds to the item check a second trade group, taken from the restaurant; the item must belong to
// both. If either the restaurant or that group is absent, the first check decides alone.
bool TSuitHandler::CanUseCheckItem(TCheckItem* checkItem) {
  ClearFailure();
  if (!checkItem) return false;
  TReferentItem* ref = checkItem->GetRefItem();
  if (!CanUseItem(ref)) {
    // A line without a reference item fails with no code, and then no clone is attached. Otherwise
    // the clone lets RaiseLastError report which line was refused.
    if (ErrorCode != 0) ErrorItem.reset(checkItem->Clone());
    return false;
  }
  auto* restaurant = dynamic_cast<TQV7Restaurant*>(State ? State->GetRestaurant() : nullptr);
  const int32_t groupIdent = restaurant ? int32_t(restaurant->FDepotra4TradeGroup) : 0;
  auto* group = groupIdent ? dynamic_cast<TTradeGroup*>(FindReferentItem(kRefTradeGroups, groupIdent, false)) : nullptr;
  if (!group) return true;
  const TAffiliationType inclusion = group->GetObjectInclusion(ref);
  if (IsBelongingAffiliation(inclusion)) return true;
  SetFailure(erItemNotInTradeGroup, TArrayOfConst{ref->Name(), group->Name()}, InclusionText(int32_t(inclusion)),
             checkItem->Clone());
  return false;
}

// ---- purchase orders --------------------------------------------------------------------------

bool TPurchaseSuitHandler::CanUseItem(TReferentItem* item) {
  // Orders that are not inverted, and the two maket types in any order, take the full check. Other
  // items on an inverted order are refused only when null or deleted, so drafts, inactive items
  // and items outside the trade group pass.
  if (!Order || !Order->IsInverted() || dynamic_cast<TMaket*>(item) || dynamic_cast<TMaketSchemeDetail*>(item))
    return TSuitHandler::CanUseItem(item);
  ClearFailure();
  if (!item) return false;
  auto* named = dynamic_cast<TCustomNamedClassifierItem*>(item);
  if (!named || named->GetStatus() != rsDeleted) return true;
  SetFailure(erItemNotActive, TArrayOfConst{ClassCaption(item), item->Name()}, "Deleted");
  return false;
}

// A return order refuses every addition before the item is looked at. The quantity plays no part
// in the decision.
bool TPurchaseSuitHandler::CanAddMenuItem(TReferentItem* menuItem, TSuitQuantity) {
  ClearFailure();
  if (Order && Order->IsReturn()) {
    SetFailure(erReturnOrderDishes, TArrayOfConst(), "Return order: can not add dishes");
    return false;
  }
  return CanPurchaseMenuItem(menuItem);
}

// The remaining stock does not limit these orders, so the answer is yes for any quantity; the
// record is still cleared so that no old refusal is read as new.
bool TPurchaseSuitHandler::CheckDishRest(TReferentItem*, TSuitQuantity, TSuitQuantity) {
  ClearFailure();
  return true;
}

// ---- the factory ------------------------------------------------------------------------------

std::shared_ptr<ISuitHandler> TSuitHandlerFactory::CreateSuitHandler(ICashStateIntf* state, ICashStateOrder* order,
                                                                     const TSessionKey& key, intptr_t) {
  // The order model hands no calculator: a handler makes its own when a rule needs sums.
  if (order && order->IsInverted()) return std::make_shared<TPurchaseSuitHandler>(state, order, key);
  // A null order also gets the ordinary handler.
  return std::make_shared<TSuitHandler>(state, order, key);
}

std::string InitSuitHandlerModule() {
  // Static storage keeps the factory alive after this function returns, as the registration holds
  // only its address.
  static TSuitHandlerFactory factory;
  gSuitFactory = &factory;
  RegisterSuitHandlerFactory(gSuitFactory);
  SetSuitHandlerResetHook(&OnSuitHandlersReset);
  gStartOfWorkChecked = false;
  InstallMarkingRules();
  return "factory TSuitHandlerFactory registered, handler class TSuitHandler";
}

void DoneSuitHandlerModule() {
  // Unregisters only this module's factory; one registered later by someone else stays in place.
  // The comparison needs gSuitFactory, so that pointer is cleared last.
  if (GetSuitHandlerFactory() == gSuitFactory) RegisterSuitHandlerFactory(nullptr);
  SetSuitHandlerResetHook(nullptr);
  RemoveMarkingRules();
  gSuitFactory = nullptr;
}

}  // namespace qv
