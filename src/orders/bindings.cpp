/*
 * Ties a dish to the pay lines that pay for it: a binding holds a share of the dish's quantity and
 * sums, with lists of its taxes and discount parts. The dish's list gives a joining binding its
 * dish, seat and session; SetCurrLine then enters it in a pay line's list, and a change of its pay
 * sum makes that line count again. Links are stored as UNI numbers, and AttachToOwner finds the
 * objects again after loading. Amounts are added as raw 64-bit integers, and the dish's plain
 * totals leave deleted bindings out.
 */
#include "orders/bindings.h"
#include "base/object/cachedcast.h"

#include <atomic>
#include <vector>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "catalogue/taxes.h"
#include "orders/dishes.h"
#include "orders/itemowner.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/storage.h"
#include "refs/model/refindex.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr const char* kBindingsModule = "ORDERS/PayBindings";

tErrorDescriptor erBindingSeats{.Code = 2208, .SkipOSError = true,
                                .Text = "Order %s. Different seats for binding (UNI=%d,seat=%d) and receipt currency " "(UNI=%d,seat=%d)."};

// Gives an empty name when the item has no container or the container holds no order, so the seat
// error can be worded for such an item too.
std::string OrderNameOf(const TCheckItem* item) {
  TOrderSessionsBase* container = CheckItemContainer(item);
  auto* order = container ? CachedCast<TOrder*>(container->GetOrderObject()) : nullptr;
  return order ? order->GetOrderName() : std::string();
}

// No line counts as not tied to a seat. For the two seat localisations the discount's Seat has to
// match the binding's.
bool IsSeatLocalised(const TDiscountItem* line) {
  return line && (line->Localization == chlOrderSeat || line->Localization == chlVisitSeat);
}

// A pay-as-discount line's pay line, found in the line's container.
TCheckItem* PayLineOf(TDiscountItem* line) {
  if (!line || line->ChargeSource != chsPayAsDiscount || line->PayUNI == 0) return nullptr;
  return FindOrderLine(CheckItemContainer(line), line->PayUNI, nullptr);
}

// Null means no restriction: DishTakesCurrency then answers true whatever the dish and currency.
TDishCurrencyTest gDishCurrencyTest = nullptr;
// Atomic, so one thread may switch it while another reads it.
std::atomic<bool> gExactBindingQuantities{false};

}  // namespace

void SetDishCurrencyTest(TDishCurrencyTest test) { gDishCurrencyTest = test; }

void SetExactBindingQuantities(bool on) { gExactBindingQuantities = on; }
bool ExactBindingQuantities() { return gExactBindingQuantities; }

// Reads a published property by name, so the caller needn't know the item's class. A null item and
// a class without the property both give false.
bool RefItemFlag(TObject* item, const char* name) {
  const TPropInfo* prop = item ? GetPropInfo(item, name) : nullptr;
  return prop && GetOrdProp(item, prop) != 0;
}

bool DishTakesCurrency(TDish* dish, TCurrency* currency, bool basic) {
  return !gDishCurrencyTest || gDishCurrencyTest(dish, currency, basic);
}

// ---- TTaxItem

void TTaxItem::SetTaxRateId(int32_t value) {
  if (value == FTaxRateId) return;
  FTaxRateId = value;
  // The cached rate belongs to the old id; clearing the flag makes the next GetTaxRate look it up
  // again.
  FTaxRateRead = false;
}

// Looks the rate up once and keeps it. A rate that isn't found is cached as 0 as well, so it isn't
// searched for on each call.
TPercent TTaxItem::GetTaxRate() {
  if (!FTaxRateRead) {
    auto* rate = FTaxRateId ? CachedCast<TTaxRateItem*>(FindReferentItem(kRefTaxRates, FTaxRateId, false)) : nullptr;
    FTaxRate = rate ? rate->GetTaxRate() : TPercent(0);
    FTaxRateRead = true;
  }
  return FTaxRate;
}

void TTaxItem::AssignTax(TQV7Tax* tax) {
  Sifr = tax ? tax->GetIdent() : 0;
  TaxFlags = tax ? tax->GetFlags() : TTaxFlags();
}

// The tax reached through the rate goes before the stored Sifr, which serves when the rate or its
// tax can't be found. TTaxes orders its parts by this number.
int32_t TTaxItem::TaxIdent() {
  auto* rate = FTaxRateId ? CachedCast<TTaxRateItem*>(FindReferentItem(kRefTaxRates, FTaxRateId, false)) : nullptr;
  TQV7Tax* tax = rate ? rate->GetOwnerTax() : nullptr;
  return tax ? tax->GetIdent() : Sifr;
}

// ---- TDiscPartItem

TDiscPartItem::~TDiscPartItem() {
  // The part's own fields can still be read in the callback, but the pointer is dead once the
  // destructor ends.
  if (OnDestroy) OnDestroy(this);
}

// Pointer, UNI and Sifr change together: the UNI lets AttachToOwner find the line again, and
// GetPayAsDiscountSum compares the Sifr.
void TDiscPartItem::SetDiscountLine(TDiscountItem* line) {
  FDiscountLine = line;
  DiscLineUNI = line ? line->GetUNI() : 0;
  Sifr = line ? line->Sifr : 0;
}

void TDiscPartItem::AttachToOwner(TObject* owner) {
  TCheckItem::AttachToOwner(owner);
  // A pointer that still agrees with the stored UNI is kept; the search below is for parts just
  // loaded or whose line was renumbered.
  if (FDiscountLine && FDiscountLine->GetUNI() == DiscLineUNI) return;
  TDiscountItem* found = nullptr;
  // The search goes from near to far: the dish's own discounts, then those of its combo dish if it
  // is a component, and at last the whole order.
  TDish* dish = GetBinding() ? GetBinding()->GetDish() : nullptr;
  if (dish && DiscLineUNI != 0) {
    found = static_cast<TDiscountItem*>(dish->GetDiscounts()->FindByUNIAndClass(DiscLineUNI, TDiscountItem::ClassInfo()));
    if (!found && dish->GetIsComboComp()) {
      TDish* combo = dish->GetComboDish();
      // The component may not be linked to its combo yet, so the combo is then found by its UNI.
      if (!combo)
        combo = static_cast<TDish*>(FindOrderLine(owner, dish->ComboDishUNI, TDish::ClassInfo()));
      if (combo)
        found = static_cast<TDiscountItem*>(
            combo->GetDiscounts()->FindByUNIAndClass(DiscLineUNI, TDiscountItem::ClassInfo()));
    }
  }
  if (!found) found = static_cast<TDiscountItem*>(FindOrderLine(owner, DiscLineUNI, TDiscountItem::ClassInfo()));
  // If nothing was found, the pointer is null and Sifr 0, but DiscLineUNI stays, so a later attach
  // can try again.
  FDiscountLine = found;
  Sifr = found ? found->Sifr : 0;
}

bool TDiscPartItem::IsDistributed() {
  // True just for a part with a line. A line whose discount is unknown counts as distributed; a
  // discount with a charge menu item does not.
  if (!FDiscountLine) return false;
  TDiscount* discount = FDiscountLine->GetDiscount();
  return !discount || int32_t(discount->GetChargeMenuItem()) == 0;
}

// ---- tBindingSubItems

void tBindingSubItems::Notify(int32_t action, TDrawItem* item) {
  if (action == naAdded) {
    auto* sub = CachedCast<tBindingSubItem*>(item);
    if (!sub) {
      // The stray item is taken out of the list and freed before the assertion, so the list
      // doesn't keep it and the caller's pointer is no longer valid.
      delete Extract(item);
      QV_ASSERT(false, kBindingsModule, "Only binding parts may be added to " + ClassName());
    }
    sub->SetBinding(FBinding);
    if (FBinding && FBinding->GetSessionObj()) sub->SetSession(FBinding->GetSessionObj());
  }
  TCheckItemList::Notify(action, item);
}

void tBindingSubItems::SetOwner(TObject* owner) {
  // The parts get their binding and session before the base call, because a discount part's
  // AttachToOwner goes through the binding to reach the dish.
  for (int32_t i = 0; i < GetCount(); ++i)
    if (tBindingSubItem* sub = GetSubItem(i)) {
      sub->SetBinding(FBinding);
      if (FBinding && FBinding->GetSessionObj()) sub->SetSessionField(FBinding->GetSessionObj());
    }
  TCheckItemList::SetOwner(owner);
}

// An empty filter takes every part. Just Sum is added, as raw integers.
TMoney tBindingSubItems::SumOf(const std::function<bool(tBindingSubItem*)>& which) const {
  int64_t sum = 0;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (tBindingSubItem* sub = GetSubItem(i); sub && (!which || which(sub))) sum += sub->Sum.value;
  return TMoney(sum);
}

// ---- TTaxes

int32_t TTaxes::InsertIndex(TTaxItem* part, bool afterEqual) const {
  // Finds the place that keeps the parts ordered by tax number; -1 means append. With the numbers
  // 1, 3, 3, 5 a new 3 goes to index 1, or to index 3 when afterEqual is set, and a 6 gives -1.
  int32_t ident = part->TaxIdent();
  for (int32_t i = 0; i < GetCount(); ++i) {
    TTaxItem* other = GetTax(i);
    if (!other || other == part) continue;
    int32_t o = other->TaxIdent();
    if (afterEqual ? o > ident : o >= ident) return i;
  }
  return -1;
}

TDrawItem* TTaxes::Add(TDrawItem* item) {
  auto* part = CachedCast<TTaxItem*>(item);
  int32_t index = part ? InsertIndex(part, false) : -1;
  // An item that isn't a tax part also goes to the base Add, where Notify turns it away.
  if (index < 0) return tBindingSubItems::Add(item);
  return Insert(item, index);
}

TDrawItem* TTaxes::AddWithoutNotify(TDrawItem* item) {
  auto* part = CachedCast<TTaxItem*>(item);
  // Worked out before the append. It stays right afterwards, since the new part joins at the end
  // and shifts nothing. Unlike Add, equal taxes keep their order of arrival.
  int32_t index = part ? InsertIndex(part, true) : -1;
  TDrawItem* added = tBindingSubItems::AddWithoutNotify(item);
  if (index >= 0) {
    // Appended, then moved before the first part of a later tax.
    Coll()->Items(GetCount() - 1)->SetIndex(index);
  }
  return added;
}

TTaxItem* TTaxes::FindTax(int32_t sifr) {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TTaxItem* t = GetTax(i); t && t->Sifr == sifr) return t;
  return nullptr;
}

TMoney TTaxes::GetTotalSum() const { return SumOf(nullptr); }

// This sum and GetIncludedSum split the parts by tfAddToPrice, so together they make GetTotalSum.
TMoney TTaxes::GetAddedSum() const {
  return SumOf([](tBindingSubItem* s) { return static_cast<TTaxItem*>(s)->TaxFlags.Contains(tfAddToPrice); });
}

TMoney TTaxes::GetIncludedSum() const {
  return SumOf([](tBindingSubItem* s) { return !static_cast<TTaxItem*>(s)->TaxFlags.Contains(tfAddToPrice); });
}

// ---- tDiscParts

TDiscPartItem* tDiscParts::FindByDiscount(TDiscountItem* line) const {
  // Compares pointers, not UNIs, so a loaded part is found by its line just after AttachToOwner
  // has restored the pointer.
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TDiscPartItem* p = GetPart(i); p && p->GetDiscountLine() == line) return p;
  return nullptr;
}

TDiscPartItem* tDiscParts::FindByDiscountAndSeat(TReferentItem* discount, uint8_t seat) const {
  for (int32_t i = 0; i < GetCount(); ++i) {
    TDiscPartItem* p = GetPart(i);
    TDiscountItem* line = p ? p->GetDiscountLine() : nullptr;
    if (!line || line->GetRefItem() != discount) continue;
    // The seat matters just for a discount tied to a seat: a line for seat 2 is passed over when
    // seat 1 is asked for, while a line for the whole order fits any seat.
    if (IsSeatLocalised(line) && line->Seat != seat) continue;
    return p;
  }
  return nullptr;
}

void tDiscParts::MergeFrom(tDiscParts* other) {
  // Merging a list into itself would match a part with itself and set its sum to 0, so that call
  // is ignored.
  if (!other || other == this) return;
  for (int32_t i = 0; i < other->GetCount(); ++i) {
    TDiscPartItem* part = other->GetPart(i);
    if (!part) continue;
    if (TDiscPartItem* mine = FindByDiscount(part->GetDiscountLine())) {
      mine->Sum = TMoney(mine->Sum.value + part->Sum.value);
      mine->DiscountQnt = TQuantity(mine->DiscountQnt.value + part->DiscountQnt.value);
      // The amounts move rather than being copied, so they aren't counted twice while both
      // bindings exist.
      part->Sum = TMoney(0);
      part->DiscountQnt = TQuantity(0);
      continue;
    }
    auto* copy = static_cast<TDiscPartItem*>(part->Clone());
    if (!copy) continue;
    // A new number comes with the binding's session as it is added.
    copy->SetUNI(0);
    // Points the copy at the same discount line and sets its DiscLineUNI and Sifr to match, so the
    // next merge finds it as an existing part.
    copy->SetDiscountLine(part->GetDiscountLine());
    Add(copy);
  }
}

TMoney tDiscParts::GetDistrSum() const {
  return SumOf([](tBindingSubItem* s) { return static_cast<TDiscPartItem*>(s)->IsDistributed(); });
}

TMoney tDiscParts::GetDistrSumNoPayAsDiscount() const {
  return SumOf([](tBindingSubItem* s) {
    auto* p = static_cast<TDiscPartItem*>(s);
    // IsDistributed has to be tested first: it also establishes that there is a discount line,
    // which is then used without a check. The sums below rely on the same order.
    return p->IsDistributed() && p->GetDiscountLine()->ChargeSource != chsPayAsDiscount;
  });
}

TMoney tDiscParts::GetDistrSumNoRound() const {
  return SumOf([](tBindingSubItem* s) {
    auto* p = static_cast<TDiscPartItem*>(s);
    return p->IsDistributed() && p->GetDiscountLine()->ChargeSource != chsRoundCurr;
  });
}

TMoney tDiscParts::GetDistrDiscountsOnly() const {
  return SumOf([](tBindingSubItem* s) {
    auto* p = static_cast<TDiscPartItem*>(s);
    return p->IsDistributed() && p->Sum.value < 0;
  });
}

TMoney tDiscParts::GetMarkupSum() const {
  return SumOf([](tBindingSubItem* s) {
    auto* p = static_cast<TDiscPartItem*>(s);
    if (!p->IsDistributed()) return false;
    TDiscount* discount = p->GetDiscountLine()->GetDiscount();
    // A part whose discount can't be found is distributed but is not counted as a markup.
    return discount && discount->GetMode() == dmMarkup;
  });
}

TMoney tDiscParts::GetCalcSum() const {
  // Counted by its own loop because SumOf adds Sum, and this total is of CalcSum.
  int64_t sum = 0;
  for (int32_t i = 0; i < GetCount(); ++i)
    if (TDiscPartItem* p = GetPart(i)) sum += p->CalcSum.value;
  return TMoney(sum);
}

void tDiscParts::RemoveDiscountLine(TDiscountItem* line) {
  if (TDiscPartItem* p = FindByDiscount(line)) Remove(p);
}

// ---- tPayBinding

namespace {

// Gives -1 when the line doesn't hold the binding, which callers use to avoid entering it twice.
int32_t IndexOfBinding(TCheckCurrLine* line, IPayLineBinding* link) {
  for (int32_t i = 0; i < line->GetBindingCount(); ++i)
    if (line->GetBinding(i) == link) return i;
  return -1;
}

// The line keeps its bound sum as the sum of its bindings' pay sums,
// counted whenever a binding joins or leaves it: the changed binding and
// those after it leave and join again, in their order.
void RecountLine(TCheckCurrLine* line, IPayLineBinding* changed) {
  int32_t index = IndexOfBinding(line, changed);
  if (index < 0) return;
  // The tail is copied first, since the line's list changes while its bindings are removed. With
  // A, B, C on the line and B changed, B and C leave and then join in that order, so A is
  // untouched and the sequence stays A, B, C.
  std::vector<IPayLineBinding*> tail;
  for (int32_t i = index; i < line->GetBindingCount(); ++i) tail.push_back(line->GetBinding(i));
  for (IPayLineBinding* b : tail) line->RemoveBinding(b);
  for (IPayLineBinding* b : tail) line->AddBindingEnd(b);
}

IPayLineReceipt* ReceiptOfLine(TCheckCurrLine* line) { return line ? line->GetReceipt() : nullptr; }

// Null when there is no receipt or it doesn't offer IBindingReceipt; callers have to test for it.
IBindingReceipt* FactsOf(IPayLineReceipt* receipt) { return CachedCast<IBindingReceipt*>(receipt); }

}  // namespace

tPayBinding::tPayBinding() = default;

tPayBinding::~tPayBinding() {
  // The line must drop its link before the binding is gone, or it would keep a dangling pointer.
  // The part lists are emptied while the binding's members still exist.
  DetachFromCurrLine();
  FTaxes.Clear();
  FDiscParts.Clear();
}

void tPayBinding::DetachFromCurrLine() {
  if (!FCurrLine) return;
  TCheckCurrLine* line = FCurrLine;
  // Cleared before the line is told, so during RemoveBinding the binding already counts as having
  // no line, and a second detach does nothing.
  FCurrLine = nullptr;
  line->RemoveBinding(GetLink());
}

void tPayBinding::SetPriceSum(TMoney value) {
  // A negative sum is accepted for a purchase dish, for a quantity of 0 or less, and while no dish
  // is set. SetClearSum follows the same rule.
  if (value.value < 0 && FDish && !FDish->IsPurchaseDish() && Quantity.value > 0)
    QV_ASSERT(false, kBindingsModule, "TPayBinding.PriceSum<0 in SetPriceSum!");
  FPriceSum = value;
}

void tPayBinding::SetClearSum(TMoney value) {
  if (value.value < 0 && FDish && !FDish->IsPurchaseDish() && Quantity.value > 0)
    QV_ASSERT(false, kBindingsModule, "TPayBinding.ClearSum<0 in SetClearSum!");
  FClearSum = value;
}

void tPayBinding::SetPaySum(TMoney value) {
  if (value == FPaySum) return;
  FPaySum = value;
  // The line holds a total that includes this binding, so it has to count again after the change.
  // An equal value returned above, which spares the line the work.
  if (FCurrLine) RecountLine(FCurrLine, GetLink());
}


uint8_t tPayBinding::GetSeat() {
  // The binding's own seat goes first, then the receipt's; 0 means that neither names one.
  if (Seat != 0) return Seat;
  IPayLineReceipt* receipt = ReceiptOfLine(FCurrLine);
  return receipt ? receipt->GetReceiptSeat() : 0;
}

void tPayBinding::SetSeat(uint8_t value) {
  // A seat of 0 on the receipt or the dish leaves the choice open. With a dish on seat 2 just the
  // value 2 passes; 3 fails, and so does 0.
  if (IPayLineReceipt* receipt = ReceiptOfLine(FCurrLine))
    QV_ASSERT(receipt->GetReceiptSeat() == 0 || receipt->GetReceiptSeat() == value, kBindingsModule,
              "Assertion failure: the binding's seat differs from its receipt's");
  if (FDish) QV_ASSERT(FDish->Seat == 0 || FDish->Seat == value, kBindingsModule,
                       "Assertion failure: the binding's seat differs from its dish's");
  Seat = value;
}

void tPayBinding::SetDish(TDish* dish) {
  // The same dish is taken again if its UNI has changed, so the stored DishUNI follows a
  // renumbered dish.
  if (dish == FDish && (!dish || DishUNI == dish->GetUNI())) return;
  FDish = dish;
  DishUNI = dish ? dish->GetUNI() : 0;
  ChargeUNI = dish ? dish->ChargeUNI : 0;
}

void tPayBinding::SetCurrLine(TCheckCurrLine* line) {
  if (line != FCurrLine) {
    // The old line is left first, so the binding is never in the lists of two pay lines through
    // this method.
    DetachFromCurrLine();
    if (line) {
      IPayLineReceipt* receipt = ReceiptOfLine(line);
      uint8_t receiptSeat = receipt ? receipt->GetReceiptSeat() : 0;
      // A binding without a seat takes the receipt's. One with a seat must agree with it: seat 1
      // on a receipt for seat 2 raises the error below, while a receipt with seat 0 accepts
      // either.
      if (receiptSeat != 0 && Seat == 0) Seat = receiptSeat;
      if (receiptSeat != 0 && Seat != receiptSeat)
        RaiseCodedError(erBindingSeats, {OrderNameOf(this), GetUNI(), int32_t(Seat),
                                         line->GetUNI(), int32_t(receiptSeat)});
    }
  }
  FCurrLine = line;
  // Without a line nothing is paid, so the number and the pay sum go to 0. FCurrLine is already
  // null here, so SetPaySum has no line to recount.
  if (!line) {
    CurrUNI = 0;
    SetPaySum(TMoney(0));
    return;
  }
  CurrUNI = line->GetUNI();
  // Calling this again with the same line refreshes CurrUNI but doesn't enter the binding a second
  // time.
  if (IndexOfBinding(line, GetLink()) < 0) line->AddBindingEnd(GetLink());
}

void tPayBinding::SetCurrLineFirst(TCheckCurrLine* line) {
  // Already first on this line: nothing moves, and the merge is left out too.
  if (line && line == FCurrLine && IndexOfBinding(line, GetLink()) == 0) return;
  SetCurrLine(line);
  if (line) {
    // SetCurrLine has put a new binding at the end, so it is taken out and entered again at the
    // front.
    line->RemoveBinding(GetLink());
    line->AddBindingFront(GetLink());
  }
  // Comes last, because bindings are merged by pay line and seat and both are settled just now.
  // This binding survives the merge.
  if (FDish) FDish->GetPayBindings()->MergeBinding(this);
}

bool tPayBinding::IsClosedBinding() {
  // A closed pay line closes its bindings for editing even if their own state hasn't been changed
  // yet.
  return IsInState(disClosed) || (FCurrLine && FCurrLine->IsClosed());
}

bool tPayBinding::IsClosedOrDeleted() { return IsClosedBinding() || IsInState(disDeleted); }

bool tPayBinding::IsEditable() { return TCheckItem::IsEditable() && !IsClosedBinding(); }

void tPayBinding::RecalcPaySum() {
  // Discounts carry their sign: a price of 1000, discounts of -100 and added taxes of 50 give 950.
  // Taxes included in the price are not added again. A negative result fails the assertion.
  int64_t sum = FPriceSum.value + GetDistrDiscounts().value + GetTaxesAdded().value;
  QV_ASSERT(sum >= 0, kBindingsModule, "Negative PaySum for binding");
  SetPaySum(TMoney(sum));
}

TMoney tPayBinding::GetDiscountBase(TDiscountItem* line) {
  if (!FDish) return TMoney(0);
  TDiscount* discount = line ? line->GetDiscount() : nullptr;
  // The sum a discount is counted from: the clear sum if the discount asks for it, otherwise the
  // price sum, also when there is no discount.
  TMoney base = discount && discount->GetFlag(dfCalcFromClearPrice) ? FClearSum : FPriceSum;
  // The combo's own discount takes the whole base, so this test has to come before the split by
  // share.
  if (line && line->ChargeSource == chsComboDisc) return base;
  if (TDish* combo = FDish->GetComboDish(); combo && FDish->GetComboModi()) {
    // A component's share of the combo: its list sum against the combo's two sums.
    int64_t whole = combo->PRListSum.value + combo->ClearSum.value;
    // A combo whose two sums cancel out or are 0 would mean a division by zero; the full base is
    // returned then.
    if (whole != 0) return MoneyByMoneyRatio(rrMath, FDish->PRListSum, base, TMoney(whole));
  }
  return base;
}

bool tPayBinding::CanApplyDiscount(TDiscountItem* line) {
  if (!line) return false;
  // A closed binding takes no new discounts, but one it already has a part for still applies and
  // goes on to the other tests.
  if (IsClosedBinding()) {
    if (!FDiscParts.FindByDiscount(line)) return false;
  } else if (!IsEditable()) {
    return false;
  }
  // The dish stands for a charge here, so just discounts that act on charges, or charges made by
  // payment, may apply. The charge that produced the dish is refused, so it can't be counted from
  // itself.
  if (ChargeUNI != 0) {
    TDiscount* discount = line->GetDiscount();
    bool actsOnCharges = (discount && discount->GetFlag(dfActCharges)) || line->ChargeSource == chsPay;
    if (!actsOnCharges || line->GetUNI() == ChargeUNI) return false;
  }
  // GetSeat is used, not Seat, so a binding without a seat of its own is judged by its receipt's.
  if (IsSeatLocalised(line) && GetSeat() != line->Seat) return false;
  // A discount that stands for a payment applies just to dishes that its pay line's currency may
  // pay for.
  if (TCheckItem* pay = PayLineOf(line); pay && FDish) {
    auto* currency = CachedCast<TCurrency*>(pay->GetRefItem());
    if (!DishTakesCurrency(FDish, currency, RefItemFlag(currency, "BasicCurrency"))) return false;
  }
  return true;
}

bool tPayBinding::IsUnfiscal() {
  tChargeLine* charge = FDish ? FDish->GetChargeLine() : nullptr;
  if (charge && charge->GetUnfiscalOperation()) return true;
  return FCurrLine &&
         (FCurrLine->FiscRegUnfiscType == fruNoReceipt || FCurrLine->FiscRegUnfiscType == fruPrintDiscount);
}

bool tPayBinding::IsPrepayOrTare() {
  // A container (tare) dish is a service line, not a sale.
  if (FDish && FDish->Flags.Contains(dfIsTareDish)) return true;
  IBindingReceipt* receipt = FactsOf(ReceiptOfLine(FCurrLine));
  return receipt && receipt->IsPrepayOrTareReceipt();
}

bool IsTaxIncludedBinding(tPayBinding* binding) {
  if (!binding) return false;
  // The dish's own answer is enough; the receipt is asked just when the dish has taxes that aren't
  // included, or when there is no dish.
  if (TDish* dish = binding->GetDish(); dish && dish->AllTaxesIncluded()) return true;
  IBindingReceipt* receipt = FactsOf(ReceiptOfLine(binding->GetCurrLine()));
  return receipt && receipt->IsPrepayOrTareReceipt();
}

TMoney tPayBinding::GetPayAsDiscountSum(TCurrency* currency) {
  if (!currency) return TMoney(0);
  int32_t asDiscount = int32_t(currency->GetCalcAsDiscount());
  int64_t sum = 0;
  for (int32_t i = 0; i < FDiscParts.GetCount(); ++i) {
    TDiscPartItem* p = FDiscParts.GetPart(i);
    // Two tests are needed: the part must be of the discount this currency counts as, and its pay
    // line must be in this very currency, since currencies may share a discount. A part without a
    // line gives no pay line and is left out.
    if (!p || p->Sifr != asDiscount) continue;
    TCheckItem* pay = PayLineOf(p->GetDiscountLine());
    if (pay && pay->Sifr == currency->GetIdent()) sum += p->CalcSum.value;
  }
  return TMoney(sum);
}

ICheckItem* tPayBinding::GetDishIntf() { return FDish; }
ICheckItem* tPayBinding::GetChargeLineIntf() { return FDish ? FDish->GetChargeLine() : nullptr; }
ICheckItem* tPayBinding::GetCurrLineIntf() { return FCurrLine; }
int32_t tPayBinding::GetTaxDishType() { return FDish ? FDish->iTaxDishType : 0; }

void tPayBinding::DropSessionLinks() {
  TCheckItem::DropSessionLinks();
  DropSessionLinksIn(&FTaxes);
  DropSessionLinksIn(&FDiscParts);
}

void tPayBinding::AttachToOwner(TObject* owner) {
  TCheckItem::AttachToOwner(owner);
  // The parts are attached before the code below uses them, because that is when their discount
  // lines are found again.
  FTaxes.SetOwner(owner);
  FDiscParts.SetOwner(owner);
  if (IsInState(disClosed))
    for (int32_t i = 0; i < FDiscParts.GetCount(); ++i) {
      TDiscPartItem* p = FDiscParts.GetPart(i);
      TDiscountItem* line = p ? p->GetDiscountLine() : nullptr;
      // A closed binding holds its discounts at least partly closed. States at or above
      // disPartClosed are left alone, so a closed line isn't moved back.
      if (line && line->GetState() < disPartClosed) line->ForceState(disPartClosed, false);
    }
  // The stored number decides: with 0 a leftover pointer is dropped, and with a matching UNI the
  // link is already right.
  if (CurrUNI == 0) {
    if (FCurrLine) DetachFromCurrLine();
    return;
  }
  if (FCurrLine && FCurrLine->GetUNI() == CurrUNI) return;
  auto* line = static_cast<TCheckCurrLine*>(FindOrderLine(owner, CurrUNI, TCheckCurrLine::ClassInfo()));
  // The line may not be in the order yet; CurrUNI is kept, so a later attach can find it.
  if (!line) return;
  FCurrLine = line;
  IPayLineReceipt* receipt = ReceiptOfLine(line);
  // The pay line may not have found its receipt yet. It is looked up by number here and given to
  // the line, because the state below depends on it.
  if (!receipt && line->PrintCheckUNI != 0) {
    receipt = CachedCast<IPayLineReceipt*>(FindOrderLine(owner, line->PrintCheckUNI, nullptr));
    if (receipt) line->SetReceipt(receipt);
  }
  if (receipt) {
    IBindingReceipt* facts = FactsOf(receipt);
    // The binding takes its state from the receipt, and deleted goes before closed. ForceState is
    // used to set it directly.
    if (facts && facts->IsReceiptDeleted()) ForceState(disDeleted, false);
    else if (receipt->GetReceiptItem()->IsInState(disClosed)) ForceState(disClosed, false);
  }
  if (IndexOfBinding(line, GetLink()) < 0) line->AddBindingEnd(GetLink());
}

void tPayBinding::LoadChildren(const std::string& prefix, int64_t key, TCheckItemList* list) {
  TCheckItem::LoadChildren(prefix, key, list);
  // Emptied before loading, so parts from an earlier load don't stand beside the new ones. Both
  // lists are then read by this binding's UNI, the key SaveChildren writes them under.
  FTaxes.ExtractAll();
  FDiscParts.ExtractAll();
  int32_t carvane = list ? list->CarvaneIdent : 0;
  LoadList(&FTaxes, TTaxItem::ClassInfo(), key, carvane, GetSessionObj(), {"BindingUNI"}, {GetUNI()});
  LoadList(&FDiscParts, TDiscPartItem::ClassInfo(), key, carvane, GetSessionObj(), {"BindingUNI"}, {GetUNI()});
  // The parts get their binding here, so they can reach the dish even before the lists are given
  // an owner.
  for (tBindingSubItems* sub : {static_cast<tBindingSubItems*>(&FTaxes), static_cast<tBindingSubItems*>(&FDiscParts)})
    for (int32_t i = 0; i < sub->GetCount(); ++i)
      if (tBindingSubItem* item = sub->GetSubItem(i)) item->SetBinding(this);
}

void tPayBinding::SaveChildren(const std::string& prefix, int64_t key, bool flag) {
  TCheckItem::SaveChildren(prefix, key, flag);
  SaveList(&FTaxes, TTaxItem::ClassInfo(), key, prefix, {"BindingUNI"}, {GetUNI()});
  SaveList(&FDiscParts, TDiscPartItem::ClassInfo(), key, prefix, {"BindingUNI"}, {GetUNI()});
}

// ---- tPayBindings

bool tPayBindings::ContainerClearing() const {
  // Either side may be in the middle of a clear: the list's owner or the container of its dish.
  // Notify then leaves the bindings' links to pay lines alone.
  auto* container = CachedCast<TDrawItemList*>(GetOwner());
  if (container && container->ClearDepth() > 0) return true;
  TOrderSessionsBase* sessions = FDish ? CheckItemContainer(FDish) : nullptr;
  return sessions && sessions->ClearDepth() > 0;
}

void tPayBindings::Notify(int32_t action, TDrawItem* item) {
  if (action == naAdded) {
    auto* b = CachedCast<tPayBinding*>(item);
    if (!b) {
      delete Extract(item);
      QV_ASSERT(false, kBindingsModule, "Only pay bindings may be added to " + ClassName());
    }
    // The dish comes first, then the seat if the binding has none, then the session. A binding
    // that already has a seat keeps it.
    b->SetDish(FDish);
    if (FDish) {
      if (b->Seat == 0) b->Seat = FDish->Seat;
      if (FDish->GetSessionObj()) b->SetSession(FDish->GetSessionObj());
    }
  } else if (!ContainerClearing()) {
    if (action == naRemoving) {
      // A binding already given to another dish keeps its pay line; just one that still belongs
      // here is taken off.
      if (auto* b = CachedCast<tPayBinding*>(item); b && b->GetDish() == FDish) b->DetachFromCurrLine();
    } else if (action == naClearing) {
      for (int32_t i = 0; i < GetCount(); ++i)
        if (tPayBinding* b = GetBinding(i)) b->DetachFromCurrLine();
    }
  }
  TCheckItemList::Notify(action, item);
}

void tPayBindings::SetOwner(TObject* owner) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    tPayBinding* b = GetBinding(i);
    if (!b) continue;
    b->SetDish(FDish);
    // A binding that has no state yet becomes open when the list gets its owner; other states stay
    // as they were stored.
    if (b->IsInState(disNone)) b->ForceState(disOpened, false);
    if (FDish) {
      if (b->Seat == 0) b->Seat = FDish->Seat;
      if (FDish->GetSessionObj()) b->SetSessionField(FDish->GetSessionObj());
    }
  }
  TCheckItemList::SetOwner(owner);
}

void tPayBindings::Assign(TPersistent* source) {
  // Bindings point at pay lines by UNI, so they aren't copied while numbers are being changed or
  // from a list of another kind. The target ends up empty, not unchanged.
  if (RenumberDepth() > 0 || !CachedCast<tPayBindings*>(source)) {
    Clear();
    return;
  }
  TCheckItemList::Assign(source);
}

namespace {
// Adds raw values in 64 bits and wraps the total in T at the end. Null entries are skipped, so the
// pick functions can use their binding unchecked.
template <typename T, typename F>
T SumBindings(const tPayBindings* list, F&& pick) {
  int64_t sum = 0;
  for (int32_t i = 0; i < list->GetCount(); ++i)
    if (tPayBinding* b = list->GetBinding(i)) sum += pick(b);
  return T(sum);
}
}  // namespace

TMoney tPayBindings::GetPaySum() const {
  return SumBindings<TMoney>(this, [](tPayBinding* b) { return b->IsInState(disDeleted) ? 0 : b->GetPaySum().value; });
}
TMoney tPayBindings::GetPriceSum() const {
  return SumBindings<TMoney>(this, [](tPayBinding* b) { return b->IsInState(disDeleted) ? 0 : b->GetPriceSum().value; });
}
TQuantity tPayBindings::GetQuantity() const {
  return SumBindings<TQuantity>(this, [](tPayBinding* b) { return b->IsInState(disDeleted) ? 0 : b->Quantity.value; });
}
TMoney tPayBindings::GetDistrDiscounts() const {
  return SumBindings<TMoney>(this,
                             [](tPayBinding* b) { return b->IsInState(disDeleted) ? 0 : b->GetDistrDiscounts().value; });
}
TMoney tPayBindings::GetDistrDiscountsNoPayAsDiscount() const {
  return SumBindings<TMoney>(
      this, [](tPayBinding* b) { return b->IsInState(disDeleted) ? 0 : b->GetDistrDiscountsNoPayAsDiscount().value; });
}
TMoney tPayBindings::GetDistrDiscountsNoRound() const {
  return SumBindings<TMoney>(
      this, [](tPayBinding* b) { return b->IsInState(disDeleted) ? 0 : b->GetDistrDiscountsNoRound().value; });
}
TMoney tPayBindings::GetCalcDiscSum() const {
  return SumBindings<TMoney>(this, [](tPayBinding* b) { return b->IsInState(disDeleted) ? 0 : b->GetCalcDiscSum().value; });
}
int32_t tPayBindings::GetActiveCount() const {
  return int32_t(SumBindings<int64_t>(this, [](tPayBinding* b) { return b->IsInState(disDeleted) ? 0 : 1; }));
}
TQuantity tPayBindings::GetClosedQuantity() const {
  // Closed by its own state or by its pay line, so a binding counts here as soon as its line is
  // closed.
  return SumBindings<TQuantity>(this, [](tPayBinding* b) { return b->IsClosedBinding() ? b->Quantity.value : 0; });
}
TMoney tPayBindings::GetClosedPriceSum() const {
  return SumBindings<TMoney>(this, [](tPayBinding* b) { return b->IsClosedBinding() ? b->GetPriceSum().value : 0; });
}
TMoney tPayBindings::GetClosedPaySum() const {
  return SumBindings<TMoney>(this, [](tPayBinding* b) { return b->IsClosedBinding() ? b->GetPaySum().value : 0; });
}
TMoney tPayBindings::GetBindedPriceSum() const {
  return SumBindings<TMoney>(this, [](tPayBinding* b) {
    return !b->IsInState(disDeleted) && b->GetCurrLine() ? b->GetPriceSum().value : 0;
  });
}
TMoney tPayBindings::PriceSumOfCurrency(TReferentItem* currency) const {
  return SumBindings<TMoney>(this, [currency](tPayBinding* b) {
    return b->GetCurrLine() && b->GetCurrLine()->GetRefItem() == currency ? b->GetPriceSum().value : 0;
  });
}
TMoney tPayBindings::GetPayableSum(TCheckCurrLine* line, uint8_t seat) const {
  return SumBindings<TMoney>(this, [line, seat](tPayBinding* b) -> int64_t {
    if (b->IsClosedOrDeleted()) return 0;
    // An unbound binding counts for any line, one bound elsewhere for none. With a null line just
    // the unbound ones are left.
    if (b->GetCurrLine() && b->GetCurrLine() != line) return 0;
    if (seat != 0 && b->GetSeat() != seat) return 0;
    // The same sum as in RecalcPaySum, counted without storing it, so asking for it doesn't make a
    // pay line recount.
    return b->GetPriceSum().value + b->GetDistrDiscounts().value + b->GetTaxesAdded().value;
  });
}

bool tPayBindings::IsSeatAllowed(uint8_t seat) const {
  // A 0 on either side fits everything; seats clash just when both are set and differ, such as 1
  // and 2.
  return seat == 0 || !FDish || FDish->Seat == 0 || FDish->Seat == seat;
}

void tPayBindings::MergeBinding(tPayBinding* b) {
  // Closed and deleted bindings are never merged, as the kept one or as the absorbed one, so what
  // has been paid stays as it is.
  if (!b || GetCount() < 2 || b->IsClosedOrDeleted()) return;
  for (int32_t i = 0; i < GetCount(); ++i) {
    tPayBinding* other = GetBinding(i);
    if (!other || other == b || other->IsClosedOrDeleted()) continue;
    // Two bindings are the same share when both pay line and seat agree; two without a line match
    // as well.
    if (other->GetCurrLine() != b->GetCurrLine() || other->GetSeat() != b->GetSeat()) continue;
    b->SetPriceSum(TMoney(b->GetPriceSum().value + other->GetPriceSum().value));
    TMoney pay = other->GetPaySum();
    // The other's pay moves over: the line's bound sum stays as it was.
    other->SetPaySum(TMoney(0));
    b->SetPaySum(TMoney(b->GetPaySum().value + pay.value));
    b->Quantity = TQuantity(b->Quantity.value + other->Quantity.value);
    b->GetDiscParts()->MergeFrom(other->GetDiscParts());
    // Removed last, when its sums, quantity and discount parts have moved over; Notify then takes
    // it off its pay line with a pay sum of 0. Returning at once matters, as the list has become
    // shorter; one call merges one pair.
    Remove(other);
    return;
  }
}

void tPayBindings::RemoveDiscountPart(TDiscountItem* line) {
  for (int32_t i = 0; i < GetCount(); ++i)
    if (tPayBinding* b = GetBinding(i)) b->GetDiscParts()->RemoveDiscountLine(line);
}

TMoney tPayBindings::GetDiscPartsSum() const {
  return SumBindings<TMoney>(
      this, [](tPayBinding* b) { return b->IsInState(disDeleted) ? 0 : b->GetDiscParts()->SumOf(nullptr).value; });
}

bool tPayBindings::IsFullyBound(TQuantity quantity, TMoney priceSum) {
  int64_t boundQuantity = 0, boundSum = 0;
  bool any = false;
  for (int32_t i = 0; i < GetCount(); ++i) {
    tPayBinding* b = GetBinding(i);
    if (!b) continue;
    // One binding that can still be edited is enough to say no, since its share may change.
    if (b->IsEditable()) return false;
    if (b->IsInState(disDeleted)) continue;
    any = true;
    boundQuantity += b->Quantity.value;
    boundSum += b->GetPriceSum().value;
  }
  // At least one live binding is required, so a dish without any isn't bound even if its quantity
  // and sum are 0. For a quantity of 2 and a sum of 500, shares of 1 for 200 and 1 for 300 are
  // enough; 200 and 250 are not.
  return any && boundSum >= priceSum.value && boundQuantity >= quantity.value;
}

// The cast holds because the factory set in InitBindingClasses creates tPayBindings; another
// factory would have to return the same class.
tPayBindings* TDish::GetPayBindings() { return static_cast<tPayBindings*>(GetPayBindingsIntf()); }

void InitBindingClasses() {
  // Must run before dishes need their bindings, since the dish code knows just the interface and
  // gets the list from this factory.
  SetDishPayBindingsFactory([](TDish* dish) -> IDishPayBindings* { return new tPayBindings(dish); });
  RegisterClasses({tPayBinding::ClassInfo(), tPayBindings::ClassInfo(), tBindingSubItem::ClassInfo(),
                   TTaxItem::ClassInfo(), TDiscPartItem::ClassInfo(), tBindingSubItems::ClassInfo(),
                   TTaxes::ClassInfo(), tDiscParts::ClassInfo()});
}

TClass tBindingSubItems::ItemClass() const { return tBindingSubItem::ClassInfo(); }

TClass TTaxes::ItemClass() const { return TTaxItem::ClassInfo(); }

TClass tDiscParts::ItemClass() const { return TDiscPartItem::ClassInfo(); }

TClass tPayBindings::ItemClass() const { return tPayBinding::ClassInfo(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(tBindingSubItem)
QV_CLASS_IMPL(TTaxItem)
QV_CLASS_IMPL(TDiscPartItem)
QV_CLASS_IMPL(tBindingSubItems)
QV_CLASS_IMPL(TTaxes)
QV_CLASS_IMPL(tDiscParts)
QV_CLASS_IMPL(tPayBinding)
QV_CLASS_IMPL(tPayBindings)
}  // namespace qv
