#include "base/text/numeric.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// Runs f and answers the message of the eNumericException it raises ("" when
// none).
template <class F>
std::string NumericError(F&& f) {
  try {
    f();
  } catch (const eNumericException& e) {
    return e.what();
  }
  return "";
}

// ---------------------------------------------------------------- DivRound

struct DivRoundCase {
  TRoundRule rule;
  int64_t a, b, expected;
};

constexpr int64_t k2p62 = int64_t{1} << 62;

TEST(DivRound, RoundsByRule) {
  const DivRoundCase cases[] = {
      // The reference cases of the rounding rules.
      {rrMath, 25, 10, 3},
      {rrMath, -25, 10, -3},
      {rrHalfDown, 25, 10, 2},
      {rrBank, 25, 10, 2},
      {rrBank, 35, 10, 4},
      {rrAllUp, 21, 10, 3},
      {rrAllUp, -21, 10, -3},
      {rrAllDown, 29, 10, 2},
      {rrMath, 24, 10, 2},
      {rrHalfDown, 26, 10, 3},
      // Signs of dividend and divisor: "up" is away from zero.
      {rrMath, 25, -10, -3},
      {rrMath, -25, -10, 3},
      {rrHalfDown, -25, 10, -2},
      {rrBank, -25, 10, -2},
      {rrBank, -35, 10, -4},
      {rrAllDown, -29, 10, -2},
      {rrAllUp, 21, -10, -3},
      {rrMath, -26, 10, -3},
      {rrHalfDown, -26, 10, -3},
      {rrBank, -24, 10, -2},
      // Exact quotients are never moved, whatever the rule.
      {rrAllUp, 30, 10, 3},
      {rrAllUp, -30, 10, -3},
      {rrAllUp, 0, 7, 0},
      {rrBank, 0, -7, 0},
      // Extremes: INT64_MIN by -1 is the one case left to the tests below;
      // twice a remainder of 2^62 does not fit in Int64.
      {rrMath, INT64_MIN, 1, INT64_MIN},
      {rrMath, INT64_MAX, -1, -INT64_MAX},
      {rrMath, INT64_MIN, INT64_MIN, 1},
      {rrMath, INT64_MAX, INT64_MIN, -1},
      {rrMath, k2p62, INT64_MIN, -1},
      {rrHalfDown, k2p62, INT64_MIN, 0},
      {rrBank, k2p62, INT64_MIN, 0},
      {rrAllUp, 1, INT64_MIN, -1},
      {rrMath, INT64_MIN, 2, INT64_MIN / 2},
      {rrMath, INT64_MIN, 3, -3074457345618258603},
      {rrAllUp, INT64_MAX, 2, int64_t{1} << 62}};
  for (const DivRoundCase& c : cases) {
    EXPECT_EQ(DivRound(c.rule, c.a, c.b), c.expected)
        << "rule " << int(c.rule) << ": " << c.a << " / " << c.b;
  }
}

TEST(DivRound, OverflowAndZeroDivisorRaiseInsteadOfTrapping) {
  for (int r = 0; r < kRoundRuleCount; ++r) {
    const TRoundRule rule = TRoundRule(r);
    EXPECT_EQ(NumericError([&] { DivRound(rule, INT64_MIN, -1); }), "DivNum: Int64 overflow");
    EXPECT_EQ(NumericError([&] { DivRound(rule, 5, 0); }), "Division by zero");
  }
  EXPECT_EQ(DivRound(rrMath, INT64_MIN + 1, -1), INT64_MAX);
  // A rule value from outside that names no rule is refused, not guessed.
  EXPECT_NE(NumericError([] { DivRound(TRoundRule(9), 25, 10); }), "");
}

TEST(DivRound, HalfRandomFollowsTheSeed) {
  // Halves go either way, and the same seed reproduces the same choices.
  auto halves = [] {
    std::vector<int64_t> out;
    for (int i = 0; i < 64; ++i) out.push_back(DivRound(rrHalfRandom, 25, 10));
    return out;
  };
  NumericRandSeed = 12345;
  const std::vector<int64_t> first = halves();
  NumericRandSeed = 12345;
  EXPECT_EQ(halves(), first);
  int ups = 0;
  for (int64_t v : first) {
    ASSERT_TRUE(v == 2 || v == 3);
    ups += v == 3;
  }
  EXPECT_GT(ups, 0);
  EXPECT_LT(ups, 64);
  // Only an exact half consumes a random number.
  NumericRandSeed = 7;
  EXPECT_EQ(DivRound(rrHalfRandom, 26, 10), 3);
  EXPECT_EQ(DivRound(rrHalfRandom, -24, 10), -2);
  EXPECT_EQ(NumericRandSeed, 7u);
}

TEST(NextRandom, LinearCongruentialSequence) {
  NumericRandSeed = 0;
  EXPECT_EQ(NextRandom(2), 0u);
  EXPECT_EQ(NumericRandSeed, 1u);
  NextRandom(2);
  EXPECT_EQ(NumericRandSeed, 134775814u);
  NumericRandSeed = 0xFFFFFFFFu;  // wraps modulo 2^32
  EXPECT_EQ(NextRandom(1000),
            uint32_t((uint64_t(1000) * uint32_t(0xFFFFFFFFu * 134775813u + 1u)) >> 32));
  for (int i = 0; i < 1000; ++i) EXPECT_LT(NextRandom(7), 7u);
  NumericRandSeed = 0;
}

// A guard gives the thread a seed of its own: its draws follow that seed
// alone, leave the process-wide one as it was, and another thread drawing
// meanwhile changes nothing of them. Nested guards give the outer seed back.
TEST(NextRandom, OwnSeedOfAGuardIsTheThreadsAlone) {
  NumericRandSeed = 99;
  uint32_t own = 0;
  std::vector<uint32_t> draws;
  {
    TOwnRandomSeed guard(own);
    std::thread other([] {
      for (int i = 0; i < 1000; ++i) NextRandom(2);
    });
    for (int i = 0; i < 8; ++i) draws.push_back(NextRandom(1000));
    other.join();
    uint32_t inner = 0;
    {
      TOwnRandomSeed nested(inner);
      NextRandom(2);
    }
    EXPECT_EQ(inner, 1u);
    const uint32_t before = own;
    NextRandom(2);
    EXPECT_NE(own, before);
  }
  uint32_t replay = 0;
  {
    TOwnRandomSeed guard(replay);
    for (uint32_t expected : draws) EXPECT_EQ(NextRandom(1000), expected);
  }
  // The other thread drew from the process-wide seed, this thread never did.
  uint32_t seed = 99;
  for (int i = 0; i < 1000; ++i) seed = seed * 134775813u + 1u;
  EXPECT_EQ(NumericRandSeed, seed);
  NumericRandSeed = 0;
}

TEST(MirrorRule, SwapsUpAndDown) {
  EXPECT_EQ(MirrorRule[rrMath], rrMath);
  EXPECT_EQ(MirrorRule[rrHalfDown], rrMath);
  EXPECT_EQ(MirrorRule[rrHalfRandom], rrHalfRandom);
  EXPECT_EQ(MirrorRule[rrAllUp], rrAllDown);
  EXPECT_EQ(MirrorRule[rrAllDown], rrAllUp);
  EXPECT_EQ(MirrorRule[rrBank], rrBank);
}

// ---------------------------------------------------------- integer helpers

TEST(IntegerHelpers, BitLengthAndOverflowTest) {
  const std::pair<int64_t, int> lengths[] = {
      {0, 0},    {1, 1},          {-1, 1},         {255, 8},
      {-256, 9}, {INT64_MAX, 63}, {INT64_MIN, 64}, {INT64_MIN + 1, 63}};
  for (auto [x, bits] : lengths) EXPECT_EQ(BitLength(x), bits) << x;

  const int64_t k2p31 = int64_t{1} << 31;
  EXPECT_TRUE(MulOverflows(k2p31, k2p31));  // conservative: 2^62 would fit
  EXPECT_FALSE(MulOverflows(k2p31 - 1, k2p31));
  EXPECT_TRUE(MulOverflows(0, INT64_MIN));
  EXPECT_EQ(NumericError([&] { CheckMulOverflow(k2p31, -k2p31); }), "MulNum: Int64 overflow");
  EXPECT_EQ(NumericError([&] { CheckMulOverflow(k2p31 - 1, k2p31); }), "");

  EXPECT_EQ(SignOf(0), 1);
  EXPECT_EQ(SignOf(-5), -1);
  EXPECT_EQ(Pow10(0), 1);
  EXPECT_EQ(Pow10(18), 1000000000000000000);
  EXPECT_NE(NumericError([] { Pow10(19); }), "");
}

// ------------------------------------------------------------------ TNumber

TEST(TNumber, ValueAtScaleAndSetScale) {
  TNumber n{0, 2, rrMath};
  EXPECT_EQ(n.ValueAtScale(2, 1234), 1234);
  EXPECT_EQ(n.ValueAtScale(3, 1235), 124);  // 1.235 -> 1.24
  EXPECT_EQ(n.ValueAtScale(3, -1235), -124);
  EXPECT_EQ(n.ValueAtScale(0, 7), 700);
  EXPECT_EQ(n.ValueAtScale(0, 0), 0);
  EXPECT_EQ(NumericError([&] { n.ValueAtScale(0, INT64_MAX / 50); }), "MulNum: Int64 overflow");

  TNumber bank{1235, 3, rrBank};
  bank.SetScale(2);
  EXPECT_EQ(bank.Value, 124);
  EXPECT_EQ(bank.Scale, 2);
  bank.SetScale(5);
  EXPECT_EQ(bank.Value, 124000);

  TNumber zero{0, 0, rrMath};
  zero.SetScale(18);
  EXPECT_EQ(zero.Value, 0);
  EXPECT_EQ(zero.Scale, 18);

  TNumber big{INT64_MAX / 5, 0, rrMath};
  EXPECT_EQ(NumericError([&] { big.SetScale(1); }), "MulNum: Int64 overflow");
  EXPECT_EQ(big.Value, INT64_MAX / 5);  // a failed rescale leaves the number alone
  EXPECT_EQ(big.Scale, 0);
}

TEST(TNumber, RescalingBeyondEighteenDigitsRoundsInsteadOfFailing) {
  // 10^19 and more exceed Int64: the quotient is 0 and only rounding moves it.
  TNumber half{5000000000000000000, 19, rrMath};
  half.SetScale(0);
  EXPECT_EQ(half.Value, 1);
  TNumber halfDown{5000000000000000000, 19, rrHalfDown};
  halfDown.SetScale(0);
  EXPECT_EQ(halfDown.Value, 0);
  TNumber tiny{-1, 40, rrAllUp};
  tiny.SetScale(0);
  EXPECT_EQ(tiny.Value, -1);
  TNumber tinyMath{-1, 40, rrMath};
  tinyMath.SetScale(0);
  EXPECT_EQ(tinyMath.Value, 0);
  TNumber up{1, 0, rrMath};
  EXPECT_EQ(NumericError([&] { up.SetScale(19); }), "MulNum: Int64 overflow");
}

TEST(TNumber, AddAtOwnScale) {
  TNumber n{15, 1, rrMath};                      // 1.5
  EXPECT_EQ(n.Add(TNumber{25, 2, rrBank}), 18);  // + 0.25 rounded by n's rule -> 0.3
  EXPECT_EQ(n.Add(TNumber{-2, 0, rrMath}), -2);  // - 2 -> -0.2
  n.Assign(TNumber{1234, 3, rrMath});
  EXPECT_EQ(n.Value, 12);
  EXPECT_EQ(n.Scale, 1);
}

TEST(TNumber, AddOverflowRaisesInsteadOfWrapping) {
  TNumber n{INT64_MAX - 1, 0, rrMath};
  EXPECT_EQ(NumericError([&] { n.Add(TNumber{2, 0, rrMath}); }), "AddNum: Int64 overflow");
  EXPECT_EQ(n.Value, INT64_MAX - 1);
  EXPECT_EQ(n.Add(TNumber{1, 0, rrMath}), INT64_MAX);
  TNumber low{INT64_MIN, 0, rrMath};
  EXPECT_EQ(NumericError([&] { low.Add(TNumber{-1, 0, rrMath}); }), "AddNum: Int64 overflow");
  EXPECT_EQ(NumericError([&] { low.Assign(TNumber{-1, 0, rrMath}); }), "");
  EXPECT_EQ(low.Value, -1);
}

TEST(TNumber, MultiplyMoneyByQuantity) {
  TNumber money{1005, 2, rrMath};           // 10.05
  money.Multiply(TNumber{333, 3, rrMath});  // x 0.333 = 3.34665
  EXPECT_EQ(money.Value, 335);
  EXPECT_EQ(money.Scale, 2);

  TNumber down{1005, 2, rrAllDown};
  down.Multiply(TNumber{-333, 3, rrMath});  // rounded by this number's rule
  EXPECT_EQ(down.Value, -334);
}

TEST(TNumber, MultiplyShrinksFactorsThatMightOverflow) {
  // Trailing zeros of the value are dropped first; here that alone suffices
  // and the result is exact: 10^13 x 1.5 (18 decimals).
  TNumber n{1000000000000000, 2, rrMath};
  n.Multiply(TNumber{1500000000000000000, 18, rrMath});
  EXPECT_EQ(n.Value, 1500000000000000);

  // Otherwise digits of the other factor are dropped, half away from zero,
  // until the product fits: 1.23456789 becomes 1.23457.
  TNumber m{12345678901234, 2, rrMath};
  m.Multiply(TNumber{123456789, 8, rrMath});
  EXPECT_EQ(m.Value, 15241604801096);
  EXPECT_EQ(m.Scale, 2);

  TNumber neg{-12345678901234, 2, rrMath};
  neg.Multiply(TNumber{123456789, 8, rrMath});
  EXPECT_EQ(neg.Value, -15241604801096);
}

TEST(TNumber, MultiplyOverflowRaises) {
  TNumber n{int64_t{1} << 62, 0, rrMath};
  EXPECT_EQ(NumericError([&] { n.Multiply(TNumber{2, 0, rrMath}); }), "MulNum: Int64 overflow");
  EXPECT_EQ(n.Value, int64_t{1} << 62);
  TNumber e{1000000000000000000, 0, rrMath};  // 10.00 is 10 in whole units: cannot fit
  EXPECT_EQ(NumericError([&] { e.Multiply(TNumber{1000, 2, rrMath}); }), "MulNum: Int64 overflow");
}

TEST(TNumber, MultiplyByZeroGivesZero) {
  // A zero value against a 64-bit factor used to loop forever dropping
  // "trailing zeros" of 0.
  TNumber zero{0, 0, rrMath};
  zero.Multiply(TNumber{INT64_MIN, 2, rrMath});
  EXPECT_EQ(zero.Value, 0);
  TNumber min{INT64_MIN, 0, rrMath};
  min.Multiply(TNumber{0, 3, rrMath});
  EXPECT_EQ(min.Value, 0);
  EXPECT_EQ(min.Scale, 0);
}

TEST(TNumber, DivideAtOwnScale) {
  TNumber n{100, 2, rrMath};  // 1.00 / 3
  n.Divide(TNumber{3, 0, rrMath});
  EXPECT_EQ(n.Value, 33);
  TNumber up{100, 2, rrAllUp};
  up.Divide(TNumber{3, 0, rrMath});
  EXPECT_EQ(up.Value, 34);
  TNumber neg{-200, 2, rrMath};  // -2.00 / 0.30 = -6.666..
  neg.Divide(TNumber{30, 2, rrMath});
  EXPECT_EQ(neg.Value, -667);
  EXPECT_EQ(neg.Scale, 2);
  TNumber big{INT64_MAX, 0, rrMath};  // the dividend cannot be scaled up
  big.Divide(TNumber{2, 0, rrMath});
  EXPECT_EQ(big.Value, int64_t{1} << 62);
  TNumber zero{0, 2, rrMath};
  zero.Divide(TNumber{7, 1, rrMath});
  EXPECT_EQ(zero.Value, 0);
}

TEST(TNumber, DivisionFailures) {
  TNumber n{100, 2, rrMath};
  EXPECT_EQ(NumericError([&] { n.Divide(TNumber{0, 3, rrMath}); }), "Division by zero");
  EXPECT_EQ(NumericError([&] { n.DivideNatural(TNumber{0, 0, rrMath}); }), "Division by zero");
  EXPECT_EQ(n.Value, 100);
  TNumber zero{0, 2, rrMath};
  EXPECT_EQ(NumericError([&] { zero.Divide(TNumber{0, 0, rrMath}); }), "Division by zero");
  TNumber min{INT64_MIN, 0, rrMath};
  EXPECT_EQ(NumericError([&] { min.Divide(TNumber{-1, 0, rrMath}); }), "DivNum: Int64 overflow");
  TNumber whole{4000000000000000000, 0, rrMath};  // 4e18 / 0.2 = 2e19
  EXPECT_EQ(NumericError([&] {
              whole.DivideNatural(TNumber{2, 1, rrMath});
            }),
            "MulNum: Int64 overflow");
}

struct NaturalCase {
  TNumber n, other;
  int scale;
  int64_t value;
};

TEST(TNumber, DivideNaturalKeepsAsManyDecimalsAsFit) {
  const NaturalCase cases[] = {
      // Up to 18 decimals; trailing zeros are kept.
      {{1, 0, rrMath}, {8, 0, rrMath}, 18, 125000000000000000},
      // The scale-up stops where one more factor 10 might overflow.
      {{100, 0, rrMath}, {5, 0, rrMath}, 16, 200000000000000000},
      {{1000, 0, rrMath}, {5, 1, rrMath}, 14, 200000000000000000},
      {{2, 0, rrMath}, {3, 0, rrMath}, 18, 666666666666666667},
      {{2, 0, rrAllDown}, {3, 0, rrMath}, 18, 666666666666666666},
      // Trailing zeros of the divisor count as decimals dropped; a negative
      // quotient scale becomes a whole number.
      {{5, 0, rrMath}, {1000, 0, rrMath}, 18, 5000000000000000},
      {{1, 18, rrMath}, {1000000000000000000, 0, rrMath}, 36, 1},
      {{4611686018427387904, 0, rrMath}, {2, 0, rrMath}, 0, 2305843009213693952},
      {{600000000000000000, 0, rrMath}, {2, 1, rrMath}, 0, 3000000000000000000},
      {{0, 5, rrMath}, {3, 0, rrMath}, 5, 0},
  };
  for (const NaturalCase& c : cases) {
    TNumber n = c.n;
    n.DivideNatural(c.other);
    EXPECT_EQ(n.Scale, c.scale) << c.n.Value << " / " << c.other.Value;
    EXPECT_EQ(n.Value, c.value) << c.n.Value << " / " << c.other.Value;
  }
}

}  // namespace
}  // namespace qv
