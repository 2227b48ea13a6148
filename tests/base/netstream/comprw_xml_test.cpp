#include "base/netstream/comprw_xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <sstream>

#include "base/errors/errors.h"

#include "base/comprw_fixtures.h"

namespace qv {
namespace {

using namespace nettest;

struct TDTIntervalTag {
  static constexpr const char* Name = "TDTInterval";
};
using TTestInterval = TTaggedFloat<TDTIntervalTag>;

class TTimes : public tAutoCreatePersistent {
  QV_CLASS(TTimes, tAutoCreatePersistent)
 public:
  TTimes() = default;
  TDateTime When;
  TTestInterval Span;

 private:
  QV_PROPERTIES {
    QV_PROP(When, When, When);
    QV_PROP(Span, Span, Span);
  }
};

std::string Xml(pugi::xml_node n) {
  std::ostringstream os;
  n.print(os, "", pugi::format_raw);
  // Written as " />" in the expectations for readability.
  std::string r = os.str();
  for (size_t p = r.find("/>"); p != std::string::npos; p = r.find("/>", p + 3))
    if (p > 0 && r[p - 1] != ' ') r.insert(p++, " ");
  return r;
}

// Converts a hand-made self-describing stream.
std::string Convert(const std::string& bytes, int mode, bool caretAsPropList = false, bool split = false,
                    bool ignoreEnums = false) {
  TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), int32_t(bytes.size()));
  ms.SetPosition(0);
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("E");
  NetStreamToXml(ms, e, mode, caretAsPropList, split, ignoreEnums);
  return Xml(e);
}

std::string Name(const std::string& n) { return Bytes({int(n.size())}) + n; }
std::string Str(const std::string& s) { return Bytes({6, int(s.size())}) + s; }

class XmlOut : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestClasses(); }
};

TEST_F(XmlOut, ValuesBecomeAttributesAndElements) {
  struct Case {
    std::string stream;
    const char* xml;
  } cases[] = {
      {Name("Addr.City") + Str("Rome") + Bytes({0}), "<E><Addr City=\"Rome\" /></E>"},
      {Name("N") + Bytes({2, 0xFB}) + Name("B") + Bytes({19, 0, 0, 0, 0, 1, 0, 0, 0}) + Bytes({0}),
       "<E N=\"-5\" B=\"4294967296\" />"},
      {Name("T") + Bytes({9}) + Name("F") + Bytes({8}) + Name("I") + Bytes({7, 4}) + "clOk" + Name("Z") +
           Bytes({13}) + Name("Q") + Bytes({0}) + Bytes({0}),
       "<E T=\"true\" F=\"false\" I=\"clOk\" Z=\"nil\" Q=\"Null\" />"},
      {Name("S") + Bytes({11, 1}) + "a" + Bytes({2}) + "bc" + Bytes({0, 0}), "<E S=\"[a, bc]\" />"},
      {Name("Pic") + Bytes({10, 0, 0, 0, 0, 0}), "<E><Pic BinaryCoding=\"Base64Text\" /></E>"},
      {Name("Pic") + Bytes({10, 3, 0, 0, 0}) + "abc" + Bytes({0}),
       "<E><Pic BinaryCoding=\"Base64Text\">YWJj</Pic></E>"},
      {Name("L") + Bytes({1}) + Str("x") + Bytes({2, 7, 0, 0}),
       "<E><L><ListItem Value=\"x\" /><ListItem Value=\"7\" /></L></E>"},
      {Name("U") + Bytes({20, 2, 0, 0, 0, 0xC3, 0xA9}) + Name("W") + Bytes({18, 1, 0, 0, 0, 0xAC, 0x20}) +
           Bytes({0}),
       "<E U=\"\xC3\xA9\" W=\"\xE2\x82\xAC\" />"},
      {Name("C") + Bytes({16, 0x10, 0x27, 0, 0, 0, 0, 0, 0}) + Bytes({0}), "<E C=\"1\" />"},
      {Name("D") + Bytes({17, 0, 0, 0, 0, 0, 0, 4, 0x40}) + Bytes({0}), "<E D=\"1900-01-01T12:00:00\" />"},
      {Name("D") + Bytes({17, 0, 0, 0, 0, 0, 0, 0xF0, 0x7F}) + Bytes({0}), "<E D=\"INF\" />"},
      {Name("1bad name") + Bytes({2, 1, 0}), "<E 1bad_name=\"1\" />"},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.stream, 2), c.xml) << Hex(c.stream);
}

TEST_F(XmlOut, CaretNamesBecomePropertyElements) {
  std::string s = Name("Color^7") + Bytes({2, 3, 0});
  EXPECT_EQ(Convert(s, 2, true, true), "<E><PropList><Property Name=\"Color\" Ident=\"7\" Value=\"3\" /></PropList></E>");
  EXPECT_EQ(Convert(s, 2, false, true), "<E><PropColor><Property Ident=\"7\" Value=\"3\" /></PropColor></E>");
  EXPECT_EQ(Convert(s, 2, false, false), "<E Color-7=\"3\" />");
}

TEST_F(XmlOut, Collections) {
  // A sorted collection TFoo with items 1 and 2.
  std::string s = Bytes({14}) + Name("ClassName") + Str("TFoo") + Name("Caption") + Str("c") + Bytes({0}) +
                  Bytes({2, 1, 1}) + Name("Width") + Bytes({2, 5, 0}) + Bytes({2, 2, 1}) + Name("Width") +
                  Bytes({2, 6, 0}) + Bytes({0});
  EXPECT_EQ(Convert(s, 1),
            "<E ClassName=\"TFoo\" Caption=\"c\"><Items><Item Ident=\"1\" Width=\"5\" /><Item Ident=\"2\" "
            "Width=\"6\" /></Items></E>");
  // A child collection: idents with the sign bit as the terminal flag.
  std::string c = Bytes({14}) + Name("ClassName") + Str("TChildCollection") + Bytes({0}) +
                  Bytes({4, 0xFB, 0xFF, 0xFF, 0xFF, 1, 0}) + Bytes({2, 9, 1, 0}) + Bytes({0});
  EXPECT_EQ(Convert(c, 1),
            "<E ClassName=\"TChildCollection\"><Child ChildIdent=\"2147483643\" IsTerminal=\"false\" />"
            "<Child ChildIdent=\"9\" IsTerminal=\"true\" /></E>");
  // Child items of an item.
  std::string r = Name("RIChildItems") + Bytes({14}) + Str("TLine") + Bytes({1}) + Name("Qty") + Bytes({2, 2, 0}) +
                  Bytes({0, 0});
  EXPECT_EQ(Convert(r, 2), "<E><RIChildItems><TLine Qty=\"2\" /></RIChildItems></E>");
}

TEST_F(XmlOut, WriterProducesTheXmlForm) {
  TAllKinds a;
  a.Flag = true;
  a.Colors = TTestColors{tcRed, tcBlue};
  a.Color = tcGreen;
  a.Real = 0.1;
  a.GetFont()->Name = "Arial";
  a.Text = "caf\xE9";  // 8-bit text, converted to UTF-8
  {
    TXMLWriter w("Flag,Colors,Color,Real,Font.Name,Text,ReadOnly");
    w.WriteObject(&a);
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("E");
    w.WriteToXml(e, TXMLWriter::RootKind(&a));
    EXPECT_EQ(Xml(e),
              "<E Color=\"tcGreen\" Flag=\"true\" Colors=\"[tcRed, tcBlue]\" Real=\"0.1\" Text=\"caf\xC3\xA9\" "
              "ReadOnly=\"42\"><Font Name=\"Arial\" /></E>");
  }
  {
    TXMLWriter w("Flag,Colors,Color");
    w.IgnoreEnums = true;
    w.WriteObject(&a);
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("E");
    w.WriteToXml(e, 2);
    EXPECT_EQ(Xml(e), "<E Color=\"1\" Flag=\"1\" Colors=\"5\" />");
  }
  TTimes t;
  t.When = 1.5;
  t.Span = 1.5;
  TXMLWriter w("*");
  w.WriteObject(&t);
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("E");
  w.WriteToXml(e, 2);
  EXPECT_EQ(Xml(e), "<E When=\"129600000\" Span=\"P1DT12H0M0S\" />");
}

TEST_F(XmlOut, ProgressIsReportedEvery200Values) {
  std::string s;
  for (int i = 0; i < 450; ++i) s += Name("A" + std::to_string(i)) + Bytes({2, 1});
  s += Bytes({0});
  std::vector<int> calls;
  SetXmlProgressProc([&](int hundreds) { calls.push_back(hundreds); });
  Convert(s, 2);
  SetXmlProgressProc(nullptr);
  EXPECT_EQ(calls, (std::vector<int>{2, 4}));
}

// A writer whose objects have child items (as the reference XML writer's do).
class TChildXmlWriter : public TXMLWriter {
 public:
  using TXMLWriter::TXMLWriter;
  std::vector<TPersistent*> Children;

 protected:
  void GetChildItems(TObject* obj, std::vector<TPersistent*>& list) override {
    if (dynamic_cast<TTimes*>(obj)) list = Children;
  }
};

TEST_F(XmlOut, ChildItemsAndTheirClassFilter) {
  TTimes t;
  TFoo a, b;
  a.Width = 1;
  b.Width = 2;
  TTestFont f;
  f.Size = 9;
  for (const char* mask : {"When,RIChildItems", "When,RIChildItems.TFoo(*)"}) {
    TChildXmlWriter w(mask);
    w.Children = {&a, &f, &b};
    w.WriteObject(&t);
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("E");
    w.WriteToXml(e, 2);
    if (std::string(mask) == "When,RIChildItems")
      EXPECT_EQ(Xml(e),
                "<E When=\"0\"><RIChildItems><TFoo Width=\"1\" /><TTestFont Size=\"9\" Name=\"\" Color=\"tcRed\" />"
                "<TFoo Width=\"2\" /></RIChildItems></E>");
    else
      EXPECT_EQ(Xml(e), "<E When=\"0\"><RIChildItems><TFoo Width=\"1\" /><TFoo Width=\"2\" /></RIChildItems></E>");
  }
}

TEST_F(XmlOut, FloatAndDurationTexts) {
  EXPECT_EQ(XmlFloatText(3.14), "3.14");
  EXPECT_EQ(XmlFloatText(0.1 + 0.2), "0.3");
  EXPECT_EQ(XmlFloatText(-2.5), "-2.5");
  EXPECT_EQ(XmlFloatText(1e20), "1E20");
  EXPECT_EQ(XmlFloatText(1.5e-7), "1.5E-7");
  EXPECT_EQ(NetDurationText(1.5), "P1DT12H0M0S");
  EXPECT_EQ(NetDurationText(0.25), "PT6H0M0S");
  EXPECT_EQ(NetDurationText(-0.5), "-PT12H0M0S");
}

TEST_F(XmlOut, MalformedStreamsFailWithReadError) {
  const std::string bad[] = {Name("A"), Name("A") + Bytes({6, 10}) + "abc", Bytes({14}) + Name("X") + Bytes({2, 1, 0, 2, 1, 9}),
                             Name("A") + Bytes({30, 0})};
  for (const std::string& s : bad) EXPECT_THROW(Convert(s, s[0] == 14 ? 1 : 2), ENetReadError) << Hex(s);
}


std::vector<std::pair<int, std::string>> gXmlLogLines;
void CollectXmlLog(int code, const std::string& text) { gXmlLogLines.emplace_back(code, text); }

TEST_F(XmlOut, OutOfRangeEnumFailsUnlessEnumsAreIgnored) {
  TTestFont f;
  f.Color = TTestColor(7);
  gXmlLogLines.clear();
  SetNetLogProc(CollectXmlLog);
  {
    TXMLWriter w("Color");
    try {
      w.WriteObject(&f);
      ADD_FAILURE() << "an enumeration value without a name was written";
    } catch (const std::exception& e) {
      std::vector<int> chain = CodedErrorChain(e);
      EXPECT_NE(std::find(chain.begin(), chain.end(), 322), chain.end());
    }
  }
  EXPECT_TRUE(gXmlLogLines.empty());
  {
    TXMLWriter w("Color");
    w.IgnoreEnums = true;
    EXPECT_NO_THROW(w.WriteObject(&f));
    pugi::xml_document doc;
    pugi::xml_node e = doc.append_child("E");
    w.WriteToXml(e, 2);
    EXPECT_EQ(Xml(e), "<E Color=\"7\" />");
  }
  SetNetLogProc(nullptr);
  ASSERT_EQ(gXmlLogLines.size(), 1u);
  EXPECT_EQ(gXmlLogLines[0].first, 322);
  EXPECT_EQ(gXmlLogLines[0].second, "Bad enum TTestColor value 7, property TTestFont.Color writing");
}

// Restores the C library's locale on scope exit.
struct TLocaleGuard {
  std::string saved = std::setlocale(LC_ALL, nullptr);
  ~TLocaleGuard() { std::setlocale(LC_ALL, saved.c_str()); }
};

TEST_F(XmlOut, FloatTextIgnoresACommaDecimalLocale) {
  TLocaleGuard guard;
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "ru_RU.UTF-8"};
  bool set = false;
  for (const char* n : names) set = set || std::setlocale(LC_ALL, n) != nullptr;
  if (!set || std::localeconv()->decimal_point[0] != ',') GTEST_SKIP() << "no comma-decimal locale installed";
  EXPECT_EQ(XmlFloatText(1.5), "1.5");
  TAllKinds a;
  a.Real = 1.5;
  a.Single = 2.25f;
  TXMLWriter w("Real,Single");
  w.WriteObject(&a);
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("E");
  w.WriteToXml(e, 2);
  EXPECT_EQ(Xml(e), "<E Real=\"1.5\" Single=\"2.25\" />");
  // A hand-made stream: Extended 1.5 and Currency 2.5.
  std::string s = Name("X") + Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}) + Name("C") +
                  Bytes({16, 0xA8, 0x61, 0, 0, 0, 0, 0, 0}) + Bytes({0});
  EXPECT_EQ(Convert(s, 2), "<E X=\"1.5\" C=\"2.5\" />");
}

}  // namespace
}  // namespace qv
