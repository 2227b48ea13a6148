#pragma once
// The network kernel's HTTP call interface: a remote call's XML body POSTed
// to the server of a net name, the answer's body handed back. Connections
// are kept per server name (keep-alive) and reused by the next call.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/io/inifile.h"
#include "base/object/intf.h"
#include "platform/mutex.h"
#include "sync/uplink/dbsyncauth.h"

namespace qv {

class THttpConnection;

// The client's settings ([KestrixHttp], [KestrixHttpDNS]) and what it is
// created with. Raises Exception "Proxy port has wrong value" for a proxy
// server without a port.
struct TKestrixHttpIniParams {
  std::vector<std::string> CustomHeaders;  // header lines; empty: none
  std::string ProxyServer;
  int32_t ProxyPort = 0;
  std::string ProxyUsername;
  platform::TSecret ProxyPassword;
  bool ProxyBasicAuthentication = false;
  std::vector<std::pair<std::string, std::string>> Addresses;  // net name -> base URL
  int32_t ConnectTimeout = 10000;
  std::string BasePath;
  platform::TSecret Credentials;  // "user:password", a user alone, or empty

  static TKestrixHttpIniParams Read(const TIniFile& ini, const std::string& basePath,
                                    const platform::TSecret& credentials);
};

// base URL + base path + URL path with exactly one "/" at each joint.
std::string JoinKestrixHttpUrl(const std::string& base, const std::string& basePath, const std::string& path);

class IKestrixHttpCall : public virtual IInterface {
 public:
  // errorKind: 1 any error, 2 no connection (socket, TLS, never connected),
  // 3 read time-out. readTimeoutMs < 0: no limit.
  virtual bool Post(const std::string& netName, const std::string& urlPath, const std::string& request,
                    int32_t readTimeoutMs, std::string& response, std::string& error, int& errorKind) = 0;
};

class Tqv7HTTPClient : public TCountedIntf<IKestrixHttpCall> {
 public:
  Tqv7HTTPClient(TKestrixHttpIniParams params, IDBSyncClientAuthPtr auth, std::string thisStation);
  ~Tqv7HTTPClient() override;

  // The base URL of a net name: its address entry, else the name itself
  // when it is a URL; nullopt otherwise.
  std::optional<std::string> ResolveServer(const std::string& netName) const;
  bool Post(const std::string& netName, const std::string& urlPath, const std::string& request,
            int32_t readTimeoutMs, std::string& response, std::string& error, int& errorKind) override;
  // The connections of the name are closed: an idle one at once, one in use
  // once its call has ended.
  void DisconnectServer(const std::string& netName);
  // No call is made any more; every connection is closed.
  void Shutdown();
  // Idle connections kept now (tests).
  size_t IdleCount();

 private:
  struct TConn;
  TKestrixHttpIniParams FParams;
  IDBSyncClientAuthPtr FAuth;
  std::string FThisStation;
  platform::TMutex FLock;
  std::vector<TConn*> FActive GUARDED_BY(FLock);
  std::map<std::string, std::unique_ptr<TConn>> FIdle GUARDED_BY(FLock);
  bool FFinalized GUARDED_BY(FLock) = false;
};

}  // namespace qv
