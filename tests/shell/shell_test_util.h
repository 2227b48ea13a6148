#pragma once
// Helpers of the shell tests: a temporary folder and a stand-in for the
// service manager's notification socket.
#include <poll.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace qv::test {

// The structure version row a reference database the program opens carries.
constexpr const char* kStationDatabaseVersionRow =
    "INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC) VALUES ('refsdata.udb', 770200000, 770200000, 0);\n";


// A TCP port on 127.0.0.1 for a server the test starts later. A port the
// kernel hands out for port 0 can be handed out again at once (to another
// test's port 0, or as the local end of a connection) before the server
// binds it, so the port comes from below the ephemeral range, where neither
// happens, and is reserved by a lock on a file all test processes share,
// held until this process ends: two tests side by side never get one port.
inline int FreePort() {
  static std::mutex lock;
  static unsigned next = static_cast<unsigned>(getpid()) * 7919u;
  std::lock_guard<std::mutex> g(lock);
  const std::string folder = "/tmp/qv_test_ports";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  chmod(folder.c_str(), 01777);
  constexpr int kFirst = 20000, kCount = 12000;
  for (int tries = 0; tries < kCount; ++tries) {
    const int port = kFirst + static_cast<int>(next++ % kCount);
    const int held = open((folder + "/" + std::to_string(port)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (held < 0) continue;
    if (flock(held, LOCK_EX | LOCK_NB) != 0) {
      close(held);
      continue;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    if (free) return port;  // the lock stays held: the port is this process's
    close(held);
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

class TTempDir {
 public:
  // A new folder in base (the temporary folder, $TMPDIR or /tmp, unless
  // given: a folder the unit /install writes hides nothing of, such as the
  // build folder, for an install).
  explicit TTempDir(const std::string& base = std::filesystem::temp_directory_path().string()) {
    std::string tmpl = base + "/qv_shell_XXXXXX";
    Path = mkdtemp(tmpl.data());
  }
  ~TTempDir() { std::filesystem::remove_all(Path); }
  std::string File(const std::string& name) const { return Path + "/" + name; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name)) << text;
    return File(name);
  }
  std::string Path;
};

// Whether path lies in a folder an installed service cannot see (its unit
// has PrivateTmp=yes): a checkout or build there cannot be installed from.
inline bool HiddenFromServices(const std::string& path) {
  for (const std::string hidden : {"/tmp", "/var/tmp"})
    if (path == hidden || path.compare(0, hidden.size() + 1, hidden + "/") == 0) return true;
  return false;
}

// A folder for an installed service's configuration (or program): the build
// folder, or, where the build lies under /tmp, the user's home folder or
// /var/lib, the first the service can see that this process may write.
inline std::string InstallableBase() {
  const char* home = std::getenv("HOME");
  for (const std::string& base : {std::string(QV_BINARY_DIR), std::string(home ? home : ""), std::string("/var/lib")})
    if (!base.empty() && !HiddenFromServices(base) && access(base.c_str(), W_OK) == 0) return base;
  return "/var/lib";
}

// The file's text to its end, read in blocks: a byte at a time (an
// unoptimised test build's stream iterators) cost the tests seconds for
// each answer of a hundred MiB.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text;
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    text.append(block.data(), static_cast<size_t>(in.gcount()));
  return text;
}

// The sqlite3 shell as the tests run it to make a database from SQL scripts:
// no sync to disk after each statement (a fixture is made again by every
// run, never kept through a crash), which made each fixture wait a quarter
// of a second on the disk.
#define QV_SQLITE_SHELL "sqlite3 -cmd 'PRAGMA synchronous=OFF'"

// Whether a tool is on PATH (tests that need it skip without it).
inline bool HaveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// What a shell command wrote on its standard output, after "(failed) " when
// it did not succeed; the file dir/cmd.out holds it.
inline std::string CommandOutput(TTempDir& dir, const std::string& cmd) {
  const std::string out = dir.File("cmd.out");
  if (std::system((cmd + " > " + out + " 2>/dev/null").c_str()) != 0) return "(failed) " + ReadFile(out);
  return ReadFile(out);
}

// A datagram socket that receives what the program sends to $NOTIFY_SOCKET.
// A thread of its own reads it at once (the program's sends never wait), so
// that no message is lost however many come before the test looks.
class TNotifySocket {
 public:
  explicit TNotifySocket(const std::string& path) : Path(path) {
    Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    FReader = std::thread([this] {
      while (!FStop) {
        pollfd p{Fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        FBusy = true;
        char buf[4096];
        ssize_t n = recv(Fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          std::lock_guard<std::mutex> l(FLock);
          FQueue.emplace_back(buf, n);
          FCv.notify_all();
        }
        FBusy = false;
      }
    });
  }
  ~TNotifySocket() {
    FStop = true;
    FReader.join();
    close(Fd);
    unlink(Path.c_str());
  }
  // The next message, or empty after timeoutMs.
  std::string Receive(int timeoutMs) {
    std::unique_lock<std::mutex> l(FLock);
    if (!FCv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return !FQueue.empty(); })) return {};
    std::string m = FQueue.front();
    FQueue.pop_front();
    return m;
  }
  // Every message already waiting (status lines, "STATUS=...", left out unless withStatus).
  std::vector<std::string> Drain(bool withStatus = false) {
    // Until the socket is empty and the reader has queued what it took.
    for (int i = 0; i < 5000; ++i) {
      pollfd p{Fd, POLLIN, 0};
      if (poll(&p, 1, 0) == 0 && !FBusy) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::string> r;
    for (std::string m; !(m = Receive(0)).empty();)
      if (withStatus || m.rfind("STATUS=", 0) != 0) r.push_back(m);
    return r;
  }
  // Waits until a message equal to want arrives (true) or timeoutMs passes between messages.
  bool WaitFor(const std::string& want, int timeoutMs) {
    for (std::string m; !(m = Receive(timeoutMs)).empty();)
      if (m == want) return true;
    return false;
  }
  std::string Path;
  int Fd = -1;

 private:
  std::atomic<bool> FStop{false};
  std::atomic<bool> FBusy{false};
  std::mutex FLock;
  std::condition_variable FCv;
  std::deque<std::string> FQueue;
  std::thread FReader;
};

// Moves a manual clock a second every real millisecond while it lives, so
// that every timer of an event loop falls due at once.
class TClockTicker {
 public:
  explicit TClockTicker(platform::TScopedManualClock& clock)
      : FThread([this, &clock] {
          while (!FStop) {
            clock.Advance(1000);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~TClockTicker() {
    FStop = true;
    FThread.join();
  }

 private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

}  // namespace qv::test
