#pragma once
// Files whose permissions matter: secrets the service reads (keys,
// passwords) and libraries it loads by path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/secret.h"

namespace qv::platform {

// Why a secret file was refused.
enum class TSecretFileFault {
  None,
  Unreadable,    // it cannot be opened or read (Errno says why)
  Link,          // the path names a symbolic link
  NotRegular,    // a folder, FIFO, socket or device
  OtherOwner,    // it belongs to another user than the process's effective one
  OpenToOthers,  // group or others have a right on it
  TooLarge,      // more than the reader's limit
};

struct TSecretFileResult {
  TSecretFileFault Fault = TSecretFileFault::None;
  int Errno = 0;      // with Unreadable
  size_t Limit = 0;   // with TooLarge
  std::string Error;  // the refusal in words, naming the file, never its content
  explicit operator bool() const { return Fault == TSecretFileFault::None; }
};

// The largest secret file read unless a reader names its own limit.
inline constexpr size_t kSecretFileLimit = 64 * 1024;

// The one reader of secret files. The file is opened once, without following
// a link and without waiting (a FIFO does not block), and judged on the open
// handle: a regular file of the process's effective user that group and
// others have no right on, of at most limit bytes. Only then is it read.
TSecretFileResult ReadSecretFile(const std::string& path, TSecret& content, size_t limit = kSecretFileLimit);
// The same, with the refusal in words only.
bool ReadPrivateFile(const std::string& path, TSecret& content, std::string& error);

// Whether a file may be trusted as code: a regular file that group and
// others cannot write.
bool IsProtectedFile(const std::string& path, std::string& error);
// The folder of the service's systemd credentials ($CREDENTIALS_DIRECTORY), or "".
std::string CredentialsDirectory();

}  // namespace qv::platform
