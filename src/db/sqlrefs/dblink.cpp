/*
 * Runs SQL against one database alias, moves values between result rows and published properties,
 * and saves or deletes whole objects with the query set of their class. A link turns engine
 * failures of opening, executing and preparing into EDBLinkException. Loading has two steps: a
 * field list is built for a class and a result, then applied to row after row. Saving goes the
 * other way: the query set is prepared, the SQL text gives the parameter names, fillParams finds a
 * value for each, and the link executes. The handler slots at the end are process-wide and guarded
 * by a mutex.
 */
#include "db/sqlrefs/dblink.h"

#include <array>

#include "platform/mutex.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "db/sqlite/sqliteengine.h"
#include "refs/model/exceptclass.h"
#include "refs/values/propconv.h"

namespace qv {

namespace {
constexpr const char* kDbLinkModule = "dblink";
}  // namespace

// ---- TdbLink ---------------------------------------------------------------------------

void TdbLink::Rethrow(const std::exception& e) {
  // The original exception type is lost here, so its class name is put in front of the message for
  // whoever reads the report.
  throw EDBLinkException(ExceptionClassOf(e) + ": " + e.what(), FHolder, FAlias);
}

TIntfPtr<IDataSetLnk> TdbLink::OpenQuery(const TStrings& sql, TOpenArray params) {
  TIntfPtr<IDataSetLnk> result;
  try {
    result = Engine()->executeQuery(FAlias, sql, params);
  } catch (const std::exception& e) {
    Rethrow(e);
  }
  // Stands outside the try, so an engine that returns no result is reported as a failed assertion
  // and not as an EDBLinkException.
  QV_ASSERT(result, kDbLinkModule, "{5D4604A2-7C39-44FF-8CF6-E7BD306A20B7}");
  return result;
}

int TdbLink::ExecQuery(const TStrings& sql, TOpenArray params) {
  try {
    return executeScript(Engine(), FAlias, sql, params);
  } catch (const std::exception& e) {
    // Rethrow is declared noreturn, which is why no return value follows the catch.
    Rethrow(e);
  }
}

// Failures here are not wrapped and reach the caller in their own type. The savers take a count of
// zero as a statement that has no parameters to bind.
int TdbLink::GetParamNames(const TStrings& sql, TStrings& names) {
  return getQueryParamNames(Engine(), FAlias, sql, names);
}

IDBTranInfoPtr TdbLink::TranInfo() {
  IDBTranInfoPtr info;
  try {
    // An engine can lack transaction information in two ways, by raising EAbstractError or by
    // returning null. Both end in the same "read only" exception below, while other failures pass
    // through unwrapped.
    info = Engine()->getTranInfo(FAlias);
  } catch (const EAbstractError&) {
    // an engine without transaction information
  }
  if (!info) throw EDBLinkException("Alias " + FAlias + " is read only", FHolder, FAlias);
  return info;
}

std::string TdbLink::GetRecStamp() { return TranInfo()->GetCurrentTranGUID(0, 0); }

void TdbLink::TaskInit(const std::string& job) {
  // Called for its exception alone: a read only alias fails here, before the job is started.
  TranInfo();
  if (auto* sqlite = dynamic_cast<const TqvdbSQLite*>(Engine())) sqlite->dbTaskInit(FAlias, job);
}

// Does not ask for transaction information as TaskInit does, so cleanup code can call it without
// meeting the "read only" exception. On an engine other than SQLite it does nothing.
void TdbLink::TaskDone(const std::string& job) {
  if (auto* sqlite = dynamic_cast<const TqvdbSQLite*>(Engine())) sqlite->dbTaskDone(FAlias, job);
}

IDBTransactionManagerPtr TdbLink::GetTransactionManager() { return getTransactionManager(Engine(), FAlias); }

IDBCheckerPtr TdbLink::GetDBChecker() { return Engine()->getDBChecker(FAlias); }

IDBRowStoragePtr TdbLink::PrepareQuery(const TStrings& sql, TOpenArray params) {
  try {
    return Engine()->prepareQuery(FAlias, sql, params);
  } catch (const std::exception& e) {
    Rethrow(e);
  }
}

// ---- TdbConverter ----------------------------------------------------------------------

TPropertyFields TdbConverter::GetPropertyFields(TClass cls, TDataSet* data) {
  TPropertyFields fields;
  if (!cls || !data) return fields;
  const TPropList& props = GetPropList(cls);
  // The list is walked backwards, and internalFields2Props assigns in list order, so the last
  // property of the class is assigned first.
  for (auto it = props.rbegin(); it != props.rend(); ++it) {
    std::string name = UpperCase((*it)->Name);
    // A property without a matching column is left out and keeps its value during a load. The list
    // stores plain pointers to the data set's fields, so it must not be used after those fields
    // are gone.
    if (auto* f = dynamic_cast<TDBField*>(data->FindField(name))) fields.emplace_back(name, f);
  }
  return fields;
}

namespace {

// A null property, the result of a failed look-up by name, counts as not loadable. A class
// property passes even without a setter; other properties without one are skipped silently.
bool IsLoadable(const TPropInfo* prop) { return prop && (prop->HasSetter() || prop->Kind() == tkClass); }

[[noreturn]] void LoadPropertyFailed(TObject* obj, const std::string& propName, const std::exception& e) {
  throw Exception("Load property exception (typeName: " + obj->ClassName() + ", propName: " + propName +
                  "): " + e.what() + " (" + ExceptionClassOf(e) + ")");
}

// The column type picks the conversion call, and fitting the value to the property's own type is
// left to the converter. Dates therefore travel as floating point numbers and blobs as strings.
void AssignField(TObject* obj, const TPropInfo* prop, TDBField* field) {
  TPropConv& conv = GetPropConv();
  switch (field->DataType()) {
    case ftString:
      conv.fromString(obj, prop, field->AsString());
      break;
    case ftSmallint:
    case ftInteger:
      conv.FromLongInt(obj, prop, field->AsInteger());
      break;
    case ftFloat:
    case ftBCD:
    case ftDate:
    case ftDateTime:
      conv.FromExtended(obj, prop, field->AsFloat());
      break;
    case ftBytes:
    case ftBlob:
      conv.fromString(obj, prop, field->AsString());
      break;
    case ftLargeint:
      conv.FromLongInt(obj, prop, field->AsLargeInt());
      break;
    default:
      AssertionFailed("TdbConverter.internalFields2Props: unsupported field type", kDbLinkModule, __LINE__);
  }
}

}  // namespace

void TdbConverter::internalFields2Props(TObject* obj, TDataSet* data, IRefsChangeLogger* logger,
                                        const TPropertyFields& fields) {
  for (auto& [name, field] : fields) {
    // The look-up goes by the object's own class, so a list made for one class can serve an object
    // of another; names it does not have are skipped.
    const TPropInfo* prop = GetPropInfo(obj, name);
    if (!IsLoadable(prop)) continue;
    try {
      // The logger is told before the assignment, while the property still holds its old value.
      if (logger) logger->PropertyAssigned(obj, prop, field);
      AssignField(obj, prop, field);
    } catch (const std::exception& e) {
      LoadPropertyFailed(obj, prop->Name, e);
    }
  }
}

void TdbConverter::loadObjectFromData(TObject* obj, TDataSet* data, IRefsChangeLogger* logger,
                                      const std::string& text, const TPropertyFields& fields) {
  if (logger) logger->ItemBegins(obj, text);
  try {
    internalFields2Props(obj, data, logger, fields);
  } catch (...) {
    // If this call throws, the logger does not get ItemEnds for the object. In the other failures
    // ItemEnds is sent first and the exception then goes on.
    RethrowIfTaskTerminate();
    if (logger) logger->ItemEnds(obj);
    throw;
  }
  if (logger) logger->ItemEnds(obj);
}

TStoragePropertyFields TdbConverter::GetPropertyFieldsForStorage(TClass cls, IDBRowStorage* storage) {
  TStoragePropertyFields fields;
  if (!cls || !storage) return fields;
  for (const TPropInfo* p : GetPropList(cls)) {
    std::string name = UpperCase(p->Name);
    int index = storage->IndexOfColumn(name);
    // Keeping the property and its class beside the index lets the row loaders skip the search by
    // name when the object is of exactly that class.
    if (index >= 0) fields.push_back({name, index, p, cls});
  }
  return fields;
}

void TdbConverter::loadObjectFromStorage(TObject* obj, IDBRowStorage* storage, const TStoragePropertyFields& fields,
                                         const TArrayOfConst& row) {
  const TClass cls = obj->ClassType();
  for (const TStoragePropertyField& f : fields) {
    const int index = f.Index;
    // Every row of a load is an object of the same class: no look-up by name.
    const TPropInfo* prop = f.Owner == cls ? f.Prop : GetPropInfo(obj, f.Name);
    // A row shorter than the list expects leaves the property as it was instead of reading past
    // the end.
    if (!IsLoadable(prop) || index < 0 || static_cast<size_t>(index) >= row.size()) continue;
    try {
      const TVarRec& value = row[static_cast<size_t>(index)];
      // Text into a text property: straight from the cell, no copy between.
      if (value.VType == vtAnsiString && (prop->Kind() == tkLString || prop->Kind() == tkString)) {
        static const std::string kEmpty;
        // A null text pointer is stored as an empty string. Wide string properties do not come
        // this way but go through the general conversion.
        SetStrProp(obj, prop, value.VAnsiString ? *value.VAnsiString : kEmpty);
        continue;
      }
      GetPropConv().FromVarRec(obj, prop, value);
    } catch (const std::exception& e) {
      LoadPropertyFailed(obj, prop->Name, e);
    }
  }
}

TStoragePropertyFields TdbConverter::GetPropertyFieldsForBlock(TClass cls, const TDBRowBlock& block) {
  TStoragePropertyFields fields;
  if (!cls) return fields;
  for (const TPropInfo* p : GetPropList(cls)) {
    std::string name = UpperCase(p->Name);
    int index = block.IndexOfColumn(name);
    if (index >= 0) fields.push_back({name, index, p, cls});
  }
  return fields;
}

// The row number must be valid for the block, since only the column index is checked here. Each
// cell takes a direct path chosen by its kind, or falls out of the switch to the general
// conversion at the end.
void TdbConverter::loadObjectFromBlock(TObject* obj, const TStoragePropertyFields& fields, const TDBRowBlock& block,
                                       int row, TDBCellValue& scratch) {
  const TClass cls = obj->ClassType();
  const TDBCell* cells = block.Row(row);
  TPropConv& conv = GetPropConv();
  for (const TStoragePropertyField& f : fields) {
    const int index = f.Index;
    const TPropInfo* prop = f.Owner == cls ? f.Prop : GetPropInfo(obj, f.Name);
    if (!IsLoadable(prop) || index < 0 || index >= block.ColumnCount()) continue;
    try {
      const TDBCell& cell = cells[index];
      // Numbers go to the conversion the tagged value would reach, without
      // building and decoding it; an integer cell holds 32 bits as the
      // tagged value does.
      switch (cell.Kind) {
        case TDBCell::kText:
          // Text into a text property: one new string, taken over by the setter.
          if (prop->Kind() == tkLString || prop->Kind() == tkString) {
            SetStrProp(obj, prop, std::string(cell.TextView()));
            continue;
          }
          // Text meant for a property that is not a string leaves the switch and is converted
          // below.
          break;
        case TDBCell::kInteger: {
          // Into a 32-bit ordinal property with a typed setter: the value
          // the conversion would hand that setter.
          const int32_t value = int32_t(cell.Int);
          const TTypeKind kind = prop->Kind();
          // The typed setter may be missing, and sets and wide characters are not in this list;
          // those cases go through the converter.
          if (prop->OrdSet && (kind == tkInteger || kind == tkEnumeration || kind == tkChar))
            prop->OrdSet(*prop, obj, value);
          else
            conv.FromLongInt(obj, prop, value);
          continue;
        }
        case TDBCell::kInt64:
          conv.FromLongInt(obj, prop, cell.Int);
          continue;
        case TDBCell::kFloat:
          if (prop->FloatSet && prop->Kind() == tkFloat)
            prop->FloatSet(*prop, obj, cell.Float);
          else
            conv.FromExtended(obj, prop, cell.Float);
          continue;
        default:
          break;
      }
      // Reached by text for a non-text property and by the cell kinds without a case above.
      conv.FromVarRec(obj, prop, scratch.Of(cell));
    } catch (const std::exception& e) {
      LoadPropertyFailed(obj, prop->Name, e);
    }
  }
}

// The result follows the order of paramNames, so it can be bound by position. With names SIFR,
// NAME and the one extra name SIFR, the first value is extraValues[0] and the second is read from
// the object's NAME property. A null object is allowed when the extras cover all names.
TArrayOfConst TdbConverter::fillParams(TObject* obj, const std::vector<std::string>& extraNames,
                                       TOpenArray extraValues, const TStrings& paramNames) {
  TArrayOfConst result;
  for (int i = 0; i < paramNames.Count(); ++i) {
    const std::string& name = paramNames.Get(i);
    bool extra = false;
    size_t extraIndex = 0;
    // The comparison ignores case, and with duplicate extra names the first one wins.
    for (size_t k = 0; k < extraNames.size(); ++k)
      if (SameText(extraNames[k], name)) {
        extra = true;
        extraIndex = k;
        break;
      }
    const TPropInfo* prop = (obj && !extra) ? GetPropInfo(obj, name) : nullptr;
    // A property that is not persisted is treated as if it did not exist, so its name ends in the
    // exception below.
    if (prop && IsPersistedProp(prop)) {
      switch (prop->Kind()) {
        case tkInteger:
        case tkChar:
        case tkWChar:
        case tkEnumeration:
        case tkSet:
          // Keeps the low 32 bits of the ordinal: -1 stays -1, and 4294967295 also becomes -1.
          result.Append(VarRecInt(int32_t(uint32_t(uint64_t(GetOrdProp(obj, prop))))));
          break;
        case tkFloat: {
          long double v = GetFloatProp(obj, prop);
          result.Append(VarRecExtended(&v));
          break;
        }
        case tkString:
        case tkLString: {
          IDBBlobValuePtr blob = CreateBlobValue(GetStrProp(obj, prop));
          result.Append(VarRecInterface(blob.Get()));
          break;
        }
        case tkWString: {
          std::u16string w = GetWideStrProp(obj, prop);
          result.Append(VarRecWideString(&w));
          break;
        }
        case tkClass: {
          std::string text;
          // An object-valued property is first turned into text and then bound as a blob value, as
          // string properties are.
          GetPropConv().saveObject(obj, prop, text);
          IDBBlobValuePtr blob = CreateBlobValue(std::move(text));
          result.Append(VarRecInterface(blob.Get()));
          break;
        }
        case tkInt64: {
          int64_t v = GetInt64Prop(obj, prop);
          result.Append(VarRecInt64(&v));
          break;
        }
        default:
          AssertionFailed("TItemSaveLoadIntf.saveItem", kDbLinkModule, __LINE__);
      }
      continue;
    }
    // An extra name without a value counts as missing too: with two extra names and one value, the
    // second name throws.
    if (!extra || extraIndex >= extraValues.size())
      throw EItemsSQLSaveLoadException("No parameters data (name: " + name +
                                       ", type: " + (obj ? obj->ClassName() : std::string()) + ")");
    result.Append(extraValues[extraIndex]);
  }
  return result;
}

// ---- TdbObjectSaveLoad -------------------------------------------------------------------

void TdbObjectSaveLoad::preparedbObject(TdbLink& link, TClass cls) {
  IdbSQLRWQueriesPtr queries = GetSQLRWQueries();
  const std::string& className = cls->ClassName();
  // The work below, which includes running a query, is done once for a class; later calls end
  // here.
  if (queries->hasPreparedQueries4Class(className)) return;
  TStringList select;
  std::vector<std::string> star{"*"};
  if (queries->hasComnQueries4Class(className)) queries->getSelectQueryText(className, &star, select, false, nullptr);
  if (select.Count() == 0 || Trim(select.Text()).empty())
    throw ESQLRWException("TSQLSortCollectionProp.loadItemCustomProps: no load scripts");
  // Only the result's columns are used: parameters stay unbound (NULL).
  TIntfPtr<IDataSetLnk> result = link.OpenQuery(select, {});
  // Names and types of the columns are copied and no row is read. A data set of another type
  // leaves the list empty, and then no property matches.
  TFieldDefs columns;
  if (auto* ds = dynamic_cast<TDBDataSet*>(result->GetDataSet()))
    for (int i = 0; i < ds->FieldCount(); ++i) columns.Add(ds->Field(i)->FieldName(), ds->Field(i)->DataType());
  TPersistedProps all, props;
  GetPersistedPropList(cls, all);
  // A persisted property without a column in the result stays out of the query set: with
  // properties A, B, C and columns A, C, the set is prepared for A and C.
  for (auto& p : all)
    if (columns.IndexOf(p.first) >= 0) props.push_back(p);
  queries->prepareQueries4Class(className, props, columns);
}

namespace {
// The names come from the statement itself, so each statement gets a parameter list in its own
// order. The count is handed back so that the caller can tell a statement without parameters.
TArrayOfConst FillFor(TdbLink& link, TObject* obj, const TStrings& sql, const TKeyValues& keys, int& count) {
  TStringList names;
  count = link.GetParamNames(sql, names);
  return TdbConverter::fillParams(obj, keys.Names, keys.Values, names);
}
}  // namespace

// No transaction is started here. A caller that needs the row and the handlers' data to stand or
// fall together must open one first.
void TdbObjectSaveLoad::savedbObject(TdbLink& link, TObject* obj, const TKeyValues& keys) {
  preparedbObject(link, obj->ClassType());
  TStringList update, insert;
  GetSQLRWQueries()->getInsertUpdateQueryText(obj->ClassName(), update, insert);
  int count = 0, changed = 0;
  TArrayOfConst params = FillFor(link, obj, update, keys, count);
  // An update text without parameters is not run; changed stays 0 and the insert follows.
  if (count > 0) changed = link.ExecQuery(update, params);
  if (changed <= 0) {
    params = FillFor(link, obj, insert, keys, count);
    link.ExecQuery(insert, params);
  }
  // The update has already run by now, so undoing it is up to the caller's transaction.
  if (changed > 1)
    AssertionFailed("TdbObjectSaveLoad.savedbObject: Update more than one record for " + obj->ClassName() + ": " +
                        update.Text(),
                    kDbLinkModule, __LINE__);
  // The handlers run after the object's own row is written, slot 0 before slot 1.
  for (int slot = 0; slot < kCustomPropSlots; ++slot)
    if (ICustomPropSaveLoadPtr h = GetCustomPropSaveLoad(slot)) h->SaveProps(link, obj);
}

// The class is passed separately, so obj may be null if the keys cover the parameters of the
// DELETE text.
void TdbObjectSaveLoad::deletedbObject(TdbLink& link, TClass cls, TObject* obj, const TKeyValues& keys) {
  preparedbObject(link, cls);
  TStringList del;
  GetSQLRWQueries()->getDeleteQueryText(cls->ClassName(), del);
  int count = 0;
  TArrayOfConst params = FillFor(link, obj, del, keys, count);
  // Without parameters nothing would tie the statement to one object's row, so it is not run.
  if (count > 0) link.ExecQuery(del, params);
}

// ---- handler slots -------------------------------------------------------------------------

namespace {
platform::TMutex gSlotLock;
// The array is built on the first call. Callers must hold gSlotLock for as long as they use the
// returned reference.
std::array<ICustomPropSaveLoadPtr, kCustomPropSlots>& CustomPropSlots() REQUIRES(gSlotLock) {
  static std::array<ICustomPropSaveLoadPtr, kCustomPropSlots> slots GUARDED_BY(gSlotLock);
  return slots;
}
}  // namespace

// A null handler empties the slot. A bad slot number fails an assertion here, while
// GetCustomPropSaveLoad answers it with null.
void SetCustomPropSaveLoad(int slot, ICustomPropSaveLoadPtr handler) {
  QV_ASSERT(slot >= 0 && slot < kCustomPropSlots, kDbLinkModule, "SetCustomPropSaveLoad: bad slot");
  platform::TLockGuard g(gSlotLock);
  CustomPropSlots()[static_cast<size_t>(slot)] = std::move(handler);
}

ICustomPropSaveLoadPtr GetCustomPropSaveLoad(int slot) {
  if (slot < 0 || slot >= kCustomPropSlots) return nullptr;
  platform::TLockGuard g(gSlotLock);
  // Returns a counted reference of its own, so the caller can use the handler after the lock is
  // released, even if the slot is changed meanwhile.
  return CustomPropSlots()[static_cast<size_t>(slot)];
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EItemsSQLSaveLoadException)
QV_CLASS_IMPL(EDBLinkException)
}  // namespace qv
