// The closing of discounts after the loop: the bonus a discount line earns
// on the bindings its currency lines pay, and the dishes' bonus base shared
// over their bindings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/calclog.h"

namespace qv::calctest {
namespace {

class DiscFinishTest : public CalcTest {
 protected:
  // "Bonus ten": 10 % off that earns 5 % of the bonus base in bonus type 1;
  // "Plain ten" earns none. The steak's bonus price is 10.00 a unit, its
  // cost 7.00 in the cost price type 2.
  std::string ExtraCatalogue() override {
    return "INSERT INTO BONUSTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Points', 1, 3, 0);\n"
           "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Discounts', 1, 3, 0, 0);\n"
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
           "  DBSTATUS) VALUES (30, 'Bonus ten', 30, 3, 1, 2048, 0, 1, 1, 0), (31, 'Plain ten', 31, 3, 1, 2048, 0, 1, 1, 0);\n"
           "INSERT INTO DISCOUNTDETAILS (SIFR, CODE, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, BONUSTYPE,\n"
           "  BONUSPERCENTVAL, DBSTATUS) VALUES (30, 30, 3, 30, 10, 0, -1000, 1, 500, 0),\n"
           "  (31, 31, 3, 31, 10, 0, -1000, 0, 0, 0);\n"
           "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES\n"
           "  (30, 2, 3, 1, 0, 1000, 0), (31, 2, 1, 2, 0, 700, 0);\n"
           "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, FLAGS, PRICETYPETYPE, DBSTATUS) VALUES\n"
           "  (2, 'Costs', 2, 3, 16, 1, 0);\n";
  }
  static constexpr int32_t kBonusTen = 30, kPlainTen = 31;
};

// A steak of 12.00 paid in cash with a 10 % discount: its binding's bonus
// base is the steak's 10.00, the line earns 5 % of it at the currency's
// share of bonuses, nothing where the bonus type leaves discounted dishes
// out or the detail names no bonus type.
TEST_F(DiscFinishTest, ADiscountLineEarnsItsBonusOnTheBindingsItsCurrencyPays) {
  struct TCase {
    const char* Name;
    int32_t Discount;
    int64_t UseBonusPercent;
    bool IgnoreDiscounted;
    int64_t Bonus;
  };
  const TCase cases[] = {
      {"five percent of the bonus base", kBonusTen, 10000, false, 50},
      {"the currency counts half of bonuses", kBonusTen, 5000, false, 25},
      {"the currency counts no bonus", kBonusTen, 0, false, 0},
      {"the bonus type leaves discounted dishes out", kBonusTen, 10000, true, 0},
      {"a detail without a bonus type", kPlainTen, 10000, false, 0},
  };
  auto* type = dynamic_cast<TBonusType*>(FindReferentItem(58, 1, true));
  ASSERT_NE(type, nullptr);
  for (const TCase& c : cases) {
    Currency(kCash)->FUseBonusPercent = TPercent(c.UseBonusPercent);
    type->FIgnoreDiscounted = c.IgnoreDiscounted;
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    TDish* steak = b.Dish(kitchen, kSteak);
    TDiscountItem* line = b.DiscountLine(kitchen, c.Discount);
    line->BonusType = 1;
    b.Pay(kitchen, kCash, 1080);
    const std::string log = CaptureLog(kCalcLogArea, [&] { Calculate(b); });
    tPayBinding* binding = steak->GetPayBindings()->GetBinding(0);
    ASSERT_NE(binding->GetCurrLine(), nullptr) << c.Name;
    EXPECT_EQ(binding->BonusBase.value, 1000) << c.Name;
    EXPECT_EQ(binding->BonusSum.value, c.Bonus) << c.Name;
    EXPECT_EQ(binding->GetDiscParts()->FindByDiscount(line)->BonusSum.value, c.Bonus) << c.Name;
    EXPECT_EQ(line->BonusAmount.value, c.Bonus) << c.Name;
    EXPECT_EQ(line->CalcAmount.value, -120) << c.Name;
    const std::string name = c.Discount == kBonusTen ? "Bonus ten(30)" : "Plain ten(31)";
    EXPECT_NE(log.find("bonus for discount " + name + ":"), std::string::npos) << c.Name << log;
    EXPECT_NE(log.find("  + " + std::to_string(c.Bonus) + " for 1080 (pricelist 1200)"), std::string::npos)
        << c.Name << log;
    EXPECT_NE(log.find("Total " + std::to_string(c.Bonus) + ", closed 0"), std::string::npos) << c.Name << log;
  }
  Currency(kCash)->FUseBonusPercent = TPercent(10000);
  type->FIgnoreDiscounted = false;
}

// Steaks whose session counts costs in price type 2: each binding carries
// its share of the dishes' cost by its price, the shares adding up.
TEST_F(DiscFinishTest, EachBindingCarriesItsShareOfTheDishCost) {
  struct TCase {
    const char* Name;
    int32_t CostScale;
    int64_t Steaks, Paid;
    std::vector<int64_t> Costs;
  };
  const TCase cases[] = {
      {"no cost price type", 0, 1000, 0, {0}},
      {"one steak", 2, 1000, 0, {700}},
      {"three steaks, one paid apart", 2, 3000, 1200, {700, 1400}},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    kitchen->iCostScale = c.CostScale;
    TDish* steak = b.Dish(kitchen, kSteak, c.Steaks);
    if (c.Paid != 0) b.Pay(kitchen, kCash, c.Paid);
    Calculate(b);
    std::vector<int64_t> costs;
    tPayBindings* bindings = steak->GetPayBindings();
    for (int32_t i = 0; i < bindings->GetCount(); ++i) costs.push_back(bindings->GetBinding(i)->CostSum.value);
    EXPECT_EQ(costs, c.Costs) << c.Name;
  }
}

// The calculation takes out a payment's discount line it made and no longer
// needs; closing the discounts deletes it and keeps nothing in the list of
// lines taken out, while a line a person added stays as it was.
TEST_F(DiscFinishTest, LinesTheCalculationMadeAndTookOutAreDeleted) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  b.Dish(kitchen, kSteak);
  TDiscountItem* human = b.DiscountLine(kitchen, kPlainTen);
  State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
  Calculator = CreateOrderCalculator(b.Order, State);
  Working = Calc(Calculator);
  TDiscountItem* made = b.DiscountLine(kitchen, kBonusTen, 0, chsAuto);
  for (TDiscountItem* line : {made, human}) {
    auto info = std::make_unique<TDiscountSumInfo>(line, Currency(kCash), nullptr);
    info->SavedState = disOpened;
    line->SetState(disClosed, false);
    Working->DeletedList().Add(std::move(info));
  }
  Working->FinishDiscounts();
  EXPECT_TRUE(made->IsInState(disDeleted));
  EXPECT_TRUE(human->IsInState(disClosed));
  EXPECT_EQ(Working->DeletedList().Count(), 0);
}

}  // namespace
}  // namespace qv::calctest
