// The executor: what programs leave behind, exceptions through finally and
// exit, natives, parameters handed over last first, host access to globals,
// the line event and the limits a script cannot catch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "refs/functions/qv7func.h"
#include "script/engine/compiler.h"
#include "script/engine/executor.h"
#include "script/engine/numbers.h"

namespace qv::script {
namespace {

// Joins the compiler messages, one to a line, as the failure text Load prints when a script does
// not compile.
std::string DescribeResult(const TCompileResult& r) {
  std::string s;
  for (const auto& m : r.Messages) s += MessageToString(m) + "\n";
  return s;
}

// An object the host makes and frees inside a native.
struct TScratchObject : qv::TObject {
  // The size makes memory accounting show quickly: 1000 Churn calls take about 4 MB, well over a 1
  // MiB limit, while 200 calls take 819200 bytes and stay under it.
  char Payload[4096] = {};
};

// A host with two classes and natives: Fail raises, Twice doubles a var
// integer, a host object whose Free the script must not run, Churn makes and
// frees an object of its own.
struct THost : IScriptHost {
  // Its address serves as the object scripts get from HostObject and hooks compare against. The
  // value 42 lets a test see that nothing wrote to or destroyed it.
  int hostObject = 42;
  // The ids must match those SetUp gives to AddNative. Id 4 (Missing) has no case here on purpose:
  // the false it returns is what ends the run with CannotImport.
  bool CallNative(TNativeCall& call) override {
    switch (call.Routine.Id) {
      // The C++ exception turns into a script exception with this text, so a script's except can
      // catch it.
      case 1: throw std::runtime_error("printer is offline: " + call.Str(0));
      // Args[0] points at the caller's variable, so doubling in place is all a var parameter
      // needs; nothing is copied back.
      case 2: call.Args[0]->I *= 2; return true;
      case 3: call.Result.P = &hostObject; return true;
      // Clear is called on the very executor that is running this native. It is expected to raise,
      // so the return is not reached and the script stops at Reload.
      case 6: call.Exec.Clear(); return true;
      case 7: delete new TScratchObject; return true;
      default: return false;
    }
  }
  // Both transfers are refused, so a property works in these tests only when the OnProperty hook
  // answers it.
  bool ReadProperty(const THostProperty&, void*, const std::vector<TValue>&, TValue&) override { return false; }
  bool WriteProperty(const THostProperty&, void*, const std::vector<TValue>&, const TValue&) override { return false; }
};

// GoogleTest builds a new fixture for each test, so classes, variables, limits and hooks set in
// one test do not reach the next. Within one test they stay in force across several Load calls.
class ScriptRun : public ::testing::Test {
 protected:
  // Declarations must reach the compiler before the first Load, since scripts use these names
  // without declaring them.
  void SetUp() override {
    THostClass* obj = c.AddClass("TObject", nullptr, 0);
    c.AddMethod(obj, "procedure Free;", 100);
    c.AddNative("procedure Fail(const S: string);", 1);
    c.AddNative("procedure Twice(var I: integer);", 2);
    c.AddNative("function HostObject: TObject;", 3);
    c.AddNative("procedure Missing;", 4);
    c.AddNative("procedure Reload;", 6);
    c.AddNative("procedure Churn;", 7);
    // Makes TDateTime a Float value, unlike plain double, which is Fixed. The two take different
    // paths in the executor, so tests cover both.
    c.AddType("TDateTime", "_DOUBLE");
    x.SetHost(&host);
  }

  // Reports a compile error without ending the test and returns false, so a table loop can go on
  // to its next script while a single-script test stops with ASSERT_TRUE. After a failure x still
  // holds the program loaded before.
  bool Load(const std::string& text) {
    TCompileResult r = c.Compile(text);
    EXPECT_TRUE(r.Ok()) << text << "\n" << DescribeResult(r);
    if (!r.Ok()) return false;
    x.Load(r.Program);
    return true;
  }

  // A global's value as text.
  std::string Value(const std::string& name) {
    int32_t g = x.GlobalIndex(name);
    // A text no case expects, so a misspelt global shows up as a plain mismatch instead of an
    // access through a bad index.
    if (g < 0) return "<none>";
    const TValue* v = x.Global(g);
    const TType* t = x.GlobalType(g);
    switch (TExecutor::KindOf(t)) {
      case TVarKind::Ordinal:
      case TVarKind::Int64: return std::to_string(v->I);
      // A char comes under the Text kind too, but its value is the character code in I, so it must
      // be told apart by its base type before Text() is used.
      case TVarKind::Text: return t->Base == TBaseType::Char ? std::string(1, char(v->I)) : v->Text();
      case TVarKind::Fixed: return FixedToStr(v->I);
      case TVarKind::Float: {
        char b[40];
        // %g keeps six significant digits and drops trailing zeros, so 3.0 reads as "3" and small
        // binary rounding errors do not break a comparison.
        std::snprintf(b, sizeof b, "%g", v->F);
        return b;
      }
      // Records and other kinds with no simple text end here.
      default: return "?";
    }
  }

  // Must stay declared before x: members are destroyed in reverse order, so the host outlives the
  // executor that was given its address.
  THost host;
  TCompiler c;
  TExecutor x;
};

struct TCase {
  const char* Script;  // leaves its result in r
  // "?" means the script need only compile and run; its r is not compared.
  const char* Want;
};

// The rows share one compiler and one executor. Many add to r without setting it first, so they
// also prove that Load starts globals at zero or empty: the second row would not give 97531 if the
// 55 from the first remained.
TEST_F(ScriptRun, ProgramsLeaveTheirValues) {
  // Some results fix less obvious rules. Ordinals wrap: byte 255 + 1 is 0. Dynamic arrays share
  // storage on assignment, so e[0] := 1 shows in d[0], and SetLength keeps the elements: 4 * 100 +
  // 1 * 10 + 9 = 419. Round takes halves up, not to even: 7 + 3 + 4 = 14. Continue and break still
  // run the finally block: with i = 2 skipped by continue, the log reads 1f, f, 3f.
  const TCase cases[] = {
      {"var r: integer; i: integer; begin for i := 1 to 10 do r := r + i; end.", "55"},
      {"var r: integer; i: integer; begin for i := 10 downto 1 do if i mod 2 = 0 then continue else r := r * 10 + i; end.", "97531"},
      {"var r: integer; begin while true do begin r := r + 1; if r = 7 then break; end; end.", "7"},
      {"var r: integer; begin repeat r := r + 2 until r > 9; end.", "10"},
      {"var r: byte; begin r := 255; r := r + 1; end.", "0"},
      {"var r: integer; begin r := 2147483647; r := r + 1; end.", "-2147483648"},
      {"var r: double; begin r := 0.1 + 0.2; end.", "0.3"},
      {"var r: double; begin r := 2 / 3; end.", "0.666667"},
      {"var r: string; s: string; begin s := 'abc'; s[2] := 'X'; r := s + s[3]; end.", "aXcc"},
      {"var r: string; begin r := Copy('card:1234', 6, 10) + IntToStr(Pos('1', 'x1')); end.", "12342"},
      {"var r: string; s: string; begin s := 'hello'; Delete(s, 2, 3); Insert('EL', s, 2); r := UpperCase(s) + LowerCase('AB') + Trim('  t '); end.", "HELOabt"},
      {"var r: integer; begin r := StrToInt('-17') + StrToIntDef('x', 5); end.", "-12"},
      {"var r: double; begin r := StrToFloat('12.25') * 2; end.", "24.5"},
      {"type TRec = record A: integer; S: string; end; var r: string; x, y: TRec; begin x.A := 1; x.S := 'a'; y := x; y.S := 'b'; r := x.S + y.S + IntToStr(y.A); end.", "ab1"},
      {"var r: integer; a: array[1..5] of integer; i: integer; begin for i := 1 to 5 do a[i] := i * i; r := a[2] + a[5]; end.", "29"},
      {"var r: integer; d: array of integer; e: array of integer; begin SetLength(d, 3); d[2] := 9; e := d; e[0] := 1; SetLength(d, 4); r := Length(d) * 100 + d[0] * 10 + d[2]; end.", "419"},
      {"type TS = set of 0..31; var r: boolean; s: TS; begin s := [1, 3..5]; s := s + [9]; r := (4 in s) and not (6 in s) and (9 in s); end.", "1"},
      {"type TMode = (mOff, mOn, mAuto); var r: integer; m: TMode; begin m := mAuto; case m of mOff: r := 1; mOn, mAuto: r := 2; end; end.", "2"},
      {"var r: integer; function F(n: integer): integer; begin if n < 2 then Result := n else Result := F(n - 1) + F(n - 2); end; begin r := F(15); end.", "610"},
      {"var r: integer; procedure P(var v: integer); begin v := v * 3; end; begin r := 5; P(r); Twice(r); end.", "30"},
      {"var r: string; s: string; procedure Up(var c: char); begin c := 'Z'; end; begin s := 'abc'; Up(s[2]); r := s; end.", "aZc"},
      {"var r: integer; label 1; begin r := 0; 1: r := r + 1; if r < 4 then goto 1; end.", "4"},
      {"var r: string; begin try raise Exception.Create('boom'); except r := 'caught'; end; end.", "caught"},
      {"var r: string; begin try try StrToInt('x'); finally r := 'f'; end; except r := r + 'e'; end; end.", "fe"},
      {"var r: string; begin try try raise Exception.Create('a'); except r := 'in'; raise; end; except r := r + 'out'; end; end.", "inout"},
      {"var r: string; i: integer; begin for i := 1 to 3 do try if i = 2 then continue; r := r + IntToStr(i); finally r := r + 'f'; end; end.", "1ff3f"},
      {"var r: string; i: integer; begin for i := 1 to 3 do try if i = 2 then break; r := r + 'x'; finally r := r + 'f'; end; end.", "xff"},
      {"var r: integer; procedure Inner(n: integer); begin if n > 0 then Inner(n - 1) else raise Exception.Create('x'); end;"
       " procedure Outer; var k: integer; begin k := 5; try Inner(3); except k := k + 1; end; r := k; end; begin Outer; end.", "6"},
      {"var r: string; e: Exception; begin e := Exception.Create('first'); try raise e; except r := e.Message; end; end.", "first"},
      {"var r: variant; s: string; begin r := 12; s := r; r := s + '3'; end.", "?"},
      {"var r: _double; begin r := 1.5; r := r * 2; end.", "3"},
      {"var r: int64; begin r := Trunc(7.9) + Round(2.5) + Abs(-4); end.", "14"},
      {"var r: string; begin r := FloatToStr(7.5) + FloatToStr(1 / 4); end.", "7.50.25"},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Script);
    if (!Load(k.Script)) continue;
    // A failed run ends the whole test here, whereas a failed compile above only skips its row.
    ASSERT_TRUE(x.RunMain()) << x.Error().Text;
    if (std::string(k.Want) != "?") {
      EXPECT_EQ(Value("r"), k.Want);
    }
  }
}

// An assignment reads its right side whole before it writes the place: the
// place may stand in the expression (x := y - x), in any type and wherever
// the place lies (a global, a local, a var parameter, a record field).
TEST_F(ScriptRun, AssignmentsReadTheirRightSideBeforeWriting) {
  struct TForm {
    const char* Type;
    // Split at ", " below, so a literal must not contain a comma followed by a space.
    const char* Init;  // y, x (the place) and d, in the type's literals
    const char* Form;  // @ stands for the place
    const char* Want;
  };
  // The values are chosen so that writing too early gives a different answer. With y = 1.5 and x =
  // 2, y - x is -0.5; if y were stored in x first, the result would be 0. Likewise 'a' + 'b' would
  // turn into "aa". The same forms repeat for double, _double and integer because those are
  // different kinds of value.
  const TForm forms[] = {
      {"double", "1.5, 2, 3", "y - @", "-0.5"},
      {"double", "1.5, 2, 3", "d * @", "6"},
      {"double", "1.5, 2, 3", "1 + @", "3"},
      {"double", "1.5, 2, 3", "y - (@ * d)", "-4.5"},
      {"double", "1.5, 2, 3", "-@ + y", "-0.5"},
      {"_double", "1.5, 2, 3", "y - @", "-0.5"},
      {"_double", "1.5, 2, 3", "d * @", "6"},
      {"_double", "1.5, 2, 3", "1 + @", "3"},
      {"_double", "1.5, 2, 3", "y - (@ * d)", "-4.5"},
      {"_double", "1.5, 2, 3", "-@ + y", "-0.5"},
      {"_double", "1.5, 2, 3", "y / @", "0.75"},
      {"_single", "1.5, 2, 3", "y - @", "-0.5"},
      {"TDateTime", "1.5, 2, 3", "y - @", "-0.5"},
      {"TDateTime", "1.5, 2, 3", "1 + @", "3"},
      {"TDateTime", "1.5, 2, 3", "d * @ - y", "4.5"},
      {"integer", "1, 2, 3", "y - @", "-1"},
      {"integer", "1, 2, 3", "d * @", "6"},
      {"integer", "1, 2, 3", "1 + @", "3"},
      {"integer", "1, 2, 3", "y - (@ * d)", "-5"},
      {"int64", "1, 2, 3", "y - @ * d", "-5"},
      {"string", "'a', 'b', 'c'", "y + @", "ab"},
      {"string", "'a', 'b', 'c'", "@ + @ + d", "bbc"},
      {"string", "'a', 'b', 'c'", "y + Copy(@, 1, 1) + @", "abb"},
  };
  for (const TForm& k : forms) {
    std::string init = k.Init;
    // For "1.5, 2, 3" the separators are found at 3 and 6, which gives y = "1.5", x0 = "2" and d =
    // "3".
    size_t c1 = init.find(", "), c2 = init.find(", ", c1 + 2);
    const std::string y = init.substr(0, c1), x0 = init.substr(c1 + 2, c2 - c1 - 2), d = init.substr(c2 + 2);
    auto form = [&](const std::string& place) {
      std::string f = k.Form;
      // The search starts again from the beginning after each replacement, so the place itself
      // must not contain '@' or the loop would not end.
      for (size_t at; (at = f.find('@')) != std::string::npos;) f.replace(at, 1, place);
      return f;
    };
    const std::string t = k.Type;
    // The same assignment with its place as a global, a local, a var parameter and a record field.
    // Value reads only globals, so the first, second and fourth scripts copy the result to r; the
    // third needs no copy, because its parameter x is r itself.
    const std::string places[] = {
        "var x, y, d, r: " + t + "; begin y := " + y + "; x := " + x0 + "; d := " + d + "; x := " + form("x") +
            "; r := x; end.",
        "var r: " + t + "; procedure P; var x, y, d: " + t + "; begin y := " + y + "; x := " + x0 + "; d := " + d +
            "; x := " + form("x") + "; r := x; end; begin P; end.",
        "var r, y, d: " + t + "; procedure P(var x: " + t + "); begin x := " + form("x") + "; end; begin y := " + y +
            "; r := " + x0 + "; d := " + d + "; P(r); end.",
        "type TR = record x: " + t + "; end; var q: TR; r, y, d: " + t + "; begin y := " + y + "; q.x := " + x0 +
            "; d := " + d + "; q.x := " + form("q.x") + "; r := q.x; end.",
    };
    for (const std::string& script : places) {
      SCOPED_TRACE(script);
      if (!Load(script)) continue;
      ASSERT_TRUE(x.RunMain()) << x.Error().Text;
      EXPECT_EQ(Value("r"), k.Want);
    }
  }
}

TEST_F(ScriptRun, FinallyRunsOnExitAndErrorsNameTheirPlace) {
  // The position of each line matters: the division stands in row 16, and Bad begins in row 12.
  // Adding or removing a line above it changes the rows expected below.
  const std::vector<std::string> lines = {
      "var log: string;", "procedure P;", "begin", "  try", "    log := log + 'a';", "    exit;",
      "    log := log + 'never';", "  finally", "    log := log + 'f';", "  end;", "end;",
      "function Bad(): integer;", "var i: integer;", "begin", "  i := 0;", "  log := IntToStr(10 div i);",
      "end;", "begin", "end."};
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  ASSERT_TRUE(Load(text));
  std::vector<TRunParam> none;
  // The main block is empty, so P is run on its own by index. "p" and "BAD" both find their
  // routines, as the lookup ignores case.
  ASSERT_TRUE(x.RunProc(x.FindProc("p"), none));
  // Exit leaves the try block through finally: 'a' is added, 'never' is skipped and 'f' still
  // follows.
  EXPECT_EQ(Value("log"), "af");
  int32_t bad = x.FindProc("BAD");
  ASSERT_FALSE(x.RunProc(bad, none));
  EXPECT_EQ(x.Error().Kind, TRunErrorKind::Exception);
  EXPECT_EQ(x.Error().Text, "Division by zero");
  // The error carries the same procedure index that FindProc gave.
  EXPECT_EQ(x.Error().Proc, bad);
  EXPECT_EQ(x.Error().Row, 16);

  // The host formats it from the script's lines.
  struct TEngine : qv::IScriptEngine {
    // Holds a reference, not a copy, so the methods below report whatever the executor's last
    // error is when they are called. Formatting has to happen before the next run replaces it.
    const TExecutor& X;
    std::vector<std::string> Lines;
    explicit TEngine(const TExecutor& x) : X(x) {}
    int32_t CompilerMessageCount() override { return 0; }
    qv::TScriptCompilerMessage CompilerMessage(int32_t) override { return {}; }
    const std::vector<std::string>& ScriptLines() override { return Lines; }
    int32_t ErrorPosition() override { return X.Error().Position; }
    qv::TScriptRuntimeErrorKind ErrorKind() override {
      return X.Error().Kind == TRunErrorKind::CannotImport ? qv::TScriptRuntimeErrorKind::CannotImport
                                                             : qv::TScriptRuntimeErrorKind::Exception;
    }
    std::string ErrorText() override { return X.Error().Text; }
  } engine(x);
  engine.Lines = lines;
  // Reuses text for the output, which overwrites the script's source; that is fine because the
  // program is already compiled and loaded.
  qv::FormatScriptRuntimeError(engine, 0, text);
  EXPECT_EQ(text, "Exception: Function Bad: Division by zero at line 5.");

  // Debug information off: no row.
  x.DebugInfo = false;
  ASSERT_FALSE(x.RunProc(bad, none));
  EXPECT_EQ(x.Error().Row, 0);
  // The position is kept even without debug information; only the row needs it.
  EXPECT_GT(x.Error().Position, 0);
}

TEST_F(ScriptRun, NativesRaiseOrAreMissing) {
  // Calls the same failing native twice: the first is caught by the script and the run goes on,
  // the second has no handler and ends the run with the native's own text.
  ASSERT_TRUE(Load("var r: string; begin try Fail('x'); except r := 'caught'; end; Fail('paper'); end."));
  EXPECT_FALSE(x.RunMain());
  EXPECT_EQ(Value("r"), "caught");
  EXPECT_EQ(x.Error().Text, "printer is offline: paper");
  EXPECT_EQ(x.Error().Kind, TRunErrorKind::Exception);
  // Index 0 is the main block, where the second Fail was called.
  EXPECT_EQ(x.Error().Proc, 0);

  // A native may not take the program away from under its own run.
  ASSERT_TRUE(Load("var r: integer; begin Reload; r := 1; end."));
  EXPECT_FALSE(x.RunMain());
  EXPECT_EQ(x.Error().Text, "The script's executor is running");
  // Globals stay readable after a failed run, which lets the test see that r := 1 was never
  // reached.
  EXPECT_EQ(Value("r"), "0");

  // Missing is declared, so this compiles; only the call finds that the host does not know it. The
  // error text is the name in upper case.
  ASSERT_TRUE(Load("begin Missing; end."));
  EXPECT_FALSE(x.RunMain());
  EXPECT_EQ(x.Error().Kind, TRunErrorKind::CannotImport);
  EXPECT_EQ(x.Error().Text, "MISSING");
}

TEST_F(ScriptRun, ParametersArriveInOrderAndVarOnesComeBack) {
  ASSERT_TRUE(Load(
      "var got: string;\n"
      "function MCR1(n: integer; s: string; b: boolean; var outS: string): boolean;\n"
      "begin got := IntToStr(n) + s + IntToStr(Ord(b)); outS := outS + '!'; Result := b; end;\n"
      "begin end."));
  // The procedure list: the main block, the routine, then the natives.
  std::string name;
  // Starts as true so that the false expected below proves ProcInfo wrote it.
  bool external = true;
  ASSERT_TRUE(x.ProcInfo(1, name, external));
  EXPECT_EQ(name, "MCR1");
  EXPECT_FALSE(external);
  ASSERT_TRUE(x.ProcInfo(x.ProcCount() - 1, name, external));
  EXPECT_TRUE(external);
  // An index equal to the count is already out of range and gives false.
  EXPECT_FALSE(x.ProcInfo(x.ProcCount(), name, external));
  EXPECT_EQ(x.FindProc("!MAIN"), -1);

  // Added as 1, 'a', True, 'card': handed over last first.
  std::vector<TRunParam> params;
  // The first entry pushed belongs to the last declared parameter, outS, and the last one pushed
  // to n.
  params.push_back({TParamBase::String, 0, "card", nullptr});
  params.push_back({TParamBase::Boolean, 1, "", nullptr});
  params.push_back({TParamBase::String, 0, "a", nullptr});
  params.push_back({TParamBase::Integer, 1, "", nullptr});
  ASSERT_TRUE(x.RunProc(x.FindProc("mcr1"), params)) << x.Error().Text;
  EXPECT_EQ(Value("got"), "1a1");
  // The changed var parameter comes back in the entry that passed it, so outS is read from
  // params[0].
  EXPECT_EQ(params[0].S, "card!");

  // Removes the last entry, which is the one for n. Both a wrong count and a wrong kind of value
  // make RunProc return false.
  params.pop_back();  // one too few
  EXPECT_FALSE(x.RunProc(1, params));
  params.push_back({TParamBase::Object, 0, "", nullptr});  // an object for the integer
  EXPECT_FALSE(x.RunProc(1, params));
}

TEST_F(ScriptRun, HostReadsAndWritesGlobals) {
  ASSERT_TRUE(Load(
      "type TDS = record RecCount: integer; Name: string; Price: double; Big: int64; When: TDateTime; end;\n"
      "var DS: TDS; Total: double; Note: string;\n"
      "procedure Sum; begin Total := DS.Price * DS.RecCount; Note := DS.Name; DS.Name := 'done'; end;\n"
      "begin end."));
  int32_t g = x.GlobalIndex("ds");
  ASSERT_EQ(x.GlobalKind(g), TVarKind::Record);
  ASSERT_EQ(x.MemberCount(g), 5);
  EXPECT_EQ(x.MemberKind(g, 0), TVarKind::Ordinal);
  EXPECT_EQ(x.MemberKind(g, 1), TVarKind::Text);
  EXPECT_EQ(x.MemberKind(g, 2), TVarKind::Fixed);
  EXPECT_EQ(x.MemberKind(g, 3), TVarKind::Int64);
  EXPECT_EQ(x.MemberKind(g, 4), TVarKind::Float);
  // One past the last member gives None, so a caller may probe members without checking the count
  // first.
  EXPECT_EQ(x.MemberKind(g, 5), TVarKind::None);
  // Member returns the field's own storage, so a write here is what the script reads in its next
  // run.
  x.Member(g, 0)->I = 3;
  x.Member(g, 1)->SetText("soup");
  // A fixed number is held in millionths: 2500000 is 2.5, and 2.5 * 3 gives the Total of 7.5
  // expected below.
  x.Member(g, 2)->I = 2500000;
  std::vector<TRunParam> none;
  ASSERT_TRUE(x.RunProc(x.FindProc("Sum"), none)) << x.Error().Text;
  EXPECT_EQ(Value("Total"), "7.5");
  EXPECT_EQ(Value("Note"), "soup");
  EXPECT_EQ(x.Member(g, 1)->Text(), "done");
  // The setters check the global's kind and return false on a mismatch: Note takes text but
  // refuses an integer.
  EXPECT_TRUE(x.SetText(x.GlobalIndex("Note"), "n"));
  EXPECT_FALSE(x.SetInt(x.GlobalIndex("Note"), 1));
  EXPECT_TRUE(x.SetFixed(x.GlobalIndex("Total"), 1));
  EXPECT_EQ(x.GlobalIndex("nothing"), -1);
  // A bad index gives a null pointer, so the -1 of a failed GlobalIndex can be passed on, but the
  // result must be checked before use.
  EXPECT_EQ(x.Member(-1, 0), nullptr);
}

// The execute event binds host globals before each run; the property hook
// answers a transfer first and may leave it to the host, which here knows
// no property: then the run ends with "Cannot Import".
TEST_F(ScriptRun, EventsBindGlobalsAndHookProperties) {
  // The class must exist before its properties and before a variable of its type. Afterwards
  // scripts use Item and Runs with no declaration of their own.
  THostClass* item = c.AddClass("TItem", nullptr, 5);
  c.AddProperty(item, "Code", "integer", 0, 50);
  c.AddProperty(item, "Name", "string", 0, 51);
  c.AddProperty(item, "Text", "string", 0, 52);
  ASSERT_GE(c.AddVariable("ITEM", "TItem"), 0);
  ASSERT_GE(c.AddVariable("RUNS", "integer"), 0);
  ASSERT_TRUE(Load("var r: integer; procedure ReadName; var s: string; begin s := Item.Name; end;\n"
                   "begin Item.Code := Item.Code + Runs; r := Item.Code; Item.Text[2] := 'X'; end."));
  std::string text = "abc";
  int bound = 0, stored = 0;
  // Passing the run count in RUNS makes the two runs differ, so the test can tell that the binding
  // was done again for the second one.
  x.OnExecute = [&](TExecutor& e) {
    ++bound;
    e.SetObject(e.GlobalIndex("ITEM"), &host.hostObject);
    e.SetInt(e.GlobalIndex("RUNS"), bound);
  };
  // A dir of 1 is a read, where the hook fills v; otherwise it is a write, where v holds the new
  // value. Returning false passes the transfer on to the host.
  x.OnProperty = [&](const THostProperty& p, int dir, void* obj, TValue& v) {
    if (p.Id == 52) {
      if (dir == 1) v.SetText(text);
      else text = v.Text();
      return true;
    }
    if (p.Id != 50 || obj != &host.hostObject) return false;
    if (dir == 1) v.I = 40;
    else stored = static_cast<int>(v.I);
    return true;
  };
  ASSERT_TRUE(x.RunMain()) << x.Error().Text;
  ASSERT_TRUE(x.RunMain()) << x.Error().Text;
  EXPECT_EQ(bound, 2);
  // The second run stores 40 + 2. The hook answers each read with 40 regardless of what was
  // stored, so r stays 40.
  EXPECT_EQ(stored, 42);
  EXPECT_EQ(text, "aXc");  // a character of a property: read, changed, written back
  EXPECT_EQ(Value("r"), "40");
  std::vector<TRunParam> none;
  EXPECT_FALSE(x.RunProc(x.FindProc("ReadName"), none));
  EXPECT_EQ(x.Error().Kind, TRunErrorKind::CannotImport);
  EXPECT_EQ(x.Error().Text, "NAME");

  // The export check decides what is found by name.
  x.OnExportCheck = [](const TProcEntry& e) { return e.ExportName != "READNAME"; };
  x.Load(std::shared_ptr<const TCompiledProgram>(x.Program(), [](const TCompiledProgram*) {}));
  // A procedure the export check refuses looks the same as one that does not exist.
  EXPECT_EQ(x.FindProc("ReadName"), -1);
}

// A property's object may be a global, a local, a var parameter or any
// other expression; a nil one stops the run naming the property.
TEST_F(ScriptRun, PropertiesReachTheirObjectWhereverItLies) {
  THostClass* item = c.AddClass("TItem", nullptr, 5);
  c.AddProperty(item, "Code", "integer", 0, 50);
  ASSERT_GE(c.AddVariable("ITEM", "TItem"), 0);
  ASSERT_TRUE(Load("var r: integer;\n"
                   "function Get(o: TItem): TItem; begin Result := o; end;\n"
                   "procedure Through(var o: TItem);\n"
                   "var l: TItem;\n"
                   "begin l := o; r := Item.Code + l.Code + o.Code + Get(o).Code;\n"
                   "  Item.Code := 1; l.Code := 2; o.Code := 3; Get(l).Code := 4; end;\n"
                   "procedure ReadNil; var o: TItem; begin r := o.Code; end;\n"
                   "procedure WriteNil; var o: TItem; begin o.Code := 1; end;\n"
                   "begin Through(Item); end."));
  std::vector<int64_t> written;
  int reads = 0;
  // Bound by hand after Load, because this test sets no OnExecute hook to do it.
  x.SetObject(x.GlobalIndex("ITEM"), &host.hostObject);
  x.OnProperty = [&](const THostProperty&, int dir, void* obj, TValue& v) {
    // Refusing another address makes the run fail if one of the four routes delivers the wrong
    // object.
    if (obj != &host.hostObject) return false;
    // Each read returns a new number, so the sum 46 holds only if the property is read exactly
    // four times.
    if (dir == 1) v.I = 10 + reads++;
    else written.push_back(v.I);
    return true;
  };
  ASSERT_TRUE(x.RunMain()) << x.Error().Text;
  EXPECT_EQ(Value("r"), "46");  // 10 + 11 + 12 + 13
  // The list also proves the order of the writes and that none is lost or repeated.
  EXPECT_EQ(written, (std::vector<int64_t>{1, 2, 3, 4}));
  std::vector<TRunParam> none;
  // Both routines use a local object that is never assigned, which shows that such locals start as
  // nil.
  for (const char* proc : {"ReadNil", "WriteNil"}) {
    EXPECT_FALSE(x.RunProc(x.FindProc(proc), none)) << proc;
    EXPECT_NE(x.Error().Text.find("Object is nil"), std::string::npos) << proc << ": " << x.Error().Text;
  }
}

TEST_F(ScriptRun, ALineHookMayRaiseIntoTheScript) {
  // The loop has an empty body, yet the line event still fires each time around, so a host can
  // always break in. The loop stands in row 2, which lastRow checks.
  ASSERT_TRUE(Load("begin\n  while true do ;\nend."));
  auto start = std::chrono::steady_clock::now();
  int lastRow = 0;
  x.OnLine = [&](TExecutor&, int32_t row) {
    lastRow = row;
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(100))
      throw std::runtime_error("Terminated by the operator");
  };
  // An exception thrown by the hook ends the run like an error of the script, with its text kept.
  EXPECT_FALSE(x.RunMain());
  EXPECT_EQ(x.Error().Text, "Terminated by the operator");
  EXPECT_EQ(lastRow, 2);
}

// Every limit ends the run with its own message; the script's except never
// sees it (r stays empty) and no statement runs after it.
TEST_F(ScriptRun, LimitsStopScriptsAndCannotBeCaught) {
  TScriptLimits tight;
  tight.TimeMs = 10000;
  tight.Steps = 1000000;
  tight.MemoryBytes = 4 << 20;
  tight.CallDepth = 50;
  x.SetLimits(tight);
  struct TLimitCase {
    const char* Body;
    const char* Message;
    // Marks the case that must end by time; it gets other limits below.
    bool Time;
  } cases[] = {
      {"while true do ;", "Script stopped: time limit of 150 ms exceeded", true},
      {"while true do i := i + 1;", "Script stopped: step limit of 1000000 statements exceeded", false},
      {"for i64 := 0 to 9223372036854775807 do begin end;", "Script stopped: step limit of 1000000 statements exceeded", false},
      {"s := 'x'; while true do s := s + s;", "Script stopped: memory limit of 4 MiB exceeded", false},
      {"SetLength(a, 100000000);", "Script stopped: memory limit of 4 MiB exceeded", false},
      {"Deep(1);", "Script stopped: call depth limit of 50 exceeded", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Body);
    x.SetRunTimeLimit(k.Time ? 150 : 0);
    // An empty loop could use up a million statements before 150 ms have passed and end with the
    // wrong message, so the timed case gets a step limit of 200 million. The other cases keep the
    // tight limits, and a run time of 0 leaves them only the configured 10 seconds.
    x.SetLimits(k.Time ? TScriptLimits{10000, 200000000, 4 << 20, 50} : tight);
    // The body stands inside both a finally and an except, and each would leave a mark in r, so an
    // empty r proves that neither ran.
    ASSERT_TRUE(Load(std::string("var r, s: string; i: integer; i64: int64; a: array of string;\n"
                                 "procedure Deep(n: integer); begin Deep(n + 1); end;\n"
                                 "begin try try ") +
                     k.Body + " finally r := r + 'finally'; end; except r := 'caught'; end; end."));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(x.RunMain());
    EXPECT_EQ(x.Error().Text, k.Message);
    EXPECT_EQ(Value("r"), "");
    // The peak stays within the limit because a request that would pass it is refused before it is
    // counted.
    EXPECT_LE(x.PeakMemory(), int64_t(4) << 20);
    if (k.Time) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
  }
  x.SetRunTimeLimit(0);
  // A short caller's time never lengthens the configured one.
  x.SetLimits({100, 200000000, 4 << 20, 50});
  // The shorter of the two times wins: 100 ms configured against 100000 ms asked for by the
  // caller.
  x.SetRunTimeLimit(100000);
  ASSERT_TRUE(Load("begin while true do ; end."));
  EXPECT_FALSE(x.RunMain());
  EXPECT_EQ(x.Error().Text, "Script stopped: time limit of 100 ms exceeded");
}

// With the default limits, endless recursion through a deep expression ends
// at the call depth, not in a crash of the thread's stack.
TEST_F(ScriptRun, EndlessRecursionEndsAtTheCallDepth) {
  std::string deep = "n";
  // Each round wraps the expression once more: n, then (n + F(n + 1)), then ((n + F(n + 1)) + F(n
  // + 1)). The innermost call comes first, so each level recurses with some 60 parentheses still
  // open, which puts the most weight on the stack.
  for (int i = 0; i < 60; ++i) deep = "(" + deep + " + F(n + 1))";
  ASSERT_TRUE(Load("var r: integer;\nfunction F(n: integer): integer; begin Result := " + deep +
                   "; end;\nbegin try r := F(0); except r := -1; end; end."));
  EXPECT_FALSE(x.RunMain());
  EXPECT_EQ(x.Error().Text, "Script stopped: call depth limit of 256 exceeded");
  // Neither the assignment nor the -1 in the except block took place.
  EXPECT_EQ(Value("r"), "0");
}

// A huge array, global or local, is refused by the memory limit before it
// is made.
TEST_F(ScriptRun, HugeArraysMeetTheMemoryLimit) {
  // Even at one byte an element, 100000001 elements would pass the default 64 MiB. Both scripts
  // load; the refusal comes when they run.
  for (const char* text : {"var a: array[0..100000000] of integer; begin end.",
                           "procedure P; var a: array[0..100000000] of integer; begin end; begin P; end."}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(Load(text));
    EXPECT_FALSE(x.RunMain());
    EXPECT_EQ(x.Error().Text, "Script stopped: memory limit of 64 MiB exceeded");
  }
}

TEST_F(ScriptRun, FreeOnlyWhatTheScriptMade) {
  ASSERT_TRUE(Load("var o: TObject; begin o := HostObject; o.Free; end."));
  EXPECT_FALSE(x.RunMain());
  EXPECT_EQ(x.Error().Text, "Cannot free an object the script did not create or freed already");
  // The host's object is untouched by the refused Free.
  EXPECT_EQ(host.hostObject, 42);

  // The first Free is allowed because the script created the exception itself; the second must
  // fail, although e still holds the old pointer.
  ASSERT_TRUE(Load("var e: Exception; r: string; begin e := Exception.Create('m'); r := e.Message; e.Free; e.Free; end."));
  EXPECT_FALSE(x.RunMain());
  EXPECT_EQ(Value("r"), "m");
  EXPECT_EQ(x.Error().Text, "Cannot free an object the script did not create or freed already");

  // Object values in globals do not outlive the run bracket.
  ASSERT_TRUE(Load("var o: TObject; begin o := HostObject; end."));
  ASSERT_TRUE(x.RunMain());
  // The pointer survives the end of RunMain and is cleared only by EndExecution, so a host may
  // still read object results between the two.
  EXPECT_NE(x.Global(x.GlobalIndex("o"))->P, nullptr);
  x.EndExecution();
  EXPECT_EQ(x.Global(x.GlobalIndex("o"))->P, nullptr);
}

// Objects the host frees while a run goes on keep their memory until the run
// ends (a script may still hold them): that memory counts against the run's
// limit, and goes back when the run ends.
TEST_F(ScriptRun, ObjectsFreedDuringARunCountAgainstItsMemory) {
  x.SetLimits({10000, 200000000, 1 << 20, 50});
  ASSERT_TRUE(Load("var i: integer; begin for i := 1 to 1000 do Churn; end."));
  EXPECT_FALSE(x.RunMain());
  EXPECT_EQ(x.Error().Text, "Script stopped: memory limit of 1 MiB exceeded");
  ASSERT_TRUE(Load("var i: integer; begin for i := 1 to 200 do Churn; end."));
  // One run takes 200 * 4096 = 819200 bytes, under the limit of 1048576. If the charge were not
  // given back, the second run would already fail.
  for (int run = 0; run < 10; ++run) ASSERT_TRUE(x.RunMain()) << run << ": " << x.Error().Text;
}

// Executors keep their runs to themselves: one thread's memory-eating
// script does not charge another's budget.
TEST(ScriptThreads, ExecutorsRunAtOnceOnDifferentThreads) {
  TCompiler c;
  TCompileResult eat = c.Compile("var s: string; begin s := 'x'; while true do s := s + s; end.");
  TCompileResult count = c.Compile("var r: integer; i: integer; begin for i := 1 to 300000 do r := r + 1; end.");
  // Checked before the threads start: an ASSERT that returned later would destroy a joinable
  // std::thread, which terminates the process.
  ASSERT_TRUE(eat.Ok() && count.Ok());
  TScriptLimits small;
  small.MemoryBytes = 1 << 20;
  // The starting values guard against a thread that does nothing: eatOk must be turned false by a
  // failed run, and countOk is set to true only inside its own thread.
  bool eatOk = true, countOk = false;
  std::string eatText;
  std::thread a([&] {
    // Each thread builds its own executor, and each compiled program is used by one thread only.
    TExecutor x(small);
    for (int i = 0; i < 20; ++i) {
      x.Load(eat.Program);
      bool ok = x.RunMain();
      eatOk = eatOk && ok;
      eatText = x.Error().Text;
    }
  });
  std::thread b([&] {
    TExecutor x(small);
    x.Load(count.Program);
    countOk = true;
    for (int i = 0; i < 20; ++i) {
      bool ok = x.RunMain();
      countOk = countOk && ok;
    }
  });
  // The results are plain variables written by the threads, so they may be read only after both
  // joins.
  a.join();
  b.join();
  EXPECT_FALSE(eatOk);
  EXPECT_EQ(eatText, "Script stopped: memory limit of 1 MiB exceeded");
  EXPECT_TRUE(countOk);
}

TEST(ScriptLimits, ReadFromTheScriptsSection) {
  // The defaults checked here are the ones the earlier tests see in their messages: 64 MiB of
  // memory and a call depth of 256.
  TScriptLimits d = ReadScriptLimits([](std::string_view) { return std::string(); });
  EXPECT_EQ(d.TimeMs, 10000);
  EXPECT_EQ(d.Steps, 200000000u);
  EXPECT_EQ(d.MemoryBytes, 64 << 20);
  EXPECT_EQ(d.CallDepth, 256);
  // Mixes good and bad settings. "500" and "8" are taken, the latter in MiB, so it becomes 8 << 20
  // bytes. A negative number such as "-3" or one with trailing text such as "12x" is ignored, and
  // that limit alone falls back to its default.
  TScriptLimits l = ReadScriptLimits([](std::string_view k) -> std::string {
    if (k == "TimeLimitMs") return "500";
    if (k == "StepLimit") return "-3";
    if (k == "MemoryLimitMB") return "8";
    if (k == "CallDepthLimit") return "12x";
    return "";
  });
  EXPECT_EQ(l.TimeMs, 500);
  EXPECT_EQ(l.Steps, 200000000u);
  EXPECT_EQ(l.MemoryBytes, 8 << 20);
  EXPECT_EQ(l.CallDepth, 256);
}

}  // namespace
}  // namespace qv::script
