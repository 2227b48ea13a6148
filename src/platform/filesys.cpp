/*
 * Wraps POSIX calls for listing folders, testing paths, and reading and writing whole files. Each
 * call stands alone and opens and closes its own descriptor or folder stream. The two file
 * transfer functions return an errno value, while the listings and tests answer with an empty
 * result or false.
 */
#include "platform/filesys.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <climits>

namespace qv::platform {

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  return names;
}

bool ForEachFolderEntry(const std::string& folder, const std::function<bool(const std::string& name)>& take) {
  // Closes the stream on every way out, including an exception thrown by take.
  struct TClose {
    DIR* D;
    ~TClose() { ::closedir(D); }
  };
  DIR* d = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return false;
  TClose close{d};
  std::string name;
  while (dirent* e = ::readdir(d)) {
    name = e->d_name;
    if (name != "." && name != ".." && !take(name)) break;
  }
  // Also reached when take stopped the listing early, so true means only that the folder opened.
  return true;
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string CurrentFolder() {
  char cwd[PATH_MAX];
  return ::getcwd(cwd, sizeof cwd) ? std::string(cwd) : std::string();
}

int ReadFileChunks(const std::string& path, const std::function<void(std::string_view)>& take) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came, so it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, since close may overwrite errno.
      int e = errno;
      ::close(fd);
      return e;
    }
    if (n == 0) break;
    // The view points into buf, which the next read overwrites, so take must copy what it wants to
    // keep.
    take(std::string_view(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  return 0;
}

bool PathExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

int WriteFileSynced(const std::string& path, const std::string& text, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return errno;
  // write may accept only part of the text: if 4096 of 10000 bytes go out, the next call starts at
  // offset 4096 with 5904 left.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so EIO stands in and the loop cannot spin forever.
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      ::unlink(path.c_str());
      return e;
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(path.c_str());
    return e;
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(path.c_str());
    return e;
  }
  // The umask may have taken bits away.
  ::fchmodat(AT_FDCWD, path.c_str(), static_cast<mode_t>(mode), 0);
  return 0;
}

}  // namespace qv::platform
