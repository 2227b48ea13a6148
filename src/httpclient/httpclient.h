#pragma once
// The program's HTTP(S) client: one transfer per request over libcurl with
// OpenSSL, and the URL parser its callers share. Scripts and the requests
// that libraries describe in XML both send through PerformHttpRequest.
//
// PerformHttpRequest makes a transfer of its own and keeps no state behind
// it: no connection, cookie or credential outlives the call, so requests from
// any number of threads never meet. THttpConnection keeps one connection for
// the requests its owner makes one after another. TLS always verifies the server's certificate
// chain and host name against the system store (and "[Scripts] HttpCAFile"
// when set), TLS 1.2 or later; only "[Scripts] HttpInsecureTLS=1" turns
// verification off, never a request. A request without time-outs of its own
// takes the settings' defaults, so that no call waits forever.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class THomegrownURL {
 public:
  // Splits a URL; without "://" the protocol is `defaultProtocol`. Raises
  // EConvertError for a port that is not a number.
  void Parse(std::string_view url, std::string_view defaultProtocol);
  // The URL again, percent-encoding the bytes that may not stand in one.
  std::string Compose(bool withoutQuery, bool withoutCredentials) const;

  const std::string& GetProtocol() const { return FProtocol; }
  void SetProtocol(std::string_view v) { FProtocol = std::string(v); }
  const std::string& GetHost() const { return FHost; }
  int32_t GetPort() const { return FPort; }
  const std::string& GetUserName() const { return FUserName; }
  const std::string& GetPassword() const { return FPassword; }
  const std::string& GetPath() const { return FPath; }
  const std::string& GetQuery() const { return FQuery; }

 private:
  std::string FUserName, FPassword, FProtocol, FHost, FPath, FQuery;
  int32_t FPort = 0;
};

// The TLS and time-out settings of every request ("[Scripts]", where they
// were first kept).
struct THttpSettings {
  std::string CAFile;          // HttpCAFile: an extra CA bundle
  bool InsecureTLS = false;    // HttpInsecureTLS=1: no verification at all
  int32_t ConnectTimeoutMs = 10000;  // HttpConnectTimeout
  int32_t ReadTimeoutMs = 60000;     // HttpReadTimeout
};
THttpSettings& HttpClientSettings();
// Reads the settings; `value` answers a key's text of "[Scripts]" (empty:
// not set). Answers a note for the start-up log.
std::string ConfigureHttpClient(const std::function<std::string(std::string_view key)>& value);

// One request. Negative numbers and empty optionals keep the defaults.
struct THttpRequest {
  std::string Method = "GET";  // GET, POST, HEAD, PUT, DELETE, PATCH or PROPFIND (no body)
  std::string Url;
  int32_t ConnectTimeoutMs = -1;
  int32_t ReadTimeoutMs = -1;
  int32_t RedirectMaximum = -1;
  // How often a 401 that challenges basic authentication is answered by
  // sending the request again with its credentials; negative: 3.
  int32_t MaxAuthRetries = -1;
  int8_t AllowCookies = -1;    // -1 default, 0 no, 1 yes
  int8_t HandleRedirects = -1;
  // The proxy, either as one URL ("http://user:password@host:port", basic
  // authentication when it names a user) or, when ProxyUrl is empty, by its
  // parts.
  std::string ProxyUrl;
  std::string ProxyHost;
  int32_t ProxyPort = 0;
  std::string ProxyUserName, ProxyPassword;
  bool ProxyBasicAuth = false;
  // A CA file trusted for this request beside the system store and the
  // settings' one (empty: none); verification stays on.
  std::string CAFile;
  std::string ContentType, Charset;
  std::string UserName, Password;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // The most the answer may hold, its header lines and body together; past
  // it, or as soon as its Content-Length says more, the transfer ends
  // (`AnswerTooLarge`). 0: no bound.
  int64_t MaxAnswerBytes = 0;
  // The most of an error status's body kept in the response; the rest is
  // read and dropped (still counted against MaxAnswerBytes). 0: no bound.
  int64_t MaxErrorBodyBytes = 0;
  // Asked while the transfer runs (at least once a second, and before it
  // starts); true ends it at once (`Cancelled`). Called on the calling thread.
  std::function<bool()> Cancelled;
  // Once connected, the transfer ends when fewer than this many bytes a
  // second came for the whole read time-out (`TimedOut`). 0: only the read
  // time-out (nothing at all for that long) ends it.
  int32_t MinBytesPerSecond = 0;
  // The whole transfer (connection, every authentication round, the answer)
  // ends after this long; the connection time-out is never longer. Negative:
  // no bound but the read time-out.
  int32_t TotalTimeoutMs = -1;
  // Verify the server even when the settings say HttpInsecureTLS=1 (callers
  // whose peers hold secrets of their own).
  bool AlwaysVerifyTLS = false;
  // When set, the body of a 2xx answer goes here, piece by piece, instead of
  // into the response (an error status's body is still collected); false
  // ends the transfer.
  std::function<bool(std::string_view piece)> BodySink;
  // Once connected, the transfer ends when nothing goes either way for
  // this long (a time-out, TimedOut). 0: only the read time-out above.
  int32_t IdleTimeoutMs = 0;
};

struct THttpResponse {
  // 0 done (2xx); 1 the server answered with an error status; 2 no answer
  // (connection, TLS, time-out).
  int Outcome = 2;
  int32_t Status = 0;
  int32_t SystemError = 0;  // the socket's error code of a failed connection
  std::string StatusLine;   // "HTTP/1.1 404 Not Found" of the final answer
  // Of the final answer, in their order; a repeated header comes once per line.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;         // also the content of an error status
  std::string Error;        // no answer: the failure; an error status: its status line
  bool AnswerTooLarge = false;  // ended at the request's MaxAnswerBytes (outcome 2)
  bool Connected = false;  // the connection to the server (or proxy) was made
  bool TimedOut = false;   // ended by a time-out
  bool Cancelled = false;  // ended by the request's Cancelled
};
THttpResponse PerformHttpRequest(const THttpRequest& request);

// A connection kept from one request to the next of one caller (HTTP
// keep-alive; never two threads at a time): requests through it reuse its open
// connection and TLS session instead of a handshake each, while the server
// allows it. Only the connection outlives a request: options, credentials and
// headers are set anew each time, and cookies are never kept.
class THttpConnection {
 public:
  THttpConnection();
  ~THttpConnection();
  THttpConnection(const THttpConnection&) = delete;
  THttpConnection& operator=(const THttpConnection&) = delete;
  THttpResponse Perform(const THttpRequest& request);
  // Closes the kept connection; the next request opens a new one.
  void Disconnect();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> F;
};
// The values of every header line of the answer named `name` (any letter case).
std::vector<std::string> ResponseHeaderValues(const THttpResponse& response, std::string_view name);

}  // namespace qv
