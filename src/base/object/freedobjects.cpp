#include "base/object/freedobjects.h"

#include <cstdint>

namespace qv {

namespace {

thread_local TFreedObjects* tOpenFreedObjects = nullptr;

bool OverAligned(std::align_val_t align) {
  return static_cast<std::size_t>(align) > __STDCPP_DEFAULT_NEW_ALIGNMENT__;
}

// Unsized: not every compiler declares the sized forms by default.
void GiveBack(void* p, std::align_val_t align) noexcept {
  if (OverAligned(align))
    ::operator delete(p, align);
  else
    ::operator delete(p);
}

}  // namespace

TFreedObjects::~TFreedObjects() { Release(); }

void TFreedObjects::Release() {
  FDestroyed = nullptr;
  if (FBlocks.empty() && FFreed.empty()) return;
  for (const TBlock& b : FBlocks) GiveBack(b.P, b.Align);
  FBlocks.clear();
  FFreed.clear();
  FBytes = 0;
}

bool TFreedObjects::Keep(void* p, std::size_t size, std::align_val_t align) noexcept {
  const void* destroyed = FDestroyed;
  FDestroyed = nullptr;
  try {
    FBlocks.push_back({p, align});
  } catch (const std::bad_alloc&) {
    // Without room to keep it the memory goes back at once: the address is
    // then not known as freed either.
    return false;
  }
  FBytes += size;
  try {
    FFreed.insert(p);
    auto at = reinterpret_cast<std::uintptr_t>(destroyed), from = reinterpret_cast<std::uintptr_t>(p);
    if (destroyed && at > from && at < from + size) FFreed.insert(destroyed);
  } catch (const std::bad_alloc&) {
    // The memory stays kept, so no other object takes the address.
  }
  return true;
}

TFreedObjects* OpenFreedObjects() { return tOpenFreedObjects; }

TFreedObjectsScope::TFreedObjectsScope(TFreedObjects& keeper)
    : FKeeper(tOpenFreedObjects ? tOpenFreedObjects : &keeper), FOpened(tOpenFreedObjects == nullptr) {
  if (FOpened) tOpenFreedObjects = &keeper;
}

TFreedObjectsScope::~TFreedObjectsScope() {
  if (FOpened) tOpenFreedObjects = nullptr;
}

void NoteObjectDestroyed(const void* obj) noexcept {
  if (TFreedObjects* k = tOpenFreedObjects) k->FDestroyed = obj;
}

void FreeObjectMemory(void* p, std::size_t size, std::align_val_t align) noexcept {
  if (!p) return;
  if (TFreedObjects* k = tOpenFreedObjects; k && k->Keep(p, size, align)) return;
  GiveBack(p, align);
}

}  // namespace qv
