#include "base/netstream/comprw_xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <sstream>

#include "base/errors/errors.h"

#include "base/comprw_fixtures.h"
#include "base/commalocale.h"
#include "base/xml_strict.h"

namespace qv {
namespace {

using namespace nettest;

struct TDTIntervalTag {
  static constexpr const char* Name = "TDTInterval";
};
using TTestInterval = TTaggedFloat<TDTIntervalTag>;

class TTimes : public tAutoCreatePersistent {
  QV_CLASS_INLINE(TTimes, tAutoCreatePersistent)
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

// The element as text; every document the tests see must pass a strict parser.
std::string Xml(pugi::xml_node n) {
  std::ostringstream os;
  n.print(os, "", pugi::format_raw);
  std::string error = xmltest::StrictXmlError(os.str());
  EXPECT_EQ(error, "") << os.str();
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

std::string PropName(const std::string& n) { return Bytes({int(n.size())}) + n; }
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
      {PropName("Addr.City") + Str("Rome") + Bytes({0}), "<E><Addr City=\"Rome\" /></E>"},
      {PropName("N") + Bytes({2, 0xFB}) + PropName("B") + Bytes({19, 0, 0, 0, 0, 1, 0, 0, 0}) + Bytes({0}),
       "<E N=\"-5\" B=\"4294967296\" />"},
      {PropName("T") + Bytes({9}) + PropName("F") + Bytes({8}) + PropName("I") + Bytes({7, 4}) + "clOk" + PropName("Z") +
           Bytes({13}) + PropName("Q") + Bytes({0}) + Bytes({0}),
       "<E T=\"true\" F=\"false\" I=\"clOk\" Z=\"nil\" Q=\"Null\" />"},
      {PropName("S") + Bytes({11, 1}) + "a" + Bytes({2}) + "bc" + Bytes({0, 0}), "<E S=\"[a, bc]\" />"},
      {PropName("Pic") + Bytes({10, 0, 0, 0, 0, 0}), "<E><Pic BinaryCoding=\"Base64Text\" /></E>"},
      {PropName("Pic") + Bytes({10, 3, 0, 0, 0}) + "abc" + Bytes({0}),
       "<E><Pic BinaryCoding=\"Base64Text\">YWJj</Pic></E>"},
      {PropName("L") + Bytes({1}) + Str("x") + Bytes({2, 7, 0, 0}),
       "<E><L><ListItem Value=\"x\" /><ListItem Value=\"7\" /></L></E>"},
      {PropName("U") + Bytes({20, 2, 0, 0, 0, 0xC3, 0xA9}) + PropName("W") + Bytes({18, 1, 0, 0, 0, 0xAC, 0x20}) +
           Bytes({0}),
       "<E U=\"\xC3\xA9\" W=\"\xE2\x82\xAC\" />"},
      {PropName("C") + Bytes({16, 0x10, 0x27, 0, 0, 0, 0, 0, 0}) + Bytes({0}), "<E C=\"1\" />"},
      {PropName("D") + Bytes({17, 0, 0, 0, 0, 0, 0, 4, 0x40}) + Bytes({0}), "<E D=\"1900-01-01T12:00:00\" />"},
      {PropName("D") + Bytes({17, 0, 0, 0, 0, 0, 0, 0xF0, 0x7F}) + Bytes({0}), "<E D=\"INF\" />"},
      {PropName("1bad name") + Bytes({2, 1, 0}), "<E _1bad_name=\"1\" />"},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.stream, 2), c.xml) << Hex(c.stream);
}

std::string Len32(size_t n) { return Bytes({int(n & 255), int(n >> 8 & 255), int(n >> 16 & 255), int(n >> 24)}); }
std::string Utf8Str(const std::string& s) { return Bytes({20}) + Len32(s.size()) + s; }
std::string WideStr(const std::u16string& w) {
  std::string r = Bytes({18}) + Len32(w.size());
  for (char16_t c : w) r += Bytes({c & 255, c >> 8});
  return r;
}

TEST_F(XmlOut, CharactersXmlCannotHoldUseOneReversibleEscape) {
  // The strict parser refuses what the writer used to write.
  for (const char* bad : {"<E V=\"&#01;\"/>", "<E V=\"\x01\"/>", "<E V=\"\xC3(\"/>", "<E 1a=\"1\"/>",
                          "<E><1a/></E>", "<E><-x/></E>", "<E a:b=\"1\"/>"})
    EXPECT_NE(xmltest::StrictXmlError(bad), "") << bad;
  struct Case {
    std::string value;     // in the stream
    const char* attr;      // as written
    std::string original;  // the value in UTF-8, as the escape gives it back
  } cases[] = {
      // Printer escape codes in an 8-bit text.
      {Str("\x1B" "E\x01"), "_x001B_E_x0001_", "\x1B" "E\x01"},
      {Utf8Str(std::string("a\0b", 3)), "a_x0000_b", std::string("a\0b", 3)},
      {WideStr(u"\x0007\x001F"), "_x0007__x001F_", "\x07\x1F"},
      {Utf8Str("\xEF\xBF\xBF"), "_xFFFF_", "\xEF\xBF\xBF"},  // U+FFFF
      // Bytes that are not UTF-8, byte for byte.
      {Utf8Str("\xC3(\xFF"), "_xDCC3_(_xDCFF_", "\xC3(\xFF"},
      // A text that looks like the escape keeps its look after the way back.
      {Str("a_x0041_b"), "a_x005F_x0041_b", "a_x0041_b"},
      {Str("_x12_ _xZZZZ_ _x0041"), "_x12_ _xZZZZ_ _x0041", "_x12_ _xZZZZ_ _x0041"},
      // Tab and line ends are XML characters: references keep them.
      {Str("a\tb\nc\rd"), "a&#09;b&#10;c&#13;d", "a\tb\nc\rd"},
      {Str("<&\"'>"), "&lt;&amp;&quot;'>", "<&\"'>"},
  };
  for (const Case& c : cases) {
    std::string xml = Convert(PropName("V") + c.value + Bytes({0}), 2);
    EXPECT_EQ(xml, std::string("<E V=\"") + c.attr + "\" />") << Hex(c.value);
    EXPECT_EQ(XmlUnescapeValue(xmltest::ParsedRootAttr(xml, "V")), c.original) << Hex(c.value);
  }
  // Every byte and every escape-like text goes there and back.
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  for (const std::string& t : {all, std::string("_x005F_"), std::string("__x0041__x0042_"),
                               std::string("_xDC80_\x80"), std::string("_x_x0000_"), std::string()}) {
    std::string escaped = XmlEscapeValue(t);
    EXPECT_EQ(XmlUnescapeValue(escaped), t) << Hex(t);
    pugi::xml_document doc;
    doc.append_child("E").append_attribute("V") = escaped.c_str();
    EXPECT_EQ(XmlUnescapeValue(xmltest::ParsedRootAttr(Xml(doc.first_child()), "V")), t) << Hex(t);
  }
}

TEST_F(XmlOut, NamesBecomeValidXmlNames) {
  struct Case {
    std::string name;
    const char* xml;
  } cases[] = {
      {"Caption", "<E Caption=\"1\" />"},  // valid names stay as they are
      {"Color-7.x_y", "<E><Color-7 x_y=\"1\" /></E>"},
      {"A.1B", "<E><A _1B=\"1\" /></E>"},
      {"2x.y", "<E><_2x y=\"1\" /></E>"},
      {"A..B", "<E><A B=\"1\" /></E>"},
      {"A.", "<E><A _=\"1\" /></E>"},
      {"A.^x", "<E><A _-x=\"1\" /></E>"},
      {"a:b", "<E a_b=\"1\" />"},
      {"caf\xE9", "<E caf\xC3\xA9=\"1\" />"},  // 8-bit name, UTF-8 in the document
      {"\x01x", "<E _x=\"1\" />"},
      {"-", "<E _=\"1\" />"},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(PropName(c.name) + Bytes({2, 1, 0}), 2), c.xml) << c.name;
  // The part before a caret keeps its digits inside the element's name.
  EXPECT_EQ(Convert(PropName("7C^1") + Bytes({2, 3, 0}), 2, false, true),
            "<E><Prop7C><Property Ident=\"1\" Value=\"3\" /></Prop7C></E>");
  // Class names of child items.
  std::string r = PropName("RIChildItems") + Bytes({14}) + Str("9Line") + Bytes({1}) + PropName("Qty") + Bytes({2, 2, 0}) +
                  Bytes({0, 0});
  EXPECT_EQ(Convert(r, 2), "<E><RIChildItems><_9Line Qty=\"2\" /></RIChildItems></E>");
}

// Random self-describing streams with hostile names and values: every
// document converted from them passes the strict parser (checked in Xml).
class TRandomStream {
 public:
  explicit TRandomStream(uint64_t seed) : Rnd(XorShift(seed)) {}
  std::string Properties(int depth) {
    std::string s;
    for (int n = int(Rnd() % 5); n > 0; --n) s += PropName(Text(1, 10)) + Value(depth);
    if (depth < 2 && Rnd() % 4 == 0) {
      s += PropName("RIChildItems") + Bytes({14});
      for (int n = int(Rnd() % 3); n > 0; --n) s += Str(Text(1, 8)) + Bytes({1}) + Properties(depth + 1);
      s += Bytes({0});
    }
    return s + Bytes({0});
  }

 private:
  std::string Text(size_t least, size_t most) {
    static const char pool[] = {0, 1, 8, 9, 10, 13, 0x1B, 0x1F, 0x7F, '_', 'x', '0', 'F', 'D', 'C', '<', '&',
                                '"', '.', '^', ':', '-', '7', 'a', char(0x80), char(0xC3), char(0xA9),
                                char(0xEF), char(0xBF), char(0xFF)};
    std::string r;
    for (size_t n = least + Rnd() % (most - least + 1); n > 0; --n)
      r += Rnd() % 2 ? pool[Rnd() % sizeof pool] : char(Rnd() & 255);
    return r;
  }
  std::string Value(int depth) {
    switch (Rnd() % (depth < 2 ? 8 : 6)) {
      case 0: return Str(Text(0, 12));
      case 1: return Utf8Str(Text(0, 12));
      case 2: {
        std::u16string w;
        for (int n = int(Rnd() % 6); n > 0; --n) w += char16_t(Rnd() % 3 ? Rnd() % 0x40 : Rnd() & 0xFFFF);
        return WideStr(w);
      }
      case 3: {
        std::string t = Text(0, 12);
        return Bytes({7, int(t.size())}) + t;
      }
      case 4: {
        std::string s = Bytes({11});
        for (int n = int(Rnd() % 3); n > 0; --n) s += PropName(Text(1, 6));
        return s + Bytes({0});
      }
      case 5: {
        std::string b = Text(0, 8);
        return Bytes({10}) + Len32(b.size()) + b;
      }
      case 6: {
        std::string s = Bytes({1});
        for (int n = int(Rnd() % 3); n > 0; --n) s += Value(depth + 1);
        return s + Bytes({0});
      }
      default: return Bytes({2, int(Rnd() & 255)});
    }
  }
  std::function<uint64_t()> Rnd;
};

TEST_F(XmlOut, RandomHostileStreamsGiveWellFormedDocuments) {
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    std::string s = TRandomStream(seed).Properties(0);
    for (int flags = 0; flags < 4; ++flags) {
      SCOPED_TRACE(Hex(s));
      Convert(s, 2, flags & 1, flags & 2, seed % 2);
    }
  }
}

// A collection stream of random items (each with its own properties, some
// with a collection of their own), after random properties of its own (its
// class name first, as writers write it: a name of one byte would read as
// the start of the first item).
// spans, when given, gets where each item starts and how long it is.
std::string RandomCollection(TRandomStream& random, uint64_t seed, int depth,
                             std::vector<std::pair<size_t, size_t>>* spans = nullptr) {
  std::string s = Bytes({14});
  if (seed % 5 == 0) s += PropName("ClassName") + Str("TChildCollection") + Bytes({0});
  else s += PropName("ClassName") + Str("TFoo") + random.Properties(1);  // never a name of one byte first
  for (uint64_t n = seed % 4; n > 0; --n) {
    const size_t at = s.size();
    if ((seed + n) % 3 != 0) s += Bytes({4}) + Len32(uint32_t(seed * 7919 * n));
    std::string item = random.Properties(1);
    if (depth == 0 && (seed + n) % 4 == 0) item.insert(item.size() - 1, PropName("Sub.Part") + RandomCollection(random, seed + n, 1));
    s += Bytes({1}) + item;
    if (spans) spans->emplace_back(at, s.size() - at);
  }
  return s + Bytes({0});
}

// The element converted into a tree, and with its items as text, each in
// a document of its own, and written (the text in the place of the items).
struct TBothWays {
  std::string Tree, Text, Error;
  bool AsText = false, Plain = true;
};
TBothWays ConvertBothWays(const std::string& bytes, bool caretAsPropList, bool split, bool ignoreEnums) {
  TBothWays r;
  const auto written = [](pugi::xml_node e) {
    std::ostringstream os;
    e.print(os, "", pugi::format_raw);
    return os.str();
  };
  pugi::xml_document tree;
  pugi::xml_node e = tree.append_child("E");
  e.append_attribute("Before") = "1";
  TMemoryStream ms;
  ms.WriteBuffer(bytes.data(), int32_t(bytes.size()));
  ms.SetPosition(0);
  try {
    NetStreamToXml(ms, e, 1, caretAsPropList, split, ignoreEnums);
  } catch (const ENetReadError& error) {
    r.Error = error.what();
  }
  r.Tree = written(e);
  pugi::xml_document doc;
  pugi::xml_node t = doc.append_child("E");
  t.append_attribute("Before") = "1";
  std::string items;
  try {
    r.AsText = NetBytesToXmlText(bytes, t, caretAsPropList, split, ignoreEnums, items, r.Plain);
    EXPECT_EQ(r.Error, "");
  } catch (const ENetReadError& error) {
    EXPECT_EQ(r.Error, error.what());
    EXPECT_EQ(items, "");
  }
  if (items.empty()) {
    r.Text = written(t);
    return r;
  }
  t.append_child(pugi::node_pi).set_name("items");
  r.Text = written(t);
  r.Text.replace(r.Text.find("<?items?>"), 9, items);
  return r;
}

// The items as text are the bytes pugixml writes for the same tree, and a
// stream that fails part way leaves the element as the tree conversion
// leaves it, whatever the names and values hold (control characters,
// markup, escapes, bytes that are not UTF-8, dots and carets in names, the
// same name twice), with nested collections and child items.
TEST_F(XmlOut, ItemsAsTextAreTheBytesOfTheTree) {
  int plainSeen = 0, notPlainSeen = 0;
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    TRandomStream random(seed);
    const std::string s = RandomCollection(random, seed, 0);
    for (int flags = 0; flags < 8; ++flags) {
      SCOPED_TRACE(Hex(s) + " flags " + std::to_string(flags));
      const TBothWays both = ConvertBothWays(s, flags & 1, flags & 2, flags & 4);
      EXPECT_TRUE(both.AsText);
      EXPECT_EQ(both.Text, both.Tree);
      // "plain" holds when a reader gives the same tree back.
      pugi::xml_document again;
      ASSERT_TRUE(again.load_string(both.Text.c_str()));
      std::ostringstream os;
      again.document_element().print(os, "", pugi::format_raw);
      if (both.Plain) {
        EXPECT_EQ(os.str(), both.Text);
      }
      (both.Plain ? plainSeen : notPlainSeen)++;
    }
    // Cut short: the same failure and the same element.
    for (size_t cut = 1; cut < s.size(); cut += 1 + s.size() / 16) {
      SCOPED_TRACE(Hex(s) + " cut at " + std::to_string(cut));
      const TBothWays both = ConvertBothWays(s.substr(0, cut), false, true, false);
      EXPECT_NE(both.Error, "");
      EXPECT_FALSE(both.AsText);
      EXPECT_EQ(both.Text, both.Tree);
    }
  }
  EXPECT_GT(plainSeen, 0);
  EXPECT_GT(notPlainSeen, 0);
}

// Items a writer wrote as text, taken out of the stream and handed over in
// their places, give the text of the stream that holds them: alone, side by
// side with items of the stream, the last ones too, and all of them.
TEST_F(XmlOut, ItemTextsStandInTheirPlaces) {
  int handedOver = 0;
  for (uint64_t seed = 1; seed <= 300; ++seed) {
    if (seed % 5 == 0) continue;  // child items are never written as text
    TRandomStream random(seed);
    std::vector<std::pair<size_t, size_t>> spans;
    const std::string s = RandomCollection(random, seed, 0, &spans);
    if (spans.empty()) continue;
    for (int flags = 0; flags < 8; ++flags) {
      SCOPED_TRACE(Hex(s) + " flags " + std::to_string(flags));
      const auto toText = [flags](const std::string& bytes, std::string& text, bool& plain,
                                  const TXmlItemTexts* texts = nullptr) {
        pugi::xml_document doc;
        pugi::xml_node e = doc.append_child("E");
        const bool asText = NetBytesToXmlText(bytes, e, flags & 1, flags & 2, flags & 4, text, plain, texts);
        std::ostringstream os;
        e.print(os, "", pugi::format_raw);
        return asText ? os.str() : std::string();
      };
      std::string expected;
      bool expectedPlain = true;
      const std::string head = toText(s, expected, expectedPlain);
      ASSERT_NE(head, "");
      // The items chosen by the seed's bits go to text, one by one.
      TXmlItemTexts texts;
      std::string rest = s;
      size_t removed = 0;
      for (size_t k = 0; k < spans.size(); ++k) {
        if (((seed >> k) ^ uint64_t(flags)) % 2 == 0) continue;
        const auto [at, size] = spans[k];
        std::string one;
        bool plain = true;
        toText(s.substr(0, spans[0].first) + s.substr(at, size) + Bytes({0}), one, plain);
        ASSERT_EQ(one.compare(0, 7, "<Items>"), 0) << one;
        const size_t from = texts.Text.size();
        texts.Text += one.substr(7, one.size() - 15);
        texts.Pieces.push_back({at - removed, from, texts.Text.size(), 0, plain});
        rest.erase(at - removed, size);
        removed += size;
      }
      std::string got;
      bool gotPlain = true;
      EXPECT_EQ(toText(rest, got, gotPlain, &texts), head);
      EXPECT_EQ(got, expected);
      EXPECT_EQ(gotPlain, expectedPlain);
      handedOver += texts.Pieces.size() > 0;
    }
  }
  EXPECT_GT(handedOver, 100);
}

TEST_F(XmlOut, WriterKeepsPrinterCodesInTexts) {
  TAllKinds a;
  a.Text = "\x1B@\x1D" "V\x01 total";
  a.Wide = u"\x0002\xFFFE";
  TXMLWriter w("Text,Wide");
  w.WriteObject(&a);
  pugi::xml_document doc;
  pugi::xml_node e = doc.append_child("E");
  w.WriteToXml(e, 2);
  std::string xml = Xml(e);
  EXPECT_EQ(xml, "<E Text=\"_x001B_@_x001D_V_x0001_ total\" Wide=\"_x0002__xFFFE_\" />");
  EXPECT_EQ(XmlUnescapeValue(xmltest::ParsedRootAttr(xml, "Text")), a.Text);
}

TEST_F(XmlOut, CaretNamesBecomePropertyElements) {
  std::string s = PropName("Color^7") + Bytes({2, 3, 0});
  EXPECT_EQ(Convert(s, 2, true, true), "<E><PropList><Property Name=\"Color\" Ident=\"7\" Value=\"3\" /></PropList></E>");
  EXPECT_EQ(Convert(s, 2, false, true), "<E><PropColor><Property Ident=\"7\" Value=\"3\" /></PropColor></E>");
  EXPECT_EQ(Convert(s, 2, false, false), "<E Color-7=\"3\" />");
}

TEST_F(XmlOut, Collections) {
  // A sorted collection TFoo with items 1 and 2.
  std::string s = Bytes({14}) + PropName("ClassName") + Str("TFoo") + PropName("Caption") + Str("c") + Bytes({0}) +
                  Bytes({2, 1, 1}) + PropName("Width") + Bytes({2, 5, 0}) + Bytes({2, 2, 1}) + PropName("Width") +
                  Bytes({2, 6, 0}) + Bytes({0});
  EXPECT_EQ(Convert(s, 1),
            "<E ClassName=\"TFoo\" Caption=\"c\"><Items><Item Ident=\"1\" Width=\"5\" /><Item Ident=\"2\" "
            "Width=\"6\" /></Items></E>");
  // A child collection: idents with the sign bit as the terminal flag.
  std::string c = Bytes({14}) + PropName("ClassName") + Str("TChildCollection") + Bytes({0}) +
                  Bytes({4, 0xFB, 0xFF, 0xFF, 0xFF, 1, 0}) + Bytes({2, 9, 1, 0}) + Bytes({0});
  EXPECT_EQ(Convert(c, 1),
            "<E ClassName=\"TChildCollection\"><Child ChildIdent=\"2147483643\" IsTerminal=\"false\" />"
            "<Child ChildIdent=\"9\" IsTerminal=\"true\" /></E>");
  // Child items of an item.
  std::string r = PropName("RIChildItems") + Bytes({14}) + Str("TLine") + Bytes({1}) + PropName("Qty") + Bytes({2, 2, 0}) +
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
  for (int i = 0; i < 450; ++i) s += PropName("A" + std::to_string(i)) + Bytes({2, 1});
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
  const std::string bad[] = {PropName("A"), PropName("A") + Bytes({6, 10}) + "abc", Bytes({14}) + PropName("X") + Bytes({2, 1, 0, 2, 1, 9}),
                             PropName("A") + Bytes({30, 0})};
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
TEST_F(XmlOut, FloatTextIgnoresACommaDecimalLocale) {
  localetest::TCommaLocale comma;
  if (!comma.Active()) GTEST_SKIP() << comma.Why();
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
  std::string s = PropName("X") + Bytes({5, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0x3F}) + PropName("C") +
                  Bytes({16, 0xA8, 0x61, 0, 0, 0, 0, 0, 0}) + Bytes({0});
  EXPECT_EQ(Convert(s, 2), "<E X=\"1.5\" C=\"2.5\" />");
}

}  // namespace
}  // namespace qv
