// The XML request log's masking of a request of 32,000 secrets (896 KB,
// each a "Login" whose "Password" is masked, all copied into the answer),
// as the task thread runs it: the request read and run by the executor,
// request and answer masked and written by the log. Its anchor in the same
// run is the same request logged without masking. "ratio" is the masked
// request's time over the anchor's (goal: at most 8; searching the text for
// each secret in turn took several hundred times the anchor);
// "masked_ms" and "plain_ms" are the mean times of one request.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "base/object/streams.h"
#include "inturn.h"
#include "remote/xmlapi/xmlexec.h"
#include "remote/xmlapi/xmllog.h"
#include "remote/xmlapi/xmltrans.h"

namespace {
namespace xmllog_bench {

namespace fs = std::filesystem;

class TLogBenchExecutor : public qv::TXMLExecutor {
  QV_CLASS_INLINE(TLogBenchExecutor, qv::TXMLExecutor)
 public:
  TLogBenchExecutor() = default;
};

class TClient : public qv::TCountedIntf<qv::IXmlCaller> {
 public:
  std::string CallerName() override { return "bench"; }
  bool IsAuthenticated() override { return true; }
};

void BM_XmlLogMasking32kSecrets(benchmark::State& state) {
  qv::RegisterXMLCommand("BenchLogin", [](pugi::xml_node, pugi::xml_node, std::string&, std::string&, int64_t) {});
  char tmpl[] = "/tmp/qv_bench_xmllog_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  qv::TXmlLogParams params;
  params.LogDir = dir + "/log";
  params.MaxLogFiles = 2;
  qv::SetXmlRequestLogFactory(
      [params](qv::TXMLExecutor&) -> std::unique_ptr<qv::IXmlRequestLog> { return std::make_unique<qv::TXmlLogger>(params); });
  std::string request = "<QV7Query><QV7Command2 CMD=\"BenchLogin\">";
  for (int i = 1; i <= 32000; ++i) {
    char login[40];
    std::snprintf(login, sizeof login, "<Login Password=\"p%07d\"/>", i);
    request += login;
  }
  request += "</QV7Command2></QV7Query>";
  qv::TIntfPtr<TLogBenchExecutor> executor(new TLogBenchExecutor);
  qv::TIntfPtr<qv::IXmlCaller> client(new TClient);
  bool answered = true;
  // One request through the executor until the log has written both files.
  const auto once = [&](bool masking) {
    qv::ClearXmlLogMaskPairs();
    if (masking) qv::RegisterXmlLogMaskPair("Login", "Password");
    const auto t0 = std::chrono::steady_clock::now();
    qv::TStringStream in(request), out;
    executor->Process(client.Get(), in, out, 0);
    qv::TXmlLogThread::Instance().Flush();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    answered = answered && out.DataString().find("Status=\"Ok\"") != std::string::npos;
    return s;
  };
  double masked = 0, plain = 0;
  bool maskedFirst = true;
  for (auto _ : state) {
    double m = 0;
    qv::bench::InTurn(maskedFirst, [&] { m = once(true); }, [&] { plain += once(false); });
    masked += m;
    state.SetIterationTime(m);
  }
  if (!answered) state.SkipWithError("the request was not answered");
  qv::ClearXmlLogMaskPairs();
  qv::SetXmlRequestLogFactory({});
  const double n = static_cast<double>(state.iterations());
  state.counters["masked_ms"] = masked / n * 1e3;
  state.counters["plain_ms"] = plain / n * 1e3;
  state.counters["ratio"] = masked / plain;
  state.counters["bytes"] = static_cast<double>(request.size());
  fs::remove_all(dir);
}
BENCHMARK(BM_XmlLogMasking32kSecrets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace xmllog_bench
}  // namespace
