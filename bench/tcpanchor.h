// Whole-buffer socket reads and writes for the bare-TCP anchors the kernel
// and printer benchmarks measure against.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>

namespace qv::bench {

inline bool WriteAll(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

inline bool ReadAll(int fd, char* p, size_t n) {
  while (n) {
    ssize_t k = ::recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

}  // namespace qv::bench
