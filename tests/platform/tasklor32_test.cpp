#include "platform/tasklor32.h"
#include "platform/tasklor32idle.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/mutex.h"
#include "platform/sysobj.h"
#include "task_fixture.h"

namespace qv::tasklor32 {
namespace {

using qv::testing::TaskTest;

TEST_F(TaskTest, TasksRunOnlyWhenTheMainTaskYieldsAndInTurn) {
  std::vector<std::string> trace;
  auto worker = [&](const std::string& name) {
    return [&trace, name](void*) {
      for (int i = 0; i < 3; ++i) {
        trace.push_back(name + std::to_string(i));
        TSignalRec r;
        GetSignalWithTimeOut(r, 0);  // yield
      }
    };
  };
  int32_t a = NewTask(worker("a"), 32764, true, "A", nullptr, 0);
  int32_t b = NewTask(worker("b"), 32764, true, "B", nullptr, 0);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  EXPECT_TRUE(trace.empty());  // nothing runs until the main task yields
  EXPECT_EQ(GetSystemSleepTime(), 0);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(trace, (std::vector<std::string>{"a0", "b0", "a1", "b1", "a2", "b2"}));
  EXPECT_FALSE(GetTaskInfo(a)->Exists);  // ended tasks stay known
  EXPECT_FALSE(GetTaskInfo(99999).has_value());
}

TEST_F(TaskTest, OnlyOneTaskRunsAtATime) {
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int> steps{0};
  for (int t = 0; t < 8; ++t)
    NewTask(
        [&](void*) {
          for (int i = 0; i < 50; ++i) {
            int now = ++running;
            maxRunning = std::max(maxRunning.load(), now);
            std::this_thread::yield();  // give a second runner the chance to show up
            ++steps;
            --running;
            TSignalRec r;
            GetSignalWithTimeOut(r, 0);
          }
        },
        32764, true, "spin", nullptr, 0);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(steps, 400);
  EXPECT_EQ(maxRunning, 1);
}

TEST_F(TaskTest, SignalsKeepOrderAndWaitVariantsTreatOthersDifferently) {
  std::vector<int32_t> got;
  std::atomic<bool> dropWait{false};
  int32_t t = NewTask(
      [&](void*) {
        TSignalRec r;
        ASSERT_TRUE(WaitSignalIgnoreOther(20, r, -1));
        got.push_back(r.Code);
        ASSERT_TRUE(GetSignalWithTimeOut(r, -1));  // 10 stayed queued
        got.push_back(r.Code);
        EXPECT_EQ(r.Param1, 7);
        EXPECT_EQ(r.Param2, static_cast<intptr_t>(0x123456789LL));
        dropWait = true;
        ASSERT_TRUE(WaitSignal(30, r, -1));  // drops 11 ahead of it
        got.push_back(r.Code);
        ASSERT_TRUE(GetSignalWithTimeOut(r, -1));
        got.push_back(r.Code);
      },
      32764, true, "signals", nullptr, 0);
  EXPECT_TRUE(SendSignal(t, 10, 7, 0, 0x123456789LL));
  EXPECT_TRUE(SendSignal(t, 20, 0, 0, 0));
  ASSERT_TRUE(Pump());
  ASSERT_TRUE(dropWait);
  SendSignal(t, 11, 0, 0, 0);
  SendSignal(t, 30, 0, 0, 0);
  SendSignal(t, 12, 0, 0, 0);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(got, (std::vector<int32_t>{20, 10, 30, 12}));
  EXPECT_FALSE(SendSignal(t, 1, 0, 0, 0));  // the task has ended
}

TEST_F(TaskTest, SignalFromAnotherThreadWakesTheWaitingTask) {
  std::atomic<bool> got{false};
  int32_t t = NewTask(
      [&](void*) {
        TSignalRec r;
        got = WaitSignal(42, r, -1);
      },
      32764, true, "waiter", nullptr, 0);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(GetSystemSleepTime(), INT32_MAX);
  std::thread([t] { SendSignal(t, 42, 0, 0, 0); }).join();
  // The signal-exists event tells the main loop that a task is ready.
  EXPECT_EQ(platform::WaitForSingleObject(GetSignalExistsHandle(), 0), platform::WAIT_OBJECT_0);
  ASSERT_TRUE(Pump());
  EXPECT_TRUE(got);
  EXPECT_EQ(platform::WaitForSingleObject(GetSignalExistsHandle(), 0), platform::WAIT_TIMEOUT);
}

TEST_F(TaskTest, TimeOutsFollowTheClock) {
  std::atomic<int> result{-1};
  NewTask(
      [&](void*) {
        TSignalRec r;
        result = WaitSignal(5, r, 100) ? 1 : 0;
        EXPECT_EQ(r.Status, kSignalStatusTimeOut);
      },
      32764, true, "sleeper", nullptr, 0);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(GetSystemSleepTime(), 100);
  clock_.Advance(60);
  EXPECT_EQ(GetSystemSleepTime(), 40);
  Pump();
  EXPECT_EQ(result, -1);
  clock_.Advance(40);
  EXPECT_EQ(GetSystemSleepTime(), 0);
  Pump();
  EXPECT_EQ(result, 0);
}

TEST_F(TaskTest, TheMainTaskSleepsWhileTasksRunTheirTimeOuts) {
  // The main task waits; the time-outs of the others are kept meanwhile.
  std::atomic<int> ticks{0};
  NewTask(
      [&](void*) {
        TSignalRec r;
        for (int i = 0; i < 3; ++i) {
          WaitSignal(INT32_MAX, r, 10);
          ++ticks;
        }
      },
      32764, true, "ticker", nullptr, 0);
  std::atomic<bool> stop{false};
  // The clock creeps while the ticker has time-outs to take and jumps once
  // it is done: a loaded machine may starve the ticker's thread for a while,
  // and what is checked is that it runs while the main task waits, not how
  // fast. The main task's deadline lies far beyond the creep.
  std::thread mover([&] {
    while (!stop) {
      clock_.Advance(ticks < 3 ? 5 : 10000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  TSignalRec r;
  EXPECT_FALSE(WaitSignal(77, r, 100000));
  stop = true;
  mover.join();
  EXPECT_EQ(ticks, 3);
}

TEST_F(TaskTest, TerminationPassesCatchAllsAndIsRaisedAgainWhenSwallowed) {
  std::vector<std::string> trace;
  int32_t t = NewTask(
      [&](void*) {
        TSignalRec r;
        try {
          WaitSignal(1, r, -1);
        } catch (...) {
          trace.push_back("swallowed");  // wrong, but the library copes
        }
        try {
          WaitSignal(1, r, -1);
        } catch (...) {
          trace.push_back(Terminated() ? "terminated" : "?");
          RethrowIfTaskTerminate();
        }
        trace.push_back("not reached");
      },
      32764, true, "victim", nullptr, 0);
  ASSERT_TRUE(Pump());
  TerminateEx(t, 0);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(trace, (std::vector<std::string>{"swallowed", "terminated"}));
  EXPECT_FALSE(GetTaskInfo(t)->Exists);
}

TEST_F(TaskTest, TerminateAllEndsEveryTaskButTheMainTask) {
  for (int i = 0; i < 5; ++i)
    NewTask(
        [](void*) {
          TSignalRec r;
          for (;;) WaitSignal(3, r, -1);
        },
        32764, true, "loop", nullptr, 0);
  Pump();
  EXPECT_EQ(GetTaskCount(), 6);
  EXPECT_GE(FindTaskByComment("loop", 0), 1);
  TerminateAll();
  EXPECT_EQ(GetTaskCount(), 1);
  EXPECT_EQ(FindTaskByComment("loop", 0), -1);
  EXPECT_EQ(GetTaskHandle(), 0);
}

TEST_F(TaskTest, ThreadVarsBelongToEachTask) {
  int32_t idx = CreateThreadVar(sizeof(int64_t));
  int64_t mine = 5;
  SetThreadVar(idx, &mine);
  std::vector<int64_t> seen;
  for (int i = 1; i <= 2; ++i)
    NewTask(
        [&, i](void*) {
          int64_t v = -1;
          GetThreadVar(idx, &v);
          seen.push_back(v);  // starts at 0
          v = i * 100;
          SetThreadVar(idx, &v);
          TSignalRec r;
          GetSignalWithTimeOut(r, 0);
          GetThreadVar(idx, &v);
          seen.push_back(v);
        },
        32764, true, "vars", nullptr, 0);
  Pump();
  EXPECT_EQ(seen, (std::vector<int64_t>{0, 0, 100, 200}));
  int64_t back = 0;
  GetThreadVar(idx, &back);
  EXPECT_EQ(back, 5);
}

int IdleUntil(const platform::THandle& done);

// What a task sees of itself at its start, on whatever thread it runs: a
// fresh task has its own handle, an empty thread variable and module state,
// no termination, switching on and no signal pending.
struct TFreshTaskSeen {
  int64_t tid = 0;
  int32_t handle = -1, var = -1;
  int module = -1;
  bool terminated = true, noSwitch = true, pending = true;
  void Take(int32_t threadVar, int moduleState) {
    handle = GetTaskHandle();
    tid = GetTaskInfo(handle)->ThreadId;
    GetThreadVar(threadVar, &var);
    module = moduleState;
    terminated = Terminated();
    noSwitch = GetNoSwitchMode();
    TSignalRec r;
    pending = WaitSignal(7, r, 0);
  }
};

// Waits (bounded) until an ended task's thread has parked; the count before.
bool WaitParked(int32_t count) {
  for (int i = 0; i < 5000 && GetParkedThreadCount() < count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return GetParkedThreadCount() >= count;
}

// A new task may run on an ended task's thread: whatever way that task ended
// and whatever it left behind, the new one starts as on a fresh thread.
TEST_F(TaskTest, ATaskOnAReusedThreadGetsNothingOfTheTaskBefore) {
  enum class TEnd { kReturn, kException, kTerminated };
  const int32_t var = CreateThreadVar(sizeof(int32_t));
  platform::THandle mutex = platform::CreateMutex(false);
  thread_local int moduleState = 0;  // what a module keeps per thread outside the task
  static const bool registered = (AddTaskThreadReset([] { moduleState = 0; }), true);
  ASSERT_TRUE(registered);
  // One round: the first task ends its way, the second starts after its
  // thread has parked; true when the second ran on the first's thread (a
  // thread of an earlier task parking just then may be taken instead).
  auto round = [&](TEnd end, bool& sameThread) {
    int64_t firstTid = 0;
    int32_t first = NewTask(
        [&, end](void*) {
          firstTid = GetTaskInfo(GetTaskHandle())->ThreadId;
          int32_t v = 42;
          SetThreadVar(var, &v);
          moduleState = 42;
          platform::WaitForSingleObject(mutex, 0);  // still owned when the task ends
          SendSignal(GetTaskHandle(), 7, 1, 0, 2);  // left pending
          if (end == TEnd::kException) throw std::runtime_error("left on purpose");
          TSignalRec r;
          if (end == TEnd::kTerminated) WaitSignal(99, r, -1);
          SetNoSwitchMode(true);
          TerminateEx(GetTaskHandle(), 0);  // ends before its next switch point
        },
        32764, true, "first", nullptr, 0);
    ASSERT_GT(first, 0);
    const int32_t parked = GetParkedThreadCount();
    ASSERT_TRUE(Pump());
    if (end == TEnd::kTerminated) {
      TerminateEx(first, 0);
      ASSERT_TRUE(Pump());
    }
    ASSERT_FALSE(GetTaskInfo(first)->Exists);
    ASSERT_TRUE(WaitParked(parked + 1));
    // Its thread lives on, parked, but what the task owned is abandoned.
    EXPECT_EQ(platform::WaitForSingleObject(mutex, 0), platform::WAIT_ABANDONED_0);
    EXPECT_TRUE(platform::ReleaseMutex(mutex));

    struct TSeen : TFreshTaskSeen {
      bool trusted = false, signalled = false;
    } seen;
    const int32_t parkedBeforeSecond = GetParkedThreadCount();
    int32_t second = NewTask(
        [&](void*) {
          seen.Take(var, moduleState);
          seen.trusted = IsInTrustedThread();
          TSignalRec r;
          seen.signalled = WaitSignal(8, r, -1) && r.Param1 == 3;  // its own signals still arrive
        },
        32764, true, "second", nullptr, 0);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(Pump());
    ASSERT_TRUE(SendSignal(second, 8, 3, 0, 0));
    ASSERT_TRUE(Pump());
    EXPECT_EQ(seen.handle, second);
    EXPECT_NE(second, first);
    EXPECT_EQ(seen.var, 0);
    EXPECT_EQ(seen.module, 0);
    EXPECT_FALSE(seen.terminated);
    EXPECT_FALSE(seen.noSwitch);
    EXPECT_TRUE(seen.trusted);
    EXPECT_FALSE(seen.pending);
    EXPECT_TRUE(seen.signalled);
    EXPECT_FALSE(GetTaskInfo(second)->Exists);
    EXPECT_EQ(GetTaskInfo(first)->ThreadId, firstTid);  // the ended task's record stays its own
    sameThread = seen.tid == firstTid;
    // The next round counts parked threads: this one's last thread parks first.
    EXPECT_TRUE(WaitParked(parkedBeforeSecond));
  };
  for (TEnd end : {TEnd::kReturn, TEnd::kException, TEnd::kTerminated}) {
    SCOPED_TRACE(static_cast<int>(end));
    bool sameThread = false;
    for (int i = 0; i < 20 && !sameThread && !HasFatalFailure(); ++i) round(end, sameThread);
    EXPECT_TRUE(sameThread);
  }
}

// A task that ends just as a task that has not yet run gets the turn runs it
// on its own thread, as its thread's next task: nothing of the ended task
// reaches it, and the thread kept for it goes back to the parked ones.
TEST_F(TaskTest, ATaskEndingWhenANewTaskHasTheTurnRunsItOnItsOwnThread) {
  const int32_t var = CreateThreadVar(sizeof(int32_t));
  thread_local int moduleState = 0;
  static const bool registered = (AddTaskThreadReset([] { moduleState = 0; }), true);
  ASSERT_TRUE(registered);
  // Two parked threads: one for the first task, one kept for the second.
  std::vector<int32_t> warm;
  for (int i = 0; i < 2; ++i)
    warm.push_back(NewTask([](void*) { TSignalRec r; WaitSignal(5, r, -1); }, 32764, true, "warm", nullptr, 0));
  ASSERT_TRUE(Pump());
  for (int32_t t : warm) SendSignal(t, 5, 0, 0, 0);
  ASSERT_TRUE(Pump());
  ASSERT_TRUE(WaitParked(2));
  const int32_t parked = GetParkedThreadCount();

  const platform::THandle done = platform::CreateEvent(true, false);
  struct TSeen : TFreshTaskSeen {
    int64_t firstTid = 0, keptTid = 0;
  } seen;
  int32_t second = -1;
  NewTask(
      [&](void*) {
        seen.firstTid = GetTaskInfo(GetTaskHandle())->ThreadId;
        int32_t v = 42;
        SetThreadVar(var, &v);
        moduleState = 42;
        second = NewTask(
            [&](void*) {
              seen.Take(var, moduleState);
              platform::SetEvent(done);
            },
            32764, true, "second", nullptr, 0);
        seen.keptTid = GetTaskInfo(second)->ThreadId;
        SendSignal(GetTaskHandle(), 7, 1, 0, 2);  // left pending
        SetNoSwitchMode(true);                    // left on
      },
      32764, true, "first", nullptr, 0);
  // The main task idles: the second task is next when the first ends.
  ASSERT_EQ(IdleUntil(done), platform::WAIT_OBJECT_0);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(seen.handle, second);
  EXPECT_NE(seen.keptTid, seen.firstTid);
  EXPECT_EQ(seen.tid, seen.firstTid);
  EXPECT_EQ(seen.var, 0);
  EXPECT_EQ(seen.module, 0);
  EXPECT_FALSE(seen.terminated);
  EXPECT_FALSE(seen.noSwitch);
  EXPECT_FALSE(seen.pending);
  EXPECT_FALSE(GetTaskInfo(second)->Exists);
  // Both threads park again: the one kept for the second task never ran it.
  EXPECT_TRUE(WaitParked(parked));
}

// Threads park only a few at a time: a burst of tasks leaves no crowd behind.
TEST_F(TaskTest, OnlyAFewEndedTaskThreadsStayParked) {
  std::vector<int32_t> tasks;
  for (int i = 0; i < 20; ++i)
    tasks.push_back(NewTask(
        [](void*) {
          TSignalRec r;
          WaitSignal(5, r, -1);
        },
        32764, true, "burst", nullptr, 0));
  ASSERT_TRUE(Pump());
  for (int32_t t : tasks) SendSignal(t, 5, 0, 0, 0);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(GetTaskCount(), 1);
  ASSERT_TRUE(WaitParked(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the rest park or leave
  EXPECT_LE(GetParkedThreadCount(), 8);
}

TEST_F(TaskTest, NoSwitchModeKeepsOtherTasksOut) {
  std::atomic<int> otherRan{0};
  NewTask([&](void*) { ++otherRan; }, 32764, true, "other", nullptr, 0);
  SetNoSwitchMode(true);
  EXPECT_TRUE(GetNoSwitchMode());
  TSignalRec r;
  std::thread([] { SendSignal(0, 9, 0, 0, 0); }).join();
  EXPECT_TRUE(WaitSignal(9, r, -1));  // a signal from another thread still arrives
  EXPECT_FALSE(GetSignalWithTimeOut(r, 0));
  EXPECT_EQ(otherRan, 0);
  SetNoSwitchMode(false);
  Pump();
  EXPECT_EQ(otherRan, 1);
}

TEST_F(TaskTest, NestedGuardsThatRestoreTheModeTheyFoundLeaveItOff) {
  // Guards keep what they found and put it back; an inner one restoring
  // "on" must leave the mode one step from off, not two.
  const bool outer = GetNoSwitchMode();
  SetNoSwitchMode(true);
  const bool inner = GetNoSwitchMode();
  SetNoSwitchMode(true);
  SetNoSwitchMode(inner);
  EXPECT_TRUE(GetNoSwitchMode());
  SetNoSwitchMode(outer);
  EXPECT_FALSE(GetNoSwitchMode());
}

TEST_F(TaskTest, SynchroProcsRunInTheMainTaskAndReturnTheirFailure) {
  std::atomic<int64_t> ranOn{-1};
  std::thread caller([&] {
    RunSynchroProc({1, 2}, true, [&](TSynchroArgs& a) { ranOn = GetTaskHandle() * 10 + a[1]; },
                   nullptr, 0);
    EXPECT_THROW(RunSynchroProc({}, true, [](TSynchroArgs&) { throw std::runtime_error("x"); },
                                nullptr, 0),
                 std::runtime_error);
  });
  for (int i = 0; i < 5000 && ranOn == -1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ExecuteSynchroProcs();
  }
  for (int i = 0; i < 100; ++i) {
    ExecuteSynchroProcs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  caller.join();
  EXPECT_EQ(ranOn, 2);

  int owner = 0;
  bool dropped = true;
  RunSynchroProc({}, false, [&](TSynchroArgs&) { dropped = false; }, &owner, 0);
  ObjectDestroied(&owner);
  ExecuteSynchroProcs();
  EXPECT_TRUE(dropped);
}

TEST_F(TaskTest, ATaskWaitsForItsSynchroProcWhileOthersRun) {
  std::vector<std::string> trace;
  NewTask(
      [&](void*) {
        RunSynchroProc({}, true, [&](TSynchroArgs&) { trace.push_back("proc"); }, nullptr, 0);
        trace.push_back("after");
      },
      32764, true, "synchro", nullptr, 0);
  NewTask([&](void*) { trace.push_back("other"); }, 32764, true, "other", nullptr, 0);
  Pump();
  EXPECT_EQ(trace, (std::vector<std::string>{"other"}));
  ExecuteSynchroProcs();
  Pump();
  EXPECT_EQ(trace, (std::vector<std::string>{"other", "proc", "after"}));
}

TEST_F(TaskTest, TimeFromSwitchAndWatchdog) {
  std::vector<std::string> lines;
  std::mutex linesMx;
  SetLogProc([&](int32_t, const std::string& l) {
    std::lock_guard<std::mutex> g(linesMx);
    lines.push_back(l);
  });
  std::atomic<bool> release{false};
  std::atomic<bool> warned{false};
  SetWatchdogTimeout(1000);
  NewTask(
      [&](void*) {
        clock_.Advance(300);
        EXPECT_EQ(GetTimeFromSwitch(), 300);
        clock_.Advance(1000);  // keeps the baton too long
        for (int i = 0; i < 5000 && !warned; ++i) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          std::lock_guard<std::mutex> g(linesMx);
          bool line = false, stack = false;
          for (auto& l : lines) {
            line |= l.find("Watchdog: task \"hog\"") != std::string::npos;
            stack |= l.find("Task \"hog\"") != std::string::npos;
          }
          warned = line && stack;
        }
      },
      32764, true, "hog", nullptr, 0);
  Pump();
  SetWatchdogTimeout(0);
  SetLogProc(nullptr);
  EXPECT_TRUE(warned);  // the watchdog line and the hog's own entry among the stacks
}

// The main task's idle sleep as the message loop takes it: woken by its
// wake handle, by done, or after a long bound.
int IdleUntil(const platform::THandle& done) {
  return MainTaskIdleWait([&](const platform::THandle& wake) {
    const platform::THandle events[2] = {done, wake};
    return platform::WaitForMultipleObjects(2, events, 20000);
  });
}

// A yield as the binding makes it: a signal to oneself, then the wait for it.
void Yield() {
  TSignalRec r;
  SendSignal(GetTaskHandle(), 5, 0, 0, 0);
  WaitSignal(5, r, -1);
}

TEST_F(TaskTest, TasksReadiedWhileTheMainTaskIdlesRunWithoutWakingIt) {
  const platform::THandle done = platform::CreateEvent(true, false);
  const platform::THandle ran = platform::CreateEvent(true, false);
  const platform::THandle bothStarted = platform::CreateEvent(true, false);
  std::atomic<bool> mainBack{false};
  std::atomic<int> steps{0};
  std::atomic<bool> ranWhileIdle{false};
  std::vector<std::string> trace;  // touched by the tasks only, one at a time
  // Started from outside, as a server connection's call enters the tasks.
  std::thread outside([&] {
    for (const char* name : {"a", "b"})
      NewTask(
          [&, name](void*) {
            // The first holds the baton until the second is queued behind it.
            platform::WaitForSingleObject(bothStarted, 10000);
            for (int i = 0; i < 2; ++i) {
              trace.push_back(name + std::to_string(i));
              if (!mainBack) ++steps;
              Yield();
            }
            if (trace.size() == 4) platform::SetEvent(ran);
          },
          32764, true, name, nullptr, 0);
    platform::SetEvent(bothStarted);
    ranWhileIdle = platform::WaitForSingleObject(ran, 10000) == platform::WAIT_OBJECT_0 && !mainBack;
    platform::SetEvent(done);
  });
  const int r = IdleUntil(done);
  mainBack = true;
  outside.join();
  EXPECT_EQ(r, platform::WAIT_OBJECT_0);
  EXPECT_TRUE(ranWhileIdle);
  EXPECT_EQ(steps, 4);
  // Two ready tasks still took turns at their yields.
  EXPECT_EQ(trace, (std::vector<std::string>{"a0", "b0", "a1", "b1"}));
  // Back from the wait the main task holds the baton: nothing else runs until it yields.
  std::atomic<bool> later{false};
  std::thread([&] { NewTask([&](void*) { later = true; }, 32764, true, "later", nullptr, 0); }).join();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(later);
  ASSERT_TRUE(Pump());
  EXPECT_TRUE(later);
}

TEST_F(TaskTest, TheIdleMainTaskWakesForItsOwnBusinessAndWaitsForItsTurn) {
  // A synchronised procedure wakes it; a task that holds the baton meanwhile
  // (blocked outside the library) keeps it until it lets it go.
  const platform::THandle started = platform::CreateEvent(true, false);
  const platform::THandle hold = platform::CreateEvent(true, false);
  std::atomic<bool> taskDone{false}, mainBack{false}, mainBackEarly{true}, procRan{false};
  std::thread outside([&] {
    NewTask(
        [&](void*) {
          platform::SetEvent(started);
          platform::WaitForSingleObject(hold, 10000);
          taskDone = true;
        },
        32764, true, "holder", nullptr, 0);
    platform::WaitForSingleObject(started, 10000);
    RunSynchroProc({}, false, [&](TSynchroArgs&) { procRan = true; }, nullptr, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mainBackEarly = mainBack.load();
    platform::SetEvent(hold);
  });
  const int r = MainTaskIdleWait([](const platform::THandle& wake) { return platform::WaitForSingleObject(wake, 20000); });
  mainBack = true;
  const bool doneFirst = taskDone;
  outside.join();
  EXPECT_EQ(r, platform::WAIT_OBJECT_0);
  EXPECT_FALSE(mainBackEarly);
  EXPECT_TRUE(doneFirst);
  EXPECT_FALSE(procRan);  // the procedure is the main task's to run
  ExecuteSynchroProcs();
  EXPECT_TRUE(procRan);
}

// From a thread outside the tasks: starts a task that waits 100 ms for a
// signal that never comes and sets timedOut when its time-out ends the
// wait, and returns once the task is in its wait.
void StartTimeOutWaiter(const platform::THandle& timedOut) {
  const platform::THandle waiting = platform::CreateEvent(true, false);
  NewTask(
      [waiting, timedOut](void*) {
        platform::SetEvent(waiting);
        TSignalRec r;
        if (!WaitSignal(77, r, 100) && r.Status == kSignalStatusTimeOut) platform::SetEvent(timedOut);
      },
      32764, true, "waiter", nullptr, 0);
  platform::WaitForSingleObject(waiting, 10000);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into its wait
}

// Moves the manual clock on in small steps until the event is set (at
// most ten seconds of it); whether it was.
bool ClockRunsUntilSet(platform::TScopedManualClock& clock, const platform::THandle& event) {
  for (int i = 0; i < 2000 && platform::WaitForSingleObject(event, 0) != platform::WAIT_OBJECT_0; ++i) {
    clock.Advance(5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return platform::WaitForSingleObject(event, 0) == platform::WAIT_OBJECT_0;
}

TEST_F(TaskTest, TimeOutsAreKeptWhileTheMainTaskIdles) {
  // The waiter is the only task with a time-out; the task started after it
  // takes the baton and ends, and the time-out must still come.
  const platform::THandle done = platform::CreateEvent(true, false);
  const platform::THandle ended = platform::CreateEvent(true, false);
  const platform::THandle timedOut = platform::CreateEvent(true, false);
  std::atomic<bool> sawTimeOut{false}, otherEnded{false};
  std::thread outside([&] {
    StartTimeOutWaiter(timedOut);
    NewTask(
        [&](void*) {
          // Long enough for the waiter's thread to see the baton taken and stop keeping the time-outs.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          platform::SetEvent(ended);
        },
        32764, true, "brief", nullptr, 0);
    otherEnded = platform::WaitForSingleObject(ended, 10000) == platform::WAIT_OBJECT_0;
    sawTimeOut = ClockRunsUntilSet(clock_, timedOut);
    platform::SetEvent(done);
  });
  IdleUntil(done);
  outside.join();
  EXPECT_TRUE(otherEnded);
  EXPECT_TRUE(sawTimeOut);
}

// A call of another thread runs as a task of its own on that thread, in
// its turn: the module state of the thread goes aside meanwhile, the call's
// failure reaches the caller, and a caller asked to stop before its turn
// gives the call up.
TEST_F(TaskTest, RunTaskHereRunsACallOnItsOwnThreadInItsTurn) {
  thread_local int moduleState = 0;  // what a module keeps per thread outside the task
  static const bool registered =
      (AddTaskThreadReset([] { moduleState = 0; },
                          [] { return std::function<void()>([saved = std::exchange(moduleState, 0)] { moduleState = saved; }); }),
       true);
  ASSERT_TRUE(registered);
  struct TSeen : TFreshTaskSeen {
    int64_t callerTid = 0;
    bool trusted = false, trustedAfter = true, stopRan = false, stopped = false;
    int moduleAfter = 0;
    std::string failure;
    int32_t stopHandle = 0;
  } seen;
  const int32_t var = CreateThreadVar(sizeof(int32_t));
  std::atomic<bool> ran{false}, twoDone{false}, pumpStopped{false}, stop{false};
  std::thread outside([&] {
    seen.callerTid = static_cast<int64_t>(syscall(SYS_gettid));
    moduleState = 5;
    RunTaskHere(
        [&](void*) {
          seen.Take(var, moduleState);
          seen.trusted = IsInTrustedThread();
          moduleState = 9;
          ran = true;
        },
        "here", nullptr, nullptr);
    seen.moduleAfter = moduleState;
    seen.trustedAfter = IsInTrustedThread();
    try {
      RunTaskHere([](void*) { throw std::runtime_error("bad"); }, "failing", nullptr, nullptr);
    } catch (const std::runtime_error& e) {
      seen.failure = e.what();
    }
    twoDone = true;
    while (!pumpStopped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    seen.stopped = !RunTaskHere([&](void*) { seen.stopRan = true; }, "given up", nullptr, [&] { return stop.load(); });
  });
  // The main task holds the baton: the call waits for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(ran);
  for (int i = 0; i < 5000 && !twoDone; ++i) {
    Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The third call waits for a turn that does not come.
  pumpStopped = true;
  for (int i = 0; i < 5000 && FindTaskByComment("given up", 0) < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  seen.stopHandle = FindTaskByComment("given up", 0);
  stop = true;
  outside.join();
  EXPECT_TRUE(ran);
  EXPECT_EQ(seen.tid, seen.callerTid);
  EXPECT_GT(seen.handle, 0);
  EXPECT_TRUE(seen.trusted);
  EXPECT_EQ(seen.module, 0);
  EXPECT_EQ(seen.var, 0);
  EXPECT_FALSE(seen.terminated);
  EXPECT_FALSE(seen.pending);
  EXPECT_FALSE(GetTaskInfo(seen.handle)->Exists);
  EXPECT_EQ(seen.moduleAfter, 5);
  EXPECT_FALSE(seen.trustedAfter);
  EXPECT_EQ(seen.failure, "bad");
  EXPECT_GT(seen.stopHandle, 0);
  EXPECT_TRUE(seen.stopped);
  ASSERT_TRUE(Pump());
  EXPECT_FALSE(seen.stopRan);
  EXPECT_FALSE(GetTaskInfo(seen.stopHandle)->Exists);
  EXPECT_THROW(RunTaskHere([](void*) {}, "from a task", nullptr, nullptr), std::logic_error);
}

// A call of another thread that takes the baton while the main task idles
// ends on a thread that goes back to its caller: the time-outs of the tasks
// that wait meanwhile still come, through the main task.
TEST_F(TaskTest, TimeOutsComeAfterACallRunOnItsOwnThreadWhileTheMainTaskIdles) {
  const platform::THandle done = platform::CreateEvent(true, false);
  const platform::THandle timedOut = platform::CreateEvent(true, false);
  std::atomic<bool> sawTimeOut{false}, callRan{false};
  std::thread outside([&] {
    StartTimeOutWaiter(timedOut);
    RunTaskHere(
        [&](void*) {
          // Long enough for the waiter's thread to see the baton taken and stop keeping the time-outs.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          callRan = true;
        },
        "call", nullptr, nullptr);
    sawTimeOut = ClockRunsUntilSet(clock_, timedOut);
    platform::SetEvent(done);
  });
  // The main task as the program's loop drives it: its idle sleep ends by the first time-out it knows of.
  bool finished = false;
  for (int i = 0; i < 1000 && !finished; ++i) {
    ASSERT_TRUE(Pump());
    const int32_t left = GetSystemSleepTime();
    const int32_t waitMs = std::min(left, 20000);
    finished = MainTaskIdleWait(
                   [&](const platform::THandle& wake) {
                     const platform::THandle events[2] = {done, wake};
                     return platform::WaitForMultipleObjects(2, events, waitMs);
                   },
                   left == INT32_MAX ? platform::kNever : platform::Clock().NowMs() + left) == platform::WAIT_OBJECT_0;
  }
  outside.join();
  EXPECT_TRUE(callRan);
  EXPECT_TRUE(sawTimeOut);
}

TEST(OSLockCheck, ASwitchPointRefusesAHeldOSLock) {
  platform::TMutex m;
  {
    platform::TLockGuard g(m);
    EXPECT_EQ(platform::HeldOSLocks(), 1);
    EXPECT_THROW(platform::CheckNoOSLockHeld("test"), std::logic_error);
    if (platform::kCheckOSLocksAtSwitch) {
      TSignalRec r;
      EXPECT_THROW(GetSignalWithTimeOut(r, 0), std::logic_error);
    }
  }
  EXPECT_NO_THROW(platform::CheckNoOSLockHeld("test"));
}

}  // namespace
}  // namespace qv::tasklor32
