// Adding discounts: the check of every rule as one table over a small
// order, the refusal texts of every code, the line added at the level of
// one-order and visit containers, and the session it goes to.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

#include "calc/adddisc.h"
#include "calc/calc_fixture.h"
#include "orders/sessionview.h"
#include "orders/suit_fake.h"
#include "orders/suithandler.h"

namespace qv {
namespace {
namespace adddisc_test {

using namespace calctest;

constexpr int64_t kOne = TOrderBuilder::kOne;
// A markup whose charge item has a fiscal group the order may not use.
constexpr int32_t kOddService = 16;

// Fixture for the discount rules: it extends the catalogue with one markup, puts a handler that
// can refuse chosen discounts behind the state, and builds the small order the cases start from.
class AddDiscTest : public CalcTest {
 protected:
  std::string ExtraCatalogue() override {
    // The two rows belong together: discount 16 charges through menu item 8 (CHARGEMENUITEM), and
    // that item carries TAXDISHTYPE 9, which makes the check answer adIllegalFiscalGroup. The
    // discount's SIFR must stay equal to kOddService.
    return std::string(kDiscountCatalogue) +
           "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, TAXDISHTYPE, DBSTATUS) VALUES\n"
           "  (8, 'Odd service', 108, 3, 1, 9, 0);\n"
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, CHARGEMENUITEM,\n"
           "  DISCOUNTOBJECTTYPE, DBSTATUS) VALUES (16, 'Odd service', 27, 3, 1, 2050, 1, 0, 8, 2, 0);\n";
  }
  // The registry gets a plain pointer to a member of the fixture, so TearDown must take it out
  // again before the fixture is destroyed.
  void SetUp() override {
    CalcTest::SetUp();
    RegisterSuitHandlerFactory(&Handler);
  }
  void TearDown() override {
    RegisterSuitHandlerFactory(nullptr);
    CalcTest::TearDown();
  }
  // The order's ident goes first here, while TOrderBuilder takes the visit's first:
  // TOrderBuilder(101, 256, 3) becomes SetCurrentOrder(256, 101).
  void MakeCurrent(TOrderBuilder& b) { State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent()); }

  // Three guests: soup (hot, 4.50) on seat 1, steak (hot, 12.00) on seat 2,
  // water (cold, 1.99) for the table.
  struct TWorld {
    // A reference, so a TWorld must not outlive the builder it was made from; the dish pointers
    // come from the same builder.
    TOrderBuilder& B;
    TOrderSession* Kitchen;
    TDish* Soup;
    TDish* Steak;
    TDish* Water;
  };
  // Writes the list sum straight into the dish, in hundredths (450 is 4.50), so the category rules
  // have sums to compare although no calculation runs in these tests. Returns the dish to let the
  // call wrap the one that creates it.
  static TDish* Priced(TDish* dish, int64_t sum) {
    dish->PRListSum = TMoney(sum);
    return dish;
  }
  TWorld World(TOrderBuilder& b) {
    TOrderSession* kitchen = b.Session();
    // A braced list is evaluated left to right, so the dishes enter the session as soup, steak,
    // water, in the order of the struct's fields.
    TWorld w{b, kitchen, Priced(b.Dish(kitchen, kSoup, kOne, 1), 450), Priced(b.Dish(kitchen, kSteak, kOne, 2), 1200),
             Priced(b.Dish(kitchen, kWater, kOne, 0), 199)};
    // The check throws when the state's current order is not in the container, so every world
    // makes its own order current.
    MakeCurrent(b);
    return w;
  }

  // Refused lists the discounts the handler turns down; while it is empty, as after the reset
  // before each case, it stands in the way of none.
  TRefusingHandler Handler;
};

// Each row builds its own order, applies its setup, runs the check once and compares the code. To
// add a rule, add a row; if its setup changes something outside the order, add a reset at the top
// of the loop as well.
TEST_F(AddDiscTest, EveryRuleOfTheCheckAsOneTable) {
  using TSetup = std::function<void(TWorld&)>;
  auto fixSeat = [](uint8_t seat) {
    return [seat](TWorld& w) { w.B.Sessions.GetSeatsFixed()->Include(seat); };
  };
  // Returns a setup that adds one flag to those the order already has. Because it reads the
  // current flags first, setups can be chained without losing what an earlier one set.
  auto orderFlag = [](tOrderFlag flag) {
    return [flag](TWorld& w) {
      TOrderFlags flags = w.B.Order->GetFlags();
      flags.Include(flag);
      w.B.Visit->SetEditing(true);
      w.B.Order->SetFlags(flags);
      w.B.Visit->SetEditing(false);
    };
  };
  // The table is built before any order exists, so a row can't hold a dish pointer; it names the
  // dish here and the loop translates that into the pointer of its own world.
  enum TOn { kOnNone, kOnSoup, kOnSteak, kOnWater };
  struct TCase {
    const char* Name;
    // Empty in rows that need the plain world; an empty std::function must not be called, hence
    // the test in the loop.
    TSetup Setup;
    TChargeSource Source;
    TOn On;
    // 0 is the order as a whole, 1 and up a guest's seat, -1 every seat. The type is wider than a
    // byte so that 256 reaches the check as it is and is refused, instead of wrapping round to 0.
    int32_t Seat;
    int32_t Discount;
    // Matters for script discounts: the two kScripted rows without a setup get the same script
    // answer, 2, and differ only here. With 0 the usage is prohibitive, with 1 the discount is
    // allowed.
    int32_t CheckFlag;
    int32_t Code;
  } const cases[] = {
      {"allowed on the order", {}, chsHuman, kOnNone, 0, kTenPercent, 0, adAllowed},
      {"every seat", {}, chsHuman, kOnNone, -1, kTenPercent, 0, adAllowed},
      {"seat 256", {}, chsHuman, kOnNone, 256, kTenPercent, 0, adIllegalSeat},
      {"seat -2", {}, chsHuman, kOnNone, -2, kTenPercent, 0, adIllegalSeat},
      {"never by hand", {}, chsHuman, kOnNone, 0, kStaff, 0, adNotByHand},
      {"not by hand from the XML interface", {}, chsXML, kOnNone, 0, kStaff, 0, adAllowed},
      {"tip without a charge item", {}, chsChangeTip, kOnNone, 0, kBareMarkup, 0, adDistributiveTip},
      {"prepay deletion without a charge item", {}, chsDelPrepay, kOnNone, 0, kBareMarkup, 0, adDistributiveTip},
      {"a discount as tip", {}, chsChangeTip, kOnNone, 0, kTipDiscount, 0, adDiscountAsTip},
      {"a discount for prepay deletion", {}, chsDelPrepay, kOnNone, 0, kTipDiscount, 0, adDiscountAsTip},
      {"a service charge as tip", {}, chsChangeTip, kOnNone, 0, kService, 0, adAllowed},
      {"a fixed seat", fixSeat(2), chsHuman, kOnNone, 2, kTenPercent, 0, adBillExists},
      {"the order with a fixed seat", fixSeat(2), chsHuman, kOnNone, 0, kTenPercent, 0, adBillExists},
      {"a fixed seat for a combo", fixSeat(2), chsComboDisc, kOnNone, 2, kTenPercent, 0, adAllowed},
      {"every seat skips a fixed one", fixSeat(2), chsHuman, kOnNone, -1, kTenPercent, 0, adAllowed},
      {"inactive", {}, chsHuman, kOnNone, 0, kInactive, 0, adInactive},
      {"a dish discount on the order", {}, chsHuman, kOnNone, 0, kDishOnly, 0, adIllegalRange},
      {"a dish discount on a dish", {}, chsHuman, kOnSoup, 1, kDishOnly, 0, adAllowed},
      {"an order discount on a seat", {}, chsHuman, kOnNone, 1, kLunchDiscount, 0, adIllegalRange},
      {"an order discount on a dish", {}, chsHuman, kOnSoup, 0, kLunchDiscount, 0, adIllegalRange},
      {"the usage rule denies", {}, chsHuman, kOnNone, 0, kForbidden, 0, adProhibitiveUsage},
      {"not automatically", {}, chsAuto, kOnNone, 0, kTenPercent, 0, adProhibitiveUsage},
      {"automatically", {}, chsAuto, kOnNone, 0, kHappyHour, 0, adAllowed},
      {"a script rule that may not run", {}, chsScript, kOnNone, 0, kScripted, 0, adProhibitiveUsage},
      {"a script rule that runs", {}, chsScript, kOnNone, 0, kScripted, 1, adAllowed},
      {"no rights", [this](TWorld&) { Handler.Refused = {kTenPercent}; Discount(kTenPercent)->RightLvl = 7; },
       chsHuman, kOnNone, 0, kTenPercent, 0, adNoRights},
      {"out of the sale period",
       [this](TWorld&) {
         // Three neighbouring rows have the handler refuse the same discount, and the code tells
         // why: a RightLvl of 7 gives adNoRights, a sale period in use gives adSalePeriod, and
         // with neither the answer is adNotInTradeGroup.
         Handler.Refused = {kTenPercent};
         Discount(kTenPercent)->SetUseSale(1, true);
         Discount(kTenPercent)->SalesTerms_StopSale = 46000;
       },
       chsHuman, kOnNone, 0, kTenPercent, 0, adSalePeriod},
      {"not in the trade group", [this](TWorld&) { Handler.Refused = {kTenPercent}; }, chsHuman, kOnNone, 0,
       kTenPercent, 0, adNotInTradeGroup},
      {"a charge item of another fiscal group", {}, chsChangeTip, kOnNone, 0, kOddService, 0, adIllegalFiscalGroup},
      {"the combo source skips the usage rule", {}, chsComboDisc, kOnNone, 0, kForbidden, 0, adAllowed},
      {"the combo source skips the compositions",
       [](TWorld& w) { w.B.DiscountLine(w.Kitchen, kTenPercent); }, chsComboDisc, kOnNone, 0, kTenPercent, 0,
       adAllowed},
      {"refused by the container's filter",
       [](TWorld& w) { w.B.Sessions.DiscountFilter = [](TReferentItem* d) { return d->GetIdent() != kTenPercent; }; },
       chsHuman, kOnNone, 0, kTenPercent, 0, adFiltered},
      {"a payment discount of a dummy order", orderFlag(ofDummy), chsPay, kOnNone, 0, kTenPercent, 0, adBillExists},
      {"a payment discount with option 223", [](TWorld&) { SetParam(223, 1); }, chsPay, kOnNone, 0, kTenPercent, 0,
       adBillExists},
      {"a payment discount in proportional binding", [](TWorld&) { SetParam(354, 1); }, chsPay, kOnNone, 0,
       kTenPercent, 0, adProportionalBinding},
      {"an inverted order", orderFlag(ofInverted), chsHuman, kOnNone, 0, kTenPercent, 0, adBillExists},
      {"an inverted correction",
       [&](TWorld& w) {
         // Both flags end up set, since the second call starts from the flags the first one left.
         // The row above has ofInverted alone and is refused with adBillExists; the correction
         // flag lifts that.
         orderFlag(ofInverted)(w);
         orderFlag(ofCorrCheck)(w);
       },
       chsHuman, kOnNone, 0, kTenPercent, 0, adAllowed},
      {"an Amicora anchor", [](TWorld& w) { w.B.Order->AmicoraAnchor = "A-1"; }, chsHuman, kOnNone, 0, kTenPercent, 0,
       adAmicora},
      {"an Amicora anchor for Amicora", [](TWorld& w) { w.B.Order->AmicoraAnchor = "A-1"; }, chsAmicora, kOnNone, 0,
       kTenPercent, 0, adAllowed},
      // Lines of the discount there are.
      {"twice on the order", [](TWorld& w) { w.B.DiscountLine(w.Kitchen, kTenPercent); }, chsHuman, kOnNone, 0,
       kTenPercent, 0, adExists},
      {"an amount twice by hand", [](TWorld& w) { w.B.DiscountLine(w.Kitchen, kFiveOff); }, chsHuman, kOnNone, 0,
       kFiveOff, 0, adAllowed},
      {"an amount twice automatically", [](TWorld& w) { w.B.DiscountLine(w.Kitchen, kFiveOff, 0, chsAuto); },
       chsXML, kOnNone, 0, kFiveOff, 0, adExists},
      {"on the seat of a payment discount", [](TWorld& w) { w.B.DiscountLine(w.Kitchen, kTenPercent, 1, chsPay); },
       chsPay, kOnNone, 1, kTenPercent, 0, adExists},
      {"a closed automatic line taken as live",
       [](TWorld& w) {
         // A closed line normally doesn't block a new one, as the next row shows. ClosedLineFilter
         // returning true makes it count as live, and the same discount is then refused as
         // existing.
         w.B.DiscountLine(w.Kitchen, kHappyHour, 0, chsAuto)->SetState(disClosed, false);
         w.B.Sessions.ClosedLineFilter = [](const TCheckItem*) { return true; };
       },
       chsAuto, kOnNone, 0, kHappyHour, 0, adExists},
      {"a closed automatic line",
       [](TWorld& w) { w.B.DiscountLine(w.Kitchen, kHappyHour, 0, chsAuto)->SetState(disClosed, false); }, chsAuto,
       kOnNone, 0, kHappyHour, 0, adAllowed},
      {"a closed script line taken as live",
       [this](TWorld& w) {
         ScriptRuleAnswers[kScriptRule] = 2;
         w.B.DiscountLine(w.Kitchen, kScripted, 0, chsScript)->SetState(disClosed, false);
         w.B.Sessions.ClosedLineFilter = [](const TCheckItem*) { return true; };
       },
       chsScript, kOnNone, 0, kScripted, 1, adExists},
      {"a closed manual line taken as live",
       [](TWorld& w) {
         // The filter answers true here too, yet the discount is allowed: a closed line added by
         // hand doesn't block, unlike the automatic and script lines above.
         w.B.DiscountLine(w.Kitchen, kTenPercent, 0, chsHuman)->SetState(disClosed, false);
         w.B.Sessions.ClosedLineFilter = [](const TCheckItem*) { return true; };
       },
       chsHuman, kOnNone, 0, kTenPercent, 0, adAllowed},
      // Compositions.
      {"two discounts of a composition", [](TWorld& w) { w.B.DiscountLine(w.Kitchen, kTenPercent); }, chsHuman,
       kOnNone, 0, kFiveOff, 0, adAllowed},
      {"two discounts of no composition", [](TWorld& w) { w.B.DiscountLine(w.Kitchen, kTenPercent); }, chsXML,
       kOnNone, 0, kStaff, 0, adNoComposition},
      // Categories.
      {"a hot dish below the minimum", {}, chsHuman, kOnSoup, 1, kHotDishes, 0, adCategoryShortage},
      {"a hot dish above the minimum", {}, chsHuman, kOnSteak, 2, kHotDishes, 0, adAllowed},
      {"a cold dish", {}, chsHuman, kOnWater, 0, kHotDishes, 0, adNoCategoryDishes},
      {"the hot dishes of the order", {}, chsHuman, kOnNone, 0, kHotDishes, 0, adAllowed},
      {"the hot dish of seat 1", {}, chsHuman, kOnNone, 1, kHotDishes, 0, adCategoryShortage},
      {"seat 1 with its share of a shared steak",
       [](TWorld& w) { Priced(w.B.Dish(w.Kitchen, kSteak, kOne, 0), 1650); }, chsHuman, kOnNone, 1, kHotDishes, 0,
       adAllowed},
      {"seat 1 with a smaller share", [](TWorld& w) { Priced(w.B.Dish(w.Kitchen, kSteak, kOne, 0), 1640); }, chsHuman,
       kOnNone, 1, kHotDishes, 0, adCategoryShortage},
      {"a seat without hot dishes", {}, chsHuman, kOnNone, 3, kHotDishes, 0, adNoCategoryDishes},
      {"a closed seat leaves the shares",
       [](TWorld& w) {
         // Closing seat 3 leaves two of the three guests to share this steak: 11.00 / 2 = 5.50,
         // and with the soup of 4.50 seat 1 has 10.00, which is enough. Split by three it would
         // have about 3.66 + 4.50 = 8.16. The rows above bracket the minimum: 16.50 / 3 gives
         // 10.00 and passes, 16.40 / 3 gives about 9.96 and fails.
         Priced(w.B.Dish(w.Kitchen, kSteak, kOne, 0), 1100);
         w.B.Visit->GetSeatsClosed()->Include(3);
       },
       chsHuman, kOnNone, 1, kHotDishes, 0, adAllowed},
  };
  for (const TCase& c : cases) {
    // Parameters, the handler, the catalogue's discounts and the script answers outlive a single
    // case, so whatever a setup may have changed in them is put back first. Without this the
    // result of a row would depend on the rows before it.
    SetParam(223, 0);
    SetParam(354, 0);
    Handler.Refused.clear();
    Discount(kTenPercent)->RightLvl = 0;
    // Only the switch goes back; SalesTerms_StopSale keeps the value its case wrote.
    Discount(kTenPercent)->SetUseSale(1, false);
    ScriptRuleAnswers.clear();
    // The default answer for every row, so script rows need no setup of their own.
    ScriptRuleAnswers[kScriptRule] = 2;
    // A new builder per case drops the lines, flags, fixed seats and filters of the last one. The
    // three guests are part of the expected results: the shares of a dish for the table are worked
    // out from them.
    TOrderBuilder b(101, 256, 3);
    TWorld w = World(b);
    // Must follow World: setups add lines to w.Kitchen and change the order that World has filled.
    if (c.Setup) c.Setup(w);
    TDish* dish = c.On == kOnSoup ? w.Soup : c.On == kOnSteak ? w.Steak : c.On == kOnWater ? w.Water : nullptr;
    // Taken after the setup and compared after the check: the check has to leave the state's
    // current session as it found it and no temporary sessions behind, whatever its answer.
    const TSessionKey key = State->GetCurrentSessionKey();
    EXPECT_EQ(TAddDisc::CheckAdd(&b.Sessions, State, c.Source, dish, c.Seat, c.CheckFlag, Discount(c.Discount)),
              c.Code)
        << c.Name;
    EXPECT_EQ(State->GetCurrentSessionKey(), key) << c.Name;
    EXPECT_EQ(State->GetTempSessions(), nullptr) << c.Name;
  }
}

TEST_F(AddDiscTest, TheCheckRefusesAnotherOrderOfTheState) {
  TOrderBuilder b(101, 256, 2);
  World(b);
  TOrderBuilder other(102, 300, 1);
  // The state now points at order 300 of visit 102, while the container passed to the check still
  // holds order 256 of visit 101.
  State->SetCurrentOrder(300, 102);
  try {
    // This overload has no check flag, so the 0 is the seat.
    TAddDisc::CheckAdd(&b.Sessions, State, chsHuman, nullptr, 0, Discount(kTenPercent));
    // Reached only if the check returns normally; without it a missing exception would let the
    // test pass.
    ADD_FAILURE() << "no error";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 3021);
  }
  // The rules before it refuse first: they need no state.
  EXPECT_EQ(TAddDisc::CheckAdd(&b.Sessions, State, chsHuman, nullptr, 300, Discount(kTenPercent)), adIllegalSeat);
}

TEST_F(AddDiscTest, TheDecisionLineNamesTheDiscountSeatSourceAndResult) {
  TOrderBuilder b(101, 256, 2);
  World(b);
  const std::string log = CaptureLog(45, [&] {
    // Of the two zeros the first is the seat and the second the check flag.
    TAddDisc::CheckAdd(&b.Sessions, State, chsAuto, nullptr, 0, 0, Discount(kTenPercent));
    TAddDisc::CheckAdd(&b.Sessions, State, chsHuman, nullptr, 2, 0, Discount(kTenPercent));
  });
  // The result is the numeric refusal code; 4 is the prohibitive usage rule, since this discount
  // may not be added automatically. The source is named for an automatic line, while the line by
  // hand below has no such words. The two spaces after the seat are part of the text.
  EXPECT_NE(log.find("Discount Ten percent(11), seat=0.  For auto. Result=4"), std::string::npos) << log;
  EXPECT_NE(log.find("Discount Ten percent(11), seat=2.  Result=0"), std::string::npos) << log;
}

TEST_F(AddDiscTest, EveryRefusalHasItsCodedErrorArgumentsAndReason) {
  TOrderBuilder b(101, 256, 2);
  World(b);
  // The session's trade group names the group of a refusal.
  TOrderSessionsView view(&b.Sessions);
  // The text for code 6 names the trade group 'All day', which is found through the current
  // session; that session is looked up by its key, so the view goes in first.
  State->SetTempSessions(&view);
  State->SetCurrentSession(b.Sessions.GetSession(0)->GetSessionKey());
  struct TCase {
    int32_t Code;
    int32_t Error;  // 0: none
    const char* Text;
    const char* Reason;
  } const cases[] = {
      {0, 0, "", ""},
      {1, 3052, "Composition for discount 'Ten percent' not found.", "Composition is not found"},
      {2, 3053, "Discount/markup 'Ten percent' already exists in order.", "Discount exists"},
      {3, 3054, "Too many discounts for composition in one order.", "Too many discounts"},
      {4, 3055, "Usage rule for discount/markup 'Ten percent' is prohibitive here.", "Prohibitive usage"},
      {5, 3056, "Discount/markup 'Ten percent' is inactive.", ""},
      {6, 3057, "There is no discount/markup 'Ten percent' in trade group 'All day'.", ""},
      {7, 3116, "Discount 'Ten percent' has illegal range of application.", "Illegal range of application"},
      {8, 3117, "Discount 'Ten percent' has illegal seat no: 300.", ""},
      {9, 3118, "Discount 'Ten percent' can not be added manually.", "Can not be added manually"},
      {10, 3153, "The distributive markup can not be fixed as tip.", ""},
      {11, 3154, "The discount can not be fixed as tip.", ""},
      {12, 0, "", ""},
      {13, 3156, "Discount \"Ten percent\" have illegal fiscal group.", ""},
      {14, 3128, "The discount/markup cannot be added, because bill has been printed.", "Bill exists"},
      {15, 3149, "There are no rights for item \"Ten percent\" (DISCOUNTS)", ""},
      {16, 0, "", ""},
      {17, 3148, "Period of sale for item \"Ten percent\" are violated.", ""},
      {18, 3011, "The discount can not be added, because there is a payment in the order", "Payment exists"},
      {19, 3492, "Can not add discount Ten percent for payment in proportional payment binding mode", ""},
      {20, 2904, "No dishes of applience category", ""},
      {21, 2905, "Dishes of applience category value shortage", ""},
      {22, 0, "", "Not allowed by Amicora"},
      {23, 0, "", ""},
  };
  for (const TCase& c : cases) {
    // The reason and the arguments start with leftovers on purpose: rows that expect an empty
    // reason or no arguments pass only if DescribeRefusal clears what the caller had there.
    std::string reason = "old";
    TArrayOfConst args{1};
    tErrorDescriptor* descriptor = nullptr;
    // The last argument is the seat; it shows up in the text of code 8, "illegal seat no: 300".
    TAddDisc::DescribeRefusal(c.Code, Discount(kTenPercent), reason, args, descriptor, 300);
    EXPECT_EQ(reason, c.Reason) << c.Code;
    // No descriptor means no text to format. Of these codes 16 and 22 still give one argument,
    // while 0, 12 and 23 give none.
    if (c.Error == 0) {
      EXPECT_EQ(descriptor, nullptr) << c.Code;
      // Codes without an error still name the discount.
      EXPECT_EQ(args.size(), c.Code == 16 || c.Code == 22 ? 1u : 0u) << c.Code;
      continue;
    }
    // Has to be an ASSERT, as the next lines read through the pointer.
    ASSERT_NE(descriptor, nullptr) << c.Code;
    EXPECT_EQ(descriptor->Code, c.Error) << c.Code;
    // Formatting the text with the returned arguments checks their number, order and types along
    // with the wording.
    EXPECT_EQ(Format(descriptor->Text, args), c.Text) << c.Code;
  }
  State->SetCurrentSession({});
  // The state holds a pointer to the local view, so it must be cleared before the view goes out of
  // scope.
  State->SetTempSessions(nullptr);
}

// The line goes to the current employee's opened session at this station,
// at the level of its container: order and seat lines of one order, visit
// and visit-seat lines of a container with the visit's orders.
TEST_F(AddDiscTest, TheLineIsAddedAtTheLevelOfItsContainer) {
  struct TCase {
    bool OneOrder;
    int32_t Seat;
    TChargeLocalization Level;
  } const cases[] = {{true, 0, chlOrder}, {true, 2, chlOrderSeat}, {false, 0, chlVisit}, {false, 2, chlVisitSeat}};
  for (const TCase& c : cases) {
    TOrderBuilder b(101, 256, 3);
    TOrderSession* printed = b.Session();
    // The printed session is made first, so a search that simply took the first session would fail
    // the check that the line belongs to the open one.
    printed->SetState(disPrinted, false);
    TOrderSession* open = b.Session();
    b.Dish(open, kSoup);
    b.Sessions.OneOrder = c.OneOrder;
    MakeCurrent(b);
    TDiscountItem* line = nullptr;
    const std::string log = CaptureLog(45, [&] {
      line = TAddDisc::AddDiscount(Discount(kTenPercent), &b.Sessions, nullptr, c.Seat, nullptr, chsXML, State);
    });
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->Localization, c.Level) << c.OneOrder << " " << c.Seat;
    EXPECT_EQ(line->Seat, c.Seat);
    EXPECT_EQ(line->ChargeSource, chsXML);
    EXPECT_EQ(line->GetSessionObj(), open);
    EXPECT_TRUE(b.Sessions.Changed);
    EXPECT_NE(log.find("Discount Ten percent(11) added."), std::string::npos) << log;
  }
}

TEST_F(AddDiscTest, WithoutASessionThatMayUseTheDiscountNothingIsAdded) {
  TOrderBuilder b(101, 256, 2);
  TWorld w = World(b);
  // The usage rule of the discount refuses it in every session; a session
  // of a receipt takes no discounts.
  EXPECT_EQ(TAddDisc::AddDiscount(Discount(kForbidden), &b.Sessions, nullptr, 0, nullptr, chsHuman, State), nullptr);
  // Allowed only by hand: no session for an automatic line.
  EXPECT_EQ(TAddDisc::FindDiscountSession(Discount(kTenPercent), &b.Sessions, State, chsAuto), nullptr);
  // Same discount, container and state as the call above; only the source differs, so the refusal
  // there comes from the usage rule and not from the session.
  EXPECT_EQ(TAddDisc::FindDiscountSession(Discount(kTenPercent), &b.Sessions, State, chsHuman), w.Kitchen);
  EXPECT_EQ(TAddDisc::FindDiscountSession(Discount(kHappyHour), &b.Sessions, State, chsAuto), w.Kitchen);
  // Another waiter's session is taken when no session of this one is open.
  w.Kitchen->SetAuthor(kWaiter + 1);
  // The only session now belongs to another author and is still found, so the author is a
  // preference and not a condition.
  EXPECT_EQ(TAddDisc::FindDiscountSession(Discount(kTenPercent), &b.Sessions, State, chsHuman), w.Kitchen);
  TOrderSession* own = b.Session();
  // The foreign session comes first in the container and is still open, but the current employee's
  // own one wins.
  EXPECT_EQ(TAddDisc::FindDiscountSession(Discount(kTenPercent), &b.Sessions, State, chsHuman), own);
  // The searches above, failed ones included, must leave no temporary sessions in the state.
  EXPECT_EQ(State->GetTempSessions(), nullptr);
}

}  // namespace adddisc_test
}  // namespace
}  // namespace qv
