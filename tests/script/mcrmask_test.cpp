// Card masks and prefixes: which inputs they accept and the parameter they
// take from them.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "script/mcrmask.h"

namespace qv {
namespace {
namespace mcrmask_test {

struct TMaskCase {
  const char* Mask;
  const char* Input;
  bool Accepted;
  const char* Parameter;
};

TEST(McrMask, TableOfMasks) {
  const TMaskCase cases[] = {
      {"7aii", "7123", true, "1;23"},
      {"7aii", "8123", false, ""},  // the literal 7
      {"9??*", "9AB77", true, "9AB"},
      {"9??*", "9A", false, ""},      // shorter than the mask before "*"
      {"g", "g", false, ""},          // not a mask character
      {"", "abc", true, "abc"},       // empty mask: the whole input
      {"*", "abc", true, ""},         // leading "*": accepted, no parameter
      {"??", "abc", false, ""},       // without "*" the lengths must agree
      {"????", "abc", false, ""},     // longer than the input
      {"ab", "xy", true, "x;y"},      // text groups in letter order
      {"ba", "xy", true, "y;x"},
      {"aibj", "x1y2", true, "x;y;1;2"},  // texts, then numbers
      {"aaii", "xy12", true, "xy;12"},
      {"ii", "1x", false, ""},        // a number group that is no number
      {"iii", "$1F", true, "$1F"},    // hexadecimal numbers
      {"ii", "-5", true, "-5"},
      {"A-=/+", "A-=/+", true, "A-=/+"},
      {"A", "a", false, ""},          // literals are case-sensitive
      {"rr?", "42x", true, "42x"},    // the restaurant's code
      {"rr?", "43x", false, ""},
      {"rri", "425", true, "5"},
  };
  for (const TMaskCase& c : cases) {
    std::string parameter = "stale";
    EXPECT_EQ(MatchMcrMask(c.Mask, c.Input, parameter, std::optional<int64_t>(42)), c.Accepted)
        << c.Mask << " / " << c.Input;
    if (c.Accepted) {
      EXPECT_EQ(parameter, c.Parameter) << c.Mask << " / " << c.Input;
    }
  }
  // Without a restaurant "r" never matches.
  std::string parameter;
  EXPECT_FALSE(MatchMcrMask("rr", "42", parameter, std::nullopt));
}

TEST(McrMask, Int64Texts) {
  const struct {
    const char* Text;
    bool Valid;
    int64_t Value;
  } cases[] = {
      {"0", true, 0},
      {"+17", true, 17},
      {"-9223372036854775808", true, INT64_MIN},
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0},
      {"$ff", true, 255},
      {"$", false, 0},
      {"-", false, 0},
      {"", false, 0},
      {"1 2", false, 0},
  };
  for (const auto& c : cases) {
    int64_t value = -1;
    EXPECT_EQ(ParseMcrInt64(c.Text, value), c.Valid) << c.Text;
    if (c.Valid) {
      EXPECT_EQ(value, c.Value) << c.Text;
    }
  }
}

TEST(McrPrefix, Prefixes) {
  const struct {
    const char* Prefix;
    const char* Input;
    bool Accepted;
    const char* Parameter;
  } cases[] = {
      {"%", "%123", true, "123"},
      {"%", "123", false, ""},
      {"AB", "ab12", false, ""},  // case-sensitive
      {"AB", "A", false, ""},     // shorter than the prefix
      {"", "xyz", true, "xyz"},
      {"AB", "AB", true, ""},
  };
  for (const auto& c : cases) {
    std::string parameter;
    EXPECT_EQ(MatchMcrPrefix(c.Prefix, c.Input, parameter), c.Accepted) << c.Prefix << " / " << c.Input;
    if (c.Accepted) {
      EXPECT_EQ(parameter, c.Parameter);
    }
  }
}

}  // namespace mcrmask_test
}  // namespace
}  // namespace qv
