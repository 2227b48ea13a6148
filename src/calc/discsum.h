#pragma once
// The calculator's working record of one discount, markup or charge line
// (TDiscountSumInfo) and the lists that hold them: the work list of lines
// being computed and the list of lines taken out of it, which may come back.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "calc/discparts.h"
#include "refs/values/qv7types.h"

namespace qv {

class TCurrency;
class TDiscountDetail;
class TDiscountItem;
class TReferentItem;

class TDiscountSumInfo {
 public:
  TDiscountSumInfo(TDiscountItem* line, TCurrency* baseCurrency, TCurrency* currency);
  TDiscountItem* GetLine() const { return FLine; }
  // The UNI of the line (0 without one).
  int32_t GetIdent() const;
  TCurrency* GetBaseCurrency() const { return FBaseCurrency; }
  TCurrency* GetCurrency() const { return FCurrency; }
  // 0 for a discount, markup or charge; for a payment taken as a discount
  // 2 when its currency is kept off the fiscal receipt (ReserveFiscal: what
  // it pays stays reserved on the dishes), 1 otherwise.
  uint8_t GetKind() const;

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
  // What the line gives beyond its parts and the base it gives it on; a
  // percent line keeps the sum it remembers while a recalculation moves it
  // by no more than one rounding step, so that the shares do not flicker.
  TMoney Sum{0};
  TMoney Base{0};
  TMoney RememberedSum{0};
  // Computed once per calculation run.
  bool Calculated = false;
  // The sums are rounded to the effective rounding step, parts included.
  bool RoundingWanted = false;
  // The distribution left part of the sum to hand out to other dishes.
  bool RedistributionWanted = false;
  // The detail chosen for each category of the discount's classification
  // (category 0 without one).
  std::array<TDiscountDetail*, 256> CategoryDetails{};

 private:
  TDiscountItem* FLine;
  TCurrency* FBaseCurrency;
  TCurrency* FCurrency;
};

// An owning list of sum infos in ident order (the UNI of their lines), so
// that every walk over the lines meets them in the order they were made
// whatever step added or took back each one.
class TDiscountsCollection {
 public:
  int32_t Count() const { return int32_t(FItems.size()); }
  TDiscountSumInfo* Item(int32_t index) const { return FItems[size_t(index)].get(); }
  // Nil out of range.
  TDiscountSumInfo* GetItem(int32_t index) const;
  // Joins after the infos of the same or a lower ident.
  TDiscountSumInfo* Add(std::unique_ptr<TDiscountSumInfo> info);
  // The info leaves the list alive; nil when it was not in it.
  std::unique_ptr<TDiscountSumInfo> Extract(TDiscountSumInfo* info);
  // The info of that line; nil when none.
  TDiscountSumInfo* FindByLine(const TDiscountItem* line) const;
  TDiscountSumInfo* FindByIdent(int32_t ident) const;
  // Whether a line of the list refers to the reference discount.
  bool ContainsDiscount(const TReferentItem* discount) const;
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::unique_ptr<TDiscountSumInfo>> FItems;
};

}  // namespace qv
