// Reading the event record that comes with every synchronisation event (each
// station reads one per change of reference data), measured in the same run as
// the plain copy of the same bytes into owned buffers. The "ratio" counter is
// the reader's time over the anchor's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "base/object/streams.h"
#include "refs/model/refevent.h"

namespace qv {
namespace {
namespace refevent_bench {

using Clock = std::chrono::steady_clock;

void BM_ReadEventRecordVsCopy(benchmark::State& state) {
  std::string payload(size_t(state.range(0)), 'x');
  TRefEventUserInfo e(nullptr, int32_t(payload.size()), payload.data(), 42, "KASSA-01", 7);
  TStringStream out("");
  e.WriteToStream(out);
  const std::string bytes = out.DataString();
  const size_t head = bytes.size() - payload.size();
  Clock::duration subject{}, anchor{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < 100; ++i) {
      TStringStream in(bytes);
      TRefEventUserInfo r;
      benchmark::DoNotOptimize(r.ReadFromStream(in));
    }
    auto t1 = Clock::now();
    for (int i = 0; i < 100; ++i) {
      std::string source(bytes.data() + 1, 8);
      std::vector<uint8_t> copy(payload.size());
      if (!copy.empty()) std::memcpy(copy.data(), bytes.data() + head, copy.size());
      benchmark::DoNotOptimize(source);
      benchmark::DoNotOptimize(copy.data());
    }
    auto t2 = Clock::now();
    subject += t1 - t0;
    anchor += t2 - t1;
  }
  state.counters["ratio"] = anchor.count() ? double(subject.count()) / double(anchor.count()) : 0.0;
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ReadEventRecordVsCopy)->Arg(0)->Arg(4096);

}  // namespace refevent_bench
}  // namespace
}  // namespace qv
