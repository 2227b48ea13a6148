#include "db/sqlite/sqlitecipher.h"

#include <mutex>

#include "db/transman.h"
#include "platform/privfile.h"
#include "platform/mutex.h"

namespace qv {

namespace {

struct TKeyState {
  platform::TMutex Lock;
  TCipherKeySource Source GUARDED_BY(Lock);
  std::string Key GUARDED_BY(Lock);  // read on first use
};
TKeyState& KeyState() {
  static TKeyState s;
  return s;
}

std::string StripLineEnd(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string ReadKey(const TCipherKeySource& src) {
  std::string content, error;
  if (!src.KeyFile.empty()) {
    if (!platform::ReadPrivateFile(src.KeyFile, content, error))
      throw EqvdbSQLiteError("TqvdbSQLiteYNX: database key refused: " + error);
    return StripLineEnd(content);
  }
  if (!src.Credential.empty()) {
    std::string dir = platform::CredentialsDirectory();
    if (dir.empty())
      throw EqvdbSQLiteError("TqvdbSQLiteYNX: database key credential " + src.Credential +
                             " named, but the service has no credentials");
    if (!platform::ReadPrivateFile(dir + "/" + src.Credential, content, error))
      throw EqvdbSQLiteError("TqvdbSQLiteYNX: database key refused: " + error);
    return StripLineEnd(content);
  }
  if (!src.CompatibilityKey.empty()) return src.CompatibilityKey;
  throw EqvdbSQLiteError("TqvdbSQLiteYNX: no database key configured (key file, credential or compatibility key)");
}

}  // namespace

void SetCipherKeySource(const TCipherKeySource& source) {
  TKeyState& s = KeyState();
  platform::TLockGuard g(s.Lock);
  s.Source = source;
  s.Key.clear();
}

std::string CipherKey() {
  TKeyState& s = KeyState();
  platform::TLockGuard g(s.Lock);
  if (s.Key.empty()) s.Key = ReadKey(s.Source);
  if (s.Key.empty()) throw EqvdbSQLiteError("TqvdbSQLiteYNX: the database key is empty");
  return s.Key;
}

// ---- wrapper ------------------------------------------------------------------------

void TSQLite3CipherDatabase::Check(int code, const std::string& context) {
  // A wrong key shows when the first page is read: "file is not a database".
  if (code == SQLITE_NOTADB) throw ESQLite3Error("Invalid database password");
  TSQLite3Database::Check(code, context);
}

void TSQLite3CipherDatabase::Key(const std::string& key) {
  RequireHandle();
  Check(FLib.sqlite3_key()(FHandle, key.data(), static_cast<int>(key.size())), "Autorization error");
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

void TqvdbSQLiteYNX::KeyConnection(TSQLite3Database& conn, const IQVDatabaseConfigPtr&) const {
  static_cast<TSQLite3CipherDatabase&>(conn).Key(CipherKey());
}

void TqvdbSQLiteYNX::createDataBase(const std::string& fileName, const std::string&) const {
  TSQLite3CipherDatabase conn;
  conn.Open(fileName);
  conn.Key(CipherKey());
  conn.Close();
}

void TqvdbSQLiteYNX::KeyedAttach(const std::string& db, const std::string& fileName, const std::string& alias) const {
  TSQLiteBaseInfoPtr info = FindDataBaseInfo(db, true);
  std::string key = CipherKey();
  platform::TLockGuard g(info->BaseLock());
  TSQLite3Database& conn = info->dbObject();
  // The key is bound, never part of the statement text or its error.
  const std::string sql = "ATTACH DATABASE :FILENAME AS " + QuoteIdent(alias) + " KEY :KEY";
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
  info->dbObject().Rollback(false);
}

void InitSQLiteYNX() { RegisterQVDBEngine("qv7", &TqvdbSQLiteYNX::Engine()); }

}  // namespace qv
