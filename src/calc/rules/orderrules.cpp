// The rules of orders: whether the order may take another order type,
// whether it may be edited, and whether the station may work (its start of
// work and the deposit a shift starts with).
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/lang/localize.h"
#include "base/text/qvutils.h"
#include "calc/adddisc.h"
#include "calc/rules/suithandlers.h"
#include "catalogue/discounts.h"
#include "catalogue/ordertypes.h"
#include "catalogue/params.h"
#include "catalogue/tradegroups.h"
#include "catalogue/currencies.h"
#include "orders/cashstate.h"
#include "orders/cashstateutil.h"
#include "orders/order.h"
#include "orders/orderprops.h"
#include "orders/orderutil.h"
#include "orders/paylines.h"
#include "orders/sessions.h"

namespace qv {

namespace {

// A minimum deposit per unit of the parameter, and whether a start of work
// is needed at all (0: not).
constexpr int32_t kParamStartOfWork = 356;
constexpr int64_t kDepositPerUnit = 100;

tErrorDescriptor erTypeAfterReceipt{.Code = 3284, .SkipOSError = true,
                                    .Text = "Order type cannot be changed since receipt was closed"};
tErrorDescriptor erTypeNotInCategory{.Code = 3140, .SkipOSError = true,
                                     .Text = "Order type '%s' do not suit for current order category '%s'."};
tErrorDescriptor erOrderFinished{.Code = 3503, .SkipOSError = true,
                                 .Text = "Order %s (%d.%d) was finished"};
tErrorDescriptor erOrderReadOnly{.Code = 3442, .SkipOSError = true,
                                 .Text = "The order is read only, you can not edit the order"};
tErrorDescriptor erNoStartOfWork{.Code = 2745, .SkipOSError = true,
                                 .Text = "The operation is prohibited, because the application was not performed before starting work"};
tErrorDescriptor erShiftStartDeposit{.Code = 2747, .SkipOSError = true,
                                     .Text = "The deposit at the shift start must not be less than %s"};

tErrorDescriptor erShiftClosed{.Code = 2163, .SkipOSError = true,
                               .Text = "Order cannot be opened - common shift is closed."};
tErrorDescriptor erNoOperationRight{.Code = 3196, .SkipOSError = true,
                                    .Text = "The employee \"%s\" has no rights to operation \"%s\""};
tErrorDescriptor erTableBusy{.Code = 3253, .SkipOSError = true,
                             .Text = "The table %s is used by %s. You cannot add order on this table."};
tErrorDescriptor erCategoryFixed{.Code = 6519, .SkipOSError = true,
                                 .Text = "Cannot change the category in already created orders"};
tErrorDescriptor erCannotServeTable{.Code = 3365, .SkipOSError = true,
                                    .Text = "Employee '%s' can not serve table '%s'."};
tErrorDescriptor erCannotServeOrder{.Code = 3141, .SkipOSError = true,
                                    .Text = "Employee '%s' can not serve this order."};

// The operations (rights) that changing an order's header asks for, and
// the parameter that lets a created order change its category.
constexpr int32_t kOpChangeMainWaiter = 217;
constexpr int32_t kOpChangeCategory = 208;
constexpr int32_t kOpChangeVisitTexts = 207;
constexpr int32_t kRefGuestTypes = 57;
constexpr int32_t kOpServeOrder = 211;
constexpr int32_t kParamCategoryChangeable = 265;

// The order's main waiter and category for a scope: the order is judged as
// the change would leave it, and gets its own back on every path.
class TOrderHeaderTrial {
 public:
  explicit TOrderHeaderTrial(TOrder* order) : FOrder(order) {
    if (FOrder) FSavedWaiter = FOrder->MainWaiter, FSavedCategory = FOrder->UOT;
  }
  ~TOrderHeaderTrial() {
    if (FOrder) FOrder->MainWaiter = FSavedWaiter, FOrder->UOT = FSavedCategory;
  }
  TOrderHeaderTrial(const TOrderHeaderTrial&) = delete;
  TOrderHeaderTrial& operator=(const TOrderHeaderTrial&) = delete;
  void SetCategory(int32_t category) {
    if (FOrder) FOrder->UOT = category;
  }
  void SetMainWaiter(int32_t waiter) {
    if (FOrder) FOrder->MainWaiter = waiter;
  }

 private:
  TOrder* FOrder;
  int32_t FSavedWaiter = 0, FSavedCategory = 0;
};

tErrorDescriptor erTypeNotForSession{.Code = 3041, .SkipOSError = true,
                                     .Text = "This order type do not suit for '%s' (at block '%s')."};
tErrorDescriptor erNoCompositionForType{.Code = 3131, .SkipOSError = true,
                                        .Text = "There are no composition for set of discounts %s."};
tErrorDescriptor erDiscountTwiceForType{.Code = 3053, .SkipOSError = true,
                                        .Text = "Discount/markup '%s' already exists in order."};
tErrorDescriptor erTooManyDiscountsForType{.Code = 3054, .SkipOSError = true,
                                           .Text = "Too many discounts for composition in one order."};

// Gives the order and its container another order type for a scope.
class TOrderTypeTrial {
 public:
  TOrderTypeTrial(TOrderSessions* sessions, int32_t type) : FSessions(sessions), FOrder(sessions->GetOrder()) {
    FSavedContainer = FSessions->COT;
    FSessions->COT = type;
    if (FOrder) {
      FSavedOrder = FOrder->GetCOT();
      FOrder->SetCOT(type);
    }
  }
  ~TOrderTypeTrial() {
    FSessions->COT = FSavedContainer;
    if (FOrder) FOrder->SetCOT(FSavedOrder);
  }
  TOrderTypeTrial(const TOrderTypeTrial&) = delete;
  TOrderTypeTrial& operator=(const TOrderTypeTrial&) = delete;

 private:
  TOrderSessions* FSessions;
  TOrder* FOrder;
  int32_t FSavedContainer = 0, FSavedOrder = 0;
};

}  // namespace

bool TSuitHandler::CanSetOrderType(TReferentItem* orderType) {
  if (!CanUseItem(orderType)) return false;
  // Nothing to judge against: no order, an order whose service is over, one
  // still closing its receipts, or the type that stands for none.
  if (!Order || Order->IsServiceFinished() || Order->HasOrderFlag(ofUnclosedReceipts) ||
      orderType->GetIdent() == kNoChangeableOrderType)
    return true;
  const bool typeChanges = orderType->GetIdent() != Order->GetCOT();
  if (typeChanges && (Order->HasOrderFlag(ofPartClosed) || Order->IsPaidThroughVisit())) {
    SetFailure(erTypeAfterReceipt, TArrayOfConst(), "");
    return false;
  }
  auto* category = dynamic_cast<TUnchangeableOrderType*>(ItemOf(kRefUOT, Order->GetUOT(), false));
  if (category && !category->UsesCOT(orderType->GetIdent())) {
    SetFailure(erTypeNotInCategory, TArrayOfConst{orderType->Name(), category->Name()}, "");
    return false;
  }
  if (!CheckSessionsUnderType(orderType)) return false;
  return CheckCompositionsUnderType(orderType->GetIdent());
}

bool TSuitHandler::CheckSessionsUnderType(TReferentItem* orderType) {
  TOrderSessions* sessions = Order->OrderSessions();
  if (!sessions || !State) return true;
  auto* banning = dynamic_cast<TCustomCurrenciesBannedItem*>(orderType);
  // Each session is judged in its own trade group; the state's session comes back after.
  TCashContextScope context(State);
  for (int32_t i = 0; i < sessions->GetCount(); ++i) {
    TOrderSession* session = sessions->GetSession(i);
    if (!session || session->HasFlag(sfCheckSession)) continue;
    State->SetCurrentSession(session->GetSessionKey());
    bool hasLiveLines = false;
    tSessionLines* lines = session->GetLines();
    for (int32_t j = 0; lines && j < lines->GetCount(); ++j) {
      TCheckItem* line = lines->GetItem(j);
      if (!sessions->IsLiveLine(line)) continue;
      hasLiveLines = true;
      auto* pay = dynamic_cast<TPayLine*>(line);
      TCurrency* currency = pay ? pay->GetEffectiveCurrency() : nullptr;
      if (banning && currency && banning->IsBanned(currency->GetIdent())) {
        SetFailure(erTypeNotForSession,
                   TArrayOfConst{TranslateText("Currency") + " " + pay->GetName(), session->GetKurs()}, "");
        return false;
      }
    }
    if (!hasLiveLines && session->GetState() != disOpened) continue;
    auto* group = dynamic_cast<TTradeGroup*>(State->GetTradeGroup());
    if (group && !IsBelongingAffiliation(group->GetObjectInclusion(orderType))) {
      SetFailure(erTypeNotForSession,
                 TArrayOfConst{TranslateText("Trade group") + " " + group->Name(), session->GetKurs()}, "");
      return false;
    }
  }
  return true;
}

bool TSuitHandler::CheckCompositionsUnderType(int32_t type) {
  TOrderSessions* sessions = Order->OrderSessions();
  if (!sessions) return true;
  std::vector<TDiscount*> discounts;
  int32_t result = 0;
  {
    // The usage rules of the discounts may read the type: the order and its
    // container take the new one while the check runs, and get theirs back.
    TOrderTypeTrial trial(sessions, type);
    result = TAddDisc::CheckCompositions(sessions, discounts);
  }
  std::string names;
  for (TDiscount* d : discounts) names += (names.empty() ? "" : ", ") + (d ? d->Name() : std::string());
  switch (result) {
    case 0: return true;
    case 1: SetFailure(erNoCompositionForType, TArrayOfConst{names}, ""); return false;
    case 2: SetFailure(erDiscountTwiceForType, TArrayOfConst{names}, ""); return false;
    case 3: SetFailure(erTooManyDiscountsForType, TArrayOfConst(), ""); return false;
    default: return true;
  }
}

bool TSuitHandler::HasOperationRight(int32_t operation) {
  if (!State || State->CanDoOperation(operation, 0)) return true;
  TReferentItem* employee = State->GetEmployee();
  TReferentItem* op = ItemOf(kRefOperations, operation, false);
  SetFailure(erNoOperationRight,
             TArrayOfConst{employee ? employee->Name() : std::to_string(State->GetEmployeeID()),
                           op ? op->Name() : std::to_string(operation)},
             "");
  return false;
}

bool TSuitHandler::CanChangeOrderProps(TVisitOrderProps* changed) {
  ClearFailure();
  TOrderProps* props = changed ? changed->GetOrder() : nullptr;
  if (!Order || !props || !State) return true;
  if (State->GetCurrentCommonShift() != Order->GetCommonShift()) {
    SetFailure(erShiftClosed, TArrayOfConst(), "");
    return false;
  }
  TOrderSessions* sessions = Order->OrderSessions();
  TOrder* order = sessions ? sessions->GetOrder() : nullptr;
  TVisit* visit = order ? order->GetVisit() : nullptr;
  // Without the visit's part the guest type and the texts stay as they are.
  TVisitProps* visitProps = changed->GetVisit();
  const int32_t guestType = visitProps ? visitProps->GuestTypeID : (visit ? visit->GuestType : 0);
  if (guestType != (visit ? visit->GuestType : 0) && guestType != 0 &&
      !CanUseItem(ItemOf(kRefGuestTypes, guestType, false)))
    return false;
  const bool waiterChanges = props->MainWaiterID != Order->GetMainWaiter();
  if (waiterChanges &&
      (!HasOperationRight(kOpChangeMainWaiter) || !CanUseItem(ItemOf(kRefEmployees, props->MainWaiterID, false))))
    return false;
  // An order taken off its table (table 0) has none to judge.
  if (props->TableID != Order->GetTableID() && props->TableID != 0) {
    TReferentItem* table = ItemOf(kRefTables, props->TableID, false);
    if (!CanUseItem(table)) return false;
    std::string busy, reservations;
    if (!CheckTableFreeNow(State->GetEmployeeID(), props->TableID, busy, Order->GetVisitID(), reservations)) {
      SetFailure(erTableBusy, TArrayOfConst{table->Name(), busy}, "");
      return false;
    }
  }
  const bool categoryChanges = props->UOTID != Order->GetUOT();
  if (categoryChanges) {
    if (!HasOperationRight(kOpChangeCategory)) return false;
    if (!State->GetParamBool(kParamCategoryChangeable)) {
      SetFailure(erCategoryFixed, TArrayOfConst(), "");
      return false;
    }
    if (!CanUseItem(ItemOf(kRefUOT, props->UOTID, false))) return false;
  }
  if (visitProps && (visitProps->PersistentComment != (visit ? visit->GetVisitExtraInfoToSave() : std::string()) ||
                     visitProps->NonPersistentComment != (visit ? visit->GetVisitOtherExtraInfo() : std::string())) &&
      !HasOperationRight(kOpChangeVisitTexts))
    return false;
  // Judged as the station would work with the changed header: no current
  // order, its guest type, table and category; the state and the order get
  // theirs back.
  TOrderHeaderTrial header(order);
  TCashContextScope context(State);
  State->SetCurrentOrder(0, 0);
  State->SetGuestTypeID(guestType);
  State->SetTableID(props->TableID);
  State->SetUOT(props->UOTID);
  if (categoryChanges || props->COTID != Order->GetCOT()) {
    header.SetCategory(props->UOTID);
    TReferentItem* type = ItemOf(kRefCOT, props->COTID, false);
    if ((type || props->COTID != kNoChangeableOrderType) && !CanSetOrderType(type)) return false;
  }
  const int32_t waiter = props->MainWaiterID;
  if (waiter == kSystemEmployee) return true;
  TReferentItem* waiterItem = ItemOf(kRefEmployees, waiter, false);
  const std::string waiterName = waiterItem ? waiterItem->Name() : std::to_string(waiter);
  // A waiter who may not serve orders serves no table of this one.
  TReferentItem* table = ItemOf(kRefTables, props->TableID, false);
  if (!State->CanDoOperation(kOpServeOrder, waiter) || !State->CanServeTable(waiter, table, false)) {
    SetFailure(erCannotServeTable, TArrayOfConst{waiterName, table ? table->Name() : std::string()}, "");
    return false;
  }
  header.SetMainWaiter(waiter);
  if (!State->CanLockOrder(waiter, Order->GetOrderID(), Order->GetVisitID())) {
    SetFailure(erCannotServeOrder, TArrayOfConst{waiterName}, "");
    return false;
  }
  return true;
}

bool TSuitHandler::CanEditOrder() {
  ClearFailure();
  if (!Order) return true;
  // Editing a finished order is a caller's mistake, not a refusal to show.
  if (Order->IsServiceFinished())
    RaiseCodedError(erOrderFinished, {Order->GetOrderName(), Order->GetVisitID(), Order->GetOrderID()});
  if (!Order->IsReadOnly()) return true;
  SetFailure(erOrderReadOnly, TArrayOfConst(), "");
  return false;
}

bool TSuitHandler::CheckStartOfWork() {
  ClearFailure();
  if (StartOfWorkChecked()) return true;
  bool passed = true;
  if (ParameterShortValue(kParamStartOfWork, 0) != 0) {
    try {
      passed = State && State->RefreshShiftInfo() != 0;
    } catch (const std::exception&) {
      // Without the cash server's answer the start of work is not known:
      // refused now, asked again next time.
      passed = false;
    }
  }
  SetStartOfWorkChecked(passed);
  if (passed) return true;
  SetFailure(erNoStartOfWork, TArrayOfConst(), "");
  return false;
}

bool TSuitHandler::CheckShiftStartDeposit(bool check, TMoney amount) {
  ClearFailure();
  const TMoney minimum{int64_t(ParameterShortValue(kParamStartOfWork, 0)) * kDepositPerUnit};
  if (!check || amount.value >= minimum.value) return true;
  if (CheckStartOfWork()) return true;
  SetFailure(erShiftStartDeposit, TArrayOfConst{MoneyToStr(rr1Ruble, false, minimum)}, "");
  return false;
}

}  // namespace qv
