#include "platform/sharedfile.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <type_traits>

namespace qv::platform {

namespace {

// The sharing bytes lie far beyond any database position (positions are
// 32-bit), so they never meet a lock the file format itself takes.
constexpr int64_t kShareReadByte = 0x100000000LL;
constexpr int64_t kShareWriteByte = 0x100000001LL;

int OfdLock(int fd, int64_t pos, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = pos;
  fl.l_len = 1;
  fl.l_pid = 0;
  return fcntl(fd, F_OFD_SETLK, &fl);
}

}  // namespace

bool TSharedFile::ApplySharing(TFileSharing sharing) {
  // Each access a handle has is a shared lock on its byte; denying an access
  // is an exclusive lock on that byte. A handle whose access another denies,
  // or that denies an access another has, cannot take its lock.
  const bool wantWrite = sharing.access == TFileAccess::ReadWrite;
  struct Want {
    int64_t pos;
    bool has, deny;
  } wants[] = {{kShareReadByte, true, sharing.denyRead}, {kShareWriteByte, wantWrite, sharing.denyWrite}};
  for (const Want& w : wants) {
    if (!w.has && !w.deny) continue;
    short type = w.deny ? F_WRLCK : F_RDLCK;
    if (w.deny && !wantWrite) type = F_RDLCK;  // a read-only handle cannot deny
    if (OfdLock(FFd, w.pos, type) != 0) {
      int e = errno;
      ::close(FFd);
      FFd = -1;
      errno = (e == EAGAIN || e == EACCES) ? EBUSY : e;
      return false;
    }
  }
  return true;
}

bool TSharedFile::Open(const std::string& name, TFileSharing sharing) {
  Close();
  int flags = (sharing.access == TFileAccess::ReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  FFd = ::open(name.c_str(), flags);
  if (FFd < 0) return false;
  struct stat st;
  if (fstat(FFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(FFd);
    FFd = -1;
    errno = EINVAL;
    return false;
  }
  return ApplySharing(sharing);
}

bool TSharedFile::Create(const std::string& name, TFileSharing sharing) {
  Close();
  sharing.access = TFileAccess::ReadWrite;
  FFd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (FFd < 0) return false;
  if (!ApplySharing(sharing)) return false;
  if (::ftruncate(FFd, 0) != 0) {
    Close();
    return false;
  }
  return true;
}

void TSharedFile::Close() {
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

namespace {

// Repeats a positioned read or write until all of count is done; false on an
// error or when the file ends first.
template <class TBuffer, class TIo>
bool WholeAt(TIo io, int fd, TBuffer* buffer, size_t count, int64_t pos) {
  auto* p = static_cast<std::conditional_t<std::is_const_v<TBuffer>, const char, char>*>(buffer);
  while (count > 0) {
    ssize_t n = io(fd, p, count, pos);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    pos += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool TSharedFile::ReadAt(int64_t pos, void* buffer, size_t count) const {
  return WholeAt(::pread, FFd, buffer, count, pos);
}

bool TSharedFile::WriteAt(int64_t pos, const void* buffer, size_t count) {
  return WholeAt(::pwrite, FFd, buffer, count, pos);
}

int64_t TSharedFile::Size() const {
  struct stat st;
  if (FFd < 0 || fstat(FFd, &st) != 0) return -1;
  return st.st_size;
}

bool TSharedFile::Flush() { return FFd >= 0 && ::fdatasync(FFd) == 0; }

TLockResult TSharedFile::TryLockByte(int64_t pos, bool exclusive) {
  if (OfdLock(FFd, pos, exclusive ? F_WRLCK : F_RDLCK) == 0) return TLockResult::Locked;
  return (errno == EAGAIN || errno == EACCES) ? TLockResult::Busy : TLockResult::Failed;
}

bool TSharedFile::UnlockByte(int64_t pos) { return OfdLock(FFd, pos, F_UNLCK) == 0; }

}  // namespace qv::platform
