// The HTTP(S) server against a real client on 127.0.0.1: the start rules,
// bind failures and the retry task, TLS versions and keys, the
// authentication modes and the remote function of the port.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "base/errors/errors.h"
#include "remote/http/http_fixture.h"
#include "kernel/kestrix.h"
#include "remote/http/httpkeys.h"

// Present only where UndefinedBehaviorSanitizer checks dynamic types (its
// cache of the types it has checked).
extern "C" __attribute__((weak)) unsigned long __ubsan_vptr_type_cache[];

namespace qv::httptest {
namespace {

// ---- starting -----------------------------------------------------------------------------

TEST_F(HttpServerTest, PortZeroMakesNoServer) {
  uint16_t out = 99;
  EXPECT_FALSE(tmorlexhttp::StartServer("ST01", Dir.Path + "/", "127.0.0.1", 0, "", kPlain, "", 0, out));
  EXPECT_EQ(out, 0);
  EXPECT_EQ(tqv7HTTPInitializer::Server(), nullptr);
}

TEST_F(HttpServerTest, TheSameFiveValuesChangeNothingAndAnotherValueSwitchesOffAndOnAgain) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(ActivePort, Port);
  Tqv7HTTPServer* server = tqv7HTTPInitializer::Server();
  TClientConn kept(ActivePort);
  EXPECT_EQ(Ask(kept, Request("GET", "/nothing")).Status, 200);

  ASSERT_TRUE(Start());  // the same configuration: the connection lives on
  EXPECT_EQ(tqv7HTTPInitializer::Server(), server);
  EXPECT_EQ(Ask(kept, Request("GET", "/nothing")).Status, 200);
  EXPECT_EQ(Log->Count("initHTTPDaemon, before httpserver activate"), 1);

  ASSERT_TRUE(Start(kPlain, 0, "tls12"));  // another TLS minimum: off, then on again
  EXPECT_EQ(tqv7HTTPInitializer::Server(), server);
  EXPECT_TRUE(kept.ClosedByPeer());
  EXPECT_EQ(Log->Count("initHTTPDaemon, before httpserver activate"), 3);
  EXPECT_EQ(tqv7HTTPInitializer::Params().MinTLSVersion, "tls12");
  EXPECT_EQ(Ask(Request("GET", "/nothing")).Status, 200);
}

TEST_F(HttpServerTest, ABindFailureIsTriedFourTimesWithBitOneOnceWithoutAndThenEverySixtySeconds) {
  Port = test::FreePort();
  struct TCase {
    uint8_t flags;
    int tries;
  };
  for (const TCase c : {TCase{kPlain | kHTTPFlagRetryBind, 4}, TCase{kPlain, 1}}) {
    SCOPED_TRACE(int(c.flags));
    platform::TScopedManualClock clock;
    TPortHolder holder(Port);
    ASSERT_TRUE(holder.Bound);
    const int before = Log->Count("initHTTPDaemon, before httpserver activate");
    EXPECT_FALSE(Start(c.flags));
    EXPECT_EQ(ActivePort, 0);
    EXPECT_EQ(Log->Count("initHTTPDaemon, before httpserver activate") - before, c.tries);
    EXPECT_NE(Log->Get().find("( IP = 127.0.0.1 Port = " + std::to_string(Port) + " ) Could not bind socket"),
              std::string::npos);
    EXPECT_TRUE(RetryTaskWaits());
    Pump();  // the task starts its minute
    holder.Release();
    for (int s = 0; s < 59; ++s) {
      clock.Advance(1000);
      Pump();
    }
    EXPECT_EQ(tqv7HTTPInitializer::Server()->ActivePort(), 0);  // not before the minute is up
    clock.Advance(1000);
    Pump();
    EXPECT_EQ(tqv7HTTPInitializer::Server()->ActivePort(), Port);
    EXPECT_FALSE(RetryTaskWaits());
    ActivePort = tqv7HTTPInitializer::Server()->ActivePort();
    EXPECT_EQ(Ask(Request("GET", "/x")).Status, 200);
    // The stop's pause runs on this clock too.
    std::atomic<bool> stopped{false};
    std::thread ticker([&] {
      while (!stopped) {
        clock.Advance(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    StopServer();
    stopped = true;
    ticker.join();
    InitModule();
  }
}

TEST_F(HttpServerTest, AfterStopThePortIsClosedAndThePortFunctionSaysFinalized) {
  ASSERT_TRUE(Start());
  TArrayOfConst results;
  VarRecHTTPPort({}, {}, results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(VarRecToInt64(results[0]), Port);
  StopServer();
  EXPECT_FALSE(TClientConn(Port).Connected());
  try {
    VarRecHTTPPort({}, {}, results);
    ADD_FAILURE() << "no error";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 7272);
    EXPECT_NE(std::string(e.what()).find("HTTP server was finalized"), std::string::npos);
  }
}

// A connection's thread waits for its client in the system (between
// requests for up to the keep-alive time, for a header for up to the header
// time); a stop wakes it and the connection ends with the stop.
TEST_F(HttpServerTest, AStopEndsTheConnectionsThatWaitForTheirClients) {
  ASSERT_TRUE(Start());
  TClientConn kept(ActivePort), slow(ActivePort);
  EXPECT_EQ(Ask(kept, Request("GET", "/webgui/index.htm")).Status, 200);
  ASSERT_TRUE(slow.Send("GET /webgui/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
  StopServer();
  EXPECT_TRUE(kept.ClosedByPeer());
  EXPECT_TRUE(slow.ClosedByPeer());
}

TEST_F(HttpServerTest, AConnectionAcceptedElsewhereIsServedLikeTheServersOwn) {
  ASSERT_TRUE(Start());
  const int otherPort = test::FreePort();
  TPortHolder other(otherPort);
  ASSERT_TRUE(other.Bound);
  TClientConn client(otherPort);
  ASSERT_TRUE(client.Connected());
  const int fd = accept(other.Fd, nullptr, nullptr);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(tqv7HTTPInitializer::Server()->AdoptConnection(fd));
  const TReply r = Ask(client, Request("GET", "/webgui/index.htm"));
  EXPECT_EQ(r.Status, 200);
  EXPECT_NE(r.Body.find("<td id=\"netname\">ST01</td>"), std::string::npos);
  // Switched off, the server takes none.
  StopServer();
  TClientConn late(otherPort);
  const int lateFd = accept(other.Fd, nullptr, nullptr);
  InitModule();
  ASSERT_TRUE(Start());
  tqv7HTTPInitializer::Server()->SwitchServerMode(kPlain, 0);
  EXPECT_FALSE(tqv7HTTPInitializer::Server()->AdoptConnection(lateFd));  // and the descriptor is closed
  EXPECT_TRUE(late.ClosedByPeer());
}

// The process's kernel listens too: while the server is active, a client of
// the kernel's port gets the server's answers, and other stations' calls go
// on beside it; switched off, the kernel keeps the port to itself.
TEST_F(HttpServerTest, TheKernelsPortAnswersHttpOnlyWhileTheServerIsActive) {
  const std::string key = "hand-over-installation-key-0123456789";
  kestrix::TKestrixOptions own;
  own.Name = "ST01";
  own.Listen = "127.0.0.1:0";
  own.Key = key;
  ASSERT_TRUE(kestrix::RPCInitWithOptions(own));
  struct TFinalize {
    ~TFinalize() { kestrix::RPCFinalize(); }
  } finalize;
  const int kernelPort = kestrix::ProcessNode()->ListenPort();
  kestrix::TKestrixOptions cash;
  cash.Name = "CASH";
  cash.Key = key;
  cash.Peers["ST01"] = "127.0.0.1:" + std::to_string(kernelPort);
  kestrix::TKestrixNode peer(cash);
  ASSERT_TRUE(peer.Start());

  ASSERT_TRUE(Start());
  TClientConn client(kernelPort);
  for (int i = 0; i < 2; ++i) {  // kept alive like a connection of the server's own port
    const TReply r = Ask(client, Request("GET", "/webgui/index.htm"));
    EXPECT_EQ(r.Status, 200) << i;
    EXPECT_NE(r.Body.find("<td id=\"netname\">ST01</td>"), std::string::npos) << i;
    EXPECT_TRUE(peer.Ping("ST01")) << i;
  }
  EXPECT_GE(Log->Count("Tqv7HTTPServer.SwitchServerMode: SetExtConnectCallback"), 1);

  tqv7HTTPInitializer::Server()->SwitchServerMode(0, 0);
  EXPECT_TRUE(client.ClosedByPeer());
  TClientConn refused(kernelPort);
  EXPECT_EQ(Ask(refused, Request("GET", "/webgui/index.htm")).Status, 0);
  EXPECT_TRUE(peer.Ping("ST01"));

  tqv7HTTPInitializer::Server()->SwitchServerMode(kPlain | kHTTPFlagOn, 0);
  TClientConn again(kernelPort);
  EXPECT_EQ(Ask(again, Request("GET", "/webgui/index.htm")).Status, 200);
  peer.Stop();
}

// ---- authentication -----------------------------------------------------------------------

TEST_F(HttpServerTest, AnInvalidModeIsRefusedAndStrictModeNeedsItsManager) {
  EXPECT_THROW(
      {
        try {
          Start(kPlain, 2);
        } catch (const Exception& e) {
          EXPECT_STREQ(e.what(), "Invalid HTTPAuthMode value: 2. Must be -1, 0 or 1");
          throw;
        }
      },
      Exception);
  StopServer();
  InitModule();

  // Strict mode with the module's manager in place switches on.
  ASSERT_TRUE(Start(kPlain, 1));
  StopServer();

  // Without one every switch-on fails, and the retry task waits.
  InitModule();
  SetHTTPStrictModeAuthManager(nullptr);
  EXPECT_FALSE(Start(kPlain, 1));
  EXPECT_NE(Log->Get().find("( IP = 127.0.0.1 Port = " + std::to_string(Port) +
                            " ) HTTPStrictModeAuthManager not registered. Required for HTTPAuthMode = 1"),
            std::string::npos);
  EXPECT_TRUE(RetryTaskWaits());
}

TEST_F(HttpServerTest, ProtectedDocumentsAskForTheUsersCredentialsUnlessTheModeIsMinusOne) {
  const std::string xml = "<QV7Query><QV7CMD CMD=\"Do\" id=\"1\"/></QV7Query>";
  const std::string api = "/qv7api/v0/xmlinterface.xml";
  struct TCase {
    int mode;
    std::string path, credentials;
    int status;
  };
  const TCase cases[] = {
      {0, api, "", 401},
      {0, api, BasicAuth("alice:wrong"), 401},
      {0, api, BasicAuth("bob:s3cret:x"), 401},
      {0, api, BasicAuth("alice:s3cret:x"), 200},  // the password holds a colon
      {0, api, BasicAuth("alice:s3cret:x"), 200},  // verified before: the same answer
      {0, "/techData.xml", "", 401},
      {0, "/SNAPSHOT", "", 401},
      {0, "/webgui/index.htm", "", 200},
      {1, api, "", 401},
      {1, api, BasicAuth("alice:s3cret:x"), 200},
      {-1, api, "", 200},
      {-1, "/techData.xml", "", 200},
  };
  int mode = 99;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " " + c.path + " " + c.credentials);
    if (c.mode != mode) {
      StopServer();
      InitModule();
      mode = c.mode;
      ASSERT_TRUE(Start(kPlain, mode));
    }
    const TReply r = Ask(Request(c.path == api ? "POST" : "GET", c.path, c.credentials, c.path == api ? xml : ""));
    EXPECT_EQ(r.Status, c.status);
    if (c.status == 401) {
      EXPECT_EQ(r.Header("WWW-Authenticate"), "Basic realm=\"Quorvel printer server\"");
      EXPECT_EQ(r.Header("X-Quorvel-Version"), GetProgramVersion());
    }
  }
}

TEST_F(HttpServerTest, TheUsersFileIsReadAgainWhenItChanges) {
  ASSERT_TRUE(Start());
  const std::string req = Request("POST", "/qv7api/v0/xmlinterface.xml", BasicAuth("carol:pw"), "<QV7Query/>");
  EXPECT_EQ(Ask(req).Status, 401);
  Dir.Write("users", "# operators\n" + THTTPBasicAuth::MakeUserLine("carol", "pw", 1000) + "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Ask(req).Status, 200);
  Dir.Write("users", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Ask(req).Status, 401);  // a user taken out is out, verified or not
}

// ---- TLS -----------------------------------------------------------------------------------

// Whether openssl s_client completes a handshake with the server using the given version switch.
bool Handshakes(int port, const std::string& version) {
  const std::string cmd = "openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " + version +
                          " -cipher DEFAULT:@SECLEVEL=0 </dev/null >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

TEST_F(HttpServerTest, EachTLSMinimumOffersTheVersionsOfTheTable) {
  if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl installed";
  struct TCase {
    std::string value;
    bool old;
    std::vector<std::string> accepted, refused;
  };
  const TCase cases[] = {
      {"", false, {"-tls1_2", "-tls1_3"}, {"-tls1", "-tls1_1"}},
      {"ssl3", false, {"-tls1_2"}, {"-tls1", "-tls1_1"}},
      {"TLS10", false, {"-tls1", "-tls1_1", "-tls1_2"}, {}},
      {"tls11", false, {"-tls1_1", "-tls1_3"}, {"-tls1"}},
      {" tls12 ", false, {"-tls1_2", "-tls1_3"}, {"-tls1_1"}},
      {"tls13", false, {"-tls1_3"}, {"-tls1_2"}},
      // The older handler offers nothing above TLS 1.2, unless "tls13" asks for the newer one.
      {"", true, {"-tls1_2"}, {"-tls1_3", "-tls1_1"}},
      {"Tls13", true, {"-tls1_3"}, {"-tls1_2"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("\"" + c.value + "\"" + (c.old ? " older handler" : ""));
    InitModule();
    ASSERT_TRUE(Start(c.old ? kHTTPFlagOldSSL : 0, 0, c.value));
    for (const std::string& v : c.accepted) EXPECT_TRUE(Handshakes(Port, v)) << v;
    for (const std::string& v : c.refused) EXPECT_FALSE(Handshakes(Port, v)) << v;
    StopServer();
  }
  // A warning, at that level in the log.
  EXPECT_EQ(Log->Count(" WARNING: [Config] TLSVersionMinimum="), 2);
  EXPECT_EQ(Log->Count("lets the HTTPS server's clients use TLS versions that are no longer safe"), 2);
}

TEST_F(HttpServerTest, ABadTLSMinimumFailsTheSwitchAndLeavesTheRetry) {
  EXPECT_FALSE(Start(0, 0, "ssl2"));
  EXPECT_NE(Log->Get().find("Bad ini parameter TLSVersionMinimum value \"ssl2\""), std::string::npos);
  EXPECT_NE(Log->Get().find("HTTP server init fail: ( IP = 127.0.0.1 Port = "), std::string::npos);
  EXPECT_TRUE(RetryTaskWaits());
}

TEST_F(HttpServerTest, TheDefaultKeyIsMadeOnceAndTheUsersKeyWins) {
  const std::string keys = Dir.File("httpKeys");
  ASSERT_TRUE(Start(0));
  const std::string made = test::ReadFile(keys + "/default.pem");
  EXPECT_NE(made.find("-----BEGIN ENCRYPTED PRIVATE KEY-----"), std::string::npos);
  EXPECT_NE(made.find("-----BEGIN CERTIFICATE-----"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((keys + "/default.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(Handshakes(Port, "-tls1_2"));
  StopServer();

  InitModule();
  ASSERT_TRUE(Start(0));
  EXPECT_EQ(test::ReadFile(keys + "/default.pem"), made);  // kept: clients that trusted it go on trusting it
  StopServer();

  // A user's key file holding its key and certificate is taken instead.
  ASSERT_TRUE(GenerateHTTPKeyFile(keys + "/mylocal.pem", kHTTPDefaultPassPhrase));
  InitModule();
  ASSERT_TRUE(Start(0));
  const std::string cmd = "openssl s_client -connect 127.0.0.1:" + std::to_string(Port) +
                          " -showcerts </dev/null 2>/dev/null | openssl x509 -noout -fingerprint > " +
                          Dir.File("served");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string mine =
      "openssl x509 -in " + keys + "/mylocal.pem -noout -fingerprint > " + Dir.File("mine");
  ASSERT_EQ(std::system(mine.c_str()), 0);
  EXPECT_EQ(test::ReadFile(Dir.File("served")), test::ReadFile(Dir.File("mine")));
}

TEST_F(HttpServerTest, WithoutAKeyFileTheServerStaysOffWithoutRetry) {
  Dir.Write("httpKeys", "not a folder");
  EXPECT_FALSE(Start(0));
  EXPECT_EQ(ActivePort, 0);
  EXPECT_NE(Log->Get().find("HTTP server init fail: Unable to save SSL keys/cert data file"), std::string::npos);
  EXPECT_FALSE(RetryTaskWaits());
  EXPECT_NE(Log->Get().find("Tqv7HTTPServer.SwitchServerMode: ResetExtConnectCallback"), std::string::npos);
  // Plain HTTP needs no key and makes no key folder.
  StopServer();
  std::filesystem::remove(Dir.File("httpKeys"));
  InitModule();
  EXPECT_TRUE(Start(kPlain));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("httpKeys")));
}

TEST_F(HttpServerTest, TheXmlApiAnswersOverHttpsWithTheArrivalTime) {
  ASSERT_TRUE(Start(0, -1));
  const std::string cmd = "curl -sk -D " + Dir.File("headers") + " -o " + Dir.File("body") +
                          " --data '<QV7Query><QV7CMD CMD=\"Do\" id=\"7\"/></QV7Query>' https://127.0.0.1:" +
                          std::to_string(Port) + "/qv7api/v0/xmlinterface.xml";
  if (std::system("command -v curl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no curl installed";
  WhilePumping([&] { EXPECT_EQ(std::system(cmd.c_str()), 0); });
  const std::string body = test::ReadFile(Dir.File("body"));
  EXPECT_NE(body.find("<QV7QueryResult"), std::string::npos) << body;
  EXPECT_NE(body.find("ArrivalDateTime=\""), std::string::npos) << body;
  EXPECT_NE(test::ReadFile(Dir.File("headers")).find("X-Quorvel-Version: " + GetProgramVersion()), std::string::npos);
}

// ---- limits ----------------------------------------------------------------------------------

class HttpLimitsTest : public HttpServerTest {
 protected:
  // Whether a new connection from the address is served within a few seconds
  // (a closed connection gives its place back once the server has seen the close).
  bool ServedFrom(const char* from) {
    for (int tries = 0; tries < 50; ++tries) {
      TReply r;
      WhilePumping([&] {
        TClientConn c(ActivePort, from);
        r = c.Exchange(Request("GET", "/webgui/index.htm"), 2000);
      });
      if (r.Status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

TEST_F(HttpLimitsTest, OneAddressTakesNoMoreThanItsShareAndTheOthersAreServed) {
  THTTPLimits limits;
  limits.MaxConnections = 6;  // three of one address
  InitModule(false, limits);
  ASSERT_TRUE(Start());
  std::vector<std::unique_ptr<TClientConn>> flood;
  for (int i = 0; i < 8; ++i) flood.push_back(std::make_unique<TClientConn>(ActivePort, "127.0.0.1"));
  // Three wait for their request; the rest are closed at once.
  int closed = 0;
  for (auto& c : flood) closed += c->ClosedByPeer(300) ? 1 : 0;
  EXPECT_EQ(closed, 5);
  EXPECT_TRUE(ServedFrom("127.0.0.2"));
  EXPECT_NE(Log->Get().find("at most 6 connections at once, 3 of one address"), std::string::npos) << Log->Get();
  flood.clear();
  EXPECT_TRUE(ServedFrom("127.0.0.1"));
}

// The process out of descriptors when a connection comes: with none left
// the connection waits in the queue, with one (its socket, but not its own
// I/O context) it is dropped; either way the listener goes on, and serves
// once descriptors are there again.
TEST_F(HttpLimitsTest, TheListenerOutlastsARunOutOfDescriptors) {
  // The dynamic-type check opens a pipe to read each object type it meets
  // for the first time; with no descriptor left it reports every such
  // object as of no valid type, so the run out of descriptors cannot be
  // made in a process it checks.
  if (__ubsan_vptr_type_cache != nullptr)
    GTEST_SKIP() << "the sanitizer's dynamic-type check needs descriptors of its own";
  // No users file: its watch opens the file twice a second, a descriptor
  // that could come and go between the count below and the connection.
  UsersFile.clear();
  InitModule();
  ASSERT_TRUE(Start());
  // The descriptors open now; a connection served before closes its own on
  // the server's side a moment after the client, and one of those freed
  // after the limit is set would leave room the case does not expect.
  auto openDescriptors = [] {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  // One request first, so that every thread of the server has started (a
  // thread's start opens descriptors of its own for a moment), and the count
  // taken once it has stayed the same for a quarter of a second, the
  // request's own thread ended.
  EXPECT_EQ(Ask(Request("GET", "/webgui/index.htm")).Status, 200);
  size_t baseline = openDescriptors();
  for (int same = 0, tries = 0; same < 5 && tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const size_t now = openDescriptors();
    same = now == baseline ? same + 1 : 0;
    baseline = now;
  }
  for (int spare : {0, 1}) {
    SCOPED_TRACE(spare);
    for (int tries = 0; tries < 100 && openDescriptors() > baseline; ++tries)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const int lowest = open("/dev/null", O_RDONLY | O_CLOEXEC);  // the number the next descriptor gets
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest + spare);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    const sockaddr_in a = Loopback(ActivePort);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    const std::string request = Request("GET", "/webgui/index.htm");
    const bool sent = connected && send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    // What the server does meanwhile: close it (waited for), or nothing (a
    // moment given to it).
    pollfd p{fd, POLLIN, 0};
    const bool answered = poll(&p, 1, spare == 0 ? 300 : 10000) > 0;
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_TRUE(sent);
    if (spare == 0) {
      // The connection waited in the queue and is served now.
      EXPECT_FALSE(answered);
      ASSERT_EQ(poll(&p, 1, 10000), 1);
      char buf[16] = {};
      EXPECT_GT(recv(fd, buf, sizeof buf - 1, 0), 0);
      EXPECT_EQ(std::string(buf).rfind("HTTP/1.1 200", 0), 0u) << buf;
    } else {
      char c;
      EXPECT_TRUE(answered && recv(fd, &c, 1, 0) <= 0);  // dropped unanswered
    }
    close(fd);
    EXPECT_EQ(Ask(Request("GET", "/webgui/index.htm")).Status, 200);
  }
}

TEST_F(HttpLimitsTest, AHeaderThatDoesNotComeInTimeEndsTheConnectionAnIdleOneWaits) {
  THTTPLimits limits;
  limits.HeaderTimeoutMs = 300;
  InitModule(false, limits);
  ASSERT_TRUE(Start());
  // Silent, or a header that stops half-way: closed at the header time.
  TClientConn silent(ActivePort), slow(ActivePort);
  ASSERT_TRUE(slow.Send("GET /webgui/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "));
  EXPECT_TRUE(silent.ClosedByPeer(10000));
  EXPECT_TRUE(slow.ClosedByPeer(10000));
  // Between requests a kept connection has the keep-alive time.
  TClientConn kept(ActivePort);
  EXPECT_EQ(Ask(kept, Request("GET", "/webgui/index.htm")).Status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(Ask(kept, Request("GET", "/webgui/index.htm")).Status, 200);
}

TEST_F(HttpLimitsTest, BodiesAreJudgedOnTheHeaderAndChunkLinesAreBounded) {
  ASSERT_TRUE(Start(kPlain, 0));
  const std::string api = "POST /qv7api/v0/xmlinterface.xml HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  struct TCase {
    std::string head;  // sent without the body it announces
    int status;
  };
  const TCase cases[] = {
      {api + "Content-Length: 62914560\r\n\r\n", 401},
      {api + BasicAuth("alice:nope") + "Content-Length: 62914560\r\n\r\n", 401},
      {api + BasicAuth("alice:s3cret:x") + "Content-Length: 67108865\r\n\r\n", 413},
      {"POST /webgui/index.htm HTTP/1.1\r\nContent-Length: 1048576\r\n\r\n", 413},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.head);
    TClientConn conn(ActivePort);
    EXPECT_EQ(Ask(conn, c.head).Status, c.status);
    EXPECT_TRUE(conn.ClosedByPeer());  // the body announced is never read
  }
  // A refused request without a body leaves the connection kept.
  TClientConn kept(ActivePort);
  EXPECT_EQ(Ask(kept, Request("GET", "/techData.xml")).Status, 401);
  EXPECT_EQ(Ask(kept, Request("GET", "/webgui/index.htm")).Status, 200);
  // A chunk's extension, or trailers, longer than the reader holds: 400, not
  // an ever-growing buffer.
  const std::string chunked = "POST /webgui/index.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string longLine = std::string(100 << 10, 'e');
  for (const std::string& body : {"5;" + longLine + "\r\nhello\r\n0\r\n\r\n",
                                  "5\r\nhello\r\n0\r\nX-T: " + longLine + "\r\n\r\n"}) {
    TClientConn conn(ActivePort);
    const TReply r = Ask(conn, chunked + body);
    EXPECT_EQ(r.Status, 400) << r.Body;
  }
  // Short ones are taken.
  TClientConn conn(ActivePort);
  EXPECT_EQ(Ask(conn, chunked + "5;a=b\r\nhello\r\n0\r\nX-T: 1\r\n\r\n").Status, 200);
}

TEST_F(HttpLimitsTest, PlainHttpOnTheTlsPortIsToldToUseHttps) {
  ASSERT_TRUE(Start(0));
  TClientConn conn(ActivePort);
  const TReply r = Ask(conn, Request("GET", "/webgui/index.htm"));
  EXPECT_EQ(r.Status, 400);
  EXPECT_EQ(r.Body, kHTTPSRequiredText);
  EXPECT_TRUE(conn.ClosedByPeer());
}

}  // namespace
}  // namespace qv::httptest
