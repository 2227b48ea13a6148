#pragma once
// TInterfacedObject: an object that implements interfaces over one
// interlocked reference count; the last release destroys it.
#include <atomic>
#include <cstdint>

#include "base/object/intf.h"
#include "base/object/typinfo.h"

namespace qv {

class TInterfacedObject : public TObject, public virtual IInterface {
  QV_CLASS(TInterfacedObject, TObject)
 public:
  TInterfacedObject() = default;
  int32_t _AddRef() override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
  int32_t _Release() override {
    int32_t r = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (r == 0) delete this;
    return r;
  }
  int32_t RefCount() const { return FRefCount.load(); }

 private:
  std::atomic<int32_t> FRefCount{0};
};

// The interface I of what p points to, as a counted reference; null when
// the object does not implement it.
template <class I, class J>
TIntfPtr<I> QueryIntf(const TIntfPtr<J>& p) {
  return TIntfPtr<I>(dynamic_cast<I*>(p.Get()));
}

}  // namespace qv
