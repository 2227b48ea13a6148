/*
 * Describes types and published properties at run time, and reads and writes properties through
 * those descriptions. Type objects are made once and kept for good. A class object is filled in a
 * fixed order: QvInitClass takes over the parent's property list, QvAddProp and QvRedeclare extend
 * or replace entries, and QvFinishProps numbers and indexes the result. Typed access checks the
 * property's kind, then calls a direct accessor where it has one or else passes the value through
 * a TPropValue. GetPropValue and SetPropValue sit on top and choose the typed call and the Variant
 * conversion by kind.
 */
#include "base/typinfo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <stdexcept>

#include "base/sysutils.h"

namespace qv {

namespace {

TTypeInfo* NewType(TTypeKind kind, const char* name) {
  // Type objects live as long as the program.
  auto* t = new TTypeInfo;
  t->Kind = kind;
  t->Name = name;
  return t;
}

}  // namespace

// Formats in two passes: the first call only measures, the second writes into a string of that
// length. A negative result (a formatting error) gives an empty string.
std::string FormatText(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring pass uses up ap, so the writing pass needs its own copy of the arguments.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string r(n > 0 ? size_t(n) : 0, '\0');
  // The size counts the terminating zero, which lands on the string's own terminator at r.data() +
  // n.
  if (n > 0) std::vsnprintf(r.data(), size_t(n) + 1, fmt, ap2);
  va_end(ap2);
  return r;
}

// ---------------------------------------------------------------------------
// Type objects

std::string TTypeInfo::EnumName(int64_t value) const {
  // Names are kept on the base type, so a type derived from an enumeration finds them there. An
  // ordinal outside the list gives "", which SetToString relies on to fall back to the number.
  const TTypeInfo* base = BaseType ? BaseType : this;
  if (value < 0 || value >= int64_t(base->NameList.size())) return "";
  return base->NameList[size_t(value)];
}

// The position of the matching name is its ordinal. -1 means not found and cannot clash with a
// real value, as ordinals start at 0.
int64_t TTypeInfo::EnumValue(std::string_view name) const {
  const TTypeInfo* base = BaseType ? BaseType : this;
  for (size_t i = 0; i < base->NameList.size(); ++i)
    if (SameText(base->NameList[i], name)) return int64_t(i);
  return -1;
}

// Groups kinds by the C++ type that carries their values in the typed accessors: 0 int64_t, 1
// double, 2 std::string, 3 std::u16string, 4 TObject*, 5 Variant, 6 TMethod. The ordinal accessors
// accept a property only when this gives 0; a kind without storage gives -1.
int StorageIndexOfKind(TTypeKind kind) {
  switch (kind) {
    case tkInteger: case tkChar: case tkEnumeration: case tkSet: case tkWChar: case tkInt64:
      return 0;
    case tkFloat: return 1;
    case tkString: case tkLString: return 2;
    case tkWString: return 3;
    case tkClass: return 4;
    case tkVariant: return 5;
    case tkMethod: return 6;
    default: return -1;
  }
}

const TTypeInfo* MakeOrdTypeInfo(TTypeKind kind, const char* name, TOrdType ot, int64_t min, int64_t max) {
  TTypeInfo* t = NewType(kind, name);
  t->OrdType = ot;
  t->MinValue = min;
  t->MaxValue = max;
  return t;
}

const TTypeInfo* MakeInt64TypeInfo(const char* name, int64_t min, int64_t max) {
  TTypeInfo* t = NewType(tkInt64, name);
  t->MinValue = min;
  t->MaxValue = max;
  return t;
}

const TTypeInfo* MakeFloatTypeInfo(const char* name, TFloatType ft) {
  TTypeInfo* t = NewType(tkFloat, name);
  t->FloatType = ft;
  return t;
}

const TTypeInfo* MakeSimpleTypeInfo(TTypeKind kind, const char* name) { return NewType(kind, name); }

// Builds the enumeration from one comma-separated text, where the place of a name is its ordinal:
// "a, b, c" gives a = 0, b = 1, c = 2 and MaxValue 2.
const TTypeInfo* MakeEnumTypeInfo(const char* name, const char* names) {
  TTypeInfo* t = NewType(tkEnumeration, name);
  std::string_view rest(names);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string item = Trim(rest.substr(0, comma));
    // An initialiser would break the rule that place equals ordinal, and names would then be shown
    // for the wrong values.
    if (item.find('=') != std::string::npos)
      throw std::logic_error(std::string("enumeration ") + name + " must have values 0..n-1 without initialisers");
    // Empty items are passed over, so a trailing comma adds no value.
    if (!item.empty()) t->NameList.push_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // The type is its own base, which lets code that follows BaseType end up at the type holding the
  // names.
  t->BaseType = t;
  t->MinValue = 0;
  t->MaxValue = int64_t(t->NameList.size()) - 1;
  // 256 names have the ordinals 0..255, which still fit one byte.
  t->OrdType = t->NameList.size() <= 256 ? otUByte : otUWord;
  return t;
}

// The storage is otULong however few elements there are; SetToString and StringToSet likewise work
// with elements 0..31.
const TTypeInfo* MakeSetTypeInfo(const char* name, const TTypeInfo* compType) {
  TTypeInfo* t = NewType(tkSet, name);
  t->CompType = compType;
  t->OrdType = otULong;
  return t;
}

// classFn is stored and not called here, so describing the type does not need the class object
// yet.
const TTypeInfo* MakeClassTypeInfo(const char* name, TClass (*classFn)()) {
  TTypeInfo* t = NewType(tkClass, name);
  t->ClassTypeFn = classFn;
  return t;
}

namespace detail {
std::string DefaultSetName(const TTypeInfo* elem) { return "set of " + elem->Name; }

// Catches a property whose declared type and C++ storage disagree when this check runs; otherwise
// std::get in the typed accessors would throw only at the first access.
void CheckPropStorage(const TPropInfo& p, int storageIndex) {
  if (StorageIndexOfKind(p.PropType->Kind) != storageIndex)
    throw std::logic_error("property " + p.Name + ": the storage of type " + p.PropType->Name +
                           " does not match its kind");
}
}  // namespace detail

// Built once per program, so the pointer identifies the type: GetPropValue and SetPropValue
// recognise Boolean by comparing addresses. The order of the names makes False 0 and True 1.
const TTypeInfo* TTypeTraits<bool>::Info() {
  static const TTypeInfo* t = [] {
    TTypeInfo* r = NewType(tkEnumeration, "Boolean");
    r->NameList = {"False", "True"};
    r->BaseType = r;
    r->OrdType = otUByte;
    r->MinValue = 0;
    r->MaxValue = 1;
    return r;
  }();
  return t;
}

const TTypeInfo* TTypeTraits<char>::Info() {
  static const TTypeInfo* t = MakeOrdTypeInfo(tkChar, "Char", otUByte, 0, 255);
  return t;
}

const TTypeInfo* TTypeTraits<char16_t>::Info() {
  static const TTypeInfo* t = MakeOrdTypeInfo(tkWChar, "WideChar", otUWord, 0, 65535);
  return t;
}

const TTypeInfo* TTypeTraits<float>::Info() {
  static const TTypeInfo* t = MakeFloatTypeInfo("Single", ftSingle);
  return t;
}
const TTypeInfo* TTypeTraits<double>::Info() {
  static const TTypeInfo* t = MakeFloatTypeInfo("Double", ftDouble);
  return t;
}
const TTypeInfo* TTypeTraits<long double>::Info() {
  static const TTypeInfo* t = MakeFloatTypeInfo("Extended", ftExtended);
  return t;
}
const TTypeInfo* TTypeTraits<std::string>::Info() {
  static const TTypeInfo* t = MakeSimpleTypeInfo(tkLString, "string");
  return t;
}
const TTypeInfo* TTypeTraits<std::u16string>::Info() {
  static const TTypeInfo* t = MakeSimpleTypeInfo(tkWString, "WideString");
  return t;
}
const TTypeInfo* TTypeTraits<Variant>::Info() {
  static const TTypeInfo* t = MakeSimpleTypeInfo(tkVariant, "Variant");
  return t;
}
const TTypeInfo* TTypeTraits<TMethod>::Info() {
  static const TTypeInfo* t = MakeSimpleTypeInfo(tkMethod, "TMethod");
  return t;
}

// value must not be null, as its class name goes into the message.
void RaiseInvalidClassValue(const TObject* value, const TTypeInfo* type) {
  throw EPropertyError(FormatText("Invalid class %s for a property of type %s", value->ClassName().c_str(),
                                  type->Name.c_str()));
}

void RaiseCannotCreate(TClass cls) {
  throw EAbstractError(FormatText("Cannot create an instance of class %s", cls->ClassName().c_str()));
}

// ---------------------------------------------------------------------------
// Objects and class objects

TClass TObject::ClassInfo() { return ClassOf<TObject>(); }

const std::string& TObject::ClassName() const { return ClassType()->ClassName(); }
bool TObject::ClassNameIs(std::string_view name) const { return ClassType()->ClassNameIs(name); }
bool TObject::InheritsFrom(TClass cls) const { return ClassType()->InheritsFrom(cls); }

TMetaClass::~TMetaClass() = default;

// Starts at the class itself, so a class inherits from itself. A null cls gives false, since the
// walk stops at null before comparing.
bool TMetaClass::InheritsFrom(TClass cls) const {
  for (TClass c = this; c; c = c->FParent)
    if (c == cls) return true;
  return false;
}

bool TMetaClass::ClassNameIs(std::string_view name) const { return SameText(FName, name); }

// There is no return statement, so RaiseCannotCreate must end in its exception.
TObject* TMetaClass::Create() const { RaiseCannotCreate(this); }
TObject* TMetaClass::Create(int32_t) const { RaiseCannotCreate(this); }

const TPropInfo* TMetaClass::FindProp(std::string_view name) const {
  // Few properties: compare in place, without building an upper-case key.
  if (FProps.size() <= 24) {
    for (const TPropInfo* p : FProps)
      if (p->Name.size() == name.size() && SameText(p->Name, name)) return p;
    return nullptr;
  }
  // FByName is filled by QvFinishProps alone, so with more than 24 properties a lookup made before
  // that call finds nothing new.
  auto it = FByName.find(UpperCase(name));
  return it == FByName.end() ? nullptr : it->second;
}

// Copies the parent's list of pointers, not the descriptions: they stay owned by the ancestor that
// declared them, which must outlive this class. The parent has to be complete by now, because
// properties it gains later do not reach this list.
void TMetaClass::QvInitClass(const char* name, TClass parent, const std::type_info& type) {
  FName = name;
  FParent = parent;
  FCppType = &type;
  if (parent) FProps = parent->FProps;
}

// Takes ownership of prop and returns a reference for further settings. The reference stays valid
// while FOwnProps grows, as only the unique_ptr moves and not the object behind it.
TPropInfo& TMetaClass::QvAddProp(std::unique_ptr<TPropInfo> prop) {
  prop->DeclaringClass = this;
  TPropInfo& ref = *prop;
  auto same = std::find_if(FProps.begin(), FProps.end(),
                           [&](const TPropInfo* p) { return SameText(p->Name, ref.Name); });
  // Inherited entries still name their ancestor as DeclaringClass, which tells a permitted
  // redeclaration from a second declaration in the same class. The throw comes before the list is
  // touched.
  if (same != FProps.end()) {
    if ((*same)->DeclaringClass == this)
      throw std::logic_error("property " + ref.Name + " declared twice in class " + FName);
    *same = &ref;  // a redeclaration keeps its ancestor's place
  } else {
    FProps.push_back(&ref);
  }
  FOwnProps.push_back(std::move(prop));
  return ref;
}

// Starts from a copy of the inherited description, so the caller can alter it through the returned
// reference without changing the ancestor. QvAddProp then puts the copy in the old slot. Naming a
// property this class has already declared itself ends in the "declared twice" error there.
TPropInfo& TMetaClass::QvRedeclare(std::string_view name) {
  auto same = std::find_if(FProps.begin(), FProps.end(),
                           [&](const TPropInfo* p) { return SameText(p->Name, name); });
  if (same == FProps.end())
    throw std::logic_error("class " + FName + " redeclares unknown property " + std::string(name));
  return QvAddProp(std::make_unique<TPropInfo>(**same));
}

// Must run after the last QvAddProp or QvRedeclare. Clearing the index first lets it run again.
void TMetaClass::QvFinishProps() {
  FByName.clear();
  for (size_t i = 0; i < FProps.size(); ++i) {
    // Only the class's own entries are numbered; inherited ones are shared with the ancestor, and
    // their place is the same there because slots are kept. With A, B inherited, A redeclared and
    // C added, the new A gets 0 and C gets 2, while B keeps its 1.
    if (FProps[i]->DeclaringClass == this) const_cast<TPropInfo*>(FProps[i])->NameIndex = int16_t(i);
    FByName.emplace(UpperCase(FProps[i]->Name), FProps[i]);
  }
}

// ---------------------------------------------------------------------------
// Typed access

namespace {

// The name is a string_view and need not end in a zero, so its length is passed along with it.
[[noreturn]] void RaiseUnknownProp(std::string_view name) {
  throw EPropertyError(FormatText("Property %.*s does not exist", int(name.size()), name.data()));
}

[[noreturn]] void RaiseBadKind(const TPropInfo* prop) {
  throw EPropertyError(FormatText("Invalid property type: %s", prop->Name.c_str()));
}

// GetPropInfo answers null for an unknown name; the accessors call this first so that passing such
// a result on ends in an exception, not in a null access.
void CheckProp(const TPropInfo* prop) {
  if (!prop) throw EPropertyError("Property does not exist");
}

// The general reading path. The getter takes a non-const object, hence the cast; a property
// without GetProc counts as write-only.
TPropValue ReadRaw(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  if (!prop->GetProc) throw EPropertyError(FormatText("Property %s is write-only", prop->Name.c_str()));
  TPropValue v;
  prop->GetProc(*prop, const_cast<TObject*>(obj), v);
  return v;
}

// The general writing path: the value is moved into the setter, and a property without SetProc
// counts as read-only.
void WriteRaw(TObject* obj, const TPropInfo* prop, TPropValue&& v) {
  CheckProp(prop);
  if (!prop->SetProc) throw EPropertyError(FormatText("Property %s is read-only", prop->Name.c_str()));
  prop->SetProc(*prop, obj, std::move(v));
}

bool IsStringKind(TTypeKind k) { return k == tkString || k == tkLString; }

}  // namespace

// Null classes and objects are allowed in both overloads and give null, the same answer as an
// unknown name.
const TPropInfo* GetPropInfo(TClass cls, std::string_view name) { return cls ? cls->FindProp(name) : nullptr; }
const TPropInfo* GetPropInfo(const TObject* obj, std::string_view name) {
  return obj ? obj->ClassType()->FindProp(name) : nullptr;
}
// The strict form of GetPropInfo: it never returns null, and a null object raises the same error
// as an unknown name.
const TPropInfo* FindPropInfo(const TObject* obj, std::string_view name) {
  const TPropInfo* p = GetPropInfo(obj, name);
  if (!p) RaiseUnknownProp(name);
  return p;
}
// Unlike GetPropInfo, this needs a class that is not null. The list includes inherited properties.
const TPropList& GetPropList(TClass cls) { return cls->Props(); }

// Filters by kind and keeps the order of the class's own list.
TPropList GetPropList(TClass cls, std::initializer_list<TTypeKind> kinds) {
  TPropList r;
  for (const TPropInfo* p : cls->Props())
    if (std::find(kinds.begin(), kinds.end(), p->Kind()) != kinds.end()) r.push_back(p);
  return r;
}
bool IsPublishedProp(const TObject* obj, std::string_view name) { return GetPropInfo(obj, name) != nullptr; }
// An unknown name raises an exception here and does not give false; IsPublishedProp is the one
// that only asks.
bool PropIsType(const TObject* obj, std::string_view name, TTypeKind kind) {
  return FindPropInfo(obj, name)->Kind() == kind;
}

// Serves integers, characters, enumerations, sets and 64-bit integers alike. The kind is checked
// before the direct accessor is tried, and OrdGet saves building a TPropValue.
int64_t GetOrdProp(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  if (StorageIndexOfKind(prop->Kind()) != 0) RaiseBadKind(prop);
  if (prop->OrdGet) return prop->OrdGet(*prop, const_cast<TObject*>(obj));
  return std::get<int64_t>(ReadRaw(obj, prop));
}
void SetOrdProp(TObject* obj, const TPropInfo* prop, int64_t value) {
  CheckProp(prop);
  if (StorageIndexOfKind(prop->Kind()) != 0) RaiseBadKind(prop);
  if (prop->OrdSet) return prop->OrdSet(*prop, obj, value);
  WriteRaw(obj, prop, value);
}
int64_t GetInt64Prop(const TObject* obj, const TPropInfo* prop) { return GetOrdProp(obj, prop); }
void SetInt64Prop(TObject* obj, const TPropInfo* prop, int64_t value) { SetOrdProp(obj, prop, value); }

// Floating values travel as double whatever the property's FloatType, so an Extended property is
// also read with the precision of a double.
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

// Hands the caller's string straight to the direct accessor when there is one. Other cases, wide
// strings with their conversion included, go through GetStrProp.
void GetStrPropInto(const TObject* obj, const TPropInfo* prop, std::string& out) {
  CheckProp(prop);
  if (prop->StrGet && IsStringKind(prop->Kind())) return prop->StrGet(*prop, const_cast<TObject*>(obj), out);
  out = GetStrProp(obj, prop);
}
void SetStrProp(TObject* obj, const TPropInfo* prop, std::string&& value) {
  CheckProp(prop);
  if (prop->StrSet && IsStringKind(prop->Kind())) return prop->StrSet(*prop, obj, std::move(value));
  // The cast picks the const overload, which handles wide strings and properties without StrSet.
  // Passing value on as an rvalue would call this function again without end.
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
  // Wide properties are converted on the way out, so callers need not know which of the text kinds
  // a property has.
  if (prop->Kind() == tkWString) return WideToAnsi(std::get<std::u16string>(ReadRaw(obj, prop)));
  RaiseBadKind(prop);
}
// This overload keeps the caller's text: WriteRaw gets a copy, or the converted text for a wide
// property.
void SetStrProp(TObject* obj, const TPropInfo* prop, const std::string& value) {
  CheckProp(prop);
  if (IsStringKind(prop->Kind())) return WriteRaw(obj, prop, value);
  if (prop->Kind() == tkWString) return WriteRaw(obj, prop, AnsiToWide(value));
  RaiseBadKind(prop);
}
// The mirror of GetStrProp: the wide kind is returned as it is, the others are converted. Both go
// through ReadRaw, so GetProc is required even where StrGet exists.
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

// Null is an ordinary result here; IsDefaultPropValue takes it as the default.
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

// A StoredProc decides per object and takes precedence; StoredConst is the fixed answer for
// properties without one.
bool IsStoredProp(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  if (prop->StoredProc) return prop->StoredProc(*prop, const_cast<TObject*>(obj));
  return prop->StoredConst;
}

// Reads the current value, so a write-only property without a direct accessor raises an exception
// here.
bool IsDefaultPropValue(const TObject* obj, const TPropInfo* prop) {
  CheckProp(prop);
  switch (prop->Kind()) {
    case tkInteger: case tkChar: case tkEnumeration: case tkSet: case tkWChar:
      // Without a declared default no value counts as one: 0 with NoDefault gives false, while 5
      // with Default 5 gives true.
      return prop->Default != NoDefault && GetOrdProp(obj, prop) == prop->Default;
    // From here on the default is the kind's empty value (0, empty text, null, unassigned), and
    // prop->Default is not consulted.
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

// Integer types have no names and give decimal digits, which lets SetToString work with sets of
// integers as well.
std::string GetEnumName(const TTypeInfo* type, int64_t value) {
  if (!type) return "";
  if (type->Kind == tkInteger || type->Kind == tkInt64) return std::to_string(value);
  return type->EnumName(value);
}

int64_t GetEnumValue(const TTypeInfo* type, std::string_view name) {
  if (!type) return -1;
  if (type->Kind == tkInteger || type->Kind == tkInt64) {
    std::string s(name);
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    // The whole text must be a number: "12" gives 12, but "12x" stops at the x and gives -1, as
    // does an empty text.
    return (!s.empty() && *end == 0) ? v : -1;
  }
  return type->EnumValue(name);
}

// Bit i stands for the element with ordinal i. Value 5 (bits 0 and 2) over a, b, c gives "a,c", or
// "[a,c]" with brackets; an element without a name appears as its number. Bits from 32 up are
// ignored.
std::string SetToString(const TTypeInfo* setType, int64_t value, bool brackets) {
  std::string r;
  const TTypeInfo* comp = setType ? setType->CompType : nullptr;
  for (int i = 0; i < 32; ++i) {
    if (!((uint64_t(value) >> i) & 1u)) continue;
    if (!r.empty()) r += ',';
    std::string n = comp ? GetEnumName(comp, i) : std::string();
    r += n.empty() ? std::to_string(i) : n;
  }
  return brackets ? "[" + r + "]" : r;
}

// The reverse of SetToString. Each bracket is optional, and blanks and empty items are skipped:
// "[a, c]" gives 1 + 4 = 5, and an empty text gives the empty set. Without an element type any
// item raises an exception.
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
      int64_t v = comp ? GetEnumValue(comp, item) : -1;
      if (v < 0 || v >= 32)
        throw EPropertyConvertError(FormatText("Invalid property element: %s", item.c_str()));
      // Shifting a 64-bit one keeps element 31 positive, at 2147483648; the check above keeps the
      // shift within 0..31.
      result |= int64_t(1) << v;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return result;
}

Variant GetPropValue(const TObject* obj, const TPropInfo* prop, bool preferStrings) {
  CheckProp(prop);
  const TTypeInfo* t = prop->PropType;
  switch (t->Kind) {
    case tkInteger: case tkChar: case tkWChar: {
      int64_t v = GetOrdProp(obj, prop);
      // Values that fit become a plain int; a larger one such as 3000000000 keeps its value as a
      // varLongWord.
      if (v >= INT32_MIN && v <= INT32_MAX) return Variant(int(v));
      return Variant::OfInt(varLongWord, v);
    }
    case tkEnumeration: {
      int64_t v = GetOrdProp(obj, prop);
      // Tested before preferStrings, so a Boolean stays a Boolean even when names are wanted.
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
      // TDateTime is a floating type too, so it has to be recognised before the precision is
      // looked at.
      if (t == TypeInfo<TDateTime>()) return Variant::Date(d);
      if (t->FloatType == ftSingle) return Variant::Single(float(d));
      return Variant(d);
    }
    case tkString: case tkLString: return Variant(GetStrProp(obj, prop));
    case tkWString: return Variant(GetWideStrProp(obj, prop));
    case tkVariant: return GetVariantProp(obj, prop);
    // Object and method properties end here: they have no Variant form and are reached through
    // GetObjectProp and GetMethodProp.
    default:
      throw EPropertyError(FormatText("Invalid property type: %s", prop->Name.c_str()));
  }
}

// Converts the Variant to what the property's kind needs and leaves the read-only check to the
// typed setters.
void SetPropValue(TObject* obj, const TPropInfo* prop, const Variant& value) {
  CheckProp(prop);
  const TTypeInfo* t = prop->PropType;
  switch (t->Kind) {
    case tkInteger: case tkChar: case tkWChar: case tkInt64:
      return SetOrdProp(obj, prop, value.AsInt64());
    case tkEnumeration:
      // Text is looked up as an element name, and a negative answer means there is no such name.
      // Boolean is left out so that its text goes through the Variant's own AsBoolean.
      if (value.IsString() && !(t == TypeInfo<bool>())) {
        int64_t v = GetEnumValue(t, value.AsString());
        if (v < 0) throw EPropertyConvertError(FormatText("Invalid property value: %s", value.AsString().c_str()));
        return SetOrdProp(obj, prop, v);
      }
      if (t == TypeInfo<bool>()) return SetOrdProp(obj, prop, value.AsBoolean() ? 1 : 0);
      return SetOrdProp(obj, prop, value.AsInt64());
    case tkSet:
      // Text is parsed by StringToSet, so what GetPropValue returns with preferStrings can be
      // written back when the elements have names; other values are taken as the bit mask.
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

// The name is looked up on each call. Code that reads one property many times can keep the result
// of FindPropInfo and use the overload above.
Variant GetPropValue(const TObject* obj, std::string_view name, bool preferStrings) {
  return GetPropValue(obj, FindPropInfo(obj, name), preferStrings);
}
void SetPropValue(TObject* obj, std::string_view name, const Variant& value) {
  SetPropValue(obj, FindPropInfo(obj, name), value);
}

}  // namespace qv
