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
  // A filter of the objects that have had a handle: a bit per hash of the
  // address, set when a handle is made and cleared when the table empties.
  // Every object drops its handle when it is freed, so most objects, which
  // never had one, leave without taking the lock.
  static constexpr size_t kFilterBits = size_t(1) << 16;
  std::atomic<uint64_t> Filter[kFilterBits / 64] = {};
};

size_t FilterBit(const TObject* obj) {
  return size_t((uint64_t(reinterpret_cast<uintptr_t>(obj)) >> 4) * 0x9E3779B97F4A7C15ull >> 48);
}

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
  const size_t bit = FilterBit(obj);
  t.Filter[bit / 64].fetch_or(uint64_t(1) << (bit % 64), std::memory_order_release);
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
  const size_t bit = FilterBit(obj);
  if (!(t.Filter[bit / 64].load(std::memory_order_acquire) & (uint64_t(1) << (bit % 64)))) return;
  platform::TLockGuard g(t.Lock);
  auto it = t.Handles.find(obj);
  if (it == t.Handles.end()) return;
  t.Objects.erase(it->second);
  t.Handles.erase(it);
  t.Count.store(t.Handles.size(), std::memory_order_release);
  if (t.Handles.empty())
    for (auto& word : t.Filter) word.store(0, std::memory_order_relaxed);
}

}  // namespace qv
