#pragma once
// The executor: runs a compiled program's main block or one of its
// procedures with parameters, under limits. Scripts come from reference
// data, so a script that loops, recurses or eats memory is stopped with a
// run-time error naming the limit; the script's own `except` never catches
// that error and its `finally` parts are not run after it, so a stopped
// script runs no further statement.
//
// One executor is used by one thread at a time (the host serialises its
// runs); different executors run at once on different threads. Nothing of
// a run is kept outside its executor.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/object/freedobjects.h"
#include "script/engine/program.h"
#include "script/engine/value.h"

namespace qv::script {

// Limits for untrusted scripts; the defaults are the safe ones.
struct TScriptLimits {
  int64_t TimeMs = 10000;               // wall time of one run
  uint64_t Steps = 200000000;           // statements executed by one run
  int64_t MemoryBytes = 64ll << 20;     // strings, arrays and records made by one run
  int32_t CallDepth = 256;              // script routines active at once
};

// Reads the limits from the settings of the "[Scripts]" section: `value`
// answers a key's text, empty when it is not set. Keys "TimeLimitMs",
// "StepLimit", "MemoryLimitMB" and "CallDepthLimit"; a missing, malformed or
// non-positive value keeps the default.
TScriptLimits ReadScriptLimits(const std::function<std::string(std::string_view key)>& value);
// When the time limit of the run going on in this thread ends (the steady
// clock's time); false outside a run. What the host does for a script (a
// request that waits) ends by then.
bool CurrentRunDeadline(std::chrono::steady_clock::time_point& deadline);

// A memory limit as messages and logs write it: "64 MiB", or "1000 bytes"
// when it is no whole number of MiB.
std::string MemoryLimitText(int64_t bytes);

enum class TRunErrorKind : uint8_t { None, Exception, CannotImport };

// The last run-time error.
struct TRunError {
  TRunErrorKind Kind = TRunErrorKind::None;
  std::string Text;
  int32_t Proc = -1;      // the procedure table entry that was running
  int32_t Position = 0;   // byte offset of the statement in the script text
  int32_t Row = 0;        // its row; 0 unless debug information is on
  int32_t Col = 0;
};

// A parameter handed to RunProc, by the engine's base type numbers.
enum class TParamBase : uint8_t { Boolean = 1, Integer = 6, String = 10, Object = 15 };
struct TRunParam {
  TParamBase Base = TParamBase::Integer;
  int64_t I = 0;        // Boolean (0, 1) and Integer
  std::string S;        // String
  void* Obj = nullptr;  // Object
};

// How a host sees a global or a record member.
enum class TVarKind : uint8_t { None, Record, Ordinal, Text, Int64, Fixed, Float, Object, Other };

class TExecutor;

// One call of a native routine: its arguments (a var argument may be
// written), the object of a method and the result.
class TNativeCall {
 public:
  const TNativeRoutine& Routine;
  TExecutor& Exec;
  void* Self = nullptr;         // a method's object (null for a class's constructor)
  std::vector<TValue*> Args;    // in declaration order
  TValue Result;
  // A constructor's result made by the host: the script may free it, and
  // leftovers are freed with the executor's objects.
  std::function<void(void*)> Deleter;

  TNativeCall(const TNativeRoutine& r, TExecutor& e) : Routine(r), Exec(e) {}
  int64_t Int(size_t i) const { return Args[i]->I; }
  std::string Str(size_t i) const { return Args[i]->Text(); }
  void* Obj(size_t i) const { return Args[i]->P; }
};

// The host behind natives and properties.
class IScriptHost {
 public:
  virtual ~IScriptHost() = default;
  // Runs a native; false when the host has none of that number (the run
  // ends with a "Cannot Import" error). An exception it raises becomes the
  // run-time error of the running procedure, catchable by `except`.
  virtual bool CallNative(TNativeCall& call) = 0;
  // Reads and writes a property of an object; idx holds an indexed
  // property's indexes. False when the host cannot (a "Cannot Import" error).
  virtual bool ReadProperty(const THostProperty& p, void* obj, const std::vector<TValue>& idx, TValue& out) = 0;
  virtual bool WriteProperty(const THostProperty& p, void* obj, const std::vector<TValue>& idx, const TValue& v) = 0;
};

// Objects the script creates itself (an Exception) derive from this. Their
// memory is kept back like a host object's when one is freed during a run
// (base/object/freedobjects.h), so a freed one is never reached again.
class TScriptObject {
 public:
  virtual ~TScriptObject() { NoteObjectDestroyed(this); }
  // The class's own delete pairs with the class's own new, which is the
  // global one: a new-expression must reach the allocation function that
  // matches the deallocation its delete-expression picks.
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* p, std::size_t size) noexcept { FreeObjectMemory(p, size); }
};

class TExecutor {
 public:
  explicit TExecutor(const TScriptLimits& limits = {});
  ~TExecutor();
  TExecutor(const TExecutor&) = delete;
  TExecutor& operator=(const TExecutor&) = delete;

  // ---- Settings ----
  void SetLimits(const TScriptLimits& limits) { limits_ = limits; }
  const TScriptLimits& Limits() const { return limits_; }
  // A caller's shorter time for the runs that follow (0: the configured
  // one); never longer than the configured limit.
  void SetRunTimeLimit(int64_t ms) { runTimeMs_ = ms; }
  void SetHost(IScriptHost* host) { host_ = host; }
  // With debug information on, run-time errors carry the row.
  bool DebugInfo = true;
  // The decimal separator of FloatToStr and StrToFloat: the foundation's
  // format settings' when the executor is made.
  char DecimalSeparator;

  // ---- Events ----
  // Before each run: the host binds its globals.
  std::function<void(TExecutor&)> OnExecute;
  // Before every executed statement with its row. It may raise: the
  // exception becomes a run-time error inside the script.
  std::function<void(TExecutor&, int32_t row)> OnLine;
  // When a program is loaded: whether an entry of the procedure table is
  // exported (found by name); unset: every entry but "!MAIN".
  std::function<bool(const TProcEntry&)> OnExportCheck;
  // Property transfers: answers true when it moved the value itself (dir 1
  // read into value, 2 write from value), false to leave it to the host.
  std::function<bool(const THostProperty&, int dir, void* obj, TValue& value)> OnProperty;
  // When the objects freed during a run are forgotten (the outermost run's
  // end), once for each object the script made that is still alive: the
  // host drops the freed ones from what that object holds (a list's
  // objects), so that no later run reads them back from it.
  std::function<void(void* obj, const TFreedObjects& freed)> OnForgetFreed;

  // ---- Program ----
  // Takes a compiled program: globals start empty, objects left by earlier
  // runs are freed, the error is cleared. Raises std::logic_error while a
  // run of this executor is under way.
  void Load(std::shared_ptr<const TCompiledProgram> program);
  const TCompiledProgram* Program() const { return prog_.get(); }
  // Forgets the program, its globals, objects and the last error (not
  // while a run is under way, as Load).
  void Clear();

  // The procedure table: false past its end.
  int32_t ProcCount() const;
  bool ProcInfo(int32_t index, std::string& name, bool& external) const;
  // An exported script routine by name, case ignored; -1 when none.
  int32_t FindProc(std::string_view name) const;

  // Runs the main block; false on a run-time error.
  bool RunMain();
  // Runs a script routine of the procedure table with its parameters
  // handed over last first (params.back() is the first parameter); var
  // parameters are written back. False on a run-time error (wrong number or
  // kinds of parameters too).
  bool RunProc(int32_t index, std::vector<TRunParam>& params);
  // The same with the parameters by address in declaration order
  // (params[0] is the first); var parameters are written in place.
  bool RunProc(int32_t index, TRunParam* const* params, size_t count);
  const TRunError& Error() const { return error_; }
  void ClearError() { error_ = {}; }

  // Ends a run bracket: object values in the globals are cleared, so no
  // host object outlives the run that handed it out.
  void EndExecution();

  // ---- Globals ----
  int32_t GlobalCount() const;
  int32_t GlobalIndex(std::string_view name) const;  // -1 when none
  TVarKind GlobalKind(int32_t g) const;
  const TType* GlobalType(int32_t g) const;
  TValue* Global(int32_t g);  // null for a wrong index
  // Setting simple globals (false for a wrong index or kind).
  bool SetInt(int32_t g, int64_t v);
  bool SetText(int32_t g, std::string_view v);
  bool SetFixed(int32_t g, int64_t millionths);
  bool SetFloat(int32_t g, double v);
  bool SetObject(int32_t g, void* obj);
  // Members of a record global, by index.
  int32_t MemberCount(int32_t g) const;
  TVarKind MemberKind(int32_t g, int32_t m) const;
  TValue* Member(int32_t g, int32_t m);

  static TVarKind KindOf(const TType* t);

  // Memory of the last run at its peak, in bytes.
  int64_t PeakMemory() const { return memory_.Peak; }

  struct TImpl;

 private:
  friend struct TImpl;
  // The parameters of a run in declaration order, whichever way the caller
  // holds them; none given (the main block) when both are null.
  struct TParamList {
    TRunParam* LastFirst = nullptr;      // an array, the last parameter first
    TRunParam* const* ByRef = nullptr;   // addresses, the first parameter first
    size_t Count = 0;
    bool Given() const { return LastFirst || ByRef; }
    TRunParam& operator[](size_t i) const { return ByRef ? *ByRef[i] : LastFirst[Count - 1 - i]; }
  };
  bool RunProc(int32_t index, const TParamList& params);
  bool Run(int32_t routine, const TParamList& params);
  bool Run(int32_t routine, const TParamList& params, const TFreedObjects& freed);
  void FreeObjects();

  TScriptLimits limits_;
  int64_t runTimeMs_ = 0;
  IScriptHost* host_ = nullptr;
  std::shared_ptr<const TCompiledProgram> prog_;
  std::vector<TValue> globals_;
  std::vector<bool> exported_;
  // The globals whose type can hold an object (EndExecution clears them).
  std::vector<int32_t> objectGlobals_;
  TRunError error_;
  std::string loadError_;  // the globals could not be set up
  int32_t running_ = 0;    // runs under way (a native may start another)
  TRunMemory memory_;
  // Objects the script created, with how to free them.
  std::unordered_map<void*, std::function<void(void*)>> created_;
  // Of those, the engine's own (exceptions): never handed to the host, which
  // takes every object it is given for one of its own.
  std::unordered_set<void*> own_;
  // Objects freed during a run that began outside any other run: kept until
  // that run ends, so that the script's next use of one is an error.
  TFreedObjects freed_;
};

}  // namespace qv::script
