#pragma once
// The database link through which all SQL of the reference persistence runs
// (an engine holder and the database name it was opened under), the movers
// of values between result rows and published properties, and the saving of
// whole objects by their query sets (db/sqlrefs/sqlqueries.h).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/collections/dbutils.h"
#include "base/object/classes.h"
#include "db/dataset.h"
#include "db/dbintf.h"
#include "db/sqlrefs/sqlqueries.h"
#include "refs/model/refchangelog.h"

namespace qv {

QV_EXCEPTION_CLASS(EItemsSQLSaveLoadException, Exception)

// An engine failure seen through a link: "<class>: <message>", with the link's
// engine holder and alias.
class EDBLinkException : public Exception {
  QV_CLASS(EDBLinkException, Exception)
 public:
  EDBLinkException(std::string message, IQVDBIntfHolderPtr holder, std::string alias)
      : Exception(std::move(message)), FHolder(std::move(holder)), FAlias(std::move(alias)) {}
  const IQVDBIntfHolderPtr& Holder() const { return FHolder; }
  const std::string& Alias() const { return FAlias; }

 private:
  IQVDBIntfHolderPtr FHolder;
  std::string FAlias;
};

class TdbLink {
 public:
  TdbLink(IQVDBIntfHolderPtr holder, std::string alias) : FHolder(std::move(holder)), FAlias(std::move(alias)) {}
  const std::string& Alias() const { return FAlias; }
  TQVDBIntfClass Engine() const { return FHolder->GetEngineClass(); }

  TIntfPtr<IDataSetLnk> OpenQuery(const TStrings& sql, TOpenArray params);
  // Rows changed by the last batch (batches cut at lines "GO").
  int ExecQuery(const TStrings& sql, TOpenArray params);
  int GetParamNames(const TStrings& sql, TStrings& names);
  // The GUID of the current transaction; "Alias %s is read only" on a
  // database without transaction information.
  std::string GetRecStamp();
  void TaskInit(const std::string& job);
  void TaskDone(const std::string& job);
  IDBTransactionManagerPtr GetTransactionManager();
  IDBCheckerPtr GetDBChecker();
  IDBRowStoragePtr PrepareQuery(const TStrings& sql, TOpenArray params);

 private:
  IDBTranInfoPtr TranInfo();
  [[noreturn]] void Rethrow(const std::exception& e);
  IQVDBIntfHolderPtr FHolder;
  std::string FAlias;
};

// Property name (upper case) and the result column of that name.
using TPropertyFields = std::vector<std::pair<std::string, TDBField*>>;
// Property name (upper case), the storage column index and the property of
// the class the list was made for (Owner).
struct TStoragePropertyField {
  std::string Name;
  int Index = -1;
  const TPropInfo* Prop = nullptr;
  TClass Owner = nullptr;
};
using TStoragePropertyFields = std::vector<TStoragePropertyField>;

class TdbConverter {
 public:
  static TPropertyFields GetPropertyFields(TClass cls, TDataSet* data);
  // Assigns the current row's columns to the object's published properties;
  // a failure becomes "Load property exception (typeName: %s, propName: %s):
  // %s (%s)" and stops this object.
  static void internalFields2Props(TObject* obj, TDataSet* data, IRefsChangeLogger* logger,
                                   const TPropertyFields& fields);
  static void loadObjectFromData(TObject* obj, TDataSet* data, IRefsChangeLogger* logger, const std::string& text,
                                 const TPropertyFields& fields);
  static TStoragePropertyFields GetPropertyFieldsForStorage(TClass cls, IDBRowStorage* storage);
  static void loadObjectFromStorage(TObject* obj, IDBRowStorage* storage, const TStoragePropertyFields& fields,
                                    const TArrayOfConst& row);
  // The same for a compact row block: what a row storage of the same result
  // would give, without a heap object per cell.
  static TStoragePropertyFields GetPropertyFieldsForBlock(TClass cls, const TDBRowBlock& block);
  static void loadObjectFromBlock(TObject* obj, const TStoragePropertyFields& fields, const TDBRowBlock& block,
                                  int row, TDBCellValue& scratch);
  // One value per parameter name: the object's persisted property of that
  // name unless it is an extra name, else the extra value of that name;
  // EItemsSQLSaveLoadException "No parameters data (name: %S, type: %S)".
  static TArrayOfConst fillParams(TObject* obj, const std::vector<std::string>& extraNames, TOpenArray extraValues,
                                  const TStrings& paramNames);
};

// The key values given to the object savers: names and values in pairs.
struct TKeyValues {
  std::vector<std::string> Names;
  TArrayOfConst Values;
  TKeyValues& Add(const std::string& name, const TVarRec& value) {
    Names.push_back(name);
    Values.Append(value);
    return *this;
  }
};

class TdbObjectSaveLoad {
 public:
  // Makes sure the object's class has a prepared query set.
  static void preparedbObject(TdbLink& link, TClass cls);
  // Update, else insert; then the custom property handlers.
  static void savedbObject(TdbLink& link, TObject* obj, const TKeyValues& keys);
  // Marks the object's rows deleted with its class's DELETE text.
  static void deletedbObject(TdbLink& link, TClass cls, TObject* obj, const TKeyValues& keys);
};

// ---- data kept outside an item's own row ----------------------------------------
// GUID {3B06F257-E09D-4435-8701-9505F3BD9A82}
class ICustomPropSaveLoad : public virtual IInterface {
 public:
  // obj: a collection (item by item, in order) or one item; others ignored.
  virtual void LoadProps(TdbLink& link, TObject* obj) = 0;
  virtual void SaveProps(TdbLink& link, TObject* obj) = 0;
  virtual void ListLinkedTables(TReferentCollection* collection, IItemLoadInfo* receiver) = 0;
  // False when LoadProps has nothing to do for items of this class, so that a
  // load of many items asks once instead of once per item.
  virtual bool LoadsPropsOf(TClass itemClass) { return true; }
  // True when LoadItemsProps reads what many items of that class need at
  // once: a load of a collection then calls it once, after every row's own
  // values, instead of LoadProps per item.
  virtual bool LoadsItemsAtOnce(TClass itemClass) { return false; }
  // LoadProps of every item, all of one collection; current names the item
  // being loaded when it throws (for the caller's report).
  virtual void LoadItemsProps(TdbLink& link, const std::vector<TReferentItem*>& items, TReferentItem*& current) {
    for (TReferentItem* item : items) {
      current = item;
      LoadProps(link, item);
    }
  }
  virtual TIntfPtr<IRefsChangeLogger> GetChangeLogger() = 0;
  virtual void SetChangeLogger(TIntfPtr<IRefsChangeLogger> logger) = 0;
};
using ICustomPropSaveLoadPtr = TIntfPtr<ICustomPropSaveLoad>;

// The two handler slots: child collections (0), then custom property tables
// (1). Callers use them in that order and skip an empty slot.
constexpr int kCustomPropSlots = 2;
void SetCustomPropSaveLoad(int slot, ICustomPropSaveLoadPtr handler);
ICustomPropSaveLoadPtr GetCustomPropSaveLoad(int slot);

}  // namespace qv
