#pragma once
// How the system's objects reach scripts: the compile-time importer (host
// classes, properties, methods, types, constants, variables and natives
// declared from their texts), the run-time importer (the same classes with
// their property helpers and methods, and the host behind a run) and the
// compiler-executor with its plug-ins, one of which binds script variables
// to objects.
//
// The engine never owns a host object: an object handed to a script is the
// host's, and only an object a script made with a constructor is the
// script's to free.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/object/typinfo.h"
#include "script/engine/compiler.h"
#include "script/engine/executor.h"

namespace qv::script {

// A native routine or method of the host: its arguments, Self of a method
// and the result are in the call. An exception it raises becomes the
// script's run-time error.
using TNativeProc = std::function<void(TNativeCall& call)>;
// A property helper: reads into `out`, or writes `value`; `idx` holds an
// indexed property's indexes.
using TPropReadProc = std::function<void(qv::TObject* obj, const std::vector<TValue>& idx, TValue& out)>;
using TPropWriteProc = std::function<void(qv::TObject* obj, const std::vector<TValue>& idx, const TValue& value)>;

// Access codes of properties: 0 read and write, 1 read only, 2 write only.
inline constexpr uint8_t kAccessReadWrite = 0;
inline constexpr uint8_t kAccessRead = 1;
inline constexpr uint8_t kAccessWrite = 2;

class TCompilerExecutor;

// ---------------------------------------------------------------------------
// Compile time

class TCompileTimeImporter {
 public:
  explicit TCompileTimeImporter(TCompilerExecutor& owner);

  // A class by its upper-cased name; null when none.
  THostClass* FindClass(std::string_view upperName) const;
  // Adds a class of the system under its parent's engine class (null: the
  // root, "TOBJECT"), named as the class is; a class of that name answers
  // the one added before.
  THostClass* AddClass(THostClass* parent, TClass cls);
  THostClass* AddClass(THostClass* parent, std::string_view name);
  // A property: "integer", "TCollectionItem integer" (an item by integer
  // index), "string string" (a text by name); access 0, 1 or 2.
  void RegisterProperty(THostClass* cls, std::string_view name, std::string_view typeText, uint8_t access);
  // A method by its declaration text, "function Add(const S: string):
  // Integer;"; "constructor Create;" declares a constructor answering an
  // object of the class. False when the text does not parse.
  bool RegisterMethod(THostClass* cls, std::string_view declaration);
  // Types.
  const TType* FindType(std::string_view name) const;
  bool AddType(std::string_view name, std::string_view declaration);
  // Constants: integer, char, string and IEEE ones.
  bool AddConstant(std::string_view name, std::string_view typeName, const TConstValue& value);
  // A global the host binds before each run ("QV7" of "TQV7NAMESPACE").
  bool AddUsedVariable(std::string_view name, std::string_view typeName);
  // A native routine by its declaration text; the text is parsed once and
  // calls go straight to `proc`.
  bool AddNative(std::string_view declaration, TNativeProc proc);

  TCompiler& Compiler();

 private:
  TCompilerExecutor& owner_;
};

// ---------------------------------------------------------------------------
// Run time

class TRuntimeImporter;

// A class at run time: its property helpers and methods by upper-cased name.
class TRuntimeClass {
 public:
  const std::string& Name() const { return name_; }  // upper-cased
  TClass Class() const { return class_; }            // null: known by name only
  // The nearest ancestor imported when this class was; helpers and methods
  // are looked up along the ancestors imported by the time they are used.
  const TRuntimeClass* Parent() const { return parent_; }

  void RegisterPropertyHelper(TPropReadProc read, TPropWriteProc write, std::string_view name);
  void RegisterMethod(TNativeProc proc, std::string_view name);

 private:
  friend class TRuntimeImporter;
  struct THelper {
    TPropReadProc Read;
    TPropWriteProc Write;
  };
  std::string name_;
  TClass class_ = nullptr;
  const TRuntimeClass* parent_ = nullptr;
  std::unordered_map<std::string, THelper> helpers_;
  std::unordered_map<std::string, TNativeProc> methods_;
};

// The procedure record of a generic property helper: its name
// "class:<Class>|<Property>", "@" ending a write helper's property.
struct TPropertyProc {
  std::string Name;
  bool Write = false;
};

// One transfer of a published property, as the property-helper hook sees it
// after the engine's own transfer: on a read the value holds what the engine
// read, on a write the property holds what the engine wrote. A 64-bit
// integer moves into and out of a fixed `double` as stored (12345 is
// 0.012345), so that the hook can rescale it.
struct TPropertyAccess {
  const TPropertyProc& Proc;
  TClass Class;                 // the object's class
  const TPropInfo& Prop;
  int Direction;                // 1 read, 2 write
  qv::TObject* Object;
  TValue& Value;                // read: the value scripts get; write: the script's value
  const TType* Type;            // the property's type in scripts
  // Left true: the engine's transfer stands (and one the engine could not
  // make is an error); false: the hook moved the value itself.
  bool UseDefault = true;
};

class TRuntimeImporter : public IScriptHost {
 public:
  TRuntimeImporter() = default;
  TRuntimeImporter(const TRuntimeImporter&) = delete;
  TRuntimeImporter& operator=(const TRuntimeImporter&) = delete;

  TRuntimeClass* FindClass(std::string_view upperName);
  // Adds a class of the system under the run-time class of its parent (when
  // that is imported); a class of that name answers the one added before.
  TRuntimeClass* AddClass(TClass cls);
  TRuntimeClass* AddClass(std::string_view name, const TRuntimeClass* parent);
  // Forgets every class and the resolved bindings.
  void Clear();

  // Sees every transfer of a published property without a named helper
  // before the engine's own.
  std::function<void(TPropertyAccess&)> OnPropertyHelper;
  // When set, the hook is called only while this is true (it has nothing
  // to do otherwise).
  const std::atomic<bool>* PropertyHelperWanted = nullptr;
  // Supplies properties the reflection layer does not know (custom
  // properties of reference items); null: none.
  std::function<const TPropInfo*(TClass cls, std::string_view name)> OnFindPropInfo;

  // The natives by number, as the compiler-executor registered them.
  void SetNatives(const std::vector<TNativeProc>* natives) { natives_ = natives; }

  // IScriptHost
  bool CallNative(TNativeCall& call) override;
  bool ReadProperty(const THostProperty& p, void* obj, const std::vector<TValue>& idx, TValue& out) override;
  bool WriteProperty(const THostProperty& p, void* obj, const std::vector<TValue>& idx, const TValue& v) override;

 private:
  struct TBinding {
    const TRuntimeClass::THelper* Helper = nullptr;
    // Published properties: the last class met and its descriptor.
    TClass LastClass = nullptr;
    const TPropInfo* Info = nullptr;
    TPropertyProc ReadProc, WriteProc;
  };
  TBinding& Bind(const THostProperty& p);
  bool HelperWanted() const {
    return OnPropertyHelper && (!PropertyHelperWanted || PropertyHelperWanted->load(std::memory_order_acquire));
  }
  void ForgetBindings();
  const TPropInfo* Published(TBinding& b, const THostProperty& p, qv::TObject* obj);
  const TRuntimeClass* ParentOf(const TRuntimeClass* rc);
  // A helper or method of a class by upper-cased name, inherited.
  template <class TMap>
  const typename TMap::mapped_type* Lookup(const THostClass* cls, const std::string& name, TMap TRuntimeClass::*map);

  std::unordered_map<std::string, std::unique_ptr<TRuntimeClass>> classes_;
  std::unordered_map<const THostProperty*, TBinding> bindings_;
  struct TRecent {
    const THostProperty* Prop = nullptr;
    TBinding* Binding = nullptr;
  };
  std::array<TRecent, 16> recent_{};
  std::unordered_map<const TNativeRoutine*, const TNativeProc*> methods_;
  const std::vector<TNativeProc>* natives_ = nullptr;
};

// Moves a published property's value between an object and a script value
// of type `t` (a float property into a fixed `double` and back, an Int64, a
// string, an object ...). False for a kind scripts cannot hold.
bool ReadPublished(qv::TObject* obj, const TPropInfo& prop, const TType* t, TValue& out);
bool WritePublished(qv::TObject* obj, const TPropInfo& prop, const TType* t, const TValue& value);

// ---------------------------------------------------------------------------
// The settings every compiler-executor takes when it is made

// The limits of its runs and the folder its scripts' TFileStreams open files
// in (empty: none): the program reads them from "[Scripts]" once at start-up,
// before it makes any executor.
struct TScriptSettings {
  TScriptLimits Limits;
  std::string FileFolder;
};
TScriptSettings ScriptSettings();
void SetScriptSettings(TScriptSettings settings);

// ---------------------------------------------------------------------------
// The compiler-executor and its plug-ins

class TScriptPlugin {
 public:
  virtual ~TScriptPlugin() = default;
  // Declarations when a script is compiled, and their run-time side.
  virtual void CompileImport(TCompileTimeImporter& importer) {}
  virtual void ExecImport(TRuntimeImporter& importer) {}

 private:
  friend class TCompilerExecutor;
  TCompilerExecutor* owner_ = nullptr;

 protected:
  TCompilerExecutor* Owner() const { return owner_; }
};

// The classes plug-in: binds script variables to the system's objects, and
// declares the standard classes with their enumerations and constants.
class TClassesPlugin : public TScriptPlugin {
 public:
  // After the standard classes: the host's own classes at compile time and
  // at run time.
  std::function<void(TCompileTimeImporter&)> OnCompImport;
  std::function<void(TRuntimeImporter&)> OnExecImport;
  void CompileImport(TCompileTimeImporter& importer) override;
  void ExecImport(TRuntimeImporter& importer) override;
  // Binds the global variable `name` of the loaded script to `obj`; false
  // when the script has no such object variable.
  bool SetVariantToClass(std::string_view name, qv::TObject* obj);
  // The folder a script's TFileStream may open files in ("[Scripts]
  // FileFolder"); empty: none, file access is refused.
  std::string FileFolder = ScriptSettings().FileFolder;
};

// One compiler and one executor with their importers: a script is compiled
// against what the plug-ins and the events declare, then run.
class TCompilerExecutor {
 public:
  // Runs under the program's limits (ScriptSettings), or under `limits`.
  TCompilerExecutor();
  explicit TCompilerExecutor(const TScriptLimits& limits);
  ~TCompilerExecutor();
  TCompilerExecutor(const TCompilerExecutor&) = delete;
  TCompilerExecutor& operator=(const TCompilerExecutor&) = delete;

  // The plug-in list, in the order the plug-ins import.
  void AddPlugin(std::unique_ptr<TScriptPlugin> plugin);
  const std::vector<std::unique_ptr<TScriptPlugin>>& Plugins() const { return plugins_; }

  // Events: after the plug-ins' imports at compile time (classes), then the
  // other declarations (variables, natives, types); after the plug-ins'
  // imports at run time; before each run (binding the globals).
  std::function<void(TCompilerExecutor&, TCompileTimeImporter&)> OnCompImport;
  std::function<void(TCompilerExecutor&)> OnCompile;
  std::function<void(TCompilerExecutor&, TRuntimeImporter&)> OnExecImport;
  std::function<void(TCompilerExecutor&)> OnExecute;

  // Registers a native by its declaration text (from OnCompile); false when
  // the text does not parse.
  bool AddFunction(std::string_view declaration, TNativeProc proc);

  // Compiles the script and loads it into the executor; false with the
  // messages on a compile error.
  bool Compile(std::string_view script);
  const std::vector<TCompileMessage>& CompilerMessages() const { return messages_; }
  // Host declarations the compile left out (a property of a type scripts
  // cannot hold), each named once, for the host's log.
  const std::vector<std::string>& CompilerNotes() const { return notes_; }
  // Runs the main block; false on a run-time error (Exec().Error()).
  bool Execute();

  TCompiler& Compiler() { return compiler_; }
  TExecutor& Exec() { return exec_; }
  TRuntimeImporter& RuntimeImporter() { return runtime_; }

 private:
  friend class TCompileTimeImporter;
  TCompiler compiler_;
  TExecutor exec_;
  TRuntimeImporter runtime_;
  std::vector<std::unique_ptr<TScriptPlugin>> plugins_;
  std::vector<TNativeProc> natives_;
  std::vector<TCompileMessage> messages_;
  std::vector<std::string> notes_;
};

// The first classes plug-in of a compiler-executor's list; null when none.
TClassesPlugin* FindClassesPlugin(const TCompilerExecutor& ce);

}  // namespace qv::script
