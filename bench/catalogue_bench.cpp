// The catalogue's loader reading 50,000 menu items (MENUITEMS, 10, their columns filled) and
// 200,000 prices (PRICES, 21: four price lists, one of costs, each pricing
// every dish) from a reference database made from the generated schema script, against raw sqlite3 calls reading the same rows
// in the same run, with the SQL persistence started as the program starts it
// (its handlers load the items' child lists). Reports "ratio" (loader time over raw time, goal at most
// 1.5) and the resident memory after the load ("rss_mb").
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "catalogue/catdecl.h"
#include "catalogue/prices.h"
#include "catalogue/qv7load.h"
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

constexpr int kMenuItems = 50000;
constexpr int kPrices = 200000;

double ResidentMB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void BM_LoadMenuItemsAndPrices(benchmark::State& state) {
  InitRefs();
  StartSQLRefs();
  InitCatalogueModule();
  const std::string& file = BenchDatabase(kMenuItems, kPrices);
  OpenBenchDatabase(file);
  double loaderTime = 0, rawTime = 0, rss = 0;
  for (auto _ : state) {
    SetRefsSyncMode(3);
    CreateReferences("", crfAllowRepeat);
    LoadCollectionByName("PRICETYPES");  // four rows, read before the clock starts
    auto t0 = std::chrono::steady_clock::now();
    LoadCollectionByName("MENUITEMS");
    LoadCollectionByName("PRICES");
    const double e = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // A tree's root (ident 0) is no row.
    auto rows = [](int32_t number) {
      TReferentCollection* c = FindReferenceByNumber(number);
      return c->Count() - (c->FindItem(0) ? 1 : 0);
    };
    if (rows(10) != kMenuItems || rows(21) != kPrices)
      state.SkipWithError("wrong item count");
    else if (TPrice* p = FindPriceValue(kMenuItems, 4, psDish); !p || p->GetInfoClass() != TPriceCosts::ClassInfo())
      state.SkipWithError("the last dish's cost price not found");
    rss = ResidentMB();
    FreeCatalogue();
    loaderTime += e;
    rawTime += RawReadMenuItemsAndPrices(file, kMenuItems, kPrices);
    state.SetIterationTime(e);
  }
  state.counters["ratio"] = loaderTime / rawTime;
  state.counters["rss_mb"] = rss;
  state.SetItemsProcessed(state.iterations() * (kMenuItems + kPrices));
  CloseBenchDatabase();
  DoneCatalogueModule();
  StopSQLRefs();
  DoneRefs();
}
BENCHMARK(BM_LoadMenuItemsAndPrices)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qv::catbench
