/*
 * Opens the reference database and refuses one whose structure does not fit, then answers
 * questions about its compatibility table. InitBase runs in a fixed order: checker configuration,
 * opening under the shared database name, the structure's version and CRC, and the engine's
 * checker last. The two TdbChecker queries are independent of it and go through one helper, with
 * the engine and alias given by their caller.
 */
#include "sync/dbsync/dbsyncinitbase.h"

#include "base/errors/coded.h"
#include "base/text/format.h"
#include "base/text/varrecut.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/refsbase.h"
#include "sync/dbsync/dbsyncrefconf.h"

namespace qv {

namespace {

// clang-format off
tErrorDescriptor erInitBaseNoConnection{.Code = 2042, .SkipOSError = true,
                                        .Text = "Can not continue (%s) without connection with server %s. %s"};
// clang-format on

constexpr const char* kRefsVersionRow = "refsdata.udb";

IDBRowStoragePtr CompatibilityQuery(TQVDBIntfClass engine, const std::string& alias, const std::string& sql,
                                    TOpenArray params) {
  TStringList script;
  script.SetText(sql);
  return engine->prepareQuery(alias, script, params);
}

}  // namespace

void InitBase(const std::string& fileName, bool readOnly, const platform::TSecret& password,
              const std::string& serverName, const std::string& checkLibrary) {
  TQVDBIntfClass engine = TRefsBaseIntf::getDBIntfClass();
  const std::string db = TRefsBaseIntf::getDBName();
  // The checker finds its library in the configuration the name opens with.
  if (!checkLibrary.empty())
    engine->setDatabaseConfig(db, IQVDatabaseConfigPtr(new TqvRefDatabaseConfig(fileName, checkLibrary, password, 0, "")));
  // Has to follow the configuration above and precede the version read below, which asks the
  // engine for this same name.
  openNamedDataBase(engine, fileName, password, db);
  // A UDB file (the engines other than SQLite) is opened as it is: it has no
  // read-only mode of its own.
  if (dynamic_cast<const TqvdbSQLite*>(engine) != nullptr) engine->setReadOnly(db, readOnly);
  int32_t version = 0, minCompatible = 0, crc = 0;
  engine->getVersionManager(db)->ReadStructureVersion(kRefsVersionRow, version, minCompatible, crc);
  // Only an older structure is refused: if 12 were needed, 11 would raise while 12 and 13 go on to
  // the CRC test.
  if (version < kRefsDBStructureVersion)
    RaiseCodedError(erInitBaseNoConnection,
                    {"InitBase", serverName,
                     Format("Database \"%s\" have structure version %d, but server needs %d",
                            {fileName, version, kRefsDBStructureVersion})});
  // A stored CRC of 0 skips the comparison, so such a database is accepted on its version alone.
  if (crc != 0 && crc != TRefsBaseIntf::getStructureCRC())
    RaiseCodedError(erInitBaseNoConnection,
                    {"InitBase", serverName, Format("Database \"%s\" have structure of another CRC", {fileName})});
  // An engine that returns no checker ends the start-up checks here without an error.
  if (IDBCheckerPtr checker = engine->getDBChecker(db)) {
    std::string message;
    checker->EnableCheck();
    checker->CheckDatabase(message);
  }
}

bool TdbChecker::HasCompatibilityGUID(TQVDBIntfClass engine, const std::string& alias, const std::string& guid) {
  // An empty GUID, as GetLastCompatibilityGUID gives for an empty table, counts as a match without
  // a query.
  if (guid.empty()) return true;
  // The GUID is bound, not spliced: it comes from a downloaded backup.
  std::string value = guid;
  // The parameter is made from the address of value, so that local must stay in scope until the
  // query has been handed over.
  TVarRec params[] = {VarRecAnsiString(&value)};
  IDBRowStoragePtr rows = CompatibilityQuery(
      engine, alias, "select count(1) as Result from DBCOMPATIBILITY where RECGUID like ?", params);
  if (!rows || rows->RowCount() == 0) return false;
  const int column = rows->IndexOfColumn("Result");
  if (column < 0) return false;
  // The engine hands an aggregate over in text form.
  const std::string count = VarRecToStr(rows->GetRow(0)[column]);
  // The text decides: "2" gives true, while "0", an empty text and "-1" give false.
  return !count.empty() && count != "0" && count[0] != '-';
}

void TdbChecker::GetLastCompatibilityGUID(TQVDBIntfClass engine, const std::string& alias, std::string& guid) {
  guid.clear();
  // Newest means the highest SIFR, whatever order the rows are stored in.
  IDBRowStoragePtr rows = CompatibilityQuery(
      engine, alias, "select RECGUID from DBCOMPATIBILITY where SIFR = (select Max(SIFR) from DBCOMPATIBILITY)", {});
  if (!rows || rows->RowCount() == 0) return;
  const int column = rows->IndexOfColumn("RECGUID");
  // Without the column guid keeps the empty text set at the start, the same result as for no rows.
  if (column >= 0) guid = VarRecToStr(rows->GetRow(0)[column]);
}

}  // namespace qv
