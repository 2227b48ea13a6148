/*
 * Keeps the process-wide registry of log files and implements the default one, which stores its
 * entries in memory. RegisterLogs splits its text with ForEachLogLine and hands each pair to
 * RegisterLogFile, so both ways in share the same checks. The registry pointer and a registry's
 * contents have separate locks.
 */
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
  // Created on first use, and again after SetTechDataRegistry(nullptr); entries of the registry
  // replaced are not carried over.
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
  // Labels are not compared: registering the same pair with other labels keeps the first ones.
  for (const TLogEntry& e : FLogs)
    if (e.Module == moduleName && e.File == fileOrMask) return;
  FLogs.push_back({moduleName, fileOrMask, labels});
}

void TRecordingTechDataRegistry::Init(const std::string&, const std::string& serverName) {
  platform::TLockGuard g(FLock);
  FServerName = serverName;
}

void TRecordingTechDataRegistry::RegisterLogs(const std::string& lines) {
  // RegisterLogFile takes FLock per line, so entries from other threads may land between these.
  ForEachLogLine(lines, [this](const std::string& module, const std::string& mask) { RegisterLogFile(module, mask, ""); });
}

std::string TRecordingTechDataRegistry::ServerName() {
  platform::TLockGuard g(FLock);
  return FServerName;
}

void ForEachLogLine(const std::string& text,
                    const std::function<void(const std::string&, const std::string&)>& take) {
  auto trim = [](std::string s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
  };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline still counts; pos then passes the size and ends the loop.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // Only the first "=" splits: " a = b=c" gives "a" and "b=c".
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string module = trim(line.substr(0, eq)), mask = trim(line.substr(eq + 1));
    if (!module.empty() && !mask.empty()) take(module, mask);
  }
}

std::vector<TRecordingTechDataRegistry::TLogEntry> TRecordingTechDataRegistry::Logs() const {
  platform::TLockGuard g(FLock);
  return FLogs;
}

}  // namespace qv
