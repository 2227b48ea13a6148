// System parameters and usage conditions loaded from a reference database
// made from the generated script: limits, views and exceptions of
// parameters, the default condition's rules, the condition lookup, the
// default-object check and the effective value of a parameter.
#include <memory>

#include "base/log_capture.h"
#include "base/netstream/comprw.h"
#include "catalogue/conditions.h"
#include "catalogue/params.h"
#include "catalogue/qv7load.h"
#include "catalogue/stations.h"
#include "catalogue/usagecheck.h"
#include "catalogue/usagequery.h"
#include "refs/model/refevent.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

class UsageTest : public CatalogueTest {
 protected:
  void Load(const std::string& extra = "") {
    ExecRefs(
        "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE, STRINGVALUE,\n"
        "  ALTSTRINGVALUE, MINVALUE, MAXVALUE, ACCESSLEVEL, FLAGS, DBSTATUS) VALUES\n"
        "  (97, 'Portion', 1, 'PORTION', 2, 0, 0, 'kg', '', 0, 0, 0, 0, 0),\n"
        "  (10, 'Limited', 1, 'LIMITED', 1, 0, 5, '', '', 1, 10, 0, 0, 0),\n"
        "  (11, '', 1, 'CODE11', 0, 0, 2, '', '', 0, 0, 0, 0, 0),\n"
        "  (20, 'Opening', 1, 'OPENING', 4, 1, 0, '', '', 0, 0, 0, 0, 0),\n"
        "  (21, 'Secret', 1, 'SECRET', 2, 0, 0, 'hidden', '', 0, 0, 0, 4, 0),\n"
        "  (22, 'Mode', 1, 'MODE', 2, 1, 0, 'main', 'alt', 0, 0, 0, 0, 0),\n"
        "  (23, 'Server key', 1, 'SRVKEY', 2, 0, 0, 'db-only', '', 0, 0, 0, 8, 0);\n"
        // 12.5 hours, one hour; an inactive exception.
        "INSERT INTO PARAMETEREXCEPTIONS (SIFR, CODE, STATUS, PARAMETER, SHORTVALUE, STRINGVALUE, DBSTATUS) VALUES\n"
        "  (1, 1, 3, 20, 45000000, '', 0), (2, 2, 3, 20, 3600000, '', 0), (3, 3, 2, 20, 3600000, '', 0),\n"
        "  (4, 4, 3, 22, 0, 'station', 0);\n"
        "INSERT INTO TRADEGROUPS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Food', 1, 3, 0);\n"
        "INSERT INTO MAKETSCHEMES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Main', 1, 3, 0),\n"
        "  (2, 'Other', 2, 3, 0), (3, 'Spare', 3, 3, 0);\n"
        "INSERT INTO PRICETYPES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Base', 1, 3, 0),\n"
        "  (2, 'Happy', 2, 3, 0);\n"
        // The only trade-group condition; layout schemes: a default and one
        // for station 1; price types: one naming a deleted type above the
        // default; parameter 20: its exception 1 for station 1; a discount
        // condition (no default).
        "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, FILTER_STATION,\n"
        "  DBSTATUS) VALUES\n"
        "  (1, 2, 0, 1, 10, 0, 0, 0),\n"
        "  (2, 9, 0, 1, 10, 0, 0, 0), (3, 9, 0, 2, 20, 16, 1, 0),\n"
        "  (4, 16, 0, 1, 10, 0, 0, 0), (5, 16, 0, 99, 20, 16, 1, 0),\n"
        "  (6, 12, 20, 1, 10, 16, 1, 0), (7, 12, 22, 4, 10, 16, 1, 0),\n"
        "  (8, 11, 5, 1, 10, 0, 0, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  template <class T>
  T* Item(int32_t refNo, int32_t ident) {
    return dynamic_cast<T*>(FindReferenceByNumber(refNo)->FindItem(ident));
  }
  TParameter* Param(int32_t ident) { return Item<TParameter>(78, ident); }
  TParameterException* Exception(int32_t ident) { return Item<TParameterException>(89, ident); }
  TFilter* Filter(int32_t ident) { return Item<TFilter>(79, ident); }
  TFilters* Filters() { return dynamic_cast<TFilters*>(FindReferenceByNumber(79)); }
  static std::string NameOf(TReferentItem* item) {
    std::string n;
    item->GetName(n);
    return n;
  }
  // The test of a situation at station s.
  static TFilterTest AtStation(int32_t s) {
    return [s](TFilter* f) {
      return !f->GetFilter_Flags().Contains(ffStation) || f->FFilter_Station == s;
    };
  }
};

TEST_F(UsageTest, ParameterLimitsViewsAndNames) {
  Load();
  TParameter* limited = Param(10);
  ASSERT_NE(limited, nullptr);
  // Limits 1..10: 0 and 11 are refused and leave the value.
  EXPECT_EQ(ErrorOf([&] { limited->SetShortValue(0); }), 640);
  EXPECT_EQ(ErrorOf([&] { limited->SetShortValue(11); }), 641);
  EXPECT_EQ(limited->GetShortValue(), 5);
  EXPECT_EQ(ErrorOf([&] { limited->SetShortValue(10); }), 0);
  EXPECT_EQ(limited->GetShortValue(), 10);
  // A view goes through the same check.
  EXPECT_EQ(ErrorOf([&] { limited->SetBoolValue(false); }), 640);
  // Without limits any value passes.
  EXPECT_EQ(ErrorOf([&] { Param(11)->SetShortValue(-5000); }), 0);

  // BoolValue of 2 reads true; writing true stores 1.
  TParameter* flag = Param(11);
  flag->SetShortValue(2);
  EXPECT_TRUE(flag->GetBoolValue());
  flag->SetBoolValue(true);
  EXPECT_EQ(flag->GetShortValue(), 1);

  // The name, else the code text.
  EXPECT_EQ(NameOf(Param(97)), "Portion");
  EXPECT_EQ(NameOf(flag), "CODE11");
  EXPECT_EQ(EffectiveParameterValue(97, false, nullptr).StringValue, "kg");
  EXPECT_FALSE(EffectiveParameterValue(98, false, nullptr).Found);
  EXPECT_EQ(ParameterShortValue(10, -1), 10);

  // Preset answers whatever the level: exceptions allowed or not; a hierarchy.
  EXPECT_EQ(Param(20)->GetPresetRestrictions(pmNone), 0x14);
  EXPECT_EQ(Param(10)->GetPresetRestrictions(pmYNX), 0x1C);
  EXPECT_EQ(Item<TParameterHierarhy>(80, 1)->GetPresetRestrictions(pmNone), 0x7D);

  // A password parameter's texts are hidden from listings.
  EXPECT_TRUE(Param(21)->IsHiddenProp("StringValue"));
  EXPECT_FALSE(Param(97)->IsHiddenProp("StringValue"));
}

// A server-side-only parameter's text reads "[N/A]" wherever it goes to
// another station (the collection written to a stream, a change event
// carrying the item); here and in the database it keeps its value.
TEST_F(UsageTest, AServerSideOnlyTextNeverLeavesTheServer) {
  Load();
  TParameter* secret = Param(23);
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(secret->GetStringValue(), "db-only");
  const std::string collection = ObjectToNetString(FindReferenceByNumber(78));
  EXPECT_EQ(collection.find("db-only"), std::string::npos);
  EXPECT_NE(collection.find("[N/A]"), std::string::npos);
  EXPECT_NE(collection.find("kg"), std::string::npos);  // an ordinary parameter's text goes
  struct TCase {
    int32_t Ident;
    const char* Sent;
    const char* Kept;
  } cases[] = {{23, "[N/A]", "db-only"}, {97, "kg", ""}};
  for (const TCase& c : cases) {
    TRefEventUserInfo event(FindReferenceByNumber(78), 0, c.Ident, "ST01", seItemModified);
    event.SetPayloadFromItem(Param(c.Ident));
    std::string payload;
    event.GetPayloadText(payload);
    EXPECT_NE(payload.find(c.Sent), std::string::npos) << c.Ident;
    if (*c.Kept) {
      EXPECT_EQ(payload.find(c.Kept), std::string::npos) << c.Ident;
    }
  }
  EXPECT_EQ(secret->GetStringValue(), "db-only");
  // A save writes the real text.
  FindReferenceByNumber(78)->SetRemoteSource(false);
  secret->Edit();
  secret->SetShortValue(3);
  secret->Post();
  EXPECT_EQ(QueryRefsText("SELECT STRINGVALUE FROM PARAMETERS WHERE SIFR = 23"), "db-only");
  EXPECT_EQ(QueryRefsText("SELECT SHORTVALUE FROM PARAMETERS WHERE SIFR = 23"), "3");
}

TEST_F(UsageTest, ExceptionsShowTheirValueByTypeAndAreUnique) {
  Load();
  // Twelve and a half hours.
  EXPECT_EQ(NameOf(Exception(1)), "12:30");
  EXPECT_EQ(NameOf(Exception(2)), "01:00");
  TParameterException orphan;
  EXPECT_EQ(NameOf(&orphan), "Unknown type");
  struct TCase {
    TParameterType type;
    int32_t value;
    std::string text;
  } cases[] = {{ptBoolean, 3, "True"}, {ptBoolean, 2, "False"}, {ptInteger, -7, "-7"},
               {ptAutoConfig, 1, "Automatic type"}};
  for (const TCase& c : cases) {
    Param(20)->FParType = c.type;
    Exception(2)->SetShortValue(c.value);
    EXPECT_EQ(NameOf(Exception(2)), c.text) << c.type << " " << c.value;
  }
  Param(20)->FParType = ptDate;
  Exception(2)->FDateValue = 46000.0;  // 9 December 2025
  EXPECT_EQ(NameOf(Exception(2)), "09/12/2025");
  Param(20)->FParType = ptTime;

  // An active duplicate fails (526); the inactive one (3) passes.
  Exception(2)->SetShortValue(3600000);
  EXPECT_EQ(ErrorOf([&] { Exception(3)->Validate(); }), 0);
  Exception(3)->SetStatus(rsActive);
  EXPECT_EQ(ErrorOf([&] { Exception(3)->Validate(); }), 526);
  EXPECT_EQ(ErrorOf([&] { Exception(1)->Validate(); }), 0);

  // An exception's value keeps to its parameter's limits.
  Param(20)->FMinValue = 1;
  Param(20)->FMaxValue = 100;
  EXPECT_EQ(ErrorOf([&] { Exception(1)->SetShortValue(101); }), 641);
}

TEST_F(UsageTest, TheEffectiveValueTakesTheExceptionTheConditionsChoose) {
  Load();
  const TFilterTest here = AtStation(1), elsewhere = AtStation(2);
  EXPECT_EQ(ParameterShortValue(20, -1, &here), 45000000);
  EXPECT_EQ(ParameterShortValue(20, -1, &elsewhere), 0);
  EXPECT_EQ(ParameterShortValue(20, -1), 0);  // no situation: the parameter's own value
  EXPECT_EQ(EffectiveParameterValue(22, false, &here).StringValue, "station");
  EXPECT_EQ(EffectiveParameterValue(22, true, &elsewhere).StringValue, "alt");
  // An exception that is no longer active is not chosen.
  Exception(1)->SetStatus(rsInactive);
  EXPECT_EQ(ParameterShortValue(20, -1, &here), 0);
  EXPECT_EQ(ParameterShortValue(404, -1, &here), -1);
}

TEST_F(UsageTest, TheDefaultConditionCarriesNoConditionsAndStaysWhileMandatory) {
  Load();
  // Conditions on the default are refused; on another condition they pass.
  EXPECT_EQ(ErrorOf([&] { Filter(2)->SetFilter_Flags({ffStation}); }), 535);
  EXPECT_EQ(ErrorOf([&] { Filter(2)->SetUseFilter_Lang(true); }), 535);
  EXPECT_EQ(ErrorOf([&] { Filter(3)->SetUseFilter_Lang(true); }), 0);
  EXPECT_TRUE(Filter(3)->GetFilter_Flags().Contains(ffLang));

  // The only trade-group condition cannot go.
  EXPECT_EQ(ErrorOf([&] { Filters()->DeleteItem(Filter(1), false, ""); }), 639);
  ASSERT_NE(Filter(1), nullptr);

  // Moving the conditioned one to the default place clears its flags.
  Filters()->MovePriority(Filter(3), Filter(2), true);
  EXPECT_EQ(Filters()->GroupOf(0, ftMaketScheme).front(), Filter(3));
  EXPECT_EQ(Filter(3)->GetFilter_Flags().Bits(), 0u);

  // A new default must name an active object (536); a deleted default's
  // successor takes its place without its conditions.
  Filter(2)->SetFilter_Flags({ffStation});
  Item<TMaketScheme>(46, 1)->SetStatus(rsInactive);
  EXPECT_EQ(ErrorOf([&] { Filters()->MovePriority(Filter(2), Filter(3), true); }), 536);
  Item<TMaketScheme>(46, 1)->SetStatus(rsActive);
  EXPECT_EQ(ErrorOf([&] { Filters()->DeleteItem(Filter(3), false, ""); }), 0);
  EXPECT_EQ(Filters()->GroupOf(0, ftMaketScheme).front(), Filter(2));
  EXPECT_EQ(Filter(2)->GetFilter_Flags().Bits(), 0u);
}

TEST_F(UsageTest, TheLookupSkipsMissingObjectsAndAsksTheTestBelowTheDefault) {
  Load();
  auto log = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, log);
  const TFilterTest here = AtStation(1);
  // The price type above the default was deleted: logged, and the default wins.
  TFilter* f = FindUsageCondition(0, ftPriceType, &here);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetIdent(), 4);
  EXPECT_EQ(log->Count("Illegal item id (99) for collection"), 1) << log->Get();
  // Layout schemes: the conditioned one at station 1, the default elsewhere.
  EXPECT_EQ(FindUsageCondition(0, ftMaketScheme, &here)->GetIdent(), 3);
  const TFilterTest elsewhere = AtStation(2);
  EXPECT_EQ(FindUsageCondition(0, ftMaketScheme, &elsewhere)->GetIdent(), 2);
  // Without a test: the first.
  EXPECT_EQ(FindUsageCondition(0, ftMaketScheme, nullptr)->GetIdent(), 2);
  // Discounts have no default: a test that refuses all finds nothing.
  const TFilterTest none = [](TFilter*) { return false; };
  EXPECT_EQ(FindUsageCondition(5, ftDiscount, &none), nullptr);
  EXPECT_EQ(FindUsageCondition(5, ftDiscount, nullptr)->GetIdent(), 8);
  // An inactive chosen object is skipped without a log line.
  Item<TMaketScheme>(46, 2)->SetStatus(rsInactive);
  EXPECT_EQ(FindUsageCondition(0, ftMaketScheme, &here)->GetIdent(), 2);
  AttachLogFileInterface(0, nullptr);
}

TEST_F(UsageTest, NamesSettersAndTheDefaultObjectCheck) {
  Load(
      "INSERT INTO TABLEGROUPS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (4, 'Terrace', 4, 3, 0);\n"
      "INSERT INTO TABLES (SIFR, NAME, CODE, STATUS, TABLEGROUP, HALL, DBSTATUS) VALUES (7, 'T7', 7, 3, 4, 9, 0);\n");
  EXPECT_EQ(Filter(2)->GetFilter_Name(), "Main");
  EXPECT_EQ(Filter(8)->GetFilter_Name(), "Unknown Usage Object");  // no script 1
  TFilter* loose = Filter(3);
  loose->FMObject = 0;
  EXPECT_EQ(loose->GetFilter_Name(), "Unknown Usage Type");
  loose->FMObject = 77;
  EXPECT_EQ(loose->GetFilter_Name(), "Unknown Usage Object");

  // A table with group and hall unset leaves them unset; set ones follow it.
  loose->SetFilter_Table(7);
  EXPECT_EQ(loose->FFilter_TableGroup, 0);
  EXPECT_EQ(loose->FFilter_HallPlan, 0);
  loose->SetFilter_Table(0);
  loose->FFilter_TableGroup = 1;
  loose->FFilter_HallPlan = 1;
  loose->SetFilter_Table(7);
  EXPECT_EQ(loose->FFilter_TableGroup, 4);
  EXPECT_EQ(loose->FFilter_HallPlan, 9);

  // The default layout scheme cannot be deactivated (552); the others can.
  EXPECT_EQ(ErrorOf([&] { Item<TMaketScheme>(46, 1)->SetStatus(rsInactive); }), 552);
  EXPECT_EQ(Item<TMaketScheme>(46, 1)->GetStatus(), rsActive);
  EXPECT_EQ(ErrorOf([&] { Item<TMaketScheme>(46, 3)->SetStatus(rsInactive); }), 0);
  EXPECT_EQ(ErrorOf([&] { Item<TTradeGroup>(6, 1)->SetStatus(rsInactive); }), 552);
}

// Selector details: the place on the form as a flag, the source ident in
// memory only; an item link finds any item of any table.
TEST_F(UsageTest, SelectorDetailsAndItemLinks) {
  Load("INSERT INTO SELECTORDETAILS (SIFR, TRADEOBJECT, OBJECTSIFR, SELECTOR, ORDERNUM, FLAGS, DBSTATUS) VALUES\n"
       "  (1, 4, 10, 2, 20, 1, 0), (2, 4, 11, 2, 10, 0, 0);\n");
  auto* details = dynamic_cast<TSelectorDetails*>(FindReferenceByNumber(29));
  ASSERT_NE(details, nullptr);
  auto* first = Item<TSelectorDetail>(29, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->GetPlacedOnForm());
  first->SetPlacedOnForm(false);
  EXPECT_EQ(first->FFlags.Bits(), 0u);
  // Ordered by OrderNum within the selector.
  EXPECT_EQ(details->NextItem(Item<TSelectorDetail>(29, 2)), first);
  first->SetSourceIdent(77);
  EXPECT_EQ(first->GetSourceIdent(), 77);
  EXPECT_FALSE(first->IsSourceIdentStored());

  TAnyItemLink link;
  link.FRefNo = 46;
  link.FObjID = 2;
  EXPECT_EQ(link.LinkedItem(), FindReferenceByNumber(46)->FindItem(2));
  link.FRefNo = 250;
  EXPECT_EQ(link.LinkedItem(), nullptr);
}

// The station's own cash state: conditions about the station, its cash group
// and its restaurant hold or not; one about an order never does.
TEST_F(UsageTest, TheStationsCashStateChoosesItsDrawer) {
  Load(
      "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 1, 3, 0);\n"
      "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
      "  (1, 'G1', 1, 3, 1, 'CARVANE', 0);\n"
      "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
      "  (1, 'S1', 1, 3, 1, 'S1', 1, 0), (2, 'S2', 2, 3, 1, 'S2', 1, 0);\n"
      "INSERT INTO CASHCONFIG (REFN, CASH, FILENAME, MODIDENT, NUMBER, HOSTNAME, HOSTNUM, MODCLASS, DBSTATUS) VALUES\n"
      "  (71, 1, 'Drawer.dll', 0, 0, '', 0, 1220, 0), (71, 1, 'Drawer.dll', 0, 1, '', 0, 1220, 0),\n"
      "  (71, 1, 'Drawer.dll', 0, 2, '', 0, 1220, 0);\n"
      "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, DBSTATUS)\n"
      "  VALUES (5, 'Front drawer', 5, 3, 1, 2, 'Drawer.dll', 0, 0, 0), (6, 'Bar drawer', 6, 3, 1, 2, 'Drawer.dll', 0, 1, 0),\n"
      "  (7, 'Order drawer', 7, 3, 1, 2, 'Drawer.dll', 0, 2, 0);\n"
      "INSERT INTO FILTERS (SIFR, FILTERTYPE, PARENTOBJECT, MOBJECT, PRIORITY, FILTER_FLAGS, FILTER_STATION,\n"
      "  FILTER_CASHGROUP, FILTER_RESTAURANT, FILTER_UOT, DBSTATUS) VALUES\n"
      "  (11, 8, 1, 5, 10, 16, 1, 0, 0, 0, 0), (12, 8, 1, 6, 20, 524288, 0, 2, 0, 0, 0),\n"
      "  (13, 8, 1, 7, 30, 2, 0, 0, 0, 1, 0), (14, 8, 2, 6, 10, 32768, 0, 0, 1, 0, 0);\n");
  auto* s1 = dynamic_cast<TCashStation*>(FindReferenceByNumber(71)->FindItem(1));
  auto* s2 = dynamic_cast<TCashStation*>(FindReferenceByNumber(71)->FindItem(2));
  ASSERT_NE(s1, nullptr);
  TCashStateBase state(s1);
  // 13 needs an order, 12 another cash group: 11 for station 1.
  EXPECT_EQ(state.GetFilterValue(ftCashDrawer, s1), 5);
  // Station 2's condition is about its restaurant.
  TCashStateBase other(s2);
  EXPECT_EQ(other.GetFilterValue(ftCashDrawer, s2), 6);
  // Without conditions: 2 for discounts and awards, else 0; no trade group
  // without an order.
  EXPECT_EQ(state.GetFilterValue(ftDiscount, s1), 2);
  EXPECT_EQ(state.GetFilterValue(ftKurs, nullptr), 0);
  EXPECT_EQ(state.GetFilterValue(ftTradeGroup, nullptr), 0);
  // The current station's drawer as the start-up reads it.
  SetCurrentStation(s1);
  EXPECT_EQ(CurrentStationDrawerDevice(), 5);
  EXPECT_FALSE(DrawersChosenByDevice());
  SetCurrentStation(nullptr);
}

}  // namespace
}  // namespace qv::cattest
