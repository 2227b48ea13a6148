// The rule of discounts over the calculation tests' catalogue and a real
// order of the order model: the level a discount applies at against its
// flags, seats left for a seat discount, the dishes that take none, the
// hand-entered maximum, the charge menu item, and the calculation's own
// adding check turned into the failure.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/rules/suithandlers.h"
#include "calc/rules/suitorder.h"
#include "orders/cashstate.h"
#include "orders/portions.h"
#include "orders/sessionview.h"
#include "orders/tasksetters.h"

namespace qv {
namespace {
namespace discountrules_test {

using calctest::TOrderBuilder;
using namespace calctest;

// A discount the suite keeps for itself; a markup whose charge item is
// inactive.
constexpr int32_t kReserved = 1126;
constexpr int32_t kOldService = 1200;

class DiscountRulesTest : public calctest::CalcTest {
 protected:
  std::string ExtraCatalogue() override {
    return std::string(kDiscountCatalogue) +
           "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, CHARGEMENUITEM,\n"
           "  APPLYCATEGORY, APPLYMINSUM, DISCOUNTOBJECTTYPE, DBSTATUS) VALUES\n"
           "  (1126, 'Reserved', 1126, 3, 1, 2051, 0, 1, 0, 0, 0, 1, 0),\n"
           "  (1200, 'Old service', 1200, 3, 1, 2050, 1, 0, 8, 0, 0, 2, 0);\n"
           "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, TAXDISHTYPE, SALEOBJECTTYPE, COMBODISCOUNT, DBSTATUS)\n"
           "  VALUES (8, 'Old service', 108, 2, 1, 1, 0, 0, 0);\n"
           "INSERT INTO COTUSAGES (UOT, COT, DBSTATUS) VALUES (1, 1, 0), (1, 2, 0);\n"
           "INSERT INTO CURRENCIESBANS (ITEMIDENT, CURRENCY, BANTYPE, DBSTATUS) VALUES (2, 2, 1, 0);\n"
           // The trade group "All day" takes in both order types, "Lunch"
           // dining in only.
           "INSERT INTO TRADEGROUPS (SIFR, NAME, CODE, STATUS, ANCESTOR, DBSTATUS) VALUES (2, 'Lunch', 2, 3, 0, 0);\n"
           "INSERT INTO TRADEGROUPDETAILS (SIFR, PARENT, FLAG, TRADEOBJECT, OBJECTSIFR, DBSTATUS) VALUES\n"
           "  (1, 2, 0, 12, 1, 0), (2, 1, 0, 12, 1, 0), (3, 1, 0, 12, 2, 0);\n";
  }

  static TDiscount* Discount(int32_t ident) { return dynamic_cast<TDiscount*>(FindReferentItem(65, ident, true)); }

  // What a case changes before it asks; the dish it asks about (nil: none).
  struct TWorld {
    TOrderBuilder& B;
    TOrderSession* Session;
    TDiscount* Discount;
    TDish* Dish = nullptr;
  };
  using TEdit = std::function<void(TWorld&)>;

  // A billiard table's tariff on the soup's place: its task setter runs it
  // for this order, or holds it paused.
  static void Tariff(TWorld& w, bool paused) {
    auto* dish = static_cast<TRatedDish*>(TCheckItem::CreateWithSifr(TRatedDish::ClassInfo(), kSoup));
    w.B.Line(w.Session, dish);
    dish->SetSrcQuantity(TQuantity(TOrderBuilder::kOne));
    dish->RecalcQuantity();
    dish->DeviceID = kBilliardTable;
    TReferentCollection* setters = FindReferenceByNumber(104);
    auto* setter = dynamic_cast<TTaskSetterItem*>(setters->FindItem(kBilliardTable));
    if (!setter) setter = dynamic_cast<TTaskSetterItem*>(setters->AddNew(kBilliardTable));
    setter->Flags = paused ? TTariffItemFlags{tifTurnedOn, tifPaused} : TTariffItemFlags{tifTurnedOn};
    setter->DishUNI = dish->GetUNI();
    setter->OrderIdent = w.B.Order->GetIdent();
    setter->Visit = w.B.Visit->GetIdent();
    w.Dish = dish;
  }
  static constexpr int32_t kBilliardTable = 5;

  struct TCase {
    const char* What;
    int32_t Discount;
    bool OnDish;
    int32_t Seat, Level;
    TChargeSource Source;
    int64_t Amount;
    TEdit Edit;
    int32_t Code;
    const char* Text;
  };

  // A soup on seat 0 of a visit of two guests; the case's edit; then the
  // question to a handler of the order. The discount's fields are put back.
  void Run(const TCase& c) {
    TDiscount* d = Discount(c.Discount);
    const TDiscountFlags flags = d->GetFlags();
    const TMoney maxAmount = d->FMaxAmount;
    const TPercent maxPercent = d->FMaxPercent;
    {
      TOrderBuilder b(1, 256, 2);
      TOrderSession* session = b.Session();
      TDish* soup = b.Dish(session, kSoup);
      TWorld world{b, session, d, c.OnDish ? soup : nullptr};
      if (c.Edit) c.Edit(world);
      State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
      std::unique_ptr<ICashStateOrder> view = MakeOrderView(b.Order, &b.Sessions);
      TSuitHandler handler(State, view.get(), {});
      EXPECT_EQ(handler.CanAddDiscount(&b.Sessions, d, world.Dish, c.Seat, c.Source, c.Level, TMoney(c.Amount)),
                c.Code == 0)
          << c.What;
      EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.What;
      EXPECT_EQ(rulestest::FailureText(handler), c.Text) << c.What;
      // The check leaves the state's order and session as it found them.
      EXPECT_EQ(State->GetCurrentOrderKey(), MakeOrderKey(b.Order->GetIdent(), b.Visit->GetIdent())) << c.What;
    }
    d->SetFlags(flags);
    d->FMaxAmount = maxAmount;
    d->FMaxPercent = maxPercent;
  }

  static void ManualWithMaximum(TWorld& w, TDiscountFlag useMax) {
    w.Discount->SetFlag(dfManualEnterMode, true);
    w.Discount->SetFlag(useMax, true);
    w.Discount->FMaxAmount = TMoney(500);
    w.Discount->FMaxPercent = TPercent(1500);
  }
};

TEST_F(DiscountRulesTest, TheLevelMustSuitTheDiscountsFlags) {
  const TCase cases[] = {
      {"ten percent on the order", kTenPercent, false, 0, 0, chsHuman, 0, nullptr, 0, ""},
      {"ten percent on a seat", kTenPercent, false, 1, 0, chsHuman, 0, nullptr, 0, ""},
      {"ten percent on the soup", kTenPercent, true, 0, 0, chsHuman, 0, nullptr, 0, ""},
      {"a dish-only discount on the order", kDishOnly, false, 0, 0, chsHuman, 0, nullptr, 3122,
       "Discount 'Dish only' cannot be assigned to the order."},
      {"a dish-only discount on a seat", kDishOnly, false, 1, 0, chsHuman, 0, nullptr, 3121,
       "Discount 'Dish only' cannot be assigned to the seat."},
      {"a markup of seats and orders on a dish", kBareMarkup, true, 0, 0, chsHuman, 0, nullptr, 3120,
       "Discount 'Bare markup' cannot be assigned to the dish."},
      {"the dish level asked for a markup of seats and orders", kBareMarkup, true, 0, chlDish, chsHuman, 0, nullptr,
       3120, "Discount 'Bare markup' cannot be assigned to the dish."},
      {"the seat level asked for an order-only discount", kHappyHour, false, 1, chlOrderSeat, chsHuman, 0, nullptr,
       3121, "Discount 'Happy hour' cannot be assigned to the seat."},
      {"the order level asked for a dish-only discount", kDishOnly, false, 0, chlOrder, chsHuman, 0, nullptr, 3122,
       "Discount 'Dish only' cannot be assigned to the order."},
  };
  for (const TCase& c : cases) Run(c);
}

TEST_F(DiscountRulesTest, ASeatOrADishMustStillTakeADiscount) {
  const auto allSeatsFixed = [](TWorld& w) {
    TLongSet256 fixed;
    fixed.Include(1);
    fixed.Include(2);
    w.B.Sessions.SetSeatsFixed(&fixed);
  };
  const auto oneSeatFixed = [](TWorld& w) {
    TLongSet256 fixed;
    fixed.Include(1);
    w.B.Sessions.SetSeatsFixed(&fixed);
  };
  const TCase cases[] = {
      {"every guest's seat fixed", kTenPercent, false, 1, 0, chsHuman, 0, allSeatsFixed, 3119, "No seats"},
      {"the other seat when one of two is fixed", kTenPercent, false, 2, 0, chsHuman, 0, oneSeatFixed, 0, ""},
      // The calculation's own check refuses the seat whose bill exists.
      {"the fixed seat itself", kTenPercent, false, 1, 0, chsHuman, 0, oneSeatFixed, 3128, "Bill exists"},
      {"every seat closed", kTenPercent, false, 1, 0, chsHuman, 0,
       [](TWorld& w) {
         TLongSet256 closed;
         closed.Include(1);
         closed.Include(2);
         w.B.Visit->SetSeatsClosed(&closed);
       },
       3119, "No seats"},
      {"a fully voided soup", kTenPercent, true, 0, 0, chsHuman, 0,
       [](TWorld& w) { w.Dish = w.B.Dish(w.Session, kSoup, 0); }, 3049, "Dish is fully voided."},
      {"a dish bought back", kTenPercent, true, 0, 0, chsHuman, 0,
       [](TWorld& w) { w.Dish = w.B.Purchase(w.Session, kSoup); }, 3449,
       "Purchasing of a dishes: discounts are prohibited"},
      {"the charge dish of a markup", kTenPercent, true, 0, 0, chsHuman, 0,
       [](TWorld& w) { w.Dish->ChargeUNI = 77; }, 3451, "Discounts are prohibited"},
      {"a tariff running", kTenPercent, true, 0, 0, chsHuman, 0, [](TWorld& w) { Tariff(w, false); }, 3450,
       "Tariffication is turned on"},
      {"a tariff paused", kTenPercent, true, 0, 0, chsHuman, 0, [](TWorld& w) { Tariff(w, true); }, 0, ""},
  };
  for (const TCase& c : cases) Run(c);
}

TEST_F(DiscountRulesTest, AHandEnteredValueStaysWithinTheDiscountsMaximum) {
  const auto amountMax = [](TWorld& w) { ManualWithMaximum(w, dfUseMaxAmount); };
  const auto percentMax = [](TWorld& w) { ManualWithMaximum(w, dfUseMaxPercent); };
  const TCase cases[] = {
      {"an amount above the maximum", kFiveOff, false, 0, 0, chsHuman, 600, amountMax, 3160,
       "The value of this discount can not exceed 5.00."},
      {"a negative amount beyond it", kFiveOff, false, 0, 0, chsHuman, -600, amountMax, 3160,
       "The value of this discount can not exceed 5.00."},
      {"the maximum itself", kFiveOff, false, 0, 0, chsHuman, 500, amountMax, 0, ""},
      {"an amount not entered", kFiveOff, false, 0, 0, chsHuman, 0, amountMax, 0, ""},
      {"a percent above the maximum", kTenPercent, false, 0, 0, chsHuman, 2000, percentMax, 3160,
       "The value of this discount can not exceed 15.00%."},
      {"a percent within it", kTenPercent, false, 0, 0, chsHuman, 1000, percentMax, 0, ""},
      // The percent maximum says nothing of an amount discount.
      {"an amount discount with a percent maximum", kFiveOff, false, 0, 0, chsHuman, 2000, percentMax, 0, ""},
  };
  for (const TCase& c : cases) Run(c);
}

TEST_F(DiscountRulesTest, TheChargeItemAndTheCalculationsAddingCheckDecideLast) {
  const TCase cases[] = {
      {"a markup with its charge item", kService, false, 0, 0, chsHuman, 0, nullptr, 0, ""},
      {"a markup whose charge item is inactive", kOldService, false, 0, 0, chsHuman, 0, nullptr, 3456,
       "Linked menu item is unavailable: Inactive"},
      {"a markup as the tip", kService, false, 0, 0, chsChangeTip, 0, nullptr, 0, ""},
      {"a discount as the tip", kTipDiscount, false, 0, 0, chsChangeTip, 0, nullptr, 3154,
       "The discount can not be fixed as tip."},
      {"a discount never added by hand", kStaff, false, 0, 0, chsHuman, 0, nullptr, 3118,
       "Can not be added manually"},
      {"the same discount added with a payment", kStaff, false, 0, 0, chsPay, 0, nullptr, 0, ""},
      {"a discount its usage rule forbids", kForbidden, false, 0, 0, chsHuman, 0, nullptr, 3055,
       "Prohibitive usage"},
  };
  for (const TCase& c : cases) Run(c);
  // The suite's own discounts are refused without a reason to show.
  TOrderBuilder b(1, 256, 2);
  b.Dish(b.Session(), kSoup);
  std::unique_ptr<ICashStateOrder> view = MakeOrderView(b.Order, &b.Sessions);
  TSuitHandler handler(State, view.get(), {});
  EXPECT_FALSE(handler.CanAddDiscount(&b.Sessions, Discount(kReserved), nullptr, 0, chsHuman, 0, TMoney(0)));
  EXPECT_EQ(rulestest::FailureCode(handler), 0);
  EXPECT_FALSE(handler.CanAddDiscount(&b.Sessions, nullptr, nullptr, 0, chsHuman, 0, TMoney(0)));
}

// A new order type is judged with the order's payments and discounts: no
// live payment in a currency it bans, and discount lines that still make up
// a composition under it (take away bans the card).
TEST_F(DiscountRulesTest, AnOrderTypeNeedsTheOrdersDiscountsToStillCombine) {
  struct TCase {
    const char* What;
    std::vector<int32_t> Lines;
    int32_t Type;
    int32_t Code;
    const char* Text;
    int32_t TradeGroup = 0;  // the session's, when not the builder's
  } const cases[] = {
      {"no discounts", {}, kDineIn, 0, ""},
      {"ten percent and five off", {kTenPercent, kFiveOff}, kDineIn, 0, ""},
      {"both under take away", {kTenPercent, kFiveOff}, kTakeAway, 0, ""},
      // A live payment (negative: a currency) in a currency the new type bans.
      {"a card payment under take away", {-kCard}, kTakeAway, 3041,
       "This order type do not suit for 'Currency Card' (at block '')."},
      {"a card payment dining in", {-kCard}, kDineIn, 0, ""},
      {"a cash payment under take away", {-kCash}, kTakeAway, 0, ""},
      {"ten percent and the early bird", {kTenPercent, kEarlyBird}, kDineIn, 3131,
       "There are no composition for set of discounts Ten percent, Early bird."},
      {"the same under take away", {kTenPercent, kEarlyBird}, kTakeAway, 3131,
       "There are no composition for set of discounts Ten percent, Early bird."},
      // No composition holds eight discounts.
      {"eight discounts on the order",
       {kTenPercent, kFiveOff, kStaff, kHotDishes, kLunchDiscount, kHappyHour, kEarlyBird, kDishOnly},
       kDineIn, 3054, "Too many discounts for composition in one order."},
      {"a lunch session under take away", {}, kTakeAway, 3041,
       "This order type do not suit for 'Trade group Lunch' (at block '').", 2},
      {"a lunch session dining in", {}, kDineIn, 0, "", 2},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(1, 256, 2);
    TOrderSession* session = b.Session();
    if (c.TradeGroup) {
      session->iTradeGroup = c.TradeGroup;
      session->SetState(disOpened, false);
    }
    b.Dish(session, kSoup);
    for (int32_t d : c.Lines) {
      if (d < 0)
        b.Pay(session, -d, 450)->SetState(disOpened, false);
      else
        b.DiscountLine(session, d);
    }
    std::unique_ptr<ICashStateOrder> view = MakeOrderView(b.Order, &b.Sessions);
    // Each session is judged made current in the cash state, which finds it
    // among the sessions handed to it, as the calculator hands its own.
    TOrderSessionsView sessionsView(&b.Sessions);
    State->SetTempSessions(&sessionsView);
    TSuitHandler handler(State, view.get(), {});
    EXPECT_EQ(handler.CanSetOrderType(FindReferentItem(32, c.Type, true)), c.Code == 0) << c.What;
    State->SetTempSessions(nullptr);
    EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.What;
    EXPECT_EQ(rulestest::FailureText(handler), c.Text) << c.What;
    // The trial type is gone again.
    EXPECT_EQ(b.Order->GetCOT(), kDineIn) << c.What;
    EXPECT_EQ(b.Sessions.COT, 0) << c.What;
  }
}

}  // namespace discountrules_test
}  // namespace
}  // namespace qv
