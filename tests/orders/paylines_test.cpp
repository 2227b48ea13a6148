// Pay and currency lines on currencies loaded from a reference database:
// the sums a currency line keeps as payments come and go, bindings and the
// unbound sum, split groups, receipts and currency lines resolved from
// their UNIs, the texts receipts print, the extra-information record of
// payment interfaces and the "PaymentsExtra" rows in a real SQLite file.
#include "orders/paylines.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/lang/localize.h"
#include "base/object/assertion.h"
#include "catalogue/catalogue_fixture.h"
#include "catalogue/currencies.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/order_fixture.h"
#include "orders/sessions.h"
#include "orders/sqlite_provider.h"
#include "orders/storage.h"
#include "refs/model/refindex.h"

namespace qv {
namespace {
namespace paylines_test {

using ordertest::TTestSession;
using ordertest::TTestSessions;

// A receipt as the pay lines see one: its basic rate, seat, pay-line list
// and currency lines (owned, published so that look-ups find them).
class TTestReceipt : public TCheckItem, public IPayLineReceipt {
  QV_CLASS_INLINE(TTestReceipt, TCheckItem)
 public:
  TTestReceipt() = default;
  ~TTestReceipt() override {
    for (int32_t i = FPays.GetCount() - 1; i >= 0; --i)
      if (TPayLine* p = FPays.GetPayLine(i)) p->ForgetReceipt();
    for (int32_t i = 0; i < FCurrLines.GetCount(); ++i)
      if (auto* c = dynamic_cast<TCheckCurrLine*>(FCurrLines.GetItem(i))) c->ForgetReceipt();
    FCurrLines.Clear();
  }
  TCheckItem* GetReceiptItem() override { return this; }
  TRate GetReceiptBasicRate() override { return BasicRate; }
  uint8_t GetReceiptSeat() override { return Seat; }
  bool HasReceiptPrintError() override { return PrintError; }
  int32_t GetReceiptDrawer() override { return 4; }
  int32_t GetReceiptCloseStation() override { return 3; }
  int32_t GetReceiptShift() override { return 17; }
  TPayLineItems* GetReceiptPayLines() override { return &FPays; }
  int32_t GetReceiptCurrLineCount() override { return FCurrLines.GetCount(); }
  TCheckCurrLine* GetReceiptCurrLine(int32_t i) override {
    return static_cast<TCheckCurrLine*>(FCurrLines.GetItem(i));
  }
  void GetSumsAtRate(TRate, TMoney& original, TMoney& basic) override {
    original = 0;
    basic = 0;
  }
  TMoney GetSumForMaxPercent(TCurrency*) override { return SumForMaxPercent; }
  bool GetFiscallyCorrectedBoundSum(TCheckCurrLine*, TMoney& sum) override {
    sum = Corrected;
    return CorrectsFiscally;
  }
  TMoney GetDishPayableSum(TDish*, TCheckCurrLine*) override { return DishPayable; }

  TCheckCurrLine* AddCurrLine(int32_t currency) {
    auto* line = static_cast<TCheckCurrLine*>(FCurrLines.Add(new TCheckCurrLine));
    line->SetSession(GetSessionObj());
    line->AssignNewUNI();
    line->SetCurrency(dynamic_cast<TCurrency*>(FindReferentItem(52, currency, true)));
    line->SetReceipt(this);
    return line;
  }
  TCheckItemList* CurrLines() { return &FCurrLines; }

  TRate BasicRate{10000};
  bool PrintError = false;
  TMoney SumForMaxPercent{0}, Corrected{0}, DishPayable{0};
  bool CorrectsFiscally = false;

 private:
  QV_PROPERTIES { QV_PROP_RO(CurrLines, CurrLines); }
  TPayLineItems FPays;
  TCheckItemList FCurrLines;
};

// A binding: its pay sum, closed flag and what it was told.
class TTestBinding : public TCheckItem, public IPayLineBinding {
  QV_CLASS_INLINE(TTestBinding, TCheckItem)
 public:
  TCheckItem* GetBindingItem() override { return this; }
  TMoney GetBindingPaySum() override { return PaySum; }
  TDish* GetBindingDish() override { return nullptr; }
  bool IsBindingClosed() override { return Closed; }
  void DetachBindingCurrLine() override {
    Detached = true;
    if (Line) Line->RemoveBinding(this);
  }
  void ForgetBindingCurrLine() override { Forgotten = true; }
  TMoney PaySum{0};
  bool Closed = false, Detached = false, Forgotten = false;
  TCheckCurrLine* Line = nullptr;
};

// Cash (1, national and basic, rate 1.0, tax payment type 1), a card (2), dollars
// (3, rate 1.5, rounded to 10 cents), a voucher that must be on a receipt (4),
// a coupon paid as a discount (5, printed as a discount) and a hotel account (6).
class PayLinesTest : public cattest::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    InitCheckItems();
    InitPayLineClasses();
    InitDishClasses();
    RegisterClasses({TTestReceipt::ClassInfo(), TTestBinding::ClassInfo(), TTestSession::ClassInfo(),
                     TTestSessions::ClassInfo()});
    cattest::ExecRefs(
        "INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, PARENT, CURRENCYFORMAT, FISCREGUNFISCTYPE, DBSTATUS)"
        " VALUES\n"
        "  (1, 'Cash', 1, 3, 0, 0, 0, 0), (2, 'Cards', 2, 3, 0, 1, 0, 0), (3, 'Coupons', 3, 3, 0, 6, 4, 0),\n"
        "  (4, 'Hotel', 4, 3, 0, 2, 0, 0);\n"
        "INSERT INTO RATECLASSES (SIFR, NAME, CODE, STATUS, RATE, ISOCODE, DBSTATUS) VALUES\n"
        "  (1, 'National', 1, 3, 10000, 'EUR', 0), (2, 'Dollar', 2, 3, 15000, 'USD', 0);\n"
        "INSERT INTO TAXPAYTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Goods', 1, 3, 0);\n"
        "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, FLAGS, MAXPERCENT, ROUNDRULE,\n"
        "  TAXPAYTYPE, SHOWINREPORTS, FISCREGUNFISCTYPE, FISCREGPAYTYPE1, DBSTATUS) VALUES\n"
        "  (1, 'Cash', 11, 3, 1, 1, 0, 10000, 0, 1, 2, 0, 1, 0),\n"
        "  (2, 'Visa', 12, 3, 2, 1, 0, 10000, 0, 0, 0, 0, 2, 0),\n"
        "  (3, 'Dollars', 13, 3, 1, 2, 0, 5000, 2, 0, 0, 0, 1, 0),\n"
        "  (4, 'Voucher', 14, 3, 2, 1, 4, 10000, 0, 0, 0, 0, 1, 0),\n"
        "  (5, 'Coupon', 15, 3, 3, 1, 0, 10000, 0, 1, 0, 4, 0, 0),\n"
        "  (6, 'Room', 16, 3, 4, 1, 0, 10000, 0, 0, 0, 0, 1, 0);\n"
        "INSERT INTO RESTAURANTREGIONS (SIFR, NAME, CODE, STATUS, PARENT, NATIONALCURRENCY, DBSTATUS) VALUES\n"
        "  (1, 'Home', 1, 3, 0, 1, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    Order.iBasicCurrency = 1;
    Order.iNationalCurrency = 1;
    Sessions.Order = &Order;
    Session = Sessions.AddSession();
  }
  void TearDown() override {
    Sessions.Clear();
    CatalogueTest::TearDown();
  }
  template <class F>
  static int32_t ErrorOf(F&& f) {
    try {
      f();
    } catch (const ProcessErrorException& e) {
      return e.ErrorCode;
    } catch (const std::exception&) {
      return -1;
    }
    return 0;
  }
  static TCurrency* Currency(int32_t ident) { return dynamic_cast<TCurrency*>(FindReferentItem(52, ident, true)); }
  TPayLine* AddPay(int32_t currency, int64_t original, int64_t basic = -1) {
    auto* pay = static_cast<TPayLine*>(Session->Dishes()->Add(new TPayLine));
    pay->SetSession(Session);
    pay->AssignNewUNI();
    pay->SetCurrency(Currency(currency));
    pay->OriginalSum = TMoney(original);
    pay->SetBasicSum(TMoney(basic < 0 ? original : basic));
    pay->NationalSum = TMoney(basic < 0 ? original : basic);
    return pay;
  }
  TTestReceipt* AddReceipt() {
    auto* receipt = static_cast<TTestReceipt*>(Session->Dishes()->Add(new TTestReceipt));
    receipt->SetSession(Session);
    receipt->AssignNewUNI();
    return receipt;
  }
  TOrder Order;
  TTestSessions Sessions;
  TTestSession* Session = nullptr;
};

TEST_F(PayLinesTest, CurrencyRatesTaxTypesAndTheBasicCurrency) {
  TPayLine* dollars = AddPay(3, 1000);
  EXPECT_EQ(dollars->Sifr, 3);
  EXPECT_EQ(dollars->DBKurs, TRate(15000));
  EXPECT_EQ(dollars->GetHighLevelType(), 1);
  TPayLine* cash = AddPay(1, 500);
  EXPECT_EQ(cash->GetTaxPayTypeSifr(), 1);
  EXPECT_EQ(cash->GetTaxPayTypeName(), "Goods");
  EXPECT_EQ(cash->ShowInRep, 2);
  EXPECT_EQ(cash->GetBasicCurrency(), Currency(1));
  EXPECT_EQ(cash->GetBasicRate(), TRate(10000));
  // A currency printed as a discount has no tax payment type; nor has the
  // payment whose effective currency is one.
  TPayLine* coupon = AddPay(5, 300);
  EXPECT_EQ(coupon->GetTaxPayTypeSifr(), 0);
  EXPECT_EQ(coupon->GetPropValue("TaxPayTypeSifr", -1), 0);
  cash->ChangeForCurr = 5;
  EXPECT_EQ(cash->GetTaxPayTypeSifr(), 0);

  EXPECT_FALSE(Currency(5)->IsPayAsDiscount());
  EXPECT_FALSE(Currency(2)->NeedsExtraPayInfo());

  // A copy of a payment that stood as a discount, in a currency that does
  // not, takes its basic sum from the rate; a renumbering copy leaves the
  // discount line and a receipt payment's currency line behind.
  dollars->AsDiscountUNI = 5;
  dollars->CurrLineUNI = 8;
  dollars->IsPrepay = false;
  TPayLine copy;
  copy.SetSessionField(Session);
  copy.Assign(dollars);
  EXPECT_EQ(copy.GetBasicSum().value, 1500);
  EXPECT_EQ(copy.AsDiscountUNI, 5);
  EXPECT_EQ(copy.CurrLineUNI, 8);
  TPayLine renumbered;
  renumbered.SetSessionField(Session);
  AssignRenumbered(&renumbered, dollars);
  EXPECT_EQ(renumbered.AsDiscountUNI, 0);
  EXPECT_EQ(renumbered.CurrLineUNI, 0);

  EXPECT_THROW(cash->SetCurrency(nullptr), EAssertionFailed);
  TPayLine lone;
  EXPECT_EQ(RaisedText([&] { lone.GetBasicCurrency(); }).find("Undefined basic currency"), 0u);
}

// What a payment adds to its currency line.
TEST_F(PayLinesTest, AddingPaymentsToACurrencyLine) {
  TTestReceipt* receipt = AddReceipt();
  struct TCase {
    const char* Name;
    int32_t LineCurrency, PayCurrency;
    TPayLineType Type;
    bool Same;
    int64_t Original, Basic, National;
    int64_t LineOriginal, LineBasic, LineNational, Disballance, Unbound, PayNational;
  } cases[] = {
      // A tip in cash goes to the disballance: the unbound sum stays 0.
      {"cash exclude", 1, 1, pltCashExclude, true, 500, 500, 500, 500, 500, 500, 500, 0, 500},
      // Not the same currency: only the national sum is added.
      {"other currency", 1, 1, pltCash, false, 1000, 1000, 1000, 1000, 1000, 1000, 0, 1000, 1000},
      // Dollars at 1.5: 10.01 USD is 15.015, rounded to the basic currency's
      // cent; the national sum follows the basic one.
      {"dollars", 3, 3, pltCash, true, 1001, 0, 0, 1001, 1502, 1502, 0, 1502, 1502},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TCheckCurrLine* line = receipt->AddCurrLine(c.LineCurrency);
    TPayLine* pay = AddPay(c.PayCurrency, c.Original, c.Basic);
    pay->NationalSum = TMoney(c.National);
    pay->PayLineType = c.Type;
    pay->SetReceipt(receipt);
    line->AddPayLine(pay, c.Same);
    EXPECT_EQ(line->OriginalSum.value, c.LineOriginal);
    EXPECT_EQ(line->GetBasicSum().value, c.LineBasic);
    EXPECT_EQ(line->NationalSum.value, c.LineNational);
    EXPECT_EQ(line->Disballance.value, c.Disballance);
    EXPECT_EQ(line->GetUnbindedSum().value, c.Unbound);
    EXPECT_EQ(pay->NationalSum.value, c.PayNational);
    EXPECT_EQ(pay->GetCurrLine(), line);
    EXPECT_EQ(pay->CurrLineUNI, line->GetUNI());
    EXPECT_EQ(line->PayUNIForOwnerInfo, pay->GetUNI());
    EXPECT_EQ(line->GetPaidOnlySum().value, c.Original);
    // Taking it out again leaves nothing.
    line->RemovePayLine(pay, true);
    EXPECT_EQ(line->OriginalSum.value, 0);
    EXPECT_EQ(line->GetBasicSum().value, 0);
    EXPECT_EQ(line->Disballance.value, 0);
    EXPECT_EQ(line->PayUNIForOwnerInfo, 0);
    EXPECT_EQ(pay->GetCurrLine(), nullptr);
  }
  // Removing more than the line holds, with the test, is refused.
  TCheckCurrLine* line = receipt->AddCurrLine(1);
  TPayLine* pay = AddPay(1, 700);
  pay->SetReceipt(receipt);
  line->AddPayLine(pay, true);
  line->SetBasicSum(TMoney(100));
  EXPECT_EQ(RaisedText([&] { line->RemovePayLine(pay, true); }).find("TCheckCurrLine.BasicSum<0!"), 0u);
  EXPECT_EQ(pay->GetCurrLine(), nullptr);
}

TEST_F(PayLinesTest, TheOwnerRolePassesToTheFirstRemainingPrepayment) {
  TTestReceipt* receipt = AddReceipt();
  TCheckCurrLine* line = receipt->AddCurrLine(1);
  TPayLine* first = AddPay(1, 300);
  TPayLine* second = AddPay(1, 200);
  TPayLine* third = AddPay(1, 100);
  for (TPayLine* p : {first, second, third}) line->AddPayLine(p, true);
  ASSERT_EQ(line->GetPayLineCount(), 3);
  EXPECT_EQ(line->PayUNIForOwnerInfo, first->GetUNI());
  EXPECT_EQ(line->GetBasicSum().value, 600);
  EXPECT_EQ(line->GetPaidOnlySum().value, 600);
  line->RemovePayLine(first, true);
  EXPECT_EQ(line->PayUNIForOwnerInfo, second->GetUNI());
  EXPECT_EQ(line->GetPayLineCount(), 2);
  // A payment of the receipt takes the role when no prepayment is left.
  third->SetReceipt(receipt);
  EXPECT_FALSE(third->IsPrepay);
  EXPECT_EQ(line->GetPayLineCount(), 1);
  line->RemovePayLine(second, true);
  EXPECT_EQ(line->PayUNIForOwnerInfo, third->GetUNI());
  // Freeing the payment inside the order takes it out of its line.
  Session->Dishes()->Remove(third);
  EXPECT_EQ(line->GetBasicSum().value, 0);
  EXPECT_EQ(line->PayUNIForOwnerInfo, 0);
  EXPECT_EQ(receipt->GetReceiptPayLines()->GetCount(), 0);
}

TEST_F(PayLinesTest, BindingsKeepTheBoundSumAndOverBindingIsReleased) {
  TTestReceipt* receipt = AddReceipt();
  TCheckCurrLine* line = receipt->AddCurrLine(1);
  line->AddPayLine(AddPay(1, 1000), true);
  EXPECT_THROW(line->ReleaseOverBinding(), EAssertionFailed);
  TTestBinding a, b, c;
  a.PaySum = 400;
  b.PaySum = 500;
  c.PaySum = 300;
  for (TTestBinding* x : {&a, &b, &c}) x->Line = line;
  line->AddBindingEnd(&a);
  line->AddBindingEnd(&b);
  line->AddBindingFront(&c);
  line->AddBindingEnd(&a);  // once only
  ASSERT_EQ(line->GetBindingCount(), 3);
  EXPECT_EQ(line->GetBinding(0), &c);
  EXPECT_EQ(line->GetBindingIntf(2), &b);
  EXPECT_EQ(line->GetBindedSum().value, 1200);
  EXPECT_EQ(line->GetPropValue("BindedSum", -1), 1200);
  EXPECT_EQ(line->GetUnbindedSum().value, -200);
  EXPECT_FALSE(line->BoundWithinLimits());
  line->AllowNegativeUnbound = true;
  EXPECT_TRUE(line->BoundWithinLimits());
  // With fiscal correction the receipt's corrected bound sum counts.
  receipt->CorrectsFiscally = true;
  receipt->Corrected = 900;
  EXPECT_EQ(line->GetUnbindedSumCorrected(true).value, 100);
  EXPECT_EQ(line->GetUnbindedSumCorrected(false).value, -200);
  // The last active binding skips closed and deleted ones.
  EXPECT_EQ(line->LastActiveBinding(), &b);
  b.Closed = true;
  EXPECT_EQ(line->LastActiveBinding(), &a);
  line->RemoveBinding(&c);
  EXPECT_EQ(line->GetBindedSum().value, 900);

  // 4.50 against 9.00: a (4.00) fits in the over-binding and goes; the
  // closed b stops the walk.
  line->SetBasicSum(TMoney(450));
  EXPECT_TRUE(line->ReleaseOverBinding());
  EXPECT_TRUE(a.Detached);
  EXPECT_EQ(line->GetBindingCount(), 1);
  EXPECT_EQ(line->GetBindedSum().value, 500);
  // b open again and a back at the end: a goes, b (5.00) is larger than
  // the remaining 0.50 and stays.
  b.Closed = false;
  a.Detached = false;
  line->AddBindingEnd(&a);
  EXPECT_TRUE(line->ReleaseOverBinding());
  EXPECT_TRUE(a.Detached);
  EXPECT_FALSE(b.Detached);
  EXPECT_EQ(line->GetUnbindedSum().value, -50);
  EXPECT_FALSE(line->ReleaseOverBinding());

  // Reset empties the bindings without telling them and clears the sums.
  line->Disballance = 70;
  line->Reset();
  EXPECT_EQ(line->GetBindingCount(), 0);
  EXPECT_EQ(line->GetBindedSum().value, 0);
  EXPECT_EQ(line->GetBasicSum().value, 0);
  EXPECT_EQ(line->OriginalSum.value, 0);
  EXPECT_EQ(line->Disballance.value, 0);
  EXPECT_FALSE(b.Detached || b.Forgotten);
}

TEST_F(PayLinesTest, ChangeAndPrefixes) {
  struct TCase {
    TPayLineType Type;
    bool Prepay;
    int64_t Original;
    int32_t ChangeFor;
    bool IsChange;
    const char* Prefix;
  } cases[] = {
      {pltCash, false, -500, 1, true, "Change"},       {pltCash, false, -500, 0, false, "Change"},
      {pltCash, false, 500, 1, false, "Paying in"},    {pltTare, true, 500, 0, false, "Repurchasing"},
      {pltCrCard, true, 500, 0, false, "Is Prepay"},   {pltCashExclude, false, 500, 0, false, "Tip"},
  };
  for (const TCase& c : cases) {
    TPayLine* pay = AddPay(1, c.Original);
    pay->PayLineType = c.Type;
    pay->IsPrepay = c.Prepay;
    pay->ChangeForCurr = c.ChangeFor;
    EXPECT_EQ(pay->GetIsChange(), c.IsChange) << c.Prefix << " " << c.Original;
    EXPECT_EQ(pay->GetPayPrefix(), c.Prefix);
  }
  TPayLine* pay = AddPay(1, -100);
  pay->ChangeForCurr = 3;
  EXPECT_EQ(pay->GetChangeCurrency(), "Dollars");
  EXPECT_EQ(pay->GetEffectiveCurrency(), Currency(3));
}

TEST_F(PayLinesTest, OwnerTextsOfPayments) {
  LocalizeInit("/nonexistent/morlex", true);
  DictList()->Items(0).AddTranslate("Room", "Zimmer", true);
  struct TCase {
    const char* Name;
    int32_t Currency;
    TPayLineType Type;
    const char* Card;
    const char* Auth;
    const char* Owner;
    bool ReceiptPrepay;
    std::string OwnerInfo, PrintOwnerInfo;  // "#" stands for the payment's UNI
  } cases[] = {
      {"hotel", 6, pltHotel, "", "12", "Smith", false, "Zimmer: 12, Smith", "Zimmer: 12, Smith"},
      {"hotel without room", 6, pltHotel, "", "", "Smith", false, " Smith", " Smith"},
      {"pay card", 2, pltPayCard, "4000", "", "Jones", false, "4000 Jones", "4000 Jones"},
      {"card", 2, pltCrCard, "4111", "", "Jones", false, "4111", "4111"},
      {"cash", 1, pltCash, "", "", "", false, "", ""},
      {"receipt prepay", 2, pltCrCard, "4111", "", "", true, "12:#:Prepayments 4111", "#:Prepayments 4111"},
      {"tare", 1, pltTare, "", "", "Lee", false, "Repurchasing Lee", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TPayLine* pay = AddPay(c.Currency, 1000);
    pay->PayLineType = c.Type;
    pay->CardNum = c.Card;
    pay->AuthCode = c.Auth;
    pay->Owner = c.Owner;
    pay->IsPrepay = c.ReceiptPrepay;
    pay->PrepayCheckUNI = c.ReceiptPrepay ? 77 : 0;
    auto expand = [&](std::string s) {
      size_t at = s.find('#');
      if (at != std::string::npos) s.replace(at, 1, std::to_string(pay->GetUNI()));
      return s;
    };
    EXPECT_EQ(pay->GetOwnerInfo(), expand(c.OwnerInfo));
    EXPECT_EQ(pay->GetPrintOwnerInfo(), expand(c.PrintOwnerInfo));
  }
  // A coupon names its dish; a payment of a charge names the charge line.
  TPayLine* coupon = AddPay(5, 0);
  coupon->PayLineType = pltOneDishOnly;
  coupon->CouponDishUNI = 999;
  EXPECT_EQ(coupon->GetOwnerInfo(), "999");
  EXPECT_EQ(coupon->GetPrintOwnerInfo(), "");
  coupon->ChargeUNI = 55;
  EXPECT_EQ(coupon->GetOwnerInfo(), "55");
  LocalizeDone();
}

TEST_F(PayLinesTest, SplittingAPaymentAndMergingItBack) {
  TPayLine* first = AddPay(1, 1000, 1000);
  TPayLine* second = AddPay(1, 400, 400);
  second->CurrLineSum = 400;
  first->CurrLineSum = 1000;
  second->SetSource(first);
  EXPECT_EQ(second->GetSource(), first);
  EXPECT_EQ(first->GetSource(), first);
  EXPECT_EQ(first->SourcePayUNI, first->GetUNI());
  EXPECT_EQ(second->SourcePayUNI, first->GetUNI());
  EXPECT_EQ(first->GetSplitLines()->GetCount(), 2);

  // A third line split from the first, then the first leaves: the others
  // take the first of them as their source.
  TPayLine* third = AddPay(1, 100, 100);
  third->SetSource(first);
  first->SetSource(nullptr);
  EXPECT_EQ(first->GetSource(), nullptr);
  EXPECT_EQ(third->GetSource(), second);
  EXPECT_EQ(second->GetSource(), second);
  EXPECT_EQ(second->GetSplitLines()->GetCount(), 2);
  third->SetSource(nullptr);
  EXPECT_EQ(second->GetSource(), nullptr);
  EXPECT_EQ(second->GetSplitLines()->GetCount(), 0);

  // Split and merged back: the first line holds the sums and is no source.
  second->SetSource(first);
  EXPECT_TRUE(second->MergeIntoSource());
  EXPECT_EQ(first->GetBasicSum().value, 1400);
  EXPECT_EQ(first->OriginalSum.value, 1400);
  EXPECT_EQ(first->NationalSum.value, 1400);
  EXPECT_EQ(first->CurrLineSum.value, 1400);
  EXPECT_EQ(second->GetBasicSum().value, 0);
  EXPECT_EQ(second->OriginalSum.value, 0);
  EXPECT_EQ(first->GetSource(), nullptr);
  EXPECT_EQ(first->SourcePayUNI, 0);
  EXPECT_EQ(first->GetSplitLines()->GetCount(), 0);
  EXPECT_FALSE(second->MergeIntoSource());
}

TEST_F(PayLinesTest, ReceiptsCurrencyLinesAndSourcesComeBackFromTheirUNIs) {
  TTestReceipt* receipt = AddReceipt();
  receipt->Seat = 2;
  TCheckCurrLine* line = receipt->AddCurrLine(1);
  TPayLine* pay = AddPay(1, 800);
  pay->SetReceipt(receipt);
  line->AddPayLine(pay, true);
  EXPECT_EQ(pay->Seat, 2);
  EXPECT_EQ(pay->iDrawer, 4);
  EXPECT_EQ(pay->GetStation(), 3);
  EXPECT_EQ(pay->iShift, 17);
  EXPECT_EQ(pay->PrintCheckUNI, receipt->GetUNI());
  EXPECT_EQ(line->GetClassName(), "TCheckCurrLine_" + std::to_string(receipt->GetUNI()));
  EXPECT_EQ(line->IndexInReceipt(), 0);
  EXPECT_EQ(line->GetPayFiscalSum().value, 800);
  // A seat of another guest is refused and changes nothing.
  TTestReceipt* other = AddReceipt();
  other->Seat = 3;
  EXPECT_THROW(pay->SetReceipt(other), EAssertionFailed);
  EXPECT_EQ(pay->GetReceipt(), receipt);
  // A currency line of another receipt is refused.
  TCheckCurrLine* foreign = other->AddCurrLine(1);
  EXPECT_THROW(pay->SetCurrLine(foreign), EAssertionFailed);

  // Attached again (as after loading), the links come from the UNIs.
  TPayLine* split = AddPay(1, 200);
  split->SetSource(pay);
  split->SetReceipt(receipt);
  split->SetCurrLine(line);
  TPayLine copy;
  copy.Assign(split);
  EXPECT_EQ(copy.GetReceipt(), nullptr);
  copy.AttachToOwner(&Sessions);
  EXPECT_EQ(copy.GetSource(), pay);
  EXPECT_EQ(copy.GetReceipt(), receipt);
  EXPECT_EQ(copy.GetCurrLine(), line);
  copy.ForgetReceipt();
  copy.SetSource(nullptr);

  // A receipt that hands its interface out by another object is found
  // through the installed look-up.
  auto* front = static_cast<TCheckItem*>(Session->Dishes()->Add(new TTestBinding));
  front->SetSession(Session);
  front->AssignNewUNI();
  static TTestReceipt* linked = nullptr;
  static TCheckItem* linkedFront = nullptr;
  linked = receipt;
  linkedFront = front;
  SetPayLineReceiptOf([](TCheckItem* item) -> IPayLineReceipt* { return item == linkedFront ? linked : nullptr; });
  TPayLine viaLink;
  viaLink.IsPrepay = false;
  viaLink.PrintCheckUNI = front->GetUNI();
  viaLink.AttachToOwner(&Sessions);
  EXPECT_EQ(viaLink.GetReceipt(), receipt);
  EXPECT_EQ(PayLineReceiptOf(front), receipt);
  SetPayLineReceiptOf(nullptr);
  EXPECT_EQ(PayLineReceiptOf(front), nullptr);
  viaLink.ForgetReceipt();

  // A receipt payment without receipt is error 2212 when attached; a
  // currency line that is not found is dropped.
  TPayLine lost;
  lost.IsPrepay = false;
  lost.CurrLineUNI = 12345;
  EXPECT_EQ(ErrorOf([&] { lost.AttachToOwner(&Sessions); }), 2212);
  EXPECT_EQ(lost.GetReceipt(), nullptr);
  lost.IsPrepay = true;
  lost.AttachToOwner(&Sessions);
  EXPECT_EQ(lost.CurrLineUNI, 0);
}

TEST_F(PayLinesTest, ValidationAndEditing) {
  TPayLine* voucher = AddPay(4, 500);
  try {
    voucher->Validate(nullptr, true);
    ADD_FAILURE() << "no error";
  } catch (const ECheckItemError& e) {
    EXPECT_EQ(e.ErrorCode, 3192);
    EXPECT_NE(std::string(e.what()).find("Currency \"Voucher\" restrict to recept."), std::string::npos);
    EXPECT_EQ(e.Details->Sifr, 4);
  }
  voucher->CardNum = "77";
  EXPECT_NO_THROW(voucher->Validate(nullptr, true));

  struct TCase {
    const char* Name;
    bool Prepay, Printed;
    int64_t Basic;
    TPayLineType Type;
    tTransactionStatus Status;
    TAuType Auth;
    tBankTransactionType Bank;
    bool Editable;
  } cases[] = {
      {"payment", false, false, 500, pltCash, tsNoTransaction, atAuto, bttPay, true},
      {"unprinted prepay", true, false, 500, pltCash, tsNoTransaction, atAuto, bttPay, false},
      {"printed prepay", true, true, 500, pltCash, tsNoTransaction, atAuto, bttPay, true},
      {"printed prepay of 0", true, true, 0, pltCash, tsNoTransaction, atAuto, bttPay, false},
      {"encashment", false, false, 500, pltCash, tsNoTransaction, atAuto, bttEncashment, false},
      {"authorised card", false, false, 500, pltCrCard, tsAuthorized, atTerminal, bttPay, true},
      {"voided terminal card", false, false, 500, pltCrCard, tsVoided, atTerminal, bttPay, false},
      {"voided voice card", false, false, 500, pltCrCard, tsVoided, atVoice, bttPay, true},
  };
  for (const TCase& c : cases) {
    TPayLine* pay = AddPay(1, c.Basic);
    pay->IsPrepay = c.Prepay;
    pay->PrintedPrepay = c.Printed;
    pay->PayLineType = c.Type;
    pay->TransactionStatus = c.Status;
    pay->AuthType = c.Auth;
    pay->BankTransactionType = c.Bank;
    EXPECT_EQ(pay->IsEditable(), c.Editable) << c.Name;
  }
  // Nothing on a closed currency line.
  TTestReceipt* receipt = AddReceipt();
  TCheckCurrLine* line = receipt->AddCurrLine(1);
  TPayLine* pay = AddPay(1, 100);
  pay->SetReceipt(receipt);
  line->AddPayLine(pay, true);
  EXPECT_TRUE(pay->IsEditable());
  receipt->PrintError = true;
  EXPECT_TRUE(line->IsClosed());
  EXPECT_FALSE(pay->IsEditable());
}

TEST_F(PayLinesTest, CurrencyLineTestsForChangeCompatibilityAndLimits) {
  TTestReceipt* receipt = AddReceipt();
  TCheckCurrLine* line = receipt->AddCurrLine(3);
  TPayLine* pay = AddPay(3, 1000, 1500);
  line->AddPayLine(pay, false);
  EXPECT_EQ(line->MostPercent(), TPercent(5000));
  EXPECT_TRUE(line->IsCompatibleWith(Currency(1)));
  EXPECT_FALSE(line->IsCompatibleWith(Currency(5)));
  // The line's test decides only where payments share every dish.
  const struct {
    int32_t Currency, BindingMode;
    bool Compatible;
  } mixes[] = {{1, 1, true}, {5, 1, false}, {5, 0, true}, {5, 2, true}, {1, 0, true}};
  for (const auto& m : mixes)
    EXPECT_EQ(AreCurrenciesCompatible(line, Currency(m.Currency), m.BindingMode), m.Compatible)
        << m.Currency << " in mode " << m.BindingMode;
  EXPECT_FALSE(AreCurrenciesCompatible(line, nullptr, 0));
  // Change is restricted on a currency that says so, unless the currency
  // serves returns and the line shows a prepayment.
  ASSERT_TRUE(Currency(3)->GetFlag(cfRestrictChangeOnThisInPay));
  EXPECT_TRUE(line->RestrictChange());
  Currency(3)->FUseForReturn = true;
  EXPECT_FALSE(line->RestrictChange());
  Currency(3)->FUseForReturn = false;
  EXPECT_FALSE(line->HasTipCharge());
  EXPECT_FALSE(line->IsOneDishPayment());
  // Change in the currency with the line's owner text.
  TPayLine* change = AddPay(1, -200);
  change->ChangeForCurr = 3;
  change->SetReceipt(receipt);
  EXPECT_TRUE(line->ChangeExists());
  change->ChangeForOwnerInfo = "other";
  EXPECT_FALSE(line->ChangeExists());
  // Half of the receipt's sum at most, per dish, less what is bound.
  receipt->SumForMaxPercent = 3000;
  receipt->DishPayable = 2000;
  EXPECT_EQ(line->LimitedPaySum(TMoney(5000)).value, 0);  // no dish in the order to pay for
  TDish* dish = static_cast<TDish*>(Session->Dishes()->Add(new TDish));
  dish->SetSession(Session);
  dish->AssignNewUNI();
  EXPECT_EQ(line->LimitedPaySum(TMoney(5000)).value, 1500);
  EXPECT_EQ(line->LimitedPaySum(TMoney(1000)).value, 1000);
}

// The record payment interfaces exchange: written at its offsets, read back
// with every length byte kept within its field.
TEST_F(PayLinesTest, ExtraInformationRecord) {
  TPayLine* pay = AddPay(2, 1000);
  const std::string card60 = "123456789012345678901234567890123456789012345678901234567890";
  pay->CardNum = card60;
  pay->InputType = itMagCard;
  pay->AddByInterface = 9;
  pay->ExpDate = 2712;
  pay->TransactionID = 0x01020304;
  pay->AuthCode = "A77";
  pay->Track2 = "T2";
  pay->AccountIdent = 0x1122334455667788LL;
  pay->Owner = "Smith";
  pay->iTerminal = 3;
  pay->SetExtTransactionInfo("ext");
  pay->TransactionStatus = tsConfirmed;
  pay->AuthType = atTerminal;
  pay->TerminalPrintDetailIdent = 6;
  pay->BankTransactionType = bttTip;
  pay->PrintedDocUNI = 8;
  pay->Flags.Include(plfDeleteWithoutTA);
  TPayExtraInfoRecord record = pay->ExportExtraInfo();
  auto int32At = [&](size_t at) {
    return int32_t(uint32_t(record[at]) | uint32_t(record[at + 1]) << 8 | uint32_t(record[at + 2]) << 16 |
                   uint32_t(record[at + 3]) << 24);
  };
  EXPECT_EQ(int32At(1105), pay->GetUNI());
  EXPECT_EQ(int32At(1113), 2);
  EXPECT_EQ(int32At(61), 0x01020304);
  EXPECT_EQ(record[0], itMagCard);
  EXPECT_EQ(record[5], 51);
  EXPECT_EQ(record[1123], 9);
  EXPECT_EQ(record[1122], 1);
  EXPECT_EQ(record[1117], bttTip);
  EXPECT_EQ(record[587], 5);

  TPayLine back;
  back.ImportExtraInfo(record);
  EXPECT_EQ(back.CardNum, card60);
  EXPECT_EQ(back.InputType, itMagCard);
  EXPECT_EQ(back.AddByInterface, 9);
  EXPECT_EQ(back.MInterface, 9);
  EXPECT_EQ(back.ExpDate, 2712);
  EXPECT_EQ(back.AuthCode, "A77");
  EXPECT_EQ(back.Track2, "T2");
  EXPECT_EQ(back.AccountIdent, 0x1122334455667788LL);
  EXPECT_EQ(back.Owner, "Smith");
  EXPECT_EQ(back.GetExtTransactionInfo(), "ext");
  EXPECT_EQ(back.TransactionStatus, tsConfirmed);
  EXPECT_EQ(back.AuthType, atTerminal);
  EXPECT_EQ(back.BankTransactionType, bttTip);
  EXPECT_EQ(back.PrintedDocUNI, 8);
  EXPECT_EQ(back.TerminalPrintDetailIdent, 6);
  EXPECT_TRUE(back.Flags.Contains(plfDeleteWithoutTA));

  // 51 characters: no second part, whatever the record's tail holds.
  pay->CardNum = card60.substr(0, 51);
  record = pay->ExportExtraInfo();
  EXPECT_EQ(record[1123], 0);
  record[1123] = 1;
  record[1124] = 'X';
  back.ImportExtraInfo(record);
  EXPECT_EQ(back.CardNum, card60.substr(0, 51) + "X");
  pay->CardNum = card60.substr(0, 50);
  record = pay->ExportExtraInfo();
  record[1123] = 3;
  back.ImportExtraInfo(record);
  EXPECT_EQ(back.CardNum, card60.substr(0, 50));
  // A length byte larger than its field reads only the field.
  record[1123] = 0;
  record[5] = 255;
  back.ImportExtraInfo(record);
  EXPECT_EQ(back.CardNum.size(), 51u);
  // A record of another size or with an unknown value is refused, changing nothing.
  std::vector<uint8_t> shortRecord(record.begin(), record.begin() + 100);
  EXPECT_THROW(back.ImportExtraInfo(shortRecord), EConvertError);
  record[1103] = 200;
  back.Owner = "kept";
  EXPECT_THROW(back.ImportExtraInfo(record), EConvertError);
  EXPECT_EQ(back.Owner, "kept");
}

// Payments stored as lines of their session, card payments with their
// "PaymentsExtra" row, in a real SQLite file.
class PayLineStorageTest : public PayLinesTest {
 protected:
  void SetUp() override {
    PayLinesTest::SetUp();
    InitOrderSessions();
    InitPayLineStorage();
    Path = (std::filesystem::temp_directory_path() / ("qv_paylines_" + std::to_string(::getpid()) + ".sqlite"))
               .string();
    File = std::make_unique<ordertest::TSqliteOrderFile>(Path);
    const std::vector<std::string> order = {"Visit", "Carvane", "OrderIdent"};
    File->CreateTable("OrderSessions", TOrderSession::ClassInfo(), order);
    File->CreateTable("Payments", TPayLine::ClassInfo(), {"Visit", "Carvane", "OrderIdent", "SessionUNI"});
    File->Exec(
        "CREATE TABLE PaymentsExtra (Visit, Carvane, OrderIdent, PayUNI, CardNum, ExpDate, AuthCode, Track2, "
        "AccountIdent, Owner, TransactionID, AuthType, TransactionStatus, ExtTransactionInfo, DBSTATUS)");
    for (const char* t : {"OrderSessions", "Payments", "PaymentsExtra"}) {
      auto* p = new ordertest::TSqliteTableProvider(*File, t);
      RegisterDataProvider(t, p);
      Providers.push_back(p);
    }
  }
  void TearDown() override {
    for (TDataProvider* p : Providers) delete p;
    File.reset();
    std::filesystem::remove(Path);
    DonePayLineStorage();
    PayLinesTest::TearDown();
  }
  std::string Path;
  std::unique_ptr<ordertest::TSqliteOrderFile> File;
  std::vector<TDataProvider*> Providers;
};

TEST_F(PayLineStorageTest, CardPaymentsKeepTheirExtraRow) {
  TOrderSessions stored;
  stored.OrderIdent = 7;
  stored.Visit = 31;
  auto* session = static_cast<TOrderSession*>(stored.Add(new TOrderSession));
  auto addPay = [&](int32_t currency, TPayLineType type) {
    auto* pay = static_cast<TPayLine*>(session->GetLines()->Add(new TPayLine));
    pay->SetSession(session);
    pay->AssignNewUNI();
    pay->SetCurrency(Currency(currency));
    pay->PayLineType = type;
    pay->OriginalSum = 1000;
    return pay;
  };
  TPayLine* card = addPay(2, pltCrCard);
  card->CardNum = "4111111111111111";
  card->Track2 = "4111111111111111=2712";
  card->AuthCode = "A1";
  card->TransactionStatus = tsAuthorized;
  TPayLine* cash = addPay(1, pltCash);
  cash->AuthType = atError;
  SaveList(session->GetLines(), TPayLine::ClassInfo(), stored.ContainerKey(), "", {"SessionUNI"}, {session->GetUNI()});
  EXPECT_EQ(File->Scalar("SELECT COUNT(*) FROM Payments WHERE SessionUNI = " + std::to_string(session->GetUNI())), 2);
  EXPECT_EQ(File->Scalar("SELECT COUNT(*) FROM PaymentsExtra"), 1);
  EXPECT_EQ(File->Scalar("SELECT PayUNI FROM PaymentsExtra"), card->GetUNI());
  EXPECT_EQ(File->Scalar("SELECT TransactionStatus FROM PaymentsExtra"), tsAuthorized);

  TOrderSessions loaded;
  loaded.OrderIdent = 7;
  loaded.Visit = 31;
  auto* into = static_cast<TOrderSession*>(loaded.Add(new TOrderSession));
  into->SetUNI(session->GetUNI());
  LoadList(into->GetLines(), TPayLine::ClassInfo(), loaded.ContainerKey(), 0, into, {"SessionUNI"},
           {into->GetUNI()});
  ASSERT_EQ(into->GetLines()->GetCount(), 2);
  auto* back = static_cast<TPayLine*>(into->GetLines()->FindByUNI(card->GetUNI()));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->Track2, "4111111111111111=2712");
  EXPECT_EQ(back->AuthCode, "A1");
  EXPECT_EQ(back->TransactionStatus, tsAuthorized);
  // Cash without extended information is authorised automatically.
  auto* backCash = static_cast<TPayLine*>(into->GetLines()->FindByUNI(cash->GetUNI()));
  ASSERT_NE(backCash, nullptr);
  EXPECT_EQ(backCash->AuthType, atAuto);

  // A receipt payment without its receipt is not saved.
  TPayLine* orphan = addPay(1, pltCash);
  orphan->IsPrepay = false;
  int32_t code = ErrorOf([&] {
    SaveList(session->GetLines(), TPayLine::ClassInfo(), stored.ContainerKey(), "", {"SessionUNI"},
             {session->GetUNI()});
  });
  EXPECT_EQ(code, 2212);
}

}  // namespace paylines_test
}  // namespace
}  // namespace qv
