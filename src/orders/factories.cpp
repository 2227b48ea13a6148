#include "orders/factories.h"

#include <memory>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "catalogue/discounts.h"
#include "catalogue/menuitems.h"
#include "orders/dishes.h"
#include "orders/orderutil.h"
#include "orders/sessions.h"
#include "platform/clock.h"
#include "refs/model/refindex.h"

namespace qv {

namespace {

constexpr int32_t kRefDiscounts = 65;

tErrorDescriptor erChargeWithoutMenuItem{3446, true, false, false, true, 0,
                                         "Discount \"%s\"(%d) used as charge, but have no link to menu item", 0, 0};
tErrorDescriptor erDiscountClosed{2211, true, false, false, true, 0,
                                  "Can not delete discount \"%s\"(UNI %d). It is partially closed.", 0, 0};

bool IsOf(TClass cls, TClass base) { return cls && cls->InheritsFrom(base); }

bool HasChargeMenuItem(TDiscount* discount) { return discount && int32_t(discount->GetChargeMenuItem()) != 0; }

}  // namespace

// ---- tSimpleCheckItemFactory

TCheckItem* tSimpleCheckItemFactory::CreateItem(TClass cls, int32_t sifr, uint8_t seat) {
  TDiscount* charged = nullptr;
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
  if (auto* charge = dynamic_cast<tChargeLine*>(made); charge && FSession) {
    tSimpleCheckItemFactory dishes(FEmployee, FSession);
    auto* dish = static_cast<TDish*>(
        dishes.CreateItem(TDish::ClassInfo(), int32_t(charged->GetChargeMenuItem()), seat));
    dish->SetChargeLine(charge);
    dish->SetSrcQuantity(TQuantity(1000));
    charge->ChargeDishUNI = dish->GetUNI();
  }
  return item ? item.release() : made;
}

// ---- tSimpleDiscountFactory

TDiscountItem* tSimpleDiscountFactory::CreateDiscount(TDiscount* discount, TChargeLocalization localization,
                                                      TMoney amount, uint8_t seat, TDish* dish,
                                                      TChargeSource source) {
  QV_ASSERT(discount, "CIFactory", "CreateDiscount: no discount");
  const TClass cls = HasChargeMenuItem(discount) ? tChargeLine::ClassInfo() : TDiscountItem::ClassInfo();
  auto* line = static_cast<TDiscountItem*>(CreateItem(cls, discount->GetIdent(), 0));
  line->ChargeSource = source;
  line->Localization = localization;
  line->CreateTime = platform::Clock().Now();
  line->CountType = discount->GetCountType();
  line->MaxAmount = discount->GetFlag(dfUseMaxAmount) ? discount->FMaxAmount : TMoney(TDiscountItem::kNoMaxAmount);
  if ((discount->GetFlag(dfManualEnterMode) || source == chsRoundCurr) && amount.value != 0) {
    line->SrcAmount = amount;
    line->CalcAmount = amount;
    line->ValueChanged = true;
  }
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

// ---- the factory for a class

TIntfPtr<ICheckItemFactory> GetCheckItemFactory(TClass cls, int32_t employee, TOrderSession* session) {
  if (IsOf(cls, TDiscountItem::ClassInfo())) return TIntfPtr<ICheckItemFactory>(new tSimpleDiscountFactory(employee, session));
  return TIntfPtr<ICheckItemFactory>(new tSimpleCheckItemFactory(employee, session));
}

// ---- the dish discount list

TDiscountItem* TDiscounts::GetDiscount(int32_t index) const { return dynamic_cast<TDiscountItem*>(GetItem(index)); }

void TDiscounts::Notify(int32_t action, TDrawItem* item) {
  auto* line = dynamic_cast<TDiscountItem*>(item);
  if (line && action == naRemoving && line->IsClosed()) {
    TDiscount* ref = line->Sifr ? dynamic_cast<TDiscount*>(FindReferentItem(kRefDiscounts, line->Sifr, false)) : nullptr;
    RaiseCodedError(erDiscountClosed, {ref ? ref->Name() : std::string(), line->GetUNI()});
  }
  TDishSubItemList::Notify(action, item);
}

void InitCheckItemFactories() {}

}  // namespace qv
