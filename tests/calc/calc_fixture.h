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
// run before the load (kDiscountCatalogue: discounts, their compositions,
// usage conditions and categories, a combo); one that changes a loaded item
// (a currency's round rule, a parameter) does so on the item, before it
// calculates. The discount usage rules answer as the script host's do for
// the fixed rules 1 to 9; a script rule answers what ScriptRuleAnswers says.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/log_capture.h"
#include "base/text/varrecut.h"
#include "base/text/qvutils.h"
#include "calc/bindmerge.h"
#include "calc/calcinit.h"
#include "calc/calculator.h"
#include "catalogue/catalogue_fixture.h"
#include "catalogue/currencies.h"
#include "catalogue/discounts.h"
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
#include "orders/suit_fake.h"
#include "orders/sessions.h"
#include "orders/suithandler.h"
#include "orders/usage.h"
#include "platform/clock.h"
#include "refs/functions/qv7func.h"
#include "refs/model/refindex.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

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

// Discounts for the discount rules: the idents of kDiscountCatalogue.
enum : int32_t {
  // On the order, a seat or a dish: ten percent; five off (an amount that
  // may be added more than once); staff (never by hand).
  kTenPercent = 1,
  kFiveOff = 2,
  kStaff = 3,
  // A service markup charged through its menu item, a markup without one,
  // a discount with a charge menu item.
  kService = 4,
  kBareMarkup = 5,
  kTipDiscount = 6,
  // Ten percent on hot dishes (category 1794) from 10.00 on.
  kHotDishes = 7,
  // Combines with any other discount.
  kAnyCombines = 8,
  // The discount of the lunch menu combo.
  kLunchDiscount = 9,
  // Automatic (usage rule 3): happy hour (code 20), early bird (code 25).
  kHappyHour = 10,
  kEarlyBird = 11,
  // Inactive; on dishes only; refused by its usage rule (1); chosen by the
  // script rule 20.
  kInactive = 12,
  kDishOnly = 13,
  kForbidden = 14,
  kScripted = 15,
  // The markup's charge item and the combo menu item (soup and water).
  kServiceItem = 6,
  kLunchMenu = 7,
  // The categories of the kitchen classification 1792.
  kCold = 1793,
  kHot = 1794,
  // The script rule of kScripted.
  kScriptRule = 20,
};

// Compositions: ten percent with five off (slots 1, 2); ten percent, any
// discount and hot dishes (1, -1, 7); the seven of ten percent, five off,
// staff, hot dishes, happy hour, dish only and forbidden.
inline const char* const kDiscountCatalogue =
    "INSERT INTO SCRIPTTYPES (SIFR, NAME, CODE, PARENT, DBSTATUS) VALUES (9, 'Discount usage', 9, 0, 0);\n"
    "INSERT INTO SCRIPTS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Deny', 1, 3, 9, 0),\n"
    "  (2, 'Allow', 2, 3, 9, 0), (3, 'Automatic', 3, 3, 9, 0), (20, 'Scripted', 20, 3, 9, 0);\n"
    "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, TAXDISHTYPE, SALEOBJECTTYPE, COMBODISCOUNT, DBSTATUS)\n"
    "  VALUES (6, 'Service', 106, 3, 1, 1, 0, 0, 0), (7, 'Lunch menu', 107, 3, 1, 1, 2, 9, 0);\n"
    "INSERT INTO PRICES (SIFR, OBJECTID, SPECIES, PRICETYPE, MODIFIERS, VALUE, DBSTATUS) VALUES\n"
    "  (6, 6, 1, 1, 0, 0, 0), (7, 7, 1, 1, 0, 900, 0);\n"
    "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS)\n"
    "  VALUES (1792, 7, 0, 'Kitchen', 7, 3, 0, 1, 0), (1793, 7, 1, 'Cold', 1, 3, 1792, 0, 0),\n"
    "  (1794, 7, 2, 'Hot', 2, 3, 1792, 0, 0);\n"
    "INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 1794, 1, 0), (2, 1794, 2, 0),\n"
    "  (3, 1793, 3, 0), (4, 1793, 4, 0);\n"
    "INSERT INTO DISCOUNTTYPES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Discounts', 1, 3, 0, 0);\n"
    "INSERT INTO DISCOUNTS (SIFR, NAME, CODE, STATUS, PARENT, FLAGS, MODE, COUNTTYPE, CHARGEMENUITEM,\n"
    "  APPLYCATEGORY, APPLYMINSUM, DISCOUNTOBJECTTYPE, DBSTATUS) VALUES\n"
    "  (1, 'Ten percent', 11, 3, 1, 2051, 0, 1, 0, 0, 0, 1, 0),\n"
    "  (2, 'Five off', 12, 3, 1, 264195, 0, 0, 0, 0, 0, 1, 0),\n"
    "  (3, 'Staff', 13, 3, 1, 6147, 0, 1, 0, 0, 0, 1, 0),\n"
    "  (4, 'Service', 14, 3, 1, 2050, 1, 0, 6, 0, 0, 2, 0),\n"
    "  (5, 'Bare markup', 15, 3, 1, 2050, 1, 0, 0, 0, 0, 2, 0),\n"
    "  (6, 'Tip discount', 16, 3, 1, 2050, 0, 0, 6, 0, 0, 1, 0),\n"
    "  (7, 'Hot dishes', 17, 3, 1, 2051, 0, 1, 0, 1794, 1000, 1, 0),\n"
    "  (8, 'Any combines', 18, 3, 1, 2307, 0, 1, 0, 0, 0, 1, 0),\n"
    "  (9, 'Lunch discount', 19, 3, 1, 2048, 0, 0, 0, 0, 0, 1, 0),\n"
    "  (10, 'Happy hour', 20, 3, 1, 2048, 0, 1, 0, 0, 0, 1, 0),\n"
    "  (11, 'Early bird', 25, 3, 1, 2048, 0, 1, 0, 0, 0, 1, 0),\n"
    "  (12, 'Inactive', 22, 2, 1, 2051, 0, 1, 0, 0, 0, 1, 0),\n"
    "  (13, 'Dish only', 23, 3, 1, 1, 0, 1, 0, 0, 0, 1, 0),\n"
    "  (14, 'Forbidden', 24, 3, 1, 2051, 0, 1, 0, 0, 0, 1, 0),\n"
    "  (15, 'Scripted', 26, 3, 1, 2048, 0, 1, 0, 0, 0, 1, 0);\n"
    "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, DBSTATUS) VALUES\n"
    "  (11, 11, 10, 3, 10, 0, 0), (12, 11, 11, 3, 10, 0, 0), (13, 11, 14, 1, 10, 0, 0), (14, 11, 15, 20, 10, 0, 0);\n"
    "INSERT INTO DISCOUNTCOMPOSITIONS (SIFR, NAME, CODE, STATUS, PRIORITY, DISCOUNT1, DISCOUNT2, DISCOUNT3,\n"
    "  DISCOUNT4, DISCOUNT5, DISCOUNT6, DISCOUNT7, DISCOP, DBSTATUS) VALUES\n"
    "  (1, 'Ten and five', 1, 3, 10, 1, 2, 0, 0, 0, 0, 0, 0, 0),\n"
    "  (2, 'Ten, any, hot', 2, 3, 20, 1, -1, 7, 0, 0, 0, 0, 0, 0),\n"
    "  (3, 'Seven', 3, 3, 30, 1, 2, 3, 7, 10, 13, 14, 0, 0);\n";

// The suitability rules refuse the items named here: by ident (of any
// collection) or the items themselves.
class TRefusingHandler : public test::TSuitHandlerFake {
 public:
  bool CanUseItem(TReferentItem* item) override {
    return !item || (!Refused.count(item->GetIdent()) && !RefusedItems.count(item));
  }
  std::set<int32_t> Refused;
  std::set<TReferentItem*> RefusedItems;
};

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
    TUsageRuleHooks hooks;
    hooks.DiscountUsage = [this](int32_t rule, bool runScript) -> int32_t {
      if (rule >= 1 && rule <= 9) return (rule - 1) % 3;
      if (rule == 0) return 0;
      if (!runScript) return 1;
      auto it = ScriptRuleAnswers.find(rule);
      return it == ScriptRuleAnswers.end() ? 0 : it->second;
    };
    SetUsageRuleHooks(hooks);
  }
  void TearDown() override {
    Working = nullptr;
    Calculator = nullptr;
    SetUsageRuleHooks({});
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

  static TDiscount* Discount(int32_t ident) { return dynamic_cast<TDiscount*>(FindReferentItem(65, ident, true)); }
  // What run writes to the log area, switched on for the while.
  static std::string CaptureLog(uint8_t area, const std::function<void()>& run) {
    auto capture = std::make_shared<logtest::TLogCapture>();
    ClearErrorSpecials(area);
    AttachLogFileInterface(area, capture);
    struct TOff {
      uint8_t Area;
      ~TOff() {
        AttachLogFileInterface(Area, nullptr);
        IgnoreError(Area);
      }
    } off{area};
    run();
    return capture->Get();
  }
  // How often what stands in text.
  static int32_t Occurrences(const std::string& text, const std::string& what) {
    int32_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
  }

  platform::TScopedManualClock Clock{1000000, 46370.5};
  TCashState* State = nullptr;
  TIntfPtr<IOrderCalculator> Calculator;
  TCalculator* Working = nullptr;
  // The answers of the script rules (rule ident -> 0, 1 or 2; 0 when unset).
  std::map<int32_t, int32_t> ScriptRuleAnswers;
};

// A visit of VISITS with one order, and the order's content: what a cash
// server sends a station. Money in hundredths, quantities in thousandths.
class TOrderBuilder {
 public:
  static constexpr int64_t kOne = 1000;

  // The visit (guests seats) with the order: dine in, paid in cash (basic
  // and national), served by the waiter; the content belongs to it.
  TOrderBuilder(int32_t visitIdent, int32_t orderIdent, int32_t guests) {
    auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(kRefVisits));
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
    // The state forgets an order that goes (a later one may take its idents).
    if (TCashState* state = GetCurrentCashState();
        state && state->GetCurrentOrderKey() == MakeOrderKey(Order->GetIdent(), Visit->GetIdent()))
      state->SetCurrentOrder(0, 0);
    Sessions.Clear();
    if (auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(kRefVisits))) {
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
  // A discount line of the session: on the order (seat 0) or a seat.
  TDiscountItem* DiscountLine(TOrderSession* session, int32_t discount, uint8_t seat = 0,
                              TChargeSource source = chsHuman) {
    auto* line = Line(session, static_cast<TDiscountItem*>(
                                   TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(), discount)));
    line->Localization = seat ? chlOrderSeat : chlOrder;
    line->Seat = seat;
    line->ChargeSource = source;
    return line;
  }
  // A discount line under the dish.
  TDiscountItem* DishDiscountLine(TDish* dish, int32_t discount, TChargeSource source = chsHuman) {
    auto* line = static_cast<TDiscountItem*>(TCheckItem::CreateWithSifr(TDiscountItem::ClassInfo(), discount));
    line->SetSession(dish->GetSessionObj());
    dish->GetDiscounts()->Add(line);
    if (line->GetUNI() == 0) line->AssignNewUNI();
    line->Localization = chlDish;
    line->ChargeSource = source;
    return line;
  }
  // A combo dish of the menu item with one component per menu item.
  TDish* Combo(TOrderSession* session, int32_t menuItem, std::initializer_list<int32_t> components,
               uint8_t seat = 0) {
    TDish* combo = Dish(session, menuItem, kOne, seat);
    for (int32_t item : components) {
      auto* part = static_cast<TDish*>(TCheckItem::CreateWithSifr(TDish::ClassInfo(), item));
      part->ComboDishUNI = combo->GetUNI();
      Quantities(Line(session, part), kOne, seat);
      part->AttachToOwner(&Sessions);
    }
    return combo;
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
  TDiscountItem* line = b.DishDiscountLine(dish, discount);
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
