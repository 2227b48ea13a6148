// The installation's key file: read only when nobody but its owner may read it.
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "kernel/kestrix.h"
#include "platform/privfile.h"

namespace qv::kestrix {

// Checks a file's kind, permissions, owner and size before reading its content, so a refused file
// is never opened here. The first failed check sets error and returns false; key is assigned only
// on success.
bool ReadKeyFile(const std::string& path, std::string& key, std::string& error) {
  platform::TFileFacts st;
  if (int err = platform::GetFileFacts(path, st)) {
    error = "key file " + path + " cannot be read: " + std::strerror(err);
    return false;
  }
  if (!st.Regular) {
    error = "key file " + path + " is no regular file";
    return false;
  }
  if (st.OpenToOthers) {
    error = "key file " + path + " is open to group or others (chmod 600 it)";
    return false;
  }
  if (!st.OwnedByUs) {
    error = "key file " + path + " belongs to another account";
    return false;
  }
  if (st.Size > 4096) {
    error = "key file " + path + " is larger than 4096 bytes";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::string k((std::istreambuf_iterator<char>(in)), {});
  while (!k.empty() && (k.back() == '\n' || k.back() == '\r' || k.back() == ' ' || k.back() == '\t')) k.pop_back();
  // The length counts after the trailing blanks and line ends are gone: 15 characters plus a
  // newline fill 16 bytes but are refused. A stream that failed to open gives an empty string and
  // ends here too.
  if (k.size() < 16) {
    error = "key file " + path + " holds fewer than 16 bytes";
    return false;
  }
  key = std::move(k);
  return true;
}

}  // namespace qv::kestrix
