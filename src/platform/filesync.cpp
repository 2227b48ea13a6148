/*
 * Opens a file, or the folder around it, read-only just to call fsync on it; a failed open or sync
 * gives false.
 */
#include "platform/filesync.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace qv::platform {

namespace {
bool SyncPath(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}
}  // namespace

bool SyncFile(const std::string& path) { return SyncPath(path, O_RDONLY); }

bool SyncFolderOf(const std::string& path) {
  std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare name like "a.txt" has no parent part.
  return SyncPath(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
}

}  // namespace qv::platform
