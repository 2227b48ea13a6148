/*
 * Asks Linux about this process through /proc and system calls, and starts, awaits and reaps child
 * processes. SpawnProcess yields a pid, ProcessEndHandle makes a descriptor of it, and
 * WaitProcessEnd waits without reaping, so ReapChild or ReapChildLater must still follow. Process
 * and thread ids are cached, and fork hooks clear them in a child. Stop signals arrive through the
 * descriptor of OpenStopSignalHandle, which NextStopSignal reads one at a time. Names of work left
 * running gather in a list behind a spin lock.
 */
#include "platform/process.h"
#include "platform/clock.h"

#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/close_range.h>

#include <atomic>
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
  // The kernel ends each argument with a zero byte. From "qv\0-a\0\0" the loop takes "qv", "-a"
  // and an empty third argument, so empty arguments keep their place.
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    params.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  // The first entry is the program itself; the list is empty when the file could not be read.
  if (!params.empty()) params.erase(params.begin());
  return params;
}

extern "C" char** environ;

int RunProgram(const std::vector<std::string>& argv) {
  if (argv.empty()) return -1;
  // The spawn call wants pointers to writable characters and a null at the end. The copy owns the
  // strings and must outlive the call.
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  // A signal handler may interrupt the wait; giving up then would leave the child unreaped.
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

namespace {

// The process id, kept once read: it is asked for every XML request's
// system information, and the system call costs more than the rest of that
// answer. A child made by fork reads its own again.
std::atomic<uint32_t> gProcessId{0};

// Runs in the child right after fork, so that its first ProcessId call asks the kernel again.
void ForgetProcessIdInChild() { gProcessId.store(0, std::memory_order_relaxed); }

}  // namespace

uint32_t ProcessId() {
  // 0 marks an id not read yet. Threads that race here store the same value, so relaxed order is
  // enough.
  uint32_t id = gProcessId.load(std::memory_order_relaxed);
  if (id != 0) return id;
  static const bool registered = pthread_atfork(nullptr, nullptr, &ForgetProcessIdInChild) == 0;
  id = static_cast<uint32_t>(::getpid());
  // Without the fork hook a kept id could be a parent's: read it every time then.
  if (registered) gProcessId.store(id, std::memory_order_relaxed);
  return id;
}

bool DebuggerAttached() {
  // Asked on every HTTP request: the status file is read at most once in this
  // long, and the answer in between is the last one read.
  constexpr int64_t kRecheckMs = 1000;
  // Half the minimum makes the first call read the file without overflow: at time 0 the difference
  // is 2^62, far above 1000, whereas subtracting INT64_MIN itself would overflow.
  static std::atomic<int64_t> readAt{INT64_MIN / 2};
  static std::atomic<bool> attached{false};
  const int64_t now = RealNowMs();
  if (now - readAt.load(std::memory_order_relaxed) < kRecheckMs) return attached.load(std::memory_order_relaxed);
  bool traced = false;
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("TracerPid:", 0) == 0) {
      // "TracerPid:" is 10 characters long and atoi skips the blank after it; a tracer's id of 0
      // means none.
      traced = std::atoi(line.c_str() + 10) != 0;
      break;
    }
  attached.store(traced, std::memory_order_relaxed);
  readAt.store(now, std::memory_order_relaxed);
  return traced;
}

namespace {
// A thread's id never changes, and asking the kernel is a system call on
// every database statement's transaction check: each thread asks once. The
// child of a fork is a new thread with the forking thread's copy of the
// cache, so the fork clears it there.
thread_local uint32_t t_threadId = 0;
// Registered during static initialization; the hook runs in the thread that lives on in the child,
// which is the one whose copy is stale.
[[maybe_unused]] const int kThreadIdForkReset = ::pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });
}  // namespace

uint32_t CurrentThreadId() {
  if (t_threadId == 0) t_threadId = static_cast<uint32_t>(::syscall(SYS_gettid));
  return t_threadId;
}

void SetThreadName(uint32_t threadId, const std::string& name) {
  // The kernel's limit is 16 bytes with the closing zero; pthread_setname_np refuses a longer name
  // instead of cutting it.
  std::string shortName = name.substr(0, 15);
  if (threadId == 0xFFFFFFFFu || threadId == CurrentThreadId()) {
    pthread_setname_np(pthread_self(), shortName.c_str());
    return;
  }
  // Another thread is named through its comm file, since only its kernel id is known here, not a
  // pthread_t. If the thread has ended, the open fails and nothing happens.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%u/comm", threadId);
  if (std::FILE* f = std::fopen(path, "w")) {
    std::fputs(shortName.c_str(), f);
    std::fclose(f);
  }
}

std::vector<std::string> CurrentStack(int maxFrames) {
  // One slot more than asked, because frame 0 is this function and the loop below skips it. A
  // maxFrames of 0 or less gives one slot and so an empty result.
  std::vector<void*> frames(static_cast<size_t>(std::max(maxFrames, 0) + 1));
  int n = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  char** names = ::backtrace_symbols(frames.data(), n);
  std::vector<std::string> r;
  for (int i = 1; i < n; ++i) r.push_back(names ? names[i] : "?");
  // backtrace_symbols returns one allocated block holding both the pointers and the texts, so a
  // single free releases it, after the texts were copied. It is null when memory ran out, and each
  // frame then shows as "?".
  std::free(names);
  return r;
}

int64_t OpenFileLimit() {
  rlimit limit{};
  // A failed query also answers 0, so callers cannot tell it from a missing limit.
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return static_cast<int64_t>(limit.rlim_cur);
}

TMemoryFigures MemoryFigures() {
  TMemoryFigures f;
  struct sysinfo si {};
  // sysinfo counts in units of mem_unit bytes; widening before the product keeps it in 64 bits.
  if (sysinfo(&si) == 0) f.AvailVirtual = int64_t(si.freeram + si.freeswap) * si.mem_unit;
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0;
  // The first field of statm is the address space in pages: 1000 pages of 4096 bytes give 4096000.
  if (statm >> pages) f.VirtualOccupied = pages * sysconf(_SC_PAGESIZE);
  struct mallinfo2 mi = mallinfo2();
  // Large blocks that malloc maps on their own are not part of the arena, so hblkhd is added to
  // both figures.
  f.HeapAllocated = int64_t(mi.uordblks + mi.hblkhd);
  f.HeapAddrSpace = int64_t(mi.arena + mi.hblkhd);
  return f;
}

void ReturnFreeHeap() { malloc_trim(0); }

}  // namespace qv::platform

#include <poll.h>
#include <sys/signalfd.h>

#include <climits>
#include <csignal>
#include <thread>

namespace qv::platform {

int RunProgramFile(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid;
  // The file is taken from path alone; argv[0] is just the name the program sees.
  if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Handles are marked close-on-exec rather than closed, so that after a failed execve the caller
// still has them open.
void ReplaceProcessImage(const std::string& path, const std::vector<std::string>& argv) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  // Whatever handle was opened without the close-on-exec flag stays behind.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(path.c_str(), args.data(), environ);
}

int SpawnProcess(const std::string& program, bool searchPath, const std::string& folder,
                 const std::vector<std::string>& argv, int& pid) {
  std::vector<std::string> copy = argv;
  std::vector<char*> args;
  for (std::string& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  // These actions run in the child before the program starts; the parent's folder and handles stay
  // as they are.
  posix_spawn_file_actions_init(&fa);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);  // handles are not inherited
  pid_t child = 0;
  // The spawn functions return the error number instead of setting errno, and pid is written only
  // on success.
  int rc = searchPath ? ::posix_spawnp(&child, program.c_str(), &fa, nullptr, args.data(), environ)
                      : ::posix_spawn(&child, program.c_str(), &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc == 0) pid = child;
  return rc;
}

// The raw system call gives -1 on a kernel without it; WaitProcessEnd then takes its polling way.
int ProcessEndHandle(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)); }

int WaitProcessEnd(int endHandle, int pid, int64_t timeoutMs) {
  if (endHandle >= 0) {
    pollfd p{endHandle, POLLIN, 0};
    int r;
    do {
      // poll takes an int, so longer timeouts are cut to INT32_MAX milliseconds.
      r = ::poll(&p, 1, timeoutMs < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeoutMs, INT32_MAX)));
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : r == 0 ? 0 : 1;
  }
  // Without process handles: poll the child's state.
  for (int64_t waited = 0;; waited += 10) {
    // Zeroed because waitid also returns 0 when no child has ended, and si_pid then tells the two
    // apart. WNOWAIT leaves the child for ReapChild. The time is checked in steps of 10 ms: a
    // timeout of 25 gives up when waited reaches 30.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return -1;
    if (info.si_pid == pid) return 1;
    if (timeoutMs >= 0 && waited >= timeoutMs) return 0;
    ::usleep(10000);
  }
}

void ReapChild(int pid) {
  int status;
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
  }
}

// Waiting on a detached thread of its own keeps the caller from blocking until the child ends.
void ReapChildLater(int pid) {
  std::thread([pid] { ReapChild(pid); }).detach();
}

int OpenStopSignalHandle() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // Signals reach the descriptor only while they are blocked; unblocked, they would take their
  // usual action. SFD_NONBLOCK lets NextStopSignal return 0 at once when nothing waits.
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

int NextStopSignal(int handle) {
  signalfd_siginfo info;
  if (::read(handle, &info, sizeof info) != sizeof info) return 0;
  return static_cast<int>(info.ssi_signo);
}

int HangUpSignal() { return SIGHUP; }

namespace {
std::atomic_flag gLeftLock = ATOMIC_FLAG_INIT;  // a spin lock: no destructor at the process's end
std::vector<std::string>* gLeft = nullptr;  // never freed: read until the process ends
}  // namespace

void NoteLeftRunning(const std::string& what) {
  while (gLeftLock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  // Made at the first note and under the lock, so two threads cannot both create it.
  if (!gLeft) gLeft = new std::vector<std::string>();
  gLeft->push_back(what);
  gLeftLock.clear(std::memory_order_release);
}

std::vector<std::string> LeftRunning() {
  while (gLeftLock.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  // Copied under the lock, since a thread still running may add a name and move the vector's
  // storage.
  std::vector<std::string> left = gLeft ? *gLeft : std::vector<std::string>();
  gLeftLock.clear(std::memory_order_release);
  return left;
}

void WriteStandardError(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    // A write may take only part of the text, and the loop goes on from there. Errors other than
    // an interruption drop the rest, as there is nowhere left to report them.
    if (n > 0) done += static_cast<size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else return;
  }
}

void EndProcessNow(int status) { ::_exit(status); }

bool StopSignalPending() {
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) != 0) return false;
  // SIGHUP is left out, though the handle delivers it as well. Once NextStopSignal has read a
  // signal, it is no longer pending here.
  return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
}

}  // namespace qv::platform
