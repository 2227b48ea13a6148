#pragma once
// The numbers of the system parameters (collection PARAMETERS, 78) that more
// than one module reads: one name each, whatever module asks. A parameter
// only one source reads keeps its number there.
#include <cstdint>

namespace qv {

// A table follows its serving position (the waiter's rights to it do).
inline constexpr int32_t kParamTableFollowsServingPosition = 10;
// The day ends at this time of day (ms); the next day's orders from kParamNextDayFrom.
inline constexpr int32_t kParamDayEnd = 22;
inline constexpr int32_t kParamNextDayFrom = 23;
// Weights of printed portions are entered before the receipt: a dish that
// still needs its weight blocks closing the order.
inline constexpr int32_t kParamWeightBeforeReceipt = 26;
// How prepayments are accounted: 2 takes them as a deposit, in cash only; 3
// and 4 account them fiscally.
inline constexpr int32_t kParamPrepayAccounting = 44;
// The station is a cash station: it takes payments and has drawers (2: as
// the employee's entry in the person list says).
inline constexpr int32_t kParamCashStation = 50;
// A brigade member serves (and may lock) the brigade's orders.
inline constexpr int32_t kParamBrigadeServes = 113;
inline constexpr int32_t kParamOrderAccessMode = 139;
inline constexpr int32_t kParamDrawerAssignment = 216;
// A discount's rest (what its dishes could not take) is redistributed over
// the other dishes it acts on; payments of a dummy order add no discount.
inline constexpr int32_t kParamRedistributeDiscounts = 223;
// Which collections share external codes (the code universes).
inline constexpr int32_t kParamCodeUniverses = 318;
// The price type of the prime cost: a new session's cost scale; that price
// type may have no parent.
inline constexpr int32_t kParamCostScale = 330;
// Cash shifts are opened on the station itself (needs kParamCashStation);
// bills (documents 2 and 105) then print fiscally.
inline constexpr int32_t kParamShiftOnStation = 333;
// How payments are bound to dishes (low byte 0: by price; 1: proportionally
// over all of them).
inline constexpr int32_t kParamBindingMode = 354;

}  // namespace qv
