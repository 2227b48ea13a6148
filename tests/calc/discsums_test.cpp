// The sums of discount lines: which detail of the reference discount
// applies, which dishes a line covers, the remembered sum of a percent line
// and what the calculation writes back into the line.
#include "calc/discsums.h"

#include "calc/adddisc.h"
#include "calc/calc_fixture.h"
#include "calc/discsum.h"

namespace qv::calctest {
namespace {

class DiscSumsTest : public CalcTest {
 protected:
  // Ten percent: 10 %; 15 % from 3 portions (each from there); 20 % from 4
  // guests on. Five off: 5.00; 8.00 from 20.00. Happy hour: 5 %, but a
  // table of 5 guests or more meets a detail that gives nothing.
  std::string ExtraCatalogue() override {
    return std::string(kDiscountCatalogue) +
           "INSERT INTO DISCOUNTDETAILS (SIFR, CODE, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, FROMQNT,\n"
           "  USEQNTTYPE, FROMAMOUNT, FROMGUEST, TOGUEST, FLAGS, DBSTATUS) VALUES\n"
           "  (21, 21, 3, 1, 10, 0, -1000, 0, 0, 0, 0, 0, 0, 0),\n"
           "  (22, 22, 3, 1, 20, 0, -1500, 3000, 0, 0, 0, 0, 1, 0),\n"
           "  (23, 23, 3, 1, 30, 0, -2000, 0, 0, 0, 4, 0, 8, 0),\n"
           "  (24, 24, 3, 2, 10, -500, 0, 0, 0, 0, 0, 0, 0, 0),\n"
           "  (25, 25, 3, 2, 20, -800, 0, 0, 0, 2000, 0, 0, 2, 0),\n"
           "  (26, 26, 3, 10, 10, 0, -500, 0, 0, 0, 0, 0, 0, 0),\n"
           "  (27, 27, 3, 10, 20, 0, 0, 0, 0, 0, 5, 0, 8, 0);\n" +
           kByKitchen;
  }
  // By kitchen (16): 20 % on hot dishes (soup, steak), 5 % on cold ones
  // (water, cake). Cold off (17): 3.00 on cold dishes. The service markup
  // charges 3.00.
  static constexpr const char* kByKitchen =
      "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
      "  CLASSIFICATION, DBSTATUS) VALUES\n"
      "  (16, 'By kitchen', 31, 3, 1, 2051, 0, 1, 1, 1792, 0), (17, 'Cold off', 32, 3, 1, 2051, 0, 0, 1, 1792, 0);\n"
      "INSERT INTO DISCOUNTDETAILS (SIFR, CODE, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, CATEGORY, DBSTATUS)\n"
      "  VALUES (31, 31, 3, 16, 10, 0, -2000, 1794, 0), (32, 32, 3, 16, 20, 0, -500, 1793, 0),\n"
      "  (33, 33, 3, 17, 10, -300, 0, 1793, 0), (34, 34, 3, 4, 10, 300, 0, 0, 0);\n";
  static constexpr int32_t kByKitchenDiscount = 16, kColdOff = 17;
  static int32_t IdentOf(TDiscountDetail* d) { return d ? d->GetIdent() : 0; }
};

TEST_F(DiscSumsTest, DetailsAreTriedFromTheLastDefinedAndTakenWhenTheyGiveSomething) {
  struct TCase {
    const char* Name;
    int32_t Discount;
    int64_t Quantity, Amount;
    int32_t Guests, Detail;
  };
  const TCase cases[] = {
      {"one portion: the plain detail", kTenPercent, 1000, 450, 2, 21},
      {"three portions", kTenPercent, 3000, 1350, 2, 22},
      {"2.5 portions count for each from the third", kTenPercent, 2500, 1125, 2, 22},
      {"1.9 portions do not", kTenPercent, 1900, 855, 2, 21},
      {"four guests: the last detail first", kTenPercent, 3000, 1350, 4, 23},
      {"an amount below its threshold", kFiveOff, 1000, 1000, 2, 24},
      {"an amount from its threshold", kFiveOff, 1000, 2000, 2, 25},
      {"the detail met first gives nothing: none", kHappyHour, 1000, 450, 5, 0},
      {"a smaller table", kHappyHour, 1000, 450, 4, 26},
  };
  for (const TCase& c : cases) {
    TDetailQuery q;
    q.Quantity = TQuantity(c.Quantity);
    q.Amount = TMoney(c.Amount);
    q.Guests = c.Guests;
    TDiscount* discount = Discount(c.Discount);
    TDiscountDetail* chosen = discount->GetCountType() == ctPercent ? ChoosePercentDetail(discount, q)
                                                                     : ChooseAmountDetail(discount, {q});
    EXPECT_EQ(IdentOf(chosen), c.Detail) << c.Name;
  }
  EXPECT_EQ(ChooseAmountDetail(Discount(kFiveOff), {}), nullptr);
}

TEST_F(DiscSumsTest, APercentLineKeepsItsRememberedSumWithinOneRoundingStep) {
  struct TCase {
    bool Percent;
    int64_t Remembered, Sum;
    TMoneyRoundRule Rule;
    int64_t Kept;
  };
  const TCase cases[] = {
      {true, -165, -170, rr5Cents, -165},  // one step: kept
      {true, -165, -171, rr5Cents, -171},  // more: follows
      {true, -165, -166, rr1Cent, -165},
      {true, -165, -160, rr5Cents, -165},
      {false, -165, -166, rr5Cents, -166},  // an amount always follows
  };
  TOrderBuilder b(101, 256, 1);
  TDiscountItem* line = b.DiscountLine(b.Session(), kTenPercent);
  for (const TCase& c : cases) {
    TDiscountSumInfo info(line, Currency(kCash), nullptr);
    info.RememberedSum = TMoney(c.Remembered);
    info.Sum = TMoney(c.Sum);
    RememberSum(&info, c.Percent, c.Rule);
    EXPECT_EQ(info.RememberedSum.value, c.Kept) << c.Remembered << " -> " << c.Sum;
  }
}

TEST_F(DiscSumsTest, ALineCoversTheDishesOfItsLocalisation) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  TDish* soup = b.Dish(kitchen, kSoup, TOrderBuilder::kOne, 1);
  TDish* steak = b.Dish(kitchen, kSteak, TOrderBuilder::kOne, 2);
  Prepare(b);
  TDiscountItem* onSoup = b.DishDiscountLine(soup, kTenPercent);
  onSoup->Localization = chlDish;
  struct TCase {
    TChargeLocalization Localization;
    uint8_t Seat;
    bool Soup, Steak;
  };
  const TCase cases[] = {
      {chlOrder, 0, true, true},      {chlOrderSeat, 1, true, false}, {chlOrderSeat, 2, false, true},
      {chlVisitSeat, 2, false, true}, {chlVisit, 0, true, true},      {chlNone, 0, false, false},
  };
  for (const TCase& c : cases) {
    TDiscountItem* line = b.DiscountLine(kitchen, kTenPercent, c.Seat);
    line->Localization = c.Localization;
    EXPECT_EQ(CoversDish(line, soup), c.Soup) << int(c.Localization) << " seat " << int(c.Seat);
    EXPECT_EQ(CoversDish(line, steak), c.Steak) << int(c.Localization) << " seat " << int(c.Seat);
  }
  EXPECT_TRUE(CoversDish(onSoup, soup));
  EXPECT_FALSE(CoversDish(onSoup, steak));
  // A dish taken off the order is covered by nothing.
  soup->ForceState(disDeleted, false);
  EXPECT_FALSE(CoversDish(b.DiscountLine(kitchen, kTenPercent), soup));
}

// The calculation writes what each line gives, and on what, into the line.
TEST_F(DiscSumsTest, TheCalculationWritesTheSumsBackIntoTheLines) {
  struct TCase {
    const char* Name;
    int32_t Discount;
    bool Steak;
    int64_t Amount, Base;
  };
  const TCase cases[] = {
      {"ten percent of 16.50", kTenPercent, true, -165, 1650},
      {"five off 16.50", kFiveOff, true, -500, 1650},
      {"five off gives no more than the soup's 4.50", kFiveOff, false, -450, 450},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    b.Dish(kitchen, kSoup);
    if (c.Steak) b.Dish(kitchen, kSteak);
    TDiscountItem* line = b.DiscountLine(kitchen, c.Discount);
    Calculate(b);
    EXPECT_EQ(line->CalcAmount.value, c.Amount) << c.Name;
    EXPECT_EQ(line->DiscountBase.value, c.Base) << c.Name;
    EXPECT_EQ(line->GuestCnt, 2) << c.Name;
    EXPECT_EQ(line->UOT, 1) << c.Name;
  }
}

// A discount with a classification gives each category its own detail, and
// an amount no more than the dishes of its category are worth.
TEST_F(DiscSumsTest, DetailsAreChosenPerCategoryOfTheDiscountsClassification) {
  struct TCase {
    const char* Name;
    int32_t Discount;
    std::vector<int32_t> Dishes;
    int64_t Amount;
  };
  const TCase cases[] = {
      {"hot only: 20 % of 16.50", kByKitchenDiscount, {kSoup, kSteak}, -330},
      {"cold only: 5 % of 7.24", kByKitchenDiscount, {kWater, kCake}, -36},
      {"both: each by its own", kByKitchenDiscount, {kSoup, kWater}, -90 - 10},
      {"an amount on the cold dishes", kColdOff, {kWater, kCake, kSteak}, -300},
      {"no more than the water is worth", kColdOff, {kWater, kSteak}, -199},
      {"no cold dish: nothing", kColdOff, {kSteak}, 0},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    for (int32_t dish : c.Dishes) b.Dish(kitchen, dish);
    TDiscountItem* line = b.DiscountLine(kitchen, c.Discount);
    Calculate(b);
    EXPECT_EQ(line->CalcAmount.value, c.Amount) << c.Name;
  }
}

// Charges are computed before the discounts and carried by their charge
// dish; a minimum-amount charge tops up what its dishes fall short of.
class DiscChargesTest : public DiscSumsTest {
 protected:
  tChargeLine* Charge(TOrderBuilder& b, TChargeSource source, uint8_t seat = 0) {
    auto* line = dynamic_cast<tChargeLine*>(
        TAddDisc::AddDiscount(Discount(kService), &b.Sessions, nullptr, seat, nullptr, source, State));
    if (line) line->Localization = seat ? chlOrderSeat : chlOrder;
    return line;
  }
  static int64_t SeatPrice(TDish* dish, uint8_t seat) {
    int64_t sum = 0;
    tPayBindings* bindings = dish->GetPayBindings();
    for (int32_t i = 0; i < bindings->GetCount(); ++i)
      if (tPayBinding* b = bindings->GetBinding(i); b && !b->IsInState(disDeleted) && b->Seat == seat)
        sum += b->GetPriceSum().value;
    return sum;
  }
};

TEST_F(DiscChargesTest, AMinimumAmountChargeTopsUpWhatTheDishesFallShortOf) {
  struct TCase {
    const char* Name;
    uint8_t Seat;
    int64_t Minimum, Charged;
  };
  const TCase cases[] = {
      {"16.50 of dishes, 20.00 minimum", 0, 2000, 350},
      {"16.50 of dishes, 10.00 minimum", 0, 1000, 0},
      {"seat 1 holds the soup only", 1, 1000, 550},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    b.Dish(kitchen, kSoup, TOrderBuilder::kOne, 1);
    b.Dish(kitchen, kSteak, TOrderBuilder::kOne, 2);
    b.Pay(b.Session(), kCash, 5000);
    tChargeLine* line = Charge(b, chsMinAmount, c.Seat);
    ASSERT_NE(line, nullptr) << c.Name;
    line->SrcAmount = TMoney(c.Minimum);
    Calculate(b);
    TDish* dish = line->FindChargeDish();
    ASSERT_NE(dish, nullptr) << c.Name;
    EXPECT_EQ(dish->PRListSum.value, c.Charged) << c.Name;
    EXPECT_EQ(line->CalcAmount.value, c.Charged) << c.Name;
  }
}

TEST_F(DiscChargesTest, AChargeGoesIntoItsDishAndIsSharedAmongTheSeats) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  b.Dish(kitchen, kSoup, TOrderBuilder::kOne, 1);
  b.Dish(kitchen, kSteak, TOrderBuilder::kOne, 2);
  tChargeLine* service = Charge(b, chsHuman);
  ASSERT_NE(service, nullptr);
  State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
  Calculator = CreateOrderCalculator(b.Order, State);
  std::vector<tPrintCheckItem*> receipts;
  Calculator->CalcOrderBySeats(&b.Sessions, State, nullptr, 0, receipts);
  TDish* dish = service->FindChargeDish();
  ASSERT_NE(dish, nullptr);
  // The detail's 3.00 is the dish's price, half on each guest's seat; the
  // line itself keeps the amount it charges, not the amount it holds.
  EXPECT_EQ(dish->PRListSum.value, 300);
  EXPECT_EQ(service->SrcAmount.value, 300);
  EXPECT_EQ(service->CalcAmount.value, 0);
  EXPECT_EQ(SeatPrice(dish, 1), 150);
  EXPECT_EQ(SeatPrice(dish, 2), 150);
}

// A tip charges what is left of it once its deleted part is taken off; the
// line's amount is not read from its details again.
TEST_F(DiscChargesTest, ATipChargesItsAmountLessWhatWasDeleted) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  b.Dish(kitchen, kSoup);
  tChargeLine* tip = Charge(b, chsChangeTip);
  ASSERT_NE(tip, nullptr);
  TDish* dish = tip->FindChargeDish();
  ASSERT_NE(dish, nullptr);
  dish->SetPrice(TMoney(250));
  dish->PRListSum = dish->GetPrice();
  tip->SrcAmount = TMoney(250);
  tip->DeletedSum = TMoney(100);
  Prepare(b);
  EXPECT_EQ(dish->PRListSum.value, 150);
  EXPECT_EQ(tip->SrcAmount.value, 250);
  EXPECT_EQ(tip->CalcAmount.value, 0);
}

// Only a charge line has a dish to carry its amount: a markup that reaches
// the charge step without one must be one that is distributed instead.
TEST_F(DiscChargesTest, SpreadingALineThatIsNoChargeIsRefused) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  b.Dish(kitchen, kSoup);
  Prepare(b);
  TDiscountItem* markup = b.DiscountLine(kitchen, kBareMarkup);
  Working->AddDiscountSum(markup, nullptr);
  TDiscountSumInfo* info = Working->FindDiscountSum(markup);
  ASSERT_NE(info, nullptr);
  try {
    Working->SpreadCharge(info, 0, false, false);
    ADD_FAILURE() << "a markup without a charge dish was spread";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 3026);
    EXPECT_NE(std::string(e.what()).find("Markup Bare markup(15) with fiscal group set must be undistributable"),
              std::string::npos)
        << e.what();
  }
  // A charge of another seat is left as it is.
  tChargeLine* service = Charge(b, chsHuman, 2);
  ASSERT_NE(service, nullptr);
  Working->AddDiscountSum(service, nullptr);
  service->CalcAmount = TMoney(300);
  Working->SpreadCharge(Working->FindDiscountSum(service), 1, false, true);
  EXPECT_EQ(service->CalcAmount.value, 300);
  EXPECT_EQ(service->FindChargeDish()->PRListSum.value, 0);
}

// The combo's discount acts on the combo's components only.
TEST_F(DiscSumsTest, AComboDiscountCoversTheComponentsOfItsCombo) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  TDish* combo = b.Combo(kitchen, kLunchMenu, {kSoup, kWater});
  TDish* steak = b.Dish(kitchen, kSteak);
  Calculate(b);
  TDiscountItem* line = combo->GetComboDiscount();
  ASSERT_NE(line, nullptr);
  int32_t components = 0;
  for (int32_t i = 0; i < b.Sessions.GetLineCount(); ++i)
    if (auto* dish = dynamic_cast<TDish*>(b.Sessions.GetLine(i)); dish && dish->GetComboDish() == combo) {
      EXPECT_TRUE(CoversDish(line, dish));
      ++components;
    }
  EXPECT_EQ(components, 2);
  EXPECT_FALSE(CoversDish(line, steak));
  EXPECT_FALSE(CoversDish(line, combo));
}

// The sum infos stay in the order of their lines whatever order they join.
TEST_F(DiscSumsTest, TheSumInfosAreKeptInTheOrderOfTheirLines) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  TDiscountItem* first = b.DiscountLine(kitchen, kTenPercent);
  TDiscountItem* second = b.DiscountLine(kitchen, kFiveOff);
  TDiscountItem* third = b.DiscountLine(kitchen, kHappyHour);
  TDiscountsCollection list;
  for (TDiscountItem* line : {third, first, second})
    list.Add(std::make_unique<TDiscountSumInfo>(line, Currency(kCash), nullptr));
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.GetItem(0)->GetLine(), first);
  EXPECT_EQ(list.GetItem(1)->GetLine(), second);
  EXPECT_EQ(list.GetItem(2)->GetLine(), third);
  EXPECT_EQ(list.GetItem(3), nullptr);
  EXPECT_EQ(list.GetItem(-1), nullptr);
  EXPECT_EQ(list.FindByIdent(second->GetUNI())->GetLine(), second);
  EXPECT_EQ(list.FindByIdent(third->GetUNI() + 1000), nullptr);
  EXPECT_TRUE(list.ContainsDiscount(Discount(kFiveOff)));
  EXPECT_FALSE(list.ContainsDiscount(Discount(kStaff)));
  list.Extract(list.FindByLine(second));
  EXPECT_FALSE(list.ContainsDiscount(Discount(kFiveOff)));
}

class DiscPartInfoTest : public DiscSumsTest {
 protected:
  // A soup with ten percent on it and one part of the line on its binding.
  struct TWorld {
    TOrderBuilder B{101, 256, 1};
    TDish* Soup = nullptr;
    TDiscountItem* Line = nullptr;
    TDiscPartItem* Part = nullptr;
    TDiscountSumInfo* Info = nullptr;
  };
  void Build(TWorld& w) {
    w.Soup = w.B.Dish(w.B.Session(), kSoup);
    Prepare(w.B);
    w.Line = DishDiscount(w.B, w.Soup, kTenPercent);
    w.Part = DiscountPart(w.Soup->GetPayBindings()->GetBinding(0), w.Line, -45);
    w.Info = Working->FindDiscountSum(w.Line);
    ASSERT_NE(w.Info, nullptr);
    ASSERT_EQ(w.Info->Parts.Count(), 1);
  }
};

// Whichever side goes first, the other forgets it and nothing is freed twice.
TEST_F(DiscPartInfoTest, ThePartAndItsInfoOutliveEachOther) {
  {
    TWorld w;
    Build(w);
    w.Soup->RemoveDiscountPart(w.Line);
    EXPECT_EQ(w.Info->Parts.Count(), 0);
  }
  {
    TWorld w;
    Build(w);
    std::unique_ptr<TDiscPartInfo> info = w.Info->Parts.Extract(w.Info->Parts.Item(0));
    ASSERT_TRUE(info);
    info.reset();
    EXPECT_EQ(w.Part->OnDestroy, nullptr);
    EXPECT_EQ(w.Part->Sum.value, -45);
    w.Soup->RemoveDiscountPart(w.Line);
  }
  {
    // An info whose part was taken from it reads no sum and writes none.
    TWorld w;
    Build(w);
    TDiscPartInfo* info = w.Info->Parts.Item(0);
    info->SetPartItem(nullptr);
    EXPECT_EQ(w.Part->OnDestroy, nullptr);
    EXPECT_EQ(info->GetSum().value, 0);
    info->SetSum(TMoney(-10));
    EXPECT_EQ(w.Part->Sum.value, -45);
  }
}

TEST_F(DiscPartInfoTest, ChangeSumTellsWhenTheChangeBreaksTheRoundingStep) {
  struct TCase {
    const char* Name;
    TMoneyRoundRule Rule;
    bool RoundsParts;
    int64_t Value, Sum;
    bool Broken;
  };
  const TCase cases[] = {
      {"the same value", rr10Cents, false, -45, -45, false},
      {"a whole step", rr10Cents, false, -55, -55, false},
      {"part of a step", rr10Cents, false, -52, -52, true},
      {"to the cent, any change", rr1Cent, false, -52, -52, false},
      {"a line that rounds its parts", rr10Cents, true, -52, -50, false},
  };
  for (const TCase& c : cases) {
    TWorld w;
    Build(w);
    Discount(kTenPercent)->FRoundRule = c.Rule;
    w.Info->RoundingWanted = c.RoundsParts;
    bool broken = !c.Broken;
    w.Info->Parts.Item(0)->ChangeSum(broken, TMoney(c.Value));
    EXPECT_EQ(w.Part->Sum.value, c.Sum) << c.Name;
    EXPECT_EQ(w.Part->CalcSum.value, c.Sum) << c.Name;
    EXPECT_EQ(broken, c.Broken) << c.Name;
  }
  Discount(kTenPercent)->FRoundRule = rr1Cent;
}

TEST_F(DiscPartInfoTest, APartCountsFromAQuantityOnlyByAPercentDetailOfThatKind) {
  TWorld w;
  Build(w);
  TDiscPartInfo* info = w.Info->Parts.Item(0);
  auto* plain = dynamic_cast<TDiscountDetail*>(FindReferentItem(66, 21, true));
  auto* fromThree = dynamic_cast<TDiscountDetail*>(FindReferentItem(66, 22, true));
  ASSERT_TRUE(plain && fromThree);
  EXPECT_FALSE(info->IsFromQuantity());
  info->Detail = plain;
  EXPECT_FALSE(info->IsFromQuantity());
  info->Detail = fromThree;
  EXPECT_TRUE(info->IsFromQuantity());
  fromThree->FUseQntType = qtOnlyOne;
  EXPECT_FALSE(info->IsFromQuantity());
  fromThree->FUseQntType = qtEachFromQnt;
}

// A part gives its line something only with a detail that gives something,
// while active and not excluded; a plain discount is neither a charge nor a
// combo's nor of a line that hands its rest to other dishes.
TEST_F(DiscPartInfoTest, APartIsEffectiveWithADetailThatGivesSomething) {
  TWorld w;
  Build(w);
  TDiscPartInfo* info = w.Info->Parts.Item(0);
  auto* plain = dynamic_cast<TDiscountDetail*>(FindReferentItem(66, 21, true));
  ASSERT_TRUE(plain);
  struct TCase {
    const char* Name;
    bool Detail, Active, Excluded;
    int32_t Effective;
  };
  const TCase cases[] = {
      {"no detail", false, true, false, 0},
      {"a detail of 10 %", true, true, false, 1},
      {"inactive", true, false, false, 0},
      {"excluded", true, true, true, 0},
  };
  for (const TCase& c : cases) {
    info->Detail = c.Detail ? plain : nullptr;
    info->Active = c.Active;
    info->Excluded = c.Excluded;
    EXPECT_EQ(EffectivePartCount(w.Info), c.Effective) << c.Name;
  }
  EXPECT_TRUE(info->IsPlainDiscount());
  w.Info->RedistributionWanted = true;
  EXPECT_FALSE(info->IsPlainDiscount());
  w.Info->RedistributionWanted = false;
  info->IsComboDiscount = true;
  EXPECT_FALSE(info->IsPlainDiscount());
}

}  // namespace
}  // namespace qv::calctest
