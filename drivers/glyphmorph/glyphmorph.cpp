// libGlyphmorph.so: the converter of XML print documents into the print
// engine's printer text (docs/drivers.md, "The XML print documents").
//
//   <Document>
//     <Line>Table 7 <B>bold</B> <W>wide</W> <H>tall</H> <Big>both</Big></Line>
//     <Line/>
//     <Cut/>
//   </Document>
//
// Every "Line" ends with CR LF; "B", "W", "H" and "Big" switch bold, double
// width, double height or both on and off around their text, and nest;
// "Cut" cuts the paper. The codes are those of the escape table: "escape.dat"
// (else "escape.txt") beside the library, else the program's defaults. Any
// other element, marks nested more than 64 deep, or a text that is no XML
// document, fails the conversion.
#include <dlfcn.h>

#include <pugixml.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "devices/drvabi.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr char kEsc = 27;
// The deepest nesting of marks in a line: a document comes from outside and
// its marks are read one within the other.
constexpr int kMaxMarkDepth = 64;

// The codes of the names the converter writes.
struct TCodes {
  std::map<std::string, int> ByName{{"W1", 65}, {"W2", 66}, {"H1", 67},     {"H2", 68},
                                    {"Cut", 71}, {"BoldOn", 78}, {"BoldOff", 79}};
  std::string Of(const std::string& name) const { return std::string{kEsc, static_cast<char>(ByName.at(name))}; }
};

std::string LibraryFolder() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Lines "Name = #<decimal code> ; comment" of the escape table.
TCodes LoadCodes() {
  TCodes codes;
  const std::string folder = LibraryFolder();
  std::ifstream in(folder + "/escape.dat");
  if (!in) in.open(folder + "/escape.txt");
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('='), hash = line.find('#'), end = line.find(';');
    if (eq == std::string::npos || hash == std::string::npos || end == std::string::npos || hash < eq || end < hash)
      continue;
    const std::string name = Trim(line.substr(0, eq));
    char* stop = nullptr;
    const std::string number = Trim(line.substr(hash + 1, end - hash - 1));
    long code = std::strtol(number.c_str(), &stop, 10);
    if (number.empty() || *stop || code < 1 || code > 255) continue;
    if (auto it = codes.ByName.find(name); it != codes.ByName.end()) it->second = static_cast<int>(code);
  }
  return codes;
}

bool Is(const pugi::xml_node& n, const char* name) { return std::strcmp(n.name(), name) == 0; }

// The text of a line's content; false on an element the vocabulary lacks
// or on marks nested deeper than kMaxMarkDepth.
bool PutInline(const pugi::xml_node& parent, const TCodes& codes, std::string& out, int depth = 0) {
  if (depth > kMaxMarkDepth) return false;
  for (pugi::xml_node n : parent.children()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) {
      out += n.value();
      continue;
    }
    if (n.type() != pugi::node_element) continue;
    const char* on = nullptr;
    const char* off = nullptr;
    if (Is(n, "B")) on = "BoldOn", off = "BoldOff";
    else if (Is(n, "W")) on = "W1", off = "W2";
    else if (Is(n, "H")) on = "H1", off = "H2";
    else if (!Is(n, "Big")) return false;
    if (on) {
      out += codes.Of(on);
    } else {
      out += codes.Of("W1") + codes.Of("H1");
    }
    if (!PutInline(n, codes, out, depth + 1)) return false;
    if (off) {
      out += codes.Of(off);
    } else {
      out += codes.Of("H2") + codes.Of("W2");
    }
  }
  return true;
}

bool Convert(const char* xml, std::string& out) {
  pugi::xml_document doc;
  // Spaces between the marks of a line are text.
  if (!xml || !doc.load_string(xml, pugi::parse_default | pugi::parse_ws_pcdata) || !doc.document_element())
    return false;
  const TCodes codes = LoadCodes();
  for (pugi::xml_node n : doc.document_element().children()) {
    if (n.type() != pugi::node_element) continue;
    if (Is(n, "Line")) {
      if (!PutInline(n, codes, out)) return false;
      out += "\r\n";
    } else if (Is(n, "Cut")) {
      out += codes.Of("Cut");
    } else {
      return false;
    }
  }
  return true;
}

bool Hand(const std::string& text, char** memory, int32_t* size) {
  if (!memory || !size) return false;
  *memory = nullptr;
  *size = 0;
  if (text.size() > INT32_MAX) return false;
  if (text.empty()) return true;
  *memory = static_cast<char*>(std::malloc(text.size()));
  if (!*memory) return false;
  std::memcpy(*memory, text.data(), text.size());
  *size = static_cast<int32_t>(text.size());
  return true;
}

}  // namespace

#ifndef GLYPHMORPH_OLD
// The charset of the printer text: only 0 (the document's UTF-8) is known.
EXPORT void SetXMLToPRNCharset(int32_t charset) { (void)charset; }
#endif

EXPORT int32_t ConvertXMLToPRN(const char* xml, char** memory, int32_t* size) {
  try {
    std::string out;
    return Convert(xml, out) && Hand(out, memory, size) ? 1 : 0;
  } catch (...) {  // catch-all: no throw
    return 0;
  }
}

// Printer text back into the vocabulary: lines, the bold and size codes
// dropped, a cut kept.
EXPORT int32_t ConvertPRNToXML(const char* text, int32_t length, char** memory, int32_t* size) {
  try {
    if (!text || length < 0) return 0;
    const TCodes codes = LoadCodes();
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Document");
    std::string line;
    auto flush = [&] {
      root.append_child("Line").text().set(line.c_str());
      line.clear();
    };
    for (int32_t i = 0; i < length; ++i) {
      char c = text[i];
      if (c == kEsc && i + 1 < length) {
        if (static_cast<unsigned char>(text[++i]) == codes.ByName.at("Cut")) {
          if (!line.empty()) flush();
          root.append_child("Cut");
        }
      } else if (c == '\r' && i + 1 < length && text[i + 1] == '\n') {
        ++i;
        flush();
      } else {
        line += c;
      }
    }
    if (!line.empty()) flush();
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw);
    return Hand(out.str(), memory, size) ? 1 : 0;
  } catch (...) {  // catch-all: no throw
    return 0;
  }
}
