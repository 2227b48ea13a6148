#pragma once
// Shared domain types: money, quantities, weights, prices and the like are
// 64-bit integers with an implied number of decimals (money 2: 12345 is
// 123.45; quantity 3: 1500 is 1.5). Each is a type of its own so that code
// that looks at a property's type (serialisers, layouts, the reflection
// layer) can tell money from a quantity or a plain integer, while the value
// still behaves like the integer it holds: it converts to and from it
// implicitly, compares and computes through that conversion, and the
// compound assignments work in place.
//
// Two different domain types do not convert into each other implicitly
// (that would take two user conversions); say `TMoney m(q)` when it is meant.
#include <cstdint>
#include <type_traits>

namespace qv {

template <class Tag, class Rep>
struct TStrongInt {
  static_assert(std::is_integral_v<Rep> && std::is_signed_v<Rep>);
  using rep_type = Rep;
  using tag_type = Tag;

  Rep value;

  constexpr TStrongInt(Rep v = 0) noexcept : value(v) {}
  constexpr operator Rep() const noexcept { return value; }

  // Comparisons and binary arithmetic go through the conversion to Rep; a
  // defaulted operator<=> here would make mixed comparisons with Rep
  // ambiguous. In-place operators need to be members.
  constexpr TStrongInt& operator+=(Rep v) noexcept { value += v; return *this; }
  constexpr TStrongInt& operator-=(Rep v) noexcept { value -= v; return *this; }
  constexpr TStrongInt& operator*=(Rep v) noexcept { value *= v; return *this; }
  constexpr TStrongInt& operator/=(Rep v) noexcept { value /= v; return *this; }
  constexpr TStrongInt& operator%=(Rep v) noexcept { value %= v; return *this; }
  constexpr TStrongInt& operator++() noexcept { ++value; return *this; }
  constexpr TStrongInt& operator--() noexcept { --value; return *this; }
  constexpr TStrongInt operator++(int) noexcept { TStrongInt old = *this; ++value; return old; }
  constexpr TStrongInt operator--(int) noexcept { TStrongInt old = *this; --value; return old; }
};

template <class T>
struct IsStrongInt : std::false_type {};
template <class Tag, class Rep>
struct IsStrongInt<TStrongInt<Tag, Rep>> : std::true_type {};
template <class T>
inline constexpr bool kIsStrongInt = IsStrongInt<T>::value;

using TMoney = TStrongInt<struct TMoneyTag, int64_t>;                    // 2 decimals
using TQuantity = TStrongInt<struct TQuantityTag, int64_t>;              // 3 decimals
using TWeight = TStrongInt<struct TWeightTag, int64_t>;
using TVolume = TStrongInt<struct TVolumeTag, int64_t>;
using TCoordinate = TStrongInt<struct TCoordinateTag, int64_t>;
using TPriceValue = TStrongInt<struct TPriceValueTag, int64_t>;
using TPriceValueMain = TStrongInt<struct TPriceValueMainTag, int64_t>;
using TRate = TStrongInt<struct TRateTag, int64_t>;
using TPercent = TStrongInt<struct TPercentTag, int32_t>;                // hundredths of a percent

static_assert(sizeof(TMoney) == 8 && sizeof(TPercent) == 4);
static_assert(std::is_trivially_copyable_v<TMoney> && std::is_standard_layout_v<TMoney>);
static_assert(!std::is_same_v<TMoney, TQuantity> && !std::is_same_v<TMoney, int64_t>);
static_assert(!std::is_same_v<TPriceValue, TPriceValueMain>);

}  // namespace qv
