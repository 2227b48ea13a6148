// The rules of receipts over the calculation tests' catalogue and a real
// order of the order model: what keeps an order from its receipt, its
// payment and a receipt from its closing (a bill at the visit, draft and
// deferred blocks, prepayments not printed or whose change nobody may give,
// menu-group lines, weights not entered, modifiers not chosen); and a
// receipt whose change a card gave back while a prepayment of the card lies
// on it, or a printed prepayment shared by the order's receipts, is undone
// by a return, not by deleting the receipt.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "calc/calc_fixture.h"
#include "calc/rules/suithandlers.h"
#include "calc/rules/suitorder.h"
#include "catalogue/menuitems.h"
#include "catalogue/salerefs.h"
#include "orders/cashstate.h"
#include "orders/modilimits.h"
#include "orders/orderrecs.h"
#include "orders/tasksetters.h"
#include "platform/clock.h"

namespace qv {
namespace {
namespace receiptrules_test {

using calctest::TOrderBuilder;
using namespace calctest;

// The steak takes at least one sauce (group "Sauces": Ketchup); the course
// "Later" waits for the guest, "Main" does not. Parameters 26 (weights before the receipt),
// 50 (a cash station), 333 (shifts opened on the station) and 356 (the start
// of work) start off.
class ReceiptRulesTest : public calctest::CalcTest {
 protected:
  // Item 2 gets scheme 1, whose single detail row ties it to group 1 with DOWNLIMIT 1 and UPLIMIT
  // 2. That lower limit is the "at least 1" in the 2307 text the steak cases expect. The four
  // parameters are inserted with SHORTVALUE 0, the same value Run writes back after each case, so
  // a case that needs one on must set it itself.
  std::string ExtraCatalogue() override {
    return "INSERT INTO KURSES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Later', 1, 3, 0),\n"
           "  (2, 'Main', 2, 3, 0);\n"
           "INSERT INTO MODIGROUPS (SIFR, NAME, CODE, STATUS, PARENT, MODIGROUPTYPE, DBSTATUS) VALUES\n"
           "  (1, 'Sauces', 1, 3, 0, 0, 0);\n"
           "INSERT INTO MODIFIERS (SIFR, GUIDSTRING, NAME, CODE, STATUS, PARENT, DISH, FLAGS, MAXONEDISH, DBSTATUS)\n"
           "  VALUES (1, '{6C1E08F2-4B7A-4E53-9D0C-2A51F3B7C901}', 'Ketchup', 1, 3, 1, 0, 0, 1, 0);\n"
           "INSERT INTO MODISCHEMES (SIFR, NAME, CODE, STATUS, PARENT, MODISCHEMETYPE, DBSTATUS) VALUES\n"
           "  (1, 'Steak', 1, 3, 0, 0, 0);\n"
           "INSERT INTO MODISCHEMEDETAILS (SIFR, NAME, STATUS, MODISCHEME, MODIGROUP, UPLIMIT, DOWNLIMIT, FLAGS,\n"
           "  DBSTATUS) VALUES (1, 'Sauces', 3, 1, 1, 2, 1, 3, 0);\n"
           "UPDATE MENUITEMS SET MODISCHEME = 1 WHERE SIFR = 2;\n"
           "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, "
           "STRINGVALUE,\n"
           "  ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES\n"
           "  (26, 'Weights before receipt', 1, 'WeightBeforeReceipt', 0, 0, 0, '', '', 0, 0, 0, 0, 0, 0),\n"
           "  (50, 'Cash station', 1, 'CashStation', 0, 0, 0, '', '', 0, 0, 0, 0, 0, 0),\n"
           "  (333, 'Shifts on station', 1, 'ShiftsOnStation', 0, 0, 0, '', '', 0, 0, 0, 0, 0, 0),\n"
           "  (356, 'Start of work', 1, 'StartOfWork', 1, 0, 0, '', '', 0, 0, 0, 0, 0, 0);\n";
  }
  void SetUp() override {
    CalcTest::SetUp();
    // The start-of-work mark is cleared before each test, after each case in Run and again in
    // TearDown, so a check recorded by one test cannot change the answer of the next.
    SetStartOfWorkChecked(false);
  }
  void TearDown() override {
    SetStartOfWorkChecked(false);
    CalcTest::TearDown();
  }

  // What a case builds into the order (a soup on seat 0 in the first
  // session) before the question.
  struct TWorld {
    // These refer to locals of one pass of Run's loop, so an edit must not keep the world or
    // anything reached through it for a later case.
    TOrderBuilder& B;
    TOrderSession* Session;
    // The edits have no this of their own; they reach the fixture's non-static CalculateOrder
    // through this reference.
    ReceiptRulesTest& T;
  };
  using TEdit = std::function<void(TWorld&)>;
  struct TCase {
    const char* What;
    // May be empty: Run then asks about the plain order with its single soup.
    TEdit Edit;
    // Zero means the question must be answered with yes; any other value means a refusal with
    // exactly this code. Text is compared in both cases, so an allowed row expects an empty one.
    int32_t Code;
    const char* Text;
    // Nil and "" are different expectations. Nil is compared as "-", which stands for no failure
    // item or one that is not a TCheckItem; "" demands an item whose name is empty, as in the
    // draft block case.
    const char* ItemName;  // the failure's copy of a line; nil: none
  };
  // Asks each case of a fresh order and compares the failure; the
  // parameters and items a case changes are reset after it.
  void Run(const TCase* cases, size_t count, const std::function<bool(TSuitHandler&, TOrderBuilder&)>& ask) {
    for (size_t i = 0; i < count; ++i) {
      const TCase& c = cases[i];
      {
        // The inner block destroys the handler first, then the view, then the builder they look
        // at, and does so before the parameters and items below are reset.
        TOrderBuilder b(1, 256, 2);
        TOrderSession* session = b.Session();
        b.Dish(session, kSoup);
        TWorld world{b, session, *this};
        // The edit comes before the order is made current and before the view is made, so the
        // question is put to the finished order.
        if (c.Edit) c.Edit(world);
        State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
        std::unique_ptr<ICashStateOrder> view = MakeOrderView(b.Order, &b.Sessions);
        TSuitHandler handler(State, view.get(), {});
        EXPECT_EQ(ask(handler, b), c.Code == 0) << c.What;
        // Code, text and item are read from the same handler straight after the one question;
        // asking it anything else in between would replace the failure being compared.
        EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.What;
        EXPECT_EQ(rulestest::FailureText(handler), c.Text) << c.What;
        auto* item = dynamic_cast<TCheckItem*>(handler.GetErrorItem());
        EXPECT_EQ(item ? item->GetName() : std::string("-"), c.ItemName ? c.ItemName : "-") << c.What;
      }
      // Parameters, menu items and courses belong to the catalogue, which outlives the case's
      // order. A new case that changes some other catalogue setting needs its reset added here, or
      // the following rows will run with it.
      for (int32_t p : {26, 50, 333, 356}) SetParam(p, 0);
      SetStartOfWorkChecked(false);
      MenuItem(kSoup)->SetOption(miChangeQntOnce, false);
      Course()->SetDelayCooking(false);
    }
  }
  static TQV7MenuItem* MenuItem(int32_t ident) { return dynamic_cast<TQV7MenuItem*>(FindReferentItem(10, ident, true)); }
  // Course 1 is "Later", the one the deferred block cases switch to delayed cooking. The cast
  // result is used unchecked by the callers, so the item must exist in the extra catalogue.
  static TKurs* Course() { return dynamic_cast<TKurs*>(FindReferentItem(9, 1, true)); }

 public:
  // Public because the test bodies are members of classes derived from this one, and C++ does not
  // let them call a protected member through a plain ReceiptRulesTest reference such as TWorld::T.
  tPrintCheckItem* CalculateOrder(TOrderBuilder& b) { return Calculate(b); }
  // The visit's calculation order of the current shift, with its flags.
  // (The order's own flags are written while its visit is edited.)
  static void CalcOrder(TOrderBuilder& b, TOrderFlags flags, bool itself = false) {
    // With itself set, the flags go on the order being asked about and no second order is added.
    // That is how one row shows that a bill flagged on the order itself does not block it, while
    // the same flags on another order of the visit do.
    TOrder* calc = itself ? b.Order : static_cast<TOrder*>(b.Visit->GetVisitOrders()->AddNew(512));
    calc->iCommonShift = GetCurrentCashState()->GetCurrentCommonShift();
    b.Visit->SetEditing(true);
    calc->SetFlags(flags);
    b.Visit->SetEditing(false);
  }
  static TModiItem* Sauce(TDish* dish) {
    // One Ketchup is enough to satisfy the scheme: a count of 1 meets the lower limit of 1 and
    // stays under the upper limit of 2.
    auto* modi = static_cast<TModiItem*>(dish->GetModifiers()->Add(TCheckItem::CreateWithSifr(TModiItem::ClassInfo(), 1)));
    modi->SetSession(dish->GetSessionObj());
    modi->SrcModiCnt = 1;
    return modi;
  }
  // Amounts are in hundredths, so 450 is the 4.50 of the soup. An unprinted prepayment is enough
  // to refuse a receipt with 3027; tests about anything else pass printed as true to get past that
  // rule.
  static TPayLine* Prepay(TOrderBuilder& b, TOrderSession* session, int64_t amount, bool printed) {
    TPayLine* pay = b.Pay(session, kCash, amount);
    pay->IsPrepay = true;
    pay->PrintedPrepay = printed;
    return pay;
  }
};

TEST_F(ReceiptRulesTest, AnOrderIsReadyForAReceiptWithoutBillsBlocksUnprintedPrepaymentsOrOpenChoices) {
  // Many refusals have a neighbouring row that changes one condition and passes, which pins down
  // the condition that matters. Keep such pairs together when adding a rule.
  const TCase cases[] = {
      {"a plain order", nullptr, 0, "", nullptr},
      {"a bill at the visit",
       [](TWorld& w) { CalcOrder(w.B, {ofCalcVisit, ofBillExists}); }, 3279,
       "The operation prohibited since bill at visit exist", nullptr},
      {"receipts open at the visit",
       [](TWorld& w) { CalcOrder(w.B, {ofCalcVisit, ofUnclosedReceipts}); }, 3279,
       "The operation prohibited since bill at visit exist", nullptr},
      {"the visit's calculation order itself",
       [](TWorld& w) { CalcOrder(w.B, {ofCalcVisit, ofBillExists}, true); }, 0, "", nullptr},
      {"shifts on a station that takes no payments", [](TWorld&) { SetParam(333, 1); }, 2198,
       "Can not create cash shift on station S1(1). Check parameter \"CashStation\"", nullptr},
      {"shifts on a cash station", [](TWorld&) { SetParam(333, 1), SetParam(50, 1); }, 0, "", nullptr},
      {"a draft block with a dish",
       [](TWorld& w) {
         TOrderSession* draft = w.B.Session();
         draft->SetFlag(sfIsDraft, true);
         // The course gives the block its name in the failure: course 2 is the "Main" quoted in
         // the expected text.
         draft->iKurs = 2;
         w.B.Dish(draft, kCake);
       },
       3229, "The operation prohibited since draft block exists: \"Main\"", ""},
      {"a draft block whose dish went",
       [](TWorld& w) {
         TOrderSession* draft = w.B.Session();
         draft->SetFlag(sfIsDraft, true);
         // The session keeps its draft flag and only the dish is marked deleted, so the row shows
         // that a draft block with no live dish does not hold the order back.
         w.B.Dish(draft, kCake)->SetState(disDeleted, false);
       },
       0, "", nullptr},
      {"a draft receipt block",
       [](TWorld& w) {
         TOrderSession* draft = w.B.Session();
         draft->SetFlag(sfIsDraft, true);
         // The same live dish in a draft block as in the refused row above; the added
         // sfCheckSession flag alone makes it acceptable.
         draft->SetFlag(sfCheckSession, true);
         w.B.Dish(draft, kCake);
       },
       0, "", nullptr},
      {"a deferred block not yet asked for",
       [](TWorld& w) {
         // Delayed cooking is a property of the course in the catalogue, not of this order, so Run
         // switches it off again after the case.
         Course()->SetDelayCooking(true);
         TOrderSession* later = w.B.Session();
         later->iKurs = 1;
         w.B.Dish(later, kCake);
       },
       3355, "The operation prohibited since deferred block exists: \"Later\"", nullptr},
      {"a deferred block asked for",
       [](TWorld& w) {
         Course()->SetDelayCooking(true);
         TOrderSession* later = w.B.Session();
         later->iKurs = 1;
         // This is the sole difference from the refused row: once the reminder is set to pfNow,
         // the block no longer counts as waiting.
         later->RemindFlag = pfNow;
         w.B.Dish(later, kCake);
       },
       0, "", nullptr},
      {"a course that does not wait",
       [](TWorld& w) {
         TOrderSession* later = w.B.Session();
         // The course is again "Later", but its delay was reset by Run after the previous row, so
         // using the course is not by itself a reason to refuse.
         later->iKurs = 1;
         w.B.Dish(later, kCake);
       },
       0, "", nullptr},
      {"an unprinted prepayment", [](TWorld& w) { Prepay(w.B, w.Session, 300, false); }, 3027,
       "Can not create receipt since unprinted prepayment exists", nullptr},
      {"an unprinted prepayment deleted",
       [](TWorld& w) { Prepay(w.B, w.Session, 300, false)->SetState(disDeleted, false); }, 0, "", nullptr},
      {"a payment of the receipt", [](TWorld& w) { w.B.Pay(w.Session, kCash, 300)->IsPrepay = false; }, 0, "",
       nullptr},
      {"a printed prepayment", [](TWorld& w) { Prepay(w.B, w.Session, 300, true); }, 0, "", nullptr},
      {"a line of a menu group",
       [](TWorld& w) { w.B.Line(w.Session, TCheckItem::CreateWithSifr(TMenuGroupLine::ClassInfo(), 1)); }, 3334,
       "Choose dish from group \"Kitchen\" or delete this line", "Kitchen"},
      {"a steak without its sauce", [](TWorld& w) { w.B.Dish(w.Session, kSteak); }, 2307,
       "Select at least 1 modifiers from group \"Sauces\" for the dish \"Steak\".", "Steak"},
      {"a steak with its sauce", [](TWorld& w) { Sauce(w.B.Dish(w.Session, kSteak)); }, 0, "", nullptr},
      {"a steak voided to nothing", [](TWorld& w) { w.B.Dish(w.Session, kSteak, 0); }, 0, "", nullptr},
      {"a printed portion to weigh",
       [](TWorld& w) {
         // The row combines parameter 26, the item's miChangeQntOnce option and a printed portion
         // of that item. The parameter and the option live in the catalogue and are put back by
         // Run.
         SetParam(26, 1);
         MenuItem(kSoup)->SetOption(miChangeQntOnce, true);
         auto* portion = w.B.Line(w.Session, static_cast<TPortion*>(TCheckItem::CreateWithSifr(TPortion::ClassInfo(), kSoup)));
         portion->SetSrcQuantity(TQuantity(500));
         portion->RecalcQuantity();
         portion->SetState(disPrinted, false);
       },
       3223, "The weight of the dish \"Soup\" needs to be updated.", "Soup"},
  };
  Run(cases, std::size(cases), [](TSuitHandler& h, TOrderBuilder&) { return h.CanCreateReceipt(); });
}

TEST_F(ReceiptRulesTest, APrintedPrepaymentAboveTheBillNeedsItsChangeOwedByTheCalculation) {
  const TCase cases[] = {
      // The soup of 4.50 binds 4.50 of the prepayment: the calculation owes
      // the rest back in cash, the national currency.
      {"change the calculation owes",
       [](TWorld& w) {
         Prepay(w.B, w.Session, 1000, true);
         // The calculation must follow the prepayment so that it can take it in. Of 1000 it binds
         // 450 to the soup and owes the remaining 550 back, which covers the change the rule asks
         // about.
         w.T.CalculateOrder(w.B);
       },
       0, "", nullptr},
      {"a prepayment the bill takes whole",
       [](TWorld& w) {
         // Here 450 less 450 leaves nothing over, so no change is needed and the receipt is
         // allowed.
         Prepay(w.B, w.Session, 450, true);
         w.T.CalculateOrder(w.B);
       },
       0, "", nullptr},
      // Its line was never bound: the whole prepayment waits for change
      // that the calculation does not owe (it owes 4.50 still to pay).
      {"change the calculation does not owe",
       [](TWorld& w) {
         TPayLine* prepay = Prepay(w.B, w.Session, 1000, true);
         // The prepayment is put on the receipt's currency line by hand and CalculateOrder is not
         // called. That leaves the line unbound, which a calculated order would not show.
         w.B.Receipt(w.Session)->GetOrAddCurrLine(Currency(kCash), "", true)->AddPayLine(prepay, true);
       },
       3427, "You have to give change for prepayment, but it is prohibited by settings. Delete prepayment", "Cash"},
  };
  Run(cases, std::size(cases), [](TSuitHandler& h, TOrderBuilder&) { return h.CanCreateReceipt(); });
}

TEST_F(ReceiptRulesTest, AnOrderIsPaidOnACashStationWhenReadyDueStartedAndNoTariffPaused) {
  // A reservation of the visit for the day given (days from today).
  static double reserveDay;
  auto reserved = [](TWorld& w) {
    w.B.Visit->ReservID = 12;
    w.B.Visit->ReservState = rsReserv;
    // Times are counted in days, so 0.75 is 18:00 on the reserved day. The day is a static
    // variable set by each edit just before this runs, which lets the lambda read it without
    // capturing it.
    w.B.Visit->StartTime = reserveDay + 0.75;
  };
  // Despite its name this builds running tariffs too; the flags passed in decide which.
  auto paused = [](TWorld& w, TTariffItemFlags flags) {
    auto* tariff = w.B.Line(w.Session, static_cast<TRatedDish*>(TCheckItem::CreateWithSifr(TRatedDish::ClassInfo(), kSteak)));
    tariff->DeviceID = 5;
    // The setter is stored in reference 104, outside the order, under ident 5, the tariff line's
    // DeviceID. Its dish, order and visit fields tie it to that line. Because it does not go away
    // with the order, the question's lambda below removes it.
    auto* setter = dynamic_cast<TTaskSetterItem*>(FindReferenceByNumber(104)->AddNew(5));
    setter->Flags = flags;
    setter->DishUNI = tariff->GetUNI();
    setter->OrderIdent = w.B.Order->GetIdent();
    setter->Visit = w.B.Visit->GetIdent();
  };
  // Being static, it can be called from the table's lambdas without a capture. The lambda assigned
  // to it captures nothing, so nothing is left dangling when the test ends.
  static std::function<void(TWorld&, TTariffItemFlags)> tariffWith;
  tariffWith = paused;
  // Parameter 50 is off unless a row turns it on. The row with the unprinted prepayment leaves it
  // off on purpose: both 3185 and 3027 would apply, and getting 3027 proves that readiness is
  // checked before the station.
  const TCase cases[] = {
      {"a cash station", [](TWorld&) { SetParam(50, 1); }, 0, "", nullptr},
      {"not a cash station", nullptr, 3185, "That is not cash station, receipt payment is prohibited.", nullptr},
      {"not ready: the order's readiness comes first",
       [](TWorld& w) { Prepay(w.B, w.Session, 300, false); }, 3027,
       "Can not create receipt since unprinted prepayment exists", nullptr},
      {"a steak without its sauce",
       [](TWorld& w) {
         SetParam(50, 1);
         w.B.Dish(w.Session, kSteak);
       },
       2307, "Select at least 1 modifiers from group \"Sauces\" for the dish \"Steak\".", "Steak"},
      {"a reservation two days ahead",
       [reserved](TWorld& w) {
         SetParam(50, 1);
         // The floor drops the time of day, so the result is midnight two days ahead whatever the
         // hour of the run. With the 0.75 added later, the visit starts at today plus 2.75.
         reserveDay = std::floor(platform::Clock().Now()) + 2;
         reserved(w);
       },
       3441, "You cannot pay a reserved orders before the date of the reserve", nullptr},
      {"a reservation for tomorrow",
       [reserved](TWorld& w) {
         SetParam(50, 1);
         // Today plus 1.75 is accepted while today plus 2.75 is refused, so the boundary lies
         // between tomorrow and the day after.
         reserveDay = std::floor(platform::Clock().Now()) + 1;
         reserved(w);
       },
       0, "", nullptr},
      {"a reservation the guests came to",
       [reserved](TWorld& w) {
         SetParam(50, 1);
         reserveDay = std::floor(platform::Clock().Now()) + 2;
         reserved(w);
         // The reservation number and the start two days ahead stay as they were; clearing the
         // state alone lifts the refusal.
         w.B.Visit->ReservState = rsNone;
       },
       0, "", nullptr},
      {"a paused tariff",
       [](TWorld& w) {
         SetParam(50, 1);
         tariffWith(w, TTariffItemFlags{tifTurnedOn, tifPaused});
       },
       3499, "The order has paused tariffication and the order cannot be paid", nullptr},
      {"a running tariff",
       [](TWorld& w) {
         SetParam(50, 1);
         // The same tariff line and setter as in the row above, less tifPaused: a tariff that is
         // merely turned on does not stop the payment.
         tariffWith(w, TTariffItemFlags{tifTurnedOn});
       },
       0, "", nullptr},
      {"work not started",
       [](TWorld& w) {
         SetParam(50, 1);
         SetParam(356, 5);
         // Run resets parameter 356 and the start-of-work mark, but not this shift information.
         // The row stands last in the table, so no later row inherits it.
         GetCurrentCashState()->ApplyShiftInfo(TArrayOfConst{0, 46370, 0, int32_t(kCash), int32_t(kCash), 1, 1});
       },
       2745, "The operation is prohibited, because the application was not performed before starting work", nullptr},
  };
  Run(cases, std::size(cases), [](TSuitHandler& h, TOrderBuilder&) {
    // The answer is kept first, because the setter must still be in place while the question is
    // asked. It is then removed so that the next tariff row can add ident 5 afresh; rows without a
    // tariff find no setter and skip the removal.
    const bool allowed = h.CanPayOrder();
    if (TReferentCollection* setters = FindReferenceByNumber(104))
      if (TReferentItem* setter = setters->FindItem(5)) setters->RemoveAndFree(setter);
    return allowed;
  });
}

TEST_F(ReceiptRulesTest, AReceiptClosesWhenTheDishesItPaysAreReady) {
  // The receipt's currency line binds the dish; prepayment and tare
  // receipts close whatever they bind.
  static int32_t kind;  // 0 a receipt, 1 a prepayment receipt, 2 a tare receipt
  // The edit stores the receipt here and the question picks it up, since Run passes only the
  // handler and the builder. It belongs to the current case's order and is set anew by each row.
  static tPrintCheckItem* receipt;
  auto bound = [](TWorld& w, bool withSauce) {
    TDish* steak = w.B.Dish(w.Session, kSteak);
    if (withSauce) Sauce(steak);
    // The calculation comes after the dish and its sauce, so that the receipt binds them. The kind
    // is marked on the finished receipt afterwards.
    receipt = w.T.CalculateOrder(w.B);
    receipt->IsPrepayReceipt = kind == 1;
    receipt->IsTareReceipt = kind == 2;
  };
  static std::function<void(TWorld&, bool)> bind;
  bind = bound;
  // Kinds 1 and 2 are tried with the same sauceless steak that kind 0 is refused for, so their
  // passing comes from the kind of receipt and not from the dish.
  const TCase cases[] = {
      {"a steak without its sauce", [](TWorld& w) { kind = 0, bind(w, false); }, 2307,
       "Select at least 1 modifiers from group \"Sauces\" for the dish \"Steak\".", "Steak"},
      {"a steak with its sauce", [](TWorld& w) { kind = 0, bind(w, true); }, 0, "", nullptr},
      {"a prepayment receipt", [](TWorld& w) { kind = 1, bind(w, false); }, 0, "", nullptr},
      {"a tare receipt", [](TWorld& w) { kind = 2, bind(w, false); }, 0, "", nullptr},
  };
  Run(cases, std::size(cases), [](TSuitHandler& h, TOrderBuilder&) { return h.CanCloseReceipt(receipt); });
}

TEST_F(ReceiptRulesTest, AReceiptWithACardPrepaymentAndChangeOrASharedPrintedPrepaymentIsNotDeleted) {
  // Hides the fixture's TCase. These cases need two receipts and a hand-placed prepayment, so the
  // test has its own loop instead of Run, and it compares the code but not the text.
  struct TCase {
    const char* What;
    int32_t ChangeCurrency;  // 0: the receipt gives no change
    TPayLineType PrepayType;
    const char* CardNum;
    bool OnOtherReceipt, Printed;
    // The receipt under test is number 1, so 1 makes the second receipt a part split off from it,
    // and 2 makes the second receipt its own parent.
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
    // Built in every case. When OtherParent is 0 it simply keeps itself, number 2, as its parent
    // and is not deleted, so it does not share the first receipt's parent.
    tPrintCheckItem* other = b.Receipt(session);
    other->CheckNum = other->ParentCheckNum = 2;
    if (c.OtherParent) {
      other->ParentCheckNum = c.OtherParent;
      other->SetDeleted(c.OtherDeleted);
    }
    if (c.ChangeCurrency) {
      b.Pay(session, kCard, 500, 0, receipt);
      // Change is a payment with a negative amount: 500 is paid by card and 50 goes back in the
      // currency the case names, as change for cash.
      b.Pay(session, c.ChangeCurrency, -50, 0, receipt)->ChangeForCurr = kCash;
    }
    TPayLine* prepay = b.Pay(session, kCard, 300);
    // The currency is the card's in every case and only the type varies. The pltCash row with
    // change by card is allowed, so the type of the line decides, not its currency. With change by
    // card, pltCrCard gives 2902 and the numbered pltPayCard gives 2901.
    prepay->PayLineType = c.PrepayType;
    prepay->CardNum = c.CardNum;
    prepay->PrintedPrepay = c.Printed;
    // The prepayment was made without naming a receipt; this choice alone says which one carries
    // it. Moved to the other receipt, the same bank card prepayment no longer blocks deleting the
    // first.
    tPrintCheckItem* holder = c.OnOtherReceipt ? other : receipt;
    holder->GetOrAddCurrLine(Currency(kCard), "", true)->AddPayLine(prepay, true);
    std::unique_ptr<ICashStateOrder> view = MakeOrderView(b.Order, &b.Sessions);
    TSuitHandler handler(State, view.get(), {});
    EXPECT_EQ(handler.CanDeleteReceipt(receipt), c.Code == 0) << c.What;
    EXPECT_EQ(rulestest::FailureCode(handler), c.Code) << c.What;
  }
  // Outside an order nothing holds a receipt back.
  TSuitHandler outside(State, nullptr, {});
  // With no order in the handler even a nil receipt must be accepted.
  EXPECT_TRUE(outside.CanDeleteReceipt(nullptr));
}

}  // namespace receiptrules_test
}  // namespace
}  // namespace qv
