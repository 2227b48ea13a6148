/*
 * Converts tagged values between integer, float, Boolean and text forms. The type code decides how
 * the stored payload is read: ordinals and currency share a 64-bit integer, the other numeric
 * types share a double, and Empty and Null hold nothing. Wide text is narrowed through the
 * installed converter before it is parsed, so both string types follow the same parsing rules.
 * Conversions that find no match end in CannotConvert, which does not return.
 */
#include "base/object/variants.h"

#include "base/object/floattext.h"
#include "base/object/textutils.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace qv {

namespace {

std::u16string Latin1ToWide(const std::string& s) {
  std::u16string r;
  r.reserve(s.size());
  // The unsigned loop variable keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
  // U+00E9, not U+FFE9.
  for (unsigned char c : s) r.push_back(char16_t(c));
  return r;
}

std::string WideToLatin1(const std::u16string& s) {
  std::string r;
  r.reserve(s.size());
  for (char16_t c : s) r.push_back(c < 256 ? char(c) : '?');
  return r;
}

std::atomic<TAnsiToWideProc> gToWide{&Latin1ToWide};
std::atomic<TWideToAnsiProc> gToAnsi{&WideToLatin1};

std::string FloatText(double v) { return FloatToCText(v, 'g', 15); }

bool ParseInt(const std::string& s, int64_t& out) {
  if (s.empty()) return false;
  // strtoll reports overflow through errno but does not reset it on success, so a stale value
  // would reject a good number.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s.c_str(), &end, 10);
  // The number must run to the terminator: "12x" fails at the x, and "0x10" fails because base 10
  // stops after the 0.
  if (errno != 0 || *end != 0) return false;
  out = v;
  return true;
}

bool ParseFloat(const std::string& s, double& out) {
  if (s.empty()) return false;
  double v = 0;
  if (ParseCFloat(s, v) != s.size()) return false;
  out = v;
  return true;
}

}  // namespace

// A null argument puts the built-in Latin-1 converter back for that direction.
void SetWideStringConverters(TAnsiToWideProc toWide, TWideToAnsiProc toAnsi) {
  gToWide = toWide ? toWide : &Latin1ToWide;
  gToAnsi = toAnsi ? toAnsi : &WideToLatin1;
}

std::u16string AnsiToWide(const std::string& s) { return gToWide.load()(s); }
std::string WideToAnsi(const std::u16string& s) { return gToAnsi.load()(s); }

Variant::~Variant() = default;
Variant::Variant(const Variant&) = default;
Variant::Variant(Variant&&) noexcept = default;
Variant& Variant::operator=(const Variant&) = default;
Variant& Variant::operator=(Variant&&) noexcept = default;

const char* Variant::TypeName(TVarType t) {
  switch (t) {
    case varEmpty: return "Empty";
    case varNull: return "Null";
    case varSmallint: return "Smallint";
    case varInteger: return "Integer";
    case varSingle: return "Single";
    case varDouble: return "Double";
    case varCurrency: return "Currency";
    case varDate: return "Date";
    case varOleStr: return "OleStr";
    case varBoolean: return "Boolean";
    case varShortInt: return "ShortInt";
    case varByte: return "Byte";
    case varWord: return "Word";
    case varLongWord: return "LongWord";
    case varInt64: return "Int64";
    case varString: return "String";
  }
  return "Unknown";
}

bool Variant::IsOrdinal() const {
  switch (FType) {
    case varSmallint: case varInteger: case varBoolean: case varShortInt: case varByte:
    case varWord: case varLongWord: case varInt64:
      return true;
    default:
      return false;
  }
}

// Currency counts as a float here although its payload is an integer, so a true result does not
// permit reading a double from FData.
bool Variant::IsFloat() const {
  return FType == varSingle || FType == varDouble || FType == varDate || FType == varCurrency;
}

int64_t Variant::CurrencyScaledValue() const {
  if (FType == varCurrency) return std::get<int64_t>(FData);
  return int64_t(std::llround(AsDouble() * 10000.0));
}

int64_t Variant::AsInt64() const {
  // Halves round away from zero: a payload of 25000 is 2.5 and gives 3.
  if (FType == varCurrency) return int64_t(std::llround(double(std::get<int64_t>(FData)) / 10000.0));
  if (IsOrdinal()) return std::get<int64_t>(FData);
  if (auto d = std::get_if<double>(&FData)) {
    // The limit lies just under 2^63 (about 9.22e18), so llround cannot overflow. NaN needs the
    // separate test because it compares false with any limit.
    if (!std::isfinite(*d) || std::fabs(*d) > 9.2e18) CannotConvert(varInt64);
    return int64_t(std::llround(*d));
  }
  int64_t v;
  // Text must be a whole integer: "2.5" raises, while the double 2.5 gives 3.
  if (FType == varString && ParseInt(std::get<std::string>(FData), v)) return v;
  if (FType == varOleStr && ParseInt(WideToAnsi(std::get<std::u16string>(FData)), v)) return v;
  CannotConvert(varInt64);
}

double Variant::AsDouble() const {
  if (FType == varCurrency) return double(std::get<int64_t>(FData)) / 10000.0;
  if (IsOrdinal()) return double(std::get<int64_t>(FData));
  if (auto d = std::get_if<double>(&FData)) return *d;
  double v;
  if (FType == varString && ParseFloat(std::get<std::string>(FData), v)) return v;
  if (FType == varOleStr && ParseFloat(WideToAnsi(std::get<std::u16string>(FData)), v)) return v;
  CannotConvert(varDouble);
}

bool Variant::AsBoolean() const {
  // Currency is tested on its raw payload, so even 0.0001 (payload 1) is true.
  if (IsOrdinal() || FType == varCurrency) return std::get<int64_t>(FData) != 0;
  if (auto d = std::get_if<double>(&FData)) return *d != 0;
  if (IsString()) {
    std::string s = FType == varString ? std::get<std::string>(FData) : WideToAnsi(std::get<std::u16string>(FData));
    if (strcasecmp(s.c_str(), "true") == 0) return true;
    if (strcasecmp(s.c_str(), "false") == 0) return false;
    int64_t v;
    if (ParseInt(s, v)) return v != 0;
  }
  CannotConvert(varBoolean);
}

std::string Variant::AsString() const {
  switch (FType) {
    case varEmpty: return "";
    // Null raises, whereas Empty gives an empty string.
    case varNull: CannotConvert(varString);
    case varBoolean: return std::get<int64_t>(FData) ? "True" : "False";
    case varString: return std::get<std::string>(FData);
    case varOleStr: return WideToAnsi(std::get<std::u16string>(FData));
    case varCurrency: return FloatText(double(std::get<int64_t>(FData)) / 10000.0);
    default: break;
  }
  if (IsOrdinal()) return std::to_string(std::get<int64_t>(FData));
  // Only single, double and date get this far, and a date is written as its day number.
  return FloatText(std::get<double>(FData));
}

std::u16string Variant::AsWideString() const {
  // Returned directly, since a detour through 8-bit text could lose characters.
  if (FType == varOleStr) return std::get<std::u16string>(FData);
  return AnsiToWide(AsString());
}

}  // namespace qv
