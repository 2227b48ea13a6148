/*
 * Moves single items, their blobs, generated numbers and collection versions between memory and
 * the database behind one link, and passes whole collection loads on to TSQLCollectionRW. Saving
 * an item or a blob runs between TryStartTransaction and CommitTransaction, with
 * RollbackAfterFailure on an error, and the transaction manager's mutex is held for that span. A
 * reload goes from UpdateItemFromDB through its rows to ReadItemFromDBLocked, which works under
 * the collection's exclusive lock. Generator numbers are cached and stepped under FGeneratorLock.
 * BegLoading and EndLoading enclose a bulk load and must be called as a pair.
 */
#include "db/sqlrefs/itemsaveload.h"

#include <charconv>

#include "base/errors/coded.h"
#include "base/netstream/comprw.h"
#include "base/object/assertion.h"
#include "base/object/textutils.h"
#include "base/tasks/tasks.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/sqlrefs_text.h"
#include "refs/model/exceptclass.h"
#include "platform/clock.h"
#include "platform/sysobj.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

constexpr const char* kItemSaveLoadModule = "itemsaveload";

// Matches the prefix at the start of the name, and in this case only. For such names ReadBlob
// reports success with empty data and BlobSize reports 0, both without a query.
bool IsUDBBlobName(const std::string& name) { return name.rfind("BLST_", 0) == 0; }

// Doubles the quotes inside the text: O'Neil becomes 'O''Neil'. The result is used for log
// messages here, not for SQL.
std::string QuotedStr(const std::string& s) {
  std::string r = "'";
  for (char ch : s) {
    if (ch == '\'') r += '\'';
    r += ch;
  }
  return r + "'";
}

// Reads 64 bits where the field can give them; a field of another type is read through AsInteger.
int64_t FieldInt64(TField* f) {
  if (auto* db = dynamic_cast<TDBField*>(f)) return db->AsLargeInt();
  return f->AsInteger();
}

std::string CodeOf(TReferentItem* item) { return item->CodeText(); }

// An item outside a collection gives an empty caption, so that an error about it can still be
// logged.
std::string CaptionOf(TReferentItem* item) {
  TReferentCollection* c = item->Collection();
  return c ? c->GetCaption() : std::string();
}

// The parameter values of a reload as the not-found message lists them.
std::string ParamsText(TOpenArray params) {
  std::string text;
  for (size_t i = 0; i < params.size(); ++i) {
    // Values are separated and not ended by semicolons: an integer 5 and the text abc give
    // 5;'abc'.
    if (i) text += ";";
    const TVarRec& v = params[i];
    switch (DBParamKind(v)) {
      case vrkText:
      case vrkWideText:
        text += QuotedStr(VarRecToStr(v));
        break;
      case vrkInteger:
        text += std::to_string(VarRecToInt64(v));
        break;
      case vrkFloat:
        text += FloatToStr(VarRecToExtended(v));
        break;
      case vrkInterface: {
        IInterface* intf = VarRecInterfaceValue(v);
        auto* blob = dynamic_cast<IDBBlobValue*>(intf);
        if (blob) {
          std::string s = blob->AsString();
          // Text of 21 bytes or more is cut to its first 15 and three dots, while 20 bytes are
          // shown whole, so a blob cannot flood the log.
          if (s.size() >= 21) s = s.substr(0, 15) + "...";
          text += "Blob: " + QuotedStr(s);
        } else {
          text += "<unknown interface value>";
        }
        // Gives back the reference obtained above. It comes last because blob points into the same
        // object.
        if (intf) intf->_Release();
        break;
      }
      default:
        text += FormatText("<unknown param type %d>", int(v.VType));
    }
  }
  return text;
}

// The whole key must be a decimal number: "12" gives 12, while an empty key, "12x", " 12" or a
// number too large for 64 bits throws.
int64_t GeneratorNumber(const std::string& key) {
  int64_t g = 0;
  auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), g);
  if (key.empty() || ec != std::errc() || end != key.data() + key.size())
    throw EItemsSQLSaveLoadException("'" + key + "' is not a generator number");
  return g;
}

}  // namespace

TItemSaveLoadIntf::TItemSaveLoadIntf(IQVDBIntfHolderPtr holder, bool withVersionTable,
                                     ILoadFilterProviderPtr filterProvider, const std::string& db)
    : FLink(std::make_unique<TdbLink>(std::move(holder), db)),
      FWithVersionTable(withVersionTable),
      FFilterProvider(std::move(filterProvider)) {}

TItemSaveLoadIntf::~TItemSaveLoadIntf() = default;

bool TItemSaveLoadIntf::IsAlias(const std::string& name) const { return SameText(FLink->Alias(), name); }

// The handler slots belong to the whole process, so the logger set here also applies to other
// users of these handlers. A handler registered later does not get it from this call.
void TItemSaveLoadIntf::SetChangeLogger(TIntfPtr<IRefsChangeLogger> logger) {
  FChangeLogger = logger;
  for (int slot = 0; slot < kCustomPropSlots; ++slot)
    if (ICustomPropSaveLoadPtr h = GetCustomPropSaveLoad(slot)) h->SetChangeLogger(logger);
}

// ---- blob parts ------------------------------------------------------------------------

bool TItemSaveLoadIntf::ReadBlob(TReferentItem* item, const std::string& name, std::string& data) {
  // Cleared first, so that a missing row or a null column leaves the output empty. A result of
  // true means that the row was found, not that the blob has content.
  data.clear();
  if (IsUDBBlobName(name)) return true;
  TStringList sql;
  std::vector<std::string> column{name};
  GetSQLRWQueries()->getSelectQueryText(item->ClassName(), &column, sql, false, nullptr);
  // Narrows the class's select to one item. The appended AND needs a select text that already has
  // a WHERE clause.
  sql.Add("AND DATABASEITEMID = ?");
  TIntfPtr<IDataSetLnk> result = FLink->OpenQuery(sql, TArrayOfConst{item->GetIdent()});
  TDataSet* ds = result->GetDataSet();
  ds->First();
  if (ds->Eof()) {
    LogRefError(402, "Can not load Blob from collection %s, record for item %s(%s) is not found",
               {CaptionOf(item), item->Name(), CodeOf(item)});
    return false;
  }
  TField* f = ds->FindField(name);
  if (f && !f->IsNull()) data = f->AsString();
  return true;
}

// The length is computed in the database, so the blob itself is not fetched. Returns -1 when the
// item has no row and 0 when the column is null.
int32_t TItemSaveLoadIntf::BlobSize(TReferentItem* item, const std::string& name) {
  if (IsUDBBlobName(name)) return 0;
  TStringList sql;
  // The alias gives the computed column the blob's own name, under which FindField looks for it
  // below.
  std::vector<std::string> column{"LENGTH(" + name + ") AS " + name};
  GetSQLRWQueries()->getSelectQueryText(item->ClassName(), &column, sql, false, nullptr);
  sql.Add("AND DATABASEITEMID = ?");
  TIntfPtr<IDataSetLnk> result = FLink->OpenQuery(sql, TArrayOfConst{item->GetIdent()});
  TDataSet* ds = result->GetDataSet();
  ds->First();
  if (ds->Eof()) return -1;
  TField* f = ds->FindField(name);
  if (!f || f->IsNull()) return 0;
  return f->AsInteger();
}

bool TItemSaveLoadIntf::WriteBlob(TReferentItem* item, const std::string& name, const std::string& data) {
  TStringList sql, names;
  std::vector<std::string> column{name};
  GetSQLRWQueries()->getUpdateQueryText(item->ClassName(), &column, sql);
  // Without parameters there is no update to run for this column, and the method ends before a
  // transaction is opened.
  if (FLink->GetParamNames(sql, names) <= 0) return false;
  TryStartTransaction(kWriteTimeoutMs, true, true);
  int changed = 0;
  try {
    TReferentCollection* c = item->Collection();
    TRefDataVersion v = c ? c->DataVersion : 0;
    // The blob record and the collection get the same new version: if the collection is at 41,
    // both are written as 42. Without a collection the blob record gets number 0 and version 1,
    // and no collection version is written.
    AddWritedBlobInfo(c ? c->Number() : 0, item->GetIdent(), v + 1, name);
    IDBBlobValuePtr blob = CreateBlobValue(data);
    // Names and values are matched by position, so both lists must be extended in the same order.
    // When stamping is on, the value list is built anew with the stamp in third place, like
    // RECSTAMP among the names.
    std::vector<std::string> extraNames{"SIFR", name};
    TArrayOfConst extra{item->GetIdent(), static_cast<IInterface*>(blob.Get())};
    if (FStamping) {
      extraNames.push_back("RECSTAMP");
      // The stamp is the current transaction's GUID, so it must be read after the transaction has
      // started.
      extra = TArrayOfConst{item->GetIdent(), static_cast<IInterface*>(blob.Get()), FLink->GetRecStamp()};
    }
    TArrayOfConst params = TdbConverter::fillParams(item, extraNames, extra, names);
    changed = FLink->ExecQuery(sql, params);
    if (c) WriteVersion(c, v + 1);
    CommitTransaction();
  } catch (...) {
    RethrowIfTaskTerminate();
    // Errors of the rollback are swallowed inside this call, so the throw below raises the
    // original failure.
    RollbackAfterFailure();
    throw;
  }
  // A missing row is no exception: the transaction has been committed by now, and the caller
  // learns of it from the result.
  if (changed <= 0)
    LogRefError(403, "Can not store Blob in collection %s, record for item %s(%s) is not found",
               {CaptionOf(item), item->Name(), CodeOf(item)});
  return changed > 0;
}

// Records which version last wrote a blob, with an update first and an insert if no row matched.
// It opens no transaction itself; WriteBlob calls it inside its own, so the record is undone when
// the blob write fails.
void TItemSaveLoadIntf::AddWritedBlobInfo(int32_t refNo, int32_t ident, TRefDataVersion version,
                                          const std::string& name) {
  if (!FWithVersionTable) return;
  // The statement compares with UPPER(BLOBNAME), so the value must be in upper case as well; a
  // blob named photo is recorded as PHOTO.
  std::string upper = UpperCase(name);
  try {
    // Both statements name their parameters in this order, which lets one list serve the update
    // and the insert.
    TArrayOfConst params{static_cast<int64_t>(version), refNo, ident, upper};
    int changed = FLink->ExecQuery(
        sqlrefs::StatementLines("UPDATE [DBSYNCINTBLOBS] SET DATAVERSION=:DataVersion WHERE REFNO = :RefNo AND IDENT=:ItemID AND "
              "UPPER(BLOBNAME)=:BlobName"),
        params);
    if (changed <= 0)
      FLink->ExecQuery(sqlrefs::StatementLines("INSERT INTO [DBSYNCINTBLOBS] (DATAVERSION, REFNO, IDENT, BLOBNAME) VALUES "
                             "(:DataVersion, :RefNo, :ItemID, :BlobName)"),
                       params);
  } catch (const std::exception& e) {
    LogRefArea(33, "TItemSaveLoadIntf.AddWritedBlobInfo %d(%d).%s: %s(%s)",
               {refNo, ident, upper, ExceptionClassOf(e), std::string(e.what())});
    // The failure is logged and still passed on, so that WriteBlob rolls back.
    throw;
  }
}

// ---- generators --------------------------------------------------------------------------

int64_t TItemSaveLoadIntf::GeneratorOf(TReferentCollection* collection) {
  int32_t number = collection ? collection->Number() : 0;
  // Generator 1 is the default: for no collection, for collection number 0, and below for a
  // missing row or a null GENERATOR.
  if (number == 0) return 1;
  // Held during the query as well, so two threads asking for the same collection do not both run
  // it.
  platform::TLockGuard g(FGeneratorLock);
  auto it = FGeneratorCache.find(number);
  if (it != FGeneratorCache.end()) return it->second;
  TIntfPtr<IDataSetLnk> result =
      FLink->OpenQuery(sqlrefs::StatementLines("SELECT [GENERATOR] FROM REFTABLES WHERE [SIFR] = :SIFR"), TArrayOfConst{number});
  TDataSet* ds = result->GetDataSet();
  ds->First();
  int64_t generator = 1;
  if (!ds->Eof()) {
    TField* f = ds->FindField("GENERATOR");
    if (f && !f->IsNull()) generator = FieldInt64(f);
  }
  // The default is cached too. Once an entry exists, a later change in REFTABLES is not noticed by
  // this method.
  FGeneratorCache[number] = generator;
  return generator;
}

// GeneratorOf has released the lock before GenerateValue takes it, so the two do not nest. The
// number is narrowed to 32 bits, so the generator's values must fit that range.
int32_t TItemSaveLoadIntf::GenerateID(TReferentCollection* collection) {
  return static_cast<int32_t>(GenerateValue(GeneratorOf(collection)));
}

int64_t TItemSaveLoadIntf::GenerateValue(int64_t generator) {
  platform::TLockGuard g(FGeneratorLock);
  return GenerateValueLocked(generator);
}

// The caller must hold FGeneratorLock, because the value is read and raised in two separate
// statements. With 41 stored, the select gives 42, the update stores 42, and 42 is returned.
int64_t TItemSaveLoadIntf::GenerateValueLocked(int64_t generator) {
  TIntfPtr<IDataSetLnk> result =
      FLink->OpenQuery(sqlrefs::StatementLines("SELECT [VALUE] + 1 AS [VALUE] FROM [GENERATORS] WHERE [SIFR] = :SIFR"),
                       TArrayOfConst{generator});
  TDataSet* ds = result->GetDataSet();
  int rows = ds->RecordCount();
  // Generators above 9999 are created on first use: the first call stores and returns 1, the next
  // returns 2. Lower numbers must already have their row, or the assertion below fails.
  if (generator > 9999 && rows == 0) {
    FLink->ExecQuery(sqlrefs::StatementLines("INSERT INTO [GENERATORS] (SIFR, VALUE) values (:SIFR, :VALUE)"),
                     TArrayOfConst{generator, 1});
    return 1;
  }
  QV_ASSERT(rows == 1, kItemSaveLoadModule, FormatText("TItemSaveLoadIntf.generateID (%d)", int(generator)));
  ds->First();
  int64_t value = FieldInt64(ds->FindField("VALUE"));
  // Closes the result before the same table is updated.
  result = nullptr;
  FLink->ExecQuery(sqlrefs::StatementLines("UPDATE [GENERATORS] SET [VALUE] = [VALUE] + 1 WHERE [SIFR] = :SIFR"),
                   TArrayOfConst{generator});
  return value;
}

// Gives a number back if it is still the last one handed out, and returns the value that is then
// stored. With 42 stored, giving back 42 stores and returns 41.
int64_t TItemSaveLoadIntf::RollbackGeneratorValue(int64_t generator, int64_t value) {
  platform::TLockGuard g(FGeneratorLock);
  TIntfPtr<IDataSetLnk> result = FLink->OpenQuery(
      sqlrefs::StatementLines("SELECT [VALUE] AS [VALUE] FROM [GENERATORS] WHERE [SIFR] = :SIFR"), TArrayOfConst{generator});
  TDataSet* ds = result->GetDataSet();
  int rows = ds->RecordCount();
  // Unlike GenerateValueLocked, this does not create a missing row, whatever the generator number.
  if (rows == 0) RaiseRefError(672, "Record \"%d\" is not found in table Generators", {generator});
  QV_ASSERT(rows == 1, kItemSaveLoadModule,
            FormatText("TItemSaveLoadIntf.RollbackGeneratorValue (%d, %d)", int(generator), int(value)));
  ds->First();
  int64_t stored = FieldInt64(ds->FindField("VALUE"));
  result = nullptr;
  // Another number has been taken since, for example 43 is stored and 42 is given back. Lowering
  // the value would hand out 43 twice, so it stays.
  if (stored != value) return stored;
  FLink->ExecQuery(sqlrefs::StatementLines("UPDATE [GENERATORS] SET [VALUE] = :VALUE WHERE [SIFR] = :SIFR"),
                   TArrayOfConst{value - 1, generator});
  return value - 1;
}

// The next generated number will be value + 1. The count of changed rows is not looked at, so a
// generator without a row stays absent and no error is raised.
void TItemSaveLoadIntf::SetGeneratorValue(int64_t generator, int64_t value) {
  platform::TLockGuard g(FGeneratorLock);
  FLink->ExecQuery(sqlrefs::StatementLines("UPDATE [GENERATORS] SET [VALUE] = :VALUE WHERE [SIFR] = :SIFR"),
                   TArrayOfConst{value, generator});
}

// The key is parsed before any SQL runs, so a malformed one throws without touching the table; the
// same holds for the two methods below.
void TItemSaveLoadIntf::generateID(const std::string& generatorKey, int64_t& value) {
  value = GenerateValue(GeneratorNumber(generatorKey));
}

// The stored value that the numeric overload returns is dropped, so a caller of this one cannot
// tell whether the number was taken back.
void TItemSaveLoadIntf::RollbackGeneratorValue(const std::string& generatorKey, int64_t value) {
  RollbackGeneratorValue(GeneratorNumber(generatorKey), value);
}

void TItemSaveLoadIntf::SetGeneratorValue(const std::string& generatorKey, int64_t value) {
  SetGeneratorValue(GeneratorNumber(generatorKey), value);
}

// ---- data versions ---------------------------------------------------------------------------

TRefDataVersion TItemSaveLoadIntf::ReadVersion(TReferentCollection* collection, TRefDataVersion current) {
  // Without a version table the caller's own value comes back unchanged.
  if (!FWithVersionTable) return current;
  const TVersionTableInfo v = GetVersionTableInfo();
  std::string table = UpperCase(CollectionTableName(collection));
  try {
    // Names of tables and columns cannot be bound as parameters, so they are built into the text;
    // the collection's table name is a value and is bound.
    TIntfPtr<IDataSetLnk> result = FLink->OpenQuery(
        sqlrefs::StatementLines("SELECT * FROM " + BracketIdent(v.TableName) + " WHERE UPPER(" + BracketIdent(v.TableNameColumn) +
              ") = :TABLENAME"),
        TArrayOfConst{table});
    TDataSet* ds = result->GetDataSet();
    ds->First();
    // A collection that has no row yet is at version 0, as is one whose version is null.
    if (ds->Eof()) return 0;
    TField* f = ds->FindField(v.VersionColumn);
    return f && !f->IsNull() ? static_cast<TRefDataVersion>(f->AsInteger()) : 0;
  } catch (const std::exception& e) {
    LogRefArea(33, "TItemSaveLoadIntf.GetVersion %s %s(%s)", {table, ExceptionClassOf(e), std::string(e.what())});
    throw;
  }
}

// Writes the given version without comparing it with the stored one, so raising it is the caller's
// task. The update is tried first and the insert covers a collection without a row; both take the
// same two parameters in the same order.
void TItemSaveLoadIntf::WriteVersion(TReferentCollection* collection, TRefDataVersion version) {
  if (!FWithVersionTable) return;
  const TVersionTableInfo v = GetVersionTableInfo();
  std::string table = UpperCase(CollectionTableName(collection));
  try {
    TArrayOfConst params{static_cast<int64_t>(version), table};
    int changed = FLink->ExecQuery(sqlrefs::StatementLines("UPDATE " + BracketIdent(v.TableName) + " SET " + v.VersionColumn +
                                         " = :NewVersion WHERE UPPER(" + BracketIdent(v.TableNameColumn) +
                                         ") = :TableName"),
                                   params);
    if (changed <= 0)
      FLink->ExecQuery(sqlrefs::StatementLines("INSERT INTO " + BracketIdent(v.TableName) + " (" + v.VersionColumn + ", " + v.TableNameColumn +
                             ") VALUES (:NewVersion, :TableName)"),
                       params);
  } catch (const std::exception& e) {
    LogRefArea(33, "TItemSaveLoadIntf.SetVersion %s %s(%s)", {table, ExceptionClassOf(e), std::string(e.what())});
    throw;
  }
}

// ---- bulk loading ------------------------------------------------------------------------------

void TItemSaveLoadIntf::BegLoading(TReferentCollection*) {
  // Comes before the transaction, so a read only alias throws while there is nothing to undo. If
  // the transaction then fails to start, the task is ended here; after a success that is left to
  // EndLoading.
  FLink->TaskInit("SAVECOLL");
  try {
    FLink->GetTransactionManager()->StartTransaction(true, "TItemSaveLoadIntf.BegLoading", false);
  } catch (...) {
    RethrowIfTaskTerminate();
    FLink->TaskDone("SAVECOLL");
    throw;
  }
}

void TItemSaveLoadIntf::EndLoading(int32_t outcome) {
  // Any outcome but success rolls back, so that no transaction stays open on
  // the thread.
  try {
    IDBTransactionManagerPtr manager = FLink->GetTransactionManager();
    // Outcome 0 commits and other values roll back. The task is ended after either, and also when
    // the commit or rollback itself fails with an ordinary error.
    if (outcome == 0) {
      manager->Commit();
    } else {
      LogRefArea(33, "TItemSaveLoadIntf.EndLoading: outcome %d, the bulk load is rolled back", {outcome});
      manager->Rollback();
    }
  } catch (...) {
    RethrowIfTaskTerminate();
    FLink->TaskDone("SAVECOLL");
    throw;
  }
  FLink->TaskDone("SAVECOLL");
}

// ---- items ---------------------------------------------------------------------------------------

void TItemSaveLoadIntf::ReadItem(TReferentItem* item) {
  // Reads the row straight into the given item. Neither the collection's exclusive lock nor its
  // indices are handled here, in contrast to ReadItemFromDB.
  TStringList sql;
  std::vector<std::string> star{"*"};
  GetSQLRWQueries()->getSelectQueryText(item->ClassName(), &star, sql, false, nullptr);
  sql.Add("AND DATABASEITEMID = ?");
  TIntfPtr<IDataSetLnk> result = FLink->OpenQuery(sql, TArrayOfConst{item->GetIdent()});
  TDataSet* ds = result->GetDataSet();
  ds->First();
  if (ds->Eof()) {
    LogRefError(402, "Can not load item from collection %s, record for item %s(%s) is not found",
               {CaptionOf(item), item->Name(), CodeOf(item)});
    // A missing row is logged and not thrown; the item keeps the values it had.
    return;
  }
  // The fields point into the open result, so result must stay alive until the item is loaded.
  TPropertyFields fields = TdbConverter::GetPropertyFields(item->ClassType(), ds);
  TSQLCollectionRW::loadItemFromData(*FLink, item, FChangeLogger.Get(), fields, ds);
}

// Reloads the rows that match the condition. A row marked deleted, or one that the load filter now
// leaves out, drops its item from memory; other rows are loaded into the collection one by one.
void TItemSaveLoadIntf::UpdateItemFromDB(TReferentCollection* collection, const std::string& condition,
                                         TRefDataVersion version, TOpenArray params) {
  const std::string className = CollectionItemClassName(collection);
  TStringList sql, conditions;
  conditions.SetText(condition);
  // A row the load filter leaves out is not taken by a reload either.
  const bool filtered = FFilterProvider && FFilterProvider->HasLoadCondition(collection->Name());
  if (filtered) {
    ILoadConditionPtr extra = CreateLoadCondition();
    FFilterProvider->AddLoadCondition(collection->Name(), *extra);
    conditions.AddStrings(extra->Conditions());
  }
  std::vector<std::string> star{"*"};
  GetSQLRWQueries()->getSelectQueryText(className, &star, sql, true, &conditions);
  // An item whose row is marked deleted, or no longer passes the load
  // filter, leaves the collection (unless it is being edited here).
  auto drop = [&](TReferentItem* item) {
    if (!item->IsEditing() && !item->IsInRPC()) {
      try {
        // The logger hears of the deletion first, while the item is still in the collection.
        if (FChangeLogger) FChangeLogger->ItemDeleted(item);
        collection->DeleteItem(item, true, std::string(), true, version);
      } catch (const std::exception& e) {
        // A failed deletion is logged and goes no further, so the remaining rows of the reload are
        // still handled.
        LogRefError(742, "TItemSaveLoadIntf.UpdateItemFromDB: CheckDelete %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
      }
    } else {
      LogRefError(416, "Deletion notification received in collection %s, while item %s(%s) was being updated",
                 {collection->GetCaption(), item->Name(), CodeOf(item)});
      // An item being edited or in a remote call is not removed; the collection is notified of the
      // deletion instead.
      collection->NotifyBefore(item->GetIdent(), item, 0, nullptr, 2, nDeleted);
    }
  };
  auto loadedItemOf = [&](TDataSet* data) -> TReferentItem* {
    TField* idField = data->FindField("DATABASEITEMID");
    // Gives null when the result has no id column or the item is not in memory; there is nothing
    // to drop then.
    return idField ? collection->FindItem(idField->AsInteger()) : nullptr;
  };
  TIntfPtr<IDataSetLnk> result = FLink->OpenQuery(sql, params);
  TDataSet* ds = result->GetDataSet();
  ds->First();
  if (ds->Eof() && filtered) {
    // The row may still be there, now outside this station's filter: a
    // whole load would not have its item, so the reload drops it too.
    TStringList plain, plainConditions;
    // The same condition, this time without the filter's lines.
    plainConditions.SetText(condition);
    GetSQLRWQueries()->getSelectQueryText(className, &star, plain, true, &plainConditions);
    TIntfPtr<IDataSetLnk> unfiltered = FLink->OpenQuery(plain, params);
    TDataSet* all = unfiltered->GetDataSet();
    bool found = false;
    for (all->First(); !all->Eof(); all->Next()) {
      found = true;
      if (TReferentItem* item = loadedItemOf(all)) drop(item);
    }
    // The row exists and is merely filtered out, so the "not found" report below would be wrong.
    if (found) return;
  }
  if (ds->Eof()) {
    // With a filter in force a missing row can be normal, so it is then reported only in sync mode
    // 3; without a filter it is reported in each mode.
    if (collection->SyncMode == 3 || !filtered) {
      if (params.size() > 0)
        LogRefError(402, "Can not load or update item from collection %s, record is not found (condition: %s, params: %s)",
                   {collection->GetCaption(), condition, ParamsText(params)});
      else
        LogRefError(402, "Can not load or update item from collection %s, record is not found (condition: %s)",
                   {collection->GetCaption(), condition});
    }
    return;
  }
  const int records = ds->RecordCount();
  int record = 0;
  for (; !ds->Eof(); ds->Next()) {
    // Counted before the status check, so the number in a log line is the position in the result
    // with deleted rows included.
    ++record;
    TField* status = ds->FindField("DBSTATUS");
    // A status of -1 marks a deleted row. A result without this column, or with a null in it,
    // counts as a live row.
    if (status && !status->IsNull() && status->AsInteger() == -1) {
      if (TReferentItem* item = loadedItemOf(ds)) drop(item);
      continue;
    }
    ReadItemFromDBLocked(collection, ds, version, record, records);
  }
}

// The data set must already stand on the row to read; its position and row count serve the log
// message of a failure.
void TItemSaveLoadIntf::ReadItemFromDB(TReferentCollection* collection, TDataSet* data, TRefDataVersion version) {
  ReadItemFromDBLocked(collection, data, version, data->RecNo(), data->RecordCount());
}

void TItemSaveLoadIntf::ReadItemFromDBLocked(TReferentCollection* collection, TDataSet* data,
                                             TRefDataVersion version, int record, int records) {
  collection->EnterExclusive(false, "TItemSaveLoadIntf.ReadItemFromDB");
  struct TLeave {
    TReferentCollection* C;
    // Releases the lock on each way out, including the early return and a rethrown exception. The
    // guard is made after EnterExclusive, so a failed entry is not answered with a leave.
    ~TLeave() { C->LeaveExclusive(); }
  } leave{collection};
  TSourceIdentSet none;
  TField* idField = data->FindField("DATABASEITEMID");
  // Must be found out before makeItemFromData, because afterwards a new item could not be told
  // from one that was already loaded.
  bool existed = idField && !idField->IsNull() && collection->FindItem(idField->AsInteger()) != nullptr;
  // In spite of its name, the set is filled when the item was already in the collection; for a new
  // item it stays empty.
  if (idField && existed) none.insert(idField->AsInteger());
  TReferentItem* item = TSQLCollectionRW::makeItemFromData(collection, data, none);
  if (!item) return;
  // Keeps the item alive until the method ends, even if the collection lets go of it during the
  // reload.
  TIntfPtr<IReferentItem> hold(item);
  bool isNew = !existed;
  // The item leaves the indices before its values change and is put back afterwards, on success
  // and on failure, so that no index entry refers to old values.
  collection->RemoveFromIndices(item);
  bool wasStale = item->HasFlag(rifStale);
  item->SetFlag(rifStale, false);
  try {
    TIdentItem* entry = item;
    if (collection->LoadingCanModify(entry, false)) {
      // The item is taken again from entry, so if LoadingCanModify put another object there, that
      // one is loaded and indexed.
      item = static_cast<TReferentItem*>(entry);
      bool changed = true;
      try {
        std::string before;
        // The comparison writes the whole item out as text twice, so it is made just for an item
        // that existed, in a collection with storage and a provider. In other cases the item is
        // reported as changed.
        bool compare = existed && collection->HasStorage(nullptr) && collection->Provider() != nullptr;
        if (compare) before = ObjectToNetString(item);
        TPropertyFields fields = TdbConverter::GetPropertyFields(item->ClassType(), data);
        TSQLCollectionRW::loadItemFromData(*FLink, item, FChangeLogger.Get(), fields, data);
        // Equal text before and after means that the reload brought nothing new, and ItemLoaded is
        // told so.
        if (compare) changed = ObjectToNetString(item) != before;
        collection->ItemLoaded(item, isNew, changed);
      } catch (...) {
        RethrowIfTaskTerminate();
        bool reraise = true;
        // The collection may clear reraise. The failure then ends here and the method goes on as
        // after a normal load.
        collection->LoadingException(item, isNew, reraise);
        if (reraise) throw;
      }
    } else {
      // The item is being edited here: it keeps its state and is marked stale.
      wasStale = wasStale || item->HasFlag(rifStale);
    }
    // The item may have left the collection while it was loaded, and must not come back into its
    // indices then.
    if (item->GetCollection() == collection) collection->AddToIndices(item);
  } catch (const std::exception& e) {
    if (item->GetCollection() == collection) collection->AddToIndices(item);
    LogRefError(741, "TItemSaveLoadIntf.ReadItemFromDB %s(%s)", {ExceptionClassOf(e), std::string(e.what())});
    LogRefArea(33, "TItemSaveLoadIntf.ReadItemFromDB from record %d/%d for %s",
               {record, records, collection->GetDescription()});
    if (wasStale) item->SetFlag(rifStale, true);
    throw;
  }
  if (wasStale) item->SetFlag(rifStale, true);
  // Reached only if the row raised no error, so a failed reload does not move the collection to
  // the new version. Version 0 means that there is none to set.
  if (version != 0 && collection->Synchronised) collection->SetDataVersion(version);
}

void TItemSaveLoadIntf::PrepareQueries(TReferentItem* item) {
  // An item class whose collection was never loaded gets its table's
  // default set, as a load would give it.
  IdbSQLRWQueriesPtr queries = GetSQLRWQueries();
  if (!queries->hasComnQueries4Class(item->ClassName()))
    dbSetDefaultQueries4Class(item->ClassName(), CollectionTableName(item->Collection()), FStamping);
  // The default queries must be in place first, since preparedbObject throws for a class without a
  // select text.
  TdbObjectSaveLoad::preparedbObject(*FLink, item->ClassType());
}

// Updates the item's row or inserts it if no row matched, then runs the custom property handlers
// and writes the version, all in one transaction. An item without a collection or with ident 0 is
// ignored without an error.
void TItemSaveLoadIntf::saveItem(TReferentItem* item) {
  TReferentCollection* c = item->Collection();
  if (!c || item->GetIdent() == 0) return;
  PrepareQueries(item);
  TStringList update, insert, names;
  GetSQLRWQueries()->getInsertUpdateQueryText(item->ClassName(), update, insert);
  // An update text without parameters means that nothing is saved, neither by insert nor by the
  // handlers; no transaction has been opened yet.
  if (FLink->GetParamNames(update, names) <= 0) return;
  TryStartTransaction(kWriteTimeoutMs, true, true);
  try {
    TKeyValues keys;
    keys.Add("SIFR", TConstArg(item->GetIdent()).Rec());
    // Has to follow the start of the transaction, whose GUID it is.
    if (FStamping) keys.Add("RECSTAMP", TConstArg(FLink->GetRecStamp()).Rec());
    TArrayOfConst params = TdbConverter::fillParams(item, keys.Names, keys.Values, names);
    int changed = FLink->ExecQuery(update, params);
    if (changed <= 0) {
      TStringList insertNames;
      FLink->GetParamNames(insert, insertNames);
      // The insert can name other parameters, or the same in another order, so its values are
      // gathered anew.
      FLink->ExecQuery(insert, TdbConverter::fillParams(item, keys.Names, keys.Values, insertNames));
    }
    // Runs inside the transaction, so a failing handler also undoes the item's own row.
    for (int slot = 0; slot < kCustomPropSlots; ++slot)
      if (ICustomPropSaveLoadPtr h = GetCustomPropSaveLoad(slot)) h->SaveProps(*FLink, item);
    // Raises the stored version by one: 7 becomes 8, and a collection without a row gets 1. A
    // synchronised collection, or one being destroyed, is left alone.
    if (!c->Synchronised && !c->IsDestroying()) WriteVersion(c, ReadVersion(c, 0) + 1);
    CommitTransaction();
  } catch (...) {
    RethrowIfTaskTerminate();
    RollbackAfterFailure();
    throw;
  }
}

// Returns the number of rows changed, or -1 if no statement was run. It opens no transaction and
// calls no handlers, so a caller that needs the deletion to be part of a larger unit must start
// the transaction itself.
int32_t TItemSaveLoadIntf::DeleteItem(TReferentItem* item) {
  if (!item->Collection() || item->GetIdent() == 0) return -1;
  PrepareQueries(item);
  TStringList sql, names;
  GetSQLRWQueries()->getDeleteQueryText(item->ClassName(), sql);
  if (sql.Count() == 0 || FLink->GetParamNames(sql, names) <= 0) return -1;
  TKeyValues keys;
  keys.Add("SIFR", TConstArg(item->GetIdent()).Rec());
  if (FStamping) keys.Add("RECSTAMP", TConstArg(FLink->GetRecStamp()).Rec());
  return FLink->ExecQuery(sql, TdbConverter::fillParams(item, keys.Names, keys.Values, names));
}

bool TItemSaveLoadIntf::LoadCollectionWith(TReferentCollection* collection, ILoadCondition* condition) {
  // Holds a reference of its own for the length of the load. The provider's conditions are added
  // to the object passed in, so the caller's condition is changed by the call.
  ILoadConditionPtr own(condition);
  if (FFilterProvider && FFilterProvider->HasLoadCondition(collection->Name())) {
    if (!own) own = CreateLoadCondition();
    FFilterProvider->AddLoadCondition(collection->Name(), *own);
  }
  // The condition may still be null here, which is the case without a caller's condition and
  // without a filter for this collection.
  return TSQLCollectionRW::loadCollection(*FLink, collection, FStamping, own.Get());
}

bool TItemSaveLoadIntf::LoadCollection(TReferentCollection* collection, IInterface* loadFilter) {
  if (auto* loadIf = dynamic_cast<ILoadIf*>(loadFilter)) {
    TIntfPtr<TLoadCondition> condition(new TLoadCondition);
    // If ApplyTo returns false, the collection is not loaded and the caller gets false.
    if (!loadIf->ApplyTo(*condition)) return false;
    return LoadCollectionWith(collection, condition.Get());
  }
  // A null filter, or one that is neither of the two known interfaces, gives a null condition
  // here.
  return LoadCollectionWith(collection, dynamic_cast<ILoadCondition*>(loadFilter));
}

// ---- transactions ---------------------------------------------------------------------------------

bool TItemSaveLoadIntf::TryStartTransaction(int32_t timeoutMs, bool failOnTimeout, bool allowNested) {
  IDBTransactionManagerPtr manager = FLink->GetTransactionManager();
  // This mutex lets one transaction run at a time. After a successful start it stays held until
  // CommitTransaction or RollbackTransaction releases it, so each start needs exactly one of them
  // to succeed or roll back.
  platform::THandle mutex = manager->GetMutex();
  bool taken = false;
  if (IsInTrustedThread()) {
    // On the task thread other tasks run while this one waits: one of them
    // may hold the transaction.
    const int64_t start = platform::Clock().NowMs();
    // Polls without blocking and lets other tasks run in between; a blocking wait would also stop
    // the task that has to release the mutex. The first try comes before the time check, so a
    // timeout of 0 still makes one attempt.
    for (;;) {
      taken = platform::WaitForSingleObject(mutex, 0) != platform::WAIT_TIMEOUT;
      if (taken || platform::Clock().NowMs() - start >= timeoutMs) break;
      SwitchTasks();
    }
  } else {
    taken = platform::WaitForSingleObject(mutex, timeoutMs) != platform::WAIT_TIMEOUT;
  }
  if (!taken) {
    // The caller chooses between an exception that describes the transaction in the way and a
    // plain false.
    if (failOnTimeout)
      throw ETransactionException("Time out waiting for SQL transaction starting for " +
                                  FLink->Engine()->ClassName() + "(" + FLink->Alias() +
                                  "). Existing transaction: " + manager->GetDescription());
    return false;
  }
  try {
    manager->StartTransaction(allowNested, "TItemSaveLoadIntf.TryStartTransaction", false);
  } catch (...) {
    RethrowIfTaskTerminate();
    // No transaction was started, so no commit or rollback will follow to release the mutex.
    platform::ReleaseMutex(mutex);
    throw;
  }
  return true;
}

void TItemSaveLoadIntf::CommitTransaction() {
  IDBTransactionManagerPtr manager = FLink->GetTransactionManager();
  platform::THandle mutex = manager->GetMutex();
  // The check is made for the outermost transaction, where the count is 1; an inner commit at
  // count 2 skips it. It runs before Commit, so an exception from it leaves the transaction open
  // for the caller's rollback.
  if (manager->TransactionCount() == 1) {
    IDBCheckerPtr checker;
    try {
      checker = FLink->GetDBChecker();
    } catch (const EAbstractError&) {
      checker = nullptr;  // an engine without a database check
    }
    if (checker) {
      std::string message;
      checker->CheckDatabase(message);
    }
  }
  // A failed commit keeps the hold: the caller's rollback releases it.
  manager->Commit();
  // TryStartTransaction takes the mutex on each call, nested ones included, so each commit gives
  // back one hold.
  platform::ReleaseMutex(mutex);
}

// Meant for catch blocks that rethrow afterwards: an error of the rollback is swallowed here so
// that it does not replace the first failure.
void TItemSaveLoadIntf::RollbackAfterFailure() {
  try {
    RollbackTransaction();
  } catch (...) {
    RethrowIfTaskTerminate();
    // The failure that led here is the one to report.
  }
}

void TItemSaveLoadIntf::RollbackTransaction() {
  IDBTransactionManagerPtr manager = FLink->GetTransactionManager();
  platform::THandle mutex = manager->GetMutex();
  try {
    manager->Rollback();
  } catch (...) {
    RethrowIfTaskTerminate();
    // Released even if the rollback fails, unlike after a failed commit, because no later step
    // would release it.
    platform::ReleaseMutex(mutex);
    throw;
  }
  platform::ReleaseMutex(mutex);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TItemSaveLoadIntf)
}  // namespace qv
