// The program itself for the server benchmarks, as app/ starts it: the
// built QuorvelPrnServer in a process of its own, in a private folder that is
// its drivers folder, with a configuration file, the station database the
// end-to-end tests make (the sqlite3 shell from the schema), its cash server
// (the test peer, app/qv_testpeer, with a shift open unless the shape says
// otherwise) and its HTTPS port with the program's
// default authentication: Basic credentials checked against a users file.
// Everything the program's start-up turns on (the metrics module, the XML
// executor, the task driver on the main thread's loop) is on. A benchmark
// that needs a bigger menu gives a reference database of its own (tables of
// the same schema): the station's rows (and moreRows) go into a copy of it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "httpanchor.h"

namespace qv::bench {

// How the program is set up beyond the defaults. OpenShift: its cash server
// reports an open shift, which the station then keeps; without one (the
// demo's cash server reports none) every question about the shift goes to
// the cash server again. MaxConnections: the HTTPS connections served at
// once, from one address too (0: the program's defaults).
struct TProgramShape {
  bool OpenShift = true;
  int MaxConnections = 0;
};

class TOurProgram {
 public:
  explicit TOurProgram(const std::string& database = "", const std::string& moreRows = "",
                       const TProgramShape& shape = TProgramShape()) {
    namespace fs = std::filesystem;
    char dir[] = "/tmp/qv-bench-program.XXXXXX";
    if (!::mkdtemp(dir)) return;
    FDir = dir;
    const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    const std::string source = CacheValue(build / "CMakeCache.txt", "CMAKE_HOME_DIRECTORY:INTERNAL=");
    const std::string exe = (build / "app" / "QuorvelPrnServer").string();
    const std::string peer = (build / "app" / "qv_testpeer").string();
    if (source.empty() || !fs::exists(exe) || !fs::exists(peer)) return;

    // The cash server the station belongs to, with a shift open (a
    // restaurant's usual state: the station keeps what it answered).
    const long today = static_cast<long>(::time(nullptr) / 86400 + 25569);
    const std::string key = Write("station.key", "bench-installation-key-0123456789abcdef");
    ::chmod(key.c_str(), 0600);
    const int cashPort = FreePort();
    std::vector<std::string> peerArgs = {peer,     "--name",   "CASH",
                                         "--keyfile", key,      "--lifetime",
                                         "3600",     "--listen", "127.0.0.1:" + std::to_string(cashPort)};
    if (shape.OpenShift)
      peerArgs.insert(peerArgs.end(), {"--shift-info", "1," + std::to_string(today) + ",0,1,1,1,1"});
    FPeer = Spawn(peerArgs, File("peer.out"), File("peer.err"), &FPeerInput);
    // The station's database with its HTTPS port.
    Port = FreePort();
    fs::create_directories(File("db"));
    const std::string rows = Write(
        "rows.sql",
        "INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC) VALUES ('refsdata.udb', 770200000, 770200000, 0);\n"
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'Harbour', 1, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES (1, 'Main', 1, 3, 1, "
        "'CASH', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS, HTTPSERVPORT, "
        "HTTPBINDADDR, HTTPGETAVAIL) VALUES (1, 'Printers', 1, 3, 1, 'ST01', 1, 0, " +
            std::to_string(Port) + ", '127.0.0.1', 1);\n" + moreRows);
    const std::string udb = File("db") + "/refsdata.udb";
    std::error_code copied;
    if (!database.empty() && !fs::copy_file(database, udb, copied)) return;
    const std::string make = (database.empty() ? "cat " + source + "/src/db/sqlrefs/sql/refsBase.sql " + rows
                                               : "cat " + rows) +
                             " | sqlite3 " + udb;
    if (std::system(make.c_str()) != 0) return;
    // The users file as the operator makes it.
    const std::string users = Write("users", "operator:pbkdf2-sha256:1000:00112233445566778899aabbccddeeff:" +
                                                 DerivedKey("pa55") + "\n");
    const std::string ini = Write(
        "morlex.ini", "[Config]\nStation=ST01\nServer=CASH\nBasePath=" + File("db") + "\nERRORLOG=" + File("err.stk") +
                          "\nHttpUsersFile=" + users + Limits(shape.MaxConnections) + "\n[UPDATE]\nNoUpdate=1\n[KESTRIX]\nKeyFile=" + key +
                          "\nST01=127.0.0.1:0\nCASH=127.0.0.1:" + std::to_string(cashPort) + "\n");
    fs::create_directories(File("prog"));
    const std::string linked = File("prog") + "/QuorvelPrnServer";
    if (::link(exe.c_str(), linked.c_str()) != 0) fs::copy_file(exe, linked);
    FProgram = Spawn({linked, "/desktop", "/ininame:" + ini}, File("out.log"), File("err.log"));
    // Ready when the metrics page answers (the station has started).
    for (int i = 0; i < 1200 && !Ok; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      Ok = !TConn(Port, Get("/metrics"), true).Once().empty();
    }
  }
  ~TOurProgram() {
    for (pid_t pid : {FProgram, FPeer})
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    if (FPeerInput >= 0) ::close(FPeerInput);
    std::error_code ec;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ec);
  }
  TOurProgram(const TOurProgram&) = delete;
  TOurProgram& operator=(const TOurProgram&) = delete;

  // A GET of path with the operator's credentials.
  static std::string Get(const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic b3BlcmF0b3I6cGE1NQ==\r\n\r\n";
  }
  // An XML API request with them.
  static std::string XmlApiPost(const std::string& query) {
    return "POST /qv7api/v0/xmlinterface.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic "
           "b3BlcmF0b3I6cGE1NQ==\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(query.size()) + "\r\n\r\n" + query;
  }
  // The key file the program made at its first start (for nginx).
  std::string KeyFile() const { return File("prog") + "/httpKeys/default.pem"; }
  pid_t Pid() const { return FProgram; }
  // The CPU time the program's process has used so far, all its threads
  // (user and system), in seconds; 0 when it cannot be read.
  double CpuSeconds() const {
    clockid_t clock;
    timespec ts{};
    if (FProgram <= 0 || ::clock_getcpuclockid(FProgram, &clock) != 0 || ::clock_gettime(clock, &ts) != 0) return 0;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
  }

  bool Ok = false;
  int Port = 0;

 private:
  std::string File(const std::string& name) const { return FDir + "/" + name; }
  static std::string Limits(int connections) {
    if (connections <= 0) return {};
    const std::string n = std::to_string(connections);
    return "\nHttpMaxConnections=" + n + "\nHttpMaxConnectionsPerAddress=" + n;
  }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name), std::ios::binary) << text;
    return File(name);
  }
  static std::string CacheValue(const std::filesystem::path& cache, const std::string& prefix) {
    std::ifstream in(cache);
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, prefix.size(), prefix) == 0) return line.substr(prefix.size());
    return {};
  }
  static std::string DerivedKey(const std::string& password) {
    static const unsigned char salt[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                         0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    unsigned char out[32];
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt, 1000, EVP_sha256(),
                      sizeof out, out);
    std::string hex;
    for (unsigned char c : out) {
      hex += "0123456789abcdef"[c >> 4];
      hex += "0123456789abcdef"[c & 15];
    }
    return hex;
  }
  // input: where given, the child's standard input is a pipe whose writing
  // end it receives (the test peer ends at the end of its input).
  static pid_t Spawn(std::vector<std::string> args, const std::string& out, const std::string& err,
                     int* input = nullptr) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "TERM=dumb"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int in[2] = {-1, -1};
    if (input && ::pipe2(in, O_CLOEXEC) == 0)
      posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    else
      posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (in[0] >= 0) {
      ::close(in[0]);
      *input = in[1];
    }
    return pid;
  }

  std::string FDir;
  pid_t FPeer = -1, FProgram = -1;
  int FPeerInput = -1;
};

}  // namespace qv::bench
