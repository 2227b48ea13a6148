#pragma once
// Tagged values: the elements of variable argument lists (formatting, logs,
// coded errors), of remote-call argument and result arrays and of statement
// parameter lists; their conversions, owned copies and release.
//
// A TVarRec is a plain view: a tag and one pointer-wide payload. It owns
// nothing unless it sits in a TArrayOfConst (or was made by CopyVarRec), whose
// elements own their payloads and release them when the array goes.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "base/object/intf.h"
#include "base/object/sysutils.h"
#include "base/object/typinfo.h"
#include "base/object/variants.h"
#include "base/text/varrec.h"

namespace qv {


// Non-owning views of tagged values. A view points at the caller's data,
// which must outlive it.
TVarRec VarRecInt(int32_t v);
TVarRec VarRecBool(bool v);
TVarRec VarRecChar(char v);
TVarRec VarRecExtended(long double* v);
TVarRec VarRecShortString(const unsigned char* v);
TVarRec VarRecPointer(void* v);
TVarRec VarRecPChar(const char* v);
TVarRec VarRecObject(TObject* v);
TVarRec VarRecClass(TClassRef v);
TVarRec VarRecWideChar(char16_t v);
TVarRec VarRecPWideChar(const char16_t* v);
TVarRec VarRecAnsiString(const std::string* v);
TVarRec VarRecCurrency(int64_t* v);
TVarRec VarRecVariant(Variant* v);
TVarRec VarRecInterface(IInterface* v);
TVarRec VarRecWideString(const std::u16string* v);
TVarRec VarRecInt64(int64_t* v);


// Dynamic array of tagged values that own their payloads (made by
// CopyVarRec). Copying the array copies the payloads; destruction releases
// them.
class TArrayOfConst {
 public:
  TArrayOfConst() = default;
  TArrayOfConst(std::initializer_list<TConstArg> args);
  explicit TArrayOfConst(TOpenArray args);  // = CopyArrayOfConst
  TArrayOfConst(const TArrayOfConst& other);
  TArrayOfConst(TArrayOfConst&& other) noexcept;
  TArrayOfConst& operator=(const TArrayOfConst& other);
  TArrayOfConst& operator=(TArrayOfConst&& other) noexcept;
  ~TArrayOfConst();

  size_t size() const { return FItems.size(); }
  bool empty() const { return FItems.empty(); }
  int High() const { return static_cast<int>(FItems.size()) - 1; }
  const TVarRec& operator[](size_t i) const { return FItems[i]; }
  // Mutable access is for CopyVarRec/FreeVarRec on an element: the element's
  // payload stays owned by the array.
  TVarRec& At(size_t i) { return FItems[i]; }
  const TVarRec* begin() const { return FItems.data(); }
  const TVarRec* end() const { return FItems.data() + FItems.size(); }
  const TVarRec* data() const { return FItems.data(); }
  operator TOpenArray() const { return TOpenArray(FItems.data(), FItems.size()); }

  // New length; added elements are released integers 0, dropped ones are
  // released.
  void SetLength(size_t n);
  // Appends an owned copy of V.
  void Append(const TVarRec& v);
  // Appends an owned text that takes text's bytes as they are, without a
  // copy: for a result of megabytes.
  void AppendText(std::string text);
  // The text of element i taken out: an owned text's bytes moved (the
  // element stays, an empty text), anything else read as VarRecToStr reads
  // it; "" past the end. For a handler that hands a text of megabytes on.
  std::string TakeText(size_t i);
  // Room for n elements, so that appending them moves nothing.
  void Reserve(size_t n) { FItems.reserve(n); }

 private:
  std::vector<TVarRec> FItems;
};

using TArrayOfClass = std::vector<TClassRef>;

QV_EXCEPTION_CLASS(EVarRecException, Exception)

inline void IntfAddRef(IInterface* intf) {
  if (intf) intf->_AddRef();
}
inline void IntfRelease(IInterface* intf) {
  if (intf) intf->_Release();
}

// Floating value in the general format with 15 significant digits and a full
// stop (1.5 -> "1.5", 1e20 -> "1E20").
std::string FormatGeneralFloat(long double v);
// A number text's C-library exponent in the platform's form: "E", a sign
// only when negative, no leading zeros (1e+20 -> 1E20, 1e-05 -> 1E-5).
std::string PlatformExponentText(std::string s);
// Currency (a 64-bit integer scaled by 10000) with up to four decimals.
std::string CurrencyToText(int64_t scaled);

// Conversions of one value.
std::string VarRecToStr(const TVarRec& v);
std::u16string VarRecToWideStr(const TVarRec& v);
int64_t VarRecToInt64(const TVarRec& v);
bool VarRecToBool(const TVarRec& v);
long double VarRecToExtended(const TVarRec& v);
TClassRef VarRecClassRefValue(const TVarRec& v);
TObject* VarRecInstanceValue(const TVarRec& v);
// The result carries a counted reference (release it with IntfRelease).
IInterface* VarRecInterfaceValue(const TVarRec& v);
Variant VarRecToVariant(const TVarRec& v);

// Kinds of tagged values.
enum TVarRecKind : int {
  vrkNone = 0,
  vrkText = 1,
  vrkWideText = 2,
  vrkInteger = 3,
  vrkFloat = 4,
  vrkClass = 5,
  vrkObject = 6,
  vrkInterface = 7,
  vrkPointer = 8,
};
int VarRecKind(const TVarRec& v);
// Intf receives a counted reference when kind 7 (the caller releases it).
int DecodeVarRecAll(const TVarRec& v, std::string& text, std::u16string& wideText,
                    IInterface*& intf, TObject*& obj, TClassRef& cls, long double& flt,
                    int64_t& int64Value);
int DecodeVarRec(const TVarRec& v, std::string& text, std::u16string& wideText,
                 long double& flt, int64_t& int64Value);

// Elements of an argument list with a default.
std::string VarRecArrayStr(TOpenArray args, int index, const std::string& def);
int64_t VarRecArrayInt64(TOpenArray args, int index, int64_t def);
bool VarRecArrayBool(TOpenArray args, int index, bool def);

// Copies and release. Dst must be released or owned; it is released first.
void CopyVarRec(const TVarRec& src, TVarRec& dst);
void CopyVarRecItem(TVarRec& dst, const TVarRec& src);
// For owned values only.
void FreeVarRec(TVarRec& v);
void CopyArrayOfConst(TOpenArray args, TArrayOfConst& a);
void ClearVarRecArray(TArrayOfConst& a);
void CopyArrayOfClass(std::span<const TClassRef> classes, TArrayOfClass& a);

// Texts for logs.
std::string VarRecToText(const TVarRec& v);
std::string ArrayOfConstToText(const TArrayOfConst& a);
std::string OpenArrayToText(TOpenArray args);

// Raw and sized buffers. A sized buffer record is a little-endian signed
// 32-bit Size (counting its own 4 bytes) followed by the data; its capacity
// (full length in bytes) is known to both sides.
std::string BufToStr(const void* p, int len);
void StrToBuf(void* p, int size, const std::string& s);
// Both stop with an assertion failure when capacity is 4 or less (negative
// included); a Size above the capacity is lowered to it.
void InitSizedBuffer(void* buf, int requested, int capacity);
std::string SizedBufferToStr(void* buf, int capacity);

}  // namespace qv
