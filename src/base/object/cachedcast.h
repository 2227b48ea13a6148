#pragma once
// CachedCast<T*>(p): dynamic_cast<T*>(p) with its answer remembered per
// dynamic class. The runtime's type test that fails (the usual answer where
// code asks "is this line a dish?" of every line) compares class names
// string by string at each step up the hierarchy, because type identities
// are not merged across shared objects; on the calculation's hot paths that
// comparison was a large share of the time. The answer depends only on the
// object's dynamic class and on which base subobject p points to, so a small
// per-thread table keyed by both gives the same result as dynamic_cast,
// which still answers every first question.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <typeinfo>

namespace qv {

namespace detail {
struct TCastMemo {
  const std::type_info* Type = nullptr;
  std::ptrdiff_t From = 0;  // p's offset in its complete object
  std::ptrdiff_t To = 0;    // the answer's offset, or kNoCast
};
inline constexpr std::ptrdiff_t kNoCast = PTRDIFF_MIN;
inline constexpr unsigned kCastMemoSlots = 8;
}  // namespace detail

template <class ToPtr, class From>
ToPtr CachedCast(From* p) {
  static_assert(std::is_pointer_v<ToPtr>, "CachedCast casts pointers");
  static_assert(std::is_polymorphic_v<From>, "CachedCast needs a polymorphic source");
  if (!p) return nullptr;
  const char* whole = static_cast<const char*>(dynamic_cast<const void*>(p));
  const std::type_info* type = &typeid(*p);
  const std::ptrdiff_t from = reinterpret_cast<const char*>(p) - whole;
  thread_local detail::TCastMemo memo[detail::kCastMemoSlots];
  detail::TCastMemo& m = memo[(reinterpret_cast<std::uintptr_t>(type) >> 4) % detail::kCastMemoSlots];
  if (m.Type == type && m.From == from) {
    if (m.To == detail::kNoCast) return nullptr;
    return reinterpret_cast<ToPtr>(const_cast<char*>(whole) + m.To);
  }
  ToPtr r = dynamic_cast<ToPtr>(p);
  m.Type = type;
  m.From = from;
  m.To = r ? reinterpret_cast<const char*>(r) - whole : detail::kNoCast;
  return r;
}

}  // namespace qv
