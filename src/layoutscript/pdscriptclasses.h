#pragma once
// What layout scripts see of the layout: its object classes with their
// published properties (a memo's Text, a variable's kind as VarType), the
// variable and parameter collections, the enumerations TAlignment,
// TPDBandType, TVarType and TReportStage, and the functions every layout
// script may call (report variables, reference paths, Append and Post).
#include <string>

#include "printdoc/data/pddb.h"

namespace qv {
namespace script {
class TCompileTimeImporter;
class TRuntimeImporter;
class TCompilerExecutor;
}  // namespace script

namespace printdoc {

class TPDReport;

// The data set side of a report's interpreter, as the script functions use it.
class TPDScriptDataAccess {
 public:
  virtual ~TPDScriptDataAccess() = default;
  virtual TPDDataSet* FindDataSet(const std::string& name) = 0;
  virtual void PushDataSet(TPDDataSet* ds) = 0;
  virtual void PullDataSet(TPDDataSet* ds) = 0;
};

// The report whose script runs now (nullptr outside a run).
TPDReport* CurrentScriptReport();
// Makes a report current for a run and puts the previous one back.
class TPDCurrentScriptReport {
 public:
  explicit TPDCurrentScriptReport(TPDReport* report);
  ~TPDCurrentScriptReport();
  TPDCurrentScriptReport(const TPDCurrentScriptReport&) = delete;
  TPDCurrentScriptReport& operator=(const TPDCurrentScriptReport&) = delete;

 private:
  TPDReport* FSaved;
};

// The enumerations and classes, at compile time and at run time.
void ImportLayoutClassesAtCompile(script::TCompileTimeImporter& importer);
void ImportLayoutClassesAtRuntime(script::TRuntimeImporter& importer);
// The script functions, in their declaration order; each reads the report
// whose script runs now.
void DeclareLayoutScriptFunctions(script::TCompilerExecutor& ce);

}  // namespace printdoc
}  // namespace qv
