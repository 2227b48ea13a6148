/*
 * Keeps counted references to interfaces in one map behind a mutex, under the upper-cased name. A
 * stored reference keeps its object alive until the entry is replaced, removed or cleared. A
 * lookup copies the reference out under the lock, so what the caller got stays valid after another
 * thread removes the entry.
 */
#include "base/object/intfregistry.h"

#include <map>
#include <mutex>

#include "base/object/sysutils.h"
#include "platform/mutex.h"

namespace qv {

namespace {

std::string Key(std::string_view name) { return UpperCase(name); }

struct Registry {
  platform::TMutex lock;
  std::map<std::string, TIntfPtr<IInterface>> map GUARDED_BY(lock);
};

// Built on first use, so a registration made during static initialisation finds the map already
// constructed.
Registry& Reg() {
  static Registry r;
  return r;
}

}  // namespace

void RegisterNamedInterface(std::string_view Name, TIntfPtr<IInterface> Intf) {
  auto& r = Reg();
  platform::TLockGuard g(r.lock);
  r.map[Key(Name)] = std::move(Intf);
}

void UnregisterNamedInterface(std::string_view Name) {
  auto& r = Reg();
  platform::TLockGuard g(r.lock);
  r.map.erase(Key(Name));
}

// A name registered with a null reference answers false, just like an absent one.
bool FindNamedInterface(std::string_view Name, TIntfPtr<IInterface>& Intf) {
  auto& r = Reg();
  platform::TLockGuard g(r.lock);
  auto it = r.map.find(Key(Name));
  Intf = it == r.map.end() ? TIntfPtr<IInterface>() : it->second;
  return static_cast<bool>(Intf);
}

void ClearNamedInterfaces() {
  std::map<std::string, TIntfPtr<IInterface>> old;
  auto& r = Reg();
  {
    platform::TLockGuard g(r.lock);
    old.swap(r.map);
  }
  // released outside the lock: a release may run arbitrary destructors
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TInterfacedObject)
}  // namespace qv
