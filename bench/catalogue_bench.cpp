// The catalogue's loader reading 50,000 menu items (MENUITEMS, 10, their columns filled) and
// 200,000 prices (PRICES, 21: four price lists, one of costs, each pricing
// every dish) from a reference database made from the generated schema script, against raw sqlite3 calls reading the same rows
// in the same run, with the SQL persistence started as the program starts it
// (its handlers load the items' child lists). The program loads its catalogue
// first at its start, so both sides run as a first load in a process of
// their own (bench/freshproc.h), in alternating order. Reports each side's
// time ("load_ms", "raw_ms"), "ratio" (loader over raw, goal at most 1.5),
// the heap the load holds per menu item with its four prices
// ("heap_per_item_kb") and the resident memory after each side's read
// ("rss_mb", "raw_rss_mb").
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "catalogue/catdecl.h"
#include "catalogue/prices.h"
#include "catalogue/qv7load.h"
#include "freshproc.h"
#include "platform/process.h"
#include "refs/init/refsinit.h"
#include "refs/model/refmanager.h"

namespace qv::catbench {

// catalogue_benchdb.cpp
void StartSQLRefs();
void StopSQLRefs();
const std::string& BenchDatabase(int menuItems, int prices);
void OpenBenchDatabase(const std::string& file);
void CloseBenchDatabase();
double RawReadMenuItemsAndPrices(const std::string& file, size_t menuItems, size_t prices);

namespace {
namespace catalogue_bench {

constexpr int kMenuItems = 50000;
constexpr int kPrices = 200000;

double ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

// The program's first load, in a process of its own: the references made
// and the database opened as the start-up does, then the menu items and
// their prices loaded once.
const bool kLoadJob = bench::RegisterFreshJob("catalogue-load", [](const std::vector<std::string>& args,
                                                                    bench::TFigures& figures) {
  InitRefs();
  StartSQLRefs();
  InitCatalogueModule();
  OpenBenchDatabase(args.at(0));
  SetRefsSyncMode(3);
  CreateReferences("", crfAllowRepeat);
  LoadCollectionByName("PRICETYPES");  // four rows, read before the clock starts
  const int64_t heapBefore = platform::MemoryFigures().HeapAllocated;
  auto t0 = std::chrono::steady_clock::now();
  LoadCollectionByName("MENUITEMS");
  LoadCollectionByName("PRICES");
  figures["s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  figures["heap_mb"] = double(platform::MemoryFigures().HeapAllocated - heapBefore) / (1024.0 * 1024.0);
  figures["rss_mb"] = ResidentMB();
  // A tree's root (ident 0) is no row.
  auto rows = [](int32_t number) {
    TReferentCollection* c = FindReferenceByNumber(number);
    return c->Count() - (c->FindItem(0) ? 1 : 0);
  };
  figures["menu_items"] = rows(10);
  figures["prices"] = rows(21);
  TPrice* p = FindPriceValue(kMenuItems, 4, psDish);
  figures["cost_found"] = p && p->GetInfoClass() == TPriceCosts::ClassInfo() ? 1 : 0;
  FreeCatalogue();
  CloseBenchDatabase();
  DoneCatalogueModule();
  StopSQLRefs();
  DoneRefs();
});

// The anchor's first read, in a process of its own.
const bool kRawJob = bench::RegisterFreshJob("catalogue-raw", [](const std::vector<std::string>& args,
                                                                  bench::TFigures& figures) {
  figures["s"] = RawReadMenuItemsAndPrices(args.at(0), kMenuItems, kPrices);
  figures["rss_mb"] = ResidentMB();
});

// Each iteration starts one process for the loader and one for the anchor,
// the first of them in turn.
void BM_LoadMenuItemsAndPrices(benchmark::State& state) {
  const std::vector<std::string> args{BenchDatabase(kMenuItems, kPrices)};
  bench::TFreshLoadTally tally;
  int round = 0;
  for (auto _ : state) {
    bench::TFigures load, raw;
    std::string why;
    if (!bench::RunFreshPair("catalogue-load", "catalogue-raw", args, round++, load, raw, why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    if (load["menu_items"] != kMenuItems || load["prices"] != kPrices) {
      state.SkipWithError("wrong item count");
      break;
    }
    if (load["cost_found"] != 1) {
      state.SkipWithError("the last dish's cost price not found");
      break;
    }
    tally.Add(state, load, raw);
  }
  tally.Report(state);
  state.counters["heap_per_item_kb"] = tally.LastLoad["heap_mb"] * 1024 / kMenuItems;
  state.SetItemsProcessed(state.iterations() * (kMenuItems + kPrices));
}
BENCHMARK(BM_LoadMenuItemsAndPrices)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace catalogue_bench
}  // namespace
}  // namespace qv::catbench
