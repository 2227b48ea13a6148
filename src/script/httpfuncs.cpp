#include "script/httpfuncs.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <pugixml.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "script/classes/importer.h"
#include "script/httptext.h"

namespace qv {

namespace {

std::string Upper(std::string_view s) {
  std::string r(s);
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

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Bytes that stand in a URL as they are: the unreserved and the reserved.
bool KeptInUrl(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

thread_local std::string tLastError;
std::atomic<bool> gOldOpenSSL{false};

void EnsureCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The extra CA file is added to the system store the transfer loaded.
CURLcode AddCAFile(CURL*, void* sslCtx, void* file) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  return X509_STORE_load_file(store, static_cast<const char*>(file)) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

struct TCurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TSlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// ---------------------------------------------------------------------------
// URLs

void THomegrownURL::Parse(std::string_view url, std::string_view defaultProtocol) {
  size_t start = 0;
  size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    FProtocol = Upper(url.substr(0, scheme));
    start = scheme + 3;
  } else {
    FProtocol = Upper(defaultProtocol);
  }
  size_t q = url.find('?', start);
  FQuery = q == std::string_view::npos ? std::string() : std::string(url.substr(q + 1));
  size_t addrEnd = q == std::string_view::npos ? url.size() : q;
  size_t slash = url.find('/', start);
  size_t pathStart = addrEnd;
  if (slash != std::string_view::npos && slash < addrEnd) {
    pathStart = slash;
    FPath = std::string(url.substr(slash, addrEnd - slash));
  } else {
    FPath = "/";
  }
  FUserName.clear();
  FPassword.clear();
  std::string_view address = url.substr(start, pathStart - start);
  size_t at = address.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view cred = address.substr(0, at);
    size_t colon = cred.find(':');
    FUserName = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) FPassword = std::string(cred.substr(colon + 1));
    address = address.substr(at + 1);
  }
  size_t colon = address.find(':');
  FPort = 0;
  if (colon != std::string_view::npos) {
    FHost = std::string(address.substr(0, colon));
    std::string_view port = address.substr(colon + 1);
    if (!port.empty()) {
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), FPort);
      if (ec != std::errc() || end != port.data() + port.size() || FPort < 0)
        throw EConvertError("'" + std::string(port) + "' is not a valid port");
    }
  } else {
    FHost = std::string(address);
  }
}

std::string THomegrownURL::Compose(bool withoutQuery, bool withoutCredentials) const {
  std::string raw = FProtocol + "://";
  if (!withoutCredentials && !FUserName.empty()) {
    raw += FUserName;
    if (!FPassword.empty()) raw += ":" + FPassword;
    raw += "@";
  }
  raw += FHost;
  if (FPort != 0) raw += ":" + std::to_string(FPort);
  raw += FPath;
  if (!withoutQuery && !FQuery.empty()) raw += "?" + FQuery;
  // A "%XX" already written stays; every other byte that may not stand in a
  // URL is encoded.
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (KeptInUrl(c) || (c == '%' && i + 2 < raw.size() && IsHex(raw[i + 1]) && IsHex(raw[i + 2]))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Settings

THttpSettings& ScriptHttpSettings() {
  static THttpSettings settings;
  return settings;
}

std::string ConfigureScriptHttp(const std::function<std::string(std::string_view key)>& value) {
  THttpSettings& s = ScriptHttpSettings();
  s.CAFile = TrimText(value("HttpCAFile"));
  s.InsecureTLS = TrimText(value("HttpInsecureTLS")) == "1";
  auto ms = [&](std::string_view key, int32_t& out) {
    std::string t = TrimText(value(key));
    int32_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (!t.empty() && ec == std::errc() && end == t.data() + t.size() && v > 0) out = v;
  };
  ms("HttpConnectTimeout", s.ConnectTimeoutMs);
  ms("HttpReadTimeout", s.ReadTimeoutMs);
  if (s.InsecureTLS) return "WARNING: TLS certificates of scripts' requests are not verified ([Scripts] HttpInsecureTLS=1)";
  return s.CAFile.empty() ? "TLS verified against the system store"
                          : "TLS verified against the system store and " + s.CAFile;
}

// ---------------------------------------------------------------------------
// Requests

THttpResponse PerformHttpRequest(const THttpRequest& request) {
  EnsureCurl();
  THttpResponse r;
  std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
  if (!curl) {
    r.Error = "Cannot start an HTTP transfer";
    return r;
  }
  CURL* c = curl.get();
  const THttpSettings& s = ScriptHttpSettings();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(c, CURLOPT_URL, request.Url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.Body);

  std::string method = Upper(request.Method);
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.Body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
  } else if (method != "GET") {
    r.Error = "Unknown METHOD \"" + request.Method + "\"";
    return r;
  }

  int32_t connectMs = request.ConnectTimeoutMs > 0 ? request.ConnectTimeoutMs : s.ConnectTimeoutMs;
  int32_t readMs = request.ReadTimeoutMs > 0 ? request.ReadTimeoutMs : s.ReadTimeoutMs;
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
  // A read time-out: the transfer ends when nothing arrives for that long.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max(1, (readMs + 999) / 1000)));

  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.HandleRedirects == 1 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.RedirectMaximum >= 0 ? request.RedirectMaximum : 15));
  if (request.AllowCookies != 0) curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");

  if (s.InsecureTLS) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s.CAFile.empty()) {
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, AddCAFile);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<char*>(s.CAFile.c_str()));
    }
  }

  THomegrownURL proxy;
  std::string proxyAddress;
  if (!request.ProxyUrl.empty()) {
    proxy.Parse(request.ProxyUrl, "HTTP");
    proxyAddress = proxy.GetHost() + (proxy.GetPort() != 0 ? ":" + std::to_string(proxy.GetPort()) : std::string());
    curl_easy_setopt(c, CURLOPT_PROXY, proxyAddress.c_str());
    if (!proxy.GetUserName().empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy.GetUserName().c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy.GetPassword().c_str());
    }
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }
  if (!request.UserName.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, request.UserName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, request.Password.c_str());
  }

  std::unique_ptr<curl_slist, TSlistFree> headers;
  auto addHeader = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  if (!request.ContentType.empty())
    addHeader("Content-Type: " + request.ContentType +
              (request.Charset.empty() ? std::string() : "; charset=" + request.Charset));
  for (const auto& [name, value] : request.Headers)
    addHeader(value.empty() ? name + ";" : name + ": " + value);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    long osError = 0;
    curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osError);
    r.SystemError = static_cast<int32_t>(osError);
    r.Error = errorBuffer[0] ? std::string(errorBuffer) : std::string(curl_easy_strerror(rc));
    r.Body.clear();
    return r;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  r.Status = static_cast<int32_t>(status);
  if (status >= 200 && status < 300) {
    r.Outcome = 0;
  } else {
    // Any other answer, a redirect not followed among them, is the server's
    // refusal: its text is the error.
    r.Outcome = 1;
    r.Error = r.Body.empty() ? "HTTP/1.1 " + std::to_string(status) : r.Body;
    r.Body.clear();
  }
  return r;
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

int32_t IntAttr(const pugi::xml_attribute& a, int32_t fallback) {
  if (!a) return fallback;
  std::string t = TrimText(a.value());
  int32_t v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) throw EConvertError("'" + t + "' is not a valid integer value");
  return v;
}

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
  for (pugi::xml_node n : doc.children())
    if (n.type() == pugi::node_element && SameName(n.name(), "HTTP")) {
      http = n;
      break;
    }
  Require(bool(http), "Node HTTP not found");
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
  r.ConnectTimeoutMs = IntAttr(attr("connecttimeout"), -1);
  r.ReadTimeoutMs = IntAttr(attr("readtimeout"), -1);
  IntAttr(attr("maxauthretries"), -1);  // one basic-authentication try per request
  r.RedirectMaximum = IntAttr(attr("redirectmaximum"), -1);
  r.AllowCookies = BoolAttr(attr("allowcookies"));
  r.HandleRedirects = BoolAttr(attr("handleredirects"));
  BoolAttr(attr("useoldopenssl"));  // accepted; TLS is verified either way
  r.ProxyUrl = attr("proxyurl").value();
  r.ContentType = attr("contenttype").value();
  r.Charset = attr("charset").value();
  r.UserName = attr("username").value();
  r.Password = attr("password").value();
  bool userFromHeader = false, passwordFromHeader = false;
  for (pugi::xml_node n : http.children()) {
    if (n.type() != pugi::node_element) continue;
    if (SameName(n.name(), "header")) {
      pugi::xml_attribute name;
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
      r.Body = n.text().get();
    }
  }
  std::string m = Upper(r.Method);
  if (m != "GET" && m != "POST" && m != "HEAD") throw std::runtime_error("Unknown METHOD \"" + r.Method + "\"");
  return r;
}

// Runs a request, keeping the thread's last error; the status as the script
// functions answer it: `ok` on success, the server's status, or the socket
// error code (-1 when there is none).
int32_t Run(const THttpRequest& request, std::string& body, int32_t ok) {
  // The transfer runs off the task thread, so that the other tasks go on
  // while this one waits; it owns its copies, as a terminated wait leaves it
  // running.
  auto shared = std::make_shared<const THttpRequest>(request);
  auto answer = std::make_shared<THttpResponse>();
  RunInIndependentThread({}, [shared, answer](tDynIntegerArray&) { *answer = PerformHttpRequest(*shared); });
  THttpResponse& r = *answer;
  if (r.Outcome == 0) {
    body = std::move(r.Body);
    return ok;
  }
  tLastError = r.Error;
  if (r.Outcome == 1) return r.Status;
  return r.SystemError != 0 ? r.SystemError : -1;
}

}  // namespace

int32_t ExecuteHTTPRequestXML(std::string_view description, std::string& response) {
  tLastError.clear();
  response.clear();
  try {
    return Run(ReadRequest(description), response, 200);
  } catch (const std::exception& e) {
    tLastError = e.what();
    return -1;
  }
}

namespace {

int32_t SimpleRequest(const char* method, std::string_view url, std::string_view postText, std::string& resultText) {
  tLastError.clear();
  try {
    // The script's texts are in the main language's code page; the wire
    // takes UTF-8 (percent-encoded in the URL).
    const THttpTextCodePage codePage = CurrentHttpTextCodePage();
    THomegrownURL u;
    u.Parse(TrimText(HttpTextToUtf8(url, codePage)), "HTTP");
    if (u.GetProtocol().empty()) u.SetProtocol("HTTP");
    THttpRequest request;
    request.Method = method;
    request.Url = u.Compose(false, false);
    request.Body = HttpTextToUtf8(postText, codePage);
    std::string body;
    int32_t status = Run(request, body, 0);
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

void HttpUseOldOpenSSL(int32_t v) { gOldOpenSSL.store(v == 1); }
bool HttpOldOpenSSL() { return gOldOpenSSL.load(); }

const std::string& LastHttpError() { return tLastError; }
void SetLastHttpError(std::string text) { tLastError = std::move(text); }

std::string HttpLastErrorMessage() { return tLastError.substr(0, 5120); }

void GetLastHttpError(char16_t* buffer, size_t sizeBytes) {
  if (buffer == nullptr || sizeBytes < 2) return;
  size_t room = sizeBytes / 2 - 1;
  size_t n = 0;
  // UTF-8 to UTF-16; a broken sequence gives U+FFFD.
  const std::string& s = tLastError;
  for (size_t i = 0; i < s.size() && n < room;) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      ++i;
    } else {
      cp = len == 1 ? c : c & (0x7F >> len);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      i += len;
    }
    if (cp >= 0x10000) {
      if (n + 2 > room) break;
      cp -= 0x10000;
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
