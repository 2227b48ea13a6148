// The "QVCHECK" namespace and the rule executors as the program's start-up
// registers them, over rule scripts stored in a real SQLite reference file:
// what rule scripts answer, the namespace's properties and methods, and the
// cash state pointing the namespace at itself for the length of a rule run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/io/inifile.h"
#include "catalogue/salerefs.h"
#include "orders/cashstart.h"
#include "orders/cashstate.h"
#include "orders/modelinit.h"
#include "orders/dishes.h"
#include "orders/order.h"
#include "orders/sessions.h"
#include "orders/sessionview.h"
#include "orders/usage.h"
#include "refs/model/refmanager.h"
#include "script/commonns.h"
#include "script/executor.h"
#include "script/namespaces.h"
#include "script/refclasses.h"
#include "script/sysns.h"
#include "shell/catstation.h"
#include "shell/checkns.h"
#include "shell/checknamespace.h"
#include "shell/qv7ns.h"
#include "demo_databases.h"

namespace qv {
namespace {
namespace checkns_test {

// Script types 9 (discount usage, the demo catalogue's) and 10 (awards and
// penalties) and their rules. Rule 12 denies, 13 says nothing, 14 leaves it to the automatic
// choice when it sees no current order, 15 does not compile; award rule 20
// denies, award rule 21 has no text, award rule 22 chooses the automatic;
// 16 denies within a session; 5 is a discount rule too low to be a script.
const char* const kRules =
    "INSERT INTO SCRIPTTYPES (SIFR, NAME, CODE, PARENT, DBSTATUS) VALUES (10, 'Awards', 10, 0, 0);\n"
    "INSERT INTO SCRIPTS (SIFR, NAME, CODE, STATUS, PARENT, SOMESCRIPT, DBSTATUS) VALUES\n"
    "  (12, 'Deny', 12, 3, 9, 'begin' || char(13, 10) || '  UsageParameters.UsageMode := umDeny;' || char(13, 10)"
    " || 'end;', 0),\n"
    "  (13, 'Silent', 13, 3, 9, 'begin' || char(13, 10) || 'end;', 0),\n"
    "  (14, 'Auto', 14, 3, 9, 'begin' || char(13, 10) || '  if QVCHECK.CurrentOrder = nil then"
    " UsageParameters.UsageMode := umAuto;' || char(13, 10) || 'end;', 0),\n"
    "  (15, 'Broken', 15, 3, 9, 'begin' || char(13, 10) || '  UsageParameters.UsageMode := ;' || char(13, 10)"
    " || 'end;', 0),\n"
    "  (16, 'In a session', 16, 3, 9, 'begin' || char(13, 10) || '  if UsageParameters.Session <> nil then"
    " UsageParameters.UsageMode := umDeny;' || char(13, 10) || 'end;', 0),\n"
    "  (20, 'Penalty', 20, 3, 10, 'begin' || char(13, 10) || '  UsageParameters.UsageMode := umDeny;' ||"
    " char(13, 10) || 'end;', 0),\n"
    "  (21, 'Empty award', 21, 3, 10, '', 0),\n"
    "  (22, 'Automatic award', 22, 3, 10, 'begin' || char(13, 10) || '  UsageParameters.UsageMode := umAuto;' ||"
    " char(13, 10) || 'end;', 0),\n"
    "  (5, 'Low', 5, 3, 9, 'begin' || char(13, 10) || 'end;', 0);\n";

class TBodyExecutor : public TCommonScriptExecutor {
 public:
  explicit TBodyExecutor(std::string body) : FBody(std::move(body)) {}
  void BuildDeclarations(std::vector<std::string>& lines) override {
    lines.insert(lines.end(), {"procedure Run;", "begin", FBody, "end;"});
  }

 private:
  std::string FBody;
};

class CheckNamespace : public test::DemoDatabases {
 protected:
  void SetUp() override {
    DemoDatabases::SetUp();
    ResetErrorsForTest();
    const std::string src = QV_SOURCE_DIR;
    MakeDemoDatabases(kRules);
    InitOrderModelRefs();
    ASSERT_TRUE(Start(TIniFile(src + "/examples/morlex.ini")));
    Station = std::make_unique<TCatalogueStation>(Refs, Stand, Rest, [] { return true; });
    ASSERT_TRUE(Station->FindStation("DEMO"));
    Station->StationFound("CARVANE");
    // The script modules in the start-up's order.
    InitCashStateModule({[] { return std::string(); }, [] { return 10000; }});
    InitScriptFunctionsModule();
    InitSysScriptModule();
    InitQV7ScriptModule();
    InitCheckScriptModule();
    EndScriptNamespaceRegistration();
  }
  void TearDown() override {
    DoneCheckScriptModule();
    DoneQV7ScriptModule();
    DoneSysScriptModule();
    DoneReferenceClassesModule();
    DoneScriptFunctionsModule();
    InitCashStateModule({});
    DemoDatabases::TearDown();
    ResetErrorsForTest();
  }
  // What the script left in QVCHECK.StrTag, or the errors.
  static std::string Run(const std::string& body) {
    CheckNameSpace()->SetStrTag("");
    TBodyExecutor x(body);
    if (!x.BeginExecution()) return "compile: " + x.CompileErrors().Text();
    const bool ok = x.RunProc("Run");
    x.EndExecution();
    return ok ? CheckNameSpace()->GetStrTag() : "run: " + x.ErrorText();
  }
  std::unique_ptr<TCatalogueStation> Station;
};

TEST_F(CheckNamespace, RuleScriptsAnswerThroughTheirUsageMode) {
  struct TCase {
    bool award;
    int32_t ident;
    bool runScript;
    int32_t answer;
  } const cases[] = {
      // Without a script: 0 never, then usable and automatic by threes.
      {false, 0, true, 0}, {false, 1, true, 0}, {false, 2, true, 1}, {false, 3, true, 2},
      {false, 7, true, 0}, {false, 8, true, 1}, {false, 9, true, 2}, {true, 6, true, 2},
      // Without the run-script flag a rule is usable.
      {false, 12, false, 1},
      // The scripts: a denial, a body that leaves the mode alone, the
      // automatic choice when no order is current, a broken script.
      {false, 12, true, 0}, {false, 13, true, 1}, {false, 14, true, 2}, {true, 20, true, 0},
      {true, 22, true, 2}, {true, 22, false, 1},
  };
  // Before any run: each executor takes only its own script type's rules; an award rule
  // without text is left out.
  struct TTaken {
    int32_t ident;
    bool discount, award;
  } const taken[] = {
      {12, true, false}, {15, true, false}, {20, false, true}, {21, false, false}, {5, false, false}};
  for (const TTaken& t : taken) {
    TReferentItem* item = FindReferenceByNumber(143)->FindItem(t.ident);
    ASSERT_NE(item, nullptr) << t.ident;
    EXPECT_EQ(GetDiscountRulesExecutor().AcceptsItem(item), t.discount) << t.ident;
    EXPECT_EQ(GetAwardRulesExecutor().AcceptsItem(item), t.award) << t.ident;
  }
  for (const TCase& c : cases) {
    TDiscountApplyRulesScriptExecutor& x =
        c.award ? GetAwardRulesExecutor() : GetDiscountRulesExecutor();
    EXPECT_EQ(x.ExecuteRule(c.ident, c.runScript), c.answer) << c.award << " " << c.ident;
  }
  EXPECT_EQ(GetDiscountRulesExecutor().GetProcHeader(FindReferenceByNumber(143)->FindItem(12)),
            "procedure DiscountUsage12(UsageParameters: TDiscountUsageParameters);");
  EXPECT_EQ(GetAwardRulesExecutor().GetProcHeader(FindReferenceByNumber(143)->FindItem(20)),
            "procedure AwardPenalties20(UsageParameters: TAwardPenaltiesParameters);");
  // A rule that does not compile is not usable (the compiler's messages
  // logged); one that is not stored raises: the caller reports it.
  EXPECT_EQ(GetDiscountRulesExecutor().ExecuteRule(15, true), 0);
  EXPECT_ANY_THROW(GetDiscountRulesExecutor().ExecuteRule(99, true));
  // The others still run.
  EXPECT_EQ(GetDiscountRulesExecutor().ExecuteRule(12, true), 0);
}

TEST_F(CheckNamespace, PropertiesAndMethodsWithoutACurrentOrder) {
  EXPECT_EQ(Run("if not QVCHECK.Valid and (QVCHECK.CurrentOrder = nil) and (QVCHECK.CurrentCheckItem = nil) then\n"
                "  QVCHECK.StrTag := 'none ' + IntToStr(QVCHECK.CurrentOperation);"),
            "none 0");
  // Lists the namespace does not know count nothing and have no items.
  EXPECT_EQ(Run("if QVCHECK.CheckItemByNumber(nil, 0) = nil then\n"
                "  QVCHECK.StrTag := IntToStr(QVCHECK.CheckItemCount(nil)) + ' nil';"),
            "0 nil");
  // The operations kept for stored scripts: nothing changes, nothing fails.
  EXPECT_EQ(Run("QVCHECK.CreateCheckItemByReferenceCode(1, '5');\n"
                "QVCHECK.CreateCheckItem(1, '5', '');\n"
                "QVCHECK.DeleteCheckItem(nil);\n"
                "QVCHECK.UpdateVisitComment('kept', 'for today');\n"
                "QVCHECK.UpdateOrderProps(nil);\n"
                "QVCHECK.ChangePaymentIntentCorrection(nil);\n"
                "if QVCHECK.CreatePayLine(1, 10.5, nil) = nil then\n"
                "  QVCHECK.StrTag := FloatToStr(QVCHECK.GetDishSoldQuantity(1) +\n"
                "    QVCHECK.GetDishQuantityWithPlovis(1, 0, '')) + ' ' +\n"
                "    IntToStr(QVCHECK.GetDiscountCount(1, 0, '') + QVCHECK.GetNonZeroDiscountCount(1, 0, '') +\n"
                "    QVCHECK.GetOperationCount(5));"),
            "0 0");
  EXPECT_EQ(Run("QVCHECK.Tag := 41; QVCHECK.StrTag := IntToStr(QVCHECK.Tag + 1);"), "42");
  EXPECT_FALSE(CheckNameSpace()->UpdateVisitComment("a", "b"));
}

TEST_F(CheckNamespace, TheCashStatePointsTheNamespaceAtItselfForARuleRun) {
  TCashState* state = GetCurrentCashState();
  ASSERT_NE(state, nullptr);
  TCashState* seen = reinterpret_cast<TCashState*>(1);
  // The hooks the module start registered, wrapped to see the state while
  // the rule runs.
  TUsageRuleHooks hooks;
  hooks.PointCheckNamespace = [](TCashState* s) { return CheckNameSpace()->SetRuleRunState(s); };
  hooks.DiscountRules = [&](int32_t script, void*) {
    seen = CheckNameSpace()->RuleRunState();
    return GetDiscountRulesExecutor().ExecuteRule(script, true) != 0;
  };
  SetUsageRuleHooks(hooks);
  CheckNameSpace()->SetRuleRunState(nullptr);
  state->CheckDiscountUsage(nullptr, nullptr);
  EXPECT_EQ(seen, state);
  EXPECT_EQ(CheckNameSpace()->RuleRunState(), nullptr);
}

TEST_F(CheckNamespace, TheCurrentOrderIsTheRunningRuleStatesThenTheInterfaceSides) {
  // A visit of two orders as the cash server's load puts it into VISITS.
  auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(231));
  ASSERT_NE(visits, nullptr);
  visits->SetLoaded(false);
  auto* visit = static_cast<TVisit*>(visits->AddNew(5));
  auto* first = static_cast<TOrder*>(visit->GetVisitOrders()->AddNew(256));
  auto* second = static_cast<TOrder*>(visit->GetVisitOrders()->AddNew(512));
  visits->SetLoaded(true);
  visit->SetVisitExtraInfoToSave("allergic to nuts");
  visit->SetVisitOtherExtraInfo("window seat");
  SetCashStateOrderFinder([](int32_t, int32_t) { return std::unique_ptr<ICashStateOrder>(); });
  struct TFinderReset {
    ~TFinderReset() { SetCashStateOrderFinder(nullptr); }
  } reset;

  TCashState* station = GetCurrentCashState();
  station->SetCurrentOrder(256, 5);
  TCashState running;
  running.SetCurrentOrder(512, 5);
  TCheckNameSpace* ns = CheckNameSpace();
  EXPECT_TRUE(ns->GetValid());
  EXPECT_EQ(ns->GetCurrentOrder(), first);
  // During a rule run: the running state's order, although the interface
  // side has another; afterwards the interface side's again.
  TCashState* before = ns->SetRuleRunState(&running);
  EXPECT_EQ(ns->GetCurrentOrder(), second);
  EXPECT_EQ(Run("if QVCHECK.CurrentOrder <> nil then QVCHECK.StrTag := 'order';"), "order");
  ns->SetRuleRunState(before);
  EXPECT_EQ(ns->GetCurrentOrder(), first);

  // The order's custom properties by name, and its visit's orders.
  EXPECT_EQ(Run("QVCHECK.CurrentOrder.CustomProps.Values['table'] := 'terrace';\n"
                "QVCHECK.StrTag := QVCHECK.CurrentOrder.CustomProps.Values['table'] + ' ' +\n"
                "  IntToStr(QVCHECK.CurrentOrder.CustomProps.Count) + ' ' + IntToStr(QVCHECK.CurrentOrder.Visit.Count);\n"
                "if QVCHECK.CurrentOrder.Visit.Items[2] = nil then QVCHECK.StrTag := QVCHECK.StrTag + ' end';"),
            "terrace 1 2 end");
  EXPECT_EQ(first->GetCustomProps()->GetValue("table"), "terrace");

  // The same two comments change nothing; others are taken.
  EXPECT_FALSE(ns->UpdateVisitComment("allergic to nuts", "window seat"));
  EXPECT_TRUE(ns->UpdateVisitComment("allergic to nuts", "terrace"));
  EXPECT_EQ(Run("QVCHECK.UpdateVisitComment('a', 'b'); QVCHECK.StrTag := 'done';"), "done");
  station->SetCurrentOrder(0, 0);
  EXPECT_FALSE(ns->GetValid());
}


TEST_F(CheckNamespace, TheSessionsTheCalculatorWorksOnAreTheirOrdersAndHoldTheCurrentLine) {
  auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(231));
  ASSERT_NE(visits, nullptr);
  visits->SetLoaded(false);
  auto* visit = static_cast<TVisit*>(visits->AddNew(5));
  auto* first = static_cast<TOrder*>(visit->GetVisitOrders()->AddNew(256));
  visit->GetVisitOrders()->AddNew(512);
  visits->SetLoaded(true);
  SetCashStateOrderFinder([](int32_t, int32_t) { return std::unique_ptr<ICashStateOrder>(); });
  TCashState* station = GetCurrentCashState();
  struct TReset {
    TCashState* State;
    ~TReset() {
      State->SetTempSessions(nullptr);
      State->SetCurrentSession({});
      State->SetCurrentOrder(0, 0);
      SetCashStateOrderFinder(nullptr);
    }
  } reset{station};
  station->SetCurrentOrder(256, 5);
  const std::string kLines =
      "if (QVCHECK.CurrentOrder.Sessions = nil) or (QVCHECK.CurrentCheckItem = nil) then\n"
      "  QVCHECK.StrTag := 'none'\n"
      "else if (QVCHECK.CurrentCheckItem = QVCHECK.CurrentOrder.Sessions.Lines[0]) and\n"
      "  (QVCHECK.CurrentCheckItem.Session = QVCHECK.CurrentOrder.Sessions.Items[0]) and\n"
      "  (QVCHECK.CurrentOrder.Visit.Items[1].Sessions = nil) then\n"
      "  QVCHECK.StrTag := IntToStr(QVCHECK.CurrentOrder.Sessions.LinesCount);";
  // Before the calculator works on the order's sessions, the order has none.
  EXPECT_EQ(Run(kLines), "none");
  EXPECT_EQ(GetDiscountRulesExecutor().ExecuteRule(16, true), 1);

  TOrderSessions sessions;
  sessions.SetOrder(first);
  auto* session = static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  if (session->GetUNI() == 0) session->AssignNewUNI();
  // Its trade group and price scales are set: the state looks none up.
  session->iTradeGroup = session->iPriceScale = session->iCostScale = 1;
  TCheckItem* lines[2] = {};
  for (int32_t sifr : {8, 10}) {
    TCheckItem* dish = TCheckItem::CreateWithSifr(TDish::ClassInfo(), sifr);
    dish->SetSession(session);
    session->GetLines()->Add(dish);
    lines[sifr == 8 ? 0 : 1] = dish;
  }
  TOrderSessionsView view(&sessions);
  station->SetTempSessions(&view);
  EXPECT_EQ(Run(kLines), "2");
  EXPECT_EQ(CheckNameSpace()->GetCurrentCheckItem(), lines[0]);

  // The rule's session is the state's current one among them.
  struct TCase {
    int32_t uni;
    int32_t answer;
  } const cases[] = {{0, 1}, {session->GetUNI(), 0}, {session->GetUNI() + 100, 1}};
  for (const TCase& c : cases) {
    station->SetCurrentSession(c.uni == 0 ? TSessionKey{} : TSessionKey{c.uni, 256, 5});
    EXPECT_EQ(GetDiscountRulesExecutor().ExecuteRule(16, true), c.answer) << c.uni;
  }

  // A line's four free integers, read and written by scripts, start at 0.
  EXPECT_EQ(Run("QVCHECK.CurrentCheckItem.UserTag3 := 77;\n"
                "QVCHECK.CurrentOrder.Sessions.Lines[1].UserTag1 := -5;\n"
                "QVCHECK.StrTag := IntToStr(QVCHECK.CurrentOrder.Sessions.Lines[0].UserTag3) + ' ' +\n"
                "  IntToStr(QVCHECK.CurrentCheckItem.UserTag1) + ' ' +\n"
                "  IntToStr(QVCHECK.CurrentOrder.Sessions.Lines[1].UserTag1);"),
            "77 0 -5");
  EXPECT_EQ(lines[0]->UserTags, (std::array<int32_t, 4>{0, 0, 77, 0}));
  EXPECT_EQ(lines[1]->UserTags, (std::array<int32_t, 4>{-5, 0, 0, 0}));
}

}  // namespace checkns_test
}  // namespace
}  // namespace qv
