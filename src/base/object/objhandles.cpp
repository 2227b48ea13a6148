#include "base/object/objhandles.h"

#include <atomic>
#include <unordered_map>

#include "platform/mutex.h"

namespace qv {
namespace {

struct THandleTable {
  platform::TMutex Lock;
  std::unordered_map<int64_t, TObject*> Objects GUARDED_BY(Lock);
  std::unordered_map<const TObject*, int64_t> Handles GUARDED_BY(Lock);
  int64_t Next GUARDED_BY(Lock) = 0;
  // Entries held; read without the lock so that dropping is free while empty.
  std::atomic<size_t> Count{0};
};

THandleTable& Table() {
  static THandleTable table;
  return table;
}

}  // namespace

int64_t ObjectHandle(TObject* obj) {
  if (!obj) return 0;
  THandleTable& t = Table();
  platform::TLockGuard g(t.Lock);
  auto it = t.Handles.find(obj);
  if (it != t.Handles.end()) return it->second;
  int64_t h = ++t.Next;
  t.Handles.emplace(obj, h);
  t.Objects.emplace(h, obj);
  t.Count.store(t.Handles.size(), std::memory_order_release);
  return h;
}

TObject* ObjectOfHandle(int64_t handle) {
  if (handle <= 0) return nullptr;
  THandleTable& t = Table();
  platform::TLockGuard g(t.Lock);
  auto it = t.Objects.find(handle);
  return it == t.Objects.end() ? nullptr : it->second;
}

void DropObjectHandle(TObject* obj) {
  THandleTable& t = Table();
  if (!obj || t.Count.load(std::memory_order_acquire) == 0) return;
  platform::TLockGuard g(t.Lock);
  auto it = t.Handles.find(obj);
  if (it == t.Handles.end()) return;
  t.Objects.erase(it->second);
  t.Handles.erase(it);
  t.Count.store(t.Handles.size(), std::memory_order_release);
}

}  // namespace qv
