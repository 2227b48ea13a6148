// A dish prices itself as the cash station does: the menu price for the
// session's price scale, modifiers with their free counts, minimum and
// maximum adjustments, the combo's price spread over its components, and
// the consumator and bonus amounts. Money and quantities go through the
// fixed-point helpers only, each product with its named round rule.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "base/errors/coded.h"
#include "base/object/cachedcast.h"
#include "base/text/qvutils.h"
#include "catalogue/currencies.h"
#include "catalogue/menuitems.h"
#include "catalogue/ordertypes.h"
#include "catalogue/prices.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/modilimits.h"
#include "orders/order.h"
#include "orders/portions.h"
#include "orders/sessions.h"
#include "refs/model/refindex.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

// Price record option bits.
constexpr uint16_t kPricePercent = 1 << 0, kConsumPercent = 1 << 1, kBonusPercent = 1 << 2,
                   kConsumClear = 1 << 3, kBonusClear = 1 << 4, kConsumOverDisc = 1 << 6,
                   kBonusOverDisc = 1 << 7, kLoLimitPercent = 1 << 9;
// The participant set of the combo distribution holds this many components.
constexpr size_t kMaxParticipants = 256;
// Log area for the message DistributeComboSum writes when part of a combo's price finds no place
// in the ordinary shares.
constexpr uint8_t kLogAreaOrders = 31;

// Raised by CalcModiPrice when a percentage modifier is priced for a combo component whose menu
// item has no dish price, so there is no base for the percentage. The arguments are the price
// type's name and the modifier's name.
tErrorDescriptor erLinkedPrice{.Code = 2213, .SkipOSError = true,
                               .Text = "Price \"%s\" not specified for linked menu item of \"%s\""};
// Raised by AdjustToMinimum when taking back every negative modifier would still leave the dish
// under its minimum sum.
tErrorDescriptor erBelowMinimal{.Code = 2214, .SkipOSError = true,
                                .Text = "Price \"%s\" for \"%s\" less then minimal"};
// Raised by AdjustToMaximum when removing every positive modifier would still leave the dish over
// its fiscal maximum.
tErrorDescriptor erAboveMaximal{.Code = 2231, .SkipOSError = true,
                                .Text = "Price \"%s\" for \"%s\" greater then maximal"};

// Callers must test the result: null means the dish has no session of the expected type or the
// session has no container.
TOrderSessions* SessionsOf(const TDish* dish) {
  auto* session = CachedCast<TOrderSession*>(dish->GetSessionObj());
  return session ? session->GetOrderSessions() : nullptr;
}

// Goes through the base session types, so no cast is needed; a dish without a session counts as
// not inverted.
bool OrderInverted(const TDish* dish) {
  TOrderSessionBase* session = dish->GetSessionObj();
  TOrderSessionsBase* sessions = session ? session->GetSessions() : nullptr;
  return sessions && sessions->IsOrderInverted();
}

// Both zero (or less) and INT64_MAX mean that no maximum is set. Call this before MaxSum, whose
// product means nothing for those two values.
bool HasMaxPrice(const TDish* dish) {
  return dish->FiscalMaxPrice.value > 0 && dish->FiscalMaxPrice.value != INT64_MAX;
}

TMoney MaxSum(const TDish* dish) { return MulMoneyByQuantity(rrMath, dish->FiscalMaxPrice, dish->GetQuantity()); }

// money ÷ quantity as a price; 0 for a zero quantity.
TMoney PriceOf(TMoney money, TQuantity quantity) {
  // Quantities are held in thousandths, so 1000 is one unit: 5000 cents for a quantity of 2500
  // gives 5000 × 1000 ÷ 2500 = 2000 per unit. The test keeps a zero quantity out of the divisor.
  if (quantity.value == 0) return TMoney(0);
  return MoneyByQuantityRatio(rrMath, money, TQuantity(1000), quantity);
}

// Z × Y ÷ X with a zero whole giving 0.
TMoney Share(TMoney z, TMoney y, TMoney x) {
  // The pricing code passes sums that may well be 0 as the whole, such as PRListSum of a free
  // dish, and relies on getting 0 back instead of a division by zero.
  if (x.value == 0) return TMoney(0);
  return MoneyByMoneyRatio(rrMath, z, y, x);
}

std::string PriceTypeName(int32_t priceType) {
  TReferentItem* item = priceType ? FindReferentItem(kRefPriceTypes, priceType, false) : nullptr;
  std::string name;
  if (item) item->GetNameWithFallback(0, name);
  return name;
}

std::string ItemNameOf(TReferentItem* item) {
  std::string name;
  if (item) item->GetNameWithFallback(0, name);
  return name;
}

bool PartClosed(const TDish* dish) { return dish->GetState() == disPartClosed; }

}  // namespace

// ---- rounding and price records

TDishRounding DishRounding(const TDish* dish) {
  // Rounding follows the order's basic currency. Without an order or a known currency a default
  // TDishRounding is returned, so callers need no check of their own.
  TOrderSessions* sessions = SessionsOf(dish);
  TOrder* order = sessions ? sessions->GetOrder() : nullptr;
  if (!order) return {};
  int32_t ident = order->iBasicCurrency;
  // An order with no currency of its own takes the basic currency of the current cash state, if
  // there is one.
  if (ident == 0)
    if (ICashStateIntf* state = CurrentCashStateIntf()) ident = state->GetBasicCurrencyIdent();
  auto* currency = ident ? CachedCast<TCurrency*>(FindReferentItem(kRefCurrencies, ident, false)) : nullptr;
  if (!currency) return {};
  return {currency->FRoundRule, currency->FRoundMethod};
}

// Without an order session the scale is 0, and the price lookups are then made with that 0.
int32_t DishPriceScale(const TDish* dish) {
  auto* session = CachedCast<TOrderSession*>(dish->GetSessionObj());
  return session ? session->iPriceScale : 0;
}

namespace {

// A dish without a menu item gets an empty record instead of a lookup.
TObjectPriceRecord DishPriceRecord(TDish* dish) {
  TQV7MenuItem* menu = dish->GetMenuItem();
  return menu ? FillObjectPriceRecord(menu, DishPriceScale(dish)) : TObjectPriceRecord{};
}

}  // namespace

// ---- quantities and closed sums

bool TDish::QuantitiesUnchanged() {
  // Tells whether the Src sums may still follow the current sums. A combo answers for all its
  // components and a component passes the question to its combo, so both sides get the same
  // answer. A combo without components counts as unchanged.
  if (FComboItems.GetCount() > 0 || (GetIsCombo() && !GetIsComboComp())) {
    for (int32_t i = 0; i < FComboItems.GetCount(); ++i) {
      // The component's fields are read directly; calling its QuantitiesUnchanged would lead
      // straight back here through FComboDish.
      TDish* comp = FComboItems.GetDish(i);
      if (PartClosed(comp) || comp->FQuantity != comp->FSrcQuantity) return false;
    }
    return true;
  }
  if (GetIsComboComp() && FComboDish) return FComboDish->QuantitiesUnchanged();
  if (PartClosed(this)) return false;
  // A dish outside a combo counts as unchanged for as long as it is in the opened state, even if
  // its quantity has moved away from FSrcQuantity.
  return FQuantity == FSrcQuantity || GetState() == disOpened;
}

TMoney TDish::ClosedPriceSum() const { return FPayBindings ? FPayBindings->GetClosedPriceSum() : TMoney(0); }

// ---- minimum price and sum

TMoney TDish::GetMinPrice() { return MinPriceFrom(nullptr); }

// A caller that already holds the price record passes it to save a second lookup; null makes the
// method read it. The result is at least FiscalMinPrice on either path.
TMoney TDish::MinPriceFrom(const TObjectPriceRecord* record) {
  // Part-closed and fixed-price dishes, and those without a session, keep the minimum stored
  // earlier in FMinPrice, so a later change in the price list does not reach them.
  if (PartClosed(this) || Flags.Contains(dfFixedPrice) || !GetSessionObj())
    return TMoney(std::max(FiscalMinPrice.value, FMinPrice.value));
  const TObjectPriceRecord rec = record ? *record : DishPriceRecord(this);
  TMoney low{0};
  if (HasPriceValue(psLoLimit, rec))
    low = (rec.Flags & kLoLimitPercent) ? MoneyPercent(int(rec.LoLimit.value), rrMath, FPrice) : rec.LoLimit;
  return TMoney(std::max(FiscalMinPrice.value, low.value));
}

TMoney TDish::MinSum(TMoney extraMin) { return MinSumFrom(extraMin, nullptr); }

// A low limit in the price record decides first and is multiplied with the currency's round
// method. Otherwise the larger of extraMin and the fiscal minimum counts as a unit price: with 0
// and 150 and a quantity of 2000 the sum is 300. If neither is above 0, extraMin comes back
// unmultiplied.
TMoney TDish::MinSumFrom(TMoney extraMin, const TObjectPriceRecord* record) {
  TDishRounding r = DishRounding(this);
  const TObjectPriceRecord rec = record ? *record : DishPriceRecord(this);
  if (GetMenuItem() && HasPriceValue(psLoLimit, rec) && rec.Price.value != INT64_MAX)
    return MulMoneyByQuantity(r.Method, MinPriceFrom(&rec), FQuantity);
  if (extraMin.value > 0 || FiscalMinPrice.value > 0)
    return MulMoneyByQuantity(rrMath, TMoney(std::max(FiscalMinPrice.value, extraMin.value)), FQuantity);
  return extraMin;
}

TMoney TDish::CostSum() {
  auto* session = CachedCast<TOrderSession*>(GetSessionObj());
  TQV7MenuItem* menu = GetMenuItem();
  if (!session || session->iCostScale == 0 || !menu) return TMoney(0);
  // kNoPrice is the default here so that a missing cost price can be told apart from a real price
  // of 0.
  const TMoney unit = GetObjectPrice(menu, session->iCostScale, psDish, TMoney(kNoPrice));
  if (unit.value == kNoPrice) return TMoney(0);
  return MulMoneyByQuantity(DishRounding(this).Method, unit, FQuantity);
}

// A user price comes first, then the combo's menu price, then FPrice. For a combo this is the
// amount CalcCombo spreads over the components.
TMoney TDish::GetPriceAddition() {
  TMoney unit = FPrice;
  if (IsUserPrice) {
    unit = FUserPrice;
  } else if (GetIsCombo()) {
    // FPrice can't serve for a combo: ComboSumsFromComponents derives it from the components'
    // total, so using it here would feed the last result into the next distribution.
    TQV7MenuItem* menu = GetMenuItem();
    unit = menu ? GetObjectPrice(menu, DishPriceScale(this), psDish, TMoney(0)) : TMoney(0);
  }
  return MulMoneyByQuantity(DishRounding(this).Method, unit, FQuantity);
}

// ---- the dish

void TDish::CalcPriceListSum(bool withCombo) {
  // The order below matters: early exits for paid and closed dishes, quantities, menu and minimum
  // price, base sum, modifiers, bounds, then rounding. Each step reads what the earlier ones
  // stored. Outside callers pass withCombo as true; CalcCombo passes false for its components.
  if (Sifr == 0) return;
  TQV7MenuItem* menu = GetMenuItem();
  TOrderSessions* sessions = SessionsOf(this);
  // The tax dish type, kept once the order is paid or inverted
  if (menu && (iTaxDishType == 0 || !sessions ||
               !(sessions->OrderFlags.Contains(ofPaid) || sessions->OrderFlags.Contains(ofInverted))))
    iTaxDishType = int32_t(menu->GetTaxDishType());
  // A component is calculated with its combo
  if (withCombo && GetIsComboComp() && FComboDish) {
    // The combo comes back to this dish through CalcCombo with withCombo false, so this branch is
    // not taken again and the recursion ends.
    FComboDish->CalcPriceListSum(true);
    return;
  }
  const TDishRounding rounding = DishRounding(this);
  const TRoundRule method = rounding.Method;
  // A zero quantity clears the consumator and bonus amounts here but doesn't end the calculation;
  // the sums and discounts are still brought to their values below.
  if (FQuantity.value == 0) {
    ConsumSum = CalcConsumSum = BonusBaseSum = TMoney(0);
    for (int32_t i = 0; i < FConsumators.GetCount(); ++i)
      if (auto* c = CachedCast<TConsumItem*>(FConsumators.GetItem(i))) {
        c->ConsumSum = c->PrListSum = c->PaySum = c->BasicSum = TMoney(0);
        c->Quantity = TQuantity(0);
        c->CPercent = TPercent(0);
      }
  }
  // Kept for the comparison at the end, so that the dish is marked as modified when its sum really
  // differs.
  const TMoney oldSum = PRListSum;
  // Paid in full: the closed sums stand
  if (GetUnclosedQuantity().value == 0 && FQuantity.value > 0) {
    RecalcQuantity();
    if (!GetIsCombo()) {
      PRListSum = ClosedPriceSum();
    } else {
      // A combo's closed sum is built from what its components' pay bindings hold.
      TMoney sum{0};
      for (int32_t i = 0; i < FComboItems.GetCount(); ++i) sum += FComboItems.GetDish(i)->ClosedPriceSum().value;
      PRListSum = sum;
    }
    return;
  }
  // From here on prices would be read anew, so dishes in the fixed or closed state leave with the
  // sums they have.
  if (GetState() == disFixed || GetState() == disClosed) return;
  if (auto* portion = CachedCast<TPortion*>(this)) portion->UpdateWeight();
  if (auto* session = CachedCast<TOrderSession*>(GetSessionObj()); session && session->IsSeatFixed(Seat)) return;
  RecalcQuantity();
  // The source quantity serves as a divisor for the void sums and as the reference for
  // "unchanged", so it is filled before either use. The absolute value is taken: a quantity of
  // -2000 gives 2000.
  if (FSrcQuantity.value == 0) FSrcQuantity = TQuantity(std::abs(FQuantity.value));
  // Pieces and the base quantity of the modifiers
  TQuantity r = FSrcQuantity;
  auto* portion = CachedCast<TPortion*>(this);
  // A portion with a weight counts as one piece whatever its quantity, so its modifiers are
  // charged per portion and not by weight: one piece (1000) with two modifiers gives a modifier
  // quantity of 2000.
  if (portion && portion->Weight.value != 0 && FQuantity.value != 0) {
    Pieces = TQuantity(1000);
    r = TQuantity(1000);
  } else {
    Pieces = FQuantity;
  }
  const bool partClosed = PartClosed(this);
  // The menu item's price record at the session's price type, read once for
  // the minimum price and the minimum sum below (neither the menu item nor
  // the session's price type changes meanwhile).
  TObjectPriceRecord record;
  bool recordRead = false;
  auto priceRecord = [&]() -> const TObjectPriceRecord* {
    // The flag, not the content, shows that the record was read, because a dish without a menu
    // item yields an empty but valid record.
    if (!recordRead) {
      record = DishPriceRecord(this);
      recordRead = true;
    }
    return &record;
  };
  // Part-closed and fixed-price dishes keep the menu price and minimum they already carry.
  if (!partClosed && !Flags.Contains(dfFixedPrice)) {
    MenuItemPrice = menu ? GetObjectPrice(menu, DishPriceScale(this), psDish, TMoney(0)) : TMoney(0);
    FMinPrice = MinPriceFrom(priceRecord());
  }
  // Must follow the reading of MenuItemPrice above: a tare dish takes that price as both its
  // fiscal minimum and its fiscal maximum.
  if (Flags.Contains(dfIsTareDish)) FiscalMinPrice = FiscalMaxPrice = MenuItemPrice;
  // Taken after FSrcQuantity has been filled, since a source quantity still at 0 would make a new
  // dish look changed.
  const bool unchanged = QuantitiesUnchanged();
  // The base sum
  if (auto* rated = CachedCast<TRatedDish*>(this)) {
    // With an external sum, or once part closed, the rated dish keeps its price; otherwise the
    // tariff detail supplies it, and no detail means 0.
    if (!rated->RateFlags.Contains(rfExternalSum) && !partClosed) {
      SetPrice(rated->TarifDetailID ? rated->GetTariffPrice() : TMoney(0));
    }
    rated->CalcTariffSum();
  } else if (GetIsCombo() && !GetIsComboComp()) {
    CalcCombo();
  } else if (GetIsComboComp() && FComboDish && FComboModi) {
    // Called on the combo, so its price scale, rounding and fixed-price flag apply. The component
    // then takes over the modifier's sum and price as its own.
    FComboDish->CalcModiPrice(FComboModi, this, r);
    PRListSum = FComboModi->PRListSum;
    SetPrice(FComboModi->Price);
    if (unchanged) SrcPRListSum = PRListSum;
  } else {
    // A price entered by the user, or a dish with a nonzero ChargeUNI, keeps its FPrice instead of
    // returning to the menu price.
    if (!partClosed && !IsUserPrice && ChargeUNI == 0) SetPrice(MenuItemPrice);
    if (unchanged) SrcPRListSum = MulMoneyByQuantity(method, FPrice, FSrcQuantity);
    PRListSum = MulMoneyByQuantity(method, FPrice, FQuantity);
  }
  const bool combo = GetIsCombo() && !GetIsComboComp();
  // ClearSum is the sum before modifiers, so it has to be taken ahead of CalcModifiers. A combo
  // has set its own in DistributeComboSum.
  if (!combo) ClearSum = PRListSum;
  // Adds the modifiers onto PRListSum, which must therefore hold the fresh base sum by now.
  CalcModifiers(r);
  // A component's sum is its combo modifier's; other dishes keep to their bounds
  if (GetIsComboComp() && FComboModi) {
    // CalcModiPrice filled the combo modifier before the component's own modifiers were added;
    // writing the sum back keeps the two equal.
    FComboModi->PRListSum = PRListSum;
    if (FQuantity == FSrcQuantity) FComboModi->SrcPRListSum = PRListSum;
  } else if (!combo && ChargeUNI == 0) {
    // Runs after the modifiers because the adjustments are made in their sums.
    AdjustToMinimum(priceRecord());
    AdjustToMaximum();
  }
  // RecalcVoidSums divides by FSrcQuantity, hence the test for zero.
  if (FSrcQuantity.value != 0 && unchanged) RecalcVoidSums();
  if (FQuantity.value == 0)
    for (int32_t i = 0; i < FDiscounts.GetCount(); ++i)
      if (auto* d = CachedCast<TDiscountItem*>(FDiscounts.GetItem(i))) d->CalcAmount = TMoney(0);
  // The sum may not fall below what is already closed. For components calculated with withCombo
  // false, CalcCombo applies the same floor after the distribution.
  if (withCombo) PRListSum = TMoney(std::max(PRListSum.value, ClosedPriceSum().value));
  PRListSum = RoundMoney(rounding.Step, method, PRListSum);
  // A component is left out because its sum is still provisional here; CalcCombo compares and
  // marks it once the combo's price has been spread.
  if (PRListSum != oldSum && !GetIsComboComp()) SetModified(true);
  // The test against itself stops endless recursion for a dish that is its own tare dish.
  if (FTareDish && FTareDish != this) FTareDish->CalcPriceListSum(true);
  NeedsRecalc = false;
}

// Each void gets its part of the source sum: 900 cents for a source quantity of 3000 and a void of
// 1000 give 300. FSrcQuantity must not be 0; both callers check that first.
void TDish::RecalcVoidSums() {
  for (int32_t i = 0; i < FVoids.GetCount(); ++i)
    if (auto* v = CachedCast<TVoidItem*>(FVoids.GetItem(i)))
      v->PRListSum = MoneyByQuantityRatio(rrMath, SrcPRListSum, v->Quantity, FSrcQuantity);
}

// ---- modifiers

void TDish::CalcModifiers(TQuantity r) {
  // r is the quantity the modifiers' source sums are based on: FSrcQuantity, or 1000 for a weighed
  // portion. PRListSum must already hold the dish's base sum.
  const TRoundRule method = DishRounding(this).Method;
  // Free counts, group by group in list order
  for (int32_t l = 0; l < FModifiers.GetLimitCount(); ++l) {
    TModiLimitInfo* limit = FModifiers.GetLimit(l);
    int32_t free = limit->FreeCount;
    if (free == 0) continue;
    for (int32_t i = 0; i < FModifiers.GetCount() && free > 0; ++i) {
      TModiItem* modi = FModifiers.GetModi(i);
      if (FModifiers.FindLimit(modi) != limit) continue;
      // With 3 free and two modifiers counted 2 each, the first gets 2 free and the second 1, so
      // one remains to be paid. List order thus decides which modifier is free.
      modi->FreeModiCnt = std::min(modi->GetModiCnt(), free);
      free -= modi->FreeModiCnt;
    }
  }
  // Prices of the modifiers that change the dish's price
  const bool unchanged = QuantitiesUnchanged();
  for (int32_t i = 0; i < FModifiers.GetCount(); ++i) {
    TModiItem* modi = FModifiers.GetModi(i);
    // Combo modifiers are priced through their component in CalcPriceListSum; adding them here
    // would count them twice.
    if (!modi || modi->ComboDishUNI != 0) continue;
    if (FModifiers.ModiChangesPrice(modi)) {
      CalcModiPrice(modi, this, r);
      PRListSum += modi->PRListSum.value;
      if (unchanged) SrcPRListSum += MulMoneyByQuantity(method, modi->Price, r).value;
    } else {
      // Zeroed so that a sum from an earlier calculation doesn't enter the discount and addition
      // totals of the two adjusting methods.
      modi->Price = TMoney(0);
      modi->PRListSum = TMoney(0);
    }
  }
}

// The price of modifier m of this dish (C) for dish d: d is this dish for an
// ordinary modifier, the chosen component for a combo modifier.
void TDish::CalcModiPrice(TModiItem* m, TDish* d, TQuantity r) {
  // Works in three steps: choose SrcPrice, find the chargeable quantity q, then form the sum.
  // Scale, rounding and the fixed-price flag come from this dish, while quantities and the
  // part-closed state come from d.
  const TRoundRule method = DishRounding(this).Method;
  const int32_t scale = DishPriceScale(this);
  TReferentItem* ref = m->GetRefItem();
  TObjectPriceRecord p = ref ? FillObjectPriceRecord(ref, scale) : TObjectPriceRecord{};
  const bool hasPrice = ref && HasPriceValue(psModifier, p);
  const bool combo = m->ComboDishUNI != 0;
  TDish* comp = combo ? d : nullptr;
  const bool dPartClosed = PartClosed(d);
  if (!Flags.Contains(dfFixedPrice)) {
    // The order of the cases is the order of precedence: the component's user price, the
    // modifier's user price, the component's menu price where the modifier has none, and last the
    // modifier's own price.
    if (comp && comp->IsUserPrice) {
      m->SrcPrice = comp->GetUserPrice();
    } else if (m->IsUserPrice) {
      m->SrcPrice = m->GetUserPrice();
    } else if (!hasPrice) {
      m->SrcPrice = TMoney(0);
      if (comp)
        if (TQV7MenuItem* compMenu = comp->GetMenuItem()) {
          TObjectPriceRecord cp = FillObjectPriceRecord(compMenu, scale);
          if (HasPriceValue(psDish, cp)) m->SrcPrice = cp.Price;
        }
    } else if (!dPartClosed) {
      m->SrcPrice = p.Price;
    }
  }
  m->Price = m->SrcPrice;
  // A component pays for its quantity less the free part. For an ordinary modifier the paid count
  // is multiplied by the pieces: Pieces of 2000 and three modifiers, one of them free, give 2000 ×
  // 2 = 4000.
  TQuantity q = comp ? TQuantity(comp->FQuantity.value - comp->FreeQuantity.value)
                     : MulQuantity(d->Pieces, TQuantity(int64_t(m->GetModiCnt() - m->FreeModiCnt) * 1000));
  if (hasPrice && (p.Flags & kPricePercent)) {
    if (dPartClosed) {
      m->PRListSum = MulMoneyByQuantity(method, m->Price, q);
    } else if (comp) {
      // A component with a fixed price keeps FPrice as the base of the percentage; any other takes
      // its menu price at the combo's scale, and having none is an error.
      TMoney base = comp->FPrice;
      if (!comp->Flags.Contains(dfFixedPrice)) {
        TQV7MenuItem* compMenu = comp->GetMenuItem();
        TObjectPriceRecord cp = compMenu ? FillObjectPriceRecord(compMenu, scale) : TObjectPriceRecord{};
        if (!compMenu || !HasPriceValue(psDish, cp))
          RaiseCodedError(erLinkedPrice, {PriceTypeName(scale), ItemNameOf(ref)});
        base = cp.Price;
      }
      m->PRListSum = MoneyPercent(int(m->SrcPrice.value), method, MulMoneyByQuantity(method, base, q));
    } else {
      m->PRListSum =
          MoneyPercent(int(m->SrcPrice.value), method, MulMoneyByQuantity(method, d->MenuItemPrice, d->FQuantity));
    }
    // Turns the percentage's sum back into a price per unit; PriceOf gives 0 when q is 0.
    m->Price = PriceOf(m->PRListSum, q);
  } else {
    m->PRListSum = MulMoneyByQuantity(method, m->Price, q);
  }
  // The source sum is renewed only while the current quantity equals the source quantity; after a
  // change it keeps the earlier amount.
  if (!dPartClosed && ((!comp && d->Pieces == r) || (comp && comp->FSrcQuantity == q))) m->SrcPRListSum = m->PRListSum;
}

// The modifiers' discounts give way where the dish would fall below its
// minimum; the dish's own sum keeps its value.
void TDish::AdjustToMinimum() { AdjustToMinimum(nullptr); }

void TDish::AdjustToMinimum(const TObjectPriceRecord* record) {
  // e is negative when the dish falls short. A sum of 800 with a minimum of 1000 gives -200;
  // discounts of -100 and -300 then shrink by 50 and 150 and become -50 and -150.
  int64_t e = PRListSum.value - MinSumFrom(TMoney(0), record).value;
  if (e >= 0) return;
  int64_t n = 0;
  for (int32_t i = 0; i < FModifiers.GetCount(); ++i)
    if (TModiItem* m = FModifiers.GetModi(i); m && m->PRListSum.value < 0) n += m->PRListSum.value;
  // e below n means that the shortfall is larger than all discounts together. Inverted orders and
  // fixed prices pass without the error.
  if (e < n && !OrderInverted(this) && !Flags.Contains(dfFixedPrice))
    RaiseCodedError(erBelowMinimal, {PriceTypeName(DishPriceScale(this)), ItemNameOf(GetMenuItem())});
  for (int32_t i = 0; i < FModifiers.GetCount(); ++i) {
    TModiItem* m = FModifiers.GetModi(i);
    if (!m || m->PRListSum.value >= 0) continue;
    const int64_t value = m->PRListSum.value;
    const int64_t part = Share(TMoney(e), TMoney(value), TMoney(n)).value;
    m->PRListSum = TMoney(value - part);
    // Taking the handled discount out of n and its part out of e makes the last one absorb what is
    // left, so rounding loses no cent.
    n -= value;
    e -= part;
  }
}

// The modifiers' additions give way where the dish would exceed its fiscal
// maximum; a fixed price is no exemption.
void TDish::AdjustToMaximum() {
  if (!HasMaxPrice(this)) return;
  // Here e is the excess. A sum of 1300 against a maximum of 1000 gives 300; additions of 200 and
  // 400 then give up 100 and 200 and end at 100 and 200.
  int64_t e = PRListSum.value - MaxSum(this).value;
  if (e <= 0) return;
  int64_t p = 0;
  for (int32_t i = 0; i < FModifiers.GetCount(); ++i)
    if (TModiItem* m = FModifiers.GetModi(i); m && m->PRListSum.value > 0) p += m->PRListSum.value;
  // The additions together can't cover the excess, so the maximum can't be met by reducing them.
  if (p < e && !OrderInverted(this))
    RaiseCodedError(erAboveMaximal, {PriceTypeName(DishPriceScale(this)), ItemNameOf(GetMenuItem())});
  for (int32_t i = 0; i < FModifiers.GetCount(); ++i) {
    TModiItem* m = FModifiers.GetModi(i);
    if (!m || m->PRListSum.value <= 0) continue;
    const int64_t value = m->PRListSum.value;
    const int64_t part = Share(TMoney(e), TMoney(value), TMoney(p)).value;
    m->PRListSum = TMoney(value - part);
    // As in AdjustToMinimum, both remainders shrink with each step, and the last addition takes
    // the rest exactly.
    p -= value;
    e -= part;
  }
}

// ---- combos

void TDish::CalcCombo() {
  // The components' sums are rewritten several times below, so the old ones are kept and compared
  // at the end, when they are final.
  const int32_t count = FComboItems.GetCount();
  std::vector<TMoney> before(size_t(count), TMoney(0));
  for (int32_t i = 0; i < count; ++i) before[size_t(i)] = FComboItems.GetDish(i)->PRListSum;
  // Free combo quantities, counted in the limit records' tags
  if (GetState() == disOpened && FQuantity.value != 0) {
    // The tags must start at 0, since they count how much of each limit this calculation has used.
    // The enclosing test for a nonzero quantity also protects the division below.
    for (int32_t l = 0; l < FModifiers.GetLimitCount(); ++l) FModifiers.GetLimit(l)->Tag = 0;
    for (int32_t i = 0; i < count; ++i) {
      TDish* comp = FComboItems.GetDish(i);
      TModiLimitInfo* limit = comp->FComboModi ? FModifiers.FindLimit(comp->FComboModi) : nullptr;
      if (limit && limit->FreeCount > 0 && limit->Tag < limit->FreeCount) {
        // With FreeCount 2, a combo quantity of 2000 and components of 2000 and 4000, the first
        // gets min(4000, 2000) = 2000 free and moves the tag to 1; the second gets min(2000, 4000)
        // = 2000 and the tag reaches 2.
        const int64_t free =
            std::min(int64_t(limit->FreeCount - limit->Tag) * FQuantity.value, comp->FQuantity.value);
        comp->FreeQuantity = TQuantity(free);
        limit->Tag += int32_t(free / FQuantity.value);
      } else {
        comp->FreeQuantity = TQuantity(0);
      }
    }
  }
  // The components need their own sums first, because the distribution starts from them. Passing
  // false keeps them from calling the combo again.
  for (int32_t i = 0; i < count; ++i) FComboItems.GetDish(i)->CalcPriceListSum(false);
  DistributeComboSum(GetPriceAddition());
  ComboSumsFromComponents();
  TQV7MenuItem* menu = GetMenuItem();
  // Comes after the totals because it raises the components again and replaces the combo's
  // PRListSum.
  if (menu && int32_t(menu->GetComboDiscount()) != 0) ComboFullPrice();
  for (int32_t i = 0; i < count; ++i) {
    TDish* comp = FComboItems.GetDish(i);
    comp->PRListSum = TMoney(std::max(comp->PRListSum.value, comp->ClosedPriceSum().value));
    if (comp->PRListSum != before[size_t(i)]) comp->SetModified(true);
    if (comp->FSrcQuantity.value != 0 && comp->QuantitiesUnchanged()) comp->RecalcVoidSums();
  }
}

void TDish::DistributeComboSum(TMoney sum) {
  // ClearSum is stored even for a zero price, where nothing is spread and ComboSumsFromComponents
  // alone applies the bounds.
  ClearSum = sum;
  if (sum.value == 0) return;
  const bool unchanged = QuantitiesUnchanged();
  const TRoundRule method = DishRounding(this).Method;
  // While the quantities are unchanged the source sum must move with the current one, so every sum
  // written by the distribution goes through here.
  auto setSum = [unchanged](TDish* comp, int64_t value) {
    comp->PRListSum = TMoney(value);
    if (unchanged) comp->SrcPRListSum = TMoney(value);
  };
  const int32_t count = FComboItems.GetCount();
  std::vector<int64_t> mins(size_t(count), 0);
  // s is the amount still to be spread, m the total of the minimums and a the total of the
  // components' current sums.
  int64_t s = sum.value, m = 0, a = 0;
  // Every component within its bounds
  for (int32_t i = 0; i < count; ++i) {
    TDish* comp = FComboItems.GetDish(i);
    const int64_t mi = comp->MinSum(TMoney(0)).value;
    mins[size_t(i)] = mi;
    if (mi > comp->PRListSum.value) {
      const int64_t d = mi - comp->PRListSum.value;
      setSum(comp, mi);
      // Lifting a component to its minimum uses up part of the combo's price: with s = 300 a lift
      // of 100 leaves 200, and with s = 50 it leaves 0.
      s = std::max(s, d) - d;
    }
    if (HasMaxPrice(comp)) {
      const int64_t d = MaxSum(comp).value - comp->PRListSum.value;
      if (d < 0) {
        setSum(comp, MaxSum(comp).value);
        s = std::min(s, d) - d;
      }
    }
    m += mi;
    a += comp->PRListSum.value;
  }
  // Limits a surplus to what lies above the minimums: a = 1000, m = 800 and s = -500 give s =
  // -200.
  if (a + s < m) s = m - a;
  if (s == 0) return;
  // Shares in multiples of one cent per started unit of the combo's quantity
  const int64_t w = std::max<int64_t>(1, (std::abs(FQuantity.value) + 999) / 1000);
  if (s > 0) {
    struct TParticipant {
      TDish* Dish;
      int64_t Weight;
    };
    std::vector<TParticipant> all;
    const size_t considered = std::min(size_t(count), kMaxParticipants);
    bool anyClear = false;
    for (size_t i = 0; i < considered; ++i) {
      TDish* comp = FComboItems.GetDish(int32_t(i));
      // As soon as one component with a quantity has no base sum of its own, only such components
      // share the combo's price, and those with a sum keep it.
      if (comp->FQuantity.value > 0 && comp->ClearSum.value == 0) anyClear = true;
    }
    int64_t z = 0, b = 0;
    for (size_t i = 0; i < considered; ++i) {
      TDish* comp = FComboItems.GetDish(int32_t(i));
      if (comp->FQuantity.value <= 0 || (anyClear && comp->ClearSum.value != 0)) continue;
      // The weight is the component's menu sum, or its current sum if that is 0. If both are 0 it
      // adds one step w to z, which the pass for weightless components uses.
      int64_t weight = MulMoneyByQuantity(method, comp->MenuItemPrice, comp->FQuantity).value;
      if (weight == 0) weight = comp->PRListSum.value;
      if (weight == 0) z += w;
      b += weight;
      all.push_back({comp, weight});
    }
    // Those already at or above their share, or at their maximum, leave
    std::vector<TParticipant> rest = all;
    // Each departure changes the total and the weights, and so the shares of those remaining. The
    // pass is repeated until a stays the same; the list can only shrink, so the loop ends.
    for (;;) {
      std::vector<TParticipant> kept;
      for (const TParticipant& p : rest) {
        bool leaves = false;
        if (a > 0) {
          const int64_t target = Share(TMoney(s + a), TMoney(p.Weight), TMoney(b)).value;
          leaves = target <= p.Dish->PRListSum.value || (HasMaxPrice(p.Dish) && p.Dish->PRListSum == MaxSum(p.Dish));
        }
        if (leaves) b -= p.Weight;
        else kept.push_back(p);
      }
      rest.swap(kept);
      int64_t a2 = 0;
      for (const TParticipant& p : rest) a2 += p.Dish->PRListSum.value;
      if (a2 == a) break;
      a = a2;
    }
    // The shares, rounded down to the step; the last one takes the rest
    for (const TParticipant& p : rest) {
      // b reaches 0 once all weights are used up, or at once if no participant has any.
      if (b == 0) break;
      int64_t target;
      // The last weight left takes the whole remainder, including the cents lost by rounding the
      // others down.
      if (p.Weight == b) {
        target = a + s;
      } else {
        // For s = 1000, a = 0, weights 300 and 600 and a combo quantity of 2000, w is 2: the exact
        // share of 333 becomes 332 and the last participant gets 668. The second form of the
        // division rounds negative shares down as well.
        const int64_t exact = Share(TMoney(a + s), TMoney(p.Weight), TMoney(b)).value;
        target = (exact >= 0 ? exact / w : -((-exact + w - 1) / w)) * w;
      }
      b -= p.Weight;
      const int64_t old = p.Dish->PRListSum.value;
      setSum(p.Dish, target);
      // Together with the next line this lowers a + s by exactly the target just given, which
      // keeps the later shares correct.
      a -= old;
      s -= target - old;
    }
    // What no share could take goes to the components without weight
    for (const TParticipant& p : all) {
      if (s <= 0 || z <= 0) break;
      // z ÷ w is the number of shares still to give. With s = 1000, w = 1 and z = 3 the shares are
      // 333, 334 and 333; the last takes s whole, so nothing is left over.
      const int64_t share = z == w ? s : ((s + z / 2) / z) * w;
      setSum(p.Dish, p.Dish->PRListSum.value + share);
      z -= w;
      s -= share;
    }
    if (s > 0) {
      // Every participant had a weight and left: the rest goes to the last
      // one below its maximum so that the components still add up.
      TDish* receiver = nullptr;
      for (const TParticipant& p : all)
        if (!HasMaxPrice(p.Dish) || p.Dish->PRListSum.value < MaxSum(p.Dish).value) receiver = p.Dish;
      // Logged before s is cleared, so that the message still shows the amount.
      if (NeedProcessForCode(kLogAreaOrders))
        LogFormatted(kLogAreaOrders, "Combo %s: %d cents of the combo price had no receiver among its components%s",
                     {GetName(), s, receiver ? ", given to " + receiver->GetName() : ", left undistributed"});
      if (receiver) setSum(receiver, receiver->PRListSum.value + s);
      s = 0;
    }
  } else {
    // A surplus taken back in proportion to what lies above the minimums
    for (int32_t i = 0; i < count; ++i) {
      TDish* comp = FComboItems.GetDish(i);
      if (comp->FQuantity.value == 0) continue;
      const int64_t old = comp->PRListSum.value;
      const int64_t add = Share(TMoney(s), TMoney(old - mins[size_t(i)]), TMoney(a - m)).value;
      // The component's minimum, old sum and part leave the running totals, so the last one takes
      // the exact rest.
      m -= mins[size_t(i)];
      setSum(comp, old + add);
      a -= old;
      s -= add;
    }
  }
}

void TDish::ComboSumsFromComponents() {
  // Expects the distribution to be done. It applies the bounds once more, adds up the combo's
  // current and source sums, and derives the combo's unit price from them.
  const bool unchanged = QuantitiesUnchanged();
  TQV7MenuItem* menu = GetMenuItem();
  const bool comboDiscount = menu && int32_t(menu->GetComboDiscount()) != 0;
  if (unchanged) SrcPRListSum = TMoney(0);
  PRListSum = TMoney(0);
  for (int32_t i = 0; i < FComboItems.GetCount(); ++i) {
    TDish* comp = FComboItems.GetDish(i);
    const TMoney least = comp->MinSum(TMoney(0));
    // With a combo discount a component may stay below its minimum here; the maximum still applies
    // to it.
    if (comp->PRListSum.value >= least.value || comboDiscount) {
      if (HasMaxPrice(comp) && MaxSum(comp).value < comp->PRListSum.value) comp->PRListSum = MaxSum(comp);
    } else {
      comp->PRListSum = least;
    }
    if (unchanged) SrcPRListSum += comp->SrcPRListSum.value;
    PRListSum += comp->PRListSum.value;
    // Keeps the combo modifier's sum equal to its component's after the distribution has changed
    // it.
    if (comp->FComboModi) comp->FComboModi->PRListSum = comp->PRListSum;
  }
  TMoney price{0};
  if (SrcPRListSum.value != 0) {
    // A combo whose quantity has become 0 still gets a price, taken from its source sum and source
    // quantity.
    if (FQuantity.value != 0) price = PriceOf(PRListSum, FQuantity);
    else if (FSrcQuantity.value != 0) price = PriceOf(SrcPRListSum, FSrcQuantity);
  }
  SetPrice(price);
}

void TDish::ComboFullPrice() {
  const TRoundRule method = DishRounding(this).Method;
  PRListSum = TMoney(0);
  for (int32_t i = 0; i < FComboItems.GetCount(); ++i) {
    TDish* comp = FComboItems.GetDish(i);
    if (comp->FComboDish && comp->FComboModi) {
      // The full sum is the menu price by quantity plus the component's modifiers. A component
      // given 300 from the combo's price, with a menu sum of 500 and modifiers of 50, is raised to
      // 550; one already higher keeps its sum.
      int64_t full = MulMoneyByQuantity(method, comp->MenuItemPrice, comp->FQuantity).value;
      for (int32_t j = 0; j < comp->FModifiers.GetCount(); ++j) full += comp->FModifiers.GetModi(j)->PRListSum.value;
      if (comp->PRListSum.value < full) comp->PRListSum = TMoney(full);
    }
    PRListSum += comp->PRListSum.value;
  }
}

// ---- consumators and bonus base

void TDish::CalcConsumators() {
  // Needs PRListSum and ClearSum from CalcPriceListSum. The bonus base and the consumator amount
  // are worked out separately, and the latter is then divided among the consumators.
  const int32_t scale = DishPriceScale(this);
  const TDishRounding rounding = DishRounding(this);
  TObjectPriceRecord p = DishPriceRecord(this);
  if (GetIsComboComp() && FComboModi && FComboModi->GetRefItem()) {
    TObjectPriceRecord pm = FillObjectPriceRecord(FComboModi->GetRefItem(), scale);
    // Fixed amounts in the dish's record belong to its full price, so they are scaled to the
    // modifier's: 50 at a dish price of 500 becomes 20 at a modifier price of 200. Percentages
    // need no scaling.
    if (p.Price.value != 0) {
      if (!(p.Flags & kConsumPercent)) p.ConsumPrice = Share(p.ConsumPrice, pm.Price, p.Price);
      if (!(p.Flags & kBonusPercent)) p.BonusPrice = Share(p.BonusPrice, pm.Price, p.Price);
    }
    // Must follow the scaling, which divides by the dish's original price.
    p.Price = pm.Price;
  }
  const TMoney oldBonus = BonusBaseSum, oldConsum = ConsumSum;
  // The pay bindings bring the paid base and the distributed discounts;
  // without them the base is the sum and there is nothing over it.
  tPayBindings* bindings = GetPayBindings();
  const bool bound = bindings && bindings->GetActiveCount() > 0;
  const TMoney discounts = bound ? bindings->GetDistrDiscounts() : TMoney(0);
  TMoney paid = PRListSum;
  if (bound) {
    paid = bindings->GetPriceSum();
    if ((p.Flags & kBonusPercent) && (p.Flags & kBonusOverDisc) && !(p.Flags & kBonusClear)) paid += discounts.value;
  }
  // A component's own ClearSum lacks the combo's price. Its part is added in proportion to its
  // sum: 300 of 900 with a combo ClearSum of 1200 adds 400.
  TMoney clear = ClearSum;
  if (GetIsComboComp() && FComboDish && (p.Flags & (kConsumClear | kBonusClear)))
    clear += Share(FComboDish->ClearSum, PRListSum, FComboDish->PRListSum).value;
  TMoney bonus;
  // The bonus follows what was paid. A fixed 10 per unit for a quantity of 2000 is 20, and with
  // 450 paid of 900 it becomes 10.
  if (p.Flags & kBonusPercent)
    bonus = MoneyPercent(int(p.BonusPrice.value), rrMath, (p.Flags & kBonusClear) ? Share(clear, paid, PRListSum) : paid);
  else
    bonus = Share(MulMoneyByQuantity(rrMath, p.BonusPrice, FQuantity), paid, PRListSum);
  BonusBaseSum = RoundMoney(rounding.Step, rrMath, bonus);
  const TMoney withDiscounts(PRListSum.value + discounts.value);
  if (p.Flags & kConsumPercent) {
    // The clear-sum option wins over the one for discounts when both are set.
    const TMoney base = (p.Flags & kConsumClear) ? clear : (p.Flags & kConsumOverDisc) ? withDiscounts : PRListSum;
    CalcConsumSum = MoneyPercent(int(p.ConsumPrice.value), rrMath, base);
  } else {
    CalcConsumSum = MulMoneyByQuantity(rrMath, p.ConsumPrice, FQuantity);
    // A fixed amount is scaled to the discounted sum: 20 with a sum of 900 and discounts of -90
    // becomes 18.
    if (p.Flags & kConsumOverDisc) CalcConsumSum = Share(CalcConsumSum, withDiscounts, PRListSum);
  }
  ShareConsumators(CalcConsumSum, GetPaySum());
  // ConsumSum is set in ShareConsumators, so the comparison has to come after that call.
  if (BonusBaseSum != oldBonus || ConsumSum != oldConsum) SetModified(true);
}

void TDish::ShareConsumators(TMoney consum, TMoney paySum) {
  const TDishRounding rounding = DishRounding(this);
  int64_t basic = RoundMoney(rounding.Step, rrMath, consum).value;
  int64_t prList = PRListSum.value, pay = paySum.value, quantity = FQuantity.value;
  const int32_t n = FConsumators.GetCount();
  // Rebuilt from the consumators' own amounts, so a dish without any ends with 0 even when
  // CalcConsumSum is not.
  ConsumSum = TMoney(0);
  for (int32_t i = 0; i < n; ++i) {
    auto* c = CachedCast<TConsumItem*>(FConsumators.GetItem(i));
    if (!c) continue;
    const int64_t left = n - i;
    // Dividing what is left by the entries left carries the remainder on: 100 among three gives
    // 33, 33 and 34. The other three amounts are split in the same way.
    c->BasicSum = TMoney(basic / left);
    c->PrListSum = TMoney(prList / left);
    c->PaySum = TMoney(pay / left);
    c->Quantity = TQuantity(quantity / left);
    basic -= c->BasicSum.value;
    prList -= c->PrListSum.value;
    pay -= c->PaySum.value;
    quantity -= c->Quantity.value;
    auto* ref = CachedCast<TConsumator*>(c->GetRefItem());
    // Without a consumator record the percentage is 0, and so is this entry's amount.
    c->CPercent = ref ? ref->FCPercent : TPercent(0);
    c->ConsumSum = MoneyPercent(c->CPercent.value, rrMath, c->BasicSum);
    ConsumSum += c->ConsumSum.value;
  }
}

}  // namespace qv
