#pragma once
// A request's text read once, as the XML reader will read it, before any
// document is built: what a request may cost is judged on its text, since
// the reader's tree takes many times the bytes of a text of small elements
// or attributes. The read allocates nothing per element; it hands the
// elements, attributes and texts it meets to a visitor (the executor's
// bounds, the request log's masking).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// What one read of a text meets, in document order. Offsets are those of
// the text read. A visitor that answers false ends the read.
class IXmlScanVisitor {
 public:
  // An element's start tag (its name as written); depth 1 is the root.
  virtual bool Element(std::string_view name, int depth) = 0;
  // One of the element's attributes: its name and its value as written,
  // which starts at valueAt.
  virtual bool Attribute(std::string_view element, std::string_view name, std::string_view rawValue,
                         size_t valueAt) = 0;
  // Text that is not blank between tags, as written, or character data
  // (cdata: without its markup).
  virtual bool Text(std::string_view raw, size_t at, bool cdata) = 0;

 protected:
  ~IXmlScanVisitor() = default;
};

// Reads text (UTF-8, or any encoding that keeps ASCII) as the executor's
// reader does and hands what it meets to visitor. False, with error saying
// what and where ("... (offset N)"), when the text does not read as XML:
// an attribute given twice in one element (XML allows each once; the
// reader would take both), elements nested deeper than kMaxXmlNesting, a
// mark not closed, a NUL byte, a document type with an internal subset or
// other markup in it.
// What the reader finds wrong beyond that (an end tag of another name, an
// unknown reference) it leaves to the reader. False without an error when
// the visitor ended the read.
bool ScanXml(std::string_view text, IXmlScanVisitor& visitor, std::string& error);

// What a value read is: an attribute's, an element's text (between
// tags) or character data (without its markup).
enum class TXmlValueKind { Attribute, Text, CharacterData };

// value (as written) as the reader gives it: line ends made "\n" (in an
// attribute every line end, tab and "\r\n" a blank), references replaced
// but in character data, a number as the reader takes it however large
// (in 32 bits, written as UTF-8 is, past U+10FFFF too); the value ends at
// a NUL ("&#0;") as the reader's does.
std::string DecodeXmlValue(std::string_view value, TXmlValueKind kind);
// Offsets into what DecodeXmlValue gives (sorted, ascending) made offsets
// into value: each the start of the spelling of the byte it was at, the
// decoded size where the reading of value ended. One pass, whatever their
// number.
void XmlSpellingOffsets(std::string_view value, TXmlValueKind kind, std::vector<size_t>& offsets);

// The text as UTF-8 when the reader would take it in another encoding
// (UTF-16 or UTF-32, told by a byte order mark or by how "<" is written,
// or ISO-8859-1 named in its declaration); converted: whether it was.
// The reader is then told the text is UTF-8. The converted text is made at
// its exact size and the original freed when done. stopping, when given,
// is asked once in kXmlConvertLookBytes bytes: when it answers true the
// conversion ends, with *stopped set and an empty text.
constexpr size_t kXmlConvertLookBytes = 1u << 20;
std::string XmlTextAsUtf8(std::string text, bool& converted, const std::function<bool()>& stopping = {},
                          bool* stopped = nullptr);

}  // namespace qv
