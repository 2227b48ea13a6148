// HTTP requests that libraries describe in XML, against real HTTP and HTTPS
// servers on 127.0.0.1: the request document and its failures, the methods,
// bodies, headers and proxy, error statuses, TLS verification, the answer's
// log with its secrets masked, and the UTF-16 interface libraries call.
#include "devices/xmlhttp.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/lang/langconv.h"
#include "base/text/base64.h"
#include "devices/prtman.h"
#include "httpclient/httpclient.h"
#include "platform/clock.h"
#include "script/httpserver.h"

namespace qv {
namespace {
namespace httpxml {

using ::qv::testing::THttpTestReply;
using ::qv::testing::THttpTestRequest;
using ::qv::testing::THttpTestServer;
using ::qv::xmlhttp::Tqv7HTTPClient;

// The client as the callback object holds it: created counted, released at
// the end.
struct TClient {
  TClient() : Intf(xmlhttp::CreateHttpClientIntf()) {}
  ~TClient() { Intf->Release(); }
  std::string Run(const std::string& request) { return static_cast<Tqv7HTTPClient*>(Intf)->Execute(request); }
  iQv7HttpClientInterface* Intf;
};

struct TAnswer {
  explicit TAnswer(const std::string& text) : Text(text) {
    // Line ends as written: the log lines keep their "\r\n".
    Parsed = bool(Doc.load_string(text.c_str(), pugi::parse_default & ~pugi::parse_eol));
    Root = Doc.child("HttpResponse");
  }
  std::string Attr(const char* name) const { return Root.attribute(name).value(); }
  std::string ErrorInfo() const { return Root.child("Error").attribute("errorInfo").value(); }
  bool HasDetails() const { return bool(Root.child("Error").attribute("errorDetails")); }
  std::string Body() const { return Root.child("Body").text().get(); }
  std::string Header(const char* key) const {
    for (pugi::xml_node h : Root.child("Headers").children("Header"))
      if (std::string(h.attribute("key").value()) == key) return h.attribute("value").value();
    return "(none)";
  }
  std::vector<std::string> Logs() const {
    std::vector<std::string> out;
    for (pugi::xml_node l : Root.child("Logs").children("Log")) out.emplace_back(l.text().get());
    return out;
  }
  std::string Text;
  pugi::xml_document Doc;
  pugi::xml_node Root;
  bool Parsed = false;
};

std::string Info(const std::string& method, const std::string& url, const std::string& more = "") {
  return "<RequestInfo method=\"" + method + "\" url=\"" + url + "\"" + more + "/>";
}

TEST(HttpRequestsInXml, BadRequestDocumentsGiveTheErrorAnswer) {
  struct TCase {
    std::string Request, Info;
    bool Details;
  } cases[] = {
      {"<r/>", "Tag 'RequestInfo' not found", false},
      {"<r>" + Info("TRACE", "http://127.0.0.1/") + "</r>", "Method 'TRACE' not supported", false},
      {"<r>" + Info("GET", " ") + "</r>", "Empty target url", false},
      {"<r><RequestInfo url=\"http://127.0.0.1/\"/></r>", "Method '' not supported", false},
      // The proxy is read before the request itself.
      {"<r><ProxyParams address=\"\" port=\"8080\"/></r>", "Proxy address is empty", false},
      {"<r><ProxyParams address=\"p\" port=\"0\"/>" + Info("GET", "http://h/") + "</r>", "Proxy port has wrong value", false},
      {"<r><ProxyParams address=\"p\" port=\"x\"/></r>", "Proxy port has wrong value", false},
      {"<r><ProxyParams address=\"p\"/></r>", "Proxy port has wrong value", false},
      {"<r", "Parse xml: unhandled error", true},
      {"", "Parse xml: unhandled error", true},
      {"<r>" + Info("POST", "http://h/") + "<RequestBody>a*b=</RequestBody></r>", "Read params: unhandled error", true},
      {"<r>" + Info("GET", "http://h/", " readTimeout=\"soon\"") + "</r>", "Read params: unhandled error", true},
      {"<r><CustomHeaders><Header value=\"v\"/></CustomHeaders></r>", "Read params: unhandled error", true},
  };
  TClient client;
  for (const TCase& c : cases) {
    TAnswer a(client.Run(c.Request));
    ASSERT_TRUE(a.Parsed) << a.Text;
    EXPECT_EQ(a.Text.rfind("<?xml version=\"1.0\" encoding=\"utf-8\"?><HttpResponse><Error ", 0), 0u) << a.Text;
    EXPECT_EQ(a.ErrorInfo(), c.Info) << c.Request;
    EXPECT_EQ(a.HasDetails(), c.Details) << c.Request;
  }
}

TEST(HttpRequestsInXml, MethodsBodiesAndHeadersReachTheServer) {
  THttpTestServer server([](const THttpTestRequest& r) { return THttpTestReply{200, r.Method == "HEAD" ? "" : "ok"}; });
  TClient client;
  struct TCase {
    const char* Method;  // as the document writes it
    const char* Sent;
    bool WithBody;
  } cases[] = {{"get", "GET", false},   {"Post", "POST", true},     {"PUT", "PUT", true},
               {"patch", "PATCH", true}, {"DELETE", "DELETE", false}, {"HEAD", "HEAD", false}};
  for (const TCase& c : cases) {
    std::string body = c.WithBody ? "<RequestBody>\n  aGVsbG8g\n  d29ybGQ=\n</RequestBody>" : "";
    TAnswer a(client.Run("<q>" + Info(c.Method, server.Url("/p?x=1"), " contentType=\"text/plain\"") + body +
                         "<CustomHeaders><Header key=\"X-One\" value=\"1\"/><Other/>"
                         "<Header key=\"X-Two\" value=\"\"/></CustomHeaders></q>"));
    THttpTestRequest got = server.Requests().back();
    EXPECT_EQ(got.Method, c.Sent);
    EXPECT_EQ(got.Path, "/p?x=1");
    EXPECT_EQ(got.Body, c.WithBody ? "hello world" : "");
    EXPECT_EQ(got.Header("X-One"), "1");
    EXPECT_EQ(got.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.Attr("responseCode"), "200") << a.Text;
    EXPECT_FALSE(a.Root.attribute("errroMessage")) << a.Text;
    EXPECT_EQ(a.Attr("id").size(), 38u);
    EXPECT_EQ(a.Body(), std::string(c.Sent) == "HEAD" ? "" : "b2s=") << c.Method;
    EXPECT_EQ(a.Header("Connection"), "close");
    EXPECT_FALSE(a.Root.child("Logs")) << "no log was asked for";
  }
  EXPECT_EQ(server.Requests().size(), std::size(cases));
}

TEST(HttpRequestsInXml, ErrorStatusesAndEmptyBodies) {
  THttpTestServer server([](const THttpTestRequest& r) {
    if (r.Path == "/missing") return THttpTestReply{404, "nope"};
    if (r.Path == "/moved") return THttpTestReply{302, "", "/elsewhere"};
    return THttpTestReply{200, ""};
  });
  TClient client;
  TAnswer missing(client.Run("<q>" + Info("GET", server.Url("/missing")) + "</q>"));
  EXPECT_EQ(missing.Attr("responseCode"), "404");
  EXPECT_EQ(missing.Body(), "bm9wZQ==");
  EXPECT_EQ(missing.Attr("errroMessage"), "HTTP/1.1 404 X");
  EXPECT_FALSE(missing.Root.child("Error"));
  // A redirect is not followed: the answer is the server's.
  TAnswer moved(client.Run("<q>" + Info("GET", server.Url("/moved")) + "</q>"));
  EXPECT_EQ(moved.Attr("responseCode"), "302");
  EXPECT_EQ(moved.Header("Location"), "/elsewhere");
  EXPECT_EQ(server.Requests().size(), 2u);
  TAnswer empty(client.Run("<q>" + Info("GET", server.Url("/empty")) + "</q>"));
  EXPECT_EQ(empty.Attr("responseCode"), "200");
  ASSERT_TRUE(empty.Root.child("Body")) << empty.Text;
  EXPECT_EQ(empty.Body(), "");
  EXPECT_FALSE(empty.Root.child("Body").first_child()) << empty.Text;
}

TEST(HttpRequestsInXml, HttpsVerifiesTheServerAndOnlyTheSettingTrustsIt) {
  THttpTestServer server([](const THttpTestRequest&) { return THttpTestReply{200, "secure"}; }, true);
  THttpSettings saved = HttpClientSettings();
  TClient client;
  std::string request = "<q>" + Info("GET", server.Url("/")) + "</q>";
  HttpClientSettings().CAFile.clear();
  HttpClientSettings().InsecureTLS = false;
  TAnswer unknown(client.Run(request));
  EXPECT_EQ(unknown.Attr("responseCode"), "-1");
  EXPECT_NE(unknown.Attr("errroMessage").find("certificate"), std::string::npos) << unknown.Text;
  EXPECT_EQ(unknown.Body(), "");
  EXPECT_TRUE(server.Requests().empty());
  HttpClientSettings().CAFile = server.CertFile();
  TAnswer known(client.Run(request));
  EXPECT_EQ(known.Attr("responseCode"), "200") << known.Text;
  EXPECT_EQ(known.Body(), Base64Encode("secure"));
  HttpClientSettings() = saved;
}

TEST(HttpRequestsInXml, TheLogShowsTheExchangeWithoutItsSecrets) {
  platform::TScopedManualClock clock(1000000, 46000.5);  // 2025-12-09 12:00
  THttpTestServer server([](const THttpTestRequest&) { return THttpTestReply{500, "fail"}; });
  TClient client;
  TAnswer a(client.Run("<q><Log needLog=\"true\"/>" + Info("GET", "http://user:pw1@127.0.0.1:" + std::to_string(server.Port()) + "/x") +
                       "<CustomHeaders><Header key=\"Authorization\" value=\"Basic c2VjcmV0\"/>"
                       "<Header key=\"cookie\" value=\"sid=42\"/><Header key=\"X-Plain\" value=\"seen\"/>"
                       "</CustomHeaders></q>"));
  std::vector<std::string> logs = a.Logs();
  ASSERT_EQ(logs.size(), 2u) << a.Text;
  const std::string id = a.Attr("id");
  EXPECT_EQ(logs[0], "09.12 12:00:00 Qv http request id=" + id + " method=GET \r\nURL: http://user:*****@127.0.0.1:" +
                         std::to_string(server.Port()) +
                         "/x \r\nheaders:\r\nAuthorization: *****\r\ncookie: *****\r\nX-Plain: seen");
  EXPECT_EQ(logs[1].rfind("09.12 12:00:00 Qv http response with error: id=" + id + " responseCode=500 \r\nheaders:", 0), 0u)
      << logs[1];
  EXPECT_NE(logs[1].find(" \r\nbody: fail \r\nerror message: HTTP/1.1 500 X"), std::string::npos) << logs[1];
  // The server still got the secrets: only the log hides them.
  EXPECT_EQ(server.Requests().back().Header("Authorization"), "Basic c2VjcmV0");
  for (const char* secret : {"c2VjcmV0", "sid=42", "pw1"}) EXPECT_EQ(a.Text.find(secret), std::string::npos) << secret;
}

TEST(HttpRequestsInXml, ThroughAProxyWithAndWithoutBasicAuthentication) {
  THttpTestServer proxy([](const THttpTestRequest&) { return THttpTestReply{200, "via proxy"}; });
  TClient client;
  for (bool basic : {true, false}) {
    TAnswer a(client.Run("<q><Log needLog=\"1\"/><ProxyParams address=\"127.0.0.1\" port=\"" + std::to_string(proxy.Port()) +
                         "\" login=\"pu\" password=\"pp-secret\" basicAuthentication=\"" + (basic ? "true" : "false") +
                         "\"/>" + Info("GET", "http://example.invalid/a") + "</q>"));
    EXPECT_EQ(a.Body(), Base64Encode("via proxy")) << a.Text;
    THttpTestRequest got = proxy.Requests().back();
    EXPECT_EQ(got.Path, "http://example.invalid/a");
    EXPECT_EQ(got.Header("Proxy-Authorization"), basic ? "Basic " + Base64Encode("pu:pp-secret") : "");
    EXPECT_EQ(a.Text.find("pp-secret"), std::string::npos);
  }
}

TEST(HttpRequestsInXml, TheReadTimeOutEndsAServerThatNeverAnswers) {
  testing::TSilentServer silent;
  ASSERT_NE(silent.Port(), 0);
  TClient client;
  TAnswer a(client.Run("<q>" + Info("GET", silent.Url(), " readTimeout=\"1000\"") + "</q>"));
  EXPECT_EQ(a.Attr("responseCode"), "-1") << a.Text;
  EXPECT_FALSE(a.Attr("errroMessage").empty());
}

TEST(HttpRequestsInXml, LibrariesCallWithUtf16Texts) {
  THttpTestServer server([](const THttpTestRequest&) { return THttpTestReply{200, "h\xC3\xA9llo \xFF"}; });
  TClient client;
  void* again = nullptr;
  ASSERT_EQ(client.Intf->QueryInterface(iQv7HttpClientInterface::IID, &again), kQvOk);
  EXPECT_EQ(again, client.Intf);
  client.Intf->Release();
  EXPECT_EQ(client.Intf->QueryInterface(iQV7InterfaceCallBack::IID, &again), kQvNoInterface);
  std::u16string request = u"<\u0437\u0430\u043f\u0440\u043e\u0441><Log needLog=\"true\"/>" +
                           Utf8ToWide(Info("GET", server.Url("/"))) + u"</\u0437\u0430\u043f\u0440\u043e\u0441>";
  QvWideText answer;
  for (int i = 0; i < 2; ++i) {  // one text serves both calls
    client.Intf->ExecuteRequest(request.c_str(), &answer);
    ASSERT_NE(answer.Data, nullptr);
    std::u16string text(answer.Data, static_cast<size_t>(answer.Length));
    EXPECT_EQ(answer.Data[answer.Length], u'\0');
    TAnswer a(WideToUtf8(text));
    EXPECT_EQ(a.Attr("responseCode"), "200") << a.Text;
    EXPECT_EQ(a.Body(), Base64Encode("h\xC3\xA9llo \xFF"));
    // The log shows the body decoded from UTF-8, a bad byte replaced.
    ASSERT_EQ(a.Logs().size(), 2u);
    EXPECT_NE(text.find(u"body:\r\nh\u00e9llo \uFFFD"), std::u16string::npos);
  }
  std::free(answer.Data);
  // Nothing raises into the library: a missing request is a bad document.
  QvWideText bad;
  client.Intf->ExecuteRequest(nullptr, &bad);
  EXPECT_NE(WideToUtf8(std::u16string(bad.Data, bad.Length)).find("errorInfo=\"Parse xml: unhandled error\""),
            std::string::npos);
  std::free(bad.Data);
  client.Intf->ExecuteRequest(request.c_str(), nullptr);
}

}  // namespace httpxml
}  // namespace
}  // namespace qv
