#include "calc/discsum.h"

#include <algorithm>

namespace qv {

TDiscountSumInfo::TDiscountSumInfo(TDiscountItem* line, TCurrency* baseCurrency, TCurrency* currency)
    : FLine(line), FBaseCurrency(baseCurrency), FCurrency(currency) {}

TDiscountSumInfo* TDiscountsCollection::Add(std::unique_ptr<TDiscountSumInfo> info) {
  FItems.push_back(std::move(info));
  return FItems.back().get();
}

std::unique_ptr<TDiscountSumInfo> TDiscountsCollection::Extract(TDiscountSumInfo* info) {
  auto it = std::find_if(FItems.begin(), FItems.end(), [info](const auto& p) { return p.get() == info; });
  if (it == FItems.end()) return nullptr;
  std::unique_ptr<TDiscountSumInfo> out = std::move(*it);
  FItems.erase(it);
  return out;
}

TDiscountSumInfo* TDiscountsCollection::FindByLine(const TDiscountItem* line) const {
  for (const auto& p : FItems)
    if (p->GetLine() == line) return p.get();
  return nullptr;
}

}  // namespace qv
