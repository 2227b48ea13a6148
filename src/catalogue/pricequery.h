#pragma once
// An object's price as a plain value, for the layers above the catalogue.
#include <cstdint>

namespace qv {

// The price of item ident of table refNo (10 menu items, 14 modifiers) for
// a price type and species (1 dish, 2 consumation, 3 bonus, 4 modifier,
// 5 combo modifier, 6 lower limit); def when it has none or the item is
// missing.
int64_t CatalogueObjectPrice(int32_t refNo, int32_t ident, int32_t priceType, int32_t species, int64_t def);

}  // namespace qv
