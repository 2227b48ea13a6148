#pragma once
// Decimal fixed-point arithmetic on which every money and quantity
// calculation rests: a number is an Int64 value with a number of decimals and
// a rounding rule. Nothing here ever goes through a binary floating value.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace qv {

// How a quotient with a remainder is rounded. The order is part of stored
// data and of the wire: do not reorder.
enum TRoundRule : uint8_t {
  rrMath = 0,        // to nearest; an exact half away from zero
  rrHalfDown = 1,    // to nearest; an exact half towards zero
  rrHalfRandom = 2,  // to nearest; an exact half away from or towards zero at random
  rrAllUp = 3,       // away from zero
  rrAllDown = 4,     // towards zero (truncation)
  rrBank = 5,        // to nearest; an exact half to the even neighbour
};
inline constexpr int kRoundRuleCount = 6;

// The rule to use for values that are not positive when "up" and "down" are
// meant towards plus and minus infinity rather than away from and towards 0.
inline constexpr TRoundRule MirrorRule[kRoundRuleCount] = {
    rrMath,        // rrMath
    rrMath,        // rrHalfDown
    rrHalfRandom,  // rrHalfRandom
    rrAllDown,     // rrAllUp
    rrAllUp,       // rrAllDown
    rrBank,        // rrBank
};

// The error of this module: an Int64 overflow or a division by zero.
class eNumericException : public std::runtime_error {
 public:
  explicit eNumericException(const std::string& message) : std::runtime_error(message) {}
};

inline constexpr const char* kMulOverflowText = "MulNum: Int64 overflow";
inline constexpr const char* kAddOverflowText = "AddNum: Int64 overflow";
inline constexpr const char* kDivOverflowText = "DivNum: Int64 overflow";
inline constexpr const char* kDivByZeroText = "Division by zero";

// Seed of the random source of rrHalfRandom; one process-wide variable, 0 at
// start. A calculation that must round halves the same way each time sets it
// from its own data first and runs on one thread.
extern uint32_t NumericRandSeed;

// Advances the seed (seed * 134775813 + 1, modulo 2^32) and answers a number
// in 0 .. n - 1: the high 32 bits of n * seed. The seed is the calling
// thread's own while a TOwnRandomSeed lives on it, else the process-wide one.
uint32_t NextRandom(uint32_t n);

// A seed of one's own for the halves rrHalfRandom rounds on this thread,
// for as long as the guard lives: a calculation that must round the same way
// each time seeds it from its own data, and no other thread's draws (nor its
// own, on theirs) disturb the sequence. Guards nest; the previous source
// comes back when one ends.
class TOwnRandomSeed {
 public:
  explicit TOwnRandomSeed(uint32_t& seed);
  ~TOwnRandomSeed();
  TOwnRandomSeed(const TOwnRandomSeed&) = delete;
  TOwnRandomSeed& operator=(const TOwnRandomSeed&) = delete;

 private:
  uint32_t* FPrevious;
};

// Significant bits of |x|: 0 for 0, 64 for the most negative value.
int BitLength(int64_t x);
// BitLength(a) + BitLength(b) > 63. Conservative: it may report an overflow
// for a product that would just fit.
bool MulOverflows(int64_t a, int64_t b);
// Raises eNumericException "MulNum: Int64 overflow" when MulOverflows(a, b).
void CheckMulOverflow(int64_t a, int64_t b);
// -1 when x < 0, else 1 (also for 0).
constexpr int SignOf(int64_t x) { return x < 0 ? -1 : 1; }
// 10^n for n = 0..18; other n raise eNumericException.
int64_t Pow10(int n);

// dividend / divisor rounded by rule. A zero divisor raises "Division by
// zero"; a quotient outside Int64 (only INT64_MIN / -1) raises
// "DivNum: Int64 overflow".
int64_t DivRound(TRoundRule rule, int64_t dividend, int64_t divisor);

// A decimal number: Value / 10^Scale, rounded by Rule whenever a result must
// be rounded. A plain record; the operations keep the number's own scale
// unless said otherwise.
struct TNumber {
  int64_t Value = 0;
  uint8_t Scale = 0;
  TRoundRule Rule = rrMath;

  // Value := 0, Scale and Rule as given.
  void Init(uint8_t scale, TRoundRule rule);
  // value, given with `scale` decimals, expressed with Scale decimals:
  // rounded by Rule when decimals are dropped, overflow-checked when added.
  int64_t ValueAtScale(int scale, int64_t value) const;
  // Rescales Value in place to newScale decimals.
  void SetScale(uint8_t newScale);
  // Value += other at this number's scale; answers the new Value. A sum
  // outside Int64 raises "AddNum: Int64 overflow".
  int64_t Add(const TNumber& other);
  // Value := other at this number's scale.
  void Assign(const TNumber& other);
  // this := this * other at this number's scale.
  void Multiply(const TNumber& other);
  // this := this / other at this number's scale.
  void Divide(const TNumber& other);
  // this := this / other with as many decimals as fit, at most 18; Scale
  // becomes the quotient's scale (0 when the quotient is a whole number
  // with trailing zeros dropped, which are then multiplied back).
  void DivideNatural(const TNumber& other);
};

}  // namespace qv
