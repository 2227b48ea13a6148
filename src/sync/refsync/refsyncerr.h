#pragma once
// The failures of the network synchroniser: a remote reference call that
// failed, a change event that does not read.
#include <cstdint>
#include <string>

#include "refs/values/referrors.h"

namespace qv {

class EReferentException : public EBaseReferentException {
  QV_CLASS(EReferentException, EBaseReferentException)
 public:
  explicit EReferentException(std::string message, int32_t code = 0)
      : EBaseReferentException(std::move(message)), ErrorCode(code) {}
  // The kernel's code of the failure (the server's own code when its
  // function raised one); 0 when no call was involved.
  int32_t ErrorCode = 0;
};

// Raises the failure of the remote call just made on this thread: the
// server's name and its message (or the kernel's own when no server
// answered), with the failure's code.
[[noreturn]] void RaiseRemoteCallFailure(const std::string& server, const std::string& function);

}  // namespace qv
