#include "calc/dishsplit.h"

#include <algorithm>
#include <memory>

#include "base/errors/errors.h"
#include "base/object/cachedcast.h"
#include "base/object/assertion.h"
#include "base/text/qvutils.h"
#include "calc/calclog.h"
#include "orders/check.h"
#include "orders/dishes.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "orders/sessions.h"

namespace qv {

namespace {

tErrorDescriptor erSplitExceedsUnclosed{.Code = 3070, .SkipOSError = true,
                                        .Text = "Can not extract quantity (%s), it exceedes dish unclosed quantity (%s)."};

std::string QuantityText(TQuantity q) { return FixedToStr(3, false, rr1Cent, q.value); }

// The new line carries the discount lines of the dish as the old one does.
void CopyDiscountLines(TDish* from, TDish* to, TOrderSessionBase* session) {
  TDiscounts* old = from->GetDiscounts();
  for (int32_t i = 0; i < old->GetCount(); ++i) {
    auto* line = dynamic_cast<TCheckItem*>(old->GetItem(i));
    if (!line) continue;
    std::unique_ptr<TCheckItem> copy(TCheckItem::CreateWithSifr(line->ClassType(), line->Sifr));
    AssignRenumbered(copy.get(), line);
    copy->NewGuid();
    TCheckItem* added = copy.get();
    added->SetSession(session);
    to->GetDiscounts()->Add(copy.release());
    if (added->GetUNI() == 0 && session) added->AssignNewUNI();
  }
}

// What a dish discount line computed moves with the units in proportion;
// a hand-changed amount only when the new line was given the same one.
void ShareDiscountLines(TDish* from, TDish* to, TQuantity part, TQuantity whole) {
  TDiscounts* old = from->GetDiscounts();
  TDiscounts* made = to->GetDiscounts();
  if (!old || !made || old->GetCount() != made->GetCount() || whole.value == 0) return;
  for (int32_t i = 0; i < old->GetCount(); ++i) {
    auto* a = dynamic_cast<TDiscountItem*>(old->GetItem(i));
    auto* b = dynamic_cast<TDiscountItem*>(made->GetItem(i));
    if (!a || !b) continue;
    if (a->CountType == ctAmount && a->ValueChanged && a->SrcAmount == b->SrcAmount) {
      b->SrcAmount = MoneyByQuantityRatio(rrMath, a->SrcAmount, part, whole);
      a->SrcAmount = TMoney(a->SrcAmount.value - b->SrcAmount.value);
    }
    b->CalcAmount = MoneyByQuantityRatio(rrMath, a->CalcAmount, part, whole);
    a->CalcAmount = TMoney(a->CalcAmount.value - b->CalcAmount.value);
  }
}

// An ident the kitchen display has not seen in this order yet.
int32_t NewKDSIdent(TOrderSessions* sessions) {
  int32_t top = 0;
  if (!sessions) return 1;
  // Session by session: asking the container for its lines by index walks
  // the sessions again for every line.
  for (int32_t s = 0; s < sessions->GetCount(); ++s) {
    TCheckItemList* lines = sessions->GetSession(s)->GetLines();
    for (int32_t i = 0; i < lines->GetCount(); ++i)
      if (auto* d = CachedCast<TDish*>(lines->GetItem(i))) top = std::max(top, d->KDSIdent);
  }
  return top + 1;
}

// A line copied from line (its own number and GUID) placed in session
// right after the line at, or at the end.
TCheckItem* PlaceCopy(TCheckItem* line, TOrderSession* session, TCheckItem* after) {
  std::unique_ptr<TCheckItem> copy(TCheckItem::CreateWithSifr(line->ClassType(), line->Sifr));
  AssignRenumbered(copy.get(), line);
  copy->NewGuid();
  TCheckItem* made = copy.get();
  made->SetSession(session);
  TCheckItemList* lines = session->GetLines();
  const int32_t at = after ? lines->IndexOf(after) : -1;
  if (at >= 0) lines->Insert(copy.release(), at + 1);
  else lines->Add(copy.release());
  if (made->GetUNI() == 0) made->AssignNewUNI();
  return made;
}

// The charge that prices the dish is shared with the units: the new line
// gets its own charge line with its part of the amounts.
void SplitCharge(TDish* from, TDish* to, TOrderSession* session, TQuantity part, TQuantity whole) {
  tChargeLine* charge = from->GetChargeLine();
  if (!charge || !session) return;
  auto* made = static_cast<tChargeLine*>(PlaceCopy(charge, session, to));
  made->ChargeDishUNI = to->GetUNI();
  to->SetChargeLine(made);
  if (whole.value == 0) return;
  made->SrcAmount = MoneyByQuantityRatio(rrMath, charge->SrcAmount, part, whole);
  charge->SrcAmount -= made->SrcAmount;
  made->CalcAmount = MoneyByQuantityRatio(rrMath, charge->CalcAmount, part, whole);
  charge->CalcAmount -= made->CalcAmount;
}

// Deposit goods follow the units: the new line takes a tare line of its own.
void SplitTare(TDish* from, TDish* to, TOrderSession* session) {
  TDish* tare = from->GetTareDish();
  if (!tare || tare == from || !session) return;
  auto* made = static_cast<TDish*>(PlaceCopy(tare, session, to));
  to->TareDishUNI = made->GetUNI();
  // Resolves the link; the tare line takes the new line's quantity.
  to->AttachToOwner(session->GetOrderSessions());
  made->CalcPriceListSum(false);
}

}  // namespace

TDish* SplitDish(TDish* dish, TSplitPlacement placement, TOrderSession* session, TQuantity quantity) {
  const TQuantity unclosed = dish->GetUnclosedQuantity();
  if (quantity.value > unclosed.value)
    RaiseCodedError(erSplitExceedsUnclosed, {QuantityText(quantity), QuantityText(unclosed)});
  // The charge line and the tare line of the new units are lines of the
  // session the new line lives in: with no place for it they would have
  // none, and the old line would keep charging and taking back units it no
  // longer holds. Refused before anything changes.
  if (placement == spNone) {
    TDish* tare = dish->GetTareDish();
    QV_ASSERT(!dish->GetChargeLine() && (!tare || tare == dish), kCalcAssertModule,
              "Assertion failure: a dish with a charge or tare line split off without a place for the new line");
  }
  if (!session) session = dynamic_cast<TOrderSession*>(dish->GetSessionObj());
  const TQuantity whole = dish->GetQuantity();
  const bool all = quantity.value == whole.value;
  // The class registry makes the line of the dish's own kind (a portion,
  // a tariff line, a buy-back); the copy takes a number of its own.
  std::unique_ptr<TCheckItem> item(TCheckItem::CreateWithSifr(dish->ClassType(), dish->Sifr));
  auto* made = dynamic_cast<TDish*>(item.get());
  AssignRenumbered(made, dish);
  made->ComboDishUNI = 0;
  made->ComboModiUNI = 0;
  made->ChargeUNI = 0;
  made->SetChargeLine(nullptr);
  made->TareDishUNI = 0;
  // A line the kitchen already knows needs an ident of its own there.
  if (!dish->IsInState(disOpened) && session) made->KDSIdent = NewKDSIdent(session->GetOrderSessions());
  const TQuantity srcBefore = dish->GetSrcQuantity();
  TVoids* voids = dish->GetVoids();
  if (all) {
    // The voids go with the units to the new line: the old line is left
    // with nothing, so no voided unit comes back on it.
    while (voids->GetCount() > 0) {
      TDrawItem* v = voids->GetItem(voids->GetCount() - 1);
      voids->Extract(v);
      made->GetVoids()->Insert(v, 0);
    }
    made->SetSrcQuantity(srcBefore);
    dish->SetSrcQuantity(TQuantity(0));
    dish->PRListSum = TMoney(0);
  } else {
    made->SetSrcQuantity(TQuantity(quantity.value * dish->GetQuantitySign()));
    dish->SetSrcQuantity(TQuantity(srcBefore.value - quantity.value * dish->GetQuantitySign()));
  }
  if (session && placement != spNone) {
    TCheckItemList* lines = session->GetLines();
    const int32_t at = placement == spAfterOld ? lines->IndexOf(dish) : -1;
    made->SetSession(session);
    if (at >= 0) lines->Insert(item.release(), at + 1);
    else lines->Add(item.release());
    if (made->GetUNI() == 0) made->AssignNewUNI();
  }
  CopyDiscountLines(dish, made, session ? session : dish->GetSessionObj());
  ShareDiscountLines(dish, made, quantity, whole);
  // Pieces and a fixed volume follow the units.
  if (whole.value != 0) {
    const TQuantity pieces = QuantityByQuantityRatio(dish->Pieces, quantity, whole);
    made->Pieces = pieces;
    dish->Pieces -= pieces;
    const int64_t volume = QuantityByQuantityRatio(TQuantity(dish->GetVolume()), quantity, whole).value;
    made->SetVolume(volume);
    dish->SetVolume(dish->GetVolume() - volume);
  }
  if (auto* rated = dynamic_cast<TRatedDish*>(made)) rated->SplitQnt = quantity;
  made->NewGuid();
  made->SourceGUIDString = dish->GetGuidString();
  dish->RecalcQuantity();
  made->RecalcQuantity();
  // The prices follow; a portion's weight follows its units there.
  dish->CalcPriceListSum(false);
  made->CalcPriceListSum(false);
  // A cut-off part of a fixed or partly paid line may not be edited either.
  if (made->IsInState(disFixed) || made->IsInState(disPartClosed)) made->ForceState(disLocked, false);
  const bool placed = session && placement != spNone;
  if (placed) {
    SplitCharge(dish, made, session, quantity, whole);
    SplitTare(dish, made, session);
  }
  dish->SetModified(true);
  made->SetModified(true);
  item.release();
  return made;
}

}  // namespace qv
