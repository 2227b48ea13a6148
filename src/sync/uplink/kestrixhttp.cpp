/*
 * Posts XML calls to servers over HTTP and keeps at most one idle connection per server name for
 * the next call. A call resolves the net name to a base URL, takes the idle connection out of
 * FIdle or makes a new one, lists it in FActive while the request runs, and puts it back if the
 * answer allows. FLock covers both lists and the shutdown flag but is not held during the request,
 * so calls can run side by side. DisconnectServer and Shutdown therefore just mark active
 * connections, and Post acts on the mark when its request ends.
 */
#include "sync/uplink/kestrixhttp.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "base/errors/coded.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "httpclient/httpclient.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsyncwebdav.h"

namespace qv {

namespace {

constexpr int32_t kLogAreaHttpConnect = 19;
constexpr int32_t kLogAreaHttpCalls = 12;
constexpr int32_t kLogAreaHttpTraffic = 85;

bool IsUrl(const std::string& s) {
  return SameText(s.substr(0, 7), "http://") || SameText(s.substr(0, 8), "https://");
}

// Whether the answer lets the connection stay open.
bool AllowsKeepAlive(const THttpResponse& r) {
  // A Connection header decides by itself, and only "close" forbids reuse. Without one the version
  // decides, as HTTP/1.0 closes after the answer by default and HTTP/1.1 keeps the connection
  // open.
  for (const auto& [name, value] : r.Headers)
    if (SameText(name, "Connection")) return !SameText(Trim(value), "close");
  return r.StatusLine.rfind("HTTP/1.0", 0) != 0;
}

}  // namespace

TKestrixHttpIniParams TKestrixHttpIniParams::Read(const TIniFile& ini, const std::string& basePath,
                                                  const platform::TSecret& credentials) {
  TKestrixHttpIniParams p;
  p.ConnectTimeout = static_cast<int32_t>(ini.ReadInteger("KestrixHttp", "ConnectTimeout", 10000));
  // The same form as the replication's requests, which inherit the value.
  p.CustomHeaders = SplitCustomHeaders(ini.ReadString("KestrixHttp", "CustomHeaders", ""));
  p.ProxyServer = ini.ReadString("KestrixHttp", "ProxyServer", "");
  p.ProxyPort = static_cast<int32_t>(ini.ReadInteger("KestrixHttp", "ProxyPort", 0));
  // The port matters only with a proxy set: its default 0 then raises, while without a proxy any
  // value is let through.
  if (!p.ProxyServer.empty() && (p.ProxyPort <= 0 || p.ProxyPort > 65535))
    throw Exception("Proxy port has wrong value");
  p.ProxyUsername = ini.ReadString("KestrixHttp", "ProxyUsername", "");
  p.ProxyPassword = platform::TSecret(ini.ReadString("KestrixHttp", "ProxyPassword", ""));
  p.ProxyBasicAuthentication = ini.ReadBool("KestrixHttp", "ProxyBasicAuthentication", false);
  for (const std::string& name : ini.ReadSection("KestrixHttpDNS"))
    p.Addresses.emplace_back(name, ini.ReadString("KestrixHttpDNS", name, ""));
  p.BasePath = basePath;
  p.Credentials = credentials;
  return p;
}

std::string JoinKestrixHttpUrl(const std::string& base, const std::string& basePath, const std::string& path) {
  std::string url = base;
  while (!url.empty() && (url.back() == '/' || url.back() == '\\')) url.pop_back();
  std::string middle = basePath;
  if (middle.empty() || (middle.front() != '/' && middle.front() != '\\')) middle.insert(0, "/");
  if (middle.back() != '/' && middle.back() != '\\') middle += '/';
  size_t skip = 0;
  while (skip < path.size() && (path[skip] == '/' || path[skip] == '\\')) ++skip;
  return url + middle + path.substr(skip);
}

// Owned by FIdle between calls and by the running Post during one, when FActive holds a plain
// pointer to it. Drop is set and read under FLock; Http and Connected are used only by the Post
// that has the connection.
struct Tqv7HTTPClient::TConn {
  std::string Name;  // upper case
  THttpConnection Http;
  bool Connected = false;
  bool Drop = false;  // closed once its call ends
};

Tqv7HTTPClient::Tqv7HTTPClient(TKestrixHttpIniParams params, IDBSyncClientAuthPtr auth, std::string thisStation)
    : FParams(std::move(params)), FAuth(std::move(auth)), FThisStation(std::move(thisStation)) {}

// Shutdown marks running calls but does not wait for them. A Post still under way uses FLock and
// FActive, so the client must outlive its calls.
Tqv7HTTPClient::~Tqv7HTTPClient() { Shutdown(); }

std::optional<std::string> Tqv7HTTPClient::ResolveServer(const std::string& netName) const {
  // The entries go before the URL test, so a net name that is itself a URL can still be given
  // another address.
  for (const auto& [name, url] : FParams.Addresses)
    if (SameText(name, netName)) return url;
  if (IsUrl(netName)) return netName;
  return std::nullopt;
}

bool Tqv7HTTPClient::Post(const std::string& netName, const std::string& urlPath, const std::string& request,
                          int32_t readTimeoutMs, std::string& response, std::string& error, int& errorKind) {
  {
    // Shutdown can also come later, during the request, which is why the flag is looked at again
    // at the end.
    platform::TLockGuard l(FLock);
    if (FFinalized) {
      error = "KestrixHttpClient.Tqv7HTTPClient is finilized";
      errorKind = 1;
      return false;
    }
  }
  const std::optional<std::string> base = ResolveServer(netName);
  if (!base) {
    error = "solve NetName: " + FormatText("Unknown server %s", netName.c_str());
    errorKind = 1;
    return false;
  }
  // Step "init httpClient": the idle connection of the name, else a new one.
  const std::string name = UpperCase(netName);
  std::unique_ptr<TConn> conn;
  {
    // The connection is moved out of FIdle, so a second call to the same name meanwhile finds none
    // and opens its own. Both lists change under one lock, so DisconnectServer finds a kept
    // connection in one or the other.
    platform::TLockGuard l(FLock);
    auto it = FIdle.find(name);
    if (it != FIdle.end()) {
      conn = std::move(it->second);
      FIdle.erase(it);
    } else {
      conn = std::make_unique<TConn>();
      conn->Name = name;
    }
    FActive.push_back(conn.get());
  }
  THttpRequest r;
  r.Method = "POST";
  r.Url = JoinKestrixHttpUrl(*base, FParams.BasePath, urlPath);
  r.ContentType = "application/xml";
  r.Charset = "utf-8";
  r.AllowCookies = 0;
  r.HandleRedirects = 0;
  r.ConnectTimeoutMs = FParams.ConnectTimeout > 0 ? FParams.ConnectTimeout : 10000;
  // A negative time means no limit and 0 is raised to the smallest one: -1 gives 2147483647 ms, 0
  // gives 1 and 3000 gives 3000. The idle limit is set only when there is a limit at all.
  r.ReadTimeoutMs = readTimeoutMs < 0 ? INT32_MAX : std::max(readTimeoutMs, 1);
  // A server of the suite may have its certificate from the suite's own CA.
  r.CAFile = SuiteCABundle();
  if (readTimeoutMs >= 0) r.IdleTimeoutMs = r.ReadTimeoutMs;
  r.Headers = CustomHeaderFields(FParams.CustomHeaders);
  if (!FParams.ProxyServer.empty()) {
    r.ProxyHost = FParams.ProxyServer;
    r.ProxyPort = FParams.ProxyPort;
    r.ProxyUserName = FParams.ProxyUsername;
    r.ProxyPassword = std::string(FParams.ProxyPassword.Reveal());
    r.ProxyBasicAuth = FParams.ProxyBasicAuthentication;
  }
  bool ok = false;
  bool keepAlive = false;
  std::string step = "Read params";
  try {
    platform::TSecret token;
    // With an authorisation object, a failed token request raises and ends the call as error kind
    // 1; the credentials are not tried in its place. They serve when there is no such object or
    // GetToken returns false.
    if (FAuth && FAuth->GetToken(r.Url, netName, token)) {
      r.UserName = FThisStation;
      r.Password = std::string(token.Reveal());
    } else if (!FParams.Credentials.Empty()) {
      const std::string_view cred = FParams.Credentials.Reveal();
      const size_t colon = cred.find(':');
      // A user alone has no colon: substr(0, npos) then takes the whole text and the password
      // stays unset.
      r.UserName = std::string(cred.substr(0, colon));
      if (colon != std::string_view::npos) r.Password = std::string(cred.substr(colon + 1));
    }
    r.Body = request;
    step = "Execute request";
    if (NeedProcessForCode(kLogAreaHttpCalls))
      LogMessage(kLogAreaHttpCalls, FormatText("NetName: %s POST %s", netName.c_str(), r.Url.c_str()));
    if (NeedProcessForCode(kLogAreaHttpTraffic))
      LogMessage(kLogAreaHttpTraffic, FormatText("Qv http POST \r\nURL: %s \r\nheaders:\r\n%s", r.Url.c_str(),
                                                 "Content-Type: application/xml; charset=utf-8"));
    THttpResponse answer = conn->Http.Perform(r);
    // Logged once per TConn: one reused from FIdle has Connected set already.
    if (answer.Connected && !conn->Connected) {
      conn->Connected = true;
      LogMessage(kLogAreaHttpConnect, "HTTP connected to " + name);
    }
    std::string headers;
    for (const auto& [n, v] : answer.Headers) headers += n + ": " + v + "\r\n";
    if (answer.Outcome != 0) {
      if (NeedProcessForCode(kLogAreaHttpTraffic))
        LogMessage(kLogAreaHttpTraffic,
                   FormatText("Qv http response with error: responseCode=%d \r\nURL: %s\r\nheaders:%s\r\nerror message: %s",
                              answer.Status, r.Url.c_str(), headers.c_str(), answer.Error.c_str()));
      // A time-out is kind 3 only after the connection was made; before that it is 2. Outcome 1 is
      // tested first and gives 1 whatever else is set.
      errorKind = answer.Outcome == 1 ? 1 : answer.TimedOut && answer.Connected ? 3 : 2;
      error = step + ": " + answer.Error;
    } else {
      // The area is asked for first, so that this text with the whole body is built only when it
      // is wanted.
      if (NeedProcessForCode(kLogAreaHttpTraffic))
        LogMessage(kLogAreaHttpTraffic,
                   FormatText("Qv http response\r\nresponseCode=%d \r\nURL: %s\r\nheaders:\r\n%s \r\nbody:\r\n%s",
                              answer.Status, r.Url.c_str(), headers.c_str(), answer.Body.c_str()));
      step = "Create response";
      response = std::move(answer.Body);
      ok = true;
      keepAlive = AllowsKeepAlive(answer);
    }
  } catch (const std::exception& e) {
    error = step + ": " + e.what();
    errorKind = 1;
  }
  if (error.size() > 1023) error.resize(1023);
  // The pointer leaves FActive before conn goes out of scope, so the list never holds a dead one.
  // Of two parallel calls to one name, the first to end keeps its connection and the second closes
  // its own. The guard is declared after conn and so is released before that close.
  platform::TLockGuard l(FLock);
  FActive.erase(std::find(FActive.begin(), FActive.end(), conn.get()));
  if (ok && keepAlive && !conn->Drop && !FFinalized && !FIdle.count(name)) FIdle[name] = std::move(conn);
  return ok;
}

void Tqv7HTTPClient::DisconnectServer(const std::string& netName) {
  platform::TLockGuard l(FLock);
  for (TConn* c : FActive)
    if (SameText(c->Name, netName)) c->Drop = true;
  // The keys of FIdle are upper case, unlike the SameText comparison above, so the name is
  // converted.
  FIdle.erase(UpperCase(netName));
}

void Tqv7HTTPClient::Shutdown() {
  platform::TLockGuard l(FLock);
  // Set under the same lock that clears the idle list, so a Post ending later sees it and does not
  // put its connection back. A second call, as from the destructor, changes nothing.
  FFinalized = true;
  for (TConn* c : FActive) c->Drop = true;
  FIdle.clear();
}

size_t Tqv7HTTPClient::IdleCount() {
  platform::TLockGuard l(FLock);
  return FIdle.size();
}

}  // namespace qv
