/*
 * Returns the build's version text, constructed once on first use.
 */
#include "base/version.h"

namespace qv {

const std::string& ProgramVersion() {
  static const std::string v = QV_VERSION;
  return v;
}

}  // namespace qv
