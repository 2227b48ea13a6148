// Writing and reading a sorted collection of 10000 items in the net stream:
// names are stored once, later items walk the stored structure.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/netstream/comprw.h"
#include "base/collections/sortcoll.h"

namespace qv {
namespace {

class TBenchItem : public TIntegerID {
  QV_CLASS(TBenchItem, TIntegerID)
 public:
  TBenchItem() = default;
  explicit TBenchItem(int32_t ident) : TIntegerID(ident) {}
  std::string Name;
  int32_t Qty = 0;
  double Price = 0;

 private:
  QV_PROPERTIES {
    QV_PROP(Name, Name, Name);
    QV_PROP(Qty, Qty, Qty);
    QV_PROP(Price, Price, Price);
  }
};

class TBenchItems : public TSortCollection {
  QV_CLASS(TBenchItems, TSortCollection)
 public:
  TBenchItems() { SetItemClass(TBenchItem::ClassInfo()); }
};

std::unique_ptr<TBenchItems> MakeItems(int n) {
  auto c = std::make_unique<TBenchItems>();
  for (int i = 1; i <= n; ++i) {
    auto* it = static_cast<TBenchItem*>(c->AddNew(i));
    it->Name = "item " + std::to_string(i);
    it->Qty = i % 100;
    it->Price = i * 1.25;
  }
  return c;
}

void BM_WriteCollection(benchmark::State& state) {
  auto items = MakeItems(int(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string s = ObjectToNetString(items.get());
    bytes = s.size();
    benchmark::DoNotOptimize(s);
  }
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteCollection)->Arg(10000);

void BM_ReadCollection(benchmark::State& state) {
  auto items = MakeItems(int(state.range(0)));
  std::string s = ObjectToNetString(items.get());
  for (auto _ : state) {
    TBenchItems back;
    NetStringToObject(&back, s);
    benchmark::DoNotOptimize(back.Count());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadCollection)->Arg(10000);

}  // namespace
}  // namespace qv
