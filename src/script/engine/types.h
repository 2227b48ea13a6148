#pragma once
// The types of the script language as the compiler resolves them. A type is
// owned by the type store of the compiler that made it (host types) or of
// the compiled program (the script's own); compiled code points at them.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::script {

enum class TBaseType : uint8_t {
  None,      // a procedure's "result"
  Integer,   // the integer family: Bits and Signed say which
  Boolean,
  Char,      // Char and WideChar: one byte (WideChar is held like Char)
  String,    // string and widestring: 8-bit text
  Variant,   // a minimal variant: an integer, a fixed or IEEE number, a text or a Boolean
  Fixed,     // double, single, extended: int64 millionths
  Float,     // _double, _single, _extended, TDateTime: IEEE double
  Enum,      // Names; values 0 .. Names.size() - 1
  Set,       // set of an ordinal type with at most 256 values
  Record,    // Fields
  Array,     // static: Low .. High of Index, elements Elem
  DynArray,  // array of Elem, indexed from 0
  Class,     // a host class or TObject
  Nil,       // the type of nil
};

struct THostClass;

struct TType;

struct TField {
  std::string Name;  // as written
  const TType* Type = nullptr;
};

struct TType {
  TBaseType Base = TBaseType::None;
  std::string Name;  // as declared ("Integer", "TMode"); empty for an anonymous type
  // Integer: width in bits (8, 16, 32, 64) and sign.
  uint8_t Bits = 0;
  bool Signed = true;
  // Ordinals (integer, Boolean, Char, enumeration, subrange): the range.
  int64_t Low = 0, High = 0;
  std::vector<std::string> Names;  // Enum
  const TType* Elem = nullptr;     // Set: its element type; Array, DynArray: the element
  const TType* Index = nullptr;    // Array: the index type (Low .. High of it)
  std::vector<TField> Fields;      // Record
  const THostClass* Class = nullptr;  // Class
  const TType* Of = nullptr;       // a subrange: the type it is a range of

  bool IsOrdinal() const {
    return Base == TBaseType::Integer || Base == TBaseType::Boolean || Base == TBaseType::Char ||
           Base == TBaseType::Enum;
  }
  bool IsNumber() const { return Base == TBaseType::Integer || Base == TBaseType::Fixed || Base == TBaseType::Float; }
  bool IsText() const { return Base == TBaseType::String || Base == TBaseType::Char; }
  // Values of the ordinal: High - Low + 1 (saturated).
  uint64_t Count() const;
  // The type an ordinal's values belong to, a subrange's parent or itself.
  const TType* Root() const { return Of ? Of : this; }
  // How the type is named in messages: its name, else its structure.
  std::string Describe() const;
};

// A host class: its name, its parent, properties and methods; the host
// registers them and the compiler resolves property types after all classes
// are declared.
struct THostProperty {
  std::string Name;       // as registered; looked up without regard to case
  std::string TypeText;   // "integer", "TCollectionItem integer"
  uint8_t Access = 0;     // 0 read and write, 1 read only, 2 write only
  int32_t Id = -1;        // the host's number for the property
  const TType* Type = nullptr;             // resolved at compile time
  std::vector<const TType*> IndexTypes;    // an indexed property's indexes
  bool Resolved = false;
  const THostClass* Of = nullptr;          // the class that declares it
};

struct THostMethod {
  std::string Name;
  int32_t Native = -1;   // the native routine (TCompiler::AddNative numbering)
  bool Constructor = false;
};

struct THostClass {
  std::string Name;
  const THostClass* Parent = nullptr;
  const TType* Type = nullptr;
  // Deques: compiled code keeps pointers to them while the host adds more.
  std::deque<THostProperty> Properties;
  std::deque<THostMethod> Methods;
  int32_t Id = -1;  // the host's number for the class
  bool DescendsFrom(const THostClass* other) const;
};

// Owns types; pointers stay valid for the store's life.
class TTypeStore {
 public:
  TType* Add(TType t);
 private:
  std::vector<std::unique_ptr<TType>> types_;
};

// The built-in types, one store shared by every compiler.
struct TBuiltinTypes {
  const TType *Byte, *ShortInt, *Word, *SmallInt, *Integer, *Cardinal, *Int64;
  const TType *Boolean, *Char, *WideChar, *String, *WideString, *Variant;
  const TType *Double, *Single, *Extended, *FDouble, *FSingle, *FExtended;
  const TType *Nil, *None, *EmptySet;
};
const TBuiltinTypes& Builtins();
// A built-in type by name ("integer", "_DOUBLE", "float"), case ignored;
// null when none.
const TType* FindBuiltinType(std::string_view name);

// Whether a value of `from` may be stored in `to` (assignment, value and
// const parameters, a function's result).
bool Assignable(const TType* to, const TType* from);
// Whether two types are the same for `var` parameters: identical, or the
// same built-in kind (Integer and LongInt), or structurally equal arrays.
bool SameType(const TType* a, const TType* b);

}  // namespace qv::script
