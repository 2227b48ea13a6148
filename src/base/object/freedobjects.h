#pragma once
// Objects freed while a script runs. A script holds objects by address and
// may still hold one that it, or the object's owner, has freed. While a
// TFreedObjects is open on a thread, every object freed on that thread (a
// TObject, or any class that frees through FreeObjectMemory) is destroyed as
// usual, but its memory is kept back, so that no new object is made at its
// address for as long as the keeper is open, and its address is remembered:
// the script's next use of it is then an error, never a write into freed
// memory or into another object. The memory goes back when the keeper is
// released (at the end of the run).
#include <cstddef>
#include <new>
#include <unordered_set>
#include <vector>

namespace qv {

class TFreedObjects {
 public:
  TFreedObjects() = default;
  // Gives back what it still keeps.
  ~TFreedObjects();
  TFreedObjects(const TFreedObjects&) = delete;
  TFreedObjects& operator=(const TFreedObjects&) = delete;

  // Whether obj is an object freed while the keeper was open.
  bool Contains(const void* obj) const { return !FFreed.empty() && FFreed.count(obj) != 0; }
  bool Empty() const { return FFreed.empty(); }
  // The memory kept back.
  size_t Bytes() const { return FBytes; }
  // Gives the memory back and forgets the addresses; not while it is open.
  void Release();

 private:
  friend class TFreedObjectsScope;
  friend void NoteObjectDestroyed(const void* obj) noexcept;
  friend void FreeObjectMemory(void* p, std::size_t size, std::align_val_t align) noexcept;
  bool Keep(void* p, std::size_t size, std::align_val_t align) noexcept;

  struct TBlock {
    void* P;
    std::align_val_t Align;
  };
  std::unordered_set<const void*> FFreed;
  std::vector<TBlock> FBlocks;
  size_t FBytes = 0;
  // The object whose destructor ran last: its memory is the next one freed.
  const void* FDestroyed = nullptr;
};

// The keeper open on this thread; null when none.
TFreedObjects* OpenFreedObjects();

// Opens `keeper` on this thread unless one is open already (a run started
// inside another keeps the outer one's); closes it again when it ends.
class TFreedObjectsScope {
 public:
  explicit TFreedObjectsScope(TFreedObjects& keeper);
  ~TFreedObjectsScope();
  TFreedObjectsScope(const TFreedObjectsScope&) = delete;
  TFreedObjectsScope& operator=(const TFreedObjectsScope&) = delete;
  // Whether this scope opened its keeper (it is the outermost).
  bool Opened() const { return FOpened; }
  // The keeper in force: this scope's or the outer one.
  TFreedObjects& Keeper() const { return *FKeeper; }

 private:
  TFreedObjects* FKeeper;
  bool FOpened;
};

// For the destructor of a class that frees through FreeObjectMemory: the
// address a holder knows the object by (it may differ from the start of its
// memory when the class has several bases).
void NoteObjectDestroyed(const void* obj) noexcept;
// The memory of a freed object: kept back while a keeper is open on this
// thread, else given back at once. The class operator delete of such classes.
void FreeObjectMemory(void* p, std::size_t size,
                      std::align_val_t align = std::align_val_t(__STDCPP_DEFAULT_NEW_ALIGNMENT__)) noexcept;

}  // namespace qv
