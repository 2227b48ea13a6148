/*
 * Pins the area names: 1, 5 and 7 have texts, 0 and 8 give an empty one.
 */
#include <gtest/gtest.h>

#include "base/errors/errorareas.h"

namespace qv {

TEST(ErrorAreas, Names) {
  EXPECT_EQ(GetErrorAreaName(0), "");
  EXPECT_EQ(GetErrorAreaName(1), "Printer");
  EXPECT_EQ(GetErrorAreaName(5), "Order calculation error");
  EXPECT_EQ(GetErrorAreaName(7), "Common shift");
  EXPECT_EQ(GetErrorAreaName(8), "");
}

}  // namespace qv
