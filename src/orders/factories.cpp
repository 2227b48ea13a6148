/*
 * Makes new order lines and sets them up for their class. The base CreateItem does the common
 * part; the discount and payment factories build on it, adding amounts, seats, currency and linked
 * lines. Some lines bring a second one: a charge line its charge dish, a payment counted as a
 * discount its discount line. With a session, its lines own what is made, except for sub-items and
 * discounts moved under a dish. The dish's discount list guards its closed lines against removal.
 */
#include "orders/factories.h"

#include <memory>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "catalogue/menuitems.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/orderutil.h"
#include "orders/paylines.h"
#include "orders/sessions.h"
#include "platform/clock.h"
#include "refs/model/refindex.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {


tErrorDescriptor erChargeWithoutMenuItem{.Code = 3446, .SkipOSError = true,
                                         .Text = "Discount \"%s\"(%d) used as charge, but have no link to menu item"};
tErrorDescriptor erDiscountClosed{.Code = 2211, .SkipOSError = true,
                                  .Text = "Can not delete discount \"%s\"(UNI %d). It is partially closed."};

bool IsOf(TClass cls, TClass base) { return cls && cls->InheritsFrom(base); }

bool HasChargeMenuItem(TDiscount* discount) { return discount && int32_t(discount->GetChargeMenuItem()) != 0; }

}  // namespace

// ---- tSimpleCheckItemFactory

TCheckItem* tSimpleCheckItemFactory::CreateItem(TClass cls, int32_t sifr, uint8_t seat) {
  TDiscount* charged = nullptr;
  // Checked before anything is created, so a refused charge leaves the session's lines untouched.
  if (IsOf(cls, tChargeLine::ClassInfo())) {
    charged = dynamic_cast<TDiscount*>(FindReferentItem(kRefDiscounts, sifr, true));
    if (!HasChargeMenuItem(charged))
      RaiseCodedError(erChargeWithoutMenuItem,
                      {charged ? charged->Name() : std::string(), charged ? charged->GetCode() : sifr});
  }
  std::unique_ptr<TCheckItem> item(TCheckItem::CreateWithSifr(cls, sifr));
  item->SetSession(FSession);
  item->Seat = seat;
  item->SetCreator(FEmployee);
  item->SetAuthor(FEmployee);
  item->SetModified(true);
  TCheckItem* made = item.get();
  if (FSession) {
    tSessionLines* lines = FSession->GetLines();
    // Sub-items are not put into the session's lines; the caller has to place them. With five
    // lines present, an added line makes six and gets SortOrder 5, while a sub-item gets 4, the
    // place of the last line.
    const bool subItem = IsOf(cls, TModiItem::ClassInfo()) || IsOf(cls, TVoidItem::ClassInfo()) ||
                         IsOf(cls, TConsumItem::ClassInfo());
    if (!subItem) lines->Add(item.release());
    made->SortOrder = lines->GetCount() - 1;
  }
  if (auto* discount = dynamic_cast<TDiscountItem*>(made)) {
    discount->CreateTime = platform::Clock().Now();
    TDiscount* ref = dynamic_cast<TDiscount*>(FindReferentItem(kRefDiscounts, sifr, false));
    discount->SetDiscount(ref);
    discount->Localization = TChargeLocalization(DiscountApplyKind(true, ref, nullptr, seat != 0));
  } else if (auto* dish = dynamic_cast<TDish*>(made)) {
    TQV7MenuItem* menuItem = dish->GetMenuItem();
    dish->iTaxDishType = menuItem ? menuItem->GetEffectiveTaxDishType() : 0;
    dish->CreationDateTime = platform::Clock().Now();
  }
  // The discount in charged was found and checked at the top for every charge line. The dish is
  // requested as a plain TDish, so the inner call cannot come back to this branch, and it joins
  // the same session after its charge line.
  if (auto* charge = dynamic_cast<tChargeLine*>(made); charge && FSession) {
    tSimpleCheckItemFactory dishes(FEmployee, FSession);
    auto* dish = static_cast<TDish*>(
        dishes.CreateItem(TDish::ClassInfo(), int32_t(charged->GetChargeMenuItem()), seat));
    dish->SetChargeLine(charge);
    dish->SetSrcQuantity(TQuantity(1000));
    charge->ChargeDishUNI = dish->GetUNI();
  }
  // Without a session, or for a sub-item, item still owns the line and hands it to the caller;
  // otherwise the session's lines own it and the caller only borrows the pointer.
  return item ? item.release() : made;
}

// ---- tSimpleDiscountFactory

TDiscountItem* tSimpleDiscountFactory::CreateDiscount(TDiscount* discount, TChargeLocalization localization,
                                                      TMoney amount, uint8_t seat, TDish* dish,
                                                      TChargeSource source) {
  QV_ASSERT(discount, "CIFactory", "CreateDiscount: no discount");
  const TClass cls = HasChargeMenuItem(discount) ? tChargeLine::ClassInfo() : TDiscountItem::ClassInfo();
  // Made with seat 0 whatever the caller asked; the switch below sets the seat for the two seat
  // localizations only. With a session the line enters its lines here, even if it then moves under
  // a dish.
  auto* line = static_cast<TDiscountItem*>(CreateItem(cls, discount->GetIdent(), 0));
  line->ChargeSource = source;
  line->Localization = localization;
  line->CreateTime = platform::Clock().Now();
  line->CountType = discount->GetCountType();
  line->MaxAmount = discount->GetFlag(dfUseMaxAmount) ? discount->FMaxAmount : TMoney(TDiscountItem::kNoMaxAmount);
  // The amount is taken only for manually entered discounts and for chsRoundCurr; in other cases,
  // or with an amount of 0, this step leaves the line as created.
  if ((discount->GetFlag(dfManualEnterMode) || source == chsRoundCurr) && amount.value != 0) {
    line->SrcAmount = amount;
    line->CalcAmount = amount;
    line->ValueChanged = true;
  }
  // Here the amount is taken even if the discount is not a manual one or the amount is 0, and the
  // charge dish gets the same price and sum so that the two agree.
  if (source == chsChangeTip) {
    if (auto* charge = dynamic_cast<tChargeLine*>(line)) {
      charge->SrcAmount = amount;
      charge->CalcAmount = amount;
      if (TDish* chargeDish = charge->FindChargeDish()) {
        chargeDish->SetPrice(amount);
        chargeDish->PRListSum = amount;
      }
    }
  }
  switch (localization) {
    case chlOrderSeat:
    case chlVisitSeat:
      line->Seat = seat;
      break;
    case chlDish:
      if (dish) {
        // The line must leave the session's lines before the dish's list takes it, since both own
        // their items and would both free it. The old session is read before SetSession replaces
        // it. Without a dish the line stays where it is.
        if (auto* session = dynamic_cast<TOrderSession*>(line->GetSessionObj()))
          session->GetLines()->Extract(line);
        line->SetSession(dish->GetSessionObj());
        dish->GetDiscounts()->Add(line);
      }
      break;
    default:
      break;
  }
  TOrderSessionBase* session = line->GetSessionObj();
  line->CorrectionNumAdded = NextIntentCorrectionNum(session ? session->GetSessions() : nullptr);
  return line;
}

// ---- tSimplePaymentFactory

bool IsPayAsDiscount(TCurrency* currency) {
  return currency && currency->GetFiscRegUnfiscType() == fruPrintDiscount &&
         int32_t(currency->GetCalcAsDiscount()) != 0;
}

TCheckItem* tSimplePaymentFactory::CreateItem(TClass cls, int32_t sifr, uint8_t seat) {
  TCheckItem* item = tSimpleCheckItemFactory::CreateItem(cls, sifr, seat);
  auto* line = dynamic_cast<TPayLine*>(item);
  if (!line) return item;
  auto* currency = dynamic_cast<TCurrency*>(FindReferentItem(kRefCurrencies, sifr, true));
  line->SetCurrency(currency);
  if (TCurrencyType* type = currency ? currency->GetCurrencyType() : nullptr)
    line->PayLineType = type->GetCurrencyFormat();
  if (FSession) line->SetStation(FSession->iStation);
  if (IsPayAsDiscount(currency)) {
    QV_ASSERT(FSession, "PayFactoryUnit", "Assertion failure: a payment as a discount needs a session");
    // Requested as TDiscountItem even if the discount has a charge menu item, so no charge dish is
    // made. The two lines then refer to each other by UNI.
    tSimpleDiscountFactory discounts(FEmployee, FSession);
    auto* discount = static_cast<TDiscountItem*>(
        discounts.CreateItem(TDiscountItem::ClassInfo(), int32_t(currency->GetCalcAsDiscount()), seat));
    discount->ChargeSource = chsPayAsDiscount;
    discount->PayUNI = line->GetUNI();
    line->AsDiscountUNI = discount->GetUNI();
    if (auto* sessions = dynamic_cast<TOrderSessions*>(FSession->GetSessions())) sessions->PayDiscountAdded = true;
  }
  return item;
}

TPayLine* tSimplePaymentFactory::CreatePayLine(TCurrency* currency, const std::vector<uint8_t>* extraInfo,
                                                TMoney amount) {
  QV_ASSERT(currency, "PayFactoryUnit", "CreatePayLine: no currency");
  auto* line = static_cast<TPayLine*>(CreateItem(TPayLine::ClassInfo(), currency->GetIdent(), 0));
  line->OriginalSum = amount;
  // PayLineBasicAmount is given only the line, so the sum and, through CreateItem, the currency
  // have to be on it first.
  line->SetBasicSum(PayLineBasicAmount(line));
  line->AuthType = atAuto;
  line->MInterface = int32_t(currency->GetMInterface());
  if (extraInfo) line->ImportExtraInfo(std::span<const uint8_t>(extraInfo->data(), extraInfo->size()));
  return line;
}

void tSimplePaymentFactory::DeletePayLine(TPayLine* line) {
  if (!line) return;
  TOrderSessionBase* session = line->GetSessionObj();
  auto* sessions = dynamic_cast<TOrderSessions*>(session ? session->GetSessions() : nullptr);
  // Comes first, while the line is still attached to its receipt and session.
  RecalcMcrMaxAmount(sessions, line);
  if (line->IsPrepay) {
    if (TCheckCurrLine* currLine = line->GetCurrLine()) currLine->RemovePayLine(line, false);
    line->DropAsDiscountLine(true);
    line->SetState(disDeleted, true);
    return;
  }
  line->SetReceipt(nullptr);
  if (sessions)
    sessions->DeleteSessionLine(line);
  else
    delete line;
}

// ---- the factory for a class

TIntfPtr<ICheckItemFactory> GetCheckItemFactory(TClass cls, int32_t employee, TOrderSession* session) {
  if (IsOf(cls, TPayLine::ClassInfo())) return TIntfPtr<ICheckItemFactory>(new tSimplePaymentFactory(employee, session));
  if (IsOf(cls, TDiscountItem::ClassInfo())) return TIntfPtr<ICheckItemFactory>(new tSimpleDiscountFactory(employee, session));
  return TIntfPtr<ICheckItemFactory>(new tSimpleCheckItemFactory(employee, session));
}

TCheckItem* CreateSessionItem(TClass cls, int32_t sifr, uint8_t seat, int32_t employee, TOrderSession* session) {
  // The counted pointer keeps the factory alive until CreateItem returns; the line does not need
  // it afterwards.
  return GetCheckItemFactory(cls, employee, session)->CreateItem(cls, sifr, seat);
}

// ---- the dish discount list

TDiscountItem* TDiscounts::GetDiscount(int32_t index) const { return dynamic_cast<TDiscountItem*>(GetItem(index)); }

void TDiscounts::Notify(int32_t action, TDrawItem* item) {
  auto* line = dynamic_cast<TDiscountItem*>(item);
  // Raising here stops the removal, since the list calls Notify before it touches the holder, in
  // Delete and Extract alike. A clear comes with a null item and is not checked.
  if (line && action == naRemoving && line->IsClosed()) {
    TDiscount* ref = line->Sifr ? dynamic_cast<TDiscount*>(FindReferentItem(kRefDiscounts, line->Sifr, false)) : nullptr;
    RaiseCodedError(erDiscountClosed, {ref ? ref->Name() : std::string(), line->GetUNI()});
  }
  TDishSubItemList::Notify(action, item);
  // The line leaves: the dish's bindings (a combo's: its components') drop their part of it.
  TDish* dish = GetDish();
  TOrderSessionBase* session = dish ? dish->GetSessionObj() : nullptr;
  // Only a removed line whose dish belongs to an order goes on to the bindings; additions and
  // clears end here.
  if (!line || action != naRemoving || !session || !session->GetSessions()) return;
  dish->GetPayBindings()->RemoveDiscountPart(line);
  TComboItemList* components = dish->GetComboItems();
  for (int32_t i = 0; i < components->GetCount(); ++i)
    if (TDish* component = components->GetDish(i)) component->GetPayBindings()->RemoveDiscountPart(line);
}


}  // namespace qv

namespace qv {
QV_CLASS_IMPL(tSimpleCheckItemFactory)
QV_CLASS_IMPL(tSimpleDiscountFactory)
QV_CLASS_IMPL(tSimplePaymentFactory)
}  // namespace qv
