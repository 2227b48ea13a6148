/*
 * Builds the message of a failed assertion, with a default for an empty text, and throws it as
 * EAssertionFailed.
 */
#include "base/object/assertion.h"

namespace qv {

void AssertionFailed(const std::string& text, const char* module, int line) {
  std::string msg = text.empty() ? std::string("Assertion failure") : text;
  msg += " (";
  msg += module;
  msg += ", line " + std::to_string(line) + ")";
  throw EAssertionFailed(msg);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EAssertionFailed)
}  // namespace qv
