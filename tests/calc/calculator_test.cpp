// The calculator's sequence on the shared calculation world: the receipt,
// currency lines and totals of a whole order, one receipt per seat, the
// refusal when the cash state works on another order, the cash state and
// number generator given back on every exit, repeatable halves, restarts
// after a dish split, the trace in the file of parameter 43 and the list of
// discount lines taken out and back.
#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log_capture.h"
#include "calc/calc_fixture.h"
#include "calc/calclog.h"
#include "catalogue/discounts.h"
#include "catalogue/unigen.h"

namespace qv {
namespace {
namespace calculator_test {

using calctest::kCard;
using calctest::kCash;
using calctest::kSoup;
using calctest::kSteak;
using calctest::kVoucher;
using calctest::TOrderBuilder;

constexpr int64_t kOne = TOrderBuilder::kOne;

class CalculatorTest : public calctest::CalcTest {
 protected:
  std::string ExtraCatalogue() override {
    return "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Discounts', 1, 3, 0, 0);\n"
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
           "  DBSTATUS) VALUES (1, 'Ten percent', 11, 3, 1, 2048, 0, 1, 1, 0), (2, 'Happy hour', 12, 3, 1, 2048, 0,\n"
           "  1, 1, 0);\n";
  }
  // Two soups on seat 1, a steak on seat 2, paid 20.00 in cash and 9.00 by card.
  void Fill(TOrderBuilder& b) {
    TOrderSession* kitchen = b.Session();
    b.Dish(kitchen, kSoup, 2 * kOne, 1);
    b.Dish(kitchen, kSteak, kOne, 2);
    TOrderSession* pays = b.Session();
    b.Pay(pays, kCash, 2000);
    b.Pay(pays, kCard, 900);
  }
  void MakeCurrent(TOrderBuilder& b) { State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent()); }
  // What the calculation must give back as it found it.
  struct TContext {
    TSessionKey Key;
    ICashStateSessions* Sessions;
    bool PerClass;
  };
  TContext Context(TOrderBuilder& b) {
    return {State->GetCurrentSessionKey(), State->GetTempSessions(), b.Sessions.GetUNIGenerator()->GetPerClassMode()};
  }
  void ExpectContext(const TContext& before, TOrderBuilder& b) {
    const TContext after = Context(b);
    EXPECT_EQ(after.Key, before.Key);
    EXPECT_EQ(after.Sessions, before.Sessions);
    EXPECT_EQ(after.PerClass, before.PerClass);
  }
};

TEST_F(CalculatorTest, TheWholeOrderGetsItsReceiptCurrencyLinesAndTotals) {
  TOrderBuilder b(101, 256, 2);
  Fill(b);
  b.EditVisit();
  MakeCurrent(b);
  const TSessionKey key{b.Sessions.GetSession(0)->GetUNI(), 256, 101};
  State->SetCurrentSession(key);
  const TContext before = Context(b);
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  tPrintCheckItem* receipt = calc->CalcOrder(&b.Sessions, State, nullptr, 3);
  ASSERT_NE(receipt, nullptr);
  ExpectContext(before, b);
  EXPECT_EQ(calc->GetOrder(), b.Order);
  EXPECT_EQ(calc->GetCalcMode(), 3);

  // The receipt lives in the order's check session, made for it.
  EXPECT_TRUE(receipt->Calculated);
  EXPECT_EQ(receipt->Seat, 0);
  auto* check = dynamic_cast<TOrderSession*>(receipt->GetSessionObj());
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->HasFlag(sfCheckSession));
  EXPECT_EQ(TCalculator::FindCheckSession(&b.Sessions), check);
  EXPECT_EQ(check->GetAuthor(), calctest::kWaiter);
  EXPECT_EQ(receipt->BasicRate, 10000);

  // Payments in their currency order: the pay lines are met from the last,
  // and a currency without a discount goes to the front.
  ASSERT_EQ(receipt->GetCurrLineCount(), 2);
  EXPECT_EQ(receipt->GetCurrLine(0)->Sifr, kCash);
  EXPECT_EQ(receipt->GetCurrLine(0)->GetBasicSum(), 2000);
  EXPECT_EQ(receipt->GetCurrLine(1)->Sifr, kCard);
  EXPECT_EQ(receipt->GetCurrLine(1)->GetBasicSum(), 900);
  EXPECT_EQ(receipt->GetCurrLine(1)->OriginalSum, 900);

  // Each dish is priced from the price list. The first binding pass gives
  // both to the cash line, which is then bound 1.00 beyond its 20.00: the
  // loop moves that much of its edge, the steak, to the card.
  auto* soup = dynamic_cast<TDish*>(b.Sessions.GetSession(0)->GetLines()->GetItem(0));
  auto* steak = dynamic_cast<TDish*>(b.Sessions.GetSession(0)->GetLines()->GetItem(1));
  ASSERT_TRUE(soup && steak);
  EXPECT_EQ(soup->PRListSum, 900);
  EXPECT_EQ(steak->PRListSum, 1200);
  ASSERT_EQ(soup->GetPayBindings()->GetCount(), 1);
  EXPECT_EQ(soup->GetPayBindings()->GetBinding(0)->GetPriceSum(), 900);
  EXPECT_EQ(soup->GetPayBindings()->GetBinding(0)->Quantity, soup->GetQuantity());
  EXPECT_EQ(soup->GetPayBindings()->GetBinding(0)->GetCurrLine(), receipt->GetCurrLine(0));
  ASSERT_EQ(steak->GetPayBindings()->GetCount(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    tPayBinding* binding = steak->GetPayBindings()->GetBinding(i);
    EXPECT_EQ(binding->GetPriceSum(), binding->GetCurrLine() == receipt->GetCurrLine(0) ? 1100 : 100);
  }
  EXPECT_EQ(receipt->GetCurrLine(0)->GetBindedSum(), 2000);
  EXPECT_EQ(receipt->GetCurrLine(1)->GetBindedSum(), 100);

  // The totals and flags of an order with unprinted payments.
  EXPECT_EQ(b.Order->PriceListSum, 2100);
  EXPECT_EQ(b.Order->UnClosedPriceSum, 2100);
  EXPECT_EQ(b.Order->TotalDishPieces, 3 * kOne);
  EXPECT_EQ(b.Order->PaidSum, 0);
  EXPECT_EQ(b.Order->DishLine1, "Soup");
  EXPECT_EQ(b.Order->DishQnt1, 2 * kOne);
  EXPECT_EQ(b.Order->DishLine2, "Steak");
  EXPECT_FALSE(b.Order->HasFlag(ofEmpty));
  EXPECT_FALSE(b.Order->HasFlag(ofPaid));
  EXPECT_TRUE(b.Order->HasFlag(ofUnprintedPrepays));
  EXPECT_EQ(b.Sessions.PriceListSum, 2100);

  // A second calculation finds the same receipt again and builds the same.
  tPrintCheckItem* again = calc->CalcOrder(&b.Sessions, State, nullptr, 0);
  EXPECT_EQ(again, receipt);
  ASSERT_EQ(again->GetCurrLineCount(), 2);
  EXPECT_EQ(again->GetCurrLine(0)->GetBasicSum(), 2000);
  EXPECT_EQ(soup->GetPayBindings()->GetCount(), 1);
}

TEST_F(CalculatorTest, AnotherCurrentOrderIsRefusedAndTheSessionKeyStays) {
  TOrderBuilder b(101, 256, 2), other(102, 512, 1);
  Fill(b);
  other.Session();
  State->SetCurrentOrder(512, 102);
  const TSessionKey key{other.Sessions.GetSession(0)->GetUNI(), 512, 102};
  State->SetCurrentSession(key);
  const int32_t sessions = b.Sessions.GetCount();
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  try {
    calc->CalcOrder(&b.Sessions, State, nullptr, 0);
    ADD_FAILURE() << "no error";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 3021);
  }
  EXPECT_EQ(State->GetCurrentSessionKey(), key);
  EXPECT_EQ(b.Sessions.GetCount(), sessions);
  EXPECT_EQ(TCalculator::FindCheckSession(&b.Sessions), nullptr);
}

TEST_F(CalculatorTest, AFailureHalfWayGivesTheContextBack) {
  TOrderBuilder b(101, 256, 2);
  Fill(b);
  // Two open receipts of the whole order: the preparation refuses them.
  b.Receipt(b.Sessions.GetSession(1));
  b.Receipt(b.Sessions.GetSession(1));
  MakeCurrent(b);
  State->SetCurrentSession({b.Sessions.GetSession(1)->GetUNI(), 256, 101});
  const TContext before = Context(b);
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  try {
    calc->CalcOrder(&b.Sessions, State, nullptr, 0);
    ADD_FAILURE() << "no error";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 3022);
  }
  ExpectContext(before, b);
}

TEST_F(CalculatorTest, HalvesOfRandomRoundingComeOutTheSameForOneOrder) {
  // Vouchers pay in whole units and round halves at random: the round
  // addition of their line meets a half.
  TCurrency* voucher = Currency(kVoucher);
  voucher->FRoundRule = rr1Ruble;
  voucher->FRoundMethod = rrHalfRandom;
  TOrderBuilder b(101, 256, 1);
  b.Dish(b.Session(), kSoup);
  b.Pay(b.Session(), kVoucher, 500);
  MakeCurrent(b);
  NumericRandSeed = 777;
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  std::vector<int64_t> sums;
  for (int i = 0; i < 4; ++i) {
    tPrintCheckItem* receipt = calc->CalcOrder(&b.Sessions, State, nullptr, 0);
    ASSERT_EQ(receipt->GetCurrLineCount(), 1);
    sums.push_back(receipt->GetCurrLine(0)->GetBasicSum().value);
  }
  // The same each time (the addition of 0.49 or 0.50 the loop works with
  // goes again when the line's sum is taken from its payment after the
  // loop); the halves drew from the calculator's own seed, never from the
  // process-wide one.
  EXPECT_EQ(sums[0], 500);
  for (int64_t s : sums) EXPECT_EQ(s, sums[0]);
  EXPECT_EQ(NumericRandSeed, 777u);
  NumericRandSeed = 0;
}

TEST_F(CalculatorTest, BySeatsEachSeatWithLinesGetsItsReceipt) {
  struct TCase {
    int32_t Guests;
    std::vector<uint8_t> DishSeats;
    std::vector<uint8_t> ReceiptSeats;
  } const cases[] = {{1, {1}, {1}}, {3, {1, 3}, {1, 3}}, {3, {2, 2}, {2}}};
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, c.Guests);
    TOrderSession* kitchen = b.Session();
    for (uint8_t seat : c.DishSeats) b.Dish(kitchen, kSoup, kOne, seat);
    b.Pay(b.Session(), kCash, 300, c.DishSeats.front());
    MakeCurrent(b);
    TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
    std::vector<tPrintCheckItem*> receipts{nullptr};
    calc->CalcOrderBySeats(&b.Sessions, State, nullptr, 0, receipts);
    std::vector<uint8_t> seats;
    for (tPrintCheckItem* r : receipts) seats.push_back(r->Seat);
    EXPECT_EQ(seats, c.ReceiptSeats) << c.Guests << " guests";
    // The seat's payment is on its receipt only; what it leaves to pay of
    // the soup, and the soups of seats without a payment, end on an open
    // line of the base currency.
    ASSERT_FALSE(receipts.empty());
    ASSERT_EQ(receipts.front()->GetCurrLineCount(), 2);
    EXPECT_EQ(receipts.front()->GetCurrLine(0)->GetBasicSum(), 300);
    EXPECT_EQ(receipts.front()->GetCurrLine(0)->GetBindedSum(), 300);
    EXPECT_TRUE(receipts.front()->GetCurrLine(1)->Unlimited);
    const int64_t soups = std::count(c.DishSeats.begin(), c.DishSeats.end(), c.DishSeats.front());
    EXPECT_EQ(receipts.front()->GetCurrLine(1)->GetBindedSum(), 450 * soups - 300);
    for (size_t k = 1; k < receipts.size(); ++k) {
      ASSERT_EQ(receipts[k]->GetCurrLineCount(), 1);
      EXPECT_TRUE(receipts[k]->GetCurrLine(0)->Unlimited);
      EXPECT_EQ(receipts[k]->GetCurrLine(0)->GetBindedSum(), 450);
    }
    for (tPrintCheckItem* r : receipts) EXPECT_TRUE(r->Calculated);
    EXPECT_EQ(Calc(calc)->ReceiptOfSeat(0), nullptr);
  }
}

// A calculator whose discount step splits a dish: it asks for a restart the
// first times it runs.
class TSplittingCalculator : public TCalculator {
 public:
  using TCalculator::TCalculator;
  void CalcDiscounts(bool, TVisit*) override {
    ++Calls;
    if (Calls <= Splits) throw TNeedRecalcDiscounts();
  }
  int32_t Splits = 0;
  int32_t Calls = 0;
};

TEST_F(CalculatorTest, ADishSplitStartsTheCalculationAgainUpToALimit) {
  TOrderBuilder b(101, 256, 2);
  Fill(b);
  MakeCurrent(b);
  TIntfPtr<IOrderCalculator> plain = CreateOrderCalculator(b.Order, State);
  const int64_t cash = plain->CalcOrder(&b.Sessions, State, nullptr, 0)->GetCurrLine(0)->GetBasicSum();

  auto* splitting = new TSplittingCalculator(b.Order, State, false);
  TIntfPtr<IOrderCalculator> held(splitting);
  splitting->Splits = 2;
  tPrintCheckItem* receipt = held->CalcOrder(&b.Sessions, State, nullptr, 0);
  EXPECT_EQ(splitting->Calls, 3);
  EXPECT_EQ(receipt->GetCurrLineCount(), 2);
  EXPECT_EQ(receipt->GetCurrLine(0)->GetBasicSum(), cash);

  // A split that never settles ends in an error, the context given back.
  const TContext before = Context(b);
  splitting->Splits = INT32_MAX;
  splitting->Calls = 0;
  try {
    held->CalcOrder(&b.Sessions, State, nullptr, 0);
    ADD_FAILURE() << "no error";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 3590);
  }
  EXPECT_EQ(splitting->Calls, kMaxCalcRestarts + 1);
  ExpectContext(before, b);
}

TEST_F(CalculatorTest, TheTraceGoesToTheFileOfParameter43) {
  const std::string file = (Dir / "calc.log").string();
  SetParamText(43, file);
  ClearErrorSpecials(kCalcLogArea);
  TOrderBuilder b(101, 256, 2);
  Fill(b);
  MakeCurrent(b);
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  calc->CalcOrder(&b.Sessions, State, Currency(kCash), 0);
  EXPECT_EQ(CalcLogFile(), file);
  // The area stays pointed at the file while the name stays: what it
  // writes is read here.
  auto capture = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(kCalcLogArea, capture);
  calc->CalcOrder(&b.Sessions, State, Currency(kCash), 0);
  AttachLogFileInterface(kCalcLogArea, nullptr);
  IgnoreError(kCalcLogArea);
  const std::string log = capture->Get();
  for (const char* line : {"*\n", "Calc order ", ", currency Cash(1)", "CalcOrder: BaseCurrency Cash(1)",
                           "InitPayInfo:CheckAddPay: Pay for Cash(1) original 2000 basic 2000 added to CurrLine "
                           "Cash(1)\"\", now BasicSum=2000",
                           "Calc loop starting... (0 msecs of CalcOrder)", "AllPaysBinded: Exit: StepNum=2, Result=1\n",
                           "Calc loop is finished. 0 msecs."})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  // Each calculation rebuilds the open bindings of the two dishes; the
  // calculation currency comes last, after the card that goes to the front.
  EXPECT_EQ(capture->Count("PrepareToCalc: Dish "), 2) << log;
  EXPECT_LT(log.find("Pay for Card(2)"), log.find("Pay for Cash(1)")) << log;
  // Switched off, the area gets nothing.
  auto quiet = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(kCalcLogArea, quiet);
  calc->CalcOrder(&b.Sessions, State, Currency(kCash), 0);
  AttachLogFileInterface(kCalcLogArea, nullptr);
  EXPECT_EQ(quiet->Get(), "");
}

TEST_F(CalculatorTest, DiscountLinesComeBackFromTheListOfLinesTakenOut) {
  TOrderBuilder b(101, 256, 3);
  TOrderSession* session = b.Session();
  auto* discount = dynamic_cast<TDiscount*>(FindReferentItem(65, 1, true));
  auto* other = dynamic_cast<TDiscount*>(FindReferentItem(65, 2, true));
  struct TCase {
    const char* Name;
    TChargeLocalization LineLocalization;
    uint8_t LineSeat;
    uint8_t Seat;
    TChargeLocalization Asked;
    TChargeSource Source;
    TDiscount* Discount;
    bool Found;
  } const cases[] = {
      {"order line for the order", chlOrder, 0, 0, chlOrder, chsAuto, discount, true},
      {"order line for a seat", chlOrder, 0, 2, chlOrderSeat, chsAuto, discount, false},
      {"seat line for its seat", chlOrderSeat, 2, 2, chlOrderSeat, chsAuto, discount, true},
      {"seat line for another seat", chlOrderSeat, 2, 3, chlOrderSeat, chsAuto, discount, false},
      {"seat line for the order", chlOrderSeat, 2, 0, chlOrder, chsAuto, discount, false},
      {"order line for the visit", chlOrder, 0, 0, chlVisit, chsAuto, discount, false},
      {"visit line for the visit", chlVisit, 0, 0, chlVisit, chsAuto, discount, true},
      {"another source", chlOrder, 0, 0, chlOrder, chsPay, discount, false},
      {"another discount", chlOrder, 0, 0, chlOrder, chsAuto, other, false},
  };
  for (const TCase& c : cases) {
    TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
    TCalculator* calculator = Calc(calc);
    auto* line = b.Line(session, static_cast<TDiscountItem*>(TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(), 1)));
    line->Localization = c.LineLocalization;
    line->Seat = c.LineSeat;
    line->ChargeSource = chsAuto;
    auto info = std::make_unique<TDiscountSumInfo>(line, Currency(kCash), nullptr);
    info->SavedState = disPrinted;
    line->SetState(disClosed, false);
    calculator->DeletedList().Add(std::move(info));
    TCurrency* currency = Currency(kCard);
    currency->SetFlag(cfDiscountAllDishes, true);
    TDiscountItem* back = calculator->TakeBackDeletedDiscount(c.Discount, c.Source, c.Seat, c.Asked, currency);
    currency->SetFlag(cfDiscountAllDishes, false);
    if (!c.Found) {
      EXPECT_EQ(back, nullptr) << c.Name;
      EXPECT_EQ(calculator->DeletedList().Count(), 1) << c.Name;
      EXPECT_TRUE(line->IsInState(disClosed)) << c.Name;
      continue;
    }
    ASSERT_EQ(back, line) << c.Name;
    EXPECT_TRUE(line->IsInState(disPrinted)) << c.Name;
    EXPECT_EQ(calculator->DeletedList().Count(), 0) << c.Name;
    TDiscountSumInfo* moved = calculator->FindDiscountSum(line);
    ASSERT_NE(moved, nullptr) << c.Name;
    EXPECT_TRUE(moved->Reused);
    EXPECT_TRUE(moved->AllDishes);
  }
  // A new line joins the work list with the calculation currency.
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  auto* line = b.Line(session, static_cast<TDiscountItem*>(TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(), 1)));
  Calc(calc)->AddDiscountSum(line, Currency(kCard));
  ASSERT_NE(Calc(calc)->FindDiscountSum(line), nullptr);
  EXPECT_EQ(Calc(calc)->FindDiscountSum(line)->GetCurrency(), Currency(kCard));
  EXPECT_EQ(Calc(calc)->FindDiscountSum(line)->GetBaseCurrency(), Currency(kCash));
}

}  // namespace calculator_test
}  // namespace
}  // namespace qv
