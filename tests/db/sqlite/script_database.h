#pragma once
// Database files made from SQL scripts, as scripts/run makes the reference
// and local databases: for the tests that need the real schema rather than a
// hand-made one.
#include <string>

#include "base/file_text.h"
#include "db/sqlite/sqlitecipher.h"
#include "db/sqlite/sqliteengine.h"

namespace qv::test {

// Runs a script of statements that end a line with ";" on the open
// database alias of engine.
inline void RunScript(const TqvdbSQLite& engine, const std::string& alias, const std::string& script) {
  size_t from = 0;
  while (from < script.size()) {
    size_t end = script.find(";\n", from);
    if (end == std::string::npos) end = script.size();
    std::string statement = script.substr(from, end - from);
    from = end + 2;
    if (statement.find_first_not_of(" \r\n") == std::string::npos) continue;
    TStringList sql;
    sql.SetText(statement);
    engine.executeQueries(alias, sql, {});
  }
}

// Runs such a script on a new file (of the encrypted kind when a key is
// given).
inline void MakeDatabase(const std::string& file, const std::string& script, const platform::TSecret& key = {}) {
  const TqvdbSQLite& engine = key.Empty() ? static_cast<const TqvdbSQLite&>(TqvdbSQLiteCMN::Engine())
                                          : TqvdbSQLiteYNX::Engine();
  openNamedDataBase(&engine, file, key, "refdb_make");
  RunScript(engine, "refdb_make", script);
  closeNamedDataBase(&engine, "refdb_make");
}

// The reference database's schema script, as the program embeds it.
inline std::string ReferenceSchemaScript() {
  return filetest::ReadAll(std::string(QV_SOURCE_DIR) + "/src/db/sqlrefs/sql/refsBase.sql");
}

}  // namespace qv::test
