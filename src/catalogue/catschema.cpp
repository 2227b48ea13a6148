#include "catalogue/catschema.h"

#include <algorithm>
#include <memory>
#include <set>

#include "base/object/textutils.h"
#include "catalogue/catdecl.h"
#include "db/sqlrefs/refsbase.h"
#include "refs/model/provider.h"
#include "refs/model/referent.h"

namespace qv {

namespace {

// SQL words that are column names of the catalogue: quoted in the scripts.
const std::set<std::string> kSqlWords = {"TABLE", "GROUP", "ORDER", "INDEX", "KEY", "VALUE", "DEFAULT", "CHECK",
                                         "COMMENT", "SELECT", "WHERE", "FROM", "LIMIT", "OFFSET", "TO", "BY",
                                         "AS", "IN", "IS", "ON", "OR", "AND", "NOT", "NULL", "PRIMARY", "UNIQUE"};

std::string Quoted(const std::string& name) { return kSqlWords.count(name) ? "[" + name + "]" : name; }

// Published properties that no table stores.
bool IsColumnless(const TPropInfo* p) {
  return SameText(p->Name, "AssignChildsOnServer") || SameText(p->Name, "ItemIdent");
}

// A child list: kept in a table of its own, not in a column.
TClass ChildListClass(const TPropInfo* p) {
  if (p->Kind() != tkClass) return nullptr;
  TClass cls = p->PropType ? p->PropType->ClassType() : nullptr;
  return cls && cls->InheritsFrom(TFieldedSortCollection::ClassInfo()) ? cls : nullptr;
}

std::string FieldNameOf(TClass cls, const std::string& key) {
  if (auto* meta = dynamic_cast<const TFieldedSortCollection::Meta*>(cls)) return meta->GetFieldName(key);
  return key;
}

bool IsPersisted(const TPropInfo* p) {
  const bool stored = p->StoredProc != nullptr || p->StoredConst;
  return stored && (p->HasSetter() || p->Kind() == tkClass) && !IsColumnless(p);
}

// Key columns of the tables whose key is not SIFR.
std::vector<TCatColumn> KeyColumns(int32_t number) {
  switch (number) {
    case 1:
      return {{"TABLE", "SMALLINT", ""}, {"NUMINTABLE", "SMALLINT", ""}};
    case 8:
      return {{"IDENT", "INTEGER", ""}, {"SIFR", "INTEGER", ""}, {"NUMINGROUP", "SMALLINT", ""}};
    case 96:
      return {{"REFNO", "SMALLINT", ""}, {"NUM", "SMALLINT", ""}};
    case 92:
    case 102:
    case 122:
    case 123:
      return {{"SIFR", "SMALLINT", ""}};
    case 149:
      return {{"SIFT", "INTEGER", ""}};
    case 200:
      return {{"IDENT", "INTEGER", ""}};
    default:
      return {{"SIFR", "INTEGER", ""}};
  }
}

std::string PrimaryKey(int32_t number) {
  switch (number) {
    case 1:
      return "[TABLE], NUMINTABLE";
    case 8:
      return "IDENT";
    case 96:
      return "REFNO, NUM";
    case 149:
      return "SIFT";
    case 200:
      return "IDENT";
    default:
      return "SIFR";
  }
}

// The declared type of a column: an override of the table's (for a child
// list's column, named "List.Property"), else the column rules' type.
std::string DeclaredColumnType(const TCatTable& t, const std::string& name, const TPropInfo* p) {
  for (const auto& [prop, type] : t.ColumnTypes)
    if (SameText(prop, name)) return type;
  return ColumnTypeOf(p);
}

// The tables of the child lists of a table's items: owner column, child
// column (together the key), the child items' further properties, the
// list's columns that no property reads.
void AddChildTables(const TCatTable& t, std::vector<TCatSchemaTable>& out) {
  // The owning collection names each list's table.
  std::unique_ptr<TObject> collectionObject(t.Collection->Create());
  auto* collection = dynamic_cast<TReferentCollection*>(collectionObject.get());
  for (const TPropInfo* p : GetPropList(t.Item)) {
    TClass listClass = IsPersisted(p) ? ChildListClass(p) : nullptr;
    if (!listClass) continue;
    const std::string owner = UpperCase(FieldNameOf(listClass, "$PRNTFIELD$"));
    const std::string key = UpperCase(FieldNameOf(listClass, "$Imposible$"));
    const std::string refNo = UpperCase(FieldNameOf(listClass, "$PRNTREFNO$"));
    if (owner == "$PRNTFIELD$") continue;  // a list without key columns is not stored
    std::unique_ptr<TObject> list(listClass->Create());
    auto* sorted = dynamic_cast<TSortCollection*>(list.get());
    TClass itemClass = sorted ? sorted->ItemClass() : nullptr;
    TCatSchemaTable table;
    table.Of = "child list `" + p->Name + "`";
    table.Columns = {{owner, "INTEGER", ""}, {key, "INTEGER", ""}};
    table.PrimaryKey = Quoted(owner) + ", " + Quoted(key);
    if (refNo != "$PRNTREFNO$") {
      table.Columns.push_back({refNo, "SMALLINT", ""});
      table.PrimaryKey += ", " + Quoted(refNo);
    }
    if (itemClass)
      for (const TPropInfo* c : GetPropList(itemClass)) {
        if (!IsPersisted(c) || ChildListClass(c)) continue;
        const std::string name = UpperCase(c->Name);
        if (name == owner || name == key || name == refNo) continue;
        table.Columns.push_back({name, DeclaredColumnType(t, p->Name + "." + c->Name, c), c->Name});
      }
    for (const TCatTable::TListColumn& c : t.ExtraListColumns)
      if (SameText(c.List, p->Name)) table.Columns.push_back({c.Column, c.Type, ""});
    table.Columns.push_back({"RECSTAMP", "VARCHAR(38)", ""});
    table.Columns.push_back({"DBSTATUS", "SMALLINT", ""});
    table.Name = UpperCase(dynamic_cast<const TFieldedSortCollection::Meta*>(t.Collection) || !collection
                               ? FieldNameOf(t.Collection, p->Name)
                               : collection->GetFieldName(p->Name));
    out.push_back(std::move(table));
  }
}

std::string CreateTable(const TCatSchemaTable& t) {
  std::string s = "CREATE TABLE IF NOT EXISTS " + Quoted(t.Name) + " (";
  bool first = true;
  for (const TCatColumn& c : t.Columns) {
    if (!first) s += ", ";
    first = false;
    s += Quoted(c.Name) + " " + SQLiteColumnType(c.Type);
  }
  if (!t.PrimaryKey.empty()) s += ", PRIMARY KEY (" + t.PrimaryKey + ")";
  return s + ");\n";
}

std::string CreateTables(const TCatTable& t) {
  std::string s;
  for (const TCatSchemaTable& table : CatalogueSchemaTables(t.Number)) s += CreateTable(table);
  return s;
}

const char* kBookkeeping =
    "CREATE TABLE IF NOT EXISTS VERSION (UDBNAME CHARACTER(40), NUMBER INT32, MINCOMPATIBLE INT32, CRC INT32,\n"
    "  DATAVERSION INT64, TRANSACTIONGUID CHARACTER(38));\n"
    "CREATE TABLE IF NOT EXISTS TRANSACTIONS (TRANSIFR INT64, TRANGUID CHARACTER(38), TRANTILL CHARACTER(23),\n"
    "  DBTABLES INT32, DBSTATUS INT32);\n"
    "CREATE TABLE IF NOT EXISTS TRANDBTABLES (TRANDBCODE INT64, STRUCTVERS INT32, TABLESCODE INT32);\n"
    "CREATE TABLE IF NOT EXISTS TRANDBSTRUCT (STRUCTVERS INT32, TABLESCODE INT32, TABLESNAME CHARACTER(40));\n"
    "CREATE TABLE IF NOT EXISTS GENERATORS (SIFR INT32 PRIMARY KEY, VALUE INT64);\n";

}  // namespace

std::string ColumnTypeOf(const TPropInfo* prop) {
  const TTypeInfo* t = prop->PropType;
  switch (prop->Kind()) {
    case tkInteger:
    case tkChar:
    case tkWChar:
      return t && (t->OrdType == otSByte || t->OrdType == otUByte || t->OrdType == otSWord || t->OrdType == otUWord)
                 ? "SMALLINT"
                 : "INTEGER";
    case tkEnumeration:
      return "SMALLINT";
    case tkSet: {
      const TTypeInfo* e = t ? t->CompType : nullptr;
      const int64_t members = e ? (e->NameList.empty() ? e->MaxValue + 1 : int64_t(e->NameList.size())) : 32;
      return members <= 16 ? "SMALLINT" : "INTEGER";
    }
    case tkInt64:
      return "LARGEINT";
    case tkFloat:
      return t && t->Name == "TDateTime" ? "LARGEINT" : "FLOAT";
    case tkLString:
    case tkWString:
      if (t && t->Name == "dynstr020") return "VARCHAR(20)";
      if (t && t->Name == "dynstr040") return "VARCHAR(40)";
      if (t && t->Name == "TGUIDString") return "VARCHAR(38)";
      return "VARCHAR(255)";
    default:
      return "BLOB";
  }
}

std::string SQLiteColumnType(const std::string& type) {
  if (type == "SMALLINT") return "INT16";
  if (type == "INTEGER") return "INT32";
  if (type == "LARGEINT") return "INT64";
  if (type.rfind("VARCHAR", 0) == 0) return "CHARACTER" + type.substr(7);
  // A fixed run of bytes holding text: text, so that SQLite never reads
  // "001" as a number.
  if (type.rfind("BYTES", 0) == 0) return "CHARACTER" + type.substr(5);
  return type;
}

std::vector<TCatColumn> CatalogueColumns(int32_t number) {
  const TCatTable* t = FindCatalogueTable(number);
  if (!t || !t->HasSchema()) return {};
  const TClass item = t->IsMade() ? t->Item : t->SchemaItem;
  std::vector<TCatColumn> cols = KeyColumns(number);
  auto has = [&](const std::string& name) {
    for (const TCatColumn& c : cols)
      if (c.Name == name) return true;
    return false;
  };
  for (const TPropInfo* p : GetPropList(item)) {
    if (!IsPersisted(p) || ChildListClass(p)) continue;
    std::string name = UpperCase(p->Name);
    if (has(name)) continue;
    cols.push_back({name, DeclaredColumnType(*t, p->Name, p), p->Name});
  }
  for (const auto& [name, type] : t->ExtraColumns)
    if (!has(name)) cols.push_back({name, type, ""});
  cols.push_back({"RECSTAMP", "VARCHAR(38)", ""});
  cols.push_back({"DBSTATUS", "SMALLINT", ""});
  return cols;
}

std::vector<TCatSchemaTable> CatalogueSchemaTables(int32_t number) {
  const TCatTable* t = FindCatalogueTable(number);
  if (!t || !t->HasSchema()) return {};
  std::vector<TCatSchemaTable> r;
  TCatSchemaTable own;
  own.Name = t->SqlName.empty() ? t->TableName() : t->SqlName;
  own.Columns = CatalogueColumns(number);
  own.PrimaryKey = PrimaryKey(number);
  for (const TCatSideTable& side : t->SideTables) {
    TCatSchemaTable table;
    table.Name = side.Name;
    table.Of = "side table";
    table.Holds = side.Holds;
    if (side.LikeOwner) {
      table.Columns = own.Columns;
      table.PrimaryKey = own.PrimaryKey;
    } else {
      for (const auto& [name, type] : side.Columns) table.Columns.push_back({name, type, ""});
      table.Columns.push_back({"RECSTAMP", "VARCHAR(38)", ""});
      table.Columns.push_back({"DBSTATUS", "SMALLINT", ""});
      std::string key;
      for (size_t at = 0; at < side.PrimaryKey.size();) {
        size_t comma = side.PrimaryKey.find(',', at);
        if (comma == std::string::npos) comma = side.PrimaryKey.size();
        key += (key.empty() ? "" : ", ") + Quoted(Trim(side.PrimaryKey.substr(at, comma - at)));
        at = comma + 1;
      }
      table.PrimaryKey = key;
    }
    r.push_back(std::move(table));
  }
  r.insert(r.begin(), std::move(own));
  if (t->IsMade()) AddChildTables(*t, r);
  return r;
}

std::string MakeRefsBaseScript() {
  std::string s = "--SCRIPTKIND=REFSBASE\n--SCRIPT4VER=" + std::to_string(kRefsDBStructureVersion) + "\n";
  s +=
      "-- The reference database, written by the catalogue's generator from the table\n"
      "-- declarations (src/catalogue/cattables.cpp): do not edit. The bookkeeping tables\n"
      "-- of the database layer and of the reference persistence, then one table per\n"
      "-- declared table that the reference database keeps.\n";
  s += kBookkeeping;
  s += "CREATE TABLE IF NOT EXISTS UPDATEVERSIONS (TABLENAME CHARACTER(40), TABLEVERS INT32);\n";
  s += "CREATE TABLE IF NOT EXISTS DBSYNCINTBLOBS (REFNO INT32, IDENT INT32, BLOBNAME CHARACTER(40), DATAVERSION "
       "INT32);\n";
  for (const TCatTable& t : CatalogueTables())
    if (t.HasSchema() && !t.IsLocal) s += CreateTables(t);
  return s;
}

std::string MakeLocalDBScript() {
  std::string s =
      "--SCRIPTKIND=LOCALDB\n"
      "-- The local database (\"local_db\"), written by the catalogue's generator from the\n"
      "-- table declarations (src/catalogue/cattables.cpp): do not edit.\n";
  s += kBookkeeping;
  s += "CREATE TABLE IF NOT EXISTS DATAVERSIONS (TABLENAME CHARACTER(40), VERSIONNO INT32);\n";
  s += CreateTables(*FindCatalogueTable(102));
  for (const TCatTable& t : CatalogueTables())
    if (t.IsMade() && t.IsLocal) s += CreateTables(t);
  return s;
}

std::string MakeCatalogueTablesDoc() {
  std::string s =
      "# The catalogue's tables\n\n"
      "Written by the catalogue's generator (`qv_catgen`, app/catgen.cpp) from the table declarations of\n"
      "`src/catalogue/cattables.cpp`; do not edit (docs/catalogue.md shows how to declare a table). A\n"
      "table without classes has its name only: the loader makes no collection for it.\n\n"
      "| number | table | collection | item | place | database | columns |\n"
      "|---|---|---|---|---|---|---|\n";
  for (const TCatTable& t : CatalogueTables()) {
    std::string place;
    if (t.IsGroups) place = "groups";
    for (int32_t h : t.Heads) place += (place.empty() ? "leaf of " : ", leaf of ") + std::to_string(h);
    if (t.IndexOverNo) place += (place.empty() ? "" : ", ") + std::string("index over ") + std::to_string(t.IndexOverNo);
    if (t.MadeOnDemand) place = "made on demand, not by the loader";
    if (!t.IsMade()) place = t.Number == 231   ? "made by the VISITS step (the order model's classes)"
                             : t.Number == 104 ? "made after VISITS (the order model's item class)"
                                               : "not made by the loader";
    if (t.SchemaItem)
      place += "; the scripts make its table" + (t.SqlName.empty() ? std::string() : " " + t.SqlName) + " (`" +
               t.SchemaItem->ClassName() + "`)";
    std::string name = t.TableName();
    if (name != t.DeclaredName) name += " (\"" + t.DeclaredName + "\")";
    std::string cols;
    for (const TCatColumn& c : CatalogueColumns(t.Number)) {
      if (!cols.empty()) cols += ", ";
      cols += "`" + c.Name + "` " + c.Type;
    }
    s += "| " + std::to_string(t.Number) + " | " + name + " | " +
         (t.IsMade() ? "`" + t.Collection->ClassName() + "`" : "") + " | " +
         (t.IsMade() ? "`" + t.Item->ClassName() + "`" : "") + " | " + place + " | " +
         (t.HasSchema() ? (t.IsLocal ? "local" : "reference") : "") + " | " + cols + " |\n";
  }
  // The other tables, each once: a table that several declared tables share
  // (the lists of one class under two tables) names them all.
  struct TRow {
    std::string Name, Of, What, Key, Columns;
  };
  std::vector<TRow> rows;
  for (const TCatTable& t : CatalogueTables()) {
    const std::vector<TCatSchemaTable> tables = CatalogueSchemaTables(t.Number);
    for (size_t i = 1; i < tables.size(); ++i) {
      const TCatSchemaTable& table = tables[i];
      std::string cols;
      for (const TCatColumn& c : table.Columns) cols += (cols.empty() ? "`" : ", `") + c.Name + "` " + c.Type;
      const std::string of = std::to_string(t.Number) + " " + t.TableName();
      const std::string what = table.Holds.empty() ? table.Of : table.Of + ": " + table.Holds;
      auto same = std::find_if(rows.begin(), rows.end(), [&](const TRow& r) {
        return r.Name == table.Name && r.What == what && r.Columns == cols;
      });
      if (same != rows.end()) {
        same->Of += ", " + of;
        continue;
      }
      std::string key = table.PrimaryKey;
      key.erase(std::remove_if(key.begin(), key.end(), [](char ch) { return ch == '[' || ch == ']'; }), key.end());
      rows.push_back({table.Name, of, what, key, cols});
    }
  }
  s += "\n## Side tables and the tables of child lists\n\n"
       "Every other table the scripts make, with the declared table it belongs to: a side table holds\n"
       "what no property list of the items maps (read by code of its own, or by none); a child list's\n"
       "table holds the items of a list property of the items, keyed by the owner's and the item's column.\n\n"
       "| table | of | what | key | columns |\n"
       "|---|---|---|---|---|\n";
  for (const TRow& r : rows) s += "| " + r.Name + " | " + r.Of + " | " + r.What + " | " + r.Key + " | " + r.Columns + " |\n";
  return s;
}

}  // namespace qv
