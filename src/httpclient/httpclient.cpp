/*
 * Runs HTTP and HTTPS requests over libcurl and turns the outcome into a THttpResponse.
 * PerformHttpRequest takes a new curl handle for a single call, while THttpConnection keeps one so
 * its connection can serve again; both end in PerformOn, which sets the options, runs the transfer
 * and may repeat it after a basic challenge. Meanwhile curl calls CollectHeader, CollectBody and
 * WatchIdle, which leave their findings in structs on PerformOn's stack, where it reads why a
 * transfer ended. Time-outs, TLS checks and an added CA file come from process-wide settings that
 * ConfigureHttpClient fills.
 */
#include "httpclient/httpclient.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/object/textutils.h"
#include "base/text/format.h"

namespace qv {

namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Bytes that stand in a URL as they are: the unreserved and the reserved.
bool KeptInUrl(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("-._~:/?#[]@!$&'()*+,;=").find(static_cast<char>(c)) != std::string_view::npos;
}

void EnsureCurl() {
  // The global start of curl must run once, before the first handle; call_once makes other threads
  // wait until it is done.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Where the answer of one round goes, and how much of it may come.
struct TAnswerSink {
  // PerformOn fills the first four fields by position, so their order matters.
  THttpResponse* R;
  int64_t Limit;  // 0: no bound
  int64_t ErrorBodyLimit = 0;  // 0: no bound
  bool Head = false;  // a HEAD's Content-Length announces no body
  const std::function<bool(std::string_view)>* Body = nullptr;  // a 2xx body's taker
  CURL* Curl = nullptr;
  bool SinkRefused = false;
  int64_t Taken = 0;
  bool TooLarge = false;
  // Counts n more bytes; false (the transfer ends) past the limit.
  bool Take(size_t n) {
    // Header and body bytes share one count: with a limit of 100, 60 bytes of headers and 41 of
    // body are too many. Exactly 100 still passes.
    Taken += static_cast<int64_t>(n);
    if (Limit > 0 && Taken > Limit) TooLarge = true;
    return !TooLarge;
  }
};

// Curl takes any returned count other than the one it offered as a failure and ends the transfer,
// so 0 stops it here. The flags in the sink tell PerformOn which of the reasons it was.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TAnswerSink*>(user);
  if (!sink->Take(size * count)) return 0;
  if (sink->Body && *sink->Body) {
    long status = 0;
    curl_easy_getinfo(sink->Curl, CURLINFO_RESPONSE_CODE, &status);
    // Only a 2xx body reaches the taker. The text of an error page, or of a 401 that is about to
    // be retried, goes into R->Body, so it can't end up in the taker's file.
    if (status >= 200 && status < 300) {
      if (!(*sink->Body)(std::string_view(data, size * count))) {
        sink->SinkRefused = true;
        return 0;
      }
      return size * count;
    }
  }
  std::string& body = sink->R->Body;
  size_t keep = size * count;
  long status = 0;
  // An error body is cut, not refused: with a bound of 1000, 900 bytes held and a piece of 300,
  // keep becomes 100, and 0 for later pieces. The full count is still returned, so the transfer
  // runs to its end and the status stands.
  if (sink->ErrorBodyLimit > 0) curl_easy_getinfo(sink->Curl, CURLINFO_RESPONSE_CODE, &status);
  if (sink->ErrorBodyLimit > 0 && (status < 200 || status >= 300))
    keep = static_cast<size_t>(std::clamp<int64_t>(sink->ErrorBodyLimit - static_cast<int64_t>(body.size()), 0,
                                                   static_cast<int64_t>(keep)));
  body.append(data, keep);
  return size * count;
}

// "HTTP/1.1 2xx ...".
bool IsSuccessLine(const std::string& statusLine) {
  // Looks at the first digit after the first blank, so "HTTP/2 200" counts as well as "HTTP/1.1
  // 204 No Content".
  const size_t blank = statusLine.find(' ');
  return blank != std::string::npos && blank + 1 < statusLine.size() && statusLine[blank + 1] == '2';
}

// Header lines of the answer; a status line starts the headers of the next
// answer (after "100 Continue" or a followed redirect), so only the final
// answer's stay.
size_t CollectHeader(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TAnswerSink*>(user);
  if (!sink->Take(size * count)) return 0;
  THttpResponse* r = sink->R;
  // Trimming takes off the line end; the blank line that closes the headers becomes empty and
  // matches neither branch below.
  std::string line = Trim(std::string_view(data, size * count));
  if (line.rfind("HTTP/", 0) == 0) {
    r->StatusLine = line;
    r->Headers.clear();
  } else if (size_t colon = line.find(':'); colon != std::string::npos && colon > 0) {
    r->Headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    // A body announced larger than the bound is refused before it comes.
    // (An error status's body is not kept beyond MaxErrorBodyBytes anyway.)
    if (sink->Limit > 0 && !sink->Head && IsSuccessLine(r->StatusLine) &&
        SameText(r->Headers.back().first, "Content-Length")) {
      const std::string& v = r->Headers.back().second;
      int64_t length = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), length);
      // Only a value that is a number from end to end is judged here. With any other, or with no
      // Content-Length at all, the running count in Take still keeps the bound.
      if (ec == std::errc() && end == v.data() + v.size() && length > sink->Limit) {
        sink->TooLarge = true;
        return 0;
      }
    }
  }
  return size * count;
}

// A "WWW-Authenticate" header asking for basic authentication.
bool ChallengesBasic(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const auto& [name, value] : headers)
    if (SameText(name, "WWW-Authenticate") && value.size() >= 5 && SameText(value.substr(0, 5), "Basic"))
      return true;
  return false;
}

// Credentials of the request's own or in its URL.
bool HasCredentials(const THttpRequest& request) {
  if (!request.UserName.empty()) return true;
  // A URL that can't be parsed counts as one without credentials, so the 401 simply stands.
  THomegrownURL url;
  try {
    url.Parse(request.Url, "HTTP");
  } catch (const std::exception&) {
    return false;
  }
  return !url.GetUserName().empty();
}

// The CA files added to the system store: the settings' and the request's.
struct TExtraCAFiles {
  // Either name may be empty; AddCAFile passes over those.
  const std::string* Files[2];
};

// Curl calls this while it prepares a TLS connection, with OpenSSL's context as sslCtx. The files
// are added to the store already in that context, so the system's certificates keep counting. A
// file that can't be loaded fails the transfer instead of being skipped.
CURLcode AddCAFile(CURL*, void* sslCtx, void* files) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  for (const std::string* file : static_cast<TExtraCAFiles*>(files)->Files)
    if (!file->empty() && X509_STORE_load_file(store, file->c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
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
    FProtocol = UpperCase(url.substr(0, scheme));
    start = scheme + 3;
  } else {
    FProtocol = UpperCase(defaultProtocol);
  }
  // The query is cut off first, so a "/" inside it can't pass for the start of the path:
  // "host?u=a/b" has path "/" and query "u=a/b".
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
  // The last "@" ends the credentials and the first ":" splits them, so a password may hold both:
  // "a:b@c@host" gives user a and password "b@c".
  size_t at = address.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view cred = address.substr(0, at);
    size_t colon = cred.find(':');
    FUserName = std::string(cred.substr(0, colon));
    if (colon != std::string_view::npos) FPassword = std::string(cred.substr(colon + 1));
    address = address.substr(at + 1);
  }
  size_t colon = address.find(':');
  // 0 means that the URL names no port; "host:" with nothing after the colon gives 0 too.
  FPort = 0;
  if (colon != std::string_view::npos) {
    FHost = std::string(address.substr(0, colon));
    std::string_view port = address.substr(colon + 1);
    if (!port.empty()) {
      auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), FPort);
      // The whole text must be a number: "80x" and "-1" raise. The other fields have been set by
      // then, so the object holds part of the new URL.
      if (ec != std::errc() || end != port.data() + port.size() || FPort < 0)
        throw EConvertError("'" + std::string(port) + "' is not a valid port");
    }
  } else {
    FHost = std::string(address);
  }
}

// Parts that are empty leave no separator behind: no user drops the "@" and the password with it,
// port 0 drops the colon. The protocol comes out in upper case, as Parse stored it.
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
    // "a b%20" becomes "a%20b%20", and the bare sign in "100%" becomes "100%25". Keeping a written
    // "%20" stops it from turning into "%2520".
    if (KeptInUrl(c) || (c == '%' && i + 2 < raw.size() && IsHex(raw[i + 1]) && IsHex(raw[i + 2]))) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits come first: a blank, 0x20, gives "2" and then "0".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Settings

THttpSettings& HttpClientSettings() {
  // One object for the whole process, without a lock: changing it while another thread runs a
  // request is a data race, so it has to be filled before requests start.
  static THttpSettings settings;
  return settings;
}

std::string ConfigureHttpClient(const std::function<std::string(std::string_view key)>& value) {
  THttpSettings& s = HttpClientSettings();
  s.CAFile = Trim(value("HttpCAFile"));
  // Exactly "1" turns the checks off; "true" or "yes" leaves them on.
  s.InsecureTLS = Trim(value("HttpInsecureTLS")) == "1";
  // Replaces the time-out only with a whole number above 0. An empty text, "0", "-5", "30s" or a
  // number too large for 32 bits leaves the value that was there.
  auto ms = [&](std::string_view key, int32_t& out) {
    std::string t = Trim(value(key));
    int32_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (!t.empty() && ec == std::errc() && end == t.data() + t.size() && v > 0) out = v;
  };
  ms("HttpConnectTimeout", s.ConnectTimeoutMs);
  ms("HttpReadTimeout", s.ReadTimeoutMs);
  // This note comes first because PerformOn doesn't use the CA file for requests that skip the
  // checks.
  if (s.InsecureTLS) return "TLS certificates not verified ([Scripts] HttpInsecureTLS=1)";
  return s.CAFile.empty() ? "TLS verified against the system store"
                          : "TLS verified against the system store and " + s.CAFile;
}

// ---------------------------------------------------------------------------
// Requests

namespace {

// What the transfer's progress is checked against: the request's stop and,
// once connected, its idle time-out.
struct TIdleWatch {
  // PerformOn fills the first three fields by position. The flags below tell it afterwards which
  // rule ended the transfer, as curl reports just a stop by the callback.
  CURL* Curl;
  int64_t LimitMs;  // 0: no idle time-out
  std::chrono::steady_clock::time_point Last;
  const std::function<bool()>* Cancelled = nullptr;
  curl_off_t Down = 0, Up = 0;
  bool Connected = false;
  bool Expired = false;
  bool Stopped = false;
};

// Curl calls this repeatedly during the transfer, also while nothing arrives; any answer but 0
// ends it. The request's stop is asked first, so it works before the connection stands and without
// an idle time-out.
int WatchIdle(void* data, curl_off_t, curl_off_t dlNow, curl_off_t, curl_off_t ulNow) {
  auto* w = static_cast<TIdleWatch*>(data);
  if (w->Cancelled && *w->Cancelled && (*w->Cancelled)()) {
    w->Stopped = true;
    return 1;
  }
  if (w->LimitMs <= 0) return 0;
  const auto now = std::chrono::steady_clock::now();
  if (!w->Connected) {
    curl_off_t connectTime = 0;
    curl_easy_getinfo(w->Curl, CURLINFO_CONNECT_TIME_T, &connectTime);
    // Still looking up the name or connecting: that time belongs to the connect time-out, and the
    // idle clock starts only afterwards.
    if (connectTime <= 0) return 0;
    w->Connected = true;
    w->Last = now;
  }
  // A change in either total restarts the clock, so a long upload isn't idle. With a limit of 5000
  // ms and the last change seen at 2.0 s, a call at 6.9 s lets it go on and one at 7.0 s ends it.
  if (dlNow != w->Down || ulNow != w->Up) {
    w->Down = dlNow;
    w->Up = ulNow;
    w->Last = now;
    return 0;
  }
  if (std::chrono::duration_cast<std::chrono::milliseconds>(now - w->Last).count() < w->LimitMs) return 0;
  w->Expired = true;
  return 1;
}

// The handle must be new or reset, since options that a request doesn't need are left alone.
// Afterwards it still points to locals of this call, such as the sink and the error buffer, so it
// must be reset or freed before any further transfer.
THttpResponse PerformOn(CURL* c, const THttpRequest& request) {
  THttpResponse r;
  TIdleWatch idle{c, request.IdleTimeoutMs, std::chrono::steady_clock::now()};
  if (request.Cancelled) {
    idle.Cancelled = &request.Cancelled;
    // Asked before anything is sent, so a request stopped early opens no connection.
    if (request.Cancelled()) {
      r.Cancelled = true;
      r.Error = "The transfer was stopped";
      return r;
    }
  }
  if (request.IdleTimeoutMs > 0 || request.Cancelled) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, WatchIdle);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &idle);
    // Curl doesn't call the progress function unless this is switched to 0.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  const THttpSettings& s = HttpClientSettings();
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(c, CURLOPT_URL, request.Url.c_str());
  // Keeps curl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The same list for redirects, so an answer can't lead the transfer to a local file or another
  // protocol.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  TAnswerSink sink{&r, request.MaxAnswerBytes, request.MaxErrorBodyBytes, UpperCase(request.Method) == "HEAD"};
  sink.Body = &request.BodySink;
  sink.Curl = c;
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // A body that goes to a sink is usually a file: larger pieces, fewer writes.
  if (request.BodySink) curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 262144L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &sink);

  std::string method = UpperCase(request.Method);
  // Curl doesn't copy the body, so the request must outlive the transfer. Its length is given
  // apart, which lets zero bytes through and makes an empty body a real one of length 0.
  auto sendBody = [&] {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.Body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.Body.size()));
  };
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    sendBody();
  } else if (method == "PUT" || method == "PATCH") {
    sendBody();
    // Only the word in the request line changes; the body goes out as for a POST.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "DELETE" || method == "PROPFIND") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    r.Error = "Unknown METHOD \"" + request.Method + "\"";
    return r;
  }

  // 0 or less in the request means the time-out of the settings.
  int32_t connectMs = request.ConnectTimeoutMs > 0 ? request.ConnectTimeoutMs : s.ConnectTimeoutMs;
  int32_t readMs = request.ReadTimeoutMs > 0 ? request.ReadTimeoutMs : s.ReadTimeoutMs;
  // A negative total means no bound, 0 that the caller has already used up its time, and more than
  // 0 is the time for all rounds together.
  const bool bounded = request.TotalTimeoutMs >= 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(request.TotalTimeoutMs, 0));
  if (bounded) {
    if (request.TotalTimeoutMs == 0) {
      r.Error = "No time left for the request";
      return r;
    }
    // With 3000 ms in total and 10000 ms for connecting, connecting gets 3000 ms.
    connectMs = std::min(connectMs, request.TotalTimeoutMs);
  }
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs));
  // A read time-out: the transfer ends when nothing (or, when the request
  // asks for a least speed, less than that) arrives for that long.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max(1, request.MinBytesPerSecond)));
  // In whole seconds, rounded up; counted wide, as the longest read time-out
  // (the largest count, a call without a limit) has no room for the rounding.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<int64_t>(1, (int64_t{readMs} + 999) / 1000)));

  // Only 1 follows redirects. Otherwise the 3xx answer itself comes back, with Outcome 1 and its
  // headers, Location among them.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, request.HandleRedirects == 1 ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.RedirectMaximum >= 0 ? request.RedirectMaximum : 15));
  if (request.AllowCookies != 0) curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");

  // This is the lowest version accepted; newer ones may still be agreed on.
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // Curl reads this during the handshake, so it has to live as long as the transfers below.
  TExtraCAFiles caFiles{{&s.CAFile, &request.CAFile}};
  // A request with AlwaysVerifyTLS is checked even when the settings turn the checks off.
  if (s.InsecureTLS && !request.AlwaysVerifyTLS) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  } else {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 asks that the certificate's name match the host, beyond the chain check of the line above.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s.CAFile.empty() || !request.CAFile.empty()) {
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, AddCAFile);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &caFiles);
    }
  }

  std::string proxyHost = request.ProxyHost, proxyUser = request.ProxyUserName, proxyPassword = request.ProxyPassword;
  int32_t proxyPort = request.ProxyPort;
  bool proxyBasic = request.ProxyBasicAuth;
  // A proxy URL replaces all of the separate proxy fields, and a user in it switches basic
  // authentication on by itself. A bad port in it raises EConvertError to the caller instead of
  // filling r.Error.
  if (!request.ProxyUrl.empty()) {
    THomegrownURL proxy;
    proxy.Parse(request.ProxyUrl, "HTTP");
    proxyHost = proxy.GetHost();
    proxyPort = proxy.GetPort();
    proxyUser = proxy.GetUserName();
    proxyPassword = proxy.GetPassword();
    proxyBasic = !proxyUser.empty();
  }
  std::string proxyAddress;
  if (!proxyHost.empty()) {
    proxyAddress = proxyHost + (proxyPort != 0 ? ":" + std::to_string(proxyPort) : std::string());
    curl_easy_setopt(c, CURLOPT_PROXY, proxyAddress.c_str());
    if (proxyBasic && !proxyUser.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxyPassword.c_str());
    }
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  }
  // Without a user name here, curl takes the credentials from the URL if it has them;
  // HasCredentials looks in the same two places.
  if (!request.UserName.empty()) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, request.UserName.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, request.Password.c_str());
  }

  // Curl keeps only a pointer to this list, so it must stay alive until the last round is over.
  std::unique_ptr<curl_slist, TSlistFree> headers;
  // Appending answers the list's head, which is new for the first line; the owner gives the list
  // up and takes the result back, so it isn't freed in between.
  auto addHeader = [&](const std::string& line) { headers.reset(curl_slist_append(headers.release(), line.c_str())); };
  if (!request.ContentType.empty())
    addHeader("Content-Type: " + request.ContentType +
              (request.Charset.empty() ? std::string() : "; charset=" + request.Charset));
  // "Name;" is curl's way to send a header without a value; "Name:" would make it drop the header.
  for (const auto& [name, value] : request.Headers)
    addHeader(value.empty() ? name + ";" : name + ": " + value);
  if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

  // A server that refuses the credentials with a new basic challenge gets
  // them again, as often as the request allows; the last answer stands.
  const int32_t authRetries = request.MaxAuthRetries >= 0 ? request.MaxAuthRetries : 3;
  long status = 0;
  for (int32_t round = 0;; ++round) {
    // What a refused round left must not mix with the next answer, and the size bound starts anew
    // for every round.
    r.Body.clear();
    r.Headers.clear();
    r.StatusLine.clear();
    sink.Taken = 0;
    if (bounded) {
      // Every round takes what is left of the whole transfer's time.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Curl reads a time-out of 0 as no limit, so a used-up deadline has to end here. If the
      // first round took 2000 of 5000 ms, the second gets about 3000.
      if (left.count() <= 0) {
        r.Error = "No time left for the request";
        r.Body.clear();
        return r;
      }
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    CURLcode rc = curl_easy_perform(c);
    curl_off_t connectTime = 0;
    curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connectTime);
    // Stays true once any round has connected, so a failed later round doesn't hide that the
    // server was reached.
    r.Connected = r.Connected || connectTime > 0;
    if (rc != CURLE_OK) {
      // The callback's own flags go before curl's code, and a stop by the caller isn't reported as
      // a time-out.
      if (idle.Stopped) {
        r.Cancelled = true;
        r.Error = "The transfer was stopped";
        r.Body.clear();
        return r;
      }
      // Covers curl's connect, low-speed and total time-outs as well as the idle one.
      r.TimedOut = rc == CURLE_OPERATION_TIMEDOUT || idle.Expired;
      if (idle.Expired) {
        r.Error = "Read timed out after " + std::to_string(request.IdleTimeoutMs) + " ms";
        r.Body.clear();
        return r;
      }
      long osError = 0;
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osError);
      r.SystemError = static_cast<int32_t>(osError);
      r.AnswerTooLarge = sink.TooLarge;
      // The sink's reasons go first, because curl itself would only report a failed write. Its
      // message buffer may stay empty, and then the general text for the code serves.
      r.Error = sink.TooLarge ? "The answer is larger than " + std::to_string(request.MaxAnswerBytes) + " bytes"
                : sink.SinkRefused ? std::string("The answer's body could not be taken")
                : errorBuffer[0] ? std::string(errorBuffer)
                                 : std::string(curl_easy_strerror(rc));
      // Part of a body is never handed out as an answer. Pieces that went to BodySink before the
      // failure can't be taken back, so its owner has to discard them.
      r.Body.clear();
      r.Body.shrink_to_fit();
      return r;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Another round needs all four: a 401, a retry left, a basic challenge and credentials to
    // send. Anything else is the final answer, also a 401 after the last retry.
    if (status != 401 || round >= authRetries || !ChallengesBasic(r.Headers) || !HasCredentials(request)) break;
  }
  r.Status = static_cast<int32_t>(status);
  if (status >= 200 && status < 300) {
    r.Outcome = 0;
  } else {
    // Any other answer, a redirect not followed among them, is the server's
    // refusal.
    r.Outcome = 1;
    // The server's own line, such as "HTTP/1.1 404 Not Found", serves as the error text. Headers
    // and body stay in the answer for the caller to read.
    r.Error = r.StatusLine.empty() ? "HTTP/1.1 " + std::to_string(status) : r.StatusLine;
  }
  return r;
}
}  // namespace

// Gives the values in the order they came, as a header such as Set-Cookie may appear several
// times; empty when there is none.
std::vector<std::string> ResponseHeaderValues(const THttpResponse& response, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& [n, v] : response.Headers)
    if (SameText(n, name)) values.push_back(v);
  return values;
}

THttpResponse PerformHttpRequest(const THttpRequest& request) {
  EnsureCurl();
  // The handle lives for this one call, so its connection closes on return, also when PerformOn
  // raises.
  std::unique_ptr<CURL, TCurlFree> curl(curl_easy_init());
  if (!curl) {
    THttpResponse r;
    r.Error = "Cannot start an HTTP transfer";
    return r;
  }
  return PerformOn(curl.get(), request);
}

// ---------------------------------------------------------------------------
// Kept connections

struct THttpConnection::TImpl {
  // Empty until the first Perform and again after Disconnect.
  std::unique_ptr<CURL, TCurlFree> Curl;
};

THttpConnection::THttpConnection() : F(std::make_unique<TImpl>()) {}
THttpConnection::~THttpConnection() = default;

// A curl handle may serve only one transfer at a time, so calls on the same object must not
// overlap.
THttpResponse THttpConnection::Perform(const THttpRequest& request) {
  EnsureCurl();
  if (!F->Curl) F->Curl.reset(curl_easy_init());
  if (!F->Curl) {
    THttpResponse r;
    r.Error = "Cannot start an HTTP transfer";
    return r;
  }
  // The options start afresh and no cookie stays; the open connection (and
  // its TLS session) stays for the next request.
  curl_easy_reset(F->Curl.get());
  // A reset leaves the cookies in the handle, so they are removed on their own.
  curl_easy_setopt(F->Curl.get(), CURLOPT_COOKIELIST, "ALL");
  // Set after the reset, which would undo it.
  curl_easy_setopt(F->Curl.get(), CURLOPT_TCP_KEEPALIVE, 1L);
  return PerformOn(F->Curl.get(), request);
}

// Freeing the handle closes its connection; the next Perform makes a new one.
void THttpConnection::Disconnect() { F->Curl.reset(); }

}  // namespace qv
