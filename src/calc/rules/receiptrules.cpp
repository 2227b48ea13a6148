// The rules of receipts: whether a receipt may be deleted. Deleting a
// receipt gives its payments back; a prepayment that a card paid with change
// given, or a printed prepayment shared by several receipts, cannot be given
// back that way and needs a return of the dishes.
#include "calc/rules/suithandlers.h"
#include "orders/order.h"
#include "orders/orderutil.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "orders/sessions.h"

namespace qv {

namespace {

tErrorDescriptor erDeleteCardPrepayPlovis{
    2901, true, false, false, true, 0,
    "Can't delete a receipt that contains prepayment in Plovis currency and change. Use return on all dishes.", 0, 0};
tErrorDescriptor erDeleteCardPrepayBank{
    2902, true, false, false, true, 0,
    "Can't delete a receipt that contains prepayment with bank card and change. Use return on all dishes.", 0, 0};
tErrorDescriptor erDeletePrepayOfSeveral{
    2903, true, false, false, true, 0,
    "Can't delete a receipt that contains prepayment and more then one receipt in the order. Use return.", 0, 0};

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
