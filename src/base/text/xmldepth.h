#pragma once
// How deep XML from outside the program may nest: requests of the XML API,
// answers and listings of other servers. Readers that walk such a document
// one call per level refuse anything deeper before they walk it, so that a
// hostile document ends in an error, never on the end of the stack. One
// limit for all of them: a document one reader takes, the next one takes
// too.
#include <pugixml.hpp>

namespace qv {

// Levels of elements below and including the one a walk starts from.
inline constexpr int kMaxXmlNesting = 64;

// The nesting of elements under node, node's own children being level 1,
// counted without recursion; it stops counting once it passes limit (the
// answer is then limit + 1).
int XmlNesting(const pugi::xml_node& node, int limit = kMaxXmlNesting);
// Whether no element under node lies deeper than kMaxXmlNesting levels.
inline bool XmlNestingWithinLimit(const pugi::xml_node& node) { return XmlNesting(node) <= kMaxXmlNesting; }

}  // namespace qv
