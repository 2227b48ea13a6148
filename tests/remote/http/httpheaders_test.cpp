// The header of an answer holds the fields the program makes and no other,
// whatever text reaches it: a charset of the reference data that is no
// token is not used (and said once), and no value, whatever its source,
// ends its field with a line end of its own.
#include <set>
#include <string>
#include <vector>

#include "remote/http/http_fixture.h"
#include "remote/http/httppipeline.h"
#include "remote/http/httptypes.h"

namespace qv::httptest {
namespace {

// The header's field names, in lower case.
std::set<std::string> FieldNames(const TReply& reply) {
  std::set<std::string> names;
  for (const auto& [name, value] : reply.Headers) names.insert(LowerCase(name));
  return names;
}

const std::set<std::string> kStatusPageFields = {"content-type", "x-quorvel-version", "content-length", "keep-alive",
                                                 "connection"};

bool Within(const std::set<std::string>& names, const std::set<std::string>& allowed) {
  for (const std::string& n : names)
    if (!allowed.count(n)) return false;
  return true;
}

TEST_F(HttpServerTest, TheStatusPageNamesOnlyACharsetThatIsAToken) {
  struct TCase {
    std::string charset;
    std::string contentType;
  } cases[] = {
      {"windows-1251", "text/html; charset=windows-1251"},
      {"utf-8\r\nSet-Cookie: injected=1", "text/html"},
      {"utf-8\nSet-Cookie: injected=2", "text/html"},
      {"utf-8\rX-Forged: 3", "text/html"},
      {std::string("utf-8\0Set-Cookie: injected=4", 28), "text/html"},
      {"utf-8; format=flowed", "text/html"},
      {"\"utf-8\"", "text/html"},
      {"UTF-8", "text/html; charset=UTF-8"},
      {"", "text/html"},
  };
  ASSERT_TRUE(Start(kPlain, -1));
  Tqv7HTTPServer* server = tqv7HTTPInitializer::Server();
  for (const TCase& c : cases) {
    SCOPED_TRACE(LogLineText(c.charset));
    server->SetCharset(c.charset);
    const TReply reply = Ask(Request("GET", "/nothing"));
    EXPECT_EQ(reply.Status, 200);
    EXPECT_EQ(reply.Header("Content-Type"), c.contentType);
    EXPECT_TRUE(Within(FieldNames(reply), kStatusPageFields)) << reply.Header("Set-Cookie");
    EXPECT_NE(reply.Body.find("<HTML>"), std::string::npos) << reply.Body.substr(0, 200);
  }
  // Each refused charset is said once, the value's line ends shown, not
  // written: the same value again says nothing more.
  EXPECT_EQ(Log->Count("charset of system parameter 301"), 6) << Log->Get();
  server->SetCharset("utf-8\r\nSet-Cookie: injected=1");
  server->SetCharset("utf-8\r\nSet-Cookie: injected=1");
  EXPECT_EQ(Log->Count("charset of system parameter 301"), 7);
  EXPECT_EQ(Log->Count("\"utf-8\\r\\nSet-Cookie: injected=1\""), 2);
}

// A handler whose every header text carries a line end or a NUL byte.
class TForgingManager : public TCountedIntf<IHTTPContentManager> {
 public:
  bool Process(THTTPRequestInfo&, THTTPResponseInfo& response) override {
    response.StatusText = "Fine\r\nSet-Cookie: a=1";
    response.ContentType = "text/plain\r\nSet-Cookie: b=2";
    response.Charset = "x\nSet-Cookie: c=3";
    response.ContentEncoding = std::string("identity\0\r\nSet-Cookie: d=4", 26);
    response.CustomHeaders.emplace_back("X-Note", "one\r\n\r\n<html>smuggled</html>");
    response.CustomHeaders.emplace_back("X-Bad\r\nSet-Cookie", "e=5");
    response.AuthRealm = "realm\"\r\nSet-Cookie: f=6";
    response.ContentStream = "the body";
    return true;
  }
};

TEST_F(HttpServerTest, NoHeaderValueEndsItsFieldWhateverItsSource) {
  ClearHTTPRegistries();
  RegisterHTTPContentManager(TIntfPtr<IHTTPContentManager>(new TForgingManager));
  ASSERT_TRUE(Start(kPlain, -1));
  const TReply reply = Ask(Request("GET", "/anything", "Connection: close\r\n"));
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Reason, "Fine  Set-Cookie: a=1");
  EXPECT_EQ(reply.Header("Content-Type"), "text/plain  Set-Cookie: b=2; charset=x Set-Cookie: c=3");
  EXPECT_EQ(reply.Header("Content-Encoding"), "identity   Set-Cookie: d=4");
  EXPECT_EQ(reply.Header("X-Note"), "one    <html>smuggled</html>");
  EXPECT_EQ(reply.Header("WWW-Authenticate"), "Basic realm=\"realm\"  Set-Cookie: f=6\"");
  EXPECT_EQ(reply.Body, "the body");
  EXPECT_TRUE(Within(FieldNames(reply), {"content-type", "content-encoding", "x-quorvel-version", "x-note",
                                         "www-authenticate", "content-length", "connection"}))
      << reply.Header("Set-Cookie");
}

TEST(HttpFieldText, TokensAndFieldValues) {
  for (const char* token : {"utf-8", "windows-1251", "ISO_8859-1", "x!#$%&'*+-.^_`|~9"}) EXPECT_TRUE(IsHTTPToken(token)) << token;
  for (const char* other : {"", "utf 8", "utf-8;", "\"utf-8\"", "a\tb", "a\r\nb", "caf\xC3\xA9", "a/b", "a=b", "(a)"})
    EXPECT_FALSE(IsHTTPToken(other)) << LogLineText(other);
  EXPECT_EQ(HTTPFieldValue(std::string("a\r\nb\0c\x7F" "d\te\x01", 11)), "a  b c d\te ");
  EXPECT_EQ(HTTPFieldValue("caf\xC3\xA9 \"ok\""), "caf\xC3\xA9 \"ok\"");
}

}  // namespace
}  // namespace qv::httptest
