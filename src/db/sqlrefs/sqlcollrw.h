#pragma once
// The collection reader: loads a whole reference collection from its SQL
// table (one row per item, key SIFR read back as DATABASEITEMID), creating or
// updating one item per live row and freeing the items the table no longer
// holds. Also the load conditions that restrict a load to some rows.
#include <cstdint>
#include <string>
#include <unordered_set>

#include "base/object/intfobj.h"
#include "db/sqlrefs/dblink.h"
#include "refs/model/referent.h"
#include "refs/items/refilters.h"

namespace qv {

// A load condition. Conditions: lines "property=value" (or free SQL text)
// spliced into the SELECT of a load; only the program's own filters make
// them, never text received from another station, and a "name=value" line
// must name a published property of the item class (CheckLoadConditions).
// BoundConditions: lines "property=value" whose value is bound as a statement
// parameter, never put into the SQL text (BindLoadConditions); a TLoadIf
// hands its conditions over this way (ILoadConditionQuery).
// GUID {0E6D0A61-3C7B-4F1B-9D8C-6A1E2B7F4C15}
class ILoadCondition : public virtual IInterface {
 public:
  virtual TStrings& Conditions() = 0;
  virtual TStrings& BoundConditions() = 0;
};
using ILoadConditionPtr = TIntfPtr<ILoadCondition>;

class TLoadCondition : public TInterfacedObject, public ILoadCondition, public ILoadConditionQuery {
  QV_CLASS(TLoadCondition, TInterfacedObject)
 public:
  TStrings& Conditions() override { return FLines; }
  TStrings& BoundConditions() override { return FBound; }
  // The query side of a TLoadIf: its conditions are bound, its translated
  // text is the program's own SQL.
  void SetConditions(const TStrings& nameValues) override { FBound.AddStrings(nameValues); }
  void SetTextCondition(const std::string& text) override { FLines.Add(text); }
  bool Result() override { return true; }

 private:
  TStringList FLines;
  TStringList FBound;
};
ILoadConditionPtr CreateLoadCondition();

// Decides which collections load only part of their rows.
// GUID {7C2B5E0D-94A1-4E36-8F0B-3D5A9C1E6B27}
class ILoadFilterProvider : public virtual IInterface {
 public:
  virtual bool HasLoadCondition(const std::string& collectionName) = 0;
  virtual void AddLoadCondition(const std::string& collectionName, ILoadCondition& condition) = 0;
};
using ILoadFilterProviderPtr = TIntfPtr<ILoadFilterProvider>;

// The idents of the items a collection had before a load and that no row has
// delivered yet.
using TSourceIdentSet = std::unordered_set<int32_t>;

class TSQLCollectionRW {
 public:
  // The custom property handlers of one load.
  struct THandlers;
  // The whole load: logs, the load proper, the root item of a classifier
  // (ident 0, which no row delivers and no load drops), the data version one
  // up. Failures are reported with their codes (740, 752) and
  // passed on. False, doing nothing, for an object that is no collection.
  static bool loadCollection(TdbLink& link, TObject* collection, bool stamping, ILoadCondition* filter);
  static bool doLoadCollection(TdbLink& link, TReferentCollection* collection, bool stamping,
                               ILoadCondition* filter);
  // The item of the current row: found or created; nil for rows that give no
  // item (ident 0 or undefined, out of the collection's ident range,
  // duplicates of an ident already delivered).
  static TReferentItem* makeItemFromData(TReferentCollection* collection, TDataSet* data, TSourceIdentSet& source);
  static TReferentItem* makeItemFromDataStorage(TReferentCollection* collection, IDBRowStorage* storage,
                                                TSourceIdentSet& source, int row);
  static void loadItemFromData(TdbLink& link, TReferentItem* item, IRefsChangeLogger* logger,
                               const TPropertyFields& fields, TDataSet* data);
  static void loadItemFromDataStorage(TdbLink& link, TReferentItem* item, const TStoragePropertyFields& fields,
                                      int row, IDBRowStorage* storage);
  static void fillSourceIDList(TReferentCollection* collection, TSourceIdentSet& source);
  // Frees every item still in the set (the classifier root excepted).
  static void cleanSourceItems(TReferentCollection* collection, TSourceIdentSet& source);

 private:
  static TReferentItem* MakeItem(TReferentCollection* collection, int32_t ident, TSourceIdentSet& source,
                                 const char* origin);
  // makeItemFromDataStorage with the ident column already looked up.
  static TReferentItem* ItemOfStorageRow(TReferentCollection* collection, IDBRowStorage* storage,
                                         TSourceIdentSet& source, int row, int column);
  // The item of an ident value (nil: the result has no ident column).
  static TReferentItem* ItemOfValue(TReferentCollection* collection, const TVarRec* value, TSourceIdentSet& source,
                                    const char* origin);
  // ItemOfValue for a cell of a row block (nil: no ident column).
  static TReferentItem* ItemOfCell(TReferentCollection* collection, const TDBCell* cell, TSourceIdentSet& source,
                                   TDBCellValue& scratch);
  // Frees the block's rows as it goes (TDBRowBlock::ReleaseRowsBefore).
  static void loadFromBlock(TdbLink& link, TReferentCollection* collection, TDBRowBlock& block,
                            const std::string& sql, int64_t startMs);
  static void LoadStorageRow(TdbLink& link, TReferentItem* item, const TStoragePropertyFields& fields, int row,
                             IDBRowStorage* storage, const THandlers& handlers);
  static void loadFromStorage(TdbLink& link, TReferentCollection* collection, IDBRowStorage* storage,
                              const std::string& sql, int64_t startMs);
  static void loadFromDataSet(TdbLink& link, TReferentCollection* collection, const TStrings& sql,
                              TOpenArray params, int64_t startMs);
  template <class FieldsOf, class ItemOf, class LoadRow>
  static void loadRows(TReferentCollection* collection, int rows, const std::string& sql, int64_t startMs,
                       FieldsOf fieldsOf, ItemOf itemOf, LoadRow loadRow);
};

// The class name of a collection's items ("" without item class).
std::string CollectionItemClassName(TReferentCollection* collection);
// The collection's table name, as the default query set uses it.
std::string CollectionTableName(TReferentCollection* collection);

}  // namespace qv
