// The start/stop manager of replication: the program-wide instance, the
// start refusals, the stop actions on the downloader's and the applier's
// signals, the reload of all aliases and the questions about an alias, with
// recording stand-ins for the downloader and the applier.
#include "sync/dbsync/dbsyncstartstop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "base/errors/errors.h"
#include "base/io/inifile.h"
#include "base/object/assertion.h"
#include "base/object/intfobj.h"
#include "db/sqlite/script_database.h"
#include "db/sqlite/sqliteengine.h"
#include "dbsync_fixture.h"
#include "sync/dbsync/dbsyncconf.h"

namespace qv {
namespace {

using dbsynctest::TPrivateFolder;

std::vector<int32_t>& ReportedCodes() {
  static std::vector<int32_t> codes;
  return codes;
}

class TFakeDownloader : public TInterfacedObject, public IDBSyncDownloader {
 public:
  explicit TFakeDownloader(std::string alias) : Alias(std::move(alias)) {}
  void AddOnDownloadStop(const TIntfPtr<IDBSyncOnDownloadStop>&) override { ++Listeners; }
  void DownloadBeforeUpdating(int64_t, uint32_t flags, bool&) override {
    Flags = flags;
    if (Failures > 0) {
      --Failures;
      throw ENoConnection("no route to the service");
    }
  }
  void SetRequestedBackup(int64_t n) override { Requested.push_back(n); }
  void SetRemoteEnd(int64_t n) override {
    RemoteEnds.push_back(n);
    if (OnRemoteEnd) OnRemoteEnd();
  }
  void ResetRemoteEnd(int64_t n) override { Reset.push_back(n); }
  void StartThreads() override { ++Started; }
  void StopAll() override { ++Stopped; }
  std::string GetAlias() override { return Alias; }
  void WakeUp() override {}
  bool WaitSingleIteration(int32_t) override { return true; }

  std::string Alias;
  int Failures = 0;
  uint32_t Flags = 0;
  int Listeners = 0, Started = 0, Stopped = 0;
  std::vector<int64_t> Requested, Reset, RemoteEnds;
  std::function<void()> OnRemoteEnd;  // the downloader's report that follows
};

class TFakeApplier : public TInterfacedObject, public IDBSyncApplier {
 public:
  explicit TFakeApplier(std::string alias) : Alias(std::move(alias)) {}
  void Start(const IReloadForTransactionPtr&, bool withThread) override { Threads += withThread ? 1 : 0; }
  void Stop() override { ++Stopped; }
  bool UpdateBeforeLoading(uint8_t, bool, int64_t, bool, const IDBSyncApplierProgressPtr&, bool) override {
    if (Failures > 0) {
      --Failures;
      throw ENoConnection("no database file and no backup");
    }
    return true;
  }
  void ProcessJournal() override {}
  void ReloadBackup(const std::vector<int32_t>& collections, int64_t version, bool sameLineage,
                    int64_t& newVersion) override {
    Reloads.push_back(version);
    SameLineage.push_back(sameLineage);
    Collections = collections;
    newVersion = 40;
  }
  int64_t GetVersion() override { return 0; }
  std::string GetAlias() override { return Alias; }
  TIntfPtr<ISQLiteBackupManager> GetBackupManager() override { return nullptr; }

  std::string Alias;
  int Failures = 0, Threads = 0, Stopped = 0;
  std::vector<int64_t> Reloads;
  std::vector<bool> SameLineage;
  std::vector<int32_t> Collections;
};

class TNeedRestart : public TCountedIntf<ISysNotificationListener> {
 public:
  void OnNotify(uint8_t kind, const std::string& key, const std::string& text, IInterface*) override {
    if (kind == nkNamed && key == "qv.refs.need.restart") Seen.push_back(text);
  }
  std::string GetName() override { return "TNeedRestart"; }
  std::vector<std::string> Seen;
};

class StartStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ReportedCodes().clear();
    SetErrorObserver([](tNewErrorInfo& rec, bool&, void*, TOpenArray) { ReportedCodes().push_back(rec.Code); });
    Listener = TIntfPtr<TNeedRestart>(new TNeedRestart);
    Slot = TSysNotification::AddListener(ISysNotificationListenerPtr(Listener.Get()));
  }
  void TearDown() override {
    TDBSyncStartStopManager::Done();
    TSysNotification::RemoveListener(Slot);
    SetErrorObserver(nullptr);
  }
  TIntfPtr<IDBSyncConf> Conf(const std::string& lines) {
    return ReadDBSyncConf(Work.Path, TIniFile::FromText("[DBSync]\nInputPath=" + Work.File("in/") + "\n" + lines),
                          dbsInput, true, platform::TSecret(), "CASH", "ST01");
  }
  void Init(const std::string& lines, int32_t backupWaitMs = 10, int32_t switchWaitMs = 60000) {
    TDBSyncStartStopTimes times;
    times.ServerWaitMs = 10;
    times.BackupWaitMs = backupWaitMs;
    times.SwitchWaitMs = switchWaitMs;
    TDBSyncStartStopManager::Init(Conf(lines), times);
    Manager = dynamic_cast<TIntDBSyncStartStopManager*>(TDBSyncStartStopManager::GetManager().Get());
    ASSERT_NE(Manager, nullptr);
  }
  int Count(int32_t code) { return static_cast<int>(std::count(ReportedCodes().begin(), ReportedCodes().end(), code)); }
  static int32_t CodeOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const ProcessErrorException& e) {
      return e.ErrorCode;
    }
    return 0;
  }

  TPrivateFolder Work;
  TIntfPtr<TNeedRestart> Listener;
  int Slot = -1;
  TIntDBSyncStartStopManager* Manager = nullptr;
};

TEST_F(StartStopTest, TheManagerIsMadeOnceAndAskedOnlyAfterwards) {
  try {
    TDBSyncStartStopManager::GetManager();
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("TDBSyncStartStopManager not initialized"), std::string::npos) << e.what();
  }
  Init("");
  try {
    TDBSyncStartStopManager::Init(Conf(""));
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("TDBSyncStartStopManager repeated Init"), std::string::npos) << e.what();
  }
}

// The stop action by the configuration: each tells "qv.refs.need.restart",
// logs its code; the restart is asked once per run, however often the
// applier says it is ready.
TEST_F(StartStopTest, EachStopActionLogsItsCodeAndRestartsAtMostOnce) {
  struct {
    const char* action;
    int32_t code;
    int restarts;
    int reloads;  // ReloadBackup calls of the ready alias
  } cases[] = {
      {"Nothing", 4186, 0, 0},
      {"RestartApp", 4185, 1, 0},
      {"ReloadReferences", 4162, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    ReportedCodes().clear();
    Listener->Seen.clear();
    Init(std::string("StopSyncAction=") + c.action + "\n");
    int restarts = 0;
    Manager->SetRestartRequest([&restarts] { ++restarts; });
    Manager->SetReloadList([] { return std::vector<int32_t>{10, 13}; });
    TIntfPtr<TFakeApplier> applier(new TFakeApplier("qv7"));
    TIntfPtr<TFakeDownloader> downloader(new TFakeDownloader("qv7"));
    Manager->AddApplier(IDBSyncApplierPtr(applier.Get()));
    Manager->AddDownloader(TIntfPtr<IDBSyncDownloader>(downloader.Get()));
    for (int i = 0; i < 2; ++i) {
      // The downloader has the new backup: the alias is ready for its reload.
      Manager->DownloadStateChanged("qv7", dlsRemoteEndKnown | dlsRemoteEndReached);
      Manager->JournalsStuck("qv7", 40);
    }
    EXPECT_EQ(Count(c.code), 4);
    EXPECT_EQ(Listener->Seen, std::vector<std::string>(4, "1"));
    EXPECT_EQ(restarts, c.restarts);
    EXPECT_EQ(static_cast<int>(applier->Reloads.size()), c.reloads);
    if (c.reloads) {
      EXPECT_EQ(applier->Collections, (std::vector<int32_t>{10, 13}));
      EXPECT_EQ(downloader->Reset, (std::vector<int64_t>{40, 40}));
    }
    TDBSyncStartStopManager::Done();
    EXPECT_EQ(downloader->Stopped, 1);
    EXPECT_EQ(applier->Stopped, 1);
  }
}

TEST_F(StartStopTest, NoActionWhileAnAliasStillWaitsForItsBackup) {
  Init("StopSyncAction=Nothing\n");
  TIntfPtr<TFakeDownloader> main(new TFakeDownloader("qv7")), local(new TFakeDownloader("local_db"));
  Manager->AddDownloader(TIntfPtr<IDBSyncDownloader>(main.Get()));
  Manager->AddDownloader(TIntfPtr<IDBSyncDownloader>(local.Get()));
  Manager->DownloadStateChanged("local_db", dlsRemoteEndKnown);  // behind, backup not yet here
  EXPECT_EQ(Count(4186), 0);
  EXPECT_FALSE(Manager->AliasIsSettled("local_db"));
  EXPECT_TRUE(Manager->AliasIsSettled("qv7"));
  Manager->DownloadStateChanged("local_db", dlsRemoteEndKnown | dlsRemoteEndReached);
  EXPECT_EQ(Count(4186), 1);
  EXPECT_EQ(CodeOf([&] { Manager->AliasIsSettled("other"); }), 4160);
}

// The reload tells the applier whether the backup comes from the database's
// own lineage: only after the service's database changed may a backup that
// does not pass the database's version replace it.
TEST_F(StartStopTest, OnlyABaseSwitchLetsTheReloadTakeABackupBehindTheDatabase) {
  Init("StopSyncAction=ReloadReferences\n");
  TIntfPtr<TFakeApplier> applier(new TFakeApplier("qv7"));
  TIntfPtr<TFakeDownloader> downloader(new TFakeDownloader("qv7"));
  Manager->AddApplier(IDBSyncApplierPtr(applier.Get()));
  Manager->AddDownloader(TIntfPtr<IDBSyncDownloader>(downloader.Get()));
  Manager->DownloadStateChanged("qv7", dlsRemoteEndKnown | dlsRemoteEndReached);
  Manager->DownloadStateChanged("qv7", dlsBaseSwitched | dlsRemoteEndReached);
  EXPECT_EQ(applier->SameLineage, (std::vector<bool>{true, false}));
}

// A journal the applier gave up asks the alias's downloader for a backup at
// or after it; other aliases change nothing.
TEST_F(StartStopTest, AJournalErrorRequestsABackupFromThatJournalOn) {
  Init("");
  TIntfPtr<TFakeDownloader> downloader(new TFakeDownloader("qv7"));
  Manager->AddDownloader(TIntfPtr<IDBSyncDownloader>(downloader.Get()));
  Manager->JournalGivenUp("qv7", 57);
  Manager->JournalGivenUp("local_db", 58);
  EXPECT_EQ(downloader->Requested, std::vector<int64_t>{57});
  EXPECT_EQ(Manager->GetBackupForTransaction("qv7", 60), 60);
  EXPECT_EQ(downloader->Requested, (std::vector<int64_t>{57, 60}));
  EXPECT_EQ(CodeOf([&] { Manager->GetBackupForTransaction("local_db", 3); }), 4161);
}

// Without the server and not allowed to wait the start stops with 2042
// naming its step; allowed to wait, it tries again until the server answers.
TEST_F(StartStopTest, TheInitialUpdatesWaitForTheServerOnlyWhereAllowed) {
  Init("ReqSourceURL=https://127.0.0.1:9/dbsync\n");
  TIntfPtr<IDBSyncConf> conf = Conf("ReqSourceURL=https://127.0.0.1:9/dbsync\n");
  TIntfPtr<TFakeApplier> applier(new TFakeApplier("qv7"));
  applier->Failures = 1;
  try {
    TDBSyncStartStopManager::StartApplierInitialUpdate(Conf("ReqSourceURL=\n"), IDBSyncApplierPtr(applier.Get()), -1, false, 2,
                                                       true, false);
    ADD_FAILURE() << "no refusal";
  } catch (const ProcessErrorException& e) {
    EXPECT_EQ(e.ErrorCode, 2042);
    EXPECT_NE(std::string(e.what()).find("(StartApplierInitialUpdate) without connection with server UNDEFINED"),
              std::string::npos)
        << e.what();
  }
  applier->Failures = 3;
  TDBSyncStartStopManager::StartApplierInitialUpdate(conf, IDBSyncApplierPtr(applier.Get()), -1, true, 2, true,
                                                     false);
  EXPECT_EQ(Manager->Appliers().size(), 1u);

  TIntfPtr<TFakeDownloader> downloader(new TFakeDownloader("qv7"));
  bool reload = false;
  downloader->Failures = 1;
  EXPECT_EQ(CodeOf([&] {
              TDBSyncStartStopManager::StartDownloaderInitialUpdate(conf, TIntfPtr<IDBSyncDownloader>(downloader.Get()),
                                                                    0, false, reload, -1, "refsdata.udb", 0, 770200000);
            }),
            2042);
  // A local database lets the start go on without the server; one that
  // needs a newer program stops it with 732.
  downloader->Failures = 1;
  TDBSyncStartStopManager::StartDownloaderInitialUpdate(conf, TIntfPtr<IDBSyncDownloader>(downloader.Get()), 0, false,
                                                        reload, 12, "refsdata.udb", 0, 770200000);
  EXPECT_EQ(downloader->Started, 1);
  EXPECT_EQ(downloader->Listeners, 1);
  EXPECT_EQ(downloader->Flags, static_cast<uint32_t>(dbuBackupReplaceAllowed));
  downloader->Failures = 1;
  EXPECT_EQ(CodeOf([&] {
              TDBSyncStartStopManager::StartDownloaderInitialUpdate(conf, TIntfPtr<IDBSyncDownloader>(downloader.Get()),
                                                                    0, false, reload, 12, "refsdata.udb", 780000000,
                                                                    770200000);
            }),
            732);
  downloader->Failures = 2;
  TDBSyncStartStopManager::StartDownloaderInitialUpdate(conf, TIntfPtr<IDBSyncDownloader>(downloader.Get()), 0, true,
                                                        reload, -1, "refsdata.udb", 0, 770200000);
  EXPECT_EQ(downloader->Started, 2);
}

// A reload waiting for an alias's backup (every few seconds, as long as it
// takes) ends at the manager's stop: the waiting thread returns by itself,
// nothing is reloaded and no restart is asked.
TEST_F(StartStopTest, AStopEndsAReloadThatWaitsForABackup) {
  Init("StopSyncAction=ReloadReferences\n", /*backupWaitMs=*/600000);
  int restarts = 0;
  Manager->SetRestartRequest([&restarts] { ++restarts; });
  TIntfPtr<TFakeApplier> applier(new TFakeApplier("qv7"));
  TIntfPtr<TFakeDownloader> downloader(new TFakeDownloader("qv7"));
  Manager->AddApplier(IDBSyncApplierPtr(applier.Get()));
  Manager->AddDownloader(TIntfPtr<IDBSyncDownloader>(downloader.Get()));
  Manager->DownloadStateChanged("qv7", dlsRemoteEndKnown);  // the backup is not here yet
  std::future<std::string> reload = std::async(std::launch::async, [this] {
    try {
      Manager->ReloadAll();
      return std::string("returned");
    } catch (const std::exception& e) {
      return std::string("raised: ") + e.what();
    }
  });
  while (!Manager->Reloading() && reload.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Manager->StopAll();
  // Generous bound: only a reload that ignores the stop hits it.
  ASSERT_EQ(reload.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(reload.get(), "returned");
  EXPECT_FALSE(Manager->Reloading());
  EXPECT_TRUE(applier->Reloads.empty());
  EXPECT_EQ(restarts, 0);
  EXPECT_EQ(applier->Stopped, 1);
  // A stopped manager starts no reload and no stop action.
  Manager->DownloadStateChanged("qv7", dlsRemoteEndKnown | dlsRemoteEndReached);
  Manager->ReloadAll();
  EXPECT_TRUE(applier->Reloads.empty());
  EXPECT_EQ(Count(4162), 0);
}

// Switching a database away: the alias's downloader hears the file's own
// version as the service's end, the stop action runs on its report, then
// the alias is closed and its file deleted; later reports start no action.
// An alias without a downloader keeps its file; a stop ends the wait.
TEST_F(StartStopTest, ASwitchWaitsForTheStopActionThenDropsTheFile) {
  enum TOnRemoteEnd { kNothing, kReport, kStop };
  struct {
    const char* name;
    bool downloader;
    TOnRemoteEnd then;  // what follows the downloader being told its end
    bool fileKept;
    int notices;        // 4186 of the stop action
  } cases[] = {
      {"the report runs the stop action", true, kReport, false, 1},
      {"no downloader: nothing to switch to", false, kNothing, true, 0},
      {"a stop ends the wait", true, kStop, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportedCodes().clear();
    Init("StopSyncAction=Nothing\n", 10, /*switchWaitMs=*/600000);
    const std::string file = Work.File(std::string("switch-") + std::to_string(&c - cases) + ".sqlite");
    test::MakeDatabase(file, test::ReferenceSchemaScript() +
                                 "INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC, DATAVERSION, "
                                 "TRANSACTIONGUID) VALUES ('refsdata.udb', 770200000, 0, 0, 37, '{A}');\n");
    TqvdbSQLiteCMN engine;
    openNamedDataBase(&engine, file, platform::TSecret(), "qv7");
    TIntfPtr<TFakeDownloader> downloader(new TFakeDownloader("qv7"));
    if (c.downloader) Manager->AddDownloader(TIntfPtr<IDBSyncDownloader>(downloader.Get()));
    if (c.then == kReport)
      downloader->OnRemoteEnd = [this] { Manager->DownloadStateChanged("qv7", dlsRemoteEndKnown | dlsRemoteEndReached); };
    if (c.then == kStop) downloader->OnRemoteEnd = [this] { Manager->StopAll(); };
    Manager->SwitchDatabase(&engine, "qv7", "refsdata.udb", file);
    EXPECT_EQ(std::filesystem::exists(file), c.fileKept);
    EXPECT_EQ(downloader->RemoteEnds, c.downloader ? std::vector<int64_t>{37} : std::vector<int64_t>{});
    EXPECT_EQ(Count(4186), c.notices);
    if (c.then == kReport) {
      Manager->DownloadStateChanged("qv7", dlsRemoteEndKnown | dlsRemoteEndReached);
      EXPECT_EQ(Count(4186), c.notices);
    }
    closeNamedDataBase(&engine, "qv7");
    TDBSyncStartStopManager::Done();
  }
}

}  // namespace
}  // namespace qv
