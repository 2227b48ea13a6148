// The rules of receipts over the calculation tests' catalogue and a real
// order of the order model: a receipt whose change a card gave back while a
// prepayment of the card lies on it, and a printed prepayment shared by the
// order's receipts, are undone by a return, not by deleting the receipt.
#include <gtest/gtest.h>

#include "calc/calc_fixture.h"
#include "calc/rules/suithandlers.h"
#include "calc/rules/suitorder.h"
#include "orders/cashstate.h"

namespace qv {
namespace {
namespace receiptrules_test {

using calctest::TOrderBuilder;
using namespace calctest;

class ReceiptRulesTest : public calctest::CalcTest {};

TEST_F(ReceiptRulesTest, AReceiptWithACardPrepaymentAndChangeOrASharedPrintedPrepaymentIsNotDeleted) {
  struct TCase {
    const char* What;
    int32_t ChangeCurrency;  // 0: the receipt gives no change
    TPayLineType PrepayType;
    const char* CardNum;
    bool OnOtherReceipt, Printed;
    int32_t OtherParent;  // the second receipt's parent number; 0: no second receipt
    bool OtherDeleted;
    int32_t Code;
  } const cases[] = {
      {"a bank card prepayment without change", 0, pltCrCard, "", false, false, 0, false, 0},
      {"a bank card prepayment and change by card", kCard, pltCrCard, "", false, false, 0, false, 2902},
      {"a card-numbered prepayment and change by card", kCard, pltPayCard, "4711", false, false, 0, false, 2901},
      {"a cash prepayment and change by card", kCard, pltCash, "", false, false, 0, false, 0},
      {"a bank card prepayment and change in cash", kCash, pltCrCard, "", false, false, 0, false, 0},
      {"the card prepayment lies on another receipt", kCard, pltCrCard, "", true, false, 0, false, 0},
      {"a printed prepayment and one receipt", 0, pltCash, "", false, true, 0, false, 0},
      {"a printed prepayment and a receipt split off", 0, pltCash, "", false, true, 1, false, 2903},
      {"a printed prepayment and a second receipt of its own", 0, pltCash, "", false, true, 2, false, 0},
      {"a printed prepayment and a deleted split receipt", 0, pltCash, "", false, true, 1, true, 0},
      {"an unprinted prepayment and a receipt split off", 0, pltCash, "", false, false, 1, false, 0},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(1, 256, 2);
    TOrderSession* session = b.Session();
    b.Dish(session, kSoup);
    tPrintCheckItem* receipt = b.Receipt(session);
    receipt->CheckNum = receipt->ParentCheckNum = 1;
    tPrintCheckItem* other = b.Receipt(session);
    other->CheckNum = other->ParentCheckNum = 2;
    if (c.OtherParent) {
      other->ParentCheckNum = c.OtherParent;
      other->SetDeleted(c.OtherDeleted);
    }
    if (c.ChangeCurrency) {
      b.Pay(session, kCard, 500, 0, receipt);
      b.Pay(session, c.ChangeCurrency, -50, 0, receipt)->ChangeForCurr = kCash;
    }
    TPayLine* prepay = b.Pay(session, kCard, 300);
    prepay->PayLineType = c.PrepayType;
    prepay->CardNum = c.CardNum;
    prepay->PrintedPrepay = c.Printed;
    tPrintCheckItem* holder = c.OnOtherReceipt ? other : receipt;
    holder->GetOrAddCurrLine(Currency(kCard), "", true)->AddPayLine(prepay, true);
    std::unique_ptr<ICashStateOrder> view = MakeOrderView(b.Order, &b.Sessions);
    TSuitHandler handler(State, view.get(), {});
    EXPECT_EQ(handler.CanDeleteReceipt(receipt), c.Code == 0) << c.What;
    EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.What;
  }
  // Outside an order nothing holds a receipt back.
  TSuitHandler outside(State, nullptr, {});
  EXPECT_TRUE(outside.CanDeleteReceipt(nullptr));
}

}  // namespace receiptrules_test
}  // namespace
}  // namespace qv
