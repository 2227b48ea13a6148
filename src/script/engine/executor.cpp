// The script executor: the values and memory of runs, the limits read from
// the settings, the procedures a loaded program offers and its globals. The
// interpreter that runs a program is TExecutor::TImpl (executor_impl.h).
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
  // Each thread has its own slot, so a budget set on one thread is not seen by another. It is
  // handed out by reference so that a caller can set it as well as read it, and it is null until
  // then.
  thread_local TRunMemory* current = nullptr;
  return current;
}

std::string MemoryLimitText(int64_t bytes) {
  // Only exact multiples are written in MiB, so no rounded figure is shown: 1572864, which is 1.5
  // MiB, comes out as "1572864 bytes".
  return bytes % (1 << 20) == 0 ? std::to_string(bytes >> 20) + " MiB" : std::to_string(bytes) + " bytes";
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
      // The bounds are subtracted as unsigned numbers, so no pair of Int64 bounds overflows: 1..10
      // gives 10, and the full Int64 range wraps to 0, which the next test refuses.
      uint64_t count = static_cast<uint64_t>(t->High) - static_cast<uint64_t>(t->Low) + 1;
      // An array too large for any budget (Int64 indexes) fails at once.
      if (count == 0 || count > (uint64_t(1) << 40)) throw std::length_error("Array too large");
      size_t n = static_cast<size_t>(count);
      v.A = std::allocate_shared<TValues>(TRunAlloc<TValues>(), n);
      for (auto& e : *v.A) InitValue(e, t->Elem);
      break;
    }
    // Other types need no storage built, and v keeps what it held, so a caller that wants a
    // starting value passes a fresh TValue.
    default: break;
  }
}

void CopyValue(TValue& dst, const TValue& src, const TType* t) {
  if (&dst == &src) return;
  switch (t->Base) {
    case TBaseType::Record:
    case TBaseType::Array: {
      if (!src.A) return;
      // Storage of the right size is reused, so whoever shares dst's array sees the new contents.
      // Otherwise the new storage is shaped by InitValue first, because the element copies below
      // leave a nested target alone when its source has no storage.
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
    // A dynamic array is shared, not copied: a write to an element shows through both values until
    // SetLength gives one of them a new array.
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
    // Refusing a value leaves out at its default. Trailing spaces pass, but "500ms" stops at the m
    // and is refused. The division keeps v * scale from overflowing: for megabytes v may be at
    // most 8796093022207.
    if (!end || *end != '\0' || v <= 0 || v > (INT64_MAX / scale)) return;
    out = v * scale;
  };
  int64_t steps = static_cast<int64_t>(l.Steps), depth = l.CallDepth;
  num("TimeLimitMs", l.TimeMs, 1);
  num("StepLimit", steps, 1);
  num("MemoryLimitMB", l.MemoryBytes, 1 << 20);
  num("CallDepthLimit", depth, 1);
  l.Steps = static_cast<uint64_t>(steps);
  // The cap comes before the narrowing, so the value fits an int32_t: a setting of 5000000 becomes
  // 1048576.
  l.CallDepth = static_cast<int32_t>(std::min<int64_t>(depth, 1 << 20));
  return l;
}

// ---- The executor ----

TExecutor::TExecutor(const TScriptLimits& limits)
    : DecimalSeparator(qv::FormatSettings().DecimalSeparator), limits_(limits) {}

TExecutor::~TExecutor() { FreeObjects(); }

void TExecutor::FreeObjects() {
  // The deleters run over a local list with the members already empty, so one that reaches back
  // into this executor can neither disturb the loop nor find an object that is being freed.
  auto objs = std::move(created_);
  created_.clear();
  own_.clear();
  for (auto& [p, del] : objs)
    if (del) del(p);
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
    // The first match wins. The result is a position in the procedure table, the number RunProc
    // takes, and exported_ is read by the same position, so it needs one entry for each procedure.
    if (!e.External && exported_[size_t(i)] && SameIdent(e.ExportName, name)) return i;
  }
  return -1;
}

// Routine 0 is the main block. The empty list has both pointers null, so Given() is false, which
// sets this call apart from a procedure called with no parameters.
bool TExecutor::RunMain() { return Run(0, {}); }

namespace {
// An empty list is still a list: the procedure must take no parameters.
TRunParam* const kNoParams[1] = {nullptr};
}  // namespace

bool TExecutor::RunProc(int32_t index, std::vector<TRunParam>& params) {
  // An empty vector's data() may be null, which would read as no list given, so kNoParams stands
  // in with a count of 0.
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
  // Run takes the routine's own number, not its position in the procedure table.
  return Run(prog_->Procs[size_t(index)].Index, params);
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
  // The bound is the size of globals_ while the type comes from the program, so the two must run
  // in parallel and globals_ must be empty when no program is loaded.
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
  // Integers go through WrapTo with the declared width and sign; a Boolean or enumeration takes v
  // as given.
  globals_[size_t(g)].I = t->Base == TBaseType::Integer ? WrapTo(v, t->Bits, t->Signed) : v;
  return true;
}

bool TExecutor::SetText(int32_t g, std::string_view v) {
  const TType* t = GlobalType(g);
  // The base type is tested rather than the kind, because KindOf reports a Char as Text too, and a
  // Char keeps its value in I, not S.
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
  // The pointer is only stored, not entered in created_, so FreeObjects does not delete the object
  // through this global.
  globals_[size_t(g)].P = obj;
  return true;
}

int32_t TExecutor::MemberCount(int32_t g) const {
  const TType* t = GlobalType(g);
  // The 0 for a global that is no record also makes MemberKind and Member refuse every member
  // index of it.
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
