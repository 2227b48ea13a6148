// The price record of a dish (FillObjectPriceRecord: dish, consumation,
// bonus and lower-limit prices of one price type) over 20,000 loaded menu
// items with four prices each, against a binary search of the same four
// 9-byte keys in a sorted array, in the same run. Reports "ratio" (record
// time over search time, goal at most 3).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "catalogue/catdecl.h"
#include "catalogue/prices.h"
#include "catalogue/qv7load.h"
#include "refs/init/refsinit.h"
#include "refs/model/refmanager.h"

namespace qv::catbench {

// prices_benchdb.cpp, catalogue_benchdb.cpp
const std::string& PriceBenchDatabase(int menuItems);
void OpenBenchDatabase(const std::string& file);
void CloseBenchDatabase();

namespace {
namespace prices_bench {

constexpr int kDishes = 20000;

void BM_FillObjectPriceRecord(benchmark::State& state) {
  InitRefs();
  InitCatalogueModule();
  OpenBenchDatabase(PriceBenchDatabase(kDishes));
  SetRefsSyncMode(3);
  CreateReferences("", crfAllowRepeat);
  LoadCollectionByName("PRICETYPES");
  LoadCollectionByName("MENUITEMS");
  LoadCollectionByName("PRICES");
  TReferentCollection* menu = FindReferenceByNumber(10);
  std::vector<TReferentItem*> dishes;
  for (int i = 1; i <= kDishes; ++i)
    if (TReferentItem* d = menu->FindItem(i)) dishes.push_back(d);
  if (dishes.size() != size_t(kDishes) || FindReferenceByNumber(21)->Count() != 4 * kDishes)
    state.SkipWithError("wrong item count");
  // The anchor: the same keys, sorted, with their values.
  std::vector<std::pair<std::string, int64_t>> keys;
  for (int i = 1; i <= kDishes; ++i)
    for (int species : {psDish, psConsumation, psBonus, psLoLimit})
      keys.emplace_back(PriceKey(1, i, species), 100 * i + species);
  std::sort(keys.begin(), keys.end());

  double recordTime = 0, searchTime = 0;
  int64_t sum = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (TReferentItem* d : dishes) {
      const TObjectPriceRecord r = FillObjectPriceRecord(d, 1);
      sum += r.Price.value + r.ConsumPrice.value + r.BonusPrice.value + r.LoLimit.value;
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 1; i <= kDishes; ++i)
      for (int species : {psDish, psConsumation, psBonus, psLoLimit}) {
        const std::string key = PriceKey(1, i, species);
        auto it = std::lower_bound(keys.begin(), keys.end(), key,
                                   [](const auto& a, const std::string& k) { return a.first < k; });
        if (it != keys.end() && it->first == key) sum += it->second;
      }
    auto t2 = std::chrono::steady_clock::now();
    const double e = std::chrono::duration<double>(t1 - t0).count();
    recordTime += e;
    searchTime += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(e);
  }
  benchmark::DoNotOptimize(sum);
  state.counters["ratio"] = recordTime / searchTime;
  state.SetItemsProcessed(state.iterations() * kDishes);
  FreeCatalogue();
  CloseBenchDatabase();
  DoneCatalogueModule();
  DoneRefs();
}
BENCHMARK(BM_FillObjectPriceRecord)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace prices_bench
}  // namespace
}  // namespace qv::catbench
