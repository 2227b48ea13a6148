// What a writer pays for a line into a queued log file: one copy into the
// ring and one signal; the disk work is on the file's own thread.
//
// BM_QueuedLogVsSpdlog measures it in the server's shape (the main loop's
// thread idle in its wait for input, the log file as the error library makes
// it) against spdlog's asynchronous file logger in the same run, and prints
// the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/log/queuedfile.h"
#include "base/log/sysnotify.h"
#include "platform/eventloop.h"

#ifdef QV_HAVE_SPDLOG
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#endif

namespace {
namespace queuedfile_bench {

namespace fs = std::filesystem;

fs::path BenchFolder() {
  return fs::temp_directory_path() / ("qv_bench_queued_" + std::to_string(::getpid()));
}

void BM_QueuedWriteLine(benchmark::State& state) {
  fs::path file = BenchFolder() / "bench.stk";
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

#ifdef QV_HAVE_SPDLOG

// A thread idle in the event loop's wait for input, as the server's main
// thread is between messages: a wait object that wakes more than its own
// waiters shows here.
class TIdleMainLoop {
 public:
  TIdleMainLoop() : thread_([this] { loop_.WaitForInput(nullptr, qv::platform::INFINITE); }) {}
  ~TIdleMainLoop() {
    loop_.Post([] {});
    thread_.join();
  }

 private:
  qv::platform::TEventLoop loop_;
  std::thread thread_;
};

// Lines per timed batch: far more than either queue holds, so both run at
// the rate their writing thread drains them.
constexpr int kBatch = 100000;

void BM_QueuedLogVsSpdlog(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  fs::path dir = BenchFolder();
  fs::create_directories(dir);
  // A typical line of the error library, already formatted.
  const std::string line =
      "12.12.2026 21:13:46.123 [21] 0001F3A0 Printer 3 (Kitchen): job 000123 printed, 2 copies, 14 lines\n";
  const std::string_view bare(line.data(), line.size() - 1);  // spdlog adds its own line end

  TIdleMainLoop idle;
  // As the error library makes its log files.
  qv::TQueuedWriteFile ours((dir / "ours.stk").string(), 1 << 26, 2, 1048576, qv::qfIgnoreWriteErrors);
  auto pool = std::make_shared<spdlog::details::thread_pool>(spdlog::details::default_async_q_size, 1);
  auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>((dir / "spdlog.log").string(), true);
  auto anchor = std::make_shared<spdlog::async_logger>("bench", sink, pool, spdlog::async_overflow_policy::block);
  anchor->set_pattern("%v");  // no formatting of its own: the line is already made

  double oursSec = 0, anchorSec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) ours.Write(line.data(), static_cast<int32_t>(line.size()));
    auto t1 = Clock::now();
    ours.WaitWritten();
    fs::resize_file(dir / "ours.stk", 0);

    auto t2 = Clock::now();
    for (int i = 0; i < kBatch; ++i) anchor->info(bare);
    auto t3 = Clock::now();
    anchor->flush();
    while (pool->queue_size() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    fs::resize_file(dir / "spdlog.log", 0);

    oursSec += std::chrono::duration<double>(t1 - t0).count();
    anchorSec += std::chrono::duration<double>(t3 - t2).count();
  }
  double lines = static_cast<double>(state.iterations()) * kBatch;
  state.counters["ours_Mlines_s"] = lines / oursSec / 1e6;
  state.counters["spdlog_Mlines_s"] = lines / anchorSec / 1e6;
  state.counters["x_spdlog"] = anchorSec / oursSec;
  anchor.reset();
  pool.reset();
  fs::remove_all(dir);
}
BENCHMARK(BM_QueuedLogVsSpdlog)->Unit(benchmark::kMillisecond)->MinTime(2.0);

#endif

}  // namespace queuedfile_bench
}  // namespace
