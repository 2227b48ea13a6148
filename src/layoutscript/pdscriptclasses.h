#pragma once
// What layout scripts see of the layout: its object classes with their
// published properties (a memo's Text, a variable's kind as VarType), the
// variable and parameter collections, the enumerations TAlignment,
// TPDBandType, TVarType and TReportStage, and the functions every layout
// script may call (report variables, reference paths, Append and Post).
#include <string>

namespace qv {
namespace script {
class TCompileTimeImporter;
class TRuntimeImporter;
class TCompilerExecutor;
}  // namespace script

namespace printdoc {

// The enumerations and classes, at compile time and at run time.
void ImportLayoutClassesAtCompile(script::TCompileTimeImporter& importer);
void ImportLayoutClassesAtRuntime(script::TRuntimeImporter& importer);
// The script functions, in their declaration order; each reads the report
// whose script runs now.
void DeclareLayoutScriptFunctions(script::TCompilerExecutor& ce);

}  // namespace printdoc
}  // namespace qv
