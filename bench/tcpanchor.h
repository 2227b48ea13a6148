// Whole-buffer socket reads and writes for the bare-TCP anchors the kernel
// and printer benchmarks measure against, and the kernel caller's spin for
// the anchor's caller.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/socket.h"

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

// The answer's read of a caller that spins as the kernel's caller does
// (src/kernel/kestrixcall.cpp: up to 75 µs of reads that do not wait, the
// CPU yielded between them, at most a quarter of the CPUs' callers at a time
// and none while more callers wait than may spin; a connection whose answer
// missed the spin leaves it out for a number of reads that doubles with
// every miss in a row), then the sleeping read for the rest. skip and misses
// are the connection's own (one caller at a time uses them).
struct TSpinState {
  int Skip = 0;
  int Misses = 0;
};
inline bool ReadAllSpin(int fd, char* p, size_t n, TSpinState& st) {
  constexpr int64_t kSpinNs = 75000;
  constexpr int kMaxSpinMisses = 8;
  static const int maxSpinners = [] {
    const unsigned cpus = std::thread::hardware_concurrency();
    return cpus < 2 ? 0 : static_cast<int>(std::max(1u, cpus / 4));
  }();
  static std::atomic<int> spinners{0}, waiting{0};
  waiting.fetch_add(1, std::memory_order_relaxed);
  ptrdiff_t k = platform::kNothingYet;
  if (st.Skip > 0) {
    --st.Skip;
  } else if (waiting.load(std::memory_order_relaxed) <= maxSpinners) {
    if (spinners.fetch_add(1, std::memory_order_relaxed) < maxSpinners) {
      int64_t spent = 0;
      k = platform::ReceiveSpin(fd, p, n, kSpinNs, spent);
      if (k == platform::kNothingYet || spent > kSpinNs) {
        st.Misses = std::min(st.Misses + 1, kMaxSpinMisses);
        st.Skip = 1 << st.Misses;
      } else if (st.Misses > 0) {
        --st.Misses;
      }
    }
    spinners.fetch_sub(1, std::memory_order_relaxed);
  }
  waiting.fetch_sub(1, std::memory_order_relaxed);
  if (k == 0 || k == -1) return false;
  if (k > 0) {
    p += k;
    n -= static_cast<size_t>(k);
  }
  return ReadAll(fd, p, n);
}

}  // namespace qv::bench
