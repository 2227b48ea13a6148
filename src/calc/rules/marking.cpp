// Marking categories, their sale modes and the keg checks.
#include "calc/rules/marking.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "base/errors/errors.h"

namespace qv {

namespace {

constexpr std::array<int32_t, 12> kMarkedCategories{4194052, 4194057, 4194056, 4194054, 4194051, 4194055,
                                                    4194049, 4194058, 4194059, 4194060, 4194061, 4194062};
constexpr std::array<int32_t, 9> kPartialSaleCategories{4194058, 4194060, 4194059, 4194051, 4194061,
                                                        4194056, 4194054, 4194057, 4194062};
constexpr std::array<int32_t, 2> kVolumeCategories{4194059, 4194058};

struct TCategoryParam {
  int32_t Category, Param;
};
constexpr std::array<TCategoryParam, 8> kSaleModeParams{{{4194051, 382},
                                                         {4194054, 381},
                                                         {4194056, 380},
                                                         {4194057, 379},
                                                         {4194058, 388},
                                                         {4194059, 390},
                                                         {4194060, 389},
                                                         {4194062, 396}}};

template <size_t N>
bool InSet(const std::array<int32_t, N>& set, int32_t category) {
  return std::find(set.begin(), set.end(), category) != set.end();
}

tErrorDescriptor erKegExpired{
    7048, true, false, false, true, 0,
    "You can't sell beer because an expired keg is used. To fix this, disconnect the keg \"%s\"", 0, 0};
tErrorDescriptor erKegDocNotSent{7049, true, false, false, true, 0,
                                 "You can't sell beer because the keg opening document was not sent. To fix this, "
                                 "disconnect the keg \"%s\"",
                                 0, 0};
tErrorDescriptor erKegDocFailed{7052, true, false, false, true, 0,
                                "You can't sell beer because the keg opening document was failed in Honest Sign. To "
                                "fix this, disconnect the keg \"%s\"",
                                0, 0};

}  // namespace

bool IsMarkedCategory(int32_t category) { return InSet(kMarkedCategories, category); }
bool IsPartialSaleCategory(int32_t category) { return InSet(kPartialSaleCategories, category); }
bool IsVolumeCategory(int32_t category) { return InSet(kVolumeCategories, category); }

TBatchAccountingRestType GetRestKind(int32_t category) {
  if (category == kMarkedGoodsCategory) return brtBottle;
  if (category == kKegBeerCategory) return brtKeg;
  return brtPartional;
}

TMarkingProductSaleMode GetMarkingSaleMode(int32_t category, const TMarkingParams& params) {
  const int64_t restMode = params(kParamRestSaleMode);
  if (restMode == smShop) return msmMarking;
  if (category == kKegBeerCategory) {
    const int64_t kegMode = params(kParamKegsBeerSalesMode);
    if (kegMode == bgsFromMenuItemGTIN) return msmFromMenuItemGTIN;
    if (kegMode != bgsFromOpenKeg) throw std::logic_error("Unsupported KegsBeerSalesMode value");
    if (restMode != smHoreca) throw std::logic_error("Unsupported RestSaleMode value");
    return msmPartionalGTIN;
  }
  for (const TCategoryParam& p : kSaleModeParams)
    if (p.Category == category) return TMarkingProductSaleMode(params(p.Param));
  return msmMarking;
}

bool UsesPartialRests(int32_t category, TMarkingProductSaleMode saleMode) {
  return saleMode == msmPartionalGTIN || (saleMode == msmMarking && category == kKegBeerCategory);
}

void CheckKegState(const TBatchAccountingRest& rest, TDateTime now, double allowedDays) {
  if (rest.RestType != brtKeg) return;
  if (rest.GetExpired()) RaiseCodedError(erKegExpired, {rest.DisplayText()});
  if (rest.SendStatus == hssDocumentError || rest.SendStatus == hssAcceptError)
    RaiseCodedError(erKegDocFailed, {rest.DisplayText()});
  if (rest.SendStatus < hssDocumentError && double(now) - double(rest.StartDateTime) > allowedDays)
    RaiseCodedError(erKegDocNotSent, {rest.DisplayText()});
}

}  // namespace qv
