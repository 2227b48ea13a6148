// The binding loop on the shared calculation world: every line bound to
// exactly its amount (one currency, several, coins that round, over- and
// under-payment, proportional binding), the escalation to an unlimited
// calculation currency and base currency, a rest absorbed by a discount
// part or left, an over-bound edge that pays nothing, dishes and receipts
// of no sum, the bonus of parameter 378 and the end of a loop that cannot
// settle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/bindmerge.h"
#include "calc/calc_fixture.h"

namespace qv {
namespace {
namespace calcloop_test {

using calctest::kCake;
using calctest::kCard;
using calctest::kCash;
using calctest::kDollar;
using calctest::kSoup;
using calctest::kSteak;
using calctest::TOrderBuilder;

// Quantities in these tests are given in the builder's unit: kOne is one whole dish and kOne / 2
// is half a dish.
constexpr int64_t kOne = TOrderBuilder::kOne;
constexpr int32_t kBread = 6;

// Fixture for tests that work at two depths. Some build an order with TOrderBuilder, run the whole
// calculation and read the resulting receipt lines. Others stop after Prepare, which leaves a
// receipt with its lines and one binding per dish, then bind and set sums by hand and call one
// step of Working directly. Money is in hundredths: the soup costs 450, the steak 1200 and the
// water 199.
class CalcLoopTest : public calctest::CalcTest {
 protected:
  // The numbers here are relied on by the tests: item 6 is kBread, discount 1 is the one put on
  // dishes, 2 is the rounding markup and 3 the rounding discount. The four parameters start at 0,
  // and a test switches one on with SetParam.
  std::string ExtraCatalogue() override {
    // Bread costs nothing; parameter 378 is the bonus to share; a discount.
    return "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, TAXDISHTYPE, DBSTATUS) VALUES\n"
           "  (6, 'Bread', 106, 3, 1, 1, 0);\n"
           "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES\n"
           "  (6, 6, 1, 1, 0, 0, 0);\n"
           "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, STRINGVALUE,\n"
           "  ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES\n"
           "  (378, 'Bonus', 1, 'BonusAmount', 1, 0, 0, '', '', 0, 0, 0, 0, 0, 0),\n"
           "  (275, 'Rounding discount', 1, 'RoundDiscount', 1, 0, 0, '', '', 0, 0, 0, 0, 0, 0),\n"
           "  (276, 'Rounding markup', 1, 'RoundMarkup', 1, 0, 0, '', '', 0, 0, 0, 0, 0, 0),\n"
           "  (167, 'Zero pay currency', 1, 'ZeroPayCurrency', 1, 0, 0, '', '', 0, 0, 0, 0, 0, 0);\n"
           "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Discounts', 1, 3, 0, 0);\n"
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
           "  DBSTATUS) VALUES (1, 'Ten percent', 11, 3, 1, 2048, 0, 1, 1, 0),\n"
           "  (2, 'Rounding up', 31, 3, 1, 2050, 1, 0, 2, 0), (3, 'Rounding down', 32, 3, 1, 2050, 0, 0, 1, 0);\n";
  }
  // The parameters live in the world the tests share, so a value left behind would change the next
  // test; 354 left at 1, for instance, would keep binding proportional. Resetting here rather than
  // at the end of a test also covers a test that an ASSERT ends early.
  void TearDown() override {
    SetParam(354, 0);
    SetParam(378, 0);
    SetParam(275, 0);
    SetParam(276, 0);
    SetParam(167, 0);
    CalcTest::TearDown();
  }
  // What each line holds: its currency and bound sum, in list order.
  static std::vector<std::pair<int32_t, int64_t>> Bound(tPrintCheckItem* receipt) {
    // The sums are the bound ones in base currency, not the tendered amounts, so 8.00 dollars
    // appear as 1000. Two lines of the same currency stay two entries.
    std::vector<std::pair<int32_t, int64_t>> lines;
    for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i)
      lines.push_back({receipt->GetCurrLine(i)->Sifr, receipt->GetCurrLine(i)->GetBindedSum().value});
    return lines;
  }
  // Adds up the price that no line has taken yet, over the dishes of the order. Lines that are no
  // dishes and dishes without bindings are skipped, so a zero says nothing about a dish that was
  // not prepared.
  static int64_t Unpaid(TOrderBuilder& b) {
    int64_t unpaid = 0;
    for (int32_t i = 0; i < b.Sessions.GetLineCount(); ++i)
      if (auto* dish = dynamic_cast<TDish*>(b.Sessions.GetLine(i)); dish && dish->GetPayBindings())
        unpaid += TCalculator::GetUnboundPriceSum(dish->GetPayBindings(), 0).value;
    return unpaid;
  }
  // Counts the bindings that sit on a line, not the distinct lines: two parts of a dish on the
  // same line would count as two.
  static int32_t LinesOf(TDish* dish) {
    int32_t lines = 0;
    for (int32_t i = 0; i < dish->GetPayBindings()->GetCount(); ++i)
      if (dish->GetPayBindings()->GetBinding(i)->GetCurrLine()) ++lines;
    return lines;
  }
};

// Runs the whole calculation per case and compares the lines, the unpaid rest and the final loop
// state. In the case of two currencies the dishes cost 450 + 1200 + 525 = 2175: cash of 1000 takes
// the soup and 550 of the steak, and the card takes the other 650 and the cake, 1175 together.
TEST_F(CalcLoopTest, EveryLineEndsBoundToExactlyItsAmount) {
  struct TPay {
    int32_t Currency;
    // In hundredths of the payment's own currency, whereas the expected lines below are in base
    // currency: 800 dollar cents at 1.25 are 1000. A payment of 797 is worth 996.25, yet its line
    // must also end at 1000, what the cash leaves of 1650.
    int64_t Amount;
  };
  struct TCase {
    const char* Name;
    std::vector<int32_t> Dishes;
    std::vector<TPay> Pays;
    // Goes into parameter 354: with 0 the lines are filled one after another, with 1 each line
    // takes a share of each dish.
    int32_t BindingMode;
    // Expected currency and bound sum in list order. An over-paid line shows just what it was
    // needed for: of the card's 500 only 150 are bound after 300 in cash for a soup of 450.
    std::vector<std::pair<int32_t, int64_t>> Lines;
    uint8_t State;
    // 0 when the payments given are enough. With 300 and 200 paid against 1650, the missing 1150
    // need a new open cash line and the value is 5; the cash line already paid keeps its 300.
    uint8_t Escalated;
  } const cases[] = {
      {"the base currency alone finishes in the first pass", {kSoup, kSteak}, {{kCash, 1650}}, 0, {{kCash, 1650}}, 2, 0},
      {"two currencies share the edge dish",
       {kSoup, kSteak, kCake},
       {{kCash, 1000}, {kCard, 1175}},
       0,
       {{kCash, 1000}, {kCard, 1175}},
       2,
       0},
      {"dollars (1.25, coins of 0.10) and cash", {kSoup, kSteak}, {{kDollar, 800}, {kCash, 650}}, 0,
       {{kDollar, 1000}, {kCash, 650}}, 2, 0},
      {"a rest the dollars' coins cannot pay is the dollars' rounding", {kSoup, kSteak}, {{kCash, 650}, {kDollar, 797}},
       0, {{kCash, 650}, {kDollar, 1000}}, 2, 0},
      {"over-payment stays unbound on the last line", {kSoup}, {{kCash, 300}, {kCard, 500}}, 0, {{kCash, 300}, {kCard, 150}}, 2, 0},
      {"under-payment: an open base-currency line takes the rest, last",
       {kSoup, kSteak},
       {{kCash, 300}, {kCard, 200}},
       0,
       {{kCash, 300}, {kCard, 200}, {kCash, 1150}},
       2,
       5},
      {"proportional binding moves no edge", {kSoup, kSteak}, {{kCash, 1000}, {kCard, 650}}, 1,
       {{kCash, 1000}, {kCard, 650}}, 2, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Set before the calculation and on each pass, so that a case does not inherit the mode of the
    // one before it.
    SetParam(354, c.BindingMode);
    TOrderBuilder b(101, 256, 1);
    TOrderSession* kitchen = b.Session();
    for (int32_t item : c.Dishes) b.Dish(kitchen, item);
    // Payments go into a session of their own, after the dishes; their order there is the order of
    // the receipt lines compared below.
    TOrderSession* pays = b.Session();
    for (const TPay& p : c.Pays) b.Pay(pays, p.Currency, p.Amount);
    tPrintCheckItem* receipt = Calculate(b);
    ASSERT_NE(receipt, nullptr);
    EXPECT_EQ(Bound(receipt), c.Lines);
    EXPECT_EQ(Unpaid(b), 0);
    EXPECT_EQ(Working->StepState[0], c.State);
    EXPECT_EQ(Working->Escalated[0], c.Escalated);
    // Matching sums are not enough: a line must also carry no leftover difference that a
    // correction step would still have to settle.
    for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i) EXPECT_EQ(receipt->GetCurrLine(i)->Disballance, 0) << i;
    if (c.BindingMode == 1) {
      // Each line binds its share of every dish.
      auto* soup = dynamic_cast<TDish*>(kitchen->GetLines()->GetItem(0));
      // This is what tells the modes apart. Filled one after another, the soup's 450 would fit
      // whole into the 1000 of cash and sit on one line; proportional binding splits it between
      // cash and card.
      EXPECT_EQ(LinesOf(soup), 2);
    }
  }
}

// The payment covers 300 of the soup's 450, so the loop has to open a line for the rest. Given a
// calculation currency it opens that one and stops at 4, without going on to the base currency,
// which is 5.
TEST_F(CalcLoopTest, TheCalculationCurrencyBecomesUnlimitedBeforeTheBaseCurrency) {
  TOrderBuilder b(101, 256, 1);
  b.Dish(b.Session(), kSoup);
  b.Pay(b.Session(), kCash, 300);
  // The steps are written out here because the calculation currency has to be handed to CalcOrder.
  // The current order is set before the calculator is created, and Working is taken from that
  // calculator so that its escalation can be read afterwards.
  State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
  Calculator = CreateOrderCalculator(b.Order, State);
  Working = Calc(Calculator);
  tPrintCheckItem* receipt = Calculator->CalcOrder(&b.Sessions, State, Currency(kDollar), 0);
  // What the cash leaves goes to the dollars the guest wants to pay with.
  ASSERT_EQ(receipt->GetCurrLineCount(), 2);
  EXPECT_EQ(Bound(receipt), (std::vector<std::pair<int32_t, int64_t>>{{kCash, 300}, {kDollar, 150}}));
  // An unlimited line has no paid amount to cap it; it takes what is left, here 450 - 300 = 150 in
  // base currency.
  EXPECT_TRUE(receipt->GetCurrLine(1)->Unlimited);
  EXPECT_EQ(Working->Escalated[0], 4);
  EXPECT_EQ(Unpaid(b), 0);
}

// Seat 1 owes 450 and pays 200 + 250, seat 2 owes 1200 and pays it by card. Both seats pay by
// card, so binding across seats would show up as wrong sums on the card lines.
TEST_F(CalcLoopTest, BySeatsEachSeatIsBoundOnItsOwn) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  b.Dish(kitchen, kSoup, kOne, 1);
  b.Dish(kitchen, kSteak, kOne, 2);
  TOrderSession* pays = b.Session();
  b.Pay(pays, kCash, 200, 1);
  b.Pay(pays, kCard, 250, 1);
  b.Pay(pays, kCard, 1200, 2);
  State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
  Calculator = CreateOrderCalculator(b.Order, State);
  std::vector<tPrintCheckItem*> receipts;
  Calculator->CalcOrderBySeats(&b.Sessions, State, nullptr, 0, receipts);
  // Stops the test before receipts[0] and receipts[1] are read from a list that may be shorter.
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(Bound(receipts[0]), (std::vector<std::pair<int32_t, int64_t>>{{kCash, 200}, {kCard, 250}}));
  EXPECT_EQ(Bound(receipts[1]), (std::vector<std::pair<int32_t, int64_t>>{{kCard, 1200}}));
  EXPECT_EQ(Unpaid(b), 0);
}

// The rest is added to the signed discount part: 3 turns -100 into -97, so the dish pays 3 more,
// and -3 turns it into -103. A rest equal to the part is refused as well: 100 against -100 would
// use the discount up, so the part and the rest both stay.
TEST_F(CalcLoopTest, ARestGoesIntoADiscountPartOnlyWhenThePartIsLarger) {
  struct TCase {
    int64_t Rest;
    int64_t Part;
    int64_t PartAfter;
    int64_t Left;
  } const cases[] = {{3, -100, -97, 0}, {-3, -100, -103, 0}, {100, -100, -100, 100}, {150, -100, -100, 150}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rest);
    TOrderBuilder b(101, 256, 1);
    TDish* soup = b.Dish(b.Session(), kSoup);
    b.Pay(b.Session(), kCash, 450);
    tPrintCheckItem* receipt = Prepare(b);
    TCheckCurrLine* line = receipt->GetCurrLine(0);
    tPayBinding* binding = soup->GetPayBindings()->GetBinding(0);
    TDiscountItem* discount = DishDiscount(b, soup, 1);
    // The discount line and its part in the binding start at the same amount, so the checks below
    // can show that both move together.
    discount->CalcAmount = TMoney(c.Part);
    DiscountPart(binding, discount, c.Part);
    BindToCurrLine(binding, line, false, Working);
    // The difference is set by hand and does not follow from the payment, which lets the
    // correction step be tested without the loop that would lead to it.
    line->Disballance = TMoney(c.Rest);
    TMoney unpaid(0);
    TDiscountItem* remembered = nullptr;
    Working->TryCorrectDisballance(&b.Sessions, line, Working, unpaid, remembered, 0);
    EXPECT_EQ(binding->GetDiscParts()->GetPart(0)->Sum, c.PartAfter);
    EXPECT_EQ(line->Disballance, c.Left);
    // The discount that took the rest is handed back through the reference argument; when nothing
    // was moved it stays null.
    EXPECT_EQ(remembered, c.Left == 0 ? discount : nullptr);
    EXPECT_EQ(discount->CalcAmount, c.Left == 0 ? c.PartAfter : c.Part);
  }
}

// The active rounding lines of the order: discount ident and amount.
std::vector<std::pair<int32_t, int64_t>> RoundingLines(TOrderBuilder& b) {
  // Filtering by charge source keeps ordinary discounts out, and the active check leaves out
  // rounding lines that no longer count.
  std::vector<std::pair<int32_t, int64_t>> lines;
  for (int32_t i = 0; i < b.Sessions.GetLineCount(); ++i)
    if (auto* line = dynamic_cast<TDiscountItem*>(b.Sessions.GetLine(i));
        line && line->IsActive() && line->ChargeSource == chsRoundCurr)
      lines.push_back({line->Sifr, line->CalcAmount.value});
  return lines;
}

// The dishes cost 450 + 199 = 649 against 650 paid. Either the payment drops to 649, or a markup
// of 1 raises what is owed to 650. Both ways the line ends fully bound, with nothing unbound and
// no difference left.
TEST_F(CalcLoopTest, ARestTheCoinsCannotPayBecomesTheRoundingLineOrComesOffThePayment) {
  // Vouchers count in halves: 6.50 of them pay the soup and the water
  // (6.49) with a cent over; the dollars' 8.00 (10.00) pay 9.99 of dishes.
  struct TCase {
    const char* Name;
    // Value for parameter 276: 0 means no markup, 2 is the markup in the catalogue and 99 is an id
    // the catalogue lacks, which has to behave like 0 and not fail.
    int32_t Markup;
    std::vector<int32_t> Dishes;
    int32_t Currency;
    int64_t Paid;
    int64_t PayAfter;
    std::vector<std::pair<int32_t, int64_t>> Rounding;
  } const cases[] = {
      {"no rounding markup: the cent comes off the payment", 0, {kSoup, calctest::kWater}, calctest::kVoucher, 650, 649, {}},
      {"the markup of parameter 276 takes the cent", 2, {kSoup, calctest::kWater}, calctest::kVoucher, 650, 650, {{2, 1}}},
      {"a markup that is no discount of the catalogue is none", 99, {kSoup, calctest::kWater}, calctest::kVoucher, 650, 649, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetParam(276, c.Markup);
    TOrderBuilder b(101, 256, 1);
    TOrderSession* kitchen = b.Session();
    std::vector<TDish*> dishes;
    for (int32_t item : c.Dishes) dishes.push_back(b.Dish(kitchen, item));
    TPayLine* pay = b.Pay(b.Session(), c.Currency, c.Paid);
    tPrintCheckItem* receipt = Calculate(b);
    ASSERT_NE(receipt, nullptr);
    EXPECT_EQ(pay->GetBasicSum(), c.PayAfter);
    EXPECT_EQ(RoundingLines(b), c.Rounding);
    ASSERT_EQ(receipt->GetCurrLineCount(), 1);
    TCheckCurrLine* line = receipt->GetCurrLine(0);
    EXPECT_EQ(line->GetBindedSum(), c.PayAfter);
    EXPECT_EQ(line->GetUnbindedSum(), 0);
    EXPECT_EQ(line->Disballance, 0);
    EXPECT_EQ(Unpaid(b), 0);
  }
}

// A charge of 10 is shared by the pay sums 450 and 199: the soup gets 10 * 450 / 649 = 6.93,
// rounded to 7, and the water the remaining 3. A dish already at its fiscal limit is passed over
// and its share goes to the others. If no dish can take it, the charge stays at 0.
TEST_F(CalcLoopTest, TheRoundingChargeStaysWithinTheDishesFiscalPrices) {
  struct TCase {
    const char* Name;
    int64_t Rest;
    // Limits on the dish price in the direction of the charge; 0 means no limit. A maximum of 450
    // on the soup equals its price, so it cannot rise at all.
    int64_t SoupMax, SoupMin, WaterMax;
    int64_t SoupPart, WaterPart;
    bool Taken;
  } const cases[] = {
      {"shared by the pay sums", 10, 0, 0, 0, 7, 3, true},
      {"the soup at its fiscal maximum leaves it to the water", 10, 450, 0, 0, 0, 10, true},
      {"no dish may rise: the rest stays", 10, 450, 0, 199, 0, 0, false},
      {"a discount shared the same way", -10, 0, 0, 0, -7, -3, true},
      {"the soup at its fiscal minimum leaves the discount to the water", -10, 0, 450, 0, 0, -10, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOrderBuilder b(101, 256, 1);
    TOrderSession* kitchen = b.Session();
    TDish* soup = b.Dish(kitchen, kSoup);
    TDish* water = b.Dish(kitchen, calctest::kWater);
    b.Pay(b.Session(), kCash, 649);
    tPrintCheckItem* receipt = Prepare(b);
    // The limits are put on after Prepare and before the charge is spread, so they bear on the
    // spreading alone.
    soup->FiscalMaxPrice = TMoney(c.SoupMax);
    soup->FiscalMinPrice = TMoney(c.SoupMin);
    water->FiscalMaxPrice = TMoney(c.WaterMax);
    TCheckCurrLine* line = receipt->GetCurrLine(0);
    tPayBinding* soupPart = soup->GetPayBindings()->GetBinding(0);
    tPayBinding* waterPart = water->GetPayBindings()->GetBinding(0);
    BindToCurrLine(soupPart, line, false, Working);
    BindToCurrLine(waterPart, line, false, Working);
    // The sign picks the discount: 2 for a markup, 3 for a reduction. The line starts at 0 because
    // its amount is the result of the spreading.
    TDiscountItem* charge = b.DiscountLine(b.Session(), c.Rest > 0 ? 2 : 3, 0, chsRoundCurr);
    Working->AddDiscountSum(charge, nullptr);
    // Returns the lines whose rest found a place. A refused line is missing from the result, so
    // the caller can tell that its rest is still open.
    const std::vector<TCheckCurrLine*> taken = Working->SpreadRoundingCharge(charge, {{line, c.Rest}});
    EXPECT_EQ(taken.size(), c.Taken ? 1u : 0u);
    // A missing part reads as 0, so the refused cases hold whether no part was made or an empty
    // one.
    auto partOf = [&](tPayBinding* binding) {
      TDiscPartItem* part = binding->GetDiscParts()->FindByDiscount(charge);
      return part ? part->Sum.value : 0;
    };
    EXPECT_EQ(partOf(soupPart), c.SoupPart);
    EXPECT_EQ(partOf(waterPart), c.WaterPart);
    EXPECT_EQ(soupPart->GetPaySum(), 450 + c.SoupPart);
    EXPECT_EQ(charge->CalcAmount, c.Taken ? c.Rest : 0);
  }
}

// Each half is 225 plus 23 of tax, 248 in total. Moving a cent from one tax to the other changes
// what each line pays while the dish's total tax stays the same: 23 + 23 becomes 24 + 22.
TEST_F(CalcLoopTest, ACentMovesBetweenTheAddedTaxesOfTwoPartsOfADish) {
  // The soup's halves on the cash line and on the card line after it, each
  // with a tax added to its price; the cash line is a cent off, the card
  // line the same cent the other way.
  struct TCase {
    const char* Name;
    // The cash line's difference: positive when the line is owed a cent, negative when it holds
    // one too many. The card line gets the opposite sign.
    int64_t Rest;
    int64_t Theirs;
    // Goes into Working->TaxCorrection. Without it the same cent stays where it is, although the
    // other part has tax to give.
    bool Correction;
    int64_t MineAfter, TheirsAfter, Left;
  } const cases[] = {
      {"a cent owed moves from the other part's tax", 1, 23, true, 24, 22, 0},
      {"a cent over moves to the other part's tax", -1, 23, true, 22, 24, 0},
      {"the other part has no tax to give: the cent stays", 1, 0, true, 23, 0, 1},
      {"outside a tax correction nothing moves", 1, 23, false, 23, 23, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOrderBuilder b(101, 256, 1);
    TDish* soup = b.Dish(b.Session(), kSoup);
    TOrderSession* pays = b.Session();
    b.Pay(pays, kCash, 248);
    b.Pay(pays, kCard, 248);
    tPrintCheckItem* receipt = Prepare(b);
    ASSERT_EQ(receipt->GetCurrLineCount(), 2);
    TCheckCurrLine* cash = receipt->GetCurrLine(0);
    TCheckCurrLine* card = receipt->GetCurrLine(1);
    tPayBinding* mine = soup->GetPayBindings()->GetBinding(0);
    // Prepare made one binding for the whole soup. The second is added by hand and both are set to
    // half the price and half the quantity, so together they still make up one dish.
    tPayBinding* other = NewBinding(soup->GetPayBindings(), 0);
    other->SetDish(soup);
    mine->SetPriceSum(TMoney(225));
    other->SetPriceSum(TMoney(225));
    mine->Quantity = other->Quantity = TQuantity(kOne / 2);
    BindToCurrLine(mine, cash, false, Working);
    BindToCurrLine(other, card, false, Working);
    auto* tax = new TTaxItem;
    tax->Sifr = calctest::kVat;
    tax->TaxFlags.Include(tfAddToPrice);
    tax->Sum = TMoney(23);
    mine->GetTaxes()->Add(tax);
    // Copies the tax part onto the other binding before its sum is set, since the cent can only
    // move between parts of the same tax.
    TaxPartLike(other, tax)->Sum = TMoney(c.Theirs);
    // The tax sums were set by hand after binding, so the pay sums have to be recomputed before
    // the correction works on them.
    UpdatePaySum(mine);
    UpdatePaySum(other);
    Working->TaxCorrection = c.Correction;
    cash->Disballance = TMoney(c.Rest);
    card->Disballance = TMoney(-c.Rest);
    TMoney unpaid(0);
    TDiscountItem* remembered = nullptr;
    Working->TryCorrectDisballance(&b.Sessions, cash, Working, unpaid, remembered, 0);
    EXPECT_EQ(tax->Sum, c.MineAfter);
    EXPECT_EQ(other->GetTaxes()->FindTax(calctest::kVat)->Sum, c.TheirsAfter);
    EXPECT_EQ(cash->Disballance, c.Left);
    // The card line owes what the cash line gave.
    EXPECT_EQ(card->Disballance, c.Left == 0 ? 0 : -c.Rest);
    EXPECT_EQ(mine->GetPaySum(), 225 + c.MineAfter);
    EXPECT_EQ(other->GetPaySum(), 225 + c.TheirsAfter);
  }
}

// The line pays 300 but holds 450 of soup and a steak whose discount brings it to 0. Splitting the
// steak could not free any money, so it has to come off the line whole; the soup stays, still
// over-bound, for a later step.
TEST_F(CalcLoopTest, AnOverBoundEdgeThatPaysNothingGoesBackInOneStep) {
  TOrderBuilder b(101, 256, 1);
  TOrderSession* kitchen = b.Session();
  TDish* soup = b.Dish(kitchen, kSoup);
  TDish* steak = b.Dish(kitchen, kSteak);
  b.Pay(b.Session(), kCash, 300);
  tPrintCheckItem* receipt = Prepare(b);
  TCheckCurrLine* line = receipt->GetCurrLine(0);
  tPayBinding* soupPart = soup->GetPayBindings()->GetBinding(0);
  tPayBinding* steakPart = steak->GetPayBindings()->GetBinding(0);
  // The discount goes on before binding, so the steak joins the line with a pay sum of 0. It is
  // bound last, which makes it the edge of the line.
  DiscountPart(steakPart, DishDiscount(b, steak, 1), -1200);
  BindToCurrLine(soupPart, line, false, Working);
  BindToCurrLine(steakPart, line, false, Working);
  ASSERT_EQ(steakPart->GetPaySum(), 0);
  Working->StepState[0] = 2;
  int64_t rest = 0;
  bool exit = true;
  Working->MoveCurrLineEdge(receipt, line, rest, exit, 0);
  // The flag goes in as true and must come back false: the steak was moved but the line is not
  // settled yet, so the loop has to go round again.
  EXPECT_FALSE(exit);
  EXPECT_EQ(steakPart->GetCurrLine(), nullptr);
  // The full 1200 shows that the binding was released as it was and not cut in two.
  EXPECT_EQ(steakPart->GetPriceSum(), 1200);
  EXPECT_EQ(soupPart->GetCurrLine(), line);
}

// A dish that owes nothing still needs a line. A search that looks only for unpaid money would
// pass it over, both for a free item among paid ones and for a receipt whose total is 0.
TEST_F(CalcLoopTest, DishesAndReceiptsOfNoSum) {
  // A bread of no price is bound to the cash line all the same.
  {
    TOrderBuilder b(101, 256, 1);
    TOrderSession* kitchen = b.Session();
    TDish* bread = b.Dish(kitchen, kBread);
    b.Dish(kitchen, kSoup);
    b.Pay(b.Session(), kCash, 450);
    tPrintCheckItem* receipt = Calculate(b);
    ASSERT_GE(bread->GetPayBindings()->GetCount(), 1);
    // The bread stands before the soup and adds nothing to the 450, so the line is full without
    // it; the check is on the link, not on a sum.
    EXPECT_EQ(bread->GetPayBindings()->GetBinding(0)->GetCurrLine(), receipt->GetCurrLine(0));
  }
  // A receipt of no sum: the soup its discount pays whole moves from the
  // base line to the zero-pay line, of parameter 167's currency or, when
  // it names none the catalogue holds, of the national one.
  struct TZeroCase {
    int32_t Param;
    int32_t Currency;
  } const zeroCases[] = {{0, kCash}, {kCard, kCard}, {99, kCash}};
  // The cases 0 and 99 end in the same cash as the base line, so currency alone would not show
  // that anything moved; the owner text checked below does.
  for (const TZeroCase& z : zeroCases) {
    SCOPED_TRACE(z.Param);
    SetParam(167, z.Param);
    TOrderBuilder b(102, 257, 1);
    TDish* soup = b.Dish(b.Session(), kSoup);
    tPrintCheckItem* receipt = Prepare(b);
    tPayBinding* binding = soup->GetPayBindings()->GetBinding(0);
    DiscountPart(binding, DishDiscount(b, soup, 1), -450);
    TCheckCurrLine* base = receipt->GetOrAddCurrLine(Currency(kCash), tPrintCheckItem::CheckCalcText(), true);
    BindToCurrLine(binding, base, false, Working);
    // Makes sure the starting point is right: 450 of soup less a discount of 450.
    ASSERT_EQ(receipt->GetToPaySum(), 0);
    Working->ZeroPays(&b.Sessions, nullptr, receipt);
    // One line remains: the base line has gone from the receipt once its binding moved to the
    // zero-pay line.
    ASSERT_EQ(receipt->GetCurrLineCount(), 1);
    EXPECT_EQ(receipt->GetCurrLine(0)->GetOwnerInfo(), "Zero pays");
    EXPECT_EQ(receipt->GetCurrLine(0)->Sifr, z.Currency);
    EXPECT_EQ(binding->GetCurrLine(), receipt->GetCurrLine(0));
  }
}

// The soup gets 1000 * 450 / 1650 = 272.7, rounded to 273. The steak takes the remaining 727, so
// the shares add up to exactly 1000 and no cent is lost to rounding.
TEST_F(CalcLoopTest, TheBonusOfParameter378IsSharedByTheBindingsSums) {
  SetParam(378, 1000);
  TOrderBuilder b(101, 256, 1);
  TOrderSession* kitchen = b.Session();
  TDish* soup = b.Dish(kitchen, kSoup);
  TDish* steak = b.Dish(kitchen, kSteak);
  b.Pay(b.Session(), kCash, 1650);
  Calculate(b);
  EXPECT_EQ(Working->BonusTotal, 1000);
  // 10.00 over 4.50 and 12.00: each share from what remains.
  EXPECT_EQ(soup->GetPayBindings()->GetBinding(0)->BonusSum, 273);
  EXPECT_EQ(steak->GetPayBindings()->GetBinding(0)->BonusSum, 727);
}

// The single part of the soup is closed while on no line, so the cash of 450 has nothing it may
// bind and the soup stays owed. The loop must give up with an error rather than run on.
TEST_F(CalcLoopTest, ALoopThatCannotSettleEndsWithItsError) {
  // A part of the soup closed without a line is owed and nobody may take it.
  TOrderBuilder b(101, 256, 1);
  TDish* soup = b.Dish(b.Session(), kSoup);
  b.Pay(b.Session(), kCash, 450);
  tPrintCheckItem* receipt = Prepare(b);
  soup->GetPayBindings()->GetBinding(0)->ForceState(disClosed, false);
  TLongSet256 closed;
  try {
    Working->CalcLoop(&b.Sessions, platform::Clock().Now(), closed, false, nullptr, receipt);
    // Reached only if CalcLoop returns normally, which is the failure here; without it a loop that
    // ended quietly would pass the test.
    FAIL() << "the loop ended";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 3592);
    // The message has to name the seat, so just this part of the text is compared and the rest may
    // change freely.
    EXPECT_NE(std::string(e.what()).find("seat 0: calculation did not converge"), std::string::npos) << e.what();
  }
}

}  // namespace calcloop_test
}  // namespace
}  // namespace qv
