#pragma once
// The "SYS" namespace (object and class helpers, transliteration, the
// properties of the station's objects by name, objects as integers) and the
// "DBG" namespace (debugger output).
#include <cstdint>
#include <string>
#include <string_view>

#include "script/namespaces.h"

namespace qv {

// Code page 1251 text in Latin letters: the Cyrillic letters by their usual
// Latin forms (Ж J, Щ SC, Ъ a double quote, Ё E ...); every other byte is
// kept.
std::string TranslitStr(std::string_view text);
// False for nil or a class name the class registry does not know; else
// whether obj's class is that class or descends from it.
bool ObjectInheritsFrom(TObject* obj, std::string_view className);

class TSYSNameSpace : public TCommonScriptsNamespace {
  QV_CLASS(TSYSNameSpace, TCommonScriptsNamespace)
 public:
  int32_t FTag = 0;
  std::string FStrTag;

  void CompileTimeImport(script::TCompileTimeImporter& importer) override;
  void RuntimeImport(script::TRuntimeImporter& importer) override;
  void DeclareAtCompile(script::TCompilerExecutor& ce) override;
  void BindAtExecute(script::TCompilerExecutor& ce) override;

 private:
  QV_PROPERTIES {
    QV_FIELD(Tag);
    QV_FIELD(StrTag);
  }
};

class TDBGNameSpace : public TCommonScriptsNamespace {
  QV_CLASS(TDBGNameSpace, TCommonScriptsNamespace)
 public:
  void CompileTimeImport(script::TCompileTimeImporter& importer) override;
  void RuntimeImport(script::TRuntimeImporter& importer) override;
  void DeclareAtCompile(script::TCompilerExecutor& ce) override;
  void BindAtExecute(script::TCompilerExecutor& ce) override;
};

// What dbgprint writes: "DBG: " and the text, to log area 0.
void DebugPrint(const std::string& text);

// The module start of the two namespaces: made and registered, and the
// interface bridge made; the end frees them.
std::string InitSysScriptModule();
void DoneSysScriptModule();

}  // namespace qv
