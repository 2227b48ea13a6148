// The nesting of XML from outside, counted without recursion: what every
// reader that walks such a document checks first.
#include <gtest/gtest.h>

#include <string>

#include "base/text/xmldepth.h"

namespace qv {
namespace {

std::string Nested(int levels) {
  std::string xml;
  for (int i = 0; i < levels; ++i) xml += "<a>";
  for (int i = 0; i < levels; ++i) xml += "</a>";
  return xml;
}

TEST(XmlDepth, TheDeepestElementCountsTextAndSiblingsDoNot) {
  const std::pair<std::string, int> cases[] = {
      {"<r/>", 1},
      {"<r>text</r>", 1},
      {"<r><a/><b><c/></b><d/></r>", 3},
      {"<r><a><b/></a>tail<c/><!-- x --></r>", 3},
      {"<?xml version=\"1.0\"?><r><a/></r>", 2},
      {"<r>" + Nested(63) + "</r>", 64},
      {"<r><x/>" + Nested(10) + "<y><z/></y></r>", 11},
  };
  for (const auto& [xml, depth] : cases) {
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(xml.c_str())) << xml;
    EXPECT_EQ(XmlNesting(doc), depth) << xml;
    EXPECT_EQ(XmlNestingWithinLimit(doc), depth <= kMaxXmlNesting) << xml;
  }
  // Counted below a node, not from the document.
  pugi::xml_document doc;
  doc.load_string("<r><a><b/></a></r>");
  EXPECT_EQ(XmlNesting(doc.child("r")), 2);
  EXPECT_EQ(XmlNesting(pugi::xml_node()), 0);
}

// A document far deeper than any stack stops the count at the limit.
TEST(XmlDepth, AHundredThousandLevelsStopTheCountPastTheLimit) {
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(Nested(100000).c_str()));
  EXPECT_EQ(XmlNesting(doc), kMaxXmlNesting + 1);
  EXPECT_FALSE(XmlNestingWithinLimit(doc));
  EXPECT_EQ(XmlNesting(doc, 1000), 1001);
}

}  // namespace
}  // namespace qv
