#include "script/engine/executor.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <time.h>

#include "base/text/format.h"
#include "script/engine/compare.h"
#include "script/engine/sameident.h"
#include "script/engine/compiler.h"
#include "script/engine/numbers.h"

namespace qv::script {

// ---- Values ----

TRunMemory*& CurrentRunMemory() {
  thread_local TRunMemory* current = nullptr;
  return current;
}

namespace {

// The deadline of the run going on in this thread.
const std::chrono::steady_clock::time_point*& RunDeadlineOfThread() {
  thread_local const std::chrono::steady_clock::time_point* current = nullptr;
  return current;
}

}  // namespace

bool CurrentRunDeadline(std::chrono::steady_clock::time_point& deadline) {
  const std::chrono::steady_clock::time_point* d = RunDeadlineOfThread();
  if (!d) return false;
  deadline = *d;
  return true;
}

namespace {

// The engine's own object (an exception) where the host expects one of its
// objects: a cast re-typed it.
constexpr const char* kNotHostObject = "Invalid class typecast";

// A limit crossed: not a std::exception, so no handler of the script (and
// none of the executor's own that turn host exceptions into script errors)
// takes it; only the run's outermost frame does.
struct ELimit {
  std::string Text;
};

// A script exception: raised by the script, by a native or by the runtime.
struct ERaise {
  std::string Text;
  void* Obj = nullptr;
  bool CannotImport = false;
};

[[noreturn]] void MemoryLimitExceeded(int64_t limit) {
  throw ELimit{"Script stopped: memory limit of " + MemoryLimitText(limit) + " exceeded"};
}

}  // namespace

std::string MemoryLimitText(int64_t bytes) {
  return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
}

void ChargeRunMemory(size_t n) {
  TRunMemory* m = CurrentRunMemory();
  if (!m) return;
  int64_t used = m->Used + static_cast<int64_t>(n);
  if (used > m->Limit) MemoryLimitExceeded(m->Limit);
  m->Used = used;
  if (used > m->Peak) m->Peak = used;
}

void InitValue(TValue& v, const TType* t) {
  switch (t->Base) {
    case TBaseType::Set: v.S.assign(32, '\0'); break;
    case TBaseType::Record: {
      v.A = std::allocate_shared<TValues>(TRunAlloc<TValues>(), t->Fields.size());
      for (size_t i = 0; i < t->Fields.size(); ++i) InitValue((*v.A)[i], t->Fields[i].Type);
      break;
    }
    case TBaseType::Array: {
      uint64_t count = static_cast<uint64_t>(t->High) - static_cast<uint64_t>(t->Low) + 1;
      // An array too large for any budget (Int64 indexes) fails at once.
      if (count == 0 || count > (uint64_t(1) << 40)) throw std::length_error("Array too large");
      size_t n = static_cast<size_t>(count);
      v.A = std::allocate_shared<TValues>(TRunAlloc<TValues>(), n);
      for (auto& e : *v.A) InitValue(e, t->Elem);
      break;
    }
    default: break;
  }
}

void CopyValue(TValue& dst, const TValue& src, const TType* t) {
  if (&dst == &src) return;
  switch (t->Base) {
    case TBaseType::Record:
    case TBaseType::Array: {
      if (!src.A) return;
      if (!dst.A || dst.A->size() != src.A->size()) {
        dst.A = std::allocate_shared<TValues>(TRunAlloc<TValues>(), src.A->size());
        if (t->Base == TBaseType::Record)
          for (size_t i = 0; i < t->Fields.size(); ++i) InitValue((*dst.A)[i], t->Fields[i].Type);
        else
          for (auto& e : *dst.A) InitValue(e, t->Elem);
      }
      if (dst.A == src.A) return;
      for (size_t i = 0; i < src.A->size(); ++i)
        CopyValue((*dst.A)[i], (*src.A)[i], t->Base == TBaseType::Record ? t->Fields[i].Type : t->Elem);
      return;
    }
    case TBaseType::String:
    case TBaseType::Set: dst.S = src.S; return;
    case TBaseType::DynArray: dst.A = src.A; return;
    case TBaseType::Class:
    case TBaseType::Nil: dst.P = src.P; return;
    case TBaseType::Float: dst.F = src.F; return;
    case TBaseType::Variant:
      dst.VType = src.VType;
      dst.I = src.I;
      dst.F = src.F;
      dst.S = src.S;
      return;
    default: dst.I = src.I; return;
  }
}

// ---- Limits from the settings ----

TScriptLimits ReadScriptLimits(const std::function<std::string(std::string_view key)>& value) {
  TScriptLimits l;
  auto num = [&](const char* key, int64_t& out, int64_t scale) {
    std::string s = value(key);
    if (s.empty()) return;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    while (end && *end == ' ') ++end;
    if (!end || *end != '\0' || v <= 0 || v > (INT64_MAX / scale)) return;
    out = v * scale;
  };
  int64_t steps = static_cast<int64_t>(l.Steps), depth = l.CallDepth;
  num("TimeLimitMs", l.TimeMs, 1);
  num("StepLimit", steps, 1);
  num("MemoryLimitMB", l.MemoryBytes, 1 << 20);
  num("CallDepthLimit", depth, 1);
  l.Steps = static_cast<uint64_t>(steps);
  l.CallDepth = static_cast<int32_t>(std::min<int64_t>(depth, 1 << 20));
  return l;
}

// ---- The interpreter ----

namespace {

enum class TFlow : uint8_t { Normal, Break, Continue, Exit, Goto };

// Installs a run's memory budget in this thread and puts back the one found.
struct TMemoryScope {
  TRunMemory* saved;
  explicit TMemoryScope(TRunMemory* m) : saved(CurrentRunMemory()) { CurrentRunMemory() = m; }
  ~TMemoryScope() { CurrentRunMemory() = saved; }
};

class TExceptionObject : public TScriptObject {
 public:
  explicit TExceptionObject(std::string msg) : Message(std::move(msg)) {}
  std::string Message;
};

int StrOrder(const TStr& a, const TStr& b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// An IEEE value's text as the foundation writes it (15 significant digits),
// with the given decimal separator.
std::string FloatText(double d, char sep) {
  std::string s = qv::FloatToStr(d);
  if (sep != '.')
    for (char& c : s)
      if (c == '.') c = sep;
  return s;
}

}  // namespace

struct TExecutor::TImpl {
  TExecutor& X;
  const TCompiledProgram& P;
  IScriptHost* Host;
  // The running routine and its frame.
  int32_t Routine = 0;
  TValue* Frame = nullptr;
  const TNode* Cur = nullptr;  // the statement being executed
  int32_t Depth = 0;
  int32_t GotoLabel = -1;
  uint64_t Steps = 0, StepLimit = 0;
  std::chrono::steady_clock::time_point Deadline;
  int64_t TimeMs = 0;
  uintptr_t StackLow = 0;  // a call below this address ends the run
  // Exceptions being handled, innermost last, for a bare `raise`.
  std::vector<ERaise> Handling;
  // Objects freed during the run (the outermost run's keeper).
  const TFreedObjects* Freed = nullptr;
  // The place of the error, taken where the error first appears.
  bool HavePlace = false;
  int32_t ErrRoutine = 0;
  const TNode* ErrNode = nullptr;

  TImpl(TExecutor& x, const TCompiledProgram& p) : X(x), P(p), Host(x.host_) {}

  [[noreturn]] void Raise(std::string text, bool cannotImport = false) {
    throw ERaise{std::move(text), nullptr, cannotImport};
  }

  // An object the script still holds after it was freed: an error at the
  // statement that uses it, never a call into freed memory.
  bool IsFreed(const void* obj) const { return obj && Freed->Contains(obj); }
  void CheckLive(const void* obj, const char* use, const std::string& name) {
    if (IsFreed(obj)) [[unlikely]]
      Raise(std::string("Object was freed already (") + use + name + ")");
  }
  // Freed objects keep their memory until the run ends: it counts against
  // the run's memory limit as the run's own values do.
  void CheckFreedMemory() {
    if (static_cast<int64_t>(Freed->Bytes()) > X.memory_.Limit) [[unlikely]]
      MemoryLimitExceeded(X.memory_.Limit);
  }

  void NotePlace() {
    if (HavePlace) return;
    HavePlace = true;
    ErrRoutine = Routine;
    ErrNode = Cur;
  }

  // ---- Steps, time and stack ----

  void Step(const TNode* n) {
    Cur = n;
    if (++Steps > StepLimit || (Steps & 4095) == 0 || X.OnLine) [[unlikely]]
      SlowStep(n);
  }

  // The time limit counts in milliseconds: the coarse monotonic clock (the
  // steady clock's own, read without asking the hardware) is precise enough
  // and costs a run next to nothing.
  static std::chrono::steady_clock::time_point CoarseNow() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::chrono::steady_clock::time_point(std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec));
  }

  [[gnu::noinline]] void SlowStep(const TNode* n) {
    if (Steps > StepLimit)
      throw ELimit{"Script stopped: step limit of " + std::to_string(StepLimit) + " statements exceeded"};
    if ((Steps & 4095) == 0 && CoarseNow() >= Deadline)
      throw ELimit{"Script stopped: time limit of " + std::to_string(TimeMs) + " ms exceeded"};
    if (X.OnLine) {
      try {
        X.OnLine(X, n->At.Row);
      } catch (const std::exception& e) {
        Raise(e.what());
      }
    }
  }

  void CheckStack() {
    // Deep recursion of a script with deep expressions could exhaust the
    // thread's stack below the call depth limit: keep a margin.
    uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (here < StackLow) CallDepthExceeded();
  }

  [[noreturn]] void CallDepthExceeded() {
    throw ELimit{"Script stopped: call depth limit of " + std::to_string(X.limits_.CallDepth) + " exceeded"};
  }

  // ---- Places ----

  // The address of an addressable place (Global, Local, RefLocal, Field,
  // ArrayItem, DynItem); null for others. keep holds dynamic arrays the
  // address lies in, so that it stays valid while they are replaced.
  TValue* Place(const TNode* n, std::vector<std::shared_ptr<TValues>>* keep) {
    switch (n->Code) {
      case TCode::Global: return &X.globals_[size_t(n->Slot)];
      case TCode::Local: return &Frame[n->Slot];
      case TCode::RefLocal: return static_cast<TValue*>(Frame[n->Slot].P);
      case TCode::Field: {
        TValue* base = Place(n->Kids[0], keep);
        if (!base) return nullptr;
        if (!base->A || size_t(n->Slot) >= base->A->size()) Raise("Record not set up");
        return &(*base->A)[size_t(n->Slot)];
      }
      case TCode::ArrayItem: {
        TValue ix;
        Eval(n->Kids[1], ix);
        TValue* base = Place(n->Kids[0], keep);
        if (!base) return nullptr;
        int64_t i = ix.I - n->I;
        if (!base->A || i < 0 || static_cast<uint64_t>(i) >= base->A->size()) Raise("Index out of range");
        return &(*base->A)[size_t(i)];
      }
      case TCode::DynItem: {
        TValue ix;
        Eval(n->Kids[1], ix);
        TValue tmp;
        const TValue& base = Ref(n->Kids[0], tmp);
        if (!base.A || ix.I < 0 || static_cast<uint64_t>(ix.I) >= base.A->size()) Raise("Index out of range");
        if (keep) keep->push_back(base.A);
        return &(*base.A)[size_t(ix.I)];
      }
      default: return nullptr;
    }
  }

  // A value to read: the place itself when addressable, else tmp filled.
  const TValue& Ref(const TNode* n, TValue& tmp) {
    switch (n->Code) {
      case TCode::Global: return X.globals_[size_t(n->Slot)];
      case TCode::Local: return Frame[n->Slot];
      case TCode::RefLocal: return *static_cast<const TValue*>(Frame[n->Slot].P);
      default: Eval(n, tmp); return tmp;
    }
  }

  // Stores v into the place n.
  void Store(const TNode* n, const TValue& v) {
    if (n->Code == TCode::StrChar) {
      TValue ix;
      Eval(n->Kids[1], ix);
      std::vector<std::shared_ptr<TValues>> keep;
      TValue* s = Place(n->Kids[0], &keep);
      TValue whole;
      if (!s) {
        // A string property: read, changed and written back.
        Eval(n->Kids[0], whole);
        s = &whole;
      }
      if (ix.I < 1 || static_cast<uint64_t>(ix.I) > s->S.size()) Raise("Index out of range");
      s->S[size_t(ix.I - 1)] = static_cast<char>(v.I);
      if (s == &whole) Store(n->Kids[0], whole);
      return;
    }
    if (n->Code == TCode::Prop) {
      void* obj = ObjectOf(n->Kids[0]);
      std::vector<TValue> idx(n->Kids.size() - 1);
      for (size_t i = 1; i < n->Kids.size(); ++i) Eval(n->Kids[i], idx[i - 1]);
      WriteProp(*n->Host, obj, idx, v);
      return;
    }
    std::vector<std::shared_ptr<TValues>> keep;
    TValue* p = Place(n, &keep);
    if (!p && (n->Code == TCode::Field || n->Code == TCode::ArrayItem)) {
      // A member of a record or array property: read, changed and written back.
      TValue whole;
      Eval(n->Kids[0], whole);
      size_t i = size_t(n->Slot);
      if (n->Code == TCode::ArrayItem) {
        TValue ix;
        Eval(n->Kids[1], ix);
        int64_t k = ix.I - n->I;
        if (!whole.A || k < 0 || static_cast<uint64_t>(k) >= whole.A->size()) Raise("Index out of range");
        i = size_t(k);
      }
      if (!whole.A || i >= whole.A->size()) Raise("Record not set up");
      CopyValue((*whole.A)[i], v, n->Type);
      Store(n->Kids[0], whole);
      return;
    }
    if (!p) Raise("Invalid assignment");
    CopyValue(*p, v, n->Type);
  }

  // ---- Properties ----

  // The object a property is read from or written to. An object variable
  // is read where it lies: most properties are reached through one.
  void* ObjectOf(const TNode* k) {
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

  void ReadProp(const THostProperty& prop, void* obj, const std::vector<TValue>& idx, TValue& out) {
    if (!obj) Raise("Object is nil (reading " + prop.Name + ")");
    CheckLive(obj, "reading ", prop.Name);
    if (!X.own_.empty() && X.own_.count(obj)) {
      if (!SameIdent(prop.Name, "Message")) Raise(kNotHostObject);
      out.SetText(static_cast<TExceptionObject*>(static_cast<TScriptObject*>(obj))->Message);
      return;
    }
    if (X.OnProperty && CallHook(prop, 1, obj, out)) return;
    if (!Host) Raise(prop.Name, true);
    bool ok;
    try {
      ok = Host->ReadProperty(prop, obj, idx, out);
    } catch (const std::exception& e) {
      Raise(e.what());
    }
    if (!ok) Raise(prop.Name, true);
  }

  void WriteProp(const THostProperty& prop, void* obj, const std::vector<TValue>& idx, const TValue& v) {
    if (!obj) Raise("Object is nil (writing " + prop.Name + ")");
    CheckLive(obj, "writing ", prop.Name);
    if (prop.Type && prop.Type->Base == TBaseType::Class) CheckLive(v.P, "written to ", prop.Name);
    if (!X.own_.empty() && X.own_.count(obj)) {
      if (!SameIdent(prop.Name, "Message")) Raise(kNotHostObject);
      static_cast<TExceptionObject*>(static_cast<TScriptObject*>(obj))->Message = v.Text();
      return;
    }
    if (!X.own_.empty() && prop.Type && prop.Type->Base == TBaseType::Class && X.own_.count(v.P))
      Raise(kNotHostObject);
    if (X.OnProperty) {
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

  bool CallHook(const THostProperty& prop, int dir, void* obj, TValue& v) {
    try {
      return X.OnProperty(prop, dir, obj, v);
    } catch (const std::exception& e) {
      Raise(e.what());
    }
  }

  // ---- Expressions ----

  // Integers, Booleans, characters, enumerations and fixed numbers: the
  // value in I, without a TValue for every operand.
  // Leaves without a call of their own: most operands are locals and constants.
  int64_t Operand(const TNode* k) {
    switch (k->Code) {
      case TCode::Local: return Frame[k->Slot].I;
      case TCode::ConstInt:
      case TCode::ConstFixed: return k->I;
      default: return EvalI(k);
    }
  }

  static int64_t Cut(int64_t r, const TType* t) {
    if (t->Bits == 32) return t->Signed ? static_cast<int32_t>(r) : static_cast<int64_t>(static_cast<uint32_t>(r));
    if (t->Bits == 64 || t->Bits == 0) return r;
    return WrapTo(r, t->Bits, t->Signed);
  }

  int64_t EvalI(const TNode* n) {
    switch (n->Code) {
      case TCode::ConstInt:
      case TCode::ConstFixed: return n->I;
      case TCode::Global: return X.globals_[size_t(n->Slot)].I;
      case TCode::Local: return Frame[n->Slot].I;
      case TCode::RefLocal: return static_cast<const TValue*>(Frame[n->Slot].P)->I;
      case TCode::AddInt:
      case TCode::SubInt:
      case TCode::MulInt:
      case TCode::DivInt:
      case TCode::ModInt:
      case TCode::AndInt:
      case TCode::OrInt:
      case TCode::XorInt:
      case TCode::ShlInt:
      case TCode::ShrInt: {
        int64_t a = Operand(n->Kids[0]), b = Operand(n->Kids[1]), r;
        int bits = n->Type->Bits ? n->Type->Bits : 64;
        switch (n->Code) {
          case TCode::AddInt: r = WrapAdd(a, b); break;
          case TCode::SubInt: r = WrapSub(a, b); break;
          case TCode::MulInt: r = WrapMul(a, b); break;
          case TCode::DivInt: r = b > 0 ? a / b : IntDiv(a, b); break;
          case TCode::ModInt: r = b > 0 ? a % b : IntMod(a, b); break;
          case TCode::AndInt: r = a & b; break;
          case TCode::OrInt: r = a | b; break;
          case TCode::XorInt: r = a ^ b; break;
          case TCode::ShlInt: r = IntShl(a, b, bits); break;
          default: r = IntShr(a, b, bits); break;
        }
        return Cut(r, n->Type);
      }
      case TCode::AddFixed: { int64_t a = EvalI(n->Kids[0]); return FixedAdd(a, EvalI(n->Kids[1])); }
      case TCode::SubFixed: { int64_t a = EvalI(n->Kids[0]); return FixedSub(a, EvalI(n->Kids[1])); }
      case TCode::MulFixed: { int64_t a = EvalI(n->Kids[0]); return FixedMul(a, EvalI(n->Kids[1])); }
      case TCode::DivFixed: { int64_t a = EvalI(n->Kids[0]); return FixedDiv(a, EvalI(n->Kids[1])); }
      case TCode::DivIntFixed: { int64_t a = EvalI(n->Kids[0]); return FixedDivInt(a, EvalI(n->Kids[1])); }
      case TCode::IntToFixed: return FixedFromInt(EvalI(n->Kids[0]));
      case TCode::NegFixed: return FixedNeg(EvalI(n->Kids[0]));
      case TCode::NotBool: return EvalI(n->Kids[0]) ? 0 : 1;
      case TCode::AndBool: { bool a = EvalI(n->Kids[0]) != 0; bool b = EvalI(n->Kids[1]) != 0; return a && b; }
      case TCode::OrBool: { bool a = EvalI(n->Kids[0]) != 0; bool b = EvalI(n->Kids[1]) != 0; return a || b; }
      case TCode::XorBool: { bool a = EvalI(n->Kids[0]) != 0; bool b = EvalI(n->Kids[1]) != 0; return a != b; }
      case TCode::CmpInt:
      case TCode::CmpFixed:
      case TCode::CmpBool: {
        int64_t a = Operand(n->Kids[0]);
        int64_t b = Operand(n->Kids[1]);
        switch (n->Cmp) {
          case TCmp::Eq: return a == b;
          case TCmp::Ne: return a != b;
          case TCmp::Lt: return a < b;
          case TCmp::Le: return a <= b;
          case TCmp::Gt: return a > b;
          default: return a >= b;
        }
      }
      case TCode::CmpStr: {
        TValue ta, tb;
        const TValue& a = Ref(n->Kids[0], ta);
        const TValue& b = Ref(n->Kids[1], tb);
        return CmpHolds(n->Cmp, StrOrder(a.S, b.S));
      }
      default: {
        TValue t;
        Eval(n, t);
        return t.I;
      }
    }
  }

  // IEEE numbers: the value itself, so that no operation writes the place
  // an assignment stores into before every operand has been read.
  double EvalF(const TNode* n) {
    switch (n->Code) {
      case TCode::ConstFloat: return n->F;
      case TCode::Global: return X.globals_[size_t(n->Slot)].F;
      case TCode::Local: return Frame[n->Slot].F;
      case TCode::RefLocal: return static_cast<const TValue*>(Frame[n->Slot].P)->F;
      case TCode::AddFloat: { double a = EvalF(n->Kids[0]); return a + EvalF(n->Kids[1]); }
      case TCode::SubFloat: { double a = EvalF(n->Kids[0]); return a - EvalF(n->Kids[1]); }
      case TCode::MulFloat: { double a = EvalF(n->Kids[0]); return a * EvalF(n->Kids[1]); }
      case TCode::DivFloat: { double a = EvalF(n->Kids[0]); return a / EvalF(n->Kids[1]); }
      case TCode::NegFloat: return -EvalF(n->Kids[0]);
      case TCode::IntToFloat: return static_cast<double>(EvalI(n->Kids[0]));
      case TCode::FixedToFloat: return FixedToFloat(EvalI(n->Kids[0]));
      default: {
        TValue t;
        Eval(n, t);
        return t.F;
      }
    }
  }

  static bool Scalar(const TType* t) {
    switch (t->Base) {
      case TBaseType::Integer:
      case TBaseType::Boolean:
      case TBaseType::Char:
      case TBaseType::Enum:
      case TBaseType::Fixed: return true;
      default: return false;
    }
  }

  void Eval(const TNode* n, TValue& out) {
    switch (n->Code) {
      case TCode::AddInt:
      case TCode::SubInt:
      case TCode::MulInt:
      case TCode::DivInt:
      case TCode::ModInt:
      case TCode::AndInt:
      case TCode::OrInt:
      case TCode::XorInt:
      case TCode::ShlInt:
      case TCode::ShrInt:
      case TCode::AddFixed:
      case TCode::SubFixed:
      case TCode::MulFixed:
      case TCode::DivFixed:
      case TCode::DivIntFixed:
      case TCode::CmpInt:
      case TCode::CmpFixed:
      case TCode::CmpBool:
      case TCode::CmpStr:
      case TCode::AndBool:
      case TCode::OrBool:
      case TCode::XorBool:
      case TCode::NotBool: out.I = EvalI(n); return;
      case TCode::ConstInt:
      case TCode::ConstFixed: out.I = n->I; return;
      case TCode::ConstFloat: out.F = n->F; return;
      case TCode::ConstStr:
      case TCode::ConstSet: out.S.assign(n->S.data(), n->S.size()); return;
      case TCode::ConstNil: out.P = nullptr; return;
      case TCode::Global:
      case TCode::Local:
      case TCode::RefLocal: {
        const TValue& v = Ref(n, out);
        CopyValue(out, v, n->Type);
        if ((n->Type->Base == TBaseType::Record || n->Type->Base == TBaseType::Array) && out.A == v.A) {
          out.A.reset();
          CopyValue(out, v, n->Type);
        }
        return;
      }
      case TCode::Field: {
        TValue tmp;
        const TValue* base = Place(n->Kids[0], nullptr);
        if (!base) {
          Eval(n->Kids[0], tmp);
          base = &tmp;
        }
        if (!base->A || size_t(n->Slot) >= base->A->size()) Raise("Record not set up");
        CopyValue(out, (*base->A)[size_t(n->Slot)], n->Type);
        return;
      }
      case TCode::ArrayItem: {
        TValue ix, tmp;
        Eval(n->Kids[1], ix);
        const TValue& base = Ref(n->Kids[0], tmp);
        int64_t i = ix.I - n->I;
        if (!base.A || i < 0 || static_cast<uint64_t>(i) >= base.A->size()) Raise("Index out of range");
        CopyValue(out, (*base.A)[size_t(i)], n->Type);
        return;
      }
      case TCode::DynItem: {
        TValue ix, tmp;
        Eval(n->Kids[1], ix);
        const TValue& base = Ref(n->Kids[0], tmp);
        if (!base.A || ix.I < 0 || static_cast<uint64_t>(ix.I) >= base.A->size()) Raise("Index out of range");
        std::shared_ptr<TValues> hold = base.A;
        CopyValue(out, (*hold)[size_t(ix.I)], n->Type);
        return;
      }
      case TCode::StrChar: {
        TValue ix, tmp;
        Eval(n->Kids[1], ix);
        const TValue& s = Ref(n->Kids[0], tmp);
        if (ix.I < 1 || static_cast<uint64_t>(ix.I) > s.S.size()) Raise("Index out of range");
        out.I = static_cast<unsigned char>(s.S[size_t(ix.I - 1)]);
        return;
      }
      case TCode::Prop: {
        void* obj = ObjectOf(n->Kids[0]);
        std::vector<TValue> idx(n->Kids.size() - 1);
        for (size_t i = 1; i < n->Kids.size(); ++i) Eval(n->Kids[i], idx[i - 1]);
        ReadProp(*n->Host, obj, idx, out);
        return;
      }
      case TCode::IntToFixed: Eval(n->Kids[0], out); out.I = FixedFromInt(out.I); return;
      case TCode::IntToFloat:
      case TCode::FixedToFloat:
      case TCode::NegFloat:
      case TCode::AddFloat:
      case TCode::SubFloat:
      case TCode::MulFloat:
      case TCode::DivFloat: out.F = EvalF(n); return;
      case TCode::FloatToFixed: Eval(n->Kids[0], out); out.I = FloatToFixed(out.F); return;
      case TCode::CharToStr: {
        Eval(n->Kids[0], out);
        out.S.assign(1, static_cast<char>(out.I));
        return;
      }
      case TCode::WrapInt: {
        Eval(n->Kids[0], out);
        if (n->I == 1) return;
        const TType* t = n->Type;
        if (t->Base == TBaseType::Integer) out.I = WrapTo(out.I, t->Bits, t->Signed);
        else if (t->Base == TBaseType::Char) out.I &= 0xFF;
        return;
      }
      case TCode::ToVariant: {
        const TType* from = n->Kids[0]->Type;
        Eval(n->Kids[0], out);
        switch (from->Base) {
          case TBaseType::Char:
            out.S.assign(1, static_cast<char>(out.I));
            out.VType = TBaseType::String;
            break;
          case TBaseType::Enum: out.VType = TBaseType::Integer; break;
          case TBaseType::Variant: break;
          default: out.VType = from->Base; break;
        }
        return;
      }
      case TCode::FromVariant: {
        Eval(n->Kids[0], out);
        FromVariant(out, n->Type);
        return;
      }
      case TCode::NegInt: Eval(n->Kids[0], out); out.I = WrapTo(WrapNeg(out.I), n->Type->Bits ? n->Type->Bits : 64, true); return;
      case TCode::NegFixed: Eval(n->Kids[0], out); out.I = FixedNeg(out.I); return;
      case TCode::NotInt: Eval(n->Kids[0], out); out.I = WrapTo(~out.I, n->Type->Bits ? n->Type->Bits : 64, n->Type->Signed); return;
      case TCode::Concat: {
        TValue b;
        Eval(n->Kids[0], out);
        const TValue& r = Ref(n->Kids[1], b);
        out.S.append(r.S);
        return;
      }
      case TCode::SetUnion:
      case TCode::SetDiff:
      case TCode::SetInter: {
        TValue b;
        Eval(n->Kids[0], out);
        Eval(n->Kids[1], b);
        out.S.resize(32, '\0');
        b.S.resize(32, '\0');
        for (size_t i = 0; i < 32; ++i) {
          unsigned char x = static_cast<unsigned char>(out.S[i]), y = static_cast<unsigned char>(b.S[i]);
          out.S[i] = static_cast<char>(n->Code == TCode::SetUnion ? (x | y) : n->Code == TCode::SetDiff ? (x & ~y) : (x & y));
        }
        return;
      }
      case TCode::InSet: {
        TValue s;
        Eval(n->Kids[0], out);
        Eval(n->Kids[1], s);
        int64_t v = out.I;
        out.I = v >= 0 && v < 256 && s.S.size() == 32 && (static_cast<unsigned char>(s.S[size_t(v / 8)]) >> (v % 8)) & 1;
        return;
      }
      case TCode::MakeSet: {
        out.S.assign(32, '\0');
        for (size_t i = 0; i + 1 < n->Kids.size(); i += 2) {
          TValue lo, hi;
          Eval(n->Kids[i], lo);
          Eval(n->Kids[i + 1], hi);
          for (int64_t v = std::max<int64_t>(lo.I, 0); v <= std::min<int64_t>(hi.I, 255); ++v)
            out.S[size_t(v / 8)] |= static_cast<char>(1 << (v % 8));
        }
        return;
      }
      case TCode::CmpFloat: {
        TValue a, b;
        Eval(n->Kids[0], a);
        Eval(n->Kids[1], b);
        out.I = n->Cmp == TCmp::Ne ? !(a.F == b.F) : CmpHolds(n->Cmp, ThreeWay(a.F, b.F)) && !std::isnan(a.F) && !std::isnan(b.F);
        return;
      }
      case TCode::CmpSet: {
        TValue a, b;
        Eval(n->Kids[0], a);
        Eval(n->Kids[1], b);
        a.S.resize(32, '\0');
        b.S.resize(32, '\0');
        bool sub = true, sup = true;
        for (size_t i = 0; i < 32; ++i) {
          unsigned char x = static_cast<unsigned char>(a.S[i]), y = static_cast<unsigned char>(b.S[i]);
          if (x & ~y) sub = false;
          if (y & ~x) sup = false;
        }
        switch (n->Cmp) {
          case TCmp::Eq: out.I = sub && sup; break;
          case TCmp::Ne: out.I = !(sub && sup); break;
          case TCmp::Le: out.I = sub; break;
          default: out.I = sup; break;
        }
        return;
      }
      case TCode::CmpRef: {
        TValue a, b;
        Eval(n->Kids[0], a);
        Eval(n->Kids[1], b);
        out.I = CmpHolds(n->Cmp, a.P == b.P ? 0 : 1);
        return;
      }
      case TCode::CmpVariant: {
        TValue a, b;
        Eval(n->Kids[0], a);
        Eval(n->Kids[1], b);
        out.I = CmpHolds(n->Cmp, VariantOrder(a, b));
        return;
      }
      case TCode::Intrinsic: Intrinsic(n, out); return;
      case TCode::CallScript: CallScript(n, out); return;
      case TCode::CallNative: CallNative(n, out); return;
      default: Raise("Internal error (expression)");
    }
  }

  static double VariantNumber(const TValue& v) {
    switch (v.VType) {
      case TBaseType::Fixed: return FixedToFloat(v.I);
      case TBaseType::Float: return v.F;
      case TBaseType::String: return std::strtod(v.Text().c_str(), nullptr);
      default: return static_cast<double>(v.I);
    }
  }

  static int VariantOrder(const TValue& a, const TValue& b) {
    if (a.VType == TBaseType::String && b.VType == TBaseType::String) return StrOrder(a.S, b.S);
    if (a.VType == TBaseType::None || b.VType == TBaseType::None)
      return ThreeWay(a.VType == TBaseType::None ? 0 : 1, b.VType == TBaseType::None ? 0 : 1);
    if ((a.VType == TBaseType::Integer || a.VType == TBaseType::Boolean) &&
        (b.VType == TBaseType::Integer || b.VType == TBaseType::Boolean))
      return ThreeWay(a.I, b.I);
    return ThreeWay(VariantNumber(a), VariantNumber(b));
  }

  void FromVariant(TValue& v, const TType* to) {
    TBaseType k = v.VType;
    if (k == TBaseType::None && to->Base != TBaseType::Variant) Raise("Variant is not assigned");
    switch (to->Base) {
      case TBaseType::String:
        if (k == TBaseType::Integer || k == TBaseType::Boolean) v.SetText(std::to_string(v.I));
        else if (k == TBaseType::Fixed) v.SetText(FixedToStr(v.I, X.DecimalSeparator));
        else if (k == TBaseType::Float) v.SetText(FloatText(v.F, X.DecimalSeparator));
        return;
      case TBaseType::Fixed:
        if (k == TBaseType::Float) v.I = FloatToFixed(v.F);
        else if (k == TBaseType::String) v.I = TextToFixed(v.Text());
        else if (k != TBaseType::Fixed) v.I = FixedFromInt(v.I);
        return;
      case TBaseType::Float:
        v.F = VariantNumber(v);
        return;
      case TBaseType::Integer:
      case TBaseType::Boolean:
      case TBaseType::Char:
      case TBaseType::Enum:
        if (k == TBaseType::Fixed) v.I = FixedRound(v.I);
        else if (k == TBaseType::Float) v.I = static_cast<int64_t>(std::llround(v.F));
        else if (k == TBaseType::String) v.I = TextToInt(v.Text(), true);
        if (to->Base == TBaseType::Integer) v.I = WrapTo(v.I, to->Bits, to->Signed);
        else if (to->Base == TBaseType::Boolean) v.I = v.I != 0;
        return;
      default: return;
    }
  }

  // ---- Texts to numbers ----

  int64_t TextToInt(const std::string& s, bool raise, bool* ok = nullptr) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    bool hex = i < s.size() && s[i] == '$';
    if (hex) ++i;
    uint64_t v = 0;
    size_t digits = 0;
    bool good = i < s.size();
    for (; i < s.size(); ++i) {
      int d;
      char c = s[i];
      if (c >= '0' && c <= '9') d = c - '0';
      else if (hex && std::isxdigit(static_cast<unsigned char>(c))) d = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
      else {
        good = false;
        break;
      }
      v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
      if (v > (hex ? 0xFFFFFFFFull : 2147483648ull)) {
        good = false;
        break;
      }
      ++digits;
    }
    if (digits == 0) good = false;
    if (good && !hex && !neg && v > 2147483647ull) good = false;
    if (ok) *ok = good;
    if (!good) {
      if (raise) Raise("'" + s + "' is not a valid integer value");
      return 0;
    }
    int64_t r = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return WrapTo(r, 32, true);
  }

  int64_t TextToFixed(std::string s) {
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    s = a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    std::string t = s;
    if (X.DecimalSeparator != '.')
      for (char& c : t)
        if (c == X.DecimalSeparator) c = '.';
    bool neg = !t.empty() && (t[0] == '-' || t[0] == '+');
    bool minus = neg && t[0] == '-';
    if (neg) t.erase(0, 1);
    int64_t v;
    bool ok = !t.empty() && std::isdigit(static_cast<unsigned char>(t[0]));
    if (ok && t.find_first_of(".eE") == std::string::npos) {
      bool intOk;
      int64_t whole = 0;
      for (char c : t) {
        if (!std::isdigit(static_cast<unsigned char>(c)) || whole > INT64_MAX / kFixedOne / 10) {
          ok = false;
          break;
        }
        whole = whole * 10 + (c - '0');
      }
      intOk = ok;
      v = intOk ? whole * kFixedOne : 0;
    } else {
      ok = ok && ParseFixed(t, v);
    }
    if (!ok) Raise("'" + s + "' is not a valid floating point value");
    return minus ? -v : v;
  }

  // ---- Intrinsics ----

  void Intrinsic(const TNode* n, TValue& out) {
    switch (static_cast<TIntrinsic>(n->Slot)) {
      case TIntrinsic::LengthStr: {
        TValue tmp;
        out.I = static_cast<int64_t>(Ref(n->Kids[0], tmp).S.size());
        return;
      }
      case TIntrinsic::LengthArr:
      case TIntrinsic::HighArr: {
        TValue tmp;
        const TValue& a = Ref(n->Kids[0], tmp);
        out.I = a.A ? static_cast<int64_t>(a.A->size()) : 0;
        if (static_cast<TIntrinsic>(n->Slot) == TIntrinsic::HighArr) out.I -= 1;
        return;
      }
      case TIntrinsic::SetLengthStr: {
        TValue len;
        Eval(n->Kids[1], len);
        std::vector<std::shared_ptr<TValues>> keep;
        TValue* s = Place(n->Kids[0], &keep);
        if (!s) Raise("Invalid assignment");
        int64_t l = std::max<int64_t>(len.I, 0);
        if (l > X.memory_.Limit) ChargeRunMemory(static_cast<size_t>(l));
        s->S.resize(static_cast<size_t>(l), '\0');
        return;
      }
      case TIntrinsic::SetLengthArr: {
        TValue len;
        Eval(n->Kids[1], len);
        std::vector<std::shared_ptr<TValues>> keep;
        TValue* a = Place(n->Kids[0], &keep);
        if (!a) Raise("Invalid assignment");
        int64_t l = std::max<int64_t>(len.I, 0);
        if (l > X.memory_.Limit / static_cast<int64_t>(sizeof(TValue))) ChargeRunMemory(static_cast<size_t>(X.memory_.Limit) + 1);
        const TType* elem = n->Kids[0]->Type->Elem;
        if (l == 0) {
          a->A.reset();
          return;
        }
        // A new array: references to the old elements stay valid.
        auto fresh = std::allocate_shared<TValues>(TRunAlloc<TValues>(), static_cast<size_t>(l));
        size_t old = a->A ? a->A->size() : 0;
        for (size_t i = 0; i < size_t(l); ++i) {
          InitValue((*fresh)[i], elem);
          if (i < old) CopyValue((*fresh)[i], (*a->A)[i], elem);
        }
        a->A = std::move(fresh);
        return;
      }
      case TIntrinsic::Inc:
      case TIntrinsic::Dec: {
        TValue step, cur;
        Eval(n->Kids[1], step);
        Eval(n->Kids[0], cur);
        int64_t d = static_cast<TIntrinsic>(n->Slot) == TIntrinsic::Inc ? step.I : WrapNeg(step.I);
        const TType* t = n->Kids[0]->Type;
        cur.I = WrapAdd(cur.I, d);
        if (t->Base == TBaseType::Integer) cur.I = WrapTo(cur.I, t->Bits, t->Signed);
        else if (t->Base == TBaseType::Char) cur.I &= 0xFF;
        Store(n->Kids[0], cur);
        return;
      }
      case TIntrinsic::TruncFixed: Eval(n->Kids[0], out); out.I = FixedTrunc(out.I); return;
      case TIntrinsic::RoundFixed: Eval(n->Kids[0], out); out.I = FixedRound(out.I); return;
      case TIntrinsic::TruncFloat:
      case TIntrinsic::RoundFloat: {
        Eval(n->Kids[0], out);
        double d = static_cast<TIntrinsic>(n->Slot) == TIntrinsic::TruncFloat ? std::trunc(out.F) : std::round(out.F);
        if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)) throw EScriptArithmetic(kArithmeticOverflow);
        out.I = static_cast<int64_t>(d);
        return;
      }
      case TIntrinsic::AbsInt: {
        Eval(n->Kids[0], out);
        if (out.I < 0) out.I = WrapTo(WrapNeg(out.I), n->Type->Bits ? n->Type->Bits : 64, n->Type->Signed);
        return;
      }
      case TIntrinsic::AbsFixed: Eval(n->Kids[0], out); if (out.I < 0) out.I = FixedNeg(out.I); return;
      case TIntrinsic::AbsFloat: Eval(n->Kids[0], out); out.F = std::fabs(out.F); return;
      case TIntrinsic::FixedToStr: Eval(n->Kids[0], out); out.SetText(FixedToStr(out.I, X.DecimalSeparator)); return;
      case TIntrinsic::FloatToStr: Eval(n->Kids[0], out); out.SetText(FloatText(out.F, X.DecimalSeparator)); return;
      case TIntrinsic::Succ:
      case TIntrinsic::Pred: {
        Eval(n->Kids[0], out);
        int64_t d = static_cast<TIntrinsic>(n->Slot) == TIntrinsic::Succ ? 1 : -1;
        const TType* t = n->Type;
        if (t->Base == TBaseType::Integer) {
          out.I = Cut(WrapAdd(out.I, d), t);
        } else if (t->Base == TBaseType::Char) {
          out.I = (out.I + d) & 0xFF;
        } else {
          // An enumeration or Boolean has no value past its ends.
          const TType* r = t->Root();
          if ((d > 0 && out.I >= r->High) || (d < 0 && out.I <= r->Low)) Raise("Range check error");
          out.I += d;
        }
        return;
      }
      case TIntrinsic::Odd: Eval(n->Kids[0], out); out.I = out.I & 1; return;
      case TIntrinsic::IntFixed: Eval(n->Kids[0], out); out.I = FixedFromInt(FixedTrunc(out.I)); return;
      case TIntrinsic::FracFixed: Eval(n->Kids[0], out); out.I = out.I % kFixedOne; return;
      case TIntrinsic::IntFloat: Eval(n->Kids[0], out); out.F = std::trunc(out.F); return;
      case TIntrinsic::FracFloat: Eval(n->Kids[0], out); out.F = out.F - std::trunc(out.F); return;
      case TIntrinsic::SqrtFixed: Eval(n->Kids[0], out); out.I = FixedSqrt(out.I); return;
      case TIntrinsic::SqrtFloat:
        Eval(n->Kids[0], out);
        if (out.F < 0) throw EScriptArithmetic("Invalid floating point operation");
        out.F = std::sqrt(out.F);
        return;
      case TIntrinsic::Format: FormatCall(n, out); return;
    }
    Raise("Internal error (intrinsic)");
  }

  // ---- Calls ----

  class TFrame {
   public:
    explicit TFrame(size_t n) : n_(n) {
      if (n > kInline) {
        heap_.resize(n);
        p_ = heap_.data();
      } else {
        p_ = reinterpret_cast<TValue*>(buf_);
        for (size_t i = 0; i < n; ++i) new (p_ + i) TValue();
      }
    }
    ~TFrame() {
      if (n_ <= kInline)
        for (size_t i = 0; i < n_; ++i) p_[i].~TValue();
    }
    TFrame(const TFrame&) = delete;
    TFrame& operator=(const TFrame&) = delete;
    TValue& operator[](size_t i) { return p_[i]; }
    TValue* data() { return p_; }

   private:
    static constexpr size_t kInline = 6;
    size_t n_;
    TValue* p_;
    alignas(TValue) unsigned char buf_[kInline * sizeof(TValue)];
    std::vector<TValue, TRunAlloc<TValue>> heap_;
  };

  // Argument storage of native calls, reused by calls at the same nesting.
  struct TScratch {
    std::vector<TValue> Vals;
    std::vector<TValue*> Args;
  };
  std::vector<std::unique_ptr<TScratch>> Scratch;
  size_t NativeDepth = 0;

  void CallScript(const TNode* n, TValue& out) {
    const TCompiledRoutine& r = P.Routines[size_t(n->Slot)];
    if (Depth >= X.limits_.CallDepth) CallDepthExceeded();
    CheckStack();
    // Small frames live on the stack: most routines have a few locals.
    TFrame frame(r.Locals.size());
    std::vector<std::shared_ptr<TValues>> keep;
    // Var arguments that are characters of a string go in and out by copy.
    struct TCharArg {
      size_t Param;
      const TNode* Place;
    };
    std::vector<TCharArg> charArgs;
    for (size_t i = 0; i < r.Params.size(); ++i) {
      const TNode* a = n->Kids[i];
      if (r.Params[i].Kind == TParamKind::Var) {
        TValue* p = Place(a, &keep);
        if (!p) {
          // A character of a string: a temporary written back after the call.
          auto tmp = std::allocate_shared<TValues>(TRunAlloc<TValues>(), 1);
          Eval(a, (*tmp)[0]);
          keep.push_back(tmp);
          p = &(*tmp)[0];
          charArgs.push_back({i, a});
        }
        frame[i].P = p;
      } else {
        Eval(a, frame[i]);
      }
    }
    for (size_t i = r.Params.size(); i < r.Locals.size(); ++i) InitValue(frame[i], r.Locals[i]);
    TValue* savedFrame = Frame;
    int32_t savedRoutine = Routine;
    Frame = frame.data();
    Routine = n->Slot;
    ++Depth;
    TFlow f = Exec(r.Body);
    if (f == TFlow::Goto) Raise("Label not reachable");
    --Depth;
    Frame = savedFrame;
    Routine = savedRoutine;
    for (const TCharArg& c : charArgs) Store(c.Place, *static_cast<TValue*>(frame[c.Param].P));
    if (r.ResultSlot >= 0) {
      TValue& res = frame[size_t(r.ResultSlot)];
      if (r.Result->Base == TBaseType::Record || r.Result->Base == TBaseType::Array) out.A = std::move(res.A);
      else CopyValue(out, res, r.Result);
    }
  }

  void CallNative(const TNode* n, TValue& out) {
    const TNativeRoutine& r = P.Natives[size_t(n->Slot)];
    TNativeCall call(r, X);
    size_t first = 0;
    TValue self;
    if (r.Of) {
      Eval(n->Kids[0], self);
      call.Self = self.P;
      first = 1;
    }
    if (Scratch.size() <= NativeDepth) Scratch.push_back(std::make_unique<TScratch>());
    TScratch& scratch = *Scratch[NativeDepth];
    struct TDepth {
      size_t& d;
      explicit TDepth(size_t& x) : d(x) { ++d; }
      ~TDepth() { --d; }
    } depth(NativeDepth);
    std::vector<TValue>& vals = scratch.Vals;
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
    if (r.Id < 0 && r.Id > -1000 && Standard(r, call)) {
    } else if (r.Id == kExceptionCreateId) {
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

  void Free(void* obj) {
    if (!obj) return;  // Free of nil does nothing, as in Pascal
    auto it = X.created_.find(obj);
    if (it == X.created_.end()) Raise("Cannot free an object the script did not create or freed already");
    auto del = std::move(it->second);
    X.created_.erase(it);
    X.own_.erase(obj);
    if (del) del(obj);
  }

  // A fixed value shown with decimals ("%.2f", "%n", "%m") is rounded to them
  // here, half away from zero, from its exact digits: through a binary
  // float 1.005 would show as 1.00. Placeholders are walked as the
  // formatter walks them (an index, "*" taking an argument); a misfit is
  // left to the formatter to report.
  void RoundFixedArgs(std::string_view form, const TNode* n, const std::vector<TValue>& vals,
                      std::vector<TFormatArg>& args) {
    size_t next = 0;
    auto number = [&](size_t& i, int64_t& v) {
      if (i < form.size() && form[i] == '*') {
        ++i;
        v = next < vals.size() ? vals[next].I : -1;
        ++next;
        return true;
      }
      if (i >= form.size() || !std::isdigit(static_cast<unsigned char>(form[i]))) return false;
      v = 0;
      while (i < form.size() && std::isdigit(static_cast<unsigned char>(form[i])) && v < 100000) v = v * 10 + (form[i++] - '0');
      return true;
    };
    for (size_t i = 0; i < form.size(); ++i) {
      if (form[i] != '%') continue;
      if (++i < form.size() && form[i] == '%') continue;
      int64_t v = 0, prec = -1;
      size_t save = i;
      if (number(i, v) && i < form.size() && form[i] == ':') {
        next = static_cast<size_t>(std::max<int64_t>(v, 0));
        ++i;
      } else {
        if (i != save && form[save] == '*') --next;  // a width: taken again below
        i = save;
      }
      if (i < form.size() && form[i] == '-') ++i;
      number(i, v);
      if (i < form.size() && form[i] == '.') {
        ++i;
        if (!number(i, prec)) prec = 0;
      }
      if (i >= form.size()) return;
      char type = static_cast<char>(std::tolower(static_cast<unsigned char>(form[i])));
      size_t at = next++;
      if (at >= vals.size() || n->Kids[at + 1]->Type->Base != TBaseType::Fixed) continue;
      if (type != 'f' && type != 'n' && type != 'm') continue;
      if (prec < 0) prec = type == 'm' ? qv::FormatSettings().CurrencyDecimals : 2;
      if (prec >= kFixedDecimals) continue;
      int64_t q = 1;
      for (int64_t k = prec; k < kFixedDecimals; ++k) q *= 10;
      int64_t x = vals[at].I, r = x / q, rem = x % q;
      if (rem != 0 && (rem < 0 ? -rem : rem) * 2 >= q) r += x < 0 ? -1 : 1;
      args[at] = TFormatArg(static_cast<long double>(r) / static_cast<long double>(kFixedOne / q));
    }
  }

  // Format over the values of the argument list, each by its own type,
  // with the foundation's format settings; a placeholder that does not fit
  // its value raises inside the script.
  void FormatCall(const TNode* n, TValue& out) {
    TValue form;
    Eval(n->Kids[0], form);
    size_t count = n->Kids.size() - 1;
    std::vector<TValue> vals(count);
    std::vector<TFormatArg> args(count);
    for (size_t i = 0; i < count; ++i) {
      const TNode* k = n->Kids[i + 1];
      TValue& v = vals[i];
      Eval(k, v);
      TFormatArg& a = args[i];
      TBaseType base = k->Type->Base;
      if (base == TBaseType::Variant) {
        base = v.VType;
        if (base == TBaseType::None) {
          a = TFormatArg::Raw(vtVariant);
          continue;
        }
      }
      switch (base) {
        case TBaseType::Integer:
          // Up to 32 bits an Integer (what "*" takes), else an Int64.
          if (k->Type->Bits == 64 || (k->Type->Bits == 32 && !k->Type->Signed)) a = TFormatArg(v.I);
          else a = TFormatArg(static_cast<int32_t>(v.I));
          break;
        case TBaseType::Char: a = TFormatArg(static_cast<char>(v.I)); break;
        case TBaseType::Boolean: a = TFormatArg(v.I != 0); break;
        case TBaseType::String: a = TFormatArg(std::string_view(v.S.data(), v.S.size())); break;
        case TBaseType::Fixed: a = TFormatArg(static_cast<long double>(v.I) / kFixedOne); break;
        case TBaseType::Float: a = TFormatArg(static_cast<long double>(v.F)); break;
        default: a = TFormatArg::Object(v.P); break;
      }
    }
    RoundFixedArgs(std::string_view(form.S.data(), form.S.size()), n, vals, args);
    std::string text;
    try {
      text = FormatArgs(std::string_view(form.S.data(), form.S.size()), args);
    } catch (const std::exception& e) {
      Raise(e.what());
    }
    out.SetText(text);
  }

  // The language's standard routines (kStandardRoutines).
  bool Standard(const TNativeRoutine& r, TNativeCall& c) {
    int index = -1 - r.Id;
    auto str = [&](size_t i) -> const TStr& { return c.Args[i]->S; };
    switch (index) {
      case 0: {  // Copy
        const TStr& s = str(0);
        int64_t from = std::max<int64_t>(c.Int(1), 1), count = c.Int(2);
        if (count <= 0 || from > static_cast<int64_t>(s.size())) c.Result.S.clear();
        else c.Result.S.assign(s, size_t(from - 1), size_t(std::min<int64_t>(count, int64_t(s.size()) - from + 1)));
        return true;
      }
      case 1: {  // Pos
        const TStr& sub = str(0);
        const TStr& s = str(1);
        size_t at = sub.empty() ? TStr::npos : s.find(sub);
        c.Result.I = at == TStr::npos ? 0 : static_cast<int64_t>(at) + 1;
        return true;
      }
      case 2: {  // Delete
        TStr& s = c.Args[0]->S;
        int64_t from = c.Int(1), count = c.Int(2);
        if (from >= 1 && from <= static_cast<int64_t>(s.size()) && count > 0)
          s.erase(size_t(from - 1), size_t(std::min<int64_t>(count, int64_t(s.size()) - from + 1)));
        return true;
      }
      case 3: {  // Insert
        TStr& s = c.Args[1]->S;
        int64_t at = std::clamp<int64_t>(c.Int(2), 1, static_cast<int64_t>(s.size()) + 1);
        TStr src = str(0);
        s.insert(size_t(at - 1), src);
        return true;
      }
      case 4: c.Result.SetText(std::to_string(c.Int(0))); return true;
      case 5: c.Result.I = TextToInt(c.Str(0), true); return true;
      case 6: {
        bool ok;
        int64_t v = TextToInt(c.Str(0), false, &ok);
        c.Result.I = ok ? v : c.Int(1);
        return true;
      }
      case 7:
      case 8: {
        c.Result.S = str(0);
        for (char& ch : c.Result.S)
          ch = static_cast<char>(index == 7 ? std::toupper(static_cast<unsigned char>(ch)) : std::tolower(static_cast<unsigned char>(ch)));
        return true;
      }
      case 9: {
        const TStr& s = str(0);
        size_t a = 0, b = s.size();
        while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
        while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
        c.Result.S.assign(s, a, b - a);
        return true;
      }
      case 10: c.Result.I = TextToFixed(c.Str(0)); return true;
      case 11: Raise(c.Str(0));
      case 12:
      case 13: {  // TrimLeft, TrimRight
        const TStr& s = str(0);
        size_t a = 0, b = s.size();
        if (index == 12)
          while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
        else
          while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
        c.Result.S.assign(s, a, b - a);
        return true;
      }
      default: return false;
    }
  }

  // ---- Statements ----

  // Executes statements of a block from kid `from`; a goto to a label of
  // this block continues there.
  TFlow Block(const TNode* n) {
    size_t i = 0;
    const size_t count = n->Kids.size();
    while (i < count) {
      TFlow f = Exec(n->Kids[i]);
      if (f == TFlow::Normal) {
        ++i;
        continue;
      }
      if (f != TFlow::Goto) return f;
      size_t found = count;
      for (size_t k = 0; k < count && found == count; ++k)
        for (const TNode* l = n->Kids[k]; l && l->Code == TCode::Label; l = l->Kids[0])
          if (l->Slot == GotoLabel) {
            found = k;
            break;
          }
      if (found == count) return f;
      GotoLabel = -1;
      i = found;
    }
    return TFlow::Normal;
  }

  TFlow Exec(const TNode* n) {
    if (n->Code == TCode::Block) return Block(n);
    if (n->Code == TCode::Label) return Exec(n->Kids[0]);
    Step(n);
    switch (n->Code) {
      case TCode::Empty: return TFlow::Normal;
      case TCode::Assign: {
        const TNode* target = n->Kids[0];
        switch (target->Code) {
          case TCode::Global:
          case TCode::Local:
          case TCode::RefLocal: {
            TValue* p = Place(target, nullptr);
            const TType* t = target->Type;
            if (t->Base == TBaseType::String || t->Base == TBaseType::Set) {
              TValue v;
              Eval(n->Kids[1], v);
              p->S.swap(v.S);
            } else if (t->Base == TBaseType::Record || t->Base == TBaseType::Array || t->Base == TBaseType::Variant) {
              TValue v;
              Eval(n->Kids[1], v);
              CopyValue(*p, v, t);
            } else if (Scalar(t)) {
              p->I = EvalI(n->Kids[1]);
            } else if (t->Base == TBaseType::Float) {
              p->F = EvalF(n->Kids[1]);
            } else {
              Eval(n->Kids[1], *p);
            }
            return TFlow::Normal;
          }
          default: {
            TValue v;
            Eval(n->Kids[1], v);
            Store(target, v);
            return TFlow::Normal;
          }
        }
      }
      case TCode::Eval: {
        TValue v;
        Eval(n->Kids[0], v);
        return TFlow::Normal;
      }
      case TCode::If: {
        if (EvalI(n->Kids[0])) return Exec(n->Kids[1]);
        if (n->Kids[2]) return Exec(n->Kids[2]);
        return TFlow::Normal;
      }
      case TCode::Case: {
        int64_t sel = EvalI(n->Kids[0]);
        for (size_t i = 1; i < n->Kids.size(); ++i) {
          const TNode* b = n->Kids[i];
          for (const auto& r : b->Ranges)
            if (sel >= r.first && sel <= r.second) return Exec(b->Kids[0]);
        }
        if (n->Else) return Exec(n->Else);
        return TFlow::Normal;
      }
      case TCode::For: {
        int64_t from = EvalI(n->Kids[1]);
        int64_t to = EvalI(n->Kids[2]);
        bool up = n->I > 0;
        TValue* var = Place(n->Kids[0], nullptr);
        if (up ? from > to : from < to) return TFlow::Normal;
        for (int64_t c = from;; c += up ? 1 : -1) {
          var->I = c;
          TFlow f = Exec(n->Kids[3]);
          if (f == TFlow::Break) break;
          if (f == TFlow::Exit || f == TFlow::Goto) return f;
          if (c == to) break;
          Step(n);  // an empty body still counts
        }
        return TFlow::Normal;
      }
      case TCode::While: {
        for (;;) {
          if (!EvalI(n->Kids[0])) break;
          TFlow f = Exec(n->Kids[1]);
          if (f == TFlow::Break) break;
          if (f == TFlow::Exit || f == TFlow::Goto) return f;
          Step(n);
        }
        return TFlow::Normal;
      }
      case TCode::Repeat: {
        for (;;) {
          TFlow f = Exec(n->Kids[0]);
          if (f == TFlow::Break) break;
          if (f == TFlow::Exit || f == TFlow::Goto) return f;
          if (EvalI(n->Kids[1])) break;
          Step(n);
        }
        return TFlow::Normal;
      }
      case TCode::Exit: return TFlow::Exit;
      case TCode::Break: return TFlow::Break;
      case TCode::Continue: return TFlow::Continue;
      case TCode::TryExcept: {
        size_t handling = Handling.size();
        int32_t depth = Depth;
        TValue* frame = Frame;
        int32_t routine = Routine;
        try {
          return Exec(n->Kids[0]);
        } catch (ERaise& e) {
          Handling.resize(handling);
          Handling.push_back(std::move(e));
        } catch (const EScriptArithmetic& e) {
          Handling.resize(handling);
          Handling.push_back({e.what(), nullptr, false});
        } catch (const std::exception& e) {
          Handling.resize(handling);
          Handling.push_back({e.what(), nullptr, false});
        }
        Depth = depth;
        Frame = frame;
        Routine = routine;
        HavePlace = false;
        TFlow f = Exec(n->Kids[1]);
        Handling.resize(handling);
        return f;
      }
      case TCode::TryFinally: {
        int32_t depth = Depth;
        TValue* frame = Frame;
        int32_t routine = Routine;
        TFlow f;
        try {
          f = Exec(n->Kids[0]);
        } catch (ERaise& e) {
          NotePlace();
          Restore(depth, frame, routine);
          Finally(n);
          throw;
        } catch (const std::exception& e) {
          NotePlace();
          ERaise r{e.what(), nullptr, false};
          Restore(depth, frame, routine);
          Finally(n);
          throw r;
        }
        TFlow g = Exec(n->Kids[1]);
        return g != TFlow::Normal ? g : f;
      }
      case TCode::Raise: {
        if (n->Kids.empty()) {
          if (Handling.empty()) Raise("Re-raise outside an exception handler");
          throw Handling.back();
        }
        TValue obj;
        Eval(n->Kids[0], obj);
        if (!obj.P) Raise("Exception");
        if (IsFreed(obj.P)) Raise("Object was freed already (raised)");
        if (X.own_.count(obj.P))
          throw ERaise{static_cast<TExceptionObject*>(static_cast<TScriptObject*>(obj.P))->Message, obj.P, false};
        throw ERaise{n->Kids[0]->Type->Name.empty() ? "Exception" : n->Kids[0]->Type->Name, obj.P, false};
      }
      case TCode::Goto:
        GotoLabel = n->Slot;
        return TFlow::Goto;
      default: Raise("Internal error (statement)");
    }
  }

  void Restore(int32_t depth, TValue* frame, int32_t routine) {
    Depth = depth;
    Frame = frame;
    Routine = routine;
  }

  // The finally part on the way of an exception: an exception of its own
  // replaces the one passing.
  void Finally(const TNode* n) {
    bool placed = HavePlace;
    int32_t er = ErrRoutine;
    const TNode* en = ErrNode;
    TFlow f = Exec(n->Kids[1]);
    (void)f;
    HavePlace = placed;
    ErrRoutine = er;
    ErrNode = en;
  }
};

// ---- The executor ----

TExecutor::TExecutor(const TScriptLimits& limits)
    : DecimalSeparator(qv::FormatSettings().DecimalSeparator), limits_(limits) {}

TExecutor::~TExecutor() { FreeObjects(); }

void TExecutor::FreeObjects() {
  auto objs = std::move(created_);
  created_.clear();
  own_.clear();
  for (auto& [p, del] : objs)
    if (del) del(p);
}

namespace {

// Whether a value of type t can hold an object, itself or in an element.
// Types nest without end only through dynamic arrays; past a depth the
// answer is yes, which only costs a walk.
bool CanHoldObject(const TType* t, int depth = 0) {
  if (!t) return false;
  if (depth > 16) return true;
  switch (t->Base) {
    case TBaseType::Class: return true;
    case TBaseType::Record:
      for (const auto& f : t->Fields)
        if (CanHoldObject(f.Type, depth + 1)) return true;
      return false;
    case TBaseType::Array:
    case TBaseType::DynArray: return CanHoldObject(t->Elem, depth + 1);
    default: return false;
  }
}

// Clears the objects a value holds: all of them, or only those freed during
// the run (a later run must not reach them once their memory goes back).
void ClearObjects(TValue& v, const TType* t, const TFreedObjects* onlyFreed = nullptr) {
  if (t->Base == TBaseType::Class) {
    if (!onlyFreed || onlyFreed->Contains(v.P)) v.P = nullptr;
  } else if ((t->Base == TBaseType::Record || t->Base == TBaseType::Array || t->Base == TBaseType::DynArray) && v.A) {
    for (size_t i = 0; i < v.A->size(); ++i)
      ClearObjects((*v.A)[i], t->Base == TBaseType::Record ? t->Fields[i].Type : t->Elem, onlyFreed);
  }
}

}  // namespace

void TExecutor::Load(std::shared_ptr<const TCompiledProgram> program) {
  // A native of the running script may reach its own executor: the program
  // and globals under the run stay as they are.
  if (running_ > 0) throw std::logic_error("The script's executor is running");
  FreeObjects();
  error_ = {};
  prog_ = std::move(program);
  globals_.clear();
  loadError_.clear();
  exported_.clear();
  objectGlobals_.clear();
  if (!prog_) return;
  // The globals are charged like a run's values: a script declaring a huge
  // array fails its runs instead of taking the server's memory.
  memory_ = {0, limits_.MemoryBytes, 0};
  {
    TMemoryScope scope(&memory_);
    try {
      globals_.resize(prog_->Globals.size());
      for (size_t i = 0; i < globals_.size(); ++i) InitValue(globals_[i], prog_->Globals[i].Type);
    } catch (const ELimit& e) {
      globals_.clear();
      loadError_ = e.Text;
    } catch (const std::exception& e) {
      globals_.clear();
      loadError_ = e.what();
    }
  }
  for (const TProcEntry& e : prog_->Procs) exported_.push_back(OnExportCheck ? OnExportCheck(e) : e.Exported);
  // The globals EndExecution clears, found once: most scripts have none.
  for (size_t i = 0; i < prog_->Globals.size(); ++i)
    if (CanHoldObject(prog_->Globals[i].Type)) objectGlobals_.push_back(static_cast<int32_t>(i));
}

void TExecutor::Clear() { Load(nullptr); }

int32_t TExecutor::ProcCount() const { return prog_ ? static_cast<int32_t>(prog_->Procs.size()) : 0; }

bool TExecutor::ProcInfo(int32_t index, std::string& name, bool& external) const {
  if (index < 0 || index >= ProcCount()) return false;
  const TProcEntry& e = prog_->Procs[size_t(index)];
  name = e.ExportName;
  external = e.External;
  return true;
}

int32_t TExecutor::FindProc(std::string_view name) const {
  for (int32_t i = 0; i < ProcCount(); ++i) {
    const TProcEntry& e = prog_->Procs[size_t(i)];
    if (!e.External && exported_[size_t(i)] && SameIdent(e.ExportName, name)) return i;
  }
  return -1;
}

bool TExecutor::RunMain() { return Run(0, {}); }

namespace {
// An empty list is still a list: the procedure must take no parameters.
TRunParam* const kNoParams[1] = {nullptr};
}  // namespace

bool TExecutor::RunProc(int32_t index, std::vector<TRunParam>& params) {
  if (params.empty()) return RunProc(index, TParamList{nullptr, kNoParams, 0});
  return RunProc(index, TParamList{params.data(), nullptr, params.size()});
}

bool TExecutor::RunProc(int32_t index, TRunParam* const* params, size_t count) {
  return RunProc(index, TParamList{nullptr, count ? params : kNoParams, count});
}

bool TExecutor::RunProc(int32_t index, const TParamList& params) {
  if (!prog_ || index < 0 || index >= ProcCount() || prog_->Procs[size_t(index)].External) {
    error_ = {TRunErrorKind::Exception, "Unknown procedure", index, 0, 0, 0};
    return false;
  }
  return Run(prog_->Procs[size_t(index)].Index, params);
}

void TExecutor::EndExecution() {
  if (!prog_) return;
  for (int32_t g : objectGlobals_)
    if (size_t(g) < globals_.size()) ClearObjects(globals_[size_t(g)], prog_->Globals[size_t(g)].Type);
}

namespace {

// The lowest stack address a run may reach: a fixed budget below where it
// starts. Every thread of the server has a full-size stack, so the budget
// leaves room for the host's frames above the run and for the deepest
// expressions of the last routine.
uintptr_t StackLowBound() {
  constexpr uintptr_t kStackBudget = uintptr_t(3) << 20;
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here > kStackBudget ? here - kStackBudget : 0;
}


}  // namespace

bool TExecutor::Run(int32_t routine, const TParamList& params) {
  bool ok, opened;
  {
    // Objects freed while the run goes on keep their memory until the
    // outermost run of this thread ends; the globals then forget those the
    // script still holds, and the memory goes back.
    TFreedObjectsScope freed(freed_);
    ok = Run(routine, params, freed.Keeper());
    opened = freed.Opened();
    const TFreedObjects& k = freed.Keeper();
    if (!k.Empty() && prog_)
      for (int32_t g : objectGlobals_)
        if (size_t(g) < globals_.size()) ClearObjects(globals_[size_t(g)], prog_->Globals[size_t(g)].Type, &k);
    if (opened && !k.Empty() && OnForgetFreed)
      for (const auto& entry : created_)
        if (!own_.count(entry.first)) OnForgetFreed(entry.first, k);
  }
  if (opened) freed_.Release();
  return ok;
}

bool TExecutor::Run(int32_t routine, const TParamList& params, const TFreedObjects& freed) {
  // Cleared in place: the text keeps its buffer for the next error.
  error_.Kind = TRunErrorKind::None;
  error_.Text.clear();
  error_.Proc = -1;
  error_.Position = error_.Row = error_.Col = 0;
  if (!prog_) {
    error_ = {TRunErrorKind::Exception, "No program", -1, 0, 0, 0};
    return false;
  }
  if (!loadError_.empty()) {
    error_ = {TRunErrorKind::Exception, loadError_, routine, 0, 0, 0};
    return false;
  }
  const TCompiledRoutine& r = prog_->Routines[size_t(routine)];
  struct TRunning {
    int32_t& n;
    explicit TRunning(int32_t& x) : n(x) { ++n; }
    ~TRunning() { --n; }
  } running(running_);
  TImpl x(*this, *prog_);
  x.Freed = &freed;
  x.Routine = routine;
  x.StepLimit = limits_.Steps;
  x.TimeMs = runTimeMs_ > 0 ? std::min(runTimeMs_, limits_.TimeMs) : limits_.TimeMs;
  x.Deadline = TImpl::CoarseNow() + std::chrono::milliseconds(x.TimeMs);
  // The host reads it while the run goes on; a run inside a native has its
  // own and puts this one back.
  struct TDeadlineScope {
    const std::chrono::steady_clock::time_point* Saved;
    explicit TDeadlineScope(const std::chrono::steady_clock::time_point* d) : Saved(RunDeadlineOfThread()) {
      RunDeadlineOfThread() = d;
    }
    ~TDeadlineScope() { RunDeadlineOfThread() = Saved; }
  } deadlineScope(&x.Deadline);
  x.StackLow = StackLowBound();
  memory_.Used = 0;
  memory_.Peak = 0;
  memory_.Limit = limits_.MemoryBytes;
  auto fail = [&](TRunErrorKind kind, std::string text) {
    error_.Kind = kind;
    error_.Text = std::move(text);
    int32_t rt = x.HavePlace ? x.ErrRoutine : x.Routine;
    const TNode* at = x.HavePlace ? x.ErrNode : x.Cur;
    error_.Proc = rt;  // script routines are the first entries of the table
    TSrcPos pos = at ? at->At : prog_->Routines[size_t(rt)].At;
    error_.Position = pos.Pos;
    error_.Row = DebugInfo ? pos.Row : 0;
    error_.Col = DebugInfo ? pos.Col : 0;
  };
  {
    TMemoryScope scope(&memory_);
    try {
      // Small frames live on the stack, as the script's own calls keep
      // theirs; the values are released inside the run's memory scope.
      TImpl::TFrame frame(r.Locals.size());
      if (OnExecute) {
        try {
          OnExecute(*this);
        } catch (const std::exception& e) {
          throw ERaise{e.what(), nullptr, false};
        }
      }
      if (params.Given()) {
        if (params.Count != r.Params.size()) throw ERaise{"Invalid number of parameters", nullptr, false};
        for (size_t i = 0; i < r.Params.size(); ++i) {
          TRunParam& p = params[i];
          const TType* t = r.Params[i].Type;
          TValue& v = frame[i];
          bool ok = true;
          switch (p.Base) {
            case TParamBase::Boolean:
            case TParamBase::Integer:
              if (t->Base == TBaseType::Integer) v.I = WrapTo(p.I, t->Bits, t->Signed);
              else if (t->Base == TBaseType::Boolean) v.I = p.I != 0;
              else if (t->Base == TBaseType::Fixed) v.I = FixedFromInt(p.I);
              else if (t->Base == TBaseType::Float) v.F = static_cast<double>(p.I);
              else if (t->Base == TBaseType::Variant) v.I = p.I, v.VType = p.Base == TParamBase::Boolean ? TBaseType::Boolean : TBaseType::Integer;
              else ok = false;
              break;
            case TParamBase::String:
              if (t->Base == TBaseType::String) v.SetText(p.S);
              else if (t->Base == TBaseType::Char && p.S.size() == 1) v.I = static_cast<unsigned char>(p.S[0]);
              else if (t->Base == TBaseType::Variant) v.SetText(p.S), v.VType = TBaseType::String;
              else ok = false;
              break;
            case TParamBase::Object:
              if (t->Base == TBaseType::Class) v.P = p.Obj;
              else ok = false;
              break;
          }
          if (!ok) throw ERaise{"Invalid parameters", nullptr, false};
        }
      } else if (!r.Params.empty()) {
        throw ERaise{"Invalid number of parameters", nullptr, false};
      }
      // Var parameters point at their own slot's copy, written back below.
      bool anyVar = false;
      for (const auto& prm : r.Params) anyVar |= prm.Kind == TParamKind::Var;
      TImpl::TFrame refs(anyVar ? r.Params.size() : 0);
      for (size_t i = 0; i < r.Params.size(); ++i)
        if (r.Params[i].Kind == TParamKind::Var) {
          refs[i] = frame[i];
          frame[i] = TValue{};
          frame[i].P = &refs[i];
        }
      for (size_t i = r.Params.size(); i < r.Locals.size(); ++i) InitValue(frame[i], r.Locals[i]);
      x.Frame = frame.data();
      x.Depth = 1;
      TFlow f = x.Exec(r.Body);
      if (f == TFlow::Goto) throw ERaise{"Label not reachable", nullptr, false};
      if (params.Given())
        for (size_t i = 0; i < r.Params.size(); ++i)
          if (r.Params[i].Kind == TParamKind::Var) {
            TRunParam& p = params[i];
            const TType* t = r.Params[i].Type;
            if (t->Base == TBaseType::String) p.S = refs[i].Text();
            else if (t->Base == TBaseType::Char) p.S.assign(1, static_cast<char>(refs[i].I));
            else if (t->Base == TBaseType::Class) p.Obj = freed.Contains(refs[i].P) ? nullptr : refs[i].P;
            else p.I = refs[i].I;
          }
    } catch (const ELimit& e) {
      x.NotePlace();
      fail(TRunErrorKind::Exception, e.Text);
    } catch (const ERaise& e) {
      x.NotePlace();
      fail(e.CannotImport ? TRunErrorKind::CannotImport : TRunErrorKind::Exception, e.Text);
    } catch (const std::exception& e) {
      x.NotePlace();
      fail(TRunErrorKind::Exception, e.what());
    }
  }
  return error_.Kind == TRunErrorKind::None;
}

// ---- Globals ----

TVarKind TExecutor::KindOf(const TType* t) {
  switch (t->Base) {
    case TBaseType::Record: return TVarKind::Record;
    case TBaseType::Integer: return t->Bits == 64 ? TVarKind::Int64 : TVarKind::Ordinal;
    case TBaseType::Boolean:
    case TBaseType::Enum: return TVarKind::Ordinal;
    case TBaseType::Char:
    case TBaseType::String: return TVarKind::Text;
    case TBaseType::Fixed: return TVarKind::Fixed;
    case TBaseType::Float: return TVarKind::Float;
    case TBaseType::Class: return TVarKind::Object;
    default: return TVarKind::Other;
  }
}

int32_t TExecutor::GlobalCount() const { return static_cast<int32_t>(globals_.size()); }

int32_t TExecutor::GlobalIndex(std::string_view name) const {
  if (!prog_) return -1;
  for (size_t i = 0; i < prog_->Globals.size(); ++i)
    if (SameIdent(prog_->Globals[i].Name, name)) return static_cast<int32_t>(i);
  return -1;
}

const TType* TExecutor::GlobalType(int32_t g) const {
  return g >= 0 && g < GlobalCount() ? prog_->Globals[size_t(g)].Type : nullptr;
}

TVarKind TExecutor::GlobalKind(int32_t g) const {
  const TType* t = GlobalType(g);
  return t ? KindOf(t) : TVarKind::None;
}

TValue* TExecutor::Global(int32_t g) { return g >= 0 && g < GlobalCount() ? &globals_[size_t(g)] : nullptr; }

bool TExecutor::SetInt(int32_t g, int64_t v) {
  TVarKind k = GlobalKind(g);
  if (k != TVarKind::Ordinal && k != TVarKind::Int64) return false;
  const TType* t = GlobalType(g);
  globals_[size_t(g)].I = t->Base == TBaseType::Integer ? WrapTo(v, t->Bits, t->Signed) : v;
  return true;
}

bool TExecutor::SetText(int32_t g, std::string_view v) {
  const TType* t = GlobalType(g);
  if (!t || t->Base != TBaseType::String) return false;
  globals_[size_t(g)].SetText(v);
  return true;
}

bool TExecutor::SetFixed(int32_t g, int64_t millionths) {
  if (GlobalKind(g) != TVarKind::Fixed) return false;
  globals_[size_t(g)].I = millionths;
  return true;
}

bool TExecutor::SetFloat(int32_t g, double v) {
  if (GlobalKind(g) != TVarKind::Float) return false;
  globals_[size_t(g)].F = v;
  return true;
}

bool TExecutor::SetObject(int32_t g, void* obj) {
  if (GlobalKind(g) != TVarKind::Object) return false;
  globals_[size_t(g)].P = obj;
  return true;
}

int32_t TExecutor::MemberCount(int32_t g) const {
  const TType* t = GlobalType(g);
  return t && t->Base == TBaseType::Record ? static_cast<int32_t>(t->Fields.size()) : 0;
}

TVarKind TExecutor::MemberKind(int32_t g, int32_t m) const {
  if (m < 0 || m >= MemberCount(g)) return TVarKind::None;
  return KindOf(GlobalType(g)->Fields[size_t(m)].Type);
}

TValue* TExecutor::Member(int32_t g, int32_t m) {
  if (m < 0 || m >= MemberCount(g) || !globals_[size_t(g)].A) return nullptr;
  return &(*globals_[size_t(g)].A)[size_t(m)];
}

}  // namespace qv::script
