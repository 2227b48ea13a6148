/*
 * Keeps the process-wide hooks and hands them out per call; where none is set, callers get
 * nullptr.
 */
#include "remote/xmlapi/xmlhooks.h"

#include <atomic>
#include <utility>

#include "platform/mutex.h"

namespace qv {

namespace {

// Set at module starts, read by every request.
platform::TMutex gHooksLock;
TXmlRequestLogFactory gLogFactory GUARDED_BY(gHooksLock);
TXmlProfilerStart gProfiler GUARDED_BY(gHooksLock);
std::atomic<IXmlMetrics*> gMetrics{nullptr};

}  // namespace

void SetXmlRequestLogFactory(TXmlRequestLogFactory factory) {
  platform::TLockGuard l(gHooksLock);
  gLogFactory = std::move(factory);
}

std::unique_ptr<IXmlRequestLog> NewXmlRequestLog(TXMLExecutor& executor) {
  TXmlRequestLogFactory factory;
  {
    platform::TLockGuard l(gHooksLock);
    // Copied under the lock and called after it is released, so a slow factory holds up no other
    // request or setter.
    factory = gLogFactory;
  }
  return factory ? factory(executor) : nullptr;
}

void SetXmlProfiler(TXmlProfilerStart start) {
  platform::TLockGuard l(gHooksLock);
  gProfiler = std::move(start);
}

std::unique_ptr<IXmlProfile> StartXmlProfile() {
  TXmlProfilerStart start;
  {
    platform::TLockGuard l(gHooksLock);
    start = gProfiler;
  }
  return start ? start() : nullptr;
}

void StopXmlProfile(std::unique_ptr<IXmlProfile>& profile, int32_t thresholdMs, const std::string& text) {
  if (!profile) return;
  profile->Stop(thresholdMs, text);
  // Leaves the caller's pointer null, so a second stop of the same profile does nothing.
  profile.reset();
}

// Swaps the pointer alone: a request that loaded the previous object may still be using it.
void SetXmlMetrics(IXmlMetrics* metrics) { gMetrics.store(metrics); }

IXmlMetrics* XmlMetrics() { return gMetrics.load(); }

}  // namespace qv
