// The interim message loop and task host, and the service manager notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "shell/msgloop.h"
#include "shell/sdnotify.h"
#include "shell/tasks.h"
#include "shell_test_util.h"

namespace qv {
namespace {

TEST(MessageLoop, PostedProceduresAndTimersRunInOrderUntilTerminated) {
  int64_t now = 0;
  TMessageLoop loop([&] { return now; });
  std::vector<std::string> trace;
  int t1 = loop.SetTimer(1000, [&] { trace.push_back("t1"); });
  loop.SetTimer(300, [&] { trace.push_back("t2"); });
  loop.Post([&] { trace.push_back("a"); });
  loop.Post([&] { trace.push_back("b"); });
  EXPECT_TRUE(loop.ProcessPending());
  EXPECT_EQ(trace, (std::vector<std::string>{"a", "b"}));  // no timer is due yet
  now = 1000;
  loop.ProcessPending();
  EXPECT_EQ(trace.size(), 4u);  // both timers once
  loop.KillTimer(t1);
  now = 1300;
  loop.ProcessPending();
  EXPECT_EQ(trace.back(), "t2");
  EXPECT_EQ(trace.size(), 5u);
  // Terminate from inside: the rest of the batch waits.
  loop.Post([&] { loop.Terminate(); });
  loop.Post([&] { trace.push_back("late"); });
  EXPECT_FALSE(loop.ProcessPending());
  EXPECT_EQ(trace.back(), "t2");
}

TEST(MessageLoop, RunEndsWhenAnotherThreadTerminates) {
  TMessageLoop loop;
  std::atomic<int> ran{0};
  std::thread other([&] {
    loop.Post([&] { ++ran; });
    loop.Post([&] { loop.Terminate(); });
  });
  loop.Run();
  other.join();
  EXPECT_EQ(ran, 1);
}

TEST(ThreadTaskHost, SignalsReachTheTaskAndTerminateAllEndsIt) {
  TMessageLoop loop;
  TThreadTaskHost host(loop);
  std::atomic<int> received{0};
  std::atomic<bool> ended{false};
  TTaskHandle task = host.NewTask("t", 32764, [&](ITaskContext& ctx) {
    try {
      for (;;) {
        TTaskSignal s;
        if (ctx.WaitSignal(s)) received += static_cast<int>(s.Code);
        if (received == 5) loop.Post([&] { loop.Terminate(); });
      }
    } catch (const ETaskTerminated&) {
      ended = true;
      throw;
    }
  });
  host.SendSignal(task, {2, 0, 0, ""});
  host.SendSignal(task, {3, 0, 0, ""});
  loop.Run();  // until the task has seen both signals
  EXPECT_EQ(received, 5);
  host.TerminateAll();
  EXPECT_TRUE(ended);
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
