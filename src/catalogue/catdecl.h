#pragma once
// The declaration of the catalogue's tables: one line per table gives its
// fixed number and name, its collection and item classes, its place in the
// trees (the collections it hangs under, or the master its rows index), the
// tree options of a collection that heads a tree, and what differs from the
// column rules. From the lines come the class registry's rows, the loader's
// work, the schema scripts of both databases and docs/catalogue-tables.md.
//
//   QV_CAT_TABLE(71, "Cashes", TCashesList, TCashStation).LeafOf({94}).Tree("Station", 0, 2, 3, true),
//   QV_CAT_NAME(20, "PRICEFORMULAS"),   // a name only: the loader makes no collection
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "base/object/typinfo.h"
#include "catalogue/catitems.h"

namespace qv {

// A table the scripts make beside a declared table's own that no property
// list of its items maps (a side table has reading code of its own, or
// none): its columns (name, type as the column rules write it; RECSTAMP and
// DBSTATUS follow), its key, and what it holds.
struct TCatSideTable {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Columns;
  std::string PrimaryKey;  // the key's columns, ", "-separated; empty: none
  std::string Holds;
  // The columns and key of the declared table itself (Columns unused).
  bool LikeOwner = false;
};

struct TCatTable {
  explicit TCatTable(int32_t number, std::string name, TClass collection = nullptr, TClass item = nullptr)
      : Number(number), DeclaredName(std::move(name)), Collection(collection), Item(item) {}

  int32_t Number;
  // As declared: four names are written in mixed case ("Cashes"); the table
  // name is its upper-case form.
  std::string DeclaredName;
  TClass Collection;
  TClass Item;
  // The collections this one hangs under, in registration order.
  std::vector<int32_t> Heads;
  // A link-row table: the master whose index object orders the rows, and
  // the index object's maker (none: the plain parent index).
  int32_t IndexOverNo = 0;
  using TIndexMaker = void (*)(TClassifier* master, TReferentCollection* rows);
  TIndexMaker IndexMaker = nullptr;
  bool IsGroups = false;
  // Tree options of a head: link property (empty: "PARENT"); own tree, child
  // mode and child-event flags (-1: the class default); flat root.
  bool HasTreeOptions = false;
  std::string LinkProp;
  int8_t OwnTree = -1, ChildMode = -1, EventFlags = -1;
  bool FlatRoot = false;
  bool ServerLoadOff = false;
  bool IsLocal = false;  // kept in the local database
  bool MadeOnDemand = false;  // the loader makes no collection; its module does when asked
  bool HasPresetRule = false;
  TPresetRuleInfo Preset;
  // The names of the secondary orders, in order number order; each item
  // class answers its keys (GetSecondaryOrderKeyOf).
  std::vector<std::string> Orders;
  // Column types that the column rules do not give (property, type; a
  // column of a child list's table is named "List.Property"), and columns
  // that no property reads (column, type; of a child list's table: list
  // property, column, type). Stored files keep their values: a save writes
  // only the columns of properties.
  std::vector<std::pair<std::string, std::string>> ColumnTypes;
  std::vector<std::pair<std::string, std::string>> ExtraColumns;
  struct TListColumn {
    std::string List, Column, Type;
  };
  std::vector<TListColumn> ExtraListColumns;
  std::vector<TCatSideTable> SideTables;

  // A table the loader does not make whose rows other programs of the suite
  // keep: the scripts still make it, its columns those of this item class,
  // under SqlName when its SQL name is not the table name.
  TClass SchemaItem = nullptr;
  std::string SqlName;

  std::string TableName() const;
  bool IsMade() const { return Collection != nullptr; }
  // Whether the scripts make its table.
  bool HasSchema() const { return IsMade() || SchemaItem != nullptr; }

  TCatTable& LeafOf(std::vector<int32_t> heads) {
    Heads = std::move(heads);
    return *this;
  }
  TCatTable& IndexOver(int32_t master, TIndexMaker maker = nullptr) {
    IndexOverNo = master;
    IndexMaker = maker;
    return *this;
  }
  TCatTable& Groups() {
    IsGroups = true;
    return *this;
  }
  TCatTable& Tree(std::string link, int ownTree, int childMode, int eventFlags, bool flatRoot) {
    HasTreeOptions = true;
    LinkProp = std::move(link);
    OwnTree = static_cast<int8_t>(ownTree);
    ChildMode = static_cast<int8_t>(childMode);
    EventFlags = static_cast<int8_t>(eventFlags);
    FlatRoot = flatRoot;
    return *this;
  }
  TCatTable& SecondaryOrders(std::vector<std::string> names) {
    Orders = std::move(names);
    return *this;
  }
  TCatTable& NoServerLoad() {
    ServerLoadOff = true;
    return *this;
  }
  TCatTable& Local() {
    IsLocal = true;
    return *this;
  }
  TCatTable& OnDemand() {
    MadeOnDemand = true;
    return *this;
  }
  TCatTable& PresetRule(TPresetRule rule, uint8_t value = 0, TPresetRuleProc proc = nullptr) {
    HasPresetRule = true;
    Preset = {rule, value, proc};
    return *this;
  }
  TCatTable& ColumnType(std::string property, std::string type) {
    ColumnTypes.emplace_back(std::move(property), std::move(type));
    return *this;
  }
  TCatTable& Column(std::string column, std::string type) {
    ExtraColumns.emplace_back(std::move(column), std::move(type));
    return *this;
  }
  // Several such columns of one type.
  TCatTable& Columns(std::initializer_list<const char*> columns, const std::string& type) {
    for (const char* c : columns) ExtraColumns.emplace_back(c, type);
    return *this;
  }
  TCatTable& ListColumn(std::string list, std::string column, std::string type) {
    ExtraListColumns.push_back({std::move(list), std::move(column), std::move(type)});
    return *this;
  }
  TCatTable& SchemaOnly(TClass item, std::string sqlName = {}) {
    SchemaItem = item;
    SqlName = std::move(sqlName);
    return *this;
  }
  TCatTable& SideTable(TCatSideTable table) {
    SideTables.push_back(std::move(table));
    return *this;
  }
};

#define QV_CAT_TABLE(number, name, Collection, Item) \
  ::qv::TCatTable(number, name, Collection::ClassInfo(), Item::ClassInfo())
#define QV_CAT_NAME(number, name) ::qv::TCatTable(number, name)

// Every declared table in number order (made on first call).
const std::vector<TCatTable>& CatalogueTables();
// The table of a number; nil when none is declared.
const TCatTable* FindCatalogueTable(int32_t number);

// ---- the normalisers of property setters ------------------------------------------
// Texts count bytes of the 8-bit code page.
std::string NormCut(const std::string& v, size_t n);
// The same, keeping the setter's own copy instead of making another.
inline std::string NormCut(std::string&& v, size_t n) {
  if (v.size() > n) v.resize(n);
  return std::move(v);
}
// Blanks trimmed, upper case, cut to n.
std::string NormTrimUpper(const std::string& v, size_t n);
int64_t NormClamp(int64_t v, int64_t lo, int64_t hi);
// The old value when v lies outside lo..hi.
int64_t NormIgnoreOutside(int64_t v, int64_t lo, int64_t hi, int64_t old);
// The mapped value of v; v itself when the map has none.
int64_t NormValueMap(int64_t v, std::initializer_list<std::pair<int64_t, int64_t>> map);
// Every blank removed.
std::string NormNoBlanks(const std::string& v);

// The catalogue's start: every table's row in the class registry (the 186
// names and the classes of the tables the loader makes), the classes for the
// net reader, the preset rules, the link hooks. Later calls do nothing.
void InitCatalogue();
void DoneCatalogue();

}  // namespace qv
