// The payments of a receipt before binding: the currency order of its lines,
// which payments belong to a seat's receipt, the round addition under every
// round rule, its removal, payments standing as discounts, negative lines,
// currency bans of order types, the line of a grouped calculation currency
// and which currencies may pay one receipt together.
#include <gtest/gtest.h>

#include "base/log_capture.h"
#include "calc/calc_fixture.h"
#include "catalogue/ordertypes.h"

namespace qv {
namespace {
namespace payinfo_test {

using calctest::kCard;
using calctest::kCash;
using calctest::kDollar;
using calctest::kSoup;
using calctest::kVoucher;
using calctest::TOrderBuilder;

// Checks how the calculator turns a list of payments into the currency lines of a receipt, before
// any dish is bound to them. Most tests build an order, add payments and an empty receipt, call
// InitPayInfo and read the lines it made, their order and their sums. The rounding, ban and
// pay-together rules are also called directly on lines set up by hand, and the last test runs a
// full calculation because it needs real bindings. Several tests change currencies or order types
// of the catalogue in place, so they set these values for each case or put them back at the end.
constexpr int64_t kOne = TOrderBuilder::kOne;
// Coupons of dish groups (two of one group, one of another), a currency paid
// as a discount and one reserved for fiscal printing.
constexpr int32_t kCouponA = 5, kCouponB = 6, kCouponC = 7, kAsDiscount = 8, kReserved = 9;

class PayInfoTest : public calctest::CalcTest {
 protected:
  // The updates rely on currencies 2 to 4 already being in the catalogue, while the new ones take
  // 5 to 9. A group's IDENT is its SIFR times 256 plus its number in the group: 7 * 256 + 1 = 1793
  // and 16383 * 256 + 1 = 4194049. Coupons A and B name group 1793 and coupon C names 1794, both
  // under 1792, which is what the pay-together cases build on.
  std::string ExtraCatalogue() override {
    return "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Discounts', 1, 3, 0, 0);\n"
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
           "  DBSTATUS) VALUES (1, 'Card bonus', 1, 3, 1, 2048, 0, 1, 1, 0), (2, 'Voucher bonus', 2, 3, 1, 2048, 0, 1,\n"
           "  4, 0);\n"
           "UPDATE CURRENCIES SET DISCOUNT = 1 WHERE SIFR IN (2, 3);\n"
           "UPDATE CURRENCIES SET DISCOUNT = 2 WHERE SIFR = 4;\n"
           "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS)\n"
           "  VALUES (1792, 7, 0, 'Kitchen', 7, 3, 0, 1, 0), (1793, 7, 1, 'Cold', 1, 3, 1792, 0, 0),\n"
           "  (1794, 7, 2, 'Hot', 2, 3, 1792, 0, 0),\n"
           // The marking classification: steak is a marked good.
           "  (4194048, 16383, 0, 'Marking', 1, 3, 0, 1, 0), (4194049, 16383, 1, 'Marked goods', 2, 3, 4194048, 0, 0);\n"
           "INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 4194049, 2, 0);\n"
           "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, FLAGS, [GROUP], MAXPERCENT,\n"
           "  FISCREGUNFISCTYPE, CALCASDISCOUNT, DBSTATUS) VALUES\n"
           "  (5, 'Coupon A', 5, 3, 1, 1, 67108864, 1793, 10000, 0, 0, 0),\n"
           "  (6, 'Coupon B', 6, 3, 1, 1, 67108864, 1793, 10000, 0, 0, 0),\n"
           "  (7, 'Coupon C', 7, 3, 1, 1, 67108864, 1794, 10000, 0, 0, 0),\n"
           "  (8, 'Paid as discount', 8, 3, 1, 1, 0, 0, 10000, 4, 2, 0),\n"
           "  (9, 'Reserved', 9, 3, 1, 1, 128, 0, 10000, 1, 0, 0);\n";
  }
  // Keeps the order of the receipt's lines, so comparing the result checks their sequence and not
  // just which currencies are present.
  static std::vector<int32_t> LineCurrencies(tPrintCheckItem* receipt) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < receipt->GetCurrLineCount(); ++i) out.push_back(receipt->GetCurrLine(i)->Sifr);
    return out;
  }
};

TEST_F(PayInfoTest, CurrencyLinesFollowTheCurrenciesDiscounts) {
  // Card and dollars share a discount, vouchers have another, cash none.
  struct TCase {
    const char* Name;
    std::vector<int32_t> Pays;
    // Zero stands for no calculation currency and is passed on as a null pointer.
    int32_t CalcCurrency;
    bool CardDiscountsAll;
    std::vector<int32_t> Lines;
  } const cases[] = {
      {"one without a discount goes to the front, the second of a pair before the first",
       {kDollar, kCard, kCash}, 0, false, {kCash, kCard, kDollar}},
      {"a pair split by another discount", {kDollar, kVoucher, kCard}, 0, false, {kVoucher, kCard, kDollar}},
      {"a currency discounting all dishes goes to the front", {kDollar, kVoucher, kCard}, 0, true,
       {kCard, kVoucher, kDollar}},
      {"the calculation currency starts the list", {kCash, kCard}, kCard, false, {kCash, kCard}},
      {"the calculation currency without a payment in it", {kCard}, kCash, false, {kCard}},
  };
  // The lines are built up payment by payment. For dollars, vouchers, card: the dollars come
  // first, the vouchers with another discount go in front, and the card goes directly before the
  // dollars it shares a discount with, giving vouchers, card, dollars. If the card discounts all
  // dishes, it goes to the very front instead.
  for (const TCase& c : cases) {
    // Set from the case in both directions, so a case never inherits the flag from the one before
    // it.
    Currency(kCard)->SetFlag(cfDiscountAllDishes, c.CardDiscountsAll);
    TOrderBuilder b(101, 256, 1);
    TOrderSession* session = b.Session();
    std::vector<TPayLine*> pays;
    for (int32_t currency : c.Pays) pays.push_back(b.Pay(session, currency, 1000));
    tPrintCheckItem* receipt = b.Receipt(session);
    TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
    Calc(calc)->InitPayInfo(receipt, c.CalcCurrency ? Currency(c.CalcCurrency) : nullptr, pays);
    EXPECT_EQ(LineCurrencies(receipt), c.Lines) << c.Name;
  }
  Currency(kCard)->SetFlag(cfDiscountAllDishes, false);
}

TEST_F(PayInfoTest, ASeatReceiptTakesItsSeatsPaymentsAndUnplacedOnesOfTheOrder) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* session = b.Session();
  TPayLine* seatOne = b.Pay(session, kCash, 100, 1);
  TPayLine* seatTwo = b.Pay(session, kCash, 200, 2);
  TPayLine* unplaced = b.Pay(session, kCard, 300, 0);
  TPayLine* placed = b.Pay(session, kDollar, 400, 0);
  tPrintCheckItem* other = b.Receipt(session, 0);
  // Having a currency line already is what makes this payment placed. It belongs to no seat, just
  // like the card payment, but must not be taken away from the other receipt.
  placed->SetCurrLine(other->GetOrAddCurrLine(Currency(kDollar), "", true));
  tPrintCheckItem* receipt = b.Receipt(session, 1);
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  Calc(calc)->InitPayInfo(receipt, nullptr, {seatOne, seatTwo, unplaced, placed});
  ASSERT_EQ(receipt->GetCurrLineCount(), 2);
  EXPECT_EQ(LineCurrencies(receipt), (std::vector<int32_t>{kCard, kCash}));
  EXPECT_EQ(seatOne->GetCurrLine(), receipt->GetCurrLine(1));
  EXPECT_EQ(unplaced->GetCurrLine(), receipt->GetCurrLine(0));
  EXPECT_EQ(seatTwo->GetCurrLine(), nullptr);
  // The payment of the other receipt still hangs on its old line although it was in the list given
  // to InitPayInfo.
  EXPECT_EQ(placed->GetCurrLine()->GetReceipt(), other->GetReceiptLink());
}

TEST_F(PayInfoTest, TheRoundAdditionForEveryRoundRule) {
  // The addition is the slack a rounding step leaves above the payment. For a step of 50 it is 24
  // by rrMath, one cent short of half a step, the full 25 by rrBank and 49 by rrAllUp, one cent
  // short of a step. A step of 5 gives 2 by both rrMath and rrBank, since half of it is no whole
  // cent. Steps of one cent, or none defined, leave no slack.
  struct TCase {
    int32_t Currency;
    TMoneyRoundRule Step;
    TRoundRule Method;
    int64_t Addition;
  } const cases[] = {
      {kVoucher, rr50Cents, rrMath, 24},   {kVoucher, rr50Cents, rrHalfDown, 24},
      {kVoucher, rr50Cents, rrBank, 25},   {kVoucher, rr50Cents, rrAllUp, 49},
      {kVoucher, rr50Cents, rrAllDown, 0}, {kVoucher, rr5Cents, rrMath, 2},
      {kVoucher, rr5Cents, rrAllUp, 4},    {kVoucher, rr5Cents, rrBank, 2},
      {kVoucher, rr1Ruble, rrMath, 49},    {kVoucher, rr10Rubles, rrAllUp, 999},
      {kVoucher, rr1Cent, rrMath, 0},      {kVoucher, rrUndefined, rrAllUp, 0},
      // Dollars at 1.2500 to 0.10: a step of 0.13 in the base currency; 0.05
      // is 0.04 dollars, which rounds away.
      {kDollar, rr10Cents, rrMath, 5},
  };
  for (const TCase& c : cases) {
    TCurrency* currency = Currency(c.Currency);
    // Rule and method are written to the catalogue's currency, and that has to happen before
    // InitPayInfo, which already puts the addition into the line's sum.
    currency->FRoundRule = c.Step;
    currency->FRoundMethod = c.Method;
    TOrderBuilder b(101, 256, 1);
    TOrderSession* session = b.Session();
    TPayLine* pay = b.Pay(session, c.Currency, 800);
    tPrintCheckItem* receipt = b.Receipt(session);
    TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
    Calc(calc)->InitPayInfo(receipt, nullptr, {pay});
    ASSERT_EQ(receipt->GetCurrLineCount(), 1);
    TCheckCurrLine* line = receipt->GetCurrLine(0);
    // Measured as the difference to the payment in the base currency, so the dollar row can be
    // compared in the same unit as the voucher rows.
    EXPECT_EQ(line->GetBasicSum() - pay->GetBasicSum(), c.Addition)
        << "currency " << c.Currency << " step " << MoneyRoundSteps[c.Step] << " rule " << int(c.Method);
    // Asked again while the line already contains the addition, the answer must be the same; it
    // may not grow with the sum it was added to.
    EXPECT_EQ(Calc(calc)->GetRoundAddition(line, true), c.Addition);
    // Taken away again, the line holds its payment.
    Calc(calc)->RemoveLastCurrlineRound(receipt);
    EXPECT_EQ(line->GetBasicSum(), pay->GetBasicSum());
  }
  // Half a unit rounded at random goes either way.
  TCurrency* voucher = Currency(kVoucher);
  voucher->FRoundRule = rr50Cents;
  voucher->FRoundMethod = rrHalfRandom;
  TOrderBuilder b(101, 256, 1);
  TOrderSession* session = b.Session();
  tPrintCheckItem* receipt = b.Receipt(session);
  TCheckCurrLine* line = receipt->GetOrAddCurrLine(voucher, "", true);
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  uint32_t seed = 5;
  TOwnRandomSeed own(seed);
  // Eight draws are made and either result is accepted, so the check does not depend on what the
  // seed produces. Anything other than 24 or 25 would mean that more than the half step was left
  // to chance.
  for (int i = 0; i < 8; ++i) {
    const int64_t addition = Calc(calc)->GetRoundAddition(line, true);
    EXPECT_TRUE(addition == 24 || addition == 25) << addition;
  }
}

TEST_F(PayInfoTest, NoRoundAdditionWhereItMustNotBe) {
  TCurrency* voucher = Currency(kVoucher);
  voucher->FRoundRule = rr50Cents;
  voucher->FRoundMethod = rrMath;
  struct TCase {
    const char* Name;
    bool DontRoundChange;
    int32_t BindingMode;
    int64_t Addition;
  } const cases[] = {
      {"rounded", false, 0, 24},
      {"change not rounded", true, 0, 0},
      {"binding mode with a low byte", false, 2, 0},
      {"binding mode without one", false, 512, 24},
  };
  for (const TCase& c : cases) {
    voucher->SetFlag(cfDontRoundChange, c.DontRoundChange);
    SetParam(354, c.BindingMode);
    TOrderBuilder b(101, 256, 1);
    TOrderSession* session = b.Session();
    TPayLine* pay = b.Pay(session, kVoucher, 800);
    tPrintCheckItem* receipt = b.Receipt(session);
    TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
    Calc(calc)->InitPayInfo(receipt, nullptr, {pay});
    TCheckCurrLine* line = receipt->GetCurrLine(0);
    EXPECT_EQ(line->GetBasicSum(), 800 + c.Addition) << c.Name;
    // The removal works in every binding mode.
    line->SetBasicSum(TMoney(850));
    Calc(calc)->RemoveLastCurrlineRound(receipt);
    EXPECT_EQ(line->GetBasicSum(), c.DontRoundChange ? 850 : 800) << c.Name;
  }
  voucher->SetFlag(cfDontRoundChange, false);
}

TEST_F(PayInfoTest, APaymentStandingAsADiscountOnlyNamesItsLine) {
  TOrderBuilder b(101, 256, 1);
  TOrderSession* session = b.Session();
  TPayLine* cash = b.Pay(session, kCash, 500);
  TPayLine* voucher = b.Pay(session, kVoucher, 300);
  // No discount line with this number is created; a link other than zero is enough for the payment
  // to count as a discount.
  voucher->AsDiscountUNI = 77;
  tPrintCheckItem* receipt = b.Receipt(session);
  auto capture = std::make_shared<logtest::TLogCapture>();
  // The capture has to be attached before the calculation, as the logged message is part of what
  // is checked, and is taken off again directly after it.
  AttachLogFileInterface(kCalcLogArea, capture);
  ClearErrorSpecials(kCalcLogArea);
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  Calc(calc)->InitPayInfo(receipt, nullptr, {cash, voucher});
  AttachLogFileInterface(kCalcLogArea, nullptr);
  IgnoreError(kCalcLogArea);
  TCheckCurrLine* line = receipt->FindCurrLine(Currency(kVoucher), "");
  ASSERT_NE(line, nullptr);
  // The line exists but carries none of the 300, since that money already counts as a discount;
  // adding it here would count it twice. PayUNIForOwnerInfo keeps the tie to the payment.
  EXPECT_EQ(line->GetBasicSum(), 0);
  EXPECT_EQ(line->OriginalSum, 0);
  EXPECT_EQ(line->PayUNIForOwnerInfo, voucher->GetUNI());
  EXPECT_EQ(capture->Count("InitPayInfo:Process pay as discount: Pay for Vouchers(4) added to CurrLine Vouchers(4)"),
            1);
  EXPECT_EQ(receipt->FindCurrLine(Currency(kCash), "")->GetBasicSum(), 500);
}

TEST_F(PayInfoTest, RefusalsOfTheCurrencyLines) {
  // A line that would pay back more than it took.
  {
    TOrderBuilder b(101, 256, 1);
    TOrderSession* session = b.Session();
    TPayLine* refund = b.Pay(session, kCard, -300);
    tPrintCheckItem* receipt = b.Receipt(session);
    TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
    // The only payment is negative, so its currency line would end below zero, and InitPayInfo
    // refuses with an error code instead of making such a line.
    EXPECT_EQ(ErrorOf([&] { Calc(calc)->InitPayInfo(receipt, nullptr, {refund}); }), 3076);
  }
  // An order type that bans a currency refuses it for its dishes only.
  auto* dineIn = dynamic_cast<TCustomCurrenciesBannedItem*>(FindReferentItem(32, calctest::kDineIn, true));
  // The ban is set on the catalogue's order type and not on an order, so it holds for every case
  // below and is lifted again after them.
  dineIn->SetCurrencyAllowed(kCard, false);
  struct TCase {
    int32_t DishOrderType;
    int32_t Code;
  } const cases[] = {{0, 3025}, {calctest::kDineIn, 3025}, {calctest::kTakeAway, 0}};
  // A dish without an order type of its own, marked by 0, is refused just like a dine-in dish. The
  // take-away dish passes, although the currency and the ban are the same.
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 1);
    TOrderSession* session = b.Session();
    TDish* dish = b.Dish(session, kSoup);
    dish->COT = c.DishOrderType;
    tPrintCheckItem* receipt = b.Receipt(session);
    // No calculation runs here, so the dish is tied to the receipt's card line by a binding made
    // by hand. This gives the ban check a dish on the receipt to look at.
    auto* binding = static_cast<tPayBinding*>(dish->GetPayBindings()->Add(new tPayBinding));
    binding->Quantity = TQuantity(kOne);
    binding->SetCurrLine(receipt->GetOrAddCurrLine(Currency(kCard), "", true));
    EXPECT_EQ(ErrorOf([&] { TCalculator::CheckCurrencyBans(receipt, Currency(kCard)); }), c.Code)
        << c.DishOrderType;
    EXPECT_EQ(ErrorOf([&] { TCalculator::CheckCurrencyBans(receipt, Currency(kCash)); }), 0);
  }
  dineIn->SetCurrencyAllowed(kCard, true);
}

TEST_F(PayInfoTest, AGroupedCalculationCurrencyGetsItsOpenLine) {
  TOrderBuilder b(101, 256, 1);
  TOrderSession* session = b.Session();
  TPayLine* pay = b.Pay(session, kCash, 500);
  tPrintCheckItem* receipt = b.Receipt(session);
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  Calc(calc)->InitPayInfo(receipt, Currency(kCouponA), {pay});
  // No payment was made in the coupon, yet it gets a line. A plain calculation currency without a
  // payment gets none, as the case of card with cash in the currency order test shows.
  ASSERT_EQ(receipt->GetCurrLineCount(), 2);
  TCheckCurrLine* open = receipt->GetCurrLine(1);
  EXPECT_EQ(open->Sifr, kCouponA);
  EXPECT_TRUE(open->Unlimited);
  EXPECT_EQ(open->GetOwnerInfo(), tPrintCheckItem::CheckCalcText());
  // The open line holds no money yet; Unlimited marks it as the one without a fixed sum, while the
  // cash line in front stays an ordinary one.
  EXPECT_EQ(open->GetBasicSum(), 0);
  EXPECT_FALSE(receipt->GetCurrLine(0)->Unlimited);
}

TEST_F(PayInfoTest, WhichCurrenciesPayOneReceiptTogether) {
  // At first the three coupons pay for different dishes, so only their groups can keep them apart.
  // Overlapping dishes are tried separately after the table.
  Currency(kCouponA)->GetLimitDishes()->Include(1);
  Currency(kCouponB)->GetLimitDishes()->Include(2);
  Currency(kCouponC)->GetLimitDishes()->Include(3);
  struct TCase {
    const char* Name;
    int32_t Line;
    int64_t LineSum;
    int32_t Currency;
    // 0 is sequential and 1 proportional binding. The mode can turn the answer either way: coupons
    // of two groups are refused only under 1, a reserved currency beside a coupon only under 0.
    uint8_t Mode;
    bool Together;
  } const cases[] = {
      {"the same currency", kCash, 100, kCash, 0, true},
      {"an empty line", kCouponA, 0, kCouponC, 1, true},
      {"groups of one kind, other dishes", kCouponA, 100, kCouponB, 1, true},
      {"other groups", kCouponA, 100, kCouponC, 1, false},
      {"other groups, sequential binding", kCouponA, 100, kCouponC, 0, true},
      {"paid as a discount beside a grouped line", kCouponA, 100, kAsDiscount, 0, false},
      {"paid as a discount beside a plain line", kCard, 100, kAsDiscount, 0, true},
      {"reserved beside a grouped line", kCouponA, 100, kReserved, 0, false},
      {"reserved beside a grouped line, proportional", kCouponA, 100, kReserved, 1, true},
      {"plain currencies", kCard, 100, kCash, 0, true},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 1);
    tPrintCheckItem* receipt = b.Receipt(b.Session());
    TCheckCurrLine* line = receipt->GetOrAddCurrLine(Currency(c.Line), "", true);
    // A line with a sum of 0 does not restrict what joins it, so the sum has to be set for the
    // other rules to show.
    line->SetBasicSum(TMoney(c.LineSum));
    EXPECT_EQ(TCalculator::CanPayTogether(line, Currency(c.Currency), c.Mode), c.Together) << c.Name;
  }
  // Coupon B's dishes overlapping coupon A's.
  Currency(kCouponB)->GetLimitDishes()->Include(1);
  TOrderBuilder b(101, 256, 1);
  TCheckCurrLine* line = b.Receipt(b.Session())->GetOrAddCurrLine(Currency(kCouponA), "", true);
  line->SetBasicSum(TMoney(100));
  EXPECT_FALSE(TCalculator::CanPayTogether(line, Currency(kCouponB), 1));
  EXPECT_TRUE(TCalculator::CanPayTogether(line, Currency(kCouponB), 0));
}

// A currency whose alcohol goes through write-off acts pays a receipt
// together with one that does not only while no marked good is bound on it.
TEST_F(PayInfoTest, MarkedGoodsKeepCurrenciesOfOtherWriteOffsApart) {
  // Cash and dollars keep their setting, so the card is the one that differs from the cash line,
  // and dollars serve as the currency with the same write-off.
  Currency(kCard)->FAlcoholViaWriteOffActs = true;
  struct TCase {
    const char* Name;
    int32_t MenuItem;
    int32_t Currency;
    bool Together;
  } const cases[] = {
      {"a marked good, the other write-off", calctest::kSteak, kCard, false},
      {"a marked good, the same write-off", calctest::kSteak, calctest::kDollar, true},
      {"no marked good", calctest::kSoup, kCard, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOrderBuilder b(102, 257, 1);
    // Each call of Session opens a further session, so the dish and its payment lie in two
    // sessions of one order.
    b.Dish(b.Session(), c.MenuItem);
    b.Pay(b.Session(), kCash, 2000);
    tPrintCheckItem* receipt = Calculate(b);
    ASSERT_NE(receipt, nullptr);
    ASSERT_GE(receipt->GetCurrLineCount(), 1);
    TCheckCurrLine* cash = receipt->GetCurrLine(0);
    ASSERT_EQ(cash->Sifr, kCash);
    // The marked good is found through the bindings of the line. Without any, the soup case would
    // pass because no dish was bound at all, not because the bound dish is unmarked.
    ASSERT_GT(cash->GetBindingCount(), 0);
    EXPECT_EQ(TCalculator::CanPayTogether(cash, Currency(c.Currency), 0), c.Together);
    // The check of the whole receipt has to give the same answer as the check of its cash line.
    EXPECT_EQ(Working->CurrencyCoversReceipt(receipt, Currency(c.Currency)), c.Together);
  }
  Currency(kCard)->FAlcoholViaWriteOffActs = false;
}

}  // namespace payinfo_test
}  // namespace
}  // namespace qv
