#pragma once
// How a discount line's sum lands on the dishes it covers: the units of a
// dish a quantity detail discounts, and the line's sum spread over its parts.
#include "refs/values/qv7types.h"

namespace qv {

class TDiscountDetail;
class TDish;

// The units of a dish of quantity that a detail counting from a quantity
// on discounts, when before units of its category were counted ahead of it
// (dishes in line order). A detail that does not count from a quantity
// discounts the whole dish.
TQuantity DiscountedQuantity(TDiscountDetail* detail, TQuantity before, TQuantity quantity);

// The whole units at the head of such a dish that the detail treats alike
// (every one discounted, or none): cut off, they make a line the detail
// takes whole or leaves whole. 0 when the dish does not stand on whole units.
TQuantity LeadingAlikeUnits(TDiscountDetail* detail, TQuantity before, TQuantity quantity);

// The dish's price-list sum less the discount parts of its bindings that
// are not deleted (a combo's: those of its components).
TMoney DishSumWithDiscounts(TDish* dish);
// The same, leaving out the parts of the discount line with that UNI.
TMoney DishSumWithOtherDiscounts(TDish* dish, int32_t lineUNI);

}  // namespace qv
