// The reference manager's own answers: the uplink address at each level,
// the data versions of collections named or numbered, and the refusal of a
// name too long for a manager; its task's answer to a station that connects.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/tasks/tasks.h"
#include "kernel/modvane.h"
#include "platform/clock.h"
#include "refs/items/codeuniv.h"
#include "sync/refsync/netsync_fixture.h"
#include "sync/refsync/refmgrtask.h"

namespace qv::test {
namespace {

class RefManagerTaskTest : public NetSyncTest {
 protected:
  void SetUp() override {
    NetSyncTest::SetUp();
    SetRefManagerSettings({[] { return std::string("CASH"); }});
  }
  void TearDown() override {
    SetRefManagerSettings({});
    NetSyncTest::TearDown();
  }
};

TEST_F(RefManagerTaskTest, TheUplinkAddressAtEachLevel) {
  Server.Answer("RPCUpLinkIPAddr", [](const TArrayOfConst& args, TArrayOfConst& results) {
    results = TArrayOfConst{"uplink of level " + std::to_string(VarRecArrayInt64(args, 0, -99))};
  });
  const struct {
    int32_t Level;
    std::string Answer;
  } cases[] = {
      {-5, "Negative values: unable to load info"},
      {0, "MYSELF: NOT IMPLEMENTED YET :("},
      {1, "127.0.0.1"},            // this station's connection to its uplink
      {3, "uplink of level 2"},    // asked of the uplink one level down
  };
  for (const auto& c : cases) EXPECT_EQ(GetUplinkPeerAddress(c.Level), c.Answer) << c.Level;
  ASSERT_EQ(Last().Function, "RPCUpLinkIPAddr");
  EXPECT_EQ(Last().Args, "2");
  EXPECT_EQ(Last().TimeoutMs, ShortMs);

  // An uplink that cannot answer fails the call, it is no address.
  Server.Fail("RPCUpLinkIPAddr", 222);
  EXPECT_NE(FailureOf([] { GetUplinkPeerAddress(2); }), 0);
}

TEST_F(RefManagerTaskTest, VersionsOfNamedAndNumberedCollectionsInTheGivenOrder) {
  RefManager().Classes().Register({42, "PRICES"});
  TCodeItems* prices = Make("PRICES");
  prices->DataVersion = 17;
  C->DataVersion = 9;
  const struct {
    std::string List;
    std::string Answer;
  } cases[] = {
      {"CODES,42,NOSUCH", "CODES=9,42=17,NOSUCH=70504"},
      {"43, PRICES ,,codes", "43=70504,PRICES=17,codes=9"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CollectionsVersionList(c.List), c.Answer) << c.List;
}

TEST_F(RefManagerTaskTest, ANameOf256CharactersIsRefusedBeforeAnythingIsRegistered) {
  EXPECT_FALSE(StartReferenceManager(false, std::string(256, 'N'), false));
  EXPECT_EQ(modvane::FindServerFunction("RPCGetDateTime", 4), nullptr);
  EXPECT_EQ(ReferenceManagerTask(), -1);
}

TEST_F(RefManagerTaskTest, OneManagerTaskPerName) {
  ASSERT_TRUE(StartReferenceManager(false, "MGR", false));
  const int32_t task = ReferenceManagerTask();
  EXPECT_GT(task, 0);
  EXPECT_EQ(FindTaskByComment("Reference manager task MGR"), task);
  EXPECT_NE(modvane::FindServerFunction("RPCGetDateTime", 4), nullptr);
  // A second manager of that name is refused and leaves the first running.
  EXPECT_FALSE(StartReferenceManager(false, "MGR", false));
  EXPECT_EQ(FindTaskByComment("Reference manager task MGR"), task);
  StopReferenceManager();
  EXPECT_EQ(ReferenceManagerTask(), -1);
}

// Once every collection is loaded, codes are checked within their
// universes: without parameter 318 the external codes of the menu's
// collections are each their own.
TEST_F(RefManagerTaskTest, TheCodeUniversesAreRegisteredWhenTheReferencesAreLoaded) {
  GetCodeController().Clear();
  ASSERT_EQ(GetCodeController().FindUniverse(13, "Code"), nullptr);
  ReferencesLoaded();
  TCodeUniverse* codes = GetCodeController().FindUniverse(13, "Code");
  ASSERT_NE(codes, nullptr);
  EXPECT_EQ(codes->RefNos, (std::vector<int32_t>{13, 10, 15, 14}));
  TCodeUniverse* external = GetCodeController().FindUniverse(13, "ExtCode");
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(external->RefNos, std::vector<int32_t>{13});
  FreeCodeControllers();
}

// One reference server per network name: a server-mode start while the
// reference server's functions are registered is refused with 431 and starts
// no task; a client-mode start is not concerned.
TEST_F(RefManagerTaskTest, ASecondReferenceServerIsRefused) {
  ASSERT_TRUE(modvane::RegisterVarRecServerFunction(
      "RefLockTable", [](const kestrix::TCallContext&, const TArrayOfConst&, TArrayOfConst&) {}, 100, 0xFFFC, 0));
  ClearReported();
  EXPECT_FALSE(StartReferenceManager(true, "SRV", false));
  EXPECT_TRUE(Reported(431));
  EXPECT_EQ(ReferenceManagerTask(), -1);
  EXPECT_LE(FindTaskByComment("Reference manager task SRV"), 0);
  ASSERT_TRUE(StartReferenceManager(false, "SRV", false));
  // A stop with the functions registered is counted.
  const int32_t stops = ReferenceManagerStopCount();
  StopReferenceManager();
  EXPECT_EQ(ReferenceManagerStopCount(), stops);  // the client-mode manager is no server
  modvane::ProcessRegistry().Clear();
}

// The manager's task on the station's kernel, on a manual clock: the
// kernel's events about stations that go and come reach the task as they do
// in the program, and the test lets the tasks run.
class RefManagerEventsTest : public RefManagerTaskTest {
 protected:
  void SetUp() override {
    RefManagerTaskTest::SetUp();
    // The manager's events go to its task; those the test listens to are caught.
    kestrix::TKernelTaskHooks hooks;
    hooks.SendSignal = [](int32_t task, int32_t code, intptr_t param1, intptr_t param2) {
      if (code != kestrix::kEventSignalCode) return false;
      if (task == ReferenceManagerTask()) return SendSignal(task, code, param1, 0, param2);
      TCaughtEvents::Instance().Push(param1);
      return true;
    };
    hooks.CurrentTask = [] { return GetTaskHandle(); };
    kestrix::SetKernelTaskHooks(std::move(hooks));
    uint32_t handle = 0;
    for (int32_t event : {kestrix::kStationGoneEvent, kestrix::kStationConnectedEvent})
      ASSERT_TRUE(kestrix::ListenEventSignal(event, kestrix::ThisServer(), 0, handle));
    Server.Answer("RefGetCollection", Loaded);
    // In step with CASH, as before CASH goes away.
    C->Synchronised = true;
  }
  void TearDown() override {
    StopReferenceManager();
    modvane::ProcessRegistry().Clear();  // the manager's functions
    if (Other) Other->Stop();
    Other.reset();
    RefManagerTaskTest::TearDown();
  }

  // CASH's answer to a load: version 9, its changes as event 300.
  static void Loaded(const TArrayOfConst&, TArrayOfConst& results) {
    results = TArrayOfConst{false, true, "", 9, "", 300};
  }
  // CASH's reference server is not up yet: it refuses the codes (it may
  // serve others).
  void CodesNotReady() {
    Server.Answer("RefGetCollection", [](const TArrayOfConst& args, TArrayOfConst& results) {
      if (VarRecArrayStr(args, 0, "") == "CODES") throw std::runtime_error("the codes are not ready");
      Loaded(args, results);
    });
  }
  // How often CASH was asked for the collection.
  size_t Loads(const std::string& name = "CODES") {
    const std::vector<TServedCall> calls = Server.Calls();
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const TServedCall& c) {
      return c.Function == "RefGetCollection" && c.Args.rfind(name + "|", 0) == 0;
    }));
  }

  // Runs the tasks until none is ready and no wait has run out.
  static void RunTasks() {
    for (int i = 0; i < 10000 && GetSystemSleepTime() == 0; ++i) SwitchTasks();
  }
  // Runs the tasks until cond holds, giving the kernel's threads time to
  // deliver; false after ten seconds of real time.
  static bool RunTasksUntil(const std::function<bool()>& cond) {
    const int64_t limit = platform::RealNowMs() + 10000;
    for (;;) {
      RunTasks();
      if (cond()) return true;
      if (platform::RealNowMs() > limit) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Waits until the kernel has handed out its event about station (the
  // events before it are passed over); false when none came in time.
  static bool AwaitStationEvent(int32_t event, const std::string& station) {
    const size_t at =
        event == kestrix::kStationGoneEvent ? kestrix::kStationGoneNameOffset : kestrix::kStationConnectedNameOffset;
    for (;;) {
      const std::string block = TCaughtEvents::Instance().Next();
      if (block.empty()) return false;
      const auto* bytes = reinterpret_cast<const uint8_t*>(block.data());
      if (EventBlockNumber(bytes, block.size()) == event && block.size() > at &&
          block.substr(at + 1, bytes[at]) == station)
        return true;
    }
  }
  // CASH's connection ends: event 4.
  void CashGoes() {
    kestrix::Disconnect("CASH");
    ASSERT_TRUE(AwaitStationEvent(kestrix::kStationGoneEvent, "CASH"));
  }
  // The station's first connection opens (event 7): the station dials CASH
  // again, or another station dials in.
  void Connects(const std::string& station) {
    if (station == "CASH") {
      ASSERT_TRUE(kestrix::RPCPing("CASH"));
    } else {
      kestrix::TKestrixOptions opts;
      opts.Name = station;
      opts.Key = kNetSyncKey;
      opts.Peers["STATION"] = "127.0.0.1:" + std::to_string(kestrix::ProcessNode()->ListenPort());
      Other = std::make_unique<kestrix::TKestrixNode>(opts);
      ASSERT_TRUE(Other->Start());
      ASSERT_TRUE(Other->Ping("STATION"));
    }
    ASSERT_TRUE(AwaitStationEvent(kestrix::kStationConnectedEvent, station));
  }
  // The node-stop event through the station's kernel, after the events
  // already given out: true when the manager has handled those and ended.
  static bool ManagerEndsAfterTheEventsBefore() {
    std::string block(kestrix::kEventHeaderSize, '\0');
    const auto size = static_cast<int32_t>(block.size());
    std::memcpy(block.data(), &size, 4);
    std::memcpy(block.data() + kestrix::kEventNumberOffset, &kestrix::kNodeStopEvent, 4);
    kestrix::AsynchSendEvent(reinterpret_cast<const uint8_t*>(block.data()), kestrix::ThisServer(), 0);
    return RunTasksUntil([] { return ReferenceManagerTask() == -1; });
  }
  // The manager asks CASH again when the wait has run out, not a
  // millisecond before.
  void ExpectRetryAfter(int64_t wait) {
    SCOPED_TRACE(wait);
    const size_t loads = Loads();
    Clock.Advance(wait - 1);
    RunTasks();
    EXPECT_EQ(Loads(), loads) << "asked before the wait ran out";
    Clock.Advance(1);
    RunTasks();
    EXPECT_EQ(Loads(), loads + 1);
  }

  platform::TScopedManualClock Clock;
  std::unique_ptr<kestrix::TKestrixNode> Other;
};

// CASH comes back before its reference server is up: the manager asks again
// after 1000 ms, each wait a third longer, until the collection is back in
// step; then it asks no more, and CASH's next return is waited for from
// 1000 ms again. A collection CASH serves already is back at the first try,
// and is not asked for again.
TEST_F(RefManagerEventsTest, AStationNotReadyIsAskedAgainEachWaitAThirdLongerUntilItsCollectionsAreBack) {
  TCodeItems* prices = Make("PRICES");
  prices->SyncMode = 1;
  prices->SetSynchronizer(std::make_unique<TNetSynchronizer>(prices));
  prices->Synchronizer()->SetServerName("CASH");
  prices->Synchronised = true;
  ASSERT_TRUE(StartReferenceManager(false, "", true));
  CodesNotReady();
  ASSERT_NO_FATAL_FAILURE(CashGoes());
  ASSERT_NO_FATAL_FAILURE(Connects("CASH"));
  ASSERT_TRUE(RunTasksUntil([&] { return Loads() == 1; }));
  EXPECT_FALSE(C->Synchronised);  // out since CASH went, and the load failed
  EXPECT_TRUE(prices->Synchronised);
  for (int64_t wait : {1000, 1333, 1777, 2369}) ExpectRetryAfter(wait);
  EXPECT_FALSE(C->Synchronised);
  EXPECT_EQ(Loads("PRICES"), 1u);

  Server.Answer("RefGetCollection", Loaded);
  ExpectRetryAfter(3158);
  EXPECT_TRUE(C->Synchronised);
  EXPECT_EQ(Sync->ListenedEventNumber(), 300);
  EXPECT_EQ(C->DataVersion, 9u);
  Clock.Advance(24 * 3600 * 1000);
  RunTasks();
  EXPECT_EQ(Loads(), 6u);

  CodesNotReady();
  ASSERT_NO_FATAL_FAILURE(CashGoes());
  ASSERT_NO_FATAL_FAILURE(Connects("CASH"));
  ASSERT_TRUE(RunTasksUntil([&] { return Loads() == 7; }));
  EXPECT_FALSE(C->Synchronised);
  EXPECT_EQ(Loads("PRICES"), 2u);
  EXPECT_TRUE(prices->Synchronised);
  ExpectRetryAfter(1000);
}

// A station that stays unready for weeks: the waits grow to the longest a
// task can take and stay there; they never turn round into asking without
// a wait.
TEST_F(RefManagerEventsTest, TheWaitsStopGrowingAtTheLongestWaitOfATask) {
  ASSERT_TRUE(StartReferenceManager(false, "", true));
  CodesNotReady();
  ASSERT_NO_FATAL_FAILURE(CashGoes());
  ASSERT_NO_FATAL_FAILURE(Connects("CASH"));
  ASSERT_TRUE(RunTasksUntil([&] { return Loads() == 1; }));
  std::vector<int32_t> waits;
  for (size_t tries = 2; tries <= 60; ++tries) {
    waits.push_back(GetSystemSleepTime());  // the manager's wait, the one time-out running
    Clock.Advance(waits.back());
    RunTasks();
    ASSERT_EQ(Loads(), tries);
  }
  EXPECT_EQ(std::vector<int32_t>(waits.begin(), waits.begin() + 3), (std::vector<int32_t>{1000, 1333, 1777}));
  EXPECT_TRUE(std::is_sorted(waits.begin(), waits.end()));
  EXPECT_EQ(waits.back(), INT32_MAX);
}

// Event 7 brings nothing back before the arming signal, nor for a station
// that serves none of the collections, nor a collection the station's going
// did not take out: one not loaded yet (its loader's) or a replicated one.
// CASH is asked for nothing and nothing is loaded again.
TEST_F(RefManagerEventsTest, AConnectedStationBringsNothingBackBeforeArmingNorWhatItsGoingDidNotTakeOut) {
  const struct {
    const char* Name;
    bool Armed;
    std::string Station;
    uint8_t SyncMode;
    bool Loaded;
  } cases[] = {
      {"before the arming signal", false, "CASH", 1, true},
      {"a collection not loaded yet", true, "CASH", 1, false},
      {"a replicated collection", true, "CASH", 3, true},
      {"another station", true, "OTHER", 1, true},  // last: CASH stays away
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    C->SyncMode = c.SyncMode;
    C->SetLoaded(c.Loaded);
    C->Synchronised = c.SyncMode != 3 && c.Loaded;  // in step, as before CASH goes
    C->DataVersion = 5;
    Server.ClearCalls();
    ASSERT_TRUE(StartReferenceManager(false, "", c.Armed));
    ASSERT_NO_FATAL_FAILURE(CashGoes());
    ASSERT_NO_FATAL_FAILURE(Connects(c.Station));
    ASSERT_TRUE(ManagerEndsAfterTheEventsBefore());
    EXPECT_FALSE(C->Synchronised);
    EXPECT_EQ(Loads(), 0u);
    EXPECT_EQ(C->DataVersion, 5u);  // not loaded from storage either
  }
}

}  // namespace
}  // namespace qv::test
