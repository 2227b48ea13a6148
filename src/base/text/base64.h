#pragma once
// Base64 (the standard alphabet with "=" padding) as the documents of the
// suite carry binary data: job texts, HTTP bodies, journal parameters.
#include <string>
#include <string_view>

namespace qv {

// The bytes as one Base64 line.
std::string Base64Encode(std::string_view bytes);
// The bytes of a Base64 text. Characters below "!" (line breaks, blanks,
// other control characters) are skipped wherever they stand, as writers wrap
// long texts; any other character outside the alphabet, data after the
// padding and a text that ends inside a byte raise EConvertError
// "Invalid Base64 text".
std::string Base64Decode(std::string_view text);

}  // namespace qv
