#pragma once
// One match of names for the parser, the type table, the compiler and the
// executor.
#include <cstddef>
#include <string_view>

namespace qv::script {

// Script names (identifiers, keywords, host names) compare without regard
// to case, folding the ASCII letters only.
inline bool SameIdent(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace qv::script
