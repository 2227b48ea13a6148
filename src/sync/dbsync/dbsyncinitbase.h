#pragma once
// Opening the replicated reference database for the rest of the program, and
// the queries on its compatibility table that tell whether a backup belongs
// to the same database lineage as the local file.
#include <string>

#include "db/dbintf.h"
#include "platform/secret.h"

namespace qv {

// Opens the reference database file under the reference database's name
// with the engine the start-up chose and checks it: a structure version
// below the required one or a structure CRC (when not 0) other than the
// engine's raises 2042 naming the cash server; the engine's checker runs
// last: with checkLibrary (a full path) the external check library checks
// the database, and a library that does not load (657) or finds a fault
// (353) stops the start. readOnly is set on an opened SQLite database; the
// other engines open UDB files, which have no read-only mode and no checker.
void InitBase(const std::string& fileName, bool readOnly, const platform::TSecret& password,
              const std::string& serverName, const std::string& checkLibrary = "");

class TdbChecker {
 public:
  // True when the table holds the GUID (LIKE), and for an empty GUID.
  static bool HasCompatibilityGUID(TQVDBIntfClass engine, const std::string& alias, const std::string& guid);
  // The GUID of the newest row; empty when the table is empty.
  static void GetLastCompatibilityGUID(TQVDBIntfClass engine, const std::string& alias, std::string& guid);
};

}  // namespace qv
