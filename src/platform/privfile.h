#pragma once
// Files whose permissions matter: secrets the service reads (keys) and
// libraries it loads by path.
#include <cstdint>
#include <string>

namespace qv::platform {

// Reads a secret file. Refused (false, with the reason) when the file is not
// a regular file, belongs to another user than the process's, or group or
// others may read or write it.
bool ReadPrivateFile(const std::string& path, std::string& content, std::string& error);
// Whether a file may be trusted as code: a regular file that group and
// others cannot write.
bool IsProtectedFile(const std::string& path, std::string& error);
// What a secret's reader checks before it reads the file itself.
struct TFileFacts {
  bool Regular = false;       // a regular file (links followed)
  bool OpenToOthers = false;  // group or others have any right on it
  bool OwnedByUs = false;     // it belongs to the process's effective user
  uint64_t Size = 0;
};
// 0, or the error number of the look-up that failed.
int GetFileFacts(const std::string& path, TFileFacts& facts);
// The folder of the service's systemd credentials ($CREDENTIALS_DIRECTORY), or "".
std::string CredentialsDirectory();

}  // namespace qv::platform
