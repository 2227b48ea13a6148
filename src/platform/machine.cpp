#include "platform/machine.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace qv::platform {

namespace {

// The address space and the resident set (VmSize and VmRSS), in bytes, from
// /proc/self/statm: the same counters as /proc/self/status, which the system
// writes far more slowly (it looks at every thread).
bool StatmBytes(int64_t& virtualBytes, int64_t& residentBytes) {
  const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return false;
  text[n] = '\0';
  long long size = 0, resident = 0;
  const long page = sysconf(_SC_PAGESIZE);
  if (std::sscanf(text, "%lld %lld", &size, &resident) != 2 || page <= 0) return false;
  virtualBytes = size * page;
  residentBytes = resident * page;
  return true;
}

std::string ReadWhole(const char* path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A directory entry as getdents64 writes it.
struct TDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// Seconds since 1970 at which the machine booted (0 when unknown). Read
// once: it does not change, and the system writes /proc/stat slowly (every
// processor's and interrupt's counts).
double BootTime() {
  static const double boot = [] {
    std::ifstream f("/proc/stat");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("btime ", 0) == 0) return std::strtod(line.c_str() + 6, nullptr);
    return 0.0;
  }();
  return boot;
}

// The process's start, seconds since 1970 (0 when unknown): field 22 of
// /proc/self/stat, read once (it does not change).
double ProcessStartTime() {
  static const double start = [] {
    const std::string stat = ReadWhole("/proc/self/stat");
    const size_t close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close != std::string::npos) {
      std::istringstream in(stat.substr(close + 1));
      for (std::string f; in >> f;) fields.push_back(f);
    }
    // fields[0] is field 3: starttime is field 22.
    const long ticks = sysconf(_SC_CLK_TCK);
    const double boot = BootTime();
    if (fields.size() <= 19 || ticks <= 0 || boot <= 0) return 0.0;
    return boot + double(std::stoull(fields[19])) / double(ticks);
  }();
  return start;
}

// The process's open descriptors (-1 when unknown): the entries of
// /proc/self/fd less its own, listed with the fewest system calls (each is
// dear under a hypervisor, and a metrics page is written for every scrape).
int64_t OpenDescriptors() {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  alignas(8) char buf[16384];
  int64_t n = 0;
  for (;;) {
    const long got = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (got <= 0) {
      if (got < 0) n = -1;
      break;
    }
    for (long at = 0; at < got;) {
      const auto* e = reinterpret_cast<const TDirent64*>(buf + at);
      if (e->d_name[0] != '.') ++n;
      at += e->d_reclen;
    }
  }
  ::close(dir);
  return n < 0 ? -1 : n - 1;  // less the listing's own descriptor
}

// The heap in use and the open descriptors cost far more to read than the
// other figures (the allocator walks the free lists of every arena under
// their locks; the descriptor table is listed entry by entry), and a metrics
// page is written for every scrape: they are read at most once in this
// long, and a reading sooner gets the last ones. Scrapers ask every few
// seconds at most, so each of their pages still has a fresh reading.
constexpr int64_t kDearFiguresMs = 1000;

struct TDearFigures {
  std::atomic<int64_t> ReadAtMs{INT64_MIN / 2};
  std::atomic<int64_t> HeapBytes{0};
  std::atomic<int64_t> OpenFiles{-1};
};

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Concurrent scrapes may both read afresh: each stores a whole reading.
const TDearFigures& DearFigures() {
  static TDearFigures figures;
  const int64_t now = SteadyMs();
  if (now - figures.ReadAtMs.load(std::memory_order_acquire) >= kDearFiguresMs) {
    const struct mallinfo2 mi = ::mallinfo2();
    figures.HeapBytes.store(int64_t(mi.uordblks + mi.hblkhd), std::memory_order_relaxed);
    figures.OpenFiles.store(OpenDescriptors(), std::memory_order_relaxed);
    figures.ReadAtMs.store(now, std::memory_order_release);
  }
  return figures;
}

}  // namespace

TProcessFigures ReadProcessFigures() {
  TProcessFigures r;
  const TDearFigures& dear = DearFigures();
  // The memory from /proc/self/statm; times and faults from getrusage (the
  // counters /proc/self/stat shows, for the whole process).
  rusage use{};
  const bool used = ::getrusage(RUSAGE_SELF, &use) == 0;
  if (used && StatmBytes(r.VirtualBytes, r.ResidentBytes)) {
    r.HasMemory = true;
    r.HeapBytes = dear.HeapBytes.load(std::memory_order_relaxed);
    r.PageFaults = uint64_t(use.ru_minflt) + uint64_t(use.ru_majflt);
  }
  const double start = ProcessStartTime();
  if (used && start > 0) {
    r.HasTimes = true;
    r.CpuSeconds = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                   double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
    r.StartTimeSeconds = start;
  }
  if (const int64_t n = dear.OpenFiles.load(std::memory_order_relaxed); n > 0) {
    r.HasHandles = true;
    r.OpenFiles = n;
  }
  return r;
}

int ProcessorCount() {
  const long n = sysconf(_SC_NPROCESSORS_CONF);
  return n > 0 ? int(n) : 1;
}

bool ThreadAffinity(std::vector<int>& processors) {
  processors.clear();
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) processors.push_back(i);
  return true;
}

bool SetThreadAffinity(const std::vector<int>& processors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int p : processors)
    if (p >= 0 && p < CPU_SETSIZE) CPU_SET(p, &set);
  return sched_setaffinity(0, sizeof set, &set) == 0;
}

TProcessorId ReadProcessorId(int processor) {
  TProcessorId id;
  std::thread reader([&id, processor] {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    if (pthread_setaffinity_np(pthread_self(), sizeof set, &set) != 0) return;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(0, &a, &b, &c, &d)) return;
    char vendor[13] = {};
    std::memcpy(vendor, &b, 4);
    std::memcpy(vendor + 4, &d, 4);
    std::memcpy(vendor + 8, &c, 4);
    id.Vendor = vendor;
    const unsigned highest = a;
    if (highest >= 1 && __get_cpuid(1, &a, &b, &c, &d)) id.Signature = a;
#endif
  });
  reader.join();
  return id;
}

uint64_t TotalPhysicalMemory() {
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return 0;
  return uint64_t(si.totalram) * si.mem_unit;
}

TOsRelease OsRelease() {
  TOsRelease r;
  struct utsname u {};
  if (uname(&u) == 0) std::sscanf(u.release, "%d.%d.%d", &r.Major, &r.Minor, &r.Build);
  return r;
}

std::vector<std::string> FixedDiskRoots() {
  std::vector<std::string> roots;
  std::set<std::string> seen;
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, rest;
  while (mounts >> device >> point && std::getline(mounts, rest)) {
    if (device.rfind("/dev/", 0) != 0) continue;
    struct stat st {};
    if (stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
    // The mounts file writes blanks in a path as "\040".
    std::string path;
    for (size_t i = 0; i < point.size(); ++i) {
      if (point.compare(i, 4, "\\040") == 0) {
        path += ' ';
        i += 3;
      } else {
        path += point[i];
      }
    }
    if (seen.insert(path).second) roots.push_back(path);
  }
  return roots;
}

bool DiskSpace(const std::string& root, uint64_t& total, uint64_t& available) {
  struct statvfs st {};
  if (statvfs(root.c_str(), &st) != 0) return false;
  total = uint64_t(st.f_blocks) * st.f_frsize;
  available = uint64_t(st.f_bavail) * st.f_frsize;
  return true;
}

}  // namespace qv::platform
