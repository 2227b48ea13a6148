#include "platform/machine.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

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
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return false;
  long long size = 0, resident = 0;
  const bool ok = std::fscanf(f, "%lld %lld", &size, &resident) == 2;
  std::fclose(f);
  const long page = sysconf(_SC_PAGESIZE);
  if (!ok || page <= 0) return false;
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

}  // namespace

TProcessFigures ReadProcessFigures() {
  TProcessFigures r;
  // /proc/self/stat: the fields after the command's closing parenthesis,
  // from the state (field 3) on.
  const std::string stat = ReadWhole("/proc/self/stat");
  const size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close != std::string::npos) {
    std::istringstream in(stat.substr(close + 1));
    for (std::string f; in >> f;) fields.push_back(f);
  }
  // fields[0] is field 3: minflt 10, majflt 12, utime 14, stime 15, starttime 22.
  if (fields.size() > 19 && StatmBytes(r.VirtualBytes, r.ResidentBytes)) {
    r.HasMemory = true;
    r.HeapBytes = MemoryFigures().HeapAllocated;
    r.PageFaults = std::stoull(fields[7]) + std::stoull(fields[9]);
  }
  const long ticks = sysconf(_SC_CLK_TCK);
  const double boot = BootTime();
  if (fields.size() > 19 && ticks > 0 && boot > 0) {
    r.HasTimes = true;
    r.CpuSeconds = double(std::stoull(fields[11]) + std::stoull(fields[12])) / double(ticks);
    r.StartTimeSeconds = boot + double(std::stoull(fields[19])) / double(ticks);
  }
  std::error_code ec;
  int64_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  if (!ec && n > 0) {
    r.HasHandles = true;
    r.OpenFiles = n - 1;  // less the listing's own descriptor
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
