#pragma once
// Marked goods: the categories the marking service tracks (a group under the
// marking classification), the kind of batch rest that serves each, the sale
// mode the system parameters set for it, and the state a keg must be in before
// beer is poured from it. Nothing here keeps state.
#include <cstdint>
#include <functional>

#include "base/object/domtypes.h"
#include "orders/batchrests.h"
#include "refs/values/qv7types.h"

namespace qv {

// The root group of the marking categories in the fixed classification.
constexpr int32_t kMarkingRootGroup = 4194048;
constexpr int32_t kMarkedGoodsCategory = 4194049;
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

}  // namespace qv
