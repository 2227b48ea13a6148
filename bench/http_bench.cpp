// XML API requests per second over HTTPS against nginx serving a static
// file of the same bytes over TLS, in the same run: keep-alive TLS
// connections of the benchmark's own client (OpenSSL; eight, and 64 and 256
// for the shape under many clients), each sending
// "GetSystemInfo" (or the GET of the file) and reading the whole answer
// before the next. The program runs as app/ starts it, in its own process
// (bench/ourprogram.h): its configuration, Basic credentials checked for
// every request, the metrics module timing each XML request, every request
// through the pipeline and the XML executor in the task thread. nginx
// (Debian's nginx-core) is started by the benchmark in a private folder on
// 127.0.0.1 with its shipped default of one worker per core and the key file
// the program made. "ratio" is our requests/s over nginx's (goal: at least
// 0.5). "page_req_s" is the program serving a web resource (the style
// sheet) over the same connections: the transport and pipeline without the
// task thread. "seq_us" is one connection's sequential XML request, in
// microseconds: the hop into the task thread and back is in it. "cpu_us" is
// the CPU time the program's process used per XML request over the
// connections (all its threads: TLS, parsing, the command, the answer):
// what counts when the client, nginx and the program share few cores.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "remote/http/httpkeys.h"
#include "httpanchor.h"
#include "inturn.h"
#include "ourprogram.h"

namespace qv {
namespace {
namespace http_bench {

using bench::ClientRound;
using bench::InTurn;
using bench::TConn;
using bench::TNginx;
using bench::TOurProgram;

constexpr int kConnections = 8;
constexpr int kPerConnection = 1500;
constexpr int kSequential = 500;
const std::string kQuery = "<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>";

// Arguments: shift (1: the cash server reports an open shift, which the
// station keeps, so that GetSystemInfo is answered from the station; 0: the
// demo's cash server, which reports none, so that every GetSystemInfo asks
// the cash server again, a kernel round trip from the task thread) and the
// connections of the client, the same for both sides. A round is 12,000
// requests of each side (4,000 without a shift) spread over the connections;
// the sides take turns in starting a round. "ours_p99_ms" and
// "nginx_p99_ms" are the 99th percentile of a request's time over all of a
// side's requests, "ours_p50_ms" our median: with more connections than the
// task thread can serve at once, ours is queuing for it.
void BM_HttpXmlApiVsNginx(benchmark::State& state) {
  const bool openShift = state.range(0) != 0;
  const int connections = static_cast<int>(state.range(1));
  const int perConnection = std::max(20, (openShift ? 12000 : 4000) / connections);
  bench::TProgramShape shape;
  shape.OpenShift = openShift;
  if (connections > 16) shape.MaxConnections = 2 * connections;
  TOurProgram ours("", "", shape);
  if (!ours.Ok) {
    state.SkipWithError("the program did not start");
    return;
  }
  const std::string post = TOurProgram::XmlApiPost(kQuery);
  const std::string answer = TConn(ours.Port, post, true).Once();
  TNginx nginx(answer, "answer.xml", ours.KeyFile(), kHTTPDefaultPassPhrase);
  if (!nginx.Ok) {
    state.SkipWithError("no nginx here (Debian nginx-core)");
    return;
  }
  const std::string get = "GET /answer.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string page = TOurProgram::Get("/webgui/css/mainpage.css");
  double ourTime = 0, nginxTime = 0, pageTime = 0, seqTime = 0, ourCpu = 0;
  std::vector<double> ourLatency, nginxLatency;
  bool oursFirst = true;
  for (auto _ : state) {
    double o = 0, n = 0;
    auto runOurs = [&] {
      const double cpu0 = ours.CpuSeconds();
      o = ClientRound(ours.Port, post, connections, perConnection, &ourLatency);
      ourCpu += ours.CpuSeconds() - cpu0;
    };
    auto runNginx = [&] { n = ClientRound(nginx.Port, get, connections, perConnection, &nginxLatency); };
    InTurn(oursFirst, runOurs, runNginx);
    const double p = ClientRound(ours.Port, page, connections, perConnection);
    const double q = ClientRound(ours.Port, post, 1, openShift ? kSequential : kSequential / 5);
    if (o < 0 || n < 0 || p < 0 || q < 0) {
      state.SkipWithError("a request failed");
      return;
    }
    ourTime += o;
    nginxTime += n;
    pageTime += p;
    seqTime += q;
    state.SetIterationTime(o);
  }
  const double iterations = static_cast<double>(state.iterations());
  const double requests = iterations * connections * perConnection;
  state.counters["ours_req_s"] = requests / ourTime;
  state.counters["nginx_req_s"] = requests / nginxTime;
  state.counters["page_req_s"] = requests / pageTime;
  state.counters["seq_us"] = seqTime / (iterations * (openShift ? kSequential : kSequential / 5)) * 1e6;
  state.counters["cpu_us"] = ourCpu / requests * 1e6;
  state.counters["ratio"] = nginxTime / ourTime;
  state.counters["ours_p50_ms"] = bench::Quantile(ourLatency, 0.5) * 1e3;
  state.counters["ours_p99_ms"] = bench::Quantile(ourLatency, 0.99) * 1e3;
  state.counters["nginx_p99_ms"] = bench::Quantile(nginxLatency, 0.99) * 1e3;
  state.counters["bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_HttpXmlApiVsNginx)
    ->ArgNames({"shift", "connections"})
    ->Args({1, kConnections})
    ->Args({0, kConnections})
    ->Args({1, 64})
    ->Args({1, 256})
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

// "/metrics" scrapes per second of the same program against nginx serving
// the same bytes, in the same run and with the same client: the program's
// own page (its process figures, the XML API's, the build facts, with the
// common labels), written afresh for every scrape. "ratio" is our
// scrapes/s over nginx's (goal: at least 0.5).
constexpr int kScrapesPerConnection = 1000;

void BM_MetricsScrapeVsNginx(benchmark::State& state) {
  TOurProgram ours;
  if (!ours.Ok) {
    state.SkipWithError("the program did not start");
    return;
  }
  const std::string get = TOurProgram::Get("/metrics");
  const std::string page = TConn(ours.Port, get, true).Once();
  TNginx nginx(page, "metrics.txt", ours.KeyFile(), kHTTPDefaultPassPhrase);
  if (!nginx.Ok) {
    state.SkipWithError("no nginx here (Debian nginx-core)");
    return;
  }
  const std::string anchorGet = "GET /metrics.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  double ourTime = 0, nginxTime = 0;
  for (auto _ : state) {
    const double o = ClientRound(ours.Port, get, kConnections, kScrapesPerConnection);
    const double n = ClientRound(nginx.Port, anchorGet, kConnections, kScrapesPerConnection);
    if (o < 0 || n < 0) {
      state.SkipWithError("a scrape failed");
      return;
    }
    ourTime += o;
    nginxTime += n;
    state.SetIterationTime(o);
  }
  const double scrapes = static_cast<double>(state.iterations()) * kConnections * kScrapesPerConnection;
  state.counters["ours_scrapes_s"] = scrapes / ourTime;
  state.counters["nginx_scrapes_s"] = scrapes / nginxTime;
  state.counters["ratio"] = nginxTime / ourTime;
  state.counters["bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_MetricsScrapeVsNginx)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace http_bench
}  // namespace
}  // namespace qv
