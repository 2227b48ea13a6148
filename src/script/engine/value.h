#pragma once
// The values a running script holds. Strings, arrays and records are
// allocated through TRunAlloc, which charges every byte to the memory budget
// of the run going on in this thread, so a script that doubles a string or
// grows an array without end is stopped at its limit instead of taking the
// server's memory. Outside a run nothing is charged.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/engine/types.h"

namespace qv::script {

// The memory budget of one run: bytes in use by its values and the limit.
struct TRunMemory {
  int64_t Used = 0;
  int64_t Limit = 0;
  int64_t Peak = 0;
};

// The budget charged by allocations in this thread; null outside a run.
// Each run installs its own (and puts back the one it found), so runs of
// different executors on different threads never share one.
TRunMemory*& CurrentRunMemory();

// Charges n bytes to the current run; over its limit raises the memory
// limit error of the running script (nothing is charged then).
void ChargeRunMemory(size_t n);
inline void ReleaseRunMemory(size_t n) {
  if (TRunMemory* m = CurrentRunMemory()) m->Used -= static_cast<int64_t>(n);
}

template <typename T>
struct TRunAlloc {
  using value_type = T;
  TRunAlloc() noexcept = default;
  template <typename U>
  TRunAlloc(const TRunAlloc<U>&) noexcept {}
  T* allocate(size_t n) {
    ChargeRunMemory(n * sizeof(T));
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) noexcept {
    ReleaseRunMemory(n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <typename U>
  bool operator==(const TRunAlloc<U>&) const noexcept { return true; }
  template <typename U>
  bool operator!=(const TRunAlloc<U>&) const noexcept { return false; }
};

using TStr = std::basic_string<char, std::char_traits<char>, TRunAlloc<char>>;

struct TValue;
using TValues = std::vector<TValue, TRunAlloc<TValue>>;

// One value. Which fields hold it follows from its type, which the compiled
// program knows:
// - integers, Boolean, Char, enumerations: I; fixed numbers: I millionths;
// - IEEE numbers: F;
// - strings: S; sets: S, 32 bytes, bit n of byte n / 8 for element n;
// - records and static arrays: A, owned by this value (copied on assignment);
// - dynamic arrays: A, shared by reference as in Pascal (null when empty);
// - objects: P (null for nil);
// - a Variant: VType says which of the above it holds (None: unassigned).
struct TValue {
  int64_t I = 0;
  double F = 0;
  TStr S;
  std::shared_ptr<TValues> A;
  void* P = nullptr;
  TBaseType VType = TBaseType::None;

  std::string Text() const { return std::string(S.data(), S.size()); }
  void SetText(std::string_view v) { S.assign(v.data(), v.size()); }
};

// A value's initial contents for its type: 0, '', an empty set, records
// and static arrays with every element set up.
void InitValue(TValue& v, const TType* t);
// dst := src for a value of type t. Records and static arrays are copied
// element by element into dst's own storage, so references to dst's
// elements stay valid; a dynamic array is shared.
void CopyValue(TValue& dst, const TValue& src, const TType* t);

}  // namespace qv::script
