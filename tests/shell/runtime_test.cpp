// The main event loop as the shell uses it (descriptor watches), the shell's
// tasks on the task library, and the service manager notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/errors/errors.h"
#include "base/tasks/taskdriver.h"
#include "base/tasks/tasks.h"
#include "platform/eventloop.h"
#include "platform/task_fixture.h"
#include "shell/sdnotify.h"
#include "shell/shelllog.h"
#include "shell/taskhost.h"
#include "shell_test_util.h"

namespace qv {
namespace {

TEST(EventLoop, PostedProceduresAndTimersRunInOrderUntilTerminated) {
  platform::TScopedManualClock clock;
  platform::TEventLoop loop;
  std::vector<std::string> trace;
  // Both timers repeat and run on the manual clock, so nothing falls due until Advance moves it.
  uint32_t t1 = loop.SetTimer(1000, [&] { trace.push_back("t1"); });
  loop.SetTimer(300, [&] { trace.push_back("t2"); });
  loop.Post([&] { trace.push_back("a"); });
  loop.Post([&] { trace.push_back("b"); });
  loop.ProcessMessages();
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b"}));  // no timer is due yet
  clock.Advance(1000);
  // The step of 1000 ms spans three periods of the 300 ms timer, yet that timer runs once: two
  // posted entries and one from each timer make 4. Missed periods are not made up.
  loop.ProcessMessages();
  EXPECT_EQ(trace.size(), 4u);  // both timers once
  loop.KillTimer(t1);
  // With t1 killed, another 300 ms adds a single "t2", from 4 entries to 5.
  clock.Advance(300);
  loop.ProcessMessages();
  EXPECT_EQ(trace.back(), "t2");
  EXPECT_EQ(trace.size(), 5u);
  loop.Post([&] { loop.Terminate(); });
  loop.ProcessMessages();
  EXPECT_TRUE(loop.Terminated());
}

TEST(EventLoop, RunEndsWhenAnotherThreadTerminates) {
  platform::TEventLoop loop;
  std::atomic<int> ran{0};
  // Posted procedures run in the order they were posted, so the count is raised before Terminate
  // ends Run, even if both were queued before Run began.
  std::thread other([&] {
    loop.Post([&] { ++ran; });
    loop.Post([&] { loop.Terminate(); });
  });
  loop.Run();
  other.join();
  EXPECT_EQ(ran, 1);
}

TEST(EventLoop, WatchedDescriptorsWakeTheLoopUntilUnwatched) {
  platform::TEventLoop loop;
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  std::string got;
  loop.WatchFd(p[0], [&] {
    char buf[16];
    // One read may take several of the writer's bytes at once, so the end is judged by the bytes
    // gathered, not by the number of calls.
    ssize_t n = read(p[0], buf, sizeof buf);
    if (n > 0) got.append(buf, n);
    if (got.size() >= 3) loop.Terminate();
  });
  std::thread writer([&] {
    for (const char* c : {"a", "b", "c"}) ASSERT_EQ(write(p[1], c, 1), 1);
  });
  loop.Run();  // wakes for the descriptor alone: no message is posted
  writer.join();
  EXPECT_EQ(got, "abc");
  // Once unwatched, input on the descriptor reaches no handler.
  loop.UnwatchFd(p[0]);
  // The byte stays unread in the pipe, so HasInput must not count a descriptor that is no longer
  // watched.
  ASSERT_EQ(write(p[1], "d", 1), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  loop.ProcessMessages();
  EXPECT_EQ(got, "abc");
  EXPECT_FALSE(loop.HasInput());
  close(p[0]);
  close(p[1]);
}

class TaskHost : public qv::testing::TaskTest {
 protected:
  void TearDown() override {
    // Cleared here so that a test that suspended the driver and then stopped at a failed assertion
    // does not leave it suspended.
    TaskDriverSuspended = false;
    TaskTest::TearDown();
  }
  TTaskLibraryHost Host;
};

TEST_F(TaskHost, SignalsWithTheirTextsReachTheTaskAndTerminateAllEndsIt) {
  std::vector<std::string> received;
  bool ended = false;
  TTaskHandle task = Host.NewTask("t", 32764, [&](ITaskContext& ctx) {
    try {
      for (;;) {
        TTaskSignal s;
        if (ctx.WaitSignal(s))
          received.push_back(FormatText("%u/%u/%u/%s", s.Code, s.Param1, s.Param2, s.Text.c_str()));
      }
    } catch (const tTaskTerminate&) {
      ended = true;
      // The catch only records the ending; the exception must still travel on to whatever runs the
      // task body.
      throw;
    }
  });
  Host.SendSignal(task, {33025, 0, 7, "card 1"});
  Host.SendSignal(task, {200, 9, 4, ""});
  // A device driver hands its card input over as a short string.
  const unsigned char shortString[] = {3, 'a', 'b', 'c'};
  // The first byte is the length (3) and no terminating zero follows. The address travels as an
  // integer, and the task gets the text "abc" with parameters 0 and 2.
  SendSignal(static_cast<int32_t>(task), 33034, reinterpret_cast<intptr_t>(shortString), 0, 2);
  ASSERT_TRUE(Pump());
  EXPECT_EQ(received, (std::vector<std::string>{"33025/0/7/card 1", "200/9/4/", "33034/0/2/abc"}));
  EXPECT_FALSE(ended);
  // No Pump follows, so TerminateAll itself has to run the task to its end. The task body refers
  // to locals of this test and must not outlive them.
  Host.TerminateAll();
  EXPECT_TRUE(ended);
}

TEST_F(TaskHost, AFailingTaskEndsAloneAndATimeOutIsNoSignal) {
  std::atomic<int> timeouts{0};
  Host.NewTask("fails", 32764, [](ITaskContext&) { throw std::runtime_error("broken"); });
  Host.NewTask("waits", 32764, [&](ITaskContext& ctx) {
    TTaskSignal s;
    while (!ctx.GetSignalWithTimeOut(s, 100)) ++timeouts;
  });
  ASSERT_TRUE(Pump());
  // Time-outs of 100 ms fall at 100 and 200 within the 250 ms; the third would come at 300.
  AdvanceAndPump(250);
  EXPECT_EQ(timeouts, 2);
  EXPECT_TRUE(FindTaskByComment("waits") > 0);
}

TEST_F(TaskHost, ATaskEndedByACodedErrorLogsItsCode) {
  std::vector<std::string> lines;
  TShellLogSink old = SetShellLogSink([&](int n, TLineLevel level, const std::string& t) {
    if (level == TLineLevel::Error) lines.push_back(std::to_string(n) + " " + t);
  });
  Host.NewTask("coded", 32764, [](ITaskContext&) { throw ProcessErrorException(2150, "Drawer jammed"); });
  Host.NewTask("plain", 32764, [](ITaskContext&) { throw std::runtime_error("broken"); });
  bool pumped = Pump();
  // The sink refers to the local "lines", so the old one is put back before an assertion can leave
  // the test.
  SetShellLogSink(std::move(old));
  ASSERT_TRUE(pumped);
  // Sorted because the order in which the two tasks end is not part of the test. An error without
  // a code is logged under number 0.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"0 Task \"plain\" ended with an error: broken",
                                             "2150 Task \"coded\" ended with an error: Drawer jammed"}));
}

TEST_F(TaskHost, SynchronisedCallsRunFromTheLoopUnlessTheirOwnerIsGone) {
  int ran = 0, window = 0, other = 0;
  Host.RunSynchroProc([&] { ran += 1; }, &other);
  // The different amounts show which call ran: 1 is the surviving owner's alone, 10 the destroyed
  // owner's, 11 both. Owners are told apart by address only.
  Host.RunSynchroProc([&] { ran += 10; }, &window);
  EXPECT_EQ(ran, 0);  // not at once: the loop runs them
  Host.ObjectDestroyed(&window);
  ExecuteSynchroProcs();
  EXPECT_EQ(ran, 1);
}

TEST_F(TaskHost, TheDriverRunsNoTaskWhileSuspended) {
  platform::TEventLoop loop;
  tMyObject driver(loop);
  // Suspended before the task exists, so it cannot slip in a run beforehand.
  Host.SetTaskDriverSuspended(true);
  std::atomic<int> runs{0};
  Host.NewTask("t", 32764, [&](ITaskContext&) { ++runs; });
  // A poster keeps every wait of the loop short.
  std::atomic<bool> stop{false};
  std::thread poster([&] {
    while (!stop) {
      loop.Post([] {});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 50; ++i) loop.HandleMessage();
  EXPECT_EQ(runs, 0);
  Host.SetTaskDriverSuspended(false);
  // The bound turns a driver that never resumes into a failed expectation instead of an endless
  // loop.
  for (int i = 0; i < 20000 && runs == 0; ++i) loop.HandleMessage();
  stop = true;
  // The poster uses the loop and the stop flag by reference, so it is joined before either goes
  // away.
  poster.join();
  loop.ProcessMessages();
  EXPECT_EQ(runs, 1);
}

TEST(SdNotify, SendsToAPathOrAnAbstractSocket) {
  test::TTempDir dir;
  {
    test::TNotifySocket sock(dir.File("n"));
    setenv("NOTIFY_SOCKET", sock.Path.c_str(), 1);
    EXPECT_TRUE(SdNotify("READY=1"));
    EXPECT_EQ(sock.Receive(1000), "READY=1");
  }
  // An abstract socket: "@name".
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string name = "qv_notify_test_" + std::to_string(getpid());
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  // The first byte of sun_path stays zero, which marks an abstract name. The length covers just
  // that byte and the name, as trailing zeros would count as part of it: a 19-character name gives
  // the offset plus 20.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), offsetof(sockaddr_un, sun_path) + 1 + name.size()), 0);
  setenv("NOTIFY_SOCKET", ("@" + name).c_str(), 1);
  EXPECT_TRUE(SdNotify("STOPPING=1"));
  char buf[64];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "STOPPING=1");
  close(fd);
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(SdNotify("READY=1"));
}

}  // namespace
}  // namespace qv
