// The request pipeline: routing to the content managers, the status page,
// placeholders, gzip, the error document, 503 after the stop, and the wire
// form of requests without a socket.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "remote/http/http_fixture.h"
#include "remote/http/httpnet.h"
#include "remote/http/httppipeline.h"
#include "remote/http/httptypes.h"

namespace qv::httptest {
namespace {

class HttpRouting : public HttpServerTest {
 protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    ASSERT_TRUE(Start(kPlain, -1));
  }
};

TEST_F(HttpRouting, DocumentsGoToTheirManagerOrEndAsStatusPageOr501) {
  const std::string title = "Morlex 'ST01' (PID: " + std::to_string(getpid()) + ", Version: " + GetProgramVersion() + ")";
  struct TCase {
    std::string method, path, body;
    int status;
    std::string type;  // "" : no body at all
    std::string contains;
  };
  const TCase cases[] = {
      {"POST", "/qv7api/v0/xmlinterface.xml", "<QV7Query><QV7CMD CMD=\"Do\" id=\"1\"/></QV7Query>", 200,
       "text/xml; charset=UTF-8", "ArrivalDateTime=\"2025-12-09T12:00:00\""},
      {"POST", "/qv7api/v0/xmlinterface.xml?x=1", "<QV7Query><QV7CMD CMD=\"Do\"/></QV7Query>", 200,
       "text/xml; charset=UTF-8", "Status=\"Ok\""},
      {"POST", "/QV7API/v0/xmlinterface.xml", "<QV7Query/>", 501, "", ""},
      {"GET", "/qv7api/v1/other", "", 501, "", ""},
      {"GET", "/snapshot", "", 200, "text/html; charset=windows-1251", title},
      {"GET", "/snapshot?Module=refs", "", 200, "text/html; charset=windows-1251", "Uptime: 0 days, "},
      {"GET", "/metrics", "", 200, "text/plain; charset=UTF-8", "\n# TYPE process_open_fds gauge\n"},
      {"GET", "/METRICS", "", 200, "text/plain; charset=UTF-8", "# HELP process_heap_bytes "},
      {"GET", "/metrics/more", "", 200, "text/html; charset=windows-1251", title},
      {"GET", "/anything/else", "", 200, "text/html; charset=windows-1251", "<center><font size=6>" + title},
      {"GET", "/webgui/index.htm", "", 200, "text/html", "<td id=\"netname\">ST01</td>"},
      {"GET", "/WEBGUI/Index.HTM", "", 200, "text/html", "<td id=\"appname\">Morlex</td>"},
      {"GET", "/webgui/css/mainpage.css", "", 200, "text/css", "#nav"},
      {"GET", "/favicon.ico", "", 200, "image/vnd.microsoft.icon", ""},
  };
  platform::TScopedManualClock clock{1000000, 46000.5};  // 2025-12-09 12:00:00
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const TReply r = Ask(Request(c.method, c.path, "", c.body));
    EXPECT_EQ(r.Status, c.status);
    EXPECT_EQ(r.Header("X-Quorvel-Version"), GetProgramVersion());
    EXPECT_EQ(r.Header("Content-Type"), c.type);
    if (c.type.empty()) {
      EXPECT_EQ(r.Body, "");
    }
    EXPECT_NE(r.Body.find(c.contains), std::string::npos) << r.Body;
  }
}

TEST_F(HttpRouting, PagesHaveTheirPlaceholdersReplacedAndImagesComeUnchanged) {
  for (const char* page : {"index.htm", "ireps.htm", "iserv.htm", "iservralfile.htm", "iservxmltest.htm", "iauth.htm"}) {
    SCOPED_TRACE(page);
    const TReply r = Ask(Request("GET", std::string("/webgui/") + page));
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body.find("$QV7"), std::string::npos);
    EXPECT_NE(r.Body.find("Version " + GetProgramVersion() + ", process " + std::to_string(getpid())),
              std::string::npos);
    EXPECT_NE(r.Body.find("href=\"iserv.htm\""), std::string::npos);  // the navigation
  }
  const TReply gif = Ask(Request("GET", "/webgui/img/logo.gif"));
  EXPECT_EQ(gif.Header("Content-Type"), "image/gif");
  EXPECT_EQ(gif.Body, test::ReadFile(std::string(QV_SOURCE_DIR) + "/src/remote/http/webroot/webgui/img/logo.gif"));
}

TEST_F(HttpRouting, GzipFollowsTheAcceptEncodingItems) {
  struct TCase {
    std::string accept;
    bool gzip;
  };
  const TCase cases[] = {
      {"deflate, gzip", true}, {"gzip", true}, {"gzip;q=1.0", false}, {"deflate,gzip", false}, {"", false}};
  const std::string plain = Ask(Request("GET", "/webgui/index.htm")).Body;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.accept);
    const TReply r = Ask(Request("GET", "/webgui/css/mainpage.css", c.accept.empty() ? "" : "Accept-Encoding: " + c.accept + "\r\n"));
    EXPECT_EQ(r.Header("Content-Encoding"), c.gzip ? "gzip" : "");
    const std::string css = c.gzip ? Gunzip(r.Body) : r.Body;
    EXPECT_NE(css.find("#nav"), std::string::npos);
  }
  // The status page is text, not a stream: never compressed.
  EXPECT_EQ(Ask(Request("GET", "/x", "Accept-Encoding: gzip\r\n")).Header("Content-Encoding"), "");
  EXPECT_FALSE(plain.empty());
}

// A manager that fails for its document.
class TFailingManager : public TCountedIntf<IHTTPContentManager> {
 public:
  bool Process(THTTPRequestInfo& request, THTTPResponseInfo& response) override {
    if (request.Document != "/fail") return false;
    response.ContentStream = "partial";
    tErrorDescriptor d{4321, true, false, false, true, 0, "Drawer %s is stuck", 0, 0};
    RaiseCodedError(d, {std::string("one")});
    return true;
  }
};

TEST_F(HttpRouting, AFailingManagerAnswersTheErrorDocument) {
  RegisterHTTPContentManager(TIntfPtr<IHTTPContentManager>(new TFailingManager));
  const TReply r = Ask(Request("GET", "/fail?x=1", BasicAuth("zed:pw")));
  EXPECT_EQ(r.Status, 500);
  EXPECT_EQ(r.Reason, "Unable to do action");
  EXPECT_EQ(r.Header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_EQ(r.Body,
            "<?xml version=\"1.0\"?><messagesData><type>ProcessErrorException</type><mesg>YNXERR(4321):Drawer one is "
            "stuck</mesg><code>4321</code></messagesData>");
  EXPECT_NE(Log->Get().find("Exception processing command \"GET\" for document \"/fail\" for user \"zed\""),
            std::string::npos);
}

TEST_F(HttpRouting, AfterTheRegistriesAreEmptiedEveryRequestIs503AndTheConnectionCloses) {
  TClientConn c(ActivePort);
  EXPECT_EQ(Ask(c, Request("GET", "/webgui/index.htm")).Status, 200);
  ClearHTTPRegistries();  // the first step of the stop
  for (const char* path : {"/webgui/index.htm", "/qv7api/v0/xmlinterface.xml"}) {
    SCOPED_TRACE(path);
    TClientConn fresh(ActivePort);
    const TReply r = Ask(fresh, Request("GET", path));
    EXPECT_EQ(r.Status, 503);
    EXPECT_EQ(r.Reason, "Web Server Is Down");
    EXPECT_TRUE(fresh.ClosedByPeer());
  }
  EXPECT_EQ(Ask(c, Request("GET", "/")).Status, 503);
  EXPECT_TRUE(c.ClosedByPeer());
}

TEST_F(HttpRouting, TheTestFileListIsReadOnlyWhenSwitchedOn) {
  const std::string file = Dir.Write("page.htm", "<b>$QV7NETNAME</b>");
  const std::string list = "httpTestFileList.txt";
  std::ofstream(list) << "/t/page.htm=" << file << "\r\n";
  EXPECT_EQ(Ask(Request("GET", "/t/page.htm")).Body.find("<b>"), std::string::npos);  // the status page
  StopServer();
  InitModule(true);
  ASSERT_TRUE(Start(kPlain, -1));
  EXPECT_EQ(Ask(Request("GET", "/t/page.htm")).Body, "<b>ST01</b>");
  std::filesystem::remove(list);
}

// ---- without a socket ---------------------------------------------------------------------------

TEST(HttpWire, RawRequestsAreParsedIntoTheRequestRecord) {
  THTTPRequestInfo seen;
  const THTTPHandler handler = [&](THTTPRequestInfo& request, THTTPResponseInfo& response) {
    seen = request;
    response.ContentType = "text/plain";
    response.ContentText = "ok";
  };
  struct TCase {
    std::string raw;
    std::string document, params, user, password;
    bool auth;
  };
  const TCase cases[] = {
      {"GET /a%20b/c?x=1&y=a+b HTTP/1.1\r\nHost: h\r\n\r\n", "/a b/c", "x=1;y=a b;", "", "", false},
      {"POST /f HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\nk=v%21&",
       "/f", "k=v!;", "", "", false},
      {"GET / HTTP/1.1\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\n\r\n", "/", "", "user", "pa:ss", true},
      {"GET / HTTP/1.1\r\nAuthorization: basic dXNlcg==\r\n\r\n", "/", "", "user", "", true},
      {"GET / HTTP/1.1\r\nAuthorization: Bearer abc\r\n\r\n", "/", "", "", "", true},
      {"GET / HTTP/1.1\r\nAuthorization: Basic %%%\r\n\r\n", "/", "", "", "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.raw);
    seen = THTTPRequestInfo();
    const std::string answer = ProcessRawHTTPRequest(c.raw, handler);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_EQ(seen.Document, c.document);
    std::string params;
    for (const auto& [n, v] : seen.Params) params += n + "=" + v + ";";
    EXPECT_EQ(params, c.params);
    EXPECT_EQ(seen.AuthExists, c.auth);
    EXPECT_EQ(seen.AuthUsername, c.user);
    EXPECT_EQ(seen.AuthPassword, c.password);
  }
  // Bytes that hold no complete request get no answer.
  for (const char* raw : {"", "GET", "GET / HTTP/1.1\r\n", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", "\x01\x02"})
    EXPECT_EQ(ProcessRawHTTPRequest(raw, handler), "") << raw;
}

TEST(HttpWire, PlaceholdersAreReplacedIgnoringCaseOnlyInHtmlAndXmlStreams) {
  const std::vector<std::pair<std::string, std::string>> list = {{"$QV7NETNAME", "ST01"}, {"$QV7NETNAMEX", "no"}};
  struct TCase {
    std::string type, body, expected;
    bool stream;
  };
  const TCase cases[] = {
      {"text/html", "<p>$qv7netname $QV7NetName</p>", "<p>ST01 ST01</p>", true},
      {"TEXT/XML", "<a n=\"$QV7NETNAMEX\"/>", "<a n=\"ST01X\"/>", true},  // list order decides
      {"text/xml; charset=utf-8", "$QV7NETNAME", "$QV7NETNAME", true},
      {"text/plain", "$QV7NETNAME", "$QV7NETNAME", true},
      {"text/html", "$QV7NETNAME", "$QV7NETNAME", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.type + " " + c.body);
    THTTPResponseInfo r;
    r.ContentType = c.type;
    if (c.stream)
      r.ContentStream = c.body;
    else
      r.ContentText = c.body;
    PostProcessHTTPResponse(list, r);
    EXPECT_EQ(r.Body(), c.expected);
  }
  EXPECT_EQ(HTTPUptimeText(46000.25, 46003.5), "3 days, 06:00:00");
  EXPECT_EQ(HTTPUptimeText(46000.5, 46000.25), "0 days, 00:00:00");
}

}  // namespace
}  // namespace qv::httptest
