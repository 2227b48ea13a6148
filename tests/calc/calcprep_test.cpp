// The preparation of a calculation: a dish's bindings rebuilt into one
// remainder (fixed ones merged per seat), the unbound price sum, the
// sessions that take the receipt and the lines the calculation makes, each
// refusal of the receipts' preparation, a receipt whose print failed, tips
// and refused lines left out, tare purchases turned into prepayments and the
// tax list's checks.
#include <gtest/gtest.h>

#include "base/log_capture.h"
#include "calc/calc_fixture.h"

namespace qv {
namespace {
namespace calcprep_test {

using calctest::kBottle;
using calctest::kCard;
using calctest::kCash;
using calctest::kSoup;
using calctest::kSteak;
using calctest::TOrderBuilder;

// Quantities are counted in thousandths: a dish of 2 * kOne is expected below with a quantity of
// 2000.
constexpr int64_t kOne = TOrderBuilder::kOne;

// Holds what the preparation tests share: a tax catalogue with three active taxes, a way to put a
// dish's bindings into a chosen starting state, and a runner that turns a refused calculation into
// its code.
class CalcPrepTest : public calctest::CalcTest {
 protected:
  std::string ExtraCatalogue() override {
    // Three more taxes after VAT, the last one inactive with flags that
    // would be refused were it counted.
    return "INSERT INTO TAXES (SIFR, NAME, CODE, STATUS, FLAGS, PRIORITY, DBSTATUS) VALUES\n"
           "  (2, 'City tax', 2, 3, 16, 20, 0), (3, 'Resort tax', 3, 3, 16, 30, 0), (4, 'Old tax', 4, 2, 26, 40, 0);\n";
  }
  // Appends a binding to the dish and returns it, so that the caller can still set a clear sum or
  // a currency line. The state is forced, which lets a case start from closed, fixed or deleted
  // bindings without running the steps that lead there.
  static tPayBinding* Bind(TDish* dish, int64_t price, int64_t quantity, TDrawItemState state = disOpened,
                           uint8_t seat = 0) {
    auto* b = static_cast<tPayBinding*>(dish->GetPayBindings()->Add(new tPayBinding));
    b->Seat = seat;
    b->ForceState(state, false);
    b->SetPriceSum(TMoney(price));
    b->Quantity = TQuantity(quantity);
    return b;
  }
  // The code a calculation of the whole order (or by seats) stops with; 0 when none.
  int32_t CalcError(TOrderBuilder& b, bool bySeats) {
    // The cash state has to work on this order before the calculation starts; with another current
    // order CalcOrder stops with 3021, which would hide the code a case is after.
    State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
    TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
    std::vector<tPrintCheckItem*> receipts;
    return ErrorOf([&] {
      if (bySeats) calc->CalcOrderBySeats(&b.Sessions, State, nullptr, 0, receipts);
      else calc->CalcOrder(&b.Sessions, State, nullptr, 0);
    });
  }
};

// Each case gives a new dish of two soups some bindings, prepares it and compares the binding that
// comes back. The remainder is the dish's sum and quantity less its closed bindings; open and
// deleted ones are not subtracted.
TEST_F(CalcPrepTest, ADishKeepsOneRemainderBindingBesideWhatIsClosedOrElsewhere) {
  TOrderBuilder b(101, 256, 3);
  TOrderSession* session = b.Session();
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  auto capture = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(kCalcLogArea, capture);
  // The log area has to be switched on for the capture to receive anything; IgnoreError switches
  // it off again after the cases.
  ClearErrorSpecials(kCalcLogArea);
  struct TCase {
    const char* Name;
    int64_t PRListSum, ClearSum;
    // Bindings before: price, quantity, state (the clear sums are 600 each).
    std::vector<std::tuple<int64_t, int64_t, TDrawItemState>> Before;
    // When false, PrepareToCalc must return null, and the expected price, clear sum and quantity
    // are not looked at.
    bool Added;
    int64_t Price, Clear, Quantity;
    int32_t Count;
  } const cases[] = {
      {"no binding yet", 900, 0, {}, true, 900, 0, 2000, 1},
      {"open bindings are rebuilt", 900, 0, {{300, 500, disOpened}, {600, 1500, disOpened}}, true, 900, 0, 2000, 1},
      {"closed part covers all", 900, 0, {{900, 2000, disClosed}}, false, 0, 0, 0, 1},
      {"closed part above the dish", 900, 0, {{1000, 2000, disClosed}}, false, 0, 0, 0, 1},
      {"closed part, the rest open", 900, 500, {{400, 1000, disClosed}}, true, 500, 0, 1000, 2},
      {"nothing live: a zero binding", 0, 0, {{100, 2000, disDeleted}}, true, 0, 0, 2000, 2},
  };
  // For the closed part with the rest open, price is 900 - 400 = 500 and quantity 2000 - 1000 =
  // 1000. The clear sum would be 500 - 600 = -100, but 0 is expected, so it does not go negative.
  // A closed part of 1000 on a dish of 900 likewise leaves no remainder instead of one of -100.
  for (const TCase& c : cases) {
    TDish* dish = b.Dish(session, kSoup, 2 * kOne);
    dish->PRListSum = TMoney(c.PRListSum);
    dish->ClearSum = TMoney(c.ClearSum);
    for (const auto& [price, quantity, state] : c.Before) Bind(dish, price, quantity, state)->SetClearSum(TMoney(600));
    // The capture gathers the lines of all cases and the dishes share one name, so the count
    // before the call is kept and only the growth is compared.
    const int logged = capture->Count("PrepareToCalc: Dish Soup(101)");
    // The second argument is the seat, 0 standing for the whole order; the third asks for fixed
    // bindings to be merged, and the fourth limits the rebuild to bindings without a price.
    tPayBinding* added = Calc(calc)->PrepareToCalc(dish->GetPayBindings(), 0, false, false);
    EXPECT_EQ(added != nullptr, c.Added) << c.Name;
    EXPECT_EQ(capture->Count("PrepareToCalc: Dish Soup(101)"), logged + (c.Added ? 1 : 0)) << c.Name;
    EXPECT_EQ(dish->GetPayBindings()->GetCount(), c.Count) << c.Name;
    if (!added) continue;
    EXPECT_EQ(added->GetPriceSum(), c.Price) << c.Name;
    EXPECT_EQ(added->GetClearSum(), c.Clear) << c.Name;
    EXPECT_EQ(added->Quantity, c.Quantity) << c.Name;
    // The remainder is appended, so bindings that were kept stay in front of it at their old
    // places.
    EXPECT_EQ(dish->GetPayBindings()->GetBinding(dish->GetPayBindings()->GetCount() - 1), added) << c.Name;
  }
  AttachLogFileInterface(kCalcLogArea, nullptr);
  IgnoreError(kCalcLogArea);

  // A dish of seat 1 is left alone for seat 2.
  TDish* seated = b.Dish(session, kSoup, kOne, 1);
  // Its open binding would be rebuilt if the seat matched; null and an unchanged count show that
  // the seat is tested before anything is removed.
  seated->PRListSum = TMoney(450);
  Bind(seated, 450, kOne);
  EXPECT_EQ(Calc(calc)->PrepareToCalc(seated->GetPayBindings(), 2, false, false), nullptr);
  EXPECT_EQ(seated->GetPayBindings()->GetCount(), 1);
  // Bound and priced parts stay when only unpriced ones are rebuilt.
  tPrintCheckItem* receipt = b.Receipt(session);
  TCheckCurrLine* line = receipt->GetOrAddCurrLine(Currency(kCash), "", true);
  TDish* steak = b.Dish(session, kSteak, 2 * kOne);
  steak->PRListSum = TMoney(2400);
  Bind(steak, 1200, kOne)->SetCurrLine(line);
  // A binding without a price goes even though it has a currency line, while the priced one on the
  // same line stays.
  Bind(steak, 0, 0)->SetCurrLine(line);
  tPayBinding* rest = Calc(calc)->PrepareToCalc(steak->GetPayBindings(), 0, false, true);
  ASSERT_NE(rest, nullptr);
  // 2400 less the kept 1200. The count of two is the kept binding and this remainder; the empty
  // one is gone.
  EXPECT_EQ(rest->GetPriceSum(), 1200);
  EXPECT_EQ(steak->GetPayBindings()->GetCount(), 2);
  EXPECT_EQ(steak->GetPayBindings()->GetBinding(0)->GetCurrLine(), line);
}

// With merging asked for, fixed bindings keep their state and are summed per seat, and their total
// counts against the dish as closed parts do.
TEST_F(CalcPrepTest, FixedBindingsMergeIntoOnePerSeat) {
  TOrderBuilder b(101, 256, 3);
  TDish* dish = b.Dish(b.Session(), kSoup, 5 * kOne);
  dish->PRListSum = TMoney(2250);
  // Price / 450 gives quantities of 1, 1 and 2, so seat 2 merges to price 450 + 450 + 900 = 1800,
  // quantity 4 and clear sum 3 * 100 = 300.
  for (int64_t price : {450, 450, 900}) Bind(dish, price, price / 450 * kOne, disFixed, 2)->SetClearSum(TMoney(100));
  Bind(dish, 450, kOne, disFixed, 3)->SetClearSum(TMoney(100));
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  // Null because the fixed parts cover the dish: 1800 for seat 2 and 450 for seat 3 make its whole
  // 2250.
  EXPECT_EQ(Calc(calc)->PrepareToCalc(dish->GetPayBindings(), 0, true, false), nullptr);
  tPayBindings* bindings = dish->GetPayBindings();
  ASSERT_EQ(bindings->GetCount(), 2);
  struct {
    uint8_t Seat;
    int64_t Price, Clear, Quantity;
  } const expected[] = {{2, 1800, 300, 4 * kOne}, {3, 450, 100, kOne}};
  for (int i = 0; i < 2; ++i) {
    tPayBinding* b2 = bindings->GetBinding(i);
    EXPECT_EQ(b2->Seat, expected[i].Seat);
    EXPECT_TRUE(b2->IsInState(disFixed));
    EXPECT_EQ(b2->GetPriceSum(), expected[i].Price);
    EXPECT_EQ(b2->GetClearSum(), expected[i].Clear);
    EXPECT_EQ(b2->Quantity, expected[i].Quantity);
  }
  // Without merging, fixed bindings are rebuilt like open ones.
  tPayBinding* rest = Calc(calc)->PrepareToCalc(bindings, 0, false, false);
  ASSERT_NE(rest, nullptr);
  // Both merged bindings are dropped and one remainder takes the dish's full sum, so a caller that
  // must preserve fixed parts has to pass the merge argument as true.
  EXPECT_EQ(bindings->GetCount(), 1);
  EXPECT_EQ(rest->GetPriceSum(), 2250);
}

// The five bindings differ in seat, state and currency line, so that each reason for leaving one
// out is met once.
TEST_F(CalcPrepTest, TheUnboundPriceSumCountsLiveOpenBindingsWithoutALine) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* session = b.Session();
  TDish* dish = b.Dish(session, kSoup, 10 * kOne);
  tPrintCheckItem* receipt = b.Receipt(session);
  Bind(dish, 300, kOne, disOpened, 1);
  Bind(dish, 200, kOne, disOpened, 2);
  Bind(dish, 400, kOne)->SetCurrLine(receipt->GetOrAddCurrLine(Currency(kCash), "", true));
  Bind(dish, 100, kOne, disDeleted);
  Bind(dish, 50, kOne, disFixed);
  // Seat 0 takes every seat: 300 + 200. The 400 has a currency line, the 100 is deleted and the 50
  // is fixed, so none of them counts.
  EXPECT_EQ(TCalculator::GetUnboundPriceSum(dish->GetPayBindings(), 0), 500);
  EXPECT_EQ(TCalculator::GetUnboundPriceSum(dish->GetPayBindings(), 1), 300);
  EXPECT_EQ(TCalculator::GetUnboundPriceSum(dish->GetPayBindings(), 3), 0);
}

// The order starts without sessions, so the first call has to make one. The last argument is the
// print time: 0 means print now, another value is stored as the time to print and to remind.
TEST_F(CalcPrepTest, LinesTheCalculationMakesGoToAnOpenSessionOfTheOrder) {
  TOrderBuilder b(101, 256, 2);
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  // Nothing fits: a new session of the waiter at the station.
  TOrderSession* made = Calc(calc)->GetOpenSession(&b.Sessions, State, 0);
  EXPECT_EQ(made->OrderIdent, 256);
  EXPECT_EQ(made->iSessionType, stAuto);
  EXPECT_EQ(made->iStation, calctest::kStation);
  EXPECT_EQ(made->GetAuthor(), calctest::kWaiter);
  EXPECT_EQ(made->PrintFlag, pfNow);
  EXPECT_EQ(made->RemindFlag, pfNow);
  EXPECT_EQ(made->iPriceScale, 1);
  // A session for later prints then.
  made->SetState(disPrinted, false);
  TOrderSession* later = Calc(calc)->GetOpenSession(&b.Sessions, State, 46371.0);
  // The first session is printed by now and can take no more lines, so a second one is made.
  EXPECT_NE(later, made);
  EXPECT_EQ(later->PrintFlag, pfLater);
  EXPECT_DOUBLE_EQ(later->PrintAt, 46371.0);
  EXPECT_DOUBLE_EQ(later->RemindAt, 46371.0);
  // Check sessions, drafts and sessions of other visits are passed over;
  // the waiter's own session at the station comes before the first other.
  later->SetState(disPrinted, false);
  TOrderSession* check = Calc(calc)->GetCheckSession(&b.Sessions, State);
  EXPECT_TRUE(check->HasFlag(sfCheckSession));
  // The check session is made once and found again afterwards; a second one would split the
  // order's receipts over two sessions.
  EXPECT_EQ(Calc(calc)->GetCheckSession(&b.Sessions, State), check);
  TOrderSession* draft = b.Session();
  draft->SetFlag(sfIsDraft, true);
  TOrderSession* transferred = b.Session();
  transferred->ExtraVisit = 7;
  // Added before the waiter's own session on purpose: when own is returned below, the author has
  // decided and not the position in the list.
  TOrderSession* someone = b.Session();
  someone->SetAuthor(0);
  TOrderSession* own = b.Session();
  own->RemindFlag = pfNow;
  EXPECT_EQ(Calc(calc)->GetOpenSession(&b.Sessions, State, 0), own);
  // A session that reminds later no longer fits a request for now, so the choice falls to the
  // session of another author.
  own->RemindFlag = pfLater;
  EXPECT_EQ(Calc(calc)->GetOpenSession(&b.Sessions, State, 0), someone);
}

// 3022 stands for two open receipts of the same kind and seat, 3203 for a paid receipt of the
// other kind of calculation, and 3115 for a seat's payment in a whole-order calculation.
TEST_F(CalcPrepTest, EachRefusalOfTheReceiptsPreparation) {
  struct TCase {
    const char* Name;
    bool BySeats;
    // Open receipts (seat, with a payment on it) and payments without one (seat).
    std::vector<std::pair<uint8_t, bool>> Receipts;
    std::vector<uint8_t> Pays;
    int32_t Code;
  } const cases[] = {
      {"two receipts of the order", false, {{0, false}, {0, false}}, {}, 3022},
      {"two receipts of one seat", true, {{1, false}, {1, false}}, {}, 3022},
      {"a paid seat receipt in a whole-order calculation", false, {{1, true}}, {}, 3203},
      {"a paid order receipt by seats", true, {{0, true}}, {}, 3203},
      {"a seat's payment in a whole-order calculation", false, {}, {2}, 3115},
      {"an unpaid receipt of the other kind is dropped", false, {{1, false}}, {0}, 0},
      {"by seats, seat payments are fine", true, {}, {1, 2}, 0},
  };
  for (const TCase& c : cases) {
    // A new order for each case, because a calculation changes sessions and receipts and would
    // leave them to the next one.
    TOrderBuilder b(101, 256, 2);
    TOrderSession* session = b.Session();
    b.Dish(session, kSoup, kOne, 1);
    for (const auto& [seat, paid] : c.Receipts) {
      tPrintCheckItem* receipt = b.Receipt(session, seat);
      // Payment and receipt are tied here, which is what makes the receipt paid: without it a
      // receipt of the other kind is dropped and the calculation goes on with code 0.
      if (paid) b.Pay(session, kCash, 100, seat, receipt);
    }
    // These payments belong to no receipt; only their seat can cause a refusal.
    for (uint8_t seat : c.Pays) b.Pay(session, kCash, 100, seat);
    EXPECT_EQ(CalcError(b, c.BySeats), c.Code) << c.Name;
  }
}

TEST_F(CalcPrepTest, AReceiptWhosePrintFailedIsReturnedAsItIs) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* session = b.Session();
  b.Dish(session, kSoup, kOne, 1);
  tPrintCheckItem* receipt = b.Receipt(session);
  b.Pay(session, kCash, 450, 0, receipt);
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  State->SetCurrentOrder(256, 101);
  // The first calculation has to succeed, so that the receipt holds a built line whose survival
  // can be checked.
  ASSERT_EQ(calc->CalcOrder(&b.Sessions, State, nullptr, 0), receipt);
  ASSERT_EQ(receipt->GetCurrLineCount(), 1);
  TCheckCurrLine* line = receipt->GetCurrLine(0);
  // The fiscal print failed: the next calculation neither rebuilds nor
  // finishes the receipt.
  receipt->PrintTry = 1;
  // Cleared so that a calculation that finished the receipt would show by setting it again.
  receipt->Calculated = false;
  EXPECT_EQ(calc->CalcOrder(&b.Sessions, State, nullptr, 0), receipt);
  ASSERT_EQ(receipt->GetCurrLineCount(), 1);
  // The same object and not merely an equal sum: a rebuilt line could also come to 450.
  EXPECT_EQ(receipt->GetCurrLine(0), line);
  EXPECT_EQ(line->GetBasicSum(), 450);
  EXPECT_FALSE(receipt->Calculated);
  // Seat 0, the whole order, is recorded as closed even though nothing was recalculated.
  EXPECT_TRUE(b.Sessions.GetSeatsClosed()->Contains(0));
}

TEST_F(CalcPrepTest, TipsAndLinesTheFilterRefusesStayOutOfTheReceipt) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* session = b.Session();
  TDish* soup = b.Dish(session, kSoup);
  TDish* steak = b.Dish(session, kSteak);
  b.Pay(session, kCash, 1000);
  // The same currency as the real payment, so a tip wrongly let through would raise the single
  // cash line to 1200 instead of adding a second line.
  TPayLine* tip = b.Pay(session, kCash, 200);
  tip->PayLineType = pltCashExclude;
  // Taken before the calculation, which removes the tip from the order; afterwards the search goes
  // by this number and the pointer must not be used.
  const int32_t tipUNI = tip->GetUNI();
  // The filter is asked for each item and false keeps it out; here that is the steak alone.
  b.Sessions.ItemFilter = [steak](const TCheckItem* item) { return item != steak; };
  State->SetCurrentOrder(256, 101);
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  tPrintCheckItem* receipt = calc->CalcOrder(&b.Sessions, State, nullptr, 0);
  // The tip is gone from the order; the refused dish is not rebuilt.
  EXPECT_EQ(b.Sessions.FindByUNI(tipUNI), nullptr);
  ASSERT_EQ(receipt->GetCurrLineCount(), 1);
  EXPECT_EQ(receipt->GetCurrLine(0)->GetBasicSum(), 1000);
  EXPECT_EQ(soup->GetPayBindings()->GetCount(), 1);
  EXPECT_EQ(steak->GetPayBindings()->GetCount(), 0);
  EXPECT_EQ(Calc(calc)->PayLines().size(), 1u);
}

// Purchases of 1000 become payments of type pltTare, split by the currency of a negative payment
// as far as that payment is covered; the rest is in cash.
TEST_F(CalcPrepTest, TarePurchasesBecomePrepaymentsInThePaysCurrencyOrTheNationalOne) {
  struct TCase {
    const char* Name;
    int64_t Payout;  // the negative payment by card
    std::vector<std::pair<int32_t, int64_t>> Tare;  // currency, amount
    bool Covered;
  } const cases[] = {
      {"a payout inside the purchases", -400, {{kCard, 400}, {kCash, 600}}, true},
      {"a payout beyond them", -1200, {{kCash, 1000}}, false},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 1);
    TOrderSession* session = b.Session();
    TPurchaseDish* bottles = b.Purchase(session, kBottle, 20 * kOne);
    bottles->PRListSum = TMoney(1000);
    TPayLine* payout = b.Pay(session, kCard, c.Payout);
    TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
    // The second pass must give the same lines as the first. Were the earlier prepayments kept,
    // their number would double and the customer would be credited twice.
    for (int pass = 0; pass < 2; ++pass) {
      Calc(calc)->CalcTarePrepays(&b.Sessions, false);
      std::vector<TPayLine*> tare;
      for (int32_t i = 0; i < b.Sessions.GetLineCount(); ++i)
        if (auto* pay = dynamic_cast<TPayLine*>(b.Sessions.GetLine(i)); pay && pay->PayLineType == pltTare)
          tare.push_back(pay);
      ASSERT_EQ(tare.size(), c.Tare.size()) << c.Name << " pass " << pass;
      for (size_t k = 0; k < tare.size(); ++k) {
        EXPECT_EQ(tare[k]->Sifr, c.Tare[k].first) << c.Name;
        // A payout of 400 by card within 1000 gives 400 by card and 1000 - 400 = 600 in cash. A
        // payout of 1200 is more than the purchases, so the whole 1000 stays in cash and no card
        // line is made.
        EXPECT_EQ(tare[k]->GetBasicSum(), c.Tare[k].second) << c.Name;
        EXPECT_EQ(tare[k]->OriginalSum, c.Tare[k].second) << c.Name;
        EXPECT_EQ(tare[k]->NationalSum, c.Tare[k].second) << c.Name;
        EXPECT_TRUE(tare[k]->IsPrepay && tare[k]->PrintedPrepay && tare[k]->IgnoreInRep) << c.Name;
        EXPECT_EQ(tare[k]->GetAuthor(), calctest::kWaiter) << c.Name;
      }
      // The purchase remembers one prepayment, the last made, even when two lines share its sum.
      EXPECT_EQ(bottles->PurchasePrepayUNI, tare.back()->GetUNI()) << c.Name;
      // A covered payout is marked with its own currency; one that goes beyond the purchases keeps
      // 0.
      EXPECT_EQ(payout->ChangeForCurr, c.Covered ? kCard : 0) << c.Name;
      if (c.Covered) {
        EXPECT_EQ(payout->CurrLineSum, c.Payout) << c.Name;
      }
    }
  }
}

// Flags are put on the three active taxes, then the check either stops with a code or leaves the
// last tax in the price, whether taxes are added, and the first tax.
TEST_F(CalcPrepTest, TheTaxListIsCheckedInPriorityOrder) {
  constexpr uint32_t A = 1u << tfAddToPrice, P = 1u << tfPercentFromTotal, I = 1u << tfIgnoreOtherTaxes,
                     E = 1u << tfForEachDish;
  struct TCase {
    const char* Name;
    uint32_t Flags[3];
    // The value of parameter 354. Only its low byte matters here: 1 turns adding to the price off,
    // while 256 has a low byte of 0 and gives the same result as 0.
    int32_t BindingMode;
    int32_t Code;
    // A position counted from 0 in priority order, -1 when no tax is in the price. With the second
    // and third taxes added it is 0; with all three in the price it is 2.
    int32_t LastInPrice;
    bool AddToPrice;
  } const cases[] = {
      {"all in the price", {E, E, E}, 0, 0, 2, false},
      {"percent from total ignoring others", {P | I | E, E, E}, 0, 3017, 0, false},
      {"ignoring others right after the first", {E, I | E, E}, 0, 0, 2, false},
      {"the first ignoring others", {I | E, E, E}, 0, 0, 2, false},
      {"ignoring others after a second that does not", {E, E, I | E}, 0, 3023, 0, false},
      {"ignoring others after a pooled tax", {0, I | E, E}, 0, 3028, 0, false},
      {"in the price after an added tax", {A | E, E, A | E}, 0, 3024, 0, false},
      {"in the price, then added", {E, A | E, A | E}, 0, 0, 0, true},
      {"added, a binding mode with a low byte", {E, A | E, A | E}, 1, 0, 0, false},
      {"added, a binding mode without one", {E, A | E, A | E}, 256, 0, 0, true},
      {"added and ignoring others", {E, A | I | E, A | E}, 0, 0, -1, true},
  };
  for (const TCase& c : cases) {
    // The flags are set anew for all three taxes in each case, since the catalogue outlives the
    // case.
    for (int k = 0; k < 3; ++k) Tax(k + 1)->SetFlags(TTaxFlags::FromBits(c.Flags[k]));
    SetParam(354, c.BindingMode);
    TOrderBuilder b(101, 256, 1);
    TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
    EXPECT_EQ(ErrorOf([&] { Calc(calc)->ValidateTaxes(); }), c.Code) << c.Name;
    // After a refusal the results are not meaningful, so only the code is compared.
    if (c.Code != 0) continue;
    EXPECT_EQ(Calc(calc)->GetLastTaxInPrice(), c.LastInPrice) << c.Name;
    EXPECT_EQ(Calc(calc)->GetTaxesAddToPrice(), c.AddToPrice) << c.Name;
    EXPECT_EQ(Calc(calc)->GetFirstTax(), Tax(1)) << c.Name;
  }
}

}  // namespace calcprep_test
}  // namespace
}  // namespace qv
