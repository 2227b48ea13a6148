#include "base/tasks/taskdriver.h"

#include <atomic>
#include <thread>

#include "base/errors/errors.h"
#include "platform/task_fixture.h"

namespace qv {
namespace {

// A loop of its own with the driver on it; every run is bounded.
class TaskDriverTest : public qv::testing::TaskTest {
 protected:
  void SetUp() override {
    TaskDriverSuspended = false;
    loop_.OnIdle = [this](bool& done) { ++prevIdle_; };
    loop_.OnMessage = [this](platform::TMessage&, bool&) { ++prevMessage_; };
    driver_ = std::make_unique<tMyObject>(loop_);
  }
  void TearDown() override {
    driver_.reset();
    TaskDriverSuspended = false;
    TaskTest::TearDown();
  }
  // Handles messages and idle passes until done() or a bound of passes. A
  // helper posts an empty message every millisecond, so that no idle wait
  // blocks on the manual clock.
  bool RunUntil(const std::function<bool()>& done, int maxPasses = 20000) {
    std::atomic<bool> stop{false};
    std::thread poster([&] {
      while (!stop) {
        loop_.Post([] {});
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    bool ok = false;
    for (int i = 0; i < maxPasses && !(ok = done()); ++i) loop_.HandleMessage();
    stop = true;
    poster.join();
    loop_.ProcessMessages();
    return ok || done();
  }

  platform::TEventLoop loop_;
  std::unique_ptr<tMyObject> driver_;
  int prevIdle_ = 0;
  int prevMessage_ = 0;
};

TEST_F(TaskDriverTest, IdleLoopRunsTasksAndWakesForSignalsFromOtherThreads) {
  std::atomic<int> got{0};
  int32_t t = NewTask(
      [&](void*) {
        TSignalRec r;
        while (WaitSignal(77, r, -1)) ++got;
      },
      32764, true, "listener", nullptr);
  // The loop ends by itself once the task has its three signals.
  std::thread sender([&] {
    for (int i = 0; i < 3; ++i) {
      SendSignal(t, 77, 0, 0, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int i = 0; i < 5000 && got < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    loop_.Terminate();
  });
  loop_.Run();  // the idle hook sleeps on the signal handle, the sender wakes it
  sender.join();
  EXPECT_EQ(got, 3);
  EXPECT_GT(prevIdle_, 0);  // the previous idle handler is still called
}

TEST_F(TaskDriverTest, IdleLoopRunsSynchroProcsAndTaskTimeOuts) {
  std::atomic<bool> ran{false};
  std::thread caller([&] { RunSynchroProc({}, true, [&](tDynIntegerArray&) { ran = true; }); });
  EXPECT_TRUE(RunUntil([&] { return ran.load(); }));
  caller.join();

  std::atomic<bool> sleeping{false}, slept{false};
  NewTask(
      [&](void*) {
        sleeping = true;
        TaskSleep(500);
        slept = true;
      },
      32764, true, "sleeper", nullptr);
  // The clock may move only once the sleeper has its deadline (it gives the
  // baton back inside TaskSleep); on a slow machine that takes many passes.
  ASSERT_TRUE(RunUntil([&] { return sleeping.load(); }));
  RunUntil([] { return false; }, 5);
  EXPECT_FALSE(slept);
  clock_.Advance(500);
  EXPECT_TRUE(RunUntil([&] { return slept.load(); }));
}

TEST_F(TaskDriverTest, SuspendedDriverRunsNothing) {
  std::atomic<bool> ran{false};
  NewTask([&](void*) { ran = true; }, 32764, true, "held", nullptr);
  TaskDriverSuspended = true;
  RunUntil([] { return false; }, 20);
  EXPECT_FALSE(ran);
  EXPECT_EQ(prevIdle_, 0);
  EXPECT_EQ(prevMessage_, 0);
  TaskDriverSuspended = false;
  EXPECT_TRUE(RunUntil([&] { return ran.load(); }));
}

TEST_F(TaskDriverTest, BusyMessageLoopLetsTasksRunWhenTheSwitchIsDue) {
  std::atomic<int> runs{0};
  NewTask(
      [&](void*) {
        for (;;) {
          ++runs;
          SwitchTasks();
        }
      },
      32764, true, "busy", nullptr);
  loop_.PostMessage(platform::WM_USER + 1);
  loop_.ProcessMessages();  // the main task has only just got the processor
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(prevMessage_, 1);
  clock_.Advance(SwitchThreshold);
  loop_.PostMessage(platform::WM_USER + 1);
  loop_.ProcessMessages();
  EXPECT_GE(runs, 1);
  EXPECT_EQ(prevMessage_, 2);
}

TEST_F(TaskDriverTest, FormActionsStopWhenInputArrives) {
  int updates = 0;
  int a = RegisterFormActions([] { return true; }, [&] {
    ++updates;
    loop_.PostMessage(platform::WM_USER);  // input: the pass ends here
  });
  int b = RegisterFormActions([] { return true; }, [&] { ++updates; });
  int hidden = RegisterFormActions([] { return false; }, [&] { updates += 100; });
  EXPECT_EQ(UpdateFormActions(loop_, 1000), 0);
  EXPECT_EQ(updates, 1);
  loop_.ProcessMessages();
  EXPECT_EQ(UpdateFormActions(loop_, 0), 0);
  EXPECT_EQ(updates, 1);  // no budget, no pass
  UnregisterFormActions(a);
  EXPECT_EQ(UpdateFormActions(loop_, 1000), 1000);
  EXPECT_EQ(updates, 2);
  UnregisterFormActions(b);
  UnregisterFormActions(hidden);
}

TEST_F(TaskDriverTest, LoopTimersFollowTheClock) {
  int fired = 0;
  uint32_t id = loop_.SetTimer(1000, [&] { ++fired; });
  loop_.ProcessMessages();
  EXPECT_EQ(fired, 0);
  clock_.Advance(1000);
  loop_.ProcessMessages();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(loop_.WaitForInput(nullptr, 0), platform::WAIT_TIMEOUT);
  clock_.Advance(1000);
  EXPECT_EQ(loop_.WaitForInput(nullptr, 0), 1);
  EXPECT_TRUE(loop_.KillTimer(id));
  loop_.ProcessMessages();
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace qv
