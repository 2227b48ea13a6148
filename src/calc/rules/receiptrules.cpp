// The rules of receipts: whether the order is ready for a receipt, for its
// payment and for closing a receipt's dishes, and whether a receipt may be
// deleted. Deleting a receipt gives its payments back; a prepayment that a
// card paid with change given, or a printed prepayment shared by several
// receipts, cannot be given back that way and needs a return of the dishes.
#include <cmath>

#include "calc/rules/rulerefs.h"
#include "calc/rules/suithandlers.h"
#include "catalogue/currencies.h"
#include "catalogue/salerefs.h"
#include "catalogue/stations.h"
#include "orders/bindings.h"
#include "orders/cashstate.h"
#include "orders/modilimits.h"
#include "orders/order.h"
#include "orders/orderrecs.h"
#include "orders/orderutil.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "platform/clock.h"
#include "refs/functions/sysparams.h"
#include "refs/values/refnos.h"

namespace qv {

tErrorDescriptor erVisitBill{.Code = 3279, .SkipOSError = true,
                             .Text = "The operation prohibited since bill at visit exist"};

namespace {

tErrorDescriptor erNoCashShiftOnStation{.Code = 2198, .SkipOSError = true,
                                        .Text = "Can not create cash shift on station %s(%d). Check parameter \"CashStation\""};
tErrorDescriptor erDraftBlock{.Code = 3229, .SkipOSError = true,
                              .Text = "The operation prohibited since draft block exists: \"%s\""};
tErrorDescriptor erDeferredBlock{.Code = 3355, .SkipOSError = true,
                                 .Text = "The operation prohibited since deferred block exists: \"%s\""};
tErrorDescriptor erUnprintedPrepayExists{.Code = 3027, .SkipOSError = true,
                                         .Text = "Can not create receipt since unprinted prepayment exists"};
tErrorDescriptor erPrepayChangeProhibited{.Code = 3427, .SkipOSError = true,
                                          .Text = "You have to give change for prepayment, but it is prohibited by settings. Delete prepayment"};
tErrorDescriptor erMenuGroupLine{.Code = 3334, .SkipOSError = true,
                                 .Text = "Choose dish from group \"%s\" or delete this line"};
tErrorDescriptor erWeightNotUpdated{.Code = 3223, .SkipOSError = true,
                                    .Text = "The weight of the dish \"%s\" needs to be updated."};
tErrorDescriptor erTooFewModifiers{.Code = 2307, .SkipOSError = true,
                                   .Text = "Select at least %d modifiers from group \"%s\" for the dish \"%s\"."};
tErrorDescriptor erReservedNotDue{.Code = 3441, .SkipOSError = true,
                                  .Text = "You cannot pay a reserved orders before the date of the reserve"};
tErrorDescriptor erPausedTariff{.Code = 3499, .SkipOSError = true,
                                .Text = "The order has paused tariffication and the order cannot be paid"};
tErrorDescriptor erNotCashStation{.Code = 3185, .SkipOSError = true,
                                  .Text = "That is not cash station, receipt payment is prohibited."};

bool IsLiveDish(TOrderSessions* sessions, TCheckItem* line) {
  return dynamic_cast<TDish*>(line) && sessions->IsLiveLine(line);
}

// A session holding dishes still to be served: a draft or deferred block
// with such dishes keeps the order from its receipt.
bool HasLiveDishes(TOrderSessions* sessions, TOrderSession* session) {
  tSessionLines* lines = session->GetLines();
  for (int32_t i = 0; lines && i < lines->GetCount(); ++i)
    if (IsLiveDish(sessions, lines->GetItem(i))) return true;
  return false;
}

// Cooking put off until the guest asks, and not yet asked for.
bool IsDeferredBlock(TOrderSession* session) {
  auto* course = dynamic_cast<TKurs*>(session->GetKursItem());
  return course && course->GetDelayCooking() && session->RemindFlag == pfNo;
}

// The reservation the order belongs to is not yet near: paying is allowed
// from the day before the reserved date on.
bool IsReservedAhead(TOrderSessions* sessions) {
  TOrder* order = sessions ? sessions->GetOrder() : nullptr;
  TVisit* visit = order ? order->GetVisit() : nullptr;
  if (!visit || visit->ReservID <= 0 || visit->ReservState != rsReserv) return false;
  return std::floor(platform::Clock().Now()) < std::floor(double(visit->StartTime)) - 1;
}

bool HasPausedTariff(TOrderSessions* sessions) {
  for (int32_t i = 0; sessions && i < sessions->GetLineCount(); ++i) {
    auto* tariff = dynamic_cast<TRatedDish*>(sessions->GetLine(i));
    if (tariff && sessions->IsLiveLine(tariff) && tariff->GetPaused()) return true;
  }
  return false;
}

tErrorDescriptor erDeleteCardPrepayPlovis{.Code = 2901, .SkipOSError = true,
                                          .Text = "Can't delete a receipt that contains prepayment in Plovis currency and change. Use return on all dishes."};
tErrorDescriptor erDeleteCardPrepayBank{.Code = 2902, .SkipOSError = true,
                                        .Text = "Can't delete a receipt that contains prepayment with bank card and change. Use return on all dishes."};
tErrorDescriptor erDeletePrepayOfSeveral{.Code = 2903, .SkipOSError = true,
                                         .Text = "Can't delete a receipt that contains prepayment and more then one receipt in the order. Use return."};

// Whether the receipt gave change in a card currency (a bank or a payment
// card): the card took more than was due.
bool GivesCardChange(tPrintCheckItem* receipt) {
  TPayLineItems* pays = receipt->GetPayLines();
  for (int32_t i = 0; pays && i < pays->GetCount(); ++i) {
    TPayLine* pay = pays->GetPayLine(i);
    if (!pay || !pay->GetIsChange()) continue;
    const TPayLineType format = CurrencyPayFormat(pay->GetCurrency());
    if (format == pltCrCard || format == pltPayCard) return true;
  }
  return false;
}

}  // namespace

bool TSuitHandler::CheckDishReadiness(TDish* dish, int32_t mode) {
  auto* portion = dynamic_cast<TPortion*>(dish);
  if (portion && portion->GetState() == disPrinted && portion->GetQuantity().value != 0 &&
      portion->GetWeightNeeded() && CashState && CashState->GetParamBool(kParamWeightBeforeReceipt)) {
    SetFailure(erWeightNotUpdated, TArrayOfConst{dish->GetName()}, "", dish->Clone());
    return false;
  }
  if (dish->GetQuantity().value == 0) return true;
  TModiItems* modifiers = dish->GetModifiers();
  // The counts follow the modifiers as they stand now.
  modifiers->RebuildCounters(CashState);
  if (!dish->GetModiNeeded()) return true;
  for (int32_t i = 0; i < modifiers->GetLimitCount(); ++i) {
    TModiLimitInfo* limit = modifiers->GetLimit(i);
    if (limit->DownLimitMet(mode, CashState)) continue;
    SetFailure(erTooFewModifiers, TArrayOfConst{limit->DownLimit, limit->GetGroupName(), dish->GetName()}, "",
               dish->Clone());
    return false;
  }
  return true;
}

bool TSuitHandler::CheckReceiptReadiness(int32_t mode) {
  if (!Order) return true;
  if (Order->HasVisitBill() && !Order->HasOrderFlag(ofCalcVisit)) {
    SetFailure(erVisitBill, TArrayOfConst(), "");
    return false;
  }
  if (CashState && CashState->GetParamBool(kParamShiftOnStation) && !CashState->GetParamBool(kParamCashStation)) {
    TReferentItem* station = State ? State->GetStation() : nullptr;
    SetFailure(erNoCashShiftOnStation,
               TArrayOfConst{station ? station->Name() : std::string(), station ? station->GetCode() : 0}, "");
    return false;
  }
  TOrderSessions* sessions = Order->OrderSessions();
  if (!sessions) return true;
  // A block is named by its course, as the order shows it.
  for (int32_t i = 0; i < sessions->GetCount(); ++i) {
    TOrderSession* session = sessions->GetSession(i);
    if (!session || !HasLiveDishes(sessions, session)) continue;
    if (session->HasFlag(sfIsDraft) && !session->HasFlag(sfCheckSession)) {
      SetFailure(erDraftBlock, TArrayOfConst{session->GetKurs()}, "", session->Clone());
      return false;
    }
    if (IsDeferredBlock(session)) {
      SetFailure(erDeferredBlock, TArrayOfConst{session->GetKurs()}, "");
      return false;
    }
  }
  for (int32_t i = 0; i < sessions->GetLineCount(); ++i) {
    TCheckItem* line = sessions->GetLine(i);
    if (auto* pay = dynamic_cast<TPayLine*>(line)) {
      const TDrawItemState state = pay->GetState();
      if (!pay->IsPrepay || (state != disOpened && state != disFixed && state != disPrinted)) continue;
      if (!pay->PrintedPrepay) {
        SetFailure(erUnprintedPrepayExists, TArrayOfConst(), "");
        return false;
      }
      if (!CanGiveChangeFor(pay)) {
        SetFailure(erPrepayChangeProhibited, TArrayOfConst(), "", pay->Clone());
        return false;
      }
    } else if (IsLiveDish(sessions, line)) {
      if (!CheckDishReadiness(static_cast<TDish*>(line), mode)) return false;
    } else if (dynamic_cast<TMenuGroupLine*>(line) && sessions->IsLiveLine(line)) {
      SetFailure(erMenuGroupLine, TArrayOfConst{line->GetName()}, "", line->Clone());
      return false;
    }
  }
  return true;
}

bool TSuitHandler::CanGiveChangeFor(TPayLine* prepay) {
  TCheckCurrLine* currLine = prepay->GetCurrLine();
  const TMoney unbound = currLine ? currLine->GetUnbindedSum() : TMoney(0);
  if (unbound.value <= 0) return true;
  // The change is payable when the calculation owes exactly the unbound
  // rest on the seat in the prepayment's currency or the national one; a
  // calculation that cannot answer owes nothing, so no change is payable.
  IOrderCachedCalculator* calculator = GetCalculator();
  if (!calculator) return false;
  const int32_t national = State ? State->GetNationalCurrencyIdent() : 0;
  auto* nationalCurrency = national ? dynamic_cast<TCurrency*>(ItemOf(kRefCurrencies, national, false)) : nullptr;
  for (TCurrency* currency : {prepay->GetCurrency(), nationalCurrency}) {
    bool canPay = false;
    if (currency && calculator->GetPaySum(currency, prepay->Seat, canPay).value == -unbound.value) return true;
  }
  return false;
}

bool TSuitHandler::CanCreateReceipt() {
  ClearFailure();
  return CheckReceiptReadiness(0);
}

bool TSuitHandler::CanPayOrder() {
  ClearFailure();
  if (!CheckReceiptReadiness(1)) return false;
  if (!CashState || !CashState->GetParamBool(kParamCashStation)) {
    SetFailure(erNotCashStation, TArrayOfConst(), "");
    return false;
  }
  TOrderSessions* sessions = Order ? Order->OrderSessions() : nullptr;
  if (IsReservedAhead(sessions)) {
    SetFailure(erReservedNotDue, TArrayOfConst(), "");
    return false;
  }
  if (HasPausedTariff(sessions)) {
    SetFailure(erPausedTariff, TArrayOfConst(), "");
    return false;
  }
  return CheckStartOfWork();
}

bool TSuitHandler::CanCloseReceipt(tPrintCheckItem* receipt) {
  ClearFailure();
  if (!receipt || receipt->IsPrepayReceipt || receipt->IsTareReceipt) return true;
  for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i) {
    TCheckCurrLine* currLine = receipt->GetCurrLine(i);
    for (int32_t j = 0; currLine && j < currLine->GetBindingCount(); ++j) {
      auto* binding = dynamic_cast<tPayBinding*>(currLine->GetBinding(j));
      TDish* dish = binding ? binding->GetDish() : nullptr;
      if (dish && !CheckDishReadiness(dish, 2)) return false;
    }
  }
  return true;
}

bool TSuitHandler::CanDeleteReceipt(tPrintCheckItem* receipt) {
  ClearFailure();
  TOrderSessions* sessions = Order ? Order->OrderSessions() : nullptr;
  if (!sessions) return true;
  // The card's money came in before the receipt: deleting the receipt
  // would hand the change back a second time.
  if (receipt && GivesCardChange(receipt)) {
    for (int32_t i = 0; i < sessions->GetLineCount(); ++i) {
      auto* pay = dynamic_cast<TPayLine*>(sessions->GetLine(i));
      if (!pay || !pay->IsPrepay || !pay->GetCurrLine()) continue;
      if (pay->GetCurrLine()->GetReceipt() != receipt->GetReceiptLink()) continue;
      if (!pay->CardNum.empty()) {
        SetFailure(erDeleteCardPrepayPlovis, TArrayOfConst(), "");
        return false;
      }
      if (pay->PayLineType == pltCrCard) {
        SetFailure(erDeleteCardPrepayBank, TArrayOfConst(), "");
        return false;
      }
    }
  }
  // A printed prepayment is split over the receipts of the order; only a
  // receipt that stands alone may take it back.
  bool printedPrepay = false;
  for (int32_t i = 0; i < sessions->GetLineCount() && !printedPrepay; ++i)
    if (auto* r = dynamic_cast<tPrintCheckItem*>(sessions->GetLine(i)))
      printedPrepay = HasPrintedPrepay(r->GetReceiptLink());
  if (!printedPrepay) return true;
  for (int32_t i = 0; i < sessions->GetLineCount(); ++i) {
    auto* r = dynamic_cast<tPrintCheckItem*>(sessions->GetLine(i));
    if (r && !r->GetDeleted() && r->ParentCheckNum != r->CheckNum) {
      SetFailure(erDeletePrepayOfSeveral, TArrayOfConst(), "");
      return false;
    }
  }
  return true;
}

}  // namespace qv
