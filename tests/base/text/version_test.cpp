#include "base/text/version.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Version, IsTheFixedText) {
  EXPECT_EQ(GetProgramVersion(), "7.25.12.2003");
  EXPECT_EQ(ProgramVersion(), GetProgramVersion());
}

TEST(Version, ComparesComponentByComponent) {
  struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"7.25.12", "7.25.12.1", -1}, {"7.25", "7.25.0", -1},   {"7.3", "7.25", -1},
      {"10", "9", 1},               {"7.3a", "7.3b", -1},     {"7.25.12.2003", "7.25.12.2003", 0},
      {"", "1", -1},                {"1", "", 1},             {" 7 .3", "7.3", 0},  // trimmed before a "."
      {"7. 12", "7.12", -1},  // the last component is not trimmed: " 12" is number 0, rest " 12"
      {"7.x", "7.0", 1},      // no digits: number 0, rest "x" above ""
      {"7.99999999999999999999999", "7.1", 1},
  };
  for (const auto& c : cases) {
    int r = CompareVersions(c.a, c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    int back = CompareVersions(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace qv
