#pragma once
// Scripts' HTTP(S): the URL parser, the request described in XML, the
// request runner over libcurl and the script functions HttpGet, HttpPost,
// HttpUseOldOpenSSL and HttpLastErrorMessage.
//
// Every request makes a transfer of its own. TLS always verifies the
// server's certificate chain and host name against the system store (and
// "[Scripts] HttpCAFile" when set); only "[Scripts] HttpInsecureTLS=1" turns
// that off. A request without time-outs of its own takes the "[Scripts]"
// defaults, so that no script waits forever.
//
// The last error is kept per thread: each task runs on its own thread, so a
// script reads the error of its own call.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {
namespace script {
class TCompilerExecutor;
}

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

// The TLS and time-out settings of scripts' requests ("[Scripts]").
struct THttpSettings {
  std::string CAFile;          // HttpCAFile: an extra CA bundle
  bool InsecureTLS = false;    // HttpInsecureTLS=1: no verification at all
  int32_t ConnectTimeoutMs = 10000;  // HttpConnectTimeout
  int32_t ReadTimeoutMs = 60000;     // HttpReadTimeout
};
THttpSettings& ScriptHttpSettings();
// Reads the settings; `value` answers a key's text of "[Scripts]" (empty:
// not set). Answers a note for the start-up log.
std::string ConfigureScriptHttp(const std::function<std::string(std::string_view key)>& value);

// One request. Negative numbers and empty optionals keep the defaults.
struct THttpRequest {
  std::string Method = "GET";  // GET, POST or HEAD
  std::string Url;
  int32_t ConnectTimeoutMs = -1;
  int32_t ReadTimeoutMs = -1;
  int32_t RedirectMaximum = -1;
  int8_t AllowCookies = -1;    // -1 default, 0 no, 1 yes
  int8_t HandleRedirects = -1;
  std::string ProxyUrl;
  std::string ContentType, Charset;
  std::string UserName, Password;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
};

struct THttpResponse {
  // 0 done (2xx); 1 the server answered with an error status; 2 no answer
  // (connection, TLS, time-out).
  int Outcome = 2;
  int32_t Status = 0;
  int32_t SystemError = 0;  // the socket's error code of a failed connection
  std::string Body;
  std::string Error;
};
THttpResponse PerformHttpRequest(const THttpRequest& request);

// Runs the request described by the XML text `description` (UTF-8); the
// body goes to `response`. Answers 200 on success, else the status or error
// code, the error text being the thread's last error.
int32_t ExecuteHTTPRequestXML(std::string_view description, std::string& response);

int32_t HttpGet(std::string_view url, std::string& resultText);
int32_t HttpPost(std::string_view url, std::string_view postText, std::string& resultText);
void HttpUseOldOpenSSL(int32_t v);
bool HttpOldOpenSSL();
std::string HttpLastErrorMessage();
// The thread's last error and setting it (shared with the HTTP object).
const std::string& LastHttpError();
void SetLastHttpError(std::string text);
// Copies at most size / 2 - 1 UTF-16 units and a terminating zero; writes
// nothing into a buffer below 2 bytes.
void GetLastHttpError(char16_t* buffer, size_t sizeBytes);

// Declares the four script functions.
void DeclareHttpFunctions(script::TCompilerExecutor& ce);

}  // namespace qv
