#pragma once
// The technical-data registry as the foundation sees it: modules register
// their log files (names or masks, with labels) so that a technical-data
// snapshot can collect them. The remote-interfaces subsystem puts its
// registry in place with SetTechDataRegistry; until then a recording
// registry keeps the entries, which tests read.
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "platform/mutex.h"

#include "base/object/intf.h"

namespace qv {

class ITechDataRegistry : public virtual IInterface {
 public:
  // Adds a log entry; nothing when module or file is empty or when the same
  // module and file are already registered.
  virtual void RegisterLogFile(const std::string& moduleName, const std::string& fileOrMask,
                               const std::string& labels) = 0;
  // Names the station: the provider type and the server name that prefixes
  // every module. Refused once logs are registered under another name.
  virtual void Init(const std::string& providerType, const std::string& serverName) = 0;
  // One log entry a "module=mask" line, no labels.
  virtual void RegisterLogs(const std::string& lines) = 0;
  virtual std::string ServerName() = 0;
};
using ITechDataRegistryPtr = TIntfPtr<ITechDataRegistry>;

// The process-wide registry (the recording one until another is set).
ITechDataRegistryPtr TechDataRegistry();
// Puts registry in place; nullptr restores a fresh recording registry.
void SetTechDataRegistry(ITechDataRegistryPtr registry);

class TRecordingTechDataRegistry : public TCountedIntf<ITechDataRegistry> {
 public:
  struct TLogEntry {
    std::string Module, File, Labels;
    bool operator==(const TLogEntry&) const = default;
  };
  void RegisterLogFile(const std::string& moduleName, const std::string& fileOrMask,
                       const std::string& labels) override;
  void Init(const std::string& providerType, const std::string& serverName) override;
  void RegisterLogs(const std::string& lines) override;
  std::string ServerName() override;
  std::vector<TLogEntry> Logs() const;

 private:
  mutable platform::TMutex FLock;
  std::vector<TLogEntry> FLogs GUARDED_BY(FLock);
  std::string FServerName GUARDED_BY(FLock);
};

// Calls take(module, mask) for every "module=mask" line of text (both
// trimmed, lines without "=" or with an empty side skipped).
void ForEachLogLine(const std::string& text,
                    const std::function<void(const std::string&, const std::string&)>& take);

}  // namespace qv
