#pragma once
// GUIDs and their registry text form: braces around 8, 4, 4, 4 and 12
// upper-case hexadecimal digits joined by hyphens (38 characters).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/object/sysutils.h"

namespace qv {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  std::array<uint8_t, 8> D4{};
  friend bool operator==(const TGUID&, const TGUID&) = default;
};

QV_EXCEPTION_CLASS(EGUIDError, EConvertError)

// A new random (version 4) GUID from the system's random source.
TGUID CreateGUID();
std::string GUIDToString(const TGUID& Guid);
// Accepts the 38-character form, digits in either case; raises EGUIDError
// for anything else.
TGUID StringToGUID(std::string_view Text);
bool TryStringToGUID(std::string_view Text, TGUID& Guid);

class TMakeGUID {
 public:
  static std::string NewGUIDString();
};

}  // namespace qv
