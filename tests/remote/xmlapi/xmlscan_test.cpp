// The request scanner reads values and document types as the executor's
// reader (pugixml) does: what it decodes is what the commands get, however
// odd the spelling, and the spelling offsets of a value that ends early
// stop where its reading stopped.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "remote/xmlapi/xmlscan.h"

namespace qv {
namespace {
namespace xmlscan_test {

// The value as the executor's reader gives it, written in a document as kind.
std::string ReaderValue(TXmlValueKind kind, const std::string& raw) {
  pugi::xml_document doc;
  const std::string text = kind == TXmlValueKind::Attribute ? "<a v=\"" + raw + "\"/>"
                           : kind == TXmlValueKind::Text    ? "<a>" + raw + "</a>"
                                                            : "<a><![CDATA[" + raw + "]]></a>";
  EXPECT_TRUE(doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8)) << text;
  const pugi::xml_node a = doc.child("a");
  return kind == TXmlValueKind::Attribute ? a.attribute("v").value() : a.first_child().value();
}

TEST(XmlScanValues, ValuesDecodeAsTheReaderGivesThem) {
  using enum TXmlValueKind;
  struct TCase {
    TXmlValueKind Kind;
    std::string Raw, Decoded;
  } cases[] = {
      // Numbers past U+10FFFF are written as UTF-8 writes them; longer
      // ones wrap in 32 bits.
      {Attribute, "pw&#1114112;x", "pw\xF4\x90\x80\x80x"},
      {Text, "&#x110041;", "\xF4\x90\x81\x81"},
      {Attribute, "&#4294967361;", "A"},
      {Attribute, "&#x100000041;b", "Ab"},
      // A NUL ends the value, however it is spelled.
      {Attribute, "Zero&#0;Rest", "Zero"},
      {Text, "z&#4294967296;y", "z"},
      {Attribute, "&#x0;", ""},
      // Character data has line ends made "\n" and no references.
      {CharacterData, "a\r\nb\rc&amp;&#65;", "a\nb\nc&amp;&#65;"},
      {Text, "a\r\nb\rc&amp;&#65;", "a\nb\nc&A"},
      {Attribute, "a\r\nb\tc\nd&#9;", "a b c d\t"},
      // What the reader leaves as written.
      {Text, "&#x;&#;&#X41;&am&#12", "&#x;&#;&#X41;&am&#12"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Raw);
    EXPECT_EQ(DecodeXmlValue(c.Raw, c.Kind), c.Decoded);
    EXPECT_EQ(ReaderValue(c.Kind, c.Raw), c.Decoded);
  }
}

// Offsets of a value map to the starts of their spellings; the end of one
// that a NUL ended maps to the NUL's reference, so that what is masked up
// to there is all of it and nothing past it.
TEST(XmlScanValues, SpellingOffsetsStopWhereTheReadingStopped) {
  std::vector<size_t> offsets = {0, 2, 4};
  XmlSpellingOffsets("Ze&#x72;o&#0;Rest", TXmlValueKind::Attribute, offsets);
  EXPECT_EQ(offsets, (std::vector<size_t>{0, 2, 9}));
  offsets = {1, 2, 3};
  XmlSpellingOffsets("a\r\nb&amp;", TXmlValueKind::CharacterData, offsets);
  EXPECT_EQ(offsets, (std::vector<size_t>{1, 3, 4}));
}

struct TNone : IXmlScanVisitor {
  bool Element(std::string_view, int) override { return true; }
  bool Attribute(std::string_view, std::string_view, std::string_view, size_t) override { return true; }
  bool Text(std::string_view, size_t, bool) override { return true; }
};

// The reader skips a comment or an instruction in a document type whole,
// whatever it holds: markup there is refused, since read to the first ">"
// the rest would pass for the request's elements. Quoted, "<" is a
// literal's.
// text (ASCII) in UTF-16 or UTF-32 of the byte order given, value's code
// points put where "@" stands; with bom, a byte order mark first.
std::string Wide(const std::string& text, const std::vector<uint32_t>& value, int unit, bool big, bool bom) {
  std::string out;
  const auto put = [&](uint32_t u) {
    for (int i = 0; i < unit; ++i) out += static_cast<char>(u >> (8 * (big ? unit - 1 - i : i)));
  };
  const auto code = [&](uint32_t cp) {
    if (unit == 2 && cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  };
  if (bom) code(0xFEFF);
  for (char c : text)
    if (c == '@')
      for (uint32_t cp : value) code(cp);
    else
      code(static_cast<unsigned char>(c));
  return out;
}

// Each encoding the reader tells converts to the UTF-8 whose reading gives
// the value the reader gives of the original, made at its exact size,
// with and without a byte order mark, with a trailing part of a unit and
// a surrogate pair.
TEST(XmlScanConversion, EveryEncodingConvertsAsTheReaderReadsIt) {
  const std::vector<uint32_t> value = {'a', 0xE9, 0x20AC, 0x1F600, 'z'};
  const std::string doc = "<a v=\"@\"/>";
  std::vector<std::string> texts = {
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"a\xE9\xFFz\"/>",
      "<?xml version='1.0' encoding='latin1'?><a v=\"\xE9\"/>",
      "<?xml version='1.0' encoding='latin1'?><a v=\"" + std::string(1000, '\xE9') + "\"/>",
  };
  for (int unit : {2, 4})
    for (bool big : {false, true})
      for (bool bom : {false, true}) {
        texts.push_back(Wide(doc, value, unit, big, bom));
        texts.push_back(Wide(doc, value, unit, big, bom) + "\x01");
      }
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    pugi::xml_document original, converted;
    ASSERT_TRUE(original.load_buffer(text.data(), text.size()));
    bool isConverted = false, stopped = true;
    const std::string utf8 = XmlTextAsUtf8(text, isConverted, {}, &stopped);
    EXPECT_TRUE(isConverted);
    EXPECT_FALSE(stopped);
    // (A short one's growth from the string's own room may double.)
    if (utf8.size() > 2 * std::string().capacity()) {
      EXPECT_EQ(utf8.capacity(), utf8.size());
    }
    ASSERT_TRUE(converted.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8)) << utf8;
    EXPECT_STREQ(converted.child("a").attribute("v").value(), original.child("a").attribute("v").value());
  }
}

// A stop asked for ends a conversion midway: no text, stopped told.
TEST(XmlScanConversion, AStopEndsAConversionMidway) {
  const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a v=\"" +
                           std::string(3 * kXmlConvertLookBytes, '\xE9') + "\"/>";
  int asked = 0;
  bool converted = false, stopped = false;
  const std::string utf8 = XmlTextAsUtf8(text, converted, [&] { return ++asked == 2; }, &stopped);
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(utf8.empty());
  EXPECT_EQ(asked, 2);
}

TEST(XmlScanDocumentType, MarkupInADocumentTypeIsRefused) {
  TNone none;
  std::string error;
  EXPECT_FALSE(ScanXml("<!DOCTYPE a <!-- > <x y=' -->><r Password=\"s\"/><!-- '/> -->", none, error));
  EXPECT_EQ(error, "The document type holds markup, which a request may not have (offset 12)");
  EXPECT_FALSE(ScanXml("<!DOCTYPE a <?p > <x y='?>><r/>'/>", none, error));
  EXPECT_EQ(error, "The document type holds markup, which a request may not have (offset 12)");
  EXPECT_TRUE(ScanXml("<!DOCTYPE a SYSTEM \"<x>\"><a/>", none, error)) << error;
}

}  // namespace xmlscan_test
}  // namespace
}  // namespace qv
