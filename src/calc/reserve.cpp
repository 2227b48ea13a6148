// The limit of a currency whose payments stay off the fiscal receipt: what
// such a payment already took from the dishes as a discount share is not
// a disbalance of its line.
#include <algorithm>
#include <cstdlib>

#include "calc/bindmerge.h"
#include "calc/calculator.h"
#include "catalogue/currencies.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/paylines.h"
#include "orders/receipts.h"

namespace qv {

TMoney TCalculator::DishReservedAmount(TDish* dish, uint8_t seat, bool bonusMode) {
  tPayBindings* bindings = dish ? dish->GetPayBindings() : nullptr;
  if (!bindings) return TMoney(0);
  int64_t reserved = 0;
  for (int32_t i = 0; i < bindings->GetCount(); ++i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (!IsOpenBinding(b) || (seat != 0 && b->GetSeat() != seat)) continue;
    tDiscParts* parts = b->GetDiscParts();
    for (int32_t k = 0; parts && k < parts->GetCount(); ++k) {
      TDiscPartItem* part = parts->GetPart(k);
      TDiscountSumInfo* info = part ? FWorkList.FindByIdent(part->DiscLineUNI) : nullptr;
      // A discount share is negative: what it reserves is its size.
      if (info && info->GetKind() == 2) reserved -= part->Sum.value;
    }
    if (bonusMode) reserved += b->BonusSum.value;
  }
  return TMoney(std::max<int64_t>(reserved, 0));
}

void TCalculator::ApplyCurrencyReserve(tPrintCheckItem* receipt, TCurrency* currency) {
  if (!receipt || !currency || !currency->GetFlag(cfReserveFiscal) || !FSessions) return;
  TCheckCurrLine* line = CurrencyLineFor(receipt, currency);
  if (!line) return;
  const bool bonusMode = BonusTotal.value > 0;
  int64_t reserved = 0;
  for (TDish* dish : VisibleDishes(FSessions)) {
    tPayBindings* bindings = dish->GetPayBindings();
    if (!bindings || !CanLineBindDish(line, bindings, false)) continue;
    reserved += DishReservedAmount(dish, receipt->Seat, bonusMode).value;
  }
  int64_t disbalance = line->Disballance.value - reserved;
  const int64_t bound = line->GetBindedSum().value;
  if (std::llabs(disbalance) > std::llabs(bound)) disbalance = -bound;
  line->Disballance = TMoney(disbalance);
}

}  // namespace qv
