/*
 * Converts values to and from a tagged little-endian byte stream. The encoder appends a tag and
 * then its payload to the string behind Out; the decoder walks Data with Pos, and its payload
 * methods run once the tag has been consumed. Variable-size payloads carry a length first, except
 * sets, which end at an empty name. The free functions handle what a plain byte copy cannot:
 * ten-byte extended floats, day counts in milliseconds, and conversion between UTF-8 and UTF-16.
 */
#include "base/netstream/comprw_codec.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>

namespace qv {

// ------------------------------------------------------------ extended float

void DoubleToExtended(double v, uint8_t out[10]) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  uint16_t sign = uint16_t((bits >> 63) & 1);
  int e = int((bits >> 52) & 0x7FF);
  uint64_t f = bits & ((uint64_t(1) << 52) - 1);
  uint16_t exp15;
  uint64_t mant;
  if (e == 0 && f == 0) {
    exp15 = 0;
    mant = 0;
  } else if (e == 0x7FF) {
    exp15 = 0x7FFF;
    // Infinity has only the top bit set. A NaN also gets bit 62, which makes it quiet, and keeps
    // its payload bits.
    mant = f == 0 ? (uint64_t(1) << 63) : ((uint64_t(3) << 62) | (f << 11));
  } else if (e == 0) {
    // A subnormal double is a normal extended value.
    mant = f << 11;
    int k = 0;
    // Ends because f is nonzero here. For the smallest subnormal, f = 1, mant starts at 2^11 and
    // needs 52 shifts, so exp15 becomes 15309.
    while (!(mant & (uint64_t(1) << 63))) {
      mant <<= 1;
      ++k;
    }
    exp15 = uint16_t(15361 - k);
  } else {
    exp15 = uint16_t(e - 1023 + 16383);
    mant = (uint64_t(1) << 63) | (f << 11);
  }
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(mant >> (8 * i));
  uint16_t se = uint16_t((sign << 15) | exp15);
  out[8] = uint8_t(se);
  out[9] = uint8_t(se >> 8);
}

double ExtendedToDouble(const uint8_t in[10]) {
  uint64_t mant = 0;
  for (int i = 0; i < 8; ++i) mant |= uint64_t(in[i]) << (8 * i);
  uint16_t se = uint16_t(in[8] | (in[9] << 8));
  bool negative = (se & 0x8000) != 0;
  int exp15 = se & 0x7FFF;
  double r;
  if (exp15 == 0x7FFF) {
    // The shift drops the explicit integer bit, so infinity is recognised by an empty fraction
    // alone.
    r = (mant << 1) == 0 ? HUGE_VAL : std::nan("");
  } else if (mant == 0) {
    r = 0.0;
  } else {
    // value = mant * 2^(exp - 16383 - 63); an extended denormal has exponent 1.
    int e = (exp15 == 0 ? 1 : exp15) - 16446;
    // The conversion rounds 64 mantissa bits to the 53 of a double, and ldexp yields infinity when
    // the value is too large. For 1.0 this is 2^63 scaled by 16383 - 16446 = -63.
    r = std::ldexp(double(mant), e);
  }
  // Negating at the end also preserves negative zero.
  return negative ? -r : r;
}

// ------------------------------------------------------------ date and time

int64_t NetDateTimeToMs(double days) {
  // 1.5 days gives 129600000.
  double ms = std::nearbyint(days * 86400000.0);  // default rounding: halves to even
  // The limits are 2^63 and -2^63. The comparison is lopsided because -2^63 fits in int64_t while
  // 2^63 does not; checking before the cast matters, as an out-of-range cast is undefined.
  if (!std::isfinite(ms) || ms >= 9.2233720368547758e18 || ms < -9.2233720368547758e18)
    throw ENetWriteError("Stream write error");
  return int64_t(ms);
}

double NetMsToDateTime(int64_t ms) { return double(ms) / 86400000.0; }

// ------------------------------------------------------------ encoder

namespace {
// A tag and a little-endian payload of up to 7 bytes in one append. The
// bytes are put together in one word (stored once, then copied), not byte by
// byte into a buffer that is read back wider: that read would stall.
inline void TagLE(std::string& out, TNetTag tag, uint64_t v, int bytes) {
  uint64_t payload = bytes >= 8 ? v : v & ((uint64_t(1) << (8 * bytes)) - 1);
  uint64_t w = uint64_t(uint8_t(tag)) | (payload << 8);
  char b[8];
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(b, &w, 8);
  } else {
    for (int i = 0; i < 8; ++i) b[i] = char(uint8_t(w >> (8 * i)));
  }
  out.append(b, size_t(bytes) + 1);
}
}  // namespace

void TNetEncoder::LE(uint64_t v, int bytes) {
  char b[8];
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(b, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) b[i] = char(uint8_t(v >> (8 * i)));
  }
  Out->append(b, size_t(bytes));
}

void TNetEncoder::Integer(int64_t v) {
  char b[9];
  // The buffer holds a tag and at most eight payload bytes; the returned count decides how much is
  // appended.
  Out->append(b, EncodeNetInteger(v, b));
}

void TNetEncoder::Extended(double v) {
  char b[11];
  b[0] = char(TNetTag::Extended);
  DoubleToExtended(v, reinterpret_cast<uint8_t*>(b + 1));
  Out->append(b, 11);
}

void TNetEncoder::Single(float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  Tag(TNetTag::Single);
  LE(u, 4);
}

void TNetEncoder::Currency(int64_t amountX10000) {
  Tag(TNetTag::Currency);
  LE(uint64_t(amountX10000), 8);
}

// Stores the raw bits of the double, so no rounding to milliseconds happens here.
void TNetEncoder::Date(double days) {
  uint64_t u;
  std::memcpy(&u, &days, 8);
  Tag(TNetTag::Date);
  LE(u, 8);
}

namespace {
// The limit is that of a signed 32-bit integer because ReadLength reads the length as signed and
// rejects negatives.
uint32_t Length32(size_t n) {
  if (n > size_t(INT32_MAX)) throw ENetWriteError("Stream write error");
  return uint32_t(n);
}
}  // namespace

void TNetEncoder::RawString(std::string_view s) {
  // The short form has a one-byte length: 255 bytes still fit, 256 switch to the four-byte form.
  if (s.size() < 256) {
    TagLE(*Out, TNetTag::ShortStr, s.size(), 1);
  } else {
    Tag(TNetTag::LongStr);
    LE(Length32(s.size()), 4);
  }
  Raw(s);
}

void TNetEncoder::Utf8String(std::string_view s) {
  Tag(TNetTag::Utf8Str);
  LE(Length32(s.size()), 4);
  Raw(s);
}

void TNetEncoder::WideString(std::u16string_view s) {
  Tag(TNetTag::WideStr);
  // The length counts UTF-16 code units, not bytes; WidePayload doubles it when reading.
  LE(Length32(s.size()), 4);
  for (char16_t c : s) LE(uint16_t(c), 2);
}

void TNetEncoder::Binary(std::string_view bytes) {
  Tag(TNetTag::Binary);
  LE(Length32(bytes.size()), 4);
  Raw(bytes);
}


// These four names are written as a bare tag without text, so they never go out under the Ident
// tag.
void TNetEncoder::Ident(std::string_view name) {
  if (SameText(name, "False")) return Tag(TNetTag::False);
  if (SameText(name, "True")) return Tag(TNetTag::True);
  if (SameText(name, "Null")) return Tag(TNetTag::ListEnd);
  if (SameText(name, "nil")) return Tag(TNetTag::Nil);
  Tag(TNetTag::Ident);
  ShortName(name);
}

void TNetEncoder::Set(const std::vector<std::string>& names) {
  Tag(TNetTag::Set);
  for (const std::string& n : names) ShortName(n);
  // A zero length ends the set, which is why the names themselves must not be empty: SetPayload
  // would stop at the first empty one.
  Byte(0);
}

void TNetEncoder::ShortName(std::string_view name) {
  if (name.size() > 255) QV_NET_ASSERT_FAIL("name longer than 255 characters");
  Byte(uint8_t(name.size()));
  Raw(name);
}

// ------------------------------------------------------------ decoder

void NetReadError(const std::string& what) { throw ENetReadError(what); }

// Moving to exactly Size is allowed. Backward moves add up over the decoder's use, so going from
// 100 to 40 costs 60, and moving forward again refunds nothing. This bounds the total work when
// the input makes the reader revisit the same bytes.
void TNetDecoder::SetPosition(size_t p) {
  if (p > Size) NetReadError();
  if (p < Pos) {
    Rewound += Pos - p;
    if (Rewound > RewindLimit) NetReadError("Stream read error: structure walked too often");
  }
  Pos = p;
}


std::string TNetDecoder::ReadBytes(uint64_t n) {
  // Must precede the copy, since n can come straight from the stream.
  Need(n);
  std::string s(reinterpret_cast<const char*>(Data + Pos), size_t(n));
  Pos += size_t(n);
  return s;
}


uint32_t TNetDecoder::ReadLength() {
  int32_t n = ReadInt32();
  if (n < 0) NetReadError();
  return uint32_t(n);
}

std::string TNetDecoder::ReadShortName() {
  uint8_t n = ReadByte();
  return ReadBytes(n);
}


int64_t TNetDecoder::ReadInteger() { return IntegerPayload(ReadTag()); }

double TNetDecoder::GeneralExtendedPayload() {
  Need(10);
  double d = ExtendedToDouble(Data + Pos);
  Pos += 10;
  return d;
}

float TNetDecoder::SinglePayload() {
  uint32_t u = uint32_t(LE(4));
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

double TNetDecoder::DoublePayload() {
  uint64_t u = LE(8);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

// The caller passes the tag it has already read, which selects between a one-byte and a four-byte
// length. The bytes are returned unconverted, whatever the tag.
std::string TNetDecoder::OtherStringPayload(TNetTag t) {
  switch (t) {
    case TNetTag::ShortStr:
    case TNetTag::Ident: return ReadShortName();
    case TNetTag::LongStr:
    case TNetTag::Utf8Str:
    case TNetTag::Binary: return ReadBytes(ReadLength());
    default: NetReadError();
  }
}

std::u16string TNetDecoder::WidePayload() {
  uint32_t n = ReadLength();
  Need(uint64_t(n) * 2);
  // Allocated only after Need has run on the byte count.
  std::u16string s(n, u'\0');
  for (uint32_t i = 0; i < n; ++i) s[i] = char16_t(Data[Pos + 2 * i] | (Data[Pos + 2 * i + 1] << 8));
  Pos += size_t(n) * 2;
  return s;
}

std::vector<std::string> TNetDecoder::SetPayload() {
  std::vector<std::string> names;
  for (;;) {
    std::string n = ReadShortName();
    if (n.empty()) break;
    names.push_back(std::move(n));
  }
  return names;
}

// ------------------------------------------------------------ UTF-8 / UTF-16

void AppendUtf8(std::string& r, uint32_t c) {
  if (c < 0x80) {
    r += char(c);
  } else if (c < 0x800) {
    r += char(0xC0 | (c >> 6));
    r += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    r += char(0xE0 | (c >> 12));
    r += char(0x80 | ((c >> 6) & 0x3F));
    r += char(0x80 | (c & 0x3F));
  } else {
    r += char(0xF0 | (c >> 18));
    r += char(0x80 | ((c >> 12) & 0x3F));
    r += char(0x80 | ((c >> 6) & 0x3F));
    r += char(0x80 | (c & 0x3F));
  }
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra increment skips the low
      // half.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner becomes the replacement character.
      c = 0xFFFD;
    }
    AppendUtf8(r, c);
  }
  return r;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string r;
  r.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    uint8_t b = uint8_t(s[i]);
    uint32_t c;
    int extra;
    if (b < 0x80) { c = b; extra = 0; }
    else if ((b & 0xE0) == 0xC0) { c = b & 0x1F; extra = 1; }
    else if ((b & 0xF0) == 0xE0) { c = b & 0x0F; extra = 2; }
    else if ((b & 0xF8) == 0xF0) { c = b & 0x07; extra = 3; }
    else { r += u'\uFFFD'; ++i; continue; }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + k >= s.size() || (uint8_t(s[i + k]) & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (uint8_t(s[i + k]) & 0x3F);
    }
    // Only the lead byte is consumed, so the following bytes are examined again. E2 82 41 yields
    // two replacement characters and then "A".
    if (!ok) { r += u'\uFFFD'; ++i; continue; }
    // Advances before the pair test below, which needs s[i] to be the start of the next sequence.
    i += size_t(extra) + 1;
    // A surrogate pair written as two three-byte sequences (CESU-8), as older
    // writers produce it, is the pair; a lone surrogate stays U+FFFD.
    if (extra == 2 && c >= 0xD800 && c <= 0xDBFF && i + 3 <= s.size() && uint8_t(s[i]) == 0xED &&
        (uint8_t(s[i + 1]) & 0xF0) == 0xB0 && (uint8_t(s[i + 2]) & 0xC0) == 0x80) {
      // ED A0 BD ED B8 80 arrives here with c = D83D, and the second sequence supplies DE00.
      r += char16_t(c);
      r += char16_t(0xDC00 | ((uint8_t(s[i + 1]) & 0x0F) << 6) | (uint8_t(s[i + 2]) & 0x3F));
      i += 3;
      continue;
    }
    if (c >= 0x10000 && c <= 0x10FFFF) {
      // Reverses the pair arithmetic of Utf16ToUtf8: U+1F600 leaves 0xF600, whose upper bits give
      // D83D and whose lower ten give DE00.
      c -= 0x10000;
      r += char16_t(0xD800 + (c >> 10));
      r += char16_t(0xDC00 + (c & 0x3FF));
    } else if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      // The whole sequence has been consumed by now, so it yields a single replacement character.
      r += u'\uFFFD';
    } else {
      r += char16_t(c);
    }
  }
  return r;
}

}  // namespace qv
