#pragma once
// What several rule sets look up alike: the reference collections they find
// items in, and the refusal a currency gets from an order type.
#include <cstdint>

#include "base/errors/coded.h"

namespace qv {

inline constexpr int32_t kRuleRefCurrencies = 52;
inline constexpr int32_t kRuleRefDiscounts = 65;
inline constexpr int32_t kRuleRefPrepayReasons = 146;

// 3151: the currency does not suit the order's type (payments and reasons).
extern tErrorDescriptor erCurrencyOrderType;
// 3279: the visit holds a bill (receipts and payments).
extern tErrorDescriptor erVisitBill;

}  // namespace qv
