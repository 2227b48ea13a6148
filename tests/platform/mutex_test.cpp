#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <thread>

namespace qv {
namespace {

using platform::HeldOSLocks;

// Every way of holding a lock counts once while held and nothing after, so
// the switch-point check neither misses a held lock nor blames a released one.
TEST(Mutex, EveryGuardCountsWhileHeld) {
  platform::TMutex m;
  platform::TRecursiveMutex r;
  platform::TSharedMutex s;
  ASSERT_EQ(HeldOSLocks(), 0);
  {
    platform::TLockGuard g(m);
    EXPECT_EQ(HeldOSLocks(), 1);
  }
  {
    platform::TLockGuard a(r);
    platform::TLockGuard b(r);
    EXPECT_EQ(HeldOSLocks(), 2);
  }
  {
    platform::TSharedLock a(s);
    EXPECT_EQ(HeldOSLocks(), 1);
  }
  {
    platform::TUniqueLock l(m);
    l.unlock();
    EXPECT_EQ(HeldOSLocks(), 0);
    EXPECT_TRUE(m.try_lock());  // really let go
    m.unlock();
    l.lock();
    EXPECT_EQ(HeldOSLocks(), 1);
  }
  {
    platform::TUniqueLock<platform::TMutex> l(m, std::defer_lock);
    EXPECT_FALSE(l.owns_lock());
  }
  EXPECT_EQ(HeldOSLocks(), 0);
}

// A wait lends the lock out and takes it back counted exactly once, whether
// woken by a notify or by the timeout.
TEST(Mutex, ConditionWaitKeepsTheCountRight) {
  platform::TMutex m;
  platform::TCondVar cv;
  bool ready = false;
  int heldInWait = -1;
  std::thread t([&] {
    platform::TUniqueLock l(m);
    heldInWait = HeldOSLocks();
    cv.wait(l, [&] { return ready; });
    heldInWait = HeldOSLocks();
  });
  {
    // Taking the lock here proves the waiter let it go.
    for (;;) {
      platform::TLockGuard g(m);
      if (heldInWait == 1) {
        ready = true;
        break;
      }
    }
    cv.notify_all();
  }
  t.join();
  EXPECT_EQ(heldInWait, 1);

  platform::TUniqueLock l(m);
  EXPECT_FALSE(cv.wait_for(l, std::chrono::milliseconds(1), [] { return false; }));
  EXPECT_EQ(HeldOSLocks(), 1);
}

}  // namespace
}  // namespace qv
