/*
 * Builds the type objects and class objects behind published properties and looks names up in
 * them. TClassImpl's constructor fills a class object in a fixed order: QvInitClass copies the
 * parent's list, QvAddProp or QvRedeclare runs for each declaration, and QvFinishProps numbers and
 * indexes the result. Type objects come from the Make functions and are held by a static in each
 * Info(), so that an address can stand for a type.
 */
#include "base/object/typinfo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <climits>
#include <stdexcept>

#include "base/object/freedobjects.h"
#include "base/object/objhandles.h"
#include "base/object/textutils.h"

namespace qv {

TObject::~TObject() {
  DropObjectHandle(this);
  NoteObjectDestroyed(this);
}

void* TObject::operator new(std::size_t size) { return ::operator new(size); }
void* TObject::operator new(std::size_t size, std::align_val_t align) { return ::operator new(size, align); }
void* TObject::operator new(std::size_t size, const std::nothrow_t& nt) noexcept { return ::operator new(size, nt); }
// Runs when a constructor throws after the no-throw new; it returns the memory directly, without
// going through FreeObjectMemory.
void TObject::operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
// Because the destructor is virtual, size is that of the object's real class even when it is
// deleted through a TObject pointer.
void TObject::operator delete(void* p, std::size_t size) noexcept { FreeObjectMemory(p, size); }
void TObject::operator delete(void* p, std::size_t size, std::align_val_t align) noexcept {
  FreeObjectMemory(p, size, align);
}


namespace {

TTypeInfo* NewType(TTypeKind kind, const char* name) {
  // Type objects live as long as the program.
  auto* t = new TTypeInfo;
  t->Kind = kind;
  // Copies the text, so name may be a temporary: the set traits pass the c_str() of
  // DefaultSetName's result.
  t->Name = name;
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------
// Type objects

std::string TTypeInfo::EnumName(int64_t value) const {
  const TTypeInfo* base = BaseType ? BaseType : this;
  if (value < 0 || value >= int64_t(base->NameList.size())) return "";
  return base->NameList[size_t(value)];
}

int64_t TTypeInfo::EnumValue(std::string_view name) const {
  const TTypeInfo* base = BaseType ? BaseType : this;
  for (size_t i = 0; i < base->NameList.size(); ++i)
    if (SameText(base->NameList[i], name)) return int64_t(i);
  return -1;
}

// The numbers are the positions of the alternatives in TPropValue, so reordering that variant
// means changing this switch too. TObject* is its fifth alternative, hence 4 for tkClass.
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

// Splits the source text at commas, and each name's position becomes its ordinal: "a, b, c" gives
// NameList a, b, c with MinValue 0 and MaxValue 2.
const TTypeInfo* MakeEnumTypeInfo(const char* name, const char* names) {
  TTypeInfo* t = NewType(tkEnumeration, name);
  std::string_view rest(names);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string item = Trim(rest.substr(0, comma));
    // EnumName and EnumValue use the list index as the value, so an initialiser would make names
    // and ordinals disagree.
    if (item.find('=') != std::string::npos)
      throw std::logic_error(std::string("enumeration ") + name + " must have values 0..n-1 without initialisers");
    // A trailing comma leaves an empty item, which must not take an ordinal.
    if (!item.empty()) t->NameList.push_back(item);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  t->BaseType = t;
  t->MinValue = 0;
  t->MaxValue = int64_t(t->NameList.size()) - 1;
  // 256 names end at ordinal 255, the last that fits an unsigned byte.
  t->OrdType = t->NameList.size() <= 256 ? otUByte : otUWord;
  return t;
}

const TTypeInfo* MakeSetTypeInfo(const char* name, const TTypeInfo* compType) {
  TTypeInfo* t = NewType(tkSet, name);
  t->CompType = compType;
  // Matches the 32-bit mask that TSet holds.
  t->OrdType = otULong;
  return t;
}

const TTypeInfo* MakeClassTypeInfo(const char* name, TClass (*classFn)()) {
  TTypeInfo* t = NewType(tkClass, name);
  t->ClassTypeFn = classFn;
  return t;
}

namespace detail {
std::string DefaultSetName(const TTypeInfo* elem) { return "set of " + elem->Name; }

// Catches a TTypeTraits whose Storage disagrees with its type's kind while the descriptor is being
// built: a tkFloat type stored as int64_t compares 1 with 0 and throws. Kinds without storage
// answer -1 and so always fail.
void CheckPropStorage(const TPropInfo& p, int storageIndex) {
  if (StorageIndexOfKind(p.PropType->Kind) != storageIndex)
    throw std::logic_error("property " + p.Name + ": the storage of type " + p.PropType->Name +
                           " does not match its kind");
}
}  // namespace detail

// The function-local static is initialised once, even with several threads calling, which keeps
// one address per type as descriptor comparisons need.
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

// ---------------------------------------------------------------------------
// Objects and class objects

TClass TObject::ClassInfo() { return ClassOf<TObject>(); }

const std::string& TObject::ClassName() const { return ClassType()->ClassName(); }
bool TObject::ClassNameIs(std::string_view name) const { return ClassType()->ClassNameIs(name); }
bool TObject::InheritsFrom(TClass cls) const { return ClassType()->InheritsFrom(cls); }

TMetaClass::~TMetaClass() = default;

// Walks up the parent chain comparing addresses. A class inherits from itself, and a null cls
// answers false.
bool TMetaClass::InheritsFrom(TClass cls) const {
  for (TClass c = this; c; c = c->FParent)
    if (c == cls) return true;
  return false;
}

bool TMetaClass::ClassNameIs(std::string_view name) const { return SameText(FName, name); }

TObject* TMetaClass::Create() const { RaiseCannotCreate(this); }
TObject* TMetaClass::Create(int32_t) const { RaiseCannotCreate(this); }

const TPropInfo* TMetaClass::FindProp(std::string_view name) const {
  // Few properties: compare in place, without building an upper-case key.
  if (FProps.size() <= 24) {
    // Names mostly come spelt as declared (streams written by this class):
    // the exact spelling is tried over the whole list before the case-blind
    // comparison. No two properties of a class differ in case alone, so the
    // first match is the same.
    for (const TPropInfo* p : FProps)
      if (p->Name.size() == name.size() && std::memcmp(p->Name.data(), name.data(), name.size()) == 0) return p;
    for (const TPropInfo* p : FProps)
      if (p->Name.size() == name.size() && SameText(p->Name, name)) return p;
    return nullptr;
  }
  // Longer lists use the map, which stays empty until QvFinishProps has run.
  auto it = FByName.find(UpperCase(name));
  return it == FByName.end() ? nullptr : it->second;
}

void TMetaClass::QvInitClass(const char* name, TClass parent, const std::type_info& type) {
  FName = name;
  FParent = parent;
  FCppType = &type;
  // Only pointers are copied: inherited descriptors stay owned by the ancestor that declared them.
  // The parent's list must be complete by now, since later additions to it would not show here.
  if (parent) FProps = parent->FProps;
}

// Puts a descriptor into the visible list and takes ownership of it. With inherited A, B,
// declaring A again gives A', B, while a new C gives A, B, C. The returned reference stays valid
// as FOwnProps grows, because the vector moves the unique_ptrs and not the descriptors.
TPropInfo& TMetaClass::QvAddProp(std::unique_ptr<TPropInfo> prop) {
  prop->DeclaringClass = this;
  TPropInfo& ref = *prop;
  auto same = std::find_if(FProps.begin(), FProps.end(),
                           [&](const TPropInfo* p) { return SameText(p->Name, ref.Name); });
  if (same != FProps.end()) {
    // An inherited entry carries an ancestor here, so only a repeat within this class throws.
    if ((*same)->DeclaringClass == this)
      throw std::logic_error("property " + ref.Name + " declared twice in class " + FName);
    *same = &ref;  // a redeclaration keeps its ancestor's place
  } else {
    FProps.push_back(&ref);
  }
  FOwnProps.push_back(std::move(prop));
  return ref;
}

TPropInfo& TMetaClass::QvRedeclare(std::string_view name) {
  auto same = std::find_if(FProps.begin(), FProps.end(),
                           [&](const TPropInfo* p) { return SameText(p->Name, name); });
  if (same == FProps.end())
    throw std::logic_error("class " + FName + " redeclares unknown property " + std::string(name));
  // Works on a copy, so changing the default or stored rule leaves the ancestor's descriptor
  // alone; QvAddProp then puts the copy in the ancestor's place.
  return QvAddProp(std::make_unique<TPropInfo>(**same));
}

void TMetaClass::QvFinishProps() {
  FByName.clear();
  for (size_t i = 0; i < FProps.size(); ++i) {
    // Inherited descriptors are shared and keep the number their own class gave them. It still
    // holds here, because redeclarations keep their place and new properties go to the end. The
    // cast writes only to descriptors this class owns, which were created non-const.
    if (FProps[i]->DeclaringClass == this) const_cast<TPropInfo*>(FProps[i])->NameIndex = int16_t(i);
    FByName.emplace(UpperCase(FProps[i]->Name), FProps[i]);
  }
}

}  // namespace qv
