// Reading rows through the SQLite engine against raw sqlite3 calls in the
// same run, and the cost of the durable journal (WAL, synchronous=NORMAL)
// against an in-memory journal without syncing. Each benchmark reports
// "ratio": engine (or durable) time over anchor time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "db/sqlite/sqliteengine.h"
#include "db/transman.h"

namespace qv {
namespace {
namespace db_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRows = 100000;

std::string BenchFile(const std::string& name) {
  // The process id keeps two runs at the same time from sharing a file: with pid 4242, "rows.db"
  // becomes qvdb_bench_4242_rows.db in the temp folder.
  return (fs::temp_directory_path() / ("qvdb_bench_" + std::to_string(::getpid()) + "_" + name)).string();
}

void Must(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(PlainSQLite().sqlite3_errmsg()(db));
}

// A file of kRows rows (built once per run).
const std::string& RowsFile() {
  static const std::string file = [] {
    std::string f = BenchFile("rows.db");
    fs::remove(f);
    TSQLite3Library& L = PlainSQLite();
    sqlite3* db = nullptr;
    Must(L.sqlite3_open()(f.c_str(), &db), db);
    // BEGIN here and COMMIT after the loop put the inserts into one transaction; without them each
    // of the 100000 rows would commit on its own.
    Must(L.sqlite3_exec()(db, "CREATE TABLE ITEMS (SIFR INT32, NAME CHARACTER(40), PRICE FLOAT); BEGIN;", nullptr,
                          nullptr, nullptr),
         db);
    sqlite3_stmt* s = nullptr;
    Must(L.sqlite3_prepare_v2()(db, "INSERT INTO ITEMS VALUES (?, ?, ?)", -1, &s, nullptr), db);
    for (int i = 0; i < kRows; ++i) {
      std::string name = "Menu item number " + std::to_string(i);
      L.sqlite3_bind_int()(s, 1, i);
      // SQLITE_TRANSIENT makes SQLite take its own copy, since name is destroyed at the end of
      // each pass.
      L.sqlite3_bind_text()(s, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      L.sqlite3_bind_double()(s, 3, i * 0.25);
      Must(L.sqlite3_step()(s), db);
      // SQLite refuses new bindings on a stepped statement until it is reset.
      L.sqlite3_reset()(s);
    }
    L.sqlite3_finalize()(s);
    Must(L.sqlite3_exec()(db, "COMMIT;", nullptr, nullptr, nullptr), db);
    L.sqlite3_close()(db);
    return f;
  }();
  return file;
}

struct TRow {
  int32_t Sifr;
  std::string Name;
  double Price;
};

// The anchor: the rows read into structures with raw calls.
double RawRead(sqlite3* db) {
  TSQLite3Library& L = PlainSQLite();
  auto t0 = Clock::now();
  sqlite3_stmt* s = nullptr;
  L.sqlite3_prepare_v2()(db, "SELECT SIFR, NAME, PRICE FROM ITEMS", -1, &s, nullptr);
  std::vector<TRow> rows;
  while (L.sqlite3_step()(s) == SQLITE_ROW) {
    const char* t = reinterpret_cast<const char*>(L.sqlite3_column_text()(s, 1));
    // The text is copied into the row because t is valid only until the next step.
    rows.push_back({L.sqlite3_column_int()(s, 0), std::string(t, static_cast<size_t>(L.sqlite3_column_bytes()(s, 1))),
                    L.sqlite3_column_double()(s, 2)});
  }
  L.sqlite3_finalize()(s);
  benchmark::DoNotOptimize(rows.data());
  // Preparing and finalizing are counted, but freeing the rows is not: the vector is still alive
  // when the clock is read. The engine side likewise releases its rows after its time is taken.
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_PrepareQuery100kRows(benchmark::State& state) {
  const TqvdbSQLiteCMN& engine = TqvdbSQLiteCMN::Engine();
  openNamedDataBase(&engine, RowsFile(), "", "bench");
  sqlite3* raw = nullptr;
  PlainSQLite().sqlite3_open()(RowsFile().c_str(), &raw);
  TStringList sql;
  sql.Add("SELECT SIFR, NAME, PRICE FROM ITEMS");
  double engineTime = 0, rawTime = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    IDBRowStoragePtr rows = engine.prepareQuery("bench", sql, {});
    double e = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!rows || rows->RowCount() != kRows) state.SkipWithError("wrong row count");
    rows.Reset();
    engineTime += e;
    rawTime += RawRead(raw);
    state.SetIterationTime(e);
  }
  state.counters["ratio"] = engineTime / rawTime;
  state.SetItemsProcessed(state.iterations() * kRows);
  PlainSQLite().sqlite3_close()(raw);
  closeNamedDataBase(&engine, "bench");
}
BENCHMARK(BM_PrepareQuery100kRows)->UseManualTime()->Unit(benchmark::kMillisecond);

// 2000 single-row transactions under the given pragmas.
double InsertRun(const char* pragmas) {
  TSQLite3Library& L = PlainSQLite();
  std::string f = BenchFile("journal.db");
  // The side files go together with the database, so that no journal of an earlier run is met by a
  // new file of the same name.
  for (const char* ext : {"", "-wal", "-shm", "-journal"}) fs::remove(f + ext);
  sqlite3* db = nullptr;
  L.sqlite3_open()(f.c_str(), &db);
  L.sqlite3_exec()(db, pragmas, nullptr, nullptr, nullptr);
  L.sqlite3_exec()(db, "CREATE TABLE T (A INT32, B CHARACTER(40))", nullptr, nullptr, nullptr);
  sqlite3_stmt* s = nullptr;
  L.sqlite3_prepare_v2()(db, "INSERT INTO T VALUES (?, 'some text of a row')", -1, &s, nullptr);
  auto t0 = Clock::now();
  for (int i = 0; i < 2000; ++i) {
    L.sqlite3_bind_int()(s, 1, i);
    // There is no BEGIN, so each step is a transaction of its own and pays the full commit cost of
    // the chosen journal mode.
    L.sqlite3_step()(s);
    L.sqlite3_reset()(s);
  }
  // Taken before the close, which checkpoints a WAL database and would otherwise be charged to the
  // durable side.
  double t = std::chrono::duration<double>(Clock::now() - t0).count();
  L.sqlite3_finalize()(s);
  L.sqlite3_close()(db);
  for (const char* ext : {"", "-wal", "-shm", "-journal"}) fs::remove(f + ext);
  return t;
}

void BM_DurableJournalInserts(benchmark::State& state) {
  double durable = 0, memory = 0;
  for (auto _ : state) {
    double d = InsertRun("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    durable += d;
    memory += InsertRun("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;");
    state.SetIterationTime(d);
  }
  state.counters["ratio"] = durable / memory;
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_DurableJournalInserts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace db_bench
}  // namespace
}  // namespace qv
