// The printer server's job path over the network kernel on 127.0.0.1,
// against anchors in the same run. A cash server ("CASH", a kernel node of
// its own) calls this station ("ST01", the process's registry with the
// printer functions); the station's receipt printer (libEscPrn.so) writes to
// a TCP sink on 127.0.0.1.
//
// BM_LockJobUnlock: "LockPrinterVR", then "SendJobVR" with a 1 KB job and
// flag bit 0 (unlock afterwards), against one bare TCP round trip of the same
// 1 KB on loopback, its caller spinning for the answer as the kernel's does;
// "ratio" = the lock, job and unlock / the round trip (goal at most 4.5).
// BM_JobsPerSecond/<callers>: 1 KB jobs through "SendJobVR" on held locks,
// against writing the same bytes to the printer's socket; "ratio" = kernel
// jobs/s / socket writes/s. With one caller every job
// waits for the one before it (a round trip each); with more, each caller
// thread of the cash server holds a receipt printer of its own and the
// server's jobs/s is all of them together, as when several cash stations
// print at once. "local_job_us" is the printer path alone (SendJobLocal in
// the same rounds, no kernel); "empty_calls_per_s" the kernel alone: an
// empty function on the workers, called as often by as many callers (of a
// second cash server, so that the job connections' own pace is kept).
// "floor": what the job's own waits allow, bare TCP doing what a job must
// (TJobAnswerer: the caller's round trip, and the printer's acknowledgement
// of the bytes before the answer) per second against the socket writes;
// "answered_per_s" its rate. "of_floor" = kernel jobs/s / answered_per_s
// (ratio / floor), the goal: the program at 0.7 of its floor at least. Each
// job waits for the caller's round trip and the printer's acknowledgement,
// which bare TCP doing the same needs too, so the floor and not the socket
// writes bound what the program can reach.
// BM_JobsPerSecondVsLp: the same jobs against `lp` into a raw queue of a
// private cupsd (below; goal at least 10).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <algorithm>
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
#include "devices/drvabi.h"
#include "devices/prtlist.h"
#include "devices/prtserve.h"
#include "devices/stationdevs.h"
#include "kernel/kestrix.h"
#include "tcpanchor.h"
#include "kernel/modvane.h"

namespace qv {
namespace {
namespace devices_bench {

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
          } else if (ssize_t n = ::read(fds[i].fd, buf, sizeof buf); n > 0) {
            Received += n;
          } else {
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
  std::atomic<int64_t> Received{0};

 private:
  int FListen = -1;
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// An echo server for the round-trip anchor. Its caller reads the answer as
// the kernel's caller does (spinning first, bench/tcpanchor.h), as the
// kernel rows' anchors do: a caller that slept in its read while the
// kernel's spins would make the anchor slower than what it stands for.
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
    return WriteAll(Client, msg.data(), msg.size()) && qv::bench::ReadAllSpin(Client, msg.data(), msg.size(), FSpin);
  }
  int Client = -1;

 private:
  int FListen = -1, FServed = -1;
  qv::bench::TSpinState FSpin;
  std::thread FThread;
};

// The jobs' floor: what a job must wait for that a write to the socket does
// not. Its caller is told how the job went, a round trip per job; and the job
// is done when the printer has its bytes (the driver waits until the printer
// has acknowledged them all). Each caller sends the job's 1 KB on a
// connection of its own to a thread that writes it to the sink on a
// connection of its own, looks until nothing is left unacknowledged (giving
// the CPU up between looks) and answers as much as the job's status record;
// the caller spins for the answer as the kernel's caller does.
class TJobAnswerer {
 public:
  TJobAnswerer(int connections, int sinkPort, size_t request, size_t answer) : FRequest(request), FAnswer(answer) {
    int port = 0;
    FListen = Listen(port);
    for (int i = 0; i < connections; ++i) {
      FClients.push_back(Connect(port));
      int s = ::accept(FListen, nullptr, nullptr);
      int one = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      FServed.push_back(s);
      int printer = Connect(sinkPort);
      FPrinters.push_back(printer);
      FThreads.emplace_back([s, printer, request, answer] {
        std::string in(request, '\0'), out(answer, 's');
        while (ReadAll(s, in.data(), in.size()) && WriteAll(printer, in.data(), in.size())) {
          for (int queued = 1; ::ioctl(printer, SIOCOUTQ, &queued) == 0 && queued > 0;) std::this_thread::yield();
          if (!WriteAll(s, out.data(), out.size())) break;
        }
      });
    }
  }
  ~TJobAnswerer() {
    for (int c : FClients) ::shutdown(c, SHUT_RDWR);
    for (auto& t : FThreads) t.join();
    for (int c : FClients) ::close(c);
    for (int s : FServed) ::close(s);
    for (int p : FPrinters) ::close(p);
    ::close(FListen);
  }
  // One job's round trip on connection i (one caller at a time per connection).
  bool RoundTrip(int i, const std::string& job) {
    thread_local std::string answer;
    answer.resize(FAnswer);
    const auto k = static_cast<size_t>(i);
    return WriteAll(FClients[k], job.data(), FRequest) &&
           qv::bench::ReadAllSpin(FClients[k], answer.data(), answer.size(), FSpin[k]);
  }

 private:
  size_t FRequest, FAnswer;
  int FListen = -1;
  std::vector<int> FClients, FServed, FPrinters;
  std::vector<qv::bench::TSpinState> FSpin = std::vector<qv::bench::TSpinState>(64);
  std::vector<std::thread> FThreads;
};

// A private cupsd on 127.0.0.1 with one raw queue "raw" whose backend
// writes each job to a TCP port on 127.0.0.1 (the sink). The backend is a
// small script of our own: Debian's cups-daemon has no socket backend.
class TCupsd {
 public:
  explicit TCupsd(int printerPort) {
    namespace fs = std::filesystem;
    if (!fs::exists("/usr/sbin/cupsd") || !fs::exists("/usr/bin/lp")) return;
    char dir[] = "/tmp/qv-bench-cups.XXXXXX";
    if (!::mkdtemp(dir)) return;
    FDir = dir;
    for (const char* d : {"spool", "cache", "state", "log", "tmp", "bin/backend"}) fs::create_directories(FDir / d);
    fs::permissions(FDir / "tmp", fs::perms::all | fs::perms::sticky_bit);
    for (const auto& e : fs::directory_iterator("/usr/lib/cups"))
      if (e.path().filename() != "backend") fs::create_symlink(e.path(), FDir / "bin" / e.path().filename());
    Write("bin/backend/sink",
          "#!/bin/bash\n"
          "[ $# -eq 0 ] && { echo 'direct sink \"Unknown\" \"TCP sink\"'; exit 0; }\n"
          "hp=${DEVICE_URI#sink://}\n"
          "exec 3<>/dev/tcp/${hp%:*}/${hp#*:} || exit 1\n"
          "if [ -n \"$6\" ]; then cat \"$6\" >&3; else cat >&3; fi\n");
    // Owner-only: cupsd runs such a backend as root, as it does its own socket backend.
    fs::permissions(FDir / "bin/backend/sink", fs::perms::owner_all);
    int probe = Listen(Port);
    ::close(probe);
    const std::string d = FDir.string();
    Write("cups-files.conf", "ServerRoot " + d + "\nServerBin " + d + "/bin\nRequestRoot " + d +
                                 "/spool\nCacheDir " + d + "/cache\nStateDir " + d + "/state\nTempDir " + d +
                                 "/tmp\nErrorLog " + d + "/log/error_log\nAccessLog /dev/null\nPageLog /dev/null\n"
                                 "User lp\nGroup lp\nSystemGroup root\n");
    Write("cupsd.conf", "Listen 127.0.0.1:" + std::to_string(Port) +
                            "\nLogLevel warn\nWebInterface No\nBrowsing No\nMaxJobs 0\nPreserveJobHistory No\n"
                            "PreserveJobFiles No\n<Location />\n  Order allow,deny\n  Allow 127.0.0.1\n</Location>\n");
    Write("printers.conf", "<Printer raw>\nDeviceURI sink://127.0.0.1:" + std::to_string(printerPort) +
                               "\nState Idle\nAccepting Yes\nShared No\n</Printer>\n");
    fs::permissions(FDir / "printers.conf", fs::perms::owner_read | fs::perms::owner_write);
    const std::string conf = d + "/cupsd.conf", files = d + "/cups-files.conf";
    FPid = ::fork();
    if (FPid == 0) {
      ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100 && !Ok; ++i) {  // up to 5 s for the scheduler to listen
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      int c = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(Port));
      Ok = ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      ::close(c);
    }
  }
  ~TCupsd() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, nullptr, 0);
    }
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
  }
  // One `lp` of the file into the raw queue; true when lp succeeded.
  bool Lp(const std::string& file) {
    const std::string host = "127.0.0.1:" + std::to_string(Port);
    pid_t pid = ::fork();
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execl("/usr/bin/lp", "lp", "-h", host.c_str(), "-d", "raw", "-o", "raw", file.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  std::string Path(const char* name) const { return (FDir / name).string(); }
  void Write(const char* name, const std::string& text) const {
    FILE* f = std::fopen(Path(name).c_str(), "w");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  bool Ok = false;
  int Port = 0;

 private:
  std::filesystem::path FDir;
  pid_t FPid = -1;
};

// The station's device data: one receipt printer on the sink's port.
class TBenchStation : public TNoStationDevices {
 public:
  std::vector<TCashConfig> Lines;
  std::vector<TCashConfig> GetStationConfList() override { return Lines; }
};

// The station with its receipt printers (numbers 0..printers-1, all on one
// sink) and a cash server that calls it.
struct TPrinterStation {
  TSink Printer;
  TBenchStation Data;
  std::unique_ptr<TCashLowLevelSupport> LowLevel;
  // Other: a second cash server, for calls that must not share Cash's connections.
  std::unique_ptr<kestrix::TKestrixNode> Station, Cash, Other;
  bool Ok = false;

  explicit TPrinterStation(int printers = 1) {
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
    for (int i = 0; i < printers; ++i) {
      line.Number = i;
      Data.Lines.push_back(line);
    }
    LowLevel = std::make_unique<TCashLowLevelSupport>(Data);
    TPrintersConfig config;
    config.Data = &Data;
    config.LowLevel = LowLevel.get();
    StartPrinters(config);
    kestrix::TKestrixOptions o;
    o.Key = "bench-installation-key-0123456789";
    o.Workers = std::max(4, printers);
    o.Name = "ST01";
    o.Listen = "127.0.0.1:0";
    Station = std::make_unique<kestrix::TKestrixNode>(o);
    Station->Start();
    o.Name = "CASH";
    o.Listen.clear();
    o.Peers["ST01"] = "127.0.0.1:" + std::to_string(Station->ListenPort());
    Cash = std::make_unique<kestrix::TKestrixNode>(o);
    Cash->Start();
    o.Name = "CASH2";
    Other = std::make_unique<kestrix::TKestrixNode>(o);
    Other->Start();
    Ok = PrintersReady();
  }
  ~TPrinterStation() {
    Other->Stop();
    Cash->Stop();
    Station->Stop();
    DonePrinterModule();
    DoneDeviceClasses();
    modvane::SetDriversFolder("");
  }
  bool Lock(int number = 0) {
    TArrayOfConst res;
    return Cash->ExecVarRec("ST01", "LockPrinterVR", TArrayOfConst{"EscPrn.dll", number, "POS1", 5000, 12}, res,
                            10000);
  }
  bool Job(const std::string& text, int flags, int number = 0) {
    TArrayOfConst res;
    return Cash->ExecVarRec("ST01", "SendJobVR", TArrayOfConst{"EscPrn.dll", number, text, flags}, res, 10000);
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
  // The three sides in turn: each starts a round as often as the others.
  int first = 0;
  for (auto _ : state) {
    double jobRound = 0;
    for (int k = 0; k < 3; ++k) {
      const int side = (first + k) % 3;
      auto t0 = TClock::now();
      for (int i = 0; i < kRound; ++i) {
        if (side == 0) {
          if (!s.Lock() || !s.Job(kJob, 1)) state.SkipWithError("lock or job failed");
        } else if (side == 1) {
          if (!echo.RoundTrip(msg)) state.SkipWithError("round trip failed");
        } else {
          s.Cash->ExecVarRec("ST01", "BenchNothing", TArrayOfConst{}, none, 10000);
        }
      }
      const double t = Seconds(TClock::now() - t0);
      (side == 0 ? kernel : side == 1 ? tcp : empty) += t;
      if (side == 0) jobRound = t;
    }
    first = (first + 1) % 3;
    state.SetIterationTime(jobRound);
  }
  state.counters["worker_call_us"] = empty / double(state.iterations() * kRound) * 1e6;
  state.counters["ratio"] = tcp > 0 ? kernel / tcp : 0;
  state.counters["locked_job_us"] = kernel / double(state.iterations() * kRound) * 1e6;
  state.counters["tcp_rt_us"] = tcp / double(state.iterations() * kRound) * 1e6;
}
BENCHMARK(BM_LockJobUnlock)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_JobsPerSecond(benchmark::State& state) {
  const int callers = static_cast<int>(state.range(0));
  TPrinterStation s(callers);
  bool locked = s.Ok;
  for (int n = 0; locked && n < callers; ++n) locked = s.Lock(n);
  if (!locked) {
    state.SkipWithError("the printers did not start");
    return;
  }
  TSink raw;
  TJobAnswerer answerer(callers, raw.Port, kJob.size(), QV_DRV_STATUS_SIZE);
  modvane::ProcessRegistry().RegisterServerFunction("BenchNothing", &Nothing);
  int direct = Connect(raw.Port);
  for (int i = 0; i < 100; ++i) {
    for (int n = 0; n < callers; ++n) {
      s.Job(kJob, 0, n);
      answerer.RoundTrip(n, kJob);
    }
    WriteAll(direct, kJob.data(), kJob.size());
  }
  constexpr int kRound = 64;  // jobs of each caller in a round
  double kernel = 0, socket = 0, local = 0, empty = 0, answered = 0;
  int64_t jobs = 0;
  std::atomic<bool> failed{false};
  const std::string params;
  // kRound calls of each caller, each on a thread of its own when there are several.
  auto fromEveryCaller = [&](auto call) {
    if (callers == 1) {
      for (int i = 0; i < kRound; ++i)
        if (!call(0)) failed = true;
      return;
    }
    std::vector<std::thread> threads;
    for (int n = 0; n < callers; ++n)
      threads.emplace_back([&, n] {
        for (int i = 0; i < kRound; ++i)
          if (!call(n)) failed = true;
      });
    for (auto& t : threads) t.join();
  };
  for (auto _ : state) {
    auto t0 = TClock::now();
    fromEveryCaller([&](int n) { return s.Job(kJob, 0, n); });
    auto t1 = TClock::now();
    const int64_t n = int64_t(kRound) * callers;
    for (int64_t i = 0; i < n; ++i)
      if (!WriteAll(direct, kJob.data(), kJob.size())) failed = true;
    auto t2 = TClock::now();
    for (int i = 0; i < kRound; ++i) SendJobLocal("EscPrn.dll", 0, kJob, 0, &params, 0, "CASH");
    auto t3 = TClock::now();
    fromEveryCaller([&](int n) { return answerer.RoundTrip(n, kJob); });
    answered += Seconds(TClock::now() - t3);
    t3 = TClock::now();
    fromEveryCaller([&](int) {
      TArrayOfConst none;
      return s.Other->ExecVarRec("ST01", "BenchNothing", TArrayOfConst{}, none, 10000);
    });
    empty += Seconds(TClock::now() - t3);
    if (failed) state.SkipWithError("a job or a write failed");
    kernel += Seconds(t1 - t0);
    socket += Seconds(t2 - t1);
    local += Seconds(t3 - t2);
    jobs += n;
    state.SetIterationTime(Seconds(t1 - t0));
  }
  ::close(direct);
  double kernelRate = kernel > 0 ? double(jobs) / kernel : 0;
  double socketRate = socket > 0 ? double(jobs) / socket : 0;
  state.counters["jobs_per_s"] = kernelRate;
  state.counters["socket_writes_per_s"] = socketRate;
  state.counters["ratio"] = socketRate > 0 ? kernelRate / socketRate : 0;
  state.counters["local_job_us"] = local / double(state.iterations() * kRound) * 1e6;
  state.counters["empty_calls_per_s"] = empty > 0 ? double(jobs) / empty : 0;
  const double answeredRate = answered > 0 ? double(jobs) / answered : 0;
  state.counters["answered_per_s"] = answeredRate;
  state.counters["floor"] = socketRate > 0 ? answeredRate / socketRate : 0;
  state.counters["of_floor"] = answeredRate > 0 ? kernelRate / answeredRate : 0;
}
BENCHMARK(BM_JobsPerSecond)->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Jobs through the whole path against `lp` into the raw queue of a private
// cupsd, both to the same kind of sink: a round is 64 jobs through the
// kernel (after 100 untimed ones that wake its threads again) and 8 lp
// runs, the lp side timed until the sink has all their bytes (cupsd runs
// the backend after lp returns). "ratio" = kernel jobs/s / lp jobs/s (goal at
// least 10).
void BM_JobsPerSecondVsLp(benchmark::State& state) {
  TPrinterStation s;
  if (!s.Ok || !s.Lock()) {
    state.SkipWithError("the printers did not start");
    return;
  }
  TSink lpSink;
  TCupsd cups(lpSink.Port);
  if (!cups.Ok) {
    state.SkipWithError("no cupsd here (Debian cups-daemon and cups-client)");
    return;
  }
  cups.Write("job.txt", kJob);
  const std::string job = cups.Path("job.txt");
  constexpr int kLpJobs = 8, kKernelJobs = 64;
  double kernel = 0, lp = 0;
  int64_t jobs = 0, lpJobs = 0;
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) s.Job(kJob, 0);  // awake again after the lp round
    auto t0 = TClock::now();
    for (int i = 0; i < kKernelJobs; ++i)
      if (!s.Job(kJob, 0)) state.SkipWithError("job failed");
    auto t1 = TClock::now();
    const int64_t want = lpSink.Received + int64_t(kLpJobs) * int64_t(kJob.size());
    for (int i = 0; i < kLpJobs; ++i)
      if (!cups.Lp(job)) state.SkipWithError("lp failed");
    for (int i = 0; i < 3000 && lpSink.Received < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (lpSink.Received < want) state.SkipWithError("cupsd did not deliver the jobs within 3 s");
    auto t2 = TClock::now();
    kernel += Seconds(t1 - t0);
    lp += Seconds(t2 - t1);
    jobs += kKernelJobs;
    lpJobs += kLpJobs;
    state.SetIterationTime(Seconds(t1 - t0));
  }
  double kernelRate = kernel > 0 ? double(jobs) / kernel : 0;
  double lpRate = lp > 0 ? double(lpJobs) / lp : 0;
  state.counters["jobs_per_s"] = kernelRate;
  state.counters["lp_jobs_per_s"] = lpRate;
  state.counters["ratio"] = lpRate > 0 ? kernelRate / lpRate : 0;
}
BENCHMARK(BM_JobsPerSecondVsLp)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(5);

}  // namespace devices_bench
}  // namespace
}  // namespace qv
