#include "platform/sharedfile.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>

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
  if (!ApplySharing(sharing)) return false;
  MapExisting(sharing.access == TFileAccess::ReadWrite);
  return true;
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
  MapExisting(true);
  return true;
}

void TSharedFile::Close() {
  DropMap();
  if (FFd >= 0) ::close(FFd);
  FFd = -1;
}

namespace {

constexpr size_t kMapPage = 4096;

// The mapped range a thread is copying from or to, and whether the copy hit
// a page the file no longer has.
struct TCopyGuard {
  const uint8_t* volatile lo = nullptr;
  const uint8_t* volatile hi = nullptr;
  volatile bool fault = false;
};
thread_local TCopyGuard tGuard;

struct sigaction gPreviousBus;
size_t gSystemPage = kMapPage;
std::once_flag gBusOnce;

void OnBus(int sig, siginfo_t* info, void* context) {
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  TCopyGuard& g = tGuard;
  if (info->si_code > 0 && g.lo && at >= g.lo && at < g.hi) {
    // The page is gone (the file was cut shorter) or could not be written
    // (a copy-on-write file system out of space). A blank private page in
    // its place lets the copy run to its end; the caller sees the fault and
    // repeats the copy through pread or pwrite, which report what is wrong.
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(at) & ~(uintptr_t(gSystemPage) - 1));
    if (::mmap(page, gSystemPage, PROT_READ | PROT_WRITE, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0) !=
        MAP_FAILED) {
      g.fault = true;
      return;
    }
  }
  // Not a copy of ours: whatever would have happened without this handler.
  if ((gPreviousBus.sa_flags & SA_SIGINFO) && gPreviousBus.sa_sigaction) {
    gPreviousBus.sa_sigaction(sig, info, context);
    return;
  }
  if (!(gPreviousBus.sa_flags & SA_SIGINFO) && gPreviousBus.sa_handler != SIG_DFL &&
      gPreviousBus.sa_handler != SIG_IGN) {
    gPreviousBus.sa_handler(sig);
    return;
  }
  ::signal(SIGBUS, SIG_DFL);
  // A fault repeats on return and ends the process; a sent signal is sent
  // again.
  if (info->si_code <= 0) ::raise(SIGBUS);
}

void CatchMappedFaults() {
  std::call_once(gBusOnce, [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page > 0) gSystemPage = static_cast<size_t>(page);
    struct sigaction sa = {};
    sa.sa_sigaction = OnBus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGBUS, &sa, &gPreviousBus);
  });
}

// Copies with the mapped range [lo, hi) guarded; false when a page of it was
// gone.
bool GuardedCopy(void* to, const void* from, size_t count, const uint8_t* lo, const uint8_t* hi) {
  TCopyGuard& g = tGuard;
  g.fault = false;
  g.lo = lo;
  g.hi = hi;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, count);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g.lo = nullptr;
  return !g.fault;
}

}  // namespace

void TSharedFile::MapExisting(bool writable) {
  // Only on local file systems, whose mapped pages and pread/pwrite are one
  // page cache; a network file system keeps them apart between machines.
  struct statfs fs;
  FMapAllowed = false;
  if (fstatfs(FFd, &fs) == 0) {
    switch (static_cast<unsigned long>(fs.f_type)) {
      case EXT4_SUPER_MAGIC:
      case XFS_SUPER_MAGIC:
      case BTRFS_SUPER_MAGIC:
      case TMPFS_MAGIC:
      case OVERLAYFS_SUPER_MAGIC:
        FMapAllowed = true;
    }
  }
  FMapWritable = writable;
  if (FMapAllowed) CatchMappedFaults();
  GrowMap();
}

void TSharedFile::GrowMap() {
  if (!FMapAllowed) return;
  const int64_t size = Size();
  const size_t len = size > 0 ? static_cast<size_t>(size) & ~(kMapPage - 1) : 0;
  if (len <= FMapLen) return;
  void* p = FMap ? ::mremap(FMap, FMapLen, len, MREMAP_MAYMOVE)
                 : ::mmap(nullptr, len, PROT_READ | (FMapWritable ? PROT_WRITE : 0), MAP_SHARED, FFd, 0);
  if (p == MAP_FAILED) {
    // Keep working through pread and pwrite alone.
    DropMap();
    return;
  }
  FMap = static_cast<uint8_t*>(p);
  FMapLen = len;
}

void TSharedFile::DropMap() const {
  if (FMap) ::munmap(FMap, FMapLen);
  FMap = nullptr;
  FMapLen = 0;
  FMapAllowed = false;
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
  if (pos >= 0 && static_cast<uint64_t>(pos) + count <= FMapLen) {
    if (GuardedCopy(buffer, FMap + pos, count, FMap, FMap + FMapLen)) return true;
    DropMap();
  }
  return WholeAt(::pread, FFd, buffer, count, pos);
}

bool TSharedFile::WriteAt(int64_t pos, const void* buffer, size_t count) {
  if (FMapWritable && pos >= 0 && static_cast<uint64_t>(pos) + count <= FMapLen) {
    if (GuardedCopy(FMap + pos, buffer, count, FMap, FMap + FMapLen)) return true;
    DropMap();
  }
  if (!WholeAt(::pwrite, FFd, buffer, count, pos)) return false;
  // The file grew (or another handle had grown it): take the new pages in.
  if (FMapAllowed && static_cast<uint64_t>(pos) + count >= FMapLen + kMapPage) GrowMap();
  return true;
}

int64_t TSharedFile::Size() const {
  struct stat st;
  if (FFd < 0 || fstat(FFd, &st) != 0) return -1;
  return st.st_size;
}

bool TSharedFile::Flush() {
  if (FFd < 0 || ::fdatasync(FFd) != 0) return false;
  // A file cut by another program (one outside the file's locks) to a
  // length inside a mapped page keeps that page mapped: writes there are
  // taken and read back as zeros, none of it in the file. No copy faults
  // for it, and a look at the size before every copy would cost each the
  // system call the mapping saves; beside the sync the look is free, so the
  // flush that should have made the writes durable reports them lost.
  if (FMapLen > 0) {
    const int64_t size = Size();
    if (size >= 0 && static_cast<uint64_t>(size) < FMapLen) {
      DropMap();
      errno = EIO;
      return false;
    }
  }
  return true;
}

TLockResult TSharedFile::TryLockByte(int64_t pos, bool exclusive) {
  if (OfdLock(FFd, pos, exclusive ? F_WRLCK : F_RDLCK) == 0) return TLockResult::Locked;
  return (errno == EAGAIN || errno == EACCES) ? TLockResult::Busy : TLockResult::Failed;
}

bool TSharedFile::UnlockByte(int64_t pos) { return OfdLock(FFd, pos, F_UNLCK) == 0; }

}  // namespace qv::platform
