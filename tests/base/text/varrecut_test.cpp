/*
 * Exercises tagged value records: conversion by tag, exact refusal texts, owned copies, log texts,
 * argument defaults, sized buffers and the typed visitor. Many records only point at a payload,
 * here a local of the test, so that local must live as long as the record is read. CopyVarRec and
 * CopyArrayOfConst break this tie, which the tests show by changing the sources afterwards.
 * References are followed through a counter in a stack object, and refusals are turned into text
 * so that they can be compared like results.
 */
#include "base/text/varrecut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "base/object/assertion.h"

namespace qv {

namespace {

// A plain object with no interface, for the cases where asking for one must give null.
class TFoo : public TObject {
  QV_CLASS_INLINE(TFoo, TObject)
 public:
  TFoo() = default;
};

// An object that is also a counted interface.
class TCounted : public TObject, public IInterface {
  QV_CLASS_INLINE(TCounted, TObject)
 public:
  TCounted() = default;
  // Returns the new count, and _Release never deletes, so an instance on the stack survives a
  // count of 0 and can still be read then.
  int32_t _AddRef() override { return ++Refs; }
  int32_t _Release() override { return --Refs; }
  int Refs = 0;
};

class VarRecTest : public ::testing::Test {};

// Runs f and returns the text of its EVarRecException. Another exception type passes through and
// fails the test, and a call that does not throw gives a marker that equals none of the expected
// messages.
template <class F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const EVarRecException& e) {
    return e.what();
  }
  return "<no exception>";
}

TEST_F(VarRecTest, ConversionsAcceptTheirTags) {
  long double ext = 2.25L;
  int64_t big = int64_t(1) << 32;  // low 32 bits zero
  std::string s = "text";
  // The first byte is the length and no zero ends the text, so the reader must take exactly 3
  // characters.
  unsigned char shortStr[] = {3, 'a', 'b', 'c'};
  Variant var(42);

  EXPECT_EQ(VarRecToInt64(VarRecInt(-5)), -5);
  EXPECT_EQ(VarRecToInt64(VarRecInt64(&big)), big);
  // Truth is taken from all 64 bits; a test of the low half alone would give false for 1 << 32.
  EXPECT_TRUE(VarRecToBool(VarRecInt64(&big)));
  EXPECT_FALSE(VarRecToBool(VarRecInt(0)));
  EXPECT_TRUE(VarRecToBool(VarRecBool(true)));
  EXPECT_EQ(VarRecToExtended(VarRecExtended(&ext)), 2.25L);
  EXPECT_EQ(VarRecToStr(VarRecChar('x')), "x");
  EXPECT_EQ(VarRecToStr(VarRecShortString(shortStr)), "abc");
  EXPECT_EQ(VarRecToStr(VarRecPChar("pc")), "pc");
  EXPECT_EQ(VarRecToStr(VarRecAnsiString(&s)), "text");
  EXPECT_EQ(VarRecToStr(VarRecVariant(&var)), "42");
  // The wide conversion answers an integer with this fixed text and does not throw.
  EXPECT_EQ(VarRecToWideStr(VarRecInt(1)), u"Not Implemented now");
}

TEST_F(VarRecTest, RefusedConversionsGiveExactMessages) {
  long double ext = 1;
  std::string s = "a";
  int x = 0;
  // A leading number in a message is the tag of the refused record, such as 3 for an extended or
  // 11 for an AnsiString. The lambdas capture the locals above by reference and run only in the
  // loop below, while those are still alive.
  struct Case {
    std::string expected;
    std::function<void()> call;
  } cases[] = {
      {"3 is illegal variant type for integer", [&] { VarRecToInt64(VarRecExtended(&ext)); }},
      {"11 is illegal variant type for boolean", [&] { VarRecToBool(VarRecAnsiString(&s)); }},
      {"0 is illegal variant type for extended", [&] { VarRecToExtended(VarRecInt(1)); }},
      {"illegal type for string", [&] { VarRecToStr(VarRecInt(1)); }},
      {"VarRecClassRefValue: only null pointers acceptable",
       [&] { VarRecClassRefValue(VarRecPointer(&x)); }},
      {"0 is illegal variant type for class", [&] { VarRecClassRefValue(VarRecInt(1)); }},
      {"VarRecInstanceValue: only null pointers acceptable",
       [&] { VarRecInstanceValue(VarRecPointer(&x)); }},
      {"8 is illegal variant type for instance",
       [&] { VarRecInstanceValue(VarRecClass(TFoo::ClassInfo())); }},
      {"VarRecInterfaceValue: only null pointers acceptable",
       [&] { VarRecInterfaceValue(VarRecPointer(&x)); }},
      {"16 is illegal variant type for interface",
       [&] {
         int64_t v = 1;
         VarRecInterfaceValue(VarRecInt64(&v));
       }},
      {"not implemented.", [&] { VarRecToVariant(VarRecInt(1)); }},
      {"not implemented.", [&] { VarRecToVariant(VarRecPChar("a")); }},
      {"not implemented.", [&] { VarRecToVariant(VarRecBool(true)); }},
  };
  for (auto& c : cases) EXPECT_EQ(MessageOf(c.call), c.expected);
}

TEST_F(VarRecTest, ObjectClassAndInterfaceValues) {
  TFoo foo;
  TCounted obj;
  EXPECT_EQ(VarRecClassRefValue(VarRecObject(nullptr)), nullptr);
  EXPECT_EQ(VarRecClassRefValue(VarRecPointer(nullptr)), nullptr);
  EXPECT_EQ(VarRecClassRefValue(VarRecObject(&foo)), TFoo::ClassInfo());
  EXPECT_EQ(VarRecClassRefValue(VarRecClass(TCounted::ClassInfo())), TCounted::ClassInfo());
  EXPECT_EQ(VarRecInstanceValue(VarRecObject(&foo)), &foo);

  // The interface comes back with a reference already added, so the caller has to release it.
  IInterface* got = VarRecInterfaceValue(VarRecObject(&obj));
  // IInterface is the second base of TCounted, so the expected pointer is that part of obj, which
  // need not lie at the object's own address.
  EXPECT_EQ(got, static_cast<IInterface*>(&obj));
  EXPECT_EQ(obj.Refs, 1);  // a counted reference
  IntfRelease(got);
  EXPECT_EQ(VarRecInterfaceValue(VarRecObject(&foo)), nullptr);  // no interface
  EXPECT_EQ(VarRecInterfaceValue(VarRecObject(nullptr)), nullptr);

  EXPECT_EQ(VarRecToText(VarRecClass(TFoo::ClassInfo())), "TFoo");
  std::string t = VarRecToText(VarRecObject(&foo));
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(t.rfind("TFoo instance ", 0), 0u) << t;
  // The rest of the text is checked only for a length of at least 8.
  EXPECT_GE(t.size(), std::strlen("TFoo instance ") + 8);
  EXPECT_EQ(VarRecToText(VarRecInterface(&obj)).rfind("Interface instance ", 0), 0u);
}

TEST_F(VarRecTest, VariantConversion) {
  long double ext = 1.5L;
  std::string s = "abc";
  std::u16string w = u"wide";
  int64_t cur = 12345;  // 1.2345
  int64_t big = -7;
  EXPECT_EQ(VarRecToVariant(VarRecExtended(&ext)), Variant(1.5));
  EXPECT_EQ(VarRecToVariant(VarRecAnsiString(&s)), Variant(std::string("abc")));
  // A wide character turns into its code as a small integer, not into a text.
  EXPECT_EQ(VarRecToVariant(VarRecWideChar(u'A')), Variant::OfInt(varSmallint, 65));
  EXPECT_EQ(VarRecToVariant(VarRecCurrency(&cur)), Variant::CurrencyScaled(12345));
  EXPECT_EQ(VarRecToVariant(VarRecWideString(&w)), Variant(std::u16string(u"wide")));
  EXPECT_EQ(VarRecToVariant(VarRecInt64(&big)), Variant(int64_t(-7)));
  Variant v(std::string("copy"));
  EXPECT_EQ(VarRecToVariant(VarRecVariant(&v)), v);
}

TEST_F(VarRecTest, KindsAndDecoding) {
  std::string s = "abc";
  long double ext = 0.5L;
  // The kind is a coarser grouping than the tag: PChar and AnsiString share 1, while an integer
  // has tag 0 but kind 3.
  struct {
    TVarRec v;
    int kind;
  } cases[] = {
      {VarRecBool(true), 0},         {VarRecChar('a'), 0},       {VarRecPChar("x"), 1},
      {VarRecAnsiString(&s), 1},     {VarRecWideChar(u'x'), 2},  {VarRecInt(1), 3},
      {VarRecExtended(&ext), 4},     {VarRecClass(TFoo::ClassInfo()), 5},      {VarRecObject(nullptr), 6},
      {VarRecInterface(nullptr), 7}, {VarRecPointer(nullptr), 8},
  };
  for (auto& c : cases) EXPECT_EQ(VarRecKind(c.v), c.kind) << int(c.v.VType);

  std::string text;
  std::u16string wide;
  long double f = 0;
  // A value that no decoding here yields, so that a stray write would show.
  int64_t i = 99;
  // The result is the same kind number VarRecKind gives, and it tells the caller which output was
  // filled.
  EXPECT_EQ(DecodeVarRec(VarRecAnsiString(&s), text, wide, f, i), 1);
  EXPECT_EQ(text, "abc");
  EXPECT_EQ(i, 99);  // other outputs untouched
  EXPECT_EQ(DecodeVarRec(VarRecExtended(&ext), text, wide, f, i), 4);
  EXPECT_EQ(f, 0.5L);
  EXPECT_EQ(DecodeVarRec(VarRecBool(true), text, wide, f, i), 0);
}

TEST_F(VarRecTest, ArgumentsWithDefaults) {
  TArrayOfConst args{7, "abc", int64_t(1) << 40};
  EXPECT_EQ(VarRecArrayInt64(args, 0, -1), 7);
  EXPECT_EQ(VarRecArrayInt64(args, 2, -1), int64_t(1) << 40);
  EXPECT_EQ(VarRecArrayInt64(args, 3, -1), -1);  // one past the end
  EXPECT_EQ(VarRecArrayInt64(args, 1, -1), -1);  // a text element
  EXPECT_EQ(VarRecArrayInt64(args, -1, -1), -1);
  EXPECT_EQ(VarRecArrayStr(args, 1, "d"), "abc");
  EXPECT_EQ(VarRecArrayStr(args, 0, "d"), "d");
  EXPECT_TRUE(VarRecArrayBool(args, 5, true));
  // Element 0 is 7, and its non-zero value wins over the default.
  EXPECT_TRUE(VarRecArrayBool(args, 0, false));
  // Unlike the integer reader, which falls back to the default on a text element, the boolean one
  // lets the conversion error through. Its default serves only a missing index.
  EXPECT_EQ(MessageOf([&] { VarRecArrayBool(args, 1, false); }),
            "11 is illegal variant type for boolean");
}

TEST_F(VarRecTest, OwnedCopiesAreIndependentOfTheSource) {
  std::string pc = "zero-terminated";
  int64_t big = 1234567890123LL;
  long double ext = 3.5L;
  unsigned char shortStr[] = {2, 'h', 'i'};
  int64_t cur = 50000;
  Variant var(std::string("v"));
  TCounted intf;
  TVarRec src[] = {VarRecPChar(pc.c_str()), VarRecInt64(&big),    VarRecExtended(&ext),
                   VarRecShortString(shortStr), VarRecCurrency(&cur), VarRecVariant(&var),
                   VarRecInterface(&intf)};
  {
    // The inner scope destroys both arrays before the last count is read, and intf, declared
    // outside, outlives them.
    TArrayOfConst a;
    CopyArrayOfConst(src, a);
    ASSERT_EQ(a.size(), 7u);
    // The borrowed character pointer becomes an owned string, so the copy changes its tag.
    EXPECT_EQ(a[0].VType, vtAnsiString);
    EXPECT_EQ(a[1].VType, vtInt64);
    // The count is 1 and not 2 because the record in src takes no reference; only the copy does.
    EXPECT_EQ(intf.Refs, 1);
    // Change the sources: the copies keep their values.
    pc.assign("changed!!!!!!!!");
    big = 0;
    ext = 0;
    shortStr[1] = 'X';
    cur = 0;
    var = Variant(std::string("w"));
    // The currency 50000 is scaled by 10000 and reads 5. The interface text is taken from the
    // function itself, as it depends on the instance.
    EXPECT_EQ(OpenArrayToText(a), "zero-terminated, 1234567890123, 3.5, hi, 5, v, " +
                                      VarRecToText(a[6]));
    TArrayOfConst b = a;  // deep copy
    EXPECT_EQ(intf.Refs, 2);
    // Drops only the reference held by a, from 2 to 1; b keeps its own reference and texts.
    ClearVarRecArray(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(intf.Refs, 1);
    EXPECT_EQ(VarRecToStr(b[0]), "zero-terminated");
  }
  EXPECT_EQ(intf.Refs, 0);  // every reference released with the arrays
}

TEST_F(VarRecTest, CopyAndFreeRules) {
  TVarRec dst;
  std::string s = "x";
  CopyVarRec(VarRecAnsiString(&s), dst);
  ASSERT_EQ(dst.VType, vtAnsiString);
  // A different address shows that dst has its own string rather than a pointer to s.
  ASSERT_NE(dst.VAnsiString, &s);

  // A wide value is refused after Dst has been released.
  std::u16string w = u"w";
  EXPECT_EQ(MessageOf([&] { CopyVarRec(VarRecWideString(&w), dst); }), "not implemented.");
  EXPECT_EQ(dst.VType, vtAnsiString);
  EXPECT_EQ(VarRecToStr(dst), "");  // released text of the same tag

  int64_t v = 5;
  CopyVarRec(VarRecInt64(&v), dst);
  FreeVarRec(dst);
  // Freeing an owned payload leaves a valid record, integer 0, and not a tag with a dangling
  // pointer.
  EXPECT_EQ(dst.VType, vtInteger);
  EXPECT_EQ(dst.VInteger, 0);

  // Plain values are copied as they are.
  TFoo obj;
  CopyVarRec(VarRecObject(&obj), dst);
  EXPECT_EQ(dst.VObject, &obj);
  FreeVarRec(dst);
  // An object record owns nothing, so freeing it changes neither the record nor the object.
  EXPECT_EQ(dst.VObject, &obj);

  TArrayOfClass classes;
  TClassRef in[] = {TFoo::ClassInfo(), TCounted::ClassInfo()};
  CopyArrayOfClass(in, classes);
  EXPECT_EQ(classes, (TArrayOfClass{in[0], in[1]}));
}

TEST_F(VarRecTest, TextsForLogs) {
  TArrayOfConst a{7, "abc", 1.5};
  EXPECT_EQ(ArrayOfConstToText(a), "7, abc, 1.5");
  EXPECT_EQ(OpenArrayToText(TOpenArray()), "");
  TArrayOfConst floats{1e20, 0.1, -2.0};
  // Whole numbers get no decimal part, and a large one is written with an exponent but no plus
  // sign.
  EXPECT_EQ(ArrayOfConstToText(floats), "1E20, 0.1, -2");
  std::u16string w = u"w";
  EXPECT_EQ(VarRecToText(VarRecWideString(&w)), "Not Implemented now");
}

TEST(VarRecBuffers, RawAndSizedBuffers) {
  char buf[8];
  // Text longer than the buffer is cut to its size and gets no closing zero; shorter text is
  // padded with zeros, as the next call shows.
  StrToBuf(buf, 4, "abcdef");
  EXPECT_EQ(std::string(buf, 4), "abcd");
  StrToBuf(buf, 8, "abcdef");
  // The explicit length 8 keeps the two trailing zeros, which a string built from the bare literal
  // would lose.
  EXPECT_EQ(std::string(buf, 8), std::string("abcdef\0\0", 8));
  EXPECT_EQ(BufToStr(buf, 3), "abc");
  EXPECT_EQ(BufToStr(buf, 0), "");
  EXPECT_EQ(BufToStr(buf, -2), "");

  // The non-zero fill makes any byte that is not cleared visible.
  std::vector<unsigned char> rec(2064, 0xAA);
  // The requested 5000 exceeds the capacity, so 2064 is stored as the size.
  InitSizedBuffer(rec.data(), 5000, 2064);
  // The size sits in the first four bytes, low byte first, and counts those four too. That leaves
  // 2064 - 4 = 2060 bytes of text.
  EXPECT_EQ(rec[0] | rec[1] << 8 | rec[2] << 16 | rec[3] << 24, 2064);
  EXPECT_EQ(rec[2063], 0);
  EXPECT_EQ(SizedBufferToStr(rec.data(), 2064), std::string(2060, '\0'));

  // Size 7 less the 4 header bytes gives 3 characters, so "def" is left out. Size 4 below means an
  // empty text.
  unsigned char small[16] = {7, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(SizedBufferToStr(small, 16), "abc");
  small[0] = 4;
  EXPECT_EQ(SizedBufferToStr(small, 16), "");
  small[0] = 200;  // above the capacity: lowered and written back
  EXPECT_EQ(SizedBufferToStr(small, 10), "abcdef");
  EXPECT_EQ(small[0], 10);

  EXPECT_THROW(InitSizedBuffer(small, 1, 4), EAssertionFailed);
  // A capacity of 3 cannot hold even the four size bytes.
  EXPECT_THROW(SizedBufferToStr(small, 3), EAssertionFailed);
  // A negative capacity is no way around the check: the size in the record
  // (200 here) would otherwise be trusted.
  small[0] = 200;
  EXPECT_THROW(SizedBufferToStr(small, -1), EAssertionFailed);
  // The refusal comes before the size is lowered and written back, so the record is unchanged.
  EXPECT_EQ(small[0], 200);
}

}  // namespace
// Each tag reaches the overload of its own type (currency and 64-bit integers
// share a payload type and must not be mixed up), and values held by pointer
// read nil as empty or 0.
TEST(VarRecVisitor, EachTagReachesItsOwnOverloadWithTheNilRules) {
  auto name = [](const TVarRec& v) {
    // The generic lambda takes the tags without a lambda of their own. An exact parameter type is
    // preferred to it, so an unknown tag arrives as Unknown and not as "other".
    return VisitVarRec(v, overloaded{
        [](vr::Integer i) { return "Integer " + std::to_string(i.Value); },
        [](vr::Extended e) { return "Extended " + std::to_string(static_cast<double>(e.Value)); },
        [](vr::ShortString t) { return "ShortString [" + std::string(t.Value) + "]"; },
        [](vr::PChar t) { return "PChar [" + std::string(t.Value) + "]"; },
        [](vr::AnsiString t) { return "AnsiString [" + std::string(t.Value) + "]"; },
        [](vr::WideString t) { return "WideString " + std::to_string(t.Value.size()); },
        [](vr::Currency c) { return "Currency " + std::to_string(c.Scaled); },
        [](vr::Int64 i) { return "Int64 " + std::to_string(i.Value); },
        [](vr::VariantRef var) { return std::string(var.Value ? "Variant" : "Variant nil"); },
        [](vr::Unknown u) { return "Unknown " + std::to_string(u.Tag); },
        [](auto) { return std::string("other"); }});
  };
  int64_t money = 12345, wide = 1LL << 40;
  // Printed through std::to_string of a double, which writes six decimals: 0.500000.
  long double half = 0.5L;
  // The length byte 3 ends the text before 'z'.
  const unsigned char shortText[] = {3, 'a', 'b', 'c', 'z'};
  std::string ansi = "text";
  std::u16string w = u"wide";
  TVarRec unknown;
  // A tag that matches no typed payload; the visitor must hand the number on.
  unknown.VType = 99;
  const std::vector<std::pair<TVarRec, std::string>> cases = {
      {VarRecInt(-7), "Integer -7"},
      {VarRecExtended(&half), "Extended 0.500000"},
      {VarRecExtended(nullptr), "Extended 0.000000"},
      {VarRecShortString(shortText), "ShortString [abc]"},
      {VarRecShortString(nullptr), "ShortString []"},
      {VarRecPChar(nullptr), "PChar []"},
      {VarRecAnsiString(&ansi), "AnsiString [text]"},
      {VarRecAnsiString(nullptr), "AnsiString []"},
      {VarRecWideString(&w), "WideString 4"},
      {VarRecWideString(nullptr), "WideString 0"},
      {VarRecCurrency(&money), "Currency 12345"},
      {VarRecInt64(&wide), "Int64 1099511627776"},
      {VarRecInt64(nullptr), "Int64 0"},
      {VarRecVariant(nullptr), "Variant nil"},
      {VarRecBool(true), "other"},
      {unknown, "Unknown 99"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(name(v), want) << "tag " << int(v.VType);
}

}  // namespace qv
