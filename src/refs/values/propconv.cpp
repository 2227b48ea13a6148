/*
 * Moves property values to and from text, integers and floating point numbers, choosing the
 * conversion by the kind of the property. FromVarRec decodes its argument and passes it to
 * fromString, FromLongInt or FromExtended; for properties that are not floating point,
 * FromExtended rounds and continues in FromLongInt, as ToFloat continues in ToLongInt. Object
 * properties go through save/load interfaces that must be registered beforehand. Malformed numbers
 * raise EConvertError, while unsupported kinds end in an assertion. The shared converter appears
 * on the first GetPropConv call and loses its registrations in DonePropConv.
 */
#include "refs/values/propconv.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/object/assertion.h"
#include "base/object/classes.h"
#include "base/object/floattext.h"
#include "base/text/format.h"
#include "base/object/stdtypes.h"
#include "base/object/variants.h"
#include <clocale>

namespace qv {

namespace {

constexpr const char* kPropConvModule = "STANDART/propconv";

[[noreturn]] void NotSupported(const char* text) { AssertionFailed(text, kPropConvModule, __LINE__); }

// Compares descriptor identity, so another floating point type is not treated as a date-time.
bool IsDateTime(const TPropInfo* prop) { return prop->PropType == TypeInfo<TDateTime>(); }

[[noreturn]] void BadInteger(std::string_view text) {
  throw EConvertError(FormatText("'%.*s' is not a valid integer value", int(text.size()), text.data()));
}

}  // namespace

// ---------------------------------------------------------------------------
// Text and number conversions

int64_t StrToInt64Strict(std::string_view text) {
  const std::string_view s = TrimView(text);
  if (s.empty()) BadInteger(text);
  bool hex = false;
  size_t pos = 0;
  bool neg = false;
  // The sign comes before the hexadecimal prefix: "-$10" is -16, while "$-10" is refused in the
  // digit loop.
  if (s[pos] == '+' || s[pos] == '-') neg = s[pos++] == '-';
  if (pos < s.size() && s[pos] == '$') {
    hex = true;
    ++pos;
  } else if (pos + 1 < s.size() && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
    hex = true;
    pos += 2;
  }
  // A sign or prefix with no digits after it, such as "-" or "$", ends here.
  if (pos >= s.size()) BadInteger(text);
  uint64_t v = 0;
  // The magnitude is collected unsigned. A negative number may reach 2^63, the size of INT64_MIN,
  // and an unsigned hexadecimal text may fill all 64 bits, so "$FFFFFFFFFFFFFFFF" gives -1.
  const uint64_t limit = neg ? uint64_t(1) << 63 : hex ? UINT64_MAX : uint64_t(INT64_MAX);
  for (; pos < s.size(); ++pos) {
    char c = s[pos];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else BadInteger(text);
    const uint64_t base = hex ? 16 : 10;
    // Tested before multiplying, so v cannot wrap. For "9223372036854775808" the last digit
    // arrives with v = 922337203685477580, while (limit - 8) / 10 is 922337203685477579, so the
    // text is refused.
    if (v > (limit - uint64_t(d)) / base) BadInteger(text);
    v = v * base + uint64_t(d);
  }
  // Negating in unsigned arithmetic lets 2^63 become INT64_MIN without signed overflow.
  return neg ? int64_t(0 - v) : int64_t(v);
}

int32_t StrToIntStrict(std::string_view text) {
  int64_t v = StrToInt64Strict(text);
  // Hexadecimal texts may spell the 32-bit pattern of a negative value.
  std::string_view t = TrimView(text);
  bool hex = t.find('$') != std::string_view::npos || t.find("0x") != std::string_view::npos ||
             t.find("0X") != std::string_view::npos;
  // "$FFFFFFFF" parses as 4294967295 and becomes -1 here; the same number in decimal goes on to
  // the range test and is refused.
  if (hex && v >= 0 && v <= int64_t(UINT32_MAX)) return int32_t(uint32_t(v));
  if (v < INT32_MIN || v > INT32_MAX) BadInteger(text);
  return int32_t(v);
}

long double StrToFloatDot(std::string_view text) {
  std::string s(TrimView(text));
  auto bad = [&]() -> long double {
    throw EConvertError(FormatText("'%.*s' is not a valid floating point value", int(text.size()), text.data()));
  };
  if (s.empty()) return bad();
  // Only digits, one point, a sign and an exponent: strtold alone would
  // accept hexadecimal floats, "inf" and "nan", and follow the C locale.
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') ++i;
  // Counts digits on both sides of the point, so "5." and ".5" pass while "." alone does not.
  size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
  }
  if (digits == 0) return bad();
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
    // An exponent mark needs at least one digit after it: "1e" and "1e+" are refused.
    if (exp == 0) return bad();
  }
  // Anything left over makes the text invalid, such as the comma in "1,5".
  if (i != s.size()) return bad();
  long double v = 0;
  ParseCFloat(s, v);
  // Text can have the right form and still be too large for the type; an infinite result is
  // reported as invalid.
  if (std::isinf(v)) return bad();
  return v;
}

std::string FloatToStrDot(long double value) {
  std::string s = FloatToStr(value);
  const char dec = FormatSettings().DecimalSeparator;
  // With a comma as the configured separator, "1,5" becomes "1.5", the form StrToFloatDot accepts.
  if (dec != '.') {
    for (char& c : s)
      if (c == dec) c = '.';
  }
  return s;
}

// ---------------------------------------------------------------------------
// GUID text

std::string FormatGUIDString(const TGUID& g) {
  // The fixed widths give 32 digits, four dashes and two braces: the 38 characters ParseGUIDString
  // insists on.
  return FormatText("{%.8X-%.4X-%.4X-%.2X%.2X-%.2X%.2X%.2X%.2X%.2X%.2X}", g.D1, g.D2, g.D3, g.D4[0], g.D4[1],
                    g.D4[2], g.D4[3], g.D4[4], g.D4[5], g.D4[6], g.D4[7]);
}

void ParseGUIDString(std::string_view text, TGUID& guid) {
  // The length is tested first, which makes the fixed positions after it valid to read.
  if (text.size() != 38 || text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
      text[24] != '-' || text[37] != '}')
    throw Exception(FormatText("Unable to make guid from string (%.*s)", int(text.size()), text.data()));
  // Each piece is read as hexadecimal on its own, as "$" + piece would be.
  auto hex = [&](size_t from, size_t len) -> uint32_t {
    std::string piece = "$" + std::string(text.substr(from, len));
    if (piece.find_first_of("+-", 1) != std::string::npos) BadInteger(piece);
    return uint32_t(StrToInt64Strict(piece));
  };
  // Filled locally and copied at the end, so guid stays unchanged when a piece raises.
  TGUID g;
  g.D1 = hex(1, 8);
  g.D2 = uint16_t(hex(10, 4));
  g.D3 = uint16_t(hex(15, 4));
  // Text positions of the last eight bytes; the step from 22 to 25 passes over the dash at 24.
  static constexpr size_t kBytes[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) g.D4[i] = uint8_t(hex(kBytes[i], 2));
  guid = g;
}

// ---------------------------------------------------------------------------
// Integer-kind conversions

std::string IntPropToText(const TTypeInfo* type, int32_t value) {
  // An identifier is preferred where the type has a converter and it knows the value; otherwise
  // the decimal number is written. TextToIntProp accepts both forms.
  if (TIntToIdent toIdent = FindIntToIdent(type)) {
    std::string ident;
    if (toIdent(value, ident)) return ident;
  }
  return IntToStr(value);
}

int32_t TextToIntProp(const TTypeInfo* type, const std::string& text) {
  // The identifier converter sees the text first, even a numeric one; what it does not accept must
  // then parse as a number.
  if (TIdentToInt toInt = FindIdentToInt(type)) {
    int32_t v = 0;
    if (toInt(text, v)) return v;
  }
  return StrToIntStrict(text);
}

// ---------------------------------------------------------------------------
// Object save/load

bool TObjectSaveLoadIntf::CanHandle(TClass cls) { return cls && FObjectClass && cls->InheritsFrom(FObjectClass); }

// The order of registration matters, because FindObjectSaveLoad takes the first entry that can
// handle a class.
void TPropConv::RegisterObjectSaveLoad(TIntfPtr<IInterface> intf) { FSaveLoads.push_back(std::move(intf)); }

// Entries without the string interface are skipped. The first match wins, so a handler for a base
// class registered early hides a later one for a derived class. When none matches, intf is cleared
// so that the caller keeps no earlier interface.
bool TPropConv::FindObjectSaveLoad(TClass cls, TIntfPtr<IObjectStringSaveLoad>& intf) const {
  for (const auto& entry : FSaveLoads) {
    auto* sl = dynamic_cast<IObjectStringSaveLoad*>(entry.Get());
    if (sl && sl->CanHandle(cls)) {
      intf = TIntfPtr<IObjectStringSaveLoad>(sl);
      return true;
    }
  }
  intf.Reset();
  return false;
}

// Loads into the object the property already holds and creates none, so a null property raises.
// The handler is chosen by the actual class of that object, not by the declared type of the
// property.
void TPropConv::loadObject(TObject* obj, const TPropInfo* prop, const std::string& text) {
  TObject* held = GetObjectProp(obj, prop);
  if (!held)
    throw Exception(FormatText("TPropConv.loadObject: objInstance is nil (instance: %s, propname: %s)",
                               obj->ClassName().c_str(), prop->Name.c_str()));
  TIntfPtr<IObjectStringSaveLoad> sl;
  if (!FindObjectSaveLoad(held->ClassType(), sl))
    throw Exception(FormatText("TPropConv.loadObject: unable to find save/load intf (objectKind: %s)",
                               held->ClassName().c_str()));
  sl->stringToObject(text, held);
}

// Has the same preconditions as loadObject: a held object and a registered handler for its actual
// class.
void TPropConv::saveObject(TObject* obj, const TPropInfo* prop, std::string& text) {
  TObject* held = GetObjectProp(obj, prop);
  if (!held)
    throw Exception(FormatText("TPropConv.saveObject: objInstance is nil (instance: %s, propname: %s)",
                               obj->ClassName().c_str(), prop->Name.c_str()));
  TIntfPtr<IObjectStringSaveLoad> sl;
  if (!FindObjectSaveLoad(held->ClassType(), sl))
    throw Exception(FormatText("TPropConv.saveObject: unable to find save/load intf (objectKind: %s)",
                               held->ClassName().c_str()));
  sl->objectToString(held, text);
}

// ---------------------------------------------------------------------------
// Conversions by kind

void TPropConv::fromString(TObject* obj, const TPropInfo* prop, const std::string& text) {
  switch (prop->Kind()) {
    case tkInteger:
      SetOrdProp(obj, prop, TextToIntProp(prop->PropType, text));
      break;
    case tkChar:
      // Only the first character counts, and empty text stores 0. The unsigned cast keeps a byte
      // such as 0xE9 at 233 where a signed char would give -23.
      SetOrdProp(obj, prop, text.empty() ? 0 : static_cast<unsigned char>(text[0]));
      break;
    case tkEnumeration: {
      // A name the type lacks gives -1, as the platform's look-up does; the
      // setter then refuses it rather than storing a value out of range.
      const TTypeInfo* base = prop->PropType->BaseType ? prop->PropType->BaseType : prop->PropType;
      SetOrdProp(obj, prop, base->EnumValue(text));
      break;
    }
    case tkFloat:
      SetFloatProp(obj, prop, double(StrToFloatDot(text)));
      break;
    case tkString:
    case tkLString:
      SetStrProp(obj, prop, text);
      break;
    case tkWString:
      SetWideStrProp(obj, prop, AnsiToWide(text));
      break;
    case tkSet:
      SetOrdProp(obj, prop, uint32_t(StrToIntStrict(text)));
      // A set is written as the number of its bit mask: "5" stands for elements 0 and 2. The
      // unsigned cast prevents sign extension when the value widens.
      break;
    case tkClass:
      loadObject(obj, prop, text);
      break;
    case tkInt64:
      SetInt64Prop(obj, prop, StrToInt64Strict(text));
      break;
    default:
      NotSupported("TPropConv.fromString: property type not supported");
  }
}

void TPropConv::FromLongInt(TObject* obj, const TPropInfo* prop, int64_t value) {
  switch (prop->Kind()) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
      // Only the low 32 bits are kept, so 4294967295 is stored as -1.
      SetOrdProp(obj, prop, int32_t(uint32_t(uint64_t(value))));
      break;
    case tkSet:
      SetOrdProp(obj, prop, uint32_t(uint64_t(value)));
      break;
    case tkFloat:
      // An integer given to a date-time counts milliseconds and is divided by those in a day:
      // 43200000 becomes 0.5, which is noon.
      if (IsDateTime(prop))
        SetFloatProp(obj, prop, double(value) / 86400000.0);
      else
        SetFloatProp(obj, prop, double(value));
      break;
    case tkInt64:
      SetInt64Prop(obj, prop, value);
      break;
    default:
      NotSupported("TPropConv.ToLongInt: property type not supported");
  }
}

void TPropConv::FromExtended(TObject* obj, const TPropInfo* prop, long double value) {
  // A floating point property takes the value unchanged, so a date-time passed this way is already
  // in days and is not rescaled as in FromLongInt.
  if (prop->Kind() == tkFloat) {
    SetFloatProp(obj, prop, double(value));
    return;
  }
  // Nearest integer, halves to the even neighbour (the current rounding mode).
  long double r = std::nearbyintl(value);
  // Checked before the cast, which is undefined outside the range. -2^63 fits into int64_t but
  // 2^63 does not, hence the different comparisons.
  if (!std::isfinite(r) || r < -9223372036854775808.0L || r >= 9223372036854775808.0L)
    throw EConvertError(FormatText("%s is not a valid integer value", FloatToStrDot(value).c_str()));
  // An integer property given 2.5 receives 2, and given 3.5 receives 4.
  FromLongInt(obj, prop, int64_t(r));
}

void TPropConv::FromVarRec(TObject* obj, const TPropInfo* prop, const TVarRec& value) {
  std::string text;
  std::u16string wide;
  long double flt = 0;
  int64_t i64 = 0;
  // The returned kind selects which output to use. Text takes the parsing route, so "12" can set
  // an integer property.
  switch (DecodeVarRec(value, text, wide, flt, i64)) {
    case vrkText:
      fromString(obj, prop, text);
      break;
    case vrkInteger:
      FromLongInt(obj, prop, i64);
      break;
    case vrkFloat:
      FromExtended(obj, prop, flt);
      break;
    default:
      AssertionFailed("not implemented", kPropConvModule, __LINE__);
  }
}

int64_t TPropConv::ToLongInt(TObject* obj, const TPropInfo* prop) {
  switch (prop->Kind()) {
    case tkInteger:
    case tkChar:
    case tkEnumeration:
    case tkSet:
      // The low 32 bits are read as signed, so a set mask of 0x80000000 comes back as -2147483648.
      return int32_t(uint32_t(uint64_t(GetOrdProp(obj, prop))));
    case tkFloat: {
      double v = GetFloatProp(obj, prop);
      // NaN, infinities and values outside int64_t must be refused before the cast, whose result
      // would be undefined.
      if (!std::isfinite(v) || v <= -9223372036854775808.0 || v >= 9223372036854775808.0)
        throw EConvertError(FormatText("%s is not a valid integer value", FloatToStrDot(v).c_str()));
      // Drops the fraction towards zero, unlike the rounding in FromExtended: -2.7 gives -2.
      return int64_t(std::trunc(v));
    }
    case tkInt64:
      return GetInt64Prop(obj, prop);
    default:
      NotSupported("TPropConv.ToLongInt: property type not supported");
  }
}

long double TPropConv::ToFloat(TObject* obj, const TPropInfo* prop) {
  if (prop->Kind() == tkFloat) return GetFloatProp(obj, prop);
  return static_cast<long double>(ToLongInt(obj, prop));
}

std::string TPropConv::ToString(TObject* obj, const TPropInfo* prop) {
  switch (prop->Kind()) {
    case tkInteger:
      return IntPropToText(prop->PropType, int32_t(GetOrdProp(obj, prop)));
    case tkChar:
      // The length is fixed at one, so character 0 gives a one-character string and not an empty
      // one.
      return std::string(1, char(GetOrdProp(obj, prop)));
    case tkEnumeration:
      return GetEnumValueName(prop->PropType, GetOrdProp(obj, prop), true);
    case tkFloat:
      return FloatToStrDot(GetFloatProp(obj, prop));
    case tkString:
    case tkLString:
      return GetStrProp(obj, prop);
    case tkWString:
      return WideToAnsi(GetWideStrProp(obj, prop));
    case tkSet:
      return IntToStr(uint32_t(GetOrdProp(obj, prop)));
    case tkClass: {
      std::string text;
      // Raises when the property holds no object or its class has no handler, so such a property
      // has no text form.
      saveObject(obj, prop, text);
      return text;
    }
    case tkInt64:
      return IntToStr(GetInt64Prop(obj, prop));
    default:
      NotSupported("TPropConv.ToString: property type not supported");
  }
}

namespace {
std::unique_ptr<TPropConv>& PropConvSlot() {
  static std::unique_ptr<TPropConv> conv;
  return conv;
}
}  // namespace

// The reference is valid until DonePropConv; a call after that creates a new converter with no
// save/load interfaces registered.
TPropConv& GetPropConv() {
  auto& slot = PropConvSlot();
  if (!slot) slot = std::make_unique<TPropConv>();
  return *slot;
}

void DonePropConv() { PropConvSlot().reset(); }

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TObjectSaveLoadIntf)
}  // namespace qv
