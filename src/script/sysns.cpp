#include "script/sysns.h"

namespace qv {

std::string TranslitStr(std::string_view text) { return std::string(text); }
bool ObjectInheritsFrom(TObject*, std::string_view) { return false; }
void TSYSNameSpace::CompileTimeImport(script::TCompileTimeImporter&) {}
void TSYSNameSpace::RuntimeImport(script::TRuntimeImporter&) {}
void TSYSNameSpace::DeclareAtCompile(script::TCompilerExecutor&) {}
void TSYSNameSpace::BindAtExecute(script::TCompilerExecutor&) {}
void TDBGNameSpace::CompileTimeImport(script::TCompileTimeImporter&) {}
void TDBGNameSpace::RuntimeImport(script::TRuntimeImporter&) {}
void TDBGNameSpace::DeclareAtCompile(script::TCompilerExecutor&) {}
void TDBGNameSpace::BindAtExecute(script::TCompilerExecutor&) {}
void DebugPrint(const std::string&) {}
std::string InitSysScriptModule() { return {}; }
void DoneSysScriptModule() {}

}  // namespace qv
