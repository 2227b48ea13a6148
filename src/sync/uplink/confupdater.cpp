/*
 * Works out the URL for fetching configuration from the uplink server and hands it to the caller's
 * processor. A state change with the lowest flag bit set starts a run; IntUpdateConfig stores the
 * URL in FSourceURL, and the same run then reads it back. Runs take turns between the server's
 * peer port and the HTTP port it reports. The listener can change the uplink name during a run, so
 * FLock guards both the name and the URL.
 */
#include "sync/uplink/confupdater.h"

#include <exception>

#include "base/errors/coded.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "platform/taskterminate.h"
#include "sync/uplink/reserveswitch.h"

namespace qv {

namespace {
tErrorDescriptor kConfUpdateFailed{.Code = 4196, .SkipOSError = true,
                                   .Text = "TConfUpdater.DBSyncDownloadStateChanged %s exception %s(%s)"};
constexpr int kHttpPortTimeoutMs = 300000;
}  // namespace

// Follows the switch to the reserve: the source is on the reserve from then on.
class TConfUpdater::TListener : public TCountedIntf<ISysNotificationListener> {
 public:
  explicit TListener(TConfUpdater& owner) : FOwner(owner) {}
  void OnNotify(uint8_t kind, const std::string& routingKey, const std::string& text, IInterface*) override {
    if (kind != nkReplication || routingKey != kSwitchToReserveNotification) return;
    platform::TLockGuard l(FOwner.FLock);
    FOwner.FUplinkServer = text;
  }
  std::string GetName() override { return "TConfUpdater"; }

 private:
  TConfUpdater& FOwner;
};

TConfUpdater::TConfUpdater(std::string uplinkServer, std::string servicePath, TConfUpdaterEnv env)
    : FUplinkServer(std::move(uplinkServer)), FServicePath(std::move(servicePath)), FEnv(std::move(env)) {
  FListenerSlot = TSysNotification::AddListener(ISysNotificationListenerPtr(new TListener(*this)));
}

TConfUpdater::~TConfUpdater() {
  // The listener holds a plain reference to this object, so it has to be unregistered before the
  // object goes.
  if (FListenerSlot >= 0) TSysNotification::RemoveListener(FListenerSlot);
}

std::string TConfUpdater::UplinkServer() const {
  platform::TLockGuard l(FLock);
  return FUplinkServer;
}

std::string TConfUpdater::SourceURL() const {
  platform::TLockGuard l(FLock);
  return FSourceURL;
}

std::string TConfUpdater::PeerPortURL(const std::string& server) {
  std::string ip;
  uint16_t port = 0;
  if (FEnv.Ping) FEnv.Ping(server);
  if (!FEnv.PeerAddress || !FEnv.PeerAddress(server, ip, port)) return {};
  return FormatText("https://%s:%d/qv7api/v1/%s", ip.c_str(), static_cast<int>(port), FServicePath.c_str());
}

void TConfUpdater::IntUpdateConfig() {
  // The name is copied once, so a switch to the reserve during the run takes effect in the next
  // one.
  const std::string server = UplinkServer();
  const bool peerPort = FNextIsPeerPort;
  // Turned over before any work, so a run that fails still leaves the other way for the next.
  FNextIsPeerPort = !FNextIsPeerPort;
  std::string url;
  if (peerPort) {
    url = PeerPortURL(server);
  } else {
    std::vector<int64_t> answer;
    bool called = false;
    try {
      answer = FEnv.HttpPort ? FEnv.HttpPort(server, kHttpPortTimeoutMs) : std::vector<int64_t>{};
      called = static_cast<bool>(FEnv.HttpPort);
    } catch (const std::exception&) {
      called = false;
    }
    // No function or a thrown error falls back to the peer port; an answer without exactly one
    // value leaves url empty, which clears the stored URL below.
    if (!called) {
      url = PeerPortURL(server);
    } else if (answer.size() == 1) {
      std::string ip;
      uint16_t unused = 0;
      if (FEnv.PeerAddress && FEnv.PeerAddress(server, ip, unused))
        url = FormatText("https://%s:%lld/qv7api/v1/%s", ip.c_str(), static_cast<long long>(answer[0]),
                         FServicePath.c_str());
    }
  }
  platform::TLockGuard l(FLock);
  FSourceURL = url;
}

void TConfUpdater::DBSyncDownloadStateChanged(const std::string& stateSource,
                                              const TIntfPtr<IDBSyncDownloadConf>& processor, uint32_t flags) {
  // The flag is tested first, so a call with flags 2 returns without claiming FRunning; a call
  // during a run is dropped, not queued.
  if ((flags & 1) == 0 || FRunning.exchange(true)) return;
  TIntfPtr<IDBSyncDownloadConf> held = processor;
  try {
    auto work = [this] { IntUpdateConfig(); };
    if (FEnv.RunInTaskThread)
      FEnv.RunInTaskThread("TConfUpdater.IntUpdateConfig", work);
    else
      work();
    // Read right after the work is handed over, so RunInTaskThread must not return before it is
    // done.
    const std::string url = SourceURL();
    if (!url.empty() && held) held->UpdateConfig(TIntfPtr<IDBSyncExtConf>(new TExtConf(url)));
  } catch (const std::exception& e) {
    const auto* own = dynamic_cast<const Exception*>(&e);
    ReportCodedError(kConfUpdateFailed,
                     {stateSource, own ? own->ClassName() : std::string("Exception"), std::string(e.what())});
  } catch (...) {
    RethrowIfTaskTerminate();
    FRunning = false;
    throw;
  }
  // Also reached after a reported failure, so the next state change can run.
  held = nullptr;
  FRunning = false;
}

}  // namespace qv
