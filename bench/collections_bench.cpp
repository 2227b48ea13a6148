// Look-ups by ident, loading in ident order and staging data in memory
// streams: the paths that the net serialisation of large collections takes.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/io/mmstream.h"
#include "base/collections/sortcoll.h"

namespace qv {
namespace {
namespace collections_bench {

class TBenchItem : public TIntegerID {
  QV_CLASS_INLINE(TBenchItem, TIntegerID)
 public:
  // The collection gets only a class reference and an ident, so the items AddNew makes come from
  // the class set with SetItemClass.
  TBenchItem() = default;
  explicit TBenchItem(int32_t ident) : TIntegerID(ident) {}
};

void BM_AddNewAscending(benchmark::State& state) {
  for (auto _ : state) {
    // A new collection each round keeps idents from repeating; its set-up and destruction are
    // timed along with the adds.
    TSortCollection c;
    c.SetItemClass(TBenchItem::ClassInfo());
    for (int32_t i = 0; i < state.range(0); ++i) c.AddNew(i);
    benchmark::DoNotOptimize(c.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddNewAscending)->Arg(100000);

void BM_FindByIdent(benchmark::State& state) {
  TSortCollection c;
  c.SetItemClass(TBenchItem::ClassInfo());
  // Idents are multiples of three, 0 to 299997 for 100000 items, leaving gaps for look-ups that
  // miss.
  for (int32_t i = 0; i < state.range(0); ++i) c.AddNew(i * 3);
  int32_t key = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.FindByIdent(key));
    // 7919 shares no factor with 300000, so every key below that comes up before one repeats. Keys
    // run 0, 7919, 15838, 23757: one in three is a multiple of three and hits.
    key = (key + 7919) % int32_t(state.range(0) * 3);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindByIdent)->Arg(100000);

template <class S>
void BM_StreamWrites(benchmark::State& state) {
  std::vector<char> chunk(100, 'x');
  for (auto _ : state) {
    // Starting empty each round includes the stream's growth to 10,000,000 bytes in the time.
    S s;
    for (int i = 0; i < 100000; ++i) s.WriteBuffer(chunk.data(), int32_t(chunk.size()));
    benchmark::DoNotOptimize(s.Size());
  }
  state.SetBytesProcessed(state.iterations() * 100000 * 100);
}
BENCHMARK(BM_StreamWrites<TMemStream>);
BENCHMARK(BM_StreamWrites<tHeapMemStream>);

void BM_TempCacheStreamWrites(benchmark::State& state) {
  std::vector<char> chunk(65536, 'y');
  for (auto _ : state) {
    TTempOwnFileCacheStream s("BNC");
    // 128 chunks of 64 KB make 8 MB per stream.
    for (int i = 0; i < 128; ++i) s.WriteBuffer(chunk.data(), int32_t(chunk.size()));
    benchmark::DoNotOptimize(s.Size());
  }
  state.SetBytesProcessed(state.iterations() * 128 * 65536);
}
BENCHMARK(BM_TempCacheStreamWrites);

}  // namespace collections_bench
}  // namespace
}  // namespace qv
