// The lexer: tokens with their places, keywords without regard to case,
// the three comment forms, joined strings and numbers kept exact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/engine/lexer.h"

namespace qv::script {
namespace {

// Checks that Tokenize turns a script text into a vector of tokens closed by EndOfText, or throws
// EScriptError with the place of the fault. A token carries its kind, its place, its source
// spelling in Src and its value: Str for names, strings and real numbers, Int for whole ones.
// Several tests put the forms of interest in one text and read the tokens by index, so a form
// added in the middle shifts the indexes after it.
TEST(ScriptLexer, TokensCarryRowColumnAndPosition) {
  // Rows and columns count from 1, Pos from 0. A tab is one column and CR LF one row break, so
  // END, after a comment that spans rows 4 and 5, is at row 5, column 11, offset 40.
  const std::string text = "Begin\r\n  x := $1F;\tY\n//c\r\n{a\r\nb} (* c *)END.";
  std::vector<TToken> t = Tokenize(text);
  ASSERT_EQ(t.size(), 9u);
  struct Want {
    TTok kind;
    int row, col, pos;
    const char* src;
  };
  const Want want[] = {
      {TTok::kwBegin, 1, 1, 0, "Begin"}, {TTok::Ident, 2, 3, 9, "x"},    {TTok::Assign, 2, 5, 11, ":="},
      {TTok::IntLit, 2, 8, 14, "$1F"},   {TTok::Semicolon, 2, 11, 17, ";"}, {TTok::Ident, 2, 13, 19, "Y"},
      {TTok::kwEnd, 5, 11, 40, "END"},   {TTok::Dot, 5, 14, 43, "."},   {TTok::EndOfText, 5, 15, 44, ""},
  };
  for (size_t i = 0; i < t.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i].Kind, want[i].kind);
    EXPECT_EQ(t[i].At.Row, want[i].row);
    EXPECT_EQ(t[i].At.Col, want[i].col);
    EXPECT_EQ(t[i].At.Pos, want[i].pos);
    EXPECT_EQ(t[i].Src, want[i].src);
  }
  EXPECT_EQ(t[3].Int, 0x1Fu);
  EXPECT_EQ(t[1].Str, "x");
}

TEST(ScriptLexer, KeywordsIgnoreCaseAndIdentifiersKeepIt) {
  std::vector<TToken> t = Tokenize("PROCEDURE procedure ProCedure Procedures _x1 shl SHR xor");
  EXPECT_EQ(t[0].Kind, TTok::kwProcedure);
  EXPECT_EQ(t[1].Kind, TTok::kwProcedure);
  EXPECT_EQ(t[2].Kind, TTok::kwProcedure);
  EXPECT_EQ(t[3].Kind, TTok::Ident);
  EXPECT_EQ(t[3].Str, "Procedures");
  EXPECT_EQ(t[4].Kind, TTok::Ident);
  EXPECT_EQ(t[5].Kind, TTok::kwShl);
  EXPECT_EQ(t[6].Kind, TTok::kwShr);
  EXPECT_EQ(t[7].Kind, TTok::kwXor);
}

TEST(ScriptLexer, StringsJoinQuotesAndCharacterCodes) {
  // Pieces that touch join into one token and a blank separates them, which is why the empty
  // string after 'x' is a token of its own. A doubled quote inside a string stands for one.
  std::vector<TToken> t = Tokenize("'it''s'#13#$0A'x' '' #65 'a'#0");
  ASSERT_EQ(t[0].Kind, TTok::StrLit);
  EXPECT_EQ(t[0].Str, "it's\r\nx");
  EXPECT_EQ(t[0].Src, "'it''s'#13#$0A'x'");
  EXPECT_EQ(t[1].Str, "");
  EXPECT_EQ(t[2].Str, "A");
  EXPECT_EQ(t[3].Str, std::string("a\0", 2));
}

TEST(ScriptLexer, NumbersKeptAsWritten) {
  // A point belongs to a number when a digit follows it: 2.5 is one token, while 1..5 gives 1, ..
  // and 5, and '3.' gives 3 and a dot.
  std::vector<TToken> t = Tokenize("2.5 1e-3 1E+10 0.000001 1..5 18446744073709551615 $FFFFFFFFFFFFFFFF 3.");
  EXPECT_EQ(t[0].Kind, TTok::RealLit);
  EXPECT_EQ(t[0].Str, "2.5");
  EXPECT_EQ(t[1].Str, "1e-3");
  EXPECT_EQ(t[2].Str, "1E+10");
  EXPECT_EQ(t[3].Str, "0.000001");
  // A range is not a real number.
  EXPECT_EQ(t[4].Kind, TTok::IntLit);
  EXPECT_EQ(t[5].Kind, TTok::DotDot);
  EXPECT_EQ(t[6].Kind, TTok::IntLit);
  EXPECT_EQ(t[7].Int, UINT64_MAX);
  EXPECT_EQ(t[8].Int, UINT64_MAX);
  EXPECT_EQ(t[9].Kind, TTok::IntLit);
  EXPECT_EQ(t[10].Kind, TTok::Dot);
}

TEST(ScriptLexer, SymbolsOfOneAndTwoCharacters) {
  // The longer symbol wins, so ':=:..' reads as ':=', ':' and '..'. The blank in '< >' is needed
  // to get two tokens there.
  std::vector<TToken> t = Tokenize("<><=>=< >:=:..^@[](),;+-*/=");
  const TTok want[] = {TTok::NotEqual, TTok::LessEqual, TTok::GreaterEqual, TTok::Less,
                       TTok::Greater,  TTok::Assign,    TTok::Colon,        TTok::DotDot,
                       TTok::Caret,    TTok::At,        TTok::LBracket,     TTok::RBracket,
                       TTok::LParen,   TTok::RParen,    TTok::Comma,        TTok::Semicolon,
                       TTok::Plus,     TTok::Minus,     TTok::Star,         TTok::Slash,
                       TTok::Equal,    TTok::EndOfText};
  ASSERT_EQ(t.size(), std::size(want));
  for (size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].Kind, want[i]) << i;
}

TEST(ScriptLexer, BadTextsNameTheirPlace) {
  struct Case {
    const char* text;
    const char* message;
    int row, col;
  };
  // An unclosed string or comment is reported where it opens, not where the text runs out. In a
  // joined string the faulty piece is named: 'a'# fails at column 4, the '#'.
  const Case cases[] = {
      {"x := 'abc", "Unterminated string", 1, 6},
      {"x := 'ab\r\nc'", "Unterminated string", 1, 6},
      {"a\n  { never closed", "Unterminated comment", 2, 3},
      {"(* open", "Unterminated comment", 1, 1},
      {"a ? b", "Illegal character #63", 1, 3},
      {"\n\xC0", "Illegal character #192", 2, 1},
      {"18446744073709551616", "Integer constant too large", 1, 1},
      {"$10000000000000000", "Integer constant too large", 1, 1},
      {"x $", "Invalid number", 1, 3},
      {"1e+", "Invalid number", 1, 1},
      {"12abc", "Invalid number", 1, 1},
      {"'a'#", "Invalid character code", 1, 4},
      {"#256", "Character code above 255", 1, 1},
      {"#$100", "Character code above 255", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Tokenize(c.text);
      ADD_FAILURE() << "no error";
    } catch (const EScriptError& e) {
      EXPECT_STREQ(e.what(), c.message);
      EXPECT_EQ(e.At.Row, c.row);
      EXPECT_EQ(e.At.Col, c.col);
    }
  }
}

}  // namespace
}  // namespace qv::script
