#pragma once
// In-memory copies of tables of "abs" databases, written back to their files
// in the background. A producer announces a change by a queue entry
// "db.table" = "YYYYMMDDHHNNSS.version" (PutChange); the write thread takes an
// entry once its stamp is due, has the copy procedure fill an in-memory
// table, mirrors it into the file's table by the key of its sort index and
// records the version in the file's table UPDATEVERSIONS.
//
// The queue's lock guards the queue only and is never held while copying or
// writing. The thread waits on a wait object against the process clock, so
// a manual clock drives its 250 ms period in tests.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/object/classes.h"
#include "db/abs/absdb.h"
#include "platform/mutex.h"
#include "platform/sysobj.h"

namespace qv {

class TABSMemoryCache;

// The write thread: every 250 ms of the process clock it writes the first
// due change, until it is stopped.
class TCacheWriteThread {
 public:
  static constexpr int32_t kPeriodMs = 250;
  explicit TCacheWriteThread(TABSMemoryCache& cache);
  ~TCacheWriteThread();  // stops and awaits the thread
  TCacheWriteThread(const TCacheWriteThread&) = delete;
  TCacheWriteThread& operator=(const TCacheWriteThread&) = delete;
  // Tells the thread to stop and waits until it has ended.
  void Stop();

 private:
  void Execute();
  TABSMemoryCache& FCache;
  platform::THandle FStop;
  platform::THandle FThread;
};

class TABSMemoryCache {
 public:
  // Fills the in-memory table with the rows of the table id ("db.table").
  using TCopyProc = std::function<void(const std::string& tableId, TMemTable& table)>;

  // The write thread starts at once when startThread is set.
  explicit TABSMemoryCache(bool startThread = true);
  ~TABSMemoryCache();
  TABSMemoryCache(const TABSMemoryCache&) = delete;
  TABSMemoryCache& operator=(const TABSMemoryCache&) = delete;

  void SetCopyProc(TCopyProc proc);
  // Adds the entry of a table id, or replaces its value (under the lock).
  void PutChange(const std::string& tableId, const std::string& value);
  // The queue as "name=value" lines (a copy).
  std::string QueueText();

  // One pass of the write thread: writes the first due change, if any.
  // Whether one was found.
  bool WriteDueChange();
  // Stops the write thread and waits for it.
  void StopThread();

  // The current local time as YYYYMMDDHHNNSS (by the process clock).
  static int64_t NowStamp();
  // Whether a change stamped so is due at now: the numbers differ by more than 10.
  static bool IsDue(int64_t stamp, int64_t now) { return now - stamp > 10; }

 private:
  struct TDueChange {
    std::string TableId, Value, TableName, Database;
    int32_t Version = 0;
  };
  bool FindDueChange(TDueChange& change);
  void copyTableData(const std::string& tableId, TMemTable& table);
  void saveDataOntoDisk(TMemTable& data, const std::string& db, int32_t version, const std::string& table);
  TABSDatabasePtr initCacheSession(const std::string& db);
  void setTableVersion(const TABSDatabasePtr& conn, const std::string& table, int32_t version);
  void FinishWrite(const std::string& tableId, const std::string& written, bool success);

  std::unique_ptr<TCacheWriteThread> FThread;
  platform::TMutex FLock;
  TStringList FQueue GUARDED_BY(FLock);
  TCopyProc FCopyProc;
  std::unique_ptr<TABSDatabaseList> FSessions;  // the cache's own connections
};

// The process's cache (after InitABSDatabases).
TABSMemoryCache* ABSMemoryCache();

// Start and end of the kind "abs": the engine and its copier are registered,
// the process's cache is created with its thread (and at the end stopped and
// freed).
void InitABSDatabases();
void DoneABSDatabases();

// Log area of the cache.
constexpr int kABSCacheLogArea = 28;

}  // namespace qv
