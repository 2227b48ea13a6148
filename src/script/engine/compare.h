#pragma once
// The comparisons the compiler folds and the executor runs, kept in one place
// so that a constant expression folds to what the same comparison gives at
// run time.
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

}  // namespace qv::script
