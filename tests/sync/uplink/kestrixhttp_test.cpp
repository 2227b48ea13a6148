// The kernel's HTTP call client: its settings, the names it resolves and the
// URLs it joins, each kind of failure against a silent, a closing, a slow
// and an absent server, and one kept connection for successive calls
// against a real nginx that logs its connections.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/loopback_listener.h"
#include "base/errors/errors.h"
#include "base/io/inifile.h"
#include "shell/shell_test_util.h"
#include "sync/dbsync/davserver.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/uplink/kestrixhttp.h"

namespace qv {
namespace {
namespace kestrixhttp {

namespace fs = std::filesystem;

// A listening socket on 127.0.0.1: Silent leaves connections in its
// backlog; Closing takes each and closes it at once; Slow answers after 3 s.
class TRawServer {
 public:
  enum TMode { Silent, Closing, Slow };
  // Silent starts no thread: the system itself completes a client's connect while the connection
  // waits in the backlog, so the call gets through to the server and then waits for an answer that
  // never comes.
  explicit TRawServer(TMode mode) {
    FFd = qv::test::ListenOnLoopback(Port);
    if (mode == Silent) return;
    FThread = std::thread([this, mode] {
      for (;;) {
        int c = ::accept(FFd, nullptr, nullptr);
        // The loop ends when accept fails, as it does once the destructor has shut the socket
        // down, or when a connection arrives after FStop is set; that last one is still closed.
        if (c < 0 || FStop) {
          if (c >= 0) ::close(c);
          return;
        }
        if (mode == Slow) {
          char buf[4096];
          (void)::recv(c, buf, sizeof buf, 0);
          // 300 steps of 10 ms make the 3 s, well past the 1000 ms read time-out used against this
          // server, while the destructor waits for one short step at most.
          for (int i = 0; i < 300 && !FStop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
          // Content-Length 2 counts "ok", and the send leaves out the array's closing zero byte.
          // By then the client has usually given up, so MSG_NOSIGNAL keeps a write to its closed
          // connection from ending the test process with SIGPIPE.
          const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
          (void)::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
        }
        ::close(c);
      }
    });
  }
  // The order matters: the flag is set first, shutdown then wakes a blocked accept, and the
  // descriptor is closed only after the join. Closed earlier, its number could be given to another
  // socket while the thread still uses it.
  ~TRawServer() {
    FStop = true;
    ::shutdown(FFd, SHUT_RDWR);
    // In Silent mode no thread was started, and joining an empty std::thread would throw.
    if (FThread.joinable()) FThread.join();
    ::close(FFd);
  }
  int Port = 0;

 private:
  int FFd = -1;
  // Written by the destroying thread and read by the server thread without a lock, hence atomic.
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// Each test gives its settings as ini text; "/RPCSRV/" is the base path that later shows up in
// every logged request.
TKestrixHttpIniParams Params(const std::string& ini, const std::string& credentials = "") {
  return TKestrixHttpIniParams::Read(TIniFile::FromText(ini), "/RPCSRV/", platform::TSecret(credentials));
}

TEST(KestrixHttpClient, SettingsNamesAndUrls) {
  TKestrixHttpIniParams p = Params(
      "[KestrixHttp]\nConnectTimeout=2500\nCustomHeaders=X-One: 1|X-Two: 2\nProxyServer=proxy\nProxyPort=3128\n"
      "[KestrixHttpDNS]\nCash=https://10.0.0.5:8443/\n");
  EXPECT_EQ(p.ConnectTimeout, 2500);
  EXPECT_EQ(p.CustomHeaders, (std::vector<std::string>{"X-One: 1", "X-Two: 2"}));
  EXPECT_EQ(p.ProxyPort, 3128);
  // Empty settings give the defaults: 10000 for the connect time-out and no custom headers.
  EXPECT_EQ(Params("").ConnectTimeout, 10000);
  EXPECT_TRUE(Params("").CustomHeaders.empty());
  // A proxy server needs a port: a missing one and an explicit 0 are refused with the same message
  // while the settings are read, before any client exists.
  for (const char* ini : {"[KestrixHttp]\nProxyServer=proxy\n", "[KestrixHttp]\nProxyServer=proxy\nProxyPort=0\n"}) {
    try {
      Params(ini);
      ADD_FAILURE() << ini;
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Proxy port has wrong value");
    }
  }

  Tqv7HTTPClient client(p, nullptr, "ST01");
  EXPECT_EQ(client.ResolveServer("CASH"), "https://10.0.0.5:8443/");  // names in any letter case
  // A name that already starts with a scheme, in any letter case, comes back unchanged without a
  // look into [KestrixHttpDNS]; any other name must be listed there or there is no result.
  EXPECT_EQ(client.ResolveServer("https://other:1/"), "https://other:1/");
  EXPECT_EQ(client.ResolveServer("HTTP://other"), "HTTP://other");
  EXPECT_EQ(client.ResolveServer("OTHER"), std::nullopt);

  struct {
    std::string base, basePath, path, url;
  } joins[] = {
      {"https://h:1/", "/RPCSRV/", "/call", "https://h:1/RPCSRV/call"},
      {"https://h:1", "/RPCSRV/", "call", "https://h:1/RPCSRV/call"},
      {"https://h:1\\", "RPCSRV", "\\call", "https://h:1/RPCSRV/call"},
      {"https://h:1//", "/RPCSRV/", "//a/b", "https://h:1/RPCSRV/a/b"},
  };
  for (const auto& j : joins) EXPECT_EQ(JoinKestrixHttpUrl(j.base, j.basePath, j.path), j.url) << j.base << j.path;
}

TEST(KestrixHttpClient, EachFailureHasItsKindAndItsStep) {
  TRawServer silent(TRawServer::Silent), closing(TRawServer::Closing), slow(TRawServer::Slow);
  int absentPort;
  {
    // Binding a socket and letting it go at the end of this block yields a port that was free a
    // moment ago, so a connect to it is refused.
    TRawServer gone(TRawServer::Silent);
    absentPort = gone.Port;
  }
  // The kinds checked here: 1 for a name that cannot be resolved, 2 for a connection refused or
  // lost, 3 for an answer that does not come within readTimeout. The start of the error text names
  // the step that failed.
  struct {
    const char* name;
    std::string netName;
    int32_t readTimeout;
    int kind;
    std::string errorStart;
  } cases[] = {
      {"unknown name", "NOWHERE", 1000, 1, "solve NetName: Unknown server NOWHERE"},
      {"nobody listens", "http://127.0.0.1:" + std::to_string(absentPort), 1000, 2, "Execute request: "},
      {"closed at once", "http://127.0.0.1:" + std::to_string(closing.Port), 1000, 2, "Execute request: "},
      {"never answers", "http://127.0.0.1:" + std::to_string(silent.Port), 1000, 3, "Execute request: "},
      {"answers too late", "http://127.0.0.1:" + std::to_string(slow.Port), 1000, 3, "Execute request: "},
  };
  Tqv7HTTPClient client(Params(""), nullptr, "ST01");
  for (const auto& c : cases) {
    std::string response, error;
    int kind = 0;
    EXPECT_FALSE(client.Post(c.netName, "call", "<r/>", c.readTimeout, response, error, kind)) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name << ": " << error;
    // rfind with position 0 can match only at the beginning, so this is a prefix test; the rest of
    // the text is left open.
    EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << c.name << ": " << error;
  }
  // After Shutdown a call is refused before any step is tried: the error carries neither the
  // "solve NetName" nor the "Execute request" prefix.
  client.Shutdown();
  std::string response, error;
  int kind = 0;
  EXPECT_FALSE(client.Post("http://127.0.0.1:" + std::to_string(slow.Port), "call", "<r/>", 100, response, error, kind));
  EXPECT_EQ(error, "KestrixHttpClient.Tqv7HTTPClient is finilized");
}

// nginx on 127.0.0.1 answering every POST; its log names the connection
// of each request.
class TNginx {
 public:
  // Only prepares the folder and the configuration. Without nginx FDir stays empty, which Start
  // and the destructor both take as nothing to do.
  TNginx() {
    if (!fs::exists("/usr/sbin/nginx")) return;
    // mkdtemp writes the generated name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char t[] = "/tmp/qv_kestrixhttp_XXXXXX";
    FDir = ::mkdtemp(t);
    // The probe holds the port until the constructor returns, and so has released it before Start
    // lets nginx bind it.
    TRawServer probe(TRawServer::Silent);
    Port = probe.Port;
    const std::string d = FDir.string();
    // "daemon off" keeps nginx in the forked process, so FPid is the process the destructor must
    // signal. The log line begins with the connection number, and $authset records only whether an
    // Authorization header came, not its value.
    std::ofstream(FDir / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d
        << "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
        << "  log_format c '$connection $request $authset $content_type';\n"
        << "  map $http_authorization $authset { default yes; '' no; }\n"
        << "  access_log " << d << "/access.log c;\n  server {\n    listen 127.0.0.1:" << Port
        << " reuseport;\n    location /RPCSRV/ { default_type application/xml; return 200 '<answer/>'; }\n  }\n}\n";
  }
  bool Start() {
    if (FDir.empty()) return false;
    const std::string d = FDir.string();
    FPid = ::fork();
    // If exec fails, the child leaves through _exit, so the copied test process runs none of its
    // exit handlers or destructors.
    if (FPid == 0) {
      ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // A client of its own, so that its connection does not count in the IdleCount of the client
    // under test; its path "probe" also keeps these requests out of Lines("/RPCSRV/call").
    Tqv7HTTPClient probe(Params(""), nullptr, "ST01");
    for (int i = 0; i < 200; ++i) {
      std::string response, error;
      int kind = 0;
      if (probe.Post(Url(), "probe", "", 1000, response, error, kind)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  ~TNginx() {
    if (FPid > 0) {
      ::kill(FPid, SIGQUIT);
      ::waitpid(FPid, nullptr, 0);
    }
    // With an error_code remove_all reports a failure instead of throwing, which in a destructor
    // would end the program.
    std::error_code ec;
    if (!FDir.empty()) fs::remove_all(FDir, ec);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(Port) + "/"; }
  // The log lines of the requests to path, waiting up to 5 s for count of them.
  std::vector<std::string> Lines(const std::string& path, size_t count) {
    std::vector<std::string> lines;
    // nginx logs a request after answering it, so the client can be ahead of the log. The file is
    // read again from its start each round, hence the clear; after 500 rounds of 10 ms the result
    // may be shorter than count, and callers check its size.
    for (int i = 0; i < 500 && lines.size() < count; ++i) {
      lines.clear();
      std::istringstream in(test::ReadFile((FDir / "access.log").string()));
      for (std::string l; std::getline(in, l);)
        if (l.find(" " + path + " ") != std::string::npos) lines.push_back(l);
      if (lines.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }
  int Port = 0;

 private:
  fs::path FDir;
  // Stays -1 until the fork. The destructor's test for a positive value matters, since kill with
  // -1 would signal every process it may reach.
  pid_t FPid = -1;
};

TEST(KestrixHttpClient, SuccessiveCallsToOneServerShareOneConnection) {
  TNginx nginx;
  if (!nginx.Start()) GTEST_SKIP() << "no nginx here (Debian nginx-core)";
  // The entry is "CASH" while the calls below say "cash", "Cash" and "CASH"; the credentials are
  // what makes the log show "yes".
  Tqv7HTTPClient client(Params("[KestrixHttpDNS]\nCASH=" + nginx.Url() + "\n", "ST01:pw"), nullptr, "ST01");
  for (int i = 0; i < 2; ++i) {
    std::string response, error;
    int kind = 0;
    ASSERT_TRUE(client.Post("cash", "/call", "<request/>", -1, response, error, kind)) << error;
    EXPECT_EQ(response, "<answer/>");
  }
  EXPECT_EQ(client.IdleCount(), 1u);
  std::vector<std::string> lines = nginx.Lines("/RPCSRV/call", 2);
  ASSERT_EQ(lines.size(), 2u);
  // The text before the first space is the connection number; equal numbers prove that the second
  // call reused the first one's connection.
  EXPECT_EQ(lines[0].substr(0, lines[0].find(' ')), lines[1].substr(0, lines[1].find(' '))) << lines[0] << lines[1];
  EXPECT_NE(lines[0].find("POST /RPCSRV/call HTTP/1.1 yes application/xml; charset=utf-8"), std::string::npos)
      << lines[0];
  // Once the server's connections are closed the next call opens a new one.
  client.DisconnectServer("Cash");
  EXPECT_EQ(client.IdleCount(), 0u);
  std::string response, error;
  int kind = 0;
  ASSERT_TRUE(client.Post("CASH", "call", "<request/>", 5000, response, error, kind)) << error;
  lines = nginx.Lines("/RPCSRV/call", 3);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].substr(0, lines[2].find(' ')), lines[1].substr(0, lines[1].find(' ')));
}

// One "CustomHeaders" value of [KestrixHttp] gives the same header lines to
// the kernel's client and to the replication's, which inherits it: "|" and
// the older two characters "\n" both separate lines, for both.
TEST(KestrixHttpClient, BothClientsReadCustomHeadersAlike) {
  test::TTempDir dir;
  struct {
    // In the C++ source "\\n" is a backslash and an "n", not a line break. In the third row
    // splitting leaves " X-One: 1 ", " ", " X-Two: a", "b " and an empty end; trimming and
    // dropping the empty pieces gives three lines.
    std::string value;
    std::vector<std::string> lines;
  } cases[] = {
      {"X-One: 1|X-Two: 2", {"X-One: 1", "X-Two: 2"}},
      {"X-One: 1\\nX-Two: 2", {"X-One: 1", "X-Two: 2"}},
      {" X-One: 1 | | X-Two: a\\nb \\n", {"X-One: 1", "X-Two: a", "b"}},
      {"X-Url: http://h/p?a=1", {"X-Url: http://h/p?a=1"}},
  };
  for (const auto& c : cases) {
    // [DBSync] has no CustomHeaders here, so what the replication reads can only come from
    // [KestrixHttp].
    const std::string ini = "[KestrixHttp]\nCustomHeaders=" + c.value + "\n[DBSync]\nReqSourceURL=https://h/\n";
    EXPECT_EQ(Params(ini).CustomHeaders, c.lines) << c.value;
    TIntfPtr<IDBSyncConf> conf = ReadDBSyncConf(dir.Path + "/", TIniFile::FromText(ini), dbsInput, true,
                                                platform::TSecret(), "CASH", "ST01");
    ASSERT_TRUE(conf);
    const std::vector<std::string>* replication = conf->GetDownloadConf()->GetCustomHeaders();
    ASSERT_NE(replication, nullptr) << c.value;
    EXPECT_EQ(*replication, c.lines) << c.value;
  }
  // Both send a line as the field before and after its first ":"; a line
  // without a name is none.
  EXPECT_EQ(CustomHeaderFields({"X-One: 1", "X-Url: http://h/", "b", ": x", "X-Empty:"}),
            (std::vector<std::pair<std::string, std::string>>{{"X-One", "1"}, {"X-Url", "http://h/"}, {"X-Empty", ""}}));
}

// A server of the suite whose certificate comes from the suite's own CA:
// the kernel's client trusts it once "ca-bundle.crt" lies in the working
// folder, as the replication's clients do, and not without it.
TEST(KestrixHttpClient, TheSuitesCABundleInTheWorkingFolderIsTrusted) {
  if (!fs::exists("/usr/sbin/nginx")) GTEST_SKIP() << "no nginx here (Debian nginx-core)";
  dbsynctest::TDavServer server;
  // The location answers 400 unless X-Two is "2", so a successful call also proves that the custom
  // headers were sent. Basic authentication is off because this client has no credentials.
  server.AddLocation(
      "location /RPCSRV/ { auth_basic off; if ($http_x_two != \"2\") { return 400; } default_type application/xml; "
      "return 200 '<answer/>'; }");
  ASSERT_TRUE(server.Start()) << server.Error;
  test::TTempDir work;
  const fs::path before = fs::current_path();
  fs::current_path(work.Path);
  // The working folder belongs to the whole process, so it is restored on every way out, a failed
  // ASSERT included. Being declared after work, this object is destroyed first and leaves the
  // temporary folder before that is removed.
  struct TBack {
    fs::path Folder;
    ~TBack() { fs::current_path(Folder); }
  } back{before};
  const std::string url = "https://127.0.0.1:" + std::to_string(server.Port) + "/";
  Tqv7HTTPClient client(Params("[KestrixHttp]\nCustomHeaders=X-One: 1|X-Two: 2\n[KestrixHttpDNS]\nCASH=" + url + "\n"),
                        nullptr, "ST01");
  std::string response, error;
  int kind = 0;
  EXPECT_FALSE(client.Post("CASH", "call", "<request/>", 5000, response, error, kind));
  // A certificate that is not trusted counts as a failed connection, the same kind as a refused
  // one.
  EXPECT_EQ(kind, 2) << error;

  // The client already exists and has failed once; the same object must succeed now, so the bundle
  // has to be found at a later call and not only when the client is made.
  fs::copy_file(server.CABundle(), work.File("ca-bundle.crt"));
  error.clear();
  ASSERT_TRUE(client.Post("CASH", "call", "<request/>", 5000, response, error, kind)) << error;
  EXPECT_EQ(response, "<answer/>");
}

}  // namespace kestrixhttp
}  // namespace
}  // namespace qv
