#pragma once
// What several rule sets raise alike: the refusal a currency gets from an
// order type and the bill a visit holds.
#include "base/errors/coded.h"

namespace qv {

// 3151: the currency does not suit the order's type (payments and reasons).
extern tErrorDescriptor erCurrencyOrderType;
// 3279: the visit holds a bill (receipts and payments).
extern tErrorDescriptor erVisitBill;

}  // namespace qv
