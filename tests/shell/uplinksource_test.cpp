// The replication source found on a real cash server (the test peer) over
// the network kernel: odd updates ask the server for its HTTP port, even
// ones take the port of the kernel's own connection to it; a refused
// hand-over is reported and the next update still runs.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/errors/errors.h"
#include "base/text/varrecut.h"
#include "kernel/kestrix.h"
#include "shell/peer_process.h"
#include "shell/replstart.h"
#include "shell_test_util.h"
#include "sync/refsync/peeraddr.h"
#include "sync/uplink/confupdater.h"

namespace qv {
namespace {
namespace uplinksource {

using test::TPeerProcess;
using test::TTempDir;

const std::string kKey = "uplink-source-installation-key-0123";

// The download configuration as far as the updater reaches it; it refuses
// the first source when told to, as a configuration that cannot take it.
class TProcessor : public TCountedIntf<IDBSyncDownloadConf> {
 public:
  std::string GetSourceURL() override { return {}; }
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
  void UpdateConfig(const TIntfPtr<IDBSyncExtConf>& update) override {
    if (RefuseNext) {
      RefuseNext = false;
      throw Exception("source refused: " + update->GetSourceURL());
    }
    Urls.push_back(update->GetSourceURL());
  }
  void AddUpdateProcessor(const TIntfPtr<IDBSyncConfigUpdateProcessor>&) override {}
  void ClearUpdateProcessors() override {}
  std::vector<std::string> Urls;
  bool RefuseNext = false;
};

// The updater's reach of the kernel: the station's real kernel node; the
// work runs on a thread of its own, as in the task thread.
TConfUpdaterEnv KernelEnv(std::vector<std::string>& tasks) {
  TConfUpdaterEnv env = KernelReplicationSourceEnv();
  env.RunInTaskThread = [&tasks](const std::string& name, const std::function<void()>& work) {
    tasks.push_back(name);
    std::exception_ptr failure;
    std::thread t([&] {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    t.join();
    if (failure) std::rethrow_exception(failure);
  };
  return env;
}

class UplinkSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetErrorsForTest(); }
  void TearDown() override {
    kestrix::RPCFinalize();
    if (Peer) Peer->Stop();
    ResetErrorsForTest();
  }
  // The cash server CASH (the test peer with the switches given) and the
  // station ST01 that reaches it.
  TPeerProcess& Start(std::vector<std::string> peerSwitches) {
    Peer.emplace(Dir, "CASH", kKey, std::move(peerSwitches));
    EXPECT_GT(Peer->Port, 0);
    kestrix::TKestrixOptions own;
    own.Name = "ST01";
    own.Key = kKey;
    own.Peers["CASH"] = "127.0.0.1:" + std::to_string(Peer->Port);
    EXPECT_TRUE(kestrix::RPCInitWithOptions(own));
    return *Peer;
  }
  std::string Url(int port) { return "https://127.0.0.1:" + std::to_string(port) + "/qv7api/v1/dbsyncSrv"; }

  TTempDir Dir;
  std::optional<TPeerProcess> Peer;
  std::vector<std::string> Tasks;
};

TEST_F(UplinkSourceTest, UpdatesAlternateBetweenTheServersHttpPortAndTheConnectionsPort) {
  struct Case {
    const char* name;
    std::vector<std::string> peer;
    bool portAnswered;  // odd updates take the port the server answers
    int portCalls;      // "VarRecHTTPPort" calls the server serves in four updates
  } cases[] = {
      {"the server answers its port", {"--http-port", "8443"}, true, 2},
      {"the server refuses the call", {"--http-port", "8443", "--fail", "VarRecHTTPPort=4114"}, false, 2},
      {"the server does not serve the call", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TPeerProcess& peer = Start(c.peer);
    TConfUpdater updater("CASH", "dbsyncSrv", KernelEnv(Tasks));
    TIntfPtr<TProcessor> processor(new TProcessor);
    const std::string odd = c.portAnswered ? Url(8443) : Url(peer.Port);
    std::vector<std::string> want;
    for (int i = 0; i < 4; ++i) {
      updater.DBSyncDownloadStateChanged("downloader", processor, 1);
      want.push_back(i % 2 == 0 ? odd : Url(peer.Port));
      EXPECT_EQ(updater.SourceURL(), want.back()) << "update " << i + 1;
    }
    EXPECT_EQ(processor->Urls, want);
    EXPECT_EQ(Tasks, std::vector<std::string>(4, "TConfUpdater.IntUpdateConfig"));
    // The peer prints a call before it answers; its output may still be on the way.
    for (int i = 0; i < 500 && peer.CountLines("CALL VarRecHTTPPort") < c.portCalls; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(peer.CountLines("CALL VarRecHTTPPort"), c.portCalls);
    EXPECT_EQ(LastError(), 0) << LastErrorMessage();
    TearDown();
    Tasks.clear();
  }
}

TEST_F(UplinkSourceTest, WithoutAConnectionNoSourceIsHandedOn) {
  TPeerProcess& peer = Start({"--http-port", "8443"});
  peer.Stop();
  TConfUpdater updater("CASH", "dbsyncSrv", KernelEnv(Tasks));
  TIntfPtr<TProcessor> processor(new TProcessor);
  for (int i = 0; i < 2; ++i) {
    updater.DBSyncDownloadStateChanged("downloader", processor, 1);
    EXPECT_EQ(updater.SourceURL(), "") << "update " << i + 1;
  }
  EXPECT_TRUE(processor->Urls.empty());
}

TEST_F(UplinkSourceTest, ARefusedSourceIsReportedAs4196AndTheNextUpdateRuns) {
  TPeerProcess& peer = Start({"--http-port", "8443"});
  TConfUpdater updater("CASH", "dbsyncSrv", KernelEnv(Tasks));
  TIntfPtr<TProcessor> processor(new TProcessor);
  processor->RefuseNext = true;
  EXPECT_NO_THROW(updater.DBSyncDownloadStateChanged("downloader", processor, 1));
  EXPECT_EQ(LastError(), 4196);
  const std::string message = LastErrorMessage();
  EXPECT_NE(message.find("TConfUpdater.DBSyncDownloadStateChanged downloader exception "), std::string::npos) << message;
  EXPECT_NE(message.find("(source refused: " + Url(8443) + ")"), std::string::npos) << message;
  // The failed attempt counts: the next one takes the connection's port.
  updater.DBSyncDownloadStateChanged("downloader", processor, 1);
  EXPECT_EQ(processor->Urls, std::vector<std::string>{Url(peer.Port)});
}

}  // namespace uplinksource
}  // namespace
}  // namespace qv
