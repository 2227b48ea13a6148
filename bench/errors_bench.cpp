// The cost of the logging guard and of a log line, which hot paths pay.
#include <benchmark/benchmark.h>

#include "base/errors/errors.h"

namespace {
namespace errors_bench {

void BM_NeedProcessForCode_Area(benchmark::State& state) {
  qv::IgnoreError(42);
  for (auto _ : state) benchmark::DoNotOptimize(qv::NeedProcessForCode(42));
}
BENCHMARK(BM_NeedProcessForCode_Area);

void BM_NeedProcessForCode_Code(benchmark::State& state) {
  qv::IgnoreError(4242);
  for (auto _ : state) benchmark::DoNotOptimize(qv::NeedProcessForCode(4243));
}
BENCHMARK(BM_NeedProcessForCode_Code);

void BM_GuardedLogOff(benchmark::State& state) {
  qv::IgnoreError(43);
  int n = 0;
  for (auto _ : state) {
    if (qv::NeedProcessForCode(43)) qv::LogFormatted(43, "line %d of %s", {++n, "bench"});
  }
}
BENCHMARK(BM_GuardedLogOff);

void BM_LogFormattedOn(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) qv::LogFormatted(44, "line %d of %s", {++n, "bench"});
}
BENCHMARK(BM_LogFormattedOn);

// A protocol level that sees no error: the net stream opens one around every
// property it writes or reads.
void BM_ProtocolLevelEmpty(benchmark::State& state) {
  for (auto _ : state) {
    qv::EnterProtocolStack();
    qv::LeaveProtocolStack();
  }
}
BENCHMARK(BM_ProtocolLevelEmpty);

}  // namespace errors_bench
}  // namespace
