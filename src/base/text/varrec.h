#pragma once
// The tagged value itself (TVarRec), argument lists (TOpenArray) and one
// argument given as a C++ value (TConstArg), without the object model: what a
// module needs to pass arguments to formatting, logs and coded errors.
// Conversions, owned arrays and copies are in varrecut.h.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv {

namespace platform {
class TSecret;
}
class TObject;
class TMetaClass;
class Variant;
class IInterface;
using TClass = const TMetaClass*;

using TClassRef = TClass;  // a class reference of the object model

enum TVarRecTag : uint8_t {
  vtInteger = 0,
  vtBoolean = 1,
  vtChar = 2,
  vtExtended = 3,
  vtString = 4,  // short string: length byte then characters
  vtPointer = 5,
  vtPChar = 6,
  vtObject = 7,
  vtClass = 8,
  vtWideChar = 9,
  vtPWideChar = 10,
  vtAnsiString = 11,
  vtCurrency = 12,
  vtVariant = 13,
  vtInterface = 14,
  vtWideString = 15,
  vtInt64 = 16,
};

struct TVarRec {
  uint8_t VType = vtInteger;
  union {
    int32_t VInteger;
    bool VBoolean;
    char VChar;
    long double* VExtended;
    const unsigned char* VString;
    void* VPointer;
    const char* VPChar;
    TObject* VObject;
    TClassRef VClass;
    char16_t VWideChar;
    const char16_t* VPWideChar;
    const std::string* VAnsiString;  // nil reads as the empty text
    int64_t* VCurrency;
    Variant* VVariant;
    IInterface* VInterface;
    const std::u16string* VWideString;  // nil reads as the empty text
    int64_t* VInt64;
    uintptr_t VWord;  // the payload as one machine word
  };
  TVarRec() : VWord(0) {}
};
static_assert(sizeof(void*) == sizeof(uintptr_t));

// An argument list ("open array"): Args with its last index High = size() - 1.
using TOpenArray = std::span<const TVarRec>;

// One argument given as a C++ value; used to build owned argument lists:
//   TArrayOfConst args{7, "abc", 1.5};
// Integers of 32 bits become tag 0, wider ones tag 16, floating values tag 3,
// texts tag 11, bool tag 1, char tag 2.
class TConstArg {
 public:
  TConstArg(int v);
  TConstArg(unsigned v);
  TConstArg(long v);
  TConstArg(unsigned long v);
  TConstArg(long long v);
  TConstArg(unsigned long long v);
  TConstArg(bool v);
  TConstArg(char v);
  TConstArg(double v);
  TConstArg(long double v);
  TConstArg(const char* v);
  TConstArg(const std::string& v);
  TConstArg(std::string_view v);
  // A secret formats as its mask (platform::kSecretMask), never as its bytes.
  TConstArg(const platform::TSecret& v);
  TConstArg(const Variant& v);
  TConstArg(TObject* v);
  TConstArg(IInterface* v);
  TConstArg(void* v);
  TConstArg(std::nullptr_t);
  TConstArg(const TVarRec& v);  // deep copy of a view (CopyVarRec rules)
  ~TConstArg();
  TConstArg(const TConstArg&) = delete;
  TConstArg& operator=(const TConstArg&) = delete;
  const TVarRec& Rec() const { return FRec; }

 private:
  TVarRec FRec;  // owned
};

// Views of the values of an initializer list of arguments (valid while the
// list lives).
inline std::vector<TVarRec> VarRecViews(std::initializer_list<TConstArg> args) {
  std::vector<TVarRec> v;
  v.reserve(args.size());
  for (const TConstArg& a : args) v.push_back(a.Rec());
  return v;
}

// ---- One visitor over the tags ------------------------------------------------
//
// VisitVarRec(v, f) calls f with the value of v as one type per tag, so that
// code over tagged values names the tags it handles and leaves the rest to a
// catch-all overload instead of repeating the switch:
//
//   std::string s = VisitVarRec(v, overloaded{
//       [](vr::AnsiString a) { return std::string(a.Value); },
//       [](vr::Integer i) { return std::to_string(i.Value); },
//       [](auto) -> std::string { throw ...; }});
//
// Values held by pointer are read with the nil rules of the tags: a nil text
// reads as the empty text, a nil number as 0. Variants, objects, classes,
// interfaces and pointers are handed over as they are (nil included). Every
// overload answers the type that f answers for vr::Integer.
namespace vr {
struct Integer { int32_t Value; };
struct Boolean { bool Value; };
struct Char { char Value; };
struct Extended { long double Value; };
struct ShortString { std::string_view Value; };
struct Pointer { void* Value; };
struct PChar { std::string_view Value; };
struct Object { TObject* Value; };
struct Class { TClassRef Value; };
struct WideChar { char16_t Value; };
struct PWideChar { std::u16string_view Value; };
struct AnsiString { std::string_view Value; };
struct Currency { int64_t Scaled; };  // the value times 10000
struct VariantRef { const Variant* Value; };
struct Interface { IInterface* Value; };
struct WideString { std::u16string_view Value; };
struct Int64 { int64_t Value; };
struct Unknown { uint8_t Tag; };  // a tag outside the list
}  // namespace vr

template <class... Fs>
struct overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
overloaded(Fs...) -> overloaded<Fs...>;

template <class F>
auto VisitVarRec(const TVarRec& v, F&& f) -> std::invoke_result_t<F&, vr::Integer> {
  using R = std::invoke_result_t<F&, vr::Integer>;
  switch (v.VType) {
    case vtInteger: return static_cast<R>(f(vr::Integer{v.VInteger}));
    case vtBoolean: return static_cast<R>(f(vr::Boolean{v.VBoolean}));
    case vtChar: return static_cast<R>(f(vr::Char{v.VChar}));
    case vtExtended: return static_cast<R>(f(vr::Extended{v.VExtended ? *v.VExtended : 0.0L}));
    case vtString:
      return static_cast<R>(f(vr::ShortString{
          v.VString ? std::string_view(reinterpret_cast<const char*>(v.VString) + 1, v.VString[0])
                    : std::string_view()}));
    case vtPointer: return static_cast<R>(f(vr::Pointer{v.VPointer}));
    case vtPChar: return static_cast<R>(f(vr::PChar{v.VPChar ? std::string_view(v.VPChar) : std::string_view()}));
    case vtObject: return static_cast<R>(f(vr::Object{v.VObject}));
    case vtClass: return static_cast<R>(f(vr::Class{v.VClass}));
    case vtWideChar: return static_cast<R>(f(vr::WideChar{v.VWideChar}));
    case vtPWideChar:
      return static_cast<R>(
          f(vr::PWideChar{v.VPWideChar ? std::u16string_view(v.VPWideChar) : std::u16string_view()}));
    case vtAnsiString:
      return static_cast<R>(
          f(vr::AnsiString{v.VAnsiString ? std::string_view(*v.VAnsiString) : std::string_view()}));
    case vtCurrency: return static_cast<R>(f(vr::Currency{v.VCurrency ? *v.VCurrency : 0}));
    case vtVariant: return static_cast<R>(f(vr::VariantRef{v.VVariant}));
    case vtInterface: return static_cast<R>(f(vr::Interface{v.VInterface}));
    case vtWideString:
      return static_cast<R>(
          f(vr::WideString{v.VWideString ? std::u16string_view(*v.VWideString) : std::u16string_view()}));
    case vtInt64: return static_cast<R>(f(vr::Int64{v.VInt64 ? *v.VInt64 : 0}));
    default: return static_cast<R>(f(vr::Unknown{v.VType}));
  }
}

}  // namespace qv
