#pragma once
// A receipt printer's network port for the end-to-end tests: it takes
// connections on 127.0.0.1 and keeps what comes. SetReading(false) makes it
// a printer that stopped reading (with a small receive buffer, a large job
// then blocks its sender).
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

class TPrinterPort {
 public:
  explicit TPrinterPort(int receiveBuffer = 0) {
    Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Set on the listener, so that the connections it takes have it too.
    if (receiveBuffer > 0) setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(Fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(Fd, 16), 0);
    socklen_t n = sizeof a;
    getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &n);
    Port = ntohs(a.sin_port);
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

}  // namespace qv::test
