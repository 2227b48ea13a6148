#include "base/log/sysnotify.h"

#include <exception>
#include <mutex>
#include <vector>

#include "base/errors/errors.h"
#include "platform/taskterminate.h"
#include "platform/mutex.h"

namespace qv {

namespace {

tErrorDescriptor erNotifyException{.Code = 2343,
                                   .Text = "TSysNotification.Notify exception: %s (name=%s, kind=%d, RoutingKey=%s"};

platform::TMutex gLock;  // guards the slots only; never held while a listener runs
std::vector<ISysNotificationListenerPtr> gSlots GUARDED_BY(gLock);

// Set while this thread reports a listener's failure: the report is itself
// published, and a listener that fails on it too must not start another one.
thread_local bool tReporting = false;

void ReportListenerFailure(ISysNotificationListener& l, uint8_t kind, const std::string& key,
                           const std::string& message) {
  if (tReporting) return;
  tReporting = true;
  try {
    std::string name(1, '?');
    try {
      name = l.GetName();
    } catch (...) {
      RethrowIfTaskTerminate();
    }
    ReportCodedError(erNotifyException, {message, name, static_cast<int32_t>(kind), key});
  } catch (...) {
    RethrowIfTaskTerminate();
    // Logging never throws into the code that published (an except mark on
    // 2343 included).
  }
  tReporting = false;
}

}  // namespace

int TSysNotification::AddListener(ISysNotificationListenerPtr listener) {
  platform::TLockGuard g(gLock);
  for (size_t i = 0; i < gSlots.size(); ++i)
    if (!gSlots[i]) {
      gSlots[i] = std::move(listener);
      return static_cast<int>(i);
    }
  gSlots.push_back(std::move(listener));
  return static_cast<int>(gSlots.size()) - 1;
}

void TSysNotification::RemoveListener(int index) {
  platform::TLockGuard g(gLock);
  if (index >= 0 && static_cast<size_t>(index) < gSlots.size()) gSlots[static_cast<size_t>(index)].Reset();
}

void TSysNotification::Notify(uint8_t kind, const std::string& routingKey, const std::string& text,
                              IInterface* object) {
  std::vector<ISysNotificationListenerPtr> listeners;
  {
    platform::TLockGuard g(gLock);
    if (gSlots.empty()) return;
    listeners = gSlots;
  }
  for (const ISysNotificationListenerPtr& l : listeners) {
    if (!l) continue;
    try {
      l->OnNotify(kind, routingKey, text, object);
    } catch (const std::exception& e) {
      ReportListenerFailure(*l, kind, routingKey, e.what());
    } catch (...) {
      RethrowIfTaskTerminate();
      ReportListenerFailure(*l, kind, routingKey, "unknown exception");
    }
  }
}

void TSysNotification::ClearListeners() {
  std::vector<ISysNotificationListenerPtr> old;
  platform::TLockGuard g(gLock);
  old.swap(gSlots);
}

}  // namespace qv
