// "RegisterLogs" of 100,000 entries in one request, as the task thread runs
// it: the request read, every mask judged, the entries registered (the
// monitoring agent's list is written by the registry's own thread, after
// the answer). The goal is well under a second: a station's other
// requests wait for it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/object/streams.h"
#include "remote/techdata/techreg.h"
#include "remote/xmlapi/morlexcmds.h"
#include "remote/xmlapi/xmlexec.h"
#include "remote/xmlapi/xmltrans.h"

namespace {
namespace techdata_bench {

namespace fs = std::filesystem;

class TBenchExecutor : public qv::TXMLExecutor {
  QV_CLASS_INLINE(TBenchExecutor, qv::TXMLExecutor)
 public:
  TBenchExecutor() = default;
};

class TStation : public qv::TCountedIntf<qv::IXmlCaller> {
 public:
  std::string CallerName() override { return "POS1"; }
  bool IsAuthenticated() override { return true; }
};

void BM_RegisterLogs100k(benchmark::State& state) {
  static const bool registered = [] {
    qv::RegisterMorlexXMLCommands();
    return true;
  }();
  (void)registered;
  char tmpl[] = "/tmp/qv_bench_techdata_XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  fs::create_directories(dir + "/logs");
  qv::TTechDataEnv env;
  env.LogRoots = {dir + "/logs"};
  env.SnapshotBase = dir;
  env.CommonAppDataFolder = dir + "/common";
  env.RegisterFunctions = false;
  env.MaxCallerEntries = 1 << 20;
  env.MaxCallerBytes = 1LL << 30;
  std::string request = "<QV7Query><QV7Command CMD=\"RegisterLogs\"><Logs>";
  for (int i = 0; i < 100000; ++i)
    request += "<Log Module=\"pos" + std::to_string(i % 16) + "\" Labels=\"cash\">" + dir + "/logs/pos" +
               std::to_string(i) + ".log</Log>";
  request += "</Logs></QV7Command></QV7Query>";
  qv::TIntfPtr<TBenchExecutor> executor(new TBenchExecutor);
  qv::TIntfPtr<qv::IXmlCaller> station(new TStation);
  for (auto _ : state) {
    state.PauseTiming();
    qv::InitTechDataModule(env);
    qv::TechDataRegistryObject()->Init("QVStation", "ST01");
    fs::remove_all(dir + "/common");
    state.ResumeTiming();
    qv::TStringStream in(request), out;
    executor->Process(station.Get(), in, out, 0);
    state.PauseTiming();
    if (out.DataString().find("Status=\"Ok\"") == std::string::npos) state.SkipWithError("RegisterLogs failed");
    qv::DoneTechDataModule();
    state.ResumeTiming();
  }
  state.counters["entries"] = 100000;
  fs::remove_all(dir);
}
BENCHMARK(BM_RegisterLogs100k)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace techdata_bench
}  // namespace
