/*
 * Runs the engine of sqliteengine.cpp over the cipher library. The shared open path asks
 * NewConnection for a connection and then KeyConnection to key it, and createDataBase does the
 * same by hand. KeyedAttach serves both attach methods with the key kept in the base information.
 * An empty key stops each of these paths in RequireKey before the library sees it.
 */
#include "db/sqlite/sqlitecipher.h"

#include "db/transman.h"
#include "platform/mutex.h"

namespace qv {

namespace {

// The key of an open request; an empty one opens nothing.
const platform::TSecret& RequireKey(const platform::TSecret& key) {
  if (key.Empty()) throw EqvdbSQLiteError("TqvdbSQLiteYNX: the database key is empty");
  return key;
}

}  // namespace

// ---- wrapper ------------------------------------------------------------------------

void TSQLite3CipherDatabase::Check(int code, const std::string& context) {
  // A wrong key shows when the first page is read: "file is not a database".
  if (code == SQLITE_NOTADB) throw ESQLite3Error("Invalid database password");
  TSQLite3Database::Check(code, context);
}

void TSQLite3CipherDatabase::Key(const platform::TSecret& key) {
  RequireHandle();
  const std::string_view bytes = RequireKey(key).Reveal();
  Check(FLib.sqlite3_key()(FHandle, bytes.data(), static_cast<int>(bytes.size())), "Autorization error");
  // sqlite3_key accepts a wrong key without complaint. This query forces a read of the first page,
  // so the error shows here and not at some later statement.
  Execute("SELECT count(*) FROM sqlite_master;");
}

// ---- engine ----------------------------------------------------------------------------

TqvdbSQLiteYNX& TqvdbSQLiteYNX::Engine() {
  static TqvdbSQLiteYNX e;
  return e;
}

bool TqvdbSQLiteYNX::isDataBaseFile(const std::string& fileName) const { return checkFileSignature(fileName, "7DB3"); }

std::unique_ptr<TSQLite3Database> TqvdbSQLiteYNX::NewConnection() const {
  return std::make_unique<TSQLite3CipherDatabase>();
}

void TqvdbSQLiteYNX::KeyConnection(TSQLite3Database& conn, const platform::TSecret& key) const {
  // The cast is unchecked: conn must come from this engine's NewConnection.
  static_cast<TSQLite3CipherDatabase&>(conn).Key(key);
}

void TqvdbSQLiteYNX::createDataBase(const std::string& fileName, const platform::TSecret& password) const {
  TSQLite3CipherDatabase conn;
  conn.Open(fileName);
  // The key is set before anything is written, so the new file is encrypted from its first page.
  conn.Key(password);
  conn.Close();
}

void TqvdbSQLiteYNX::KeyedAttach(const std::string& db, const std::string& fileName, const std::string& alias) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  platform::TLockGuard g(info->BaseLock());
  // An empty key throws here, before the statement is prepared.
  const std::string_view key = RequireKey(info->Key()).Reveal();
  TSQLite3Database& conn = info->dbObject();
  // The key is bound, never part of the statement text or its error.
  const std::string sql = "ATTACH DATABASE :FILENAME AS " + QuoteIdent(alias) + " KEY :KEY";
  // Not run through executeText, which puts all parameter values into its error text and would
  // show the key there.
  auto s = conn.Prepare(sql);
  s->BindTextUTF8(1, fileName);
  try {
    s->BindTextUTF8(2, key);
  } catch (const ESQLite3Error&) {
    throw EqvdbSQLiteError("TqvdbSQLiteYNX.attachDataBase: cannot bind the database key");
  }
  int rc = s->Step();
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
    try {
      conn.Check(rc, sql);
    } catch (const ESQLite3Error& e) {
      // The file name is listed, but a fixed word stands in for the key.
      throw EqvdbIOintf(FormatText("SQLite result %d: %s(%s) in database %s, script: %s, params: %s, <key>", rc,
                                   e.ClassName().c_str(), e.Message().c_str(), db.c_str(), sql.c_str(),
                                   fileName.c_str()));
    }
  }
}

void TqvdbSQLiteYNX::attachDataBase(const std::string& db, const std::string& fileName,
                                    const std::string& alias) const {
  KeyedAttach(db, fileName, alias);
}

void TqvdbSQLiteYNX::attachDataBaseTran(const std::string& db, const std::string& fileName,
                                        const std::string& alias) const {
  // As the script runner does: refused while another thread holds a transaction.
  getTransactionManager(this, db)->IsOtherThreadTransaction(true);
  KeyedAttach(db, fileName, alias);
}

void TqvdbSQLiteYNX::InternalRollback(const std::string& db) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  platform::TLockGuard g(info->BaseLock());
  // Differs from the base engine just in the argument, false in place of true.
  info->dbObject().Rollback(false);
}

void InitSQLiteYNX() { RegisterQVDBEngine("qv7", &TqvdbSQLiteYNX::Engine()); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TqvdbSQLiteYNX)
}  // namespace qv
