/*
 * Checks that the program's version string holds only digits and exactly two dots.
 */
#include <gtest/gtest.h>

#include "base/version.h"

TEST(Version, HasThreeNumericParts) {
  const std::string& v = qv::ProgramVersion();
  int dots = 0;
  for (char c : v) {
    if (c == '.') ++dots;
    else ASSERT_TRUE(c >= '0' && c <= '9') << v;
  }
  EXPECT_EQ(dots, 2) << v;
}
