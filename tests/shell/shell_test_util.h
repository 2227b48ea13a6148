#pragma once
// Helpers of the shell tests: a temporary folder and a stand-in for the
// service manager's notification socket.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qv::test {

class TTempDir {
 public:
  TTempDir() {
    char tmpl[] = "/tmp/qv_shell_XXXXXX";
    Path = mkdtemp(tmpl);
  }
  ~TTempDir() { std::filesystem::remove_all(Path); }
  std::string File(const std::string& name) const { return Path + "/" + name; }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(File(name)) << text;
    return File(name);
  }
  std::string Path;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A datagram socket that receives what the program sends to $NOTIFY_SOCKET.
class TNotifySocket {
 public:
  explicit TNotifySocket(const std::string& path) : Path(path) {
    Fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::bind(Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ~TNotifySocket() {
    close(Fd);
    unlink(Path.c_str());
  }
  // The next message, or empty after timeoutMs.
  std::string Receive(int timeoutMs) {
    pollfd p{Fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return {};
    char buf[512];
    ssize_t n = recv(Fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, n) : std::string();
  }
  // Every message already waiting.
  std::vector<std::string> Drain() {
    std::vector<std::string> r;
    for (std::string m; !(m = Receive(0)).empty();) r.push_back(m);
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
};

}  // namespace qv::test
