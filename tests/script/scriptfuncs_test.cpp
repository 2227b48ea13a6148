// Scripts' common vocabulary and HTTP: the date, number and integer
// functions, the URL parser, the request described in XML and the HTTP
// object, against real HTTP(S) servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "script/commonns.h"
#include "script/httpfuncs.h"
#include "script/httpobj.h"
#include "script/httpserver.h"
#include "script/xmlreceipt.h"

namespace qv {
namespace {

using testing::THttpTestReply;
using testing::THttpTestRequest;
using testing::THttpTestServer;

// One compiler-executor with the two namespaces, as the script host binds
// them; Put(text) collects what a script reports.
class TScriptRig {
 public:
  explicit TScriptRig(const script::TScriptLimits& limits = {}) : Ce(limits) {
    auto classes = std::make_unique<script::TClassesPlugin>();
    classes->OnCompImport = [this](script::TCompileTimeImporter& i) {
      Common.CompileTimeImport(i);
      Http.CompileTimeImport(i);
    };
    classes->OnExecImport = [this](script::TRuntimeImporter& i) {
      Common.RuntimeImport(i);
      Http.RuntimeImport(i);
    };
    Ce.AddPlugin(std::move(classes));
    Ce.OnCompile = [this](script::TCompilerExecutor& ce) {
      Common.DeclareAtCompile(ce);
      Http.DeclareAtCompile(ce);
      ce.AddFunction("procedure Put(const s: string);", [this](script::TNativeCall& c) { Out.push_back(c.Str(0)); });
    };
    Ce.OnExecute = [this](script::TCompilerExecutor& ce) { Http.BindAtExecute(ce); };
  }
  // Runs a script; its Put texts, or the compile or run error.
  std::vector<std::string> Run(const std::string& text) {
    Out.clear();
    if (!Ce.Compile(text)) {
      std::string m = "compile:";
      for (const auto& msg : Ce.CompilerMessages()) m += " " + msg.Text;
      return {m};
    }
    if (!Ce.Execute()) Out.push_back("error: " + Ce.Exec().Error().Text);
    return Out;
  }

  TCommonNameSpace Common;
  THTTPNameSpace Http;
  script::TCompilerExecutor Ce;
  std::vector<std::string> Out;
};

using TTexts = std::vector<std::string>;

TEST(ScriptCommonFunctions, NumbersDatesAndIntegers) {
  TScriptRig rig;
  EXPECT_EQ(rig.Run("var d: double; begin d := StrToFloatDef('abc', 1.25); Put(FloatToStr(d));"
                    " d := StrToFloatDef('2.5', 0); Put(FloatToStr(d)); end."),
            (TTexts{"1.25", "2.5"}));
  EXPECT_EQ(rig.Run("var d: TDateTime; y, m, dd: integer; begin d := EncodeDate(2024, 2, 28) + Days(2);"
                    " DecodeDate(d, y, m, dd); Put(IntToStr(y) + '-' + IntToStr(m) + '-' + IntToStr(dd));"
                    " if 24 * OneHour = 1 then Put('day');"
                    " Put(IntToStr(DayOfWeek(EncodeDate(2024, 3, 3))));"
                    " Put(IntToStr(DayOfTheYear(EncodeDate(2024, 12, 31))));"
                    " Put(FormatDateTime('yyyy-mm-dd hh:nn', EncodeDate(2024, 3, 3) + EncodeTime(9, 5, 0, 0)));"
                    " Put(DateTimeToStr(StrToDateTime('03.03.2024 09:05:07')));"
                    " Put(DateToStr(ExtractDate(StrToDate('1.2.24') + OneHour)));"
                    " end."),
            (TTexts{"2024-3-1", "day", "1", "366", "2024-03-03 09:05", "03.03.2024 09:05:07", "01.02.2024"}));
  EXPECT_EQ(rig.Run("var i, r: integer; v: int64; begin Put(IntToHex(255, 4)); Put(IntToHex(-1, 2));"
                    " r := 0; for i := 1 to 50 do r := r + Random(1); Put(IntToStr(r));"
                    " Put(Int64ToStr(StrToInt64('-9223372036854775808')));"
                    " ProcStrToInt64('$FF', v); Put(Int64ToStr(v)); end."),
            (TTexts{"00FF", "FFFFFFFFFFFFFFFF", "0", "-9223372036854775808", "255"}));
  // Bad texts and parts raise inside the script, where except catches them.
  for (const char* call : {"StrToInt64('12x')", "StrToDate('31.02.2024')", "StrToTime('25:00')",
                           "EncodeDate(2023, 2, 29)", "EncodeTime(1, 60, 0, 0)"}) {
    TTexts out = rig.Run(std::string("var x: _double; begin try x := ") + call +
                         "; Put('no error') except Put('raised') end end.");
    EXPECT_EQ(out, TTexts{"raised"}) << call;
  }
}

TEST(ScriptCommonFunctions, CollectionsCountAndItems) {
  TScriptRig rig;
  TCollection coll(TCollectionItem::ClassInfo());
  coll.Add();
  coll.Add();
  rig.Ce.OnExecute = [&](script::TCompilerExecutor& ce) {
    rig.Common.BindGlobalVariable(ce, "COLL", &coll);
  };
  rig.Ce.OnCompile = [&](script::TCompilerExecutor& ce) {
    rig.Common.DeclareAtCompile(ce);
    script::TCompileTimeImporter(ce).AddUsedVariable("COLL", "TCollection");
    ce.AddFunction("procedure Put(const s: string);", [&](script::TNativeCall& c) { rig.Out.push_back(c.Str(0)); });
  };
  EXPECT_EQ(rig.Run("begin Put(IntToStr(COLL.Count)); Put(IntToStr(COLL.Items[1].Index)); end."),
            (TTexts{"2", "1"}));
}

TEST(ScriptXmlReceipt, ScriptsReadAndWriteTheParameters) {
  TScriptRig rig;
  TXMLReceiptNameSpace ns;
  TXMLReceiptParameters params;
  params.FReceiptXML = "<r/>";
  params.FSilentMode = true;
  auto* classes = script::FindClassesPlugin(rig.Ce);
  classes->OnCompImport = [&](script::TCompileTimeImporter& i) { ns.CompileTimeImport(i); };
  classes->OnExecImport = [&](script::TRuntimeImporter& i) { ns.RuntimeImport(i); };
  rig.Ce.OnCompile = [&](script::TCompilerExecutor& ce) {
    script::TCompileTimeImporter(ce).AddUsedVariable("R", "TXMLReceiptParameters");
  };
  rig.Ce.OnExecute = [&](script::TCompilerExecutor& ce) { ns.BindGlobalVariable(ce, "R", &params); };
  EXPECT_EQ(rig.Run("procedure Take(P: TXMLReceiptParameters); begin P.CardCode := P.ReceiptXML + '!';"
                    " P.DoTransfer := not P.SilentMode; P.SilentMode := False; end;"
                    " begin Take(R); end."),
            TTexts{});
  EXPECT_EQ(params.FCardCode, "<r/>!");
  EXPECT_FALSE(params.FDoTransfer);
  EXPECT_FALSE(params.FSilentMode);
}

TEST(ScriptHttp, UrlParseAndCompose) {
  THomegrownURL u;
  u.Parse("ftp://user:secret@example.org:8080/a/b?x=1", "HTTP");
  EXPECT_EQ(u.GetProtocol(), "FTP");
  EXPECT_EQ(u.GetUserName(), "user");
  EXPECT_EQ(u.GetPassword(), "secret");
  EXPECT_EQ(u.GetHost(), "example.org");
  EXPECT_EQ(u.GetPort(), 8080);
  EXPECT_EQ(u.GetPath(), "/a/b");
  EXPECT_EQ(u.GetQuery(), "x=1");
  EXPECT_EQ(u.Compose(false, false), "FTP://user:secret@example.org:8080/a/b?x=1");
  EXPECT_EQ(u.Compose(true, true), "FTP://example.org:8080/a/b");

  u.Parse("host", "HTTP");
  EXPECT_EQ(u.GetProtocol(), "HTTP");
  EXPECT_EQ(u.GetHost(), "host");
  EXPECT_EQ(u.GetPath(), "/");
  EXPECT_EQ(u.GetPort(), 0);
  EXPECT_EQ(u.GetUserName(), "");

  // The last "@" ends the credentials; a user without password.
  u.Parse("http://a@b@h/p", "HTTP");
  EXPECT_EQ(u.GetUserName(), "a@b");
  EXPECT_EQ(u.GetPassword(), "");
  EXPECT_EQ(u.GetHost(), "h");
  // Bytes that may not stand in a URL are encoded, "%XX" stays.
  u.Parse("http://h/a b%20c?q=ä&r=%zz", "HTTP");
  EXPECT_EQ(u.Compose(false, false), "HTTP://h/a%20b%20c?q=%C3%A4&r=%25zz");
  EXPECT_THROW(u.Parse("http://h:80x/", "HTTP"), std::exception);
}

TEST(ScriptHttp, ScriptFunctionsAgainstALocalServer) {
  THttpTestServer server([](const THttpTestRequest& r) -> THttpTestReply {
    if (r.Path == "/missing") return {404, "nf"};
    if (r.Method == "POST") return {200, "got " + r.Body};
    return {200, "hello"};
  });
  TScriptRig rig;
  std::string base = server.Url("");
  EXPECT_EQ(rig.Run("var s: string; begin Put(IntToStr(HttpGet('" + base + "/x', s))); Put(s);"
                    " Put(IntToStr(HttpPost('" + base + "/p', 'a=1', s))); Put(s);"
                    " Put(IntToStr(HttpGet('" + base + "/missing', s))); Put(HttpLastErrorMessage);"
                    " HttpUseOldOpenSSL(1); HttpUseOldOpenSSL(2); end."),
            (TTexts{"0", "hello", "0", "got a=1", "404", "nf"}));
  EXPECT_FALSE(HttpOldOpenSSL());
  // Nobody listening: -1 or the socket's error code, with a message.
  std::string text;
  int32_t rc = HttpGet("http://127.0.0.1:1/", text);
  EXPECT_NE(rc, 0);
  EXPECT_FALSE(HttpLastErrorMessage().empty());
  // The wide copy never overruns its buffer.
  char16_t buf[4] = {u'x', u'x', u'x', u'x'};
  SetLastHttpError("abcdef");
  GetLastHttpError(buf, 6);
  EXPECT_EQ(std::u16string(buf), u"ab");
  GetLastHttpError(buf, 1);
  EXPECT_EQ(buf[0], u'a');
}

TEST(ScriptHttp, RequestDescriptionErrors) {
  THttpTestServer server([](const THttpTestRequest&) { return THttpTestReply{200, "ok"}; });
  std::string body;
  struct TCase {
    std::string Xml;
    std::string Error;
  };
  for (const TCase& c : std::vector<TCase>{
           {"<xml/>", "Node HTTP not found"},
           {"<HTTP url='" + server.Url() + "'/>", "Attribute METHOD not specified"},
           {"<HTTP method='GET'/>", "Attribute URL not specified"},
           {"<HTTP method='GET' url='" + server.Url() + "'><header>v</header></HTTP>", "Assertion failure"},
           {"<HTTP method='PUT' url='" + server.Url() + "'/>", "Unknown METHOD \"PUT\""}}) {
    EXPECT_EQ(ExecuteHTTPRequestXML(c.Xml, body), -1) << c.Xml;
    EXPECT_EQ(LastHttpError(), c.Error) << c.Xml;
  }
  EXPECT_TRUE(server.Requests().empty());
  // Credentials from the "username" and "password" headers.
  EXPECT_EQ(ExecuteHTTPRequestXML("<?xml version='1.0'?><xml/><HTTP method='get' url=' " + server.Url("/c") +
                                      " '><header name='UserName'>u</header><header name='password'>p</header>"
                                      "</HTTP>",
                                  body),
            200);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0].Header("Authorization"), "Basic dTpw");
}

TEST(ScriptHttp, AServerThatNeverAnswersEndsAtTheReadTimeOut) {
  testing::TSilentServer silent;
  ASSERT_NE(silent.Port(), 0);
  std::string body;
  EXPECT_EQ(ExecuteHTTPRequestXML("<HTTP method='GET' url='" + silent.Url() + "' readtimeout='1000'/>", body), -1);
  EXPECT_FALSE(LastHttpError().empty());
}

// What a script asks of the host stays within its run's limits: an answer
// without end stops at the script's memory limit (and takes no more memory
// than that), a server that never answers at the script's time limit,
// whatever time-outs the request names for itself.
TEST(ScriptHttp, RequestsStayWithinTheScriptsLimits) {
  THttpTestServer server([](const THttpTestRequest&) {
    THttpTestReply r{200, std::string(65536, 'x')};
    r.Endless = true;
    return r;
  });
  script::TScriptLimits limits;
  limits.MemoryBytes = 4 << 20;
  limits.TimeMs = 1500;
  TScriptRig rig(limits);
  const std::string endless = server.Url("/endless");
  const TTexts tooLarge{"-1", "HTTP answer larger than the script's memory limit of 4 MiB", "0"};
  EXPECT_EQ(rig.Run("var s: string; begin Put(IntToStr(HttpGet('" + endless +
                    "', s))); Put(HttpLastErrorMessage); Put(IntToStr(Length(s))); end."),
            tooLarge);
  EXPECT_EQ(rig.Run("var s: string; begin Put(IntToStr(HTTP.Get('" + endless +
                    "', s))); Put(HTTP.GetLastError); Put(IntToStr(Length(s))); end."),
            tooLarge);

  // A server that never answers; the request asks to wait ten minutes for it.
  testing::TSilentServer silent;
  ASSERT_NE(silent.Port(), 0);
  EXPECT_EQ(rig.Run("var s: string; begin HTTP.ReadTimeout := 600000; HTTP.ConnectTimeout := 600000; "
                    "Put(IntToStr(HTTP.Get('" + silent.Url() + "', s))); Put(HTTP.GetLastError); "
                    "HTTP.ReadTimeout := -1; HTTP.ConnectTimeout := -1; end."),
            (TTexts{"-1", "HTTP request stopped at the script's time limit"}));
}

TEST(ScriptHttp, HttpObjectThroughScripts) {
  THttpTestServer server([](const THttpTestRequest& r) -> THttpTestReply {
    if (r.Path == "/empty") return {204, ""};
    if (r.Path == "/teapot") return {418, "short and stout"};
    if (r.Path == "/moved") return {302, "elsewhere", "/g"};
    return {200, r.Method + " " + r.Header("X-A") + " " + r.Header("Content-Type") + " " + r.Body};
  });
  TScriptRig rig;
  std::string base = server.Url("");
  EXPECT_EQ(rig.Run("var s: string; begin"
                    " if HTTP.AllowCookies and not HTTP.HandleRedirects and (HTTP.ConnectTimeout = -1) and"
                    " (HTTP.MaxAuthRetries = 3) and (HTTP.RedirectMaximum = 15) and (HTTP.Charset = 'utf-8') then"
                    " Put('initial');"
                    " Put(IntToStr(HTTP.Get('" + base + "/empty', s)));"
                    " HTTP.AddHeader('X-A', '1'); HTTP.ContentType := 'text/plain';"
                    " Put(IntToStr(HTTP.Post('" + base + "/p', 'body', s))); Put(s);"
                    " Put(IntToStr(HTTP.Get('" + base + "/g', s))); Put(s);"
                    " Put(IntToStr(HTTP.Head('" + base + "/g', s))); Put(s);"
                    " HTTP.ClearHeaders; HTTP.ContentType := '';"
                    " HTTP.Get('" + base + "/g', s); Put(s);"
                    " Put(IntToStr(HTTP.Get('" + base + "/teapot', s))); Put(HTTP.GetLastError);"
                    " Put(IntToStr(HTTP.Get('" + base + "/moved', s))); Put(HTTP.GetLastError);"
                    " HTTP.HandleRedirects := True; Put(IntToStr(HTTP.Get('" + base + "/moved', s))); Put(s);"
                    " end."),
            (TTexts{"initial", "200", "200", "POST 1 text/plain; charset=utf-8 body", "200",
                    "GET 1 text/plain; charset=utf-8 ", "200", "", "GET   ", "418", "short and stout", "302", "elsewhere", "200", "GET   "}));
  // The request description the object writes.
  TQVHTTP http;
  http.AddHeader("H", "v<");
  EXPECT_EQ(http.BuildRequestXML("GET", "http://h/", "p"),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><xml/><HTTP method=\"GET\" url=\"http://h/\" proxyurl=\"\" "
            "allowcookies=\"true\" handleredirects=\"false\" useoldopenssl=\"false\" connecttimeout=\"-1\" "
            "readtimeout=\"-1\" maxauthretries=\"3\" redirectmaximum=\"15\" charset=\"utf-8\"><header "
            "name=\"H\">v&lt;</header><posttext>p</posttext></HTTP>");
}

TEST(ScriptHttp, HttpsVerifiesTheServer) {
  THttpTestServer server([](const THttpTestRequest&) { return THttpTestReply{200, "secure"}; }, true);
  THttpSettings saved = ScriptHttpSettings();
  std::string text;
  // Without its CA the self-made certificate is refused.
  ScriptHttpSettings().CAFile.clear();
  EXPECT_EQ(HttpGet(server.Url("/"), text), -1);
  EXPECT_NE(HttpLastErrorMessage().find("certificate"), std::string::npos) << HttpLastErrorMessage();
  // With it the same request goes through.
  EXPECT_EQ(ConfigureScriptHttp([&](std::string_view key) {
              return key == "HttpCAFile" ? server.CertFile() : std::string();
            }),
            "TLS verified against the system store and " + server.CertFile());
  EXPECT_EQ(HttpGet(server.Url("/"), text), 0);
  EXPECT_EQ(text, "secure");
  ScriptHttpSettings() = saved;
}

}  // namespace
}  // namespace qv
