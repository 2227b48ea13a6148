#pragma once
// The embedded SQL engine of the kind "abs", as far as the program uses it:
// named databases kept in database lists (the engine's default list and
// private ones), SQL queries with named parameters, and tables as data sets
// with named indexes and key look-ups.
//
// The proprietary engine is not available on this platform. Its files are
// recognised by their signature and refused; the databases of this kind are
// SQLite files, reached through the plain SQLite binding, one connection per
// database object. See docs/database.md.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/dataset.h"
#include "platform/secret.h"
#include "db/dbintf.h"
#include "db/sqlite/sqlite3db.h"
#include "platform/mutex.h"

namespace qv {

// Failures of the engine itself (connect, SQL, tables).
QV_EXCEPTION_CLASS(EABSException, Exception)

// The signature of the proprietary engine's files ("0" is the digit zero).
constexpr std::string_view kABSFileSignature = "ABS0LUTEDATABASE";
// Whether the file is one of the proprietary engine: longer than the
// signature and beginning with it.
bool IsABSEngineFile(const std::string& fileName);
// The refusal of such a file, the same whatever kind was asked to open it.
std::string ABSEngineFileRefusal(const std::string& fileName);

class TABSDatabase {
 public:
  explicit TABSDatabase(std::string databaseName);
  ~TABSDatabase();
  TABSDatabase(const TABSDatabase&) = delete;
  TABSDatabase& operator=(const TABSDatabase&) = delete;

  // Settings; they take effect at the next connect or create.
  std::string DatabaseName;
  std::string FileName;
  platform::TSecret Password;  // kept for connections to the same file; never stored in it
  bool SilentMode = false;
  bool MultiUser = false;
  int PageSize = 4096;
  // Settings the proprietary format keeps in its file; reported, not applied.
  std::string CryptoAlgorithm = "craRijndael_128";
  int PageCountInExtent = 16;
  int MaxConnections = 500;

  // Opens the existing file: EABSException for a missing file, a file of the
  // proprietary engine ("... is not available on this platform") and a file
  // that is no database.
  void Connect();
  void Disconnect();
  bool Connected();
  // Creates a new file with the page size; an existing file is refused.
  void CreateDatabase();

  // One transaction at a time; a second start fails. Commit flushes to disk.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction();

  std::vector<std::string> TableNames();

  // The connection under the database's lock (EABSException when not connected).
  class TAccess {
   public:
    explicit TAccess(TABSDatabase& db);
    TSQLite3Database& operator*() const { return *FConn; }
    TSQLite3Database* operator->() const { return FConn; }

   private:
    platform::TUniqueLock<platform::TRecursiveMutex> FLock;
    TSQLite3Database* FConn;
  };

 private:
  platform::TRecursiveMutex FLock;
  std::unique_ptr<TSQLite3Database> FConn GUARDED_BY(FLock);
};
using TABSDatabasePtr = std::shared_ptr<TABSDatabase>;

// A list of databases found by name (without regard to case). Freeing a
// database disconnects it; objects that still use it then fail as not
// connected. The list frees its databases last first.
class TABSDatabaseList {
 public:
  explicit TABSDatabaseList(std::string name) : FName(std::move(name)) {}
  ~TABSDatabaseList();
  TABSDatabaseList(const TABSDatabaseList&) = delete;
  TABSDatabaseList& operator=(const TABSDatabaseList&) = delete;

  const std::string& Name() const { return FName; }
  // A new database object of that name in the list (not connected).
  TABSDatabasePtr Create(const std::string& databaseName);
  TABSDatabasePtr Find(const std::string& databaseName);
  void Free(const TABSDatabasePtr& db);
  int Count();

 private:
  std::string FName;
  platform::TMutex FLock;
  std::vector<TABSDatabasePtr> FItems GUARDED_BY(FLock);
};

// The engine's default list.
TABSDatabaseList& ABSDefaultDatabases();
// A private list with an automatic name.
std::unique_ptr<TABSDatabaseList> CreateABSDatabaseList();

// The declared SQLite type of a field and the field of a declared type, in
// the engine's own type names ("INTEGER", "SMALLINT", "VARCHAR(20)", ...).
std::string ABSDeclaredType(const TFieldDef& def);
TFieldDef ABSFieldOfType(const std::string& name, const std::string& declared);

// An SQL query with named parameters (":NAME"), in the order in which they
// first appear. Open fills the data set with the result.
class TABSQuery : public TDBDataSet {
 public:
  explicit TABSQuery(TABSDatabasePtr db);
  void SetSQL(std::string text);
  const std::string& SQL() const { return FSQL; }
  // The parameters of the text (prepared on first use).
  TParams& Params();
  // Runs the statement; the number of rows changed.
  int ExecSQL();
  void Open() override;

 private:
  std::unique_ptr<TSQLite3Statement> Prepare(TSQLite3Database& conn);
  void Bind(TSQLite3Statement& s);
  TABSDatabasePtr FDb;
  std::string FSQL;
  TParams FParams;
  bool FPrepared = false;
};

struct TABSIndexDef {
  std::string Name;
  std::string Fields;  // ";"-separated
};

// A table as a data set. Open reads the table's fields, indexes and rows;
// the rows are in the order of the current index (IndexName; the order of
// insertion without one). Posts and deletes go to the file at once.
class TABSTable : public TDBDataSet {
 public:
  TABSTable(TABSDatabasePtr db, std::string tableName);
  const std::string& TableName() const { return FTableName; }
  TABSDatabase& Database() const { return *FDb; }

  void Open() override;
  bool Exists();
  // Creates the table from FieldDefs.
  void CreateTable();
  // Removes every row.
  void EmptyTable();

  // The table's indexes (after Open).
  const std::vector<TABSIndexDef>& IndexDefs() const { return FIndexes; }
  // Adds (or replaces) a named index over ";"-separated fields.
  void AddIndex(const std::string& name, const std::string& fields);
  const std::string& IndexName() const { return FIndexName; }
  // Orders the rows by the named index ("" for none); EABSException when the
  // table has no such index.
  void SetIndexName(const std::string& name);
  // The fields of the current index.
  const std::vector<TDBField*>& IndexFields() const { return FKeyFields; }

  // Exact look-up of a full key on the current index: the first row with it.
  bool FindKey(const std::vector<TFieldValue>& key);
  // The first row at or after the key (the last row when none is).
  void FindNearest(const std::vector<TFieldValue>& key);

  // Orders two key values as the index does: null, numbers, then texts.
  static int CompareValues(const TFieldValue& a, const TFieldValue& b);

 protected:
  void WriteRecord(TRecord& record, bool inserting) override;
  void EraseRecord(const TRecord& record) override;
  size_t PlaceOfRecord(const TRecord& record, size_t proposed) override;

 private:
  void ReadIndexes(TSQLite3Database& conn);
  void ApplyIndex();
  int CompareKey(const TRecord& r, const std::vector<TFieldValue>& key) const;
  int CompareRecords(const TRecord& a, const TRecord& b) const;
  size_t LowerBound(const std::vector<TFieldValue>& key) const;
  int64_t RowIdOf(const TRecord& record) const;

  TABSDatabasePtr FDb;
  std::string FTableName;
  std::string FIndexName;
  std::vector<TABSIndexDef> FIndexes;
  std::vector<TDBField*> FKeyFields;
  std::vector<int> FKeyIndexes;
  std::unordered_map<TBookmark, int64_t> FRowIds;
  bool FLoading = false;
  int64_t FLoadingRowId = 0;
};

}  // namespace qv
