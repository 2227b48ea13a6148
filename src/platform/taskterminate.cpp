#include "platform/taskterminate.h"

#include <cerrno>

namespace qv::tasklor32 {

void RethrowIfTaskTerminate() {
  // The probe below throws and unwinds, which may leave errno changed; the
  // handler reads it after this call.
  const int savedErrno = errno;
  if (!std::current_exception()) return;
  try {
    throw;
  } catch (const tTaskTerminate&) {
    throw;
  } catch (...) {  // catch-all: task lib
  }
  errno = savedErrno;
}

bool IsTaskTerminate(const std::exception_ptr& e) {
  if (!e) return false;
  try {
    std::rethrow_exception(e);
  } catch (const tTaskTerminate&) {
    return true;
  } catch (...) {  // catch-all: task lib
    return false;
  }
}

}  // namespace qv::tasklor32
