// Changing an order's header over the calculation tests' catalogue and a
// real order of the order model: the common shift, the rights each change
// needs, a busy table, a category that must list the order's type, a new
// main waiter who must serve the table and the order; the order and the
// station get their own values back whatever the answer.
#include <gtest/gtest.h>

#include "calc/calc_fixture.h"
#include "calc/rules/suithandlers.h"
#include "calc/rules/suitorder.h"
#include "orders/cashstate.h"
#include "orders/orderprops.h"

namespace qv {
namespace {
namespace orderpropsrules_test {

using calctest::TOrderBuilder;
using namespace calctest;

// Employees: Walter (5) and Ann (9), waiters (they serve orders), Mary (7,
// manager: every operation), Bob (6, cook: none), Eve (8, inactive), the
// system employee. All but Ann are on the cash server's person list.
// Tables T1 to T4 in one hall; T3 inactive. Guest types Regular, Family and
// Group (inactive). Categories: 1 Restaurant (dine
// in, right level 3), 2 Any (both types), 3 Take away only. Parameters 139
// (order access) and 265 (categories changeable) start at 0.
class OrderPropsRulesTest : public calctest::CalcTest {
 protected:
  std::string ExtraCatalogue() override {
    return "INSERT INTO ROLES (SIFR, NAME, CODE, STATUS, RESTAURANT, RIGHTS, OPRIGHTS, DBSTATUS) VALUES\n"
           "  (10, 'Waiter', 10, 3, 1, X'02', X'08', 0), (11, 'Manager', 11, 3, 1, X'02', X'FE', 0),\n"
           "  (12, 'Cook', 12, 3, 1, X'02', X'00', 0);\n"
           "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, BRIGADE, DBLANG, DBSTATUS) VALUES\n"
           "  (6, 'Bob', 6, 3, 1, 0, 0), (7, 'Mary', 7, 3, 1, 0, 0), (8, 'Eve', 8, 2, 1, 0, 0),\n"
           "  (9, 'Ann', 9, 3, 1, 0, 0), (9001, 'System', 9001, 3, 0, 0, 0);\n"
           "INSERT INTO EMPLOYEEROLES (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 10, 5, 0), (2, 11, 7, 0),\n"
           "  (3, 12, 6, 0), (4, 10, 8, 0), (5, 11, 9001, 0),\n"
           "  (6, 10, 9, 0);\n"
           "INSERT INTO OPERATIONCLASSES (SIFR, NAME, STATUS, DBSTATUS) VALUES (1, 'Orders', 3, 0);\n"
           "INSERT INTO OPERATIONS (SIFR, NAME, STATUS, PARENT, FRIGHT, FLAGS, DBSTATUS) VALUES\n"
           "  (208, 'Change category', 3, 1, 2, 1, 0), (211, 'Serve orders', 3, 1, 3, 1, 0),\n"
           "  (217, 'Change main waiter', 3, 1, 4, 1, 0), (207, 'Change visit texts', 3, 1, 1, 1, 0), (203, 'Lock any order', 3, 1, 5, 1, 0),\n"
           "  (204, 'Serve any table', 3, 1, 6, 1, 0), (224, 'Serve any hall', 3, 1, 7, 1, 0);\n"
           "INSERT INTO GUESTTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES\n"
           "  (1, 'Regular', 1, 3, 0), (2, 'Family', 2, 3, 0), (3, 'Group', 3, 2, 0);\n"
           "INSERT INTO HALLPLANS (SIFR, NAME, CODE, STATUS, RESTAURANT, RIGHTLVL, DBSTATUS) VALUES\n"
           "  (1, 'Hall', 1, 3, 1, 0, 0);\n"
           "INSERT INTO TABLES (SIFR, NAME, CODE, STATUS, HALL, RIGHTLVL, MAXGUESTS, DBSTATUS) VALUES\n"
           "  (1, 'T1', 1, 3, 1, 0, 4, 0), (2, 'T2', 2, 3, 1, 0, 4, 0), (3, 'T3', 3, 2, 1, 0, 4, 0),\n"
           "  (4, 'T4', 4, 3, 1, 0, 4, 0);\n"
           "UPDATE UNCHANGEABLEORDERTYPES SET RIGHTLVL = 3 WHERE SIFR = 1;\n"
           "INSERT INTO UNCHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES\n"
           "  (2, 'Any', 2, 3, 0), (3, 'Take away only', 3, 3, 0);\n"
           "INSERT INTO COTUSAGES (UOT, COT, DBSTATUS) VALUES (1, 1, 0), (2, 1, 0), (2, 2, 0), (3, 2, 0);\n"
           "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, "
           "STRINGVALUE,\n"
           "  ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES\n"
           "  (139, 'Order access', 1, 'OrderAccess', 1, 0, 0, '', '', 0, 0, 0, 0, 0, 0),\n"
           "  (265, 'Categories changeable', 1, 'CategoriesChangeable', 0, 0, 0, '', '', 0, 0, 0, 0, 0, 0);\n";
  }
  void SetUp() override {
    CalcTest::SetUp();
    SetPersonList({{kWaiter, 0, {}, 0}, {6, 0, {}, 0}, {7, 0, {}, 0}});
  }
  void TearDown() override {
    SetPersonList({});
    CalcTest::TearDown();
  }
};

TEST_F(OrderPropsRulesTest, AHeaderChangeNeedsItsRightsAFreeTableASuitingTypeAndAWaiterWhoMayServe) {
  struct TCase {
    const char* What;
    int32_t Acting;  // the employee who changes the header
    int32_t Waiter, Table, Category, Type;
    int32_t Shift;   // the order's common shift (the station's is 1)
    bool CategoriesChangeable;
    int32_t AccessMode;
    int32_t Code;
    const char* Text;
  } const cases[] = {
      {"nothing changes", kWaiter, kWaiter, 1, 1, kDineIn, 1, false, 0, 0, ""},
      {"an order of a closed shift", kWaiter, kWaiter, 1, 1, kDineIn, 0, false, 0, 2163,
       "Order cannot be opened - common shift is closed."},
      {"another main waiter without the right", kWaiter, 7, 1, 1, kDineIn, 1, false, 0, 3196,
       "The employee \"Walter\" has no rights to operation \"Change main waiter\""},
      {"another main waiter by the manager", 7, 7, 1, 1, kDineIn, 1, false, 0, 0, ""},
      {"an inactive main waiter", 7, 8, 1, 1, kDineIn, 1, false, 0, 2303, "Inactive"},
      {"the system employee as main waiter", 7, kSystemEmployee, 1, 1, kDineIn, 1, false, 0, 0, ""},
      {"a main waiter who may not serve the table", 7, 9, 1, 1, kDineIn, 1, false, 0, 3365,
       "Employee 'Ann' can not serve table 'T1'."},
      {"a free table", kWaiter, kWaiter, 4, 1, kDineIn, 1, false, 0, 0, ""},
      {"a table of another visit", kWaiter, kWaiter, 2, 1, kDineIn, 1, false, 0, 3253,
       "The table T2 is used by Walter. You cannot add order on this table."},
      {"off its table", kWaiter, kWaiter, 0, 1, kDineIn, 1, false, 0, 0, ""},
      {"an inactive table", kWaiter, kWaiter, 3, 1, kDineIn, 1, false, 0, 2303, "Inactive"},
      {"another category without the right", kWaiter, kWaiter, 1, 2, kDineIn, 1, true, 0, 3196,
       "The employee \"Walter\" has no rights to operation \"Change category\""},
      {"another category of a created order", 7, kWaiter, 1, 2, kDineIn, 1, false, 0, 6519,
       "Cannot change the category in already created orders"},
      {"another category", 7, kWaiter, 1, 2, kDineIn, 1, true, 0, 0, ""},
      {"a category without the order's type", 7, kWaiter, 1, 3, kDineIn, 1, true, 0, 3140,
       "Order type 'Dine in' do not suit for current order category 'Take away only'."},
      {"a category with the new type", 7, kWaiter, 1, 3, kTakeAway, 1, true, 0, 0, ""},
      {"a type outside the category", kWaiter, kWaiter, 1, 1, kTakeAway, 1, false, 0, 3140,
       "Order type 'Take away' do not suit for current order category 'Restaurant'."},
      {"a main waiter who may not serve orders", 7, 6, 1, 1, kDineIn, 1, false, 0, 3365,
       "Employee 'Bob' can not serve table 'T1'."},
      {"a waiter the category keeps from the order", kWaiter, kWaiter, 1, 1, kDineIn, 1, false, 1, 3141,
       "Employee 'Walter' can not serve this order."},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(1, 256, 2);
    b.Order->TableID = 1;
    b.Order->iCommonShift = c.Shift;
    b.Session();
    // Another visit holds table T2.
    TOrderBuilder other(2, 300, 1);
    other.Order->TableID = 2;
    other.Order->iCommonShift = 1;
    SetParam(265, c.CategoriesChangeable);
    SetParam(139, c.AccessMode);
    State->SetEmployeeID(c.Acting);
    State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
    const TSessionKey before = State->GetCurrentSessionKey();
    std::unique_ptr<ICashStateOrder> view = MakeOrderView(b.Order, &b.Sessions);
    TSuitHandler handler(State, view.get(), {});
    TVisitOrderProps props(b.Order);
    props.GetOrder()->MainWaiterID = c.Waiter;
    props.GetOrder()->TableID = c.Table;
    props.GetOrder()->UOTID = c.Category;
    props.GetOrder()->COTID = c.Type;
    EXPECT_EQ(handler.CanChangeOrderProps(&props), c.Code == 0) << c.What;
    EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.What;
    EXPECT_EQ(rulestest::FailureText(handler), c.Text) << c.What;
    // The order and the station are as they were.
    EXPECT_EQ(b.Order->MainWaiter, kWaiter) << c.What;
    EXPECT_EQ(b.Order->UOT, 1) << c.What;
    EXPECT_EQ(State->GetCurrentOrderKey(), MakeOrderKey(b.Order->GetIdent(), b.Visit->GetIdent())) << c.What;
    EXPECT_EQ(State->GetCurrentSessionKey().OrderIdent, before.OrderIdent) << c.What;
  }
  // Outside an order there is no header to judge.
  TSuitHandler outside(State, nullptr, {});
  TVisitOrderProps props;
  EXPECT_TRUE(outside.CanChangeOrderProps(&props));
}

// The visit's part of the header: a new guest type must be usable, and new
// visit texts need the right to change them; the station's guest type is
// the trial's only while the header is judged.
TEST_F(OrderPropsRulesTest, TheVisitsGuestTypeAndTextsAreJudgedWithTheHeader) {
  struct TCase {
    const char* What;
    int32_t Acting;
    int32_t GuestType;
    const char* Kept;   // the text kept with the visit
    const char* Other;  // the other text
    int32_t Code;
    const char* Text;
  } const cases[] = {
      {"the visit as it is", kWaiter, 1, "window seat", "", 0, ""},
      {"another guest type", kWaiter, 2, "window seat", "", 0, ""},
      {"an inactive guest type", kWaiter, 3, "window seat", "", 2303, "Inactive"},
      {"no guest type", kWaiter, 0, "window seat", "", 0, ""},
      {"a new kept text without the right", kWaiter, 1, "birthday", "", 3196,
       "The employee \"Walter\" has no rights to operation \"Change visit texts\""},
      {"a new other text without the right", kWaiter, 1, "window seat", "late", 3196,
       "The employee \"Walter\" has no rights to operation \"Change visit texts\""},
      {"new texts by the manager", 7, 1, "birthday", "late", 0, ""},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(1, 256, 2);
    b.Order->TableID = 1;
    b.Order->iCommonShift = 1;
    b.Visit->GuestType = 1;
    b.Visit->SetVisitExtraInfoToSave("window seat");
    b.Session();
    State->SetEmployeeID(c.Acting);
    State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
    std::unique_ptr<ICashStateOrder> view = MakeOrderView(b.Order, &b.Sessions);
    TSuitHandler handler(State, view.get(), {});
    TVisitOrderProps props(b.Order);
    props.GetVisit()->GuestTypeID = c.GuestType;
    props.GetVisit()->PersistentComment = c.Kept;
    props.GetVisit()->NonPersistentComment = c.Other;
    EXPECT_EQ(handler.CanChangeOrderProps(&props), c.Code == 0) << c.What;
    EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.What;
    EXPECT_EQ(rulestest::FailureText(handler), c.Text) << c.What;
    // The station's guest type is its own again.
    EXPECT_EQ(State->GetGuestTypeID(), 1) << c.What;
  }
}

}  // namespace orderpropsrules_test
}  // namespace
}  // namespace qv
