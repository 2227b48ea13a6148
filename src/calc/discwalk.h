#pragma once
// Walks over the lines of an order container that the discount rules read:
// every session line in order, every discount line (those of the sessions
// and those under their dishes, a dish's own after the dish), and the order
// a line belongs to in a container that may hold a visit's orders.
#include <functional>
#include <vector>

namespace qv {

class TCheckItem;
class TDiscountItem;
class TOrder;
class TOrderSessions;

void ForEachSessionLine(TOrderSessions* sessions, const std::function<void(TCheckItem* line)>& visit);
std::vector<TDiscountItem*> DiscountLinesOf(TOrderSessions* sessions);
// The order of the line's session; nil without one.
TOrder* OrderOfLine(TCheckItem* line);

}  // namespace qv
