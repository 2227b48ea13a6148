// The rules of dishes, menu items and modifiers: what the menu, the cash
// server's rests and its stop list allow.
#include "base/errors/errors.h"
#include "base/lang/localize.h"
#include "base/text/format.h"
#include "base/text/qvutils.h"
#include "calc/rules/dishrests.h"
#include "calc/rules/suithandlers.h"
#include "catalogue/menuitems.h"
#include "catalogue/modifiers.h"
#include "orders/suithandler.h"
#include "refs/items/nameditems.h"
#include "refs/model/refmanager.h"
#include "orders/cashstate.h"
#include "orders/cashstateutil.h"

namespace qv {

namespace {

// System parameter: only the dishes the cash server lists may be sold.
constexpr int32_t kParamOnlyListedDishes = 322;

tErrorDescriptor erNotInAllowedList{3438, true, false, false, true, 0,
                                    "The dish \"%s\" not in list of allowed dishes", 0, 0};
tErrorDescriptor erAbsentInMenu{3350, true, false, false, true, 0, "The dish \"%s\" is absent in menu", 0, 0};
tErrorDescriptor erLackOfPortions{3237, true, false, false, true, 0, "There is lack of %s portions of dish %s", 0, 0};
tErrorDescriptor erDishIsOut{3231, true, false, false, true, 0, "The dish \"%s\" is out", 0, 0};
tErrorDescriptor erNotEnoughPortions{3233, true, false, false, true, 0,
                                     "It is impossible add %s portions of \"%s\" since available only %s", 0, 0};
tErrorDescriptor erTariffAsDish{3453, true, false, false, true, 0,
                                "You can not add the tariff \"%s\" as a regular dish", 0, 0};
tErrorDescriptor erComboJoinOnly{3454, true, false, false, true, 0,
                                 "The dish \"%s\" is combo for join and cannot be added as a regular dish", 0, 0};
tErrorDescriptor erContainerAsDish{3556, true, false, false, true, 0,
                                   "You can not add the container \"%s\" as a regular dish", 0, 0};
tErrorDescriptor erNoRepurchase{3455, true, false, false, true, 0, "It is impossible to repurchase a combo", 0, 0};
tErrorDescriptor erNoComboComponents{3332, true, false, false, true, 0, "There are no components for combo dish \"%s\"",
                                     0, 0};
tErrorDescriptor erModifierStopped{7054, true, false, false, true, 0, "Modifier \"%s\" is included in the stop list",
                                   0, 0};

std::string QuantityText(int32_t format, int64_t quantity) {
  std::string text = QuantityToStr(format, false, TQuantity{quantity});
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A combo's component is judged for one portion.
constexpr TSuitQuantity kOneComponent = 1000;

// A modifier standing for a dish of a combo: both pass the common check and
// the dish has a rest for a quantity.
bool ComboComponentPasses(TSuitHandler& handler, TReferentItem* component, TSuitQuantity quantity) {
  auto* modifier = dynamic_cast<TModifier*>(component);
  TReferentItem* dish = modifier ? modifier->GetDishItem() : nullptr;
  if (!handler.CanUseItem(component) || !handler.CanUseItem(dish)) return false;
  return quantity == 0 || handler.CheckDishRest(dish, 0, 0);
}

// Whether the modifier lies under the group, at any depth.
bool UnderModiGroup(TReferentItem* modifier, int32_t group) {
  int32_t parent = int32_t(IntPropOf(modifier, "Parent"));
  for (int depth = 0; parent != 0 && depth < 64; ++depth) {
    if (parent == group) return true;
    parent = int32_t(IntPropOf(FindReferentItem(kModiGroupsRefNo, parent, false), "Parent"));
  }
  return false;
}

// Whether the group offers enough components for the detail's lower limit:
// one passing component without a limited quantity is enough; otherwise
// their quantities for one dish add up.
bool DetailSatisfied(TSuitHandler& handler, TModiSchemeDetail& detail, TReferentItem& group) {
  TReferentCollection* modifiers = FindReferenceByNumber(kModifiersRefNo);
  int32_t sum = 0;
  for (int32_t i = 0; modifiers && i < modifiers->Count(); ++i) {
    auto* modifier = dynamic_cast<TModifier*>(modifiers->ItemAt(i));
    if (!modifier || modifier->IsDeleted() || !UnderModiGroup(modifier, group.GetIdent())) continue;
    if (!ComboComponentPasses(handler, modifier, kOneComponent)) continue;
    if (!modifier->GetModiFlags().Contains(moLimitedQnt)) return true;
    sum += modifier->FMaxOneDish;
  }
  return sum >= detail.FDownLimit;
}

}  // namespace

bool TSuitHandler::CheckComboComponents(TQV7MenuItem* combo) {
  if (IntPropOf(combo, "ComboJoinMode") == int64_t(cjmJoinOnly)) {
    SetFailure(erComboJoinOnly, TArrayOfConst{combo->Name()}, "Join only");
    return false;
  }
  const int32_t scheme = int32_t(combo->GetModiScheme());
  TReferentCollection* details = FindReferenceByNumber(kModiSchemeDetailsRefNo);
  if (scheme == 0 || !details) return false;
  bool anyActive = false;
  for (int32_t i = 0; i < details->Count(); ++i) {
    auto* detail = dynamic_cast<TModiSchemeDetail*>(details->ItemAt(i));
    if (!detail || detail->IsDeleted() || int32_t(detail->GetLink_ModiScheme()) != scheme) continue;
    TReferentItem* group = detail->GetModiGroupItem();
    auto* named = dynamic_cast<TCustomNamedClassifierItem*>(group);
    if (!named) continue;
    if (named->GetStatus() == rsActive) anyActive = true;
    if (!CanUseItem(group) || detail->FDownLimit == 0) continue;
    if (!DetailSatisfied(*this, *detail, *group)) {
      SetFailure(erNoComboComponents, TArrayOfConst{combo->Name()},
                 Format(TranslateText("no suitable components for \"%s\""), {group->Name()}));
      return false;
    }
  }
  if (!anyActive) {
    SetFailure(erNoComboComponents, TArrayOfConst{combo->Name()}, "no suitable components");
    return false;
  }
  ClearFailure();
  return true;
}

bool TSuitHandler::CheckDishRest(TReferentItem* menuItem, TSuitQuantity taken, TSuitQuantity toAdd) {
  ClearFailure();
  if (!menuItem) return false;
  const std::optional<TDishRestValue> prohibited = FindDishRest(State, menuItem, drtProhibitedRest);
  const std::optional<TDishRestValue> rest = FindDishRest(State, menuItem, drtQntRest);
  const bool onlyListed = CashState && CashState->GetParamValue(kParamOnlyListedDishes) == 1;
  if (!prohibited && !rest) {
    if (!onlyListed) return true;
    SetFailure(erNotInAllowedList, TArrayOfConst{menuItem->Name()}, "No in permitted list");
    return false;
  }
  // While only listed dishes may be sold a prohibition is no listing: the
  // quantity rest alone decides.
  if (prohibited && !onlyListed) {
    SetFailure(erAbsentInMenu, TArrayOfConst{menuItem->Name()}, "Absent in menu");
    return false;
  }
  auto* dish = dynamic_cast<TQV7MenuItem*>(menuItem);
  if (!rest || !dish || !dish->GetOption(miUseRestControl)) return true;
  const int64_t available = rest->Quantity.value;
  if (available < 0) {
    SetFailure(erLackOfPortions, TArrayOfConst{QuantityText(rest->QntFormat, -available), menuItem->Name()}, "");
    return false;
  }
  // Giving portions back never needs a rest.
  if (toAdd < 0) return true;
  if (available == 0 && toAdd != 0) {
    SetFailure(erDishIsOut, TArrayOfConst{menuItem->Name()}, "");
    return false;
  }
  if (available < toAdd) {
    const int32_t format = dish->GetQntDecDigits();
    SetFailure(erNotEnoughPortions,
               TArrayOfConst{QuantityText(format, taken + toAdd), menuItem->Name(),
                             QuantityText(format, available + taken)},
               "");
    return false;
  }
  return true;
}

bool TSuitHandler::CanAddMenuItem(TReferentItem* menuItem, TSuitQuantity quantity) {
  if (!CanUseItem(menuItem)) return false;
  if (quantity != 0 && !CheckDishRest(menuItem, 0, quantity)) return false;
  ClearFailure();
  auto* dish = dynamic_cast<TQV7MenuItem*>(menuItem);
  if (!dish) return true;
  switch (dish->GetSaleObjectType()) {
    case sotComboMenuItem:
      return CheckComboComponents(dish);
    case sotTarifItem:
      SetFailure(erTariffAsDish, TArrayOfConst{dish->Name()}, "");
      return false;
    case sotTareItem:
      SetFailure(erContainerAsDish, TArrayOfConst{dish->Name()}, "");
      return false;
    default:
      return true;
  }
}

bool TSuitHandler::CanPurchaseMenuItem(TReferentItem* menuItem) {
  ClearFailure();
  if (!menuItem) return false;
  auto* named = dynamic_cast<TCustomNamedClassifierItem*>(menuItem);
  // A deleted item fails the status check with its reason; other states
  // may still be bought in.
  if (named && named->GetStatus() == rsDeleted) return CheckStatus(menuItem);
  auto* dish = dynamic_cast<TQV7MenuItem*>(menuItem);
  if (dish && dish->GetSaleObjectType() == sotComboMenuItem) {
    SetFailure(erNoRepurchase, TArrayOfConst(), "Not allowed for combo-dishes");
    return false;
  }
  if (CheckRights && !CheckItemRights(menuItem)) return false;
  if (Order && Order->IsInverted()) return true;
  if (!CanUseItem(menuItem)) return false;
  if (dish && dish->GetSaleObjectType() == sotTarifItem) {
    SetFailure(erTariffAsDish, TArrayOfConst{dish->Name()}, "");
    return false;
  }
  if (dish && !dish->GetOption(miAllowPurchasing)) {
    SetFailure(erNoRepurchase, TArrayOfConst(), "Flag \"Allow purchasing\" is off");
    return false;
  }
  return true;
}

bool TSuitHandler::CanUseModifier(TReferentItem* modifier, TReferentItem*, TSuitQuantity quantity) {
  if (!CanUseItem(modifier)) return false;
  if (IsInStopList(modifier->GetIdent())) {
    SetFailure(erModifierStopped, TArrayOfConst{modifier->Name()}, "In stop list");
    return false;
  }
  auto* component = dynamic_cast<TModifier*>(modifier);
  if (!component || !component->GetDishItem()) return true;
  if (!ComboComponentPasses(*this, modifier, quantity)) return false;
  ClearFailure();
  return true;
}

}  // namespace qv
