// The downloader against the replication service (nginx): the start's
// journal-or-backup decision, the lineage check and the two threads.
#include "sync/dbsync/dbsyncdownloader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <vector>

#include "base/errors/errors.h"
#include "base/errors/faultis32.h"
#include "base/object/intfobj.h"
#include "base/text/checksum.h"
#include "davserver.h"
#include "dbsync_fixture.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsyncstorages.h"

namespace qv {
namespace {

using dbsynctest::ReadAll;
using dbsynctest::TDavServer;
using dbsynctest::TPrivateFolder;

std::string JournalAt(const std::string& alias, int64_t n) {
  return alias + "/Journal/" + TJournalDirectoryTools::SubDirName(n) + "/" + FormatText("%.19lld.dat", static_cast<long long>(n));
}

TEST(DownloaderChoice, BackupWhenItCostsLessThanTheJournals) {
  // Defaults: every missing journal counts as 20480 bytes besides its own.
  struct {
    bool broken;
    int64_t backup, backupSize, local, journalBytes;
    int32_t multiplier;
    bool noneStored;
    const char* reasonStart;  // "" for the journals
  } cases[] = {
      {true, 10, 1 << 30, 5, 0, 100, false, "broken journal sequence"},
      {false, 110, 200000, 100, 1000, 100, false, "remote backup version 110 > local 100"},  // 205800 > 200000
      {false, 110, 210000, 100, 1000, 100, false, ""},
      {false, 110, 210000, 100, 1000, 50, false, "remote backup version 110"},  // the backup counts half
      {false, 100, 1, 100, 0, 100, false, ""},                                  // nothing to gain
      {false, 100, 1, 100, 0, 100, true, "no backups in storages"},
  };
  for (const auto& c : cases) {
    TDBSyncDownloadChoice choice;
    choice.BrokenSequence = c.broken;
    choice.RemoteBackup = c.backup;
    choice.RemoteBackupSize = c.backupSize;
    choice.LocalVersion = c.local;
    choice.JournalBytes = c.journalBytes;
    choice.BackupMultiplier = c.multiplier;
    choice.BackupNeededButNoneStored = c.noneStored;
    const std::string reason = DBSyncBackupReason(choice);
    SCOPED_TRACE(reason);
    if (*c.reasonStart == 0)
      EXPECT_EQ(reason, "");
    else
      EXPECT_EQ(reason.rfind(c.reasonStart, 0), 0u);
  }
}

TEST(DownloaderState, BackupIsNeededOnlyBehindAKnownEndOrAfterASwitch) {
  EXPECT_FALSE(DownloaderNeedsBackup(0));
  EXPECT_TRUE(DownloaderNeedsBackup(dlsRemoteEndKnown));
  EXPECT_FALSE(DownloaderNeedsBackup(dlsRemoteEndKnown | dlsRemoteEndReached));
  EXPECT_TRUE(DownloaderNeedsBackup(dlsBaseSwitched | dlsError));
}

class TStateLog : public TInterfacedObject, public IDBSyncOnDownloadStop {
 public:
  void DownloadStateChanged(const std::string&, uint8_t state) override {
    Last = state;
    Ored |= state;
  }
  std::atomic<int> Last{-1};
  std::atomic<int> Ored{0};  // every bit any state carried
};

// The coded errors and log lines processed (from any thread): code and
// severity.
struct TCodes {
  static TCodes& Get() {
    static TCodes codes;
    return codes;
  }
  void Start() {
    {
      std::lock_guard<std::mutex> l(Lock);
      Seen.clear();
    }
    SetErrorObserver([](tNewErrorInfo& rec, bool&, void*, TOpenArray) {
      TCodes& c = Get();
      std::lock_guard<std::mutex> l(c.Lock);
      c.Seen.emplace_back(rec.Code, rec.Severity);
    });
  }
  // How often code was processed; severity gets the last one's.
  int Count(int32_t code, int* severity = nullptr) {
    std::lock_guard<std::mutex> l(Lock);
    int n = 0;
    for (const auto& [c, s] : Seen)
      if (c == code) {
        ++n;
        if (severity) *severity = s;
      }
    return n;
  }
  std::mutex Lock;
  std::vector<std::pair<int32_t, int>> Seen;
};

class DownloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Server.AddUser("station1", "secret");
    getcwd(FOldDir, sizeof FOldDir);
  }
  void TearDown() override {
    SetErrorObserver(nullptr);
    if (Downloader) Downloader->StopAll();
    if (Conf) Conf->GetDownloadConf()->ClearUpdateProcessors();
    if (FOldDir[0]) chdir(FOldDir);
  }
  void Start() {
    ASSERT_TRUE(Server.Start()) << Server.Error;
    std::filesystem::copy_file(Server.CABundle(), Work.File("ca-bundle.crt"));
    ASSERT_EQ(chdir(Work.Path.c_str()), 0);
  }
  // The server's backup n of size bytes with its digest.
  void Backup(const std::string& alias, int64_t n, size_t size) {
    const std::string bytes(size, static_cast<char>('a' + n % 26));
    const std::string path = alias + "/Backups/" + TBackupDirectoryTools::BackupFileName(n);
    Server.Put(path, bytes);
    Server.SetDigest(path, "crc32c=" + std::to_string(CRC32C(bytes)));
  }
  void Journals(const std::string& alias, int64_t from, int64_t to, int64_t skip = -1) {
    for (int64_t n = from; n <= to; ++n)
      if (n != skip) Server.Put(JournalAt(alias, n), "journal " + std::to_string(n));
  }
  void Make(const std::string& alias, const std::string& url = "", const std::string& guid = "") {
    TDBSyncExplicitConf values;
    values.InputPath = Work.File("in/");
    values.SourceURL = url.empty() ? Server.Url() : url;
    values.LoginInfo = platform::TSecret("station1:secret");
    values.ReqInterval = 1;
    values.ReqStartLoadBackupMultiplier = 100;
    values.ReqJournalCountCorrection = 20480;
    Conf = CreateDBSyncConf(values);
    Storages = CreateDBSyncStorages(alias, *Conf);
    auto client = CreateWebDAVClient(*Conf->GetDownloadConf(), alias, nullptr);
    Downloader = CreateDBSyncDownloader(Conf->GetDownloadConf(), alias, Storages, client, guid);
  }

  TDavServer Server;
  TPrivateFolder Work;
  TIntfPtr<IDBSyncConf> Conf;
  TIntfPtr<IDBSyncStorages> Storages;
  TIntfPtr<IDBSyncDownloader> Downloader;
  char FOldDir[4096] = {};
};

TEST_F(DownloaderTest, StartTakesJournalsOrABackupByTheRemoteState) {
  // Journals cost 20480 bytes each besides their own.
  Backup("cheapjournals", 10, 200000);
  Journals("cheapjournals", 1, 12);
  Backup("cheapbackup", 10, 1000);
  Journals("cheapbackup", 1, 12);
  Backup("gap", 10, 200000);
  Journals("gap", 1, 12, 7);
  Backup("nodb", 10, 200000);
  Journals("nodb", 1, 12);
  Start();
  struct {
    const char* alias;
    int64_t dbVersion;
    bool reload;
    int64_t firstJournal, lastJournal;  // what the incoming journals hold afterwards (-1: none)
  } cases[] = {
      {"cheapjournals", 5, false, 6, 12},
      {"cheapbackup", 5, true, -1, -1},
      {"gap", 5, true, -1, -1},
      {"nodb", -1, true, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    Make(c.alias);
    bool reload = false;
    Downloader->DownloadBeforeUpdating(c.dbVersion, dbuRaiseErrors, reload);
    EXPECT_EQ(reload, c.reload);
    EXPECT_EQ(Storages->GetIncomingBackups()->FileExists(10), c.reload);
    auto journals = Storages->GetIncomingJournals()->GetFileList(0, 1000);
    if (c.firstJournal < 0) {
      EXPECT_TRUE(journals.empty());
    } else {
      ASSERT_EQ(journals.size(), static_cast<size_t>(c.lastJournal - c.firstJournal + 1));
      EXPECT_EQ(journals.front().Number, c.firstJournal);
      EXPECT_EQ(ReadAll(Storages->GetIncomingJournals()->GenerateExternalFileName(12)), "journal 12");
    }
    Downloader->StopAll();
    Conf->GetDownloadConf()->ClearUpdateProcessors();
    Downloader = nullptr;
  }
}

TEST_F(DownloaderTest, UnresolvedSourceFailsAfterTheLastAttempt) {
  Start();
  Make("main", "<AUTOUPLINK>");
  bool reload = false;
  try {
    Downloader->DownloadBeforeUpdating(5, 0, reload);
    FAIL() << "no failure";
  } catch (const ENoConnection& e) {
    EXPECT_EQ(e.Message(), "TDBSyncDownloader.DownloadBeforeUpdating main: ReqSourceURL resolving failed.");
  }
}

TEST_F(DownloaderTest, NewLineageOnTheServerClearsTheStorages) {
  Server.Put("main/guid.txt", "{new}");
  Backup("main", 10, 100);
  Journals("main", 1, 2);
  Start();
  Make("main", "", "{old}");
  Work.Write("in/main/Journal/" + TJournalDirectoryTools::SubDirName(3) + "/0000000000000000003.dat", "stale");
  ASSERT_TRUE(Storages->GetIncomingJournals()->FileExists(3));
  bool reload = false;
  Downloader->DownloadBeforeUpdating(20, dbuRaiseErrors, reload);
  EXPECT_FALSE(Storages->GetIncomingJournals()->FileExists(3));
  EXPECT_EQ(ReadAll(Work.File("in/main/guid.txt")), "{new}");
}

TEST_F(DownloaderTest, ThreadsFetchNewJournalsAndStopOnRequest) {
  Backup("main", 10, 200000);
  Journals("main", 1, 12);
  Start();
  Make("main");
  TIntfPtr<TStateLog> states(new TStateLog);
  Downloader->AddOnDownloadStop(TIntfPtr<IDBSyncOnDownloadStop>(states.Get()));
  bool reload = false;
  Downloader->DownloadBeforeUpdating(5, dbuRaiseErrors, reload);
  ASSERT_FALSE(reload);
  Downloader->StartThreads();
  Journals("main", 13, 14);
  auto journals = Storages->GetIncomingJournals();
  for (int i = 0; i < 100 && !journals->FileExists(14); ++i) {
    Downloader->WakeUp();
    Downloader->WaitSingleIteration(1000);
  }
  EXPECT_EQ(ReadAll(journals->GenerateExternalFileName(14)), "journal 14");
  Downloader->StopAll();
  Downloader = nullptr;
}

// The journal thread lists the server's journals once a minute (the first
// time at once). Once the start's end is reset (as the manager does after its
// stop action), a station that has every journal hears of none after its
// last one and learns no end, so no stop action waits on it again; journals
// past a missing one are a broken sequence, logged, and the end is known.
TEST_F(DownloaderTest, TheListingLearnsTheServersEndOnlyFromJournalsPastAMissingOne) {
  Backup("caughtup", 10, 200000);
  Journals("caughtup", 1, 12);
  Backup("broken", 10, 200000);
  Journals("broken", 1, 12);
  Start();
  struct {
    const char* alias;
    bool gap;  // journals 14 and 15 appear on the server, 13 never does
  } cases[] = {{"caughtup", false}, {"broken", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alias);
    TCodes::Get().Start();
    Make(c.alias);
    TIntfPtr<TStateLog> states(new TStateLog);
    Downloader->AddOnDownloadStop(TIntfPtr<IDBSyncOnDownloadStop>(states.Get()));
    bool reload = false;
    Downloader->DownloadBeforeUpdating(5, dbuRaiseErrors, reload);
    ASSERT_FALSE(reload);
    if (c.gap) Journals(c.alias, 14, 15);
    Downloader->ResetRemoteEnd(12);
    Downloader->StartThreads();
    for (int i = 0; i < 3; ++i) {
      Downloader->WakeUp();
      EXPECT_TRUE(Downloader->WaitSingleIteration(10000));
    }
    EXPECT_EQ((states->Ored & dlsRemoteEndKnown) != 0, c.gap);
    EXPECT_EQ(TCodes::Get().Count(4157), c.gap ? 1 : 0);
    SetErrorObserver(nullptr);
    Downloader->StopAll();
    Conf->GetDownloadConf()->ClearUpdateProcessors();
    Downloader = nullptr;
  }
}

// A database the service offers no folder for (a station's local database
// the service does not replicate) costs one warning for the run: the start
// goes on with the station's file at once, the threads ask again now and
// then without an error line, and nothing reports the connection broken
// (which would have the source looked up again for every alias). Without a
// file the start waits for the service, as for one it cannot reach.
TEST_F(DownloaderTest, AFolderTheServiceDoesNotOfferCostsOneWarning) {
  Backup("qv7", 10, 100);
  Start();
  TCodes::Get().Start();
  Make("local_db");
  TIntfPtr<TStateLog> states(new TStateLog);
  Downloader->AddOnDownloadStop(TIntfPtr<IDBSyncOnDownloadStop>(states.Get()));
  bool reload = false;
  Downloader->DownloadBeforeUpdating(0, 0, reload);
  EXPECT_FALSE(reload);
  Downloader->StartThreads();
  for (int i = 0; i < 4; ++i) {
    Downloader->WakeUp();
    EXPECT_TRUE(Downloader->WaitSingleIteration(10000));
  }
  int severity = 0;
  EXPECT_EQ(TCodes::Get().Count(4167, &severity), 1);
  EXPECT_EQ(severity, sevWarning);
  for (int32_t code : {4163, 4166}) EXPECT_EQ(TCodes::Get().Count(code), 0) << code;
  EXPECT_EQ(states->Ored & dlsError, 0);
  Downloader->StopAll();
  Downloader = nullptr;
  Conf->GetDownloadConf()->ClearUpdateProcessors();

  Make("local_db");
  try {
    Downloader->DownloadBeforeUpdating(-1, 0, reload);
    FAIL() << "no failure";
  } catch (const ENoConnection& e) {
    EXPECT_NE(e.Message().find("local_db/Backups/"), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace qv
