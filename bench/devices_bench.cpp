// The printer server's job path over the network kernel on 127.0.0.1,
// against anchors in the same run. A cash server ("CASH", a kernel node of
// its own) calls this station ("ST01", the process's registry with the
// printer functions); the station's receipt printer (libEscPrn.so) writes to
// a TCP sink on 127.0.0.1.
//
// BM_LockJobUnlock: "LockPrinterVR", then "SendJobVR" with a 1 KB job and
// flag bit 0 (unlock afterwards), against one bare TCP round trip of the same
// 1 KB on loopback; "ratio" = the lock, job and unlock / the round trip
// (goal at most 4.5).
// BM_JobsPerSecond: 1 KB jobs through "SendJobVR" on a held lock, against
// writing the same bytes to the printer's socket; "ratio" = kernel jobs/s /
// socket writes/s (goal at least 0.3). (Against `lp` into a raw CUPS queue
// when cupsd is there is the stronger anchor; it is not installed here.)
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/cashlow.h"
#include "devices/devclasses.h"
#include "devices/prtlist.h"
#include "devices/prtserve.h"
#include "devices/stationdevs.h"
#include "kernel/kestrix.h"
#include "tcpanchor.h"
#include "kernel/modvane.h"

namespace {

using namespace qv;
using TClock = std::chrono::steady_clock;

double Seconds(TClock::duration d) { return std::chrono::duration<double>(d).count(); }

using qv::bench::ReadAll;
using qv::bench::WriteAll;

int Listen(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 64);
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  port = ntohs(a.sin_port);
  return fd;
}

int Connect(int port) {
  int c = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return c;
}

// A printer's port: takes every connection and reads everything it gets.
class TSink {
 public:
  TSink() {
    FListen = Listen(Port);
    FThread = std::thread([this] {
      std::vector<pollfd> fds{{FListen, POLLIN, 0}};
      char buf[65536];
      while (!FStop) {
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
          if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
          if (i == 0) {
            int c = ::accept(FListen, nullptr, nullptr);
            if (c >= 0) fds.push_back({c, POLLIN, 0});
          } else if (::read(fds[i].fd, buf, sizeof buf) <= 0) {
            ::close(fds[i].fd);
            fds[i].fd = -1;
          }
        }
        std::erase_if(fds, [](const pollfd& p) { return p.fd < 0; });
      }
      for (size_t i = 1; i < fds.size(); ++i) ::close(fds[i].fd);
    });
  }
  ~TSink() {
    FStop = true;
    FThread.join();
    ::close(FListen);
  }
  int Port = 0;

 private:
  int FListen = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// An echo server for the round-trip anchor.
class TEcho {
 public:
  TEcho() {
    int port = 0;
    FListen = Listen(port);
    Client = Connect(port);
    FServed = ::accept(FListen, nullptr, nullptr);
    int one = 1;
    ::setsockopt(FServed, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    FThread = std::thread([s = FServed] {
      std::string buf(1024, '\0');
      while (ReadAll(s, buf.data(), buf.size()) && WriteAll(s, buf.data(), buf.size())) {
      }
    });
  }
  ~TEcho() {
    ::shutdown(Client, SHUT_RDWR);
    FThread.join();
    ::close(Client);
    ::close(FServed);
    ::close(FListen);
  }
  bool RoundTrip(std::string& msg) {
    return WriteAll(Client, msg.data(), msg.size()) && ReadAll(Client, msg.data(), msg.size());
  }
  int Client = -1;

 private:
  int FListen = -1, FServed = -1;
  std::thread FThread;
};

// The station's device data: one receipt printer on the sink's port.
class TBenchStation : public IStationDeviceData {
 public:
  std::vector<TCashConfig> Lines;
  std::vector<TCashConfig> GetStationConfList() override { return Lines; }
  bool IsPocketStation() override { return false; }
  void PrepareDrivers(int) override {}
  void LoadInterfaceDlls() override {}
  std::string ParamsTranslate(const std::string& text) override { return text; }
  std::optional<int> FindKeyboardType(const std::string&, int) override { return std::nullopt; }
  int CountActiveLayouts(int) override { return 0; }
  std::optional<int> DefaultLayout(int, const std::string&) override { return std::nullopt; }
  std::optional<int> FirstLayout(int) override { return std::nullopt; }
  std::vector<TKbdLayoutKey> LayoutKeys(int) override { return {}; }
  bool DrawersByDevice() override { return false; }
  std::optional<int> DefaultDrawerDevice() override { return std::nullopt; }
  std::optional<TStationDevice> FindDevice(int) override { return std::nullopt; }
  std::vector<TStationDevice> ActiveStationDevices() override { return {}; }
  int DeviceIdentFor(const TCashConfig&) override { return 0; }
  int CurrentEmployee() override { return 0; }
  std::optional<int> FindEmployeeByCode(const std::string&) override { return std::nullopt; }
  void FireDrawerLogEvent(int, int, int, bool) override {}
  std::vector<TStationDevice> PrintLoggerDevices() override { return {}; }
};

// The station with its printer and a cash server that calls it.
struct TPrinterStation {
  TSink Printer;
  TBenchStation Data;
  std::unique_ptr<TCashLowLevelSupport> LowLevel;
  std::unique_ptr<kestrix::TKestrixNode> Station, Cash;
  bool Ok = false;

  TPrinterStation() {
    namespace fs = std::filesystem;
    fs::path app = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app";
    modvane::SetDriversFolder(app.string() + "/");
    InitDeviceClasses();
    InitPrinterModule();
    TCashConfig line;
    line.FileName = "EscPrn.dll";
    line.ModClass = 1180;
    line.HostName = "127.0.0.1";
    line.HostNum = Printer.Port;
    Data.Lines = {line};
    LowLevel = std::make_unique<TCashLowLevelSupport>(Data);
    TPrintersConfig config;
    config.Data = &Data;
    config.LowLevel = LowLevel.get();
    StartPrinters(config);
    kestrix::TKestrixOptions o;
    o.Key = "bench-installation-key-0123456789";
    o.Workers = 4;
    o.Name = "ST01";
    o.Listen = "127.0.0.1:0";
    Station = std::make_unique<kestrix::TKestrixNode>(o);
    Station->Start();
    o.Name = "CASH";
    o.Listen.clear();
    o.Peers["ST01"] = "127.0.0.1:" + std::to_string(Station->ListenPort());
    Cash = std::make_unique<kestrix::TKestrixNode>(o);
    Cash->Start();
    Ok = PrintersReady();
  }
  ~TPrinterStation() {
    Cash->Stop();
    Station->Stop();
    DonePrinterModule();
    DoneDeviceClasses();
    modvane::SetDriversFolder("");
  }
  bool Lock() {
    TArrayOfConst res;
    return Cash->ExecVarRec("ST01", "LockPrinterVR", TArrayOfConst{"EscPrn.dll", 0, "POS1", 5000, 12}, res, 10000);
  }
  bool Job(const std::string& text, int flags) {
    TArrayOfConst res;
    return Cash->ExecVarRec("ST01", "SendJobVR", TArrayOfConst{"EscPrn.dll", 0, text, flags}, res, 10000);
  }
};

const std::string kJob(1024, 'x');

// A function that does nothing on the kernel's workers, as the printer
// functions run there: what the kernel alone costs them.
void Nothing(const kestrix::TCallContext&, const TArrayOfConst&, TArrayOfConst&) {}

void BM_LockJobUnlock(benchmark::State& state) {
  TPrinterStation s;
  if (!s.Ok) {
    state.SkipWithError("the printers did not start");
    return;
  }
  TEcho echo;
  std::string msg(1024, 'x');
  for (int i = 0; i < 100; ++i) {  // connect and warm both up
    s.Lock();
    s.Job(kJob, 1);
    echo.RoundTrip(msg);
  }
  modvane::ProcessRegistry().RegisterServerFunction("BenchNothing", &Nothing);
  constexpr int kRound = 32;
  double kernel = 0, tcp = 0, empty = 0;
  TArrayOfConst none;
  for (auto _ : state) {
    auto t0 = TClock::now();
    for (int i = 0; i < kRound; ++i)
      if (!s.Lock() || !s.Job(kJob, 1)) state.SkipWithError("lock or job failed");
    auto t1 = TClock::now();
    for (int i = 0; i < kRound; ++i)
      if (!echo.RoundTrip(msg)) state.SkipWithError("round trip failed");
    auto t2 = TClock::now();
    for (int i = 0; i < kRound; ++i) s.Cash->ExecVarRec("ST01", "BenchNothing", TArrayOfConst{}, none, 10000);
    auto t3 = TClock::now();
    kernel += Seconds(t1 - t0);
    tcp += Seconds(t2 - t1);
    empty += Seconds(t3 - t2);
    state.SetIterationTime(Seconds(t1 - t0));
  }
  state.counters["worker_call_us"] = empty / double(state.iterations() * kRound) * 1e6;
  state.counters["ratio"] = tcp > 0 ? kernel / tcp : 0;
  state.counters["locked_job_us"] = kernel / double(state.iterations() * kRound) * 1e6;
  state.counters["tcp_rt_us"] = tcp / double(state.iterations() * kRound) * 1e6;
}
BENCHMARK(BM_LockJobUnlock)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_JobsPerSecond(benchmark::State& state) {
  TPrinterStation s;
  if (!s.Ok || !s.Lock()) {
    state.SkipWithError("the printers did not start");
    return;
  }
  TSink raw;
  int direct = Connect(raw.Port);
  for (int i = 0; i < 100; ++i) {
    s.Job(kJob, 0);
    WriteAll(direct, kJob.data(), kJob.size());
  }
  constexpr int kRound = 64;
  double kernel = 0, socket = 0;
  int64_t jobs = 0;
  for (auto _ : state) {
    auto t0 = TClock::now();
    for (int i = 0; i < kRound; ++i)
      if (!s.Job(kJob, 0)) state.SkipWithError("job failed");
    auto t1 = TClock::now();
    for (int i = 0; i < kRound; ++i)
      if (!WriteAll(direct, kJob.data(), kJob.size())) state.SkipWithError("write failed");
    auto t2 = TClock::now();
    kernel += Seconds(t1 - t0);
    socket += Seconds(t2 - t1);
    jobs += kRound;
    state.SetIterationTime(Seconds(t1 - t0));
  }
  ::close(direct);
  double kernelRate = kernel > 0 ? double(jobs) / kernel : 0;
  double socketRate = socket > 0 ? double(jobs) / socket : 0;
  state.counters["jobs_per_s"] = kernelRate;
  state.counters["socket_writes_per_s"] = socketRate;
  state.counters["ratio"] = socketRate > 0 ? kernelRate / socketRate : 0;
}
BENCHMARK(BM_JobsPerSecond)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
