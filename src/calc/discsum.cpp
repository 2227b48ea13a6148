/*
 * Holds the sum infos sorted by the UNI of their lines: adding keeps the order, and the lookup by
 * ident depends on it for its binary search. The ident is read from the line on each comparison,
 * so a line's UNI must not change while its info is held. Searches by pointer scan the list and
 * don't need the order.
 */
#include "calc/discsum.h"

#include <algorithm>

#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "orders/dishes.h"

namespace qv {

TDiscountSumInfo::TDiscountSumInfo(TDiscountItem* line, TCurrency* baseCurrency, TCurrency* currency)
    : FLine(line), FBaseCurrency(baseCurrency), FCurrency(currency) {}

int32_t TDiscountSumInfo::GetIdent() const { return FLine ? FLine->GetUNI() : 0; }

uint8_t TDiscountSumInfo::GetKind() const {
  if (!FLine || FLine->ChargeSource != chsPayAsDiscount) return 0;
  // Without a currency the payment counts as 1.
  return FCurrency && FCurrency->GetFlag(cfReserveFiscal) ? 2 : 1;
}

TDiscountSumInfo* TDiscountsCollection::GetItem(int32_t index) const {
  return index >= 0 && index < Count() ? Item(index) : nullptr;
}

TDiscountSumInfo* TDiscountsCollection::Add(std::unique_ptr<TDiscountSumInfo> info) {
  if (!info) return nullptr;
  const int32_t ident = info->GetIdent();
  // With idents 3, 5, 5, 8 held, a new 5 goes in just before the 8.
  auto at = std::upper_bound(FItems.begin(), FItems.end(), ident,
                             [](int32_t key, const auto& held) { return key < held->GetIdent(); });
  // The list owns the info; the returned pointer survives later growth, which moves only the
  // owning pointers.
  return FItems.insert(at, std::move(info))->get();
}

std::unique_ptr<TDiscountSumInfo> TDiscountsCollection::Extract(TDiscountSumInfo* info) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [info](const auto& p) { return p.get() == info; });
  if (it == FItems.end()) return nullptr;
  // Ownership moves out first, so erasing drops just an emptied slot.
  std::unique_ptr<TDiscountSumInfo> out = std::move(*it);
  FItems.erase(it);
  return out;
}

// A null line matches the first info that has no line.
TDiscountSumInfo* TDiscountsCollection::FindByLine(const TDiscountItem* line) const {
  for (const auto& p : FItems)
    if (p->GetLine() == line) return p.get();
  return nullptr;
}

TDiscountSumInfo* TDiscountsCollection::FindByIdent(int32_t ident) const {
  auto at = std::lower_bound(FItems.begin(), FItems.end(), ident,
                             [](const auto& held, int32_t key) { return held->GetIdent() < key; });
  // The search stops at the first ident not below the key, so equality must be checked: among 3,
  // 5, 8, a key of 6 stops at 8 and gives null. Of equal idents, the earliest added is returned.
  return at != FItems.end() && (*at)->GetIdent() == ident ? at->get() : nullptr;
}

bool TDiscountsCollection::ContainsDiscount(const TReferentItem* discount) const {
  // Without this, null would match a line that has no reference discount.
  if (!discount) return false;
  for (const auto& p : FItems)
    if (p->GetLine() && p->GetLine()->GetDiscount() == discount) return true;
  return false;
}

}  // namespace qv
