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
#include "remote/http/httpcontent.h"
#include "base/lang/langconv.h"
#include "remote/xmlapi/xmlexec.h"

#include <functional>
#include <sstream>
#include <pugixml.hpp>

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
  // The title as text of the page: its quotes escaped.
  const std::string title =
      "Morlex &#39;ST01&#39; (PID: " + std::to_string(getpid()) + ", Version: " + GetProgramVersion() + ")";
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
  // The pages share one head and navigation (webparts/head.htm), expanded
  // into each at build time: its title, its heading, its tab marked.
  struct TPage {
    std::string page, title, active;
  };
  const TPage pages[] = {{"index.htm", "Status", "index.htm"},         {"ireps.htm", "Reports", "ireps.htm"},
                         {"iserv.htm", "Service", "iserv.htm"},        {"iservralfile.htm", "Request file", "iserv.htm"},
                         {"iservxmltest.htm", "XML request", "iserv.htm"}, {"iauth.htm", "Credentials", "iserv.htm"}};
  for (const TPage& p : pages) {
    SCOPED_TRACE(p.page);
    const TReply r = Ask(Request("GET", "/webgui/" + p.page));
    EXPECT_EQ(r.Status, 200);
    EXPECT_EQ(r.Body.find("$QV7"), std::string::npos);
    EXPECT_EQ(r.Body.find("<!--#include"), std::string::npos);
    EXPECT_EQ(r.Body.find("@TITLE@"), std::string::npos);
    EXPECT_EQ(r.Body.rfind("<!DOCTYPE html>\n<html>\n<head>\n", 0), 0u);
    EXPECT_NE(r.Body.find("<title>" + p.title + " - Morlex ST01</title>"), std::string::npos);
    EXPECT_NE(r.Body.find("<h1><img src=\"img/arrow.gif\" alt=\"\"> " + p.title + "</h1>"), std::string::npos);
    EXPECT_NE(r.Body.find("Version " + GetProgramVersion() + ", process " + std::to_string(getpid())),
              std::string::npos);
    // The navigation: all three tabs, the page's own one alone marked.
    for (const char* tab : {"index.htm", "ireps.htm", "iserv.htm"}) {
      const std::string link = std::string("<a href=\"") + tab + "\"";
      EXPECT_NE(r.Body.find(link + (tab == p.active ? " class=\"active\">" : ">")), std::string::npos) << tab;
    }
    EXPECT_EQ(r.Body.find("class=\"active\""), r.Body.rfind("class=\"active\""));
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
  // A list of codings with qualities: q=0 refuses, "*" stands for what is
  // not named, letter case and blanks do not count.
  const TCase cases[] = {{"deflate, gzip", true},       {"gzip", true},          {"gzip;q=1.0", true},
                         {"deflate,gzip", true},        {"GZip ; Q=0.5", true},  {"br;q=1.0, gzip;q=0.8, *;q=0.1", true},
                         {"*", true},                   {"x-gzip", true},        {"", false},
                         {"deflate", false},            {"gzip;q=0", false},     {"gzip;q=0.000, deflate", false},
                         {"*, gzip;q=0", false},        {"*;q=0", false},        {"identity, *;q=0", false},
                         {"gzipped, ungzip", false},    {"gzip;q=zero", false}};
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
    tErrorDescriptor d{.Code = 4321, .SkipOSError = true, .Text = "Drawer %s is stuck"};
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
  // A file of the list is no page of the program's: it goes out as it is.
  EXPECT_EQ(Ask(Request("GET", "/t/page.htm")).Body, "<b>$QV7NETNAME</b>");
  std::filesystem::remove(list);
}

// A station whose name is markup: the pages show it as text, in the web
// root's pages (title, header, table) and the status page alike.
TEST_F(HttpRouting, PagesShowTheStationsNameAsText) {
  StopServer();
  InitModule();
  const std::string name = "<script>alert('x&y')</script>\"";
  const std::string shown = "&lt;script&gt;alert(&#39;x&amp;y&#39;)&lt;/script&gt;&quot;";
  ASSERT_TRUE(Start(kPlain, -1, "", 0, "windows-1251", name));
  const std::string page = Ask(Request("GET", "/webgui/index.htm")).Body;
  for (const std::string& part : {"<title>Status - Morlex " + shown + "</title>", "<b>Morlex</b> on <b>" + shown + "</b>",
                                  "<td id=\"netname\">" + shown + "</td>"})
    EXPECT_NE(page.find(part), std::string::npos) << part << "\n" << page;
  const std::string status = Ask(Request("GET", "/other")).Body;
  EXPECT_NE(status.find("<font size=6>Morlex &#39;" + shown + "&#39; (PID: "), std::string::npos) << status;
  for (const std::string& text : {page, status}) {
    EXPECT_EQ(text.find("<script"), std::string::npos) << text;
    EXPECT_EQ(text.find("alert('"), std::string::npos) << text;
  }
}

// The XML API's answer reads as XML whatever its values hold, carries them
// as they are (placeholders' names too: nothing is filled in) and its
// arrival time as the root's last attribute; a single command's result
// attributes on the root come before it.
TEST_F(HttpRouting, XmlAnswersAreWellFormedAndCarryTheirValuesAsTheyAre) {
  struct TCase {
    std::string request;
    std::string attribute;  // the XPath of the attribute the case is about
    std::string value;      // what it must hold
  };
  const TCase cases[] = {
      {"<QV7Query><QV7Command CMD=\"x>y\"/></QV7Query>", "/QV7QueryResult/CommandResult/@ErrorText",
       "Unknown command x>y"},
      {"<QV7Query><QV7CMD CMD=\"x>y\"/></QV7Query>", "/QV7QueryResult/@ErrorText", "Unknown command x>y"},
      {"<QV7Query><QV7CMD CMD=\"Do\" set=\"a>b &quot;c&quot; &lt;d/&gt;\"/></QV7Query>", "/QV7QueryResult/@set",
       "a>b \"c\" <d/>"},
      {"<QV7Query><QV7Command CMD=\"Do\" set=\"$QV7PROCESS $qv7netname $QV7DATETIME\"/></QV7Query>",
       "/QV7QueryResult/CommandResult/@set", "$QV7PROCESS $qv7netname $QV7DATETIME"},
      {"<QV7Query><QV7Command2 CMD=\"Do\" x=\"$QV7APPNAME>\"/></QV7Query>",
       "/QV7QueryResult/CommandResult/SourceCommand/QV7Command2/@x", "$QV7APPNAME>"},
      {"<QV7Query><QV7Command CMD=\"Do\" error=\"no>such $QV7UPTIME\"/></QV7Query>", "/QV7QueryResult/@ErrorText",
       "no>such $QV7UPTIME"},
      {"<QV7Query><QV7CMD CMD=\"Do\" body=\"&lt;Item Name=&quot;$QV7NETNAME&quot;/&gt;\"/></QV7Query>",
       "/QV7QueryResult/Item/@Name", "$QV7NETNAME"},
  };
  platform::TScopedManualClock clock{1000000, 46000.5};  // 2025-12-09 12:00:00
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.request);
    const TReply r = Ask(Request("POST", "/qv7api/v0/xmlinterface.xml", "", c.request));
    EXPECT_EQ(r.Status, 200);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(r.Body.c_str())) << r.Body;
    const pugi::xml_node root = doc.child("QV7QueryResult");
    EXPECT_STREQ(root.last_attribute().name(), "ArrivalDateTime") << r.Body;
    EXPECT_STREQ(root.last_attribute().value(), "2025-12-09T12:00:00") << r.Body;
    EXPECT_STREQ(doc.select_node(c.attribute.c_str()).attribute().value(), c.value.c_str()) << r.Body;
  }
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

// Judges "/qv7api/…" by the user "alice" with the password "pw" and counts its verdicts.
class TCountingAuth : public TCountedIntf<IHTTPAuthManager> {
 public:
  bool AppliesTo(const THTTPRequestInfo& request, std::string& name) override {
    name = "Basic";
    return request.Document.rfind("/qv7api/", 0) == 0;
  }
  bool Authorize(const THTTPRequestInfo& request, THTTPResponseInfo& response) override {
    ++Asked;
    if (request.AuthUsername == "alice" && request.AuthPassword == "pw") return true;
    response.Status = 401;
    response.AuthRealm = "test";
    return false;
  }
  int Asked = 0;
};

// Answers every document with the length of the body it got.
class TBodyLength : public TCountedIntf<IHTTPContentManager> {
 public:
  bool Process(THTTPRequestInfo& request, THTTPResponseInfo& response) override {
    response.ContentType = "text/plain";
    response.ContentStream = std::to_string(request.Body.size());
    return true;
  }
};

TEST(HttpWire, TheHeaderIsJudgedBeforeTheBodyIsThere) {
  ClearHTTPRegistries();
  auto* auth = new TCountingAuth;
  RegisterHTTPAuthManager(TIntfPtr<IHTTPAuthManager>(auth));
  RegisterHTTPContentManager(TIntfPtr<IHTTPContentManager>(new TBodyLength));
  int handled = 0;
  const THTTPHandler handler = [&](THTTPRequestInfo& request, THTTPResponseInfo& response) {
    ++handled;
    IdHTTPServerCommandGet(THTTPServerView(), request, response);
  };
  const THTTPHeaderCheck check = [](THTTPRequestInfo& request, THTTPResponseInfo& response, uint64_t& limit) {
    return CheckHTTPRequestHeader(kHTTPAuthConsulted, request, response, limit);
  };
  const std::string api = "POST /qv7api/v0/xmlinterface.xml HTTP/1.1\r\nHost: h\r\n";
  struct TCase {
    std::string head;  // the request without its body: none of it has come
    std::string status;
  };
  const TCase cases[] = {
      // No credentials, or wrong ones: 401 on the header.
      {api + "Content-Length: 62914560\r\n\r\n", "401 Unauthorized"},
      {api + BasicAuth("alice:wrong") + "Transfer-Encoding: chunked\r\n\r\n", "401 Unauthorized"},
      // Beyond the route's limit: 64 MiB for the XML API, a form's worth for the rest.
      {api + BasicAuth("alice:pw") + "Content-Length: 67108865\r\n\r\n", "413 Payload Too Large"},
      {"POST /webgui/index.htm HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", "413 Payload Too Large"},
      {"POST /qv7api/v0/other HTTP/1.1\r\n" + BasicAuth("alice:pw") + "Content-Length: 1048576\r\n\r\n",
       "413 Payload Too Large"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.head);
    const std::string answer = ProcessRawHTTPRequest(c.head, handler, check);
    EXPECT_EQ(answer.rfind("HTTP/1.1 " + c.status + "\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  }
  EXPECT_EQ(handled, 0);
  const std::string refused = ProcessRawHTTPRequest(cases[0].head, handler, check);
  EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"test\""), std::string::npos) << refused;
  EXPECT_NE(refused.find("X-Quorvel-Version: "), std::string::npos) << refused;
  // Let through, the body is read and the handler runs once, the
  // credentials asked for once; a chunked body longer than the route's
  // limit is refused as it comes.
  auth->Asked = 0;
  const std::string ok =
      ProcessRawHTTPRequest(api + BasicAuth("alice:pw") + "Content-Length: 11\r\n\r\n<QV7Query/>", handler, check);
  EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ok;
  EXPECT_NE(ok.find("\r\n\r\n11"), std::string::npos) << ok;
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(auth->Asked, 1);
  std::string chunked = "POST /webgui/index.htm HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 20; ++i) chunked += "1000\r\n" + std::string(4096, 'x') + "\r\n";
  EXPECT_EQ(ProcessRawHTTPRequest(chunked + "0\r\n\r\n", handler, check), "");
  EXPECT_EQ(handled, 1);
  ClearHTTPRegistries();
}

TEST(HttpWire, TrailersNeverBecomeHeaderFields) {
  THTTPRequestInfo seen;
  const THTTPHandler handler = [&](THTTPRequestInfo& request, THTTPResponseInfo& response) {
    seen = request;
    response.ContentText = "ok";
  };
  const std::string answer = ProcessRawHTTPRequest(
      "POST /f HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3;ext=1\r\nabc\r\n0\r\n"
      "Authorization: Basic dXNlcjpwdw==\r\nX-Late: 1\r\n\r\n",
      handler);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_EQ(seen.Body, "abc");
  EXPECT_FALSE(seen.AuthExists);
  EXPECT_EQ(seen.Header("X-Late"), "");
  EXPECT_EQ(seen.Header("Host"), "h");
}

TEST(HttpWire, TheConnectionCapStaysBelowTheDescriptorLimit) {
  struct TCase {
    int maxConnections, maxPerAddress;
    int64_t descriptors;
    int connections, perAddress;
  };
  const TCase cases[] = {
      {256, 32, 0, 256, 32},        // no limit: as configured
      {256, 32, 1024, 192, 32},     // the service manager's default: a quarter (256) is the program's
      {256, 32, 4096, 256, 32},     // the unit's limit holds the default
      {256, 32, 128, 16, 8},        // a small limit: at least 64 stay free, one address half the rest
      {256, 32, 64, 1, 1},          // nothing left: one connection
      {4, 32, 100000, 4, 2},        // the per-address cap never above half the total
      {0, 0, 0, 1, 1},              // nonsense keeps one
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxConnections) + " " + std::to_string(c.descriptors));
    const THTTPCaps caps = HTTPConnectionCaps(THTTPLimits{c.maxConnections, c.maxPerAddress, 20000}, c.descriptors);
    EXPECT_EQ(caps.Connections, c.connections);
    EXPECT_EQ(caps.PerAddress, c.perAddress);
  }
  // The descriptors a configured cap needs leave it as it is.
  for (int n : {1, 16, 256, 768, 5000})
    EXPECT_EQ(HTTPConnectionCaps(THTTPLimits{n, 1, 1}, HTTPDescriptorsNeeded(n)).Connections, n) << n;
  EXPECT_LE(HTTPDescriptorsNeeded(768), 4096);
}

TEST(HttpWire, PlaceholdersAreFilledInOnlyInTheProgramsOwnPagesAsText) {
  const std::vector<std::pair<std::string, std::string>> list = {
      {"$QV7NETNAME", "<i>S&1\"'</i>"}, {"$QV7NETNAMEX", "no"}, {"$QV7PROCESS", "$QV7NETNAME"}};
  struct TCase {
    std::string type, body, expected;
    bool ownPage, stream;
  };
  const TCase cases[] = {
      {"text/html", "<p>$qv7netname $QV7NetName</p>", "<p>&lt;i&gt;S&amp;1&quot;&#39;&lt;/i&gt; &lt;i&gt;S&amp;1&quot;&#39;&lt;/i&gt;</p>", true, true},
      {"text/html", "<a n=\"$QV7NETNAMEX\"/>", "<a n=\"&lt;i&gt;S&amp;1&quot;&#39;&lt;/i&gt;X\"/>", true, true},  // list order decides
      {"text/html", "$QV7PROCESS$", "$QV7NETNAME$", true, true},  // a value is not searched again
      {"text/html", "$QV7 $ $QV7NETNAM", "$QV7 $ $QV7NETNAM", true, true},
      // What is not one of the program's pages goes out as it is, whatever its type.
      {"text/html", "$QV7NETNAME", "$QV7NETNAME", false, true},
      {"text/xml", "<a n=\"$QV7NETNAME\"/>", "<a n=\"$QV7NETNAME\"/>", false, true},
      {"text/html", "$QV7NETNAME", "$QV7NETNAME", true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.type + " " + c.body);
    THTTPResponseInfo r;
    r.ContentType = c.type;
    r.OwnPage = c.ownPage;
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
