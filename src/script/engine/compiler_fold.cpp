// The script compiler's conversions and constant folding: the conversion
// nodes between types, and operations on constants computed at compile
// time with the executor's own arithmetic.
#include <cstring>
#include <limits>
#include <string>

#include "script/engine/compare.h"
#include "script/engine/compiler_impl.h"
#include "script/engine/numbers.h"

namespace qv::script {

// ---- Conversions and folding ----

bool TCompile::Writable(const TNode* n) const {
  // Answers recursively, down to the variable that holds the part: a field, static array item or
  // string character is as writable as its container. For an item of a field of a const parameter
  // the walk goes ArrayItem, Field, Local with I = 1, and answers false.
  switch (n->Code) {
    case TCode::Global:
    case TCode::RefLocal: return true;
    case TCode::Local: return n->I == 0;  // I = 1 marks a const parameter
    case TCode::Field:
    case TCode::ArrayItem:
    case TCode::StrChar: return Writable(n->Kids[0]);
    case TCode::DynItem: return true;  // the array is shared by reference
    // Access 1 is the read-only property. A write-only one (2) passes here and is refused by
    // Value() when it is read.
    case TCode::Prop: return n->Host->Access != 1;
    default: return false;
  }
}

// Widens a number to the Fixed or Float representation. Every other pair of differing bases fails
// at the operand's own position. The result has the built-in type of that representation, so
// Convert() still has to put a constant under its declared type.
const TNode* TCompile::Numeric(const TNode* n, TBaseType to) {
  TBaseType from = n->Type->Base;
  if (from == to) return n;
  const TBuiltinTypes& b = Builtins();
  if (to == TBaseType::Fixed) {
    // Fold() turns a constant operand into a constant at once: the integer 2 becomes a ConstFixed
    // holding 2000000 millionths. Other operands keep the conversion node for the run.
    if (from == TBaseType::Integer) return Fold(Conv(TCode::IntToFixed, n, b.Extended));
    if (from == TBaseType::Float) return Fold(Conv(TCode::FloatToFixed, n, b.Extended));
  } else if (to == TBaseType::Float) {
    if (from == TBaseType::Integer) return Fold(Conv(TCode::IntToFloat, n, b.FExtended));
    if (from == TBaseType::Fixed) return Fold(Conv(TCode::FixedToFloat, n, b.FExtended));
  }
  CompileFail(n->At, kTypeMismatch);
}

// Brings a value to the type its destination needs, or fails at the position given. The order of
// the tests matters: the one-character case comes before Assignable() is asked, and both Variant
// cases come before the switch, which looks only at the target's base. The operand is never
// changed; a new type means a new node.
const TNode* TCompile::Convert(const TNode* n, const TType* to, const TSrcPos& at) {
  const TType* from = n->Type;
  if (from == to) return n;
  // A one-character string constant fits a Char.
  if (to->Base == TBaseType::Char && n->Code == TCode::ConstStr && n->S.size() == 1)
    return Int(static_cast<uint8_t>(n->S[0]), to, at);
  if (!Assignable(to, from)) CompileFail(at, kTypeMismatch);
  if (to->Base == TBaseType::Variant) {
    // Two distinct types may both have the Variant base. Such a value is already a variant and
    // must not be wrapped again.
    if (from->Base == TBaseType::Variant) return n;
    TNode* c = New(TCode::ToVariant, to, at);
    c->Kids = {n};
    return c;
  }
  if (from->Base == TBaseType::Variant) {
    TNode* c = New(TCode::FromVariant, to, at);
    c->Kids = {n};
    return c;
  }
  switch (to->Base) {
    case TBaseType::Integer: {
      // A constant is checked, not cut: 300 for a Byte is a compile error here, while a computed
      // Integer goes on to the WrapInt nodes below.
      if (n->Code == TCode::ConstInt) {
        if (n->I < to->Low || n->I > to->High) CompileFail(at, kOutOfRange);
        return Int(n->I, to, at);
      }
      // Equal width and sign mean equal representation, so the node passes with its old type. A
      // subrange target has Of set and goes on, since its bounds may be narrower than its width.
      if (from->Bits == to->Bits && from->Signed == to->Signed && !to->Of) return n;
      // Byte to Integer takes this way, as 0..255 lies inside the Integer range; Integer to Byte
      // does not.
      if (from->Low >= to->Low && from->High <= to->High) {
        // Every value fits: no cut, only the new type.
        TNode* c = New(TCode::WrapInt, to, at);
        c->Kids = {n};
        c->I = 1;  // no cut needed
        return c;
      }
      TNode* c = New(TCode::WrapInt, to, at);
      c->Kids = {n};
      return c;
    }
    case TBaseType::Fixed:
    case TBaseType::Float: {
      const TNode* v = Numeric(n, to->Base);
      if (v->Type == to) return v;
      if (IsConst(v)) {
        TNode* c = New(v->Code, to, at);
        c->I = v->I;
        c->F = v->F;
        return c;
      }
      return v;  // the same representation under another name
    }
    case TBaseType::String: return AsText(n);
    case TBaseType::Enum:
      // Matters for a subrange of an enumeration: with a target of 0..1, the constant numbered 2
      // is refused. Values that are not constant pass unchecked at this point.
      if (n->Code == TCode::ConstInt && (n->I < to->Low || n->I > to->High)) CompileFail(at, kOutOfRange);
      return n;
    case TBaseType::Set:
      // Each member of a constant set must lie within the target's element type: [1, 200] does not
      // fit a set of 0..100. A set that is not constant, or a target without an element type,
      // passes unchanged.
      if (n->Code == TCode::ConstSet && to->Elem) {
        for (int64_t v = 0; v < 256; ++v)
          if (SetHas(n->S, v) && (v < to->Elem->Low || v > to->Elem->High)) CompileFail(at, kOutOfRange);
        TNode* c = New(TCode::ConstSet, to, at);
        c->S = n->S;
        return c;
      }
      return n;
    default: return n;
  }
}

// Folds a node whose operands are all constants; answers the node itself
// otherwise. Arithmetic errors of constants are compile errors with the same
// text the executor would give.
const TNode* TCompile::Fold(TNode* n) {
  if (n->Kids.empty()) return n;
  for (const TNode* k : n->Kids)
    if (!k || !IsConst(k)) return n;
  // b stays null for a node with one operand. The two-operand cases below read it without a test,
  // so nodes of those codes must carry two Kids.
  const TNode* a = n->Kids[0];
  const TNode* b = n->Kids.size() > 1 ? n->Kids[1] : nullptr;
  auto mk = [&](TCode code) {
    TNode* r = New(code, n->Type, n->At);
    return r;
  };
  // Cuts an integer result to the width and sign of the node's type, not of its operands: 200 +
  // 100 in an unsigned 8-bit type folds to 44. Types of another base keep the value as it is.
  auto ints = [&](int64_t v) {
    TNode* r = mk(TCode::ConstInt);
    int bits = n->Type->Base == TBaseType::Integer ? n->Type->Bits : 64;
    r->I = n->Type->Base == TBaseType::Integer ? WrapTo(v, bits, n->Type->Signed) : v;
    return r;
  };
  auto fixed = [&](int64_t v) {
    TNode* r = mk(TCode::ConstFixed);
    r->I = v;
    return r;
  };
  auto flt = [&](double v) {
    TNode* r = mk(TCode::ConstFloat);
    r->F = v;
    return r;
  };
  auto boolean = [&](bool v) {
    TNode* r = mk(TCode::ConstInt);
    r->I = v ? 1 : 0;
    return r;
  };
  int bits = n->Type && n->Type->Base == TBaseType::Integer ? n->Type->Bits : 64;
  // The number routines report failure by throwing EScriptArithmetic. The handler turns that into
  // a compile error at this node's position.
  try {
    switch (n->Code) {
      case TCode::IntToFixed: return fixed(FixedFromInt(a->I));
      case TCode::IntToFloat: return flt(static_cast<double>(a->I));
      case TCode::FixedToFloat: return flt(FixedToFloat(a->I));
      case TCode::FloatToFixed: return fixed(FloatToFixed(a->F));
      case TCode::CharToStr: {
        TNode* r = mk(TCode::ConstStr);
        r->S = std::string(1, static_cast<char>(a->I));
        return r;
      }
      case TCode::WrapInt: return ints(a->I);
      case TCode::NegInt: return ints(WrapNeg(a->I));
      case TCode::NegFixed: return fixed(FixedNeg(a->I));
      case TCode::NegFloat: return flt(-a->F);
      case TCode::NotBool: return boolean(a->I == 0);
      case TCode::NotInt: return ints(~a->I);
      case TCode::AddInt: return ints(WrapAdd(a->I, b->I));
      case TCode::SubInt: return ints(WrapSub(a->I, b->I));
      case TCode::MulInt: return ints(WrapMul(a->I, b->I));
      case TCode::DivInt: return ints(IntDiv(a->I, b->I));
      case TCode::ModInt: return ints(IntMod(a->I, b->I));
      case TCode::AndInt: return ints(a->I & b->I);
      case TCode::OrInt: return ints(a->I | b->I);
      case TCode::XorInt: return ints(a->I ^ b->I);
      case TCode::ShlInt: return ints(IntShl(a->I, b->I, bits));
      case TCode::ShrInt: return ints(IntShr(a->I, b->I, bits));
      case TCode::AddFixed: return fixed(FixedAdd(a->I, b->I));
      case TCode::SubFixed: return fixed(FixedSub(a->I, b->I));
      case TCode::MulFixed: return fixed(FixedMul(a->I, b->I));
      case TCode::DivFixed: return fixed(FixedDiv(a->I, b->I));
      case TCode::DivIntFixed: return fixed(FixedDivInt(a->I, b->I));
      case TCode::AddFloat: return flt(a->F + b->F);
      case TCode::SubFloat: return flt(a->F - b->F);
      case TCode::MulFloat: return flt(a->F * b->F);
      case TCode::DivFloat: return flt(a->F / b->F);
      // Both operands are constants already, so evaluating them together skips no side effect.
      case TCode::AndBool: return boolean(a->I && b->I);
      case TCode::OrBool: return boolean(a->I || b->I);
      case TCode::XorBool: return boolean((a->I != 0) != (b->I != 0));
      case TCode::Concat: {
        TNode* r = mk(TCode::ConstStr);
        r->S = a->S + b->S;
        return r;
      }
      // ThreeWay reduces the operands to an order and CmpHolds asks whether the node's operator
      // accepts it, so one line serves all six comparisons.
      case TCode::CmpInt:
      case TCode::CmpFixed:
      case TCode::CmpBool: return boolean(CmpHolds(n->Cmp, ThreeWay(a->I, b->I)));
      case TCode::CmpFloat:
        // A NaN differs even from itself and has no order, so only "not equal" holds. Without this
        // test ThreeWay would have to give it a place.
        if (a->F != a->F || b->F != b->F) return boolean(n->Cmp == TCmp::Ne);
        return boolean(CmpHolds(n->Cmp, ThreeWay(a->F, b->F)));
      // compare() promises only the sign of its answer, so that is set against 0 to get a regular
      // three-way result.
      case TCode::CmpStr: return boolean(CmpHolds(n->Cmp, ThreeWay(a->S.compare(b->S), 0)));
      case TCode::CmpRef: return boolean(CmpHolds(n->Cmp, 0));  // nil against nil
      // The element is the first operand and the set the second. SetHas answers false for a value
      // outside 0..255, so such an element is no error.
      case TCode::InSet: return boolean(SetHas(b->S, a->I));
      case TCode::SetUnion:
      case TCode::SetDiff:
      case TCode::SetInter: {
        // A set is 32 bytes with one bit for each value 0..255, combined byte by byte. [1, 2]
        // minus [2] gives 0x06 & ~0x04 = 0x02 in byte 0, which is [1].
        TNode* r = mk(TCode::ConstSet);
        r->S.assign(32, '\0');
        for (size_t i = 0; i < 32; ++i) {
          uint8_t x = static_cast<uint8_t>(a->S[i]), y = static_cast<uint8_t>(b->S[i]);
          r->S[i] = static_cast<char>(n->Code == TCode::SetUnion ? (x | y) : n->Code == TCode::SetDiff ? (x & ~y) : (x & y));
        }
        return r;
      }
      // Tests inclusion both ways, from which each operator is answered. For [1] and [1, 2], byte
      // 0 holds 0x02 and 0x06: aInB stays true and bInA turns false, so "<=" holds and "=" does
      // not. An operator other than Eq, Ne and Le is answered as ">=".
      case TCode::CmpSet: {
        bool aInB = true, bInA = true;
        for (size_t i = 0; i < 32; ++i) {
          uint8_t x = static_cast<uint8_t>(a->S[i]), y = static_cast<uint8_t>(b->S[i]);
          if (x & ~y) aInB = false;
          if (y & ~x) bInA = false;
        }
        bool r = n->Cmp == TCmp::Eq ? (aInB && bInA) : n->Cmp == TCmp::Ne ? !(aInB && bInA)
               : n->Cmp == TCmp::Le ? aInB : bInA;
        return boolean(r);
      }
      // A code without a case stays as it is and is left for the run, even when its operands are
      // constants.
      default: return n;
    }
  } catch (const EScriptArithmetic& e) {
    CompileFail(n->At, e.what());
  }
}

}  // namespace qv::script
