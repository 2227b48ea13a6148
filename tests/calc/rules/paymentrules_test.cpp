// The rules of payments over the calculation tests' catalogue, a real order
// of the order model and the cached calculator's sums: a currency's minimum,
// the bans of the order's type and category, card-reader receipts, one-dish
// currencies, payments as discounts, change restricted to what the
// calculation lets the currency pay, return orders, and prepayments.
#include <gtest/gtest.h>

#include <functional>

#include "calc/calc_fixture.h"
#include "calc/rules/suithandlers.h"
#include "calc/rules/suitorder.h"
#include "orders/cashstate.h"

namespace qv {
namespace {
namespace paymentrules_test {

using calctest::TOrderBuilder;
using namespace calctest;

// Take away bans the card, category "Restaurant" bans vouchers. Reasons:
// 1 Advance (a prepayment reason), 2 Float (not one). Parameter 44 (how
// prepayments are accounted) starts at 0.
class PaymentRulesTest : public calctest::CalcTest {
 protected:
  // The three kinds of ban share one table and differ by BANTYPE: 1 bars a currency for an order
  // type, 2 for an order category, 3 for a defaulter type. ITEMIDENT is therefore read against a
  // different table for each kind. The last row bars currency 2 for late payers as well, yet the
  // bank card case below expects it to pass, because it isn't paid through a card interface.
  std::string ExtraCatalogue() override {
    return std::string(kDiscountCatalogue) +
           "INSERT INTO CURRENCIESBANS (ITEMIDENT, CURRENCY, BANTYPE, DBSTATUS) VALUES (2, 2, 1, 0), (1, 4, 2, 0);\n"
           "INSERT INTO DEPOSITCOLLECTREASONS (SIFR, NAME, CODE, STATUS, FLAGS, CASHIN, CASHOUT, CARDDEPOSIT,\n"
           "  CARDWITHDRAWAL, UNDISTRMARKUP, COT, USEOFADVANCECURRENCY, DBSTATUS) VALUES\n"
           "  (1, 'Advance', 1, 3, 48, 1, 0, 1, 0, 0, 0, 0, 0), (2, 'Float', 2, 3, 32, 1, 0, 0, 0, 0, 0, 0, 0);\n"
           "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, "
           "STRINGVALUE,\n"
           "  ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES\n"
           "  (44, 'Prepay accounting', 1, 'PrepayAccounting', 1, 0, 0, '', '', 0, 0, 0, 0, 0, 0);\n"
           // Bonus points reach no fiscal receipt; a club card is paid through
           // a card interface and is banned for late payers.
           "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, ROUNDRULE, LASTPAYROUNDRULE,\n"
           "  ROUNDMETHOD, FLAGS, MAXPERCENT, USEBONUSPERCENT, FISCREGUNFISCTYPE, MINTERFACE, DBSTATUS) VALUES\n"
           "  (5, 'Bonus', 5, 3, 1, 1, 0, 0, 0, 0, 10000, 10000, 1, 0, 0),\n"
           "  (6, 'Club card', 6, 3, 2, 1, 0, 0, 0, 0, 10000, 10000, 0, 7, 0);\n"
           "INSERT INTO DEFAULTERTYPES (SIFR, NAME, CODE, STATUS, FLAGS, DBSTATUS) VALUES\n"
           "  (1, 'Late payers', 1, 3, 0, 0);\n"
           "INSERT INTO CURRENCIESBANS (ITEMIDENT, CURRENCY, BANTYPE, DBSTATUS) VALUES (1, 6, 3, 0), (1, 2, 3, 0);\n";
  }
  // These must equal the SIFR values of the rows inserted above, since the cases look the
  // currencies up by them and the order's Defaulter is compared with the ban's ITEMIDENT.
  static constexpr int32_t kBonus = 5, kClubCard = 6, kLatePayers = 1;

  // What a case changes of the world before it asks; undone after.
  struct TWorld {
    TOrderBuilder& B;
    TOrderSession* Session;
    // The catalogue's own object, shared by all cases of a test, not a copy made for the case. An
    // edit to it outlives the order, which is why Run saves and restores its fields.
    TCurrency* Currency;
    tPrintCheckItem* Receipt;
  };
  using TEdit = std::function<void(TWorld&)>;

  // A soup of 4.50 on seat 0 with an open receipt there; the case's edit;
  // then the question to a handler of the order with its sessions.
  template <class TAsk>
  void Run(const char* what, int32_t currency, const TEdit& edit, const TAsk& ask, int32_t code,
           const std::string& text) {
    TCurrency* c = Currency(currency);
    // Taken before the edit can touch the currency. Only the fields in TSaved are covered: a case
    // that changes anything else, such as a parameter, the currency's type or its prepayment
    // reason, needs its test to put that back.
    const TSaved saved = SavedFields(c);
    {
      // The inner block ends the life of the handler, the view and the order before the currency
      // is restored, so none of them sees its fields change back.
      TOrderBuilder b(1, 256, 2);
      TOrderSession* session = b.Session();
      b.Dish(session, kSoup);
      tPrintCheckItem* receipt = b.Receipt(session);
      receipt->SetState(disOpened, false);
      TWorld world{b, session, c, receipt};
      // The edit comes before the view and the handler are made, so the question is put to an
      // order that already has its payments, flags and receipts. A null edit leaves the plain
      // world: one soup, one open receipt, nothing paid.
      if (edit) edit(world);
      // The cash state must name the same order as the view does, as the handler is given both.
      State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
      std::unique_ptr<ICashStateOrder> view = MakeOrderView(b.Order, &b.Sessions);
      TSuitHandler handler(State, view.get(), {});
      // The question must be asked first, because the two checks after it read the failure this
      // call left in the handler. Code 0 stands for "allowed", so a refusal that leaves no failure
      // can't be written as a case and is tested outside Run.
      EXPECT_EQ(ask(handler, c), code == 0) << what;
      EXPECT_EQ(rulestest::FailureCode(handler), code) << what;
      EXPECT_EQ(rulestest::FailureText(handler), text) << what;
    }
    Restore(c, saved);
  }
  // The fields the cases change.
  struct TSaved {
    // A case that edits another field of the currency must add it here, in SavedFields and in
    // Restore, or the change leaks into the cases after it.
    TMoney MinimalAmount;
    TCurrencyFlags Flags;
    bool UseForReturn;
    TLinkToDiscount TipCharge;
    TLinkToClassification Group;
    TPercent MaxPercent;
    TLinkToDiscountPayment CalcAsDiscount;
  };
  // The values fill TSaved by position, so their order must follow the order of its fields.
  static TSaved SavedFields(TCurrency* c) {
    return {c->FMinimalAmount, c->GetFlags(),          c->FUseForReturn,        c->FTipCharge,
            c->GetGroup(),     c->GetMaxPercent(), c->GetCalcAsDiscount()};
  }
  static void Restore(TCurrency* c, const TSaved& s) {
    c->FMinimalAmount = s.MinimalAmount;
    c->SetFlags(s.Flags);
    c->FUseForReturn = s.UseForReturn;
    c->FTipCharge = s.TipCharge;
    c->SetGroup(s.Group);
    c->SetMaxPercent(s.MaxPercent);
    c->SetCalcAsDiscount(s.CalcAsDiscount);
  }
  // A loaded order takes flags while its visit is edited.
  static void AddFlag(TWorld& w, tOrderFlag flag) {
    w.B.EditVisit();
    // SetFlags replaces the whole set, so the new flag is added to the flags the order already
    // has.
    w.B.Order->SetFlags(w.B.Order->GetFlags().Include(flag));
  }
  // A currency that takes prepayments pays every classification.
  static void SetGroup(TWorld& w, int32_t group) {
    w.Currency->SetAllowPrepays(false);
    w.Currency->SetGroup(TLinkToClassification(group));
  }
  // A payment on the open receipt, then the order calculated as the cash
  // desk does after each payment.
  void PaidOnReceipt(TWorld& w, int32_t currency, int64_t amount) {
    // Repeated calls add up: 3.00 in cash and then 3.00 in bonus points make 6.00 paid against a
    // soup of 4.50, which leaves 1.50 to give back.
    w.B.Pay(w.Session, currency, amount, 0, w.Receipt);
    Calculate(w.B);
  }
  // A prepayment the receipt's currency line of its currency holds;
  // fromReceipt: printed on a prepayment receipt of its own.
  static TPayLine* Prepaid(TWorld& w, int32_t currency, int64_t amount, bool fromReceipt = false) {
    // Unlike PaidOnReceipt, the line is made without a receipt and then attached to the receipt's
    // line for that currency, and the helper does no calculation of its own.
    TPayLine* prepay = w.B.Pay(w.Session, currency, amount);
    // Used by the cases about change from a fiscal prepayment. Without it the prepayment isn't
    // tied to a fiscal receipt of its own, as in the cases with 3.00 prepaid.
    if (fromReceipt) prepay->PrepayCheckUNI = 77;
    w.Receipt->GetOrAddCurrLine(Currency(currency), "", true)->AddPayLine(prepay, true);
    return prepay;
  }
  // Bottles the guest brought back, paid out on the receipt.
  static void Tare(TWorld& w, int64_t amount) {
    // The amount is positive although the money goes to the guest; the line's type alone marks it
    // as tare. Cases call this after PaidOnReceipt, so the order was last calculated without the
    // tare.
    w.B.Pay(w.Session, kCash, amount, 0, w.Receipt)->PayLineType = pltTare;
  }
  // Zero in a case means that no reason is given and becomes null, which leaves only the
  // currency's own reason to be checked.
  static TReferentItem* Reason(int32_t ident) { return ident ? FindReferentItem(146, ident, true) : nullptr; }
};

TEST_F(PaymentRulesTest, APaymentInACurrencyFollowsTheOrderTheReceiptAndWhatTheCalculationLetsItPay) {
  struct TCase {
    const char* What;
    int32_t Currency, Seat;
    // In hundredths, so 450 is exactly the price of the soup and 500 asks for 0.50 too much.
    int64_t Amount;
    bool Change;
    TEdit Edit;
    int32_t Code;
    const char* Text;
  } const cases[] = {
      {"cash on the open receipt", kCash, 0, 450, false, nullptr, 0, ""},
      {"the card for take away", kCard, 0, 450, false,
       [](TWorld& w) { w.B.Order->SetCOT(kTakeAway); }, 3151, "Unsuitable for order type"},
      {"the card dining in", kCard, 0, 450, false, nullptr, 0, ""},
      {"vouchers in the restaurant's category", kVoucher, 0, 450, false, nullptr, 3152,
       "Unsuitable for order category"},
      {"below the minimum", kCash, 0, 450, false, [](TWorld& w) { w.Currency->FMinimalAmount = TMoney(1000); }, 3033,
       "Amount of the order less than 10.00"},
      {"at the minimum", kCash, 0, 1000, false, [](TWorld& w) { w.Currency->FMinimalAmount = TMoney(1000); }, 0, ""},
      {"restricted receipt without the card reader", kCash, 0, 450, false,
       [](TWorld& w) { w.Currency->SetFlag(cfRestrictRecept, true); }, 3106, "Restrict recept"},
      {"restricted receipt as change", kCash, 0, 450, true,
       [](TWorld& w) { w.Currency->SetFlag(cfRestrictRecept, true); }, 0, ""},
      {"no change: above what it may pay", kCash, 0, 500, false,
       [](TWorld& w) { w.Currency->SetFlag(cfRestrictChangeOnThisInPay, true); }, 3062,
       "Maximal pay is 4.50. No changes for this currency."},
      {"no change: up to what it may pay", kCash, 0, 450, false,
       [](TWorld& w) { w.Currency->SetFlag(cfRestrictChangeOnThisInPay, true); }, 0, ""},
      {"no change but a tip charge takes it", kCash, 0, 500, false,
       [](TWorld& w) {
         // The 5.00 offered is 0.50 above the 4.50 due, which the flag alone would refuse with
         // 3062. With a service charge as the tip charge the excess has somewhere to go, so no
         // change arises.
         w.Currency->SetFlag(cfRestrictChangeOnThisInPay, true);
         w.Currency->FTipCharge = TLinkToDiscount(kService);
       },
       0, ""},
      // A discount is no tip: the change stays restricted.
      {"no change and a discount as the tip charge", kCash, 0, 500, false,
       [](TWorld& w) {
         w.Currency->SetFlag(cfRestrictChangeOnThisInPay, true);
         w.Currency->FTipCharge = TLinkToDiscount(kTipDiscount);
       },
       3062, "Maximal pay is 4.50. No changes for this currency."},
      // A card limited to cold dishes gives no change, and may pay nothing of a soup.
      {"a group with none of the order's dishes", kCard, 0, 450, false, [](TWorld& w) { SetGroup(w, kCold); }, 3062,
       "Maximal pay is 0.00. No changes for this currency."},
      {"a limited currency that may pay a part", kCash, 0, 450, false,
       [](TWorld& w) { w.Currency->SetMaxPercent(TPercent(5000)); }, 0, ""},
      {"a payment as a discount beside a discount of a payment", kCash, 0, 450, false,
       [](TWorld& w) {
         // Both halves are needed for the failure: the currency counts as a discount, and the
         // order already holds a discount line whose source is a payment.
         w.Currency->SetCalcAsDiscount(TLinkToDiscountPayment(kTenPercent));
         w.B.DiscountLine(w.Session, kTenPercent, 0, chsPay);
       },
       3544, "It is forbidden to simultaneously use in one order payment as a discount and a discount added with payment"},
      {"a return order and a currency not for returns", kCash, 0, 450, false,
       [](TWorld& w) { AddFlag(w, ofInverted); }, 3459,
       "Flag \"Use for return\" is off"},
      {"a return order and a currency for returns", kCash, 0, 450, false,
       [](TWorld& w) {
         // The flag turns the order into a return order. The case before this one is the same
         // without FUseForReturn and is refused, so the currency's flag alone decides.
         AddFlag(w, ofInverted);
         w.Currency->FUseForReturn = true;
       },
       0, ""},
  };
  for (const TCase& c : cases)
    Run(c.What, c.Currency, c.Edit,
        [&](TSuitHandler& h, TCurrency* currency) {
          // Change is passed as the case gives it, apart from the sign of the amount. The
          // restricted-receipt pair relies on this: the same 4.50 fails with 3106 as a payment and
          // passes as change.
          return h.CanPayWithCurrency(currency, c.Seat, c.Change, TMoney(c.Amount));
        },
        c.Code, c.Text);
  // Nothing is paid on a seat without an open receipt, and that is no failure.
  TOrderBuilder b(1, 256, 2);
  // The dish sits on seat 1 and no receipt is opened, so there is nothing to pay on. This is built
  // by hand because Run opens a receipt on seat 0.
  b.Dish(b.Session(), kSoup, TOrderBuilder::kOne, 1);
  State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
  std::unique_ptr<ICashStateOrder> view = MakeOrderView(b.Order, &b.Sessions);
  TSuitHandler handler(State, view.get(), {});
  // A caller can't take false to mean that there is an error to show: here the answer is false and
  // the failure code stays 0.
  EXPECT_FALSE(handler.CanPayWithCurrency(Currency(kCash), 1, false, TMoney(450)));
  EXPECT_EQ(rulestest::FailureCode(handler), 0);
  // Outside an order and for what is no currency: refused without a failure.
  TSuitHandler outside(State, nullptr, {});
  EXPECT_FALSE(outside.CanPayWithCurrency(Currency(kCash), 0, false, TMoney(100)));
  EXPECT_EQ(rulestest::FailureCode(outside), 0);
  // A deposit reason is passed where the currency belongs, with no order behind the handler. It
  // must be turned down, not treated as a currency.
  EXPECT_FALSE(outside.CanAddPrepayment(Reason(1), nullptr, false, 0, TMoney(100)));
}

TEST_F(PaymentRulesTest, ChangeAndTheMixOfCurrenciesOnTheReceiptFollowTheirFlagsAndWhatTheSeatOwesBack) {
  struct TCase {
    const char* What;
    int32_t Currency;
    // The sign gives the direction: above zero is paid in, below zero is given back. Zero names no
    // sum, but while the seat is owed money it still asks whether this currency may serve as
    // change.
    int64_t Amount;
    TEdit Edit;
    int32_t Code;
    const char* Text;
  } const cases[] = {
      // Proportional binding spreads each payment over every dish.
      {"cash beside bonus points, proportional binding", kCash, 100,
       [this](TWorld& w) {
         // Must be set before the payment, since PaidOnReceipt calculates the order at once under
         // the binding then in force. With 1, bonus points and cash would share the same dish, and
         // only the points stay off the fiscal receipt, so the two can't be mixed.
         SetParam(354, 1);
         PaidOnReceipt(w, kBonus, 200);
       },
       3498, "Incompatible with \"Bonus\"(5)"},
      {"cash beside bonus points, sequential binding", kCash, 100, [this](TWorld& w) { PaidOnReceipt(w, kBonus, 200); },
       0, ""},
      {"cash beside cash, proportional binding", kCash, 100,
       [this](TWorld& w) {
         // The binding is proportional as before, but both payments are in one currency, so there
         // is no mix to refuse.
         SetParam(354, 1);
         PaidOnReceipt(w, kCash, 200);
       },
       0, ""},
      {"change from a card prepayment, not for returns", kCard, 100, [](TWorld& w) { Prepaid(w, kCard, 300); }, 3491,
       "Flag \"Use for return\" is off"},
      {"change from a card prepayment, for returns", kCard, 100,
       [](TWorld& w) {
         // The prepayment is in the very currency asked about, and that is what calls for the
         // return flag. The next case prepays in cash and asks about the card, which passes
         // without it.
         Prepaid(w, kCard, 300);
         w.Currency->FUseForReturn = true;
       },
       0, ""},
      {"a cash prepayment and the card", kCard, 100, [](TWorld& w) { Prepaid(w, kCash, 300); }, 0, ""},
      // The card took 6.00 of 4.50: 1.50 is left to give back, by card only.
      {"more back than the card's surplus", kCard, -200, [this](TWorld& w) { PaidOnReceipt(w, kCard, 600); }, 3139,
       "The maximal amount of change is 1.50."},
      {"the card's surplus back", kCard, -150, [this](TWorld& w) { PaidOnReceipt(w, kCard, 600); }, 0, ""},
      {"cash after the card took too much", kCash, 100, [this](TWorld& w) { PaidOnReceipt(w, kCash, 0); }, 0, ""},
      {"cash after the card's surplus", kCash, 100, [this](TWorld& w) { PaidOnReceipt(w, kCard, 600); }, 3077,
       "Can not pay change with prepay."},
      // Dollars that give no change: the seat's 0.50 back, asked as 0 or as a sum.
      {"change in a currency that gives none", kDollar, 0,
       [this](TWorld& w) {
         // Cash of 5.00 against 4.50 leaves 0.50 to give back. The amount of 0 is asked with the
         // change argument false, and the currency is still refused as change.
         w.Currency->SetFlag(cfRestrictThisInChange, true);
         PaidOnReceipt(w, kCash, 500);
       },
       3063, "Currency is not allowed in change"},
      {"a sum back in a currency that gives none", kDollar, -50,
       [this](TWorld& w) {
         w.Currency->SetFlag(cfRestrictThisInChange, true);
         PaidOnReceipt(w, kCash, 500);
       },
       3063, "Currency is not allowed in change"},
      {"tare back in a currency for returns", kDollar, -40,
       [this](TWorld& w) {
         // The ban on change stays on, yet 0.40 may go back: it is within the 3.00 of tare, and
         // the currency is for returns.
         w.Currency->SetFlag(cfRestrictThisInChange, true);
         w.Currency->FUseForReturn = true;
         PaidOnReceipt(w, kCash, 500);
         Tare(w, 300);
       },
       0, ""},
      {"more back than the tare", kDollar, -400,
       [this](TWorld& w) {
         // The limit is the tare alone: 4.00 is compared with 3.00, and the 0.50 of surplus cash
         // isn't added to it, as this currency may not give change.
         w.Currency->SetFlag(cfRestrictThisInChange, true);
         w.Currency->FUseForReturn = true;
         PaidOnReceipt(w, kCash, 500);
         Tare(w, 300);
       },
       3139, "The maximal amount of change is 3.00."},
      {"more back than the seat is owed", kCash, -100, [this](TWorld& w) { PaidOnReceipt(w, kCash, 500); }, 3139,
       "The maximal amount of change is 0.50."},
      {"all the seat is owed", kCash, -50, [this](TWorld& w) { PaidOnReceipt(w, kCash, 500); }, 0, ""},
      {"a sum back while nothing is owed", kCash, -100, nullptr, 3139, "The maximal amount of change is 0.00."},
      // The seat is owed 0.50: which currency may pay it out.
      {"bonus points as change of cash", kBonus, 0, [this](TWorld& w) { PaidOnReceipt(w, kCash, 500); }, 3471,
       "Fiscal change needed"},
      {"dollars as change of cash", kDollar, 0, [this](TWorld& w) { PaidOnReceipt(w, kCash, 500); }, 0, ""},
      {"bonus points as change where tare was paid", kBonus, 0,
       [this](TWorld& w) {
         // The cash leaves 0.50 to give back, for which points are refused with 3471 in the case
         // without tare. The tare line is the only difference, and it lifts the demand for fiscal
         // change.
         PaidOnReceipt(w, kCash, 500);
         Tare(w, 100);
       },
       0, ""},
      {"dollars as change of bonus points", kDollar, 0,
       [this](TWorld& w) {
         // The order of payment matters: cash covers 3.00 first and the points bring the total to
         // 6.00, so the 1.50 over is expected back in a currency that is not fiscal. Dollars are,
         // and fail with 3472.
         PaidOnReceipt(w, kCash, 300);
         PaidOnReceipt(w, kBonus, 300);
       },
       3472, "Unfiscal change needed"},
      {"dollars as change of a fiscal prepayment", kDollar, 0, [](TWorld& w) { Prepaid(w, kCash, 500, true); }, 3473,
       "A change from fiscal prepayment can only be given an same currency"},
      {"cash as change of a fiscal prepayment in cash", kCash, 0, [](TWorld& w) { Prepaid(w, kCash, 500, true); }, 0,
       ""},
      // Late payers may not pay by club card; bans name card-interface currencies only.
      {"a club card of a late payer", kClubCard, 450, [](TWorld& w) { w.B.Order->Defaulter = kLatePayers; }, 3343,
       "Unsuitable for defaulter type"},
      {"a club card of another guest", kClubCard, 450, nullptr, 0, ""},
      {"a bank card of a late payer", kCard, 450, [](TWorld& w) { w.B.Order->Defaulter = kLatePayers; }, 0, ""},
  };
  for (const TCase& c : cases) {
    Run(c.What, c.Currency, c.Edit,
        [&](TSuitHandler& h, TCurrency* currency) {
          // The change argument follows from the sign, so -150 is asked as change and 0 as a
          // payment.
          return h.CanPayWithCurrency(currency, 0, c.Amount < 0, TMoney(c.Amount));
        },
        c.Code, c.Text);
    // Run restores the currency but no parameters, so proportional binding from one case would
    // otherwise carry over into the next.
    SetParam(354, 0);
  }
}

TEST_F(PaymentRulesTest, APrepaymentNeedsNoIntentReceiptAUsableReasonAndACurrencyThatTakesPrepayments) {
  struct TCase {
    const char* What;
    // Accounting is the value given to parameter 44; 2 is the one the failure text calls "As
    // Deposit". A Reason of 0 means none is passed.
    int32_t Currency, Reason, Accounting;
    TEdit Edit;
    int32_t Code;
    const char* Text;
  } const cases[] = {
      {"cash", kCash, 0, 0, nullptr, 0, ""},
      {"cash for a prepayment reason", kCash, 1, 0, nullptr, 0, ""},
      {"a reason that is no prepayment reason", kCash, 2, 0, nullptr, 3452, "Flag \"Prepayment Reason\" is off"},
      {"the currency's own reason is asked too", kCash, 0, 0,
       [](TWorld& w) { w.Currency->FPrepayReason = TLinkToDepositCollectReason(2); }, 3452,
       "Flag \"Prepayment Reason\" is off"},
      {"an intent receipt", kCash, 0, 0,
       [](TWorld& w) {
         // A second receipt beside the open one. The stage and the fixed state make it an intent
         // receipt, and its mere presence in the order blocks a prepayment in cash that would
         // otherwise pass.
         tPrintCheckItem* intent = w.B.Receipt(w.Session, 1);
         intent->IntentReceiptStage = irsFirstStage;
         intent->SetState(disFixed, false);
       },
       2238, "Exists intent receipt"},
      {"prepayments off", kCash, 0, 0, [](TWorld& w) { w.Currency->SetAllowPrepays(false); }, 3111,
       "Flag \"Prepays\" is off"},
      {"a card while prepayments are deposits", kCard, 0, 2, nullptr, 3439,
       "Parameter PrepayAccounting = As Deposit"},
      {"cash while prepayments are deposits", kCash, 0, 2, nullptr, 0, ""},
      {"the payment rules come first", kCard, 0, 0, [](TWorld& w) { w.B.Order->SetCOT(kTakeAway); }, 3151,
       "Unsuitable for order type"},
      {"a hotel currency", kCash, 0, 0,
       [](TWorld& w) { w.Currency->GetCurrencyType()->SetCurrencyFormat(pltHotel); }, 3132,
       "Cannot be a prepayment"},
      {"a hotel currency for a delivery", kCash, 0, 0,
       [](TWorld& w) {
         // The format belongs to the currency's type, so it changes for every currency of that
         // type until the loop puts it back. The delivery flag added next is what makes the hotel
         // format acceptable.
         w.Currency->GetCurrencyType()->SetCurrencyFormat(pltHotel);
         AddFlag(w, ofDelivery);
       },
       0, ""},
  };
  for (const TCase& c : cases) {
    // Set anew for each case, so no case inherits the accounting of the one before.
    SetParam(44, c.Accounting);
    // The edits below also change the type's format and the currency's prepayment reason, which
    // TSaved doesn't hold. Both are read here before Run and written back after it; otherwise the
    // hotel format would make later prepayments fail with 3132.
    TCurrencyType* type = Currency(c.Currency)->GetCurrencyType();
    const TPayLineType format = type->GetCurrencyFormat();
    const TLinkToDepositCollectReason reason = Currency(c.Currency)->FPrepayReason;
    Run(c.What, c.Currency, c.Edit,
        [&](TSuitHandler& h, TCurrency* currency) {
          return h.CanAddPrepayment(currency, Reason(c.Reason), false, 0, TMoney(450));
        },
        c.Code, c.Text);
    type->SetCurrencyFormat(format);
    Currency(c.Currency)->FPrepayReason = reason;
  }
}

TEST_F(PaymentRulesTest, ANewPrepaymentWaitsForAnEarlierOneOfAShiftToBePrinted) {
  struct TCase {
    const char* What;
    TDrawItemState State;
    bool Prepay, Printed;
    // Zero means that the line belongs to no shift yet, and such a line holds nothing up.
    int32_t Shift;
    // The first case meets all four conditions for 9307: a prepayment, open, unprinted and of a
    // shift. Each later case changes just one of them, and that is enough to let a new prepayment
    // through.
    int32_t Code;
  } const cases[] = {
      {"an unprinted prepayment of a shift", disOpened, true, false, 1, 9307},
      {"a printed one", disOpened, true, true, 1, 0},
      {"one of no shift yet", disOpened, true, false, 0, 0},
      {"one no longer open", disClosed, true, false, 1, 0},
      {"a payment", disOpened, false, false, 1, 0},
  };
  for (const TCase& c : cases) {
    TOrderBuilder b(1, 256, 2);
    TOrderSession* session = b.Session();
    b.Dish(session, kSoup);
    TPayLine* pay = b.Pay(session, kCash, 450);
    // The state and the fields after it are set by hand once the line exists, and before the view
    // is made, so the handler finds the line exactly as the case describes it.
    pay->SetState(c.State, false);
    pay->IsPrepay = c.Prepay;
    pay->PrintedPrepay = c.Printed;
    pay->iShift = c.Shift;
    std::unique_ptr<ICashStateOrder> view = MakeOrderView(b.Order, &b.Sessions);
    TSuitHandler handler(State, view.get(), {});
    EXPECT_EQ(handler.CanAddPrepaymentToOrder(), c.Code == 0) << c.What;
    EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.What;
  }
  TSuitHandler outside(State, nullptr, {});
  // With no order there is no earlier prepayment to wait for, so the answer is yes, whereas
  // CanAddPrepayment refuses outside an order.
  EXPECT_TRUE(outside.CanAddPrepaymentToOrder());
}

}  // namespace paymentrules_test
}  // namespace
}  // namespace qv
