// Inserting and finding keyed records (100,000 in key order): a UDB table against SQLite
// doing the same in the same run (one table keyed on an integer, with a
// 20-character name; SQLite with the pragmas the program uses for its own
// databases). The "ratio" counter is UDB time over SQLite time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <unistd.h>

#include "benchfile.h"
#include "db/udb/udblow.h"

namespace qv {
namespace {
namespace udb_records_bench {


std::string BenchFile(const char* name) {
  const std::string p =
      (std::filesystem::temp_directory_path() / ("qv_udb_bench_" + std::to_string(::getpid()) + "_" + name)).string();
  std::filesystem::remove(p);
  static std::set<std::string> made;
  if (made.insert(p).second) bench::RemoveAtExit(p);
  return p;
}

// Keys in a scattered but reproducible order.
int32_t KeyAt(int i, int n) { return int32_t((int64_t(i) * 7919) % n); }

// The benchmarks' file: one table ITEMS (ID, NAME), made anew and opened.
void MakeItemsFile(TODatabase& db, const std::string& path, decltype(udbModeShare) mode) {
  db.SetPassword("bench");
  db.SetFileName(path);
  db.SetOpenMode(mode);
  db.AddTable("ITEMS", 1, 4096);
  db.AddField(0, "ID", FTLONGINT, 0);
  db.AddField(0, "NAME", FTSTRING, 20);
  db.Create();
  db.Open();
}

struct TTimes {
  double insert = 0, find = 0;
};

TTimes RunUdb(bool sorted, int kRecords) {
  TTimes t;
  const std::string path = BenchFile("bench.udb");
  TODatabase db;
  MakeItemsFile(db, path, udbModeExclusive);
  TOTable& tab = *db.Table(0);
  auto t0 = std::chrono::steady_clock::now();
  tab.Reserve(kRecords);
  tab.Append();
  uint8_t name[21] = {8, 'i', 't', 'e', 'm', ' ', 'n', 'o', '.'};
  int32_t pos;
  for (int i = 0; i < kRecords; ++i) {
    int32_t id = sorted ? i : KeyAt(i, kRecords);
    tab.SetField(0, &id);
    tab.SetField(1, name);
    tab.Post(&pos);
  }
  tab.EndPacket(&pos);
  auto t1 = std::chrono::steady_clock::now();
  int64_t sum = 0;
  for (int i = 0; i < kRecords; ++i) {
    int32_t id = KeyAt(i, kRecords), v = 0;
    bool found;
    tab.StartKey();
    tab.SetField(0, &id);
    tab.FindKey(&pos, &found);
    tab.FieldAsInteger(pos, 0, &v);
    sum += v;
  }
  auto t2 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(sum);
  db.Close();
  t.insert = std::chrono::duration<double>(t1 - t0).count();
  t.find = std::chrono::duration<double>(t2 - t1).count();
  return t;
}

TTimes RunSqlite(bool sorted, int kRecords) {
  TTimes t;
  const std::string path = BenchFile("bench.sqlite");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE ITEMS (ID INTEGER, NAME VARCHAR(20)); CREATE INDEX IX ON ITEMS (ID);", nullptr,
               nullptr, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins;
  sqlite3_prepare_v2(db, "INSERT INTO ITEMS VALUES (?, ?)", -1, &ins, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    sqlite3_bind_int(ins, 1, sorted ? i : KeyAt(i, kRecords));
    sqlite3_bind_text(ins, 2, "item no.", 8, SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  auto t1 = std::chrono::steady_clock::now();
  sqlite3_stmt* sel;
  sqlite3_prepare_v2(db, "SELECT ID FROM ITEMS WHERE ID = ?", -1, &sel, nullptr);
  int64_t sum = 0;
  for (int i = 0; i < kRecords; ++i) {
    sqlite3_bind_int(sel, 1, KeyAt(i, kRecords));
    if (sqlite3_step(sel) == SQLITE_ROW) sum += sqlite3_column_int(sel, 0);
    sqlite3_reset(sel);
  }
  sqlite3_finalize(sel);
  auto t2 = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(sum);
  sqlite3_close(db);
  t.insert = std::chrono::duration<double>(t1 - t0).count();
  t.find = std::chrono::duration<double>(t2 - t1).count();
  return t;
}

void Report(benchmark::State& state, bool sorted) {
  TTimes udb, lite;
  bool udbFirst = true;
  for (auto _ : state) {
    // The first side in turn: each meets a page cache the other left as often.
    TTimes u, s;
    if (udbFirst) u = RunUdb(sorted, int(state.range(0)));
    state.PauseTiming();
    s = RunSqlite(sorted, int(state.range(0)));
    state.ResumeTiming();
    if (!udbFirst) u = RunUdb(sorted, int(state.range(0)));
    udbFirst = !udbFirst;
    udb.insert += u.insert;
    udb.find += u.find;
    lite.insert += s.insert;
    lite.find += s.find;
  }
  state.counters["udb_insert_s"] = udb.insert / state.iterations();
  state.counters["udb_find_s"] = udb.find / state.iterations();
  state.counters["sqlite_insert_s"] = lite.insert / state.iterations();
  state.counters["sqlite_find_s"] = lite.find / state.iterations();
  state.counters["ratio_insert"] = udb.insert / lite.insert;
  state.counters["ratio_find"] = udb.find / lite.find;
  state.counters["ratio"] = (udb.insert + udb.find) / (lite.insert + lite.find);
}

// Keys arriving in order: every packet appends at the end.
void BM_UdbInsertFindSorted(benchmark::State& state) { Report(state, true); }
BENCHMARK(BM_UdbInsertFindSorted)->Arg(100000)->Iterations(2)->Unit(benchmark::kMillisecond);

// The per-record path the program takes (the table copier's by-key mode, the
// version row): each record its own Insert and Post, at scattered keys. A
// Post returns with the record in the file (written, not synced), and a
// process cut off at any point leaves a file that Open completes or undoes.
// SQLite is started in the same durability: each insert its own transaction,
// WAL with synchronous=OFF (committed to the file, never synced; a process
// crash loses nothing committed). The sides alternate, one round each in
// turn.
double UdbPerRecord(int n) {
  const std::string path = BenchFile("bench_rec.udb");
  TODatabase db;
  MakeItemsFile(db, path, udbModeShare);
  TOTable& tab = *db.Table(0);
  uint8_t name[21] = {8, 'i', 't', 'e', 'm', ' ', 'n', 'o', '.'};
  int32_t pos;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    int32_t id = KeyAt(i, n);
    tab.Insert();
    tab.SetField(0, &id);
    tab.SetField(1, name);
    if (tab.Post(&pos) != 0) std::abort();
  }
  auto t1 = std::chrono::steady_clock::now();
  int32_t count = 0;
  tab.RecordCount(&count);
  if (count != n) std::abort();
  db.Close();
  return std::chrono::duration<double>(t1 - t0).count();
}

double SqlitePerRecord(int n) {
  const std::string path = BenchFile("bench_rec.sqlite");
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "CREATE TABLE ITEMS (ID INTEGER, NAME VARCHAR(20)); CREATE INDEX IX ON ITEMS (ID);", nullptr,
               nullptr, nullptr);
  sqlite3_stmt* ins;
  sqlite3_prepare_v2(db, "INSERT INTO ITEMS VALUES (?, ?)", -1, &ins, nullptr);
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    sqlite3_bind_int(ins, 1, KeyAt(i, n));
    sqlite3_bind_text(ins, 2, "item no.", 8, SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins);
  }
  auto t1 = std::chrono::steady_clock::now();
  sqlite3_finalize(ins);
  sqlite3_close(db);
  return std::chrono::duration<double>(t1 - t0).count();
}

void BM_UdbInsertPostScattered(benchmark::State& state) {
  const int n = int(state.range(0));
  double udb = 0, lite = 0;
  bool udbFirst = true;
  for (auto _ : state) {
    if (udbFirst) udb += UdbPerRecord(n);
    state.PauseTiming();
    lite += SqlitePerRecord(n);
    state.ResumeTiming();
    if (!udbFirst) udb += UdbPerRecord(n);
    udbFirst = !udbFirst;
  }
  state.counters["udb_s"] = udb / double(state.iterations());
  state.counters["sqlite_s"] = lite / double(state.iterations());
  state.counters["ratio"] = lite > 0 ? udb / lite : 0;
}
BENCHMARK(BM_UdbInsertPostScattered)->Arg(10000)->Iterations(4)->Unit(benchmark::kMillisecond);

// Keys arriving scattered: records are kept physically sorted, so every run
// of a packet shifts the records after it (quadratic in the table size; the
// reason loaders sort before appending). 10,000 records keep the run short.
void BM_UdbInsertFindScattered(benchmark::State& state) { Report(state, false); }
BENCHMARK(BM_UdbInsertFindScattered)->Arg(10000)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace udb_records_bench
}  // namespace
}  // namespace qv
