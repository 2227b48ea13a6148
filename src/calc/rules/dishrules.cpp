// The rules of dishes, menu items and modifiers: what the menu, the cash
// server's rests and its stop list allow.
#include "base/errors/errors.h"
#include "base/lang/localize.h"
#include "base/text/format.h"
#include "base/text/qvutils.h"
#include "calc/rules/dishrests.h"
#include "calc/rules/fifobatch.h"
#include "calc/rules/marking.h"
#include "calc/rules/suithandlers.h"
#include "catalogue/menuitems.h"
#include "catalogue/modifiers.h"
#include "catalogue/prices.h"
#include "catalogue/salerefs.h"
#include "catalogue/restaurants.h"
#include "catalogue/taps.h"
#include "platform/clock.h"
#include "orders/suithandler.h"
#include "refs/items/nameditems.h"
#include "refs/model/refmanager.h"
#include "orders/cashstate.h"
#include "orders/cashstateutil.h"
#include "orders/dishes.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// System parameter: only the dishes the cash server lists may be sold.
constexpr int32_t kParamOnlyListedDishes = 322;

// Each text's placeholders are filled from the TArrayOfConst given to SetFailure, so the arguments
// must keep the number, order and kind of the placeholders. Changing a text here means checking
// the calls that use its descriptor, since some descriptors serve several rules.
tErrorDescriptor erNotInAllowedList{.Code = 3438, .SkipOSError = true,
                                    .Text = "The dish \"%s\" not in list of allowed dishes"};
tErrorDescriptor erAbsentInMenu{.Code = 3350, .SkipOSError = true,
                                .Text = "The dish \"%s\" is absent in menu"};
// The quantity comes first and the dish name second, the reverse of the order in
// erNotEnoughPortions' first two placeholders only in what the sentence says, not in the
// arguments: both take quantity text, then name.
tErrorDescriptor erLackOfPortions{.Code = 3237, .SkipOSError = true,
                                  .Text = "There is lack of %s portions of dish %s"};
tErrorDescriptor erDishIsOut{.Code = 3231, .SkipOSError = true, .Text = "The dish \"%s\" is out"};
tErrorDescriptor erNotEnoughPortions{.Code = 3233, .SkipOSError = true,
                                     .Text = "It is impossible add %s portions of \"%s\" since available only %s"};
tErrorDescriptor erTariffAsDish{.Code = 3453, .SkipOSError = true,
                                .Text = "You can not add the tariff \"%s\" as a regular dish"};
tErrorDescriptor erComboJoinOnly{.Code = 3454, .SkipOSError = true,
                                 .Text = "The dish \"%s\" is combo for join and cannot be added as a regular dish"};
tErrorDescriptor erContainerAsDish{.Code = 3556, .SkipOSError = true,
                                   .Text = "You can not add the container \"%s\" as a regular dish"};
// Serves two refusals of CanPurchaseMenuItem, a combo dish and a dish whose purchase flag is off;
// only the detail text passed with it tells them apart.
tErrorDescriptor erNoRepurchase{.Code = 3455, .SkipOSError = true,
                                .Text = "It is impossible to repurchase a combo"};
tErrorDescriptor erNoComboComponents{.Code = 3332, .SkipOSError = true,
                                     .Text = "There are no components for combo dish \"%s\""};
tErrorDescriptor erPriceMissing{.Code = 2218, .SkipOSError = true,
                                .Text = "Price \"%s\" not specified for menu item \"%s\""};
tErrorDescriptor erPriceBelowMinimal{.Code = 2214, .SkipOSError = true,
                                     .Text = "Price \"%s\" for \"%s\" less then minimal"};
tErrorDescriptor erLinkedPriceMissing{.Code = 2213, .SkipOSError = true,
                                      .Text = "Price \"%s\" not specified for linked menu item of \"%s\""};
tErrorDescriptor erComponentPriceMissing{.Code = 3424, .SkipOSError = true,
                                         .Text = "Price '%s' not specified"};
tErrorDescriptor erMinimalPercentOfEmpty{.Code = 3425, .SkipOSError = true,
                                         .Text = "Minimal price percent for empty price '%s'"};
tErrorDescriptor erModifierNotForDish{.Code = 2304, .SkipOSError = true,
                                      .Text = "Modifier \"%s\" is not suitable for dish \"%s\"."};
tErrorDescriptor erNoGTIN{.Code = 7041, .SkipOSError = true,
                          .Text = "GTIN is not specified for menu item \"%s\"."};
tErrorDescriptor erNoOpenKeg{.Code = 7044, .SkipOSError = true,
                             .Text = "No open keg with a GTIN that matches the \"%s\" menu item"};
tErrorDescriptor erNoBatch{.Code = 7040, .SkipOSError = true,
                           .Text = "No available rest for the dish \"%s\" in the list of batches of the labeled goods"};
tErrorDescriptor erFullyVoided{.Code = 3049, .SkipOSError = true, .Text = "Dish is fully voided."};
tErrorDescriptor erVoidNotPrinted{.Code = 3108, .SkipOSError = true,
                                  .Text = "Can't void the dish with the status different from 'Printed' and 'Partly closed'"};
// Used for a void of zero or less and also for the transfer of a dish whose own quantity is zero.
tErrorDescriptor erQuantityNotPositive{.Code = 3150, .SkipOSError = true,
                                       .Text = "The quantity must be more than zero."};
tErrorDescriptor erComboComponentPart{.Code = 3329, .SkipOSError = true,
                                      .Text = "It is impossible to void a part of combo-component"};
tErrorDescriptor erVoidTooMany{.Code = 3050, .SkipOSError = true,
                               .Text = "Can not delete more dishes (%s) than exists (%s)."};
tErrorDescriptor erVoidFlag{.Code = 3383, .SkipOSError = true,
                            .Text = "Unsuitable order void '%s': no flag '%s'"};
tErrorDescriptor erVoidRunningTariff{.Code = 3047, .SkipOSError = true,
                                     .Text = "Its impossible to void dish with active tariffication"};
tErrorDescriptor erVoidUndonePurchase{.Code = 3226, .SkipOSError = true,
                                      .Text = "It's impossible to void repurchase dish after undo receipt"};
tErrorDescriptor erTransferPurchase{.Code = 9301, .SkipOSError = true,
                                    .Text = "Transfer a purchased dishes is prohibited"};
tErrorDescriptor erTransferTariff{.Code = 9302, .SkipOSError = true,
                                  .Text = "Transfer a active tariffication is prohibited"};
tErrorDescriptor erTransferClosed{.Code = 9303, .SkipOSError = true,
                                  .Text = "Transfer a closed or part closed dishes is prohibited"};
tErrorDescriptor erTransferComponent{.Code = 9304, .SkipOSError = true,
                                     .Text = "Transfer a combo-component without combo is prohibited"};
// The middle placeholder is a number, so CanTransferDish passes an int32_t there and strings on
// both sides of it.
tErrorDescriptor erNoOperationRight{.Code = 2105, .SkipOSError = true,
                                    .Text = "User %s(%d) have no right '%s'"};
tErrorDescriptor erTransferAutoMarkup{.Code = 9310, .SkipOSError = true,
                                      .Text = "Transfer a automatic markup is prohibited"};
tErrorDescriptor erModifierStopped{.Code = 7054, .SkipOSError = true,
                                   .Text = "Modifier \"%s\" is included in the stop list"};

// QuantityToStr's result may carry spaces around the number, which would show inside the quoted
// message texts, so both ends are cut: "  2 " becomes "2". A text of spaces alone gives an empty
// string, as there is no first character to cut from.
std::string QuantityText(int32_t format, int64_t quantity) {
  std::string text = QuantityToStr(format, false, TQuantity{quantity});
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// A combo's component is judged for one portion.
constexpr TSuitQuantity kOneComponent = 1000;

// The cash state's filter that names the station's beer tap.
constexpr int32_t kFilterTap = 29;
// Price record flags: the price is a percent; the minimum is a percent.
constexpr uint16_t kPriceIsPercent = 1u << 0, kLoLimitIsPercent = 1u << 9;

// The operation right that lets an employee transfer dishes of others.
constexpr int32_t kOperationTransferOthersDishes = 216;

// The decimals come from the dish's menu item; a dish without one falls back to 3, the same
// default that TDishRestValue uses.
std::string DishQuantityText(TDish* dish, int64_t quantity) {
  TQV7MenuItem* menu = dish->GetMenuItem();
  return QuantityText(menu ? menu->GetQntDecDigits() : 3, quantity);
}

// Only a TRatedDish can be running; for any other dish the cast gives nil and the answer is false.
// Both voiding and transferring ask this.
bool IsRunningTariff(TDish* dish) {
  auto* rated = dynamic_cast<TRatedDish*>(dish);
  return rated && rated->GetTurnedOn();
}

// Falls back to the number itself when the reference has no such price type, so a refusal can
// still be worded.
std::string PriceTypeName(int32_t priceType) {
  TReferentItem* item = FindReferentItem(kRefPriceTypes, priceType, false);
  return item ? item->Name() : std::to_string(priceType);
}

// The station's own tap first, then its reserve taps in their order; empty
// without a tap.
std::vector<int32_t> StationTapOrder(TCashState* state) {
  std::vector<int32_t> order;
  const int32_t tap = state ? state->GetFilterValue(kFilterTap, nullptr) : 0;
  if (tap == 0) return order;
  // The tap is listed before its record is looked up, so a tap number missing from the reference
  // still gives an order of one.
  order.push_back(tap);
  auto* item = dynamic_cast<TTap*>(FindReferentItem(kRefTaps, tap, false));
  if (!item) return order;
  std::vector<std::pair<int32_t, int32_t>> reserves;
  TReserveTaps* list = item->GetReserveTaps();
  for (int32_t i = 0; i < list->Count(); ++i)
    if (auto* r = dynamic_cast<TReserveTap*>(list->GetItem(i))) reserves.emplace_back(r->FPropIndex, r->GetIdent());
  // The sort is stable, so reserves with the same index keep their place in the list. With tap 5
  // and reserves given as index 2 tap 8, index 1 tap 9, index 2 tap 4, the order is 5, 9, 8, 4.
  std::stable_sort(reserves.begin(), reserves.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& r : reserves) order.push_back(r.second);
  return order;
}

// Whether the modifier lies under the group, at any depth.
bool UnderModiGroup(TReferentItem* modifier, int32_t group) {
  int32_t parent = int32_t(IntPropOf(modifier, "Parent"));
  // The walk climbs one parent a step and ends at parent 0. The bound of 64 steps keeps a loop in
  // the parent links from hanging the check; a group further up than that counts as not found.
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
  // A missing modifier reference leaves the sum at zero, so only a limit of zero or less would
  // then be met.
  TReferentCollection* modifiers = FindReferenceByNumber(kRefModifiers);
  int32_t sum = 0;
  for (int32_t i = 0; modifiers && i < modifiers->Count(); ++i) {
    auto* modifier = dynamic_cast<TModifier*>(modifiers->ItemAt(i));
    if (!modifier || modifier->IsDeleted() || !UnderModiGroup(modifier, group.GetIdent())) continue;
    // Each candidate must pass the same checks as a component being sold. A rejected one leaves
    // its reason in the handler, which CheckComboComponents later overwrites or clears.
    if (!handler.CheckComboComponent(modifier, kOneComponent)) continue;
    if (!modifier->GetModiFlags().Contains(moLimitedQnt)) return true;
    // Only modifiers with a limited quantity get here. For a lower limit of 3, two passing ones
    // with maxima 1 and 2 give 3, which is enough; with maxima 1 and 1 the detail fails.
    sum += modifier->FMaxOneDish;
  }
  return sum >= detail.FDownLimit;
}

}  // namespace

// Judges whether a combo can be put together at all, before any component is chosen: every usable
// group with a lower limit must offer enough passing components, and at least one group of the
// scheme must be active. The first group that falls short ends the walk and is named in the
// failure.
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
    // The reference holds the details of all schemes together, so those of other schemes are
    // skipped here along with deleted ones.
    if (!detail || detail->IsDeleted() || int32_t(detail->GetLink_ModiScheme()) != scheme) continue;
    TReferentItem* group = detail->GetModiGroupItem();
    auto* named = dynamic_cast<TCustomNamedClassifierItem*>(group);
    if (!named) continue;
    // The active status is noted before the skips below, so a scheme whose groups are all optional
    // still counts as having something to offer.
    if (named->GetStatus() == rsActive) anyActive = true;
    // A lower limit of 0 means the guest may take nothing from the group, so its components need
    // no check. A group that cannot be used is passed over and does not refuse the combo by
    // itself.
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
  // Unsuitable components met on the way, and groups passed over, may have left a failure behind
  // although the combo as a whole is fine.
  ClearFailure();
  return true;
}

// Decides in steps: first whether the item is listed or prohibited, then, only for dishes under
// rest control, whether the quantity suffices. The rest is compared with toAdd alone; taken, the
// quantity already held, serves just to word the refusal. Quantities are in thousandths of a
// portion, as kOneComponent shows.
bool TSuitHandler::CheckDishRest(TReferentItem* menuItem, TSuitQuantity taken, TSuitQuantity toAdd) {
  ClearFailure();
  if (!menuItem) return false;
  // A banquet booked for later takes nothing from today's rests.
  if (IsFutureBanquet()) return true;
  // The answers are copies made under the lists' lock, so an event merged later cannot change the
  // values being judged. An item left out by the trade group comes back as none and is then
  // handled exactly like one without any entry.
  const std::optional<TDishRestValue> prohibited = FindDishRest(State, menuItem, drtProhibitedRest);
  const std::optional<TDishRestValue> rest = FindDishRest(State, menuItem, drtQntRest);
  const bool onlyListed = CashState && CashState->GetParamValue(kParamOnlyListedDishes) == 1;
  if (!prohibited && !rest) {
    // With no entry of either type the parameter decides: normally an unlisted item sells without
    // limit, but when only listed dishes may be sold the missing entry is the refusal.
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
  // A prohibition has been dealt with above, so what remains is a matter of quantity. It binds
  // only menu items with the rest control option; for others a rest of any size is ignored.
  if (!rest || !dish || !dish->GetOption(miUseRestControl)) return true;
  const int64_t available = rest->Quantity.value;
  // A rest below zero refuses whatever is asked, even a return or a question with nothing to add,
  // because this test stands before the one for negative toAdd. The sign is turned for the
  // message: -1500 is reported as a lack of 1500 thousandths.
  if (available < 0) {
    SetFailure(erLackOfPortions, TArrayOfConst{QuantityText(rest->QntFormat, -available), menuItem->Name()}, "");
    return false;
  }
  // Giving portions back never needs a rest.
  if (toAdd < 0) return true;
  // A question with nothing to add passes at a rest of exactly zero; CheckComboComponent asks in
  // that way.
  if (available == 0 && toAdd != 0) {
    SetFailure(erDishIsOut, TArrayOfConst{menuItem->Name()}, "");
    return false;
  }
  // The message counts the portions already taken on both sides. With taken 1000, toAdd 3000 and
  // available 2000, the test is 2000 < 3000, and the text says that 4000 cannot be had since only
  // 3000 are available, each written with the dish's own decimals.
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

// Runs the checks for a new dish from the general to the particular and stops at the first
// refusal, whose reason stays in the handler. A quantity of zero asks about the item itself and
// skips the rests.
bool TSuitHandler::CanAddMenuItem(TReferentItem* menuItem, TSuitQuantity quantity) {
  if (!CanUseItem(menuItem)) return false;
  if (quantity != 0 && !CheckDishRest(menuItem, 0, quantity)) return false;
  ClearFailure();
  auto* dish = dynamic_cast<TQV7MenuItem*>(menuItem);
  // A combo is answered for by its components: it leaves here, before the marking and price checks
  // that an ordinary dish goes through.
  if (dish && dish->GetSaleObjectType() == sotComboMenuItem) return CheckComboComponents(dish);
  if (dish && dish->GetSaleObjectType() == sotTarifItem) {
    SetFailure(erTariffAsDish, TArrayOfConst{dish->Name()}, "");
    return false;
  }
  if (!CanUseSaleObject(menuItem) || !CheckMarking(menuItem, quantity)) return false;
  return CheckMenuItemPrice(menuItem);
}

bool TSuitHandler::CanUseSaleObject(TReferentItem* menuItem) {
  if (!CanUseItem(menuItem)) return false;
  auto* dish = dynamic_cast<TQV7MenuItem*>(menuItem);
  if (dish && dish->GetSaleObjectType() == sotTareItem) {
    SetFailure(erContainerAsDish, TArrayOfConst{dish->Name()}, "");
    return false;
  }
  return true;
}

// Without a current price type there is nothing to compare with and the item passes. Otherwise a
// price must be present and must not lie below a minimum given as an amount.
bool TSuitHandler::CheckMenuItemPrice(TReferentItem* menuItem) {
  const int32_t priceType = CurrentPriceType();
  if (priceType == 0) return true;
  const TObjectPriceRecord record = FillObjectPriceRecord(menuItem, priceType);
  if (!HasPriceValue(psDish, record)) {
    SetFailure(erPriceMissing, TArrayOfConst{PriceTypeName(priceType), menuItem->Name()}, "Price not specified");
    return false;
  }
  // A minimum set as a percent is not an amount of money and cannot be compared with the price
  // directly, so it is left out here.
  if (!HasPriceValue(psLoLimit, record) || (record.Flags & kLoLimitIsPercent)) return true;
  // A price equal to the minimum is allowed: with a minimum of 100, a price of 100 passes and 99
  // is refused.
  if (record.Price < record.LoLimit) {
    SetFailure(erPriceBelowMinimal, TArrayOfConst{PriceTypeName(priceType), menuItem->Name()},
               "Price less than minimal");
    return false;
  }
  return true;
}

// Marked goods need a GTIN, and those sold from partial rests need a batch to sell from as well.
// Items that are not menu items pass at once.
bool TSuitHandler::CheckMarking(TReferentItem* menuItem, TSuitQuantity quantity) {
  auto* dish = dynamic_cast<TQV7MenuItem*>(menuItem);
  if (!dish) return true;
  const int32_t category = GetMarkingCategory(dish);
  const bool keg = category == kKegBeerCategory;
  const TMarkingProductSaleMode mode = GetMarkingSaleMode(category, MarkingParamsOf(CashState));
  // Keg beer goes on even in this mode, since it needs a GTIN and possibly an open keg; other
  // goods in it need no check here.
  if (!keg && mode == msmMarking) return true;
  const std::string gtins = GetGTINList(dish, State ? State->GetRestaurantIdent() : 0);
  if (gtins.empty()) {
    SetFailure(erNoGTIN, TArrayOfConst{dish->Name()}, "GTIN not specified");
    return false;
  }
  // The GTIN is enough for a labeled product or for goods that do not use partial rests. Only the
  // others go on to the search for a batch.
  if (dish->GetOption(miLabeledProduct) || !UsesPartialRests(category, mode)) return true;
  // The batches the cash server announced: without them every marked dish
  // would be refused.
  TBatchAccountingRestList rests;
  // The search works on its own copies, so the lock of the shared lists is not held while
  // FindBatch runs.
  CopyBatchRests(rests);
  TFifoItem item;
  item.RestKind = GetRestKind(category);
  item.KegBeer = keg;
  item.VolumeMeasured = IsVolumeMeasured(dish);
  item.Volume = TQuantity{dish->FVolume.value};
  item.SaleMode = mode;
  item.LabeledProduct = false;
  TFifoSetting setting;
  // The taps go in with the station's own first and its reserves after it. Without a state the
  // order is empty.
  setting.TapOrder = StationTapOrder(State);
  setting.Now = platform::Clock().Now();
  auto* restaurant = dynamic_cast<TQV7Restaurant*>(State ? State->GetRestaurant() : nullptr);
  setting.KegDocumentDays = restaurant ? restaurant->FDocsExchangeDaysToSend : 0;
  std::string key;
  try {
    // FindBatch reports some refusals by raising. They are turned into the handler's failure, so
    // that callers get a plain false with a reason, as from the other checks; an empty key means
    // that no batch fits.
    key = FindBatch(rests, item, gtins, 0, quantity, setting);
  } catch (const ProcessErrorException& e) {
    SetFailureFromException(e);
    return false;
  }
  if (!key.empty()) return true;
  if (keg)
    SetFailure(erNoOpenKeg, TArrayOfConst{dish->Name()}, "No opened keg");
  else
    SetFailure(erNoBatch, TArrayOfConst{dish->Name()}, "No batch of goods");
  return false;
}

// A component is a modifier linked to a dish, and both must be usable. Rest and marking are judged
// on the linked dish, while the price comes from the modifier itself or, failing that, from the
// dish. A component that is no modifier or has no linked dish is put to CanUseItem as nil.
bool TSuitHandler::CheckComboComponent(TReferentItem* component, TSuitQuantity quantity) {
  auto* modifier = dynamic_cast<TModifier*>(component);
  TReferentItem* dish = modifier ? modifier->GetDishItem() : nullptr;
  if (!CanUseItem(component) || !CanUseItem(dish)) return false;
  // The rest is asked with nothing to add, so a prohibition, a missing listing or a negative rest
  // refuses, but the size of a rest of zero or more does not.
  if (quantity != 0 && !CheckDishRest(dish, 0, 0)) return false;
  ClearFailure();
  if (!CheckMarking(dish, kOneComponent)) return false;
  const int32_t priceType = CurrentPriceType();
  if (priceType == 0) return true;
  const TObjectPriceRecord own = FillObjectPriceRecord(component, priceType);
  const TObjectPriceRecord linked = FillObjectPriceRecord(dish, priceType);
  const bool linkedPrice = HasPriceValue(psDish, linked);
  const bool percent = (own.Flags & kPriceIsPercent) != 0;
  int64_t value = 0;
  // The modifier's own price wins over the linked one. Own 500 and linked 800 give 500; no own
  // price gives 800. An own price marked as a percent is taken of the linked price, so it needs
  // one, and the percent mark without a value is refused.
  if (HasPriceValue(psDish, own)) {
    if (percent && !linkedPrice) {
      SetFailure(erLinkedPriceMissing, TArrayOfConst{PriceTypeName(priceType), component->Name()}, "");
      return false;
    }
    value = percent ? MoneyPercent(int(own.Price.value), rrMath, linked.Price).value : own.Price.value;
  } else if (percent || !linkedPrice) {
    SetFailure(erComponentPriceMissing, TArrayOfConst{PriceTypeName(priceType)}, "");
    return false;
  } else {
    value = linked.Price.value;
  }
  // A component sold at nothing cannot keep a minimum set as a percent of it.
  if (value == 0 && (linked.Flags & kLoLimitIsPercent) && HasPriceValue(psLoLimit, linked) &&
      linked.LoLimit.value != 0) {
    SetFailure(erMinimalPercentOfEmpty, TArrayOfConst{PriceTypeName(priceType)}, "");
    return false;
  }
  return true;
}

// Buying in follows its own order of checks: deleted items and combos are refused for every order,
// item rights are checked if the handler does so, and only then may an inverted order pass without
// the remaining checks.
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
  // The option exists on menu items only, so an item of another class that got this far is
  // accepted.
  if (dish && !dish->GetOption(miAllowPurchasing)) {
    SetFailure(erNoRepurchase, TArrayOfConst(), "Flag \"Allow purchasing\" is off");
    return false;
  }
  return true;
}

// Checks the modifier in three stages: the stop list, its fit with the dish it is added to, and,
// if it is linked to a dish of its own, the checks of a combo component.
bool TSuitHandler::CanUseModifier(TReferentItem* modifier, TReferentItem* dishItem, TSuitQuantity quantity) {
  if (!CanUseItem(modifier)) return false;
  // This question may call the cash server while the stop list has not been loaded yet, so it can
  // wait for the network. A failed call counts as not stopped.
  if (IsInStopList(modifier->GetIdent())) {
    SetFailure(erModifierStopped, TArrayOfConst{modifier->Name()}, "In stop list");
    return false;
  }
  // Selling part of a package suits only goods sold in parts.
  if (dishItem && IsPartialSaleModifier(modifier)) {
    const int32_t category = GetMarkingCategory(dishItem);
    if (!IsPartialSaleCategory(category)) {
      TReferentItem* group = category ? FindReferentItem(kRefClassificatorGroups, category, false) : nullptr;
      SetFailure(erModifierNotForDish, TArrayOfConst{modifier->Name(), dishItem->Name()},
                 Format(TranslateText("No suitable for category \"%s\""), {group ? group->Name() : std::string()}));
      return false;
    }
  }
  auto* component = dynamic_cast<TModifier*>(modifier);
  // A modifier without a linked dish has no rest, marking or component price to check.
  if (!component || !component->GetDishItem()) return true;
  if (!CheckComboComponent(modifier, quantity)) return false;
  ClearFailure();
  return true;
}

// The order of the checks decides which reason the user sees: first the state and quantity of the
// dish, then the flags of the void reason, then tariffs and purchases. Nothing is changed here;
// the answer is only a verdict.
bool TSuitHandler::CanVoidDish(TReferentItem* orderVoid, TDish* dish, TSuitQuantity quantity) {
  if (!CanUseItem(orderVoid) || !dish) return false;
  const TDrawItemState state = dish->GetState();
  const int64_t dishQuantity = dish->GetQuantity().value;
  if (dishQuantity == 0) {
    SetFailure(erFullyVoided, TArrayOfConst(), "Dish is fully voided.");
    return false;
  }
  if (state != disPrinted && state != disPartClosed) {
    SetFailure(erVoidNotPrinted, TArrayOfConst(), "");
    return false;
  }
  if (quantity <= 0) {
    SetFailure(erQuantityNotPositive, TArrayOfConst(), "");
    return false;
  }
  const bool component = dish->GetIsComboComp();
  // A component of a combo can be voided only whole, so that the combo keeps its makeup. Portions
  // are exempt from this and may be voided in part.
  if (component && !dynamic_cast<TPortion*>(dish) && quantity != dishQuantity) {
    SetFailure(erComboComponentPart, TArrayOfConst(), "");
    return false;
  }
  // The limit is the quantity not yet closed, which may be less than the dish's quantity. With
  // 2000 unclosed, a void of 2000 passes and one of 2500 is refused with both numbers in the
  // message.
  const int64_t voidable = dish->GetUnclosedQuantity().value;
  if (quantity > voidable) {
    SetFailure(erVoidTooMany, TArrayOfConst{DishQuantityText(dish, quantity), DishQuantityText(dish, voidable)}, "");
    return false;
  }
  auto* reason = dynamic_cast<TOrderVoid*>(orderVoid);
  // The flags belong to TOrderVoid, so an item of another class skips them and meets only the
  // remaining checks.
  if (reason) {
    // Always answers false, so that each flag below can refuse in a single return; the flag's name
    // goes into the message and the text into the detail.
    const auto refuse = [&](const char* flag, const char* text) {
      SetFailure(erVoidFlag, TArrayOfConst{reason->Name(), TranslateText(flag)}, TranslateText(text));
      return false;
    };
    if (component && !reason->GetFlag(ovfImplOnComboComp))
      return refuse("On Combo Component Voiding", "Flag \"On Combo Component Voiding\" is off");
    if (!component && !reason->GetFlag(ovfImplOnDishVoid))
      return refuse("On Dish Voiding", "Flag \"On Dish Voiding\" is off");
    if (state == disOpened && !reason->FImplOnUnprintedDish)
      return refuse("For unprinted dishes", "Flag \"For unprinted dishes\" is off");
    if (state == disPrinted && !reason->FImplOnPrintedDish)
      return refuse("For printed dishes", "Flag \"For printed dishes\" is off");
  }
  if (IsRunningTariff(dish)) {
    SetFailure(erVoidRunningTariff, TArrayOfConst(), "");
    return false;
  }
  // A purchased dish is tied to a pay line by its UNI. If that line is missing from the order's
  // sessions, or is deleted, the payment behind the purchase is gone and the dish cannot be
  // voided.
  if (auto* purchase = dynamic_cast<TPurchaseDish*>(dish)) {
    TOrderSessionBase* session = dish->GetSessionObj();
    TObject* container = session ? session->GetSessions() : nullptr;
    TCheckItem* line =
        container ? FindOrderLine(container, purchase->PurchasePrepayUNI, TPayLine::ClassInfo()) : nullptr;
    if (!line || line->GetState() == disDeleted) {
      SetFailure(erVoidUndonePurchase, TArrayOfConst(), "");
      return false;
    }
  }
  return true;
}

// The checks on the dish itself come first and the employee's right after them, so a dish that
// nobody could transfer is refused for its own reason and not for a lack of rights.
bool TSuitHandler::CanTransferDish(TDish* dish) {
  ClearFailure();
  if (!dish || !CanUseItem(dish->GetRefItem())) return false;
  const TDrawItemState state = dish->GetState();
  if (dish->IsPurchaseDish()) {
    SetFailure(erTransferPurchase, TArrayOfConst(), "");
    return false;
  }
  if (dish->Flags.Contains(dfIsTareDish)) {
    SetFailure(erContainerAsDish, TArrayOfConst{dish->GetRefItem()->Name()}, "");
    return false;
  }
  if (IsRunningTariff(dish)) {
    SetFailure(erTransferTariff, TArrayOfConst(), "");
    return false;
  }
  if (state == disClosed || state == disPartClosed) {
    SetFailure(erTransferClosed, TArrayOfConst(), "");
    return false;
  }
  if (dish->GetQuantity().value == 0) {
    SetFailure(erQuantityNotPositive, TArrayOfConst(), "");
    return false;
  }
  // A component moves with its combo and not on its own, so it is refused here whatever its state.
  if (dish->GetIsComboComp()) {
    SetFailure(erTransferComponent, TArrayOfConst(), "");
    return false;
  }
  if (State) {
    const int32_t employee = State->GetEmployeeID();
    // The creator and the author of the dish may transfer it without the right; anyone else needs
    // the operation. Without a state there is no employee to ask about and this step is skipped.
    if (employee != dish->GetCreator() && employee != dish->GetAuthor() &&
        !State->CanDoOperation(kOperationTransferOthersDishes, 0)) {
      // The names are looked up only for the message. An employee who is not found is shown with
      // an empty name and the identifier in place of the code, and an operation not found by its
      // number.
      TReferentItem* who = FindReferentItem(kRefEmployees, employee, false);
      TReferentItem* operation = FindReferentItem(kRefOperations, kOperationTransferOthersDishes, false);
      SetFailure(erNoOperationRight,
                 TArrayOfConst{who ? who->Name() : std::string(), int32_t(who ? IntPropOf(who, "Code") : employee),
                               operation ? operation->Name() : std::to_string(kOperationTransferOthersDishes)},
                 "");
      return false;
    }
  }
  // Only a charge line added automatically blocks the transfer; a dish with no charge line or one
  // from another source passes.
  if (tChargeLine* charge = dish->GetChargeLine(); charge && charge->ChargeSource == chsAuto) {
    SetFailure(erTransferAutoMarkup, TArrayOfConst(), "");
    return false;
  }
  return true;
}

}  // namespace qv
