/*
 * Checks Format by tables of a pattern, its arguments and the expected text. The arguments are
 * tagged records, and a placeholder accepts only tags that suit it, so refusals get a table of
 * their own where just the EConvertError counts. Records for strings, wide texts, currencies and
 * variants are built from pointers, so the tests keep those values in locals while Format runs.
 */
#include "base/text/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/secret.h"

namespace qv {
namespace {

struct FormatCase {
  const char* fmt;
  TArrayOfConst args;
  const char* expected;
};

// The amount is an integer with four implied decimals: 123456 is 12.3456, which %f shows as 12.35.
TArrayOfConst CurrencyArg(int64_t scaled) {
  TVarRec r = VarRecCurrency(&scaled);
  return TArrayOfConst(TOpenArray(&r, 1));
}

TEST(Format, PlaceholdersOfEveryType) {
  const std::string str = "abc";
  // The first byte is the length, 5, of the characters after it.
  static const unsigned char shortStr[] = "\x05short";
  // Halves go away from zero (2.5 gives 3, -0.25 gives -0.3), and a value rounded to zero loses
  // its sign. An explicit index also moves the position: after %0:s the plain %s takes argument 1,
  // hence "b a b". A star takes its width or precision from the list just before the value.
  const FormatCase cases[] = {
      {"%d|%D|%5d|%-5d|%.4d", {42, 42, 42, 42, -7}, "42|42|   42|42   |-0007"},
      {"%d", {-9000000000LL}, "-9000000000"},
      {"%u %u", {-1, 5LL}, "4294967295 5"},
      {"%x %X %.4x", {255, 255, 10}, "FF FF 000A"},
      {"%s|%S|%6s|%-6s|%.2s", {str, "xy", str, "ab", "hello"}, "abc|xy|   abc|ab    |he"},
      {"%s%s", {'c', VarRecShortString(shortStr)}, "cshort"},
      {"%f %.3f %.0f %.0f %.1f", {1.5, 2.0, 2.4, 2.5, -0.25}, "1.50 2.000 2 3 -0.3"},
      {"%.2f %f %.0f", {-0.001, 0.0, 1e19}, "0.00 0.00 10000000000000000000"},
      {"%g %g %g %g", {1.5, 100.0, 0.0001, 1e20}, "1.5 100 0.0001 1E20"},
      {"%g %g", {1e-7, -0.25}, "1E-7 -0.25"},
      {"%e", {1234.5}, "1.23450000000000E+003"},
      {"%.3e", {-0.000123}, "-1.23E-004"},
      {"%n %.1n", {1234567.891, 999.95}, "1,234,567.89 1,000.0"},
      {"%f", CurrencyArg(123456), "12.35"},
      {"%1:s %0:s %s", {"a", "b"}, "b a b"},
      {"%*d|%-*d|%.*f", {4, 7, 3, 1, 2, 1.25}, "   7|1  |1.25"},
      {"100%% %s", {"done"}, "100% done"},
      {"no placeholders", {}, "no placeholders"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Format(c.fmt, c.args), c.expected) << c.fmt;
  }
}

// A secret given to a message shows the mask, in every text placeholder.
TEST(Format, ASecretShowsItsMaskOnly) {
  const platform::TSecret key("0123456789abcdef");
  for (const char* fmt : {"%s", "[%10s]", "%-12s|", "%.3s"}) {
    // Formatting the mask itself gives the expected text, so width and precision must act on the
    // mask.
    EXPECT_EQ(Format(fmt, {key}), Format(fmt, {platform::kSecretMask})) << fmt;
  }
  EXPECT_EQ(Format("key=%s", {key}), "key=********");
}

TEST(Format, PointerPlaceholder) {
  EXPECT_EQ(Format("%p", {nullptr}), "00000000");
  EXPECT_EQ(Format("%p", {reinterpret_cast<void*>(0x1234)}), "00001234");
}

// Message forms and their arguments arrive from other stations: every
// mismatch between a placeholder and the argument's tag must be refused.
TEST(Format, MismatchesAreConversionErrors) {
  // Besides wrong tags, the table holds a missing argument, an index past the end and patterns
  // that stop before their type letter.
  const FormatCase bad[] = {
      {"%d", {"text"}, ""},  {"%d", {1.5}, ""},        {"%s", {7}, ""},
      {"%s", {true}, ""},    {"%f", {7}, ""},          {"%x", {1.0}, ""},
      {"%p", {"x"}, ""},     {"%d %d", {1}, ""},       {"%5", {1}, ""},
      {"%q", {1}, ""},       {"%*d", {"w", 1}, ""},    {"%3:d", {1, 2}, ""},
      {"%s", {static_cast<TObject*>(nullptr)}, ""},    {"%", {}, ""},
  };
  for (const auto& c : bad) {
    EXPECT_THROW(Format(c.fmt, c.args), EConvertError) << c.fmt;
  }
}

// Views whose payload pointers are nil read as empty values, never crash.
TEST(Format, NilPayloadsAndWideTexts) {
  TVarRec nilText = VarRecAnsiString(nullptr);
  TVarRec nilInt = VarRecInt64(nullptr);
  std::u16string wide = u"w\u00e9\u4e00";
  TVarRec w = VarRecWideString(&wide);
  std::vector<TVarRec> v{nilText, nilInt, w};
  // U+00E9 fits one byte and becomes E9; U+4E00 does not and becomes a question mark.
  EXPECT_EQ(Format("[%s][%d][%s]", TOpenArray(v)), "[][0][w\xe9?]");
}

TEST(Format, VariantsFitThePlaceholdersTheyConvertTo) {
  Variant i(int64_t(12)), f(2.5), t("txt"), c = Variant::CurrencyScaled(15000);
  std::vector<TVarRec> v{VarRecVariant(&i), VarRecVariant(&f), VarRecVariant(&t), VarRecVariant(&c),
                         VarRecVariant(&i)};
  // An integer inside a variant is accepted by %s, while a plain integer is refused above.
  EXPECT_EQ(Format("%d %.1f %s %m %s", TOpenArray(v)), "12 2.5 txt $1.50 12");
  std::vector<TVarRec> bad{VarRecVariant(&t)};
  EXPECT_THROW(Format("%d", TOpenArray(bad)), EConvertError);
  Variant n = Variant::Null();
  std::vector<TVarRec> null{VarRecVariant(&n), VarRecVariant(nullptr)};
  EXPECT_THROW(Format("%s", TOpenArray(null)), EConvertError);
  EXPECT_THROW(Format("%1:s", TOpenArray(null)), EConvertError);
}

TEST(Format, NonFiniteFloats) {
  EXPECT_EQ(Format("%f %g", {1.0 / 0.0, -1.0 / 0.0}), "INF -INF");
}

}  // namespace
}  // namespace qv
