// Access to published properties by type information: reading and writing
// property values, with the foundation's failures when a property is
// missing, of the wrong kind, read-only or write-only.
#include "base/object/typinfo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <stdexcept>

#include "base/object/sysutils.h"

namespace qv {

// ---------------------------------------------------------------------------
// Typed access

namespace {

// The name is a view that need not end in a zero byte, so its length is passed along with its
// pointer.
[[noreturn]] void RaiseUnknownProp(std::string_view name) {
  throw EPropertyError(FormatText("Property %.*s does not exist", int(name.size()), name.data()));
}

[[noreturn]] void RaiseBadKind(const TPropInfo* prop) {
  throw EPropertyError(FormatText("Invalid property type: %s", prop->Name.c_str()));
}

// The accessors below call this before they touch prop, so the null that GetPropInfo returns for
// an unknown name can be passed straight in and ends as an EPropertyError.
void CheckProp(const TPropInfo* prop) {
  if (!prop) throw EPropertyError("Property does not exist");
}

// The path for properties without a typed getter: GetProc fills a TPropValue and the caller takes
// out the alternative that belongs to the kind. Callers check the kind first, because std::get on
// another alternative would throw bad_variant_access instead of a property error. The const_cast
// is there because the getters take a non-const object.
TPropValue ReadRaw(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  if (!prop->GetProc) throw EPropertyError(FormatText("Property %s is write-only", prop->Name.c_str()));
  TPropValue v;
  prop->GetProc(*prop, const_cast<TObject*>(obj), v);
  return v;
}

// Takes the value as an rvalue: a caller's int64_t, double or string turns into a temporary
// TPropValue, which is then moved on to the setter.
void WriteRaw(TObject* obj, const TPropInfo* prop, TPropValue&& v) {
  CheckProp(prop);
  if (!prop->SetProc) throw EPropertyError(FormatText("Property %s is read-only", prop->Name.c_str()));
  prop->SetProc(*prop, obj, std::move(v));
}

// tkWString is left out on purpose: its values are held as std::u16string, so they need a
// conversion before they can be used as std::string.
bool IsStringKind(TTypeKind k) { return k == tkString || k == tkLString; }

}  // namespace

// The quiet lookups: a null class, a null object and an unknown name all answer null. FindPropInfo
// is the form that raises instead.
const TPropInfo* GetPropInfo(TClass cls, std::string_view name) { return cls ? cls->FindProp(name) : nullptr; }
const TPropInfo* GetPropInfo(const TObject* obj, std::string_view name) {
  return obj ? obj->ClassType()->FindProp(name) : nullptr;
}
// A null object raises the same "does not exist" error as an unknown name, since GetPropInfo
// answers null for both.
const TPropInfo* FindPropInfo(const TObject* obj, std::string_view name) {
  const TPropInfo* p = GetPropInfo(obj, name);
  if (!p) RaiseUnknownProp(name);
  return p;
}
// Unlike GetPropInfo, both list forms dereference cls unchecked, so it must not be null.
const TPropList& GetPropList(TClass cls) { return cls->Props(); }

// Keeps the order of the class's own list. An empty set of kinds gives an empty list.
TPropList GetPropList(TClass cls, std::initializer_list<TTypeKind> kinds) {
  TPropList r;
  for (const TPropInfo* p : cls->Props())
    if (std::find(kinds.begin(), kinds.end(), p->Kind()) != kinds.end()) r.push_back(p);
  return r;
}
bool IsPublishedProp(const TObject* obj, std::string_view name) { return GetPropInfo(obj, name) != nullptr; }
// Raises for an unknown name, where IsPublishedProp just answers false.
bool PropIsType(const TObject* obj, std::string_view name, TTypeKind kind) {
  return FindPropInfo(obj, name)->Kind() == kind;
}

// Storage index 0 marks the kinds whose value is held as an int64_t, which is what makes the
// std::get below valid. OrdGet, when present, gives the number directly without building a
// TPropValue; otherwise ReadRaw is used, and it raises for a write-only property.
int64_t GetOrdProp(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  if (StorageIndexOfKind(prop->Kind()) != 0) RaiseBadKind(prop);
  if (prop->OrdGet) return prop->OrdGet(*prop, const_cast<TObject*>(obj));
  return std::get<int64_t>(ReadRaw(obj, prop));
}
// Mirrors GetOrdProp: the same kind check, then the direct setter, then WriteRaw with its
// read-only error. No range check is made here against the property's type.
void SetOrdProp(TObject* obj, const TPropInfo* prop, int64_t value) {
  CheckProp(prop);
  if (StorageIndexOfKind(prop->Kind()) != 0) RaiseBadKind(prop);
  if (prop->OrdSet) return prop->OrdSet(*prop, obj, value);
  WriteRaw(obj, prop, value);
}
// The Int64 pair accepts every kind that GetOrdProp and SetOrdProp accept, not just tkInt64.
int64_t GetInt64Prop(const TObject* obj, const TPropInfo* prop) { return GetOrdProp(obj, prop); }
void SetInt64Prop(TObject* obj, const TPropInfo* prop, int64_t value) { SetOrdProp(obj, prop, value); }

double GetFloatProp(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  if (prop->Kind() != tkFloat) RaiseBadKind(prop);
  if (prop->FloatGet) return prop->FloatGet(*prop, const_cast<TObject*>(obj));
  return std::get<double>(ReadRaw(obj, prop));
}
void SetFloatProp(TObject* obj, const TPropInfo* prop, double value) {
  CheckProp(prop);
  if (prop->Kind() != tkFloat) RaiseBadKind(prop);
  if (prop->FloatSet) return prop->FloatSet(*prop, obj, value);
  WriteRaw(obj, prop, value);
}

// With a direct getter the text is written into the caller's string. Otherwise GetStrProp does the
// work, including the conversion of wide strings and the error for other kinds.
void GetStrPropInto(const TObject* obj, const TPropInfo* prop, std::string& out) {
  CheckProp(prop);
  if (prop->StrGet && IsStringKind(prop->Kind())) return prop->StrGet(*prop, const_cast<TObject*>(obj), out);
  out = GetStrProp(obj, prop);
}
// Hands the string over without a copy when there is a direct setter. The cast selects the const
// overload for the rest, which leaves value as it was, converts for wide properties and raises for
// other kinds.
void SetStrProp(TObject* obj, const TPropInfo* prop, std::string&& value) {
  CheckProp(prop);
  if (prop->StrSet && IsStringKind(prop->Kind())) return prop->StrSet(*prop, obj, std::move(value));
  SetStrProp(obj, prop, static_cast<const std::string&>(value));
}
std::string GetStrProp(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  if (IsStringKind(prop->Kind())) {
    if (prop->StrGet) {
      std::string r;
      prop->StrGet(*prop, const_cast<TObject*>(obj), r);
      return r;
    }
    return std::get<std::string>(ReadRaw(obj, prop));
  }
  if (prop->Kind() == tkWString) return WideToAnsi(std::get<std::u16string>(ReadRaw(obj, prop)));
  RaiseBadKind(prop);
}
// Goes through SetProc for both string families, with a copy of value for the narrow kinds and a
// converted text for tkWString.
void SetStrProp(TObject* obj, const TPropInfo* prop, const std::string& value) {
  CheckProp(prop);
  if (IsStringKind(prop->Kind())) return WriteRaw(obj, prop, value);
  if (prop->Kind() == tkWString) return WriteRaw(obj, prop, AnsiToWide(value));
  RaiseBadKind(prop);
}
// The counterpart of GetStrProp: here the narrow kinds are the ones converted, so a caller can
// read either family in the form it wants.
std::u16string GetWideStrProp(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  if (prop->Kind() == tkWString) return std::get<std::u16string>(ReadRaw(obj, prop));
  if (IsStringKind(prop->Kind())) return AnsiToWide(std::get<std::string>(ReadRaw(obj, prop)));
  RaiseBadKind(prop);
}
void SetWideStrProp(TObject* obj, const TPropInfo* prop, const std::u16string& value) {
  CheckProp(prop);
  if (prop->Kind() == tkWString) return WriteRaw(obj, prop, value);
  if (IsStringKind(prop->Kind())) return WriteRaw(obj, prop, WideToAnsi(value));
  RaiseBadKind(prop);
}

TObject* GetObjectProp(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  if (prop->Kind() != tkClass) RaiseBadKind(prop);
  return std::get<TObject*>(ReadRaw(obj, prop));
}
void SetObjectProp(TObject* obj, const TPropInfo* prop, TObject* value) {
  CheckProp(prop);
  if (prop->Kind() != tkClass) RaiseBadKind(prop);
  WriteRaw(obj, prop, value);
}

Variant GetVariantProp(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  if (prop->Kind() != tkVariant) RaiseBadKind(prop);
  return std::get<Variant>(ReadRaw(obj, prop));
}
void SetVariantProp(TObject* obj, const TPropInfo* prop, const Variant& value) {
  CheckProp(prop);
  if (prop->Kind() != tkVariant) RaiseBadKind(prop);
  WriteRaw(obj, prop, value);
}

TMethod GetMethodProp(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  if (prop->Kind() != tkMethod) RaiseBadKind(prop);
  return std::get<TMethod>(ReadRaw(obj, prop));
}
void SetMethodProp(TObject* obj, const TPropInfo* prop, const TMethod& value) {
  CheckProp(prop);
  if (prop->Kind() != tkMethod) RaiseBadKind(prop);
  WriteRaw(obj, prop, value);
}

// A StoredProc decides for the particular object and takes precedence; StoredConst is the fixed
// answer for properties without one.
bool IsStoredProp(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  if (prop->StoredProc) return prop->StoredProc(*prop, const_cast<TObject*>(obj));
  return prop->StoredConst;
}

// Reads the current value and compares it with the default of its kind. The small ordinal kinds
// need a declared default: with Default 5 a value of 5 is the default, but with NoDefault even 0
// is not. The other kinds ignore Default and count zero, empty, null or unassigned as the default.
// An unlisted kind answers false, so it is never taken for a default value.
bool IsDefaultPropValue(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  switch (prop->Kind()) {
    case tkInteger: case tkChar: case tkEnumeration: case tkSet: case tkWChar:
      return prop->Default != NoDefault && GetOrdProp(obj, prop) == prop->Default;
    case tkInt64: return GetInt64Prop(obj, prop) == 0;
    case tkFloat: return GetFloatProp(obj, prop) == 0;
    case tkString: case tkLString: return GetStrProp(obj, prop).empty();
    case tkWString: return GetWideStrProp(obj, prop).empty();
    case tkClass: return GetObjectProp(obj, prop) == nullptr;
    case tkMethod: return !GetMethodProp(obj, prop).Assigned();
    case tkVariant: return GetVariantProp(obj, prop).IsEmpty();
    default: return false;
  }
}

// Plain integer types have no names, so their value is written in decimal. A null type gives an
// empty text.
std::string GetEnumName(const TTypeInfo* type, int64_t value) {
  if (!type) return "";
  if (type->Kind == tkInteger || type->Kind == tkInt64) return std::to_string(value);
  return type->EnumName(value);
}

// Answers -1 for a null type or a bad number. For integer types the whole text must be read: "12"
// gives 12, while "12x" and the empty text give -1.
int64_t GetEnumValue(const TTypeInfo* type, std::string_view name) {
  if (!type) return -1;
  if (type->Kind == tkInteger || type->Kind == tkInt64) {
    std::string s(name);
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    return (!s.empty() && *end == 0) ? v : -1;
  }
  return type->EnumValue(name);
}

// Lists the members for bits 0 to 31 in ascending order. Without a component type, value 5 (bits 0
// and 2) gives "0,2", or "[0,2]" with brackets; an empty set gives "" or "[]".
std::string SetToString(const TTypeInfo* setType, int64_t value, bool brackets) {
  std::string r;
  const TTypeInfo* comp = setType ? setType->CompType : nullptr;
  for (int i = 0; i < 32; ++i) {
    if (!((uint64_t(value) >> i) & 1u)) continue;
    if (!r.empty()) r += ',';
    std::string n = comp ? GetEnumName(comp, i) : std::string();
    // A member without a name is written as its bit number, so it does not vanish from the text.
    r += n.empty() ? std::to_string(i) : n;
  }
  return brackets ? "[" + r + "]" : r;
}

// Reads a comma-separated list of member names into a bit mask: names with values 0 and 2 give 1 |
// 4 = 5. Each bracket is optional on its own, blanks around items are trimmed and empty items are
// skipped, so "" and "[]" both give 0.
int64_t StringToSet(const TTypeInfo* setType, std::string_view text) {
  std::string s = Trim(text);
  if (!s.empty() && s.front() == '[') s.erase(0, 1);
  if (!s.empty() && s.back() == ']') s.pop_back();
  int64_t result = 0;
  const TTypeInfo* comp = setType ? setType->CompType : nullptr;
  std::string_view rest(s);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string item = Trim(rest.substr(0, comma));
    if (!item.empty()) {
      // Without a component type no name can be looked up, so any non-empty item raises.
      int64_t v = comp ? GetEnumValue(comp, item) : -1;
      // The bound matches the 32 bits that SetToString writes and also keeps the shift below in
      // range.
      if (v < 0 || v >= 32)
        throw EPropertyConvertError(FormatText("Invalid property element: %s", item.c_str()));
      result |= int64_t(1) << v;
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and repeat
    // the last item forever.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return result;
}

// Picks the Variant type from the property's declared type and reads through the typed accessors,
// so their errors apply here too. preferStrings affects enumerations and sets only. Objects and
// methods have no case and raise.
Variant GetPropValue(const TObject* obj, const TPropInfo* prop, bool preferStrings) {
  CheckProp(prop);
  const TTypeInfo* t = prop->PropType;
  switch (t->Kind) {
    case tkInteger: case tkChar: case tkWChar: {
      int64_t v = GetOrdProp(obj, prop);
      // A value that fits is given as a plain int; 3000000000 is above INT32_MAX and so goes out
      // as varLongWord instead.
      if (v >= INT32_MIN && v <= INT32_MAX) return Variant(int(v));
      return Variant::OfInt(varLongWord, v);
    }
    case tkEnumeration: {
      int64_t v = GetOrdProp(obj, prop);
      // Tested before preferStrings, so a boolean stays a boolean even when the caller prefers
      // names. The base type is checked as well, so types derived from bool are treated alike.
      if (t == TypeInfo<bool>() || (t->BaseType == TypeInfo<bool>())) return Variant(v != 0);
      if (preferStrings) return Variant(GetEnumName(t, v));
      return Variant(int(v));
    }
    case tkSet: {
      int64_t v = GetOrdProp(obj, prop);
      if (preferStrings) return Variant(SetToString(t, v));
      return Variant(int(v));
    }
    case tkInt64: return Variant(GetInt64Prop(obj, prop));
    case tkFloat: {
      double d = GetFloatProp(obj, prop);
      // TDateTime shares tkFloat with ordinary numbers, so only the type's identity can tell a
      // date from a double. This has to be asked before the value goes out as a number.
      if (t == TypeInfo<TDateTime>()) return Variant::Date(d);
      if (t->FloatType == ftSingle) return Variant::Single(float(d));
      return Variant(d);
    }
    case tkString: case tkLString: return Variant(GetStrProp(obj, prop));
    case tkWString: return Variant(GetWideStrProp(obj, prop));
    case tkVariant: return GetVariantProp(obj, prop);
    default:
      throw EPropertyError(FormatText("Invalid property type: %s", prop->Name.c_str()));
  }
}

// Converts the Variant to what the property's kind stores and writes it through the typed setter.
// The conversion happens before the write, so a failed name lookup leaves the property unchanged.
void SetPropValue(TObject* obj, const TPropInfo* prop, const Variant& value) {
  CheckProp(prop);
  const TTypeInfo* t = prop->PropType;
  switch (t->Kind) {
    case tkInteger: case tkChar: case tkWChar: case tkInt64:
      return SetOrdProp(obj, prop, value.AsInt64());
    case tkEnumeration:
      // Text is looked up as a member name, except for bool, where AsBoolean interprets it further
      // down.
      if (value.IsString() && !(t == TypeInfo<bool>())) {
        int64_t v = GetEnumValue(t, value.AsString());
        // GetEnumValue reports an unknown name as a negative number, so it is stopped here before
        // it can be stored.
        if (v < 0) throw EPropertyConvertError(FormatText("Invalid property value: %s", value.AsString().c_str()));
        return SetOrdProp(obj, prop, v);
      }
      if (t == TypeInfo<bool>()) return SetOrdProp(obj, prop, value.AsBoolean() ? 1 : 0);
      return SetOrdProp(obj, prop, value.AsInt64());
    case tkSet:
      // Text is parsed as a list of member names; anything else is taken as the bit mask itself.
      if (value.IsString()) return SetOrdProp(obj, prop, StringToSet(t, value.AsString()));
      return SetOrdProp(obj, prop, value.AsInt64());
    case tkFloat: return SetFloatProp(obj, prop, value.AsDouble());
    case tkString: case tkLString: return SetStrProp(obj, prop, value.AsString());
    case tkWString: return SetWideStrProp(obj, prop, value.AsWideString());
    case tkVariant: return SetVariantProp(obj, prop, value);
    default:
      throw EPropertyError(FormatText("Invalid property type: %s", prop->Name.c_str()));
  }
}

// The forms by name look the property up on each call and raise when it is missing. Code that
// visits the same property repeatedly can keep the TPropInfo and use the forms above.
Variant GetPropValue(const TObject* obj, std::string_view name, bool preferStrings) {
  return GetPropValue(obj, FindPropInfo(obj, name), preferStrings);
}
void SetPropValue(TObject* obj, std::string_view name, const Variant& value) {
  SetPropValue(obj, FindPropInfo(obj, name), value);
}

}  // namespace qv
