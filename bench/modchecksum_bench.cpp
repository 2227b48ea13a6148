// The work-module checksums over a 1 MiB module against zlib's CRC-32 in the
// same run. Each benchmark reports "ratio": our time over zlib's.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>

#include "base/text/checksum.h"
#include "shell/wmodules.h"

namespace {
namespace modchecksum_bench {

const std::string& Module() {
  static const std::string data = [] {
    std::string d(1 << 20, '\0');
    std::mt19937 random(1);
    for (char& c : d) c = static_cast<char>(random());
    return d;
  }();
  return data;
}

template <class F>
void AgainstZlib(benchmark::State& state, F checksum) {
  using Clock = std::chrono::steady_clock;
  const std::string& m = Module();
  double ours = 0, anchor = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    benchmark::DoNotOptimize(checksum(m));
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(m.data()), static_cast<uInt>(m.size())));
    auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    anchor += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = ours / anchor;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(m.size()));
}

void BM_ModuleROL32(benchmark::State& state) {
  AgainstZlib(state, [](const std::string& m) { return qv::StringROL32(m); });
}
BENCHMARK(BM_ModuleROL32);

void BM_ModuleCRC32C(benchmark::State& state) {
  AgainstZlib(state, [](const std::string& m) { return qv::CRC32C(m); });
}
BENCHMARK(BM_ModuleCRC32C);

}  // namespace modchecksum_bench
}  // namespace
