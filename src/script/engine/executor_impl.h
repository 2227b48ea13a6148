#pragma once
// The interpreter behind TExecutor, private to the script engine: the state
// of a run (TExecutor::TImpl) and what its parts share. The parts live in
// executor_impl.cpp (places, expressions, statements, calls of script
// routines, loading and running), executor_host.cpp (the host bridge:
// properties and routines of host objects, the objects a script creates and
// frees) and executor_builtins.cpp (the intrinsics, Format and the standard
// routines, texts to numbers).
#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/text/format.h"
#include "script/engine/compiler.h"
#include "script/engine/executor.h"
#include "script/engine/numbers.h"

namespace qv::script {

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

[[noreturn]] void MemoryLimitExceeded(int64_t limit);

enum class TFlow : uint8_t { Normal, Break, Continue, Exit, Goto };

class TExceptionObject : public TScriptObject {
 public:
  explicit TExceptionObject(std::string msg) : Message(std::move(msg)) {}
  std::string Message;
};

// An IEEE value's text as the foundation writes it (15 significant digits),
// with the given decimal separator.
inline std::string FloatText(double d, char sep) {
  std::string s = qv::FloatToStr(d);
  if (sep != '.')
    for (char& c : s)
      if (c == '.') c = sep;
  return s;
}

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

  // ---- Places (executor_impl.cpp) ----

  TValue* Place(const TNode* n, std::vector<std::shared_ptr<TValues>>* keep);
  const TValue& Ref(const TNode* n, TValue& tmp);
  void Store(const TNode* n, const TValue& v);

  // ---- Properties (executor_host.cpp) ----

  void* ObjectOf(const TNode* k);
  void ReadProp(const THostProperty& prop, void* obj, const std::vector<TValue>& idx, TValue& out);
  void WriteProp(const THostProperty& prop, void* obj, const std::vector<TValue>& idx, const TValue& v);
  inline bool CallHook(const THostProperty& prop, int dir, void* obj, TValue& v);

  // ---- Expressions (executor_impl.cpp) ----

  inline int64_t Operand(const TNode* k);
  static int64_t Cut(int64_t r, const TType* t) {
    if (t->Bits == 32) return t->Signed ? static_cast<int32_t>(r) : static_cast<int64_t>(static_cast<uint32_t>(r));
    if (t->Bits == 64 || t->Bits == 0) return r;
    return WrapTo(r, t->Bits, t->Signed);
  }
  inline int64_t EvalI(const TNode* n);
  inline double EvalF(const TNode* n);
  static inline bool Scalar(const TType* t);
  void Eval(const TNode* n, TValue& out);
  static inline double VariantNumber(const TValue& v);
  static inline int VariantOrder(const TValue& a, const TValue& b);
  inline void FromVariant(TValue& v, const TType* to);

  // ---- Texts to numbers (executor_builtins.cpp) ----

  int64_t TextToInt(const std::string& s, bool raise, bool* ok = nullptr);
  int64_t TextToFixed(std::string s);

  // ---- Intrinsics (executor_builtins.cpp) ----

  void Intrinsic(const TNode* n, TValue& out);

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
  // A script's own routine (executor_impl.cpp).
  inline void CallScript(const TNode* n, TValue& out);
  // A host's routine, a constructor or Free (executor_host.cpp).
  void CallNative(const TNode* n, TValue& out);
  inline void Free(void* obj);
  // Format and the standard routines (executor_builtins.cpp).
  inline void RoundFixedArgs(std::string_view form, const TNode* n, const std::vector<TValue>& vals,
                      std::vector<TFormatArg>& args);
  inline void FormatCall(const TNode* n, TValue& out);
  bool Standard(const TNativeRoutine& r, TNativeCall& c);

  // ---- Statements (executor_impl.cpp) ----

  inline TFlow Block(const TNode* n);
  inline TFlow Exec(const TNode* n);
  inline void Restore(int32_t depth, TValue* frame, int32_t routine);
  inline void Finally(const TNode* n);
};

}  // namespace qv::script
