#pragma once
// HTTP(S) requests that interface and driver libraries describe in XML: the
// client the callback object hands out as iQv7HttpClientInterface.
//
// The request document (root of any name):
//   <RequestInfo method="GET" url="..." readTimeout="20000" contentType="..."/>
//   <RequestBody>Base64</RequestBody>
//   <CustomHeaders><Header key="..." value="..."/>...</CustomHeaders>
//   <ProxyParams address="..." port="..." login="..." password="..." basicAuthentication="false"/>
//   <Log needLog="false"/>
// The answer: <HttpResponse id="{GUID}" responseCode="200" errroMessage="...">
// with Headers/Header key value, Body (Base64) and, when asked, Logs/Log; a
// bad request document gives <HttpResponse><Error errorInfo=".."
// errorDetails=".."/></HttpResponse>.
//
// Every request keeps its state to itself and the client holds none, so one
// client serves calls from any number of threads. Log lines go to log area
// 85 (off unless switched on) and, when the request asks, into the answer;
// neither shows the values of Authorization, Proxy-Authorization, Cookie or
// Set-Cookie, a proxy password or the password of a URL.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/object/sysutils.h"
#include "devices/qv7intf.h"

namespace qv::xmlhttp {

// The log area of these requests.
constexpr int32_t kHttpLogArea = 85;

// A failure of the request document: its text, and details when there are.
class TCustomException : public Exception {
  QV_CLASS(TCustomException, Exception)
 public:
  TCustomException() = default;
  TCustomException(std::string message, std::string details)
      : Exception(std::move(message)), FDetails(std::move(details)) {}
  const std::string& Details() const { return FDetails; }

 private:
  std::string FDetails;
};

class Tqv7HTTPClient final : public iQv7HttpClientInterface {
 public:
  Tqv7HTTPClient() = default;
  Tqv7HTTPClient(const Tqv7HTTPClient&) = delete;
  Tqv7HTTPClient& operator=(const Tqv7HTTPClient&) = delete;

  int32_t QueryInterface(const QvGuid& iid, void** object) override;
  int32_t AddRef() override;
  int32_t Release() override;
  // Never raises into the library: whatever fails gives the error answer.
  void ExecuteRequest(const char16_t* request, QvWideText* answer) override;

  // The request as the program's UTF-8 text; the answer document.
  std::string Execute(std::string_view request);

 private:
  ~Tqv7HTTPClient() = default;
  std::atomic<int32_t> FRefCount{0};
};

// A new client, counted once for its holder (the callback object, which
// holds it for its life).
iQv7HttpClientInterface* CreateHttpClientIntf();

// Module start: log area 85 stays off unless the configuration asks for it;
// answers the note for the start-up log.
std::string InitHttpClientModule();

}  // namespace qv::xmlhttp
