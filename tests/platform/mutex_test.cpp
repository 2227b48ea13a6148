#include "platform/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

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


// The owner takes the recursive mutex again without blocking; another thread
// gets it only once every take has been released, by try_lock as by lock.
TEST(Mutex, RecursiveMutexIsHeldUntilTheLastRelease) {
  platform::TRecursiveMutex r;
  auto otherTries = [&r] {
    bool got = false;
    std::thread([&] {
      got = r.try_lock();
      if (got) r.unlock();
    }).join();
    return got;
  };
  r.lock();
  ASSERT_TRUE(r.try_lock());  // re-entry by the owner
  r.lock();
  EXPECT_EQ(HeldOSLocks(), 3);
  EXPECT_FALSE(otherTries());
  r.unlock();
  r.unlock();
  EXPECT_FALSE(otherTries());  // one take still held
  r.unlock();
  EXPECT_EQ(HeldOSLocks(), 0);
  EXPECT_TRUE(otherTries());

  // A thread blocked in lock() is woken by the last release.
  r.lock();
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    platform::TLockGuard g(r);
    got = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it sleep on the lock
  EXPECT_FALSE(got.load());
  r.unlock();
  waiter.join();
  EXPECT_TRUE(got.load());
}

// Threads that take the mutex, re-enter it and hold it across a yield lose
// no update and never see another thread inside.
TEST(Mutex, RecursiveMutexExcludesOtherThreads) {
  platform::TRecursiveMutex r;
  long counter = 0;  // guarded by r
  int inside = 0;    // guarded by r
  bool overlap = false;
  constexpr int kThreads = 4, kRounds = 5000;
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        platform::TLockGuard a(r);
        if (++inside != 1) overlap = true;
        {
          platform::TLockGuard b(r);
          ++counter;
          if (i % 64 == 0) std::this_thread::yield();  // a holder that sleeps makes takers wait
        }
        --inside;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_FALSE(overlap);
  EXPECT_EQ(HeldOSLocks(), 0);
}

}  // namespace
}  // namespace qv
