// Cost of generic property access: the serialisers read and write every
// property of every item through descriptors.
#include <benchmark/benchmark.h>

#include "base/object/classes.h"

namespace qv {
namespace {
namespace reflection_bench {

// Code is reached through a getter and setter, Name and Price straight through their fields, so
// both ways of declaring a property are present.
class TBenchItem : public TPersistent {
  QV_CLASS_INLINE(TBenchItem, TPersistent)
 public:
  int32_t GetCode() const { return FCode; }
  void SetCode(int32_t v) { FCode = v; }
  QV_PROPERTIES {
    QV_PROP(Code, GetCode, SetCode);
    QV_FIELD(Name);
    QV_FIELD(Price);
  }

 private:
  int32_t FCode = 0;
  // These 16 characters are one more than libstdc++ stores inside a string object, so any copy of
  // the name allocates on the heap.
  std::string FName = "a menu item name";
  double FPrice = 0;
};

void BM_OrdPropRoundTrip(benchmark::State& state) {
  TBenchItem item;
  // Looked up once before the loop, so the timing covers access through the descriptor and not the
  // search by name.
  const TPropInfo* p = TBenchItem::ClassInfo()->FindProp("Code");
  int64_t v = 0;
  for (auto _ : state) {
    // The value grows each round (1, 2, 3), so no write repeats the one before.
    SetOrdProp(&item, p, ++v);
    benchmark::DoNotOptimize(GetOrdProp(&item, p));
  }
}
BENCHMARK(BM_OrdPropRoundTrip);

void BM_StrPropRead(benchmark::State& state) {
  TBenchItem item;
  const TPropInfo* p = TBenchItem::ClassInfo()->FindProp("Name");
  for (auto _ : state) benchmark::DoNotOptimize(GetStrProp(&item, p));
}
BENCHMARK(BM_StrPropRead);

void BM_FindPropByName(benchmark::State& state) {
  TClass cls = TBenchItem::ClassInfo();
  // Lower case against the declared Price, the last property in the list: a hit needs a match that
  // ignores case.
  for (auto _ : state) benchmark::DoNotOptimize(cls->FindProp("price"));
}
BENCHMARK(BM_FindPropByName);

}  // namespace reflection_bench
}  // namespace
}  // namespace qv
