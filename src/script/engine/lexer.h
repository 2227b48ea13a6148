#pragma once
// The lexer of the script language: keywords ignore case, comments are
// { }, (* *) and //, every token carries its row, column and byte position.
// The text is taken as 8-bit bytes; the lexer keeps a view of it, so the
// text must outlive the lexer.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "script/engine/scriptmsg.h"

namespace qv::script {

enum class TTok : uint8_t {
  EndOfText,
  Ident,
  IntLit,   // decimal or $hex; the value in TToken::Int
  RealLit,  // 2.5, 1e-3: the literal's own text in TToken::Str, never a binary float
  StrLit,   // 'it''s'#13#$0A joined: the bytes in TToken::Str
  // Symbols.
  Plus, Minus, Star, Slash, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual,
  LParen, RParen, LBracket, RBracket, Comma, Semicolon, Colon, Assign, Dot, DotDot,
  Caret, At,
  // Keywords, in the order of the keyword table.
  kwAnd, kwArray, kwAs, kwAsm, kwBegin, kwCase, kwClass, kwConst, kwConstructor,
  kwDestructor, kwDiv, kwDo, kwDownto, kwElse, kwEnd, kwExcept, kwFile, kwFinalization,
  kwFinally, kwFor, kwFunction, kwGoto, kwIf, kwImplementation, kwIn, kwInherited,
  kwInitialization, kwInterface, kwIs, kwLabel, kwMod, kwNil, kwNot, kwObject, kwOf, kwOr,
  kwPacked, kwProcedure, kwProgram, kwProperty, kwRaise, kwRecord, kwRepeat, kwSet, kwShl,
  kwShr, kwThen, kwTo, kwTry, kwType, kwUnit, kwUntil, kwUses, kwVar, kwWhile, kwWith,
  kwXor,
};

struct TToken {
  TTok Kind = TTok::EndOfText;
  TSrcPos At;
  uint32_t Len = 0;     // bytes of source text the token covers
  std::string_view Src; // the token's source text as written
  std::string Str;      // identifier as written, string bytes, real literal text
  uint64_t Int = 0;     // integer literal value
};

bool IsKeyword(TTok t);

// How a token is named in a message: "end of file", "string constant", or
// the source text in single quotes ("'end'", "';'").
std::string DescribeToken(const TToken& t);
// How a token kind is named in a message when it is what was expected.
std::string DescribeKind(TTok t);

class TLexer {
 public:
  explicit TLexer(std::string_view text) : text_(text) {}
  // The next token; at the end of the text every call answers EndOfText.
  // Raises EScriptError for an illegal character, an unterminated string or
  // comment, or a malformed number.
  TToken Next();

 private:
  void SkipBlanksAndComments();
  void Advance();  // one byte, keeping row and column
  char Peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  bool AtEnd(size_t ahead = 0) const { return pos_ + ahead >= text_.size(); }
  TSrcPos Here() const { return {row_, col_, static_cast<int32_t>(pos_)}; }
  void LexNumber(TToken& t);
  void LexString(TToken& t);

  std::string_view text_;
  size_t pos_ = 0;
  int32_t row_ = 1;
  int32_t col_ = 1;
};

// The whole text as tokens, the closing EndOfText included.
std::vector<TToken> Tokenize(std::string_view text);

}  // namespace qv::script
