// Order data sources over a catalogue loaded from a real SQLite reference
// database: the "System" row with its references shown by name, how builds
// size and trim their data sets, and where offered objects go.
#include <memory>

#include "base/log_capture.h"
#include "catalogue/catalogue_fixture.h"
#include "printdoc/layout/pdlayout.h"
#include "printdoc/orderds/qv7ds.h"

namespace qv::printdoc {
namespace {

// An order line as the builds see it: any object of its class.
class TTestLine : public TObject {
  QV_CLASS_INLINE(TTestLine, TObject)
 public:
  explicit TTestLine(int64_t n = 0) : N(n) {}
  int64_t N;
};
class TOtherObject : public TObject {
  QV_CLASS_INLINE(TOtherObject, TObject)
};

// Takes lines: one record each, its number in field "N".
class TLinesDataSet : public Tqv7PDDataSet {
  QV_CLASS_INLINE(TLinesDataSet, Tqv7PDDataSet)
 public:
  explicit TLinesDataSet(std::string name = "Lines", std::string sortKeys = "")
      : FName(std::move(name)), FSortKeys(std::move(sortKeys)) {
    SetAcceptedClass(TTestLine::ClassInfo());
    Construct();
  }
  void GetFixedName(std::string& name) override { name = FName; }
  void GetSortKeys(std::string& keys) override { keys = FSortKeys; }
  void DefineFields() override { FieldDefs()->Add(vtInteger, "N"); }
  bool AddRecord(TObject* object) override {
    SetCurrentValue(0, VarType::Integer(static_cast<TTestLine*>(object)->N));
    return true;
  }

 private:
  std::string FName, FSortKeys;
};

class OrderDataSourceTest : public cattest::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    InitOrderDataSources();
  }
  void TearDown() override {
    DoneOrderDataSources();
    SetPDReferenceHooks({});
    CatalogueTest::TearDown();
  }
  void Load() {
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Harbour', 1, 3, 0), "
        "(2, 'Uptown', 2, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (4, 'Main server', 1, 3, 1, 'CASH', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
        "  (7, 'Bar till', 5, 3, 4, 'ST07', 1, 0);\n"
        "INSERT INTO DEVICES (SIFR, NAME, CODE, STATUS, STATION, DEVICETYPE, MODULE, MODULEIDENT, MODULENUM, DBSTATUS)\n"
        "  VALUES (10, 'Kitchen printer', 10, 3, 7, 1, 'FILEPRN.DLL', 0, 0, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  static int32_t RawRecs(Tqv7PDDataSource& s, const char* name) { return s.FindDataSet(name, true)->RawRecCount(); }
};

TEST_F(OrderDataSourceTest, FillSystemStoresTheIdentsAndShowsTheirNames) {
  Load();
  auto log = std::make_shared<logtest::TLogCapture>();
  AttachLogFileInterface(0, log);
  Tqv7PDDataSource source;
  // The operator 55 is not in the data: its name stays empty, which is logged.
  source.FillSystem(55, 7, "BeforeRecept", 10);
  AttachLogFileInterface(0, nullptr);
  TPDDataSet* system = source.FindDataSet("System", true);
  EXPECT_EQ(system->RawRecCount(), 1);
  EXPECT_EQ(source.StationIdent(), 7);
  struct {
    const char* Field;
    const char* Text;
    int64_t Stored;
  } const cases[] = {{"Waiter", "", 55},
                     {"Station", "Bar till", 7},
                     {"CashGroup", "Main server", 4},
                     {"Restaurant", "Harbour", 1},
                     {"Printer", "Kitchen printer", 10}};
  for (const auto& c : cases) {
    int f = system->FieldIndexByName(c.Field);
    ASSERT_GE(f, 0) << c.Field;
    EXPECT_EQ(ValueToText(system->GetValue(0, f)), c.Text) << c.Field;
    EXPECT_EQ(system->RawValue(0, f).Number, c.Stored) << c.Field;
  }
  EXPECT_EQ(ValueToText(system->GetValueByName("WhenLayoutGenerated")), "BeforeRecept");
  EXPECT_EQ(system->FieldDefs()->Items(2)->GetCaption(), "Cash Server");
  EXPECT_NE(log->Get().find("Item 55 id not found in collection"), std::string::npos) << log->Get();

  // The station ident stays the first one given; a second System is not added.
  source.FillSystem(55, 8, "", 0);
  EXPECT_EQ(source.StationIdent(), 7);
  source.GetDataSource();
  EXPECT_EQ(source.DataSetCount(), 1);

  // Without the resolver (module end) a reference shows its number.
  DoneOrderDataSources();
  source.FillSystem(55, 7, "", 10);
  EXPECT_EQ(ValueToText(system->GetValueByName("Printer")), "10");
}

TEST_F(OrderDataSourceTest, TheReferenceHooksFollowPropertyPaths) {
  Load();
  const TPDReferenceHooks& hooks = PDReferenceHooks();
  ASSERT_TRUE(hooks.PathText && hooks.PathTest && hooks.PathKind && hooks.PathList);
  EXPECT_EQ(hooks.PathText(71, 7, "Name"), "Bar till");
  EXPECT_EQ(hooks.PathText(71, 7, "NoSuchProperty"), "Error!");
  EXPECT_TRUE(hooks.PathTest(71, "Name"));
  EXPECT_FALSE(hooks.PathTest(71, "NoSuchProperty"));
  EXPECT_NE(hooks.PathKind(71, "Name"), nullptr);
  // A System data set follows them from its reference fields.
  Tqv7PDDataSource source;
  source.FillSystem(0, 7, "", 0);
  TPDDataSet* system = source.FindDataSet("System", true);
  EXPECT_EQ(system->GetReferencePathText("System.Station.Name"), "Bar till");
  int variable = PDGlobalVariables().IndexOf("RestaurantName");
  ASSERT_GE(variable, 0);
  EXPECT_EQ(PDGlobalVariables().Items(variable)->FSysName, "System.Restaurant.Name");
  EXPECT_EQ(PDGlobalVariables().Items(variable)->FAltSysName, "System.Restaurant.AltName");
  // A second start adds them no second time.
  int count = PDGlobalVariables().Count();
  InitOrderDataSources();
  EXPECT_EQ(PDGlobalVariables().Count(), count);
}

// 101 records in one build: 100 more at the start, 50 more when the cursor
// reaches the last record, trimmed to 101 at the end.
TEST(OrderDataSourceBuild, GrowsByAHundredThenFiftyAndTrimsAtTheOutermostEnd) {
  Tqv7PDDataSource source;
  source.AddSystem(std::make_unique<TLinesDataSet>());
  source.GetDataSource();
  TPDDataSet* lines = source.FindDataSet("Lines", true);
  source.BeginBuild();
  source.BeginBuild();  // nested: no second growth
  EXPECT_EQ(lines->RawRecCount(), 100);
  EXPECT_EQ(source.FindDataSet("System", true)->RawRecCount(), 1);
  std::vector<std::unique_ptr<TTestLine>> objects;
  for (int i = 0; i < 101; ++i) {
    objects.push_back(std::make_unique<TTestLine>(i));
    source.Offer(objects.back().get());
    if (i == 98) {
      EXPECT_EQ(lines->RawRecCount(), 100);
    }
    if (i == 99) {
      EXPECT_EQ(lines->RawRecCount(), 150);
    }
  }
  EXPECT_EQ(lines->RawRecCount(), 150);
  source.EndBuild(false);  // nested: no trim
  EXPECT_EQ(lines->RawRecCount(), 150);
  EXPECT_EQ(lines->UpdateCount(), 1);
  source.EndBuild(false);
  EXPECT_EQ(lines->RawRecCount(), 101);
  EXPECT_EQ(lines->UpdateCount(), 0);
  EXPECT_EQ(lines->RawValue(100, 0).Number, 100);
  EXPECT_EQ(lines->RawValue(0, 0).Number, 0);
}

TEST(OrderDataSourceBuild, TheOutermostEndSortsByTheKeysUnlessCancelled) {
  for (bool cancelled : {false, true}) {
    Tqv7PDDataSource source;
    source.AddSystem(std::make_unique<TLinesDataSet>("Lines", "N DESC"));
    TPDDataSet* lines = source.FindDataSet("Lines", true);
    source.BeginBuild();
    TTestLine a(1), b(3), c(2);
    for (TTestLine* l : {&a, &b, &c}) source.Offer(l);
    source.EndBuild(cancelled);
    if (cancelled) {
      EXPECT_EQ(lines->RawRecCount(), 100);
      EXPECT_EQ(lines->RawValue(0, 0).Number, 1);
    } else {
      ASSERT_EQ(lines->RawRecCount(), 3);
      EXPECT_EQ(lines->RawValue(0, 0).Number, 3);
      EXPECT_EQ(lines->RawValue(2, 0).Number, 1);
    }
  }
}

TEST(OrderDataSourceOffer, WhereOfferedObjectsGo) {
  Tqv7PDDataSource source;
  auto* lines = source.AddSystem(std::make_unique<TLinesDataSet>("Lines"));
  auto* more = source.AddSystem(std::make_unique<TLinesDataSet>("More"));
  // A second data set of a name there already is dropped for the first.
  EXPECT_EQ(source.AddSystem(std::make_unique<TLinesDataSet>("lines")), lines);
  EXPECT_EQ(source.DataSetCount(), 2);
  source.GetDataSource();
  source.BeginBuild();
  TTestLine line(5);
  TOtherObject other;
  source.Offer(&line, "More");     // by name: only there
  source.Offer(&line, "Dishes");   // no such data set: nowhere
  source.Offer(&other);            // accepted by nobody
  EXPECT_EQ(lines->UsedRecCount(), 0);
  EXPECT_EQ(more->UsedRecCount(), 1);
  source.Offer(&line);  // to every data set that takes it
  EXPECT_EQ(lines->UsedRecCount(), 1);
  EXPECT_EQ(more->UsedRecCount(), 2);
  source.SetFilter([](TObject* o) { return static_cast<TTestLine*>(o)->N != 5; });
  source.Offer(&line);
  EXPECT_EQ(lines->UsedRecCount(), 1);
  source.SetFilter(nullptr);
  // One-row-only: the lines are not one-row, System takes nil and stays one row.
  source.SetOneRowOnly(true);
  source.Offer(&line);
  source.Offer(nullptr);
  EXPECT_EQ(lines->UsedRecCount(), 1);
  TPDDataSet* system = source.FindDataSet("System", true);
  EXPECT_EQ(system->RawRecCount(), 1);
  source.EndBuild(false);
  EXPECT_EQ(lines->RawRecCount(), 1);
  EXPECT_EQ(more->RawRecCount(), 2);
  EXPECT_EQ(system->RawRecCount(), 1);
  // Reset gives a one-row data set its one record again.
  source.ResetAll();
  EXPECT_EQ(system->RawRecCount(), 1);
}

}  // namespace
}  // namespace qv::printdoc
