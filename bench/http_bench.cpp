// XML API requests per second over HTTP against nginx serving a static file
// of the same size, in the same run: eight keep-alive connections of the
// benchmark's own client, each sending "GetSystemInfo" (or the GET of the
// file) and reading the whole answer before the next. nginx (Debian's
// nginx-core) is started by the benchmark in a private folder on
// 127.0.0.1 with its shipped default of one worker per core. Our server
// runs in this process as the program runs it: plain HTTP, every request
// through the pipeline and the XML executor in the task thread, which this
// thread drives. "ratio" is our requests/s over nginx's (goal: at least 0.5).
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
#include "remote/http/httpserver.h"
#include "remote/xmlapi/morlexexec.h"
#include "remote/xmlapi/xmlexec.h"
#include "tcpanchor.h"

namespace qv {
namespace {

using TClock = std::chrono::steady_clock;
constexpr int kConnections = 8;
constexpr int kPerConnection = 1500;
const std::string kQuery = "<QV7Query><QV7Command CMD=\"GetSystemInfo\"/></QV7Query>";

int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One keep-alive connection that sends the same request again and again.
class TConn {
 public:
  TConn(int port, std::string request) : FRequest(std::move(request)) {
    FFd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(FFd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(FFd);
      FFd = -1;
    }
  }
  ~TConn() {
    if (FFd >= 0) ::close(FFd);
  }
  // One exchange; the answer's body (empty when it failed).
  std::string Once() {
    if (FFd < 0 || !bench::WriteAll(FFd, FRequest.data(), FRequest.size())) return {};
    size_t end;
    while ((end = FIn.find("\r\n\r\n")) == std::string::npos)
      if (!Fill()) return {};
    const std::string head = FIn.substr(0, end);
    FIn.erase(0, end + 4);
    size_t at = head.find("Content-Length: ");
    if (at == std::string::npos) at = head.find("content-length: ");
    if (at == std::string::npos || head.compare(9, 3, "200") != 0) return {};
    const size_t length = std::stoul(head.substr(at + 16));
    while (FIn.size() < length)
      if (!Fill()) return {};
    std::string body = FIn.substr(0, length);
    FIn.erase(0, length);
    return body;
  }

 private:
  bool Fill() {
    char buf[65536];
    ssize_t n = ::recv(FFd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    FIn.append(buf, static_cast<size_t>(n));
    return true;
  }
  int FFd = -1;
  std::string FRequest, FIn;
};

// nginx in a private folder serving www/ on 127.0.0.1:Port.
class TNginx {
 public:
  explicit TNginx(const std::string& file) {
    namespace fs = std::filesystem;
    if (!fs::exists("/usr/sbin/nginx")) return;
    char dir[] = "/tmp/qv-bench-nginx.XXXXXX";
    if (!::mkdtemp(dir)) return;
    FDir = dir;
    fs::create_directories(FDir / "www");
    std::ofstream(FDir / "www" / "answer.xml", std::ios::binary) << file;
    // The workers run as nobody: they must read the files.
    fs::permissions(FDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(FDir / "www", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    Port = FreePort();
    const std::string d = FDir.string();
    std::ofstream(FDir / "nginx.conf") << "daemon off;\nworker_processes auto;\npid " << d << "/nginx.pid;\nerror_log "
                                       << d << "/error.log;\nevents { worker_connections 256; }\nhttp {\n"
                                       << "  access_log off;\n  keepalive_requests 1000000;\n  types { text/xml xml; }\n"
                                       << "  server { listen 127.0.0.1:" << Port << "; root " << d << "/www; }\n}\n";
    const std::string conf = d + "/nginx.conf";
    FPid = ::fork();
    if (FPid == 0) {
      ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100 && !Ok; ++i) {  // up to 5 s to listen
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Ok = !TConn(Port, "GET /answer.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").Once().empty();
    }
  }
  ~TNginx() {
    if (FPid > 0) {
      ::kill(FPid, SIGQUIT);
      ::waitpid(FPid, nullptr, 0);
    }
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
  }
  bool Ok = false;
  int Port = 0;

 private:
  std::filesystem::path FDir;
  pid_t FPid = -1;
};

// Our server as the program starts it, plain HTTP, no credentials asked.
class TOurServer {
 public:
  TOurServer() {
    char dir[] = "/tmp/qv-bench-http.XXXXXX";
    FDir = ::mkdtemp(dir) ? dir : "/tmp";
    InitTasksModule();
    InitMorlexXMLCommands();
    InitHTTPServerModule(THTTPModuleEnv{});
    Port = FreePort();
    uint16_t out = 0;
    Ok = tmorlexhttp::StartServer("BENCH", FDir + "/", "127.0.0.1", static_cast<uint16_t>(Port), "", kHTTPFlagPlain,
                                  "", -1, out);
  }
  ~TOurServer() {
    tqv7HTTPInitializer::Stop();
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  bool Ok = false;
  int Port = 0;

 private:
  std::string FDir;
};

// Runs one round of every connection's exchanges while this thread drives
// the tasks; the seconds it took (negative when an exchange failed).
double Round(int port, const std::string& request) {
  std::vector<std::unique_ptr<TConn>> conns;
  for (int c = 0; c < kConnections; ++c) conns.push_back(std::make_unique<TConn>(port, request));
  std::atomic<int> running{kConnections};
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
      --running;
    });
  while (running > 0) {
    TSignalRec rec;
    tasklor32::GetSignalWithTimeOut(rec, 1);
  }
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
  const std::string post = "POST /qv7api/v0/xmlinterface.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                           "Content-Length: " + std::to_string(kQuery.size()) + "\r\n\r\n" + kQuery;
  std::string answer;
  {
    std::thread t([&] { answer = TConn(ours.Port, post).Once(); });
    while (answer.empty()) {
      TSignalRec rec;
      tasklor32::GetSignalWithTimeOut(rec, 1);
      if (t.joinable() && !answer.empty()) break;
    }
    t.join();
  }
  TNginx nginx(answer);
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
