#pragma once
// The engine of kind "udb" of the database interface: UDB files opened under
// a database name, their tables as data sets, search by key, the version
// row, and new files created from a text description:
//
//   ; comment
//   c:\data\new.udb, password          (path line: file and password)
//   ORDERS, 1, 4096                    (table: name, key fields, page size)
//   1, CODE, L, 4                      (field: number, name, type, size)
//   2, NAME, FTSTRING, 40
//
// Types: FTBYTE FTSMALLINT FTLONGINT FTDOUBLE FTDATE FTSTRING FTBINARY FTBLOB
// FTCOMP, or the letters B I L N D S V F W.
#include <functional>
#include <string>
#include <vector>

#include "db/dbintf.h"
#include "db/fileversion.h"
#include "db/udbengine/copier.h"

namespace qv {

class TqvdbUDB : public TQVDBIntf {
  QV_CLASS(TqvdbUDB, TQVDBIntf)
 public:
  static const TqvdbUDB& Engine();

  void openQVDataBase(const std::string& db, const IQVDatabaseConfigPtr& config) const override;
  bool closeQVDataBase(const std::string& db) const override;
  bool isDataBaseFile(const std::string& fileName) const override;
  // Only remembers the request; executeQuery on the name it is opened under
  // creates the file.
  void createDataBase(const std::string& fileName, const std::string& password) const override;
  void getTableIndex(const std::string& db, TDataSet* table, TStrings& fields) const override;
  IDBVersionManagerPtr getVersionManager(const std::string& db) const override;
  // Creates the pending database of that name from the description in
  // script; answers nil. Any other request is refused.
  TIntfPtr<IDataSetLnk> executeQuery(const std::string& db, const TStrings& script,
                                     TOpenArray params) const override;
  void getTableList(const std::string& db, const std::string& schema, TStrings& names) const override;
  TIntfPtr<IDataSetLnk> openTable(const std::string& db, const std::string& table) const override;
  bool findKey(const std::string& db, TDataSet* table, TOpenArray keyValues) const override;
};

// The version row of a UDB database: table "Version", row named by
// "UDBName", values "NUMBER", "MINCOMPATIBLE", "CRC".
class TqvdbUDBVersionManager : public TqvdbFileVersionManager {
  QV_CLASS(TqvdbUDBVersionManager, TqvdbFileVersionManager)
 public:
  explicit TqvdbUDBVersionManager(std::string db) : TqvdbFileVersionManager(std::move(db), "db/udbengine") {}
  void ReadStructureVersion(const std::string& name, int32_t& version, int32_t& minCompatible,
                            int32_t& crc) override;
  void setRefsDataBaseFileVersion(const std::string& name, int32_t version, int32_t minCompatible,
                                  int32_t crc) override;
};

// Copies between two UDB files with the table copier.
class TQVDBCopier4UDB : public TQVDBCopierPlus {
  QV_CLASS(TQVDBCopier4UDB, TQVDBCopierPlus)
 public:
  static const TQVDBCopier4UDB& Copier();
  bool copyDataBase(const std::string& sourceFile, const std::string& sourcePassword, TStrings& script,
                    const std::string& targetPassword, const std::string& targetFile) const override;
};

// The reporter of a database creation: level (2 information, 3 question,
// 6 error, 7 fatal), format and arguments; answers a question.
using TUdbCreateReporter = std::function<std::string(int level, const std::string& format, TOpenArray args)>;

// The reporter of the database tools: messages through ShowToolMessage, a
// question's answer read from the console.
TUdbCreateReporter UdbConsoleReporter();

// Creates a UDB file from a description (the header line is skipped).
// "**PLAINRUN**" as password writes an unscrambled file. Answers the
// engine's result code (0 = success).
int CreateUdbDatabase(const std::string& fileName, const std::vector<std::string>& lines,
                      const TUdbCreateReporter& reporter, const std::string& tableFilterFile,
                      const std::string& password);

// Module start: registers the kind "udb" and the UDB-to-UDB copier.
void InitUdbEngine();

}  // namespace qv
