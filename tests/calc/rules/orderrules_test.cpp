// The rules of orders over a loaded catalogue and a station's cash state:
// which order types an order may take after its receipts and within its
// category, editing finished and read-only orders, the start of work and the
// deposit a shift starts with.
#include <gtest/gtest.h>

#include "base/errors/coded.h"
#include "base/text/varrecut.h"
#include "calc/rules/suithandlers.h"
#include "calc/rules/suitorder.h"
#include "catalogue/params.h"
#include "orders/cashstate_fixture.h"
#include "orders/cashstateutil.h"
#include "orders/order.h"
#include "refs/values/refnos.h"

namespace qv {
namespace {
namespace orderrules_test {

// An order as the order rules read it: its category and type, its flags,
// whether its service is over, whether it is read only or paid through its
// visit.
class TRulesOrder : public rulestest::TPurchaseOrder {
 public:
  TRulesOrder() : TPurchaseOrder(false, false) {}
  int32_t GetUOT() override { return Category; }
  int32_t GetCOT() override { return Type; }
  bool HasOrderFlag(int32_t flag) override { return flag == Flag; }
  bool IsServiceFinished() override { return Finished; }
  bool IsReadOnly() override { return ReadOnly; }
  bool IsPaidThroughVisit() override { return ThroughVisit; }
  std::string GetOrderName() override { return "Table 5"; }
  int32_t GetVisitID() override { return 17; }
  int32_t GetOrderID() override { return 768; }
  int32_t Category = 1, Type = 1;
  int32_t Flag = -1;
  bool Finished = false, ReadOnly = false, ThroughVisit = false;
};

// Order types: 1 Dine in, 2 Take away, 3 Closed (inactive), 10069 None.
// Category 1 "Eat in" takes Dine in and Closed; category 2 "Any" takes all.
// Parameter 356 (the start of work, and the shift's minimum deposit in
// units of 100) starts at 0.
class OrderRulesTest : public cattest::CashStateCatalogueTest {
 protected:
  void SetUp() override {
    CashStateCatalogueTest::SetUp();
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 12, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, RIGHTS, DBSTATUS) VALUES\n"
        "  (1, 'S1', 1, 3, 1, 'S1', 1, X'FE', 0);\n"
        "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (9001, 'System', 9001, 3, 0);\n"
        "INSERT INTO CHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Dine in', 1, 3, 0),\n"
        "  (2, 'Take away', 2, 3, 0), (3, 'Closed', 3, 2, 0), (10069, 'None', 4, 3, 0);\n"
        "INSERT INTO UNCHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES\n"
        "  (1, 'Eat in', 1, 3, 0), (2, 'Any', 2, 3, 0);\n"
        "INSERT INTO COTUSAGES (UOT, COT, DBSTATUS) VALUES (1, 1, 0), (1, 3, 0), (2, 1, 0), (2, 2, 0);\n"
        "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE,\n"
        "  STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, DBSTATUS) VALUES\n"
        "  (356, 'Start of work', 1, 'STARTOFWORK', 1, 0, 0, '', '', 0, 0, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    State = CurrentStation(1, 1);
    ASSERT_NE(State, nullptr);
    State->SetEmployeeID(9001);
    SetStartOfWorkChecked(false);
  }
  void TearDown() override {
    SetStartOfWorkChecked(false);
    CashStateCatalogueTest::TearDown();
  }
  static TReferentItem* OrderType(int32_t ident) { return FindReferentItem(kRefCOT, ident, false); }
  static void SetStartOfWork(int32_t value) {
    dynamic_cast<TParameter*>(FindReferentItem(kRefParameters, 356, true))->SetShortValue(value);
  }
  // The cash server's shift number (0: no start of work), known without asking it.
  void SetShiftNumber(int32_t number) { State->ApplyShiftInfo(TArrayOfConst{number, 0, 0, 0, 0, 1}); }
  static int32_t CodeOf(ISuitHandler& h) { return rulestest::FailureCode(h); }
  static std::string TextOf(ISuitHandler& h) { return rulestest::FailureText(h); }
  TCashState* State = nullptr;
};

TEST_F(OrderRulesTest, AnOrderTypeMustSuitTheCategoryAndStaysOnceAReceiptIsClosed) {
  struct TCase {
    const char* What;
    bool HasOrder;
    int32_t Category, Flag;
    bool Finished, ThroughVisit;
    int32_t Type;
    int32_t Code;
    const char* Text;
  } cases[] = {
      {"outside an order any usable type", false, 1, -1, false, false, 2, 0, ""},
      {"in the category", true, 1, -1, false, false, 1, 0, ""},
      {"not in the category", true, 1, -1, false, false, 2, 3140,
       "Order type 'Take away' do not suit for current order category 'Eat in'."},
      {"another category", true, 2, -1, false, false, 2, 0, ""},
      {"an order without a category", true, 0, -1, false, false, 2, 0, ""},
      {"the type for none", true, 1, -1, false, false, 10069, 0, ""},
      {"an inactive type fails the common check first", true, 1, -1, false, false, 3, 2303, "Inactive"},
      {"an inactive type outside an order", false, 1, -1, false, false, 3, 2303, "Inactive"},
      {"a finished order", true, 1, -1, true, false, 2, 0, ""},
      {"receipts being closed", true, 1, ofUnclosedReceipts, false, false, 2, 0, ""},
      {"after a closed receipt another type", true, 2, ofPartClosed, false, false, 2, 3284,
       "Order type cannot be changed since receipt was closed"},
      {"after a closed receipt the same type", true, 2, ofPartClosed, false, false, 1, 0, ""},
      {"paid through the visit another type", true, 2, -1, false, true, 2, 3284,
       "Order type cannot be changed since receipt was closed"},
      {"a closed receipt before the category", true, 1, ofPartClosed, false, false, 2, 3284,
       "Order type cannot be changed since receipt was closed"},
  };
  for (const TCase& c : cases) {
    TRulesOrder order;
    order.Category = c.Category;
    order.Flag = c.Flag;
    order.Finished = c.Finished;
    order.ThroughVisit = c.ThroughVisit;
    TSuitHandler handler(State, c.HasOrder ? &order : nullptr, {});
    EXPECT_EQ(handler.CanSetOrderType(OrderType(c.Type)), c.Code == 0) << c.What;
    EXPECT_EQ(CodeOf(handler), c.Code) << c.What;
    EXPECT_EQ(TextOf(handler), c.Text) << c.What;
  }
  // The cash state asks the same of an order type it is asked to use in its order.
  InitSuitHandlerModule();
  SetCashStateOrderFinder([](int32_t, int32_t) -> std::unique_ptr<ICashStateOrder> {
    return std::make_unique<TRulesOrder>();
  });
  State->SetCurrentOrder(768, 17);
  EXPECT_TRUE(State->CanUseItem(OrderType(1), true, true));
  EXPECT_FALSE(State->CanUseItem(OrderType(2), true, true));
  State->SetCurrentOrder(0, 0);
  EXPECT_TRUE(State->CanUseItem(OrderType(2), true, true));
  SetCashStateOrderFinder(nullptr);
  DoneSuitHandlerModule();
}

TEST_F(OrderRulesTest, AFinishedOrderRaisesAndAReadOnlyOneIsRefused) {
  TSuitHandler none(State, nullptr, {});
  EXPECT_TRUE(none.CanEditOrder());
  TRulesOrder order;
  TSuitHandler handler(State, &order, {});
  EXPECT_TRUE(handler.CanEditOrder());
  order.ReadOnly = true;
  EXPECT_FALSE(handler.CanEditOrder());
  EXPECT_EQ(CodeOf(handler), 3442);
  EXPECT_EQ(TextOf(handler), "The order is read only, you can not edit the order");
  order.Finished = true;
  try {
    handler.CanEditOrder();
    ADD_FAILURE() << "a finished order was let through";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 3503);
    EXPECT_NE(std::string(e.what()).find("Order Table 5 (17.768) was finished"), std::string::npos) << e.what();
  }
}

TEST_F(OrderRulesTest, TheStartOfWorkIsCheckedOnceAndTheShiftsDepositOnlyWithoutIt) {
  TSuitHandler handler(State, nullptr, {});
  // Not needed: passes, and is remembered.
  EXPECT_TRUE(handler.CheckStartOfWork());
  EXPECT_TRUE(StartOfWorkChecked());
  SetStartOfWorkChecked(false);

  // Needed and not done: refused, and asked again next time.
  SetStartOfWork(5);
  EXPECT_FALSE(handler.CheckStartOfWork());
  EXPECT_EQ(CodeOf(handler), 2745);
  EXPECT_FALSE(StartOfWorkChecked());

  // The shift's deposit: at least 5.00 unless not asked for.
  struct TCase {
    bool Check;
    int64_t Amount;
    int32_t Code;
  } cases[] = {{false, 0, 0}, {true, 500, 0}, {true, 10000, 0}, {true, 499, 2747}, {true, 0, 2747}};
  for (const TCase& c : cases) {
    EXPECT_EQ(handler.CheckShiftStartDeposit(c.Check, TMoney{c.Amount}), c.Code == 0) << c.Amount;
    EXPECT_EQ(CodeOf(handler), c.Code) << c.Amount;
  }
  EXPECT_FALSE(handler.CheckShiftStartDeposit(true, TMoney{1}));
  TArrayOfConst args;
  handler.GetErrorArgs(args);
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(VarRecToStr(args[0]), "5");

  // Done: passes, also for a small deposit, and stays passed until a reset.
  SetShiftNumber(3);
  EXPECT_TRUE(handler.CheckStartOfWork());
  EXPECT_TRUE(handler.CheckShiftStartDeposit(true, TMoney{1}));
  EXPECT_EQ(CodeOf(handler), 0);
  InitSuitHandlerModule();
  ResetSuitHandlers();
  DoneSuitHandlerModule();
  EXPECT_FALSE(StartOfWorkChecked());
}

}  // namespace orderrules_test
}  // namespace
}  // namespace qv
