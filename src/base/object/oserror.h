#pragma once
// The operating-system error: a failed system call reported with its error
// code (errno) and the system's message for it.
#include <string>

#include "base/object/sysutils.h"

namespace qv {

class EOSError : public Exception {
  QV_CLASS(EOSError, Exception)
 public:
  EOSError(const std::string& msg, int code) : Exception(msg), ErrorCode(code) {}
  int ErrorCode;
};

// The last system error of the calling thread (errno) and setting it.
int GetLastOSError();
void SetLastOSError(int code);
// The system's message for an error code.
std::string SysErrorMessage(int code);
// Raises EOSError for the last system error (or for code when given):
// "System Error.  Code: %d.\n%s".
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int code);

}  // namespace qv
