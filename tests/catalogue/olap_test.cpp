// OLAP cubes, check tables and build statuses over real databases made from
// the generated scripts: the next build times, data versions, the field
// rules and checks of cubes, and the statuses that the scheduled-report
// events edit, made on demand in the local database.
#include "catalogue/olap.h"

#include <chrono>
#include <cmath>

#include "base/object/assertion.h"
#include "base/tasks/eventssheduler.h"
#include "base/tasks/tasks.h"
#include "catalogue/catstorage.h"
#include "catalogue/reports.h"
#include "catalogue_fixture.h"
#include "platform/clock.h"

namespace qv::cattest {
namespace {

namespace chr = std::chrono;
constexpr double kHour = 1.0 / 24;

double Day(int y, unsigned m, unsigned d) {
  return double((chr::sys_days(chr::year{y} / m / d) - chr::sys_days(chr::year{1899} / 12 / 30)).count());
}
bool SameMs(double a, double b) { return std::fabs(a - b) * 86400000.0 < 0.5; }

TEST(OlapBuildTimes, NextBuildTimeByPeriodicity) {
  // 16 December 2026 is a Wednesday.
  const double wed = Day(2026, 12, 16);
  const struct {
    const char* what;
    int32_t period, hour;
    double lastTry, next;
  } cases[] = {
      {"daily at 6 tried at 5", cpDay, 6, wed + 5 * kHour, wed + 6 * kHour},
      {"daily at 6 tried at 7", cpDay, 6, wed + 7 * kHour, wed + 1 + 6 * kHour},
      {"daily without an hour", cpDay, 255, wed + 7 * kHour, wed + 1 + 7 * kHour},
      {"Monday tried on a Wednesday", cpMonday, 255, wed + 9 * kHour, Day(2026, 12, 21) + 9 * kHour},
      {"Monday at 4 tried on a Wednesday", cpMonday, 4, wed + 9 * kHour, Day(2026, 12, 21) + 4 * kHour},
      {"Wednesday at 10 tried on Wednesday at 9", cpWednesday, 10, wed + 9 * kHour, wed + 10 * kHour},
      {"Wednesday tried on a Wednesday", cpWednesday, 255, wed + 9 * kHour, wed + 7 + 9 * kHour},
      {"quarter at 5 tried 1 April at 3", cpQuarterFirstDay, 5, Day(2026, 4, 1) + 3 * kHour,
       Day(2026, 4, 1) + 5 * kHour},
      {"quarter at 5 tried 2 April", cpQuarterFirstDay, 5, Day(2026, 4, 2) + 3 * kHour, Day(2026, 7, 1) + 5 * kHour},
      {"quarter tried in November", cpQuarterFirstDay, 255, Day(2026, 11, 5) + 3 * kHour,
       Day(2027, 1, 1) + 3 * kHour},
      {"month first day", cpMonthFirstDay, 255, Day(2026, 12, 16) + 2 * kHour, Day(2027, 1, 1) + 2 * kHour},
      {"year first day at 1 tried 1 January at 0", cpYearFirstDay, 1, Day(2026, 1, 1), Day(2026, 1, 1) + kHour},
      {"month from 31 January", cpMonth, 255, Day(2027, 1, 31) + 12 * kHour, Day(2027, 2, 28) + 12 * kHour},
      {"week", cpWeek, 255, wed, wed + 7},
      {"hour with a fixed hour", cpHour, 6, wed + 7 * kHour, wed + 8 * kHour},
      {"on demand at 5", cpOnDemand, 5, wed, 5 * kHour},
      {"on new data", cpNewData, 255, wed, 0},
      {"never", cpNever, 5, wed, 0},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(SameMs(NextBuildTime(c.period, c.hour, c.lastTry), c.next))
        << c.what << ": " << NextBuildTime(c.period, c.hour, c.lastTry) - c.next;
}

TEST(OlapBuildTimes, DataVersionsAdvanceAndStartAtARandomNonZeroNumber) {
  EXPECT_EQ(NextDataVersion(0xFFFFFFFFu), 1u);
  EXPECT_EQ(NextDataVersion(5), 6u);
  // The tick count 1000000 has its low five bits clear: one stir, then the
  // first non-zero number.
  platform::TScopedManualClock clock(1000000, 46000.0);
  std::vector<uint32_t> numbers = {11, 0, 42};
  size_t next = 0;
  SetOlapRandomSource([&] { return numbers.at(next++); });
  EXPECT_EQ(NextDataVersion(0), 42u);
  EXPECT_EQ(next, 3u);
  SetOlapRandomSource(nullptr);
}

class OlapTest : public CatalogueTest {
 protected:
  // Scheme 1 and 16; cube 1 under scheme 1 with fields: 1 a fact over a data
  // field, 2 a formula over it, 3 a dimension "!$DATANAME$!", 4 an
  // aggregation of fact 1. Check table 1.
  void Load() {
    ExecRefs(
        "INSERT INTO OLAPCUBESCHEMES (SIFR, NAME, STATUS, ROOTTABLE, DBSTATUS) VALUES\n"
        "  (1, 'Sales', 3, 1, 0), (16, 'SQL', 3, 1, 0);\n"
        "INSERT INTO OLAPCUBES (SIFR, NAME, STATUS, SCHEME, PERIODICITY, FIXEDHOUR, SYSNAME, CUBEPURPOSE, DBSTATUS)\n"
        "  VALUES (1, 'Revenue', 3, 1, 4, 6, 'REVENUE', 0, 0), (2, 'Cash', 3, 16, 4, 255, 'CASH', 1, 0);\n"
        "INSERT INTO OLAPCUBEFIELDS (REPORT, SIFR, LINKPATH, FIELDNAME, SYSFIELDNAME, USERNAME, AXIS, POSITION,\n"
        "  CALCULATIONTYPE, FACTSRCFACT, FACTFORMULA, FACTSCALE, DBSTATUS) VALUES\n"
        "  (1, 1, '001', 'Sum', 'SUM', 'Sum', 1, 0, 0, 0, NULL, 1, 0),\n"
        "  (1, 2, '', '', 'DOUBLED', 'Doubled', 1, 1, 3, 0, 'SUM*2', 1, 0),\n"
        "  (1, 3, '002', '!$DATANAME$!', 'DISH', 'Dish', 2, 0, 0, 0, NULL, 1, 0),\n"
        "  (1, 4, '', '', 'TOTAL', 'Total', 1, 2, 2, 1, NULL, 1, 0);\n"
        "INSERT INTO CHECKTABLES (SIFR, NAME, TABLENAME, PRIMARYKEY, DBSTATUS) VALUES (1, '', 'ORDERS', 'ID', 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  Tqv7OlapCube* Cube(int32_t ident) {
    return dynamic_cast<Tqv7OlapCube*>(FindReferenceByNumber(124)->FindItem(ident));
  }
  Tqv7OlapCubeField* Field(int32_t ident) { return Cube(1)->GetFields()->FieldById(ident); }
};

TEST_F(OlapTest, LoadedCubeFieldsKeepTheirAxesNamesAndCount) {
  Load();
  Tqv7OlapCube* cube = Cube(1);
  ASSERT_NE(cube, nullptr);
  Tqv7OlapCubeFields* fields = cube->GetFields();
  ASSERT_EQ(fields->Count(), 4);
  EXPECT_EQ(fields->GetCountID(), 4);
  EXPECT_EQ(*fields->AxisList(daFact), (std::vector<int32_t>{1, 2, 4}));
  EXPECT_EQ(Field(3)->GetPosition(), 0);
  // The data-name macro follows the cube's alternative names.
  EXPECT_EQ(Field(3)->GetFieldName(), "NAME");
  cube->FAlterNames = true;
  EXPECT_EQ(Field(3)->GetFieldName(), "ALTNAME");
  EXPECT_EQ(Field(1)->GetFieldName(), "SUM");
  // Moving on the axis, changing axis, leaving it.
  Field(4)->SetPosition(0);
  EXPECT_EQ(*fields->AxisList(daFact), (std::vector<int32_t>{4, 1, 2}));
  Field(4)->SetPosition(99);
  EXPECT_EQ(*fields->AxisList(daFact), (std::vector<int32_t>{1, 2, 4}));
  Field(4)->SetAxis(daHorDim);
  EXPECT_EQ(*fields->AxisList(daFact), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Field(4)->GetPosition(), 0);
  Field(4)->SetPosition(-1);
  EXPECT_EQ(Field(4)->GetPosition(), -1);
  // A new field raises the count; its default system name is F + 8 hex digits.
  auto* added = static_cast<Tqv7OlapCubeField*>(fields->AddNew(26));
  EXPECT_EQ(fields->GetCountID(), 26);
  EXPECT_EQ(added->GetSysFieldName(), "F0000001A");
  EXPECT_EQ(added->GetUserName(), "F0000001A");
  // A data field with a link path names it, unique among the system names.
  added->SetLinkPath("001000002");
  EXPECT_EQ(added->GetLinkPath(), "001");
  added->SetFieldName("Sum");
  EXPECT_EQ(added->GetSysFieldName(), "SUM");
  added->SetUserName("Sum");
  EXPECT_EQ(added->GetUserName(), "Sum1");
  added->SetSysFieldName(" MY SUM ");
  EXPECT_EQ(added->GetSysFieldName(), "MYSUM");
  EXPECT_ANY_THROW(added->SetLinkPath(std::string(61, '1')));
}

TEST_F(OlapTest, FieldValueRules) {
  Load();
  Tqv7OlapCubeField* f = Field(1);
  const struct {
    double in, out;
  } scales[] = {{2.5, 1.0}, {-1, 0.0001}, {0, 0.0001}, {0.5, 0.5}};
  for (const auto& c : scales) {
    f->SetFactScale(c.in);
    EXPECT_DOUBLE_EQ(f->GetFactScale(), c.out) << c.in;
  }
  const struct {
    TFieldDateFilterMode mode;
    int32_t in, out;
  } dates[] = {{dfmXMonths, 2000, 1188}, {dfmXQuarters, 2000, 396}, {dfmXYears, 2000, 99},
               {dfmXYears, 50, 50},      {dfmMinMaxValue, 2000, 2000}};
  for (const auto& c : dates) {
    f->FFltDateMode = c.mode;
    f->SetFltDateValue(c.in);
    EXPECT_EQ(f->GetFltDateValue(), c.out) << int(c.mode);
  }
  f->FFltDateMode = dfmMinMaxValue;
  f->SetFltDateValue(40000);
  f->FFltDateMode = dfmXDays;
  f->SetFltDateValue(40000);
  EXPECT_GE(f->GetFltDateValue(), 36159);  // 99 years of days
  EXPECT_LE(f->GetFltDateValue(), 36160);
  f->SetFltMaxValue(5);
  EXPECT_EQ(f->GetFltMaxValue(), 73051);
  f->FFltDateMode = dfmMinMaxValue;
  EXPECT_EQ(f->GetFltMaxValue(), 5);
  f->SetCalculationType(fcmCondition);
  EXPECT_TRUE(f->GetCalcBeforeGroup());
  f->SetCalculationType(fcmAggregate);
  EXPECT_FALSE(f->GetCalcBeforeGroup());
  f->SetCalcBeforeGroup(true);
  EXPECT_FALSE(f->GetCalcBeforeGroup());
}

TEST_F(OlapTest, DeletingAFieldInUseFailsAndKeepsIt) {
  Load();
  Tqv7OlapCubeFields* fields = Cube(1)->GetFields();
  // Fact 1 is the formula's operand and the aggregation's source.
  EXPECT_EQ(RaisedText([&] { fields->DeleteField(1); }), "YNXERR(576):Field 'Doubled' references Field 'Sum'.");
  EXPECT_NE(fields->FieldById(1), nullptr);
  fields->DeleteField(2);
  fields->DeleteField(4);
  fields->DeleteField(1);
  EXPECT_EQ(fields->FieldById(1), nullptr);
  EXPECT_TRUE(fields->AxisList(daFact)->empty());
}

TEST_F(OlapTest, CubeChecksBeforeStoring) {
  Load();
  Tqv7OlapCube* cube = Cube(1);
  EXPECT_EQ(ErrorOf([&] { cube->Validate(); }), 0);
  const struct {
    const char* what;
    std::function<void(Tqv7OlapCubeField*)> change;
    int32_t error;
  } cases[] = {
      {"constant without value", [](auto* f) { f->SetCalculationType(fcmDefValued); }, 661},
      {"formula without text", [](auto* f) { f->SetCalculationType(fcmDoFormula); }, 574},
      {"no calculation type", [](auto* f) { f->SetCalculationType(fcmUndefined); }, 7019},
      {"division without operands", [](auto* f) { f->SetCalculationType(fcmDivision); }, 7026},
      {"aggregation of itself", [](auto* f) { f->SetCalculationType(fcmAggregate); f->FFactSrcFact = 4; }, 575},
      {"aggregation of a dimension", [](auto* f) { f->SetCalculationType(fcmAggregate); f->FFactSrcFact = 3; }, 575},
      {"illegal system name", [](auto* f) { f->SetSysFieldName("1X"); }, 549},
      {"system name of another field", [](auto* f) { f->SetSysFieldName("doubled"); }, 578},
  };
  for (const auto& c : cases) {
    Tqv7OlapCubeField* f = Field(4);
    const auto type = f->GetCalculationType();
    const std::string sys = f->GetSysFieldName();
    c.change(f);
    EXPECT_EQ(ErrorOf([&] { cube->Validate(); }), c.error) << c.what;
    f->SetCalculationType(type);
    f->FFactSrcFact = 1;
    f->SetSysFieldName(sys);
  }
  // A division takes its formula from its operands.
  Tqv7OlapCubeField* f = Field(4);
  f->SetCalculationType(fcmDivision);
  f->FFactNumerator = 1;
  f->FFactDenominator = 3;
  EXPECT_EQ(ErrorOf([&] { cube->Validate(); }), 0);
  EXPECT_EQ(f->GetFactFormula()->Get(0), "SUM/NAME");
}

TEST_F(OlapTest, CubePurposeActivationAndSource) {
  Load();
  Tqv7OlapCube* cube = Cube(1);
  cube->SetCubePurpose(caReferencesData);
  EXPECT_EQ(cube->FPeriodicity, cpNever);
  EXPECT_EQ(ErrorOf([&] { cube->ValidateActivation(); }), 5095);
  cube->FReferenceN = 10;
  EXPECT_EQ(ErrorOf([&] { cube->ValidateActivation(); }), 0);
  cube->SetCubePurpose(caDynamic);
  EXPECT_EQ(cube->FPeriodicity, cpOnDemand);
  cube->SetCubePurpose(caCashReportData);
  cube->FSysName = "";
  EXPECT_EQ(RaisedText([&] { cube->ValidateActivation(); }),
            "YNXERR(7005):Can not activate OLAP Cube 'Revenue': system name is empty");
  cube->FSysName = "9 lives";
  EXPECT_EQ(ErrorOf([&] { cube->ValidateActivation(); }), 7006);
  EXPECT_EQ(cube->GetSourceType(), cstPRM);
  EXPECT_EQ(Cube(2)->GetSourceType(), cstSQL);
  // A copy of the fields keeps the macro as stored.
  Tqv7OlapCube copy;
  copy.SetFields(cube->GetFields());
  EXPECT_EQ(copy.GetFields()->Count(), 4);
  EXPECT_EQ(copy.GetFields()->FieldById(3)->GetFieldName(), "NAME");
  EXPECT_EQ(*copy.GetFields()->AxisList(daFact), (std::vector<int32_t>{1, 2, 4}));
}

TEST_F(OlapTest, CheckTablePrimaryKeyAndName) {
  Load();
  auto* table = dynamic_cast<TCheckTable*>(FindReferenceByNumber(122)->FindItem(1));
  ASSERT_NE(table, nullptr);
  std::string name;
  table->GetName(name);
  EXPECT_EQ(name, "ORDERS");
  table->SetPrimaryKey(" a , ,b");
  EXPECT_EQ(table->GetPrimaryKey(), "a,b");
}

TEST_F(OlapTest, StatusesAreMadeOnDemandInTheLocalDatabase) {
  Load();
  platform::TScopedManualClock clock(1000000, Day(2026, 12, 16) + 5 * kHour);
  // The start of the report schedule made them: the registered collection,
  // in the local database.
  Tqv7OLAPCubeStatuses* statuses = OLAPCubeStatuses();
  ASSERT_NE(statuses, nullptr);
  EXPECT_EQ(FindReferenceByNumber(153), statuses);
  EXPECT_EQ(statuses->ItemSaveLoad(), LocalDatabaseStorage());
  EXPECT_EQ(RaisedText([&] { statuses->FindStatus4ServAndObject(0, 124, 1, true); }).find(
                "Tqv7OLAPCubeStatuses.FindStatus4ServAndObject: illegal report server specified") != std::string::npos,
            true);
  EXPECT_EQ(statuses->FindStatus4ServAndObject(3, 124, 1, false), nullptr);
  auto* status = dynamic_cast<Tqv7OLAPCubeStatus*>(statuses->FindStatus4ServAndObject(3, 124, 1, true));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(statuses->FindStatus4ServAndObject(3, 124, 1, false), status);
  EXPECT_EQ(status->GetSecondaryOrderKeyOf(0).size(), 12u);
  EXPECT_NE(RaisedText([&] { status->GetSecondaryOrderKeyOf(1); })
                .find("Tqv7OLAPCubeStatus.GetSecondaryKey: unknown OrderIndex = 1"),
            std::string::npos);

  // The daily cube at 6 o'clock, tried at 5, is due at 6.
  statuses->MarkProcessing(status);
  EXPECT_EQ(std::string(status->FLastError), "Processing...");
  EXPECT_TRUE(SameMs(status->GetNextTime(), Day(2026, 12, 16) + 6 * kHour));
  Cube(1)->FLastChanged = 45000.25;
  clock.Advance(2500);
  statuses->StoreResult(status);
  EXPECT_EQ(status->FRecalcTime, "00:00:02:500");
  EXPECT_EQ(std::string(status->FLastError), "");
  EXPECT_EQ(status->GetDataVer(), 2u);  // a new status is stored with version 1
  EXPECT_DOUBLE_EQ(status->FLastChanged, 45000.25);
  EXPECT_TRUE(SameMs(status->FLastStopTime, status->FLastTryTime + 2.5 / 86400));
  EXPECT_EQ(QueryLocalText("SELECT RECALCTIME || '/' || DATAVER || '/' || REFNO FROM OLAPCUBESTATUSES WHERE SIFR = " +
                           std::to_string(status->GetIdent())),
            "00:00:02:500/2/124");
}

// The scheduled-report events of the scheduler, run against the statuses of
// the local database: a report's event is planned at its status's next time,
// and its job marks the build and stores its end.
TEST_F(OlapTest, ScheduledReportEventsRunAgainstTheStatuses) {
  platform::TScopedManualClock clock(1000000, Day(2026, 12, 16) + 5 * kHour);
  ExecRefs("INSERT INTO SCHEDULEDREPORTS (SIFR, STATUS, SCHEDULEDPERIOD, DBSTATUS) VALUES (9, 3, 3, 0), (10, 3, 0, 0);\n");
  // The catalogue's start plans the events of the active reports that have
  // a period, each against its status, made now.
  Load();
  TReferentCollection* reports = ScheduledReports();
  ASSERT_EQ(reports, FindReferenceByNumber(175));
  EXPECT_EQ(reports->ItemSaveLoad(), ReferenceDatabaseStorage());
  auto* report = dynamic_cast<TScheduledReport*>(reports->FindItem(9));
  ASSERT_NE(report, nullptr);
  TEventsSheduler* main = TEventsSheduler::GetSheduler(kMainShedulerName);
  auto* status = dynamic_cast<Tqv7OLAPCubeStatus*>(OLAPCubeStatuses()->FindStatus4ServAndObject(1, 175, 9, false));
  ASSERT_NE(status, nullptr);
  ASSERT_EQ(main->Events().size(), 1u);
  EXPECT_EQ(main->Events()[0].Name, "RR" + std::to_string(status->GetIdent()));

  tDynIntegerArray args{status->GetIdent()};
  TEventExecuteSheduledReport::CalculateReport(args);
  EXPECT_TRUE(SameMs(status->FLastTryTime, Day(2026, 12, 16) + 5 * kHour));
  EXPECT_EQ(std::string(status->FLastError), "");
  EXPECT_NE(status->GetDataVer(), 0u);
  EXPECT_TRUE(SameMs(status->GetNextTime(), Day(2026, 12, 16) + 17 * kHour));
  EXPECT_EQ(QueryLocalText("SELECT LASTERROR || '/' || OBJID FROM OLAPCUBESTATUSES WHERE SIFR = " +
                           std::to_string(status->GetIdent())),
            "/9");

  // An update of a report plans the events anew: a report without period
  // has none.
  reports->SetRemoteSource(false);
  report->Edit();
  report->FScheduledPeriod = cpNever;
  report->Post();
  ExecuteSynchroProcs();  // the change notifications of the task thread
  EXPECT_TRUE(main->Events().empty());
  // The catalogue's end takes the report events with it.
  report->Edit();
  report->FScheduledPeriod = cpDay;
  report->Post();
  ExecuteSynchroProcs();
  EXPECT_EQ(main->Events().size(), 1u);
  FreeCatalogue();
  EXPECT_TRUE(main->Events().empty());
  TEventsSheduler::FreeShedulers();
}

// A link path is text of digit triples: one written by another tool (as
// the sqlite3 shell writes it) stays text with its zeros, and so does one
// this program stores.
TEST_F(OlapTest, CubeFieldLinkPathsKeepTheirZeros) {
  ExecRefs(
      "INSERT INTO OLAPCUBEFIELDS (REPORT, SIFR, LINKPATH, FIELDNAME, SYSFIELDNAME, USERNAME, AXIS, POSITION, DBSTATUS)\n"
      "  VALUES (2, 1, '001002', 'Sum', 'SUM', 'Sum', 1, 0, 0);\n");
  Load();
  EXPECT_EQ(QueryRefsText("SELECT TYPEOF(LINKPATH) FROM OLAPCUBEFIELDS WHERE REPORT = 2 AND SIFR = 1"), "text");
  EXPECT_EQ(Cube(2)->GetFields()->FieldById(1)->GetLinkPath(), "001002");
  FindReferenceByNumber(124)->SetRemoteSource(false);
  Tqv7OlapCube* cube = Cube(1);
  cube->Edit();
  Field(1)->SetLinkPath("002001");
  cube->Post();
  cube->Reread(true);
  EXPECT_EQ(Field(1)->GetLinkPath(), "002001");
}

}  // namespace
}  // namespace qv::cattest
