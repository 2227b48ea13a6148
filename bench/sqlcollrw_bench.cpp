// Loading a reference collection of 100,000 items from its SQL table through
// the collection reader (query set, compact row block, one item per row,
// custom property handlers) against raw sqlite3 calls reading the same rows
// into structures, in the same run. The program loads a collection first at
// its start, so both sides run as a first load in a process of their own
// (bench/freshproc.h), in alternating order. Reports each side's time
// ("load_ms", "raw_ms"), "ratio" (load over raw, goal at most 1.5), the heap
// the loaded collection holds ("heap_mb", "heap_per_item_b") and the
// resident memory after the load ("rss_mb").
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/sqlite/sqliteengine.h"
#include "db/sqlrefs/custprops.h"
#include "db/sqlrefs/sqlcollrw.h"
#include "benchfile.h"
#include "freshproc.h"
#include "platform/process.h"

namespace qv {

class TBenchRefItem : public TReferentItem {
  QV_CLASS_INLINE(TBenchRefItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;

 private:
  QV_PROPERTIES {
    QV_FIELD(Name);
    QV_FIELD(Code);
    QV_FIELD(Price);
  }
  std::string FName;
  int32_t FCode = 0;
  double FPrice = 0;
};

class TBenchRefItems : public TReferentCollectionOf<TBenchRefItem> {
  QV_CLASS_INLINE(TBenchRefItems, TReferentCollection)
 public:
  void GetTableName(std::string& text) override { text = "REFITEMS"; }
};

namespace {
namespace sqlcollrw_bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int kRows = 100000;

std::string BenchFile(const std::string& name) {
  return (fs::temp_directory_path() / ("qvcollrw_bench_" + std::to_string(::getpid()) + "_" + name)).string();
}

const std::string& RowsFile() {
  static const std::string file = [] {
    std::string f = BenchFile("refs.db");
    fs::remove(f);
    bench::RemoveAtExit(f);
    TSQLite3Library& L = PlainSQLite();
    sqlite3* db = nullptr;
    L.sqlite3_open()(f.c_str(), &db);
    L.sqlite3_exec()(db,
                     "CREATE TABLE REFITEMS (SIFR INT32, NAME CHARACTER(40), CODE INT32, PRICE FLOAT, "
                     "GUIDSTRING CHARACTER(38), RECSTAMP CHARACTER(38), DBSTATUS INT32); BEGIN;",
                     nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    L.sqlite3_prepare_v2()(db, "INSERT INTO REFITEMS (SIFR, NAME, CODE, PRICE, DBSTATUS) VALUES (?, ?, ?, ?, 0)", -1,
                           &s, nullptr);
    for (int i = 1; i <= kRows; ++i) {
      std::string name = "Menu item number " + std::to_string(i);
      L.sqlite3_bind_int()(s, 1, i);
      L.sqlite3_bind_text()(s, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      L.sqlite3_bind_int()(s, 3, i % 1000);
      L.sqlite3_bind_double()(s, 4, i * 0.25);
      L.sqlite3_step()(s);
      L.sqlite3_reset()(s);
    }
    L.sqlite3_finalize()(s);
    L.sqlite3_exec()(db, "COMMIT;", nullptr, nullptr, nullptr);
    L.sqlite3_close()(db);
    return f;
  }();
  return file;
}

struct TRawItem {
  int32_t Sifr;
  std::string Name;
  int32_t Code;
  double Price;
};

// The anchor: the live rows read into structures with raw calls.
double RawRead(sqlite3* db) {
  TSQLite3Library& L = PlainSQLite();
  auto t0 = Clock::now();
  sqlite3_stmt* s = nullptr;
  L.sqlite3_prepare_v2()(
      db, "SELECT SIFR, NAME, CODE, PRICE FROM REFITEMS WHERE IFNULL([DBSTATUS], 0) <> -1", -1, &s, nullptr);
  std::vector<TRawItem> rows;
  while (L.sqlite3_step()(s) == SQLITE_ROW) {
    const char* t = reinterpret_cast<const char*>(L.sqlite3_column_text()(s, 1));
    rows.push_back({L.sqlite3_column_int()(s, 0), std::string(t, static_cast<size_t>(L.sqlite3_column_bytes()(s, 1))),
                    L.sqlite3_column_int()(s, 2), L.sqlite3_column_double()(s, 3)});
  }
  L.sqlite3_finalize()(s);
  benchmark::DoNotOptimize(rows.data());
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Resident set size of the process in MB (0 when unknown).
double ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The program's first load, in a process of its own: the database opened and
// the SQL persistence started as the start-up does, then the collection
// loaded once.
const bool kLoadJob = bench::RegisterFreshJob("collection-load", [](const std::vector<std::string>& args,
                                                                     bench::TFigures& figures) {
  const TqvdbSQLiteCMN& engine = TqvdbSQLiteCMN::Engine();
  openNamedDataBase(&engine, args.at(0), "", "collbench");
  InitSQLRefs();
  {
    TdbLink link(CreateDBIntfHolder(&engine), "collbench");
    int64_t heapBefore = platform::MemoryFigures().HeapAllocated;
    auto* items = new TBenchRefItems();
    auto t0 = Clock::now();
    TSQLCollectionRW::loadCollection(link, items, true, nullptr);
    figures["s"] = std::chrono::duration<double>(Clock::now() - t0).count();
    figures["items"] = items->Count();
    figures["heap_mb"] = double(platform::MemoryFigures().HeapAllocated - heapBefore) / (1024.0 * 1024.0);
    figures["rss_mb"] = ResidentMB();
    delete items;
  }
  DoneSQLRefs();
  closeNamedDataBase(&engine, "collbench");
});

// The anchor's first read, in a process of its own.
const bool kRawJob = bench::RegisterFreshJob("collection-raw", [](const std::vector<std::string>& args,
                                                                   bench::TFigures& figures) {
  sqlite3* raw = nullptr;
  PlainSQLite().sqlite3_open()(args.at(0).c_str(), &raw);
  figures["s"] = RawRead(raw);
  figures["rss_mb"] = ResidentMB();
  PlainSQLite().sqlite3_close()(raw);
});

// Each iteration starts one process for the load and one for the anchor,
// the first of them in turn.
void BM_LoadCollection100kItems(benchmark::State& state) {
  const std::vector<std::string> args{RowsFile()};
  bench::TFreshLoadTally tally;
  int round = 0;
  for (auto _ : state) {
    bench::TFigures load, raw;
    std::string why;
    if (!bench::RunFreshPair("collection-load", "collection-raw", args, round++, load, raw, why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    if (load["items"] != kRows) {
      state.SkipWithError("wrong item count");
      break;
    }
    tally.Add(state, load, raw);
  }
  tally.Report(state);
  state.counters["heap_per_item_b"] = tally.LastLoad["heap_mb"] * 1024 * 1024 / kRows;
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_LoadCollection100kItems)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace sqlcollrw_bench
}  // namespace
}  // namespace qv
