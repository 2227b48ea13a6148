/*
 * Runs a database check through one process-wide library record. RunDatabaseCheck takes the path
 * from the configuration, loads the library on first need and calls its entry point. An empty
 * message with result 0 means that no check ran, while "No error" means that one ran and passed.
 */
#include "db/sqlite/dbcheck.h"

#include <atomic>
#include <mutex>

#include "base/errors/errors.h"
#include "platform/dynlib.h"
#include "platform/privfile.h"
#include "platform/mutex.h"

namespace qv {

namespace {

tErrorDescriptor erLoadDLL{.Code = 657, .Text = "Unable to load DLL: '%s'."};
tErrorDescriptor erCheckFailed{.Code = 353, .Text = "External database check failed: %s, Index: %d, SQL: %s"};

struct TCheckLibrary {
  platform::TMutex Lock;
  void* Handle GUARDED_BY(Lock) = nullptr;
  // Atomic because RunDatabaseCheck reads it without Lock. It is stored under Lock together with
  // Handle, so whoever has seen the library as loaded also sees this pointer.
  std::atomic<TCheckDatabaseByHandle> ByHandle{nullptr};
};
TCheckLibrary& TheCheckLibrary() {
  static TCheckLibrary l;
  return l;
}

}  // namespace

bool LoadCheckLibrary(const std::string& path, std::string& reason) {
  TCheckLibrary& l = TheCheckLibrary();
  platform::TLockGuard g(l.Lock);
  // The first library loaded stays in use: a different path in a later call is not looked at.
  if (l.Handle) return true;
  if (path.empty() || path[0] != '/') {
    reason = "the check library path must be absolute: " + path;
    return false;
  }
  // Tested before loading, because loading a library already runs its initialisers.
  if (!platform::IsProtectedFile(path, reason)) return false;
  void* h = platform::LoadLibraryLocal(path, reason);
  if (!h) return false;
  l.Handle = h;
  // "CheckDataBase" and "DONEDLL" may exist too; only this one is called.
  l.ByHandle = reinterpret_cast<TCheckDatabaseByHandle>(platform::LibrarySymbol(h, "CheckDatabaseByHandle"));
  // A missing symbol still counts as loaded; RunDatabaseCheck reports the null pointer.
  return true;
}

bool IsCheckLibraryLoaded() {
  platform::TLockGuard g(TheCheckLibrary().Lock);
  return TheCheckLibrary().Handle != nullptr;
}

void UnloadCheckLibraryForTest() {
  platform::TLockGuard g(TheCheckLibrary().Lock);
  TheCheckLibrary().Handle = nullptr;  // the library itself stays loaded, as it always does
  TheCheckLibrary().ByHandle = nullptr;
}

int32_t RunDatabaseCheck(bool enabled, const IInterface* config, sqlite3* handle, std::string& message) {
  message.clear();
  if (!enabled) return 0;
  // A null config, or one without this interface, gives a null pointer and so an empty path.
  auto* c = dynamic_cast<const ICheckLibraryConfig*>(config);
  std::string path = c ? c->GetCheckLibraryPath() : std::string();
  if (path.empty()) return 0;
  if (!IsCheckLibraryLoaded()) {
    std::string reason;
    if (!LoadCheckLibrary(path, reason)) {
      message = reason.substr(0, 255);
      RaiseCodedError(erLoadDLL, {path});
      return -5;
    }
  }
  TCheckDatabaseByHandle check = TheCheckLibrary().ByHandle.load();
  if (!check) {
    message = "CheckDatabaseByHandle is not exported by " + path;
    RaiseCodedError(erLoadDLL, {path});
    return -5;
  }
  int32_t index = 0;
  const char* msg = nullptr;
  const char* sql = nullptr;
  int32_t rc = check(handle, "", &index, &msg, &sql);
  if (rc != 0) {
    message = msg ? msg : "";
    RaiseCodedError(erCheckFailed, {message, index, std::string(sql ? sql : "")});
    return rc;
  }
  message = "No error";
  return 0;
}

}  // namespace qv
