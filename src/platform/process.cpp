#include "platform/process.h"

#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <filesystem>

namespace qv::platform {

std::string ExecutablePath() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::vector<std::string> ProcessArguments() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> params;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    params.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!params.empty()) params.erase(params.begin());
  return params;
}

extern "C" char** environ;

int RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HasControllingTerminal() {
  int tty = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return false;
  ::close(tty);
  return true;
}

uint32_t ProcessId() { return static_cast<uint32_t>(::getpid()); }

bool DebuggerAttached() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("TracerPid:", 0) == 0) return std::atoi(line.c_str() + 10) != 0;
  return false;
}

uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

void SetThreadName(uint32_t threadId, const std::string& name) {
  std::string shortName = name.substr(0, 15);
  if (threadId == 0xFFFFFFFFu || threadId == CurrentThreadId()) {
    pthread_setname_np(pthread_self(), shortName.c_str());
    return;
  }
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", threadId);
  if (std::FILE* f = std::fopen(path, "w")) {
    std::fputs(shortName.c_str(), f);
    std::fclose(f);
  }
}

std::vector<std::string> CurrentStack(int maxFrames) {
  std::vector<void*> frames(static_cast<size_t>(std::max(maxFrames, 0) + 1));
  int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  char** names = ::backtrace_symbols(frames.data(), n);
  std::vector<std::string> r;
  for (int i = 1; i < n; ++i) r.push_back(names ? names[i] : "?");
  std::free(names);
  return r;
}

TMemoryFigures MemoryFigures() {
  TMemoryFigures f;
  struct sysinfo si {};
  if (sysinfo(&si) == 0) f.AvailVirtual = int64_t(si.freeram + si.freeswap) * si.mem_unit;
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  if (statm >> pages) f.VirtualOccupied = pages * sysconf(_SC_PAGESIZE);
  struct mallinfo2 mi = mallinfo2();
  f.HeapAllocated = int64_t(mi.uordblks + mi.hblkhd);
  f.HeapAddrSpace = int64_t(mi.arena + mi.hblkhd);
  return f;
}

}  // namespace qv::platform
