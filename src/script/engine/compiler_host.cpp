// The script compiler's host resolution: what the host declared (classes,
// their properties and methods, native routines) resolved against the types
// known when a script is compiled, and the types and constants of
// declarations, the host's and the script's.
#include <memory>
#include <string>
#include <vector>

#include "script/engine/compiler.h"
#include "script/engine/compiler_impl.h"
#include "script/engine/numbers.h"
#include "script/engine/sameident.h"

namespace qv::script {

// ---- Host resolution ----

void TCompile::ResolveHost() {
  // Properties: their types are found now that every class is declared.
  for (auto& cls : host_.Classes) {
    for (auto& p : cls->Properties) {
      // The answer is kept in the host's class, so a later compile skips it. A property that was
      // left out is tried again each time, as its type may have been declared since.
      if (p.Resolved) continue;
      TPropertyType pt;
      TScriptMessage err;
      bool ok = ParsePropertyType(p.TypeText, pt, err);
      // NamedType() answers null for an unknown name instead of throwing, so one bad property is
      // left out and the script can still compile.
      const TType* type = ok ? NamedType(pt.Type.Name, {}) : nullptr;
      std::vector<const TType*> idx;
      // One unknown index type rules out the whole property. The null pushed for it does no harm,
      // because idx is then dropped.
      for (const auto& i : pt.IndexTypes) {
        const TType* it = ok ? NamedType(i.Name, {}) : nullptr;
        if (!it) ok = false;
        idx.push_back(it);
      }
      if (!ok || !type) {
        std::string note = "Property " + cls->Name + "." + p.Name + " of type '" + p.TypeText + "' left out";
        // insert() tells whether the note is new. Noted belongs to the host scope, so later
        // compiles leave the same declaration out silently.
        if (host_.Noted.insert(note).second) notes_.push_back(note);
        continue;
      }
      p.Type = type;
      p.IndexTypes = std::move(idx);
      p.Resolved = true;
    }
  }
  // Native routines and methods: their parameter and result types.
  for (const auto& pn : host_.PendingNatives) {
    // Built anew for each program from the parsed header, since the numbers given below are places
    // in this program's own Natives.
    TNativeRoutine nr;
    nr.Name = Upper(pn.Header.Name.Name);  // host names are held upper-cased
    nr.Header = pn.Text;
    nr.Id = pn.Id;
    nr.Of = pn.Of;
    nr.Constructor = pn.Constructor;
    bool ok = true;
    for (const auto& g : pn.Header.Params) {
      // A parameter group without a type also gives null here, and so leaves the routine out.
      const TType* t = g.Type ? NamedType(g.Type->Name, {}) : nullptr;
      if (!t) ok = false;
      // A group such as "A, B: Integer" becomes two parameters with the same mode and type. The
      // cast needs the parser's modes and TParamKind to keep the same numbering.
      for (const auto& n : g.Names)
        nr.Params.push_back({n.Name, static_cast<TParamKind>(g.Mode), t});
    }
    if (pn.Header.Result) {
      nr.Result = NamedType(pn.Header.Result->Name, {});
      if (!nr.Result) ok = false;
    }
    // A routine left out takes no number, so the places in Natives stay without gaps.
    if (!ok) {
      std::string note = "Routine '" + pn.Text + "' left out: a type it names is unknown";
      if (host_.Noted.insert(note).second) notes_.push_back(note);
      continue;
    }
    // Taken before the push_back at the end of the loop, so it is the place the routine is about
    // to get.
    int32_t index = static_cast<int32_t>(prog_.Natives.size());
    if (pn.Of) {
      // A method is reached through its class, not through a name in scope. Each method of that
      // name, whatever its case, receives the number, and a later declaration of the same name
      // overwrites it.
      for (auto& m : const_cast<THostClass*>(pn.Of)->Methods)
        if (SameIdent(m.Name, nr.Name)) m.Native = index;
    } else {
      TSym s;
      s.Kind = TSym::SNative;
      s.Slot = index;
      // Written straight into the map instead of through Declare(), which would refuse a second
      // routine of the same name. This way the later one wins, and a host routine can take the
      // place of a standard one.
      host_.Syms[Upper(nr.Name)] = s;
    }
    prog_.Natives.push_back(std::move(nr));
  }
  // Host routines whose types did not resolve are no names at all.
  for (auto it = host_.Syms.begin(); it != host_.Syms.end();) {
    // Slot is still -1 when no routine above gave the name a number. erase() answers the next
    // entry, so the iterator is advanced only when nothing was removed.
    if (it->second.Kind == TSym::SNative && it->second.Slot < 0) it = host_.Syms.erase(it);
    else ++it;
  }
  prog_.Globals = host_.Globals;
}

// Built-in types are found first, so a declaration cannot hide them. Null covers both an unknown
// name and a name that is no type; TypeOf() tells the two apart and fails with a message instead.
const TType* TCompile::NamedType(const std::string& name, const TSrcPos& at) {
  if (const TType* b = FindBuiltinType(name)) return b;
  const TSym* s = Find(name);
  if (!s || s->Kind != TSym::SType) return nullptr;
  return s->Type;
}

// Evaluates an expression that must fold to an ordinal constant. Booleans, characters and
// enumeration values pass too, as they are held in ConstInt. The caller may pass null for the
// type.
int64_t TCompile::OrdinalConst(const TExpr& e, const TType** type) {
  const TNode* n = Value(e);
  if (n->Code != TCode::ConstInt) CompileFail(e.At, kConstExpected);
  if (!n->Type->IsOrdinal()) CompileFail(e.At, kOrdinalExpected);
  // The root type is answered, so bounds taken from two subranges of one enumeration compare as
  // the same type.
  if (type) *type = n->Type->Root();
  return n->I;
}

// Builds a type from the inside out: element, field and index types are added to the store before
// the type that points to them. Failures throw, so a type is added only once its parts are good.
const TType* TCompile::TypeOf(const TTypeNode& t, TTypeStore& store) {
  switch (t.Kind) {
    case TTypeKind::Named: {
      if (const TType* b = FindBuiltinType(t.Name)) return b;
      const TSym* s = Find(t.Name);
      if (!s) FailNamed(t.At, TCompileErrorKind::UnknownType, t.Name);
      if (s->Kind != TSym::SType) CompileFail(t.At, kNotAType);
      return s->Type;
    }
    case TTypeKind::Enum: {
      TType e;
      e.Base = TBaseType::Enum;
      e.Low = 0;
      // Three names give the range 0..2.
      e.High = static_cast<int64_t>(t.Names.size()) - 1;
      for (const auto& n : t.Names) e.Names.push_back(n.Name);
      // The type goes into the store before its constants are made, because each of them points to
      // the stored copy and not to the local e.
      const TType* et = store.Add(e);
      for (size_t i = 0; i < t.Names.size(); ++i) {
        TSym s;
        s.Kind = TSym::SConst;
        s.Type = et;
        s.Value = Int(static_cast<int64_t>(i), et, t.Names[i].At);
        Declare(t.Names[i], s);
      }
      return et;
    }
    case TTypeKind::Subrange: {
      const TType *lt = nullptr, *ht = nullptr;
      int64_t lo = OrdinalConst(*t.Low, &lt), hi = OrdinalConst(*t.High, &ht);
      // Integer bounds may have different integer types; otherwise both must have the same root,
      // so a Boolean bound against an integer one fails.
      if (lt != ht && !(lt->Base == TBaseType::Integer && ht->Base == TBaseType::Integer)) CompileFail(t.At, kTypeMismatch);
      if (lo > hi) CompileFail(t.At, kBadRange);
      // Starts as a copy of the low bound's type, which keeps the base and an enumeration's names.
      // The name is cleared because the subrange is a new type.
      TType r = *lt;
      r.Name.clear();
      r.Low = lo;
      r.High = hi;
      r.Of = lt;
      if (lt->Base == TBaseType::Integer) {
        // A subrange of integers is held in the narrowest width that fits it.
        const TBuiltinTypes& b = Builtins();
        // The order decides the width: narrow types come first, and unsigned before signed. 0..200
        // becomes a Byte; -1..200 fails Byte, ShortInt and Word and becomes a SmallInt.
        for (const TType* c : {b.Byte, b.ShortInt, b.Word, b.SmallInt, b.Integer, b.Cardinal, b.Int64})
          if (lo >= c->Low && hi <= c->High) {
            r.Bits = c->Bits;
            r.Signed = c->Signed;
            r.Of = c;
            break;
          }
      }
      return store.Add(r);
    }
    case TTypeKind::Set: {
      const TType* el = TypeOf(*t.Elem, store);
      if (!el->IsOrdinal()) CompileFail(t.Elem->At, kOrdinalExpected);
      // The 32-byte set has room for the values 0..255 only, so a set of Integer is refused.
      if (el->Low < 0 || el->High > 255) CompileFail(t.Elem->At, kSetTooLarge);
      TType st;
      st.Base = TBaseType::Set;
      st.Elem = el;
      return store.Add(st);
    }
    case TTypeKind::Record: {
      TType r;
      r.Base = TBaseType::Record;
      for (const auto& f : t.Fields) {
        const TType* ft = TypeOf(*f.Type, store);
        for (const auto& n : f.Names) {
          // Compared without case and across all groups, so "X: Integer; x: string" is a
          // duplicate.
          for (const auto& have : r.Fields)
            if (SameIdent(have.Name, n.Name)) FailNamed(n.At, TCompileErrorKind::DuplicateIdentifier, n.Name);
          r.Fields.push_back({n.Name, ft});
        }
      }
      return store.Add(r);
    }
    case TTypeKind::StaticArray: {
      const TType* el = TypeOf(*t.Elem, store);
      // array[A, B] of T is array[A] of array[B] of T.
      for (size_t i = t.Ranges.size(); i-- > 0;) {
        const TType* ix = TypeOf(*t.Ranges[i], store);
        if (!ix->IsOrdinal() || ix->Bits == 64) CompileFail(t.Ranges[i]->At, kOrdinalExpected);
        // The limit is 268435456 items for each dimension, not for their product. An index type of
        // plain Integer, with 2^32 values, exceeds it.
        if (ix->Count() > (uint64_t(1) << 28)) CompileFail(t.Ranges[i]->At, kOutOfRange);
        TType a;
        a.Base = TBaseType::Array;
        a.Elem = el;
        a.Index = ix;
        a.Low = ix->Low;
        a.High = ix->High;
        el = store.Add(a);
      }
      return el;
    }
    case TTypeKind::DynArray: {
      TType a;
      a.Base = TBaseType::DynArray;
      a.Elem = TypeOf(*t.Elem, store);
      return store.Add(a);
    }
  }
  CompileFail(t.At, "Internal error (type)", TCompileErrorKind::InternalError, "type");
}

// Makes a constant of the built-in type for its kind and lets Convert() bring it to the declared
// type. Host constants thus meet the same range checks as a script's: 300 declared as a Byte
// fails.
const TNode* TCompile::HostConst(const TConstValue& v, const TType* type, const TSrcPos& at) {
  TNode* n = nullptr;
  switch (v.K) {
    case TConstValue::Int:
    case TConstValue::Bool: n = New(TCode::ConstInt, v.K == TConstValue::Bool ? Builtins().Boolean : Builtins().Int64, at); n->I = v.I; break;
    case TConstValue::Fixed: n = New(TCode::ConstFixed, Builtins().Extended, at); n->I = v.I; break;
    case TConstValue::Float: n = New(TCode::ConstFloat, Builtins().FExtended, at); n->F = v.F; break;
    case TConstValue::Str: n = New(TCode::ConstStr, Builtins().String, at); n->S = v.S; break;
  }
  // A one-character text is a Char constant (toEOF = #0).
  bool charText = type->Base == TBaseType::Char && n->Code == TCode::ConstStr && n->S.size() == 1;
  if (!charText && !Assignable(type, n->Type)) CompileFail(at, kTypeMismatch);
  return Convert(n, type, at);
}

}  // namespace qv::script
