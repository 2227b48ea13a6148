#pragma once
// The calculator's working record of one discount, markup or charge line
// (TDiscountSumInfo) and the lists that hold them: the work list of lines
// being computed and the list of lines taken out of it, which may come back.
#include <cstdint>
#include <memory>
#include <vector>

#include "calc/discparts.h"
#include "refs/values/qv7types.h"

namespace qv {

class TCurrency;
class TDiscountDetail;
class TDiscountItem;

class TDiscountSumInfo {
 public:
  TDiscountSumInfo(TDiscountItem* line, TCurrency* baseCurrency, TCurrency* currency);
  TDiscountItem* GetLine() const { return FLine; }
  TCurrency* GetBaseCurrency() const { return FBaseCurrency; }
  TCurrency* GetCurrency() const { return FCurrency; }

  // The line's state before it was taken out of the work list (the line
  // itself is closed meanwhile); it gets it back when it returns.
  TDrawItemState SavedState = disOpened;
  // The amount is fixed: the discount steps leave it as it is.
  bool Fixed = false;
  // The calculation currency discounts all dishes.
  bool AllDishes = false;
  // The line came back from the list of lines taken out.
  bool Reused = false;
  // The line's shares on the bindings, one info per discount part.
  TDiscPartInfos Parts;
  // What the discount sums find: the detail of the reference discount that
  // applies, the line's parts and the dishes they lie on.
  TDiscountDetail* Detail = nullptr;
  int32_t PartCount = 0;
  int32_t DishCount = 0;

 private:
  TDiscountItem* FLine;
  TCurrency* FBaseCurrency;
  TCurrency* FCurrency;
};

// An owning list of sum infos, in the order they were added.
class TDiscountsCollection {
 public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TDiscountSumInfo* Item(int32_t index) const { return FItems[size_t(index)].get(); }
  TDiscountSumInfo* Add(std::unique_ptr<TDiscountSumInfo> info);
  // The info leaves the list alive; nil when it was not in it.
  std::unique_ptr<TDiscountSumInfo> Extract(TDiscountSumInfo* info);
  // The info of that line; nil when none.
  TDiscountSumInfo* FindByLine(const TDiscountItem* line) const;
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TDiscountSumInfo>> FItems;
};

}  // namespace qv
