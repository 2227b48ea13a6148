// The parser over the language: the program texts the host generates, every
// statement and expression form, the constructs left out, bad scripts with
// their exact places, and the nesting limit.
#include <gtest/gtest.h>

#include <string>

#include "script/engine/parser.h"

namespace qv::script {
namespace {

// An expression as a bracketed text, so that the shape of a tree reads at a
// glance: (+ a (* b c)), f(x), a.b[i].
std::string Dump(const TExpr& e) {
  auto list = [](const std::vector<TExprPtr>& args) {
    std::string s;
    for (size_t i = 0; i < args.size(); ++i) s += (i ? ", " : "") + Dump(*args[i]);
    return s;
  };
  switch (e.Kind) {
    case TExprKind::IntLit: return std::to_string(e.Int);
    // The 'r' keeps a real apart from an integer, and the text is printed as written: 1e-3 gives
    // r1e-3, whereas $FF, held as a number, gives 255.
    case TExprKind::RealLit: return "r" + e.Text;
    // The value is printed raw, so a string with #13#10 puts a real line break in the dump and an
    // inner quote is not doubled.
    case TExprKind::StrLit: return "'" + e.Text + "'";
    case TExprKind::BoolLit: return e.Bool ? "TRUE" : "FALSE";
    case TExprKind::NilLit: return "NIL";
    case TExprKind::Name: return e.Text;
    case TExprKind::Member: return Dump(*e.Base) + "." + e.Text;
    case TExprKind::Index: return Dump(*e.Base) + "[" + list(e.Args) + "]";
    case TExprKind::Call: return Dump(*e.Base) + "(" + list(e.Args) + ")";
    case TExprKind::Unary: return std::string("(") + OpText(e.Op) + " " + Dump(*e.Left) + ")";
    case TExprKind::Binary:
      return std::string("(") + OpText(e.Op) + " " + Dump(*e.Left) + " " + Dump(*e.Right) + ")";
    case TExprKind::SetCons: {
      std::string s = "[";
      for (size_t i = 0; i < e.Elems.size(); ++i)
        s += (i ? ", " : "") + Dump(*e.Elems[i].Low) + (e.Elems[i].High ? ".." + Dump(*e.Elems[i].High) : "");
      return s + "]";
    }
  }
  return "?";
}

// Reports a failed parse with its first message and the whole text, but goes on and returns
// Program as it is. A caller therefore has to test the pointer before following it.
std::unique_ptr<TProgram> MustParse(const std::string& text) {
  TParseResult r = ParseProgram(text);
  EXPECT_TRUE(r.Ok()) << (r.Messages.empty() ? "" : MessageToString(r.Messages[0])) << "\n" << text;
  // r.Program is a member of a local, which return does not move by itself; a unique_ptr cannot be
  // copied, so the move has to be written.
  return std::move(r.Program);
}

// The expression of "x := <text>" in a main block.
std::string ExprOf(const std::string& text) {
  auto p = MustParse("begin x := " + text + " end.");
  // The order of the checks matters: null, then the count, then the kind, so nothing is read that
  // is not there. The marker text makes the caller's comparison fail instead of crashing the run.
  if (!p || p->Main.size() != 1 || p->Main[0]->Kind != TStmtKind::Assign) return "<no assignment>";
  return Dump(*p->Main[0]->Value);
}

// ---- The texts the host generates ----

TEST(ScriptParser, ExecutorTextWithoutDeclarations) {
  auto p = MustParse("\r\nbegin\r\nend.\r\n");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->Decls.Order.empty());
  EXPECT_TRUE(p->Main.empty());
  EXPECT_EQ(p->BeginAt.Row, 2);
  EXPECT_EQ(p->EndAt.Row, 3);
}

TEST(ScriptParser, RuleProceduresOfAScriptCollection) {
  // One procedure per script item: an empty line, the header, the item's body.
  const std::string text =
      "\r\n"
      "procedure DiscountUsage12(UsageParameters: TDiscountUsageParameters);\r\n"
      "var i: integer;\r\n"
      "begin\r\n"
      "  UsageParameters.UsageMode := umDeny;\r\n"
      "  for i := 0 to QVCHECK.CurrentOrder.Sessions.LinesCount - 1 do\r\n"
      "    if QVCHECK.CurrentOrder.Sessions.Lines[i].RefItem.Code = 77 then\r\n"
      "      UsageParameters.UsageMode := umAllow;\r\n"
      "end;\r\n"
      "\r\n"
      "procedure AwardPenalties14(UsageParameters: TAwardPenaltiesParameters);\r\n"
      "begin\r\n"
      "  if QVCHECK.CurrentOrder.CustomProps.Values['x'] <> '' then UsageParameters.UsageMode := umAuto\r\n"
      "end;\r\n"
      "\r\n"
      "begin\r\n"
      "end.\r\n";
  auto p = MustParse(text);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Decls.Routines.size(), 2u);
  const TRoutine& r = *p->Decls.Routines[0];
  EXPECT_FALSE(r.IsFunction);
  EXPECT_EQ(r.Name.Name, "DiscountUsage12");
  // Row 1 is the empty line ahead of the header, and 'procedure ' takes ten columns, so the name
  // is at row 2, column 11.
  EXPECT_EQ(r.Name.At.Row, 2);
  EXPECT_EQ(r.Name.At.Col, 11);
  ASSERT_EQ(r.Params.size(), 1u);
  EXPECT_EQ(r.Params[0].Mode, TParamMode::Value);
  EXPECT_EQ(r.Params[0].Type->Name, "TDiscountUsageParameters");
  ASSERT_EQ(r.Locals.Vars.size(), 1u);
  ASSERT_EQ(r.Body.size(), 2u);
  // Body[0] is the assignment ahead of the loop. Then holds the body of a loop as well as the
  // branch of an 'if', whose condition is in Value.
  const TStmt& loop = *r.Body[1];
  ASSERT_EQ(loop.Kind, TStmtKind::For);
  EXPECT_EQ(Dump(*loop.Stop), "(- QVCHECK.CurrentOrder.Sessions.LinesCount 1)");
  ASSERT_EQ(loop.Then->Kind, TStmtKind::If);
  EXPECT_EQ(Dump(*loop.Then->Value), "(= QVCHECK.CurrentOrder.Sessions.Lines[i].RefItem.Code 77)");
  const TStmt& award = *p->Decls.Routines[1]->Body[0];
  EXPECT_EQ(Dump(*award.Value), "(<> QVCHECK.CurrentOrder.CustomProps.Values['x'] '')");
}

// The card-reader program: the constant section, the algorithms' functions,
// "var str:string;" and a main block calling each algorithm.
std::string CardReaderProgram() {
  // The two functions set their result in different ways: MCR12 assigns Result, MCR13 assigns its
  // own name. Both have to parse as plain assignments.
  const std::string header12 = "function MCR12(DeviceSignal: Integer; DeviceIdent: Integer; var Parameter: String): Boolean;";
  const std::string header13 = "function MCR13(DeviceSignal: Integer; DeviceIdent: Integer; var Parameter: String): Boolean;";
  std::string decls = header12 + "\r\n" +
                      "begin\r\n"
                      "  Result := Copy(Parameter, 1, 1) = ';';\r\n"
                      "  if Result then Parameter := Copy(Parameter, 2, Length(Parameter) - 2);\r\n"
                      "end;\r\n" +
                      // This algorithm's script already starts with its header.
                      header13 + "\r\n" +
                      "var i: integer;\r\n"
                      "begin\r\n"
                      "  MCR13 := False;\r\n"
                      "  for i := 1 to Length(Parameter) do\r\n"
                      "    if not (Parameter[i] in ['0'..'9']) then exit;\r\n"
                      "  MCR13 := True;\r\n"
                      "end;\r\n";
  // str is filled again ahead of the second call, since the functions take it as a var parameter
  // and MCR12 shortens it on success: ';123?' becomes '123'.
  std::string main =
      "str := _EXEC_DEVICE_INPUT;\r\n"
      "if MCR12(_EXEC_DEVICE_SIGNAL, _EXEC_DEVICE_IDENT, str) then  MCRAlgorithmProcessed(_EXEC_RESULT_STRINGS, 12, str);\r\n"
      "str := _EXEC_DEVICE_INPUT;\r\n"
      "if MCR13(_EXEC_DEVICE_SIGNAL, _EXEC_DEVICE_IDENT, str) and (_EXEC_DEVICE_IDENT=5) then"
      "  MCRAlgorithmProcessed(_EXEC_RESULT_STRINGS, 13, str);\r\n";
  std::string consts = "const\r\nDEV_MCR = 1;\r\nDEV_BARCODE = 2;\r\n";
  // The variable section comes after the routines, so the parser has to take declaration sections
  // in mixed order and not insist on variables first.
  return consts + decls + "\r\nvar str:string;\r\n" + "begin\r\n" + main + "end.\r\n";
}

TEST(ScriptParser, CardReaderProgram) {
  auto p = MustParse(CardReaderProgram());
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Decls.Consts.size(), 2u);
  EXPECT_EQ(p->Decls.Consts[1].Name.Name, "DEV_BARCODE");
  EXPECT_EQ(p->Decls.Consts[1].Name.At.Row, 3);
  ASSERT_EQ(p->Decls.Routines.size(), 2u);
  const TRoutine& f = *p->Decls.Routines[0];
  EXPECT_TRUE(f.IsFunction);
  ASSERT_EQ(f.Params.size(), 3u);
  EXPECT_EQ(f.Params[2].Mode, TParamMode::Var);
  EXPECT_EQ(f.Result->Name, "Boolean");
  // Constants, two functions, then the variable: in text order.
  ASSERT_EQ(p->Decls.Order.size(), 5u);
  // Order holds one entry per declaration across the kinds: the constants at 0 and 1, the
  // functions at 2 and 3, then str at 4. Consts and Routines are separate lists, so the sequence
  // between kinds can be read from Order.
  EXPECT_EQ(p->Decls.Order[4].Kind, TDeclKind::Var);
  ASSERT_EQ(p->Main.size(), 4u);
  const TStmt& call = *p->Main[1];
  ASSERT_EQ(call.Kind, TStmtKind::If);
  EXPECT_EQ(Dump(*call.Value), "MCR12(_EXEC_DEVICE_SIGNAL, _EXEC_DEVICE_IDENT, str)");
  ASSERT_EQ(call.Then->Kind, TStmtKind::Call);
  EXPECT_EQ(Dump(*call.Then->Target), "MCRAlgorithmProcessed(_EXEC_RESULT_STRINGS, 12, str)");
  // The brackets round _EXEC_DEVICE_IDENT=5 are needed in the generated text: 'and' binds tighter
  // than '=', so without them the 'and' would become the left operand of the comparison with 5.
  EXPECT_EQ(Dump(*p->Main[3]->Value),
            "(and MCR13(_EXEC_DEVICE_SIGNAL, _EXEC_DEVICE_IDENT, str) (= _EXEC_DEVICE_IDENT 5))");
  const TStmt& exitIf = *p->Decls.Routines[1]->Body[1]->Then;
  // 'not' binds before 'in' as well, so the brackets in the script make it negate the membership
  // test and not Parameter[i].
  EXPECT_EQ(Dump(*exitIf.Value), "(not (in Parameter[i] ['0'..'9']))");
  EXPECT_EQ(exitIf.Then->Kind, TStmtKind::Exit);
}

TEST(ScriptParser, CardReaderTestMain) {
  // One algorithm compiled alone, with the main block that calls it once.
  auto p = MustParse(
      "function MCR12(DeviceSignal: Integer; DeviceIdent: Integer; var Parameter: String): Boolean;\r\n"
      "begin Result := True; end;"
      "var s: string; begin s := 'test'; MCR12(0,0,s); end.");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Main.size(), 2u);
  EXPECT_EQ(p->Main[1]->Kind, TStmtKind::Call);
  EXPECT_EQ(Dump(*p->Main[1]->Target), "MCR12(0, 0, s)");
}

TEST(ScriptParser, LayoutProgram) {
  // Shared code first, then one procedure per object script and band filter,
  // then the empty main block.
  auto p = MustParse(
      "function Twice(x: integer): integer;\r\nbegin Result := x * 2; end;\r\n"
      "procedure Memo1Proc();\r\n"
      "begin\r\n  Memo1.Text := sAttrValue('DS1.Dish^Name') + RET();\r\nend;\r\n"
      "procedure BeforeStartBand1Proc();\r\n"
      "var n: integer;\r\nbegin\r\n  n := RecCount(); if n > 0 then Append(); Post\r\nend;\r\n"
      "procedure FilterBand1Proc();\r\n"
      "begin\r\n  Filter := (DS1.PRICE > 100) and (DS1.QUANTITY <= 2.5);\r\nend;\r\n"
      "begin end.");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Decls.Routines.size(), 4u);
  const TRoutine& memo = *p->Decls.Routines[1];
  // Empty brackets leave Params empty but are recorded in HasParens, since a header without
  // brackets gives the same empty list.
  EXPECT_TRUE(memo.HasParens);
  EXPECT_TRUE(memo.Params.empty());
  EXPECT_EQ(Dump(*memo.Body[0]->Target), "Memo1.Text");
  EXPECT_EQ(Dump(*memo.Body[0]->Value), "(+ sAttrValue('DS1.Dish^Name') RET())");
  const TRoutine& band = *p->Decls.Routines[2];
  ASSERT_EQ(band.Body.size(), 3u);
  // A bare name as a statement becomes a Call whose Target is just that name, with no argument
  // list. It needs no ';' ahead of 'end'.
  EXPECT_EQ(band.Body[2]->Kind, TStmtKind::Call);
  EXPECT_EQ(Dump(*band.Body[2]->Target), "Post");
  const TRoutine& filter = *p->Decls.Routines[3];
  EXPECT_EQ(Dump(*filter.Body[0]->Value), "(and (> DS1.PRICE 100) (<= DS1.QUANTITY r2.5))");
  EXPECT_TRUE(p->Main.empty());
}

TEST(ScriptParser, LayoutTestCompileOfOneObject) {
  // The object's text follows "procedure Test();" and gets a ";".
  auto p = MustParse("procedure Test();\r\nbegin\r\n  Memo1.Visible := False\r\nend;\r\nbegin end.");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Decls.Routines[0]->Name.Name, "Test");
}

// ---- The language ----

TEST(ScriptParser, Precedence) {
  // The table follows Pascal's four levels. 'not' and the sign bind first; then *, /, div, mod,
  // and, shl, shr; then +, -, or, xor; last the comparisons and 'in'. Operators of one level group
  // from the left: a - b - c is (- (- a b) c). So a = b or c reads as a = (b or c). After a dot a
  // keyword is a plain member name, as in obj.Type.End, and a call can be applied to the result of
  // another, as in g(1)(2).
  const std::pair<const char*, const char*> cases[] = {
      {"a + b * c", "(+ a (* b c))"},
      {"a * b + c", "(+ (* a b) c)"},
      {"a - b - c", "(- (- a b) c)"},
      {"not a and b", "(and (not a) b)"},
      {"a or b and c", "(or a (and b c))"},
      {"a = b or c", "(= a (or b c))"},
      {"a < b + 1", "(< a (+ b 1))"},
      {"x in [1, 3..5] xor y", "(in x (xor [1, 3..5] y))"},
      {"-a * b", "(* (- a) b)"},
      {"a div b mod c shl 2 shr 1", "(shr (shl (mod (div a b) c) 2) 1)"},
      {"(a + b) / c", "(/ (+ a b) c)"},
      {"a <> b", "(<> a b)"},
      {"a >= b", "(>= a b)"},
      {"not not True", "(not (not TRUE))"},
      {"nil", "NIL"},
      {"false", "FALSE"},
      {"[]", "[]"},
      {"$FF + 2.5 + 1e-3", "(+ (+ 255 r2.5) r1e-3)"},
      {"'a'#13#10'b'", "'a\r\nb'"},
      {"Values['x'] + Lines[i, j]", "(+ Values['x'] Lines[i, j])"},
      {"f() + g(1)(2)", "(+ f() g(1)(2))"},
      {"Self.Result", "Self.Result"},
      {"obj.Type.End", "obj.Type.End"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ExprOf(text), want) << text;
}

TEST(ScriptParser, EveryStatement) {
  auto p = MustParse(
      "label 10, Again;\n"
      "var i: integer;\n"
      "begin\n"
      "  i := 0;\n"
      "  Again: i := i + 1;\n"
      "  if i < 3 then goto Again;\n"
      "  case i of\n"
      "    1, 2: ;\n"
      "    3..5, 7: i := 0;\n"
      "  else\n"
      "    i := 1; i := 2\n"
      "  end;\n"
      "  for i := 10 downto 1 do begin if i = 5 then break; continue end;\n"
      "  while i > 0 do i := i - 1;\n"
      "  repeat i := i + 1; until i >= 10;\n"
      "  try raise Exception.Create('x') except raise end;\n"
      "  try i := 1 finally i := 2 end;\n"
      "  10: ;\n"
      "  DoIt;\n"
      "  exit\n"
      "end.");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->Decls.Labels.size(), 2u);
  EXPECT_EQ(p->Decls.Labels[0].Name, "10");
  const TStmtList& m = p->Main;
  // Twelve statements: a label belongs to the statement after it and adds none, so 'Again: i := i
  // + 1' is one entry at m[1].
  ASSERT_EQ(m.size(), 12u);
  EXPECT_EQ(m[1]->Labels[0].Name, "Again");
  EXPECT_EQ(m[2]->Then->Kind, TStmtKind::Goto);
  // The target of a 'goto' is kept in Var, not in Labels, which holds the labels set on the
  // statement itself.
  EXPECT_EQ(m[2]->Then->Var.Name, "Again");
  const TStmt& cs = *m[3];
  ASSERT_EQ(cs.Kind, TStmtKind::Case);
  ASSERT_EQ(cs.Branches.size(), 2u);
  EXPECT_EQ(cs.Branches[0].Labels.size(), 2u);
  EXPECT_EQ(cs.Branches[0].Body->Kind, TStmtKind::Empty);
  EXPECT_EQ(Dump(*cs.Branches[1].Labels[0].High), "5");
  // The statements of the 'else' go to Handler, the same list that holds the 'except' part of a
  // 'try'; HasElse records that the word was written.
  EXPECT_TRUE(cs.HasElse);
  EXPECT_EQ(cs.Handler.size(), 2u);
  EXPECT_EQ(m[4]->Kind, TStmtKind::For);
  EXPECT_TRUE(m[4]->DownTo);
  // Then is the begin block of the loop, whose statements are in its Body; the 'if' at 0 holds the
  // break. Break and continue stand as bare words here and get kinds of their own instead of
  // becoming calls.
  EXPECT_EQ(m[4]->Then->Body[0]->Then->Kind, TStmtKind::Break);
  EXPECT_EQ(m[4]->Then->Body[1]->Kind, TStmtKind::Continue);
  EXPECT_EQ(m[5]->Kind, TStmtKind::While);
  EXPECT_EQ(m[6]->Kind, TStmtKind::Repeat);
  // The ';' ahead of 'until' adds no empty statement to the list.
  EXPECT_EQ(m[6]->Body.size(), 1u);
  EXPECT_EQ(m[7]->Kind, TStmtKind::Try);
  EXPECT_EQ(m[7]->Try, TTryKind::Except);
  EXPECT_EQ(Dump(*m[7]->Body[0]->Value), "Exception.Create('x')");
  EXPECT_EQ(m[7]->Handler[0]->Kind, TStmtKind::Raise);
  // A bare 'raise' has no Value, which sets it apart from a 'raise' with an exception.
  EXPECT_FALSE(m[7]->Handler[0]->Value);
  EXPECT_EQ(m[8]->Try, TTryKind::Finally);
  EXPECT_EQ(m[9]->Labels[0].Name, "10");
  EXPECT_EQ(m[10]->Kind, TStmtKind::Call);
  EXPECT_EQ(m[11]->Kind, TStmtKind::Exit);
  // A variable named like the statement is still assigned.
  auto q = MustParse("var Break: integer; begin Break := 1; Exit; end.");
  ASSERT_TRUE(q);
  // The ':=' decides: Break followed by it is a variable, while a bare word such as Exit is the
  // statement. Making Break a reserved word would refuse this script.
  EXPECT_EQ(q->Main[0]->Kind, TStmtKind::Assign);
  EXPECT_EQ(q->Main[1]->Kind, TStmtKind::Exit);
}

TEST(ScriptParser, DeclarationsAndTypes) {
  auto p = MustParse(
      "const Max = 10; Pi2: extended = 6.283185; Name = 'x';\n"
      "type\n"
      "  TColor = (clRed, clGreen, clBlue);\n"
      "  TColors = set of TColor;\n"
      "  TDigits = set of 0..9;\n"
      "  TRec = record A, B: Integer; S: string; Inner: record X: _double end end;\n"
      "  TGrid = array[1..Max, TColor] of Byte;\n"
      "  TList = array of array of WideChar;\n"
      "  TSmall = -5..Max - 1;\n"
      "var a, b: Int64; r: TRec; c: Cardinal;\n"
      "procedure P; forward;\n"
      "function F(const a, b: integer; var s: string; x: Variant): Boolean;\n"
      "const K = 2; type TL = Word; var v: TL; label L1;\n"
      "begin L1: F := a > b; Result := F; end;\n"
      "procedure P;\nbegin end;\n"
      "var tail: TObject;\n"
      "begin end.");
  ASSERT_TRUE(p);
  const TDecls& d = p->Decls;
  ASSERT_EQ(d.Consts.size(), 3u);
  EXPECT_EQ(d.Consts[1].Type->Name, "extended");
  EXPECT_EQ(Dump(*d.Consts[1].Value), "r6.283185");
  ASSERT_EQ(d.Types.size(), 7u);
  EXPECT_EQ(d.Types[0].Type->Kind, TTypeKind::Enum);
  EXPECT_EQ(d.Types[0].Type->Names[2].Name, "clBlue");
  EXPECT_EQ(d.Types[1].Type->Kind, TTypeKind::Set);
  EXPECT_EQ(d.Types[2].Type->Elem->Kind, TTypeKind::Subrange);
  const TTypeNode& rec = *d.Types[3].Type;
  ASSERT_EQ(rec.Kind, TTypeKind::Record);
  // Fields are counted by group as parameters are, so 'A, B: Integer' is one entry; the inner
  // record closes without a ';' after its last field.
  ASSERT_EQ(rec.Fields.size(), 3u);
  EXPECT_EQ(rec.Fields[0].Names.size(), 2u);
  EXPECT_EQ(rec.Fields[2].Type->Kind, TTypeKind::Record);
  const TTypeNode& grid = *d.Types[4].Type;
  ASSERT_EQ(grid.Kind, TTypeKind::StaticArray);
  ASSERT_EQ(grid.Ranges.size(), 2u);
  // An index range is a type node of its own: '1..Max' has expressions as bounds, while TColor in
  // the second place is a Named type. Max stays a name here and is not replaced by 10.
  EXPECT_EQ(Dump(*grid.Ranges[0]->High), "Max");
  EXPECT_EQ(grid.Ranges[1]->Kind, TTypeKind::Named);
  EXPECT_EQ(d.Types[5].Type->Kind, TTypeKind::DynArray);
  EXPECT_EQ(d.Types[5].Type->Elem->Elem->Name, "WideChar");
  // Bounds are not folded: -5 stays a unary minus applied to 5, and in the next check the whole of
  // 'Max - 1' belongs to High.
  EXPECT_EQ(Dump(*d.Types[6].Type->Low), "(- 5)");
  EXPECT_EQ(Dump(*d.Types[6].Type->High), "(- Max 1)");
  // The forward declaration and the body of P are two entries, at 0 and 2; the parser does not
  // join them, so code that looks P up by name meets both.
  ASSERT_EQ(d.Routines.size(), 3u);
  EXPECT_TRUE(d.Routines[0]->Forward);
  const TRoutine& f = *d.Routines[1];
  ASSERT_EQ(f.Params.size(), 3u);
  EXPECT_EQ(f.Params[0].Mode, TParamMode::Const);
  EXPECT_EQ(f.Params[0].Names.size(), 2u);
  // F's own sections land in its Locals and leave the program's lists alone, which is why d.Consts
  // still has three entries.
  EXPECT_EQ(f.Locals.Consts.size(), 1u);
  EXPECT_EQ(f.Locals.Types.size(), 1u);
  EXPECT_EQ(f.Locals.Labels.size(), 1u);
  EXPECT_FALSE(d.Routines[2]->HasParens);
  EXPECT_EQ(d.Vars.size(), 4u);
}

TEST(ScriptParser, TextAfterTheFinalEndIsNotRead) {
  // Tokenize would throw on the open quote, so the parser has to accept the program at the final
  // dot without minding what the lexer would say of the rest.
  EXPECT_TRUE(ParseProgram("begin end. 'unterminated { junk").Ok());
}

// ---- Bad scripts ----

TEST(ScriptParser, BadScriptsNameRowAndColumn) {
  struct Case {
    const char* text;
    const char* message;
    int row, col;
  };
  // The place is that of the token found, not the spot where the missing one belongs: with no ';'
  // after x := 1 the error is at y on the next row. A text that runs out is reported one past its
  // last character. In 'else end' the branch is empty, so that 'end' closes the main block and a
  // '.' is what is missed. 'to' is named alone, although 'downto' would do as well.
  const Case cases[] = {
      {"begin\n  x := 1\n  y := 2\nend.", "';' expected but 'y' found", 3, 3},
      {"var x: integer\nbegin end.", "';' expected but 'begin' found", 2, 1},
      {"const A = 1 end", "';' expected but 'end' found", 1, 13},
      {"begin\n  x := ;\nend.", "Expression expected but ';' found", 2, 8},
      {"begin x := (1 + 2; end.", "')' expected but ';' found", 1, 18},
      {"begin if x then y := 1 else end", "'.' expected but end of file found", 1, 32},
      {"begin x := 1", "'end' expected but end of file found", 1, 13},
      {"", "'begin' expected but end of file found", 1, 1},
      {"procedure P;\nbegin\nend\nbegin end.", "';' expected but 'begin' found", 4, 1},
      {"procedure P(a: integer; ): integer;", "Identifier expected but ')' found", 1, 25},
      {"procedure P: integer; begin end; begin end.", "';' expected but ':' found", 1, 12},
      {"function F(a: integer); begin end; begin end.", "':' expected but ';' found", 1, 23},
      {"begin for i = 1 to 2 do ; end.", "':=' expected but '=' found", 1, 13},
      {"begin for i := 1 do ; end.", "'to' expected but 'do' found", 1, 18},
      {"begin while x y := 1; end.", "'do' expected but 'y' found", 1, 15},
      {"begin if x y := 1; end.", "'then' expected but 'y' found", 1, 12},
      {"begin repeat x := 1 end.", "'until' expected but 'end' found", 1, 21},
      {"begin try x := 1; end; end.", "'except' or 'finally' expected but 'end' found", 1, 19},
      {"begin case x of end; end.", "Expression expected but 'end' found", 1, 17},
      {"begin case x of 1 x := 1; end; end.", "':' expected but 'x' found", 1, 19},
      {"begin ) end.", "Statement expected but ')' found", 1, 7},
      {"type T = ; begin end.", "Type expected but ';' found", 1, 10},
      {"type T = array[1..2] integer; begin end.", "'of' expected but 'integer' found", 1, 22},
      {"var a, : integer; begin end.", "Identifier expected but ':' found", 1, 8},
      {"begin x := a.; end.", "Identifier expected but ';' found", 1, 14},
      {"begin x := a[]; end.", "Expression expected but ']' found", 1, 14},
      {"begin x := 'abc; end.", "Unterminated string", 1, 12},
      {"begin\n x := 1; { open\nend.", "Unterminated comment", 2, 10},
      {"begin x := 1 ? 2; end.", "Illegal character #63", 1, 14},
      {"begin goto ; end.", "Identifier expected but ';' found", 1, 12},
      {"begin x := 1; end", "'.' expected but end of file found", 1, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TParseResult r = ParseProgram(c.text);
    ASSERT_FALSE(r.Ok());
    // Parsing stops at the first error, so one fault gives one message.
    ASSERT_EQ(r.Messages.size(), 1u);
    EXPECT_EQ(r.Messages[0].Kind, TMsgKind::Error);
    EXPECT_EQ(r.Messages[0].Text, c.message);
    EXPECT_EQ(r.Messages[0].At.Row, c.row);
    EXPECT_EQ(r.Messages[0].At.Col, c.col);
  }
}

TEST(ScriptParser, PositionIsTheByteOffsetOfTheRow) {
  TParseResult r = ParseProgram("begin\r\n  x := 1\r\n  y := 2\r\nend.");
  ASSERT_EQ(r.Messages.size(), 1u);
  // 'begin' and its CR LF take 7 bytes, the second row 10, and two blanks lead to y: 7 + 10 + 2 =
  // 19. Pos counts from 0 while Row and Col count from 1.
  EXPECT_EQ(r.Messages[0].At.Pos, 19);
  EXPECT_EQ(MessageToString(r.Messages[0]), "[Error] (3:3): ';' expected but 'y' found");
}

TEST(ScriptParser, ConstructsLeftOutAreRefusedByName) {
  struct Case {
    const char* text;
    const char* message;
    int row, col;
  };
  // The place is the word or sign that marks the refused construct, not the start of its
  // declaration: 'external' at column 43, the dot of TFoo.Bar at 15, 'is' at 12.
  const Case cases[] = {
      {"function MessageBox(h: integer): integer; external 'user32.dll';\nbegin end.",
       "External routines are not supported", 1, 43},
      {"uses SysUtils;\nbegin end.", "'uses' is not supported", 1, 1},
      {"type TFoo = class end;\nbegin end.", "Classes declared in scripts are not supported", 1, 13},
      {"type TFoo = object end;\nbegin end.", "Classes declared in scripts are not supported", 1, 13},
      {"procedure TFoo.Bar; begin end; begin end.", "Classes declared in scripts are not supported", 1, 15},
      {"constructor Create; begin end; begin end.", "Classes declared in scripts are not supported", 1, 1},
      {"type IFoo = interface end;\nbegin end.", "Interfaces declared in scripts are not supported", 1, 13},
      {"type PInt = ^Integer;\nbegin end.", "Pointers are not supported", 1, 13},
      {"begin p := @x; end.", "Pointers are not supported", 1, 12},
      {"begin x := p^; end.", "Pointers are not supported", 1, 13},
      {"procedure A;\n  procedure B; begin end;\nbegin end;\nbegin end.", "Nested routines are not supported", 2, 3},
      {"begin with x do y := 1; end.", "'with' is not supported", 1, 7},
      {"procedure A; asm end; begin end.", "Assembler is not supported", 1, 14},
      {"begin asm end; end.", "Assembler is not supported", 1, 7},
      {"begin if x is TFoo then ; end.", "Classes declared in scripts are not supported", 1, 12},
      {"type R = record case b: boolean of true: (x: integer) end; begin end.", "Variant records are not supported", 1, 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TParseResult r = ParseProgram(c.text);
    ASSERT_FALSE(r.Ok());
    EXPECT_EQ(r.Messages[0].Text, c.message);
    EXPECT_EQ(r.Messages[0].At.Row, c.row);
    EXPECT_EQ(r.Messages[0].At.Col, c.col);
  }
}

// ---- Nesting ----

TEST(ScriptParser, NestingDeeperThanTheLimitIsAnError) {
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // At this depth a parser that recurses per level could exhaust the stack and end the process,
  // which no test macro can catch; the limit has to turn it into a message.
  const int deep = 100000;
  // Sums, member chains and index chains group from the left, so they nest in the tree though the
  // text looks flat: 1 + 1 + 1 is (+ (+ 1 1) 1). They have to count against the limit too, or
  // recursive code over the tree, as Dump is, would go just as deep. Brackets and blocks are
  // closed as often as they are opened, so depth is the reason to refuse these texts.
  const std::string texts[] = {
      "begin x := " + repeat("(", deep) + "1" + repeat(")", deep) + "; end.",
      "begin x := " + repeat("-", deep) + "1; end.",
      "begin " + repeat("begin ", deep) + repeat("end ", deep) + "end.",
      "begin " + repeat("if a then ", deep) + "x := 1 end.",
      "begin x := 1" + repeat(" + 1", deep) + "; end.",
      "begin x := a" + repeat(".b", deep) + "; end.",
      "begin x := a" + repeat("[1]", deep) + "; end.",
      "type T = " + repeat("array of ", deep) + "integer; begin end.",
      "type T = " + repeat("record a: ", deep) + "integer" + repeat(" end", deep) + "; begin end.",
      "begin x := " + repeat("f(", deep) + repeat(")", deep) + "; end.",
      "begin x := " + repeat("[", deep) + repeat("]", deep) + "; end.",
  };
  for (const std::string& t : texts) {
    // The texts are at least a hundred thousand bytes long, so the trace shows the first 40.
    SCOPED_TRACE(t.substr(0, 40));
    TParseResult r = ParseProgram(t);
    ASSERT_FALSE(r.Ok());
    EXPECT_EQ(r.Messages[0].Text, "Nesting too deep");
  }
  // Depth within the limit is fine.
  EXPECT_TRUE(ParseProgram("begin x := " + repeat("(", 100) + "1" + repeat(")", 100) + "; end.").Ok());
  // This sum is 200 operators deep on its left side, so the limit must leave room for at least
  // that.
  EXPECT_TRUE(ParseProgram("begin x := 1" + repeat(" + 1", 200) + "; end.").Ok());
  // A long flat list is not nesting.
  EXPECT_TRUE(ParseProgram("begin " + repeat("x := 1; ", deep) + "end.").Ok());
}

}  // namespace
}  // namespace qv::script
