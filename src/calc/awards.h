#pragma once
// Awards and penalties of the waiters, measured on the receipts a
// calculation has just made: for every award or penalty type that counts
// receipts (their sum, their dishes' quantity, their number) each receipt
// gets one record per waiter of the order with the amount the type gives.
#include <cstdint>
#include <vector>

#include "base/object/domtypes.h"

namespace qv {

class TAwardsPenaltiesType;
class TCashState;
class TOrderSessions;
class TQV7MenuItem;
class tPrintCheckItem;

// Rebuilds the award and penalty records of the receipts. Inverted, dummy
// and correction orders get none.
void CalcAwardsPenalties(TOrderSessions* sessions, const std::vector<tPrintCheckItem*>& receipts,
                         TCashState* state);
// One record of the type for the waiter on the receipt, its amount rounded
// by the type's money step; base is what the amount was measured on.
void AddAwardPenalty(tPrintCheckItem* receipt, int32_t waiter, TAwardsPenaltiesType* type, TMoney base,
                     TMoney amount, TCashState* state);
// Whether the menu item sits in the classification category group (or one
// of its descendants); false for ident 0.
bool IsInClassificationGroup(int32_t group, TQV7MenuItem* menuItem);

}  // namespace qv
