// A station's blob upload on the reference server against its anchor, in the
// same run: a 2 MiB blob written in standard parts (through the station's
// entry of the blob cache, then into storage once complete) and read back,
// against staging the same bytes in a private temporary file and copying
// them into memory. The "ratio" counter is blob time over anchor time: what
// the parts, the cache bookkeeping, the record lock and the notifications
// cost.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "refs/blobs/blobcache.h"
#include "refs/model/provider.h"
#include "refs/model/refblobs.h"
#include "refs/model/referent.h"
#include "refs/model/refmanager.h"

namespace qv {
namespace {
namespace refblobs_bench {

constexpr size_t kBlob = 2 * 1024 * 1024;

class TBenchBlobItem : public TReferentItem {
  QV_CLASS_INLINE(TBenchBlobItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
};
QV_REFERENT_COLLECTION(TBenchBlobItems, TBenchBlobItem)
QV_CLASS_IMPL(TBenchBlobItems)

// Blobs in memory, as a database's blob column would hold them.
class TMemProvider : public TDataProvider {
 public:
  bool GetActive() override { return true; }
  void SetActive(bool) override {}
  bool IsRecordBased() override { return false; }
  bool First() override { return false; }
  bool Next() override { return false; }
  void GetCurrentKey(std::vector<int32_t>& keys) override { keys.clear(); }
  void ReadBlobPart(TRecordKeys keys, std::string& data, bool& found, int32_t count, int32_t offset, bool& more,
                    const std::string&) override {
    found = true;
    const std::string& b = Blobs[keys[0]];
    data = static_cast<size_t>(offset) < b.size()
               ? b.substr(static_cast<size_t>(offset), count < 0 ? std::string::npos : static_cast<size_t>(count))
               : std::string();
    more = offset + data.size() < b.size();
  }
  int32_t GetBlobSize(TRecordKeys keys, bool& found, const std::string&) override {
    found = true;
    return static_cast<int32_t>(Blobs[keys[0]].size());
  }
  bool WriteBlobPart(TRecordKeys keys, int32_t flags, int32_t offset, const std::string& data,
                     const std::string&) override {
    std::string& b = Blobs[keys[0]];
    b.resize(static_cast<size_t>(offset));
    b += data;
    return true;
  }
  std::map<int32_t, std::string> Blobs;
};

void BM_BlobUploadThroughCache2M(benchmark::State& state) {
  StartBaseReferenceManager(true, "");
  RefManager().ServerName = "SRV";
  TMemProvider provider;
  auto* c = new TBenchBlobItems();
  c->SetName("BENCHBLOBS");
  c->SetProvider(&provider);
  c->GetBlobFieldNames().push_back("PIC");
  c->SetLoaded(true);
  auto* item = static_cast<TReferentItem*>(c->AddNew(5));
  std::string value(kBlob, '\0');
  for (size_t i = 0; i < kBlob; ++i) value[i] = static_cast<char>(i * 31 + 7);

  auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    SetBlobFromString(item, "PIC", value);
    benchmark::DoNotOptimize(GetBlobAsString(item, "PIC"));
    // Each upload leaves its complete blob as a read entry for ten minutes:
    // start every round from an empty cache, as after a quiet while.
    ClearBlobCache();
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ClearBlobCache();
  StopBaseReferenceManager();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBlob) * 2);

  // The anchor: the bytes staged in a private file and copied into memory.
  const std::string path = "/tmp/qv_refblob_bench_" + std::to_string(::getpid());
  const int64_t iterations = state.iterations();
  std::string back(kBlob, '\0'), stored;
  auto a0 = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < iterations; ++i) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ::unlink(path.c_str());
    benchmark::DoNotOptimize(::pwrite(fd, value.data(), kBlob, 0));
    benchmark::DoNotOptimize(::pread(fd, back.data(), kBlob, 0));
    stored = back;
    benchmark::DoNotOptimize(std::string(stored));
    ::close(fd);
  }
  const double anchor = std::chrono::duration<double>(std::chrono::steady_clock::now() - a0).count();
  state.counters["ratio"] = anchor > 0 ? secs / anchor : 0;
}
BENCHMARK(BM_BlobUploadThroughCache2M);

}  // namespace refblobs_bench
}  // namespace
}  // namespace qv
