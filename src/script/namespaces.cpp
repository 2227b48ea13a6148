/*
 * Decides which published properties scripts see and passes an executor's compile, import and run
 * events to the registered namespaces in dependency order. Registration only appends to the list;
 * EnsureOrdered gives the entries levels and sorts them, and the two import fan-outs call it
 * before they walk. A namespace imports a class parent first, and at compile time asks its proxy
 * what to grant for each property. While a script runs, DispatchPropertyCall finds the property
 * from the helper's name and offers the transfer to the proxies. Atomic flags let threads skip the
 * ordering lock and the property hook when neither has work to do.
 */
#include "script/namespaces.h"

#include <algorithm>

#include "base/object/textutils.h"

namespace qv {

// ---------------------------------------------------------------------------
// The property-access proxy

namespace {

// A marker in the table below, not a script type: ScriptTypeNameOf replaces it with the type's own
// name.
constexpr const char* kUseTypeName = "USE_TYPE_NAME";

// Script type names by property type kind.
constexpr const char* kKindTypeNames[] = {
    "unknown",       "integer",       "char",          kUseTypeName, "DOUBLE",       "string",
    kUseTypeName,    kUseTypeName,    kUseTypeName,    "widechar",   "string",       "widestring",
    "variant",       kUseTypeName,    kUseTypeName,    kUseTypeName, "int64",        kUseTypeName,
};

}  // namespace

// The table is indexed by the numeric value of the kind, so its rows must stay in the order of
// TTypeKind. Value 1 gives "integer", value 3 gives type.Name, and a value of 18 or more, past the
// last row, gives type.Name too.
std::string ScriptTypeNameOf(const TTypeInfo& type) {
  const char* name = size_t(type.Kind) < std::size(kKindTypeNames) ? kKindTypeNames[type.Kind] : kUseTypeName;
  if (SameText(name, kUseTypeName)) return type.Name;
  return name;
}

// A row in the table above does not make a kind visible: wide strings and variants have script
// names there but are refused here.
bool IsScriptablePropertyKind(TTypeKind kind) {
  switch (kind) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkFloat:
    case tkString:
    case tkSet:
    case tkClass:
    case tkMethod:
    case tkLString:
    case tkInt64: return true;
    default: return false;
  }
}

bool TClassPropertyAccessProxy::IsSupportedProperty(const TPropInfo& prop) {
  return IsScriptablePropertyKind(prop.Kind());
}

// The base never takes a transfer over, so a proxy that overrides only GetPropertyDecl keeps the
// engine's own reads and writes.
void TClassPropertyAccessProxy::CheckAccess(TObject*, const TPropInfo&, bool& useDefault, int, script::TValue&) {
  useDefault = true;
}

// Narrows the request to what the accessors allow: a read-write request on a property with only a
// getter grants read, while a write request on it is refused. On refusal name, access and typeName
// keep the caller's values.
bool TClassPropertyAccessProxy::GetPropertyDecl(const TPropInfo& prop, std::string& name, uint8_t& access,
                                                std::string& typeName) {
  if (!IsSupportedProperty(prop)) return false;
  bool readable = (access == script::kAccessReadWrite || access == script::kAccessRead) && prop.HasGetter();
  bool writable = (access == script::kAccessReadWrite || access == script::kAccessWrite) && prop.HasSetter();
  if (!readable && !writable) return false;
  access = readable && writable ? script::kAccessReadWrite : readable ? script::kAccessRead : script::kAccessWrite;
  name = prop.Name;
  typeName = ScriptTypeNameOf(*prop.PropType);
  return true;
}

TClassPropertyAccessProxy& DefaultPropertyAccessProxy() {
  static TClassPropertyAccessProxy proxy;
  return proxy;
}

// ---------------------------------------------------------------------------
// Namespaces

TCommonScriptsNamespace::~TCommonScriptsNamespace() { GlobalScriptNamespaces().UnregisterScriptNamespace(this); }

// The first call settles the choice for the namespace's whole life, also when threads race for it.
// If creating the proxy throws, call_once stays open and the next call tries again.
TClassPropertyAccessProxy& TCommonScriptsNamespace::Proxy() {
  std::call_once(FProxyOnce, [this] {
    if (TClass cls = GetProxyClass()) {
      // Held as a TObject until the cast succeeds: an instance that is no property proxy is freed
      // here, and the namespace falls back to the shared default.
      std::unique_ptr<TObject> made(cls->Create());
      if (auto* p = dynamic_cast<TClassPropertyAccessProxy*>(made.get())) {
        // Ownership moves from made to FOwnProxy; without the release both would delete the same
        // object.
        made.release();
        FOwnProxy.reset(p);
      }
    }
    FProxy = FOwnProxy ? FOwnProxy.get() : &DefaultPropertyAccessProxy();
  });
  return *FProxy;
}

// The remembered pointer is only compared, not followed, until it turns up among this executor's
// plug-ins. Executors that take turns merely replace each other's entry and pay for a new search.
script::TClassesPlugin* TCommonScriptsNamespace::ClassesPluginOf(script::TCompilerExecutor& ce) {
  script::TClassesPlugin* remembered = FPlugin.load(std::memory_order_acquire);
  if (remembered)
    for (const auto& p : ce.Plugins())
      if (p.get() == remembered) return remembered;
  script::TClassesPlugin* found = script::FindClassesPlugin(ce);
  // A null result is stored as well and simply makes the next call search again.
  FPlugin.store(found, std::memory_order_release);
  return found;
}

bool TCommonScriptsNamespace::BindGlobalVariable(script::TCompilerExecutor& ce, std::string_view name, TObject* obj) {
  script::TClassesPlugin* plugin = ClassesPluginOf(ce);
  return plugin && plugin->SetVariantToClass(name, obj);
}

namespace {

bool IsRootClass(TClass cls) { return cls == TObject::ClassInfo(); }

}  // namespace

// Recurses up the parents, then adds the class and its properties on the way back. A class the
// engine already knows ends the call at once, so the access given at its first import stands. A
// null cls counts as success and leaves engineClass untouched.
bool TCommonScriptsNamespace::ImportClassAtCompile(script::TCompileTimeImporter& importer, TClass cls,
                                                   script::THostClass*& engineClass, uint8_t access) {
  if (!cls) return true;
  if ((engineClass = importer.FindClass(UpperCase(cls->ClassName())))) return true;
  TClass parent = cls->ClassParent();
  // The recursion ends here: a class directly below TObject is not added itself, and its children
  // take the engine's TOBJECT as their parent.
  if (IsRootClass(parent)) {
    engineClass = importer.FindClass("TOBJECT");
    if (!engineClass) engineClass = importer.AddClass(nullptr, TObject::ClassInfo());
    return engineClass != nullptr;
  }
  script::THostClass* parentClass = nullptr;
  if (parent) {
    // A class whose parent lies outside the persistent family is refused before anything is added,
    // with engineClass null.
    if (!parent->InheritsFrom(TPersistent::ClassInfo())) return false;
    if (!ImportClassAtCompile(importer, parent, parentClass, access)) return false;
  }
  engineClass = importer.AddClass(parentClass, cls);
  if (!engineClass) return false;
  ImportPublishedProperties(importer, cls, engineClass, access);
  return true;
}

void TCommonScriptsNamespace::ImportPublishedProperties(script::TCompileTimeImporter& importer, TClass cls,
                                                        script::THostClass* engineClass, uint8_t access) {
  TPropList props = cls->Props();
  // Sorted without regard to case and then walked from the end, so A, b, C are registered as C, b,
  // A.
  std::stable_sort(props.begin(), props.end(),
                   [](const TPropInfo* a, const TPropInfo* b) { return CompareText(a->Name, b->Name) < 0; });
  TClassPropertyAccessProxy& proxy = Proxy();
  for (auto it = props.rbegin(); it != props.rend(); ++it) {
    const TPropInfo& prop = **it;
    if (prop.Name.find('^') != std::string::npos) continue;
    std::string name, typeName;
    // A fresh copy for each property, because GetPropertyDecl narrows it in place; passing access
    // itself would let one read-only property restrict all that follow.
    uint8_t granted = access;
    if (!proxy.GetPropertyDecl(prop, name, granted, typeName)) continue;
    // The registration below refers to the type by name, so an enumeration the engine lacks has to
    // be declared first.
    if (prop.Kind() == tkEnumeration && !importer.FindType(typeName)) DeclareEnumType(importer, *prop.PropType);
    importer.RegisterProperty(engineClass, UpperCase(name), typeName, granted);
  }
}

// Follows the same path as ImportClassAtCompile but registers no properties; the caller adds
// natives to the class it gets back.
bool TCommonScriptsNamespace::ImportClassAtRuntime(script::TRuntimeImporter& importer, TClass cls,
                                                   script::TRuntimeClass*& engineClass) {
  if (!cls) return true;
  if ((engineClass = importer.FindClass(UpperCase(cls->ClassName())))) return true;
  TClass parent = cls->ClassParent();
  if (IsRootClass(parent)) {
    engineClass = importer.FindClass("TOBJECT");
    if (!engineClass) engineClass = importer.AddClass(TObject::ClassInfo());
    return true;
  }
  if (parent) {
    if (!parent->InheritsFrom(TPersistent::ClassInfo())) return false;
    // Only the order matters here: AddClass takes cls alone, so the parent's engine class is
    // dropped once the parent has been entered.
    script::TRuntimeClass* parentClass = nullptr;
    if (!ImportClassAtRuntime(importer, parent, parentClass)) return false;
  }
  // Scripts find the class by name (ObjectInheritsFrom and the like).
  RegisterClass(cls);
  engineClass = importer.AddClass(cls);
  return engineClass != nullptr;
}

void TCommonScriptsNamespace::RegisterClassMethod(script::TRuntimeClass* engineClass, std::string_view name,
                                                  script::TNativeProc proc) {
  // A null class is ignored, so a caller may pass on the result of a refused import without
  // testing it.
  if (engineClass) engineClass->RegisterMethod(std::move(proc), UpperCase(name));
}

bool TCommonScriptsNamespace::AddIntegerConstant(script::TCompileTimeImporter& importer, std::string_view name,
                                                 int32_t value) {
  return importer.AddConstant(name, "integer", script::TConstValue::Integer(value));
}

void TCommonScriptsNamespace::DeclareEnumType(script::TCompileTimeImporter& importer, const TTypeInfo& enumType) {
  if (importer.FindType(enumType.Name)) return;
  // Where the type has a base, the base's whole name list is declared under the type's own name,
  // so a name keeps the position it has in the base.
  const TTypeInfo& base = enumType.BaseType ? *enumType.BaseType : enumType;
  std::string text = "(";
  for (size_t i = 0; i < base.NameList.size(); ++i) {
    if (i) text += ",";
    text += base.NameList[i];
  }
  importer.AddType(enumType.Name, text + ")");
}

// ---------------------------------------------------------------------------
// The registry

void TGlobalScriptNamespaces::RegisterScriptNamespace(TCommonScriptsNamespace* ns) {
  if (!ns) return;
  FEntries.push_back({ns, 0});
  // Makes the next import fan-out order the list again. Property calls are wanted meanwhile, since
  // FHasProxyClass does not yet count the new namespace.
  FOrdered.store(false, std::memory_order_release);
  FPropertyCallsWanted.store(true, std::memory_order_release);
}

void TGlobalScriptNamespaces::UnregisterScriptNamespace(TCommonScriptsNamespace* ns) {
  // Removes every entry of ns, even if it was registered twice. The rest keep their relative
  // order, so FOrdered stays as it is. Erasing comes first so that AnyProxyClass no longer asks
  // the namespace that is leaving.
  std::erase_if(FEntries, [ns](const TEntry& e) { return e.Namespace == ns; });
  FHasProxyClass.store(AnyProxyClass(), std::memory_order_release);
  FPropertyCallsWanted.store(!FOrdered.load(std::memory_order_acquire) || FHasProxyClass.load(std::memory_order_relaxed),
                             std::memory_order_release);
}

bool TGlobalScriptNamespaces::AnyProxyClass() const {
  return std::any_of(FEntries.begin(), FEntries.end(),
                     [](const TEntry& e) { return e.Namespace->GetProxyClass() != nullptr; });
}

// True when e builds on ns, that is, when e's list names the class of ns exactly; a descendant of
// a listed class does not count. With a null ns it picks the namespaces that build on nothing,
// where the levels start.
bool TGlobalScriptNamespaces::Serves(const TEntry& e, TCommonScriptsNamespace* ns) {
  std::vector<TClass> served;
  e.Namespace->GetServedClasses(served);
  if (!ns) return served.empty();
  return std::find(served.begin(), served.end(), ns->ClassType()) != served.end();
}

// Gives each reached entry the length of its longest chain. If B builds on A, and D on both A and
// B, then A gets 0 and B gets 1; D is offered 1 through A and 2 through B and keeps 2, whichever
// comes first.
void TGlobalScriptNamespaces::ComputeLevels(int32_t level, TCommonScriptsNamespace* ns) {
  // Namespaces that serve each other in a ring would raise their levels
  // without end: no chain is longer than the list.
  if (level > Count()) return;
  for (TEntry& e : FEntries) {
    // Equality must pass too: entries start at 0 and the first round offers 0. On a later ordering
    // it also lets the walk go through entries whose level is unchanged to those newly registered.
    if (Serves(e, ns) && level >= e.Level) {
      ComputeLevels(level + 1, e.Namespace);
      e.Level = level;
    }
  }
}

void TGlobalScriptNamespaces::EnsureOrdered() {
  if (FOrdered.load(std::memory_order_acquire)) return;
  platform::TLockGuard g(FOrderLock);
  // Tested again under the lock, so that a thread that waited for another's ordering does not sort
  // the list a second time.
  if (FOrdered.load(std::memory_order_relaxed)) return;
  ComputeLevels(0, nullptr);
  // The sort is stable: namespaces of one level keep the order they were registered in.
  std::stable_sort(FEntries.begin(), FEntries.end(),
                   [](const TEntry& a, const TEntry& b) { return a.Level < b.Level; });
  // Stored before FOrdered, because DispatchPropertyCall reads FOrdered first and, once it sees
  // true, relies on this flag being current.
  FHasProxyClass.store(AnyProxyClass(), std::memory_order_release);
  FOrdered.store(true, std::memory_order_release);
  FPropertyCallsWanted.store(FHasProxyClass.load(std::memory_order_relaxed), std::memory_order_release);
}

bool TGlobalScriptNamespaces::Accepts(IScriptNamespaceFilter* executor, TCommonScriptsNamespace* ns) {
  return !executor || executor->AcceptsNamespace(ns);
}

void TGlobalScriptNamespaces::CompileTimeImport(IScriptNamespaceFilter* executor,
                                                script::TCompileTimeImporter& importer) {
  EnsureOrdered();
  for (const TEntry& e : FEntries)
    if (Accepts(executor, e.Namespace)) e.Namespace->CompileTimeImport(importer);
}

void TGlobalScriptNamespaces::RuntimeImport(IScriptNamespaceFilter* executor, script::TRuntimeImporter& importer) {
  EnsureOrdered();
  for (const TEntry& e : FEntries)
    if (Accepts(executor, e.Namespace)) e.Namespace->RuntimeImport(importer);
  // The callback holds the registry by pointer and may outlive this call; GlobalScriptNamespaces
  // never frees its registry.
  importer.OnFindPropInfo = [this](TClass cls, std::string_view name) { return FindPropInfo(cls, name); };
}

// Does not order the list itself: the order by level holds once EndScriptNamespaceRegistration or
// an import fan-out has run. BindAtExecute works the same way.
void TGlobalScriptNamespaces::DeclareAtCompile(IScriptNamespaceFilter* executor, script::TCompilerExecutor& ce) {
  for (const TEntry& e : FEntries)
    if (Accepts(executor, e.Namespace)) e.Namespace->DeclareAtCompile(ce);
}

void TGlobalScriptNamespaces::BindAtExecute(IScriptNamespaceFilter* executor, script::TCompilerExecutor& ce) {
  for (const TEntry& e : FEntries)
    if (Accepts(executor, e.Namespace)) e.Namespace->BindAtExecute(ce);
}

const TPropInfo* TGlobalScriptNamespaces::FindPropInfo(TClass cls, std::string_view name) {
  for (const TEntry& e : FEntries)
    if (const TPropInfo* p = e.Namespace->FindPropInfo(cls, name)) return p;
  return nullptr;
}

void TGlobalScriptNamespaces::DispatchPropertyCall(script::TPropertyAccess& access) {
  // The class and property are resolved from the helper's name, once, and
  // only when some namespace has a proxy of its own to ask. Before the list
  // is ordered every namespace is asked.
  if (FOrdered.load(std::memory_order_acquire) && !FHasProxyClass.load(std::memory_order_acquire)) return;
  bool resolved = false;
  TClass cls = nullptr;
  const TPropInfo* prop = nullptr;
  for (const TEntry& e : FEntries) {
    if (!e.Namespace->GetProxyClass()) continue;
    // The name is the same for every namespace, so one parse serves the whole walk. A name, class
    // or property that cannot be resolved ends the walk with UseDefault untouched.
    if (!resolved) {
      resolved = true;
      const std::string& name = access.Proc.Name;
      size_t at = name.find("class:");
      if (at == std::string::npos) return;
      // Skips the six characters of "class:". From "class:TFoo|Bar@" this leaves "TFoo|Bar@",
      // which splits into the class TFoo and the property Bar. Without a bar the whole rest is the
      // class name and the property name is empty.
      std::string_view rest = std::string_view(name).substr(at + 6);
      size_t bar = rest.find('|');
      std::string_view className = rest.substr(0, bar);
      std::string_view propName = bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
      if (!propName.empty() && propName.back() == '@') propName.remove_suffix(1);
      cls = GetClass(className);
      if (!cls) return;
      prop = cls->FindProp(propName);
      if (!prop) return;
    }
    bool useDefault = true;
    e.Namespace->Proxy().CheckAccess(access.Object, *prop, useDefault, access.Proc.Write ? 2 : 1, access.Value);
    // The first proxy to take the transfer ends the walk, so later namespaces cannot convert the
    // same value again.
    if (!useDefault) {
      access.UseDefault = false;
      return;
    }
  }
}

TGlobalScriptNamespaces& GlobalScriptNamespaces() {
  // Never freed: namespaces of modules that end after this one still leave it.
  static TGlobalScriptNamespaces* registry = new TGlobalScriptNamespaces;
  return *registry;
}

std::string EndScriptNamespaceRegistration() {
  TGlobalScriptNamespaces& r = GlobalScriptNamespaces();
  r.EnsureOrdered();
  return "namespaces ordered: " + std::to_string(r.Count());
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TClassPropertyAccessProxy)
QV_CLASS_IMPL(TCommonScriptsNamespace)
}  // namespace qv
