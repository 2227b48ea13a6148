#pragma once
// The station's authorisation to the replication service: access tokens
// obtained from the service with the station's login and kept, per server,
// in memory and in the token file "dbsyncseq.xml" beside the configuration
// file, so that the station asks for a token once per server.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/object/intf.h"
#include "platform/mutex.h"
#include "platform/secret.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

using IDBSyncClientAuthPtr = TIntfPtr<IDBSyncClientAuth>;

inline constexpr const char* kDBSyncTokenFile = "dbsyncseq.xml";
inline constexpr const char* kDBSyncTokenPath = "/qv7api/v1/dbsyncSrv/getToken";

// What the replication configuration gives the authorisation.
struct TDBSyncAuthConf {
  std::string Server;
  platform::TSecret Login;  // "user:password"
};

// The login split at its first colon when the colon stands at position 2
// or later (counted from 1); otherwise the whole login is the user.
std::pair<std::string, platform::TSecret> SplitDBSyncLogin(std::string_view login);

// One "token" element of the token file.
struct TDBSyncTokenEntry {
  std::string Server, Client, Token;
};
// The server=token pairs the file gives the user for server: first the
// element of exactly that server and user, then one per further server of
// elements whose client is the user in any letter case.
std::vector<std::pair<std::string, std::string>> SelectDBSyncTokens(const std::vector<TDBSyncTokenEntry>& entries,
                                                                    const std::string& server,
                                                                    const std::string& user);

class TDBSyncClientAuth : public TCountedIntf<IDBSyncClientAuth> {
 public:
  // configFile: the configuration file (the token file stands beside it).
  // Without a replication configuration the login is the given one with
  // the default password (the replication's setting).
  TDBSyncClientAuth(const std::string& configFile, const std::optional<TDBSyncAuthConf>& conf,
                    const std::string& login, const platform::TSecret& defaultPassword);
  // The token of the server, from the cache or asked of the service at
  // url; a failed request raises (nothing is kept then).
  bool GetToken(const std::string& url, const std::string& server, platform::TSecret& token) override;

  const std::string& Server() const { return FServer; }
  const std::string& User() const { return FUser; }
  const std::string& TokenFile() const { return FTokenFile; }
  std::string CachedToken(const std::string& server);

 private:
  std::string FServer;
  std::string FUser;
  platform::TSecret FPassword;
  int32_t FTimeoutMs = 30000;
  std::string FTokenFile;
  platform::TMutex FLock;  // also serialises the requests and the file
  std::vector<std::pair<std::string, std::string>> FTokens GUARDED_BY(FLock);
};

// The process-wide authorisation: made once, at the start of replication.
void InitDBSyncClientAuth(const std::string& configFile, const std::optional<TDBSyncAuthConf>& conf,
                          const std::string& login, const platform::TSecret& defaultPassword);
IDBSyncClientAuthPtr GetDBSyncClientAuth();
bool HasDBSyncClientAuth();
// Forgets the process-wide authorisation (tests).
void ResetDBSyncClientAuthForTest();

// Log area of the authorisation's warnings.
// A warning the operator must see (a token that cannot be kept in its file):
// logged, and handed to the sink (the shell shows it on stderr or its
// status view); nullptr: logged only.
void SetDBSyncAuthWarningSink(std::function<void(const std::string& text)> sink);
void DBSyncAuthWarning(const std::string& text);

}  // namespace qv
