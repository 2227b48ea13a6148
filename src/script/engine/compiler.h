#pragma once
// The compiler of the script language: host declarations, then a script
// text checked and compiled into an immutable TCompiledProgram.
//
// A host (an executor) declares what its scripts see from the compile event:
// types from their texts, constants, variables, native routines from their
// header texts and host classes with properties and methods. Host names are
// registered upper-cased and every look-up ignores case. Compile() then
// answers the program or the messages; the first error stops the compile.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "script/engine/program.h"
#include "script/engine/scriptmsg.h"
#include "script/engine/types.h"

namespace qv::script {

// A constant's value as the host declares it.
struct TConstValue {
  enum Kind : uint8_t { Int, Fixed, Float, Str, Bool } K = Int;
  int64_t I = 0;  // Int, Bool; Fixed in millionths
  double F = 0;
  std::string S;
  static TConstValue Integer(int64_t v) { return {Int, v, 0, {}}; }
  static TConstValue FixedValue(int64_t millionths) { return {Fixed, millionths, 0, {}}; }
  static TConstValue FloatValue(double v) { return {Float, 0, v, {}}; }
  static TConstValue Text(std::string v) { return {Str, 0, 0, std::move(v)}; }
  static TConstValue Boolean(bool v) { return {Bool, v ? 1 : 0, 0, {}}; }
};

struct TCompileResult {
  std::shared_ptr<const TCompiledProgram> Program;  // empty when the text has an error
  std::vector<TCompileMessage> Messages;
  // Notes for the host's log: host declarations that were left out (a
  // property whose type stays unknown), each named once in the compiler's
  // life, by the first compile that meets it.
  std::vector<std::string> Notes;
  bool Ok() const { return Program != nullptr; }
};

// The language's standard routines, declared by every compiler before the
// host's own: a native of this table has the Id -1 - its index. A host
// routine of the same name replaces one.
inline constexpr const char* kStandardRoutines[] = {
    "function Copy(const S: string; Index, Count: Integer): string;",
    "function Pos(const SubStr, S: string): Integer;",
    "procedure Delete(var S: string; Index, Count: Integer);",
    "procedure Insert(const Source: string; var S: string; Index: Integer);",
    "function IntToStr(Value: Int64): string;",
    "function StrToInt(const S: string): Integer;",
    "function StrToIntDef(const S: string; Default: Integer): Integer;",
    "function UpperCase(const S: string): string;",
    "function LowerCase(const S: string): string;",
    "function Trim(const S: string): string;",
    "function StrToFloat(const S: string): extended;",
    "procedure RaiseException(const Msg: string);",
    "function TrimLeft(const S: string): string;",
    "function TrimRight(const S: string): string;",
};

// The native of the built-in exception class's constructor,
// Exception.Create(Msg): it carries this Id.
inline constexpr int32_t kExceptionCreateId = -1000;

struct THostScope;

// One compiler is used by one thread at a time (its executor serialises
// compiles and runs); the programs it hands out may be shared freely.
class TCompiler {
 public:
  TCompiler();
  ~TCompiler();
  TCompiler(const TCompiler&) = delete;
  TCompiler& operator=(const TCompiler&) = delete;

  // Host declarations. Each answers false with a message for a text that
  // does not parse or a type it does not know; nothing is declared then.
  // A type from its text: an alias ("_DOUBLE"), an enumeration, a record ...
  bool AddType(std::string_view name, std::string_view text, TCompileMessage* error = nullptr);
  // A constant of a named type ("integer", "TDateTime").
  bool AddConstant(std::string_view name, std::string_view typeName, const TConstValue& value,
                   TCompileMessage* error = nullptr);
  // A global variable the host binds before each run; answers its slot or -1.
  int32_t AddVariable(std::string_view name, std::string_view typeName, TCompileMessage* error = nullptr);
  // A native routine from its header text, "function Now(): TDateTime;";
  // answers its number in TCompiledProgram::Natives or -1. A second routine
  // of the same name replaces the first (namespaces share some routines).
  int32_t AddNative(std::string_view header, int32_t id, TCompileMessage* error = nullptr);
  // A host class under its parent (null: TObject). A class of the same name
  // answers the one declared.
  THostClass* AddClass(std::string_view name, const THostClass* parent, int32_t id = -1);
  THostClass* FindClass(std::string_view name) const;
  // A type by name: a built-in one or one the host declared; null when none.
  const TType* FindType(std::string_view name) const;
  // A property with its type text; the type is resolved when the script is
  // compiled, after every class is declared.
  void AddProperty(THostClass* cls, std::string_view name, std::string_view typeText, uint8_t access,
                   int32_t id = -1);
  // A method from its header text; a constructor ("Create") answers a new
  // object of the class it is called on.
  bool AddMethod(THostClass* cls, std::string_view header, int32_t id, bool constructor = false,
                 TCompileMessage* error = nullptr);

  // Compiles a whole script against the host declarations made so far. The
  // same text compiled again with no declaration made in between answers
  // the same program: it is rebuilt only when the text or the host changes.
  TCompileResult Compile(std::string_view text);

  // Forgets every host declaration.
  void Clear();

 private:
  void Changed() { last_.reset(); }

  std::shared_ptr<THostScope> host_;
  // The last program compiled and its text.
  std::shared_ptr<const TCompiledProgram> last_;
  std::string lastText_;
};

}  // namespace qv::script
