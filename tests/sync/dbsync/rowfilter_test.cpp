// The row filter of replicated data over a real reference database made by
// the catalogue's schema script: the station is found by its network name
// (bound, never spliced) in the table that describes it, every condition of
// a table comes out as the exact SQL text, and that text runs on the real
// schema; the lists come from the station's section of the file, else "*".
#include "sync/dbsync/dbsyncrowfilter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/object/intfobj.h"
#include "base/object/textutils.h"
#include "db/sqlite/script_database.h"
#include "db/sqlite/sqliteengine.h"
#include "dbsync_fixture.h"

namespace qv {
namespace {

using dbsynctest::TPrivateFolder;

// SetUp opens the test database under this alias, TearDown closes it, and the filters and direct
// queries name it, so these uses must agree.
constexpr const char* kFilterAlias = "qv7filter";

// The collections as the tests describe them: tables, their numbers,
// parents, links and which are classifiers.
class TTestCatalogue : public TInterfacedObject, public IRowFilterCatalogue {
 public:
  // One described table. Info is what FindTable hands out whole; the classifier flag is kept
  // beside it because the filter asks for it separately, by number, through IsClassifier.
  struct TTable {
    TRowFilterTableInfo Info;
    bool Classifier = true;
  };
  // Names must be given in upper case, because FindTable upper-cases what it looks for and the map
  // compares exactly. Adding a name again replaces its earlier description. Each link pairs the
  // number of the collection pointed at with the column that holds the reference.
  void Add(const std::string& name, int32_t number, int32_t parent = 0,
           std::vector<std::pair<int32_t, std::string>> links = {}, bool hasStatus = true, bool classifier = true) {
    TTable t;
    t.Info.Number = number;
    t.Info.ParentNumber = parent;
    t.Info.HasStatus = hasStatus;
    t.Info.Links = std::move(links);
    t.Classifier = classifier;
    FTables[name] = t;
  }
  // The lookup ignores the caller's case: "cashes" finds CASHES. On a miss info is left as it was,
  // so only a true result makes it usable.
  bool FindTable(const std::string& table, TRowFilterTableInfo& info) override {
    auto it = FTables.find(UpperCase(table));
    if (it == FTables.end()) return false;
    info = it->second.Info;
    return true;
  }
  // A linear search in name order, where the first table with the number wins; numbers therefore
  // have to stay unique among the added tables. An unknown number gives an empty name.
  std::string TableOfNumber(int32_t number) override {
    for (const auto& [name, t] : FTables)
      if (t.Info.Number == number) return name;
    return std::string();
  }
  // An unknown number counts as no classifier, the same answer as for a table added with
  // classifier false.
  bool IsClassifier(int32_t number) override {
    for (const auto& [name, t] : FTables)
      if (t.Info.Number == number) return t.Classifier;
    return false;
  }

 private:
  std::map<std::string, TTable> FTables;
};

// Each test gets a fresh database file and catalogue, so a test may change rows or add tables
// without touching the others. Such changes belong before the filter is asked for anything, since
// it works from the rows and links it finds then.
class RowFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DbFile = Dir.File("refsdata.sqlite");
    // The rows form chains from station to restaurant. pc1 leads through group 100 to restaurant
    // 17, with concept 5, region 6 and franchise 7. pc2 leads through group 101 to restaurant 18,
    // whose DBSTATUS -1 makes it count as absent. pc3 shares group 100 but has status 1 instead of
    // 3, which makes it inactive. The reporting server rs1 names restaurant 17 directly.
    test::MakeDatabase(
        DbFile,
        test::ReferenceSchemaScript() +
            "CREATE TABLE REPORTINGSERVERS (SIFR INT32, NETWORKNAME CHARACTER(40), HANDLESRESTAURANTS INT32, "
            "STATUS INT16, DBSTATUS INT16);\n"
            "CREATE TABLE REPORTSERVERGROUPS (SIFR INT32, OBJECTREFNO INT32, OBJECTIDENT INT32, DBSTATUS INT16);\n"
            "INSERT INTO RESTAURANTS (SIFR, STATUS, CONCEPT, REGION, FRANCHISE) VALUES (17, 3, 5, 6, 7);\n"
            "INSERT INTO RESTAURANTS (SIFR, STATUS, CONCEPT, REGION, FRANCHISE, DBSTATUS) VALUES (18, 3, 1, 1, 1, -1);\n"
            "INSERT INTO CASHGROUPS (SIFR, NETNAME, RESTAURANT, STATUS) VALUES (100, 'grp1', 17, 3);\n"
            "INSERT INTO CASHGROUPS (SIFR, NETNAME, RESTAURANT, STATUS) VALUES (101, 'grp2', 18, 3);\n"
            "INSERT INTO CASHES (SIFR, NETNAME, CASHGROUP, STATUS) VALUES (1, 'pc1', 100, 3);\n"
            "INSERT INTO CASHES (SIFR, NETNAME, CASHGROUP, STATUS) VALUES (2, 'pc2', 101, 3);\n"
            "INSERT INTO CASHES (SIFR, NETNAME, CASHGROUP, STATUS) VALUES (3, 'pc3', 100, 1);\n"
            "INSERT INTO REPORTINGSERVERS (SIFR, NETWORKNAME, HANDLESRESTAURANTS, STATUS) VALUES (1, 'rs1', 17, 3);\n");
    openNamedDataBase(&TqvdbSQLiteCMN::Engine(), DbFile, platform::TSecret(), kFilterAlias);
    Holder = CreateDBIntfHolder(&TqvdbSQLiteCMN::Engine());
    Catalogue = TIntfPtr<TTestCatalogue>(new TTestCatalogue);
    // The numbers matter beyond being unique: 10, 94, 71 and 61 are the targets of links or
    // parents below, 152 appears in the expected REPORTSERVERGROUPS text, and 4 stands for
    // MENUITEMS in the filter file test.
    Catalogue->Add("RESTAURANTS", 10);
    Catalogue->Add("CASHGROUPS", 94, 10, {{10, "RESTAURANT"}});
    // Of the three links only CASHGROUP may show in the condition. The one to collection 0 and the
    // one back to CASHES itself are there to prove that they add nothing.
    Catalogue->Add("CASHES", 71, 94, {{94, "CASHGROUP"}, {0, "NONE"}, {71, "SELF"}});
    Catalogue->Add("REPORTINGSERVERS", 152);
    // The false is hasStatus: a table described this way has no STATUS column to test, so it must
    // not get a "[STATUS] <> 0" of its own.
    Catalogue->Add("REPORTSERVERGROUPS", 153, 0, {}, false);
    Catalogue->Add("ROLES", 61, 0, {{10, "RESTAURANT"}});
    // The parent is ROLES, yet no link column leads there. The expected condition for employees
    // therefore goes through EMPLOYEEROLES instead of a column of EMPLOYEES.
    Catalogue->Add("EMPLOYEES", 63, 61);
    Catalogue->Add("EMPLOYEEROLES", 62, 0, {}, false);
    Catalogue->Add("MENUITEMS", 4);
    Catalogue->Add("CLASSIFICATORGROUPS", 8);
    Catalogue->Add("DISHGROUPS", 9, 0, {}, false);
    Catalogue->Add("AVAILABILITYSCHEDULES", 180, 0, {}, false);
    Catalogue->Add("FILTERS", 79, 0, {}, false);
    Catalogue->Add("TRADEGROUPS", 6);
    Catalogue->Add("TRADEGROUPDETAILS", 7, 0, {}, false);
    Catalogue->Add("PRICETYPES", 19);
    // The second false makes PRICES no classifier; the CATEGLIST link to number 21 below relies on
    // that to come out without a condition.
    Catalogue->Add("PRICES", 21, 0, {}, false, false);
    Catalogue->Add("PARAMETERS", 59, 0, {}, false);
    Catalogue->Add("PARAMETEREXCEPTIONS", 60, 0, {}, false);
    // Menu item categories link to a collection that is no classifier.
    Catalogue->Add("CATEGLIST", 13, 0, {{21, "PRICEREF"}});
  }
  // The alias has to be released here, since the next test's SetUp opens it again for another
  // file. It also happens before the members go, while Dir still exists.
  void TearDown() override { closeNamedDataBase(&TqvdbSQLiteCMN::Engine(), kFilterAlias); }

  // The table comes first here, while the constructor takes the network name before the table;
  // both are strings, so a swap would compile. The filter is returned unresolved, with just the
  // tables given, so that tests can watch what resolving adds.
  TIntfPtr<TItemFilter> Filter(const std::string& self, const std::string& netName,
                               std::initializer_list<const char*> rest, std::initializer_list<const char*> skip) {
    TIntfPtr<TItemFilter> f(new TItemFilter(Holder, kFilterAlias, netName, self, Catalogue.Get()));
    for (const char* t : rest) f->AddRestFilterTable(t);
    for (const char* t : skip) f->AddSkipDeleteTable(t);
    return f;
  }
  // The condition runs on the real schema.
  void ExpectRuns(const std::string& table, const std::string& condition) {
    // Preparing makes SQLite parse the text and look up its tables and columns, so a misspelt
    // column fails here even if the expected text has the same mistake. The count itself is not
    // examined.
    TStringList sql;
    sql.SetText("SELECT COUNT(*) FROM [" + table + "] WHERE " + condition);
    EXPECT_NO_THROW(TqvdbSQLiteCMN::Engine().prepareQuery(kFilterAlias, sql, {})) << table << ": " << condition;
  }

  // Declared first and so destroyed last: the folder with the database file outlives the holder
  // and the catalogue.
  TPrivateFolder Dir;
  std::string DbFile;
  IQVDBIntfHolderPtr Holder;
  TIntfPtr<TTestCatalogue> Catalogue;
};

// The accepted cases cover the three kinds of station table and mixed case in both table and
// network name. The refused ones break the search at different points: no such row, an inactive
// row, a restaurant marked deleted, and a table that describes no stations. The name with quotes
// must be looked up literally and come back unchanged in the message.
TEST_F(RowFilterTest, TheStationIsFoundByItsNetworkNameOrRefusedWithTheReason) {
  struct Case {
    const char* self;
    const char* netName;
    int32_t restaurant;  // 0: refused with error
    const char* error;
  };
  const Case cases[] = {
      {"CASHES", "PC1", 17, ""},
      {"cashes", "pc1", 17, ""},
      {"CASHGROUPS", "grp1", 17, ""},
      {"REPORTINGSERVERS", "RS1", 17, ""},
      {"CASHES", "pc2", 0, "Filtering: No restaurant for server with network name \"pc2\""},
      {"CASHES", "pc3", 0, "Item with network name \"pc3\" is not active"},
      {"CASHES", "nobody", 0, "Bad self network name \"nobody\""},
      {"CASHES", "pc1' OR '1'='1", 0, "Bad self network name \"pc1' OR '1'='1\""},
      {"CASHGROUPS", "grp2", 0, "Filtering: No restaurant for server with network name \"grp2\""},
      {"TABLES", "pc1", 0, "Unknown self table \"TABLES\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.self) + " " + c.netName);
    TIntfPtr<TItemFilter> f = Filter(c.self, c.netName, {"RESTAURANTS"}, {});
    if (c.restaurant != 0) {
      EXPECT_TRUE(f->ResolveSelf(true));
      EXPECT_EQ(f->Restaurant(), 17);
      EXPECT_EQ(f->Concept(), 5);
      EXPECT_EQ(f->Region(), 6);
      EXPECT_EQ(f->Franchise(), 7);
      continue;
    }
    // Called with false, resolving reports the refusal by its result. The reason comes out only
    // when a condition is asked for, as the exception GetFilter throws.
    EXPECT_FALSE(f->ResolveSelf(false));
    try {
      f->GetFilter("RESTAURANTS");
      ADD_FAILURE() << "no refusal";
    } catch (const EQVDBFilterError& e) {
      EXPECT_EQ(e.Message(), c.error);
    }
  }
}

// EMPLOYEES brings EMPLOYEEROLES into both lists, and MENUITEMS brings DISHGROUPS into the skip
// list. The lists read back sorted and joined by commas, whatever the order of adding.
TEST_F(RowFilterTest, ResolvingCompletesTheListsWithTheTablesThatHangOnThem) {
  TIntfPtr<TItemFilter> f = Filter("CASHES", "pc1", {"EMPLOYEES"}, {"EMPLOYEES", "MENUITEMS"});
  ASSERT_TRUE(f->ResolveSelf(true));
  EXPECT_EQ(f->GetRestFilterIn(), "EMPLOYEEROLES,EMPLOYEES");
  EXPECT_EQ(f->GetSkipDeleteIn(), "DISHGROUPS,EMPLOYEEROLES,EMPLOYEES,MENUITEMS");
  // DISHGROUPS was never added by the test, so this holds only through the completed list, and
  // without regard to case. CASHES is the station's own table but is in neither list.
  EXPECT_TRUE(f->IsFiltered("dishgroups"));
  EXPECT_FALSE(f->IsFiltered("CASHES"));
}

// The texts are compared character by character, so the odd mix of "AND" and "and", the spacing
// and the brackets in the pieces below are part of what is expected.
TEST_F(RowFilterTest, EveryConditionIsTheExactSqlAndRunsOnTheSchema) {
  const std::string live = "IFNULL(DBSTATUS, 0) <> -1";
  // Each attribute accepts the station's own value or 0, and the restaurant also accepts 2, the
  // number that a station of every restaurant has.
  const std::string rf = "[FILTER_RESTAURANT] IN (17, 2, 0) AND [FILTER_CONCEPT] IN (0, 5) and [FILTER_REGION] IN "
                         "(0, 6) AND [FILTER_FRANCHISE] IN (0, 7)";
  // Builds the subquery that picks MOBJECT from FILTERS for one filter type and parent. Normally a
  // row qualifies by the station's attributes or by having the lowest priority among live rows of
  // that type and parent. With byRestaurant true the priority branch is dropped: fo(12, 330, true)
  // takes only rows that match the station.
  auto fo = [&](int type, int parent, bool byRestaurant) {
    const std::string w = "[FILTERTYPE] = " + std::to_string(type) + " AND [PARENTOBJECT] = " +
                          std::to_string(parent) + " AND " + live;
    if (byRestaurant) return "SELECT [MOBJECT] FROM [FILTERS] WHERE " + rf + " AND " + w;
    return "SELECT [MOBJECT] FROM [FILTERS] WHERE (" + rf + " OR [PRIORITY] = (SELECT MIN([PRIORITY]) FROM [FILTERS] "
           "WHERE " + w + ")) AND " + w;
  };
  // The price types in use: those picked by filters of type 16, then their ancestors, climbed
  // through PARENTPRICETYPE by the recursion, then the value of parameter 330 and its exceptions
  // for this station. PRICES and PRICETYPES both expect this list, on different columns.
  const std::string pt = "WITH RECURSIVE parent_price(pt) AS (" + fo(16, 0, false) +
                         " UNION ALL SELECT [PARENTPRICETYPE] FROM [PRICETYPES] PT, parent_price WHERE PT.[SIFR] = "
                         "parent_price.pt AND " + live + ") SELECT pt from parent_price union all SELECT [SHORTVALUE] "
                         "FROM [PARAMETERS] WHERE [SIFR] = 330 AND " + live + " UNION ALL SELECT [SHORTVALUE] FROM "
                         "[PARAMETEREXCEPTIONS] WHERE [SIFR] IN (" + fo(12, 330, true) + ")";
  // The same climb for trade groups, starting from filters of type 2 and following ANCESTOR. There
  // is no parameter part here.
  const std::string tg = "WITH RECURSIVE parent_tradegroup(tg) AS (" + fo(2, 0, false) +
                         " UNION ALL SELECT [ANCESTOR] FROM [TRADEGROUPS] TG, parent_tradegroup WHERE TG.[SIFR] = "
                         "parent_tradegroup.tg AND " + live + ") SELECT tg FROM parent_tradegroup";
  // Has no clause for an empty PARENT, unlike the cash group link. It is expected on its own for
  // EMPLOYEEROLES and nested inside the EMPLOYEES condition.
  const std::string roleLink = "[PARENT] IN (SELECT [SIFR] FROM [ROLES] WHERE [RESTAURANT] IN (17, 2, 0) AND " + live + ")";
  // A row whose CASHGROUP is null or 0 passes as well, because a link that points nowhere ties the
  // row to no restaurant.
  const std::string cashGroupLink =
      "([CASHGROUP] IN (SELECT [SIFR] FROM [CASHGROUPS] WHERE [RESTAURANT] IN (17, 2, 0) AND " + live +
      ") OR IFNULL([CASHGROUP], 0) = 0)";
  const std::string serverLink = "([HANDLESRESTAURANTS] IN (17, 2, 0) OR [SIFR] = 1)";
  struct Case {
    const char* table;
    std::vector<const char*> rest;
    std::vector<const char*> skip;
    std::string expected;
  };
  // Where a table has both kinds of condition, the skip part stands before the restaurant part. A
  // linking table such as DISHGROUPS gets a skip condition for each listed side, though it is not
  // listed itself: CHILD is checked against MENUITEMS by SIFR, PARENT against CLASSIFICATORGROUPS
  // by IDENT.
  const std::vector<Case> cases = {
      {"RESTAURANTS", {"RESTAURANTS"}, {}, "[SIFR] IN (17, 2, 0)"},
      {"RESTAURANTS", {"RESTAURANTS"}, {"RESTAURANTS"}, "[STATUS] <> 0 AND [SIFR] IN (17, 2, 0)"},
      {"CASHGROUPS", {"CASHGROUPS"}, {}, "[RESTAURANT] IN (17, 2, 0)"},
      // A parent found through the links needs no orphan clause.
      {"CASHES", {"CASHES"}, {}, cashGroupLink},
      {"MENUITEMS", {"RESTAURANTS"}, {"MENUITEMS"}, "[STATUS] <> 0"},
      {"DISHGROUPS", {"RESTAURANTS"}, {"MENUITEMS", "CLASSIFICATORGROUPS"},
       "[CHILD] IN (SELECT [SIFR] FROM [MENUITEMS] WHERE [STATUS] <> 0 AND " + live +
           ") AND [PARENT] IN (SELECT [IDENT] FROM [CLASSIFICATORGROUPS] WHERE [STATUS] <> 0 AND " + live + ")"},
      {"EMPLOYEEROLES", {"EMPLOYEES"}, {"EMPLOYEES", "ROLES"},
       "[CHILD] IN (SELECT [SIFR] FROM [EMPLOYEES] WHERE [STATUS] <> 0 AND " + live +
           ") AND [PARENT] IN (SELECT [SIFR] FROM [ROLES] WHERE [STATUS] <> 0 AND " + live + ") AND " + roleLink},
      // Employees without any role stay: the orphan clause of their parent roles.
      {"EMPLOYEES", {"EMPLOYEES"}, {},
       "([SIFR] IN (SELECT [CHILD] FROM [EMPLOYEEROLES] WHERE " + roleLink + " AND " + live +
           ") OR [SIFR] IN (SELECT E.[SIFR] FROM [EMPLOYEES] E LEFT JOIN [EMPLOYEEROLES] ER ON (ER.[CHILD] = E.[SIFR] "
           "AND IFNULL(ER.[DBSTATUS], 0) <> -1) WHERE ER.[CHILD] IS NULL))"},
      {"AVAILABILITYSCHEDULES", {"AVAILABILITYSCHEDULES"}, {},
       "([SALEPNTKIND] = 137 AND [SALEPOINTID] = 17 OR [SALEPNTKIND] = 135 AND [SALEPOINTID] = 6 OR [SALEPNTKIND] = "
       "136 AND [SALEPOINTID] = 5 OR [SALEPNTKIND] = 182 AND [SALEPOINTID] = 7)"},
      {"REPORTINGSERVERS", {"REPORTINGSERVERS"}, {}, serverLink},
      {"REPORTSERVERGROUPS", {"REPORTSERVERGROUPS"}, {},
       "([OBJECTIDENT] IN (SELECT [SIFR] FROM [REPORTINGSERVERS] WHERE " + serverLink + " AND " + live +
           ") OR IFNULL([OBJECTIDENT], 0) = 0) AND [OBJECTREFNO] = 152"},
      {"FILTERS", {"FILTERS"}, {},
       "(" + rf + " OR [SIFR] IN (SELECT F1.SIFR FROM [FILTERS] F1 JOIN (SELECT [FILTERTYPE], [PARENTOBJECT], "
           "MIN([PRIORITY]) AS [PRIORITY] FROM [FILTERS] WHERE " + live + " AND NOT [FILTERTYPE] IN ( 3, 8, 11, 12, "
           "13, 26, 27, 28) GROUP BY [FILTERTYPE], [PARENTOBJECT]) F2 USING ([FILTERTYPE], [PARENTOBJECT], "
           "[PRIORITY])) AND " + live + ")"},
      {"PRICES", {"PRICES"}, {}, "[PRICETYPE] IN (" + pt + ")"},
      {"PRICETYPES", {"PRICETYPES"}, {}, "([SIFR] IN (" + pt + "))"},
      {"TRADEGROUPS", {"TRADEGROUPS"}, {}, "[SIFR] IN (" + tg + ")"},
      {"TRADEGROUPDETAILS", {"TRADEGROUPDETAILS"}, {}, "[PARENT] IN (" + tg + ")"},
      // Links to collections that are no classifiers restrict nothing.
      {"CATEGLIST", {"CATEGLIST"}, {}, ""},
      // A table in no list, and a table no collection keeps.
      {"MENUITEMS", {"RESTAURANTS"}, {}, ""},
      {"UNKNOWNTABLE", {"UNKNOWNTABLE"}, {"UNKNOWNTABLE"}, "[STATUS] <> 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    // ResolveSelf is not called: GetFilter must find the station by itself, or the 17, 5, 6 and 7
    // in the expected texts could not appear.
    TIntfPtr<TItemFilter> f(new TItemFilter(Holder, kFilterAlias, "pc1", "CASHES", Catalogue.Get()));
    for (const char* t : c.rest) f->AddRestFilterTable(t);
    for (const char* t : c.skip) f->AddSkipDeleteTable(t);
    const std::string text = f->GetFilter(c.table);
    EXPECT_EQ(text, c.expected);
    // An empty text would leave a bare WHERE, and UNKNOWNTABLE has a condition but no table to run
    // it on, so both are compared only.
    if (!text.empty() && std::string(c.table) != "UNKNOWNTABLE") ExpectRuns(c.table, text);
  }
}

TEST_F(RowFilterTest, AStationOfEveryRestaurantGetsOnlyTheSkipDeleteConditions) {
  TStringList sql;
  // Moves pc1's cash group to restaurant 2, so the same station now resolves to 2 instead of 17.
  // This and the insert below must run before the filter is asked for anything.
  sql.SetText("UPDATE CASHGROUPS SET RESTAURANT = 2 WHERE SIFR = 100");
  TqvdbSQLiteCMN::Engine().executeQueries(kFilterAlias, sql, {});
  sql.SetText("INSERT INTO RESTAURANTS (SIFR, STATUS) VALUES (2, 3)");
  TqvdbSQLiteCMN::Engine().executeQueries(kFilterAlias, sql, {});
  TIntfPtr<TItemFilter> f = Filter("CASHES", "pc1", {"RESTAURANTS", "CASHES"}, {"CASHES"});
  // CASHES is in both lists, but only the skip part is left; RESTAURANTS, in the restaurant list
  // alone, gets an empty condition, meaning no restriction.
  EXPECT_EQ(f->GetFilter("CASHES"), "[STATUS] <> 0");
  EXPECT_EQ(f->GetFilter("RESTAURANTS"), "");
  EXPECT_EQ(f->Restaurant(), 2);
}

TEST_F(RowFilterTest, LinksThatLeadInACircleEndWhereTheyStarted) {
  // LEFTSIDE points to RIGHTSIDE, which points back and also to RESTAURANTS. Following the links
  // without remembering where they began would never end. The way back must leave no trace in the
  // text, while the link to the restaurant still gives the inner condition.
  Catalogue->Add("LEFTSIDE", 200, 0, {{201, "RIGHTREF"}});
  Catalogue->Add("RIGHTSIDE", 201, 0, {{200, "LEFTREF"}, {10, "RESTAURANT"}});
  TIntfPtr<TItemFilter> f = Filter("CASHES", "pc1", {"LEFTSIDE"}, {});
  EXPECT_EQ(f->GetFilter("LEFTSIDE"),
            "([RIGHTREF] IN (SELECT [SIFR] FROM [RIGHTSIDE] WHERE [RESTAURANT] IN (17, 2, 0) AND IFNULL(DBSTATUS, 0) "
            "<> -1) OR IFNULL([RIGHTREF], 0) = 0)");
}

TEST_F(RowFilterTest, TheListsComeFromTheStationsSectionOrTheStarAndSaveBack) {
  // The station's own section wins; a number stands for its collection's table.
  const std::string file = Dir.Write("in/qv7/filter.dat",
                                     "[*]\nrestFilterIn=CASHES\n[PC1]\nrestFilterIn= restaurants , 4\n"
                                     "skipDeleteIn=menuitems\n");
  IDBSyncRowFilterPtr f = CreateItemFilter(Holder, kFilterAlias, "PC1", file, "CASHES", Catalogue.Get());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->GetRestFilterIn(), "MENUITEMS,RESTAURANTS");
  EXPECT_EQ(f->GetSkipDeleteIn(), "MENUITEMS");
  EXPECT_EQ(f->GetSelfNetName(), "PC1");
  EXPECT_EQ(f->GetSelfTable(), "CASHES");
  // PC9 has neither a section nor a row in the database, so reading the lists must not depend on
  // finding the station.
  IDBSyncRowFilterPtr star = CreateItemFilter(Holder, kFilterAlias, "PC9", file, "CASHES", Catalogue.Get());
  ASSERT_TRUE(star);
  EXPECT_EQ(star->GetRestFilterIn(), "CASHES");
  EXPECT_EQ(star->GetSkipDeleteIn(), "");

  const std::string saved = Dir.File("out/sub/filter.dat");
  f->SaveToFile(saved);
  // Saving writes the star section, not one for PC1, with names in place of numbers and CRLF line
  // ends. Reading it back for PC1 therefore works through the fallback to the star.
  EXPECT_EQ(dbsynctest::ReadAll(saved), "[*]\r\nRestFilterIn=MENUITEMS, RESTAURANTS\r\nskipDeleteIn=MENUITEMS\r\n");
  IDBSyncRowFilterPtr again = CreateItemFilter(Holder, kFilterAlias, "PC1", saved, "CASHES", Catalogue.Get());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetRestFilterIn(), f->GetRestFilterIn());

  // Empty lists: no filter at all; a named file that is missing: refused.
  const std::string empty = Dir.Write("empty.dat", "[*]\nrestFilterIn=\n");
  // An empty pointer is the normal answer when there is nothing to filter, so callers have to test
  // the result before using it.
  EXPECT_FALSE(CreateItemFilter(Holder, kFilterAlias, "PC1", empty, "CASHES", Catalogue.Get()));
  try {
    CreateItemFilter(Holder, kFilterAlias, "PC1", Dir.File("none.dat"), "CASHES", Catalogue.Get());
    ADD_FAILURE() << "no refusal";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Unable to load scheduled sync config: there is no file \"" + Dir.File("none.dat") + "\"");
  }
  EXPECT_EQ(DefaultRowFilterFile("/data/in", "qv7"), "/data/in/qv7/filter.dat");
}

}  // namespace
}  // namespace qv
