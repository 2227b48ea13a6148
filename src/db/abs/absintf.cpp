/*
 * Runs the database interface against the embedded engine by looking up a connection by name and
 * handing the work to a query or table object built on it. openQVDataBase has to come before calls
 * that need a connection: it puts the named database into the engine's default list, where later
 * calls find it and from which closeQVDataBase frees it. A name that is not open ends in an
 * exception, an assertion, or an empty or false result, depending on the call. Result sets leave
 * wrapped in a link that owns them. The sort index that setTableIndexFields creates is the one
 * findKey searches through findKeyLikeUDB.
 */
#include "db/abs/absintf.h"

#include "base/object/assertion.h"
#include "base/text/format.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

constexpr const char* kModule = "db/abs";

// Gives null when the name is not in the list, and the callers decide what that means: RequireDB
// asserts, OpenedDB throws, closeQVDataBase returns false.
TABSDatabasePtr FindDB(const std::string& db) { return ABSDefaultDatabases().Find(db); }

// The database for a transaction operation; a missing one is a programming error.
TABSDatabasePtr RequireDB(const std::string& db, const char* operation) {
  TABSDatabasePtr d = FindDB(db);
  QV_ASSERT(d, kModule, std::string("TqvdbABS.") + operation + ": database not found");
  return d;
}

// For calls where an unopened name is an ordinary runtime error. It never returns null, so the
// result can go straight into a query or table constructor.
TABSDatabasePtr OpenedDB(const std::string& db) {
  TABSDatabasePtr d = FindDB(db);
  if (!d) throw EABSException("Database \"" + db + "\" is not open");
  return d;
}

// Prepares the query without running it: executeQueries follows with ExecSQL, executeQuery with
// Open.
std::unique_ptr<TABSQuery> NewQuery(const std::string& db, const TStrings& script, TOpenArray params) {
  auto q = std::make_unique<TABSQuery>(OpenedDB(db));
  q->SetSQL(script.Text());
  queryParamToParamsCollection(params, q->Params());
  return q;
}

// The dynamic_cast gives null both for a null pointer and for a data set of another kind, so the
// one assertion covers both.
TABSTable* EngineTable(TDataSet* table, const char* message) {
  auto* t = dynamic_cast<TABSTable*>(table);
  QV_ASSERT(t, kModule, message);
  return t;
}

}  // namespace

// Created at the first call and kept until the program ends, so the pointer that InitABS registers
// stays valid.
TqvdbABS& TqvdbABS::Engine() {
  static TqvdbABS e;
  return e;
}

int TqvdbABS::executeQueries(const std::string& db, const TStrings& script, TOpenArray params) const {
  return NewQuery(db, script, params)->ExecSQL();
}

void TqvdbABS::openQVDataBase(const std::string& db, const IQVDatabaseConfigPtr& config) const {
  // A name already in the list is only connected again. The configuration is not read then, so
  // another file or password takes effect only after closeQVDataBase.
  if (TABSDatabasePtr existing = FindDB(db)) {
    existing->Connect();
    return;
  }
  TABSDatabasePtr d = ABSDefaultDatabases().Create(db);
  try {
    std::vector<std::string> parts;
    const std::string text = config->GetFileName();
    // With "data.abs,multiusers" (19 characters) the first comma is at 8, giving "data.abs"; the
    // rest runs from 9 to 19, and start = 20 ends the loop. Because of the <=, an empty text still
    // gives one empty part.
    for (size_t start = 0; start <= text.size();) {
      size_t end = text.find(',', start);
      if (end == std::string::npos) end = text.size();
      parts.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    d->FileName = parts.empty() ? std::string() : parts.front();
    // The file name is part 0, so options start at 1. An unknown option is ignored without an
    // error.
    for (size_t i = 1; i < parts.size(); ++i)
      if (SameText(parts[i], "multiusers")) d->MultiUser = true;
    d->Password = config->GetPassword();
    d->SilentMode = true;
    d->Connect();
  } catch (...) {
    RethrowIfTaskTerminate();
    // Create has already put the object into the list. Left there, a half-configured database
    // would be found by the next open of this name, which would only reconnect it.
    ABSDefaultDatabases().Free(d);
    throw;
  }
}

bool TqvdbABS::closeQVDataBase(const std::string& db) const {
  TABSDatabasePtr d = FindDB(db);
  if (!d) return false;
  ABSDefaultDatabases().Free(d);
  return true;
}

void TqvdbABS::InternalStartTransaction(const std::string& db) const {
  RequireDB(db, "InternalStartTransaction")->StartTransaction();
}

void TqvdbABS::InternalCommit(const std::string& db) const { RequireDB(db, "InternalCommit")->Commit(); }

void TqvdbABS::InternalRollback(const std::string& db) const { RequireDB(db, "InternalRollback")->Rollback(); }

bool TqvdbABS::InternalIsInTransaction(const std::string& db) const {
  return RequireDB(db, "InternalIsInTransaction")->InTransaction();
}

bool TqvdbABS::isDataBaseFile(const std::string& fileName) const { return IsABSEngineFile(fileName); }

void TqvdbABS::createDataBase(const std::string& fileName, const platform::TSecret& password) const {
  TABSDatabase d(fileName);
  d.FileName = fileName;
  d.Password = password;
  d.PageSize = 8192;
  d.SilentMode = true;
  d.CreateDatabase();
}

void TqvdbABS::createTable(const std::string& db, const std::string& table, const TFieldDefs& fields) const {
  TABSTable t(OpenedDB(db), table);
  for (int i = 0; i < fields.Count(); ++i) t.FieldDefs().Add(fields[i].Name, fields[i].DataType, fields[i].Size);
  t.CreateTable();
}

// The field names arrive one per line and are joined with semicolons for the index: lines "A" and
// "B" become "A;B". With an empty text the table is opened and no index is added.
void TqvdbABS::setTableIndexFields(const std::string&, TDataSet* table, const std::string& fields) const {
  TABSTable* t = EngineTable(table, "TqvdbABS.setTableIndexFields: invalid dataset type");
  t->Open();
  if (!fields.empty()) {
    TStringList list;
    list.SetText(fields);
    std::string joined;
    for (int i = 0; i < list.Count(); ++i) joined += (i ? ";" : "") + list.Get(i);
    t->AddIndex(kUDBSortIndex, joined);
  }
}

void TqvdbABS::getTableIndex(const std::string&, TDataSet* table, TStrings& fields) const {
  TABSTable* t = EngineTable(table, "TqvdbABS.getTableIndex: invalid dataset type");
  // Cleared before the search, so a table without the sort index gives an empty list.
  fields.Clear();
  t->Open();
  const TABSIndexDef* found = nullptr;
  for (auto& d : t->IndexDefs())
    if (SameText(d.Name, kUDBSortIndex)) found = &d;
  if (!found) return;
  size_t start = 0;
  const std::string& f = found->Fields;
  // The reverse of the joining in setTableIndexFields: "A;B" gives "A" and "B", and start = 4 ends
  // the loop. Empty pieces are skipped.
  while (start <= f.size()) {
    size_t end = f.find(';', start);
    if (end == std::string::npos) end = f.size();
    if (end > start) fields.Add(f.substr(start, end - start));
    start = end + 1;
  }
}

void TqvdbABS::qvDataBaseInfo(const std::string& db, TStrings& info) const {
  TABSDatabasePtr d = FindDB(db);
  if (!d) throw EABSException(Format("TqvdbABS.qvDataBaseInfo: unable to find database (%S)", {db}));
  // The password is a secret: it never goes into a list that may be shown or logged.
  info.SetValue("filename", d->FileName);
  info.SetValue("multiusr", d->MultiUser ? "-1" : "0");
  info.SetValue("crypto_algorithm", d->CryptoAlgorithm);
  int pageSize = d->PageSize;
  {
    TABSQuery q(d);
    q.SetSQL("PRAGMA page_size");
    q.Open();
    if (!q.IsEmpty()) pageSize = q.Field(0)->AsInteger();
  }
  info.SetValue("page_size", IntToStr(pageSize));
  info.SetValue("page_count_in_extent", IntToStr(d->PageCountInExtent));
  info.SetValue("max_connections", IntToStr(d->MaxConnections));
}

IDBVersionManagerPtr TqvdbABS::getVersionManager(const std::string& db) const {
  return IDBVersionManagerPtr(new TqvdbABSVersionManager(db));
}

void TqvdbABS::backupDataBase(const std::string& db, const std::string&) const {
  throw EABSException(Format("TqvdbABS.backupDataBase(%s): not implemented ", {db}));
}

TIntfPtr<IDataSetLnk> TqvdbABS::executeQuery(const std::string& db, const TStrings& script,
                                             TOpenArray params) const {
  auto q = NewQuery(db, script, params);
  // Opened while the unique_ptr still owns the query, so a failing statement frees it. Afterwards
  // the link is the owner, and the caller has to keep only the link.
  q->Open();
  return TIntfPtr<IDataSetLnk>(new TDataSetOwnerLink(std::move(q)));
}

void TqvdbABS::getTableList(const std::string& db, const std::string&, TStrings& names) const {
  // An unopened name gives an empty list here, not an exception.
  names.Clear();
  if (TABSDatabasePtr d = FindDB(db))
    for (auto& n : d->TableNames()) names.Add(n);
}

TIntfPtr<IDataSetLnk> TqvdbABS::openTable(const std::string& db, const std::string& table) const {
  return TIntfPtr<IDataSetLnk>(new TDataSetOwnerLink(std::make_unique<TABSTable>(OpenedDB(db), table)));
}

bool TqvdbABS::findKey(const std::string&, TDataSet* table, TOpenArray keyValues) const {
  TABSTable* t = EngineTable(table, "Assertion failure");
  // findKeyLikeUDB reads the fields of the current index, so the sort index has to be selected
  // first. An empty keyValues passes -1 as the high index, which means no key values.
  t->SetIndexName(kUDBSortIndex);
  return findKeyLikeUDB(*t, keyValues, static_cast<int>(keyValues.size()) - 1);
}

void TqvdbABS::ClearTable(const std::string& db, const std::string& table) const {
  TABSTable t(OpenedDB(db), table);
  t.EmptyTable();
}

// ---- version manager -------------------------------------------------------------------------

void TqvdbABSVersionManager::ReadStructureVersion(const std::string& name, int32_t& version,
                                                  int32_t& minCompatible, int32_t& crc) {
  // These values stand when no row matches; version -1 lets the caller tell a missing record from
  // version 0.
  version = -1;
  minCompatible = 0;
  crc = 0;
  TStringList sql;
  sql.Add("SELECT * FROM VERSION WHERE upper(UDBNAME) = :UDBNAME");
  // Both sides are in upper case, so the match ignores case. The parameter holds a pointer to this
  // string, which therefore must outlive the query call.
  std::string up = AnsiUpperCase(name);
  TVarRec p[] = {VarRecAnsiString(&up)};
  // The link owns the data set, so ds is usable only while rows lives.
  TIntfPtr<IDataSetLnk> rows = TqvdbABS::Engine().executeQuery(FDb, sql, p);
  auto* ds = static_cast<TDBDataSet*>(rows->GetDataSet());
  if (ds->IsEmpty()) return;
  version = ds->FieldByNameDB("NUMBER")->AsInteger();
  // MINCOMPATIBLE and CRC may be absent from the table; the zeros set above then remain.
  if (TDBField* f = ds->FindFieldDB("MINCOMPATIBLE")) minCompatible = f->AsInteger();
  if (TDBField* f = ds->FindFieldDB("CRC")) crc = f->AsInteger();
}

void TqvdbABSVersionManager::setRefsDataBaseFileVersion(const std::string& name, int32_t version,
                                                        int32_t minCompatible, int32_t crc) {
  TABSTable t(OpenedDB(FDb), "Version");
  t.Open();
  t.First();
  // The row of the name, else a last row with an empty name, else a new row.
  bool found = false;
  while (!t.IsEmpty()) {
    if (AnsiSameText(t.FieldByNameDB("UDBName")->AsString(), name)) {
      found = true;
      break;
    }
    // Stops on the last row without stepping past it, because the code below looks at the current
    // row for an empty name.
    if (t.RecNo() == t.RecordCount()) break;
    t.Next();
  }
  try {
    // With rows "Main" and "", the name "Log" takes over the empty last row; with "Main" and
    // "Stock" it gets a new one.
    if (found || (!t.IsEmpty() && t.FieldByNameDB("UDBName")->AsString().empty())) t.Edit();
    else t.Append();
    t.FieldByNameDB("UDBName")->SetAsString(name);
    t.FieldByNameDB("NUMBER")->SetAsInteger(version);
    t.FieldByNameDB("MINCOMPATIBLE")->SetAsInteger(minCompatible);
    if (TDBField* f = t.FindFieldDB("CRC")) f->SetAsInteger(crc);
    t.Post();
  } catch (...) {
    RethrowIfTaskTerminate();
    t.Cancel();
    throw;
  }
}

// ---- key search -----------------------------------------------------------------------------------

bool findKeyLikeUDB(TABSTable& table, TOpenArray values, int highIndex) {
  if (table.IsEmpty()) return false;
  const size_t n = static_cast<size_t>(highIndex + 1);
  const std::vector<TDBField*>& fields = table.IndexFields();
  if (fields.size() < n)
    throw EABSUtilsException(
        Format("findKeyLikeUDB(%s): Values count and IndexFieldCount does not match", {table.TableName()}));
  std::vector<TFieldValue> key;
  for (size_t i = 0; i < n; ++i) key.emplace_back(VarRecToInt64(values[i]));
  // A shorter key is filled up with minimum values so that it sorts at the start of its group. For
  // an index of two ftInteger fields and the single value 7, the key is (7, -2147483648), and the
  // nearest row at or after it is the first one with 7.
  for (size_t i = n; i < fields.size(); ++i) {
    switch (fields[i]->DataType()) {
      case ftSmallint: key.emplace_back(int64_t{-32768}); break;
      // Written as a subtraction because 2147483648 does not fit a 32-bit int before the minus
      // sign is applied.
      case ftInteger: key.emplace_back(int64_t{-2147483647 - 1}); break;
      default:
        throw EABSUtilsException(Format("Index field \"%s.%s\": no minValue specified",
                                        {table.TableName(), fields[i]->FieldName()}));
    }
  }
  auto leadingMatch = [&] {
    for (size_t i = 0; i < n; ++i)
      if (TABSTable::CompareValues(fields[i]->Value(), key[i]) != 0) return false;
    return true;
  };
  // Exact means that the padded fields match as well. With a shorter key this usually fails, and
  // the nearest row counts as a hit if its leading fields are equal.
  const bool exact = table.FindKey(key);
  if (!exact) {
    table.FindNearest(key);
    if (leadingMatch()) return true;
  }
  // Back to the first row of the group (with no values, the first row).
  bool atStart = false;
  for (;;) {
    // Tested before Prior, which cannot move off the first row; a group starting there would
    // otherwise loop forever.
    if (table.RecNo() <= 1) {
      atStart = true;
      break;
    }
    table.Prior();
    if (!leadingMatch()) break;
  }
  // The walk back overshoots by one row unless it met the start. For a group in rows 4 to 6 and a
  // hit on 5, it passes 4, stops on 3, and Next returns to 4.
  if (atStart) table.First();
  else table.Next();
  return exact;
}

// ---- copier -----------------------------------------------------------------------------------------

TQVDBCopier4ABS& TQVDBCopier4ABS::Copier() {
  static TQVDBCopier4ABS c;
  return c;
}

bool TQVDBCopier4ABS::copyDataBase(const std::string&, const std::string&, TStrings&, const std::string&,
                                   const std::string&) const {
  // Rebuilding one file to another's structure needs the engine's own
  // settings and structure scripts; the destination is left as it is.
  return false;
}

void InitABS() {
  // The engine goes in first as an engine, then as both source and target of its copier.
  RegisterQVDBEngine("abs", &TqvdbABS::Engine());
  RegisterQVDBCopier(&TqvdbABS::Engine(), &TqvdbABS::Engine(), &TQVDBCopier4ABS::Copier());
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EABSUtilsException)
QV_CLASS_IMPL(TqvdbABS)
QV_CLASS_IMPL(TqvdbABSVersionManager)
QV_CLASS_IMPL(TQVDBCopier4ABS)
}  // namespace qv
