// The installation's key file: read only when nobody but its owner may read it.
#include <cstring>
#include <string>

#include "kernel/kestrix.h"
#include "platform/privfile.h"
#include "platform/secret.h"

namespace qv::kestrix {

bool ReadKeyFile(const std::string& path, std::string& key, std::string& error) {
  platform::TSecret secret;
  const platform::TSecretFileResult r = platform::ReadSecretFile(path, secret, 4096);
  switch (r.Fault) {
    case platform::TSecretFileFault::None: break;
    case platform::TSecretFileFault::Unreadable:
      error = "key file " + path + " cannot be read: " + std::strerror(r.Errno);
      return false;
    case platform::TSecretFileFault::Link: error = "key file " + path + " is a symbolic link"; return false;
    case platform::TSecretFileFault::NotRegular: error = "key file " + path + " is no regular file"; return false;
    case platform::TSecretFileFault::OpenToOthers:
      error = "key file " + path + " is open to group or others (chmod 600 it)";
      return false;
    case platform::TSecretFileFault::OtherOwner:
      error = "key file " + path + " belongs to another account";
      return false;
    case platform::TSecretFileFault::TooLarge:
      error = "key file " + path + " is larger than 4096 bytes";
      return false;
  }
  std::string k(secret.Reveal());
  while (!k.empty() && (k.back() == '\n' || k.back() == '\r' || k.back() == ' ' || k.back() == '\t')) k.pop_back();
  if (k.size() < 16) {
    error = "key file " + path + " holds fewer than 16 bytes";
    return false;
  }
  key = std::move(k);
  return true;
}

}  // namespace qv::kestrix
