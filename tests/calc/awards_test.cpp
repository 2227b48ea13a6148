// Awards and penalties of the waiters on the receipts a calculation makes:
// the three rules that count receipts, the limits, the shares of the excess
// and of the maximum over receipts, the objects a type counts, the rule a
// filter names, and the orders that get none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/awards.h"
#include "calc/calc_fixture.h"
#include "catalogue/awards.h"
#include "catalogue/menuitems.h"
#include "orders/checkrecs.h"

namespace qv::calctest {
namespace {

enum : int32_t {
  // Counts what it is set to count in each test.
  kShare = 1,
  // The receipt sum where the rule of filter 21 (script 30) allows it.
  kRuled = 2,
  kRuleScript = 30,
  kHelper = 6,
};

// The discount catalogue brings the kitchen classification: soup and steak
// are hot dishes, water and cake cold ones; the lunch menu is a combo.
const std::string kAwardCatalogue = std::string(kDiscountCatalogue) +
    "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (6, 'Helga', 6, 3, 0);\n"
    "INSERT INTO AWARDSPENALTIESGROUPS (SIFR, NAME, STATUS, PARENT, ITEMSKIND, YNXPRESET, DBSTATUS) VALUES\n"
    "  (0, 'All', 3, 0, 0, 0, 0), (1, 'Sales', 3, 0, 178, 3, 0);\n"
    "INSERT INTO AWARDSPENALTIESTYPES (SIFR, NAME, STATUS, PARENT, APKIND, CALCRULE, FLAGS, VALUERATIO,\n"
    "  ROUNDRULE, CALCINTERVAL, OBJECTKIND, OBJECTID1, OBJECTID2, OBJECTID3, DBSTATUS) VALUES\n"
    "  (1, 'Share', 3, 1, 0, 2, 0, 100, 0, 0, 0, 0, 0, 0, 0),\n"
    "  (2, 'Ruled', 3, 1, 0, 2, 0, 1000, 0, 0, 0, 0, 0, 0, 0);\n"
    "INSERT INTO SCRIPTTYPES (SIFR, NAME, CODE, PARENT, DBSTATUS) VALUES (10, 'Awards', 10, 0, 0);\n"
    "INSERT INTO SCRIPTS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (30, 'Award rule', 30, 3, 10, 0);\n"
    "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, DBSTATUS) VALUES\n"
    "  (21, 13, 2, 30, 10, 0, 0);\n";

class AwardsTest : public CalcTest {
 protected:
  std::string ExtraCatalogue() override { return kAwardCatalogue; }
  void SetUp() override {
    CalcTest::SetUp();
    // The fixed discount rules as the fixture answers them, and the award rule.
    TUsageRuleHooks hooks;
    hooks.DiscountUsage = [](int32_t rule, bool) { return rule >= 1 && rule <= 9 ? (rule - 1) % 3 : 0; };
    hooks.AwardPenaltyUsage = [this](int32_t rule, bool) {
      ++RuleRuns;
      return rule == kRuleScript ? RuleAnswer : 0;
    };
    SetUsageRuleHooks(hooks);
  }
  // The share type as loaded: 10 % of the receipt sum, per receipt, to the cent.
  static TAwardsPenaltiesType* Type(int32_t ident) {
    return dynamic_cast<TAwardsPenaltiesType*>(FindReferentItem(178, ident, true));
  }
  // The records of the type on the receipt: "operator amount base" and a
  // "*" when calculated, joined by ", ".
  static std::string Awards(tPrintCheckItem* receipt, int32_t type = kShare) {
    std::string text;
    TCheckItemList* list = receipt->GetAwardsPenalties();
    for (int32_t i = 0; i < list->GetCount(); ++i) {
      auto* item = dynamic_cast<TAwardsPenaltiesItem*>(list->GetItem(i));
      if (!item || item->GetTypeID() != type) continue;
      if (!text.empty()) text += ", ";
      text += std::to_string(item->Operator) + " " + std::to_string(item->Amount.value) + " " +
              std::to_string(item->FactorValue.value) + (item->Calculated ? "*" : "");
    }
    return text;
  }
  // Soup 1.000 (4.50), steak 2.500 (30.00) and half a soup (2.25) paid in cash:
  // 36.75 and a quantity of 4.000.
  static void Dinner(TOrderBuilder& b) {
    TOrderSession* kitchen = b.Session();
    b.Dish(kitchen, kSoup);
    b.Dish(kitchen, kSteak, 2500);
    b.Dish(kitchen, kSoup, 500);
    b.Pay(b.Session(), kCash, 3675);
  }

  int32_t RuleAnswer = 2;
  int32_t RuleRuns = 0;
};

// Each rule measures its own base on the receipt; the ratio, the money step
// and the interval make the amount.
TEST_F(AwardsTest, EachRuleMeasuresItsBaseOnTheReceipt) {
  struct TCase {
    TAwardPenaltyCalcRule Rule;
    int64_t Ratio;
    TMoneyRoundRule Round;
    TAwardCalcInterval Interval;
    const char* Awards;
  } const cases[] = {
      {apcrReceiptSum, 100, rr1Cent, aciPerReceipt, "5 368 3675*"},
      {apcrReceiptSum, 100, rr10Cents, aciPerReceipt, "5 370 3675*"},
      {apcrReceiptDishesQnt, 1000, rr1Cent, aciPerReceipt, "5 400 400*"},
      {apcrReceiptCount, 1500, rr1Cent, aciPerReceipt, "5 150 100*"},
      // Per shift and on average the amounts wait for the shift's end.
      {apcrReceiptSum, 100, rr1Cent, aciPerShift, "5 0 3675"},
      {apcrReceiptSum, 100, rr1Cent, aciAvgPerReceipt, "5 0 3675"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Awards);
    TAwardsPenaltiesType* type = Type(kShare);
    type->SetCalcRule(c.Rule);
    type->FValueRatio = TQuantity(c.Ratio);
    type->FRoundRule = c.Round;
    type->FCalcInterval = c.Interval;
    TOrderBuilder b(101, 256, 1);
    Dinner(b);
    tPrintCheckItem* receipt = Calculate(b);
    ASSERT_NE(receipt, nullptr);
    EXPECT_EQ(Awards(receipt), c.Awards);
    // The record belongs to the receipt, the shift and the moment.
    auto* item = dynamic_cast<TAwardsPenaltiesItem*>(receipt->GetAwardsPenalties()->GetItem(0));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->CheckUNI, receipt->GetUNI());
    EXPECT_EQ(item->Manager, receipt->GetCreator());
    EXPECT_EQ(item->iCommonShift, State->GetCurrentCommonShift());
    EXPECT_EQ(double(item->DateTime), platform::Clock().Now());
    EXPECT_EQ(item->GetSessionObj(), receipt->GetSessionObj());
  }
}

// The receipt sum is what was paid for the dishes, or their price when the
// type ignores discounts; a second calculation replaces the records.
TEST_F(AwardsTest, DiscountsCountUnlessTheTypeIgnoresThem) {
  TOrderBuilder b(101, 256, 1);
  Dinner(b);
  tPrintCheckItem* receipt = Calculate(b);
  ASSERT_NE(receipt, nullptr);
  // Three of the steak's 30.00 went to a discount.
  TCheckCurrLine* line = receipt->GetCurrLine(0);
  for (int32_t j = 0; j < line->GetBindingCount(); ++j)
    if (auto* binding = dynamic_cast<tPayBinding*>(line->GetBinding(j)->GetBindingItem());
        binding && binding->GetDish()->Sifr == kSteak)
      binding->SetPaySum(binding->GetPaySum() - TMoney(300));
  for (bool ignore : {false, true}) {
    Type(kShare)->SetIgnoreDiscounts(ignore);
    CalcAwardsPenalties(&b.Sessions, {receipt}, State);
    EXPECT_EQ(Awards(receipt), ignore ? "5 368 3675*" : "5 338 3375*");
  }
}

// Limits of the total: out of them the type gives nothing; the excess over
// the minimum is all a type with UseLimitExcees gives, and the maximum value
// caps the amount.
TEST_F(AwardsTest, TheLimitsOfTheTotalShapeTheAmount) {
  struct TCase {
    int64_t MinLimit, MaxLimit, MaxValue;
    bool Excess;
    const char* Awards;
  } const cases[] = {
      {4000, 0, 0, false, ""},      {0, 3000, 0, false, ""},    {3675, 3675, 0, false, "5 368 3675*"},
      {1000, 0, 0, true, "5 268 3675*"}, {0, 0, 200, false, "5 200 3675*"}, {1000, 0, 200, true, "5 200 3675*"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.MinLimit << " " << c.MaxLimit << " " << c.MaxValue << " " << c.Excess);
    TAwardsPenaltiesType* type = Type(kShare);
    type->FAPMinLimit = TMoney(c.MinLimit);
    type->FAPMaxLimit = TMoney(c.MaxLimit);
    type->FAPMaxValue = TMoney(c.MaxValue);
    type->SetUseLimitExcees(c.Excess);
    TOrderBuilder b(101, 256, 1);
    Dinner(b);
    EXPECT_EQ(Awards(Calculate(b)), c.Awards);
  }
}

// Over the receipts of a calculation by seats the excess and the maximum
// are shared by each receipt's part of the total; every waiter of the order
// gets the receipt's amount.
TEST_F(AwardsTest, SharesSpreadOverTheReceiptsAndEachWaiterGetsOne) {
  struct TCase {
    int64_t MinLimit, MaxValue;
    bool Excess;
    const char* First;
    const char* Second;
  } const cases[] = {
      {0, 0, false, "5 450 450*, 6 450 450*", "5 1200 1200*, 6 1200 1200*"},
      {0, 825, false, "5 225 450*, 6 225 450*", "5 600 1200*, 6 600 1200*"},
      {500, 0, true, "5 314 450*, 6 314 450*", "5 836 1200*, 6 836 1200*"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.First);
    TAwardsPenaltiesType* type = Type(kShare);
    type->FValueRatio = TQuantity(1000);
    type->FAPMinLimit = TMoney(c.MinLimit);
    type->FAPMaxValue = TMoney(c.MaxValue);
    type->SetUseLimitExcees(c.Excess);
    TOrderBuilder b(101, 256, 2);
    b.Order->GetOtherWaiters()->Append({kHelper});
    TOrderSession* kitchen = b.Session();
    b.Dish(kitchen, kSoup, TOrderBuilder::kOne, 1);
    b.Dish(kitchen, kSteak, TOrderBuilder::kOne, 2);
    b.Pay(b.Session(), kCash, 450, 1);
    b.Pay(b.Session(), kCash, 1200, 2);
    State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
    Calculator = CreateOrderCalculator(b.Order, State);
    std::vector<tPrintCheckItem*> receipts;
    Calculator->CalcOrderBySeats(&b.Sessions, State, nullptr, 0, receipts);
    ASSERT_EQ(receipts.size(), 2u);
    EXPECT_EQ(Awards(receipts[0]), c.First);
    EXPECT_EQ(Awards(receipts[1]), c.Second);
  }
}

// A type with objects counts only those dishes: by classification category
// or by menu item ident.
TEST_F(AwardsTest, ObjectsLimitTheDishesATypeCounts) {
  struct TCase {
    int32_t Kind;
    int32_t Object;
    const char* Awards;
  } const cases[] = {
      {0, 0, "5 400 400*"},
      // Soup and steak are hot, the cake is cold.
      {2048, kHot, "5 300 300*"},
      {2048, kCold, "5 100 100*"},
      {10, kCake, "5 100 100*"},
      {10, kSteak, "5 200 200*"},
      {10, kWater, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Awards);
    TAwardsPenaltiesType* type = Type(kShare);
    type->SetCalcRule(apcrReceiptDishesQnt);
    type->FValueRatio = TQuantity(1000);
    type->SetobjectKind(TLinkToClassInfo(c.Kind));
    type->FobjectID2 = TLinkToSomeItem(c.Object);
    TOrderBuilder b(101, 256, 1);
    TOrderSession* kitchen = b.Session();
    b.Dish(kitchen, kSoup);
    b.Dish(kitchen, kCake);
    b.Dish(kitchen, kSteak, 2000);
    b.Pay(b.Session(), kCash, 10000);
    EXPECT_EQ(Awards(Calculate(b)), c.Awards);
  }
}

// A combo's components count for the combo's menu item and category too;
// the combo line itself only for its own.
TEST_F(AwardsTest, ComboComponentsCountThroughTheirCombo) {
  struct TCase {
    int32_t Kind, Object;
    bool SoupOnly;
  } const cases[] = {{0, 0, false}, {10, kLunchMenu, false}, {10, kSoup, true}, {2048, kHot, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Kind << " " << c.Object);
    TAwardsPenaltiesType* type = Type(kShare);
    type->FValueRatio = TQuantity(1000);
    type->SetobjectKind(TLinkToClassInfo(c.Kind));
    type->FobjectID1 = TLinkToSomeItem(c.Object);
    TOrderBuilder b(101, 256, 1);
    b.Combo(b.Session(), kLunchMenu, {kSoup, kWater});
    b.Pay(b.Session(), kCash, 10000);
    tPrintCheckItem* receipt = Calculate(b);
    int64_t soup = 0, all = 0;
    receipt->ForEachBinding([&](tPayBinding* binding) {
      all += binding->GetPaySum().value;
      if (binding->GetDish()->Sifr == kSoup) soup += binding->GetPaySum().value;
    });
    ASSERT_NE(soup, 0);
    const std::string base = std::to_string(c.SoupOnly ? soup : all);
    EXPECT_EQ(Awards(receipt), "5 " + base + " " + base + "*");
  }
}

// The rule a filter names for the type is asked once per session of the
// receipt's dishes, with that session current; only "automatic" counts.
TEST_F(AwardsTest, TheRuleOfTheTypeIsAskedOncePerSession) {
  for (int32_t answer : {2, 1, 0}) {
    SCOPED_TRACE(answer);
    RuleAnswer = answer;
    RuleRuns = 0;
    TOrderBuilder b(101, 256, 1);
    TOrderSession* first = b.Session();
    b.Dish(first, kSoup);
    b.Dish(first, kSteak);
    b.Dish(b.Session(), kCake);
    b.Pay(b.Session(), kCash, 2175);
    tPrintCheckItem* receipt = Calculate(b);
    EXPECT_EQ(Awards(receipt, kRuled), answer == 2 ? "5 2175 2175*" : "");
    EXPECT_EQ(RuleRuns, 2);
    // Without a filter for it the share type counts everywhere.
    EXPECT_EQ(Awards(receipt), "5 218 2175*");
  }
}

// Inverted, dummy and correction orders get no records; an order working
// with intent receipts gets them only on its intent receipts.
TEST_F(AwardsTest, SomeOrdersAndReceiptsGetNone) {
  TOrderBuilder b(101, 256, 1);
  Dinner(b);
  tPrintCheckItem* receipt = Calculate(b);
  ASSERT_NE(receipt, nullptr);
  ASSERT_EQ(Awards(receipt), "5 368 3675*");
  for (tOrderFlag flag : {ofInverted, ofDummy, ofCorrCheck}) {
    b.Sessions.OrderFlags.Include(flag);
    CalcAwardsPenalties(&b.Sessions, {receipt}, State);
    EXPECT_EQ(receipt->GetAwardsPenalties()->GetCount(), 0) << flag;
    b.Sessions.OrderFlags.Exclude(flag);
  }
  b.Sessions.OrderFlags.Include(ofIntentReceipts);
  CalcAwardsPenalties(&b.Sessions, {receipt}, State);
  EXPECT_EQ(Awards(receipt), "");
  receipt->IntentReceiptStage = irsFirstStage;
  CalcAwardsPenalties(&b.Sessions, {receipt}, State);
  EXPECT_EQ(Awards(receipt), "5 368 3675*");
}

TEST_F(AwardsTest, AMenuItemIsInItsCategoryAndItsAncestors) {
  auto* soup = dynamic_cast<TQV7MenuItem*>(FindReferentItem(10, kSoup, true));
  auto* cake = dynamic_cast<TQV7MenuItem*>(FindReferentItem(10, kCake, true));
  EXPECT_TRUE(IsInClassificationGroup(kHot, soup));
  EXPECT_FALSE(IsInClassificationGroup(kHot, cake));
  EXPECT_TRUE(IsInClassificationGroup(kCold, cake));
  EXPECT_FALSE(IsInClassificationGroup(0, soup));
  EXPECT_FALSE(IsInClassificationGroup(9999, soup));
}

}  // namespace
}  // namespace qv::calctest
