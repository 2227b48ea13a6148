#include "platform/localsocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace qv::platform {

bool SendLocalDatagram(const std::string& path, const std::string& data) {
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.data(), path.size());
  if (addr.sun_path[0] == '@') addr.sun_path[0] = '\0';
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  socklen_t addrLen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  // Connected, so that poll tells when the reader's queue (a few datagrams
  // deep by default) has room again: a burst of status lines must not drop
  // the "READY=1" or "STOPPING=1" behind it, and a reader that never reads
  // still holds the sender up for a bounded moment only.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), addrLen) != 0) {
    ::close(fd);
    return false;
  }
  constexpr int kFullQueueWaitMs = 200;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFullQueueWaitMs);
  ssize_t n = -1;
  for (;;) {
    n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left.count()));
  }
  ::close(fd);
  return n == static_cast<ssize_t>(data.size());
}

}  // namespace qv::platform
