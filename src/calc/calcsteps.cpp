// The steps of a calculation that work on discounts, payment binding, taxes,
// tariffs and awards. Until each is built it leaves the order as it is: the
// receipts keep the currency lines their payments made, the dishes their
// remainder bindings, the discount lines their amounts.
#include "calc/calculator.h"

namespace qv {

void TCalculator::FinishDiscounts() {}

}  // namespace qv
