// Binding to a currency line, the merge of bindings with their discount and
// tax parts, and money over-paid in a tip currency turned into a tip, on the
// shared calculation world.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "calc/bindmerge.h"
#include "calc/calc_fixture.h"
#include "catalogue/discounts.h"

namespace qv {
namespace {
namespace bindmerge_test {

using calctest::kCard;
using calctest::kCash;
using calctest::kSoup;
using calctest::kSteak;
using calctest::kVat;
using calctest::TOrderBuilder;

constexpr int64_t kOne = TOrderBuilder::kOne;
constexpr int32_t kTenPercent = 1, kTip = 3, kNotMarkup = 4, kDishTip = 5, kInactiveTip = 7;

class BindMergeTest : public calctest::CalcTest {
 protected:
  std::string ExtraCatalogue() override {
    // Card over-payments become the "Tip" markup, charged through the Tip
    // menu item; cards give no change.
    return "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Discounts', 1, 3, 0, 0);\n"
           "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, TAXDISHTYPE, DBSTATUS) VALUES\n"
           "  (6, 'Tip', 106, 3, 1, 1, 0);\n"
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
           "  CHARGEMENUITEM, DBSTATUS) VALUES (1, 'Ten percent', 11, 3, 1, 2048, 0, 1, 1, 0, 0),\n"
           "  (3, 'Tip', 13, 3, 1, 2048, 1, 0, 1, 6, 0), (4, 'Cover', 14, 3, 1, 2048, 0, 0, 1, 6, 0),\n"
           "  (5, 'Dish tip', 15, 3, 1, 1, 1, 0, 1, 6, 0), (7, 'Old tip', 17, 2, 1, 2048, 1, 0, 1, 6, 0);\n"
           "UPDATE CURRENCIES SET TIPCHARGE = 3, FLAGS = 65536 WHERE SIFR = 2;\n";
  }
  static tPayBinding* First(TDish* dish) { return dish->GetPayBindings()->GetBinding(0); }
};

// Over-paid by card, the rest of a receipt becomes the tip markup: its
// charge dish takes the amount and is bound to the card, and the tip is
// spread over the dishes the card pays in proportion to their prices.
TEST_F(BindMergeTest, AnOverPaidReceiptTurnsTheRestIntoATip) {
  TOrderBuilder b(101, 256, 1);
  TOrderSession* kitchen = b.Session();
  TDish* soups = b.Dish(kitchen, kSoup, 2 * kOne);
  TDish* steak = b.Dish(kitchen, kSteak);
  b.Pay(b.Session(), kCard, 2350);
  tPrintCheckItem* receipt = Calculate(b);
  TCheckCurrLine* card = receipt->GetCurrLine(0);
  tChargeLine* tip = FindTipChargeLine(&b.Sessions, 0, kTip);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->ChargeSource, chsChangeTip);
  TDish* tipDish = tip->FindChargeDish();
  ASSERT_NE(tipDish, nullptr);
  EXPECT_EQ(tipDish->PRListSum, 250);
  EXPECT_EQ(First(tipDish)->GetCurrLine(), card);
  EXPECT_EQ(card->GetBindedSum(), 2350);
  EXPECT_EQ(card->GetUnbindedSum(), 0);
  // 2.50 over 9.00 and 12.00, the last taking what is left.
  TDiscPartItem* onSoups = First(soups)->GetDiscParts()->FindByDiscount(tip);
  TDiscPartItem* onSteak = First(steak)->GetDiscParts()->FindByDiscount(tip);
  ASSERT_TRUE(onSoups && onSteak);
  EXPECT_EQ(onSoups->Sum, 107);
  EXPECT_EQ(onSteak->Sum, 143);
  // A tip keeps its taxes inside its price.
  for (int32_t i = 0; i < First(tipDish)->GetTaxes()->GetCount(); ++i)
    EXPECT_FALSE(First(tipDish)->GetTaxes()->GetTax(i)->TaxFlags.Contains(tfAddToPrice));
  EXPECT_EQ(First(tipDish)->GetPaySum(), 250);
  // Calculated again, the tip stands: no second tip line, nothing left over.
  receipt = Calculate(b);
  EXPECT_EQ(FindTipChargeLine(&b.Sessions, 0, kTip), tip);
  EXPECT_EQ(tipDish->PRListSum, 250);
  EXPECT_EQ(receipt->GetCurrLine(0)->GetUnbindedSum(), 0);
  int32_t tips = 0;
  for (int32_t i = 0; i < b.Sessions.GetLineCount(); ++i)
    if (auto* line = dynamic_cast<tChargeLine*>(b.Sessions.GetLine(i)); line && line->ChargeSource == chsChangeTip) ++tips;
  EXPECT_EQ(tips, 1);
}

TEST_F(BindMergeTest, OutsideACalculationTheWholeRestBecomesTipAndTheReceiptSaysSo) {
  TOrderBuilder b(101, 256, 1);
  TDish* soup = b.Dish(b.Session(), kSoup);
  b.Pay(b.Session(), kCash, 500);
  tPrintCheckItem* receipt = Calculate(b);
  // Cash keeps its change: nothing becomes tip in the calculation.
  EXPECT_EQ(FindTipChargeLine(&b.Sessions, 0, kTip), nullptr);
  EXPECT_EQ(receipt->GetCurrLine(0)->GetUnbindedSum(), 50);
  // Without a calculator the basic currency's tip markup takes it.
  Currency(kCash)->FTipCharge = TLinkToDiscount(kTip);
  EXPECT_TRUE(ChangeToTip(receipt, State, nullptr));
  EXPECT_TRUE(receipt->WasAllChangeToTip);
  tChargeLine* tip = FindTipChargeLine(&b.Sessions, 0, kTip);
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(tip->FindChargeDish()->PRListSum, 50);
  EXPECT_EQ(receipt->GetCurrLine(0)->GetUnbindedSum(), 0);
  EXPECT_EQ(First(soup)->GetDiscParts()->FindByDiscount(tip)->Sum, 50);
}

TEST_F(BindMergeTest, WhetherACurrencyTurnsChangeIntoTip) {
  TOrderBuilder b(101, 256, 1);
  b.Dish(b.Session(), kSoup);
  struct TCase {
    const char* Name;
    int32_t Currency;
    int32_t TipDiscount;
    bool Can;
  } cases[] = {
      {"no tip markup", kCash, 0, false},
      {"a tip markup", kCard, kTip, true},
      {"a discount, not a markup", kCard, kNotMarkup, false},
      {"no such discount", kCard, 99, false},
      // The rules of adding discounts decide beyond the markup itself.
      {"a tip markup for dishes only", kCard, kDishTip, false},
      {"an inactive tip markup", kCard, kInactiveTip, false},
  };
  // As the suitability rules ask: with the order current in the cash state.
  State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
  for (const TCase& c : cases) {
    Currency(c.Currency)->FTipCharge = TLinkToDiscount(c.TipDiscount);
    EXPECT_EQ(CanChangeToTip(&b.Sessions, State, 0, Currency(c.Currency)), c.Can) << c.Name;
  }
  // The tip line of a seat is found by its seat and markup.
  Currency(kCard)->FTipCharge = TLinkToDiscount(kTip);
  b.Pay(b.Session(), kCard, 500);
  Calculate(b);
  ASSERT_NE(FindTipChargeLine(&b.Sessions, 0, kTip), nullptr);
  EXPECT_EQ(FindTipChargeLine(&b.Sessions, 1, kTip), nullptr);
  EXPECT_EQ(FindTipChargeLine(&b.Sessions, 0, kNotMarkup), nullptr);
  EXPECT_TRUE(CanChangeToTip(&b.Sessions, State, 0, Currency(kCard)));
}

// A binding bound to a line that already holds another binding of its dish
// and seat becomes one binding with both sums, taxes and discount parts.
TEST_F(BindMergeTest, TwoBindingsOfADishAndSeatOnOneLineMerge) {
  for (bool withCalculator : {true, false}) {
    SCOPED_TRACE(withCalculator);
    TOrderBuilder b(101, 256, 1);
    TDish* steak = b.Dish(b.Session(), kSteak, 2 * kOne);
    b.Pay(b.Session(), kCash, 2400);
    tPrintCheckItem* receipt = Prepare(b);
    TCheckCurrLine* cash = receipt->GetCurrLine(0);
    TDiscountItem* line = DishDiscount(b, steak, kTenPercent);
    tPayBinding* first = First(steak);
    auto* second = new tPayBinding;
    steak->GetPayBindings()->Add(second);
    Working->MoveBindingAmount(second, first, 0, 1200);
    Working->CalcBindingTaxes(first, false);
    Working->CalcBindingTaxes(second, false);
    DiscountPart(first, line, -120);
    DiscountPart(second, line, -120);
    BindToCurrLine(first, cash, false, withCalculator ? Working : nullptr);
    BindToCurrLine(second, cash, false, withCalculator ? Working : nullptr);
    ASSERT_EQ(steak->GetPayBindings()->GetCount(), 1);
    EXPECT_EQ(First(steak), second);
    EXPECT_EQ(second->GetPriceSum(), 2400);
    EXPECT_EQ(second->Quantity, 2 * kOne);
    ASSERT_EQ(second->GetDiscParts()->GetCount(), 1);
    EXPECT_EQ(second->GetDiscParts()->GetPart(0)->Sum, -240);
    EXPECT_EQ(second->GetDiscParts()->GetPart(0)->DiscountQnt, 2 * kOne);
    ASSERT_EQ(second->GetTaxes()->GetCount(), 1);
    EXPECT_EQ(second->GetTaxes()->FindTax(kVat)->Sum, 218);
    EXPECT_EQ(second->GetPaySum(), 2160);
    EXPECT_EQ(cash->GetBindedSum(), 2160);
    // The merged part stays known to its line's sum; the part that went
    // took its record with it.
    TDiscPartInfos& infos = Working->FindDiscountSum(line)->Parts;
    EXPECT_EQ(infos.Count(), 1);
    EXPECT_NE(infos.FindByPart(second->GetDiscParts()->GetPart(0)), nullptr);
  }
}

TEST_F(BindMergeTest, MergesThatBreakTheCalculation) {
  TOrderBuilder b(101, 256, 1);
  TDish* steak = b.Dish(b.Session(), kSteak);
  TDish* soup = b.Dish(b.Session(), kSoup);
  Prepare(b);
  auto message = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const EAssertionFailed& e) {
      return e.what();
    }
    return {};
  };
  // A part of a discount line unknown to the calculation.
  tPayBinding* source = First(steak);
  auto* target = new tPayBinding;
  steak->GetPayBindings()->Add(target);
  auto* stray = static_cast<TDiscountItem*>(TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(), kTenPercent));
  steak->GetDiscounts()->Add(stray);
  stray->SetSession(b.Sessions.GetSession(0));
  AddDiscPart(source, stray)->Sum = TMoney(-10);
  EXPECT_NE(message([&] { MergeDiscParts(target, source, Working); }).find("no discount sum"), std::string::npos);
  // One tax at two rates.
  auto* vatA = new TTaxItem;
  vatA->Sifr = kVat;
  vatA->SetTaxRate(1000);
  target->GetTaxes()->Add(vatA);
  auto* vatB = new TTaxItem;
  vatB->Sifr = kVat;
  vatB->SetTaxRate(1800);
  source->GetTaxes()->Add(vatB);
  EXPECT_NE(message([&] { MergeTaxes(target, source); }).find("two rates"), std::string::npos);
  // Discounts beyond the price.
  tPayBinding* small = First(soup);
  TDiscountItem* big = DishDiscount(b, soup, kTenPercent);
  auto* other = new tPayBinding;
  soup->GetPayBindings()->Add(other);
  DiscountPart(other, big, -600);
  EXPECT_NE(message([&] { MergeBindings(small, other, Working); }).find("Negative sum to pay"), std::string::npos);
  // A part for another dish's discount line.
  EXPECT_NE(message([&] { AddDiscPart(First(soup), stray); }).find("other than the binding's"), std::string::npos);
}

}  // namespace bindmerge_test
}  // namespace
}  // namespace qv
