#pragma once
// Binding a dish binding to a currency line, merging bindings (and their
// discount and tax parts) that end up describing the same dish, seat and
// line, and turning money left unbound on a receipt into a tip.
//
// Each operation takes the calculator when one is running (nil otherwise:
// the suitability rules ask some of them outside a calculation); with one,
// discount parts stay registered with their lines' sum infos.
#include <cstdint>
#include <vector>

#include "base/object/domtypes.h"

namespace qv {

class TCalculator;
class TCashState;
class TCurrency;
class TCheckItem;
class TDish;
class TDiscPartItem;
class TDiscountItem;
class TTaxItem;
class TOrderSessions;
class tChargeLine;
class TCheckCurrLine;
class tPayBinding;
class tPayBindings;
class tPrintCheckItem;

// Neither deleted nor closed: the calculation may still change it.
bool IsOpenBinding(tPayBinding* binding);
// The line's binding at index; nil when it is none.
tPayBinding* BindingOf(TCheckCurrLine* line, int32_t index);
// The sum of the PriceSum of the line's bindings.
TMoney BoundPriceSum(TCheckCurrLine* line);
// The active dishes of the calculation that have bindings, in line order.
std::vector<TDish*> VisibleDishes(TOrderSessions* sessions);
// Every line of the sessions, in line order, taken session by session: the
// container's own index walks the sessions again for every line.
std::vector<TCheckItem*> OrderLines(TOrderSessions* sessions);
// The first binding of the seat (0: any) without a currency line that the
// calculation may move; nil when none.
tPayBinding* FirstUnboundOfSeat(tPayBindings* bindings, uint8_t seat);
// A new binding of the seat in the dish's list.
tPayBinding* NewBinding(tPayBindings* bindings, uint8_t seat);
// The binding's pay sum from its price, distributed discounts and added taxes.
void UpdatePaySum(tPayBinding* binding);
// The binding's part of like's tax, made empty (same tax, flags and rate)
// when the binding has none.
TTaxItem* TaxPartLike(tPayBinding* binding, TTaxItem* like);
// A new part of the discount line on the binding, in the binding's session.
// A line that belongs to a dish must belong to the binding's dish or its
// combo (assertion otherwise).
TDiscPartItem* AddDiscPart(tPayBinding* binding, TDiscountItem* line);
// The first active tip charge line (source chsChangeTip) of the seat whose
// discount is discountIdent; nil when none.
tChargeLine* FindTipChargeLine(TOrderSessions* sessions, uint8_t seat, int32_t discountIdent);
// Whether money over-paid in the currency may become a tip on the seat.
bool CanChangeToTip(TOrderSessions* sessions, TCashState* state, uint8_t seat, TCurrency* currency);
// Binds the binding to the line: another binding of the dish and seat on the
// line is merged into it first ("Negative sum to pay" when the result owes
// less than nothing). viaSecond: the binding goes first on the line and the
// dish's bindings merge.
void BindToCurrLine(tPayBinding* binding, TCheckCurrLine* line, bool viaSecond, TCalculator* calc);
// Everything of source goes to target and source is left empty; between two
// dishes, target's dish grows by what source held.
void MergeBindings(tPayBinding* target, tPayBinding* source, TCalculator* calc);
// from's discount parts join binding's (from the last to the first); from
// keeps none.
void MergeDiscParts(tPayBinding* binding, tPayBinding* from, TCalculator* calc);
// from's tax parts join binding's (a tax at two rates is an assertion);
// from keeps none.
void MergeTaxes(tPayBinding* binding, tPayBinding* from);
// Every currency line of the receipt with money left unbound raises the
// price of its tip charge dish by it, binds that dish and spreads the tip
// over the dishes it pays; true when some money became tip.
bool ChangeToTip(tPrintCheckItem* receipt, TCashState* state, TCalculator* calc);

}  // namespace qv
