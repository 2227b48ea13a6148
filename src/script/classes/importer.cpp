/*
 * Connects the script engine with host classes, both when a script is compiled and when it runs.
 * Plugins and hooks first declare classes, properties, methods and functions to the compiler, then
 * register the matching procedures with the run-time importer. During a run a property goes to its
 * registered helper or, without one, to the object's published properties, with values converted
 * between host kinds and script types. Compile drives these steps in a fixed order and clears what
 * the previous script left, since the importer keeps addresses of host properties, routines and
 * registered procedures. Lookups by name use upper-case keys and are cached until a new class or a
 * clear makes them stale.
 */
#include "script/classes/importer.h"

#include <cctype>

#include "base/object/classes.h"
#include "script/engine/numbers.h"

namespace qv::script {

namespace {

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// bytes above 127 can have where char is signed.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

bool StartsWithWord(std::string_view text, std::string_view word) {
  // A text no longer than the word is refused, so the character after the word exists when it is
  // read below. "constructor Create" matches; "constructor" alone and "constructors" do not.
  if (text.size() <= word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(word[i])))
      return false;
  unsigned char next = static_cast<unsigned char>(text[word.size()]);
  return !(std::isalnum(next) || next == '_');
}

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// A set value of scripts (32 bytes, bit n of byte n / 8) from a host set's
// bit mask, and back.
void MaskToSet(uint64_t mask, TValue& out) {
  // Only the first 8 of the 32 bytes can be filled from a 64-bit mask. Bit 10 lands in byte 1 as
  // bit 2, since 10 / 8 is 1 and 10 % 8 is 2.
  out.S.assign(32, '\0');
  for (int i = 0; i < 64; ++i)
    if (mask >> i & 1) out.S[size_t(i / 8)] = static_cast<char>(out.S[size_t(i / 8)] | (1 << (i % 8)));
}

uint64_t SetToMask(const TValue& v) {
  // Elements from 64 up have no place in the mask and do not pass; a text shorter than 8 bytes
  // counts as if zeros followed.
  uint64_t mask = 0;
  for (size_t i = 0; i < v.S.size() && i < 8; ++i)
    mask |= static_cast<uint64_t>(static_cast<unsigned char>(v.S[i])) << (8 * i);
  return mask;
}

// An integer as the script type wants it.
bool IntTo(int64_t v, const TType* t, TValue& out) {
  // A variant also needs VType set, because reading it back goes by the type it holds. The other
  // cases leave VType as it was.
  switch (t->Base) {
    case TBaseType::Integer:
    case TBaseType::Boolean:
    case TBaseType::Char:
    case TBaseType::Enum: out.I = v; return true;
    case TBaseType::Fixed: out.I = FixedFromInt(v); return true;
    case TBaseType::Float: out.F = static_cast<double>(v); return true;
    case TBaseType::Variant: out.I = v; out.VType = TBaseType::Integer; return true;
    default: return false;
  }
}

// A script value of type t as an integer, a float and a text.
bool ValueToInt(const TValue& v, const TType* t, int64_t& out) {
  // A variant is judged by the type it holds at this moment, not by its declared one.
  TBaseType b = t->Base == TBaseType::Variant ? v.VType : t->Base;
  switch (b) {
    case TBaseType::Integer:
    case TBaseType::Boolean:
    case TBaseType::Char:
    case TBaseType::Enum: out = v.I; return true;
    case TBaseType::Fixed: out = FixedRound(v.I); return true;
    // The cast cuts toward zero, so 2.9 gives 2 and -2.9 gives -2, while a fixed number goes
    // through FixedRound.
    case TBaseType::Float: out = static_cast<int64_t>(v.F); return true;
    default: return false;
  }
}

bool ValueToFloat(const TValue& v, const TType* t, double& out) {
  // Narrower than ValueToInt: Boolean, Char and Enum values give no float and answer false.
  TBaseType b = t->Base == TBaseType::Variant ? v.VType : t->Base;
  switch (b) {
    case TBaseType::Integer: out = static_cast<double>(v.I); return true;
    case TBaseType::Fixed: out = FixedToFloat(v.I); return true;
    case TBaseType::Float: out = v.F; return true;
    default: return false;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Published properties

bool ReadPublished(qv::TObject* obj, const TPropInfo& prop, const TType* t, TValue& out) {
  // False means that the property has no getter or that its kind has no conversion to t; out is
  // unchanged then. The getter itself may already have been called.
  if (!prop.HasGetter() || !t) return false;
  switch (prop.Kind()) {
    case tkInteger:
    case tkChar:
    case tkWChar:
    case tkEnumeration:
      // The typed getter when there is one (the kind is already known to be ordinal).
      return IntTo(prop.OrdGet ? prop.OrdGet(prop, obj) : GetOrdProp(obj, &prop), t, out);
    case tkInt64: {
      // A 64-bit integer moves into a fixed number as it is stored (its
      // millionths): the property hook rescales the scaled types.
      int64_t v = GetInt64Prop(obj, &prop);
      if (t->Base == TBaseType::Fixed) {
        out.I = v;
        return true;
      }
      return IntTo(v, t, out);
    }
    case tkSet: {
      int64_t mask = GetOrdProp(obj, &prop);
      // A set read into a type other than a script set is handed over as its bit mask, as an
      // integer.
      if (t->Base == TBaseType::Set) {
        MaskToSet(static_cast<uint64_t>(mask), out);
        return true;
      }
      return IntTo(mask, t, out);
    }
    case tkFloat: {
      double d = GetFloatProp(obj, &prop);
      if (t->Base == TBaseType::Fixed) out.I = FloatToFixed(d);
      else if (t->Base == TBaseType::Float) out.F = d;
      else if (t->Base == TBaseType::Variant) out.F = d, out.VType = TBaseType::Float;
      else return false;
      return true;
    }
    case tkString:
    case tkLString: {
      std::string s = GetStrProp(obj, &prop);
      // A Char takes the first byte of the text, and 0 when the text is empty.
      if (t->Base == TBaseType::String) out.SetText(s);
      else if (t->Base == TBaseType::Char) out.I = s.empty() ? 0 : static_cast<unsigned char>(s[0]);
      else if (t->Base == TBaseType::Variant) out.SetText(s), out.VType = TBaseType::String;
      else return false;
      return true;
    }
    case tkClass:
      // Checked before the getter runs: an object goes only into a class type, not into a variant.
      if (t->Base != TBaseType::Class) return false;
      out.P = GetObjectProp(obj, &prop);
      return true;
    default: return false;
  }
}

// The counterpart of ReadPublished: the value is converted first, and the setter is called only
// when that succeeded, so false means that the property was not touched.
bool WritePublished(qv::TObject* obj, const TPropInfo& prop, const TType* t, const TValue& value) {
  if (!prop.HasSetter() || !t) return false;
  switch (prop.Kind()) {
    case tkInteger:
    case tkChar:
    case tkWChar:
    case tkEnumeration:
    case tkInt64: {
      int64_t v;
      // A fixed 2.25 is held as 2250000. A 64-bit property gets that number itself, while an
      // integer property gets it through FixedRound, as 2.
      if (prop.Kind() == tkInt64 && t->Base == TBaseType::Fixed) v = value.I;  // as stored, see ReadPublished
      else if (!ValueToInt(value, t, v)) return false;
      if (prop.OrdSet) prop.OrdSet(prop, obj, v);  // ordinal and 64-bit kinds share the typed setter
      else SetOrdProp(obj, &prop, v);
      return true;
    }
    case tkSet: {
      int64_t v;
      if (t->Base == TBaseType::Set) v = static_cast<int64_t>(SetToMask(value));
      else if (!ValueToInt(value, t, v)) return false;
      SetOrdProp(obj, &prop, v);
      return true;
    }
    case tkFloat: {
      double d;
      if (!ValueToFloat(value, t, d)) return false;
      SetFloatProp(obj, &prop, d);
      return true;
    }
    case tkString:
    case tkLString: {
      // A variant passes when it holds a text or a character now; a number in it is not turned
      // into text.
      TBaseType b = t->Base == TBaseType::Variant ? value.VType : t->Base;
      if (b == TBaseType::String) SetStrProp(obj, &prop, value.Text());
      else if (b == TBaseType::Char) SetStrProp(obj, &prop, std::string(1, static_cast<char>(value.I)));
      else return false;
      return true;
    }
    case tkClass:
      // The type Nil is accepted as well as a class, so a script can assign nil to an object
      // property.
      if (t->Base != TBaseType::Class && t->Base != TBaseType::Nil) return false;
      SetObjectProp(obj, &prop, static_cast<qv::TObject*>(value.P));
      return true;
    default: return false;
  }
}

// ---------------------------------------------------------------------------
// Compile time

TCompileTimeImporter::TCompileTimeImporter(TCompilerExecutor& owner) : owner_(owner) {}

TCompiler& TCompileTimeImporter::Compiler() { return owner_.compiler_; }

THostClass* TCompileTimeImporter::FindClass(std::string_view upperName) const {
  return owner_.compiler_.FindClass(upperName);
}

THostClass* TCompileTimeImporter::AddClass(THostClass* parent, TClass cls) {
  return cls ? AddClass(parent, cls->ClassName()) : nullptr;
}

THostClass* TCompileTimeImporter::AddClass(THostClass* parent, std::string_view name) {
  // A class already known is answered as it is: parent is ignored then, and a second import adds
  // to the same class.
  if (THostClass* c = FindClass(Upper(name))) return c;
  return owner_.compiler_.AddClass(name, parent);
}

void TCompileTimeImporter::RegisterProperty(THostClass* cls, std::string_view name, std::string_view typeText,
                                            uint8_t access) {
  owner_.compiler_.AddProperty(cls, name, typeText, access);
}

bool TCompileTimeImporter::RegisterMethod(THostClass* cls, std::string_view declaration) {
  // Accepts the null that AddClass answers for a missing class, so a plugin can pass its result on
  // unchecked.
  if (!cls) return false;
  std::string_view d = TrimView(declaration);
  // Methods carry the number 0: the run-time importer finds them by class
  // and name.
  if (!StartsWithWord(d, "constructor")) return owner_.compiler_.AddMethod(cls, d, 0);
  // "constructor Create(A: T);" is a function answering the class.
  std::string_view rest = TrimView(d.substr(11));
  while (!rest.empty() && (rest.back() == ';' || static_cast<unsigned char>(rest.back()) <= ' ')) rest.remove_suffix(1);
  // For a class named TFoo, "constructor Create(A: Integer);" becomes "function Create(A:
  // Integer): TFoo;". The closing semicolon had to go first, because the result type follows the
  // parameters.
  std::string header = "function " + std::string(rest) + ": " + cls->Name + ";";
  return owner_.compiler_.AddMethod(cls, header, 0, true);
}

const TType* TCompileTimeImporter::FindType(std::string_view name) const { return owner_.compiler_.FindType(name); }

bool TCompileTimeImporter::AddType(std::string_view name, std::string_view declaration) {
  return owner_.compiler_.AddType(name, declaration);
}

bool TCompileTimeImporter::AddConstant(std::string_view name, std::string_view typeName, const TConstValue& value) {
  return owner_.compiler_.AddConstant(name, typeName, value);
}

bool TCompileTimeImporter::AddUsedVariable(std::string_view name, std::string_view typeName) {
  // AddVariable answers an index, and a negative one means that the variable was refused.
  return owner_.compiler_.AddVariable(name, typeName) >= 0;
}

bool TCompileTimeImporter::AddNative(std::string_view declaration, TNativeProc proc) {
  // Goes through the owner and not straight to the compiler, so that the declaration's number and
  // the procedure's place in natives_ are given out together.
  return owner_.AddFunction(declaration, std::move(proc));
}

// ---------------------------------------------------------------------------
// Run time

void TRuntimeClass::RegisterPropertyHelper(TPropReadProc read, TPropWriteProc write, std::string_view name) {
  // A second registration under the same name replaces the first. Bind looks a helper up once and
  // keeps the result, a miss included, so helpers have to be registered before the property is
  // first used.
  helpers_[Upper(name)] = THelper{std::move(read), std::move(write)};
}

// CallNative remembers its lookup in the same way, so methods too must be registered before their
// first call.
void TRuntimeClass::RegisterMethod(TNativeProc proc, std::string_view name) { methods_[Upper(name)] = std::move(proc); }

TRuntimeClass* TRuntimeImporter::FindClass(std::string_view upperName) {
  auto it = classes_.find(Upper(upperName));
  return it == classes_.end() ? nullptr : it->second.get();
}

TRuntimeClass* TRuntimeImporter::AddClass(TClass cls) {
  if (!cls) return nullptr;
  const TRuntimeClass* parent = nullptr;
  // Walks up the host class's ancestors to the nearest one already imported; those in between that
  // were not imported are skipped.
  for (TClass p = cls->ClassParent(); p && !parent; p = p->ClassParent()) parent = FindClass(p->ClassName());
  TRuntimeClass* c = AddClass(cls->ClassName(), parent);
  // A class first added by name alone gets its host class here, and from then on ParentOf follows
  // the host ancestors for it.
  if (!c->class_) c->class_ = cls;
  return c;
}

TRuntimeClass* TRuntimeImporter::AddClass(std::string_view name, const TRuntimeClass* parent) {
  std::string u = Upper(name);
  auto& slot = classes_[u];
  // Only a new class gets a parent and empties the caches: it may now answer for names that were
  // bound elsewhere or cached as missing. For an existing class parent is ignored.
  if (!slot) {
    slot = std::make_unique<TRuntimeClass>();
    slot->name_ = u;
    slot->parent_ = parent;
    ForgetBindings();
    methods_.clear();
  }
  return slot.get();
}

void TRuntimeImporter::Clear() {
  // The caches hold addresses of entries inside these classes, so they must be emptied together
  // with them.
  classes_.clear();
  ForgetBindings();
  methods_.clear();
}

void TRuntimeImporter::ForgetBindings() {
  // The recent slots point into bindings_, so neither may be cleared without the other.
  bindings_.clear();
  recent_.fill({});
}

const TRuntimeClass* TRuntimeImporter::ParentOf(const TRuntimeClass* rc) {
  // The nearest imported ancestor now, which may have been imported after
  // its class; a class known by name only has the parent it was added with.
  if (rc->class_)
    for (TClass p = rc->class_->ClassParent(); p; p = p->ClassParent())
      if (const TRuntimeClass* found = FindClass(p->ClassName())) return found;
  return rc->parent_;
}

// Finds name in the given map (helpers or methods) of the class or its nearest ancestor that has
// it. The first pass follows the parents the script was told of; the second goes by the run-time
// parents, which can include classes the script's line lacks. Null when neither has it.
template <class TMap>
const typename TMap::mapped_type* TRuntimeImporter::Lookup(const THostClass* cls, const std::string& name,
                                                           TMap TRuntimeClass::*map) {
  // The class's line as scripts know it, then as the run-time classes do.
  const TRuntimeClass* last = nullptr;
  for (const THostClass* c = cls; c; c = c->Parent)
    if (const TRuntimeClass* rc = FindClass(c->Name)) {
      auto it = (rc->*map).find(name);
      if (it != (rc->*map).end()) return &it->second;
      // Set once, so despite the walk going upward it stays the most derived class known at run
      // time, and the second pass climbs from there.
      if (!last) last = rc;
    }
  for (const TRuntimeClass* rc = last ? ParentOf(last) : nullptr; rc; rc = ParentOf(rc)) {
    auto it = (rc->*map).find(name);
    if (it != (rc->*map).end()) return &it->second;
  }
  return nullptr;
}

TRuntimeImporter::TBinding& TRuntimeImporter::Bind(const THostProperty& p) {
  // A run meets the same few properties again and again: the slot of the
  // property's address answers without the map (map nodes never move).
  TRecent& slot = recent_[(reinterpret_cast<uintptr_t>(&p) / alignof(THostProperty)) % recent_.size()];
  // The full address is compared, so two properties that share a slot only push each other out and
  // are found again in bindings_. As addresses are the keys, a host property must outlive its
  // binding.
  if (slot.Prop == &p) return *slot.Binding;
  auto it = bindings_.find(&p);
  if (it != bindings_.end()) {
    slot = {&p, &it->second};
    return it->second;
  }
  TBinding& b = bindings_[&p];
  slot = {&p, &b};
  // Null here sends reads and writes of this property to the published properties.
  b.Helper = Lookup(p.Of, Upper(p.Name), &TRuntimeClass::helpers_);
  // The names given to the hook: property Bar of class TFoo reads as "class:TFoo|Bar" and writes
  // as "class:TFoo|Bar@". A property without a class goes under TOBJECT.
  std::string cls = p.Of ? p.Of->Name : std::string("TOBJECT");
  b.ReadProc = {"class:" + cls + "|" + p.Name, false};
  b.WriteProc = {"class:" + cls + "|" + p.Name + "@", true};
  return b;
}

const TPropInfo* TRuntimeImporter::Published(TBinding& b, const THostProperty& p, qv::TObject* obj) {
  TClass cls = obj->ClassType();
  // Remembers one class per binding, with a miss kept as null, so objects of the same class in a
  // row cost one search. An object of another class replaces the entry.
  if (cls == b.LastClass) return b.Info;
  const TPropInfo* info = cls->FindProp(p.Name);
  // The hook is asked only when the class itself publishes no property of that name.
  if (!info && OnFindPropInfo) info = OnFindPropInfo(cls, p.Name);
  b.LastClass = cls;
  b.Info = info;
  return info;
}

bool TRuntimeImporter::ReadProperty(const THostProperty& p, void* obj, const std::vector<TValue>& idx, TValue& out) {
  TBinding& b = Bind(p);
  auto* o = static_cast<qv::TObject*>(obj);
  if (b.Helper) {
    // A registered helper settles the matter: one without a read procedure makes the property
    // unreadable, even if the class publishes it.
    if (!b.Helper->Read) return false;
    b.Helper->Read(o, idx, out);
    return true;
  }
  // Published properties take no index; an indexed property works only through a helper.
  if (!idx.empty()) return false;
  const TPropInfo* info = Published(b, p, o);
  if (!info) return false;
  bool ok = ReadPublished(o, *info, p.Type, out);
  // The hook runs after the default read and is handed its result. When it clears UseDefault the
  // read counts as done, even if ReadPublished found no conversion.
  if (HelperWanted()) {
    TPropertyAccess a{b.ReadProc, b.LastClass, *info, 1, o, out, p.Type};
    OnPropertyHelper(a);
    if (!a.UseDefault) return true;
  }
  return ok;
}

bool TRuntimeImporter::WriteProperty(const THostProperty& p, void* obj, const std::vector<TValue>& idx,
                                     const TValue& v) {
  TBinding& b = Bind(p);
  auto* o = static_cast<qv::TObject*>(obj);
  // As for reading, a helper without a write procedure refuses the write and does not fall back on
  // the published property.
  if (b.Helper) {
    if (!b.Helper->Write) return false;
    b.Helper->Write(o, idx, v);
    return true;
  }
  if (!idx.empty()) return false;
  const TPropInfo* info = Published(b, p, o);
  if (!info) return false;
  bool ok = WritePublished(o, *info, p.Type, v);
  if (HelperWanted()) {
    // v is const, so the hook gets a copy to work on. The default write has already run by then:
    // the hook follows it and cannot hold it back.
    TValue value = v;
    TPropertyAccess a{b.WriteProc, b.LastClass, *info, 2, o, value, p.Type};
    OnPropertyHelper(a);
    if (!a.UseDefault) return true;
  }
  return ok;
}

bool TRuntimeImporter::CallNative(TNativeCall& call) {
  const TNativeRoutine& r = call.Routine;
  if (r.Of) {
    auto it = methods_.find(&r);
    // A method that is not found is stored as null, so later calls through the same routine fail
    // without searching the class line again.
    if (it == methods_.end()) it = methods_.emplace(&r, Lookup(r.Of, Upper(r.Name), &TRuntimeClass::methods_)).first;
    if (!it->second) return false;
    (*it->second)(call);
    return true;
  }
  // A plain function is found by its number, which is its index in the list filled by AddFunction.
  // The range check covers a negative number as well as one past the end.
  if (!natives_ || r.Id < 0 || static_cast<size_t>(r.Id) >= natives_->size()) return false;
  (*natives_)[size_t(r.Id)](call);
  return true;
}

// ---------------------------------------------------------------------------
// The compiler-executor

namespace {

// Published whole, so that a reader never sees half of a change.
std::atomic<std::shared_ptr<const TScriptSettings>>& CurrentScriptSettings() {
  // Starts with default settings, so a load before the first SetScriptSettings still finds an
  // object to copy.
  static std::atomic<std::shared_ptr<const TScriptSettings>> current{std::make_shared<const TScriptSettings>()};
  return current;
}

}  // namespace

// The shared pointer returned by load lives until the copy is made, so settings replaced by
// another thread meanwhile are not freed under it.
TScriptSettings ScriptSettings() { return *CurrentScriptSettings().load(); }

void SetScriptSettings(TScriptSettings settings) {
  CurrentScriptSettings().store(std::make_shared<const TScriptSettings>(std::move(settings)));
}

TCompilerExecutor::TCompilerExecutor() : TCompilerExecutor(ScriptSettings().Limits) {}

TCompilerExecutor::TCompilerExecutor(const TScriptLimits& limits) : exec_(limits) {
  // The hooks capture this, so the object must stay at its address for as long as exec_ can call
  // them. OnExecute is tested at each call and may be set or cleared later.
  exec_.OnExecute = [this](TExecutor&) {
    if (OnExecute) OnExecute(*this);
  };
  // A list the script made keeps no object freed during a run for the next.
  exec_.OnForgetFreed = [](void* obj, const TFreedObjects& freed) {
    // The pointer must be that of a TObject, as the cast from void* cannot check it. In a string
    // list only the reference to the freed object is dropped; the string stays.
    if (auto* list = dynamic_cast<TStrings*>(static_cast<qv::TObject*>(obj)))
      for (int i = 0; i < list->Count(); ++i)
        if (freed.Contains(list->GetObject(i))) list->PutObject(i, nullptr);
  };
}

TCompilerExecutor::~TCompilerExecutor() = default;

void TCompilerExecutor::AddPlugin(std::unique_ptr<TScriptPlugin> plugin) {
  // The executor owns the plugin from here on. Plugins are asked to import in the order they were
  // added, so one that builds on another's classes has to come after it.
  if (!plugin) return;
  plugin->owner_ = this;
  plugins_.push_back(std::move(plugin));
}

bool TCompilerExecutor::AddFunction(std::string_view declaration, TNativeProc proc) {
  // The number is the index the procedure is about to get: 0 for the first, 1 for the second. It
  // is stored only after the compiler accepted the declaration, otherwise later numbers would
  // point at the wrong procedure.
  if (compiler_.AddNative(declaration, static_cast<int32_t>(natives_.size())) < 0) return false;
  natives_.push_back(std::move(proc));
  return true;
}

bool TCompilerExecutor::Compile(std::string_view script) {
  messages_.clear();
  notes_.clear();
  // Declarations are made afresh for every script: the program loaded
  // before goes first, since its host bindings go with them.
  exec_.Clear();
  // The run-time importer must be cleared along with the compiler, as its bindings are keyed by
  // the addresses of host properties and routines from the previous script.
  compiler_.Clear();
  natives_.clear();
  runtime_.Clear();
  TCompileTimeImporter importer(*this);
  // Declarations have to be complete before the script is compiled: the plugins' first, then those
  // of the hook, which can build on them.
  for (auto& p : plugins_) p->CompileImport(importer);
  if (OnCompImport) OnCompImport(*this, importer);
  if (OnCompile) OnCompile(*this);
  TCompileResult r = compiler_.Compile(script);
  notes_ = std::move(r.Notes);
  // On failure the method ends with no program loaded, the previous one having been cleared above.
  // Notes are kept either way, messages only here.
  if (!r.Ok()) {
    messages_ = std::move(r.Messages);
    return false;
  }
  // The run-time side is registered only for a script that compiled, and before Load, so that the
  // host is in place when the program arrives.
  for (auto& p : plugins_) p->ExecImport(runtime_);
  if (OnExecImport) OnExecImport(*this, runtime_);
  runtime_.SetNatives(&natives_);
  exec_.SetHost(&runtime_);
  exec_.Load(r.Program);
  return true;
}

bool TCompilerExecutor::Execute() { return exec_.RunMain(); }

TClassesPlugin* FindClassesPlugin(const TCompilerExecutor& ce) {
  // The first classes plugin in the order of adding wins; the pointer stays owned by the executor,
  // and null means there is none.
  for (const auto& p : ce.Plugins())
    if (auto* c = dynamic_cast<TClassesPlugin*>(p.get())) return c;
  return nullptr;
}

// Works on the loaded program's globals, so it belongs after a successful Compile and has to be
// repeated after the next one. False without an owner, for an unknown name, or for a global that
// does not hold an object.
bool TClassesPlugin::SetVariantToClass(std::string_view name, qv::TObject* obj) {
  if (!Owner()) return false;
  TExecutor& x = Owner()->Exec();
  int32_t g = x.GlobalIndex(name);
  if (g < 0 || x.GlobalKind(g) != TVarKind::Object) return false;
  return x.SetObject(g, obj);
}

}  // namespace qv::script
