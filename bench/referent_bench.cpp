// Item look-ups of reference collections, by ident and by secondary key (the
// paths every subsystem takes to reach its reference data), each measured in
// the same run as a standard container doing the same look-ups. The "ratio"
// counter is the collection's time over the anchor's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <unordered_map>

#include "refs/model/refindex.h"
#include "refs/model/referent.h"

namespace qv {
namespace {

class TBenchRefItem : public TReferentItem {
  QV_CLASS_INLINE(TBenchRefItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  int32_t GetCode() override { return FCode; }
  void SetCode(int32_t v) override { FCode = v; }
  std::string GetSecondaryOrderKeyOf(int32_t order) override {
    return order == 0 ? IntKey(FCode) : TReferentItem::GetSecondaryOrderKeyOf(order);
  }

 private:
  QV_PROPERTIES { QV_FIELD(Code); }
  int32_t FCode = 0;
};
QV_REFERENT_COLLECTION(TBenchRefItems, TBenchRefItem)
QV_CLASS_IMPL(TBenchRefItems)

using Clock = std::chrono::steady_clock;

struct TFixture {
  explicit TFixture(int32_t n) {
    items.SetSecondaryOrderCount(1);
    for (int32_t i = 1; i <= n; ++i) {
      auto* it = static_cast<TBenchRefItem*>(items.AddNew(i * 3));
      it->SetCode(i * 7);
      byIdent[i * 3] = it;
      byCode[i * 7] = it;
    }
    items.SetLoaded(true);
    items.ResetIndices();
  }
  TBenchRefItems items;
  std::map<int32_t, TReferentItem*> byIdent;
  std::unordered_map<int32_t, TReferentItem*> byCode;
};

void Report(benchmark::State& state, Clock::duration subject, Clock::duration anchor) {
  state.counters["ratio"] = anchor.count() ? double(subject.count()) / double(anchor.count()) : 0.0;
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_FindItemByIdentVsStdMap(benchmark::State& state) {
  TFixture f(int32_t(state.range(0)));
  int32_t span = int32_t(state.range(0)) * 3;
  Clock::duration subject{}, anchor{};
  for (auto _ : state) {
    int32_t key = 3;
    auto t0 = Clock::now();
    for (int i = 0; i < 1000; ++i, key = (key + 7917) % span + 3) benchmark::DoNotOptimize(f.items.FindItem(key));
    auto t1 = Clock::now();
    key = 3;
    for (int i = 0; i < 1000; ++i, key = (key + 7917) % span + 3) {
      auto it = f.byIdent.find(key);
      benchmark::DoNotOptimize(it == f.byIdent.end() ? nullptr : it->second);
    }
    auto t2 = Clock::now();
    subject += t1 - t0;
    anchor += t2 - t1;
  }
  Report(state, subject, anchor);
}
BENCHMARK(BM_FindItemByIdentVsStdMap)->Arg(1000)->Arg(100000);

void BM_FindBySecondaryKeyVsUnorderedMap(benchmark::State& state) {
  TFixture f(int32_t(state.range(0)));
  int32_t n = int32_t(state.range(0));
  Clock::duration subject{}, anchor{};
  for (auto _ : state) {
    int32_t i = 1;
    auto t0 = Clock::now();
    for (int k = 0; k < 1000; ++k, i = i % n + 1)
      benchmark::DoNotOptimize(f.items.FindBySecondaryKey(IntKey(i * 7), 0));
    auto t1 = Clock::now();
    i = 1;
    for (int k = 0; k < 1000; ++k, i = i % n + 1) {
      auto it = f.byCode.find(i * 7);
      benchmark::DoNotOptimize(it == f.byCode.end() ? nullptr : it->second);
    }
    auto t2 = Clock::now();
    subject += t1 - t0;
    anchor += t2 - t1;
  }
  Report(state, subject, anchor);
}
BENCHMARK(BM_FindBySecondaryKeyVsUnorderedMap)->Arg(1000)->Arg(100000);

}  // namespace
}  // namespace qv
