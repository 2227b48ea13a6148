// The authentication rounds of a request: a server that answers 401 with a
// basic challenge gets the credentials again, as often as maxauthretries
// (3 unless given) allows. Real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "script/httpfuncs.h"
#include "script/httpobj.h"
#include "script/httpserver.h"

namespace qv {
namespace {
namespace httpauth_test {

using testing::THttpTestReply;
using testing::THttpTestRequest;
using testing::THttpTestServer;

// Refuses the first `refusals` requests with a challenge of `scheme`.
class TRefusingServer {
 public:
  TRefusingServer()
      : Server([this](const THttpTestRequest& r) -> THttpTestReply {
          std::lock_guard<std::mutex> g(Lock);
          if (Seen++ < Refusals) return {401, "who are you", "", {{"WWW-Authenticate", Scheme + " realm=\"q\""}}};
          return {200, "in as " + r.Header("Authorization"), "", {}};
        }) {}
  void Reset(int refusals, const std::string& scheme) {
    std::lock_guard<std::mutex> g(Lock);
    Refusals = refusals;
    Scheme = scheme;
    Seen = 0;
  }
  std::mutex Lock;
  std::atomic<int> Seen{0};
  int Refusals = 0;
  std::string Scheme;
  THttpTestServer Server;
};

TEST(ScriptHttpAuth, ChallengesAreAnsweredAsOftenAsAllowed) {
  TRefusingServer s;
  struct TCase {
    std::string Attributes;  // of the HTTP element
    int Refusals;
    std::string Scheme;
    int32_t Status;
    int Requests;
  } cases[] = {
      {"username='u' password='p'", 2, "Basic", 200, 3},  // three rounds by default
      {"username='u' password='p'", 4, "Basic", 401, 4},
      {"username='u' password='p' maxauthretries='5'", 5, "Basic", 200, 6},
      {"username='u' password='p' maxauthretries='1'", 2, "Basic", 401, 2},
      {"username='u' password='p' maxauthretries='0'", 1, "Basic", 401, 1},
      {"maxauthretries='3'", 1, "Basic", 401, 1},                               // no credentials to send
      {"username='u' password='p' maxauthretries='3'", 1, "Bearer", 401, 1},  // not a basic challenge
  };
  for (const TCase& c : cases) {
    s.Reset(c.Refusals, c.Scheme);
    std::string body;
    EXPECT_EQ(ExecuteHTTPRequestXML("<HTTP method='GET' url='" + s.Server.Url("/a") + "' " + c.Attributes + "/>", body),
              c.Status)
        << c.Attributes << " " << c.Refusals;
    EXPECT_EQ(s.Seen, c.Requests) << c.Attributes << " " << c.Refusals;
    if (c.Status == 200) {
      EXPECT_EQ(body, "in as Basic dTpw");
    }
    if (c.Status == 401) {
      EXPECT_EQ(LastHttpError(), "who are you");
    }
  }

  // The script object's setting, and credentials in the URL of HttpGet.
  TQVHTTP http;
  http.SetUserName("u");
  http.SetPassword("p");
  http.SetMaxAuthRetries(1);
  std::string text;
  s.Reset(1, "Basic");
  EXPECT_EQ(http.Get(s.Server.Url("/o"), text), 200);
  EXPECT_EQ(s.Seen, 2);
  s.Reset(2, "Basic");
  EXPECT_EQ(http.Get(s.Server.Url("/o"), text), 401);
  EXPECT_EQ(s.Seen, 2);
  s.Reset(3, "basic");
  EXPECT_EQ(HttpGet("http://u:p@127.0.0.1:" + std::to_string(s.Server.Port()) + "/g", text), 0);
  EXPECT_EQ(text, "in as Basic dTpw");
  EXPECT_EQ(s.Seen, 4);
}

}  // namespace httpauth_test
}  // namespace
}  // namespace qv
