// The cash state on a catalogue loaded from a real SQLite reference file:
// the context and its overrides, system parameters and their "#SYS#"
// values, usage filters, rights and order access. Orders are plain views
// the test's finder answers.
#include "orders/cashstate.h"
#include "orders/order.h"

#include <gmock/gmock.h>

#include <map>

#include "base/log_capture.h"
#include "orders/cashstate_fixture.h"
#include "catalogue/stations.h"
#include "orders/plugindata.h"
#include "orders/sessions.h"
#include "orders/sessionview.h"
#include "orders/suit_fake.h"
#include "orders/suithandler.h"
#include "orders/usage.h"
#include "platform/clock.h"
#include "refs/model/refindex.h"

namespace qv {
namespace {

struct TTestSession : ICashStateSession {
  int32_t UNI = 0, TradeGroup = 0, PriceScale = 0, CostScale = 0, Station = 0, Kurs = 0;
  int32_t GetUNI() override { return UNI; }
  int32_t GetTradeGroup() override { return TradeGroup; }
  void SetTradeGroup(int32_t v) override { TradeGroup = v; }
  int32_t GetPriceScale() override { return PriceScale; }
  void SetPriceScale(int32_t v) override { PriceScale = v; }
  int32_t GetCostScale() override { return CostScale; }
  void SetCostScale(int32_t v) override { CostScale = v; }
  TPrintFlag GetRemindFlag() override { return pfNo; }
  double GetRemindAt() override { return 0; }
  int32_t GetStation() override { return Station; }
  int32_t GetKurs() override { return Kurs; }
};

struct TTestOrderData {
  int32_t MainWaiter = 0, Table = 0, UOT = 0, COT = 0, Brigade = 0, CommonShift = 0;
  std::vector<int32_t> Waiters;
  std::map<int32_t, TTestSession> Sessions;
};

class TTestOrderView : public ICashStateOrder {
 public:
  explicit TTestOrderView(TTestOrderData* d) : D(d) {}
  ICashStateSession* FindSession(int32_t uni) override {
    auto it = D->Sessions.find(uni);
    return it == D->Sessions.end() ? nullptr : &it->second;
  }
  int32_t GetMainWaiter() override { return D->MainWaiter; }
  bool HasOtherWaiter(int32_t e) override { return std::count(D->Waiters.begin(), D->Waiters.end(), e) > 0; }
  int32_t GetTableID() override { return D->Table; }
  int32_t GetUOT() override { return D->UOT; }
  int32_t GetCOT() override { return D->COT; }
  int32_t GetGuestType() override { return 0; }
  int32_t GetRestaurantID() override { return 0; }
  int32_t GetDefaulter() override { return 0; }
  int32_t GetBrigade() override { return D->Brigade; }
  int32_t GetCommonShift() override { return D->CommonShift; }
  bool HasUnprintedPrepays() override { return false; }

 private:
  TTestOrderData* D;
};

// A handler that finds everything suitable.
class TAcceptingHandler : public test::TSuitHandlerFake {};

// A handler that judges an item as the order rules' handler does: it makes
// its session current on the state for the check and puts the state's back,
// which drops the state's cached handler. It tells whether it was itself
// destroyed meanwhile, reading nothing of its own after the switch.
int gSwitchingHandlersGone = 0;
class TContextSwitchingHandler : public test::TSuitHandlerFake {
 public:
  explicit TContextSwitchingHandler(TCashState* state) : State(state) {}
  ~TContextSwitchingHandler() override { ++gSwitchingHandlersGone; }
  void SetSessionKey(const TSessionKey& key) override { Key = key; }
  bool CanUseItem(TReferentItem*) override {
    const int gone = gSwitchingHandlersGone;
    TCashState* state = State;
    const TSessionKey saved = state->GetCurrentSessionKey();
    state->SetCurrentSession(Key);
    state->SetCurrentSession(saved);
    return gSwitchingHandlersGone == gone;
  }

 private:
  TCashState* State;
  TSessionKey Key;
};

class TContextSwitchingFactory : public ISuitHandlerFactory {
 public:
  std::shared_ptr<ISuitHandler> CreateSuitHandler(ICashStateIntf* state, ICashStateOrder*, const TSessionKey& key,
                                                  intptr_t) override {
    auto handler = std::make_shared<TContextSwitchingHandler>(dynamic_cast<TCashState*>(state));
    handler->SetSessionKey(key);
    return handler;
  }
};

// Restaurant 1 "R1" (code 12) with cash group 1 and station 1 (rights 1 to
// 7); waiters Walter (5) and Bob (6) of brigade 1 with rights 1 to 3, the
// manager Mary (7) of brigade 2 with rights 1 to 8; the unchangeable order
// type 1 of right level 3; the changeable type 1 bans currency 6.
class CashStateTest : public cattest::CashStateCatalogueTest {
 protected:
  void SetUp() override {
    CashStateCatalogueTest::SetUp();
    SetCashStateOrderFinder([this](int32_t order, int32_t visit) -> std::unique_ptr<ICashStateOrder> {
      auto it = Orders.find({order, visit});
      if (it == Orders.end()) throw ECashStatException("No order " + std::to_string(order));
      return std::make_unique<TTestOrderView>(&it->second);
    });
  }
  void TearDown() override {
    SetCashStateOrderFinder(nullptr);
    SetPersonList({});
    RegisterSuitHandlerFactory(nullptr);
    SetUsageRuleHooks({});
    TPluginData::Clear();
    CashStateCatalogueTest::TearDown();
  }
  void Load(const std::string& extra = "") {
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 12, 3, 0),\n"
        "  (2, 'Head office', 2, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, RIGHTS, DBSTATUS) VALUES\n"
        "  (1, 'S1', 1, 3, 1, 'S1', 1, X'FE', 0);\n"
        "INSERT INTO ROLES (SIFR, NAME, CODE, STATUS, RESTAURANT, RIGHTS, DBSTATUS) VALUES\n"
        "  (10, 'Waiter', 10, 3, 1, X'0E', 0), (11, 'Manager', 11, 3, 1, X'FE01', 0);\n"
        "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, BRIGADE, DBLANG, DBSTATUS) VALUES\n"
        "  (5, 'Walter', 5, 3, 1, 0, 0), (6, 'Bob', 6, 3, 1, 0, 0), (7, 'Mary', 7, 3, 2, 1, 0);\n"
        "INSERT INTO EMPLOYEEROLES (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 10, 5, 0), (2, 10, 6, 0),\n"
        "  (3, 11, 7, 0);\n"
        "INSERT INTO OPERATIONCLASSES (SIFR, NAME, STATUS, DBSTATUS) VALUES (1, 'Orders', 3, 0);\n"
        "INSERT INTO OPERATIONS (SIFR, NAME, STATUS, PARENT, FRIGHT, FLAGS, DBSTATUS) VALUES\n"
        "  (203, 'Lock any order', 3, 1, 12, 1, 0), (204, 'Serve any table', 3, 1, 12, 1, 0),\n"
        "  (224, 'Serve any hall', 3, 1, 12, 1, 0);\n"
        "INSERT INTO UNCHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, RIGHTLVL, DBSTATUS) VALUES\n"
        "  (1, 'Restaurant', 1, 3, 3, 0), (2, 'Staff', 2, 3, 8, 0);\n"
        "INSERT INTO CHANGEABLEORDERTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Dine in', 1, 3, 0),\n"
        "  (10069, 'None', 3, 3, 0);\n"
        "INSERT INTO CURRENCYTYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Money', 1, 3, 0);\n"
        "INSERT INTO CURRENCIES (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (5, 'Cash', 5, 3, 1, 0),\n"
        "  (6, 'Card', 6, 3, 1, 0);\n"
        "INSERT INTO CURRENCIESBANS (ITEMIDENT, CURRENCY, BANTYPE, DBSTATUS) VALUES (1, 6, 1, 0);\n"
        "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE,\n"
        "  STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, DBSTATUS) VALUES\n"
        "  (20, 'Tip', 1, 'TIP', 1, 1, 5, '', '', 0, 0, 0),\n"
        "  (21, 'Portion', 1, 'PORTION', 2, 0, 0, 'kg', 'Kilo', 0, 0, 0),\n"
        "  (22, 'Day end', 1, 'DAYEND', 4, 0, 0, '', '', 0, 0, 0),\n"
        "  (23, 'Next day', 1, 'NEXTDAY', 4, 0, 82800000, '', '', 0, 0, 0),\n"
        "  (50, 'Drawers', 1, 'DRAWERS', 1, 0, 2, '', '', 0, 0, 0),\n"
        "  (113, 'Brigades', 1, 'BRIGADES', 0, 0, 0, '', '', 0, 0, 0),\n"
        "  (139, 'Access', 1, 'ACCESS', 1, 0, 0, '', '', 0, 0, 0);\n"
        "INSERT INTO PARAMETEREXCEPTIONS (SIFR, CODE, STATUS, PARAMETER, SHORTVALUE, STRINGVALUE, DBSTATUS) VALUES\n"
        "  (1, 1, 3, 20, 7, '', 0);\n"
        // Parameter 20's exception applies while no table is current.
        "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, FILTER_TABLE,\n"
        "  DBSTATUS) VALUES (1, 12, 20, 1, 10, 128, -2147483648, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    Station = dynamic_cast<TCashStation*>(FindReferentItem(71, 1, true));
    SetCurrentStation(Station);
    SetCurrentCashGroup(dynamic_cast<TCashGroup*>(FindReferentItem(94, 1, true)));
    SetCurrentCashStation(Station);
    State = GetCurrentCashState();
    ASSERT_NE(State, nullptr);
  }
  // Orders (order, visit): 1.1 of Walter at table 3, 2.1 of Walter without
  // table; both of order type 1 in common shift 40, brigade 1.
  void AddOrders() {
    Orders[{1, 1}] = {5, 3, 1, 0, 1, 40, {}, {}};
    Orders[{2, 1}] = {5, 0, 1, 0, 1, 40, {}, {}};
  }
  void OpenShift(int32_t commonShift, int32_t shiftDate) {
    State->ApplyShiftInfo(TArrayOfConst{1, shiftDate, int64_t(0), 0, 0, commonShift});
  }
  static std::string RaisedText(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  std::map<std::pair<int32_t, int32_t>, TTestOrderData> Orders;
  TCashStation* Station = nullptr;
  TCashState* State = nullptr;
};

TEST_F(CashStateTest, SystemValuesAndParametersByName) {
  Load();
  State->SetEmployeeID(5);
  struct TCase {
    const char* Name;
    int64_t Value;
  } cases[] = {
      {"#SYS#CheckDBVersion", 77020000}, {"#SYS#ProtocolVersion", 25}, {"#SYS#RestautantCode", 12},
      {"#SYS#RestaurantIdent", 1},       {"#SYS#ThisServerIdent", 1},  {"#SYS#ThisStationIdent", 1},
      {"#SYS#UserRegistered", 5},        {"#SYS#Started", 0},          {"#SYS#Nothing", 0},
      {"#sys#ProtocolVersion", 0},       {"portion", 0},               {"TIP", 7},
  };
  for (const TCase& c : cases) EXPECT_EQ(State->GetParamByName(c.Name), c.Value) << c.Name;
  TPluginData::SetValue("httpport", "8080");
  EXPECT_EQ(State->GetParamByName("#SYS#HTTPPort"), 8080);
  TPluginData::SetValue("httpport", "80x");
  EXPECT_EQ(State->GetParamByName("#SYS#HTTPPort"), 0);
  EXPECT_EQ(State->GetParamTextByName("#SYS#CarvaneVersion", false), "7.25.12.2003");
  EXPECT_EQ(State->GetParamTextByName("#SYS#CashVersion", false), "7.25.12.2003");
  EXPECT_EQ(State->GetParamTextByName("#SYS#Nothing", false), "");
  EXPECT_EQ(State->GetParamTextByName("#SYS#AllCurrentPeriods", false), "");
  // Texts: the alternative one when asked and not empty; numbers in decimal.
  EXPECT_EQ(State->GetParamTextByName("Portion", false), "kg");
  EXPECT_EQ(State->GetParamTextByName("Portion", true), "Kilo");
  EXPECT_EQ(State->GetParamTextByName("TIP", false), "7");
  EXPECT_EQ(State->GetParamTextByName("missing", false), "");
  EXPECT_TRUE(State->HasParamByName("TIP"));
  EXPECT_FALSE(State->HasParamByName("missing"));
  EXPECT_EQ(RaisedText([&] { State->GetParamByNameStrict("missing"); }), "parameter missing not found");
  EXPECT_EQ(State->GetParamByNameStrict("TIP"), 7);
}

TEST_F(CashStateTest, FilterLookupDefaultsAndTheMissingFilterError) {
  Load();
  EXPECT_EQ(State->GetFilterValue(ftDiscount, 5, false), 2);
  EXPECT_EQ(State->GetFilterValue(ftAwardPenaltyType, 5, false), 2);
  EXPECT_EQ(State->GetFilterValue(ftParameter, 21, false), 0);
  EXPECT_EQ(State->GetFilterValue(ftTradeGroup, 0, false), 0);
  const std::string text = RaisedText([&] { State->GetFilterValue(ftTradeGroup, 0, true); });
  EXPECT_THAT(text, ::testing::HasSubstr("There is no Usage for 'Trade group'."));
  EXPECT_EQ(UsageKindDisplayName(ftMaketScheme), "Maket scheme");
  EXPECT_EQ(UsageKindDisplayName(ftAwardPenaltyType), "");
  EXPECT_EQ(UsageKindDisplayName(ftTap), "Taps");
}

// A table condition of -2147483648 holds exactly while no table is current.
TEST_F(CashStateTest, TheNoTableConditionAndParameterExceptions) {
  Load();
  AddOrders();
  EXPECT_EQ(State->GetParamValue(20), 7);
  State->SetCurrentOrder(1, 1);
  EXPECT_EQ(State->GetParamValue(20), 5);
  State->SetCurrentOrder(2, 1);
  EXPECT_EQ(State->GetParamValue(20), 7);
  State->SetTableID(9);
  EXPECT_EQ(State->GetParamValue(20), 5);
  EXPECT_EQ(State->GetParamText(20), "5");
  EXPECT_EQ(State->GetParamValue(999), 0);
}

// Enumerations 14 and 15 are generated properties of restaurants and
// employees; a condition on both holds only when both match, and one whose
// position names no property type is not tested.
TEST_F(CashStateTest, CustomEnumerationConditionsHoldTogether) {
  Load(
      "INSERT INTO GENERATEDPROPGROUPS (SIFR, NAME, CODE, STATUS, GROUPKIND, PARENT, DBSTATUS) VALUES\n"
      "  (1, 'Refs', 1, 3, 0, 0, 0);\n"
      "INSERT INTO GENERATEDPROPTYPES (SIFR, NAME, CODE, STATUS, PARENT, QVPROPKIND, QVTYPENAME, QVENUMLINK,\n"
      "  DBSTATUS) VALUES (1, 'Format', 1, 3, 1, 0, 'Format', 14, 0), (2, 'Grade', 2, 3, 1, 0, 'Grade', 15, 0);\n"
      "INSERT INTO CLASSINFOS (REFNO, NUM, CINAMEOFCLASS, DBSTATUS) VALUES (137, 1, 'TQV7Restaurant', 0),\n"
      "  (63, 1, 'TEmployee', 0);\n"
      "INSERT INTO GENERATEDPROPINFOS (QVPROPTYPE, CLASSINFOS, DBSTATUS) VALUES (1, 35073, 0), (2, 16129, 0);\n"
      "INSERT INTO GENERATEDPROPDATAS (SIFR, QVTYPEIDENT, OBJECTREFNO, OBJECTIDENT, PROPERTYVAL, DBSTATUS) VALUES\n"
      "  (1, 1, 137, 1, '3', 0), (2, 2, 63, 5, '4', 0), (3, 2, 63, 6, '5', 0);\n"
      "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, DBSTATUS)\n"
      "  VALUES (24, 'Graded', 1, 'GRADED', 1, 1, 0, 0);\n"
      "INSERT INTO PARAMETEREXCEPTIONS (SIFR, CODE, STATUS, PARAMETER, SHORTVALUE, DBSTATUS) VALUES\n"
      "  (2, 2, 3, 24, 9, 0);\n"
      "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, FILTER_CUSTOMENUM1,\n"
      "  FILTER_CUSTOMENUM2, FILTER_CUSTOMENUM3, DBSTATUS) VALUES (2, 12, 24, 2, 10, 0, 3, 4, 77, 0);\n");
  TFilterCustomEnumProcessor* p = State->GetCustomEnumProcessor();
  EXPECT_EQ(p->ObjectKind(1), 1);
  EXPECT_EQ(p->ObjectKind(2), 2);
  EXPECT_EQ(p->ObjectKind(3), 0);
  EXPECT_EQ(State->GetParamValue(24), 0);  // nobody acts
  State->SetEmployeeID(5);
  EXPECT_EQ(State->GetParamValue(24), 9);
  State->SetEmployeeID(6);
  EXPECT_EQ(State->GetParamValue(24), 0);
}

TEST_F(CashStateTest, RightsOfTheEmployeeAndTheStation) {
  Load();
  TCashState bare(nullptr);
  EXPECT_TRUE(bare.HasRight(0, nullptr));
  EXPECT_FALSE(bare.HasRight(1, nullptr));
  // Nobody acts: only the station counts (it holds 1 to 7).
  EXPECT_TRUE(State->HasRight(4, nullptr));
  EXPECT_FALSE(State->HasRight(8, nullptr));
  State->SetEmployeeID(5);
  EXPECT_TRUE(State->HasRight(2, nullptr));
  EXPECT_FALSE(State->HasRight(4, nullptr));                        // not the waiter's
  EXPECT_TRUE(State->HasRight(4, FindReferentItem(63, 7, true)));   // the manager's
  EXPECT_FALSE(State->HasRight(8, FindReferentItem(63, 7, true)));  // not the station's
  State->SetEmployeeID(kSystemEmployee);
  EXPECT_TRUE(State->HasRight(6, nullptr));
  EXPECT_FALSE(State->HasRight(8, nullptr));
}

// Serving a table: the table's right level, then, for whoever may not serve
// every table, the person list of the cash server.
TEST_F(CashStateTest, ServingTablesAndRunningOperations) {
  Load(
      "INSERT INTO HALLPLANS (SIFR, NAME, CODE, STATUS, RESTAURANT, RIGHTLVL, DBSTATUS) VALUES\n"
      "  (1, 'Hall', 1, 3, 1, 0, 0);\n"
      "INSERT INTO TABLES (SIFR, NAME, CODE, STATUS, HALL, RIGHTLVL, MAXGUESTS, DBSTATUS) VALUES\n"
      "  (3, '3', 3, 3, 1, 4, 4, 0), (4, '4', 4, 3, 1, 0, 4, 0);\n");
  EXPECT_FALSE(State->CanServeTableByIdent(5, 3, false));  // right level 4
  EXPECT_FALSE(State->CanServeTableByIdent(5, 4, false));  // not on the person list
  SetPersonList({{5, 0, {}, 0}});
  EXPECT_TRUE(State->CanServeTableByIdent(5, 4, false));
  EXPECT_TRUE(State->CanServeTableByIdent(0, 4, false));
  EXPECT_FALSE(State->CanServeTableByIdent(8, 4, false));  // unknown, not on the list
  // Without anybody acting: operation 0, and an operation without access control.
  EXPECT_TRUE(State->CanDoOperation(0, 0));
  EXPECT_FALSE(State->CanDoOperation(203, 0));
  State->SetEmployeeID(7);
  EXPECT_FALSE(State->CanDoOperation(203, 0));
  EXPECT_NE(RaisedText([&] { State->CanDoOperation(0, 99); }), "");  // an unknown employee
}

TEST_F(CashStateTest, UsageRulesRunWithTheCheckNamespaceOnTheState) {
  Load();
  EXPECT_NE(RaisedText([&] { State->CheckDiscountUsage(nullptr, nullptr); }), "");
  TCashState* pointed = nullptr;
  int32_t ran = -1;
  TUsageRuleHooks hooks;
  hooks.PointCheckNamespace = [&](TCashState* s) {
    TCashState* previous = pointed;
    pointed = s;
    return previous;
  };
  hooks.DiscountRules = [&](int32_t script, void*) {
    ran = script;
    EXPECT_EQ(pointed, State);
    if (script == 2) throw ECashStatException("rule failed");
    return true;
  };
  SetUsageRuleHooks(hooks);
  // Without a filter the discount's rule is 2, whose script fails here.
  EXPECT_EQ(RaisedText([&] { State->CheckDiscountUsage(FindReferentItem(52, 5, true), nullptr); }), "rule failed");
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(pointed, nullptr);
}

// The answer of a discount's usage rule: the rule its filters choose (2
// without one) runs with the scripts allowed or not, the check namespace
// on the state meanwhile.
TEST_F(CashStateTest, TheDiscountUsageRuleGivesItsAnswer) {
  Load();
  SetUsageRuleHooks({});
  EXPECT_NE(RaisedText([&] { State->GetDiscountUsage(nullptr, true); }), "");
  TCashState* pointed = nullptr;
  std::vector<std::pair<int32_t, bool>> asked;
  TUsageRuleHooks hooks;
  hooks.PointCheckNamespace = [&](TCashState* s) {
    TCashState* previous = pointed;
    pointed = s;
    return previous;
  };
  hooks.DiscountUsage = [&](int32_t rule, bool runScript) {
    asked.emplace_back(rule, runScript);
    EXPECT_EQ(pointed, State);
    return runScript ? 2 : 1;
  };
  SetUsageRuleHooks(hooks);
  TReferentItem* item = FindReferentItem(52, 5, true);
  EXPECT_EQ(State->GetDiscountUsage(item, true), 2);
  EXPECT_EQ(State->GetDiscountUsage(item, false), 1);
  EXPECT_EQ(asked, (std::vector<std::pair<int32_t, bool>>{{2, true}, {2, false}}));
  EXPECT_EQ(pointed, nullptr);
}

TEST_F(CashStateTest, ACurrencyBannedByTheOrderTypeIsNotUsable) {
  Load();
  TAcceptingHandler handler;
  RegisterSuitHandlerFactory(&handler);
  TReferentItem* cash = FindReferentItem(52, 5, true);
  TReferentItem* card = FindReferentItem(52, 6, true);
  EXPECT_TRUE(State->CanUseItem(card, true, true));
  State->SetCOT(1);
  EXPECT_FALSE(State->CanUseItem(card, true, true));
  EXPECT_TRUE(State->CanUseItem(cash, true, true));
  EXPECT_FALSE(State->CanUseItem(nullptr, true, true));
}

// In an order the handler's check switches the state's session, which drops
// the cached handler while it still answers: the state's question keeps it
// alive to its end, and it goes once the question is answered.
TEST_F(CashStateTest, AHandlerLivesUntilTheStatesQuestionIsAnswered) {
  Load();
  AddOrders();
  TContextSwitchingFactory factory;
  RegisterSuitHandlerFactory(&factory);
  gSwitchingHandlersGone = 0;
  State->SetCurrentOrder(1, 1);
  TReferentItem* dineIn = FindReferentItem(32, 1, true);
  EXPECT_TRUE(State->CanUseItem(dineIn, true, true));
  EXPECT_EQ(gSwitchingHandlersGone, 1);
  EXPECT_TRUE(State->CanUseItem(FindReferentItem(52, 5, true), true, true));
  EXPECT_EQ(gSwitchingHandlersGone, 2);
  // Outside an order the session stays as it is: the cached handler serves on.
  State->SetCurrentOrder(0, 0);
  EXPECT_TRUE(State->CanUseItem(dineIn, true, true));
  EXPECT_TRUE(State->CanUseItem(dineIn, true, true));
  EXPECT_EQ(gSwitchingHandlersGone, 2);
  RegisterSuitHandlerFactory(nullptr);
  State->SetCurrentOrder(1, 1);
  EXPECT_EQ(gSwitchingHandlersGone, 3);
}

TEST_F(CashStateTest, TheContextFollowsTheOrderAndItsOverrides) {
  Load();
  AddOrders();
  State->SetCurrentOrder(1, 1);
  EXPECT_EQ(State->GetCurrentOrderKey(), (int64_t(1) << 32) | 1);
  EXPECT_EQ(State->GetEmployeeID(), 5);
  // The acting employee is the order's waiter: the order stays.
  State->SetEmployeeID(5);
  EXPECT_EQ(State->GetCurrentOrderKey(), (int64_t(1) << 32) | 1);
  // Setting the order's own table leaves no override behind.
  State->SetTableID(3);
  EXPECT_EQ(State->SaveContext()->at(6), 0);
  State->SetTableID(4);
  EXPECT_EQ(State->GetTableID(), 4);
  // Another employee clears the order with its overrides.
  State->SetEmployeeID(6);
  EXPECT_EQ(State->GetCurrentOrderKey(), 0);
  EXPECT_EQ(State->GetTableID(), 0);
  // Without an order the changeable type is the override; 10069 is none.
  State->SetCOT(kNoChangeableOrderType);
  EXPECT_EQ(State->GetCOTItem(), nullptr);
  State->SetCOT(1);
  EXPECT_EQ(State->GetCOTItem(), FindReferentItem(32, 1, true));
  // A saved context comes back whole.
  auto saved = State->SaveContext();
  State->SetCurrentOrder(2, 1);
  State->SetEmployeeID(7);
  State->RestoreContext(saved);
  EXPECT_EQ(saved, nullptr);
  EXPECT_EQ(State->GetEmployeeID(), 6);
  EXPECT_EQ(State->GetCOT(), 1);
  EXPECT_EQ(State->GetCurrentOrderKey(), 0);
  // Parameters for another employee leave the acting one in place.
  EXPECT_EQ(State->GetParamValueForEmployee(20, 7), 7);
  EXPECT_EQ(State->GetEmployeeID(), 6);
}

TEST_F(CashStateTest, SessionKeysAndTheSessionsFilledFromTheFilters) {
  Load(
      "INSERT INTO TRADEGROUPS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Food', 1, 3, 0);\n"
      "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Base', 1, 3, 0);\n"
      "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, DBSTATUS) VALUES\n"
      "  (2, 2, 0, 1, 10, 0, 0), (3, 16, 0, 1, 10, 0, 0);\n");
  AddOrders();
  TTestOrderData& order = Orders[{1, 1}];
  order.Sessions[7].UNI = 7;
  order.Sessions[8].UNI = 8;
  order.Sessions[8].TradeGroup = 4;
  // A key without session: its order becomes current, no session.
  State->SetCurrentSession({0, 1, 1});
  EXPECT_EQ(State->GetCurrentOrderKey(), (int64_t(1) << 32) | 1);
  EXPECT_EQ(State->GetCurrentSessionKey(), (TSessionKey{0, 1, 1}));
  EXPECT_EQ(State->GetCurrentSession(), nullptr);
  State->SetCurrentSession({7, 1, 1});
  EXPECT_EQ(State->GetCurrentSession(), &order.Sessions[7]);
  EXPECT_EQ(order.Sessions[7].TradeGroup, 1);
  EXPECT_EQ(order.Sessions[7].PriceScale, 1);
  EXPECT_EQ(State->GetTradeGroupIdent(), 1);
  State->SetCurrentSession({8, 1, 1});
  EXPECT_EQ(State->GetTradeGroupIdent(), 4);
  // An order that is not loaded: the previous one stays current.
  EXPECT_NE(RaisedText([&] { State->SetCurrentSession({1, 99, 1}); }), "");
  EXPECT_EQ(State->GetCurrentOrderKey(), (int64_t(1) << 32) | 1);
}

// The order model's own orders: VISITS made by the loader with its classes.
TEST_F(CashStateTest, TheCurrentOrderIsALoadedOrder) {
  TOrderModelHooks hooks = OrderModelHooks();
  hooks.VisitsClass = tVisits::ClassInfo();
  hooks.VisitClass = TVisit::ClassInfo();
  SetOrderModelHooks(hooks);
  Load();
  InitCashStateModule({});  // the loaded orders, not the test's
  auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(231));
  ASSERT_NE(visits, nullptr);
  auto* visit = static_cast<TVisit*>(visits->AddNew(17));
  auto* order = static_cast<TOrder*>(visit->GetVisitOrders()->AddNew(768));
  order->MainWaiter = 5;
  order->UOT = 1;
  order->iCommonShift = 40;
  OpenShift(40, 46000);
  State->SetCurrentOrder(768, 17);
  EXPECT_EQ(State->GetEmployeeID(), 5);
  EXPECT_EQ(State->GetUOTItem(), FindReferentItem(44, 1, true));
  EXPECT_EQ(State->GetCOTItem(), nullptr);  // the order reads 10069 for none
  EXPECT_TRUE(State->CanLockOrder(0, 768, 17));
  EXPECT_FALSE(State->CanLockOrder(6, 768, 17));
  // An order that is not loaded: 2006, and the current one stays.
  EXPECT_EQ(ErrorOf([&] { State->SetCurrentSession({1, 1024, 17}); }), 2006);
  EXPECT_EQ(State->GetCurrentOrderKey(), MakeOrderKey(768, 17));
}

TEST_F(CashStateTest, ParameterFiftyFollowsThePersonList) {
  Load();
  State->SetEmployeeID(5);
  EXPECT_EQ(State->GetParamValue(50), 2);
  SetPersonList({{5, 0, {}, 1 << 6}});
  EXPECT_EQ(State->GetParamValue(50), 1);
  SetPersonList({{5, 0, {}, 1}});
  EXPECT_EQ(State->GetParamValue(50), 0);
}

TEST_F(CashStateTest, ShiftAnswersAndTheBusinessDate) {
  Load();
  State->ApplyShiftInfo(TArrayOfConst{3, 46000, int64_t(123), 1, 2, 77, 9, 0, int64_t(555)});
  EXPECT_EQ(State->GetCashShiftNum(), 9);
  EXPECT_EQ(State->GetShiftCreateTime(), 555);
  EXPECT_EQ(State->GetShiftStartTime(), 123);
  // Six values: the cash shift number is kept, no creation time.
  State->ApplyShiftInfo(TArrayOfConst{4, 46000, int64_t(0), 1, 2, 78});
  EXPECT_EQ(State->RefreshShiftInfo(), 4);
  EXPECT_EQ(State->GetCurrentCommonShift(), 78);
  EXPECT_EQ(State->GetCashShiftNum(), 9);
  EXPECT_EQ(State->GetShiftCreateTime(), 0);
  // Fewer than five leave the first group alone.
  State->ApplyShiftInfo(TArrayOfConst{5, 46001});
  EXPECT_EQ(State->RefreshShiftInfo(), 4);
  EXPECT_EQ(State->GetCurrentShiftDate(), 46000);
  // 23:30 with the next day from 23:00 and yesterday's shift: tomorrow.
  platform::TScopedManualClock clock(1000000, 46001.0 + 23.5 / 24);
  EXPECT_EQ(State->GetBusinessDate(), 46002.0);
  clock.Advance(-2 * 3600 * 1000);
  EXPECT_EQ(State->GetBusinessDate(), 46001.0);
}

TEST_F(CashStateTest, LockingAnOrder) {
  Load();
  AddOrders();
  OpenShift(40, 46000);
  // The main waiter with parameter 139 other than 1: no further test.
  EXPECT_TRUE(State->CanLockOrder(5, 1, 1));
  // With 139 = 1 the order type's right level (3) is tested.
  dynamic_cast<TParameter*>(FindReferentItem(78, 139, true))->SetShortValue(1);
  EXPECT_TRUE(State->CanLockOrder(5, 1, 1));
  Orders[{1, 1}].UOT = 2;  // right level 8: not the waiter's
  EXPECT_FALSE(State->CanLockOrder(5, 1, 1));
  dynamic_cast<TParameter*>(FindReferentItem(78, 139, true))->SetShortValue(0);
  // Another shift's order. Refusals are told in the order log area (31),
  // a lost connection in the connection's (33).
  Orders[{2, 1}].CommonShift = 39;
  auto log = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, log);
  EXPECT_FALSE(State->CanLockOrder(5, 2, 1));
  EXPECT_FALSE(State->CanLockOrder(0, 2, 1));
  TLoginState::SetWasDisconnected(true, "the test");
  TLoginState::SetWasDisconnected(false, "the test");
  AttachLogFileInterface(0, nullptr);
  for (const char* line : {"31 LOG: CanLockOrder 1.2 empid=5 not CurrentCommonShift (39, 40)",
                           "31 LOG: CanLockOrder 1.2 aWaiter = 0 ", "33 LOG: Set WasDisconnected = True from the test",
                           "33 LOG: Set WasDisconnected = False from the test"})
    EXPECT_EQ(log->Count(line), 1) << line << "\n" << log->Get();
}

TEST_F(CashStateTest, ABrigadeMemberLocksOnlyWithParameter113) {
  Load();
  AddOrders();
  OpenShift(40, 46000);
  State->SetCurrentOrder(1, 1);
  EXPECT_FALSE(State->CanLockOrder(6, 2, 1));
  EXPECT_EQ(State->GetCurrentOrderKey(), (int64_t(1) << 32) | 1);
  dynamic_cast<TParameter*>(FindReferentItem(78, 113, true))->SetShortValue(1);
  EXPECT_TRUE(State->CanLockOrder(6, 2, 1));
  EXPECT_EQ(State->GetCurrentOrderKey(), (int64_t(1) << 32) | 1);
  // Mary's brigade is another one.
  EXPECT_FALSE(State->CanLockOrder(7, 2, 1));
  // An employee among the order's waiters owns it.
  Orders[{2, 1}].Waiters = {7};
  EXPECT_TRUE(State->CanLockOrder(7, 2, 1));
}

// The calculator's sessions, not yet in an order, answer for the current
// session while they are installed.
TEST_F(CashStateTest, TheCalculatorsSessionsAnswerWhileInstalled) {
  Load(
      "INSERT INTO TRADEGROUPS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Food', 1, 3, 0);\n"
      "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Base', 1, 3, 0);\n"
      "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, DBSTATUS) VALUES\n"
      "  (2, 2, 0, 1, 10, 0, 0), (3, 16, 0, 1, 10, 0, 0);\n");
  AddOrders();
  TOrderSessions sessions;
  auto* session = static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  const int32_t uni = session->GetUNI();
  ASSERT_NE(uni, 0);
  TOrderSessionsView view(&sessions);
  State->SetTempSessions(&view);
  State->SetCurrentSession({uni, 1, 1});
  ASSERT_NE(State->GetCurrentSession(), nullptr);
  EXPECT_EQ(State->GetCurrentSession()->GetUNI(), uni);
  // Filled from the filters on the session object itself.
  EXPECT_EQ(session->iTradeGroup, 1);
  EXPECT_EQ(session->iPriceScale, 1);
  session->iTradeGroup = 4;
  EXPECT_EQ(State->GetTradeGroupIdent(), 4);
  // Taken away: the order's own sessions answer, and it has none of them.
  State->SetTempSessions(nullptr);
  EXPECT_EQ(State->GetCurrentSession(), nullptr);
  EXPECT_EQ(view.FindSession(uni + 1000), nullptr);
}

// A session the view found before is answered again only while it stands
// where it was found: one taken out is never answered (nor read), and one
// that moved is found where it stands now.
TEST(OrderSessionsViewTest, ASessionFoundBeforeIsLookedUpAnewOnceItMovedOrWent) {
  TOrderSessions sessions;
  auto* first = static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  auto* second = static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  const int32_t firstUNI = first->GetUNI(), secondUNI = second->GetUNI();
  ASSERT_NE(firstUNI, secondUNI);
  TOrderSessionsView view(&sessions);
  ICashStateSession* found = view.FindSession(secondUNI);
  ASSERT_NE(found, nullptr);
  second->iTradeGroup = 5;
  EXPECT_EQ(view.FindSession(secondUNI)->GetTradeGroup(), 5);
  // The first goes: the second moves one place up.
  sessions.Delete(sessions.IndexOf(first));
  EXPECT_EQ(view.FindSession(firstUNI), nullptr);
  ASSERT_EQ(view.FindSession(secondUNI), found);
  EXPECT_EQ(found->GetTradeGroup(), 5);
  // A new session in its place: the view does not take it for the old one.
  auto* third = static_cast<TOrderSession*>(sessions.Insert(new TOrderSession, 0));
  third->iTradeGroup = 7;
  EXPECT_EQ(view.FindSession(secondUNI)->GetTradeGroup(), 5);
  EXPECT_EQ(view.FindSession(third->GetUNI())->GetTradeGroup(), 7);
  sessions.Delete(sessions.IndexOf(second));
  EXPECT_EQ(view.FindSession(secondUNI), nullptr);
}

}  // namespace
}  // namespace qv
