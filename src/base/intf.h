#pragma once
// Reference-counted interfaces: one intrusive, atomic count per object and a
// small smart pointer. Interfaces derive virtually from IInterface so that a
// class may implement several of them over one count; they are queried with
// dynamic_cast.
#include <atomic>
#include <cstddef>
#include <utility>

namespace qv {

class IInterface {
 public:
  virtual int _AddRef() noexcept = 0;
  virtual int _Release() noexcept = 0;

 protected:
  virtual ~IInterface() = default;
};

// Starts at 0; the last release destroys the object.
class TInterfacedObject : public virtual IInterface {
 public:
  int _AddRef() noexcept override { return refCount_.fetch_add(1, std::memory_order_relaxed) + 1; }
  int _Release() noexcept override {
    int r = refCount_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) delete this;
    return r;
  }
  int RefCount() const noexcept { return refCount_.load(); }

 protected:
  ~TInterfacedObject() override = default;

 private:
  std::atomic<int> refCount_{0};
};

// Counted reference to an interface (or any class with _AddRef/_Release).
template <class T>
class IntfPtr {
 public:
  IntfPtr() noexcept = default;
  IntfPtr(std::nullptr_t) noexcept {}
  IntfPtr(T* p) noexcept : p_(p) {
    if (p_) p_->_AddRef();
  }
  IntfPtr(const IntfPtr& o) noexcept : IntfPtr(o.p_) {}
  IntfPtr(IntfPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  IntfPtr(const IntfPtr<U>& o) noexcept : IntfPtr(static_cast<T*>(o.get())) {}
  ~IntfPtr() { reset(); }

  IntfPtr& operator=(IntfPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->_Release();
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const IntfPtr& a, const IntfPtr& b) noexcept { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

// Queries an interface of another type: null when the object lacks it.
template <class T, class U>
IntfPtr<T> QueryIntf(const IntfPtr<U>& from) {
  return IntfPtr<T>(dynamic_cast<T*>(from.get()));
}

}  // namespace qv
