#include "platform/mutex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qv::platform {

namespace {

int* Word(std::atomic<int>& a) { return reinterpret_cast<int*>(&a); }

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

// The owner of a short hold lets go within a few hundred cycles: spinning that
// long saves two system calls; past it the taker marks the word as waited on
// and sleeps until the release wakes one sleeper.
void mutex_detail::TRecursiveCore::LockContended() {
  for (int i = 0; i < 100; ++i) {
    Pause();
    int free = kFree;
    if (state_.load(std::memory_order_relaxed) == kFree &&
        state_.compare_exchange_weak(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
      return;
  }
  // Taken with kWaited from here on, since other sleepers may remain whom the
  // next release must wake.
  while (state_.exchange(kWaited, std::memory_order_acquire) != kFree)
    ::syscall(SYS_futex, Word(state_), FUTEX_WAIT_PRIVATE, kWaited, nullptr, nullptr, 0);
}

void mutex_detail::TRecursiveCore::WakeOne() {
  ::syscall(SYS_futex, Word(state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace qv::platform
