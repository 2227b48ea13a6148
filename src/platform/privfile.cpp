#include "platform/privfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace qv::platform {

bool ReadPrivateFile(const std::string& path, std::string& content, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    error = path + " belongs to another user";
    return false;
  }
  if (st.st_mode & (S_IRWXG | S_IRWXO)) {
    error = path + " may be read or written by group or others";
    return false;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    error = "cannot read " + path;
    return false;
  }
  std::ostringstream s;
  s << f.rdbuf();
  content = s.str();
  return true;
}

bool IsProtectedFile(const std::string& path, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot find " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error = path + " is not a regular file";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    error = path + " may be written by group or others";
    return false;
  }
  return true;
}

int GetFileFacts(const std::string& path, TFileFacts& facts) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  facts.Regular = S_ISREG(st.st_mode);
  facts.OpenToOthers = (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
  facts.OwnedByUs = st.st_uid == ::geteuid();
  facts.Size = static_cast<uint64_t>(st.st_size);
  return 0;
}

std::string CredentialsDirectory() {
  const char* d = std::getenv("CREDENTIALS_DIRECTORY");
  return d ? d : "";
}

}  // namespace qv::platform
