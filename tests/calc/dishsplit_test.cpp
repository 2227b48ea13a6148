// Cutting a quantity off a dish line: where the new line goes, what it
// takes with it (units, price-list sum, voids, dish discount amounts), what
// it keeps of the old one (its class) and what it gets of its own (number,
// GUID), and the quantity it cannot take.
#include "calc/dishsplit.h"

#include <memory>

#include "calc/calc_fixture.h"

namespace qv::calctest {
namespace {

class DishSplitTest : public CalcTest {
 protected:
  // A priced soup line of quantity in the builder's first session.
  TDish* Soup(TOrderBuilder& b, int64_t quantity) {
    if (!Kitchen) Kitchen = b.Session();
    TDish* dish = b.Dish(Kitchen, kSoup, quantity);
    dish->SetPrice(TMoney(450));
    dish->CalcPriceListSum(false);
    return dish;
  }
  TOrderSession* Kitchen = nullptr;
};

TEST_F(DishSplitTest, TheNewLineGoesWhereItIsPlaced) {
  struct TCase {
    const char* Name;
    TSplitPlacement Placement;
    int32_t Index;  // in the session's lines; -1 when not there
  };
  const TCase cases[] = {
      {"not inserted", spNone, -1},
      {"appended", spAppend, 2},
      {"right after the old line", spAfterOld, 1},
  };
  for (const TCase& c : cases) {
    Kitchen = nullptr;
    TOrderBuilder b(101, 256, 2);
    TDish* soup = Soup(b, 3000);
    b.Dish(Kitchen, kSteak);
    TDish* made = SplitDish(soup, c.Placement, nullptr, TQuantity(1000));
    std::unique_ptr<TDish> owned(c.Placement == spNone ? made : nullptr);
    EXPECT_EQ(Kitchen->GetLines()->IndexOf(made), c.Index) << c.Name;
    EXPECT_EQ(made->GetQuantity().value, 1000) << c.Name;
    EXPECT_EQ(soup->GetQuantity().value, 2000) << c.Name;
  }
}

TEST_F(DishSplitTest, APartMovesWithItsShareOfSumsAndDishDiscounts) {
  TOrderBuilder b(101, 256, 2);
  TDish* soup = Soup(b, 3000);
  soup->Pieces = TQuantity(3000);
  TDiscountItem* discount = b.DishDiscountLine(soup, kFiveOff);
  discount->CalcAmount = TMoney(-300);
  TDish* made = SplitDish(soup, spAfterOld, nullptr, TQuantity(1000));
  EXPECT_EQ(made->ClassType(), soup->ClassType());
  EXPECT_EQ(made->PRListSum.value, 450);
  EXPECT_EQ(soup->PRListSum.value, 900);
  EXPECT_EQ(made->Pieces.value, 1000);
  EXPECT_EQ(soup->Pieces.value, 2000);
  // The new line is a line of its own, remembering where it came from.
  EXPECT_NE(made->GetUNI(), 0);
  EXPECT_NE(made->GetUNI(), soup->GetUNI());
  EXPECT_NE(made->GetGuidString(), soup->GetGuidString());
  EXPECT_EQ(made->SourceGUIDString, soup->GetGuidString());
  // A discount of 3.00 on three soups: 1.00 goes with the one, 2.00 stays.
  ASSERT_EQ(made->GetDiscounts()->GetCount(), 1);
  auto* moved = dynamic_cast<TDiscountItem*>(made->GetDiscounts()->GetItem(0));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->CalcAmount.value, -100);
  EXPECT_EQ(discount->CalcAmount.value, -200);
  EXPECT_NE(moved->GetUNI(), discount->GetUNI());
}

TEST_F(DishSplitTest, TheWholeQuantityTakesTheVoidsAndABuyBackStaysABuyBack) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  TPurchaseDish* tare = b.Purchase(kitchen, kSoup, 3000);
  auto* voided = static_cast<TVoidItem*>(tare->GetVoids()->Add(new TVoidItem));
  voided->Quantity = TQuantity(1000);
  tare->RecalcQuantity();
  const TQuantity whole = tare->GetQuantity();
  TDish* made = SplitDish(tare, spAppend, nullptr, TQuantity(std::abs(whole.value)));
  EXPECT_NE(dynamic_cast<TPurchaseDish*>(made), nullptr);
  EXPECT_EQ(made->GetQuantity().value, whole.value);
  EXPECT_EQ(made->GetVoids()->GetCount(), 1);
  EXPECT_EQ(tare->GetVoids()->GetCount(), 0);
  EXPECT_EQ(tare->GetQuantity().value, 0);
}

TEST_F(DishSplitTest, MoreThanTheUnclosedQuantityIsRefused) {
  TOrderBuilder b(101, 256, 2);
  TDish* soup = Soup(b, 3000);
  const int32_t lines = Kitchen->GetLines()->GetCount();
  try {
    SplitDish(soup, spAfterOld, nullptr, TQuantity(3500));
    FAIL() << "split";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 3070);
    EXPECT_NE(std::string(e.what()).find("Can not extract quantity (3.500), it exceedes dish unclosed quantity (3.000)."),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(Kitchen->GetLines()->GetCount(), lines);
  EXPECT_EQ(soup->GetQuantity().value, 3000);
}

}  // namespace
}  // namespace qv::calctest
