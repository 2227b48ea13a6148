#pragma once
// XML output of text layouts: a run with the report's Xml.On writes XML in
// place of printer rows. Bands become elements named after their XmlSection
// or data set, records child elements, memo lines cells or attributes; in
// table mode the output is a table of header, body and footer rows with
// alignment and cell classes. Texts and attribute values are escaped, so
// that what is written is well-formed; texts go out in UTF-8.
//
// Nothing is written unless the report is showing (stShowing) with XML on.
#include <cstdint>
#include <string>
#include <string_view>

#include "printdoc/layout/pdlayout.h"

namespace qv::printdoc {

bool XmlShowing(const TPDReport& report);
// A line to the line target and the same with CR LF to the stream target;
// while buffering, appended to the pending text.
void WriteXml(TPDReport& report, std::string_view text);
// The text in UTF-8: a text holding the UTF-8 byte-order mark loses every
// mark and is taken as it is, any other is converted from the 8-bit
// character set of the language (0 main, 1 alternative).
std::string XmlUtf8(std::string_view text, int language);
void WriteXmlText(TPDReport& report, std::string_view text, int language);
void BeginXmlBuffer(TPDReport& report);
void EndXmlBuffer(TPDReport& report);
// "<name>", or with attr "<name" left open for attributes (buffered until
// it is closed); the depth rises.
void OpenXmlTag(TPDReport& report, bool attr, const std::string& name);
// "</name>", or with attr ">" element text "</name>" ("/>" without text);
// the depth falls.
void CloseXmlTag(TPDReport& report, bool attr, const std::string& name);
// The open or close tag of a band ("" for none); count -1 stands for the
// record count of the band's data set.
std::string BandXmlTag(TPDBand& band, bool opening, int64_t count);
// A memo line as an XML cell (or attribute) of output row row.
void WriteXmlCell(TPDMemo& memo, std::string_view line, int32_t row);
// Text and attribute values for XML: the five special characters as
// entities, escape codes and other characters XML cannot hold left out.
std::string XmlEscape(std::string_view text);

}  // namespace qv::printdoc
