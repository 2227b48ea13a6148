#pragma once
// The general-purpose vocabulary of every script: date and time functions
// and constants, conversions between texts and numbers, a random generator,
// the HTTP functions and collection access. The function sets stand alone so
// that other script hosts (card-reader algorithms, layout scripts) declare
// them as well.
//
// Dates in scripts are IEEE doubles (TDateTime = _DOUBLE: days since
// 1899-12-30); `double` is the engine's fixed point.
#include <string>

#include "script/namespaces.h"

namespace qv {

class TCommonNameSpace : public TCommonScriptsNamespace {
  QV_CLASS(TCommonNameSpace, TCommonScriptsNamespace)
 public:
  void DeclareAtCompile(script::TCompilerExecutor& ce) override;
  void CompileTimeImport(script::TCompileTimeImporter& importer) override;
  void RuntimeImport(script::TRuntimeImporter& importer) override;
};

void DeclareFloatFunctions(script::TCompilerExecutor& ce);
void DeclareDateTimeFunctions(script::TCompilerExecutor& ce);
void DeclareIntegerFunctions(script::TCompilerExecutor& ce);
// "TDateTime" and the constants OneSec, OneMin and OneHour.
void DeclareDateTimeConstants(script::TCompileTimeImporter& importer);

// Texts of dates and times in the locale's formats; parsing raises
// EConvertError for text that is not one.
std::string ScriptDateToStr(double d);
std::string ScriptTimeToStr(double d);
std::string ScriptDateTimeToStr(double d);
double ScriptStrToDate(const std::string& s);
double ScriptStrToTime(const std::string& s);
double ScriptStrToDateTime(const std::string& s);

class THTTPNameSpace;
// The HTTP namespace while its module runs (nullptr otherwise), for hosts
// that declare it themselves.
THTTPNameSpace* HttpNameSpace();

// The module start of the common, HTTP and XML receipt namespaces: made and
// registered; the end frees them.
std::string InitScriptFunctionsModule();
void DoneScriptFunctionsModule();

}  // namespace qv
