/*
 * Holds one value whose type is chosen at run time: VType tells which of FInt, FFloat, FStr, FWide
 * and FIntf carries it. The From functions start from an empty variant and set the type and its
 * field; integers, booleans and scaled currency share FInt. Copying, moving and destruction keep
 * the reference count of FIntf in step with the variants holding it. ToString picks the field by
 * VType and leaves number formatting to two helpers.
 */
#include "base/variant.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/varrecut.h"

namespace qv {

TVariant::TVariant(const TVariant& other)
    : VType(other.VType),
      FInt(other.FInt),
      FFloat(other.FFloat),
      FStr(other.FStr),
      FWide(other.FWide),
      FIntf(other.FIntf) {
  // Both variants now hold the pointer and each destructor releases it, so the copy needs a
  // reference of its own.
  IntfAddRef(FIntf);
}

// Takes over the interface reference without changing its count; the null left behind keeps the
// source from releasing it too.
TVariant::TVariant(TVariant&& other) noexcept
    : VType(other.VType),
      FInt(other.FInt),
      FFloat(other.FFloat),
      FStr(std::move(other.FStr)),
      FWide(std::move(other.FWide)),
      FIntf(std::exchange(other.FIntf, nullptr)) {
  other.VType = varEmpty;
}

TVariant& TVariant::operator=(const TVariant& other) {
  if (this != &other) {
    // The copy is made first, so if copying a string throws, this variant keeps its old value.
    TVariant copy(other);
    *this = std::move(copy);
  }
  return *this;
}

TVariant& TVariant::operator=(TVariant&& other) noexcept {
  if (this != &other) {
    // Must come before FIntf is overwritten, or the old reference would be lost.
    IntfRelease(FIntf);
    VType = std::exchange(other.VType, varEmpty);
    FInt = other.FInt;
    FFloat = other.FFloat;
    FStr = std::move(other.FStr);
    FWide = std::move(other.FWide);
    FIntf = std::exchange(other.FIntf, nullptr);
  }
  return *this;
}

TVariant::~TVariant() { IntfRelease(FIntf); }

void TVariant::Clear() { *this = TVariant(); }

TVariant TVariant::Null() {
  TVariant v;
  v.VType = varNull;
  return v;
}
TVariant TVariant::FromSmallint(int16_t x) {
  TVariant v;
  v.VType = varSmallint;
  v.FInt = x;
  return v;
}
TVariant TVariant::FromInteger(int32_t x) {
  TVariant v;
  v.VType = varInteger;
  v.FInt = x;
  return v;
}
TVariant TVariant::FromInt64(int64_t x) {
  TVariant v;
  v.VType = varInt64;
  v.FInt = x;
  return v;
}
TVariant TVariant::FromDouble(double x) {
  TVariant v;
  v.VType = varDouble;
  v.FFloat = x;
  return v;
}
// The value is in ten-thousandths: 12500 stands for 1.25.
TVariant TVariant::FromCurrency(int64_t scaled) {
  TVariant v;
  v.VType = varCurrency;
  v.FInt = scaled;
  return v;
}
TVariant TVariant::FromBoolean(bool x) {
  TVariant v;
  v.VType = varBoolean;
  v.FInt = x ? 1 : 0;
  return v;
}
TVariant TVariant::FromString(std::string x) {
  TVariant v;
  v.VType = varString;
  v.FStr = std::move(x);
  return v;
}
TVariant TVariant::FromWideString(std::u16string x) {
  TVariant v;
  v.VType = varOleStr;
  v.FWide = std::move(x);
  return v;
}
// Adds its own reference; the caller's stays the caller's to release.
TVariant TVariant::FromInterface(IInterface* x) {
  TVariant v;
  v.VType = varUnknown;
  v.FIntf = x;
  IntfAddRef(x);
  return v;
}

static std::string CurrencyToText(int64_t scaled) {
  // Exact: the integer part and up to four decimals without trailing zeros.
  bool neg = scaled < 0;
  // Negated as unsigned because the magnitude of INT64_MIN does not fit int64_t.
  uint64_t mag = neg ? uint64_t(0) - uint64_t(scaled) : uint64_t(scaled);
  std::string s = std::to_string(mag / 10000);
  uint64_t frac = mag % 10000;
  if (frac != 0) {
    char buf[8];
    // The padding keeps zeros after the point: 10500 leaves 500, written as 0500, trimmed to 05,
    // giving 1.05.
    std::snprintf(buf, sizeof buf, "%04u", unsigned(frac));
    std::string f(buf);
    while (!f.empty() && f.back() == '0') f.pop_back();
    s += "." + f;
  }
  return neg ? "-" + s : s;
}

std::string FormatGeneralFloat(long double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15Lg", v);
  std::string s(buf);
  // The C library may honour a locale's decimal comma; the texts here always
  // use a full stop.
  for (char& c : s)
    if (c == ',') c = '.';
  // Exponent as the platform writes it: "E", a sign only when negative, no
  // leading zeros (1e+20 -> 1E20, 1e-05 -> 1E-5).
  auto e = s.find_first_of("eE");
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    s = mant + "E" + (neg ? "-" : "") + exp;
  }
  return s;
}

std::string TVariant::ToString() const {
  switch (VType) {
    case varEmpty:
    case varNull:
      return "";
    case varSmallint:
    case varInteger:
    case varInt64:
      return std::to_string(FInt);
    case varDouble:
      return FormatGeneralFloat(FFloat);
    case varCurrency:
      return CurrencyToText(FInt);
    case varBoolean:
      return FInt ? "True" : "False";
    case varString:
      return FStr;
    case varOleStr: {
      std::string s;
      s.reserve(FWide.size());
      // Works per UTF-16 unit, so a surrogate pair gives two question marks.
      for (char16_t c : FWide) s += c < 256 ? char(c) : '?';
      return s;
    }
    default:
      return "";
  }
}

// The type counts too: FromInteger(5) and FromInt64(5) differ. Interfaces are equal only as the
// same pointer, and a NaN never equals itself.
bool TVariant::operator==(const TVariant& o) const {
  return VType == o.VType && FInt == o.FInt && FFloat == o.FFloat && FStr == o.FStr &&
         FWide == o.FWide && FIntf == o.FIntf;
}

}  // namespace qv
