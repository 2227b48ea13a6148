#pragma once
// A small variant: the value kinds that tagged values and remote-call data
// carry (empty, null, integers, floating, currency, Boolean, 8-bit and wide
// text, interface). Interfaces are counted through the object-model hooks of
// varrecut.h.
#include <cstdint>
#include <string>

namespace qv {

class IInterface;

// Variant type codes, numbered as the platform numbers them.
enum TVarType : uint16_t {
  varEmpty = 0x0000,
  varNull = 0x0001,
  varSmallint = 0x0002,
  varInteger = 0x0003,
  varDouble = 0x0005,
  varCurrency = 0x0006,
  varOleStr = 0x0008,
  varBoolean = 0x000B,
  varUnknown = 0x000D,
  varInt64 = 0x0014,
  varString = 0x0100,
};

class TVariant {
 public:
  TVariant() = default;
  TVariant(const TVariant& other);
  TVariant(TVariant&& other) noexcept;
  TVariant& operator=(const TVariant& other);
  TVariant& operator=(TVariant&& other) noexcept;
  ~TVariant();

  static TVariant Null();
  static TVariant FromSmallint(int16_t v);
  static TVariant FromInteger(int32_t v);
  static TVariant FromInt64(int64_t v);
  static TVariant FromDouble(double v);
  // Currency: a 64-bit integer scaled by 10000.
  static TVariant FromCurrency(int64_t scaled);
  static TVariant FromBoolean(bool v);
  static TVariant FromString(std::string v);
  static TVariant FromWideString(std::u16string v);
  // Takes a counted reference to the interface (nil allowed).
  static TVariant FromInterface(IInterface* v);

  uint16_t VarType() const { return VType; }
  bool IsEmpty() const { return VType == varEmpty; }
  bool IsNull() const { return VType == varNull; }

  // Raw access to the stored value; meaningful for the matching type only.
  int64_t AsInt64Raw() const { return FInt; }
  double AsDoubleRaw() const { return FFloat; }
  const std::string& AsStringRaw() const { return FStr; }
  const std::u16string& AsWideRaw() const { return FWide; }
  IInterface* AsInterfaceRaw() const { return FIntf; }

  // The value as text: integers in decimal, floating values in the general
  // format with a full stop, currency with up to four decimals, Boolean as
  // "True"/"False", empty and null as "". Wide characters above 255 become '?'.
  std::string ToString() const;

  void Clear();
  bool operator==(const TVariant& other) const;

 private:
  uint16_t VType = varEmpty;
  int64_t FInt = 0;       // integers, Boolean, currency (scaled)
  double FFloat = 0;
  std::string FStr;
  std::u16string FWide;
  IInterface* FIntf = nullptr;
};

// Floating value in the general format with 15 significant digits and a full
// stop (1.5 -> "1.5", 1e20 -> "1E20").
std::string FormatGeneralFloat(long double v);

}  // namespace qv
