/*
 * Turns a script's HTTP call into a THttpRequest, runs it and answers with a status number, while
 * the error text stays in the calling thread's tLastError. ExecuteHTTPRequestXML gets its request
 * from an XML description through ReadRequest; HttpGet and HttpPost build a plain one in
 * SimpleRequest. Both paths end in RunHttpRequest, which applies the running script's memory and
 * time limits and sorts the outcome. Both clear tLastError first and turn standard exceptions into
 * -1, so an error has to be read before the same thread's next request. DeclareHttpFunctions makes
 * the simple calls known to the script engine.
 */
#include "script/httpfuncs.h"

#include <pugixml.hpp>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/errors/coded.h"
#include "base/errors/logareas.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "platform/tasklor32.h"
#include "script/classes/importer.h"
#include "script/engine/executor.h"
#include "script/httptext.h"

namespace qv {

namespace {

std::string Upper(std::string_view s) {
  std::string r(s);
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

bool SameName(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

std::string TrimText(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

thread_local std::string tLastError;
// The last error is the running task's own: a task on a reused task thread starts without one.
const bool gLastErrorResets = (tasklor32::AddTaskThreadReset([] { tLastError.clear(); },
                                                             [] {
                                                               // Moves the error out, leaving the thread with an
                                                               // empty one, and returns a function that puts it
                                                               // back. The restored value is a copy, so the saved
                                                               // text stays in the function.
                                                               return std::function<void()>(
                                                                   [saved = std::exchange(tLastError, {})] {
                                                                     tLastError = saved;
                                                                   });
                                                             }),
                               true);
std::atomic<bool> gOldOpenSSL{false};

}  // namespace

std::string ConfigureScriptHttp(const std::function<std::string(std::string_view key)>& value) {
  // The client is configured before the certificate setting is tested, so that the warning follows
  // the values just applied.
  std::string note = ConfigureHttpClient(value);
  if (HttpClientSettings().InsecureTLS)
    LogWarning(kLogAreaGeneral,
               "TLS certificates of HTTP requests (scripts' and libraries') are not verified ([Scripts] "
               "HttpInsecureTLS=1): anyone on the way can read and change them; remove the setting, or name the "
               "servers' CA with [Scripts] HttpCAFile");
  return note;
}

// ---------------------------------------------------------------------------
// The request described in XML

namespace {

class EHttpAssertion : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void Require(bool condition, const char* text) {
  if (!condition) throw EHttpAssertion(text);
}

// A missing attribute gives the fallback, but one that is present must be a whole number after
// trimming: " 30 " gives 30, while "", "+5" and "30ms" throw.
int32_t IntAttr(const pugi::xml_attribute& a, int32_t fallback) {
  if (!a) return fallback;
  std::string t = TrimText(a.value());
  int32_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) throw EConvertError("'" + t + "' is not a valid integer value");
  return v;
}

// Three-valued: -1 for a missing attribute, else 1 or 0. An attribute that is present but blank
// counts as false, not as missing.
int8_t BoolAttr(const pugi::xml_attribute& a) {
  if (!a) return -1;
  std::string t = Upper(TrimText(a.value()));
  if (t == "TRUE" || t == "1" || t == "YES") return 1;
  if (t == "FALSE" || t == "0" || t == "NO" || t.empty()) return 0;
  throw EConvertError("'" + std::string(a.value()) + "' is not a valid boolean value");
}

THttpRequest ReadRequest(std::string_view description) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(description.data(), description.size());
  if (!parsed) throw std::runtime_error(std::string("Invalid request description: ") + parsed.description());
  pugi::xml_node http;
  // Takes the first top-level element called HTTP in any letter case. The declaration and other
  // elements before it are passed over, which TQVHTTP::BuildRequestXML relies on, as it writes an
  // "xml" element first.
  for (pugi::xml_node n : doc.children())
    if (n.type() == pugi::node_element && SameName(n.name(), "HTTP")) {
      http = n;
      break;
    }
  Require(bool(http), "Node HTTP not found");
  // Finds an attribute regardless of letter case. When there is none it returns a null attribute,
  // whose value() is an empty string, so the optional texts below need no test of their own.
  auto attr = [&](const char* name) {
    for (pugi::xml_attribute a : http.attributes())
      if (SameName(a.name(), name)) return a;
    return pugi::xml_attribute();
  };
  THttpRequest r;
  pugi::xml_attribute method = attr("method");
  Require(bool(method), "Attribute METHOD not specified");
  pugi::xml_attribute url = attr("url");
  Require(bool(url), "Attribute URL not specified");
  r.Method = method.value();
  r.Url = TrimText(url.value());
  // -1 in the numeric and boolean fields means that the description did not name the setting.
  r.ConnectTimeoutMs = IntAttr(attr("connecttimeout"), -1);
  r.ReadTimeoutMs = IntAttr(attr("readtimeout"), -1);
  r.MaxAuthRetries = IntAttr(attr("maxauthretries"), -1);
  r.RedirectMaximum = IntAttr(attr("redirectmaximum"), -1);
  r.AllowCookies = BoolAttr(attr("allowcookies"));
  r.HandleRedirects = BoolAttr(attr("handleredirects"));
  // The result is dropped, but the call still checks the text: a value such as "maybe" fails the
  // whole request.
  BoolAttr(attr("useoldopenssl"));  // accepted; TLS is verified either way
  r.ProxyUrl = attr("proxyurl").value();
  r.ContentType = attr("contenttype").value();
  r.Charset = attr("charset").value();
  r.UserName = attr("username").value();
  r.Password = attr("password").value();
  // A user name or password may also come from a header element. A non-empty attribute wins, and
  // only the first header of each name is considered, even if its value is empty: headers "a" and
  // then "b" give "a".
  bool userFromHeader = false, passwordFromHeader = false;
  for (pugi::xml_node n : http.children()) {
    if (n.type() != pugi::node_element) continue;
    if (SameName(n.name(), "header")) {
      pugi::xml_attribute name;
      // There is no break here, so if the name attribute is repeated in different letter cases,
      // the last one counts.
      for (pugi::xml_attribute a : n.attributes())
        if (SameName(a.name(), "name")) name = a;
      Require(name && name.value()[0] != 0, "Assertion failure");
      std::string value = n.text().get();
      if (SameName(name.value(), "username") && !userFromHeader) {
        userFromHeader = true;
        if (r.UserName.empty()) r.UserName = value;
      } else if (SameName(name.value(), "password") && !passwordFromHeader) {
        passwordFromHeader = true;
        if (r.Password.empty()) r.Password = value;
      }
      r.Headers.emplace_back(name.value(), value);
    } else if (SameName(n.name(), "posttext")) {
      // Assigned, not appended: of several posttext elements the last one becomes the body.
      r.Body = n.text().get();
    }
  }
  // Only the comparison uses upper case; r.Method keeps the spelling of the description, for the
  // request as well as for the error message.
  std::string m = Upper(r.Method);
  if (m != "GET" && m != "POST" && m != "HEAD") throw std::runtime_error("Unknown METHOD \"" + r.Method + "\"");
  return r;
}

// Runs a request, keeping the thread's last error; the status as the script
// functions answer it: `ok` on success, the server's status, or the socket
// error code (-1 when there is none).
int32_t RunHttpRequest(const THttpRequest& request, std::string& body, int32_t ok) {
  // A script's request stays within its run's limits: the answer within
  // its memory limit, the whole transfer within its time limit, whatever
  // time-outs the request names.
  auto limited = std::make_shared<THttpRequest>(request);
  const script::TRunMemory* memory = script::CurrentRunMemory();
  // Without a positive memory limit, MaxAnswerBytes keeps the value the request came with.
  if (memory && memory->Limit > 0) limited->MaxAnswerBytes = memory->Limit;
  std::chrono::steady_clock::time_point deadline;
  const bool timed = script::CurrentRunDeadline(deadline);
  if (timed) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast cuts off fractions, so with 0.4 ms left the count is 0 and the request is refused
    // here instead of being started with a zero time-out.
    if (left.count() <= 0) {
      tLastError = "HTTP request not sent: the script's time limit has passed";
      return -1;
    }
    // With 2500 ms left the transfer gets 2500. The cap keeps a very distant deadline from
    // overflowing the 32-bit field.
    limited->TotalTimeoutMs = static_cast<int32_t>(std::min<int64_t>(left.count(), INT32_MAX));
  }
  // The transfer runs off the task thread, so that the other tasks go on
  // while this one waits; it owns its copies, as a terminated wait leaves it
  // running.
  std::shared_ptr<const THttpRequest> shared = std::move(limited);
  auto answer = std::make_shared<THttpResponse>();
  RunInIndependentThread({}, [shared, answer](tDynIntegerArray&) { *answer = PerformHttpRequest(*shared); });
  // The answer may be read without a lock because the call above returns normally only after the
  // transfer has filled it.
  THttpResponse& r = *answer;
  // Tested before Outcome, so that an oversized answer is reported as such whichever outcome comes
  // with it.
  if (r.AnswerTooLarge) {
    tLastError = "HTTP answer larger than the script's memory limit of " + script::MemoryLimitText(shared->MaxAnswerBytes);
    return -1;
  }
  // The transfer's own clock may end it a little before the run's (which
  // is read coarsely): a failure that close to the end is the time limit's.
  if (r.Outcome == 2 && timed && std::chrono::steady_clock::now() + std::chrono::milliseconds(100) >= deadline) {
    tLastError = "HTTP request stopped at the script's time limit";
    return -1;
  }
  if (r.Outcome == 0) {
    // The only branch that fills `body`; after every failure the caller's string is as it was
    // passed in.
    body = std::move(r.Body);
    return ok;
  }
  if (r.Outcome == 1) {
    // The server's refusal: its text is the error.
    tLastError = r.Body.empty() ? "HTTP/1.1 " + std::to_string(r.Status) : std::move(r.Body);
    return r.Status;
  }
  tLastError = r.Error;
  // A failure without a system error code must not answer 0, which HttpGet and HttpPost use for
  // success.
  return r.SystemError != 0 ? r.SystemError : -1;
}

}  // namespace

// `description` must not be a view into `response`, which is cleared before the description is
// parsed. After a failure `response` is empty.
int32_t ExecuteHTTPRequestXML(std::string_view description, std::string& response) {
  tLastError.clear();
  response.clear();
  try {
    return RunHttpRequest(ReadRequest(description), response, 200);
  } catch (const std::exception& e) {
    tLastError = e.what();
    return -1;
  }
}

namespace {

// Answers 0 on success, where ExecuteHTTPRequestXML answers 200, and leaves `resultText` untouched
// on failure. Conversion and URL errors are caught here too, so they reach the script as -1 with a
// text.
int32_t SimpleRequest(const char* method, std::string_view url, std::string_view postText, std::string& resultText) {
  tLastError.clear();
  try {
    // The script's texts are in the main language's code page; the wire
    // takes UTF-8 (percent-encoded in the URL).
    const THttpTextCodePage codePage = CurrentHttpTextCodePage();
    THomegrownURL u;
    u.Parse(TrimText(HttpTextToUtf8(url, codePage)), "HTTP");
    // Covers a URL that still has no protocol after parsing, so that Compose gets one in every
    // case.
    if (u.GetProtocol().empty()) u.SetProtocol("HTTP");
    // Fields not set below keep the defaults of THttpRequest; unlike the XML path, this one offers
    // no headers, credentials or time-outs.
    THttpRequest request;
    request.Method = method;
    request.Url = u.Compose(false, false);
    request.Body = HttpTextToUtf8(postText, codePage);
    std::string body;
    int32_t status = RunHttpRequest(request, body, 0);
    if (status == 0) resultText = std::move(body);
    return status;
  } catch (const std::exception& e) {
    tLastError = e.what();
    return -1;
  }
}

}  // namespace

int32_t HttpGet(std::string_view url, std::string& resultText) { return SimpleRequest("GET", url, {}, resultText); }

int32_t HttpPost(std::string_view url, std::string_view postText, std::string& resultText) {
  return SimpleRequest("POST", url, postText, resultText);
}

// Only the value 1 switches the flag on; 0, 2 or -1 switch it off. It is shared by all threads,
// unlike the last error, and therefore atomic.
void HttpUseOldOpenSSL(int32_t v) { gOldOpenSSL.store(v == 1); }
bool HttpOldOpenSSL() { return gOldOpenSSL.load(); }

// The reference is to the calling thread's own variable, and its text changes with that thread's
// next request; copy it to keep it.
const std::string& LastHttpError() { return tLastError; }
void SetLastHttpError(std::string text) { tLastError = std::move(text); }

// The limit of 5120 counts bytes of the stored text, not characters.
std::string HttpLastErrorMessage() { return tLastError.substr(0, 5120); }

void GetLastHttpError(char16_t* buffer, size_t sizeBytes) {
  if (buffer == nullptr || sizeBytes < 2) return;
  // One unit is set aside for the terminating zero: 10 bytes hold 5 units, so at most 4 of text.
  // An odd last byte stays unused.
  size_t room = sizeBytes / 2 - 1;
  size_t n = 0;
  // UTF-8 to UTF-16; a broken sequence gives U+FFFD.
  const std::string& s = tLastError;
  for (size_t i = 0; i < s.size() && n < room;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    // The lead byte gives the length of the sequence: 0xE2 >> 4 is 14, so three bytes. A
    // continuation byte in lead position gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A stray byte or a sequence cut off by the end of the text uses up one byte and yields one
    // U+FFFD, so a text ending in E2 82 gives two of them.
    if (len == 0 || i + len > s.size()) {
      ++i;
    } else {
      // The mask keeps the payload bits of the lead byte, and each further byte adds six. For E2
      // 82 AC: 2, then 0x82, then 0x20AC.
      cp = len == 1 ? c : c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += len;
    }
    if (cp >= 0x10000) {
      // A surrogate pair is written whole or not at all; with room for only one unit the text ends
      // here.
      if (n + 2 > room) break;
      cp -= 0x10000;
      // U+1F600 leaves 0xF600 after the subtraction, which gives 0xD83D and 0xDE00.
      buffer[n++] = static_cast<char16_t>(0xD800 + (cp >> 10));
      buffer[n++] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      buffer[n++] = static_cast<char16_t>(cp);
    }
  }
  buffer[n] = 0;
}

void DeclareHttpFunctions(script::TCompilerExecutor& ce) {
  using script::TNativeCall;
  // The indexes follow the order in the declaration, so ResultText is argument 1 here and 2 in
  // HttpPost. It is assigned even after a failure, when the fresh `text` is still empty.
  ce.AddFunction("function HttpGet(const url: string; var ResultText: string): integer;", [](TNativeCall& call) {
    std::string text;
    call.Result.I = HttpGet(call.Str(0), text);
    call.Args[1]->SetText(text);
  });
  ce.AddFunction("function HttpPost(const url, PostText: string; var ResultText: string): integer;",
                 [](TNativeCall& call) {
                   std::string text;
                   call.Result.I = HttpPost(call.Str(0), call.Str(1), text);
                   call.Args[2]->SetText(text);
                 });
  ce.AddFunction("procedure HttpUseOldOpenSSL(const v: integer);",
                 [](TNativeCall& call) { HttpUseOldOpenSSL(static_cast<int32_t>(call.Int(0))); });
  ce.AddFunction("function HttpLastErrorMessage(): string;",
                 [](TNativeCall& call) { call.Result.SetText(HttpLastErrorMessage()); });
}

}  // namespace qv
