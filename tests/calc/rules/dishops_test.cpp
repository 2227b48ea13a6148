// Voids and transfers of dishes over a loaded catalogue: which dish, in
// which state, with which void reason and by which employee, as tables of
// cases -> code and reason.
#include <gtest/gtest.h>

#include "calc/rules/suithandlers.h"
#include "calc/rules/suitorder.h"
#include "orders/cashstate_fixture.h"
#include "orders/dishes.h"
#include "orders/portions.h"

namespace qv {
namespace {
namespace dishops_test {

// A dish of the order in a given state and quantity.
template <class D>
class TTestDish : public D {
 public:
  // Quantities are counted in thousandths: 3000 is three portions, shown as 3.0 in the messages
  // below.
  TTestDish(int32_t menuItem, TDrawItemState state, int64_t quantity) {
    // D is a template parameter, so inherited members are found only through this->; an
    // unqualified name would not compile.
    this->Sifr = menuItem;
    this->SetQuantityValue(TQuantity{quantity});
    this->ForceState(state, false);
  }
};

// Order voids: 1 Mistake (dish voids, printed and unprinted dishes), 2
// Combo (combo components only, printed dishes), 3 Unprinted only (dish
// voids, unprinted dishes). Employees: Walter (5, waiter) and Mary (7,
// manager, who may transfer the dishes of others). Menu item 1 Soup (one
// decimal).
class DishOpsTest : public cattest::CashStateCatalogueTest {
 protected:
  // The rows must be in the database before LoadCatalogue runs, and the station is looked up only
  // in the loaded catalogue.
  void SetUp() override {
    CashStateCatalogueTest::SetUp();
    // The rows carry what the cases turn on. The two roles differ in rights only by OPRIGHTS:
    // X'04' has bit 2 set, the number operation 216 has in FRIGHT, so Mary passes where Walter is
    // refused. Reasons 1 and 3 have FLAGS 16 and serve dishes, reason 2 has 32 and serves
    // components; the two IMPLON columns split unprinted from printed dishes.
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 12, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, RIGHTS, DBSTATUS) VALUES\n"
        "  (1, 'S1', 1, 3, 1, 'S1', 1, X'FE', 0);\n"
        "INSERT INTO ROLES (SIFR, NAME, CODE, STATUS, RESTAURANT, RIGHTS, OPRIGHTS, DBSTATUS) VALUES\n"
        "  (10, 'Waiter', 10, 3, 1, X'0E', X'00', 0), (11, 'Manager', 11, 3, 1, X'0E', X'04', 0);\n"
        "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, BRIGADE, DBLANG, DBSTATUS) VALUES\n"
        "  (5, 'Walter', 15, 3, 1, 0, 0), (7, 'Mary', 17, 3, 1, 0, 0);\n"
        "INSERT INTO EMPLOYEEROLES (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 10, 5, 0), (2, 11, 7, 0);\n"
        "INSERT INTO OPERATIONCLASSES (SIFR, NAME, STATUS, DBSTATUS) VALUES (1, 'Orders', 3, 0);\n"
        "INSERT INTO OPERATIONS (SIFR, NAME, STATUS, PARENT, FRIGHT, FLAGS, DBSTATUS) VALUES\n"
        "  (216, 'Transfer dishes of others', 3, 1, 2, 1, 0);\n"
        "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, RIGHTLVL, DBSTATUS) VALUES\n"
        "  (1, 'Food', 1, 3, 0, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, QNTDECDIGITS, DBSTATUS) VALUES\n"
        "  (1, 'Soup', 1, 3, 1, 1, 0);\n"
        "INSERT INTO ORDERVOIDS (SIFR, NAME, CODE, STATUS, FLAGS, IMPLONUNPRINTEDDISH, IMPLONPRINTEDDISH,\n"
        "  DBSTATUS) VALUES (1, 'Mistake', 1, 3, 16, 1, 1, 0), (2, 'Combo', 2, 3, 32, 0, 1, 0),\n"
        "  (3, 'Unprinted only', 3, 3, 16, 1, 0, 0);\n");
    std::string error;
    // A failed ASSERT leaves SetUp at once, and gtest then skips the test body, so no test runs
    // with a null State.
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    State = CurrentStation(1, 1);
    ASSERT_NE(State, nullptr);
  }
  // Collection 90 holds the ORDERVOIDS rows inserted above, and ident is their SIFR.
  static TReferentItem* Void(int32_t ident) { return FindReferentItem(90, ident, false); }
  TCashState* State = nullptr;
};

// Some rows also fix which check comes first. A dish with quantity 0 asked to lose 1000 also has
// less than is asked, yet 3049 is expected and not 3050.
TEST_F(DishOpsTest, AVoidNeedsAPrintedDishAQuantityAndTheReasonsFlags) {
  struct TCase {
    const char* Name;
    int32_t Void;
    TDrawItemState State;
    int64_t DishQuantity, Quantity;
    bool Component, Portion;
    // Code 0 means the void is allowed; the expected return value is derived from it, so a row
    // cannot state the two inconsistently.
    int32_t Code;
    const char* Text;
  } cases[] = {
      {"printed, part", 1, disPrinted, 3000, 1000, false, false, 0, ""},
      {"part closed", 1, disPartClosed, 3000, 3000, false, false, 0, ""},
      {"fully voided", 1, disPrinted, 0, 1000, false, false, 3049, "Dish is fully voided."},
      {"opened", 1, disOpened, 3000, 1000, false, false, 3108,
       "Can't void the dish with the status different from 'Printed' and 'Partly closed'"},
      {"nothing", 1, disPrinted, 3000, 0, false, false, 3150, "The quantity must be more than zero."},
      {"less than nothing", 1, disPrinted, 3000, -1000, false, false, 3150, "The quantity must be more than zero."},
      {"more than there is", 1, disPrinted, 3000, 3500, false, false, 3050,
       "Can not delete more dishes (3.5) than exists (3.0)."},
      {"part of a component", 2, disPrinted, 2000, 1000, true, false, 3329,
       "It is impossible to void a part of combo-component"},
      {"whole component", 2, disPrinted, 2000, 2000, true, false, 0, ""},
      // A portion of a component may go in parts.
      {"part of a portion", 2, disPrinted, 2000, 1000, true, true, 0, ""},
      {"component, dish reason", 1, disPrinted, 2000, 2000, true, false, 3383,
       "Flag \"On Combo Component Voiding\" is off"},
      {"dish, component reason", 2, disPrinted, 2000, 1000, false, false, 3383, "Flag \"On Dish Voiding\" is off"},
      {"printed, unprinted reason", 3, disPrinted, 2000, 1000, false, false, 3383,
       "Flag \"For printed dishes\" is off"},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TDish> dish;
    // Being a portion is a matter of the object's class, not of a field. With the same 2000 and
    // 1000, a component built as TDish is refused with 3329 and one built as TPortion passes.
    if (c.Portion)
      dish = std::make_unique<TTestDish<TPortion>>(1, c.State, c.DishQuantity);
    else
      dish = std::make_unique<TTestDish<TDish>>(1, c.State, c.DishQuantity);
    // A nonzero ComboDishUNI is what makes the dish a component; no combo numbered 99 exists here.
    if (c.Component) dish->ComboDishUNI = 99;
    // A new handler for each row keeps the failure of one row from showing up in the next.
    TSuitHandler handler(State, nullptr, {});
    EXPECT_EQ(handler.CanVoidDish(Void(c.Void), dish.get(), c.Quantity), c.Code == 0) << c.Name;
    EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.Name;
    // Soup has one decimal, so 3500 against 3000 must read as 3.5 and 3.0; changing QNTDECDIGITS
    // changes this text.
    EXPECT_EQ(rulestest::FailureText(handler), c.Text) << c.Name;
  }
  // A dish without its lines is no dish to void; a void of no reason fails
  // on the reason.
  TSuitHandler handler(State, nullptr, {});
  EXPECT_FALSE(handler.CanVoidDish(Void(1), nullptr, 1000));
  // A refusal may come without a failure: the call returns false and the code stays 0, so callers
  // must test the result and not the code alone.
  EXPECT_EQ(rulestest::FailureCode(handler), 0);
  // A bought-in dish whose receipt line is gone cannot be voided.
  TTestDish<TPurchaseDish> purchase(1, disPrinted, 1000);
  purchase.PurchasePrepayUNI = 12;
  EXPECT_FALSE(handler.CanVoidDish(Void(1), &purchase, 1000));
  EXPECT_EQ(rulestest::FailureCode(handler), 3226);
}

// Each refused row departs from "own dish" in one respect, so its code can come only from that
// difference.
TEST_F(DishOpsTest, ATransferTakesOnlyOpenDishesOfOnesOwnOrWithTheRight) {
  struct TCase {
    const char* Name;
    // The employee who asks for the transfer, not the one who made the dish.
    int32_t Employee;
    TDrawItemState State;
    int64_t Quantity;
    bool Component, Tare, Purchase;
    int32_t Code;
    const char* Text;
  } cases[] = {
      {"own dish", 5, disPrinted, 1000, false, false, false, 0, ""},
      {"dish of another, with the right", 7, disPrinted, 1000, false, false, false, 0, ""},
      {"dish of another", 5, disPrinted, 1000, false, false, false, 2105,
       "User Walter(15) have no right 'Transfer dishes of others'"},
      {"bought in", 5, disPrinted, 1000, false, false, true, 9301, "Transfer a purchased dishes is prohibited"},
      {"container", 5, disPrinted, 1000, false, true, false, 3556,
       "You can not add the container \"Soup\" as a regular dish"},
      {"part closed", 5, disPartClosed, 1000, false, false, false, 9303,
       "Transfer a closed or part closed dishes is prohibited"},
      {"closed", 5, disClosed, 1000, false, false, false, 9303,
       "Transfer a closed or part closed dishes is prohibited"},
      {"nothing", 5, disPrinted, 0, false, false, false, 3150, "The quantity must be more than zero."},
      {"component", 5, disPrinted, 1000, true, false, false, 9304,
       "Transfer a combo-component without combo is prohibited"},
  };
  for (const TCase& c : cases) {
    std::unique_ptr<TDish> dish;
    if (c.Purchase)
      dish = std::make_unique<TTestDish<TPurchaseDish>>(1, c.State, c.Quantity);
    else
      dish = std::make_unique<TTestDish<TDish>>(1, c.State, c.Quantity);
    // Walter made the dish, except where Walter asks about Mary's.
    const int32_t maker = c.Code == 2105 ? 7 : 5;
    // The maker follows from the expected code: only the 2105 row gets Mary's dish. Mary's own row
    // keeps maker 5 while employee 7 asks, so there the right decides. A new row about another's
    // dish with a different code would need this choice extended.
    dish->SetCreator(maker);
    // Creator and author are set alike, so these cases do not tell which of them the ownership
    // rule reads.
    dish->SetAuthor(maker);
    if (c.Component) dish->ComboDishUNI = 99;
    // The container mark sits on the dish itself: menu item 1 is still the regular Soup, and the
    // refusal names it.
    if (c.Tare) dish->Flags.Include(dfIsTareDish);
    // State is shared by all rows, so the employee must be set anew before each check.
    State->SetEmployeeID(c.Employee);
    TSuitHandler handler(State, nullptr, {});
    EXPECT_EQ(handler.CanTransferDish(dish.get()), c.Code == 0) << c.Name;
    EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.Name;
    // The number in Walter(15) is the employee's CODE, not his SIFR 5.
    EXPECT_EQ(rulestest::FailureText(handler), c.Text) << c.Name;
  }
}

}  // namespace dishops_test
}  // namespace
}  // namespace qv
