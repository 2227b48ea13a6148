/*
 * Thin wrappers over the Linux file calls that turn the module's own flags and structures into the
 * system's and pass failures on through errno. Transfers broken off by a signal are repeated, but
 * a short transfer is handed back to the caller as it is. On top of these stand a few longer
 * operations: reading a whole regular file, opening a path one name at a time without following
 * links, listing a folder and filling a buffer with random bytes. Where these clean up after an
 * error, they keep errno from being overwritten by the close.
 */
#include "platform/filehandle.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ctime>

namespace qv::platform {

namespace {

int SystemFlags(unsigned flags) {
  int f = O_CLOEXEC;
  // The low two bits are one number, not separate flags; the rest are tested singly. ofReadWrite
  // with ofCreate is 6: 6 & 3 is 2, which gives O_RDWR, and bit 4 then adds O_CREAT. The value 3
  // falls to read-only.
  switch (flags & 3) {
    case ofWrite:
      f |= O_WRONLY;
      break;
    case ofReadWrite:
      f |= O_RDWR;
      break;
    default:
      f |= O_RDONLY;
      break;
  }
  if (flags & ofCreate) f |= O_CREAT;
  if (flags & ofTruncate) f |= O_TRUNC;
  if (flags & ofAppend) f |= O_APPEND;
  if (flags & ofExclusive) f |= O_EXCL;
  if (flags & ofNoFollow) f |= O_NOFOLLOW;
  if (flags & ofFolder) f |= O_DIRECTORY;
  return f;
}

void FillInfo(const struct stat& st, TFileInfo& info) {
  info.IsFolder = S_ISDIR(st.st_mode);
  info.IsLink = S_ISLNK(st.st_mode);
  info.IsRegular = S_ISREG(st.st_mode);
  info.Size = st.st_size;
  // Keeps the set-user, set-group and sticky bits along with the nine permission bits, and drops
  // the file type.
  info.Mode = st.st_mode & 07777;
  info.Owner = st.st_uid;
  info.Device = st.st_dev;
  info.Inode = st.st_ino;
  info.Links = st.st_nlink;
  info.WriteSeconds = st.st_mtim.tv_sec;
  info.WriteNanoseconds = st.st_mtim.tv_nsec;
  info.AccessSeconds = st.st_atim.tv_sec;
  info.AccessNanoseconds = st.st_atim.tv_nsec;
  // st_blocks counts units of 512 bytes whatever BlockSize says: 8 blocks are 4096 bytes.
  info.DiskBytes = static_cast<int64_t>(st.st_blocks) * 512;
  info.BlockSize = st.st_blksize;
}

}  // namespace

int OpenFile(const std::string& path, unsigned flags, unsigned mode) {
  return ::open(path.c_str(), SystemFlags(flags), static_cast<mode_t>(mode));
}

int OpenFileAt(int dir, const std::string& name, unsigned flags, unsigned mode) {
  return ::openat(dir, name.c_str(), SystemFlags(flags), static_cast<mode_t>(mode));
}

// Repeats only a read that a signal broke off before any byte was moved. Fewer bytes than count is
// a normal answer, so a caller that needs them all must loop, as ReadRegularFile does.
int64_t ReadFile(int handle, void* buffer, size_t count) {
  ssize_t n;
  do n = ::read(handle, buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

int64_t WriteFile(int handle, const void* buffer, size_t count) {
  ssize_t n;
  do n = ::write(handle, buffer, count);
  while (n < 0 && errno == EINTR);
  return n;
}

int64_t ReadFileAt(int handle, int64_t offset, void* buffer, size_t count) {
  ssize_t n;
  do n = ::pread(handle, buffer, count, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  return n;
}

int64_t WriteFileAt(int handle, int64_t offset, const void* buffer, size_t count) {
  ssize_t n;
  do n = ::pwrite(handle, buffer, count, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  return n;
}

int64_t SeekFile(int handle, int64_t offset, TFileOrigin origin) {
  int whence = origin == TFileOrigin::Begin ? SEEK_SET : origin == TFileOrigin::Current ? SEEK_CUR : SEEK_END;
  return ::lseek(handle, static_cast<off_t>(offset), whence);
}

bool TruncateFile(int handle, int64_t size) { return ::ftruncate(handle, static_cast<off_t>(size)) == 0; }
bool SyncFile(int handle) { return ::fsync(handle) == 0; }
bool SyncFileData(int handle) { return ::fdatasync(handle) == 0; }
bool SetFileMode(int handle, unsigned mode) { return ::fchmod(handle, static_cast<mode_t>(mode)) == 0; }

bool SetFileTimes(int handle, int64_t accessSeconds, int64_t accessNanoseconds, int64_t writeSeconds,
                  int64_t writeNanoseconds) {
  // futimens takes the access time first and the write time second.
  timespec ts[2];
  ts[0].tv_sec = static_cast<time_t>(accessSeconds);
  ts[0].tv_nsec = static_cast<long>(accessNanoseconds);
  ts[1].tv_sec = static_cast<time_t>(writeSeconds);
  ts[1].tv_nsec = static_cast<long>(writeNanoseconds);
  return ::futimens(handle, ts) == 0;
}

// Not repeated after EINTR, unlike the transfers: Linux has released the descriptor by then, and
// its number may already belong to a file another thread opened.
bool CloseFile(int handle) { return ::close(handle) == 0; }

// The lock belongs to the open file, so a second open of the same path competes with it even
// within one process. It goes when the last descriptor of that open is closed.
bool LockFileExclusive(int handle) { return ::flock(handle, LOCK_EX | LOCK_NB) == 0; }

TWholeFileRead ReadRegularFile(const std::string& path, std::string& content, uint64_t limit, TFileInfo* info,
                               bool followLinks) {
  content.clear();
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal
  // from becoming the process's controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | (followLinks ? 0 : O_NOFOLLOW) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return TWholeFileRead::Missing;
    // With O_NOFOLLOW, ELOOP is how a link as the last name shows itself. When links are followed
    // it means too many links in the path, which is a failure.
    return errno == ELOOP && !followLinks ? TWholeFileRead::NotRegular : TWholeFileRead::Failed;
  }
  struct TCloser {
    int Fd;
    ~TCloser() {
      // The close runs after the return value is chosen and could change errno, which a caller
      // reads after Failed.
      const int saved = errno;
      ::close(Fd);
      errno = saved;
    }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return TWholeFileRead::Failed;
  // Filled before the file is judged, so a caller also gets the details of one that is NotRegular
  // or TooLarge.
  if (info) FillInfo(st, *info);
  if (!S_ISREG(st.st_mode)) return TWholeFileRead::NotRegular;
  // Checked before the resize, so limit also bounds the memory taken. A file of exactly limit
  // bytes is accepted.
  if (static_cast<uint64_t>(st.st_size) > limit) return TWholeFileRead::TooLarge;
  content.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < content.size()) {
    const int64_t n = ReadFile(fd, content.data() + got, content.size() - got);
    if (n < 0) return TWholeFileRead::Failed;
    if (n == 0) break;  // cut short since fstat: what is there is the file
    got += static_cast<size_t>(n);
  }
  // Drops the unread tail: if fstat said 100 bytes and the file ended after 60, content keeps 60.
  content.resize(got);
  return TWholeFileRead::Read;
}

// Walks relative with one folder handle at a time. For "a/b/c.txt" it opens a inside folder, then
// b inside a, and last c.txt inside b as a file. Each step starts from a handle already held, so
// renaming a folder meanwhile cannot lead the walk elsewhere.
int OpenFileBeneath(const std::string& folder, const std::string& relative) {
  constexpr int kWalk = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  int dir = ::open(folder.c_str(), kWalk);
  if (dir < 0) return kNoFile;
  // Takes dir by reference, because the walk replaces it and the handle to close is the current
  // one. errno is set after the close, which might change it.
  const auto fail = [&dir](int error) {
    ::close(dir);
    errno = error;
    return kNoFile;
  };
  size_t pos = 0;
  for (;;) {
    const size_t slash = relative.find('/', pos);
    const std::string name = relative.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    // An empty name comes from an empty path, a slash at the start or end, or two in a row.
    if (name.empty() || name == "." || name == "..") return fail(EINVAL);
    if (slash != std::string::npos) {
      const int next = ::openat(dir, name.c_str(), kWalk);
      // The parent is closed only once the next folder is open, since openat needs it; on failure
      // fail closes it.
      if (next < 0) return fail(errno);
      ::close(dir);
      dir = next;
      pos = slash + 1;
      continue;
    }
    // Only a regular file is opened: opening a FIFO for reading waits for a
    // writer, opening a device may do what the device does on an open.
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno);
    if (S_ISLNK(st.st_mode)) return fail(ELOOP);
    if (!S_ISREG(st.st_mode)) return fail(EINVAL);
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail(errno);
    ::close(dir);
    return fd;
  }
}

bool FileInfo(int handle, TFileInfo& info) {
  struct stat st {};
  if (::fstat(handle, &st) != 0) return false;
  FillInfo(st, info);
  return true;
}

// Access times are left out, so merely reading the file does not count as a change.
bool SameFileState(const TFileInfo& a, const TFileInfo& b) {
  return a.Device == b.Device && a.Inode == b.Inode && a.Size == b.Size && a.WriteSeconds == b.WriteSeconds &&
         a.WriteNanoseconds == b.WriteNanoseconds;
}

bool PathInfo(const std::string& path, TFileInfo& info, bool followLinks) {
  struct stat st {};
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return false;
  FillInfo(st, info);
  return true;
}

bool PathInfoAt(int dir, const std::string& name, TFileInfo& info, bool followLinks) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return false;
  FillInfo(st, info);
  return true;
}

bool PathBirthTime(const std::string& path, int64_t& seconds, int64_t& nanoseconds) {
  struct statx sx {};
  // statx may succeed on a file system that keeps no birth time; only the returned mask tells
  // whether the field was filled.
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME)) return false;
  seconds = sx.stx_btime.tv_sec;
  nanoseconds = sx.stx_btime.tv_nsec;
  return true;
}

uint32_t EffectiveUserId() { return static_cast<uint32_t>(::geteuid()); }

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }
bool RemoveFileAt(int dir, const std::string& name) { return ::unlinkat(dir, name.c_str(), 0) == 0; }
bool RenamePath(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()) == 0; }

bool RenamePathNoReplace(const std::string& from, const std::string& to) {
  // The check for an existing target and the rename are one step in the kernel, so no other
  // process can create the target in between.
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool LinkPath(const std::string& existing, const std::string& newName) {
  return ::link(existing.c_str(), newName.c_str()) == 0;
}

bool MakeFolder(const std::string& path, unsigned mode) { return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0; }

bool MakeFolderAt(int dir, const std::string& name, unsigned mode) {
  return ::mkdirat(dir, name.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool SetPathMode(const std::string& path, unsigned mode) { return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0; }

bool MakeUniqueFolder(std::string& pattern) {
  // mkdtemp writes the final name into its argument and needs a closing zero, so it works on a
  // copy. pattern changes only on success.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  if (!::mkdtemp(buf.data())) return false;  // created with mode 0700
  pattern = buf.data();
  return true;
}

bool FolderEntriesOf(int dir, std::vector<std::string>& names) {
  // A handle of its own for the walk: the caller's stays open and unmoved.
  int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return false;
  // On success the stream owns the descriptor and closedir closes it too. Only when fdopendir
  // fails must it be closed by hand.
  DIR* d = ::fdopendir(own);
  if (!d) {
    int e = errno;
    ::close(own);
    errno = e;
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Names are added to what the vector already holds, in the order the system gives them, which
    // is not sorted.
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  return true;
}

bool RandomBytes(void* buffer, size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  // One call for the whole buffer (a call costs far more than the bytes);
  // a large request may come back short, or be broken off by a signal.
  while (count > 0) {
    const ssize_t n = ::getrandom(p, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Moves on past the bytes received: if 1000 were asked for and 256 came, the next call asks
    // for the other 744.
    p += n;
    count -= size_t(n);
  }
  return true;
}

// The handle is a counter that starts at zero and is readable while above zero, so a signal sent
// before anyone waits is not lost.
int OpenWakeHandle() { return ::eventfd(0, EFD_CLOEXEC); }

bool SignalWakeHandle(int handle) {
  // An eventfd takes its increment as an 8-byte integer.
  uint64_t one = 1;
  return WriteFile(handle, &one, sizeof one) == static_cast<int64_t>(sizeof one);
}

int WaitReadable(int handle, int64_t timeoutMs) {
  pollfd p{handle, POLLIN, 0};
  int r;
  do {
    // poll takes an int, so a larger limit is cut to INT_MAX; a plain cast could turn it negative,
    // which means waiting without end.
    r = ::poll(&p, 1, timeoutMs < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeoutMs, INT_MAX)));
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : r == 0 ? 0 : 1;
}

}  // namespace qv::platform
