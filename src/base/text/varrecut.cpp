/*
 * Builds, copies, releases and reads tagged argument values, and turns them into text. A value
 * given as a C++ type becomes one owned record in TConstArg; TArrayOfConst takes deep copies of
 * such records through CopyVarRec, and FreeVarRec gives the payloads back. The VarRecXxx view
 * functions instead borrow what they point to. Readers go through VisitVarRec or the coarser kind
 * from VarRecKind and throw EVarRecException for tags they do not accept. Tag and payload must
 * stay in step, because the tag alone decides how a payload is read and released.
 */
#include "base/text/varrecut.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/object/assertion.h"
#include "base/object/floattext.h"
#include "platform/secret.h"

namespace qv {

namespace {

const char* const kModule = "STANDART/VarRecUt";

// Being noreturn, it can end a lambda that must answer a value. A Boolean read as an integer gives
// "1 is illegal variant type for integer".
[[noreturn]] void IllegalTag(const TVarRec& v, const char* what) {
  throw EVarRecException(std::to_string(v.VType) + " is illegal variant type for " + what);
}

// Pads to eight upper-case digits but does not cut longer words: 255 gives 000000FF, while a
// 64-bit address may take up to sixteen digits.
std::string HexWord(uintptr_t w) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%08" PRIXPTR, w);
  return buf;
}

std::string ClassNameOf(TClassRef cls) { return cls ? cls->ClassName() : std::string("nil"); }

// Assembled byte by byte, so the result depends neither on the byte order of the machine nor on
// the alignment of p.
int32_t GetLE32(const void* p) {
  const auto* b = static_cast<const unsigned char*>(p);
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                              uint32_t(b[3]) << 24);
}

void PutLE32(void* p, int32_t v) {
  auto* b = static_cast<unsigned char*>(p);
  uint32_t u = static_cast<uint32_t>(v);
  b[0] = u & 0xFF;
  b[1] = (u >> 8) & 0xFF;
  b[2] = (u >> 16) & 0xFF;
  b[3] = (u >> 24) & 0xFF;
}

}  // namespace

// Example: -12500 splits into 1 and 2500, the trailing zeros go, and the result is -1.25. The
// decimal point is fixed and does not follow format settings.
std::string CurrencyToText(int64_t scaled) {
  // Exact: the integer part and up to four decimals without trailing zeros.
  bool neg = scaled < 0;
  // Negated as unsigned, since the lowest int64_t has no positive counterpart and a signed
  // negation would overflow.
  uint64_t mag = neg ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
  std::string s = std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac != 0) {
    char buf[8];
    // The padding to four digits keeps the leading zeros of the fraction: 500 must become 0500 and
    // then .05, not .5.
    std::snprintf(buf, sizeof buf, "%04u", unsigned(frac));
    std::string f(buf);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return neg ? "-" + s : s;
}

std::string FormatGeneralFloat(long double v) {
  return PlatformExponentText(FloatToCText(v, 'g', 15));
}

// Rewrites a C exponent to a capital E without plus sign or leading zeros: 1.5e-05 becomes 1.5E-5
// and 1e+20 becomes 1E20. At least one exponent digit stays, and a text without an exponent comes
// back unchanged.
std::string PlatformExponentText(std::string s) {
  auto e = s.find_first_of("eE");
  if (e == std::string::npos) return s;
  std::string mant = s.substr(0, e);
  std::string exp = s.substr(e + 1);
  bool neg = !exp.empty() && exp[0] == '-';
  if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
  while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
  return mant + "E" + (neg ? "-" : "") + exp;
}

// --- views ------------------------------------------------------------------

#define QV_VIEW(fn, tag, field, type) \
  TVarRec fn(type v) {                \
    TVarRec r;                        \
    r.VType = tag;                    \
    r.field = v;                      \
    return r;                         \
  }
// Views copy the given value or pointer and own nothing. What a pointer refers to must outlive the
// view, and a view must not reach FreeVarRec, which would delete a borrowed number or text.
QV_VIEW(VarRecInt, vtInteger, VInteger, int32_t)
QV_VIEW(VarRecBool, vtBoolean, VBoolean, bool)
QV_VIEW(VarRecChar, vtChar, VChar, char)
QV_VIEW(VarRecExtended, vtExtended, VExtended, long double*)
QV_VIEW(VarRecShortString, vtString, VString, const unsigned char*)
QV_VIEW(VarRecPointer, vtPointer, VPointer, void*)
QV_VIEW(VarRecPChar, vtPChar, VPChar, const char*)
QV_VIEW(VarRecObject, vtObject, VObject, TObject*)
QV_VIEW(VarRecClass, vtClass, VClass, TClassRef)
QV_VIEW(VarRecWideChar, vtWideChar, VWideChar, char16_t)
QV_VIEW(VarRecPWideChar, vtPWideChar, VPWideChar, const char16_t*)
QV_VIEW(VarRecAnsiString, vtAnsiString, VAnsiString, const std::string*)
QV_VIEW(VarRecCurrency, vtCurrency, VCurrency, int64_t*)
QV_VIEW(VarRecVariant, vtVariant, VVariant, Variant*)
QV_VIEW(VarRecInterface, vtInterface, VInterface, IInterface*)
QV_VIEW(VarRecWideString, vtWideString, VWideString, const std::u16string*)
QV_VIEW(VarRecInt64, vtInt64, VInt64, int64_t*)
#undef QV_VIEW

// --- owned single arguments -------------------------------------------------

namespace {
// The Owned helpers allocate with new to match the delete that FreeVarRec picks by tag; a record
// made here must end there exactly once.
TVarRec OwnedInt64(int64_t v) {
  TVarRec r;
  r.VType = vtInt64;
  r.VInt64 = new int64_t(v);
  return r;
}
TVarRec OwnedText(std::string s) {
  TVarRec r;
  r.VType = vtAnsiString;
  r.VAnsiString = new std::string(std::move(s));
  return r;
}
TVarRec OwnedFloat(long double v) {
  TVarRec r;
  r.VType = vtExtended;
  r.VExtended = new long double(v);
  return r;
}
}  // namespace

TConstArg::TConstArg(int v) : FRec(VarRecInt(v)) {}
// Values up to 2147483647 keep the 32-bit tag; 2147483648 and above move to vtInt64, so that they
// do not turn negative.
TConstArg::TConstArg(unsigned v)
    : FRec(v <= uint32_t(INT32_MAX) ? VarRecInt(int32_t(v)) : OwnedInt64(v)) {}
// The long overloads use vtInt64 even for small values, so the tag does not depend on how wide
// long is on the platform.
TConstArg::TConstArg(long v) : FRec(OwnedInt64(v)) {}
TConstArg::TConstArg(unsigned long v) : FRec(OwnedInt64(static_cast<int64_t>(v))) {}
TConstArg::TConstArg(long long v) : FRec(OwnedInt64(v)) {}
TConstArg::TConstArg(unsigned long long v) : FRec(OwnedInt64(static_cast<int64_t>(v))) {}
TConstArg::TConstArg(bool v) : FRec(VarRecBool(v)) {}
TConstArg::TConstArg(char v) : FRec(VarRecChar(v)) {}
TConstArg::TConstArg(double v) : FRec(OwnedFloat(v)) {}
TConstArg::TConstArg(long double v) : FRec(OwnedFloat(v)) {}
// A null pointer is stored as an owned empty text, because constructing std::string from null is
// not allowed.
TConstArg::TConstArg(const char* v) : FRec(OwnedText(v ? std::string(v) : std::string())) {}
TConstArg::TConstArg(const std::string& v) : FRec(OwnedText(v)) {}
TConstArg::TConstArg(std::string_view v) : FRec(OwnedText(std::string(v))) {}
TConstArg::TConstArg(const platform::TSecret&) : FRec(OwnedText(platform::kSecretMask)) {}
TConstArg::TConstArg(const Variant& v) {
  FRec.VType = vtVariant;
  FRec.VVariant = new Variant(v);
}
// The object is neither copied nor owned; it must live as long as this argument and the copies
// made of it are used.
TConstArg::TConstArg(TObject* v) : FRec(VarRecObject(v)) {}
// The reference taken here is the one the destructor returns through FreeVarRec.
TConstArg::TConstArg(IInterface* v) : FRec(VarRecInterface(v)) { IntfAddRef(v); }
TConstArg::TConstArg(void* v) : FRec(VarRecPointer(v)) {}
// A null literal is tagged as a pointer, the form that the class, instance and interface readers
// accept as nil.
TConstArg::TConstArg(std::nullptr_t) : FRec(VarRecPointer(nullptr)) {}
// FRec starts as the integer 0, so the release of the destination inside CopyVarRec has nothing to
// free.
TConstArg::TConstArg(const TVarRec& v) { CopyVarRec(v, FRec); }
TConstArg::~TConstArg() { FreeVarRec(FRec); }

// --- TArrayOfConst ------------------------------------------------------------

TArrayOfConst::TArrayOfConst(std::initializer_list<TConstArg> args) {
  // The arguments die with the initializer list, so every record is copied deeply rather than
  // taken over.
  FItems.reserve(args.size());
  for (const TConstArg& a : args) Append(a.Rec());
}

TArrayOfConst::TArrayOfConst(TOpenArray args) { CopyArrayOfConst(args, *this); }

TArrayOfConst::TArrayOfConst(const TArrayOfConst& other) {
  FItems.reserve(other.size());
  for (const TVarRec& v : other) Append(v);
}

// Records hold raw pointers without a destructor of their own. The source must end up empty, or
// both arrays would release the same payloads.
TArrayOfConst::TArrayOfConst(TArrayOfConst&& other) noexcept : FItems(std::move(other.FItems)) {
  other.FItems.clear();
}

TArrayOfConst& TArrayOfConst::operator=(const TArrayOfConst& other) {
  if (this != &other) {
    // The copy is finished before the old content is touched, so an exception while copying leaves
    // this array as it was.
    TArrayOfConst copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TArrayOfConst& TArrayOfConst::operator=(TArrayOfConst&& other) noexcept {
  if (this != &other) {
    // Assigning the vector would only drop the records, so their payloads have to be released
    // first.
    ClearVarRecArray(*this);
    FItems = std::move(other.FItems);
    other.FItems.clear();
  }
  return *this;
}

TArrayOfConst::~TArrayOfConst() { ClearVarRecArray(*this); }

// Shrinking releases payloads from the back; growing adds records that read as the integer 0.
void TArrayOfConst::SetLength(size_t n) {
  while (FItems.size() > n) {
    FreeVarRec(FItems.back());
    FItems.pop_back();
  }
  FItems.resize(n);
}

// The slot comes first: if growing the vector fails, no string has been allocated that nobody
// would own.
void TArrayOfConst::AppendText(std::string text) {
  FItems.emplace_back();  // a released integer until the text is in place
  FItems.back() = OwnedText(std::move(text));
}

// Moves an owned text out without copying. The record keeps its string object, which is still
// released later, but its content must no longer be relied on. Other tags go through VarRecToStr
// and may throw; an index past the end gives an empty text.
std::string TArrayOfConst::TakeText(size_t i) {
  if (i >= FItems.size()) return {};
  TVarRec& v = FItems[i];
  // The array made the text and owns it: nobody else sees it as const.
  if (v.VType == vtAnsiString && v.VAnsiString) return std::move(*const_cast<std::string*>(v.VAnsiString));
  return VarRecToStr(v);
}

// v must not be an element of this same array, since adding the slot may relocate the records it
// refers to.
void TArrayOfConst::Append(const TVarRec& v) {
  FItems.emplace_back();
  try {
    CopyVarRec(v, FItems.back());
  } catch (...) {
    // The new slot owns nothing when the copy fails, so dropping it restores the former length
    // without a release.
    FItems.pop_back();
    throw;
  }
}

// --- conversions ----------------------------------------------------------------

std::string VarRecToStr(const TVarRec& v) {
  // Numbers and Booleans are refused here, not formatted; VarRecToText is the function that
  // renders them.
  return VisitVarRec(v, overloaded{
      [](vr::Char c) { return std::string(1, c.Value); },
      [](vr::ShortString t) { return std::string(t.Value); },
      [](vr::PChar t) { return std::string(t.Value); },
      [](vr::AnsiString t) { return std::string(t.Value); },
      [](vr::VariantRef var) { return var.Value ? var.Value->AsString() : std::string(); },
      [](auto) -> std::string { throw EVarRecException("illegal type for string"); }});
}

std::u16string VarRecToWideStr(const TVarRec&) { return u"Not Implemented now"; }

int64_t VarRecToInt64(const TVarRec& v) {
  // VisitVarRec takes its result type from the vr::Integer overload. Without the explicit int64_t
  // there, wide values would be narrowed to 32 bits, and 4294967296 would read as 0.
  return VisitVarRec(v, overloaded{
      [](vr::Integer i) -> int64_t { return i.Value; },
      [](vr::Int64 i) { return i.Value; },
      [&](auto) -> int64_t { IllegalTag(v, "integer"); }});
}

bool VarRecToBool(const TVarRec& v) {
  return VisitVarRec(v, overloaded{
      [](vr::Integer i) { return i.Value != 0; },
      [](vr::Int64 i) { return i.Value != 0; },
      [](vr::Boolean b) { return b.Value; },
      [&](auto) -> bool { IllegalTag(v, "boolean"); }});
}

long double VarRecToExtended(const TVarRec& v) {
  // Integers are not widened: an argument given as 1 instead of 1.0 throws here.
  if (v.VType != vtExtended) IllegalTag(v, "extended");
  return v.VExtended ? *v.VExtended : 0.0L;
}

TClassRef VarRecClassRefValue(const TVarRec& v) {
  return VisitVarRec(v, overloaded{
      [](vr::Pointer p) -> TClassRef {
        // An untyped pointer carries no proof of what it points to, so only nil is taken from it.
        if (p.Value) throw EVarRecException("VarRecClassRefValue: only null pointers acceptable");
        return nullptr;
      },
      [](vr::Object o) -> TClassRef { return o.Value ? o.Value->ClassType() : nullptr; },
      [](vr::Class c) { return c.Value; },
      [&](auto) -> TClassRef { IllegalTag(v, "class"); }});
}

TObject* VarRecInstanceValue(const TVarRec& v) {
  return VisitVarRec(v, overloaded{
      [](vr::Pointer p) -> TObject* {
        if (p.Value) throw EVarRecException("VarRecInstanceValue: only null pointers acceptable");
        return nullptr;
      },
      [](vr::Object o) { return o.Value; },
      [&](auto) -> TObject* { IllegalTag(v, "instance"); }});
}

// Answers with a reference added, which the caller must release. An object that does not implement
// the interface gives nil, not an exception.
IInterface* VarRecInterfaceValue(const TVarRec& v) {
  IInterface* r = VisitVarRec(v, overloaded{
      [](vr::Pointer p) -> IInterface* {
        if (p.Value) throw EVarRecException("VarRecInterfaceValue: only null pointers acceptable");
        return nullptr;
      },
      [](vr::Object o) { return dynamic_cast<IInterface*>(o.Value); },
      [](vr::Interface i) { return i.Value; },
      [&](auto) -> IInterface* { IllegalTag(v, "interface"); }});
  IntfAddRef(r);
  return r;
}

Variant VarRecToVariant(const TVarRec& v) {
  // Extended values pass through double, so precision beyond that of double is lost.
  return VisitVarRec(v, overloaded{
      [](vr::Extended e) { return Variant(static_cast<double>(e.Value)); },
      [](vr::ShortString t) { return Variant(std::string(t.Value)); },
      [](vr::AnsiString t) { return Variant(std::string(t.Value)); },
      // The character code as a small integer.
      [](vr::WideChar c) { return Variant::OfInt(varSmallint, uint16_t(c.Value)); },
      [](vr::Currency c) { return Variant::CurrencyScaled(c.Scaled); },
      [](vr::VariantRef var) { return var.Value ? *var.Value : Variant(); },
      [](vr::WideString t) { return Variant(std::u16string(t.Value)); },
      [](vr::Int64 i) { return Variant(i.Value); },
      // Integers, Booleans, characters, pointers, zero-terminated texts,
      // objects and classes have no variant form here; nor have interfaces,
      // which the program's variants do not carry.
      [](auto) -> Variant { throw EVarRecException("not implemented."); }});
}

// --- kinds ----------------------------------------------------------------------

int VarRecKind(const TVarRec& v) {
  // Boolean, character, currency and variant tags fall to vrkNone, as do unknown tags;
  // VarRecToText handles them in a second step.
  switch (v.VType) {
    case vtString:
    case vtPChar:
    case vtAnsiString:
      return vrkText;
    case vtWideChar:
    case vtPWideChar:
    case vtWideString:
      return vrkWideText;
    case vtInteger:
    case vtInt64:
      return vrkInteger;
    case vtExtended:
      return vrkFloat;
    case vtClass:
      return vrkClass;
    case vtObject:
      return vrkObject;
    case vtInterface:
      return vrkInterface;
    case vtPointer:
      return vrkPointer;
    default:
      return vrkNone;
  }
}

// Writes only the output that belongs to the returned kind and leaves the others as the caller set
// them; for vrkPointer and vrkNone nothing is written. An interface arrives with a reference the
// caller must release.
int DecodeVarRecAll(const TVarRec& v, std::string& text, std::u16string& wideText,
                    IInterface*& intf, TObject*& obj, TClassRef& cls, long double& flt,
                    int64_t& int64Value) {
  int kind = VarRecKind(v);
  switch (kind) {
    case vrkText:
      text = VarRecToStr(v);
      break;
    case vrkWideText:
      wideText = VarRecToWideStr(v);
      break;
    case vrkInteger:
      int64Value = VarRecToInt64(v);
      break;
    case vrkFloat:
      flt = VarRecToExtended(v);
      break;
    case vrkClass:
      cls = VarRecClassRefValue(v);
      break;
    case vrkObject:
      obj = VarRecInstanceValue(v);
      break;
    case vrkInterface:
      intf = VarRecInterfaceValue(v);
      break;
    default:
      break;
  }
  return kind;
}

int DecodeVarRec(const TVarRec& v, std::string& text, std::u16string& wideText, long double& flt,
                 int64_t& int64Value) {
  IInterface* intf = nullptr;
  TObject* obj = nullptr;
  TClassRef cls = nullptr;
  int kind = DecodeVarRecAll(v, text, wideText, intf, obj, cls, flt, int64Value);
  // The kind is still reported for interfaces, but the caller gets no pointer, so the reference
  // taken while decoding is returned here.
  IntfRelease(intf);
  return kind;
}

// --- argument lists with defaults ---------------------------------------------

namespace {
bool InRange(TOpenArray args, int index) {
  return index >= 0 && static_cast<size_t>(index) < args.size();
}
}  // namespace

// The default stands in for a missing argument and also for a tag without a text, such as an
// integer, which VarRecToStr would refuse with an exception.
std::string VarRecArrayStr(TOpenArray args, int index, const std::string& def) {
  if (!InRange(args, index)) return def;
  switch (args[index].VType) {
    case vtChar:
    case vtString:
    case vtPChar:
    case vtAnsiString:
    case vtVariant:
      return VarRecToStr(args[index]);
    default:
      return def;
  }
}

int64_t VarRecArrayInt64(TOpenArray args, int index, int64_t def) {
  if (!InRange(args, index)) return def;
  uint8_t t = args[index].VType;
  return (t == vtInteger || t == vtInt64) ? VarRecToInt64(args[index]) : def;
}

bool VarRecArrayBool(TOpenArray args, int index, bool def) {
  // Here the default covers just a missing argument. One that is present with an unsuitable tag,
  // such as a text, throws from VarRecToBool.
  if (!InRange(args, index)) return def;
  return VarRecToBool(args[index]);
}

// --- copies and release ---------------------------------------------------------

void FreeVarRec(TVarRec& v) {
  // Must be given owned records only. Numbers, short strings and variants turn into the integer 0;
  // long texts and interfaces keep their tag with a nil payload, and a nil text reads as empty.
  switch (v.VType) {
    case vtExtended:
      delete v.VExtended;
      v.VType = vtInteger;
      v.VWord = 0;
      break;
    case vtString:
      // The array form of delete matches the byte block that CopyVarRec allocates for short
      // strings.
      delete[] v.VString;
      v.VType = vtInteger;
      v.VWord = 0;
      break;
    case vtCurrency:
      delete v.VCurrency;
      v.VType = vtInteger;
      v.VWord = 0;
      break;
    case vtInt64:
      delete v.VInt64;
      v.VType = vtInteger;
      v.VWord = 0;
      break;
    case vtVariant:
      delete v.VVariant;
      v.VType = vtInteger;
      v.VWord = 0;
      break;
    case vtAnsiString:
      delete v.VAnsiString;
      v.VAnsiString = nullptr;
      break;
    case vtWideString:
      delete v.VWideString;
      v.VWideString = nullptr;
      break;
    case vtInterface:
      IntfRelease(v.VInterface);
      v.VInterface = nullptr;
      break;
    // Objects, classes, untyped pointers and PChar texts are not owned by a record, so they are
    // left untouched.
    default:
      break;
  }
}

// Makes dst an owned copy of src. As the old content of dst is released, dst must be a fresh or
// owned record, not a view.
void CopyVarRec(const TVarRec& src, TVarRec& dst) {
  if (&src == &dst) return;  // an owned value copied onto itself stays as it is
  // Wide tags are the exception to keeping dst: it is released before the throw.
  if (src.VType == vtWideChar || src.VType == vtPWideChar || src.VType == vtWideString) {
    FreeVarRec(dst);
    throw EVarRecException("not implemented.");
  }
  // The copy is made before Dst is released, so that a failed allocation
  // leaves Dst as it was.
  TVarRec r;
  r.VType = src.VType;
  switch (src.VType) {
    case vtExtended:
      r.VExtended = new long double(src.VExtended ? *src.VExtended : 0.0L);
      break;
    case vtString: {
      unsigned len = src.VString ? src.VString[0] : 0;
      // One byte more than the characters, for the length in front: "abc" takes four bytes, 3
      // followed by the letters. No zero is added.
      auto* block = new unsigned char[len + 1];
      block[0] = static_cast<unsigned char>(len);
      if (len) std::memcpy(block + 1, src.VString + 1, len);
      r.VString = block;
      break;
    }
    // Changes the tag because FreeVarRec does not free a PChar; as an owned text the copy outlives
    // the caller's buffer and is released properly.
    case vtPChar:
      r.VType = vtAnsiString;
      r.VAnsiString = new std::string(src.VPChar ? src.VPChar : "");
      break;
    case vtAnsiString:
      r.VAnsiString = src.VAnsiString ? new std::string(*src.VAnsiString) : nullptr;
      break;
    case vtCurrency:
      r.VCurrency = new int64_t(src.VCurrency ? *src.VCurrency : 0);
      break;
    case vtInt64:
      r.VInt64 = new int64_t(src.VInt64 ? *src.VInt64 : 0);
      break;
    case vtVariant:
      r.VVariant = new Variant(src.VVariant ? *src.VVariant : Variant());
      break;
    case vtInterface:
      r.VInterface = src.VInterface;
      // Added before dst is released: if dst holds the last reference to the same interface,
      // releasing first would destroy it.
      IntfAddRef(r.VInterface);
      break;
    default:
      // The payload is copied as a word, so objects, classes and pointers are shared with src, not
      // duplicated.
      r.VWord = src.VWord;
      break;
  }
  FreeVarRec(dst);
  dst = r;
}

void CopyVarRecItem(TVarRec& dst, const TVarRec& src) { CopyVarRec(src, dst); }

void CopyArrayOfConst(TOpenArray args, TArrayOfConst& a) {
  // Built aside, so args may be a view of a itself, and a failing copy leaves a unchanged.
  TArrayOfConst r;
  for (const TVarRec& v : args) r.Append(v);
  a = std::move(r);
}

void ClearVarRecArray(TArrayOfConst& a) {
  // Releases from first to last, whereas SetLength alone would go from the back; it then drops
  // records that own nothing any more.
  for (size_t i = 0; i < a.size(); ++i) FreeVarRec(a.At(i));
  a.SetLength(0);
}

void CopyArrayOfClass(std::span<const TClassRef> classes, TArrayOfClass& a) {
  a.assign(classes.begin(), classes.end());
}

// --- texts for logs ----------------------------------------------------------------

std::string VarRecToText(const TVarRec& v) {
  switch (VarRecKind(v)) {
    case vrkText:
      return VarRecToStr(v);
    case vrkWideText:
      return "Not Implemented now";
    case vrkInteger:
      return std::to_string(VarRecToInt64(v));
    case vrkFloat:
      return FormatGeneralFloat(VarRecToExtended(v));
    case vrkClass:
      return ClassNameOf(v.VClass);
    case vrkObject:
      // The nil test avoids asking a missing object for its class; a nil object reads as "nil
      // instance 00000000".
      return ClassNameOf(v.VObject ? VarRecClassRefValue(v) : nullptr) + " instance " +
             HexWord(reinterpret_cast<uintptr_t>(v.VObject));
    case vrkInterface:
      return "Interface instance " + HexWord(reinterpret_cast<uintptr_t>(v.VInterface));
    case vrkPointer:
      // Example: address ABCD gives $0000ABCD.
      return v.VPointer ? "$" + HexWord(reinterpret_cast<uintptr_t>(v.VPointer)) : "nil";
    default:
      break;
  }
  // Values without a text of their own.
  return VisitVarRec(v, overloaded{
      [](vr::Boolean b) -> std::string { return b.Value ? "True" : "False"; },
      [](vr::Char c) { return std::string(1, c.Value); },
      [](vr::Currency c) { return CurrencyToText(c.Scaled); },
      [](vr::VariantRef var) -> std::string {
        try {
          return var.Value ? var.Value->AsString() : std::string();
        } catch (const Exception&) {
          return "";  // a log text never fails
        }
      },
      [](auto) { return std::string(); }});
}

// Texts are not quoted and empty ones still take their place: the arguments 7 and true give "7,
// True", an empty text and 7 give ", 7". An empty list gives an empty text.
std::string OpenArrayToText(TOpenArray args) {
  std::string r;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) r += ", ";
    r += VarRecToText(args[i]);
  }
  return r;
}

std::string ArrayOfConstToText(const TArrayOfConst& a) { return OpenArrayToText(a); }

// --- buffers ------------------------------------------------------------------------

std::string BufToStr(const void* p, int len) {
  // A negative length would become a huge size in the cast below. Zero bytes within the range are
  // kept as part of the text.
  if (len <= 0 || !p) return {};
  return std::string(static_cast<const char*>(p), static_cast<size_t>(len));
}

// The rest of the buffer is filled with zeros, but a text that fills it gets no terminator: with
// size 4, "ab" gives a, b and two zeros, and "abcdef" gives just abcd.
void StrToBuf(void* p, int size, const std::string& s) {
  if (size <= 0) return;
  std::memset(p, 0, static_cast<size_t>(size));
  std::memcpy(p, s.data(), std::min(s.size(), static_cast<size_t>(size)));
}

// The buffer starts with a four-byte little-endian size that counts itself, followed by the data.
// buf must have room for capacity bytes; asking for 100 with a capacity of 64 stores 64.
void InitSizedBuffer(void* buf, int requested, int capacity) {
  QV_ASSERT(capacity > 4, kModule, "InitSizedBuffer: capacity too small");
  PutLE32(buf, std::min(requested, capacity));
  // Clears the data area up to the capacity, not just the requested part, so no old bytes remain
  // behind the stated size.
  std::memset(static_cast<char*>(buf) + 4, 0, static_cast<size_t>(capacity - 4));
}

std::string SizedBufferToStr(void* buf, int capacity) {
  // The capacity is always checked: without it the size read from the record
  // could send the copy past the end of the buffer.
  QV_ASSERT(capacity > 4, kModule, "SizedBufferToStr: capacity too small");
  int32_t size = GetLE32(buf);
  if (size > capacity) {
    size = capacity;
    // The limited size is also written back, so buf must be writable and later readers find a size
    // within the capacity.
    PutLE32(buf, size);
  }
  // Sizes up to 4, negative ones included, hold no data, and this keeps the subtraction below
  // positive. A size of 9 gives the five bytes after the header.
  if (size < 5) return {};
  return std::string(static_cast<const char*>(buf) + 4, static_cast<size_t>(size - 4));
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EVarRecException)
}  // namespace qv
