#pragma once
// Marked goods: the categories the marking service tracks (a group under the
// marking classification), the kind of batch rest that serves each, the sale
// mode the system parameters set for it, and the state a keg must be in before
// beer is poured from it. Nothing here keeps state.
#include <cstdint>
#include <functional>
#include <string>

#include "base/object/domtypes.h"
#include "orders/batchrests.h"
#include "orders/modilimits.h"
#include "refs/values/qv7types.h"

namespace qv {

class ICashStateIntf;
class TDish;
class TReferentItem;

constexpr int32_t kKegBeerCategory = 4194052;

// System parameters of the sale modes.
constexpr int32_t kParamRestSaleMode = 365;
constexpr int32_t kParamKegsBeerSalesMode = 366;

// A system parameter's integer value.
using TMarkingParams = std::function<int64_t(int32_t param)>;

bool IsMarkedCategory(int32_t category);
bool IsPartialSaleCategory(int32_t category);
bool IsVolumeCategory(int32_t category);
// brtBottle for marked goods, brtKeg for keg beer, brtPartional otherwise.
TBatchAccountingRestType GetRestKind(int32_t category);

// How goods of the category are sold. Raises (not a coded error: the settings
// themselves are inconsistent) on a keg or rest sale mode it cannot serve.
TMarkingProductSaleMode GetMarkingSaleMode(int32_t category, const TMarkingParams& params);

// Whether the goods are taken from partial rests: by GTIN of a partial batch,
// or keg beer sold by marking code.
bool UsesPartialRests(int32_t category, TMarkingProductSaleMode saleMode);

// Raises 7048 for an expired keg, 7052 when its opening document failed, and
// 7049 when the document is still not sent after allowedDays since opening.
// Other rests pass.
void CheckKegState(const TBatchAccountingRest& rest, TDateTime now, double allowedDays);

// ---- menu items, modifiers and dishes

// The marking category (a group under the marking root) that holds the menu
// item; 0 for an item in none, and for anything that is not a menu item.
int32_t GetMarkingCategory(TReferentItem* item);
bool IsKegBeer(TReferentItem* item);
bool IsMarkedGoodsGroupItem(TReferentItem* item);

// The six modifiers that carry marking information, by their GUIDs.
bool IsMarkingModifier(TReferentItem* item);
// The modifier that sells part of a package.
bool IsPartialSaleModifier(TReferentItem* item);
// Whether any leaf item under the modifier group is a marking modifier.
bool GroupHasMarkingModifier(TReferentItem* group);
// The dish carries one of the two marking modifiers that need a seat.
bool DishHasMarkingInfoModifier(TDish* dish);
// The dish carries the marking modifiers its marking needs: the two halves
// of a code together, or one of the three that stand alone. With a text,
// only modifiers typed with that text count, and one half is enough.
bool DishHasMarkingModifier(TDish* dish, const std::string* text = nullptr);

// The menu item's GTINs by ";" for the restaurant, or, when it has none
// there, those kept for every restaurant.
std::string GetGTINList(TReferentItem* menuItem, int32_t restaurant);

// A system parameter's value from the cash state, or from the reference
// parameters (default 0) without one.
int64_t GetMarkingParamValue(int32_t param, ICashStateIntf* params);
TMarkingParams MarkingParamsOf(ICashStateIntf* params);

// Keg beer, and goods of a volume category measured in litres with a
// volume: sold by the litre.
bool IsVolumeMeasured(TReferentItem* menuItem);
TQuantity ToVolume(TReferentItem* menuItem, TQuantity quantity);

// Installs the marking rules into the order model: the sale mode that picks
// a marking group's modifier scheme, the marking groups and modifiers that
// modifier limits and dish checks ask about.
void InstallMarkingRules();
void RemoveMarkingRules();

}  // namespace qv
