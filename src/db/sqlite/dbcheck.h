#pragma once
// The external database-check library: loaded once from the path that the
// reference database's configuration carries, then asked to check a
// connection (CheckDatabaseByHandle). The path must be absolute and the file
// not writable by group or others: the library runs inside the service.
#include <cstdint>
#include <string>

#include "base/object/intf.h"
#include "db/sqlite/sqlite3lib.h"

namespace qv {

// Implemented by the configuration of a database that is checked (the
// reference database's configuration); others are never checked.
class ICheckLibraryConfig : public virtual IInterface {
 public:
  virtual std::string GetCheckLibraryPath() const = 0;
};

// The library's entry point: handle, text, out index, out message, out SQL → result (0 sound).
using TCheckDatabaseByHandle = int32_t (*)(void* handle, const char* text, int32_t* index, const char** message,
                                           const char** sql);

// False with the reason when the path is refused or the library does not load.
bool LoadCheckLibrary(const std::string& path, std::string& reason);
bool IsCheckLibraryLoaded();
void UnloadCheckLibraryForTest();

// IDBChecker.CheckDatabase of a SQLite connection (see TSQLiteBaseInfo):
// 0 when not enabled or not configured; -5 after coded error 657 when the
// library does not load; the library's result, with coded error 353 for a fault.
int32_t RunDatabaseCheck(bool enabled, const IInterface* config, sqlite3* handle, std::string& message);

}  // namespace qv
