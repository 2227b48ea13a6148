// Feeds arbitrary texts to the script parser, to the parsers of host
// declarations and to the compiler, and runs what compiles under tight
// limits: scripts come from reference data, so from outside. Any text gets
// a tree, a compiled program or one message placed inside the text, and any
// program a result or a run-time error, never a crash or a hang. An input
// that starts with the byte 0xFF (no script does) is instead a script that
// makes, frees and uses its own objects again (freeops.h).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "script/engine/compiler.h"
#include "script/engine/executor.h"
#include "script/engine/parser.h"
#include "fuzz/freeops.h"

namespace {

void CheckPlace(const qv::script::TScriptMessage& m, std::string_view text) {
  if (m.Text.empty() || m.At.Row < 1 || m.At.Col < 1 || m.At.Pos < 0 ||
      static_cast<size_t>(m.At.Pos) > text.size())
    __builtin_trap();
}

// A compiler with a little of what hosts declare: the root class with Free,
// a class with plain and indexed properties and a method, a variable of it,
// a type, a constant and a native routine.
qv::script::TCompiler& Compiler() {
  static qv::script::TCompiler* c = [] {
    auto* k = new qv::script::TCompiler();
    qv::script::THostClass* root = k->AddClass("TObject", nullptr, 0);
    k->AddMethod(root, "procedure Free;", 4);
    qv::script::THostClass* list = k->AddClass("TStrings", root, 1);
    k->AddProperty(list, "Count", "integer", 1);
    k->AddProperty(list, "Strings", "string integer", 0);
    k->AddMethod(list, "function Add(const S: string): Integer;", 2);
    k->AddVariable("Lines", "TStrings");
    k->AddType("TDateTime", "_DOUBLE");
    k->AddConstant("OneSec", "TDateTime", qv::script::TConstValue::FloatValue(1.0 / 86400));
    k->AddNative("function Now(): TDateTime;", 3);
    return k;
  }();
  return *c;
}

// Runs the main block and every routine without parameters under limits
// small enough for many runs a second.
void Run(const std::shared_ptr<const qv::script::TCompiledProgram>& program) {
  qv::script::TScriptLimits limits;
  limits.TimeMs = 200;
  limits.Steps = 20000;
  limits.MemoryBytes = 1 << 20;
  limits.CallDepth = 32;
  qv::script::TExecutor x(limits);
  x.Load(program);
  std::vector<qv::script::TRunParam> none;
  if (!x.RunMain() && x.Error().Text.empty()) __builtin_trap();
  for (int32_t i = 1; i < x.ProcCount() && i < 8; ++i) {
    std::string name;
    bool external = false;
    if (!x.ProcInfo(i, name, external) || external) continue;
    x.RunProc(i, none);
  }
  x.EndExecution();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (size > 0 && data[0] == 0xFF) {
    const std::string script = qv::fuzz::FreeAndReuseScript(text.substr(1), false);
    qv::script::TCompileResult c = Compiler().Compile(script);
    if (!c.Ok()) __builtin_trap();  // every statement the generator writes compiles
    Run(c.Program);
    return 0;
  }
  qv::script::TParseResult r = qv::script::ParseProgram(text);
  if (r.Ok() != r.Messages.empty()) __builtin_trap();
  for (const auto& m : r.Messages) CheckPlace(m, text);
  if (r.Ok()) {
    qv::script::TCompileResult c = Compiler().Compile(text);
    if (c.Ok() != c.Messages.empty() || c.Messages.size() > 1) __builtin_trap();
    for (const auto& m : c.Messages) CheckPlace(m, text);
    if (c.Ok()) Run(c.Program);
  }

  qv::script::TScriptMessage err;
  qv::script::THostHeader header;
  if (!qv::script::ParseHostHeader(text, header, err)) CheckPlace(err, text);
  qv::script::TTypePtr type;
  if (!qv::script::ParseHostType(text, type, err)) CheckPlace(err, text);
  qv::script::TPropertyType prop;
  if (!qv::script::ParsePropertyType(text, prop, err)) CheckPlace(err, text);
  return 0;
}
