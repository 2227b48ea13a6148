/*
 * Loads and saves the parts of a reference item that live outside the item's own table: lists of
 * child items, found through its stored class-typed properties, and side tables picked by the
 * item's class. A child list gets its SQL from templates built per owner class and property,
 * registered under the child item class's name and prepared before the list is read or written;
 * the side tables are reached through a row table indexed by kind. Saving a child list or the
 * labels first marks the owner's rows with DBSTATUS -1 and then revives or inserts rows, and
 * loading skips the marked ones. Loading runs with the owner in its loading state. Module start
 * installs the two handlers in slots 0 and 1, and module end removes them before the query
 * registry goes.
 */
#include "db/sqlrefs/custprops.h"
#include "db/sqlrefs/refsbase.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_map>

#include "platform/mutex.h"
#include "base/collections/exttypes.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/sqlrefs_text.h"
#include "refs/model/provider.h"

namespace qv {

namespace {

constexpr const char* kModule = "custprops";

// While set, the item's setters skip their checks (the loading state).
class TItemLoadingScope {
 public:
  // Reads the flag before setting it: a scope opened while the flag is already on records false in
  // FSetHere and leaves the flag on when it ends.
  explicit TItemLoadingScope(TReferentItem* item) : FItem(item), FSetHere(!item->HasFlag(rifAssignIdent)) {
    FItem->SetFlag(rifAssignIdent, true);
  }
  // Runs on an exception too, so a failed load does not leave the item's checks switched off.
  ~TItemLoadingScope() {
    if (FSetHere) FItem->SetFlag(rifAssignIdent, false);
  }
  TItemLoadingScope(const TItemLoadingScope&) = delete;
  TItemLoadingScope& operator=(const TItemLoadingScope&) = delete;

 private:
  // Not owned; the item has to outlive the scope.
  TReferentItem* FItem;
  bool FSetHere;
};

// A collection item by item, or one item; anything else is ignored.
template <class F>
void ForEachItem(TObject* obj, F&& f) {
  // Empty slots of a collection are skipped, and a null obj fails both casts, so nothing is called
  // for it.
  if (auto* coll = dynamic_cast<TReferentCollection*>(obj)) {
    for (int32_t i = 0; i < coll->Count(); ++i)
      if (TReferentItem* item = coll->ItemAt(i)) f(item);
  } else if (auto* item = dynamic_cast<TReferentItem*>(obj)) {
    f(item);
  }
}

// Without a mapping class the key comes back unchanged. The callers use that as the sign for "not
// mapped" by comparing the answer with the key itself.
std::string FieldNameOf(TClass cls, const std::string& key) {
  if (auto* meta = dynamic_cast<const TFieldedSortCollection::Meta*>(cls)) return meta->GetFieldName(key);
  return key;
}

// Iterates the rows of a result.
template <class F>
void ForEachRow(IDataSetLnk* result, F&& f) {
  // Rewinds first, so f sees the whole result wherever the cursor stood. The loop moves the
  // cursor; f should only read the row.
  for (result->First(); !result->GetEof(); result->Next()) f();
}

// Puts the values of keys into the order in which the statement names its parameters, so a caller
// may add them in another order. There is no object here to take values from.
TArrayOfConst Params(TdbLink& link, const TStrings& sql, const TKeyValues& keys) {
  TStringList names;
  link.GetParamNames(sql, names);
  return TdbConverter::fillParams(nullptr, keys.Names, keys.Values, names);
}

// Guards the map below. It is held for the lookup and for the update, not across the query that
// PrepareChild runs between them.
platform::TMutex gPreparedLock;
// Per child item class (its query set is registered under the class name),
// the owner class and property it was last prepared for: owners of
// different tables may share one item class (the currency bans of order
// types and defaulter types), and each needs its own owner column values.
std::map<std::string, std::string>& PreparedChildren() REQUIRES(gPreparedLock) {
  // Made on the first call, so its use does not depend on the order of static initialization.
  static std::map<std::string, std::string> s GUARDED_BY(gPreparedLock);
  return s;
}

// The item class of each kind, indexed by kind. A slot stays null until SetCustomPropDataClass
// fills it, and a null slot matches no item.
TClass gDataClasses[cpkCount] = {};

}  // namespace

// After this the next PrepareChild of every child class builds its queries again. A mark that
// outlived the query registry would make PrepareChild skip that work and leave the class without
// queries.
void ResetPreparedChildren() {
  platform::TLockGuard g(gPreparedLock);
  PreparedChildren().clear();
}

// ---- child collections -------------------------------------------------------------------

TPropList TSQLSortCollectionProp::ChildCollectionProps(TClass itemClass) {
  // A property counts when its class derives from TFieldedSortCollection and it can be read and
  // stored. Only the class is known here, so a property with a stored function is taken without
  // asking that function.
  TPropList list;
  if (!itemClass) return list;
  for (const TPropInfo* p : GetPropList(itemClass)) {
    if (p->Kind() != tkClass || !p->HasGetter() || !(p->StoredProc || p->StoredConst)) continue;
    TClass cls = p->PropType->ClassType();
    if (cls && cls->InheritsFrom(TFieldedSortCollection::ClassInfo())) list.push_back(p);
  }
  return list;
}

namespace {
// The "$PRNTREFNO$" value of the rows of the owners in collection parent.
int32_t ParentRefNoValue(TClass childClass, TReferentCollection* parent) {
  // A class with a field-name mapping decides the number itself; else it is the owning
  // collection's number, or 0 without a collection.
  auto* meta = dynamic_cast<const TFieldedSortCollection::Meta*>(childClass);
  return meta ? meta->GetParentRefNoValue(parent) : (parent ? parent->Number() : 0);
}
}  // namespace

// Builds the select, insert, update and delete templates of one child table and registers them
// under the child item class's name, replacing those of an earlier owner. For table T, owner
// column PID, key ID and no further properties the select is: SELECT [ID] + 0 AS DATABASEITEMID
// FROM [T] WHERE [PID] = :PARENT AND IFNULL([DBSTATUS], 0) <> -1.
void TSQLSortCollectionProp::prepareCollQueries(TReferentCollection* parent, TSortCollection* child,
                                                const std::string& propName) {
  QV_ASSERT(parent, kModule,
            "TSQLSortCollectionProp.prepareCollQueries: able to load only referent collection properties");
  TClass childClass = child->ClassType();
  TClass itemClass = child->ItemClass();
  // The owning collection names the table: by its class's field-name
  // mapping, else by its own (a collection that maps its field names per
  // object, as the generated property types map their class list).
  const std::string table = UpperCase(dynamic_cast<const TFieldedSortCollection::Meta*>(parent->ClassType())
                                          ? FieldNameOf(parent->ClassType(), propName)
                                          : parent->GetFieldName(propName));
  // The next names come from the child class's mapping. A placeholder returned as it was means no
  // mapping: for the owner column that is an error, for the ref number column it means the table
  // has none.
  const std::string parentField = UpperCase(FieldNameOf(childClass, "$PRNTFIELD$"));
  const std::string key = UpperCase(FieldNameOf(childClass, "$Imposible$"));
  const std::string refNo = UpperCase(FieldNameOf(childClass, "$PRNTREFNO$"));
  const std::string itemClassName = itemClass ? itemClass->ClassName() : std::string();
  if (parentField == "$PRNTFIELD$")
    throw ESQLRWException("Unable to load sub-collection of items " + itemClassName + " to collection " +
                          parent->ClassName() + ": define parent fields");
  TPersistedProps props;
  GetPersistedPropList(itemClass, props);
  bool hasProps = false;
  // Looks for a property besides the key and the owner's columns. Without one the field
  // placeholders are left out below, since an empty list in their place would leave a dangling
  // comma in the SQL.
  for (auto& p : props) hasProps = hasProps || (p.first != key && p.first != parentField && p.first != refNo);

  std::vector<std::string> conds{BracketIdent(parentField) + " = :PARENT"};
  // Adding 0 makes SQLite return a number even where the key is stored as text: '12' comes back as
  // 12.
  std::vector<std::string> selects{BracketIdent(key) + " + 0 AS DATABASEITEMID"};
  // This one string names three columns, and the first three entries of insertVals belong to them.
  // The two vectors differ in length and pair up only once joined, so a column added here needs
  // its value at the same place.
  std::vector<std::string> insertCols{BracketIdent(parentField) + "," + BracketIdent(key) + ",[RECSTAMP]"};
  std::vector<std::string> insertVals{":PARENT", ":SIFR", ":RECSTAMP"};
  // Setting DBSTATUS to 0 is what brings back a row that the delete statement marked; SaveChild
  // relies on it.
  std::vector<std::string> assigns{"RECSTAMP = :RECSTAMP", "[DBSTATUS] = 0"};
  // With a ref number column the table is shared by several owning collections. The number is
  // written into the SQL as a literal and not bound, so :PARENT stays the select's one parameter.
  if (refNo != "$PRNTREFNO$") {
    const std::string number = std::to_string(ParentRefNoValue(childClass, parent));
    conds.push_back(BracketIdent(refNo) + " = " + number);
    insertCols.push_back(BracketIdent(refNo));
    insertVals.push_back(number);
  }
  if (hasProps) {
    selects.push_back("<FIELDSNAMES>");
    insertCols.push_back("<FIELDSNAMES>");
    insertVals.push_back("<FIELDSDATAS>");
    assigns.push_back("<UPDATEDATAS>");
  }
  auto join = [](const std::vector<std::string>& v, const char* sep) {
    std::string r;
    for (size_t i = 0; i < v.size(); ++i) r += (i ? sep : "") + v[i];
    return r;
  };
  // The owner condition comes first, directly after WHERE; LoadChildrenAtOnce searches for exactly
  // that text.
  const std::string where = join(conds, " AND ");
  const std::string t = BracketIdent(table);
  // The select leaves out marked rows, but the update does not, so it can find and revive them.
  // The delete has no key condition: it marks all rows of the owner at once.
  GetSQLRWQueries()->dbSetComnQueries4Class(
      itemClassName,
      "SELECT " + join(selects, ",") + " FROM " + t + " WHERE " + where + " AND IFNULL([DBSTATUS], 0) <> -1",
      "INSERT INTO " + t + " (" + join(insertCols, ",") + ") VALUES (" + join(insertVals, ",") + ")",
      "UPDATE " + t + " SET " + join(assigns, ",") + " WHERE " + where + " AND " + BracketIdent(key) + " = :SIFR",
      "UPDATE " + t + " SET [DBSTATUS] = -1,RECSTAMP = :RECSTAMP WHERE " + where);
}

// Makes the registered queries of the child's item class fit this owner class and property. It
// registers the templates, opens the select without rows to learn the table's real columns, and
// then prepares the queries for the item's properties and those columns.
void TSQLSortCollectionProp::PrepareChild(TdbLink& link, TReferentItem* owner, const std::string& propName,
                                          TSortCollection* child) {
  // For an owner class TOwner and a property Lines the mark is "TOwner.Lines".
  const std::string mark = owner->ClassName() + "." + propName;
  {
    platform::TLockGuard g(gPreparedLock);
    // There is one mark per child class, so when lists of two owner classes that share it take
    // turns, each change of owner prepares the queries again.
    auto it = PreparedChildren().find(child->ItemClass()->ClassName());
    if (it != PreparedChildren().end() && it->second == mark) return;
  }
  prepareCollQueries(owner->Collection(), child, propName);
  TClass itemClass = child->ItemClass();
  IdbSQLRWQueriesPtr queries = GetSQLRWQueries();
  TStringList select;
  // The star asks for all columns in place of a field list, and the line added below, "and 1=0",
  // continues the WHERE clause so that no row comes back. Just the names and types of the columns
  // are wanted.
  std::vector<std::string> star{"*"};
  queries->getSelectQueryText(itemClass->ClassName(), &star, select, true, nullptr);
  select.Add("and 1=0");
  TArrayOfConst params{owner->GetIdent()};
  TIntfPtr<IDataSetLnk> result = link.OpenQuery(select, params);
  TFieldDefs columns;
  if (auto* ds = dynamic_cast<TDBDataSet*>(result->GetDataSet()))
    for (int i = 0; i < ds->FieldCount(); ++i) columns.Add(ds->Field(i)->FieldName(), ds->Field(i)->DataType());
  const std::string key = UpperCase(FieldNameOf(child->ClassType(), "$Imposible$"));
  // The owner's columns come from the owner, not from the item's properties
  // of the same name.
  const std::string parentField = UpperCase(FieldNameOf(child->ClassType(), "$PRNTFIELD$"));
  const std::string refNo = UpperCase(FieldNameOf(child->ClassType(), "$PRNTREFNO$"));
  TPersistedProps all, props;
  GetPersistedPropList(itemClass, all);
  // These are the same three exclusions as for hasProps in prepareCollQueries. The two must agree,
  // or the templates would lack a placeholder for properties prepared here, or keep one with
  // nothing to fill it.
  for (auto& p : all)
    if (p.first != key && p.first != parentField && p.first != refNo) props.push_back(p);
  queries->prepareQueries4Class(itemClass->ClassName(), props, columns);
  platform::TLockGuard g(gPreparedLock);
  // Written last: if anything above throws, the old mark stays and the next call prepares again.
  PreparedChildren()[itemClass->ClassName()] = mark;
}

// Loads the list of one owner with a query of its own. LoadChildrenAtOnce does the same work for
// many owners with one query.
void TSQLSortCollectionProp::LoadChild(TdbLink& link, TReferentItem* owner, const std::string& propName,
                                       TSortCollection* child) {
  PrepareChild(link, owner, propName, child);
  TStringList select;
  GetSQLRWQueries()->getSelectQueryText(child->ItemClass()->ClassName(), nullptr, select, false, nullptr);
  // One value is enough, for :PARENT; a ref number is already part of the text.
  TArrayOfConst params{owner->GetIdent()};
  TIntfPtr<IDataSetLnk> result = link.OpenQuery(select, params);
  if (result->GetRecordCount() == 0) {
    // No rows: the list ends empty, and the logger hears nothing.
    result = nullptr;
  } else {
    result->First();
  }
  FillChild(owner, propName, child, result.Get(), nullptr, 0);
}

// Replaces the child's items with rows from the result's current position on. With a parentColumn
// it stops at the first row of another owner and leaves the cursor there for the caller; without
// one it reads to the end. A null result just empties the list.
void TSQLSortCollectionProp::FillChild(TReferentItem* owner, const std::string& propName, TSortCollection* child,
                                       IDataSetLnk* result, TField* parentColumn, int32_t parentIdent) {
  // The list's former loading mark is put back by the guard below, also when a row fails to load.
  bool wasLoading = child->Loading();
  child->SetLoading(true);
  struct TUnmark {
    TSortCollection* C;
    bool Was;
    ~TUnmark() { C->SetLoading(Was); }
  } unmark{child, wasLoading};
  // Comes before the test for rows, so an owner without rows ends with an empty list and not with
  // its old items.
  child->FreeAll();
  if (!result || result->GetEof()) return;
  IRefsChangeLogger* logger = FLogger.Get();
  if (logger) logger->ItemBegins(child, "Full reload of " + propName);
  try {
    // The match of columns to properties is worked out once here and reused for each row.
    TPropertyFields fields = TdbConverter::GetPropertyFields(child->ItemClass(), result->GetDataSet());
    TField* idField = result->FieldByName("DATABASEITEMID");
    // Item properties stored in the owner's columns take the owner's values.
    const std::string parentField = UpperCase(FieldNameOf(child->ClassType(), "$PRNTFIELD$"));
    const std::string refNo = UpperCase(FieldNameOf(child->ClassType(), "$PRNTREFNO$"));
    const TPropInfo* ownerProp = nullptr;
    const TPropInfo* refNoProp = nullptr;
    TPersistedProps all;
    GetPersistedPropList(child->ItemClass(), all);
    // PrepareChild left these columns out of the prepared properties, so the item properties that
    // mirror them must be set by hand after each row. They are written as ordinals, hence the test
    // of the kinds.
    for (auto& p : all) {
      if (p.first == parentField && p.second->Kind() == tkInteger) ownerProp = p.second;
      if (p.first == refNo && (p.second->Kind() == tkInteger || p.second->Kind() == tkEnumeration)) refNoProp = p.second;
    }
    const int32_t refNoValue = refNoProp ? ParentRefNoValue(child->ClassType(), owner->Collection()) : 0;
    // With parentIdent 5 and owner values 5, 5, 8 this loads two items and stops on the row with
    // 8. The end is tested first, as there is no row to read the column from after it. A row for
    // which AddNew returns nothing is passed over.
    for (; !result->GetEof() && (!parentColumn || parentColumn->AsInteger() == parentIdent); result->Next())
      if (TIdentItem* item = child->AddNew(idField->AsInteger())) {
        TdbConverter::loadObjectFromData(item, result->GetDataSet(), logger, propName, fields);
        if (ownerProp) SetOrdProp(item, ownerProp, owner->GetIdent());
        if (refNoProp) SetOrdProp(item, refNoProp, refNoValue);
      }
  } catch (...) {
    // Called before the logger, so an exception that it throws on leaves without the ItemEnds
    // entry.
    RethrowIfTaskTerminate();
    if (logger) logger->ItemEnds(child);
    throw;
  }
  if (logger) logger->ItemEnds(child);
}

// Fills the lists of all owners from one query sorted by owner. It answers false, with no owner's
// list touched, when the select does not have the expected form, and the caller then loads owner
// by owner. The owners must not be empty. While it runs, current names the owner being worked on,
// so it still does when an exception leaves the method.
bool TSQLSortCollectionProp::LoadChildrenAtOnce(TdbLink& link, const std::vector<TReferentItem*>& owners,
                                                const TPropInfo* prop, TReferentItem*& current) {
  // A list of the property's class stands in for the owners' own lists
  // while the queries are prepared (an owner may make its list on first use).
  TClass childClass = prop->PropType->ClassType();
  std::unique_ptr<TObject> probe(childClass ? childClass->Create() : nullptr);
  auto* probeList = dynamic_cast<TSortCollection*>(probe.get());
  // Without a list class that can be created, or without an item class, there is no query to
  // prepare.
  if (!probeList || !probeList->ItemClass()) return false;
  current = owners.front();
  PrepareChild(link, owners.front(), prop->Name, probeList);
  // The query of one owner ("... WHERE <owner column> = :PARENT ...") made
  // into one for all: the owner column first, rows grouped by it.
  TStringList select;
  GetSQLRWQueries()->getSelectQueryText(probeList->ItemClass()->ClassName(), nullptr, select, false, nullptr);
  const std::string parentField = BracketIdent(UpperCase(FieldNameOf(childClass, "$PRNTFIELD$")));
  // Has to match the start of the WHERE clause that prepareCollQueries writes, character for
  // character. If the two drift apart, nothing breaks, but each load falls back to one query per
  // owner.
  const std::string byOwner = " WHERE " + parentField + " = :PARENT";
  const std::string text = select.Count() == 1 ? select.Get(0) : std::string();
  const size_t at = text.rfind(byOwner);
  // The first test asks whether the text starts with "SELECT ", whose seven characters are cut off
  // below.
  if (text.rfind("SELECT ", 0) != 0 || at == std::string::npos) return false;
  TStringList all;
  // For example "SELECT [ID] + 0 AS DATABASEITEMID FROM [T] WHERE [PID] = :PARENT AND X" becomes
  // "SELECT [PID] + 0 AS QVOWNERIDENT, [ID] + 0 AS DATABASEITEMID FROM [T] WHERE [PID] IS NOT NULL
  // AND X ORDER BY 1". The sort puts the rows of one owner side by side, which FillChild needs. A
  // NULL owner could not equal :PARENT either, so those rows stay out as before.
  all.Add("SELECT " + parentField + " + 0 AS QVOWNERIDENT, " + text.substr(7, at - 7) + " WHERE " + parentField +
          " IS NOT NULL" + text.substr(at + byOwner.size()) + " ORDER BY 1");
  TIntfPtr<IDataSetLnk> result = link.OpenQuery(all, {});
  TField* parentColumn = result->FieldByName("QVOWNERIDENT");

  // Finds an owner's place in owners by its ident, so each block of rows costs one lookup and not
  // a search through the owners.
  std::unordered_map<int32_t, size_t> positions;
  positions.reserve(owners.size());
  for (size_t i = 0; i < owners.size(); ++i) positions.emplace(owners[i]->GetIdent(), i);
  // Marks, by position in owners, the owners whose rows have been read; the last loop empties the
  // lists of the others.
  std::vector<bool> served(owners.size());
  auto listOf = [&](TReferentItem* owner) { return dynamic_cast<TSortCollection*>(GetObjectProp(owner, prop)); };
  int32_t groups = 0;
  result->First();
  // Each turn handles the block of rows of one owner, either skipped or read by FillChild. Both
  // ways move at least one row on and end on the first row of the next owner, so the loop comes to
  // an end.
  while (!result->GetEof()) {
    const int32_t parent = parentColumn->AsInteger();
    auto it = positions.find(parent);
    // An owner already served is not filled again, because FillChild would first empty the list it
    // has.
    TReferentItem* owner = it == positions.end() || served[it->second] ? nullptr : owners[it->second];
    TSortCollection* child = owner ? listOf(owner) : nullptr;
    if (!child) {
      // Rows of an owner outside this load.
      do result->Next();
      while (!result->GetEof() && parentColumn->AsInteger() == parent);
      continue;
    }
    served[it->second] = true;
    current = owner;
    // Puts the owner, and not just its list, in the loading state while the items arrive.
    TItemLoadingScope loading(owner);
    FillChild(owner, prop->Name, child, result.Get(), parentColumn, parent);
    // Lets other tasks run after the tenth, twentieth and so on filled list, since a large table
    // would otherwise hold the thread for the whole load.
    if (++groups % 10 == 0) SwitchTasksIfDue();
  }
  // Owners without rows end with an empty list, as a load of each would
  // leave them; a list not made yet stays unmade.
  for (size_t i = 0; i < owners.size(); ++i) {
    if (served[i]) continue;
    current = owners[i];
    // MadeObjectProp is used here in place of listOf, because reading the property could create
    // the list.
    auto* child = dynamic_cast<TSortCollection*>(owners[i]->MadeObjectProp(prop));
    if (!child || child->Count() == 0) continue;
    TItemLoadingScope loading(owners[i]);
    FillChild(owners[i], prop->Name, child, nullptr, nullptr, 0);
  }
  return true;
}

// Marks all rows of the owner as deleted, then updates the row of each item, which clears the
// mark, and inserts a row where the update found none. With rows 1, 2, 3 stored and items 2, 3, 4
// in the list, 2 and 3 are revived, 4 is inserted and 1 keeps DBSTATUS -1.
void TSQLSortCollectionProp::SaveChild(TdbLink& link, TReferentItem* owner, const std::string& propName,
                                       TSortCollection* child) {
  PrepareChild(link, owner, propName, child);
  IdbSQLRWQueriesPtr queries = GetSQLRWQueries();
  const std::string className = child->ItemClass()->ClassName();
  // One stamp serves the whole save, so the rows marked, updated and inserted here all carry the
  // same RECSTAMP.
  const std::string stamp = link.GetRecStamp();
  TStringList del;
  queries->getDeleteQueryText(className, del);
  TKeyValues keys;
  keys.Add("RECSTAMP", VarRecAnsiString(&stamp)).Add("PARENT", VarRecInt(owner->GetIdent()));
  link.ExecQuery(del, Params(link, del, keys));
  child->BeginWriting();
  // Ends the writing state on an exception as well.
  struct TEnd {
    TSortCollection* C;
    ~TEnd() { C->EndWriting(); }
  } end{child};
  TStringList update, insert;
  queries->getInsertUpdateQueryText(className, update, insert);
  // The statements are the same for every item, so their parameter names are read once before the
  // loop.
  TStringList updateNames, insertNames;
  link.GetParamNames(update, updateNames);
  link.GetParamNames(insert, insertNames);
  for (int32_t i = 0; i < child->Count(); ++i) {
    TIdentItem* item = child->GetItem(i);
    // The owner, the key and the stamp are not among the item's prepared properties and are handed
    // over by name.
    TKeyValues extra;
    extra.Add("PARENT", VarRecInt(owner->GetIdent()))
        .Add("SIFR", VarRecInt(item->GetIdent()))
        .Add("RECSTAMP", VarRecAnsiString(&stamp));
    // The two statements name their parameters in different orders, so the values are arranged
    // anew for each. No row changed means that the owner has no row with this key, not even a
    // marked one.
    int changed = link.ExecQuery(update, TdbConverter::fillParams(item, extra.Names, extra.Values, updateNames));
    if (changed <= 0) link.ExecQuery(insert, TdbConverter::fillParams(item, extra.Names, extra.Values, insertNames));
  }
}

// The way for a single item or a whole collection, with a query for each list. LoadItemsProps is
// the one that joins the queries of many owners.
void TSQLSortCollectionProp::LoadProps(TdbLink& link, TObject* obj) {
  ForEachItem(obj, [&](TReferentItem* item) {
    for (const TPropInfo* p : ChildCollectionProps(item->ClassType()))
      if (auto* child = dynamic_cast<TSortCollection*>(GetObjectProp(item, p))) {
        TItemLoadingScope loading(item);
        LoadChild(link, item, p->Name, child);
      }
  });
}

bool TSQLSortCollectionProp::LoadsPropsOf(TClass itemClass) { return !ChildCollectionProps(itemClass).empty(); }

void TSQLSortCollectionProp::LoadItemsProps(TdbLink& link, const std::vector<TReferentItem*>& items,
                                            TReferentItem*& current) {
  // Below this many owners, one query per owner costs less than reading
  // the whole child table.
  constexpr size_t kAtOnceFrom = 16;
  if (items.size() < kAtOnceFrom) {
    // The inherited method takes the small loads and gets current to keep up to date.
    ICustomPropSaveLoad::LoadItemsProps(link, items, current);
    return;
  }
  // The owners of each child-list property, in the properties' order.
  std::vector<std::pair<const TPropInfo*, std::vector<TReferentItem*>>> groups;
  TClass cls = nullptr;
  TPropList props;
  for (TReferentItem* item : items) {
    // The properties are looked up again only when the class changes, so a run of items of one
    // class costs one lookup.
    if (item->ClassType() != cls) {
      cls = item->ClassType();
      props = ChildCollectionProps(cls);
    }
    for (const TPropInfo* p : props) {
      // Grouped by the property and not by the item's class, as the items may be of mixed classes.
      // A group is made together with its first owner, so none is empty.
      auto g = std::find_if(groups.begin(), groups.end(), [&](auto& e) { return e.first == p; });
      if (g == groups.end()) g = groups.insert(groups.end(), {p, {}});
      g->second.push_back(item);
    }
  }
  // Goes property by property through all owners, not item by item: on failure some properties may
  // be loaded for every owner and others for none.
  for (auto& [prop, owners] : groups) {
    if (LoadChildrenAtOnce(link, owners, prop, current)) continue;
    for (TReferentItem* owner : owners)
      if (auto* child = dynamic_cast<TSortCollection*>(GetObjectProp(owner, prop))) {
        current = owner;
        TItemLoadingScope loading(owner);
        LoadChild(link, owner, prop->Name, child);
      }
  }
}

// Saving only reads the items' lists, so unlike loading it does not set the loading state.
void TSQLSortCollectionProp::SaveProps(TdbLink& link, TObject* obj) {
  ForEachItem(obj, [&](TReferentItem* item) {
    for (const TPropInfo* p : ChildCollectionProps(item->ClassType()))
      if (auto* child = dynamic_cast<TSortCollection*>(GetObjectProp(item, p))) SaveChild(link, item, p->Name, child);
  });
}

// Names each child table with its owner column, so that a changed child row can be traced back to
// its item. The empty value and column name say that no owner number is given for these tables.
// Nothing is queried here.
void TSQLSortCollectionProp::ListLinkedTables(TReferentCollection* collection, IItemLoadInfo* receiver) {
  if (!collection || !receiver) return;
  TClass itemClass = collection->ItemClass();
  for (const TPropInfo* p : ChildCollectionProps(itemClass)) {
    TClass childClass = p->PropType->ClassType();
    receiver->AddLinkedTable(collection, UpperCase(FieldNameOf(collection->ClassType(), p->Name)), Variant(), "",
                             UpperCase(FieldNameOf(childClass, "$PRNTFIELD$")));
  }
}

// ---- custom property tables --------------------------------------------------------------

void SetCustomPropDataClass(TCustomPropDataKind kind, TClass cls) {
  // A kind out of range is ignored. A later call replaces the kind's class, and nullptr makes
  // KindOf pass the kind over.
  if (kind >= 0 && kind < cpkCount) gDataClasses[kind] = cls;
}

TClass GetCustomPropDataClass(TCustomPropDataKind kind) {
  return kind >= 0 && kind < cpkCount ? gDataClasses[kind] : nullptr;
}

namespace {
// A derived class counts as its base's kind. When one registered class derives from another, the
// lower kind wins, because the search runs in kind order. The answer is -1 for a null class or
// when nothing fits.
int KindOf(TClass cls) {
  for (int k = 0; k < cpkCount; ++k)
    if (gDataClasses[k] && cls && cls->InheritsFrom(gDataClasses[k])) return k;
  return -1;
}

// An item of a cash kind has to implement the list interface. One that does not is an error naming
// the operation, not an item to skip.
ICashConfigList* ConfigListOf(TReferentItem* item, const char* operation) {
  auto* list = dynamic_cast<ICashConfigList*>(item);
  if (!list) throw ESQLCustPrpException(std::string("TSQLCustomPropertyData.") + operation);
  return list;
}

// The collection number belongs to the key because stations and cash groups share these tables,
// and an ident may occur in both collections.
TKeyValues CashKeys(TReferentItem* item) {
  TKeyValues keys;
  keys.Add("SIFR", VarRecInt(item->GetIdent())).Add("CUSTOMID", VarRecInt(item->GetCollectionNumber()));
  return keys;
}

// The configuration is known here only as a TObject, so its published properties are read by name.
// A missing one gives an empty text, and in PropInt below it gives 0.
std::string PropText(TObject* obj, const char* name) {
  const TPropInfo* p = GetPropInfo(obj, name);
  return p ? GetPropConv().ToString(obj, p) : std::string();
}

int32_t PropInt(TObject* obj, const char* name) {
  const TPropInfo* p = GetPropInfo(obj, name);
  return p ? int32_t(GetPropConv().ToLongInt(obj, p)) : 0;
}
// Replaces the item's configurations with the stored ones. An item without a configuration list is
// left as it is. A standard exception from any step leaves as ESQLCustPrpException with the
// operation's name before the message.
void LoadCashConfigs(TdbLink& link, TReferentItem* item, IRefsChangeLogger* logger) {
  ICashConfigList* list = ConfigListOf(item, "loadItemCashConfigPrp");
  if (!list->HasConfigList()) return;
  try {
    list->ClearConfigs();
    if (logger) logger->ItemBegins(item, "Full reload of CashConfig");
    // Closes the log entry on every way out; on an error this happens before the catch block below
    // runs.
    struct TEnds {
      IRefsChangeLogger* L;
      TObject* I;
      ~TEnds() {
        if (L) L->ItemEnds(I);
      }
    } ends{logger, item};
    TClass cls = list->ConfigClass();
    TdbObjectSaveLoad::preparedbObject(link, cls);
    TStringList select;
    GetSQLRWQueries()->getSelectQueryText(cls->ClassName(), nullptr, select, false, nullptr);
    TIntfPtr<IDataSetLnk> result = link.OpenQuery(select, Params(link, select, CashKeys(item)));
    TPropertyFields fields = TdbConverter::GetPropertyFields(cls, result->GetDataSet());
    ForEachRow(result.Get(), [&] {
      TdbConverter::loadObjectFromData(list->AddConfig(), result->GetDataSet(), logger, "CashConfig", fields);
    });
    // The configurations are added empty and get their fields afterwards, so they can be put in
    // order only once all rows are read.
    list->SortConfigs();
  } catch (const std::exception& e) {
    throw ESQLCustPrpException(std::string("TSQLCustomPropertyData.loadItemCashConfigPrp: ") + e.what());
  }
}

// Hangs each stored parameter value on its configuration, which it finds by file name and number.
void LoadCashParams(TdbLink& link, TReferentItem* item, IRefsChangeLogger* logger) {
  ICashConfigList* list = ConfigListOf(item, "loadItemCashParamsPrp");
  if (!list->HasConfigList()) return;
  TClass cls = list->ParamClass();
  TdbObjectSaveLoad::preparedbObject(link, cls);
  TStringList select;
  GetSQLRWQueries()->getSelectQueryText(cls->ClassName(), nullptr, select, false, nullptr);
  TIntfPtr<IDataSetLnk> result = link.OpenQuery(select, Params(link, select, CashKeys(item)));
  if (logger) logger->ItemBegins(item, "Full update of Config item parameters");
  struct TEnds {
    IRefsChangeLogger* L;
    TObject* I;
    ~TEnds() {
      if (L) L->ItemEnds(I);
    }
  } ends{logger, item};
  TPropertyFields fields = TdbConverter::GetPropertyFields(cls, result->GetDataSet());
  // These columns say where the value belongs, so they are read directly from the row, before
  // there is an object to load.
  TField* fileName = result->FieldByName("FILENAME");
  TField* number = result->FieldByName("NUMBER");
  TField* parNum = result->FieldByName("PARNUM");
  ForEachRow(result.Get(), [&] {
    TObject* config = list->FindConfig(fileName->AsString(), number->AsInteger());
    // A row whose configuration is no longer in the list is left out without an error.
    if (!config) return;
    // A parameter that AddParam does not create is left out too. The log text counts
    // configurations from 1: FILENAME a.ini, NUMBER 0 and PARNUM 7 give "a.ini#1: Config param 7".
    if (TObject* value = list->AddParam(config, parNum->AsInteger()))
      TdbConverter::loadObjectFromData(
          value, result->GetDataSet(), logger,
          FormatText("%s#%d: Config param %d", fileName->AsString().c_str(), number->AsInteger() + 1,
                     parNum->AsInteger()),
          fields);
  });
  // Sorted once per configuration at the end, not after each value added.
  for (int32_t i = 0; i < list->ConfigCount(); ++i) list->SortParams(list->ConfigAt(i));
}

// Deletes the item's stored lines and then saves each configuration of the list under its key.
void SaveCashConfigs(TdbLink& link, TReferentItem* item, IRefsChangeLogger*) {
  ICashConfigList* list = ConfigListOf(item, "saveItemPrpCashConfig");
  const std::string stamp = link.GetRecStamp();
  TKeyValues keys = CashKeys(item);
  keys.Add("RECSTAMP", VarRecAnsiString(&stamp));
  // Comes before the HasConfigList test, so an item that has no list now also loses the lines
  // stored for it earlier.
  TdbObjectSaveLoad::deletedbObject(link, list->ConfigClass(), nullptr, keys);
  if (!list->HasConfigList()) return;
  for (int32_t i = 0; i < list->ConfigCount(); ++i) {
    TObject* config = list->ConfigAt(i);
    std::string fileName = PropText(config, "FileName");
    TKeyValues k = CashKeys(item);
    // The row's key travels under names ending in _KEY, apart from the values that savedbObject
    // takes from the object itself.
    k.Add("RECSTAMP", VarRecAnsiString(&stamp))
        .Add("FILENAME_KEY", VarRecAnsiString(&fileName))
        .Add("MODIDENT_KEY", VarRecInt(PropInt(config, "ModIdent")))
        .Add("NUMBER_KEY", VarRecInt(PropInt(config, "Number")));
    TdbObjectSaveLoad::savedbObject(link, config, k);
  }
}

// Works like SaveCashConfigs, one level deeper: each value is stored under its configuration's
// file name and number together with its own parameter number. LoadCashParams finds the
// configuration again by that file name and number.
void SaveCashParams(TdbLink& link, TReferentItem* item, IRefsChangeLogger*) {
  ICashConfigList* list = ConfigListOf(item, "saveItemPrpCashParams");
  const std::string stamp = link.GetRecStamp();
  TKeyValues keys = CashKeys(item);
  keys.Add("RECSTAMP", VarRecAnsiString(&stamp));
  TdbObjectSaveLoad::deletedbObject(link, list->ParamClass(), nullptr, keys);
  if (!list->HasConfigList()) return;
  for (int32_t i = 0; i < list->ConfigCount(); ++i) {
    TObject* config = list->ConfigAt(i);
    std::string fileName = PropText(config, "FileName");
    for (int32_t j = 0; j < list->ParamCount(config); ++j) {
      TKeyValues k = CashKeys(item);
      k.Add("RECSTAMP", VarRecAnsiString(&stamp))
          .Add("FILENAME_KEY", VarRecAnsiString(&fileName))
          .Add("NUMBER_KEY", VarRecInt(PropInt(config, "Number")))
          .Add("PARNUM_KEY", VarRecInt(list->ParamIdent(config, j)));
      TdbObjectSaveLoad::savedbObject(link, list->ParamAt(config, j), k);
    }
  }
}

// Null when the item has no Labels property or when it is no string list; both callers then do
// nothing.
TStrings* LabelsOf(TReferentItem* item) {
  const TPropInfo* p = GetPropInfo(item, "Labels");
  return p && p->Kind() == tkClass ? dynamic_cast<TStrings*>(GetObjectProp(item, p)) : nullptr;
}
void LoadGuestTypeLabels(TdbLink& link, TReferentItem* item, IRefsChangeLogger* logger) {
  TStrings* labels = LabelsOf(item);
  if (!labels) return;
  labels->Clear();
  TArrayOfConst params{item->GetIdent()};
  // The order by ROWID is what restores the order of the labels, as the table has no column for
  // their position. The IFNULL lets rows with no status count as live.
  TIntfPtr<IDataSetLnk> result = link.OpenQuery(
      sqlrefs::StatementLines("SELECT [LABELS] FROM [GUESTSTYPELABELS] WHERE [GUESTSTYPE] = ? AND IFNULL([DBSTATUS], 0) <> -1 "
            "ORDER BY ROWID"),
      params);
  TField* field = result->FieldByName("LABELS");
  ForEachRow(result.Get(), [&] {
    int index = labels->Add(field->AsString());
    if (logger) logger->TextLine(item, FormatText("Labels[%d]=\"%s\"", index, labels->Get(index).c_str()));
  });
}

// Reuses the guest type's rows, so that repeated saves do not make the table grow. All its rows
// are marked, each label takes over the marked row with the lowest ROWID, and labels left over are
// inserted. With three rows and two labels one row stays marked; with five labels two rows are
// new. Taking the lowest ROWID first keeps the labels in order for loading.
void SaveGuestTypeLabels(TdbLink& link, TReferentItem* item, IRefsChangeLogger*) {
  TStrings* labels = LabelsOf(item);
  if (!labels) return;
  const int32_t ident = item->GetIdent();
  const std::string stamp = link.GetRecStamp();
  TArrayOfConst owner{ident};
  // The statement has no condition on the status, so the count also includes rows that an earlier
  // save left marked.
  int reusable = link.ExecQuery(sqlrefs::StatementLines("UPDATE [GUESTSTYPELABELS] SET [DBSTATUS]=-1 WHERE [GUESTSTYPE] = :GUESTTYPE"),
                                owner);
  const TStringList reuse = sqlrefs::StatementLines(
      "UPDATE [GUESTSTYPELABELS] SET [LABELS]=?, [RECSTAMP]=?, [DBSTATUS]=0  WHERE ROWID=(SELECT MIN(ROWID) FROM "
      "[GUESTSTYPELABELS] WHERE [GUESTSTYPE] = ? AND [DBSTATUS]=-1)");
  const TStringList insert =
      sqlrefs::StatementLines("INSERT INTO [GUESTSTYPELABELS] ([GUESTSTYPE], [LABELS], [RECSTAMP]) VALUES(:CLASSINFO, :PROPNAME, :RECSTAMP)");
  for (int i = 0; i < labels->Count(); ++i) {
    const std::string& label = labels->Get(i);
    if (reusable > 0) {
      // Values are bound by position: label, stamp, owner here, but owner, label, stamp for the
      // insert below.
      TArrayOfConst p{label, stamp, ident};
      int changed = link.ExecQuery(reuse, p);
      // MIN(ROWID) picks a single row, so one row is the most this update can change.
      QV_ASSERT(changed <= 1, kModule, "TSQLCustomPropertyData.saveGuestTypeLabels: more than one row reused");
      if (changed == 1) {
        --reusable;
        continue;
      }
      // No marked row was found although the count promised one, so the remaining labels go
      // straight to the insert.
      reusable = 0;
    }
    TArrayOfConst p{ident, label, stamp};
    if (link.ExecQuery(insert, p) <= 0) throw ESQLCustPrpException("Unable to save guesttype");
  }
}

// The order is that of the parameters in both statements of SaveOperation, which bind by position.
// A change here has to be made in both texts as well.
const char* const kOperationProps[] = {"Name",           "AltName", "Flags",      "Description",
                                       "AltDescription", "Comment", "AltComment", "UsrFlags"};

// Appends exactly one value whatever happens, because a missing one would shift all later
// parameters by a place. Ordinal kinds go in as integers, everything else in its text form.
void AppendOperationValue(TArrayOfConst& params, TObject* op, const char* name) {
  const TPropInfo* p = GetPropInfo(op, name);
  if (!p) {
    TVarRec null;  // an empty interface: NULL
    null.VType = vtInterface;
    null.VInterface = nullptr;
    params.Append(null);
    return;
  }
  switch (p->Kind()) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkSet:
      // one-byte sets travel as their bit pattern
      params.Append(VarRecInt(int32_t(GetOrdProp(op, p))));
      break;
    default: {
      std::string text = GetPropConv().ToString(op, p);
      params.Append(VarRecAnsiString(&text));
    }
  }
}
void LoadOperation(TdbLink& link, TReferentItem* item, IRefsChangeLogger* logger) {
  TArrayOfConst params{item->GetIdent()};
  TIntfPtr<IDataSetLnk> result = link.OpenQuery(sqlrefs::StatementLines("SELECT * FROM OPERATIONSUSERDATA WHERE SIFR = :SIFR"), params);
  // Without a stored row the item keeps the values it already has.
  if (result->GetRecordCount() == 0) return;
  result->First();
  TdbConverter::loadObjectFromData(item, result->GetDataSet(), logger, "OPERATIONSUSERDATA ",
                                   TdbConverter::GetPropertyFields(item->ClassType(), result->GetDataSet()));
}

// Updates the operation's row and inserts one when there is none with its SIFR.
void SaveOperation(TdbLink& link, TReferentItem* item, IRefsChangeLogger*) {
  const std::string stamp = link.GetRecStamp();
  TArrayOfConst values;
  for (const char* name : kOperationProps) AppendOperationValue(values, item, name);
  // The update wants the ident last, for its WHERE clause, while the insert wants it first. So the
  // eight property values are collected once and each statement gets its own list around them.
  TArrayOfConst update(values);
  update.Append(VarRecInt(item->GetIdent()));
  int changed = link.ExecQuery(
      sqlrefs::StatementLines("UPDATE [OPERATIONSUSERDATA] SET [NAME]=:NAME, [ALTNAME]=:ALTNAME, [FLAGS]=:FLAGS, "
            "[DESCRIPTION]=:DESCRIPTION, [ALTDESCRIPTION]=:ALTDESCRIPTION, [COMMENT]=:COMMENT, "
            "[ALTCOMMENT]=:ALTCOMMENT, [USRFLAGS]=:USRFLAGS WHERE [SIFR] = :SIFR"),
      update);
  if (changed > 0) return;
  // Eleven values for eleven columns: the ident, the eight properties, the stamp and a DBSTATUS of
  // 0.
  TArrayOfConst insert;
  insert.Append(VarRecInt(item->GetIdent()));
  for (const TVarRec& v : values) insert.Append(v);
  insert.Append(VarRecAnsiString(&stamp));
  insert.Append(VarRecInt(0));
  const std::string sql =
      "INSERT INTO [OPERATIONSUSERDATA] ([SIFR], [NAME], [ALTNAME], [FLAGS], [DESCRIPTION], [ALTDESCRIPTION], "
      "[COMMENT], [ALTCOMMENT], [USRFLAGS], [RECSTAMP], [DBSTATUS]) \r VALUES (:SIFR, :NAME, :ALTNAME, :FLAGS, "
      ":DESCRIPTION, :ALTDESCRIPTION, :COMMENT, :ALTCOMMENT, :USRFLAGS, :RECSTAMP, :DBSTATUS) ";
  if (link.ExecQuery(sqlrefs::StatementLines(sql), insert) <= 0) throw ESQLCustPrpException("Unable to save operation");
}

// Cash groups and stations: the configuration lines, then their parameters.
void LoadCashConfigList(TdbLink& link, TReferentItem* item, IRefsChangeLogger* logger) {
  LoadCashConfigs(link, item, logger);
  // Must come second: parameter rows are matched to configurations already in the list, and those
  // without a match are dropped.
  LoadCashParams(link, item, logger);
}

void SaveCashConfigList(TdbLink& link, TReferentItem* item, IRefsChangeLogger* logger) {
  SaveCashConfigs(link, item, logger);
  SaveCashParams(link, item, logger);
}

using TSideTableHandler = void (*)(TdbLink& link, TReferentItem* item, IRefsChangeLogger* logger);

// A table that the journal replication watches for the collection's items:
// its name, the owner collection's number in ValueColumn (0: none) and the
// column of the owner's ident.
struct TLinkedTable {
  // Null marks an unused slot. A kind with one table leaves its second entry at these defaults,
  // and ListLinkedTables skips it.
  const char* Table = nullptr;
  int OwnerCollection = 0;
  const char* ValueColumn = "";
  const char* OwnerColumn = "";
};

struct TCustomPropKindRow {
  TCustomPropDataKind Kind;
  // Both nullptr: the kind's tables are watched, its items load and save nothing here.
  TSideTableHandler Load;
  TSideTableHandler Save;
  TLinkedTable Linked[2];
};

// RowOf takes the kind as the index, so a new kind needs its row at the same place as in the
// enumeration; the two static_asserts stop the build otherwise. The two cash kinds name the same
// tables, and the number in REFN tells their rows apart.
constexpr TCustomPropKindRow kKinds[] = {
    {cpkCashGroup, LoadCashConfigList, SaveCashConfigList,
     {{"CASHCONFIG", 94, "REFN", "CASH"}, {"CASHPARAMS", 94, "REFN", "CASH"}}},
    {cpkCashStation, LoadCashConfigList, SaveCashConfigList,
     {{"CASHCONFIG", 71, "REFN", "CASH"}, {"CASHPARAMS", 71, "REFN", "CASH"}}},
    {cpkClassInfo, nullptr, nullptr, {{"CLASSINFOLOGPROPS", 0, "", "CLASSINFO"}}},
    {cpkGuestsType, LoadGuestTypeLabels, SaveGuestTypeLabels, {{"GUESTSTYPELABELS", 0, "", "GUESTSTYPE"}}},
    {cpkOperation, LoadOperation, SaveOperation, {{"OPERATIONSUSERDATA", 0, "", "SIFR"}}},
};
static_assert(std::size(kKinds) == cpkCount, "one row per kind");

// Evaluated while compiling: a row in the wrong place would run another kind's handlers on an
// item.
constexpr bool RowsInKindOrder() {
  for (size_t k = 0; k < std::size(kKinds); ++k)
    if (kKinds[k].Kind != int(k)) return false;
  return true;
}
static_assert(RowsInKindOrder(), "the rows are indexed by kind");

// Null for a class of no registered kind, which the callers take as nothing to do.
const TCustomPropKindRow* RowOf(TClass cls) {
  const int kind = KindOf(cls);
  return kind < 0 ? nullptr : &kKinds[kind];
}

// Runs the row's handler for an item of a kind that has one, in the loading state.
void RunHandler(TdbLink& link, TReferentItem* item, IRefsChangeLogger* logger,
                TSideTableHandler TCustomPropKindRow::*handler) {
  // The pointer to member chooses between Load and Save, so both directions share this lookup. A
  // kind without handlers ends here, before the item's state is touched.
  const TCustomPropKindRow* row = RowOf(item->ClassType());
  if (!row || !(row->*handler)) return;
  TItemLoadingScope loading(item);
  (row->*handler)(link, item, logger);
}

}  // namespace

void TSQLCustomPropertyData::LoadProps(TdbLink& link, TObject* obj) {
  ForEachItem(obj, [&](TReferentItem* item) { RunHandler(link, item, FLogger.Get(), &TCustomPropKindRow::Load); });
}

bool TSQLCustomPropertyData::LoadsPropsOf(TClass itemClass) {
  // False for a kind that is merely watched, as its row has no Load.
  const TCustomPropKindRow* row = RowOf(itemClass);
  return row && row->Load;
}

void TSQLCustomPropertyData::SaveProps(TdbLink& link, TObject* obj) {
  ForEachItem(obj, [&](TReferentItem* item) { RunHandler(link, item, FLogger.Get(), &TCustomPropKindRow::Save); });
}

void TSQLCustomPropertyData::ListLinkedTables(TReferentCollection* collection, IItemLoadInfo* receiver) {
  if (!collection || !receiver) return;
  // The kind is found by the class of the collection's items, so this works for an empty
  // collection too.
  const TCustomPropKindRow* row = RowOf(collection->ItemClass());
  if (!row) return;
  for (const TLinkedTable& t : row->Linked) {
    if (!t.Table) continue;
    // The number 0 becomes an empty value, which says that the table has no column telling owner
    // collections apart.
    const Variant owner = t.OwnerCollection ? Variant(t.OwnerCollection) : Variant();
    receiver->AddLinkedTable(collection, t.Table, owner, t.ValueColumn, t.OwnerColumn);
  }
}

// ---- text forms ----------------------------------------------------------------------------

TSaveLoadIntf4LongSets::TSaveLoadIntf4LongSets() : TObjectSaveLoadIntf(TLongSet::ClassInfo()) {}

void TSaveLoadIntf4LongSets::stringToObject(const std::string& text, TObject* obj) {
  auto* set = dynamic_cast<TLongSet*>(obj);
  // The cast gives null for a missing object as well as for one of another class, so both stop
  // here.
  QV_ASSERT(set, kModule, "TSaveLoadIntf4LongSets.stringToObject: object is :(");
  set->SetAsString(text);  // clears first, copies at most the set's size, signals the change
}

void TSaveLoadIntf4LongSets::objectToString(TObject* obj, std::string& text) {
  auto* set = dynamic_cast<TLongSet*>(obj);
  QV_ASSERT(set, kModule, "TSaveLoadIntf4LongSets.objectToString: object is :(");
  text = set->AsString();
}

TSaveLoadIntf4TStrings::TSaveLoadIntf4TStrings() : TObjectSaveLoadIntf(TStrings::ClassInfo()) {}

void TSaveLoadIntf4TStrings::stringToObject(const std::string& text, TObject* obj) {
  auto* list = dynamic_cast<TStrings*>(obj);
  // Replaces the whole content of the list with the lines of the text, the reverse of
  // objectToString.
  QV_ASSERT(list, kModule, "TSaveLoadIntf4TStrings.stringToObject: object is :(");
  list->SetText(text);
}

void TSaveLoadIntf4TStrings::objectToString(TObject* obj, std::string& text) {
  auto* list = dynamic_cast<TStrings*>(obj);
  QV_ASSERT(list, kModule, "TSaveLoadIntf4TStrings.objectToString: object is :(");
  text = list->Text();
}

// ---- module ----------------------------------------------------------------------------------

void RegisterRefsBaseSQL();  // generated from sql/refsBase.sql

// Makes the SQL texts and the text forms known before the two handlers are installed. Slot 0 takes
// the child lists and slot 1 the side tables; DoneSQLRefs has to clear the same slots.
void InitSQLRefs() {
  RegisterRefsBaseSQL();
  GetPropConv().RegisterObjectSaveLoad(TIntfPtr<IInterface>(new TSaveLoadIntf4LongSets));
  GetPropConv().RegisterObjectSaveLoad(TIntfPtr<IInterface>(new TSaveLoadIntf4TStrings));
  SetCustomPropSaveLoad(0, ICustomPropSaveLoadPtr(new TSQLSortCollectionProp));
  SetCustomPropSaveLoad(1, ICustomPropSaveLoadPtr(new TSQLCustomPropertyData));
}

// Removes the handlers first, so that no load or save reaches them while the queries are torn
// down. The marks are cleared together with the query registry they describe, so a later start
// prepares everything again.
void DoneSQLRefs() {
  SetCustomPropSaveLoad(0, nullptr);
  SetCustomPropSaveLoad(1, nullptr);
  ResetPreparedChildren();
  DoneSQLRWQueries();
  DoneRefsBase();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(ESQLCustPrpException)
QV_CLASS_IMPL(TSQLCustomPropHandler)
QV_CLASS_IMPL(TSQLSortCollectionProp)
QV_CLASS_IMPL(TSQLCustomPropertyData)
QV_CLASS_IMPL(TSaveLoadIntf4LongSets)
QV_CLASS_IMPL(TSaveLoadIntf4TStrings)
}  // namespace qv
