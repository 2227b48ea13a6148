#pragma once
// Number texts that never follow the C library's numeric locale.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Floating-point texts in the "C" form whatever the process's numeric locale
// (a driver library may switch LC_NUMERIC to a comma locale): what printf
// writes in the "C" locale for the conversion 'f', 'e', 'E', 'g' or 'G' with
// that precision.
std::string FloatToCText(long double v, char conversion, int precision);
// strtod's reading in the "C" form whatever the locale: leading blanks and a
// '+' are taken, "inf" and "nan" too; a value out of range becomes infinity or
// zero as strtod makes it. The number of bytes read, 0 when there is no number.
size_t ParseCFloat(std::string_view text, double& value);
size_t ParseCFloat(std::string_view text, long double& value);

}  // namespace qv
