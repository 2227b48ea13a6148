// The tax step on the shared calculation world: the amount forms of a tax
// (round rules and their inverses, percent from total), a binding's frame
// worked out to the cent (included and added taxes, taxes that ignore the
// others or the discounts), the frame's choice of taxes (policy, exemption,
// eight at most), and a receipt's taxes per dish, pooled per rate and in
// the national currency.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/bindmerge.h"
#include "calc/calc_fixture.h"
#include "calc/taxcalc.h"

namespace qv {
namespace {
namespace taxes_test {

using calctest::kCard;
using calctest::kCash;
using calctest::kDollar;
using calctest::kSoup;
using calctest::kVat;
using calctest::kWater;
using calctest::TOrderBuilder;

constexpr int64_t kOne = TOrderBuilder::kOne;
constexpr int32_t kCake = calctest::kCake;
// Taxes added for these tests: a service charge of 5 % added to the price,
// a levy of 2 % (added, flags set per case) and a tourist tax of 3 %, whose
// rate no policy names for it.
constexpr int32_t kService = 2, kLevy = 3, kTouristRate = 4;
// The fiscal group "Bar" (VAT in the price, service on top) of water;
// bottles are of a group without a policy; paid by card, the service
// charge is exempt ("Staff").
constexpr int32_t kBottle = calctest::kBottle;

const std::string kTaxCatalogue =
    "INSERT INTO TAXES (SIFR, NAME, CODE, STATUS, FLAGS, PRIORITY, DBSTATUS) VALUES\n"
    "  (2, 'Service', 2, 3, 81, 20, 0), (3, 'Levy', 3, 3, 81, 30, 0), (4, 'Tourist', 4, 3, 81, 40, 0);\n"
    "INSERT INTO TAXRATES (SIFR, NAME, STATUS, TAX, TAXRATE, DBSTATUS) VALUES\n"
    "  (2, 'Service 5 %', 3, 2, 500, 0), (3, 'Levy 2 %', 3, 3, 200, 0), (4, 'Tourist 3 %', 3, 4, 300, 0);\n"
    "INSERT INTO TAXDISHTYPES (SIFR, NAME, CODE, STATUS, FLAGS, TAXCHAR, PRIORITY, DBSTATUS) VALUES\n"
    "  (2, 'Bar', 2, 3, 0, 66, 20, 0), (3, 'Unruled', 3, 3, 0, 67, 30, 0);\n"
    "INSERT INTO TAXDISHRULES (SIFR, CODE, STATUS, TAXDISHTYPE, PRIORITY, UOT, COT, PAYMENTMETHOD, DBSTATUS) VALUES\n"
    "  (2, 2, 3, 2, 10, 0, 0, 5, 0);\n"
    "INSERT INTO TAXRATEFIELDS (TAXRULE, TAX, TAXRATE, DBSTATUS) VALUES (2, 1, 1, 0), (2, 2, 2, 0);\n"
    "INSERT INTO TAXPAYTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Staff', 7, 3, 0);\n"
    "INSERT INTO TAXPAYRULES (SIFR, CODE, STATUS, TAXPAYTYPE, PRIORITY, UOT, COT, PAYMENTMETHOD, DBSTATUS) VALUES\n"
    "  (9, 9, 3, 1, 10, 0, 0, 8, 0);\n"
    "INSERT INTO TAXRATEFIELDS (TAXRULE, TAX, TAXRATE, DBSTATUS) VALUES (9, 2, 1, 0);\n"
    "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Charges', 1, 3, 0, 0);\n"
    "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
    "  CHARGEMENUITEM, DBSTATUS) VALUES (5, 'Bottle deposit', 5, 3, 1, 2560, 1, 0, 1, 3, 0);\n"
    "UPDATE CURRENCIES SET TAXPAYTYPE = 1 WHERE SIFR = 2;\n"
    "UPDATE MENUITEMS SET TAXDISHTYPE = 2 WHERE SIFR = 3;\n"
    "UPDATE MENUITEMS SET TAXDISHTYPE = 3 WHERE SIFR = 5;\n";

class TaxesTest : public calctest::CalcTest {
 protected:
  std::string ExtraCatalogue() override { return kTaxCatalogue + Extra(); }
  virtual std::string Extra() { return {}; }
  // The code of the coded error the calculation raises; 0 without one.
  int32_t CalculateError(TOrderBuilder& b) {
    try {
      Calculate(b);
    } catch (const ProcessErrorException& e) {
      return e.ErrorCode;
    }
    return 0;
  }
  static tPayBinding* Binding(TDish* dish) { return dish->GetPayBindings()->GetBinding(0); }
  static TTaxItem* TaxOf(tPayBinding* b, int32_t tax) { return b->GetTaxes()->FindTax(tax); }
  static void SetTaxFlags(int32_t tax, std::initializer_list<TTaxFlag> flags, TRoundRule rule = rrMath) {
    TTaxFlags set;
    for (TTaxFlag f : flags) set.Include(f);
    Tax(tax)->SetFlags(set);
    Tax(tax)->SetRoundMethod(rule);
  }
};

// ---- amounts

TEST_F(TaxesTest, RoundRulesAndTheirInversesGiveTheAmountsOfATax) {
  struct TCase {
    TRoundRule Rule, Inverse;
    int64_t Inside199, From1805, From1801;
  } cases[] = {
      // 1.99 holds a net of 1.80909: the net part is rounded the other way.
      {rrMath, rrMath, 18, 181, 180},
      {rrHalfDown, rrMath, 18, 180, 180},
      {rrAllUp, rrAllDown, 19, 181, 181},
      {rrAllDown, rrAllUp, 18, 180, 180},
      {rrBank, rrBank, 18, 180, 180},
  };
  TQV7Tax* vat = Tax(kVat);
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Rule));
    vat->SetRoundMethod(c.Rule);
    EXPECT_EQ(InverseTaxRounding(c.Rule), c.Inverse);
    EXPECT_EQ(TaxInsideSum(vat, 1000, 199), c.Inside199);
    EXPECT_EQ(TaxFromSum(vat, 1000, 1805), c.From1805);
    EXPECT_EQ(TaxFromSum(vat, 1000, 1801), c.From1801);
  }
  EXPECT_EQ(InverseTaxRounding(rrHalfRandom), rrHalfRandom);
  // 10 % inside 110.00 is 10.00; 10 % on 100.00 is 10.00.
  vat->SetRoundMethod(rrMath);
  EXPECT_EQ(TaxInsideSum(vat, 1000, 11000), 1000);
  EXPECT_EQ(TaxFromSum(vat, 1000, 10000), 1000);
  // Percent from total: 10 % of the total inside 110.00 is 11.00; the tax
  // that makes 10 % of the total on 100.00 is 11.11.
  SetTaxFlags(kVat, {tfPercentFromTotal});
  EXPECT_EQ(TaxInsideSum(vat, 1000, 11000), 1100);
  EXPECT_EQ(TaxFromSum(vat, 1000, 10000), 1111);
  EXPECT_EQ(TaxPercentFromTotal(1000, rrMath, 10000), 1111);
}

// ---- the frame's sums

TEST_F(TaxesTest, FrameSumsToTheCent) {
  struct TPosition {
    int32_t Tax;
    std::vector<TTaxFlag> Flags;
    int64_t Base, Sum;
  };
  struct TCase {
    const char* Name;
    int64_t Sum, Discounts;
    bool IncludedOnly, AllIncluded;
    std::vector<TPosition> Positions;
    int32_t Computed;
  } cases[] = {
      {"VAT inside, service on top", 1850, 0, false, false,
       {{kVat, {}, 1682, 168}, {kService, {tfAddToPrice}, 1850, 93}}, 2},
      {"the included-only pass stops before the service", 1850, 0, true, false,
       {{kVat, {}, 1682, 168}, {kService, {tfAddToPrice}, 0, 0}}, 1},
      {"a binding whose taxes are all included", 1850, 0, false, true,
       {{kVat, {}, 1602, 160}, {kService, {tfAddToPrice}, 1762, 88}}, 2},
      {"percent from total inside", 11000, 0, false, false, {{kVat, {tfPercentFromTotal}, 9900, 1100}}, 1},
      {"percent from total on top", 1000, 0, false, false, {{kService, {tfAddToPrice, tfPercentFromTotal}, 1000, 53}}, 1},
      {"an added tax that ignores the others after others", 1100, 0, false, false,
       {{kVat, {}, 1000, 100},
        {kService, {tfAddToPrice}, 1100, 55},
        {kLevy, {tfAddToPrice, tfIgnoreOtherTaxes}, 1000, 20}},
       3},
      {"the same tax without ignoring them", 1100, 0, false, false,
       {{kVat, {}, 1000, 100}, {kService, {tfAddToPrice}, 1100, 55}, {kLevy, {tfAddToPrice}, 1155, 23}}, 3},
      {"included taxes that ignore each other share the net base", 1120, 0, false, false,
       {{kVat, {}, 1000, 100}, {kLevy, {tfIgnoreOtherTaxes}, 1000, 20}}, 2},
      {"... with the first from the total", 1000, 0, false, false,
       {{kVat, {tfPercentFromTotal}, 884, 98}, {kLevy, {tfIgnoreOtherTaxes}, 884, 18}}, 2},
      {"an added tax that ignores discounts", 900, -100, false, false,
       {{kService, {tfAddToPrice, tfIgnoreDiscounts}, 1000, 50}, {kLevy, {tfAddToPrice}, 950, 19}}, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTaxFrame frame;
    for (const TPosition& p : c.Positions) {
      TTaxFlags flags;
      for (TTaxFlag f : p.Flags) flags.Include(f);
      flags.Include(tfRound);
      Tax(p.Tax)->SetFlags(flags);
      auto* rate = dynamic_cast<TTaxRateItem*>(FindReferentItem(36, p.Tax, true));
      frame.Pos[size_t(frame.Count++)].Choice = {Tax(p.Tax), rate->GetTaxRate(), rate->GetIdent()};
    }
    EXPECT_EQ(CalcFrameSums(frame, c.Sum, c.Discounts, c.IncludedOnly, c.AllIncluded), c.Computed);
    for (int32_t k = 0; k < c.Computed; ++k) {
      EXPECT_EQ(frame.Pos[size_t(k)].Base, c.Positions[size_t(k)].Base) << k;
      EXPECT_EQ(frame.Pos[size_t(k)].Sum, c.Positions[size_t(k)].Sum) << k;
    }
  }
  TTaxFrame negative;
  negative.Pos[0].Choice = {Tax(kVat), 1000, 1};
  negative.Count = 1;
  try {
    CalcFrameSums(negative, -10, 0, false, false);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Sum for tax<0"), std::string::npos) << e.what();
  }
}

// ---- the taxes of a binding and a receipt

TEST_F(TaxesTest, BindingsCarryTheirPolicysTaxesAndPayForThemOnTheReceipt) {
  TOrderBuilder b(101, 256, 1);
  TOrderSession* kitchen = b.Session();
  TDish* water = b.Dish(kitchen, kWater, 2 * kOne);
  TDish* soup = b.Dish(kitchen, kSoup);
  b.Pay(b.Session(), kCash, 868);
  tPrintCheckItem* receipt = Calculate(b);
  ASSERT_NE(receipt, nullptr);
  // Water (3.98): VAT inside, service 5 % added on top of the price.
  tPayBinding* w = Binding(water);
  ASSERT_EQ(w->GetTaxes()->GetCount(), 2);
  EXPECT_EQ(TaxOf(w, kVat)->Sum, 36);
  EXPECT_EQ(TaxOf(w, kVat)->BaseForTax, 362);
  EXPECT_EQ(TaxOf(w, kService)->Sum, 20);
  EXPECT_EQ(TaxOf(w, kService)->BaseForTax, 398);
  EXPECT_EQ(TaxOf(w, kService)->NationalSum, 20);
  EXPECT_TRUE(TaxOf(w, kService)->TaxFlags.Contains(tfAddToPrice));
  EXPECT_EQ(w->GetPaySum(), 418);
  EXPECT_EQ(w->PaymentMethod, 5);
  // Soup (4.50): VAT only.
  tPayBinding* s = Binding(soup);
  ASSERT_EQ(s->GetTaxes()->GetCount(), 1);
  EXPECT_EQ(TaxOf(s, kVat)->Sum, 41);
  EXPECT_EQ(s->GetPaySum(), 450);
  EXPECT_EQ(s->PaymentMethod, 4);
  // The receipt: 8.48 of dishes, 0.20 of it added, bound to its cash.
  EXPECT_EQ(receipt->GetTaxSum(), 97);
  EXPECT_EQ(receipt->GetTaxSumAdded(), 20);
  EXPECT_EQ(receipt->GetCurrLine(0)->GetBindedSum(), 868);
  // A second calculation gives the same taxes, not twice; it binds the open
  // dish anew, so the binding is looked up again.
  Calculate(b);
  w = Binding(water);
  EXPECT_EQ(w->GetTaxes()->GetCount(), 2);
  EXPECT_EQ(w->GetPaySum(), 418);
}

TEST_F(TaxesTest, PerDishAndPooledTaxesLevelTheirParts) {
  // Three cakes (5.25 each): 0.48 of VAT inside each; pooled, 15.75 holds
  // 1.43.
  struct TCase {
    bool PerDish;
    int64_t Total;
    std::vector<int64_t> Parts;
  } cases[] = {{true, 144, {48, 48, 48}}, {false, 143, {48, 48, 47}}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.PerDish);
    SetTaxFlags(kVat, c.PerDish ? std::initializer_list<TTaxFlag>{tfForEachDish} : std::initializer_list<TTaxFlag>{},
                rrHalfDown);
    TOrderBuilder b(101, 256, 1);
    TOrderSession* kitchen = b.Session();
    std::vector<TDish*> cakes;
    for (int i = 0; i < 3; ++i) cakes.push_back(b.Dish(kitchen, kCake));
    b.Pay(b.Session(), kCash, 1575);
    tPrintCheckItem* receipt = Calculate(b);
    EXPECT_EQ(receipt->GetTaxSum(), c.Total);
    for (size_t i = 0; i < cakes.size(); ++i) {
      TTaxItem* vat = TaxOf(Binding(cakes[i]), kVat);
      EXPECT_EQ(vat->Sum, c.Parts[i]) << i;
      EXPECT_EQ(vat->BaseForTax + vat->Sum, 525) << i;
    }
  }
}

TEST_F(TaxesTest, ADishSharedByTwoLinesIsTaxedAsAWhole) {
  TOrderBuilder b(101, 256, 1);
  TDish* cake = b.Dish(b.Session(), kCake);
  TOrderSession* pays = b.Session();
  b.Pay(pays, kCash, 300);
  b.Pay(pays, kCard, 225);
  tPrintCheckItem* receipt = Calculate(b);
  // The loop left 3.00 of the cake on the cash line and 2.25 on the card.
  tPayBinding* onCash = nullptr;
  tPayBinding* onCard = nullptr;
  for (int32_t i = 0; i < cake->GetPayBindings()->GetCount(); ++i) {
    tPayBinding* binding = cake->GetPayBindings()->GetBinding(i);
    (binding->GetCurrLine() == receipt->GetCurrLine(0) ? onCash : onCard) = binding;
  }
  ASSERT_TRUE(onCash && onCard);
  ASSERT_EQ(onCard->GetCurrLine(), receipt->GetCurrLine(1));
  // On their own 3.00 and 2.25 hold 0.27 and 0.20; the cake holds 0.48.
  EXPECT_EQ(TaxOf(onCash, kVat)->Sum + TaxOf(onCard, kVat)->Sum, 48);
  EXPECT_EQ(TaxOf(onCash, kVat)->Sum, 27);
  EXPECT_EQ(TaxOf(onCash, kVat)->BaseForTax + TaxOf(onCash, kVat)->Sum, 300);
  EXPECT_EQ(TaxOf(onCard, kVat)->BaseForTax + TaxOf(onCard, kVat)->Sum, 225);
}

TEST_F(TaxesTest, NationalAmountsFollowTheReceiptsBasicRate) {
  // Dollars are the order's basic currency (1.2500 to the national cash,
  // rounded to 0.10): the soup's VAT of 0.41 is 0.40 in dollars and 0.50
  // in the national currency.
  TOrderBuilder b(101, 256, 1);
  b.Order->iBasicCurrency = kDollar;
  TDish* soup = b.Dish(b.Session(), kSoup);
  b.Pay(b.Session(), kDollar, 450);
  tPrintCheckItem* receipt = Calculate(b);
  EXPECT_EQ(receipt->BasicRate, 12500);
  TTaxItem* vat = TaxOf(Binding(soup), kVat);
  EXPECT_EQ(vat->Sum, 40);
  EXPECT_EQ(vat->BaseForTax, 410);
  EXPECT_EQ(vat->NationalSum, 50);
}

TEST_F(TaxesTest, TheFramesChoiceOfTaxes) {
  // Paid by card (tax payment type "Staff"), the water loses its service
  // charge and takes the exemption's payment kind.
  {
    TOrderBuilder b(101, 256, 1);
    TDish* water = b.Dish(b.Session(), kWater);
    b.Pay(b.Session(), kCard, 199);
    Calculate(b);
    tPayBinding* w = Binding(water);
    ASSERT_EQ(w->GetTaxes()->GetCount(), 1);
    EXPECT_EQ(TaxOf(w, kService), nullptr);
    EXPECT_EQ(w->PaymentMethod, 8);
  }
  // Water charged through an operation outside the fiscal receipt (a
  // deposit) carries no taxes at all.
  {
    TOrderBuilder b(101, 256, 1);
    TOrderSession* session = b.Session();
    TDish* water = b.Dish(session, kWater);
    auto* deposit = b.Line(session, static_cast<tChargeLine*>(TCheckItem::CreateWithSifr(tChargeLine::ClassInfo(), 5)));
    water->SetChargeLine(deposit);
    water->SetPrice(199);
    b.Pay(b.Session(), kCash, 199);
    Calculate(b);
    ASSERT_NE(Binding(water)->GetCurrLine(), nullptr);
    EXPECT_EQ(Binding(water)->GetTaxes()->GetCount(), 0);
    EXPECT_EQ(Binding(water)->GetPaySum(), 199);
  }
  struct TCase {
    const char* Name;
    int32_t BindingMode;
    int32_t Dish;
    int32_t VatRate;
    int32_t Error;
  } errors[] = {
      {"an exempted added tax in proportional binding", 1, kWater, 1, 3088},
      {"a fiscal group without a policy", 0, kBottle, 1, 3102},
      {"a policy charging the VAT at another tax's rate", 0, kWater, kTouristRate, 3030},
  };
  auto* policy = dynamic_cast<TTaxDishRule*>(FindReferentItem(37, 2, true));
  for (const TCase& c : errors) {
    SCOPED_TRACE(c.Name);
    SetParam(354, c.BindingMode);
    policy->SetRateOf(kVat, c.VatRate);
    TOrderBuilder b(101, 256, 1);
    b.Dish(b.Session(), c.Dish);
    b.Pay(b.Session(), kCard, 199);
    EXPECT_EQ(CalculateError(b), c.Error);
  }
}

class TaxLimitTest : public TaxesTest {
 protected:
  // Nine more taxes of 1 % each, added, all charged on water.
  std::string Extra() override {
    std::string sql;
    for (int i = 10; i < 19; ++i) {
      const std::string n = std::to_string(i);
      sql += "INSERT INTO TAXES (SIFR, NAME, CODE, STATUS, FLAGS, PRIORITY, DBSTATUS) VALUES (" + n + ", 'T" + n +
             "', " + n + ", 3, 81, " + std::to_string(100 + i) + ", 0);\n";
      sql += "INSERT INTO TAXRATES (SIFR, NAME, STATUS, TAX, TAXRATE, DBSTATUS) VALUES (" + n + ", 'R" + n + "', 3, " +
             n + ", 100, 0);\n";
      sql += "INSERT INTO TAXRATEFIELDS (TAXRULE, TAX, TAXRATE, DBSTATUS) VALUES (2, " + n + ", " + n + ", 0);\n";
    }
    return sql;
  }
};

TEST_F(TaxLimitTest, ABindingHoldsEightTaxesAtMost) {
  TOrderBuilder b(101, 256, 1);
  TDish* water = b.Dish(b.Session(), kWater);
  b.Pay(b.Session(), kCash, 300);
  Calculate(b);
  tPayBinding* w = Binding(water);
  // VAT, service and the first six of the nine.
  ASSERT_EQ(w->GetTaxes()->GetCount(), 8);
  EXPECT_NE(TaxOf(w, 15), nullptr);
  EXPECT_EQ(TaxOf(w, 16), nullptr);
}

}  // namespace taxes_test
}  // namespace
}  // namespace qv
