/*
 * Brings a collection in memory into line with its SQL table. loadCollection wraps
 * doLoadCollection, which matches the table's columns against the properties of the item class,
 * builds the select and passes the result to one of three readers: row block, row storage or data
 * set. Each reader notes the idents already present, turns rows into items through MakeItem, fills
 * those items and finally frees the ones no row delivered. The ident set ties these steps
 * together: it must be filled before the first row and cleaned after the last. Custom property
 * handlers run per item or, where they can, once after the rows.
 */
#include "db/sqlrefs/sqlcollrw.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/object/assertion.h"
#include "base/errors/coded.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "db/sqlrefs/sqlrefs_text.h"
#include "refs/model/exceptclass.h"
#include "platform/clock.h"
#include "platform/taskterminate.h"
#include "refs/model/classifier.h"

namespace qv {

ILoadConditionPtr CreateLoadCondition() { return ILoadConditionPtr(new TLoadCondition); }

// The two handler slots, taken once per load, and whether each has anything
// to load for items of the load's item class (asked once, not per item).
struct TSQLCollectionRW::THandlers {
  std::array<ICustomPropSaveLoadPtr, kCustomPropSlots> Slots;
  // Without an item class both entries are true, because nothing can be asked in advance; with
  // one, an empty slot counts as not wanted.
  std::array<bool, kCustomPropSlots> Wanted{};
  // Slots that load the props of the load's items of ItemClass all at once,
  // after the rows (AtOnce), instead of item by item.
  std::array<bool, kCustomPropSlots> AtOnce{};
  // When this is null OfItemClass is false for any item, so the shortcuts built on it stay off and
  // just an empty slot is skipped.
  TClass ItemClass = nullptr;
  // No slot has anything to load item by item for items of ItemClass (nor
  // for any item, when both slots are empty).
  bool NoneForItemClass = true;
  bool NoSlots = true;
  // Spares Note from collecting items when no slot would use them.
  bool AnyAtOnce = false;
  // Example: slot 0 loads at once and slot 1 is empty. Then AnyAtOnce is true and NoneForItemClass
  // stays true, so SkipsAll answers true for the load's items and their props come from
  // LoadPending alone. With the default arguments neither shortcut applies and a filled slot is
  // called for the item directly.
  explicit THandlers(TClass itemClass = nullptr, bool atOnce = false) : ItemClass(itemClass) {
    for (size_t slot = 0; slot < Slots.size(); ++slot) {
      Slots[slot] = GetCustomPropSaveLoad(static_cast<int>(slot));
      Wanted[slot] = !itemClass || (Slots[slot] && Slots[slot]->LoadsPropsOf(itemClass));
      // A slot goes at once only if the caller allows it, since the caller must then call
      // LoadPending after its rows; otherwise these props would not be loaded.
      AtOnce[slot] = atOnce && itemClass && Slots[slot] && Wanted[slot] && Slots[slot]->LoadsItemsAtOnce(itemClass);
      if (Slots[slot]) NoSlots = false;
      if (Slots[slot] && Wanted[slot] && !AtOnce[slot]) NoneForItemClass = false;
      AnyAtOnce = AnyAtOnce || AtOnce[slot];
    }
  }
  // Compares the exact class. An item of a derived class does not count, because Wanted and AtOnce
  // were answered for ItemClass alone; its props are loaded item by item.
  bool OfItemClass(TReferentItem* item) const { return ItemClass && item->ClassType() == ItemClass; }
  bool Skips(size_t slot, TReferentItem* item) const {
    return !Slots[slot] || (OfItemClass(item) && (!Wanted[slot] || AtOnce[slot]));
  }
  // True when no slot loads anything for item now: asked once per row
  // instead of once per slot.
  bool SkipsAll(TReferentItem* item) const { return NoSlots || (NoneForItemClass && OfItemClass(item)); }
  // Items whose props the at-once slots load after the rows.
  void Note(TReferentItem* item) {
    // Keeps plain pointers, so the items must outlive the list until LoadPending. An item gets in
    // once at most per load, because MakeItem gives no item for a repeated ident.
    if (AnyAtOnce && OfItemClass(item)) Pending.push_back(item);
  }
  void LoadPending(TdbLink& link, TReferentCollection* collection);
  std::vector<TReferentItem*> Pending;
};
using THandlers = TSQLCollectionRW::THandlers;

namespace {

constexpr const char* kSqlCollRWModule = "sqlcollrw";
// One string for every row instead of a new one per row.
const std::string& ZeroGUID() {
  // Built on the first call and shared from then on; callers get a reference that stays valid
  // until program end.
  static const std::string guid = "{00000000-0000-0000-0000-000000000000}";
  return guid;
}
constexpr int64_t kSlowLoadMs = 1000;

// Leaves the collection's exclusive section on every path.
class TExclusiveGuard {
 public:
  // If EnterExclusive throws, the guard was never constructed and its destructor does not run, so
  // LeaveExclusive is called just for a section that was entered.
  TExclusiveGuard(TReferentCollection* c, const std::string& reason) : FCollection(c) {
    c->EnterExclusive(true, reason);
  }
  ~TExclusiveGuard() { FCollection->LeaveExclusive(); }
  TExclusiveGuard(const TExclusiveGuard&) = delete;
  TExclusiveGuard& operator=(const TExclusiveGuard&) = delete;

 private:
  TReferentCollection* FCollection;
};

// The loading flag of an item, cleared on every path.
class TLoadingFlag {
 public:
  // The destructor sets the flag to false rather than to its earlier value, so a second guard on
  // the same item would end the first one's effect early.
  explicit TLoadingFlag(TReferentItem* item) : FItem(item) { item->SetFlag(rifAssignIdent, true); }
  ~TLoadingFlag() { FItem->SetFlag(rifAssignIdent, false); }
  TLoadingFlag(const TLoadingFlag&) = delete;
  TLoadingFlag& operator=(const TLoadingFlag&) = delete;

 private:
  TReferentItem* FItem;
};

// Runs the slots in index order for one item. SkipsAll settles the common case of nothing to load
// before the loop starts.
void LoadHandlers(TdbLink& link, TReferentItem* item, IRefsChangeLogger* logger, bool checkLogger,
                  const THandlers& handlers) {
  if (handlers.SkipsAll(item)) return;
  for (size_t slot = 0; slot < handlers.Slots.size(); ++slot) {
    if (handlers.Skips(slot, item)) continue;
    const ICustomPropSaveLoadPtr& h = handlers.Slots[slot];
    // Asked for by loadItemFromData, which works with a change logger; the block and storage
    // readers pass no logger and leave the check out.
    if (checkLogger)
      QV_ASSERT(h->GetChangeLogger().Get() == logger, kSqlCollRWModule,
                "TSQLCollectionRW.loadItemFromData: change logger of the handler differs");
    h->LoadProps(link, item);
  }
}

}  // namespace

// Gives each at-once slot the whole list in one call. This happens after the per-row TLoadingFlag
// guards have ended, so the items no longer carry rifAssignIdent here.
void TSQLCollectionRW::THandlers::LoadPending(TdbLink& link, TReferentCollection* collection) {
  for (size_t slot = 0; slot < Slots.size() && !Pending.empty(); ++slot) {
    if (!AtOnce[slot]) continue;
    TReferentItem* current = nullptr;
    try {
      // The handler is given current to name the item it is working on, so the report below can
      // show its ident; 0 is reported while it is still null.
      Slots[slot]->LoadItemsProps(link, Pending, current);
    } catch (const std::exception& e) {
      LogRefError(748, "TSQLCollectionRW.loadItemFromDataStorage(%s[%d]) %s(%s)",
                  {collection->Name(), current ? current->GetIdent() : 0, ExceptionClassOf(e), std::string(e.what())});
      throw;
    }
  }
  // Cleared after the last slot, not after each one, because the slots share the list.
  Pending.clear();
}

std::string CollectionItemClassName(TReferentCollection* collection) {
  TClass cls = collection->ItemClass();
  return cls ? cls->ClassName() : std::string();
}

std::string CollectionTableName(TReferentCollection* collection) {
  std::string name;
  collection->GetTableName(name);
  return name;
}

// ---- loading a collection ----------------------------------------------------------------

bool TSQLCollectionRW::loadCollection(TdbLink& link, TObject* object, bool stamping, ILoadCondition* filter) {
  // The cast also gives null for a null object, so that ends in false as well.
  auto* collection = dynamic_cast<TReferentCollection*>(object);
  if (!collection) return false;
  LogRefArea(21, "TSQLCollectionRW.loadCollection(%s)...", {collection->Name()});
  try {
    doLoadCollection(link, collection, stamping, filter);
  } catch (const std::exception& e) {
    LogRefError(740, "TSQLCollectionRW.doLoadCollection(%s) %s(%s)",
                {collection->Name(), ExceptionClassOf(e), std::string(e.what())});
    throw;
  }
  // Comes after doLoadCollection has left its exclusive section. The root has no row of its own,
  // so it is set up separately once the items are loaded.
  if (auto* classifier = dynamic_cast<TClassifier*>(collection)) {
    try {
      classifier->InitRootItem();
    } catch (const std::exception& e) {
      LogRefError(752, "TClassifier.MakeRootItem(%s) %s(%s)", {collection->Name(), ExceptionClassOf(e), std::string(e.what())});
      throw;
    }
  }
  // Reached only when the load and the root item both succeeded; a failed load leaves the version
  // as it was.
  collection->DataVersion += 1;
  return true;
}

// Works in this order: make sure the class has a query set, enter the exclusive section, collect
// the conditions, read the table's structure, match columns and properties, then run the select
// and choose a reader by what the engine answers. The section ends before the elapsed time is
// checked.
bool TSQLCollectionRW::doLoadCollection(TdbLink& link, TReferentCollection* collection, bool stamping,
                                        ILoadCondition* filter) {
  const int64_t start = platform::Clock().NowMs();
  const std::string className = CollectionItemClassName(collection);
  QV_ASSERT(!className.empty(), kSqlCollRWModule, "TSQLCollectionRW.doLoadCollection: collection without item class");
  TClass cls = collection->ItemClass();
  IdbSQLRWQueriesPtr queries = GetSQLRWQueries();
  // An existing query set is kept, so stamping and the table name matter here only when the class
  // has none yet.
  if (!queries->hasComnQueries4Class(className))
    dbSetDefaultQueries4Class(className, CollectionTableName(collection), stamping);
  {
    TExclusiveGuard section(collection, "TSQLCollectionRW.doLoadCollection");
    TStringList conditions;
    TArrayOfConst params;
    if (filter) {
      // The lines are copied into a local list, so what is done to them here does not change the
      // caller's filter. They are checked before the bound conditions are worked in, which puts
      // just the filter's own lines under that check.
      conditions.AddStrings(filter->Conditions());
      CheckLoadConditions(cls, conditions);
      BindLoadConditions(cls, filter->BoundConditions(), conditions, params);
    }
    // The table's columns without reading a row.
    TStringList structure;
    std::vector<std::string> star{"*"};
    queries->getSelectQueryText(className, &star, structure, true, nullptr);
    // Always false, so the result has columns but no rows. Starting with "and", it needs the
    // select text to end inside a where clause.
    structure.Add("and 1=0");
    TFieldDefs columns;
    {
      // The inner block releases this result before the real select is run.
      TIntfPtr<IDataSetLnk> result = link.OpenQuery(structure, {});
      auto* ds = dynamic_cast<TDBDataSet*>(result->GetDataSet());
      QV_ASSERT(ds, kSqlCollRWModule, "TSQLCollectionRW.doLoadCollection: the structure query gave no data set");
      for (int i = 0; i < ds->FieldCount(); ++i) {
        TDBField* f = ds->Field(i);
        // The ident is the item's key and is read by the row readers themselves; left in, it would
        // be looked at as a property or blob column.
        if (SameText(f->FieldName(), "DATABASEITEMID")) continue;
        columns.Add(UpperCase(f->FieldName()), f->DataType());
      }
    }
    TPersistedProps all, props;
    GetPersistedPropList(cls, all);
    // A property without a column is left out. Example: properties A, B, C and columns A, C, D
    // give props A and C; if D is a blob, its name goes to the collection as a blob field below.
    for (auto& p : all)
      if (columns.IndexOf(p.first) >= 0) props.push_back(p);
    // Blob columns that no property names are the items' blob parts.
    for (int i = 0; i < columns.Count(); ++i) {
      const TFieldDef& def = columns[i];
      if (def.DataType != ftBlob) continue;
      bool isProp = std::any_of(props.begin(), props.end(), [&](auto& p) { return SameText(p.first, def.Name); });
      if (!isProp) collection->AddBlobFieldName(def.Name);
    }
    // Has to come before the select text is requested, so that the query set knows the matched
    // properties and the real columns.
    queries->prepareQueries4Class(className, props, columns);

    TStringList load;
    queries->getSelectQueryText(className, nullptr, load, false, filter ? &conditions : nullptr);
    // Engines that materialise a result answer a row storage; the others a
    // data set. A compact row block, where the engine gives one, spares a
    // heap object per cell.
    TDBRowBlockPtr block;
    IDBRowStoragePtr storage;
    // Tries the compact block first and the row storage next. EAbstractError means that the engine
    // does not offer this way of reading and leads to the data set reader; other exceptions are
    // real failures and are passed on with the class name, the text and the alias.
    try {
      block = link.Engine()->readQuery(link.Alias(), load, params);
      if (!block) storage = link.Engine()->prepareQuery(link.Alias(), load, params);
    } catch (const EAbstractError&) {
      storage = nullptr;
    } catch (const std::exception& e) {
      throw EDBLinkException(ExceptionClassOf(e) + ": " + e.what(), nullptr, link.Alias());
    }
    if (block)
      loadFromBlock(link, collection, *block, load.Text(), start);
    else if (storage)
      loadFromStorage(link, collection, storage.Get(), load.Text(), start);
    else
      loadFromDataSet(link, collection, load, params, start);
  }
  // Measured from entry, so the structure query, the reading of rows and the freeing of old items
  // all count. 999 ms goes unmentioned, 1000 ms is logged.
  int64_t elapsed = platform::Clock().NowMs() - start;
  if (elapsed >= kSlowLoadMs)
    LogRefArea(0, "TSQLCollectionRW.doLoadCollection %s: %d ms", {collection->Name(), int32_t(elapsed)});
  return true;
}

// The frame of a load from a read query result, whatever holds its rows:
// the source idents, the property fields (fieldsOf), every row's item
// (itemOf) and its values (loadRow), then the items no row named.
template <class FieldsOf, class ItemOf, class LoadRow>
void TSQLCollectionRW::loadRows(TReferentCollection* collection, int rows, const std::string& sql, int64_t startMs,
                                FieldsOf fieldsOf, ItemOf itemOf, LoadRow loadRow) {
  // startMs is the start of doLoadCollection, so the time shown also covers the structure query
  // and the preparation, not just the select.
  LogRefArea(21, "TSQLCollectionRW.doLoadCollection. Query data loading %d records took %d ms",
             {rows, int32_t(platform::Clock().NowMs() - startMs)});
  if (NeedProcessForCode(21)) LogRefArea(21, "%s", {sql});
  TSourceIdentSet source;
  try {
    // Must precede the first row. Taken later, the set would also hold items the load itself had
    // created, and MakeItem could not tell a repeated row from a first one.
    fillSourceIDList(collection, source);
  } catch (const std::exception& e) {
    LogRefError(749, "TSQLCollectionRW.fillSourceIDList(%s) %s(%s)",
                {collection->Name(), ExceptionClassOf(e), std::string(e.what())});
    throw;
  }
  TStoragePropertyFields fields;
  try {
    // Resolved once for the item class and then used for each row.
    fields = fieldsOf();
  } catch (const std::exception& e) {
    // The second value is the result's row count.
    LogRefError(747, "TSQLCollectionRW.GetPropertyFieldsForStorage %s(%d): %s %s",
                {CollectionItemClassName(collection), rows, ExceptionClassOf(e), std::string(e.what())});
    throw;
  }
  // Room for every row at once instead of growing by the collection's delta.
  if (collection->Capacity() < collection->Count() + rows) collection->SetCapacity(collection->Count() + rows);
  for (int row = 0; row < rows; ++row) {
    TReferentItem* item = itemOf(row, source);
    // A row without an item is passed over and the load goes on.
    if (item) {
      try {
        // An exception here ends the load before cleanSourceItems, so no old item is freed on the
        // strength of a partly read result. Items already loaded keep their new values.
        loadRow(item, fields, row);
      } catch (const std::exception& e) {
        LogRefError(748, "TSQLCollectionRW.loadItemFromDataStorage(%s[%d]) %s(%s)",
                    {collection->Name(), item->GetIdent(), ExceptionClassOf(e), std::string(e.what())});
        throw;
      }
    }
    // Gives other tasks a chance at rows 0, 10, 20 and so on, counting rows that gave no item too.
    if (row % 10 == 0) SwitchTasksIfDue();
  }
  try {
    // What is left in the set was not named by any row. That includes items a load condition kept
    // out of the result, so a filtered load frees them as well.
    cleanSourceItems(collection, source);
  } catch (const std::exception& e) {
    LogRefError(750, "TSQLCollectionRW.cleanSourceItems(%s) %s(%s)",
                {collection->Name(), ExceptionClassOf(e), std::string(e.what())});
    throw;
  }
}

void TSQLCollectionRW::loadFromStorage(TdbLink& link, TReferentCollection* collection, IDBRowStorage* storage,
                                       const std::string& sql, int64_t startMs) {
  // Built once per load with at-once loading allowed, which obliges this method to call
  // LoadPending at its end.
  THandlers handlers(collection->ItemClass(), true);
  // The ident column is looked up once, not once per row.
  const int identColumn = storage->IndexOfColumn("DATABASEITEMID");
  loadRows(
      collection, storage->RowCount(), sql, startMs,
      [&] { return TdbConverter::GetPropertyFieldsForStorage(collection->ItemClass(), storage); },
      [&](int row, TSourceIdentSet& source) { return ItemOfStorageRow(collection, storage, source, row, identColumn); },
      [&](TReferentItem* item, const TStoragePropertyFields& fields, int row) {
        LoadStorageRow(link, item, fields, row, storage, handlers);
        handlers.Note(item);
      });
  // By now undelivered items have been freed. The pending ones came from rows, so their idents had
  // left the set or were never in it.
  handlers.LoadPending(link, collection);
}

void TSQLCollectionRW::loadFromBlock(TdbLink& link, TReferentCollection* collection, TDBRowBlock& block,
                                     const std::string& sql, int64_t startMs) {
  THandlers handlers(collection->ItemClass(), true);
  const int identColumn = block.IndexOfColumn("DATABASEITEMID");
  const TClass itemClass = collection->ItemClass();
  // Set while the fields are resolved, which loadRows does before it asks for the first row; the
  // row function below reads it by reference.
  bool rowsSetGUID = false;
  // One buffer reused for all rows, so that converting a cell does not need a new value each time.
  TDBCellValue scratch;
  loadRows(
      collection, block.RowCount(), sql, startMs,
      [&] {
        TStoragePropertyFields fields = TdbConverter::GetPropertyFieldsForBlock(itemClass, block);
        // Every item starts from the zero GUID; when its row carries the
        // GUID column, the row's value replaces it anyway and the zero GUID
        // is not written first.
        rowsSetGUID = std::any_of(fields.begin(), fields.end(), [&](const TStoragePropertyField& f) {
          // The property must belong to the item class itself and have a setter; otherwise the
          // column would not overwrite the GUID and the zero value has to be written.
          return f.Owner == itemClass && f.Prop && f.Prop->HasSetter() && SameText(f.Name, "GUIDSTRING");
        });
        return fields;
      },
      [&](int row, TSourceIdentSet& source) {
        // The rows before this one are done with: their cells and texts go
        // back to the heap, where the items still to come find them.
        block.ReleaseRowsBefore(row);
        // Without an ident column a null cell is passed, which ItemOfCell turns into an exception
        // at the first row.
        return ItemOfCell(collection, identColumn < 0 ? nullptr : &block.Row(row)[identColumn], source, scratch);
      },
      [&](TReferentItem* item, const TStoragePropertyFields& fields, int row) {
        TLoadingFlag loading(item);
        // The fields were judged for itemClass only, so an item of another class gets the zero
        // GUID first in any case.
        if (!rowsSetGUID || item->ClassType() != itemClass) item->SetGUIDString(ZeroGUID());
        TdbConverter::loadObjectFromBlock(item, fields, block, row, scratch);
        LoadHandlers(link, item, nullptr, false, handlers);
        handlers.Note(item);
      });
  handlers.LoadPending(link, collection);
}

// The fallback for engines that give neither block nor storage. It walks a cursor, and
// loadItemFromData takes the handler slots afresh for each item, so nothing is left pending.
void TSQLCollectionRW::loadFromDataSet(TdbLink& link, TReferentCollection* collection, const TStrings& sql,
                                       TOpenArray params, int64_t startMs) {
  TIntfPtr<IDataSetLnk> result = link.OpenQuery(sql, params);
  TDataSet* ds = result->GetDataSet();
  LogRefArea(21, "TSQLCollectionRW.doLoadCollection. Query data loading %d records took %d ms",
             {ds->RecordCount(), int32_t(platform::Clock().NowMs() - startMs)});
  if (NeedProcessForCode(21)) LogRefArea(21, "%s", {sql.Text()});
  TSourceIdentSet source;
  fillSourceIDList(collection, source);
  TPropertyFields fields = TdbConverter::GetPropertyFields(collection->ItemClass(), ds);
  ds->First();
  while (!ds->Eof()) {
    if (TReferentItem* item = makeItemFromData(collection, ds, source))
      loadItemFromData(link, item, nullptr, fields, ds);
    // Also needed for rows that gave no item, or the loop would stay on the same row.
    ds->Next();
  }
  // Lets go of the query before items are freed. ds belongs to this result and must not be used
  // afterwards.
  result = nullptr;
  cleanSourceItems(collection, source);
}

// ---- one row -------------------------------------------------------------------------------

TReferentItem* TSQLCollectionRW::MakeItem(TReferentCollection* collection, int32_t ident, TSourceIdentSet& source,
                                          const char* origin) {
  // Rows with an ident no item may carry give no item; those that have an
  // ident at all (not 0 or IllegalID) are outside the range and reported.
  if (!collection->IsStorableIdent(ident)) {
    if (ident != 0 && ident != IllegalID)
      LogRefError(454, "Item ident %d is not valid for collection %s, because it is not in range [%d..%d]",
                  {ident, collection->Name(), collection->MinIdent(), collection->MaxIdent()});
    return nullptr;
  }
  // Rows in ident order come after the last item: no search for them.
  const int32_t count = collection->Count();
  // Relies on the collection being kept in ascending ident order. Example: with 50 as the last
  // ident, a row with 51 is new without a search, while 40 or 50 goes through FindItem.
  TReferentItem* item = count == 0 || collection->ItemAt(count - 1)->GetIdent() < ident ? nullptr
                                                                                       : collection->FindItem(ident);
  if (!item) {
    // The new ident is not added to source. A second row with it finds the item, erases nothing
    // and is reported as a duplicate, so the first row wins.
    item = static_cast<TReferentItem*>(collection->AddNew(ident));
    QV_ASSERT(item && item->GetIdent() == ident, kSqlCollRWModule, "TSQLCollectionRW.makeItemFromData: item ident differs");
    return item;
  }
  // An item not in the set any more was delivered by an earlier row.
  if (source.erase(ident) == 0) {
    LogRefError(381, "%s: Item with id %d already exists. Item ignored in %s.",
                {std::string(origin), ident, collection->GetDescription()});
    return nullptr;
  }
  // An item from before the load is reused and refilled, so pointers to it elsewhere stay valid.
  // Its ident has just left the set, which saves it from cleanSourceItems.
  return item;
}

TReferentItem* TSQLCollectionRW::makeItemFromData(TReferentCollection* collection, TDataSet* data,
                                                  TSourceIdentSet& source) {
  TField* f = data->FindField("DATABASEITEMID");
  int32_t ident = 0;
  bool ok = f != nullptr;
  // A missing field and a value that cannot be read as an integer end in the same exception. An
  // ident that is readable but not storable is milder: MakeItem skips that row.
  if (ok) {
    try {
      ident = f->AsInteger();
    } catch (const std::exception&) {
      ok = false;
    }
  }
  if (!ok)
    throw EItemsSQLSaveLoadException(FormatText(
        "TSQLCollectionRW.loadItemFromData: unable to get ID, collectionClass: %s, collectionID: %d",
        collection->ClassName().c_str(), int(collection->Number())));
  return MakeItem(collection, ident, source, "TSQLCollectionRW.makeItemFromData");
}

TReferentItem* TSQLCollectionRW::makeItemFromDataStorage(TReferentCollection* collection, IDBRowStorage* storage,
                                                         TSourceIdentSet& source, int row) {
  // Looks the column up on each call, which suits single rows; the storage reader finds it once
  // and calls ItemOfStorageRow.
  return ItemOfStorageRow(collection, storage, source, row, storage->IndexOfColumn("DATABASEITEMID"));
}

TReferentItem* TSQLCollectionRW::ItemOfStorageRow(TReferentCollection* collection, IDBRowStorage* storage,
                                                  TSourceIdentSet& source, int row, int column) {
  const TVarRec* v = column < 0 ? nullptr : &storage->GetRow(row)[static_cast<size_t>(column)];
  return ItemOfValue(collection, v, source, "TSQLCollectionRW.makeItemFromDataStorage");
}

// Accepts an integer within 32 bits or a text that is entirely a decimal number. Other kinds of
// value raise, because a row without a readable key cannot be matched to an item.
TReferentItem* TSQLCollectionRW::ItemOfValue(TReferentCollection* collection, const TVarRec* value,
                                             TSourceIdentSet& source, const char* origin) {
  auto noIdent = [&](const std::string& why) {
    std::string prefix = why.empty() ? std::string() : why + ", ";
    return EItemsSQLSaveLoadException(
        FormatText("TSQLCollectionRW.loadItemFromData: unable to get ID, %scollectionClass: %s, collectionID: %d",
                   prefix.c_str(), collection->ClassName().c_str(), int(collection->Number())));
  };
  if (!value) throw noIdent("");
  const TVarRec& v = *value;
  int32_t ident = 0;
  switch (VarRecKind(v)) {
    case vrkInteger: {
      int64_t n = VarRecToInt64(v);
      // Checked before narrowing: 3000000000 would otherwise turn into a different, negative
      // ident.
      if (n < INT32_MIN || n > INT32_MAX) throw noIdent("'" + std::to_string(n) + "' is not a valid integer value");
      ident = static_cast<int32_t>(n);
      break;
    }
    case vrkText:
    case vrkWideText: {
      std::string text = VarRecToStr(v);
      // from_chars skips no blanks and takes no plus sign, and the end check refuses leftovers:
      // "12" and "-7" are read, while " 12", "+12" and "12x" raise.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ident);
      if (text.empty() || ec != std::errc() || end != text.data() + text.size())
        throw noIdent("'" + text + "' is not a valid integer value");
      break;
    }
    default:
      throw noIdent("");
  }
  return MakeItem(collection, ident, source, origin);
}

// Tries the cheap readings first and leaves whatever they do not settle to ItemOfValue, which also
// words the errors.
TReferentItem* TSQLCollectionRW::ItemOfCell(TReferentCollection* collection, const TDBCell* cell,
                                            TSourceIdentSet& source, TDBCellValue& scratch) {
  static constexpr const char* kOrigin = "TSQLCollectionRW.makeItemFromDataStorage";
  // The usual idents (an integer, or an integer expression read as text)
  // without a copy; anything else, errors included, as a tagged value.
  if (cell && cell->Kind == TDBCell::kInteger) return MakeItem(collection, int32_t(cell->Int), source, kOrigin);
  // A number outside 32 bits is not cut down here but falls through to ItemOfValue.
  if (cell && cell->Kind == TDBCell::kIntegerText && cell->Int >= INT32_MIN && cell->Int <= INT32_MAX)
    return MakeItem(collection, int32_t(cell->Int), source, kOrigin);
  if (cell && cell->Kind == TDBCell::kText && cell->Len) {
    int32_t ident = 0;
    const char* end = cell->Text + cell->Len;
    auto [stop, ec] = std::from_chars(cell->Text, end, ident);
    // A partial match such as "12x" is not accepted and goes on to the general path, which raises
    // with the text in its message.
    if (ec == std::errc() && stop == end) return MakeItem(collection, ident, source, kOrigin);
  }
  // scratch keeps the converted value alive for the duration of the call.
  return ItemOfValue(collection, cell ? &scratch.Of(*cell) : nullptr, source, kOrigin);
}

void TSQLCollectionRW::loadItemFromData(TdbLink& link, TReferentItem* item, IRefsChangeLogger* logger,
                                        const TPropertyFields& fields, TDataSet* data) {
  TLoadingFlag loading(item);
  // Written before the fields, so an updated item whose row brings no GUID ends up with the zero
  // GUID instead of keeping its old one.
  item->SetGUIDString(ZeroGUID());
  if (logger) logger->ItemBegins(item, item->HasFlag(rifNew) ? "New " : "");
  try {
    TdbConverter::internalFields2Props(item, data, logger, fields);
    // A handler set without item class: each filled slot loads this item at once, with no question
    // about its class.
    LoadHandlers(link, item, logger, true, THandlers());
  } catch (...) {
    // Comes first in the handler: when it rethrows a task termination, the logger's ItemEnds is
    // not called. For other exceptions ItemEnds closes what ItemBegins opened before the error
    // goes on.
    RethrowIfTaskTerminate();
    if (logger) logger->ItemEnds(item);
    throw;
  }
  if (logger) logger->ItemEnds(item);
}

void TSQLCollectionRW::loadItemFromDataStorage(TdbLink& link, TReferentItem* item,
                                               const TStoragePropertyFields& fields, int row, IDBRowStorage* storage) {
  // For a single row there is no later step to load pending props, so the default handler set,
  // which loads item by item, is used.
  LoadStorageRow(link, item, fields, row, storage, THandlers());
}

void TSQLCollectionRW::LoadStorageRow(TdbLink& link, TReferentItem* item, const TStoragePropertyFields& fields,
                                      int row, IDBRowStorage* storage, const THandlers& handlers) {
  // Stays set through both the fields and the handlers, and is cleared on return or exception.
  TLoadingFlag loading(item);
  item->SetGUIDString(ZeroGUID());
  TdbConverter::loadObjectFromStorage(item, storage, fields, storage->GetRow(row));
  LoadHandlers(link, item, nullptr, false, handlers);
}

// ---- the items before and after a load ---------------------------------------------------------

void TSQLCollectionRW::fillSourceIDList(TReferentCollection* collection, TSourceIdentSet& source) {
  source.clear();
  // Reserves more than is inserted, 202 places for 100 items, so the set does not rehash while it
  // is filled.
  source.reserve(static_cast<size_t>(collection->Count()) * 2 + 2);
  for (int32_t i = 0; i < collection->Count(); ++i) source.insert(collection->ItemAt(i)->GetIdent());
}

void TSQLCollectionRW::cleanSourceItems(TReferentCollection* collection, TSourceIdentSet& source) {
  // A classifier's root is never dropped.
  if (auto* classifier = dynamic_cast<TClassifier*>(collection); classifier && classifier->GetRootItem())
    source.erase(0);
  // The set has no defined order; sorting a copy makes the items go in ascending ident order, the
  // same way each time. Each ident is then looked up again, so one whose item is already gone is
  // passed over.
  std::vector<int32_t> gone(source.begin(), source.end());
  std::sort(gone.begin(), gone.end());
  for (int32_t ident : gone)
    if (TReferentItem* item = collection->FindItem(ident)) collection->FreeItem(item);
  source.clear();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TLoadCondition)
}  // namespace qv
