#pragma once
// An object's price as a plain value, for the layers above the catalogue
// and for the families whose items show their prices.
#include <cstdint>

namespace qv {

class TReferentItem;

// The price of item ident of table refNo (10 menu items, 14 modifiers) for
// a price type and species (1 dish, 2 consumation, 3 bonus, 4 modifier,
// 5 combo modifier, 6 lower limit); def when it has none or the item is
// missing.
int64_t CatalogueObjectPrice(int32_t refNo, int32_t ident, int32_t priceType, int32_t species, int64_t def);

// An item's price for a price type and species as its price properties show
// it (the no-price value when it has none), and the write of one.
int64_t ItemPriceProperty(TReferentItem* item, int32_t priceType, int32_t species);
void SetItemPriceProperty(TReferentItem* item, int32_t priceType, int32_t species, int64_t value);
// Whether a price type is offered as a key of price properties: active in
// its hierarchy, and for the optional kinds (bonus, consumation) a price.
bool OffersPriceType(TReferentItem* priceType, int32_t species);
// Whether the optional price kind of a species is switched on.
bool PriceKindShown(int32_t species);

}  // namespace qv
