// The closing of discounts after the loop and the taxes: lines the
// calculation took out go for good, the lines' totals are written back, the
// dishes' bonus base and consumation sums are shared over their open
// bindings, and the bonus each discount line earns is summed up.
#include <algorithm>
#include <vector>

#include "base/text/qvutils.h"
#include "calc/bindmerge.h"
#include "calc/calculator.h"
#include "calc/discsum.h"
#include "calc/discsums.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/paylines.h"
#include "refs/model/refindex.h"

namespace qv {

namespace {

// Lines the calculation adds by itself: once taken out, nothing keeps them.
bool MadeByCalculation(TChargeSource source) {
  switch (source) {
    case chsPay:
    case chsAuto:
    case chsChangeTip:
    case chsInterface:
    case chsComboDisc:
    case chsScript:
    case chsRoundCurr:
    case chsPayAsDiscount:
      return true;
    default:
      return false;
  }
}

// Sources whose lines keep the amounts their own steps wrote.
bool KeepsOwnTotals(TChargeSource source) {
  return source == chsChangeTip || source == chsFiscDeposit || source == chsRoundCurr || source == chsDelPrepay ||
         source == chsReturnManual;
}

// The bonus type of the detail, when the reference data knows it.
TBonusType* BonusTypeOf(TDiscountDetail* detail) {
  return detail && detail->FBonusType != 0 ? dynamic_cast<TBonusType*>(FindReferentItem(58, detail->FBonusType, true))
                                           : nullptr;
}

// Whether some line of the work list earns a bonus on what it discounts.
bool AnyBonusDetail(TDiscountsCollection& list) {
  for (int32_t i = 0; i < list.Count(); ++i) {
    TDiscountSumInfo* info = list.Item(i);
    for (int32_t k = 0; k < info->Parts.Count(); ++k)
      if (auto* d = dynamic_cast<TDiscountDetail*>(info->Parts.Item(k)->Detail); d && d->FBonusPercentVal.value != 0)
        return true;
  }
  return false;
}

// The dish's bonus base, consumation sums and cost over its open bindings, less
// what its closed bindings hold: by price, or by quantity when no price is
// left; each share from what remains.
void ShareDishSums(TDish* dish) {
  tPayBindings* bindings = dish->GetPayBindings();
  if (!bindings) return;
  dish->CalcConsumators();
  int64_t bonus = dish->BonusBaseSum.value, consum = dish->ConsumSum.value, price = dish->PRListSum.value;
  int64_t cost = dish->CostSum().value;
  int64_t quantity = dish->GetQuantity().value;
  std::vector<tPayBinding*> open;
  for (int32_t i = 0; i < bindings->GetCount(); ++i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (!b || b->IsInState(disDeleted)) continue;
    if (IsOpenBinding(b)) {
      open.push_back(b);
      continue;
    }
    bonus -= b->BonusBase.value;
    consum -= b->ConsumationSum.value;
    cost -= b->CostSum.value;
    price -= b->GetPriceSum().value;
    quantity -= b->Quantity.value;
  }
  if (open.empty() || (price == 0 && quantity < 0)) return;
  const bool byPrice = price != 0;
  int64_t weights = 0;
  for (tPayBinding* b : open) weights += byPrice ? b->GetPriceSum().value : b->Quantity.value;
  for (size_t i = 0; i < open.size(); ++i) {
    tPayBinding* b = open[i];
    const int64_t w = byPrice ? b->GetPriceSum().value : b->Quantity.value;
    const bool last = i + 1 == open.size() || weights == 0;
    const int64_t bonusShare = last ? bonus : MoneyByMoneyRatio(rrMath, TMoney(bonus), TMoney(w), TMoney(weights)).value;
    const int64_t consumShare =
        last ? consum : MoneyByMoneyRatio(rrMath, TMoney(consum), TMoney(w), TMoney(weights)).value;
    const int64_t costShare = last ? cost : MoneyByMoneyRatio(rrMath, TMoney(cost), TMoney(w), TMoney(weights)).value;
    b->BonusBase = TMoney(bonusShare);
    b->ConsumationSum = TMoney(consumShare);
    b->CostSum = TMoney(costShare);
    bonus -= bonusShare;
    consum -= consumShare;
    cost -= costShare;
    weights -= w;
  }
}

}  // namespace

void TCalculator::CalcBonusSums(tPayBinding* binding) {
  if (!binding) return;
  tDiscParts* parts = binding->GetDiscParts();
  TCheckCurrLine* line = binding->GetCurrLine();
  TCurrency* currency = line ? dynamic_cast<TCurrency*>(line->GetCurrency()) : nullptr;
  const bool earns = currency && binding->BonusBase.value != 0 && currency->FUseBonusPercent.value > 0;
  bool discounted = false;
  for (int32_t i = 0; earns && i < parts->GetCount(); ++i)
    if (TDiscPartItem* part = parts->GetPart(i); part && part->Sum.value < 0) discounted = true;
  int64_t total = 0;
  for (int32_t i = 0; i < parts->GetCount(); ++i) {
    TDiscPartItem* part = parts->GetPart(i);
    if (!part) continue;
    part->BonusSum = TMoney(0);
    if (!earns) continue;
    TDiscPartInfo* info = FindPartInfo(part);
    if (!info || !PartIsEffective(info->GetSumInfo(), info)) continue;
    auto* detail = dynamic_cast<TDiscountDetail*>(info->Detail);
    TBonusType* type = BonusTypeOf(detail);
    // A bonus type that ignores discounted dishes earns nothing where a
    // discount took something off.
    if (!type || (type->FIgnoreDiscounted && discounted)) continue;
    const TMoney own = MoneyPercent(detail->FBonusPercentVal.value, rrMath, binding->BonusBase);
    part->BonusSum = MoneyPercent(currency->FUseBonusPercent.value, rrMath, own);
    total += part->BonusSum.value;
  }
  binding->BonusSum = TMoney(total);
}

void TCalculator::FinishDiscounts() {
  // Lines the calculation took out and would only add again go.
  for (int32_t i = 0; i < FDeletedList.Count(); ++i) {
    TDiscountSumInfo* info = FDeletedList.Item(i);
    TDiscountItem* line = info->GetLine();
    if (!line || !MadeByCalculation(line->ChargeSource)) continue;
    line->ForceState(info->SavedState, false);
    if (auto* charge = dynamic_cast<tChargeLine*>(line)) {
      if (TDish* dish = charge->FindChargeDish()) dish->ForceState(disDeleted, false);
      charge->ChargeDishUNI = 0;
    }
    line->ForceState(disDeleted, false);
  }
  FDeletedList.Clear();
  // The discount lines this run computed take their sums back.
  for (int32_t i = 0; i < FWorkList.Count(); ++i) {
    TDiscountSumInfo* info = FWorkList.Item(i);
    TDiscountItem* line = info->GetLine();
    // A fixed line or one this run did not compute keeps what it holds.
    if (line && info->Calculated && !info->Fixed && !line->GetIsCharge() && !KeepsOwnTotals(line->ChargeSource))
      WriteBack(info);
  }
  if (!FSessions) return;
  // The dishes share their discount sums out; bonus lines earn from the bindings.
  const std::vector<TDish*> dishes = VisibleDishes(FSessions);
  for (TDish* dish : dishes) ShareDishSums(dish);
  if (AnyBonusDetail(FWorkList))
    for (TDish* dish : dishes) {
      tPayBindings* bindings = dish->GetPayBindings();
      for (int32_t i = 0; i < bindings->GetCount(); ++i)
        if (tPayBinding* b = bindings->GetBinding(i); IsOpenBinding(b) && b->GetCurrLine()) CalcBonusSums(b);
    }
  // What each bonus line earns, closed bindings included.
  for (int32_t i = 0; i < FWorkList.Count(); ++i) {
    TDiscountItem* line = FWorkList.Item(i)->GetLine();
    if (!line || line->BonusType == 0) continue;
    Log("bonus for discount %s(%d):", {line->GetName(), line->GetCode()});
    int64_t open = 0, closed = 0;
    for (TDish* dish : dishes) {
      tPayBindings* bindings = dish->GetPayBindings();
      for (int32_t k = 0; k < bindings->GetCount(); ++k) {
        tPayBinding* b = bindings->GetBinding(k);
        TDiscPartItem* part = b && !b->IsInState(disDeleted) ? b->GetDiscParts()->FindByDiscount(line) : nullptr;
        if (!part) continue;
        if (!IsOpenBinding(b)) {
          closed += part->BonusSum.value;
          continue;
        }
        open += part->BonusSum.value;
        Log("  + %d for %d (pricelist %d)", {part->BonusSum.value, b->GetPaySum().value, b->GetPriceSum().value});
      }
    }
    Log("Total %d, closed %d", {open + closed, closed});
    if (line->BonusAmount.value == open + closed) continue;
    line->BonusAmount = TMoney(open + closed);
    line->SetModified(true);
    if (TDish* dish = line->GetDish()) dish->SetModified(true);
  }
}

}  // namespace qv
