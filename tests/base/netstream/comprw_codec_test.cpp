/*
 * Pins the wire form of single net stream values by comparing encoder output with bytes spelt out
 * in hex, so a change that breaks writing and reading alike still fails. TNetEncoder appends to a
 * string the caller holds, which is why the tests clear it between values. TNetDecoder walks such
 * bytes from the front: first the tag, then the payload call that fits it. Multi-byte numbers and
 * lengths travel low byte first.
 */
#include "base/netstream/comprw_codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "base/comprw_fixtures.h"

namespace qv {
namespace {

using nettest::Hex;

TEST(NetCodec, IntegersTakeTheSmallestForm) {
  struct Case {
    int64_t v;
    const char* hex;
  } cases[] = {
      {5, "02 05"},
      {-1, "02 FF"},
      {127, "02 7F"},
      {128, "03 80 00"},
      {-129, "03 7F FF"},
      {32768, "04 00 80 00 00"},
      {-2147483648LL, "04 00 00 00 80"},
      {2147483648LL, "13 00 00 00 80 00 00 00 00"},
  };
  // The signed range decides the width: 127 fits one byte under tag 02, while 128 needs two under
  // tag 03, and 2147483648 is one past Int32 and takes eight under tag 13.
  for (const Case& c : cases) {
    std::string out;
    TNetEncoder(out).Integer(c.v);
    EXPECT_EQ(Hex(out), c.hex) << c.v;
    TNetDecoder d(out);
    EXPECT_EQ(d.ReadInteger(), c.v);
    EXPECT_TRUE(d.AtEnd());
  }
}

TEST(NetCodec, DateTimeIsMillisecondsRoundedHalfToEven) {
  std::string out;
  // 1.5 days * 86400000 = 129600000 ms = 0x07B98A00, stored after the Int32 tag 04.
  TNetEncoder(out).DateTimeMs(1.5);  // 1899-12-31 12:00
  EXPECT_EQ(Hex(out), "04 00 8A B9 07");
  EXPECT_EQ(NetDateTimeToMs(1.5), 129600000);
  // Exact halves of a millisecond go to the even neighbour.
  EXPECT_EQ(NetDateTimeToMs(0.5 / 86400000.0 * 1.0), 0);
  // Rounding halves up would give 3 here; the 3.5 below rules out plain truncation.
  EXPECT_EQ(NetDateTimeToMs(2.5 / 86400000.0), 2);
  EXPECT_EQ(NetDateTimeToMs(3.5 / 86400000.0), 4);
  EXPECT_THROW(NetDateTimeToMs(std::nan("")), ENetWriteError);
  EXPECT_THROW(NetDateTimeToMs(1e300), ENetWriteError);
}

TEST(NetCodec, ExtendedFloatRoundTripsAndMatchesKnownBytes) {
  // 1.0 = mantissa 0x8000000000000000, exponent 16383.
  std::string out;
  TNetEncoder(out).Extended(1.0);
  EXPECT_EQ(Hex(out), "05 00 00 00 00 00 00 00 80 FF 3F");
  out.clear();
  // -2.5 is -1.25 * 2^1: mantissa 0xA000000000000000, exponent 16383 + 1 = 0x4000, and the sign
  // bit makes that 0xC000.
  TNetEncoder(out).Extended(-2.5);
  EXPECT_EQ(Hex(out), "05 00 00 00 00 00 00 00 A0 00 C0");
  const double values[] = {0.0,
                           -0.0,
                           1.0 / 3.0,
                           123456.789,
                           -1e-300,
                           std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::min() / 3,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    uint8_t b[10];
    DoubleToExtended(v, b);
    double back = ExtendedToDouble(b);
    EXPECT_EQ(back, v);
    // -0.0 == 0.0 holds, so only the sign bit shows a lost minus.
    EXPECT_EQ(std::signbit(back), std::signbit(v));
  }
  uint8_t b[10];
  DoubleToExtended(std::nan(""), b);
  EXPECT_TRUE(std::isnan(ExtendedToDouble(b)));
  // An extended value beyond the double range becomes infinite.
  uint8_t big[10] = {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x7F};
  // Exponent field 0x7FFE means 2^(32766 - 16383) = 2^16383, while a double ends just below
  // 2^1024.
  EXPECT_TRUE(std::isinf(ExtendedToDouble(big)));
}

TEST(NetCodec, StringsIdentsAndSets) {
  std::string out;
  TNetEncoder e(out);
  // 255 is the last length one byte can hold: tag, length and text make 257 bytes. One more
  // character switches to tag 0C with a four-byte length.
  e.RawString(std::string(255, 'a'));
  EXPECT_EQ(uint8_t(out[0]), 6);
  EXPECT_EQ(out.size(), 257u);
  out.clear();
  e.RawString(std::string(256, 'a'));
  EXPECT_EQ(Hex(out.substr(0, 5)), "0C 00 01 00 00");
  out.clear();
  // These four words shrink to a lone tag byte whatever their case; other names keep tag 07, a
  // length and their spelling.
  e.Ident("TRUE");
  e.Ident("false");
  e.Ident("null");
  e.Ident("Nil");
  e.Ident("clRed");
  EXPECT_EQ(Hex(out), "09 08 00 0D 07 05 63 6C 52 65 64");
  out.clear();
  // An empty name (00) closes the set, so members need no count.
  e.Set({"a", "bc"});
  EXPECT_EQ(Hex(out), "0B 01 61 02 62 63 00");
  out.clear();
  // The count is in UTF-16 units, not bytes: 2 here for four bytes of text.
  e.WideString(u"\u00e9x");
  EXPECT_EQ(Hex(out), "12 02 00 00 00 E9 00 78 00");
  TNetDecoder d(out);
  ASSERT_EQ(d.ReadTag(), TNetTag::WideStr);
  EXPECT_EQ(d.WidePayload(), u"\u00e9x");
  EXPECT_THROW(e.ShortName(std::string(256, 'x')), ENetAssertion);
}

TEST(NetCodec, DecoderChecksLengthsBeforeTakingBytes) {
  // Each stream claims more than it holds.
  const std::string bad[] = {
      std::string("\x0C\xFF\xFF\xFF\x7F", 5),  // LongStr of 2 GB
      std::string("\x0C\xFF\xFF\xFF\xFF", 5),  // negative length
      std::string("\x12\x00\x00\x00\x40", 5),  // WideStr count * 2 overflows 32 bits
      std::string("\x06\x05" "ab", 4),          // ShortStr cut short
      std::string("\x04\x01\x02", 3),           // Int32 cut short
  };
  for (const std::string& s : bad) {
    TNetDecoder d(s);
    EXPECT_THROW(
        {
          TNetTag t = d.ReadTag();
          if (TNetDecoder::IsIntegerTag(t)) d.IntegerPayload(t);
          else if (t == TNetTag::WideStr) d.WidePayload();
          else d.StringPayload(t);
        },
        ENetReadError);
  }
  TNetDecoder d(std::string_view("\x30", 1));
  EXPECT_THROW(d.ReadTag(), ENetReadError);  // no such tag
}

TEST(NetCodec, Utf8AndUtf16ConvertBothWays) {
  std::u16string w = u"Gr\u00fc\u00dfe \u20ac \U0001F600";
  // The text covers UTF-8 sequences of one, two, three and four bytes, the last from a surrogate
  // pair.
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(w)), w);
  EXPECT_EQ(Utf16ToUtf8(u"\u20ac"), "\xE2\x82\xAC");
  // Malformed input does not throw or read past the end.
  EXPECT_EQ(Utf8ToUtf16("\xE2\x82"), u"\uFFFD\uFFFD");
  // The literal is split because \xFF would otherwise take the b as a further hex digit.
  EXPECT_EQ(Utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  // A pair written as two three-byte sequences is the pair; a lone half is not.
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\xBD\xED\xB8\x80"), u"\U0001F600");
  // ED A0 BD is the high half D83D; it yields one replacement for all three bytes, and the x after
  // it survives.
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\xBDx"), u"\uFFFDx");
}

}  // namespace
}  // namespace qv
