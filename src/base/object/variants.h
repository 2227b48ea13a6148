#pragma once
// Variant values: the value of variant-typed properties and of generic
// property access by name. The type codes are the ones the system's wire
// formats and scripts know (varEmpty 0, varNull 1, ... varString 0x100).
#include <cstdint>
#include <string>
#include <variant>

namespace qv {

enum TVarType : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varSmallint = 2,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,  // payload: the amount x 10000 as a 64-bit integer
  varDate = 7,      // payload: days since 1899-12-30
  varOleStr = 8,    // wide string
  varBoolean = 11,
  varShortInt = 16,
  varByte = 17,
  varWord = 18,
  varLongWord = 19,
  varInt64 = 20,
  varString = 0x100,  // 8-bit string
};

// Conversion between the process's 8-bit code page and UTF-16. The code page
// module installs its converters at start; until then bytes map one to one to
// the first 256 code points (and back, other code units become '?').
using TAnsiToWideProc = std::u16string (*)(const std::string&);
using TWideToAnsiProc = std::string (*)(const std::u16string&);
void SetWideStringConverters(TAnsiToWideProc toWide, TWideToAnsiProc toAnsi);
std::u16string AnsiToWide(const std::string& s);
std::string WideToAnsi(const std::u16string& s);

class Variant {
 public:
  Variant() = default;
  // Out of line: inlined, the destructor of the storage draws false
  // warnings from GCC 12 into every caller.
  ~Variant();
  Variant(const Variant&);
  Variant(Variant&&) noexcept;
  Variant& operator=(const Variant&);
  Variant& operator=(Variant&&) noexcept;
  Variant(bool v) : FType(varBoolean), FData(int64_t(v)) {}
  Variant(int v) : FType(varInteger), FData(int64_t(v)) {}
  Variant(int64_t v) : FType(varInt64), FData(v) {}
  Variant(double v) : FType(varDouble), FData(v) {}
  Variant(const char* v) : FType(varString), FData(std::string(v)) {}
  Variant(std::string v) : FType(varString), FData(std::move(v)) {}
  Variant(std::u16string v) : FType(varOleStr), FData(std::move(v)) {}
  Variant(const char16_t* v) : FType(varOleStr), FData(std::u16string(v)) {}
  // Other pointers must not silently become Booleans.
  Variant(const void*) = delete;

  static Variant Null() { Variant v; v.FType = varNull; return v; }
  // Integer-like types (varSmallint, varByte, varLongWord, varCurrency ...).
  static Variant OfInt(TVarType type, int64_t v) { Variant r; r.FType = type; r.FData = v; return r; }
  static Variant OfFloat(TVarType type, double v) { Variant r; r.FType = type; r.FData = v; return r; }
  static Variant Date(double days) { return OfFloat(varDate, days); }
  static Variant Single(float v) { return OfFloat(varSingle, v); }
  static Variant CurrencyScaled(int64_t amountX10000) { return OfInt(varCurrency, amountX10000); }

  TVarType VarType() const { return FType; }
  bool IsEmpty() const { return FType == varEmpty; }
  bool IsNull() const { return FType == varNull; }
  bool IsOrdinal() const;  // integer types and Boolean
  bool IsFloat() const;    // single, double, date, currency
  bool IsString() const { return FType == varString || FType == varOleStr; }

  // Conversions; a value that cannot be converted raises EVariantError (sysutils.h)
  // "Could not convert variant of type (%s) into type (%s)".
  int64_t AsInt64() const;
  int32_t AsInteger() const { return int32_t(AsInt64()); }
  double AsDouble() const;
  bool AsBoolean() const;
  std::string AsString() const;
  std::u16string AsWideString() const;
  // The raw 64-bit payload of varCurrency (amount x 10000).
  int64_t CurrencyScaledValue() const;

  bool operator==(const Variant& o) const { return FType == o.FType && FData == o.FData; }

  static const char* TypeName(TVarType t);

 private:
  [[noreturn]] void CannotConvert(TVarType to) const;
  TVarType FType = varEmpty;
  std::variant<std::monostate, int64_t, double, std::string, std::u16string> FData;
};

}  // namespace qv
