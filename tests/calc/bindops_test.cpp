// Pay binding operations on the shared calculation world: which line may
// pay which dish, moves between two bindings of a dish (their shares of
// taxes and discount parts, the merge a move past zero becomes, whole
// quantities when asked), binding part of a dish to a line within a bound
// limit, the link search and the first unpaid dish, seat splits of a dish
// without a seat, and the proportional binding within a currency's most
// percent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/log_capture.h"
#include "calc/bindmerge.h"
#include "calc/calc_fixture.h"
#include "calc/calclog.h"
#include "catalogue/discounts.h"

namespace qv {
namespace {
namespace bindops_test {

using calctest::kCard;
using calctest::kCash;
using calctest::kSoup;
using calctest::kSteak;
using calctest::kVoucher;
using calctest::kWater;
using calctest::TOrderBuilder;

constexpr int64_t kOne = TOrderBuilder::kOne;
// A currency that pays one named dish (its currency type's kind 6).
constexpr int32_t kCoupon = 5;

class BindOpsTest : public calctest::CalcTest {
 protected:
  std::string ExtraCatalogue() override {
    // Vouchers pay only the cold dishes of the kitchen classification
    // (water); coupons name the dish they pay; a ten percent discount.
    return "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS)\n"
           "  VALUES (1792, 7, 0, 'Kitchen', 7, 3, 0, 1, 0), (1793, 7, 1, 'Cold', 1, 3, 1792, 0, 0);\n"
           "INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 1793, 3, 0);\n"
           "UPDATE CURRENCIES SET [GROUP] = 1792, FLAGS = 67108864 WHERE SIFR = 4;\n"
           "INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, PARENT, CURRENCYFORMAT, FISCREGUNFISCTYPE, DBSTATUS)\n"
           "  VALUES (3, 'Coupons', 3, 3, 0, 6, 0, 0);\n"
           "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, FLAGS, MAXPERCENT, DBSTATUS) VALUES\n"
           "  (5, 'Coupon', 5, 3, 3, 1, 0, 10000, 0);\n"
           "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Discounts', 1, 3, 0, 0);\n"
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
           "  DBSTATUS) VALUES (1, 'Ten percent', 11, 3, 1, 2048, 0, 1, 1, 0);\n";
  }
  void SetUp() override {
    CalcTest::SetUp();
    Currency(kVoucher)->GetLimitDishes()->Include(1);
  }
  void TearDown() override {
    SetExactBindingQuantities(false);
    CalcTest::TearDown();
  }
  static tPayBinding* First(TDish* dish) { return dish->GetPayBindings()->GetBinding(0); }
  static tPayBinding* Add(TDish* dish, uint8_t seat = 0) {
    auto* b = new tPayBinding;
    b->Seat = seat;
    dish->GetPayBindings()->Add(b);
    return b;
  }
};

TEST_F(BindOpsTest, WhichLineMayPayWhichDish) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  TDish* soup = b.Dish(kitchen, kSoup);
  TDish* water = b.Dish(kitchen, kWater, kOne, 2);
  TOrderSession* pays = b.Session();
  b.Pay(pays, kCash, 300);
  b.Pay(pays, kVoucher, 500);
  tPrintCheckItem* receipt = Prepare(b);
  TCheckCurrLine* cash = receipt->FindCurrLine(Currency(kCash), "");
  TCheckCurrLine* vouchers = receipt->FindCurrLine(Currency(kVoucher), "");
  TCheckCurrLine* coupon = receipt->GetOrAddCurrLine(Currency(kCoupon), std::to_string(water->GetUNI()), true);
  ASSERT_TRUE(cash && vouchers && coupon);
  struct TCase {
    const char* Name;
    TCheckCurrLine* Line;
    TDish* Dish;
    bool CheckOpen;
    bool May;
  } cases[] = {
      {"cash pays any dish", cash, soup, true, true},
      {"vouchers pay the cold water", vouchers, water, true, true},
      {"vouchers do not pay the soup", vouchers, soup, true, false},
      {"the coupon pays the dish it names", coupon, water, false, true},
      {"the coupon pays no other", coupon, soup, false, false},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Working->CanLineBindDish(c.Line, c.Dish->GetPayBindings(), c.CheckOpen), c.May) << c.Name;
  // Bound beyond its amount, a line is closed to more dishes unless asked
  // without the check; an unlimited one stays open.
  BindToCurrLine(First(soup), cash, false, Working);
  EXPECT_LT(cash->GetUnbindedSum(), 0);
  EXPECT_FALSE(Working->CanLineBindDish(cash, water->GetPayBindings(), true));
  EXPECT_TRUE(Working->CanLineBindDish(cash, water->GetPayBindings(), false));
  cash->Unlimited = true;
  EXPECT_TRUE(Working->CanLineBindDish(cash, water->GetPayBindings(), true));
  // A list without a dish is a broken calculation.
  tPayBindings orphan;
  try {
    Working->CanLineBindDish(cash, &orphan, true);
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Bindings.dish=nil"), std::string::npos) << e.what();
  }
}

TEST_F(BindOpsTest, MovesShareTaxesAndPartsAndMergeInsteadOfGoingNegative) {
  struct TCase {
    const char* Name;
    bool Exact;
    int64_t DishQuantity;
    int64_t Price, Quantity;  // moved from the source
    // After: the target's price, quantity, VAT and discount part; the
    // source keeps the rest; merged: everything on one side.
    int64_t TargetPrice, TargetQuantity, TargetVat, TargetPart;
  } cases[] = {
      {"a quarter of the steaks", false, 2 * kOne, 300, 0, 300, 500, 27, -30},
      {"one cent carries no discount part", false, 2 * kOne, 1, 0, 1, 2, 0, 0},
      {"whole quantities: the price follows", true, kOne / 2, 333, 0, 334, 139, 30, -33},
      {"more than the source holds: merged into the target", false, 2 * kOne, 1300, 0, 1200, 2000, 109, -120},
      {"back past the target's nothing: merged into the source", false, 2 * kOne, -100, 0, 0, 0, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetExactBindingQuantities(c.Exact);
    TOrderBuilder b(101, 256, 1);
    TDish* steak = b.Dish(b.Session(), kSteak, c.DishQuantity);
    Prepare(b);
    steak->PRListSum = TMoney(1200);
    tPayBinding* source = First(steak);
    source->SetPriceSum(TMoney(1200));
    source->SetClearSum(TMoney(1200));
    source->Quantity = c.DishQuantity;
    Working->CalcBindingTaxes(source, false);
    ASSERT_EQ(source->GetTaxes()->FindTax(calctest::kVat)->Sum, 109);
    DiscountPart(source, DishDiscount(b, steak, 1), -120);
    UpdatePaySum(source);
    tPayBinding* target = Add(steak);
    Working->MoveBindingAmount(target, source, TQuantity(c.Quantity), TMoney(c.Price));
    EXPECT_EQ(target->GetPriceSum(), c.TargetPrice);
    EXPECT_EQ(target->Quantity, c.TargetQuantity);
    TTaxItem* vat = target->GetTaxes()->FindTax(calctest::kVat);
    EXPECT_EQ(vat ? vat->Sum.value : 0, c.TargetVat);
    EXPECT_EQ(target->GetDiscParts()->SumOf(nullptr), c.TargetPart);
    // Nothing is lost: the two hold the steaks, their VAT and discount.
    EXPECT_EQ(target->GetPriceSum() + source->GetPriceSum(), 1200);
    EXPECT_EQ(target->Quantity + source->Quantity, c.DishQuantity);
    EXPECT_EQ(target->GetClearSum() + source->GetClearSum(), 1200);
    EXPECT_EQ(target->GetTaxes()->GetTotalSum() + source->GetTaxes()->GetTotalSum(), 109);
    EXPECT_EQ(target->GetDiscParts()->SumOf(nullptr) + source->GetDiscParts()->SumOf(nullptr), -120);
    EXPECT_EQ(target->GetPaySum() + source->GetPaySum(), 1080);
    // Every part left is known to its line's sum.
    TDiscountSumInfo* info = Working->WorkList().Item(0);
    for (tPayBinding* bb : {target, source})
      for (int32_t i = 0; i < bb->GetDiscParts()->GetCount(); ++i)
        EXPECT_NE(info->Parts.FindByPart(bb->GetDiscParts()->GetPart(i)), nullptr);
  }
}

TEST_F(BindOpsTest, ABindingThatKeepsAPriceKeepsAQuantity) {
  TOrderBuilder b(101, 256, 1);
  TDish* steak = b.Dish(b.Session(), kSteak);
  Prepare(b);
  steak->PRListSum = TMoney(100000);
  tPayBinding* source = First(steak);
  source->SetPriceSum(TMoney(100000));
  tPayBinding* target = Add(steak);
  // 0.40 of 1000.00 is 0.0004 of the steak: no whole thousandth.
  Working->MoveBindingAmount(target, source, 0, 40);
  EXPECT_EQ(target->GetPriceSum(), 40);
  EXPECT_EQ(target->Quantity, 1);
  EXPECT_EQ(source->Quantity, kOne - 1);
  // A line that must be bound again marks the calculation changed.
  Working->BindingChanged = false;
  TCheckCurrLine* line = b.Receipt(b.Session())->GetOrAddCurrLine(Currency(kCash), "", true);
  line->Rebinding = true;
  target->SetCurrLine(line);
  Working->MoveBindingAmount(target, source, 0, 10);
  EXPECT_TRUE(Working->BindingChanged);
}

TEST_F(BindOpsTest, BindingPartOfADishStaysWithinTheBoundLimit) {
  auto capture = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(kCalcLogArea, capture);
  ClearErrorSpecials(kCalcLogArea);
  struct TCase {
    const char* Name;
    uint8_t Step;
    int64_t LastPriceBound;
    int64_t Cap, Limit;
    int64_t Bound;  // what the line's binding holds
  } cases[] = {
      {"the first pass binds all it may", 1, 0, 500, INT32_MAX, 500},
      {"a bound limit takes cents back", 1, 0, 500, 497, 497},
      {"at most ten cents back", 1, 0, 500, 480, 490},
      {"an edge step: twice the last move", 2, 300, 2000, INT32_MAX, 600},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOrderBuilder b(101, 256, 1);
    TDish* steak = b.Dish(b.Session(), kSteak);
    b.Pay(b.Session(), kCash, 2000);
    tPrintCheckItem* receipt = Prepare(b);
    TCheckCurrLine* cash = receipt->GetCurrLine(0);
    Working->StepState[0] = c.Step;
    cash->LastPriceBound = TMoney(c.LastPriceBound);
    tPayBinding* bound =
        Working->SetCheckCurrLine(steak->GetPayBindings(), First(steak), TMoney(c.Limit), TMoney(c.Cap), false, cash);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->GetCurrLine(), cash);
    EXPECT_EQ(bound->GetPriceSum(), c.Bound);
    EXPECT_EQ(steak->GetPayBindings()->GetPriceSum(), 1200);
    EXPECT_EQ(cash->GetBindedSum(), c.Bound);
    EXPECT_EQ(cash->LastPriceBound, 0);
  }
  // The line's binding of the dish takes the next part too.
  TOrderBuilder b(101, 256, 1);
  TDish* steak = b.Dish(b.Session(), kSteak);
  b.Pay(b.Session(), kCash, 2000);
  TCheckCurrLine* cash = Prepare(b)->GetCurrLine(0);
  tPayBinding* first = Working->SetCheckCurrLine(steak->GetPayBindings(), First(steak), TMoney(INT32_MAX), 400, false, cash);
  tPayBinding* unbound = nullptr;
  for (int32_t i = 0; i < steak->GetPayBindings()->GetCount(); ++i)
    if (!steak->GetPayBindings()->GetBinding(i)->GetCurrLine()) unbound = steak->GetPayBindings()->GetBinding(i);
  ASSERT_NE(unbound, nullptr);
  EXPECT_EQ(Working->SetCheckCurrLine(steak->GetPayBindings(), unbound, TMoney(INT32_MAX), 800, false, cash), first);
  EXPECT_EQ(first->GetPriceSum(), 1200);
  EXPECT_EQ(steak->GetPayBindings()->GetActiveCount(), 1);
  AttachLogFileInterface(kCalcLogArea, nullptr);
  IgnoreError(kCalcLogArea);
  EXPECT_GE(capture->Count("  SetCheckCurrLine for Steak(102) PriceSum=1200, Quantity=1000, Currency=Cash(1)"), 1)
      << capture->Get();
}

TEST_F(BindOpsTest, TheLinkSearchChoosesAndDropsCandidates) {
  auto capture = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(kCalcLogArea, capture);
  ClearErrorSpecials(kCalcLogArea);
  // Soup and water; cash and vouchers paid, card open for the rest.
  TOrderBuilder b(101, 256, 1);
  TOrderSession* kitchen = b.Session();
  TDish* soup = b.Dish(kitchen, kSoup);
  TDish* water = b.Dish(kitchen, kWater);
  TOrderSession* pays = b.Session();
  b.Pay(pays, kCash, 450);
  b.Pay(pays, kVoucher, 199);
  tPrintCheckItem* receipt = Prepare(b);
  TCalculator::AddUnlimitedLine(receipt, Currency(kCard));
  // Cash and the open card line may pay the soup, all three the water:
  // nothing links until the open line is dropped; then only cash pays the
  // soup.
  tPayBinding* linked = Working->LinkSearch(&b.Sessions, receipt);
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->GetDish(), soup);
  EXPECT_EQ(linked->GetCurrLine()->Sifr, kCash);
  EXPECT_EQ(linked->GetPriceSum(), 450);
  // The water stays: vouchers and the open card line may both pay it.
  EXPECT_EQ(Working->LinkSearch(&b.Sessions, receipt), nullptr);
  EXPECT_EQ(First(water)->GetCurrLine(), nullptr);
  // A coupon naming the water is preferred to the others.
  TCheckCurrLine* coupon = receipt->GetOrAddCurrLine(Currency(kCoupon), std::to_string(water->GetUNI()), true);
  coupon->SetBasicSum(TMoney(199));
  linked = Working->LinkSearch(&b.Sessions, receipt);
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->GetCurrLine(), coupon);
  AttachLogFileInterface(kCalcLogArea, nullptr);
  IgnoreError(kCalcLogArea);
  EXPECT_EQ(capture->Count("Link neccessary:"), 2) << capture->Get();
}

TEST_F(BindOpsTest, TheFirstUnpaidDishGoesToTheFirstOpenLineAndTheSearchGoesOn) {
  TOrderBuilder b(101, 256, 1);
  TOrderSession* kitchen = b.Session();
  TDish* soup = b.Dish(kitchen, kSoup);
  TDish* steak = b.Dish(kitchen, kSteak);
  TDish* water = b.Dish(kitchen, kWater);
  TOrderSession* pays = b.Session();
  b.Pay(pays, kCash, 500);
  b.Pay(pays, kCard, 1500);
  tPrintCheckItem* receipt = Prepare(b);
  int32_t position = 0;
  using TMade = std::pair<TDish*, int32_t>;
  std::vector<TMade> made;
  while (tPayBinding* bound = Working->FirstUnpaidDishBinding(&b.Sessions, receipt, position))
    made.push_back({bound->GetDish(), bound->GetCurrLine()->Sifr});
  // Cash takes the soup and, not yet bound beyond its amount, the steak;
  // the card the water.
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0], TMade(soup, kCash));
  EXPECT_EQ(made[1], TMade(steak, kCash));
  EXPECT_EQ(made[2], TMade(water, kCard));
  EXPECT_EQ(position, 0);
  EXPECT_EQ(Working->FirstUnpaidSum(&b.Sessions, receipt), 0);
  // Past the first pass the search binds nothing.
  Working->StepState[0] = 2;
  EXPECT_EQ(Working->FirstUnpaidDishBinding(&b.Sessions, receipt, position), nullptr);
}

TEST_F(BindOpsTest, TheReceiptsLinesAndEdges) {
  TOrderBuilder b(101, 256, 1);
  TDish* steak = b.Dish(b.Session(), kSteak);
  b.Pay(b.Session(), kCash, 1000);
  tPrintCheckItem* receipt = Prepare(b);
  TCheckCurrLine* cash = receipt->GetCurrLine(0);
  // No open line until one is added; the currency's line is found under
  // the default name, else any of it, else made.
  EXPECT_FALSE(TCalculator::HasUnlimitedLine(receipt));
  TCheckCurrLine* card = TCalculator::AddUnlimitedLine(receipt, Currency(kCard));
  EXPECT_TRUE(TCalculator::HasUnlimitedLine(receipt));
  EXPECT_EQ(TCalculator::CurrencyLineFor(receipt, Currency(kCard)), card);
  EXPECT_EQ(TCalculator::CurrencyLineFor(receipt, Currency(kCash)), cash);
  TCheckCurrLine* vouchers = TCalculator::CurrencyLineFor(receipt, Currency(kVoucher));
  ASSERT_NE(vouchers, nullptr);
  EXPECT_EQ(vouchers->GetOwnerInfo(), tPrintCheckItem::CheckCalcText());
  EXPECT_EQ(receipt->GetCurrLineCount(), 3);
  // The steak shared by cash and card: each line's edge and the other's part.
  tPayBinding* onCash = Working->SetCheckCurrLine(steak->GetPayBindings(), First(steak), TMoney(INT32_MAX), 1000,
                                                 false, cash);
  tPayBinding* onCard = nullptr;
  for (int32_t i = 0; i < steak->GetPayBindings()->GetCount(); ++i)
    if (!steak->GetPayBindings()->GetBinding(i)->GetCurrLine()) onCard = steak->GetPayBindings()->GetBinding(i);
  ASSERT_TRUE(onCash && onCard);
  BindToCurrLine(onCard, card, false, Working);
  EXPECT_EQ(Working->FindEdgeBinding(cash, card), onCard);
  EXPECT_EQ(Working->FindEdgeBinding(card, cash), onCash);
  EXPECT_EQ(Working->FindEdgeBinding(cash, vouchers), nullptr);
  // A whole-order calculation puts no binding on a seat.
  EXPECT_EQ(Working->BindingSeat(onCash), 0);
}

TEST_F(BindOpsTest, ADishWithoutASeatIsSharedAmongTheOpenSeats) {
  struct TCase {
    const char* Name;
    bool ByPrice, Exact;
    int64_t Price, Quantity;
    std::vector<int32_t> Closed;
    int64_t HeldOnSeat1;
    // Per seat 1..3: what it holds afterwards and its result.
    std::vector<int64_t> Held, Results;
  } cases[] = {
      {"by price, evenly", true, false, 1000, kOne, {}, 0, {333, 333, 334}, {-1, -1, 0}},
      {"by price, seat 2 closed, seat 1 holding some", true, false, 1200, 2 * kOne, {2}, 200, {600, 0, 600}, {0, 0, 0}},
      {"by quantity: no price", true, false, 0, 3 * kOne, {3}, 0, {1500, 1500, 0}, {0, 0, 0}},
      {"asked by quantity", false, false, 3600, 3 * kOne, {}, 0, {1000, 1000, 1000}, {0, 0, 0}},
      {"by price in whole quantities", true, true, 1000, kOne / 2, {}, 0, {334, 334, 332}, {0, 0, -2}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetExactBindingQuantities(c.Exact);
    TOrderBuilder b(101, 256, 3);
    TDish* steak = b.Dish(b.Session(), kSteak, c.Quantity);
    Prepare(b);
    for (int32_t seat : c.Closed) b.Sessions.GetSeatsClosed()->Include(seat);
    steak->PRListSum = TMoney(c.Price);
    tPayBinding* source = First(steak);
    source->SetPriceSum(TMoney(c.Price - c.HeldOnSeat1));
    if (c.HeldOnSeat1) {
      tPayBinding* held = Add(steak, 1);
      held->SetPriceSum(TMoney(c.HeldOnSeat1));
      held->Quantity = TQuantity(c.Quantity * c.HeldOnSeat1 / c.Price);
      source->Quantity = TQuantity(c.Quantity - held->Quantity.value);
    }
    std::array<int64_t, 256> held{}, results{};
    Working->SplitBindingsBySeats(&b.Sessions, steak->GetPayBindings(), nullptr, c.ByPrice, held, results, 3);
    for (int32_t s = 1; s <= 3; ++s) {
      EXPECT_EQ(held[size_t(s)], c.Held[size_t(s - 1)]) << s;
      EXPECT_EQ(results[size_t(s)], c.Results[size_t(s - 1)]) << s;
    }
    // Every binding has its seat; nothing of the dish is lost.
    int64_t price = 0, quantity = 0;
    for (int32_t i = 0; i < steak->GetPayBindings()->GetCount(); ++i) {
      tPayBinding* bb = steak->GetPayBindings()->GetBinding(i);
      EXPECT_NE(bb->Seat, 0);
      price += bb->GetPriceSum().value;
      quantity += bb->Quantity.value;
      // In whole quantities each seat's price is its quantity's price.
      if (c.Exact) {
        EXPECT_EQ(bb->GetPriceSum(), MoneyByQuantityRatio(rrMath, TMoney(c.Price), bb->Quantity, c.Quantity));
      }
    }
    EXPECT_EQ(price, c.Price);
    EXPECT_EQ(quantity, c.Quantity);
  }
}

TEST_F(BindOpsTest, TheProportionalPassKeepsToTheCurrencysMostPercent) {
  // Card pays at most half of each dish; soup 4.50 and steak 12.00.
  Currency(kCard)->SetMaxPercent(TPercent(5000));
  struct TCase {
    const char* Name;
    int64_t Card;
    bool Dummy;
    int64_t Soup, Steak;  // what the card binds of each
  } cases[] = {
      {"more than half of everything: half of each", 1000, false, 225, 600},
      {"less: in proportion to the halves", 500, false, 136, 364},
      {"a dummy order: no limit, in proportion to the prices", 500, true, 136, 364},
      {"a dummy order: all of it", 1650, true, 450, 1200},
  };
  SetParam(354, 1);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOrderBuilder b(101, 256, 1);
    if (c.Dummy) {
      b.EditVisit();
      TOrderFlags flags = b.Order->GetFlags();
      flags.Include(ofDummy);
      b.Order->SetFlags(flags);
    }
    TOrderSession* kitchen = b.Session();
    TDish* soup = b.Dish(kitchen, kSoup);
    TDish* steak = b.Dish(kitchen, kSteak);
    b.Pay(b.Session(), kCard, c.Card);
    tPrintCheckItem* receipt = Prepare(b);
    EXPECT_TRUE(Working->ProportionalBindingPass(b.Order, &b.Sessions, receipt));
    EXPECT_EQ(soup->GetPayBindings()->PriceSumOfCurrency(Currency(kCard)), c.Soup);
    EXPECT_EQ(steak->GetPayBindings()->PriceSumOfCurrency(Currency(kCard)), c.Steak);
    EXPECT_EQ(soup->GetPayBindings()->GetPriceSum() + steak->GetPayBindings()->GetPriceSum(), 1650);
  }
}

}  // namespace bindops_test
}  // namespace
}  // namespace qv
