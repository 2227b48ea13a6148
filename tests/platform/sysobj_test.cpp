#include "platform/sysobj.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace qv::platform {
namespace {

TEST(SysObjects, EventsAutoAndManualReset) {
  THandle autoEv = CreateEvent(false, false);
  THandle manual = CreateEvent(true, true);
  THandle hs[] = {autoEv, manual};
  EXPECT_EQ(WaitForMultipleObjects(2, hs, 0), 1);
  EXPECT_EQ(WaitForMultipleObjects(2, hs, 0), 1);  // manual stays set
  ResetEvent(manual);
  EXPECT_EQ(WaitForMultipleObjects(2, hs, 0), WAIT_TIMEOUT);
  SetEvent(autoEv);
  EXPECT_EQ(WaitForMultipleObjects(2, hs, 0), 0);
  EXPECT_EQ(WaitForMultipleObjects(2, hs, 0), WAIT_TIMEOUT);  // auto reset
  std::thread([&] { SetEvent(autoEv); }).join();
  EXPECT_EQ(WaitForSingleObject(autoEv, INFINITE), 0);
}

TEST(SysObjects, BadHandlesFail) {
  THandle none;
  EXPECT_EQ(WaitForSingleObject(none, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastOSError(), EBADF);
  EXPECT_FALSE(ReleaseMutex(CreateEvent(true, false)));
}

TEST(SysObjects, MutexIsOwnedReentrantAndAbandonedWithItsThread) {
  THandle m = CreateMutex(false);
  EXPECT_EQ(WaitForSingleObject(m, 0), 0);
  EXPECT_EQ(WaitForSingleObject(m, 0), 0);  // re-entrant
  int other = -2;
  std::thread([&] { other = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(other, WAIT_TIMEOUT);
  std::thread([&] { other = ReleaseMutex(m) ? 1 : 0; }).join();
  EXPECT_EQ(other, 0);  // only the owner releases
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  // A thread that ends while owning it abandons it.
  std::thread([&] { WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST(SysObjects, ReleasedMutexesAreForgottenByTheirThread) {
  // A long-lived thread that takes and releases a mutex over and over keeps
  // no record of each take: its memory stays flat and, once it released
  // everything, its end abandons nothing.
  THandle m = CreateMutex(false);
  THandle held = CreateMutex(false);
  size_t before = 0, after = 0;
  std::thread([&] {
    WaitForSingleObject(held, 0);
    before = mallinfo2().uordblks;
    for (int i = 0; i < 200000; ++i) {
      WaitForSingleObject(m, 0);
      WaitForSingleObject(m, 0);
      ReleaseMutex(m);
      ReleaseMutex(m);
    }
    after = mallinfo2().uordblks;
  }).join();
  EXPECT_LT(after, before + 64 * 1024);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(held, 0), WAIT_ABANDONED_0);  // still held when it ended
}

TEST(SysObjects, TimersAndTimeOutsGoByTheClock) {
  TScopedManualClock clock;
  THandle t = CreateWaitableTimer(false);
  SetWaitableTimer(t, 500, 0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  std::atomic<int> r{-2};
  std::thread waiter([&] { r = WaitForSingleObject(t, INFINITE); });
  clock.Advance(499);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(r, -2);
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(r, 0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);  // auto-reset, not periodic

  THandle ev = CreateEvent(true, false);
  r = -2;
  std::thread timeout([&] { r = WaitForSingleObject(ev, 1000); });
  for (int i = 0; i < 10000 && r == -2; ++i) {  // the waiter may start late: keep time moving
    clock.Advance(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  timeout.join();
  EXPECT_EQ(r, WAIT_TIMEOUT);
}

TEST(SysObjects, ThreadAndProcessEnds) {
  std::atomic<bool> go{false};
  THandle th = StartThread([&] {
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_EQ(WaitForSingleObject(th, 0), WAIT_TIMEOUT);
  go = true;
  EXPECT_EQ(WaitForSingleObject(th, 10000), 0);

  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  if (pid == 0) {
    char c;
    while (read(pipefd[0], &c, 1) < 0) {
    }
    _exit(0);
  }
  THandle ph = OpenProcessHandle(pid);
  ASSERT_TRUE(ph);
  EXPECT_EQ(WaitForSingleObject(ph, 0), WAIT_TIMEOUT);
  ASSERT_EQ(write(pipefd[1], "x", 1), 1);
  EXPECT_EQ(WaitForSingleObject(ph, 10000), 0);
  waitpid(pid, nullptr, 0);
  close(pipefd[0]);
  close(pipefd[1]);
  EXPECT_FALSE(OpenProcessHandle(-5));

  int efd = eventfd(0, EFD_CLOEXEC);
  THandle fh = OpenFdHandle(efd);
  EXPECT_EQ(WaitForSingleObject(fh, 0), WAIT_TIMEOUT);
  uint64_t one = 1;
  ASSERT_EQ(write(efd, &one, sizeof one), 8);
  EXPECT_EQ(WaitForSingleObject(fh, 10000), 0);
  fh.reset();
  close(efd);
}


// Voluntary context switches of one thread of this process so far, and
// whether it is asleep now.
long VoluntarySwitches(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return -1;
}
bool Sleeping(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat;
  std::getline(f, stat);
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'S';
}

// The server's shape: the main thread idle in its wait while the log thread
// is signalled for every line. The idle thread must sleep through it.
TEST(SysObjects, AChangeWakesOnlyTheWaitersOfItsObject) {
  THandle idle = CreateEvent(false, false);
  THandle work = CreateEvent(false, false);
  THandle done = CreateEvent(false, false);
  std::atomic<pid_t> idleTid{0};
  std::atomic<int> idleResult{-2};
  std::thread idler([&] {
    idleTid = gettid();
    idleResult = WaitForSingleObject(idle, INFINITE);
  });
  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    while (WaitForSingleObject(work, 10000) == WAIT_OBJECT_0 && !stop) SetEvent(done);
  });
  while (idleTid == 0 || !Sleeping(idleTid)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const long before = VoluntarySwitches(idleTid);
  int answered = 0;
  for (int i = 0; i < 500; ++i) {
    SetEvent(work);
    answered += WaitForSingleObject(done, 10000) == WAIT_OBJECT_0;
  }
  const long after = VoluntarySwitches(idleTid);
  EXPECT_EQ(answered, 500);
  EXPECT_LE(after - before, 2) << "the idle thread was woken by another object's changes";
  EXPECT_EQ(idleResult, -2);
  stop = true;
  SetEvent(work);
  consumer.join();
  SetEvent(idle);
  idler.join();
  EXPECT_EQ(idleResult, WAIT_OBJECT_0);
}

// Threads hand a token round a ring of auto-reset events while they also
// watch a shared stop event and take a shared mutex: no wake-up is lost
// (a lost one shows as a time-out) and the mutex keeps its count exact.
TEST(SysObjects, NoWakeUpIsLostAcrossObjects) {
  constexpr int kThreads = 4, kRounds = 2000;
  std::vector<THandle> ring;
  for (int i = 0; i < kThreads; ++i) ring.push_back(CreateEvent(false, false));
  THandle stop = CreateEvent(true, false);
  THandle mutex = CreateMutex(false);
  int counter = 0;  // guarded by mutex
  std::atomic<int> timeouts{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      THandle hs[2] = {stop, ring[k]};
      for (int round = 0; round < kRounds; ++round) {
        int r = WaitForMultipleObjects(2, hs, 10000);
        if (r == WAIT_OBJECT_0) return;
        if (r != WAIT_OBJECT_0 + 1) {
          ++timeouts;
          SetEvent(stop);
          return;
        }
        if (WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) ++timeouts;
        ++counter;
        ReleaseMutex(mutex);
        SetEvent(ring[(k + 1) % kThreads]);
      }
    });
  }
  SetEvent(ring[0]);
  for (auto& t : threads) t.join();
  EXPECT_EQ(timeouts, 0);
  EXPECT_EQ(counter, kThreads * kRounds);
}

}  // namespace
}  // namespace qv::platform
