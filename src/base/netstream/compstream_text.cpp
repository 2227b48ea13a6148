// The text form of the component stream and its conversion to and from the
// binary form.
#include <cstring>

#include "base/netstream/comprw_codec.h"
#include "base/netstream/compstream_le.h"
#include "base/netstream/compstream.h"
#include "base/object/floattext.h"

namespace qv {

namespace {

// Nesting the text converters follow: the bound only keeps their recursion
// off the stack's end; the binary reader applies the stream's own cap (64).
constexpr int kMaxTextDepth = 256;

// ---------------------------------------------------------------------------
// Text to binary

class TTextParser {
 public:
  TTextParser(std::string_view text, TStream& out) : FText(text), FOut(out) {}

  // Output is written as the text is parsed, so a Fail part way leaves the signature and whatever
  // was already converted in the stream. Text after the root's "end", other than blanks, is
  // refused.
  void Run() {
    FOut.WriteBuffer(kComponentSignature, 4);
    SkipBlanks();
    ParseObject(0);
    SkipBlanks();
    if (FPos < FText.size()) Fail("end of text");
  }

 private:
  // Callers reach this after blanks were skipped, so the line reported is usually that of the
  // unexpected token, not of the one before it.
  [[noreturn]] void Fail(const char* expected) {
    throw EReadError(FormatText("Invalid text form at line %d: %s expected", FLine, expected));
  }

  // Counts '\n' alone, so a CR LF pair is one line. The cast to uint8_t keeps bytes from 0x80 up
  // from comparing as negative and being taken for blanks.
  void SkipBlanks() {
    while (FPos < FText.size()) {
      char c = FText[FPos];
      if (c == '\n') {
        ++FLine;
        ++FPos;
      } else if (uint8_t(c) <= ' ') {
        ++FPos;
      } else {
        break;
      }
    }
  }

  static bool IsIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
  static bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

  // Moves FPos and FLine past blanks even when the answer is false; a caller to whom the blank
  // matters has to save and restore both, as ParseString does.
  bool PeekChar(char c) {
    SkipBlanks();
    return FPos < FText.size() && FText[FPos] == c;
  }
  void Expect(char c, const char* what) {
    if (!PeekChar(c)) Fail(what);
    ++FPos;
  }

  // An identifier, dotted parts allowed when dotted.
  std::string Ident(bool dotted) {
    SkipBlanks();
    size_t b = FPos;
    if (FPos >= FText.size() || !IsIdentStart(FText[FPos])) Fail("identifier");
    while (FPos < FText.size() && (IsIdentChar(FText[FPos]) || (dotted && FText[FPos] == '.'))) ++FPos;
    return std::string(FText.substr(b, FPos - b));
  }

  // The next word without consuming it ("" when none).
  std::string PeekWord() {
    SkipBlanks();
    size_t p = FPos;
    while (p < FText.size() && IsIdentChar(FText[p])) ++p;
    return std::string(FText.substr(FPos, p - FPos));
  }

  // The length goes into one byte, hence the limit of 255. An empty text comes out as a single 0
  // byte, which is also what ends a set.
  void WriteStr(std::string_view s) {
    if (s.size() > 255) Fail("name of at most 255 characters");
    uint8_t n = uint8_t(s.size());
    FOut.WriteBuffer(&n, 1);
    if (n) FOut.WriteBuffer(s.data(), n);
  }
  void WriteTag(TValueType t) {
    uint8_t b = t;
    FOut.WriteBuffer(&b, 1);
  }

  // The text puts the name before the class, the binary form the class before the name, so both
  // are read before either is written. "object A: TB" with nothing inside gives 2 "TB" 1 "A" 0 0:
  // the first 0 ends the properties, the second the children. Without a colon the one identifier
  // is the class and the name is empty.
  void ParseObject(int depth) {
    if (depth > kMaxTextDepth) Fail("shallower nesting");
    if (!SameText(PeekWord(), "object")) Fail("\"object\"");
    // PeekWord has already skipped the blanks, so FPos stands on the word and adding its length
    // consumes it; the same holds for the 3 added after "end".
    FPos += 6;
    std::string first = Ident(false);
    std::string name, cls;
    if (PeekChar(':')) {
      ++FPos;
      name = first;
      cls = Ident(false);
    } else {
      cls = first;
    }
    WriteStr(cls);
    WriteStr(name);
    // Properties until a nested object or "end".
    for (;;) {
      std::string w = PeekWord();
      if (w.empty()) Fail("property, \"object\" or \"end\"");
      if (SameText(w, "object") || SameText(w, "end")) break;
      std::string prop = Ident(true);
      WriteStr(prop);
      Expect('=', "\"=\"");
      ParseValue(depth + 1);
    }
    WriteTag(vaNull);
    while (SameText(PeekWord(), "object")) ParseObject(depth + 1);
    if (!SameText(PeekWord(), "end")) Fail("\"end\"");
    FPos += 3;
    WriteTag(vaNull);
  }

  // 'text', #nn and + joining them.
  std::string ParseString() {
    std::string s;
    for (;;) {
      SkipBlanks();
      if (FPos < FText.size() && FText[FPos] == '\'') {
        ++FPos;
        for (;;) {
          // A quoted piece can't run over a line end; a line feed inside a text is written #10,
          // and a long text is continued with "+".
          if (FPos >= FText.size() || FText[FPos] == '\n') Fail("closing quote");
          char c = FText[FPos++];
          if (c == '\'') {
            // A doubled quote stands for one quote: 'it''s' gives it's.
            if (FPos < FText.size() && FText[FPos] == '\'') {
              s.push_back('\'');
              ++FPos;
              continue;
            }
            break;
          }
          s.push_back(c);
        }
      } else if (FPos < FText.size() && FText[FPos] == '#') {
        ++FPos;
        int v = 0, digits = 0;
        // The cap of four digits keeps v at 9999 at most, so it can't overflow before the range
        // check.
        while (FPos < FText.size() && FText[FPos] >= '0' && FText[FPos] <= '9' && digits < 4) {
          v = v * 10 + (FText[FPos++] - '0');
          ++digits;
        }
        if (!digits || v > 255) Fail("character code from 0 to 255");
        s.push_back(char(v));
      } else {
        break;
      }
      // A "+" joins the next piece (possibly on the next line).
      size_t save = FPos;
      int line = FLine;
      if (PeekChar('+')) {
        ++FPos;
        SkipBlanks();
        if (FPos < FText.size() && (FText[FPos] == '\'' || FText[FPos] == '#')) continue;
        Fail("text after \"+\"");
      }
      // Pieces written together ('a'#13'b') are one text; a blank between
      // them starts the next value.
      FPos = save;
      // PeekChar may have crossed line ends while looking for "+"; with FPos set back, those would
      // be counted twice unless FLine goes back too. Setting FPos back is what keeps 'a' 'b' in a
      // list two values.
      FLine = line;
      if (FPos < FText.size() && (FText[FPos] == '\'' || FText[FPos] == '#')) continue;
      break;
    }
    return s;
  }

  // A text of 255 bytes still takes the one-byte length; from 256 on the length takes 32 bits.
  void WriteString(const std::string& s) {
    if (s.size() <= 255) {
      WriteTag(vaString);
      WriteStr(s);
    } else {
      WriteTag(vaLString);
      WriteStreamLE(FOut, s.size(), 4);
      FOut.WriteBuffer(s.data(), int32_t(s.size()));
    }
  }

  // Picks the narrowest tag that holds the value: 127 takes one byte, 200 takes two (C8 00). The
  // cast to uint64_t keeps the two's complement bits, so the low bytes written are right for
  // negative values: -2 as vaInt8 is FE.
  void WriteInteger(int64_t value) {
    if (value >= -128 && value <= 127) {
      WriteTag(vaInt8);
      WriteStreamLE(FOut, uint64_t(value), 1);
    } else if (value >= -32768 && value <= 32767) {
      WriteTag(vaInt16);
      WriteStreamLE(FOut, uint64_t(value), 2);
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
      WriteTag(vaInt32);
      WriteStreamLE(FOut, uint64_t(value), 4);
    } else {
      WriteTag(vaInt64);
      WriteStreamLE(FOut, uint64_t(value), 8);
    }
  }

  void ParseNumber() {
    size_t b = FPos;
    if (FText[FPos] == '-' || FText[FPos] == '+') ++FPos;
    if (FPos < FText.size() && FText[FPos] == '$') {
      ++FPos;
      uint64_t v = 0;
      size_t d = FPos;
      // Sixteen digits fill the 64 bits of v exactly, so the shift by 16 never loses a digit.
      while (FPos < FText.size() && isxdigit(uint8_t(FText[FPos])) && FPos - d < 16) {
        char c = FText[FPos++];
        // Setting bit 0x20 folds upper case to lower, so 'F' and 'f' both give 15.
        v = v * 16 + uint64_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      }
      if (FPos == d) Fail("hexadecimal digits");
      // The 64 bits are taken as signed: $FFFFFFFFFFFFFFFF is -1 and is written as vaInt8.
      WriteInteger(FText[b] == '-' ? -int64_t(v) : int64_t(v));
      return;
    }
    bool isFloat = false;
    while (FPos < FText.size()) {
      char c = FText[FPos];
      if (c >= '0' && c <= '9') {
        ++FPos;
      } else if (c == '.' || c == 'e' || c == 'E' ||
                 ((c == '-' || c == '+') && (FText[FPos - 1] == 'e' || FText[FPos - 1] == 'E'))) {
        // An exponent alone makes a float, so 1e3 is written as vaExtended, not as an integer. A
        // sign belongs to the number just after the e: 1e-5 is one number, while 1-5 stops after
        // the 1.
        isFloat = true;
        ++FPos;
      } else {
        break;
      }
    }
    std::string_view num = FText.substr(b, FPos - b);
    if (isFloat) {
      double v = 0;
      // The loop above collects loosely, so a run such as 1.2.3 arrives here whole; demanding that
      // all of it be consumed refuses it.
      if (ParseCFloat(num, v) != num.size()) Fail("number");
      WriteTag(vaExtended);
      uint8_t ext[10];
      DoubleToExtended(v, ext);
      FOut.WriteBuffer(ext, 10);
      return;
    }
    bool neg = !num.empty() && num[0] == '-';
    std::string_view digits = num.substr((num.size() && (num[0] == '-' || num[0] == '+')) ? 1 : 0);
    // Nineteen digits reach at most 9999999999999999999, below 2^64, so the sum can't wrap and the
    // comparison with INT64_MAX after it is reliable. Leading zeros count towards the 19.
    if (digits.empty() || digits.size() > 19) Fail("number");
    uint64_t v = 0;
    for (char c : digits) v = v * 10 + uint64_t(c - '0');
    if (v > uint64_t(INT64_MAX)) Fail("number that fits 64 bits");
    WriteInteger(neg ? -int64_t(v) : int64_t(v));
  }

  // Chooses the form by the first character and writes the tag before the content. Lists and
  // collections recurse with depth + 1, on the same count that ParseObject uses for nested
  // objects.
  void ParseValue(int depth) {
    if (depth > kMaxTextDepth) Fail("shallower nesting");
    SkipBlanks();
    if (FPos >= FText.size()) Fail("value");
    char c = FText[FPos];
    if (c == '\'' || c == '#') {
      WriteString(ParseString());
    } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '$') {
      ParseNumber();
    } else if (c == '(') {
      ++FPos;
      WriteTag(vaList);
      while (!PeekChar(')')) ParseValue(depth + 1);
      ++FPos;
      WriteTag(vaNull);
    } else if (c == '[') {
      ++FPos;
      WriteTag(vaSet);
      while (!PeekChar(']')) {
        // Set elements are bare short texts without tags, closed by an empty one. A comma before
        // the "]" is accepted.
        WriteStr(Ident(false));
        if (PeekChar(',')) ++FPos;
        else if (!PeekChar(']')) Fail("\",\" or \"]\"");
      }
      ++FPos;
      WriteStr("");
    } else if (c == '<') {
      ++FPos;
      WriteTag(vaCollection);
      while (!PeekChar('>')) {
        if (!SameText(Ident(false), "item")) Fail("\"item\"");
        if (PeekChar('[')) {
          ++FPos;
          SkipBlanks();
          // The optional index goes out as a tagged integer ahead of the item's vaList, where the
          // printer looks for it.
          ParseNumber();
          Expect(']', "\"]\"");
        }
        WriteTag(vaList);
        // At the end of the text PeekWord gives "", and Ident then fails, so an unclosed item
        // can't loop forever.
        while (!SameText(PeekWord(), "end")) {
          std::string prop = Ident(true);
          WriteStr(prop);
          Expect('=', "\"=\"");
          ParseValue(depth + 1);
        }
        FPos += 3;
        WriteTag(vaNull);
      }
      ++FPos;
      WriteTag(vaNull);
    } else if (c == '{') {
      ++FPos;
      // The 32-bit length precedes the data, so the bytes are gathered first and written once
      // their number is known.
      std::string bytes;
      // Holds the high half of a byte until its low half comes, -1 when none is pending: 4 then A
      // gives 4 * 16 + 10 = 74. Blanks and line ends may fall anywhere between digits.
      int nibble = -1;
      for (;;) {
        SkipBlanks();
        if (FPos >= FText.size()) Fail("\"}\"");
        char h = FText[FPos++];
        if (h == '}') break;
        if (!isxdigit(uint8_t(h))) Fail("hexadecimal digits");
        int v = h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10;
        if (nibble < 0) {
          nibble = v;
        } else {
          bytes.push_back(char(nibble * 16 + v));
          nibble = -1;
        }
      }
      if (nibble >= 0) Fail("an even number of hexadecimal digits");
      WriteTag(vaBinary);
      WriteStreamLE(FOut, bytes.size(), 4);
      if (!bytes.empty()) FOut.WriteBuffer(bytes.data(), int32_t(bytes.size()));
    } else if (IsIdentStart(c)) {
      std::string id = Ident(false);
      if (SameText(id, "False")) WriteTag(vaFalse);
      else if (SameText(id, "True")) WriteTag(vaTrue);
      else if (SameText(id, "nil")) WriteTag(vaNil);
      else if (SameText(id, "Null")) WriteTag(vaNull);
      else {
        WriteTag(vaIdent);
        WriteStr(id);
      }
    } else {
      Fail("value");
    }
  }

  std::string_view FText;
  TStream& FOut;
  size_t FPos = 0;
  // Counted from 1 and advanced in SkipBlanks; any other code that moves FPos over a '\n' must
  // keep it in step.
  int FLine = 1;
};

// ---------------------------------------------------------------------------
// Binary to text

class TTextPrinter {
 public:
  TTextPrinter(TComponentStreamReader& r, std::string& out) : R(r), Out(out) {}

  void Object(int indent) {
    // The indent doubles as the recursion depth, so a change to how far output is indented also
    // changes what this bound allows.
    if (indent > kMaxTextDepth) TComponentStreamReader::ReadError();
    uint8_t prefix = uint8_t(R.NextValue());
    // A byte from 0xF0 up can't be mistaken here for a class name's length in the usual range; it
    // is a prefix of flags, and bit 2 says that an integer follows. Both are consumed without
    // being printed.
    if (prefix >= 0xF0) {
      R.ReadValue();
      if (prefix & 2) R.ReadInteger();
    }
    std::string cls = ShortStr();
    std::string name = ShortStr();
    Pad(indent);
    Out += "object ";
    if (!name.empty()) Out += name + ": ";
    Out += cls + "\n";
    while (!R.EndOfList()) {
      Pad(indent + 1);
      Out += ShortStr() + " = ";
      Value(indent + 1);
      Out += "\n";
    }
    R.ReadListEnd();
    while (!R.EndOfList()) Object(indent + 1);
    R.ReadListEnd();
    Pad(indent);
    Out += "end\n";
  }

 private:
  // Reads the length byte and the bytes raw, without a value tag, as names and set elements are
  // stored.
  std::string ShortStr() {
    uint8_t n;
    R.Read(&n, 1);
    std::string s(n, '\0');
    if (n) R.Read(s.data(), n);
    return s;
  }
  void Pad(int indent) { Out.append(size_t(indent) * 2, ' '); }

  // Bytes outside 32 to 126 close the quote and become #n, so a, CR, b prints as 'a'#13'b'. No
  // blank is put between the pieces, since ParseString would take it as the end of the value.
  void Text(const std::string& s) {
    if (s.empty()) {
      Out += "''";
      return;
    }
    bool inQuote = false;
    for (char c : s) {
      uint8_t b = uint8_t(c);
      if (b >= 32 && b < 127) {
        if (!inQuote) Out += '\'';
        inQuote = true;
        Out += c;
        if (c == '\'') Out += '\'';
      } else {
        if (inQuote) Out += '\'';
        inQuote = false;
        Out += '#' + std::to_string(b);
      }
    }
    if (inQuote) Out += '\'';
  }

  void Value(int indent) {
    if (indent > kMaxTextDepth) TComponentStreamReader::ReadError();
    // Peeks at the tag. Branches that take the content apart themselves consume it with ReadValue
    // first; the others leave it to the typed read they call.
    TValueType t = R.NextValue();
    switch (t) {
      case vaList: {
        R.ReadValue();
        Out += "(";
        bool first = true;
        while (!R.EndOfList()) {
          Out += "\n";
          Pad(indent + 1);
          Value(indent + 1);
          first = false;
        }
        R.ReadListEnd();
        Out += first ? ")" : ")";
        return;
      }
      case vaInt8:
      case vaInt16:
      case vaInt32:
      // The width of the tag isn't kept in the text; converting back picks the narrowest one
      // again.
      case vaInt64: Out += std::to_string(R.ReadInt64()); return;
      case vaExtended:
      case vaSingle:
      case vaDate:
      case vaCurrency: Out += FloatToCText(R.ReadFloat(), 'g', 17); {
          // A float keeps a point so that it reads back as one.
          size_t start = Out.rfind(' ') + 1;
          // The value just added follows a blank, from "= " or from a list's indent, so the search
          // starts at its first character. 5 becomes 5.0, since a bare 5 would be parsed as an
          // integer; the n leaves nan and inf as they are.
          if (Out.find_first_of(".eEn", start) == std::string::npos) Out += ".0";
        }
        return;
      case vaString:
      case vaLString:
      case vaUTF8String:
      case vaWString: Text(R.ReadString()); return;
      case vaIdent:
      case vaFalse:
      case vaTrue:
      case vaNil:
      case vaNull: Out += R.ReadIdent(); return;
      case vaBinary: {
        R.ReadValue();
        uint8_t b[4];
        R.Read(b, 4);
        uint32_t n = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        // Compared with what remains before the allocation, so a short stream claiming gigabytes
        // raises the reading error instead of reserving them.
        if (int64_t(n) > R.BytesLeft()) TComponentStreamReader::ReadError();
        std::string bytes(n, '\0');
        if (n) R.Read(bytes.data(), int32_t(n));
        static const char kHex[] = "0123456789ABCDEF";
        Out += "{";
        for (size_t i = 0; i < bytes.size(); ++i) {
          // Breaks the line before bytes 0, 32, 64 and so on, giving 64 digits a line; empty data
          // prints as {}.
          if (i % 32 == 0) {
            Out += "\n";
            Pad(indent + 1);
          }
          Out += kHex[uint8_t(bytes[i]) >> 4];
          Out += kHex[uint8_t(bytes[i]) & 15];
        }
        Out += "}";
        return;
      }
      case vaSet: {
        R.ReadValue();
        Out += "[";
        bool first = true;
        for (;;) {
          std::string e = ShortStr();
          if (e.empty()) break;
          if (!first) Out += ", ";
          Out += e;
          first = false;
        }
        Out += "]";
        return;
      }
      case vaCollection: {
        R.ReadValue();
        Out += "<";
        while (!R.EndOfList()) {
          TValueType n = R.NextValue();
          Out += "\n";
          Pad(indent + 1);
          Out += "item";
          // The index is optional, so the tag was peeked at; with any other tag ReadListBegin is
          // left to deal with it.
          if (n == vaInt8 || n == vaInt16 || n == vaInt32) Out += " [" + std::to_string(R.ReadInteger()) + "]";
          Out += "\n";
          R.ReadListBegin();
          while (!R.EndOfList()) {
            Pad(indent + 2);
            Out += ShortStr() + " = ";
            Value(indent + 2);
            Out += "\n";
          }
          R.ReadListEnd();
          Pad(indent + 1);
          Out += "end";
        }
        R.ReadListEnd();
        Out += ">";
        return;
      }
      default: TComponentStreamReader::ReadError();
    }
  }

  TComponentStreamReader& R;
  std::string& Out;
};

}  // namespace

void ObjectTextToBinary(std::string_view text, TStream& output) { TTextParser(text, output).Run(); }

// Reading starts at the signature, so a caller whose stream has a resource header must get past it
// first. The text is built aside and moved into output at the end: if reading raises, output keeps
// its old content.
void ObjectBinaryToText(TStream& input, std::string& output) {
  TComponentStreamReader reader(input);
  reader.ReadSignature();
  std::string text;
  TTextPrinter(reader, text).Object(0);
  output = std::move(text);
}

}  // namespace qv
