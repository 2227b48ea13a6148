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
#include <vector>

namespace qv {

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

}  // namespace qv
