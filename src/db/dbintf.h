#pragma once
// The database interface: every local database sits behind one engine,
// opened under a database name ("qv7", "local_db", ...) and addressed by
// that name, never by its file, in every later call. See docs/database.md.
//
// An engine is one stateless object of a class derived from TQVDBIntf (its
// "engine class"); all per-database state lives in the engines' maps keyed
// by database name. An operation that an engine does not provide raises
// EAbstractError naming the engine and the operation.
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/classes.h"
#include "base/collections/dataset.h"
#include "base/collections/dbutils.h"
#include "base/object/intfobj.h"
#include "base/text/varrecut.h"
#include "db/dataset.h"
#include "platform/secret.h"
#include "platform/sysobj.h"

namespace qv {

class TQVDBIntf;
// An engine "class": the one engine object of a kind.
using TQVDBIntfClass = const TQVDBIntf*;

// ---- errors -----------------------------------------------------------------

QV_EXCEPTION_CLASS(EQVDBIntfError, Exception)
// A row filter of replicated data could not be built (the station is unknown).
QV_EXCEPTION_CLASS(EQVDBFilterError, EQVDBIntfError)
QV_EXCEPTION_CLASS(EQVDBIntfUnsupportedDbFormat, EQVDBIntfError)
QV_EXCEPTION_CLASS(EQVDBIntfCannotOpenDbFile, EQVDBIntfError)
QV_EXCEPTION_CLASS(ETransactionException, EQVDBIntfError)
QV_EXCEPTION_CLASS(EOtherTransactionExists, ETransactionException)

// ---- small interfaces and values ----------------------------------------------

// GUID {E7C62236-00A6-44D3-95CD-4DADB44CA818}
class IQVDatabaseConfig : public virtual IInterface {
 public:
  // File name, or for some engines a connection text ("file,multiusers").
  virtual std::string GetFileName() const = 0;
  // The database's key or password, as the opener passed it.
  virtual platform::TSecret GetPassword() const = 0;
  virtual int32_t GetOptions() const = 0;
  // The database's row name in its VERSION table.
  virtual std::string GetVersionName() const = 0;
};
using IQVDatabaseConfigPtr = TIntfPtr<IQVDatabaseConfig>;

class TQVDatabaseConfig : public TInterfacedObject, public IQVDatabaseConfig {
  QV_CLASS(TQVDatabaseConfig, TInterfacedObject)
 public:
  TQVDatabaseConfig(std::string fileName, platform::TSecret password, std::string versionName, int32_t options)
      : FFileName(std::move(fileName)),
        FPassword(std::move(password)),
        FVersionName(std::move(versionName)),
        FOptions(options) {}
  std::string GetFileName() const override { return FFileName; }
  platform::TSecret GetPassword() const override { return FPassword; }
  int32_t GetOptions() const override { return FOptions; }
  std::string GetVersionName() const override { return FVersionName; }

 private:
  std::string FFileName;
  platform::TSecret FPassword;
  std::string FVersionName;
  int32_t FOptions;
};

IQVDatabaseConfigPtr CreateDatabaseConfig(const std::string& fileName, const platform::TSecret& password,
                                          const std::string& versionName, int32_t options);

class IQVDBIntfHolder : public virtual IInterface {
 public:
  virtual void SetEngineClass(TQVDBIntfClass engine) = 0;
  virtual TQVDBIntfClass GetEngineClass() const = 0;
};
using IQVDBIntfHolderPtr = TIntfPtr<IQVDBIntfHolder>;

class TQVDBIntfHolder : public TInterfacedObject, public IQVDBIntfHolder {
  QV_CLASS(TQVDBIntfHolder, TInterfacedObject)
 public:
  explicit TQVDBIntfHolder(TQVDBIntfClass engine = nullptr) : FEngine(engine) {}
  void SetEngineClass(TQVDBIntfClass engine) override { FEngine.store(engine); }
  TQVDBIntfClass GetEngineClass() const override { return FEngine.load(); }

 private:
  std::atomic<TQVDBIntfClass> FEngine;
};
IQVDBIntfHolderPtr CreateDBIntfHolder(TQVDBIntfClass engine);

// A complete query result: upper-cased column names and rows of owned
// tagged values. GUIDs {DE4D0684-1A3C-4E22-9B31-70C9A34E8867} and
// {44FE28E9-6A5D-46F4-BAE2-2FEDFE9CB00F}.
class IDBRowStorage : public virtual IInterface {
 public:
  virtual std::string GetColumnName(int index) const = 0;  // "" outside the columns
  virtual int IndexOfColumn(const std::string& name) const = 0;  // -1 when absent
  virtual const TArrayOfConst& GetRow(int index) const = 0;
  virtual int RowCount() const = 0;
  virtual int AddRow() = 0;  // a row of empty values; its index
  // Reserved: fails with the assertion "not implemented".
  virtual void Reserved(int row, int column) = 0;
  // Copies values into the row from column first on.
  virtual void SetValues(int row, int first, TOpenArray values) = 0;
  // Direct access for engines filling a row (row and column in range).
  virtual TVarRec& Cell(int row, int column) = 0;
  virtual int ColumnCount() const = 0;
};
using IDBRowStoragePtr = TIntfPtr<IDBRowStorage>;

class tVarRecStorage : public TInterfacedObject, public IDBRowStorage {
  QV_CLASS(tVarRecStorage, TInterfacedObject)
 public:
  explicit tVarRecStorage(const std::vector<std::string>& columns);
  std::string GetColumnName(int index) const override;
  int IndexOfColumn(const std::string& name) const override;
  const TArrayOfConst& GetRow(int index) const override;
  int RowCount() const override { return static_cast<int>(FRows.size()); }
  int AddRow() override;
  void Reserved(int row, int column) override;
  void SetValues(int row, int first, TOpenArray values) override;
  TVarRec& Cell(int row, int column) override;
  int ColumnCount() const override { return static_cast<int>(FColumns.size()); }

 private:
  std::vector<std::string> FColumns;
  // Rows in blocks: a large result never moves the rows it already holds.
  std::deque<TArrayOfConst> FRows;
};
IDBRowStoragePtr CreateRowStorage(const std::vector<std::string>& columns);

// A complete query result in compact form, for results too large for one
// heap object per cell (a collection load): the cells of a row side by side
// in blocks, their texts packed in blocks of characters. Cells hold what the
// engine's row storage would hold, without owning a payload each: a text
// cell of "" is the same as a nil string there. An integer that a text
// column gives (a column without a declared type, as an expression such as
// "[SIFR] + 0", or with one the engine reads as text) is kept as
// kIntegerText, which reads as its decimal text everywhere (TDBCellValue),
// without a round trip through text per row.
struct TDBCell {
  enum TKind : uint8_t { kNone, kInteger, kInt64, kFloat, kText, kWideText, kIntegerText };
  union {
    int64_t Int = 0;
    double Float;
    const char* Text;       // Len bytes
    const char16_t* Wide;   // Len characters
  };
  uint32_t Len = 0;
  TKind Kind = kNone;
  std::string_view TextView() const { return Len ? std::string_view(Text, Len) : std::string_view(); }
  std::u16string_view WideView() const { return Len ? std::u16string_view(Wide, Len) : std::u16string_view(); }
};

class TDBRowBlock {
 public:
  explicit TDBRowBlock(const std::vector<std::string>& columns);
  TDBRowBlock(const TDBRowBlock&) = delete;
  TDBRowBlock& operator=(const TDBRowBlock&) = delete;
  int IndexOfColumn(const std::string& name) const;  // -1 when absent; any case
  int ColumnCount() const { return static_cast<int>(FColumns.size()); }
  int RowCount() const { return FRows; }
  // The cells of a row (ColumnCount of them); row in range.
  const TDBCell* Row(int row) const {
    const size_t r = static_cast<size_t>(row);
    return FCells[r / FRowsPerBlock].get() + (r % FRowsPerBlock) * FColumns.size();
  }
  // A new row; its cells, which the caller writes, every one (a block of
  // cells is not blanked first: each cell would be written twice).
  TDBCell* AddRow() {
    if (FRowsLeft == 0) NewCellBlock();
    TDBCell* row = FNextRow;
    FNextRow += FColumns.size();
    --FRowsLeft;
    ++FRows;
    return row;
  }
  // Copies of texts kept as long as the block.
  const char* KeepText(std::string_view text) {
    if (text.empty()) return nullptr;
    if (text.size() > FTextLeft) NewTextBlock(text.size());
    char* p = FTextFree;
    std::memcpy(p, text.data(), text.size());
    FTextFree += text.size();
    FTextLeft -= text.size();
    return p;
  }
  const char16_t* KeepWide(std::u16string_view text);
  // Hands the cells and texts of the rows before row back to the heap: a
  // reader that goes through the rows once, in order, frees what it has
  // read as it goes, so that what it builds from the rows takes memory the
  // process has already touched instead of fresh pages. Rows before row are
  // not read afterwards; the others keep their values. Assumes each row's
  // texts were kept after its AddRow and before the next one, as a query's
  // reader keeps them.
  void ReleaseRowsBefore(int row);

 private:
  void NewCellBlock();
  // A fresh block of characters with room for at least bytes.
  void NewTextBlock(size_t bytes);
  char* Reserve(size_t bytes, size_t align);
  std::vector<std::string> FColumns;
  size_t FRowsPerBlock;
  int FRows = 0;
  // The next row's cells and the rows left in the last block of cells.
  TDBCell* FNextRow = nullptr;
  size_t FRowsLeft = 0;
  struct TFreeCells {
    void operator()(TDBCell* cells) const { ::operator delete[](cells); }
  };
  std::vector<std::unique_ptr<TDBCell[], TFreeCells>> FCells;
  std::vector<std::unique_ptr<char[]>> FTexts;
  // FTextEnds[k]: the rows added when text block k+1 was started; block k
  // holds texts of no later row.
  std::vector<int> FTextEnds;
  char* FTextFree = nullptr;
  size_t FTextLeft = 0;
  // Blocks of cells and of texts already handed back, from the first on.
  size_t FCellsReleased = 0;
  size_t FTextsReleased = 0;
};
using TDBRowBlockPtr = std::unique_ptr<TDBRowBlock>;

// A cell read as the tagged value the row storage would hold for it; the
// payload lives here until the next Of.
class TDBCellValue {
 public:
  const TVarRec& Of(const TDBCell& cell);

 private:
  TVarRec FRec;
  long double FExtended = 0;
  int64_t FInt64 = 0;
  std::string FText;
  std::u16string FWide;
};

// Blob bytes travelling as an interface entry of a parameter list.
// GUID {0CDB2741-F6BD-420C-BE56-DB6F9B77BD2D}
class IDBBlobValue : public virtual IInterface {
 public:
  virtual const std::string& AsString() const = 0;
  virtual const void* Data() const = 0;
  virtual int32_t Length() const = 0;
};
using IDBBlobValuePtr = TIntfPtr<IDBBlobValue>;

class TdbBlobValue : public TInterfacedObject, public IDBBlobValue {
  QV_CLASS(TdbBlobValue, TInterfacedObject)
 public:
  explicit TdbBlobValue(std::string bytes) : FBytes(std::move(bytes)) {}
  const std::string& AsString() const override { return FBytes; }
  const void* Data() const override { return FBytes.data(); }
  int32_t Length() const override { return static_cast<int32_t>(FBytes.size()); }

 private:
  std::string FBytes;
};
IDBBlobValuePtr CreateBlobValue(std::string bytes);

// Changes reported by an engine. kind: 1 insert, 2 update, 3 delete, 0 other.
class IQVDBNotify : public virtual IInterface {
 public:
  // The notification this one replaces, so that it can pass events on.
  virtual void SetPrevious(const TIntfPtr<IQVDBNotify>& previous) = 0;
  virtual void RowChanged(const std::string& table, int kind, TOpenArray keyValues, TOpenArray keyFields) = 0;
};
using IQVDBNotifyPtr = TIntfPtr<IQVDBNotify>;

struct TStructureVersion {
  int32_t Version = -1;
  int32_t MinCompatible = 0;
  int32_t CRC = 0;
};

// Versions of a database. GUID {8698561E-8BB2-41E1-B884-370C85C4B1DF}.
// An engine that keeps no such value raises EAbstractError.
class IDBVersionManager : public virtual IInterface {
 public:
  virtual void ReadStructureVersion(const std::string& name, int32_t& version, int32_t& minCompatible,
                                    int32_t& crc) = 0;
  virtual void setRefsDataBaseFileVersion(const std::string& name, int32_t version, int32_t minCompatible,
                                          int32_t crc) = 0;
  virtual int64_t ReadDataVersion(const std::string& name) = 0;
  virtual std::string ReadTransactionGUID(const std::string& name) = 0;
  virtual void WriteDataVersion(const std::string& name, int64_t version) = 0;
  virtual void SetBaseOwner(TQVDBIntfClass engine, const std::string& db) = 0;
  virtual TQVDBIntfClass GetBaseOwner() const = 0;
};
using IDBVersionManagerPtr = TIntfPtr<IDBVersionManager>;

// GUID {65C338A9-2C21-49C3-A3D6-F98F723BACBF}
class IDBTranInfo : public virtual IInterface {
 public:
  virtual std::string GetCurrentTranGUID(int32_t reserved1, int32_t reserved2) = 0;
};
using IDBTranInfoPtr = TIntfPtr<IDBTranInfo>;

// GUID {6ACE6427-8979-46CF-9625-0BAED5BBFD4D}
class IDBChecker : public virtual IInterface {
 public:
  virtual int32_t CheckDatabase(std::string& message) = 0;
  virtual IInterface* GetCheckerObject() = 0;
  virtual void EnableCheck() = 0;
};
using IDBCheckerPtr = TIntfPtr<IDBChecker>;

// Names of a version table and of its table-name and version columns.
struct TVersionTableInfo {
  std::string TableName;
  std::string TableNameColumn;
  std::string VersionColumn;
};

// The backup manager of journal replication.
// GUID {364B005C-0AE4-4FDD-A072-EFFC6F30AF14}
class ISQLiteBackupManager : public virtual IInterface {
 public:
  virtual void CheckBackups(bool force) = 0;
  virtual std::string GetLastBackupFile() = 0;
  virtual void JournalsApplied(int64_t size, int64_t version) = 0;
  virtual int64_t GetCurrentVersion() = 0;
  virtual int64_t GetLastBackupVersion(bool force) = 0;
  virtual void EnsureBackupFor(int64_t version) = 0;
  virtual std::string GetAlias() = 0;
};

// The nested, thread-owned transaction of one named database (TTransactionManager, db/transman.h).
// GUID {B1DACE92-02EF-4368-89BB-855519342A34}
class IDBTransactionManager : public virtual IInterface {
 public:
  virtual void StartTransaction(bool allowNested, const std::string& origin, bool wait) = 0;
  virtual int32_t TransactionCount() const = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  virtual void CommitRetaining() = 0;
  virtual bool IsOtherThreadTransaction(bool raiseIfSo) = 0;
  virtual void CheckEngine(TQVDBIntfClass engine) = 0;
  virtual platform::THandle GetMutex() = 0;
  virtual std::string GetDescription() = 0;
  virtual bool InThisThreadTransaction() = 0;
};

using IDBTransactionManagerPtr = TIntfPtr<IDBTransactionManager>;

// ---- query parameters -------------------------------------------------------------

// Parameters of a statement of the embedded engine, set by position.
struct TParam {
  std::string Name;
  Variant Value;  // varEmpty: unchanged; varNull: NULL
  void SetAsString(std::string v) { Value = Variant(std::move(v)); }
  void SetAsFloat(double v) { Value = Variant(v); }
  void Clear() { Value = Variant::Null(); }
};
using TParams = std::vector<TParam>;

// ---- the engine interface -----------------------------------------------------------

class TQVDBIntf : public TObject {
  QV_CLASS(TQVDBIntf, TObject)
 public:
  // The operations, in the order of the engine's operation table.
  virtual int executeQueries(const std::string& db, const TStrings& script, TOpenArray params) const;
  virtual int getQueryParams(const std::string& db, const TStrings& script, TStrings& names) const;
  virtual void openQVDataBase(const std::string& db, const IQVDatabaseConfigPtr& config) const;
  virtual bool closeQVDataBase(const std::string& db) const;
  virtual IDBTransactionManagerPtr createTransactionManager(const std::string& db) const;
  virtual bool checkFileSignature(const std::string& fileName, std::string_view signature) const;
  virtual void InternalStartTransaction(const std::string& db) const;
  virtual void InternalCommit(const std::string& db) const;
  virtual void InternalRollback(const std::string& db) const;
  virtual bool InternalIsInTransaction(const std::string& db) const;
  virtual IQVDatabaseConfigPtr getDatabaseConfig(const std::string& db) const;
  virtual void setDatabaseConfig(const std::string& db, const IQVDatabaseConfigPtr& config) const;
  virtual bool isDataBaseFile(const std::string& fileName) const;
  virtual void createDataBase(const std::string& fileName, const platform::TSecret& password) const;
  virtual void createTable(const std::string& db, const std::string& table, const TFieldDefs& fields) const;
  virtual void setTableIndexFields(const std::string& db, TDataSet* table, const std::string& fields) const;
  virtual void getTableIndex(const std::string& db, TDataSet* table, TStrings& fields) const;
  virtual int checkIntegrity(const IQVDatabaseConfigPtr& config, const std::string& tempName) const;
  virtual void qvDataBaseInfo(const std::string& db, TStrings& info) const;
  virtual IDBVersionManagerPtr getVersionManager(const std::string& db) const;
  virtual void backupDataBase(const std::string& db, const std::string& target) const;
  virtual IDBTranInfoPtr getTranInfo(const std::string& db) const;
  virtual IDBCheckerPtr getDBChecker(const std::string& db) const;
  virtual TIntfPtr<IDataSetLnk> executeQuery(const std::string& db, const TStrings& script,
                                             TOpenArray params) const;
  virtual IDBRowStoragePtr prepareQuery(const std::string& db, const TStrings& script, TOpenArray params) const;
  // The result of a query as one compact block; nil from engines that do not
  // provide it (they answer prepareQuery or executeQuery).
  virtual TDBRowBlockPtr readQuery(const std::string& db, const TStrings& script, TOpenArray params) const;
  virtual int executeQueriesDirect(const std::string& db, const TStrings& script, TOpenArray params) const;
  virtual void attachDataBase(const std::string& db, const std::string& fileName, const std::string& alias) const;
  virtual void attachDataBaseTran(const std::string& db, const std::string& fileName,
                                  const std::string& alias) const;
  virtual void getTableList(const std::string& db, const std::string& schema, TStrings& names) const;
  virtual TIntfPtr<IDataSetLnk> openTable(const std::string& db, const std::string& table) const;
  virtual bool findKey(const std::string& db, TDataSet* table, TOpenArray keyValues) const;
  virtual bool inheritsFromClass(TClass cls) const;
  virtual void setDBNotify(const std::string& db, const IQVDBNotifyPtr& notify) const;
  virtual void setReadOnly(const std::string& db, bool readOnly) const;
  virtual void ClearTable(const std::string& db, const std::string& table) const;

  // Runs the text of one script (TStrings::Text, a single statement) on
  // database db, found once: for a caller that runs many statements in a row
  // there (the journal applier) and would otherwise have each look the
  // database up. Empty when the engine has no such runner or db is not open:
  // the caller runs its scripts through executeQueries.
  using TTextRunner = std::function<int(const std::string& text, TOpenArray params)>;
  virtual TTextRunner textRunner(const std::string& db) const;

 protected:
  [[noreturn]] void Abstract(const char* operation) const;
};

// ---- registries ------------------------------------------------------------------------

// Adds an engine under its kind ("udb", "sql", "qv7", "abs") unless the same
// engine is registered already (under any kind).
void RegisterQVDBEngine(const std::string& kind, TQVDBIntfClass engine);
// The engines in registration order.
std::vector<std::pair<std::string, TQVDBIntfClass>> RegisteredQVDBEngines();
// The first engine whose isDataBaseFile accepts the file; else
// EQVDBIntfUnsupportedDbFormat "(TQVDBIntf.findQVDBFormat) File is not QVDB: <file>".
TQVDBIntfClass findQVDBFormat(const std::string& fileName);

// Copies a database file from one engine's format into another's.
class TQVDBCopier : public TObject {
  QV_CLASS(TQVDBCopier, TObject)
 public:
  // Whether the copier handled the pair.
  virtual bool copyDataBase(const std::string& sourceFile, const std::string& sourcePassword, TStrings& script,
                            const std::string& targetPassword, const std::string& targetFile) const = 0;
};
using TQVDBCopierClass = const TQVDBCopier*;
void RegisterQVDBCopier(TQVDBIntfClass source, TQVDBIntfClass target, TQVDBCopierClass copier);
// The copier registered for the pair, or nullptr.
TQVDBCopierClass FindQVDBCopier(TQVDBIntfClass source, TQVDBIntfClass target);

// ---- named databases ----------------------------------------------------------------------

// A new manager for (engine, db), replacing any manager of that name.
IDBTransactionManagerPtr createTransactionManager(TQVDBIntfClass engine, const std::string& db);
// EQVDBIntfError "No requested transaction manager for %s by %s" when the
// name has none; ETransactionException when it belongs to another engine.
IDBTransactionManagerPtr getTransactionManager(TQVDBIntfClass engine, const std::string& db);
// Drops the name's manager from the map (closeNamedDataBase); all of them (module end).
void RemoveTransactionManager(const std::string& db);
void ClearTransactionManagers();
// The password (the key of an encrypted kind) travels in this request down
// to the connection; no engine keeps a key of the process.
void openNamedDataBase(TQVDBIntfClass engine, const std::string& fileName, const platform::TSecret& password,
                       const std::string& db);
void closeNamedDataBase(TQVDBIntfClass engine, const std::string& db);

// Runs a script cut into batches at lines "GO" (whole line, any case); each
// batch gets all params. Answers the last batch's result, -1 when none ran.
// scriptHasSeparator: whether a script has such a line.
bool scriptHasSeparator(const TStrings& script);
int executeScript(TQVDBIntfClass engine, const std::string& db, const TStrings& script, TOpenArray params);
// The same for a caller that holds the database's transaction manager (one
// look-up less per script, for a loop of many).
int executeScript(TQVDBIntfClass engine, const std::string& db, const TStrings& script, TOpenArray params,
                  IDBTransactionManager& tm);
TIntfPtr<IDataSetLnk> executeQueryText(TQVDBIntfClass engine, const std::string& db, const std::string& sql,
                                       TOpenArray params);
int getQueryParamNames(TQVDBIntfClass engine, const std::string& db, const TStrings& script, TStrings& names);
void queryParamToParamsCollection(TOpenArray params, TParams& collection);

// The kind of a parameter value as the database layer classifies it: like
// VarRecKind, with characters and variants counted as text.
int DBParamKind(const TVarRec& v);
// The wide text of a wide-text value (wide character, zero-terminated or
// counted wide text).
std::u16string DBWideText(const TVarRec& v);

// The SQL text compiled into the program under "SQL_" + upper-case name
// (EResNotFound when there is none).
std::string loadSQLResource(const std::string& name);

struct TInitDBInfo {
  int64_t DataVersion = -1;
  std::string CurrrentGUID;
  TStructureVersion structureVersion;
};
TInitDBInfo GetDatabaseInitDBInfoByFile(TQVDBIntfClass engine, const IQVDatabaseConfigPtr& config);

// Log area of the database interface.

// Module start and end (the start-up sequence calls them).
void InitQVDataBaseIntf();
void DoneQVDataBaseIntf();

}  // namespace qv
