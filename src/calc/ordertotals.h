#pragma once
// The last step of every calculation: an order's flags, money totals, first
// five dish lines, service and dessert times and its guests' card data
// derived from its lines. The sessions may hold the sessions of several
// orders of one visit; each line's totals go to its own order.
namespace qv {

class TCashState;
class TOrder;
class TOrderSessions;

// readOnly: the order keeps its values and the totals go to the sessions'
// own total fields (the calculator passes it while the visit is not being
// edited). cashState may be nil.
void UpdateOrderState(TOrder* order, TOrderSessions* sessions, TCashState* cashState, bool readOnly);

}  // namespace qv
