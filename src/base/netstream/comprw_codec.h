#pragma once
// Byte-level encoding of the net stream: value tags, little-endian integers,
// the 80-bit extended float, TDateTime as milliseconds, strings. The encoder
// appends to a byte string; the decoder reads a bounded byte range and checks
// every length against the bytes that remain before it takes anything.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/netstream/comprw_errors.h"

namespace qv {

// Value tags of the value block.
enum class TNetTag : uint8_t {
  ListEnd = 0,
  ListBegin = 1,
  Int8 = 2,
  Int16 = 3,
  Int32 = 4,
  Extended = 5,
  ShortStr = 6,
  Ident = 7,
  False = 8,
  True = 9,
  Binary = 10,
  Set = 11,
  LongStr = 12,
  Nil = 13,
  Collection = 14,
  Single = 15,
  Currency = 16,
  Date = 17,
  WideStr = 18,
  Int64 = 19,
  Utf8Str = 20,
};
constexpr int kNetTagCount = 21;

// The 80-bit extended float (64-bit mantissa with explicit integer bit,
// 15-bit exponent, sign), little-endian, converted from and to a double.
void DoubleToExtended(double v, uint8_t out[10]);
double ExtendedToDouble(const uint8_t in[10]);

// TDateTime (days since 1899-12-30) as milliseconds rounded to the nearest
// integer, halves to even. A value that is not finite or does not fit 64 bits
// raises ENetWriteError.
int64_t NetDateTimeToMs(double days);
double NetMsToDateTime(int64_t ms);
// The same inline for the values of real dates: below 2^52 ms, adding and
// taking away 2^52 rounds to an integer in the current rounding mode, as
// nearbyint does (halves to even); anything else takes the call.
inline int64_t NetDateTimeToMsInline(double days) {
  constexpr double kTwo52 = 4503599627370496.0;
  const double ms = days * 86400000.0;
  if (ms >= 0 && ms < kTwo52) return int64_t((ms + kTwo52) - kTwo52);
  if (ms < 0 && ms > -kTwo52) return int64_t((ms - kTwo52) + kTwo52);
  return NetDateTimeToMs(days);
}

// Stores an integer as TNetEncoder::Integer writes it (tag and payload, at
// most 9 bytes) at out; answers the bytes stored. out must have room for 9
// bytes whatever the value: the payload is stored as one 8-byte
// little-endian word, of which only the first bytes count.
[[gnu::always_inline]] inline size_t EncodeNetInteger(int64_t v, char* out) {
  int bytes;
  if (v >= -128 && v <= 127) {
    out[0] = char(TNetTag::Int8);
    bytes = 1;
  } else if (v >= -32768 && v <= 32767) {
    out[0] = char(TNetTag::Int16);
    bytes = 2;
  } else if (v >= INT32_MIN && v <= INT32_MAX) {
    out[0] = char(TNetTag::Int32);
    bytes = 4;
  } else {
    out[0] = char(TNetTag::Int64);
    bytes = 8;
  }
  if constexpr (std::endian::native == std::endian::little) {
    const uint64_t word = uint64_t(v);
    std::memcpy(out + 1, &word, 8);
  } else {
    for (int i = 0; i < bytes; ++i) out[1 + i] = char(uint8_t(uint64_t(v) >> (8 * i)));
  }
  return size_t(bytes) + 1;
}

// Appends values to a byte string.
class TNetEncoder {
 public:
  explicit TNetEncoder(std::string& out) : Out(&out) {}

  void Tag(TNetTag t) { Out->push_back(char(t)); }
  void Byte(uint8_t b) { Out->push_back(char(b)); }
  void Raw(std::string_view bytes) { Out->append(bytes); }
  void LE(uint64_t v, int bytes);

  // Integer in the smallest of Int8, Int16, Int32, else Int64.
  void Integer(int64_t v);
  void Extended(double v);
  void Single(float v);
  void Currency(int64_t amountX10000);
  void Date(double days);
  void DateTimeMs(double days) { Integer(NetDateTimeToMs(days)); }
  void Boolean(bool v) { Tag(v ? TNetTag::True : TNetTag::False); }
  // A string written as it stands: ShortStr below 256 bytes, else LongStr.
  void RawString(std::string_view s);
  void Utf8String(std::string_view s);
  void WideString(std::u16string_view s);
  void Binary(std::string_view bytes);
  // "False", "True", "Null", "nil" (any case) become tags 8, 9, 0, 13.
  void Ident(std::string_view name);
  void Set(const std::vector<std::string>& names);
  // A name of a name sequence: length byte and bytes, no tag; at most 255.
  void ShortName(std::string_view name);

 private:
  std::string* Out;
};

// Stores values into a buffer on the stack through a pointer and appends
// the buffer to the byte string in one piece: no capacity check per value.
// A writer keeps one across the values and items that no code of their own
// comes between, and flushes it before anything else appends to the byte
// string. A string body that does not fit goes to the byte string directly.
// Whatever was stored is appended when it goes, also by an exception.
class TNetRawOut {
 public:
  explicit TNetRawOut(std::string& s) : S(s) {}
  ~TNetRawOut() { Flush(); }
  TNetRawOut(const TNetRawOut&) = delete;
  TNetRawOut& operator=(const TNetRawOut&) = delete;

  static constexpr size_t kSize = 512;
  void Flush() {
    if (P != Buf) S.append(Buf, size_t(P - Buf));
    P = Buf;
  }
  size_t Pending() const { return size_t(P - Buf); }
  // Room for n bytes, and the cursor to store them through: a caller that
  // stores several values keeps the cursor in a local and gives it back
  // (SetCursor) before any other call on the buffer.
  char* Room(size_t n) {
    Ensure(n);
    return P;
  }
  char* Cursor() const { return P; }
  void SetCursor(char* p) { P = p; }
  [[gnu::always_inline]] static char* PutInteger(char* w, int64_t v) { return w + EncodeNetInteger(v, w); }
  [[gnu::always_inline]] static char* PutExtended(char* w, double v) {
    w[0] = char(TNetTag::Extended);
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    const unsigned e = unsigned(bits >> 52) & 0x7FF;
    if (e != 0 && e != 0x7FF && std::endian::native == std::endian::little) {
      // A normal double: the mantissa with its integer bit, the exponent
      // rebiased, as DoubleToExtended gives them.
      const uint64_t mant = (uint64_t(1) << 63) | ((bits & ((uint64_t(1) << 52) - 1)) << 11);
      const uint16_t se = uint16_t(((bits >> 63) << 15) | (e - 1023 + 16383));
      std::memcpy(w + 1, &mant, 8);
      std::memcpy(w + 9, &se, 2);
    } else {
      DoubleToExtended(v, reinterpret_cast<uint8_t*>(w + 1));
    }
    return w + 11;
  }
  // The longest string PutShortString takes.
  static constexpr size_t kShortString = 32;
  // A string of at most kShortString bytes (ShortStr).
  [[gnu::always_inline]] static char* PutShortString(char* w, const std::string& v) {
    const size_t n = v.size();
    w[0] = char(TNetTag::ShortStr);
    w[1] = char(uint8_t(n));
    SmallCopy(w + 2, v.data(), n);
    return w + 2 + n;
  }
  // Room for n more bytes (n at most kSize).
  void Ensure(size_t n) {
    if (size_t(Buf + kSize - P) < n) Flush();
  }
  [[gnu::always_inline]] void Integer(int64_t v) { P = PutInteger(P, v); }
  void Extended(double v) { P = PutExtended(P, v); }
  void Tag(TNetTag t) { *P++ = char(t); }
  // Short strings (most names and codes) without a call to memcpy: two
  // copies of a fixed width that overlap in the middle, n bytes in all
  // (n at most 32).
  [[gnu::always_inline]] static void SmallCopy(char* d, const char* s, size_t n) {
    if (n >= 16) {
      std::memcpy(d, s, 16);
      std::memcpy(d + n - 16, s + n - 16, 16);
    } else if (n >= 8) {
      std::memcpy(d, s, 8);
      std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(d, s, 4);
      std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n > 0) {
      d[0] = s[0];
      d[n / 2] = s[n / 2];
      d[n - 1] = s[n - 1];
    }
  }
  // A string as TNetEncoder::RawString writes it, with room made for it.
  [[gnu::always_inline]] void RawString(const std::string& v) { String(v, 0); }
  // The same where room for `after` more bytes was made before: a string
  // of at most kShortString bytes needs none of its own; a longer one makes
  // room for itself and keeps those `after` bytes free behind it.
  [[gnu::always_inline]] void String(const std::string& v, size_t after) {
    const size_t n = v.size();
    if (n <= kShortString && after != 0) {
      P = PutShortString(P, v);
      return;
    }
    LongString(v, after);
  }
  void LongString(const std::string& v, size_t after) {
    const size_t n = v.size();
    const size_t need = n + 5 + after;
    Ensure(need <= kSize ? need : 5 + after);
    if (n < 256) {
      P[0] = char(TNetTag::ShortStr);
      P[1] = char(uint8_t(n));
      P += 2;
    } else {
      if (n > size_t(INT32_MAX)) throw ENetWriteError("Stream write error");
      P[0] = char(TNetTag::LongStr);
      const uint32_t len = uint32_t(n);
      for (int i = 0; i < 4; ++i) P[1 + i] = char(uint8_t(len >> (8 * i)));
      P += 5;
    }
    if (n <= kShortString) {
      SmallCopy(P, v.data(), n);
      P += n;
    } else if (need <= kSize) {
      std::memcpy(P, v.data(), n);
      P += n;
    } else {
      Flush();
      S.append(v);
    }
  }


 private:
  std::string& S;
  char Buf[kSize];
  char* P = Buf;
};

[[noreturn]] void NetReadError(const std::string& what = "Stream read error");

// Reads values from a bounded byte range.
class TNetDecoder {
 public:
  TNetDecoder() = default;
  TNetDecoder(const uint8_t* data, size_t size) : Data(data), Size(size) {}
  explicit TNetDecoder(std::string_view s)
      : Data(reinterpret_cast<const uint8_t*>(s.data())), Size(s.size()) {}

  size_t Position() const { return Pos; }
  // Moving back counts against RewindLimit (bytes walked again), so that a
  // hostile structure cannot make a small stream cost quadratic time.
  void SetPosition(size_t p);
  uint64_t RewindLimit = UINT64_MAX;
  size_t Remaining() const { return Size - Pos; }
  bool AtEnd() const { return Pos >= Size; }

  // The small reads are inline: the reader calls them for every value.
  __attribute__((always_inline)) uint8_t ReadByte() {
    Need(1);
    return Data[Pos++];
  }
  __attribute__((always_inline)) uint8_t PeekByte() const {
    Need(1);
    return Data[Pos];
  }
  __attribute__((always_inline)) TNetTag ReadTag() {
    uint8_t b = ReadByte();
    if (b >= kNetTagCount) NetReadError();
    return TNetTag(b);
  }
  __attribute__((always_inline)) TNetTag PeekTag() const {
    uint8_t b = PeekByte();
    if (b >= kNetTagCount) NetReadError();
    return TNetTag(b);
  }
  // ENetReadError unless n bytes remain
  __attribute__((always_inline)) void Need(uint64_t n) const {
    if (n > Size - Pos) NetReadError();
  }
  void Skip(uint64_t n) { Need(n); Pos += size_t(n); }
  std::string ReadBytes(uint64_t n);
  uint64_t LE(int bytes) {
    Need(uint64_t(bytes));
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(Data[Pos + i]) << (8 * i);
    Pos += size_t(bytes);
    return v;
  }
  int32_t ReadInt32() { return int32_t(uint32_t(LE(4))); }
  // A 32-bit length field: negative is a read error.
  uint32_t ReadLength();
  std::string ReadShortName();
  // The same without a copy: a view of the decoder's bytes.
  std::string_view ReadShortNameView() {
    uint8_t n = ReadByte();
    Need(n);
    std::string_view v(reinterpret_cast<const char*>(Data + Pos), n);
    Pos += n;
    return v;
  }

  // Value payloads, the tag already read.
  int64_t IntegerPayload(TNetTag t) {
    switch (t) {
      case TNetTag::Int8: return int8_t(Fixed<uint8_t>());
      case TNetTag::Int16: return int16_t(Fixed<uint16_t>());
      case TNetTag::Int32: return int32_t(Fixed<uint32_t>());
      case TNetTag::Int64: return int64_t(Fixed<uint64_t>());
      default: NetReadError();
    }
  }
  // A little-endian unsigned integer of T's width, loaded in one piece.
  template <class T>
  T Fixed() {
    if constexpr (std::endian::native == std::endian::little) {
      Need(sizeof(T));
      T v;
      std::memcpy(&v, Data + Pos, sizeof(T));
      Pos += sizeof(T);
      return v;
    } else {
      return T(LE(int(sizeof(T))));
    }
  }
  // An integer value (tag and payload) when one stands next: one look at
  // the tag, the payload loaded in one piece. false leaves the position.
  __attribute__((always_inline)) bool TryInteger(int64_t& v) {
    Need(1);
    switch (TNetTag(Data[Pos])) {
      case TNetTag::Int8: ++Pos; v = int8_t(Fixed<uint8_t>()); return true;
      case TNetTag::Int16: ++Pos; v = int16_t(Fixed<uint16_t>()); return true;
      case TNetTag::Int32: ++Pos; v = int32_t(Fixed<uint32_t>()); return true;
      case TNetTag::Int64: ++Pos; v = int64_t(Fixed<uint64_t>()); return true;
      default: return false;
    }
  }
  static bool IsIntegerTag(TNetTag t) {
    return t == TNetTag::Int8 || t == TNetTag::Int16 || t == TNetTag::Int32 || t == TNetTag::Int64;
  }
  // An extended float that holds a normal double exactly (the writer's form
  // of every normal double: integer bit set, the low 11 mantissa bits clear,
  // the exponent in the double's range) or a zero becomes that double by
  // moving its bits; anything else takes the general conversion.
  double ExtendedPayload() {
    if (Size - Pos >= 10) {
      const uint8_t* p = Data + Pos;
      uint64_t mant = 0;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&mant, p, 8);
      } else {
        for (int i = 0; i < 8; ++i) mant |= uint64_t(p[i]) << (8 * i);
      }
      const unsigned se = unsigned(p[8]) | unsigned(p[9]) << 8;
      const int exp15 = int(se & 0x7FFF);
      const uint64_t sign = uint64_t(se & 0x8000) << 48;
      uint64_t bits;
      if ((mant >> 63) != 0 && (mant & 0x7FF) == 0 && exp15 >= 16383 - 1022 && exp15 <= 16383 + 1023)
        bits = sign | uint64_t(exp15 - 16383 + 1023) << 52 | (mant >> 11 & ((uint64_t(1) << 52) - 1));
      else if (mant == 0 && exp15 == 0)
        bits = sign;  // a zero keeps its sign
      else
        return GeneralExtendedPayload();
      Pos += 10;
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return d;
    }
    return GeneralExtendedPayload();
  }
  double GeneralExtendedPayload();
  float SinglePayload();
  double DoublePayload();
  // ShortStr, LongStr, Utf8Str, Ident: the bytes as they stand.
  std::string_view StringPayloadView(TNetTag t) {
    if (t == TNetTag::ShortStr || t == TNetTag::Ident) return ReadShortNameView();
    if (t != TNetTag::LongStr && t != TNetTag::Utf8Str) NetReadError();
    const uint32_t n = ReadLength();
    Need(n);
    std::string_view v(reinterpret_cast<const char*>(Data + Pos), n);
    Pos += n;
    return v;
  }
  std::string StringPayload(TNetTag t) {
    if (t == TNetTag::ShortStr) return std::string(ReadShortNameView());
    return OtherStringPayload(t);
  }
  std::string OtherStringPayload(TNetTag t);
  std::u16string WidePayload();
  std::vector<std::string> SetPayload();

  // Reads a tag and answers an integer of any width; other tags fail.
  int64_t ReadInteger();

 private:
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Pos = 0;
  uint64_t Rewound = 0;
};


// UTF-8 <-> UTF-16, lenient: a malformed sequence becomes U+FFFD.
// Appends code point c as UTF-8 (1 to 4 bytes).
void AppendUtf8(std::string& r, uint32_t c);
std::string Utf16ToUtf8(std::u16string_view s);
std::u16string Utf8ToUtf16(std::string_view s);

}  // namespace qv
