/*
 * Writes changed tables to disk databases in the background. PutChange queues a table with a value
 * of the form stamp.version; the thread periodically asks WriteDueChange to take one due entry,
 * copy that table into memory through the copy procedure, mirror the copy into the disk table and
 * settle the entry in FinishWrite. FLock guards the queue and the copy procedure, and it is
 * released during the copy and the disk write, so changes can be queued meanwhile.
 * InitABSDatabases creates the shared cache with its thread, and DoneABSDatabases destroys it.
 */
#include "db/abs/abscache.h"

#include <algorithm>
#include <charconv>

#include "base/errors/errors.h"
#include "base/object/assertion.h"
#include "base/text/datefmt.h"
#include "db/abs/absintf.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

// Logged, never raised.
tErrorDescriptor erCopyFail{.Code = 7232, .Text = "MemoryCache: table data copy fail (tableid: %s), message: %s (%s)"};
tErrorDescriptor erSaveFail{.Code = 7234, .Text = "MemoryCache: saveDataOntoDisk, table: %s, exception: %s (%s)"};
tErrorDescriptor erThreadFail{.Code = 7235, .Text = "MemoryCache: TCacheWriteThread, exception: %s (%s)"};
tErrorDescriptor erVersionFail{.Code = 7237, .Text = "MemoryCache: setTableVersion, table: %s, exception: %s (%s)"};

// The message and class of the exception being handled.
void Describe(std::exception_ptr e, std::string& msg, std::string& cls) {
  // Rethrowing is how the type inside an exception_ptr is reached. The Exception handler stands
  // first so that its own class name is reported rather than the generic one.
  try {
    std::rethrow_exception(e);
  } catch (const Exception& x) {
    msg = x.Message();
    cls = x.ClassName();
  } catch (const std::exception& x) {
    msg = x.what();
    cls = "Exception";
  } catch (...) {
    RethrowIfTaskTerminate();
    msg.clear();
    cls = "Exception";
  }
}

void Report(tErrorDescriptor& d, const std::string& subject, std::exception_ptr e) {
  std::string msg, cls;
  Describe(e, msg, cls);
  ReportCodedError(d, {subject, msg, cls});
}

// Empty parts are kept: "A.B" gives two parts, "A..B" three, and an empty text one empty part. The
// result therefore has at least one element, which FindDueChange relies on when it reads id[0].
std::vector<std::string> SplitAtPoints(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t p = s.find('.', start);
    parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return parts;
    start = p + 1;
  }
}

// Succeeds when the whole text is one number. With "12x" it answers false although v has already
// become 12, so a caller that needs a default must set it after a failure.
bool ParseInt64(std::string_view t, int64_t& v) {
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  return r.ec == std::errc() && r.ptr == t.data() + t.size();
}

std::unique_ptr<TABSMemoryCache> gCache;

}  // namespace

// ---- thread ---------------------------------------------------------------------------------------

TCacheWriteThread::TCacheWriteThread(TABSMemoryCache& cache)
    : FCache(cache), FStop(platform::CreateEvent(true, false)) {
  // Started in the constructor's body, when FCache and FStop are already initialised, because
  // Execute uses both at once.
  FThread = platform::StartThread([this] { Execute(); });
}

TCacheWriteThread::~TCacheWriteThread() { Stop(); }

// Blocks until Execute has returned, including a write in progress, so it must not be called on
// the cache thread itself. A repeated call finds FThread empty and returns.
void TCacheWriteThread::Stop() {
  if (!FThread) return;
  platform::SetEvent(FStop);
  platform::WaitForSingleObject(FThread, platform::INFINITE);
  FThread.reset();
}

void TCacheWriteThread::Execute() {
  platform::SetThreadName(0xFFFFFFFF, "TCacheWriteThread");
  // The wait is both the pause between rounds and the stop signal: a timeout means another round,
  // anything else ends the loop. One round writes at most one entry, and the first comes after a
  // full period.
  while (platform::WaitForSingleObject(FStop, kPeriodMs) == platform::WAIT_TIMEOUT) {
    try {
      FCache.WriteDueChange();
    } catch (...) {
      RethrowIfTaskTerminate();
      Report(erThreadFail, "", std::current_exception());
    }
  }
}

// ---- cache ----------------------------------------------------------------------------------------

TABSMemoryCache::TABSMemoryCache(bool startThread) {
  if (startThread) FThread = std::make_unique<TCacheWriteThread>(*this);
}

TABSMemoryCache::~TABSMemoryCache() {
  // The thread must be gone before the sessions are freed, since initCacheSession uses FSessions
  // without taking FLock.
  StopThread();
  FSessions.reset();  // frees the connections, last first
}

void TABSMemoryCache::StopThread() {
  if (FThread) FThread->Stop();
  FThread.reset();
}

void TABSMemoryCache::SetCopyProc(TCopyProc proc) {
  platform::TLockGuard g(FLock);
  FCopyProc = std::move(proc);
}

void TABSMemoryCache::PutChange(const std::string& tableId, const std::string& value) {
  platform::TLockGuard g(FLock);
  // A table has one entry at most. A newer change replaces the value in place, so the table keeps
  // its position in the queue.
  int i = FQueue.IndexOfName(tableId);
  if (i >= 0) FQueue.Put(i, tableId + "=" + value);
  else FQueue.Add(tableId + "=" + value);
}

std::string TABSMemoryCache::QueueText() {
  platform::TLockGuard g(FLock);
  return FQueue.Text();
}

int64_t TABSMemoryCache::NowStamp() {
  int64_t v = 0;
  // In this format nn stands for the minutes. With the year first and fixed widths, a later time
  // gives a larger number, so stamps can be compared as integers.
  std::string t = FormatDateTime("yyyymmddhhnnss", platform::Clock().Now());
  ParseInt64(t, v);
  return v;
}

bool TABSMemoryCache::FindDueChange(TDueChange& change) {
  const int64_t now = NowStamp();
  int size = 0;
  {
    platform::TLockGuard g(FLock);
    size = FQueue.Count();
    bool found = false;
    for (int i = 0; i < size && !found; ++i) {
      std::string value = FQueue.ValueFromIndex(i);
      std::vector<std::string> parts = SplitAtPoints(value);
      // An entry whose value is not exactly two parts is passed over and stays in the queue.
      if (parts.size() != 2) continue;
      int64_t stamp = 0, version = 0;
      // A stamp that is no number reads as 0: long due, and written.
      ParseInt64(parts[0], stamp);
      // The reset is needed because a partly numeric text leaves its leading digits in version.
      if (!ParseInt64(parts[1], version)) version = 0;
      if (!IsDue(stamp, now)) continue;
      change.TableId = FQueue.Names(i);
      change.Value = value;
      change.Version = static_cast<int32_t>(version);
      // "DB.Orders" gives the database DB and the table Orders; an id without a point leaves the
      // table name empty.
      std::vector<std::string> id = SplitAtPoints(change.TableId);
      change.Database = id[0];
      change.TableName = id.size() > 1 ? id[1] : std::string();
      found = true;
    }
    if (!found) return false;
  }
  LogFormatted(kABSCacheLogArea, "TABSMemoryCache: found changes (table %s, stamp: %s), queue size: %d",
               {change.TableId, change.Value, size});
  return true;
}

// The answer tells whether a due entry was found, not whether its write succeeded.
bool TABSMemoryCache::WriteDueChange() {
  TDueChange change;
  if (!FindDueChange(change)) return false;
  bool success = false;
  try {
    TMemTable memTable("memCache" + change.TableName);
    copyTableData(change.TableId, memTable);
    saveDataOntoDisk(memTable, change.Database, change.Version, change.TableName);
    success = true;
  } catch (...) {
    RethrowIfTaskTerminate();
    // Reported where it happened; the entry stays queued.
  }
  FinishWrite(change.TableId, change.Value, success);
  return true;
}

void TABSMemoryCache::copyTableData(const std::string& tableId, TMemTable& table) {
  TCopyProc proc;
  {
    platform::TLockGuard g(FLock);
    // The procedure is copied under the lock and called after its release, so a long copy does not
    // block PutChange, and SetCopyProc may replace it meanwhile.
    proc = FCopyProc;
  }
  QV_ASSERT(proc, "db/abs", "TABSMemoryCache.copyTableData: no CopyProc");
  try {
    proc(tableId, table);
  } catch (...) {
    RethrowIfTaskTerminate();
    Report(erCopyFail, tableId, std::current_exception());
    // Passed on so that WriteDueChange skips the disk write and counts the attempt as failed.
    throw;
  }
  LogFormatted(kABSCacheLogArea, "TABSMemoryCache.copyTableData: table data copy done (tableid: %s, recordCount: %d)",
               {tableId, table.RecordCount()});
}

namespace {

std::vector<TFieldValue> KeyOf(const std::vector<TDBField*>& fields) {
  std::vector<TFieldValue> key;
  for (TDBField* f : fields) key.push_back(f->Value());
  return key;
}

// Compares field by field, the first difference deciding; if one key is the beginning of the
// other, the shorter is less. The sort and the binary search in Mirror must both use this order.
bool KeyLess(const std::vector<TFieldValue>& a, const std::vector<TFieldValue>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (int c = TABSTable::CompareValues(a[i], b[i])) return c < 0;
  return a.size() < b.size();
}

// Mirrors the data set into the table (current index: the sort index).
void Mirror(TDBDataSet& data, TABSTable& table) {
  // The data set's fields are listed in the order of the table's index fields, so that KeyOf
  // builds keys FindKey can look up and the later search can compare.
  std::vector<TDBField*> dataKey;
  for (TDBField* f : table.IndexFields()) dataKey.push_back(data.FieldByNameDB(f->FieldName()));
  // Pairs of (table field, data field) for the fields both have.
  std::vector<std::pair<TDBField*, TDBField*>> common;
  for (int i = 0; i < table.FieldCount(); ++i)
    if (TDBField* d = data.FindFieldDB(table.Field(i)->FieldName())) common.emplace_back(table.Field(i), d);
  // Collects the keys of the source rows, unchanged ones included, since a table row whose key is
  // missing here is deleted below. With source keys 1 and 3 and table keys 1 and 2, row 1 is
  // compared, 3 appended and 2 deleted. An empty source empties the table.
  std::vector<std::vector<TFieldValue>> keys;
  for (data.First(); !data.Eof(); data.Next()) {
    std::vector<TFieldValue> key = KeyOf(dataKey);
    if (table.FindKey(key)) {
      // Rows that already agree in the common fields are not rewritten.
      bool same = std::all_of(common.begin(), common.end(), [](auto& p) { return p.first->Value() == p.second->Value(); });
      if (same) {
        keys.push_back(std::move(key));
        continue;
      }
      table.Edit();
    } else {
      table.Append();
    }
    for (auto& [t, d] : common) t->SetValue(d->Value());
    table.Post();
    keys.push_back(std::move(key));
  }
  std::sort(keys.begin(), keys.end(), KeyLess);
  table.First();
  // The cursor moves on by Next only for a row that stays; after Delete the loop examines the row
  // that is then current.
  while (!table.Eof() && !table.IsEmpty()) {
    if (std::binary_search(keys.begin(), keys.end(), KeyOf(table.IndexFields()), KeyLess)) table.Next();
    else table.Delete();
  }
}

}  // namespace

void TABSMemoryCache::saveDataOntoDisk(TMemTable& data, const std::string& db, int32_t version,
                                       const std::string& tableName) {
  LogFormatted(kABSCacheLogArea, "TABSMemoryCache.saveDataOntoDisk, table: %s, tableVersion: %d, recordCount: %d",
               {tableName, version, data.RecordCount()});
  try {
    TABSDatabasePtr conn = initCacheSession(db);
    TABSTable table(conn, tableName);
    table.Open();
    table.SetIndexName(kUDBSortIndex);
    const uint32_t started = platform::GetTickCount();
    // The edits, appends and deletes form one transaction, so a failure halfway leaves the table's
    // former rows in place.
    conn->StartTransaction();
    try {
      Mirror(data, table);
    } catch (...) {
      RethrowIfTaskTerminate();
      conn->Rollback();
      throw;
    }
    conn->Commit();
    // Set after the commit, so that the new version number is not recorded for rows that were
    // rolled back.
    setTableVersion(conn, tableName, version);
    LogFormatted(kABSCacheLogArea, "TABSMemoryCache.saveDataOntoDisk, table: %s, overallTime: %d",
                 {tableName, static_cast<int32_t>(platform::GetTickCount() - started)});
  } catch (...) {
    RethrowIfTaskTerminate();
    Report(erSaveFail, db + "." + tableName, std::current_exception());
    throw;
  }
}

TABSDatabasePtr TABSMemoryCache::initCacheSession(const std::string& db) {
  if (!FSessions) FSessions = CreateABSDatabaseList();
  // The prefix gives the cache a connection of its own, apart from the default one whose file name
  // and password it takes over.
  const std::string name = "ABSMemoryCache" + db;
  if (TABSDatabasePtr conn = FSessions->Find(name)) return conn;
  TABSDatabasePtr source = ABSDefaultDatabases().Find(db);
  QV_ASSERT(source, "db/abs", "TABSMemoryCache.initCacheSession: no db!");
  TABSDatabasePtr conn = FSessions->Create(name);
  conn->SilentMode = true;
  conn->FileName = source->FileName;
  conn->Password = source->Password;
  conn->MultiUser = true;
  try {
    conn->Connect();
  } catch (...) {
    RethrowIfTaskTerminate();
    // Without this the next call would find the unconnected session by its name and return it as
    // ready.
    FSessions->Free(conn);
    throw;
  }
  return conn;
}

void TABSMemoryCache::setTableVersion(const TABSDatabasePtr& conn, const std::string& table, int32_t version) {
  try {
    TABSQuery q(conn);
    q.SetSQL("UPDATE UPDATEVERSIONS SET TABLEVERS = (:TABLEVERS) WHERE UPPER(TABLENAME) = UPPER(:TABLENAME)");
    auto bind = [&] {
      // Parameters are matched by name because the two statements list them in opposite order;
      // bind runs again after the second SetSQL for the new statement.
      for (TParam& p : q.Params()) {
        if (SameText(p.Name, "TABLENAME")) p.SetAsString(table);
        else if (SameText(p.Name, "TABLEVERS")) p.Value = Variant(static_cast<int64_t>(version));
      }
    };
    bind();
    // No row changed means the table has no version row yet, and the INSERT below adds it.
    if (q.ExecSQL() > 0) return;
    q.SetSQL("INSERT INTO UPDATEVERSIONS (TABLENAME, TABLEVERS) VALUES (:TABLENAME, :TABLEVERS)");
    bind();
    q.ExecSQL();
  } catch (...) {
    RethrowIfTaskTerminate();
    // The rows are written: the write still counts as done.
    Report(erVersionFail, table, std::current_exception());
  }
}

void TABSMemoryCache::FinishWrite(const std::string& tableId, const std::string& written, bool success) {
  std::string line;
  {
    platform::TLockGuard g(FLock);
    int i = FQueue.IndexOfName(tableId);
    // A different value means PutChange replaced the entry during the write. It stays queued
    // whatever the outcome, so the newer version is written in a later round.
    if (i >= 0 && FQueue.ValueFromIndex(i) != written) {
      line = Format(success ? "TABSMemoryCache: table %s written, subsequent changes exists (%s)"
                            : "TABSMemoryCache: table %s write fail, subsequent changes exists (%s)",
                    {tableId, written});
    } else {
      if (i >= 0) FQueue.Delete(i);
      if (success) {
        line = Format("TABSMemoryCache: table %s written, no subsequent changes", {tableId});
      } else {
        // A failed entry goes to the tail, so that a table that keeps failing does not hold up the
        // others that are due.
        FQueue.Add(tableId + "=" + written);
        line = Format("TABSMemoryCache: table %s write fail, moved to queue tail", {tableId});
      }
    }
  }
  LogMessage(kABSCacheLogArea, line);
}

// ---- module -----------------------------------------------------------------------------------------

TABSMemoryCache* ABSMemoryCache() { return gCache.get(); }

void InitABSDatabases() {
  InitABS();
  ClearErrorSpecials(kABSCacheLogArea);
  // A repeated call keeps the existing cache together with its queue and thread.
  if (!gCache) gCache = std::make_unique<TABSMemoryCache>(true);
}

// Destroying the cache waits for a write in progress; entries still queued are dropped unwritten.
void DoneABSDatabases() { gCache.reset(); }

}  // namespace qv
