#include "calc/discsums.h"
#include "base/object/cachedcast.h"

#include <algorithm>
#include <array>

#include "base/errors/coded.h"
#include "base/text/qvutils.h"
#include "calc/adddisc.h"
#include "calc/bindmerge.h"
#include "calc/calculator.h"
#include "calc/discsum.h"
#include "calc/discwalk.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "catalogue/menuitems.h"
#include "catalogue/restaurants.h"
#include "catalogue/stations.h"
#include "orders/bindings.h"
#include "orders/cashstate.h"
#include "orders/cashstateutil.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/sessions.h"
#include "refs/model/refindex.h"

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
  // A detail of one restaurant, concept, franchise or region: the one the
  // order is served in, or a region around it.
  if (int32_t(d->FDetailRestaurant) != 0 && int32_t(d->FDetailRestaurant) != q.Restaurant) return false;
  if (d->FDetailConcept != 0 && d->FDetailConcept != q.Concept) return false;
  if (d->FDetailFranchise != 0 && d->FDetailFranchise != q.Franchise) return false;
  if (d->FDetailRegion != 0 && (q.Region == 0 || !RegionContains(d->FDetailRegion, q.Region))) return false;
  return true;
}

// A detail names a category by its ident; dishes are counted by the
// category's number within its classification.
int32_t CategoryNumber(TDiscountDetail* d) { return int32_t(d->GetCategory()) & 0xFF; }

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
    auto* d = CachedCast<TDiscountDetail*>(*it);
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

void ServedAt(TDetailQuery& query) {
  TCashGroup* group = GetCurrentCashGroup();
  query.Restaurant = group ? int32_t(group->GetLink_Restaurant()) : 0;
  auto* restaurant = query.Restaurant ? CachedCast<TQV7Restaurant*>(FindReferentItem(kRefRestaurants, query.Restaurant, false))
                                      : nullptr;
  query.Concept = restaurant ? int32_t(restaurant->FConcept) : 0;
  query.Franchise = restaurant ? int32_t(restaurant->FFranchise) : 0;
  query.Region = restaurant ? int32_t(restaurant->FRegion) : 0;
}

TDiscountDetail* ChoosePercentDetail(TDiscount* discount, const TDetailQuery& query) {
  return ChooseFromLast(
      discount,
      [&](TDiscountDetail* d) { return CategoryNumber(d) == query.Category && DetailQualifies(d, query, true); },
      [&](TDiscountDetail* d) { return PercentGives(discount, d, query.BonusType); });
}

TDiscountDetail* ChooseAmountDetail(TDiscount* discount, const std::vector<TDetailQuery>& categories) {
  if (categories.empty()) return nullptr;
  return ChooseFromLast(
      discount,
      [&](TDiscountDetail* d) {
        for (const TDetailQuery& q : categories)
          if (CategoryNumber(d) == q.Category && DetailQualifies(d, q, false)) return true;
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

namespace {

// Charges whose amount is set by the step that made them, never from details.
bool OwnAmountCharge(TChargeSource s) {
  return s == chsChangeTip || s == chsFiscDeposit || s == chsDelPrepay || s == chsReturnManual;
}

// What the order tells a line about the guests it was computed for.
void WriteGuests(TDiscountItem* line) {
  TOrder* order = OrderOfLine(line);
  line->GuestType = GuestTypeOf(order);
  line->GuestCnt = GuestsOf(order);
  line->COT = order ? order->GetCOT() : 0;
  line->UOT = order ? order->UOT : 0;
}

}  // namespace

void WriteBack(TDiscountSumInfo* info) {
  TDiscountItem* line = info->GetLine();
  TDiscount* discount = line->GetDiscount();
  if (line->GetIsCharge() && EffectivePartCount(info) == 0 && line->CountType == ctAmount &&
      !(discount && ZeroStillActs(discount))) {
    // A charge that no detail of a dish carries charges its own amount.
    if (line->SrcAmount > line->MaxAmount && line->MaxAmount.value > 0) line->SrcAmount = line->MaxAmount;
    line->CalcAmount = line->SrcAmount;
    return;
  }
  int64_t value = info->Sum.value, base = info->Base.value;
  for (int32_t i = 0; i < info->Parts.Count(); ++i) {
    TDiscPartInfo* part = info->Parts.Item(i);
    value += part->GetSum().value;
    if (PartIsEffective(info, part)) base += part->BaseSum.value;
  }
  if (line->CalcAmount.value == value && line->DiscountBase.value == base) return;
  line->CalcAmount = TMoney(value);
  if (line->GetIsCharge() && line->SrcAmount.value == 0 && line->CountType == ctAmount &&
      !OwnAmountCharge(line->ChargeSource))
    line->SrcAmount = line->CalcAmount;
  line->DiscountBase = TMoney(base);
  WriteGuests(line);
}

bool PartIsEffective(TDiscountSumInfo* info, TDiscPartInfo* part) {
  TDiscountItem* line = info ? info->GetLine() : nullptr;
  TDiscPartItem* item = part ? part->GetPartItem() : nullptr;
  TDiscount* discount = line ? line->GetDiscount() : nullptr;
  if (!line || !discount) return false;
  tPayBinding* binding = item ? item->GetBinding() : nullptr;
  auto* detail = CachedCast<TDiscountDetail*>(part->Detail);
  if (detail && part->Active && !part->Excluded) {
    // A card's discount acts on what the card pays, or on every dish when
    // its currency says so.
    const bool paid = line->ChargeSource != chsPay || info->AllDishes ||
                      (binding && binding->GetCurrLine() && binding->GetCurrLine()->GetDiscLine() == line);
    if (paid) {
      const bool gives = discount->GetCountType() == ctPercent
                             ? detail->GetDPercent().value != 0 || (line->ValueChanged && line->SrcAmount.value != 0)
                             : detail->GetAmount().value != 0 || line->SrcAmount.value != 0;
      if (gives || discount->GetFlag(dfZeroAct)) return true;
    }
  }
  TDish* dish = binding ? binding->GetDish() : nullptr;
  if (part->IsComboDiscount && dish && dish->GetComboDish() && dish->GetComboDish()->ComboDiscUNI == line->GetUNI())
    return true;
  return line->ChargeSource == chsPayAsDiscount && binding && binding->CanApplyDiscount(line);
}

int32_t EffectivePartCount(TDiscountSumInfo* info) {
  int32_t count = 0;
  for (int32_t i = 0; info && i < info->Parts.Count(); ++i)
    if (PartIsEffective(info, info->Parts.Item(i))) ++count;
  return count;
}

bool TDiscPartInfo::IsPlainDiscount() const {
  return !IsCharge && !IsComboDiscount && !(FSumInfo && FSumInfo->RedistributionWanted);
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
  for (TCheckItem* line : OrderLines(sessions))
    // A combo is discounted through its components, which carry its price
    // in shares; counting the combo too would discount it twice.
    if (auto* dish = CachedCast<TDish*>(line); dish && !dish->GetIsCombo()) dishes.push_back(dish);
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

namespace {

// On: the order is divided among the seats by price (else by quantity).
constexpr int32_t kParamSeatDivision = 45;

tErrorDescriptor erMarkupDistributable{.Code = 3026, .SkipOSError = true,
                                       .Text = "Markup %s(%d) with fiscal group set must be undistributable"};

// The classification whose categories the line's details are chosen by: the
// discount's own, or for a payment taken as a discount its currency's group.
int32_t ClassificationOf(TDiscountSumInfo* info, TDiscount* discount) {
  TDiscountItem* line = info->GetLine();
  if (line->ChargeSource == chsPayAsDiscount && info->GetCurrency())
    return int32_t(info->GetCurrency()->GetGroup()) & ~0xFF;
  return int32_t(discount->FClassification) & ~0xFF;
}

// The number within the classification of the category that holds the
// dish's menu item (a combo component's through its combo); 0 for none.
int32_t CategoryOfDish(TDish* dish, int32_t classification) {
  if (classification == 0) return 0;
  TDish* combo = dish->GetComboDish();
  TQV7MenuItem* item = combo ? combo->GetMenuItem() : dish->GetMenuItem();
  return item ? item->GetCategory(classification) & 0xFF : 0;
}

// The sum of the live bindings' prices of a dish.
int64_t BoundPrices(TDish* dish) {
  int64_t sum = 0;
  tPayBindings* bindings = dish->GetPayBindings();
  for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i)
    if (tPayBinding* b = bindings->GetBinding(i); b && !b->IsInState(disDeleted)) sum += b->GetPriceSum().value;
  return sum;
}

// A line localised on a seat is computed once the order is divided by seats.
bool SeatLocalised(TDiscountItem* line) {
  return line->Localization == chlOrderSeat || line->Localization == chlVisitSeat;
}

}  // namespace

void TCalculator::CalcDiscountSum(TDiscountSumInfo* info) {
  if (!info || info->Calculated || info->Fixed) return;
  TDiscountItem* line = info->GetLine();
  TDiscount* discount = line ? line->GetDiscount() : nullptr;
  info->Detail = nullptr;
  info->CategoryDetails.fill(nullptr);
  info->Sum = TMoney(0);
  info->Base = TMoney(0);
  info->DishCount = 0;
  if (!discount) return;
  TOrder* order = OrderOfLine(line);
  TDetailQuery guests;
  guests.Guests = GuestsOf(order);
  guests.GuestType = GuestTypeOf(order);
  guests.BonusType = line->BonusType;
  guests.UOT = order ? order->UOT : 0;
  guests.RoundCurrency = line->ChargeSource == chsRoundCurr;
  ServedAt(guests);
  // The dishes the line covers; a line on one dish that is not a combo is
  // decided by that dish alone.
  std::vector<TDish*> covered;
  if (line->Localization == chlDish && line->GetDish() && !line->GetDish()->GetComboDish() &&
      line->ChargeSource != chsComboDisc)
    covered.push_back(line->GetDish());
  else
    for (TDish* dish : DishesOf(FSessions))
      if (CoversDish(line, dish)) covered.push_back(dish);
  // The sessions whose dishes the discount may act on: a dish of another
  // session counts for the choice of the detail but gives nothing. A combo's
  // and a payment's own discount act wherever their combo or payment is.
  const bool everywhere = !FCashState || line->ChargeSource == chsComboDisc || line->ChargeSource == chsPayAsDiscount;
  std::vector<TOrderSession*> acting;
  if (!everywhere) acting = TAddDisc::SessionsWhereDiscountActs(discount, line->ChargeSource, FSessions, FCashState);
  auto acts = [&](TDish* dish) {
    return everywhere || std::find(acting.begin(), acting.end(), dish->GetSessionObj()) != acting.end();
  };
  // The totals of each category the covered dishes lie in, and of those the
  // discount acts on.
  const int32_t classification = ClassificationOf(info, discount);
  std::array<TDetailQuery, 256> totals;
  std::array<bool, 256> present{};
  std::array<int64_t, 256> actingAmount{};
  std::array<bool, 256> actingPresent{};
  for (TDetailQuery& t : totals) t = guests;
  for (TDish* dish : covered) {
    const int32_t category = CategoryOfDish(dish, classification);
    totals[size_t(category)].Category = category;
    const int64_t before = totals[size_t(category)].Amount.value;
    if (!AddDishTotals(line, dish, totals[size_t(category)])) continue;
    present[size_t(category)] = true;
    ++info->DishCount;
    if (!acts(dish)) continue;
    actingAmount[size_t(category)] += totals[size_t(category)].Amount.value - before;
    actingPresent[size_t(category)] = true;
  }
  const bool percent = discount->GetCountType() == ctPercent;
  const TMoneyRoundRule rule = EffectiveRoundRule(discount, FBaseCurrency ? FBaseCurrency->FRoundRule : rr1Cent);
  const bool rounding = !IsNoMoneyRounding(rule) && FCashState && FCashState->GetParamBool(kParamDiscountRounding);
  const TRoundRule method = FBaseCurrency ? FBaseCurrency->FRoundMethod : rrMath;
  int64_t sum = 0, base = 0;
  if (percent) {
    // Each category by its own detail, or all dishes by one without a
    // classification; the percent of each base is rounded once: the shares
    // of the dishes are cut from it when the sum is distributed.
    TDetailQuery all = guests;
    int64_t allActing = 0;
    for (size_t c = 0; c < totals.size(); ++c) {
      if (!present[c]) continue;
      all.Quantity = TQuantity(all.Quantity.value + totals[c].Quantity.value);
      all.Amount = TMoney(all.Amount.value + totals[c].Amount.value);
      allActing += actingAmount[c];
    }
    if (classification == 0) {
      info->CategoryDetails[0] = ChoosePercentDetail(discount, all);
      if (info->CategoryDetails[0])
        sum = MoneyPercent(info->CategoryDetails[0]->GetDPercent().value, method, TMoney(allActing)).value;
    } else {
      for (size_t c = 0; c < totals.size(); ++c) {
        if (!present[c]) continue;
        TDiscountDetail* detail = info->CategoryDetails[c] = ChoosePercentDetail(discount, totals[c]);
        if (detail) sum += MoneyPercent(detail->GetDPercent().value, method, TMoney(actingAmount[c])).value;
        if (detail && !info->Detail) info->Detail = detail;
      }
    }
    if (!info->Detail) info->Detail = info->CategoryDetails[0];
    base = allActing;
  } else {
    std::vector<TDetailQuery> categories;
    for (size_t c = 0; c < totals.size(); ++c)
      if (present[c]) categories.push_back(totals[c]);
    if (categories.empty()) categories.push_back(guests);
    info->Detail = ChooseAmountDetail(discount, categories);
    // An amount gives at most what the dishes of its category it acts on
    // are worth, and nothing when it acts on none.
    int64_t whole = 0;
    bool anyActing = false;
    for (const TDetailQuery& q : categories) {
      if (classification != 0 && info->Detail && q.Category != CategoryNumber(info->Detail)) continue;
      whole += actingAmount[size_t(q.Category)];
      anyActing = anyActing || actingPresent[size_t(q.Category)];
    }
    for (const TDetailQuery& q : categories) base += actingAmount[size_t(q.Category)];
    if (info->Detail && (anyActing || covered.empty())) {
      const int64_t amount = info->Detail->GetAmount().value;
      sum = amount < 0 ? std::max(amount, -whole) : amount;
      for (const TDetailQuery& q : categories) info->CategoryDetails[size_t(q.Category)] = info->Detail;
    }
  }
  info->RoundingWanted = rounding;
  if (rounding) sum = RoundMoneySigned(rule, method, TMoney(sum)).value;
  info->Sum = TMoney(sum);
  info->Base = TMoney(base);
  RememberSum(info, percent, rule);
  if (!line->GetIsCharge() && line->ChargeSource != chsPayAsDiscount) {
    std::vector<TCoveredDish> dishes;
    // Parts only on the dishes the discount acts on: the others chose the
    // detail but give nothing.
    for (TDish* dish : covered)
      if (acts(dish)) dishes.push_back({dish, CategoryOfDish(dish, classification)});
    MakeDishParts(info, dishes);
  }
  info->Calculated = true;
  // A charge counted as an amount that no dish's part carries takes its
  // amount from its detail.
  if (line->GetIsCharge() && !OwnAmountCharge(line->ChargeSource) && line->CountType == ctAmount &&
      EffectivePartCount(info) == 0) {
    line->DiscountBase = info->Base;
    WriteGuests(line);
    if (info->Detail) {
      line->SrcAmount = info->Detail->GetAmount();
      line->CalcAmount = RoundMoneySigned(rule, method, info->Detail->GetAmount());
    } else {
      line->CalcAmount = info->Sum;
    }
  }
}

void TCalculator::DivideOrderBySeats() {
  if (FSeatsDivided) return;
  FSeatsDivided = true;
  SplitSharedDishes(FSessions, GuestSeats(), FCashState && FCashState->GetParamValue(kParamSeatDivision) == 1);
}

void TCalculator::SpreadCharge(TDiscountSumInfo* info) { SpreadCharge(info, info->GetLine()->Seat, false, false); }

void TCalculator::SpreadCharge(TDiscountSumInfo* info, uint8_t seat, bool bySeats, bool forced) {
  TDiscountItem* line = info->GetLine();
  if (line->Seat != 0 && seat != 0 && line->Seat != seat) return;
  auto* charge = CachedCast<tChargeLine*>(line);
  if (!charge) {
    TDiscount* discount = line->GetDiscount();
    RaiseCodedError(erMarkupDistributable,
                    {discount ? discount->Name() : std::string(), discount ? discount->GetCode() : 0});
  }
  DistributeDiscountSum(info);
  // A tip, deposit, prepay or return charges what the step that made it set.
  if (!OwnAmountCharge(charge->ChargeSource)) WriteBack(info);
  UpdateChargeDish(charge, seat, bySeats, forced);
  charge->CalcAmount = TMoney(0);
  info->Calculated = true;
}

void TCalculator::UpdateChargeDish(tChargeLine* charge, uint8_t seat, bool bySeats, bool forced) {
  TDish* dish = charge->FindChargeDish();
  if (!dish || (!forced && BoundPrices(dish) == charge->CalcAmount.value)) return;
  // The charge is paid as a dish of its own: its price is what it charges.
  dish->SetPrice(charge->CalcAmount);
  dish->PRListSum = dish->GetPrice();
  dish->CalcPriceListSum(false);
  dish->SetModified(true);
  PrepareToCalc(dish->GetPayBindings(), seat, false, false);
  if (bySeats && charge->Seat == 0) {
    std::array<int64_t, 256> held{}, results{};
    SplitBindingsBySeats(FSessions, dish->GetPayBindings(), nullptr,
                         FCashState && FCashState->GetParamValue(kParamSeatDivision) == 1, held, results,
                         GuestSeats());
  }
}

void TCalculator::CalcMinAmountCharge(TDiscountSumInfo* info, uint8_t seat, bool bySeats) {
  auto* charge = CachedCast<tChargeLine*>(info->GetLine());
  if (!charge) return;
  TDish* own = charge->FindChargeDish();
  int64_t worth = 0;
  for (TDish* dish : DishesOf(FSessions)) {
    if (dish == own || !CoversDish(charge, dish)) continue;
    // The charges of the payment and of the other minimums are no spending.
    if (tChargeLine* other = dish->GetChargeLine(); other && (OwnAmountCharge(other->ChargeSource) ||
                                                              other->ChargeSource == chsMinAmount))
      continue;
    if (charge->Seat == 0 || dish->Seat == charge->Seat) {
      worth += dish->PRListSum.value;
      continue;
    }
    // Of a dish shared with other seats only what this seat holds.
    tPayBindings* bindings = dish->GetPayBindings();
    for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i)
      if (tPayBinding* b = bindings->GetBinding(i); b && !b->IsInState(disDeleted) && b->Seat == charge->Seat)
        worth += b->GetPriceSum().value;
  }
  charge->CalcAmount = TMoney(std::max<int64_t>(charge->SrcAmount.value - worth, 0));
  UpdateChargeDish(charge, seat, bySeats, false);
  info->Calculated = true;
}

void TCalculator::CalcDiscounts(bool bySeats, TVisit*) {
  FSeatsDivided = false;
  for (int32_t i = 0; i < FWorkList.Count(); ++i) FWorkList.Item(i)->Calculated = false;
  // Charges first: their dishes are spent on by the discounts after them.
  for (int32_t i = 0; i < FWorkList.Count(); ++i) {
    TDiscountSumInfo* info = FWorkList.Item(i);
    TDiscountItem* line = info->GetLine();
    if (!line->GetIsCharge() || OwnAmountCharge(line->ChargeSource) || line->ChargeSource == chsMinAmount ||
        info->Fixed)
      continue;
    if (bySeats) DivideOrderBySeats();
    CalcDiscountSum(info);
    SpreadCharge(info, line->Seat, bySeats, false);
  }
  bool seatDiscounts = false, seatMinimums = false, orderMinimums = false;
  for (int32_t i = 0; i < FWorkList.Count(); ++i) {
    TDiscountSumInfo* info = FWorkList.Item(i);
    TDiscountItem* line = info->GetLine();
    if (line->ChargeSource == chsMinAmount) {
      (line->Seat != 0 ? seatMinimums : orderMinimums) = true;
    } else if (SeatLocalised(line)) {
      seatDiscounts = true;
    } else if (!line->GetIsCharge()) {
      CalcDiscountSum(info);
      if (!info->Fixed) WriteBack(info);
    }
  }
  if (bySeats || seatDiscounts) {
    DivideOrderBySeats();
    for (int32_t i = 0; i < FWorkList.Count(); ++i)
      if (TDiscountSumInfo* info = FWorkList.Item(i); SeatLocalised(info->GetLine()) &&
                                                      info->GetLine()->ChargeSource != chsMinAmount) {
        CalcDiscountSum(info);
        if (!info->Fixed) WriteBack(info);
      }
  }
  // The seats' minimums before the order's: an order minimum counts what
  // the seats were charged.
  for (const bool seatLevel : {true, false}) {
    if (!(seatLevel ? seatMinimums : orderMinimums)) continue;
    for (int32_t i = 0; i < FWorkList.Count(); ++i)
      if (TDiscountSumInfo* info = FWorkList.Item(i);
          info->GetLine()->ChargeSource == chsMinAmount && (info->GetLine()->Seat != 0) == seatLevel)
        CalcMinAmountCharge(info, info->GetLine()->Seat, bySeats);
  }
  PrepareDiscPartCombinations();
  BindingChanged = true;
  DiscountsPending = true;
}

}  // namespace qv
