// The program as app/ starts it, with the test peer as its cash server and
// the holder of its TASKSETTERS: the collection is read from the cash server
// at the start, the program listens to its change events, and the changes
// the cash server announces arrive: a changed item is read again, an item
// sent with the event taken from it, a deleted one deleted, and one the
// server no longer has when asked for deleted here too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/peer_process.h"
#include "shell/program_process.h"
#include "shell/shell_test_util.h"

namespace qv {
namespace {
namespace refsync_e2e {

constexpr int kWaitMs = 30000;
const std::string kKey = "refsync-e2e-installation-key-0123456789";

// Whether the program's error log (or its standard error) comes to hold text.
bool Logged(test::TTempDir& dir, const std::string& text, int ms = kWaitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    if (test::ReadFile(dir.File("e2e.stk")).find(text) != std::string::npos ||
        test::ReadFile(dir.File("err.log")).find(text) != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ReferenceSyncEndToEnd, ACollectionOfTheCashServerIsReadAndFollowsItsChangeEvents) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  test::TTempDir dir;
  const std::string db = test::MakeStationDatabase(dir, "");
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  // The rated table 7 runs a tariff before the station starts.
  cash.Command("refitem TASKSETTERS 7 TTaskSetterItem ExtNumber=T7 TariffTypeID=3");
  ASSERT_EQ(cash.WaitLine("REFITEM", kWaitMs), "REFITEM TASKSETTERS 7 2");

  test::TProgramProcess program(dir);
  // Log area 21 shows the events as the collection takes them.
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("DebugMessages=49"), 16, "DebugMessages=49,21");
  program.Start(dir.Write("morlex.ini", ini), {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << test::ReadFile(dir.File("err.log"));
  // Read at the start, subscribed to its changes, under the station's name.
  EXPECT_EQ(cash.WaitLine("CALL RefGetCollection TASKSETTERS", kWaitMs),
            "CALL RefGetCollection TASKSETTERS 0 ST01 subscribe");
  EXPECT_EQ(cash.WaitLine("CALL RefGetCollection VISITS", kWaitMs), "CALL RefGetCollection VISITS 0 ST01 subscribe");
  EXPECT_TRUE(Logged(dir, "Module start: network synchroniser: synchroniser class TQV7Synchronizer"));

  // A tariff starts on table 8: the event names the item, the station reads it.
  cash.Command("refitem TASKSETTERS 8 TTaskSetterItem ExtNumber=T8");
  ASSERT_EQ(cash.WaitLine("REFITEM TASKSETTERS 8", kWaitMs), "REFITEM TASKSETTERS 8 3");
  cash.Command("refevent TASKSETTERS 8 8");
  EXPECT_EQ(cash.WaitLine("REFEVENT", kWaitMs), "REFEVENT TASKSETTERS 8 8 ST01");
  EXPECT_EQ(cash.WaitLine("CALL RefReadRecord", kWaitMs), "CALL RefReadRecord TASKSETTERS 8");
  EXPECT_TRUE(Logged(dir, "TASKSETTERS - data version changed from 2 to 3"));

  // Table 7 changes, the item travels with the event: nothing is read.
  cash.Command("refitem TASKSETTERS 7 TTaskSetterItem ExtNumber=T7 TariffTypeID=4");
  ASSERT_FALSE(cash.WaitLine("REFITEM TASKSETTERS 7 4", kWaitMs).empty());
  cash.Command("refevent TASKSETTERS 7 7");
  EXPECT_TRUE(Logged(dir, "TASKSETTERS - data version changed from 3 to 4"));

  // Table 8 stops: deleted on the cash server, deleted here.
  cash.Command("refdelete TASKSETTERS 8");
  ASSERT_FALSE(cash.WaitLine("REFDELETE TASKSETTERS 8 5", kWaitMs).empty());
  cash.Command("refevent TASKSETTERS 9 8");
  EXPECT_TRUE(Logged(dir, "ProcessEvent(CASH, TASKSETTERS, seItemDeleted, ident=8, data version=5)"));

  // Table 7 is gone from the cash server when the station reads it: the
  // station's copy goes too.
  cash.Command("refdelete TASKSETTERS 7");
  ASSERT_FALSE(cash.WaitLine("REFDELETE TASKSETTERS 7 6", kWaitMs).empty());
  cash.Command("refevent TASKSETTERS 8 7");
  EXPECT_TRUE(Logged(dir, "Item 7 of collection TASKSETTERS is not on server CASH any more: deleted here"));

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << test::ReadFile(dir.File("err.log"));
}

// The functions every station answers about itself, asked by its cash
// server over the connection the station opened: its clock, the address of
// its uplink at each level, and its collections' data versions.
TEST(ReferenceSyncEndToEnd, TheStationAnswersItsClockUplinkAndCollectionVersions) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  test::TTempDir dir;
  const std::string db = test::MakeStationDatabase(dir, "");
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  cash.Command("refitem TASKSETTERS 7 TTaskSetterItem ExtNumber=T7");
  ASSERT_EQ(cash.WaitLine("REFITEM", kWaitMs), "REFITEM TASKSETTERS 7 2");
  test::TProgramProcess program(dir);
  program.Start(test::StationIni(dir, db, kKey, port), {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << test::ReadFile(dir.File("err.log"));
  ASSERT_FALSE(cash.WaitLine("CALL RefGetCollection TASKSETTERS", kWaitMs).empty());
  EXPECT_TRUE(Logged(dir, "Module start: reference manager: task Reference manager task ST01"));

  // Milliseconds since 1899-12-30 and the zone's bias in minutes.
  cash.Command("call ST01 RPCGetDateTime");
  const std::string clock = cash.WaitLine("ANSWER RPCGetDateTime", kWaitMs);
  long long ms = 0, bias = 0;
  ASSERT_EQ(std::sscanf(clock.c_str(), "ANSWER RPCGetDateTime %lld %lld", &ms, &bias), 2) << clock;
  EXPECT_GT(ms / 86400000, 40000) << clock;  // a day after 2009
  EXPECT_LE(std::llabs(bias), 14 * 60) << clock;

  // Texts with spaces come back as bytes.
  auto hex = [](const std::string& text) {
    std::string out = "0x";
    for (unsigned char c : text) {
      out += "0123456789abcdef"[c >> 4];
      out += "0123456789abcdef"[c & 15];
    }
    return out;
  };
  // The peer keeps every line: each answer is waited for as a whole.
  const struct {
    const char* Args;
    std::string Answer;
  } uplinks[] = {
      {" -1", hex("Negative values: unable to load info")},
      {" 0", hex("MYSELF: NOT IMPLEMENTED YET :(")},
      {" 1", "127.0.0.1"},
  };
  for (const auto& u : uplinks) {
    const std::string line = "ANSWER RPCUpLinkIPAddr " + u.Answer;
    cash.Command(std::string("call ST01 RPCUpLinkIPAddr") + u.Args);
    EXPECT_EQ(cash.WaitLine(line, kWaitMs), line) << u.Args;
  }
  // Level 1 by default.
  cash.Command("call ST01 RPCUpLinkIPAddr");
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (cash.CountLines("ANSWER RPCUpLinkIPAddr 127.0.0.1") < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(cash.CountLines("ANSWER RPCUpLinkIPAddr 127.0.0.1"), 2);
  // Level 2 asks the uplink itself, which does not answer that function.
  cash.Command("call ST01 RPCUpLinkIPAddr 2");
  EXPECT_FALSE(cash.WaitLine("FAILED RPCUpLinkIPAddr", kWaitMs).empty());

  // In the given order; a collection the station does not have as 70504.
  cash.Command("call ST01 refGetCollectionsVersionList NOSUCH,TASKSETTERS");
  EXPECT_EQ(cash.WaitLine("ANSWER refGetCollectionsVersionList", kWaitMs),
            "ANSWER refGetCollectionsVersionList NOSUCH=70504,TASKSETTERS=2");

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << test::ReadFile(dir.File("err.log"));
}

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// The program as a reference server ([Config] ReferenceServer=1): it owns its
// collections and serves them to the stations its configuration names. The
// test peer, its cash server, acts as such a client station: it reads a
// collection and writes an item back through a network synchroniser, and the
// write reaches the program's reference database.
TEST(ReferenceServerEndToEnd, AClientStationReadsACollectionAndWritesAnItem) {
  if (std::system("command -v sqlite3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlite3 shell installed";
  test::TTempDir dir;
  const std::string db = test::MakeStationDatabase(dir, "");
  ASSERT_FALSE(db.empty());
  const int port = test::FreePort();
  test::TPeerProcess cash(dir, "CASH", kKey, {"--listen", "127.0.0.1:" + std::to_string(port)});
  ASSERT_EQ(cash.Port, port);
  test::TProgramProcess program(dir);
  const int own = test::FreePort();
  std::string ini = test::ReadFile(test::StationIni(dir, db, kKey, port));
  ini.replace(ini.find("[Config]\n"), 9, "[Config]\nReferenceServer=1\nReferenceServerStations=CASH, CASH2\n");
  // The program listens where a second client station reaches it.
  ini.replace(ini.find("ST01=127.0.0.1:0"), 16, "ST01=127.0.0.1:" + std::to_string(own));
  // Log area 21 shows what the collection data cache answers from memory.
  ini.replace(ini.find("DebugMessages=49"), 16, "DebugMessages=49,21");
  program.Start(dir.Write("morlex.ini", ini), {});
  ASSERT_TRUE(program.Notify.WaitFor("READY=1", kWaitMs)) << test::ReadFile(dir.File("err.log"));
  EXPECT_TRUE(Logged(dir, "object factories: RefWriteRecord, RefCommit"));

  // The whole collection as the synchroniser loads it, then the item written
  // with its lock taken and given back by the server, and read again.
  cash.Command("refwrite ST01 CASHGROUPS 1 Name=Terrace");
  const std::string read = cash.WaitLine("REFREAD", kWaitMs);
  int items = 0, version = 0;
  ASSERT_EQ(std::sscanf(read.c_str(), "REFREAD CASHGROUPS %d %d", &items, &version), 2) << read;
  EXPECT_GE(items, 1) << read;  // the cash group of the database, and the schema's own
  EXPECT_EQ(cash.WaitLine("REFWRITE", kWaitMs), "REFWRITE CASHGROUPS 1 Name=Terrace")
      << cash.WaitLine("FAILED", 10) << test::ReadFile(dir.File("e2e.stk"));
  // Stored by the server, not only held in its memory.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  std::string stored;
  while (std::chrono::steady_clock::now() < deadline &&
         (stored = Shell("sqlite3 " + db + "/refsdata.udb 'SELECT NAME FROM CASHGROUPS WHERE SIFR=1'")) != "Terrace\n")
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stored, "Terrace\n");

  // The collection as a station reads it: the second read of the unchanged
  // collection is answered from the cache with the very same bytes.
  auto answers = [&](const std::string& prefix, int n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < until) {
      lines = cash.Lines(prefix);
      if (static_cast<int>(lines.size()) >= n) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  };
  const std::string getAll = "call ST01 RefGetCollection CASHGROUPS 0 CASH";
  cash.Command(getAll);
  cash.Command(getAll);
  auto got = answers("ANSWER RefGetCollection", 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_TRUE(Logged(dir, "have CASHGROUPS version " + std::to_string(version + 1)));
  EXPECT_TRUE(Logged(dir, "returns True"));
  // One item alone: argument 5 names it.
  cash.Command("call ST01 RefGetCollection CASHGROUPS 0 CASH 0 x 1");
  got = answers("ANSWER RefGetCollection", 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[2], got[0]);
  EXPECT_NE(got[2].find(" False False 0x"), std::string::npos) << got[2];
  // A write changes the collection: the next read is written afresh, at the
  // new data version.
  cash.Command("refwrite ST01 CASHGROUPS 1 Name=Garden");
  EXPECT_EQ(cash.WaitLine("REFWRITE CASHGROUPS 1 Name=Garden", kWaitMs), "REFWRITE CASHGROUPS 1 Name=Garden");
  cash.Command(getAll);
  got = answers("ANSWER RefGetCollection", 4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got[3], got[0]);
  EXPECT_NE(got[3].find(" " + std::to_string(version + 2) + " "), std::string::npos) << got[3];

  // A collection the server does not keep answers as an empty one of version
  // 70504, and stays known under that version.
  cash.Command("call ST01 RefGetCollection NOSUCH 0 CASH");
  got = answers("ANSWER RefGetCollection", 5);
  ASSERT_EQ(got.size(), 5u);
  const std::string missing = got[4];
  EXPECT_NE(missing.find(" 70504 "), std::string::npos) << missing;
  cash.Command("call ST01 refGetCollectionsVersionList NOSUCH");
  EXPECT_EQ(cash.WaitLine("ANSWER refGetCollectionsVersionList", kWaitMs),
            "ANSWER refGetCollectionsVersionList NOSUCH=70504");
  // Too few arguments are refused before anything is read.
  cash.Command("call ST01 RefLockRecord CASHGROUPS 1");
  EXPECT_FALSE(cash.WaitLine("FAILED RefLockRecord", kWaitMs).empty());

  // A station that goes away leaves no lock behind: the kernel's event of
  // the gone station releases its locks, and the station waiting for the
  // item gets it.
  {
    test::TPeerProcess other(dir, "CASH2", kKey, {"--peer", "ST01=127.0.0.1:" + std::to_string(own)});
    ASSERT_GT(other.Port, 0);
    other.Command("call ST01 RefLockRecord CASHGROUPS 1 CASH2");
    const std::string taken = other.WaitLine("ANSWER RefLockRecord", kWaitMs);
    EXPECT_EQ(taken.rfind("ANSWER RefLockRecord True ", 0), 0u) << taken;
    cash.Command("call ST01 RefLockRecord CASHGROUPS 1 CASH");
    const std::string refused = cash.WaitLine("ANSWER RefLockRecord", kWaitMs);
    EXPECT_EQ(refused.rfind("ANSWER RefLockRecord False ", 0), 0u) << refused;
    cash.Command("call ST01 RefLockRecord CASHGROUPS 1 CASH 0 20000");
    other.Stop();
  }
  EXPECT_FALSE(cash.WaitLine("ANSWER RefLockRecord True", kWaitMs).empty());

  ASSERT_EQ(kill(program.Pid, SIGTERM), 0);
  EXPECT_EQ(program.WaitExit(kWaitMs), 0) << test::ReadFile(dir.File("err.log"));
}

}  // namespace refsync_e2e
}  // namespace
}  // namespace qv
