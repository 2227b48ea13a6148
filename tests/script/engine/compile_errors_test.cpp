// Compile messages as the system reports them: the host hands them to the
// reference layer's script error texts, one line per error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "refs/functions/qv7func.h"
#include "script/engine/compiler.h"

namespace qv::script {
namespace {

// The compile messages seen through the reference layer's interface, the
// way the script host maps them.
class TCompiledMessages : public IScriptEngine {
 public:
  explicit TCompiledMessages(const TCompileResult& r) : r_(r) {}
  int32_t CompilerMessageCount() override { return static_cast<int32_t>(r_.Messages.size()); }
  TScriptCompilerMessage CompilerMessage(int32_t index) override {
    const TCompileMessage& m = r_.Messages[size_t(index)];
    TScriptCompilerMessage out;
    out.IsError = m.Kind == TMsgKind::Error;
    switch (m.Code) {
      case TCompileErrorKind::UnknownIdentifier: out.Kind = TScriptErrorKind::UnknownIdentifier; break;
      case TCompileErrorKind::DuplicateIdentifier: out.Kind = TScriptErrorKind::DuplicateIdentifier; break;
      case TCompileErrorKind::UnknownType: out.Kind = TScriptErrorKind::UnknownType; break;
      case TCompileErrorKind::InternalError: out.Kind = TScriptErrorKind::InternalError; break;
      case TCompileErrorKind::LabelNotSet: out.Kind = TScriptErrorKind::LabelNotSet; break;
      case TCompileErrorKind::UnsatisfiedForward: out.Kind = TScriptErrorKind::UnsatisfiedForward; break;
      case TCompileErrorKind::Other: out.Kind = TScriptErrorKind::Other; break;
    }
    out.Param = m.Param;
    out.Text = m.Text;
    out.Line = m.At.Row;
    return out;
  }
  const std::vector<std::string>& ScriptLines() override { return lines_; }
  int32_t ErrorPosition() override { return 0; }
  TScriptRuntimeErrorKind ErrorKind() override { return TScriptRuntimeErrorKind::Other; }
  std::string ErrorText() override { return {}; }

 private:
  const TCompileResult& r_;
  std::vector<std::string> lines_;
};

std::string Formatted(const std::string& script, int32_t offset) {
  TCompiler compiler;
  TCompileResult r = compiler.Compile(script);
  EXPECT_FALSE(r.Ok());
  TCompiledMessages engine(r);
  std::string text;
  FormatScriptCompileErrors(engine, offset, text);
  return text;
}

TEST(ScriptCompileErrors, FormattedWithTheLineOffset) {
  // The generated text's first line is not the user's: offset 1.
  EXPECT_EQ(Formatted("\r\nvar i: integer;\r\nbegin Frobnicate(i); end.", 1),
            "[Error] Unknown identifier Frobnicate at line 2.\r\n");
  EXPECT_EQ(Formatted("var a: TFoo;\nbegin end.", 0), "[Error] Unknown type TFoo at line 1.\r\n");
  EXPECT_EQ(Formatted("\n\nprocedure P; forward;\nbegin end.", 2), "[Error] Unsatisfied Forward P at line 1.\r\n");
  EXPECT_EQ(Formatted("label L;\nbegin goto L; end.", 0), "[Error] Label L not set at line 1.\r\n");
  EXPECT_EQ(Formatted("var a, A: integer;\nbegin end.", 0), "[Error] Duplicate identifier A at line 1.\r\n");
  // Our own texts come as they are; an error in the generated part before
  // the offset has no line.
  EXPECT_EQ(Formatted("var i: integer;\nbegin i := 'ab'; end.", 1), "Type mismatch at line 1.\r\n");
  EXPECT_EQ(Formatted("var i: TFoo;\n\nbegin end.", 2), "[Error] Unknown type TFoo.\r\n");
}

}  // namespace
}  // namespace qv::script
