/*
 * Fills a binding's entry table on demand: Entry in the header reads a slot without the lock and
 * comes to Resolve only when it is empty.
 */
#include "db/sqlite/sqlite3lib.h"

#include "base/object/sysutils.h"
#include "platform/dynlib.h"
#include "platform/mutex.h"

namespace qv {

void* TSQLite3Library::Resolve(int index, const char* name) {
  platform::TLockGuard g(FLoadLock);
  // Read again under the lock, since another thread may have loaded the library meanwhile.
  void* h = FHandle.load(std::memory_order_acquire);
  if (!h) {
    std::string error;
    h = platform::LoadLibraryLocal(FName, error);
    if (!h) throw Exception("Library " + FName + " not loaded. " + error);
    FHandle.store(h, std::memory_order_release);
  }
  void* p = platform::LibrarySymbol(h, name);
  if (!p)
    throw Exception(std::string("The procedure entry point ") + name + " could not be located in the dynamic library " +
                    FName + ".");
  // Stored only on success, so a failed lookup leaves the slot empty.
  FEntries[index].store(p, std::memory_order_release);
  return p;
}

void TSQLite3Library::SetNameForTest(std::string name) {
  platform::TLockGuard g(FLoadLock);
  FName = std::move(name);
  FHandle.store(nullptr);
  // The slots must go with the handle, or calls would still reach the earlier library.
  for (auto& e : FEntries) e.store(nullptr);
}

TSQLite3Library& PlainSQLite() {
  static TSQLite3Library lib("libsqlite3.so.0");
  return lib;
}

TSQLite3Library& CipherSQLite() {
  static TSQLite3Library lib("libsqlcipher.so.0");
  return lib;
}

}  // namespace qv
