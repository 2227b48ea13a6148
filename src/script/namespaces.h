#pragma once
// What scripts see of the system comes from namespaces: each declares its
// classes, types, constants, functions and its one global variable when an
// executor compiles a script, and binds that variable to a live object
// before a run. The registry is process-wide and passive: executors call its
// fan-outs from their compile and run events, and each fan-out asks the
// calling executor whether it takes a namespace.
//
// A namespace may build on the declarations of others (its served classes):
// the registry orders the namespaces by level so that those come first.
// Namespaces register while the modules start; the list is ordered once when
// they have all started (EndScriptNamespaceRegistration), so that the
// fan-outs of executors on different threads only read it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/object/classes.h"
#include "base/object/typinfo.h"
#include "platform/mutex.h"
#include "script/classes/importer.h"

namespace qv {

class TCommonScriptsNamespace;

// What a fan-out asks of the executor it serves: whether a namespace takes
// part in its scripts.
class IScriptNamespaceFilter {
 public:
  virtual ~IScriptNamespaceFilter() = default;
  virtual bool AcceptsNamespace(TCommonScriptsNamespace* ns) = 0;
};

// Which published properties scripts see, under which script type, and the
// value hook of property transfers.
// The property kinds scripts see: integer, char, enumeration, float, short
// string, set, class, method, long string and 64-bit integer.
bool IsScriptablePropertyKind(TTypeKind kind);

class TClassPropertyAccessProxy : public TObject {
  QV_CLASS(TClassPropertyAccessProxy, TObject)
 public:
  // Integer, char, enumeration, float, short string, set, class, method,
  // long string and 64-bit integer properties.
  virtual bool IsSupportedProperty(const TPropInfo& prop);
  // The value hook at run time (direction 1 read, 2 write): leaving
  // useDefault true lets the engine's own transfer stand.
  virtual void CheckAccess(TObject* instance, const TPropInfo& prop, bool& useDefault, int direction,
                           script::TValue& value);
  // On entry `access` is what the importer asks for (0 read-write, 1 read, 2
  // write); on a true answer it is what the property grants, `name` the
  // property's name and `typeName` its type in scripts.
  virtual bool GetPropertyDecl(const TPropInfo& prop, std::string& name, uint8_t& access, std::string& typeName);
};

// The shared default proxy (not owned by the namespaces that use it).
TClassPropertyAccessProxy& DefaultPropertyAccessProxy();
// The script type name of a property type kind: the table's name, or the
// property's own type name where the table keeps it.
std::string ScriptTypeNameOf(const TTypeInfo& type);

// The base of every namespace.
class TCommonScriptsNamespace : public TPersistent {
  QV_CLASS(TCommonScriptsNamespace, TPersistent)
 public:
  TCommonScriptsNamespace() = default;
  // Leaves the process-wide registry: a freed namespace is never fanned out
  // to.
  ~TCommonScriptsNamespace() override;

  // The proxy class of the namespace; none: the shared default proxy.
  virtual TClass GetProxyClass() { return nullptr; }
  // A property the standard look-up does not find; none in the base.
  virtual const TPropInfo* FindPropInfo(TClass cls, std::string_view name) { return nullptr; }
  // The namespace classes whose declarations this one builds on.
  virtual void GetServedClasses(std::vector<TClass>& list) { list.clear(); }
  virtual void RuntimeImport(script::TRuntimeImporter& importer) {}
  virtual void CompileTimeImport(script::TCompileTimeImporter& importer) {}
  // Declarations that are not classes: variables, functions, types.
  virtual void DeclareAtCompile(script::TCompilerExecutor& ce) {}
  // Binds the namespace's global variables before a run.
  virtual void BindAtExecute(script::TCompilerExecutor& ce) {}

  // The namespace's proxy: an instance of GetProxyClass owned by the
  // namespace, made on first use, or the shared default one.
  TClassPropertyAccessProxy& Proxy();

  // Binds the script variable `name` to `obj` through the compiler-
  // executor's classes plug-in; false without one (or without the variable).
  bool BindGlobalVariable(script::TCompilerExecutor& ce, std::string_view name, TObject* obj);
  // Imports a class of the system, its parents first; only classes of the
  // persistent family are imported.
  bool ImportClassAtCompile(script::TCompileTimeImporter& importer, TClass cls, script::THostClass*& engineClass,
                            uint8_t access);
  bool ImportClassAtRuntime(script::TRuntimeImporter& importer, TClass cls, script::TRuntimeClass*& engineClass);
  // The published properties of cls as the proxy grants them, each under its
  // upper-cased name; enumerations the engine does not know are declared.
  void ImportPublishedProperties(script::TCompileTimeImporter& importer, TClass cls, script::THostClass* engineClass,
                                 uint8_t access);
  static void RegisterClassMethod(script::TRuntimeClass* engineClass, std::string_view name, script::TNativeProc proc);
  static bool AddIntegerConstant(script::TCompileTimeImporter& importer, std::string_view name, int32_t value);
  // Declares an enumeration as "(a,b,...)" unless the engine knows its name.
  static void DeclareEnumType(script::TCompileTimeImporter& importer, const TTypeInfo& enumType);

 private:
  script::TClassesPlugin* ClassesPluginOf(script::TCompilerExecutor& ce);

  std::once_flag FProxyOnce;
  std::unique_ptr<TClassPropertyAccessProxy> FOwnProxy;
  TClassPropertyAccessProxy* FProxy = nullptr;
  // The classes plug-in of the executor last served.
  std::atomic<script::TClassesPlugin*> FPlugin{nullptr};
};

// The registry of namespaces. It does not own them.
class TGlobalScriptNamespaces {
 public:
  struct TEntry {
    TCommonScriptsNamespace* Namespace;
    int32_t Level;
  };

  // Appends (namespace, level 0); the list is ordered again before the next
  // fan-out.
  void RegisterScriptNamespace(TCommonScriptsNamespace* ns);
  // Takes a namespace out (its module is ending).
  void UnregisterScriptNamespace(TCommonScriptsNamespace* ns);
  // Computes the levels and sorts the list when a registration came after
  // the last ordering.
  void EnsureOrdered();

  // The fan-outs, in list order, to the namespaces the executor takes (all
  // without an executor).
  void CompileTimeImport(IScriptNamespaceFilter* executor, script::TCompileTimeImporter& importer);
  // After the namespaces: the registry's FindPropInfo becomes the importer's
  // property look-up.
  void RuntimeImport(IScriptNamespaceFilter* executor, script::TRuntimeImporter& importer);
  void DeclareAtCompile(IScriptNamespaceFilter* executor, script::TCompilerExecutor& ce);
  void BindAtExecute(IScriptNamespaceFilter* executor, script::TCompilerExecutor& ce);
  // The first non-empty answer of any namespace (no executor's filter).
  const TPropInfo* FindPropInfo(TClass cls, std::string_view name);
  // The property hook: each namespace with a proxy class of its own may move
  // the value; the first that does ends the walk.
  void DispatchPropertyCall(script::TPropertyAccess& access);
  // False while DispatchPropertyCall would return at once (the list is
  // ordered and no namespace has a proxy class): callers skip the hook.
  const std::atomic<bool>& PropertyCallsWanted() const { return FPropertyCallsWanted; }

  // The list as ordered.
  int32_t Count() const { return static_cast<int32_t>(FEntries.size()); }
  const TEntry& Entry(int32_t index) const { return FEntries[size_t(index)]; }

 private:
  bool Accepts(IScriptNamespaceFilter* executor, TCommonScriptsNamespace* ns);
  bool Serves(const TEntry& e, TCommonScriptsNamespace* ns);
  bool AnyProxyClass() const;
  void ComputeLevels(int32_t level, TCommonScriptsNamespace* ns);

  // Written while the modules start (one thread), read by the fan-outs.
  std::vector<TEntry> FEntries;
  std::atomic<bool> FOrdered{false};
  // Whether some namespace has a proxy class of its own, found when the list
  // is ordered: without one the property hook has nothing to ask.
  std::atomic<bool> FHasProxyClass{false};
  // Not ordered yet, or some proxy class: what the property hook asks first.
  std::atomic<bool> FPropertyCallsWanted{true};
  platform::TMutex FOrderLock;  // lock-only: one ordering at a time, before the list is read
};

// The process-wide registry, made on first call.
TGlobalScriptNamespaces& GlobalScriptNamespaces();
inline void RegisterScriptNamespace(TCommonScriptsNamespace* ns) { GlobalScriptNamespaces().RegisterScriptNamespace(ns); }

// The module start of the script host once every namespace module has
// started: orders the list; answers what it put in place for the start-up log.
std::string EndScriptNamespaceRegistration();

}  // namespace qv
