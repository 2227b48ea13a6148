// Number texts never follow the C library's numeric locale: a driver library
// may switch LC_NUMERIC to a comma locale, and every text the program writes
// or reads (wire, XML, SQL, configuration) uses a full stop.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/commalocale.h"
#include "base/object/floattext.h"
#include "base/object/textutils.h"
#include "base/text/format.h"
#include "base/text/varrecut.h"

namespace qv {
namespace {

// Every float text of the foundation, in one list, so that it can be taken in
// the "C" locale and again under a comma locale.
std::vector<std::string> FloatTexts() {
  return {
      Format("%f %.3f %.0f %.0f", {1.5, 2.0, 2.5, 1e19}),
      Format("%g %g %g", {1.5, 1e20, -0.25}),
      Format("%e %.3e", {1234.5, -0.000123}),
      Format("%n", {1234567.891}),
      Format("%.2f", {1e300}),
      FloatToStr(1.5),
      FloatToStr(1e-7),
      FormatGeneralFloat(0.1L),
      FloatToCText(2.5, 'f', 2),
      FloatToCText(2.5, 'E', 3),
      FloatToCText(0.000125, 'g', 15),
  };
}

TEST(FloatText, SameTextsUnderACommaLocale) {
  const std::vector<std::string> plain = FloatTexts();
  EXPECT_EQ(plain[0], "1.50 2.000 3 10000000000000000000");
  EXPECT_EQ(plain[1], "1.5 1E20 -0.25");
  EXPECT_EQ(plain[2], "1.23450000000000E+003 -1.23E-004");
  EXPECT_EQ(plain[5], "1.5");
  EXPECT_EQ(plain[8], "2.50");
  EXPECT_EQ(plain[9], "2.500E+00");
  EXPECT_EQ(plain[10], "0.000125");
  localetest::TCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << comma.Why();
  EXPECT_EQ(FloatTexts(), plain);
}

struct ParseCase {
  const char* text;
  size_t read;
  double value;
};

void CheckParses() {
  const ParseCase cases[] = {
      {"1.5", 3, 1.5},          {" +2.5e3", 7, 2500},  {"-0.25x", 5, -0.25}, {"1,5", 1, 1},
      {"", 0, 0},               {"+-1", 0, 0},         {"abc", 0, 0},       {"1e400", 5, HUGE_VAL},
      {"-1e400", 6, -HUGE_VAL}, {"1e-400", 6, 0},      {"inf", 3, HUGE_VAL},
  };
  for (const ParseCase& c : cases) {
    double v = -7;
    size_t n = ParseCFloat(c.text, v);
    EXPECT_EQ(n, c.read) << c.text;
    if (n) {
      EXPECT_EQ(v, c.value) << c.text;
    }
    long double lv = -7;
    EXPECT_EQ(ParseCFloat(c.text, lv), c.read) << c.text;
  }
}

TEST(FloatText, ParsesTheCFormUnderAnyLocale) {
  CheckParses();
  localetest::TCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << comma.Why();
  CheckParses();
}

}  // namespace
}  // namespace qv
