#include "base/text/version.h"

#include <gtest/gtest.h>

#include "base/object/assertion.h"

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
      {"7.06.03.000", "7.6.3.0", 0},  // numbers, not texts
      {"7.4", "7.4.0", -1},           {"7.10", "7.9", 1},
      {"7.4.21.145a", "7.4.21.145", 1},  // equal numbers: the text after them
      {"7.3a", "7.3B", 1},               // by character code, case counts
  };
  for (const auto& c : cases) {
    // Exactly -1, 0 or 1, both ways round.
    EXPECT_EQ(CompareVersions(c.a, c.b), c.sign) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.sign) << c.b << " vs " << c.a;
  }
}

TEST(Version, TheLowestOfAListIsTheFirstOfItsEquals) {
  EXPECT_EQ(minimalVersion({"7.6.4.0", "7.4.21.145", "7.06.03.000"}), "7.4.21.145");
  EXPECT_EQ(minimalVersion({"7.6.3.0", "7.06.03.000"}), "7.6.3.0");
  EXPECT_EQ(minimalVersion({"7"}), "7");
  try {
    minimalVersion({});
    ADD_FAILURE() << "an empty list was taken";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(std::string(e.what()).rfind("verUtils.minimalVersion: empty list received", 0), 0u) << e.what();
  }
}

TEST(Version, TheReadableFormNamesTheBuildKind) {
  struct {
    const char* in;
    const char* out;
  } const cases[] = {
      {"7.25.12.42", "7.25.12 dev 042"},
      {"7.25.12.1", "7.25.12 dev 001"},
      {"7.25.12.499", "7.25.12 dev 499"},
      {"7.25.12.1001", "7.25.12 regress 001"},
      {"7.25.12.1005", "7.25.12 regress 005"},
      {"7.25.12.1999", "7.25.12 regress 999"},
      {"7.25.12.2000", "7.25.12 0 release"},
      {"7.25.12.2003", "7.25.12 003 release"},
      {"7.25.12.2999", "7.25.12 999 release"},
      {"7.25.12.2003b", "7.25.12 003 release b"},
      {"7.25.12.42.7", "7.25.12 dev 042 .7"},  // the fourth part is the rest after the third dot
      // Unchanged: N 0, 500..1000, 3000 and above; no digits; fewer parts.
      {"7.25.12.0", "7.25.12.0"},
      {"7.25.12.500", "7.25.12.500"},
      {"7.25.12.750", "7.25.12.750"},
      {"7.25.12.1000", "7.25.12.1000"},
      {"7.25.12.3000", "7.25.12.3000"},
      {"7.25.12.99999999999999999999", "7.25.12.99999999999999999999"},
      {"7.25.12.beta", "7.25.12.beta"},
      {"7.25.12.", "7.25.12."},
      {"7.25.12", "7.25.12"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatVersion(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv
