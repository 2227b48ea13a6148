#pragma once
// The database kind "abs": the embedded SQL engine behind the database
// interface. Open databases are the engine's database objects in its default
// list, found by the name under which they were opened; the adapter keeps no
// state of its own. See docs/database.md.
#include <cstdint>
#include <string>

#include "db/abs/absdb.h"
#include "db/dbintf.h"
#include "db/fileversion.h"

namespace qv {

QV_EXCEPTION_CLASS(EABSUtilsException, Exception)

class TqvdbABS : public TQVDBIntf {
  QV_CLASS(TqvdbABS, TQVDBIntf)
 public:
  static TqvdbABS& Engine();

  int executeQueries(const std::string& db, const TStrings& script, TOpenArray params) const override;
  // The configuration's file text is "file" or "file,multiusers".
  void openQVDataBase(const std::string& db, const IQVDatabaseConfigPtr& config) const override;
  bool closeQVDataBase(const std::string& db) const override;
  void InternalStartTransaction(const std::string& db) const override;
  void InternalCommit(const std::string& db) const override;
  void InternalRollback(const std::string& db) const override;
  bool InternalIsInTransaction(const std::string& db) const override;
  bool isDataBaseFile(const std::string& fileName) const override;
  void createDataBase(const std::string& fileName, const std::string& password) const override;
  void createTable(const std::string& db, const std::string& table, const TFieldDefs& fields) const override;
  void setTableIndexFields(const std::string& db, TDataSet* table, const std::string& fields) const override;
  void getTableIndex(const std::string& db, TDataSet* table, TStrings& fields) const override;
  // Never carries the password.
  void qvDataBaseInfo(const std::string& db, TStrings& info) const override;
  IDBVersionManagerPtr getVersionManager(const std::string& db) const override;
  void backupDataBase(const std::string& db, const std::string& target) const override;
  TIntfPtr<IDataSetLnk> executeQuery(const std::string& db, const TStrings& script,
                                     TOpenArray params) const override;
  void getTableList(const std::string& db, const std::string& schema, TStrings& names) const override;
  TIntfPtr<IDataSetLnk> openTable(const std::string& db, const std::string& table) const override;
  bool findKey(const std::string& db, TDataSet* table, TOpenArray keyValues) const override;
  void ClearTable(const std::string& db, const std::string& table) const override;
};

// The version record in table VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC).
// Only the structure version is kept; the other operations fail with the
// assertion "Not implemented; use SQLite databases".
class TqvdbABSVersionManager : public TqvdbFileVersionManager {
  QV_CLASS(TqvdbABSVersionManager, TqvdbFileVersionManager)
 public:
  explicit TqvdbABSVersionManager(std::string db) : TqvdbFileVersionManager(std::move(db), "db/abs") {}
  void ReadStructureVersion(const std::string& name, int32_t& version, int32_t& minCompatible,
                            int32_t& crc) override;
  void setRefsDataBaseFileVersion(const std::string& name, int32_t version, int32_t minCompatible,
                                  int32_t crc) override;
};

// Positions the table (whose current index is the sort index) on the first
// row whose leading index fields equal the integer values values[0..highIndex]
// and tells whether it exists; further index fields are padded with their
// minimum values (16- and 32-bit integers only).
bool findKeyLikeUDB(TABSTable& table, TOpenArray values, int highIndex);

// Copies between two databases of this kind: not available (no copy, false).
class TQVDBCopier4ABS : public TQVDBCopier {
  QV_CLASS(TQVDBCopier4ABS, TQVDBCopier)
 public:
  static TQVDBCopier4ABS& Copier();
  bool copyDataBase(const std::string& sourceFile, const std::string& sourcePassword, TStrings& script,
                    const std::string& targetPassword, const std::string& targetFile) const override;
};

// The sort index of every table.
inline constexpr const char* kUDBSortIndex = "UDBSortIndex";

// Registers "abs" and its copier (module start).
void InitABS();

}  // namespace qv
