#include "callback/cbobjects.h"

#include <atomic>
#include <map>
#include <memory>

#include "base/object/objhandles.h"
#include "platform/mutex.h"

namespace qv {
namespace {

// Stands for one object; the library's counts keep it no longer than the
// module (a library that keeps one past that has outlived the program).
class TLibraryObject final : public IQvUnknown {
 public:
  explicit TLibraryObject(int64_t handle) : Handle(handle) {}
  int32_t QueryInterface(const QvGuid&, void** object) override {
    // The system's objects offer no library interfaces.
    if (object) *object = nullptr;
    return kQvNoInterface;
  }
  int32_t AddRef() override { return ++FCount; }
  int32_t Release() override { return --FCount; }
  const int64_t Handle;

 private:
  std::atomic<int32_t> FCount{1};
};

platform::TMutex gLock;
std::map<int64_t, std::unique_ptr<TLibraryObject>> gByHandle GUARDED_BY(gLock);
std::map<const IQvUnknown*, int64_t> gByIntf GUARDED_BY(gLock);

}  // namespace

IQvUnknown* ObjectToLibrary(TObject* obj) {
  if (!obj) return nullptr;
  const int64_t handle = ObjectHandle(obj);
  platform::TLockGuard l(gLock);
  auto& slot = gByHandle[handle];
  if (!slot) {
    slot = std::make_unique<TLibraryObject>(handle);
    gByIntf[slot.get()] = handle;
  }
  return slot.get();
}

TObject* ObjectFromLibrary(IQvUnknown* intf) {
  if (!intf) return nullptr;
  int64_t handle = 0;
  {
    platform::TLockGuard l(gLock);
    auto it = gByIntf.find(intf);
    if (it == gByIntf.end()) return nullptr;
    handle = it->second;
  }
  return ObjectOfHandle(handle);
}

void ReleaseLibraryObjects() {
  platform::TLockGuard l(gLock);
  gByIntf.clear();
  gByHandle.clear();
}

}  // namespace qv
