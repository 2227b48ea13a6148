// Where a discount acts: the details of one restaurant, concept, franchise
// or region apply where the order is served, and a line gives nothing on
// the dishes of a session in which its discount may not act (usage rules
// of the session's trade group; automatic lines only where the rules say
// so).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/discsum.h"
#include "calc/discsums.h"

namespace qv {
namespace {
namespace discwhere_test {

using calctest::kSoup;
using calctest::kSteak;
using calctest::TOrderBuilder;

constexpr int32_t kLocal = 20, kTenHere = 21, kFiveHere = 22;
constexpr int32_t kTerrace = 2;

class DiscWhereTest : public calctest::CalcTest {
 protected:
  // Regions: North inside the fixture's Region (1), Abroad beside it; the
  // restaurant lies in North. Local: 5 %; 10 % in restaurant 1; 15 % for
  // concept 7; 20 % for franchise 8; 25 % in Region (priorities in that
  // order). Ten here (10 %) and Five here (5.00 off) are refused by the
  // usage rule 1 in the trade group Terrace and allowed (rule 2) elsewhere.
  std::string ExtraCatalogue() override {
    return "INSERT INTO RESTAURANTREGIONS (SIFR, NAME, CODE, STATUS, PARENT, NATIONALCURRENCY, DBSTATUS) VALUES\n"
           "  (2, 'North', 2, 3, 1, 1, 0), (4, 'Abroad', 4, 3, 0, 1, 0);\n"
           "UPDATE RESTAURANTS SET REGION = 2 WHERE SIFR = 1;\n"
           "INSERT INTO TRADEGROUPS (SIFR, NAME, CODE, STATUS, ANCESTOR, DBSTATUS) VALUES (2, 'Terrace', 2, 3, 0, 0);\n"
           "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Discounts', 1, 3, 0, 0);\n"
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
           "  DBSTATUS) VALUES (20, 'Local', 50, 3, 1, 2051, 0, 1, 1, 0), (21, 'Ten here', 51, 3, 1, 2051, 0, 1, 1, 0),\n"
           "  (22, 'Five here', 52, 3, 1, 2051, 0, 0, 1, 0);\n"
           "INSERT INTO DISCOUNTDETAILS (SIFR, CODE, STATUS, DISCOUNT, PRIORITY, AMOUNT, DPERCENT, DETAILRESTAURANT,\n"
           "  DETAILCONCEPT, DETAILFRANCHISE, DETAILREGION, DBSTATUS) VALUES\n"
           "  (41, 41, 3, 20, 10, 0, -500, 0, 0, 0, 0, 0), (42, 42, 3, 20, 20, 0, -1000, 1, 0, 0, 0, 0),\n"
           "  (43, 43, 3, 20, 30, 0, -1500, 0, 7, 0, 0, 0), (44, 44, 3, 20, 40, 0, -2000, 0, 0, 8, 0, 0),\n"
           "  (45, 45, 3, 20, 50, 0, -2500, 0, 0, 0, 1, 0), (46, 46, 3, 21, 10, 0, -1000, 0, 0, 0, 0, 0),\n"
           "  (47, 47, 3, 22, 10, -500, 0, 0, 0, 0, 0, 0);\n"
           "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, FILTER_TRADEGROUP,\n"
           "  DBSTATUS) VALUES (31, 11, 21, 2, 10, 0, 0, 0), (32, 11, 21, 1, 20, 0, 2, 0),\n"
           "  (33, 11, 22, 2, 10, 0, 0, 0), (34, 11, 22, 1, 20, 0, 2, 0);\n"
           "INSERT INTO SCRIPTTYPES (SIFR, NAME, CODE, PARENT, DBSTATUS) VALUES (9, 'Discount usage', 9, 0, 0);\n"
           "INSERT INTO SCRIPTS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Deny', 1, 3, 9, 0),\n"
           "  (2, 'Allow', 2, 3, 9, 0);\n";
  }
  static int32_t IdentOf(TDiscountDetail* d) { return d ? d->GetIdent() : 0; }
};

TEST_F(DiscWhereTest, DetailsOfARestaurantConceptFranchiseOrRegionApplyWhereTheOrderIsServed) {
  struct TCase {
    const char* Name;
    int32_t Restaurant, Concept, Franchise, Region;
    int32_t Detail;
  } const cases[] = {
      {"nowhere known: the plain detail", 0, 0, 0, 0, 41},
      {"the detail's restaurant", 1, 0, 0, 0, 42},
      {"another restaurant", 3, 0, 0, 0, 41},
      {"the detail's concept", 3, 7, 0, 0, 43},
      {"the detail's franchise", 3, 0, 8, 0, 44},
      {"the detail's region itself", 3, 0, 0, 1, 45},
      {"a region inside the detail's", 3, 0, 0, 2, 45},
      {"a region beside it", 3, 0, 0, 4, 41},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TDetailQuery q;
    q.Quantity = TQuantity(1000);
    q.Amount = TMoney(450);
    q.Restaurant = c.Restaurant;
    q.Concept = c.Concept;
    q.Franchise = c.Franchise;
    q.Region = c.Region;
    EXPECT_EQ(IdentOf(ChoosePercentDetail(Discount(kLocal), q)), c.Detail);
  }
  // The station's cash group serves in restaurant 1, in North.
  TDetailQuery here;
  ServedAt(here);
  EXPECT_EQ(here.Restaurant, 1);
  EXPECT_EQ(here.Region, 2);
  TOrderBuilder b(401, 601, 1);
  TOrderSession* kitchen = b.Session();
  b.Dish(kitchen, kSteak);
  TDiscountItem* line = b.DiscountLine(kitchen, kLocal);
  Calculate(b);
  EXPECT_EQ(line->CalcAmount.value, -300);
}

TEST_F(DiscWhereTest, ALineGivesNothingOnTheDishesOfASessionItsDiscountMayNotActIn) {
  // Soup 4.50 ordered in one session, steak 12.00 in another, each in the
  // trade group All day or in Terrace, where the usage rules refuse.
  struct TCase {
    const char* Name;
    int32_t Discount;
    TChargeSource Source;
    int32_t SoupGroup, SteakGroup;
    int64_t Sum, Base;
  } const cases[] = {
      {"both sessions where it may act", kTenHere, chsHuman, 1, 1, -165, 1650},
      {"the steak's session where the rules refuse", kTenHere, chsHuman, 1, kTerrace, -45, 450},
      {"both where the rules refuse", kTenHere, chsHuman, kTerrace, kTerrace, 0, 0},
      {"an amount on what it may act on", kFiveHere, chsHuman, 1, kTerrace, -450, 450},
      {"an amount acting nowhere", kFiveHere, chsHuman, kTerrace, kTerrace, 0, 0},
      {"an automatic line needs the rules' full answer", kTenHere, chsAuto, 1, 1, 0, 0},
      {"a payment's own discount acts wherever the payment is", kTenHere, chsPayAsDiscount, kTerrace, kTerrace, -165, 1650},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TOrderBuilder b(402, 602, 1);
    TOrderSession* first = b.Session();
    b.Dish(first, kSoup);
    TOrderSession* second = b.Session();
    b.Dish(second, kSteak);
    first->iTradeGroup = c.SoupGroup;
    second->iTradeGroup = c.SteakGroup;
    TDiscountItem* line = b.DiscountLine(b.Session(), c.Discount, 0, c.Source);
    ASSERT_NE(Prepare(b), nullptr);
    Working->AddDiscountSum(line, nullptr);
    TDiscountSumInfo* info = Working->FindDiscountSum(line);
    ASSERT_NE(info, nullptr);
    Working->CalcDiscountSum(info);
    EXPECT_EQ(info->Sum.value, c.Sum);
    // The base the dishes' parts stand on is theirs; the line keeps what
    // lies beyond them. Parts come only on the dishes it acts on.
    int64_t base = info->Base.value;
    for (int32_t i = 0; i < info->Parts.Count(); ++i)
      if (TDiscPartInfo* part = info->Parts.Item(i); PartIsEffective(info, part)) base += part->BaseSum.value;
    EXPECT_EQ(base, c.Base);
    // The detail is chosen over every dish the line covers.
    EXPECT_NE(info->Detail, nullptr);
  }
}

}  // namespace discwhere_test
}  // namespace
}  // namespace qv
