#pragma once
// Base64 (RFC 4648, the standard alphabet) as HTTP credentials and the
// devices' XML requests carry it.
#include <string>
#include <string_view>

namespace qv {

// The bytes of a Base64 text; white space is skipped, padding is optional.
// Raises EConvertError for a character outside the alphabet or a cut text.
std::string Base64Decode(std::string_view text);

}  // namespace qv
