/*
 * Turns script text into a syntax tree by recursive descent, roughly one function per grammar
 * rule, without resolving names or checking types. The four functions at the end run one start
 * rule of a fresh TParser inside Guarded, which turns the first EScriptError into a message; there
 * is no recovery, so a parse ends at its first error. The rules draw tokens from the lexer on
 * demand through a small buffer that lets them look one token ahead. Nesting is bounded twice:
 * TDepth counts live recursion, and Deepen counts the height of the expression trees that loops
 * build.
 */
#include "script/engine/parser.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>

#include "script/engine/sameident.h"
#include "script/engine/lexer.h"

namespace qv::script {

// Two operators can share a text: Neg and Sub both give "-", Pos and Add both give "+". The result
// suits a message but does not identify the operator.
const char* OpText(TOp op) {
  switch (op) {
    case TOp::None: return "";
    case TOp::Not: return "not";
    case TOp::Neg: return "-";
    case TOp::Pos: return "+";
    case TOp::Mul: return "*";
    case TOp::Divide: return "/";
    case TOp::IntDiv: return "div";
    case TOp::Mod: return "mod";
    case TOp::And: return "and";
    case TOp::Shl: return "shl";
    case TOp::Shr: return "shr";
    case TOp::Add: return "+";
    case TOp::Sub: return "-";
    case TOp::Or: return "or";
    case TOp::Xor: return "xor";
    case TOp::Eq: return "=";
    case TOp::Ne: return "<>";
    case TOp::Lt: return "<";
    case TOp::Le: return "<=";
    case TOp::Gt: return ">";
    case TOp::Ge: return ">=";
    case TOp::In: return "in";
  }
  // Reached only for a value that is none of the enumerators above.
  return "";
}

namespace {

// The constructs the language leaves out, each refused by name.
constexpr const char* kNoExternal = "External routines are not supported";
constexpr const char* kNoUses = "'uses' is not supported";
constexpr const char* kNoClasses = "Classes declared in scripts are not supported";
constexpr const char* kNoInterfaces = "Interfaces declared in scripts are not supported";
constexpr const char* kNoPointers = "Pointers are not supported";
constexpr const char* kNoNested = "Nested routines are not supported";
constexpr const char* kNoWith = "'with' is not supported";
constexpr const char* kNoAsm = "Assembler is not supported";
constexpr const char* kTooDeep = "Nesting too deep";

// A rule is entered with its first token still unread and returns with the first token after the
// construct unread. An error leaves by exception, so a parser that has thrown is not resumed.
class TParser {
 public:
  explicit TParser(std::string_view text) : lex_(text) {}

  std::unique_ptr<TProgram> Program();
  void HostHeader(THostHeader& out);
  TTypePtr HostType();
  void PropertyType(TPropertyType& out);

 private:
  // ---- tokens ----
  const TToken& Tok(size_t ahead = 0) {
    while (buf_.size() <= ahead) buf_.push_back(lex_.Next());
    // The reference points into the deque. Further lookahead only appends, which keeps references
    // to deque elements valid, but the next Take() removes the front element and ends a reference
    // to it.
    return buf_[ahead];
  }
  TTok Kind(size_t ahead = 0) { return Tok(ahead).Kind; }
  TToken Take() {
    // Fills the buffer if it is empty, since front() of an empty deque is undefined.
    Tok();
    TToken t = std::move(buf_.front());
    buf_.pop_front();
    return t;
  }
  bool Accept(TTok k) {
    if (Kind() != k) return false;
    Take();
    return true;
  }
  [[noreturn]] void Fail(const std::string& text, const TSrcPos& at) { throw EScriptError(text, at); }
  [[noreturn]] void Expected(const std::string& what) {
    Fail(what + " expected but " + DescribeToken(Tok()) + " found", Tok().At);
  }
  // On a mismatch nothing is consumed, so the message names the offending token and carries its
  // position.
  TToken Expect(TTok k) {
    if (Kind() != k) Expected(DescribeKind(k));
    return Take();
  }
  TIdent Ident() {
    if (Kind() != TTok::Ident) Expected("Identifier");
    TToken t = Take();
    return {std::move(t.Str), t.At};
  }
  // For words that are identifiers to the lexer but have a meaning in certain places, such as
  // "forward" or "true". Elsewhere they remain usable as names.
  bool IsIdent(std::string_view name, size_t ahead = 0) {
    return Kind(ahead) == TTok::Ident && SameIdent(Tok(ahead).Str, name);
  }

  // Counts the parser's own recursion, so that a hostile text ends in an
  // error rather than a stack overflow.
  struct TDepth {
    // Exactly kMaxNesting levels pass and the next one throws. A constructor that throws runs no
    // destructor, so that last increment stays; the exception ends the parse anyway.
    TDepth(TParser& p, const TSrcPos& at) : p_(p) {
      if (++p_.depth_ > kMaxNesting) throw EScriptError(kTooDeep, at);
    }
    ~TDepth() { --p_.depth_; }
    TParser& p_;
  };

  // ---- declarations ----
  void Decls(TDecls& d, bool local);
  void ConstSection(TDecls& d);
  void TypeSection(TDecls& d);
  void VarSection(TDecls& d);
  void LabelSection(TDecls& d);
  std::unique_ptr<TRoutine> Routine();
  bool Header(bool& isFunction, TIdent& name, std::vector<TParamGroup>& params, TTypePtr& result);
  TTypePtr TypeName();
  TIdent LabelName();

  // ---- types ----
  TTypePtr Type();
  TTypePtr OrdinalType();

  // ---- statements ----
  TStmtPtr Statement();
  void StatementList(TStmtList& out);
  bool AtListEnd();

  // ---- expressions ----
  TExprPtr Expression();
  TExprPtr SimpleExpression();
  TExprPtr Term();
  TExprPtr Factor();
  TExprPtr Designator();
  void ExprList(std::vector<TExprPtr>& out, TTok close);
  void SetElem(std::vector<TSetElem>& out);
  TExprPtr Node(TExprKind kind, const TSrcPos& at) {
    auto e = std::make_unique<TExpr>();
    e->Kind = kind;
    e->At = at;
    return e;
  }
  // Keeps Depth at one more than the deepest child. TDepth cannot see this height: "a + b + c + d"
  // is built by a loop at constant recursion, yet each operator puts the tree so far one level
  // deeper. Without this bound a long chain would overflow the stack of whatever later walks or
  // frees the tree recursively.
  void Deepen(TExpr& e, const TExpr* child) {
    // A null child is skipped, as with a set element that has no upper bound.
    if (child && child->Depth + 1 > e.Depth) {
      // The sum is tested as an int, before the cast to 16 bits could wrap it.
      if (child->Depth + 1 > kMaxNesting) Fail(kTooDeep, e.At);
      e.Depth = static_cast<uint16_t>(child->Depth + 1);
    }
  }
  TExprPtr Binary(TOp op, TExprPtr l, TExprPtr r, const TSrcPos& at) {
    auto e = Node(TExprKind::Binary, at);
    e->Op = op;
    // Both depths must be read before the moves below, which leave l and r null; Deepen would then
    // skip them.
    Deepen(*e, l.get());
    Deepen(*e, r.get());
    e->Left = std::move(l);
    e->Right = std::move(r);
    return e;
  }

  TLexer lex_;
  // Tokens lexed but not yet taken. The rules look at most one token past the current one, so it
  // holds two at most.
  std::deque<TToken> buf_;
  // The number of TDepth guards now alive.
  int depth_ = 0;
};

// ---- declarations ----

std::unique_ptr<TProgram> TParser::Program() {
  // Decls stops at the first token that opens no section, so a stray word between the declarations
  // and the main block is reported as a missing "begin".
  auto p = std::make_unique<TProgram>();
  Decls(p->Decls, false);
  p->BeginAt = Expect(TTok::kwBegin).At;
  StatementList(p->Main);
  p->EndAt = Expect(TTok::kwEnd).At;
  Expect(TTok::Dot);
  // Whatever follows "end." is not part of the program and is not read.
  return p;
}

// Sections may come in any order and repeat. The declarations are stored in one vector per kind,
// and Order keeps their sequence in the text as pairs of kind and index. With local set, the list
// belongs to a routine and may not contain routines itself.
void TParser::Decls(TDecls& d, bool local) {
  for (;;) {
    switch (Kind()) {
      case TTok::kwConst: ConstSection(d); break;
      case TTok::kwType: TypeSection(d); break;
      case TTok::kwVar: VarSection(d); break;
      case TTok::kwLabel: LabelSection(d); break;
      case TTok::kwProcedure:
      case TTok::kwFunction:
        if (local) Fail(kNoNested, Tok().At);
        // The index is the size before the routine is appended, so the third routine gets index 2.
        // Taking it after the push_back would point one past the entry.
        d.Order.push_back({TDeclKind::Routine, static_cast<uint32_t>(d.Routines.size())});
        d.Routines.push_back(Routine());
        break;
      // Fail does not return, so this case and those below need no break.
      case TTok::kwUses: Fail(kNoUses, Tok().At);
      case TTok::kwConstructor:
      case TTok::kwDestructor:
      case TTok::kwClass: Fail(kNoClasses, Tok().At);
      case TTok::kwAsm: Fail(kNoAsm, Tok().At);
      default: return;
    }
  }
}

void TParser::ConstSection(TDecls& d) {
  Take();
  // At least one declaration must follow the keyword; after that the section lasts as long as an
  // identifier comes next. "const begin" therefore fails for want of an identifier.
  do {
    TConstDecl c;
    c.Name = Ident();
    if (Accept(TTok::Colon)) c.Type = Type();
    Expect(TTok::Equal);
    c.Value = Expression();
    Expect(TTok::Semicolon);
    d.Order.push_back({TDeclKind::Const, static_cast<uint32_t>(d.Consts.size())});
    d.Consts.push_back(std::move(c));
  } while (Kind() == TTok::Ident);
}

void TParser::TypeSection(TDecls& d) {
  Take();
  do {
    TTypeDecl t;
    t.Name = Ident();
    Expect(TTok::Equal);
    t.Type = Type();
    Expect(TTok::Semicolon);
    d.Order.push_back({TDeclKind::Type, static_cast<uint32_t>(d.Types.size())});
    d.Types.push_back(std::move(t));
  } while (Kind() == TTok::Ident);
}

// Names that share a type stay one entry: "a, b: Integer; c: Byte;" gives two elements in Vars and
// two in Order, not three. The semicolon must follow the type directly, so an initial value is
// refused.
void TParser::VarSection(TDecls& d) {
  Take();
  do {
    TVarDecl v;
    v.Names.push_back(Ident());
    while (Accept(TTok::Comma)) v.Names.push_back(Ident());
    Expect(TTok::Colon);
    v.Type = Type();
    Expect(TTok::Semicolon);
    d.Order.push_back({TDeclKind::Var, static_cast<uint32_t>(d.Vars.size())});
    d.Vars.push_back(std::move(v));
  } while (Kind() == TTok::Ident);
}

// A numeric label is named by its source text, not its value: 007 is kept as "007". Declarations,
// goto and labelled statements all come through here, so they spell a label the same way.
TIdent TParser::LabelName() {
  if (Kind() == TTok::IntLit) {
    TToken t = Take();
    return {std::string(t.Src), t.At};
  }
  return Ident();
}

// Unlike the other sections this is a single comma list closed by one semicolon; further labels
// need a new "label" keyword.
void TParser::LabelSection(TDecls& d) {
  Take();
  do {
    d.Order.push_back({TDeclKind::Label, static_cast<uint32_t>(d.Labels.size())});
    d.Labels.push_back(LabelName());
  } while (Accept(TTok::Comma));
  Expect(TTok::Semicolon);
}

// Parameters and results take a bare name only. "array of T" in a header fails with an identifier
// expected, because "array" is a keyword.
TTypePtr TParser::TypeName() {
  TIdent id = Ident();
  auto t = std::make_unique<TTypeNode>();
  t->Kind = TTypeKind::Named;
  t->At = id.At;
  t->Name = std::move(id.Name);
  return t;
}

// "procedure Name(const a, b: T; var c: U)" or "function Name(...): R",
// the parentheses optional; the closing ";" is the caller's.
bool TParser::Header(bool& isFunction, TIdent& name, std::vector<TParamGroup>& params, TTypePtr& result) {
  // The first token is taken unchecked, so callers must have seen "procedure" or "function" before
  // the call.
  isFunction = Take().Kind == TTok::kwFunction;
  name = Ident();
  // A qualified name such as "TFoo.Bar" would be a method body, so it gets the message about
  // classes instead of a complaint about the dot.
  if (Kind() == TTok::Dot) Fail(kNoClasses, Tok().At);
  bool parens = false;
  if (Accept(TTok::LParen)) {
    parens = true;
    if (Kind() != TTok::RParen) {
      do {
        TParamGroup g;
        if (Accept(TTok::kwConst)) g.Mode = TParamMode::Const;
        else if (Accept(TTok::kwVar)) g.Mode = TParamMode::Var;
        g.Names.push_back(Ident());
        while (Accept(TTok::Comma)) g.Names.push_back(Ident());
        Expect(TTok::Colon);
        g.Type = TypeName();
        params.push_back(std::move(g));
      } while (Accept(TTok::Semicolon));
    }
    Expect(TTok::RParen);
  }
  if (isFunction) {
    Expect(TTok::Colon);
    result = TypeName();
  }
  // Tells "procedure P()" from "procedure P", which give the same empty parameter list.
  return parens;
}

std::unique_ptr<TRoutine> TParser::Routine() {
  auto r = std::make_unique<TRoutine>();
  r->At = Tok().At;
  r->HasParens = Header(r->IsFunction, r->Name, r->Params, r->Result);
  Expect(TTok::Semicolon);
  // An identifier cannot open a declaration section or a body, so "forward" here is unambiguous.
  // Such a routine returns early, with no locals and no body.
  if (IsIdent("forward")) {
    Take();
    Expect(TTok::Semicolon);
    r->Forward = true;
    return r;
  }
  if (IsIdent("external")) Fail(kNoExternal, Tok().At);
  Decls(r->Locals, true);
  if (Kind() == TTok::kwAsm) Fail(kNoAsm, Tok().At);
  r->BeginAt = Expect(TTok::kwBegin).At;
  StatementList(r->Body);
  r->EndAt = Expect(TTok::kwEnd).At;
  Expect(TTok::Semicolon);
  return r;
}

// ---- types ----

TTypePtr TParser::Type() {
  // Records and arrays nest through this function, so the guard is what bounds "array of array of
  // ...".
  TDepth guard(*this, Tok().At);
  auto t = std::make_unique<TTypeNode>();
  t->At = Tok().At;
  switch (Kind()) {
    case TTok::kwRecord:
      Take();
      t->Kind = TTypeKind::Record;
      while (Kind() != TTok::kwEnd) {
        if (Kind() == TTok::kwCase) Fail("Variant records are not supported", Tok().At);
        TFieldDecl f;
        f.Names.push_back(Ident());
        while (Accept(TTok::Comma)) f.Names.push_back(Ident());
        Expect(TTok::Colon);
        f.Type = Type();
        t->Fields.push_back(std::move(f));
        // The semicolon before "end" is optional. After one, the loop condition checks for "end"
        // again; an empty record passes as well.
        if (!Accept(TTok::Semicolon)) break;
      }
      Expect(TTok::kwEnd);
      return t;
    case TTok::kwArray:
      Take();
      if (Accept(TTok::LBracket)) {
        t->Kind = TTypeKind::StaticArray;
        // "array[0..2, 1..5] of T" gives one node with two ranges and one element type, while
        // "array[0..2] of array[1..5] of T" gives two nested nodes.
        do t->Ranges.push_back(OrdinalType());
        while (Accept(TTok::Comma));
        Expect(TTok::RBracket);
      } else {
        t->Kind = TTypeKind::DynArray;
      }
      Expect(TTok::kwOf);
      t->Elem = Type();
      return t;
    case TTok::kwSet:
      Take();
      t->Kind = TTypeKind::Set;
      Expect(TTok::kwOf);
      // Going to OrdinalType rather than Type keeps structured element types out: "set of record"
      // fails with a type expected.
      t->Elem = OrdinalType();
      return t;
    case TTok::kwClass:
    case TTok::kwObject: Fail(kNoClasses, Tok().At);
    case TTok::kwInterface: Fail(kNoInterfaces, Tok().At);
    case TTok::Caret: Fail(kNoPointers, Tok().At);
    default: return OrdinalType();
  }
}

// A type name, an enumeration or a subrange of constants.
TTypePtr TParser::OrdinalType() {
  // The first token decides, and for an identifier the second one too: "Color" alone is a named
  // type, while "Color..", "Lo+1..Hi" and "Ord('a')..Ord('z')" begin a subrange. A leading
  // parenthesis is read as an enumeration.
  TDepth guard(*this, Tok().At);
  auto t = std::make_unique<TTypeNode>();
  t->At = Tok().At;
  switch (Kind()) {
    case TTok::LParen:
      Take();
      t->Kind = TTypeKind::Enum;
      do t->Names.push_back(Ident());
      while (Accept(TTok::Comma));
      Expect(TTok::RParen);
      return t;
    case TTok::Ident:
      switch (Kind(1)) {
        case TTok::DotDot:
        case TTok::Plus:
        case TTok::Minus:
        case TTok::Star:
        case TTok::LParen:
          break;  // the start of a subrange's bound
        default:
          t->Kind = TTypeKind::Named;
          t->Name = Take().Str;
          return t;
      }
      break;
    case TTok::IntLit:
    case TTok::StrLit:
    case TTok::Plus:
    case TTok::Minus:
      break;
    case TTok::Caret: Fail(kNoPointers, Tok().At);
    default: Expected("Type");
  }
  t->Kind = TTypeKind::Subrange;
  t->Low = SimpleExpression();
  Expect(TTok::DotDot);
  // SimpleExpression stops before "=". In "const C: 1..5 = 3;" the bound must end at 5 so that
  // ConstSection finds its equals sign; Expression would read "5 = 3" as a comparison.
  t->High = SimpleExpression();
  return t;
}

// ---- statements ----

// The words that close a statement list.
bool TParser::AtListEnd() {
  // "else" is not in this set, so "if a then b; else c" inside a block is reported as a missing
  // semicolon. The end of the text is in it, so that an unclosed block is reported by the caller
  // as a missing "end".
  switch (Kind()) {
    case TTok::kwEnd:
    case TTok::kwUntil:
    case TTok::kwExcept:
    case TTok::kwFinally:
    case TTok::EndOfText: return true;
    default: return false;
  }
}

void TParser::StatementList(TStmtList& out) {
  for (;;) {
    TStmtPtr s = Statement();
    // Doubled or trailing semicolons yield empty statements, which are dropped. One that carries a
    // label is kept, since a goto may aim at it, as in "done: end".
    if (s->Kind != TStmtKind::Empty || !s->Labels.empty()) out.push_back(std::move(s));
    if (Accept(TTok::Semicolon)) continue;
    // Any list's end stops the list: the caller names the end it expects.
    if (!AtListEnd()) Expected("';'");
    return;
  }
}

// Returns a statement object even where the text has none, so callers need no null check. For an
// empty statement the token that follows is left unread.
TStmtPtr TParser::Statement() {
  TDepth guard(*this, Tok().At);
  auto s = std::make_unique<TStmt>();
  // One token of lookahead is enough to see a label: in "a := 1" the second token is Assign, not
  // Colon. Several labels may stand before one statement.
  while ((Kind() == TTok::Ident || Kind() == TTok::IntLit) && Kind(1) == TTok::Colon) {
    s->Labels.push_back(LabelName());
    Take();
  }
  s->At = Tok().At;
  switch (Kind()) {
    case TTok::kwBegin:
      Take();
      s->Kind = TStmtKind::Compound;
      StatementList(s->Body);
      s->EndAt = Expect(TTok::kwEnd).At;
      break;
    case TTok::kwIf:
      Take();
      s->Kind = TStmtKind::If;
      s->Value = Expression();
      Expect(TTok::kwThen);
      s->Then = Statement();
      // The innermost "if" returns last and so tests for "else" first: in "if a then if b then c
      // else d" the else belongs to "if b".
      if (Accept(TTok::kwElse)) s->Else = Statement();
      break;
    case TTok::kwCase:
      Take();
      s->Kind = TStmtKind::Case;
      s->Value = Expression();
      Expect(TTok::kwOf);
      while (Kind() != TTok::kwElse && Kind() != TTok::kwEnd) {
        TCaseBranch b;
        do SetElem(b.Labels);
        while (Accept(TTok::Comma));
        Expect(TTok::Colon);
        b.Body = Statement();
        s->Branches.push_back(std::move(b));
        // A branch needs the semicolon only before another branch. In "1: if a then b; else c" the
        // semicolon has closed the inner "if", so the else is that of the case.
        if (!Accept(TTok::Semicolon)) break;
      }
      // A case with nothing but an else part is accepted; one with neither branches nor else is
      // not.
      if (s->Branches.empty() && Kind() != TTok::kwElse) Expected("Expression");
      if (Accept(TTok::kwElse)) {
        // Needed beside Handler, because an else part without statements leaves that list empty,
        // just as a missing one does.
        s->HasElse = true;
        StatementList(s->Handler);
      }
      s->EndAt = Expect(TTok::kwEnd).At;
      break;
    case TTok::kwFor:
      Take();
      s->Kind = TStmtKind::For;
      s->Var = Ident();
      Expect(TTok::Assign);
      s->Value = Expression();
      if (Accept(TTok::kwDownto)) s->DownTo = true;
      else Expect(TTok::kwTo);
      s->Stop = Expression();
      Expect(TTok::kwDo);
      s->Then = Statement();
      break;
    case TTok::kwWhile:
      Take();
      s->Kind = TStmtKind::While;
      s->Value = Expression();
      Expect(TTok::kwDo);
      s->Then = Statement();
      break;
    case TTok::kwRepeat:
      Take();
      s->Kind = TStmtKind::Repeat;
      StatementList(s->Body);
      Expect(TTok::kwUntil);
      s->Value = Expression();
      break;
    case TTok::kwTry:
      Take();
      s->Kind = TStmtKind::Try;
      StatementList(s->Body);
      if (Accept(TTok::kwFinally)) {
        s->Try = TTryKind::Finally;
      } else {
        // Both words are named here since either could follow; Expect would mention just one.
        if (Kind() != TTok::kwExcept) Expected("'except' or 'finally'");
        Take();
      }
      StatementList(s->Handler);
      s->EndAt = Expect(TTok::kwEnd).At;
      break;
    case TTok::kwRaise:
      Take();
      s->Kind = TStmtKind::Raise;
      // These tokens can follow a complete statement, so a "raise" before them stands alone and
      // Value stays unset. "else" has to be among them for "if a then raise else b".
      switch (Kind()) {
        case TTok::Semicolon:
        case TTok::kwEnd:
        case TTok::kwElse:
        case TTok::kwUntil:
        case TTok::kwExcept:
        case TTok::kwFinally:
        case TTok::EndOfText: break;
        default: s->Value = Expression();
      }
      break;
    case TTok::kwGoto:
      Take();
      s->Kind = TStmtKind::Goto;
      s->Var = LabelName();
      break;
    case TTok::kwWith: Fail(kNoWith, Tok().At);
    case TTok::kwAsm: Fail(kNoAsm, Tok().At);
    case TTok::kwInherited: Fail(kNoClasses, Tok().At);
    case TTok::Caret:
    case TTok::At: Fail(kNoPointers, Tok().At);
    case TTok::Ident: {
      // Exit, Break and Continue are statements unless assigned to.
      if (Kind(1) != TTok::Assign && Kind(1) != TTok::Dot && Kind(1) != TTok::LBracket &&
          Kind(1) != TTok::LParen) {
        // The reference stays valid through the comparisons because nothing is taken from the
        // buffer until the match is settled.
        const std::string& n = Tok().Str;
        // Empty stands for "none of the three" here; the text then goes on to Designator.
        // "Exit(5)" also goes there and becomes a Call statement.
        TStmtKind k = SameIdent(n, "exit")       ? TStmtKind::Exit
                      : SameIdent(n, "break")    ? TStmtKind::Break
                      : SameIdent(n, "continue") ? TStmtKind::Continue
                                                : TStmtKind::Empty;
        if (k != TStmtKind::Empty) {
          Take();
          s->Kind = k;
          break;
        }
      }
      TExprPtr d = Designator();
      if (Accept(TTok::Assign)) {
        s->Kind = TStmtKind::Assign;
        s->Target = std::move(d);
        s->Value = Expression();
      } else {
        // Whatever designator stands without ":=" is stored as a call, be it "P", "P(1)" or
        // "a[1]". Whether it can be called is not checked here.
        s->Kind = TStmtKind::Call;
        s->Target = std::move(d);
      }
      break;
    }
    case TTok::Semicolon:
    case TTok::kwEnd:
    case TTok::kwElse:
    case TTok::kwUntil:
    case TTok::kwExcept:
    case TTok::kwFinally:
    case TTok::EndOfText:
      s->Kind = TStmtKind::Empty;
      break;
    default: Expected("Statement");
  }
  return s;
}

// ---- expressions ----

TExprPtr TParser::Expression() {
  TExprPtr l = SimpleExpression();
  for (;;) {
    TOp op;
    switch (Kind()) {
      case TTok::Equal: op = TOp::Eq; break;
      case TTok::NotEqual: op = TOp::Ne; break;
      case TTok::Less: op = TOp::Lt; break;
      case TTok::LessEqual: op = TOp::Le; break;
      case TTok::Greater: op = TOp::Gt; break;
      case TTok::GreaterEqual: op = TOp::Ge; break;
      case TTok::kwIn: op = TOp::In; break;
      case TTok::kwIs:
      case TTok::kwAs: Fail(kNoClasses, Tok().At);
      default: return l;
    }
    // The operator is taken in a statement of its own because the order in which call arguments
    // are evaluated is unspecified. Inside the call below, the operand could be parsed while the
    // operator was still unread.
    TSrcPos at = Take().At;
    l = Binary(op, std::move(l), SimpleExpression(), at);
  }
}

// "or" and "xor" rank with plus and minus. The loop groups to the left: 10 - 4 - 3 is (10 - 4) - 3
// = 3, where recursion on the right side would give 9.
TExprPtr TParser::SimpleExpression() {
  TExprPtr l = Term();
  for (;;) {
    TOp op;
    switch (Kind()) {
      case TTok::Plus: op = TOp::Add; break;
      case TTok::Minus: op = TOp::Sub; break;
      case TTok::kwOr: op = TOp::Or; break;
      case TTok::kwXor: op = TOp::Xor; break;
      default: return l;
    }
    TSrcPos at = Take().At;
    l = Binary(op, std::move(l), Term(), at);
  }
}

// "and" ranks with multiplication, above the comparisons. "a > 0 and b > 0" therefore parses as
// "(a > (0 and b)) > 0"; conditions joined this way need parentheses.
TExprPtr TParser::Term() {
  TExprPtr l = Factor();
  for (;;) {
    TOp op;
    switch (Kind()) {
      case TTok::Star: op = TOp::Mul; break;
      case TTok::Slash: op = TOp::Divide; break;
      case TTok::kwDiv: op = TOp::IntDiv; break;
      case TTok::kwMod: op = TOp::Mod; break;
      case TTok::kwAnd: op = TOp::And; break;
      case TTok::kwShl: op = TOp::Shl; break;
      case TTok::kwShr: op = TOp::Shr; break;
      default: return l;
    }
    TSrcPos at = Take().At;
    l = Binary(op, std::move(l), Factor(), at);
  }
}

// Parentheses, signs, indexes and arguments all recurse through here, so this one guard bounds the
// recursion of expressions and the levels above need none.
TExprPtr TParser::Factor() {
  TDepth guard(*this, Tok().At);
  TExprPtr e;
  switch (Kind()) {
    case TTok::IntLit: {
      TToken t = Take();
      e = Node(TExprKind::IntLit, t.At);
      e->Int = t.Int;
      return e;
    }
    case TTok::RealLit: {
      TToken t = Take();
      e = Node(TExprKind::RealLit, t.At);
      // The literal stays text, so no binary rounding enters the tree.
      e->Text = std::move(t.Str);
      return e;
    }
    case TTok::StrLit: {
      TToken t = Take();
      e = Node(TExprKind::StrLit, t.At);
      e->Text = std::move(t.Str);
      return e;
    }
    case TTok::kwNil:
      return Node(TExprKind::NilLit, Take().At);
    case TTok::kwNot:
    case TTok::Minus:
    case TTok::Plus: {
      TToken t = Take();
      e = Node(TExprKind::Unary, t.At);
      e->Op = t.Kind == TTok::kwNot ? TOp::Not : t.Kind == TTok::Minus ? TOp::Neg : TOp::Pos;
      // The operand is a Factor, so a unary operator binds tighter than the binary ones: "not a =
      // b" is "(not a) = b". A negative number is a Neg node over a positive literal.
      e->Left = Factor();
      Deepen(*e, e->Left.get());
      return e;
    }
    case TTok::LParen: {
      Take();
      // Parentheses leave no node of their own; they show only in the shape of the tree. A member
      // or index after the closing one is not read here.
      e = Expression();
      Expect(TTok::RParen);
      return e;
    }
    case TTok::LBracket: {
      e = Node(TExprKind::SetCons, Take().At);
      if (Kind() != TTok::RBracket) {
        do SetElem(e->Elems);
        while (Accept(TTok::Comma));
      }
      Expect(TTok::RBracket);
      for (const TSetElem& el : e->Elems) {
        Deepen(*e, el.Low.get());
        Deepen(*e, el.High.get());
      }
      return e;
    }
    case TTok::Ident:
      // "true" and "false" count as literals unless a dot, parenthesis or bracket follows; then
      // they are ordinary names and go to Designator.
      if ((IsIdent("true") || IsIdent("false")) && Kind(1) != TTok::Dot && Kind(1) != TTok::LParen &&
          Kind(1) != TTok::LBracket) {
        TToken t = Take();
        e = Node(TExprKind::BoolLit, t.At);
        e->Bool = SameIdent(t.Str, "true");
        return e;
      }
      return Designator();
    case TTok::Caret:
    case TTok::At: Fail(kNoPointers, Tok().At);
    case TTok::kwInherited: Fail(kNoClasses, Tok().At);
    default: Expected("Expression");
  }
}

// A name followed by members, indexes and argument lists:
// QVCHECK.CurrentOrder.Sessions.Lines[i].Values['x'], F(a, b), G().
TExprPtr TParser::Designator() {
  // Each suffix wraps what was read so far as its Base, so the last suffix ends up outermost:
  // "a.b[1]" is an Index over a Member "b" over a Name "a".
  TIdent id = Ident();
  TExprPtr e = Node(TExprKind::Name, id.At);
  e->Text = std::move(id.Name);
  for (;;) {
    TExprKind kind;
    switch (Kind()) {
      case TTok::Dot: kind = TExprKind::Member; break;
      case TTok::LBracket: kind = TExprKind::Index; break;
      case TTok::LParen: kind = TExprKind::Call; break;
      case TTok::Caret: Fail(kNoPointers, Tok().At);
      default: return e;
    }
    TExprPtr n = Node(kind, Take().At);
    if (kind == TExprKind::Member) {
      // A host class may name a member like a keyword.
      if (Kind() != TTok::Ident && !IsKeyword(Kind())) Expected("Identifier");
      n->Text = Take().Str;
    } else {
      ExprList(n->Args, kind == TExprKind::Index ? TTok::RBracket : TTok::RParen);
      for (const TExprPtr& a : n->Args) Deepen(*n, a.get());
    }
    // Must come before e is moved into Base. The loop does not recurse, so this is what limits a
    // long chain of suffixes.
    Deepen(*n, e.get());
    n->Base = std::move(e);
    e = std::move(n);
  }
}

void TParser::ExprList(std::vector<TExprPtr>& out, TTok close) {
  // Empty parentheses are a valid call, but brackets need an index: for "a[]" the loop is entered
  // anyway and Expression reports the closing bracket.
  if (Kind() != close || close == TTok::RBracket) {
    do out.push_back(Expression());
    while (Accept(TTok::Comma));
  }
  Expect(close);
}

// Used for set constructors and case labels alike. "1..3" fills both bounds; for a single value
// High stays null.
void TParser::SetElem(std::vector<TSetElem>& out) {
  TSetElem el;
  el.Low = Expression();
  if (Accept(TTok::DotDot)) el.High = Expression();
  out.push_back(std::move(el));
}

// ---- host texts ----

void TParser::HostHeader(THostHeader& out) {
  // Header takes its first token unchecked, so the check has to be made here.
  if (Kind() != TTok::kwProcedure && Kind() != TTok::kwFunction) Expected("'procedure' or 'function'");
  Header(out.IsFunction, out.Name, out.Params, out.Result);
  // The header is complete: what follows is not read.
}

// One trailing semicolon is tolerated; unlike HostHeader, this rule requires the text to end after
// it.
TTypePtr TParser::HostType() {
  TTypePtr t = Type();
  Accept(TTok::Semicolon);
  if (Kind() != TTok::EndOfText) Expected(DescribeKind(TTok::EndOfText));
  return t;
}

// Names separated by blanks alone: "Integer String Byte" gives the type Integer and the index
// types String and Byte.
void TParser::PropertyType(TPropertyType& out) {
  out.Type = Ident();
  while (Kind() == TTok::Ident) out.IndexTypes.push_back(Ident());
  if (Kind() != TTok::EndOfText) Expected(DescribeKind(TTok::EndOfText));
}

// Runs body and turns an EScriptError into a message; other exceptions, such as a failed
// allocation, pass through. On success error is left untouched.
template <typename F>
bool Guarded(std::string_view text, TScriptMessage& error, F&& body) {
  // Token positions are stored as int32_t, so an offset past 2147483647 would not fit. The check
  // comes before body runs.
  if (text.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    error = {TMsgKind::Error, "Script text too long", {}};
    return false;
  }
  try {
    body();
    return true;
  } catch (const EScriptError& e) {
    error = {TMsgKind::Error, e.what(), e.At};
    return false;
  }
}

}  // namespace

// p is assigned only after the whole parse has succeeded, so a failed one yields a message and no
// partial tree.
TParseResult ParseProgram(std::string_view text) {
  TParseResult r;
  TScriptMessage error;
  std::unique_ptr<TProgram> p;
  if (Guarded(text, error, [&] { p = TParser(text).Program(); })) r.Program = std::move(p);
  else r.Messages.push_back(std::move(error));
  return r;
}

// out is cleared first, so nothing from an earlier call remains. The parser then fills it
// directly, and after a failure it may hold the parts read before the error.
bool ParseHostHeader(std::string_view text, THostHeader& out, TScriptMessage& error) {
  out = THostHeader{};
  return Guarded(text, error, [&] { TParser(text).HostHeader(out); });
}

// Here out is assigned only on success and is null after a failure.
bool ParseHostType(std::string_view text, TTypePtr& out, TScriptMessage& error) {
  out.reset();
  return Guarded(text, error, [&] { out = TParser(text).HostType(); });
}

bool ParsePropertyType(std::string_view text, TPropertyType& out, TScriptMessage& error) {
  out = TPropertyType{};
  return Guarded(text, error, [&] { TParser(text).PropertyType(out); });
}

}  // namespace qv::script
