// XML API requests per second over HTTPS against nginx serving a static
// file of the same size over TLS, in the same run: eight keep-alive TLS
// connections of the benchmark's own client (OpenSSL), each sending
// "GetSystemInfo" (or the GET of the file) and reading the whole answer
// before the next. nginx (Debian's nginx-core) is started by the benchmark
// in a private folder on 127.0.0.1 with its shipped default of one worker
// per core and the key file our server made. Our server runs in this
// process as the program starts it: TLS with its own default key, every
// request through the pipeline and the XML executor in the task thread,
// which this thread runs as the program's idle loop does (it sleeps on the
// task library's signal event until a task is ready). "ratio" is our requests/s over nginx's (goal: at least 0.5).
// "page_req_s" is our server serving a web resource (the style sheet) over
// the same connections: the transport and pipeline without the task thread,
// which shows what the hop into the task thread costs the XML API.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/errors.h"
#include "base/tasks/tasks.h"
#include "platform/tasklor32.h"
#include "platform/sysobj.h"
#include "remote/http/httpkeys.h"
#include "remote/http/httpserver.h"
#include "remote/xmlapi/morlexexec.h"
#include "remote/xmlapi/xmlexec.h"
#include "httpanchor.h"
#include "ourhttps.h"

namespace qv {
namespace {

using bench::FreePort;
using bench::TConn;
using bench::TNginx;
using bench::TOurServer;
using bench::RunTasksUntil;

using TClock = std::chrono::steady_clock;
constexpr int kConnections = 8;
constexpr int kPerConnection = 1500;
const std::string kQuery = "<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>";

// Runs one round of every connection's exchanges while this thread runs
// the tasks; the seconds it took (negative when an exchange failed).
double Round(int port, const std::string& request) {
  std::vector<std::unique_ptr<TConn>> conns;
  for (int c = 0; c < kConnections; ++c) conns.push_back(std::make_unique<TConn>(port, request, true));
  std::atomic<int> running{kConnections};
  const platform::THandle done = platform::CreateEvent(true, false);
  std::atomic<bool> ok{true};
  const auto t0 = TClock::now();
  std::vector<std::thread> ts;
  for (int c = 0; c < kConnections; ++c)
    ts.emplace_back([&, c] {
      for (int i = 0; i < kPerConnection; ++i)
        if (conns[c]->Once().empty()) {
          ok = false;
          break;
        }
      if (--running == 0) platform::SetEvent(done);
    });
  RunTasksUntil(done);
  for (auto& t : ts) t.join();
  const double s = std::chrono::duration<double>(TClock::now() - t0).count();
  return ok ? s : -1;
}

void BM_HttpXmlApiVsNginx(benchmark::State& state) {
  TOurServer ours;
  if (!ours.Ok) {
    state.SkipWithError("our server did not start");
    return;
  }
  const std::string post = bench::XmlApiPost(kQuery);
  std::string answer;
  bench::WhileRunningTasks([&] { answer = TConn(ours.Port, post, true).Once(); });
  TNginx nginx(answer, "answer.xml", ours.KeyFile(), kHTTPDefaultPassPhrase);
  if (!nginx.Ok) {
    state.SkipWithError("no nginx here (Debian nginx-core)");
    return;
  }
  const std::string get = "GET /answer.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const std::string page = "GET /webgui/css/mainpage.css HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  double ourTime = 0, nginxTime = 0, pageTime = 0;
  for (auto _ : state) {
    const double o = Round(ours.Port, post);
    const double n = Round(nginx.Port, get);
    const double p = Round(ours.Port, page);
    if (o < 0 || n < 0 || p < 0) {
      state.SkipWithError("a request failed");
      return;
    }
    ourTime += o;
    nginxTime += n;
    pageTime += p;
    state.SetIterationTime(o);
  }
  const double requests = static_cast<double>(state.iterations()) * kConnections * kPerConnection;
  state.counters["ours_req_s"] = requests / ourTime;
  state.counters["nginx_req_s"] = requests / nginxTime;
  state.counters["page_req_s"] = requests / pageTime;
  state.counters["ratio"] = nginxTime / ourTime;
  state.counters["bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_HttpXmlApiVsNginx)->UseManualTime()->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv
