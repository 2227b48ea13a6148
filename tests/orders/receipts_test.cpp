// Receipts: sums computed from their currency lines and bindings while the
// total is open and stored once it is fixed, the calculation line, the
// payless test, and the amount still to pay in a currency with its
// most-percent limit.
#include <gtest/gtest.h>

#include <string>

#include "base/object/assertion.h"
#include "catalogue/currencies.h"
#include "orders/bindings.h"
#include "orders/dishes.h"
#include "orders/order_fixture.h"
#include "orders/paylines.h"
#include "orders/receipts.h"

namespace qv {
namespace {
namespace receipts {

using ordertest::TTestSession;
using ordertest::TTestSessions;

constexpr int64_t kOne = 1000;  // quantity 1.000

class ReceiptsTest : public ordertest::OrderTest {
 protected:
  void SetUp() override {
    OrderTest::SetUp();
    InitDishClasses();
    InitPayLineClasses();
    InitBindingClasses();
    InitReceiptClasses();
    Session = Order.AddSession();
    Receipt = static_cast<tPrintCheckItem*>(Session->Dishes()->Add(new tPrintCheckItem));
    Receipt->SetSession(Session);
  }
  TDish* AddDish(int64_t quantity = kOne) {
    auto* dish = static_cast<TDish*>(Session->Dishes()->Add(new TDish));
    dish->SetSession(Session);
    dish->SetSrcQuantity(TQuantity(quantity));
    return dish;
  }
  TCheckCurrLine* AddLine(int32_t currency, const std::string& owner = {}) {
    auto* line = static_cast<TCheckCurrLine*>(Receipt->GetCurrLines()->Add(new TCheckCurrLine));
    line->Sifr = currency;
    line->SetOwnerInfo(owner);
    return line;
  }
  // A dish part of priceSum bound to the line, paying paySum.
  tPayBinding* Bind(TCheckCurrLine* line, int64_t priceSum, int64_t paySum) {
    TDish* dish = AddDish();
    auto* b = static_cast<tPayBinding*>(dish->GetPayBindings()->Add(new tPayBinding));
    b->Quantity = TQuantity(kOne);
    b->SetPriceSum(TMoney(priceSum));
    b->SetCurrLine(line);
    b->SetPaySum(TMoney(paySum));
    return b;
  }
  TTestSessions Order;
  TTestSession* Session = nullptr;
  tPrintCheckItem* Receipt = nullptr;
};

TEST_F(ReceiptsTest, StoredSumsCountOnlyWhileTheTotalIsFixed) {
  // Open: the setters are ignored, the getters compute.
  Receipt->SetToPaySum(TMoney(500));
  Receipt->SetBasicSum(TMoney(700));
  EXPECT_EQ(Receipt->GetToPaySum().value, 0);
  EXPECT_EQ(Receipt->GetBasicSum().value, 0);
  // Fixed: the stored values stand, whatever the bindings do.
  TCheckCurrLine* line = AddLine(1);
  tPayBinding* b = Bind(line, 1000, 1000);
  Receipt->Flags.Include(chfTotalFixed);
  Receipt->SetToPaySum(TMoney(500));
  Receipt->SetTotalDishQuantity(TQuantity(4 * kOne));
  b->SetPaySum(TMoney(1500));
  EXPECT_EQ(Receipt->GetToPaySum().value, 500);
  EXPECT_EQ(Receipt->GetTotalDishQuantity().value, 4 * kOne);
  EXPECT_EQ(Receipt->GetSumForMaxPercent(nullptr).value, 500);

  // Deleting a receipt fixes its total at once.
  tPrintCheckItem other;
  other.SetDeleted(true);
  EXPECT_TRUE(other.Flags.Contains(chfTotalFixed));
  EXPECT_TRUE(other.GetDeleted());
}

TEST_F(ReceiptsTest, ComputedViewsOfTheReceipt) {
  struct TCase {
    const char* Name;
    int32_t PrintTry;
    TDrawItemState State;
    TIntentReceiptStage Stage;
    bool PrintError;
  };
  const TCase cases[] = {{"never printed", 0, disOpened, irsNone, false},
                         {"failed print", 1, disOpened, irsNone, true},
                         {"failed print, fixed", 2, disFixed, irsNone, true},
                         {"printed", 1, disClosed, irsNone, false},
                         {"first stage of an intent", 1, disOpened, irsFirstStage, false}};
  for (const TCase& c : cases) {
    tPrintCheckItem r;
    r.PrintTry = c.PrintTry;
    r.ForceState(c.State, false);
    r.IntentReceiptStage = c.Stage;
    EXPECT_EQ(r.GetPrintError(), c.PrintError) << c.Name;
    EXPECT_EQ(r.GetPrintOrDeleteError(), c.PrintError) << c.Name;
  }
  tPrintCheckItem r;
  r.DeleteError = true;
  EXPECT_TRUE(r.GetPrintOrDeleteError());
  r.IntentReceiptStage = irsFirstStage;
  EXPECT_TRUE(r.GetIsIntentReceipt());
  r.SetDeleted(true);
  EXPECT_FALSE(r.GetIsIntentReceipt());
  // A typed void reason wins over the reference one.
  r.iVoid = 77;
  EXPECT_EQ(r.GetVoid(), "");
  r.OpenVoidName = "guest left";
  EXPECT_EQ(r.GetVoid(), "guest left");
  r.SetExtFiscID(std::string(40, 'x'));
  EXPECT_EQ(r.GetExtFiscID().size(), 35u);
  // A receipt with a print error cannot be edited.
  EXPECT_TRUE(Receipt->IsEditable());
  Receipt->PrintTry = 1;
  EXPECT_FALSE(Receipt->IsEditable());
}

TEST_F(ReceiptsTest, CurrencyLinesAreFoundByCurrencyAndOwnerTextAndTheCalculationLineIsMarked) {
  TCurrency cash(1), card(2);
  TCheckCurrLine* waiter = AddLine(1, "Anna");
  TCheckCurrLine* calc = AddLine(1, tPrintCheckItem::CheckCalcText());
  EXPECT_EQ(Receipt->FindCurrLine(&cash, "Anna"), waiter);
  EXPECT_EQ(Receipt->FindCurrLine(&cash, ""), nullptr);
  EXPECT_EQ(Receipt->FindCurrLine(nullptr, "Anna"), nullptr);
  EXPECT_EQ(Receipt->GetCalcLine(), nullptr);
  // An empty owner text finds the calculation line and marks it.
  EXPECT_EQ(Receipt->GetOrAddCurrLine(&cash, "", false), calc);
  EXPECT_EQ(Receipt->GetCalcLine(), calc);
  // Nothing found for a currency: a new line with the owner text.
  TCheckCurrLine* added = Receipt->GetOrAddCurrLine(&card, "Bob", false);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(Receipt->GetCurrLines()->GetCount(), 3);
  EXPECT_EQ(added->Sifr, 2);
  EXPECT_EQ(added->GetOwnerInfo(), "Bob");
  EXPECT_EQ(added->PrintCheckUNI, Receipt->GetUNI());
  EXPECT_EQ(Receipt->GetCurrLine(2), added);
  EXPECT_EQ(Receipt->GetOrAddCurrLine(nullptr, "", false), nullptr);
  // Only pay lines belong in the list.
  EXPECT_THROW(Receipt->GetCurrLines()->Add(new TDish), EAssertionFailed);
  EXPECT_EQ(Receipt->GetCurrLines()->GetCount(), 3);
}

TEST_F(ReceiptsTest, AReceiptIsPaylessWithoutBindingsUnlessPartClosed) {
  EXPECT_TRUE(Receipt->IsPayless());
  TCheckCurrLine* line = AddLine(1);
  EXPECT_TRUE(Receipt->IsPayless());
  Receipt->ForceState(disPartClosed, false);
  EXPECT_FALSE(Receipt->IsPayless());
  Receipt->ForceState(disOpened, false);
  Bind(line, 1000, 1000);
  EXPECT_FALSE(Receipt->IsPayless());
}

TEST_F(ReceiptsTest, SumsComeFromTheBindingsOfTheCurrencyLines) {
  TCheckCurrLine* cash = AddLine(1);
  TCheckCurrLine* card = AddLine(2);
  tPayBinding* a = Bind(cash, 6000, 5500);
  auto* tax = static_cast<TTaxItem*>(a->GetTaxes()->Add(new TTaxItem));
  tax->Sum = TMoney(300);
  tax->TaxFlags.Include(tfAddToPrice);
  a->BonusSum = TMoney(40);
  tPayBinding* b = Bind(card, 4000, 4000);
  auto* disc = static_cast<TDiscountItem*>(b->GetDish()->GetDiscounts()->Add(new TDiscountItem));
  auto* part = static_cast<TDiscPartItem*>(b->GetDiscParts()->Add(new TDiscPartItem));
  part->SetDiscountLine(disc);
  part->Sum = TMoney(-400);
  EXPECT_EQ(Receipt->GetPRListSum().value, 10000);
  EXPECT_EQ(Receipt->GetDishPriceListSum().value, 10000);
  EXPECT_EQ(Receipt->GetChargePriceListSum().value, 0);
  EXPECT_EQ(Receipt->GetTotalDishQuantity().value, 2 * kOne);
  EXPECT_EQ(Receipt->GetDiscountSum().value, -400);
  EXPECT_EQ(Receipt->GetTaxSum().value, 300);
  EXPECT_EQ(Receipt->GetTaxSumAdded().value, 300);
  EXPECT_EQ(Receipt->GetBonusSum().value, 40);
  EXPECT_EQ(Receipt->GetBindedSum().value, 9500);
  // Nothing is held on the lines yet: the need of the currency's own line
  // is all to pay.
  TCurrency currency(1);
  bool complete = false;
  EXPECT_EQ(Receipt->GetAmountInCurrency(&currency, complete).value, 5500);
  EXPECT_TRUE(complete);
}

TEST_F(ReceiptsTest, NoCurrencyLinesMeansNothingToPay) {
  TCurrency currency(1);
  bool complete = false;
  TMoney inCurrency{77}, basic{88};
  EXPECT_EQ(Receipt->GetAmountInCurrency(&currency, complete, inCurrency, basic).value, 0);
  EXPECT_TRUE(complete);
  // The other outputs are left as they were.
  EXPECT_EQ(inCurrency.value, 77);
  EXPECT_EQ(basic.value, 88);
}

TEST_F(ReceiptsTest, TheMostPercentOfACurrencyLimitsTheAmount) {
  // A need of 100.00 on the line of the currency, nothing paid in it yet.
  struct TCase {
    int32_t MaxPercent;
    int64_t Basic;
    bool Complete;
  };
  const TCase cases[] = {{5000, 5000, false}, {10000, 10000, true}};
  TCheckCurrLine* line = AddLine(1);
  Bind(line, 10000, 10000);
  for (const TCase& c : cases) {
    TCurrency currency(1);
    currency.SetMaxPercent(TPercent(c.MaxPercent));
    EXPECT_EQ(Receipt->GetSumForMaxPercent(&currency).value, 10000);
    bool complete = !c.Complete;
    TMoney inCurrency{0}, basic{0};
    TMoney amount = Receipt->GetAmountInCurrency(&currency, complete, inCurrency, basic);
    EXPECT_EQ(basic.value, c.Basic) << c.MaxPercent;
    EXPECT_EQ(amount.value, c.Basic) << c.MaxPercent;
    EXPECT_EQ(inCurrency.value, c.Basic) << c.MaxPercent;
    EXPECT_EQ(complete, c.Complete) << c.MaxPercent;
  }
}

// Every tax of a binding lies in its price when its dish says so (by its
// own flag or its charge's kind) or its receipt is a prepayment or tare.
TEST_F(ReceiptsTest, TaxesAreAllIncludedForMarkedDishesAndOnPrepayAndTareReceipts) {
  struct TCase {
    const char* Name;
    bool DishFlag, Prepay, Tare;
    bool Included;
  } cases[] = {{"a plain dish on a plain receipt", false, false, false, false},
               {"a dish marked all-included", true, false, false, true},
               {"on a prepayment receipt", false, true, false, true},
               {"on a tare receipt", false, false, true, true}};
  for (const TCase& c : cases) {
    TCheckCurrLine* line = AddLine(1);
    tPayBinding* b = Bind(line, 1000, 1000);
    if (c.DishFlag) b->GetDish()->Flags.Include(dfAllTaxedIncluded);
    Receipt->IsPrepayReceipt = c.Prepay;
    Receipt->IsTareReceipt = c.Tare;
    EXPECT_EQ(IsTaxIncludedBinding(b), c.Included) << c.Name;
  }
  // Without a currency line only the dish decides.
  tPayBinding* loose = Bind(AddLine(1), 500, 500);
  loose->SetCurrLine(nullptr);
  Receipt->IsPrepayReceipt = true;
  EXPECT_FALSE(IsTaxIncludedBinding(loose));
  EXPECT_FALSE(IsTaxIncludedBinding(nullptr));
}

TEST_F(ReceiptsTest, PaymentsOutliveTheirReceipt) {
  auto* receipt = new tPrintCheckItem;
  Session->Dishes()->Add(receipt);
  receipt->SetSession(Session);
  auto* pay = static_cast<TPayLine*>(Session->Dishes()->Add(new TPayLine));
  pay->SetSession(Session);
  pay->SetReceipt(receipt);
  ASSERT_EQ(receipt->GetPayLines()->GetCount(), 1);
  EXPECT_EQ(pay->PrintCheckUNI, receipt->GetUNI());
  Session->Dishes()->Remove(receipt);
  EXPECT_EQ(pay->GetReceipt(), nullptr);
  EXPECT_EQ(pay->PrintCheckUNI, 0);
}

}  // namespace receipts
}  // namespace
}  // namespace qv
