// The HTTP anchors of the server benchmarks: a keep-alive client
// connection of our own (plain or TLS over OpenSSL) and nginx (Debian
// nginx-core) in a private folder, plain or over TLS with a key file given.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tcpanchor.h"

namespace qv::bench {

inline int FreePort() {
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

// One keep-alive connection that sends the same request again and again;
// tls: over TLS (any certificate taken: the peers are the benchmark's own).
class TConn {
 public:
  TConn(int port, std::string request, bool tls = false) : FRequest(std::move(request)) {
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
      return;
    }
    if (!tls) return;
    FCtx = SSL_CTX_new(TLS_client_method());
    FSsl = FCtx ? SSL_new(FCtx) : nullptr;
    if (!FSsl || SSL_set_fd(FSsl, FFd) != 1 || SSL_connect(FSsl) != 1) {
      ::close(FFd);
      FFd = -1;
    }
  }
  ~TConn() {
    if (FSsl) SSL_free(FSsl);
    if (FCtx) SSL_CTX_free(FCtx);
    if (FFd >= 0) ::close(FFd);
  }
  TConn(const TConn&) = delete;
  TConn& operator=(const TConn&) = delete;
  // One exchange; the answer's body (empty when it failed).
  std::string Once() {
    if (FFd < 0 || !Send()) return {};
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
  bool Send() {
    if (!FSsl) return WriteAll(FFd, FRequest.data(), FRequest.size());
    return SSL_write(FSsl, FRequest.data(), static_cast<int>(FRequest.size())) == static_cast<int>(FRequest.size());
  }
  bool Fill() {
    char buf[65536];
    const ssize_t n = FSsl ? SSL_read(FSsl, buf, sizeof buf) : ::recv(FFd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    FIn.append(buf, static_cast<size_t>(n));
    return true;
  }
  int FFd = -1;
  SSL_CTX* FCtx = nullptr;
  SSL* FSsl = nullptr;
  std::string FRequest, FIn;
};

// One round of the client: connections keep-alive connections, each sending
// request perConnection times and reading every answer whole before the
// next; the seconds it took (negative when an exchange failed). latencies:
// where given, each exchange's seconds are appended to it.
inline double ClientRound(int port, const std::string& request, int connections, int perConnection,
                          std::vector<double>* latencies = nullptr) {
  using TClock = std::chrono::steady_clock;
  std::vector<std::unique_ptr<TConn>> conns;
  for (int c = 0; c < connections; ++c) conns.push_back(std::make_unique<TConn>(port, request, true));
  std::vector<std::vector<double>> times(static_cast<size_t>(latencies ? connections : 0));
  std::atomic<bool> ok{true};
  const auto t0 = TClock::now();
  std::vector<std::thread> ts;
  for (int c = 0; c < connections; ++c)
    ts.emplace_back([&, c] {
      std::vector<double>* mine = latencies ? &times[static_cast<size_t>(c)] : nullptr;
      if (mine) mine->reserve(static_cast<size_t>(perConnection));
      for (int i = 0; i < perConnection && ok; ++i) {
        const auto a = TClock::now();
        if (conns[c]->Once().empty()) ok = false;
        if (mine) mine->push_back(std::chrono::duration<double>(TClock::now() - a).count());
      }
    });
  for (auto& t : ts) t.join();
  const double s = std::chrono::duration<double>(TClock::now() - t0).count();
  if (latencies)
    for (const auto& v : times) latencies->insert(latencies->end(), v.begin(), v.end());
  return ok ? s : -1;
}

// The q-quantile (0..1) of the values, which it reorders; 0 when there are none.
inline double Quantile(std::vector<double>& values, double q) {
  if (values.empty()) return 0;
  const auto k = static_cast<size_t>(q * static_cast<double>(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
  return values[k];
}

// nginx in a private folder serving one file, www/<name> (content type
// text/xml for .xml, text/plain for .txt), on 127.0.0.1:Port; over TLS when
// keyFile (a PEM file of key and certificate, the key encrypted with
// passPhrase) is given.
class TNginx {
 public:
  explicit TNginx(const std::string& file, const std::string& name = "answer.xml", const std::string& keyFile = "",
                  const std::string& passPhrase = "") {
    namespace fs = std::filesystem;
    if (!fs::exists("/usr/sbin/nginx")) return;
    char dir[] = "/tmp/qv-bench-nginx.XXXXXX";
    if (!::mkdtemp(dir)) return;
    FDir = dir;
    fs::create_directories(FDir / "www");
    std::ofstream(FDir / "www" / name, std::ios::binary) << file;
    // The workers run as nobody: they must read the files.
    fs::permissions(FDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(FDir / "www", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    Port = FreePort();
    const std::string d = FDir.string();
    const bool tls = !keyFile.empty();
    std::string ssl;
    if (tls) {
      std::ofstream(FDir / "pass") << passPhrase << "\n";
      ssl = " ssl; ssl_certificate " + keyFile + "; ssl_certificate_key " + keyFile + "; ssl_password_file " + d +
            "/pass";
    }
    std::ofstream(FDir / "nginx.conf") << "daemon off;\nworker_processes auto;\npid " << d << "/nginx.pid;\nerror_log "
                                       << d << "/error.log;\nevents { worker_connections 1024; }\nhttp {\n"
                                       << "  access_log off;\n  keepalive_requests 1000000;\n  types { text/xml xml; text/plain txt; }\n"
                                       << "  server { listen 127.0.0.1:" << Port << ssl << "; root " << d << "/www; }\n}\n";
    const std::string conf = d + "/nginx.conf";
    FPid = ::fork();
    if (FPid == 0) {
      ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", conf.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 100 && !Ok; ++i) {  // up to 5 s to listen
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Ok = !TConn(Port, "GET /" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", tls).Once().empty();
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

}  // namespace qv::bench
