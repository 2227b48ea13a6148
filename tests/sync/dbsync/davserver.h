#pragma once
// The replication service as the tests meet it: Debian's nginx with its
// WebDAV listing module, started in a private folder on a free port over TLS
// with a CA of its own ("ca-bundle.crt"), Basic users, the request id echoed
// and "Digest" values from a map the test writes.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dbsync_fixture.h"
#include "shell/shell_test_util.h"

namespace qv::dbsynctest {

inline bool CanConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

constexpr const char* kDavPrefix = "/qv7api/v1/dbsyncSrv/";

class TDavServer {
 public:
  TDavServer() {
    Root = Dir.Path + "www" + kDavPrefix;
    std::filesystem::create_directories(Root);
    std::filesystem::create_directories(Dir.Path + "www/qv7api/v1/dbsapi");
  }
  ~TDavServer() { Stop(); }

  // A file of the service, relative to "<prefix>": "main/Backups/...".
  void Put(const std::string& path, const std::string& bytes) { Dir.Write("www" + std::string(kDavPrefix) + path, bytes); }
  // The "Digest" header sent with uri (relative to the prefix).
  void SetDigest(const std::string& path, const std::string& value) { FDigests[kDavPrefix + path] = value; }
  void AddUser(const std::string& user, const std::string& password) { FUsers.emplace_back(user, password); }
  // A location block of its own, added to the server as written.
  void AddLocation(const std::string& block) { FLocations.push_back(block); }

  // Starts nginx; false (with the reason in Error) when it cannot run here.
  bool Start() {
    const std::string d = Dir.Path;
    if (!MakeCertificates()) return false;
    {
      std::ofstream users(d + "users");
      for (const auto& [user, password] : FUsers) users << user << ":" << Run("openssl passwd -apr1 '" + password + "'");
    }
    {
      std::ofstream map(d + "digest.map");
      for (const auto& [uri, value] : FDigests) map << "\"" << uri << "\" \"" << value << "\";\n";
    }
    Port = test::FreePort();
    std::ofstream conf(d + "nginx.conf");
    conf << "load_module /usr/lib/nginx/modules/ngx_http_dav_ext_module.so;\n"
         << (::geteuid() == 0 ? "user root;\n" : "") << "daemon off;\nworker_processes 1;\npid " << d
         << "nginx.pid;\nerror_log " << d << "error.log;\nevents { worker_connections 64; }\nhttp {\n"
         << "  log_format dav '$request_method $request_uri [$http_range] $status c$connection';\n"
         << "  access_log " << d << "access.log dav;\n"
         << "  client_body_temp_path " << d << "tmp;\n"
         << "  map_hash_bucket_size 256;\n"
         << "  map $request_uri $dbsync_digest { default \"\"; include " << d << "digest.map; }\n"
         << "  server {\n    listen 127.0.0.1:" << Port << " ssl;\n"
         << "    ssl_certificate " << d << "server.crt;\n    ssl_certificate_key " << d << "server.key;\n"
         << "    root " << d << "www;\n"
         << "    auth_basic \"dbsync\";\n    auth_basic_user_file " << d << "users;\n"
         << "    location " << kDavPrefix << " {\n      dav_ext_methods PROPFIND OPTIONS;\n"
         << "      add_header X-DBSYNC-REQ-ID $http_x_dbsync_req_id always;\n"
         << "      add_header Digest $dbsync_digest always;\n    }\n"
         << "    location /qv7api/v1/dbsapi/ { return 200 \"<ok/>\"; }\n";
    for (const std::string& block : FLocations) conf << "    " << block << "\n";
    conf << "  }\n}\n";
    conf.close();
    std::filesystem::create_directories(d + "tmp");
    std::filesystem::create_directories(d + "logs");
    FPid = ::fork();
    if (FPid == 0) {
      ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", (d + "nginx.conf").c_str(), "-e",
              (d + "error.log").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200; ++i) {
      if (CanConnect(Port)) return true;
      int status = 0;
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FPid = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    Error = "nginx did not start: " + ReadAll(d + "error.log");
    return false;
  }

  void Stop() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGQUIT);
    ::waitpid(FPid, nullptr, 0);
    FPid = -1;
  }

  std::string Url(const std::string& path = "") const {
    return "https://127.0.0.1:" + std::to_string(Port) + kDavPrefix + path;
  }
  std::string CABundle() const { return Dir.Path + "ca-bundle.crt"; }
  // The requests nginx served: "METHOD uri [range] status c<connection's
  // serial number>" a line. nginx
  // logs a request just after its answer went out: the log is read until it
  // holds still.
  std::vector<std::string> Requests() const {
    std::vector<std::string> last = ReadLog();
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::vector<std::string> now = ReadLog();
      if (now == last && !now.empty()) break;
      last = std::move(now);
    }
    return last;
  }

  TPrivateFolder Dir;
  std::string Root;  // www + prefix, with a trailing "/"
  int Port = 0;
  std::string Error;

 private:
  std::vector<std::string> ReadLog() const {
    std::vector<std::string> lines;
    std::ifstream in(Dir.Path + "access.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string Run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[512];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }

  bool MakeCertificates() {
    const std::string d = Dir.Path;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    std::ofstream(d + "san.ext") << "subjectAltName=IP:127.0.0.1\n";
    const std::string cmd =
        "cd '" + d + "' && openssl req -x509" + ec +
        " -keyout ca.key -out ca-bundle.crt -days 2 -subj /CN=QvDavTestCA"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null && "
        "openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=127.0.0.1 2>/dev/null && "
        "openssl x509 -req -in server.csr -CA ca-bundle.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2"
        " -extfile san.ext 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      Error = "openssl could not make the test certificates";
      return false;
    }
    return true;
  }

  std::map<std::string, std::string> FDigests;
  std::vector<std::pair<std::string, std::string>> FUsers;
  std::vector<std::string> FLocations;
  pid_t FPid = -1;
};

}  // namespace qv::dbsynctest
