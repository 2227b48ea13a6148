// The discounts a calculation adds by itself: automatic ones with a small
// and a large catalogue, a second candidate that the first makes
// inapplicable, script discounts, parking of the automatic lines of a
// visit's other orders, card discounts the visit's calculation order holds,
// combo discounts linked to their dish, the discount lines of currencies
// paid as discounts with the markup minimum of two lines, and lines of
// earlier calculations the rules no longer allow.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "calc/adddisc.h"
#include "calc/calc_fixture.h"
#include "calc/discwalk.h"
#include "orders/receipts.h"

namespace qv {
namespace {
namespace autodisc_test {

using namespace calctest;

constexpr int64_t kOne = TOrderBuilder::kOne;

// The discount lines of the order of a discount, each as (source, state).
std::vector<TDiscountItem*> LinesOf(TOrderSessions& sessions, int32_t discount) {
  std::vector<TDiscountItem*> out;
  for (TDiscountItem* line : DiscountLinesOf(&sessions))
    if (line->Sifr == discount) out.push_back(line);
  return out;
}

std::vector<TDiscountItem*> LiveLinesOf(TOrderSessions& sessions, int32_t discount) {
  std::vector<TDiscountItem*> out;
  for (TDiscountItem* line : LinesOf(sessions, discount))
    if (line->IsActive()) out.push_back(line);
  return out;
}

class AutoDiscTest : public CalcTest {
 protected:
  std::string ExtraCatalogue() override {
    // Vouchers pay as the bare markup (its detail: 10.00), the card as ten
    // percent; happy hour combines with ten percent and with the scripted
    // discount.
    return std::string(kDiscountCatalogue) +
           "INSERT INTO DISCOUNTCOMPOSITIONS (SIFR, NAME, CODE, STATUS, PRIORITY, DISCOUNT1, DISCOUNT2, DISCOUNT3,\n"
           "  DISCOUNT4, DISCOUNT5, DISCOUNT6, DISCOUNT7, DISCOP, DBSTATUS) VALUES\n"
           "  (4, 'Happy and scripted', 4, 3, 40, 10, 15, 0, 0, 0, 0, 0, 0, 0),\n"
           "  (5, 'Ten and happy', 5, 3, 50, 1, 10, 0, 0, 0, 0, 0, 0, 0);\n" +
           "INSERT INTO DISCOUNTDETAILS (SIFR, CODE, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, DBSTATUS) VALUES\n"
           "  (1, 1, 3, 5, 10, 1000, 0, 0), (2, 2, 3, 1, 10, 0, -1000, 0);\n"
           "UPDATE CURRENCIES SET DISCOUNT = 5 WHERE SIFR = 4;\n"
           "UPDATE CURRENCIES SET DISCOUNT = 1 WHERE SIFR = 2;\n";
  }
  void MakeCurrent(TOrderBuilder& b) { State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent()); }
  tPrintCheckItem* Calculate(TOrderBuilder& b, uint8_t mode = 0) {
    MakeCurrent(b);
    Calculator = CreateOrderCalculator(b.Order, State);
    return Calculator->CalcOrder(&b.Sessions, State, nullptr, mode);
  }
  // A soup and a steak for one guest each, sent to the kitchen.
  TOrderSession* Kitchen(TOrderBuilder& b) {
    TOrderSession* kitchen = b.Session();
    b.Dish(kitchen, kSoup, kOne, 1);
    b.Dish(kitchen, kSteak, kOne, 2);
    return kitchen;
  }
  TIntfPtr<IOrderCalculator> Calculator;
};

// With ten discounts or more only those that usage conditions name are
// tried; happy hour (code 20) goes before early bird (25), which no
// composition lets join it afterwards.
TEST_F(AutoDiscTest, OnlyDiscountsOfUsageConditionsAndNoSecondThatBecameInapplicable) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = Kitchen(b);
  const std::string log = CaptureLog(45, [&] { Calculate(b); });
  const std::vector<TDiscountItem*> happy = LiveLinesOf(b.Sessions, kHappyHour);
  ASSERT_EQ(happy.size(), 1u);
  EXPECT_EQ(happy[0]->ChargeSource, chsAuto);
  EXPECT_EQ(happy[0]->Localization, chlOrder);
  EXPECT_EQ(happy[0]->GetSessionObj(), kitchen);
  EXPECT_NE(Calc(Calculator)->FindDiscountSum(happy[0]), nullptr);
  EXPECT_TRUE(LinesOf(b.Sessions, kEarlyBird).empty());
  EXPECT_NE(log.find("Discount Early bird(25), seat=0.  For auto. Result=0"), std::string::npos) << log;
  EXPECT_NE(log.find("Discount Early bird(25), seat=0.  For auto. Result=1"), std::string::npos) << log;
  EXPECT_EQ(log.find("Discount Ten percent(11), seat=0.  For auto."), std::string::npos) << log;
  EXPECT_EQ(log.find("Discount Forbidden(24)"), std::string::npos) << log;
  // Calculated again, the line stays and none is added.
  Calculate(b);
  EXPECT_EQ(LiveLinesOf(b.Sessions, kHappyHour), happy);
  EXPECT_TRUE(LinesOf(b.Sessions, kEarlyBird).empty());
}

TEST_F(AutoDiscTest, ScriptDiscountsOnlyWithAModeByte) {
  ScriptRuleAnswers[kScriptRule] = 2;
  TOrderBuilder b(101, 256, 2);
  Kitchen(b);
  Calculate(b, 0);
  EXPECT_TRUE(LinesOf(b.Sessions, kScripted).empty());
  Calculate(b, 1);
  const std::vector<TDiscountItem*> scripted = LiveLinesOf(b.Sessions, kScripted);
  ASSERT_EQ(scripted.size(), 1u);
  EXPECT_EQ(scripted[0]->ChargeSource, chsScript);
  // A script that says no more: the line goes at the next calculation.
  ScriptRuleAnswers[kScriptRule] = 1;
  Calculate(b, 1);
  EXPECT_TRUE(LiveLinesOf(b.Sessions, kScripted).empty());
  // Taken out by the calculation that made it, it goes when the
  // calculation closes its discounts.
  EXPECT_TRUE(scripted[0]->IsInState(disDeleted));
}

// A line the rules no longer allow leaves the work list at the preparation;
// its discount, taken out, goes first among the candidates: early bird
// takes the order before happy hour.
TEST_F(AutoDiscTest, LinesTheRulesNoLongerAllowLeaveAndTheirDiscountGoesFirst) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = Kitchen(b);
  // An automatic line of a discount that is not automatic, and one on a
  // seat of a discount for the order only.
  TDiscountItem* ten = b.DiscountLine(kitchen, kTenPercent, 0, chsAuto);
  TDiscountItem* early = b.DiscountLine(kitchen, kEarlyBird, 1, chsAuto);
  Calculate(b);
  // Automatic lines the calculation took out go when it closes its
  // discounts; nothing stays in the list of lines taken out.
  EXPECT_TRUE(ten->IsInState(disDeleted));
  EXPECT_TRUE(early->IsInState(disDeleted));
  EXPECT_EQ(Calc(Calculator)->DeletedList().Count(), 0);
  const std::vector<TDiscountItem*> added = LiveLinesOf(b.Sessions, kEarlyBird);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]->Localization, chlOrder);
  EXPECT_TRUE(LiveLinesOf(b.Sessions, kHappyHour).empty());
}

// In a container of the visit's orders the automatic line another order
// holds is parked while this order's check runs; the check passing, the
// line comes back from the list of lines taken out as this order's line.
// In a one-order container it only stays.
TEST_F(AutoDiscTest, AutomaticLinesOfTheVisitsOtherOrdersAreParked) {
  for (bool oneOrder : {false, true}) {
    TOrderBuilder b(101, 256, 2);
    b.Sessions.OneOrder = oneOrder;
    auto* second = static_cast<TOrder*>(b.Visit->GetVisitOrders()->AddNew(257));
    second->iBasicCurrency = kCash;
    Kitchen(b);
    TOrderSession* other = b.Session();
    other->OrderIdent = 257;
    b.Dish(other, kCake);
    TDiscountItem* parked = b.DiscountLine(other, kHappyHour, 0, chsAuto);
    if (!oneOrder) parked->Localization = chlVisit;
    const std::string log = CaptureLog(45, [&] { Calculate(b); });
    EXPECT_EQ(LiveLinesOf(b.Sessions, kHappyHour), std::vector<TDiscountItem*>{parked}) << oneOrder;
    TDiscountSumInfo* info = Calc(Calculator)->FindDiscountSum(parked);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->Reused, !oneOrder);
    const int32_t checks = Occurrences(log, "Discount Happy hour(20), seat=0.  For auto.");
    // The line's own check, the candidate's, and after parking once more.
    EXPECT_EQ(checks, oneOrder ? 2 : 3) << log;
  }
}

// The visit's calculation order holds a card discount: the same card's
// discounts leave the other orders (a fixed one stays).
TEST_F(AutoDiscTest, CardDiscountsOfTheVisitsCalculationOrderWithdrawTheOthers) {
  TOrderBuilder b(101, 256, 2);
  b.Sessions.OneOrder = false;
  auto* calcOrder = static_cast<TOrder*>(b.Visit->GetVisitOrders()->AddNew(257));
  calcOrder->iBasicCurrency = kCash;
  b.Visit->SetEditing(true);
  TOrderFlags flags = calcOrder->GetFlags();
  flags.Include(ofCalcVisit);
  calcOrder->SetFlags(flags);
  b.Visit->SetEditing(false);
  TOrderSession* own = Kitchen(b);
  TOrderSession* visitSession = b.Session();
  visitSession->OrderIdent = 257;
  auto card = [&](TOrderSession* s, const char* code, int32_t mInterface, TChargeSource source) {
    TDiscountItem* line = b.DiscountLine(s, kFiveOff, 0, source);
    line->Localization = chlVisit;
    line->CardCode = code;
    line->MInterface = mInterface;
    return line;
  };
  card(visitSession, "777", 3, chsInterface);
  TDiscountItem* same = card(own, "777", 3, chsHuman);
  TDiscountItem* otherInterface = card(own, "777", 4, chsHuman);
  TDiscountItem* fixed = card(own, "777", 3, chsHuman);
  fixed->SetState(disFixed, false);
  Calculate(b);
  // A line a person added is closed, never deleted by the calculation.
  EXPECT_TRUE(same->IsInState(disClosed));
  EXPECT_EQ(Calc(Calculator)->DeletedList().Count(), 0);
  EXPECT_TRUE(otherInterface->IsActive());
  EXPECT_TRUE(fixed->IsInState(disFixed));
}

// A combo whose menu item names a discount gets it as a combo line linked
// to the dish, once, however often the order is calculated.
TEST_F(AutoDiscTest, ComboDiscountsAreLinkedToTheirDish) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = Kitchen(b);
  TDish* combo = b.Combo(kitchen, kLunchMenu, {kSoup, kWater});
  Calculate(b);
  std::vector<TDiscountItem*> lines = LiveLinesOf(b.Sessions, kLunchDiscount);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->ChargeSource, chsComboDisc);
  EXPECT_EQ(combo->GetComboDiscount(), lines[0]);
  EXPECT_EQ(combo->ComboDiscUNI, lines[0]->GetUNI());
  Calculate(b);
  EXPECT_EQ(LiveLinesOf(b.Sessions, kLunchDiscount), lines);
  // Not while a seat is fixed, nor once the service is finished.
  TOrderBuilder fixed(102, 300, 2);
  TDish* fixedCombo = fixed.Combo(fixed.Session(), kLunchMenu, {kSoup});
  fixed.Sessions.GetSeatsFixed()->Include(1);
  Calculate(fixed);
  EXPECT_EQ(fixedCombo->GetComboDiscount(), nullptr);
}

// Vouchers pay through the bare markup (at least 10.00): the first pass
// adds the line once for both voucher lines of the receipt; the check adds
// both lines up against the markup's amount. An under-paid order makes the
// calculation loop run that check itself, so pays below the minimum fail
// the calculation; with cash paying the rest the loop leaves the lines
// alone and the check is run by hand, where an unlimited line is exempt.
TEST_F(AutoDiscTest, PayAsDiscountLinesAndTheMarkupMinimumOfTwoLines) {
  const char* const refusal = "Pay with currency Vouchers(4) must be greater then markup value 10.00";
  struct TCase {
    int64_t First, Second;
    int64_t Cash;
    bool Unlimited;
    bool Refused;
  } const cases[] = {{400, 500, 0, false, true},     {400, 700, 0, false, false},
                     {400, 500, 5000, false, true},  {400, 700, 5000, false, false},
                     {400, 500, 5000, true, false}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.First << "+" << c.Second << " cash " << c.Cash << " unlimited "
                                    << c.Unlimited);
    TOrderBuilder b(101, 256, 2);
    Kitchen(b);
    TOrderSession* pays = b.Session();
    b.Pay(pays, kVoucher, c.First)->CardNum = "V1";
    b.Pay(pays, kVoucher, c.Second)->CardNum = "V2";
    if (c.Cash != 0) b.Pay(pays, kCash, c.Cash);
    MakeCurrent(b);
    auto* sums = new TCalculator(b.Order, State, false);
    TIntfPtr<IOrderCalculator> held(sums);
    if (c.Cash == 0 && c.Refused) {
      try {
        held->CalcOrder(&b.Sessions, State, nullptr, 0);
        ADD_FAILURE() << "the calculation accepted vouchers below the markup's minimum";
      } catch (const ProcessErrorException& e) {
        EXPECT_EQ(e.ErrorCode, 3257);
        EXPECT_NE(std::string(e.what()).find(refusal), std::string::npos) << e.what();
      }
      continue;
    }
    tPrintCheckItem* receipt = held->CalcOrder(&b.Sessions, State, nullptr, 0);
    // Both voucher lines first; the under-paid rest or the cash after them.
    ASSERT_EQ(receipt->GetCurrLineCount(), 3);
    TCheckCurrLine* first = receipt->GetCurrLine(0);
    TCheckCurrLine* second = receipt->GetCurrLine(1);
    ASSERT_EQ(first->GetCurrency(), Currency(kVoucher));
    ASSERT_EQ(second->GetCurrency(), Currency(kVoucher));
    EXPECT_EQ(receipt->GetCurrLine(2)->GetCurrency(), Currency(kCash));
    EXPECT_EQ(receipt->GetCurrLine(2)->GetDiscLine(), nullptr);
    const std::vector<TDiscountItem*> lines = LiveLinesOf(b.Sessions, kBareMarkup);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->ChargeSource, chsPay);
    EXPECT_EQ(first->GetDiscLine(), lines[0]);
    EXPECT_EQ(second->GetDiscLine(), lines[0]);
    if (c.Cash == 0) continue;
    first->Unlimited = c.Unlimited;
    try {
      EXPECT_TRUE(sums->PrepareCurrLine(first, false, b.Visit));
      EXPECT_FALSE(c.Refused);
    } catch (const ProcessErrorException& e) {
      EXPECT_TRUE(c.Refused);
      EXPECT_EQ(e.ErrorCode, 3257);
      EXPECT_NE(std::string(e.what()).find(refusal), std::string::npos) << e.what();
    }
  }
  // Without parts the line goes and the currency lines pay no discount.
  TOrderBuilder b(101, 256, 2);
  Kitchen(b);
  b.Pay(b.Session(), kVoucher, 2000);
  MakeCurrent(b);
  auto* sums = new TCalculator(b.Order, State, false);
  TIntfPtr<IOrderCalculator> held(sums);
  tPrintCheckItem* receipt = held->CalcOrder(&b.Sessions, State, nullptr, 0);
  TCheckCurrLine* line = receipt->GetCurrLine(0);
  TDiscountItem* discLine = line->GetDiscLine();
  ASSERT_NE(discLine, nullptr);
  // The dishes go: the line's sums find nothing to act on.
  for (int32_t i = 0; i < b.Sessions.GetLineCount(); ++i)
    if (auto* dish = dynamic_cast<TDish*>(b.Sessions.GetLine(i))) dish->ForceState(disDeleted, false);
  sums->FindDiscountSum(discLine)->Calculated = false;
  // The line was found: the answer stays that of the finding.
  EXPECT_TRUE(sums->PrepareCurrLine(line, false, b.Visit));
  EXPECT_EQ(line->GetDiscLine(), nullptr);
  EXPECT_EQ(sums->FindDiscountSum(discLine), nullptr);
  EXPECT_TRUE(LinesOf(b.Sessions, kBareMarkup).empty());
}

// The card pays as ten percent: its line is found or added on the
// receipt's seat, not on an intent receipt; a line of the discount from
// another source keeps the currency line without one. The card pays only
// part of the order, so the base currency's line after it takes the rest
// and pays no discount; the loop then computes the card line's sums, which
// here find a part (a line that acts on nothing goes).
TEST_F(AutoDiscTest, ACurrencyPaidAsADiscountFindsOrAddsItsLine) {
  {
    TOrderBuilder b(101, 256, 2);
    Kitchen(b);
    b.Pay(b.Session(), kCard, 500);
    const auto calculate = [&] {
      MakeCurrent(b);
      Calculator = TIntfPtr<IOrderCalculator>(new TCalculator(b.Order, State, false));
      return Calculator->CalcOrder(&b.Sessions, State, nullptr, 0);
    };
    tPrintCheckItem* receipt = calculate();
    ASSERT_EQ(receipt->GetCurrLineCount(), 2);
    ASSERT_EQ(receipt->GetCurrLine(0)->GetCurrency(), Currency(kCard));
    EXPECT_EQ(receipt->GetCurrLine(1)->GetCurrency(), Currency(kCash));
    EXPECT_EQ(receipt->GetCurrLine(1)->GetDiscLine(), nullptr);
    std::vector<TDiscountItem*> lines = LiveLinesOf(b.Sessions, kTenPercent);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]->ChargeSource, chsPay);
    EXPECT_EQ(receipt->GetCurrLine(0)->GetDiscLine(), lines[0]);
    EXPECT_EQ(Calc(Calculator)->FindDiscountSum(lines[0])->GetCurrency(), Currency(kCard));
    receipt = calculate();
    EXPECT_EQ(LiveLinesOf(b.Sessions, kTenPercent), lines);
    EXPECT_EQ(receipt->GetCurrLine(0)->GetDiscLine(), lines[0]);
  }
  {
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = Kitchen(b);
    b.DiscountLine(kitchen, kTenPercent);
    b.Pay(b.Session(), kCard, 500);
    tPrintCheckItem* receipt = Calculate(b);
    EXPECT_EQ(receipt->GetCurrLine(0)->GetDiscLine(), nullptr);
    EXPECT_EQ(LiveLinesOf(b.Sessions, kTenPercent).size(), 1u);
  }
  {
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = Kitchen(b);
    b.Pay(kitchen, kCard, 500);
    tPrintCheckItem* intent = b.Receipt(b.Session());
    intent->IntentReceiptStage = irsFirstStage;
    tPrintCheckItem* receipt = Calculate(b);
    ASSERT_EQ(receipt, intent);
    ASSERT_EQ(receipt->GetCurrLineCount(), 2);
    ASSERT_EQ(receipt->GetCurrLine(0)->GetCurrency(), Currency(kCard));
    EXPECT_EQ(receipt->GetCurrLine(0)->GetDiscLine(), nullptr);
    EXPECT_EQ(receipt->GetCurrLine(1)->GetDiscLine(), nullptr);
    EXPECT_TRUE(LinesOf(b.Sessions, kTenPercent).empty());
  }
}

// With at most nine discounts every active one is a candidate.
class SmallCatalogueTest : public CalcTest {
 protected:
  std::string ExtraCatalogue() override {
    return "INSERT INTO SCRIPTTYPES (SIFR, NAME, CODE, PARENT, DBSTATUS) VALUES (9, 'Discount usage', 9, 0, 0);\n"
           "INSERT INTO SCRIPTS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (3, 'Automatic', 3, 3, 9, 0);\n"
           "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Discounts', 1, 3, 0, 0);\n"
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
           "  DBSTATUS) VALUES (1, 'Ten percent', 11, 3, 1, 2048, 0, 1, 1, 0), (2, 'Lunch', 12, 3, 1, 2048, 0, 1, 1, 0),\n"
           "  (3, 'Old', 13, 2, 1, 2048, 0, 1, 1, 0);\n"
           "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, DBSTATUS) VALUES\n"
           "  (11, 11, 2, 3, 10, 0, 0), (12, 11, 3, 3, 10, 0, 0);\n";
  }
};

TEST_F(SmallCatalogueTest, EveryActiveDiscountIsACandidate) {
  TOrderBuilder b(101, 256, 2);
  b.Dish(b.Session(), kSoup);
  State->SetCurrentOrder(256, 101);
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  const std::string log = CaptureLog(45, [&] { calc->CalcOrder(&b.Sessions, State, nullptr, 0); });
  EXPECT_NE(log.find("Discount Ten percent(11), seat=0.  For auto. Result=4"), std::string::npos) << log;
  EXPECT_EQ(log.find("Discount Old(13)"), std::string::npos) << log;
  ASSERT_EQ(LiveLinesOf(b.Sessions, 2).size(), 1u);
  EXPECT_TRUE(LinesOf(b.Sessions, 1).empty());
  // Nor while the service is finished.
  TOrderBuilder finished(102, 300, 2);
  finished.Dish(finished.Session(), kSoup);
  finished.Order->SetFinishedService(true);
  State->SetCurrentOrder(300, 102);
  TIntfPtr<IOrderCalculator> again = CreateOrderCalculator(finished.Order, State);
  again->CalcOrder(&finished.Sessions, State, nullptr, 0);
  EXPECT_TRUE(LinesOf(finished.Sessions, 2).empty());
}

}  // namespace autodisc_test
}  // namespace
}  // namespace qv
