#include "db/udb/udbcodec.h"
#include "platform/process.h"

#include <array>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif
#include <atomic>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "db/udb/udbconst.h"
#include "platform/mutex.h"
#include "platform/privfile.h"

namespace qv {

using namespace udbconst;

uint16_t TUdbPlainCodec::Checksum(const uint8_t*, uint16_t, uint16_t) const { return kPlainChecksum; }
uint16_t TUdbPlainCodec::Identifier() const { return kPlainCodecId; }

TUdbKeyedCodec::TUdbKeyedCodec() {
  std::memset(FKey, 0, sizeof FKey);
  std::memset(FW, 0, sizeof FW);
  FB = 0;
}

uint16_t TUdbKeyedCodec::Identifier() const { return kKeyedCodecId; }

void TUdbKeyedCodec::SetKey(std::string_view password) {
  std::string t(password.substr(0, 128));
  while (t.size() < 13) t.push_back(static_cast<char>((t.size() * 3 + kPadOffset) & 0xFF));
  uint8_t k[13];
  for (int i = 0; i < 13; ++i) k[i] = static_cast<uint8_t>(t[i]);
  // The 104 bits, k0 the most significant byte, rotate right by 5 as a ring.
  uint8_t r[13];
  for (int i = 0; i < 13; ++i) {
    uint8_t prev = k[(i + 12) % 13];
    r[i] = static_cast<uint8_t>((k[i] >> 5) | ((prev << 3) & 0xFF));
  }
  // Bit plane r moves one byte along the ring, 3·r times.
  for (int bit = 1; bit <= 7; ++bit) {
    const uint8_t mask = static_cast<uint8_t>(1u << bit);
    for (int pass = 0; pass < 3 * bit; ++pass) {
      uint8_t before[13];
      std::memcpy(before, r, 13);
      for (int i = 0; i < 13; ++i)
        r[i] = static_cast<uint8_t>((r[i] & ~mask) | (before[(i + 12) % 13] & mask));
    }
  }
  std::memcpy(FKey, r, 13);
  for (int w = 0; w < 6; ++w) FW[w] = static_cast<uint16_t>(FKey[2 * w] | (FKey[2 * w + 1] << 8));
  FB = FKey[12];
}

uint16_t TUdbKeyedCodec::Checksum(const uint8_t* buffer, uint16_t end, uint16_t start) const {
  // Only the low sixteen bits are kept: the words add up in sixteen bits
  // (which vectorises), wrapping as the low bits of a wider sum do.
  uint16_t sum = kKeyedChecksumSeed;
  const uint8_t* p = buffer + start;
  size_t n = end > start ? size_t(end - start) : 0;
  size_t words = n / 2;
  for (size_t i = 0; i < words; ++i) {
    uint16_t w;
    std::memcpy(&w, p + 2 * i, 2);
    sum = static_cast<uint16_t>(sum + w);
  }
  if (n & 1) sum = static_cast<uint16_t>(sum + p[n - 1]);
  return sum;
}

namespace {

// Adds sign·(a, a+step, a+2·step, ...) to the little-endian words of p, and
// the low byte of the next progression value to an odd last byte.
template <int Op>  // 0 subtract, 1 xor, 2 add
inline void Progression(uint8_t* p, size_t n, uint16_t a, uint16_t step, size_t from = 0) {
  // Word i takes a + i·step; written without a carried sum so that the loop
  // vectorises. Words before `from` (even) are left alone.
  const size_t words = n / 2;
  for (size_t i = from / 2; i < words; ++i) {
    uint16_t w;
    std::memcpy(&w, p + 2 * i, 2);
    const uint16_t v = static_cast<uint16_t>(a + uint16_t(i) * step);
    if constexpr (Op == 0) w = static_cast<uint16_t>(w - v);
    if constexpr (Op == 1) w = static_cast<uint16_t>(w ^ v);
    if constexpr (Op == 2) w = static_cast<uint16_t>(w + v);
    std::memcpy(p + 2 * i, &w, 2);
  }
  if (n & 1) {
    uint8_t& b = p[n - 1];
    const uint8_t lo = static_cast<uint8_t>(a + uint16_t(words) * step);
    if constexpr (Op == 0) b = static_cast<uint8_t>(b - lo);
    if constexpr (Op == 1) b = static_cast<uint8_t>(b ^ lo);
    if constexpr (Op == 2) b = static_cast<uint8_t>(b + lo);
  }
}

constexpr std::array<uint8_t, 7> InversePermutation() {
  std::array<uint8_t, 7> inv{};
  for (uint8_t p = 0; p < 7; ++p) inv[kPermutation[p]] = p;
  return inv;
}

#if defined(__x86_64__)
// Two groups at a time: sixteen bytes are loaded, the first fourteen moved
// by one shuffle, and the last two stored back as they were (the next load
// starts on them). Answers the number of groups done.
template <bool Inverse>
constexpr std::array<uint8_t, 16> PairShuffle() {
  constexpr std::array<uint8_t, 7> inv = InversePermutation();
  std::array<uint8_t, 16> mask{};
  for (int g = 0; g < 2; ++g)
    for (int i = 0; i < 7; ++i) mask[7 * g + (Inverse ? inv[i] : kPermutation[i])] = static_cast<uint8_t>(7 * g + i);
  mask[14] = 14;
  mask[15] = 15;
  return mask;
}

template <bool Inverse>
__attribute__((target("ssse3"))) size_t PermutePairs(uint8_t* p, size_t n) {
  static constexpr std::array<uint8_t, 16> kMask = PairShuffle<Inverse>();
  const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kMask.data()));
  if (n < 16) return 0;
  // Each load is made before the store that overlaps it: a load over two
  // stores would wait for both to retire.
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  size_t i = 0;
  for (; i + 14 + 16 <= n; i += 14) {
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 14));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_shuffle_epi8(x, m));
    x = next;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_shuffle_epi8(x, m));
  return i / 7 + 2;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

inline void Permute(uint8_t* p, size_t n, bool inverse) {
  static constexpr std::array<uint8_t, 7> kInv = InversePermutation();
  size_t groups = n / 7;
  size_t k = 0;
#if defined(__x86_64__)
  if (HasSsse3()) k = inverse ? PermutePairs<true>(p, n) : PermutePairs<false>(p, n);
#endif
  uint8_t g[7];
  for (; k < groups; ++k) {
    uint8_t* q = p + 7 * k;
    std::memcpy(g, q, 7);
    if (!inverse) {
      for (int i = 0; i < 7; ++i) q[kPermutation[i]] = g[i];
    } else {
      for (int i = 0; i < 7; ++i) q[kInv[i]] = g[i];
    }
  }
}

// The chain step: each byte less the byte before it as already encoded (the
// first less the seed), out[i] = p[i] - out[i-1], from byte `from` on with
// c the output before it.
inline void ChainEncode(uint8_t* p, size_t from, size_t n, uint8_t c) {
  for (size_t i = from; i < n; ++i) {
    p[i] = static_cast<uint8_t>(p[i] - c);
    c = p[i];
  }
}

#if defined(__SSE2__)
// The eight words a, a+step, ... a+7·step.
inline __m128i Ramp(uint16_t a, uint16_t step) {
  alignas(16) uint16_t r[8];
  for (int k = 0; k < 8; ++k) r[k] = static_cast<uint16_t>(a + k * step);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(r));
}

// The first three steps of Encode over whole blocks of sixteen bytes: the
// subtracted progression, the chain and the xored progression, one block at
// a time. Answers the bytes done; *chain is the chain's last output.
//
// The chain taken with alternating signs is a running sum, s[i] = s[i-1] +
// (-1)^i p[i] and out[i] = (-1)^i s[i], which a block adds up in four
// shifted adds.
size_t EncodeFront(uint8_t* p, size_t n, const uint16_t* fw, uint8_t* chain) {
  __m128i sub = Ramp(fw[1], fw[0]), xr = Ramp(fw[3], fw[2]);
  const __m128i subStep = _mm_set1_epi16(static_cast<short>(8 * fw[0]));
  const __m128i xorStep = _mm_set1_epi16(static_cast<short>(8 * fw[2]));
  // 0xFF at odd positions: (x ^ m) - m negates those bytes.
  const __m128i odd = _mm_set1_epi16(static_cast<short>(0xFF00));
  // The running sum before the block, as s[-1] = -seed.
  __m128i carry = _mm_set1_epi8(static_cast<char>(-static_cast<int>(kChainSeed)));
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    x = _mm_sub_epi16(x, sub);
    sub = _mm_add_epi16(sub, subStep);
    x = _mm_sub_epi8(_mm_xor_si128(x, odd), odd);
    x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
    // The block's own total, taken before the carry is added: from block to
    // block only one add waits for the one before.
    const __m128i total = _mm_set1_epi8(static_cast<char>(_mm_extract_epi16(x, 7) >> 8));
    x = _mm_add_epi8(x, carry);
    carry = _mm_add_epi8(carry, total);
    x = _mm_sub_epi8(_mm_xor_si128(x, odd), odd);
    *chain = static_cast<uint8_t>(_mm_extract_epi16(x, 7) >> 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_xor_si128(x, xr));
    xr = _mm_add_epi16(xr, xorStep);
  }
  return i;
}

// The last steps of Encode over whole blocks: the added progression, then
// each byte less the next (as it stands after the progression). A block is
// written once the next one is in a register; the last block and the bytes
// after it are left. Answers the bytes done.
size_t EncodeBack(uint8_t* p, size_t n, uint16_t a, uint16_t step) {
  if (n < 32) return 0;
  __m128i add = Ramp(a, step);
  const __m128i addStep = _mm_set1_epi16(static_cast<short>(8 * step));
  __m128i y = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), add);
  size_t i = 0;
  for (; i + 32 <= n; i += 16) {
    add = _mm_add_epi16(add, addStep);
    const __m128i next = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)), add);
    const __m128i after = _mm_or_si128(_mm_srli_si128(y, 1), _mm_slli_si128(next, 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), _mm_sub_epi8(y, after));
    y = next;
  }
  return i;
}
#endif

}  // namespace

void TUdbKeyedCodec::Encode(uint8_t* buffer, uint16_t end, uint16_t start) const {
  if (end <= start) return;
  uint8_t* p = buffer + start;
  const size_t n = size_t(end - start);
  // Whole blocks first where the processor has the vector steps, the rest
  // byte by byte: the same steps in the same order on each byte.
  size_t done = 0;
  uint8_t chain = kChainSeed;
#if defined(__SSE2__)
  done = EncodeFront(p, n, FW, &chain);
#endif
  Progression<0>(p, n, FW[1], FW[0], done);
  ChainEncode(p, done, n, chain);
  Progression<1>(p, n, FW[3], FW[2], done);
  Permute(p, n, false);
  done = 0;
#if defined(__SSE2__)
  done = EncodeBack(p, n, FW[5], FW[4]);
#endif
  Progression<2>(p, n, FW[5], FW[4], done);
  for (size_t i = done; i + 1 < n; ++i) p[i] = static_cast<uint8_t>(p[i] - p[i + 1]);
  p[n - 1] = static_cast<uint8_t>(p[n - 1] - FB);
}

void TUdbKeyedCodec::Decode(uint8_t* buffer, uint16_t end, uint16_t start) const {
  if (end <= start) return;
  uint8_t* p = buffer + start;
  const size_t n = size_t(end - start);
  p[n - 1] = static_cast<uint8_t>(p[n - 1] + FB);
  for (size_t i = n - 1; i-- > 0;) p[i] = static_cast<uint8_t>(p[i] + p[i + 1]);
  Progression<0>(p, n, FW[5], FW[4]);
  Permute(p, n, true);
  Progression<1>(p, n, FW[3], FW[2]);
  for (size_t i = n - 1; i >= 1; --i) p[i] = static_cast<uint8_t>(p[i] + p[i - 1]);
  p[0] = static_cast<uint8_t>(p[0] + kChainSeed);
  Progression<2>(p, n, FW[1], FW[0]);
}

// ---- factory -------------------------------------------------------------

namespace {

struct TSwitchState {
  std::once_flag once;
  std::atomic<bool> set{false};
  std::atomic<bool> plain{false};
};

TSwitchState& Switch() {
  static TSwitchState s;
  return s;
}

bool IsAqtime(const std::string& p) {
  if (p.size() != 7 || (p[0] != '-' && p[0] != '/')) return false;
  static const char kWord[] = "aqtime";
  for (int i = 0; i < 6; ++i)
    if (std::tolower(static_cast<unsigned char>(p[i + 1])) != kWord[i]) return false;
  return true;
}

}  // namespace

void UdbReadCommandLine(const std::vector<std::string>& params) {
  bool plain = false;
  for (const std::string& p : params) plain = plain || IsAqtime(p);
  Switch().plain = plain;
  Switch().set = true;
}

bool UdbPlainCodecSwitch() {
  TSwitchState& s = Switch();
  std::call_once(s.once, [&] {
    if (s.set) return;
    UdbReadCommandLine(platform::ProcessArguments());
  });
  return s.plain;
}

std::unique_ptr<TUdbCodec> NewUdbCodec() {
  if (UdbPlainCodecSwitch()) return std::make_unique<TUdbPlainCodec>();
  return std::make_unique<TUdbKeyedCodec>();
}

// ---- passwords -----------------------------------------------------------

std::string UdbDescramblePassword(std::string_view scrambled) {
  std::string out(scrambled);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(static_cast<uint8_t>(static_cast<uint8_t>(out[i]) + (i + 1)) ^ kDescramblerMask);
  return out;
}

std::string UdbScramblePassword(std::string_view plain) {
  std::string out(plain);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char>(static_cast<uint8_t>((static_cast<uint8_t>(out[i]) ^ kDescramblerMask) - (i + 1)));
  return out;
}

platform::TSecret UdbDefaultPassword(std::string_view scrambled) {
  if (scrambled.empty()) return platform::TSecret(kPlainRunPassword);
  return platform::TSecret(UdbDescramblePassword(scrambled));
}

bool LoadUdbDefaultPasswordFile(const std::string& path, platform::TSecret& password, std::string& error) {
  platform::TSecret content;
  if (!platform::ReadPrivateFile(path, content, error)) return false;
  const std::string_view text = content.Reveal();
  std::string line(text.substr(0, text.find('\n')));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) {
    error = path + " holds no password";
    return false;
  }
  password = UdbDefaultPassword(line);
  platform::WipeMemory(line.data(), line.size());
  return true;
}

}  // namespace qv
