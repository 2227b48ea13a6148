// The reserve cash-server switcher between two kernel nodes on 127.0.0.1,
// MAIN and RESERVE: the configuration it reads, the server it chooses at
// start, the reconnect task on the manual clock and the switch, and what it
// keeps in the configuration file.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/errors.h"
#include "base/io/inifile.h"
#include "base/tasks/tasks.h"
#include "kernel/kestrix.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "shell/shell_test_util.h"
#include "sync/uplink/reserveswitch.h"

namespace qv {
namespace {
namespace reserveswitch {

// Shared by both nodes and the station.
const std::string kKey = "reserve-switch-installation-key-0123";

// The station's kernel as the switcher sees it: pings go to the real nodes;
// subscriptions are recorded, their events given by the test.
class TTestKernel : public IKernel {
 public:
  std::string ThisServer() override { return "ST01"; }
  bool RPCPing(const std::string& server) override {
    {
      // The lock covers only the record and is released before the ping, which can take as long as
      // the network does; PingedServers need not wait for it.
      platform::TLockGuard l(Lock);
      Pinged.push_back(server);
    }
    return kestrix::RPCPing(server);
  }
  bool IsConnected(const std::string& server) override { return kestrix::IsConnected(server); }
  // Keeps "event@server", such as "4@ST01", and drops the handler: no event arrives by itself, so
  // the tests call OnShiftEvent and OnStationGone directly.
  bool ListenKernelEvent(int event, const std::string& server, uint32_t& handle, const void*,
                         TEventHandler) override {
    platform::TLockGuard l(Lock);
    Listens.push_back(std::to_string(event) + "@" + server);
    handle = 1;
    return true;
  }
  // Forgets every subscription whatever object is given, so Listening afterwards shows only those
  // made since.
  void StopListenObjectEvents(const void*) override {
    platform::TLockGuard l(Lock);
    Listens.clear();
  }
  void IgnoreKernelTestMessages() override {}
  void RPCExecVarRec(const std::string&, const std::string&, const TRPCArgs&, int) override {}
  void RPCFinalize() override {}

  // Returns a copy taken under the lock, because the reconnect task may add pings while the test
  // looks at the list.
  std::vector<std::string> PingedServers() {
    platform::TLockGuard l(Lock);
    return Pinged;
  }
  std::vector<std::string> Listening() {
    platform::TLockGuard l(Lock);
    return Listens;
  }

  platform::TMutex Lock;
  std::vector<std::string> Pinged GUARDED_BY(Lock);
  std::vector<std::string> Listens GUARDED_BY(Lock);
};

// An event block with the value at byte 4 of its data, or the station
// name as a short string at byte 38.
TEventBlock ShiftBlock(int32_t value) {
  TEventBlock b(kEventHeaderSize + 8, 0);
  // Writes the value with its lowest byte first: 1 becomes 01 00 00 00 in data bytes 4 to 7, and
  // data bytes 0 to 3 stay zero.
  for (int i = 0; i < 4; ++i) b[kEventHeaderSize + 4 + i] = static_cast<uint8_t>(value >> (8 * i));
  return b;
}
TEventBlock StationGoneBlock(const std::string& station) {
  TEventBlock b(kestrix::kStationGoneBlockSize, 0);
  // A short string is a length byte followed by the characters: "ST07" stores 4 and then four
  // letters. The name must fit in the rest of the block, as nothing here checks it.
  b[kestrix::kStationGoneNameOffset] = static_cast<uint8_t>(station.size());
  std::copy(station.begin(), station.end(), b.begin() + kestrix::kStationGoneNameOffset + 1);
  return b;
}

class ReserveSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorsForTest();
  }
  void TearDown() override {
    // The station's kernel leaves the network before the nodes it is joined to are stopped. A
    // switcher local to the test body is already gone by then.
    kestrix::RPCFinalize();
    for (auto& [name, node] : Nodes) node->Stop();
    ResetErrorsForTest();
  }
  // Starts the nodes named up; every other of MAIN and RESERVE has an address
  // where nobody listens. The station joins them.
  void Network(std::set<std::string> up) {
    kestrix::TKestrixOptions own;
    own.Name = "ST01";
    own.Key = kKey;
    own.ConnectTimeoutMs = 2000;
    for (const char* name : {"MAIN", "RESERVE"}) {
      kestrix::TKestrixOptions o;
      o.Name = name;
      // Port 0 lets the system choose a free port; the real number is known only after Start,
      // which is why the peer address is taken from ListenPort.
      o.Listen = "127.0.0.1:0";
      o.Key = kKey;
      // A server meant to be silent is started as well, because only so does the station get an
      // address that is valid but on which nobody listens any more.
      auto node = std::make_unique<kestrix::TKestrixNode>(o);
      ASSERT_TRUE(node->Start());
      own.Peers[name] = "127.0.0.1:" + std::to_string(node->ListenPort());
      if (up.count(name))
        Nodes[name] = std::move(node);
      else
        node->Stop();  // its port is left behind, nobody listens there
    }
    ASSERT_TRUE(kestrix::RPCInitWithOptions(own));
  }
  // Each call overwrites the same file and remembers its path, so a test can read back what the
  // switcher has written there.
  std::string Config(const std::string& text) {
    ConfigFile = Dir.Write("morlex.ini", text);
    return ConfigFile;
  }
  // The callbacks refer to this fixture and write down their calls in Steps, so a test can check
  // their order. SetUplink keeps only the last server and is not a step. HasStationRecord and
  // ReserveGroupServer are left unset; tests that need them fill them in.
  TReserveSwitchEnv Env() {
    TReserveSwitchEnv env;
    env.Kernel = &Kernel;
    env.ShiftInfo = [this](const std::string& server) {
      Steps.push_back("shift " + server);
      return Shift;
    };
    env.SetUplink = [this](const std::string& server) { Uplink = server; };
    env.ClearCurrentOrder = [this] { Steps.push_back("order cleared"); };
    env.ClearCashGroup = [this] { Steps.push_back("cash group cleared"); };
    env.ReloadReferences = [this](const std::string& server) { Steps.push_back("reload " + server); };
    env.SetStationCashGroup = [this] { Steps.push_back("station cash group"); };
    env.SetReconnectState = [this](bool on) { Steps.push_back(on ? "reconnecting" : "reconnected"); };
    return env;
  }

  test::TTempDir Dir;
  std::string ConfigFile;
  std::map<std::string, std::unique_ptr<kestrix::TKestrixNode>> Nodes;
  TTestKernel Kernel;
  std::string Uplink;
  // What ShiftInfo answers: the start cases use 3 for an open shift and 0 for a closed one.
  int64_t Shift = 0;
  // Has no lock, although the reconnect task adds to it: tests read it before that task starts or
  // after it has ended.
  std::vector<std::string> Steps;
};

TEST_F(ReserveSwitchTest, TheConfigurationGivesTheServersAndTheTimeOut) {
  Network({"MAIN"});
  struct Case {
    std::string ini, main, reserve;
    // Expected results: names come out in upper case and are cut to 31 characters, as the last row
    // shows, where "-forty-chars" is lost. Without settings the main server is "CARVANE", there is
    // no reserve and the time-out is 5000.
    int timeout;
  } cases[] = {
      {"", "CARVANE", "", 5000},
      {"[Config]\nServer=main\nReserveServer=reserve\nReserveServerTimeout=700\n", "MAIN", "RESERVE", 700},
      // The section of the reserve goes first; a time-out of 0 there is none.
      {"[Config]\nServer=CASH\nReserveServer=OTHER\nReserveServerTimeout=900\n[Reserve]\nMainServer=main\n"
       "ReserveServer=reserve\nReserveServerTimeout=0\n",
       "MAIN", "RESERVE", 900},
      {"[Reserve]\nReserveServerTimeout=0\n", "CARVANE", "", 5000},
      {"[Config]\nServer=a-very-long-cash-server-name-of-forty-chars\n", "A-VERY-LONG-CASH-SERVER-NAME-OF", "", 5000},
  };
  for (const Case& c : cases) {
    TReserveCashServerSwitcher s(Config(c.ini), Env());
    EXPECT_EQ(s.MainServer(), c.main) << c.ini;
    EXPECT_EQ(s.GetReserveServer(), c.reserve) << c.ini;
    EXPECT_EQ(s.GetReserveTimeout(), c.timeout) << c.ini;
    // Only MAIN runs, and it is the main server in each row that has a reserve, so no row starts
    // on the reserve.
    EXPECT_FALSE(s.IsOnReserve()) << c.ini;
  }
}

TEST_F(ReserveSwitchTest, WithoutAReserveTheMainServerIsTheUplinkUnpinged) {
  Network({"MAIN"});
  TReserveCashServerSwitcher s(Config("[Config]\nServer=MAIN\n"), Env());
  EXPECT_EQ(Uplink, "MAIN");
  // With no reserve there is nothing to choose between, so the start does not spend time on a
  // ping.
  EXPECT_TRUE(Kernel.PingedServers().empty());
  EXPECT_EQ(Kernel.Listening(), (std::vector<std::string>{"4@ST01"}));
}

TEST_F(ReserveSwitchTest, TheStartChoosesByPingsFlagAndTheReservesShift) {
  // The comment line, the foreign section and the single "\r\n" among plain line ends are there to
  // show that rewriting the file keeps what it does not own, down to the line end of the changed
  // "Server" line.
  const std::string kOther = "; the station's own settings\n[Config]\nStation=ST01\nServer=MAIN\r\nReserveServer=RESERVE\n"
                             "[KESTRIX]\nKeyFile=station.key\n";
  // The flag in the file counts only while the reserve answers: with both servers up, an open
  // shift (3) keeps the station on the reserve and a closed one (0) returns it to MAIN. With the
  // flag unset, the reserve is taken only if it answers and MAIN does not.
  struct Case {
    const char* name;
    std::set<std::string> up;
    bool flag;
    int64_t shift;
    std::string uplink;
    bool onReserve;
    std::string configServer;  // Config "Server" in the file afterwards
  } cases[] = {
      {"main silent, reserve answers", {"RESERVE"}, false, 0, "RESERVE", true, "RESERVE"},
      {"both answer", {"MAIN", "RESERVE"}, false, 0, "MAIN", false, "MAIN"},
      {"both silent", {}, false, 0, "MAIN", false, "MAIN"},
      {"on reserve, its shift open", {"MAIN", "RESERVE"}, true, 3, "RESERVE", true, "MAIN"},
      {"on reserve, its shift closed", {"MAIN", "RESERVE"}, true, 0, "MAIN", false, "MAIN"},
      {"on reserve, reserve silent", {"MAIN"}, true, 3, "MAIN", false, "MAIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Network(c.up);
    Uplink.clear();
    // Must be set before the switcher is made, since its constructor already makes the choice and
    // may ask for the shift.
    Shift = c.shift;
    const std::string text = kOther + (c.flag ? "[Reserve]\nReserveServerFlag=1\n" : "");
    TReserveCashServerSwitcher s(Config(text), Env());
    EXPECT_EQ(Uplink, c.uplink);
    EXPECT_EQ(s.UplinkServer(), c.uplink);
    EXPECT_EQ(s.IsOnReserve(), c.onReserve);
    // The shift closure of the uplink is followed while on the reserve.
    EXPECT_EQ(Kernel.Listening().front(), c.onReserve ? "1000104@" + c.uplink : "4@ST01");
    // Kernel lives through all cases, so its record is emptied here to keep front() in the next
    // case from finding a subscription of this one.
    Kernel.StopListenObjectEvents(nullptr);
    TIniFile after(ConfigFile);
    EXPECT_EQ(after.ReadString("Config", "Server", ""), c.configServer);
    // The file is written only when the choice differs from the stored flag, as in the first,
    // fifth and sixth cases. In the fourth both are true, so "Server" stays MAIN although the
    // uplink is RESERVE.
    if (c.flag != c.onReserve) {
      // Written: only the switcher's keys changed, every other line stays.
      EXPECT_EQ(after.ReadString("Reserve", "MainServer", ""), "MAIN");
      EXPECT_EQ(after.ReadString("Reserve", "ReserveServer", ""), "RESERVE");
      // The default is the opposite of the expected value, so a missing key fails the check too.
      EXPECT_EQ(after.ReadBool("Reserve", "ReserveServerFlag", !c.onReserve), c.onReserve);
      const std::string file = test::ReadFile(ConfigFile);
      EXPECT_NE(file.find("; the station's own settings\n[Config]\nStation=ST01\nServer=" + c.configServer +
                          "\r\nReserveServer=RESERVE\n[KESTRIX]\nKeyFile=station.key\n"),
                std::string::npos)
          << file;
    } else {
      EXPECT_EQ(test::ReadFile(ConfigFile), text);
    }
    // No temporary file may remain beside the configuration, whether or not it was rewritten.
    EXPECT_FALSE(std::filesystem::exists(ConfigFile + ".tmp"));
    // The next case starts its own network, so this one is taken down within the loop; TearDown
    // would come only after the last case.
    kestrix::RPCFinalize();
    for (auto& [name, node] : Nodes) node->Stop();
    Nodes.clear();
  }
}

TEST_F(ReserveSwitchTest, AStationWithARecordButNoReserveGroupKeepsItsFile) {
  Network({"RESERVE"});
  const std::string text = "[Config]\nServer=MAIN\nReserveServer=RESERVE\n";
  TReserveSwitchEnv env = Env();
  // The station has a record, but its reserve group names no server. MAIN is silent, so the
  // switcher does move to the configured reserve, yet only in memory: the file must stay the same
  // to the byte.
  env.HasStationRecord = [] { return true; };
  env.ReserveGroupServer = [] { return std::string(); };
  TReserveCashServerSwitcher s(Config(text), std::move(env));
  EXPECT_EQ(Uplink, "RESERVE");
  EXPECT_TRUE(s.IsOnReserve());
  EXPECT_EQ(test::ReadFile(ConfigFile), text);
}

TEST_F(ReserveSwitchTest, TheReserveGroupNamesTheReserveWhenNoneIsConfigured) {
  Network({"MAIN", "RESERVE"});
  TReserveSwitchEnv env = Env();
  env.HasStationRecord = [] { return true; };
  // Given in lower case to show that a name from the group is put in upper case like a configured
  // one.
  env.ReserveGroupServer = [] { return std::string("reserve"); };
  TReserveCashServerSwitcher s(Config("[Config]\nServer=MAIN\n"), std::move(env));
  EXPECT_EQ(s.GetReserveServer(), "RESERVE");
  // Writes both places: the reserve's name goes into [Reserve], though the file never had it, and
  // "Server" in [Config] becomes the reserve.
  s.SetOnReserve(true);
  TIniFile after(ConfigFile);
  EXPECT_EQ(after.ReadString("Reserve", "ReserveServer", ""), "RESERVE");
  EXPECT_EQ(after.ReadString("Config", "Server", ""), "RESERVE");
}

TEST_F(ReserveSwitchTest, AClosedShiftOfTheReserveEndsTheReservesTurnInTheFile) {
  Network({"RESERVE"});
  TReserveCashServerSwitcher s(Config("[Config]\nServer=MAIN\nReserveServer=RESERVE\n"), Env());
  ASSERT_TRUE(s.IsOnReserve());
  // In this event 0 leaves the reserve's turn as it is and 1 ends it. Do not mix this up with the
  // answer of ShiftInfo, where 0 stands for a closed shift.
  s.OnShiftEvent(ShiftBlock(0));
  EXPECT_TRUE(s.IsOnReserve());
  s.OnShiftEvent(ShiftBlock(1));
  EXPECT_FALSE(s.IsOnReserve());
  EXPECT_EQ(TIniFile(ConfigFile).ReadString("Config", "Server", ""), "MAIN");
  EXPECT_EQ(s.UplinkServer(), "RESERVE");  // the connection stays until the next start
}

// Advances the manual clock until the reconnect task has ended.
void RunReconnect(TReserveCashServerSwitcher& s, platform::TManualClock& clock) {
  // Each round moves the manual clock by 100 ms but sleeps 1 ms of real time, which lets the
  // task's thread and its real pings run in between. The limit of 20000 rounds, 2000 s on the
  // manual clock, keeps a task that never ends from looping here for ever.
  for (int i = 0; i < 20000 && s.ReconnectRunning(); ++i) {
    clock.Advance(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  s.WaitReconnectEnd();
}

TEST_F(ReserveSwitchTest, TheReconnectTaskSwitchesOnceTheMainIsSilentForTheTimeOut) {
  Network({"MAIN", "RESERVE"});
  platform::TManualClock clock;
  // Declared before the switcher, so the manual clock is in place when the switcher starts and is
  // still there while it is being destroyed.
  platform::TScopedClock useClock(clock);
  TReserveCashServerSwitcher s(Config("[Config]\nServer=MAIN\nReserveServer=RESERVE\nReserveServerTimeout=3000\n"),
                               Env());
  ASSERT_EQ(Uplink, "MAIN");
  // Another station going away starts nothing.
  s.OnStationGone(StationGoneBlock("ST07"));
  EXPECT_FALSE(s.ReconnectRunning());
  EXPECT_TRUE(Steps.empty());

  // MAIN has to be silent before the event is given; otherwise the first ping would be answered
  // and the task would end without a switch.
  Nodes["MAIN"]->Stop();
  const int64_t start = clock.NowMs();
  // The lower-case name must still be recognised as the uplink MAIN.
  s.OnStationGone(StationGoneBlock("main"));
  RunReconnect(s, clock);
  // Only a lower bound can be checked: the clock moves in steps of 100 ms and goes on while the
  // task performs the switch, so the end lies somewhat after 3000.
  EXPECT_GE(clock.NowMs() - start, 3000);
  // The order is the point: the old server's order and cash group are cleared before the reserve's
  // references are loaded, the station's cash group is set after that, and the reconnect state
  // encloses it all.
  EXPECT_EQ(Steps, (std::vector<std::string>{"reconnecting", "order cleared", "cash group cleared", "reload RESERVE",
                                             "station cash group", "reconnected"}));
  EXPECT_EQ(Uplink, "RESERVE");
  EXPECT_TRUE(s.IsOnReserve());
  // Exactly two entries: the switch has replaced the subscriptions of the start and not added to
  // them.
  EXPECT_EQ(Kernel.Listening(), (std::vector<std::string>{"1000104@RESERVE", "4@ST01"}));
  EXPECT_EQ(TIniFile(ConfigFile).ReadString("Config", "Server", ""), "RESERVE");
}

TEST_F(ReserveSwitchTest, TheReconnectTaskEndsWhenTheUplinkAnswersAgain) {
  Network({"MAIN", "RESERVE"});
  platform::TManualClock clock;
  platform::TScopedClock useClock(clock);
  TReserveCashServerSwitcher s(Config("[Config]\nServer=MAIN\nReserveServer=RESERVE\n"), Env());
  // MAIN is still running although it is reported gone, so a ping succeeds before the default
  // time-out of 5000 and none of the switch's steps may appear.
  s.OnStationGone(StationGoneBlock("MAIN"));
  RunReconnect(s, clock);
  EXPECT_EQ(Steps, (std::vector<std::string>{"reconnecting", "reconnected"}));
  EXPECT_EQ(Uplink, "MAIN");
  EXPECT_FALSE(s.IsOnReserve());
}

TEST_F(ReserveSwitchTest, WithoutAReserveTheReconnectTaskOnlyPingsTheMainUntilTheEnd) {
  Network({});
  // The end below waits through the task library's wait threads, which
  // outlive the test: the clock they read must never be freed.
  platform::TScopedManualClock clock;
  {
    TReserveCashServerSwitcher s(Config("[Config]\nServer=MAIN\n"), Env());
    s.OnStationGone(StationGoneBlock("MAIN"));
    // 50 steps of 1000 ms are ten times the default time-out, yet with no reserve to go to the
    // task must still be running.
    for (int i = 0; i < 50; ++i) {
      clock.Advance(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(s.ReconnectRunning());
  }  // the end of the switcher ends its task
  // The set folds the repeated pings into one entry per server, so the check holds for any number
  // of them.
  std::set<std::string> pinged;
  for (const auto& p : Kernel.PingedServers()) pinged.insert(p);
  EXPECT_EQ(pinged, (std::set<std::string>{"MAIN"}));
  // "reconnected" appears although MAIN never answered: the reconnect state is also taken back
  // when the task is ended from outside.
  EXPECT_EQ(Steps, (std::vector<std::string>{"reconnecting", "reconnected"}));
}

TEST_F(ReserveSwitchTest, TheEndOfTheProgramDuringASwitchLetsTheSwitchFinish) {
  // As in the program, the switch's steps run in the task thread and the
  // switcher ends from there: the end must let those steps run, not wait for
  // the reconnect task while that task waits for the task thread.
  Network({"MAIN", "RESERVE"});
  // Set by the reconnect task and polled by the test's thread, hence atomic.
  std::atomic<bool> switching{false};
  TReserveSwitchEnv env = Env();
  // The flag goes up before the step is handed to the task thread, so the test can leave the block
  // below while the switch is still under way. The step is recorded inside the trusted task and so
  // appears only if that task really ran.
  env.ClearCurrentOrder = [this, &switching] {
    switching = true;
    RunInTrustedTask("Clear the current order", {}, [this](tDynIntegerArray&) { Steps.push_back("order cleared"); });
  };
  env.ReloadReferences = [this](const std::string& server) {
    RunInTrustedTask("Reload references", {}, [this, server](tDynIntegerArray&) { Steps.push_back("reload " + server); });
  };
  {
    // This test runs on the real clock, and a time-out of 1 ms makes the switch begin almost at
    // once.
    TReserveCashServerSwitcher s(Config("[Config]\nServer=MAIN\nReserveServer=RESERVE\nReserveServerTimeout=1\n"),
                                 std::move(env));
    ASSERT_EQ(Uplink, "MAIN");
    Nodes["MAIN"]->Stop();
    s.OnStationGone(StationGoneBlock("MAIN"));
    for (int i = 0; i < 60000 && !switching; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(switching);
  }  // ends while the switch waits for the task thread
  // All six steps must be there, including those that came after the switcher's end had begun. Its
  // destructor has returned, so the task has ended and Steps can be read without a lock.
  EXPECT_EQ(Steps, (std::vector<std::string>{"reconnecting", "order cleared", "cash group cleared", "reload RESERVE",
                                             "station cash group", "reconnected"}));
  EXPECT_EQ(Uplink, "RESERVE");
  EXPECT_EQ(TIniFile(ConfigFile).ReadString("Config", "Server", ""), "RESERVE");
}

}  // namespace reserveswitch
}  // namespace
}  // namespace qv
