// A stop of the kernel has a bound whatever its threads are doing: a reader
// or workers stuck in handlers that never return are left running (they
// hold the node) and the stop goes on; a caller's wait for its answer ends
// when the program's stop is asked for, and a call made after that waits
// briefly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/kernel_fixture.h"

namespace qv::test {
namespace {

using namespace kestrix;
using Clock = std::chrono::steady_clock;

// A handler that blocks until the test opens the gate: as good as one that
// never returns for as long as the test looks.
struct TGate {
  std::mutex Lock;
  std::condition_variable CV;
  bool Open = false;
  int Entered = 0;
  int Left = 0;
};
TGate& Gate() {
  static TGate g;
  return g;
}
void Stuck(const TCallContext&, const TArrayOfConst&, TArrayOfConst& results) {
  std::unique_lock l(Gate().Lock);
  ++Gate().Entered;
  Gate().CV.notify_all();
  Gate().CV.wait(l, [] { return Gate().Open; });
  ++Gate().Left;
  results = TArrayOfConst{1};
}
void ResetGate() {
  std::lock_guard l(Gate().Lock);
  Gate().Open = false;
  Gate().Entered = Gate().Left = 0;
}
bool WaitEntered(int n) {
  std::unique_lock l(Gate().Lock);
  return Gate().CV.wait_for(l, std::chrono::seconds(30), [n] { return Gate().Entered >= n; });
}
void OpenStuckGate() {
  std::lock_guard l(Gate().Lock);
  Gate().Open = true;
  Gate().CV.notify_all();
}
int LeftGate() {
  std::lock_guard l(Gate().Lock);
  return Gate().Left;
}

// Stuck and StuckQuick (run on the connection's reader) on CASH.
void RegisterStuck(TTwoNodes& n) {
  for (const char* name : {"Stuck", "StuckQuick"})
    ASSERT_TRUE(n.RegB.RegisterServerFunction(name, &Stuck, {0, 0, 0xFFFC, 100}, nullptr));
  n.RegB.MarkQuick("StuckQuick", fkVarRec);
}

std::atomic<bool> gStopAsked{false};
bool StopAsked() { return gStopAsked.load(); }

class KernelStopBounds : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    ResetGate();
  }
  void TearDown() override {
    OpenStuckGate();
    SetProgramStopCheck(nullptr);
    gStopAsked = false;
    // The threads a stop left in a handler run on once released; the
    // fixture's reset of the process's error state must come after them.
    for (int i = 0; i < 3000 && NodeThreadsRunning() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(NodeThreadsRunning(), 0);
    KernelTest::TearDown();
  }
  // Calls fn on CASH from a thread of its own, with a long time-out: the
  // message of its failure, "ok" when it succeeded.
  static std::future<std::string> CallAsync(TKestrixNode& from, const std::string& fn) {
    return std::async(std::launch::async, [&from, fn] {
      TArrayOfConst res;
      if (from.ExecVarRec("CASH", fn, {}, res, 60000)) return std::string("ok");
      // The cause, as the error object of a failure on this side names it.
      const void* p = nullptr;
      int32_t size = 0;
      ReadParamObjMem(p, size);
      TRemoteError e;
      if (p && DecodeRemoteError(std::string(static_cast<const char*>(p), static_cast<size_t>(size)), e))
        return e.Message;
      return LastErrorMessage();
    });
  }
};

// Stuck handlers on the connection's reader (a quick function) and on every
// worker at once: the server's stop returns within its bound (the grace for
// served calls, then a second for each kind of thread), the handlers still
// running, and every caller learns its call failed once the stop has
// ended the connection.
TEST_F(KernelStopBounds, AStopLeavesThreadsStuckInHandlersRunning) {
  struct TCase {
    const char* Name;
    int QuickCalls;   // stuck on the reader
    int WorkerCalls;  // stuck on the workers (the server has 4)
  } cases[] = {{"one reader", 1, 0}, {"every worker", 0, 4}, {"the reader and every worker", 1, 4}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ResetGate();
    TTwoNodes n(true);
    RegisterStuck(n);
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < c.WorkerCalls; ++i) calls.push_back(CallAsync(*n.A, "Stuck"));
    ASSERT_TRUE(WaitEntered(c.WorkerCalls));
    for (int i = 0; i < c.QuickCalls; ++i) calls.push_back(CallAsync(*n.A, "StuckQuick"));
    ASSERT_TRUE(WaitEntered(c.WorkerCalls + c.QuickCalls));
    const auto begun = Clock::now();
    n.B->Stop();
    const auto took = Clock::now() - begun;
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_EQ(LeftGate(), 0);  // really still stuck when the stop returned
    for (auto& f : calls) {
      ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
      EXPECT_NE(f.get(), "ok");
    }
    OpenStuckGate();
    n.B.reset();  // the node's last holders are the threads just released
  }
}

// The program's stop asked for: a call waiting for its answer fails at
// once as dropped, and a call made after it gives up within its short
// bound rather than its own time-out.
TEST_F(KernelStopBounds, ACallerWaitEndsWhenTheProgramStopIsAskedFor) {
  TTwoNodes n(true);
  RegisterStuck(n);
  SetProgramStopCheck(&StopAsked);
  std::future<std::string> waiting = CallAsync(*n.A, "Stuck");
  ASSERT_TRUE(WaitEntered(1));
  const auto asked = Clock::now();
  gStopAsked = true;
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_NE(waiting.get().find("was dropped: the program is stopping"), std::string::npos);
  EXPECT_LT(Clock::now() - asked, std::chrono::seconds(2));

  TArrayOfConst res;
  const auto began = Clock::now();
  EXPECT_FALSE(n.A->ExecVarRec("CASH", "Stuck", {}, res, 60000));
  const auto took = Clock::now() - began;
  EXPECT_GE(took, std::chrono::milliseconds(kStopCallWaitMs - 100));
  EXPECT_LT(took, std::chrono::milliseconds(kStopCallWaitMs + 3000));
  EXPECT_EQ(Chain().at(0), kerCallFailed);
  OpenStuckGate();
}

}  // namespace
}  // namespace qv::test
