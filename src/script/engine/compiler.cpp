// The script compiler: TCompile's expressions, statements and declarations
// (compiler_impl.h), and TCompiler, which holds what a host declares and
// compiles scripts against it. Host resolution lives in compiler_host.cpp,
// conversions and constant folding in compiler_fold.cpp.
#include "script/engine/compiler.h"
#include "script/engine/compiler_impl.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

#include "script/engine/compare.h"
#include "script/engine/sameident.h"
#include "script/engine/numbers.h"
#include "script/engine/parser.h"

namespace qv::script {

// ---- Expressions ----

const TNode* TCompile::Expr(const TExpr& e) {
  const TBuiltinTypes& b = Builtins();
  // Turns one syntax node into a typed program node, and through the cases below into a whole
  // tree. A failure leaves by CompileFail, which throws the ECompile that TCompiler::Compile
  // catches, so no case returns a half-built node.
  switch (e.Kind) {
    case TExprKind::IntLit: {
      if (e.Int > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) CompileFail(e.At, kOutOfRange);
      int64_t v = static_cast<int64_t>(e.Int);
      // The smallest fitting type is taken: 2147483647 is an Integer, 2147483648 an Int64. A minus
      // sign is a separate Unary node, which narrows the result again where it fits.
      return Int(v, v >= b.Integer->Low && v <= b.Integer->High ? b.Integer : b.Int64, e.At);
    }
    case TExprKind::RealLit: {
      // Real literals are `extended`, fixed point, read from their digits.
      int64_t v;
      if (!ParseFixed(e.Text, v)) CompileFail(e.At, std::string(kBadNumber) + " " + e.Text);
      TNode* n = New(TCode::ConstFixed, b.Extended, e.At);
      n->I = v;
      return n;
    }
    case TExprKind::StrLit: {
      // A literal of one character is a Char, and AsText widens it where a string is needed. The
      // cast through uint8_t keeps bytes from 128 up positive, as ordinals and set elements
      // require.
      if (e.Text.size() == 1) return Int(static_cast<uint8_t>(e.Text[0]), b.Char, e.At);
      TNode* n = New(TCode::ConstStr, b.String, e.At);
      n->S = e.Text;
      return n;
    }
    case TExprKind::BoolLit: return Int(e.Bool ? 1 : 0, b.Boolean, e.At);
    case TExprKind::NilLit: return New(TCode::ConstNil, b.Nil, e.At);
    case TExprKind::Name: return NameExpr(e);
    case TExprKind::Member: return MemberExpr(e, nullptr, false);
    case TExprKind::Index: return IndexExpr(e);
    case TExprKind::Call: return CallExpr(e);
    case TExprKind::Unary: return Unary(e);
    case TExprKind::Binary: return Binary(e);
    case TExprKind::SetCons: return SetCons(e);
  }
  CompileFail(e.At, "Internal error (expression)", TCompileErrorKind::InternalError, "expression");
}

const TNode* TCompile::NameExpr(const TExpr& e) {
  const TSym& s = MustFind({e.Text, e.At});
  switch (s.Kind) {
    case TSym::SConst: {
      // A copy placed where it is used, so run-time errors name the use.
      const TNode* v = s.Value;
      // A constant's value lies in I, F or S, so those are copied and no Kids are.
      TNode* n = New(v->Code, v->Type, e.At);
      n->I = v->I;
      n->F = v->F;
      n->S = v->S;
      return n;
    }
    case TSym::SGlobal: {
      TNode* n = New(TCode::Global, s.Type, e.At);
      n->Slot = s.Slot;
      return n;
    }
    case TSym::SLocal: {
      TNode* n = New(s.Ref ? TCode::RefLocal : TCode::Local, s.Type, e.At);
      n->Slot = s.Slot;
      n->I = s.ReadOnly ? 1 : 0;
      return n;
    }
    case TSym::SRoutine:
    case TSym::SNative: {
      static const std::vector<TExprPtr> none;
      // A routine's name without parentheses is a call with no arguments; if the routine has
      // parameters, CallRoutine refuses it for the count.
      return CallRoutine(s, none, e.At);
    }
    case TSym::SType: CompileFail(e.At, "Expression expected but type '" + e.Text + "' found");
    case TSym::SLabel: CompileFail(e.At, "Expression expected but label '" + e.Text + "' found");
  }
  CompileFail(e.At, "Internal error (name)", TCompileErrorKind::InternalError, "name");
}

namespace {

const THostProperty* FindProp(const THostClass* c, const std::string& name) {
  // The class itself is searched before its ancestors, so a nearer property hides an inherited
  // one. Properties whose type text has not been resolved are passed over and read as unknown.
  for (; c; c = c->Parent)
    for (const auto& p : c->Properties)
      if (p.Resolved && SameIdent(p.Name, name)) return &p;
  return nullptr;
}

const THostMethod* FindMethod(const THostClass* c, const std::string& name) {
  // A negative Native means the method has no number in the program's native table yet, so a call
  // could not name it; such a method is passed over.
  for (; c; c = c->Parent)
    for (const auto& m : c->Methods)
      if (m.Native >= 0 && SameIdent(m.Name, name)) return &m;
  return nullptr;
}

}  // namespace

// Base.Name: a record field, a host property, a method of an object or a
// constructor of a class (TStringList.Create). args: the arguments when
// the member is called.
const TNode* TCompile::MemberExpr(const TExpr& e, const std::vector<TExprPtr>* args, bool hasParens) {
  // The order of the tests decides what a name means: a class name on the left first, then a
  // record field, then a method, then a property.
  static const std::vector<TExprPtr> none;
  const std::vector<TExprPtr>& a = args ? *args : none;
  // A class name: a constructor or a class method.
  if (e.Base->Kind == TExprKind::Name) {
    const TSym* s = Find(e.Base->Text);
    if (s && s->Kind == TSym::SType) {
      if (s->Type->Base != TBaseType::Class) CompileFail(e.At, kNotAClass);
      const THostMethod* m = FindMethod(s->Type->Class, e.Text);
      if (!m) CompileFail(e.At, Replace1(kNoMember, e.Text), TCompileErrorKind::UnknownIdentifier, e.Text);
      // Methods are not in the symbol tables, so a temporary symbol carries the native's number
      // into CallRoutine.
      TSym ms;
      ms.Kind = TSym::SNative;
      ms.Slot = m->Native;
      // No object exists yet, so self is nil typed as the class that was named; CallRoutine needs
      // it as the first operand.
      TNode* self = New(TCode::ConstNil, s->Type, e.At);
      const TNode* call = CallRoutine(ms, a, e.At, self);
      // An inherited constructor is declared with its ancestor's type, but the new object is of
      // the class written in the script. CallRoutine has just made this node, so changing it
      // affects nothing else.
      if (m->Constructor) const_cast<TNode*>(call)->Type = s->Type;
      return call;
    }
  }
  const TNode* base = Value(*e.Base);
  const TType* t = base->Type;
  if (t->Base == TBaseType::Record) {
    // args is set for a call or an index, and a record field takes neither here.
    if (args) CompileFail(e.At, kNoIndex);
    for (size_t i = 0; i < t->Fields.size(); ++i)
      if (SameIdent(t->Fields[i].Name, e.Text)) {
        TNode* n = New(TCode::Field, t->Fields[i].Type, e.At);
        n->Kids = {base};
        // A field is addressed by its position in the record's field list, which therefore must
        // not be reordered after compiling.
        n->Slot = static_cast<int32_t>(i);
        return n;
      }
    CompileFail(e.At, Replace1(kNoMember, e.Text), TCompileErrorKind::UnknownIdentifier, e.Text);
  }
  if (t->Base != TBaseType::Class) CompileFail(e.At, kNotAClass);
  // Methods are looked up through the whole ancestry before properties, so an inherited method
  // hides a property of the same name.
  if (const THostMethod* m = FindMethod(t->Class, e.Text)) {
    TSym ms;
    ms.Kind = TSym::SNative;
    ms.Slot = m->Native;
    return CallRoutine(ms, a, e.At, base);
  }
  const THostProperty* p = FindProp(t->Class, e.Text);
  if (!p) CompileFail(e.At, Replace1(kNoMember, e.Text), TCompileErrorKind::UnknownIdentifier, e.Text);
  // Both Obj.Items(i) and Obj.Items[i] can arrive with arguments; hasParens tells them apart, and
  // only the brackets are allowed.
  if (hasParens) CompileFail(e.At, kNoIndex);
  // This also catches an indexed property written without its index, as a is empty then.
  if (p->IndexTypes.size() != a.size()) CompileFail(e.At, kParamCount);
  TNode* n = New(TCode::Prop, p->Type, e.At);
  n->Host = p;
  n->Kids = {base};
  // The object is kid 0 and the indexes follow in order, each converted to its declared type.
  for (size_t i = 0; i < a.size(); ++i) n->Kids.push_back(Convert(Value(*a[i]), p->IndexTypes[i], a[i]->At));
  return n;
}

const TNode* TCompile::IndexExpr(const TExpr& e) {
  if (e.Base->Kind == TExprKind::Member) {
    // Obj.Items[i]: an indexed property takes the indexes itself.
    const TSym* named = e.Base->Base->Kind == TExprKind::Name ? Find(e.Base->Base->Text) : nullptr;
    // A type name on the left is not a value, so Value would refuse it; such a base is left to the
    // general path, where MemberExpr handles class names.
    if (!named || named->Kind != TSym::SType) {
      // The base is compiled twice on this path; only the second one is kept.
      const TNode* base = Value(*e.Base->Base);
      if (base->Type->Base == TBaseType::Class) {
        const THostProperty* p = FindProp(base->Type->Class, e.Base->Text);
        // A property without index types, such as a plain string property, goes on to the general
        // path: it is read first and its value is then indexed.
        if (p && !p->IndexTypes.empty()) return MemberExpr(*e.Base, &e.Args, false);
      }
    }
  }
  const TNode* n = Value(*e.Base);
  // Each index wraps the node made so far, so a[i, j] builds the same tree as a[i][j].
  for (const auto& arg : e.Args) {
    const TType* t = n->Type;
    const TNode* ix = Value(*arg);
    TNode* r = nullptr;
    if (t->Base == TBaseType::Array) {
      ix = Convert(ix, t->Index, arg->At);
      // A constant index is checked now: a[10] on array[1..5] does not compile. For other indexes
      // only the type is settled here.
      if (ix->Code == TCode::ConstInt && (ix->I < t->Low || ix->I > t->High)) CompileFail(arg->At, kOutOfRange);
      r = New(TCode::ArrayItem, t->Elem, arg->At);
      // The lower bound goes with the node, because element 7 of array[5..9] is the third one
      // stored.
      r->I = t->Low;
    } else if (t->Base == TBaseType::DynArray) {
      // Dynamic arrays and strings take any integer width unconverted, and their length is not
      // known here, so no bounds are checked.
      if (ix->Type->Base != TBaseType::Integer) CompileFail(arg->At, kTypeMismatch);
      r = New(TCode::DynItem, t->Elem, arg->At);
    } else if (t->Base == TBaseType::String) {
      if (ix->Type->Base != TBaseType::Integer) CompileFail(arg->At, kTypeMismatch);
      r = New(TCode::StrChar, Builtins().Char, arg->At);
    } else {
      CompileFail(arg->At, kNoIndex);
    }
    r->Kids = {n, ix};
    n = r;
  }
  return n;
}

const TNode* TCompile::CallExpr(const TExpr& e) {
  // The order matters: members first, then built-in routines, then declared names. A type's name
  // in call position is a cast.
  if (e.Base->Kind == TExprKind::Member) return MemberExpr(*e.Base, &e.Args, true);
  if (e.Base->Kind != TExprKind::Name) CompileFail(e.At, "Routine expected");
  bool handled = false;
  // handled tells a result from "not a built-in"; without it a declared routine would not be
  // reached.
  const TNode* in = Intrinsic(e.Base->Text, e.Args, e.Base->At, handled);
  if (handled) return in;
  const TSym& s = MustFind({e.Base->Text, e.Base->At});
  if (s.Kind == TSym::SType) return Cast(s.Type, e.Args, e.At);
  if (s.Kind != TSym::SRoutine && s.Kind != TSym::SNative) CompileFail(e.At, "Routine expected");
  return CallRoutine(s, e.Args, e.Base->At);
}

const TNode* TCompile::CallRoutine(const TSym& s, const std::vector<TExprPtr>& args, const TSrcPos& at,
                                   const TNode* self) {
  const std::vector<TParamInfo>* params;
  const TType* result;
  TNode* n;
  if (s.Kind == TSym::SNative) {
    const TNativeRoutine& r = prog_.Natives[size_t(s.Slot)];
    params = &r.Params;
    result = r.Result;
    n = New(TCode::CallNative, result ? result : Builtins().None, at);
    if (r.Of) {
      if (!self) CompileFail(at, kNotAClass);
      // The object is pushed before the arguments, so a method's kids are self, then parameter 1
      // and so on. A plain routine's kids begin with parameter 1.
      n->Kids.push_back(self);
    }
  } else {
    const TCompiledRoutine& r = prog_.Routines[size_t(s.Slot)];
    params = &r.Params;
    result = r.Result;
    n = New(TCode::CallScript, result ? result : Builtins().None, at);
  }
  n->Slot = s.Slot;
  if (args.size() != params->size()) CompileFail(at, kParamCount);
  for (size_t i = 0; i < args.size(); ++i) {
    const TParamInfo& p = (*params)[i];
    const TNode* a = Value(*args[i]);
    if (p.Kind == TParamKind::Var) {
      // A var parameter needs a place to refer to. A property is read and written through host
      // code and has none, so it is refused even when it is writable.
      if (!Writable(a) || a->Code == TCode::Prop) CompileFail(args[i]->At, kVarRequired);
      // Only the very same type will do: the callee writes through the reference, and a converted
      // copy would lose what it wrote.
      if (!SameType(p.Type, a->Type)) CompileFail(args[i]->At, kTypeMismatch);
      n->Kids.push_back(a);
    } else {
      n->Kids.push_back(Convert(a, p.Type, args[i]->At));
    }
  }
  return n;
}

// Type casts: ordinal to ordinal (Char(65), Integer(ch), TMode(1)) and
// object to class (TDish(item)).
const TNode* TCompile::Cast(const TType* to, const std::vector<TExprPtr>& args, const TSrcPos& at) {
  if (args.size() != 1) CompileFail(at, kParamCount);
  const TNode* v = Value(*args[0]);
  if (to->IsOrdinal() && v->Type->IsOrdinal()) {
    // Constants are cast at once so that the result can still serve as a case label or a const.
    // Byte(300) wraps to 44 (300 - 256), while a Char, enumeration or other non-integer target out
    // of range is an error.
    if (v->Code == TCode::ConstInt) {
      int64_t x = to->Base == TBaseType::Integer ? WrapTo(v->I, to->Bits, to->Signed) : v->I;
      if (to->Base != TBaseType::Integer && (x < to->Low || x > to->High)) CompileFail(at, kOutOfRange);
      return Int(x, to, at);
    }
    TNode* c = New(TCode::WrapInt, to, at);
    c->Kids = {v};
    if (to->Base != TBaseType::Integer) c->I = 1;  // no cut: the value is kept
    return c;
  }
  if (to->Base == TBaseType::Class && (v->Type->Base == TBaseType::Class || v->Type->Base == TBaseType::Nil)) {
    TNode* c = New(TCode::WrapInt, to, at);
    c->Kids = {v};
    c->I = 1;
    c->Code = v->Code == TCode::ConstNil ? TCode::ConstNil : TCode::WrapInt;
    if (c->Code == TCode::ConstNil) c->Kids.clear();
    return c;
  }
  // Numbers, strings and variants follow Convert's rules, so such a cast allows what Convert
  // allows.
  if (to->IsNumber() || to->Base == TBaseType::String || to->Base == TBaseType::Variant) return Convert(v, to, at);
  CompileFail(at, kTypeMismatch);
}

const TNode* TCompile::Intrinsic(const std::string& name, const std::vector<TExprPtr>& args, const TSrcPos& at,
                                 bool& handled) {
  static const char* const kNames[] = {"LENGTH", "SETLENGTH", "INC",   "DEC",   "ORD",  "CHR",           "HIGH",
                                       "LOW",    "ASSIGNED",  "TRUNC", "ROUND", "ABS",  "FLOATTOSTR",    "SUCC",
                                       "PRED",   "ODD",       "INT",   "FRAC",  "SQRT", "GETARRAYLENGTH", "SETARRAYLENGTH",
                                       "FORMAT"};
  std::string u = Upper(name);
  // Until handled is set no argument has been compiled, so returning nullptr above that point
  // leaves the caller free to treat the name as an ordinary symbol.
  handled = false;
  if (std::find_if(std::begin(kNames), std::end(kNames), [&](const char* n) { return u == n; }) == std::end(kNames))
    return nullptr;
  // A script's own routine or a host routine of the name comes first.
  if (const TSym* s = Find(name); s && (s->Kind == TSym::SRoutine || s->Kind == TSym::SNative)) return nullptr;
  handled = true;
  // The array routines under their other names.
  if (u == "GETARRAYLENGTH") u = "LENGTH";
  // Only the name changes; the arguments and checks are those of Length and SetLength below.
  if (u == "SETARRAYLENGTH") u = "SETLENGTH";
  const TBuiltinTypes& b = Builtins();
  auto intrinsic = [&](TIntrinsic which, const TType* type, std::vector<const TNode*> kids) {
    TNode* n = New(TCode::Intrinsic, type, at);
    n->Slot = static_cast<int32_t>(which);
    n->Kids = std::move(kids);
    return n;
  };
  auto count = [&](size_t lo, size_t hi) {
    if (args.size() < lo || args.size() > hi) CompileFail(at, kParamCount);
  };
  if (u == "HIGH" || u == "LOW") {
    count(1, 1);
    const TType* t = nullptr;
    const TNode* v = nullptr;
    // The argument may be a type, as in High(Byte), which Value would refuse as an expression, so
    // names are looked up as types first.
    if (args[0]->Kind == TExprKind::Name) {
      const TSym* s = Find(args[0]->Text);
      if (s && s->Kind == TSym::SType) t = FindBuiltinType(args[0]->Text) ? FindBuiltinType(args[0]->Text) : s->Type;
    }
    if (!t && args[0]->Kind == TExprKind::Name) t = FindBuiltinType(args[0]->Text);
    if (!t) {
      v = Value(*args[0]);
      t = v->Type;
    }
    // Bounds known from the type fold to a constant, typed so that it can be used as an index:
    // High of array[1..5] is 5 in the array's index type.
    if (t->Base == TBaseType::Array || t->IsOrdinal()) return Int(u == "HIGH" ? t->High : t->Low, t->Base == TBaseType::Array ? t->Index : t, at);
    if (v && (t->Base == TBaseType::DynArray || t->Base == TBaseType::String)) {
      // Strings count from 1 and dynamic arrays from 0. So Low is a constant for both, High of a
      // string is its length, and High of an array must be asked for at run time.
      if (u == "LOW") return Int(t->Base == TBaseType::String ? 1 : 0, b.Integer, at);
      if (t->Base == TBaseType::String) return intrinsic(TIntrinsic::LengthStr, b.Integer, {v});
      return intrinsic(TIntrinsic::HighArr, b.Integer, {v});
    }
    CompileFail(args[0]->At, kTypeMismatch);
  }
  if (u == "LENGTH") {
    count(1, 1);
    const TNode* v = Value(*args[0]);
    if (v->Code == TCode::ConstStr) return Int(static_cast<int64_t>(v->S.size()), b.Integer, at);
    // A one-character literal is a Char, not a ConstStr, so it needs this case for Length('a') to
    // give 1.
    if (v->Type->Base == TBaseType::Char) return Int(1, b.Integer, at);
    if (v->Type->Base == TBaseType::String) return intrinsic(TIntrinsic::LengthStr, b.Integer, {v});
    if (v->Type->Base == TBaseType::DynArray) return intrinsic(TIntrinsic::LengthArr, b.Integer, {v});
    // A fixed array's length follows from its bounds: array[5..9] gives 9 - 5 + 1 = 5.
    if (v->Type->Base == TBaseType::Array) return Int(v->Type->High - v->Type->Low + 1, b.Integer, at);
    CompileFail(args[0]->At, kTypeMismatch);
  }
  if (u == "SETLENGTH") {
    count(2, 2);
    const TNode* v = Value(*args[0]);
    // The first argument is changed in place, so it must be writable; a fixed array passes this
    // test but is refused by the type tests at the end.
    CheckWritable(v, args[0]->At);
    const TNode* n = Value(*args[1]);
    if (n->Type->Base != TBaseType::Integer) CompileFail(args[1]->At, kTypeMismatch);
    if (v->Type->Base == TBaseType::String) return intrinsic(TIntrinsic::SetLengthStr, b.None, {v, n});
    if (v->Type->Base == TBaseType::DynArray) return intrinsic(TIntrinsic::SetLengthArr, b.None, {v, n});
    CompileFail(args[0]->At, kTypeMismatch);
  }
  if (u == "INC" || u == "DEC") {
    count(1, 2);
    const TNode* v = Value(*args[0]);
    CheckWritable(v, args[0]->At);
    if (!v->Type->IsOrdinal()) CompileFail(args[0]->At, kOrdinalExpected);
    const TNode* step = args.size() > 1 ? Value(*args[1]) : Int(1, b.Integer, at);
    // The default step is an Integer and passes, so args[1] is touched only when the script wrote
    // a step.
    if (step->Type->Base != TBaseType::Integer) CompileFail(args[1]->At, kTypeMismatch);
    return intrinsic(u == "INC" ? TIntrinsic::Inc : TIntrinsic::Dec, b.None, {v, step});
  }
  if (u == "ORD") {
    count(1, 1);
    const TNode* v = Value(*args[0]);
    if (!v->Type->IsOrdinal()) CompileFail(args[0]->At, kOrdinalExpected);
    // A 64-bit operand keeps its width; the other ordinals give Integer. A constant folds, so
    // Ord('A') is 65 and can be a case label.
    const TType* to = v->Type->Base == TBaseType::Integer && v->Type->Bits == 64 ? b.Int64 : b.Integer;
    if (v->Code == TCode::ConstInt) return Int(v->I, to, at);
    TNode* c = New(TCode::WrapInt, to, at);
    c->Kids = {v};
    c->I = 1;
    return c;
  }
  if (u == "CHR") {
    count(1, 1);
    const TNode* v = Value(*args[0]);
    if (v->Type->Base != TBaseType::Integer) CompileFail(args[0]->At, kTypeMismatch);
    TNode* c = New(TCode::WrapInt, b.Char, at);
    c->Kids = {v};
    return Fold(c);
  }
  if (u == "ASSIGNED") {
    count(1, 1);
    const TNode* v = Value(*args[0]);
    if (v->Type->Base != TBaseType::Class && v->Type->Base != TBaseType::Nil) CompileFail(args[0]->At, kNotAClass);
    // Assigned(x) is compiled as x <> nil, so it needs no intrinsic of its own and goes through
    // the same folding as that comparison.
    TNode* c = New(TCode::CmpRef, b.Boolean, at);
    c->Cmp = TCmp::Ne;
    c->Kids = {v, New(TCode::ConstNil, b.Nil, at)};
    return Fold(c);
  }
  if (u == "FORMAT") {
    // Format(Form, [a, b, ...]): the list is written as a set constructor;
    // each element keeps its own type, which the placeholders are checked
    // against when the text is made.
    count(2, 2);
    // AsText comes first because a form of one character is a Char literal.
    const TNode* form = Convert(AsText(Value(*args[0])), b.String, args[0]->At);
    if (args[1]->Kind != TExprKind::SetCons) CompileFail(args[1]->At, kTypeMismatch);
    std::vector<const TNode*> kids{form};
    for (const TSetElem& el : args[1]->Elems) {
      // The brackets parse as a set constructor, which allows a..b; a range has no meaning in an
      // argument list. The elements are read here and not through SetCons, which would insist on
      // ordinals.
      if (el.High) CompileFail(el.High->At, kTypeMismatch);
      const TNode* a = Value(*el.Low);
      switch (a->Type->Base) {
        case TBaseType::Integer: case TBaseType::Char: case TBaseType::String: case TBaseType::Fixed:
        case TBaseType::Float: case TBaseType::Boolean: case TBaseType::Variant: case TBaseType::Class:
        case TBaseType::Nil: break;
        // Records, arrays and sets have no form as text and stop the compile here.
        default: CompileFail(el.Low->At, kTypeMismatch);
      }
      kids.push_back(a);
    }
    return intrinsic(TIntrinsic::Format, b.String, std::move(kids));
  }
  // The routines from here on take exactly one argument, so it is compiled once for all of them.
  count(1, 1);
  const TNode* v = Value(*args[0]);
  TBaseType vb = v->Type->Base;
  if (u == "SUCC" || u == "PRED") {
    if (!v->Type->IsOrdinal()) CompileFail(args[0]->At, kOrdinalExpected);
    const TType* t = v->Type->Base == TBaseType::Integer ? (v->Type->Bits == 64 ? b.Int64 : v->Type) : v->Type;
    return intrinsic(u == "SUCC" ? TIntrinsic::Succ : TIntrinsic::Pred, t, {v});
  }
  if (u == "ODD") {
    if (vb != TBaseType::Integer) CompileFail(args[0]->At, kTypeMismatch);
    return intrinsic(TIntrinsic::Odd, b.Boolean, {v});
  }
  if (u == "INT" || u == "FRAC" || u == "SQRT") {
    // An integer is made fixed point first, so Sqrt(2) is worked out in fixed point. vb changes
    // along with v, since the choice of intrinsic below depends on it.
    if (vb == TBaseType::Integer) v = Numeric(v, TBaseType::Fixed), vb = TBaseType::Fixed;
    bool fixed = vb == TBaseType::Fixed;
    if (!fixed && vb != TBaseType::Float) CompileFail(args[0]->At, kTypeMismatch);
    TIntrinsic which = u == "INT"    ? (fixed ? TIntrinsic::IntFixed : TIntrinsic::IntFloat)
                       : u == "FRAC" ? (fixed ? TIntrinsic::FracFixed : TIntrinsic::FracFloat)
                                     : (fixed ? TIntrinsic::SqrtFixed : TIntrinsic::SqrtFloat);
    return intrinsic(which, v->Type, {v});
  }
  if (u == "ABS") {
    if (vb == TBaseType::Integer) return intrinsic(TIntrinsic::AbsInt, v->Type, {v});
    if (vb == TBaseType::Fixed) return intrinsic(TIntrinsic::AbsFixed, v->Type, {v});
    if (vb == TBaseType::Float) return intrinsic(TIntrinsic::AbsFloat, v->Type, {v});
    CompileFail(args[0]->At, kTypeMismatch);
  }
  if (u == "FLOATTOSTR") {
    if (vb == TBaseType::Integer) v = Numeric(v, TBaseType::Fixed), vb = TBaseType::Fixed;
    // Not folded: the text takes the locale's separator when it runs.
    if (vb == TBaseType::Fixed) return intrinsic(TIntrinsic::FixedToStr, b.String, {v});
    if (vb == TBaseType::Float) return intrinsic(TIntrinsic::FloatToStr, b.String, {v});
    CompileFail(args[0]->At, kTypeMismatch);
  }
  // Trunc, Round.
  bool trunc = u == "TRUNC";
  // An integer has nothing to cut or round and comes back unchanged, in its own type. Other
  // operands give an Int64.
  if (vb == TBaseType::Integer) return v;
  if (vb == TBaseType::Fixed) {
    // A fixed-point constant folds: Trunc(2.7) becomes 2. An IEEE operand is left to the executor.
    if (v->Code == TCode::ConstFixed) return Int(trunc ? FixedTrunc(v->I) : FixedRound(v->I), b.Int64, at);
    return intrinsic(trunc ? TIntrinsic::TruncFixed : TIntrinsic::RoundFixed, b.Int64, {v});
  }
  if (vb == TBaseType::Float) return intrinsic(trunc ? TIntrinsic::TruncFloat : TIntrinsic::RoundFloat, b.Int64, {v});
  CompileFail(args[0]->At, kTypeMismatch);
}

const TNode* TCompile::Unary(const TExpr& e) {
  const TNode* v = Value(*e.Left);
  TBaseType vb = v->Type->Base;
  TCode code;
  const TType* type = v->Type;
  if (e.Op == TOp::Pos) {
    if (!v->Type->IsNumber()) CompileFail(e.At, kBadOperand);
    return v;
  }
  if (e.Op == TOp::Neg) {
    if (vb == TBaseType::Integer) {
      code = TCode::NegInt;
      // Narrow types are negated in a wider one, so a Byte of 200 gives -200 and is not wrapped to
      // 8 bits.
      type = v->Type->Bits == 64 ? Builtins().Int64 : Builtins().Integer;
    } else if (vb == TBaseType::Fixed) {
      code = TCode::NegFixed;
    } else if (vb == TBaseType::Float) {
      code = TCode::NegFloat;
    } else {
      CompileFail(e.At, kBadOperand);
    }
  } else {  // not
    // `not` is logical for a Boolean and bitwise for an integer, where not 0 is -1.
    if (vb == TBaseType::Boolean) code = TCode::NotBool;
    else if (vb == TBaseType::Integer) code = TCode::NotInt, type = v->Type->Bits == 64 ? Builtins().Int64 : Builtins().Integer;
    else CompileFail(e.At, kBadOperand);
  }
  TNode* n = New(code, type, e.At);
  n->Kids = {v};
  // -2147483648 is written as a negated Int64 literal: it folds back into Integer.
  const TNode* r = Fold(n);
  // Only a constant can be narrowed, because its value is known; the negation of an Int64 variable
  // stays Int64.
  if (r->Code == TCode::ConstInt && r->Type->Base == TBaseType::Integer && r->Type->Bits == 64 &&
      r->I >= Builtins().Integer->Low && r->I <= Builtins().Integer->High)
    return Int(r->I, Builtins().Integer, e.At);
  return r;
}

namespace {

TCmp CmpOf(TOp op) {
  switch (op) {
    case TOp::Eq: return TCmp::Eq;
    case TOp::Ne: return TCmp::Ne;
    case TOp::Lt: return TCmp::Lt;
    case TOp::Le: return TCmp::Le;
    case TOp::Gt: return TCmp::Gt;
    // Callers ask only after IsCmp has answered true, so the one operator left here is >=.
    default: return TCmp::Ge;
  }
}

// The type integer arithmetic is done in: Integer, or Cardinal when both
// operands are Cardinal, or Int64 when either is 64-bit or a Cardinal meets
// a signed or narrower operand.
const TType* IntResult(const TType* a, const TType* b) {
  const TBuiltinTypes& bt = Builtins();
  if (a->Bits == 64 || b->Bits == 64) return bt.Int64;
  // Integer cannot hold every Cardinal and Cardinal holds no negative number, so a mix of the two
  // moves up to Int64. Two Bytes give Integer: 200 + 100 is 300, not 44.
  bool ac = a->Bits == 32 && !a->Signed, bc = b->Bits == 32 && !b->Signed;
  if (ac && bc) return bt.Cardinal;
  if (ac || bc) return bt.Int64;
  return bt.Integer;
}

bool IsCmp(TOp op) {
  return op == TOp::Eq || op == TOp::Ne || op == TOp::Lt || op == TOp::Le || op == TOp::Gt || op == TOp::Ge;
}

}  // namespace

const TNode* TCompile::Binary(const TExpr& e) {
  const TBuiltinTypes& bt = Builtins();
  // Both operands are compiled before the operator is looked at, so constants inside them are
  // already folded. The tests below then go from special to general by operand type, and what none
  // of them accepts ends in an error.
  const TNode* l = Value(*e.Left);
  const TNode* r = Value(*e.Right);
  const TType *lt = l->Type, *rt = r->Type;
  TBaseType lb = lt->Base, rb = rt->Base;
  auto make = [&](TCode code, const TType* type, const TNode* a, const TNode* b) {
    TNode* n = New(code, type, e.At);
    n->Kids = {a, b};
    // CmpOf would answer >= for any other operator, so Cmp is set only for a real comparison. Fold
    // then replaces the node where it can work the result out now.
    if (IsCmp(e.Op)) n->Cmp = CmpOf(e.Op);
    return Fold(n);
  };
  if (e.Op == TOp::In) {
    if (rb != TBaseType::Set || !lt->IsOrdinal()) CompileFail(e.At, kBadOperand);
    // The empty set has no element type and accepts any ordinal on its left. Integers of different
    // widths match each other, and a subrange matches its base type through Root.
    if (rt->Elem && lt->Root() != rt->Elem->Root() &&
        !(lb == TBaseType::Integer && rt->Elem->Base == TBaseType::Integer))
      CompileFail(e.At, kTypeMismatch);
    return make(TCode::InSet, bt.Boolean, l, r);
  }
  // Variants: compared as variants, other operators refused.
  if (lb == TBaseType::Variant || rb == TBaseType::Variant) {
    // Tested before the number cases, because one Variant operand decides the matter whatever the
    // other one is.
    if (!IsCmp(e.Op)) CompileFail(e.At, kBadOperand);
    return make(TCode::CmpVariant, bt.Boolean, Convert(l, bt.Variant, e.At), Convert(r, bt.Variant, e.At));
  }
  bool numbers = lt->IsNumber() && rt->IsNumber();
  // The bitwise operators, div and mod exist for integers only. With a fixed or IEEE operand they
  // skip this block and reach the errors at the end.
  if (numbers && e.Op != TOp::And && e.Op != TOp::Or && e.Op != TOp::Xor && e.Op != TOp::Shl &&
      e.Op != TOp::Shr && e.Op != TOp::IntDiv && e.Op != TOp::Mod) {
    // An IEEE operand makes the result IEEE; else a fixed one makes it fixed.
    TBaseType kind = (lb == TBaseType::Float || rb == TBaseType::Float)   ? TBaseType::Float
                     : (lb == TBaseType::Fixed || rb == TBaseType::Fixed) ? TBaseType::Fixed
                                                                          : TBaseType::Integer;
    if (e.Op == TOp::Divide) {
      // "/" never gives an integer: 7 / 2 is 3.5. Two integers are passed on as they are and
      // become fixed point in the division itself.
      if (kind == TBaseType::Integer) return make(TCode::DivIntFixed, bt.Extended, l, r);
      if (kind == TBaseType::Fixed)
        return make(TCode::DivFixed, bt.Extended, Numeric(l, kind), Numeric(r, kind));
      return make(TCode::DivFloat, bt.FExtended, Numeric(l, kind), Numeric(r, kind));
    }
    if (kind == TBaseType::Integer) {
      const TType* t = IntResult(lt, rt);
      switch (e.Op) {
        case TOp::Add: return make(TCode::AddInt, t, l, r);
        case TOp::Sub: return make(TCode::SubInt, t, l, r);
        case TOp::Mul: return make(TCode::MulInt, t, l, r);
        // Add, Sub and Mul are handled above, and the other operators were taken out earlier, so
        // only comparisons are left.
        default: return make(TCode::CmpInt, bt.Boolean, l, r);
      }
    }
    const TType* t = kind == TBaseType::Fixed ? bt.Extended : bt.FExtended;
    // Both sides must be of one kind before the node is made, as each code reads its two operands
    // in the same form: an Integer added to a fixed number becomes fixed first.
    l = Numeric(l, kind);
    r = Numeric(r, kind);
    bool fx = kind == TBaseType::Fixed;
    switch (e.Op) {
      case TOp::Add: return make(fx ? TCode::AddFixed : TCode::AddFloat, t, l, r);
      case TOp::Sub: return make(fx ? TCode::SubFixed : TCode::SubFloat, t, l, r);
      case TOp::Mul: return make(fx ? TCode::MulFixed : TCode::MulFloat, t, l, r);
      default: return make(fx ? TCode::CmpFixed : TCode::CmpFloat, bt.Boolean, l, r);
    }
  }
  if (lb == TBaseType::Integer && rb == TBaseType::Integer) {
    const TType* t = IntResult(lt, rt);
    // The left operand alone gives a shift its type: an Int64 count does not widen an Integer.
    // Passing lt twice still lifts a Byte to Integer.
    if (e.Op == TOp::Shl || e.Op == TOp::Shr) t = IntResult(lt, lt);
    switch (e.Op) {
      case TOp::IntDiv: return make(TCode::DivInt, t, l, r);
      case TOp::Mod: return make(TCode::ModInt, t, l, r);
      case TOp::And: return make(TCode::AndInt, t, l, r);
      case TOp::Or: return make(TCode::OrInt, t, l, r);
      case TOp::Xor: return make(TCode::XorInt, t, l, r);
      case TOp::Shl: return make(TCode::ShlInt, t, l, r);
      case TOp::Shr: return make(TCode::ShrInt, t, l, r);
      default: break;
    }
    CompileFail(e.At, kBadOperand);
  }
  if (lb == TBaseType::Boolean && rb == TBaseType::Boolean) {
    switch (e.Op) {
      case TOp::And: return make(TCode::AndBool, bt.Boolean, l, r);
      case TOp::Or: return make(TCode::OrBool, bt.Boolean, l, r);
      case TOp::Xor: return make(TCode::XorBool, bt.Boolean, l, r);
      default:
        if (IsCmp(e.Op)) return make(TCode::CmpBool, bt.Boolean, l, r);
    }
    CompileFail(e.At, kBadOperand);
  }
  if (lt->IsText() && rt->IsText()) {
    // Both sides become strings, so adding two Chars gives a two-character text and not the sum of
    // their codes.
    if (e.Op == TOp::Add) return make(TCode::Concat, bt.String, AsText(l), AsText(r));
    if (!IsCmp(e.Op)) CompileFail(e.At, kBadOperand);
    // Two Chars compare by their codes, with no need to build strings.
    if (lb == TBaseType::Char && rb == TBaseType::Char) return make(TCode::CmpInt, bt.Boolean, l, r);
    return make(TCode::CmpStr, bt.Boolean, AsText(l), AsText(r));
  }
  if (lb == TBaseType::Enum && rb == TBaseType::Enum) {
    // Root lets a subrange meet its enumeration, while two separate enumerations do not compare
    // even when their numbers agree.
    if (lt->Root() != rt->Root()) CompileFail(e.At, kTypeMismatch);
    if (!IsCmp(e.Op)) CompileFail(e.At, kBadOperand);
    return make(TCode::CmpInt, bt.Boolean, l, r);
  }
  if (lb == TBaseType::Set && rb == TBaseType::Set) {
    // [] has no element type, so the result takes the type of the side that has one.
    const TType* t = lt->Elem ? lt : rt;
    if (lt->Elem && rt->Elem && lt->Elem->Root() != rt->Elem->Root() &&
        !(lt->Elem->Base == TBaseType::Integer && rt->Elem->Base == TBaseType::Integer))
      CompileFail(e.At, kTypeMismatch);
    switch (e.Op) {
      case TOp::Add: return make(TCode::SetUnion, t, l, r);
      case TOp::Sub: return make(TCode::SetDiff, t, l, r);
      case TOp::Mul: return make(TCode::SetInter, t, l, r);
      // On sets <= and >= test inclusion; < and > are refused.
      case TOp::Eq:
      case TOp::Ne:
      case TOp::Le:
      case TOp::Ge: return make(TCode::CmpSet, bt.Boolean, l, r);
      default: CompileFail(e.At, kBadOperand);
    }
  }
  bool lref = lb == TBaseType::Class || lb == TBaseType::Nil, rref = rb == TBaseType::Class || rb == TBaseType::Nil;
  if (lref && rref && (e.Op == TOp::Eq || e.Op == TOp::Ne)) return make(TCode::CmpRef, bt.Boolean, l, r);
  // Nothing above accepted the operands. Operands of different kinds are reported as a mismatch,
  // and equal kinds as a bad operand, since there the operator is what does not fit.
  if (lt->IsNumber() != rt->IsNumber() || lb != rb) CompileFail(e.At, kTypeMismatch);
  CompileFail(e.At, kBadOperand);
}

const TNode* TCompile::SetCons(const TExpr& e) {
  if (e.Elems.empty()) {
    TNode* n = New(TCode::ConstSet, Builtins().EmptySet, e.At);
    // A set is 32 bytes, one bit for each value from 0 to 255.
    n->S.assign(32, '\0');
    return n;
  }
  const TType* root = nullptr;
  std::vector<const TNode*> kids;
  bool constant = true;
  for (const auto& el : e.Elems) {
    const TNode* lo = Value(*el.Low);
    // A single element is treated as the range from itself to itself, so kids hold pairs
    // throughout.
    const TNode* hi = el.High ? Value(*el.High) : lo;
    for (const TNode* v : {lo, hi}) {
      if (!v->Type->IsOrdinal()) CompileFail(v->At, kOrdinalExpected);
      // Integers of every width count as Byte, so [1, x] is accepted whatever integer type x has.
      // For other ordinals all elements must share one root type.
      const TType* r = v->Type->Base == TBaseType::Integer ? Builtins().Byte : v->Type->Root();
      if (root && root != r) CompileFail(v->At, kTypeMismatch);
      root = r;
      // One element that is not constant makes the whole set be built at run time; the limits of 0
      // to 255 are checked here for the constant ones.
      if (v->Code != TCode::ConstInt) constant = false;
      else if (v->I < 0 || v->I > 255) CompileFail(v->At, kSetTooLarge);
    }
    kids.push_back(lo);
    kids.push_back(hi);
  }
  TType st;
  st.Base = TBaseType::Set;
  st.Elem = root;
  const TType* type = prog_.Types->Add(st);
  if (constant) {
    TNode* n = New(TCode::ConstSet, type, e.At);
    n->S.assign(32, '\0');
    // Value v is bit v % 8 of byte v / 8: 10 sets the bit worth 4 in byte 1. A range written
    // backwards, such as 5..2, adds nothing. The int64 counter can pass 255 and end the loop.
    for (size_t i = 0; i < kids.size(); i += 2)
      for (int64_t v = kids[i]->I; v <= kids[i + 1]->I; ++v) n->S[size_t(v / 8)] |= static_cast<char>(1 << (v % 8));
    return n;
  }
  TNode* n = New(TCode::MakeSet, type, e.At);
  // The executor gets low and high bounds alternately, so the number of kids is even.
  n->Kids = std::move(kids);
  return n;
}

// ---- Statements ----

const TNode* TCompile::Block(const TStmtList& list, const TSrcPos& at) {
  // Statement nodes have no type, hence the nullptr. Each statement is compiled in turn into one
  // kid.
  TNode* n = New(TCode::Block, nullptr, at);
  for (const auto& s : list) n->Kids.push_back(Stmt(*s));
  return n;
}

const TNode* TCompile::Stmt(const TStmt& s) {
  const TNode* body = nullptr;
  switch (s.Kind) {
    case TStmtKind::Empty: body = New(TCode::Empty, nullptr, s.At); break;
    case TStmtKind::Assign: {
      const TNode* target;
      // The function's own name as a target is its result.
      if (s.Target->Kind == TExprKind::Name && !funcName_.empty() && SameIdent(s.Target->Text, funcName_)) {
        // This holds only for the bare name as a whole target; inside an expression the name is a
        // recursive call. funcName_ is empty in procedures and in the main block, so there the
        // name goes the ordinary way.
        TNode* r = New(TCode::Local, routine_->Result, s.Target->At);
        r->Slot = routine_->ResultSlot;
        target = r;
      } else {
        // Expr, not Value: a write-only property may be the target.
        target = Expr(*s.Target);
        if (target->Type->Base == TBaseType::None) CompileFail(s.Target->At, kVarRequired);
      }
      CheckWritable(target, s.Target->At);
      const TNode* v = Value(*s.Value);
      TNode* n = New(TCode::Assign, nullptr, s.At);
      // The target is compiled before the value, because its type decides the conversion.
      n->Kids = {target, Convert(v, target->Type, s.Value->At)};
      body = n;
      break;
    }
    case TStmtKind::Call: {
      const TNode* c = Expr(*s.Target);
      // An expression such as a + 1, a cast or a property read compiles but does nothing on its
      // own, so only calls pass.
      if (c->Code != TCode::CallScript && c->Code != TCode::CallNative && c->Code != TCode::Intrinsic)
        CompileFail(s.At, "Statement expected");
      TNode* n = New(TCode::Eval, nullptr, s.At);
      n->Kids = {c};
      body = n;
      break;
    }
    case TStmtKind::Compound: body = Block(s.Body, s.At); break;
    case TStmtKind::If: {
      const TNode* c = Value(*s.Value);
      if (c->Type->Base != TBaseType::Boolean) CompileFail(s.Value->At, kTypeMismatch);
      TNode* n = New(TCode::If, nullptr, s.At);
      // There are always three kids, and the last is nullptr without an else; code that walks the
      // tree has to test for it.
      n->Kids = {c, Stmt(*s.Then), s.Else ? Stmt(*s.Else) : nullptr};
      body = n;
      break;
    }
    case TStmtKind::Case: {
      const TNode* sel = Value(*s.Value);
      if (!sel->Type->IsOrdinal()) CompileFail(s.Value->At, kOrdinalExpected);
      TNode* n = New(TCode::Case, nullptr, s.At);
      n->Kids = {sel};
      std::vector<std::pair<int64_t, int64_t>> seen;
      for (const auto& br : s.Branches) {
        TNode* b = New(TCode::CaseBranch, nullptr, br.Body ? br.Body->At : s.At);
        for (const auto& lab : br.Labels) {
          const TType *lt = nullptr, *ht = nullptr;
          // Labels take the selector's type first, so afterwards all of them compare by their
          // ordinal in I.
          const TNode* lo = Convert(Value(*lab.Low), sel->Type, lab.Low->At);
          const TNode* hi = lab.High ? Convert(Value(*lab.High), sel->Type, lab.High->At) : lo;
          (void)lt;
          (void)ht;
          if (lo->Code != TCode::ConstInt || hi->Code != TCode::ConstInt) CompileFail(lab.Low->At, kConstExpected);
          if (lo->I > hi->I) CompileFail(lab.Low->At, kBadRange);
          // Ranges are inclusive and compared across all branches: after 1..5 the label 3 is
          // refused, since 3 <= 5 and 3 >= 1.
          for (const auto& r : seen)
            if (lo->I <= r.second && hi->I >= r.first) CompileFail(lab.Low->At, kDuplicateCase);
          seen.emplace_back(lo->I, hi->I);
          b->Ranges.emplace_back(lo->I, hi->I);
        }
        b->Kids = {br.Body ? Stmt(*br.Body) : New(TCode::Empty, nullptr, s.At)};
        n->Kids.push_back(b);
      }
      // The else part comes in Handler, and HasElse tells an empty else from none. It is kept
      // apart from the branches in Else.
      if (s.HasElse) n->Else = Block(s.Handler, s.At);
      body = n;
      break;
    }
    case TStmtKind::For: {
      const TSym& v = MustFind(s.Var);
      // The loop writes the variable directly, so var and const parameters, fields and properties
      // are refused.
      if (v.Kind != TSym::SGlobal && !(v.Kind == TSym::SLocal && !v.Ref && !v.ReadOnly))
        CompileFail(s.Var.At, "For loop control variable must be a simple local or global variable");
      if (!v.Type->IsOrdinal()) CompileFail(s.Var.At, kOrdinalExpected);
      TNode* place = New(v.Kind == TSym::SGlobal ? TCode::Global : TCode::Local, v.Type, s.Var.At);
      place->Slot = v.Slot;
      // Start and stop are converted to the variable's type, so all three hold comparable
      // ordinals. They are compiled outside the loop's count.
      const TNode* from = Convert(Value(*s.Value), v.Type, s.Value->At);
      const TNode* to = Convert(Value(*s.Stop), v.Type, s.Stop->At);
      // loops_ counts the loops around the statement being compiled, so that break and continue
      // are accepted only inside one. An error needs no reset, as the exception ends this
      // TCompile's work.
      ++loops_;
      const TNode* b = Stmt(*s.Then);
      --loops_;
      TNode* n = New(TCode::For, nullptr, s.At);
      n->Kids = {place, from, to, b};
      // The step is +1 for "to" and -1 for "downto".
      n->I = s.DownTo ? -1 : 1;
      body = n;
      break;
    }
    case TStmtKind::While: {
      const TNode* c = Value(*s.Value);
      if (c->Type->Base != TBaseType::Boolean) CompileFail(s.Value->At, kTypeMismatch);
      ++loops_;
      const TNode* b = Stmt(*s.Then);
      --loops_;
      TNode* n = New(TCode::While, nullptr, s.At);
      n->Kids = {c, b};
      body = n;
      break;
    }
    case TStmtKind::Repeat: {
      ++loops_;
      const TNode* b = Block(s.Body, s.At);
      --loops_;
      const TNode* c = Value(*s.Value);
      if (c->Type->Base != TBaseType::Boolean) CompileFail(s.Value->At, kTypeMismatch);
      TNode* n = New(TCode::Repeat, nullptr, s.At);
      // The body comes first and the condition second, the reverse of While, because the body runs
      // before the test.
      n->Kids = {b, c};
      body = n;
      break;
    }
    case TStmtKind::Exit: body = New(TCode::Exit, nullptr, s.At); break;
    case TStmtKind::Break:
    case TStmtKind::Continue:
      if (loops_ == 0) CompileFail(s.At, kLoopOnly);
      body = New(s.Kind == TStmtKind::Break ? TCode::Break : TCode::Continue, nullptr, s.At);
      break;
    case TStmtKind::Try: {
      // A loop's break and continue do not cross a try into its handler's
      // loop count: they stay legal inside, as in Pascal.
      TNode* n = New(s.Try == TTryKind::Except ? TCode::TryExcept : TCode::TryFinally, nullptr, s.At);
      n->Kids = {Block(s.Body, s.At), Block(s.Handler, s.At)};
      body = n;
      break;
    }
    case TStmtKind::Raise: {
      TNode* n = New(TCode::Raise, nullptr, s.At);
      // A bare raise leaves Kids empty, which sets it apart from raising an object.
      if (s.Value) {
        const TNode* v = Value(*s.Value);
        if (v->Type->Base != TBaseType::Class) CompileFail(s.Value->At, kNotAClass);
        n->Kids = {v};
      }
      body = n;
      break;
    }
    case TStmtKind::Goto: {
      const TSym& l = MustFind(s.Var);
      if (l.Kind != TSym::SLabel) CompileFail(s.Var.At, "Label expected");
      // The main block's labels are global names, but no routine jumps to them.
      if (l.Slot < labelBase_)
        CompileFail(s.Var.At, Replace1("Label %s belongs to another block", s.Var.Name));
      // Whether the label is set is checked only at the end of the block, so a goto may jump
      // forward to a label that has not been seen yet.
      labels_[size_t(l.Slot)].Used = true;
      TNode* n = New(TCode::Goto, nullptr, s.At);
      n->Slot = l.Slot - labelBase_;  // label numbers count from 0 in every routine
      body = n;
      break;
    }
  }
  // Labels set on the statement wrap it, innermost last.
  for (size_t i = s.Labels.size(); i-- > 0;) {
    const TIdent& id = s.Labels[i];
    const TSym* l = locals_ ? nullptr : nullptr;
    std::string u = Upper(id.Name);
    // Only the current scope is searched, so a routine cannot place a label that the main block
    // declared.
    TSymMap& scope = locals_ ? *locals_ : globals_;
    auto it = scope.find(u);
    if (it == scope.end() || it->second.Kind != TSym::SLabel)
      FailNamed(id.At, TCompileErrorKind::UnknownIdentifier, id.Name);
    l = &it->second;
    TLabelUse& use = labels_[size_t(l->Slot)];
    // A label may stand at one place only, else a goto would have two targets.
    if (use.Set) FailNamed(id.At, TCompileErrorKind::DuplicateIdentifier, id.Name);
    use.Set = true;
    TNode* n = New(TCode::Label, nullptr, id.At);
    n->Slot = l->Slot - labelBase_;
    // The labels are handled from last to first, so the one written first becomes the outermost
    // node.
    n->Kids = {body};
    body = n;
  }
  return body;
}

// ---- Declarations ----

std::vector<TParamInfo> TCompile::Params(const std::vector<TParamGroup>& groups) {
  std::vector<TParamInfo> out;
  for (const auto& g : groups) {
    const TType* t = TypeOf(*g.Type, *prog_.Types);
    // "a, b: T" becomes two parameters sharing one type. The cast relies on the parser's modes and
    // TParamKind listing their values in the same order.
    for (const auto& n : g.Names) out.push_back({n.Name, static_cast<TParamKind>(g.Mode), t});
  }
  return out;
}

void TCompile::Decls(const TDecls& d, bool global) {
  TTypeStore& store = *prog_.Types;
  // Declarations are handled in source order, so each one can use only what stands before it.
  for (const TDeclRef& ref : d.Order) {
    switch (ref.Kind) {
      case TDeclKind::Const: {
        const TConstDecl& c = d.Consts[ref.Index];
        const TNode* v = Value(*c.Value);
        if (c.Type) v = Convert(v, TypeOf(*c.Type, store), c.Value->At);
        // Tested after the conversion, so a typed constant must still be a constant in its
        // declared type.
        if (!IsConst(v)) CompileFail(c.Value->At, kConstExpected);
        TSym s;
        s.Kind = TSym::SConst;
        s.Type = v->Type;
        s.Value = v;
        Declare(c.Name, s);
        break;
      }
      case TDeclKind::Type: {
        const TTypeDecl& td = d.Types[ref.Index];
        const TType* t = TypeOf(*td.Type, store);
        // Only a type without a name takes this one. For "type A = B" the existing type keeps its
        // name and A becomes a second symbol for it.
        if (t->Name.empty()) const_cast<TType*>(t)->Name = td.Name.Name;
        TSym s;
        s.Kind = TSym::SType;
        s.Type = t;
        Declare(td.Name, s);
        break;
      }
      case TDeclKind::Var: {
        const TVarDecl& vd = d.Vars[ref.Index];
        const TType* t = TypeOf(*vd.Type, store);
        for (const auto& n : vd.Names) {
          TSym s;
          s.Type = t;
          if (global) {
            s.Kind = TSym::SGlobal;
            // A slot is an index into prog_.Globals, so it is taken just before the entry is
            // appended; the two steps belong together.
            s.Slot = static_cast<int32_t>(prog_.Globals.size());
            prog_.Globals.push_back({n.Name, t, false});
          } else {
            s.Kind = TSym::SLocal;
            s.Slot = static_cast<int32_t>(routine_->Locals.size());
            routine_->Locals.push_back(t);
          }
          Declare(n, s);
        }
        break;
      }
      case TDeclKind::Label: {
        const TIdent& id = d.Labels[ref.Index];
        TSym s;
        s.Kind = TSym::SLabel;
        // Label slots run on through labels_, in which a routine's labels lie on top of the main
        // block's; labelBase_ marks where the current ones begin.
        s.Slot = static_cast<int32_t>(labels_.size());
        labels_.push_back({false, false, id});
        Declare(id, s);
        break;
      }
      case TDeclKind::Routine: Routine(*d.Routines[ref.Index]); break;
    }
  }
}

void TCompile::Routine(const TRoutine& r) {
  std::vector<TParamInfo> params = Params(r.Params);
  const TType* result = r.Result ? TypeOf(*r.Result, *prog_.Types) : nullptr;
  // The body of a forward declaration: the same header, or none at all.
  int32_t index = -1;
  const TSym* prior = Find(r.Name.Name);
  std::string u = Upper(r.Name.Name);
  // Only a routine in the global scope with a forward that is still open counts as announced.
  // Otherwise the name is declared afresh, and Declare deals with a clash.
  if (prior && prior->Kind == TSym::SRoutine && globals_.count(u)) {
    for (auto& f : forwards_)
      if (f.Routine == prior->Slot && !f.Done) index = prior->Slot;
  }
  if (index >= 0) {
    TCompiledRoutine& fr = prog_.Routines[size_t(index)];
    bool bare = r.Params.empty() && !r.Result;  // "function F;" after "function F(a: T): R; forward;"
    // Result types are compared by identity, parameter names without regard to case, and kinds and
    // types must agree.
    bool same = bare || (fr.Result == result && fr.Params.size() == params.size());
    if (same && !bare)
      for (size_t i = 0; i < params.size(); ++i)
        if (!SameIdent(fr.Params[i].Name, params[i].Name) || fr.Params[i].Kind != params[i].Kind ||
            !SameType(fr.Params[i].Type, params[i].Type))
          same = false;
    if (r.Forward || !same) {
      // A second forward is a duplicate name, while a body whose header differs gets the mismatch
      // message.
      if (r.Forward) FailNamed(r.Name.At, TCompileErrorKind::DuplicateIdentifier, r.Name.Name);
      CompileFail(r.Name.At, Replace1(kForwardMismatch, r.Name.Name));
    }
    for (auto& f : forwards_)
      if (f.Routine == index) f.Done = true;
    // A bare header lists no parameters, so the body takes those of the forward declaration.
    params = fr.Params;
  } else {
    TCompiledRoutine cr;
    cr.Name = r.Name.Name;
    cr.At = r.At;
    cr.Params = params;
    cr.Result = result;
    // The number and the symbol exist before the body is compiled, which lets a routine call
    // itself. Number 0 belongs to the main block, so routines start at 1.
    index = static_cast<int32_t>(prog_.Routines.size());
    prog_.Routines.push_back(std::move(cr));
    TSym s;
    s.Kind = TSym::SRoutine;
    s.Slot = index;
    Declare(r.Name, s);
    if (r.Forward) {
      forwards_.push_back({index, r.Name, false});
      // Only the header is entered; the entry has no Body until the real declaration fills it in.
      return;
    }
  }
  // The body: its own scope of parameters, Result and locals.
  TSymMap locals;
  // locals_ points at a map on this call's stack, so it must be cleared before the method returns.
  locals_ = &locals;
  routine_ = &prog_.Routines[size_t(index)];
  routine_->At = r.At;
  funcName_ = result ? r.Name.Name : std::string();
  size_t labelBase = labels_.size();
  // With two labels in the main block the base is 2, so this routine's first label has slot 2 and
  // is numbered 0 in the program.
  labelBase_ = static_cast<int32_t>(labelBase);
  for (const TParamInfo& p : params) {
    TSym s;
    s.Kind = TSym::SLocal;
    s.Type = p.Type;
    // Parameters take the first slots in order, Result the next one, and declared locals follow.
    // Argument i therefore belongs in slot i.
    s.Slot = static_cast<int32_t>(routine_->Locals.size());
    s.Ref = p.Kind == TParamKind::Var;
    s.ReadOnly = p.Kind == TParamKind::Const;
    routine_->Locals.push_back(p.Type);
    // Errors point at the parameter's own name; with a bare header there is none, and the
    // routine's name stands in.
    TIdent id{p.Name, r.Name.At};
    for (const auto& g : r.Params)
      for (const auto& n : g.Names)
        if (n.Name == p.Name) id.At = n.At;
    Declare(id, s);
  }
  if (result) {
    TSym s;
    s.Kind = TSym::SLocal;
    s.Type = result;
    s.Slot = static_cast<int32_t>(routine_->Locals.size());
    // Recorded so that assigning to the function's name reaches the same slot as Result.
    routine_->ResultSlot = s.Slot;
    routine_->Locals.push_back(result);
    Declare({"Result", r.Name.At}, s);
  }
  Decls(r.Locals, false);
  // Taken again because appending to prog_.Routines may move its elements and leave the earlier
  // pointer dangling.
  routine_ = &prog_.Routines[size_t(index)];
  const TNode* body = Block(r.Body, r.BeginAt);
  // This has to come before the resize below, which forgets the routine's labels.
  for (size_t i = labelBase; i < labels_.size(); ++i)
    if (labels_[i].Used && !labels_[i].Set)
      FailNamed(labels_[i].Name.At, TCompileErrorKind::LabelNotSet, labels_[i].Name.Name);
  routine_->Labels = static_cast<int32_t>(labels_.size() - labelBase);
  routine_->Body = body;
  // Drops this routine's labels, so that the main block finds only its own when its turn comes.
  labels_.resize(labelBase);
  labelBase_ = 0;
  // From here on names are declared and labels looked up in the global scope again.
  locals_ = nullptr;
  routine_ = nullptr;
  funcName_.clear();
}

void TCompile::Program(const qv::script::TProgram& p) {
  // Entered before any declaration so that the main block is routine 0; its body follows once
  // everything is declared.
  prog_.Routines.push_back({});  // the main block
  prog_.Routines[0].Name = "!MAIN";
  prog_.Routines[0].At = p.BeginAt;
  Decls(p.Decls, true);
  // A forward may be completed anywhere in the declarations, so this can be checked only after all
  // of them.
  for (const auto& f : forwards_)
    if (!f.Done) FailNamed(f.Name.At, TCompileErrorKind::UnsatisfiedForward, f.Name.Name);
  routine_ = &prog_.Routines[0];
  const TNode* body = Block(p.Main, p.BeginAt);
  routine_ = &prog_.Routines[0];
  for (const auto& l : labels_)
    if (l.Used && !l.Set) FailNamed(l.Name.At, TCompileErrorKind::LabelNotSet, l.Name.Name);
  // Each routine has removed its own labels, so the ones left belong to the main block.
  routine_->Labels = static_cast<int32_t>(labels_.size());
  routine_->Body = body;
  routine_ = nullptr;
  // The procedure table: the main block, the script's routines, the host's.
  for (size_t i = 0; i < prog_.Routines.size(); ++i)
    prog_.Procs.push_back({Upper(prog_.Routines[i].Name), false, i != 0, static_cast<int32_t>(i)});
  // A method is listed as CLASS.METHOD, a plain host routine by its name alone, all in upper case.
  for (size_t i = 0; i < prog_.Natives.size(); ++i)
    prog_.Procs.push_back({Upper(prog_.Natives[i].Of ? prog_.Natives[i].Of->Name + "." + prog_.Natives[i].Name
                                                       : prog_.Natives[i].Name),
                           true, true, static_cast<int32_t>(i)});
}


// ---- The compiler ----

namespace {

TCompileMessage FromScript(const TScriptMessage& m) {
  TCompileMessage c;
  // Copies the part that both message types share; the error code and parameter keep their
  // defaults, since the parser supplies none.
  static_cast<TScriptMessage&>(c) = m;
  return c;
}

void SetError(TCompileMessage* out, const TCompileMessage& m) {
  if (out) *out = m;
}

// Runs one host declaration in the host's scope.
template <typename F>
bool HostStep(THostScope& host, TCompileMessage* error, F&& step) {
  // TCompile needs a program to write to, but a host declaration belongs to the host scope, so
  // this one is thrown away on return.
  TCompiledProgram scratch;
  scratch.Types = std::make_shared<TTypeStore>();
  std::vector<std::string> notes;
  TCompile c(host, scratch, notes);
  c.HostMode = true;
  bool ok = true;
  try {
    step(c);
  } catch (const ECompile& e) {
    SetError(error, e.M);
    ok = false;
  }
  return ok;
}

}  // namespace

TCompiler::TCompiler() { Clear(); }
TCompiler::~TCompiler() = default;

void TCompiler::Clear() {
  Changed();
  // A new scope instead of an emptied one: programs compiled earlier share the old scope through
  // their Host and keep it alive.
  host_ = std::make_shared<THostScope>();
  // The exception class the language raises: Exception.Create('text').
  THostClass* ex = AddClass("Exception", nullptr, -1);
  AddProperty(ex, "Message", "string", 0, -1);
  AddMethod(ex, "function Create(const Msg: string): Exception;", kExceptionCreateId, true);
  // The standard routines take the ids -1, -2 and so on. Since they go through AddNative, a host
  // can replace one by declaring the same name later.
  int32_t id = -1;
  for (const char* header : kStandardRoutines) AddNative(header, id--);
}

bool TCompiler::AddType(std::string_view name, std::string_view text, TCompileMessage* error) {
  Changed();
  TTypePtr node;
  TScriptMessage err;
  // The text is parsed before the scope is touched, so a syntax error leaves the host unchanged.
  if (!ParseHostType(text, node, err)) {
    SetError(error, FromScript(err));
    return false;
  }
  return HostStep(*host_, error, [&](TCompile& c) {
    const TType* t = c.HostType(*node);
    TType* named = const_cast<TType*>(t);
    // An alias of a built-in type ("_DOUBLE") keeps the built-in: the same
    // type under a second name.
    if (named->Name.empty()) named->Name = Upper(name);
    TSym s;
    s.Kind = TSym::SType;
    s.Type = t;
    c.HostDeclare({Upper(name), {}}, s);
  });
}

bool TCompiler::AddConstant(std::string_view name, std::string_view typeName, const TConstValue& value,
                            TCompileMessage* error) {
  Changed();
  return HostStep(*host_, error, [&](TCompile& c) {
    TTypeNode tn;
    tn.Kind = TTypeKind::Named;
    tn.Name = std::string(typeName);
    // The type is looked up by name, so it has to be declared before its constants.
    const TType* t = c.HostType(tn);
    TSym s;
    s.Kind = TSym::SConst;
    s.Type = t;
    s.Value = c.HostConst(value, t, {});
    c.HostDeclare({Upper(name), {}}, s);
  });
}

int32_t TCompiler::AddVariable(std::string_view name, std::string_view typeName, TCompileMessage* error) {
  Changed();
  int32_t slot = static_cast<int32_t>(host_->Globals.size());
  bool ok = HostStep(*host_, error, [&](TCompile& c) {
    TTypeNode tn;
    tn.Kind = TTypeKind::Named;
    tn.Name = std::string(typeName);
    const TType* t = c.HostType(tn);
    TSym s;
    s.Kind = TSym::SGlobal;
    s.Type = t;
    s.Slot = slot;
    c.HostDeclare({Upper(name), {}}, s);
    // Appended only after HostDeclare has succeeded, so a refused name takes no slot and the next
    // variable gets the same number.
    host_->Globals.push_back({Upper(name), t, true});
  });
  return ok ? slot : -1;
}

int32_t TCompiler::AddNative(std::string_view header, int32_t id, TCompileMessage* error) {
  Changed();
  THostScope::TPendingNative pn;
  TScriptMessage err;
  // Only the syntax is checked now. The types in the header are resolved when a script is
  // compiled, so it may name types that are added later.
  if (!ParseHostHeader(header, pn.Header, err)) {
    SetError(error, FromScript(err));
    return -1;
  }
  pn.Text = std::string(header);
  pn.Id = id;
  std::string u = Upper(pn.Header.Name.Name);
  auto it = host_->Syms.find(u);
  // A routine may replace a routine, but not a type, constant or variable of the same name.
  if (it != host_->Syms.end() && it->second.Kind != TSym::SNative) {
    TCompileMessage m;
    m.Code = TCompileErrorKind::DuplicateIdentifier;
    m.Param = pn.Header.Name.Name;
    m.Text = "Duplicate identifier " + m.Param;
    SetError(error, m);
    return -1;
  }
  // A later routine of the same name replaces the earlier one.
  auto& list = host_->PendingNatives;
  // The replacement keeps its predecessor's place, so the index returned for the first one stays
  // valid. Methods, which have Of set, are skipped: a method and a plain routine may share a name.
  for (size_t i = 0; i < list.size(); ++i)
    if (!list[i].Of && Upper(list[i].Header.Name.Name) == u) {
      list[i] = std::move(pn);
      return static_cast<int32_t>(i);
    }
  TSym s;
  s.Kind = TSym::SNative;
  s.Slot = -1;  // numbered when a compile resolves its types
  host_->Syms[u] = s;
  list.push_back(std::move(pn));
  return static_cast<int32_t>(list.size() - 1);
}

THostClass* TCompiler::AddClass(std::string_view name, const THostClass* parent, int32_t id) {
  Changed();
  // A second call for the same class returns the first one as it is; the new parent and id are
  // ignored.
  if (THostClass* have = FindClass(name)) return have;
  std::string u = Upper(name);
  // The name is taken by something that is not a class. The nullptr may be passed on, as
  // AddProperty and AddMethod accept it.
  if (host_->Syms.count(u)) return nullptr;
  auto c = std::make_unique<THostClass>();
  c->Name = Upper(name);  // host names are held upper-cased
  c->Parent = parent ? parent : host_->TObject;
  c->Id = id;
  TType t;
  t.Base = TBaseType::Class;
  t.Name = c->Name;
  // The type keeps a plain pointer to the class. The class is held by unique_ptr, so its address
  // stays the same when Classes grows.
  t.Class = c.get();
  c->Type = host_->Types.Add(t);
  TSym s;
  s.Kind = TSym::SType;
  s.Type = c->Type;
  host_->Syms[u] = s;
  host_->Classes.push_back(std::move(c));
  return host_->Classes.back().get();
}

const TType* TCompiler::FindType(std::string_view name) const {
  // Built-in types are found first, so a host symbol of the same name does not hide them here.
  if (const TType* b = FindBuiltinType(name)) return b;
  auto it = host_->Syms.find(Upper(name));
  return it != host_->Syms.end() && it->second.Kind == TSym::SType ? it->second.Type : nullptr;
}

THostClass* TCompiler::FindClass(std::string_view name) const {
  for (auto& c : host_->Classes)
    if (SameIdent(c->Name, name)) return c.get();
  return nullptr;
}

void TCompiler::AddProperty(THostClass* cls, std::string_view name, std::string_view typeText, uint8_t access,
                            int32_t id) {
  Changed();
  if (!cls) return;
  THostProperty p;
  p.Name = Upper(name);
  // Kept as text and resolved later, so a property may name a class that has not been added yet.
  // Until then FindProp passes it over.
  p.TypeText = std::string(typeText);
  p.Access = access;
  p.Id = id;
  p.Of = cls;
  cls->Properties.push_back(std::move(p));
}

bool TCompiler::AddMethod(THostClass* cls, std::string_view header, int32_t id, bool constructor,
                          TCompileMessage* error) {
  Changed();
  if (!cls) return false;
  THostScope::TPendingNative pn;
  TScriptMessage err;
  if (!ParseHostHeader(header, pn.Header, err)) {
    SetError(error, FromScript(err));
    return false;
  }
  pn.Text = std::string(header);
  pn.Id = id;
  pn.Of = cls;
  pn.Constructor = constructor;
  THostMethod m;
  m.Name = Upper(pn.Header.Name.Name);
  m.Constructor = constructor;
  // The method is entered twice: in the class for lookup by name, and among the pending natives
  // with its header. Nothing replaces an earlier method of the same name; FindMethod answers the
  // first one that has a number.
  cls->Methods.push_back(m);
  host_->PendingNatives.push_back(std::move(pn));
  return true;
}

TCompileResult TCompiler::Compile(std::string_view text) {
  TCompileResult out;
  // The same text gives the same program object again. That holds only while the host's
  // declarations stay as they were, which is why each method that alters them starts with
  // Changed().
  if (last_ && text == lastText_) {
    out.Program = last_;
    return out;
  }
  TParseResult parsed = ParseProgram(text);
  if (!parsed.Ok()) {
    // The parser can report several errors at once; the compile below stops at its first.
    for (const auto& m : parsed.Messages) out.Messages.push_back(FromScript(m));
    return out;
  }
  auto prog = std::make_shared<TCompiledProgram>();
  prog->Types = std::make_shared<TTypeStore>();
  // The program shares the host scope, so it stays usable after Clear or after the compiler is
  // gone.
  prog->Host = host_;
  try {
    TCompile c(*host_, *prog, out.Notes);
    // This must come before Program: it gives the natives their numbers and the properties their
    // types, without which member lookups find nothing.
    c.ResolveHost();
    c.Program(*parsed.Program);
  } catch (const ECompile& e) {
    out.Messages.push_back(e.M);
    // Program stays null on failure, and the last good program remains remembered with its text.
    return out;
  } catch (const std::exception& e) {
    // Any other failure is also turned into a message, so the caller has to check only the result.
    TCompileMessage m;
    m.Code = TCompileErrorKind::InternalError;
    m.Param = e.what();
    m.Text = "Internal error (" + m.Param + ")";
    out.Messages.push_back(m);
    return out;
  }
  out.Program = std::move(prog);
  // Only a successful compile is remembered, so a faulty text is compiled again and reports its
  // errors each time.
  last_ = out.Program;
  lastText_ = std::string(text);
  return out;
}

}  // namespace qv::script
