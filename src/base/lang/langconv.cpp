/*
 * Converts text between UTF-8, UTF-16 and 8-bit code pages, picking the conversion from a charset
 * number and a language. A charset is resolved to a code page and that to a ByteTable, built on
 * first use and kept; UTF-8 targets and the Vietnamese forms go through wide text instead. The
 * system and OEM pages and the main and alternate languages are shared by the process, while the
 * driver mode belongs to a thread. Strict conversions give up at the first bad UTF-8 sequence,
 * lenient ones replace it. LangConvInit hooks the system page conversions into the string layer.
 */
#include "base/lang/langconv.h"
#include "base/lang/threadlang.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "base/lang/codepage_tables.h"
#include "base/errors/errors.h"
#include "base/object/oserror.h"
#include "base/object/variants.h"

namespace qv {

// These four are read afresh by each conversion that depends on them, so a change takes effect
// with the next call.
std::atomic<int> MainCharset{0};
std::atomic<int> AltCharset{0};
std::atomic<int> MainLangID{0};
std::atomic<int> AltLangID{0};
// Turns table kind 0 into kind 2 in the language conversions. It is per thread, so a driver call
// does not change what other threads convert meanwhile.
thread_local bool VietDriverMode = false;
namespace {
thread_local int tThreadLangID = 0;
}  // namespace
void SetThreadLangID(int id) { tThreadLangID = id; }
int ThreadLangID() { return tThreadLangID; }

namespace {

std::atomic<int> g_systemCodePage{1251};
std::atomic<int> g_oemCodePage{866};

constexpr int kCodePageSymbol = 42;
constexpr char16_t kReplacement = 0xFFFD;

// What the platform answers for a charset or code page it does not know.
[[noreturn]] void RaiseUnsupported() { RaiseLastOSError(EINVAL); }

// ---------------------------------------------------------------------------
// UTF-8 sequences

// Decodes the sequence at s[i] (n bytes in all) into one or two UTF-16 units.
// Answers the bytes it takes, 0 when no valid sequence starts there. Beside
// standard UTF-8 it takes a surrogate pair written as two three-byte
// sequences (CESU-8), as older writers of stored files and peers produce it;
// a lone surrogate stays invalid.
inline int DecodeUtf8Seq(const uint8_t* s, size_t i, size_t n, char16_t u[2], int& units) {
  // The caller guarantees i < n. The lead byte gives the length, its payload bits and the smallest
  // code point that needs this length; a continuation byte or a lead of 0xF8 and above matches no
  // branch and answers 0.
  const uint8_t b = s[i];
  int len;
  uint32_t cp, min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else if (b < 0x80) {
    u[0] = b;
    units = 1;
    return 1;
  } else {
    return 0;
  }
  // Compared as a remainder because i + len could overflow, while n - i cannot wrap when i < n.
  if (n - i < static_cast<size_t>(len)) return 0;
  for (int k = 1; k < len; ++k) {
    const uint8_t c = s[i + k];
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The minimum rejects overlong forms: C0 80 decodes to 0, which is below 0x80, so it is refused.
  if (cp < min || cp > 0x10FFFF) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) {
    // Only a high surrogate directly followed by a low one, both three bytes.
    if (cp > 0xDBFF || n - i < 6 || s[i + 3] != 0xED || (s[i + 4] & 0xF0) != 0xB0 ||
        (s[i + 5] & 0xC0) != 0x80)
      return 0;
    // Worked through, ED A0 BD ED B8 80 gives cp = 0xD83D from the first three bytes and 0xDC00 |
    // (8 << 6) | 0 = 0xDE00 from the rest, the pair for U+1F600.
    u[0] = static_cast<char16_t>(cp);
    u[1] = static_cast<char16_t>(0xDC00 | ((s[i + 4] & 0x0F) << 6) | (s[i + 5] & 0x3F));
    units = 2;
    return 6;
  }
  if (cp >= 0x10000) {
    // U+1F600 leaves 0xF600 here; its upper ten bits 0x3D give 0xD83D and its lower ten 0x200 give
    // 0xDE00.
    cp -= 0x10000;
    u[0] = static_cast<char16_t>(0xD800 + (cp >> 10));
    u[1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    units = 2;
  } else {
    u[0] = static_cast<char16_t>(cp);
    units = 1;
  }
  return len;
}

// The top bit of each of eight bytes. A word that has none of them set holds eight ASCII bytes,
// whatever the byte order of the machine.
constexpr uint64_t kHighBits = 0x8080808080808080ull;
// Output is made in pieces of this size on the stack and appended whole.
constexpr size_t kPiece = 8192;

// ---------------------------------------------------------------------------
// 8-bit tables: byte -> code unit, and the reverse taking the lowest byte.
// Beside the wide conversions each table converts directly to and from UTF-8
// (the edges' common case), byte by byte without a wide copy.

class ByteTable {
 public:
  // Builds every derived table from the 256 code units. The order matters: asciiSame_ and small_
  // read reverse_, so that must be complete first.
  explicit ByteTable(const char16_t* decode) {
    std::memcpy(decode_, decode, sizeof(decode_));
    reverse_.assign(0x10000, -1);
    for (int b = 0; b < 256; ++b) {
      // Bytes are visited in ascending order and a filled slot is kept, so the lowest of several
      // bytes with the same code unit is the one used for encoding.
      if (reverse_[decode_[b]] < 0) reverse_[decode_[b]] = static_cast<int16_t>(b);
    }
    asciiSame_ = true;
    // Both directions must hold before the fast paths may copy ASCII unchanged. One replaced byte
    // below 0x80, as in the Khmer table, switches them off for the whole table.
    for (int b = 0; b < 0x80; ++b) asciiSame_ = asciiSame_ && decode_[b] == b && reverse_[b] == b;
    for (int c = 0; c < 0x800; ++c) small_[c] = EncodeOrQuestion(static_cast<char16_t>(c));
    // No table maps a byte to a surrogate, so every byte is one sequence.
    for (int b = 0; b < 256; ++b) {
      const uint32_t c = decode_[b];
      uint8_t* q = utf8_[b];
      if (c < 0x80) {
        q[0] = static_cast<uint8_t>(c);
        utf8Len_[b] = 1;
      } else if (c < 0x800) {
        // For example U+0410 has 0x410 >> 6 = 0x10 and low bits 0x10, which gives D0 90.
        q[0] = static_cast<uint8_t>(0xC0 | (c >> 6));
        q[1] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        utf8Len_[b] = 2;
      } else {
        q[0] = static_cast<uint8_t>(0xE0 | (c >> 12));
        q[1] = static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F));
        q[2] = static_cast<uint8_t>(0x80 | (c & 0x3F));
        utf8Len_[b] = 3;
      }
    }
  }
  char16_t Decode(unsigned char b) const { return decode_[b]; }
  // -1 when no byte maps to c.
  int Encode(char16_t c) const { return reverse_[c]; }
  char EncodeOrQuestion(char16_t c) const {
    const int b = reverse_[c];
    return b < 0 ? '?' : static_cast<char>(b);
  }

  WideString DecodeText(std::string_view text) const {
    WideString out(text.size(), u'\0');
    char16_t* p = out.data();
    for (unsigned char b : text) *p++ = decode_[b];
    return out;
  }
  std::string EncodeText(std::u16string_view text) const {
    std::string out(text.size(), '\0');
    char* p = out.data();
    for (char16_t c : text) *p++ = EncodeOrQuestion(c);
    return out;
  }

  // The UTF-8 form of the bytes: the same as encoding DecodeText's result.
  std::string ToUtf8(std::string_view text) const {
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t need = 0;
    // The exact output size, so the appends below need no further allocation.
    for (size_t i = 0; i < n; ++i) need += utf8Len_[in[i]];
    std::string out;
    out.reserve(need);
    // Room for one more block of 8 bytes (each written as 4) past kPiece.
    char buf[kPiece + 40];
    size_t i = 0;
    while (i < n) {
      char* p = buf;
      char* const end = buf + kPiece;
      // The limit is tested once per block, not per byte. A block may start at the last free place
      // before end and then run past it, by up to 24 bytes of 3-byte forms; the extra room in buf
      // is for that.
      for (; i + 8 <= n && p < end; i += 8) {
        uint64_t v;
        std::memcpy(&v, in + i, 8);
        if (asciiSame_ && !(v & kHighBits)) {
          std::memcpy(p, &v, 8);
          p += 8;
          continue;
        }
        for (int k = 0; k < 8; ++k) {
          const uint8_t b = in[i + k];
          // Copies a whole row of four bytes and advances by the real length; the surplus is
          // overwritten by the next character or left out of the append.
          std::memcpy(p, utf8_[b], 4);
          p += utf8Len_[b];
        }
      }
      // When the block loop stopped for lack of input, at most 7 bytes remain and they fit in the
      // extra room. When it stopped because the piece is full, they wait for the next round.
      if (p < end)
        for (; i < n; ++i) {
          const uint8_t b = in[i];
          std::memcpy(p, utf8_[b], 4);
          p += utf8Len_[b];
        }
      out.append(buf, static_cast<size_t>(p - buf));
    }
    return out;
  }

  // Encodes UTF-8 text. Lenient: each byte that starts no valid sequence
  // becomes what U+FFFD encodes to, as decoding to wide text and encoding
  // would give. Strict: false on the first such byte.
  bool FromUtf8(std::string_view text, bool strict, std::string& out) const {
    const auto* in = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    // One byte out for each byte that is no continuation byte (10xxxxxx),
    // two for a four-byte sequence: reserve that, counted 8 bytes at a time.
    size_t need = n;
    size_t k = 0;
    for (; k + 8 <= n; k += 8) {
      uint64_t v;
      std::memcpy(&v, in + k, 8);
      // Marks the bytes with bit 7 set and bit 6 clear: shifting left by one brings each bit 6
      // under the mask of bit 7. The multiplication then adds the eight marks in the top byte, so
      // a word with three continuation bytes takes 3 off need.
      const uint64_t cont = v & ~(v << 1) & kHighBits;
      need -= static_cast<size_t>(((cont >> 7) * 0x0101010101010101ull) >> 56);
    }
    for (; k < n; ++k) need -= (in[k] & 0xC0) == 0x80;
    out.clear();
    // The figure is a starting capacity, not a limit: append still grows the string if bad bytes
    // or pairs need more.
    out.reserve(need);
    // Taken from the table so that the result matches the route through wide text: '?' unless one
    // of the table's bytes decodes to U+FFFD.
    const char bad = EncodeOrQuestion(0xFFFD);
    char buf[kPiece + 16];
    size_t i = 0;
    while (i < n) {
      char* p = buf;
      char* const end = buf + kPiece;
      while (i < n && p < end) {
        const uint8_t b = in[i];
        if (b < 0x80) {
          // Looking at the next byte first avoids a fruitless 8-byte load for single ASCII
          // characters, such as spaces, between letters of other scripts. The length test before
          // it keeps in[i + 1] in range.
          if (asciiSame_ && n - i >= 8 && in[i + 1] < 0x80) {
            uint64_t v;
            std::memcpy(&v, in + i, 8);
            if (!(v & kHighBits)) {
              std::memcpy(p, &v, 8);
              p += 8;
              i += 8;
              continue;
            }
          }
          *p++ = small_[b];
          ++i;
          continue;
        }
        // Accepts leads C2 to DF, since smaller bytes wrap round to large values. C0 and C1 are
        // left to DecodeUtf8Seq, which refuses them as overlong. C3 A9 gives index (3 << 6) | 0x29
        // = 0xE9.
        if (static_cast<uint8_t>(b - 0xC2) < 0x1E && i + 1 < n && (in[i + 1] & 0xC0) == 0x80) {
          *p++ = small_[((b & 0x1F) << 6) | (in[i + 1] & 0x3F)];
          i += 2;
          continue;
        }
        char16_t u[2];
        int units = 0;
        const int used = DecodeUtf8Seq(in, i, n, u, units);
        if (used == 0) {
          // out may already hold earlier full pieces at this point, so a caller must not use it
          // after false.
          if (strict) return false;
          *p++ = bad;
          ++i;
          continue;
        }
        *p++ = EncodeOrQuestion(u[0]);
        // A pair yields two bytes, just as EncodeText would give for its two units.
        if (units == 2) *p++ = EncodeOrQuestion(u[1]);
        i += static_cast<size_t>(used);
      }
      out.append(buf, static_cast<size_t>(p - buf));
    }
    return true;
  }

 private:
  char16_t decode_[256];
  // Indexed by code unit, 65536 entries of two bytes, kept on the heap. The type is signed and
  // wider than a byte because -1 must differ from the bytes 0 to 255.
  std::vector<int16_t> reverse_;
  bool asciiSame_;  // bytes below 0x80 are themselves both ways
  // The UTF-8 form of each byte's code unit; places beyond utf8Len_ carry no meaning.
  uint8_t utf8_[256][4];
  uint8_t utf8Len_[256];
  // Covers what one- and two-byte UTF-8 sequences can express, so FromUtf8 handles these without a
  // full decode or a look into reverse_.
  char small_[0x800];  // EncodeOrQuestion of every code point below U+0800
};

// Starts from the identity and replaces the letters. 0xA8 and 0xC0 both decode to U+10A0; encoding
// gives 0xA8, the lower byte, so 0xC0 does not survive a round trip.
std::unique_ptr<ByteTable> MakeGeorgian() {
  char16_t t[256];
  for (int b = 0; b < 256; ++b) t[b] = static_cast<char16_t>(b);
  t[0xA8] = 0x10A0;
  t[0xC0] = 0x10A0;
  t[0xB8] = 0x10D0;
  for (int b = 0xC1; b <= 0xDF; ++b) t[b] = static_cast<char16_t>(0x10A2 + (b - 0xC1));
  for (int b = 0xE0; b <= 0xFE; ++b) t[b] = static_cast<char16_t>(0x10D1 + (b - 0xE0));
  t[0xFF] = 0x10FF;
  return std::make_unique<ByteTable>(t);
}

std::unique_ptr<ByteTable> MakeArmenian() {
  char16_t t[256];
  for (int b = 0; b < 256; ++b) t[b] = static_cast<char16_t>(b);
  t[0xA8] = 0x0587;
  // Capital and small letters alternate: k = 0 puts U+0531 at 0xB2 and U+0561 at 0xB3, and k = 37
  // ends with U+0556 at 0xFC and U+0586 at 0xFD.
  for (int k = 0; k <= 37; ++k) {
    t[0xB2 + 2 * k] = static_cast<char16_t>(0x0531 + k);
    t[0xB3 + 2 * k] = static_cast<char16_t>(0x0561 + k);
  }
  return std::make_unique<ByteTable>(t);
}

// Code page 1251 with five bytes replaced. The letters those bytes had in 1251 lose their place
// here and encode as '?'.
std::unique_ptr<ByteTable> MakeMongolian() {
  char16_t t[256];
  std::memcpy(t, cptables::kCP1251, sizeof(t));
  t[0x98] = 0x0098;
  t[0xAA] = 0x04E8;
  t[0xAF] = 0x04AE;
  t[0xBA] = 0x04E9;
  t[0xBF] = 0x04AF;
  return std::make_unique<ByteTable>(t);
}

std::unique_ptr<ByteTable> MakeKhmer() {
  static const struct {
    uint8_t b;
    char16_t c;
  } kKhmer[] = {
      {0x5B, 0x17B2}, {0x80, 0x17C5}, {0x81, 0x1796}, {0x82, 0x1787}, {0x83, 0x178C}, {0x84, 0x17C2},
      {0x85, 0x1792}, {0x86, 0x17A2}, {0x87, 0x17C7}, {0x8A, 0x1782}, {0x8B, 0x17A1}, {0x8C, 0x17C6},
      {0x8D, 0x178E}, {0x8E, 0x17BF}, {0x8F, 0x1797}, {0x90, 0x1788}, {0x93, 0x1791}, {0x94, 0x17BC},
      {0x96, 0x17B9}, {0x97, 0x1783}, {0x98, 0x17BD}, {0x99, 0x178D}, {0x9B, 0x17A5}, {0x9C, 0x17A7},
      {0x9D, 0x17CD}, {0x9F, 0x17B6}, {0xA0, 0x1794}, {0xA1, 0x1785}, {0xA6, 0x178A}, {0xA8, 0x17C1},
      {0xAA, 0x1790}, {0xAB, 0x17AA}, {0xAC, 0x1784}, {0xAD, 0x17A0}, {0xAF, 0x17B7}, {0xB0, 0x1789},
      {0xB1, 0x1780}, {0xB2, 0x179B}, {0xB3, 0x17C8}, {0xB7, 0x1798}, {0xB8, 0x1793}, {0xBA, 0x17C0},
      {0xBB, 0x17B1}, {0xBC, 0x1795}, {0xBD, 0x17D0}, {0xBE, 0x17CF}, {0xC0, 0x1786}, {0xC2, 0x179A},
      {0xC3, 0x179F}, {0xC5, 0x17BA}, {0xC8, 0x178F}, {0xC9, 0x17AF}, {0xCA, 0x17BB}, {0xCB, 0x179C},
      {0xCC, 0x17B8}, {0xCE, 0x1781}, {0xCF, 0x1799}, {0xD2, 0x178B}, {0xD5, 0x17A6}, {0xDD, 0x17D4},
      {0xE0, 0x17C9}, {0xE2, 0x17CB}, {0xE8, 0x17CA}, {0xE9, 0x17C3}, {0xEA, 0x17CC}, {0xEB, 0x17AD},
      {0xEC, 0x17AE}, {0xEF, 0x17AB}, {0xF2, 0x17AC}, {0xF7, 0x17CE},
  };
  char16_t t[256];
  for (int b = 0; b < 256; ++b) t[b] = static_cast<char16_t>(b);
  // The overrides include 0x5B, so '[' has no byte in this table and encodes as '?'. Because that
  // byte is below 0x80, the table also runs without the ASCII fast paths.
  for (const auto& e : kKhmer) t[e.b] = e.c;
  return std::make_unique<ByteTable>(t);
}

// This table and the three after it are built on first use; initialisation of a local static is
// thread-safe, and the reference stays good until the program's statics are destroyed.
const ByteTable& Georgian() {
  static const auto t = MakeGeorgian();
  return *t;
}
const ByteTable& Armenian() {
  static const auto t = MakeArmenian();
  return *t;
}
const ByteTable& Mongolian() {
  static const auto t = MakeMongolian();
  return *t;
}
const ByteTable& Khmer() {
  static const auto t = MakeKhmer();
  return *t;
}

// The code pages served by tables; null for any other.
const ByteTable* PageTable(int cp) {
  struct Entry {
    int cp;
    const char16_t* data;
  };
  // The position in this list also selects the table and its once flag below, so each page is
  // built once, on demand, without making threads that ask for another page wait. An entry added
  // here gets both by itself.
  static const Entry kPages[] = {
      {874, cptables::kCP874},   {1250, cptables::kCP1250}, {1251, cptables::kCP1251},
      {1252, cptables::kCP1252}, {1253, cptables::kCP1253}, {1254, cptables::kCP1254},
      {1255, cptables::kCP1255}, {1256, cptables::kCP1256}, {1257, cptables::kCP1257},
      {1258, cptables::kCP1258}, {866, cptables::kCP866},
  };
  static std::unique_ptr<ByteTable> tables[std::size(kPages)];
  static std::once_flag once[std::size(kPages)];
  for (size_t i = 0; i < std::size(kPages); ++i) {
    if (kPages[i].cp == cp) {
      std::call_once(once[i], [i] { tables[i] = std::make_unique<ByteTable>(kPages[i].data); });
      return tables[i].get();
    }
  }
  // Control bytes keep their value and the rest move to the private use area: 0x41 decodes to
  // U+F041. Encoding a plain U+0041 with this table therefore gives '?'.
  if (cp == kCodePageSymbol) {
    static const auto symbol = [] {
      char16_t t[256];
      for (int b = 0; b < 256; ++b) t[b] = static_cast<char16_t>(b < 0x20 ? b : 0xF000 + b);
      return std::make_unique<ByteTable>(t);
    }();
    return symbol.get();
  }
  if (cp == CodePageKhmer) return &Khmer();
  return nullptr;
}

// The case tables of a code page served by tables; false for any other.
bool PageCaseTables(int cp, const uint8_t*& upper, const uint8_t*& lower) {
// Pastes the page number into the table names, so a page listed below needs both a kUpperCP and a
// kLowerCP table of that number.
#define QV_CASE(n)                \
  case n:                         \
    upper = cptables::kUpperCP##n; \
    lower = cptables::kLowerCP##n; \
    return true;
  switch (cp) {
    QV_CASE(874) QV_CASE(1250) QV_CASE(1251) QV_CASE(1252) QV_CASE(1253) QV_CASE(1254)
    QV_CASE(1255) QV_CASE(1256) QV_CASE(1257) QV_CASE(1258) QV_CASE(866)
    default: return false;
  }
#undef QV_CASE
}

void InstallCaseTables(int cp) {
  const uint8_t *upper, *lower;
  if (PageCaseTables(cp, upper, lower)) {
    SetAnsiCaseTables(upper, lower);
  } else {
    // A page without tables, UTF-8 among them, changes the case of ASCII letters only: 'a' (97)
    // becomes 65, and bytes from 0x80 up stay as they are, so multi-byte sequences are not
    // damaged.
    uint8_t u[256], l[256];
    for (int b = 0; b < 256; ++b) {
      u[b] = static_cast<uint8_t>(b >= 'a' && b <= 'z' ? b - 32 : b);
      l[b] = static_cast<uint8_t>(b >= 'A' && b <= 'Z' ? b + 32 : b);
    }
    SetAnsiCaseTables(u, l);
  }
}

// Replaces the placeholder numbers by the configured pages at the moment of the call. The result
// is not resolved again, so the configured pages must be real page numbers.
int ResolveCodePage(int cp) {
  if (cp == 0 || cp == 3) return g_systemCodePage.load();  // CP_ACP, CP_THREAD_ACP
  if (cp == 1) return g_oemCodePage.load();                 // CP_OEMCP
  return cp;
}

// The table of a charset's code page; null when the charset is unknown or
// its page is not served by a table (UTF-8).
const ByteTable* CharsetTableOrNull(int Charset) {
  int cp;
  try {
    cp = CharsetToCodePage(Charset);
  } catch (const EOSError&) {
    // An unknown charset is no error yet: the caller goes on to its longer route, where
    // CharsetToCodePage raises again.
    return nullptr;
  }
  return PageTable(ResolveCodePage(cp));
}

// The one table through which AnsiToWideLang (decoding) or WideToAnsiLang
// (encoding) would convert a text of Charset and table kind Kind; null when
// the conversion is more than one table (UTF-8, Vietnamese forms) or none.
const ByteTable* LangTable(int Charset, int Kind, bool decoding) {
  // The order of these tests must follow AnsiToWideLang and WideToAnsiLang; otherwise the direct
  // route would give other bytes than the route through wide text.
  if (VietDriverMode && Kind == 0) Kind = 2;
  if (Charset == CharsetUtf8) return nullptr;
  if (Charset == CharsetKhmer) return &Khmer();
  switch (Kind) {
    case 1: return &Georgian();
    case 3: return &Armenian();
    case 4: return &Mongolian();
    case 0:
      if (!decoding && Charset == CharsetVietnamese) return nullptr;  // tones as separate marks
      // Raises for an unknown charset, as the longer route does for this kind.
      return PageTable(ResolveCodePage(CharsetToCodePage(Charset)));
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// UTF-8

// Decodes UTF-8 (and the CESU-8 form of surrogate pairs). Strict: false on
// the first bad sequence. Lenient: each bad byte becomes U+FFFD.
bool DecodeUtf8(std::string_view s, bool strict, WideString& out) {
  out.clear();
  // Enough in any case: no sequence yields more units than it has bytes. Four bytes give two
  // units, a six-byte surrogate form also two, and a bad byte one.
  out.reserve(s.size());
  const auto* in = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    char16_t u[2];
    int units = 0;
    const int used = DecodeUtf8Seq(in, i, n, u, units);
    if (used == 0) {
      // out keeps the part decoded so far, so callers clear or drop it after false.
      if (strict) return false;
      out.push_back(kReplacement);
      // Moves on by a single byte to find the next valid start: E2 82 41 gives U+FFFD twice and
      // then 'A'.
      ++i;
      continue;
    }
    out.append(u, static_cast<size_t>(units));
    i += static_cast<size_t>(used);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Vietnamese maps

struct VietMaps {
  // Points into the constant letter table, which is not copied.
  std::unordered_map<char16_t, const cptables::VietLetter*> byLetter;
  std::unordered_map<uint16_t, char16_t> twoByteToLetter;  // (b1 << 8) | b2
  std::unordered_map<uint8_t, char16_t> oneByteToLetter;
  // printer encoding
  std::unordered_map<uint8_t, std::string> printerByteToForm;   // first entry wins
  // The reverse of printerByteToForm, split by the length of the form so that CP1258ToVietBytes
  // can try the two-byte forms first.
  std::unordered_map<uint16_t, uint8_t> printerTwoByteForm;    // form -> byte
  std::unordered_map<uint8_t, uint8_t> printerOneByteForm;     // form -> byte
};

const VietMaps& Viet() {
  static const VietMaps maps = [] {
    VietMaps m;
    // emplace keeps an existing key, so in these maps the first table entry wins where two entries
    // share a letter or a form.
    for (const auto& l : cptables::kVietLetters) {
      m.byLetter.emplace(l.Letter, &l);
      if (l.Len == 2)
        m.twoByteToLetter.emplace(static_cast<uint16_t>((l.Bytes[0] << 8) | l.Bytes[1]), l.Letter);
      else
        m.oneByteToLetter.emplace(l.Bytes[0], l.Letter);
    }
    for (const auto& e : cptables::kVietBytes) {
      // The 1258 form of the printer byte's letter: its base and mark bytes when the letter table
      // knows it, otherwise the low byte of the code unit alone. This loop needs byLetter
      // complete, so it must stay after the one above.
      std::string form;
      auto it = m.byLetter.find(e.Letter);
      if (it != m.byLetter.end())
        form.assign(reinterpret_cast<const char*>(it->second->Bytes), it->second->Len);
      else
        form.assign(1, static_cast<char>(e.Letter));
      m.printerByteToForm.emplace(e.Byte, form);
      if (form.size() == 2)
        m.printerTwoByteForm.emplace(
            static_cast<uint16_t>((static_cast<uint8_t>(form[0]) << 8) | static_cast<uint8_t>(form[1])),
            e.Byte);
      else
        m.printerOneByteForm.emplace(static_cast<uint8_t>(form[0]), e.Byte);
    }
    return m;
  }();
  return maps;
}

size_t Strlen16(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Primary language 0 is neutral and 9 is English; neither tells which national table to use, so
// callers look at the other configured language.
bool IsNeutralOrEnglish(int langId) {
  int p = PrimaryLanguage(langId);
  return p == 0 || p == 9;
}

}  // namespace

// The case tables go with the page, so the two must change together. Pass a real page number: 0
// would get ASCII casing and leave conversions for page 0 without a table.
void SetSystemCodePage(int CodePage) {
  g_systemCodePage = CodePage;
  InstallCaseTables(CodePage);
}
int GetSystemCodePage() { return g_systemCodePage; }
void SetOemCodePage(int CodePage) { g_oemCodePage = CodePage; }
int GetOemCodePage() { return g_oemCodePage; }

// ---- UTF-8 ----

WideString Utf8ToWide(std::string_view Text) {
  WideString out;
  // All or nothing: one bad byte empties the whole result. An empty answer can therefore mean
  // empty input or invalid input.
  if (!DecodeUtf8(Text, true, out)) out.clear();
  return out;
}

bool IsAscii(std::string_view Text) {
  for (unsigned char c : Text)
    if (c >= 0x80) return false;
  return true;
}

// Takes the six-byte surrogate form as valid too, so a text that passes here may still be changed
// by RepairUtf8.
bool IsValidUtf8(std::string_view Text) {
  // Read, not decoded into a wide text: that would take twice the text's
  // size (a logged answer of megabytes) for a yes or no.
  const auto* in = reinterpret_cast<const uint8_t*>(Text.data());
  const size_t n = Text.size();
  for (size_t i = 0; i < n;) {
    char16_t u[2];
    int units = 0;
    const int used = DecodeUtf8Seq(in, i, n, u, units);
    if (used == 0) return false;
    i += static_cast<size_t>(used);
  }
  return true;
}

namespace {

// The length of the well-formed UTF-8 sequence at s[i], 0 when there is none.
size_t StrictUtf8Length(const uint8_t* s, size_t i, size_t n) {
  const uint8_t b = s[i];
  if (b < 0x80) return 1;
  size_t len;
  // Narrowing the second byte is enough to exclude the special cases: E0 80 80 fails because 80 is
  // below A0, and ED A0 80 fails because A0 is above 9F.
  uint8_t low = 0x80, high = 0xBF;  // the second byte's range
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) low = 0xA0;       // overlong
    else if (b == 0xED) high = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) low = 0x90;       // overlong
    else if (b == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (n - i < len || s[i + 1] < low || s[i + 1] > high) return 0;
  for (size_t k = 2; k < len; ++k)
    if ((s[i + k] & 0xC0) != 0x80) return 0;
  return len;
}

}  // namespace

std::string ValidUtf8(std::string Text) {
  std::string out;
  // A false answer means nothing needed repair, and the text goes back without having been
  // rebuilt.
  if (!RepairUtf8(Text, out)) return Text;
  return out;
}

// Answers true when it had to change something. After false Out is untouched, so the caller goes
// on with Text.
bool RepairUtf8(std::string_view Text, std::string& Out) {
  const auto* s = reinterpret_cast<const uint8_t*>(Text.data());
  const size_t n = Text.size();
  size_t i = 0;
  for (size_t used; i < n;) {
    // An answer is mostly ASCII: eight bytes at a time while they are.
    uint64_t word;
    if (n - i >= 8 && (std::memcpy(&word, s + i, 8), (word & 0x8080808080808080ull) == 0)) {
      i += 8;
      continue;
    }
    if ((used = StrictUtf8Length(s, i, n)) == 0) break;
    i += used;
  }
  // The scan reached the end, so the common case of a well-formed text costs no allocation.
  if (i == n) return false;
  // Keeps the good start and repairs from there. The work is done in a local string, so Text may
  // even be a view of Out.
  std::string out(Text.substr(0, i));
  out.reserve(n + 16);
  while (i < n) {
    const size_t used = StrictUtf8Length(s, i, n);
    if (used == 0 && n - i >= 6 && s[i] == 0xED && (s[i + 1] & 0xF0) == 0xA0 && (s[i + 2] & 0xC0) == 0x80 &&
        s[i + 3] == 0xED && (s[i + 4] & 0xF0) == 0xB0 && (s[i + 5] & 0xC0) == 0x80) {
      // A character above U+FFFF written as its two surrogates, which every
      // reader here takes: its standard four-byte form.
      const uint32_t high = ((s[i + 1] & 0x0Fu) << 6) | (s[i + 2] & 0x3Fu);
      // For ED A0 BD ED B8 80 high is 0x3D and low is 0x200, so cp = 0x10000 + 0xF400 + 0x200 =
      // 0x1F600, written as F0 9F 98 80.
      const uint32_t low = ((s[i + 4] & 0x0Fu) << 6) | (s[i + 5] & 0x3Fu);
      const uint32_t cp = 0x10000 + (high << 10) + low;
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
      i += 6;
    } else if (used == 0) {
      // U+FFFD in UTF-8. One is written per bad byte, so the text can grow to three times the
      // length of its bad part.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(Text, i, used);
      i += used;
    }
  }
  Out = std::move(out);
  return true;
}

// With a null Dest it measures, otherwise it writes and closes with a zero. The answer counts that
// zero: U+00E9 becomes C3 A9 and gives 3.
int WideToUtf8Buf(char* Dest, int MaxBytes, const char16_t* Source, int Count) {
  int n = 0;
  for (int i = 0; i < Count; ++i) {
    uint32_t cp = Source[i];
    int units = 1;
    // A well-formed surrogate pair is one character: one four-byte sequence.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < Count && Source[i + 1] >= 0xDC00 &&
        Source[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (Source[i + 1] - 0xDC00);
      units = 2;
    }
    unsigned char seq[4];
    int len;
    if (cp < 0x80) {
      seq[0] = static_cast<unsigned char>(cp);
      len = 1;
    } else if (cp < 0x800) {
      seq[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      seq[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      seq[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      seq[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      seq[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      seq[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      seq[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      seq[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      seq[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    if (Dest) {
      // Stops before a sequence that does not fit whole, so the output is not cut inside a
      // character. With MaxBytes 2, U+00E9 needs 2 + 1 places: just the zero is written and the
      // answer is 1.
      if (n + len > MaxBytes - 1) break;  // keep the last place for the zero
      std::memcpy(Dest + n, seq, len);
    }
    n += len;
    // Skips the low surrogate already used for a pair.
    i += units - 1;
  }
  if (Dest && MaxBytes > 0) Dest[n] = 0;
  return n + 1;
}

std::string WideToUtf8(std::u16string_view Text) {
  if (Text.empty()) return {};
  const int count = static_cast<int>(Text.size());
  // Takes off the closing zero that the measuring call counts; the second call gets it back as
  // need + 1.
  const int need = WideToUtf8Buf(nullptr, 0, Text.data(), count) - 1;
  std::string buf(static_cast<size_t>(need), '\0');
  // The string's own terminator takes the closing zero.
  WideToUtf8Buf(buf.data(), need + 1, Text.data(), count);
  return buf;
}

bool HasUTF8BOM(std::string_view Text) {
  return Text.size() >= 3 && static_cast<unsigned char>(Text[0]) == 0xEF &&
         static_cast<unsigned char>(Text[1]) == 0xBB && static_cast<unsigned char>(Text[2]) == 0xBF;
}

// ---- Code pages ----

int CharsetToACP(int Charset) {
  switch (Charset) {
    // Page 0 stands for the system page and is resolved later, by ResolveCodePage.
    case 1: return 0;
    case 0: return 1252;
    case 2: return kCodePageSymbol;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 255: return g_oemCodePage;
    default:
      RaiseUnsupported();
  }
}

int CharsetToCodePage(int Charset) {
  if (Charset == CharsetUtf8) return CodePageUtf8;
  if (Charset == CharsetKhmer) return CodePageKhmer;
  return CharsetToACP(Charset);
}

// A supported page has its table built as a side effect, so a following conversion finds it ready.
bool IsCodePageSupported(int CodePage) {
  int cp = ResolveCodePage(CodePage);
  return cp == CodePageUtf8 || PageTable(cp) != nullptr;
}

WideString AnsiToWideCP(int CodePage, std::string_view Text) {
  int cp = ResolveCodePage(CodePage);
  if (cp == CodePageUtf8) {
    WideString out;
    // Lenient, so the result is ignored: bad bytes show as U+FFFD instead of failing the call.
    DecodeUtf8(Text, false, out);
    return out;
  }
  const ByteTable* t = PageTable(cp);
  if (!t) RaiseUnsupported();
  return t->DecodeText(Text);
}

std::string WideToAnsiCP(int CodePage, std::u16string_view Text) {
  int cp = ResolveCodePage(CodePage);
  if (cp == CodePageUtf8) return WideToUtf8(Text);
  const ByteTable* t = PageTable(cp);
  if (!t) RaiseUnsupported();
  return t->EncodeText(Text);
}

std::string Utf8ToAnsiCharset(std::string_view Text, int Charset) {
  // Comes before the charset is looked at, so an empty text raises nothing even for an unknown
  // charset.
  if (Text.empty()) return {};
  if (const ByteTable* t = CharsetTableOrNull(Charset)) {
    std::string out;
    if (!t->FromUtf8(Text, true, out))
      throw EWrongCharset("Wrong charset: utf8 is needed (" + std::string(Text) + ")");
    return out;
  }
  WideString w;
  if (!DecodeUtf8(Text, true, w))
    throw EWrongCharset("Wrong charset: utf8 is needed (" + std::string(Text) + ")");
  // Reached for UTF-8 and for unknown charsets. The text has been checked by now, so bad UTF-8 is
  // reported ahead of a bad charset.
  return WideToAnsiCP(CharsetToCodePage(Charset), w);
}

std::string AnsiToUtf8(std::string_view Text) {
  if (const ByteTable* t = PageTable(ResolveCodePage(0))) return t->ToUtf8(Text);
  // Serves a system page without a table: UTF-8 passes through the lenient decoding, and an
  // unsupported page raises.
  return WideToUtf8(AnsiToWideCP(0, Text));
}

std::string Utf8ToAnsi(std::string_view Text) {
  if (const ByteTable* t = PageTable(ResolveCodePage(0))) {
    std::string out;
    t->FromUtf8(Text, false, out);
    return out;
  }
  WideString w;
  DecodeUtf8(Text, false, w);
  return WideToAnsiCP(0, w);
}

// ---- Vietnamese ----

int WideToCP1258Decomposed(int CodePage, uint32_t Flags, const char16_t* Source, int SourceLen,
                           char* Dest, int DestLen, const char* DefaultChar, bool* UsedDefault) {
  // Page 0 is accepted as 1258 whatever the system page is; any other page answers 0, the same as
  // a null source.
  if (CodePage != 1258 && CodePage != 0) return 0;
  if (!Source) return 0;
  // With a negative length the terminating zero is converted and counted as well; with a given
  // length the text is taken as it is, zeros included.
  const size_t len = SourceLen < 0 ? Strlen16(Source) + 1 : static_cast<size_t>(SourceLen);
  const auto& viet = Viet();
  const ByteTable& page = *PageTable(1258);
  int n = 0;
  bool full = false;
  // A DestLen of 0 or less makes this a pure count. Otherwise n stops at DestLen and full ends the
  // outer loop, so nothing is written past the buffer.
  auto emit = [&](unsigned char b) {
    if (DestLen > 0) {
      if (n >= DestLen) {
        full = true;
        return;
      }
      if (Dest) Dest[n] = static_cast<char>(b);
    }
    ++n;
    if (DestLen > 0 && n >= DestLen) full = true;
  };
  for (size_t i = 0; i < len && !full; ++i) {
    char16_t c = Source[i];
    auto it = viet.byLetter.find(c);
    if (it != viet.byLetter.end()) {
      for (int k = 0; k < it->second->Len && !(DestLen > 0 && n >= DestLen); ++k)
        emit(it->second->Bytes[k]);
    } else if (c > 0xFF) {
      // Other characters above U+00FF go through the plain 1258 table, with '?' for those it
      // lacks.
      int b = page.Encode(c);
      emit(b < 0 ? '?' : static_cast<unsigned char>(b));
    } else {
      emit(static_cast<unsigned char>(c));
    }
  }
  if (UsedDefault) *UsedDefault = false;
  return n;
}

int CP1258DecomposedToWide(int CodePage, uint32_t Flags, const char* Source, int SourceLen,
                           char16_t* Dest, int DestLen) {
  if (CodePage != 1258 && CodePage != 0) return 0;
  if (!Source) return 0;
  const size_t len = SourceLen < 0 ? std::strlen(Source) + 1 : static_cast<size_t>(SourceLen);
  const auto& viet = Viet();
  const auto* s = reinterpret_cast<const unsigned char*>(Source);
  int n = 0;
  size_t i = 0;
  while (i < len) {
    if (DestLen > 0 && n >= DestLen) break;
    char16_t ch = s[i];
    size_t used = 1;
    // The pair is tried before the single byte, because the first byte of a base and mark is also
    // a valid letter by itself. Zero bytes are kept out of pairs so that a terminator stays a unit
    // of its own.
    if (i + 1 < len && s[i] != 0 && s[i + 1] != 0) {
      auto it = viet.twoByteToLetter.find(static_cast<uint16_t>((s[i] << 8) | s[i + 1]));
      if (it != viet.twoByteToLetter.end()) {
        ch = it->second;
        used = 2;
      }
    }
    if (used == 1) {
      // A byte found in neither map keeps its value as the code unit.
      auto it = viet.oneByteToLetter.find(s[i]);
      if (it != viet.oneByteToLetter.end()) ch = it->second;
    }
    if (DestLen > 0 && Dest) Dest[n] = ch;
    ++n;
    i += used;
  }
  return n;
}

std::string WideToCP1258(std::u16string_view Text) {
  if (Text.empty()) return {};
  const int len = static_cast<int>(Text.size());
  // The first pass counts and the second fills; both need the same text and length, since out has
  // exactly the counted size.
  int need = WideToCP1258Decomposed(1258, 0, Text.data(), len, nullptr, 0, nullptr, nullptr);
  std::string out(need, '\0');
  WideToCP1258Decomposed(1258, 0, Text.data(), len, out.data(), need, nullptr, nullptr);
  return out;
}

WideString CP1258ToWide(std::string_view Text) {
  if (Text.empty()) return {};
  const int len = static_cast<int>(Text.size());
  int need = CP1258DecomposedToWide(1258, 0, Text.data(), len, nullptr, 0);
  WideString out(need, u'\0');
  CP1258DecomposedToWide(1258, 0, Text.data(), len, out.data(), need);
  return out;
}

std::string CP1258ToVietBytes(std::string_view Text) {
  const auto& viet = Viet();
  std::string out;
  out.reserve(Text.size());
  size_t i = 0;
  while (i < Text.size()) {
    uint8_t b0 = static_cast<uint8_t>(Text[i]);
    if (i + 1 < Text.size()) {
      uint8_t b1 = static_cast<uint8_t>(Text[i + 1]);
      // Longest match first: a base letter followed by its tone mark becomes one printer byte.
      // Trying the single byte first would leave the mark behind as a separate character.
      auto it = viet.printerTwoByteForm.find(static_cast<uint16_t>((b0 << 8) | b1));
      if (it != viet.printerTwoByteForm.end()) {
        out.push_back(static_cast<char>(it->second));
        i += 2;
        continue;
      }
    }
    auto it = viet.printerOneByteForm.find(b0);
    out.push_back(it != viet.printerOneByteForm.end() ? static_cast<char>(it->second) : Text[i]);
    ++i;
  }
  return out;
}

std::string VietBytesToCP1258(std::string_view Text) {
  const auto& viet = Viet();
  std::string out;
  // Room for the longest case, in which each byte becomes a base and a mark.
  out.reserve(Text.size() * 2);
  for (char c : Text) {
    auto it = viet.printerByteToForm.find(static_cast<uint8_t>(c));
    if (it != viet.printerByteToForm.end())
      out += it->second;
    else
      out.push_back(c);
  }
  return out;
}

std::string VietOut(int Charset, std::string_view Text) {
  return Charset == CharsetVietnamese ? CP1258ToVietBytes(Text) : std::string(Text);
}

std::string VietIn(int Charset, std::string_view Text) {
  return Charset == CharsetVietnamese ? VietBytesToCP1258(Text) : std::string(Text);
}

// ---- Language conversions ----

int LanguageTableKind(int LangId) {
  // Kind 2 does not come from a language; the conversions set it for kind 0 while VietDriverMode
  // is on.
  switch (PrimaryLanguage(LangId)) {
    case 0x37: return 1;
    case 0x2B: return 3;
    case 0x50: return 4;
    default: return 0;
  }
}

WideString AnsiToWideLang(int Charset, int Kind, std::string_view Text) {
  if (VietDriverMode && Kind == 0) Kind = 2;
  if (Charset == CharsetUtf8) {
    WideString w = Utf8ToWide(Text);
    // An empty strict result may mean bad input, so the text is decoded again leniently: 'A'
    // followed by FF shows as 'A' and U+FFFD instead of vanishing.
    if (w.empty()) w = AnsiToWideCP(CodePageUtf8, Text);
    return w;
  }
  // Tested ahead of Kind, so the language does not matter for this charset.
  if (Charset == CharsetKhmer) return Khmer().DecodeText(Text);
  switch (Kind) {
    case 1: return Georgian().DecodeText(Text);
    case 3: return Armenian().DecodeText(Text);
    case 4: return Mongolian().DecodeText(Text);
    // The printer bytes must become their 1258 form before the page table sees them; for charsets
    // other than Vietnamese VietIn changes nothing.
    case 2: return AnsiToWideCP(CharsetToCodePage(Charset), VietIn(Charset, Text));
    case 0: return AnsiToWideCP(CharsetToCodePage(Charset), Text);
    default: return {};
  }
}

std::string WideToAnsiLang(int Charset, int Kind, std::u16string_view Wide) {
  if (VietDriverMode && Kind == 0) Kind = 2;
  if (Charset == CharsetUtf8) return WideToUtf8(Wide);
  if (Charset == CharsetKhmer) return Khmer().EncodeText(Wide);
  switch (Kind) {
    case 1: return Georgian().EncodeText(Wide);
    case 3: return Armenian().EncodeText(Wide);
    case 4: return Mongolian().EncodeText(Wide);
    case 0:
    case 2: {
      // Vietnamese letters are first written as base and mark; VietOut then joins them into
      // printer bytes for kind 2. The plain page table would not split them, and VietOut would
      // find no pairs.
      std::string s = Charset == CharsetVietnamese ? WideToCP1258(Wide)
                                                   : WideToAnsiCP(CharsetToCodePage(Charset), Wide);
      if (Kind == 2) s = VietOut(Charset, s);
      return s;
    }
    default: return {};
  }
}

int GetLanguageCharset(bool Alt) { return Alt ? AltCharset.load() : MainCharset.load(); }

int GetLanguageId(bool Alt, bool KeepEnglish) {
  int id = Alt ? AltLangID.load() : MainLangID.load();
  // Falls back to the other configured language. With main 0x409 and alternate 0x437, a request
  // for the main one gives 0x437 unless KeepEnglish is set. The second value is not tested again
  // and may be English too.
  if (!KeepEnglish && IsNeutralOrEnglish(id)) id = Alt ? MainLangID.load() : AltLangID.load();
  return id;
}

int GetTableKind(bool Alt) { return LanguageTableKind(GetLanguageId(Alt, false)); }

WideString DecodeLangText(std::string_view Text, bool Alt) {
  // A byte order mark outranks the configured charset. Its three bytes are dropped, and the rest
  // is decoded strictly, so a bad sequence gives an empty text.
  if (HasUTF8BOM(Text)) return Utf8ToWide(Text.substr(3));
  return AnsiToWideLang(GetLanguageCharset(Alt), GetTableKind(Alt), Text);
}

std::string EncodeLangText(std::u16string_view Wide, bool Alt) {
  return WideToAnsiLang(GetLanguageCharset(Alt), GetTableKind(Alt), Wide);
}

std::string Utf8ToCharset(std::string_view Text, bool Alt) {
  if (Text.empty()) return {};
  int charset = GetLanguageCharset(Alt);
  // Handed back unchanged, without a check of its validity.
  if (charset == CharsetUtf8) return std::string(Text);
  const int kind = GetTableKind(Alt);
  if (const ByteTable* t = LangTable(charset, kind, false)) {
    std::string out;
    if (!t->FromUtf8(Text, true, out)) out.clear();  // as encoding the empty strict decoding
    return out;
  }
  // Takes the cases LangTable declines, such as Vietnamese output. Bad UTF-8 gives an empty result
  // here too, where Utf8ToAnsiCharset would raise.
  return WideToAnsiLang(charset, kind, Utf8ToWide(Text));
}

std::string CharsetToUtf8(std::string_view Text, bool Alt) {
  // A text with a byte order mark must not take the table route: its bytes are UTF-8 and
  // DecodeLangText has to remove the mark.
  if (!HasUTF8BOM(Text))
    if (const ByteTable* t = LangTable(GetLanguageCharset(Alt), GetTableKind(Alt), true)) return t->ToUtf8(Text);
  return WideToUtf8(DecodeLangText(Text, Alt));
}

bool IsAltCharset(int Charset) {
  // A match with the alternate charset is turned round when the language on that side is neutral
  // or English. With both charsets 0, main Georgian and alternate English, the match is true, the
  // flip makes it false, and the main side is used.
  bool f = Charset == AltCharset.load();
  int lang = f ? AltLangID.load() : MainLangID.load();
  return IsNeutralOrEnglish(lang) ? !f : f;
}

WideString DecodeTextCallback(int Charset, std::string_view Text) {
  return DecodeLangText(Text, IsAltCharset(Charset));
}

std::string EncodeTextCallback(int Charset, std::u16string_view Wide) {
  return EncodeLangText(Wide, IsAltCharset(Charset));
}

int SpecialLanguageOf(int CharsetA, int CharsetB, int LangA, int LangB) {
  // When both charsets are 0 they cannot tell the languages apart, so the languages decide.
  // Armenian is tested first and wins if both it and Georgian are present.
  if (CharsetA != 0 || CharsetB != 0) return 0;
  if (PrimaryLanguage(LangA) == 0x2B || PrimaryLanguage(LangB) == 0x2B) return 0x2B;
  if (PrimaryLanguage(LangA) == 0x37 || PrimaryLanguage(LangB) == 0x37) return 0x37;
  return 0;
}

WideString AnsiToWideForLanguages(int Charset, std::string_view Text, int CharsetA, int CharsetB,
                                  int LangA, int LangB) {
  int lang = SpecialLanguageOf(CharsetA, CharsetB, LangA, LangB);
  // No special language, so the charset picks the side, A first when both are equal. If neither
  // matches, lang stays 0 and the plain code page is used.
  if (lang == 0) {
    if (Charset == CharsetA)
      lang = LangA;
    else if (Charset == CharsetB)
      lang = LangB;
  }
  return AnsiToWideLang(Charset, LanguageTableKind(lang), Text);
}

WideString ConvertTextToWideByLanguage(int Charset, std::string_view Text, int AltCharset, int MainLangId,
                                       int AltLangId) {
  // Charset is passed as the first side as well, so it matches there and MainLangId decides; the
  // alternate language counts just when both charsets are 0.
  return AnsiToWideForLanguages(Charset, Text, Charset, AltCharset, MainLangId, AltLangId);
}

int DriverTextToWide(const char* Text, char16_t* Buffer, int Size, bool Alt) {
  // Restores the earlier mode on every way out, including an exception from the decoding, and by
  // saving the old value it also works when the mode was already on.
  struct ModeGuard {
    bool saved = VietDriverMode;
    ModeGuard() { VietDriverMode = true; }
    ~ModeGuard() { VietDriverMode = saved; }
  } guard;
  WideString w = DecodeLangText(Text ? std::string_view(Text) : std::string_view(), Alt);
  const int len = static_cast<int>(w.size());
  if (len == 0) {
    if (Size > 0 && Buffer) Buffer[0] = 0;
    return 0;
  }
  // A size of 0 or less asks for the length needed, in units and without a closing zero.
  if (Size <= 0) return len;
  // An exact fit is accepted. Since 0 is also the answer for an empty text, the error code set
  // here is what tells a failure apart.
  if (len > Size || !Buffer) {
    SetLastOSError(ERANGE);  // the buffer is too small
    return 0;
  }
  std::memcpy(Buffer, w.data(), len * sizeof(char16_t));
  // The closing zero is written if there is room: three units with Size 4 get one, with Size 3
  // they do not, so callers must go by the returned length.
  if (len < Size) Buffer[len] = 0;
  return len;
}

bool IsNonLatinLanguage(int LangId) {
  // The five listed languages answer false and any other true, including 0 and languages such as
  // French (0x0C). A true answer therefore does not prove a non-Latin script.
  switch (PrimaryLanguage(LangId)) {
    case 9:
    case 0x21:
    case 0x34:
    case 0x35:
    case 0x41:
      return false;
    default:
      return true;
  }
}

namespace {
// These two give the converters the signatures the string layer expects. Page 0 is resolved at
// each call, so a later SetSystemCodePage takes effect without registering them again.
std::u16string SystemAnsiToWide(const std::string& s) { return AnsiToWideCP(0, s); }
std::string SystemWideToAnsi(const std::u16string& s) { return WideToAnsiCP(0, s); }
}  // namespace

// Puts the case tables of the current system page and the conversion hooks in place. Until it
// runs, the default page is set but its case tables have not been installed from here.
void LangConvInit() {
  InstallCaseTables(g_systemCodePage);
  SetWideStringConverters(&SystemAnsiToWide, &SystemWideToAnsi);
  SetAnsiToUtf8Proc(&AnsiToUtf8);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EWrongCharset)
}  // namespace qv
