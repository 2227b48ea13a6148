#pragma once
// Helpers of the print-document tests: byte texts in hexadecimal and a scope
// that restores the engine's locale settings.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "printdoc/data/pdtext.h"

namespace qv::printdoc::pdtest {

// "01 0A ff" -> the bytes; blanks and line breaks between the pairs.
inline std::string Bytes(std::string_view hex) {
  std::string out;
  int hi = -1;
  for (char c : hex) {
    int d = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
    if (d < 0) continue;
    if (hi < 0) {
      hi = d;
    } else {
      out.push_back(char(hi << 4 | d));
      hi = -1;
    }
  }
  return out;
}

// Short text: a length byte and the bytes.
inline std::string Short(std::string_view s) { return std::string(1, char(uint8_t(s.size()))) + std::string(s); }

inline std::string LE32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(char(uint8_t(v >> (8 * i))));
  return out;
}

inline std::string Hex(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", c);
    out += buf;
  }
  return out;
}

class LocaleScope {
 public:
  LocaleScope() : FSaved(PDLocale()) {}
  ~LocaleScope() { PDLocale() = FSaved; }
  LocaleScope(const LocaleScope&) = delete;
  LocaleScope& operator=(const LocaleScope&) = delete;

 private:
  TPDLocale FSaved;
};

}  // namespace qv::printdoc::pdtest
