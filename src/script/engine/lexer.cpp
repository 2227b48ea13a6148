/*
 * Turns script text into tokens. Tokenize calls Next until the end of the text; each call skips
 * blanks and comments, notes the position, then picks a reader by the first character: word,
 * number, string or symbol. All of them consume through Advance, which keeps offset, row and
 * column in step, so errors can name a place. Malformed input throws EScriptError, so no partial
 * token list comes back.
 */
#include "script/engine/lexer.h"

#include <cstring>

namespace qv::script {

namespace {

// Lower-case spellings of the keywords, in the order of TTok from kwAnd; views,
// so that comparing a word with them needs no length count.
constexpr std::string_view kKeywords[] = {
    "and", "array", "as", "asm", "begin", "case", "class", "const", "constructor",
    "destructor", "div", "do", "downto", "else", "end", "except", "file", "finalization",
    "finally", "for", "function", "goto", "if", "implementation", "in", "inherited",
    "initialization", "interface", "is", "label", "mod", "nil", "not", "object", "of", "or",
    "packed", "procedure", "program", "property", "raise", "record", "repeat", "set", "shl",
    "shr", "then", "to", "try", "type", "unit", "until", "uses", "var", "while", "with",
    "xor",
};
constexpr int kKeywordCount = sizeof(kKeywords) / sizeof(kKeywords[0]);
// Catches a keyword added on one side only. It compares counts, not order: two swapped entries
// would still compile and yield wrong kinds.
static_assert(static_cast<int>(TTok::kwXor) - static_cast<int>(TTok::kwAnd) + 1 == kKeywordCount);

// Indexed by kind minus TTok::Plus in DescribeKind, so the order must match the symbol kinds of
// TTok.
constexpr const char* kSymbols[] = {
    "+", "-", "*", "/", "=", "<>", "<", "<=", ">", ">=", "(", ")", "[", "]", ",", ";", ":", ":=",
    ".", "..", "^", "@",
};

// Plain ASCII tests, independent of the locale. A byte above 127 outside strings and comments
// therefore ends up as an illegal character.
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || IsDigit(c); }
// The -1 for a non-digit also serves as the stop condition of the loops that read hex digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

TTok KeywordOf(std::string_view word) {
  // The shortest keywords have 2 letters and the longest 14, such as "implementation". The upper
  // bound also keeps the copy below inside low; a longer keyword would need both raised.
  if (word.size() < 2 || word.size() > 14) return TTok::Ident;
  char low[16];
  for (size_t i = 0; i < word.size(); ++i) low[i] = Lower(word[i]);
  std::string_view w(low, word.size());
  for (int i = 0; i < kKeywordCount; ++i)
    if (w == kKeywords[i]) return static_cast<TTok>(static_cast<int>(TTok::kwAnd) + i);
  return TTok::Ident;
}

}  // namespace

bool IsKeyword(TTok t) { return t >= TTok::kwAnd && t <= TTok::kwXor; }

std::string DescribeKind(TTok t) {
  switch (t) {
    case TTok::EndOfText: return "end of file";
    case TTok::Ident: return "Identifier";
    case TTok::IntLit: return "Integer constant";
    case TTok::RealLit: return "Real constant";
    case TTok::StrLit: return "String constant";
    default: break;
  }
  // Keywords and symbols are told apart by range, so each group must stay contiguous in TTok.
  if (IsKeyword(t))
    return "'" + std::string(kKeywords[static_cast<int>(t) - static_cast<int>(TTok::kwAnd)]) + "'";
  return std::string("'") + kSymbols[static_cast<int>(t) - static_cast<int>(TTok::Plus)] + "'";
}

std::string DescribeToken(const TToken& t) {
  switch (t.Kind) {
    case TTok::EndOfText: return "end of file";
    case TTok::StrLit: return "string constant";
    default: return "'" + std::string(t.Src) + "'";
  }
}

// Consumes one character. In a CR LF pair the CR changes neither row nor column and the LF starts
// the new row, so the pair counts once; a lone CR or a lone LF is a line break too. Columns count
// bytes, and a tab is one.
void TLexer::Advance() {
  char c = text_[pos_++];
  if (c == '\n' || (c == '\r' && Peek() != '\n')) {
    ++row_;
    col_ = 1;
  } else if (c != '\r') {
    ++col_;
  }
}

void TLexer::SkipBlanksAndComments() {
  for (;;) {
    if (AtEnd()) return;
    char c = Peek();
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      Advance();
    } else if (c == '/' && Peek(1) == '/') {
      while (!AtEnd() && Peek() != '\n' && Peek() != '\r') Advance();
    } else if (c == '{') {
      TSrcPos start = Here();
      while (!AtEnd() && Peek() != '}') Advance();
      // Reported where the comment opens, since the end of the text would not help to find it.
      // Comments of one kind don't nest: the first closing mark ends them.
      if (AtEnd()) throw EScriptError("Unterminated comment", start);
      Advance();
    } else if (c == '(' && Peek(1) == '*') {
      TSrcPos start = Here();
      // Both opening characters are skipped before the search, so the star in "(*)" can't also
      // serve as the closing one.
      Advance();
      Advance();
      while (!AtEnd() && !(Peek() == '*' && Peek(1) == ')')) Advance();
      if (AtEnd()) throw EScriptError("Unterminated comment", start);
      Advance();
      Advance();
    } else {
      return;
    }
  }
}

void TLexer::LexNumber(TToken& t) {
  if (Peek() == '$') {
    Advance();
    if (HexValue(Peek()) < 0) throw EScriptError("Invalid number", t.At);
    uint64_t v = 0;
    while (HexValue(Peek()) >= 0) {
      // Any of the top four bits set would be shifted out by the next digit. Sixteen F digits
      // still pass; a seventeenth throws. Leading zeros do no harm.
      if (v >> 60) throw EScriptError("Integer constant too large", t.At);
      v = v * 16 + static_cast<uint64_t>(HexValue(Peek()));
      Advance();
    }
    t.Kind = TTok::IntLit;
    t.Int = v;
    return;
  }
  size_t start = pos_;
  while (IsDigit(Peek())) Advance();
  bool real = false;
  // "1..5" is a range: a point makes a real number only before a digit.
  if (Peek() == '.' && IsDigit(Peek(1))) {
    real = true;
    Advance();
    while (IsDigit(Peek())) Advance();
  }
  if (Peek() == 'e' || Peek() == 'E') {
    size_t k = 1;
    // k is the offset of the first exponent digit: 1 in "2e5", 2 in "2e-5". Without a digit there,
    // as in "2e", the number is rejected.
    if (Peek(1) == '+' || Peek(1) == '-') k = 2;
    if (!IsDigit(Peek(k))) throw EScriptError("Invalid number", t.At);
    real = true;
    for (size_t i = 0; i < k; ++i) Advance();
    while (IsDigit(Peek())) Advance();
  }
  std::string_view digits = text_.substr(start, pos_ - start);
  if (real) {
    t.Kind = TTok::RealLit;
    // A real stays as its source text; no rounding happens here.
    t.Str.assign(digits);
    return;
  }
  uint64_t v = 0;
  for (char c : digits) {
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently. With v =
    // 1844674407370955161 the digit 5 gives exactly UINT64_MAX and passes, while 6 lowers the
    // bound to 1844674407370955160 and throws.
    if (v > (UINT64_MAX - d) / 10) throw EScriptError("Integer constant too large", t.At);
    v = v * 10 + d;
  }
  t.Kind = TTok::IntLit;
  t.Int = v;
}

// Quoted parts and #codes written next to each other make one string.
void TLexer::LexString(TToken& t) {
  t.Kind = TTok::StrLit;
  for (;;) {
    if (Peek() == '\'') {
      TSrcPos start = Here();
      Advance();
      for (;;) {
        if (AtEnd() || Peek() == '\n' || Peek() == '\r') throw EScriptError("Unterminated string", start);
        if (Peek() == '\'') {
          // A doubled quote stands for one: the first is skipped and the second stored, so 'it''s'
          // gives it's. A single quote ends the part.
          if (Peek(1) != '\'') break;
          Advance();
        }
        t.Str.push_back(Peek());
        Advance();
      }
      Advance();
    } else if (Peek() == '#') {
      TSrcPos start = Here();
      Advance();
      uint32_t code = 0;
      if (Peek() == '$') {
        Advance();
        if (HexValue(Peek()) < 0) throw EScriptError("Invalid character code", start);
        while (HexValue(Peek()) >= 0) {
          code = code * 16 + static_cast<uint32_t>(HexValue(Peek()));
          // Checked after each digit, so code never exceeds 4095 here and can't wrap, however many
          // digits follow.
          if (code > 255) throw EScriptError("Character code above 255", start);
          Advance();
        }
      } else {
        if (!IsDigit(Peek())) throw EScriptError("Invalid character code", start);
        while (IsDigit(Peek())) {
          code = code * 10 + static_cast<uint32_t>(Peek() - '0');
          if (code > 255) throw EScriptError("Character code above 255", start);
          Advance();
        }
      }
      t.Str.push_back(static_cast<char>(code));
    } else {
      // Anything else ends the literal, even a blank: 'a'#9'b' is one string of three characters,
      // but 'a' 'b' makes two tokens.
      return;
    }
  }
}

TToken TLexer::Next() {
  SkipBlanksAndComments();
  TToken t;
  t.At = Here();
  size_t start = pos_;
  if (AtEnd()) {
    t.Kind = TTok::EndOfText;
    return t;
  }
  char c = Peek();
  if (IsIdentStart(c)) {
    while (IsIdentChar(Peek())) Advance();
    std::string_view word = text_.substr(start, pos_ - start);
    t.Kind = KeywordOf(word);
    // Keeps the spelling as written, for keywords too; only the lookup ignores case.
    t.Str.assign(word);
  } else if (IsDigit(c) || c == '$') {
    LexNumber(t);
    // A letter or underscore right after a number, as in "12ab" or "$1G", is an error rather than
    // the start of a new word.
    if (IsIdentStart(Peek())) throw EScriptError("Invalid number", t.At);
  } else if (c == '\'' || c == '#') {
    LexString(t);
  } else {
    Advance();
    // The character after c, already consumed above. Two-character symbols take precedence, so
    // "<=" is never split into "<" and "=".
    char n = Peek();
    switch (c) {
      case '+': t.Kind = TTok::Plus; break;
      case '-': t.Kind = TTok::Minus; break;
      case '*': t.Kind = TTok::Star; break;
      case '/': t.Kind = TTok::Slash; break;
      case '=': t.Kind = TTok::Equal; break;
      case '(': t.Kind = TTok::LParen; break;
      case ')': t.Kind = TTok::RParen; break;
      case '[': t.Kind = TTok::LBracket; break;
      case ']': t.Kind = TTok::RBracket; break;
      case ',': t.Kind = TTok::Comma; break;
      case ';': t.Kind = TTok::Semicolon; break;
      case '^': t.Kind = TTok::Caret; break;
      case '@': t.Kind = TTok::At; break;
      case '<':
        if (n == '>') t.Kind = TTok::NotEqual, Advance();
        else if (n == '=') t.Kind = TTok::LessEqual, Advance();
        else t.Kind = TTok::Less;
        break;
      case '>':
        if (n == '=') t.Kind = TTok::GreaterEqual, Advance();
        else t.Kind = TTok::Greater;
        break;
      case ':':
        if (n == '=') t.Kind = TTok::Assign, Advance();
        else t.Kind = TTok::Colon;
        break;
      case '.':
        if (n == '.') t.Kind = TTok::DotDot, Advance();
        else t.Kind = TTok::Dot;
        break;
      default:
        // The cast makes bytes above 127 print as 128 to 255 instead of negative numbers where
        // char is signed.
        throw EScriptError("Illegal character #" + std::to_string(static_cast<unsigned char>(c)), t.At);
    }
  }
  t.Len = static_cast<uint32_t>(pos_ - start);
  // Src is the raw source, including the quotes and # codes of a string, whereas Str holds its
  // decoded value.
  t.Src = text_.substr(start, pos_ - start);
  return t;
}

// The list always ends with one EndOfText token, even for an empty text, so a reader can stop on
// that kind.
std::vector<TToken> Tokenize(std::string_view text) {
  TLexer lex(text);
  std::vector<TToken> out;
  do out.push_back(lex.Next());
  while (out.back().Kind != TTok::EndOfText);
  return out;
}

}  // namespace qv::script
