// The first step of every calculation: the order's receipts, dish bindings,
// pay lines and discount lists brought into the shape the later steps
// expect, tare purchases turned into prepayments and the tax list checked.
#include <algorithm>
#include <map>

#include "base/errors/coded.h"
#include "base/object/cachedcast.h"
#include "base/object/assertion.h"
#include "base/text/format.h"
#include "base/text/qvutils.h"
#include "calc/bindmerge.h"
#include "calc/calclog.h"
#include "calc/calculator.h"
#include "catalogue/currencies.h"
#include "catalogue/taxes.h"
#include "orders/bindings.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "platform/clock.h"
#include "refs/functions/sysparams.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

constexpr int32_t kPrepTaxes = 33;

tErrorDescriptor erTwoReceipts{.Code = 3022, .SkipOSError = true,
                               .Text = "Two unclosed receipts (seat %d)"};
tErrorDescriptor erReceiptWithPays{.Code = 3203, .SkipOSError = true,
                                   .Text = "Can not delete receipt (%d), payments exists."};
tErrorDescriptor erSeatPrepays{.Code = 3115, .SkipOSError = true,
                               .Text = "Can not create receipt for order: prepayments for seat exists (%s)."};
tErrorDescriptor erOrderReceiptOpen{.Code = 3015, .SkipOSError = true,
                                    .Text = "Can not create receipt for seat, unclosed receipt for order exists."};
tErrorDescriptor erSeatReceiptOpen{.Code = 3016, .SkipOSError = true,
                                   .Text = "Can not create receipt for order, unclosed receipt for seat exists."};
tErrorDescriptor erPercentIgnore{.Code = 3017, .SkipOSError = true,
                                 .Text = "Illegal attribute \"Percent from total\" with attribute \"Ignore other taxes\" for tax %s(%d)"};
tErrorDescriptor erIgnoreAfterOther{.Code = 3023, .SkipOSError = true,
                                    .Text = "Tax %s(%d) with \"Ignore other taxes\" after tax without such attribute"};
tErrorDescriptor erIgnoreAfterPooled{.Code = 3028, .SkipOSError = true,
                                     .Text = "Tax %s(%d) with \"Ignore other taxes\" after tax without \"Calc dishes separately\""};
tErrorDescriptor erNotAddedAfterAdded{.Code = 3024, .SkipOSError = true,
                                      .Text = "Tax %s(%d) without \"Add to price\" attribute follow tax with \"Add to price\" attribute"};

bool ReceiptHoldsPayments(tPrintCheckItem* receipt) {
  if (receipt->GetPayLines()->GetCount() > 0) return true;
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i)
    if (TCheckCurrLine* line = receipt->GetCurrLine(i); line && line->GetPayLines()->GetCount() > 0) return true;
  return false;
}

// The order a line's session belongs to (the container may hold the
// sessions of several orders of a visit).
int32_t LineOrderIdent(TCheckItem* line) {
  TOrderSessionBase* session = line->GetSessionObj();
  return session ? session->GetOrderIdent() : 0;
}

TCurrency* PrepCurrency(int32_t ident) {
  return ident ? CachedCast<TCurrency*>(FindReferentItem(52, ident, false)) : nullptr;
}

}  // namespace

// ---- sessions ----------------------------------------------------------------------------

TOrderSession* TCalculator::FindCheckSession(TOrderSessions* sessions) {
  for (int32_t i = 0; i < sessions->GetCount(); ++i)
    if (TOrderSession* s = sessions->GetSession(i);
        s && s->HasFlag(sfCheckSession) && s->OrderIdent == sessions->OrderIdent)
      return s;
  return nullptr;
}

TOrderSession* TCalculator::GetCheckSession(TOrderSessions* sessions, TCashState* state) {
  if (TOrderSession* found = FindCheckSession(sessions)) return found;
  auto* session = new TOrderSession;
  session->OrderIdent = sessions->OrderIdent;
  sessions->Changed = true;
  sessions->Add(session);
  if (session->GetUNI() == 0) session->AssignNewUNI();
  session->SetFlag(sfCheckSession, true);
  session->RemindFlag = pfNow;
  session->PrintAt = platform::Clock().Now();
  session->RemindAt = session->PrintAt;
  session->StartService = session->PrintAt;
  if (state) {
    session->SetCreator(state->GetEmployeeID());
    session->SetAuthor(state->GetEmployeeID());
    session->iStation = state->GetStationIdent();
  }
  return session;
}

TOrderSession* TCalculator::GetOpenSession(TOrderSessions* sessions, TCashState* state, TDateTime printAt) {
  if (!state) state = GetCurrentCashState();
  const int32_t employee = state ? state->GetEmployeeID() : 0;
  const int32_t station = state ? state->GetStationIdent() : 0;
  TOrderSession* first = nullptr;
  for (int32_t i = 0; i < sessions->GetCount(); ++i) {
    TOrderSession* s = sessions->GetSession(i);
    if (!s || s->OrderIdent != sessions->OrderIdent || s->HasFlag(sfCheckSession) || s->ExtraVisit != 0 ||
        s->HasFlag(sfIsDraft) || !s->IsInState(disOpened))
      continue;
    if (s->GetAuthor() == employee && s->iStation == station && s->RemindFlag == pfNow) return s;
    if (!first) first = s;
  }
  if (first) return first;
  auto* session = new TOrderSession;
  session->OrderIdent = sessions->OrderIdent;
  session->iSessionType = stAuto;
  if (station > 0) session->iStation = station;
  session->SetCreator(employee);
  session->SetAuthor(employee);
  if (printAt != 0) {
    session->PrintFlag = pfLater;
    session->PrintAt = printAt;
  } else {
    session->PrintFlag = pfNow;
    session->PrintAt = platform::Clock().Now();
  }
  session->RemindFlag = session->PrintFlag;
  session->RemindAt = session->PrintAt;
  sessions->Add(session);
  if (session->GetUNI() == 0) session->AssignNewUNI();
  if (state) session->InitFromCashState(state);
  return session;
}

// ---- bindings ----------------------------------------------------------------------------

bool TCalculator::HasActiveComponent(TDish* dish) {
  TComboItemList* items = dish->GetComboItems();
  for (int32_t i = 0; i < items->GetCount(); ++i)
    if (TDish* c = items->GetDish(i); c && c->IsActive()) return true;
  return false;
}

TMoney TCalculator::GetUnboundPriceSum(tPayBindings* bindings, uint8_t seat) {
  int64_t sum = 0;
  for (int32_t i = 0; i < bindings->GetCount(); ++i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (!b || b->GetCurrLine() || b->IsInState(disDeleted) || b->IsFixedByCurrency()) continue;
    if (seat != 0 && b->GetSeat() != seat) continue;
    sum += b->GetPriceSum().value;
  }
  return TMoney(sum);
}

tPayBinding* TCalculator::PrepareToCalc(tPayBindings* bindings, uint8_t seat, bool merge, bool onlyUnpriced) {
  // A dish that may not go on this seat has nothing to calculate.
  if (!bindings->IsSeatAllowed(seat)) return nullptr;
  // One fixed binding per seat gathers what fixed bindings hold.
  std::array<tPayBinding*, 256> merged{};
  // From the last binding down: a binding of another seat's receipt, or one
  // already priced when only unpriced ones are asked, stays; a fixed binding
  // merges into its seat's; the others go to be bound anew.
  for (int32_t i = bindings->GetCount() - 1; i >= 0; --i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (!b || !b->IsActive()) continue;
    if (TCheckCurrLine* line = b->GetCurrLine()) {
      IPayLineReceipt* receipt = line->GetReceipt();
      const uint8_t receiptSeat = receipt ? receipt->GetReceiptSeat() : 0;
      if (seat != 0 && receiptSeat != 0 && receiptSeat != seat) continue;
      if (onlyUnpriced && b->GetPriceSum() != 0) continue;
    }
    if (merge && b->IsInState(disFixed)) {
      const TMoney price = b->GetPriceSum(), clear = b->GetClearSum();
      const TQuantity quantity = b->Quantity;
      const uint8_t bindingSeat = b->Seat;
      bindings->Delete(i);
      if (tPayBinding* into = merged[bindingSeat]) {
        into->SetPriceSum(TMoney(into->GetPriceSum() + price));
        into->SetClearSum(TMoney(into->GetClearSum() + clear));
        into->Quantity += quantity;
      } else {
        auto* fixed = new tPayBinding;
        fixed->Seat = bindingSeat;
        fixed->ForceState(disFixed, false);
        bindings->Insert(fixed, i);
        fixed->SetPriceSum(price);
        fixed->SetClearSum(clear);
        fixed->Quantity = quantity;
        merged[bindingSeat] = fixed;
      }
    } else {
      bindings->Delete(i);
    }
  }
  // What the remaining bindings already hold of the dish.
  int64_t priceSum = 0, clearSum = 0;
  bool live = false;
  for (int32_t i = 0; i < bindings->GetCount(); ++i) {
    tPayBinding* b = bindings->GetBinding(i);
    if (!b || b->IsInState(disDeleted)) continue;
    priceSum += b->GetPriceSum().value;
    clearSum += b->GetClearSum().value;
    live = true;
  }
  // The rest of the dish becomes a new binding to calculate.
  TDish* dish = bindings->GetDish();
  if (!dish) return nullptr;
  auto remainder = std::make_unique<tPayBinding>();
  remainder->Quantity = TQuantity(dish->GetQuantity() - bindings->GetQuantity());
  remainder->SetPriceSum(TMoney(std::max<int64_t>(0, dish->PRListSum - priceSum)));
  remainder->SetClearSum(TMoney(std::max<int64_t>(0, dish->ClearSum - clearSum)));
  // Nothing left and a live binding exists: no new binding.
  if (remainder->GetPriceSum() == 0 && live) return nullptr;
  if (LogOn())
    Log("PrepareToCalc: Dish %s(%d): FullSumm=%d FullQuant=%d. Add binding quanity=%d, PriceSum=%d",
        {dish->GetName(), dish->GetCode(), dish->PRListSum.value, dish->GetQuantity().value, remainder->Quantity.value,
         remainder->GetPriceSum().value});
  return static_cast<tPayBinding*>(bindings->Add(remainder.release()));
}

// ---- receipts ----------------------------------------------------------------------------

tPrintCheckItem* TCalculator::NewReceipt(uint8_t seat) {
  auto* receipt = new tPrintCheckItem;
  receipt->Seat = seat;
  receipt->SetSession(FCheckSession);
  FCheckSession->GetLines()->Add(receipt);
  return receipt;
}

void TCalculator::PrepareDiscountLine(TDiscountItem* line) {
  // A payment taken as a discount is of its payment's currency: that
  // currency's group chooses its details, and a currency kept off the
  // fiscal receipt makes what it holds on the dishes a reserve.
  TCurrency* payCurrency = nullptr;
  if (line->ChargeSource == chsPayAsDiscount && line->PayUNI != 0 && FSessions)
    if (auto* pay = dynamic_cast<TPayLine*>(FindOrderLine(FSessions, line->PayUNI, TPayLine::ClassInfo())))
      payCurrency = pay->GetCurrency();
  auto info = std::make_unique<TDiscountSumInfo>(line, FBaseCurrency, payCurrency);
  bool dropped = false;
  switch (line->ChargeSource) {
    case chsPay:
    case chsAuto:
    case chsComboDisc:
    case chsRoundCurr:
      dropped = DiscountLineDropped(line);
      break;
    case chsScript:
      if (FMode != 0) dropped = DiscountLineDropped(line);
      break;
    default:
      break;
  }
  if (auto* charge = CachedCast<tChargeLine*>(line)) {
    switch (charge->ChargeSource) {
      case chsChangeTip: {
        charge->CalcAmount = TMoney(charge->SrcAmount - charge->DeletedSum);
        TDish* dish = charge->FindChargeDish();
        if (!dish || dish->PRListSum == 0) dropped = true;
        else SpreadCharge(info.get());
        break;
      }
      case chsFiscDeposit:
      case chsDelPrepay:
      case chsReturnManual:
        charge->CalcAmount = charge->SrcAmount;
        SpreadCharge(info.get());
        break;
      case chsMinAmount:
        charge->CalcAmount = TMoney(0);
        info->Fixed = true;
        break;
      default:
        if (charge->ValueChanged) {
          charge->CalcAmount = charge->SrcAmount;
          SpreadCharge(info.get());
        }
        break;
    }
  }
  if (line->Localization == chlDish) FDishDiscounts = true;
  if (dropped) {
    info->SavedState = line->GetState();
    line->SetState(disClosed, false);
    FDeletedList.Add(std::move(info));
  } else {
    FWorkList.Add(std::move(info));
  }
}

tPrintCheckItem* TCalculator::PrepareReceipts(TOrderSessions* sessions, bool bySeats, TCurrency* currency) {
  FSessions = sessions;
  TLongSet256* closed = sessions->GetSeatsClosed();
  // The lists of the last calculation start empty.
  FPayLines.clear();
  FPayLines.reserve(10);
  FWorkList.Clear();
  FDeletedList.Clear();
  FReceipts.fill(nullptr);
  FCheckSession = GetCheckSession(sessions, GetCurrentCashState());
  // The receipts of this calculation lose their lines to be bound anew; a
  // receipt of another mode or order goes (and takes out only itself).
  const std::vector<TCheckItem*> before = OrderLines(sessions);
  for (auto it = before.rbegin(); it != before.rend(); ++it) {
    TCheckItem* line = *it;
    if (auto* dish = CachedCast<TDish*>(line)) {
      dish->NeedsRecalc = true;
      continue;
    }
    auto* receipt = CachedCast<tPrintCheckItem*>(line);
    if (!receipt) continue;
    // A receipt whose print failed half way is left as it is: its seat is
    // closed to the calculation, and a whole-order receipt ends it.
    if (!receipt->IsActive() || receipt->IsInState(disPartClosed) || receipt->GetPrintError()) {
      if (!receipt->GetPrintError()) continue;
      closed->Include(receipt->Seat);
      if (receipt->Seat == 0 && !bySeats) return receipt;
      continue;
    }
    const uint8_t seat = receipt->Seat;
    const bool ofMode = bySeats ? seat != 0 : seat == 0;
    if (ofMode && LineOrderIdent(receipt) == sessions->OrderIdent && !closed->Contains(seat)) {
      if (FReceipts[seat]) RaiseCodedError(erTwoReceipts, {int32_t(seat)});
      FReceipts[seat] = receipt;
      receipt->Calculated = false;
      tCheckSubItemList* lines = receipt->GetCurrLines();
      for (int32_t k = lines->GetCount() - 1; k >= 0; --k) {
        if (receipt->IsInState(disFixed) && seat != 0)
          if (TCheckCurrLine* cl = receipt->GetCurrLine(k))
            for (int32_t b = 0; b < cl->GetBindingCount(); ++b)
              if (IPayLineBinding* binding = cl->GetBinding(b))
                binding->GetBindingItem()->SetState(disFixed, false);
        lines->Delete(k);
      }
    } else {
      if (ReceiptHoldsPayments(receipt)) RaiseCodedError(erReceiptWithPays, {receipt->GetUNI()});
      sessions->DeleteSessionLine(receipt);
    }
  }
  // Tariff lines split by their tariff parts, and tare prepayments made.
  SplitTariffLines(sessions, bySeats);
  CalcTarePrepays(sessions, bySeats);
  // The dishes, discounts and payments of the order sorted into the calculation's lists.
  FDishDiscounts = false;
  const std::vector<TCheckItem*> lines = OrderLines(sessions);
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    TCheckItem* line = *it;
    if (auto* dish = CachedCast<TDish*>(line)) {
      if (dish->IsActive()) {
        if (bySeats && dish->Seat == 0) dish->CheckSeatForSeatCalculation();
        if (dish->NeedsRecalc) dish->CalcPriceListSum(true);
        closed->Exclude(dish->Seat);
        if (tPayBindings* bindings = dish->GetPayBindings()) PrepareToCalc(bindings, 0, bySeats, false);
        TDiscounts* discounts = dish->GetDiscounts();
        for (int32_t k = 0; k < discounts->GetCount(); ++k)
          if (TDiscountItem* d = discounts->GetDiscount(k); d && d->IsActive()) PrepareDiscountLine(d);
      } else {
        // A line that left the order keeps no open part of it; what was
        // closed on a receipt stays there.
        if (dish->GetQuantity() == 0)
          if (tPayBindings* bindings = dish->GetPayBindings())
            for (int32_t k = bindings->GetCount() - 1; k >= 0; --k)
              if (tPayBinding* b = bindings->GetBinding(k); b && !b->IsClosedBinding()) bindings->Delete(k);
        if (dish->GetIsCombo() && HasActiveComponent(dish)) {
          TDiscounts* discounts = dish->GetDiscounts();
          for (int32_t k = 0; k < discounts->GetCount(); ++k)
            if (TDiscountItem* d = discounts->GetDiscount(k); d && d->IsActive()) PrepareDiscountLine(d);
        }
      }
      continue;
    }
    if (!line->IsActive()) continue;
    if (auto* discount = CachedCast<TDiscountItem*>(line)) {
      PrepareDiscountLine(discount);
      continue;
    }
    if (auto* pay = CachedCast<TPayLine*>(line)) {
      if (pay->Seat != 0 && !bySeats)
        RaiseCodedError(erSeatPrepays, {Format("UNI %d", {pay->GetUNI()})});
      closed->Exclude(pay->Seat);
      pay->Reset();
      FPayLines.push_back(pay);
    }
  }
  // Payments excluded from the cash go from the order.
  for (size_t i = FPayLines.size(); i-- > 0;) {
    TPayLine* pay = FPayLines[i];
    if (pay->PayLineType != pltCashExclude) continue;
    FPayLines.erase(FPayLines.begin() + std::ptrdiff_t(i));
    sessions->DeleteSessionLine(pay);
  }
  // Each seat (or the whole order) has its receipt.
  const int32_t guests = GuestSeats();
  if (bySeats) {
    if (FReceipts[0]) RaiseCodedError(erOrderReceiptOpen, {});
    for (int32_t seat = 1; seat <= guests; ++seat) {
      if (closed->Contains(seat)) continue;
      tPrintCheckItem*& receipt = FReceipts[size_t(seat)];
      if (!receipt) receipt = NewReceipt(uint8_t(seat));
      receipt->SetModified(true);
      InitPayInfo(receipt, currency, FPayLines);
    }
  } else {
    for (int32_t seat = 1; seat <= 255; ++seat)
      if (FReceipts[size_t(seat)]) RaiseCodedError(erSeatReceiptOpen, {});
    tPrintCheckItem*& receipt = FReceipts[0];
    if (!receipt) receipt = NewReceipt(0);
    receipt->SetModified(true);
    InitPayInfo(receipt, currency, FPayLines);
  }
  // The order's taxes must fit together.
  ValidateTaxes();
  return FReceipts[0];
}

// ---- tare purchases ------------------------------------------------------------------------

void TCalculator::CalcTarePrepays(TOrderSessions* sessions, bool bySeats) {
  TOrder* order = sessions->GetOrder() ? sessions->GetOrder() : FOrder;
  if (!order || order->GetFinishedService()) return;
  TCashState* state = FCashState ? FCashState : GetCurrentCashState();
  const int32_t employee = state ? state->GetEmployeeID() : 0;
  // The tare sums of each seat: what tare purchases cost and what was prepaid.
  std::array<int64_t, 256> sums{};
  std::vector<TPurchaseDish*> purchases;
  std::vector<TPayLine*> oldTare, negative;
  for (TCheckItem* line : OrderLines(sessions)) {
    if (!line->IsActive()) continue;
    if (auto* purchase = CachedCast<TPurchaseDish*>(line)) {
      if (purchase->GetQuantity() <= 0) continue;
      sums[bySeats ? purchase->Seat : 0] += purchase->PRListSum.value;
      purchases.push_back(purchase);
    } else if (auto* pay = CachedCast<TPayLine*>(line)) {
      if (pay->PayLineType == pltTare) oldTare.push_back(pay);
      else if (pay->OriginalSum < 0) negative.push_back(pay);
    }
  }
  TCurrency* base = FBaseCurrency ? FBaseCurrency : order->GetBasicCurrency();
  const TRate baseRate = base ? base->GetCurrencyRate() : TRate(10000);
  // A tare line of that currency and card for the amount: an old one reused,
  // else a new one in the open session.
  auto tareLine = [&](TCurrency* currency, const std::string& card, int64_t amount, uint8_t seat) -> TPayLine* {
    TPayLine* line = nullptr;
    for (size_t k = oldTare.size(); k-- > 0;) {
      if (oldTare[k]->Sifr != currency->GetIdent() || oldTare[k]->CardNum != card) continue;
      line = oldTare[k];
      oldTare.erase(oldTare.begin() + std::ptrdiff_t(k));
      if (line->GetBasicSum() != amount) line->SetModified(true);
      break;
    }
    if (!line) {
      TOrderSession* session = GetOpenSession(sessions, state, 0);
      line = new TPayLine;
      line->SetCurrency(currency);
      line->SetCreator(employee);
      line->CardNum = card;
      line->Seat = seat;
      line->SetSession(session);
      session->GetLines()->Add(line);
      if (line->GetUNI() == 0) line->AssignNewUNI();
    }
    const TRate rate = currency->GetCurrencyRate();
    line->OriginalSum = MoneyByCoefRatio(currency->FRoundMethod, TMoney(amount), baseRate, rate);
    line->SetAuthor(employee);
    line->SetBasicSum(TMoney(amount));
    line->NationalSum = MulMoneyCoef(rrMath, TMoney(amount), baseRate);
    line->IsPrepay = true;
    line->PrintedPrepay = true;
    line->IgnoreInRep = true;
    line->PayLineType = pltTare;
    return line;
  };
  // Each seat's rest goes to its tare prepayment lines.
  for (int32_t seat = 0; seat < 256; ++seat) {
    int64_t rest = sums[size_t(seat)];
    if (rest == 0) continue;
    TPayLine* last = nullptr;
    for (TPayLine* pay : negative) {
      if (rest == 0) break;
      if ((bySeats ? pay->Seat : 0) != seat) continue;
      const int64_t magnitude = -pay->GetBasicSum().value;
      if (magnitude > rest) continue;
      TCurrency* currency = pay->GetCurrency();
      if (!currency) continue;
      last = tareLine(currency, pay->CardNum, magnitude, uint8_t(bySeats ? seat : 0));
      rest -= magnitude;
      pay->ChangeForCurr = pay->Sifr;
      pay->CurrLineSum =
          MoneyByCoefRatio(currency->FRoundMethod, pay->GetBasicSum(), baseRate, currency->GetCurrencyRate());
    }
    if (rest != 0) {
      TCurrency* national = order->GetNationalCurrency();
      if (!national) national = PrepCurrency(order->iNationalCurrency);
      QV_ASSERT(national, kCalcAssertModule, "CalcTarePrepays: the order has no national currency");
      last = tareLine(national, std::string(), rest, uint8_t(bySeats ? seat : 0));
    }
    for (TPurchaseDish* purchase : purchases)
      if ((bySeats ? purchase->Seat : 0) == seat && last) purchase->PurchasePrepayUNI = last->GetUNI();
  }
  // The old tare lines no longer needed go.
  for (TPayLine* old : oldTare) sessions->DeleteSessionLine(old);
}

// ---- the tax list ------------------------------------------------------------------------

void TCalculator::ValidateTaxes() {
  FLastTaxInPrice = -1;
  FFirstTax = nullptr;
  FTaxesAddToPrice = false;
  FTaxesCache.TaxList.clear();
  auto* taxes = CachedCast<TQV7Taxes*>(FindReferenceByNumber(kPrepTaxes));
  const bool priceMode = FCashState ? (FCashState->GetParamValue(kParamBindingMode) & 0xFF) == 0 : true;
  if (taxes) {
    TPriorityOrder& order = taxes->PriorityOrder();
    bool inPrice = true, addedBefore = false, laterLacksIgnore = false, lacksEachDish = false;
    int32_t position = 0;
    for (int32_t k = 0; k < order.Count(); ++k) {
      auto* tax = CachedCast<TQV7Tax*>(order.ItemAt(k));
      if (!tax || !taxes->IncludeInPriorityOrder(tax) || tax->GetStatus() != rsActive) continue;
      const int32_t i = position++;
      const bool ignore = tax->GetIgnoreOtherTaxes(), added = tax->GetAddToPrice();
      const std::string name = tax->Name();
      const int32_t code = tax->GetCode();
      // A tax counted from the total cannot be ignored.
      if (tax->GetPercentFromTotal() && ignore) RaiseCodedError(erPercentIgnore, {name, code});
      // A tax that ignores the others comes first: after no other tax and after
      // none pooled over the receipt.
      if (!tax->GetForEachDish()) lacksEachDish = true;
      if (ignore) {
        if (laterLacksIgnore) RaiseCodedError(erIgnoreAfterOther, {name, code});
        if (lacksEachDish && FFirstTax) RaiseCodedError(erIgnoreAfterPooled, {name, code});
      }
      // A tax within the price cannot follow one added to it.
      if (!added && addedBefore) RaiseCodedError(erNotAddedAfterAdded, {name, code});
      // The last of the leading taxes within the price (none once an ignoring
      // tax comes).
      if (!added && inPrice) FLastTaxInPrice = i;
      else if (ignore) FLastTaxInPrice = -1;
      else inPrice = false;
      // Whether the taxes add to the price.
      FTaxesAddToPrice = (FTaxesAddToPrice || added) && priceMode;
      if (!FFirstTax) FFirstTax = tax;
      FTaxesCache.TaxList.push_back(tax);
      if (!ignore && i > 0) laterLacksIgnore = true;
      if (added) addedBefore = true;
    }
  }
  FTaxesCache.Clear();
  // The loop's tax steps: the added taxes follow the last one in the price,
  // and only added taxes can take a cent of a line's disbalance.
  TaxLineIndex = FLastTaxInPrice;
  TaxCorrection = FTaxesAddToPrice;
}

}  // namespace qv
