// How discount lines land on the dishes: the units a quantity detail
// discounts, the parts a line makes on the bindings, and the rest a line
// keeps when a binding has no room left for it.
#include "calc/discdistr.h"

#include "calc/calc_fixture.h"
#include "calc/discsum.h"
#include "calc/discsums.h"

#include <utility>
#include <vector>

namespace qv::calctest {
namespace {

class DiscDistrTest : public CalcTest {
 protected:
  // Ten percent: 10 %. Five off: 5.00. Second half (20): 50 % on every
  // second unit (from 2.000, each group); second tenth (22): 10 % on the
  // same units, allowed with it by the composition "Second units".
  std::string ExtraCatalogue() override {
    return std::string(kDiscountCatalogue) +
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
           "  DBSTATUS) VALUES (20, 'Second half', 40, 3, 1, 2051, 0, 1, 1, 0),\n"
           "  (22, 'Second tenth', 42, 3, 1, 2051, 0, 1, 1, 0);\n"
           "INSERT INTO DISCOUNTDETAILS (SIFR, CODE, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, FROMQNT,\n"
           "  USEQNTTYPE, FLAGS, DBSTATUS) VALUES\n"
           "  (21, 21, 3, 1, 10, 0, -1000, 0, 0, 0, 0),\n"
           "  (24, 24, 3, 2, 10, -500, 0, 0, 0, 0, 0),\n"
           "  (40, 40, 3, 20, 10, 0, -5000, 2000, 0, 1, 0),\n"
           "  (42, 42, 3, 22, 10, 0, -1000, 2000, 0, 1, 0);\n"
           "INSERT INTO DISCOUNTCOMPOSITIONS (SIFR, NAME, CODE, STATUS, PRIORITY, DISCOUNT1, DISCOUNT2, DISCOUNT3,\n"
           "  DISCOUNT4, DISCOUNT5, DISCOUNT6, DISCOUNT7, DISCOP, DBSTATUS) VALUES\n"
           "  (4, 'Second units', 4, 3, 40, 20, 22, 0, 0, 0, 0, 0, 0, 0);\n"
           // Fish at 10.00 that may not be sold below 7.00 (a lower price
           // limit of its menu item).
           "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, TAXDISHTYPE, DBSTATUS) VALUES\n"
           "  (30, 'Fish', 130, 3, 1, 1, 0);\n"
           "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES\n"
           "  (30, 30, 1, 1, 0, 1000, 0), (31, 30, 6, 1, 0, 700, 0);\n";
  }
  static constexpr int32_t kSecondHalf = 20, kSecondTenth = 22, kFish = 30;
  static tPayBinding* FirstBinding(TDish* dish) { return dish->GetPayBindings()->GetBinding(0); }
  static int64_t PartSum(TDish* dish, TDiscountItem* line) {
    TDiscPartItem* part = FirstBinding(dish)->GetDiscParts()->FindByDiscount(line);
    return part ? part->Sum.value : 0;
  }
};

TEST_F(DiscDistrTest, TheUnitsAQuantityDetailDiscounts) {
  auto* detail = dynamic_cast<TDiscountDetail*>(FindReferentItem(66, 40, true));
  ASSERT_NE(detail, nullptr);
  struct TCase {
    const char* Name;
    TUseQntType Type;
    int64_t From, Before, Quantity, Discounted;
  };
  const TCase cases[] = {
      {"each: one group in three", qtEachFromQnt, 2000, 0, 3000, 1000},
      {"each: a group begun earlier completes here", qtEachFromQnt, 2000, 1000, 2000, 1000},
      {"each: every third, the second line completes it", qtEachFromQnt, 3000, 2000, 2000, 1000},
      {"each: two groups", qtEachFromQnt, 2000, 0, 4000, 2000},
      {"each: no group completed", qtEachFromQnt, 3000, 0, 2000, 0},
      {"only one: at most one unit", qtOnlyOne, 2000, 0, 6000, 1000},
      {"only one: none once reached before", qtOnlyOne, 2000, 2000, 3000, 0},
      {"excess: the units beyond the first two", qtFromQntExcess, 2000, 1000, 3000, 2000},
      {"excess: all once past", qtFromQntExcess, 2000, 3000, 1500, 1500},
      {"excess: none below", qtFromQntExcess, 3000, 0, 2000, 0},
      {"all: the whole dish", qtAll, 2000, 0, 2500, 2500},
  };
  for (const TCase& c : cases) {
    detail->FUseQntType = c.Type;
    detail->FFromQnt = TQuantity(c.From);
    EXPECT_EQ(DiscountedQuantity(detail, TQuantity(c.Before), TQuantity(c.Quantity)).value, c.Discounted) << c.Name;
  }
  // A detail that does not count from a quantity on discounts all of it.
  auto* plain = dynamic_cast<TDiscountDetail*>(FindReferentItem(66, 21, true));
  EXPECT_EQ(DiscountedQuantity(plain, TQuantity(5000), TQuantity(1500)).value, 1500);
}

// The calculation leaves each line's sum on the dishes it covers, each
// binding paying its price less its parts; the line adds its parts up.
TEST_F(DiscDistrTest, TheLinesSumLandsOnTheDishesItCovers) {
  struct TCase {
    const char* Name;
    int32_t Discount;
    int64_t Soups;
    int64_t Soup, Steak, Line;
  };
  const TCase cases[] = {
      {"ten percent of each dish", kTenPercent, 1000, -45, -120, -165},
      {"five off by the dishes' prices", kFiveOff, 1000, -136, -364, -500},
      // A soup and a steak complete one group of two: half of the steak.
      {"half of every second unit", kSecondHalf, 1000, 0, -600, -600},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    TDish* soup = b.Dish(kitchen, kSoup, c.Soups);
    TDish* steak = b.Dish(kitchen, kSteak);
    TDiscountItem* line = b.DiscountLine(kitchen, c.Discount);
    Calculate(b);
    EXPECT_EQ(PartSum(soup, line), c.Soup) << c.Name;
    EXPECT_EQ(PartSum(steak, line), c.Steak) << c.Name;
    EXPECT_EQ(line->CalcAmount.value, c.Line) << c.Name;
    EXPECT_EQ(FirstBinding(soup)->GetPaySum().value, FirstBinding(soup)->GetPriceSum().value + c.Soup) << c.Name;
    EXPECT_EQ(FirstBinding(steak)->GetPaySum().value, 1200 + c.Steak) << c.Name;
  }
}

// The soup lines of the order in line order: quantity and what the line
// gives each.
std::vector<std::pair<int64_t, int64_t>> SoupLines(TOrderSession* session, TDiscountItem* line) {
  std::vector<std::pair<int64_t, int64_t>> result;
  for (int32_t i = 0; i < session->GetLines()->GetCount(); ++i)
    if (auto* dish = dynamic_cast<TDish*>(session->GetLines()->GetItem(i)); dish && dish->Sifr == kSoup) {
      int64_t sum = 0;
      tPayBindings* bindings = dish->GetPayBindings();
      for (int32_t k = 0; k < bindings->GetCount(); ++k)
        if (TDiscPartItem* part = bindings->GetBinding(k)->GetDiscParts()->FindByDiscount(line)) sum += part->Sum.value;
      result.emplace_back(dish->GetQuantity().value, sum);
    }
  return result;
}

// A quantity detail that discounts some units of a line only cuts the line
// so that the discounted units stand alone, and the calculation starts
// again: the discount lands on whole lines, and the receipt is the one the
// already cut order gives.
TEST_F(DiscDistrTest, SomeUnitsOfALineDiscountedCutTheLine) {
  using TLines = std::vector<std::pair<int64_t, int64_t>>;
  struct TCase {
    const char* Name;
    TUseQntType Type;
    int64_t From;
    std::vector<int64_t> Soups;
    TLines Expected;
  };
  const TCase cases[] = {
      {"every second of three", qtEachFromQnt, 2000, {3000}, {{1000, 0}, {1000, -225}, {1000, 0}}},
      // Every line is cut in the same pass.
      {"every second, three lines of two", qtEachFromQnt, 2000, {2000, 2000, 2000},
       {{1000, 0}, {1000, -225}, {1000, 0}, {1000, -225}, {1000, 0}, {1000, -225}}},
      // The second line completes the group of three the first began.
      {"every third, two lines of two", qtEachFromQnt, 3000, {2000, 2000}, {{2000, 0}, {1000, -225}, {1000, 0}}},
      {"only one of four", qtOnlyOne, 2000, {4000}, {{1000, 0}, {1000, -225}, {2000, 0}}},
      {"beyond the first two", qtFromQntExcess, 2000, {1000, 3000}, {{1000, 0}, {1000, 0}, {2000, -450}}},
      {"all of the line", qtAll, 2000, {3000}, {{3000, -675}}},
      {"no group completed", qtEachFromQnt, 3000, {2000}, {{2000, 0}}},
  };
  auto* detail = dynamic_cast<TDiscountDetail*>(FindReferentItem(66, 40, true));
  ASSERT_NE(detail, nullptr);
  for (const TCase& c : cases) {
    detail->FUseQntType = c.Type;
    detail->FFromQnt = TQuantity(c.From);
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    for (int64_t q : c.Soups) b.Dish(kitchen, kSoup, q);
    TDiscountItem* line = b.DiscountLine(kitchen, kSecondHalf);
    Calculate(b);
    EXPECT_EQ(SoupLines(kitchen, line), c.Expected) << c.Name;
    int64_t total = 0;
    for (const auto& l : c.Expected) total += l.second;
    EXPECT_EQ(line->CalcAmount.value, total) << c.Name;
  }
}

// Second half and second tenth together on soups: of a line of 2.5 soups
// (not cut: not whole units) both would take the same discounted unit, so
// the first keeps it and the second gives nothing there; two whole soups
// are cut, and each discount takes the second soup's line whole.
TEST_F(DiscDistrTest, TwoLinesCountingUnitsShareNoUnitOfALineTheyCoverInPart) {
  using TLines = std::vector<std::pair<int64_t, int64_t>>;
  struct TCase {
    const char* Name;
    int64_t Soups;
    TLines Half, Tenth;
  };
  const TCase cases[] = {
      {"two and a half soups", 2500, {{2500, -225}}, {{2500, 0}}},
      {"two soups", 2000, {{1000, 0}, {1000, -225}}, {{1000, 0}, {1000, -45}}},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    b.Dish(kitchen, kSoup, c.Soups);
    TDiscountItem* half = b.DiscountLine(kitchen, kSecondHalf);
    TDiscountItem* tenth = b.DiscountLine(kitchen, kSecondTenth);
    Calculate(b);
    EXPECT_EQ(SoupLines(kitchen, half), c.Half) << c.Name;
    EXPECT_EQ(SoupLines(kitchen, tenth), c.Tenth) << c.Name;
    EXPECT_EQ(half->CalcAmount.value, c.Half.back().second) << c.Name;
    EXPECT_EQ(tenth->CalcAmount.value, c.Tenth.back().second) << c.Name;
  }
}

// The order the cut left, calculated afresh, gives the same receipt.
TEST_F(DiscDistrTest, TheCutOrderCalculatedAgainGivesTheSameReceipt) {
  std::vector<std::pair<int64_t, int64_t>> cut, fresh;
  int64_t cutTotal = 0, freshTotal = 0;
  {
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    b.Dish(kitchen, kSoup, 3000);
    b.Dish(kitchen, kSteak);
    TDiscountItem* line = b.DiscountLine(kitchen, kSecondHalf);
    cutTotal = Calculate(b)->GetToPaySum().value;
    cut = SoupLines(kitchen, line);
  }
  {
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    for (int i = 0; i < 3; ++i) b.Dish(kitchen, kSoup, 1000);
    b.Dish(kitchen, kSteak);
    TDiscountItem* line = b.DiscountLine(kitchen, kSecondHalf);
    freshTotal = Calculate(b)->GetToPaySum().value;
    fresh = SoupLines(kitchen, line);
  }
  EXPECT_EQ(cut, fresh);
  // Three soups and a steak: 13.50 + 12.00 less half of a soup and of the steak.
  EXPECT_EQ(cutTotal, 2550 - 225 - 600);
  EXPECT_EQ(freshTotal, cutTotal);
}

// Two discounts on a soup of 4.50 ask 4.95 of it together: both are cut
// alike, in proportion to what each asked (whichever was spread first), the
// binding pays nothing, never less, and each line keeps what it gave up.
TEST_F(DiscDistrTest, ADiscountNeverMakesABindingNegative) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  TDish* soup = b.Dish(kitchen, kSoup);
  TDiscountItem* ten = b.DiscountLine(kitchen, kTenPercent);
  TDiscountItem* five = b.DiscountLine(kitchen, kFiveOff);
  const std::string log = CaptureLog(kCalcLogArea, [&] { Calculate(b); });
  // 4.50 x 45/495 = 0.409 -> 0.41; five off takes the rest.
  EXPECT_EQ(PartSum(soup, ten), -41);
  EXPECT_EQ(PartSum(soup, five), -409);
  EXPECT_EQ(FirstBinding(soup)->GetPaySum().value, 0);
  ASSERT_NE(Working->FindDiscountSum(ten), nullptr);
  ASSERT_NE(Working->FindDiscountSum(five), nullptr);
  EXPECT_EQ(Working->FindDiscountSum(ten)->Sum.value, -4);
  EXPECT_EQ(Working->FindDiscountSum(five)->Sum.value, -41);
  EXPECT_EQ(Occurrences(log, "Discounts on Soup(101) exceed its base by 45: cut in proportion"), 1) << log;
}

// A dish whose menu item limits its price from below takes no more
// discount than the room above that limit: the fish (10.00, not below
// 7.00) takes at most 3.00 and the line keeps the rest; a dish without a
// limit takes at most its price-list sum.
TEST_F(DiscDistrTest, ADishTakesNoMoreDiscountThanItsLimit) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Dishes;
    int32_t Discount;
    int64_t Fish, Soup, Rest;
  } const cases[] = {
      {"within the limit", {kFish}, kTenPercent, -100, 0, 0},
      {"the fish's limit", {kFish}, kFiveOff, -300, 0, -200},
      {"a soup's price-list sum", {kSoup}, kFiveOff, 0, -450, 0},
      // 5.00 by the bases 10.00 and 4.50: 3.45 on the fish, cut to 3.00.
      {"the fish cut, the soup its share", {kFish, kSoup}, kFiveOff, -300, -155, -45},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    TDish* fish = nullptr;
    TDish* soup = nullptr;
    for (int32_t item : c.Dishes) (item == kFish ? fish : soup) = b.Dish(kitchen, item);
    TDiscountItem* line = b.DiscountLine(kitchen, c.Discount);
    Calculate(b);
    if (fish) {
      EXPECT_EQ(fish->MinSum(TMoney(0)).value, 700);
      EXPECT_EQ(PartSum(fish, line), c.Fish);
      EXPECT_EQ(FirstBinding(fish)->GetPaySum().value, 1000 + c.Fish);
    }
    if (soup) {
      EXPECT_EQ(PartSum(soup, line), c.Soup);
    }
    ASSERT_NE(Working->FindDiscountSum(line), nullptr);
    EXPECT_EQ(Working->FindDiscountSum(line)->Sum.value, c.Rest);
  }
}

// Ten percent and five off on one steak (12.00), allowed together by the
// composition "Ten and five" (ten in slot 1): what the composition lets
// each take of the binding.
TEST_F(DiscDistrTest, ACompositionHoldsTheDiscountsOfABinding) {
  auto* composition = dynamic_cast<TDiscountComposition*>(FindReferentItem(67, 1, true));
  ASSERT_NE(composition, nullptr);
  struct TCase {
    const char* Name;
    TOperationOption Mode;
    int32_t MaxPercent;  // 0: no cap
    int64_t Ten, Five;
  };
  const TCase cases[] = {
      {"summed", ooSumDiscounts, 0, -120, -500},
      // Five off is taken of the 10.80 ten percent left: 4.50.
      {"in sequence", ooSeqDiscount, 0, -120, -450},
      // The largest, 5.00, shared by what each gave.
      {"the largest only", ooMaxDiscount, 0, -97, -403},
      {"the first that gives something", ooFollowingDisc, 0, -120, 0},
      // 30 % of 12.00 = 3.60 in all, shared by what each gave.
      {"summed, capped", ooSumDiscounts, 3000, -70, -290},
      {"in sequence, capped", ooSeqDiscount, 4000, -101, -379},
      {"a cap above what they give", ooSumDiscounts, 9000, -120, -500},
  };
  for (const TCase& c : cases) {
    composition->SetDiscOp(c.Mode);
    SetIndexedFlag(composition->FFlags, dcfMaxPercent, c.MaxPercent != 0);
    composition->FMaxPercent = TPercent(c.MaxPercent);
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    TDish* steak = b.Dish(kitchen, kSteak);
    TDiscountItem* ten = b.DiscountLine(kitchen, kTenPercent);
    TDiscountItem* five = b.DiscountLine(kitchen, kFiveOff);
    Calculate(b);
    EXPECT_EQ(PartSum(steak, ten), c.Ten) << c.Name;
    EXPECT_EQ(PartSum(steak, five), c.Five) << c.Name;
    EXPECT_EQ(FirstBinding(steak)->GetPaySum().value, 1200 + c.Ten + c.Five) << c.Name;
    EXPECT_EQ(ten->CalcAmount.value, c.Ten) << c.Name;
    EXPECT_EQ(five->CalcAmount.value, c.Five) << c.Name;
  }
  composition->SetDiscOp(ooSumDiscounts);
  SetIndexedFlag(composition->FFlags, dcfMaxPercent, false);
  composition->FMaxPercent = TPercent(0);
}

// Five off on the water alone (1.99) and five off on the order, shared by
// value: 3.47 on the soup, 1.53 on the water. On the water they ask 3.52 of
// 1.99: both are cut in proportion (the order's 0.86, the water's own
// 1.13), each line keeping what it gave up. With parameter 223 the order's
// rest goes on to the soup as far as the soup is worth; the water's own
// line has no other dish.
TEST_F(DiscDistrTest, ParameterRedistributesTheRestToOtherDishes) {
  struct TCase {
    const char* Name;
    int32_t Param223;
    int64_t SoupOrderPart, OrderRest, SoupPays;
  };
  const TCase cases[] = {
      {"off: the rest stays with the line", 0, -347, -67, 103},
      {"on: the soup takes the order's rest", 1, -414, 0, 36},
  };
  for (const TCase& c : cases) {
    SetParam(223, c.Param223);
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    TDish* soup = b.Dish(kitchen, kSoup);
    TDish* water = b.Dish(kitchen, kWater);
    TDiscountItem* own = b.DishDiscountLine(water, kFiveOff);
    TDiscountItem* order = b.DiscountLine(kitchen, kFiveOff);
    const std::string log = CaptureLog(kCalcLogArea, [&] { Calculate(b); });
    EXPECT_EQ(PartSum(soup, order), c.SoupOrderPart) << c.Name;
    EXPECT_EQ(PartSum(water, order), -86) << c.Name;
    EXPECT_EQ(PartSum(water, own), -113) << c.Name;
    EXPECT_EQ(Working->FindDiscountSum(order)->Sum.value, c.OrderRest) << c.Name;
    EXPECT_EQ(Working->FindDiscountSum(own)->Sum.value, -86) << c.Name;
    EXPECT_EQ(order->CalcAmount.value, -500) << c.Name;
    EXPECT_EQ(FirstBinding(soup)->GetPaySum().value, c.SoupPays) << c.Name;
    EXPECT_EQ(FirstBinding(water)->GetPaySum().value, 0) << c.Name;
    EXPECT_EQ(DishSumWithDiscounts(soup).value, c.SoupPays) << c.Name;
    EXPECT_EQ(DishSumWithOtherDiscounts(soup, order->GetUNI()).value, 450) << c.Name;
    EXPECT_EQ(DishSumWithOtherDiscounts(water, order->GetUNI()).value, 86) << c.Name;
    EXPECT_EQ(Occurrences(log, "Redistribute discount Five off(12) dish Soup(101): ToDistr=-67"), c.Param223)
        << c.Name << log;
    EXPECT_EQ(Occurrences(log, "Redistributed: distributed=-67/-67, total distributed -67, rest 0"), c.Param223)
        << c.Name << log;
    EXPECT_EQ(Occurrences(log, "Discount Five off(12): -86 could not be redistributed, kept as rest"), c.Param223)
        << c.Name << log;
  }
}

// Parameter 223 and the discounts' modes, on a soup (4.50) and a steak
// (12.00): a line with a distribution mode is placed anew, the dishes in
// their order (same category here: by UNI), each taking what it is worth
// before the next; a line without one keeps the shares by the dishes' values.
TEST_F(DiscDistrTest, ALineWithADistributionModeFillsTheDishesInTurn) {
  auto* five = dynamic_cast<TDiscount*>(FindReferentItem(65, kFiveOff, true));
  auto* ten = dynamic_cast<TDiscount*>(FindReferentItem(65, kTenPercent, true));
  ASSERT_NE(five, nullptr);
  ASSERT_NE(ten, nullptr);
  struct TCase {
    const char* Name;
    int32_t Discount;
    int32_t Param223;
    TMoneyDistributionMode Mode;
    int64_t Soup, Steak;
  };
  const TCase cases[] = {
      {"five off, no mode", kFiveOff, 1, mdmNone, -136, -364},
      {"five off, by taxes", kFiveOff, 1, mdmByTaxes, -450, -50},
      {"five off, by taxes without the parameter", kFiveOff, 0, mdmByTaxes, -136, -364},
      {"ten percent, by taxes", kTenPercent, 1, mdmByTaxes, -165, 0},
  };
  for (const TCase& c : cases) {
    SetParam(223, c.Param223);
    TDiscount* discount = c.Discount == kFiveOff ? five : ten;
    discount->FDiscountDistrMode = c.Mode;
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    TDish* soup = b.Dish(kitchen, kSoup);
    TDish* steak = b.Dish(kitchen, kSteak);
    TDiscountItem* line = b.DiscountLine(kitchen, c.Discount);
    Calculate(b);
    discount->FDiscountDistrMode = mdmNone;
    EXPECT_EQ(PartSum(soup, line), c.Soup) << c.Name;
    EXPECT_EQ(PartSum(steak, line), c.Steak) << c.Name;
    EXPECT_EQ(line->CalcAmount.value, c.Soup + c.Steak) << c.Name;
    EXPECT_EQ(Working->FindDiscountSum(line)->Sum.value, 0) << c.Name;
    EXPECT_EQ(FirstBinding(soup)->GetPaySum().value, 450 + c.Soup) << c.Name;
    EXPECT_EQ(FirstBinding(steak)->GetPaySum().value, 1200 + c.Steak) << c.Name;
  }
  SetParam(223, 0);
}

// Five off on the soup alone (4.50) and ten percent on the order: the soup
// cannot take both: without a surplus mode both are cut alike. With
// parameter 223 a line whose discount places its
// surplus elsewhere gives way on the soup and hands what it gave up to the
// steak; the soup's own line then takes all it is worth.
TEST_F(DiscDistrTest, ALineThatPlacesItsSurplusElsewhereGivesWay) {
  auto* ten = dynamic_cast<TDiscount*>(FindReferentItem(65, kTenPercent, true));
  ASSERT_NE(ten, nullptr);
  struct TCase {
    const char* Name;
    int32_t Param223;
    TMoneyDistributionMode Surplus;
    int64_t SoupTen, SoupFive, SteakTen, TenRest, FiveRest;
  };
  const TCase cases[] = {
      // Both cut alike on the soup; the order's ten percent hands its 0.04
      // on to the steak.
      {"no surplus mode", 1, mdmNone, -41, -409, -124, 0, -41},
      {"surplus by taxes", 1, mdmByTaxes, 0, -450, -165, 0, 0},
      {"surplus mode without the parameter", 0, mdmByTaxes, -41, -409, -120, -4, -41},
  };
  for (const TCase& c : cases) {
    SetParam(223, c.Param223);
    ten->FSurplusDistrMode = c.Surplus;
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    TDish* soup = b.Dish(kitchen, kSoup);
    TDish* steak = b.Dish(kitchen, kSteak);
    TDiscountItem* order = b.DiscountLine(kitchen, kTenPercent);
    TDiscountItem* own = b.DishDiscountLine(soup, kFiveOff);
    Calculate(b);
    ten->FSurplusDistrMode = mdmNone;
    EXPECT_EQ(PartSum(soup, order), c.SoupTen) << c.Name;
    EXPECT_EQ(PartSum(soup, own), c.SoupFive) << c.Name;
    EXPECT_EQ(PartSum(steak, order), c.SteakTen) << c.Name;
    // The order's line keeps its ten percent, wherever it lies.
    EXPECT_EQ(order->CalcAmount.value, -165) << c.Name;
    EXPECT_EQ(Working->FindDiscountSum(order)->Sum.value, c.TenRest) << c.Name;
    EXPECT_EQ(Working->FindDiscountSum(own)->Sum.value, c.FiveRest) << c.Name;
    EXPECT_EQ(FirstBinding(soup)->GetPaySum().value, 0) << c.Name;
    EXPECT_EQ(FirstBinding(steak)->GetPaySum().value, 1200 + c.SteakTen) << c.Name;
  }
  SetParam(223, 0);
}

// Ten percent and five off on a soup and a steak; the steak's binding then
// stays fixed with its currency line, the soup's is open again, and five off
// is taken out of the work list.
// The reset leaves each line what the steak keeps of it, counted once: the
// soup's parts go, five off comes back with its state.
TEST_F(DiscDistrTest, TheResetKeepsWhatFixedBindingsHoldCountedOnce) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  TDish* soup = b.Dish(kitchen, kSoup);
  TDish* steak = b.Dish(kitchen, kSteak);
  TDiscountItem* ten = b.DiscountLine(kitchen, kTenPercent);
  TDiscountItem* five = b.DiscountLine(kitchen, kFiveOff);
  Calculate(b);
  ASSERT_EQ(PartSum(steak, ten), -120);
  ASSERT_EQ(PartSum(steak, five), -364);
  ASSERT_NE(FirstBinding(steak)->GetCurrLine(), nullptr);
  FirstBinding(soup)->SetCurrLine(nullptr);
  const TDrawItemState fiveState = five->GetState();
  {
    std::unique_ptr<TDiscountSumInfo> out = Working->WorkList().Extract(Working->FindDiscountSum(five));
    // It no longer knows its part on the steak.
    out->Parts.Extract(out->Parts.FindByPart(FirstBinding(steak)->GetDiscParts()->FindByDiscount(five)));
    out->SavedState = fiveState;
    five->SetState(disClosed, false);
    Working->DeletedList().Add(std::move(out));
  }
  Working->ResetDiscountSums(&b.Sessions);
  struct TCase {
    const char* Name;
    TDiscountItem* Line;
    int64_t Steak;
  };
  const TCase cases[] = {{"ten percent", ten, -120}, {"five off, taken out", five, -364}};
  for (const TCase& c : cases) {
    TDiscountSumInfo* info = Working->FindDiscountSum(c.Line);
    ASSERT_NE(info, nullptr) << c.Name;
    EXPECT_EQ(info->Sum.value, 0) << c.Name;
    EXPECT_EQ(PartSum(soup, c.Line), 0) << c.Name;
    EXPECT_EQ(PartSum(steak, c.Line), c.Steak) << c.Name;
    WriteBack(info);
    EXPECT_EQ(c.Line->CalcAmount.value, c.Steak) << c.Name;
  }
  EXPECT_EQ(Working->DeletedList().Count(), 0);
  EXPECT_EQ(five->GetState(), fiveState);
  EXPECT_TRUE(Working->FindDiscountSum(five)->Reused);
  EXPECT_EQ(FirstBinding(soup)->GetPaySum().value, 450);
}

// Ten percent on two soups and a steak (seat 2) whose binding stays fixed
// with its currency line, holding 1.20 of the line; the line's sum then
// falls to 1.80 and the soups' bindings are open again. On one seat the
// soups share the 0.60 left by their values; on two seats each seat first
// gets its share of the 1.80 by its values and what it holds fixed, so the
// steak's seat gets less; a line that rounds rounds each seat's share.
TEST_F(DiscDistrTest, APartOnSeveralSeatsIsSharedFirstOverTheSeats) {
  struct TCase {
    const char* Name;
    uint8_t FirstSoupSeat, SecondSoupSeat;
    bool Rounding;
    int64_t First, Second;
  };
  const TCase cases[] = {
      {"one seat", 1, 1, false, -30, -30},
      {"two seats", 1, 2, false, -39, -21},
      {"two seats, in steps of ten cents", 1, 2, true, -40, -20},
  };
  TDiscount* ten = Discount(kTenPercent);
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    TDish* first = b.Dish(kitchen, kSoup, 1000, c.FirstSoupSeat);
    TDish* second = b.Dish(kitchen, kSoup, 1000, c.SecondSoupSeat);
    TDish* steak = b.Dish(kitchen, kSteak, 1000, 2);
    TDiscountItem* line = b.DiscountLine(kitchen, kTenPercent);
    Calculate(b);
    ASSERT_EQ(PartSum(steak, line), -120) << c.Name;
    ASSERT_NE(FirstBinding(steak)->GetCurrLine(), nullptr) << c.Name;
    FirstBinding(first)->SetCurrLine(nullptr);
    FirstBinding(second)->SetCurrLine(nullptr);
    TDiscountSumInfo* info = Working->FindDiscountSum(line);
    info->Sum = TMoney(30);
    info->Calculated = true;
    info->RoundingWanted = c.Rounding;
    ten->FRoundRule = c.Rounding ? rr10Cents : rr1Cent;
    Working->DistributeDiscountSum(info);
    ten->FRoundRule = rr1Cent;
    EXPECT_EQ(PartSum(first, line), c.First) << c.Name;
    EXPECT_EQ(PartSum(second, line), c.Second) << c.Name;
    EXPECT_EQ(PartSum(steak, line), -120) << c.Name;
    EXPECT_EQ(line->CalcAmount.value, -180) << c.Name;
    EXPECT_EQ(info->Sum.value, 0) << c.Name;
  }
}


// Bonus points: a currency off the fiscal receipt, to the cent.
class PayAsDiscountTest : public DiscDistrTest {
 protected:
  std::string ExtraCatalogue() override {
    return DiscDistrTest::ExtraCatalogue() +
           "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, ROUNDRULE, LASTPAYROUNDRULE,\n"
           "  ROUNDMETHOD, FLAGS, MAXPERCENT, USEBONUSPERCENT, FISCREGUNFISCTYPE, DBSTATUS) VALUES\n"
           "  (5, 'Points', 5, 3, 1, 1, 0, 0, 0, 0, 10000, 10000, 1, 0);\n";
  }
  void TearDown() override {
    SetParam(354, 0);
    DiscDistrTest::TearDown();
  }
  static constexpr int32_t kPoints = 5;
};

// A soup (4.50) and a steak (12.00) paid with 10.00 in points (4.50 of the
// soup, 5.50 of the steak's first binding) and 6.50 in cash (the steak's
// second binding); a line taking the points payment as a discount. A
// binding's share is what the payment pays of its dish, shared over the
// dish's bindings by price: the steak's first binding 5.50 x 5.50/12.00.
TEST_F(PayAsDiscountTest, APaymentTakenAsADiscountGivesWhatItPaysOfTheDish) {
  TCurrency* points = Currency(kPoints);
  ASSERT_NE(points, nullptr);
  enum TPayKind { kPointsPay, kNoPay, kOtherLine };
  struct TCase {
    const char* Name;
    bool ReserveFiscal;
    TPayKind Pay;
    int64_t Soup, SteakFirst, SteakSecond;
  };
  const TCase cases[] = {
      {"what the points pay of each dish", true, kPointsPay, 450, 252, 298},
      {"a currency on the fiscal receipt gives nothing", false, kPointsPay, 0, 0, 0},
      {"no payment gives nothing", true, kNoPay, 0, 0, 0},
      {"another line: the dish's sum", true, kOtherLine, 450, 550, 650},
  };
  for (const TCase& c : cases) {
    points->SetFlag(cfReserveFiscal, c.ReserveFiscal);
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    TDish* soup = b.Dish(kitchen, kSoup);
    TDish* steak = b.Dish(kitchen, kSteak);
    TOrderSession* pays = b.Session();
    TPayLine* pay = b.Pay(pays, kPoints, 1000);
    b.Pay(pays, kCash, 650);
    Calculate(b);
    ASSERT_EQ(steak->GetPayBindings()->GetCount(), 2) << c.Name;
    TDiscountItem* line = b.DiscountLine(kitchen, kFiveOff, 0, c.Pay == kOtherLine ? chsHuman : chsPayAsDiscount);
    line->PayUNI = c.Pay == kPointsPay ? pay->GetUNI() : 0;
    Working->AddDiscountSum(line, points);
    TDiscountSumInfo* info = Working->FindDiscountSum(line);
    ASSERT_NE(info, nullptr);
    tPayBindings* steakBindings = steak->GetPayBindings();
    EXPECT_EQ(Working->PayAsDiscountShare(info, FirstBinding(soup), false).value, c.Soup) << c.Name;
    EXPECT_EQ(Working->PayAsDiscountShare(info, steakBindings->GetBinding(0), false).value, c.SteakFirst) << c.Name;
    EXPECT_EQ(Working->PayAsDiscountShare(info, steakBindings->GetBinding(1), false).value, c.SteakSecond) << c.Name;
    // Every binding is on seat 0: by seat it is the same.
    EXPECT_EQ(Working->PayAsDiscountShare(info, steakBindings->GetBinding(0), true).value, c.SteakFirst) << c.Name;
  }
  points->SetFlag(cfReserveFiscal, false);
}

// The bindings the points line pays through its discount line: each empty
// part of that line takes the binding's share, once.
TEST_F(PayAsDiscountTest, ABindingPaidThroughADiscountLineTakesItsShare) {
  TCurrency* points = Currency(kPoints);
  points->SetFlag(cfReserveFiscal, true);
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  TDish* soup = b.Dish(kitchen, kSoup);
  TDish* steak = b.Dish(kitchen, kSteak);
  TOrderSession* pays = b.Session();
  TPayLine* pay = b.Pay(pays, kPoints, 1000);
  b.Pay(pays, kCash, 650);
  Calculate(b);
  TDiscountItem* line = b.DiscountLine(kitchen, kFiveOff, 0, chsPayAsDiscount);
  line->PayUNI = pay->GetUNI();
  Working->AddDiscountSum(line, points);
  tPayBinding* onSoup = FirstBinding(soup);
  tPayBinding* onSteak = FirstBinding(steak);
  tPayBinding* inCash = steak->GetPayBindings()->GetBinding(1);
  ASSERT_NE(onSoup->GetCurrLine(), nullptr);
  ASSERT_EQ(onSoup->GetCurrLine(), onSteak->GetCurrLine());
  onSoup->GetCurrLine()->SetDiscLine(line);
  TDiscPartItem* soupPart = DiscountPart(onSoup, line, 0);
  TDiscPartItem* steakPart = DiscountPart(onSteak, line, 0);
  TDiscPartItem* cashPart = DiscountPart(inCash, line, 0);
  Working->BindingChanged = false;
  EXPECT_TRUE(Working->PayAsDiscountOnBinding(onSoup));
  EXPECT_TRUE(Working->PayAsDiscountOnBinding(onSteak));
  // The cash line pays through no discount line; a part already set stays.
  EXPECT_FALSE(Working->PayAsDiscountOnBinding(inCash));
  EXPECT_FALSE(Working->PayAsDiscountOnBinding(onSoup));
  EXPECT_TRUE(Working->BindingChanged);
  EXPECT_EQ(soupPart->Sum.value, -450);
  EXPECT_EQ(steakPart->Sum.value, -252);
  EXPECT_EQ(cashPart->Sum.value, 0);
  EXPECT_EQ(onSoup->GetPaySum().value, 0);
  EXPECT_EQ(onSteak->GetPaySum().value, 550 - 252);
  points->SetFlag(cfReserveFiscal, false);
}

// A lunch menu (9.00) whose components come through the combo modifiers of
// its scheme: the soup's modifier carries the price, the water and the cake
// come at no price of their own.
class ComboDistrTest : public DiscDistrTest {
 protected:
  std::string ExtraCatalogue() override {
    return DiscDistrTest::ExtraCatalogue() +
           "INSERT INTO MODIGROUPS (SIFR, NAME, CODE, STATUS, PARENT, MODIGROUPTYPE, PROMPT, FLAGS, DBSTATUS) VALUES\n"
           "  (1, 'Lunch soups', 1, 3, 0, 1, '', 0, 0), (2, 'Lunch drinks', 2, 3, 0, 1, '', 0, 0),\n"
           "  (3, 'Lunch desserts', 3, 3, 0, 1, '', 0, 0);\n"
           "INSERT INTO MODIFIERS (SIFR, NAME, CODE, STATUS, PARENT, SORTNUM, MAXONEDISH, FLAGS, WEIGHT, DBSTATUS)\n"
           "  VALUES (1, 'Lunch soup', 1, 3, 1, 0, 1, 1, 0, 0), (2, 'Lunch water', 2, 3, 2, 0, 1, 1, 0, 0),\n"
           "  (3, 'Lunch cake', 3, 3, 3, 0, 1, 1, 0, 0);\n"
           "INSERT INTO MODISCHEMES (SIFR, NAME, CODE, STATUS, PARENT, MODISCHEMETYPE, FLAGS, DBSTATUS) VALUES\n"
           "  (1, 'Lunch', 1, 3, 0, 1, 0, 0);\n"
           "INSERT INTO MODISCHEMEDETAILS (SIFR, NAME, STATUS, MODISCHEME, MODIGROUP, FLAGS, UPLIMIT, DOWNLIMIT,\n"
           "  SORTNUM, DEFAULTMODIFIER, FREECOUNT, ADDUNTILUPPERLIMIT, DBSTATUS) VALUES\n"
           "  (1, 'Soups', 3, 1, 1, 0, 0, 0, 10, 0, 0, 0, 0), (2, 'Drinks', 3, 1, 2, 0, 0, 0, 20, 0, 0, 0, 0),\n"
           "  (3, 'Desserts', 3, 1, 3, 0, 0, 0, 30, 0, 0, 0, 0);\n"
           "UPDATE MENUITEMS SET MODISCHEME = 1, COMBODISCOUNT = 0 WHERE SIFR = 7;\n"
           // Species 5: the price of a combo modifier.
           "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES\n"
           "  (50, 1, 5, 1, 0, 900, 0), (51, 2, 5, 1, 0, 0, 0), (52, 3, 5, 1, 0, 0, 0);\n";
  }
  // The lunch menu with one component per (combo modifier, menu item),
  // linked as a loaded order links them.
  static TDish* Lunch(TOrderBuilder& b, TOrderSession* session,
                      std::initializer_list<std::pair<int32_t, int32_t>> components) {
    TDish* combo = b.Dish(session, kLunchMenu);
    for (auto [modifier, menuItem] : components) {
      auto* modi = static_cast<TModiItem*>(
          combo->GetModifiers()->Add(TCheckItem::CreateWithSifr(TModiItem::ClassInfo(), modifier)));
      modi->SetSession(session);
      if (modi->GetUNI() == 0) modi->AssignNewUNI();
      modi->SrcModiCnt = 1;
      TDish* component = b.Dish(session, menuItem);
      component->ComboDishUNI = combo->GetUNI();
      component->ComboModiUNI = modi->GetUNI();
      modi->ComboDishUNI = component->GetUNI();
      component->AttachToOwner(&b.Sessions);
    }
    return combo;
  }
  static constexpr int32_t kSoupChoice = 1, kWaterChoice = 2, kCakeChoice = 3;
};

// Five off placed anew on the lunch's components (parameter 223, a
// distribution mode). The components are worth 4.81 to it as discount bases
// (each its share of the combo), so its amount is 4.81. The components the
// combo gives for nothing (water 2.47, cake 6.53 of the combo's price) take
// it first, in proportion to the room each has above its lowest allowed
// sum; what they cannot take goes on to the combo's other dishes.
TEST_F(ComboDistrTest, TheFreeComponentsOfAComboTakeTheRestFirst) {
  auto* five = Discount(kFiveOff);
  ASSERT_NE(five, nullptr);
  struct TCase {
    const char* Name;
    int32_t Param223;
    int64_t CakeLowest;
    int64_t Soup, Water, Cake;
    const char* Log;
  };
  const TCase cases[] = {
      // 4.81 x 247/900 = 1.32; the cake the rest.
      {"by room", 1, 0, 0, -132, -349, "Redistribute combo discount Five off(12) component Lunch water(103): ToDistr=-132"},
      // The cake may not go below 6.00: 0.53 of room. The two have 3.00 of
      // room together: each takes all of it, and the soup the other 1.81.
      {"a component with little room", 1, 600, -181, -247, -53,
       "Redistribute combo discount Five off(12) component Lunch cake(104): ToDistr=-53"},
      // Without the parameter the shares follow the discount bases.
      {"without the parameter", 0, 0, -300, -23, -158, nullptr},
  };
  for (const TCase& c : cases) {
    SetParam(223, c.Param223);
    five->FDiscountDistrMode = mdmByTaxes;
    TOrderBuilder b(101, 256, 2);
    TOrderSession* kitchen = b.Session();
    TDish* lunch = Lunch(b, kitchen, {{kSoupChoice, kSoup}, {kWaterChoice, kWater}, {kCakeChoice, kCake}});
    TComboItemList* components = lunch->GetComboItems();
    ASSERT_EQ(components->GetCount(), 3);
    TDish* soup = components->GetDish(0);
    TDish* water = components->GetDish(1);
    TDish* cake = components->GetDish(2);
    cake->FiscalMinPrice = TMoney(c.CakeLowest);
    TDiscountItem* line = b.DiscountLine(kitchen, kFiveOff);
    const std::string log = CaptureLog(kCalcLogArea, [&] { Calculate(b); });
    five->FDiscountDistrMode = mdmNone;
    EXPECT_EQ(soup->ClearSum.value, 900) << c.Name;
    EXPECT_EQ(water->ClearSum.value, 0) << c.Name;
    EXPECT_EQ(cake->ClearSum.value, 0) << c.Name;
    EXPECT_EQ(PartSum(soup, line), c.Soup) << c.Name;
    EXPECT_EQ(PartSum(water, line), c.Water) << c.Name;
    EXPECT_EQ(PartSum(cake, line), c.Cake) << c.Name;
    EXPECT_EQ(line->CalcAmount.value, -481) << c.Name;
    EXPECT_EQ(Working->FindDiscountSum(line)->Sum.value, 0) << c.Name;
    if (c.Log) {
      EXPECT_EQ(Occurrences(log, c.Log), 1) << c.Name << log;
    }
    EXPECT_EQ(Occurrences(log, "Redistribute combo discount"), c.Param223 ? 2 : 0) << c.Name << log;
  }
  SetParam(223, 0);
}

}  // namespace
}  // namespace qv::calctest
