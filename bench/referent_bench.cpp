// Item look-ups of reference collections, by ident and by secondary key (the
// paths every subsystem takes to reach its reference data), each measured in
// the same run as a standard container doing the same look-ups over the same
// shuffled keys. The "ratio" counter is the collection's time over the
// anchor's; "ours_ns" and "anchor_ns" each side's time per look-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <unordered_map>
#include <vector>

#include "refs/model/refindex.h"
#include "refs/model/referent.h"

namespace qv {
namespace {
namespace referent_bench {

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

// Keys in a shuffled order over the whole collection (fixed seed), taken
// 1,000 at a time: every look-up meets the collection's whole table as a
// program's look-ups do, not the same thousand keys in key order.
std::vector<int32_t> Shuffled(int32_t n, int32_t step) {
  std::vector<int32_t> keys;
  keys.reserve(size_t(n));
  for (int32_t i = 1; i <= n; ++i) keys.push_back(i * step);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(20240611));
  return keys;
}

// Runs the collection's look-ups and the anchor's over the same keys, the
// first of them in turn, and reports each side's time per look-up and
// "ratio" = the collection's time over the anchor's.
template <class FSubject, class FAnchor>
void SideBySide(benchmark::State& state, const std::vector<int32_t>& keys, FSubject&& subject, FAnchor&& anchor) {
  constexpr size_t kPerIteration = 1000;
  Clock::duration subjectTime{}, anchorTime{};
  size_t at = 0;
  bool subjectFirst = true;
  for (auto _ : state) {
    if (at + kPerIteration > keys.size()) at = 0;
    const int32_t* k = keys.data() + at;
    at += kPerIteration;
    for (int side = 0; side < 2; ++side) {
      const bool isSubject = (side == 0) == subjectFirst;
      auto t0 = Clock::now();
      if (isSubject)
        for (size_t i = 0; i < kPerIteration; ++i) subject(k[i]);
      else
        for (size_t i = 0; i < kPerIteration; ++i) anchor(k[i]);
      (isSubject ? subjectTime : anchorTime) += Clock::now() - t0;
    }
    subjectFirst = !subjectFirst;
  }
  const double n = double(state.iterations()) * kPerIteration;
  state.counters["ours_ns"] = double(std::chrono::duration_cast<std::chrono::nanoseconds>(subjectTime).count()) / n;
  state.counters["anchor_ns"] = double(std::chrono::duration_cast<std::chrono::nanoseconds>(anchorTime).count()) / n;
  state.counters["ratio"] = anchorTime.count() ? double(subjectTime.count()) / double(anchorTime.count()) : 0.0;
  state.SetItemsProcessed(int64_t(n));
}

void BM_FindItemByIdentVsStdMap(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  TFixture f(n);
  SideBySide(
      state, Shuffled(n, 3), [&](int32_t key) { benchmark::DoNotOptimize(f.items.FindItem(key)); },
      [&](int32_t key) {
        auto it = f.byIdent.find(key);
        benchmark::DoNotOptimize(it == f.byIdent.end() ? nullptr : it->second);
      });
}
BENCHMARK(BM_FindItemByIdentVsStdMap)->Arg(1000)->Arg(100000);

void BM_FindBySecondaryKeyVsUnorderedMap(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  TFixture f(n);
  SideBySide(
      state, Shuffled(n, 7),
      [&](int32_t code) { benchmark::DoNotOptimize(f.items.FindBySecondaryKey(IntKey(code), 0)); },
      [&](int32_t code) {
        auto it = f.byCode.find(code);
        benchmark::DoNotOptimize(it == f.byCode.end() ? nullptr : it->second);
      });
}
BENCHMARK(BM_FindBySecondaryKeyVsUnorderedMap)->Arg(1000)->Arg(100000);

}  // namespace referent_bench
}  // namespace
}  // namespace qv
