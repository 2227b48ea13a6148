// libFuzzer target of the XML request scanner (ScanXml and the decoding of
// what it hands out) against the readers beside it: a request the scanner
// refuses is never run, and one it reads otherwise than the executor's
// reader (pugixml) may keep a secret out of the request log's masking or
// cost more than its bound counted. For each input, read as the executor
// reads it (XmlTextAsUtf8 first):
//  - a text libxml2 reads as well-formed (strict: no network, no entity
//    expansion, no DTD loaded) is accepted by the scanner, unless its
//    elements nest deeper than the program takes or it has an internal DTD
//    subset, which requests may not have;
//  - a text the scanner accepts and pugixml reads (parse_default,
//    encoding_utf8, as the executor calls it) gives, in order, the
//    elements (name, depth), attributes (name, value as DecodeXmlValue
//    gives it) and texts (decoded, at the same offsets) of pugixml's
//    document;
//  - XmlSpellingOffsets maps offsets of every decoded value to the starts
//    of their spellings in the raw value, in order and within it;
//  - an attribute given twice in an element is reported exactly when
//    libxml2 reports one (as the first thing wrong, or the only), and the
//    element holds it twice in pugixml's document;
//  - a visitor that ends the read (as the executor's bound of nodes does)
//    ends it there, without an error.
// Inputs whose first byte is even are spelled with tokens (bytes 1 to 31
// other than blanks stand for pieces of requests and markup), so that the
// runs of a few seconds reach the markup that matters without a corpus.
//
//   cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DQV_BUILD_FUZZ=ON
//   ninja -C build-fuzz fuzz_xmlscan && build-fuzz/tests/fuzz/fuzz_xmlscan -max_total_time=60
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "base/text/xmldepth.h"
#include "remote/xmlapi/xmlscan.h"

namespace {

using qv::TXmlValueKind;

// What the bytes of a token-spelled input stand for (none: the byte
// itself).
const char* Token(unsigned char c) {
  static const char* const kTokens[32] = {
      nullptr,
      "<QV7Query>",
      "</QV7Query>",
      "<QV7Command CMD=\"Do\" ",
      "/>",
      "<QV7Command2 ",
      "Password=\"",
      "<!--",
      "-->",
      nullptr,  // tab
      nullptr,  // line feed
      "<![CDATA[",
      "]]>",
      nullptr,  // carriage return
      "<!DOCTYPE QV7Query ",
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
      "&#x",
      "&#",
      "&amp;",
      "&lt;",
      "&quot;",
      "&apos;",
      "\r\n",
      "SYSTEM \"q.dtd\"",
      "<?pi ",
      "?>",
      "</",
      "xmlns:a=\"",
      "\xC3\xA9",
      "4294967296;",
      "\xEF\xBB\xBF",
      // Sixteen attributes: one more, and the element has more than the
      // scanner compares pair by pair.
      " a0='' a1='' a2='' a3='' a4='' a5='' a6='' a7='' a8='' a9='' aa='' ab='' ac='' ad='' ae='' af='' ",
  };
  return c < 32 ? kTokens[c] : nullptr;
}

std::string InputText(const uint8_t* data, size_t size) {
  if (size == 0) return {};
  if (data[0] & 1) return std::string(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text;
  for (size_t i = 1; i < size; ++i) {
    const char* token = Token(data[i]);
    if (token)
      text += token;
    else
      text += static_cast<char>(data[i]);
  }
  return text;
}

[[noreturn]] void Fail(const std::string& why, const std::string& text) {
  std::fprintf(stderr, "%s\n---- text (%zu bytes):\n", why.c_str(), text.size());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fprintf(stderr, "\n----\n");
  std::abort();
}

// One thing read: an element (name, depth), an attribute (name, value) or a
// text (value, offset; cdata: character data).
struct TItem {
  char Kind = 0;
  int Depth = 0;
  std::string Name, Value;
  ptrdiff_t At = -1;
  bool operator==(const TItem&) const = default;
};

std::string Describe(const TItem& item) {
  std::string s(1, item.Kind);
  s += " depth " + std::to_string(item.Depth) + " at " + std::to_string(item.At) + " [" + item.Name + "] [";
  for (char c : item.Value) {
    if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) >= 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      s += hex;
    } else {
      s += c;
    }
  }
  return s + "]";
}

// What the scanner hands out, decoded as its callers decode it; checks on
// the way that each raw value is the text's at its offset, and that its
// spelling offsets hold.
class TRecorder : public qv::IXmlScanVisitor {
 public:
  explicit TRecorder(const std::string& text, size_t limit = SIZE_MAX) : FText(text), FLimit(limit) {}
  std::vector<TItem> Items;

  bool Element(std::string_view name, int depth) override {
    FElement = std::string(name);
    FDepth = depth;
    Items.push_back({'E', depth, FElement, "", -1});
    return Items.size() <= FLimit;
  }
  bool Attribute(std::string_view element, std::string_view name, std::string_view raw, size_t at) override {
    if (element != FElement) Fail("an attribute handed with another element's name", FText);
    Raw(raw, at);
    Items.push_back({'A', FDepth, std::string(name), Decoded(raw, TXmlValueKind::Attribute), -1});
    return Items.size() <= FLimit;
  }
  bool Text(std::string_view raw, size_t at, bool cdata) override {
    Raw(raw, at);
    const TXmlValueKind kind = cdata ? TXmlValueKind::CharacterData : TXmlValueKind::Text;
    Items.push_back({cdata ? 'C' : 'T', 0, "", Decoded(raw, kind), static_cast<ptrdiff_t>(at)});
    return Items.size() <= FLimit;
  }

 private:
  void Raw(std::string_view raw, size_t at) {
    if (at > FText.size() || FText.compare(at, raw.size(), raw) != 0)
      Fail("a raw value that is not the text's at its offset " + std::to_string(at), FText);
  }

  // The value decoded, and its spelling offsets checked: every offset of
  // the value maps, in order, to the start of the spelling of the byte it
  // is at: the raw value up to there decodes to the value up to the
  // character of that byte, and the spelling from there to the next offset
  // mapped elsewhere reaches past the byte; the value's end maps to where
  // its reading ends. Each offset mapped to starts a spelling, so the raw
  // value is decoded piece by piece between them.
  std::string Decoded(std::string_view raw, TXmlValueKind kind) {
    const std::string value = qv::DecodeXmlValue(raw, kind);
    // A read ended early hands what a whole one (checked) hands.
    if (FLimit != SIZE_MAX) return value;
    std::vector<size_t> spelled(value.size() + 1);
    for (size_t d = 0; d <= value.size(); ++d) spelled[d] = d;
    qv::XmlSpellingOffsets(raw, kind, spelled);
    auto fail = [&](size_t d, const char* why) {
      Fail("spelling offset " + std::to_string(d) + " -> " + std::to_string(spelled[d]) + " of [" + std::string(raw) +
               "]: " + why,
           FText);
    };
    // The distinct offsets mapped to, and how much of the value the raw
    // value up to each decodes to.
    std::vector<size_t> starts, decoded;
    std::string before;
    for (size_t d = 0; d <= value.size(); ++d) {
      const size_t m = spelled[d];
      if (m > raw.size() || (d > 0 && m < spelled[d - 1])) fail(d, "out of order or bounds");
      if (d == 0 && m != 0) fail(d, "the value's start maps past the raw value's");
      if (!starts.empty() && m == starts.back()) continue;
      const size_t from = starts.empty() ? 0 : starts.back();
      before += qv::DecodeXmlValue(raw.substr(from, m - from), kind);
      if (before.size() > value.size() || value.compare(0, before.size(), before) != 0)
        fail(d, "the raw value up to there decodes to other than the value");
      starts.push_back(m);
      decoded.push_back(before.size());
    }
    for (size_t d = 0, i = 0; d <= value.size(); ++d) {
      while (starts[i] != spelled[d]) ++i;
      if (decoded[i] > d) fail(d, "its spelling decodes past the byte");
      if (d == value.size() ? decoded[i] != d : i + 1 == starts.size() || decoded[i + 1] <= d)
        fail(d, d == value.size() ? "the value's end maps inside it" : "the spelling there ends before the byte");
    }
    return value;
  }

  const std::string& FText;
  // The items it takes; it ends the read at the one after.
  const size_t FLimit;
  std::string FElement;
  int FDepth = 0;
};

// pugixml's document as the same items, in document order; depth counts
// the elements a node is in (0: the document's own).
void Flatten(const pugi::xml_node& parent, int depth, std::vector<TItem>& out) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
    switch (n.type()) {
      case pugi::node_element:
        out.push_back({'E', depth + 1, n.name(), "", -1});
        for (pugi::xml_attribute a = n.first_attribute(); a; a = a.next_attribute())
          out.push_back({'A', depth + 1, a.name(), a.value(), -1});
        Flatten(n, depth + 1, out);
        break;
      case pugi::node_pcdata:
      case pugi::node_cdata:
        out.push_back({n.type() == pugi::node_cdata ? 'C' : 'T', depth, "", n.value(), n.offset_debug()});
        break;
      default:
        break;
    }
  }
}

// The element whose name starts at offset, if any.
pugi::xml_node ElementAt(const pugi::xml_node& parent, ptrdiff_t offset) {
  for (pugi::xml_node n = parent.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (n.offset_debug() == offset) return n;
    if (pugi::xml_node found = ElementAt(n, offset)) return found;
  }
  return {};
}

// What libxml2 made of the text.
struct TStrict {
  bool WellFormed = false;
  bool HasDoctype = false;
  int Depth = 0;
  // Errors of well-formedness (not of namespaces), in order: code and the
  // attribute's name for one given twice.
  std::vector<std::pair<int, std::string>> Errors;
};

void CollectError(void* into, xmlErrorPtr e) {
  auto& strict = *static_cast<TStrict*>(into);
  if (!e || e->level < XML_ERR_ERROR || e->domain == XML_FROM_NAMESPACE) return;
  std::string name;
  if (e->code == XML_ERR_ATTRIBUTE_REDEFINED) {
    // The prefix and local name, or the name alone.
    if (e->str1 && e->str2)
      name = std::string(e->str1) + ":" + e->str2;
    else if (e->str1)
      name = e->str1;
  }
  strict.Errors.emplace_back(e->code, name);
}

int ElementDepth(xmlNodePtr node) {
  int most = 0;
  for (xmlNodePtr c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) most = std::max(most, 1 + ElementDepth(c));
  return most;
}

TStrict ReadStrict(const std::string& text) {
  TStrict strict;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) Fail("no libxml2 parser context", text);
  xmlSetStructuredErrorFunc(&strict, &CollectError);
  // The text is UTF-8 whatever its declaration says, as the executor reads it.
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, text.data(), static_cast<int>(text.size()), "request.xml", "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOWARNING | XML_PARSE_NOERROR | XML_PARSE_IGNORE_ENC);
  xmlSetStructuredErrorFunc(nullptr, nullptr);
  // libxml2 ends its reading at a NUL byte after the root, which XML does
  // not allow anywhere.
  strict.WellFormed = doc && ctxt->wellFormed && text.find('\0') == std::string::npos;
  // Known whether or not the text was well-formed after it.
  strict.HasDoctype = ctxt->intSubName != nullptr;
  if (doc) {
    strict.Depth = ElementDepth(reinterpret_cast<xmlNodePtr>(doc));
    xmlFreeDoc(doc);
  }
  xmlFreeParserCtxt(ctxt);
  return strict;
}

bool StartsWith(const std::string& s, std::string_view what) { return s.compare(0, what.size(), what) == 0; }

// Whether name is the one an error names (cut to 200 bytes there).
bool SameName(std::string_view name, std::string_view named) {
  return named.size() < 200 ? name == named : name.substr(0, named.size()) == named;
}

bool NamespaceName(std::string_view name) { return name == "xmlns" || name.substr(0, 6) == "xmlns:"; }

// The attribute and the element's offset of the scanner's "given twice".
struct TTwice {
  std::string Name;
  size_t At = 0;
};
bool ParseTwice(const std::string& error, TTwice& twice) {
  static constexpr std::string_view kHead = "The attribute \"";
  if (!StartsWith(error, kHead)) return false;
  const size_t end = error.find("\" is given twice in the element \"", kHead.size());
  const size_t at = error.rfind("(offset ");
  if (end == std::string::npos || at == std::string::npos) return false;
  twice.Name = error.substr(kHead.size(), end - kHead.size());
  twice.At = std::stoul(error.substr(at + 8));
  return true;
}

const std::string kNul = "The request holds a NUL byte";
const std::string kNesting = "The request nests its elements deeper than";
const std::string kSubset = "The document type has an internal subset";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool converted = false;
  const std::string text = qv::XmlTextAsUtf8(InputText(data, size), converted);

  TRecorder recorder(text);
  std::string error;
  const bool scanned = qv::ScanXml(text, recorder, error);
  if (!scanned && error.empty()) Fail("a read refused without an error, its visitor never ending it", text);
  TTwice twice;
  const bool scannedTwice = !scanned && ParseTwice(error, twice);

  pugi::xml_document doc;
  const bool parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);

  const TStrict strict = ReadStrict(text);

  // What the scanner refuses by design: a NUL byte anywhere (before it
  // reads on), what nests deeper than any reader of the program takes
  // (libxml2 takes 256 levels; its document, or else pugixml's, shows the
  // depth) and an internal DTD subset (in a well-formed document type "["
  // outside its quoted literals can only open one). libxml2 misses an
  // attribute given twice where it declares a namespace already declared
  // the same (it skips the second declaration as one in force), though XML
  // allows no attribute twice.
  const bool byDesign =
      !scanned && ((StartsWith(error, kNul) && text.find('\0') != std::string::npos) ||
                   (StartsWith(error, kNesting) && (strict.WellFormed ? strict.Depth > qv::kMaxXmlNesting
                                                                      : !parsed || !qv::XmlNestingWithinLimit(doc))) ||
                   (StartsWith(error, kSubset) && strict.HasDoctype) || (scannedTwice && NamespaceName(twice.Name)));

  // A well-formed text is accepted.
  if (strict.WellFormed && !scanned && !byDesign) Fail("a well-formed text refused: " + error, text);

  // An attribute given twice: reported where libxml2 reports it first (the
  // text well-formed before it), and wherever libxml2 finds nothing else
  // wrong (it goes on past some errors, stops at others); held twice in
  // that element by pugixml.
  const bool strictTwiceFirst = !strict.Errors.empty() && strict.Errors.front().first == XML_ERR_ATTRIBUTE_REDEFINED;
  // libxml2 judges the attributes of a start tag before what ends it: the
  // scanner may refuse that tag for how it ends, having read the attribute
  // twice in it.
  int inRefusedTag = 0;
  if (strictTwiceFirst && !scanned)
    for (auto i = recorder.Items.rbegin(); i != recorder.Items.rend() && i->Kind != 'E'; ++i)
      if (i->Kind == 'A' && i->Name == strict.Errors.front().second) ++inRefusedTag;
  if (strictTwiceFirst && !byDesign && inRefusedTag < 2 &&
      (!scannedTwice || !SameName(strict.Errors.front().second, twice.Name)))
    Fail("libxml2 finds \"" + strict.Errors.front().second + "\" twice, the scanner: " + error, text);
  if (scannedTwice && strict.Errors.empty() && !byDesign)
    Fail("the scanner finds an attribute twice, libxml2 none: " + error, text);
  if (scannedTwice && parsed) {
    const pugi::xml_node element = ElementAt(doc, static_cast<ptrdiff_t>(twice.At) + 1);
    int count = 0;
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
      if (SameName(a.name(), twice.Name)) ++count;
    if (count < 2) Fail("pugixml holds no attribute twice where the scanner found one: " + error, text);
  }

  // A visitor that ends the read (the executor's bound of nodes) ends it
  // there, without an error, having been handed what a whole read hands up
  // to there.
  if (scanned && !recorder.Items.empty()) {
    const size_t limit = recorder.Items.size() / 2;
    TRecorder stopped(text, limit);
    std::string stopError = "none";
    if (qv::ScanXml(text, stopped, stopError) || !stopError.empty())
      Fail("a read its visitor ended went on, or failed: " + stopError, text);
    if (stopped.Items.size() != limit + 1 ||
        !std::equal(stopped.Items.begin(), stopped.Items.end(), recorder.Items.begin()))
      Fail("a read its visitor ended was handed other items", text);
  }

  // What both read, both read alike. pugixml skips text outside the root;
  // read as a fragment it keeps that too, all else the same.
  if (!scanned || !parsed) return 0;
  std::vector<TItem> read, fragment;
  Flatten(doc, 0, read);
  pugi::xml_document whole;
  if (!whole.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_utf8))
    Fail("pugixml reads the text, but not as a fragment", text);
  Flatten(whole, 0, fragment);
  std::vector<TItem> inside = fragment;
  std::erase_if(inside, [](const TItem& i) { return i.Kind == 'T' && i.Depth == 0; });
  if (inside != read) Fail("pugixml reads the text as a fragment otherwise", text);
  // The scanner's texts carry no depth.
  for (TItem& i : fragment)
    if (i.Kind != 'E' && i.Kind != 'A') i.Depth = 0;
  const std::vector<TItem>& scannedItems = recorder.Items;
  const size_t common = std::min(scannedItems.size(), fragment.size());
  for (size_t i = 0; i < common; ++i) {
    TItem expected = fragment[i];
    // An offset pugixml does not know (-1) is not compared.
    if (expected.At < 0) expected.At = scannedItems[i].At;
    if (!(scannedItems[i] == expected))
      Fail("item " + std::to_string(i) + ": the scanner reads " + Describe(scannedItems[i]) + ", pugixml " +
               Describe(fragment[i]),
           text);
  }
  if (scannedItems.size() != fragment.size())
    Fail("the scanner reads " + std::to_string(scannedItems.size()) + " items, pugixml " +
             std::to_string(fragment.size()),
         text);
  return 0;
}
