#pragma once
// Data of a reference item kept outside its own row, loaded and saved
// whenever the item is: child collections that an item publishes (rows of a
// child table, TSQLSortCollectionProp) and fixed side tables of a few item
// classes (TSQLCustomPropertyData): the device configuration of stations and
// cash groups (CASHCONFIG, CASHPARAMS), the labels of guest types
// (GUESTSTYPELABELS), the user-edited texts of operations
// (OPERATIONSUSERDATA) and the log properties of class information
// (CLASSINFOLOGPROPS). Also the text forms of long sets and string lists.
#include <cstdint>
#include <set>
#include <string>

#include "db/sqlrefs/cashconfintf.h"
#include "db/sqlrefs/dblink.h"
#include "refs/values/propconv.h"
#include "refs/model/referent.h"

namespace qv {

QV_EXCEPTION_CLASS(ESQLCustPrpException, Exception)

// What both handlers share: the change logger that their loads report to.
class TSQLCustomPropHandler : public TInterfacedObject, public ICustomPropSaveLoad {
  QV_CLASS(TSQLCustomPropHandler, TInterfacedObject)
 public:
  TIntfPtr<IRefsChangeLogger> GetChangeLogger() override { return FLogger; }
  void SetChangeLogger(TIntfPtr<IRefsChangeLogger> logger) override { FLogger = std::move(logger); }

 protected:
  TIntfPtr<IRefsChangeLogger> FLogger;
};

// Child collections: published, readable, stored properties whose value is a
// TFieldedSortCollection. The owner collection's class names the child table
// (GetFieldName(property name)); the child collection's class answers
// "$PRNTFIELD$" (the column linking a row to its owner; required),
// "$Imposible$" (the child's key column) and "$PRNTREFNO$" (a column holding
// the owner collection's number, or the key itself back when none).
class TSQLSortCollectionProp : public TSQLCustomPropHandler {
  QV_CLASS(TSQLSortCollectionProp, TSQLCustomPropHandler)
 public:
  void LoadProps(TdbLink& link, TObject* obj) override;
  // Marks every row of the owner deleted, then updates (reviving) or inserts
  // the row of each child in order.
  void SaveProps(TdbLink& link, TObject* obj) override;
  void ListLinkedTables(TReferentCollection* collection, IItemLoadInfo* receiver) override;
  bool LoadsPropsOf(TClass itemClass) override;
  // Many owners at once: one query per child table for all of them (rows
  // grouped by owner), instead of one per owner; a few owners go one by one.
  bool LoadsItemsAtOnce(TClass itemClass) override { return LoadsPropsOf(itemClass); }
  void LoadItemsProps(TdbLink& link, const std::vector<TReferentItem*>& items, TReferentItem*& current) override;

  // Registers the query set of the child item class.
  static void prepareCollQueries(TReferentCollection* parent, TSortCollection* child, const std::string& propName);
  // The child-collection properties of an item class.
  static TPropList ChildCollectionProps(TClass itemClass);

 private:
  void PrepareChild(TdbLink& link, TReferentItem* owner, const std::string& propName, TSortCollection* child);
  void LoadChild(TdbLink& link, TReferentItem* owner, const std::string& propName, TSortCollection* child);
  // The child rows of every owner in owners (one property) from one query;
  // false, having loaded nothing, when the query cannot be made so.
  bool LoadChildrenAtOnce(TdbLink& link, const std::vector<TReferentItem*>& owners, const TPropInfo* prop,
                          TReferentItem*& current);
  // Fills child from the rows of result from the current one on: all of
  // them, or while the parent column (when given) holds parentIdent.
  void FillChild(TReferentItem* owner, const std::string& propName, TSortCollection* child, IDataSetLnk* result,
                 TField* parentColumn, int32_t parentIdent);
  void SaveChild(TdbLink& link, TReferentItem* owner, const std::string& propName, TSortCollection* child);
};
// Forgets which children were prepared (tests, program end).
void ResetPreparedChildren();

// The item classes whose side tables TSQLCustomPropertyData serves; the
// catalogue names its classes at start (an item belongs to the first kind
// whose class it is or derives from, in this order).
enum TCustomPropDataKind : int {
  cpkCashGroup = 0,
  cpkCashStation = 1,
  cpkClassInfo = 2,
  cpkGuestsType = 3,
  cpkOperation = 4,
  cpkCount = 5,
};
void SetCustomPropDataClass(TCustomPropDataKind kind, TClass cls);
TClass GetCustomPropDataClass(TCustomPropDataKind kind);

// The side tables of the kinds above; what each kind loads, saves and links
// is one row of a table (custprops.cpp).
class TSQLCustomPropertyData : public TSQLCustomPropHandler {
  QV_CLASS(TSQLCustomPropertyData, TSQLCustomPropHandler)
 public:
  void LoadProps(TdbLink& link, TObject* obj) override;
  void SaveProps(TdbLink& link, TObject* obj) override;
  void ListLinkedTables(TReferentCollection* collection, IItemLoadInfo* receiver) override;
  bool LoadsPropsOf(TClass itemClass) override;
};

// Text forms: a long set as its bytes (byte i holds members 8i..8i+7, bit n
// of a byte member 8i+n), a string list as its text.
class TSaveLoadIntf4LongSets : public TObjectSaveLoadIntf {
  QV_CLASS(TSaveLoadIntf4LongSets, TObjectSaveLoadIntf)
 public:
  TSaveLoadIntf4LongSets();
  void stringToObject(const std::string& text, TObject* obj) override;
  void objectToString(TObject* obj, std::string& text) override;
};

class TSaveLoadIntf4TStrings : public TObjectSaveLoadIntf {
  QV_CLASS(TSaveLoadIntf4TStrings, TObjectSaveLoadIntf)
 public:
  TSaveLoadIntf4TStrings();
  void stringToObject(const std::string& text, TObject* obj) override;
  void objectToString(TObject* obj, std::string& text) override;
};

// Module start and end: the converters, the two handler slots, the query
// registry.
void InitSQLRefs();
void DoneSQLRefs();

}  // namespace qv
