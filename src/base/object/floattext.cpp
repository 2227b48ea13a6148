#include "base/object/floattext.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace qv {

std::string FloatToCText(long double v, char conversion, int precision) {
  std::chars_format format = std::chars_format::general;
  bool upper = false;
  switch (conversion) {
    case 'f': format = std::chars_format::fixed; break;
    case 'E': upper = true; [[fallthrough]];
    case 'e': format = std::chars_format::scientific; break;
    case 'G': upper = true; break;
    default: break;
  }
  if (precision < 0) precision = 6;
  // Almost every text fits the buffer on the stack; fixed notation of the
  // largest long double runs to almost 5,000 digits.
  char buf[128];
  std::string out;
  auto r = std::to_chars(buf, buf + sizeof buf, v, format, precision);
  if (r.ec == std::errc()) {
    out.assign(buf, r.ptr);
  } else {
    out.resize(8192);
    r = std::to_chars(out.data(), out.data() + out.size(), v, format, precision);
    out.resize(r.ec == std::errc() ? static_cast<size_t>(r.ptr - out.data()) : 0);
  }
  if (upper)
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

namespace {

template <typename T>
size_t ParseCFloatAs(std::string_view text, T& value) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool plus = i < text.size() && text[i] == '+';
  if (plus) ++i;
  if (i < text.size() && text[i] == '-' && plus) return 0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  T v{};
  auto r = std::from_chars(first, last, v, std::chars_format::general);
  if (r.ptr == first) return 0;
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone there; strtod answers infinity for
    // an overflow and zero for an underflow, with the text's sign. The wider
    // type tells which for a double; past its range the exponent's sign does.
    if constexpr (sizeof(T) < sizeof(long double)) {
      long double wide = 0;
      ParseCFloatAs(std::string_view(first, static_cast<size_t>(r.ptr - first)), wide);
      v = static_cast<T>(wide);
    } else {
      bool neg = *first == '-';
      std::string_view digits(first, static_cast<size_t>(r.ptr - first));
      size_t e = digits.find_first_of("eE");
      bool overflow = e == std::string_view::npos || (e + 1 < digits.size() && digits[e + 1] != '-');
      v = overflow ? (neg ? -HUGE_VALL : HUGE_VALL) : (neg ? -T(0) : T(0));
    }
  }
  value = v;
  return static_cast<size_t>(r.ptr - text.data());
}

}  // namespace

size_t ParseCFloat(std::string_view text, double& value) { return ParseCFloatAs(text, value); }
size_t ParseCFloat(std::string_view text, long double& value) { return ParseCFloatAs(text, value); }

}  // namespace qv
