/*
 * Turns one script's syntax tree into typed nodes and routines of a program, looking names up
 * first in the routine's locals, then among the script's globals, then in what the host declared.
 * TCompile holds only references to the host scope, the program and the notes, so these must
 * outlive it. Host declarations run through the same type and constant code with HostMode set,
 * which sends nodes and names to THostScope. ResolveHost() must come before the script's own names
 * are compiled, because it gives native routines their numbers for this program. An error at any
 * depth is thrown as ECompile and ends the compile.
 */
#pragma once
// The compile of one script, private to the script engine: the compiler's
// own message texts and failures, the names of a scope, what the host
// declared (THostScope) and TCompile, which turns a syntax tree into a
// program. TCompile's parts live in compiler.cpp (nodes, names, expressions,
// statements, declarations, and TCompiler around it), compiler_host.cpp
// (host resolution and the types of declarations) and compiler_fold.cpp
// (conversions and constant folding).
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "script/engine/parser.h"
#include "script/engine/program.h"
#include "script/engine/scriptmsg.h"
#include "script/engine/syntax.h"
#include "script/engine/types.h"

namespace qv::script {

// A forward declaration is enough, as the type is only passed by reference here. Code that reads
// its fields must include compiler.h.
struct TConstValue;

// ---- Texts of our own messages ----
inline constexpr const char* kTypeMismatch = "Type mismatch";
inline constexpr const char* kOutOfRange = "Constant out of range";
inline constexpr const char* kConstExpected = "Constant expression expected";
inline constexpr const char* kVarRequired = "Variable required";
inline constexpr const char* kReadOnly = "Cannot assign to a read-only value";
inline constexpr const char* kParamCount = "Invalid number of parameters";
inline constexpr const char* kNotAType = "Type identifier expected";
inline constexpr const char* kBadOperand = "Operator not applicable to this operand type";
inline constexpr const char* kOrdinalExpected = "Ordinal type required";
inline constexpr const char* kNoValue = "Expression has no value";
inline constexpr const char* kLoopOnly = "'break' and 'continue' only inside a loop";
inline constexpr const char* kSetTooLarge = "Sets may have at most 256 elements";
inline constexpr const char* kDuplicateCase = "Duplicate case label";
inline constexpr const char* kBadRange = "Low bound exceeds high bound";
// The %s is filled by Replace1() with the name as the script wrote it.
inline constexpr const char* kNoMember = "Unknown member %s";
inline constexpr const char* kNoIndex = "Cannot index this value";
inline constexpr const char* kNotAClass = "Object value expected";
inline constexpr const char* kForwardMismatch = "Declaration of %s differs from its forward declaration";
inline constexpr const char* kBadNumber = "Invalid number";
inline constexpr const char* kWriteOnly = "Cannot read a write-only property";

// Makes the key under which names are stored and sought. Only the ASCII letters a to z change,
// whatever the locale, so other bytes must match exactly.
inline std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return u;
}

// Only the first %s is replaced, and the argument is not searched, so a percent sign in it is
// harmless. A form without %s comes back unchanged.
inline std::string Replace1(const char* form, const std::string& arg) {
  std::string s = form;
  size_t at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, arg);
  return s;
}

// Has no standard exception as its base, so a handler for std::exception does not catch it; it has
// to be caught by its own type.
struct ECompile {
  TCompileMessage M;
};

// Being noreturn, it lets functions such as Numeric() and TypeOf() end on a failure without a
// value to return.
[[noreturn]] inline void CompileFail(const TSrcPos& at, std::string text, TCompileErrorKind kind = TCompileErrorKind::Other,
                       std::string param = {}) {
  ECompile e;
  e.M.Kind = TMsgKind::Error;
  e.M.Text = std::move(text);
  e.M.At = at;
  e.M.Code = kind;
  e.M.Param = std::move(param);
  throw e;
}

// Kind picks the text, and kind and name also travel apart from it as Code and Param, so a reader
// of the message need not parse the text. A kind not listed here gives the internal error text; a
// new one needs its own line.
[[noreturn]] inline void FailNamed(const TSrcPos& at, TCompileErrorKind kind, const std::string& name) {
  const char* form = kind == TCompileErrorKind::UnknownIdentifier     ? "Unknown identifier %s"
                     : kind == TCompileErrorKind::DuplicateIdentifier ? "Duplicate identifier %s"
                     : kind == TCompileErrorKind::UnknownType         ? "Unknown type %s"
                     : kind == TCompileErrorKind::LabelNotSet         ? "Label %s not set"
                     : kind == TCompileErrorKind::UnsatisfiedForward  ? "Unsatisfied Forward %s"
                                                                      : "Internal error (%s)";
  CompileFail(at, Replace1(form, name), kind, name);
}

// A name in a scope.
struct TSym {
  // The kind tells which of the fields below count; the others keep their defaults.
  enum TKind : uint8_t { SConst, SType, SGlobal, SLocal, SRoutine, SNative, SLabel } Kind = SConst;
  const TType* Type = nullptr;
  const TNode* Value = nullptr;  // Const
  // For a host routine, -1 means that no number has been given yet. ResolveHost() removes the
  // names that are still so after its pass.
  int32_t Slot = -1;             // Global, Local, Routine, Native, Label
  bool Ref = false;              // Local: a var parameter
  bool ReadOnly = false;         // Local: a const parameter
  TSrcPos At;
};
using TSymMap = std::unordered_map<std::string, TSym>;

// Goes by the node's code alone. Booleans, characters and enumeration values are ConstInt, so they
// count as constants too.
inline bool IsConst(const TNode* n) {
  switch (n->Code) {
    case TCode::ConstInt:
    case TCode::ConstFixed:
    case TCode::ConstFloat:
    case TCode::ConstStr:
    case TCode::ConstSet:
    case TCode::ConstNil: return true;
    default: return false;
  }
}

// The range is tested first, so no byte outside the string is read; the string must hold 32 bytes.
// Value 10 is bit 2 of byte 1, as 10 / 8 = 1 and 10 % 8 = 2.
inline bool SetHas(const std::string& bits, int64_t v) {
  return v >= 0 && v < 256 && (static_cast<uint8_t>(bits[size_t(v / 8)]) >> (v % 8) & 1) != 0;
}

// What the host declared, shared by every program compiled against it.
struct THostScope {
  // The symbols below keep plain pointers into this store and the node arena, so both must live as
  // long as the names and whatever is compiled against them.
  TTypeStore Types;
  TNodeArena Nodes;  // constants and enumeration values
  TSymMap Syms;
  // Each class is allocated by itself, so its address stays the same when the vector grows. Types,
  // pending methods and TObject point to classes directly.
  std::vector<std::unique_ptr<THostClass>> Classes;
  // A routine whose header is parsed but whose types are still only names. It stays in the list
  // after a compile, because every program needs its own numbering.
  struct TPendingNative {
    THostHeader Header;
    std::string Text;
    int32_t Id = -1;
    // Null for a plain routine, which gets a name in Syms; otherwise the class whose method
    // receives the number.
    THostClass* Of = nullptr;
    bool Constructor = false;
  };
  std::vector<TPendingNative> PendingNatives;  // resolved at each compile
  std::vector<TGlobalVar> Globals;
  THostClass* TObject = nullptr;
  // Declarations left out, named once for the host's log.
  std::set<std::string> Noted;

  THostScope() {
    // The class and its type point to each other: the type takes the class's address first, then
    // the class takes the address of the stored type, not of the local t.
    auto c = std::make_unique<THostClass>();
    c->Name = "TOBJECT";
    TType t;
    t.Base = TBaseType::Class;
    t.Name = "TOBJECT";
    t.Class = c.get();
    c->Type = Types.Add(t);
    // Taken before the move below empties c. Moving the owner does not move the object, so the
    // pointer stays good.
    TObject = c.get();
    TSym s;
    s.Kind = TSym::SType;
    s.Type = c->Type;
    // Entered directly under an upper-cased key, the form in which Find() looks names up.
    Syms["TOBJECT"] = s;
    Classes.push_back(std::move(c));
  }

};

// ---- The compile of one script ----

class TCompile {
 public:
  TCompile(THostScope& host, TCompiledProgram& prog, std::vector<std::string>& notes)
      : host_(host), prog_(prog), notes_(notes) {}

  void ResolveHost();
  void Program(const qv::script::TProgram& p);
  // Host declarations go through the same type and constant code: names go
  // to the host's scope, types to its store.
  bool HostMode = false;
  // HostMode must be set already. The store is passed here, but the constants of an enumeration
  // choose their arena and scope by HostMode.
  const TType* HostType(const TTypeNode& t) { return TypeOf(t, host_.Types); }
  const TNode* HostConst(const TConstValue& v, const TType* type, const TSrcPos& at);
  TSym& HostDeclare(const TIdent& id, TSym s) { return Declare(id, s); }

 private:
  // ---- Nodes ----
  TNode* New(TCode code, const TType* type, const TSrcPos& at) {
    // A node must live as long as its user. A host constant kept in a program's arena would be
    // lost with that program, while the host's symbol still pointed to it.
    TNode* n = HostMode ? host_.Nodes.New() : prog_.Nodes.New();
    n->Code = code;
    n->Type = type;
    n->At = at;
    return n;
  }
  // Does not check v against the type's bounds; a caller whose value may not fit has to do so
  // first, as Convert() does.
  const TNode* Int(int64_t v, const TType* type, const TSrcPos& at) {
    TNode* n = New(TCode::ConstInt, type, at);
    n->I = v;
    return n;
  }

  // ---- Names ----
  const TSym* Find(const std::string& name) const {
    // The first scope that has the name wins, so a local hides a global, and both hide a host
    // name. The pointer answered leads into the map and stays good while entries are added, but
    // not once its own entry is erased.
    std::string u = Upper(name);
    if (locals_) {
      auto it = locals_->find(u);
      if (it != locals_->end()) return &it->second;
    }
    auto it = globals_.find(u);
    if (it != globals_.end()) return &it->second;
    auto h = host_.Syms.find(u);
    if (h != host_.Syms.end()) return &h->second;
    return nullptr;
  }
  const TSym& MustFind(const TIdent& id) const {
    const TSym* s = Find(id.Name);
    if (!s) FailNamed(id.At, TCompileErrorKind::UnknownIdentifier, id.Name);
    return *s;
  }
  TSym& Declare(const TIdent& id, TSym s) {
    std::string u = Upper(id.Name);
    TSymMap& scope = HostMode ? host_.Syms : locals_ ? *locals_ : globals_;
    // At the script's top level a host name counts as taken. Inside a routine only the locals are
    // checked, so a parameter or local variable may reuse a global or host name.
    if (scope.count(u) || (!locals_ && host_.Syms.count(u)))
      FailNamed(id.At, TCompileErrorKind::DuplicateIdentifier, id.Name);
    s.At = id.At;
    // Answers the stored entry, not the argument, so the caller can complete it in place.
    return scope[u] = s;
  }

  // ---- Types ----
  const TType* TypeOf(const TTypeNode& t, TTypeStore& store);
  const TType* NamedType(const std::string& name, const TSrcPos& at);
  int64_t OrdinalConst(const TExpr& e, const TType** type);

  // ---- Expressions ----
  const TNode* Expr(const TExpr& e);
  // Use this instead of Expr() wherever a result is needed. Expr() also answers calls without a
  // result and write-only properties, which are valid only as a statement or as the target of an
  // assignment.
  const TNode* Value(const TExpr& e) {
    const TNode* n = Expr(e);
    if (n->Type->Base == TBaseType::None) CompileFail(e.At, kNoValue);
    if (n->Code == TCode::Prop && n->Host->Access == 2) CompileFail(e.At, kWriteOnly);
    return n;
  }
  const TNode* NameExpr(const TExpr& e);
  const TNode* MemberExpr(const TExpr& e, const std::vector<TExprPtr>* args, bool hasParens);
  const TNode* IndexExpr(const TExpr& e);
  const TNode* CallExpr(const TExpr& e);
  const TNode* Binary(const TExpr& e);
  const TNode* Unary(const TExpr& e);
  const TNode* SetCons(const TExpr& e);
  const TNode* CallRoutine(const TSym& s, const std::vector<TExprPtr>& args, const TSrcPos& at,
                           const TNode* self = nullptr);
  const TNode* Intrinsic(const std::string& name, const std::vector<TExprPtr>& args, const TSrcPos& at,
                         bool& handled);
  const TNode* Cast(const TType* to, const std::vector<TExprPtr>& args, const TSrcPos& at);
  const TNode* Convert(const TNode* n, const TType* to, const TSrcPos& at);
  const TNode* Fold(TNode* n);
  const TNode* Numeric(const TNode* n, TBaseType to);
  // Only a Char is changed; a value of another type comes back as it is, so the caller must know
  // it to be text. The constant #65 folds to the string 'A'.
  const TNode* AsText(const TNode* n) {
    return n->Type->Base == TBaseType::Char ? Fold(Conv(TCode::CharToStr, n, Builtins().String)) : n;
  }
  // Answers a node that can still be changed, as Fold() requires. It takes the operand's position,
  // so an arithmetic error in folding is reported there.
  TNode* Conv(TCode code, const TNode* k, const TType* to) {
    TNode* n = New(code, to, k->At);
    n->Kids = {k};
    return n;
  }
  bool Writable(const TNode* n) const;
  void CheckWritable(const TNode* n, const TSrcPos& at) const {
    // The message goes by the outermost node only: a const parameter itself or a property is
    // called read-only, while a field of a const parameter gets "Variable required".
    if (!Writable(n)) CompileFail(at, (n->Code == TCode::Local && n->I == 1) || n->Code == TCode::Prop ? kReadOnly : kVarRequired);
  }

  // ---- Statements ----
  const TNode* Stmt(const TStmt& s);
  const TNode* Block(const TStmtList& list, const TSrcPos& at);

  // ---- Declarations ----
  void Decls(const TDecls& d, bool global);
  void Routine(const TRoutine& r);
  std::vector<TParamInfo> Params(const std::vector<TParamGroup>& groups);

  THostScope& host_;
  TCompiledProgram& prog_;
  std::vector<std::string>& notes_;
  TSymMap globals_;
  // Null at the script's top level. Find() and Declare() use that to choose the scope, so it must
  // be set only while a routine's names are in force.
  TSymMap* locals_ = nullptr;
  TCompiledRoutine* routine_ = nullptr;  // the routine being compiled
  std::string funcName_;                 // its name when it is a function
  int loops_ = 0;
  struct TLabelUse {
    bool Set = false;
    bool Used = false;
    TIdent Name;
  };
  std::vector<TLabelUse> labels_;
  int32_t labelBase_ = 0;  // the first label of the routine being compiled
  struct TForward {
    int32_t Routine;
    TIdent Name;
    bool Done = false;
  };
  std::vector<TForward> forwards_;
  std::unordered_map<std::string, size_t> nativeByName_;
};

}  // namespace qv::script
