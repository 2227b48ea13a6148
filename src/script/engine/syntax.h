#pragma once
// The syntax tree of a script: what the parser read, with the place of every
// node, before any name is resolved. Names keep the case they were written
// in; the compiler compares them without regard to case. No node is deeper
// than the parser's nesting limit, so walking the tree recursively is safe.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "script/engine/scriptmsg.h"

namespace qv::script {

struct TIdent {
  std::string Name;
  TSrcPos At;
};

// ---- Expressions ----

enum class TExprKind : uint8_t {
  IntLit,   // Int
  RealLit,  // Text: the literal as written ("2.5", "1e-3"), kept exact
  StrLit,   // Text: the bytes ('' and #codes already joined)
  BoolLit,  // Bool
  NilLit,
  Name,     // Text: an identifier (a variable, constant, routine, Result ...)
  Member,   // Base.Text
  Index,    // Base[Args]: array, string or indexed property
  Call,     // Base(Args); a call without parentheses stays a Name or Member
  Unary,    // Op Left
  Binary,   // Left Op Right
  SetCons,  // [Elems]
};

enum class TOp : uint8_t {
  None,
  // Unary.
  Not, Neg, Pos,
  // Multiplying.
  Mul, Divide, IntDiv, Mod, And, Shl, Shr,
  // Adding.
  Add, Sub, Or, Xor,
  // Relational.
  Eq, Ne, Lt, Le, Gt, Ge, In,
};

const char* OpText(TOp op);

struct TExpr;
using TExprPtr = std::unique_ptr<TExpr>;

// One element of a set constructor: a value, or a range when High is set.
struct TSetElem {
  TExprPtr Low;
  TExprPtr High;
};

struct TExpr {
  TExprKind Kind = TExprKind::NilLit;
  TOp Op = TOp::None;
  TSrcPos At;          // where the node's text starts (a Member: its point)
  uint16_t Depth = 1;  // nodes on the longest path down, this one included
  bool Bool = false;
  uint64_t Int = 0;
  std::string Text;
  TExprPtr Base;       // Member, Index, Call
  TExprPtr Left;       // Unary, Binary
  TExprPtr Right;      // Binary
  std::vector<TExprPtr> Args;   // Index, Call
  std::vector<TSetElem> Elems;  // SetCons
};

// ---- Types ----

enum class TTypeKind : uint8_t {
  Named,        // Name: a type identifier (Integer, string, TObject, _double ...)
  Enum,         // Names
  Subrange,     // Low..High
  Set,          // set of Elem
  Record,       // Fields
  StaticArray,  // array[Ranges] of Elem
  DynArray,     // array of Elem
};

struct TTypeNode;
using TTypePtr = std::unique_ptr<TTypeNode>;

struct TFieldDecl {
  std::vector<TIdent> Names;
  TTypePtr Type;
};

struct TTypeNode {
  TTypeKind Kind = TTypeKind::Named;
  TSrcPos At;
  std::string Name;                // Named
  std::vector<TIdent> Names;       // Enum
  TExprPtr Low, High;              // Subrange
  TTypePtr Elem;                   // Set, StaticArray, DynArray
  std::vector<TTypePtr> Ranges;    // StaticArray: one index type per dimension
  std::vector<TFieldDecl> Fields;  // Record
};

// ---- Statements ----

enum class TStmtKind : uint8_t {
  Empty, Assign, Call, Compound, If, Case, For, While, Repeat,
  Exit, Break, Continue, Try, Raise, Goto,
};

struct TStmt;
using TStmtPtr = std::unique_ptr<TStmt>;
using TStmtList = std::vector<TStmtPtr>;

struct TCaseBranch {
  std::vector<TSetElem> Labels;  // values and ranges
  TStmtPtr Body;
};

enum class TTryKind : uint8_t { Except, Finally };

struct TStmt {
  TStmtKind Kind = TStmtKind::Empty;
  TSrcPos At;
  std::vector<TIdent> Labels;  // "L1: stmt": the labels set on this statement
  TExprPtr Target;             // Assign: the designator; Call: the call or designator
  TExprPtr Value;              // Assign: the value; If, While, Repeat: the condition;
                               // Case: the selector; For: the start; Raise: the exception
  TExprPtr Stop;               // For
  bool DownTo = false;         // For
  TIdent Var;                  // For: the control variable; Goto: the label
  TStmtPtr Then, Else;         // If (Else may be empty); For, While: Then is the body
  TStmtList Body;              // Compound, Repeat, Try: the guarded part
  TStmtList Handler;           // Try: the except or finally part; Case: the else part
  bool HasElse = false;        // Case
  TTryKind Try = TTryKind::Except;
  std::vector<TCaseBranch> Branches;  // Case
  TSrcPos EndAt;               // Compound, Try, Case: where their "end" stands
};

// ---- Declarations ----

struct TConstDecl {
  TIdent Name;
  TTypePtr Type;  // a typed constant; empty when untyped
  TExprPtr Value;
};

struct TTypeDecl {
  TIdent Name;
  TTypePtr Type;
};

struct TVarDecl {
  std::vector<TIdent> Names;
  TTypePtr Type;
};

enum class TParamMode : uint8_t { Value, Const, Var };

struct TParamGroup {
  TParamMode Mode = TParamMode::Value;
  std::vector<TIdent> Names;
  TTypePtr Type;
};

struct TRoutine;

enum class TDeclKind : uint8_t { Const, Type, Var, Label, Routine };

// A declaration section's entry in text order: which list, which index.
struct TDeclRef {
  TDeclKind Kind;
  uint32_t Index;
};

struct TDecls {
  std::vector<TConstDecl> Consts;
  std::vector<TTypeDecl> Types;
  std::vector<TVarDecl> Vars;
  std::vector<TIdent> Labels;
  std::vector<std::unique_ptr<TRoutine>> Routines;
  std::vector<TDeclRef> Order;
};

struct TRoutine {
  bool IsFunction = false;
  TIdent Name;
  TSrcPos At;                       // the "procedure" or "function" keyword
  std::vector<TParamGroup> Params;
  bool HasParens = false;
  TTypePtr Result;                  // functions
  bool Forward = false;             // a "forward" declaration: no body
  TDecls Locals;                    // constants, types, variables and labels
  TStmtList Body;
  TSrcPos BeginAt, EndAt;
};

struct TProgram {
  TDecls Decls;
  TStmtList Main;
  TSrcPos BeginAt, EndAt;
};

}  // namespace qv::script
