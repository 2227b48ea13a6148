#pragma once
// Reference-counted interfaces: abstract classes with an intrusive count,
// queried with dynamic_cast (Supports). TIntfPtr holds one counted reference:
// it is the one owner of counted objects (interfaces, TInterfacedObject,
// TInterfacedPersistent, reference items and collections), so that code never
// pairs _AddRef with _Release by hand. Raw counts remain only where a
// reference lives in a record without a destructor (TVarRec), in a
// container's add/remove hooks or in a registry entry.
#include <atomic>
#include <cstdint>
#include <utility>

namespace qv {

class IInterface {
 public:
  virtual int32_t _AddRef() = 0;
  virtual int32_t _Release() = 0;

 protected:
  virtual ~IInterface() = default;
};

template <class I>
class TIntfPtr {
 public:
  TIntfPtr() = default;
  TIntfPtr(std::nullptr_t) {}
  TIntfPtr(I* p) : FPtr(p) {
    if (FPtr) FPtr->_AddRef();
  }
  TIntfPtr(const TIntfPtr& o) : TIntfPtr(o.FPtr) {}
  TIntfPtr(TIntfPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
  template <class J>
  TIntfPtr(const TIntfPtr<J>& o) : TIntfPtr(o.Get()) {}
  ~TIntfPtr() { Reset(); }
  TIntfPtr& operator=(TIntfPtr o) noexcept {
    std::swap(FPtr, o.FPtr);
    return *this;
  }
  void Reset() {
    if (I* p = std::exchange(FPtr, nullptr)) p->_Release();
  }
  I* Get() const { return FPtr; }
  I* operator->() const { return FPtr; }
  I& operator*() const { return *FPtr; }
  explicit operator bool() const { return FPtr != nullptr; }
  bool operator==(const TIntfPtr& o) const { return FPtr == o.FPtr; }

 private:
  I* FPtr = nullptr;
};

// Implements interface I over its own interlocked reference count; the last
// release destroys the object. For classes that are not TObjects.
template <class I>
class TCountedIntf : public I {
 public:
  int32_t _AddRef() override { return ++FRefCount; }
  int32_t _Release() override {
    int32_t r = --FRefCount;
    if (r == 0) delete this;
    return r;
  }

 private:
  std::atomic<int32_t> FRefCount{0};
};

// The interface I of obj, or nullptr when obj does not implement it.
template <class I, class T>
I* Supports(T* obj) {
  return dynamic_cast<I*>(obj);
}

}  // namespace qv
