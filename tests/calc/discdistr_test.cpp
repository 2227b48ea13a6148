// How discount lines land on the dishes: the units a quantity detail
// discounts, the parts a line makes on the bindings, and the rest a line
// keeps when a binding has no room left for it.
#include "calc/discdistr.h"

#include "calc/calc_fixture.h"
#include "calc/discsum.h"

namespace qv::calctest {
namespace {

class DiscDistrTest : public CalcTest {
 protected:
  // Ten percent: 10 %. Five off: 5.00. Second half (20): 50 % on every
  // second unit (from 2.000, each group).
  std::string ExtraCatalogue() override {
    return std::string(kDiscountCatalogue) +
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
           "  DBSTATUS) VALUES (20, 'Second half', 40, 3, 1, 2051, 0, 1, 1, 0);\n"
           "INSERT INTO DISCOUNTDETAILS (SIFR, CODE, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, FROMQNT,\n"
           "  USEQNTTYPE, FLAGS, DBSTATUS) VALUES\n"
           "  (21, 21, 3, 1, 10, 0, -1000, 0, 0, 0, 0),\n"
           "  (24, 24, 3, 2, 10, -500, 0, 0, 0, 0, 0),\n"
           "  (40, 40, 3, 20, 10, 0, -5000, 2000, 0, 1, 0);\n";
  }
  static constexpr int32_t kSecondHalf = 20;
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
      // Three soups complete one group of two: half of one 4.50; the
      // steak completes the group the third soup began: half of 12.00.
      {"half of every second unit", kSecondHalf, 3000, -225, -600, -825},
      {"two soups and a steak: one group", kSecondHalf, 2000, -225, 0, -225},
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

// Two discounts on a soup of 4.50: ten percent takes 0.45 first, five off
// finds only 4.05 of room; the binding pays nothing, never less, and the
// line keeps what it could not place.
TEST_F(DiscDistrTest, ADiscountNeverMakesABindingNegative) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  TDish* soup = b.Dish(kitchen, kSoup);
  TDiscountItem* ten = b.DiscountLine(kitchen, kTenPercent);
  TDiscountItem* five = b.DiscountLine(kitchen, kFiveOff);
  Calculate(b);
  EXPECT_EQ(PartSum(soup, ten), -45);
  EXPECT_EQ(PartSum(soup, five), -405);
  EXPECT_EQ(FirstBinding(soup)->GetPaySum().value, 0);
  TDiscountSumInfo* kept = Working->FindDiscountSum(five);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Sum.value, -45);
}

}  // namespace
}  // namespace qv::calctest
