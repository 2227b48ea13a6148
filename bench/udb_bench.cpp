// The UDB block codec against its anchor, in the same run: a page of 4096
// bytes encoded (or decoded) and checksummed, against copying the page and
// taking its zlib CRC-32 — the least a checksummed page store does. The
// "ratio" counter is codec time over anchor time.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "db/udb/udbcodec.h"

namespace qv {
namespace {
namespace udb_bench {

constexpr uint16_t kPage = 4096;

// Runs the anchor as many times as the benchmark ran and reports the ratio.
template <class F>
void ReportRatio(benchmark::State& state, double codecSeconds, F&& anchor) {
  const int64_t n = state.iterations();
  auto t0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < n; ++i) anchor();
  double anchorSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["ratio"] = anchorSeconds > 0 ? codecSeconds / anchorSeconds : 0;
}

std::vector<uint8_t> Page() {
  std::vector<uint8_t> p(kPage);
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 31 + 7);
  return p;
}

void CopyAndCrc(const std::vector<uint8_t>& src, std::vector<uint8_t>& dst) {
  std::memcpy(dst.data(), src.data(), src.size());
  uLong crc = crc32(0L, dst.data() + 2, uInt(dst.size() - 2));
  dst[0] = uint8_t(crc);
  benchmark::DoNotOptimize(dst.data());
}

void BM_UdbKeyedEncodePage(benchmark::State& state) {
  TUdbKeyedCodec c;
  c.SetKey("bench password");
  auto page = Page(), work = page, anchorDst = page;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(work.data(), page.data(), kPage);
    uint16_t sum = c.Checksum(work.data(), kPage, 2);
    work[0] = uint8_t(sum);
    work[1] = uint8_t(sum >> 8);
    c.Encode(work.data(), kPage, 0);
    benchmark::DoNotOptimize(work.data());
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetBytesProcessed(state.iterations() * kPage);
  ReportRatio(state, secs, [&] { CopyAndCrc(page, anchorDst); });
}
BENCHMARK(BM_UdbKeyedEncodePage);

void BM_UdbKeyedDecodePage(benchmark::State& state) {
  TUdbKeyedCodec c;
  c.SetKey("bench password");
  auto page = Page();
  c.Encode(page.data(), kPage, 0);
  auto work = page, anchorDst = page;
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(work.data(), page.data(), kPage);
    c.Decode(work.data(), kPage, 0);
    benchmark::DoNotOptimize(c.Checksum(work.data(), kPage, 2));
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.SetBytesProcessed(state.iterations() * kPage);
  ReportRatio(state, secs, [&] { CopyAndCrc(page, anchorDst); });
}
BENCHMARK(BM_UdbKeyedDecodePage);

void BM_AnchorCopyCrc32Page(benchmark::State& state) {
  auto page = Page(), dst = page;
  for (auto _ : state) CopyAndCrc(page, dst);
  state.SetBytesProcessed(state.iterations() * kPage);
}
BENCHMARK(BM_AnchorCopyCrc32Page);

}  // namespace udb_bench
}  // namespace
}  // namespace qv
