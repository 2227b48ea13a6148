// A trade group's answer for menu items already kept by the trade-group
// cache (TTradeGroup::GetObjectInclusion on a cache hit) against a plain
// std::unordered_map look-up of the same keys, in the same run. Reports
// "ratio" (cache hit time over map time).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/catdecl.h"
#include "catalogue/qv7load.h"
#include "catalogue/tradecache.h"
#include "catalogue/tradegroups.h"
#include "refs/init/refsinit.h"
#include "refs/model/refmanager.h"

namespace qv::catbench {

// catalogue_benchdb.cpp
const std::string& BenchDatabase(int menuItems, int prices);
void OpenBenchDatabase(const std::string& file);
void CloseBenchDatabase();

namespace {
namespace tradegroups_bench {

constexpr int kMenuItems = 50000;
constexpr int kPrices = 200000;
constexpr size_t kSample = 4096;

void BM_TradeGroupCacheHit(benchmark::State& state) {
  InitRefs();
  InitCatalogueModule();
  OpenBenchDatabase(BenchDatabase(kMenuItems, kPrices));
  SetRefsSyncMode(3);
  CreateReferences("", crfAllowRepeat);
  LoadCollectionByName("MENUITEMS");
  TReferentCollection* menu = FindReferenceByNumber(10);
  std::vector<TReferentItem*> items;
  // Every seventh item is taken until 4096 are held, so a full sample spans at least 28,666
  // positions of the collection rather than its first 4096.
  for (int32_t i = 0; i < menu->Count() && items.size() < kSample; i += 7)
    if (menu->ItemAt(i)->GetIdent() != 0) items.push_back(menu->ItemAt(i));
  auto* group = new TTradeGroup(1);
  // The check after the timed loop counts on every sampled item answering gatAddedJointly.
  group->SetAllDishes(true);
  SetTradeGroupCacheEnabled(true);
  std::unordered_map<uint64_t, uint8_t> plain;
  plain.reserve(items.size() * 2);
  // Both sides are filled before any clock starts, so the timed passes measure look-ups only.
  for (TReferentItem* item : items) {
    group->GetObjectInclusion(item);  // computed once, kept from now on
    // The collection number 10 fills the upper half and the ident the lower: ident 5 gives
    // 42949672965. The uint32_t cast keeps a negative ident from sign-extending over the upper
    // half.
    plain[(uint64_t(10) << 32) | uint32_t(item->GetIdent())] = uint8_t(gatAddedJointly);
  }
  double cacheTime = 0, mapTime = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (TReferentItem* item : items) sum += group->GetObjectInclusion(item);
    auto t1 = std::chrono::steady_clock::now();
    // The result is dereferenced without an end() test because the filling loop inserted each of
    // these keys.
    for (TReferentItem* item : items) sum += plain.find((uint64_t(10) << 32) | uint32_t(item->GetIdent()))->second;
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(sum);
    const double e = std::chrono::duration<double>(t1 - t0).count();
    cacheTime += e;
    mapTime += std::chrono::duration<double>(t2 - t1).count();
    // Only the cache pass counts as the iteration's time; the map pass shows up in the ratio
    // alone.
    state.SetIterationTime(e);
  }
  // Both passes add to sum, hence the 2: 3 iterations over 4096 items must give 24576 times
  // gatAddedJointly.
  if (sum != int64_t(state.iterations()) * int64_t(items.size()) * 2 * gatAddedJointly)
    state.SkipWithError("wrong answers");
  state.counters["ratio"] = cacheTime / mapTime;
  state.SetItemsProcessed(state.iterations() * int64_t(items.size()));
  // Teardown runs in the reverse order of the set-up.
  StopTradeGroupCache();
  delete group;
  FreeCatalogue();
  CloseBenchDatabase();
  DoneCatalogueModule();
  DoneRefs();
}
BENCHMARK(BM_TradeGroupCacheHit)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace tradegroups_bench
}  // namespace
}  // namespace qv::catbench
