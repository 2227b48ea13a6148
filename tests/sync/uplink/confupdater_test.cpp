// The replication source of the uplink: the address worked out in turn
// through "VarRecHTTPPort" and the connection's peer port, one update at a
// time, and the reserve taking the uplink's place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "sync/uplink/confupdater.h"
#include "sync/uplink/reserveswitch.h"

namespace qv {
namespace {
namespace confupdater {

// The download configuration as far as the updater reaches it.
class TProcessor : public TCountedIntf<IDBSyncDownloadConf> {
 public:
  std::string GetSourceURL() override { return {}; }
  // Of the text getters only this one answers something: GetSourceURL stays empty, so a URL the
  // tests see can come only from the updater's own work.
  std::string GetConfiguredSourceURL() override { return "<AUTOUPLINK>"; }
  platform::TSecret GetLoginInfo() override { return {}; }
  void SetReqInterval(int32_t) override {}
  int32_t GetReqInterval() override { return 0; }
  int32_t GetReqStartLoadBackupMultiplier() override { return 0; }
  std::string GetInputPath() override { return {}; }
  std::string GetServerName() override { return {}; }
  std::string GetStationName() override { return {}; }
  int32_t GetReqJournalCountCorrection() override { return 0; }
  bool GetUseOldSSL23() override { return false; }
  const std::vector<std::string>* GetCustomHeaders() override { return nullptr; }
  // Keeps each address in the order it was handed over. An update that found no address must not
  // arrive here, or an empty string would show up in Urls.
  void UpdateConfig(const TIntfPtr<IDBSyncExtConf>& update) override { Urls.push_back(update->GetSourceURL()); }
  void AddUpdateProcessor(const TIntfPtr<IDBSyncConfigUpdateProcessor>&) override {}
  void ClearUpdateProcessors() override {}
  std::vector<std::string> Urls;
};

// Records the calls the updater makes through its environment, in order, and gives settable
// answers. The lambdas of Env hold this, so the fake has to outlive the updater; the tests declare
// it first for that reason.
struct TFakeUplink {
  std::vector<std::string> Calls;
  // A usable answer holds exactly one port. The case with {1, 2} ends with no address instead of
  // taking the first value.
  std::vector<int64_t> PortAnswer{8443};
  bool PortFails = false;
  bool PeerKnown = true;
  TConfUpdaterEnv Env() {
    TConfUpdaterEnv env;
    env.Ping = [this](const std::string& s) {
      Calls.push_back("ping " + s);
      return true;
    };
    // Fills ip and port even when it returns false, so an updater that ignored the result would
    // build a URL and break the "no peer address" case.
    env.PeerAddress = [this](const std::string& s, std::string& ip, uint16_t& port) {
      Calls.push_back("peer " + s);
      ip = "10.1.2.3";
      port = 7771;
      return PeerKnown;
    };
    // The call is logged before the throw, so a failed attempt still shows in Calls.
    env.HttpPort = [this](const std::string& s, int timeout) {
      Calls.push_back("VarRecHTTPPort " + s + " " + std::to_string(timeout));
      if (PortFails) throw Exception("no answer");
      return PortAnswer;
    };
    // Runs the work inline on the calling thread: when DBSyncDownloadStateChanged returns, the
    // update is finished and SourceURL can be checked without waiting.
    env.RunInTaskThread = [this](const std::string& name, const std::function<void()>& work) {
      Calls.push_back("task " + name);
      work();
    };
    return env;
  }
};

TEST(ConfUpdater, AttemptsAlternateBetweenThePortCallAndThePeerPort) {
  struct {
    const char* name;
    std::vector<int64_t> port;
    bool portFails, peerKnown;
    std::string first, second;  // the URLs of two updates
  } cases[] = {
      {"both ways answer", {8443}, false, true, "https://10.1.2.3:8443/qv7api/v1/dbsyncSrv",
       "https://10.1.2.3:7771/qv7api/v1/dbsyncSrv"},
      {"the port call fails: the peer port", {}, true, true, "https://10.1.2.3:7771/qv7api/v1/dbsyncSrv",
       "https://10.1.2.3:7771/qv7api/v1/dbsyncSrv"},
      {"two values answered", {1, 2}, false, true, "", "https://10.1.2.3:7771/qv7api/v1/dbsyncSrv"},
      {"no peer address", {8443}, false, false, "", ""},
  };
  for (const auto& c : cases) {
    TFakeUplink uplink;
    uplink.PortAnswer = c.port;
    uplink.PortFails = c.portFails;
    uplink.PeerKnown = c.peerKnown;
    TConfUpdater updater("CASH", "dbsyncSrv", uplink.Env());
    TIntfPtr<TProcessor> processor(new TProcessor);
    updater.DBSyncDownloadStateChanged("downloader", processor, 1);
    EXPECT_EQ(updater.SourceURL(), c.first) << c.name;
    // The same updater is used again, because the alternation lives in its state: this second
    // attempt takes 7771 even where the port call would answer 8443.
    updater.DBSyncDownloadStateChanged("downloader", processor, 1);
    EXPECT_EQ(updater.SourceURL(), c.second) << c.name;
    // Only non-empty results are expected at the processor. For "two values answered" that is one
    // URL from two updates, for "no peer address" none.
    std::vector<std::string> urls;
    for (const auto& u : {c.first, c.second})
      if (!u.empty()) urls.push_back(u);
    EXPECT_EQ(processor->Urls, urls) << c.name;
    ASSERT_FALSE(uplink.Calls.empty());
    EXPECT_EQ(uplink.Calls[0], "task TConfUpdater.IntUpdateConfig");
    EXPECT_EQ(uplink.Calls[1], "VarRecHTTPPort CASH 300000") << c.name;
  }
}

TEST(ConfUpdater, OnlyFlagBitZeroStartsAnUpdateAndTheReserveTakesOver) {
  TFakeUplink uplink;
  TConfUpdater updater("CASH", "dbsyncSrv", uplink.Env());
  TIntfPtr<TProcessor> processor(new TProcessor);
  // State 2 is binary 10, bit zero clear, so not even the task is started. State 3 further down is
  // binary 11 and does start one.
  updater.DBSyncDownloadStateChanged("downloader", processor, 2);
  EXPECT_TRUE(uplink.Calls.empty());
  TSysNotification::Notify(nkReplication, kSwitchToReserveNotification, "RESERVE");
  EXPECT_EQ(updater.UplinkServer(), "RESERVE");
  updater.DBSyncDownloadStateChanged("downloader", processor, 3);
  // Entry 0 is the task itself, entry 1 the port call. It names RESERVE, so the server name is
  // read when an update runs, not fixed at construction.
  EXPECT_EQ(uplink.Calls.at(1), "VarRecHTTPPort RESERVE 300000");
}

TEST(ConfUpdater, AFailureIsReportedAndTheNextUpdateRuns) {
  ResetErrorsForTest();
  TFakeUplink uplink;
  TConfUpdaterEnv env = uplink.Env();
  int runs = 0;
  // Replaces the fake's runner and never calls the work: the first run throws, later ones are
  // merely counted.
  env.RunInTaskThread = [&](const std::string&, const std::function<void()>&) {
    if (++runs == 1) throw Exception("task thread gone");
  };
  TConfUpdater updater("CASH", "dbsyncSrv", env);
  TIntfPtr<TProcessor> processor(new TProcessor);
  EXPECT_NO_THROW(updater.DBSyncDownloadStateChanged("downloader", processor, 1));
  EXPECT_EQ(LastError(), 4196);
  EXPECT_NE(LastErrorMessage().find("TConfUpdater.DBSyncDownloadStateChanged downloader exception"), std::string::npos)
      << LastErrorMessage();
  updater.DBSyncDownloadStateChanged("downloader", processor, 1);
  // A second run proves that the failed one did not leave the updater marked as busy, which would
  // hold back every later update.
  EXPECT_EQ(runs, 2);
  ResetErrorsForTest();
}

}  // namespace confupdater
}  // namespace
}  // namespace qv
