// Reading a generated property value of an item: the collection of values
// found by number, the 10-byte key built and looked up in its secondary
// order, measured in the same run as an unordered map from the packed key to
// the text. The "ratio" counter is the reference path's time over the
// anchor's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <unordered_map>

#include "refs/items/classinfo.h"
#include "refs/model/refmanager.h"

namespace qv {
namespace {
namespace classinfo_bench {

class TBenchObject : public TReferentItem {
  QV_CLASS_INLINE(TBenchObject, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
};
QV_REFERENT_COLLECTION(TBenchObjects, TBenchObject)
QV_CLASS_IMPL(TBenchObjects)

using Clock = std::chrono::steady_clock;

uint64_t PackedKey(int32_t type, int32_t number, int32_t ident) {
  return (uint64_t(uint32_t(type)) << 40) ^ (uint64_t(uint32_t(number)) << 32) ^ uint32_t(ident);
}

void BM_GeneratedValueReadVsUnorderedMap(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const int32_t types = 4;
  ClearReferenceTables();
  RefManager().Classes().Register({50, "BENCHOBJECTS"});
  RefManager().Classes().Register({kGeneratedPropDatasNumber, "GENERATEDPROPDATAS"});
  StartBaseReferenceManager(false, "");
  auto* objects = new TBenchObjects();
  objects->SetName("BENCHOBJECTS");
  auto* datas = new TGeneratedPropDatas();
  datas->SetName("GENERATEDPROPDATAS");
  std::unordered_map<uint64_t, std::string> anchor;
  int32_t dataIdent = 0;
  for (int32_t i = 1; i <= n; ++i) {
    objects->AddNew(i);
    for (int32_t t = 1; t <= types; ++t) {
      auto* d = static_cast<TGeneratedPropData*>(datas->AddNew(++dataIdent));
      d->QVTypeIdent = t;
      d->ObjectRefNo = 50;
      d->ObjectIdent = i;
      d->SetPropertyVal("value " + std::to_string(dataIdent));
      anchor[PackedKey(t, 50, i)] = d->GetPropertyVal();
    }
  }
  objects->SetWasLoaded(true);
  datas->SetWasLoaded(true);

  Clock::duration subject{}, base{};
  std::string text;
  for (auto _ : state) {
    int32_t i = 1;
    auto t0 = Clock::now();
    for (int k = 0; k < 1000; ++k, i = i % n + 1) {
      GetGeneratedPropValue(objects->FindItem(i), k % types + 1, text);
      benchmark::DoNotOptimize(text);
    }
    auto t1 = Clock::now();
    i = 1;
    for (int k = 0; k < 1000; ++k, i = i % n + 1) {
      benchmark::DoNotOptimize(objects->FindItem(i));
      auto it = anchor.find(PackedKey(k % types + 1, 50, i));
      text = it == anchor.end() ? std::string() : it->second;
      benchmark::DoNotOptimize(text);
    }
    auto t2 = Clock::now();
    subject += t1 - t0;
    base += t2 - t1;
  }
  state.counters["ratio"] = base.count() ? double(subject.count()) / double(base.count()) : 0.0;
  state.SetItemsProcessed(state.iterations() * 1000);
  StopBaseReferenceManager();
  ClearReferenceTables();
}
BENCHMARK(BM_GeneratedValueReadVsUnorderedMap)->Arg(1000)->Arg(50000);

}  // namespace classinfo_bench
}  // namespace
}  // namespace qv
