// Pay bindings and receipts on the demo catalogue as the program loaded it:
// the currency of a receipt's line, the charge line's discount that keeps
// its dish out of a closed receipt's earnings, and the amount still to pay.
#include "payments_probe.h"

#include <gtest/gtest.h>

#include "base/object/classes.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/order_fixture.h"
#include "orders/paylines.h"
#include "orders/receipts.h"
#include "refs/model/refindex.h"

namespace qv::probe {

void CheckPaymentsOnTheDemoCatalogue() {
  // The program's start registered the classes stored orders name.
  for (const char* name : {"tPayBinding", "tPayBindings", "TTaxItem", "TDiscPartItem", "TTaxes", "tDiscParts",
                           "tPrintCheckItem", "tCheckSubItemList"})
    ASSERT_NE(FindClass(name), nullptr) << name;

  ordertest::TTestSessions order;
  ordertest::TTestSession* session = order.AddSession();
  auto addDish = [&](int32_t sifr, int64_t sum) {
    auto* dish = static_cast<TDish*>(session->Dishes()->Add(TCheckItem::CreateWithSifr(TDish::ClassInfo(), sifr)));
    dish->SetSession(session);
    dish->SetSrcQuantity(TQuantity(1000));
    dish->PRListSum = TMoney(sum);
    return dish;
  };
  TDish* steak = addDish(8, 3000);
  auto* charge = static_cast<tChargeLine*>(steak->GetDiscounts()->Add(new tChargeLine));
  charge->SetSession(session);
  charge->SetDiscount(dynamic_cast<TDiscount*>(FindReferentItem(65, 3, true)));
  EXPECT_TRUE(charge->GetExcludeFromEarnings());
  TDish* delivery = addDish(8, 500);
  delivery->SetChargeLine(charge);

  auto* receipt = static_cast<tPrintCheckItem*>(session->Dishes()->Add(new tPrintCheckItem));
  receipt->SetSession(session);
  auto* cash = dynamic_cast<TCurrency*>(FindReferentItem(52, 1, true));
  ASSERT_NE(cash, nullptr);
  TCheckCurrLine* line = receipt->GetOrAddCurrLine(cash, "Anna", false);
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Sifr, 1);
  EXPECT_EQ(receipt->FindCurrLine(cash, "Anna"), line);
  EXPECT_EQ(receipt->FindCurrLine(cash, ""), nullptr);
  auto bind = [&](TDish* dish) {
    auto* b = static_cast<tPayBinding*>(dish->GetPayBindings()->Add(new tPayBinding));
    b->Quantity = TQuantity(1000);
    b->SetPriceSum(dish->PRListSum);
    b->SetCurrLine(line);
    b->RecalcPaySum();
    return b;
  };
  bind(steak);
  tPayBinding* onCharge = bind(delivery);
  EXPECT_EQ(onCharge->ChargeUNI, charge->GetUNI());
  EXPECT_FALSE(receipt->IsPayless());
  EXPECT_EQ(receipt->GetBindedSum().value, 3500);
  EXPECT_EQ(receipt->GetPRListSum().value, 3500);
  EXPECT_EQ(receipt->GetChargePriceListSum().value, 500);
  // Nothing paid yet: all of it is to pay in cash.
  bool complete = false;
  EXPECT_EQ(receipt->GetAmountInCurrency(cash, complete).value, 3500);
  EXPECT_TRUE(complete);

  // The bindings move to Bob's line, and Anna pays 35.03 in cash: the spare
  // money equals the need, and only rounding the last payment to 5 cents
  // adds to the amount.
  TCheckCurrLine* bob = receipt->GetOrAddCurrLine(cash, "Bob", false);
  ASSERT_NE(bob, line);
  for (int32_t i = line->GetBindingCount() - 1; i >= 0; --i)
    static_cast<tPayBinding*>(line->GetBinding(i)->GetBindingItem())->SetCurrLine(bob);
  EXPECT_EQ(bob->GetBindedSum().value, 3500);
  line->OriginalSum = TMoney(3503);
  line->SetBasicSum(TMoney(3500));
  TMoneyRoundRule lastPay = cash->FLastPayRoundRule;
  cash->FLastPayRoundRule = rr5Cents;
  TMoney inCash{1}, basic{1};
  TMoney amount = receipt->GetAmountInCurrency(cash, complete, inCash, basic);
  cash->FLastPayRoundRule = lastPay;
  EXPECT_EQ(basic.value, 0);
  EXPECT_EQ(inCash.value, 0);
  EXPECT_EQ(amount.value, 3505 - 3503);
  EXPECT_TRUE(complete);

  // A closed receipt leaves the delivery charge out of its earnings.
  receipt->ForceState(disClosed, false);
  EXPECT_EQ(receipt->GetPRListSum().value, 3000);
  EXPECT_EQ(receipt->GetChargePriceListSum().value, 0);
  EXPECT_EQ(receipt->GetDishPriceListSum().value, 3500);
}

}  // namespace qv::probe
