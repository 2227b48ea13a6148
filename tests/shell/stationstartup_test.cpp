// The station start-up against the test peer playing the cash server (a
// process of its own, over the real network kernel): the handshake, its
// retries and fatal answers, the take-over of the server's clock, the
// databases and the look-up of the own station.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "base/errors/errors.h"
#include "db/sqlrefs/refsbase.h"
#include "kernel/kestrix.h"
#include "shell/errman.h"
#include "shell/kernelbind.h"
#include "shell/netstartup.h"
#include "shell/peer_process.h"
#include "shell/shell_test_util.h"
#include "shell/shelllog.h"
#include "shell/stationstartup.h"
#include "testing/standins.h"
#include "testing/stationstandins.h"

namespace qv {
namespace {
namespace stationstartup {

using test::FreePort;
using test::TPeerProcess;
using test::TTempDir;

const std::string kKey = "station-startup-installation-key-0123";

// Records every clock it is asked to set; refuses when told to.
class TRecordingClockSetter : public platform::TSystemClockSetter {
 public:
  bool SetLocalTime(const platform::TLocalTime& t, std::string& error) override {
    Calls.push_back(t);
    if (Refuse) error = "Operation not permitted";
    return !Refuse;
  }
  std::vector<platform::TLocalTime> Calls;
  bool Refuse = false;
};

class StationStartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetErrorsForTest();
    FOldSink = SetShellLogSink([this](int number, TLineLevel level, const std::string& text) {
      platform::TLockGuard l(FLock);
      Logged.push_back((level == TLineLevel::Error ? "E" : level == TLineLevel::Warning ? "W" : "A") + std::to_string(number) + " " + text);
    });
  }
  void TearDown() override {
    Startup.reset();
    kestrix::RPCFinalize();
    SetShellLogSink(FOldSink);
    ResetErrorsForTest();
  }
  // The station ST01 with the cash server CASH at port; extra lines go to [Config].
  TIniFile Config(int port, const std::string& extra = "") {
    std::string key = Dir.Write("station.key", kKey);
    chmod(key.c_str(), 0600);
    return TIniFile(Dir.Write("morlex.ini", "[Config]\nStation=ST01\nServer=CASH\nBasePath=" + Dir.Path + "\n" + extra +
                                                "[KESTRIX]\nKeyFile=" + key + "\nST01=127.0.0.1:0\nCASH=127.0.0.1:" +
                                                std::to_string(port) + "\n"));
  }
  TPeerProcess& StartPeer(std::vector<std::string> extra = {}) {
    Peer.emplace(Dir, "CASH", kKey, std::move(extra));
    EXPECT_GT(Peer->Port, 0);
    return *Peer;
  }
  TStationStartup& Make() {
    TStationStartupDeps d;
    d.Kernel = &Kernel;
    d.Errors = &Errors;
    d.Tasks = &Tasks;
    d.Refs = &Refs;
    d.DeviceData = &Refs;
    d.Peer = &HandshakePeer;
    d.JoinNetwork = [this](const std::string& station, const TIniFile& ini) {
      return JoinStationNetwork(Kernel, station, ini);
    };
    d.ExeFolder = Dir.Path;
    d.ClockSetter = &ClockSetter;
    d.Sleep = [this](int ms) {
      Sleeps.push_back(ms);
      if (OnSleep) OnSleep();
    };
    d.StatusSink = [this](const std::string& line) { StatusLines.push_back(line); };
    Startup = std::make_unique<TStationStartup>(d);
    return *Startup;
  }
  bool Run(const TIniFile& ini) { return Make().StationStartup(ini, "7.25.12.2003", "1.2", 3); }
  bool LoggedLine(const std::string& prefix) {
    platform::TLockGuard l(FLock);
    for (const std::string& line : Logged)
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }
  bool ShownStatus(const std::string& line) const {
    return std::find(StatusLines.begin(), StatusLines.end(), line) != StatusLines.end();
  }

  TTempDir Dir;
  std::optional<TPeerProcess> Peer;
  TKernelServices Kernel;
  TCodedErrorManager Errors;
  TStandInServices Tasks;
  TStationStandIns Refs;
  TKernelHandshakePeer HandshakePeer;
  TRecordingClockSetter ClockSetter;
  std::unique_ptr<TStationStartup> Startup;
  std::vector<int> Sleeps;
  std::function<void()> OnSleep;
  std::vector<std::string> StatusLines;
  platform::TMutex FLock;
  std::vector<std::string> Logged;

 private:
  TShellLogSink FOldSink;
};

TEST_F(StationStartupTest, AMatchingServerVersionStartsTheStation) {
  TPeerProcess& peer = StartPeer();
  ASSERT_TRUE(Run(Config(peer.Port))) << ::testing::PrintToString(Logged);
  EXPECT_EQ(peer.WaitLine("HANDSHAKE", 5000), "HANDSHAKE 7.25.12.2003 3");
  EXPECT_TRUE(ShownStatus("Self name=ST01. Initializing network...")) << ::testing::PrintToString(StatusLines);
  EXPECT_TRUE(ShownStatus("Connecting to server CASH...OK. Server version=7.25.12.2003"))
      << ::testing::PrintToString(StatusLines);
  EXPECT_TRUE(LoggedLine("A43 *** Server connected. Server version=7.25.12 003 release ***"));
  EXPECT_TRUE(LoggedLine("A43 *** Quorvel 7 station started, OSType = 'LINUX', version = '7.25.12 003 release', name = "
                         "'ST01', TLSVersionMinimum = 1.2 ***"));
  EXPECT_EQ(Refs.CashServerVersion, "7.25.12.2003");
  EXPECT_TRUE(ClockSetter.Calls.empty());  // the clocks agree
  EXPECT_TRUE(Sleeps.empty());
  const std::string base = std::filesystem::path(Dir.Path).lexically_normal().string() + "/";
  EXPECT_EQ(Refs.Calls(), (std::vector<std::string>{"SetUpNetworkClients(ST01)", "SetCashServerVersion(7.25.12.2003)",
                                                    "InitReplication(" + base + ",CASH,ST01)",
                                                    "OpenDatabase(" + base + "refsdata.udb)",
                                                    "OpenDatabase(" + base + "local_db.abs.SQLite)",
                                                    "CreateReferences(CASH)", "LoadReferences()", "FindStation(ST01)",
                                                    "StationFound(CASH)"}));
  EXPECT_EQ(StatusLines.back(), "OK");
}

TEST_F(StationStartupTest, AnotherServerVersionEndsTheStartWith3074) {
  TPeerProcess& peer = StartPeer({"--version", "7.25.12.2004"});
  EXPECT_FALSE(Run(Config(peer.Port)));
  int number = 0;
  std::string text;
  Errors.GetLastError(number, text);
  EXPECT_EQ(number, kIllegalServerVersionCode);
  EXPECT_TRUE(LoggedLine("E3074 Illegal version \"7.25.12.2004\" of server \"CASH\"."));
  EXPECT_FALSE(Refs.Called("OpenDatabase"));
  EXPECT_FALSE(Refs.Called("CreateReferences"));
}

// While the server cannot be reached the status grows by a dot every
// 2000 ms, without limit; once it answers the start goes on.
TEST_F(StationStartupTest, RetriesWithDotsWhileTheServerIsDown) {
  const int port = FreePort();
  OnSleep = [&] {
    if (Sleeps.size() == 3) StartPeer({"--listen", "127.0.0.1:" + std::to_string(port)});
  };
  ASSERT_TRUE(Run(Config(port))) << ::testing::PrintToString(Logged);
  ASSERT_GE(Sleeps.size(), 3u);
  EXPECT_EQ(Sleeps, std::vector<int>(Sleeps.size(), kHandshakeRetryMs));
  const std::string dots(Sleeps.size(), '.');
  EXPECT_TRUE(ShownStatus("Connecting to server CASH...."));
  EXPECT_TRUE(ShownStatus("Connecting to server CASH..." + dots));
  EXPECT_TRUE(ShownStatus("Connecting to server CASH..." + dots + "OK. Server version=7.25.12.2003"))
      << ::testing::PrintToString(StatusLines);
}

// The server's refusals that no retry can mend end the start at once with
// the remote error.
TEST_F(StationStartupTest, AFatalServerCodeEndsTheStartWithoutRetry) {
  for (int code : {2152, 4114}) {
    TPeerProcess& peer = StartPeer({"--handshake-error", std::to_string(code)});
    TIniFile ini = Config(peer.Port);
    try {
      Run(ini);
      ADD_FAILURE() << "no failure for " << code;
    } catch (const ERPCRunCdeclException& e) {
      EXPECT_EQ(e.ErrorNumber, code);
    }
    EXPECT_TRUE(Sleeps.empty());
    EXPECT_FALSE(Refs.Called("SetCashServerVersion"));
    peer.Stop();
    kestrix::RPCFinalize();
  }
}

TEST_F(StationStartupTest, TakesOverTheServerClockOnlyBeyondSixtySeconds) {
  struct {
    int Offset;
    std::string Extra;
    bool Refuse;
    size_t SetCalls;
    bool Reported;
  } cases[] = {
      {61, "", false, 1, true},
      {-61, "", false, 1, true},
      {59, "", false, 0, false},
      {61, "NoSetSysTime=1\n", false, 0, false},
      {61, "", true, 1, false},  // the system refuses: logged, not reported as done
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Offset) + " " + c.Extra + (c.Refuse ? " refused" : ""));
    ClockSetter.Calls.clear();
    ClockSetter.Refuse = c.Refuse;
    {
      platform::TLockGuard l(FLock);
      Logged.clear();
    }
    TPeerProcess& peer = StartPeer({"--clock-offset", std::to_string(c.Offset)});
    ASSERT_TRUE(Run(Config(peer.Port, c.Extra)));
    EXPECT_EQ(ClockSetter.Calls.size(), c.SetCalls);
    EXPECT_EQ(LoggedLine("A43 Date time changed from "), c.Reported);
    EXPECT_EQ(LoggedLine("E0 Date time not changed from "), c.Refuse);
    EXPECT_EQ(peer.WaitLine("DOOPERATION", c.Reported ? 5000 : 300),
              c.Reported ? "DOOPERATION 245 0 9001 0 0 0 0 0" : "");
    if (c.SetCalls) {
      // The server's time, to the minute.
      platform::TLocalTime want = platform::DecodeLocalTime(platform::Clock().Now() + c.Offset / 86400.0);
      EXPECT_EQ(FormatShortDateTime(ClockSetter.Calls[0]).substr(0, 14), FormatShortDateTime(want).substr(0, 14));
    }
    peer.Stop();
    kestrix::RPCFinalize();
  }
}

// A station saved on the cash server a moment ago is found on the second
// look, the wait said in the status; replicated databases are up to date
// when the references load and without a reference database there is
// nothing to look at twice: the station is named at once. The failure names
// the file and the settings that chose it.
TEST_F(StationStartupTest, TheOwnStationIsLookedForTwice) {
  TPeerProcess& peer = StartPeer();
  TIniFile ini = Config(peer.Port);
  Dir.Write("refsdata.udb", "");
  Refs.StationLookups = {std::nullopt, TStationInfo{}};
  EXPECT_TRUE(Run(ini));
  EXPECT_EQ(Sleeps, std::vector<int>{kStationLookupRetryMs});
  EXPECT_TRUE(ShownStatus("Station ST01 not found yet: looking again in 10 s")) << ::testing::PrintToString(StatusLines);
  EXPECT_TRUE(Refs.Called("StationFound"));

  Refs.ClearCalls();
  Refs.ReplicatedDatabases = true;
  Refs.StationLookups = {std::nullopt, TStationInfo{}};
  Sleeps.clear();
  Logged.clear();
  EXPECT_FALSE(Run(ini));
  EXPECT_EQ(Refs.CallsOf("FindStation"), (std::vector<std::string>{"FindStation(ST01)"}));
  EXPECT_TRUE(Sleeps.empty());
  EXPECT_TRUE(LoggedLine("E4114 Cash station with network name 'ST01' is not found or inactive in the reference "
                         "database "));
  Refs.ReplicatedDatabases = false;

  Refs.ClearCalls();
  Refs.StationLookups = {std::nullopt};
  Sleeps.clear();
  EXPECT_FALSE(Run(ini));
  EXPECT_EQ(Refs.CallsOf("FindStation"), (std::vector<std::string>{"FindStation(ST01)", "FindStation(ST01)"}));
  EXPECT_TRUE(LoggedLine("E4114 Cash station with network name 'ST01' is not found or inactive in the reference "
                         "database " + Dir.Path + "/refsdata.udb ([Config] BasePath=" + Dir.Path +
                         ", UDBFILE not set, Station=ST01)"));
  EXPECT_FALSE(Refs.Called("StationFound"));

  std::filesystem::remove(Dir.File("refsdata.udb"));
  Refs.ClearCalls();
  Sleeps.clear();
  EXPECT_FALSE(Run(ini));
  EXPECT_EQ(Refs.CallsOf("FindStation"), (std::vector<std::string>{"FindStation(ST01)"}));
  EXPECT_TRUE(Sleeps.empty());
  EXPECT_TRUE(LoggedLine("E4114 Cash station with network name 'ST01' is not found or inactive: no reference "
                         "database " + Dir.Path + "/refsdata.udb ([Config] BasePath=" + Dir.Path +
                         ", UDBFILE not set, Station=ST01)"));
}

// A database file no engine reads is moved aside under a dated name, never
// deleted; the password comes from a file only the service account reads.
TEST_F(StationStartupTest, DatabasesTheirFormatAndPassword) {
  TIniFile plain = Config(1);
  const std::string refs = Dir.Write("refsdata.udb", "not a database");
  Refs.DatabaseFormats[refs] = "";
  ASSERT_TRUE(Make().InitReferenceDatabases(plain, "ST01", "CASH", ""));
  EXPECT_FALSE(std::filesystem::exists(refs));
  int moved = 0;
  for (auto& e : std::filesystem::directory_iterator(Dir.Path)) {
    std::string name = e.path().filename().string();
    if (name.rfind("refsdata.udb.", 0) == 0 && name.size() > 8 && name.substr(name.size() - 8) == ".unknown") {
      ++moved;
      EXPECT_EQ(test::ReadFile(e.path().string()), "not a database");
    }
  }
  EXPECT_EQ(moved, 1);
  ASSERT_EQ(Refs.OpenedDatabases.size(), 2u);
  EXPECT_EQ(Refs.OpenedDatabases[0].Password, "");
  EXPECT_EQ(Refs.OpenedDatabases[0].MinVersion, kRefsDBStructureVersion);
  EXPECT_EQ(Refs.OpenedDatabases[1].DatabaseName, "local_db");

  // The password file: refused while others may read it.
  const std::string secret = Dir.Write("db.secret", "s3cret\n");
  chmod(secret.c_str(), 0644);
  TIniFile withFile(Dir.Write("pw.ini", "[Config]\nBasePath=" + Dir.Path + "\n[CONFIG]\nDBPasswordFile=" + secret + "\n"));
  Refs.ClearCalls();
  EXPECT_FALSE(Make().InitReferenceDatabases(withFile, "ST01", "CASH", ""));
  EXPECT_FALSE(Refs.Called("OpenDatabase"));
  chmod(secret.c_str(), 0600);
  ASSERT_TRUE(Make().InitReferenceDatabases(withFile, "ST01", "CASH", ""));
  EXPECT_EQ(Refs.OpenedDatabases.at(0).Password, "s3cret");

  // An unknown kind of database is a clear error; the local database may fail.
  TIniFile badKind(Dir.Write("kind.ini", "[Config]\nBasePath=" + Dir.Path + "\nDataBaseKind=Paradox\n"));
  EXPECT_FALSE(Make().InitReferenceDatabases(badKind, "ST01", "CASH", ""));
  Refs.ClearCalls();
  Refs.FailingDatabases.insert(std::filesystem::path(Dir.Path).lexically_normal().string() + "/local_db.abs.SQLite");
  EXPECT_TRUE(Make().InitReferenceDatabases(plain, "ST01", "CASH", ""));
}

}  // namespace stationstartup
}  // namespace
}  // namespace qv

namespace qv {
namespace {
namespace stationstartup {

// A cash server that cannot be reached: every attempt fails as the kernel's
// would (220); the stop comes at a chosen moment.
class TUnreachablePeer : public IHandshakePeer {
 public:
  bool TryCall(const std::string&, const std::string&, const TRPCArgs&, int, std::vector<std::string>&,
               int& errorCode) override {
    ++Attempts;
    if (OnAttempt) OnAttempt();
    errorCode = 220;
    return false;
  }
  [[noreturn]] void RaiseLastCallError(const std::string& server) override { throw Exception("fatal " + server); }
  void DoOperation(const std::string&, const std::array<int32_t, 8>&) override { ++Operations; }
  int Attempts = 0;
  int Operations = 0;
  std::function<void()> OnAttempt;
};

// A stop is looked at before every attempt and after each, not only after a
// failed one: the handshake starts no attempt once the program stops and
// answers false without a further pause; a stop during the pause ends it
// without one more attempt.
TEST(HandshakeStop, NoAttemptFollowsAStop) {
  struct TCase {
    const char* When;
    int StopAtAttempt;  // stop when this attempt starts (0: before the first)
    int StopAtSleep;    // or when this pause starts (0: none)
    int Attempts, Sleeps;
  };
  for (const TCase& c : {TCase{"before the first attempt", 0, 0, 0, 0}, TCase{"during the first attempt", 1, 0, 1, 0},
                         TCase{"during the third attempt", 3, 0, 3, 2}, TCase{"during the first pause", -1, 1, 1, 1},
                         TCase{"during the second pause", -1, 2, 2, 2}}) {
    SCOPED_TRACE(c.When);
    TUnreachablePeer peer;
    bool stopped = c.StopAtAttempt == 0;
    int sleeps = 0;
    peer.OnAttempt = [&] {
      if (peer.Attempts == c.StopAtAttempt) stopped = true;
    };
    std::vector<std::string> lines, status;
    TShellLogSink old = SetShellLogSink([&](int number, TLineLevel level, const std::string& text) {
      lines.push_back((level == TLineLevel::Error ? "E" : level == TLineLevel::Warning ? "W" : "A") + std::to_string(number) + " " + text);
    });
    THandshake h;
    h.Peer = &peer;
    h.Server = "CASH";
    h.Sleep = [&](int) {
      if (++sleeps == c.StopAtSleep) stopped = true;
    };
    h.Cancelled = [&] { return stopped; };
    h.Status = [&](const std::string& text, bool, bool) { status.push_back(text); };
    EXPECT_FALSE(ServerHandshake(h, "7.25.12.2003", 3));
    SetShellLogSink(std::move(old));
    EXPECT_EQ(peer.Attempts, c.Attempts);
    EXPECT_EQ(sleeps, c.Sleeps);
    // Logged as a stop, not as an error.
    EXPECT_EQ(lines, std::vector<std::string>{"A33 The start-up was stopped while it waited for the cash server CASH"});
    EXPECT_EQ(std::count(status.begin(), status.end(), "."), c.Sleeps);
  }
}

// The server's clock arrives as SYSTEMTIME bytes; a date that is none is
// refused, so the local clock is never set from it.
TEST(SystemTimeBytes, RoundTripAndRefusals) {
  platform::TLocalTime t;
  t.Year = 2026, t.Month = 12, t.Day = 13, t.Hour = 3, t.Minute = 7, t.Second = 59, t.Millisecond = 250;
  std::string bytes = EncodeSystemTime(t);
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[4]), 0);  // a Sunday
  platform::TLocalTime back;
  ASSERT_TRUE(DecodeSystemTime(bytes, back));
  EXPECT_EQ(FormatShortDateTime(back), "13.12.2026 03:07");
  EXPECT_EQ(back.Millisecond, 250);
  EXPECT_NEAR(LocalTimeToDateTime(back), 46369 + (3 * 3600 + 7 * 60 + 59.25) / 86400.0, 1e-9);
  for (auto [index, value] : {std::pair{2, 13}, {6, 0}, {8, 24}, {12, 60}, {0, 0}}) {
    std::string bad = bytes;
    bad[index] = static_cast<char>(value);
    bad[index + 1] = 0;
    EXPECT_FALSE(DecodeSystemTime(bad, back)) << index << "=" << value;
  }
  EXPECT_FALSE(DecodeSystemTime(bytes.substr(0, 15), back));
}

}  // namespace stationstartup
}  // namespace
}  // namespace qv
