// The numbers of the language: fixed point against IEEE, literals read from
// their digits, rounding of products and quotients, overflow, integer wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "script/engine/numbers.h"

namespace qv::script {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(ScriptNumbers, FixedLiteralsAreReadFromTheirDigits) {
  struct Case {
    const char* Text;
    int64_t Millionths;
  } cases[] = {
      {"2.5", 2500000},
      {"0.1", 100000},
      {"0.05", 50000},
      {"1e-3", 1000},
      {"12.34E+2", 1234000000},
      {"0.5E2", 50000000},
      {"0.0000004", 0},         // below half a millionth
      {"0.0000005", 1},         // a half rounds away from zero
      {"0.00000049999999", 0},  // only the first dropped digit decides
      {"1.2345675", 1234568},
      {"3", 3000000},
      {"000.100", 100000},
      {"9223372036854.775807", kMax},  // the largest fixed value, exactly
      {"1e-30", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    int64_t v = -1;
    ASSERT_TRUE(ParseFixed(c.Text, v));
    EXPECT_EQ(v, c.Millionths);
  }
  int64_t v;
  for (const char* bad : {"", ".", "1e", "1e+", "2.5x", "9223372036854.775808", "1e13", "1e400"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseFixed(bad, v));
  }
}

TEST(ScriptNumbers, FixedArithmeticRoundsHalfAwayFromZero) {
  EXPECT_EQ(FixedMul(2500000, FixedFromInt(3)), 7500000);
  EXPECT_EQ(FixedDivInt(1, 3), 333333);
  EXPECT_EQ(FixedDivInt(2, 3), 666667);
  EXPECT_EQ(FixedDivInt(-2, 3), -666667);
  EXPECT_EQ(FixedDivInt(2, -3), -666667);
  EXPECT_EQ(FixedDiv(FixedFromInt(1), FixedFromInt(8)), 125000);
  // 0.000001 * 0.5 is exactly half a millionth: away from zero.
  EXPECT_EQ(FixedMul(1, 500000), 1);
  EXPECT_EQ(FixedMul(-1, 500000), -1);
  EXPECT_EQ(FixedMul(1, 499999), 0);
  // A product far beyond 64 bits before the scale comes back into range.
  EXPECT_EQ(FixedMul(kMax, 1), 9223372036855);  // 9223372036854.775807 * 0.000001
  EXPECT_EQ(FixedAdd(100000, 200000), 300000);  // 0.1 + 0.2 = 0.3 exactly
  EXPECT_EQ(FixedRound(2500000), 3);
  EXPECT_EQ(FixedRound(-2500000), -3);
  EXPECT_EQ(FixedTrunc(-2700000), -2);
}

TEST(ScriptNumbers, FixedOverflowAndDivisionByZeroAreErrors) {
  auto text = [](auto f) {
    try {
      f();
    } catch (const EScriptArithmetic& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(text([] { FixedMul(FixedFromInt(10000000), FixedFromInt(10000000)); }), "Arithmetic overflow");
  EXPECT_EQ(text([] { FixedAdd(kMax, 1); }), "Arithmetic overflow");
  EXPECT_EQ(text([] { FixedSub(kMin, 1); }), "Arithmetic overflow");
  EXPECT_EQ(text([] { FixedNeg(kMin); }), "Arithmetic overflow");
  EXPECT_EQ(text([] { FixedFromInt(int64_t(10000000000000)); }), "Arithmetic overflow");
  EXPECT_EQ(text([] { FixedDiv(FixedFromInt(1), 0); }), "Division by zero");
  EXPECT_EQ(text([] { FixedDivInt(1, 0); }), "Division by zero");
  EXPECT_EQ(text([] { FixedDiv(kMax, 1); }), "Arithmetic overflow");
  EXPECT_EQ(text([] { IntDiv(1, 0); }), "Division by zero");
  EXPECT_EQ(text([] { IntMod(1, 0); }), "Division by zero");
  EXPECT_EQ(text([] { FloatToFixed(1e300); }), "Arithmetic overflow");
  EXPECT_EQ(text([] { FloatToFixed(std::nan("")); }), "Arithmetic overflow");
}

TEST(ScriptNumbers, IntegersWrapAsTwosComplement) {
  EXPECT_EQ(WrapAdd(kMax, 1), kMin);
  EXPECT_EQ(WrapSub(kMin, 1), kMax);
  EXPECT_EQ(WrapMul(kMax, 2), -2);
  EXPECT_EQ(WrapNeg(kMin), kMin);
  EXPECT_EQ(IntDiv(kMin, -1), kMin);
  EXPECT_EQ(IntMod(kMin, -1), 0);
  EXPECT_EQ(IntDiv(-7, 2), -3);
  EXPECT_EQ(IntMod(-7, 2), -1);
  EXPECT_EQ(WrapTo(2147483648, 32, true), -2147483648LL);  // MaxInt + 1
  EXPECT_EQ(WrapTo(256, 8, false), 0);                     // a Byte of 255 + 1
  EXPECT_EQ(WrapTo(-1, 16, false), 65535);
  EXPECT_EQ(WrapTo(-1, 32, false), 4294967295LL);
  EXPECT_EQ(IntShl(1, 33, 32), 2);  // the count modulo the width
  EXPECT_EQ(IntShr(-1, 28, 32), 15);
  EXPECT_EQ(IntShl(1, 63, 64), kMin);
}

TEST(ScriptNumbers, FixedAndIeeeConvertByValue) {
  struct Case {
    int64_t Fixed;
    double Float;
  } exact[] = {{0, 0.0}, {1000000, 1.0}, {2500000, 2.5}, {-125000, -0.125}, {100000, 0.1}, {1, 1e-6}};
  for (const auto& c : exact) {
    SCOPED_TRACE(c.Fixed);
    EXPECT_EQ(FixedToFloat(c.Fixed), c.Float);
    EXPECT_EQ(FloatToFixed(c.Float), c.Fixed);
  }
  // The nearest fixed value, halves away from zero.
  EXPECT_EQ(FloatToFixed(1.0 / 3), 333333);
  EXPECT_EQ(FloatToFixed(-2.0 / 3), -666667);
  EXPECT_EQ(FloatToFixed(1.1574074074074073e-05), 12);  // one second of a day
  // The double nearest 0.0000005 lies just below the half: by value it is 0.
  EXPECT_EQ(FloatToFixed(0.0000005), 0);
  EXPECT_EQ(FloatToFixed(0.0000015), 2);  // this one lies just above 1.5 millionths
  EXPECT_EQ(FloatToFixed(1e12), 1000000000000000000);
  EXPECT_EQ(FixedToFloat(kMax), 9223372036854.775807);
  // The IEEE sum is not 0.3; the fixed sum is.
  double a, b, c;
  ASSERT_TRUE(ParseFloat("0.1", a));
  ASSERT_TRUE(ParseFloat("0.2", b));
  ASSERT_TRUE(ParseFloat("0.3", c));
  EXPECT_NE(a + b, c);
  EXPECT_EQ(FloatToFixed(a + b), 300000);
  EXPECT_FALSE(ParseFloat("1e999", a));
}

TEST(ScriptNumbers, TextOfAFixedValueIsItsExactDigits) {
  EXPECT_EQ(FixedToStr(7500000), "7.5");
  EXPECT_EQ(FixedToStr(-333333), "-0.333333");
  EXPECT_EQ(FixedToStr(3000000), "3");
  EXPECT_EQ(FixedToStr(0), "0");
  EXPECT_EQ(FixedToStr(1, ','), "0,000001");
  EXPECT_EQ(FixedToStr(kMin), "-9223372036854.775808");
}

}  // namespace
}  // namespace qv::script
