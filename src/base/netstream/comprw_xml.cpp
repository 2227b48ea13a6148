#include "base/netstream/comprw_xml.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "base/collections/sortcoll.h"
#include "base/netstream/comprw_coll.h"
#include "base/text/datefmt.h"
#include "base/object/scopeexit.h"
#include "base/text/varrecut.h"
#include "platform/mutex.h"
#include "platform/taskterminate.h"

namespace qv {

namespace {

// A set's members as the XML form writes them: "[a, b]".
std::string NetSetText(const std::vector<std::string>& members) {
  std::string s = "[";
  bool first = true;
  for (const std::string& n : members) {
    if (!first) s += ", ";
    s += n;
    first = false;
  }
  return s + "]";
}

platform::TMutex gProgressLock;
TXmlProgressProc gProgress GUARDED_BY(gProgressLock);

std::string AnsiToUtf8(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return Utf16ToUtf8(AnsiToWide(s));
  return s;
}

std::string Base64Lines(const std::string& bytes) {
  static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string flat;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    flat += tbl[v >> 18];
    flat += tbl[(v >> 12) & 63];
    flat += tbl[(v >> 6) & 63];
    flat += tbl[v & 63];
  }
  if (i < bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
    flat += tbl[v >> 18];
    flat += tbl[(v >> 12) & 63];
    flat += i + 1 < bytes.size() ? tbl[(v >> 6) & 63] : '=';
    flat += '=';
  }
  std::string r;
  for (size_t p = 0; p < flat.size(); p += 80) {
    if (p) r += "\r\n";
    r += flat.substr(p, 80);
  }
  return r;
}

// Days since 1899-12-30 as "YYYY-MM-DDTHH:MM:SS" (".mmm" when not whole).
std::string DateTimeText(double v) {
  // Outside 0001-01-01 .. 9999-12-31 there is no date-time text.
  if (!std::isfinite(v) || v < -693593.0 || v >= 2958466.0) return XmlFloatText(v);
  double whole = std::trunc(v);
  int64_t ms = int64_t(std::llround(std::fabs(v - whole) * 86400000.0));
  if (ms >= 86400000) {
    ms -= 86400000;
    whole += v < 0 ? -1 : 1;
  }
  const TCivilDate date = CivilDateOfDay(int64_t(whole));
  char buf[128];
  int64_t sec = ms / 1000;
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02lld:%02lld:%02lld", (long long)date.Year, date.Month,
                date.Day, (long long)(sec / 3600), (long long)(sec / 60 % 60), (long long)(sec % 60));
  std::string r = buf;
  if (ms % 1000) {
    std::snprintf(buf, sizeof buf, ".%03lld", (long long)(ms % 1000));
    r += buf;
  }
  return r;
}

// Decodes the UTF-8 sequence at s[i]: answers its length, or 0 when the bytes
// there are not UTF-8 (overlong forms and surrogates included).
size_t DecodeUtf8(std::string_view s, size_t i, uint32_t& cp) {
  unsigned char c = uint8_t(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t n;
  uint32_t least;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
    least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
    least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
    least = 0x10000;
  } else {
    return 0;
  }
  if (n > s.size() - i) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char d = uint8_t(s[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// The characters of XML 1.0 names (":" left out: it would read as a
// namespace prefix).
bool IsNameStartCp(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
bool IsNameCp(uint32_t c) {
  return IsNameStartCp(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Whether a character may stand in an XML 1.0 document as it is.
bool IsXmlCharCp(uint32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  return c != 0xFFFE && c != 0xFFFF;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Whether "_xHHHH_" starts at s[i].
bool AtEscape(std::string_view s, size_t i) {
  return s.size() - i >= 7 && s[i] == '_' && s[i + 1] == 'x' && IsHexDigit(s[i + 2]) && IsHexDigit(s[i + 3]) &&
         IsHexDigit(s[i + 4]) && IsHexDigit(s[i + 5]) && s[i + 6] == '_';
}

bool AllAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

// Whether XmlEscapeValue gives s back as it is, decided without a copy for
// ASCII text (anything else is left to XmlEscapeValue).
bool PlainValue(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = uint8_t(s[i]);
    if (c >= 0x80 || (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D)) return false;
    if (c == '_' && AtEscape(s, i)) return false;
  }
  return true;
}

void AppendEscape(std::string& r, uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "_x%04X_", unsigned(v));
  r += buf;
}

// ---- the elements a conversion writes into

// pugixml's escapes: in attribute values "&", "<", '"' and every control
// character; in text "&", "<", ">" and the control characters other than
// tab, line feed and carriage return; a control character as "&#NN;".
void AppendPugiEscaped(std::string& out, std::string_view s, bool attribute) {
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = uint8_t(s[i]);
    if (c > '>') continue;  // the common case: nothing to escape
    const char* escape = nullptr;
    char code[6];
    if (c == '&') escape = "&amp;";
    else if (c == '<') escape = "&lt;";
    else if (c == '"' && attribute) escape = "&quot;";
    else if (c == '>' && !attribute) escape = "&gt;";
    else if (c < 0x20 && (attribute || (c != '\t' && c != '\n' && c != '\r'))) {
      code[0] = '&';
      code[1] = '#';
      code[2] = char('0' + c / 10);
      code[3] = char('0' + c % 10);
      code[4] = ';';
      code[5] = '\0';
      escape = code;
    }
    if (!escape) continue;
    out.append(s, run, i - run);
    out += escape;
    run = i + 1;
  }
  out.append(s, run, s.size() - run);
}

bool AsciiLetter(unsigned char u) { return (u | 0x20) >= 'a' && (u | 0x20) <= 'z'; }

// Whether a name is of plain ASCII name characters (a reader gives it back
// as it is).
bool PlainName(std::string_view name) {
  if (name.empty()) return false;
  const auto first = uint8_t(name[0]);
  if (!(AsciiLetter(first) || first == '_' || first == ':')) return false;
  for (char ch : name) {
    const auto u = uint8_t(ch);
    if (!(AsciiLetter(u) || (u >= '0' && u <= '9') || u == '_' || u == '-' || u == '.' || u == ':')) return false;
  }
  return true;
}

// A pugixml element, as the tree converter writes into it.
struct TTreeNodeOps {
  using TNode = pugi::xml_node;
  static TNode AppendChild(TNode e, const char* name) { return e.append_child(name); }
  static TNode FindChild(TNode e, const char* name) { return e.child(name); }
  static bool Valid(TNode e) { return bool(e); }
  static void SetAttr(TNode e, const char* name, std::string_view value) {
    pugi::xml_attribute a = e.attribute(name);
    if (!a) a = e.append_attribute(name);
    a.set_value(value.data(), value.size());
  }
  static void AppendAttr(TNode e, const char* name, std::string_view value) {
    e.append_attribute(name).set_value(value.data(), value.size());
  }
  static std::string_view Attr(TNode e, const char* name) { return e.attribute(name).value(); }
  static void SetText(TNode e, std::string_view text) { e.text().set(text.data(), text.size()); }
};

// The elements of one item written as text: a small tree of its own, kept
// between items (its storage is only cleared), which becomes the text
// pugixml writes for the same tree (raw, UTF-8), so an answer may take
// either.
class TXmlTextTree {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct TNodeRef {
    TXmlTextTree* Tree;
    uint32_t Index;
  };

  void Clear() {
    Nodes.clear();
    Attrs.clear();
    Chars.clear();
  }
  TNodeRef Root(std::string_view name) {
    Nodes.push_back({Store(name), {}, kNone, kNone, kNone, kNone, kNone, false});
    return {this, uint32_t(Nodes.size() - 1)};
  }
  TNodeRef AppendChild(uint32_t parent, std::string_view name, bool text) {
    const uint32_t at = uint32_t(Nodes.size());
    Nodes.push_back({text ? TSpan{} : Store(name), text ? Store(name) : TSpan{}, kNone, kNone, kNone, kNone, kNone, text});
    TNode& p = Nodes[parent];
    if (p.LastChild == kNone) p.FirstChild = at;
    else Nodes[p.LastChild].Next = at;
    p.LastChild = at;
    return {this, at};
  }
  uint32_t FindChild(uint32_t parent, std::string_view name) const {
    for (uint32_t c = Nodes[parent].FirstChild; c != kNone; c = Nodes[c].Next)
      if (!Nodes[c].Text && View(Nodes[c].Name) == name) return c;
    return kNone;
  }
  uint32_t FindAttr(uint32_t node, std::string_view name) const {
    for (uint32_t a = Nodes[node].FirstAttr; a != kNone; a = Attrs[a].Next)
      if (View(Attrs[a].Name) == name) return a;
    return kNone;
  }
  void AppendAttr(uint32_t node, std::string_view name, std::string_view value) {
    const uint32_t at = uint32_t(Attrs.size());
    Attrs.push_back({Store(name), Store(value), kNone});
    TNode& n = Nodes[node];
    if (n.LastAttr == kNone) n.FirstAttr = at;
    else Attrs[n.LastAttr].Next = at;
    n.LastAttr = at;
  }
  void SetAttrValue(uint32_t attr, std::string_view value) { Attrs[attr].Value = Store(value); }
  std::string_view AttrValue(uint32_t attr) const { return View(Attrs[attr].Value); }
  void SetText(uint32_t node, std::string_view text) {
    // The first text child takes it, as in pugixml; else a new one.
    for (uint32_t c = Nodes[node].FirstChild; c != kNone; c = Nodes[c].Next)
      if (Nodes[c].Text) {
        Nodes[c].Value = Store(text);
        return;
      }
    AppendChild(node, text, true);
  }

  // Appends the element's text as pugixml writes it raw; plainNames turns
  // false when a name is not of plain ASCII name characters or a text is
  // blank (a reader would then not give the same tree back).
  void Write(uint32_t node, std::string& out, bool& plainNames) const {
    const TNode& n = Nodes[node];
    if (n.Text) {
      const std::string_view text = View(n.Value);
      if (BlankOrEmpty(text)) plainNames = false;
      AppendPugiEscaped(out, text, false);
      return;
    }
    const std::string_view name = View(n.Name);
    if (!PlainName(name)) plainNames = false;
    out += '<';
    out += name;
    for (uint32_t a = n.FirstAttr; a != kNone; a = Attrs[a].Next) {
      const std::string_view attrName = View(Attrs[a].Name);
      if (!PlainName(attrName)) plainNames = false;
      out += ' ';
      out += attrName;
      out += "=\"";
      AppendPugiEscaped(out, View(Attrs[a].Value), true);
      out += '"';
    }
    if (n.FirstChild == kNone) {
      out += "/>";
      return;
    }
    out += '>';
    for (uint32_t c = n.FirstChild; c != kNone; c = Nodes[c].Next) Write(c, out, plainNames);
    out += "</";
    out += name;
    out += '>';
  }

 private:
  struct TSpan {
    uint32_t At = 0, Size = 0;
  };
  struct TNode {
    TSpan Name, Value;
    uint32_t FirstAttr, LastAttr, FirstChild, LastChild, Next;
    bool Text;
  };
  struct TAttr {
    TSpan Name, Value;
    uint32_t Next;
  };

  TSpan Store(std::string_view s) {
    // pugixml keeps a value up to its first NUL; so does this tree.
    if (const void* nul = std::memchr(s.data(), 0, s.size())) s = s.substr(0, size_t(static_cast<const char*>(nul) - s.data()));
    const TSpan span{uint32_t(Chars.size()), uint32_t(s.size())};
    Chars.append(s);
    return span;
  }
  std::string_view View(TSpan s) const { return std::string_view(Chars).substr(s.At, s.Size); }

  static bool BlankOrEmpty(std::string_view s) {
    for (char c : s)
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
  }
  std::vector<TNode> Nodes;
  std::vector<TAttr> Attrs;
  std::string Chars;
};

// An element of the text tree, as the text converter writes into it.
struct TTextNodeOps {
  using TNode = TXmlTextTree::TNodeRef;
  static TNode AppendChild(TNode e, const char* name) { return e.Tree->AppendChild(e.Index, name, false); }
  static TNode FindChild(TNode e, const char* name) { return {e.Tree, e.Tree->FindChild(e.Index, name)}; }
  static bool Valid(TNode e) { return e.Index != TXmlTextTree::kNone; }
  static void SetAttr(TNode e, const char* name, std::string_view value) {
    const uint32_t a = e.Tree->FindAttr(e.Index, name);
    if (a == TXmlTextTree::kNone) e.Tree->AppendAttr(e.Index, name, value);
    else e.Tree->SetAttrValue(a, value);
  }
  static void AppendAttr(TNode e, const char* name, std::string_view value) { e.Tree->AppendAttr(e.Index, name, value); }
  static std::string_view Attr(TNode e, const char* name) {
    const uint32_t a = e.Tree->FindAttr(e.Index, name);
    return a == TXmlTextTree::kNone ? std::string_view() : e.Tree->AttrValue(a);
  }
  static void SetText(TNode e, std::string_view text) { e.Tree->SetText(e.Index, text); }
};

// What the converters of one stream share: the stream, the nesting and the
// count of converted values.
struct TXmlConversion {
  explicit TXmlConversion(std::string_view bytes) : V(bytes) {}
  TNetDecoder V;
  int Nesting = 0;
  int64_t Converted = 0;
};

// The XML names of the property and class names, each made once for the
// conversion (every item of a collection names the same properties).
struct TXmlName {
  std::string Name;
  int Caret = -1;
  // For an item's value written straight to text: the attribute's name, its
  // number among the names, whether it goes onto the item's own element
  // (no dotted name, no caret split) and is of plain name characters.
  const std::string* Key = nullptr;
  std::string Attr;
  uint32_t Id = 0;
  bool Flat = false;
  bool Plain = false;
};

// An XML name of a property or class name: a first character that is not
// a letter, digit or "_" becomes "_"; in the rest every "^" becomes "-"
// (caret: its position, the last one counts) and every character not valid
// in a name "_". Names come in the 8-bit code page, the document is UTF-8.
// A leading digit stays; XmlNamePart settles it where the name is used.
std::string XmlNameOf(const std::string& name, int& caret) {
  std::string u = AnsiToUtf8(name);
  std::string r;
  r.reserve(u.size());
  caret = -1;
  for (size_t i = 0; i < u.size();) {
    uint32_t cp = 0;
    size_t n = DecodeUtf8(u, i, cp);
    if (n == 0) {
      r += '_';
      ++i;
      continue;
    }
    if (i == 0) {
      if (IsNameStartCp(cp) || (cp >= '0' && cp <= '9')) r.append(u, i, n);
      else r += '_';
    } else if (cp == '^') {
      caret = int(r.size());
      r += '-';
    } else if (IsNameCp(cp)) {
      r.append(u, i, n);
    } else {
      r += '_';
    }
    i += n;
  }
  if (r.empty()) r = "_";
  return r;
}

// Converts a self-describing stream into XML: into a pugixml tree (Ops
// TTreeNodeOps) or into a text tree (TTextNodeOps), the same elements.
template <class Ops>
class TXmlConverter {
 public:
  using TNode = typename Ops::TNode;

  TXmlConverter(TXmlConversion& conversion, bool caretAsPropList, bool splitCaretNames, bool ignoreEnums)
      : C(conversion), V(conversion.V), CaretAsPropList(caretAsPropList), SplitCaretNames(splitCaretNames),
        IgnoreEnums(ignoreEnums) {}

  void ConvertProperties(TNode e) {
    Enter();
    while (V.PeekByte() != 0) {
      auto [at, made] = XmlNames.try_emplace(V.ReadShortName());
      if (made) at->second.Name = MakeXmlName(at->first, at->second.Caret);
      ConvertValue(e, at->second.Name, at->second.Caret);
    }
    V.ReadByte();
    Leave();
  }

  // The items of a collection (after its own properties) into items, each
  // as "Item" with its "Ident" (as "Child" with "ChildIdent" and
  // "IsTerminal" for a child collection), one at a time: make(tag) makes
  // an item's element, done(element) is called once it is converted.
  template <class TMake, class TDone>
  void ConvertItems(bool childCollection, TMake make, TDone done) {
    while (V.PeekByte() != 0) ConvertItem(childCollection, make, done);
    V.ReadByte();
  }
  template <class TMake, class TDone>
  void ConvertItem(bool childCollection, TMake make, TDone done) {
    bool hasIdent = false;
    int64_t ident = 0;
    if (TNetDecoder::IsIntegerTag(V.PeekTag())) {
      ident = V.ReadInteger();
      hasIdent = true;
    }
    if (V.ReadTag() != TNetTag::ListBegin) throw ENetReadError("Stream read error");
    TNode item;
    if (childCollection) {
      item = make("Child");
      Ops::AppendAttr(item, "ChildIdent", std::to_string(int64_t(int32_t(ident) & 0x7FFFFFFF)));
      Ops::AppendAttr(item, "IsTerminal", ident >= 0 ? "true" : "false");
    } else {
      item = make("Item");
      if (hasIdent) Ops::AppendAttr(item, "Ident", std::to_string(ident));
    }
    ConvertProperties(item);
    done(item);
  }

  // An item whose values all become attributes of its own element (no
  // dotted or caret names, no binary, list or collection values, no name
  // twice), written straight onto out as pugixml writes it. false for any
  // other item (and a malformed one): the caller puts out and the stream
  // back and converts it through the text tree.
  bool TryFlatItem(bool childCollection, std::string& out, bool& plainNames) {
    if (C.Nesting + 1 > TNetReader::kMaxNesting) return false;
    bool hasIdent = false;
    int64_t ident = 0;
    if (TNetDecoder::IsIntegerTag(V.PeekTag())) {
      ident = V.ReadInteger();
      hasIdent = true;
    }
    if (V.ReadTag() != TNetTag::ListBegin) return false;
    if (++Stamp == 0) {
      std::fill(Seen.begin(), Seen.end(), 0);
      Stamp = 1;
    }
    if (childCollection) {
      out += "<Child ChildIdent=\"";
      AppendInteger(out, int64_t(int32_t(ident) & 0x7FFFFFFF));
      out += ident >= 0 ? "\" IsTerminal=\"true\"" : "\" IsTerminal=\"false\"";
      if (ChildIdentId == kNoId) {
        ChildIdentId = AttrId("ChildIdent");
        IsTerminalId = AttrId("IsTerminal");
      }
      Mark(ChildIdentId);
      Mark(IsTerminalId);
    } else {
      out += "<Item";
      if (hasIdent) {
        out += " Ident=\"";
        AppendInteger(out, ident);
        out += '"';
        if (IdentId == kNoId) IdentId = AttrId("Ident");
        Mark(IdentId);
      }
    }
    bool plain = true;
    int values = 0;
    for (size_t at = 0; V.PeekByte() != 0; ++at) {
      const TXmlName& name = NameAt(at, V.ReadShortNameView());
      if (!name.Flat || Seen[name.Id] == Stamp) return false;
      Mark(name.Id);
      plain = plain && name.Plain;
      out += ' ';
      out += name.Attr;
      out += "=\"";
      if (!FlatValue(out)) return false;
      out += '"';
      ++values;
    }
    V.ReadByte();
    out += "/>";
    if (!plain) plainNames = false;
    CountValues(values);
    return true;
  }

  // The progress of values converted elsewhere, as the tree counts them.
  void CountValues(int64_t values) {
    if (C.Converted + values < 2000000000 && (C.Converted % 200) + values < 200)
      C.Converted += values;  // no report falls due among them
    else
      for (; values > 0; --values) Progress();
  }

  // A collection's own properties into c; answers whether it is a child
  // collection (its items then go into c itself, else into "Items").
  bool ConvertCollectionHead(TNode c) {
    if (V.PeekByte() != uint8_t(TNetTag::ListBegin)) ConvertProperties(c);
    return SameText(std::string(Ops::Attr(c, "ClassName")), "TChildCollection");
  }

  void ConvertCollection(TNode c, const std::string& propName) {
    Enter();
    if (propName == "RIChildItems") {
      while (V.PeekByte() != 0) {
        TNetTag t = V.ReadTag();
        std::string cls = V.StringPayload(t);
        if (t != TNetTag::ShortStr && t != TNetTag::LongStr) throw ENetReadError("Stream read error");
        if (V.ReadTag() != TNetTag::ListBegin) throw ENetReadError("Stream read error");
        int caret = -1;
        ConvertProperties(Ops::AppendChild(c, XmlNamePart(MakeXmlName(cls, caret)).c_str()));
      }
      V.ReadByte();
      Leave();
      return;
    }
    // The collection's own properties, "ClassName" among them.
    const bool childCollection = ConvertCollectionHead(c);
    TNode items = childCollection ? c : Ops::AppendChild(c, "Items");
    ConvertItems(
        childCollection, [&](const char* tag) { return Ops::AppendChild(items, tag); }, [](TNode) {});
    Leave();
  }

  void Enter() {
    if (++C.Nesting > TNetReader::kMaxNesting) throw ENetReadError("Stream read error: nesting too deep");
  }
  void Leave() { --C.Nesting; }

 private:
  static std::string MakeXmlName(const std::string& name, int& caret) { return XmlNameOf(name, caret); }

  static TNode Child(TNode e, const std::string& name) {
    TNode c = Ops::FindChild(e, name.c_str());
    return Ops::Valid(c) ? c : Ops::AppendChild(e, name.c_str());
  }

  void Progress() {
    if (++C.Converted >= 2000000000) C.Converted = 0;
    if (C.Converted % 200 != 0) return;
    TXmlProgressProc p;
    {
      platform::TLockGuard g(gProgressLock);
      p = gProgress;
    }
    if (p) p(int(C.Converted / 100));
  }

  static void SetAttr(TNode e, const std::string& name, const std::string& text) {
    // Most values need no escape: they go in without a copy.
    if (PlainValue(text)) Ops::SetAttr(e, name.c_str(), text);
    else Ops::SetAttr(e, name.c_str(), XmlEscapeValue(text));
  }

  void ConvertValue(TNode e, std::string name, int caret) {
    // Dotted parts select or create child elements; empty parts are skipped.
    size_t dot;
    while ((dot = name.find('.')) != std::string::npos) {
      if (dot > 0) e = Child(e, XmlNamePart(name.substr(0, dot)));
      name.erase(0, dot + 1);
      caret = caret > int(dot) ? caret - int(dot) - 1 : -1;
    }
    std::string attr = XmlNamePart(name);
    if (SplitCaretNames && caret > 0) {
      std::string p = name.substr(0, size_t(caret));
      std::string ident = name.substr(size_t(caret) + 1);
      if (CaretAsPropList) {
        e = Ops::AppendChild(Child(e, "PropList"), "Property");
        Ops::AppendAttr(e, "Name", p);
      } else {
        e = Ops::AppendChild(Child(e, "Prop" + p), "Property");
      }
      Ops::AppendAttr(e, "Ident", ident);
      attr = "Value";
    }
    Progress();
    TNetTag t = V.ReadTag();
    switch (t) {
      case TNetTag::Int8:
      case TNetTag::Int16:
      case TNetTag::Int32:
      case TNetTag::Int64: SetAttr(e, attr, std::to_string(V.IntegerPayload(t))); return;
      case TNetTag::Extended: SetAttr(e, attr, XmlFloatText(V.ExtendedPayload())); return;
      case TNetTag::Single: SetAttr(e, attr, XmlFloatText(V.SinglePayload())); return;
      case TNetTag::Currency: SetAttr(e, attr, XmlFloatText(double(int64_t(V.LE(8))) / 10000.0)); return;
      case TNetTag::Date: SetAttr(e, attr, DateTimeText(V.DoublePayload())); return;
      case TNetTag::ShortStr:
      case TNetTag::LongStr: SetAttr(e, attr, AnsiToUtf8(V.StringPayload(t))); return;
      case TNetTag::Utf8Str: SetAttr(e, attr, V.StringPayload(t)); return;
      case TNetTag::WideStr: SetAttr(e, attr, Utf16ToUtf8(V.WidePayload())); return;
      case TNetTag::False: SetAttr(e, attr, IgnoreEnums ? "0" : "false"); return;
      case TNetTag::True: SetAttr(e, attr, IgnoreEnums ? "1" : "true"); return;
      case TNetTag::Ident: SetAttr(e, attr, AnsiToUtf8(V.StringPayload(t))); return;
      case TNetTag::Nil: SetAttr(e, attr, "nil"); return;
      case TNetTag::ListEnd: SetAttr(e, attr, "Null"); return;
      case TNetTag::Set: {
        SetAttr(e, attr, AnsiToUtf8(NetSetText(V.SetPayload())));
        return;
      }
      case TNetTag::Binary: {
        std::string bytes = V.StringPayload(t);
        TNode b = Ops::AppendChild(e, attr.c_str());
        Ops::AppendAttr(b, "BinaryCoding", "Base64Text");
        if (!bytes.empty()) Ops::SetText(b, Base64Lines(bytes));
        return;
      }
      case TNetTag::ListBegin: {
        Enter();
        TNode list = Ops::AppendChild(e, attr.c_str());
        while (V.PeekByte() != 0) {
          TNode li = Ops::AppendChild(list, "ListItem");
          ConvertValue(li, "Value", -1);
        }
        V.ReadByte();
        Leave();
        return;
      }
      case TNetTag::Collection: ConvertCollection(Ops::AppendChild(e, attr.c_str()), name); return;
    }
  }

  static void AppendInteger(std::string& out, int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, size_t(r.ptr - buf));
  }

  // A value as SetAttr sets it, escaped as pugixml writes it.
  static void AppendValue(std::string& out, std::string_view text) {
    if (PlainValue(text)) AppendPugiEscaped(out, text, true);
    else AppendPugiEscaped(out, XmlEscapeValue(text), true);
  }

  // The value ConvertValue gives an attribute, onto out; false for the
  // values that make elements.
  bool FlatValue(std::string& out) {
    const TNetTag t = V.ReadTag();
    switch (t) {
      case TNetTag::Int8:
      case TNetTag::Int16:
      case TNetTag::Int32:
      case TNetTag::Int64: AppendInteger(out, V.IntegerPayload(t)); return true;
      case TNetTag::Extended: AppendValue(out, XmlFloatText(V.ExtendedPayload())); return true;
      case TNetTag::Single: AppendValue(out, XmlFloatText(V.SinglePayload())); return true;
      case TNetTag::Currency: AppendValue(out, XmlFloatText(double(int64_t(V.LE(8))) / 10000.0)); return true;
      case TNetTag::Date: AppendValue(out, DateTimeText(V.DoublePayload())); return true;
      case TNetTag::ShortStr:
      case TNetTag::LongStr:
      case TNetTag::Ident: {
        const std::string_view v = V.StringPayloadView(t);
        if (AllAscii(v)) AppendValue(out, v);
        else AppendValue(out, AnsiToUtf8(std::string(v)));
        return true;
      }
      case TNetTag::Utf8Str: AppendValue(out, V.StringPayloadView(t)); return true;
      case TNetTag::WideStr: AppendValue(out, Utf16ToUtf8(V.WidePayload())); return true;
      case TNetTag::False: out += IgnoreEnums ? "0" : "false"; return true;
      case TNetTag::True: out += IgnoreEnums ? "1" : "true"; return true;
      case TNetTag::Nil: out += "nil"; return true;
      case TNetTag::ListEnd: out += "Null"; return true;
      case TNetTag::Set: {
        AppendValue(out, AnsiToUtf8(NetSetText(V.SetPayload())));
        return true;
      }
      default: return false;
    }
  }

  uint32_t AttrId(const std::string& attr) {
    auto [at, made] = AttrIds.try_emplace(attr, uint32_t(AttrIds.size()));
    if (made) Seen.push_back(0);
    return at->second;
  }
  void Mark(uint32_t id) { Seen[id] = Stamp; }

  // The name of the at-th value of an item: nearly always the one the item
  // before had there.
  const TXmlName& NameAt(size_t at, std::string_view raw) {
    if (at < Recent.size() && *Recent[at]->Key == raw) return *Recent[at];
    auto [it, made] = XmlNames.try_emplace(std::string(raw));
    TXmlName& name = it->second;
    if (made) name.Name = MakeXmlName(it->first, name.Caret);
    if (!name.Key) {
      name.Key = &it->first;
      name.Flat = name.Name.find('.') == std::string::npos && !(SplitCaretNames && name.Caret > 0);
      name.Attr = XmlNamePart(name.Name);
      name.Id = AttrId(name.Attr);
      name.Plain = PlainName(name.Attr);
    }
    if (at >= Recent.size()) Recent.resize(at + 1, &name);
    Recent[at] = &name;
    return name;
  }

  TXmlConversion& C;
  TNetDecoder& V;
  std::unordered_map<std::string, TXmlName> XmlNames;
  bool CaretAsPropList, SplitCaretNames, IgnoreEnums;
  // The attribute names met, and per name the number of the last item
  // that set it (Stamp: the item's).
  std::unordered_map<std::string, uint32_t> AttrIds;
  std::vector<uint32_t> Seen;
  uint32_t Stamp = 0;
  static constexpr uint32_t kNoId = UINT32_MAX;
  uint32_t IdentId = kNoId, ChildIdentId = kNoId, IsTerminalId = kNoId;
  std::vector<const TXmlName*> Recent;
};

}  // namespace

std::string XmlEscapeValue(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = DecodeUtf8(s, i, cp);
    if (n == 0) {
      AppendEscape(r, 0xDC00 + uint8_t(s[i]));  // a byte that is not UTF-8
      ++i;
      continue;
    }
    if (!IsXmlCharCp(cp) || (cp == '_' && AtEscape(s, i))) AppendEscape(r, cp);
    else r.append(s, i, n);
    i += n;
  }
  return r;
}

std::string XmlUnescapeValue(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (!AtEscape(s, i)) {
      r += s[i++];
      continue;
    }
    uint32_t v = uint32_t(std::stoul(std::string(s.substr(i + 2, 4)), nullptr, 16));
    if (v >= 0xDC80 && v <= 0xDCFF) r += char(v - 0xDC00);
    else if (v >= 0xD800 && v <= 0xDFFF) r.append(s, i, 7);  // never written: left as it is
    else AppendUtf8(r, v);
    i += 7;
  }
  return r;
}

std::string XmlNamePart(std::string_view part) {
  if (part.empty()) return "_";
  uint32_t cp = 0;
  if (DecodeUtf8(part, 0, cp) == 0 || !IsNameStartCp(cp)) return "_" + std::string(part);
  return std::string(part);
}

TXmlValueAttr XmlValueAttr(std::string_view name, bool splitCaretNames) {
  TXmlValueAttr r;
  int caret = -1;
  const std::string xmlName = XmlNameOf(std::string(name), caret);
  r.Flat = xmlName.find('.') == std::string::npos && !(splitCaretNames && caret > 0);
  r.Attr = XmlNamePart(xmlName);
  r.Plain = PlainName(r.Attr);
  return r;
}

void AppendXmlAttrText(std::string& out, std::string_view text) {
  if (PlainValue(text)) AppendPugiEscaped(out, text, true);
  else AppendPugiEscaped(out, XmlEscapeValue(text), true);
}

bool AppendXmlAttrAscii(std::string& out, std::string_view text) {
  // Nearly every text is printable ASCII without markup or "_": as it is.
  for (const char ch : text) {
    const auto c = uint8_t(ch);
    if (c < 0x20 || c >= 0x80 || c == '&' || c == '<' || c == '"' || c == '_') {
      if (!AllAscii(text)) return false;
      AppendXmlAttrText(out, text);
      return true;
    }
  }
  out.append(text);
  return true;
}

void SetXmlProgressProc(TXmlProgressProc proc) {
  platform::TLockGuard g(gProgressLock);
  gProgress = std::move(proc);
}

std::string XmlFloatText(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return PlatformExponentText(std::string(buf, res.ptr));
}

namespace {

// Room for what an answer has around a collection's items (its declaration,
// root, command result and the collection's element with their attributes).
constexpr size_t kXmlAnswerRoom = 1024;

// Converts the bytes into element; answers how many it read.
size_t NetBytesToXml(std::string_view bytes, pugi::xml_node element, int mode, bool caretAsPropList,
                     bool splitCaretNames, bool ignoreEnums) {
  TXmlConversion conversion(bytes);
  TXmlConverter<TTreeNodeOps> conv(conversion, caretAsPropList, splitCaretNames, ignoreEnums);
  switch (mode) {
    case 0: throw ENetReadError("Invalid stream format");  // component roots are not used here
    case 1:
      if (conversion.V.ReadTag() != TNetTag::Collection) throw ENetReadError("Stream read error");
      conv.ConvertCollection(element, std::string());
      break;
    default: conv.ConvertProperties(element); break;
  }
  return conversion.V.Position();
}

// A collection (mode 1) as NetBytesToXml converts it, but its items go as
// text onto content: the text pugixml writes for the elements the tree
// would get after the collection's own (its "Items" or, for a child
// collection, its "Child" elements). The collection's own properties go
// into element.
void ConvertItemsToText(std::string_view bytes, pugi::xml_node element, bool caretAsPropList, bool splitCaretNames,
                       bool ignoreEnums, std::string& content, bool& plainNames, const TXmlItemTexts* itemTexts) {
  TXmlConversion conversion(bytes);
  TXmlConverter<TTreeNodeOps> head(conversion, caretAsPropList, splitCaretNames, ignoreEnums);
  if (conversion.V.ReadTag() != TNetTag::Collection) throw ENetReadError("Stream read error");
  head.Enter();
  const bool childCollection = head.ConvertCollectionHead(element);
  TXmlConverter<TTextNodeOps> items(conversion, caretAsPropList, splitCaretNames, ignoreEnums);
  TXmlTextTree tree;
  // The text is about as long as the values written: taken at once rather
  // than in a doubling series of copies, with room for an answer's start and
  // end (an executor puts them around it in place).
  content.reserve(content.size() + bytes.size() * 2 + kXmlAnswerRoom + (itemTexts ? itemTexts->Text.size() : 0));
  if (!childCollection) content += "<Items>";
  if (childCollection && itemTexts) throw ENetReadError("Stream read error");  // they were written as "Item"
  const size_t itemsFrom = content.size();
  // The items the writer wrote as text, each before the item of the stream
  // it came before.
  size_t piece = 0;
  const auto textsAt = [&](size_t at) {
    for (; itemTexts && piece < itemTexts->Pieces.size() && itemTexts->Pieces[piece].At <= at; ++piece) {
      const TXmlItemTexts::TPiece& p = itemTexts->Pieces[piece];
      content.append(itemTexts->Text, p.From, p.To - p.From);
      if (!p.Plain) plainNames = false;
      items.CountValues(p.Values);
    }
  };
  while (conversion.V.PeekByte() != 0) {
    textsAt(conversion.V.Position());
    // Most items are flat; any other goes again through the text tree.
    const size_t streamAt = conversion.V.Position(), textAt = content.size();
    if (items.TryFlatItem(childCollection, content, plainNames)) continue;
    conversion.V.SetPosition(streamAt);
    content.resize(textAt);
    items.ConvertItem(
        childCollection,
        [&tree](const char* tag) {
          tree.Clear();
          return tree.Root(tag);
        },
        [&](TXmlTextTree::TNodeRef item) { tree.Write(item.Index, content, plainNames); });
  }
  textsAt(conversion.V.Position());
  conversion.V.ReadByte();
  if (!childCollection) {
    // An element without children is written as an empty element tag.
    if (content.size() == itemsFrom) content.replace(itemsFrom - 7, 7, "<Items/>");
    else content += "</Items>";
  }
  head.Leave();
}

}  // namespace

bool NetBytesToXmlText(std::string_view bytes, pugi::xml_node element, bool caretAsPropList, bool splitCaretNames,
                       bool ignoreEnums, std::string& content, bool& plainNames, const TXmlItemTexts* itemTexts) {
  // What element had before: a failure puts it back and converts the tree
  // as NetBytesToXml does, so that whatever fails leaves element as that
  // leaves it.
  const pugi::xml_attribute lastAttr = element.last_attribute();
  const pugi::xml_node lastChild = element.last_child();
  const size_t contentFrom = content.size();
  const bool plainFrom = plainNames;
  try {
    ConvertItemsToText(bytes, element, caretAsPropList, splitCaretNames, ignoreEnums, content, plainNames,
                       itemTexts && !itemTexts->Empty() ? itemTexts : nullptr);
    return true;
  } catch (...) {
    RethrowIfTaskTerminate();
    content.resize(contentFrom);
    plainNames = plainFrom;
    while (element.last_attribute() != lastAttr) element.remove_attribute(element.last_attribute());
    while (element.last_child() != lastChild) element.remove_child(element.last_child());
  }
  NetBytesToXml(bytes, element, 1, caretAsPropList, splitCaretNames, ignoreEnums);
  // The items written as text stand only in the text.
  if (itemTexts && !itemTexts->Empty()) throw ENetReadError("Stream read error");
  return false;
}

bool TXMLWriter::WriteToXmlText(pugi::xml_node element, int mode, std::string& content, bool& plainNames) {
  if (mode == 1)
    return NetBytesToXmlText(OwnValues(), element, CaretAsPropList, SplitCaretNames, IgnoreEnums, content, plainNames,
                             &ItemTexts);
  WriteToXml(element, mode);
  return false;
}

void NetStreamToXml(TStream& stream, pugi::xml_node element, int mode, bool caretAsPropList, bool splitCaretNames,
                    bool ignoreEnums) {
  int64_t start = stream.Position();
  int64_t size = stream.Size() - start;
  if (size < 0 || size > int64_t(INT32_MAX)) throw ENetReadError("Stream read error");
  // A memory stream (the writer's own) is read where it lies, without a copy.
  std::string copy;
  std::string_view bytes;
  if (auto* memory = dynamic_cast<TCustomMemoryStream*>(&stream)) {
    bytes = std::string_view(static_cast<const char*>(memory->Memory()) + start, size_t(size));
  } else {
    copy.assign(size_t(size), '\0');
    if (size) stream.ReadBuffer(copy.data(), int32_t(size));
    bytes = copy;
  }
  const size_t read = NetBytesToXml(bytes, element, mode, caretAsPropList, splitCaretNames, ignoreEnums);
  stream.SetPosition(start + int64_t(read));
}

// ------------------------------------------------------------------ TXMLWriter

TXMLWriter::TXMLWriter(std::string_view maskText, TPropListProvider propListProvider)
    : TNetWriter(TempStream, TSelfDescribingForm{true}) {
  KeepOwnValues = true;
  if (propListProvider) PropListProvider = std::move(propListProvider);
  SetMask(MaskFromText(maskText));
}

TXMLWriter::~TXMLWriter() = default;

int TXMLWriter::RootKind(TObject* obj) {
  if (AsSortCollection(obj) || AsIdentItem(obj)) return 1;
  return 2;
}

void TXMLWriter::WriteToXml(pugi::xml_node element, int mode) {
  // Items written as text have no values in the stream to convert.
  if (!ItemTexts.Empty()) throw ENetWriteError("Items written as text need the text conversion");
  // The values as written, where they lie.
  NetBytesToXml(OwnValues(), element, mode, CaretAsPropList, SplitCaretNames, IgnoreEnums);
}

bool TXMLWriter::MaskAllows(const std::string& upperName, const std::string& className) {
  if (TNetWriter::MaskAllows(upperName, className)) return true;
  size_t caret = upperName.find('^');
  if (!SplitCaretNames || caret == std::string::npos || !GetMask()) return false;
  return GetMask()->Allows("PROP" + upperName.substr(0, caret), className);
}

void TXMLWriter::ConvertToWide(int codePage, std::u16string& wide, const std::string& text) {
  wide = codePage == CodePageUtf8 ? Utf8ToUtf16(text) : AnsiToWide(text);
}

void TXMLWriter::WriteStringValue(TObject* obj, const TPropInfo* prop, const std::string& text) {
  int codePage = prop && prop->PropType && prop->PropType->Name == "UTF8String" ? CodePageUtf8 : kXmlCodePageAnsi;
  int extra = 0;
  if (StringConverter) StringConverter(obj, prop, codePage, extra);
  if (codePage != kXmlCodePageBinary && AllAscii(text) && AsciiPassesAs(codePage)) {
    // What the conversion below makes of it: the same bytes, as a raw string.
    Enc().RawString(text);
    return;
  }
  std::string t = text;
  if (codePage == CodePageUtf8 && t.compare(0, 3, "\xEF\xBB\xBF") == 0) t.erase(0, 3);
  if (codePage == kXmlCodePageBinary) {
    Enc().Binary(t);
    return;
  }
  std::u16string wide;
  if (codePage == 3 || codePage == 1200) wide = AnsiToWide(t);
  else ConvertToWide(codePage, wide, t);
  WriteWideRule(wide);
}

bool TXMLWriter::AsciiPassesAs(int codePage) {
  for (const auto& [page, passes] : AsciiPasses)
    if (page == codePage) return passes;
  // Every ASCII character, each of which must come back as itself: through
  // UTF-16 and back to the 8-bit page, as WriteWideRule compares them.
  std::string probe(128, '\0');
  for (size_t i = 0; i < probe.size(); ++i) probe[i] = char(i);
  std::u16string wide;
  if (codePage == 3 || codePage == 1200) wide = AnsiToWide(probe);
  else ConvertToWide(codePage, wide, probe);
  bool passes = wide.size() == probe.size() && WideToAnsi(wide) == probe;
  for (size_t i = 0; passes && i < wide.size(); ++i) passes = wide[i] == char16_t(uint8_t(probe[i]));
  AsciiPasses.emplace_back(codePage, passes);
  return passes;
}

void TXMLWriter::GetChildItems(TObject*, std::vector<TPersistent*>&) {}

bool TXMLWriter::WriteItemText(TIdentItem*, const TPropList&, std::string&, int64_t&, bool&) { return false; }

void TXMLWriter::WritePropertyList(TObject* obj, const TPropList& list) {
  if (TextState == TItemText::Pending && obj == static_cast<TObject*>(TextItem)) {
    TextState = TItemText::None;
    // As the text conversion writes an item of a collection: its ident, then
    // its values; straight after the texts of the items before.
    std::string& text = ItemTexts.Text;
    const size_t from = text.size();
    text += "<Item Ident=\"";
    char ident[24];
    text.append(ident, size_t(std::to_chars(ident, ident + sizeof ident, int64_t(TextItem->GetIdent())).ptr - ident));
    text += '"';
    int64_t values = 0;
    bool plain = true;
    bool written = false;
    try {
      written = WriteItemText(TextItem, list, text, values, plain);
    } catch (...) {
      // The usual way reports the failure as it does.
      RethrowIfTaskTerminate();
    }
    if (written) {
      text += "/>";
      TextState = TItemText::Written;
      TextFrom = from;
      TextValuesAt = OwnValues().size();
      TextValues = values;
      TextPlain = plain;
      return;
    }
    text.resize(from);
  }
  TNetWriter::WritePropertyList(obj, list);
}

void TXMLWriter::WriteCollectionItem(TIdentItem* item) {
  // Only the items of the outermost collection, named as they are.
  if (!TextCollection || GetNesting() >= 2 || !Prefix.empty() || Trace) return TNetWriter::WriteCollectionItem(item);
  const size_t at = OwnValues().size();
  TextItem = item;
  TextState = TItemText::Pending;
  TScopeExit clear([this] {
    TextItem = nullptr;
    TextState = TItemText::None;
  });
  TNetWriter::WriteCollectionItem(item);
  if (TextState != TItemText::Written) return;
  // Nothing after the values but the level end: the item is its text. Else
  // what the class wrote of its own (defined properties, child items)
  // belongs among the values, and the item goes the usual way.
  const bool alone = OwnValues().size() == TextValuesAt + 1;
  TruncateValues(at);
  if (!alone) {
    ItemTexts.Text.resize(TextFrom);
    TextItem = nullptr;
    TextState = TItemText::None;
    TNetWriter::WriteCollectionItem(item);
    return;
  }
  std::vector<TXmlItemTexts::TPiece>& pieces = ItemTexts.Pieces;
  const size_t to = ItemTexts.Text.size();
  if (pieces.empty()) {
    // The first item tells how long the text of all will be.
    ItemTexts.Text.reserve(to + (to + to / 8) * TextCountHint);
  }
  if (!pieces.empty() && pieces.back().At == at && pieces.back().Plain == TextPlain && pieces.back().To == TextFrom) {
    pieces.back().To = to;
    pieces.back().Values += TextValues;
  } else {
    pieces.push_back({at, TextFrom, to, TextValues, TextPlain});
  }
}

void TXMLWriter::WriteSortCollection(TSortCollection* collection) {
  bool saved = ChildItemsWritten;
  const bool savedText = TextCollection;
  ChildItemsWritten = false;
  // The outermost collection's items may go to text, unless they are child
  // items (they become "Child" elements).
  TextCollection = ItemsAsText && GetNesting() < 2 && !SameText(collection->ClassName(), "TChildCollection");
  if (TextCollection) TextCountHint = size_t(StopCount > 0 ? std::min<int32_t>(StopCount, collection->Count()) : collection->Count());
  TScopeExit restore([&] {
    ChildItemsWritten = saved;
    TextCollection = savedText;
  });
  TNetWriter::WriteSortCollection(collection);
}

void TXMLWriter::WriteProperties(TObject* obj) {
  TNetWriter::WriteProperties(obj);
  if (ChildItemsWritten) return;
  std::vector<TPersistent*> list;
  GetChildItems(obj, list);
  if (list.empty()) return;
  if (WriteChildItems(list) > 0 && AsSortCollection(obj)) ChildItemsWritten = true;
}

int TXMLWriter::WriteChildItems(const std::vector<TPersistent*>& list) {
  int written = 0;
  std::shared_ptr<TMask> saved = Mask;
  std::shared_ptr<TMask> inner(SubMaskOf(saved.get(), "RICHILDITEMS"));
  std::string savedPrefix = Prefix;
  bool savedSD = SelfDescribing;
  EnterLevel();
  TScopeExit restore([&] {
    Mask = saved;
    Prefix = savedPrefix;
    SelfDescribing = savedSD;
    LeaveLevel();
  });
  Prefix.clear();
  WritePropName("RIChildItems");
  Enc().Tag(TNetTag::Collection);
  if (!list.empty() && (!inner || !inner->IsEmpty())) {
    Mask = inner;
    for (TPersistent* entry : list) {
      if (!entry) continue;
      if (inner && !inner->ClassFilter.empty() && !inner->ClassFilterHolds(entry->ClassName())) continue;
      Enc().RawString(entry->ClassName());
      Enc().Tag(TNetTag::ListBegin);
      WriteProperties(entry);
      if (AsIdentItem(entry) && MaskAllows("IDENT", entry->ClassName())) {
        WritePropName("Ident");
        Enc().Integer(IdentOf(AsIdentItem(entry)));
      }
      Enc().Tag(TNetTag::ListEnd);
      ++written;
    }
  }
  Enc().Tag(TNetTag::ListEnd);
  return written;
}

}  // namespace qv
