// Which discounts may act together: the composition search over named,
// empty and "any" slots, conflicts of a discount with its own lines by
// their localisation, the combination codes of whole orders (markups and
// discounts that combine with any never block), and the orderings of
// candidates, discount parts and discount sums.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "calc/adddisc.h"
#include "calc/calc_fixture.h"
#include "calc/disccomp.h"
#include "orders/bindings.h"

namespace qv {
namespace {
namespace disccomp_test {

using namespace calctest;

constexpr int64_t kOne = TOrderBuilder::kOne;

class DiscCompTest : public CalcTest {
 protected:
  // Besides the catalogue's: five off with any other (visited before ten
  // and five), and an inactive staff with ten percent.
  std::string ExtraCatalogue() override {
    return std::string(kDiscountCatalogue) +
           "INSERT INTO DISCOUNTCOMPOSITIONS (SIFR, NAME, CODE, STATUS, PRIORITY, DISCOUNT1, DISCOUNT2, DISCOUNT3,\n"
           "  DISCOUNT4, DISCOUNT5, DISCOUNT6, DISCOUNT7, DISCOP, DBSTATUS) VALUES\n"
           "  (4, 'Five and any', 4, 3, 40, 2, -1, 0, 0, 0, 0, 0, 0, 0),\n"
           "  (5, 'Staff and ten', 5, 2, 50, 3, 1, 0, 0, 0, 0, 0, 0, 0);\n";
  }
  static std::vector<int32_t> Idents(const std::vector<TDiscount*>& list) {
    std::vector<int32_t> out;
    for (TDiscount* d : list) out.push_back(d->GetIdent());
    return out;
  }
  static std::vector<TDiscount*> Discounts(const std::vector<int32_t>& idents) {
    std::vector<TDiscount*> out;
    for (int32_t i : idents) out.push_back(Discount(i));
    return out;
  }
};

TEST_F(DiscCompTest, CompositionsTakeNamedEmptyAndAnySlots) {
  struct TCase {
    std::vector<int32_t> List;
    int32_t Composition;  // 0: none
    std::vector<int32_t> Sorted;
  } const cases[] = {
      // The last composition of the priority order that fits wins: five
      // and any before ten and five; the list comes back in slot order.
      {{kTenPercent, kFiveOff}, 4, {kFiveOff, kTenPercent}},
      {{kFiveOff, kStaff}, 4, {kFiveOff, kStaff}},
      // Two named slots and one "any" slot fit three lines of which one is
      // not named, in any order.
      {{kHotDishes, kStaff, kTenPercent}, 2, {kTenPercent, kStaff, kHotDishes}},
      {{kStaff, kHotDishes, kTenPercent}, 2, {kTenPercent, kStaff, kHotDishes}},
      {{kHotDishes, kTenPercent}, 0, {}},
      {{kHotDishes, kTenPercent, kStaff, kHappyHour}, 0, {}},
      // A named slot takes its discount once: ten percent twice and staff
      // are three with one not named, yet hot dishes is missing.
      {{kTenPercent, kTenPercent, kStaff}, 0, {}},
      // All seven slots.
      {{kForbidden, kDishOnly, kHappyHour, kHotDishes, kStaff, kFiveOff, kTenPercent},
       3,
       {kTenPercent, kFiveOff, kStaff, kHotDishes, kHappyHour, kDishOnly, kForbidden}},
      // Eight never fit; an inactive composition does not count; nothing is no set.
      {{kForbidden, kDishOnly, kHappyHour, kHotDishes, kStaff, kFiveOff, kTenPercent, kEarlyBird}, 0, {}},
      {{kStaff, kTenPercent}, 0, {}},
      {{}, 0, {}},
  };
  for (const TCase& c : cases) {
    std::vector<TDiscount*> list = Discounts(c.List);
    TDiscountComposition* found = FindComposition(list);
    EXPECT_EQ(found ? found->GetIdent() : 0, c.Composition) << ::testing::PrintToString(c.List);
    EXPECT_EQ(Idents(list), c.Composition ? c.Sorted : c.List) << ::testing::PrintToString(c.List);
  }
  // Lines sort the same way, by their reference discount.
  TOrderBuilder b(101, 256, 2);
  TOrderSession* s = b.Session();
  TDiscItemList lines{b.DiscountLine(s, kHotDishes), b.DiscountLine(s, kEarlyBird), b.DiscountLine(s, kTenPercent)};
  ASSERT_NE(FindComposition(lines), nullptr);
  EXPECT_EQ(lines[0]->Sifr, kTenPercent);
  EXPECT_EQ(lines[1]->Sifr, kEarlyBird);
  EXPECT_EQ(lines[2]->Sifr, kHotDishes);
  TDiscItemList unique;
  for (TDiscountItem* line : {lines[0], lines[1], b.DiscountLine(s, kTenPercent, 2), lines[2]})
    AddUniqueDiscount(unique, line);
  EXPECT_EQ(unique.size(), 3u);
}

// A discount being added conflicts with its own lines where it would act
// twice: by the lines' localisation, the seat or dish being checked, and
// whether the discount may be added more than once (partner mode).
TEST_F(DiscCompTest, ConflictsWithTheDiscountsOwnLinesByLocalisation) {
  TOrderBuilder b(101, 256, 3);
  TOrderSession* s = b.Session();
  TDish* soup = b.Dish(s, kSoup, kOne, 1);
  TDish* steak = b.Dish(s, kSteak, kOne, 2);
  TDish* combo = b.Combo(s, kLunchMenu, {kSoup}, 1);
  TDish* component = combo->GetComboItems()->GetDish(0);
  ASSERT_NE(component, nullptr);
  enum TLine { kOrderLine, kVisitLine, kSeatLine, kVisitSeatLine, kOnSoup, kOnComponent, kOnCombo };
  struct TCase {
    const char* Name;
    TLine Line;
    TChargeSource Source;
    uint8_t Seat;
    TDish* Dish;
    bool Partner;
    bool Conflict;
  } const cases[] = {
      {"order line, whole order", kOrderLine, chsHuman, 0, nullptr, false, true},
      {"visit line, whole order", kVisitLine, chsHuman, 0, nullptr, false, true},
      {"order line, a seat, partner", kOrderLine, chsHuman, 2, nullptr, true, true},
      {"order line by hand, partner", kOrderLine, chsHuman, 0, nullptr, true, false},
      {"order line by XML, partner", kOrderLine, chsXML, 0, nullptr, true, false},
      {"order line by coupon, partner", kOrderLine, chsCoupon, 0, nullptr, true, false},
      {"automatic order line, partner", kOrderLine, chsAuto, 0, nullptr, true, true},
      {"seat line, whole order", kSeatLine, chsHuman, 0, nullptr, true, true},
      {"visit seat line, whole order", kVisitSeatLine, chsHuman, 0, nullptr, true, true},
      {"seat line, another seat", kSeatLine, chsHuman, 3, nullptr, false, false},
      {"seat line, its seat", kSeatLine, chsHuman, 2, nullptr, false, true},
      {"seat line by hand, its seat, partner", kSeatLine, chsHuman, 2, nullptr, true, false},
      {"seat line by interface, its seat, partner", kSeatLine, chsInterface, 2, nullptr, true, false},
      {"seat line by XML, its seat, partner", kSeatLine, chsXML, 2, nullptr, true, true},
      {"dish line, whole order", kOnSoup, chsHuman, 0, nullptr, true, true},
      {"dish line, its seat", kOnSoup, chsHuman, 1, nullptr, false, true},
      {"dish line, another seat", kOnSoup, chsHuman, 2, nullptr, false, false},
      {"dish line, its dish", kOnSoup, chsHuman, 1, soup, false, true},
      {"dish line, another dish", kOnSoup, chsHuman, 2, steak, false, false},
      {"component line, the combo", kOnComponent, chsHuman, 1, combo, false, true},
      {"combo line, a component", kOnCombo, chsHuman, 1, component, false, true},
  };
  for (const TCase& c : cases) {
    TDiscountItem* line = nullptr;
    switch (c.Line) {
      case kOrderLine: line = b.DiscountLine(s, kFiveOff, 0, c.Source); break;
      case kVisitLine:
        line = b.DiscountLine(s, kFiveOff, 0, c.Source);
        line->Localization = chlVisit;
        break;
      case kSeatLine: line = b.DiscountLine(s, kFiveOff, 2, c.Source); break;
      case kVisitSeatLine:
        line = b.DiscountLine(s, kFiveOff, 2, c.Source);
        line->Localization = chlVisitSeat;
        break;
      case kOnSoup: line = b.DishDiscountLine(soup, kFiveOff, c.Source); break;
      case kOnComponent: line = b.DishDiscountLine(component, kFiveOff, c.Source); break;
      case kOnCombo: line = b.DishDiscountLine(combo, kFiveOff, c.Source); break;
    }
    std::vector<TDiscount*> conflicts;
    TDiscCompProcessor processor(&b.Sessions, &conflicts, c.Dish, c.Seat, Discount(kFiveOff));
    int32_t verdict = 0;
    EXPECT_EQ(processor.CheckConflictingLine(line, verdict, c.Partner), !c.Conflict) << c.Name;
    EXPECT_EQ(verdict, c.Conflict ? kCombinationRepeated : 0) << c.Name;
    EXPECT_EQ(conflicts.size(), c.Conflict ? 1u : 0u) << c.Name;
    // A line that stays takes part in the compositions.
    EXPECT_EQ(processor.Partners().size(), c.Conflict ? 0u : 1u) << c.Name;
    line->SetState(disDeleted, false);
  }
  // Lines of other discounts never conflict; only combinable ones are partners.
  TDiscCompProcessor processor(&b.Sessions, nullptr, nullptr, 0, Discount(kFiveOff));
  int32_t verdict = 0;
  for (int32_t d : {kTenPercent, kBareMarkup, kAnyCombines})
    EXPECT_TRUE(processor.CheckConflictingLine(b.DiscountLine(s, d), verdict, false)) << d;
  TDiscountItem* comboLine = b.DiscountLine(s, kTenPercent, 0, chsComboDisc);
  EXPECT_TRUE(processor.CheckConflictingLine(comboLine, verdict, false));
  ASSERT_EQ(processor.Partners().size(), 1u);
  EXPECT_EQ(processor.Partners()[0]->Sifr, kTenPercent);
}

// The sets of an order: order and visit lines act on every dish, seat lines
// on their seat's dishes, dish lines on their dish; markups and discounts
// that combine with any count in none of them.
TEST_F(DiscCompTest, TheCombinationCodesOfWholeOrders) {
  using TFill = std::function<void(TOrderBuilder&, TOrderSession*, TDish* soup, TDish* steak)>;
  auto order = [](std::vector<int32_t> discounts) {
    return [discounts](TOrderBuilder& b, TOrderSession* s, TDish*, TDish*) {
      for (int32_t d : discounts) b.DiscountLine(s, d);
    };
  };
  struct TCase {
    const char* Name;
    TFill Fill;
    int32_t Code;
    std::vector<int32_t> Concerned;
  } const cases[] = {
      {"one discount", order({kTenPercent}), kCombinationAllowed, {}},
      {"no composition", order({kTenPercent, kStaff}), kCombinationNoComposition, {kTenPercent, kStaff}},
      {"a composition", order({kTenPercent, kHotDishes, kStaff}), kCombinationAllowed, {}},
      {"markups and discounts combining with any",
       order({kTenPercent, kBareMarkup, kService, kAnyCombines}),
       kCombinationAllowed,
       {}},
      {"the combination does not see them",
       order({kTenPercent, kStaff, kBareMarkup, kAnyCombines}),
       kCombinationNoComposition,
       {kTenPercent, kStaff}},
      {"seven of a composition", order({kTenPercent, kFiveOff, kStaff, kHotDishes, kHappyHour, kDishOnly, kForbidden}),
       kCombinationAllowed, {}},
      {"an eighth",
       order({kTenPercent, kFiveOff, kStaff, kHotDishes, kHappyHour, kDishOnly, kForbidden, kEarlyBird}),
       kCombinationTooMany,
       {kTenPercent, kFiveOff, kStaff, kHotDishes, kHappyHour, kDishOnly, kForbidden, kEarlyBird}},
      {"seat lines on two seats",
       [](TOrderBuilder& b, TOrderSession* s, TDish*, TDish*) {
         b.DiscountLine(s, kTenPercent, 1);
         b.DiscountLine(s, kStaff, 2);
       },
       kCombinationAllowed,
       {}},
      {"seat lines on one seat",
       [](TOrderBuilder& b, TOrderSession* s, TDish*, TDish*) {
         b.DiscountLine(s, kTenPercent, 1);
         b.DiscountLine(s, kStaff, 1);
       },
       kCombinationNoComposition,
       {kTenPercent, kStaff}},
      {"a seat line with an order line",
       [](TOrderBuilder& b, TOrderSession* s, TDish*, TDish*) {
         b.DiscountLine(s, kTenPercent);
         b.DiscountLine(s, kStaff, 2);
       },
       kCombinationNoComposition,
       {kTenPercent, kStaff}},
      {"dish lines on two dishes",
       [](TOrderBuilder& b, TOrderSession*, TDish* soup, TDish* steak) {
         b.DishDiscountLine(soup, kTenPercent);
         b.DishDiscountLine(steak, kStaff);
       },
       kCombinationAllowed,
       {}},
      {"a dish line with an order line",
       [](TOrderBuilder& b, TOrderSession* s, TDish* soup, TDish*) {
         b.DishDiscountLine(soup, kTenPercent);
         b.DiscountLine(s, kStaff);
       },
       kCombinationNoComposition,
       {kStaff, kTenPercent}},
      {"a dish line with the seat line of another seat",
       [](TOrderBuilder& b, TOrderSession* s, TDish* soup, TDish*) {
         b.DishDiscountLine(soup, kTenPercent);
         b.DiscountLine(s, kStaff, 2);
       },
       kCombinationAllowed,
       {}},
      {"a combo payment discount and a rounding never count",
       [](TOrderBuilder& b, TOrderSession* s, TDish*, TDish*) {
         b.DiscountLine(s, kTenPercent);
         b.DiscountLine(s, kStaff, 0, chsComboDisc);
         b.DiscountLine(s, kHappyHour, 0, chsRoundCurr);
         b.DiscountLine(s, kEarlyBird, 0, chsPayAsDiscount);
       },
       kCombinationAllowed,
       {}},
      {"deleted lines never count",
       [](TOrderBuilder& b, TOrderSession* s, TDish*, TDish*) {
         b.DiscountLine(s, kTenPercent);
         b.DiscountLine(s, kStaff)->SetState(disDeleted, false);
       },
       kCombinationAllowed,
       {}},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 3);
    TOrderSession* s = b.Session();
    TDish* soup = b.Dish(s, kSoup, kOne, 1);
    TDish* steak = b.Dish(s, kSteak, kOne, 2);
    c.Fill(b, s, soup, steak);
    std::vector<TDiscount*> concerned;
    EXPECT_EQ(TAddDisc::CheckCompositions(&b.Sessions, concerned), c.Code) << c.Name;
    std::vector<int32_t> got = Idents(concerned), want = c.Concerned;
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << c.Name;
  }
}

// Adding a discount checks the sets it would join: the dish it goes on
// already carrying it gives 2; an order discount where a dish carries it
// likewise; seat and dish discounts join the order's lines.
TEST_F(DiscCompTest, TheCombinationOfADiscountBeingAdded) {
  TOrderBuilder b(101, 256, 3);
  TOrderSession* s = b.Session();
  TDish* soup = b.Dish(s, kSoup, kOne, 1);
  TDish* steak = b.Dish(s, kSteak, kOne, 2);
  TDish* combo = b.Combo(s, kLunchMenu, {kWater}, 2);
  TDish* component = combo->GetComboItems()->GetDish(0);
  b.DishDiscountLine(soup, kTenPercent);
  b.DishDiscountLine(combo, kHotDishes);
  b.DiscountLine(s, kStaff, 2);
  struct TCase {
    const char* Name;
    int32_t Discount;
    uint8_t Seat;
    TDish* Dish;
    int32_t Code;
  } const cases[] = {
      {"on the dish that carries it", kTenPercent, 1, soup, kCombinationRepeated},
      {"on the order while a dish carries it", kTenPercent, 0, nullptr, kCombinationRepeated},
      {"on the seat of the dish that carries it", kTenPercent, 1, nullptr, kCombinationRepeated},
      {"on another seat's dish", kTenPercent, 2, steak, kCombinationNoComposition},
      {"on a seat without partners", kTenPercent, 3, nullptr, kCombinationAllowed},
      {"on the component of a combo that carries it", kHotDishes, 2, component, kCombinationRepeated},
      {"a markup anywhere", kBareMarkup, 1, soup, kCombinationAllowed},
      {"one combining with any anywhere", kAnyCombines, 2, steak, kCombinationAllowed},
      {"a partner of a composition", kFiveOff, 1, soup, kCombinationAllowed},
  };
  for (const TCase& c : cases) {
    std::vector<TDiscount*> concerned;
    EXPECT_EQ(CheckDiscountCombination(&b.Sessions, Discount(c.Discount), c.Seat, false, &concerned, c.Dish), c.Code)
        << c.Name;
    if (c.Code == kCombinationRepeated) {
      EXPECT_EQ(Idents(concerned), std::vector<int32_t>{c.Discount}) << c.Name;
    }
  }
}

// A container of a visit's orders: order lines act on their own order's
// dishes only, visit lines on every order's.
TEST_F(DiscCompTest, OrderLinesStayInTheirOrderVisitLinesDoNot) {
  TOrderBuilder b(101, 256, 2);
  b.Sessions.OneOrder = false;
  auto* second = static_cast<TOrder*>(b.Visit->GetVisitOrders()->AddNew(257));
  second->iBasicCurrency = kCash;
  TOrderSession* first = b.Session();
  b.Dish(first, kSoup);
  TOrderSession* other = b.Session();
  other->OrderIdent = 257;
  b.Dish(other, kSteak);
  TDiscountItem* ten = b.DiscountLine(first, kTenPercent);
  TDiscountItem* staff = b.DiscountLine(other, kStaff);
  std::vector<TDiscount*> concerned;
  EXPECT_EQ(TAddDisc::CheckCompositions(&b.Sessions, concerned), kCombinationAllowed);
  ten->Localization = chlVisit;
  staff->Localization = chlVisit;
  EXPECT_EQ(TAddDisc::CheckCompositions(&b.Sessions, concerned), kCombinationNoComposition);
}

TEST_F(DiscCompTest, OrderingsOfCandidatesPartsAndSums) {
  TOrderBuilder b(101, 256, 3);
  TOrderSession* s = b.Session();
  State->SetCurrentOrder(256, 101);
  TIntfPtr<IOrderCalculator> calc = CreateOrderCalculator(b.Order, State);
  TCalculator* calculator = Calc(calc);
  // Candidates: a discount taken out of the work list first, then by code.
  TDiscountItem* taken = b.DiscountLine(s, kEarlyBird, 0, chsAuto);
  calculator->DeletedList().Add(std::make_unique<TDiscountSumInfo>(taken, Currency(kCash), nullptr));
  TDiscountSortedList candidates(calculator);
  for (int32_t d : {kStaff, kEarlyBird, kTenPercent, kHappyHour, kStaff}) candidates.Add(Discount(d));
  EXPECT_EQ(Idents(candidates.Items()), (std::vector<int32_t>{kEarlyBird, kTenPercent, kStaff, kHappyHour}));
  EXPECT_TRUE(candidates.Contains(Discount(kHappyHour)));
  EXPECT_FALSE(candidates.Contains(Discount(kFiveOff)));

  // Parts: by their binding's dish, its seat, then their own number.
  struct TPart {
    int32_t DishUNI;
    uint8_t Seat;
    int32_t UNI;
  } const parts[] = {{20, 2, 7}, {10, 3, 9}, {20, 1, 8}, {10, 3, 4}, {20, 2, 5}};
  std::vector<std::unique_ptr<tPayBinding>> bindings;
  std::vector<std::unique_ptr<TDiscPartItem>> owned;
  std::vector<TDiscPartItem*> list;
  for (const TPart& p : parts) {
    auto binding = std::make_unique<tPayBinding>();
    binding->DishUNI = p.DishUNI;
    binding->SetSeat(p.Seat);
    auto part = std::make_unique<TDiscPartItem>();
    part->SetUNI(p.UNI);
    part->SetBinding(binding.get());
    list.push_back(part.get());
    owned.push_back(std::move(part));
    bindings.push_back(std::move(binding));
  }
  std::sort(list.begin(), list.end(), TDiscPartsAlterOrder());
  std::vector<int32_t> unis;
  for (TDiscPartItem* p : list) unis.push_back(p->GetUNI());
  EXPECT_EQ(unis, (std::vector<int32_t>{4, 9, 8, 5, 7}));
  // The sorted parts take their order from their context.
  struct TByUNIDescending : IDiscPartsOrder {
    int32_t CompareDiscParts(TDiscPartItem* a, TDiscPartItem* b) override {
      return a->GetUNI() == b->GetUNI() ? 0 : a->GetUNI() > b->GetUNI() ? -1 : 1;
    }
  } byUNI;
  TDiscountPartsSortedList sortedParts(&byUNI);
  for (TDiscPartItem* p : list) sortedParts.Add(p);
  EXPECT_FALSE(sortedParts.Add(list[0]));
  EXPECT_EQ(sortedParts.Item(0)->GetUNI(), 9);
  EXPECT_EQ(sortedParts.Item(4)->GetUNI(), 4);

  // Sums: more dishes first, then the higher code.
  TDiscountSumInfo few(b.DiscountLine(s, kTenPercent), Currency(kCash), nullptr);
  TDiscountSumInfo many(b.DiscountLine(s, kFiveOff), Currency(kCash), nullptr);
  TDiscountSumInfo manyHigher(b.DiscountLine(s, kStaff), Currency(kCash), nullptr);
  few.DishCount = 1;
  many.DishCount = manyHigher.DishCount = 3;
  std::vector<TDiscountSumInfo*> sums{&few, &many, &manyHigher};
  std::sort(sums.begin(), sums.end(), TDiscSumInfoDishCountOrder());
  EXPECT_EQ(sums[0], &manyHigher);
  EXPECT_EQ(sums[1], &many);
  EXPECT_EQ(sums[2], &few);
  EXPECT_EQ(TDiscSumInfoDishCountOrder::Compare(&many, &many), 0);
}

}  // namespace disccomp_test
}  // namespace
}  // namespace qv
