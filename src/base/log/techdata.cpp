#include "base/log/techdata.h"

#include <atomic>

namespace qv {

namespace {
std::mutex gLock;
ITechDataRegistryPtr gRegistry;
}  // namespace

ITechDataRegistryPtr TechDataRegistry() {
  std::lock_guard g(gLock);
  if (!gRegistry) gRegistry = ITechDataRegistryPtr(new TRecordingTechDataRegistry);
  return gRegistry;
}

void SetTechDataRegistry(ITechDataRegistryPtr registry) {
  std::lock_guard g(gLock);
  gRegistry = std::move(registry);
}

void TRecordingTechDataRegistry::RegisterLogFile(const std::string& moduleName, const std::string& fileOrMask,
                                                 const std::string& labels) {
  if (moduleName.empty() || fileOrMask.empty()) return;
  std::lock_guard g(FLock);
  for (const TLogEntry& e : FLogs)
    if (e.Module == moduleName && e.File == fileOrMask) return;
  FLogs.push_back({moduleName, fileOrMask, labels});
}

std::vector<TRecordingTechDataRegistry::TLogEntry> TRecordingTechDataRegistry::Logs() const {
  std::lock_guard g(FLock);
  return FLogs;
}

}  // namespace qv
