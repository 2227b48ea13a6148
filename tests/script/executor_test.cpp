// The script executor: the generated text, procedures by name, parameters in
// order, the compile retried after a failure, and runs of several threads
// kept apart by the run bracket.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "script/executor.h"

namespace qv {
namespace {

// Declarations from a text the test sets; counts its builds.
class TTextExecutor : public TCommonScriptExecutor {
 public:
  std::string Text;
  int Builds = 0;
  bool Rebuild = false;
  void BuildDeclarations(std::vector<std::string>& lines) override {
    ++Builds;
    if (!Text.empty()) lines.push_back(Text);
  }
  bool NeedsRecompile() override { return Rebuild || TCommonScriptExecutor::NeedsRecompile(); }
  int32_t Held() { return Section().LockCount; }
  std::string Global(const char* name) {
    script::TExecutor& e = Engine().Exec();
    const script::TValue* v = e.Global(e.GlobalIndex(name));
    return v ? v->Text() : "?";
  }
};

TEST(ScriptExecutor, AnEmptyExecutorHasAnEmptyMainBlockAndNoProcedures) {
  TTextExecutor x;
  ASSERT_TRUE(x.EnsureCompiled());
  EXPECT_EQ(x.Lines(), (std::vector<std::string>{"", "begin", "end."}));
  EXPECT_EQ(x.ScriptText(), "\r\nbegin\r\nend.\r\n");
  for (const char* name : {"anything", "!MAIN", "!main", ""}) EXPECT_FALSE(x.RunProc(name)) << name;
  // Compiled once: nothing asks for a rebuild.
  EXPECT_TRUE(x.BeginExecution());
  x.EndExecution();
  EXPECT_EQ(x.Builds, 1);
}

TEST(ScriptExecutor, ProceduresByNameWithParametersInOrder) {
  TTextExecutor x;
  x.Text =
      "var Log: string;\r\n"
      "procedure DoIt(n: integer; s: string; b: boolean);\r\n"
      "begin Log := Log + IntToStr(n) + s; if b then Log := Log + 'T' else Log := Log + 'F'; end;\r\n"
      "procedure Answer(var s: string); begin s := s + '!'; end;";
  ASSERT_TRUE(x.BeginExecution()) << x.CompileErrors().Text();
  EXPECT_EQ(x.Held(), 1);
  int32_t index = -1;
  ASSERT_TRUE(x.FindProc("doit", index));
  // 64-bit integers and floats have no parameter kind: left out.
  script::TRunParam* last = x.AddParams({1, "a", int64_t(5), 2.5, true});
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->Base, script::TParamBase::Boolean);
  ASSERT_TRUE(x.RunProc("DOIT")) << x.ErrorText();
  ASSERT_TRUE(x.RunProcIndex(index)) << x.ErrorText();
  EXPECT_EQ(x.Global("Log"), "1aT1aT");
  x.ClearParams();
  // A var parameter's result reaches the value the caller added.
  script::TRunParam* s = x.AddStringParam("yes");
  ASSERT_TRUE(x.RunProc("Answer"));
  EXPECT_EQ(s->S, "yes!");
  // A wrong number of parameters is a failed run, not a crash.
  x.AddIntParam(3);
  EXPECT_FALSE(x.RunProc("Answer"));
  x.EndExecution();
  EXPECT_EQ(x.Held(), 0);

  // An empty list compiles nothing.
  TTextExecutor fresh;
  EXPECT_EQ(fresh.AddParams(TOpenArray{}), nullptr);
  EXPECT_EQ(fresh.Builds, 0);
  EXPECT_FALSE(fresh.Compiled());
}

TEST(ScriptExecutor, AFailedCompileIsRetriedAndHoldsNothing) {
  TTextExecutor x;
  x.Text = "procedure P; begin Frobnicate; end;";
  EXPECT_FALSE(x.BeginExecution());
  EXPECT_EQ(x.Held(), 0);
  EXPECT_FALSE(x.BeginExecution());
  EXPECT_EQ(x.Held(), 0);
  EXPECT_EQ(x.Builds, 2);
  ASSERT_EQ(x.CompileErrors().Count(), 1);
  EXPECT_EQ(x.CompileErrors().Get(0), "[Error] Unknown identifier Frobnicate at line 1.");
  EXPECT_FALSE(x.RunProc("P"));
  EXPECT_EQ(x.Builds, 3);

  x.Text = "procedure P; begin end;";
  ASSERT_TRUE(x.BeginExecution());
  EXPECT_EQ(x.CompileErrors().Count(), 0);
  EXPECT_TRUE(x.RunProc("P"));
  x.EndExecution();

  // The run-time error in the system's words.
  x.Text = "procedure P;\r\nvar i: integer;\r\nbegin i := 0; i := 1 div i; end;";
  x.Rebuild = true;
  ASSERT_TRUE(x.BeginExecution());
  x.Rebuild = false;
  EXPECT_FALSE(x.RunProc("P"));
  x.EndExecution();
  std::string text;
  FormatScriptRuntimeError(x, 0, text);
  EXPECT_EQ(x.ErrorKind(), TScriptRuntimeErrorKind::Exception);
  EXPECT_NE(text.find("Division by zero"), std::string::npos) << text;
}

TEST(ScriptExecutor, RunsOfSeveralThreadsTakeTurns) {
  TTextExecutor x;
  // Not atomic in the script: two runs at once would lose counts.
  x.Text =
      "var Count: integer;\r\n"
      "procedure Bump(n: integer); var c, i: integer; begin c := Count; for i := 1 to n do c := c + 1; Count := c; end;";
  constexpr int kRuns = 200;
  auto runs = [&] {
    for (int i = 0; i < kRuns; ++i) {
      ASSERT_TRUE(x.BeginExecution());
      x.AddIntParam(3);
      EXPECT_TRUE(x.RunProc("Bump"));
      x.EndExecution();
    }
  };
  std::thread a(runs), b(runs);
  a.join();
  b.join();
  script::TExecutor& e = x.Engine().Exec();
  EXPECT_EQ(e.Global(e.GlobalIndex("Count"))->I, 2 * kRuns * 3);
}

// The [Scripts] settings the start-up reads reach every executor made
// afterwards: the limits of its runs and its scripts' file folder.
TEST(ScriptExecutor, ExecutorsTakeTheConfiguredLimitsAndFolder) {
  const std::string note = ConfigureScripts([](std::string_view key) -> std::string {
    if (key == "TimeLimitMs") return "300";
    if (key == "MemoryLimitMB") return "8";
    if (key == "FileFolder") return "/srv/script-files";
    return "";
  });
  EXPECT_EQ(note,
            "time limit 300 ms, step limit 200000000, memory limit 8 MiB, call depth limit 256, file folder "
            "/srv/script-files");
  {
    TTextExecutor x;
    const script::TScriptLimits& l = x.Engine().Exec().Limits();
    EXPECT_EQ(l.TimeMs, 300);
    EXPECT_EQ(l.MemoryBytes, 8 << 20);
    EXPECT_EQ(l.CallDepth, 256);
    script::TClassesPlugin* classes = script::FindClassesPlugin(x.Engine());
    ASSERT_NE(classes, nullptr);
    EXPECT_EQ(classes->FileFolder, "/srv/script-files");
    // A script that loops ends at the configured time.
    x.Text = "procedure Loop; var i: integer; begin while True do i := i + 1; end;";
    ASSERT_TRUE(x.BeginExecution());
    EXPECT_FALSE(x.RunProc("Loop"));
    x.EndExecution();
    EXPECT_EQ(x.ErrorText(), "Script stopped: time limit of 300 ms exceeded");
  }
  EXPECT_EQ(ConfigureScripts([](std::string_view) { return std::string(); }),
            "time limit 10000 ms, step limit 200000000, memory limit 64 MiB, call depth limit 256, file folder none");
  TTextExecutor y;
  EXPECT_EQ(y.Engine().Exec().Limits().TimeMs, 10000);
  EXPECT_EQ(script::FindClassesPlugin(y.Engine())->FileFolder, "");
}

}  // namespace
}  // namespace qv
