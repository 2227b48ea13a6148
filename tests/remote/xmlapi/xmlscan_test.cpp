// The request scanner reads values and document types as the executor's
// reader (pugixml) does: what it decodes is what the commands get, however
// odd the spelling, and the spelling offsets of a value that ends early
// stop where its reading stopped.
#include <gtest/gtest.h>

#include <pugixml.hpp>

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
