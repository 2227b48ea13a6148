// The script executor's host bridge: the properties and routines of host
// objects, reached through IScriptHost and the executor's hooks, and the
// objects a script creates (its exceptions, the host's constructors) and
// frees.
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "script/engine/executor_impl.h"
#include "script/engine/sameident.h"

namespace qv::script {

namespace {

// The engine's own object (an exception) where the host expects one of its
// objects: a cast re-typed it.
constexpr const char* kNotHostObject = "Invalid class typecast";

}  // namespace

// ---- Properties ----

// The object a property is read from or written to. An object variable
// is read where it lies: most properties are reached through one.
void* TExecutor::TImpl::ObjectOf(const TNode* k) {
  // The pointer is returned straight from the slot, without filling a TValue. A RefLocal slot
  // holds in P the address of the caller's value, so it takes one more step than a Local. Nodes of
  // other codes are evaluated below.
  if (k->Type && k->Type->Base == TBaseType::Class) {
    switch (k->Code) {
      case TCode::Local: return Frame[k->Slot].P;
      case TCode::Global: return X.globals_[size_t(k->Slot)].P;
      case TCode::RefLocal: return static_cast<const TValue*>(Frame[k->Slot].P)->P;
      default: break;
    }
  }
  TValue obj;
  Eval(k, obj);
  return obj.P;
}

void TExecutor::TImpl::ReadProp(const THostProperty& prop, void* obj, const std::vector<TValue>& idx, TValue& out) {
  // The order matters: nil and freed pointers raise first, then the engine's own exceptions
  // answer, then the hook may take the read, and the host is asked last.
  if (!obj) Raise("Object is nil (reading " + prop.Name + ")");
  CheckLive(obj, "reading ", prop.Name);
  if (!X.own_.empty() && X.own_.count(obj)) {
    if (!SameIdent(prop.Name, "Message")) Raise(kNotHostObject);
    // own_ holds TScriptObject pointers, so the void pointer is cast back to that type before it
    // goes down to TExceptionObject.
    out.SetText(static_cast<TExceptionObject*>(static_cast<TScriptObject*>(obj))->Message);
    return;
  }
  if (X.OnProperty && CallHook(prop, 1, obj, out)) return;
  if (!Host) Raise(prop.Name, true);
  bool ok;
  // A C++ exception from the host becomes a script error. Raise does not return, so ok is set
  // wherever it is tested.
  try {
    ok = Host->ReadProperty(prop, obj, idx, out);
  } catch (const std::exception& e) {
    Raise(e.what());
  }
  if (!ok) Raise(prop.Name, true);
}

void TExecutor::TImpl::WriteProp(const THostProperty& prop, void* obj, const std::vector<TValue>& idx,
                                 const TValue& v) {
  if (!obj) Raise("Object is nil (writing " + prop.Name + ")");
  CheckLive(obj, "writing ", prop.Name);
  // The value is checked as well as the target, so that a freed object does not reach the host by
  // being assigned.
  if (prop.Type && prop.Type->Base == TBaseType::Class) CheckLive(v.P, "written to ", prop.Name);
  if (!X.own_.empty() && X.own_.count(obj)) {
    if (!SameIdent(prop.Name, "Message")) Raise(kNotHostObject);
    static_cast<TExceptionObject*>(static_cast<TScriptObject*>(obj))->Message = v.Text();
    return;
  }
  if (!X.own_.empty() && prop.Type && prop.Type->Base == TBaseType::Class && X.own_.count(v.P))
    Raise(kNotHostObject);
  if (X.OnProperty) {
    // The hook may change the value it gets. When it returns false, the host is still given the
    // unchanged v.
    TValue copy = v;
    if (CallHook(prop, 2, obj, copy)) return;
  }
  if (!Host) Raise(prop.Name, true);
  bool ok;
  try {
    ok = Host->WriteProperty(prop, obj, idx, v);
  } catch (const std::exception& e) {
    Raise(e.what());
  }
  if (!ok) Raise(prop.Name, true);
}

bool TExecutor::TImpl::CallHook(const THostProperty& prop, int dir, void* obj, TValue& v) {
  try {
    // dir is 1 for a read and 2 for a write; true means the hook dealt with the property and the
    // host is not asked.
    return X.OnProperty(prop, dir, obj, v);
  } catch (const std::exception& e) {
    Raise(e.what());
  }
}

// ---- Calls ----

void TExecutor::TImpl::CallNative(const TNode* n, TValue& out) {
  const TNativeRoutine& r = P.Natives[size_t(n->Slot)];
  TNativeCall call(r, X);
  size_t first = 0;
  TValue self;
  // A method's object is kid 0 and its arguments follow, so parameter 2 of a method is kid 3.
  if (r.Of) {
    Eval(n->Kids[0], self);
    call.Self = self.P;
    first = 1;
  }
  // An argument may itself call a native, so each nesting level has a scratch of its own. Scratch
  // holds pointers, which keeps the reference below valid when a nested call adds a level.
  if (Scratch.size() <= NativeDepth) Scratch.push_back(std::make_unique<TScratch>());
  TScratch& scratch = *Scratch[NativeDepth];
  struct TDepth {
    size_t& d;
    explicit TDepth(size_t& x) : d(x) { ++d; }
    ~TDepth() { --d; }
  } depth(NativeDepth);
  std::vector<TValue>& vals = scratch.Vals;
  // This has to come before the loop: call.Args takes addresses of these elements, and a later
  // resize would move them.
  if (vals.size() < r.Params.size()) vals.resize(r.Params.size());
  call.Args.swap(scratch.Args);
  call.Args.clear();
  struct TGiveBack {
    std::vector<TValue*>& from;
    std::vector<TValue*>& to;
    ~TGiveBack() { to.swap(from); }
  } giveBack{call.Args, scratch.Args};
  std::vector<std::shared_ptr<TValues>> keep;
  std::vector<size_t> charArgs;
  // A const argument (and any of the language's own routines, which
  // change none but their var arguments) is read where it lies.
  bool byPlace = r.Id < 0 && r.Id > -1000;
  for (size_t i = 0; i < r.Params.size(); ++i) {
    const TNode* a = n->Kids[first + i];
    TValue* p = nullptr;
    if (r.Params[i].Kind == TParamKind::Var) {
      p = Place(a, &keep);
      // A var argument without an address, such as a string's character or a property, is passed
      // as a copy and stored back after the call.
      if (!p) {
        Eval(a, vals[i]);
        charArgs.push_back(i);
      }
    } else if ((byPlace || r.Params[i].Kind == TParamKind::Const) &&
               (a->Code == TCode::Global || a->Code == TCode::Local || a->Code == TCode::RefLocal)) {
      p = Place(a, nullptr);
    } else {
      Eval(a, vals[i]);
    }
    call.Args.push_back(p ? p : &vals[i]);
  }
  if (r.Result) InitValue(call.Result, r.Result);
  // When Standard returns false, the call goes on to the branches below.
  if (r.Id < 0 && r.Id > -1000 && Standard(r, call)) {
  } else if (r.Id == kExceptionCreateId) {
    // Charged before the allocation, so that exceeding the limit leaves no object behind.
    ChargeRunMemory(sizeof(TExceptionObject) + call.Args[0]->S.size());
    auto* e = new TExceptionObject(call.Str(0));
    X.created_.emplace(static_cast<TScriptObject*>(e), [](void* p) { delete static_cast<TScriptObject*>(p); });
    X.own_.insert(static_cast<TScriptObject*>(e));
    call.Result.P = static_cast<TScriptObject*>(e);
  } else if (r.Of && SameIdent(r.Name, "Free")) {
    Free(call.Self);
    CheckFreedMemory();
  } else {
    CheckLive(call.Self, "calling ", r.Name);
    for (size_t i = 0; i < r.Params.size(); ++i)
      if (r.Params[i].Type->Base == TBaseType::Class) CheckLive(call.Args[i]->P, "passed to ", r.Name);
    if (!Host) Raise(r.Name, true);
    // An exception re-typed by a cast is no object of the host's.
    if (!X.own_.empty()) {
      if (X.own_.count(call.Self)) Raise(kNotHostObject);
      for (size_t i = 0; i < r.Params.size(); ++i)
        if (r.Params[i].Type->Base == TBaseType::Class && X.own_.count(call.Args[i]->P)) Raise(kNotHostObject);
    }
    bool ok;
    try {
      ok = Host->CallNative(call);
    } catch (const std::exception& e) {
      Raise(e.what());
    }
    if (!ok) Raise(r.Name, true);
    // Registering the object with its deleter is what lets Free accept it later.
    if (r.Constructor && call.Deleter && call.Result.P) X.created_.emplace(call.Result.P, call.Deleter);
    CheckFreedMemory();
  }
  for (size_t i : charArgs) Store(n->Kids[first + i], vals[i]);
  if (r.Result) {
    if (r.Result->Base == TBaseType::Record || r.Result->Base == TBaseType::Array) out.A = std::move(call.Result.A);
    else if (r.Result->Base == TBaseType::String) out.S.swap(call.Result.S);
    else CopyValue(out, call.Result, r.Result);
  }
}

void TExecutor::TImpl::Free(void* obj) {
  if (!obj) return;  // Free of nil does nothing, as in Pascal
  auto it = X.created_.find(obj);
  if (it == X.created_.end()) Raise("Cannot free an object the script did not create or freed already");
  // The entry is erased before the deleter runs, so a destructor that comes back here finds the
  // object gone instead of deleting it twice.
  auto del = std::move(it->second);
  X.created_.erase(it);
  X.own_.erase(obj);
  if (del) del(obj);
}

}  // namespace qv::script
