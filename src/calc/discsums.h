#pragma once
// The sums of the discount, markup and charge lines of an order: which
// detail of the reference discount applies, which dishes a line covers and
// what it gives on them, written back into the line.
#include <cstdint>
#include <vector>

#include "refs/values/qv7types.h"

namespace qv {

class TDiscount;
class TDiscountDetail;
class TDiscountItem;
class TDiscountSumInfo;
class TDiscPartInfo;
class TDish;

// What a detail is measured against.
struct TDetailQuery {
  int32_t Category = 0;
  // Quantity and discount base of the dishes the line covers (of the
  // category, for a percent discount).
  TQuantity Quantity{0};
  TMoney Amount{0};
  int32_t Guests = 0;
  int32_t GuestType = 0;
  int32_t BonusType = 0;
  int32_t UOT = 0;
  // The line stands for a round-currency payment.
  bool RoundCurrency = false;
  // Where the order is served: the current cash group's restaurant, its
  // concept, franchise and region (0 when unknown).
  int32_t Restaurant = 0;
  int32_t Concept = 0;
  int32_t Franchise = 0;
  int32_t Region = 0;
};

// The restaurant of the current cash group and what it belongs to.
void ServedAt(TDetailQuery& query);

// The details are tried from the last defined to the first; the first that
// qualifies is taken when it gives something, else none is.
TDiscountDetail* ChoosePercentDetail(TDiscount* discount, const TDetailQuery& query);
// For an amount discount: categories are those present among the covered
// dishes, the amount is each one's own.
TDiscountDetail* ChooseAmountDetail(TDiscount* discount, const std::vector<TDetailQuery>& categories);

// Whether the line acts on the dish.
bool CoversDish(TDiscountItem* line, TDish* dish);

// The larger of the discount's and the currency's rounding step.
TMoneyRoundRule EffectiveRoundRule(TDiscount* discount, TMoneyRoundRule currencyRule);
// The remembered sum of a percent line follows the new sum only when it
// moved by more than one step of the rule; other lines always follow.
void RememberSum(TDiscountSumInfo* info, bool percent, TMoneyRoundRule rule);
// Whether the part gives its line something on its binding: it has a
// detail that gives something, is active, not excluded and on a binding the
// line may act on; or it is its combo's discount, or a payment's share.
bool PartIsEffective(TDiscountSumInfo* info, TDiscPartInfo* part);
int32_t EffectivePartCount(TDiscountSumInfo* info);
// The parts' values and the info's sum into the line (CalcAmount,
// DiscountBase and what the order was when they were made).
void WriteBack(TDiscountSumInfo* info);

}  // namespace qv
