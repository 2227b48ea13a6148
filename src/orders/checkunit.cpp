#include "orders/checkunit.h"

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "orders/checkrecs.h"
#include "orders/dishes.h"
#include "orders/mcrpays.h"
#include "orders/orderprops.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "orders/receipts.h"
#include "orders/bindings.h"

namespace qv {
namespace {

constexpr const char* kCheckUnitModule = "ORDERS/CheckUnit";

tErrorDescriptor erClosedDiscount{.Code = 2211, .SkipOSError = true,
                                  .Text = "Can not delete discount \"%s\"(UNI %d). It is partially closed."};

bool IsDishOrCharge(TDrawItem* item) {
  return dynamic_cast<TDish*>(item) != nullptr || dynamic_cast<tChargeLine*>(item) != nullptr;
}

}  // namespace

// ---- the lines of a session

namespace {

// SessionHasDishes leaving out one line (one that is being removed).
bool SessionHasDishesExcept(TOrderSession* session, const TDrawItem* skip) {
  if (!session) return false;
  tSessionLines* lines = session->GetLines();
  for (int32_t i = 0; i < lines->GetCount(); ++i) {
    TCheckItem* line = lines->GetItem(i);
    if (!line || line == skip || line->GetState() == disDeleted) continue;
    if (auto* dish = dynamic_cast<TDish*>(line)) {
      if (dish->GetQuantity() > TQuantity(0) || dish->GetSrcQuantity() == TQuantity(0)) return true;
    } else if (auto* charge = dynamic_cast<tChargeLine*>(line)) {
      if (charge->CalcAmount != TMoney(0) || charge->ChargeSource != chsAuto) return true;
    }
  }
  return false;
}

}  // namespace

bool SessionHasDishes(TOrderSession* session) { return SessionHasDishesExcept(session, nullptr); }

void tSessionLines::Notify(int32_t action, TDrawItem* item) {
  auto* discount = dynamic_cast<TDiscountItem*>(item);
  if (action == naRemoving && discount && discount->IsClosed())
    RaiseCodedError(erClosedDiscount, {discount->GetName(), discount->GetUNI()});
  TCheckItemList::Notify(action, item);
  auto* line = dynamic_cast<TCheckItem*>(item);
  if (!line) return;
  auto* session = dynamic_cast<TOrderSession*>(line->GetSessionObj());
  TOrderSessions* sessions = session ? session->GetOrderSessions() : nullptr;
  if (!sessions) return;
  QV_ASSERT(session->GetLines() == this, kCheckUnitModule, "Assertion failure");
  sessions->Changed = true;
  if (discount && action == naRemoving)
    // No dish of the order keeps a discount part of a line that goes.
    for (int32_t i = 0; i < sessions->GetCount(); ++i)
      if (TOrderSession* s = sessions->GetSession(i))
        for (int32_t j = 0; j < s->GetLines()->GetCount(); ++j)
          if (auto* dish = dynamic_cast<TDish*>(s->GetLines()->GetItem(j))) dish->RemoveDiscountPart(discount);
  if (IsDishOrCharge(item) && (action == naAdded || action == naRemoving)) {
    // A removed line is still in the list while it is told: leave it out.
    session->SetFlag(sfDishExists, SessionHasDishesExcept(session, action == naRemoving ? item : nullptr));
  }
}

// ---- the unit's start

void InitCheckUnit() {
  InitCheckRecordClasses();
  InitOrderPropsClasses();
  // The classes stations stream by name, in this order, the error details
  // last.
  RegisterClasses({TOrderSessions::ClassInfo(), TOrderSession::ClassInfo(), TDish::ClassInfo(),
                   TPortion::ClassInfo(), TModiItem::ClassInfo(), TConsumItem::ClassInfo(),
                   TVoidItem::ClassInfo(), TDiscountItem::ClassInfo(), TTaxItem::ClassInfo(),
                   tPayBinding::ClassInfo(), tChargeLine::ClassInfo(), TPayLine::ClassInfo(),
                   tPrintCheckItem::ClassInfo(), TDiscPartItem::ClassInfo(), TRatedDish::ClassInfo(),
                   TPurchaseDish::ClassInfo(), TCheckCurrLine::ClassInfo(), TMcrPay::ClassInfo(),
                   TAwardsPenaltiesItem::ClassInfo(), tPrintedDocFullInfo::ClassInfo(),
                   TReturnOrderData::ClassInfo(), TCheckMarkingData::ClassInfo(),
                   TCheckMarkingResults::ClassInfo(), TTempOrderSessions::ClassInfo(),
                   TCheckItemError::ClassInfo()});
  // Receipts are stored lines of their session, after dishes, discounts and pay lines.
  RegisterSessionLineClass(tPrintCheckItem::ClassInfo(), "SessionUNI");
  ExceptErrors({505, 3200, 2211});
  IgnoreErrors({505, 3200});
}

void DoneCheckUnit() {
  UnregisterSessionLineClass(tPrintCheckItem::ClassInfo());
  tPrintCheckItem::ReleaseCheckCalcText();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TTempOrderSessions)
}  // namespace qv
