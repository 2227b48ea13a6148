// The loop's tax step and the limit of a currency kept off the fiscal
// receipt, on the shared calculation world: added taxes computed over the
// dishes' parts as the receipt computes them (pooled or per dish, and not
// at all in the sequential binding mode), and a reserve currency's
// disbalance leaving out what it holds reserved on the dishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "calc/calc_fixture.h"

namespace qv {
namespace {
namespace closing_test {

using calctest::kCard;
using calctest::kCash;
using calctest::kSoup;
using calctest::kSteak;
using calctest::TOrderBuilder;

constexpr int32_t kServiceTax = 2;
constexpr int32_t kPayDiscount = 1;
constexpr int32_t kPoints = 5;
constexpr int32_t kBread = 8;
constexpr int64_t kMinusBound = INT64_MIN;

// Who a discount part belongs to: a payment kept off the fiscal receipt
// taken as a discount (the only kind that gives back), a payment on the
// fiscal receipt taken as a discount, or a discount proper.
enum TPartOwner { kReservePay, kFiscalPay, kDiscountProper };

class ClosingTest : public calctest::CalcTest {
 protected:
  std::string ExtraCatalogue() override {
    // A service tax of 1 % added on top of the price, after the VAT inside
    // it, in the one fiscal policy; a discount a payment is taken as.
    return "INSERT INTO TAXES (SIFR, NAME, CODE, STATUS, FLAGS, PRIORITY, DBSTATUS) VALUES\n"
           "  (2, 'Service tax', 2, 3, 1, 20, 0);\n"
           "INSERT INTO TAXRATES (SIFR, NAME, STATUS, TAX, TAXRATE, DBSTATUS) VALUES (2, 'Service 1 %', 3, 2, 100, 0);\n"
           "INSERT INTO TAXRATEFIELDS (TAXRULE, TAX, TAXRATE, DBSTATUS) VALUES (1, 2, 2, 0);\n"
           "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Discounts', 1, 3, 0, 0);\n"
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
           "  DBSTATUS) VALUES (1, 'Paid as discount', 41, 3, 1, 2048, 0, 0, 1, 0);\n"
           // Bonus points: off the fiscal receipt, to the cent.
           "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, ROUNDRULE, LASTPAYROUNDRULE,\n"
           "  ROUNDMETHOD, FLAGS, MAXPERCENT, USEBONUSPERCENT, FISCREGUNFISCTYPE, DBSTATUS) VALUES\n"
           "  (5, 'Points', 5, 3, 1, 1, 0, 0, 0, 0, 10000, 10000, 1, 0);\n"
           // Bread comes free with the meal.
           "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, TAXDISHTYPE, DBSTATUS) VALUES\n"
           "  (8, 'Bread', 108, 3, 1, 1, 0);\n"
           "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES\n"
           "  (8, 8, 1, 1, 0, 0, 0);\n";
  }
  void TearDown() override {
    SetParam(354, 0);
    CalcTest::TearDown();
  }
  static tPayBinding* OpenBinding(TDish* dish) {
    tPayBindings* list = dish->GetPayBindings();
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (tPayBinding* b = list->GetBinding(i); b && !b->IsInState(disDeleted) && !b->IsClosedBinding()) return b;
    return nullptr;
  }
  static int64_t TaxOf(tPayBinding* binding, int32_t tax) {
    int64_t sum = 0;
    for (int32_t i = 0; i < binding->GetTaxes()->GetCount(); ++i)
      if (TTaxItem* item = binding->GetTaxes()->GetTax(i); item->Sifr == tax) sum += item->Sum.value;
    return sum;
  }
  // A part of sum on the binding, of a new line of the dish that the owner
  // holds.
  TDiscPartItem* OwnedPart(TOrderBuilder& b, TDish* dish, tPayBinding* binding, TPartOwner owner, int64_t sum) {
    const bool pay = owner != kDiscountProper;
    TDiscountItem* line = b.DishDiscountLine(dish, kPayDiscount, pay ? chsPayAsDiscount : chsHuman);
    Working->AddDiscountSum(line, pay ? Currency(owner == kReservePay ? kPoints : kCard) : nullptr);
    return DiscountPart(binding, line, sum);
  }
  static TCheckCurrLine* LineOf(tPrintCheckItem* receipt, int32_t currency) {
    for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i)
      if (receipt->GetCurrLine(i)->Sifr == currency) return receipt->GetCurrLine(i);
    return nullptr;
  }
};

TEST_F(ClosingTest, TheLoopsTaxStepComputesAddedTaxesAsTheReceiptDoes) {
  // Three soups of 4.50: 1 % is 0.045 on each, 0.04 when each is rounded
  // (down) on its own, 0.135 = 0.13 pooled: one part takes the cent more.
  struct TCase {
    const char* Name;
    int32_t BindingMode;
    bool ForEachDish;
    std::vector<int64_t> Taxes;
  } const cases[] = {
      {"sequential binding leaves each part's own tax", 0, false, {4, 4, 4}},
      {"a pooled tax is computed once and shared", 1, false, {4, 5, 4}},
      {"a tax per dish is computed on each dish", 1, true, {4, 4, 4}},
      {"any other binding mode takes the step too", 2, false, {4, 5, 4}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetParam(354, c.BindingMode);
    TTaxFlags flags{tfAddToPrice};
    if (c.ForEachDish) flags.Include(tfForEachDish);
    Tax(kServiceTax)->SetFlags(flags);
    TOrderBuilder b(301, 512, 1);
    TOrderSession* kitchen = b.Session();
    std::vector<TDish*> soups{b.Dish(kitchen, kSoup), b.Dish(kitchen, kSoup), b.Dish(kitchen, kSoup)};
    ASSERT_NE(Prepare(b), nullptr);
    std::vector<tPayBinding*> parts;
    for (TDish* soup : soups) {
      parts.push_back(OpenBinding(soup));
      ASSERT_NE(parts.back(), nullptr);
      Working->CalcBindingTaxes(parts.back(), false);
    }
    Working->ApplyAdditionalTaxes(&b.Sessions);
    std::vector<int64_t> taxes;
    for (tPayBinding* part : parts) {
      taxes.push_back(TaxOf(part, kServiceTax));
      // The part's pay sum follows its added tax; the VAT stays inside.
      EXPECT_EQ(part->GetPaySum().value, 450 + taxes.back());
      EXPECT_EQ(TaxOf(part, calctest::kVat), 41);
    }
    EXPECT_EQ(taxes, c.Taxes);
  }
}

TEST_F(ClosingTest, ProportionalBindingSettlesWithThePooledAddedTaxTheReceiptAsks) {
  SetParam(354, 1);
  TOrderBuilder b(302, 513, 1);
  TOrderSession* kitchen = b.Session();
  for (int32_t i = 0; i < 3; ++i) b.Dish(kitchen, kSoup);
  // 13.50 and the pooled 0.13: the parts' own taxes would make 13.62.
  b.Pay(b.Session(), kCash, 1363);
  tPrintCheckItem* receipt = Calculate(b);
  ASSERT_NE(receipt, nullptr);
  TCheckCurrLine* cash = LineOf(receipt, kCash);
  ASSERT_NE(cash, nullptr);
  EXPECT_EQ(cash->GetBindedSum().value, 1363);
  EXPECT_EQ(cash->Disballance, 0);
}

TEST_F(ClosingTest, AReserveCurrencysDisbalanceLeavesOutWhatItHoldsOnTheDishes) {
  // Soup 4.50 and steak 12.00 with their service tax: 6.50 in cash, the
  // rest in points, bound in that order. A payment taken as a discount
  // holds a share of the soup. Expected kMinusBound: minus what the
  // points bind.
  struct TCase {
    const char* Name;
    bool Reserve;          // points kept off the fiscal receipt
    int32_t PayCurrency;   // the currency of the payment taken as a discount
    int64_t Share;         // its share of the soup
    int64_t Bonus;         // the bonus total and the soup's bonus share
    int64_t Disbalance;
    int64_t Expected;
  } const cases[] = {
      {"a currency on the fiscal receipt keeps its disbalance", false, kPoints, -300, 0, 500, 500},
      {"the reserved share comes off the disbalance", true, kPoints, -300, 0, 500, 200},
      {"a share of a payment on the fiscal receipt reserves nothing", true, kCard, -300, 0, 500, 500},
      {"a markup share reserves nothing", true, kPoints, 300, 0, 500, 500},
      {"in bonus mode the bonus shares are reserved too", true, kPoints, -300, 100, 500, 100},
      {"never below minus the bound sum", true, kPoints, -300, 0, -900, kMinusBound},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Currency(kPoints)->SetFlag(cfReserveFiscal, c.Reserve);
    TOrderBuilder b(303, 514, 1);
    TOrderSession* kitchen = b.Session();
    TDish* soup = b.Dish(kitchen, kSoup);
    b.Dish(kitchen, kSteak);
    TOrderSession* pays = b.Session();
    b.Pay(pays, kCash, 650);
    b.Pay(pays, kPoints, 1050);
    tPrintCheckItem* receipt = Calculate(b);
    ASSERT_NE(receipt, nullptr);
    TCheckCurrLine* points = LineOf(receipt, kPoints);
    ASSERT_NE(points, nullptr);
    const int64_t bound = points->GetBindedSum().value;
    ASSERT_GT(bound, 900);
    TDiscountItem* line = b.DishDiscountLine(soup, kPayDiscount, chsPayAsDiscount);
    Working->AddDiscountSum(line, Currency(c.PayCurrency));
    tPayBinding* part = OpenBinding(soup);
    ASSERT_NE(part, nullptr);
    DiscountPart(part, line, c.Share);
    Working->BonusTotal = TMoney(c.Bonus);
    part->BonusSum = TMoney(c.Bonus);
    points->Disballance = TMoney(c.Disbalance);
    Working->ApplyCurrencyReserve(receipt, Currency(kPoints));
    EXPECT_EQ(points->Disballance.value, c.Expected == kMinusBound ? -bound : c.Expected);
  }
  Currency(kPoints)->SetFlag(cfReserveFiscal, false);
}

// A free dish is attached after the loop: with proportional binding and
// several currency lines it is shared out in equal quantities, one binding
// per line; otherwise it goes whole to the base currency's line.
TEST_F(ClosingTest, AFreeDishIsSharedOverTheLinesInProportionalBinding) {
  struct TCase {
    const char* Name;
    int32_t BindingMode;
    std::vector<std::pair<int32_t, int64_t>> Pays;  // currency, amount
    int64_t Bread;
    std::vector<std::pair<int32_t, int64_t>> Shares;  // line currency, quantity
  } const cases[] = {
      {"two lines", 1, {{kCash, 200}, {kCard, 250}}, 2000, {{kCash, 1000}, {kCard, 1000}}},
      {"three lines, the first keeps the rest", 1, {{kCash, 100}, {kCard, 150}, {calctest::kVoucher, 200}}, 2000,
       {{kCash, 667}, {kCard, 667}, {calctest::kVoucher, 666}}},
      {"one line", 1, {{kCash, 450}}, 2000, {{kCash, 2000}}},
      {"sequential binding", 0, {{kCash, 200}, {kCard, 250}}, 2000, {{kCash, 2000}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetParam(354, c.BindingMode);
    TOrderBuilder b(304, 515, 1);
    TOrderSession* kitchen = b.Session();
    b.Dish(kitchen, kSoup);
    TDish* bread = b.Dish(kitchen, kBread, c.Bread);
    TOrderSession* pays = b.Session();
    for (auto [currency, amount] : c.Pays) b.Pay(pays, currency, amount);
    tPrintCheckItem* receipt = Calculate(b);
    ASSERT_NE(receipt, nullptr);
    std::vector<std::pair<int32_t, int64_t>> shares;
    tPayBindings* list = bread->GetPayBindings();
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (tPayBinding* part = list->GetBinding(i); part && !part->IsInState(disDeleted) && part->GetCurrLine())
        shares.push_back({part->GetCurrLine()->Sifr, part->Quantity.value});
    std::sort(shares.begin(), shares.end());
    std::vector<std::pair<int32_t, int64_t>> want = c.Shares;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(shares, want);
  }
}

// A binding whose discount parts outweigh its price gives the excess back
// from the parts of payments kept off the fiscal receipt, the last part
// first, before its taxes are computed; the other parts keep their shares.
TEST_F(ClosingTest, DiscountsOutweighingABindingsPriceAreGivenBack) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<TPartOwner, int64_t>> Parts;
    std::vector<int64_t> After;
  } const cases[] = {
      {"one part over the price", {{kReservePay, -600}}, {-450}},
      {"the last part gives back first", {{kReservePay, -300}, {kReservePay, -300}}, {-300, -150}},
      {"a part given back whole", {{kReservePay, -400}, {kReservePay, -100}}, {-400, -50}},
      {"within the price nothing changes", {{kReservePay, -200}, {kReservePay, -100}}, {-200, -100}},
      {"markups are no discounts", {{kReservePay, -500}, {kReservePay, 100}}, {-500, 100}},
      {"a discount proper keeps its share", {{kReservePay, -300}, {kDiscountProper, -300}}, {-150, -300}},
      {"a payment on the fiscal receipt keeps its share", {{kReservePay, -300}, {kFiscalPay, -300}}, {-150, -300}},
  };
  Currency(kPoints)->SetFlag(cfReserveFiscal, true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOrderBuilder b(305, 516, 1);
    TDish* soup = b.Dish(b.Session(), kSoup);
    ASSERT_NE(Prepare(b), nullptr);
    tPayBinding* part = OpenBinding(soup);
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(part->GetPriceSum().value, 450);
    std::vector<TDiscPartItem*> parts;
    for (auto [owner, sum] : c.Parts) parts.push_back(OwnedPart(b, soup, part, owner, sum));
    UpdatePaySum(part);
    Working->CalcBindingTaxes(part, false);
    std::vector<int64_t> after;
    for (TDiscPartItem* p : parts) after.push_back(p->Sum.value);
    EXPECT_EQ(after, c.After);
    EXPECT_GE(part->GetPriceSum().value + part->GetDistrDiscounts().value, 0);
  }
  Currency(kPoints)->SetFlag(cfReserveFiscal, false);
}

// A binding whose discounts proper outweigh it has nothing to give back:
// the dish's excess over its discount limit on the seat (its price, or the
// room above its lowest allowed sum) is shared over its bindings by price,
// and what a binding cannot give back of its share the others give, the
// last first, until the dish's discounts no longer outweigh that limit.
TEST_F(ClosingTest, ADishsExcessIsGivenBackByItsOtherBindings) {
  struct TCase {
    const char* Name;
    // The soup's fiscal minimum price (its lowest allowed sum for one).
    int64_t Lowest;
    // Per binding: its price and its one part.
    std::vector<std::tuple<int64_t, TPartOwner, int64_t>> Bindings;
    std::vector<int64_t> After;
  } const cases[] = {
      {"the dish within its price", 0, {{225, kDiscountProper, -300}, {225, kReservePay, -100}}, {-300, -100}},
      {"the other binding gives the whole excess",
       0,
       {{225, kDiscountProper, -300}, {225, kReservePay, -200}},
       {-300, -150}},
      // Excess 0.40 over prices 1.50, 1.50, 3.00: shares 0.10, 0.10, 0.20;
      // the first's 0.10 comes from the last.
      {"shared by price",
       0,
       {{150, kDiscountProper, -240}, {150, kReservePay, -100}, {300, kReservePay, -300}},
       {-240, -90, -270}},
      {"no binding can give back", 0, {{225, kDiscountProper, -300}, {225, kFiscalPay, -200}}, {-300, -200}},
      // The soup may not go below 1.00: 3.50 of discount on 4.50, so the
      // 4.00 the two hold is 0.50 too much, all of it from the second.
      {"the dish within its discount limit",
       100,
       {{225, kDiscountProper, -300}, {225, kReservePay, -100}},
       {-300, -50}},
      {"a limit the discounts proper alone exceed",
       200,
       {{225, kDiscountProper, -300}, {225, kReservePay, -100}},
       {-300, 0}},
  };
  Currency(kPoints)->SetFlag(cfReserveFiscal, true);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOrderBuilder b(306, 517, 1);
    TDish* soup = b.Dish(b.Session(), kSoup);
    ASSERT_NE(Prepare(b), nullptr);
    // The dish's price-list sum is what its bindings are priced at.
    int64_t listSum = 0;
    for (const auto& binding : c.Bindings) listSum += std::get<0>(binding);
    soup->PRListSum = TMoney(listSum);
    soup->FiscalMinPrice = TMoney(c.Lowest);
    std::vector<TDiscPartItem*> parts;
    for (size_t i = 0; i < c.Bindings.size(); ++i) {
      auto [price, owner, sum] = c.Bindings[i];
      tPayBinding* binding = i == 0 ? OpenBinding(soup) : NewBinding(soup->GetPayBindings(), 0);
      ASSERT_NE(binding, nullptr);
      binding->SetDish(soup);
      binding->SetPriceSum(TMoney(price));
      binding->Quantity = TQuantity(calctest::TOrderBuilder::kOne * price / 450);
      parts.push_back(OwnedPart(b, soup, binding, owner, sum));
      UpdatePaySum(binding);
    }
    Working->ReduceDishDiscounts(soup, 0);
    std::vector<int64_t> after;
    for (TDiscPartItem* p : parts) after.push_back(p->Sum.value);
    EXPECT_EQ(after, c.After);
  }
  Currency(kPoints)->SetFlag(cfReserveFiscal, false);
}

// What a dish's discounts may take together: the room its price-list sum
// leaves above its lowest allowed sum (here its fiscal minimum), never more
// than the price-list sum, shared over its live bindings by price, the
// running remainders taking the rounding; a share below nothing is nothing.
TEST_F(ClosingTest, ADishsDiscountLimitIsSharedOverItsBindingsByPrice) {
  struct TCase {
    const char* Name;
    int64_t Lowest;
    std::vector<int64_t> Prices;
    bool SecondDeleted;
    std::vector<int64_t> Limits;
  } const cases[] = {
      {"no lowest sum: the price-list sum", 0, {450}, false, {450}},
      {"the room above the lowest sum", 300, {450}, false, {150}},
      // 1.50 over 2.25 and 2.25: 0.75 each.
      {"shared by price", 300, {225, 225}, false, {75, 75}},
      // 3.50 over 1.50 and 3.00: 1.1666 -> 1.17, the rest 2.33.
      {"the remainders take the rounding", 100, {150, 300}, false, {117, 233}},
      // 4.50 over 6.00 and -1.50: the first 6.00, the second -1.50 -> 0.
      {"a negative share is none", 0, {600, -150}, false, {600, 0}},
      // A lowest sum above the price leaves nothing to discount.
      {"priced below its lowest sum", 500, {450}, false, {0}},
      // A deleted binding takes no share: the live one takes it all.
      {"a deleted binding takes no share", 100, {225, 225}, true, {125}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOrderBuilder b(308, 519, 1);
    TDish* soup = b.Dish(b.Session(), kSoup);
    ASSERT_NE(Prepare(b), nullptr);
    int64_t listSum = 0;
    std::vector<tPayBinding*> bindings;
    for (size_t i = 0; i < c.Prices.size(); ++i) {
      tPayBinding* binding = i == 0 ? OpenBinding(soup) : NewBinding(soup->GetPayBindings(), 0);
      ASSERT_NE(binding, nullptr);
      binding->SetDish(soup);
      binding->SetPriceSum(TMoney(c.Prices[i]));
      bindings.push_back(binding);
      if (!(c.SecondDeleted && i == 1)) listSum += c.Prices[i];
    }
    if (c.SecondDeleted) bindings[1]->ForceState(disDeleted, false);
    soup->PRListSum = TMoney(listSum);
    soup->FiscalMinPrice = TMoney(c.Lowest);
    TCalculator::TBindingDiscountLimits limits;
    Working->LimitDishDiscounts(&b.Sessions, limits);
    std::vector<int64_t> got;
    for (tPayBinding* binding : bindings)
      if (auto it = limits.find(binding); it != limits.end()) got.push_back(it->second);
    EXPECT_EQ(got, c.Limits);
  }
}

// Before each pass the lines of payments taken as discounts are settled:
// no dish keeps more of them than its price, on every seat not yet closed
// (by seats) or on the whole order, and each line's total follows its
// parts. Soup 4.50 on seat 1 and steak 12.00 on seat 2, one line of the
// points holding 6.00 of the soup and 13.00 of the steak.
TEST_F(ClosingTest, PaymentsTakenAsDiscountsAreSettledWithinTheDishesBeforeEachPass) {
  struct TCase {
    const char* Name;
    bool Reserve;
    bool BySeats;
    bool SecondSeatClosed;
    int64_t Soup, Steak;
  } const cases[] = {
      {"the whole order", true, false, false, -450, -1200},
      {"by seats", true, true, false, -450, -1200},
      {"a closed seat keeps its parts", true, true, true, -450, -1300},
      {"points on the fiscal receipt reserve nothing to give back", false, false, false, -600, -1300},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Currency(kPoints)->SetFlag(cfReserveFiscal, c.Reserve);
    TOrderBuilder b(307, 518, 2);
    TOrderSession* kitchen = b.Session();
    TDish* soup = b.Dish(kitchen, kSoup, calctest::TOrderBuilder::kOne, 1);
    TDish* steak = b.Dish(kitchen, kSteak, calctest::TOrderBuilder::kOne, 2);
    TPayLine* pay = b.Pay(b.Session(), kPoints, 1900);
    TDiscountItem* line = b.DiscountLine(kitchen, kPayDiscount, 0, chsPayAsDiscount);
    line->PayUNI = pay->GetUNI();
    ASSERT_NE(Prepare(b), nullptr);
    // The line is of its payment's currency.
    TDiscountSumInfo* info = Working->FindDiscountSum(line);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->GetKind(), c.Reserve ? 2 : 1);
    TDiscPartItem* onSoup = DiscountPart(OpenBinding(soup), line, -600);
    TDiscPartItem* onSteak = DiscountPart(OpenBinding(steak), line, -1300);
    UpdatePaySum(OpenBinding(soup));
    UpdatePaySum(OpenBinding(steak));
    if (c.SecondSeatClosed) b.Sessions.GetSeatsClosed()->Include(2);
    Working->RecalcPayAsDiscounts(b.Order, &b.Sessions, c.BySeats);
    EXPECT_EQ(onSoup->Sum.value, c.Soup);
    EXPECT_EQ(onSteak->Sum.value, c.Steak);
    EXPECT_EQ(line->CalcAmount.value, c.Soup + c.Steak);
  }
  Currency(kPoints)->SetFlag(cfReserveFiscal, false);
}

}  // namespace closing_test
}  // namespace
}  // namespace qv
