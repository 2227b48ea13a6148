/*
 * Checks conversion between the published properties of an object and text, integers, floats and
 * tagged values, together with the text form of GUIDs. The property tests look a property up by
 * name in the sample class, push a value in through TPropConv, then read the field itself or
 * convert it back. Refusals are seen through the exception's message, captured as a string.
 * Object-valued properties also need a converter registered on the TPropConv in use, so those
 * checks depend on the order of their steps.
 */
#include "refs/values/propconv.h"

#include <gtest/gtest.h>


#include "base/object/classes.h"
#include "base/collections/exttypes.h"
#include "base/text/format.h"
#include "base/object/stdtypes.h"

namespace qv {

// Ordinals follow this order, so ccBlue is 2, the number the ToLongInt check expects.
QV_ENUM(TConvColour, ccRed, ccGreen, ccBlue)

class TConvSample : public TPersistent {
  QV_CLASS_INLINE(TConvSample, TPersistent)
 public:
  TConvSample() = default;
  // The sample owns its set: a test that assigns FSet must not delete it as well. A null FSet is
  // fine here.
  ~TConvSample() override { delete FSet; }
  TLongSet* FSet = nullptr;

 private:
  // Each name here is the one to pass to Prop, and its field is the same name with an F in front:
  // Prop("Int") reaches FInt.
  QV_PROPERTIES {
    QV_FIELD(Int);
    QV_FIELD(Ch);
    QV_FIELD(Colour);
    QV_FIELD(Flt);
    QV_FIELD(When);
    QV_FIELD(Text);
    QV_FIELD(Wide);
    QV_FIELD(Big);
    QV_FIELD(Set);
    QV_FIELD(Var);
  }

 public:
  int32_t FInt = 0;
  char FCh = 'a';
  TConvColour FColour = ccRed;
  double FFlt = 0;
  TDateTime FWhen;
  std::string FText;
  std::u16string FWide;
  int64_t FBig = 0;
  // The kind that TPropConv refuses; the unsupported-kind test relies on it.
  Variant FVar;
};

namespace {

// A converter for TLongSet objects that writes a set as one decimal number. It is declared for the
// base class, yet serves the TLongSet256 instance that the test stores.
class TLongSetText : public TObjectSaveLoadIntf {
 public:
  TLongSetText() : TObjectSaveLoadIntf(TLongSet::ClassInfo()) {}
  void stringToObject(const std::string& text, TObject* obj) override {
    // Clearing first makes the text replace the old members instead of adding to them, so an empty
    // text yields an empty set.
    static_cast<TLongSet*>(obj)->Clear();
    if (!text.empty()) static_cast<TLongSet*>(obj)->Include(StrToIntStrict(text));
  }
  void objectToString(TObject* obj, std::string& text) override {
    auto* set = static_cast<TLongSet*>(obj);
    text.clear();
    // GetHigh is itself a possible member, hence the inclusive bound. The text is assigned, not
    // appended, so the highest member is what remains: 5 alone gives "5".
    for (int i = 0; i <= set->GetHigh(); ++i)
      if (set->Contains(i)) text = IntToStr(i);
  }
};

const TPropInfo* Prop(const char* name) { return GetPropInfo(TConvSample::ClassInfo(), name); }

// Returns "" when f raises nothing, so comparing with "" tells whether it raised at all. Only
// exceptions derived from std::exception are caught.
std::string RaisedMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

TEST(PropConv, ConvertsEveryKindBothWays) {
  TPropConv conv;
  TConvSample s;
  conv.fromString(&s, Prop("Int"), "-42");
  EXPECT_EQ(s.FInt, -42);
  EXPECT_EQ(conv.ToString(&s, Prop("Int")), "-42");
  conv.fromString(&s, Prop("Ch"), "");
  EXPECT_EQ(s.FCh, 0);  // an empty text sets the character 0
  // Only the first character of a longer text is stored.
  conv.fromString(&s, Prop("Ch"), "xyz");
  EXPECT_EQ(conv.ToString(&s, Prop("Ch")), "x");
  conv.fromString(&s, Prop("Colour"), "ccBlue");
  EXPECT_EQ(s.FColour, ccBlue);
  EXPECT_EQ(conv.ToString(&s, Prop("Colour")), "ccBlue");
  conv.fromString(&s, Prop("Text"), "abc");
  EXPECT_EQ(conv.ToString(&s, Prop("Text")), "abc");
  conv.fromString(&s, Prop("Wide"), "wide");
  EXPECT_EQ(s.FWide, u"wide");
  // The lowest 64-bit value has no positive counterpart in int64_t, so this catches a parser or
  // formatter that works on the magnitude in a signed integer.
  conv.fromString(&s, Prop("Big"), "-9223372036854775808");
  EXPECT_EQ(s.FBig, INT64_MIN);
  EXPECT_EQ(conv.ToString(&s, Prop("Big")), "-9223372036854775808");
  EXPECT_EQ(conv.ToLongInt(&s, Prop("Colour")), 2);
  EXPECT_EQ(conv.ToFloat(&s, Prop("Big")), static_cast<long double>(INT64_MIN));
}

TEST(PropConv, DateTimeIsMillisecondsInAndDaysOut) {
  TPropConv conv;
  TConvSample s;
  // The two directions use different units: 172800000 milliseconds go in and are stored as 2.0
  // days, and ToLongInt then gives 2, not the milliseconds.
  conv.FromLongInt(&s, Prop("When"), 2 * 86400000LL);
  EXPECT_DOUBLE_EQ(double(s.FWhen), 2.0);
  EXPECT_EQ(conv.ToLongInt(&s, Prop("When")), 2);
  // A negative fraction tells truncation from flooring, which would give -2.
  s.FWhen = TDateTime(-1.75);
  EXPECT_EQ(conv.ToLongInt(&s, Prop("When")), -1);  // truncated toward zero
  conv.FromLongInt(&s, Prop("Flt"), 7);
  EXPECT_DOUBLE_EQ(s.FFlt, 7.0);  // other floats take the value itself
}

TEST(PropConv, FloatsRoundHalfToEvenIntoIntegers) {
  TPropConv conv;
  TConvSample s;
  // The first three are exact ties and go to the even neighbour; rounding half away from zero
  // would give 3 and -3 for 2.5 and -2.5. 2.4 is the ordinary case.
  for (auto [x, want] : std::vector<std::pair<long double, int>>{{2.5L, 2}, {3.5L, 4}, {-2.5L, -2}, {2.4L, 2}}) {
    conv.FromExtended(&s, Prop("Int"), x);
    EXPECT_EQ(s.FInt, want) << double(x);
  }
  conv.FromExtended(&s, Prop("Flt"), 2.5L);
  EXPECT_DOUBLE_EQ(s.FFlt, 2.5);
  // 1e30 is far above the int64_t maximum of about 9.2e18, so it must raise instead of wrapping.
  EXPECT_NE(RaisedMessage([&] { conv.FromExtended(&s, Prop("Big"), 1e30L); }), "");
}

TEST(PropConv, FloatTextUsesAPointWhateverTheSettings) {
  TPropConv conv;
  TConvSample s;
  // The separator is shared state, so it is put back at the end. A failing EXPECT does not leave
  // the test, so the restoring line is still reached.
  char saved = FormatSettings().DecimalSeparator;
  FormatSettings().DecimalSeparator = ',';
  s.FFlt = 1.5;
  EXPECT_EQ(conv.ToString(&s, Prop("Flt")), "1.5");
  conv.fromString(&s, Prop("Flt"), "2.25");
  EXPECT_DOUBLE_EQ(s.FFlt, 2.25);
  FormatSettings().DecimalSeparator = saved;
}

TEST(PropConv, BadTextIsAClearErrorAndLeavesThePropertyAlone) {
  TPropConv conv;
  TConvSample s;
  // Values other than the fields' defaults, so that a refused text which still wrote a zero would
  // show in the final checks.
  s.FInt = 7;
  s.FFlt = 1;
  s.FBig = 9;
  // 99999999999 is all digits but exceeds the int32_t maximum of 2147483647; "0x" is a prefix with
  // no digits after it.
  for (const char* bad : {"", "12x", "1 2", "99999999999", "0x"}) {
    EXPECT_NE(RaisedMessage([&] { conv.fromString(&s, Prop("Int"), bad); }), "") << bad;
  }
  // The C library's strtod would accept "nan", "inf" and "0x1p3" whole, so these entries require a
  // stricter reader.
  for (const char* bad : {"", "1,5", "nan", "inf", "0x1p3", "1e", "."}) {
    EXPECT_NE(RaisedMessage([&] { conv.fromString(&s, Prop("Flt"), bad); }), "") << bad;
  }
  // One more than the int64_t maximum.
  EXPECT_NE(RaisedMessage([&] { conv.fromString(&s, Prop("Big"), "9223372036854775808"); }), "");
  EXPECT_EQ(s.FInt, 7);
  EXPECT_DOUBLE_EQ(s.FFlt, 1);
  EXPECT_EQ(s.FBig, 9);
}

TEST(PropConv, UnsupportedKindsFailTheirAssertions) {
  TPropConv conv;
  TConvSample s;
  EXPECT_NE(RaisedMessage([&] { conv.fromString(&s, Prop("Var"), "1"); }).find("TPropConv.fromString: property type not supported"),
            std::string::npos);
  EXPECT_NE(RaisedMessage([&] { conv.ToString(&s, Prop("Var")); }).find("TPropConv.ToString: property type not supported"),
            std::string::npos);
  EXPECT_NE(RaisedMessage([&] { conv.FromLongInt(&s, Prop("Var"), 1); }).find("TPropConv.ToLongInt: property type not supported"),
            std::string::npos);
  // Here the value's kind is what is refused: the Int property itself accepts other tagged values.
  TVarRec ptr = VarRecPointer(nullptr);
  EXPECT_NE(RaisedMessage([&] { conv.FromVarRec(&s, Prop("Int"), ptr); }).find("not implemented"), std::string::npos);
}

TEST(PropConv, FromVarRecDispatchesByTheValuesKind) {
  TPropConv conv;
  TConvSample s;
  std::string text = "17";
  TVarRec t;
  t.VType = vtAnsiString;
  // The record holds the address of text, so the string must stay alive until the call is over;
  // the same goes for x below.
  t.VAnsiString = &text;
  conv.FromVarRec(&s, Prop("Int"), t);
  EXPECT_EQ(s.FInt, 17);
  conv.FromVarRec(&s, Prop("Int"), VarRecInt(-3));
  EXPECT_EQ(s.FInt, -3);
  long double x = 3.5L;
  conv.FromVarRec(&s, Prop("Int"), VarRecExtended(&x));
  // 3.5 goes to 4, the same tie-to-even rule as FromExtended.
  EXPECT_EQ(s.FInt, 4);
}

TEST(PropConv, ObjectsGoThroughTheFirstConverterThatHandlesThem) {
  TPropConv conv;
  TConvSample s;
  // FSet is still null here, and that is reported before any converter is looked for.
  EXPECT_EQ(RaisedMessage([&] { conv.ToString(&s, Prop("Set")); }),
            "TPropConv.saveObject: objInstance is nil (instance: TConvSample, propname: Set)");
  s.FSet = new TLongSet256;
  // Now there is an object but no converter yet. The message names the object's actual class,
  // TLongSet256, not the declared TLongSet.
  EXPECT_EQ(RaisedMessage([&] { conv.fromString(&s, Prop("Set"), "5"); }),
            "TPropConv.loadObject: unable to find save/load intf (objectKind: TLongSet256)");
  // A registered entry without the interface is passed over.
  conv.RegisterObjectSaveLoad(TIntfPtr<IInterface>(new TInterfacedObject));
  conv.RegisterObjectSaveLoad(TIntfPtr<IInterface>(new TLongSetText));
  conv.fromString(&s, Prop("Set"), "5");
  EXPECT_TRUE(s.FSet->Contains(5));
  EXPECT_EQ(conv.ToString(&s, Prop("Set")), "5");
  TIntfPtr<IObjectStringSaveLoad> found;
  // The registered converter covers TLongSet only, so an unrelated class finds nothing and the
  // output pointer stays empty.
  EXPECT_FALSE(conv.FindObjectSaveLoad(TStringList::ClassInfo(), found));
  EXPECT_FALSE(found);
}

TEST(GUIDText, RoundTripsAndRefusesBadShapes) {
  TGUID g{0x85616CBD, 0x81BE, 0x4430, {0x93, 0x22, 0x3B, 0x35, 0x2E, 0x5B, 0xF9, 0x7A}};
  std::string text = FormatGUIDString(g);
  EXPECT_EQ(text, "{85616CBD-81BE-4430-9322-3B352E5BF97A}");
  TGUID back;
  ParseGUIDString(text, back);
  EXPECT_EQ(back, g);
  // Lower-case digits are read too, although formatting writes upper case.
  ParseGUIDString("{85616cbd-81be-4430-9322-3b352e5bf97a}", back);
  EXPECT_EQ(back, g);
  // The full form has 38 characters with its braces; 37 drops just the closing one.
  std::string shortText = text.substr(0, 37);
  EXPECT_EQ(RaisedMessage([&] { ParseGUIDString(shortText, back); }),
            "Unable to make guid from string (" + shortText + ")");
  EXPECT_NE(RaisedMessage([&] { ParseGUIDString("{85616CBD-81BE-4430-9322-3B352E5BF97G}", back); }), "");
  // The length is right, but the last pair is "-1", which a number parser that allows a sign would
  // take.
  EXPECT_NE(RaisedMessage([&] { ParseGUIDString("{85616CBD-81BE-4430-9322-3B352E5BF9-1}", back); }), "");
  EXPECT_EQ(back, g);  // a refused text leaves the GUID alone
}

}  // namespace
}  // namespace qv
