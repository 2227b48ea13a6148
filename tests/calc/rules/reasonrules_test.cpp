// The rules of deposit and collection reasons over a loaded catalogue and a
// station's cash state: the operation's flag of the reason, bank cards and
// unfiscal reasons, the markup a fiscal operation needs, the reason's order
// type against the order and the currency, and the prepayment reasons.
#include <gtest/gtest.h>

#include "calc/rules/suithandlers.h"
#include "calc/rules/suitorder.h"
#include "base/text/varrecut.h"
#include "catalogue/currencies.h"
#include "catalogue/params.h"
#include "catalogue/salerefs.h"
#include "orders/cashstate_fixture.h"
#include "orders/cashstateutil.h"
#include "refs/values/refnos.h"

namespace qv {
namespace {
namespace reasonrules_test {

// An order of a given type (its type is all the reason rules read of it).
class TTypedOrder : public rulestest::TPurchaseOrder {
 public:
  explicit TTypedOrder(int32_t type) : TPurchaseOrder(false, false), Type(type) {}
  int32_t GetCOT() override { return Type; }
  int32_t Type;
};

// Currencies: 5 Cash, 6 Visa (a bank card), 7 Dollars (another rate, its
// prepayments fixed to reason 3). Markups: 1 Fiscal fee, 2 Unfiscal fee,
// 3 Idle fee (inactive). Order types: 1 Dine in, 2 Delivery (bans Visa),
// 3 Closed (inactive). Reasons (cash in, cash out, card deposit, card
// withdrawal as no/yes/fiscal):
//   1 Float       F N Y F
//   2 Payout      N Y N N
//   3 Advance     F N F N, prepayments, Fiscal fee, advance in Cash
//   4 Unfiscal    F Y F Y, Unfiscal fee
//   5 Delivery    Y Y Y Y, for Delivery orders
//   6 Shut        Y Y Y Y, inactive
//   7 Idle        F Y N N, Idle fee
//   8 Dollar adv  Y N N N, prepayments, advance in Dollars
//   9 Closed type Y N N N, for Closed orders
// Parameter 44 (prepayment accounting) starts at 0.
class ReasonRulesTest : public cattest::CashStateCatalogueTest {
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
        "INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, PARENT, CURRENCYFORMAT, DBSTATUS) VALUES\n"
        "  (1, 'Cash', 1, 3, 0, 0, 0), (2, 'Cards', 2, 3, 0, 1, 0);\n"
        "INSERT INTO RATECLASSES (SIFR, NAME, CODE, STATUS, RATE, ISOCODE, DBSTATUS) VALUES\n"
        "  (1, 'National', 1, 3, 10000, 'EUR', 0), (2, 'Dollar', 2, 3, 15000, 'USD', 0);\n"
        "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, PREPAYREASON, DBSTATUS) VALUES\n"
        "  (5, 'Cash', 5, 3, 1, 1, 0, 0), (6, 'Visa', 6, 3, 2, 1, 0, 0), (7, 'Dollars', 7, 3, 1, 2, 3, 0);\n"
        "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Fees', 1, 3, 0, 0);\n"
        // A markup charges through its menu item.
        "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Charges', 1, 3, 0, 0);\n"
        "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Fee', 1, 3, 1, 0);\n"
        // The fees' menu item is a drink of the classification Kitchen.
        "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS)\n"
        "  VALUES (1792, 7, 0, 'Kitchen', 7, 3, 0, 1, 0), (1793, 7, 1, 'Food', 1, 3, 1792, 0, 0),\n"
        "  (1794, 7, 2, 'Drinks', 2, 3, 1792, 0, 0);\n"
        "INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 1794, 1, 0);\n"
        "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, DISCOUNTOBJECTTYPE,\n"
        "  CHARGEMENUITEM, DBSTATUS) VALUES (1, 'Fiscal fee', 1, 3, 1, 2048, 1, 0, 3, 1, 0),\n"
        "  (2, 'Unfiscal fee', 2, 3, 1, 2560, 1, 0, 3, 1, 0), (3, 'Idle fee', 3, 2, 1, 2048, 1, 0, 3, 1, 0);\n"
        "INSERT INTO CHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Dine in', 1, 3, 0),\n"
        "  (2, 'Delivery', 2, 3, 0), (3, 'Closed', 3, 2, 0), (10069, 'None', 4, 3, 0);\n"
        "INSERT INTO CURRENCIESBANS (ITEMIDENT, CURRENCY, BANTYPE, DBSTATUS) VALUES (2, 6, 1, 0);\n"
        "INSERT INTO DEPOSITCOLLECTREASONS (SIFR, NAME, CODE, STATUS, FLAGS, CASHIN, CASHOUT, CARDDEPOSIT,\n"
        "  CARDWITHDRAWAL, UNDISTRMARKUP, COT, USEOFADVANCECURRENCY, DBSTATUS) VALUES\n"
        "  (1, 'Float', 1, 3, 32, 2, 0, 1, 2, 0, 0, 0, 0),\n"
        "  (2, 'Payout', 2, 3, 32, 0, 1, 0, 0, 0, 0, 0, 0),\n"
        "  (3, 'Advance', 3, 3, 48, 2, 0, 2, 0, 1, 0, 5, 0),\n"
        "  (4, 'Unfiscal', 4, 3, 32, 2, 1, 2, 1, 2, 0, 0, 0),\n"
        "  (5, 'Delivery', 5, 3, 32, 1, 1, 1, 1, 0, 2, 0, 0),\n"
        "  (6, 'Shut', 6, 2, 32, 1, 1, 1, 1, 0, 0, 0, 0),\n"
        "  (7, 'Idle', 7, 3, 32, 2, 1, 0, 0, 3, 0, 0, 0),\n"
        "  (8, 'Dollar adv', 8, 3, 48, 1, 0, 0, 0, 0, 0, 7, 0),\n"
        "  (9, 'Closed type', 9, 3, 32, 1, 0, 0, 0, 0, 3, 0, 0);\n"
        "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE,\n"
        "  STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, DBSTATUS) VALUES\n"
        "  (44, 'Prepay accounting', 1, 'PREPAYACCOUNTING', 1, 0, 0, '', '', 0, 0, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    State = CurrentStation(1, 1);
    ASSERT_NE(State, nullptr);
    State->SetEmployeeID(9001);
  }
  static TReferentItem* Reason(int32_t ident) { return FindReferentItem(146, ident, false); }
  static TReferentItem* Currency(int32_t ident) { return ident ? FindReferentItem(52, ident, false) : nullptr; }
  static void SetPrepayAccounting(int32_t value) {
    dynamic_cast<TParameter*>(FindReferentItem(kRefParameters, 44, true))->SetShortValue(value);
  }
  static int32_t CodeOf(ISuitHandler& h) { return rulestest::FailureCode(h); }
  static std::string TextOf(ISuitHandler& h) { return rulestest::FailureText(h); }
  TCashState* State = nullptr;
};

enum TOperation { opCashIn, opCashOut, opCardDeposit, opCardWithdrawal, opPrepay };

bool Ask(ISuitHandler& h, TOperation op, TReferentItem* reason, TReferentItem* currency) {
  switch (op) {
    case opCashIn: return h.CanUseCashInReason(reason, currency);
    case opCashOut: return h.CanUseCashOutReason(reason, currency);
    case opCardDeposit: return h.CanUseCardDepositReason(reason, currency);
    case opCardWithdrawal: return h.CanUseCardWithdrawalReason(reason, currency);
    case opPrepay: return h.CanUsePrepayReason(reason, currency);
  }
  return false;
}

TEST_F(ReasonRulesTest, EachOperationNeedsItsFlagThenTheReasonsMarkupAndOrderType) {
  struct TCase {
    TOperation Op;
    int32_t Reason, Currency, OrderType;
    int32_t Code;
    const char* Text;
  } cases[] = {
      {opCashIn, 1, 5, 0, 0, ""},
      {opCashIn, 2, 5, 0, 3465, "The reason \"Payout\" is not suitable: a cash in reason needed."},
      {opCashOut, 1, 5, 0, 3466, "The reason \"Float\" is not suitable: a cash out reason needed."},
      {opCashOut, 2, 0, 0, 0, ""},
      {opCardDeposit, 2, 6, 0, 3412, "The reason \"Payout\" is not suitable: a card deposit reason needed."},
      {opCardWithdrawal, 2, 6, 0, 3413,
       "The reason \"Payout\" is not suitable: a card withdrawal reason needed."},
      // A bank card deposit needs a fiscal reason; other currencies do not.
      {opCardDeposit, 1, 6, 0, 3352, "It is impossible use the credit cards and a non-fiscalc reasons"},
      {opCardDeposit, 1, 5, 0, 0, ""},
      {opCardDeposit, 3, 6, 0, 0, ""},
      // An unfiscal markup only where the operation is not fiscal.
      {opCashIn, 4, 5, 0, 3463, "Fiscal markup needed"},
      {opCashOut, 4, 5, 0, 0, ""},
      {opCardWithdrawal, 4, 0, 0, 0, ""},
      // A fiscal operation needs a usable markup; an unfiscal one does not look at it.
      {opCashIn, 7, 5, 0, 2303, "Inactive"},
      {opCashOut, 7, 5, 0, 0, ""},
      // The reason itself must pass the common check.
      {opCashIn, 6, 5, 0, 2303, "Inactive"},
      // The reason's order type: outside an order, in an order of that type,
      // in another; and whether the type lets the currency pay.
      {opCashIn, 5, 5, 0, 0, ""},
      {opCashIn, 5, 5, 2, 0, ""},
      {opCashIn, 5, 5, 1, 3547, "Order types is different"},
      {opCashIn, 5, 6, 2, 3151, "Unsuitable for order type"},
      {opCashIn, 5, 0, 2, 0, ""},
      {opCashIn, 9, 5, 3, 3151, "Unsuitable for order type"},
      {opCashIn, 1, 5, 1, 0, ""},
  };
  for (const TCase& c : cases) {
    const std::string what = std::to_string(int(c.Op)) + "/" + std::to_string(c.Reason) + "/" +
                              std::to_string(c.Currency) + "/" + std::to_string(c.OrderType);
    TTypedOrder order(c.OrderType);
    TSuitHandler handler(State, c.OrderType ? &order : nullptr, {});
    EXPECT_EQ(Ask(handler, c.Op, Reason(c.Reason), Currency(c.Currency)), c.Code == 0) << what;
    EXPECT_EQ(CodeOf(handler), c.Code) << what;
    EXPECT_EQ(TextOf(handler), c.Text) << what;
  }
}

TEST_F(ReasonRulesTest, APrepaymentReasonNeedsItsFlagTheCurrencysOwnReasonAndTheAdvanceRate) {
  struct TCase {
    int32_t Accounting, Reason, Currency;
    int32_t Code;
    const char* Text;
  } cases[] = {
      {0, 3, 5, 0, ""},
      {0, 3, 0, 0, ""},
      {0, 1, 5, 3452, "Flag \"Prepayment Reason\" is off"},
      // Dollars take prepayments for reason 3 only.
      {0, 8, 7, 3487, "Prepay reason conflict"},
      // Reason 3's advance is in Cash, at another rate than Dollars'.
      {0, 3, 7, 3467, "The advance currency rate differs from the prepayment rate"},
      {0, 8, 5, 3467, "The advance currency rate differs from the prepayment rate"},
      // Accounted fiscally, the markup must be fiscal (reason 3's is).
      {3, 3, 5, 0, ""},
      {4, 3, 5, 0, ""},
  };
  for (const TCase& c : cases) {
    const std::string what = std::to_string(c.Accounting) + "/" + std::to_string(c.Reason) + "/" +
                              std::to_string(c.Currency);
    SetPrepayAccounting(c.Accounting);
    TSuitHandler handler(State, nullptr, {});
    EXPECT_EQ(handler.CanUsePrepayReason(Reason(c.Reason), Currency(c.Currency)), c.Code == 0) << what;
    EXPECT_EQ(CodeOf(handler), c.Code) << what;
    EXPECT_EQ(TextOf(handler), c.Text) << what;
  }
  // The conflict names both reasons and the currency.
  TSuitHandler handler(State, nullptr, {});
  EXPECT_FALSE(handler.CanUsePrepayReason(Reason(8), Currency(7)));
  TArrayOfConst args;
  handler.GetErrorArgs(args);
  ASSERT_EQ(args.size(), 3u);
  EXPECT_EQ(VarRecToStr(args[0]), "Dollar adv");
  EXPECT_EQ(VarRecToStr(args[1]), "Dollars");
  EXPECT_EQ(VarRecToStr(args[2]), "Advance");
}

TEST_F(ReasonRulesTest, AnUnfiscalMarkupFailsAPrepaymentReasonOnlyWhenPrepaymentsAreFiscal) {
  // Reason 4 is no prepayment reason; make one with an unfiscal markup.
  auto* reason = dynamic_cast<TDepositCollectReason*>(Reason(4));
  ASSERT_NE(reason, nullptr);
  reason->SetFlag(dcrPrepay, true);
  for (int32_t accounting : {0, 1, 2, 3, 4}) {
    SetPrepayAccounting(accounting);
    TSuitHandler handler(State, nullptr, {});
    const bool fiscal = accounting == 3 || accounting == 4;
    EXPECT_EQ(handler.CanUsePrepayReason(reason, Currency(5)), !fiscal) << accounting;
    EXPECT_EQ(CodeOf(handler), fiscal ? 3463 : 0) << accounting;
  }
}

TEST_F(ReasonRulesTest, ACurrencyKeptToSomeDishesMustPayTheMarkupsChargeDish) {
  auto* cash = dynamic_cast<TCurrency*>(Currency(5));
  ASSERT_NE(cash, nullptr);
  // A currency that takes prepayments pays every dish.
  const bool prepays = cash->GetAllowPrepays();
  cash->SetAllowPrepays(false);
  struct TCase {
    const char* What;
    int32_t Reason, Group, Category;  // the currency's classification and the one category it pays
    int32_t Code;
  } const cases[] = {
      {"a currency for every dish", 3, 0, 0, 0},
      {"a currency for drinks: the fee is one", 3, 1792, 2, 0},
      {"a currency for food only", 3, 1792, 1, 3464},
      {"a reason without a markup", 1, 1792, 1, 0},
  };
  for (const TCase& c : cases) {
    cash->SetGroup(TLinkToClassification(c.Group));
    cash->GetLimitDishes()->Clear();
    if (c.Category) cash->GetLimitDishes()->Include(c.Category);
    TSuitHandler handler(State, nullptr, {});
    EXPECT_EQ(handler.CanUseCashInReason(Reason(c.Reason), cash), c.Code == 0) << c.What;
    EXPECT_EQ(CodeOf(handler), c.Code) << c.What;
    EXPECT_EQ(TextOf(handler), c.Code ? "Currency category mismatches markup category" : "") << c.What;
  }
  cash->SetGroup(TLinkToClassification(0));
  cash->GetLimitDishes()->Clear();
  cash->SetAllowPrepays(prepays);
}

TEST_F(ReasonRulesTest, ANonReasonIsRefusedWithoutAFailureAndAPassClearsTheLastOne) {
  TSuitHandler handler(State, nullptr, {});
  EXPECT_FALSE(handler.CanUseCashInReason(Reason(2), nullptr));
  EXPECT_EQ(CodeOf(handler), 3465);
  EXPECT_FALSE(handler.CanUseCashInReason(Currency(5), nullptr));
  EXPECT_EQ(CodeOf(handler), 0);
  EXPECT_FALSE(handler.CanUsePrepayReason(nullptr, Currency(5)));
  EXPECT_EQ(CodeOf(handler), 0);
  EXPECT_FALSE(handler.CanUseCashOutReason(Reason(1), nullptr));
  EXPECT_TRUE(handler.CanUseCashInReason(Reason(1), nullptr));
  EXPECT_EQ(CodeOf(handler), 0);
  EXPECT_EQ(TextOf(handler), "");
}

}  // namespace reasonrules_test
}  // namespace
}  // namespace qv
