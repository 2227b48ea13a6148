#pragma once
// The numbers of the script language. `double`, `single` and `extended` are
// fixed point: a 64-bit integer of millionths, so that money adds up to the
// cent and 0.1 + 0.2 is 0.3. `_double`, `_single` and `_extended` are IEEE
// doubles. Integers wrap as two's complement (Pascal without overflow
// checks); a fixed value that does not fit is an error, never wrapped, since
// a wrapped money value is never right. The compiler folds constants and the
// executor computes with the same functions, so both give the same digits.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qv::script {

// Millionths per unit of a fixed value.
inline constexpr int64_t kFixedOne = 1000000;
inline constexpr int kFixedDecimals = 6;

inline constexpr const char* kArithmeticOverflow = "Arithmetic overflow";
inline constexpr const char* kDivisionByZero = "Division by zero";

// A fixed-point result outside 64 bits, or a division by zero: the run-time
// error of the running script (the compiler reports it for a constant).
class EScriptArithmetic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Integers: wrap, never undefined ----

inline int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t WrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
inline int64_t WrapNeg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
// `div` and `mod` truncate towards zero; a zero divisor raises "Division by
// zero"; INT64_MIN div -1 wraps to INT64_MIN (mod gives 0).
int64_t IntDiv(int64_t a, int64_t b);
int64_t IntMod(int64_t a, int64_t b);
// Shifts take the count modulo the operand's width, as the processor does;
// `shr` is a logical shift of the width's bits.
int64_t IntShl(int64_t a, int64_t count, int bits);
int64_t IntShr(int64_t a, int64_t count, int bits);
// The value cut to an integer type's width: bits 8, 16, 32 or 64, signed or
// not (Byte holds 255 + 1 as 0, Integer holds MaxInt + 1 as -2147483648).
int64_t WrapTo(int64_t v, int bits, bool isSigned);

// ---- Fixed point ----

int64_t FixedFromInt(int64_t i);                // raises on overflow
int64_t FixedAdd(int64_t a, int64_t b);         // raises on overflow
int64_t FixedSub(int64_t a, int64_t b);
int64_t FixedNeg(int64_t a);
// Products and quotients go through 128 bits and round half away from zero
// to six decimals: 1/3 = 0.333333, 2/3 = 0.666667.
int64_t FixedMul(int64_t a, int64_t b);
int64_t FixedDiv(int64_t a, int64_t b);
// `/` of two integers: a fixed quotient.
int64_t FixedDivInt(int64_t a, int64_t b);
// The whole part towards zero (Trunc) and to the nearest, halves away from
// zero (Round).
int64_t FixedTrunc(int64_t a);
int64_t FixedRound(int64_t a);
// The square root to six decimals, halves away from zero; a negative
// operand raises "Invalid floating point operation".
int64_t FixedSqrt(int64_t a);

// Fixed and IEEE convert by value: the IEEE double nearest the fixed value,
// the fixed value nearest the double (halves away from zero). NaN, an
// infinity or a double outside the fixed range raises "Arithmetic overflow".
double FixedToFloat(int64_t a);
int64_t FloatToFixed(double d);

// A real literal as written ("2.5", "1e-3", "12.34E+2"), read from its
// digits: the nearest fixed value, halves away from zero. False when the
// text is not a real literal or its value is outside the fixed range.
bool ParseFixed(std::string_view text, int64_t& out);
// The same text as the nearest IEEE double (correctly rounded).
bool ParseFloat(std::string_view text, double& out);

// The exact decimal digits of a fixed value without trailing zeros, with
// `separator` between whole and fraction: 7.5, -0.333333, 3.
std::string FixedToStr(int64_t a, char separator = '.');

}  // namespace qv::script
