/*
 * Checks four helpers of the reference values: registered display names of enum values, class
 * lookup in a list, a bit set over an integer range, and conversion between numbers and
 * fixed-width codes. The enum tests share a registry that their fixture empties around each test,
 * while the others build their own objects. Failures are checked by message text, which Raised
 * takes from the exception.
 */
#include "refs/values/enumnames.h"

#include <gtest/gtest.h>

#include "base/object/classes.h"
#include "base/lang/localize.h"
#include "refs/values/intset.h"
#include "refs/values/notation.h"

namespace qv {

// The tests address values by ordinal: tsLight is 0, tsDark 1, tsHidden 2 and tsSpare 3.
QV_ENUM(TTestShade, tsLight, tsDark, tsHidden, tsSpare)
QV_ENUM(TTestFlag, tfOne, tfTwo, tfThree)
QV_SET_NAME(TTestFlags, TTestFlag)

namespace {

// Returns an empty string when nothing is thrown, so searching the result for a message also fails
// the test if the call wrongly succeeds.
std::string Raised(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class EnumNames : public ::testing::Test {
 protected:
  // Registrations outlive a test, and UnregisteredValuesFallBackToTheTypesOwnNames needs
  // TTestShade without the names another test gives it.
  void SetUp() override { DoneEnumValueNames(); }
  void TearDown() override { DoneEnumValueNames(); }
};

TEST_F(EnumNames, DisplayNamesDropTheMarkAndKeepReserved) {
  RegisterEnumNames(TypeInfo<TTestShade>(), {"Light", "** Reserved **", "####Hidden", "####"},
                    {"{85616CBD-81BE-4430-9322-3B352E5BF97A}", "{A6B54B5F-E82C-452E-B92C-71CCFEA2461D}",
                     "{AB4DA3B5-AC6E-4D33-A8EF-B74ECF02C511}", "{9F51EA88-B088-4539-B816-AA31A2D1AE6A}"});
  std::string name;
  EXPECT_TRUE(GetEnumValueNameReg(TypeInfo<TTestShade>(), 2, name));
  EXPECT_EQ(name, "####Hidden");
  // The display name loses the leading "####" and is then translated, while the registered name
  // above keeps the mark. A name that is only the mark, as for value 3, displays as empty.
  GetEnumValueDisplayName(TypeInfo<TTestShade>(), 2, name);
  EXPECT_EQ(name, TranslateText("Hidden"));
  GetEnumValueDisplayName(TypeInfo<TTestShade>(), 1, name);
  EXPECT_EQ(name, "** Reserved **");
  GetEnumValueDisplayName(TypeInfo<TTestShade>(), 3, name);
  EXPECT_EQ(name, "");
  EXPECT_EQ(FindEnumTypeByName("ttestshade"), TypeInfo<TTestShade>());
  // An unknown type name yields the uint8_t type info, not null.
  EXPECT_EQ(FindEnumTypeByName("TNoSuchType"), TypeInfo<uint8_t>());
}

TEST_F(EnumNames, UnregisteredValuesFallBackToTheTypesOwnNames) {
  std::string name;
  // False means "not registered", yet name is still filled; ordinal 9 is outside the type and
  // raises instead.
  EXPECT_FALSE(GetEnumValueNameReg(TypeInfo<TTestShade>(), 1, name));
  EXPECT_EQ(name, "tsDark");
  EXPECT_NE(Raised([&] { GetEnumValueNameReg(TypeInfo<TTestShade>(), 9, name); }), "");
}

TEST_F(EnumNames, BadRegistrationsFailWithTheirTexts) {
  EXPECT_NE(Raised([] { RegisterEnumNames(TypeInfo<TTestFlag>(), {"a", "b", "c"}, {"{85616CBD-81BE-4430-9322-3B352E5BF97A}"}); })
                .find("Bad registration for type TTestFlag"),
            std::string::npos);
  // Names and guids agree in number here, so the failure comes from the comparison with the enum's
  // three values.
  EXPECT_NE(Raised([] {
              RegisterEnumNames(TypeInfo<TTestFlag>(), {"a", "b"},
                                {"{85616CBD-81BE-4430-9322-3B352E5BF97A}", "{A6B54B5F-E82C-452E-B92C-71CCFEA2461D}"});
            }).find("Values count: 3, but Names count: 2 for enumerated: TTestFlag"),
            std::string::npos);
  EXPECT_NE(Raised([] { RegisterEnumNames(TypeInfo<TTestFlag>(), {"a", "b", "c"}, {"x", "y", "z"}); })
                .find("Unable to make guid from string (x)"),
            std::string::npos);
}

TEST_F(EnumNames, SetTypesRegisterFromTextWithAFinalLineBreak) {
  // The closing line break must not count as a fourth, empty name, or the count would no longer
  // match the three values.
  RegisterEnumNamesText(TypeInfo<TTestFlags>(), "One\r\nTwo\r\nThree\r\n",
                        {"{85616CBD-81BE-4430-9322-3B352E5BF97A}", "{A6B54B5F-E82C-452E-B92C-71CCFEA2461D}",
                         "{AB4DA3B5-AC6E-4D33-A8EF-B74ECF02C511}"});
  std::string name;
  EXPECT_TRUE(GetEnumValueNameReg(TypeInfo<TTestFlags>(), 2, name));
  EXPECT_EQ(name, "Three");
}

TEST(ClassSearch, IndexOfClassFindsAncestorsUnlessExact) {
  std::vector<TClass> classes{TComponent::ClassInfo(), TStrings::ClassInfo(), TStringList::ClassInfo()};
  // The inexact search returns the first entry that is the class or its ancestor, so TStrings at 1
  // wins over the exact match at 2. TPersistent gives -1 because it is an ancestor of the entries,
  // not a descendant.
  EXPECT_EQ(IndexOfClass(TStringList::ClassInfo(), classes, false), 1);
  EXPECT_EQ(IndexOfClass(TStringList::ClassInfo(), classes, true), 2);
  EXPECT_EQ(IndexOfClass(TPersistent::ClassInfo(), classes, false), -1);
  EXPECT_EQ(IndexOfObjectClass(nullptr, classes, false), -1);
}

TEST(IntegerSet, FindsFirstClearAndSetBits) {
  for (bool fast : {true, false}) {
    TIntegerSet s(fast);
    s.SetLowerBound(0);
    s.SetUpperBound(15);
    // Nine set bits fill the first byte and reach into the second, so the first clear one, 9, lies
    // past a full byte.
    for (int v = 0; v <= 8; ++v) s.SetBit(v, 1);
    int32_t found = -1;
    EXPECT_TRUE(s.FindFirst(false, found));
    EXPECT_EQ(found, 9);
    for (int v = 9; v <= 15; ++v) s.SetBit(v, 1);
    EXPECT_FALSE(s.FindFirst(false, found));
    s.SetBit(3, 7);  // neither 0 nor 1: unchanged
    EXPECT_TRUE(s.GetBit(3));
    EXPECT_NE(Raised([&] { s.FindState(5, 2, found, false); }).find("TIntegerSet.findState: illegal lookUp interval"),
              std::string::npos);
    EXPECT_NE(Raised([&] { s.GetBit(16); }).find("TIntegerSet.getBitState: index value is out of bounds"),
              std::string::npos);
  }
}

TEST(IntegerSet, SkipsWholeBytesOverALargeRange) {
  TNotationConverter conv("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 4);
  TIntegerSet s;
  s.SetLowerBound(int32_t(conv.LowestValue()));
  s.SetUpperBound(int32_t(conv.HighestValue()));
  // Four base-62 digits give 62^4 = 14776336 values, which at eight per byte is exactly 1847042
  // bytes.
  EXPECT_EQ(s.ByteCount(), 1847042);
  s.Fill(true);
  // Bit 14776330 sits in the last byte, so the search has to pass 1847041 full ones.
  s.SetBit(14776330, 0);
  int32_t found = 0;
  EXPECT_TRUE(s.FindFirst(false, found));
  EXPECT_EQ(found, 14776330);
  EXPECT_TRUE(s.FindState(100, 14776335, found, true));
  EXPECT_EQ(found, 100);
  // Moving the lower bound first keeps the range from being reversed in between. Finding -4 also
  // shows that no bits of the earlier fill remain set from -20 to -5.
  s.SetLowerBound(-20);
  s.SetUpperBound(-3);
  s.SetBit(-4, 1);
  EXPECT_TRUE(s.FindFirst(true, found));
  EXPECT_EQ(found, -4);
}

TEST(NotationConverter, Base62Codes) {
  TNotationConverter c("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 4);
  EXPECT_EQ(c.HighestValue(), 14776335);
  EXPECT_EQ(c.convertFrom("0010"), 62);
  // Z is digit 35, so the value is 35 * (238328 + 3844 + 62 + 1) = 8478225.
  EXPECT_EQ(c.convertFrom("ZZZZ"), 8478225);
  EXPECT_EQ(c.convertFrom(""), 0);
  std::string code;
  c.convertIntoWithWidth(4, code, 62);
  EXPECT_EQ(code, "0010");
  c.convertInto(0, code);
  EXPECT_EQ(code, "0");
  c.convertIntoWithWidth(4, code, 0);
  EXPECT_EQ(code, "0000");
  c.convertInto(14776335, code);
  EXPECT_EQ(code, "zzzz");
  // Five digits are refused for their length, even though their value would be 0.
  EXPECT_NE(Raised([&] { c.convertFrom("00000"); }).find("TNotationConverter.convertFrom: converting value too big"),
            std::string::npos);
  EXPECT_NE(Raised([&] { c.convertFrom("00-0"); }).find("TNotationConverter.symbolToValuePart: illegal symbol in value"),
            std::string::npos);
  EXPECT_NE(Raised([&] { c.convertInto(-1, code); }).find("negative values are not supported"), std::string::npos);
  // One above the highest value, which would need a fifth digit.
  EXPECT_NE(Raised([&] { c.convertInto(14776336, code); }).find("TNotationConverter.convertInto: resulting value too big"),
            std::string::npos);
  TNotationConverter wide("01", 70);
  EXPECT_NE(Raised([&] { wide.convertFrom(std::string(70, '1')); }), "");  // would overflow 64 bits
  EXPECT_EQ(TNotationConverter("01", 0).HighestValue(), 0);
}

}  // namespace
}  // namespace qv
