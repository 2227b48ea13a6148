#pragma once
// Layout scripts: every layout object has a Script, every band BeforeStart,
// AfterFinish and a Filter expression. The report owns one interpreter that
// compiles all of its layout's scripts into one program, declares the
// report's objects, variables and data sets to it, runs one object's
// procedure on request and moves record values between the data sets and
// the script.
//
// TPDInterpretator fixes the protocol; TIFPSPDInterpretator implements it on
// the script engine. Layout scripts see the suite namespaces "SYS" and "QV7"
// and no others, through Tqv7PrintMaketsScriptExecutor.
//
// Compiles, bindings and runs of every report are serialised by one
// process-wide lock, because the script functions read the process-wide
// current report; a run puts the previous current report back, so a layout
// may run inside another layout's script call.
#include <cstdint>
#include <memory>
#include <string>

#include "base/object/classes.h"
#include "printdoc/data/pddb.h"
#include "layoutscript/pdscriptclasses.h"
#include "printdoc/layout/pdlayout.h"
#include "script/executor.h"

namespace qv {
namespace script {
class TCompilerExecutor;
}

namespace printdoc {

// The abstract host of layout scripts.
class TPDInterpretator : public TComponent, public TPDScripter, public TPDScriptDataAccess {
  QV_CLASS(TPDInterpretator, TComponent)
 public:
  explicit TPDInterpretator(TPDReport* report = nullptr);
  ~TPDInterpretator() override;

  // Builds and compiles the whole program when it is due; a program that
  // does not compile raises EPDLayoutError naming the first object whose own
  // script does not compile ("Could not compile script for object ...").
  virtual void Compile();
  virtual void FirstErrorText(std::string& text) { text.clear(); }
  // Mode 1 adds the object's procedure to the program text; mode 2 test-
  // compiles the object's script alone and raises when it does not compile.
  virtual void AddObjectScript(TPDObject* object, int mode, const std::string& text, const std::string& prefix) = 0;
  // The program text: with a text, that one object's script as "Test".
  virtual void BuildScript(TPDObject* object, const std::string& text) = 0;
  virtual bool CompileScript() = 0;
  virtual void CompilerMessage(std::string& text) { text.clear(); }
  // Runs the procedure name + "Proc" when the program has it.
  virtual void RunObjectScript(const std::string& name) = 0;
  virtual void Bind() {}
  void PullDataSet(TPDDataSet* ds) override {}
  void PushDataSet(TPDDataSet* ds) override {}
  virtual void AfterCompile() {}
  // The base has no engine: "no scripter".
  virtual bool TestCompile(TPDObject* object, const std::string& text, std::string& errorText,
                           int32_t& errorPosition);
  virtual void GetVariableValue(const std::string& name, VarType& value) = 0;

  // Runs a procedure (prefix + object name) and takes the records the
  // script changed back into the data sets.
  void RunScript(const std::string& name);
  // Runs a band's filter procedure and reads "Filter".
  void RunFilter(const std::string& name, VarType& value);
  // Compile, bind and run under the layout script lock.
  void RunLocked(const std::string& name);
  // The data set a script means by name: the current one, a running band's
  // or an enclosing band's, else the source's (nullptr when none).
  TPDDataSet* FindDataSet(const std::string& name) override;
  // Every script of the object and its children, in order (mode as in
  // AddObjectScript).
  void AddScripts(TPDObject* object, int mode);

  TPDReport* Report() const { return FReport; }
  // The data set the running band works on.
  TPDDataSet* CurrentDataSet() const { return FReport ? FReport->CurrentDataSet : nullptr; }
  bool NeedsCompile() const { return FNeedsCompile; }
  bool NeedsBinding() const { return FNeedsBinding; }
  // The data sets the program names with "." (sorted, no duplicates,
  // letter case ignored).
  TStringList& UsedDataSetNames() { return FUsedNames; }

  // TPDScripter: the report run's view.
  void RunProc(const std::string& name, const TStrings& lines) override;
  bool GetVar(const std::string& name, VarType& value) override;
  void EvalFilter(const std::string& procName, VarType& result) override;
  // The program was built from objects that are gone and its object
  // variables still point at them: the next run builds, compiles and binds
  // it again (a compile drops the old program with its bindings first).
  void LayoutChanged() override;

 protected:
  bool FNeedsCompile = true;
  bool FNeedsBinding = true;
  TStringList FUsedNames;
  TPDReport* FReport;
};

// The interpreter on the script engine.
class TIFPSPDInterpretator : public TPDInterpretator {
  QV_CLASS(TIFPSPDInterpretator, TPDInterpretator)
 public:
  explicit TIFPSPDInterpretator(TPDReport* report = nullptr);
  ~TIFPSPDInterpretator() override;

  void Compile() override;
  void FirstErrorText(std::string& text) override;
  void AddObjectScript(TPDObject* object, int mode, const std::string& text, const std::string& prefix) override;
  void BuildScript(TPDObject* object, const std::string& text) override;
  bool CompileScript() override;
  void CompilerMessage(std::string& text) override;
  void RunObjectScript(const std::string& name) override;
  void Bind() override;
  void PullDataSet(TPDDataSet* ds) override;
  void PushDataSet(TPDDataSet* ds) override;
  void AfterCompile() override;
  bool TestCompile(TPDObject* object, const std::string& text, std::string& errorText,
                   int32_t& errorPosition) override;
  void GetVariableValue(const std::string& name, VarType& value) override;

  // The program text as last built.
  const std::string& ScriptText() const { return FScript; }
  script::TCompilerExecutor& Engine() { return *FEngine; }

 private:
  void DeclareAtCompile(script::TCompilerExecutor& ce);
  void DeclareDataSets(script::TCompiler& compiler);

  std::string FScript;
  std::unique_ptr<script::TCompilerExecutor> FEngine;
};

// Connects layout scripts to the namespace registry: only the "SYS" and
// "QV7" namespaces take part.
class Tqv7PrintMaketsScriptExecutor : public TCommonScriptExecutor {
  QV_CLASS(Tqv7PrintMaketsScriptExecutor, TCommonScriptExecutor)
 public:
  bool AcceptsNamespace(TCommonScriptsNamespace* ns) override;
};
// The one instance, made on first use and freed at the module end.
Tqv7PrintMaketsScriptExecutor& PrintMaketsScriptExecutor();

// Whether compiled layout scripts carry the row of a run-time error
// (process-wide; on by default).
void SetLayoutScriptDebugInfo(bool on);

// Module start: reports get this interpreter. Answers a line for the
// start-up log; the end frees the executor and takes the interpreter away.
std::string InitPDInterpModule();
void DonePDInterpModule();

}  // namespace printdoc
}  // namespace qv
