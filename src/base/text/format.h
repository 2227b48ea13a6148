#pragma once
// Format: printf-like formatting over tagged values, with the semantics the
// whole suite relies on (message forms of coded errors travel between
// stations and are formatted on the receiving side).
//
// Placeholders: "%" [index ":"] ["-"] [width] ["." precision] type
//   index, width and precision are decimal numbers or "*" (taken from the
//   next argument, which must be an integer);
//   type (case-insensitive): d u x e f g n m p s; "%%" is a percent sign.
// Every placeholder is checked against its argument's tag: a mismatch, a
// missing argument or a bad placeholder throws EConvertError, never reads
// the payload as something it is not.
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/text/varrecut.h"
#if __has_include("base/object/sysutils.h")
#include "base/object/sysutils.h"  // EConvertError
#define QV_HAVE_SYSUTILS_CONVERT_ERROR 1
#endif

namespace qv {

#ifndef QV_HAVE_SYSUTILS_CONVERT_ERROR
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
#endif

// A flattened, non-owning view of one tagged value, what the formatter works
// on (FormatArgs). Callers normally pass TVarRec argument lists to Format.
struct TFormatArg {
  uint8_t Tag = vtPointer;
  int64_t I = 0;            // Integer, Boolean, Char, WideChar, Int64, Currency (scaled)
  long double F = 0;        // Extended
  std::string_view S;       // String, PChar, AnsiString
  std::u16string_view W;    // PWideChar, WideString
  const void* P = nullptr;  // Pointer, Object, Class, Interface
  // Variant: which of I (integer), F (float) and S (text) hold its value.
  uint8_t VariantForms = 0;
  enum : uint8_t { vfInteger = 1, vfFloat = 2, vfText = 4 };

  TFormatArg() = default;
  template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                          !std::is_same_v<T, char> && !std::is_same_v<T, char16_t>,
                                      int> = 0>
  TFormatArg(T v) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<T> && sizeof(T) <= 4) {
      Tag = vtInteger;
    } else {
      Tag = vtInt64;
    }
    I = static_cast<int64_t>(v);
  }
  TFormatArg(bool v) : Tag(vtBoolean), I(v) {}             // NOLINT
  TFormatArg(char v) : Tag(vtChar), I(static_cast<unsigned char>(v)) {}  // NOLINT
  TFormatArg(char16_t v) : Tag(vtWideChar), I(v) {}       // NOLINT
  TFormatArg(double v) : Tag(vtExtended), F(v) {}        // NOLINT
  TFormatArg(long double v) : Tag(vtExtended), F(v) {}   // NOLINT
  TFormatArg(const char* v) : Tag(vtPChar), S(v ? std::string_view(v) : std::string_view()) {}  // NOLINT
  TFormatArg(const std::string& v) : Tag(vtAnsiString), S(v) {}  // NOLINT
  TFormatArg(std::string_view v) : Tag(vtAnsiString), S(v) {}    // NOLINT
  TFormatArg(const std::u16string& v) : Tag(vtWideString), W(v) {}  // NOLINT
  TFormatArg(std::nullptr_t) : Tag(vtPointer) {}                 // NOLINT
  TFormatArg(const void* v) : Tag(vtPointer), P(v) {}            // NOLINT

  static TFormatArg Currency(int64_t scaled) {
    TFormatArg a;
    a.Tag = vtCurrency;
    a.I = scaled;
    return a;
  }
  static TFormatArg ShortString(std::string_view s) {
    TFormatArg a;
    a.Tag = vtString;
    a.S = s.substr(0, 255);
    return a;
  }
  static TFormatArg Object(const void* obj) {
    TFormatArg a;
    a.Tag = vtObject;
    a.P = obj;
    return a;
  }
  static TFormatArg Raw(uint8_t tag) {  // a value of a tag with no payload of interest
    TFormatArg a;
    a.Tag = tag;
    return a;
  }
};

using TFormatArgs = std::span<const TFormatArg>;

// Settings the formatting of numbers follows (process-wide).
struct TFormatSettings {
  char DecimalSeparator = '.';
  char ThousandSeparator = ',';
  std::string CurrencyString = "$";
  uint8_t CurrencyFormat = 0;   // 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"
  uint8_t CurrencyDecimals = 2;
};
TFormatSettings& FormatSettings();

// Formats over an argument list of tagged values:
//   Format("%s=%d", {name, 5});      Format(form, args /* TArrayOfConst */);
std::string Format(std::string_view fmt, TOpenArray args);
std::string Format(std::string_view fmt, std::initializer_list<TConstArg> args);
std::string Format(std::string_view fmt);
std::string FormatArgs(std::string_view fmt, TFormatArgs args);

// The flattened view of a tagged value (nil payloads read as 0 or empty). A
// variant's text form is kept in *variantText, which must outlive the view.
TFormatArg ToFormatArg(const TVarRec& v, std::string* variantText = nullptr);

// Text of a float as the "%g" placeholder writes it (15 significant digits).
std::string FloatToStr(long double v);

}  // namespace qv
