#include "base/tasks/tasks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

#include "base/errors/errors.h"
#include "base/text/format.h"
#include "base/log_capture.h"
#include "base/io/qvfileut.h"
#include "base/errors/raise_pending.h"
#include "platform/task_fixture.h"

namespace qv {
namespace {

// Runs the task world with a log that the test can read.
class TasksTest : public qv::testing::TaskTest {
 protected:
  // Collects the lines the error library writes.
  using TCapture = logtest::TLogCapture;
  void SetUp() override {
    ResetErrorsForTest();
    InitTasksModule();
    capture_ = std::make_shared<TCapture>();
    AttachLogFileInterface(0, capture_);
  }
  void TearDown() override {
    TaskTest::TearDown();
    ResetErrorsForTest();
  }
  std::string Log() {
    return capture_->Get();
  }
  // A line of code holding part was written.
  bool Logged(int32_t code, const std::string& part = "") {
    std::string log = Log();
    std::string tag = " " + std::to_string(code) + " ";
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      if (line.find(tag) != std::string::npos && line.find(part) != std::string::npos) return true;
      start = end + 1;
    }
    return false;
  }
  std::shared_ptr<TCapture> capture_;

  // Starts a task that enters s, notes it in trace and leaves when told.
  int32_t Locker(tTaskCriticalSection& s, const std::string& name, std::vector<std::string>& trace,
                 std::atomic<bool>* release = nullptr, int32_t timeout = -1, bool priority = false) {
    return NewTask(
        [&s, name, &trace, release, timeout, priority](void*) {
          bool ok = EnterTCS(s, timeout, priority, true);
          trace.push_back(name + (ok ? "+" : "!"));
          if (!ok) return;
          while (release && !*release) TaskSleep(5);
          trace.push_back(name + "-");
          LeaveTCS(s);
        },
        32764, true, name, nullptr);
  }

};

TEST_F(TasksTest, SectionIsReentrantAndHandsOverOnTheLastLeave) {
  tTaskCriticalSection s;
  InitTCS(s);
  std::vector<std::string> trace;
  ASSERT_TRUE(EnterTCS(s));
  ASSERT_TRUE(EnterTCS(s));  // the owner enters again at once
  EXPECT_EQ(s.LockCount, 2);
  Locker(s, "b", trace);
  Pump();
  EXPECT_TRUE(trace.empty());
  LeaveTCS(s);
  Pump();
  EXPECT_TRUE(trace.empty());  // still held once
  LeaveTCS(s);
  Pump();
  EXPECT_EQ(trace, (std::vector<std::string>{"b+", "b-"}));
  EXPECT_EQ(s.QueueLength, 0);
  EXPECT_EQ(s.LockCount, 0);
  EXPECT_NO_THROW(LeaveTCS(s));  // one leave too many is ignored
  EXPECT_EQ(s.LockCount, 0);
}

TEST_F(TasksTest, ZeroTimeOutFailsAtOnceWithoutALogLine) {
  tTaskCriticalSection s;
  InitTCS(s);
  std::vector<std::string> trace;
  ASSERT_TRUE(EnterTCS(s));
  Locker(s, "b", trace, nullptr, 0);
  Pump();
  EXPECT_EQ(trace, (std::vector<std::string>{"b!"}));
  EXPECT_EQ(s.QueueLength, 1);
  EXPECT_EQ(Log(), "");
  LeaveTCS(s);
}

TEST_F(TasksTest, PriorityEntryWaitsRightBehindTheOwner) {
  tTaskCriticalSection s;
  InitTCS(s);
  std::vector<std::string> trace;
  ASSERT_TRUE(EnterTCS(s));
  Locker(s, "a", trace);
  Locker(s, "b", trace);
  Locker(s, "p", trace, nullptr, -1, true);
  Pump();
  LeaveTCS(s);
  Pump();
  EXPECT_EQ(trace, (std::vector<std::string>{"p+", "p-", "a+", "a-", "b+", "b-"}));
}

TEST_F(TasksTest, WaitTimeOutIsLoggedAndLeavesTheQueue) {
  tTaskCriticalSection s;
  InitTCS(s);
  std::vector<std::string> trace;
  ASSERT_TRUE(EnterTCS(s));
  Locker(s, "late", trace, nullptr, 100);
  Pump();
  AdvanceAndPump(100);
  EXPECT_EQ(trace, (std::vector<std::string>{"late!"}));
  EXPECT_TRUE(Logged(137, "Locked by task \"Main task\"(0). Waiting task \"late\""));
  EXPECT_EQ(s.QueueLength, 1);
  LeaveTCS(s);
}

TEST_F(TasksTest, QueueOverflowFails) {
  tTaskCriticalSection s;
  InitTCS(s);
  ASSERT_TRUE(EnterTCS(s));
  for (int32_t i = 1; i < kTCSQueueSize; ++i) s.Queue[i] = 100000 + i;  // 639 waiting
  s.QueueLength = kTCSQueueSize;
  std::vector<std::string> trace;
  Locker(s, "641st", trace);
  Pump();
  EXPECT_EQ(trace, (std::vector<std::string>{"641st!"}));
  EXPECT_TRUE(Logged(136, "Critical section queue overflow. Current task \"Main task\"(0)"));
  s.QueueLength = 1;
  LeaveTCS(s);
}

TEST_F(TasksTest, LeaveSkipsQueuedTasksThatHaveEnded) {
  tTaskCriticalSection s;
  InitTCS(s);
  std::vector<std::string> trace;
  ASSERT_TRUE(EnterTCS(s));
  int32_t gone = NewTask([](void*) {}, 32764, true, "gone", nullptr);
  Pump();
  s.Queue[s.QueueLength++] = gone;  // queued, then ended
  Locker(s, "b", trace);
  Pump();
  LeaveTCS(s);
  Pump();
  EXPECT_EQ(trace, (std::vector<std::string>{"b+", "b-"}));
  EXPECT_EQ(s.QueueLength, 0);
}

TEST_F(TasksTest, DoneUnderWaitingTasksFailsThemAndRaisesForNoTimeOut) {
  auto s = std::make_unique<tTaskCriticalSection>();
  InitTCS(*s);
  ASSERT_TRUE(EnterTCS(*s));
  std::vector<std::string> trace;
  Locker(*s, "timed", trace, nullptr, 10000);
  std::atomic<int> raisedCode{0};
  NewTask(
      [&](void*) {
        try {
          EnterTCS(*s, -1, false, true);
        } catch (const ProcessErrorException& e) {
          raisedCode = e.ErrorCode;
        }
      },
      32764, true, "forever", nullptr);
  Pump();
  DoneTCS(*s, true);
  Pump();
  EXPECT_EQ(trace, (std::vector<std::string>{"timed!"}));
  EXPECT_EQ(raisedCode, 148);
  EXPECT_TRUE(Logged(148, "Critical section destroied by task \"Main task\"(0). Waiting task \"timed\""));
}

TEST_F(TasksTest, AThreadOutsideTurnsTheSectionIntoMutexModeAndTasksStillRun) {
  tTaskCriticalSection s;
  InitTCS(s);
  std::atomic<int> stage{0};
  std::thread outside([&] {
    ASSERT_TRUE(EnterTCS(s, 1000, false, true));
    stage = 1;
    while (stage != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    LeaveTCS(s);
  });
  while (stage != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(s.Mutex);
  std::vector<std::string> trace;
  Locker(s, "task", trace);
  std::atomic<int> otherRuns{0};
  NewTask([&](void*) { ++otherRuns; }, 32764, true, "other", nullptr);
  Pump();
  EXPECT_TRUE(trace.empty());
  EXPECT_EQ(otherRuns, 1);  // the waiting task does not hold up the others
  stage = 2;
  outside.join();
  for (int i = 0; i < 5000 && trace.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Pump();
  }
  EXPECT_EQ(trace, (std::vector<std::string>{"task+", "task-"}));
  EXPECT_TRUE(s.Mutex);  // stays in mutex mode
  DoneTCS(s, true);
  EXPECT_FALSE(s.Mutex);
}

TEST_F(TasksTest, ShortSleepWaitsOnlyUntilTheNextTimeOutLongSleepLetsOthersRun) {
  std::atomic<int> ticks{0};
  NewTask(
      [&](void*) {
        for (;;) {
          TaskSleep(10);
          ++ticks;
        }
      },
      32764, true, "ticker", nullptr);
  Pump();
  // A helper moves the clock while the main task sleeps.
  std::atomic<bool> returned{false};
  std::atomic<bool> stillAsleepAt9{false};
  auto waitReturned = [&] {
    for (int i = 0; i < 5000 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  ASSERT_EQ(GetSystemSleepTime(), 10);
  std::thread shortHelper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // let the main task fall asleep
    clock_.Advance(9);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stillAsleepAt9 = !returned;
    clock_.Advance(1);  // the ticker is due now: the short sleep ends
    waitReturned();
    // A main task that read the clock only after the first move waits 9 ms
    // longer, still short of the 30 it asked for.
    if (!returned) {
      clock_.Advance(9);
      waitReturned();
    }
  });
  TaskSleep(30);
  returned = true;
  shortHelper.join();
  EXPECT_TRUE(stillAsleepAt9);
  EXPECT_EQ(ticks, 0);  // nothing ran during the short sleep

  returned = false;
  std::thread longHelper([&] {
    while (!returned) {
      clock_.Advance(5);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  int64_t t0 = clock_.NowMs();
  TaskSleep(100);
  returned = true;
  longHelper.join();
  EXPECT_GE(clock_.NowMs() - t0, 100);
  EXPECT_GE(ticks, 5);  // the ticker ran meanwhile
}

TEST_F(TasksTest, SwitchTasksAndSwitchDue) {
  std::vector<int> trace;
  NewTask([&](void*) { trace.push_back(1); }, 32764, true, "one", nullptr);
  EXPECT_TRUE(SwitchTasks());
  EXPECT_EQ(trace, std::vector<int>{1});
  EXPECT_FALSE(IsSwitchDue());
  clock_.Advance(SwitchThreshold);
  EXPECT_TRUE(IsSwitchDue());
  SetNoSwitchMode(true);
  EXPECT_FALSE(IsSwitchDue());
  SetNoSwitchMode(false);
  SwitchTasksIfDue();
  EXPECT_FALSE(IsSwitchDue());
  bool outside = true;
  std::thread([&] { outside = SwitchTasks() || IsSwitchDue(); }).join();
  EXPECT_FALSE(outside);
}

// The yield between a short request's steps passes the turn on unless only
// tasks that have not begun would take it and the caller's turn is not due.
// A task that is ready only because it stepped aside itself (as requests do
// at such points, and the main task when it idles) counts as not begun,
// unless it has business of its own.
TEST_F(TasksTest, TheShortRequestsYieldLetsEveryTaskThatHasRunTakeItsTurn) {
  struct TCase {
    const char* what;
    bool started;       // a task that has already run is ready
    bool fresh;         // a task that has not run yet is ready
    bool sleeperDue;    // a task whose time-out has just passed
    int64_t advanceMs;  // how long the caller has held the turn
    bool othersRun;     // the yield passed the turn
    bool aside = false;       // a task that stepped aside is ready
    bool asideSignal = false;  // ... and a signal waits for it
  };
  const TCase cases[] = {
      {"only a new task", false, true, false, 0, false},
      {"a task that has run", true, false, false, 0, true},
      {"a new task and one that has run", true, true, false, 0, true},
      {"a time-out has passed", false, true, true, 0, true},
      {"the caller's turn is due", false, true, false, SwitchThreshold, true},
      {"a task that stepped aside", false, false, false, 0, false, true},
      {"a task that stepped aside and a new one", false, true, false, 0, false, true},
      {"a task that stepped aside, a signal waiting for it", false, false, false, 0, true, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> trace;  // touched by one task at a time
    std::atomic<bool> stop{false};
    if (c.started) {
      NewTask(
          [&](void*) {
            while (!stop) {
              trace.push_back("started");
              TSignalRec r;
              GetSignalWithTimeOut(r, 0);
            }
          },
          32764, true, "started", nullptr);
      ASSERT_TRUE(SwitchTasks());  // it runs once and is ready again
    }
    if (c.aside) {
      const int32_t h = NewTask(
          [&](void*) {
            while (!stop) {
              trace.push_back("aside");
              tasklor32::SetSteppingAside(true);
              TSignalRec r;
              GetSignalWithTimeOut(r, 0);
              tasklor32::SetSteppingAside(false);
            }
          },
          32764, true, "aside", nullptr);
      ASSERT_TRUE(SwitchTasks());  // it runs once and steps aside
      if (c.asideSignal) {
        ASSERT_TRUE(SendSignal(h, 4711, 0, 0, 0));
      }
    }
    if (c.sleeperDue) {
      NewTask([&](void*) { TaskSleep(10); trace.push_back("sleeper"); }, 32764, true, "sleeper", nullptr);
      ASSERT_TRUE(SwitchTasks());  // it waits for its time-out
      clock_.Advance(10);
    }
    if (c.fresh) NewTask([&](void*) { trace.push_back("fresh"); }, 32764, true, "fresh", nullptr);
    clock_.Advance(c.advanceMs);
    trace.clear();
    SwitchTasksUnlessOnlyNew();
    EXPECT_EQ(!trace.empty(), c.othersRun);
    stop = true;
    ASSERT_TRUE(Pump());
    if (c.fresh) {
      EXPECT_EQ(std::count(trace.begin(), trace.end(), "fresh"), 1);  // it runs all the same
    }
  }
}

TEST_F(TasksTest, WaitingInNoSwitchModeIsLogged) {
  SetNoSwitchMode(true);
  TSignalRec rec;
  GetSignalWithTimeOut(rec, 0);
  SetNoSwitchMode(false);
  EXPECT_TRUE(Logged(140, "Try to switch tasks in \"NoSwitch\" mode."));
}

TEST_F(TasksTest, RunInTrustedTaskRunsHereOrInANewTaskAndCarriesTheFailure) {
  int32_t ranIn = -2;
  RunInTrustedTask("here", {7}, [&](tDynIntegerArray& a) { ranIn = GetTaskHandle() + static_cast<int32_t>(a[0]); });
  EXPECT_EQ(ranIn, 7);  // the main task, directly

  std::atomic<bool> done{false};
  std::string name;
  std::string failure;
  std::thread caller([&] {
    RunInTrustedTask("Named call", {1, 2}, [&](tDynIntegerArray& a) { name = GetTaskName(GetTaskHandle()); });
    try {
      RunInTrustedTask("Failing", {}, [](tDynIntegerArray&) { throw std::runtime_error("bad"); });
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    done = true;
  });
  for (int i = 0; i < 5000 && !done; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Pump();
  }
  caller.join();
  EXPECT_EQ(name, "Named call");
  EXPECT_EQ(failure, "bad");
  EXPECT_TRUE(Logged(147, "Error running synchro proc from other thread"));
}

TEST_F(TasksTest, ACallerOfATerminatedTrustedTaskIsNotLeftWaiting) {
  std::atomic<bool> done{false};
  std::string failure;
  std::thread caller([&] {
    try {
      RunInTrustedTask("Doomed", {}, [](tDynIntegerArray&) {
        TSignalRec r;
        WaitSignal(1234, r, -1);
      });
    } catch (const TTasksException& e) {
      failure = e.what();
    }
    done = true;
  });
  int32_t doomed = -1;
  for (int i = 0; i < 5000 && doomed < 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    doomed = FindTaskByComment("Doomed");
  }
  Pump();
  TerminateAll();
  caller.join();
  EXPECT_EQ(failure, "RunInTrustedTask: Task terminated.");
}

// A thread asked to stop while the task thread is busy elsewhere (joining
// that very thread, say) gives up its trusted call instead of waiting for a
// task that cannot run; the call never runs later either.
TEST_F(TasksTest, ACallerAskedToStopGivesUpATrustedCallNotYetBegun) {
  std::atomic<bool> stop{false};
  std::atomic<bool> ran{false};
  std::string failure;
  std::thread caller([&] {
    TThreadStopCheck check([&] { return stop.load(); });
    try {
      RunInTrustedTask("Never run", {}, [&](tDynIntegerArray&) { ran = true; });
    } catch (const TTrustedTaskAbandoned& e) {
      failure = e.what();
    }
  });
  for (int i = 0; i < 5000 && FindTaskByComment("Never run") < 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  // Without pumping: the task thread is this one, and it waits; only the
  // caller's short waits pass (the test's clock runs by hand).
  std::atomic<bool> joined{false};
  std::thread ticker([&] {
    while (!joined) {
      clock_.Advance(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  caller.join();
  joined = true;
  ticker.join();
  EXPECT_EQ(failure, "RunInTrustedTask: \"Never run\" not run: the calling thread is stopping");
  Pump();
  EXPECT_FALSE(ran.load());
  // Without a stop the call waits for its task as before.
  EXPECT_FALSE(ThisThreadStopRequested());
}

TEST_F(TasksTest, RunInTrustedTaskNoWaitAlwaysMakesATask) {
  int32_t ranIn = -1;
  RunInTrustedTaskNoWait("Later", {}, [&](tDynIntegerArray&) { ranIn = GetTaskHandle(); });
  EXPECT_EQ(ranIn, -1);
  Pump();
  EXPECT_GT(ranIn, 0);
  RunInTrustedTaskNoWait("Failing later", {}, [](tDynIntegerArray&) { throw std::runtime_error("x"); });
  Pump();
  EXPECT_TRUE(Logged(147));
}

TEST_F(TasksTest, IndependentCallsBlockOnlyTheCallingTask) {
  THandle gate = platform::CreateEvent(true, false);
  std::vector<std::string> trace;
  std::string failure;
  NewTask(
      [&](void*) {
        RunInIndependentThread({5}, [&](tDynIntegerArray& a) {
          platform::WaitForSingleObject(gate, 10000);  // blocks this thread only
          EXPECT_EQ(a[0], 5);
        });
        trace.push_back("independent done");
        try {
          RunInIndependentThread({}, [](tDynIntegerArray&) { throw std::runtime_error("thrown there"); });
        } catch (const std::runtime_error& e) {
          failure = e.what();
        }
      },
      32764, true, "caller", nullptr);
  NewTask([&](void*) { trace.push_back("other"); }, 32764, true, "other", nullptr);
  Pump();
  EXPECT_EQ(trace, std::vector<std::string>{"other"});
  platform::SetEvent(gate);
  for (int i = 0; i < 5000 && failure.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Pump();
  }
  EXPECT_EQ(trace, (std::vector<std::string>{"other", "independent done"}));
  EXPECT_EQ(failure, "thrown there");
  EXPECT_TRUE(Logged(155, "Error running IndependentProc from trusted thread caller"));
}

TEST_F(TasksTest, HandleWaitsLetTheOtherTasksRun) {
  THandle ev = platform::CreateEvent(false, false);
  THandle mtx = platform::CreateMutex(false);
  std::atomic<int> results[3] = {-5, -5, -5};
  std::atomic<int> otherRuns{0};
  NewTask(
      [&](void*) {
        THandle hs[2] = {mtx, ev};
        results[0] = WinWaitForMultipleObjects(1, &ev, -1, false);
        results[1] = WinWaitForMultipleObjects(1, &ev, 500, true);
        results[2] = WinWaitForMultipleObjects(2, hs, -1, false);  // the mutex, taken by this task
        EXPECT_TRUE(platform::ReleaseMutex(mtx));
      },
      32764, true, "waiter", nullptr);
  NewTask(
      [&](void*) {
        for (int i = 0; i < 3; ++i) {
          ++otherRuns;
          TaskSleep(100);
        }
      },
      32764, true, "other", nullptr);
  Pump();
  // Held elsewhere, the mutex makes the third wait go through the wait object.
  std::atomic<bool> release{false};
  std::thread holder([&] {
    platform::WaitForSingleObject(mtx, -1);
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::ReleaseMutex(mtx);
  });
  std::thread([&] { platform::SetEvent(ev); }).join();
  for (int i = 0; i < 5000 && results[0] == -5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Pump();
  }
  EXPECT_EQ(results[0], 0);
  for (int i = 0; i < 20 && results[1] == -5; ++i) AdvanceAndPump(50);
  EXPECT_EQ(results[1], platform::WAIT_TIMEOUT);
  EXPECT_EQ(otherRuns, 3);
  release = true;
  holder.join();
  for (int i = 0; i < 5000 && results[2] == -5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Pump();
  }
  EXPECT_EQ(results[2], 0);
}

TEST_F(TasksTest, FileUtilitiesWaitForAProcessWhileOtherTasksRun) {
  std::string fifo = "/tmp/qv_tasks_fifo_" + std::to_string(getpid());
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<int> pid{0};
  std::atomic<bool> otherRan{false};
  NewTask(
      [&](void*) {
        std::vector<TVarRec> wait = VarRecViews({-1});
        pid = qvExecuteProcess("/bin/sh", "", {"/bin/sh", "-c", "read x < " + fifo}, TOpenArray(wait),
                               epfWait | epfCallIdle);
      },
      32764, true, "runs a process", nullptr);
  NewTask([&](void*) { otherRan = true; }, 32764, true, "other", nullptr);
  Pump();
  EXPECT_TRUE(otherRan);  // the process wait does not hold up the other tasks
  EXPECT_EQ(pid, 0);
  // Lets the child end (without blocking when it never opened its end).
  for (int i = 0; i < 5000; ++i) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "go\n", 3), 3);
      ::close(fd);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < 5000 && pid == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Pump();
  }
  EXPECT_GT(pid, 0);
  ::unlink(fifo.c_str());
}

TEST_F(TasksTest, NamesVersionsAndTicks) {
  EXPECT_EQ(GetTaskName(0), "Main task");
  EXPECT_EQ(GetTaskName(987654), "Illegal task N 987654");
  int32_t t = NewTask([](void*) {}, 32764, true, "short", nullptr);
  EXPECT_EQ(GetTaskName(t), "short");
  Pump();
  EXPECT_EQ(GetTaskName(t), "Undefined task N " + std::to_string(t));
  EXPECT_NO_THROW(CheckTasksVersion(122));
  try {
    CheckTasksVersion(TasksVersion() + 1);
    ADD_FAILURE();
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 154);
  }
  EXPECT_EQ(TickDiff(5, 0xFFFFFFFBu), 10);
  EXPECT_EQ(TickDiff(0xFFFFFFFBu, 5), -10);
  EXPECT_TRUE(HasIdleWaitHook());  // the file utilities wait through the task library
  EXPECT_TRUE(IsInTrustedThread());
  bool other = true;
  std::thread([&] { other = IsInTrustedThread() || GetTaskHandle() != -1; }).join();
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace qv
