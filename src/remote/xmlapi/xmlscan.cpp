#include "remote/xmlapi/xmlscan.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "base/text/xmldepth.h"

namespace qv {

namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The reader's name characters: ASCII letters, "_" and ":" begin a name,
// digits, "-" and "." may follow; every byte of a multi-byte character is
// one too.
bool NameStart(char c) {
  const auto u = static_cast<unsigned char>(c);
  return ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') || c == '_' || c == ':' || u >= 0x80;
}
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

class TScanner {
 public:
  TScanner(std::string_view text, IXmlScanVisitor& visitor, std::string& error)
      : FText(text), FVisitor(visitor), FError(error) {}

  bool Run() {
    size_t pos = 0;
    if (FText.substr(0, 3) == "\xEF\xBB\xBF") pos = 3;
    const size_t nul = FText.find('\0');
    if (nul != std::string_view::npos) return Fail("The request holds a NUL byte", nul);
    while (pos < FText.size()) {
      const size_t lt = FText.find('<', pos);
      const size_t end = lt == std::string_view::npos ? FText.size() : lt;
      if (!TextRun(pos, end)) return false;
      if (lt == std::string_view::npos) break;
      if (!Markup(lt, pos)) return false;
    }
    return true;
  }

 private:
  bool Fail(const std::string& what, size_t at) {
    FError = what + " (offset " + std::to_string(at) + ")";
    return false;
  }
  // The visitor ended the read: no error.
  bool Ended() {
    FError.clear();
    return false;
  }

  bool TextRun(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      if (!Blank(FText[i])) return FVisitor.Text(FText.substr(from, to - from), from, false) || Ended();
    return true;
  }

  // Skips blanks from pos; the position of the first other byte.
  size_t SkipBlanks(size_t pos) const {
    while (pos < FText.size() && Blank(FText[pos])) ++pos;
    return pos;
  }

  size_t NameEnd(size_t pos) const {
    while (pos < FText.size() && NameChar(FText[pos])) ++pos;
    return pos;
  }

  bool StartsWith(size_t pos, std::string_view what) const { return FText.substr(pos, what.size()) == what; }

  // The markup at lt ("<"); next: where the text goes on after it.
  bool Markup(size_t lt, size_t& next) {
    if (StartsWith(lt, "<!--")) {
      const size_t close = FText.find("-->", lt + 4);
      if (close == std::string_view::npos) return Fail("A comment is not closed", lt);
      next = close + 3;
      return true;
    }
    if (StartsWith(lt, "<![CDATA[")) {
      const size_t close = FText.find("]]>", lt + 9);
      if (close == std::string_view::npos) return Fail("Character data is not closed", lt);
      next = close + 3;
      return FVisitor.Text(FText.substr(lt + 9, close - lt - 9), lt + 9, true) || Ended();
    }
    if (StartsWith(lt, "<!DOCTYPE")) return DocumentType(lt, next);
    if (StartsWith(lt, "<!")) return Fail("Unknown markup \"<!\"", lt);
    if (StartsWith(lt, "<?")) {
      const size_t close = FText.find("?>", lt + 2);
      if (close == std::string_view::npos) return Fail("A processing instruction is not closed", lt);
      next = close + 2;
      return true;
    }
    if (StartsWith(lt, "</")) {
      const size_t nameEnd = NameEnd(lt + 2);
      const size_t gt = SkipBlanks(nameEnd);
      if (nameEnd == lt + 2 || gt >= FText.size() || FText[gt] != '>') return Fail("An end tag is not closed", lt);
      if (FDepth == 0) return Fail("An end tag closes no element", lt);
      --FDepth;
      next = gt + 1;
      return true;
    }
    if (lt + 1 < FText.size() && NameStart(FText[lt + 1])) return StartTag(lt, next);
    return Fail("A \"<\" begins no markup", lt);
  }

  // A document type up to its ">": its quoted parts may hold one; an
  // internal subset ("[") no request needs, and it is not read. Nor is
  // markup in it ("<" outside its quoted parts), which no document type
  // without a subset holds: the reader skips a comment or an instruction
  // there whole, whatever ">" or quotes it holds, where a read to the first
  // ">" would take the rest of it for the request's elements.
  bool DocumentType(size_t lt, size_t& next) {
    if (FDepth > 0) return Fail("A document type inside an element", lt);
    for (size_t i = lt + 9; i < FText.size(); ++i) {
      const char c = FText[i];
      if (c == '"' || c == '\'') {
        const size_t close = FText.find(c, i + 1);
        if (close == std::string_view::npos) break;
        i = close;
      } else if (c == '[') {
        return Fail("The document type has an internal subset, which a request may not have", i);
      } else if (c == '<') {
        return Fail("The document type holds markup, which a request may not have", i);
      } else if (c == '>') {
        next = i + 1;
        return true;
      }
    }
    return Fail("The document type is not closed", lt);
  }

  bool StartTag(size_t lt, size_t& next) {
    const size_t nameEnd = NameEnd(lt + 1);
    const std::string_view name = FText.substr(lt + 1, nameEnd - lt - 1);
    if (++FDepth > kMaxXmlNesting) {
      // The text every reader of the request gives for it.
      FError = "The request nests its elements deeper than " + std::to_string(kMaxXmlNesting) + " levels";
      return false;
    }
    if (!FVisitor.Element(name, FDepth)) return Ended();
    FNames.clear();
    size_t pos = nameEnd;
    for (;;) {
      const size_t at = pos;
      pos = SkipBlanks(pos);
      if (pos >= FText.size()) return Fail("A start tag is not closed", lt);
      const char c = FText[pos];
      if (c == '>' || (c == '/' && pos + 1 < FText.size() && FText[pos + 1] == '>')) {
        if (c == '/') {
          --FDepth;
          ++pos;
        }
        next = pos + 1;
        return Distinct(name, lt);
      }
      // An attribute follows a blank: "a='1'b='2'" is none.
      if (!NameStart(c) || at == pos) return Fail("Bad attribute in a start tag", pos);
      const size_t attrEnd = NameEnd(pos);
      const std::string_view attr = FText.substr(pos, attrEnd - pos);
      pos = SkipBlanks(attrEnd);
      if (pos >= FText.size() || FText[pos] != '=') return Fail("An attribute without \"=\"", pos);
      pos = SkipBlanks(pos + 1);
      if (pos >= FText.size() || (FText[pos] != '"' && FText[pos] != '\''))
        return Fail("An attribute's value is not quoted", pos);
      const size_t close = FText.find(FText[pos], pos + 1);
      if (close == std::string_view::npos) return Fail("An attribute's value is not closed", pos);
      FNames.push_back(attr);
      if (!FVisitor.Attribute(name, attr, FText.substr(pos + 1, close - pos - 1), pos + 1)) return Ended();
      pos = close + 1;
    }
  }

  // No attribute of the element just read given twice.
  bool Distinct(std::string_view element, size_t lt) {
    std::string_view twice;
    if (FNames.size() <= 16) {
      for (size_t i = 1; i < FNames.size() && twice.empty(); ++i)
        for (size_t j = 0; j < i; ++j)
          if (FNames[i] == FNames[j]) {
            twice = FNames[i];
            break;
          }
    } else {
      std::sort(FNames.begin(), FNames.end());
      const auto same = std::adjacent_find(FNames.begin(), FNames.end());
      if (same != FNames.end()) twice = *same;
    }
    if (twice.empty()) return true;
    return Fail("The attribute \"" + std::string(twice.substr(0, 200)) + "\" is given twice in the element \"" +
                    std::string(element.substr(0, 200)) + "\"",
                lt);
  }

  std::string_view FText;
  IXmlScanVisitor& FVisitor;
  std::string& FError;
  int FDepth = 0;
  // The attribute names of the element being read (kept between elements).
  std::vector<std::string_view> FNames;
};

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    // Past U+10FFFF (a reference's number) as the reader writes it too.
    out += static_cast<char>((0xF0 | (cp >> 18)) & 0xFF);
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character a reference at value[at] ("&...;") stands for, appended
// to out; its length, 0 when the reader leaves it as written. The reader
// takes a number of any length, in 32 bits (what lies beyond wraps), and
// writes it as UTF-8 even past U+10FFFF: the commands get those bytes, so
// the value read here must be them too.
size_t Reference(std::string_view value, size_t at, std::string& out) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& [name, c] : kNamed)
    if (value.substr(at, name.size()) == name) {
      out += c;
      return name.size();
    }
  if (value.substr(at, 2) != "&#") return 0;
  size_t i = at + 2;
  const bool hex = i < value.size() && value[i] == 'x';
  if (hex) ++i;
  uint32_t cp = 0;
  const size_t digits = i;
  for (; i < value.size() && value[i] != ';'; ++i) {
    const char c = value[i];
    uint32_t d;
    if (c >= '0' && c <= '9')
      d = static_cast<uint32_t>(c - '0');
    else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      d = static_cast<uint32_t>((c | 0x20) - 'a' + 10);
    else
      return 0;
    cp = cp * (hex ? 16 : 10) + d;
  }
  if (i >= value.size() || i == digits) return 0;
  AppendUtf8(out, cp);
  return i + 1 - at;
}

// The 16-bit (32-bit) units of text from at, in the byte order given.
uint32_t Unit16(const std::string& text, size_t at, bool big) {
  const auto b0 = static_cast<unsigned char>(text[at]), b1 = static_cast<unsigned char>(text[at + 1]);
  return big ? (b0 << 8 | b1) : (b1 << 8 | b0);
}
uint32_t Unit32(const std::string& text, size_t at, bool big) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    const auto b = static_cast<unsigned char>(text[at + (big ? i : 3 - i)]);
    v = v << 8 | b;
  }
  return v;
}

enum class TEncoding { Utf8, Utf16Le, Utf16Be, Utf32Le, Utf32Be, Latin1 };

// The encoding the reader takes a text in when it is not told one.
TEncoding GuessEncoding(const std::string& text) {
  auto at = [&](size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0x100u; };
  const unsigned d0 = at(0), d1 = at(1), d2 = at(2), d3 = at(3);
  if (d0 == 0 && d1 == 0 && d2 == 0xFE && d3 == 0xFF) return TEncoding::Utf32Be;
  if (d0 == 0xFF && d1 == 0xFE && d2 == 0 && d3 == 0) return TEncoding::Utf32Le;
  if (d0 == 0xFE && d1 == 0xFF) return TEncoding::Utf16Be;
  if (d0 == 0xFF && d1 == 0xFE) return TEncoding::Utf16Le;
  if (d0 == 0xEF && d1 == 0xBB && d2 == 0xBF) return TEncoding::Utf8;
  if (d0 == 0 && d1 == 0 && d2 == 0 && d3 == 0x3C) return TEncoding::Utf32Be;
  if (d0 == 0x3C && d1 == 0 && d2 == 0 && d3 == 0) return TEncoding::Utf32Le;
  if (d0 == 0 && d1 == 0x3C) return TEncoding::Utf16Be;
  if (d0 == 0x3C && d1 == 0) return TEncoding::Utf16Le;
  // A declaration may name ISO-8859-1.
  if (text.compare(0, 5, "<?xml") != 0) return TEncoding::Utf8;
  const size_t close = text.find("?>");
  const std::string_view decl = std::string_view(text).substr(0, close);
  const size_t enc = decl.find("encoding");
  if (enc == std::string_view::npos) return TEncoding::Utf8;
  size_t i = enc + 8;
  while (i < decl.size() && Blank(decl[i])) ++i;
  if (i >= decl.size() || decl[i] != '=') return TEncoding::Utf8;
  ++i;
  while (i < decl.size() && Blank(decl[i])) ++i;
  if (i >= decl.size() || (decl[i] != '"' && decl[i] != '\'')) return TEncoding::Utf8;
  const size_t end = decl.find(decl[i], i + 1);
  if (end == std::string_view::npos) return TEncoding::Utf8;
  std::string name(decl.substr(i + 1, end - i - 1));
  for (char& c : name) c = static_cast<char>((c >= 'a' && c <= 'z') ? c - 32 : c);
  return name == "ISO-8859-1" || name == "LATIN1" ? TEncoding::Latin1 : TEncoding::Utf8;
}

// One character (or reference, or line end) of value at i as the reader
// takes it, appended to out; the bytes of value it used.
size_t DecodeStep(std::string_view value, size_t i, TXmlValueKind kind, std::string& out) {
  const char c = value[i];
  const bool attribute = kind == TXmlValueKind::Attribute;
  if (c == '&' && kind != TXmlValueKind::CharacterData) {
    if (const size_t used = Reference(value, i, out)) return used;
    out += c;
    return 1;
  }
  if (c == '\r') {
    out += attribute ? ' ' : '\n';
    return i + 1 < value.size() && value[i + 1] == '\n' ? 2 : 1;
  }
  out += attribute && (c == '\n' || c == '\t') ? ' ' : c;
  return 1;
}

}  // namespace

bool ScanXml(std::string_view text, IXmlScanVisitor& visitor, std::string& error) {
  error.clear();
  return TScanner(text, visitor, error).Run();
}

std::string DecodeXmlValue(std::string_view value, TXmlValueKind kind) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size();) {
    i += DecodeStep(value, i, kind, out);
    // The reader's value is a C string: it ends at a NUL ("&#0;"; the
    // request's text holds none).
    if (out.back() == '\0') {
      out.pop_back();
      break;
    }
  }
  return out;
}

void XmlSpellingOffsets(std::string_view value, TXmlValueKind kind, std::vector<size_t>& offsets) {
  std::string step;
  size_t raw = 0, decoded = 0;
  for (size_t& offset : offsets) {
    while (raw < value.size()) {
      step.clear();
      const size_t used = DecodeStep(value, raw, kind, step);
      if (decoded + step.size() > offset) break;
      decoded += step.size();
      raw += used;
    }
    offset = raw;
  }
}

namespace {

// Bytes of the UTF-8 form of cp, as AppendUtf8 writes it.
size_t Utf8Size(uint32_t cp) { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// Hands each character of text (of encoding, not UTF-8) to sink in order,
// without a byte order mark at the start; a trailing part of a unit is
// dropped as the reader drops it. False when stopping answered true (asked
// once in kXmlConvertLookBytes bytes): the walk ended there.
template <class TSink>
bool EachCharacter(const std::string& text, TEncoding encoding, const std::function<bool()>& stopping, TSink&& sink) {
  const bool big = encoding == TEncoding::Utf16Be || encoding == TEncoding::Utf32Be;
  const size_t unit = encoding == TEncoding::Latin1 ? 1 : encoding == TEncoding::Utf16Le || encoding == TEncoding::Utf16Be ? 2 : 4;
  size_t look = kXmlConvertLookBytes;
  for (size_t i = 0; i + unit <= text.size(); i += unit) {
    if (i >= look) {
      if (stopping && stopping()) return false;
      look = i + kXmlConvertLookBytes;
    }
    uint32_t cp;
    if (unit == 1) {
      cp = static_cast<unsigned char>(text[i]);
    } else if (unit == 2) {
      cp = Unit16(text, i, big);
      if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < text.size()) {
        const uint32_t low = Unit16(text, i + 2, big);
        if (low >= 0xDC00 && low < 0xE000) {
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          i += 2;
        }
      }
      if (cp >= 0xD800 && cp < 0xE000) cp = 0xFFFD;
    } else {
      cp = Unit32(text, i, big);
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    }
    // The byte order mark goes with the old encoding.
    if (i == 0 && cp == 0xFEFF) continue;
    sink(cp);
  }
  return true;
}

}  // namespace

std::string XmlTextAsUtf8(std::string text, bool& converted, const std::function<bool()>& stopping, bool* stopped) {
  converted = false;
  if (stopped) *stopped = false;
  const TEncoding encoding = GuessEncoding(text);
  if (encoding == TEncoding::Utf8) return text;
  converted = true;
  // The converted size first: the text is made once at its size, never
  // grown (a growth holds the old and the new buffer at once), and the
  // original goes as soon as it is converted.
  size_t size = 0;
  const auto end = [&] {
    if (stopped) *stopped = true;
    return std::string();
  };
  if (!EachCharacter(text, encoding, stopping, [&](uint32_t cp) { size += Utf8Size(cp); })) return end();
  std::string out;
  out.reserve(size);
  if (!EachCharacter(text, encoding, stopping, [&](uint32_t cp) { AppendUtf8(out, cp); })) return end();
  return out;
}

}  // namespace qv
