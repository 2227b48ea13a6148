#pragma once
// The comparisons the compiler folds and the executor runs, kept in one place
// so that a constant expression folds to what the same comparison gives at
// run time, and names compare alike in the parser, compiler and executor.
#include <string_view>

#include "script/engine/program.h"

namespace qv::script {

// Whether a three-way result (<0, 0, >0) satisfies the comparison.
inline bool CmpHolds(TCmp c, int order) {
  switch (c) {
    case TCmp::Eq: return order == 0;
    case TCmp::Ne: return order != 0;
    case TCmp::Lt: return order < 0;
    case TCmp::Le: return order <= 0;
    case TCmp::Gt: return order > 0;
    case TCmp::Ge: return order >= 0;
  }
  return false;
}

// -1, 0 or 1 as a is below, equal to or above b.
template <typename T>
int ThreeWay(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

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
