#pragma once
// What the price computation of dishes shares with the refined dishes: the
// rounding of the dish's order, its price scale and its menu item's prices.
#include <cstdint>

#include "base/object/domtypes.h"
#include "base/text/qvutils.h"
#include "catalogue/prices.h"

namespace qv {

class TDish;
class TTariffDetail;

struct TDishRounding {
  TMoneyRoundRule Step = rr1Cent;
  TRoundRule Method = rrMath;
};
// The basic currency's round rule and method of the dish's order; a dish
// outside an order rounds to the cent, mathematically.
TDishRounding DishRounding(const TDish* dish);
// The session's price scale (0 without session).
int32_t DishPriceScale(const TDish* dish);
// The menu item's price record for the price scale (empty without menu item).
TObjectPriceRecord DishPriceRecord(TDish* dish);
TMoney TariffDetailPrice(TTariffDetail* detail);

}  // namespace qv
