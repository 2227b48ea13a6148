/*
 * Runs two kernel nodes in one process and checks the shell's binding against them: the station's
 * calls go out through the binding, a handler in the fixture's registry answers them on the other
 * node, and results or a chain of coded errors come back. The same pair carries events, objects
 * turned into streams, and calls made from foreign threads, tasks or the main loop. The error
 * stack, task hooks and persistence procedures belong to the whole process, so the tests must put
 * them back. Handlers that wait at the gate let a test hold a call open while it checks what else
 * still runs.
 */
#include "shell/kernelbind.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "base/tasks/tasks.h"
#include "platform/clock.h"
#include "platform/eventloop.h"
#include "kernel/kestrix.h"
#include "kernel/modvane.h"
#include "shell/registrybind.h"

namespace qv {
namespace {
namespace kernelbind {

const std::string kKey = "0123456789abcdef-installation-key";

// The text is a format: raising it with {"P1"} gives "Printer P1 is busy", while the error
// object's storage keeps the unfilled "%s" form.
tErrorDescriptor erBusy{.Code = 5123, .Text = "Printer %s is busy", .Area = 1};
void Busy(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst&) { RaiseCodedError(erBusy, {"P1"}); }
// Raises the coded error from inside the catch block, while the runtime_error is still the current
// exception. That is how its text gets appended: ": paper out" brings its own colon, and the
// caller reads "CASH: Printer P2 is busy: paper out."
void BusyWithDetail(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst&) {
  try {
    throw std::runtime_error(": paper out");
  } catch (...) {
    RaiseCodedError(erBusy, {"P2"});
  }
}
void Twice(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  int64_t v = 2 * VarRecArrayInt64(args, 0, 0);
  TArrayOfConst r{v, "done"};
  // The second argument is the highest index to copy, not a count: two items give High() = 1. An
  // argument of 21 comes back as {42, "done"}.
  CopyArgsToArrayOfConst(r, r.High(), results);
}

// Runs the tasks from the main task until none is ready (bounded).
void PumpTasks() {
  TSignalRec rec;
  // A sleep time of zero means that a task is ready. The zero timeout keeps the pump from
  // blocking, so a task waiting for a reply simply ends the loop, and callers pump again later.
  for (int i = 0; i < 10000 && tasklor32::GetSystemSleepTime() == 0; ++i) tasklor32::GetSignalWithTimeOut(rec, 0);
}

// Guards gGateOpen, which the test writes and the waiting handlers read on other threads. The flag
// keeps its value from one test to the next, so a test that wants a call held must close the gate
// first.
std::mutex gGateLock;
std::condition_variable gGateCV;
bool gGateOpen = false;
void Gate(const kestrix::TCallContext& ctx, const TArrayOfConst&, TArrayOfConst& results) {
  std::unique_lock l(gGateLock);
  // The wait gives up the lock, so SetGate can get in. The predicate lets a call through at once
  // when the gate is already open and ignores spurious wake-ups.
  gGateCV.wait(l, [] { return gGateOpen; });
  results = TArrayOfConst{"through"};
}
void GateRaw(const kestrix::TCallContext& ctx, std::string_view in, std::string& out) {
  std::unique_lock l(gGateLock);
  gGateCV.wait(l, [] { return gGateOpen; });
  // Reverses the bytes ("abc" becomes "cba"), so that an answer can't be mistaken for the request
  // handed back.
  out.assign(in.rbegin(), in.rend());
}
void SetGate(bool open) {
  std::lock_guard l(gGateLock);
  gGateOpen = open;
  // Wakes all waiters, since several calls can be held at once; the stop test leaves three behind.
  gGateCV.notify_all();
}

// (tProtocols) -> (item count, first DLL name, a tFileIdentItem).
tFileIdentItem gFile(9);
void DescribeProtocols(const kestrix::TCallContext& ctx, const TArrayOfConst& args, TArrayOfConst& results) {
  // Gives null unless the argument was rebuilt on this node as a tProtocols; the lone -1 then
  // tells the test that the object did not survive the trip.
  auto* p = dynamic_cast<tProtocols*>(args[0].VObject);
  if (!p) {
    results = TArrayOfConst{-1};
    return;
  }
  auto* first = static_cast<tProtocol*>(p->GetItemAt(0));
  gFile.Name = "prn.log";
  // 2^33 does not fit in 32 bits, so a size cut short on the way would show up in the test.
  gFile.Size = int64_t(1) << 33;
  // These records hold addresses, of a string inside the argument object and of gFile. gFile is a
  // global so that the pointer in the results outlives this handler.
  std::vector<TVarRec> r = {VarRecInt(p->Count()), VarRecAnsiString(&first->ProtocolDLLName),
                            VarRecObject(&gFile)};
  CopyArgsToArrayOfConst(r, 2, results);
}

// The process's kernel as "STATION" and a second one as "CASH", joined by
// the in-process transport.
class KernelBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorsForTest();
    kestrix::TKestrixOptions o;
    o.Name = "CASH";
    o.Loopback = true;
    o.Key = kKey;
    // The node gets only a pointer to the registry, so functions registered further down, after
    // Start, can still be found.
    o.Dispatcher = &Reg;
    Cash = std::make_unique<kestrix::TKestrixNode>(o);
    ASSERT_TRUE(Cash->Start());
    o.Name = "STATION";
    // The options are reused for the station, which gets no dispatcher: the functions below are
    // served by the other node only.
    o.Dispatcher = nullptr;
    ASSERT_TRUE(kestrix::RPCInitWithOptions(o));
    Reg.RegisterServerFunction("Busy", &Busy);
    Reg.RegisterServerFunction("BusyWithDetail", &BusyWithDetail);
    Reg.RegisterServerFunction("Twice", &Twice);
    Reg.RegisterServerFunction("Gate", &Gate);
    Reg.RegisterServerFunction("GateRaw", &GateRaw);
    Reg.RegisterServerFunction("DescribeProtocols", &DescribeProtocols);
  }
  void TearDown() override {
    kestrix::RPCFinalize();
    Cash->Stop();
    // Hooks and errors outlive the fixture; left in place, they would leak into the next test.
    kestrix::SetKernelTaskHooks({});
    ResetErrorsForTest();
  }
  // Declared before the node that points to it. Members are destroyed in reverse order, so the
  // registry outlives the node.
  modvane::TServerFunctionRegistry Reg;
  std::unique_ptr<kestrix::TKestrixNode> Cash;
};

TEST_F(KernelBinding, RaisingCallBuildsTheMessageFromTheRemoteError) {
  TArrayOfConst res;
  struct {
    const char* Function;
    const char* Message;
  } cases[] = {{"Busy", "CASH: Printer P1 is busy"}, {"BusyWithDetail", "CASH: Printer P2 is busy: paper out."}};
  for (auto& c : cases) {
    try {
      RPCExecVarRec("CASH", c.Function, {}, nullptr, 5000, res);
      FAIL() << "no exception";
    } catch (const ERPCRunCdeclException& e) {
      // The prefix is the name of the server that failed; the rest is the remote text with its
      // argument filled in.
      EXPECT_STREQ(e.what(), c.Message);
      EXPECT_EQ(e.ErrorNumber, 5123);
      EXPECT_TRUE(e.MessageBuilt);
      EXPECT_EQ(e.ServerName, "CASH");
      ASSERT_NE(e.GetStorage(), nullptr);
      EXPECT_EQ(e.GetStorage()->Mes, "Printer %s is busy");
    }
    // Read after the handler has ended: the code stays available once the exception itself is
    // gone.
    EXPECT_EQ(LastRPCErrorCode(), 5123);
  }
}

TEST_F(KernelBinding, TryingCallReportsTheRealCodeBehindTheWrappers) {
  TArrayOfConst res;
  // This variant reports failure by returning false and leaves the details on the error stack,
  // where the checks below read them.
  EXPECT_FALSE(TryRPCExecVarRec("CASH", "Busy", {}, nullptr, 5000, res));
  ASSERT_GE(ErrorsInStack(), 3);
  // Position 0 holds the newest entry. The two wrappers, 217 and 232, lie above the server's own
  // 5123, and LastRPCErrorCode looks past them to the cause.
  EXPECT_EQ(ErrorInStackPos(0), 217);
  EXPECT_EQ(ErrorInStackPos(1), 232);
  EXPECT_EQ(ErrorInStackPos(2), 5123);
  EXPECT_EQ(LastRPCErrorCode(), 5123);

  ASSERT_TRUE(TryRPCExecVarRec("CASH", "Twice", TArrayOfConst{21}, nullptr, 5000, res));
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(VarRecToInt64(res[0]), 42);
  EXPECT_EQ(RPCArgToStr(res[1]), "done");
  FreeRPCResults(res);
  EXPECT_TRUE(res.empty());

  // An unreachable server: the error object names the local failure.
  EXPECT_FALSE(TryRPCExecVarRec("NOBODY", "Twice", {}, nullptr, 1000, res));
  EXPECT_EQ(LastRPCErrorCode(), kestrix::kerUnreachable);
  try {
    RPCExecVarRec("NOBODY", "Twice", {}, nullptr, 1000, res);
    FAIL();
  } catch (const ERPCRunCdeclException& e) {
    EXPECT_EQ(e.ErrorNumber, kestrix::kerUnreachable);
    // The server's name appears twice: once as the exception's prefix and once within the kernel's
    // own text.
    EXPECT_STREQ(e.what(), "NOBODY: Server NOBODY is not reachable: unknown server name");
  }
  // Without a kernel.
  kestrix::RPCFinalize();
  // The kernel is already shut down here, and TearDown finalizes it a second time, so RPCFinalize
  // has to accept a repeated call.
  EXPECT_FALSE(TryRPCExecVarRec("CASH", "Twice", {}, nullptr, 1000, res));
  EXPECT_EQ(LastRPCErrorCode(), kestrix::kerNotInitialised);
}

TEST_F(KernelBinding, CallsFromOtherThreadsRunOnTheTaskThread) {
  // A task thread of our own that runs what it is handed.
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> work;
  bool stop = false;
  std::thread task([&] {
    for (;;) {
      std::function<void()> f;
      {
        std::unique_lock l(m);
        cv.wait(l, [&] { return stop || !work.empty(); });
        // Leaves only when the queue is empty, so work queued before the stop still gets done.
        if (work.empty()) return;
        f = std::move(work.front());
        work.pop_front();
      }
      // Runs outside the lock, so that other threads can queue work during a long call.
      f();
    }
  });
  std::thread::id taskId = task.get_id();
  std::vector<std::string> comments;
  kestrix::TKernelTaskHooks h;
  // The test's own thread is not the task thread, so each call it makes has to take the
  // RunInTrustedTask path.
  h.IsTaskThread = [taskId] { return std::this_thread::get_id() == taskId; };
  h.RunInTrustedTask = [&](const std::string& comment, const std::function<void()>& proc) {
    std::promise<void> done;
    {
      std::lock_guard l(m);
      comments.push_back(comment);
      work.push_back([&] {
        proc();
        done.set_value();
      });
      cv.notify_all();
    }
    // Blocks the caller until the task thread has run proc. The lock must be released by now: the
    // task thread needs it to take the entry from the queue.
    done.get_future().wait();
  };
  kestrix::SetKernelTaskHooks(h);

  TArrayOfConst res;
  EXPECT_TRUE(TryRPCExecVarRec("CASH", "Twice", TArrayOfConst{4}, nullptr, 5000, res));
  EXPECT_EQ(VarRecToInt64(res[0]), 8);
  EXPECT_FALSE(TryRPCExecVarRec("CASH", "Busy", {}, nullptr, 5000, res));
  EXPECT_EQ(LastRPCErrorCode(), 5123);  // the chain came back to this thread
  EXPECT_THROW(RPCExecVarRec("CASH", "Busy", {}, nullptr, 5000, res), ERPCRunCdeclException);
  // One entry for each of the three calls, the failing and the throwing one included.
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments[0], "RPC call Twice in CASH from independent thread");
  {
    std::lock_guard l(m);
    // Changed under the lock; otherwise the thread could test the predicate, miss the notification
    // and sleep on.
    stop = true;
    cv.notify_all();
  }
  task.join();
}

// With the real task library: while one task waits for its call, the
// others run; a call from a plain thread is carried out by a trusted task.
TEST_F(KernelBinding, ACallOnTheTaskThreadLetsTheOtherTasksRun) {
  InitTasksModule();
  kestrix::UseTaskLibrary();
  // Closed before the task starts, so that its call is certain to be still waiting during the
  // first pump.
  SetGate(false);
  std::vector<std::string> trace;
  std::string answer;
  NewTask(
      [&](void*) {
        TArrayOfConst res;
        if (TryRPCExecVarRec("CASH", "Gate", {}, nullptr, 10000, res)) answer = RPCArgToStr(res[0]);
        trace.push_back("call done");
      },
      32764, true, "caller", nullptr);
  NewTask([&](void*) { trace.push_back("other"); }, 32764, true, "other", nullptr);
  PumpTasks();
  // "caller" was created first but is parked in its call; "other" could run only because that wait
  // gave up the task thread.
  EXPECT_EQ(trace, std::vector<std::string>{"other"});
  SetGate(true);
  // The reply comes from another thread, so sleeping and pumping alternate until the task resumes
  // and sets answer. The bound of 5000 rounds turns a lost reply into a failed check.
  for (int i = 0; i < 5000 && answer.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PumpTasks();
  }
  EXPECT_EQ(answer, "through");
  EXPECT_EQ(trace, (std::vector<std::string>{"other", "call done"}));

  // From a plain thread the call goes through a trusted task of the main loop.
  auto fromThread = std::async(std::launch::async, [] {
    TArrayOfConst res;
    return TryRPCExecVarRec("CASH", "Twice", TArrayOfConst{5}, nullptr, 10000, res) ? VarRecToInt64(res[0]) : -1;
  });
  // The one-millisecond wait doubles as the pause between pumps. Calling get() straight away would
  // block this thread, which has to run the trusted task that carries the call.
  for (int i = 0; i < 5000 && fromThread.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i)
    PumpTasks();
  EXPECT_EQ(fromThread.get(), 10);
  kestrix::SetKernelTaskHooks({});
  tasklor32::TerminateAll();
}

// The start-up calls the server on the main task, inside one of the main
// loop's messages: the loop goes on while the call waits, and a stop (the
// loop terminated) drops the call at once; its thread finishes on its own.
TEST_F(KernelBinding, ACallOnTheMainTaskPumpsTheLoopAndAStopDropsIt) {
  InitTasksModule();
  kestrix::UseTaskLibrary();
  UseMainLoopInKernelWaits();
  // Opens the gate after 10 s whatever happens, so that a loop that is not
  // pumped fails the test instead of hanging it.
  std::atomic<bool> done{false};
  std::thread fallback([&] {
    // 1000 pauses of 10 ms make the 10 s, well inside the calls' 20 s timeout; setting done ends
    // the loop early.
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    SetGate(true);
  });
  std::vector<std::string> trace;
  {
    SCOPED_TRACE("the binding's call and the kernel's own wait");
    platform::TEventLoop loop;
    TLoopPumpingCalls pumping(loop);
    SetGate(false);
    // Posted before the call while the gate is shut: the message can run only if the waiting call
    // pumps the loop, and it is what lets the call finish. Hence "posted" comes before "through".
    loop.Post([&] {
      trace.push_back("posted");
      SetGate(true);
    });
    TArrayOfConst res;
    ASSERT_TRUE(TryRPCExecVarRec("CASH", "Gate", {}, nullptr, 20000, res));
    trace.push_back(RPCArgToStr(res[0]));
    // Shut again before each round, or the next call would return without having to pump.
    SetGate(false);
    loop.Post([&] {
      trace.push_back("posted again");
      SetGate(true);
    });
    TArrayOfConst raw;
    // Goes to the kernel directly, past the binding's own function, to show that the kernel's wait
    // pumps the loop as well.
    ASSERT_TRUE(kestrix::RPCExecWArgsVarRec(KernelModuleInstance(), "CASH", "Gate", {}, raw, 20000, nullptr));
    trace.push_back(RPCArgToStr(raw[0]));
    SetGate(false);
    loop.Post([&] {
      trace.push_back("posted for the raw call");
      SetGate(true);
    });
    std::string out;
    ASSERT_TRUE(RPCExecRaw("CASH", "GateRaw", 20000, "abc", out));
    trace.push_back(out);
  }
  EXPECT_EQ(trace, (std::vector<std::string>{"posted", "through", "posted again", "through", "posted for the raw call",
                                             "cba"}));
  {
    SCOPED_TRACE("a stop");
    platform::TEventLoop loop;
    TLoopPumpingCalls pumping(loop);
    SetGate(false);
    // Takes effect during the first call's wait. The two later calls meet a loop that has already
    // ended.
    loop.Post([&] { loop.Terminate(); });
    TArrayOfConst res;
    const int64_t start = platform::RealNowMs();
    EXPECT_FALSE(TryRPCExecVarRec("CASH", "Gate", {}, nullptr, 20000, res));
    // The gate is shut, the fallback needs 10 s and the timeout is 20 s, so a return within 2 s
    // can only come from the stop.
    EXPECT_LT(platform::RealNowMs() - start, 2000);
    // A dropped call has no error code; only the message tells why it failed.
    EXPECT_EQ(LastRPCErrorCode(), 0);
    EXPECT_NE(LastErrorMessage().find("Gate on CASH was dropped: the program is stopping"), std::string::npos)
        << LastErrorMessage();
    EXPECT_THROW(RPCExecVarRec("CASH", "Gate", {}, nullptr, 20000, res), ERPCRunCdeclException);
    // A dropped call must leave the caller's buffer alone, which this text makes visible.
    std::string out = "untouched";
    EXPECT_FALSE(RPCExecRaw("CASH", "GateRaw", 20000, "abc", out));
    EXPECT_EQ(out, "untouched");
    // The trying, the throwing and the raw call are each still held at the gate on a thread of
    // their own.
    EXPECT_EQ(DroppedCallsRunning(), 3);
    EXPECT_FALSE(WaitForDroppedCalls(50));
    SetGate(true);
    // With the gate open, the three threads can finish; waiting here keeps them from running on
    // into the next test.
    EXPECT_TRUE(WaitForDroppedCalls(5000));
  }
  done = true;
  fallback.join();
  kestrix::SetKernelTaskHooks({});
  tasklor32::TerminateAll();
}

TEST_F(KernelBinding, TheShellsKernelInterfaceWorksOverTheBinding) {
  TKernelServices k;
  EXPECT_EQ(k.ThisServer(), "STATION");
  EXPECT_TRUE(k.RPCPing("CASH"));
  EXPECT_TRUE(k.IsConnected("CASH"));
  std::promise<int32_t> got;
  // Only the address counts: it identifies the listener when its subscriptions are ended.
  int owner = 0;
  uint32_t handle = 0;
  ASSERT_TRUE(k.ListenKernelEvent(1000104, "CASH", handle, &owner,
                                  [&](const TEventBlock& b) { got.set_value(EventBlockInt(b, 36)); }));
  TEventBlock block = NewParamBlock(1000104, 0, nullptr);
  Cash->AsynchSendEvent(block.data(), "");
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), 1000104);
  k.StopListenObjectEvents(&owner);
  // Twice reads just the first argument; the other two are there to send a string and a 64-bit
  // integer through the conversion.
  EXPECT_NO_THROW(k.RPCExecVarRec("CASH", "Twice", TRPCArgs{int32_t(2), std::string("x"), int64_t(3)}, 5000));
  EXPECT_THROW(k.RPCExecVarRec("CASH", "Busy", {}, 5000), ERPCRunCdeclException);
}

// On the task thread a subscription is made by a task of its own: the
// caller goes on at once. An owner that stops listening before the task ran
// gets no event; each event arrives once.
TEST_F(KernelBinding, SubscriptionsOnTheTaskThreadDoNotWaitForTheServer) {
  InitTasksModule();
  kestrix::UseTaskLibrary();
  TKernelServices k;
  std::atomic<int> got{0}, gone{0};
  int owner = 0, early = 0;
  // Starts at a value other than zero, so that the check below proves the call wrote to it.
  uint32_t handle = 7;
  EXPECT_TRUE(k.ListenKernelEvent(1000104, "CASH", handle, &owner, [&](const TEventBlock&) { ++got; }));
  EXPECT_EQ(handle, 0u);  // made later
  EXPECT_TRUE(k.ListenKernelEvent(1000112, "CASH", handle, &early, [&](const TEventBlock&) { ++gone; }));
  k.StopListenObjectEvents(&early);
  // Nothing has been pumped yet, so the subscribing task cannot have run and the server knows no
  // client.
  EXPECT_EQ(Cash->EventClientNames(1000104), "");
  for (int i = 0; i < 5000 && Cash->EventClientNames(1000104).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PumpTasks();
  }
  EXPECT_EQ(Cash->EventClientNames(1000104), "STATION");
  for (int i = 0; i < 200; ++i) {  // the early owner's task has run and ended its subscription
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    PumpTasks();
  }
  for (int ev : {1000104, 1000112}) {
    TEventBlock block = NewParamBlock(ev, 0, nullptr);
    Cash->AsynchSendEvent(block.data(), "");
  }
  for (int i = 0; i < 5000 && got == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(got, 1);
  k.StopListenObjectEvents(&owner);
  // A round trip to the station before gone is read, which gives an unwanted event time to arrive.
  EXPECT_TRUE(Cash->Ping("STATION"));
  EXPECT_EQ(gone, 0);
  kestrix::SetKernelTaskHooks({});
  tasklor32::TerminateAll();
}

TEST_F(KernelBinding, ObjectsTravelAsNetStreams) {
  InitKernelBinding();
  // InitKernelBinding serves the process's own kernel; the second node needs its own procedures to
  // rebuild the argument and to write the returned object.
  Cash->SetPersistentProcs({&NetWritePersistent, &NetReadPersistent, nullptr});
  tProtocols protocols;
  static_cast<tProtocol*>(protocols.AddNew(1))->ProtocolDLLName = "SOCKVANE.DLL";
  protocols.AddNew(2);
  protocols.GetConnects()->Add("CASH");
  std::vector<TVarRec> args = {VarRecObject(&protocols)};
  TArrayOfConst res;
  RPCExecVarRec("CASH", "DescribeProtocols", args, nullptr, 5000, res);
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0].VInteger, 2);
  EXPECT_EQ(RPCArgToStr(res[1]), "SOCKVANE.DLL");
  std::unique_ptr<TObject> file(res[2].VObject);  // results' objects are the caller's
  auto* f = dynamic_cast<tFileIdentItem*>(file.get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Name, "prn.log");
  EXPECT_EQ(f->Size, int64_t(1) << 33);

  // Only a registered class, and only the one the wire names.
  std::string cls, stream;
  ASSERT_TRUE(NetWritePersistent(&protocols, cls, stream));
  EXPECT_EQ(cls, "tProtocols");
  // The class is registered, but the stream was written by a different one, so nothing is created.
  EXPECT_EQ(NetReadPersistent("tFileIdentItem", stream), nullptr);
  EXPECT_EQ(NetReadPersistent("TNoSuchClass", stream), nullptr);
  // A stream cut in half gives null, not a partly filled object.
  EXPECT_EQ(NetReadPersistent("tProtocols", stream.substr(0, stream.size() / 2)), nullptr);
  // The class name is matched without regard to letter case.
  std::unique_ptr<TObject> back(NetReadPersistent("TPROTOCOLS", stream));
  ASSERT_NE(dynamic_cast<tProtocols*>(back.get()), nullptr);
  EXPECT_EQ(static_cast<tProtocols*>(back.get())->Count(), 2);
  kestrix::SetReadWritePersistentProcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(KernelBinding, EventsOfObjectsEndWithStopListenObjectEvents) {
  std::promise<std::string> got;
  int owner = 0;
  uint32_t handle = 0;
  ASSERT_TRUE(ListenKernelEvent(
      1000112, "CASH", handle,
      [&](const uint8_t* b, size_t n) {
        // Copies the bytes into a block of its own, since the callback is handed only a raw
        // pointer and a length.
        TEventBlock block(b, b + n);
        got.set_value(std::string(ParamBlockData(block)));
      },
      &owner));
  TEventBlock block = NewParamBlock(1000112, 3, "abc");
  Cash->AsynchSendEvent(block.data(), "");
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(f.get(), "abc");
  StopListenObjectEvents(&owner);
  // The station's own clients of an event: subscribers and registered ones.
  kestrix::RegisterServerEvent(12, "PRN02");
  uint32_t h2 = 0;
  ASSERT_TRUE(Cash->ListenEvent(12, "STATION", h2, &owner, [](const uint8_t*, size_t) {}));
  // A null buffer asks for the length alone: "CASH", a two-character line break and "PRN02" make 4
  // + 2 + 5 = 11, without the terminator.
  int32_t n = kestrix::GetEventClientNames(12, nullptr, 0);
  EXPECT_EQ(n, 11);
  char buf[32];
  EXPECT_EQ(kestrix::GetEventClientNames(12, buf, sizeof buf), 11);
  EXPECT_STREQ(buf, "CASH\r\nPRN02");
  // Five bytes hold "CASH" and its terminator. The result is still the full 11, which is how a
  // caller notices that the list was cut.
  EXPECT_EQ(kestrix::GetEventClientNames(12, buf, 5), 11);
  EXPECT_STREQ(buf, "CASH");
  Cash->StopListenEventsByObject(&owner);

  // A user event reaches a listener of event 199 on the target.
  std::promise<std::string> user;
  uint32_t h3 = 0;
  ASSERT_TRUE(Cash->ListenEvent(kestrix::kUserEvent, "STATION", h3, &owner, [&](const uint8_t* b, size_t n) {
    // The callback gets the whole block, so the header is skipped and its size taken off the
    // length.
    user.set_value(std::string(reinterpret_cast<const char*>(b) + kEventHeaderSize, n - kEventHeaderSize));
  }));
  kestrix::SendUserEvent("12345678", "CASH", 8);
  auto uf = user.get_future();
  ASSERT_EQ(uf.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(uf.get(), "12345678");
  Cash->StopListenEventsByObject(&owner);
  EXPECT_TRUE(IsConnectionFlagged("CASH"));  // an in-process peer
  EXPECT_FALSE(IsConnectionFlagged("NOBODY"));
}

TEST(KernelBindingValues, ArgumentHelpers) {
  // Texts of results.
  TArrayOfConst vals{"s", 'c', 5, int64_t(7), 1.5};
  EXPECT_EQ(RPCArgToStr(vals[0]), "s");
  EXPECT_EQ(RPCArgToStr(vals[1]), "c");
  // Numbers are refused, not formatted: only the string and the character convert.
  for (size_t i : {2u, 3u, 4u}) {
    try {
      RPCArgToStr(vals[i]);
      FAIL() << i;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "illegal type for string");
    }
  }
  // Copy and append.
  TArrayOfConst a{"old"};
  // Replaces the old content: highest index 1 copies items 0 and 1, so "old" is gone and the size
  // is 2.
  CopyArgsToArrayOfConst(vals, 1, a);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(VarRecToStr(a[0]), "s");
  // Places two items from index 3 on. The array had two, so index 2 is filled as a gap, the items
  // land at 3 and 4, and the size becomes 5.
  AppendArgsToArrayOfConst(TArrayOfConst{1, 2}, 1, a, 3);
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[2].VType, vtInteger);  // the gap
  EXPECT_EQ(VarRecToInt64(a[4]), 2);

  // Parameter blocks.
  TEventBlock b = NewParamBlock(1001099, 5, "hello");
  // 44 bytes besides the 5 of text. The total is stored at offset 0 and the event number at offset
  // 36.
  EXPECT_EQ(b.size(), 49u);
  EXPECT_EQ(EventBlockInt(b, 0), 49);
  EXPECT_EQ(EventBlockInt(b, 36), 1001099);
  EXPECT_EQ(ParamBlockDataSize(b), 5);
  EXPECT_EQ(ParamBlockData(b), "hello");
  EXPECT_EQ(ParamBlockDataSize(NewParamBlock(1, 0, nullptr)), 0);
  std::unique_ptr<tFixedMemStream> s(ParamBlockStream(b));
  char buf[8] = {};
  EXPECT_EQ(s->Read(buf, 8), 5);
  EXPECT_STREQ(buf, "hello");
  TEventBlock b2 = NewParamBlock(2, 2, "ok");
  // A stream passed in is loaded again and returned, not replaced, so s stays its only owner.
  EXPECT_EQ(ParamBlockStream(b2, s.get()), s.get());
  EXPECT_EQ(s->Size(), 2);
  // A block whose size field lies gets no payload.
  TEventBlock bad = NewParamBlock(3, 1, "x");
  // Overwrites the first byte of the size field, so that the block claims more bytes than it has.
  bad[0] = 100;
  EXPECT_EQ(ParamBlockData(bad), "");
}

TEST(KernelBindingValues, LastRPCErrorCodeSkipsTheWrappers) {
  ResetErrorsForTest();
  EXPECT_EQ(LastRPCErrorCode(), 0);
  tErrorDescriptor real{.Code = 6001, .SkipOSError = true, .Text = "real"};
  tErrorDescriptor w232{.Code = 232, .SkipOSError = true, .Text = "w232"};
  tErrorDescriptor w217{.Code = 217, .SkipOSError = true, .Text = "w217"};
  EnterProtocolStack();
  // Reported from the cause outwards, which leaves 217 on top, the same order a failed remote call
  // produces.
  ReportCodedError(real, {});
  ReportCodedError(w232, {});
  ReportCodedError(w217, {});
  LeaveProtocolStack();
  EXPECT_EQ(LastRPCErrorCode(), 6001);
  ResetErrorsForTest();
}

// This pair converts nothing; the start test only compares the addresses to see that they reached
// the kernel.
bool WriteNothing(TObject*, std::string&, std::string&) { return false; }
TObject* ReadNothing(const std::string&, std::string_view) { return nullptr; }

TEST(KernelBindingStart, InitHandsTheProceduresAndMarksTheRaisingCodes) {
  ResetErrorsForTest();
  InitKernelBinding(&ReadNothing, &WriteNothing);
  EXPECT_NE(KernelModuleInstance(), nullptr);
  kestrix::TPersistentProcs p = kestrix::GetPersistentProcs();
  EXPECT_EQ(p.Write, &WriteNothing);
  EXPECT_EQ(p.Read, &ReadNothing);
  // 334 is the kernel's: a log call of it raises now.
  EXPECT_THROW(LogMessage(334, "raised"), ProcessErrorException);
  // The kernel's classes are created by name with their published properties.
  for (const char* name : {"tProtocols", "TPROTOCOL", "tFileIdentItem"}) {
    TClass cls = GetClass(name);
    ASSERT_NE(cls, nullptr) << name;
    std::unique_ptr<TObject> obj(cls->Create());
    ASSERT_NE(obj, nullptr);
  }
  std::unique_ptr<TObject> protocols(GetClass("tProtocols")->Create());
  auto* p2 = dynamic_cast<tProtocols*>(protocols.get());
  ASSERT_NE(p2, nullptr);
  ASSERT_NE(p2->GetConnects(), nullptr);
  TIdentItem* item = p2->AddNew(3);
  ASSERT_NE(dynamic_cast<tProtocol*>(item), nullptr);
  const TPropInfo* dll = GetPropInfo(tProtocol::ClassInfo(), "ProtocolDLLName");
  ASSERT_NE(dll, nullptr);
  // Sets the property by its published name; reading the field afterwards shows that the name is
  // tied to that member.
  SetStrProp(item, dll, "SOCKVANE.DLL");
  EXPECT_EQ(static_cast<tProtocol*>(item)->ProtocolDLLName, "SOCKVANE.DLL");
  EXPECT_NE(GetPropInfo(tFileIdentItem::ClassInfo(), "LastWriteTime"), nullptr);
  EXPECT_NE(GetPropInfo(tProtocols::ClassInfo(), "Connects"), nullptr);
  kestrix::SetReadWritePersistentProcs(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  ResetErrorsForTest();
}

TEST(RegistryBinding, LibrariesLoadFromTheDriversFolderOnly) {
  // Refusal is a null result, not an exception, both for an empty name and for one that climbs out
  // of the folder.
  EXPECT_EQ(LoadModuleThroughRegistry("", "none", 2), nullptr);
  EXPECT_EQ(LoadModuleThroughRegistry("../evil.dll", "none", 2), nullptr);
}

}  // namespace kernelbind
}  // namespace
}  // namespace qv
