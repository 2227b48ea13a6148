// XML API requests per second over HTTPS against nginx serving a static
// file of the same bytes over TLS, in the same run: eight keep-alive TLS
// connections of the benchmark's own client (OpenSSL), each sending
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
// the CPU time the program's process used per XML request over the eight
// connections (all its threads: TLS, parsing, the command, the answer):
// what counts when the client, nginx and the program share few cores.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "remote/http/httpkeys.h"
#include "httpanchor.h"
#include "ourprogram.h"

namespace qv {
namespace {
namespace http_bench {

using bench::ClientRound;
using bench::TConn;
using bench::TNginx;
using bench::TOurProgram;

constexpr int kConnections = 8;
constexpr int kPerConnection = 1500;
constexpr int kSequential = 500;
const std::string kQuery = "<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>";

void BM_HttpXmlApiVsNginx(benchmark::State& state) {
  TOurProgram ours;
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
  for (auto _ : state) {
    const double cpu0 = ours.CpuSeconds();
    const double o = ClientRound(ours.Port, post, kConnections, kPerConnection);
    ourCpu += ours.CpuSeconds() - cpu0;
    const double n = ClientRound(nginx.Port, get, kConnections, kPerConnection);
    const double p = ClientRound(ours.Port, page, kConnections, kPerConnection);
    const double q = ClientRound(ours.Port, post, 1, kSequential);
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
  const double requests = iterations * kConnections * kPerConnection;
  state.counters["ours_req_s"] = requests / ourTime;
  state.counters["nginx_req_s"] = requests / nginxTime;
  state.counters["page_req_s"] = requests / pageTime;
  state.counters["seq_us"] = seqTime / (iterations * kSequential) * 1e6;
  state.counters["cpu_us"] = ourCpu / requests * 1e6;
  state.counters["ratio"] = nginxTime / ourTime;
  state.counters["bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_HttpXmlApiVsNginx)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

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
