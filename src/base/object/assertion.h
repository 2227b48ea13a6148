#pragma once
// Assertion failures: programming errors and internal consistency failures.
// They are exceptions (never an abort), so that bad input reaching one cannot
// stop the process; the message names the source module and line, as
// "text (STANDART/SortColl, line 123)".
#include <string>

#include "base/object/sysutils.h"

namespace qv {

QV_EXCEPTION_CLASS(EAssertionFailed, Exception)

[[noreturn]] void AssertionFailed(const std::string& text, const char* module, int line);

}  // namespace qv

// QV_ASSERT(condition, "STANDART/SortColl", "text")
#define QV_ASSERT(cond, module, text)                         \
  do {                                                        \
    if (!(cond)) ::qv::AssertionFailed((text), (module), __LINE__); \
  } while (0)
