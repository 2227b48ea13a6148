/*
 * Reads secret files into a TSecret and judges files by type, owner and mode. ReadSecretFile
 * empties the target, opens the path, checks the open handle and then reads into a temporary
 * buffer that is wiped before it returns; a refusal leaves content empty. ReadPrivateFile passes
 * the same refusal on as text. IsProtectedFile looks at the metadata alone and opens nothing.
 */
#include "platform/privfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qv::platform {

namespace {

TSecretFileResult Refuse(TSecretFileFault fault, std::string error, int err = 0) {
  TSecretFileResult r;
  r.Fault = fault;
  r.Errno = err;
  r.Error = std::move(error);
  return r;
}

TSecretFileResult Unreadable(const std::string& path, int err) {
  return Refuse(TSecretFileFault::Unreadable, "cannot read " + path + ": " + std::strerror(err), err);
}

// Closes the descriptor on every return of ReadSecretFile; the -1 of a failed open is left alone.
struct THandle {
  int Fd;
  ~THandle() {
    if (Fd >= 0) ::close(Fd);
  }
};

}  // namespace

TSecretFileResult ReadSecretFile(const std::string& path, TSecret& content, size_t limit) {
  content.Clear();
  THandle h{::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
  if (h.Fd < 0) {
    // Kept before lstat, which may overwrite errno.
    const int err = errno;
    struct stat ls {};
    // ELOOP also comes from a loop of links among the parent folders, so lstat confirms that the
    // last name itself is the link.
    if (err == ELOOP && ::lstat(path.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode))
      return Refuse(TSecretFileFault::Link, path + " is a symbolic link, not the file itself");
    return Unreadable(path, err);
  }
  struct stat st {};
  if (::fstat(h.Fd, &st) != 0) return Unreadable(path, errno);
  if (!S_ISREG(st.st_mode)) return Refuse(TSecretFileFault::NotRegular, path + " is not a regular file");
  if (st.st_uid != ::geteuid()) return Refuse(TSecretFileFault::OtherOwner, path + " belongs to another user");
  // Mode 0600 has none of these bits and passes; 0640 keeps 040 and is refused.
  if (st.st_mode & (S_IRWXG | S_IRWXO))
    return Refuse(TSecretFileFault::OpenToOthers, path + " may be read or written by group or others");
  auto tooLarge = [&] {
    TSecretFileResult r =
        Refuse(TSecretFileFault::TooLarge, path + " is larger than " + std::to_string(limit) + " bytes");
    r.Limit = limit;
    return r;
  };
  if (static_cast<uint64_t>(st.st_size) > limit) return tooLarge();
  // One byte more than the limit shows a file that grew since fstat.
  std::string buffer(limit + 1, '\0');
  // With a limit of 65536 the buffer holds 65537 bytes: a file of exactly 65536 ends with a read
  // of 0 and passes, while one more byte makes got exceed the limit.
  size_t got = 0;
  while (got < buffer.size()) {
    ssize_t n = ::read(h.Fd, buffer.data() + got, buffer.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      WipeMemory(buffer.data(), buffer.size());
      return Unreadable(path, err);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) {
    WipeMemory(buffer.data(), buffer.size());
    return tooLarge();
  }
  // The secret takes its own copy of the bytes, so the buffer has to be wiped here too.
  content = TSecret(std::string_view(buffer.data(), got));
  WipeMemory(buffer.data(), buffer.size());
  return {};
}

bool ReadPrivateFile(const std::string& path, TSecret& content, std::string& error) {
  TSecretFileResult r = ReadSecretFile(path, content);
  if (!r) error = r.Error;
  return static_cast<bool>(r);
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
  // Mode 0755 passes; 0775 has the group's write bit 020 and is refused.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    error = path + " may be written by group or others";
    return false;
  }
  return true;
}

std::string CredentialsDirectory() {
  const char* d = std::getenv("CREDENTIALS_DIRECTORY");
  return d ? d : "";
}

}  // namespace qv::platform
