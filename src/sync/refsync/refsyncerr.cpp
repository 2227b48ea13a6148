/*
 * Turns the kernel's record of a failed remote call into one exception that carries both its code
 * and a readable text.
 */
#include "sync/refsync/refsyncerr.h"

#include "base/errors/errors.h"
#include "kernel/kestrix.h"
#include "kernel/wire.h"

namespace qv {

void RaiseRemoteCallFailure(const std::string& server, const std::string& function) {
  const int32_t code = kestrix::LastRemoteErrorCode();
  const void* data = nullptr;
  int32_t size = 0;
  kestrix::ReadParamObjMem(data, size);
  kestrix::TRemoteError remote;
  std::string message;
  // Texts are tried in order: the server's decoded, non-empty message with its name, the kernel's
  // own message, then the fixed sentence below.
  if (data && size > 0 &&
      kestrix::DecodeRemoteError(std::string_view(static_cast<const char*>(data), static_cast<size_t>(size)), remote) &&
      !remote.Message.empty())
    message = server + ": " + remote.Message;
  else
    message = LastErrorMessage();
  if (message.empty()) message = "Remote call " + function + " to server " + server + " failed";
  throw EReferentException(message, code);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(EReferentException)
}  // namespace qv
