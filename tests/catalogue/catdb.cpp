/*
 * Builds a fresh pair of SQLite databases for a test from the checked-in SQL scripts and gives the
 * test text-based access to them. Opening must come first, since the script and query helpers
 * reach a database only by its registered name. All of them go through the one SQLite engine, and
 * the open names are the state they share.
 */
#include "catdb.h"

#include "base/io/inifile.h"
#include "base/object/classes.h"
#include "db/sqlite/sqliteengine.h"
#include "db/sqlite/script_database.h"
#include "db/sqlrefs/refsbase.h"
#include "../base/file_text.h"

namespace qv::cattest {

namespace {

void RunScript(const std::string& db, const std::string& script) { test::RunScript(TqvdbSQLiteCMN::Engine(), db, script); }

}  // namespace

void OpenCatalogueDatabases(const std::string& folder) {
  const std::string src = QV_SOURCE_DIR;
  const TQVDBIntfClass engine = &TqvdbSQLiteCMN::Engine();
  TRefsBaseIntf::setDBIntfClass(engine);
  openNamedDataBase(engine, folder + "/refsdata.udb", {}, TRefsBaseIntf::getDBName());
  RunScript(TRefsBaseIntf::getDBName(), filetest::ReadAll(src + "/src/db/sqlrefs/sql/refsBase.sql"));
  RunScript(TRefsBaseIntf::getDBName(),
            "INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC) VALUES ('refsdata.udb', 770200000, 770200000, 0);\n"
            "INSERT INTO GENERATORS (SIFR, VALUE) VALUES (1, 1000);\n");
  TRefsBaseIntf::createItemSaveLoadIntf(nullptr);

  // The local file is filled under the temporary name local_make and closed, then opened again
  // through openLocalDataBase, so the tests use the connection that call sets up and not the one
  // that ran the scripts.
  const std::string local = folder + "/local_db.abs.SQLite";
  openNamedDataBase(engine, local, {}, "local_make");
  RunScript("local_make", filetest::ReadAll(src + "/src/db/sqlrefs/sql/localDB.sql") +
                              filetest::ReadAll(src + "/examples/demo-local.sql"));
  closeNamedDataBase(engine, "local_make");
  getLocalDBIntfHolder()->SetEngineClass(engine);
  openLocalDataBase(local, {}, false);
}

// DoneRefsBase runs while both connections are still open; the names are closed after it.
void CloseCatalogueDatabases() {
  DoneRefsBase();
  closeNamedDataBase(&TqvdbSQLiteCMN::Engine(), "local_db");
  closeNamedDataBase(&TqvdbSQLiteCMN::Engine(), TRefsBaseIntf::getDBName());
}

void ExecRefs(const std::string& script) { RunScript(TRefsBaseIntf::getDBName(), script); }
void ExecLocal(const std::string& script) { RunScript("local_db", script); }

namespace {
std::string QueryText(const std::string& db, const std::string& sql) {
  TStringList s;
  s.SetText(sql);
  IDBRowStoragePtr r = TqvdbSQLiteCMN::Engine().prepareQuery(db, s, {});
  if (!r || !r->RowCount()) return "<none>";
  const TVarRec& v = r->GetRow(0)[0];
  // Integers of either width become decimal text, so a stored 96 compares equal to "96".
  if (v.VType == vtInteger || v.VType == vtInt64) return std::to_string(VarRecToInt64(v));
  return VarRecToStr(v);
}
}  // namespace

std::string QueryRefsText(const std::string& sql) { return QueryText(TRefsBaseIntf::getDBName(), sql); }
std::string QueryLocalText(const std::string& sql) { return QueryText("local_db", sql); }

}  // namespace qv::cattest

#include "db/sqlrefs/custprops.h"
#include "refs/values/propconv.h"

namespace qv::cattest {

void StartSQLRefs() { InitSQLRefs(); }
void StopSQLRefs() {
  DoneSQLRefs();
  DonePropConv();
}

}  // namespace qv::cattest
