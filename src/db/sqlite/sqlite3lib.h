#pragma once
// The SQLite library binding: the library is never linked at build time. It
// is loaded on first use with dlopen(RTLD_NOW | RTLD_LOCAL) and each entry
// point is looked up on its own first call, on this binding's handle only.
// The plain library and SQLCipher export the same names; each gets its own
// TSQLite3Library (own handle, own entry table) and the same wrapper code.
//
//   PlainSQLite().sqlite3_step()(stmt)
//
// A missing library or entry point raises at the call that needs it, and
// every later call tries again.
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <string>
#include "platform/mutex.h"

namespace qv {

// The entry points the system calls.
#define QV_SQLITE_ENTRIES(X)                                                                       \
  X(sqlite3_libversion) X(sqlite3_threadsafe) X(sqlite3_open) X(sqlite3_open_v2) X(sqlite3_close)  \
  X(sqlite3_exec) X(sqlite3_changes) X(sqlite3_errmsg) X(sqlite3_extended_errcode)                 \
  X(sqlite3_update_hook) X(sqlite3_prepare_v2) X(sqlite3_step) X(sqlite3_reset) X(sqlite3_finalize) \
  X(sqlite3_bind_blob) X(sqlite3_bind_double) X(sqlite3_bind_int) X(sqlite3_bind_int64)           \
  X(sqlite3_bind_null) X(sqlite3_bind_text) X(sqlite3_bind_parameter_count)                        \
  X(sqlite3_bind_parameter_name) X(sqlite3_column_count) X(sqlite3_column_name)                    \
  X(sqlite3_column_decltype) X(sqlite3_column_type) X(sqlite3_column_blob) X(sqlite3_column_bytes) \
  X(sqlite3_column_double) X(sqlite3_column_int) X(sqlite3_column_int64) X(sqlite3_column_text)    \
  X(sqlite3_create_function) X(sqlite3_value_type) X(sqlite3_value_text) X(sqlite3_result_null)    \
  X(sqlite3_result_text) X(sqlite3_blob_open) X(sqlite3_blob_close) X(sqlite3_blob_bytes)          \
  X(sqlite3_blob_read) X(sqlite3_blob_write) X(sqlite3_backup_init) X(sqlite3_backup_step)         \
  X(sqlite3_backup_finish) X(sqlite3_get_autocommit) X(sqlite3_stmt_readonly) X(sqlite3_last_insert_rowid) \
  X(sqlite3_column_value) X(sqlite3_value_int) X(sqlite3_value_int64) X(sqlite3_value_double)     \
  X(sqlite3_value_blob) X(sqlite3_value_bytes) X(sqlite3_db_mutex) X(sqlite3_mutex_enter)          \
  X(sqlite3_mutex_leave) X(sqlite3_set_authorizer) X(sqlite3_clear_bindings) X(sqlite3_progress_handler) \
  X(sqlite3_limit) X(sqlite3_soft_heap_limit64) X(sqlite3_hard_heap_limit64) X(sqlite3_memory_used)

// SQLCipher's keying entry point (not in the plain library's header).
using TSQLite3KeyProc = int (*)(sqlite3*, const void*, int);

class TSQLite3Library {
 public:
  // name: the library file as the loader finds it ("libsqlite3.so.0").
  explicit TSQLite3Library(std::string name) : FName(std::move(name)) {}
  TSQLite3Library(const TSQLite3Library&) = delete;
  TSQLite3Library& operator=(const TSQLite3Library&) = delete;

  std::string Name() const EXCLUDES(FLoadLock) {
    platform::TLockGuard g(FLoadLock);
    return FName;
  }

#define QV_SQLITE_INDEX(n) k_##n,
  enum TEntry : int { QV_SQLITE_ENTRIES(QV_SQLITE_INDEX) k_sqlite3_key, kEntryCount };
#undef QV_SQLITE_INDEX

#define QV_SQLITE_GETTER(n) \
  decltype(&::n) n() { return reinterpret_cast<decltype(&::n)>(Entry(k_##n, #n)); }
  QV_SQLITE_ENTRIES(QV_SQLITE_GETTER)
#undef QV_SQLITE_GETTER
  TSQLite3KeyProc sqlite3_key() { return reinterpret_cast<TSQLite3KeyProc>(Entry(k_sqlite3_key, "sqlite3_key")); }

  // For tests: a library file that does not exist, loaded afresh.
  void SetNameForTest(std::string name);

 private:
  void* Entry(int index, const char* name) {
    void* p = FEntries[index].load(std::memory_order_acquire);
    return p ? p : Resolve(index, name);
  }
  void* Resolve(int index, const char* name);

  mutable platform::TMutex FLoadLock;
  std::string FName GUARDED_BY(FLoadLock);
  std::atomic<void*> FHandle{nullptr};
  std::atomic<void*> FEntries[kEntryCount] = {};
};

// The plain library ("libsqlite3.so.0") and SQLCipher ("libsqlcipher.so.0").
TSQLite3Library& PlainSQLite();
TSQLite3Library& CipherSQLite();

}  // namespace qv
