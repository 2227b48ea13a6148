// What a writer pays for a line into a queued log file: one copy into the
// ring and one signal; the disk work is on the file's own thread.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "base/log/queuedfile.h"
#include "base/log/sysnotify.h"

namespace {

void BM_QueuedWriteLine(benchmark::State& state) {
  namespace fs = std::filesystem;
  fs::path file = fs::temp_directory_path() / ("qv_bench_queued_" + std::to_string(::getpid())) / "bench.stk";
  std::string line(static_cast<size_t>(state.range(0)), 'x');
  line.back() = '\n';
  {
    qv::TQueuedWriteFile f(file.string(), 1 << 26, 2, 1048576, qv::qfIgnoreWriteErrors);
    for (auto _ : state) f.Write(line.data(), static_cast<int32_t>(line.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
  }
  fs::remove_all(file.parent_path());
}
BENCHMARK(BM_QueuedWriteLine)->Arg(80)->Arg(1024);

void BM_NotifyNoListeners(benchmark::State& state) {
  qv::TSysNotification::ClearListeners();
  for (auto _ : state) qv::TSysNotification::Notify(qv::nkLogLine, "21", "line");
}
BENCHMARK(BM_NotifyNoListeners);

}  // namespace
