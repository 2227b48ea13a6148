// Dishes price themselves from a real SQLite reference file loaded by the
// catalogue: menu and modifier prices with free counts and groups that do
// not change the price, minimum and maximum adjustments, combos spread over
// their components, consumators, portions, rated tariffs on a manual clock
// and modifier limits.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/log_capture.h"
#include "base/text/qvutils.h"
#include "catalogue/catalogue_fixture.h"
#include "base/object/assertion.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/modilimits.h"
#include "orders/order.h"
#include "orders/portions.h"
#include "orders/sessions.h"
#include "orders/tasksetters.h"
#include "platform/clock.h"
#include "refs/model/refmanager.h"

namespace qv {
namespace {
namespace dishprice_test {

constexpr int64_t kOne = 1000;  // quantity 1.000
constexpr double kMinute = 1.0 / 1440;

// A cash state that allows every item and answers parameters from a table.
class TPriceCashState : public ICashStateIntf {
 public:
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }
  int32_t GetTradeGroupIdent() override { return TradeGroup; }
  int32_t GetEmployeeID() override { return 0; }
  void SetEmployeeID(int32_t) override {}
  int64_t GetCurrentOrderKey() override { return 0; }
  void SetCurrentOrder(int32_t, int32_t) override {}
  int32_t GetRestaurantIdent() override { return 0; }
  void SetRestaurantIdent(int32_t) override {}
  TSessionKey GetCurrentSessionKey() override { return {}; }
  void SetCurrentSession(const TSessionKey&) override {}
  bool CanUseItem(TReferentItem*, bool, bool) override { return true; }
  bool HasRight(int32_t, TReferentItem*) override { return true; }
  bool GetParamBool(int32_t id) override { return GetParamValue(id) != 0; }
  int64_t GetParamValue(int32_t id) override { return Params[id]; }
  int32_t TradeGroup = 1;
  std::map<int32_t, int64_t> Params;
};

// Price type 1 prices every item; price type 2 has modifier prices in
// percent. Modifier groups: "Sauces" (up to 2, one free, changes the
// price), "Notes" (does not change the price), the combo groups "Soups" and
// "Drinks", and the common group "Bread".
const char* kCatalogue =
    "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, FLAGS, DBSTATUS) VALUES (1, 'Base', 1, 3, 0, 0),\n"
    "  (2, 'Percent', 2, 3, 258, 0), (3, 'Limit in percent', 3, 3, 1024, 0);\n"
    "INSERT INTO MODIGROUPS (SIFR, NAME, CODE, STATUS, PARENT, MODIGROUPTYPE, PROMPT, FLAGS, DBSTATUS) VALUES\n"
    "  (1, 'Sauces', 1, 3, 0, 0, '', 0, 0), (2, 'Notes', 2, 3, 0, 0, '', 0, 0), (3, 'Soups', 3, 3, 0, 1, '', 0, 0),\n"
    "  (4, 'Drinks', 4, 3, 0, 1, '', 0, 0), (5, 'Bread', 5, 3, 0, 0, '', 1, 0);\n"
    "INSERT INTO MODIFIERS (SIFR, NAME, CODE, STATUS, PARENT, SORTNUM, MAXONEDISH, FLAGS, WEIGHT, DBSTATUS) VALUES\n"
    "  (1, 'Pepper', 1, 3, 1, 0, 5, 65, 10, 0), (2, 'Garlic', 2, 3, 1, 0, 5, 65, 10, 0),\n"
    "  (3, 'No salt', 3, 3, 2, 0, 1, 65, 0, 0), (4, 'Soup', 4, 3, 3, 0, 1, 1, 0, 0),\n"
    "  (5, 'Juice', 5, 3, 4, 0, 1, 1, 0, 0), (6, 'Toast', 6, 3, 5, 0, 1, 65, 0, 0),\n"
    "  (7, 'Juice extra', 7, 3, 4, 0, 1, 1, 0, 0), (8, 'Soup extra', 8, 3, 3, 0, 1, 1, 0, 0);\n"
    "INSERT INTO MODISCHEMES (SIFR, NAME, CODE, STATUS, PARENT, MODISCHEMETYPE, FLAGS, DBSTATUS) VALUES\n"
    "  (1, 'Steak', 1, 3, 0, 0, 0, 0), (2, 'Lunch', 2, 3, 0, 1, 0, 0);\n"
    "INSERT INTO MODISCHEMEDETAILS (SIFR, NAME, STATUS, MODISCHEME, MODIGROUP, FLAGS, UPLIMIT, DOWNLIMIT, SORTNUM,\n"
    "  DEFAULTMODIFIER, FREECOUNT, ADDUNTILUPPERLIMIT, DBSTATUS) VALUES\n"
    "  (1, 'Sauces', 3, 1, 1, 9, 2, 0, 10, 1, 1, 0, 0), (2, 'Notes', 3, 1, 2, 0, 0, 0, 20, 0, 0, 0, 0),\n"
    "  (3, 'Soups', 3, 2, 3, 0, 0, 0, 10, 0, 0, 0, 0), (4, 'Drinks', 3, 2, 4, 0, 0, 0, 20, 0, 0, 0, 0);\n"
    "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, MODISCHEME, FLAGS, PORTIONWEIGHT, RATETYPE, ROUNDTIME,\n"
    "  TARIFFROUNDRULE, MONEYROUNDRULE, MAXTARIFAMOUNT, MODIWEIGHT, DBSTATUS) VALUES\n"
    "  (1, 'Steak', 1, 3, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0), (2, 'Lunch', 2, 3, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0),\n"
    "  (3, 'Soup', 3, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0), (4, 'Juice', 4, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0),\n"
    "  (5, 'Cheese', 5, 3, 0, 68, 250, 0, 1, 0, 0, 0, 0, 0), (6, 'Billiard', 6, 3, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0),\n"
    "  (7, 'Bowling', 7, 3, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0), (8, 'Lemonade', 8, 3, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0),\n"
    "  (9, 'Big lunch', 9, 3, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0), (10, 'Tea', 10, 3, 1, 0, 0, 0, 1, 0, 0, 0, 15, 0);\n"
    // Species: 1 dish, 2 consumation, 4 modifier, 5 combo modifier, 6 low limit.
    "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES\n"
    "  (1, 1, 1, 1, 0, 1000, 0), (2, 2, 1, 1, 0, 1000, 0), (3, 3, 1, 1, 0, 600, 0), (4, 4, 1, 1, 0, 400, 0),\n"
    "  (5, 5, 1, 1, 0, 2000, 0), (6, 8, 1, 1, 0, 500, 0), (7, 8, 6, 1, 0, 450, 0), (8, 9, 1, 1, 0, 1001, 0),\n"
    "  (9, 10, 1, 1, 0, 300, 0), (10, 10, 2, 1, 0, 100, 0),\n"
    "  (20, 1, 4, 1, 0, 150, 0), (21, 2, 4, 1, 0, -300, 0), (22, 3, 4, 1, 0, 100, 0), (23, 4, 5, 1, 0, 0, 0),\n"
    "  (24, 5, 5, 1, 0, 0, 0), (25, 6, 4, 1, 0, 50, 0), (26, 7, 5, 1, 0, 100, 0), (27, 8, 5, 1, 0, 2000, 0),\n"
    "  (30, 1, 1, 2, 0, 1000, 0), (31, 1, 4, 2, 0, 1000, 0), (32, 4, 5, 2, 0, 5000, 0), (33, 2, 1, 2, 0, 1000, 0),\n"
    // Price type 3: lemonade 10.00 with a low limit of 90 % of its price, garlic -3.00.
    "  (40, 8, 1, 3, 0, 1000, 0), (41, 8, 6, 3, 0, 9000, 0), (42, 2, 4, 3, 0, -300, 0);\n"
    "INSERT INTO TARIFFDETAILS (SIFR, NAME, STATUS, TARIFMENUITEM, PRIORITY, PRICE, TARIFFDETAILCONSUMPERCENT,\n"
    "  TARIFFDETAILBONUSPERCENT, FLAGS, DBSTATUS) VALUES (1, 'Day', 3, 6, 0, 601, 1000, 500, 0, 0),\n"
    "  (2, 'Evening', 3, 7, 0, 10, 0, 0, 0, 0);\n"
    "INSERT INTO TABLES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (5, 'T5', 5, 3, 0), (6, 'T6', 6, 3, 0);\n"
    "INSERT INTO CONSUMATORS (SIFR, NAME, CODE, STATUS, CPERCENT, DBSTATUS) VALUES (1, 'Service', 1, 3, 10000, 0);\n"
    // Currency 1 rounds to 10 cents, mathematically.
    "INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Money', 1, 3, 0);\n"
    "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, ROUNDRULE, ROUNDMETHOD, DBSTATUS) VALUES\n"
    "  (1, 'Cash', 1, 3, 1, 2, 0, 0);\n";

class DishPriceTest : public cattest::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    InitCheckItems();
    InitOrders();
    InitOrderSessions();
    InitDishClasses();
    InitTaskSetters();
    InitBindingClasses();
    TOrderModelHooks hooks = OrderModelHooks();
    hooks.TaskSetterClass = TTaskSetterItem::ClassInfo();
    SetOrderModelHooks(hooks);
    cattest::ExecRefs(kCatalogue);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    Sessions.OrderIdent = 7;
    Sessions.Visit = 31;
    Session = static_cast<TOrderSession*>(Sessions.Add(new TOrderSession));
    Session->OrderIdent = 7;
    Session->iPriceScale = 1;
  }
  void TearDown() override {
    Sessions.SetOrder(nullptr);
    Sessions.Clear();
    SetMarkingRules({});
    CatalogueTest::TearDown();
  }
  template <class T = TDish>
  T* AddDish(int32_t sifr, int64_t quantity) {
    auto* dish = static_cast<T*>(Session->GetLines()->Add(TCheckItem::CreateWithSifr(T::ClassInfo(), sifr)));
    dish->SetSession(Session);
    dish->SetSrcQuantity(TQuantity(quantity));
    return dish;
  }
  TModiItem* AddModi(TDish* dish, int32_t sifr, int32_t count = 1) {
    auto* modi = static_cast<TModiItem*>(
        dish->GetModifiers()->Add(TCheckItem::CreateWithSifr(TModiItem::ClassInfo(), sifr)));
    modi->SetSession(Session);
    modi->SrcModiCnt = count;
    return modi;
  }
  // A combo with one component per combo modifier, linked as a loaded order is.
  TDish* AddCombo(int32_t sifr, int64_t quantity, std::initializer_list<std::pair<int32_t, int32_t>> parts) {
    TDish* combo = AddDish(sifr, 0);
    for (auto [modifier, menuItem] : parts) {
      TModiItem* modi = AddModi(combo, modifier);
      TDish* comp = AddDish(menuItem, quantity);
      comp->ComboDishUNI = combo->GetUNI();
      comp->ComboModiUNI = modi->GetUNI();
      modi->ComboDishUNI = comp->GetUNI();
    }
    Sessions.SetOwner(&Sessions);
    return combo;
  }
  static std::string RaisedText(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  TPriceCashState State;
  TOrderSessions Sessions;
  TOrderSession* Session = nullptr;
};

TEST_F(DishPriceTest, MenuAndModifierPricesWithFreeCountsAndGroupsThatDoNotChangeThePrice) {
  TDish* steak = AddDish(1, 2 * kOne);
  TModiItem* pepper = AddModi(steak, 1, 2);
  TModiItem* garlic = AddModi(steak, 2);
  TModiItem* note = AddModi(steak, 3);
  steak->GetModifiers()->RebuildCounters(&State);
  steak->CalcPriceListSum(false);
  EXPECT_EQ(steak->MenuItemPrice.value, 1000);
  EXPECT_EQ(steak->GetPrice().value, 1000);
  // One pepper of the two is free; each counts the dish's two pieces.
  EXPECT_EQ(pepper->FreeModiCnt, 1);
  EXPECT_EQ(pepper->PRListSum.value, 300);
  EXPECT_EQ(garlic->PRListSum.value, -600);
  // "Notes" does not change the price: its modifier is priced 0.
  EXPECT_EQ(note->Price.value, 0);
  EXPECT_EQ(note->PRListSum.value, 0);
  EXPECT_EQ(steak->PRListSum.value, 2000 + 300 - 600);
  EXPECT_EQ(steak->ClearSum.value, 2000);
  EXPECT_EQ(steak->GetPriceAddition().value, 2000);
  EXPECT_FALSE(steak->NeedsRecalc);

  // A percent modifier price takes its share of the dish's menu sum.
  Session->iPriceScale = 2;
  steak->CalcPriceListSum(false);
  EXPECT_EQ(pepper->Price.value, 100);    // 10 % of 10.00
  EXPECT_EQ(pepper->PRListSum.value, 200);

  // In an order the basic currency's rule rounds the sum: 1.35 × 3.00.
  TOrder order;
  order.iBasicCurrency = 1;
  Sessions.SetOrder(&order);
  Session->iPriceScale = 1;
  TDish* tea = AddDish(10, 1350);
  tea->CalcPriceListSum(false);
  EXPECT_EQ(tea->PRListSum.value, 410);
  Sessions.SetOrder(nullptr);

  // A fixed or closed dish keeps its sums.
  for (TDrawItemState state : {disFixed, disClosed}) {
    steak->PRListSum = TMoney(1234);
    steak->SetState(state, false);
    steak->CalcPriceListSum(false);
    EXPECT_EQ(steak->PRListSum.value, 1234);
  }
}

TEST_F(DishPriceTest, MinimumAndMaximumAdjustments) {
  // Lemonade 5.00 with a low limit of 4.50: the garlic's discount gives way,
  // the dish's own sum stays.
  TDish* lemonade = AddDish(8, kOne);
  TModiItem* garlic = AddModi(lemonade, 2, 2);  // one free, one at -3.00
  lemonade->GetModifiers()->RebuildCounters(&State);
  lemonade->CalcPriceListSum(false);
  EXPECT_EQ(lemonade->GetMinPrice().value, 450);
  EXPECT_EQ(lemonade->MinSum(TMoney(0)).value, 450);
  EXPECT_EQ(garlic->PRListSum.value, -50);
  EXPECT_EQ(lemonade->PRListSum.value, 200);

  // A hand price below the minimum without modifiers to cover it: 2214,
  // unless the order is inverted or the price is fixed.
  lemonade->GetModifiers()->Clear();
  lemonade->IsUserPrice = true;
  lemonade->SetUserPrice(TMoney(300));
  EXPECT_EQ(RaisedText([&] { lemonade->CalcPriceListSum(false); }),
            "YNXERR(2214):Price \"Base\" for \"Lemonade\" less then minimal");
  TOrder order;
  Sessions.SetOrder(&order);
  order.SetFlags(TOrderFlags{ofInverted});
  EXPECT_EQ(RaisedText([&] { lemonade->CalcPriceListSum(false); }), "");
  order.SetFlags(TOrderFlags{});
  lemonade->SetFlag(dfFixedPrice, true);
  EXPECT_EQ(RaisedText([&] { lemonade->CalcPriceListSum(false); }), "");

  // Above the fiscal maximum with nothing to give way: 2231, a fixed price
  // is no exemption; the pepper's addition gives way where it can.
  TDish* steak = AddDish(1, kOne);
  steak->SetFlag(dfFixedPrice, true);
  steak->SetState(disPartClosed, false);
  steak->SetPrice(TMoney(1000));
  steak->FiscalMaxPrice = TMoney(800);
  EXPECT_EQ(RaisedText([&] { steak->CalcPriceListSum(false); }), "YNXERR(2231):Price \"Base\" for \"Steak\" greater then maximal");
  order.SetFlags(TOrderFlags{ofInverted});
  EXPECT_EQ(RaisedText([&] { steak->CalcPriceListSum(false); }), "");
  order.SetFlags(TOrderFlags{});

  TDish* tea = AddDish(10, kOne);
  tea->FiscalMaxPrice = TMoney(400);
  TModiItem* pepper = AddModi(tea, 1, 2);  // one free, one at 1.50
  tea->GetModifiers()->RebuildCounters(&State);
  tea->CalcPriceListSum(false);
  EXPECT_EQ(pepper->PRListSum.value, 100);
  EXPECT_EQ(tea->PRListSum.value, 450);
}

TEST_F(DishPriceTest, APercentLowLimitIsTakenOfThePriceTheDishHasWhenItIsAdjusted) {
  // Priced in the base type first: 5.00, the garlic's discount giving way to
  // the limit of 4.50.
  TDish* lemonade = AddDish(8, kOne);
  TModiItem* garlic = AddModi(lemonade, 2, 2);  // one free, one at -3.00
  lemonade->GetModifiers()->RebuildCounters(&State);
  lemonade->CalcPriceListSum(false);
  ASSERT_EQ(garlic->PRListSum.value, -50);
  // In the type whose limit is 90 % of the price: the remembered minimum is
  // read before the new price is set (90 % of 5.00), while the adjustment
  // takes 90 % of the new 10.00, so the garlic gives way to 9.00.
  Session->iPriceScale = 3;
  lemonade->CalcPriceListSum(false);
  EXPECT_EQ(lemonade->GetPrice().value, 1000);
  EXPECT_EQ(lemonade->GetMinPrice().value, 900);
  EXPECT_EQ(lemonade->MinSum(TMoney(0)).value, 900);
  EXPECT_EQ(garlic->PRListSum.value, -100);
  // Back in the base type the absolute limit stands again.
  Session->iPriceScale = 1;
  lemonade->CalcPriceListSum(false);
  EXPECT_EQ(lemonade->GetMinPrice().value, 450);
  EXPECT_EQ(garlic->PRListSum.value, -50);
}

TEST_F(DishPriceTest, ACombosPriceIsSpreadOverItsComponents) {
  struct TCase {
    const char* What;
    int32_t Combo;
    int64_t Quantity;
    int32_t SoupModifier, DrinkModifier;
    int64_t Soup, Drink, Total;
  } cases[] = {
      {"menu prices 6.00 and 4.00", 2, kOne, 4, 5, 600, 400, 1000},
      // 20.02 at quantity 2: shares in multiples of 2 cents, the last takes the rest.
      {"quantity 2", 9, 2 * kOne, 4, 5, 1200, 802, 2002},
      // The up-charged drink gets nothing of the combo's price.
      {"an up-charge", 2, kOne, 4, 7, 1000, 100, 1100},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TDish* combo = AddCombo(c.Combo, c.Quantity, {{c.SoupModifier, 3}, {c.DrinkModifier, 4}});
    ASSERT_EQ(combo->GetComboItems()->GetCount(), 2);
    combo->RecalcQuantity();
    EXPECT_EQ(combo->GetQuantity().value, c.Quantity);
    combo->CalcPriceListSum(true);
    TDish* soup = combo->GetComboItems()->GetDish(0);
    TDish* drink = combo->GetComboItems()->GetDish(1);
    EXPECT_EQ(soup->PRListSum.value, c.Soup);
    EXPECT_EQ(drink->PRListSum.value, c.Drink);
    EXPECT_EQ(combo->PRListSum.value, c.Total);
    EXPECT_EQ(combo->GetComboModi(), nullptr);
    EXPECT_EQ(soup->GetComboModi()->PRListSum.value, c.Soup);
    // A component calculated alone calculates its combo.
    soup->PRListSum = TMoney(1);
    drink->CalcPriceListSum(true);
    EXPECT_EQ(soup->PRListSum.value, c.Soup);
    Session->GetLines()->Clear();
  }
}

TEST_F(DishPriceTest, ARemainderNoComponentCanTakeGoesToTheLastBelowItsMaximum) {
  // Both components up-charged: the soup far above its share, the drink at
  // its fiscal maximum. Nobody takes the 10.00 by weight; the soup, below
  // any maximum, takes it so that the components add up.
  TDish* combo = AddCombo(2, kOne, {{8, 3}, {7, 4}});
  combo->GetComboItems()->GetDish(1)->FiscalMaxPrice = TMoney(100);
  combo->RecalcQuantity();
  combo->CalcPriceListSum(true);
  EXPECT_EQ(combo->GetComboItems()->GetDish(0)->PRListSum.value, 3000);
  EXPECT_EQ(combo->GetComboItems()->GetDish(1)->PRListSum.value, 100);
  EXPECT_EQ(combo->PRListSum.value, 3100);

  // Both at their maximum: the remainder stays undistributed, as the
  // order log area (31) tells.
  combo->GetComboItems()->GetDish(0)->FiscalMaxPrice = TMoney(2000);
  auto log = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, log);
  combo->CalcPriceListSum(true);
  AttachLogFileInterface(0, nullptr);
  EXPECT_EQ(log->Count("31 LOG: Combo " + combo->GetName() +
                       ": 1000 cents of the combo price had no receiver among its components, left undistributed"),
            1)
      << log->Get();
  EXPECT_EQ(combo->GetComboItems()->GetDish(0)->PRListSum.value, 2000);
  EXPECT_EQ(combo->PRListSum.value, 2100);
}

TEST_F(DishPriceTest, ALinkedPercentPriceNeedsTheComponentsMenuPrice) {
  Session->iPriceScale = 2;
  TDish* combo = AddCombo(2, kOne, {{4, 3}});
  combo->RecalcQuantity();
  EXPECT_EQ(RaisedText([&] { combo->CalcPriceListSum(true); }),
            "YNXERR(2213):Price \"Percent\" not specified for linked menu item of \"Soup\"");
}

TEST_F(DishPriceTest, ADishPaidInFullKeepsTheSumOfItsClosedBindings) {
  TDish* tea = AddDish(10, kOne);
  auto* binding = static_cast<tPayBinding*>(tea->GetPayBindings()->Add(new tPayBinding));
  binding->SetSession(Session);
  binding->Quantity = TQuantity(kOne);
  binding->SetPriceSum(TMoney(250));
  tea->CalcPriceListSum(false);
  EXPECT_EQ(tea->PRListSum.value, 300);  // an open binding pays nothing yet
  binding->SetState(disClosed, false);
  tea->CalcPriceListSum(false);
  EXPECT_EQ(tea->PRListSum.value, 250);

  // Only a purchase binds a negative price sum.
  auto* other = static_cast<tPayBinding*>(AddDish(10, kOne)->GetPayBindings()->Add(new tPayBinding));
  other->Quantity = TQuantity(kOne);
  EXPECT_THROW(other->SetPriceSum(TMoney(-5000)), EAssertionFailed);
  auto* bought = AddDish<TPurchaseDish>(10, kOne);
  auto* back = static_cast<tPayBinding*>(bought->GetPayBindings()->Add(new tPayBinding));
  back->Quantity = TQuantity(kOne);
  EXPECT_NO_THROW(back->SetPriceSum(TMoney(-5000)));
}

TEST_F(DishPriceTest, ConsumatorsShareTheAmountTheLastTakingTheRest) {
  TDish* tea = AddDish(10, kOne);
  for (int i = 0; i < 3; ++i) {
    auto* c = static_cast<TConsumItem*>(tea->GetConsumators()->Add(TCheckItem::CreateWithSifr(TConsumItem::ClassInfo(), 1)));
    c->SetSession(Session);
  }
  tea->CalcPriceListSum(false);
  tea->CalcConsumators();
  EXPECT_EQ(tea->CalcConsumSum.value, 100);
  const int64_t expected[] = {33, 33, 34};
  for (int i = 0; i < 3; ++i) {
    auto* c = static_cast<TConsumItem*>(tea->GetConsumators()->GetItem(i));
    EXPECT_EQ(c->BasicSum.value, expected[i]);
    EXPECT_EQ(c->ConsumSum.value, expected[i]);
    EXPECT_EQ(c->CPercent.value, 10000);
  }
  EXPECT_EQ(tea->ConsumSum.value, 100);
}

TEST_F(DishPriceTest, APortionWeighsItsPortions) {
  auto* cheese = AddDish<TPortion>(5, 2 * kOne);
  cheese->CalcPriceListSum(false);
  EXPECT_EQ(cheese->GetPortionWeight().value, 250);
  EXPECT_EQ(cheese->Weight.value, 500);
  EXPECT_TRUE(cheese->GetModified());
  // A weighed portion counts one piece.
  EXPECT_EQ(cheese->Pieces.value, kOne);
  EXPECT_EQ(cheese->PRListSum.value, 4000);
  EXPECT_EQ(cheese->GetWeightPrice().value, 8000);  // 20.00 × 2 ÷ 0.500
  EXPECT_EQ(cheese->GetPropValue("IsPortion", 0), 1);
}

class RatedDishTest : public DishPriceTest {
 protected:
  TRatedDish* AddRated(int32_t sifr, int32_t detail, double start, double end) {
    auto* dish = AddDish<TRatedDish>(sifr, 0);
    dish->TariffSifr = 1;
    dish->TarifDetailID = detail;
    dish->StartTime = TDateTime(start);
    dish->EndTime = TDateTime(end);
    return dish;
  }
  platform::TScopedManualClock Clock{1000000, 46000.5};
};

TEST_F(RatedDishTest, TheTariffSumFollowsTheRunningTime) {
  const double start = 46000.25;
  // Per hour at 6.01: 1 h 29 min is 1.483 h and 89 × 6.01 ÷ 60 rounded up.
  TRatedDish* billiard = AddRated(6, 1, start, start + 89 * kMinute);
  billiard->CalcPriceListSum(false);
  EXPECT_EQ(billiard->GetPrice().value, 601);
  EXPECT_EQ(billiard->GetSrcQuantity().value, 1483);
  EXPECT_EQ(billiard->SrcPRListSum.value, 892);
  EXPECT_EQ(billiard->PRListSum.value, 892);
  EXPECT_TRUE(billiard->GetIsTariff());

  // Per minute, ending before it started: nothing.
  TRatedDish* bowling = AddRated(7, 2, start, start - 5 * kMinute);
  bowling->CalcPriceListSum(false);
  EXPECT_EQ(bowling->GetQuantity().value, 0);
  EXPECT_EQ(bowling->PRListSum.value, 0);
  // Still running: up to the clock's minute (12:00 after 6:00).
  bowling->EndTime = TDateTime(0);
  bowling->CalcPriceListSum(false);
  EXPECT_EQ(bowling->GetSrcQuantity().value, 6 * 60 * kOne);
  EXPECT_EQ(bowling->PRListSum.value, 3600);
  EXPECT_EQ(bowling->GetDuration(), (6 * 60 + 0) * 600);
  // Its quantity text is its time span.
  EXPECT_EQ(bowling->GetQuantityStr(), "06:00-00:00");
  bowling->IsCurrTime = true;
  EXPECT_EQ(bowling->GetQuantityStr(), "06:00-...");
  bowling->TimeLimit = TDateTime(90 * kMinute);
  EXPECT_EQ(bowling->GetQuantityStr(), "06:00-07:30");

  // A split keeps its quantity whatever the time.
  billiard->SplitQnt = TQuantity(2 * kOne);
  billiard->CalcPriceListSum(false);
  EXPECT_EQ(billiard->GetSrcQuantity().value, 2 * kOne);
  EXPECT_EQ(billiard->PRListSum.value, 1202);

  // The tariff detail's percents give the consumation and bonus base.
  billiard->CalcConsumators();
  EXPECT_EQ(billiard->CalcConsumSum.value, 120);
  EXPECT_EQ(billiard->BonusBaseSum.value, 60);
}

TEST_F(RatedDishTest, TheTaskSetterOfItsTableTellsWhetherTheTariffRuns) {
  TRatedDish* billiard = AddRated(6, 1, 46000.25, 46000.75);
  billiard->DeviceID = 5;
  EXPECT_FALSE(billiard->GetTurnedOn());
  TReferentCollection* setters = FindReferenceByNumber(104);
  ASSERT_NE(setters, nullptr);
  auto* setter = dynamic_cast<TTaskSetterItem*>(setters->AddNew(5));
  ASSERT_NE(setter, nullptr);
  setter->Flags = TTariffItemFlags{tifTurnedOn};
  setter->DishUNI = billiard->GetUNI();
  // Outside an order any dish of the setter's UNI runs; in one, the orders must match.
  EXPECT_TRUE(billiard->GetTurnedOn());
  TOrder order;
  Sessions.SetOrder(&order);
  setter->OrderIdent = Sessions.GetOrderIdent();
  setter->Visit = Sessions.GetVisitIdent();
  EXPECT_TRUE(billiard->GetTurnedOn());
  EXPECT_FALSE(billiard->GetPaused());
  EXPECT_TRUE(billiard->GetIsCurrTariff());  // the clock's 12:00 lies within
  setter->Visit += 1;  // another order's tariff
  EXPECT_FALSE(billiard->GetTurnedOn());
  setter->Visit -= 1;
  setter->Flags = TTariffItemFlags{tifTurnedOn, tifPaused};
  EXPECT_TRUE(billiard->GetPaused());
  EXPECT_FALSE(billiard->GetIsCurrTariff());
}

TEST_F(RatedDishTest, ARatedDishIsNamedByItsTableOnlyOnAnotherTable) {
  TRatedDish* billiard = AddRated(6, 1, 46000.25, 46000.3);
  billiard->DeviceID = 5;
  TOrder order;
  Sessions.SetOrder(&order);
  order.TableID = 5;
  EXPECT_EQ(billiard->GetItemName(0), "Billiard: Day");
  order.TableID = 6;
  billiard->ExtNumber = "7";
  EXPECT_EQ(billiard->GetItemName(0), "T5 Billiard[7]: Day");
  // Tickets print the tariff's name with its time span; a purchase says so.
  EXPECT_EQ(billiard->GetPrintName(0), "T5 Billiard[7]: Day 06:00-07:12");
  EXPECT_EQ(AddDish<TPurchaseDish>(10, kOne)->GetPrintName(1), "Repurchasing Tea");
}

TEST_F(DishPriceTest, ModifierLimitsAreCheckedOnValidation) {
  TDish* steak = AddDish(1, kOne);
  AddModi(steak, 1);
  TModiItems* modis = steak->GetModifiers();
  modis->RebuildCounters(&State);
  // The scheme's two groups and the common group, common last.
  ASSERT_EQ(modis->GetLimitCount(), 3);
  EXPECT_EQ(modis->GetLimit(0)->GetGroupName(), "Sauces");
  EXPECT_EQ(modis->GetLimit(2)->GetGroupName(), "Bread");
  TModiLimitInfo* sauces = modis->GetLimit(0);
  EXPECT_EQ(sauces->Count, 1);
  EXPECT_EQ(sauces->DefCount, 1);  // pepper is the default

  // Added lines count one each until a rebuild counts their modifier counts.
  AddModi(steak, 2, 3);
  EXPECT_EQ(sauces->Count, 2);
  modis->RebuildCounters(&State);
  EXPECT_EQ(sauces->Count, 4);
  // The same trade group keeps the records; another one builds them anew.
  EXPECT_EQ(modis->GetLimit(0), sauces);
  // A copy of the list takes copies of the records for its own dish.
  TDish copy;
  copy.GetModifiers()->Assign(modis);
  ASSERT_EQ(copy.GetModifiers()->GetLimitCount(), 3);
  EXPECT_NE(copy.GetModifiers()->GetLimit(0), sauces);
  EXPECT_EQ(copy.GetModifiers()->GetLimit(0)->Count, 4);
  EXPECT_EQ(copy.GetModifiers()->GetLimit(0)->GetDish(), &copy);
  EXPECT_EQ(copy.GetModifiers()->GetWeightTotal(), modis->GetWeightTotal());
  State.TradeGroup = 2;
  modis->RebuildCounters(&State);
  EXPECT_NE(modis->GetLimitsTradeGroup(), 1);
  sauces = modis->GetLimit(0);

  steak->GetModifiers()->GetModi(1)->SrcModiCnt = 2;
  EXPECT_EQ(RaisedText([&] { modis->ValidateItems(&State, false); }),
            "YNXERR(2306):Too much modifiers are choosed for dish \"Steak\": group \"Sauces\" 3/2.");
  steak->GetModifiers()->GetModi(1)->SrcModiCnt = 6;
  EXPECT_EQ(RaisedText([&] { modis->ValidateItems(&State, false); }),
            "YNXERR(3044):Modifier 'Garlic' can not be selected more than 5 times.");
  steak->GetModifiers()->GetModi(1)->SrcModiCnt = 1;
  EXPECT_EQ(RaisedText([&] { modis->ValidateItems(&State, false); }), "");
  // A modifier of no offered group.
  AddModi(steak, 4);
  EXPECT_EQ(RaisedText([&] { modis->ValidateItems(&State, false); }),
            "YNXERR(2304):Modifier \"Soup\" is not suitable for dish \"Steak\".");
}

TEST_F(DishPriceTest, LowerLimitsAndMarkingGroups) {
  TDish* steak = AddDish(1, kOne);
  TModiItems* modis = steak->GetModifiers();
  modis->RebuildCounters(&State);
  TModiLimitInfo* notes = modis->GetLimit(1);
  ASSERT_EQ(notes->GetGroupName(), "Notes");
  notes->Flags.Include(msoDownLimited);
  notes->DownLimit = 1;
  EXPECT_TRUE(steak->GetModiNeeded());
  EXPECT_EQ(RaisedText([&] { modis->CheckLimits(0, &State); }),
            "YNXERR(2307):Select at least 1 modifiers from group \"Notes\" for the dish \"Steak\".");
  // A marking group below its lower limit does not block a cocktail.
  TMarkingRules rules;
  rules.IsMarkingModiGroup = [](TReferentItem* group) { return group && group->GetIdent() == 2; };
  SetMarkingRules(rules);
  State.TradeGroup = 3;
  modis->RebuildCounters(&State);
  notes = modis->GetLimit(1);
  ASSERT_TRUE(notes->IsMarking());
  notes->Flags.Include(msoDownLimited);
  notes->DownLimit = 1;
  EXPECT_FALSE(notes->DownLimitMet(0, &State));
  steak->SetFlag(dfCocktail, true);
  EXPECT_TRUE(notes->DownLimitMet(0, &State));
  EXPECT_EQ(RaisedText([&] { modis->CheckLimits(0, &State); }), "");
  // A dish without quantity meets every lower limit; none entered needs nothing.
  steak->SetSrcQuantity(TQuantity(0));
  EXPECT_TRUE(modis->AllDownLimitsMet(0, &State));
  EXPECT_FALSE(steak->GetModiNeeded());
}

TEST(DishClasses, AStoredRowChoosesItsDishClass) {
  struct TCase {
    int64_t Portion, Purchase, Tariff;
    TClass Expected;
  } cases[] = {
      {1, 0, 4, TPortion::ClassInfo()},
      {0, 1, 4, TPurchaseDish::ClassInfo()},
      {0, 0, 4, TRatedDish::ClassInfo()},
      {0, 0, 0, TDish::ClassInfo()},
  };
  for (const TCase& c : cases) {
    auto values = [&](const std::string& name) {
      return name == "IsPortion" ? c.Portion : name == "IsPurchase" ? c.Purchase : name == "TariffSifr" ? c.Tariff : 0;
    };
    EXPECT_EQ(TDish::ClassForRecord(values), c.Expected);
  }
  EXPECT_EQ(CompareNaturalNames("9 Drinks", "10 Soups"), -1);
  EXPECT_EQ(CompareNaturalNames("Sauces", "Bread"), 1);
  EXPECT_EQ(CompareNaturalNames("007 a", "7 a"), 0);
}

}  // namespace dishprice_test
}  // namespace
}  // namespace qv
