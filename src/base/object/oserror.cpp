#include "base/object/oserror.h"

#include <cerrno>
#include <cstring>

namespace qv {

int GetLastOSError() { return errno; }
void SetLastOSError(int code) { errno = code; }

std::string SysErrorMessage(int code) {
  char buf[256];
  // The GNU variant may return a static text instead of filling buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return msg ? std::string(msg) : std::string();
}

void RaiseLastOSError() { RaiseLastOSError(errno); }

void RaiseLastOSError(int code) {
  if (code != 0)
    throw EOSError("System Error.  Code: " + std::to_string(code) + ".\n" + SysErrorMessage(code),
                   code);
  throw EOSError("A call to an OS function failed", 0);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EOSError)
}  // namespace qv
