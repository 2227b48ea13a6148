#pragma once
#include <cstdint>
#include <string>

#include "platform/socket.h"

namespace qv::test {

// A listener of a test's own server on a free loopback port: the socket
// (-1 when none could be opened) and the port it got.
inline int ListenOnLoopback(int& port) {
  uint16_t bound = 0;
  std::string why;
  bool unresolved = false;
  const int fd = platform::TcpListen("127.0.0.1", "0", 16, bound, why, unresolved);
  port = bound;
  return fd;
}

}  // namespace qv::test
