#pragma once
// Figures of the running process and of the machine, read from the system
// for the metrics page and the hardware description.
#include <cstdint>
#include <string>
#include <vector>

namespace qv::platform {

// The process's own figures; a Has… flag is false when the system would not
// tell that group.
struct TProcessFigures {
  bool HasMemory = false;
  int64_t HeapBytes = 0;      // allocated on the heap
  int64_t VirtualBytes = 0;   // the address space (VmSize)
  int64_t ResidentBytes = 0;  // in memory (VmRSS)
  uint64_t PageFaults = 0;    // minor and major faults together
  bool HasTimes = false;
  double CpuSeconds = 0;        // user and system time
  double StartTimeSeconds = 0;  // the process's start, seconds since 1970 (UTC)
  bool HasHandles = false;
  int64_t OpenFiles = 0;  // open file descriptors
};
// The heap and the open descriptors are read at most once a second (the
// dear ones); a call sooner gets their last reading with fresh others.
TProcessFigures ReadProcessFigures();

// The processors the system has.
int ProcessorCount();
// The processors the calling thread may run on; false when the system
// would not tell.
bool ThreadAffinity(std::vector<int>& processors);
// Restricts the calling thread to the given processors.
bool SetThreadAffinity(const std::vector<int>& processors);

// What the identification instruction of one processor tells: the vendor
// text and the signature (0 and "" where there is no such instruction).
struct TProcessorId {
  std::string Vendor;
  uint32_t Signature = 0;
};
// Reads it on that processor, on a short-lived thread pinned there.
TProcessorId ReadProcessorId(int processor);

// Total physical memory in bytes (0 when unknown).
uint64_t TotalPhysicalMemory();

// The kernel's release as numbers ("6.1.0-18-amd64" gives 6, 1, 0).
struct TOsRelease {
  int Major = 0, Minor = 0, Build = 0;
};
TOsRelease OsRelease();

// The mount points of block devices (the machine's fixed disks), in the
// order the system lists them, each once.
std::vector<std::string> FixedDiskRoots();
// The size of the file system at root and the space free to this process;
// false when it cannot be read.
bool DiskSpace(const std::string& root, uint64_t& total, uint64_t& available);

}  // namespace qv::platform
