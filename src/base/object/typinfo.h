#pragma once
// Run-time type information of published properties.
//
// Every class that takes part in streaming, XML output, persistence, scripts or
// layouts has a class object (TMetaClass, reached through TClass) carrying its
// name, its parent, its virtual constructors and its published properties in
// declaration order. Each property has a descriptor (TPropInfo) with a shared
// type object (TTypeInfo, one per C++ type, compared by address), its getter,
// setter, stored rule, default and index. Generic code reads and writes values
// only through the descriptors (GetOrdProp, SetStrProp, ...), so setters are
// never bypassed. How to declare a class: docs/reflection.md.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/object/domtypes.h"
#include "base/object/variants.h"

namespace qv {

class TObject;
class TMetaClass;
using TClass = const TMetaClass*;
struct TTypeInfo;
struct TPropInfo;

// Type kinds, numbered as the wire formats and the type data carry them.
enum TTypeKind : uint8_t {
  tkUnknown = 0,
  tkInteger = 1,
  tkChar = 2,
  tkEnumeration = 3,
  tkFloat = 4,
  tkString = 5,  // short string
  tkSet = 6,
  tkClass = 7,
  tkMethod = 8,
  tkWChar = 9,
  tkLString = 10,  // long (8-bit) string
  tkWString = 11,  // wide string
  tkVariant = 12,
  tkArray = 13,
  tkRecord = 14,
  tkInterface = 15,
  tkInt64 = 16,
  tkDynArray = 17,
};

enum TOrdType : uint8_t { otSByte = 0, otUByte = 1, otSWord = 2, otUWord = 3, otSLong = 4, otULong = 5 };
enum TFloatType : uint8_t { ftSingle = 0, ftDouble = 1, ftExtended = 2, ftComp = 3, ftCurr = 4 };

// A method pointer value (events): code and the object it is bound to.
struct TMethod {
  void* Code = nullptr;
  void* Data = nullptr;
  bool Assigned() const { return Code != nullptr; }
  bool operator==(const TMethod&) const = default;
};

// The type object of one property type. One exists per C++ type (TypeInfo<T>()),
// so two descriptors have the same type exactly when their PropType pointers are
// equal. The type data (ranges, names, element and class types) lives here too.
struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  std::string Name;
  // Ordinal kinds (integer, char, enumeration, set storage) and Int64.
  TOrdType OrdType = otSLong;
  int64_t MinValue = 0;
  int64_t MaxValue = 0;
  // Enumerations: the base enumeration type (the type itself for a plain
  // enumeration) and the value names, index = ordinal value.
  const TTypeInfo* BaseType = nullptr;
  std::vector<std::string> NameList;
  // Sets: the element type.
  const TTypeInfo* CompType = nullptr;
  // Floats.
  TFloatType FloatType = ftDouble;
  // Short strings: the maximum length.
  uint8_t MaxLength = 255;
  // Classes: the class of the value (resolved on first use, so that classes
  // whose properties refer to each other can be set up in any order).
  TClass (*ClassTypeFn)() = nullptr;

  TClass ClassType() const { return ClassTypeFn ? ClassTypeFn() : nullptr; }
  bool IsOrdinal() const {
    return Kind == tkInteger || Kind == tkChar || Kind == tkEnumeration || Kind == tkWChar;
  }
  // The name of an enumeration value, "" when the value is out of range.
  std::string EnumName(int64_t value) const;
  // The value of an enumeration name (case-insensitive), -1 when unknown.
  int64_t EnumValue(std::string_view name) const;
};
using TTypeData = TTypeInfo;

// The value carried between a descriptor's accessors and the typed access
// functions. The alternative used is fixed by the property's kind:
// ordinal kinds, sets and Int64 -> int64_t; tkFloat -> double; tkString and
// tkLString -> std::string; tkWString -> std::u16string; tkClass -> TObject*;
// tkVariant -> Variant; tkMethod -> TMethod.
using TPropValue = std::variant<int64_t, double, std::string, std::u16string, TObject*, Variant, TMethod>;
// The alternative index of TPropValue that a kind uses (-1: not accessible).
int StorageIndexOfKind(TTypeKind kind);

using TPropGetProc = void (*)(const TPropInfo& prop, TObject* obj, TPropValue& out);
using TPropSetProc = void (*)(const TPropInfo& prop, TObject* obj, TPropValue&& value);
using TPropStoredProc = bool (*)(const TPropInfo& prop, TObject* obj);

// How a plain field holds its value, for readers that load it in place
// (TPropInfo::FieldAddr): an integer of a width and signedness (Booleans as
// unsigned bytes, enumerations as their underlying type, strong and tagged
// integers as their number), a double or a float, or a std::string (named
// string types as their std::string). None: only the accessors read it.
enum class TFieldRep : uint8_t { None, I8, U8, I16, U16, I32, U32, I64, F32, F64, Str };

constexpr int32_t NoDefault = std::numeric_limits<int32_t>::min();
constexpr int32_t NoIndex = std::numeric_limits<int32_t>::min();

// A property descriptor. Descriptors of published properties belong to their
// class object and live as long as the program; run-time descriptors (custom
// and reference properties) are made by their owners with the same layout.
struct TPropInfo {
  const TTypeInfo* PropType = nullptr;
  TPropGetProc GetProc = nullptr;  // none: the property cannot be read
  TPropSetProc SetProc = nullptr;  // none: read-only
  // Stored rule: a predicate when StoredProc is set, else the constant.
  TPropStoredProc StoredProc = nullptr;
  bool StoredConst = true;
  int32_t Index = NoIndex;      // passed to indexed accessors
  int32_t Default = NoDefault;  // ordinal default; NoDefault: none
  int16_t NameIndex = 0;        // position in the class's property list
  std::string Name;
  TClass DeclaringClass = nullptr;  // the class whose declaration this is
  // Typed accessors beside GetProc/SetProc for declared properties whose
  // storage is int64_t, double or std::string: the same getter and setter
  // without a TPropValue in between (hot paths such as the net stream use
  // them through the typed access functions). nullptr: use GetProc/SetProc.
  int64_t (*OrdGet)(const TPropInfo& prop, TObject* obj) = nullptr;
  void (*OrdSet)(const TPropInfo& prop, TObject* obj, int64_t value) = nullptr;
  double (*FloatGet)(const TPropInfo& prop, TObject* obj) = nullptr;
  void (*FloatSet)(const TPropInfo& prop, TObject* obj, double value) = nullptr;
  void (*StrGet)(const TPropInfo& prop, TObject* obj, std::string& out) = nullptr;
  void (*StrSet)(const TPropInfo& prop, TObject* obj, std::string&& value) = nullptr;
  // A string field read in place, without a copy (nullptr: not a field).
  const std::string& (*StrRef)(const TPropInfo& prop, TObject* obj) = nullptr;
  // The typed getter of an object (class) property.
  TObject* (*ObjGet)(const TPropInfo& prop, TObject* obj) = nullptr;
  // The getter / setter is a plain field: reading or writing runs no code.
  bool FieldGet = false;
  bool FieldSet = false;
  // A plain field whose value is held as FieldRep says: the address of that
  // value in obj (the field itself, or the number inside a strong integer).
  // Set only where the class is reached from TObject without a virtual
  // base, so that the value lies at the same distance from the object's
  // start in every object the descriptor serves; readers may compute that
  // distance once and load the value themselves (what OrdGet, FloatGet or
  // StrRef would answer, through the representation). nullptr: no such field.
  const void* (*FieldAddr)(TObject* obj) = nullptr;
  TFieldRep FieldRep = TFieldRep::None;
  // The setter is a plain std::string field (or a named string type's): the
  // string a reader may assign in place, as the setter would (nullptr: not
  // such a field).
  std::string* (*StrField)(TObject* obj) = nullptr;

  TTypeKind Kind() const { return PropType ? PropType->Kind : tkUnknown; }
  bool HasGetter() const { return GetProc != nullptr; }
  bool HasSetter() const { return SetProc != nullptr; }
  bool IsReadOnly() const { return SetProc == nullptr; }
  // True when the stored rule is a predicate (a method or a field), which the
  // net writer does not evaluate.
  bool StoredIsPredicate() const { return StoredProc != nullptr; }
  bool HasDefault() const { return Default != NoDefault; }
};

using TPropList = std::vector<const TPropInfo*>;

// ---------------------------------------------------------------------------
// Objects and class objects

class TObject {
 public:
  using Meta = TMetaClass;
  static constexpr const char* QvClassName() { return "TObject"; }
  static TClass ClassInfo();
  virtual TClass ClassType() const { return ClassInfo(); }
  // Drops the object's handle (objhandles.h), so that its number never
  // reaches freed memory; nothing to do while no handle was given out.
  virtual ~TObject();
  // While a script runs, the memory of an object freed on its thread is kept
  // back until the run ends (freedobjects.h): a script that still holds the
  // object is told it is gone instead of reaching another object at its
  // address.
  static void operator delete(void* p, std::size_t size) noexcept;
  static void operator delete(void* p, std::size_t size, std::align_val_t align) noexcept;
  // Allocation is the global one's; declared beside the class's own delete
  // so that the two are known to pair (the placement and no-throw forms stay
  // usable).
  static void* operator new(std::size_t size);
  static void* operator new(std::size_t size, std::align_val_t align);
  static void* operator new(std::size_t size, const std::nothrow_t& nt) noexcept;
  static void operator delete(void* p, const std::nothrow_t&) noexcept;
  static void* operator new(std::size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}

  const std::string& ClassName() const;
  bool ClassNameIs(std::string_view name) const;
  bool InheritsFrom(TClass cls) const;
};

// The class object of one class. Class-level virtual operations are virtual
// functions of a class's Meta type: a class that adds some declares
//   class Meta : public inherited::Meta { public: virtual ... };
// and its descendants override them in their own Meta. The class object of a
// class T is an instance of T::Meta (reach it with MetaOf<T>(cls)).
class TMetaClass {
 public:
  TMetaClass(const TMetaClass&) = delete;
  TMetaClass& operator=(const TMetaClass&) = delete;
  virtual ~TMetaClass();

  const std::string& ClassName() const { return FName; }
  TClass ClassParent() const { return FParent; }
  bool InheritsFrom(TClass cls) const;
  bool ClassNameIs(std::string_view name) const;  // case-insensitive
  const std::type_info& CppType() const { return *FCppType; }

  // Virtual constructors. Create() makes an instance with the parameterless
  // constructor; Create(ident) with the constructor that takes an ident. A
  // class that has no such constructor (or is abstract) raises EAbstractError
  // "Cannot create an instance of class %s".
  virtual TObject* Create() const;
  virtual TObject* Create(int32_t ident) const;
  virtual bool CanCreate() const { return false; }
  virtual bool CanCreateWithIdent() const { return false; }

  // Published properties in declaration order, ancestors first.
  const TPropList& Props() const { return FProps; }
  int PropCount() const { return int(FProps.size()); }
  // Case-insensitive lookup, nullptr when the class has no such property.
  const TPropInfo* FindProp(std::string_view name) const;

  // Used by the declaration machinery.
  void QvInitClass(const char* name, TClass parent, const std::type_info& type);
  TPropInfo& QvAddProp(std::unique_ptr<TPropInfo> prop);
  TPropInfo& QvRedeclare(std::string_view name);
  void QvFinishProps();

 protected:
  TMetaClass() = default;

 private:
  std::string FName;
  TClass FParent = nullptr;
  const std::type_info* FCppType = &typeid(void);
  std::vector<std::unique_ptr<TPropInfo>> FOwnProps;
  TPropList FProps;
  std::unordered_map<std::string, const TPropInfo*> FByName;  // upper-case keys
};

// The class object of T cast to T's Meta type (for class-level operations).
template <class T>
const typename T::Meta& MetaOf(TClass cls) {
  return dynamic_cast<const typename T::Meta&>(*cls);
}

// ---------------------------------------------------------------------------
// Type traits: how a C++ type maps to a type object and to a storage value.
//
// TTypeTraits<T> provides
//   using Storage = ...;                       (one alternative of TPropValue)
//   static const TTypeInfo* Info();
//   static Storage ToStorage(const T&);
//   static T FromStorage(const Storage&);
// Built in: bool, char, char16_t, the integer types, float, double, long double,
// std::string, std::u16string, Variant, TMethod, pointers to TObject classes,
// enumerations declared with QV_ENUM / QV_ENUM_INFO, TSet<E>, and the tagged
// types below. Further types specialise TTypeTraits (or use the helpers).

template <class T, class Enable = void>
struct TTypeTraits;

template <class T>
const TTypeInfo* TypeInfo() {
  return TTypeTraits<std::remove_cvref_t<T>>::Info();
}

// Builders of type objects (each call makes a new object; call once per type).
const TTypeInfo* MakeOrdTypeInfo(TTypeKind kind, const char* name, TOrdType ot, int64_t min, int64_t max);
const TTypeInfo* MakeInt64TypeInfo(const char* name, int64_t min, int64_t max);
const TTypeInfo* MakeFloatTypeInfo(const char* name, TFloatType ft);
const TTypeInfo* MakeSimpleTypeInfo(TTypeKind kind, const char* name);
// An enumeration from its names as written in the source ("a, b, c").
const TTypeInfo* MakeEnumTypeInfo(const char* name, const char* commaSeparatedNames);
const TTypeInfo* MakeSetTypeInfo(const char* name, const TTypeInfo* compType);
const TTypeInfo* MakeClassTypeInfo(const char* name, TClass (*classFn)());

namespace detail {
template <class T>
concept IntegralNotBool = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                          !std::is_same_v<T, char16_t>;
template <class T>
const TTypeInfo* IntegerInfo() {
  if constexpr (sizeof(T) == 8) {
    if constexpr (std::is_signed_v<T>)
      return MakeInt64TypeInfo("Int64", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    else
      return MakeInt64TypeInfo("UInt64", 0, std::numeric_limits<int64_t>::max());
  } else {
    constexpr TOrdType ot = sizeof(T) == 1 ? (std::is_signed_v<T> ? otSByte : otUByte)
                            : sizeof(T) == 2 ? (std::is_signed_v<T> ? otSWord : otUWord)
                                             : (std::is_signed_v<T> ? otSLong : otULong);
    const char* name = sizeof(T) == 1 ? (std::is_signed_v<T> ? "ShortInt" : "Byte")
                       : sizeof(T) == 2 ? (std::is_signed_v<T> ? "SmallInt" : "Word")
                                        : (std::is_signed_v<T> ? "Integer" : "Cardinal");
    return MakeOrdTypeInfo(tkInteger, name, ot, int64_t(std::numeric_limits<T>::min()),
                           int64_t(std::numeric_limits<T>::max()));
  }
}
}  // namespace detail

template <detail::IntegralNotBool T>
struct TTypeTraits<T> {
  using Storage = int64_t;
  static const TTypeInfo* Info() {
    static const TTypeInfo* t = detail::IntegerInfo<T>();
    return t;
  }
  static Storage ToStorage(T v) { return int64_t(v); }
  static T FromStorage(Storage v) { return T(v); }
};

template <>
struct TTypeTraits<bool> {
  using Storage = int64_t;
  static const TTypeInfo* Info();
  static Storage ToStorage(bool v) { return v ? 1 : 0; }
  static bool FromStorage(Storage v) { return v != 0; }
};

template <>
struct TTypeTraits<char> {
  using Storage = int64_t;
  static const TTypeInfo* Info();
  static Storage ToStorage(char v) { return int64_t(uint8_t(v)); }
  static char FromStorage(Storage v) { return char(uint8_t(v)); }
};

template <>
struct TTypeTraits<char16_t> {
  using Storage = int64_t;
  static const TTypeInfo* Info();
  static Storage ToStorage(char16_t v) { return int64_t(v); }
  static char16_t FromStorage(Storage v) { return char16_t(v); }
};

template <class T>
struct TFloatTraits {
  using Storage = double;
  static Storage ToStorage(T v) { return double(v); }
  static T FromStorage(Storage v) { return T(v); }
};
template <>
struct TTypeTraits<float> : TFloatTraits<float> {
  static const TTypeInfo* Info();
};
template <>
struct TTypeTraits<double> : TFloatTraits<double> {
  static const TTypeInfo* Info();
};
template <>
struct TTypeTraits<long double> : TFloatTraits<long double> {
  static const TTypeInfo* Info();
};

template <>
struct TTypeTraits<std::string> {
  using Storage = std::string;
  static const TTypeInfo* Info();
  static const Storage& ToStorage(const std::string& v) { return v; }
  static const std::string& FromStorage(const Storage& v) { return v; }
};

template <>
struct TTypeTraits<std::u16string> {
  using Storage = std::u16string;
  static const TTypeInfo* Info();
  static const Storage& ToStorage(const std::u16string& v) { return v; }
  static const std::u16string& FromStorage(const Storage& v) { return v; }
};

template <>
struct TTypeTraits<Variant> {
  using Storage = Variant;
  static const TTypeInfo* Info();
  static const Storage& ToStorage(const Variant& v) { return v; }
  static const Variant& FromStorage(const Storage& v) { return v; }
};

template <>
struct TTypeTraits<TMethod> {
  using Storage = TMethod;
  static const TTypeInfo* Info();
  static const Storage& ToStorage(const TMethod& v) { return v; }
  static const TMethod& FromStorage(const Storage& v) { return v; }
};

// Raised when an object of the wrong class is stored into a class property.
[[noreturn]] void RaiseInvalidClassValue(const TObject* value, const TTypeInfo* type);

template <class C>
  requires std::is_base_of_v<TObject, C>
struct TTypeTraits<C*> {
  using Storage = TObject*;
  static const TTypeInfo* Info() {
    static const TTypeInfo* t = MakeClassTypeInfo(C::QvClassName(), &C::ClassInfo);
    return t;
  }
  static Storage ToStorage(C* v) { return static_cast<TObject*>(v); }
  static C* FromStorage(Storage v) {
    if (!v) return nullptr;
    C* r = dynamic_cast<C*>(v);
    if (!r) RaiseInvalidClassValue(v, Info());
    return r;
  }
};

// Enumerations: declare with QV_ENUM (defines the enumeration and its names) or
// QV_ENUM_INFO (names for an enumeration defined elsewhere). Values are 0..n-1.
#define QV_ENUM_INFO(Name, ...)                                                         \
  inline const ::qv::TTypeInfo* QvEnumTypeInfo(Name*) {                                 \
    static const ::qv::TTypeInfo* t = ::qv::MakeEnumTypeInfo(#Name, #__VA_ARGS__);      \
    return t;                                                                           \
  }
#define QV_ENUM(Name, ...)        \
  enum Name : int { __VA_ARGS__ }; \
  QV_ENUM_INFO(Name, __VA_ARGS__)

template <class E>
  requires std::is_enum_v<E> && requires(E* p) { QvEnumTypeInfo(p); }
struct TTypeTraits<E> {
  using Storage = int64_t;
  static const TTypeInfo* Info() { return QvEnumTypeInfo(static_cast<E*>(nullptr)); }
  static Storage ToStorage(E v) { return int64_t(v); }
  static E FromStorage(Storage v) { return E(v); }
};

// A set of an enumeration (at most 32 elements, as published sets are), held
// as its bit mask: element e is bit e.
template <class E>
class TSet {
 public:
  constexpr TSet() = default;
  constexpr TSet(std::initializer_list<E> elems) {
    for (E e : elems) Include(e);
  }
  static constexpr TSet FromBits(uint32_t bits) {
    TSet s;
    s.FBits = bits;
    return s;
  }
  constexpr uint32_t Bits() const { return FBits; }
  constexpr bool Contains(E e) const { return InRange(e) && (FBits >> unsigned(e)) & 1u; }
  constexpr TSet& Include(E e) {
    if (InRange(e)) FBits |= 1u << unsigned(e);
    return *this;
  }
  constexpr TSet& Exclude(E e) {
    if (InRange(e)) FBits &= ~(1u << unsigned(e));
    return *this;
  }
  constexpr bool Empty() const { return FBits == 0; }
  constexpr TSet operator+(TSet o) const { return FromBits(FBits | o.FBits); }
  constexpr TSet operator-(TSet o) const { return FromBits(FBits & ~o.FBits); }
  constexpr TSet operator*(TSet o) const { return FromBits(FBits & o.FBits); }
  constexpr bool operator==(const TSet&) const = default;

 private:
  static constexpr bool InRange(E e) { return int64_t(e) >= 0 && int64_t(e) < 32; }
  uint32_t FBits = 0;
};

// Names a set type: QV_SET_NAME(TFontStyles, TFontStyle) declares
// `using TFontStyles = TSet<TFontStyle>` with the type name "TFontStyles".
#define QV_SET_NAME(Name, Elem)                              \
  using Name = ::qv::TSet<Elem>;                             \
  inline const char* QvSetTypeName(::qv::TSet<Elem>*) { return #Name; }

namespace detail {
std::string DefaultSetName(const TTypeInfo* elem);
}

template <class E>
struct TTypeTraits<TSet<E>> {
  using Storage = int64_t;
  static const TTypeInfo* Info() {
    static const TTypeInfo* t = [] {
      if constexpr (requires(TSet<E>* p) { QvSetTypeName(p); })
        return MakeSetTypeInfo(QvSetTypeName(static_cast<TSet<E>*>(nullptr)), TypeInfo<E>());
      else
        return MakeSetTypeInfo(detail::DefaultSetName(TypeInfo<E>()).c_str(), TypeInfo<E>());
    }();
    return t;
  }
  static Storage ToStorage(TSet<E> v) { return int64_t(v.Bits()); }
  static TSet<E> FromStorage(Storage v) { return TSet<E>::FromBits(uint32_t(v)); }
};

// ---------------------------------------------------------------------------
// Tagged types: distinct C++ types over a storage type, so that properties of
// e.g. TDateTime are told apart from plain doubles. The tag names the type:
//   struct TDateTimeTag { static constexpr const char* Name = "TDateTime"; };
// An integer tag may also give `static constexpr int64_t Min, Max`.

template <class Tag>
struct TTaggedFloat {
  double Value = 0;
  constexpr TTaggedFloat() = default;
  constexpr TTaggedFloat(double v) : Value(v) {}
  constexpr operator double() const { return Value; }
  TTaggedFloat& operator+=(double d) { Value += d; return *this; }
  TTaggedFloat& operator-=(double d) { Value -= d; return *this; }
};

template <class Tag, class Int = int32_t>
struct TTaggedInt {
  Int Value = 0;
  constexpr TTaggedInt() = default;
  constexpr TTaggedInt(Int v) : Value(v) {}
  constexpr operator Int() const { return Value; }
};

template <class Tag>
class TTaggedString : public std::string {
 public:
  using std::string::string;
  TTaggedString() = default;
  TTaggedString(const std::string& s) : std::string(s) {}
  TTaggedString(std::string&& s) : std::string(std::move(s)) {}
};

template <class Tag>
struct TTypeTraits<TTaggedFloat<Tag>> {
  using Storage = double;
  static const TTypeInfo* Info() {
    static const TTypeInfo* t = MakeFloatTypeInfo(Tag::Name, ftDouble);
    return t;
  }
  static Storage ToStorage(TTaggedFloat<Tag> v) { return v.Value; }
  static TTaggedFloat<Tag> FromStorage(Storage v) { return v; }
};

template <class Tag, class Int>
struct TTypeTraits<TTaggedInt<Tag, Int>> {
  using Storage = int64_t;
  static const TTypeInfo* Info() {
    static const TTypeInfo* t = [] {
      if constexpr (sizeof(Int) == 8) {
        return MakeInt64TypeInfo(Tag::Name, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max());
      } else {
        const TTypeInfo* base = TypeInfo<Int>();
        int64_t mn = base->MinValue, mx = base->MaxValue;
        if constexpr (requires { Tag::Min; Tag::Max; }) {
          mn = Tag::Min;
          mx = Tag::Max;
        }
        return MakeOrdTypeInfo(tkInteger, Tag::Name, base->OrdType, mn, mx);
      }
    }();
    return t;
  }
  static Storage ToStorage(TTaggedInt<Tag, Int> v) { return int64_t(v.Value); }
  static TTaggedInt<Tag, Int> FromStorage(Storage v) { return Int(v); }
};

template <class Tag>
struct TTypeTraits<TTaggedString<Tag>> {
  using Storage = std::string;
  static const TTypeInfo* Info() {
    static const TTypeInfo* t = MakeSimpleTypeInfo(tkLString, Tag::Name);
    return t;
  }
  static const Storage& ToStorage(const TTaggedString<Tag>& v) { return v; }
  static TTaggedString<Tag> FromStorage(const Storage& v) { return v; }
};

// One-line declarations of named types (at namespace scope):
//   QV_NAMED_INT(TLinkToCurrency)   -> TTaggedInt, type name "TLinkToCurrency"
//   QV_NAMED_FLOAT(TDuration)       -> TTaggedFloat
//   QV_NAMED_STRING(TShortCode)     -> TTaggedString
#define QV_NAMED_INT(T)                            \
  struct T##Tag {                                  \
    static constexpr const char* Name = #T;        \
  };                                               \
  using T = ::qv::TTaggedInt<T##Tag>;
#define QV_NAMED_FLOAT(T)                          \
  struct T##Tag {                                  \
    static constexpr const char* Name = #T;        \
  };                                               \
  using T = ::qv::TTaggedFloat<T##Tag>;
#define QV_NAMED_STRING(T)                         \
  struct T##Tag {                                  \
    static constexpr const char* Name = #T;        \
  };                                               \
  using T = ::qv::TTaggedString<T##Tag>;

// Date and time: days since 1899-12-30, the fraction is the time of day.
struct TDateTimeTag {
  static constexpr const char* Name = "TDateTime";
};
using TDateTime = TTaggedFloat<TDateTimeTag>;

// An 8-bit string holding UTF-8 rather than the process's code page.
struct UTF8StringTag {
  static constexpr const char* Name = "UTF8String";
};
using UTF8String = TTaggedString<UTF8StringTag>;

// Domain types (money, quantities, prices ...): each strong integer type has
// its own type object named after it; Int64 kind for 64-bit ones.
template <class Tag>
struct TStrongIntName;  // specialise with `static constexpr const char* Name`
#define QV_STRONG_INT_NAME(Type)                         \
  template <>                                            \
  struct TStrongIntName<Type::tag_type> {                \
    static constexpr const char* Name = #Type;           \
  };
QV_STRONG_INT_NAME(TMoney)
QV_STRONG_INT_NAME(TQuantity)
QV_STRONG_INT_NAME(TWeight)
QV_STRONG_INT_NAME(TVolume)
QV_STRONG_INT_NAME(TCoordinate)
QV_STRONG_INT_NAME(TPriceValue)
QV_STRONG_INT_NAME(TPriceValueMain)
QV_STRONG_INT_NAME(TRate)
QV_STRONG_INT_NAME(TPercent)

template <class Tag, class Rep>
struct TTypeTraits<TStrongInt<Tag, Rep>> {
  using Storage = int64_t;
  static const TTypeInfo* Info() {
    static const TTypeInfo* t = [] {
      const char* name = TStrongIntName<Tag>::Name;
      if constexpr (sizeof(Rep) == 8) {
        return MakeInt64TypeInfo(name, std::numeric_limits<Rep>::min(), std::numeric_limits<Rep>::max());
      } else {
        const TTypeInfo* base = TypeInfo<Rep>();
        return MakeOrdTypeInfo(tkInteger, name, base->OrdType, base->MinValue, base->MaxValue);
      }
    }();
    return t;
  }
  static Storage ToStorage(TStrongInt<Tag, Rep> v) { return int64_t(v.value); }
  static TStrongInt<Tag, Rep> FromStorage(Storage v) { return TStrongInt<Tag, Rep>(Rep(v)); }
};

// ---------------------------------------------------------------------------
// Typed access. Reading needs a getter, writing always goes through the
// setter. A kind mismatch or a missing accessor raises EPropertyError.

const TPropInfo* GetPropInfo(TClass cls, std::string_view name);
const TPropInfo* GetPropInfo(const TObject* obj, std::string_view name);
// Like GetPropInfo, but raises EPropertyError "Property %s does not exist".
const TPropInfo* FindPropInfo(const TObject* obj, std::string_view name);
const TPropList& GetPropList(TClass cls);
// The properties of the given kinds, in declaration order.
TPropList GetPropList(TClass cls, std::initializer_list<TTypeKind> kinds);
bool IsPublishedProp(const TObject* obj, std::string_view name);
bool PropIsType(const TObject* obj, std::string_view name, TTypeKind kind);

int64_t GetOrdProp(const TObject* obj, const TPropInfo* prop);
void SetOrdProp(TObject* obj, const TPropInfo* prop, int64_t value);
int64_t GetInt64Prop(const TObject* obj, const TPropInfo* prop);
void SetInt64Prop(TObject* obj, const TPropInfo* prop, int64_t value);
double GetFloatProp(const TObject* obj, const TPropInfo* prop);
void SetFloatProp(TObject* obj, const TPropInfo* prop, double value);
// String kinds; a wide string property is converted to and from the 8-bit code page.
std::string GetStrProp(const TObject* obj, const TPropInfo* prop);
void SetStrProp(TObject* obj, const TPropInfo* prop, const std::string& value);
std::u16string GetWideStrProp(const TObject* obj, const TPropInfo* prop);
void SetWideStrProp(TObject* obj, const TPropInfo* prop, const std::u16string& value);
// The same into a caller's buffer (no new string when its capacity suffices)
// and from a string the setter may take over.
void GetStrPropInto(const TObject* obj, const TPropInfo* prop, std::string& out);
void SetStrProp(TObject* obj, const TPropInfo* prop, std::string&& value);
TObject* GetObjectProp(const TObject* obj, const TPropInfo* prop);
void SetObjectProp(TObject* obj, const TPropInfo* prop, TObject* value);
Variant GetVariantProp(const TObject* obj, const TPropInfo* prop);
void SetVariantProp(TObject* obj, const TPropInfo* prop, const Variant& value);
TMethod GetMethodProp(const TObject* obj, const TPropInfo* prop);
void SetMethodProp(TObject* obj, const TPropInfo* prop, const TMethod& value);

// Any property as a Variant: enumerations as their names (Boolean as a
// Boolean) and sets as "[a,b]" when preferStrings, else as numbers;
// TDateTime as varDate. Objects and methods are not convertible.
Variant GetPropValue(const TObject* obj, const TPropInfo* prop, bool preferStrings = true);
void SetPropValue(TObject* obj, const TPropInfo* prop, const Variant& value);
Variant GetPropValue(const TObject* obj, std::string_view name, bool preferStrings = true);
void SetPropValue(TObject* obj, std::string_view name, const Variant& value);

// The stored rule evaluated for obj (predicate called, constant answered).
bool IsStoredProp(const TObject* obj, const TPropInfo* prop);
// True when the value is the property's default: an ordinal equal to the
// declared default (never without one), a float or Int64 0, an empty string,
// a nil object, an unassigned method, an empty variant.
bool IsDefaultPropValue(const TObject* obj, const TPropInfo* prop);

// Enumeration names: "" for a value out of range; -1 for an unknown name.
std::string GetEnumName(const TTypeInfo* type, int64_t value);
int64_t GetEnumValue(const TTypeInfo* type, std::string_view name);
// Sets as text: member names separated by ",", in brackets when asked.
std::string SetToString(const TTypeInfo* setType, int64_t value, bool brackets = false);
// Raises EPropertyConvertError "Invalid property element: %s" for an unknown name.
int64_t StringToSet(const TTypeInfo* setType, std::string_view text);

// ---------------------------------------------------------------------------
// Declaration machinery (used through the QV_ macros below).

namespace detail {

template <class F>
struct FnSig;
#define QV_FN_SIG(QUAL)                                    \
  template <class R, class... A>                           \
  struct FnSig<R(A...) QUAL> {                             \
    using Ret = R;                                         \
    using Args = std::tuple<A...>;                         \
    static constexpr size_t Arity = sizeof...(A);          \
  };
QV_FN_SIG()
QV_FN_SIG(const)
QV_FN_SIG(noexcept)
QV_FN_SIG(const noexcept)
#undef QV_FN_SIG

template <class P>
struct MemberPtr;
template <class C, class M>
struct MemberPtr<M C::*> {
  using Class = C;
  static constexpr bool IsFn = std::is_function_v<M>;
};

// The value type an accessor reads or writes.
template <auto P, bool ForSetter>
struct AccessorValue {
  using MP = MemberPtr<decltype(P)>;
  template <class M>
  struct Split;
  template <class C, class M>
  struct Split<M C::*> {
    using Type = M;
  };
  using M = typename Split<decltype(P)>::Type;
  static auto Pick() {
    if constexpr (!MP::IsFn) {
      return std::type_identity<std::remove_cv_t<M>>{};
    } else if constexpr (!ForSetter) {
      return std::type_identity<std::remove_cvref_t<typename FnSig<M>::Ret>>{};
    } else {
      using Args = typename FnSig<M>::Args;
      return std::type_identity<std::remove_cvref_t<std::tuple_element_t<FnSig<M>::Arity - 1, Args>>>{};
    }
  }
  using Type = typename decltype(Pick())::type;
  static constexpr size_t Arity() {
    if constexpr (MP::IsFn) return FnSig<M>::Arity;
    else return 0;
  }
};

template <class T, auto G>
void GetThunk(const TPropInfo& p, TObject* obj, TPropValue& out) {
  using AV = AccessorValue<G, false>;
  using V = typename AV::Type;
  T* self = static_cast<T*>(obj);
  if constexpr (!AV::MP::IsFn) out = TTypeTraits<V>::ToStorage(self->*G);
  else if constexpr (AV::Arity() == 0) out = TTypeTraits<V>::ToStorage((self->*G)());
  else out = TTypeTraits<V>::ToStorage((self->*G)(p.Index));
}

template <class T, auto S>
void SetThunk(const TPropInfo& p, TObject* obj, TPropValue&& in) {
  using AV = AccessorValue<S, true>;
  using V = typename AV::Type;
  using St = typename TTypeTraits<V>::Storage;
  T* self = static_cast<T*>(obj);
  St& v = std::get<St>(in);
  if constexpr (!AV::MP::IsFn) self->*S = TTypeTraits<V>::FromStorage(v);
  else if constexpr (AV::Arity() == 1) (self->*S)(TTypeTraits<V>::FromStorage(v));
  else (self->*S)(p.Index, TTypeTraits<V>::FromStorage(v));
}

template <class T, auto S>
bool StoredThunk(const TPropInfo& p, TObject* obj) {
  using AV = AccessorValue<S, false>;
  T* self = static_cast<T*>(obj);
  if constexpr (!AV::MP::IsFn) return bool(self->*S);
  else if constexpr (AV::Arity() == 0) return bool((self->*S)());
  else return bool((self->*S)(p.Index));
}

// Checks made once when a class object is built.
void CheckPropStorage(const TPropInfo& p, int storageIndex);

// The typed accessors of a declared property (see TPropInfo::OrdGet).
template <class T, auto G>
typename TTypeTraits<typename AccessorValue<G, false>::Type>::Storage TypedGet(const TPropInfo& p, TObject* obj) {
  using AV = AccessorValue<G, false>;
  using V = typename AV::Type;
  T* self = static_cast<T*>(obj);
  if constexpr (!AV::MP::IsFn) return TTypeTraits<V>::ToStorage(self->*G);
  else if constexpr (AV::Arity() == 0) return TTypeTraits<V>::ToStorage((self->*G)());
  else return TTypeTraits<V>::ToStorage((self->*G)(p.Index));
}

template <class T, auto G>
void StrGetThunk(const TPropInfo& p, TObject* obj, std::string& out) {
  using AV = AccessorValue<G, false>;
  T* self = static_cast<T*>(obj);
  if constexpr (!AV::MP::IsFn) out = self->*G;
  else if constexpr (AV::Arity() == 0) out = (self->*G)();
  else out = (self->*G)(p.Index);
}

template <class T, auto G>
const std::string& StrRefThunk(const TPropInfo&, TObject* obj) {
  return static_cast<T*>(obj)->*G;
}

template <class T, auto S, class St>
void TypedSet(const TPropInfo& p, TObject* obj, St value) {
  using AV = AccessorValue<S, true>;
  using V = typename AV::Type;
  T* self = static_cast<T*>(obj);
  if constexpr (!AV::MP::IsFn) self->*S = TTypeTraits<V>::FromStorage(value);
  else if constexpr (AV::Arity() == 1) (self->*S)(TTypeTraits<V>::FromStorage(value));
  else (self->*S)(p.Index, TTypeTraits<V>::FromStorage(value));
}

template <class T, auto S>
void StrSetThunk(const TPropInfo& p, TObject* obj, std::string&& value) {
  using AV = AccessorValue<S, true>;
  T* self = static_cast<T*>(obj);
  if constexpr (!AV::MP::IsFn) self->*S = std::move(value);
  else if constexpr (AV::Arity() == 1) (self->*S)(std::move(value));
  else (self->*S)(p.Index, std::move(value));
}

template <class T, auto S>
std::string* StrFieldThunk(TObject* obj) {
  return &(static_cast<T*>(obj)->*S);
}

// The representation of a field value of type V whose storage value the
// built-in traits give as a plain conversion of the bytes it holds, and the
// address of those bytes (see TPropInfo::FieldAddr).
template <size_t Size, bool Signed>
constexpr TFieldRep IntFieldRep() {
  if constexpr (Size == 1) return Signed ? TFieldRep::I8 : TFieldRep::U8;
  else if constexpr (Size == 2) return Signed ? TFieldRep::I16 : TFieldRep::U16;
  else if constexpr (Size == 4) return Signed ? TFieldRep::I32 : TFieldRep::U32;
  else if constexpr (Size == 8) return TFieldRep::I64;  // Int64 and UInt64 store the bits alike
  else return TFieldRep::None;
}
template <class V>
struct TFieldLayout {
  static constexpr TFieldRep Rep() {
    // char is stored as an unsigned byte whatever its signedness.
    if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, char>) return sizeof(V) == 1 ? TFieldRep::U8 : TFieldRep::None;
    else if constexpr (std::is_integral_v<V>) return IntFieldRep<sizeof(V), std::is_signed_v<V>>();
    else if constexpr (std::is_enum_v<V>) {
      using U = std::underlying_type_t<V>;
      return IntFieldRep<sizeof(U), std::is_signed_v<U>>();
    } else if constexpr (std::is_same_v<V, double>) return TFieldRep::F64;
    else if constexpr (std::is_same_v<V, float>) return TFieldRep::F32;
    else if constexpr (std::is_same_v<V, std::string>) return TFieldRep::Str;
    else return TFieldRep::None;
  }
  static const void* Addr(const V& v) { return &v; }
};
template <class Tag, class R>
struct TFieldLayout<TStrongInt<Tag, R>> {
  static constexpr TFieldRep Rep() { return IntFieldRep<sizeof(R), std::is_signed_v<R>>(); }
  static const void* Addr(const TStrongInt<Tag, R>& v) { return &v.value; }
};
template <class Tag, class Int>
struct TFieldLayout<TTaggedInt<Tag, Int>> {
  // A tagged char converts as the number it holds (signed where char is),
  // not as a plain char's unsigned byte.
  static constexpr TFieldRep Rep() {
    if constexpr (std::is_same_v<Int, char>) return IntFieldRep<1, std::is_signed_v<char>>();
    else return TFieldLayout<Int>::Rep();
  }
  static const void* Addr(const TTaggedInt<Tag, Int>& v) { return &v.Value; }
};
template <class Tag>
struct TFieldLayout<TTaggedFloat<Tag>> {
  static constexpr TFieldRep Rep() { return TFieldRep::F64; }
  static const void* Addr(const TTaggedFloat<Tag>& v) { return &v.Value; }
};
template <class Tag>
struct TFieldLayout<TTaggedString<Tag>> {
  static constexpr TFieldRep Rep() { return TFieldRep::Str; }
  static const void* Addr(const TTaggedString<Tag>& v) { return static_cast<const std::string*>(&v); }
};

template <class T, auto G>
const void* FieldAddrThunk(TObject* obj) {
  using V = typename AccessorValue<G, false>::Type;
  return TFieldLayout<V>::Addr(static_cast<T*>(obj)->*G);
}

// Whether a field G of T may be loaded in place: the value's type has a
// representation and the class declaring the field is not a virtual base of
// T (a static_cast down from it would be ill-formed), so that its distance
// from the TObject part is the same in every object.
template <class T, auto G>
constexpr bool FieldLoadable() {
  using MP = MemberPtr<decltype(G)>;
  if constexpr (MP::IsFn) {
    return false;
  } else {
    using V = typename AccessorValue<G, false>::Type;
    using C = typename MP::Class;
    return TFieldLayout<V>::Rep() != TFieldRep::None && requires(C* c) { static_cast<T*>(c); };
  }
}

template <class T, auto G>
void SetTypedGetter(TPropInfo& p) {
  using V = typename AccessorValue<G, false>::Type;
  using St = typename TTypeTraits<V>::Storage;
  p.FieldGet = !AccessorValue<G, false>::MP::IsFn;
  if constexpr (FieldLoadable<T, G>()) {
    p.FieldAddr = &FieldAddrThunk<T, G>;
    p.FieldRep = TFieldLayout<V>::Rep();
  }
  if constexpr (std::is_same_v<St, int64_t>) p.OrdGet = &TypedGet<T, G>;
  else if constexpr (std::is_same_v<St, double>) p.FloatGet = &TypedGet<T, G>;
  else if constexpr (std::is_same_v<St, TObject*>) p.ObjGet = &TypedGet<T, G>;
  else if constexpr (std::is_same_v<St, std::string> && std::is_same_v<V, std::string>) {
    p.StrGet = &StrGetThunk<T, G>;
    if constexpr (!AccessorValue<G, false>::MP::IsFn) p.StrRef = &StrRefThunk<T, G>;
  }
}

template <class T, auto S>
void SetTypedSetter(TPropInfo& p) {
  using V = typename AccessorValue<S, true>::Type;
  using St = typename TTypeTraits<V>::Storage;
  p.FieldSet = !AccessorValue<S, true>::MP::IsFn;
  if constexpr (std::is_same_v<St, int64_t>) p.OrdSet = &TypedSet<T, S, int64_t>;
  else if constexpr (std::is_same_v<St, double>) p.FloatSet = &TypedSet<T, S, double>;
  // Named string types (TTaggedString) too: their setter takes the moved
  // string as the generic path's copy would give it.
  else if constexpr (std::is_same_v<St, std::string> && std::is_base_of_v<std::string, V> &&
                     std::is_constructible_v<V, std::string&&>) {
    p.StrSet = &StrSetThunk<T, S>;
    if constexpr (!AccessorValue<S, true>::MP::IsFn) p.StrField = &StrFieldThunk<T, S>;
  }
}

}  // namespace detail

// Fluent settings of a declared property.
template <class T>
class TPropBuilder {
 public:
  explicit TPropBuilder(TPropInfo& p) : P(&p) {}
  TPropBuilder& Default(int32_t v) { P->Default = v; return *this; }
  TPropBuilder& NoDefault() { P->Default = ::qv::NoDefault; return *this; }
  TPropBuilder& Stored(bool v) { P->StoredProc = nullptr; P->StoredConst = v; return *this; }
  // Stored rule given by a member function (optionally taking the index) or a bool field.
  template <auto S>
  TPropBuilder& StoredBy() { P->StoredProc = &detail::StoredThunk<T, S>; return *this; }
  TPropBuilder& Index(int32_t i) { P->Index = i; return *this; }
  TPropInfo& Info() { return *P; }

 private:
  TPropInfo* P;
};

template <class T>
class TPropDeclarer {
 public:
  explicit TPropDeclarer(TMetaClass& cls) : FClass(cls) {}

  // Getter and setter: a field, or a member function (an indexed accessor
  // takes the index first: GetX(int32_t index), SetX(int32_t index, V value)).
  template <auto G, auto S>
  TPropBuilder<T> Prop(const char* name) {
    using VG = typename detail::AccessorValue<G, false>::Type;
    using VS = typename detail::AccessorValue<S, true>::Type;
    static_assert(std::is_same_v<typename TTypeTraits<VG>::Storage, typename TTypeTraits<VS>::Storage>,
                  "getter and setter of a property must share a storage type");
    auto p = NewProp<VG>(name);
    p->GetProc = &detail::GetThunk<T, G>;
    p->SetProc = &detail::SetThunk<T, S>;
    detail::SetTypedGetter<T, G>(*p);
    detail::SetTypedSetter<T, S>(*p);
    return TPropBuilder<T>(FClass.QvAddProp(std::move(p)));
  }

  template <auto G>
  TPropBuilder<T> PropRO(const char* name) {
    using VG = typename detail::AccessorValue<G, false>::Type;
    auto p = NewProp<VG>(name);
    p->GetProc = &detail::GetThunk<T, G>;
    detail::SetTypedGetter<T, G>(*p);
    return TPropBuilder<T>(FClass.QvAddProp(std::move(p)));
  }

  // Keeps an inherited property (accessors included) and lets this class
  // change its default or stored rule.
  TPropBuilder<T> Redeclare(const char* name) { return TPropBuilder<T>(FClass.QvRedeclare(name)); }

 private:
  template <class V>
  std::unique_ptr<TPropInfo> NewProp(const char* name) {
    auto p = std::make_unique<TPropInfo>();
    p->Name = name;
    p->PropType = TypeInfo<V>();
    detail::CheckPropStorage(*p, int(TPropValue(typename TTypeTraits<V>::Storage{}).index()));
    return p;
  }
  TMetaClass& FClass;
};

// Accessor procedures and whole descriptors for properties made at run time
// (custom and reference properties): G and S are fields or member functions
// of T as for QV_PROP; indexed accessors receive the descriptor's Index.
template <class T, auto G>
TPropGetProc GetterOf() {
  return &detail::GetThunk<T, G>;
}
template <class T, auto S>
TPropSetProc SetterOf() {
  return &detail::SetThunk<T, S>;
}
template <class T, auto S>
TPropStoredProc StoredOf() {
  return &detail::StoredThunk<T, S>;
}
template <class T, auto G, auto S = nullptr>
std::unique_ptr<TPropInfo> MakePropInfo(const char* name, int32_t index = NoIndex) {
  using VG = typename detail::AccessorValue<G, false>::Type;
  auto p = std::make_unique<TPropInfo>();
  p->Name = name;
  p->Index = index;
  p->PropType = TypeInfo<VG>();
  detail::CheckPropStorage(*p, int(TPropValue(typename TTypeTraits<VG>::Storage{}).index()));
  p->GetProc = GetterOf<T, G>();
  if constexpr (!std::is_null_pointer_v<decltype(S)>) {
    using VS = typename detail::AccessorValue<S, true>::Type;
    static_assert(std::is_same_v<typename TTypeTraits<VG>::Storage, typename TTypeTraits<VS>::Storage>,
                  "getter and setter of a property must share a storage type");
    p->SetProc = SetterOf<T, S>();
  }
  return p;
}

[[noreturn]] void RaiseCannotCreate(TClass cls);

// The class object of T (built on first use, thread-safe).
template <class T>
class TClassImpl final : public T::Meta {
 public:
  TClassImpl() {
    TClass parent = nullptr;
    if constexpr (!std::is_same_v<T, TObject>) {
      static_assert(std::is_same_v<typename T::ThisClass, T>, "class lacks QV_CLASS(Name, Parent)");
      parent = T::inherited::ClassInfo();
    }
    this->QvInitClass(T::QvClassName(), parent, typeid(T));
    if constexpr (requires(TPropDeclarer<T>& d) { T::QvDeclareProps(d); }) {
      TPropDeclarer<T> d(*this);
      T::QvDeclareProps(d);
    }
    this->QvFinishProps();
  }
  TObject* Create() const override {
    if constexpr (!std::is_abstract_v<T> && requires { new T(); }) return new T();
    else RaiseCannotCreate(this);
  }
  TObject* Create(int32_t ident) const override {
    if constexpr (!std::is_abstract_v<T> && requires(int32_t i) { new T(i); }) return new T(ident);
    else RaiseCannotCreate(this);
  }
  bool CanCreate() const override {
    if constexpr (!std::is_abstract_v<T> && requires { new T(); }) return true;
    else return false;
  }
  bool CanCreateWithIdent() const override {
    if constexpr (!std::is_abstract_v<T> && requires(int32_t i) { new T(i); }) return true;
    else return false;
  }
};

template <class T>
TClass ClassOf() {
  static const TClassImpl<T> cls;
  return &cls;
}

// Inside the body of every reflected class (first line):
//   class TFoo : public TPersistent {
//     QV_CLASS(TFoo, TPersistent)
//     ...
// and, in the one source file that goes with the class's header, at
// namespace scope:
//   QV_CLASS_IMPL(TFoo)
// QV_CLASS declares ClassInfo(), the ClassType() override, `inherited` and
// lets the class object reach non-public constructors and QV_PROPERTIES.
// Members that follow it are private until the next access specifier.
//
// The class object is made by QV_CLASS_IMPL alone: the class object, its
// property declarations and their accessors are then compiled once, in that
// file, and not in every file that includes the header (that was about half
// of the build's compile time). ClassInfo() stays inline and as cheap as
// before (one load once the class object exists: the look-ups compare class
// objects on their hot paths). A class that lives in one source file may
// use QV_CLASS_INLINE instead, which defines it in place (as may a test's
// fixture header; a header that declares a class with QV_CLASS and is
// included by several files of one program writes `inline QV_CLASS_IMPL`).
#define QV_CLASS_COMMON(Cls, Parent)                                        \
 public:                                                                    \
  using ThisClass = Cls;                                                    \
  using inherited = Parent;                                                 \
  static constexpr const char* QvClassName() { return #Cls; }               \
  ::qv::TClass ClassType() const override { return ClassInfo(); }           \
  template <class>                                                          \
  friend class ::qv::TClassImpl;

#define QV_CLASS(Cls, Parent)                                               \
  QV_CLASS_COMMON(Cls, Parent)                                              \
  static ::qv::TClass ClassInfo() {                                         \
    ::qv::TClass cls = qvClassObject.load(::std::memory_order_acquire);     \
    return cls ? cls : QvMakeClassObject();                                 \
  }                                                                         \
                                                                            \
 private:                                                                   \
  static ::qv::TClass QvMakeClassObject();                                  \
  static inline ::std::atomic<::qv::TClass> qvClassObject{nullptr};         \
                                                                            \
 private:

#define QV_CLASS_INLINE(Cls, Parent)                                        \
  QV_CLASS_COMMON(Cls, Parent)                                              \
  static ::qv::TClass ClassInfo() { return ::qv::ClassOf<Cls>(); }          \
                                                                            \
 private:

#define QV_CLASS_IMPL(Cls)                                                  \
  ::qv::TClass Cls::QvMakeClassObject() {                                   \
    ::qv::TClass cls = ::qv::ClassOf<Cls>();                                \
    qvClassObject.store(cls, ::std::memory_order_release);                  \
    return cls;                                                             \
  }

// The published properties, one line each, in declaration order:
//   QV_PROPERTIES {
//     QV_PROP(Width, FWidth, SetWidth).Default(0);
//     QV_PROP_RO(Count, GetCount);
//   }
#define QV_PROPERTIES \
  static void QvDeclareProps([[maybe_unused]] ::qv::TPropDeclarer<ThisClass>& qvDecl)
#define QV_PROP(Name, Getter, Setter) qvDecl.Prop<&ThisClass::Getter, &ThisClass::Setter>(#Name)
// The common case: a property read and written straight through its field
// F<Name> (QV_FIELD(Code) is QV_FIELD(Code)).
#define QV_FIELD(Name) QV_PROP(Name, F##Name, F##Name)
#define QV_PROP_RO(Name, Getter) qvDecl.PropRO<&ThisClass::Getter>(#Name)
#define QV_PROP_REDECLARE(Name) qvDecl.Redeclare(#Name)
#define QV_STORED(Fn) StoredBy<&ThisClass::Fn>()

}  // namespace qv
