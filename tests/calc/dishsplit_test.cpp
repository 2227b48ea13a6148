// Cutting a quantity off a dish line: where the new line goes, what it
// takes with it (units, price-list sum, voids, dish discount amounts, its
// charge line, tare line, portion weight, kitchen ident, lock), what
// it keeps of the old one (its class) and what it gets of its own (number,
// GUID), and the quantity it cannot take.
#include "calc/dishsplit.h"

#include <functional>
#include <memory>

#include "base/object/assertion.h"
#include "calc/calc_fixture.h"

namespace qv::calctest {
namespace {

// Exercises SplitDish: each test builds a small order, cuts a quantity off one of its lines,
// usually 1000 from 3000, and compares the old line with the new one. Quantities are in
// thousandths of a unit and sums in hundredths. Kitchen holds the session that Soup creates on its
// first call and the test bodies read it afterwards, so a test that builds several orders must
// clear it before each new builder.
class DishSplitTest : public CalcTest {
 protected:
  // A priced soup line of quantity in the builder's first session.
  TDish* Soup(TOrderBuilder& b, int64_t quantity) {
    // The session is made from whichever builder is passed while Kitchen is null; a pointer left
    // from an earlier builder would be reused here, and the dish would go to the wrong order.
    if (!Kitchen) Kitchen = b.Session();
    TDish* dish = b.Dish(Kitchen, kSoup, quantity);
    dish->SetPrice(TMoney(450));
    // The split shares out the price-list sum, so it must be there beforehand: 3000 at 450 a unit
    // gives 1350.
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
    // The previous pass's session belonged to a builder that is gone by now.
    Kitchen = nullptr;
    TOrderBuilder b(101, 256, 2);
    TDish* soup = Soup(b, 3000);
    // The steak behind the soup tells the two placements apart: with soup at 0 and steak at 1,
    // appending gives index 2, while placing after the old line gives 1 and pushes the steak back.
    b.Dish(Kitchen, kSteak);
    TDish* made = SplitDish(soup, c.Placement, nullptr, TQuantity(1000));
    // With spNone no session holds the new line, so the test has to delete it. In the other cases
    // the pointer stays null, because the line is in the session's list and must not be freed
    // twice.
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
  // The amount is set by hand and no order calculation runs, so the values checked below come from
  // the split alone.
  discount->CalcAmount = TMoney(-300);
  TDish* made = SplitDish(soup, spAfterOld, nullptr, TQuantity(1000));
  EXPECT_EQ(made->ClassType(), soup->ClassType());
  // One unit of three takes a third of 1350, which is 450, and 900 stays; the two parts still add
  // up to the original sum.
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
  // The moved share is a discount line in its own right, so it needs a number different from the
  // one that stays on the old dish.
  EXPECT_NE(moved->GetUNI(), discount->GetUNI());
}

TEST_F(DishSplitTest, TheWholeQuantityTakesTheVoidsAndABuyBackStaysABuyBack) {
  TOrderBuilder b(101, 256, 2);
  TOrderSession* kitchen = b.Session();
  TPurchaseDish* tare = b.Purchase(kitchen, kSoup, 3000);
  auto* voided = static_cast<TVoidItem*>(tare->GetVoids()->Add(new TVoidItem));
  voided->Quantity = TQuantity(1000);
  tare->RecalcQuantity();
  // Read after the recalculation, so that the voided unit is already reflected in the quantity to
  // be cut.
  const TQuantity whole = tare->GetQuantity();
  // The cut is passed as a magnitude, while the check on the new line compares the signed value,
  // so the sign of a buy-back has to survive the split.
  TDish* made = SplitDish(tare, spAppend, nullptr, TQuantity(std::abs(whole.value)));
  EXPECT_NE(dynamic_cast<TPurchaseDish*>(made), nullptr);
  EXPECT_EQ(made->GetQuantity().value, whole.value);
  // The void is moved and not copied: the new line has it and the emptied old line has none left.
  EXPECT_EQ(made->GetVoids()->GetCount(), 1);
  EXPECT_EQ(tare->GetVoids()->GetCount(), 0);
  EXPECT_EQ(tare->GetQuantity().value, 0);
}

TEST_F(DishSplitTest, WhatHangsOnTheLineFollowsTheUnits) {
  // Each case prepares a soup of three (or its own line), cuts one unit off
  // and checks the old and the new line.
  struct TWorld {
    TOrderBuilder& B;
    TOrderSession* Kitchen;
    TDish* Soup;
  };
  struct TCase {
    const char* Name;
    std::function<TDish*(TWorld&)> Prepare;  // the line to cut (nil: the soup)
    // Returns void because the ASSERT macros need that; a failed one leaves only this check, and
    // the loop goes on to the next case.
    std::function<void(TWorld&, TDish* old, TDish* made)> Check;
  };
  const TCase cases[] = {
      {"the charge that prices the dish is shared",
       [](TWorld& w) -> TDish* {
         auto* charge = w.B.Line(w.Kitchen, static_cast<tChargeLine*>(
                                                TCheckItem::CreateWithSifr(tChargeLine::ClassInfo(), kService)));
         charge->SrcAmount = charge->CalcAmount = TMoney(300);
         // The link is set from both sides, the charge naming the dish by its number and the dish
         // holding the charge; the check expects both directions on the new pair too.
         charge->ChargeDishUNI = w.Soup->GetUNI();
         w.Soup->SetChargeLine(charge);
         return nullptr;
       },
       [](TWorld&, TDish* old, TDish* made) {
         tChargeLine* charge = made->GetChargeLine();
         ASSERT_NE(charge, nullptr);
         ASSERT_NE(charge, old->GetChargeLine());
         EXPECT_EQ(charge->ChargeDishUNI, made->GetUNI());
         EXPECT_EQ(made->ChargeUNI, charge->GetUNI());
         // The charge of 300 covers three units, so 100 goes with the one cut off and 200 stays.
         EXPECT_EQ(charge->CalcAmount.value, 100);
         EXPECT_EQ(old->GetChargeLine()->CalcAmount.value, 200);
         EXPECT_EQ(old->GetChargeLine()->SrcAmount.value, 200);
       }},
      {"a line the kitchen knows gets an ident of its own there",
       [](TWorld& w) -> TDish* {
         w.Soup->KDSIdent = 7;
         // The printed state is the only difference from the open-line case below, which starts
         // with the same ident 7 and keeps it.
         w.Soup->ForceState(disPrinted, false);
         return nullptr;
       },
       [](TWorld&, TDish* old, TDish* made) {
         EXPECT_EQ(old->KDSIdent, 7);
         EXPECT_NE(made->KDSIdent, 7);
         EXPECT_NE(made->KDSIdent, 0);
       }},
      {"an open line keeps its kitchen ident",
       [](TWorld& w) -> TDish* {
         w.Soup->KDSIdent = 7;
         return nullptr;
       },
       [](TWorld&, TDish*, TDish* made) { EXPECT_EQ(made->KDSIdent, 7); }},
      {"deposit goods: the new line takes a tare line of its own",
       [](TWorld& w) -> TDish* {
         TPurchaseDish* bottle = w.B.Purchase(w.Kitchen, kBottle, 3000);
         w.Soup->TareDishUNI = bottle->GetUNI();
         w.Soup->AttachToOwner(&w.B.Sessions);
         return nullptr;
       },
       [](TWorld& w, TDish* old, TDish* made) {
         TDish* tare = made->GetTareDish();
         ASSERT_NE(tare, nullptr);
         EXPECT_NE(tare, old->GetTareDish());
         EXPECT_EQ(made->TareDishUNI, tare->GetUNI());
         EXPECT_NE(dynamic_cast<TPurchaseDish*>(tare), nullptr);
         // Magnitudes are compared, so the check does not depend on the sign a buy-back line
         // carries: 3000 bottles' worth of quantity splits into 1000 and 2000, matching the soup.
         EXPECT_EQ(std::abs(tare->GetQuantity().value), 1000);
         EXPECT_EQ(std::abs(old->GetTareDish()->GetQuantity().value), 2000);
         EXPECT_GE(w.Kitchen->GetLines()->IndexOf(tare), 0);
       }},
      {"a fixed line's part is locked",
       [](TWorld& w) -> TDish* {
         w.Soup->ForceState(disFixed, false);
         return nullptr;
       },
       [](TWorld&, TDish* old, TDish* made) {
         EXPECT_TRUE(made->IsInState(disLocked));
         EXPECT_TRUE(old->IsInState(disFixed));
       }},
      {"a partly closed line's part is locked",
       [](TWorld& w) -> TDish* {
         w.Soup->ForceState(disPartClosed, false);
         return nullptr;
       },
       [](TWorld&, TDish*, TDish* made) { EXPECT_TRUE(made->IsInState(disLocked)); }},
      {"an open line's part stays open", [](TWorld&) -> TDish* { return nullptr; },
       [](TWorld&, TDish*, TDish* made) { EXPECT_TRUE(made->IsInState(disOpened)); }},
      {"portions share their weight",
       [](TWorld& w) -> TDish* {
         auto* portion = w.B.Line(w.Kitchen, static_cast<TPortion*>(
                                                 TCheckItem::CreateWithSifr(TPortion::ClassInfo(), kSteak)));
         portion->SetSrcQuantity(TQuantity(3000));
         portion->RecalcQuantity();
         portion->Weight = TWeight(3000);
         // Returning the portion makes it the line to cut; the soup in the same session stays
         // whole.
         return portion;
       },
       [](TWorld&, TDish* old, TDish* made) {
         auto* portion = dynamic_cast<TPortion*>(made);
         ASSERT_NE(portion, nullptr);
         EXPECT_EQ(portion->Weight.value, 1000);
         EXPECT_EQ(static_cast<TPortion*>(old)->Weight.value, 2000);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Kitchen = nullptr;
    TOrderBuilder b(101, 256, 2);
    TDish* soup = Soup(b, 3000);
    // Built only after Soup has run, because the session pointer is copied here and is null before
    // that call.
    TWorld w{b, Kitchen, soup};
    TDish* cut = c.Prepare(w);
    if (!cut) cut = soup;
    TDish* made = SplitDish(cut, spAfterOld, nullptr, TQuantity(1000));
    EXPECT_EQ(made->GetQuantity().value, 1000);
    c.Check(w, cut, made);
  }
}

TEST_F(DishSplitTest, MoreThanTheUnclosedQuantityIsRefused) {
  TOrderBuilder b(101, 256, 2);
  TDish* soup = Soup(b, 3000);
  // Counted before the attempt, to show that a refused split leaves no half-made line in the
  // session.
  const int32_t lines = Kitchen->GetLines()->GetCount();
  try {
    SplitDish(soup, spAfterOld, nullptr, TQuantity(3500));
    // Reached only if nothing was thrown.
    FAIL() << "split";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 3070);
    // The message gives quantities in units with three decimals, so 3500 reads as 3.500 and 3000
    // as 3.000.
    EXPECT_NE(std::string(e.what()).find("Can not extract quantity (3.500), it exceedes dish unclosed quantity (3.000)."),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(Kitchen->GetLines()->GetCount(), lines);
  EXPECT_EQ(soup->GetQuantity().value, 3000);
}

TEST_F(DishSplitTest, AChargedOrDepositLineIsNotCutWithoutAPlaceForTheNewLine) {
  // The new units' charge and tare lines need the session of the new line:
  // without one the split is refused and nothing has changed.
  const bool withCharge[] = {true, false};
  for (bool charged : withCharge) {
    SCOPED_TRACE(charged ? "charge line" : "tare line");
    Kitchen = nullptr;
    TOrderBuilder b(101, 256, 2);
    TDish* soup = Soup(b, 3000);
    if (charged) {
      auto* charge = b.Line(Kitchen, static_cast<tChargeLine*>(
                                         TCheckItem::CreateWithSifr(tChargeLine::ClassInfo(), kService)));
      charge->SrcAmount = charge->CalcAmount = TMoney(300);
      charge->ChargeDishUNI = soup->GetUNI();
      soup->SetChargeLine(charge);
    } else {
      TPurchaseDish* bottle = b.Purchase(Kitchen, kBottle, 3000);
      soup->TareDishUNI = bottle->GetUNI();
      soup->AttachToOwner(&b.Sessions);
    }
    // Taken after the charge or bottle line has been added, so an extra line of either kind left
    // by the refused split would show.
    const int32_t lines = Kitchen->GetLines()->GetCount();
    EXPECT_THROW(SplitDish(soup, spNone, nullptr, TQuantity(1000)), EAssertionFailed);
    EXPECT_EQ(Kitchen->GetLines()->GetCount(), lines);
    EXPECT_EQ(soup->GetQuantity().value, 3000);
    EXPECT_EQ(soup->PRListSum.value, 1350);
    // The linked line must be untouched as well: the full charge of 300, or the full tare quantity
    // of 3000.
    if (charged) EXPECT_EQ(soup->GetChargeLine()->CalcAmount.value, 300);
    else EXPECT_EQ(std::abs(soup->GetTareDish()->GetQuantity().value), 3000);
  }
}

}  // namespace
}  // namespace qv::calctest
