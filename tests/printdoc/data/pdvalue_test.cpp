/*
 * Checks the tagged value type through its life: made from text or numbers, read back as other
 * kinds, formatted, compared, combined by operators and written to a stream. A value carries a
 * kind beside its number or text, and fixed point numbers are held as whole millionths, so 1.5
 * appears here as 1500000. A conversion that fails can throw, return the text "Error!" or fall
 * back to a neutral value such as 0, and the tests pin which of these each function does. Number
 * and date texts depend on the settings in PDLocale(), which two of the tests change before they
 * convert anything.
 */
#include "printdoc/data/pdvalue.h"

#include <gtest/gtest.h>

#include <string>

#include "base/object/streams.h"
#include "base/object/sysutils.h"
#include "printdoc/pdtestutil.h"

namespace qv::printdoc {
namespace {

using pdtest::Bytes;
using pdtest::Hex;
using pdtest::LocaleScope;

// A minus counts as a sign only at the front, so "1-2" stays text. One decimal separator makes a
// fixed point number, and a second one makes the whole input text again.
TEST(PDValue, SetFromTextDetectsTheKind) {
  struct Case {
    const char* text;
    TVarType kind;
    // The raw stored number: millionths for vtFrac, 0 or 1 for vtBoolean, and 0 for texts and
    // empty values.
    int64_t number;
    const char* textValue;
  } cases[] = {
      {"12", vtInteger, 12, ""},
      {"-12", vtInteger, -12, ""},
      {"12.5", vtFrac, 12500000, ""},
      {"-1.5", vtFrac, -1500000, ""},
      {"1-2", vtString, 0, "1-2"},
      {"1.2.3", vtString, 0, "1.2.3"},
      {"TRUE", vtBoolean, 1, ""},
      {"False", vtBoolean, 0, ""},
      {"vnull", vtNone, 0, ""},
      {"VNULL", vtNone, 0, ""},
      {"", vtNone, 0, ""},
      {"abc", vtString, 0, "abc"},
  };
  for (const Case& c : cases) {
    VarType v;
    v.SetFromText(c.text);
    EXPECT_EQ(v.Kind, c.kind) << c.text;
    EXPECT_EQ(v.Number, c.number) << c.text;
    EXPECT_EQ(v.Text, c.textValue) << c.text;
  }
  VarType v;
  // Both inputs hold nothing but number characters, so they are taken as numbers and the failed
  // conversion throws instead of falling back to text. Twenty nines are beyond the 64-bit range.
  EXPECT_THROW(v.SetFromText("-"), EConvertError);
  EXPECT_THROW(v.SetFromText("99999999999999999999"), EConvertError);
}

TEST(PDValue, SetFromTextFollowsTheLocaleDecimalSeparator) {
  LocaleScope scope;
  PDLocale().DecimalSeparator = ',';
  PDLocale().ThousandSeparator = ' ';
  VarType v;
  v.SetFromText("12,5");
  EXPECT_EQ(v.Kind, vtFrac);
  EXPECT_EQ(v.Number, 12500000);
  // Fixed point texts show at least two decimals, so 12.5 gains a zero, and they are written with
  // the locale's separator.
  EXPECT_EQ(ValueToText(v), "12,50");
  // "." is still a decimal point while the thousands separator is not ".".
  EXPECT_EQ(StrToFrac("3.25"), 3250000);
}

// The kind passed in is a request, and the text can lead to another one: "1.5" asked for as an
// integer becomes vtFrac. The same variable is used throughout, so each call must also replace
// what the call before it left.
TEST(PDValue, SetFromTextAsByKind) {
  VarType v;
  v.SetFromTextAs("42", vtInteger);
  EXPECT_EQ(v.Kind, vtInteger);
  EXPECT_EQ(v.Number, 42);
  v.SetFromTextAs("0", vtInteger);  // zero goes through the detection
  EXPECT_EQ(v.Kind, vtInteger);
  v.SetFromTextAs("1.5", vtInteger);
  EXPECT_EQ(v.Kind, vtFrac);
  // A float request is stored as fixed point too: 0.25 becomes 250000 millionths.
  v.SetFromTextAs("0.25", vtFloat);
  EXPECT_EQ(v.Kind, vtFrac);
  EXPECT_EQ(v.Number, 250000);
  v.SetFromTextAs("x", vtFloat);
  EXPECT_EQ(v.Number, 0);
  // An empty text converted to a boolean gives true, although ValueToBoolean reads an empty text
  // value as false.
  v.SetFromTextAs("", vtBoolean);
  EXPECT_TRUE(ValueToBoolean(v));
  v.SetFromTextAs("0", vtBoolean);
  EXPECT_FALSE(ValueToBoolean(v));
  v.SetFromTextAs("false", vtBoolean);
  EXPECT_FALSE(ValueToBoolean(v));
  v.SetFromTextAs("100", vtFrac);
  EXPECT_EQ(v.Number, 100000000);
  // Eight digits are read as year, month and day. Day numbers count from 30 December 1899, which
  // puts 29 February 2024 at 45351. The same day in 2023 does not exist and must throw, not roll
  // over to March.
  v.SetFromTextAs("20240229", vtDateTime);
  EXPECT_EQ(v.Kind, vtDateTime);
  EXPECT_EQ(v.Number, (45351LL) * kMsPerDay);
  EXPECT_THROW(v.SetFromTextAs("20230229", vtDateTime), EConvertError);
  EXPECT_THROW(v.SetFromTextAs("not a date", vtDateTime), EConvertError);
  v.SetFromTextAs("x", vtLongString);
  EXPECT_EQ(v.Text, "Error!");
  // Asking for vtNone does not clear a value; the kind ends as vtInteger.
  v.SetFromTextAs("x", vtNone);
  EXPECT_EQ(v.Kind, vtInteger);
}

TEST(PDValue, SetFloatStoresFixedPoint) {
  VarType v;
  v.SetFloat(0.1);
  EXPECT_EQ(v.Kind, vtFrac);
  EXPECT_EQ(v.Number, 100000);
  v.SetFloat(-12.5);
  EXPECT_EQ(v.Number, -12500000);
}

TEST(PDValue, Readers) {
  // Fixed point texts have two to four decimals: 1.23 stays as it is, 1.234567 is rounded to
  // 1.2346 and -0.5 is padded to -0.50.
  EXPECT_EQ(ValueToText(VarType::Frac(1230000)), "1.23");
  EXPECT_EQ(ValueToText(VarType::Frac(1234567)), "1.2346");
  EXPECT_EQ(ValueToText(VarType::Frac(-500000)), "-0.50");
  EXPECT_EQ(ValueToText(VarType::Boolean(true)), "True");
  EXPECT_EQ(ValueToText(VarType()), "");
  VarType d;
  // SetDouble keeps a real floating point value, so its text is not padded to two decimals as a
  // vtFrac text is.
  d.SetDouble(0.1);
  EXPECT_EQ(ValueToText(d), "0.1");
  VarType bad;
  bad.Kind = TVarType(9);
  EXPECT_EQ(ValueToText(bad), "Error!");

  // The fraction is cut towards zero: -2.999999 gives -2, not -3.
  EXPECT_EQ(ValueToInt64(VarType::Frac(-2999999)), -2);
  EXPECT_EQ(ValueToInt64(VarType::Str("")), 0);
  // The same unreadable text throws when read as an integer but counts as 0 when read as fixed
  // point.
  EXPECT_THROW(ValueToInt64(VarType::Str("x")), EConvertError);
  EXPECT_EQ(ValueToFrac(VarType::Str("x")), 0);
  EXPECT_EQ(ValueToFrac(VarType::Integer(3)), 3000000);
  EXPECT_EQ(ValueToFrac(VarType::Integer(INT64_MAX)), 0);  // overflow is a failed conversion
  EXPECT_EQ(ValueToFrac(VarType::Boolean(true)), 1000000);
  EXPECT_DOUBLE_EQ(ValueToFloat(VarType::Frac(2500000)), 2.5);
  EXPECT_TRUE(ValueToBoolean(VarType::Str("yes")));
  EXPECT_FALSE(ValueToBoolean(VarType::Str("0")));
  EXPECT_FALSE(ValueToBoolean(VarType::Str("")));
  // A fixed point number read as a date-time counts days, so 1.5 is a day and a half in
  // milliseconds. A plain integer is not taken as days and gives 0.
  EXPECT_EQ(ValueToDateTimeMs(VarType::Frac(1500000)), kMsPerDay * 3 / 2);
  EXPECT_EQ(ValueToDateTimeMs(VarType::Integer(5)), 0);
}

TEST(PDValue, DateTimesAsTextFollowTheLocale) {
  LocaleScope scope;
  PDLocale().ShortDateFormat = "dd/mm/yyyy";
  // The "/" in the date format stands for this separator, which is why the dates below are read
  // and written with dots.
  PDLocale().DateSeparator = '.';
  VarType v;
  v.SetFromTextAs("31.12.2024 13:45:10", vtDateTime);
  EXPECT_EQ(ValueToText(v), "31.12.2024 13:45:10");
  EXPECT_EQ(FormatValue(v, "Date"), "31.12.2024");
  EXPECT_EQ(FormatValue(v, "Time"), "13:45");
  EXPECT_EQ(FormatValue(v, "DateTime"), "31.12.2024 13:45:10");
  // With no time of day the text is the date alone, without 00:00:00.
  v.SetFromTextAs("31.12.2024", vtDateTime);
  EXPECT_EQ(FormatValue(v, ""), "31.12.2024");
  VarType zero;
  // A date-time of 0 counts as no date and formats as an empty text.
  zero.SetDateTimeMs(0);
  EXPECT_EQ(FormatValue(zero, "Date"), "");
}

TEST(PDValue, FormatValueByFormat) {
  EXPECT_EQ(FormatValue(VarType::Integer(12), "0.00"), "12.00");
  EXPECT_EQ(FormatValue(VarType::Integer(1234567), "0,000"), "1,234,567");
  EXPECT_EQ(FormatValue(VarType::Integer(12), "%d items"), "12 items");
  EXPECT_EQ(FormatValue(VarType::Integer(12), "%s"), "Error!");  // the format does not fit the value
  EXPECT_EQ(FormatValue(VarType::Integer(12), ""), "12");
  EXPECT_EQ(FormatValue(VarType::Frac(-5250000), "Unsigned"), "5.25");
  EXPECT_EQ(FormatValue(VarType::Frac(1234500000), "#,##0.00"), "1,234.50");
  EXPECT_EQ(FormatValue(VarType::Str("abc"), "[%s]"), "[abc]");
  EXPECT_EQ(FormatValue(VarType::Str("abc"), "%d"), "Error!");
  VarType d;
  d.SetDouble(2.5);
  EXPECT_EQ(FormatValue(d, "0.0"), "2.5");
  EXPECT_EQ(FormatValue(d, std::string(225, '0')), "Error!");
}

// Up to three sections split by ";" serve positive, negative and zero values. The section is
// chosen after rounding: 1000 is 0.001, which two decimals turn into 0.00, so the zero section
// applies, and -0.004 goes the same way. Rounding can also add a digit, as 999.999999 becomes
// 1000. INT64_MIN is included because its magnitude does not fit in a signed 64-bit number.
TEST(PDValue, FormatFracWithFloatStyleFormats) {
  struct Case {
    const char* format;
    int64_t frac;
    const char* text;
  } cases[] = {
      {"0.00##", 1230000, "1.23"},
      {"0.00##", 1234567, "1.2346"},
      {"0.00", 1005000, "1.01"},  // exact decimals: half away from zero
      {"0.00", -1005000, "-1.01"},
      {"0", 999999999, "1000"},
      {"#,##0.00", -1234567890123, "-1,234,567.89"},
      {"000", 7000000, "007"},
      {"#", 0, ""},
      {"0.##", 1000000, "1"},
      {".00", 500000, ".50"},
      {"0.00;(0.00)", -2500000, "(2.50)"},
      {"0.00;(0.00);zero", 1000, "zero"},
      {"0.00;;zero", -4000, "zero"},
      {"'$'0.00", 1500000, "$1.50"},
      {"0.000000", INT64_MIN, "-9223372036854.775808"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFrac(c.format, c.frac), c.text) << c.format << " " << c.frac;
  EXPECT_EQ(FormatFracDecimals(4, 1234567), "1.2346");
  EXPECT_EQ(FormatFracDecimals(2, 1234567), "1.23");
  EXPECT_EQ(FormatFracDecimals(0, 1500000), "2");
}

TEST(PDValue, NumberTexts) {
  EXPECT_EQ(StrToFrac("-1.5"), -1500000);
  // The integer part "-0" reads as plain 0, so the sign has to be taken from the text itself.
  EXPECT_EQ(StrToFrac("-0.5"), -500000);
  EXPECT_EQ(StrToFrac("1.1234567"), 1123456);  // cut, not rounded
  EXPECT_EQ(StrToFrac("abc"), 0);
  EXPECT_EQ(StrToFrac("12.5x"), 12000000);  // unreadable decimals are ignored
  EXPECT_EQ(StrToFrac("x.5"), 500000);      // an unreadable integer part counts 0
  // The fourteen nines fit in 64 bits by themselves, but not once scaled to millionths. Overflow
  // throws, while unreadable text counts as 0.
  EXPECT_THROW(StrToFrac("99999999999999"), EConvertError);
  EXPECT_TRUE(IsNumberText("0"));
  EXPECT_TRUE(IsNumberText("0.0"));
  EXPECT_TRUE(IsNumberText("0.5"));
  EXPECT_FALSE(IsNumberText("abc"));
  EXPECT_FALSE(IsNumberText("0.00"));
  EXPECT_DOUBLE_EQ(StrToFloatOrZero(" 2.5e1 "), 25.0);
  EXPECT_EQ(StrToFloatOrZero("inf"), 0.0);
  EXPECT_EQ(StrToFloatOrZero("1,5"), 0.0);
  EXPECT_EQ(FloatToStrG15(0.1), "0.1");
  EXPECT_EQ(FloatToStrG15(1e20), "1E20");
  EXPECT_EQ(FloatToStrG15(1.5e-7), "1.5E-7");
  EXPECT_EQ(FloatToStrG15(0.0001), "0.0001");
  // Fifteen significant digits are kept, so the tail 345678 is rounded to 346. Exponents are
  // written with a capital E and no plus sign.
  EXPECT_EQ(FloatToStrG15(-123456789012345678.0), "-1.23456789012346E17");
  EXPECT_EQ(FloatToStrG15(100), "100");
  // The nearest double to 2.675 lies slightly below it and would round to 2.67. Rounding to 15
  // digits first restores 2.675, which then goes up.
  EXPECT_EQ(FormatFloatChecked("0.00", 2.675), "2.68");  // 15 significant digits, then the format
  // 224 characters is the longest format accepted; one more gives "Error!".
  EXPECT_EQ(FormatFloatChecked(std::string(224, '#'), 1), "1");
  EXPECT_EQ(FormatFloatChecked(std::string(225, '#'), 1), "Error!");
}

TEST(PDValue, Equality) {
  EXPECT_TRUE(ValuesEqual(VarType::Str("abc"), VarType::Str("ABC")));
  EXPECT_TRUE(ValuesEqual(VarType::Str("5"), VarType::Integer(5)));
  EXPECT_TRUE(ValuesEqual(VarType::Integer(5), VarType::Frac(5000000)));
  EXPECT_FALSE(ValuesEqual(VarType::Str("abc"), VarType::Integer(5)));
  // A zero is not the empty value, which equals another empty value.
  EXPECT_FALSE(ValuesEqual(VarType::Frac(0), VarType()));
  EXPECT_TRUE(ValuesEqual(VarType(), VarType()));
  VarType a, b;
  // Date-times compare with fixed point numbers in days: one day of milliseconds equals 1.0.
  a.SetDateTimeMs(kMsPerDay);
  b.SetFrac(1000000);
  EXPECT_TRUE(ValuesEqual(a, b));
}

// Runs one operator on a fresh result, so nothing from an earlier call can show in what is
// returned. Operators with a single operand get an empty value as b.
VarType Apply(const VarType& a, const VarType& b, int op) {
  VarType r;
  ApplyOperator(a, b, op, r);
  return r;
}

TEST(PDValue, Operators) {
  const VarType i10 = VarType::Integer(10), i3 = VarType::Integer(3);
  const VarType f10 = VarType::Frac(10000000), f3 = VarType::Frac(3000000);
  // Dividing two integers gives no value; the same division in fixed point gives 3.333333.
  EXPECT_EQ(Apply(i10, i3, opDiv).Kind, vtNone);
  VarType q = Apply(f10, f3, opDiv);
  EXPECT_EQ(q.Kind, vtFrac);
  EXPECT_EQ(q.Number, 3333333);
  EXPECT_EQ(Apply(f10, VarType::Frac(99), opDiv).Kind, vtNone);  // divisor below 0.0001
  EXPECT_EQ(Apply(i10, i3, opAdd).Number, 13);
  EXPECT_EQ(Apply(i10, f3, opAdd).Number, 13000000);  // fixed point wins
  // Adding a number to a text leaves the text alone; the number is not appended.
  EXPECT_EQ(Apply(VarType::Str("a"), i3, opAdd).Text, "a");
  EXPECT_EQ(Apply(VarType::Str("a"), VarType::Str("b"), opAdd).Text, "ab");
  // The raw product 1500000 * 2500000 is scaled twice, so it has to be divided by a million once
  // to give 3750000.
  EXPECT_EQ(Apply(VarType::Frac(1500000), VarType::Frac(2500000), opMul).Number, 3750000);
  EXPECT_EQ(Apply(VarType::Frac(-1500000), VarType::Frac(2000000), opMul).Number, -3000000);

  // Halves round upwards, not away from zero: 2.5 gives 3 but -2.5 gives -2, while -2.7 still
  // gives -3. FormatFrac differs here, as it rounds halves away from zero.
  struct RoundCase {
    int64_t in, out;
  } rounds[] = {{2500000, 3000000}, {-2500000, -2000000}, {-2700000, -3000000}, {2499999, 2000000}};
  for (auto c : rounds) EXPECT_EQ(Apply(VarType::Frac(c.in), VarType(), opRound).Number, c.out) << c.in;
  EXPECT_EQ(Apply(VarType::Frac(-2700000), VarType(), opFrac).Number, -700000);
  // opInt returns a plain whole number, -2, whereas opRound and opFrac results stay in millionths.
  EXPECT_EQ(Apply(VarType::Frac(-2700000), VarType(), opInt).Number, -2);
  EXPECT_EQ(Apply(VarType::Integer(-5), VarType(), opAbs).Number, 5);
  EXPECT_EQ(Apply(VarType::Integer(5), VarType(), opAbs).Number, 5);
  EXPECT_EQ(Apply(VarType::Frac(-1500000), VarType(), opAbs).Number, 1500000);
  // On a boolean opNot is logical; on an integer it flips every bit, so 0 becomes -1.
  EXPECT_EQ(Apply(VarType::Boolean(true), VarType(), opNot).Number, 0);
  EXPECT_EQ(Apply(VarType::Integer(0), VarType(), opNot).Number, -1);

  EXPECT_TRUE(ValueToBoolean(Apply(VarType::Str("b"), VarType::Str("A"), opGreater)));
  EXPECT_TRUE(ValueToBoolean(Apply(i3, i10, opLess)));
  EXPECT_TRUE(ValueToBoolean(Apply(i3, i3, opGreaterEq)));
  EXPECT_FALSE(ValueToBoolean(Apply(i3, i10, opGreaterEq)));
  EXPECT_TRUE(ValueToBoolean(Apply(VarType::Str("abc"), VarType::Str("ABC"), opEqual)));
  EXPECT_TRUE(ValueToBoolean(Apply(i3, i10, opNotEqual)));
  EXPECT_EQ(Apply(i3, i10, 0).Kind, vtNone);
  EXPECT_EQ(Apply(i3, i10, 16).Kind, vtNone);
  EXPECT_STREQ(OperatorName(5), ">");
  EXPECT_STREQ(OperatorName(13), "round");
  EXPECT_STREQ(OperatorName(16), "");
  EXPECT_STREQ(VarTypeDeclName(vtFrac), "double");

  // 64-bit arithmetic fails instead of wrapping.
  const VarType big = VarType::Integer(INT64_MAX);
  EXPECT_THROW(Apply(big, VarType::Integer(1), opAdd), EConvertError);
  EXPECT_THROW(Apply(big, VarType::Integer(2), opMul), EConvertError);
  EXPECT_THROW(Apply(VarType::Integer(INT64_MIN), VarType(), opAbs), EConvertError);
  // The largest fixed point value ends in .775807, and rounding it up to the next whole number
  // passes the 64-bit limit.
  EXPECT_THROW(Apply(VarType::Frac(INT64_MAX), VarType(), opRound), EConvertError);
  // A raw divisor of 100 is exactly 0.0001, just large enough to divide by, so the quotient is
  // computed and overflows.
  EXPECT_THROW(Apply(VarType::Frac(INT64_MAX), VarType::Frac(100), opDiv), EConvertError);
}

// The first byte tells the form and the payload follows, lowest byte first. Integers take four
// bytes after 02 or eight after 05. The lowest 32-bit number, -2147483648, already uses the long
// form, so the short one starts at -2147483647. Fixed point values are written after 05 as well,
// with their raw number.
TEST(PDValue, StreamFormAtTheBoundaries) {
  struct Case {
    VarType v;
    const char* hex;
  } cases[] = {
      {VarType::Integer(2147483648LL), "05 00 00 00 80 00 00 00 00"},
      {VarType::Integer(2147483647), "02 FF FF FF 7F"},
      {VarType::Integer(-2147483647), "02 01 00 00 80"},
      {VarType::Integer(-2147483648LL), "05 00 00 00 80 FF FF FF FF"},
      {VarType::Boolean(true), "04 01"},
      {VarType::Frac(-1), "05 FF FF FF FF FF FF FF FF"},
      {VarType::Str("ab"), "01 02 61 62"},
      {VarType(), "00"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendValue(out, c.v);
    EXPECT_EQ(Hex(out), c.hex);
  }
  // Up to 255 characters the length takes one byte, giving 1 + 1 + 255 = 257 bytes. At 256 the
  // form changes to 07 with a four-byte length.
  std::string t255(255, 'x'), t256(256, 'y'), out;
  AppendValue(out, VarType::Str(t255));
  EXPECT_EQ(uint8_t(out[0]), vtString);
  EXPECT_EQ(out.size(), 257u);
  out.clear();
  AppendValue(out, VarType::Str(t256));
  EXPECT_EQ(Hex(out.substr(0, 5)), "07 00 01 00 00");
  TStringStream s(out);
  VarType back;
  ReadValue(s, back);
  // The long form exists only in the stream; the value read back is an ordinary vtString.
  EXPECT_EQ(back.Kind, vtString);
  EXPECT_EQ(back.Text, t256);

  // An unknown kind keeps its kind and has no payload.
  TStringStream unknown(Bytes("09 02 05 00 00 00"));
  ReadValue(unknown, back);
  EXPECT_EQ(back.Kind, TVarType(9));
  // This read starts right after the 09 byte and finds a complete integer, which shows that the
  // unknown kind consumed nothing more.
  ReadValue(unknown, back);
  EXPECT_EQ(back.Number, 5);
}

TEST(PDValue, TruncatedValuesFail) {
  // Each input stops at another point: before the kind, inside a number, inside a text shorter
  // than its stated length, or before the boolean's byte. The length FF FF FF FF has no text
  // behind it and must fail as a read error too.
  for (const char* hex : {"", "02 01 02", "05 00", "01 03 61", "07 05 00 00 00 61", "07 FF FF FF FF", "04"}) {
    TStringStream s(Bytes(hex));
    VarType v;
    EXPECT_THROW(ReadValue(s, v), EReadError) << hex;
  }
}

}  // namespace
}  // namespace qv::printdoc
