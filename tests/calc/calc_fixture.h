#pragma once
// The calculation tests' world: a small catalogue loaded from the
// catalogue's real SQLite fixture (currencies with rates and round rules, a
// tax with its fiscal policy, dishes with prices, order types, the system
// parameters the calculator reads), the order model started as the program
// starts it, the station's cash state current, and an order builder over the
// order model (a visit in VISITS with its order, sessions, dishes with
// seats, payments, receipts).
//
// A test that needs more reference data overrides ExtraCatalogue with SQL
// run before the load; one that changes a loaded item (a currency's round
// rule, a parameter) does so on the item, before it calculates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/text/varrecut.h"
#include "base/text/qvutils.h"
#include "calc/bindmerge.h"
#include "calc/calcinit.h"
#include "calc/calculator.h"
#include "catalogue/catalogue_fixture.h"
#include "catalogue/currencies.h"
#include "catalogue/params.h"
#include "catalogue/stations.h"
#include "catalogue/taxes.h"
#include "orders/bindings.h"
#include "orders/cashstart.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/modelinit.h"
#include "orders/order.h"
#include "orders/paylines.h"
#include "orders/portions.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "platform/clock.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"

namespace qv::calctest {

// The idents of the small catalogue.
enum : int32_t {
  // Currencies: cash (national and basic, to the cent, rate 1.0000), card
  // (rate 1.0000), dollars (rate class 2: 1.2500, to 0.10) and vouchers
  // (to 0.50, rate 1.0000).
  kCash = 1,
  kCard = 2,
  kDollar = 3,
  kVoucher = 4,
  // Menu items and their prices (price type 1): soup 4.50, steak 12.00,
  // water 1.99, cake 5.25, a deposit bottle 0.50 (bought back as tare).
  kSoup = 1,
  kSteak = 2,
  kWater = 3,
  kCake = 4,
  kBottle = 5,
  // Order types: dine in (1), take away (2).
  kDineIn = 1,
  kTakeAway = 2,
  // The employee who acts and the station.
  kWaiter = 5,
  kStation = 1,
  // VAT 10 % for the fiscal group "Food", in every policy.
  kVat = 1,
};

inline const char* const kCalcCatalogue =
    "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 12, 3, 0);\n"
    "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
    "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
    "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
    "  (1, 'S1', 1, 3, 1, 'S1', 1, 0);\n"
    "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (5, 'Walter', 5, 3, 0);\n"
    "INSERT INTO UNCHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Restaurant', 1, 3, 0);\n"
    "INSERT INTO CHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES\n"
    "  (1, 'Dine in', 1, 3, 0), (2, 'Take away', 2, 3, 0);\n"
    "INSERT INTO TRADEGROUPS (SIFR, NAME, CODE, STATUS, ANCESTOR, DBSTATUS) VALUES (1, 'All day', 1, 3, 0, 0);\n"
    "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Base prices', 1, 3, 0);\n"
    "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, DBSTATUS) VALUES\n"
    "  (1, 2, 0, 1, 10, 0, 0), (2, 16, 0, 1, 10, 0, 0);\n"
    "INSERT INTO TAXES (SIFR, NAME, CODE, STATUS, FLAGS, PRIORITY, DBSTATUS) VALUES (1, 'VAT', 1, 3, 16, 10, 0);\n"
    "INSERT INTO TAXRATES (SIFR, NAME, STATUS, TAX, TAXRATE, DBSTATUS) VALUES (1, 'VAT 10 %', 3, 1, 1000, 0);\n"
    "INSERT INTO TAXDISHTYPES (SIFR, NAME, CODE, STATUS, FLAGS, TAXCHAR, PRIORITY, DBSTATUS) VALUES\n"
    "  (1, 'Food', 1, 3, 2, 65, 10, 0);\n"
    "INSERT INTO TAXDISHRULES (SIFR, CODE, STATUS, TAXDISHTYPE, PRIORITY, UOT, COT, PAYMENTMETHOD, DBSTATUS) VALUES\n"
    "  (1, 1, 3, 1, 10, 0, 0, 4, 0);\n"
    "INSERT INTO TAXRATEFIELDS (TAXRULE, TAX, TAXRATE, DBSTATUS) VALUES (1, 1, 1, 0);\n"
    "INSERT INTO RATECLASSES (SIFR, NAME, CODE, STATUS, RATE, ISOCODE, DBSTATUS) VALUES\n"
    "  (1, 'National', 1, 3, 10000, 'EUR', 0), (2, 'Dollar', 2, 3, 12500, 'USD', 0);\n"
    "INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, PARENT, CURRENCYFORMAT, FISCREGUNFISCTYPE, DBSTATUS) VALUES\n"
    "  (1, 'Cash', 1, 3, 0, 0, 0, 0), (2, 'Cards', 2, 3, 0, 1, 0, 0);\n"
    "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, RATECLASS, ROUNDRULE, LASTPAYROUNDRULE, ROUNDMETHOD,\n"
    "  FLAGS, MAXPERCENT, USEBONUSPERCENT, FISCREGUNFISCTYPE, DBSTATUS) VALUES\n"
    "  (1, 'Cash', 1, 3, 1, 1, 0, 0, 0, 0, 10000, 10000, 0, 0),\n"
    "  (2, 'Card', 2, 3, 2, 1, 0, 0, 0, 0, 10000, 10000, 0, 0),\n"
    "  (3, 'Dollars', 3, 3, 1, 2, 2, 2, 0, 0, 10000, 10000, 0, 0),\n"
    "  (4, 'Vouchers', 4, 3, 1, 1, 3, 3, 0, 0, 10000, 10000, 0, 0);\n"
    "INSERT INTO RESTAURANTREGIONS (SIFR, NAME, CODE, STATUS, PARENT, NATIONALCURRENCY, DBSTATUS) VALUES\n"
    "  (1, 'Region', 1, 3, 0, 1, 0);\n"
    "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, CATEGKIND, DBSTATUS) VALUES\n"
    "  (1, 'Kitchen', 1, 3, 0, 0, 0);\n"
    "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, TAXDISHTYPE, DBSTATUS) VALUES\n"
    "  (1, 'Soup', 101, 3, 1, 1, 0), (2, 'Steak', 102, 3, 1, 1, 0), (3, 'Water', 103, 3, 1, 1, 0),\n"
    "  (4, 'Cake', 104, 3, 1, 1, 0), (5, 'Bottle', 105, 3, 1, 1, 0);\n"
    "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES\n"
    "  (1, 1, 1, 1, 0, 450, 0), (2, 2, 1, 1, 0, 1200, 0), (3, 3, 1, 1, 0, 199, 0), (4, 4, 1, 1, 0, 525, 0),\n"
    "  (5, 5, 1, 1, 0, 50, 0);\n"
    "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Cash station', 0, 0);\n"
    "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, STRINGVALUE,\n"
    "  ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, REFTYPE, FLAGS, DBSTATUS) VALUES\n"
    "  (43, 'Calculation log', 1, 'CalcLogFile', 2, 0, 0, '', '', 0, 0, 0, 0, 0, 0),\n"
    "  (127, 'Ready notices', 1, 'ReadyNotices', 2, 0, 0, '', '', 0, 0, 0, 0, 0, 0),\n"
    "  (129, 'Ready notice time', 1, 'ReadyNoticeTime', 1, 0, 0, '', '', 0, 0, 0, 0, 0, 0),\n"
    "  (223, 'Option 223', 1, 'Option223', 0, 0, 0, '', '', 0, 0, 0, 0, 0, 0),\n"
    "  (354, 'Binding mode', 1, 'BindingMode', 1, 0, 0, '', '', 0, 0, 0, 0, 0, 0);\n";

class TOrderBuilder;

class CalcTest : public cattest::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    InitOrderModelRefs();
    cattest::ExecRefs(kCalcCatalogue);
    if (const std::string extra = ExtraCatalogue(); !extra.empty()) cattest::ExecRefs(extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    auto* station = dynamic_cast<TCashStation*>(FindReferentItem(71, kStation, true));
    SetCurrentStation(station);
    SetCurrentCashGroup(dynamic_cast<TCashGroup*>(FindReferentItem(94, 1, true)));
    SetCurrentCashStation(station);
    InitCashStateModule({});
    InitCalcModule();
    State = GetCurrentCashState();
    ASSERT_NE(State, nullptr);
    State->SetEmployeeID(kWaiter);
    // The cash server's shift: shift 1 of the day, cash basic and national.
    State->ApplyShiftInfo(TArrayOfConst{1, 46370, 0, int32_t(kCash), int32_t(kCash), 1, 1});
  }
  void TearDown() override {
    Working = nullptr;
    Calculator = nullptr;
    DoneCalcModule();
    SetCurrentCashStation(nullptr);
    SetCurrentStation(nullptr);
    SetCurrentCashGroup(nullptr);
    CatalogueTest::TearDown();
  }
  // SQL run on the reference database before the catalogue is loaded.
  virtual std::string ExtraCatalogue() { return {}; }

  // The calculator behind the interface CreateOrderCalculator answers.
  static TCalculator* Calc(const TIntfPtr<IOrderCalculator>& calc) { return dynamic_cast<TCalculator*>(calc.Get()); }
  static TCurrency* Currency(int32_t ident) { return dynamic_cast<TCurrency*>(FindReferentItem(52, ident, true)); }
  static TQV7Tax* Tax(int32_t ident) { return dynamic_cast<TQV7Tax*>(FindReferentItem(33, ident, true)); }
  static TParameter* Param(int32_t ident) { return dynamic_cast<TParameter*>(FindParameter(ident)); }
  static void SetParam(int32_t ident, int32_t value) { Param(ident)->SetShortValue(value); }
  static void SetParamText(int32_t ident, const std::string& text) { Param(ident)->SetStringValue(text); }

  // A calculation the test goes on working with (Working, Calculator): the
  // order calculated as a whole, or only prepared (its receipt, currency
  // lines and one unbound binding per priced dish, before the loop).
  tPrintCheckItem* Calculate(TOrderBuilder& b);
  tPrintCheckItem* Prepare(TOrderBuilder& b);
  // A discount line of the discount on the dish, and a part of a line on a
  // binding (quantity the binding's), both known to the calculation as its
  // distribution leaves them.
  TDiscountItem* DishDiscount(TOrderBuilder& b, TDish* dish, int32_t discount);
  TDiscPartItem* DiscountPart(tPayBinding* binding, TDiscountItem* line, int64_t sum);

  platform::TScopedManualClock Clock{1000000, 46370.5};
  TCashState* State = nullptr;
  TIntfPtr<IOrderCalculator> Calculator;
  TCalculator* Working = nullptr;
};

// A visit of VISITS with one order, and the order's content: what a cash
// server sends a station. Money in hundredths, quantities in thousandths.
class TOrderBuilder {
 public:
  static constexpr int64_t kOne = 1000;

  // The visit (guests seats) with the order: dine in, paid in cash (basic
  // and national), served by the waiter; the content belongs to it.
  TOrderBuilder(int32_t visitIdent, int32_t orderIdent, int32_t guests) {
    auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(kVisitsCollection));
    EXPECT_NE(visits, nullptr);
    visits->SetLoaded(false);
    Visit = static_cast<TVisit*>(visits->AddNew(visitIdent));
    visits->SetLoaded(true);
    Visit->SetStartGuestCnt(guests);
    Order = static_cast<TOrder*>(Visit->GetVisitOrders()->AddNew(orderIdent));
    Order->TableID = 0;
    Order->MainWaiter = kWaiter;
    Order->UOT = 1;
    Order->SetCOT(kDineIn);
    Order->iBasicCurrency = kCash;
    Order->iNationalCurrency = kCash;
    Order->OpenTime = 46370.25;
    Sessions.SetOrder(Order);
  }
  ~TOrderBuilder() {
    Sessions.Clear();
    if (auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(kVisitsCollection))) {
      visits->SetLoaded(false);
      visits->RemoveAndFree(Visit);
      visits->SetLoaded(true);
    }
  }
  TOrderBuilder(const TOrderBuilder&) = delete;
  TOrderBuilder& operator=(const TOrderBuilder&) = delete;

  // The visit is being edited: the calculation writes the order's flags and
  // totals (otherwise they go to the sessions' own fields).
  void EditVisit() { Visit->SetEditing(true); }

  // A new session of the order, opened by the waiter at the station, priced
  // with price type 1.
  TOrderSession* Session() {
    auto* session = static_cast<TOrderSession*>(Sessions.Add(new TOrderSession));
    if (session->GetUNI() == 0) session->AssignNewUNI();
    session->OrderIdent = Order->GetIdent();
    session->iPriceScale = 1;
    session->iTradeGroup = 1;
    session->iStation = kStation;
    session->StartService = 46370.3;
    session->SetCreator(kWaiter);
    session->SetAuthor(kWaiter);
    return session;
  }
  // A line of the session: it takes its session (and its number) first.
  template <class T>
  T* Line(TOrderSession* session, T* line) {
    line->SetSession(session);
    session->GetLines()->Add(line);
    if (line->GetUNI() == 0) line->AssignNewUNI();
    return line;
  }
  // A dish of the menu item; its price comes from the price list when the
  // calculation prices it.
  TDish* Dish(TOrderSession* session, int32_t menuItem, int64_t quantity = kOne, uint8_t seat = 0) {
    return Quantities(Line(session, static_cast<TDish*>(TCheckItem::CreateWithSifr(TDish::ClassInfo(), menuItem))),
                      quantity, seat);
  }
  // Goods bought back from the guest (tare).
  TPurchaseDish* Purchase(TOrderSession* session, int32_t menuItem, int64_t quantity = kOne, uint8_t seat = 0) {
    auto* dish = static_cast<TPurchaseDish*>(TCheckItem::CreateWithSifr(TPurchaseDish::ClassInfo(), menuItem));
    return Quantities(Line(session, dish), quantity, seat);
  }
  // A payment of amount in the currency (its own money), converted to the
  // basic currency at the currency's rate; on a receipt when one is given.
  TPayLine* Pay(TOrderSession* session, int32_t currency, int64_t amount, uint8_t seat = 0,
                tPrintCheckItem* receipt = nullptr) {
    auto* pay = new TPayLine;
    TCurrency* c = dynamic_cast<TCurrency*>(FindReferentItem(52, currency, true));
    pay->SetCurrency(c);
    pay->OriginalSum = TMoney(amount);
    pay->SetBasicSum(MoneyByCoefRatio(rrMath, TMoney(amount), c->GetCurrencyRate(), 10000));
    pay->NationalSum = pay->GetBasicSum();
    pay->Seat = seat;
    Line(session, pay);
    if (receipt) pay->SetReceipt(receipt->GetReceiptLink());
    return pay;
  }
  tPrintCheckItem* Receipt(TOrderSession* session, uint8_t seat = 0) {
    auto* receipt = new tPrintCheckItem;
    receipt->Seat = seat;
    return Line(session, receipt);
  }

  TVisit* Visit = nullptr;
  TOrder* Order = nullptr;
  TOrderSessions Sessions;

 private:
  template <class T>
  static T* Quantities(T* dish, int64_t quantity, uint8_t seat) {
    dish->SetSrcQuantity(TQuantity(quantity));
    dish->RecalcQuantity();
    dish->Seat = seat;
    return dish;
  }
};

inline tPrintCheckItem* CalcTest::Calculate(TOrderBuilder& b) {
  State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
  Calculator = CreateOrderCalculator(b.Order, State);
  Working = dynamic_cast<TCalculator*>(Calculator.Get());
  return Calculator->CalcOrder(&b.Sessions, State, nullptr, 0);
}

inline tPrintCheckItem* CalcTest::Prepare(TOrderBuilder& b) {
  State->SetCurrentOrder(b.Order->GetIdent(), b.Visit->GetIdent());
  Calculator = CreateOrderCalculator(b.Order, State);
  Working = dynamic_cast<TCalculator*>(Calculator.Get());
  return Working->PrepareReceipts(&b.Sessions, false, nullptr);
}

inline TDiscountItem* CalcTest::DishDiscount(TOrderBuilder& b, TDish* dish, int32_t discount) {
  auto* line = static_cast<TDiscountItem*>(TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(), discount));
  dish->GetDiscounts()->Add(line);
  line->SetSession(b.Sessions.GetSession(0));
  line->Localization = chlDish;
  if (Working) Working->AddDiscountSum(line, nullptr);
  return line;
}

inline TDiscPartItem* CalcTest::DiscountPart(tPayBinding* binding, TDiscountItem* line, int64_t sum) {
  TDiscPartItem* part = AddDiscPart(binding, line);
  part->Sum = part->CalcSum = TMoney(sum);
  part->DiscountQnt = binding->Quantity;
  if (TDiscountSumInfo* info = Working ? Working->FindDiscountSum(line) : nullptr)
    info->Parts.Add(std::make_unique<TDiscPartInfo>(part, info, nullptr));
  return part;
}

}  // namespace qv::calctest
