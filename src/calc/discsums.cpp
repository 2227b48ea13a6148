#include "calc/discsums.h"

#include <algorithm>

#include "base/text/qvutils.h"
#include "calc/calculator.h"
#include "calc/discsum.h"
#include "calc/discwalk.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "orders/bindings.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/sessions.h"

namespace qv {

namespace {

// On: discount sums are rounded to the step of their rounding rule.
constexpr int32_t kParamDiscountRounding = 288;

bool InRange(bool use, int64_t value, int64_t limit, bool below) { return !use || (below ? value <= limit : value >= limit); }

// The conditions of a detail other than its category.
bool DetailQualifies(TDiscountDetail* d, const TDetailQuery& q, bool percent) {
  const TDiscountDetailFlags& f = d->FFlags;
  if (percent && f.Contains(ddfFromQnt) && q.Quantity < d->FFromQnt) {
    // A part of a portion short of the threshold still counts when the
    // threshold applies to each portion from it on, or to one only.
    const bool eachOrOne = d->FUseQntType == qtEachFromQnt || d->FUseQntType == qtOnlyOne;
    if (!eachOrOne || q.Quantity.value + 1000 <= d->FFromQnt.value) return false;
  }
  if (!InRange(f.Contains(ddfFromAmount), q.Amount.value, d->FFromAmount.value, false)) return false;
  if (!InRange(f.Contains(ddfFromGuest), q.Guests, d->GetFromGuest(), false)) return false;
  if (!InRange(f.Contains(ddfToGuest), q.Guests, d->GetToGuest(), true)) return false;
  if (int32_t(d->FGuestType) != 0 && int32_t(d->FGuestType) != q.GuestType) return false;
  if (d->FBonusType != 0 && d->FBonusType != q.BonusType) return false;
  if (int32_t(d->FUOT) != 0 && int32_t(d->FUOT) != q.UOT) return false;
  return true;
}

bool ZeroStillActs(TDiscount* discount) {
  return discount->GetFlag(dfManualEnterMode) || discount->GetFlag(dfPrintZeroValue) || discount->GetFlag(dfZeroAct);
}

bool PercentGives(TDiscount* discount, TDiscountDetail* d, int32_t bonusType) {
  return d->GetDPercent().value != 0 || (d->FBonusPercentVal.value != 0 && bonusType != 0) || ZeroStillActs(discount);
}

bool AmountGives(TDiscount* discount, TDiscountDetail* d, bool roundCurrency) {
  return d->GetAmount().value != 0 || d->FBonusPercentVal.value != 0 || ZeroStillActs(discount) || roundCurrency;
}

template <class Qualifies, class Gives>
TDiscountDetail* ChooseFromLast(TDiscount* discount, Qualifies qualifies, Gives gives) {
  if (!discount) return nullptr;
  const std::vector<TReferentItem*> details = discount->Details();
  for (auto it = details.rbegin(); it != details.rend(); ++it) {
    auto* d = dynamic_cast<TDiscountDetail*>(*it);
    if (!d || !qualifies(d)) continue;
    return gives(d) ? d : nullptr;
  }
  return nullptr;
}

// The guests of the order's visit (its type and number); none without one.
int32_t GuestTypeOf(TOrder* order) {
  TVisit* visit = order ? order->GetVisit() : nullptr;
  return visit ? visit->GuestType : 0;
}
int32_t GuestsOf(TOrder* order) { return order ? order->GetGuestsCount() : 0; }

}  // namespace

TDiscountDetail* ChoosePercentDetail(TDiscount* discount, const TDetailQuery& query) {
  return ChooseFromLast(
      discount,
      [&](TDiscountDetail* d) { return int32_t(d->GetCategory()) == query.Category && DetailQualifies(d, query, true); },
      [&](TDiscountDetail* d) { return PercentGives(discount, d, query.BonusType); });
}

TDiscountDetail* ChooseAmountDetail(TDiscount* discount, const std::vector<TDetailQuery>& categories) {
  if (categories.empty()) return nullptr;
  return ChooseFromLast(
      discount,
      [&](TDiscountDetail* d) {
        for (const TDetailQuery& q : categories)
          if (int32_t(d->GetCategory()) == q.Category && DetailQualifies(d, q, false)) return true;
        return false;
      },
      [&](TDiscountDetail* d) { return AmountGives(discount, d, categories.front().RoundCurrency); });
}

bool CoversDish(TDiscountItem* line, TDish* dish) {
  if (!line || !dish) return false;
  if (!dish->IsActive() && !dish->IsInState(disClosed)) return false;
  if (line->ChargeSource == chsComboDisc) {
    TDish* combo = dish->GetComboDish();
    return combo && combo->GetComboDiscount() == line;
  }
  tPayBindings* bindings = dish->GetPayBindings();
  switch (line->Localization) {
    case chlOrder: {
      TOrder* own = OrderOfLine(line);
      return own && (own == OrderOfLine(dish) || own->GetFlags().Contains(ofCalcVisit));
    }
    case chlOrderSeat:
      return OrderOfLine(line) == OrderOfLine(dish) && bindings && bindings->IsSeatAllowed(line->Seat);
    case chlDish:
      return line->GetDish() == dish || (dish->GetComboDish() && line->GetDish() == dish->GetComboDish());
    case chlVisitSeat:
      return bindings && bindings->IsSeatAllowed(line->Seat);
    case chlVisit:
      return true;
    default:
      return false;
  }
}

TMoneyRoundRule EffectiveRoundRule(TDiscount* discount, TMoneyRoundRule currencyRule) {
  const TMoneyRoundRule own = discount ? discount->FRoundRule : rr1Cent;
  // Undefined is no step at all, whatever its place in the order.
  if (own == rrUndefined) return currencyRule;
  if (currencyRule == rrUndefined) return own;
  return std::max(own, currencyRule);
}

void RememberSum(TDiscountSumInfo* info, bool percent, TMoneyRoundRule rule) {
  const int64_t moved = info->Sum.value - info->RememberedSum.value;
  if (!percent || moved > MoneyRoundSteps[rule] || moved < -MoneyRoundSteps[rule]) info->RememberedSum = info->Sum;
}

void WriteBack(TDiscountSumInfo* info) {
  TDiscountItem* line = info->GetLine();
  int64_t value = info->Sum.value, base = info->Base.value;
  for (int32_t i = 0; i < info->Parts.Count(); ++i) {
    TDiscPartInfo* part = info->Parts.Item(i);
    value += part->GetSum().value;
    if (part->Active) base += part->BaseSum.value;
  }
  if (line->CalcAmount.value == value && line->DiscountBase.value == base) return;
  line->CalcAmount = TMoney(value);
  const TChargeSource s = line->ChargeSource;
  if (line->GetIsCharge() && line->SrcAmount.value == 0 && line->CountType == ctAmount && s != chsChangeTip &&
      s != chsFiscDeposit && s != chsDelPrepay && s != chsReturnManual)
    line->SrcAmount = line->CalcAmount;
  line->DiscountBase = TMoney(base);
  TOrder* order = OrderOfLine(line);
  line->GuestType = GuestTypeOf(order);
  line->GuestCnt = GuestsOf(order);
  line->COT = order ? order->GetCOT() : 0;
  line->UOT = order ? order->UOT : 0;
}

// A part's new sum: here, beside the sum info it reads (whether the line
// rounds its parts), which the parts' own code does not include.
void TDiscPartInfo::ChangeSum(bool& roundBroken, TMoney value) {
  roundBroken = false;
  TDiscountItem* line = FSumInfo ? FSumInfo->GetLine() : nullptr;
  TDiscount* discount = line ? line->GetDiscount() : nullptr;
  const TMoneyRoundRule rule = discount ? discount->FRoundRule : rr1Cent;
  if (FSumInfo && FSumInfo->RoundingWanted) {
    SetSum(RoundMoneySigned(rule, rrAllUp, value));
    return;
  }
  const TMoney old = GetSum();
  if (value == old) return;
  SetSum(value);
  const TMoney change(value.value - old.value);
  roundBroken = RoundMoneySigned(rule, rrAllUp, change) != change;
}

// ---- the calculator's steps -----------------------------------------------------------------

namespace {

// The dishes of the container's lines, in line order.
std::vector<TDish*> DishesOf(TOrderSessions* sessions) {
  std::vector<TDish*> dishes;
  for (int32_t i = 0; sessions && i < sessions->GetLineCount(); ++i)
    // A combo is discounted through its components, which carry its price
    // in shares; counting the combo too would discount it twice.
    if (auto* dish = dynamic_cast<TDish*>(sessions->GetLine(i)); dish && !dish->GetIsCombo()) dishes.push_back(dish);
  return dishes;
}

// Quantity and discount base of the dish's bindings the line may act on;
// false when it may act on none.
bool AddDishTotals(TDiscountItem* line, TDish* dish, TDetailQuery& into) {
  bool any = false;
  tPayBindings* bindings = dish->GetPayBindings();
  for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (!b || !b->CanApplyDiscount(line)) continue;
    into.Quantity = TQuantity(into.Quantity.value + b->Quantity.value);
    into.Amount = TMoney(into.Amount.value + b->GetDiscountBase(line).value);
    any = true;
  }
  return any;
}

}  // namespace

void TCalculator::CalcDiscountSum(TDiscountSumInfo* info) {
  if (!info || info->Calculated || info->Fixed) return;
  TDiscountItem* line = info->GetLine();
  TDiscount* discount = line ? line->GetDiscount() : nullptr;
  info->Detail = nullptr;
  info->Sum = TMoney(0);
  info->Base = TMoney(0);
  info->DishCount = 0;
  if (!discount) return;
  TOrder* order = OrderOfLine(line);
  TDetailQuery totals;
  totals.Guests = GuestsOf(order);
  totals.GuestType = GuestTypeOf(order);
  totals.BonusType = line->BonusType;
  totals.UOT = order ? order->UOT : 0;
  totals.RoundCurrency = line->ChargeSource == chsRoundCurr;
  // The dishes the line covers; a line on one dish that is not a combo is
  // decided by that dish alone.
  std::vector<TDish*> covered;
  if (line->Localization == chlDish && line->GetDish() && !line->GetDish()->GetComboDish() &&
      line->ChargeSource != chsComboDisc)
    covered.push_back(line->GetDish());
  else
    for (TDish* dish : DishesOf(FSessions))
      if (CoversDish(line, dish)) covered.push_back(dish);
  for (TDish* dish : covered)
    if (AddDishTotals(line, dish, totals)) ++info->DishCount;
  const bool percent = discount->GetCountType() == ctPercent;
  info->Detail = percent ? ChoosePercentDetail(discount, totals) : ChooseAmountDetail(discount, {totals});
  const TMoneyRoundRule rule =
      EffectiveRoundRule(discount, FBaseCurrency ? FBaseCurrency->FRoundRule : rr1Cent);
  const bool rounding = !IsNoMoneyRounding(rule) && FCashState && FCashState->GetParamBool(kParamDiscountRounding);
  const TRoundRule method = FBaseCurrency ? FBaseCurrency->FRoundMethod : rrMath;
  int64_t sum = 0;
  if (percent && info->Detail) {
    // The percent of the whole base, rounded once: the shares of the
    // dishes are cut from it when the sum is distributed.
    sum = MoneyPercent(info->Detail->GetDPercent().value, method, totals.Amount).value;
  } else if (info->Detail) {
    // An amount gives at most what the dishes it covers are worth.
    const int64_t amount = info->Detail->GetAmount().value, whole = totals.Amount.value;
    sum = amount < 0 ? std::max(amount, -whole) : amount;
  }
  info->RoundingWanted = rounding;
  if (rounding) sum = RoundMoneySigned(rule, method, TMoney(sum)).value;
  info->Sum = TMoney(sum);
  info->Base = totals.Amount;
  RememberSum(info, percent, rule);
  info->Calculated = true;
}

void TCalculator::CalcDiscounts(bool, TVisit*) {
  for (int32_t i = 0; i < FWorkList.Count(); ++i) FWorkList.Item(i)->Calculated = false;
  for (int32_t i = 0; i < FWorkList.Count(); ++i) {
    TDiscountSumInfo* info = FWorkList.Item(i);
    CalcDiscountSum(info);
    if (!info->Fixed) WriteBack(info);
  }
}

}  // namespace qv
