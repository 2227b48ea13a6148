// Marking categories, their sale modes and the keg checks.
#include "calc/rules/marking.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <stdexcept>

#include "base/errors/errors.h"
#include "base/text/qvutils.h"
#include "catalogue/menuitems.h"
#include "catalogue/modifiers.h"
#include "catalogue/params.h"
#include "orders/check.h"
#include "orders/dishes.h"
#include "orders/modilimits.h"
#include "refs/model/classifier.h"

namespace qv {

namespace {

// The size must match the number of values: a spare slot would be filled with 0, which is what
// GetMarkingCategory returns for an item in no category, and such items would then count as
// marked.
constexpr std::array<int32_t, 12> kMarkedCategories{4194052, 4194057, 4194056, 4194054, 4194051, 4194055,
                                                    4194049, 4194058, 4194059, 4194060, 4194061, 4194062};
// A subset of the marked categories; 4194052 (keg beer), 4194055 and 4194049 are left out.
constexpr std::array<int32_t, 9> kPartialSaleCategories{4194058, 4194060, 4194059, 4194051, 4194061,
                                                        4194056, 4194054, 4194057, 4194062};
// Keg beer is not listed because IsVolumeMeasured accepts it before it asks about this set.
constexpr std::array<int32_t, 2> kVolumeCategories{4194059, 4194058};

struct TCategoryParam {
  int32_t Category, Param;
};
// Each row pairs a category with the system parameter that holds its sale mode. Keg beer has no
// row, since GetMarkingSaleMode settles it before the table is searched.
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

tErrorDescriptor erKegExpired{.Code = 7048, .SkipOSError = true,
                              .Text = "You can't sell beer because an expired keg is used. To fix this, disconnect the keg \"%s\""};
tErrorDescriptor erKegDocNotSent{.Code = 7049, .SkipOSError = true,
                                 .Text = "You can't sell beer because the keg opening document was not sent. To fix this, " "disconnect the keg \"%s\""};
tErrorDescriptor erKegDocFailed{.Code = 7052, .SkipOSError = true,
                                .Text = "You can't sell beer because the keg opening document was failed in Honest Sign. To " "fix this, disconnect the keg \"%s\""};

// The marking modifiers: the two halves of a marking code, the typed
// name, the two that carry the code's information, and the partial sale.
constexpr const char* kMarkingHalf1 = "{EFC3E355-9B52-4B05-AB20-3CDB1DFB028B}";
constexpr const char* kMarkingHalf2 = "{40BBB147-F861-4429-A5EC-C23F3A65A317}";
constexpr const char* kMarkingInfo1 = "{01938E73-F604-4DEE-B4E8-E8FECBFE9597}";
constexpr const char* kMarkingInfo2 = "{A03E97BD-2162-4772-AB07-ED487C43DFD8}";
constexpr const char* kMarkingPartial = "{DDB0B35C-EFBB-48CB-8688-6D4944D2F55D}";
constexpr std::array<const char*, 6> kMarkingModifiers{kMarkingHalf1,
                                                       kMarkingHalf2,
                                                       "{34302862-96D7-4351-B5A4-7640740C0839}",
                                                       kMarkingInfo1,
                                                       kMarkingInfo2,
                                                       kMarkingPartial};

// The measure unit of litres.
constexpr int32_t kLitreUnit = 12;

// Only the first argument is upper-cased, so the constant passed as b must be written in upper
// case or it never matches. An empty GUID differs in length from the marking GUIDs and so equals
// none of them.
bool SameGUID(const std::string& a, const char* b) {
  const std::string_view bv(b);
  // Equal lengths are settled first because the loop indexes bv by positions of a.
  if (a.size() != bv.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != bv[i]) return false;
  return true;
}

// A null item gives an empty string, which lets the GUID tests below take null and answer false.
std::string GUIDOf(TReferentItem* item) { return item ? item->GetGUIDString() : std::string(); }

// The dish's modifiers as their reference GUIDs and typed texts.
template <typename F>
void ForEachDishModifier(TDish* dish, F&& visit) {
  // A null dish is visited as one without modifiers. The visitor returns true to stop the walk and
  // false to go on.
  if (!dish) return;
  TModiItems* modifiers = dish->GetModifiers();
  for (int32_t i = 0; i < modifiers->GetCount(); ++i) {
    TModiItem* line = modifiers->GetModi(i);
    // A deleted line stays in the list, so it is skipped here; otherwise a removed modifier would
    // still satisfy the marking checks.
    if (!line || line->GetState() == disDeleted) continue;
    if (visit(GUIDOf(line->GetModifier()), line->GetOpenName())) return;
  }
}

// With a null state the parameters come from the reference values, through GetMarkingParamValue.
int32_t HookSaleMode(int32_t group, ICashStateIntf* state) {
  return int32_t(GetMarkingSaleMode(group, MarkingParamsOf(state)));
}
bool HookInMarkingGroup(TQV7MenuItem* item) { return IsMarkedGoodsGroupItem(item); }
bool HookMarkedMenuItem(TQV7MenuItem* item) { return IsMarkedCategory(GetMarkingCategory(item)); }
// A function pointer drops default arguments, so this wrapper supplies the null text of
// DishHasMarkingModifier.
bool HookRequiredModifiers(TDish* dish) { return DishHasMarkingModifier(dish); }

}  // namespace

bool IsMarkedCategory(int32_t category) { return InSet(kMarkedCategories, category); }
bool IsPartialSaleCategory(int32_t category) { return InSet(kPartialSaleCategories, category); }
bool IsVolumeCategory(int32_t category) { return InSet(kVolumeCategories, category); }

TBatchAccountingRestType GetRestKind(int32_t category) {
  if (category == kMarkedGoodsCategory) return brtBottle;
  if (category == kKegBeerCategory) return brtKeg;
  return brtPartional;
}

// The order of the tests matters: the shop mode wins before the keg parameter is read, so a keg
// mode that is not supported raises nothing there. Beer from an open keg needs the Horeca rest
// mode, while beer sold by the menu item's GTIN is accepted with any mode but shop.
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
  // The parameter's number is cast to the sale mode as it stands, without a range check. For
  // example, 4194051 takes its mode from parameter 382, while 4194061 has no row and falls through
  // to sale by marking code.
  for (const TCategoryParam& p : kSaleModeParams)
    if (p.Category == category) return TMarkingProductSaleMode(params(p.Param));
  return msmMarking;
}

// Keg beer sold by the menu item's GTIN is therefore not taken from partial rests, but in shop
// mode, where the sale mode is msmMarking, it is.
bool UsesPartialRests(int32_t category, TMarkingProductSaleMode saleMode) {
  return saleMode == msmPartionalGTIN || (saleMode == msmMarking && category == kKegBeerCategory);
}

void CheckKegState(const TBatchAccountingRest& rest, TDateTime now, double allowedDays) {
  if (rest.RestType != brtKeg) return;
  // Expiry is tested first, so a keg that is both expired and has a failed document is reported as
  // expired.
  if (rest.GetExpired()) RaiseCodedError(erKegExpired, {rest.DisplayText()});
  if (rest.SendStatus == hssDocumentError || rest.SendStatus == hssAcceptError)
    RaiseCodedError(erKegDocFailed, {rest.DisplayText()});
  // Relies on the order of the status enum: whatever stands before hssDocumentError counts as not
  // sent. Dates subtract to days, so with allowedDays = 1 a keg opened 36 hours ago gives 1.5 and
  // is refused, while exactly 1.0 still passes.
  if (rest.SendStatus < hssDocumentError && double(now) - double(rest.StartDateTime) > allowedDays)
    RaiseCodedError(erKegDocNotSent, {rest.DisplayText()});
}

// ---- menu items, modifiers and dishes ---------------------------------------------------------

int32_t GetMarkingCategory(TReferentItem* item) {
  // The cast yields null both for a null item and for one of another type, so both end as category
  // 0.
  auto* menuItem = dynamic_cast<TQV7MenuItem*>(item);
  return menuItem ? menuItem->GetCategory(kMarkingRootGroup) : 0;
}

bool IsKegBeer(TReferentItem* item) { return GetMarkingCategory(item) == kKegBeerCategory; }
bool IsMarkedGoodsGroupItem(TReferentItem* item) { return GetMarkingCategory(item) == kMarkedGoodsCategory; }

bool IsMarkingModifier(TReferentItem* item) {
  const std::string guid = GUIDOf(item);
  return std::any_of(kMarkingModifiers.begin(), kMarkingModifiers.end(),
                     [&guid](const char* g) { return SameGUID(guid, g); });
}

bool IsPartialSaleModifier(TReferentItem* item) { return SameGUID(GUIDOf(item), kMarkingPartial); }

bool GroupHasMarkingModifier(TReferentItem* group) {
  if (!group) return false;
  for (int32_t i = 0, n = GetLeafItemCount(group); i < n; ++i)
    if (IsMarkingModifier(GetLeafItem(group, i))) return true;
  return false;
}

bool DishHasMarkingInfoModifier(TDish* dish) {
  bool found = false;
  ForEachDishModifier(dish, [&found](const std::string& guid, const std::string&) {
    // Plain assignment is enough, because the walk stops at the first match and no later line can
    // overwrite it.
    found = SameGUID(guid, kMarkingInfo1) || SameGUID(guid, kMarkingInfo2);
    return found;
  });
  return found;
}

// The half flags outlive a single visit, so the two halves may stand on different lines in either
// order: the first leaves found false, the second makes it true. The modifier 34302862-… is not
// tested here, though IsMarkingModifier accepts it, so alone it does not satisfy the dish.
bool DishHasMarkingModifier(TDish* dish, const std::string* text) {
  bool half1 = false, half2 = false, found = false;
  ForEachDishModifier(dish, [&](const std::string& guid, const std::string& typed) {
    // Lines with another text are passed over before the flags are touched, so they cannot
    // contribute a half.
    if (text && typed != *text) return false;
    half1 = half1 || SameGUID(guid, kMarkingHalf1);
    half2 = half2 || SameGUID(guid, kMarkingHalf2);
    found = (text && (half1 || half2)) || (half1 && half2) || SameGUID(guid, kMarkingInfo1) ||
            SameGUID(guid, kMarkingInfo2) || SameGUID(guid, kMarkingPartial);
    return found;
  });
  return found;
}

std::string GetGTINList(TReferentItem* menuItem, int32_t restaurant) {
  auto* item = dynamic_cast<TQV7MenuItem*>(menuItem);
  if (!item) return {};
  // Restaurant 0 skips the first lookup, as 0 is already the key of the common list read below.
  std::string list = restaurant ? item->GetGTINOf(restaurant) : std::string();
  return list.empty() ? item->GetGTINOf(0) : list;
}

int64_t GetMarkingParamValue(int32_t param, ICashStateIntf* params) {
  return params ? params->GetParamValue(param) : ParameterShortValue(param, 0);
}

TMarkingParams MarkingParamsOf(ICashStateIntf* params) {
  // The lambda keeps the raw pointer and reads the parameter anew at each call, so it must not be
  // used after the cash state is gone.
  return [params](int32_t param) { return GetMarkingParamValue(param, params); };
}

bool IsVolumeMeasured(TReferentItem* menuItem) {
  auto* item = dynamic_cast<TQV7MenuItem*>(menuItem);
  if (!item) return false;
  const int32_t category = GetMarkingCategory(item);
  // Keg beer counts as sold by volume whatever its measure unit or volume; the tests below concern
  // the other categories.
  if (category == kKegBeerCategory) return true;
  return int32_t(item->FMeasureUnitID) == kLitreUnit && item->FVolume.value != 0 && IsVolumeCategory(category);
}

TQuantity ToVolume(TReferentItem* menuItem, TQuantity quantity) {
  if (!IsVolumeMeasured(menuItem)) return quantity;
  // The static cast is valid because IsVolumeMeasured returns true only after its own dynamic cast
  // to the menu item has succeeded.
  return MulQuantity(quantity, TQuantity{static_cast<TQV7MenuItem*>(menuItem)->FVolume.value});
}

void InstallMarkingRules() {
  TMarkingRules rules;
  rules.MarkingSaleMode = &HookSaleMode;
  rules.IsInMarkingGroup = &HookInMarkingGroup;
  rules.IsMarkedMenuItem = &HookMarkedMenuItem;
  rules.IsMarkingModiGroup = &GroupHasMarkingModifier;
  rules.HasRequiredMarkingModifiers = &HookRequiredModifiers;
  SetMarkingRules(rules);
  // This test is kept apart from the rules set above and looks only for the two information
  // modifiers, not for halves or the partial sale.
  SetMarkingModifierTest(&DishHasMarkingInfoModifier);
}

// Both registrations made by InstallMarkingRules have to be undone, or the order model would keep
// calling into these functions.
void RemoveMarkingRules() {
  SetMarkingRules({});
  SetMarkingModifierTest(nullptr);
}

}  // namespace qv
