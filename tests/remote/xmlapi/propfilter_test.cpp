// The property filters of "GetRefData" over a small object with a property
// of every kind the filters compare: the tree's joins and its refusals, the
// unmasked test of each kind, the masked tests and their escapes, and a
// pattern that would backtrack for ever.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/object/classes.h"
#include "base/object/variants.h"
#include "refs/model/refprops.h"
#include "remote/xmlapi/propfilter.h"
#include "remote/xmlapi/xmlnodes.h"

namespace qv {

// The order gives the numbers: light 0, dark 1, clear 2. The filters accept either form, so the
// value "1" selects the dark probe.
QV_ENUM(TFltShade, fsLight, fsDark, fsClear)
QV_SET_NAME(TFltShades, TFltShade)

namespace {
namespace propfilter_test {

// Each property shows the field of the same name with a leading F, and has a kind of its own so
// that each comparison rule is reached. Filters find a property by name in any letter case, as the
// row with "count" shows.
class TFltProbe : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TFltProbe, tAutoCreatePersistent)
 public:
  int32_t FCount = 0;
  TFltShade FShade = fsLight;
  TDateTime FStamp;
  double FRatio = 0;
  std::string FName;
  UTF8String FUtf;
  TFltShades FShades;
  int64_t FBig = 0;
  std::u16string FWide;
  Variant FAny;

 protected:
  QV_PROPERTIES {
    QV_FIELD(Count);
    QV_FIELD(Shade);
    QV_FIELD(Stamp);
    QV_FIELD(Ratio);
    QV_FIELD(Name);
    QV_FIELD(Utf);
    QV_FIELD(Shades);
    QV_FIELD(Big);
    QV_FIELD(Wide);
    QV_FIELD(Any);
  }
};

// 2025-12-09 12:00:00.000 and the same day 18:30.
constexpr double kNoon = 46000.5;
// Half past six in the evening as a fraction of the day: 18.5 / 24 is about 0.7708.
constexpr double kEvening = 46000.0 + 18.5 / 24;

// Three probes: "Tomato soup" (7, dark, noon), "Cola 0.5" (12, clear,
// evening), "Cola 025" (0, light, the next day).
class PropFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The other fields are derived from the arguments. Count 7 gives the ratio 1.75 and the wide
    // text "w7"; count 12 gives 3 and "w2", as only the last digit is used; count 0 gives 0 and
    // "w0". The set stays empty in all probes.
    auto make = [](int32_t count, TFltShade shade, double stamp, const char* name, int64_t big) {
      auto p = std::make_unique<TFltProbe>();
      p->FCount = count;
      p->FShade = shade;
      p->FStamp = TDateTime(stamp);
      p->FRatio = count / 4.0;
      p->FName = name;
      // The three bytes are the UTF-8 byte order mark. Filters must find the name although their
      // own value comes without it.
      p->FUtf = UTF8String(std::string("\xEF\xBB\xBF") + name);
      p->FShades = TFltShades{};
      p->FBig = big;
      p->FWide = std::u16string(u"w") + char16_t(u'0' + count % 10);
      p->FAny = Variant(int32_t(count));
      return p;
    };
    // Five thousand million does not fit in 32 bits, so this probe is found only if Big is
    // compared in full width.
    Probes.push_back(make(7, fsDark, kNoon, "Tomato soup", 5000000000LL));
    Probes.push_back(make(12, fsClear, kEvening, "Cola 0.5", -1));
    Probes.push_back(make(0, fsLight, kNoon + 1, "Cola 025", 0));
  }
  // Which probes (1-based) pass the filters of a "PROPFILTERS" element.
  std::string Passing(const std::string& filters) {
    pugi::xml_document doc;
    EXPECT_TRUE(doc.load_string(filters.c_str())) << filters;
    // A null filter stands for no restriction, and the loop below then lets every probe through.
    IPropsFilterPtr filter = MakePropsFilter(doc.child("PROPFILTERS"), nullptr);
    std::string out;
    for (size_t i = 0; i < Probes.size(); ++i)
      if (!filter || filter->Match(Probes[i].get())) out += std::to_string(i + 1);
    // The numbers are strung together in ascending order: "12" means probes 1 and 2, not twelve,
    // and an empty text means that none passed.
    return out;
  }
  // Covers building the filter as well as matching it, so a case need not know at which of the two
  // the error is raised.
  std::string Failure(const std::string& filters) {
    try {
      Passing(filters);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "no failure";
  }
  static std::string One(const std::string& attrs) { return "<PROPFILTERS><PROPFILTER " + attrs + "/></PROPFILTERS>"; }
  std::vector<std::unique_ptr<TFltProbe>> Probes;
};

// The limits are worth knowing. Noon plus 0.9 seconds still matches noon, 1.2 seconds does not.
// The millisecond value is 46000.5 days times 86400000, that is 3974443200000; adding 999 still
// matches and adding 2000 does not. A ratio may differ in the eleventh decimal but not in the
// fourth.
TEST_F(PropFilterTest, UnmaskedTestsCompareEachKindByItsOwnRule) {
  struct TCase {
    const char* attrs;
    const char* passing;
  } cases[] = {
      {"Name=\"Count\" Value=\"12\"", "2"},
      {"Name=\"count\" Value=\"+7\"", "1"},
      {"Name=\"Shade\" Value=\"fsClear\"", "2"},
      {"Name=\"Shade\" Value=\"1\"", "1"},
      // A date alone is the whole day; a date-time within a second.
      {"Name=\"Stamp\" Value=\"2025-12-09\"", "12"},
      {"Name=\"Stamp\" Value=\"2025-12-09T12:00:00.900\"", "1"},
      {"Name=\"Stamp\" Value=\"2025-12-09T12:00:01.200\"", ""},
      // Milliseconds since the day zero: the instant, within a second.
      {"Name=\"Stamp\" Value=\"3974443200000\"", "1"},
      {"Name=\"Stamp\" Value=\"3974443200999\"", "1"},
      {"Name=\"Stamp\" Value=\"3974443202000\"", ""},
      {"Name=\"Ratio\" Value=\"1.75\"", "1"},
      {"Name=\"Ratio\" Value=\"3.00000000001\"", "2"},
      {"Name=\"Ratio\" Value=\"3.0001\"", ""},
      {"Name=\"Name\" Value=\"Cola 0.5\"", "2"},
      {"Name=\"Name\" Value=\"cola 0.5\"", ""},
      // UTF-8 properties carry their mark; the request's value need not.
      {"Name=\"Utf\" Value=\"Cola 025\"", "3"},
      {"Name=\"Shades\" Value=\"0\"", "123"},
      {"Name=\"Shades\" Value=\"[fsDark]\"", ""},
      {"Name=\"Big\" Value=\"5000000000\"", "1"},
      {"Name=\"Big\" Value=\"-1\"", "2"},
      {"Name=\"Wide\" Value=\"w2\"", "2"},
      {"Name=\"Any\" Value=\"0\"", "3"},
      {"Name=\"Any\" Value=\"zero\"", ""},
      // A name the class does not know passes every item; a reference
      // property's name ("-" for "^") that does not resolve passes none.
      {"Name=\"Nowhere\" Value=\"1\"", "123"},
      {"Name=\"MENU-12\" Value=\"1\"", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(Passing(One(c.attrs)), c.passing) << c.attrs;
}

// The value is turned into text first, so "^1" finds count 12 and "^-" the negative Big. A mask's
// dot stands for any character, which is why "0.5" also finds "Cola 025"; a substring is taken
// literally, so an open bracket in it is no error.
TEST_F(PropFilterTest, MaskedTestsFindAPatternInTheValueAsText) {
  struct TCase {
    const char* attrs;
    const char* passing;
  } cases[] = {
      {"Name=\"Name\" Value=\"^Cola\" Masked=\"1\"", "23"},
      {"Name=\"Name\" Value=\"0.5\" Masked=\"true\"", "23"},
      // A substring's dot is a dot, in any letter case.
      {"Name=\"Name\" Substring=\"0.5\"", "2"},
      {"Name=\"Name\" Substring=\"SOUP\"", "1"},
      {"Name=\"Name\" Substring=\"(x\"", ""},
      {"Name=\"Count\" Value=\"^1\" Masked=\"1\"", "2"},
      {"Name=\"Stamp\" Value=\"T18:30:00.000$\" Masked=\"1\"", "2"},
      {"Name=\"Wide\" Value=\"w[07]\" Masked=\"1\"", "13"},
      {"Name=\"Big\" Value=\"^-\" Masked=\"1\"", "2"},
      {"Name=\"Utf\" Substring=\"tomato\"", "1"},
  };
  for (const TCase& c : cases) EXPECT_EQ(Passing(One(c.attrs)), c.passing) << c.attrs;
}

TEST_F(PropFilterTest, ContainersJoinTheirMembers) {
  // Both conditions hold for probe 1 and neither for the others, so AND gives "1" and XOR nothing.
  const std::string both = "<PROPFILTER Name=\"Count\" Value=\"7\"/><PROPFILTER Name=\"Shade\" Value=\"fsDark\"/>";
  // One condition holds for probe 1 and the other for probe 2, so AND gives nothing, while OR and
  // XOR give "12". A Kind that is not known gives "12" as well, so it is not refused and does not
  // join by AND.
  const std::string either = "<PROPFILTER Name=\"Count\" Value=\"7\"/><PROPFILTER Name=\"Shade\" Value=\"fsClear\"/>";
  struct TCase {
    std::string filters;
    const char* passing;
  } cases[] = {
      {"<PROPFILTERS/>", "123"},
      {"<PROPFILTERS><OTHER/></PROPFILTERS>", "123"},
      // The top level joins by AND.
      {"<PROPFILTERS>" + both + "</PROPFILTERS>", "1"},
      {"<PROPFILTERS>" + either + "</PROPFILTERS>", ""},
      {"<PROPFILTERS><PROPFILTER Kind=\"or\">" + either + "</PROPFILTER></PROPFILTERS>", "12"},
      {"<PROPFILTERS><PROPFILTER Kind=\"whatever\">" + either + "</PROPFILTER></PROPFILTERS>", "12"},
      {"<PROPFILTERS><PROPFILTER Kind=\"xor\">" + both + "</PROPFILTER></PROPFILTERS>", ""},
      {"<PROPFILTERS><PROPFILTER Kind=\"XOR\">" + either + "</PROPFILTER></PROPFILTERS>", "12"},
      {"<PROPFILTERS><PROPFILTER Kind=\"AND\">" + both + "<x/></PROPFILTER></PROPFILTERS>", "1"},
      // A container without "PROPFILTER" members: AND passes all, OR none.
      {"<PROPFILTERS><PROPFILTER Kind=\"AND\"><x/></PROPFILTER></PROPFILTERS>", "123"},
      {"<PROPFILTERS><PROPFILTER Kind=\"OR\"><x/></PROPFILTER></PROPFILTERS>", ""},
      {"<PROPFILTERS><PROPFILTER Kind=\"XOR\"><x/></PROPFILTER></PROPFILTERS>", ""},
  };
  for (const TCase& c : cases) EXPECT_EQ(Passing(c.filters), c.passing) << c.filters;
}

TEST_F(PropFilterTest, BadFiltersFailWithTheirReason) {
  std::string deep;
  // Seventy levels go past the limit of 64. The innermost filter is a valid one, so depth is the
  // only reason to fail.
  for (int i = 0; i < 70; ++i) deep += "<PROPFILTER Kind=\"AND\">";
  deep += "<PROPFILTER Name=\"Count\" Value=\"1\"/>";
  for (int i = 0; i < 70; ++i) deep += "</PROPFILTER>";
  struct TCase {
    std::string filters;
    const char* failure;
  } cases[] = {
      {One("Value=\"1\""), "Attribute \"Name\" is not found"},
      {One("Name=\"Count\""), "Attribute \"Value\" is not found"},
      {One("Name=\"Shade\" Value=\"fsPurple\""), "Invalid enum value fsPurple"},
      {One("Name=\"Shades\" Value=\"x\" Masked=\"1\""), "Can't search for value by mask in [Set] type of property"},
      {One("Name=\"Name\" Value=\"(\" Masked=\"1\""), "Regular expression \"(\" error at offset 1"},
      {"<PROPFILTERS>" + deep + "</PROPFILTERS>", "nested deeper than 64 levels"},
  };
  for (const TCase& c : cases) EXPECT_NE(Failure(c.filters).find(c.failure), std::string::npos) << c.filters << ": " << Failure(c.filters);
}

TEST_F(PropFilterTest, AHostilePatternStopsAtTheMatchLimit) {
  // The alternatives overlap, so forty letters can be divided in an enormous number of ways, and
  // the closing "!" makes each of them fail at the end. The match must end in an error, not count
  // as a probe that did not pass.
  Probes[0]->FName = std::string(40, 'a') + "!";
  const std::string failure = Failure(One("Name=\"Name\" Value=\"^(a|aa|a?)+$\" Masked=\"1\""));
  EXPECT_NE(failure.find("stopped"), std::string::npos) << failure;
}

// A declared secret property (a link password, a generated password
// property) is read by no test, whatever it asks; the others as usual.
class TFltVault : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TFltVault, tAutoCreatePersistent)
 public:
  std::string FLabel, FPin;

 protected:
  QV_PROPERTIES {
    QV_FIELD(Label);
    QV_FIELD(Pin);
  }
};

TEST(PropFilterSecrets, ASecretPropertyIsReadByNoTest) {
  // The mark is set on the class's property, not on an object, and comes before the filters are
  // built.
  AddSecretProp(GetPropInfo(TFltVault::ClassInfo(), "Pin"));
  TFltVault vault;
  vault.FLabel = "door";
  vault.FPin = "4711";
  // The right value, a mask that fits and a mask that does not all give false, so the outcome
  // tells nothing about the content. The label's rows show that the rest of the object can still
  // be searched.
  const std::pair<const char*, bool> cases[] = {
      {"Name=\"Pin\" Value=\"4711\"", false},
      {"Name=\"Pin\" Value=\"^4\" Masked=\"1\"", false},
      {"Name=\"Pin\" Value=\"^9\" Masked=\"1\"", false},
      {"Name=\"pin\" Substring=\"7\"", false},
      {"Name=\"Label\" Value=\"door\"", true},
      {"Name=\"Label\" Value=\"^d\" Masked=\"1\"", true},
  };
  for (const auto& [attrs, passes] : cases) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(("<PROPFILTERS><PROPFILTER " + std::string(attrs) + "/></PROPFILTERS>").c_str()));
    // The result is used without a null check because each document here holds one PROPFILTER.
    EXPECT_EQ(MakePropsFilter(doc.child("PROPFILTERS"), nullptr)->Match(&vault), passes) << attrs;
  }
}

TEST(PropFilterRecords, UnknownKindsAndRecordsAreRefused) {
  TFltProbe probe;
  // Built by hand because XML cannot lead here: a Kind that is not known is accepted there and
  // joined. Matching must refuse a number outside the known kinds.
  tPropFilterContainer bad(7);
  EXPECT_THROW(bad.Match(&probe, nullptr), EXMLCommonError);
  tPropFilterContainer foreign(pfcAND);
  // A record of the plain base type, neither a container nor a property test. The container owns
  // it and must refuse it when matching.
  foreign.Items.push_back(std::make_unique<TPropFilterRecord>());
  try {
    foreign.Match(&probe, nullptr);
    // Without this line a match that returned normally would let the test pass unnoticed.
    ADD_FAILURE() << "no failure";
  } catch (const EXMLCommonError& e) {
    EXPECT_STREQ(e.what(), "Invalid PropFilterRecord");
  }
}

}  // namespace propfilter_test
}  // namespace
}  // namespace qv
