// Round trip of a remote call between two kernels over TCP on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <memory>

#include "kernel/kestrix.h"
#include "kernel/modvane.h"

namespace {

using namespace qv;

void Empty(const TArrayOfConst&, TArrayOfConst&) {}
void EchoBack(const TArrayOfConst& args, TArrayOfConst& results) { results = args; }

struct TPair {
  modvane::TServerFunctionRegistry Reg;
  std::unique_ptr<kestrix::TKestrixNode> Server, Client;
  explicit TPair(bool tcp) {
    kestrix::TKestrixOptions o;
    o.Key = "bench-installation-key-0123456789";
    o.Loopback = !tcp;
    o.Workers = 4;
    o.Name = "CASH";
    o.Dispatcher = &Reg;
    if (tcp) o.Listen = "127.0.0.1:0";
    Server = std::make_unique<kestrix::TKestrixNode>(o);
    Server->Start();
    o.Name = "STATION";
    o.Listen.clear();
    if (tcp) o.Peers["CASH"] = "127.0.0.1:" + std::to_string(Server->ListenPort());
    Client = std::make_unique<kestrix::TKestrixNode>(o);
    Client->Start();
    int32_t id;
    Reg.RegisterServerFunction(nullptr, "Empty", modvane::fkVarRec, 0, 0, 0, id, reinterpret_cast<void*>(&Empty), 100);
    Reg.RegisterServerFunction(nullptr, "Echo", modvane::fkVarRec, 0, 0, 0, id, reinterpret_cast<void*>(&EchoBack),
                               100);
  }
};

void BM_KernelEmptyCall(benchmark::State& state) {
  TPair p(state.range(0) != 0);
  TArrayOfConst res;
  for (auto _ : state) {
    if (!p.Client->ExecVarRec("CASH", "Empty", {}, res, 10000)) state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_KernelEmptyCall)->Arg(1)->Arg(0)->ArgName("tcp");

void BM_KernelCall4KB(benchmark::State& state) {
  TPair p(state.range(0) != 0);
  TArrayOfConst args{std::string(4096, 'x')};
  TArrayOfConst res;
  for (auto _ : state) {
    if (!p.Client->ExecVarRec("CASH", "Echo", args, res, 10000)) state.SkipWithError("call failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * 4096);
}
BENCHMARK(BM_KernelCall4KB)->Arg(1)->Arg(0)->ArgName("tcp");

}  // namespace
