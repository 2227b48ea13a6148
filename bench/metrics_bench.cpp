// "/metrics" scrapes per second against nginx serving a file of the same
// bytes, in the same run: the program's metrics (the process's figures,
// the XML API's, the build facts, with the common labels) plus a histogram
// of 500 labelled children, scraped over eight keep-alive connections of
// the benchmark's own TLS client. Our server runs in this process as the
// program starts it (TLS with its own default key; nginx serves over TLS
// with the same key file); the page is written afresh for every scrape. "ratio" is our scrapes/s over nginx's (goal: at least 0.5).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/tasks/tasks.h"
#include "httpanchor.h"
#include "remote/http/httpkeys.h"
#include "remote/http/httpserver.h"
#include "remote/metrics/metricsmod.h"
#include "remote/metrics/procmetrics.h"
#include "remote/metrics/xmlmetrics.h"

namespace qv {
namespace {
namespace metrics_bench {

constexpr int kScrapeConnections = 8;
constexpr int kScrapesPerConnection = 40;
constexpr int kChildren = 500;

// Every connection scrapes its share; the seconds it took (negative when a
// scrape failed).
double ScrapeRound(int port, const std::string& request) {
  std::vector<std::unique_ptr<bench::TConn>> conns;
  for (int c = 0; c < kScrapeConnections; ++c) conns.push_back(std::make_unique<bench::TConn>(port, request, true));
  std::atomic<bool> ok{true};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> ts;
  for (int c = 0; c < kScrapeConnections; ++c)
    ts.emplace_back([&, c] {
      for (int i = 0; i < kScrapesPerConnection && ok; ++i)
        if (conns[c]->Once().empty()) ok = false;
    });
  for (auto& t : ts) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return ok ? s : -1;
}

void BM_MetricsScrapeVsNginx(benchmark::State& state) {
  char dir[] = "/tmp/qv-bench-metrics.XXXXXX";
  const std::string folder = ::mkdtemp(dir) ? dir : "/tmp";
  InitTasksModule();
  InitHTTPServerModule(THTTPModuleEnv{});
  InitMetricsModule([] { return true; });
  SetCommonInfo(10001, 12);
  SetBuildInfo("", nullptr);
  THistogramConfiguration config;
  config.LabelNames = {"printer"};
  auto jobs = TPrometheusMetrics::CreateHistogram("bench_print_job_seconds", "Print job time", config);
  for (int i = 0; i < kChildren; ++i) jobs->Labels({"printer-" + std::to_string(i)}).Observe(0.001 * i, 3);
  const int port = bench::FreePort();
  uint16_t out = 0;
  if (!tmorlexhttp::StartServer("BENCH", folder + "/", "127.0.0.1", static_cast<uint16_t>(port), "", 0, "", -1,
                                out)) {
    state.SkipWithError("our server did not start");
    return;
  }
  const std::string get = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string page = bench::TConn(port, get, true).Once();
  bench::TNginx nginx(page, "metrics.txt", folder + "/httpKeys/default.pem", kHTTPDefaultPassPhrase);
  if (!nginx.Ok) {
    state.SkipWithError("no nginx here (Debian nginx-core)");
  } else {
    const std::string anchorGet = "GET /metrics.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
      const double o = ScrapeRound(port, get);
      const double n = ScrapeRound(nginx.Port, anchorGet);
      if (o < 0 || n < 0) {
        state.SkipWithError("a scrape failed");
        break;
      }
      ours += o;
      theirs += n;
      state.SetIterationTime(o);
    }
    const double scrapes = static_cast<double>(state.iterations()) * kScrapeConnections * kScrapesPerConnection;
    if (ours > 0 && theirs > 0) {
      state.counters["ours_scrapes_s"] = scrapes / ours;
      state.counters["nginx_scrapes_s"] = scrapes / theirs;
      state.counters["ratio"] = theirs / ours;
    }
    state.counters["bytes"] = static_cast<double>(page.size());
  }
  tqv7HTTPInitializer::Stop();
  DoneMetricsModule();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_MetricsScrapeVsNginx)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace metrics_bench
}  // namespace
}  // namespace qv
