/*
 * Produces the XML of a report run: tags, escaped cell text and the buffering that joins pieces
 * into one output line. The state lives in the report's Xml member, and output leaves through
 * WriteXml, which drops text unless XML is on and the stage is stShowing. Tag depth and buffer
 * depth are plain counters, so each OpenXmlTag needs a CloseXmlTag with the same name and attr
 * flag. WriteXmlCell compares that depth with the band's XmlDepth to decide when a table row
 * starts or ends.
 */
#include "printdoc/layout/pdxml.h"

#include "base/lang/langconv.h"
#include "base/object/streams.h"
#include "base/object/sysutils.h"
#include "base/object/textutils.h"
#include "printdoc/output/escape.h"

namespace qv::printdoc {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string RowTag(const TPDXmlState& x) { return "r" + x.RowKind + "row"; }

const char* AlignText(TPDAlignment a) {
  switch (a) {
    case taRightJustify: return "right";
    case taCenter: return "center";
    default: return "left";
  }
}

}  // namespace

bool XmlShowing(const TPDReport& report) { return report.Xml.On && report.GetStage() == stShowing; }

void WriteXml(TPDReport& report, std::string_view text) {
  if (!XmlShowing(report) || text.empty()) return;
  TPDXmlState& x = report.Xml;
  // Buffered pieces are joined with no separator; only the final flush becomes a line in the
  // targets.
  if (x.BufferDepth > 0) {
    x.Pending.append(text);
    return;
  }
  if (x.Lines) x.Lines->Add(std::string(text));
  if (x.Stream) {
    std::string line(text);
    line += "\r\n";
    x.Stream->WriteBuffer(line.data(), int32_t(line.size()));
  }
}

// A byte order mark anywhere means the whole text is already UTF-8: the marks are cut out and the
// rest is copied unconverted. Without one the text is converted, language 1 choosing the
// alternative charset.
std::string XmlUtf8(std::string_view text, int language) {
  if (text.find(kBom) == std::string_view::npos) return CharsetToUtf8(text, language == 1);
  std::string out;
  out.reserve(text.size());
  for (size_t p = 0;;) {
    size_t q = text.find(kBom, p);
    out.append(text.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p));
    if (q == std::string_view::npos) break;
    p = q + kBom.size();
  }
  return out;
}

void WriteXmlText(TPDReport& report, std::string_view text, int language) {
  WriteXml(report, XmlUtf8(text, language));
}

void BeginXmlBuffer(TPDReport& report) {
  TPDXmlState& x = report.Xml;
  // Buffers nest: only the outermost start empties Pending, so an inner one appends to what is
  // already collected.
  if (x.BufferDepth++ == 0) x.Pending.clear();
}

void EndXmlBuffer(TPDReport& report) {
  TPDXmlState& x = report.Xml;
  if (x.BufferDepth <= 0) return;
  if (--x.BufferDepth > 0) return;
  // BufferDepth is 0 by now, so WriteXml sends the text to the targets instead of collecting it
  // again.
  std::string text = std::move(x.Pending);
  x.Pending.clear();
  WriteXml(report, text);
}

void OpenXmlTag(TPDReport& report, bool attr, const std::string& name) {
  TPDXmlState& x = report.Xml;
  x.ElementText.clear();
  // With attr the start tag stays unfinished so that cells can append attributes; CloseXmlTag
  // completes it.
  if (attr) {
    BeginXmlBuffer(report);
    WriteXml(report, "<" + name);
    x.AttrOpen = true;
  } else {
    WriteXml(report, "<" + name + ">");
  }
  ++x.Depth;
}

void CloseXmlTag(TPDReport& report, bool attr, const std::string& name) {
  TPDXmlState& x = report.Xml;
  if (attr && x.AttrOpen) {
    // The element text is already UTF-8.
    WriteXml(report, x.ElementText.empty() ? std::string("/>") : ">" + x.ElementText + "</" + name + ">");
    x.AttrOpen = false;
  } else {
    // An element whose attributes a nested band closed ends like any other.
    WriteXml(report, "</" + name + ">");
  }
  // Comes after the end tag is written, so that start tag, attributes and end tag leave as one
  // line.
  if (attr) EndXmlBuffer(report);
  x.ElementText.clear();
  if (x.Depth > 0) --x.Depth;
}

// Returns an empty string when the band gets no tag. Since that depends on the count, the opening
// and closing calls need the same one; -1 takes the data set's record count. For example, data set
// name "Virtual[Orders]" with no FXmlSection and count 3 gives the element Orders with a count
// attribute of 3.
std::string BandXmlTag(TPDBand& band, bool opening, int64_t count) {
  TPDDataSet* ds = band.DataSet();
  if (count == -1) count = ds ? ds->RecCount() : 0;
  std::string name = band.FXmlSection;
  if (name == "-") {
    if (count <= 1) return std::string();
    name.clear();
  }
  if (name.empty()) {
    std::string dsName = band.GetDataSetName();
    if (dsName.find("Virtual") != std::string::npos) {
      size_t open = dsName.find('['), close = dsName.find(']');
      if (open != std::string::npos && close != std::string::npos && close > open)
        dsName = dsName.substr(open + 1, close - open - 1);
    }
    if (!dsName.empty()) {
      if (SameText(dsName, band.FChildXMLTag) && count <= 1) return std::string();
      name = dsName;
    } else {
      name = band.GetName();
    }
  }
  std::string tag = opening ? "<" : "</";
  tag += name;
  if (opening && ds && count > 0) tag += " count = \"" + std::to_string(count) + "\"";
  tag += ">";
  return tag;
}

// Works byte by byte: bytes from 0x80 up pass through, so XmlUtf8 can still find a mark and
// convert afterwards. The unsigned cast keeps such bytes from counting as control characters where
// char is signed.
std::string XmlEscape(std::string_view text) {
  std::string plain = RemoveEscapes(text);
  std::string out;
  out.reserve(plain.size() + 8);
  for (char c : plain) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        // Control characters other than tab, line feed and carriage return
        // cannot stand in an XML document.
        if (uint8_t(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out.push_back(c);
    }
  }
  return out;
}

void WriteXmlCell(TPDMemo& memo, std::string_view line, int32_t row) {
  TPDReport* report = memo.Report();
  TPDBand* band = memo.Band();
  if (!report || !band || !XmlShowing(*report)) return;
  TPDXmlState& x = report->Xml;
  if (x.TableMode) {
    // With XmlDepth 1 and a row open at depth 2, a cell on a new row closes back to 1 and opens to
    // 2; later cells of that row find depth 2 and open nothing. RowKind must not change while a
    // row is open, because the end tag is rebuilt from it.
    if (row != x.LastRow) {
      if (x.Depth > band->XmlDepth) CloseXmlTag(*report, false, RowTag(x));
      x.LastRow = row;
    }
    if (x.Depth == band->XmlDepth) OpenXmlTag(*report, false, RowTag(x));
  }
  const std::string tag = memo.FXmlTag.empty() ? "r" + x.RowKind + "col" : memo.FXmlTag;
  if (line.find("<" + tag) != std::string_view::npos) {
    // The line is its own markup.
    WriteXmlText(*report, line, 0);
    return;
  }
  std::string attrs;
  const std::string cls = memo.FXmlClass.empty() ? (x.TableMode ? x.CellClass : std::string()) : memo.FXmlClass;
  if (x.TableMode) attrs += std::string(" align = \"") + AlignText(memo.FAlignment) + "\"";
  if (!cls.empty()) attrs += " class = \"" + XmlEscape(cls) + "\"";
  if (!memo.FXmlAttr.empty()) attrs += " " + memo.FXmlAttr;
  const std::string text = XmlUtf8(XmlEscape(Trim(line)), memo.FAltLang ? 1 : 0);
  if (band->FIsChildMemoXMLAttributes) {
    // The value is kept for CloseXmlTag, which writes it as the element's content.
    if (SameText(memo.FXmlAttr, "Text")) {
      x.ElementText = text;
      attrs.clear();
    }
    if (x.AttrOpen) {
      std::string name = attrs.empty() ? " " + (memo.FXmlTag.empty() ? memo.GetName() : memo.FXmlTag) : attrs;
      WriteXml(*report, name + "=\"" + text + "\"");
    }
    return;
  }
  WriteXml(*report, "<" + tag + attrs + ">" + text + "</" + tag + ">");
}

}  // namespace qv::printdoc
