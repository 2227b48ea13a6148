// The rule of discounts: whether a discount or markup may be added to the
// order, a seat or a dish. The level it applies at comes first (its flags),
// then what the seat or dish allows, the hand-entered amount's maximum, its
// charge menu item, and last the adding check of the calculation, whose
// refusal becomes the failure.
#include <cstdlib>

#include "base/lang/localize.h"
#include "base/text/qvutils.h"
#include "calc/adddisc.h"
#include "calc/rules/suithandlers.h"
#include "catalogue/discounts.h"
#include "orders/cashstate.h"
#include "orders/cashstateutil.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/orderutil.h"
#include "orders/portions.h"
#include "orders/sessions.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// Discounts the suite keeps for itself: never offered, never explained.
constexpr int32_t kFirstReservedDiscount = 1124;
constexpr int32_t kLastReservedDiscount = 1127;

tErrorDescriptor erDiscountNotOnDish{.Code = 3120, .SkipOSError = true,
                                     .Text = "Discount '%s' cannot be assigned to the dish."};
tErrorDescriptor erDiscountNotOnSeat{.Code = 3121, .SkipOSError = true,
                                     .Text = "Discount '%s' cannot be assigned to the seat."};
tErrorDescriptor erDiscountNotOnOrder{.Code = 3122, .SkipOSError = true,
                                      .Text = "Discount '%s' cannot be assigned to the order."};
tErrorDescriptor erDiscountNoSeat{.Code = 3119, .SkipOSError = true,
                                  .Text = "There are no seat on which discount '%s' could be added."};
tErrorDescriptor erDiscountDishVoided{.Code = 3049, .SkipOSError = true,
                                      .Text = "Dish is fully voided."};
tErrorDescriptor erDiscountPurchase{.Code = 3449, .SkipOSError = true,
                                    .Text = "It is impossible to add discounts to a repurchase dish"};
tErrorDescriptor erDiscountTariff{.Code = 3450, .SkipOSError = true,
                                  .Text = "It is impossible to add discounts to a active tariffication"};
tErrorDescriptor erDiscountChargeDish{.Code = 3451, .SkipOSError = true,
                                      .Text = "It is impossible to add discounts to a charge menu item"};
// Takes two arguments, the limit and its unit: the unit is empty for an amount and a percent sign
// for a percentage.
tErrorDescriptor erDiscountOverMaximum{.Code = 3160, .SkipOSError = true,
                                       .Text = "The value of this discount can not exceed %s%s."};
tErrorDescriptor erDiscountChargeItem{.Code = 3456, .SkipOSError = true,
                                      .Text = "Linked menu item is unavailable: %s"};

// Whether the discount may go on a seat of the order: one still open, and
// not every guest's seat already fixed.
bool HasSeatForDiscount(TOrderSessions* container) {
  TOrder* order = container ? container->GetOrder() : nullptr;
  TVisit* visit = order ? order->GetVisit() : nullptr;
  if (!visit || order->OpenSeatCount() == 0) return false;
  TLongSet256* fixed = container->GetSeatsFixed();
  return !fixed || fixed->GetCount() < visit->GuestCount();
}

}  // namespace

// The first refusal ends the check, so its failure is the one reported. A true result leaves the
// failure cleared.
bool TSuitHandler::CanAddDiscount(TOrderSessions* container, TReferentItem* discountItem, TDish* dish, int32_t seat,
                                  TChargeSource source, int32_t level, TMoney amount) {
  // Some refusals below return false without setting a failure, such as an item that is no
  // discount or a reserved one. Clearing first keeps the message of an earlier check from being
  // shown for them.
  ClearFailure();
  auto* discount = dynamic_cast<TDiscount*>(discountItem);
  if (!discount) return false;
  const int32_t ident = discount->GetIdent();
  if (ident >= kFirstReservedDiscount && ident <= kLastReservedDiscount) return false;
  if (!container && Order) container = Order->OrderSessions();

  const TArrayOfConst name{discount->Name()};
  // Level 0 means the caller leaves the choice open. If no level is found either, the message
  // follows what was asked for: the dish if given, else the seat if above 0, else the order.
  if (level == 0) level = int32_t(GetDiscountLevel(container, discount, dish, seat));
  const bool onSeat = level == chlOrderSeat || level == chlVisitSeat;
  if (level == 0) {
    SetFailure(dish ? erDiscountNotOnDish : seat > 0 ? erDiscountNotOnSeat : erDiscountNotOnOrder, name, "");
    return false;
  }
  // The level may have come from the caller and not from GetDiscountLevel, so the discount's flags
  // are tested again for it here and in the next two checks.
  if (level == chlDish && !discount->GetFlag(dfOnDish)) {
    SetFailure(erDiscountNotOnDish, name, "");
    return false;
  }
  if (onSeat && !discount->GetFlag(dfOnSeat)) {
    SetFailure(erDiscountNotOnSeat, name, "");
    return false;
  }
  if (level == chlOrder && !discount->GetFlag(dfOnOrder)) {
    SetFailure(erDiscountNotOnOrder, name, "");
    return false;
  }
  // A payment taken as a discount lands on the paying seat, fixed or not.
  if (onSeat && source != chsPayAsDiscount && !HasSeatForDiscount(container)) {
    SetFailure(erDiscountNoSeat, name, "No seats");
    return false;
  }
  // A dish level without a dish skips these checks, since there is nothing to look at yet.
  if (level == chlDish && dish) {
    auto* rated = dynamic_cast<TRatedDish*>(dish);
    if (dish->GetQuantity().value == 0) {
      SetFailure(erDiscountDishVoided, TArrayOfConst(), "Dish is fully voided.");
      return false;
    }
    if (dish->IsPurchaseDish()) {
      SetFailure(erDiscountPurchase, TArrayOfConst(), "Purchasing of a dishes: discounts are prohibited");
      return false;
    }
    // Only a running tariff blocks the discount: a paused one, or a dish that is not a TRatedDish,
    // passes.
    if (rated && rated->GetTurnedOn() && !rated->GetPaused()) {
      SetFailure(erDiscountTariff, TArrayOfConst(), "Tariffication is turned on");
      return false;
    }
    if (dish->ChargeUNI != 0) {
      SetFailure(erDiscountChargeDish, TArrayOfConst(), "Discounts are prohibited");
      return false;
    }
  }
  // An amount of 0 means no value was entered yet, so the maximum is not tested.
  if (discount->GetFlag(dfManualEnterMode) && amount.value != 0) {
    // The size is compared without its sign, so discounts and markups share one limit. With a
    // maximum of 5000, both -5000 and 5000 pass and -5001 is refused.
    const int64_t entered = std::llabs(amount.value);
    if (discount->GetCountType() == ctAmount && discount->GetFlag(dfUseMaxAmount) &&
        entered > discount->FMaxAmount.value) {
      SetFailure(erDiscountOverMaximum, TArrayOfConst{MoneyToStr(TMoneyRoundRule(0), false, discount->FMaxAmount), ""},
                 "");
      return false;
    }
    if (discount->GetCountType() == ctPercent && discount->GetFlag(dfUseMaxPercent) &&
        entered > int64_t(discount->FMaxPercent.value)) {
      // The percent is wrapped as money only so that MoneyToStr can print it; the comparison above
      // uses the raw values, which must be in the same scale as the entered amount.
      const TMoney maximum{int64_t(discount->FMaxPercent.value)};
      SetFailure(erDiscountOverMaximum, TArrayOfConst{MoneyToStr(TMoneyRoundRule(0), false, maximum), "%"}, "");
      return false;
    }
  }
  if (const int32_t chargeItem = int32_t(discount->GetChargeMenuItem()); chargeItem != 0) {
    TReferentItem* menuItem = ItemOf(kRefMenuItems, chargeItem, false);
    if (!CanUseItem(menuItem)) {
      // The reason is copied into a local before SetFailure records the new failure, so the menu
      // item's own explanation becomes the argument of this message.
      const std::string why = TranslateText(ReasonText);
      SetFailure(erDiscountChargeItem, TArrayOfConst{why}, "");
      return false;
    }
  }
  // Without a cash state the adding check cannot run, and the discount counts as allowed on the
  // strength of the checks above.
  if (!State) return true;
  int32_t refusal = adAllowed;
  {
    // The usage rules read the order and the session from the state.
    TCashContextScope context(State);
    // The order and session must be set before CheckAdd, which would otherwise judge by whatever
    // the state held. Without an order of its own the handler leaves the state's order as it is.
    if (Order) State->SetCurrentOrder(Order->GetOrderID(), Order->GetVisitID());
    State->SetCurrentSession(SessionKey);
    refusal = TAddDisc::CheckAdd(container, State, source, dish, seat, 1, discount);
  }
  if (refusal == adAllowed) return true;
  std::string reason;
  TArrayOfConst args;
  tErrorDescriptor* descriptor = nullptr;
  TAddDisc::DescribeRefusal(refusal, discount, reason, args, descriptor, seat);
  // A refusal for which DescribeRefusal gives no descriptor still returns false, but with no
  // failure to show.
  if (descriptor) SetFailure(*descriptor, args, reason);
  return false;
}

}  // namespace qv
