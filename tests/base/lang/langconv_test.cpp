/*
 * Checks conversion between single-byte code pages, UTF-8 and UTF-16, along with the language
 * settings that choose which conversion applies. Known byte values are tested first, then whole
 * tables against iconv, then the direct byte-to-UTF-8 routes against the longer route through wide
 * text. The system code page and the Main, Alt and VietDriverMode settings are shared by the whole
 * process, so a test that changes them must set what it needs and put them back. Strict decoders
 * answer bad UTF-8 with an empty result or an exception, while lenient ones put U+FFFD in its
 * place, and the tests keep the two apart.
 */
#include "base/lang/langconv.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/lang/localize.h"
#include "base/object/oserror.h"
#include "base/object/variants.h"

namespace qv {
namespace {

// Byte b stands at index b, so after a one-to-one decoding the wide text can be indexed by byte
// value.
std::string AllBytes() {
  std::string s;
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

// Restores the language settings each test changes.
class LangSettings : public ::testing::Test {
 protected:
  // These are process-wide values, so one left changed would alter the results of later tests in
  // the same run.
  void TearDown() override {
    MainCharset = 0;
    AltCharset = 0;
    MainLangID = 0;
    AltLangID = 0;
    VietDriverMode = false;
    SetSystemCodePage(1251);
  }
};

// ---- code pages ----

class CodePageRoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(CodePageRoundTrip, EveryByteSurvivesWideAndUtf8) {
  const int cp = GetParam();
  const std::string bytes = AllBytes();
  WideString w = AnsiToWideCP(cp, bytes);
  // One UTF-16 unit per byte is what makes w[b] below the mapping of byte b.
  ASSERT_EQ(w.size(), 256u);
  EXPECT_EQ(WideToAnsiCP(cp, w), bytes);
  // through UTF-8 as well
  EXPECT_EQ(WideToAnsiCP(cp, Utf8ToWide(WideToUtf8(w))), bytes);
  // undefined control-range bytes keep their own value
  for (int b = 0x80; b <= 0x9F; ++b) {
    // Only bytes decoded into the control range are checked. In 1252, byte 0x81 gives U+0081 and
    // must equal itself, while 0x80 gives U+20AC and is passed over.
    if (w[b] >= 0x80 && w[b] <= 0x9F) {
      EXPECT_EQ(w[b], b);
    }
  }
}

// The published mapping of every byte that glibc defines agrees with ours.
class CodePageVsGlibc : public ::testing::TestWithParam<int> {};

TEST_P(CodePageVsGlibc, DefinedBytesAgree) {
  const int cp = GetParam();
  const std::string name = "CP" + std::to_string(cp);
  iconv_t cd = iconv_open("UTF-16LE", name.c_str());
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << name;
  const WideString ours = AnsiToWideCP(cp, AllBytes());
  int compared = 0;
  for (int b = 0; b < 256; ++b) {
    // Puts the converter back in its initial state, so nothing held from the previous byte leaks
    // into this one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in = static_cast<char>(b);
    char* inp = &in;
    size_t inLeft = 1;
    char out[16];
    char* outp = out;
    size_t outLeft = sizeof(out);
    // iconv rejects a byte its table leaves undefined; there is nothing to compare for it.
    if (iconv(cd, &inp, &inLeft, &outp, &outLeft) == static_cast<size_t>(-1)) continue;
    // For pages with combining marks iconv may hold a base letter, waiting for a mark to join it.
    // Without this call such a letter would produce no output and be skipped below.
    iconv(cd, nullptr, nullptr, &outp, &outLeft);  // flush held combining state
    if (outp - out != 2) continue;
    // UTF-16LE puts the low byte first. The casts to unsigned char stop a byte of 0x80 or more
    // from being sign-extended over the other half.
    char16_t theirs = static_cast<char16_t>(static_cast<unsigned char>(out[0]) |
                                            (static_cast<unsigned char>(out[1]) << 8));
    EXPECT_EQ(ours[b], theirs) << name << " byte " << b;
    ++compared;
  }
  iconv_close(cd);
  // Guards against a loop that passes because nearly every byte was skipped.
  EXPECT_GT(compared, 200);
}

INSTANTIATE_TEST_SUITE_P(Pages, CodePageRoundTrip,
                         ::testing::Values(874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 866,
                                           42));
INSTANTIATE_TEST_SUITE_P(Pages, CodePageVsGlibc,
                         ::testing::Values(874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 866));

TEST(CodePages, KnownMappingsAndFallbacks) {
  EXPECT_EQ(AnsiToWideCP(1251, "\xC0\xFF"), u"\u0410\u044F");
  EXPECT_EQ(AnsiToWideCP(1252, "\x80\x81"), u"\u20AC\u0081");
  EXPECT_EQ(AnsiToWideCP(874, "\xDB"), u"\uF8C1");
  // In 1251 the euro sign is byte 0x88, and a character the page lacks becomes a question mark.
  EXPECT_EQ(WideToAnsiCP(1251, u"A\u20AC\u4E2D"), "A\x88?");
  SetSystemCodePage(1252);
  // Code page 0 stands for the page last set by SetSystemCodePage, so the same byte 0xE9 reads as
  // é under 1252 and as й under 1251.
  EXPECT_EQ(AnsiToWideCP(0, "\xE9"), u"\u00E9");
  SetSystemCodePage(1251);
  EXPECT_EQ(AnsiToWideCP(0, "\xE9"), u"\u0439");
  EXPECT_THROW(AnsiToWideCP(932, "x"), EOSError);
}

TEST_F(LangSettings, SystemCodePageInstallsCaseTables) {
  SetSystemCodePage(1251);
  EXPECT_EQ(AnsiUpperCase("a\xE0\xFF\xB8"), "A\xC0\xDF\xA8");  // а я ё
  EXPECT_TRUE(AnsiSameText("\xCF\xF0\xE8\xE2\xE5\xF2", "\xEF\xD0\xC8\xC2\xC5\xD2"));
  SetSystemCodePage(1252);
  EXPECT_EQ(AnsiUpperCase("\xE9\xFF\xDF"), "\xC9\x9F\xDF");  // é ÿ, ß has no single capital
  EXPECT_EQ(AnsiLowerCase("\xC0"), "\xE0");
  // Initialising again must not undo a page that was set explicitly.
  LangConvInit();
  EXPECT_EQ(AnsiUpperCase("\xE0"), "\xC0");  // still the 1252 tables
  EXPECT_EQ(AnsiToWide("\x80\xE9"), u"\u20AC\u00E9");
  EXPECT_EQ(WideToAnsi(u"\u20AC\u4E2D"), "\x80?");
}

TEST(CodePages, CharsetToCodePage) {
  EXPECT_EQ(CharsetToACP(1), 0);
  EXPECT_EQ(CharsetToACP(0), 1252);
  EXPECT_EQ(CharsetToACP(204), 1251);
  EXPECT_EQ(CharsetToACP(163), 1258);
  EXPECT_EQ(CharsetToACP(222), 874);
  EXPECT_EQ(CharsetToCodePage(85), 65001);
  EXPECT_EQ(CharsetToCodePage(90), 1879048538);
  EXPECT_THROW(CharsetToACP(77777), EOSError);
}

// ---- UTF-8 ----

TEST(Utf8, WideToUtf8BufFitsWholeSequencesOnly) {
  const char16_t e[] = u"\u00E9";
  char buf[4] = {'x', 'x', 'x', 'x'};
  // The result counts the closing zero, whose place is reserved first. é needs two bytes, so a
  // room of 2 leaves only one for text: the letter is dropped whole, the zero is written and the
  // result is 1. A room of 3 takes both bytes and the zero.
  EXPECT_EQ(WideToUtf8Buf(buf, 2, e, 1), 1);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 'x');
  EXPECT_EQ(WideToUtf8Buf(buf, 3, e, 1), 3);
  EXPECT_EQ(std::string(buf, 3), std::string("\xC3\xA9\0", 3));
  // A null buffer asks for the size needed, here two bytes and the zero.
  EXPECT_EQ(WideToUtf8Buf(nullptr, 0, e, 1), 3);
}

TEST(Utf8, SurrogatePairIsOneFourByteSequence) {
  const WideString pair = u"\U0001F600";
  const std::string utf8 = WideToUtf8(pair);
  EXPECT_EQ(utf8, "\xF0\x9F\x98\x80");
  EXPECT_EQ(Utf8ToWide(utf8), pair);
  // Four bytes for the pair plus the closing zero.
  EXPECT_EQ(WideToUtf8Buf(nullptr, 0, pair.data(), 2), 5);
}

// Stored files and peers may write a character above U+FFFF as its two
// surrogates, each a three-byte sequence; every reader takes that as the
// character. The writer keeps the standard four-byte form.
TEST(Utf8, ReadersTakeSurrogatePairsAsTwoThreeByteSequences) {
  const std::string cesu = "\xED\xA0\xBD\xED\xB8\x80";  // U+1F600
  const WideString pair = u"\U0001F600";
  EXPECT_EQ(Utf8ToWide(cesu), pair);
  EXPECT_EQ(Utf8ToWide("a" + cesu + "b"), u"a\U0001F600b");
  EXPECT_TRUE(IsValidUtf8(cesu));
  EXPECT_EQ(AnsiToWideCP(CodePageUtf8, cesu), pair);
  EXPECT_EQ(WideToUtf8(Utf8ToWide(cesu)), "\xF0\x9F\x98\x80");
  // The 1251 page has no such character, and each of the two UTF-16 units becomes its own question
  // mark.
  EXPECT_EQ(Utf8ToAnsiCharset(cesu, 204), "??");  // no longer refused
  EXPECT_EQ(Utf8ToAnsi(cesu), "??");
  // A surrogate that is not the first half of a pair stays bad.
  for (const std::string bad : {"\xED\xA0\xBD", "\xED\xA0\xBDx", "\xED\xB8\x80\xED\xA0\xBD",
                                "\xED\xA0\xBD\xED\xA0\xBD", "\xED\xA0\xBD\xED\xB8"}) {
    // The cases are a first half alone, one followed by a letter, the halves in the wrong order,
    // two first halves, and a second half cut short.
    EXPECT_FALSE(IsValidUtf8(bad)) << testing::PrintToString(bad);
    EXPECT_TRUE(Utf8ToWide(bad).empty());
  }
  // The lenient decoder replaces each of the three surrogate bytes separately and carries on with
  // the x.
  EXPECT_EQ(AnsiToWideCP(CodePageUtf8, "\xED\xA0\xBDx"), u"\uFFFD\uFFFD\uFFFDx");
}

// What goes out as UTF-8 is made so: a byte that begins no well-formed
// sequence is U+FFFD, a surrogate pair the four-byte form, valid text stays.
TEST(Utf8, ValidUtf8ReplacesEveryBadByte) {
  const std::string r = "\xEF\xBF\xBD";
  // Literals such as "a\xFF" "b" are split because a hex escape takes in every hex digit that
  // follows it, and b is one.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},               // U+10FFFF
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC3\x28", r + "("},                                  // a lead byte without its continuation
      {"\x80\xBF", r + r},                                    // continuations alone
      {"\xC0\x80", r + r},                                    // overlong
      {"\xE0\x80\x80", r + r + r},                             // overlong
      {"\xED\xA0\x80", r + r + r},                             // a lone surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                      // above U+10FFFF
      {"\xF5\x80", r + r},
      {"ok\xE2\x82", "ok" + r + r},                            // cut at the end
      {"\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80"},          // a surrogate pair
      // Long ASCII runs around them.
      {"12345678\xFF" "9abcdefgh", "12345678" + r + "9abcdefgh"},
      {"abcdefg\xC3\xA9" "hijklmnop\x80", "abcdefg\xC3\xA9" "hijklmnop" + r},
      {"0123456789abcdef\xED\xA0\xBD\xED\xB8\x80" "0123456789", "0123456789abcdef\xF0\x9F\x98\x80" "0123456789"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(ValidUtf8(in), want) << testing::PrintToString(in);
    EXPECT_TRUE(IsValidUtf8(ValidUtf8(in))) << testing::PrintToString(in);
    // The repair beside the text: the same result, the text left as it was,
    // and nothing made for text that needs none.
    std::string out = "untouched";
    // The result tells whether the text had to change, which is not the same as being invalid: the
    // surrogate pair passes IsValidUtf8, yet it is rewritten from six bytes to four and so counts
    // as repaired.
    EXPECT_EQ(RepairUtf8(in, out), in != want) << testing::PrintToString(in);
    EXPECT_EQ(out, in != want ? want : "untouched") << testing::PrintToString(in);
  }
}

// An empty result means bad input or empty input alike; a caller that must tell them apart needs
// IsValidUtf8. Decoding through code page 65001 is lenient instead and keeps the good characters
// around a bad byte.
TEST(Utf8, StrictDecodingGivesEmptyOnBadInput) {
  EXPECT_EQ(Utf8ToWide("\xC3\xA9"), u"\u00E9");
  EXPECT_TRUE(Utf8ToWide("\xC3\x28").empty());
  EXPECT_TRUE(Utf8ToWide("\xC0\x80").empty());      // overlong
  EXPECT_TRUE(Utf8ToWide("\xED\xA0\x80").empty());  // surrogate
  EXPECT_EQ(AnsiToWideCP(65001, "a\xC3\x28"), u"a\uFFFD(");
  EXPECT_TRUE(HasUTF8BOM("\xEF\xBB\xBFx"));
  EXPECT_FALSE(HasUTF8BOM("\xEF\xBB"));
}

TEST(Utf8, Utf8ToAnsiCharset) {
  EXPECT_EQ(Utf8ToAnsiCharset("", 204), "");
  EXPECT_EQ(Utf8ToAnsiCharset("\xD0\x90", 204), "\xC0");
  try {
    Utf8ToAnsiCharset("\xC3\x28", 204);
    FAIL();
  } catch (const EWrongCharset& e) {
    // The message carries the offending text byte for byte, so it is itself not valid UTF-8 here.
    EXPECT_EQ(std::string(e.what()), "Wrong charset: utf8 is needed (\xC3\x28)");
  }
}

// ---- Vietnamese ----

std::string Cp1258(std::u16string_view w) { return WideToCP1258(w); }

// A toned vowel becomes a base letter followed by a tone byte: ấ is 0xE2 for â and 0xEC for the
// acute. This holds even for ù, which is written as u and 0xCC.
TEST(Vietnamese, WideToCP1258Decomposed) {
  EXPECT_EQ(Cp1258(u"\u1EA5"), "\xE2\xEC");  // ấ
  EXPECT_EQ(Cp1258(u"\u0102"), "\xC3");      // Ă
  EXPECT_EQ(Cp1258(u"\u00F9"), "\x75\xCC");  // ù
  EXPECT_EQ(Cp1258(u"\u20AC"), "\x80");      // €
  EXPECT_EQ(Cp1258(u"x\u00E4"), "x\xE4");    // other Latin-1 letters: their low byte

  const char16_t src[] = u"\u1EA5b";
  char dest[8];
  bool used = true;
  // Length -1 reads up to the terminating zero and counts it: two bytes for ấ, one for b, one for
  // the zero.
  EXPECT_EQ(WideToCP1258Decomposed(1258, 0, src, -1, nullptr, 0, nullptr, nullptr), 4);  // with the zero
  // With room for one byte the output stops there and reports 1, so a letter can be cut from its
  // tone. Code page 0 is accepted like 1258, while 1251 below gives 0.
  EXPECT_EQ(WideToCP1258Decomposed(0, 0, src, 2, dest, 1, nullptr, &used), 1);
  EXPECT_FALSE(used);
  EXPECT_EQ(WideToCP1258Decomposed(1251, 0, src, 2, dest, 8, nullptr, nullptr), 0);
}

TEST(Vietnamese, CP1258DecomposedToWide) {
  EXPECT_EQ(CP1258ToWide("\x61\xEC"), u"\u00E1");       // á
  EXPECT_EQ(CP1258ToWide("ab\xC3"), u"ab\u0102");       // trailing Ă
  EXPECT_EQ(CP1258ToWide("\xE2\xEC" "c"), u"\u1EA5c");  // ấ c
  // This is not the inverse of the writer for the euro sign, which goes out as 0x80 but comes back
  // as U+0080.
  EXPECT_EQ(CP1258ToWide("\x80"), u"\u0080");           // other bytes keep their value
  char16_t dest[4];
  EXPECT_EQ(CP1258DecomposedToWide(1258, 0, "a\xEC", -1, dest, 4), 2);  // letter and zero
  EXPECT_EQ(dest[0], u'\u00E1');
  EXPECT_EQ(dest[1], 0);
  EXPECT_EQ(CP1258DecomposedToWide(1252, 0, "a", 1, dest, 4), 0);
}

TEST(Vietnamese, EveryLetterRoundTripsThroughCP1258) {
  // all toned vowels: decomposed and back
  const std::u16string letters =
      u"ĂÂĐÊÔƠƯăâđêôơưàáạảãÀÁẠẢÃằắặẳẵẰẮẶẲẴầấậẩẫẦẤẬẨẪèéẹẻẽÈÉẸẺẼềếệểễỀẾỆỂỄìíịỉĩÌÍỊỈĨòóọỏõÒÓỌỎÕ"
      u"ồốộổỗỒỐỘỔỖờớợởỡỜỚỢỞỠùúụủũÙÚỤỦŨừứựửữỪỨỰỬỮỳýỵỷỹỲÝỴỶỸ";
  // The text goes out decomposed and must come back as single composed letters.
  EXPECT_EQ(CP1258ToWide(Cp1258(letters)), letters);
  // and through the printer's single-byte form
  EXPECT_EQ(CP1258ToWide(VietBytesToCP1258(CP1258ToVietBytes(Cp1258(letters)))), letters);
  // The printer form has one byte per letter, where the decomposed form can take two.
  EXPECT_EQ(CP1258ToVietBytes(Cp1258(letters)).size(), letters.size());
}

TEST(Vietnamese, PrinterBytesAndBrackets) {
  // Both [ and { go out as 0x28, which reads back as [, so a brace does not survive the trip. The
  // code 0x5B, a bracket in ASCII, stands for Ạ in the printer form.
  EXPECT_EQ(VietBytesToCP1258("\x28"), "[");
  EXPECT_EQ(CP1258ToVietBytes("{"), "\x28");
  EXPECT_EQ(CP1258ToVietBytes("["), "\x28");
  EXPECT_EQ(CP1258ToVietBytes("\\"), "\x2F");
  EXPECT_EQ(CP1258ToVietBytes("a\xEC"), "\xE1");   // á
  EXPECT_EQ(VietBytesToCP1258("\x5B"), "A\xF2");   // Ạ
  // Text of charset 204 passes through unchanged; the conversion applies to charset 163.
  EXPECT_EQ(VietOut(204, "a\xEC"), "a\xEC");
  EXPECT_EQ(VietIn(163, "\xE1"), "a\xEC");
}

// ---- language tables ----

TEST(LanguageTables, GeorgianArmenianMongolianKhmer) {
  // Bytes 0xA8 and 0xC0 both decode to U+10A0. Encoding must choose one, and the lower byte is
  // taken.
  EXPECT_EQ(AnsiToWideLang(0, 1, "\xA8\xC0\xC1\xE0\xFF" "a"), u"\u10A0\u10A0\u10A2\u10D1\u10FFa");
  EXPECT_EQ(WideToAnsiLang(0, 1, u"\u10A1"), "?");     // no byte for it
  EXPECT_EQ(WideToAnsiLang(0, 1, u"\u10A0"), "\xA8");  // the first byte wins
  EXPECT_EQ(AnsiToWideLang(0, 3, "\xB2\xB3\xFC\xFD\xA8"), u"\u0531\u0561\u0556\u0586\u0587");
  EXPECT_EQ(AnsiToWideLang(204, 4, "\xAA\xC0\x98"), u"\u04E8\u0410\u0098");
  EXPECT_EQ(AnsiToWideLang(90, 0, "\x5B\xF7" "a"), u"\u17B2\u17CEa");
  EXPECT_EQ(WideToAnsiLang(90, 0, u"\u17CE"), "\xF7");
  // Only the length is compared, since bytes that share a character cannot all come back as
  // themselves.
  for (int kind : {1, 3, 4}) EXPECT_EQ(WideToAnsiLang(0, kind, AnsiToWideLang(0, kind, AllBytes())).size(), 256u);
  // A table kind that is not known gives empty text in both directions.
  EXPECT_TRUE(AnsiToWideLang(204, 7, "abc").empty());
  EXPECT_TRUE(WideToAnsiLang(204, 7, u"abc").empty());
}

TEST(LanguageTables, Utf8Charset) {
  EXPECT_EQ(AnsiToWideLang(85, 0, "\xC3\xA9"), u"\u00E9");
  // Bad bytes become U+FFFD here, unlike in Utf8ToWide, which would return empty text.
  EXPECT_EQ(AnsiToWideLang(85, 0, "\xC3\x28"), u"\uFFFD(");
  EXPECT_EQ(WideToAnsiLang(85, 0, u"\u00E9"), "\xC3\xA9");
}

TEST_F(LangSettings, VietnameseDriverModeUsesPrinterBytes) {
  // Kind 2 gives the printer byte whatever the mode. Kind 0 gives the decomposed pair until
  // VietDriverMode is switched on.
  EXPECT_EQ(WideToAnsiLang(163, 2, u"\u00E1"), "\xE1");
  EXPECT_EQ(WideToAnsiLang(163, 0, u"\u00E1"), "a\xEC");
  VietDriverMode = true;
  EXPECT_EQ(WideToAnsiLang(163, 0, u"\u00E1"), "\xE1");
  EXPECT_EQ(AnsiToWideLang(163, 0, "\xE1"), u"a\u0301");  // the system decodes marks apart
}

TEST_F(LangSettings, LanguageSides) {
  MainLangID = 0x409;  // English
  AltLangID = 0x437;   // Georgian
  MainCharset = 0;
  AltCharset = 0;
  // English and Georgian both use charset 0 here, and the Georgian table is chosen although
  // Georgian is the alternative language and the argument is false.
  EXPECT_EQ(GetTableKind(false), 1);
  EXPECT_EQ(GetLanguageId(false, true), 0x409);
  EXPECT_EQ(GetLanguageId(false, false), 0x437);
  EXPECT_EQ(LanguageTableKind(0x42B), 3);
  EXPECT_EQ(LanguageTableKind(0x450), 4);

  MainLangID = 0x419;  // Russian
  AltLangID = 0x409;
  MainCharset = 204;
  AltCharset = 0;
  EXPECT_FALSE(IsAltCharset(204));
  EXPECT_TRUE(IsAltCharset(0) == false);  // English alternative side answers "not alt"
  EXPECT_EQ(DecodeLangText("\xC0", false), u"\u0410");
  // A leading byte order mark overrides the charset: the rest is read as UTF-8 and the mark itself
  // is dropped.
  EXPECT_EQ(DecodeLangText("\xEF\xBB\xBF\xD0\x90", false), u"\u0410");
  EXPECT_EQ(EncodeLangText(u"\u0410", false), "\xC0");
  EXPECT_EQ(Utf8ToCharset("\xD0\x90", false), "\xC0");
  EXPECT_EQ(CharsetToUtf8("\xC0", false), "\xD0\x90");
  EXPECT_EQ(Utf8ToCharset("", false), "");
  MainCharset = 85;
  // When the target charset is UTF-8 itself the text is handed on as it is, even malformed,
  // instead of being decoded strictly.
  EXPECT_EQ(Utf8ToCharset("\xC3\x28", false), "\xC3\x28");
}

TEST_F(LangSettings, SpecialLanguages) {
  // The answer is the low byte of the language id, so 0x42B gives 0x2B. It wins over 0x437 when
  // both are present, and a charset of 204 rules 0x437 out.
  EXPECT_EQ(SpecialLanguageOf(0, 0, 0x409, 0x42B), 0x2B);
  EXPECT_EQ(SpecialLanguageOf(0, 0, 0x437, 0x42B), 0x2B);
  EXPECT_EQ(SpecialLanguageOf(0, 0, 0x437, 0x409), 0x37);
  EXPECT_EQ(SpecialLanguageOf(204, 0, 0x437, 0x409), 0);
  EXPECT_EQ(AnsiToWideForLanguages(0, "\xB2", 0, 0, 0x409, 0x42B), u"\u0531");
  EXPECT_EQ(AnsiToWideForLanguages(204, "\xAA", 204, 0, 0x450, 0x409), u"\u04E8");
  // Charset 238 is not the one the special table belongs to, so the byte is read by the ordinary
  // page, where 0xA3 is Ł.
  EXPECT_EQ(AnsiToWideForLanguages(238, "\xA3", 204, 0, 0x450, 0x409), u"\u0141");
  EXPECT_TRUE(IsNonLatinLanguage(0x419));
  for (int id : {0x409, 0x421, 0x434, 0x435, 0x441}) EXPECT_FALSE(IsNonLatinLanguage(id));
}

TEST_F(LangSettings, DriverTextToWideBufferRules) {
  MainCharset = 204;
  MainLangID = 0x419;
  char16_t buf[8];
  buf[0] = u'x';
  // A room of 0 only asks for the length, which does not count a closing zero.
  EXPECT_EQ(DriverTextToWide("\xC0\xC1", buf, 0, false), 2);
  EXPECT_EQ(buf[0], u'x');  // nothing written
  EXPECT_EQ(DriverTextToWide("\xC0\xC1", buf, 8, false), 2);
  EXPECT_EQ(std::u16string(buf), u"\u0410\u0411");
  EXPECT_EQ(DriverTextToWide("\xC0\xC1", buf, 2, false), 2);  // fits exactly, no zero
  // A result of 0 is also what empty text gives, so errno tells a short buffer apart. It is
  // cleared first because a successful call need not reset it.
  errno = 0;
  EXPECT_EQ(DriverTextToWide("\xC0\xC1", buf, 1, false), 0);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(DriverTextToWide("", buf, 8, false), 0);
  EXPECT_EQ(buf[0], 0);
  EXPECT_FALSE(VietDriverMode);  // restored after the call

  MainCharset = 163;
  MainLangID = 0x42A;
  // One input byte takes two units of the buffer, because the tone mark comes out apart from its
  // letter.
  EXPECT_EQ(DriverTextToWide("\xE1", buf, 8, false), 2);  // printer byte decoded
  EXPECT_EQ(std::u16string(buf), u"a\u0301");
}


// ---- direct UTF-8 tables ----

// Random texts built from the pieces that matter to a UTF-8 reader.
std::string RandomUtf8(uint32_t& seed, size_t pieces) {
  // A linear congruential generator whose uint32_t arithmetic wraps, so a given seed repeats its
  // sequence. The low eight bits are shifted out because they have short periods. The seed is held
  // by reference, so successive texts continue the sequence rather than repeat it.
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  // Stray continuations, overlong forms, cut sequences, lone surrogates and values out of range.
  // The last entry is a surrogate pair, which readers accept. Neighbouring pieces may also join: a
  // lone first half followed by a lone second half makes a valid pair.
  static const char* const kBad[] = {"\x80", "\xBF", "\xC0\x80", "\xC3", "\xE2\x82", "\xF0\x9F\x98",
                                     "\xF8\x88\x80\x80\x80", "\xFF", "\xED\xA0\x80", "\xED\xB0\x80",
                                     "\xF4\x90\x80\x80", "\xED\xA0\xBD\xED\xB8\x80"};
  std::string s;
  for (size_t k = 0; k < pieces; ++k) {
    // One piece in six on average is from the bad list, one is a run of up to 19 equal letters,
    // and the other four are single characters.
    switch (next(6)) {
      case 0: s += kBad[next(std::size(kBad))]; break;
      case 1: s += std::string(next(20), static_cast<char>('a' + next(26))); break;
      default: {
        // A character any of the tables holds, or any other.
        char16_t c = next(3) == 0 ? static_cast<char16_t>(next(0x10000))
                                  : static_cast<char16_t>(0x80 + next(0x2200 - 0x80));
        // A lone surrogate is not a character that can be encoded, so one from the tables takes
        // its place.
        if (c >= 0xD800 && c <= 0xDFFF) c = 0x10A0;
        // Supplies well-formed four-byte sequences, which a single char16_t cannot give.
        if (next(10) == 0) {
          s += WideToUtf8(u"\U0001F600");
        } else {
          s += WideToUtf8(std::u16string_view(&c, 1));
        }
      }
    }
  }
  return s;
}

// The direct byte <-> UTF-8 tables give exactly the bytes of the route
// through wide text, for every table, on valid and broken input alike, also
// across the pieces the output is made in.
TEST_F(LangSettings, DirectUtf8TablesGiveTheWideRoutesBytes) {
  // The fixed seed makes a failure repeatable.
  uint32_t seed = 7;
  std::string bytes = AllBytes();
  // Brings the input to 20256 bytes, long enough to run over several pieces of output.
  for (int i = 0; i < 20000; ++i) bytes.push_back(static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16));
  std::vector<std::string> utf8;
  for (size_t n : {0, 1, 3, 10, 40, 4000}) utf8.push_back(RandomUtf8(seed, n));
  for (int cp : {874, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258, 866, 42}) {
    SetSystemCodePage(cp);
    for (size_t len : {size_t(0), size_t(1), size_t(7), size_t(9), size_t(256), bytes.size()}) {
      const std::string b = bytes.substr(0, len);
      EXPECT_EQ(AnsiToUtf8(b), WideToUtf8(AnsiToWideCP(cp, b))) << cp << " " << len;
    }
    for (const std::string& u : utf8) {
      // The expected value takes the lenient decoder, so a broken sequence must yield the same
      // replacements on both routes.
      EXPECT_EQ(Utf8ToAnsi(u), WideToAnsiCP(cp, AnsiToWideCP(CodePageUtf8, u))) << cp;
      // Repeating the text shifts where sequences fall and sets the end of one copy against the
      // start of the next, where a cut sequence may meet new bytes.
      EXPECT_EQ(Utf8ToAnsi(u + u + u), WideToAnsiCP(cp, AnsiToWideCP(CodePageUtf8, u + u + u))) << cp;
    }
  }
  // The loop above left the last page of its list in force.
  SetSystemCodePage(1251);
  // Language tables and charsets, strict where the wide route is strict.
  struct Side {
    int charset, langId;
  };
  for (Side side : {Side{204, 0x419}, Side{0, 0x437}, Side{0, 0x42B}, Side{204, 0x450}, Side{90, 0x453},
                    Side{163, 0x42A}, Side{238, 0x415}}) {
    // Both languages are set to the same id, so the table kind cannot come from what the previous
    // side left behind.
    MainCharset = side.charset;
    MainLangID = side.langId;
    AltLangID = side.langId;
    const int kind = GetTableKind(false);
    for (size_t len : {size_t(5), size_t(256), bytes.size()}) {
      const std::string b = bytes.substr(0, len);
      EXPECT_EQ(CharsetToUtf8(b, false), WideToUtf8(AnsiToWideLang(side.charset, kind, b))) << side.charset;
    }
    for (const std::string& u : utf8) {
      // Utf8ToCharset is strict: broken input must give empty text, which is what Utf8ToWide
      // passes on here.
      EXPECT_EQ(Utf8ToCharset(u, false), u.empty() ? "" : WideToAnsiLang(side.charset, kind, Utf8ToWide(u)))
          << side.charset;
      // Utf8ToAnsiCharset reports the same broken input by throwing, so valid and invalid texts
      // need separate checks.
      if (IsValidUtf8(u)) {
        EXPECT_EQ(Utf8ToAnsiCharset(u, side.charset),
                  u.empty() ? "" : WideToAnsiCP(CharsetToCodePage(side.charset), Utf8ToWide(u)));
      } else {
        EXPECT_THROW(Utf8ToAnsiCharset(u, side.charset), EWrongCharset);
      }
    }
  }
}

}  // namespace
}  // namespace qv
