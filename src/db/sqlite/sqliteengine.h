#pragma once
// The SQLite engines. TqvdbSQLite holds what both SQLite kinds share: the
// per-database information (connection, BaseLock, statement cache,
// configuration, notification, transaction records), queries, transactions,
// the version manager and backup, all over one library binding that the
// kind names (Library()). TqvdbSQLiteCMN is the plain kind "sql" (the
// default); the encrypted kind "qv7" derives from it with its own library.
//
// Lock order: a transaction manager's state lock, then BaseLock (see
// docs/database.md). Code holding BaseLock never starts, commits or rolls
// back a manager transaction, and calls the script runner only while its
// thread owns the database's transaction.
#include <cstdint>
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/object/classes.h"
#include "db/dbintf.h"
#include "db/sqlite/sqlite3db.h"
#include "platform/mutex.h"

namespace qv {

QV_EXCEPTION_CLASS(EqvdbIOintf, Exception)
QV_EXCEPTION_CLASS(EqvSQLLiteError, Exception)
QV_EXCEPTION_CLASS(EqvdbSQLiteError, Exception)

struct TCaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const { return CompareText(a, b) < 0; }
};

// One transaction record of a database (table TRANSACTIONS).
class TSQliteTranInfo : public TInterfacedPersistent {
  QV_CLASS(TSQliteTranInfo, TInterfacedPersistent)
 public:
  int64_t TranSIFR = 0;
  std::string TranGUID;
  TDateTime TranFrom{0.0};
  TDateTime TranTill{0.0};
  // Tables changed while the record was current; unset until the first change.
  std::optional<std::set<std::string, TCaseInsensitiveLess>> ChangedTables;

 private:
  QV_PROPERTIES {
    QV_PROP(TranSIFR, TranSIFR, TranSIFR);
    QV_PROP(TranGUID, TranGUID, TranGUID);
    QV_PROP(TranFrom, TranFrom, TranFrom).Stored(false);
    QV_PROP(TranTill, TranTill, TranTill);
  }
};
using TSQliteTranInfoPtr = std::shared_ptr<TSQliteTranInfo>;

class TqvdbSQLite;

// The state of one named SQLite database.
class TSQLiteBaseInfo : public TInterfacedObject,
                        public IDBVersionManager,
                        public IDBTranInfo,
                        public IDBChecker {
  QV_CLASS(TSQLiteBaseInfo, TInterfacedObject)
 public:
  TSQLiteBaseInfo(const TqvdbSQLite* engine, std::string db, std::unique_ptr<TSQLite3Database> conn);
  ~TSQLiteBaseInfo() override;

  platform::TRecursiveMutex& BaseLock() RETURN_CAPABILITY(FBaseLock) { return FBaseLock; }
  // The connection; "SQLite3 error: database is not connected." once closed.
  TSQLite3Database& dbObject();
  bool Connected() const { return FConn != nullptr; }
  void Close();
  const std::string& Db() const { return FDb; }
  const TqvdbSQLite* Engine() const { return FEngine; }

  // The statement cache (under BaseLock): ten texts, first in first out.
  // The authorizer judges a statement only when it is prepared, so a
  // statement the program prepared is not found for foreign SQL (foreign):
  // that text is prepared again under the guard and replaces it.
  static constexpr size_t kCacheSize = 10;
  TSQLite3Statement* FindStatement(const std::string& sql, bool foreign = false) REQUIRES(FBaseLock);
  void setLastStatement(const std::string& sql, std::unique_ptr<TSQLite3Statement> s, bool foreign = false)
      REQUIRES(FBaseLock);
  // Whether the calling thread's statements are foreign SQL now.
  bool ForeignSQLHere() const;
  std::vector<std::string> CachedTexts() const REQUIRES(FBaseLock) { return {FQueue.begin(), FQueue.end()}; }

  bool GetReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool v) { FReadOnly = v; }
  // The key the database was opened with (under BaseLock): attached files
  // and backups are keyed with it.
  const platform::TSecret& Key() const { return FKey; }
  void SetKey(platform::TSecret key) { FKey = std::move(key); }
  IQVDatabaseConfigPtr GetConfig() const { return FConfig; }
  void SetConfig(IQVDatabaseConfigPtr c) { FConfig = std::move(c); }
  IQVDBNotifyPtr GetNotify() const { return FNotify; }
  void SetNotify(const IQVDBNotifyPtr& n);
  bool CheckEnabled() const { return FCheckEnabled; }
  // The thread whose statements are held to what foreign SQL may do, named
  // by the address of a thread-local of its own (nullptr: none).
  const void* ForeignSQLThread() const { return FForeignSQLThread.load(); }
  void SetForeignSQLThread(const void* thread) { FForeignSQLThread.store(thread); }

  // Transaction records (under BaseLock).
  std::vector<TSQliteTranInfoPtr>& TranInfoList() REQUIRES(FBaseLock) { return FRecords; }
  TSQliteTranInfoPtr CurrentTranInfo() const REQUIRES(FBaseLock) { return FCurrent; }
  void SetCurrentTranInfo(TSQliteTranInfoPtr r) REQUIRES(FBaseLock) { FCurrent = std::move(r); }
  int LoadTranInfos();
  // The library's update hook (row-change recording and notification).
  void RowChanged(int op, const char* schema, const char* table, int64_t rowId);

  // IDBVersionManager
  void ReadStructureVersion(const std::string& name, int32_t& version, int32_t& minCompatible,
                            int32_t& crc) override;
  void setRefsDataBaseFileVersion(const std::string& name, int32_t version, int32_t minCompatible,
                                  int32_t crc) override;
  int64_t ReadDataVersion(const std::string& name) override;
  std::string ReadTransactionGUID(const std::string& name) override;
  void WriteDataVersion(const std::string& name, int64_t version) override;
  void SetBaseOwner(TQVDBIntfClass engine, const std::string& db) override;
  TQVDBIntfClass GetBaseOwner() const override;
  // IDBTranInfo
  std::string GetCurrentTranGUID(int32_t, int32_t) override;
  // IDBChecker
  int32_t CheckDatabase(std::string& message) override;
  IInterface* GetCheckerObject() override { return static_cast<IDBChecker*>(this); }
  void EnableCheck() override { FCheckEnabled = true; }

  // A record is still current this long after it started (seconds).
  static constexpr double kRecordLifeSeconds = 15000;

 private:
  // What a record's rows are written from, taken under BaseLock.
  struct TTranSnapshot {
    int64_t TranSIFR = 0;
    std::string TranGUID;
    double TranTill = 0;
    std::optional<std::set<std::string, TCaseInsensitiveLess>> ChangedTables;
  };
  static TTranSnapshot Snapshot(const TSQliteTranInfo& r);
  bool StillCurrent(const TSQliteTranInfoPtr& r);
  void SaveRecord(const TTranSnapshot& r);
  int SaveChangedTables(const TTranSnapshot& r);
  void LoadTableCodes();

  const TqvdbSQLite* FEngine;
  std::string FDb;
  std::unique_ptr<TSQLite3Database> FConn;
  platform::TRecursiveMutex FBaseLock;
  std::vector<TSQliteTranInfoPtr> FRecords GUARDED_BY(FBaseLock);
  TSQliteTranInfoPtr FCurrent GUARDED_BY(FBaseLock);
  struct TCachedStatement {
    std::unique_ptr<TSQLite3Statement> Statement;
    bool Foreign = false;  // prepared under the guard of foreign SQL
  };
  // One cell of the version row's read through the statement cache; false
  // when there is no row. read gets the stepped statement.
  bool ReadVersionCell(const std::string& text, const std::string& name,
                       const std::function<void(TSQLite3Statement&)>& read);
  std::map<std::string, TCachedStatement> FCache GUARDED_BY(FBaseLock);
  std::deque<std::string> FQueue GUARDED_BY(FBaseLock);
  // Read and filled while the manager's transaction is owned, not BaseLock.
  std::map<std::string, std::string, TCaseInsensitiveLess> FTableCodes;
  IQVDBNotifyPtr FNotify;
  std::atomic<bool> FReadOnly{false};
  std::atomic<bool> FCheckEnabled{false};
  std::atomic<const void*> FForeignSQLThread{nullptr};
  IQVDatabaseConfigPtr FConfig;
  platform::TSecret FKey;
};
using TSQLiteBaseInfoPtr = TIntfPtr<TSQLiteBaseInfo>;

// EqvdbIOintf "Unable to find data base with name '%s'" when required and absent.
TSQLiteBaseInfoPtr FindDataBaseInfo(const std::string& db, bool required);
TSQLiteBaseInfoPtr CreateSQLiteBaseInfo(const TqvdbSQLite* engine, const std::string& db,
                                        std::unique_ptr<TSQLite3Database> conn);

// A column's declared type as a field: the fixed names, the prefixes
// CHARACTER, STRING and BINARY VARYING with their size, else text of 256.
TFieldDef MapDeclType(const std::string& column, const std::string& declType);
// "YYYY-MM-DDTHH:NN:SS.ZZZ", its date-only form, or the time-only form
// "HH:NN:SS.ZZZ" (a time of day) as a date-time value.
double ParseDBDateTime(std::string_view text);
// The text forms that the SQL functions write.
std::string DateTimeToDBText(double dateTime);
std::string DateOnlyToDBText(double dateTime);
std::string TimeOnlyToDBText(double dateTime);

// A name as a quoted SQL identifier ("a""b"), so that no name changes a statement.
std::string QuoteIdent(std::string_view name);
// A name in the bracket form the query sets are written in ("[NAME]"). SQLite
// ends a bracket at the first "]" and knows no escape inside it, so a name
// with a "]" is quoted with backquotes instead ("`a]b`", a backquote doubled):
// it stays one identifier and cannot end the bracket.
std::string BracketIdent(std::string_view name);

// While alive, the statements the calling thread prepares on database db
// come from outside the program (replication journals) and may only read and
// insert, update or delete rows of the existing tables, calling functions of
// SQLite's core: ATTACH, DETACH, PRAGMA, transactions and savepoints, schema
// changes and the program's own SQL functions are refused at prepare
// ("not authorized"). A name that is no open SQLite database is left alone.
//
// The scope also bounds the memory of such statements (0: no bound of the
// program's own). LengthLimit is the most bytes one string or BLOB value, or
// one row, may hold (SQLite's SQLITE_LIMIT_LENGTH, and SQLITE_LIMIT_SQL_LENGTH
// for a statement's text) on the database's connection; past it a statement
// fails with "string or blob too big". HeapLimit is the most heap the SQLite
// library may hold (its hard heap limit): SQLite keeps one account for all
// connections of a library in a process, so the bound holds for every user
// of the library while a scope with it is alive (nested and parallel scopes
// keep the first one's), and past it allocations fail with "out of memory".
// Both are put back when the last scope ends. A library without a hard heap
// limit (SQLite before 3.31) is held by the length limit alone.
struct TForeignSQLLimits {
  int64_t LengthLimit = 0;
  int64_t HeapLimit = 0;
};

class TForeignSQLScope {
 public:
  explicit TForeignSQLScope(const std::string& db, const TForeignSQLLimits& limits = {});
  ~TForeignSQLScope();
  TForeignSQLScope(const TForeignSQLScope&) = delete;
  TForeignSQLScope& operator=(const TForeignSQLScope&) = delete;

  // Whether the library's heap is bounded while the scope lives.
  bool HeapLimited() const { return FHeapLibrary != nullptr; }

 private:
  TSQLiteBaseInfoPtr FInfo;
  int FOldLength = -1;     // the connection's limits before, -1: not changed
  int FOldSQLLength = -1;
  TSQLite3Library* FHeapLibrary = nullptr;  // whose heap limit this scope holds
};

// While alive, the statements the calling thread runs on database db end
// with SQLite's "interrupted" as soon as due answers true. SQLite asks it
// every kInterruptCheckSteps steps of its virtual machine, so a statement that
// would never end (a recursive query without a bound) ends too; due is called
// on the calling thread only and should be cheap. A write interrupted inside
// a transaction makes SQLite roll the whole transaction back. A name that is
// no open SQLite database is left alone. Scopes nest; the innermost one
// counts.
class TSQLInterruptScope {
 public:
  static constexpr int kInterruptCheckSteps = 1000;

  TSQLInterruptScope(const std::string& db, std::function<bool()> due);
  ~TSQLInterruptScope();
  TSQLInterruptScope(const TSQLInterruptScope&) = delete;
  TSQLInterruptScope& operator=(const TSQLInterruptScope&) = delete;

  // Whether it interrupted a statement.
  bool Interrupted() const { return FInterrupted; }
  // SQLite's question for a statement on info: whether to interrupt it.
  bool Due(const TSQLiteBaseInfo* info);

 private:
  TSQLiteBaseInfoPtr FInfo;
  std::function<bool()> FDue;
  TSQLInterruptScope* FOuter;
  bool FInterrupted = false;
};

class TqvdbSQLite : public TQVDBIntf {
  QV_CLASS(TqvdbSQLite, TQVDBIntf)
 public:
  // The library binding of the kind.
  virtual TSQLite3Library& Library() const = 0;

  int executeQueries(const std::string& db, const TStrings& script, TOpenArray params) const override;
  // What executeQueries does once it has found the database, for the text of
  // a script (TStrings::Text): for a caller that runs many statements on one
  // database and looks it up once.
  int executeText(TSQLiteBaseInfo& info, const std::string& text, TOpenArray params) const;
  // executeText on the database found now.
  TTextRunner textRunner(const std::string& db) const override;
  int getQueryParams(const std::string& db, const TStrings& script, TStrings& names) const override;
  void openQVDataBase(const std::string& db, const IQVDatabaseConfigPtr& config) const override;
  bool closeQVDataBase(const std::string& db) const override;
  void InternalStartTransaction(const std::string& db) const override;
  void InternalCommit(const std::string& db) const override;
  void InternalRollback(const std::string& db) const override;
  bool InternalIsInTransaction(const std::string& db) const override;
  IQVDatabaseConfigPtr getDatabaseConfig(const std::string& db) const override;
  void setDatabaseConfig(const std::string& db, const IQVDatabaseConfigPtr& config) const override;
  void createTable(const std::string& db, const std::string& table, const TFieldDefs& fields) const override {}
  void setTableIndexFields(const std::string& db, TDataSet* table, const std::string& fields) const override {}
  void getTableIndex(const std::string& db, TDataSet* table, TStrings& fields) const override {}
  int checkIntegrity(const IQVDatabaseConfigPtr& config, const std::string& tempName) const override;
  // "filename" (the file SQLite has open) and "page_size"; never the key.
  void qvDataBaseInfo(const std::string& db, TStrings& info) const override;
  IDBVersionManagerPtr getVersionManager(const std::string& db) const override;
  void backupDataBase(const std::string& db, const std::string& target) const override;
  IDBTranInfoPtr getTranInfo(const std::string& db) const override;
  IDBCheckerPtr getDBChecker(const std::string& db) const override;
  TIntfPtr<IDataSetLnk> executeQuery(const std::string& db, const TStrings& script,
                                     TOpenArray params) const override;
  IDBRowStoragePtr prepareQuery(const std::string& db, const TStrings& script, TOpenArray params) const override;
  TDBRowBlockPtr readQuery(const std::string& db, const TStrings& script, TOpenArray params) const override;
  int executeQueriesDirect(const std::string& db, const TStrings& script, TOpenArray params) const override {
    return executeQueries(db, script, params);
  }
  void attachDataBase(const std::string& db, const std::string& fileName, const std::string& alias) const override;
  void attachDataBaseTran(const std::string& db, const std::string& fileName,
                          const std::string& alias) const override;
  void getTableList(const std::string& db, const std::string& schema, TStrings& names) const override;
  TIntfPtr<IDataSetLnk> openTable(const std::string& db, const std::string& table) const override;
  void setDBNotify(const std::string& db, const IQVDBNotifyPtr& notify) const override;
  void setReadOnly(const std::string& db, bool readOnly) const override;

  // Task counters in TRANLOCKLIST.
  void dbTaskInit(const std::string& db, const std::string& task) const;
  void dbTaskDone(const std::string& db, const std::string& task) const;

  // The whole backup may take at most this long (ms).
  static void SetBackupTimeLimitForTest(int64_t ms);

 protected:
  // The kind's keying of a newly opened connection with the key of the open
  // request (none for plain SQLite).
  virtual void KeyConnection(TSQLite3Database& conn, const platform::TSecret& key) const {}
  // A new connection object of the kind.
  virtual std::unique_ptr<TSQLite3Database> NewConnection() const;
  // kept: the values outlive the statement's step and its reset (the caller
  // clears the bindings after it), so ASCII texts are bound without a copy.
  void BindParams(TSQLite3Statement& s, TOpenArray params, bool kept = false) const;
};

class TqvdbSQLiteCMN : public TqvdbSQLite {
  QV_CLASS(TqvdbSQLiteCMN, TqvdbSQLite)
 public:
  static TqvdbSQLiteCMN& Engine();
  TSQLite3Library& Library() const override { return PlainSQLite(); }
  bool isDataBaseFile(const std::string& fileName) const override;
  void createDataBase(const std::string& fileName, const platform::TSecret& password) const override;
};

// Registers "sql" (module start).
void InitSQLiteCMN();

}  // namespace qv
