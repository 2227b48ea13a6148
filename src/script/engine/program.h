#pragma once
// The compiled form of a script: checked once, run many times. Every name is
// resolved to a slot or a routine number and every operation carries its
// type's operation code, so the executor does no name look-up, no hashing
// and no type test. A TCompiledProgram never changes after the compiler
// hands it out; any number of runs may share it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/engine/scriptmsg.h"
#include "script/engine/types.h"

namespace qv::script {

enum class TCode : uint8_t {
  // ---- Expressions: constants (the value in I, F or S) ----
  ConstInt,     // I (integers, Boolean, Char, enumeration values)
  ConstFixed,   // I millionths
  ConstFloat,   // F
  ConstStr,     // S
  ConstSet,     // S: 32 bytes, bit n of byte n / 8 for element n
  ConstNil,
  // ---- Places (designators); a place may be written when it is addressable ----
  Global,       // Slot: a global variable
  Local,        // Slot: a local of the running routine (parameters first)
  RefLocal,     // Slot: a var or const parameter: the local holds a reference
  Field,        // Kids[0].field number Slot
  ArrayItem,    // Kids[0][Kids[1]]: a static array, the index minus Type's Low ... (I = Low)
  DynItem,      // Kids[0][Kids[1]]: a dynamic array from 0
  StrChar,      // Kids[0][Kids[1]]: a character of a string, from 1
  Prop,         // Kids[0].property: Host = the property, Kids[1..] its indexes
  // ---- Conversions ----
  IntToFixed, IntToFloat, FixedToFloat, FloatToFixed,
  CharToStr,    // a Char as a one-character string
  WrapInt,      // Kids[0] cut to Type's width (an integer stored in a narrower one);
                // I = 1: no cut, the value only takes Type (a cast)
  ToVariant,    // Kids[0] (of any simple type) into a variant
  FromVariant,  // a variant to Type
  // ---- Unary ----
  NegInt, NegFixed, NegFloat, NotBool, NotInt,
  // ---- Integer binary (the result wraps to Type's width) ----
  AddInt, SubInt, MulInt, DivInt, ModInt, AndInt, OrInt, XorInt, ShlInt, ShrInt,
  // ---- Fixed and IEEE binary ----
  AddFixed, SubFixed, MulFixed, DivFixed,  // the fixed ones raise on overflow
  DivIntFixed,  // integer / integer: a fixed quotient
  AddFloat, SubFloat, MulFloat, DivFloat,
  // ---- Boolean binary: both sides evaluated, as Pascal without shortcuts does not promise ----
  AndBool, OrBool, XorBool,
  // ---- Texts and sets ----
  Concat,                                   // string + string
  SetUnion, SetDiff, SetInter, InSet,       // InSet: Kids[0] in Kids[1]
  MakeSet,      // Kids: pairs (low, high) of element values
  // ---- Comparisons: Op says which (Eq, Ne, Lt, Le, Gt, Ge) ----
  CmpInt, CmpFixed, CmpFloat, CmpStr, CmpBool, CmpSet, CmpRef, CmpVariant,
  // ---- The language's own routines: Slot is a TIntrinsic ----
  Intrinsic,
  // ---- Calls ----
  CallScript,   // Slot: the routine; Kids: the arguments
  CallNative,   // Slot: the native routine; Kids: the arguments (Kids[0] the object of a method)
  // ---- Statements ----
  Assign,       // Kids[0] := Kids[1]
  Eval,         // a call as a statement: Kids[0]
  Block,        // Kids in order
  If,           // Kids[0] the condition, Kids[1] then, Kids[2] else (may be null)
  Case,         // Kids[0] the selector, Kids[1 ..] the branches (CaseBranch), Else the else part
  CaseBranch,   // Ranges; Kids[0] the body
  For,          // Kids[0] the control place, [1] start, [2] stop, [3] body; I = 1 up, -1 down
  While,        // Kids[0] the condition, Kids[1] the body
  Repeat,       // Kids[0] the body (a Block), Kids[1] the condition
  Exit, Break, Continue,
  TryExcept,    // Kids[0] the guarded block, Kids[1] the handler block
  TryFinally,   // Kids[0] the guarded block, Kids[1] the finally block
  Raise,        // Kids[0] the exception object, or none: raise again
  Goto,         // Slot: the label number of the routine
  Label,        // Slot: the label number; Kids[0] the statement it stands on
  Empty,
};

// The routines the compiler handles itself, since they take several types
// or a type: Kids hold the arguments (the places of var arguments).
enum class TIntrinsic : uint8_t {
  LengthStr, LengthArr,          // Length(s), Length(a)
  SetLengthStr, SetLengthArr,    // SetLength(var s, n), SetLength(var a, n)
  HighArr,                       // High(a) of a dynamic array: Length - 1
  Inc, Dec,                      // Inc(var x [, n]), Dec(var x [, n]): Kids[1] the step (1 when left out)
  TruncFixed, RoundFixed, TruncFloat, RoundFloat,  // to Int64
  AbsInt, AbsFixed, AbsFloat,
  FixedToStr, FloatToStr,        // FloatToStr of a fixed or an IEEE value
  Succ, Pred,                    // the next and previous value of an ordinal of Type
  Odd,                           // an integer's lowest bit
  IntFixed, FracFixed, IntFloat, FracFloat,  // the whole and the fraction part
  SqrtFixed, SqrtFloat,
  Format,                        // Kids[0] the form, then the values of the argument list
};

enum class TCmp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

struct TNode {
  TCode Code = TCode::Empty;
  TCmp Cmp = TCmp::Eq;
  const TType* Type = nullptr;  // an expression's type; null for statements
  TSrcPos At;
  int32_t Slot = -1;
  int64_t I = 0;
  double F = 0;
  std::string S;
  const THostProperty* Host = nullptr;
  std::vector<const TNode*> Kids;
  std::vector<std::pair<int64_t, int64_t>> Ranges;  // CaseBranch
  const TNode* Else = nullptr;                      // Case
};

enum class TParamKind : uint8_t { Value, Const, Var };

struct TParamInfo {
  std::string Name;
  TParamKind Kind = TParamKind::Value;
  const TType* Type = nullptr;
};

// A script routine: its locals are numbered parameters first, then Result
// (functions), then its variables.
struct TCompiledRoutine {
  std::string Name;            // as declared
  TSrcPos At;
  std::vector<TParamInfo> Params;
  const TType* Result = nullptr;   // null for procedures
  int32_t ResultSlot = -1;
  std::vector<const TType*> Locals;  // every local's type, by slot
  int32_t Labels = 0;
  const TNode* Body = nullptr;       // a Block
};

// A host routine registered from its header text; the host calls it by
// number.
struct TNativeRoutine {
  std::string Name;
  std::string Header;  // the text it was registered with
  std::vector<TParamInfo> Params;
  const TType* Result = nullptr;
  int32_t Id = -1;     // the host's number
  const THostClass* Of = nullptr;  // a method: its class
  bool Constructor = false;
};

// One entry of the procedure table.
struct TProcEntry {
  std::string ExportName;  // upper-cased; "!MAIN" for the main block
  bool External = false;   // a host routine
  bool Exported = false;   // every entry but "!MAIN"
  int32_t Index = -1;      // TCompiledProgram::Routines, or Natives when External
};

struct TGlobalVar {
  std::string Name;
  const TType* Type = nullptr;
  bool Host = false;   // declared by the host, bound before a run
};

// Nodes in chunks: few allocations, and a node never moves.
class TNodeArena {
 public:
  TNode* New() {
    if (used_ == kChunk || chunks_.empty()) {
      chunks_.push_back(std::make_unique<TNode[]>(kChunk));
      used_ = 0;
    }
    return &chunks_.back()[used_++];
  }
  size_t Size() const { return chunks_.empty() ? 0 : (chunks_.size() - 1) * kChunk + used_; }

 private:
  static constexpr size_t kChunk = 256;
  std::vector<std::unique_ptr<TNode[]>> chunks_;
  size_t used_ = 0;
};

struct TCompiledProgram {
  std::vector<TGlobalVar> Globals;
  std::vector<TCompiledRoutine> Routines;  // Routines[0] is the main block
  std::vector<TNativeRoutine> Natives;
  std::vector<TProcEntry> Procs;
  // Owned storage the pointers above refer to.
  TNodeArena Nodes;
  std::shared_ptr<TTypeStore> Types;       // the script's own types
  std::shared_ptr<const void> Host;        // keeps the host declarations alive
};

}  // namespace qv::script
