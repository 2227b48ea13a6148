// The blob file against its anchor, in the same run: a 64 KiB value written
// into a new blob, read back and deleted, against writing and reading the
// same bytes at one place of a plain file (pwrite/pread). The "ratio" counter
// is blob-file time over anchor time: what the block chain, the scrambling
// and the header updates cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "db/udb/blobfile.h"

namespace qv {
namespace {
namespace udb_blob_bench {

constexpr int32_t kValue = 64 * 1024;

void BM_BlobFileWriteReadDelete64K(benchmark::State& state) {
  const std::string path = "/tmp/qv_blob_bench_" + std::to_string(::getpid()) + ".bls";
  std::remove(path.c_str());
  TBlobFile f;
  f.Create(path, 4096, 256);
  std::vector<uint8_t> value(kValue), back(kValue);
  for (int32_t i = 0; i < kValue; ++i) value[size_t(i)] = uint8_t(i * 31 + 7);
  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    const int32_t n = f.CreateBlob(false);
    f.Write(n, value.data(), kValue);
    f.Seek(n, 0);
    benchmark::DoNotOptimize(f.Read(n, back.data(), kValue));
    f.CloseBlob(n);
    f.Delete(n);
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.Close();
  std::remove(path.c_str());
  state.SetBytesProcessed(state.iterations() * kValue * 2);

  const std::string plain = path + ".anchor";
  const int fd = ::open(plain.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  const int64_t iterations = state.iterations();
  auto a0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < iterations; ++i) {
    benchmark::DoNotOptimize(::pwrite(fd, value.data(), kValue, 144));
    benchmark::DoNotOptimize(::pread(fd, back.data(), kValue, 144));
  }
  const double anchor = std::chrono::duration<double>(std::chrono::steady_clock::now() - a0).count();
  ::close(fd);
  std::remove(plain.c_str());
  state.counters["ratio"] = anchor > 0 ? secs / anchor : 0;
}
BENCHMARK(BM_BlobFileWriteReadDelete64K);

}  // namespace udb_blob_bench
}  // namespace
}  // namespace qv
