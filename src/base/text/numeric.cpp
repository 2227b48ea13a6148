#include "base/text/numeric.h"

#include <bit>
#include <climits>

namespace qv {

uint32_t NumericRandSeed = 0;

namespace {
thread_local uint32_t* tOwnSeed = nullptr;
}  // namespace

uint32_t NextRandom(uint32_t n) {
  uint32_t& seed = tOwnSeed ? *tOwnSeed : NumericRandSeed;
  seed = seed * 134775813u + 1u;  // wraps modulo 2^32
  return static_cast<uint32_t>((static_cast<uint64_t>(n) * seed) >> 32);
}

TOwnRandomSeed::TOwnRandomSeed(uint32_t& seed) : FPrevious(tOwnSeed) { tOwnSeed = &seed; }
TOwnRandomSeed::~TOwnRandomSeed() { tOwnSeed = FPrevious; }

namespace {

// |x| without the overflow of negating the most negative value.
constexpr uint64_t Magnitude(int64_t x) {
  return x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
}

// Rounds a truncated quotient q whose remainder is not 0. s is the direction
// away from zero, half the comparison of twice the remainder with the divisor
// (negative below, 0 an exact half, positive above).
int64_t RoundQuotient(TRoundRule rule, int64_t q, int s, int half) {
  switch (rule) {
    case rrAllUp:
      return q + s;
    case rrAllDown:
      return q;
    case rrMath:
    case rrHalfDown:
    case rrHalfRandom:
    case rrBank:
      break;
    default:
      throw eNumericException("Bad rounding rule " + std::to_string(static_cast<int>(rule)));
  }
  if (half > 0) return q + s;
  if (half < 0) return q;
  switch (rule) {
    case rrMath:
      return q + s;
    case rrHalfRandom:
      return NextRandom(2) == 1 ? q + s : q;
    case rrBank:
      return (q & 1) != 0 ? q + s : q;
    default:  // rrHalfDown
      return q;
  }
}

// value / 10^digits rounded by rule, for any digits >= 0. Beyond 18 digits
// the divisor exceeds every Int64, so the truncated quotient is 0 and only
// the rounding can make it +-1.
int64_t ScaleDown(TRoundRule rule, int64_t value, int digits) {
  if (digits <= 18) return DivRound(rule, value, Pow10(digits));
  if (value == 0) return 0;
  int half = -1;
  if (digits == 19) {
    constexpr uint64_t kHalf = 5000000000000000000ull;  // 10^19 / 2
    const uint64_t u = Magnitude(value);
    half = u > kHalf ? 1 : (u < kHalf ? -1 : 0);
  }
  return RoundQuotient(rule, 0, SignOf(value), half);
}

// value * 10^digits with the overflow check of every multiplication here.
int64_t ScaleUp(int64_t value, int digits) {
  if (digits == 0 || value == 0) return value;
  if (digits > 18) throw eNumericException(kMulOverflowText);
  const int64_t factor = Pow10(digits);
  CheckMulOverflow(value, factor);
  return value * factor;
}

struct TQuotient {
  int Scale;
  int64_t Value;
};

// The quotient n / other with up to `digits` decimals, as many as fit before
// rounding: trailing zeros of the divisor are dropped and the dividend is
// scaled up by 10 while that cannot overflow.
TQuotient DivCore(const TNumber& n, const TNumber& other, int digits) {
  if (other.Value == 0) throw eNumericException(kDivByZeroText);
  if (n.Value == 0) return {n.Scale, 0};
  int64_t d = other.Value;
  int e = other.Scale;
  while (d % 10 == 0) {
    d /= 10;
    --e;
  }
  int64_t m = n.Value;
  int f = n.Scale;
  while (f - e < digits && !MulOverflows(10, m)) {
    m *= 10;
    ++f;
  }
  return {f - e, DivRound(n.Rule, m, d)};
}

}  // namespace

int BitLength(int64_t x) { return static_cast<int>(std::bit_width(Magnitude(x))); }

bool MulOverflows(int64_t a, int64_t b) { return BitLength(a) + BitLength(b) > 63; }

void CheckMulOverflow(int64_t a, int64_t b) {
  if (MulOverflows(a, b)) throw eNumericException(kMulOverflowText);
}

int64_t Pow10(int n) {
  static constexpr int64_t kPowers[19] = {1,
                                          10,
                                          100,
                                          1000,
                                          10000,
                                          100000,
                                          1000000,
                                          10000000,
                                          100000000,
                                          1000000000,
                                          10000000000,
                                          100000000000,
                                          1000000000000,
                                          10000000000000,
                                          100000000000000,
                                          1000000000000000,
                                          10000000000000000,
                                          100000000000000000,
                                          1000000000000000000};
  if (n < 0) throw eNumericException("Pow10: negative exponent");
  if (n > 18) throw eNumericException(kMulOverflowText);
  return kPowers[n];
}

int64_t DivRound(TRoundRule rule, int64_t dividend, int64_t divisor) {
  if (divisor == 0) throw eNumericException(kDivByZeroText);
  if (divisor == -1) {  // the one quotient that may not fit, and a % -1 may trap
    if (dividend == INT64_MIN) throw eNumericException(kDivOverflowText);
    return -dividend;
  }
  const int64_t q = dividend / divisor;
  const int64_t r = dividend % divisor;
  if (r == 0) return q;
  // |r| < |divisor| <= 2^63, so twice |r| still fits in 64 unsigned bits.
  const uint64_t twice = 2 * Magnitude(r);
  const uint64_t whole = Magnitude(divisor);
  const int half = twice > whole ? 1 : (twice < whole ? -1 : 0);
  return RoundQuotient(rule, q, SignOf(dividend) * SignOf(divisor), half);
}

void TNumber::Init(uint8_t scale, TRoundRule rule) {
  Value = 0;
  Scale = scale;
  Rule = rule;
}

int64_t TNumber::ValueAtScale(int scale, int64_t value) const {
  if (scale == Scale) return value;
  if (scale > Scale) return ScaleDown(Rule, value, scale - Scale);
  return ScaleUp(value, Scale - scale);
}

void TNumber::SetScale(uint8_t newScale) {
  if (newScale < Scale) {
    Value = ScaleDown(Rule, Value, Scale - newScale);
  } else {
    Value = ScaleUp(Value, newScale - Scale);
  }
  Scale = newScale;
}

int64_t TNumber::Add(const TNumber& other) {
  int64_t sum;
  if (__builtin_add_overflow(Value, ValueAtScale(other.Scale, other.Value), &sum)) {
    throw eNumericException(kAddOverflowText);
  }
  Value = sum;
  return Value;
}

void TNumber::Assign(const TNumber& other) {
  Value = 0;
  Add(other);
}

void TNumber::Multiply(const TNumber& other) {
  // A zero factor gives 0; it must not reach the shrinking path below, whose
  // loop over trailing zeros would never end on 0.
  if (Value == 0 || other.Value == 0) {
    Value = 0;
    return;
  }
  if (!MulOverflows(other.Value, Value)) {
    Value = ValueAtScale(Scale + other.Scale, Value * other.Value);
    return;
  }
  // The product might not fit: make it smaller before multiplying. Even the
  // whole part of other must fit with this value.
  CheckMulOverflow(Value, ScaleDown(rrMath, other.Value, other.Scale));
  // Trailing zeros of this value cost nothing to drop (h may become negative).
  int64_t w = Value;
  int h = Scale;
  while (w % 10 == 0) {
    w /= 10;
    --h;
  }
  // Drop digits of other, rounded half away from zero, until the product
  // fits; the check above guarantees this stops at other's whole part.
  int dropped = 0;
  while (MulOverflows(ScaleDown(rrMath, other.Value, dropped), w)) ++dropped;
  const int k = other.Scale - dropped;
  Value = ValueAtScale(h + k, w * ScaleDown(rrMath, other.Value, dropped));
}

void TNumber::Divide(const TNumber& other) {
  // Rounded first at up to 18 extra decimals, then at this scale, both
  // times by Rule.
  const TQuotient q = DivCore(*this, other, Scale + 18);
  Value = ValueAtScale(q.Scale, q.Value);
}

void TNumber::DivideNatural(const TNumber& other) {
  const TQuotient q = DivCore(*this, other, 18);
  if (q.Scale < 0) {
    Scale = 0;  // a whole number: multiply the dropped zeros back
    Value = ValueAtScale(q.Scale, q.Value);
  } else if (q.Scale > UINT8_MAX) {
    // Only reachable from scales far beyond the supported range; keep the
    // most decimals a scale can hold rather than a truncated scale byte.
    Scale = UINT8_MAX;
    Value = ValueAtScale(q.Scale, q.Value);
  } else {
    Scale = static_cast<uint8_t>(q.Scale);
    Value = q.Value;
  }
}

}  // namespace qv
