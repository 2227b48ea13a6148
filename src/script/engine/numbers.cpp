#include "script/engine/numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace qv::script {

namespace {

using i128 = __int128;
using u128 = unsigned __int128;

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

[[noreturn]] void Overflow() { throw EScriptArithmetic(kArithmeticOverflow); }
[[noreturn]] void ByZero() { throw EScriptArithmetic(kDivisionByZero); }

int64_t Checked(i128 v) {
  if (v < kMin || v > kMax) Overflow();
  return static_cast<int64_t>(v);
}

// n / d rounded half away from zero; d != 0.
i128 DivHalfAway(i128 n, i128 d) {
  bool neg = (n < 0) != (d < 0);
  u128 un = n < 0 ? u128(0) - u128(n) : u128(n);
  u128 ud = d < 0 ? u128(0) - u128(d) : u128(d);
  u128 q = un / ud, r = un % ud;
  if (r >= ud - r) ++q;  // r * 2 >= d without overflowing
  // |q| <= 2^127 / 1 fits only when the caller's operands are 64-bit, which
  // they are: |n| < 2^127, so q < 2^127.
  return neg ? -i128(q) : i128(q);
}

}  // namespace

int64_t IntDiv(int64_t a, int64_t b) {
  if (b == 0) ByZero();
  if (b == -1) return WrapNeg(a);
  return a / b;
}

int64_t IntMod(int64_t a, int64_t b) {
  if (b == 0) ByZero();
  if (b == -1) return 0;
  return a % b;
}

int64_t IntShl(int64_t a, int64_t count, int bits) {
  unsigned c = static_cast<unsigned>(static_cast<uint64_t>(count) % static_cast<unsigned>(bits));
  return static_cast<int64_t>(static_cast<uint64_t>(a) << c);
}

int64_t IntShr(int64_t a, int64_t count, int bits) {
  unsigned c = static_cast<unsigned>(static_cast<uint64_t>(count) % static_cast<unsigned>(bits));
  uint64_t u = static_cast<uint64_t>(a);
  if (bits < 64) u &= (uint64_t(1) << bits) - 1;
  return static_cast<int64_t>(u >> c);
}

int64_t WrapTo(int64_t v, int bits, bool isSigned) {
  if (bits >= 64) return v;
  uint64_t mask = (uint64_t(1) << bits) - 1;
  uint64_t u = static_cast<uint64_t>(v) & mask;
  if (isSigned && (u >> (bits - 1)) != 0) u |= ~mask;
  return static_cast<int64_t>(u);
}

int64_t FixedFromInt(int64_t i) { return Checked(i128(i) * kFixedOne); }

int64_t FixedAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) Overflow();
  return r;
}

int64_t FixedSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) Overflow();
  return r;
}

int64_t FixedNeg(int64_t a) {
  if (a == kMin) Overflow();
  return -a;
}

int64_t FixedMul(int64_t a, int64_t b) { return Checked(DivHalfAway(i128(a) * b, kFixedOne)); }

int64_t FixedDiv(int64_t a, int64_t b) {
  if (b == 0) ByZero();
  return Checked(DivHalfAway(i128(a) * kFixedOne, b));
}

int64_t FixedDivInt(int64_t a, int64_t b) {
  if (b == 0) ByZero();
  return Checked(DivHalfAway(i128(a) * kFixedOne, b));
}

int64_t FixedTrunc(int64_t a) { return a / kFixedOne; }

int64_t FixedRound(int64_t a) { return static_cast<int64_t>(DivHalfAway(a, kFixedOne)); }

double FixedToFloat(int64_t a) {
  // Below 2^53 both operands are exact and the one division rounds to the
  // nearest double; above, the wider division keeps the error far below the
  // last place of a double.
  if (a > -(int64_t(1) << 53) && a < (int64_t(1) << 53)) return static_cast<double>(a) / 1e6;
  return static_cast<double>(static_cast<long double>(a) / 1e6L);
}

int64_t FloatToFixed(double d) {
  if (!std::isfinite(d)) Overflow();
  if (d == 0) return 0;
  // d = m * 2^e exactly, m an integer of at most 53 bits; d * 10^6 is then
  // computed exactly and rounded once.
  int e = 0;
  double frac = std::frexp(d, &e);
  int64_t m = static_cast<int64_t>(std::ldexp(frac, 53));
  e -= 53;
  i128 n = i128(m) * kFixedOne;  // below 2^73
  if (e >= 0) {
    if (e > 60) Overflow();
    i128 lim = i128(kMax) >> e;
    if (n > lim || n < -lim - 1) Overflow();
    return Checked(n * (i128(1) << e));
  }
  if (e < -120) return 0;  // far below half a millionth
  return Checked(DivHalfAway(n, i128(1) << (-e)));
}

bool ParseFixed(std::string_view text, int64_t& out) {
  std::string digits;  // every digit, whole and fraction, leading zeros dropped
  int fracDigits = 0;
  size_t i = 0;
  bool any = false, point = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c >= '0' && c <= '9') {
      any = true;
      if (point) ++fracDigits;
      if (!(digits.empty() && c == '0')) digits += c;
      else if (point) {
        // A leading zero of the fraction still counts as a fraction digit.
      }
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any) return false;
  int64_t exp = 0;
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') return false;
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    if (i >= text.size()) return false;
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      if (exp < 100000) exp = exp * 10 + (text[i] - '0');
    }
    if (neg) exp = -exp;
  }
  if (digits.empty()) {
    out = 0;
    return true;
  }
  // value = digits * 10^shift millionths.
  int64_t shift = exp - fracDigits + kFixedDecimals;
  int64_t keep = static_cast<int64_t>(digits.size()) + shift;  // digits before the cut
  if (keep > 19 + 1) return false;
  i128 v = 0;
  int64_t whole = std::min<int64_t>(keep, static_cast<int64_t>(digits.size()));
  for (int64_t k = 0; k < whole; ++k) v = v * 10 + (digits[size_t(k)] - '0');
  for (int64_t k = static_cast<int64_t>(digits.size()); k < keep; ++k) v *= 10;
  if (keep < static_cast<int64_t>(digits.size())) {
    // The first dropped digit decides: half or more rounds away from zero.
    int64_t first = keep < 0 ? -1 : keep;
    if (first >= 0 && digits[size_t(first)] >= '5') ++v;
  }
  if (v > kMax) return false;
  out = static_cast<int64_t>(v);
  return true;
}

bool ParseFloat(std::string_view text, double& out) {
  const char* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, out, std::chars_format::general);
  return ec == std::errc() && p == end && std::isfinite(out);
}

std::string FixedToStr(int64_t a, char separator) {
  bool neg = a < 0;
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
  uint64_t whole = u / kFixedOne, frac = u % kFixedOne;
  std::string s = neg ? "-" : "";
  s += std::to_string(whole);
  if (frac != 0) {
    std::string f = std::to_string(frac);
    f.insert(0, kFixedDecimals - f.size(), '0');
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += separator;
    s += f;
  }
  return s;
}

int64_t FixedSqrt(int64_t a) {
  if (a < 0) throw EScriptArithmetic("Invalid floating point operation");
  // sqrt(a / 10^6) * 10^6 = sqrt(a * 10^6): the integer root of a 128-bit
  // number, then one step up when the half lies below the root.
  unsigned __int128 x = static_cast<unsigned __int128>(a) * kFixedOne;
  unsigned __int128 r = static_cast<unsigned __int128>(std::sqrt(static_cast<long double>(x)));
  while (r * r > x) --r;
  while ((r + 1) * (r + 1) <= x) ++r;
  // (r + 1/2)^2 <= x  <=>  4r^2 + 4r + 1 <= 4x
  if (4 * r * r + 4 * r + 1 <= 4 * x) ++r;
  return static_cast<int64_t>(r);
}

}  // namespace qv::script
