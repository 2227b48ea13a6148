// The script executor's interpreter: the run's memory and deadline, the
// places, expressions, statements and calls of script routines a run
// walks (TExecutor::TImpl, executor_impl.h), and loading and running a
// program. Host objects are reached in executor_host.cpp, the built-in
// functions live in executor_builtins.cpp.
#include "script/engine/executor_impl.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "script/engine/compare.h"
#include "script/engine/numbers.h"

namespace qv::script {

namespace {

// The deadline of the run going on in this thread.
const std::chrono::steady_clock::time_point*& RunDeadlineOfThread() {
  // Null while no run is going on in this thread; TDeadlineScope in Run sets it and puts the
  // earlier one back.
  thread_local const std::chrono::steady_clock::time_point* current = nullptr;
  return current;
}

}  // namespace

bool CurrentRunDeadline(std::chrono::steady_clock::time_point& deadline) {
  // Outside a run the result is false and the caller's deadline is left untouched.
  const std::chrono::steady_clock::time_point* d = RunDeadlineOfThread();
  if (!d) return false;
  deadline = *d;
  return true;
}

[[noreturn]] void MemoryLimitExceeded(int64_t limit) {
  throw ELimit{"Script stopped: memory limit of " + MemoryLimitText(limit) + " exceeded"};
}

void ChargeRunMemory(size_t n) {
  TRunMemory* m = CurrentRunMemory();
  if (!m) return;
  // The sum is tested before it is stored, so a refused charge leaves the count as it was: with a
  // limit of 100 and 90 used, charging 20 gives 110, which throws, and Used stays 90. A thread
  // without a budget charges nothing.
  int64_t used = m->Used + static_cast<int64_t>(n);
  if (used > m->Limit) MemoryLimitExceeded(m->Limit);
  m->Used = used;
  if (used > m->Peak) m->Peak = used;
}

// ---- The interpreter ----

namespace {

// Installs a run's memory budget in this thread and puts back the one found.
struct TMemoryScope {
  TRunMemory* saved;
  // The budget found is saved before the new one goes in, so runs nested through a native put them
  // back in reverse order.
  explicit TMemoryScope(TRunMemory* m) : saved(CurrentRunMemory()) { CurrentRunMemory() = m; }
  ~TMemoryScope() { CurrentRunMemory() = saved; }
};

int StrOrder(const TStr& a, const TStr& b) {
  // compare may return any negative or positive number; it is brought to -1, 0 or 1, the form
  // CmpHolds is given elsewhere too.
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

// ---- Places ----

// The address of an addressable place (Global, Local, RefLocal, Field,
// ArrayItem, DynItem); null for others. keep holds dynamic arrays the
// address lies in, so that it stays valid while they are replaced.
TValue* TExecutor::TImpl::Place(const TNode* n, std::vector<std::shared_ptr<TValues>>* keep) {
  switch (n->Code) {
    case TCode::Global: return &X.globals_[size_t(n->Slot)];
    case TCode::Local: return &Frame[n->Slot];
    case TCode::RefLocal: return static_cast<TValue*>(Frame[n->Slot].P);
    case TCode::Field: {
      TValue* base = Place(n->Kids[0], keep);
      // A record that comes from a property or a call has no address. The null goes up through
      // each enclosing level, and Store then works on a copy.
      if (!base) return nullptr;
      if (!base->A || size_t(n->Slot) >= base->A->size()) Raise("Record not set up");
      return &(*base->A)[size_t(n->Slot)];
    }
    case TCode::ArrayItem: {
      TValue ix;
      // The index goes first because evaluating it may call a script routine that changes
      // variables. An address taken before that could be stale by the time it is used.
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
      // Sharing ownership keeps the element alive if the variable is given another array while the
      // address is still in use.
      if (keep) keep->push_back(base.A);
      return &(*base.A)[size_t(ix.I)];
    }
    default: return nullptr;
  }
}

// A value to read: the place itself when addressable, else tmp filled.
const TValue& TExecutor::TImpl::Ref(const TNode* n, TValue& tmp) {
  // The result may be a live variable, so it has to be used before anything can change that
  // variable. When it is tmp, it lasts as long as the caller's tmp does.
  switch (n->Code) {
    case TCode::Global: return X.globals_[size_t(n->Slot)];
    case TCode::Local: return Frame[n->Slot];
    case TCode::RefLocal: return *static_cast<const TValue*>(Frame[n->Slot].P);
    default: Eval(n, tmp); return tmp;
  }
}

// Stores v into the place n.
void TExecutor::TImpl::Store(const TNode* n, const TValue& v) {
  // A character has no TValue of its own, so Place cannot give its address; the string around it
  // is found and changed instead.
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
    // Strings count from 1: in a string of three characters the indexes 1 to 3 are valid and stand
    // for bytes 0 to 2. An empty string has no valid index.
    if (ix.I < 1 || static_cast<uint64_t>(ix.I) > s->S.size()) Raise("Index out of range");
    s->S[size_t(ix.I - 1)] = static_cast<char>(v.I);
    // For a string without an address the change was made in whole, so it still has to be stored
    // into the property or member it came from.
    if (s == &whole) Store(n->Kids[0], whole);
    return;
  }
  if (n->Code == TCode::Prop) {
    void* obj = ObjectOf(n->Kids[0]);
    // Kid 0 is the object and the rest are the property's indexes; a plain property gives an empty
    // vector.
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
    // For nested members this repeats outwards: each level reads its container, changes one
    // element and stores the container, until the property itself is written.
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
    // Only this element of the copy changes, so the record's other fields go back with the values
    // just read.
    CopyValue((*whole.A)[i], v, n->Type);
    Store(n->Kids[0], whole);
    return;
  }
  // What is left has no address and is neither a property nor a member of one.
  if (!p) Raise("Invalid assignment");
  CopyValue(*p, v, n->Type);
}

// ---- Expressions ----

// Integers, Booleans, characters, enumerations and fixed numbers: the
// value in I, without a TValue for every operand.
// Leaves without a call of their own: most operands are locals and constants.
int64_t TExecutor::TImpl::Operand(const TNode* k) {
  // Only Local and the two constants are answered here; other codes, Global and RefLocal among
  // them, go to EvalI.
  switch (k->Code) {
    case TCode::Local: return Frame[k->Slot].I;
    case TCode::ConstInt:
    case TCode::ConstFixed: return k->I;
    default: return EvalI(k);
  }
}

int64_t TExecutor::TImpl::EvalI(const TNode* n) {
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
      // The two declarations run in order, so the left operand is evaluated before the right one,
      // which matters when either calls a routine.
      int64_t a = Operand(n->Kids[0]), b = Operand(n->Kids[1]), r;
      // A type that gives no width counts as 64 bits, which the shifts need to know.
      int bits = n->Type->Bits ? n->Type->Bits : 64;
      switch (n->Code) {
        case TCode::AddInt: r = WrapAdd(a, b); break;
        case TCode::SubInt: r = WrapSub(a, b); break;
        case TCode::MulInt: r = WrapMul(a, b); break;
        // A positive divisor can be neither 0 nor -1, the two cases where C++ division may be
        // undefined, so the plain operator will do. The others go through IntDiv, and likewise
        // IntMod below.
        case TCode::DivInt: r = b > 0 ? a / b : IntDiv(a, b); break;
        case TCode::ModInt: r = b > 0 ? a % b : IntMod(a, b); break;
        case TCode::AndInt: r = a & b; break;
        case TCode::OrInt: r = a | b; break;
        case TCode::XorInt: r = a ^ b; break;
        case TCode::ShlInt: r = IntShl(a, b, bits); break;
        default: r = IntShr(a, b, bits); break;
      }
      // The operations above work on 64 bits whatever the type; the result is fitted to the node's
      // type once, here.
      return Cut(r, n->Type);
    }
    // The left operand is stored first because C++ does not fix the order in which arguments of a
    // call are evaluated. The fixed number operations below do the same.
    case TCode::AddFixed: { int64_t a = EvalI(n->Kids[0]); return FixedAdd(a, EvalI(n->Kids[1])); }
    case TCode::SubFixed: { int64_t a = EvalI(n->Kids[0]); return FixedSub(a, EvalI(n->Kids[1])); }
    case TCode::MulFixed: { int64_t a = EvalI(n->Kids[0]); return FixedMul(a, EvalI(n->Kids[1])); }
    case TCode::DivFixed: { int64_t a = EvalI(n->Kids[0]); return FixedDiv(a, EvalI(n->Kids[1])); }
    case TCode::DivIntFixed: { int64_t a = EvalI(n->Kids[0]); return FixedDivInt(a, EvalI(n->Kids[1])); }
    case TCode::IntToFixed: return FixedFromInt(EvalI(n->Kids[0]));
    case TCode::NegFixed: return FixedNeg(EvalI(n->Kids[0]));
    case TCode::NotBool: return EvalI(n->Kids[0]) ? 0 : 1;
    // Both operands are evaluated even when the first settles the result, so a test for nil on the
    // left does not keep the right side from reading the object. The same goes for OrBool.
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
      // Two string variables are compared where they lie, without a copy; ta and tb are filled
      // just for operands that are not variables.
      const TValue& a = Ref(n->Kids[0], ta);
      const TValue& b = Ref(n->Kids[1], tb);
      return CmpHolds(n->Cmp, StrOrder(a.S, b.S));
    }
    default: {
      // Eval hands the codes listed at its top back to EvalI, so a code added to that list needs a
      // case here too, or the two would call each other without end.
      TValue t;
      Eval(n, t);
      return t.I;
    }
  }
}

// IEEE numbers: the value itself, so that no operation writes the place
// an assignment stores into before every operand has been read.
double TExecutor::TImpl::EvalF(const TNode* n) {
  switch (n->Code) {
    case TCode::ConstFloat: return n->F;
    case TCode::Global: return X.globals_[size_t(n->Slot)].F;
    case TCode::Local: return Frame[n->Slot].F;
    case TCode::RefLocal: return static_cast<const TValue*>(Frame[n->Slot].P)->F;
    // As with fixed numbers, a holds the left operand because C++ leaves the order of the operands
    // of + open.
    case TCode::AddFloat: { double a = EvalF(n->Kids[0]); return a + EvalF(n->Kids[1]); }
    case TCode::SubFloat: { double a = EvalF(n->Kids[0]); return a - EvalF(n->Kids[1]); }
    case TCode::MulFloat: { double a = EvalF(n->Kids[0]); return a * EvalF(n->Kids[1]); }
    case TCode::DivFloat: { double a = EvalF(n->Kids[0]); return a / EvalF(n->Kids[1]); }
    case TCode::NegFloat: return -EvalF(n->Kids[0]);
    case TCode::IntToFloat: return static_cast<double>(EvalI(n->Kids[0]));
    case TCode::FixedToFloat: return FixedToFloat(EvalI(n->Kids[0]));
    default: {
      // The other sources, such as calls, properties and fields, go through Eval, which leaves the
      // number in F.
      TValue t;
      Eval(n, t);
      return t.F;
    }
  }
}

bool TExecutor::TImpl::Scalar(const TType* t) {
  // These are the types whose whole value lies in I. Exec relies on this when it assigns the
  // result of EvalI directly, so a type with anything in another member must not be added.
  switch (t->Base) {
    case TBaseType::Integer:
    case TBaseType::Boolean:
    case TBaseType::Char:
    case TBaseType::Enum:
    case TBaseType::Fixed: return true;
    default: return false;
  }
}

void TExecutor::TImpl::Eval(const TNode* n, TValue& out) {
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
      // Records and arrays are values. If out still shares its elements with v after the copy, it
      // lets go of them and copies once more, or a change to one variable would show in the other.
      if ((n->Type->Base == TBaseType::Record || n->Type->Base == TBaseType::Array) && out.A == v.A) {
        out.A.reset();
        CopyValue(out, v, n->Type);
      }
      return;
    }
    case TCode::Field: {
      TValue tmp;
      const TValue* base = Place(n->Kids[0], nullptr);
      // A record without an address, such as a property's, is evaluated into tmp and the field is
      // copied from there.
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
      // As in Place, the index is evaluated before the base, since it may call a routine that
      // changes the array variable.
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
      // out may be the very variable that holds the array, as when an element of an array of
      // arrays is assigned to that array. Without this share the elements could go away in the
      // middle of the copy.
      std::shared_ptr<TValues> hold = base.A;
      CopyValue(out, (*hold)[size_t(ix.I)], n->Type);
      return;
    }
    case TCode::StrChar: {
      TValue ix, tmp;
      Eval(n->Kids[1], ix);
      const TValue& s = Ref(n->Kids[0], tmp);
      if (ix.I < 1 || static_cast<uint64_t>(ix.I) > s.S.size()) Raise("Index out of range");
      // The cast to unsigned keeps characters in 0 to 255: byte E9 hex gives 233, where a signed
      // char would give -23.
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
      // The value stays in the member its own type uses, and VType records which one that is.
      // Characters become strings and enumerations integers, so VariantOrder and FromVariant need
      // no cases for them. A Variant operand keeps the VType it came with.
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
    // The negation may not fit the type: at 8 bits, -(-128) is 128, beyond the highest signed
    // value, so the result is wrapped to the width again.
    case TCode::NegInt: Eval(n->Kids[0], out); out.I = WrapTo(WrapNeg(out.I), n->Type->Bits ? n->Type->Bits : 64, true); return;
    case TCode::NegFixed: Eval(n->Kids[0], out); out.I = FixedNeg(out.I); return;
    case TCode::NotInt: Eval(n->Kids[0], out); out.I = WrapTo(~out.I, n->Type->Bits ? n->Type->Bits : 64, n->Type->Signed); return;
    case TCode::Concat: {
      TValue b;
      Eval(n->Kids[0], out);
      // The left part is already in out when the right one is read. A caller must therefore not
      // pass a variable that the right side reads, which is why Exec evaluates string assignments
      // into a temporary.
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
      // A set is 32 bytes, one bit for each value from 0 to 255. A shorter string is filled up
      // with zeros, so the values it lacks count as absent.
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
      // Value 10 is bit 2 of byte 1. A value outside 0 to 255 is in no set and gives 0 rather than
      // an error, and so does a set that is not 32 bytes long.
      out.I = v >= 0 && v < 256 && s.S.size() == 32 && (static_cast<unsigned char>(s.S[size_t(v / 8)]) >> (v % 8)) & 1;
      return;
    }
    case TCode::MakeSet: {
      out.S.assign(32, '\0');
      // The kids come in pairs of low and high bound. A range is clipped to 0 to 255, so 250 to
      // 300 sets the bits 250 to 255, and a range whose low bound is above its high bound adds
      // nothing.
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
      // NaN has no place in an order, so it is dealt with apart from ThreeWay: not equal holds if
      // either side is NaN, and every other comparison is false.
      out.I = n->Cmp == TCmp::Ne ? !(a.F == b.F) : CmpHolds(n->Cmp, ThreeWay(a.F, b.F)) && !std::isnan(a.F) && !std::isnan(b.F);
      return;
    }
    case TCode::CmpSet: {
      TValue a, b;
      Eval(n->Kids[0], a);
      Eval(n->Kids[1], b);
      a.S.resize(32, '\0');
      b.S.resize(32, '\0');
      // sub stays true while the left set has nothing the right one lacks, sup the other way
      // round; equal sets keep both. Comparing [1] with [1, 2] leaves sub true and sup false, so
      // less or equal holds.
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
      // References are only equal or different. The 1 for different ones says nothing about which
      // is greater.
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

double TExecutor::TImpl::VariantNumber(const TValue& v) {
  switch (v.VType) {
    case TBaseType::Fixed: return FixedToFloat(v.I);
    case TBaseType::Float: return v.F;
    // strtod reads as far as the text is a number: "12abc" counts as 12 and text without a leading
    // number as 0. Nothing is raised for either.
    case TBaseType::String: return std::strtod(v.Text().c_str(), nullptr);
    default: return static_cast<double>(v.I);
  }
}

int TExecutor::TImpl::VariantOrder(const TValue& a, const TValue& b) {
  // Two strings are compared as text, so "10" comes before "9". A string against a number is
  // compared by value, so "10" is greater than 9.
  if (a.VType == TBaseType::String && b.VType == TBaseType::String) return StrOrder(a.S, b.S);
  // An unassigned variant is equal to another unassigned one and below anything else, including
  // negative numbers.
  if (a.VType == TBaseType::None || b.VType == TBaseType::None)
    return ThreeWay(a.VType == TBaseType::None ? 0 : 1, b.VType == TBaseType::None ? 0 : 1);
  // Integers are compared as such, because a double cannot tell neighbouring values above 2 to the
  // power of 53 apart.
  if ((a.VType == TBaseType::Integer || a.VType == TBaseType::Boolean) &&
      (b.VType == TBaseType::Integer || b.VType == TBaseType::Boolean))
    return ThreeWay(a.I, b.I);
  return ThreeWay(VariantNumber(a), VariantNumber(b));
}

void TExecutor::TImpl::FromVariant(TValue& v, const TType* to) {
  TBaseType k = v.VType;
  // An unassigned variant has no value to convert, so only a Variant target accepts it.
  if (k == TBaseType::None && to->Base != TBaseType::Variant) Raise("Variant is not assigned");
  switch (to->Base) {
    case TBaseType::String:
      // A string variant matches none of these branches: its text is already in S.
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
      // Fractions are rounded before the value is fitted to the type. llround takes halves away
      // from zero, so a Float of 2.5 becomes 3 and -2.5 becomes -3.
      if (k == TBaseType::Fixed) v.I = FixedRound(v.I);
      else if (k == TBaseType::Float) v.I = static_cast<int64_t>(std::llround(v.F));
      else if (k == TBaseType::String) v.I = TextToInt(v.Text(), true);
      // This runs last, on the rounded or parsed number. A Boolean becomes 0 or 1 here, while Char
      // and Enum keep the number as it is.
      if (to->Base == TBaseType::Integer) v.I = WrapTo(v.I, to->Bits, to->Signed);
      else if (to->Base == TBaseType::Boolean) v.I = v.I != 0;
      return;
    default: return;
  }
}

// ---- Calls ----

void TExecutor::TImpl::CallScript(const TNode* n, TValue& out) {
  const TCompiledRoutine& r = P.Routines[size_t(n->Slot)];
  // Recursion is checked both by the number of script calls and by the machine stack, because a
  // call within a deep expression uses far more stack than a plain one. Both checks come before
  // any argument is evaluated.
  if (Depth >= X.limits_.CallDepth) CallDepthExceeded();
  CheckStack();
  // Small frames live on the stack: most routines have a few locals.
  TFrame frame(r.Locals.size());
  // This holds the arrays that var arguments point into until the call is over, even if the body
  // gives the array variable new contents.
  std::vector<std::shared_ptr<TValues>> keep;
  // Var arguments that are characters of a string go in and out by copy.
  struct TCharArg {
    size_t Param;
    const TNode* Place;
  };
  std::vector<TCharArg> charArgs;
  // The arguments are evaluated while Frame is still the caller's, since they name the caller's
  // locals. Switching frames before this loop would make them read the new frame.
  for (size_t i = 0; i < r.Params.size(); ++i) {
    const TNode* a = n->Kids[i];
    if (r.Params[i].Kind == TParamKind::Var) {
      TValue* p = Place(a, &keep);
      if (!p) {
        // A character of a string: a temporary written back after the call.
        auto tmp = std::allocate_shared<TValues>(TRunAlloc<TValues>(), 1);
        Eval(a, (*tmp)[0]);
        // keep owns the temporary as well, so the address passed to the routine stays valid while
        // the body runs.
        keep.push_back(tmp);
        p = &(*tmp)[0];
        charArgs.push_back({i, a});
      }
      // A var parameter's slot holds an address in P, which is what RefLocal nodes expect to find
      // there.
      frame[i].P = p;
    } else {
      Eval(a, frame[i]);
    }
  }
  // Parameters take the first slots and the other locals follow: with two parameters and five
  // locals in all, slots 2 to 4 are set up here.
  for (size_t i = r.Params.size(); i < r.Locals.size(); ++i) InitValue(frame[i], r.Locals[i]);
  TValue* savedFrame = Frame;
  int32_t savedRoutine = Routine;
  Frame = frame.data();
  Routine = n->Slot;
  ++Depth;
  // Exit needs no handling here, since it has already unwound to the end of the body. A Goto that
  // arrives here found its label in none of the enclosing blocks.
  TFlow f = Exec(r.Body);
  if (f == TFlow::Goto) Raise("Label not reachable");
  // An exception skips these three lines. TryExcept and TryFinally therefore save the same three
  // values and put them back themselves; a new handler has to do so as well, or it would go on in
  // a frame that is gone.
  --Depth;
  Frame = savedFrame;
  Routine = savedRoutine;
  // This has to wait until Frame is the caller's again, because Store evaluates the string and the
  // index with the caller's locals.
  for (const TCharArg& c : charArgs) Store(c.Place, *static_cast<TValue*>(frame[c.Param].P));
  if (r.ResultSlot >= 0) {
    TValue& res = frame[size_t(r.ResultSlot)];
    // The frame ends with this call, so the elements of the result can be moved out instead of
    // copied.
    if (r.Result->Base == TBaseType::Record || r.Result->Base == TBaseType::Array) out.A = std::move(res.A);
    else CopyValue(out, res, r.Result);
  }
}

// ---- Statements ----

// Executes statements of a block from kid `from`; a goto to a label of
// this block continues there.
TFlow TExecutor::TImpl::Block(const TNode* n) {
  size_t i = 0;
  const size_t count = n->Kids.size();
  while (i < count) {
    TFlow f = Exec(n->Kids[i]);
    if (f == TFlow::Normal) {
      ++i;
      continue;
    }
    // Break, Continue and Exit are passed on as they are, to the enclosing loop or routine.
    if (f != TFlow::Goto) return f;
    // The search looks at this block's own statements and follows labels set before labels, each
    // of which wraps the next in kid 0. It does not look inside nested blocks, so a goto leads out
    // of a block but not into one.
    size_t found = count;
    for (size_t k = 0; k < count && found == count; ++k)
      for (const TNode* l = n->Kids[k]; l && l->Code == TCode::Label; l = l->Kids[0])
        if (l->Slot == GotoLabel) {
          found = k;
          break;
        }
    // The label is not here, so the enclosing block gets its turn with GotoLabel still set.
    if (found == count) return f;
    // Cleared once the target is known. The loop goes on at the labelled statement, which may lie
    // before or after the goto.
    GotoLabel = -1;
    i = found;
  }
  return TFlow::Normal;
}

TFlow TExecutor::TImpl::Exec(const TNode* n) {
  // Blocks and labels return before Step, so they do not count as steps of their own; the
  // statements inside them do.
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
          // The address is taken before the right side runs and stays valid meanwhile: Load
          // refuses to replace the globals during a run, and the frame outlives the statement.
          TValue* p = Place(target, nullptr);
          const TType* t = target->Type;
          if (t->Base == TBaseType::String || t->Base == TBaseType::Set) {
            // The right side may read the target while it is being built. In s := 'x' + s, Eval
            // writes the left part first, and building it in s itself would lose the old text.
            TValue v;
            Eval(n->Kids[1], v);
            p->S.swap(v.S);
          } else if (t->Base == TBaseType::Record || t->Base == TBaseType::Array || t->Base == TBaseType::Variant) {
            // The same holds for records, arrays and variants: the target keeps its old value
            // until the right side is complete, even if that side reads it or raises.
            TValue v;
            Eval(n->Kids[1], v);
            CopyValue(*p, v, t);
          } else if (Scalar(t)) {
            // EvalI returns a plain number, so the target is written after its old value has been
            // read and no temporary is needed.
            p->I = EvalI(n->Kids[1]);
          } else if (t->Base == TBaseType::Float) {
            p->F = EvalF(n->Kids[1]);
          } else {
            Eval(n->Kids[1], *p);
          }
          return TFlow::Normal;
        }
        default: {
          // The value is evaluated before the object and index expressions of the target: in a[F]
          // := G, G runs first and F after it.
          TValue v;
          Eval(n->Kids[1], v);
          Store(target, v);
          return TFlow::Normal;
        }
      }
    }
    case TCode::Eval: {
      // The expression is run for what it does, and its result is dropped.
      TValue v;
      Eval(n->Kids[0], v);
      return TFlow::Normal;
    }
    case TCode::If: {
      if (EvalI(n->Kids[0])) return Exec(n->Kids[1]);
      // Kid 2 is null when the statement has no else part.
      if (n->Kids[2]) return Exec(n->Kids[2]);
      return TFlow::Normal;
    }
    case TCode::Case: {
      // The selector is evaluated once, and the first branch with a matching range wins. Both ends
      // of a range count, so a single value is a range with equal ends.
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
      // Both bounds are evaluated once, before the first pass, so changing them in the body does
      // not change the number of passes.
      int64_t from = EvalI(n->Kids[1]);
      int64_t to = EvalI(n->Kids[2]);
      bool up = n->I > 0;
      TValue* var = Place(n->Kids[0], nullptr);
      // With nothing to do the loop variable is not written: it keeps its old value after a loop
      // from 5 up to 4.
      if (up ? from > to : from < to) return TFlow::Normal;
      // The count runs in c, so an assignment to the loop variable in the body lasts only until
      // the next pass. The end is tested before stepping: c does not run over even when the bound
      // is the largest integer, and after a loop from 1 to 3 the variable is 3 unless the body
      // changed it.
      for (int64_t c = from;; c += up ? 1 : -1) {
        var->I = c;
        TFlow f = Exec(n->Kids[3]);
        // Continue needs no case: it has already ended the body, and the loop goes on as after a
        // normal pass.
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
        // After Continue the condition is still evaluated, so a Continue can end the loop when the
        // condition holds.
        if (EvalI(n->Kids[1])) break;
        Step(n);
      }
      return TFlow::Normal;
    }
    case TCode::Exit: return TFlow::Exit;
    case TCode::Break: return TFlow::Break;
    case TCode::Continue: return TFlow::Continue;
    case TCode::TryExcept: {
      // Calls that an exception cuts short do not put these values back, so they are saved here
      // for the except part.
      size_t handling = Handling.size();
      int32_t depth = Depth;
      TValue* frame = Frame;
      int32_t routine = Routine;
      try {
        return Exec(n->Kids[0]);
      } catch (ERaise& e) {
        // An exception may have left inner except parts unfinished, with their entries still on
        // the stack. These are dropped before the new one is added.
        Handling.resize(handling);
        Handling.push_back(std::move(e));
      } catch (const EScriptArithmetic& e) {
        Handling.resize(handling);
        Handling.push_back({e.what(), nullptr, false});
      } catch (const std::exception& e) {
        Handling.resize(handling);
        Handling.push_back({e.what(), nullptr, false});
      }
      // The except part belongs to this routine, not to the deeper one that failed, so its locals
      // must be looked up in this frame again.
      Depth = depth;
      Frame = frame;
      Routine = routine;
      // The caught exception's place is forgotten, so that a later error is not reported where
      // this one happened.
      HavePlace = false;
      // While the except part runs, its exception is the last entry of Handling, where a raise
      // without an object finds it. The entry is removed afterwards, however the part ended by
      // flow.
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
        // The place must be noted before Restore and before the finally part runs, as both change
        // the current position; otherwise the error would be reported in the wrong routine or
        // statement.
        NotePlace();
        Restore(depth, frame, routine);
        Finally(n);
        throw;
      } catch (const std::exception& e) {
        NotePlace();
        // Any other C++ exception goes on as an ERaise with the same text, so handlers further out
        // treat it like one raised by the script.
        ERaise r{e.what(), nullptr, false};
        Restore(depth, frame, routine);
        Finally(n);
        throw r;
      }
      // Without an exception, an Exit, Break or Goto from the try part waits in f while the
      // finally part runs. A flow of the finally part's own takes its place.
      TFlow g = Exec(n->Kids[1]);
      return g != TFlow::Normal ? g : f;
    }
    case TCode::Raise: {
      if (n->Kids.empty()) {
        if (Handling.empty()) Raise("Re-raise outside an exception handler");
        // A copy is thrown, and the entry stays until an outer handler cuts Handling back to its
        // own size.
        throw Handling.back();
      }
      TValue obj;
      Eval(n->Kids[0], obj);
      if (!obj.P) Raise("Exception");
      // Checked before the object is looked at, since its message or type must not be taken from a
      // freed object.
      if (IsFreed(obj.P)) Raise("Object was freed already (raised)");
      // The engine's own exception supplies its message as the text. For an object of the host's
      // the name of its class is used, or "Exception" if the class has no name.
      if (X.own_.count(obj.P))
        throw ERaise{static_cast<TExceptionObject*>(static_cast<TScriptObject*>(obj.P))->Message, obj.P, false};
      throw ERaise{n->Kids[0]->Type->Name.empty() ? "Exception" : n->Kids[0]->Type->Name, obj.P, false};
    }
    case TCode::Goto:
      // The flow value says only that a goto is under way; the label travels in GotoLabel until a
      // block finds it.
      GotoLabel = n->Slot;
      return TFlow::Goto;
    default: Raise("Internal error (statement)");
  }
}

void TExecutor::TImpl::Restore(int32_t depth, TValue* frame, int32_t routine) {
  Depth = depth;
  Frame = frame;
  Routine = routine;
}

// The finally part on the way of an exception: an exception of its own
// replaces the one passing.
void TExecutor::TImpl::Finally(const TNode* n) {
  // Statements in the finally part may handle errors of their own, which resets HavePlace. The
  // place of the passing exception is therefore saved and put back.
  bool placed = HavePlace;
  int32_t er = ErrRoutine;
  const TNode* en = ErrNode;
  // The flow is dropped because the exception goes on afterwards: an Exit here ends the finally
  // part but does not stop the exception.
  TFlow f = Exec(n->Kids[1]);
  (void)f;
  HavePlace = placed;
  ErrRoutine = er;
  ErrNode = en;
}

// ---- Loading and running ----

namespace {

// Whether a value of type t can hold an object, itself or in an element.
// Types nest without end only through dynamic arrays; past a depth the
// answer is yes, which only costs a walk.
bool CanHoldObject(const TType* t, int depth = 0) {
  if (!t) return false;
  // A record holding a dynamic array of its own type would otherwise be followed for ever. A type
  // 17 levels down is taken to hold objects.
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
  // A class value is cleared in place, and containers are walked down to their elements. An array
  // or record without elements set up has a null A and ends the walk.
  if (t->Base == TBaseType::Class) {
    if (!onlyFreed || onlyFreed->Contains(v.P)) v.P = nullptr;
  } else if ((t->Base == TBaseType::Record || t->Base == TBaseType::Array || t->Base == TBaseType::DynArray) && v.A) {
    // Element i of a record has the type of field i, while the elements of an array share one
    // type.
    for (size_t i = 0; i < v.A->size(); ++i)
      ClearObjects((*v.A)[i], t->Base == TBaseType::Record ? t->Fields[i].Type : t->Elem, onlyFreed);
  }
}

}  // namespace

void TExecutor::Load(std::shared_ptr<const TCompiledProgram> program) {
  // A native of the running script may reach its own executor: the program
  // and globals under the run stay as they are.
  if (running_ > 0) throw std::logic_error("The script's executor is running");
  // The old program's objects go first, before the globals that may refer to them are replaced.
  FreeObjects();
  error_ = {};
  prog_ = std::move(program);
  globals_.clear();
  loadError_.clear();
  exported_.clear();
  objectGlobals_.clear();
  // Loading null leaves an empty executor, for which Run reports that there is no program.
  if (!prog_) return;
  // The globals are charged like a run's values: a script declaring a huge
  // array fails its runs instead of taking the server's memory.
  memory_ = {0, limits_.MemoryBytes, 0};
  {
    // The budget is in force only while the globals are set up, and the one found before is put
    // back after that.
    TMemoryScope scope(&memory_);
    try {
      globals_.resize(prog_->Globals.size());
      for (size_t i = 0; i < globals_.size(); ++i) InitValue(globals_[i], prog_->Globals[i].Type);
    } catch (const ELimit& e) {
      // Half-built globals are dropped and only the text is kept. Load itself reports nothing;
      // each later Run fails with this text until another program is loaded.
      globals_.clear();
      loadError_ = e.Text;
    } catch (const std::exception& e) {
      globals_.clear();
      loadError_ = e.what();
    }
  }
  // The entries match prog_->Procs by index. If the host gives a check, its answer replaces the
  // program's own flag.
  for (const TProcEntry& e : prog_->Procs) exported_.push_back(OnExportCheck ? OnExportCheck(e) : e.Exported);
  // The globals EndExecution clears, found once: most scripts have none.
  for (size_t i = 0; i < prog_->Globals.size(); ++i)
    if (CanHoldObject(prog_->Globals[i].Type)) objectGlobals_.push_back(static_cast<int32_t>(i));
}

void TExecutor::EndExecution() {
  if (!prog_) return;
  // The bound is tested because globals_ is empty after a failed load, while objectGlobals_ is
  // still filled from the program's types.
  for (int32_t g : objectGlobals_)
    if (size_t(g) < globals_.size()) ClearObjects(globals_[size_t(g)], prog_->Globals[size_t(g)].Type);
}

namespace {

// The lowest stack address a run may reach: a fixed budget below where it
// starts. Every thread of the server has a full-size stack, so the budget
// leaves room for the host's frames above the run and for the deepest
// expressions of the last routine.
uintptr_t StackLowBound() {
  // Three times 2 to the power of 20 is 3 MiB.
  constexpr uintptr_t kStackBudget = uintptr_t(3) << 20;
  uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // The stack grows downwards, so the bound lies below the current address. If that address is
  // smaller than the budget, 0 is returned, because the unsigned subtraction would wrap round to a
  // huge bound.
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
    // Only here is script code run. What follows happens after success and failure alike, because
    // the inner Run turns script errors into error_ and returns false.
    ok = Run(routine, params, freed.Keeper());
    opened = freed.Opened();
    const TFreedObjects& k = freed.Keeper();
    // A nested run clears its own executor's globals as well, though the memory itself waits for
    // the outermost run.
    if (!k.Empty() && prog_)
      for (int32_t g : objectGlobals_)
        if (size_t(g) < globals_.size()) ClearObjects(globals_[size_t(g)], prog_->Globals[size_t(g)].Type, &k);
    // The host's objects may refer to freed ones too, so the host is told about each that is still
    // registered. The engine's own exceptions are left out, as they are not the host's.
    if (opened && !k.Empty() && OnForgetFreed)
      for (const auto& entry : created_)
        if (!own_.count(entry.first)) OnForgetFreed(entry.first, k);
  }
  // This comes after the scope has closed and after the pointers have been cleared; releasing
  // earlier would leave them pointing at memory that is gone.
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
    // The failure of loading is reported on every run, with the routine asked for as the place.
    error_ = {TRunErrorKind::Exception, loadError_, routine, 0, 0, 0};
    return false;
  }
  const TCompiledRoutine& r = prog_->Routines[size_t(routine)];
  struct TRunning {
    // The counter goes down on each way out of the run. Load refuses to work while it is above
    // zero, and nested runs are why it is a counter and not a flag.
    int32_t& n;
    explicit TRunning(int32_t& x) : n(x) { ++n; }
    ~TRunning() { --n; }
  } running(running_);
  TImpl x(*this, *prog_);
  x.Freed = &freed;
  x.Routine = routine;
  x.StepLimit = limits_.Steps;
  // A run time set for this executor can shorten the limit but not extend it: with a limit of
  // 2000, a setting of 500 gives 500, one of 5000 gives 2000, and 0 or less leaves the limit.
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
  // Measured here, at the start of this run, so a run inside a native gets a bound below its own
  // starting point.
  x.StackLow = StackLowBound();
  memory_.Used = 0;
  memory_.Peak = 0;
  memory_.Limit = limits_.MemoryBytes;
  auto fail = [&](TRunErrorKind kind, std::string text) {
    error_.Kind = kind;
    error_.Text = std::move(text);
    // A place noted while the exception was passing counts before the current one, which a finally
    // part may have moved on since.
    int32_t rt = x.HavePlace ? x.ErrRoutine : x.Routine;
    const TNode* at = x.HavePlace ? x.ErrNode : x.Cur;
    error_.Proc = rt;  // script routines are the first entries of the table
    // If no statement was reached, as when the parameters do not fit, the position of the routine
    // itself is given.
    TSrcPos pos = at ? at->At : prog_->Routines[size_t(rt)].At;
    error_.Position = pos.Pos;
    // Without debug information row and column are 0, but Position is still filled.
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
          // The host's hook runs before the parameters are examined. An exception from it ends the
          // run like one of the script's.
          OnExecute(*this);
        } catch (const std::exception& e) {
          throw ERaise{e.what(), nullptr, false};
        }
      }
      if (params.Given()) {
        // The count must match exactly. A caller that gives no list at all can run only a routine
        // without parameters.
        if (params.Count != r.Params.size()) throw ERaise{"Invalid number of parameters", nullptr, false};
        for (size_t i = 0; i < r.Params.size(); ++i) {
          TRunParam& p = params[i];
          const TType* t = r.Params[i].Type;
          TValue& v = frame[i];
          bool ok = true;
          // The host's kind of value decides which script types can take it. An integer may go to
          // a Fixed or Float parameter and a string of one byte to a Char, but "ab" for a Char is
          // an error, and an object fits only a class.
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
          // One value that does not fit fails the whole run before any statement of the body is
          // executed.
          if (!ok) throw ERaise{"Invalid parameters", nullptr, false};
        }
      } else if (!r.Params.empty()) {
        throw ERaise{"Invalid number of parameters", nullptr, false};
      }
      // Var parameters point at their own slot's copy, written back below.
      bool anyVar = false;
      for (const auto& prm : r.Params) anyVar |= prm.Kind == TParamKind::Var;
      // Sized once, before any address is taken: the slots below keep pointers to these elements,
      // so refs must not be resized afterwards.
      TImpl::TFrame refs(anyVar ? r.Params.size() : 0);
      for (size_t i = 0; i < r.Params.size(); ++i)
        if (r.Params[i].Kind == TParamKind::Var) {
          // The converted value moves to refs, and the slot is emptied and given its address. The
          // body then finds a var parameter in the form CallScript would have passed it.
          refs[i] = frame[i];
          frame[i] = TValue{};
          frame[i].P = &refs[i];
        }
      for (size_t i = r.Params.size(); i < r.Locals.size(); ++i) InitValue(frame[i], r.Locals[i]);
      x.Frame = frame.data();
      // The routine run by the host counts as the first level: with a CallDepth of 100 it can be
      // followed by 99 nested calls.
      x.Depth = 1;
      TFlow f = x.Exec(r.Body);
      if (f == TFlow::Goto) throw ERaise{"Label not reachable", nullptr, false};
      // Reached only when the body ended without an exception, so after a failed run the caller's
      // parameters keep the values they had.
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
      // CannotImport keeps its own kind, so the host can tell a name that could not be resolved
      // from an ordinary script error.
      fail(e.CannotImport ? TRunErrorKind::CannotImport : TRunErrorKind::Exception, e.Text);
    } catch (const std::exception& e) {
      x.NotePlace();
      fail(TRunErrorKind::Exception, e.what());
    }
  }
  // The result follows from error_, which was reset at the start and is set by fail, so the two
  // cannot disagree.
  return error_.Kind == TRunErrorKind::None;
}

}  // namespace qv::script
