// The replication's client authorisation: the login split, the token file
// read as a table, and the token request against a real nginx over TLS with
// a CA of the test's own, basic authentication and answers of another
// server and another client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <thread>

#include "base/errors/errors.h"
#include "base/object/assertion.h"
#include "shell/shell_test_util.h"
#include "sync/uplink/dbsyncauth.h"

namespace qv {
namespace {
namespace dbsyncauth {

namespace fs = std::filesystem;

// Tells whether something accepts TCP connections on the loopback port. No TLS handshake takes
// place, so it says nothing about the certificate.
bool Listening(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A colon in first place does not split, so ":secret" is a user name as a whole with no password.
// Otherwise the first colon found counts and later ones belong to the password: "st01:pass:word"
// gives "pass:word".
TEST(DBSyncClientAuth, TheLoginSplitsAtAColonFromItsSecondCharacterOn) {
  struct {
    std::string login, user, password;
  } cases[] = {
      {"st01:secret", "st01", "secret"},
      {"st01:pass:word", "st01", "pass:word"},
      {"s:", "s", ""},
      {":secret", ":secret", ""},
      {"st01", "st01", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    auto [user, password] = SplitDBSyncLogin(c.login);
    EXPECT_EQ(user, c.user) << c.login;
    EXPECT_EQ(password.Reveal(), c.password) << c.login;
  }
}

// The user is compared without regard to case, but an exact match of server and user wins for its
// server. For CASH and ST01 that skips t-lower-client and takes t-exact, the first of two exact
// entries. OTHER is not the server asked for, so its first fitting entry, t-other, is taken
// although t-other-2 has the exact spelling. With "cash" no entry is exact, and CASH falls back to
// t-lower-client.
TEST(DBSyncClientAuth, TheTokenFileGivesTheExactEntryFirstThenOnePerServer) {
  const std::vector<TDBSyncTokenEntry> file = {
      {"CASH", "st01", "t-lower-client"}, {"CASH", "ST01", "t-exact"},   {"CASH", "ST01", "t-exact-later"},
      {"OTHER", "st01", "t-other"},        {"OTHER", "ST01", "t-other-2"}, {"THIRD", "ST02", "t-foreign"},
  };
  struct {
    const char* name;
    std::string server, user;
    std::vector<std::pair<std::string, std::string>> tokens;
  } cases[] = {
      {"exact entry first", "CASH", "ST01", {{"CASH", "t-exact"}, {"OTHER", "t-other"}}},
      {"no exact entry: first of each server", "cash", "ST01", {{"CASH", "t-lower-client"}, {"OTHER", "t-other"}}},
      {"no server", "", "st01", {{"CASH", "t-lower-client"}, {"OTHER", "t-other"}}},
      {"another client", "THIRD", "ST02", {{"THIRD", "t-foreign"}}},
      {"unknown client", "CASH", "ST09", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SelectDBSyncTokens(file, c.server, c.user), c.tokens) << c.name;
}

TEST(DBSyncClientAuth, TheSingletonIsMadeOnceAndUsedOnlyWhenMade) {
  // The singleton belongs to the whole process, so it is cleared here and again at the end;
  // otherwise the outcome would depend on which tests ran before.
  ResetDBSyncClientAuthForTest();
  test::TTempDir dir;
  const std::string ini = dir.File("morlex.ini");
  try {
    GetDBSyncClientAuth();
    FAIL();
  } catch (const EAssertionFailed& e) {
    // rfind with position 0 checks for a prefix only, leaving whatever text the assertion appends
    // open.
    EXPECT_EQ(std::string(e.what()).rfind("Using an uninitialized gDBSyncClientAuth", 0), 0u) << e.what();
  }
  // Without a configuration of its own the object takes the given default name, in upper case
  // (st01 becomes ST01), and has no server. The token file lies next to the ini file.
  InitDBSyncClientAuth(ini, std::nullopt, "st01", platform::TSecret("default-pw"));
  auto* auth = dynamic_cast<TDBSyncClientAuth*>(GetDBSyncClientAuth().Get());
  ASSERT_NE(auth, nullptr);
  EXPECT_EQ(auth->User(), "ST01");
  EXPECT_EQ(auth->Server(), "");
  EXPECT_EQ(auth->TokenFile(), dir.File("dbsyncseq.xml"));
  try {
    InitDBSyncClientAuth(ini, std::nullopt, "st01", platform::TSecret("default-pw"));
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Reinitialization of the gDBSyncClientAuth is prohibited  (", 0), 0u)
        << e.what();
  }
  ResetDBSyncClientAuthForTest();
}

// nginx on 127.0.0.1 over TLS with a certificate of a CA made here: the
// token path asks for basic authentication (ST01:secret and OTHER:secret)
// and answers the server SRV1 and the client the user's (OTHER: ST99).
class TTokenService {
 public:
  // Each early return leaves Ok false, which the fixture turns into a skipped test instead of a
  // failure.
  explicit TTokenService(const fs::path& dir) : FDir(dir) {
    if (!fs::exists("/usr/sbin/nginx") || std::system("command -v openssl >/dev/null 2>&1") != 0) return;
    const std::string d = dir.string();
    // The steps are chained with &&, so one failure fails the whole command. The certificate needs
    // the IP entry in subjectAltName because the client connects by address. The first answer is
    // written in lower case on purpose: srv1 and st01 must still match SRV1 and ST01. The chmod
    // calls let nginx workers running under another account read the files.
    const std::string make =
        "cd " + d +
        " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=QvTestCA "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign,cRLSign >/dev/null 2>&1"
        " && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1"
        " && printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext"
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 "
        "-extfile san.ext >/dev/null 2>&1"
        " && printf 'ST01:%s\\nOTHER:%s\\n' $(openssl passwd -apr1 secret) $(openssl passwd -apr1 secret) > htpasswd"
        " && mkdir answers"
        " && printf '<answer server=\"srv1\" client=\"st01\" token=\"tok-ST01\"/>' > answers/ST01.xml"
        " && printf '<answer server=\"SRV1\" client=\"ST99\" token=\"tok-99\"/>' > answers/OTHER.xml"
        " && cp ca.crt ca-bundle.crt && chmod 755 " + d + " && chmod 644 server.key htpasswd";
    if (std::system(make.c_str()) != 0) return;
    Port = test::FreePort();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before nginx is started. The alias picks the answer by the authenticated user: OTHER gets
    // answers/OTHER.xml.
    std::ofstream(dir / "nginx.conf")
        << "daemon off;\nworker_processes 1;\npid " << d << "/nginx.pid;\nerror_log " << d
        << "/error.log;\nevents { worker_connections 64; }\nhttp {\n"
        << "  log_format t '$request from=$http_from user=$remote_user';\n  access_log " << d << "/access.log t;\n"

        << "  server {\n    listen 127.0.0.1:" << Port << " ssl;\n    ssl_certificate " << d
        << "/server.crt;\n    ssl_certificate_key " << d << "/server.key;\n"
        << "    location = /qv7api/v1/dbsyncSrv/getToken {\n      auth_basic \"dbsync\";\n      auth_basic_user_file "
        << d << "/htpasswd;\n      default_type application/xml;\n"
        << "      alias " << d << "/answers/$remote_user.xml;\n    }\n"
        << "    location / { return 404; }\n  }\n}\n";
    // With "daemon off" nginx stays the direct child, so FPid is the process to signal and wait
    // for. If exec fails, _exit ends the child without running the test program's exit handlers a
    // second time.
    FPid = ::fork();
    if (FPid == 0) {
      ::execl("/usr/sbin/nginx", "nginx", "-p", d.c_str(), "-c", (d + "/nginx.conf").c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Waits up to 200 times 25 ms, five seconds in all, for the port to open. If nginx ended at
    // once, the loop runs out and Ok stays false.
    for (int i = 0; i < 200 && !Ok; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      Ok = Listening(Port);
    }
  }
  // The check matters: FPid is -1 when nothing was started, and kill with -1 would signal every
  // process the user may reach. Waiting for the child leaves no zombie and no nginx still writing
  // to the folder.
  ~TTokenService() {
    if (FPid > 0) {
      ::kill(FPid, SIGQUIT);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  // The default path is one nginx answers with 404. The token request succeeds only because
  // GetToken keeps the host and port and puts its own path in place of this one.
  std::string Url(const std::string& path = "/dbsync/Journal/?x=1") const {
    return "https://127.0.0.1:" + std::to_string(Port) + path;
  }
  bool Ok = false;
  int Port = 0;

 private:
  fs::path FDir;
  pid_t FPid = -1;
};

// Dir is declared before Service and so destroyed after it: nginx has stopped before its folder's
// object goes.
class TokenRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the possible skip, since TearDown runs after a skipped SetUp too and would
    // otherwise change to an empty path.
    FOldDir = fs::current_path();
    Service = std::make_unique<TTokenService>(fs::path(Dir.Path));
    if (!Service->Ok) GTEST_SKIP() << "no nginx or openssl here (Debian nginx-core, openssl)";
    // The suite's CA file is read from the working folder.
    fs::current_path(fs::path(Dir.Path));
  }
  void TearDown() override { fs::current_path(FOldDir); }
  // Every call makes a new object over the same ini path, which stands for a program start that
  // finds the token file of the one before. The default name and password are empty, so the login
  // can come only from the configuration.
  std::unique_ptr<TDBSyncClientAuth> Auth(const std::string& login, const std::string& server = "SRV1") {
    return std::make_unique<TDBSyncClientAuth>(Dir.File("morlex.ini"),
                                               TDBSyncAuthConf{server, platform::TSecret(login)}, "", platform::TSecret());
  }
  std::string TokenFile() { return test::ReadFile(Dir.File("dbsyncseq.xml")); }

  test::TTempDir Dir;
  std::unique_ptr<TTokenService> Service;
  fs::path FOldDir;
};

TEST_F(TokenRequest, ATokenIsAskedOnceKeptInTheCacheAndInTheFile) {
  auto auth = Auth("st01:secret");
  platform::TSecret token;
  ASSERT_TRUE(auth->GetToken(Service->Url(), "srv1", token));
  EXPECT_EQ(token, "tok-ST01");
  const std::string file = TokenFile();
  // The answer said srv1 and st01, the file holds both in upper case.
  EXPECT_NE(file.find("<token server=\"SRV1\" client=\"ST01\" token=\"tok-ST01\""), std::string::npos) << file;
  // The file holds a secret, so only its owner may read and write it. The mask compares all
  // permission bits, and any right for group or others fails the test.
  EXPECT_EQ(fs::status(Dir.File("dbsyncseq.xml")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // nginx writes its log line once the answer is out.
  std::string log;
  // Polls for up to 400 times 5 ms, two seconds. The log has to be complete before the second
  // GetToken, or a late line of the first request would look like another request.
  for (int i = 0; i < 400 && log.find("getToken") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    log = test::ReadFile(Dir.File("access.log"));
  }
  // Asked again: from the cache, no request.
  ASSERT_TRUE(auth->GetToken(Service->Url(), "SRV1", token));
  EXPECT_EQ(test::ReadFile(Dir.File("access.log")), log);
  // A new start reads it from the file.
  auto again = Auth("ST01:secret");
  // CachedToken is asked without a GetToken before it, so the value can have come only from the
  // file.
  EXPECT_EQ(again->CachedToken("srv1"), "tok-ST01");
  // The client's name goes out twice, in the From header and as the basic authentication user,
  // both in upper case although the login was given as st01.
  EXPECT_NE(log.find("GET /qv7api/v1/dbsyncSrv/getToken HTTP/1.1 from=ST01 user=ST01"), std::string::npos) << log;
}

// A token file that cannot be written (a folder stands where its new copy
// goes, which fails the write for root too): the token serves this run from
// the cache, and the warning names the file once.
TEST_F(TokenRequest, ATokenThatCannotBeKeptIsUsedAndTheFileNamed) {
  fs::create_directories(Dir.File("dbsyncseq.xml.tmp"));
  std::vector<std::string> warned;
  // The sink holds a reference to the local vector and is shared by the process, so it is taken
  // out again before the test ends.
  SetDBSyncAuthWarningSink([&warned](const std::string& text) { warned.push_back(text); });
  auto auth = Auth("st01:secret");
  platform::TSecret token;
  ASSERT_TRUE(auth->GetToken(Service->Url(), "srv1", token));
  EXPECT_EQ(token, "tok-ST01");
  EXPECT_EQ(auth->CachedToken("SRV1"), "tok-ST01");
  ASSERT_TRUE(auth->GetToken(Service->Url(), "SRV1", token));  // from the cache
  SetDBSyncAuthWarningSink(nullptr);
  // Two GetToken calls, one warning: the second is served from the cache and does not try to write
  // again. The assertion also guards the index below.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0], "The replication token of server SRV1 cannot be kept in " + Dir.File("dbsyncseq.xml") +
                           " (Cannot write " + Dir.File("dbsyncseq.xml.tmp") +
                           ": Is a directory): it is used for this run and asked for again at the next start; make "
                           "the configuration file's folder writable to the program");
  // The new content goes to the .tmp name first, so a failed write leaves nothing under the real
  // name.
  EXPECT_FALSE(fs::exists(Dir.File("dbsyncseq.xml")));
}

// A token is kept only after the answer's server and client have both been compared with those
// asked for. User OTHER passes the basic authentication, but its answer names ST99, so it is
// refused just like a wrong password.
TEST_F(TokenRequest, AnswersOfAnotherServerOrClientAndRefusalsKeepNothing) {
  struct {
    const char* name;
    std::string login, server, url, error;
  } cases[] = {
      {"another server", "ST01:secret", "SRV2", Service->Url(), "mismatched authorization token server: SRV1"},
      {"another client", "OTHER:secret", "SRV1", Service->Url(), "mismatched authorization token client: ST99"},
      {"basic refusal", "ST01:wrong", "SRV1", Service->Url(), "401"},
      {"plain HTTP", "ST01:secret", "SRV1", "http://127.0.0.1:" + std::to_string(Service->Port) + "/", "HTTPS only"},
  };
  // All cases share one folder. The check that no token file exists holds for a later case only
  // because the earlier ones left none behind.
  for (const auto& c : cases) {
    auto auth = Auth(c.login, c.server);
    platform::TSecret token;
    try {
      auth->GetToken(c.url, c.server, token);
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << c.name << ": " << e.what();
    }
    // The failed request must not fill the cache either, or the next GetToken would hand out a
    // token that was refused here.
    EXPECT_EQ(auth->CachedToken(c.server), "") << c.name;
    EXPECT_FALSE(fs::exists(Dir.File("dbsyncseq.xml"))) << c.name;
  }
}

TEST_F(TokenRequest, ARenewedTokenReplacesItsElementAndKeepsTheOthers) {
  // Each prepared element shares one attribute with the new token, the server SRV1 or the client
  // ST01, but none shares both. An update that looked at one attribute alone would overwrite one
  // of them.
  std::ofstream(Dir.File("dbsyncseq.xml"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tokens>\n  <token server=\"SRV1\" client=\"OTHER\" token=\"o\"/>\n"
         "  <token server=\"SRV9\" client=\"ST01\" token=\"nine\"/>\n</tokens>\n";
  auto auth = Auth("ST01:secret");
  EXPECT_EQ(auth->CachedToken("SRV9"), "nine");
  platform::TSecret token;
  // The file already has a token for SRV1, but of client OTHER. It must not be used for ST01, so
  // the service is asked and tok-ST01 comes back.
  ASSERT_TRUE(auth->GetToken(Service->Url(), "SRV1", token));
  const std::string file = TokenFile();
  EXPECT_NE(file.find("token server=\"SRV1\" client=\"OTHER\" token=\"o\""), std::string::npos) << file;
  EXPECT_NE(file.find("token server=\"SRV9\" client=\"ST01\" token=\"nine\""), std::string::npos) << file;
  EXPECT_NE(file.find("token server=\"SRV1\" client=\"ST01\" token=\"tok-ST01\""), std::string::npos) << file;
}

}  // namespace dbsyncauth
}  // namespace
}  // namespace qv
