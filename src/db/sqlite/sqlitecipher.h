#pragma once
// The encrypted SQLite kind "qv7": the same engine over SQLCipher, loaded as
// a library of its own beside the plain one. Every connection, attached file
// and backup is keyed with the one database key.
//
// The key is not part of the program: whoever opens a database passes it in
// the open request (the configuration's password: a key file that only the
// service account can read, a systemd credential, or a value configured
// explicitly), and the connection is keyed with it; an empty key refuses to
// open. No key is kept for the process. The key never appears in a log line,
// an error text or an information list: it reaches the library through
// sqlite3_key and bound parameters only.
#include <string>

#include "db/sqlite/sqliteengine.h"
#include "platform/secret.h"

namespace qv {

// The encrypted twin of the connection wrapper: commit and rollback are
// accepted from any thread; a file that the key cannot open reports
// "Invalid database password".
class TSQLite3CipherDatabase : public TSQLite3Database {
 public:
  TSQLite3CipherDatabase() : TSQLite3Database(CipherSQLite()) { FCheckThread = false; }
  void Check(int code, const std::string& context) override;
  // Keys the open connection and proves the key on the file's first page.
  void Key(const platform::TSecret& key);
};

class TqvdbSQLiteYNX : public TqvdbSQLite {
  QV_CLASS(TqvdbSQLiteYNX, TqvdbSQLite)
 public:
  static TqvdbSQLiteYNX& Engine();
  TSQLite3Library& Library() const override { return CipherSQLite(); }
  // Files of this kind begin with "7DB3" when the library writes that
  // signature; Debian's SQLCipher writes a random salt instead, so its files
  // are opened by their configured kind (docs/database.md).
  bool isDataBaseFile(const std::string& fileName) const override;
  void createDataBase(const std::string& fileName, const platform::TSecret& password) const override;
  void attachDataBase(const std::string& db, const std::string& fileName, const std::string& alias) const override;
  void attachDataBaseTran(const std::string& db, const std::string& fileName,
                          const std::string& alias) const override;
  void InternalRollback(const std::string& db) const override;

 protected:
  void KeyConnection(TSQLite3Database& conn, const platform::TSecret& key) const override;
  std::unique_ptr<TSQLite3Database> NewConnection() const override;

 private:
  void KeyedAttach(const std::string& db, const std::string& fileName, const std::string& alias) const;
};

// Registers "qv7" (module start, after InitSQLiteCMN).
void InitSQLiteYNX();

}  // namespace qv
