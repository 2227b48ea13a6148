// The compiler over whole scripts: what may be assigned to what, constants
// folded with the fixed-point rules, every message form at its place, host
// declarations (types from text, constants, variables, natives, classes in
// two passes) and the procedure table.
#include <gtest/gtest.h>

#include <string>

#include "script/engine/compiler.h"
#include "script/engine/hostheaders.h"

namespace qv::script {
namespace {

// Joins the messages with one per line, so a failed expectation can show what the compiler
// reported. A result without messages gives an empty string.
std::string Describe(const TCompileResult& r) {
  std::string s;
  for (const auto& m : r.Messages) s += MessageToString(m) + "\n";
  return s;
}

// The value the main block's first statement assigns: "v := <expr>".
const TNode* AssignedValue(const TCompileResult& r) {
  // Routine 0 is the main block, as the "!MAIN" row of the procedure table shows. The caller must
  // pass a result that compiled and whose block begins with an assignment: the check below is
  // non-fatal, so the indexing goes on even after it fails. The returned node belongs to the
  // program, so the result has to stay alive while the pointer is used.
  const TNode* body = r.Program->Routines[0].Body;
  EXPECT_EQ(body->Kids[0]->Code, TCode::Assign);
  return body->Kids[0]->Kids[1];
}

// A compiler with a few host classes: TStrings, TStringList under it, and
// the standard exception class.
class ScriptCompiler : public ::testing::Test {
 protected:
  // Runs before each test on a new fixture, so declarations one test adds are not seen by the
  // next. TStrings has to come first because its pointer is the parent argument of TStringList.
  void SetUp() override {
    THostClass* strings = c.AddClass("TStrings", nullptr, 1);
    // The last argument is the access code. With 1 the table of assignments accepts "i :=
    // sl.Count" and refuses "sl.Count := 1".
    c.AddProperty(strings, "Count", "integer", 1);
    // In a two-word type text the first word is the value's type and the second the index's:
    // Strings takes an integer and yields a string, while Values below takes a string. Without an
    // index such a property is not a value, so "s := sl.Strings" is refused.
    c.AddProperty(strings, "Strings", "string integer", 0);
    c.AddProperty(strings, "Values", "string string", 0);
    c.AddMethod(strings, "function Add(const S: string): Integer;", 10);
    THostClass* list = c.AddClass("TStringList", strings, 2);
    // The final true lets the function be called on the class name, as in "sl :=
    // TStringList.Create". Add above is called on an instance.
    c.AddMethod(list, "function Create: TStringList;", 11, true);
  }

  TCompileResult Compile(const std::string& text) { return c.Compile(text); }
  // Uses a non-fatal check because gtest's fatal assertions work only in functions that return
  // void. A test that goes on to read the program therefore checks Ok() again itself, since this
  // helper returns the failed result too.
  TCompileResult MustCompile(const std::string& text) {
    TCompileResult r = c.Compile(text);
    EXPECT_TRUE(r.Ok()) << text << "\n" << Describe(r);
    return r;
  }

  // Host declarations pile up here during a test and apply to the compiles that follow them, so a
  // test declares first and compiles afterwards.
  TCompiler c;
};

// Each statement is compiled as a program of its own, so one refusal cannot hide or cause another.
// The last column says whether the compiler must accept it.
TEST_F(ScriptCompiler, AssignmentsAllowedAndRefused) {
  // Exactly six lines of declarations, which the row check at the end of the test relies on. TRec
  // and TOther are separate record types, so that "r1 := r3" has something to refuse.
  const std::string decls =
      "type TMode = (mOff, mOn); TRec = record A: integer; S: string; end; TOther = record A: integer; end;\n"
      "  TInts = array of integer; TSmall = set of 0..9; TModes = set of TMode;\n"
      "var i: integer; b: byte; i64: int64; w: word; c: cardinal; bo: boolean; ch: char; s: string;\n"
      "  d: double; x: extended; f: _double; dt: TDateTime; v: variant; m: TMode; r1, r2: TRec; r3: TOther;\n"
      "  da, db: TInts; sm: TSmall; ms: TModes; o: TObject; sl: TStringList; st: TStrings; e: Exception;\n"
      "  a1, a2: array[1..3] of integer;\n";
  // The declarations use TDateTime, so without this line every case would fail on an unknown type.
  ASSERT_TRUE(c.AddType("TDateTime", "_DOUBLE"));
  // Constants are checked against the target's range while variables are not: "b := 256" is
  // refused but "b := i" is accepted. The same goes for "sm := [10]" with a set of 0..9 and
  // "a1[4]" with bounds 1..3, whereas "da[5]" passes because a dynamic array has no bounds at
  // compile time. Fractional values need Trunc or Round to become integers, and enumerations need
  // a cast or Ord.
  struct Case {
    const char* Stmt;
    bool Ok;
  } cases[] = {
      {"i := b", true},        {"b := i", true},          {"i := i64", true},     {"c := i", true},
      {"b := 255", true},      {"b := 256", false},       {"w := -1", false},     {"i := 2147483648", false},
      {"d := i", true},        {"d := f", true},          {"f := d", true},       {"f := i64", true},
      {"dt := d", true},       {"x := 2.5", true},        {"i := 2.5", false},    {"i := d", false},
      {"i := f", false},       {"bo := 1", false},        {"i := bo", false},     {"bo := i > 0", true},
      {"s := ch", true},       {"s := 'x'", true},        {"ch := 'x'", true},    {"ch := 'xy'", false},
      {"ch := s", false},      {"s := 1", false},         {"s := d", false},      {"v := i", true},
      {"i := v", true},        {"v := s", true},          {"s := v", true},       {"v := r1", false},
      {"m := mOn", true},      {"m := 1", false},         {"i := m", false},      {"m := TMode(1)", true},
      {"r1 := r2", true},      {"r1 := r3", false},       {"da := db", true},     {"a1 := a2", true},
      {"sm := [1, 2]", true},  {"sm := []", true},        {"sm := [10]", false},  {"ms := [mOn]", true},
      {"sm := [mOn]", false},  {"ms := sm", false},       {"o := nil", true},     {"o := sl", true},
      {"st := sl", true},      {"sl := st", false},       {"sl := TStringList(st)", true},
      {"e := o", false},       {"i := sl.Count", true},   {"sl.Count := 1", false},
      {"s := sl.Strings[0]", true}, {"sl.Values['a'] := 'b'", true}, {"s := sl.Strings", false},
      {"i := sl.Add('x')", true}, {"sl := TStringList.Create", true}, {"e := Exception.Create('x')", true},
      {"e.Message := s", true}, {"r1.A := 1", true},       {"r1.B := 1", false},   {"s[1] := 'a'", true},
      {"a1[3] := 1", true},    {"a1[4] := 1", false},     {"da[5] := 1", true},   {"i := Length(da)", true},
      {"ch := Chr(65)", true}, {"i := Ord(ch)", true},    {"i := Trunc(d)", true}, {"i64 := Round(f)", true},
      {"s := FloatToStr(d) + FloatToStr(f)", true},        {"s := Copy(s, 1, 2) + IntToStr(i)", true},
      {"i := Pos('a', s)", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Stmt);
    TCompileResult r = Compile(decls + "begin\n  " + k.Stmt + ";\nend.");
    EXPECT_EQ(r.Ok(), k.Ok) << Describe(r);
    // The emptiness test keeps the indexing valid when the result is not the expected one, because
    // the check above does not stop the loop.
    if (!k.Ok && !r.Messages.empty()) {
      // Six declaration lines and the "begin" line put the statement on row 8. An error on an
      // earlier row would mean that the declarations were refused, not the statement under test.
      EXPECT_EQ(r.Messages[0].At.Row, 8) << Describe(r);
    }
  }
}

TEST_F(ScriptCompiler, VarParametersTakeVariablesOfTheSameType) {
  // The three parameters differ in how strict they are: n needs a variable of exactly its type, s
  // takes a literal, and x takes the integer 1 although it is a double.
  const std::string decls =
      "procedure P(var n: integer; const s: string; x: double); begin n := n + 1; end;\n"
      "var i: integer; b: byte; sl: TStringList;\n";
  EXPECT_TRUE(Compile(decls + "begin P(i, 'a', 1); end.").Ok());
  EXPECT_FALSE(Compile(decls + "begin P(b, 'a', 1); end.").Ok());       // another integer type
  EXPECT_FALSE(Compile(decls + "begin P(1, 'a', 1); end.").Ok());       // not a variable
  EXPECT_FALSE(Compile(decls + "begin P(sl.Count, 'a', 1); end.").Ok()); // a property
  // The right variable with one argument too few: a missing argument is refused, not filled in.
  EXPECT_FALSE(Compile(decls + "begin P(i, 'a'); end.").Ok());
  // A const parameter is read-only inside its own routine, and assigning to it gives the same text
  // as writing to a read-only property.
  TCompileResult r = Compile("procedure Q(const s: string); begin s := 'x'; end; begin end.");
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.Messages[0].Text, "Cannot assign to a read-only value");
}

TEST_F(ScriptCompiler, PropertiesFollowTheirAccess) {
  THostClass* dev = c.AddClass("TDevice", nullptr);
  c.AddProperty(dev, "Name", "string", 1);   // read only
  c.AddProperty(dev, "Code", "string", 2);   // write only
  c.AddProperty(dev, "Port", "integer", 0);  // read and write
  // A declared variable gives an index from 0 up, so a negative result means the declaration was
  // refused. The test stops there, since the scripts below all name Dev.
  ASSERT_GE(c.AddVariable("Dev", "TDevice"), 0);
  // Uses every allowed direction in one script, with Port both read and written in a single
  // statement.
  EXPECT_TRUE(Compile("var s: string; begin s := Dev.Name; Dev.Code := s; Dev.Port := Dev.Port + 1; end.").Ok());
  TCompileResult r = Compile("var s: string; begin Dev.Name := s; end.");
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.Messages[0].Text, "Cannot assign to a read-only value");
  // Reading is checked apart from writing and has its own text, so the two directions cannot be
  // mixed up without a failure here.
  r = Compile("var s: string; begin s := Dev.Code; end.");
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.Messages[0].Text, "Cannot read a write-only property");
}

// The constants of the fixed-point table, folded by the compiler with the
// arithmetic the executor uses.
TEST_F(ScriptCompiler, FixedPointConstants) {
  // Value holds a fixed-point result scaled by 1,000,000: 2.5 * 3 is 7.5 and gives 7500000.
  // Division rounds to the nearest unit instead of cutting off, so 2 / 3 gives 666667 and not
  // 666666, and the negative case mirrors it. Boolean results are integer constants 1 and 0.
  struct Case {
    const char* Type;
    const char* Expr;
    TCode Code;
    int64_t Value;
  } cases[] = {
      {"double", "2.5 * 3", TCode::ConstFixed, 7500000},
      {"double", "1 / 3", TCode::ConstFixed, 333333},
      {"double", "2 / 3", TCode::ConstFixed, 666667},
      {"double", "-2 / 3", TCode::ConstFixed, -666667},
      {"double", "10 / 4", TCode::ConstFixed, 2500000},   // "/" of integers is fixed
      {"boolean", "A + B = 0.3", TCode::ConstInt, 1},     // A, B: double 0.1 and 0.2
      {"boolean", "FA + FB = 0.3", TCode::ConstInt, 0},   // FA, FB: _double 0.1 and 0.2
      {"boolean", "FA + B = 0.3", TCode::ConstInt, 0},    // an IEEE operand makes the sum IEEE
      {"integer", "2147483647 + 1", TCode::ConstInt, -2147483648LL},  // integers wrap
      {"int64", "9223372036854775807 + 1", TCode::ConstInt, INT64_MIN},
      {"integer", "7 div 2 + 7 mod 2", TCode::ConstInt, 4},
      {"string", "'a' + 'b' + #67", TCode::ConstStr, 0},
  };
  // The same numbers in both kinds. In fixed point 100000 + 200000 is exactly 300000, so A + B
  // equals 0.3. The binary sum is slightly above 0.3, so FA + FB does not.
  const std::string consts =
      "const A: double = 0.1; B: double = 0.2; FA: _double = 0.1; FB: _double = 0.2;\n";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Expr);
    TCompileResult r = MustCompile(consts + "var v: " + k.Type + ";\nbegin v := " + k.Expr + " end.");
    // MustCompile only records a failure, so a result without a usable program is skipped here
    // before its tree is read.
    if (!r.Ok()) continue;
    const TNode* v = AssignedValue(r);
    ASSERT_EQ(v->Code, k.Code);
    // Text is kept in S and whole or scaled numbers in I. The character code #67 is "C", which
    // makes the folded string "abC".
    if (k.Code == TCode::ConstStr) EXPECT_EQ(v->S, "abC");
    else EXPECT_EQ(v->I, k.Value);
  }
  // The sum of two IEEE constants is the binary sum.
  TCompileResult r = MustCompile(consts + "var v: _double;\nbegin v := FA + FB end.");
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(AssignedValue(r)->Code, TCode::ConstFloat);
  // Exact equality is intended: folding must do the same binary addition as C++, down to the last
  // bit.
  EXPECT_EQ(AssignedValue(r)->F, 0.1 + 0.2);
}

// Folding happens while compiling, so these faults come back as ordinary messages with a position.
// Scaling by 1,000,000 sets the limit: 9000000000000.0 is stored as 9 * 10^18, and doubling it
// passes the Int64 maximum of about 9.22 * 10^18. The last case starts just under that maximum,
// and adding 1.0, which is 1000000 units, goes over.
TEST_F(ScriptCompiler, ConstantArithmeticErrorsNameTheirPlace) {
  struct Case {
    const char* Expr;
    const char* Text;
    int Col;
  } cases[] = {
      // The column of the operator.
      {"9000000000000.0 * 2", "Arithmetic overflow", 28},
      {"1 / 0", "Division by zero", 14},
      {"1.5 / 0", "Division by zero", 16},
      {"5 div 0", "Division by zero", 14},
      {"9223372036854.0 + 1.0", "Arithmetic overflow", 28},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Expr);
    // "begin v := " is 11 characters long, so the expression starts in column 12. For "1 / 0" the
    // operator is its third character, which gives column 14.
    TCompileResult r = Compile(std::string("var v: double;\nbegin v := ") + k.Expr + " end.");
    ASSERT_FALSE(r.Ok());
    EXPECT_EQ(r.Messages[0].Text, k.Text);
    EXPECT_EQ(r.Messages[0].At.Row, 2);
    EXPECT_EQ(r.Messages[0].At.Col, k.Col);
  }
}

TEST_F(ScriptCompiler, OperationsAreTyped) {
  TCompileResult r = MustCompile(
      "var d: double; f: _double; i: integer; i64: int64; s: string; bo: boolean; b: byte; c: cardinal;\n"
      "begin d := d * i; f := f + d; i := i + i; i64 := i64 * i; s := s + 'x'; bo := d / i > f;\n"
      "  i := b + b; i64 := c + i; c := c + c; end.");
  ASSERT_TRUE(r.Ok());
  // Statements stand in source order, so k[0] is the first assignment and k[8] the ninth. In each,
  // Kids[1] is the assigned value.
  const auto& k = r.Program->Routines[0].Body->Kids;
  const TNode* mul = k[0]->Kids[1];
  EXPECT_EQ(mul->Code, TCode::MulFixed);
  // The integer operand is wrapped in a conversion before the multiplication, so the operation
  // itself sees two fixed-point operands.
  EXPECT_EQ(mul->Kids[1]->Code, TCode::IntToFixed);
  const TNode* add = k[1]->Kids[1];
  EXPECT_EQ(add->Code, TCode::AddFloat);
  // One IEEE operand decides the operation, so the fixed-point side is the one converted.
  // Converting the other way would lose digits beyond the sixth decimal.
  EXPECT_EQ(add->Kids[1]->Code, TCode::FixedToFloat);
  EXPECT_EQ(k[2]->Kids[1]->Code, TCode::AddInt);
  EXPECT_EQ(k[2]->Kids[1]->Type->Bits, 32);
  EXPECT_EQ(k[3]->Kids[1]->Type->Bits, 64);
  EXPECT_EQ(k[4]->Kids[1]->Code, TCode::Concat);
  // For "d / i > f" the division is done in fixed point and its rounded quotient is then converted
  // for the comparison. The IEEE operand outside the division does not change how the division is
  // done.
  const TNode* cmp = k[5]->Kids[1];
  EXPECT_EQ(cmp->Code, TCode::CmpFloat);
  EXPECT_EQ(cmp->Cmp, TCmp::Gt);
  EXPECT_EQ(cmp->Kids[0]->Code, TCode::FixedToFloat);
  EXPECT_EQ(cmp->Kids[0]->Kids[0]->Code, TCode::DivFixed);
  // Integer arithmetic in Integer, in Int64 when a Cardinal meets a signed
  // operand, in Cardinal for two Cardinals.
  EXPECT_EQ(k[6]->Kids[1]->Type, Builtins().Integer);
  // Neither 32-bit type holds the values of both operands: a Cardinal reaches 4294967295 and an
  // Integer goes below zero. Int64 covers both.
  EXPECT_EQ(k[7]->Kids[1]->Type, Builtins().Int64);
  EXPECT_EQ(k[8]->Kids[1]->Type, Builtins().Cardinal);
}

// Each message form at its row, column and byte position.
TEST_F(ScriptCompiler, MessagesNameTheirPlace) {
  // Row and Col count from 1 and Pos from 0. In the first case "begin" and the line break take
  // positions 0 to 5 and two blanks follow, so x is at position 8 and in column 3 of row 2. A
  // label never set and a forward never satisfied are reported where the name is declared, not
  // where it is used or where the script ends.
  struct Case {
    const char* Text;
    TCompileErrorKind Code;
    const char* Message;
    const char* Param;
    int Row, Col, Pos;
  } cases[] = {
      {"begin\n  x := 1;\nend.", TCompileErrorKind::UnknownIdentifier, "Unknown identifier x", "x", 2, 3, 8},
      {"var a: integer;\nvar A: string;\nbegin end.", TCompileErrorKind::DuplicateIdentifier,
       "Duplicate identifier A", "A", 2, 5, 20},
      {"var a: TFoo;\nbegin end.", TCompileErrorKind::UnknownType, "Unknown type TFoo", "TFoo", 1, 8, 7},
      {"label L1;\nbegin\n  goto L1;\nend.", TCompileErrorKind::LabelNotSet, "Label L1 not set", "L1", 1, 7, 6},
      {"procedure P; forward;\nbegin end.", TCompileErrorKind::UnsatisfiedForward, "Unsatisfied Forward P", "P",
       1, 11, 10},
      {"var i: integer;\nbegin\n  i := 'ab';\nend.", TCompileErrorKind::Other, "Type mismatch", "", 3, 8, 29},
      {"function F(a: integer): integer; external 'x.dll';\nbegin end.", TCompileErrorKind::Other,
       "External routines are not supported", "", 1, 34, 33},
      {"begin\n  with x do;\nend.", TCompileErrorKind::Other, "'with' is not supported", "", 2, 3, 8},
      {"begin\n  break;\nend.", TCompileErrorKind::Other, "'break' and 'continue' only inside a loop", "", 2, 3, 8},
      {"var i: integer;\nbegin\n  i := ;\nend.", TCompileErrorKind::Other, "Expression expected but ';' found",
       "", 3, 8, 29},
      {"procedure P(a: integer); forward;\nprocedure P(a: string); begin end;\nbegin end.",
       TCompileErrorKind::Other, "Declaration of P differs from its forward declaration", "", 2, 11, 44},
      {"var s: TStringList;\nbegin\n  s.Nope := 1;\nend.", TCompileErrorKind::UnknownIdentifier,
       "Unknown member Nope", "Nope", 3, 4, 29},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Text);
    TCompileResult r = Compile(k.Text);
    ASSERT_FALSE(r.Ok());
    // One fault must give one message. A follow-up error would fail here, for example an
    // unsatisfied forward reported on top of a declaration that differs.
    ASSERT_EQ(r.Messages.size(), 1u);
    const TCompileMessage& m = r.Messages[0];
    EXPECT_EQ(m.Kind, TMsgKind::Error);
    EXPECT_EQ(m.Code, k.Code);
    EXPECT_EQ(m.Text, k.Message);
    // Param carries the bare name for the kinds that concern one, in the script's own spelling,
    // and is empty for the kind Other.
    EXPECT_EQ(m.Param, k.Param);
    EXPECT_EQ(m.At.Row, k.Row);
    EXPECT_EQ(m.At.Col, k.Col);
    EXPECT_EQ(m.At.Pos, k.Pos);
  }
}

TEST_F(ScriptCompiler, ScopesIgnoreCaseAndLocalsHideGlobals) {
  // The string total inside Twice hides the integer Total, while TOTAL in the procedure Later
  // reaches the global. In Fact the bare name on the left of an assignment sets the result, and
  // the name with an argument is a recursive call. Early can call Later before its body because of
  // the forward declaration.
  TCompileResult r = MustCompile(
      "var Total: integer;\n"
      "function Twice(x: integer): integer; var total: string; begin total := 'x'; Result := X * 2; end;\n"
      "function Fact(n: integer): integer; begin if n <= 1 then fact := 1 else FACT := n * Fact(n - 1); end;\n"
      "procedure Later(a: integer); forward;\n"
      "procedure Early; begin LATER(1); end;\n"
      "procedure Later(a: integer); begin TOTAL := a; end;\n"
      "label 10;\n"
      "begin 10: total := twice(2) + fact(3); if total < 100 then goto 10; end.");
  ASSERT_TRUE(r.Ok());
  // A global and a local of one name in different scopes; a second in one scope is refused.
  EXPECT_FALSE(Compile("procedure P(a: integer); var A: string; begin end; begin end.").Ok());
  EXPECT_FALSE(Compile("var Copy: integer; begin end.").Ok());  // a standard routine's name
  // Result exists in functions; a procedure has nothing for it to name.
  EXPECT_FALSE(Compile("procedure P; begin Result := 1; end; begin end.").Ok());
  // A label belongs to its block: no jump from a routine into the main block.
  TCompileResult r2 = Compile("label 1;\nprocedure P; begin goto 1; end;\nbegin 1: ; end.");
  ASSERT_FALSE(r2.Ok());
  EXPECT_EQ(r2.Messages[0].Text, "Label 1 belongs to another block");
  // The same label number in two blocks makes two independent labels. The main block also jumps
  // forward, to a label set after the goto.
  EXPECT_TRUE(Compile("procedure P; label 1; begin 1: ; goto 1; end;\nlabel 1;\nbegin goto 1; 1: ; end.").Ok());
}

TEST_F(ScriptCompiler, TheProcedureTable) {
  // The header names TDateTime one line before that type is declared. It is accepted all the same,
  // and the type is found by the time of the compile, as the Float result checked below shows.
  ASSERT_GE(c.AddNative("function Now(): TDateTime;", 7), 0) ;
  ASSERT_TRUE(c.AddType("TDateTime", "_DOUBLE"));
  TCompileResult r = MustCompile(
      "procedure DiscountUsage12(n: integer); begin end;\n"
      "function Helper: boolean; begin Result := Now() > 0; end;\n"
      "begin end.");
  ASSERT_TRUE(r.Ok());
  const auto& procs = r.Program->Procs;
  ASSERT_GE(procs.size(), 3u);
  // The main block takes row 0 under a name of its own and is not exported. The script's routines
  // follow in source order with their names in capitals.
  EXPECT_EQ(procs[0].ExportName, "!MAIN");
  EXPECT_FALSE(procs[0].Exported);
  EXPECT_FALSE(procs[0].External);
  EXPECT_EQ(procs[1].ExportName, "DISCOUNTUSAGE12");
  EXPECT_TRUE(procs[1].Exported);
  EXPECT_FALSE(procs[1].External);
  EXPECT_EQ(procs[2].ExportName, "HELPER");
  bool now = false;
  // Rows 0 to 2 are the main block and the two script routines, so natives start at 3. For such a
  // row Index points into Natives instead of Routines.
  for (size_t i = 3; i < procs.size(); ++i) {
    EXPECT_TRUE(procs[i].External);
    EXPECT_TRUE(procs[i].Exported);
    const TNativeRoutine& n = r.Program->Natives[size_t(procs[i].Index)];
    if (procs[i].ExportName == "NOW") {
      now = true;
      EXPECT_EQ(n.Id, 7);
      EXPECT_EQ(n.Result->Base, TBaseType::Float);
    }
  }
  // Guards against a loop that passes without having met the native at all.
  EXPECT_TRUE(now);
  // Parameters first, then Result, then the locals.
  const TCompiledRoutine& helper = r.Program->Routines[2];
  // Helper has no parameters, so its Result moves up to slot 0.
  EXPECT_EQ(helper.ResultSlot, 0);
  EXPECT_EQ(r.Program->Routines[1].Params.size(), 1u);
}

TEST_F(ScriptCompiler, HostDeclarationsFromTheirTexts) {
  // Filled in when a declaration is refused, next to the false or negative return value. It is
  // read below only after a call that failed.
  TCompileMessage err;
  ASSERT_TRUE(c.AddType("TDateTime", "_DOUBLE", &err)) << err.Text;
  ASSERT_TRUE(c.AddType("TUsageMode", "(umDeny,umAllow,umAuto)", &err)) << err.Text;
  ASSERT_TRUE(c.AddType("TRecInfo", "record RecCount: integer; F: string; end;", &err)) << err.Text;
  ASSERT_TRUE(c.AddConstant("OneSec", "TDateTime", TConstValue::FloatValue(1.1574074074074073e-05), &err));
  ASSERT_TRUE(c.AddConstant("DEV_MCR", "integer", TConstValue::Integer(1), &err));
  EXPECT_GE(c.AddVariable("QV7", "TStrings", &err), 0);
  EXPECT_FALSE(c.AddType("TBad", "record A: TNope; end;", &err));
  EXPECT_EQ(err.Code, TCompileErrorKind::UnknownType);
  // The value must fit the declared type: a text is no integer constant.
  EXPECT_FALSE(c.AddConstant("Bad", "integer", TConstValue::Text("x"), &err));
  EXPECT_FALSE(c.AddConstant("ONESEC", "integer", TConstValue::Integer(1), &err));  // names ignore case
  EXPECT_EQ(err.Code, TCompileErrorKind::DuplicateIdentifier);
  // The script spells the host's names in other cases than they were declared in. The assignment
  // to t has to stay first, because that is the statement whose value is examined.
  TCompileResult r = MustCompile(
      "var t: TDateTime; m: TUsageMode; ri: TRecInfo; b: boolean;\n"
      "begin t := 24 * onesec; m := UMALLOW; ri.RecCount := dev_mcr; qv7.Add('x'); b := t > 0; end.");
  ASSERT_TRUE(r.Ok());
  const TNode* t = AssignedValue(r);
  ASSERT_EQ(t->Code, TCode::ConstFloat);
  // OneSec has an IEEE type, so the product with 24 is folded as a binary double and keeps digits
  // that six decimals would drop.
  EXPECT_EQ(t->F, 24 * 1.1574074074074073e-05);
  // The host's variables come first among the globals.
  ASSERT_EQ(r.Program->Globals.size(), 5u);
  // QV7 is followed by the script's own t, m, ri and b, which makes the five globals counted
  // above.
  EXPECT_TRUE(r.Program->Globals[0].Host);
  EXPECT_FALSE(r.Program->Globals[1].Host);
}

// Classes are imported in any order: types they name are found after every
// class is declared; a property whose type stays unknown is left out and
// named once.
TEST_F(ScriptCompiler, HostClassesResolveInTwoPasses) {
  THostClass* order = c.AddClass("TOrder", nullptr, 3);
  // Adding a property does not fail on an unknown type name; the outcome shows up at the next
  // compile, either as a usable member or as a note.
  c.AddProperty(order, "Sessions", "TOrderSessions", 1);  // declared below
  c.AddProperty(order, "OnChange", "TNotifyEvent", 0);    // a method type: never known
  THostClass* sessions = c.AddClass("TOrderSessions", nullptr, 4);
  c.AddProperty(sessions, "LinesCount", "integer", 1);
  ASSERT_GE(c.AddVariable("CurrentOrder", "TOrder"), 0);
  TCompileResult r = MustCompile("var n: integer; begin n := CurrentOrder.Sessions.LinesCount; end.");
  ASSERT_TRUE(r.Ok());
  ASSERT_EQ(r.Notes.size(), 1u);
  // The note names the class and the property in capitals, joined by a dot.
  EXPECT_NE(r.Notes[0].find("TORDER.ONCHANGE"), std::string::npos) << r.Notes[0];
  // A property that was left out does not stop scripts that ignore it, but using it is an error.
  EXPECT_FALSE(Compile("begin CurrentOrder.OnChange := nil; end.").Ok());
  // Named once: the next compile has nothing new to say.
  EXPECT_TRUE(MustCompile("begin end.").Notes.empty());
}

// Every header the host registers, the malformed ones included, becomes a
// native once the classes it names are declared.
TEST_F(ScriptCompiler, EveryRegisteredHeaderRegisters) {
  for (const char* cls : {"TReferentCollection", "TReferentItem", "TQVCardInfo", "TCheckItem", "TVisitOrderInfo",
                          "TPayExtraInfoObj", "TPayLine", "TPrintCheckItem", "TOrderSession", "TQV7HallInfo",
                          "TCustomNamedClassifierItem", "TSimpleTransactionInfo", "TReportStage",
                          "TCollectionItem", "TPDVariable", "TPDReportParam"})
    c.AddClass(cls, nullptr);
  ASSERT_TRUE(c.AddType("TDateTime", "_DOUBLE"));
  // Gives each header an id of its own, counting up from 100.
  int id = 100;
  for (const char* text : testing::kHostHeaders) {
    TCompileMessage err;
    EXPECT_GE(c.AddNative(text, id++, &err), 0) << text << ": " << err.Text;
  }
  TCompileResult r = MustCompile(
      "var s: string; i: integer;\n"
      "begin s := Utf8ToAnsi('x'); i := EmployeeHasSomeThing(1, 2, 3); Recalc; end.");
  // The note is read only when the check fails, that is when there is at least one, so indexing
  // the first is valid.
  EXPECT_TRUE(r.Notes.empty()) << r.Notes[0];
}

// The texts the executors generate, with what their hosts declare.
TEST_F(ScriptCompiler, GeneratedTextsCompile) {
  ASSERT_TRUE(c.AddType("TUsageMode", "(umDeny,umAllow,umAuto)"));
  THostClass* ref = c.AddClass("TReferentItem", nullptr);
  c.AddProperty(ref, "Code", "integer", 1);
  THostClass* item = c.AddClass("TCheckItem", nullptr);
  c.AddProperty(item, "RefItem", "TReferentItem", 1);
  THostClass* sessions = c.AddClass("TOrderSessions", nullptr);
  c.AddProperty(sessions, "LinesCount", "integer", 1);
  // An indexed property of a class type: Lines[i] yields a TCheckItem, on which the script goes on
  // to RefItem.Code.
  c.AddProperty(sessions, "Lines", "TCheckItem integer", 1);
  THostClass* props = c.AddClass("TCustomProps", nullptr);
  c.AddProperty(props, "Values", "string string", 0);
  THostClass* order = c.AddClass("TOrder", nullptr);
  c.AddProperty(order, "Sessions", "TOrderSessions", 1);
  c.AddProperty(order, "CustomProps", "TCustomProps", 1);
  THostClass* check = c.AddClass("TQVCheck", nullptr);
  c.AddProperty(check, "CurrentOrder", "TOrder", 1);
  // Both parameter classes get the same property, so each rule procedure can set UsageMode on its
  // own kind of argument.
  for (const char* params : {"TDiscountUsageParameters", "TAwardPenaltiesParameters"})
    c.AddProperty(c.AddClass(params, nullptr), "UsageMode", "TUsageMode", 0);
  ASSERT_GE(c.AddVariable("QVCHECK", "TQVCheck"), 0);
  // The card reader's input variables and result list.
  ASSERT_GE(c.AddVariable("_EXEC_DEVICE_INPUT", "string"), 0);
  ASSERT_GE(c.AddVariable("_EXEC_DEVICE_SIGNAL", "integer"), 0);
  ASSERT_GE(c.AddVariable("_EXEC_DEVICE_IDENT", "integer"), 0);
  ASSERT_GE(c.AddVariable("_EXEC_RESULT_STRINGS", "TStrings"), 0);
  // The card-reader program hands MCR12 and MCR13 a var parameter, which they may change. For
  // ";123?" MCR12 leaves "123": Copy starts at 2 and takes 5 - 2 characters. That is why the
  // program fills str from _EXEC_DEVICE_INPUT again before the second call.
  ASSERT_GE(c.AddNative("procedure MCRAlgorithmProcessed(Output: TStrings; const Algorithm: integer; const Parameter: string);", 1), 0);

  // An executor that declares nothing: an empty main block.
  MustCompile("\r\nbegin\r\nend.\r\n");
  // Rule procedures, one per script item.
  MustCompile(
      "\r\nprocedure DiscountUsage12(UsageParameters: TDiscountUsageParameters);\r\n"
      "var i: integer;\r\n"
      "begin\r\n"
      "  UsageParameters.UsageMode := umDeny;\r\n"
      "  for i := 0 to QVCHECK.CurrentOrder.Sessions.LinesCount - 1 do\r\n"
      "    if QVCHECK.CurrentOrder.Sessions.Lines[i].RefItem.Code = 77 then\r\n"
      "      UsageParameters.UsageMode := umAllow;\r\n"
      "end;\r\n"
      "\r\nprocedure AwardPenalties14(UsageParameters: TAwardPenaltiesParameters);\r\n"
      "begin\r\n"
      "  if QVCHECK.CurrentOrder.CustomProps.Values['x'] <> '' then UsageParameters.UsageMode := umAuto\r\n"
      "end;\r\n"
      "\r\nbegin\r\nend.\r\n");
  // The card-reader program.
  MustCompile(
      "const\r\nDEV_MCR = 1;\r\nDEV_BARCODE = 2;\r\n"
      "function MCR12(DeviceSignal: Integer; DeviceIdent: Integer; var Parameter: String): Boolean;\r\n"
      "begin\r\n"
      "  Result := Copy(Parameter, 1, 1) = ';';\r\n"
      "  if Result then Parameter := Copy(Parameter, 2, Length(Parameter) - 2);\r\n"
      "end;\r\n"
      "function MCR13(DeviceSignal: Integer; DeviceIdent: Integer; var Parameter: String): Boolean;\r\n"
      "var i: integer;\r\n"
      "begin\r\n"
      "  MCR13 := False;\r\n"
      "  for i := 1 to Length(Parameter) do\r\n"
      "    if not (Parameter[i] in ['0'..'9']) then exit;\r\n"
      "  MCR13 := True;\r\n"
      "end;\r\n"
      "\r\nvar str:string;\r\n"
      "begin\r\n"
      "str := _EXEC_DEVICE_INPUT;\r\n"
      "if MCR12(_EXEC_DEVICE_SIGNAL, _EXEC_DEVICE_IDENT, str) then  MCRAlgorithmProcessed(_EXEC_RESULT_STRINGS, 12, str);\r\n"
      "str := _EXEC_DEVICE_INPUT;\r\n"
      "if MCR13(_EXEC_DEVICE_SIGNAL, _EXEC_DEVICE_IDENT, str) and (_EXEC_DEVICE_IDENT=5) then"
      "  MCRAlgorithmProcessed(_EXEC_RESULT_STRINGS, 13, str);\r\n"
      "end.\r\n");
}

TEST_F(ScriptCompiler, LayoutProgramCompiles) {
  // Shared code, one procedure per object script and band filter, the empty
  // main block; the layout's objects and data sets are host variables.
  THostClass* memo = c.AddClass("TPDMemo", nullptr);
  c.AddProperty(memo, "Text", "string", 0);
  c.AddProperty(memo, "Visible", "boolean", 0);
  THostClass* ds = c.AddClass("TPDDataSetFields", nullptr);
  c.AddProperty(ds, "PRICE", "float", 1);
  c.AddProperty(ds, "QUANTITY", "DOUBLE", 1);
  ASSERT_GE(c.AddVariable("Memo1", "TPDMemo"), 0);
  ASSERT_GE(c.AddVariable("DS1", "TPDDataSetFields"), 0);
  ASSERT_GE(c.AddVariable("Filter", "boolean"), 0);
  // All five share the id 1, which does no harm here because the program is compiled and not run.
  for (const char* h : {"function sAttrValue(const AttrName: string): string;", "function RET(): string;",
                        "function RecCount(): integer;", "procedure Append();", "procedure Post();"})
    ASSERT_GE(c.AddNative(h, 1), 0) << h;
  TCompileResult r = MustCompile(
      "function Twice(x: integer): integer;\r\nbegin Result := x * 2; end;\r\n"
      "procedure Memo1Proc();\r\n"
      "begin\r\n  Memo1.Text := sAttrValue('DS1.Dish^Name') + RET();\r\nend;\r\n"
      "procedure BeforeStartBand1Proc();\r\n"
      "var n: integer;\r\nbegin\r\n  n := RecCount(); if n > 0 then Append(); Post\r\nend;\r\n"
      "procedure FilterBand1Proc();\r\n"
      "begin\r\n  Filter := (DS1.PRICE > 100) and (DS1.QUANTITY <= 2.5);\r\nend;\r\n"
      "begin end.");
  ASSERT_TRUE(r.Ok());
  // The marker's "float" is IEEE: the comparison is IEEE; "DOUBLE" is fixed.
  const TNode* filter = r.Program->Routines[4].Body->Kids[0]->Kids[1];
  EXPECT_EQ(filter->Kids[0]->Code, TCode::CmpFloat);
  // The two sides of one "and" are typed separately: the IEEE comparison on the left does not
  // spread to the fixed-point one on the right.
  EXPECT_EQ(filter->Kids[1]->Code, TCode::CmpFixed);
  MustCompile("procedure Test();\r\nbegin\r\n  Memo1.Visible := False\r\nend;\r\nbegin end.");
}

TEST_F(ScriptCompiler, TheSameTextIsCompiledOnce) {
  const std::string text = "var i: integer; begin i := 1; end.";
  TCompileResult a = MustCompile(text), b = MustCompile(text);
  ASSERT_TRUE(a.Ok());
  // Equal pointers show that the second compile returned the first program instead of building
  // another.
  EXPECT_EQ(a.Program, b.Program);
  TCompileResult other = MustCompile(text + " ");
  // One trailing blank is enough for a new program: the text is compared as it stands, not by
  // meaning. Because a still holds its program, the new one cannot happen to get the same address.
  EXPECT_NE(other.Program, a.Program);
  // A host declaration in between: compiled again.
  MustCompile(text);
  // A new declaration can change what a name in the script means, so programs built before it are
  // no longer reused, even for a text that does not mention it.
  ASSERT_GE(c.AddNative("function Now(): integer;", 1), 0);
  TCompileResult d = MustCompile(text);
  EXPECT_NE(d.Program, a.Program);
  // A program stays whole while a run holds it, whatever the compiler does next.
  std::shared_ptr<const TCompiledProgram> held = d.Program;
  // Clearing the compiler and then resetting d drops their hold on the program, leaving held to
  // keep it alive. Reading the constant from the tree shows that the nodes live as long as the
  // program does.
  c.Clear();
  d = {};
  EXPECT_EQ(held->Routines[0].Body->Kids[0]->Kids[1]->I, 1);
}

// Checks acceptance only; nothing is run. The script puts set arithmetic, a two-dimensional array
// indexed by an enumeration, the loop, case and try forms and the standard routines into one text,
// so a failure prints the message that tells which form was refused.
TEST_F(ScriptCompiler, LanguageForms) {
  MustCompile(
      "type TDay = (Mon, Tue, Wed); TDays = set of TDay; TGrid = array[TDay, 0..2] of double;\n"
      "var d: TDay; ds: TDays; g: TGrid; i: integer; s: string; sl: TStringList; e: Exception;\n"
      "begin\n"
      "  ds := [Mon..Tue] + [Wed] - [Tue];\n"
      "  if Tue in ds then ds := ds * [Mon];\n"
      "  for d := Mon to High(TDay) do g[d, 1] := Ord(d) / 2;\n"
      "  case d of Mon: i := 1; Tue, Wed: i := 2; else i := 3; end;\n"
      "  case s[1] of 'a'..'z': i := 4; end;\n"
      "  repeat Inc(i); if i = 5 then continue; Dec(i, 2) until i > 10;\n"
      "  while i > 0 do begin i := i shr 1; if i = 3 then break; end;\n"
      "  sl := TStringList.Create;\n"
      "  try sl.Add('a'); s := sl.Strings[0]; finally sl := nil; end;\n"
      "  try raise Exception.Create('x'); except ; end;\n"
      "  try i := 1; except raise; end;\n"
      "  SetLength(s, 3); s[2] := 'b';\n"
      "  if Assigned(sl) and not (i <> 2) xor (s = 'abc') then exit;\n"
      "end.");
}

TEST_F(ScriptCompiler, CaseLabelsMustBeDistinctConstants) {
  // The label 3 already lies within 1..5, so overlapping ranges count as duplicates, not just
  // equal labels.
  EXPECT_FALSE(Compile("var i: integer; begin case i of 1..5: ; 3: ; end; end.").Ok());
  EXPECT_FALSE(Compile("var i, j: integer; begin case i of j: ; end; end.").Ok());
  // A case needs an ordinal selector; a double is refused even when the label is a whole number.
  EXPECT_FALSE(Compile("var d: double; begin case d of 1: ; end; end.").Ok());
}

}  // namespace
}  // namespace qv::script
