/*
 * Builds, per table, the SQL condition a row must meet to be kept for one server, known by its
 * network name. Table lists come from an ini file; the first GetFilter call that needs it looks up
 * the server's restaurant, concept, region and franchise. GetTableFilter turns these into nested
 * subqueries by following the links between collections, for which the catalogue supplies tables
 * and columns. A provider at the end hands the finished conditions to the collection loader.
 * LoadFromIni has to run before GetFilter, which gives no condition for an empty filter.
 */
#include "sync/dbsync/dbsyncrowfilter.h"

#include <charconv>
#include <memory>

#include "base/io/inifile.h"
#include "base/io/qvfileut.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "base/text/varrecut.h"
#include "db/sqlrefs/sqlcollrw.h"
#include "platform/taskterminate.h"
#include "refs/items/nameditems.h"
#include "refs/model/classifier.h"
#include "refs/model/refmanager.h"
#include "sync/dbsync/dbsynctools.h"

namespace qv {

namespace {

// A NULL DBSTATUS counts as 0 and so as live; without IFNULL the comparison would yield NULL and
// drop the row. The column has no table alias, so the text fits only where a single table of the
// FROM has DBSTATUS.
constexpr const char* kRowLive = "IFNULL(DBSTATUS, 0) <> -1";
constexpr const char* kRowActive = "[STATUS] <> 0";
// A restaurant ident with a fixed meaning: every restaurant's rows.
constexpr int32_t kAnyRestaurant = 2;
// Filter types resolved by restaurant alone, without the priority rule.
constexpr int32_t kRestaurantFilterTypes[] = {3, 8, 11, 12, 13, 26, 27, 28};

bool IsRestaurantFilterType(int32_t type) {
  for (int32_t t : kRestaurantFilterTypes)
    if (t == type) return true;
  return false;
}

std::string JoinNames(const std::set<std::string>& names, const std::string& separator) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += separator;
    out += n;
  }
  return out;
}

// Gives 0 for a column the result lacks as well as for a value that cannot be converted, so
// callers cannot tell either from a stored 0.
int64_t RowInt(const IDBRowStorage& rows, int row, const std::string& column) {
  const int i = rows.IndexOfColumn(column);
  if (i < 0) return 0;
  try {
    return VarRecToInt64(rows.GetRow(row)[static_cast<size_t>(i)]);
  } catch (const Exception&) {
    return 0;  // NULL
  }
}

// How a server is looked up when its name is kept in Table. All of Tables must exist before a
// query runs; Resolve yields the restaurant and its attributes, and Status is asked only to
// explain why Resolve found no row. Both take the upper-cased network name as their one parameter.
struct TSelfQueries {
  const char* Table;
  std::vector<const char*> Tables;
  const char* Resolve;
  const char* Status;
};

// clang-format off
const TSelfQueries kSelfQueries[] = {
    {"REPORTINGSERVERS", {"REPORTINGSERVERS", "RESTAURANTS"},
     "SELECT G.HANDLESRESTAURANTS AS RESTAURANT, R.[CONCEPT], R.[REGION], R.[FRANCHISE] FROM [REPORTINGSERVERS] G, "
     "[RESTAURANTS] R WHERE R.[SIFR] = G.[HANDLESRESTAURANTS] and (UPPER(NetworkName) = ?) AND G.[STATUS] = 3 AND "
     "IFNULL(G.[DBSTATUS], 0) <> -1 AND IFNULL(R.DBSTATUS, 0) <> -1",
     "SELECT G.[STATUS] AS STATUS FROM [REPORTINGSERVERS] G WHERE (UPPER(NetworkName) = ?) AND "
     "IFNULL(G.[DBSTATUS], 0) <> -1"},
    {"CASHGROUPS", {"CASHGROUPS", "RESTAURANTS"},
     "SELECT G.[RESTAURANT], R.[CONCEPT], R.[REGION], R.[FRANCHISE] FROM [CASHGROUPS] G, [RESTAURANTS] R WHERE "
     "R.[SIFR] = G.[RESTAURANT] and (UPPER(NetName) = ?) AND G.[STATUS]=3 AND IFNULL(G.[DBSTATUS], 0) <> -1 AND "
     "IFNULL(R.DBSTATUS, 0) <> -1",
     "SELECT G.[STATUS] AS STATUS FROM [CASHGROUPS] G WHERE (UPPER(NetName) = ?) AND IFNULL(G.[DBSTATUS], 0) <> -1"},
    {"CASHES", {"CASHES", "CASHGROUPS", "RESTAURANTS"},
     "SELECT G.[RESTAURANT], R.[CONCEPT], R.[REGION], R.[FRANCHISE] FROM [CASHES] C, [CASHGROUPS] G, [RESTAURANTS] R "
     "WHERE R.[SIFR] = G.[RESTAURANT] and (UPPER(C.[NetName]) = ?) AND (C.[STATUS] = 3) AND (C.[CASHGROUP] = G.[SIFR]) "
     "AND IFNULL(G.DBSTATUS, 0) <> -1 AND IFNULL(C.DBSTATUS, 0) <> -1 AND IFNULL(R.DBSTATUS, 0) <> -1",
     "SELECT C.[STATUS] AS STATUS FROM [CASHES] C WHERE (UPPER(C.[NetName]) = ?) AND IFNULL(C.DBSTATUS, 0) <> -1"},
};
// clang-format on

}  // namespace

// ---- the filter without the collections ----------------------------------------------------

TItemFilterBase::TItemFilterBase(const IQVDBIntfHolderPtr& database, const std::string& alias,
                                 const std::string& selfNetName, const std::string& selfTable)
    : FAlias(alias), FSelfNetName(selfNetName), FSelfTable(selfTable), FDatabase(database) {}

// The form in which table names are stored and compared: " prices " in a list and "Prices" from a
// caller both become PRICES.
std::string TItemFilterBase::UpperName(const std::string& name) { return UpperCase(Trim(name)); }

// Here an entry is simply a name; TItemFilter overrides this to accept collection numbers too.
std::string TItemFilterBase::ListEntryTable(const std::string& entry) { return UpperName(entry); }

// Reads a single section: the server's own if there is one, otherwise [*]. The two are not merged,
// so a server's own section has to repeat whatever it needs from [*].
void TItemFilterBase::LoadFromIni(const std::string& fileName) {
  TIniFile ini(fileName);
  const std::string section = ini.SectionExists(FSelfNetName) ? FSelfNetName : std::string("*");
  auto read = [&](const char* key, std::set<std::string>& into) {
    const std::string list = ini.ReadString(section, key, "");
    size_t from = 0;
    // Running up to and including size() covers the piece after the last comma. For "A,,B" the
    // pieces are A, an empty one that is dropped, and B; from then becomes 5, past the size of 4,
    // and the loop ends.
    while (from <= list.size()) {
      size_t comma = list.find(',', from);
      if (comma == std::string::npos) comma = list.size();
      const std::string table = ListEntryTable(list.substr(from, comma - from));
      if (!table.empty()) into.insert(table);
      from = comma + 1;
    }
  };
  read("skipDeleteIn", FSkipDeleteIn);
  read("restFilterIn", FRestFilterIn);
}

// Requires that the column point at a row that is both active and live. A NULL column fails the IN
// test, so such a row is left out as well.
std::string TItemFilterBase::LiveLink(const std::string& column, const std::string& table, const std::string& key) {
  return Format("[%s] IN (SELECT [%s] FROM [%s] WHERE %s AND %s)", {column, key, table, kRowActive, kRowLive});
}

// Joins with AND the status conditions of a skip-delete table and the restaurant condition of a
// restricted one. An empty result means no restriction. Throws EQVDBFilterError when the server
// has to be resolved and cannot be.
std::string TItemFilterBase::GetFilter(const std::string& table) {
  if (Empty()) return std::string();
  // Comes before the lists are consulted, because ResolveSelf may also add dependent tables to
  // them.
  if (FRestaurant == 0) ResolveSelf(true);
  const std::string t = UpperName(table);
  std::vector<std::string> parts;
  if (InSkipDelete(t)) {
    if (HasStatus(t)) parts.push_back(kRowActive);
    // A link row gets one condition per end, each only when that end's table is itself in the skip
    // list, so links to rows left out there are left out too.
    if (t == "EMPLOYEEROLES" && TableExists("EMPLOYEEROLES") && TableExists("EMPLOYEES")) {
      if (InSkipDelete("EMPLOYEES")) parts.push_back(LiveLink("CHILD", "EMPLOYEES", "SIFR"));
      if (InSkipDelete("ROLES")) parts.push_back(LiveLink("PARENT", "ROLES", "SIFR"));
    }
    if (t == "DISHGROUPS" && TableExists("DISHGROUPS") && TableExists("MENUITEMS") &&
        TableExists("CLASSIFICATORGROUPS")) {
      if (InSkipDelete("MENUITEMS")) parts.push_back(LiveLink("CHILD", "MENUITEMS", "SIFR"));
      if (InSkipDelete("CLASSIFICATORGROUPS")) parts.push_back(LiveLink("PARENT", "CLASSIFICATORGROUPS", "IDENT"));
    }
  }
  // With ident 2, or with no restaurant resolved, only the status conditions remain.
  if (FRestaurant != 0 && FRestaurant != kAnyRestaurant && InRestFilter(t)) {
    std::string restaurant = GetTableFilter(t, true);
    if (!restaurant.empty()) parts.push_back(std::move(restaurant));
  }
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += " AND ";
    out += p;
  }
  return out;
}

bool TItemFilterBase::IsFiltered(const std::string& table) { return InRestFilter(table) || InSkipDelete(table); }

std::string TItemFilterBase::GetRestFilterIn() { return JoinNames(FRestFilterIn, ","); }
std::string TItemFilterBase::GetSkipDeleteIn() { return JoinNames(FSkipDeleteIn, ","); }

// Writes both lists under [*], so the file serves whichever server has no section of its own. The
// blank after each comma is trimmed again on loading. After ResolveSelf the lists may also hold
// the dependent tables it added.
void TItemFilterBase::SaveToFile(const std::string& fileName) {
  const std::string folder = ExtractFilePath(fileName);
  if (!folder.empty()) ForceDirectories(folder);
  const std::string text = "[*]\r\n" + Format("RestFilterIn=%s\r\nskipDeleteIn=%s\r\n",
                                               {JoinNames(FRestFilterIn, ", "), JoinNames(FSkipDeleteIn, ", ")});
  TBackupStorageTools::WriteTextFile(fileName, text);
}

// Finds the server's restaurant, concept, region and franchise by its network name. True also
// covers the case where nothing needs resolving. Without raise a failure is just false; with it,
// the exception's text tells the causes apart.
bool TItemFilterBase::ResolveSelf(bool raise) {
  // A nonzero restaurant marks the lookup as done. Without a restaurant list the database is not
  // asked and FRestaurant stays 0.
  if (FRestaurant != 0 || FRestFilterIn.empty()) return true;
  // Rows that hang on a restricted or skipped table follow it.
  if (InRestFilter("EMPLOYEES")) FRestFilterIn.insert("EMPLOYEEROLES");
  if (InSkipDelete("EMPLOYEES")) FSkipDeleteIn.insert("EMPLOYEEROLES");
  if (InSkipDelete("MENUITEMS") || InSkipDelete("CLASSIFICATORGROUPS")) FSkipDeleteIn.insert("DISHGROUPS");

  const TSelfQueries* queries = nullptr;
  for (const TSelfQueries& q : kSelfQueries)
    if (SameText(FSelfTable, q.Table)) queries = &q;
  // The range is bound to the vector before the first pass, so clearing queries inside the loop
  // does not disturb the iteration. A missing table ends in the same error as an unknown self
  // table.
  if (queries)
    for (const char* t : queries->Tables)
      if (!TableExists(t)) queries = nullptr;
  if (!queries) {
    if (raise) throw EQVDBFilterError(Format("Unknown self table \"%s\"", {FSelfTable}));
    return false;
  }
  TQVDBIntfClass engine = FDatabase->GetEngineClass();
  // Upper-cased to match UPPER() in the queries. The parameter is built from the address of name,
  // so name has to outlive both queries.
  const std::string name = UpperCase(FSelfNetName);
  TVarRec params[] = {VarRecAnsiString(&name)};
  TStringList sql;
  sql.SetText(queries->Resolve);
  IDBRowStoragePtr rows = engine->prepareQuery(FAlias, sql, params);
  if (rows && rows->RowCount() > 0) {
    FRestaurant = static_cast<int32_t>(RowInt(*rows, 0, "RESTAURANT"));
    FConcept = static_cast<int32_t>(RowInt(*rows, 0, "CONCEPT"));
    FRegion = static_cast<int32_t>(RowInt(*rows, 0, "REGION"));
    FFranchise = static_cast<int32_t>(RowInt(*rows, 0, "FRANCHISE"));
    return true;
  }
  if (!raise) return false;
  // Asks again without the restaurant join to learn why nothing was found: STATUS 3 means the item
  // is active but has no usable restaurant, another status that it is inactive, and no row that no
  // live item bears the name.
  TStringList statusSql;
  statusSql.SetText(queries->Status);
  IDBRowStoragePtr status = engine->prepareQuery(FAlias, statusSql, params);
  if (status && status->RowCount() > 0) {
    if (RowInt(*status, 0, "STATUS") == 3)
      throw EQVDBFilterError(Format("Filtering: No restaurant for server with network name \"%s\"", {FSelfNetName}));
    throw EQVDBFilterError(Format("Item with network name \"%s\" is not active", {FSelfNetName}));
  }
  throw EQVDBFilterError(Format("Bad self network name \"%s\"", {FSelfNetName}));
}

// ---- the filter over the collections --------------------------------------------------------

TItemFilter::TItemFilter(const IQVDBIntfHolderPtr& database, const std::string& alias,
                         const std::string& selfNetName, const std::string& selfTable,
                         const IRowFilterCataloguePtr& catalogue)
    : TItemFilterBase(database, alias, selfNetName, selfTable), FCatalogue(catalogue) {}

// A table unknown to the catalogue counts as having a status, so it still gets the STATUS test
// when it is in the skip list.
bool TItemFilter::HasStatus(const std::string& table) {
  TRowFilterTableInfo info;
  if (!FCatalogue->FindTable(table, info)) return true;
  return info.HasStatus;
}

bool TItemFilter::TableExists(const std::string& table) {
  TRowFilterTableInfo info;
  return FCatalogue->FindTable(table, info);
}

std::string TItemFilter::ListEntryTable(const std::string& entry) {
  const std::string name = UpperName(entry);
  // An entry made only of digits is taken as a collection number, while "12X" is not consumed to
  // its end and stays a name. A number too large for int32 leaves -1 here and, like one above 255,
  // is also returned as a name.
  int32_t number = -1;
  const char* end = name.data() + name.size();
  if (!name.empty() && std::from_chars(name.data(), end, number).ptr == end) {
    if (number < 0 || number > 255) return name;
    return FCatalogue->TableOfNumber(number);
  }
  return name;
}

bool TItemFilter::AllExist(std::initializer_list<const char*> tables) {
  for (const char* t : tables)
    if (!TableExists(t)) return false;
  return true;
}

// A row applies when each of its four columns holds 0 or the server's own value, the restaurant
// column also accepting 2. Restaurant 7 and concept 3 give [FILTER_RESTAURANT] IN (7, 2, 0) AND
// [FILTER_CONCEPT] IN (0, 3), and so on for the other two.
std::string TItemFilter::RestaurantFilter() {
  return Format("%s AND [FILTER_CONCEPT] IN (0, %d) and [FILTER_REGION] IN (0, %d) AND [FILTER_FRANCHISE] IN (0, %d)",
                {LinkRestriction("FILTER_RESTAURANT", "RESTAURANTS", "SIFR", false), FConcept, FRegion, FFranchise});
}

// A subquery for the MOBJECT values of the applicable live filter rows of one type and parent.
// Type 12 takes the restaurant form; type 16 also admits the rows of lowest priority, whichever
// restaurant they name. The condition w stands in both queries so that the minimum is taken over
// the same rows. The result is empty without a FILTERS table, so callers check for that table
// before embedding it.
std::string TItemFilter::FilterObjects(int32_t type, int32_t parent) {
  if (!TableExists("FILTERS")) return std::string();
  const std::string w = Format("[FILTERTYPE] = %d AND [PARENTOBJECT] = %d AND %s", {type, parent, kRowLive});
  if (IsRestaurantFilterType(type))
    return Format("SELECT [MOBJECT] FROM [FILTERS] WHERE %s AND %s", {RestaurantFilter(), w});
  return Format("SELECT [MOBJECT] FROM [FILTERS] WHERE (%s OR [PRIORITY] = (%s)) AND %s",
                {RestaurantFilter(), Format("SELECT MIN([PRIORITY]) FROM [FILTERS] WHERE %s", {w}), w});
}

// Limits column to the keys of those live rows of table that pass that table's own filter, which
// may lead back here for further links. Empty means the linked table is unrestricted. With
// allowNull, rows whose link is NULL or 0 pass too.
std::string TItemFilter::LinkRestriction(const std::string& column, const std::string& table,
                                         const std::string& key, bool allowNull) {
  // Literal idents replace the subquery here, so the recursion ends at RESTAURANTS. The list
  // admits a link of 0 but not NULL, and allowNull plays no part.
  if (SameText(table, "RESTAURANTS")) return Format("[%s] IN (%d, %d, 0)", {column, FRestaurant, kAnyRestaurant});
  const std::string s = GetTableFilter(table, false);
  if (s.empty()) return std::string();
  std::string r = Format("[%s] IN (SELECT [%s] FROM [%s] WHERE %s AND %s)", {column, key, table, s, kRowLive});
  if (allowNull) r = Format("(%s OR IFNULL([%s], 0) = 0)", {r, column});
  return r;
}

// Conditions for tables whose rule does not follow from their links alone. An empty result, also
// given when a needed table is missing, sends GetTableFilter on to the generic links.
std::string TItemFilter::SpecialCondition(const std::string& t) {
  if (t == "FILTERS" && TableExists("FILTERS")) {
    std::string types;
    for (int32_t type : kRestaurantFilterTypes) types += Format(", %d", {type});
    types.erase(0, 1);  // the list begins with a blank
    // Finds the lowest priority per filter type and parent object; the join below then keeps every
    // row at that priority, ties included. The types resolved by restaurant alone are excluded
    // here and pass only through RestaurantFilter.
    const std::string q = Format(
        "SELECT [FILTERTYPE], [PARENTOBJECT], MIN([PRIORITY]) AS [PRIORITY] FROM [FILTERS] WHERE %s AND NOT "
        "[FILTERTYPE] IN (%s) GROUP BY [FILTERTYPE], [PARENTOBJECT]",
        {kRowLive, types});
    return Format(
        "(%s OR [%s] IN (SELECT F1.SIFR FROM [FILTERS] F1 JOIN (%s) F2 USING ([FILTERTYPE], [PARENTOBJECT], "
        "[PRIORITY])) AND %s)",
        {RestaurantFilter(), "SIFR", q, kRowLive});
  }
  if ((t == "PRICES" || t == "PRICETYPES") && AllExist({"PRICETYPES", "PARAMETERS", "PARAMETEREXCEPTIONS", "FILTERS"})) {
    // Starts from the price types chosen by filter type 16 and climbs PARENTPRICETYPE, so
    // ancestors are kept along with them, then adds the values of parameter 330 and its applicable
    // exceptions. The recursion ends where a parent matches no live row, so it relies on parent
    // chains without cycles.
    const std::string pt = Format(
        "WITH RECURSIVE parent_price(pt) AS (%s UNION ALL SELECT [PARENTPRICETYPE] FROM [PRICETYPES] PT, "
        "parent_price WHERE PT.[SIFR] = parent_price.pt AND %s) SELECT pt from parent_price union all SELECT "
        "[SHORTVALUE] FROM [PARAMETERS] WHERE [SIFR] = %d AND %s UNION ALL SELECT [SHORTVALUE] FROM "
        "[PARAMETEREXCEPTIONS] WHERE [SIFR] IN (%s)",
        {FilterObjects(16, 0), kRowLive, 330, kRowLive, FilterObjects(12, 330)});
    if (t == "PRICES") return Format("[%s] IN (%s)", {"PRICETYPE", pt});
    return Format("([%s] IN (%s))", {"SIFR", pt});
  }
  if ((t == "TRADEGROUPS" || t == "TRADEGROUPDETAILS") && AllExist({"TRADEGROUPS", "FILTERS"})) {
    // The same climb through ANCESTOR, begun from filter type 2. TRADEGROUPS is then tested by its
    // own ident and TRADEGROUPDETAILS by the group it belongs to.
    const std::string tg = Format(
        "WITH RECURSIVE parent_tradegroup(tg) AS (%s UNION ALL SELECT [ANCESTOR] FROM [TRADEGROUPS] TG, "
        "parent_tradegroup WHERE TG.[SIFR] = parent_tradegroup.tg AND %s) SELECT tg FROM parent_tradegroup",
        {FilterObjects(2, 0), kRowLive});
    return Format("[%s] IN (%s)", {t == "TRADEGROUPS" ? "SIFR" : "PARENT", tg});
  }
  if (t == "EMPLOYEEROLES" && TableExists("ROLES")) return LinkRestriction("PARENT", "ROLES", "SIFR", false);
  // Employees are reached through their role links: EMPLOYEEROLES is restricted by ROLES, and the
  // CHILD idents left there select the employees. If that chain yields no condition, the empty
  // text makes GetTableFilter try the generic links.
  if (t == "EMPLOYEES" && TableExists("EMPLOYEEROLES")) return LinkRestriction("SIFR", "EMPLOYEEROLES", "CHILD", false);
  if (t == "RESTAURANTS") return LinkRestriction("SIFR", "RESTAURANTS", "SIFR", true);
  if (t == "REPORTINGSERVERS" && TableExists("RESTAURANTS"))
    return Format("(%s OR [%s] = %d)", {LinkRestriction("HANDLESRESTAURANTS", "RESTAURANTS", "SIFR", true), "SIFR", 1});
  if (t == "REPORTSERVERGROUPS" && TableExists("REPORTINGSERVERS")) {
    const std::string link = LinkRestriction("OBJECTIDENT", "REPORTINGSERVERS", "SIFR", true);
    // Without this check the text would begin with AND.
    if (link.empty()) return std::string();
    return Format("%s AND [OBJECTREFNO] = %d", {link, 152});
  }
  // Keeps the rows tied to one of the server's own idents and skips those that are 0. AND binds
  // tighter than OR, so only the whole needs brackets: restaurant 7 and region 4 give
  // ([SALEPNTKIND] = 137 AND [SALEPOINTID] = 7 OR [SALEPNTKIND] = 135 AND [SALEPOINTID] = 4).
  if (t == "AVAILABILITYSCHEDULES") {
    std::string terms;
    const std::pair<int32_t, int32_t> points[] = {{137, FRestaurant}, {135, FRegion}, {136, FConcept}, {182, FFranchise}};
    for (const auto& [kind, value] : points) {
      if (value == 0) continue;
      if (!terms.empty()) terms += " OR ";
      terms += Format("[SALEPNTKIND] = %d AND [SALEPOINTID] = %d", {kind, value});
    }
    return terms.empty() ? std::string() : "(" + terms + ")";
  }
  return std::string();
}

// Takes the special condition if there is one, otherwise the link restrictions joined with OR, so
// one fitting link is enough. GetFilter passes complete for the table it was asked about, which
// may add back rows without a parent; nested calls from LinkRestriction do not.
std::string TItemFilter::GetTableFilter(const std::string& table, bool complete) {
  const std::string t = UpperName(table);
  // A cycle of links back to a table on the way adds nothing new.
  if (!FBuilding.insert(t).second) return std::string();
  // Takes the name out again on each later return and on an exception, so FBuilding holds just the
  // tables on the current path and a sibling link can visit this table anew. The early return
  // above comes before the guard and leaves the outer call's entry in place.
  struct TLeave {
    std::set<std::string>& Set;
    std::string Name;
    ~TLeave() { Set.erase(Name); }
  } leave{FBuilding, t};

  TRowFilterTableInfo info;
  const bool known = FCatalogue->FindTable(t, info);
  const int32_t parent = known ? info.ParentNumber : 0;
  // True when the parent needs no further handling: it was not asked for, there is none, or a link
  // to it has contributed a restriction below.
  bool done = !complete || parent == 0;
  std::string condition = SpecialCondition(t);
  if (condition.empty() && known) {
    for (const auto& [number, column] : info.Links) {
      if (number == 0 || number == info.Number || !FCatalogue->IsClassifier(number)) continue;
      const std::string linked = FCatalogue->TableOfNumber(number);
      // SERVINGPOSITIONS is the one table for which unset links are not asked to pass.
      const std::string r = LinkRestriction(column, linked, "SIFR", linked != "SERVINGPOSITIONS");
      if (r.empty()) continue;
      if (!done) done = number == parent;
      condition = condition.empty() ? r : Format("(%s OR %s)", {condition, r});
    }
  }
  if (condition.empty() || done || parent == info.Number) return condition;
  // Rows without a parent item are kept: nothing links them elsewhere.
  const std::string parentTable = FCatalogue->TableOfNumber(parent);
  // Reached when the condition is a special one or when no link to the parent gave a restriction.
  std::string linkColumn;
  for (const auto& [number, column] : info.Links)
    if (number == parent) linkColumn = column;
  // Adds back the employees without a live role link. The DBSTATUS test belongs in the ON clause:
  // in the WHERE clause, an employee whose links are all deleted would still be joined to them and
  // be lost.
  if (parentTable == "ROLES")
    return Format(
        "(%s OR [SIFR] IN (SELECT E.[SIFR] FROM [%s] E LEFT JOIN [%s] ER ON (ER.[CHILD] = E.[SIFR] AND "
        "IFNULL(ER.[DBSTATUS], 0) <> -1) WHERE ER.[CHILD] IS NULL))",
        {condition, "EMPLOYEES", "EMPLOYEEROLES"});
  if (!parentTable.empty() && parentTable != "RESTAURANTS" && !linkColumn.empty())
    return Format("(%s OR IFNULL([%s], 0) = 0)", {condition, linkColumn});
  return condition;
}

// ---- creation ---------------------------------------------------------------------------------

IDBSyncRowFilterPtr CreateItemFilter(const IQVDBIntfHolderPtr& database, const std::string& alias,
                                     const std::string& selfNetName, const std::string& fileName,
                                     const std::string& selfTable, const IRowFilterCataloguePtr& catalogue) {
  // Only the default file may be missing; a file named by the caller has to exist. The result is
  // null when there is nothing to filter, so callers have to check it.
  const std::string file = fileName.empty() ? std::string("syncconf.ini") : fileName;
  if (!fileName.empty() && !FileExists(fileName))
    throw Exception(Format("Unable to load scheduled sync config: there is no file \"%s\"", {fileName}));
  TIntfPtr<TItemFilter> filter(new TItemFilter(database, alias, selfNetName, selfTable, catalogue));
  if (FileExists(file)) filter->LoadFromIni(file);
  if (filter->Empty()) return nullptr;
  return IDBSyncRowFilterPtr(filter.Get());
}

// Path "in" and alias "REFS" give in/REFS/filter.dat; an empty path gives REFS/filter.dat, without
// a leading slash.
std::string DefaultRowFilterFile(const std::string& inputPath, const std::string& alias) {
  std::string base = inputPath;
  if (!base.empty() && base.back() != '/') base += '/';
  return base + alias + "/filter.dat";
}

// ---- the reference collections as the filter's catalogue ----------------------------------

namespace {

// Reads the current collections on each call and caches nothing, so replaced collections are seen
// at once. Each lookup by table name walks the whole list.
class TReferenceRowFilterCatalogue : public TInterfacedObject, public IRowFilterCatalogue {
 public:
  // Leaves info untouched when no collection has the table.
  bool FindTable(const std::string& table, TRowFilterTableInfo& info) override {
    TReferentCollection* c = CollectionOfTable(table);
    if (!c) return false;
    info = TRowFilterTableInfo();
    info.Number = c->Number();
    TClass cls = c->ItemClass();
    // Only named classifier items that publish "Status" keep one.
    info.HasStatus = false;
    if (cls && cls->CanCreate()) {
      // The item class answers its parent collection and whether it keeps a
      // status; a scratch item asks it.
      std::unique_ptr<TObject> scratch(cls->Create());
      if (auto* named = dynamic_cast<TCustomNamedClassifierItem*>(scratch.get())) {
        info.ParentNumber = named->GetParentRefNo();
        info.HasStatus = named->HasStatusProperty();
      }
    }
    // Without the hook no links are known, and GetTableFilter is left with the special conditions.
    if (RefLinksFromHook) {
      TRefLinkInfos links;
      RefLinksFromHook(info.Number, links);
      for (const TRefLinkInfo& l : links) info.Links.emplace_back(l.Number, UpperCase(l.PropName));
    }
    return true;
  }
  std::string TableOfNumber(int32_t number) override {
    TReferentCollection* c = FindReferenceByNumber(number);
    return c ? UpperCase(CollectionTableName(c)) : std::string();
  }
  // An unknown number gives a null pointer, which the cast passes on, so the answer is false and
  // GetTableFilter skips the link.
  bool IsClassifier(int32_t number) override {
    return dynamic_cast<TClassifier*>(FindReferenceByNumber(number)) != nullptr;
  }

 private:
  static TReferentCollection* CollectionOfTable(const std::string& table) {
    if (!RefManager().Collections) return nullptr;
    for (TReferentCollection* c : *RefManager().Collections)
      if (c && SameText(CollectionTableName(c), table)) return c;
    return nullptr;
  }
};

// The filter as the reference database's load filter: a collection's rows
// are restricted by the condition of its table.
class TRowFilterLoadProvider : public TInterfacedObject, public ILoadFilterProvider {
 public:
  explicit TRowFilterLoadProvider(const IDBSyncRowFilterPtr& filter) : FFilter(filter) {}
  bool HasLoadCondition(const std::string& collectionName) override {
    return FFilter->IsFiltered(TableOf(collectionName));
  }
  // Passes on the exception GetFilter throws when the server cannot be resolved.
  void AddLoadCondition(const std::string& collectionName, ILoadCondition& condition) override {
    const std::string text = FFilter->GetFilter(TableOf(collectionName));
    // Wrapped whole: the loader joins its conditions with AND.
    if (!text.empty()) condition.Conditions().Add("(" + text + ")");
  }

 private:
  // A name that matches no collection is taken as the table name itself.
  static std::string TableOf(const std::string& collectionName) {
    TReferentCollection* c = GetReferenceByName(collectionName, false, false);
    return c ? CollectionTableName(c) : collectionName;
  }
  IDBSyncRowFilterPtr FFilter;
};

}  // namespace

IRowFilterCataloguePtr CreateReferenceRowFilterCatalogue() {
  return IRowFilterCataloguePtr(new TReferenceRowFilterCatalogue);
}

// The filter must not be null, because the provider uses it without a check; CreateItemFilter can
// return null.
TIntfPtr<ILoadFilterProvider> CreateRowFilterLoadProvider(const IDBSyncRowFilterPtr& filter) {
  return TIntfPtr<ILoadFilterProvider>(new TRowFilterLoadProvider(filter));
}

}  // namespace qv
