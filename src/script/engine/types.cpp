/*
 * Builds the table of built-in script types and holds the rules by which two types count as the
 * same or one may be stored in another. The table is made on first use and not changed afterwards,
 * so its types can be compared by address. Lookup by name and the plain accessor both read that
 * one table. SameType and Assignable try identity first and then go by base kind, with Assignable
 * handing arrays and non-empty sets on to SameType.
 */
#include "script/engine/types.h"

#include <limits>

#include "script/engine/sameident.h"

namespace qv::script {

namespace {

// The range follows from the width: 8 bits give -128..127 when signed and 0..255 when not. Width
// 64 has a branch of its own because the shifts below would overflow an int64_t; it holds the
// signed range, Int64 being the one 64-bit type made here.
TType IntegerType(const char* name, int bits, bool isSigned) {
  TType t;
  t.Base = TBaseType::Integer;
  t.Name = name;
  t.Bits = static_cast<uint8_t>(bits);
  t.Signed = isSigned;
  if (bits == 64) {
    t.Low = std::numeric_limits<int64_t>::min();
    t.High = std::numeric_limits<int64_t>::max();
  } else if (isSigned) {
    t.Low = -(int64_t(1) << (bits - 1));
    t.High = (int64_t(1) << (bits - 1)) - 1;
  } else {
    t.Low = 0;
    t.High = (int64_t(1) << bits) - 1;
  }
  return t;
}

TType Simple(TBaseType b, const char* name) {
  TType t;
  t.Base = b;
  t.Name = name;
  return t;
}

struct TBuiltinStore {
  TTypeStore Store;
  TBuiltinTypes B{};
  struct TNamed {
    const char* Name;
    const TType* Type;
  };
  std::vector<TNamed> Names;

  TBuiltinStore() {
    B.Byte = Store.Add(IntegerType("Byte", 8, false));
    B.ShortInt = Store.Add(IntegerType("ShortInt", 8, true));
    B.Word = Store.Add(IntegerType("Word", 16, false));
    B.SmallInt = Store.Add(IntegerType("SmallInt", 16, true));
    B.Integer = Store.Add(IntegerType("Integer", 32, true));
    B.Cardinal = Store.Add(IntegerType("Cardinal", 32, false));
    B.Int64 = Store.Add(IntegerType("Int64", 64, true));
    TType b = Simple(TBaseType::Boolean, "Boolean");
    b.Low = 0;
    b.High = 1;
    B.Boolean = Store.Add(b);
    TType c = Simple(TBaseType::Char, "Char");
    c.Low = 0;
    c.High = 255;
    B.Char = Store.Add(c);
    // The copy keeps Char's range, so WideChar also runs 0..255.
    c.Name = "WideChar";
    B.WideChar = Store.Add(c);
    B.String = Store.Add(Simple(TBaseType::String, "string"));
    B.WideString = Store.Add(Simple(TBaseType::String, "widestring"));
    B.Variant = Store.Add(Simple(TBaseType::Variant, "Variant"));
    B.Double = Store.Add(Simple(TBaseType::Fixed, "double"));
    B.Single = Store.Add(Simple(TBaseType::Fixed, "single"));
    B.Extended = Store.Add(Simple(TBaseType::Fixed, "extended"));
    B.FDouble = Store.Add(Simple(TBaseType::Float, "_double"));
    B.FSingle = Store.Add(Simple(TBaseType::Float, "_single"));
    B.FExtended = Store.Add(Simple(TBaseType::Float, "_extended"));
    B.Nil = Store.Add(Simple(TBaseType::Nil, "nil"));
    B.None = Store.Add(Simple(TBaseType::None, ""));
    TType es = Simple(TBaseType::Set, "");
    es.Elem = nullptr;  // the empty set [] fits every set type
    B.EmptySet = Store.Add(es);
    // Filled last, since it copies the pointers set in B. Aliases share one type object: LongInt
    // is Integer's own, so the two are identical by address, and currency is the fixed-point
    // double.
    Names = {{"Byte", B.Byte},       {"ShortInt", B.ShortInt}, {"Word", B.Word},
             {"SmallInt", B.SmallInt}, {"Integer", B.Integer}, {"LongInt", B.Integer},
             {"Cardinal", B.Cardinal}, {"LongWord", B.Cardinal}, {"Int64", B.Int64},
             {"Boolean", B.Boolean}, {"Char", B.Char},         {"AnsiChar", B.Char},
             {"WideChar", B.WideChar}, {"string", B.String},   {"AnsiString", B.String},
             {"widestring", B.WideString}, {"Variant", B.Variant}, {"double", B.Double},
             {"single", B.Single},   {"extended", B.Extended}, {"currency", B.Double},
             {"_double", B.FDouble}, {"_single", B.FSingle},   {"_extended", B.FExtended},
             // The layout marker's type name: IEEE.
             {"float", B.FDouble}};
  }
};

const TBuiltinStore& BuiltinStore() {
  // A local static is built once, on the first call, even when several threads arrive together.
  static const TBuiltinStore s;
  return s;
}

}  // namespace

uint64_t TType::Count() const {
  if (!IsOrdinal()) return 0;
  // Unsigned subtraction cannot overflow and still wraps to the right count: ShortInt gives 127 -
  // (-128) + 1 = 256.
  return static_cast<uint64_t>(High) - static_cast<uint64_t>(Low) + 1;  // 0 for the whole 64 bits
}

// A declared name ends the recursion, so an unnamed dynamic array of Integer reads "array of
// Integer". Arrays must have Elem set; a set may lack it, as the empty set does.
std::string TType::Describe() const {
  if (!Name.empty()) return Name;
  switch (Base) {
    case TBaseType::Enum: return "enumeration";
    case TBaseType::Set: return Elem ? "set of " + Elem->Describe() : "set";
    case TBaseType::Record: return "record";
    case TBaseType::Array: return "array[" + std::to_string(Low) + ".." + std::to_string(High) + "] of " + Elem->Describe();
    case TBaseType::DynArray: return "array of " + Elem->Describe();
    case TBaseType::Integer: return std::to_string(Low) + ".." + std::to_string(High);
    case TBaseType::None: return "procedure";
    default: return "type";
  }
}

// The walk starts at the class itself, so a class descends from itself. A null `other` gives
// false.
bool THostClass::DescendsFrom(const THostClass* other) const {
  for (const THostClass* c = this; c; c = c->Parent)
    if (c == other) return true;
  return false;
}

TType* TTypeStore::Add(TType t) {
  // Each type has its own heap block, so when the vector grows only the owning pointers move.
  types_.push_back(std::make_unique<TType>(std::move(t)));
  return types_.back().get();
}

const TBuiltinTypes& Builtins() { return BuiltinStore().B; }

const TType* FindBuiltinType(std::string_view name) {
  for (const auto& n : BuiltinStore().Names)
    if (SameIdent(n.Name, name)) return n.Type;
  return nullptr;
}

bool SameType(const TType* a, const TType* b) {
  if (a == b) return true;
  if (!a || !b || a->Base != b->Base) return false;
  switch (a->Base) {
    // A subrange matches nothing but itself, which the identity test above has settled: two
    // separate declarations of 1..10 differ.
    case TBaseType::Integer: return a->Bits == b->Bits && a->Signed == b->Signed && !a->Of && !b->Of;
    case TBaseType::Boolean:
    case TBaseType::Char:
    case TBaseType::String:
    case TBaseType::Variant:
    case TBaseType::Fixed:
    // double and single match each other here, but double and _double do not, as their bases Fixed
    // and Float already differ.
    case TBaseType::Float: return true;
    case TBaseType::DynArray: return SameType(a->Elem, b->Elem);
    case TBaseType::Array:
      return a->Low == b->Low && a->High == b->High && SameType(a->Elem, b->Elem) &&
             SameType(a->Index->Root(), b->Index->Root());
    case TBaseType::Set:
      // Comparing roots lets a set of an enumeration's subrange match a set of the whole
      // enumeration.
      return a->Elem && b->Elem && a->Elem->Root() == b->Elem->Root();
    case TBaseType::Class: return a->Class == b->Class;
    default: return false;  // enumerations and records: only the same declaration
  }
}

bool Assignable(const TType* to, const TType* from) {
  if (!to || !from) return false;
  if (to == from) return true;
  const TBaseType t = to->Base, f = from->Base;
  // Both Variant tests must come before the switch, which would refuse a Variant on either side.
  if (t == TBaseType::Variant)
    return f != TBaseType::Record && f != TBaseType::Array && f != TBaseType::DynArray && f != TBaseType::Set &&
           f != TBaseType::None && f != TBaseType::Enum;
  if (f == TBaseType::Variant)
    return t == TBaseType::Integer || t == TBaseType::Boolean || t == TBaseType::Char || t == TBaseType::String ||
           t == TBaseType::Fixed || t == TBaseType::Float;
  switch (t) {
    // Width and range play no part here: an Int64 may be assigned to a Byte.
    case TBaseType::Integer: return f == TBaseType::Integer;
    case TBaseType::Fixed:
    // This goes one way: an integer fits a fixed or IEEE number, but neither fits an integer.
    case TBaseType::Float: return f == TBaseType::Integer || f == TBaseType::Fixed || f == TBaseType::Float;
    case TBaseType::Boolean: return f == TBaseType::Boolean;
    case TBaseType::Char: return f == TBaseType::Char;
    case TBaseType::String: return f == TBaseType::String || f == TBaseType::Char;
    // The base of `from` needs no test, since a type of another kind has another root.
    case TBaseType::Enum: return from->Root() == to->Root();
    case TBaseType::Set: return f == TBaseType::Set && (!from->Elem || SameType(to, from));
    case TBaseType::Class:
      return f == TBaseType::Nil || (f == TBaseType::Class && from->Class && from->Class->DescendsFrom(to->Class));
    case TBaseType::Record: return false;  // only the same declaration (to == from above)
    case TBaseType::Array:
    case TBaseType::DynArray: return SameType(to, from);
    default: return false;
  }
}

}  // namespace qv::script
