// The script types and the reference classes over a catalogue loaded from a
// real SQLite reference file and this station's cash state: the cash user,
// the parameters, the hall load, the bridge's current order, the reference
// classes of layout scripts with their amounts in natural units, and the
// shared script code.
#include <memory>
#include <string>
#include <vector>

#include "catalogue/salerefs.h"
#include "catalogue/stations.h"
#include "orders/cashstate_fixture.h"
#include "orders/order.h"
#include "orders/orderprops.h"
#include "orders/suithandler.h"
#include "script/refclasses.h"
#include "script/scripttypes.h"

namespace qv {
namespace {
namespace scripttypes_test {

using TTexts = std::vector<std::string>;

// Restaurants 1 and 2; station 1 of cash group 1 in restaurant 1; halls 1
// and 2 in restaurant 1, hall 3 in restaurant 2, each with tables; the
// waiter Walter (5) of role 10.
class ScriptTypesTest : public cattest::CashStateCatalogueTest {
 protected:
  void TearDown() override {
    SetPersonList({});
    CashStateCatalogueTest::TearDown();
  }
  void Load(const std::string& extra = "") {
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 12, 3, 0),\n"
        "  (2, 'R2', 2, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, RIGHTS, DBSTATUS) VALUES\n"
        "  (1, 'S1', 1, 3, 1, 'S1', 1, X'FE', 0);\n"
        "INSERT INTO ROLES (SIFR, NAME, CODE, STATUS, RESTAURANT, RIGHTS, OPRIGHTS, DBSTATUS) VALUES\n"
        "  (10, 'Waiter', 10, 3, 1, X'0E', X'04', 0);\n"
        "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, BRIGADE, DBLANG, DBSTATUS) VALUES\n"
        "  (5, 'Walter', 5, 3, 1, 0, 0), (8, 'Nobody', 8, 3, 1, 0, 0);\n"
        "INSERT INTO EMPLOYEEROLES (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 10, 5, 0);\n"
        "INSERT INTO OPERATIONCLASSES (SIFR, NAME, STATUS, DBSTATUS) VALUES (1, 'Orders', 3, 0);\n"
        "INSERT INTO OPERATIONS (SIFR, NAME, STATUS, PARENT, OPERATION, FRIGHT, FLAGS, DBSTATUS) VALUES\n"
        "  (203, 'Lock any order', 3, 1, 'opLockAnyOrder', 12, 1, 0), (204, 'Serve', 3, 1, 'opServe', 2, 1, 0),\n"
        "  (205, 'Old', 1, 1, 'opOld', 0, 0, 0), (206, 'Unnamed', 3, 1, '', 0, 0, 0);\n"
        "INSERT INTO HALLPLANS (SIFR, NAME, CODE, STATUS, RESTAURANT, RIGHTLVL, DBSTATUS) VALUES\n"
        "  (1, 'Main hall', 1, 3, 1, 0, 0), (2, 'Terrace', 2, 3, 1, 0, 0), (3, 'Far hall', 3, 3, 2, 0, 0);\n"
        "INSERT INTO TABLES (SIFR, NAME, CODE, STATUS, HALL, RIGHTLVL, MAXGUESTS, DBSTATUS) VALUES\n"
        "  (3, '3', 3, 3, 1, 0, 4, 0), (4, '4', 4, 3, 1, 0, 8, 0), (5, '5', 5, 3, 2, 0, 6, 0),\n"
        "  (6, '6', 6, 3, 3, 0, 2, 0);\n"
        "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE,\n"
        "  STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, DBSTATUS) VALUES\n"
        "  (21, 'Portion', 1, 'PORTION', 2, 0, 0, 'kg', 'Kilo', 0, 0, 0),\n"
        "  (50, 'Drawers', 1, 'DRAWERS', 1, 0, 2, '', '', 0, 0, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    State = CurrentStation(1, 1);
    ASSERT_NE(State, nullptr);
  }
  TCashState* State = nullptr;
};

TEST(ScriptHallInfo, LoadPercentInHundredthsOfAPerCent) {
  struct TCase {
    int32_t Guests, Seats, Percent;
  } cases[] = {{3, 12, 2500}, {3, 0, 30000}, {0, 0, 0}, {2, 3, 6666}, {13, 12, 10833}, {3, -1, 30000}};
  for (const TCase& c : cases) {
    TQV7HallInfo info;
    info.FGuestCount = c.Guests;
    info.FMaxGuests = c.Seats;
    EXPECT_EQ(info.GetLoadPercent(), c.Percent) << c.Guests << "/" << c.Seats;
  }
}

// The header of an order as scripts read and write it: the snapshot's
// defaults without an order, the visit side and the order side with one.
TEST(ScriptVisitOrderInfo, ReadsAndWritesTheSnapshotOfTheOrderAndItsVisit) {
  TVisitOrderInfo none;
  EXPECT_EQ(none.GetMainWaiterID(), 9001);
  EXPECT_EQ(none.GetOrderCategoryID(), 10069);
  EXPECT_EQ(none.GetGuestCnt(), 0);
  none.SetHolder("nobody");  // the detached visit snapshot takes it
  EXPECT_EQ(none.GetHolder(), "nobody");
  EXPECT_EQ(none.GetReservDuration(), 0);

  TVisit visit(7);
  visit.GuestType = 3;
  visit.SetStartGuestCnt(4);
  visit.SetHolder("Ann");
  TOrder order;
  order.SetVisit(&visit);
  order.MainWaiter = 5;
  order.TableID = 12;
  order.UOT = 2;
  order.PromoCode = "SPRING";
  TVisitOrderInfo info(&order);
  EXPECT_EQ(info.GetGuestTypeID(), 3);
  EXPECT_EQ(info.GetGuestCnt(), 4);
  EXPECT_EQ(info.GetHolder(), "Ann");
  EXPECT_EQ(info.GetMainWaiterID(), 5);
  EXPECT_EQ(info.GetTableID(), 12);
  EXPECT_EQ(info.GetOrderTypeID(), 2);
  EXPECT_EQ(info.GetPromoCode(), "SPRING");
  ASSERT_NE(info.GetCustomProps(), nullptr);
  // A reservation of 90 minutes from 10:00.
  info.SetStartTime(TDateTime(46000 + 10.0 / 24));
  info.SetReservDuration(90);
  EXPECT_EQ(info.GetReservDuration(), 90);
  info.SetTableID(14);
  info.SetGuestCnt(6);
  EXPECT_EQ(info.Props()->GetOrder()->TableID, 14);
  EXPECT_EQ(info.Props()->GetVisit()->StartGuestCnt, 6);
  EXPECT_EQ(order.TableID, 12);  // the order itself is not touched
  order.SetVisit(nullptr);
}

TEST_F(ScriptTypesTest, RecalcKeepsTheHallsOfTheCurrentRestaurant) {
  Load();
  TQV7HallInfos infos;
  auto* far = static_cast<TQV7HallInfo*>(infos.Add());
  far->FIdent = 3;  // another restaurant's hall, left from before
  infos.Recalc();
  ASSERT_EQ(infos.Count(), 2);
  EXPECT_EQ(infos.GetHallInfoByID(3), nullptr);
  TQV7HallInfo* main = infos.GetHallInfoByID(1);
  TQV7HallInfo* terrace = infos.GetHallInfoByID(2);
  ASSERT_NE(main, nullptr);
  ASSERT_NE(terrace, nullptr);
  EXPECT_EQ(main->GetName(), "Main hall");
  EXPECT_EQ(main->FMaxGuests, 12);
  EXPECT_EQ(terrace->FMaxGuests, 6);
  EXPECT_EQ(main->FOrderCount + main->FGuestCount, 0);
  // Counts start again on every Recalc.
  main->FGuestCount = 3;
  infos.Recalc();
  EXPECT_EQ(infos.GetHallInfoByID(1)->FGuestCount, 0);
  EXPECT_EQ(infos.GetHallInfoByID(1)->FMaxGuests, 12);
}

TEST_F(ScriptTypesTest, CashUserParametersAndTheBridge) {
  Load();
  TCashUser user;
  EXPECT_EQ(user.GetIdent(), 0);
  EXPECT_EQ(user.GetName(), "");
  EXPECT_FALSE(user.CanDoOperation(0));  // nobody works at the station
  State->SetEmployeeID(5);
  EXPECT_EQ(user.GetIdent(), 5);
  EXPECT_EQ(user.GetName(), "Walter");
  EXPECT_TRUE(user.CanDoOperation(0));
  EXPECT_TRUE(user.ConfirmOperation(204));   // right 2 of the role
  EXPECT_FALSE(user.CanDoOperation(203));    // right 12 is not the role's
  State->SetEmployeeID(8);                   // without a role
  EXPECT_EQ(user.GetName(), "Nobody");
  EXPECT_FALSE(user.CanDoOperation(204));
  EXPECT_TRUE(user.CanUseObject(FindReferentItem(56, 1, true)));
  EXPECT_FALSE(user.CanUseObject(nullptr));

  TQV7Parameters params;
  EXPECT_EQ(params.StringValue(21), "kg");
  EXPECT_EQ(params.IntegerValue(50), 2);
  EXPECT_TRUE(params.BooleanValue(50));

  // No order is current: the bridge has none.
  TQV7IFPSInterface bridge;
  EXPECT_EQ(bridge.GetInterfaceOrder(), nullptr);
  EXPECT_EQ(bridge.ItemCount(nullptr), 0);
  EXPECT_EQ(bridge.ItemByNumber(nullptr, 0), nullptr);
  std::string text;
  EXPECT_TRUE(bridge.GetStrProperty(FindReferentItem(56, 2, true), "Name", text));
  EXPECT_EQ(text, "Terrace");
}

// A layout script over the reference classes: operation constants, the
// item's Ident and GetCategory, a money amount in natural units both ways.
TEST_F(ScriptTypesTest, LayoutScriptsSeeReferenceClasses) {
  Load(
      "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, SALEOBJECTTYPE, ROUNDTIME, MAXTARIFAMOUNT,\n"
      "  DBSTATUS) VALUES (1, 'Soup', 1, 3, 0, 0, 1, 12345, 0);\n");
  TTexts out;
  script::TCompilerExecutor ce;
  ce.AddPlugin(std::make_unique<script::TClassesPlugin>());
  ce.OnCompImport = [](script::TCompilerExecutor&, script::TCompileTimeImporter& importer) {
    DeclareReferenceClasses(importer);
  };
  ce.OnExecImport = [](script::TCompilerExecutor&, script::TRuntimeImporter& importer) {
    RegisterReferenceClasses(importer);
  };
  ce.OnCompile = [&out](script::TCompilerExecutor& c) {
    c.AddFunction("procedure Put(const s: string);", [&out](script::TNativeCall& n) { out.push_back(n.Str(0)); });
    c.AddFunction("function MenuItem(id: integer): TQV7MenuItem;",
                  [](script::TNativeCall& n) { n.Result.P = FindReferentItem(10, int32_t(n.Int(0)), true); });
    InstallReferencePropertyHook(c);
  };
  ASSERT_TRUE(ce.Compile("var m: TQV7MenuItem; s: dynstr040;\r\n"
                         "begin\r\n"
                         "  Put(IntToStr(opLockAnyOrder) + ' ' + IntToStr(opServe));\r\n"
                         "  m := MenuItem(1);\r\n"
                         "  Put(IntToStr(m.Ident) + ' ' + m.Name + ' ' + IntToStr(m.GetCategory(0)));\r\n"
                         "  Put(FloatToStr(m.MaxTarifAmount));\r\n"
                         "end."))
      << ce.CompilerMessages()[0].Text;
  ASSERT_TRUE(ce.Execute()) << ce.Exec().Error().Text;
  EXPECT_EQ(out, (TTexts{"203 204", "1 Soup 0", "123.45"}));
  // Read only, and only the active operations with a name are constants.
  for (const char* text : {"begin MenuItem(1).MaxTarifAmount := 1; end.", "begin Put(IntToStr(opOld)); end."})
    EXPECT_FALSE(ce.Compile(text)) << text;
  // The marker's hook writes in natural units too.
  auto* soup = dynamic_cast<TQV7MenuItem*>(FindReferentItem(10, 1, true));
  const TPropInfo* prop = GetPropInfo(soup, "MaxTarifAmount");
  script::TPropertyProc proc{"class:TQV7MenuItem|MaxTarifAmount@", true};
  script::TValue value;
  SetInt64Prop(soup, prop, 10500000);  // what the engine stored of 10.5
  script::TPropertyAccess write{proc, soup->ClassType(), *prop, 2, soup, value, nullptr};
  RefCollItemsMarker().RescaleScaledProperty(write);
  EXPECT_FALSE(write.UseDefault);
  EXPECT_EQ(GetInt64Prop(soup, prop), 1050);
}

TEST_F(ScriptTypesTest, SharedScriptCodeOfActiveScriptHeaders) {
  Load(
      "INSERT INTO MCRALGORITHMS (SIFR, DEFNAME, CODE, STATUS, OBJTYPE, OBJID, ALGTYPE, DBSTATUS) VALUES\n"
      "  (1, 'Header', 1, 3, 7, 0, 0, 0), (2, 'Old header', 2, 1, 7, 0, 0, 0), (3, 'Reader', 3, 3, 0, 0, 0, 0),\n"
      "  (4, 'Second', 4, 3, 7, 0, 0, 0);\n");
  for (int32_t id : {1, 2, 3, 4}) {
    auto* alg = dynamic_cast<TMcrAlgorithm*>(FindReferentItem(98, id, true));
    ASSERT_NE(alg, nullptr);
    alg->GetMcrScrpt()->Add("const C" + std::to_string(id) + " = " + std::to_string(id) + ";");
  }
  EXPECT_EQ(GetSharedScriptCode(), "const C1 = 1;\r\n\r\nconst C4 = 4;\r\n\r\n");
}

}  // namespace scripttypes_test
}  // namespace
}  // namespace qv
