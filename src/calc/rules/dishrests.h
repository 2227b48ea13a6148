#pragma once
// What the cash server says about what may be sold: the dish rests (portions
// left, or a dish taken off the menu), the batch rests of marked goods and
// the modifier stop list. The cash server announces changes as kernel events;
// the lists live process-wide and the order rules ask them.
//
// The lists are made of the order model, which belongs to the task thread:
// an event that arrives on a kernel thread waits in line for a task that
// merges it there, so events merge in the order they came. The three lists
// share one lock all the same, and an answer is a copy taken under it:
// nothing hands out a pointer into a list that the next event may free.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/object/domtypes.h"
#include "calc/rules/dishrestsmod.h"
#include "orders/batchrests.h"
#include "orders/orderrecs.h"

namespace qv {

class TReferentItem;
class TCashState;

class TDishRestsCache : public TDishRests {
  QV_CLASS(TDishRestsCache, TDishRests)
 public:
  using TDishRests::TDishRests;
};

// A rest as the rules read it.
struct TDishRestValue {
  TQuantity Quantity{0};
  TDishRestType RestType = drtNone;
  // Decimals of the rest's quantity texts.
  int32_t QntFormat = 3;
};

// The cash server's rest of the menu item of that type. None when the trade
// group of the state's current session leaves the item out (the rules then
// treat the item as unlisted), or when the cache has none.
std::optional<TDishRestValue> FindDishRest(TCashState* state, TReferentItem* menuItem, TDishRestType restType);

// Whether the modifier is on the stop list. The list is asked of the cash
// server once per process; while that call fails the answer is "not on it"
// and the next question asks again.
bool IsInStopList(int32_t modifier);

// Copies of the batch rests, for the marking rules.
void CopyBatchRests(TBatchAccountingRestList& target);

// The merges of one event's payload (the list, or for batch rests one item,
// in the order model's text form), on the task thread. A payload that cannot
// be read changes nothing and answers false.
bool MergeDishRests(std::string_view text);
bool MergeStopList(std::string_view text);
bool MergeBatchRest(std::string_view text);

// The counts of the lists (for tests and the status view).
int32_t DishRestCount();
int32_t StopListCount();
int32_t BatchRestCount();

}  // namespace qv
