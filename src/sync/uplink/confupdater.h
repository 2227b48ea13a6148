#pragma once
// Where the replication service is: the uplink cash server's address with
// the port of its HTTP server. The downloader asks for it when its source is
// the uplink; the address is worked out in the task thread, one update at a
// time, and handed to the download configuration.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/log/sysnotify.h"
#include "platform/mutex.h"
#include "sync/dbsync/dbsyncintf.h"

namespace qv {

// The resolved source.
class TExtConf : public TCountedIntf<IDBSyncExtConf> {
 public:
  explicit TExtConf(std::string url) : FSourceURL(std::move(url)) {}
  std::string GetSourceURL() override { return FSourceURL; }

 private:
  std::string FSourceURL;
};

// What the updater reaches of the kernel and the task thread.
struct TConfUpdaterEnv {
  std::function<bool(const std::string& server)> Ping;
  // The peer address of the kernel's connection to the server.
  std::function<bool(const std::string& server, std::string& ip, uint16_t& port)> PeerAddress;
  // The answers of "VarRecHTTPPort" on the server (raises on failure).
  std::function<std::vector<int64_t>(const std::string& server, int timeoutMs)> HttpPort;
  // Runs the work in the task thread under the name given, waiting for it.
  std::function<void(const std::string& name, const std::function<void()>& work)> RunInTaskThread;
};

class TConfUpdater {
 public:
  TConfUpdater(std::string uplinkServer, std::string servicePath, TConfUpdaterEnv env);
  ~TConfUpdater();
  TConfUpdater(const TConfUpdater&) = delete;
  TConfUpdater& operator=(const TConfUpdater&) = delete;

  // The downloader's state changed: with flag bit 0 (and no update running)
  // the source is resolved and, when found, handed to processor. Failures
  // are reported (4196), never raised.
  void DBSyncDownloadStateChanged(const std::string& stateSource, const TIntfPtr<IDBSyncDownloadConf>& processor,
                                  uint32_t flags);
  std::string UplinkServer() const;
  std::string SourceURL() const;

 private:
  class TListener;
  void IntUpdateConfig();
  std::string PeerPortURL(const std::string& server);

  mutable platform::TMutex FLock;
  std::string FUplinkServer GUARDED_BY(FLock);
  std::string FSourceURL GUARDED_BY(FLock);
  std::atomic<bool> FRunning{false};
  bool FNextIsPeerPort = false;  // flips after every attempt
  std::string FServicePath;
  TConfUpdaterEnv FEnv;
  int FListenerSlot = -1;
};

}  // namespace qv
