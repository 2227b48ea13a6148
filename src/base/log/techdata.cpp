#include "base/log/techdata.h"

#include <atomic>
#include "platform/mutex.h"

namespace qv {

namespace {
platform::TMutex gTechDataLock;
ITechDataRegistryPtr gRegistry GUARDED_BY(gTechDataLock);
}  // namespace

ITechDataRegistryPtr TechDataRegistry() {
  platform::TLockGuard g(gTechDataLock);
  if (!gRegistry) gRegistry = ITechDataRegistryPtr(new TRecordingTechDataRegistry);
  return gRegistry;
}

void SetTechDataRegistry(ITechDataRegistryPtr registry) {
  platform::TLockGuard g(gTechDataLock);
  gRegistry = std::move(registry);
}

void TRecordingTechDataRegistry::RegisterLogFile(const std::string& moduleName, const std::string& fileOrMask,
                                                 const std::string& labels) {
  if (moduleName.empty() || fileOrMask.empty()) return;
  platform::TLockGuard g(FLock);
  for (const TLogEntry& e : FLogs)
    if (e.Module == moduleName && e.File == fileOrMask) return;
  FLogs.push_back({moduleName, fileOrMask, labels});
}

std::vector<TRecordingTechDataRegistry::TLogEntry> TRecordingTechDataRegistry::Logs() const {
  platform::TLockGuard g(FLock);
  return FLogs;
}

}  // namespace qv
