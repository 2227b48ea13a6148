#pragma once
// The script executor: one compiler-executor that turns a generated script
// text into procedures the system calls by name with parameters.
// Descendants say what the text holds (BuildDeclarations), when it must be
// rebuilt (NeedsRecompile), whether a run may start (CanExecute), which
// namespaces take part (AcceptsNamespace) and what follows a run
// (AfterExecution).
//
// A run is bracketed by BeginExecution and EndExecution:
//
//   if (x.BeginExecution()) {
//     try { x.AddParams({1, "a"}); x.RunProc("DoIt"); } catch (...) { x.EndExecution(); throw; }
//     x.EndExecution();
//   }
//
// The bracket holds the executor's task critical section, so that one
// executor runs one script at a time whichever threads or tasks call it; the
// compile that BeginExecution runs happens inside it too.
//
// The executor is also the reference layer's view of its engine: the
// compile messages, the script lines and the last run-time error, from which
// the system's script error texts are written.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/object/classes.h"
#include "base/tasks/tasks.h"
#include "refs/functions/qv7func.h"
#include "script/classes/importer.h"
#include "script/engine/executor.h"
#include "script/namespaces.h"

namespace qv {

class TCommonScriptExecutor : public TObject, public IScriptEngine, public IScriptNamespaceFilter {
  QV_CLASS(TCommonScriptExecutor, TObject)
 public:
  TCommonScriptExecutor();
  ~TCommonScriptExecutor() override;
  TCommonScriptExecutor(const TCommonScriptExecutor&) = delete;
  TCommonScriptExecutor& operator=(const TCommonScriptExecutor&) = delete;

  // True when the script must be built and compiled again; the base: while
  // there is no script text.
  virtual bool NeedsRecompile();
  // Writes everything of the script before its main block.
  virtual void BuildDeclarations(std::vector<std::string>& lines) {}
  // Run by EndExecution.
  virtual void AfterExecution() {}
  virtual bool CanExecute() { return true; }
  // Whether a namespace takes part in this executor's scripts; the base:
  // every one.
  bool AcceptsNamespace(TCommonScriptsNamespace* ns) override { return true; }

  // The declarations, an empty line, "begin" and "end.".
  void BuildScriptText();
  // Compiles the script lines; false with CompileErrors() filled.
  bool Compile();
  // Builds and compiles when the last compile failed or NeedsRecompile says
  // so; true when a compiled script stands.
  bool EnsureCompiled();
  // The first script procedure exported under `name` (letter case ignored);
  // natives and the main block are never found.
  bool FindProc(std::string_view name, int32_t& index) const;

  // Parameters of the next run, in the order the procedure declares them.
  // Each answers the value, which a var parameter's result reaches after the
  // run.
  script::TRunParam* AddBoolParam(bool value);
  script::TRunParam* AddIntParam(int32_t value);
  script::TRunParam* AddStringParam(std::string_view value);
  script::TRunParam* AddObjectParam(TObject* value);
  // Integers, Booleans, texts and objects; other kinds (64-bit integers,
  // floats ...) are left out. Compiles first; an empty list does nothing.
  // Answers the last value added (null when none).
  script::TRunParam* AddParams(TOpenArray values);
  script::TRunParam* AddParams(std::initializer_list<TConstArg> values);

  // Runs the procedure exported under `name`; false when the script does not
  // compile, has no such procedure or the run fails.
  bool RunProc(std::string_view name);
  bool RunProcIndex(int32_t index);

  // Enters the executor's critical section (without a time-out) and makes
  // sure the script is compiled and may run; false, without holding the
  // section, when it does not compile or CanExecute refuses.
  bool BeginExecution();
  // AfterExecution, then the parameters and the script's object globals are
  // cleared and the section is left (even when AfterExecution raises).
  void EndExecution();
  void ClearParams();

  const std::vector<std::string>& Lines() const { return FLines; }
  // The script text as the compiler gets it.
  std::string ScriptText() const;
  bool Compiled() const { return FCompiled; }
  // One entry per message of the last failed compile.
  const TStringList& CompileErrors() const { return FCompileErrors; }
  script::TCompilerExecutor& Engine() { return *FEngine; }

  // IScriptEngine
  int32_t CompilerMessageCount() override;
  TScriptCompilerMessage CompilerMessage(int32_t index) override;
  const std::vector<std::string>& ScriptLines() override { return FLines; }
  int32_t ErrorPosition() override;
  TScriptRuntimeErrorKind ErrorKind() override;
  std::string ErrorText() override;

 protected:
  tTaskCriticalSection& Section() { return FSection; }
  // The checks of BeginExecution, made by a caller that holds the section.
  // Within a run it holds for the rest of the run: parameters and the run
  // itself do not ask again whether to build.
  bool ReadyToRun() { return FReady = EnsureCompiled() && CanExecute(); }
  // The next EnsureCompiled asks again (the script's source changed).
  void ForgetReady() { FReady = false; }
  // Hosts that write the whole script text themselves: the lines Compile
  // compiles next.
  void SetScriptLines(std::vector<std::string> lines) { FLines = std::move(lines); }

 private:
  struct TProcRecord {
    std::string Name;
    bool External = false;
    bool Exported = false;
  };
  void CollectProcs();
  // The next parameter's value, cleared and given its kind.
  script::TRunParam* NextParam(script::TParamBase base);
  script::TRunParam* AddValueParam(const TVarRec& v);

  std::vector<std::string> FLines;
  std::vector<TProcRecord> FProcs;
  // The procedures that can be run, by name without regard to case: the
  // first of a name.
  struct TNoCaseHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  struct TNoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::unordered_map<std::string, int32_t, TNoCaseHash, TNoCaseEqual> FProcIndex;
  bool FCompiled = false;
  // Set while a run that found the script ready holds the section.
  bool FReady = false;
  tTaskCriticalSection FSection;
  TStringList FCompileErrors;
  // Stable addresses: callers keep the values they added. The values stay
  // for later runs (ClearParams only forgets them), so that a run adds its
  // parameters without allocating once an earlier run had as many.
  std::vector<std::unique_ptr<script::TRunParam>> FParamSlots;
  // The current run's values, in the order they were added: the engine
  // reads them there.
  std::vector<script::TRunParam*> FRunParams;
  std::unique_ptr<script::TCompilerExecutor> FEngine;
};

// Reads the limits of script runs and the scripts' file folder from
// "[Scripts]" (`value` answers a key's text, empty when not set): every
// executor the program makes afterwards takes them. Answers the line for the
// start-up log.
std::string ConfigureScripts(const std::function<std::string(std::string_view key)>& value);

}  // namespace qv
