/*
 * Joins two payment bindings into one, ties a binding to the currency line that pays it, and turns
 * what a line was paid beyond its dishes into a tip. Tying a binding may first merge in another
 * binding of the same dish, seat and line, which carries discount parts, taxes and sums over in
 * that order. The tip path finds or adds a charge line, raises the price of its dish by the rest,
 * binds that dish to the line and shares the tip over the line's other bindings. An optional
 * calculator runs through all of it: when given, its sum infos are kept in step with the parts.
 */
#include "calc/bindmerge.h"

#include <vector>

#include "base/object/assertion.h"
#include "base/text/qvutils.h"
#include "calc/adddisc.h"
#include "calc/calclog.h"
#include "calc/calculator.h"
#include "catalogue/catlookup.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "orders/bindings.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/factories.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "orders/sessions.h"

namespace qv {

namespace {

constexpr int32_t kMergeDiscounts = 65;

// The sum info of the discount line with that UNI in the calculator's work list.
TDiscountSumInfo* SumInfoOfLine(TCalculator* calc, int32_t lineUNI) {
  TDiscountsCollection& list = calc->WorkList();
  for (int32_t i = 0; i < list.Count(); ++i)
    if (TDiscountItem* line = list.Item(i)->GetLine(); line && line->GetUNI() == lineUNI) return list.Item(i);
  return nullptr;
}

// Matched by the line's UNI, not by discount, so two lines of one discount keep separate parts.
TDiscPartItem* PartOfLine(tDiscParts* parts, int32_t lineUNI) {
  for (int32_t i = 0; i < parts->GetCount(); ++i)
    if (TDiscPartItem* p = parts->GetPart(i); p && p->DiscLineUNI == lineUNI) return p;
  return nullptr;
}

// The discount line of dish that stands where line stands among from's lines
// of the same discount (the n-th of them); nil when dish has fewer.
TDiscountItem* SameLineOn(TDish* dish, TDish* from, TDiscountItem* line) {
  // Counts the lines of the same discount that stand before the given one. With from holding
  // discounts A, B, A and line the second A, nth becomes 1, and the second A on dish is returned.
  int32_t nth = 0;
  TDiscounts* theirs = from ? from->GetDiscounts() : nullptr;
  for (int32_t i = 0; theirs && i < theirs->GetCount(); ++i) {
    TDiscountItem* d = theirs->GetDiscount(i);
    if (d == line) break;
    if (d && d->Sifr == line->Sifr) ++nth;
  }
  TDiscounts* mine = dish->GetDiscounts();
  for (int32_t i = 0; i < mine->GetCount(); ++i)
    if (TDiscountItem* d = mine->GetDiscount(i); d && d->Sifr == line->Sifr && nth-- == 0) return d;
  return nullptr;
}

// Nil when the receipt's session is not an order session; ChangeToTip then does nothing.
TOrderSessions* SessionsOfReceipt(tPrintCheckItem* receipt) {
  auto* session = dynamic_cast<TOrderSession*>(receipt->GetSessionObj());
  return session ? session->GetOrderSessions() : nullptr;
}

// The currency in which change for the line would be given, when it keeps
// over-payments as tips instead (it restricts change on itself and names a
// tip charge); nil otherwise.
TCurrency* LineChangeCurrency(TCheckCurrLine* line) {
  return line->HasTipCharge() ? line->GetEffectiveCurrency() : nullptr;
}

// Whether the discount-adding rules let the tip markup in at the seat from
// the change-to-tip source.
bool TipChargeAllowed(TOrderSessions* sessions, TCashState* state, TDiscount* discount, uint8_t seat) {
  // A missing discount or cash state counts as a refusal, without asking the rules.
  return discount && state && TAddDisc::CheckAdd(sessions, state, chsChangeTip, nullptr, seat, discount) == adAllowed;
}

// The tip markup's charge line for the seat, added as the discount-adding
// rules add a line; nil when they refuse it.
tChargeLine* AddTipCharge(TOrderSessions* sessions, TCashState* state, TDiscount* discount, uint8_t seat) {
  if (!TipChargeAllowed(sessions, state, discount, seat)) return nullptr;
  // The cast gives nil when the added line is not a charge, so callers treat that like a refusal.
  return dynamic_cast<tChargeLine*>(
      TAddDisc::AddDiscount(discount, sessions, nullptr, seat, nullptr, chsChangeTip, state));
}

}  // namespace

// Nil counts as not open, so the result of a cast or a list lookup can be passed in unchecked.
bool IsOpenBinding(tPayBinding* b) { return b && !b->IsInState(disDeleted) && !b->IsClosedBinding(); }

// Discounts and added taxes are signed and simply added: a price of 1000 with discounts of -100
// and taxes of 50 gives 950 to pay. Call it after any of the three has changed.
void UpdatePaySum(tPayBinding* b) {
  b->SetPaySum(TMoney(b->GetPriceSum().value + b->GetDistrDiscounts().value + b->GetTaxesAdded().value));
}

// ---- parts ---------------------------------------------------------------------------------

TDiscPartItem* AddDiscPart(tPayBinding* binding, TDiscountItem* line) {
  // Only a line that belongs to a dish is checked. The combo is accepted as owner too, because a
  // discount on a combo is spread over the bindings of its components.
  if (TDish* owner = line ? line->GetDish() : nullptr) {
    TDish* dish = binding->GetDish();
    QV_ASSERT(owner == dish || (dish && owner == dish->GetComboDish()), kCalcAssertModule,
              "Assertion failure: a discount part for a dish other than the binding's");
  }
  auto* part = new TDiscPartItem;
  part->SetDiscountLine(line);
  binding->GetDiscParts()->Add(part);
  // The UNI is given only after the part has joined the binding, and only if it has a session by
  // then.
  if (part->GetUNI() == 0 && part->GetSessionObj()) part->AssignNewUNI();
  return part;
}

void MergeDiscParts(tPayBinding* binding, tPayBinding* from, TCalculator* calc) {
  tDiscParts* mine = binding->GetDiscParts();
  tDiscParts* theirs = from->GetDiscParts();
  // Walked from the end, because a part may be extracted on the way and the indexes still to come
  // must stay valid.
  for (int32_t i = theirs->GetCount() - 1; i >= 0; --i) {
    TDiscPartItem* part = theirs->GetPart(i);
    if (!part) continue;
    // The calculation's sums of the part being merged.
    TDiscountSumInfo* info = nullptr;
    TDiscPartInfo* partInfo = nullptr;
    if (calc) {
      // Inside a calculation each part being merged must be known to the work list, both its
      // discount line and the part itself; the code below uses both infos without further checks.
      info = SumInfoOfLine(calc, part->DiscLineUNI);
      QV_ASSERT(info, kCalcAssertModule, "Assertion failure: no discount sum of a merged discount part");
      partInfo = info->Parts.FindByPart(part);
      QV_ASSERT(partInfo, kCalcAssertModule, "Assertion failure: no part info of a merged discount part");
    }
    // The part of the same discount line on the receiving binding (for a
    // discount on one dish, that line's twin on the receiving dish).
    TDiscPartItem* found = PartOfLine(mine, part->DiscLineUNI);
    if (!found) {
      TDiscountItem* target = part->GetDiscountLine();
      // A discount on one dish cannot follow the binding to another dish, so the part is put on
      // the corresponding line of the receiving dish.
      if (binding->GetDish() != from->GetDish() && binding->GetDish() && target && target->Localization == chlDish) {
        target = SameLineOn(binding->GetDish(), from->GetDish(), target);
        if (!target) break;
      }
      if (calc) {
        // With a calculator a new part is made with the same sums, and the info is pointed at it,
        // since the old part goes when the list is cleared at the end.
        TDiscPartItem* made = AddDiscPart(binding, target);
        made->Sum = part->Sum;
        made->CalcSum = part->CalcSum;
        made->DiscountQnt = part->DiscountQnt;
        made->BonusSum = part->BonusSum;
        partInfo->SetPartItem(made);
        TDiscountSumInfo* targetInfo = target ? SumInfoOfLine(calc, target->GetUNI()) : nullptr;
        // When the part changed its discount line, its info moves to that line's sum info as well,
        // and its back reference is set to match.
        if (targetInfo && targetInfo != info) {
          targetInfo->Parts.Add(info->Parts.Extract(partInfo));
          partInfo->SetSumInfo(targetInfo);
        }
      } else {
        // Without a calculator the part itself moves. It has to leave the old list first, or the
        // final clearing would take it too.
        theirs->Extract(part);
        mine->Add(part);
        part->SetDiscountLine(target);
      }
      continue;
    }
    // The receiving part's sums take the merged part's.
    if (calc) {
      // The quantity and base in the receiving part's info grow with the part, so later sums of
      // the discount are worked out from both bindings.
      TDiscountSumInfo* foundInfo = SumInfoOfLine(calc, found->DiscLineUNI);
      if (TDiscPartInfo* target = foundInfo ? foundInfo->Parts.FindByPart(found) : nullptr) {
        target->Quantity = TQuantity(target->Quantity.value + partInfo->Quantity.value);
        target->BaseSum = TMoney(target->BaseSum.value + partInfo->BaseSum.value);
      }
    }
    found->Sum = TMoney(found->Sum.value + part->Sum.value);
    found->CalcSum = TMoney(found->CalcSum.value + part->CalcSum.value);
    found->DiscountQnt = TQuantity(found->DiscountQnt.value + part->DiscountQnt.value);
    found->BonusSum = TMoney(found->BonusSum.value + part->BonusSum.value);
  }
  theirs->Clear();
}

// A part made here takes over only the tax, its flags and its rate; the sums are left for the
// caller to add.
TTaxItem* TaxPartLike(tPayBinding* binding, TTaxItem* like) {
  if (TTaxItem* there = binding->GetTaxes()->FindTax(like->Sifr)) return there;
  auto* part = new TTaxItem;
  part->Sifr = like->Sifr;
  part->TaxFlags = like->TaxFlags;
  part->SetTaxRateId(like->GetTaxRateId());
  part->SetTaxRate(like->GetTaxRate());
  binding->GetTaxes()->Add(part);
  if (part->GetUNI() == 0 && part->GetSessionObj()) part->AssignNewUNI();
  return part;
}

void MergeTaxes(tPayBinding* binding, tPayBinding* from) {
  TTaxes* theirs = from->GetTaxes();
  for (int32_t i = 0; i < theirs->GetCount(); ++i) {
    TTaxItem* part = theirs->GetTax(i);
    if (!part) continue;
    TTaxItem* into = binding->GetTaxes()->FindTax(part->Sifr);
    // One part holds one rate, so sums taxed at two rates cannot be added together in it.
    QV_ASSERT(!into || into->GetTaxRate() == part->GetTaxRate(), kCalcAssertModule,
              "Assertion failure: merged tax parts of one tax at two rates");
    if (!into) into = TaxPartLike(binding, part);
    into->BaseForTax = TMoney(into->BaseForTax.value + part->BaseForTax.value);
    into->Sum = TMoney(into->Sum.value + part->Sum.value);
    into->NationalSum = TMoney(into->NationalSum.value + part->NationalSum.value);
  }
  theirs->Clear();
}

// ---- bindings ------------------------------------------------------------------------------

void MergeBindings(tPayBinding* target, tPayBinding* source, TCalculator* calc) {
  // Merging a binding with itself would double its sums and then zero them, so that case leaves at
  // once.
  if (!target || !source || target == source) return;
  MergeDiscParts(target, source, calc);
  MergeTaxes(target, source);
  target->Quantity = TQuantity(target->Quantity.value + source->Quantity.value);
  target->SetPriceSum(TMoney(target->GetPriceSum().value + source->GetPriceSum().value));
  target->SetClearSum(TMoney(target->GetClearSum().value + source->GetClearSum().value));
  // The amount is remembered because the source is cleared before the target is raised, so the two
  // never hold it at once; a charge line further down needs it too.
  const TMoney pay = source->GetPaySum();
  source->SetPaySum(TMoney(0));
  target->SetPaySum(TMoney(target->GetPaySum().value + pay.value));
  target->BonusBase = TMoney(target->BonusBase.value + source->BonusBase.value);
  target->BonusSum = TMoney(target->BonusSum.value + source->BonusSum.value);
  target->ConsumationSum = TMoney(target->ConsumationSum.value + source->ConsumationSum.value);
  target->CostSum = TMoney(target->CostSum.value + source->CostSum.value);
  // Checked after the discount parts were merged, so the discounts here are those of both bindings
  // against the joint price.
  QV_ASSERT(target->GetPriceSum().value + target->GetDistrDiscounts().value >= 0, kCalcAssertModule,
            "Negative sum to pay");
  TDish* dish = target->GetDish();
  TDish* other = source->GetDish();
  // Two bindings of one dish leave that dish's totals as they were. Between different dishes the
  // target's dish takes over the source's share; the source's dish is not changed here.
  if (dish && other && dish != other) {
    dish->SetSrcQuantity(TQuantity(dish->GetSrcQuantity().value + source->Quantity.value));
    dish->RecalcQuantity();
    dish->PRListSum = TMoney(dish->PRListSum.value + source->GetPriceSum().value);
    dish->SrcPRListSum = TMoney(dish->SrcPRListSum.value + source->GetPriceSum().value);
    dish->ClearSum = TMoney(dish->ClearSum.value + source->GetClearSum().value);
    dish->BonusBaseSum = TMoney(dish->BonusBaseSum.value + source->BonusBase.value);
    dish->ConsumSum = TMoney(dish->ConsumSum.value + source->ConsumationSum.value);
    if (tChargeLine* charge = dish->GetChargeLine()) charge->CalcAmount = TMoney(charge->CalcAmount.value + pay.value);
  }
  // Emptied last, because the dish totals above are still read from the source. The binding itself
  // stays in its list until the caller removes it.
  source->Quantity = TQuantity(0);
  source->SetPriceSum(TMoney(0));
  source->SetClearSum(TMoney(0));
  source->BonusBase = source->BonusSum = source->ConsumationSum = source->CostSum = TMoney(0);
}

void BindToCurrLine(tPayBinding* binding, TCheckCurrLine* line, bool viaSecond, TCalculator* calc) {
  // A binding and its line must be of one seat.
  IPayLineReceipt* receipt = line ? line->GetReceipt() : nullptr;
  // Seat 0 fits any seat: a binding of seat 0 may go to a line of seat 2, but one of seat 1 may
  // not. Without a line or a receipt the seat is 0 as well.
  const uint8_t lineSeat = receipt ? receipt->GetReceiptSeat() : 0;
  QV_ASSERT(binding->Seat == 0 || lineSeat == 0 || binding->Seat == lineSeat, kCalcAssertModule,
            "Assertion failure: a binding and a currency line of different seats");
  // A binding moved to another line merges into an open binding of its
  // dish and seat already there.
  TCheckCurrLine* old = binding->GetCurrLine();
  // The binding passed in is the one that survives, so the caller's pointer stays good and the one
  // already on the line is deleted. A binding of seat 0 looks for its match under the line's seat.
  if (line && line != old) {
    tPayBindings* list = binding->GetDish() ? binding->GetDish()->GetPayBindings() : nullptr;
    const uint8_t seat = binding->Seat != 0 ? binding->Seat : lineSeat;
    for (int32_t i = 0; list && i < list->GetCount(); ++i) {
      tPayBinding* other = list->GetBinding(i);
      if (other == binding || !IsOpenBinding(other) || other->GetCurrLine() != line || other->GetSeat() != seat) continue;
      MergeBindings(binding, other, calc);
      list->Delete(i);
      break;
    }
    // A line that pays through a discount, on either side of the move, makes the discount's
    // spreading outdated; PrepareCurrLine reads this flag before it distributes a discount sum.
    if (calc && (line->DiscLineUNI != 0 || (old && old->DiscLineUNI != 0))) calc->BindingChanged = true;
  }
  // Worked out anew from price, discounts and taxes before the line is set, so the binding arrives
  // there with its full amount.
  UpdatePaySum(binding);
  if (viaSecond) binding->SetCurrLineFirst(line);
  else binding->SetCurrLine(line);
}

// ---- tips ----------------------------------------------------------------------------------

tChargeLine* FindTipChargeLine(TOrderSessions* sessions, uint8_t seat, int32_t discountIdent) {
  // The seat must match exactly, and inactive lines or lines of the same discount from another
  // source are passed over.
  for (TCheckItem* item : OrderLines(sessions)) {
    auto* line = dynamic_cast<tChargeLine*>(item);
    if (line && line->IsActive() && line->Seat == seat && line->ChargeSource == chsChangeTip &&
        line->Sifr == discountIdent)
      return line;
  }
  return nullptr;
}

bool CanChangeToTip(TOrderSessions* sessions, TCashState* state, uint8_t seat, TCurrency* currency) {
  const int32_t tip = currency ? int32_t(currency->FTipCharge) : 0;
  if (tip == 0) return false;
  // A tip line already on the seat is enough, as ChangeToTip would reuse it without asking the
  // rules again. Nothing is added here.
  if (FindTipChargeLine(sessions, seat, tip)) return true;
  auto* discount = catlookup::ItemOf<TDiscount>(kMergeDiscounts, tip);
  return TipChargeAllowed(sessions, state, discount, seat);
}

bool ChangeToTip(tPrintCheckItem* receipt, TCashState* state, TCalculator* calc) {
  TOrderSessions* sessions = receipt ? SessionsOfReceipt(receipt) : nullptr;
  if (!sessions) return false;
  TOrder* order = sessions->GetOrder();
  // Outside a calculation a calculator of the order's own does the binding.
  TIntfPtr<IOrderCalculator> own;
  // The working calculator may be the temporary one, while calc stays nil outside a calculation;
  // the code below tells the two cases apart by calc.
  TCalculator* work = calc;
  if (!work) {
    own = CreateOrderCalculator(order, state);
    work = dynamic_cast<TCalculator*>(own.Get());
  }
  // The tip charge: each line's change currency's, else the base currency's
  // when all the change is a tip.
  TCurrency* base = calc && calc->GetBaseCurrency() ? calc->GetBaseCurrency()
                                                    : (order ? order->GetBasicCurrency() : nullptr);
  // Outside a calculation the base currency's tip charge always serves as fallback. Inside one it
  // does so only if an earlier call marked the receipt, so a recalculation repeats that choice.
  const int32_t fallback = base && (!calc || receipt->WasAllChangeToTip) ? int32_t(base->FTipCharge) : 0;
  bool result = false;
  // Each line paid beyond its dishes gives the rest as a tip.
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i) {
    TCheckCurrLine* line = receipt->GetCurrLine(i);
    if (!line) continue;
    const TMoney unbound = line->GetUnbindedSum();
    if (unbound <= 0) continue;
    TCurrency* change = LineChangeCurrency(line);
    const int32_t tip = change ? int32_t(change->FTipCharge) : fallback;
    // With neither a change currency's tip charge nor a fallback, the line keeps its unbound rest.
    if (tip == 0) continue;
    // The seat's tip charge line, made when there is none.
    tChargeLine* tipLine = FindTipChargeLine(sessions, receipt->Seat, tip);
    if (tipLine) tipLine->SetModified(true);
    else tipLine = AddTipCharge(sessions, state, catlookup::ItemOf<TDiscount>(kMergeDiscounts, tip), receipt->Seat);
    if (!tipLine) continue;
    // The tip charge's dish takes the rest as its price, bound to the line.
    if (!calc) receipt->WasAllChangeToTip = true;
    TDish* dish = tipLine->FindChargeDish();
    if (!dish) continue;
    // Added to the price, not set, as several lines may feed one tip charge: rests of 300 and 200
    // make a dish of 500.
    dish->SetPrice(TMoney(dish->GetPrice().value + unbound.value));
    dish->PRListSum = dish->GetPrice();
    dish->CalcPriceListSum(false);
    dish->SetModified(true);
    tPayBinding* added = work->PrepareToCalc(dish->GetPayBindings(), receipt->Seat, false, true);
    if (!added) continue;
    // Given calc and not the working calculator: outside a calculation a merge must take the way
    // that needs no sum infos.
    BindToCurrLine(added, line, false, calc);
    if (calc) calc->CalcBindingTaxes(added, false);
    // The tip is shared over the line's other bindings as parts of the tip
    // line, in proportion to their prices.
    std::vector<tPayBinding*> paid;
    // The total covers only open bindings of other dishes; the tip's own binding would otherwise
    // take part of the tip.
    int64_t prices = 0;
    for (int32_t k = 0; k < line->GetBindingCount(); ++k) {
      auto* b = dynamic_cast<tPayBinding*>(line->GetBinding(k)->GetBindingItem());
      if (!IsOpenBinding(b) || !b->GetDish() || b->GetDish() == dish) continue;
      paid.push_back(b);
      prices += b->GetPriceSum().value;
    }
    int64_t rest = unbound.value;
    for (tPayBinding* b : paid) {
      // Each share is taken from what is left of both tip and prices. A tip of 100 over prices 300
      // and 100 gives 100*300/400 = 75, then 25*100/100 = 25, so rounding leaves nothing over.
      const int64_t share = MoneyByMoneyRatio(rrMath, TMoney(rest), b->GetPriceSum(), TMoney(prices)).value;
      TDiscPartItem* part = b->GetDiscParts()->FindByDiscount(tipLine);
      if (!part) part = AddDiscPart(b, tipLine);
      part->Sum = TMoney(part->Sum.value + share);
      // Compared before the rest is reduced. Once a share uses up the rest the loop ends, so
      // bindings without a price that follow do not meet a price total of zero.
      const bool last = share == rest;
      rest -= share;
      prices -= b->GetPriceSum().value;
      if (last) break;
    }
    work->Log("ChangeToTip: %d of CurrLine %s(%d) became tip %s(%d)",
              {unbound.value, line->GetName(), line->GetCode(), tipLine->GetName(), tipLine->GetCode()});
    result = true;
  }
  return result;
}

// Passes this calculator along, so the discount parts of the source must be in its work list.
void TCalculator::MergeBindings(tPayBinding* target, tPayBinding* source) { qv::MergeBindings(target, source, this); }

// Runs as part of the calculation, where the base currency's tip charge needs the receipt's mark;
// whether a tip was made is not reported.
void TCalculator::ChangeToTip(tPrintCheckItem* receipt) { qv::ChangeToTip(receipt, FCashState, this); }

}  // namespace qv
