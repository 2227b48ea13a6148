#pragma once
// Cutting a quantity off a dish line into a line of its own: a discount
// that acts on some units of a line only, and a partly paid dish that moves
// to another order, both need the units on a line of their own.
#include "refs/values/qv7types.h"

namespace qv {

class TDish;
class TOrderSession;

// Where the new line goes.
enum TSplitPlacement : int32_t { spNone = 0, spAppend = 1, spAfterOld = 2 };

// Moves quantity of dish onto a new line of the dish's own class in session
// (the dish's own when nil) and answers it; the old line keeps the rest.
// More than the dish's unclosed quantity raises 3070. A dish with a charge
// or tare line cannot be split off without a place for the new line (an
// assertion failure, nothing changed).
TDish* SplitDish(TDish* dish, TSplitPlacement placement, TOrderSession* session, TQuantity quantity);

}  // namespace qv
