#pragma once
// Files whose permissions matter: secrets the service reads (keys) and
// libraries it loads by path.
#include <string>

namespace qv::platform {

// Reads a secret file. Refused (false, with the reason) when the file is not
// a regular file, belongs to another user than the process's, or group or
// others may read or write it.
bool ReadPrivateFile(const std::string& path, std::string& content, std::string& error);
// Whether a file may be trusted as code: a regular file that group and
// others cannot write.
bool IsProtectedFile(const std::string& path, std::string& error);
// The folder of the service's systemd credentials ($CREDENTIALS_DIRECTORY), or "".
std::string CredentialsDirectory();

}  // namespace qv::platform
