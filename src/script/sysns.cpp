/*
 * Gives scripts two global objects, SYS and DBG. Each namespace takes part twice: the import
 * methods give the class and its methods to the compiler and then to the runtime, and the declare
 * and bind methods introduce the global variable and tie it to the namespace object. The native
 * bodies read arguments by position and write either the result or the script's var parameter. The
 * property getters go through the process-wide bridge, so they work only between
 * InitSysScriptModule and DoneSysScriptModule.
 */
#include "script/sysns.h"

#include <memory>

#include "base/errors/coded.h"
#include "base/object/objhandles.h"
#include "script/scripttypes.h"

namespace qv {

using script::TNativeCall;

namespace {

// Code page 1251 letters 0xC0 to 0xDF in Latin; the lower-case ones 0xE0 to
// 0xFF are the same in lower case.
constexpr const char* kUpperLatin[32] = {"A", "B", "V", "G", "D",  "E",  "J",  "Z",  "I", "I", "K",
                                         "L", "M", "N", "O", "P",  "R",  "S",  "T",  "U", "F", "H",
                                         "C", "CH", "SH", "SC", "\"", "Y", "'", "E", "IU", "IA"};

TObject* ObjArg(TNativeCall& c, size_t i) { return static_cast<TObject*>(c.Obj(i)); }

// A property call made before the module start or after its end raises here, so the callers can
// use the reference without a nil check.
TQV7IFPSInterface& Bridge() {
  TQV7IFPSInterface* b = QV7IFPSInterface();
  if (!b) throw Exception("The script interface is not started");
  return *b;
}

// The names must match those bound in RuntimeImport, and the parameter order fixes the argument
// indexes the native bodies use.
const char* const kSysMethods[] = {
    "function ObjectInheritsFrom(PersistentObject: TObject; PersistentClassName: string): boolean;);",
    "function GetClassName(PersistentObject: TObject): string;",
    "function TranslitStr(const str: string): string;",
    "function GetOrdObjectProperty(PersistentObject: TObject; PropName: string; var ValInt: Integer): boolean;",
    "function GetInt64ObjectProperty(PersistentObject: TObject; PropName: string; var ValInt64: int64): boolean;",
    "function GetStrObjectProperty(PersistentObject: TObject; PropName: string; var ValStr: string): boolean;",
    "function GetObjObjectProperty(PersistentObject: TObject; PropName: string; var ValObj: TObject): boolean;",
    "function ObjToInt(Obj: TObject): integer;",
    "function IntToObj(i: integer): TObject;",
};

const char* const kDbgMethods[] = {"procedure dbgprint(const adbgtxt: string);"};

// These own the namespaces; registration receives only the raw pointers, so the objects must stay
// alive while scripts can use them.
std::unique_ptr<TSYSNameSpace> gSys;
std::unique_ptr<TDBGNameSpace> gDbg;

}  // namespace

std::string TranslitStr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    // Ё and ё lie outside the run 0xC0 to 0xFF, so the table cannot serve them and they are tested
    // first.
    if (b == 0xA8) {
      out += 'E';
    } else if (b == 0xB8) {
      out += 'e';
    } else if (b >= 0xC0) {
      // Both cases share one table row. Щ is 0xD9, index 25, "SC"; щ is 0xF9, 57 % 32 = 25, the
      // same entry, lowered below to "sc".
      const char* latin = kUpperLatin[(b - 0xC0) % 32];
      if (b < 0xE0) {
        out += latin;
      } else {
        // Only A to Z are lowered, so the quote marks that stand for Ъ and Ь come out the same in
        // both cases.
        for (const char* p = latin; *p; ++p)
          out += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
      }
    } else {
      out += ch;
    }
  }
  return out;
}

bool ObjectInheritsFrom(TObject* obj, std::string_view className) {
  if (!obj) return false;
  TClass cls = GetClass(className);
  return cls && obj->InheritsFrom(cls);
}

// ---------------------------------------------------------------------------
// SYS

void TSYSNameSpace::CompileTimeImport(script::TCompileTimeImporter& importer) {
  script::THostClass* cls = nullptr;
  // The methods are attached to cls, so they are registered only when the class import succeeds.
  if (!ImportClassAtCompile(importer, ClassType(), cls, script::kAccessReadWrite)) return;
  for (const char* m : kSysMethods) importer.RegisterMethod(cls, m);
}

void TSYSNameSpace::RuntimeImport(script::TRuntimeImporter& importer) {
  script::TRuntimeClass* cls = nullptr;
  if (!ImportClassAtRuntime(importer, ClassType(), cls)) return;
  RegisterClassMethod(cls, "ObjectInheritsFrom",
                      [](TNativeCall& c) { c.Result.I = ObjectInheritsFrom(ObjArg(c, 0), c.Str(1)); });
  RegisterClassMethod(cls, "GetClassName", [](TNativeCall& c) {
    TObject* obj = ObjArg(c, 0);
    c.Result.SetText(obj ? obj->ClassName() : std::string());
  });
  RegisterClassMethod(cls, "TranslitStr", [](TNativeCall& c) { c.Result.SetText(TranslitStr(c.Str(0))); });
  RegisterClassMethod(cls, "GetOrdObjectProperty", [](TNativeCall& c) {
    int64_t v = 0;
    bool ok = Bridge().GetOrdProperty(ObjArg(c, 0), c.Str(1), v);
    // The bridge answers in 64 bits, while the script's variable is a 32-bit Integer. On failure
    // the variable keeps its former value.
    if (ok) c.Args[2]->I = static_cast<int32_t>(v);
    c.Result.I = ok;
  });
  RegisterClassMethod(cls, "GetInt64ObjectProperty", [](TNativeCall& c) {
    int64_t v = 0;
    bool ok = Bridge().GetInt64Property(ObjArg(c, 0), c.Str(1), v);
    if (ok) c.Args[2]->I = v;
    c.Result.I = ok;
  });
  RegisterClassMethod(cls, "GetStrObjectProperty", [](TNativeCall& c) {
    std::string text;
    bool ok = Bridge().GetStrProperty(ObjArg(c, 0), c.Str(1), text);
    if (ok) c.Args[2]->SetText(text);
    c.Result.I = ok;
  });
  RegisterClassMethod(cls, "GetObjObjectProperty", [](TNativeCall& c) {
    // Cleared before the look-up, so a failed call leaves nil in the script's variable; the other
    // getters leave theirs untouched.
    c.Args[2]->P = nullptr;
    TObject* value = nullptr;
    bool ok = Bridge().GetObjProperty(ObjArg(c, 0), c.Str(1), value);
    if (ok) c.Args[2]->P = value;
    c.Result.I = ok;
  });
  // Objects travel as handles of the foundation's table, never as
  // addresses: a number a script makes up finds nothing.
  RegisterClassMethod(cls, "ObjToInt",
                      [](TNativeCall& c) { c.Result.I = static_cast<int32_t>(ObjectHandle(ObjArg(c, 0))); });
  RegisterClassMethod(cls, "IntToObj", [](TNativeCall& c) {
    // Handles are positive, so zero and negative numbers give nil without a look-up.
    int64_t handle = static_cast<int32_t>(c.Int(0));
    c.Result.P = handle > 0 ? ObjectOfHandle(handle) : nullptr;
  });
}

void TSYSNameSpace::DeclareAtCompile(script::TCompilerExecutor& ce) {
  // The variable name must be the one BindAtExecute binds, or the script's SYS would have no
  // object behind it.
  script::TCompileTimeImporter(ce).AddUsedVariable("SYS", "TSYSNAMESPACE");
}

void TSYSNameSpace::BindAtExecute(script::TCompilerExecutor& ce) { BindGlobalVariable(ce, "SYS", this); }

// ---------------------------------------------------------------------------
// DBG

void DebugPrint(const std::string& text) { LogMessage(0, "DBG: " + text); }

void TDBGNameSpace::CompileTimeImport(script::TCompileTimeImporter& importer) {
  script::THostClass* cls = nullptr;
  if (!ImportClassAtCompile(importer, ClassType(), cls, script::kAccessReadWrite)) return;
  for (const char* m : kDbgMethods) importer.RegisterMethod(cls, m);
}

void TDBGNameSpace::RuntimeImport(script::TRuntimeImporter& importer) {
  script::TRuntimeClass* cls = nullptr;
  if (!ImportClassAtRuntime(importer, ClassType(), cls)) return;
  RegisterClassMethod(cls, "dbgprint", [](TNativeCall& c) { DebugPrint(c.Str(0)); });
}

void TDBGNameSpace::DeclareAtCompile(script::TCompilerExecutor& ce) {
  script::TCompileTimeImporter(ce).AddUsedVariable("DBG", "TDBGNAMESPACE");
}

void TDBGNameSpace::BindAtExecute(script::TCompilerExecutor& ce) { BindGlobalVariable(ce, "DBG", this); }

// Both objects exist before either is registered, and the bridge comes last; its own status text
// ends the returned line.
std::string InitSysScriptModule() {
  gSys = std::make_unique<TSYSNameSpace>();
  gDbg = std::make_unique<TDBGNameSpace>();
  RegisterScriptNamespace(gSys.get());
  RegisterScriptNamespace(gDbg.get());
  return "SYS and DBG namespaces registered, " + InitScriptTypesModule();
}

// Undoes the start in reverse: the bridge goes first, then DBG, then SYS.
void DoneSysScriptModule() {
  DoneScriptTypesModule();
  gDbg.reset();
  gSys.reset();
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TSYSNameSpace)
QV_CLASS_IMPL(TDBGNameSpace)
}  // namespace qv
