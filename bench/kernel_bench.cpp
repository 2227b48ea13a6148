// Remote calls between two kernels over TCP on 127.0.0.1, against their
// anchor in the same run: a bare TCP ping-pong (a length word and the
// payload each way) on loopback, whose caller spins for its answer as the
// kernel's caller does before it sleeps in recv. The functions called are not marked quick
// (no function of the program is), so they run on the server's call path as
// the program's do. The kernel and the anchor run in alternating rounds,
// the first of them in turn, so that a noisy machine hits both alike; the counter
// "ratio" is kernel time / anchor time (round trips) or kernel calls/s /
// anchor round trips/s (eight callers). The round trip also prints what its
// four MACs cost (the call and its answer are each signed and checked, one
// after the other) measured in the same run: "mac_us", and "floor", the ratio
// a kernel would reach that cost nothing but those MACs. "kernel_cpu_us" and
// "tcp_cpu_us": the CPU time of the whole process (every thread of both
// sides) per round trip, in the kernel's rounds and in the anchor's: the
// kernel's caller spins a little before it sleeps for its answer, and this
// shows what that costs.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kestrix.h"
#include "tcpanchor.h"
#include "kernel/modvane.h"
#include "kernel/wire.h"

namespace qv {
namespace {
namespace kernel_bench {

using TClock = std::chrono::steady_clock;

void Empty(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst&) {}
void EchoBack(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) { results = args; }

struct TPair {
  modvane::TServerFunctionRegistry Reg;
  std::unique_ptr<kestrix::TKestrixNode> Server, Client;
  TPair() {
    kestrix::TKestrixOptions o;
    o.Key = "bench-installation-key-0123456789";
    o.Workers = 4;
    o.Name = "CASH";
    o.Dispatcher = &Reg;
    o.Listen = "127.0.0.1:0";
    Server = std::make_unique<kestrix::TKestrixNode>(o);
    Server->Start();
    o.Name = "STATION";
    o.Listen.clear();
    o.Peers["CASH"] = "127.0.0.1:" + std::to_string(Server->ListenPort());
    Client = std::make_unique<kestrix::TKestrixNode>(o);
    Client->Start();
    // Not marked quick: no function of the program is, so their calls take
    // the path every call of the program takes.
    Reg.RegisterServerFunction("Empty", &Empty);
    Reg.RegisterServerFunction("Echo", &EchoBack);
  }
};

// ---- the anchor: bare TCP ping-pong ------------------------------------------------
using qv::bench::ReadAll;
using qv::bench::ReadAllSpin;
using qv::bench::WriteAll;
void NoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// An echo server with one thread per connection, and its clients.
class TTcpAnchor {
 public:
  explicit TTcpAnchor(int connections) {
    FListen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListen, 64);
    socklen_t l = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &l);
    for (int i = 0; i < connections; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
      int s = ::accept(FListen, nullptr, nullptr);
      NoDelay(c);
      NoDelay(s);
      FClients.push_back(c);
      FServed.push_back(s);
      FEchoes.emplace_back([s] {
        std::string buf;
        for (;;) {
          uint32_t n;
          if (!ReadAll(s, reinterpret_cast<char*>(&n), 4)) return;
          buf.resize(4 + n);
          std::memcpy(buf.data(), &n, 4);
          if (n && !ReadAll(s, buf.data() + 4, n)) return;
          if (!WriteAll(s, buf.data(), buf.size())) return;
        }
      });
    }
  }
  ~TTcpAnchor() {
    for (int c : FClients) ::shutdown(c, SHUT_RDWR);
    for (auto& t : FEchoes) t.join();
    for (int c : FClients) ::close(c);
    for (int s : FServed) ::close(s);
    ::close(FListen);
  }
  // One round trip of `payload` bytes on connection i.
  bool PingPong(int i, std::string& msg) {
    int c = FClients[static_cast<size_t>(i)];
    return WriteAll(c, msg.data(), msg.size()) && ReadAllSpin(c, msg.data(), msg.size(), FSpin[static_cast<size_t>(i)]);
  }
  static std::string Message(size_t payload) {
    std::string m(4 + payload, 'x');
    uint32_t n = static_cast<uint32_t>(payload);
    std::memcpy(m.data(), &n, 4);
    return m;
  }

 private:
  int FListen = -1;
  std::vector<int> FClients, FServed;
  std::vector<qv::bench::TSpinState> FSpin = std::vector<qv::bench::TSpinState>(64);
  std::vector<std::thread> FEchoes;
};

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }
// CPU seconds of the whole process so far.
double ProcessCpu() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// ---- one caller: round trip ----------------------------------------------------------
// Arg: payload bytes (0: the empty call, 4096: a 4 KB text echoed back).
void BM_KernelRoundTrip(benchmark::State& state) {
  size_t payload = static_cast<size_t>(state.range(0));
  TPair p;
  TTcpAnchor anchor(1);
  std::string msg = TTcpAnchor::Message(payload);
  TArrayOfConst args;
  if (payload) args = TArrayOfConst{std::string(payload, 'x')};
  const char* fn = payload ? "Echo" : "Empty";
  TArrayOfConst res;
  constexpr int kRound = 64;
  for (int i = 0; i < 200; ++i) {  // connect and warm both up
    res.SetLength(0);
    p.Client->ExecVarRec("CASH", fn, args, res, 10000);
    anchor.PingPong(0, msg);
  }
  // A frame as the wire signs it: sequence, header, body (the call's or the
  // answer's: kind or status, name, time-out, one tagged text).
  kestrix::THmacSha256 mac("bench-session-key-0123456789abcdef");
  std::string frame(8 + kestrix::kFrameHeaderSize + 16 + payload, 'x');
  uint8_t out[kestrix::THmacSha256::kSize];
  double kernel = 0, tcp = 0, kernelCpu = 0, tcpCpu = 0;
  int64_t calls = 0;
  bool kernelFirst = true;
  for (auto _ : state) {
    double kernelRound = 0;
    for (int side = 0; side < 2; ++side) {
      const bool isKernel = (side == 0) == kernelFirst;
      double c0 = ProcessCpu();
      auto t0 = TClock::now();
      for (int i = 0; i < kRound; ++i) {
        // Results given to a call go along with it as pre-filled results:
        // the previous answer left in `res` would double what the call sends.
        if (isKernel) res.SetLength(0);
        if (isKernel ? !p.Client->ExecVarRec("CASH", fn, args, res, 10000) : !anchor.PingPong(0, msg))
          state.SkipWithError(isKernel ? "call failed" : "ping-pong failed");
      }
      double t = Seconds(TClock::now() - t0), c = ProcessCpu() - c0;
      (isKernel ? kernel : tcp) += t;
      (isKernel ? kernelCpu : tcpCpu) += c;
      if (isKernel) kernelRound = t;
    }
    kernelFirst = !kernelFirst;
    calls += kRound;
    state.SetIterationTime(kernelRound);  // an iteration is kRound calls
  }
  // The MACs after the rounds: a burst of hashing between them would change
  // how the scheduler treats this thread's next wake-ups.
  constexpr int kMacs = 4 * 2000;
  auto m0 = TClock::now();
  for (int i = 0; i < kMacs; ++i) {
    mac.Begin();
    mac.Update(frame);
    mac.Final(out);
    frame[0] = static_cast<char>(out[0]);
  }
  double macs = Seconds(TClock::now() - m0) / kMacs * 4 * static_cast<double>(calls);
  state.counters["kernel_us"] = kernel / static_cast<double>(calls) * 1e6;
  state.counters["tcp_us"] = tcp / static_cast<double>(calls) * 1e6;
  state.counters["mac_us"] = macs / static_cast<double>(calls) * 1e6;
  state.counters["kernel_cpu_us"] = kernelCpu / static_cast<double>(calls) * 1e6;
  state.counters["tcp_cpu_us"] = tcpCpu / static_cast<double>(calls) * 1e6;
  state.counters["ratio"] = tcp > 0 ? kernel / tcp : 0;
  state.counters["floor"] = tcp > 0 ? (tcp + macs) / tcp : 0;
}
BENCHMARK(BM_KernelRoundTrip)->Arg(0)->Arg(4096)->ArgName("bytes")->UseManualTime()->MinTime(1.0);

// ---- eight callers: calls per second ---------------------------------------------------
// The kernel's eight callers share the station's one connection; the anchor
// gets eight connections of its own.
void BM_KernelCallsPerSecond8(benchmark::State& state) {
  constexpr int kCallers = 8;
  constexpr int kPerCaller = 2000;
  TPair p;
  TTcpAnchor anchor(kCallers);
  TArrayOfConst none;
  {
    TArrayOfConst res;
    p.Client->ExecVarRec("CASH", "Empty", none, res, 10000);
  }
  auto run = [&](auto&& one) {
    std::atomic<bool> ok{true};
    std::vector<std::thread> ts;
    auto t0 = TClock::now();
    for (int c = 0; c < kCallers; ++c)
      ts.emplace_back([&, c] {
        for (int i = 0; i < kPerCaller; ++i)
          if (!one(c)) ok = false;
      });
    for (auto& t : ts) t.join();
    if (!ok) state.SkipWithError("a call failed");
    return Seconds(TClock::now() - t0);
  };
  double kernel = 0, tcp = 0;
  bool kernelFirst = true;
  for (auto _ : state) {
    double k = 0;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == kernelFirst) {
        k = run([&](int) {
          TArrayOfConst res;
          return p.Client->ExecVarRec("CASH", "Empty", none, res, 10000);
        });
        kernel += k;
      } else {
        tcp += run([&](int c) {
          thread_local std::string msg = TTcpAnchor::Message(0);
          return anchor.PingPong(c, msg);
        });
      }
    }
    kernelFirst = !kernelFirst;
    state.SetIterationTime(k);
  }
  double n = static_cast<double>(state.iterations()) * kCallers * kPerCaller;
  state.counters["kernel_calls_s"] = n / kernel;
  state.counters["tcp_calls_s"] = n / tcp;
  state.counters["ratio"] = kernel > 0 ? tcp / kernel : 0;
}
BENCHMARK(BM_KernelCallsPerSecond8)->UseManualTime()->Iterations(6);

}  // namespace kernel_bench
}  // namespace
}  // namespace qv
