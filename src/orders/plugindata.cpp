/*
 * Keeps the published name/value pairs in one map and the server version in a string of its own,
 * each behind a separate mutex, so work on one never waits for the other. Readers receive copies
 * made while the lock is held, so a later write or Clear cannot change what they hold.
 */
#include "orders/plugindata.h"

#include <map>

#include "base/object/textutils.h"
#include "platform/mutex.h"

namespace qv {
namespace {

struct TStore {
  platform::TMutex Lock;
  // Name/value lines; names compare as the list's names do, ignoring case.
  struct TLess {
    bool operator()(const std::string& a, const std::string& b) const { return CompareText(a, b) < 0; }
  };
  std::map<std::string, std::string, TLess> Values GUARDED_BY(Lock);
};

// Built on the first call, so code running during static initialization can already use it.
TStore& Store() {
  static TStore store;
  return store;
}

}  // namespace

std::string TPluginData::GetValue(const std::string& name) {
  TStore& s = Store();
  platform::TLockGuard g(s.Lock);
  auto it = s.Values.find(name);
  return it == s.Values.end() ? std::string() : it->second;
}

void TPluginData::SetValue(const std::string& name, const std::string& value) {
  TStore& s = Store();
  platform::TLockGuard g(s.Lock);
  // An existing key keeps its first spelling: writing "httpport" after "HttpPort" replaces the
  // value only.
  s.Values.insert_or_assign(name, value);
}

void TPluginData::Clear() {
  TStore& s = Store();
  platform::TLockGuard g(s.Lock);
  s.Values.clear();
}

namespace {
platform::TMutex gVersionLock;
std::string gCashServerVersion GUARDED_BY(gVersionLock);
}  // namespace

void SetCashServerVersion(const std::string& version) {
  platform::TLockGuard g(gVersionLock);
  gCashServerVersion = version;
}

std::string GetCashServerVersion() {
  platform::TLockGuard g(gVersionLock);
  return gCashServerVersion;
}

}  // namespace qv
