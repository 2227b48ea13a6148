#pragma once
// A receipt printer's network port for the tests: it takes connections on
// 127.0.0.1 and keeps what comes; SetReading(false) makes it a printer that
// stopped reading (with a small receive buffer, a large job then blocks its
// sender). And ports of printers that cannot print.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qv::test {

// A TCP socket bound to port of 127.0.0.1 (0: any free one); its port.
inline int LoopbackSocket(int port, int& bound) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  if (port) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  bound = ntohs(a.sin_port);
  return fd;
}

class TPrinterPort {
 public:
  explicit TPrinterPort(int receiveBuffer = 0) {
    Fd = LoopbackSocket(0, Port);
    // Set on the listener, so that the connections it takes have it too.
    if (receiveBuffer > 0) setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    EXPECT_EQ(listen(Fd, 16), 0);
    FThread = std::thread([this] { Run(); });
  }
  ~TPrinterPort() {
    FStop = true;
    FThread.join();
    close(Fd);
  }
  std::string Bytes() {
    std::lock_guard<std::mutex> l(FLock);
    return FBytes;
  }
  bool WaitFor(const std::string& text, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
      if (Bytes().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void SetReading(bool reading) { FReading = reading; }
  int Fd = -1;
  int Port = 0;

 private:
  void Run() {
    std::vector<pollfd> fds{{Fd, POLLIN, 0}};
    while (!FStop) {
      if (poll(fds.data(), FReading ? fds.size() : 1, 20) <= 0) continue;
      for (size_t i = 0; i < (FReading ? fds.size() : 1); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
        if (i == 0) {
          int c = accept4(Fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) fds.push_back({c, POLLIN, 0});
          continue;
        }
        char buf[4096];
        ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          std::lock_guard<std::mutex> l(FLock);
          FBytes.append(buf, size_t(n));
        } else {
          close(fds[i].fd);
          fds[i].fd = -1;
        }
      }
      fds.erase(std::remove_if(fds.begin() + 1, fds.end(), [](const pollfd& p) { return p.fd < 0; }), fds.end());
    }
    for (size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
  }
  std::atomic<bool> FStop{false};
  std::atomic<bool> FReading{true};
  std::thread FThread;
  std::mutex FLock;
  std::string FBytes;
};

// A listening socket of 127.0.0.1 that never accepts: with a backlog of 0
// and one connection waiting, the next one's handshake gets no answer, as
// from a printer that is switched off. With read, the connections are
// taken but nothing is ever read from them, as from a printer that is stuck.
class TDeafPort {
 public:
  explicit TDeafPort(bool takes) {
    Fd = LoopbackSocket(0, Port);
    EXPECT_EQ(listen(Fd, takes ? 16 : 0), 0);
    if (takes) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(Port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Waiting = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(connect(Waiting, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~TDeafPort() {
    if (Waiting >= 0) close(Waiting);
    close(Fd);
  }
  int Fd = -1, Waiting = -1, Port = 0;
};

// A port of 127.0.0.1 that nobody listens on.
inline int ClosedPort() {
  int port = 0;
  close(LoopbackSocket(0, port));
  return port;
}

// A port of 127.0.0.1 that takes connections again (a printer back on it);
// what comes waits unread.
inline int ListenAgain(int port) {
  int bound = 0;
  int fd = LoopbackSocket(port, bound);
  EXPECT_EQ(listen(fd, 16), 0);
  return fd;
}

}  // namespace qv::test
