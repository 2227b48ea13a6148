#pragma once
// The encrypted SQLite kind "qv7": the same engine over SQLCipher, loaded as
// a library of its own beside the plain one. Every connection, attached file
// and backup is keyed with the one database key.
//
// The key is not part of the program: it comes from a key file that only
// the service account can read, or from a systemd credential, as the
// configuration names it. A fixed compatibility key is used only when the
// configuration asks for it explicitly. The key never appears in a log line,
// an error text or an information list: it reaches the library through
// sqlite3_key and bound parameters only.
#include <string>

#include "db/sqlite/sqliteengine.h"

namespace qv {

struct TCipherKeySource {
  std::string KeyFile;           // a file of the service account, no group or other access
  std::string Credential;        // a systemd credential name (in $CREDENTIALS_DIRECTORY)
  std::string CompatibilityKey;  // only when configured explicitly
};

// Sets where the key comes from (the shell, from its configuration); the key
// is read again on the next use.
void SetCipherKeySource(const TCipherKeySource& source);
// The key; EqvdbSQLiteError (without the key) when none can be had.
std::string CipherKey();

// The encrypted twin of the connection wrapper: commit and rollback are
// accepted from any thread; a file that the key cannot open reports
// "Invalid database password".
class TSQLite3CipherDatabase : public TSQLite3Database {
 public:
  TSQLite3CipherDatabase() : TSQLite3Database(CipherSQLite()) { FCheckThread = false; }
  void Check(int code, const std::string& context) override;
  // Keys the open connection and proves the key on the file's first page.
  void Key(const std::string& key);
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
  void createDataBase(const std::string& fileName, const std::string& password) const override;
  void attachDataBase(const std::string& db, const std::string& fileName, const std::string& alias) const override;
  void attachDataBaseTran(const std::string& db, const std::string& fileName,
                          const std::string& alias) const override;
  void InternalRollback(const std::string& db) const override;

 protected:
  void KeyConnection(TSQLite3Database& conn, const IQVDatabaseConfigPtr& config) const override;
  std::unique_ptr<TSQLite3Database> NewConnection() const override;

 private:
  void KeyedAttach(const std::string& db, const std::string& fileName, const std::string& alias) const;
};

// Registers "qv7" (module start, after InitSQLiteCMN).
void InitSQLiteYNX();

}  // namespace qv
