/*
 * Checks at compile time and at run time that money and quantity are separate types to overload
 * resolution, yet compare and add like plain integers.
 */
#include "base/object/domtypes.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace qv {
namespace {

// Overloads must be able to tell the domain types apart.
int DomKind(int64_t) { return 0; }
int DomKind(TMoney) { return 1; }
int DomKind(TQuantity) { return 2; }

// Going from one to the other implicitly would need two user-defined conversions, which the
// language does not chain.
static_assert(!std::is_convertible_v<TQuantity, TMoney>, "no silent money/quantity mix-up");
static_assert(std::is_convertible_v<TMoney, int64_t> && std::is_convertible_v<int64_t, TMoney>);

constexpr TMoney kPrice = 12345;
static_assert(kPrice == 12345 && kPrice > 0 && kPrice + 5 == 12350);

TEST(DomTypes, DistinctButIntegerLike) {
  EXPECT_EQ(DomKind(int64_t{5}), 0);
  EXPECT_EQ(DomKind(TMoney{5}), 1);
  EXPECT_EQ(DomKind(TQuantity{5}), 2);

  TMoney m = 1005;
  m += 95;
  // 1005 + 95 + 1 = 1101, and the 9 added below makes 1110.
  ++m;
  EXPECT_EQ(m, 1101);
  TMoney sum = m + TMoney{9};
  EXPECT_EQ(sum, TMoney{1110});
  EXPECT_LT(TMoney{-1}, TMoney{0});
  TQuantity q(1500);
  TMoney explicitly(q);  // a deliberate conversion is still possible
  EXPECT_EQ(explicitly, 1500);
  TPercent p = 10000;
  EXPECT_EQ(int32_t{p}, 10000);
  EXPECT_EQ(TMoney{}, 0);
}

}  // namespace
}  // namespace qv
