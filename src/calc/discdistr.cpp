#include "calc/discdistr.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "base/object/assertion.h"
#include "base/text/qvutils.h"
#include "calc/bindmerge.h"
#include "calc/calclog.h"
#include "calc/calculator.h"
#include "calc/disccomp.h"
#include "calc/discsum.h"
#include "calc/discsums.h"
#include "calc/dishsplit.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "catalogue/taxes.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "refs/model/refindex.h"

namespace qv {

TQuantity DiscountedQuantity(TDiscountDetail* detail, TQuantity before, TQuantity quantity) {
  if (!detail || !detail->FFlags.Contains(ddfFromQnt) || quantity.value <= 0) return quantity;
  const int64_t from = detail->FFromQnt.value, had = std::max<int64_t>(before.value, 0);
  const int64_t total = had + quantity.value;
  if (from <= 0) return quantity;
  int64_t units = 0;
  switch (detail->FUseQntType) {
    case qtEachFromQnt:
      // One unit for every group completed within this dish; a group that
      // earlier dishes began counts for the dish that completes it.
      units = (total / from - had / from) * 1000;
      break;
    case qtOnlyOne:
      units = had >= from ? 0 : std::min<int64_t>(total / from, 1) * 1000;
      break;
    case qtFromQntExcess:
      units = total - std::max(had, from);
      break;
    case qtAll:
      units = quantity.value;
      break;
  }
  return TQuantity(std::clamp<int64_t>(units, 0, quantity.value));
}

TQuantity LeadingAlikeUnits(TDiscountDetail* detail, TQuantity before, TQuantity quantity) {
  if (before.value % 1000 != 0 || quantity.value % 1000 != 0) return TQuantity(0);
  auto discountedUpTo = [&](int64_t units) {
    return DiscountedQuantity(detail, before, TQuantity(units * 1000)).value;
  };
  const int64_t units = quantity.value / 1000;
  const bool first = discountedUpTo(1) > 0;
  int64_t alike = 1;
  while (alike < units && (discountedUpTo(alike + 1) > discountedUpTo(alike)) == first) ++alike;
  return TQuantity(alike * 1000);
}

namespace {

// The discount parts of the dish's bindings that are not deleted, those of
// the line with skipUNI left out (0 leaves none out).
int64_t DishPartsSum(TDish* dish, int32_t skipUNI) {
  int64_t sum = 0;
  tPayBindings* bindings = dish ? dish->GetPayBindings() : nullptr;
  for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (!b || b->IsInState(disDeleted)) continue;
    tDiscParts* parts = b->GetDiscParts();
    for (int32_t j = 0; j < parts->GetCount(); ++j)
      if (TDiscPartItem* part = parts->GetPart(j); part && (skipUNI == 0 || part->DiscLineUNI != skipUNI))
        sum += part->Sum.value;
  }
  return sum;
}

}  // namespace

TMoney DishSumWithDiscounts(TDish* dish) { return dish ? dish->GetSumWithDiscounts() : TMoney(0); }

TMoney DishSumWithOtherDiscounts(TDish* dish, int32_t lineUNI) {
  if (!dish) return TMoney(0);
  int64_t sum = dish->PRListSum.value;
  TComboItemList* components = dish->GetComboItems();
  if (components->GetCount() == 0) return TMoney(sum + DishPartsSum(dish, lineUNI));
  for (int32_t i = 0; i < components->GetCount(); ++i) sum += DishPartsSum(components->GetDish(i), lineUNI);
  return TMoney(sum);
}

namespace {

// Whether a line that discounts some units of a dish may cut the dish in
// two: a line of the dish's own, payments, combos, closed or fixed lines,
// portions and time tariffs stay whole, and a seat's line cuts only a
// dish of a seat.
bool MaySplitFor(TDiscountItem* line, TDish* dish) {
  if (line->Localization == chlDish || line->GetDish() != nullptr) return false;
  if (line->ChargeSource == chsPay || line->ChargeSource == chsComboDisc || line->ChargeSource == chsPayAsDiscount)
    return false;
  if (dish->IsInState(disClosed) || dynamic_cast<TPortion*>(dish) || dish->GetIsTariff() || dish->GetIsComboComp() ||
      dish->GetIsCombo())
    return false;
  if ((line->Localization == chlOrderSeat || line->Localization == chlVisitSeat) && dish->Seat == 0) return false;
  tPayBindings* bindings = dish->GetPayBindings();
  for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i)
    if (tPayBinding* b = bindings->GetBinding(i); b && b->IsInState(disFixed)) return false;
  return true;
}

// The bindings of a dish a line may still act on.
std::vector<tPayBinding*> DiscountableBindings(TDiscountItem* line, TDish* dish) {
  std::vector<tPayBinding*> result;
  tPayBindings* bindings = dish->GetPayBindings();
  for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i)
    if (tPayBinding* b = bindings->GetBinding(i); b && IsOpenBinding(b) && b->CanApplyDiscount(line))
      result.push_back(b);
  return result;
}

// A binding fixed with its currency line keeps what its parts hold.
bool KeepsItsParts(tPayBinding* binding) { return binding && binding->GetCurrLine() != nullptr; }

// A line whose discount places its surplus on other dishes (and acts on
// more than one dish) gives way, on a binding too small for every line, to
// the lines that cannot.
bool MayTakeSurplus(TDiscountItem* line) {
  TDiscount* discount = line ? line->GetDiscount() : nullptr;
  return discount && discount->GetSurplusDistrMode() != mdmNone && line->Localization != chlDish;
}

// The part of the line on the binding with its working info, made when
// missing.
TDiscPartInfo* PartInfoOn(TDiscountSumInfo* info, tPayBinding* binding, TDiscountDetail* detail) {
  TDiscountItem* line = info->GetLine();
  TDiscPartItem* part = binding->GetDiscParts()->FindByDiscount(line);
  const bool made = !part;
  if (made) part = AddDiscPart(binding, line);
  // A part just made has no info yet: the search of every info of the line
  // is for a part found.
  TDiscPartInfo* partInfo = made ? nullptr : info->Parts.FindByPart(part);
  if (!partInfo) partInfo = info->Parts.Add(std::make_unique<TDiscPartInfo>(part, info, detail));
  partInfo->Detail = detail;
  partInfo->Active = true;
  return partInfo;
}

}  // namespace

void TCalculator::MakeDishParts(TDiscountSumInfo* info, const std::vector<TCoveredDish>& covered) {
  TDiscountItem* line = info->GetLine();
  TDiscount* discount = line->GetDiscount();
  for (int32_t i = 0; i < info->Parts.Count(); ++i) info->Parts.Item(i)->Active = false;
  info->PartCount = 0;
  if (!discount) return;
  const bool percent = discount->GetCountType() == ctPercent;
  const TMoneyRoundRule rule = EffectiveRoundRule(discount, FBaseCurrency ? FBaseCurrency->FRoundRule : rr1Cent);
  const TRoundRule method = FBaseCurrency ? FBaseCurrency->FRoundMethod : rrMath;
  std::array<int64_t, 256> counted{};
  bool byQuantity = false, split = false;
  int64_t values = 0, carried = 0;
  for (const TCoveredDish& covers : covered) {
    TDiscountDetail* detail = info->CategoryDetails[size_t(covers.Category & 0xFF)];
    if (!detail) continue;
    const std::vector<tPayBinding*> bindings = DiscountableBindings(line, covers.Dish);
    int64_t quantity = 0, base = 0;
    for (tPayBinding* b : bindings) {
      quantity += b->Quantity.value;
      base += b->GetDiscountBase(line).value;
    }
    int64_t& before = counted[size_t(covers.Category & 0xFF)];
    TQuantity discounted(quantity);
    if (percent) {
      discounted = DiscountedQuantity(detail, TQuantity(before), TQuantity(quantity));
      byQuantity = byQuantity || detail->FFlags.Contains(ddfFromQnt);
    }
    const bool cut = discounted.value > 0 && discounted.value < quantity &&
                     quantity == covers.Dish->GetQuantity().value && MaySplitFor(line, covers.Dish) &&
                     SplitForDiscount(covers.Dish, detail, TQuantity(before), TQuantity(quantity));
    before += quantity;
    // Every dish that needs it is cut in this one pass (the units counted
    // before a dish stay the same), so a long order starts again once, not
    // once per dish.
    split = split || cut;
    if (bindings.empty() || split) continue;
    const int64_t dishBase = discounted.value == quantity || quantity == 0
                                 ? base
                                 : MoneyByQuantityRatio(rrMath, TMoney(base), discounted, TQuantity(quantity)).value;
    int64_t value = 0;
    if (percent) {
      // Each dish's value is rounded on its own; what rounding took off or
      // added goes to the next dish, so that the line adds up.
      const int64_t exact = MoneyPercent(detail->GetDPercent().value, method, TMoney(dishBase)).value + carried;
      value = info->RoundingWanted ? RoundMoneySigned(rule, method, TMoney(exact)).value : exact;
      carried = exact - value;
      if (LogOn())
        Log("Discount %s(%d) for %s(%d) -> %d for %d, error (add to next line)=%d",
            {discount->Name(), discount->GetCode(), covers.Dish->GetName(), covers.Dish->GetCode(), value, dishBase,
             carried});
    }
    values += value;
    // The dish's value over its bindings by their base, the last taking the rest.
    int64_t restValue = value, restBase = base;
    for (tPayBinding* b : bindings) {
      TDiscPartInfo* part = PartInfoOn(info, b, detail);
      const int64_t own = b->GetDiscountBase(line).value;
      const int64_t share = restBase == 0 ? restValue : MoneyByMoneyRatio(rrMath, TMoney(restValue), TMoney(own), TMoney(restBase)).value;
      restValue -= share;
      restBase -= own;
      part->InitialSum = TMoney(share);
      part->Quantity = quantity == 0 ? b->Quantity : QuantityByQuantityRatio(b->Quantity, discounted, TQuantity(quantity));
      part->BaseSum = quantity == 0 ? TMoney(own) : MoneyByQuantityRatio(rrMath, TMoney(own), discounted, TQuantity(quantity));
      ++info->PartCount;
    }
  }
  if (split) throw TNeedRecalcDiscounts();
  // Units counted from a quantity on are what the line gives; otherwise the
  // line's own sum of each category stands and its parts share it.
  if (byQuantity) info->Sum = TMoney(values);
  // What the parts hold, and the base they stand on, are the line's
  // already: the info keeps only what lies beyond them.
  for (int32_t i = 0; i < info->Parts.Count(); ++i)
    if (TDiscPartInfo* part = info->Parts.Item(i); part->GetPartItem()) {
      if (!part->Active) part->SetSum(TMoney(0));
      info->Sum = TMoney(info->Sum.value - part->GetSum().value);
      if (PartIsEffective(info, part)) info->Base = TMoney(info->Base.value - part->BaseSum.value);
    }
}

bool TCalculator::SplitForDiscount(TDish* dish, TDiscountDetail* detail, TQuantity before, TQuantity quantity) {
  // Run by run, the units the line treats alike stay on a line and the
  // rest go to a line right after it, until every line is one run: the
  // calculation then starts again once for the whole dish.
  bool cut = false;
  for (TDish* line = dish;;) {
    const TQuantity keep = LeadingAlikeUnits(detail, before, quantity);
    if (keep.value <= 0 || keep.value >= quantity.value) break;
    TDish* made = SplitDish(line, spAfterOld, nullptr, TQuantity(quantity.value - keep.value));
    if (LogOn())
      Log("Dish %s(%d) split for a discount: %d stay, %d on a new line",
          {line->GetName(), line->GetCode(), keep.value, made->GetQuantity().value});
    if (tPayBindings* bindings = line->GetPayBindings()) PrepareToCalc(bindings, 0, false, false);
    if (tPayBindings* bindings = made->GetPayBindings()) PrepareToCalc(bindings, 0, false, false);
    cut = true;
    before = TQuantity(before.value + keep.value);
    quantity = TQuantity(quantity.value - keep.value);
    line = made;
  }
  return cut;
}

void TCalculator::ResetDiscountSums(TOrderSessions* sessions) {
  std::vector<TDiscPartItem*> fixedParts;
  for (TDish* dish : VisibleDishes(sessions)) {
    tPayBindings* bindings = dish->GetPayBindings();
    for (int32_t b = 0; bindings && b < bindings->GetCount(); ++b) {
      tPayBinding* binding = bindings->GetBinding(b);
      if (!KeepsItsParts(binding) || binding->IsInState(disDeleted)) continue;
      tDiscParts* parts = binding->GetDiscParts();
      for (int32_t p = 0; p < parts->GetCount(); ++p)
        if (TDiscPartItem* part = parts->GetPart(p)) fixedParts.push_back(part);
    }
  }
  // A line taken out still holds what a fixed binding keeps of it: it comes
  // back first, so that it is reset with the others.
  for (TDiscPartItem* part : fixedParts) {
    if (FWorkList.FindByIdent(part->DiscLineUNI)) continue;
    TDiscountSumInfo* out = FDeletedList.FindByIdent(part->DiscLineUNI);
    if (!out) continue;
    out->GetLine()->ForceState(out->SavedState, false);
    out->Reused = true;
    FWorkList.Add(FDeletedList.Extract(out));
  }
  for (int32_t i = 0; i < FWorkList.Count(); ++i) {
    TDiscountSumInfo* info = FWorkList.Item(i);
    info->Sum = info->Base = info->RememberedSum = TMoney(0);
    info->Calculated = info->RedistributionWanted = false;
    info->PartCount = info->DishCount = 0;
    for (int32_t k = 0; k < info->Parts.Count(); ++k) {
      TDiscPartInfo* part = info->Parts.Item(k);
      TDiscPartItem* item = part->GetPartItem();
      tPayBinding* binding = item ? item->GetBinding() : nullptr;
      if (!binding || KeepsItsParts(binding) || binding->IsInState(disDeleted)) continue;
      part->SetSum(TMoney(0));
      item->DiscountQnt = TQuantity(0);
      item->BonusSum = TMoney(0);
      UpdatePaySum(binding);
    }
  }
  for (TDiscPartItem* part : fixedParts) {
    TDiscountSumInfo* info = FWorkList.FindByIdent(part->DiscLineUNI);
    if (!info) continue;
    if (!info->Parts.FindByPart(part)) info->Parts.Add(std::make_unique<TDiscPartInfo>(part, info, nullptr));
    ++info->PartCount;
  }
}

void TCalculator::DistributeDiscountSum(TDiscountSumInfo* info) {
  TDiscountItem* line = info ? info->GetLine() : nullptr;
  TDiscount* discount = line ? line->GetDiscount() : nullptr;
  // Charges are carried by their own dishes; a payment taken as a discount
  // is shared by what it pays.
  if (!discount || !info->Calculated || info->Fixed || line->GetIsCharge() || line->ChargeSource == chsPayAsDiscount)
    return;
  const bool percent = discount->GetCountType() == ctPercent;
  std::vector<TDiscPartInfo*> open;
  std::map<uint8_t, int64_t> keptBySeat;
  int64_t total = info->Sum.value, kept = 0, base = 0;
  bool heldOut = false;
  for (int32_t i = 0; i < info->Parts.Count(); ++i) {
    TDiscPartInfo* part = info->Parts.Item(i);
    TDiscPartItem* item = part->GetPartItem();
    if (!item) continue;
    total += item->Sum.value;
    tPayBinding* binding = item->GetBinding();
    if (KeepsItsParts(binding)) {
      kept += item->Sum.value;
      keptBySeat[binding->GetSeat()] += item->Sum.value;
    } else if (part->Active && PartIsEffective(info, part)) {
      open.push_back(part);
      base += part->BaseSum.value;
    } else {
      // A percent line gives nothing where a composition or a line taking
      // the same units left it out: that dish's value leaves the line
      // rather than going to its other dishes.
      const bool leftOut = !part->Active || part->Excluded;
      if (leftOut && percent) total -= part->InitialSum.value;
      heldOut = heldOut || leftOut;
      part->SetSum(TMoney(0));
      item->DiscountQnt = TQuantity(0);
      if (binding) UpdatePaySum(binding);
    }
  }
  if (open.empty()) {
    // A line that a composition left out wherever it acts gives nothing;
    // one with nothing to act on keeps its sum.
    info->Sum = TMoney(heldOut ? 0 : total - kept);
    WriteBack(info);
    return;
  }
  const TMoneyRoundRule rule = EffectiveRoundRule(discount, FBaseCurrency ? FBaseCurrency->FRoundRule : rr1Cent);
  const TRoundRule method = FBaseCurrency ? FBaseCurrency->FRoundMethod : rrMath;
  int64_t amount = total - kept;
  if (info->RoundingWanted) amount = RoundMoneySigned(rule, method, TMoney(amount)).value;
  if (discount->GetFlag(dfUseMaxPercent)) {
    const int64_t most = std::llabs(MoneyPercent(discount->FMaxPercent.value, method, TMoney(base)).value);
    amount = std::clamp<int64_t>(amount, -most, most);
  }
  if (line->MaxAmount.value > 0) amount = std::clamp<int64_t>(amount, -line->MaxAmount.value, line->MaxAmount.value);
  // A discount never gives more than the dishes are worth.
  if (discount->GetMode() != dmMarkup) amount = std::max(amount, -base);
  // Shares by the values the dishes were given, else by their bases, else
  // by quantity; each from what remains, in the line's step when it rounds.
  auto weightOf = [&](TDiscPartInfo* p, int which) {
    return which == 0 ? p->InitialSum.value : which == 1 ? p->BaseSum.value : p->Quantity.value;
  };
  int which = 0;
  int64_t weights = 0;
  for (; which < 3; ++which) {
    weights = 0;
    for (TDiscPartInfo* p : open) weights += weightOf(p, which);
    if (weights != 0) break;
  }
  auto inStep = [&](int64_t value) {
    return info->RoundingWanted ? RoundMoneySigned(rule, method, TMoney(value)).value : value;
  };
  // The parts over the amount; answers what they could not take.
  auto spread = [&](const std::vector<TDiscPartInfo*>& parts, int64_t given) {
    int64_t partWeights = 0;
    for (TDiscPartInfo* p : parts) partWeights += which < 3 ? weightOf(p, which) : 1;
    int64_t rest = given;
    for (size_t i = 0; i < parts.size(); ++i) {
      TDiscPartInfo* p = parts[i];
      TDiscPartItem* item = p->GetPartItem();
      tPayBinding* binding = item->GetBinding();
      const int64_t w = which < 3 ? weightOf(p, which) : 1;
      int64_t share = i + 1 == parts.size() || partWeights == 0
                          ? rest
                          : inStep(MoneyByMoneyRatio(rrMath, TMoney(rest), TMoney(w), TMoney(partWeights)).value);
      partWeights -= w;
      if (binding && share < 0) {
        // One line never takes more than the binding is worth to it (a
        // combo's component is worth its share of the combo, whatever its
        // own price); lines that together overfill a binding are cut
        // afterwards, all of them alike (FitPartsToBinding).
        share = std::max(share, -std::max<int64_t>(binding->GetDiscountBase(line).value, 0));
      }
      p->SetSum(TMoney(share));
      item->DiscountQnt = p->Quantity;
      rest -= share;
      if (binding) UpdatePaySum(binding);
    }
    return rest;
  };
  std::map<uint8_t, std::vector<TDiscPartInfo*>> bySeat;
  for (TDiscPartInfo* p : open) bySeat[p->GetPartItem()->GetBinding()->GetSeat()].push_back(p);
  int64_t rest = 0;
  if (bySeat.size() <= 1) {
    rest = spread(open, amount);
  } else {
    // Parts on several seats: each seat first gets its share of the line,
    // weighed with what the seat's fixed bindings already hold of it (which
    // is then taken off), so that every seat's receipt shows its own part in
    // the line's step; then the seat's share goes over its parts.
    struct TSeatShare {
      int64_t Weight = 0, Closed = 0;
    };
    std::map<uint8_t, TSeatShare> seats;
    int64_t whole = amount, seatWeights = 0;
    for (const auto& [seat, parts] : bySeat) {
      TSeatShare& share = seats[seat];
      for (TDiscPartInfo* p : parts) share.Weight += which < 3 ? weightOf(p, which) : 1;
      if (which == 0) {
        auto closed = keptBySeat.find(seat);
        share.Closed = closed == keptBySeat.end() ? 0 : closed->second;
        share.Weight += share.Closed;
        whole += share.Closed;
      }
      seatWeights += share.Weight;
    }
    size_t left = bySeat.size();
    for (const auto& [seat, parts] : bySeat) {
      const TSeatShare& share = seats[seat];
      int64_t seatAmount = --left == 0 || seatWeights == 0
                               ? whole
                               : inStep(MoneyByMoneyRatio(rrMath, TMoney(whole), TMoney(share.Weight),
                                                          TMoney(seatWeights)).value);
      seatWeights -= share.Weight;
      seatAmount -= share.Closed;
      // A seat whose fixed bindings took more than its share gives nothing
      // back: its parts get nothing, the other seats the rest.
      if ((amount < 0 && seatAmount > 0) || (amount > 0 && seatAmount < 0)) seatAmount = 0;
      whole -= seatAmount + share.Closed;
      rest += spread(parts, seatAmount);
    }
    rest += whole;
  }
  if (rest != 0)
    Log("Discount %s(%d): %d could not be placed on the dishes, kept as rest", {discount->Name(), discount->GetCode(), rest});
  info->Sum = TMoney(rest);
  WriteBack(info);
}

void TCalculator::DistributeDiscounts() {
  // Once per computation of the sums: the binding passes after it move the
  // parts with the money they split, and a second spreading would count
  // them again.
  if (!DiscountsPending) return;
  DiscountsPending = false;
  for (int32_t i = 0; i < FWorkList.Count(); ++i) DistributeDiscountSum(FWorkList.Item(i));
  if (!FSessions) return;
  // What the compositions hold back of each binding, and what the lines
  // together cannot take of it, leaves the lines too.
  std::vector<TDiscountSumInfo*> changed;
  TBindingDiscountLimits limits;
  LimitDishDiscounts(FSessions, limits);
  for (TDish* dish : VisibleDishes(FSessions)) {
    tPayBindings* bindings = dish->GetPayBindings();
    for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i) {
      if (FCompositionsFiled) ApplyComposition(bindings->GetBinding(i), changed);
      FitPartsToBinding(bindings->GetBinding(i), changed, limits);
    }
  }
  for (TDiscountSumInfo* info : changed) WriteBack(info);
  if (FOption223) Redistribute();
  // Payments taken as discounts: each binding a currency line pays through
  // its discount line gets its share of the payment.
  bool paysAsDiscount = false;
  for (int32_t i = 0; i < FWorkList.Count() && !paysAsDiscount; ++i)
    paysAsDiscount = FWorkList.Item(i)->GetLine() && FWorkList.Item(i)->GetLine()->ChargeSource == chsPayAsDiscount;
  if (!paysAsDiscount) return;
  for (TDish* dish : VisibleDishes(FSessions)) {
    tPayBindings* bindings = dish->GetPayBindings();
    for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i)
      if (tPayBinding* b = bindings->GetBinding(i); b && IsOpenBinding(b)) PayAsDiscountOnBinding(b);
  }
}

namespace {

void NoteChanged(std::vector<TDiscountSumInfo*>& changed, TDiscountSumInfo* info) {
  if (std::find(changed.begin(), changed.end(), info) == changed.end()) changed.push_back(info);
}

// The part gives up cut of what it holds; its line keeps it as rest.
void GiveBack(TDiscPartInfo* part, int64_t cut, std::vector<TDiscountSumInfo*>& changed) {
  if (cut == 0) return;
  part->SetSum(TMoney(part->GetSum().value + cut));
  if (part->GetSum().value == 0) part->GetPartItem()->DiscountQnt = TQuantity(0);
  TDiscountSumInfo* info = part->GetSumInfo();
  info->Sum = TMoney(info->Sum.value - cut);
  NoteChanged(changed, info);
}

}  // namespace

void TCalculator::FitPartsToBinding(tPayBinding* binding, std::vector<TDiscountSumInfo*>& changed,
                                    const TBindingDiscountLimits& limits) {
  if (!binding || !IsOpenBinding(binding) || KeepsItsParts(binding)) return;
  std::vector<TDiscPartInfo*> giving;
  int64_t given = 0;
  TQuantity widest(0);
  tDiscParts* parts = binding->GetDiscParts();
  for (int32_t j = 0; j < parts->GetCount(); ++j) {
    TDiscPartItem* item = parts->GetPart(j);
    TDiscPartInfo* part = item && item->Sum.value < 0 ? FindPartInfo(item) : nullptr;
    if (!part || !part->Active || !PartIsEffective(part->GetSumInfo(), part)) continue;
    giving.push_back(part);
    given += item->Sum.value;
    widest = TQuantity(std::max(widest.value, part->Quantity.value));
  }
  if (giving.empty()) return;
  // Lines that each cover only some units of the binding can together take
  // no more than those units are worth.
  int64_t base = binding->GetDiscountBase(nullptr).value;
  if (widest.value > 0 && widest.value < binding->Quantity.value)
    base = MoneyByQuantityRatio(rrMath, TMoney(base), widest, binding->Quantity).value;
  // Nor more than the binding's share of what its dish may be discounted.
  if (const auto limit = limits.find(binding); limit != limits.end()) base = std::min(base, limit->second);
  // What the binding's other parts (fixed, not effective, markups) hold
  // stays; the effective discounts share the room that leaves.
  const int64_t others = binding->GetDistrDiscounts().value - given;
  int64_t excess = -(std::max<int64_t>(base, 0) + others + given);
  if (excess <= 0) return;
  if (FOption223) {
    // Lines that place their surplus on other dishes give way first, those
    // on the most dishes (the most room elsewhere) before the others; what
    // they give up joins their rest for Redistribute.
    std::vector<std::pair<int32_t, TDiscPartInfo*>> yielding;
    for (TDiscPartInfo* part : giving)
      if (MayTakeSurplus(part->GetPartItem()->GetDiscountLine()))
        yielding.emplace_back(EffectivePartCount(part->GetSumInfo()), part);
    std::stable_sort(yielding.begin(), yielding.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second->GetIdent() < b.second->GetIdent();
    });
    for (const auto& [count, part] : yielding) {
      if (excess <= 0) break;
      const int64_t cut = std::min(excess, -part->GetSum().value);
      GiveBack(part, cut, changed);
      given += cut;
      excess -= cut;
    }
  }
  if (excess > 0) {
    // The lines still overfill the binding: every one is cut alike, in
    // proportion to what it holds, the last taking the rest, so that no line
    // keeps its full share because it was spread first.
    Log("Discounts on %s(%d) exceed its base by %d: cut in proportion",
        {binding->GetDish()->GetName(), binding->GetDish()->GetCode(), excess});
    int64_t target = given + excess, weights = given;
    for (size_t k = 0; k < giving.size(); ++k) {
      TDiscPartInfo* part = giving[k];
      const int64_t held = part->GetSum().value;
      if (held >= 0) continue;
      const bool last = std::none_of(giving.begin() + std::ptrdiff_t(k) + 1, giving.end(),
                                     [](TDiscPartInfo* p) { return p->GetSum().value < 0; });
      const int64_t share =
          last || weights == 0 ? target : MoneyByMoneyRatio(rrMath, TMoney(target), TMoney(held), TMoney(weights)).value;
      weights -= held;
      target -= share;
      GiveBack(part, share - held, changed);
    }
  }
  UpdatePaySum(binding);
}

TMoney TCalculator::PayAsDiscountShare(TDiscountSumInfo* info, tPayBinding* binding, bool bySeat) {
  TDiscountItem* line = info ? info->GetLine() : nullptr;
  TDish* dish = binding ? binding->GetDish() : nullptr;
  if (!line || !dish) return TMoney(0);
  int64_t amount = 0;
  if (line->ChargeSource == chsPayAsDiscount) {
    // What the payment pays of the dish: the dish's bindings on a currency
    // line of the payment's currency. Only a currency kept off the fiscal
    // receipt turns it into a discount.
    auto* pay = line->PayUNI == 0 || !FSessions
                    ? nullptr
                    : dynamic_cast<TPayLine*>(FindOrderLine(FSessions, line->PayUNI, TPayLine::ClassInfo()));
    TCurrency* currency = pay ? pay->GetCurrency() : nullptr;
    if (!currency || !currency->GetFlag(cfReserveFiscal)) return TMoney(0);
    tPayBindings* bindings = dish->GetPayBindings();
    for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i) {
      tPayBinding* b = bindings->GetBinding(i);
      TCheckCurrLine* currLine = b ? b->GetCurrLine() : nullptr;
      if (currLine && !b->IsInState(disDeleted) && currLine->GetCurrency() == currency) amount += b->GetPaySum().value;
    }
  } else {
    amount = DishSumWithDiscounts(dish).value;
  }
  if (amount <= 0) return TMoney(0);
  // Over the dish's active bindings (of the binding's seat) by price, each
  // share from what remains.
  std::vector<tPayBinding*> over;
  int64_t prices = 0;
  tPayBindings* bindings = dish->GetPayBindings();
  for (int32_t i = 0; bindings && i < bindings->GetCount(); ++i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (!b || !b->IsActive() || (bySeat && b->GetSeat() != binding->GetSeat())) continue;
    over.push_back(b);
    prices += b->GetPriceSum().value;
  }
  for (size_t i = 0; i < over.size(); ++i) {
    const int64_t price = over[i]->GetPriceSum().value;
    const int64_t share = i + 1 == over.size() || prices == 0
                              ? amount
                              : MoneyByMoneyRatio(rrMath, TMoney(amount), TMoney(price), TMoney(prices)).value;
    if (over[i] == binding) return TMoney(share);
    amount -= share;
    prices -= price;
  }
  return TMoney(0);
}

bool TCalculator::PayAsDiscountOnBinding(tPayBinding* binding) {
  TCheckCurrLine* currLine = binding ? binding->GetCurrLine() : nullptr;
  TDiscountItem* line = currLine ? currLine->GetDiscLine() : nullptr;
  TDiscountSumInfo* info = line ? FWorkList.FindByLine(line) : nullptr;
  TDiscPartItem* part = info ? binding->GetDiscParts()->FindByDiscount(line) : nullptr;
  TDiscPartInfo* partInfo = part ? info->Parts.FindByPart(part) : nullptr;
  if (!partInfo || !PartIsEffective(info, partInfo) || part->Sum.value != 0) return false;
  QV_ASSERT(!FOption223, kCalcAssertModule, "Assertion failure: a payment taken as a discount in redistribution mode");
  // The binding-mode parameter set: the payment is shared within the seat.
  const TMoney share = PayAsDiscountShare(info, binding, FBindingMode != 0);
  if (share.value == 0) return false;
  partInfo->SetSum(TMoney(-share.value));
  part->DiscountQnt = binding->Quantity;
  std::vector<TDiscountSumInfo*> changed{info};
  ApplyComposition(binding, changed);
  for (TDiscountSumInfo* each : changed) WriteBack(each);
  UpdatePaySum(binding);
  BindingChanged = true;
  return true;
}

namespace {

// The priority of the dish's menu category (its tax dish type): dishes of
// a higher one take a redistributed rest first.
int32_t MenuCategoryPriority(TDish* dish) {
  auto* type = dynamic_cast<TTaxDishType*>(FindReferentItem(35, dish->iTaxDishType, true));
  return type ? type->FPriority : 0;
}

// A line whose discount has a distribution mode: its parts hold what the
// redistribution hands them, not that on top of what they held.
bool ReplacesItsParts(TDiscountSumInfo* info) {
  TDiscount* discount = info->GetLine() ? info->GetLine()->GetDiscount() : nullptr;
  return discount && discount->FDiscountDistrMode != mdmNone;
}

// The line's parts on open bindings give what they hold back to its rest;
// a line that discounts nothing keeps them (a markup is never handed on).
void TakeBackOpenParts(TDiscountSumInfo* info) {
  auto open = [](TDiscPartItem* item) {
    tPayBinding* binding = item ? item->GetBinding() : nullptr;
    return binding && IsOpenBinding(binding) && !KeepsItsParts(binding) && item->Sum.value != 0;
  };
  int64_t total = info->Sum.value;
  for (int32_t i = 0; i < info->Parts.Count(); ++i)
    if (TDiscPartItem* item = info->Parts.Item(i)->GetPartItem(); open(item)) total += item->Sum.value;
  if (total >= 0) return;
  for (int32_t i = 0; i < info->Parts.Count(); ++i) {
    TDiscPartInfo* part = info->Parts.Item(i);
    TDiscPartItem* item = part->GetPartItem();
    if (!open(item)) continue;
    tPayBinding* binding = item->GetBinding();
    info->Sum = TMoney(info->Sum.value + item->Sum.value);
    part->SetSum(TMoney(0));
    item->DiscountQnt = TQuantity(0);
    UpdatePaySum(binding);
  }
}

}  // namespace

void TCalculator::RedistributeComboRests(const std::vector<TDiscountSumInfo*>& infos) {
  for (TDish* combo : VisibleDishes(FSessions)) {
    if (!combo->GetIsCombo() || combo->GetIsComboComp()) continue;
    TComboItemList* components = combo->GetComboItems();
    for (TDiscountSumInfo* info : infos) {
      if (info->Sum.value >= 0) continue;
      TDiscountItem* line = info->GetLine();
      // The components the combo gives at no price of their own take the
      // rest first, each by the room it has left.
      struct TRoom {
        TDish* Dish;
        std::vector<TDiscPartInfo*> Parts;
        int64_t Room;
      };
      std::map<int32_t, std::vector<TRoom>, std::greater<>> groups;
      for (int32_t k = 0; k < components->GetCount(); ++k) {
        TDish* component = components->GetDish(k);
        if (!component || component->ClearSum.value != 0 || !component->IsActive()) continue;
        TRoom room{component, {}, 0};
        for (int32_t i = 0; i < info->Parts.Count(); ++i) {
          TDiscPartInfo* part = info->Parts.Item(i);
          TDiscPartItem* item = part->GetPartItem();
          tPayBinding* binding = item ? item->GetBinding() : nullptr;
          if (binding && binding->GetDish() == component && IsOpenBinding(binding) && !KeepsItsParts(binding) &&
              part->Active && PartIsEffective(info, part))
            room.Parts.push_back(part);
        }
        if (room.Parts.empty()) continue;
        room.Room = std::max<int64_t>(DishSumWithOtherDiscounts(component, line->GetUNI()).value -
                                          std::max<int64_t>(component->MinSum(TMoney(0)).value, 0),
                                      0);
        if (room.Room > 0) groups[MenuCategoryPriority(component)].push_back(room);
      }
      for (auto& [priority, members] : groups) {
        int64_t toGive = -info->Sum.value;
        if (toGive <= 0) break;
        // Shares by room; a component whose share would overflow takes its
        // whole room and the others share what is left again.
        std::vector<int64_t> shares(members.size(), -1);
        for (bool settled = false; !settled;) {
          settled = true;
          int64_t rooms = 0, left = toGive;
          for (size_t m = 0; m < members.size(); ++m)
            if (shares[m] < 0) rooms += members[m].Room;
            else left -= shares[m];
          if (rooms <= left) {
            for (size_t m = 0; m < members.size(); ++m)
              if (shares[m] < 0) shares[m] = members[m].Room;
            break;
          }
          for (size_t m = 0; m < members.size(); ++m)
            if (shares[m] < 0 && MoneyByMoneyRatio(rrMath, TMoney(left), TMoney(members[m].Room), TMoney(rooms)).value >
                                     members[m].Room) {
              shares[m] = members[m].Room;
              settled = false;
            }
          if (!settled) continue;
          size_t open = 0;
          for (int64_t share : shares) open += share < 0 ? 1 : 0;
          for (size_t m = 0; m < members.size(); ++m) {
            if (shares[m] >= 0) continue;
            shares[m] = --open == 0 ? left
                                    : MoneyByMoneyRatio(rrMath, TMoney(left), TMoney(members[m].Room), TMoney(rooms)).value;
            rooms -= members[m].Room;
            left -= shares[m];
          }
        }
        for (size_t m = 0; m < members.size(); ++m) {
          TRoom& room = members[m];
          QV_ASSERT(shares[m] <= room.Room, kCalcAssertModule, "Assertion failure: a combo component's share exceeds its room");
          Log("Redistribute combo discount %s(%d) component %s(%d): ToDistr=%d",
              {line->GetName(), line->GetCode(), room.Dish->GetName(), room.Dish->GetCode(), -shares[m]});
          // The component's share over its parts, each as far as its binding goes.
          int64_t share = shares[m];
          for (TDiscPartInfo* part : room.Parts) {
            if (share <= 0) break;
            TDiscPartItem* item = part->GetPartItem();
            tPayBinding* binding = item->GetBinding();
            const int64_t most = std::max<int64_t>(binding->GetPriceSum().value + binding->GetDistrDiscounts().value, 0);
            const int64_t given = std::min(share, most);
            if (given <= 0) continue;
            part->SetSum(TMoney(part->GetSum().value - given));
            item->DiscountQnt = part->Quantity;
            UpdatePaySum(binding);
            info->Sum = TMoney(info->Sum.value + given);
            share -= given;
          }
        }
      }
    }
  }
}

void TCalculator::Redistribute() {
  // A discount line whose dishes could not take all of it keeps the rest;
  // in this mode the rest goes on to the other dishes the line acts on,
  // as far as each dish's lowest allowed sum leaves room.
  auto eligible = [](TDiscountSumInfo* info) {
    TDiscountItem* line = info->GetLine();
    return line && line->GetDiscount() && info->Calculated && !info->Fixed && !line->GetIsCharge() &&
           line->ChargeSource != chsPayAsDiscount;
  };
  // A line with a distribution mode is placed anew, dishes of the higher
  // category first: what its open parts hold goes back to its rest, and
  // each part then holds what it is handed, in place of what it held.
  std::vector<TDiscountSumInfo*> placedAnew;
  for (int32_t i = 0; i < FWorkList.Count(); ++i)
    if (TDiscountSumInfo* info = FWorkList.Item(i); eligible(info) && ReplacesItsParts(info)) {
      TakeBackOpenParts(info);
      placedAnew.push_back(info);
    }
  if (FSessions) RedistributeComboRests(placedAnew);
  std::vector<TDiscountSumInfo*> marked;
  for (int32_t i = 0; i < FWorkList.Count(); ++i) {
    TDiscountSumInfo* info = FWorkList.Item(i);
    info->RedistributionWanted = eligible(info) && info->Sum.value < 0;
    if (info->RedistributionWanted) marked.push_back(info);
  }
  if (marked.empty() || !FSessions) return;
  std::stable_sort(marked.begin(), marked.end(), TDiscSumInfoDishCountOrder());
  std::vector<std::pair<int32_t, TDish*>> dishes;
  for (TDish* dish : VisibleDishes(FSessions)) dishes.emplace_back(MenuCategoryPriority(dish), dish);
  std::stable_sort(dishes.begin(), dishes.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second->GetUNI() < b.second->GetUNI();
  });
  std::vector<int64_t> totals(marked.size(), 0);
  for (const auto& [priority, dish] : dishes) {
    const int64_t lowest = dish->MinSum(TMoney(0)).value;
    if (lowest < 0) continue;
    int64_t sum = DishSumWithDiscounts(dish).value;
    for (size_t m = 0; m < marked.size() && sum > lowest; ++m) {
      TDiscountSumInfo* info = marked[m];
      if (info->Sum.value >= 0) continue;
      std::vector<TDiscPartInfo*> parts;
      for (int32_t i = 0; i < info->Parts.Count(); ++i) {
        TDiscPartInfo* part = info->Parts.Item(i);
        TDiscPartItem* item = part->GetPartItem();
        tPayBinding* binding = item ? item->GetBinding() : nullptr;
        if (binding && binding->GetDish() == dish && IsOpenBinding(binding) && !KeepsItsParts(binding) &&
            part->Active && PartIsEffective(info, part))
          parts.push_back(part);
      }
      if (parts.empty()) continue;
      TDiscount* discount = info->GetLine()->GetDiscount();
      const bool replaces = ReplacesItsParts(info);
      const int64_t toDistr = std::min(sum - lowest, -info->Sum.value);
      Log("Redistribute discount %s(%d) dish %s(%d): ToDistr=%d",
          {discount->Name(), discount->GetCode(), dish->GetName(), dish->GetCode(), -toDistr});
      // An even split; what a part cannot take moves on to the next one.
      int64_t given = 0;
      for (size_t k = 0; k < parts.size(); ++k) {
        TDiscPartItem* item = parts[k]->GetPartItem();
        tPayBinding* binding = item->GetBinding();
        const int64_t wanted = (toDistr - given) / int64_t(parts.size() - k);
        const int64_t price = binding->GetPriceSum().value;
        const int64_t room = std::max<int64_t>(price + binding->GetDistrDiscounts().value, 0);
        const int64_t share = std::min(wanted, room);
        TCheckCurrLine* currLine = binding->GetCurrLine();
        Log("  part %d seat %d, CurrLineUNI %d: ToDistr=%d/%d for price %d",
            {item->GetUNI(), int32_t(binding->GetSeat()), currLine ? currLine->GetUNI() : 0, -share, -wanted, price});
        if (share <= 0) continue;
        parts[k]->SetSum(TMoney(replaces ? -share : parts[k]->GetSum().value - share));
        item->DiscountQnt = parts[k]->Quantity;
        UpdatePaySum(binding);
        given += share;
      }
      info->Sum = TMoney(info->Sum.value + given);
      sum -= given;
      totals[m] += given;
      Log("Redistributed: distributed=%d/%d, total distributed %d, rest %d",
          {-given, -toDistr, -totals[m], info->Sum.value});
    }
  }
  for (TDiscountSumInfo* info : marked) {
    info->RedistributionWanted = info->Sum.value < 0;
    if (info->Sum.value != 0)
      Log("Discount %s(%d): %d could not be redistributed, kept as rest",
          {info->GetLine()->GetName(), info->GetLine()->GetCode(), info->Sum.value});
    WriteBack(info);
  }
}

}  // namespace qv
