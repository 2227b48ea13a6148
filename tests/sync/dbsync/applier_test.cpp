// The journal applier over real reference databases made by the catalogue's
// schema script: journals apply in number order, each whole or not at all;
// a journal that fails runs the retry chain into the bad-journal archive and
// leaves the database as it was; backups replace the database file only when
// they check out; the start applies what is pending.
#include "sync/dbsync/dbsyncapplier.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/io/inifile.h"
#include "base/io/qvfileut.h"
#include "base/log/sysnotify.h"
#include "base/object/intfobj.h"
#include "base/object/streams.h"
#include "base/text/checksum.h"
#include "db/sqlite/sqlite3lib.h"
#include "db/sqlite/sqliteengine.h"
#include "db/transman.h"
#include "db/sqlite/script_database.h"
#include "dbsync_fixture.h"
#include "platform/clock.h"
#include "platform/mutex.h"
#include "sync/dbsync/dbsyncbackup.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsyncstartstop.h"
#include "sync/dbsync/dbsyncstorages.h"
#include "sync/dbsync/journal_maker.h"

namespace qv {
namespace {

using dbsynctest::TPrivateFolder;
using test::MakeJournalXml;
using test::TJournalCommand;
using test::TJournalParam;

constexpr const char* kAlias = "qv7";
constexpr const char* kVersionRow = "refsdata.udb";

std::string Guid(int64_t n) { return "{00000000-0000-0000-0000-" + std::to_string(1000000000000 + n) + "}"; }

// Records the notifications of the replication family and the versions.
// The published notifications and what the applier tells its manager, as
// lines ("events given-up qv7 11").
class TNotes : public TInterfacedObject, public ISysNotificationListener, public IDBSyncApplierEvents {
 public:
  void JournalGivenUp(const std::string& alias, int64_t journal) override {
    Add("events given-up " + alias + " " + std::to_string(journal));
  }
  void JournalsStuck(const std::string& alias, int64_t journal) override {
    Add("events stuck " + alias + " " + std::to_string(journal));
  }
  void Add(const std::string& line) {
    platform::TLockGuard g(FLock);
    FLines.push_back(line);
  }
  void OnNotify(uint8_t kind, const std::string& key, const std::string& text, IInterface*) override {
    platform::TLockGuard g(FLock);
    FLines.push_back(std::to_string(kind) + " " + key + " " + text);
  }
  std::string GetName() override { return "TNotes"; }
  std::vector<std::string> Lines() {
    platform::TLockGuard g(FLock);
    return FLines;
  }
  void Clear() {
    platform::TLockGuard g(FLock);
    FLines.clear();
  }
  bool Has(const std::string& line) {
    for (const std::string& l : Lines())
      if (l == line) return true;
    return false;
  }

 private:
  platform::TMutex FLock;
  std::vector<std::string> FLines GUARDED_BY(FLock);
};

class TReloadListener : public TInterfacedObject, public IReloadForTransaction {
 public:
  std::atomic<int> Loaded{0}, Cleared{0};
  std::atomic<int64_t> LastLoaded{-1};
  // Every version loaded, in order (read once the applier is done).
  std::vector<int64_t> Versions;
  // Run on the applier's thread: after a journal committed, after one
  // rolled back.
  std::function<void(int64_t)> OnLoad;
  std::function<void()> OnClear;
  void LoadItems(int64_t version) override {
    if (OnLoad) OnLoad(version);
    Versions.push_back(version);
    ++Loaded;
    LastLoaded = version;
  }
  void ClearPending() override {
    if (OnClear) OnClear();
    ++Cleared;
  }
  std::atomic<int64_t> Before{-1}, After{-1};
  void BeforeBackupReload(int64_t version) override { Before = version; }
  void AfterBackupReload(const std::vector<int32_t>&, int64_t version) override { After = version; }
};

// Sees a file closed after a read: the applier's reading ahead has been
// through it.
class TFileReadWatch {
 public:
  explicit TFileReadWatch(const std::string& path) : FFd(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (FFd < 0 || inotify_add_watch(FFd, path.c_str(), IN_CLOSE_NOWRITE) < 0) ADD_FAILURE() << "no watch on " << path;
  }
  ~TFileReadWatch() {
    if (FFd >= 0) close(FFd);
  }
  TFileReadWatch(const TFileReadWatch&) = delete;
  TFileReadWatch& operator=(const TFileReadWatch&) = delete;
  // Whether the file was read, waiting for it up to a bound far beyond any
  // build's pace.
  bool Read() {
    pollfd p{FFd, POLLIN, 0};
    return FFd >= 0 && poll(&p, 1, 60000) == 1;
  }

 private:
  int FFd;
};

// Whether no thread of this process bears the name. A joined thread may
// still be listed for the moment the system takes to let it go.
bool NoThreadNamed(const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    bool found = false;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec))
      found = found || dbsynctest::ReadAll(task.path().string() + "/comm") == name + "\n";
    if (!found) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
constexpr const char* kReadAheadThread = "DBSyncReadAhead";

// An engine whose commits fail as often as asked, as a full disk would.
class TFlakyCommitEngine : public TqvdbSQLiteCMN {
 public:
  mutable std::atomic<int> Failures{0};
  void InternalCommit(const std::string& db) const override {
    if (Failures > 0) {
      --Failures;
      throw EqvdbIOintf("disk I/O error");
    }
    TqvdbSQLiteCMN::InternalCommit(db);
  }
};

class ApplierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Notes = TIntfPtr<TNotes>(new TNotes);
    FNoteSlot = TSysNotification::AddListener(ISysNotificationListenerPtr(Notes.Get()));
    FEventsSlot = AddDBSyncApplierEvents(IDBSyncApplierEventsPtr(Notes.Get()));
    DbFile = Dir.File("data/refsdata.sqlite");
    std::filesystem::create_directories(Dir.File("data"));
    MakeDatabase(DbFile, 10, 770200000, 0);
  }
  void TearDown() override {
    if (Applier) Applier->Stop();
    Applier = nullptr;
    closeNamedDataBase(Engine(), kAlias);
    TSysNotification::RemoveListener(FNoteSlot);
    RemoveDBSyncApplierEvents(FEventsSlot);
  }

  virtual TQVDBIntfClass Engine() { return &TqvdbSQLiteCMN::Engine(); }

  // A reference database made by the catalogue's schema script, at data
  // version `version` (transaction GUID Guid(version)) with structure version
  // `structure` and its minimal compatible one, holding one menu item.
  void MakeDatabase(const std::string& file, int64_t version, int32_t structure, int32_t minCompatible,
                    const std::string& extra = "") {
    if (FSchema.empty()) FSchema = test::ReferenceSchemaScript();
    ASSERT_NE(FSchema.find("CREATE TABLE IF NOT EXISTS MENUITEMS"), std::string::npos);
    test::MakeDatabase(file, FSchema +
                                 "INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC, DATAVERSION, "
                                 "TRANSACTIONGUID) VALUES ('" +
                                 kVersionRow + "', " + std::to_string(structure) + ", " +
                                 std::to_string(minCompatible) + ", 0, " + std::to_string(version) + ", '" +
                                 Guid(version) + "');\nINSERT INTO MENUITEMS (SIFR, NAME, CODE) VALUES (1, 'Soup', 350);\n" +
                                 extra);
  }

  // The configuration of the station: incoming journals in Dir/in/.
  void MakeApplier(int32_t requiredStructure = -1, const std::string& extraIni = "", uint32_t sides = dbsInput) {
    Conf = ReadDBSyncConf(Dir.Path,
                          TIniFile::FromText("[DBSync]\nReqSourceURL=\nInputPath=" + Dir.File("in/") +
                                             "\nRemoveProcessed=1\n" + extraIni),
                          sides, true, platform::TSecret(), "CASH", "ST01");
    Storages = CreateDBSyncStorages(kAlias, *Conf);
    Holder = CreateDBIntfHolder(Engine());
    DbConfig = CreateDatabaseConfig(DbFile, platform::TSecret(), kVersionRow, requiredStructure);
    TDBSyncApplierTimes times;
    times.FirstRetryMs = times.SecondRetryMs = 30;
    times.FreshCopyWaitMs = FreshCopyWaitMs;
    times.FreshCopyPollMs = 5;
    times.FailurePauseMs = times.IdleMs = 20;
    times.CommitRetryMs = 10;
    times.JournalTimeLimitMs = JournalTimeLimitMs;
    times.JournalLengthLimit = JournalLengthLimit;
    times.JournalHeapLimit = JournalHeapLimit;
    times.StartDeadlineMs = StartDeadlineMs;
    Applier = CreateDBSyncApplier(Conf, false, Holder, kAlias, DbConfig, Storages, false, times);
  }
  void OpenDatabase() { openNamedDataBase(Engine(), DbFile, platform::TSecret(), kAlias); }
  int64_t FreshCopyWaitMs = 30;  // how long a journal set aside waits for a fresh copy
  int64_t JournalTimeLimitMs = 200;  // how long a journal's statements may run
  // The memory limits of a journal (bytes; -1: the configuration's).
  int64_t JournalLengthLimit = -1;
  int64_t JournalHeapLimit = -1;
  int64_t StartDeadlineMs = platform::kNever;  // until when the start applies journals

  // A query that never ends: a recursion without a bound.
  static constexpr const char* kEndless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c";

  // Journal n as the server writes it: the commands, then the version row.
  static std::string Journal(int64_t n, std::vector<TJournalCommand> commands, const std::string& oldGuid = "") {
    commands.push_back(TJournalCommand(
        "UPDATE VERSION SET DATAVERSION = ?, TRANSACTIONGUID = ? WHERE UDBNAME = ?",
        {{"Int64", std::to_string(n)}, {"String", Guid(n)}, {"String", kVersionRow}}, 1));
    return MakeJournalXml(commands, oldGuid.empty() ? Guid(n - 1) : oldGuid);
  }
  // Journal n adding menu item n, named "Dish <n>" unless named otherwise.
  static std::string InsertJournal(int64_t n, const std::string& name = "") {
    return Journal(n, {TJournalCommand("INSERT INTO MENUITEMS (SIFR, NAME, CODE) VALUES (?, ?, ?)",
                                       {{"Integer", std::to_string(n)},
                                        {"String", name.empty() ? "Dish " + std::to_string(n) : name},
                                        {"Int64", std::to_string(n * 100)}})});
  }
  void PutJournal(int64_t n, const std::string& text) {
    TStringStream s(text);
    Storages->GetIncomingJournals()->PutFile(&s, n);
  }
  // Switches a closed database file to a rollback journal, as a server
  // that does not use a write-ahead log keeps its backups.
  static void SetRollbackJournal(const std::string& file) {
    TSQLite3Library& lib = PlainSQLite();
    sqlite3* db = nullptr;
    ASSERT_EQ(lib.sqlite3_open()(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(lib.sqlite3_exec()(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr), SQLITE_OK);
    lib.sqlite3_close()(db);
  }
  void PutBackup(int64_t n, const std::string& file) {
    TStringStream s(dbsynctest::ReadAll(file));
    Storages->GetIncomingBackups()->PutFile(&s, n);
  }

  int64_t Rows() {
    TStringList s;
    s.SetText("SELECT COUNT(*) FROM MENUITEMS");
    IDBRowStoragePtr r = Engine()->prepareQuery(kAlias, s, {});
    return std::stoll(VarRecToStr(r->GetRow(0)[0]));
  }
  std::string ItemName(int64_t sifr) {
    TStringList s;
    s.SetText("SELECT NAME FROM MENUITEMS WHERE SIFR = " + std::to_string(sifr));
    return VarRecToStr(Engine()->prepareQuery(kAlias, s, {})->GetRow(0)[0]);
  }
  int64_t VersionManagerVersion() { return Engine()->getVersionManager(kAlias)->ReadDataVersion(kVersionRow); }
  // The data version of a closed database file.
  int64_t FileVersion(const std::string& file) {
    return GetDatabaseInitDBInfoByFile(Engine(), CreateDatabaseConfig(file, platform::TSecret(), kVersionRow, -1))
        .DataVersion;
  }

  TPrivateFolder Dir;
  std::string DbFile;
  TIntfPtr<TNotes> Notes;
  TIntfPtr<IDBSyncConf> Conf;
  TIntfPtr<IDBSyncStorages> Storages;
  IQVDBIntfHolderPtr Holder;
  IQVDatabaseConfigPtr DbConfig;
  IDBSyncApplierPtr Applier;

 private:
  int FNoteSlot = -1;
  int32_t FEventsSlot = -1;
  std::string FSchema;
};

TEST_F(ApplierTest, AppliesJournalsInNumberOrderUpToTheFirstGap) {
  MakeApplier();
  OpenDatabase();
  for (int64_t n : {11, 12, 14}) PutJournal(n, InsertJournal(n));
  Applier->ProcessJournal();
  EXPECT_EQ(Applier->GetVersion(), 12);
  EXPECT_EQ(Rows(), 3);
  EXPECT_TRUE(Notes->Has("0 qv.refs.qv7.version.db 11"));
  EXPECT_TRUE(Notes->Has("0 qv.refs.qv7.version.db 12"));
  // Applied journals are removed; the one after the gap waits.
  TIntfPtr<IDBSyncSimpleStorage> in = Storages->GetIncomingJournals();
  EXPECT_FALSE(in->FileExists(11));
  EXPECT_FALSE(in->FileExists(12));
  EXPECT_TRUE(in->FileExists(14));
  // Nothing new: nothing happens.
  Applier->ProcessJournal();
  EXPECT_EQ(Applier->GetVersion(), 12);
}

TEST_F(ApplierTest, AProducingStationKeepsBackupsOfTheJournalsItApplies) {
  // Only the reading side: no backups, no output folder.
  MakeApplier();
  EXPECT_FALSE(Applier->GetBackupManager());
  Applier = nullptr;
  MakeApplier(-1, "OutputPath=" + Dir.File("out/") + "\nBackupOnVersionsDelta=2\n", dbsInput | dbsOutput);
  ISQLiteBackupManagerPtr backups = Applier->GetBackupManager();
  ASSERT_TRUE(backups);
  OpenDatabase();
  Applier->Start(nullptr, false);
  EXPECT_EQ(backups->GetLastBackupVersion(true), 10);
  for (int64_t n = 11; n <= 13; ++n) PutJournal(n, InsertJournal(n));
  Applier->ProcessJournal();
  EXPECT_EQ(Applier->GetVersion(), 13);
  EXPECT_EQ(backups->GetCurrentVersion(), 13);
  EXPECT_EQ(backups->GetLastBackupVersion(true), 13);
  // The backup is the database after journal 13, and the journals went on to
  // the output side for the clients.
  const std::string file = Storages->GetOutgoingBackups()->GenerateExternalFileName(13);
  EXPECT_EQ(FileVersion(file), 13);
  EXPECT_TRUE(Storages->GetOutgoingJournals()->FileExists(13));
  // The live database records which backup it made last.
  EXPECT_EQ(Engine()->getVersionManager(kAlias)->ReadDataVersion(kLastBackupCRCRow),
            static_cast<int64_t>(FileCRC32C(file)));
}

TEST_F(ApplierTest, AFailingJournalIsRolledBackRetriedAndArchived) {
  JournalLengthLimit = 1 << 20;
  JournalHeapLimit = 48 << 20;
  // Values of a journal past its memory limits: each many times the limit,
  // or many values each within the length limit but together past the heap's.
  std::string blobs = "randomblob(200000000)";
  for (int i = 0; i < 7; ++i) blobs += ", randomblob(200000000)";
  std::string values = "randomblob(1000000)";
  for (int i = 0; i < 99; ++i) values += ", randomblob(1000000)";
  const TJournalCommand insert("INSERT INTO MENUITEMS (SIFR, NAME) VALUES (11, 'New')", {}, 1);
  struct Case {
    const char* Name;
    std::string Text;
  };
  const std::vector<Case> cases = {
      {"row count differs", Journal(11, {insert, TJournalCommand("UPDATE MENUITEMS SET CODE = 1 WHERE SIFR = 99", {}, 1)})},
      {"wrong transaction GUID", Journal(11, {insert}, "{BAD-GUID}")},
      {"version not written", MakeJournalXml({insert}, Guid(10))},
      {"ATTACH refused", Journal(11, {insert, TJournalCommand("ATTACH DATABASE '" + Dir.File("x.db") + "' AS x", {}, 0)})},
      {"PRAGMA refused", Journal(11, {insert, TJournalCommand("PRAGMA journal_mode=DELETE", {}, 0)})},
      {"schema change refused", Journal(11, {insert, TJournalCommand("DROP TABLE MENUITEMS", {}, 0)})},
      {"COMMIT inside refused", Journal(11, {insert, TJournalCommand("COMMIT", {}, 0)})},
      {"the program's own function refused",
       Journal(11, {TJournalCommand("INSERT INTO MENUITEMS (SIFR, NAME) VALUES (11, TDateTimeToTXT(1.5))", {}, 1)})},
      {"unknown parameter type", Journal(11, {TJournalCommand("INSERT INTO MENUITEMS (SIFR) VALUES (?)", {{"Money", "1"}}, 1)})},
      // The time limit ends them; a write interrupted so has SQLite roll the
      // transaction back itself, and the next journal still applies.
      {"a read that never ends", Journal(11, {insert, TJournalCommand(kEndless, {}, 0)})},
      {"a write that never ends",
       Journal(11, {insert, TJournalCommand("UPDATE MENUITEMS SET CODE = (" + std::string(kEndless) + ")", {}, 2)})},
      {"broken XML", "<DBSyncJournal><SQL>"},
      {"values past the length limit",
       Journal(11, {insert, TJournalCommand("UPDATE MENUITEMS SET NAME = max(" + blobs + ") WHERE SIFR = 1", {}, 1)})},
      {"values past the heap limit",
       Journal(11, {insert, TJournalCommand("UPDATE MENUITEMS SET NAME = max(" + values + ") WHERE SIFR = 1", {}, 1)})},
      {"a parameter past the length limit",
       Journal(11, {TJournalCommand("INSERT INTO MENUITEMS (SIFR, NAME) VALUES (11, ?)",
                                    {{"String", std::string(2 << 20, 'x')}}, 1)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Notes->Clear();
    MakeApplier();
    OpenDatabase();
    TIntfPtr<TReloadListener> listener(new TReloadListener);
    Applier->Start(listener.Get(), false);
    PutJournal(11, c.Text);
    Applier->ProcessJournal();
    EXPECT_EQ(Applier->GetVersion(), 10);
    EXPECT_EQ(Rows(), 1);
    EXPECT_FALSE(std::filesystem::exists(Dir.File("x.db")));
    EXPECT_EQ(listener->Loaded, 0);
    EXPECT_FALSE(Storages->GetIncomingJournals()->FileExists(11));
    EXPECT_FALSE(Storages->GetBadJournals()->FileExists(11));
    EXPECT_TRUE(Storages->GetBadJournalArchive()->FileExists(11));
    EXPECT_TRUE(Notes->Has("3 qv7.dbsSync.applier.error.journal ALIAS=qv7\r\nTRANSACTION=11"));
    EXPECT_FALSE(Notes->Has("0 qv.refs.qv7.version.db 11"));
    // The applier goes on: a good copy of the journal applies later.
    PutJournal(11, InsertJournal(11));
    Applier->ProcessJournal();
    EXPECT_EQ(Applier->GetVersion(), 11);
    EXPECT_EQ(Rows(), 2);
    EXPECT_EQ(listener->LastLoaded, 11);
    Applier->Stop();
    Applier = nullptr;
    closeNamedDataBase(Engine(), kAlias);
    MakeDatabase(DbFile + ".fresh", 10, 770200000, 0);
    std::filesystem::remove(DbFile);
    std::filesystem::rename(DbFile + ".fresh", DbFile);
    std::filesystem::remove_all(Dir.File("in/"));
  }
  // The library's heap limit held only while journals ran, and the memory
  // the bombs took was given back.
  EXPECT_EQ(PlainSQLite().sqlite3_hard_heap_limit64()(-1), 0);
  EXPECT_EQ(PlainSQLite().sqlite3_soft_heap_limit64()(-1), 0);
  EXPECT_LT(PlainSQLite().sqlite3_memory_used()(), 16 << 20);
}

// A journal that fails in every fresh copy the downloader brings (the
// service has it so) ends in the archive after the last try: it does not
// stay in the input journals for the worker to take up again at once.
TEST_F(ApplierTest, AJournalBadInEveryFreshCopyIsArchivedAfterTheLastTry) {
  FreshCopyWaitMs = 600000;  // ends when the copy comes
  MakeApplier();
  OpenDatabase();
  const std::string bad =
      Journal(11, {TJournalCommand("UPDATE MENUITEMS SET CODE = 1 WHERE SIFR = 99", {}, 1)});
  PutJournal(11, bad);
  // The downloader's part: a journal set aside is fetched anew, once for
  // each of the applier's three waits (never again while it archives).
  std::atomic<bool> done{false};
  std::atomic<int> copies{0};
  std::thread downloader([&] {
    while (!done) {
      if (copies < 3 && Storages->GetBadJournals()->FileExists(11) &&
          !Storages->GetIncomingJournals()->FileExists(11)) {
        PutJournal(11, bad);
        ++copies;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  Applier->ProcessJournal();
  done = true;
  downloader.join();
  EXPECT_EQ(copies, 3);
  EXPECT_EQ(Applier->GetVersion(), 10);
  EXPECT_FALSE(Storages->GetIncomingJournals()->FileExists(11));
  EXPECT_FALSE(Storages->GetBadJournals()->FileExists(11));
  EXPECT_TRUE(Storages->GetBadJournalArchive()->FileExists(11));
  EXPECT_TRUE(Notes->Has("3 qv7.dbsSync.applier.error.journal ALIAS=qv7\r\nTRANSACTION=11"));
  EXPECT_TRUE(Notes->Has("events given-up qv7 11"));
}

TEST_F(ApplierTest, RowsWrittenThroughTheGuardAreTheJournalsAndReadsPass) {
  // Reads, sub-queries and SQLite's core functions are what journals use.
  MakeApplier();
  OpenDatabase();
  PutJournal(11, Journal(11, {TJournalCommand("UPDATE MENUITEMS SET NAME = UPPER(NAME) || ? WHERE SIFR IN (SELECT "
                                              "MAX(SIFR) FROM MENUITEMS)",
                                              {{"String", "!"}}, 1)}));
  Applier->ProcessJournal();
  EXPECT_EQ(Applier->GetVersion(), 11);
  TStringList s;
  s.SetText("SELECT NAME FROM MENUITEMS WHERE SIFR = 1");
  EXPECT_EQ(VarRecToStr(Engine()->prepareQuery(kAlias, s, {})->GetRow(0)[0]), "SOUP!");
}

TEST_F(ApplierTest, AJournalRenamesAMenuItemAndMovesTheVersionRow) {
  // What the server sends most: one changed item, then the version row;
  // the rest of the reference schema's rows stay as they were.
  MakeApplier();
  OpenDatabase();
  PutJournal(11, Journal(11, {TJournalCommand("UPDATE MENUITEMS SET NAME = ?, ALTNAME = ? WHERE SIFR = ?",
                                              {{"String", "Borscht"}, {"Variant", "Borscht"}, {"Integer", "1"}}, 1)}));
  Applier->ProcessJournal();
  EXPECT_EQ(Applier->GetVersion(), 11);
  TStringList s;
  s.SetText("SELECT NAME, CODE FROM MENUITEMS WHERE SIFR = 1");
  IDBRowStoragePtr item = Engine()->prepareQuery(kAlias, s, {});
  EXPECT_EQ(VarRecToStr(item->GetRow(0)[0]), "Borscht");
  EXPECT_EQ(VarRecToInt64(item->GetRow(0)[1]), 350);
  EXPECT_EQ(Engine()->getVersionManager(kAlias)->ReadTransactionGUID(kVersionRow), Guid(11));
  s.SetText("SELECT NUMBER, MINCOMPATIBLE FROM VERSION WHERE UDBNAME = 'refsdata.udb'");
  IDBRowStoragePtr version = Engine()->prepareQuery(kAlias, s, {});
  EXPECT_EQ(VarRecToInt64(version->GetRow(0)[0]), 770200000);
  EXPECT_EQ(Rows(), 1);
  closeNamedDataBase(Engine(), kAlias);
  EXPECT_EQ(FileVersion(DbFile), 11);
}

class FlakyCommitTest : public ApplierTest {
 protected:
  TQVDBIntfClass Engine() override { return &FEngine; }
  TFlakyCommitEngine FEngine;
};

TEST_F(FlakyCommitTest, ACommitThatFailsOnceIsTriedAgainAndTwiceRollsBack) {
  MakeApplier();
  OpenDatabase();
  TIntfPtr<TReloadListener> listener(new TReloadListener);
  Applier->Start(listener.Get(), false);
  FEngine.Failures = 1;
  PutJournal(11, InsertJournal(11));
  Applier->ProcessJournal();
  EXPECT_EQ(Applier->GetVersion(), 11);
  EXPECT_EQ(listener->LastLoaded, 11);
  EXPECT_TRUE(Notes->Has("0 qv.refs.qv7.version.applied 11"));

  // Two failures in a row: rolled back, nothing claims version 12.
  FEngine.Failures = 2;
  PutJournal(12, InsertJournal(12));
  const int cleared = listener->Cleared;
  Applier->ProcessJournal();
  EXPECT_EQ(listener->Cleared, cleared + 1);
  // Version 12 is announced once, by the retry that committed it.
  int announced = 0;
  for (const std::string& l : Notes->Lines()) announced += l == "0 qv.refs.qv7.version.db 12";
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(Applier->GetVersion(), 12);
  EXPECT_EQ(Rows(), 3);
}

// ---- reading ahead: the next journal is read and parsed while one is applied

// The downloader puts every copy of a journal in place with a rename: a copy
// that comes after the journal was read ahead is the one applied, even one
// of the same length.
TEST_F(ApplierTest, AJournalReplacedAfterItWasReadAheadIsAppliedFromTheNewFile) {
  MakeApplier();
  OpenDatabase();
  PutJournal(11, InsertJournal(11));
  PutJournal(12, InsertJournal(12));
  TFileReadWatch watch(Storages->GetIncomingJournals()->GenerateExternalFileName(12));
  TIntfPtr<TReloadListener> listener(new TReloadListener);
  bool readAhead = false;
  listener->OnLoad = [&](int64_t version) {
    if (version != 11) return;
    readAhead = watch.Read();
    PutJournal(12, InsertJournal(12, "Copy 12"));
  };
  Applier->Start(listener.Get(), false);
  Applier->ProcessJournal();
  EXPECT_TRUE(readAhead) << "journal 12 was not read while journal 11 was applied";
  EXPECT_EQ(Applier->GetVersion(), 12);
  EXPECT_EQ(listener->Versions, (std::vector<int64_t>{11, 12}));
  EXPECT_EQ(ItemName(12), "Copy 12");
  EXPECT_EQ(Rows(), 3);
  EXPECT_TRUE(NoThreadNamed(kReadAheadThread));
}

// The thread reads on from one journal to the next without being asked for
// each: while journal 11 is applied it reads as far as 15, which the download
// then replaces. A number missing when the thread came to it (18) that comes
// during the run is read at its turn, and the run goes on past it. Every
// journal is applied once, in order, each from its newest copy.
TEST_F(ApplierTest, JournalsReadSeveralAheadAreAppliedInOrderFromTheirNewestCopies) {
  MakeApplier();
  OpenDatabase();
  for (int64_t n = 11; n <= 20; ++n)
    if (n != 18) PutJournal(n, InsertJournal(n));
  TFileReadWatch watch(Storages->GetIncomingJournals()->GenerateExternalFileName(15));
  TIntfPtr<TReloadListener> listener(new TReloadListener);
  bool readAhead = false;
  listener->OnLoad = [&](int64_t version) {
    if (version == 11) {
      readAhead = watch.Read();
      PutJournal(15, InsertJournal(15, "Copy 15"));
    }
    if (version == 16) PutJournal(18, InsertJournal(18));
  };
  Applier->Start(listener.Get(), false);
  Applier->ProcessJournal();
  EXPECT_TRUE(readAhead) << "journal 15 was not read while journal 11 was applied";
  std::vector<int64_t> all;
  for (int64_t n = 11; n <= 20; ++n) all.push_back(n);
  EXPECT_EQ(listener->Versions, all);
  EXPECT_EQ(Applier->GetVersion(), 20);
  EXPECT_EQ(ItemName(15), "Copy 15");
  EXPECT_EQ(ItemName(18), "Dish 18");
  EXPECT_EQ(Rows(), 11);
  EXPECT_TRUE(NoThreadNamed(kReadAheadThread));
}

// Copies set aside in an earlier run (bad journals) have done their work once
// their journal applies, wherever it stands in the run; a copy of a journal
// not applied stays.
TEST_F(ApplierTest, BadCopiesOfTheJournalsAppliedGoAndOthersStay) {
  MakeApplier();
  OpenDatabase();
  for (int64_t n = 11; n <= 14; ++n) PutJournal(n, InsertJournal(n));
  for (int64_t n : {12, 14, 16}) {
    TStringStream s(InsertJournal(n, "Set aside"));
    Storages->GetBadJournals()->PutFile(&s, n);
  }
  TIntfPtr<TReloadListener> listener(new TReloadListener);
  Applier->Start(listener.Get(), false);
  Applier->ProcessJournal();
  EXPECT_EQ(Applier->GetVersion(), 14);
  TIntfPtr<IDBSyncSimpleStorage> bad = Storages->GetBadJournals();
  EXPECT_FALSE(bad->FileExists(12));
  EXPECT_FALSE(bad->FileExists(14));
  EXPECT_TRUE(bad->FileExists(16));
  // Set aside between two runs, above every copy there before: the next run
  // finds it.
  for (int64_t n = 15; n <= 17; ++n) PutJournal(n, InsertJournal(n));
  TStringStream s(InsertJournal(17, "Set aside"));
  bad->PutFile(&s, 17);
  Applier->ProcessJournal();
  EXPECT_EQ(Applier->GetVersion(), 17);
  EXPECT_FALSE(bad->FileExists(16));
  EXPECT_FALSE(bad->FileExists(17));
}

// A journal that fails drops what was read after it: the next journal is
// taken from the file there once the failed one went through on its retry,
// applied once and in order.
TEST_F(FlakyCommitTest, AFailedJournalDropsTheJournalReadAheadOfIt) {
  MakeApplier();
  OpenDatabase();
  for (int64_t n = 11; n <= 13; ++n) PutJournal(n, InsertJournal(n));
  TIntfPtr<TReloadListener> listener(new TReloadListener);
  // Journal 12's commit fails, and its retry: the journal rolls back and is
  // tried again; meanwhile a fresh copy of journal 13 comes.
  listener->OnLoad = [&](int64_t version) {
    if (version == 11) FEngine.Failures = 2;
  };
  listener->OnClear = [&] { PutJournal(13, InsertJournal(13, "Copy 13")); };
  Applier->Start(listener.Get(), false);
  Applier->ProcessJournal();
  EXPECT_EQ(listener->Cleared, 1);
  EXPECT_EQ(listener->Versions, (std::vector<int64_t>{11, 12, 13}));
  EXPECT_EQ(Applier->GetVersion(), 13);
  EXPECT_EQ(ItemName(12), "Dish 12");
  EXPECT_EQ(ItemName(13), "Copy 13");
  EXPECT_EQ(Rows(), 4);
  int announced = 0;
  for (const std::string& l : Notes->Lines()) announced += l == "0 qv.refs.qv7.version.db 13";
  EXPECT_EQ(announced, 1);
  EXPECT_TRUE(NoThreadNamed(kReadAheadThread));
}

// A stop while the worker runs through journals, the next one read ahead,
// ends the worker and the reading thread with it; the journals after the
// last one applied wait as they came and apply later, each once.
TEST_F(ApplierTest, AStopWhileTheNextJournalIsReadAheadEndsCleanly) {
  constexpr int64_t kLast = 60;
  MakeApplier();
  OpenDatabase();
  for (int64_t n = 11; n <= kLast; ++n) PutJournal(n, InsertJournal(n));
  TFileReadWatch watch(Storages->GetIncomingJournals()->GenerateExternalFileName(16));
  TIntfPtr<TReloadListener> listener(new TReloadListener);
  std::mutex lock;
  std::condition_variable wake;
  bool reached = false, stopping = false, readAhead = false;
  // After journal 15, once journal 16 was read, the test stops the worker.
  listener->OnLoad = [&](int64_t version) {
    if (version != 15) return;
    const bool read = watch.Read();
    std::unique_lock<std::mutex> l(lock);
    readAhead = read;
    reached = true;
    wake.notify_all();
    wake.wait(l, [&] { return stopping; });
  };
  Applier->Start(listener.Get(), true);
  bool reachedInTime = false;
  {
    std::unique_lock<std::mutex> l(lock);
    reachedInTime = wake.wait_for(l, std::chrono::seconds(60), [&] { return reached; });
    stopping = true;
    wake.notify_all();
  }
  ASSERT_TRUE(reachedInTime);
  Applier->Stop();
  EXPECT_TRUE(readAhead) << "journal 16 was not read while journal 15 was applied";
  EXPECT_TRUE(NoThreadNamed(kReadAheadThread));
  const int64_t stoppedAt = Applier->GetVersion();
  EXPECT_GE(stoppedAt, 15);
  EXPECT_EQ(Rows(), 1 + (stoppedAt - 10));
  TIntfPtr<IDBSyncSimpleStorage> in = Storages->GetIncomingJournals();
  for (int64_t n = 11; n <= kLast; ++n) EXPECT_EQ(in->FileExists(n), n > stoppedAt) << n;

  Applier->Start(listener.Get(), false);
  Applier->ProcessJournal();
  std::vector<int64_t> all;
  for (int64_t n = 11; n <= kLast; ++n) all.push_back(n);
  EXPECT_EQ(listener->Versions, all);
  EXPECT_EQ(Applier->GetVersion(), kLast);
  EXPECT_EQ(Rows(), 1 + (kLast - 10));
  EXPECT_TRUE(NoThreadNamed(kReadAheadThread));
}

// A journal that never ends, without a time limit, ends at a stop: Stop of
// the worker, or at the start a stop signal that waits for the program's
// loop while the start holds it. It is rolled back and stays for the next
// run; nothing of it was applied.
TEST_F(ApplierTest, AStopEndsAJournalThatNeverEnds) {
  JournalTimeLimitMs = 0;
  const std::string endless =
      Journal(11, {TJournalCommand("INSERT INTO MENUITEMS (SIFR, NAME) VALUES (11, 'New')", {}, 1),
                   TJournalCommand("UPDATE MENUITEMS SET CODE = (" + std::string(kEndless) + ")", {}, 2)});
  const auto expectNothingApplied = [&](TReloadListener* listener) {
    OpenDatabase();
    EXPECT_EQ(VersionManagerVersion(), 10);
    EXPECT_EQ(Rows(), 1);
    closeNamedDataBase(Engine(), kAlias);
    EXPECT_TRUE(Storages->GetIncomingJournals()->FileExists(11));
    EXPECT_FALSE(Storages->GetBadJournalArchive()->FileExists(11));
    if (listener) {
      EXPECT_EQ(listener->Loaded, 0);
      EXPECT_EQ(listener->Cleared, 1);
    }
    EXPECT_FALSE(Notes->Has("0 qv.refs.qv7.version.db 11"));
  };
  {
    SCOPED_TRACE("the worker's Stop");
    MakeApplier();
    OpenDatabase();
    PutJournal(11, endless);
    TFileReadWatch watch(Storages->GetIncomingJournals()->GenerateExternalFileName(11));
    TIntfPtr<TReloadListener> listener(new TReloadListener);
    Applier->Start(listener.Get(), true);
    ASSERT_TRUE(watch.Read());
    Applier->Stop();
    closeNamedDataBase(Engine(), kAlias);
    expectNothingApplied(listener.Get());
    Applier = nullptr;
  }
  {
    SCOPED_TRACE("a stop signal at the start");
    MakeApplier();
    TFileReadWatch watch(Storages->GetIncomingJournals()->GenerateExternalFileName(11));
    // SIGTERM for this thread alone, blocked as the program blocks it.
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &term, &old), 0);
    const pthread_t self = pthread_self();
    std::thread signaller([&] {
      if (watch.Read()) pthread_kill(self, SIGTERM);
    });
    EXPECT_TRUE(Applier->UpdateBeforeLoading(0, true, 10, true, nullptr, false));
    signaller.join();
    const timespec now{0, 0};
    EXPECT_EQ(sigtimedwait(&term, nullptr, &now), SIGTERM);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    expectNothingApplied(nullptr);
  }
}

// The start does not hold on to a journal that runs out of time: neither to
// one that runs out of its own time limit nor to one still running when the
// start's time for journals ends, nor does it begin one after that. Such a
// journal is not retried there, set aside or reported: it stays for the
// worker, which takes it up by the usual rules once the program runs. Nor
// do the retries of another failure outlast the start's time.
TEST_F(ApplierTest, TheStartLeavesAJournalThatRunsOutOfTimeToTheWorker) {
  const std::string endless =
      Journal(11, {TJournalCommand("UPDATE MENUITEMS SET CODE = (" + std::string(kEndless) + ")", {}, 1)});
  struct Case {
    const char* Name;
    int64_t TimeLimitMs;
    int64_t StartLeftMs;  // the start's time left for journals
    bool Endless;
  };
  for (const Case& c : {Case{"its own time limit", 200, 600000, true}, Case{"the start's time", 0, 300, true},
                        Case{"no time left to begin", 200, 0, false}}) {
    SCOPED_TRACE(c.Name);
    Notes->Clear();
    JournalTimeLimitMs = c.TimeLimitMs;
    StartDeadlineMs = platform::Clock().NowMs() + c.StartLeftMs;
    MakeApplier();
    PutJournal(11, c.Endless ? endless : InsertJournal(11));
    PutJournal(12, InsertJournal(12));
    EXPECT_TRUE(Applier->UpdateBeforeLoading(0, true, 10, true, nullptr, false));
    EXPECT_EQ(FileVersion(DbFile), 10);
    EXPECT_TRUE(Storages->GetIncomingJournals()->FileExists(11));
    EXPECT_FALSE(Storages->GetBadJournals()->FileExists(11));
    EXPECT_FALSE(Storages->GetBadJournalArchive()->FileExists(11));
    EXPECT_FALSE(Notes->Has("3 qv7.dbsSync.applier.error.journal ALIAS=qv7\r\nTRANSACTION=11"));

    // Once the program runs the worker has it: retried and archived when it
    // never ends, applied when it was only late.
    JournalTimeLimitMs = 200;
    MakeApplier();
    OpenDatabase();
    Applier->Start(nullptr, false);
    Applier->ProcessJournal();
    EXPECT_EQ(Applier->GetVersion(), c.Endless ? 10 : 12);
    EXPECT_EQ(Storages->GetBadJournalArchive()->FileExists(11), c.Endless);
    EXPECT_EQ(Notes->Has("3 qv7.dbsSync.applier.error.journal ALIAS=qv7\r\nTRANSACTION=11"), c.Endless);
    Applier->Stop();
    Applier = nullptr;
    closeNamedDataBase(Engine(), kAlias);
    MakeDatabase(DbFile + ".fresh", 10, 770200000, 0);
    std::filesystem::remove(DbFile);
    std::filesystem::rename(DbFile + ".fresh", DbFile);
    std::filesystem::remove_all(Dir.File("in/"));
  }
  // The retries of any other failure end with the start's time too: the
  // waits for fresh copies would hold it for minutes.
  Notes->Clear();
  FreshCopyWaitMs = 600000;
  StartDeadlineMs = platform::Clock().NowMs() + 300;
  MakeApplier();
  PutJournal(11, Journal(11, {TJournalCommand("UPDATE MENUITEMS SET CODE = 1 WHERE SIFR = 99", {}, 1)}));
  EXPECT_TRUE(Applier->UpdateBeforeLoading(0, true, 10, true, nullptr, false));
  EXPECT_EQ(FileVersion(DbFile), 10);
  EXPECT_FALSE(Storages->GetBadJournalArchive()->FileExists(11));
  EXPECT_FALSE(Notes->Has("3 qv7.dbsSync.applier.error.journal ALIAS=qv7\r\nTRANSACTION=11"));
}

TEST_F(ApplierTest, JournalsStuckBehindANewerBackupAreReportedAfterTheConfiguredMinutes) {
  platform::TScopedManualClock clock;
  MakeApplier(-1, "NoJournalMinutesStopSync=5\n");
  OpenDatabase();
  MakeDatabase(Dir.File("backup20.sqlite"), 20, 770200000, 0);
  PutBackup(20, Dir.File("backup20.sqlite"));
  const std::string note = "3 qv7.dbsSync.applier.stop.restart.ready ALIAS=qv7\r\nTRANSACTION=11";
  Applier->ProcessJournal();
  EXPECT_FALSE(Notes->Has(note));
  clock.Advance(4 * 60000);
  Applier->ProcessJournal();
  EXPECT_FALSE(Notes->Has(note));
  EXPECT_FALSE(Notes->Has("events stuck qv7 11"));
  clock.Advance(60000);
  Applier->ProcessJournal();
  EXPECT_TRUE(Notes->Has(note));
  EXPECT_TRUE(Notes->Has("events stuck qv7 11"));
}

TEST_F(ApplierTest, TheWorkerThreadAppliesWhatArrivesUntilStopped) {
  MakeApplier();
  OpenDatabase();
  Applier->Start(nullptr, true);
  EXPECT_TRUE(Notes->Has("0 qv.refs.qv7.version.applied 10"));
  PutJournal(11, InsertJournal(11));
  PutJournal(12, InsertJournal(12));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Applier->GetVersion() != 12 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Applier->GetVersion(), 12);
  Applier->Stop();
  PutJournal(13, InsertJournal(13));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(Applier->GetVersion(), 12);
  // Started again without a thread, it applies when asked.
  Applier->Start(nullptr, false);
  Applier->ProcessJournal();
  EXPECT_EQ(Applier->GetVersion(), 13);
}

TEST_F(ApplierTest, ReloadBackupSwapsTheDatabaseAndRestartsTheApplier) {
  MakeApplier();
  OpenDatabase();
  TIntfPtr<TReloadListener> listener(new TReloadListener);
  Applier->Start(listener.Get(), true);
  MakeDatabase(Dir.File("backup.sqlite"), 20, 770200000, 0);
  PutBackup(20, Dir.File("backup.sqlite"));
  int64_t newVersion = 0;
  // A backup older than the version asked for is left alone.
  Applier->ReloadBackup({}, 25, true, newVersion);
  EXPECT_EQ(newVersion, -1);
  EXPECT_EQ(Applier->GetVersion(), 10);
  Applier->ReloadBackup({}, 15, true, newVersion);
  EXPECT_EQ(newVersion, 20);
  EXPECT_EQ(Applier->GetVersion(), 20);
  EXPECT_EQ(listener->Before, 20);
  EXPECT_EQ(listener->After, 20);
  // The worker runs again on the new file.
  PutJournal(21, InsertJournal(21));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Applier->GetVersion() != 21 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Applier->GetVersion(), 21);
}

// A backup of the database's own lineage that does not pass its version
// would throw away the journals applied since, and those handed on from the
// incoming folder never come back: it is left alone, whether the alias is
// open (the worker runs) or closed (between the start's journals and the
// load). Only a backup of a new lineage is taken whatever its number.
TEST_F(ApplierTest, ReloadBackupNeverPutsAnOlderBackupOfTheSameLineageOverTheDatabase) {
  struct {
    const char* name;
    int64_t backup;
    bool sameLineage;
    bool aliasOpen;
    bool taken;
  } cases[] = {
      {"older, same lineage", 10, true, true, false},
      {"as new, same lineage", 11, true, true, false},
      {"older, same lineage, alias closed", 10, true, false, false},
      {"newer, same lineage", 12, true, true, true},
      {"older, new lineage", 10, false, true, true},
  };
  const std::string bak = Dir.File("data/refsdata.bak");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (Applier) Applier->Stop();
    Applier = nullptr;
    closeNamedDataBase(Engine(), kAlias);
    std::filesystem::remove_all(Dir.File("in"));
    for (const char* rest : {"", "-wal", "-shm"}) std::filesystem::remove(DbFile + rest);
    MakeDatabase(DbFile, 10, 770200000, 0);
    MakeApplier();
    OpenDatabase();
    PutJournal(11, InsertJournal(11));
    Applier->ProcessJournal();
    ASSERT_EQ(Applier->GetVersion(), 11);
    ASSERT_FALSE(Storages->GetIncomingJournals()->FileExists(11));
    MakeDatabase(Dir.File("backup.sqlite"), c.backup, 770200000, 0);
    PutBackup(c.backup, Dir.File("backup.sqlite"));
    std::filesystem::remove(Dir.File("backup.sqlite"));
    if (!c.aliasOpen) closeNamedDataBase(Engine(), kAlias);
    int64_t newVersion = 0;
    Applier->ReloadBackup({}, -1, c.sameLineage, newVersion);
    EXPECT_EQ(newVersion, c.taken ? c.backup : -1);
    closeNamedDataBase(Engine(), kAlias);
    EXPECT_EQ(FileVersion(DbFile), c.taken ? c.backup : 11);
    EXPECT_EQ(std::filesystem::exists(bak), c.taken);
    std::filesystem::remove(bak);
  }
}

TEST_F(ApplierTest, AKilledApplierLeavesTheDatabaseAtAWholeJournal) {
  // Five rows a journal: a journal cut midway would show as a row count
  // that is no multiple of five.
  MakeApplier();
  constexpr int kRows = 5;
  for (int64_t n = 11; n <= 400; ++n) {
    std::vector<TJournalCommand> commands;
    for (int k = 0; k < kRows; ++k)
      commands.push_back(TJournalCommand("INSERT INTO MENUITEMS (SIFR, NAME) VALUES (?, 'x')",
                                         {{"Int64", std::to_string(n * 10 + k)}}, 1));
    PutJournal(n, Journal(n, commands));
  }
  Applier = nullptr;
  int64_t reached = 10;
  for (int round = 0; round < 12; ++round) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      try {
        MakeApplier();
        OpenDatabase();
        if (write(ready[1], "r", 1) != 1) _exit(4);
        // A byte after each journal lets the parent wait for progress on
        // slow (sanitized) builds; once it stops reading, the pipe's
        // buffer outlasts the journals left.
        for (;;) {
          Applier->ProcessJournal();
          if (write(ready[1], "p", 1) != 1) _exit(5);
        }
      } catch (const std::exception&) {
        _exit(3);
      }
    }
    close(ready[1]);
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    // Every other round kills only after a journal went through, so the
    // test moves on however slow the build; the others may kill at once.
    if (started && round % 2 == 1) (void)!read(ready[0], &byte, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + (round * 7) % 40));
    kill(pid, SIGKILL);
    close(ready[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(started && WIFSIGNALED(status)) << "the applier failed before it was killed";
    OpenDatabase();
    const int64_t version = VersionManagerVersion();
    EXPECT_EQ(Rows(), 1 + kRows * (version - 10)) << "version " << version;
    EXPECT_GE(version, reached);
    reached = version;
    closeNamedDataBase(Engine(), kAlias);
  }
  EXPECT_GT(reached, 10);
}

// ---- the start: backups and pending journals

TEST_F(ApplierTest, UpdateBeforeLoadingBranches) {
  struct Case {
    const char* Name;
    uint8_t Mode;
    bool Apply;
    bool VersionKnown;
    bool Backup;      // backup 20 in the incoming backups
    bool GuidFile;    // "guid.txt" beside it naming its GUID
    bool Raise;
    int64_t Expected;  // the file's data version afterwards; -2: ENoConnection
  };
  const Case cases[] = {
      {"known version, nothing asked", 0, false, true, false, false, true, 10},
      {"journals pending", 0, true, true, false, false, true, 12},
      {"fast start takes the backup, applies nothing", 2, false, true, true, true, true, 20},
      {"newer backup taken, then its journals", 2, true, true, true, true, true, 22},
      {"backup without guid.txt not taken, mode 2 goes on", 2, true, true, true, false, true, 12},
      {"backup without guid.txt not taken, mode 1 raises", 1, true, true, true, false, true, -2},
      {"backup without guid.txt not taken, mode 1 quiet", 1, true, true, true, false, false, 10},
      {"no file, no backup, quiet", 1, true, false, false, false, false, 10},
      {"no file, no backup, raises", 1, true, false, false, false, true, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(Dir.File("in/"));
    MakeApplier();
    for (int64_t n : {11, 12, 21, 22}) PutJournal(n, InsertJournal(n));
    if (c.Backup) {
      MakeDatabase(Dir.File("backup.sqlite"), 20, 770200000, 0);
      PutBackup(20, Dir.File("backup.sqlite"));
      std::filesystem::remove(Dir.File("backup.sqlite"));
      if (c.GuidFile) Dir.Write("in/qv7/guid.txt", Guid(20));
    }
    try {
      EXPECT_TRUE(Applier->UpdateBeforeLoading(c.Mode, c.Apply, c.VersionKnown ? 10 : -1, c.Raise, nullptr, false));
      EXPECT_NE(c.Expected, -2);
    } catch (const ENoConnection& e) {
      EXPECT_EQ(c.Expected, -2) << e.Message();
    }
    if (c.Expected != -2) {
      EXPECT_EQ(FileVersion(DbFile), c.Expected);
    }
    if (c.Backup && !c.GuidFile) {
      EXPECT_TRUE(Storages->GetIncomingBackups()->FileExists(20));
    }
    Applier = nullptr;
    std::filesystem::remove(DbFile);
    std::filesystem::remove(Dir.File("data/refsdata.bak"));
    MakeDatabase(DbFile, 10, 770200000, 0);
  }
}

TEST_F(ApplierTest, ABackupReplacesTheDatabaseOnlyWhenItChecksOut) {
  struct Case {
    const char* Name;
    int32_t Structure, MinCompatible;  // the backup's
    int32_t Required;                  // the application's
    bool BreakCRC;
    std::string GuidTxt;  // "" = the backup's own
    bool Taken;
    bool Rollback = false;  // the backup keeps a rollback journal, not a write-ahead log
  };
  const Case cases[] = {
      {"sound", 770200000, 0, 770200000, false, "", true},
      {"sound, rollback journal", 770200000, 0, 770200000, false, "", true, true},
      {"bad CRC", 770200000, 0, 770200000, true, "", false},
      {"bad CRC, rollback journal", 770200000, 0, 770200000, true, "", false, true},
      {"guid.txt of another lineage", 770200000, 0, 770200000, false, "{FOREIGN}", false},
      {"guid.txt of another lineage, rollback journal", 770200000, 0, 770200000, false, "{FOREIGN}", false, true},
      {"too new for the application", 780000000, 775000000, 770200000, false, "", false},
      {"too old for the application", 760000000, 0, 770200000, false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(Dir.File("in/"));
    MakeApplier(c.Required);
    MakeDatabase(Dir.File("backup.sqlite"), 20, c.Structure, c.MinCompatible);
    if (c.Rollback) SetRollbackJournal(Dir.File("backup.sqlite"));
    // Header bytes 18 and 19: 1 for a rollback journal, 2 for a write-ahead log.
    ASSERT_EQ(static_cast<int>(dbsynctest::ReadAll(Dir.File("backup.sqlite"))[18]), c.Rollback ? 1 : 2);
    PutBackup(20, Dir.File("backup.sqlite"));
    const std::string stored = dbsynctest::ReadAll(Storages->GetIncomingBackups()->GenerateExternalFileName(20));
    std::filesystem::remove(Dir.File("backup.sqlite"));
    Dir.Write("in/qv7/guid.txt", c.GuidTxt.empty() ? Guid(20) : c.GuidTxt);
    if (c.BreakCRC) {
      std::ofstream f(Storages->GetIncomingBackups()->GenerateExternalFileName(20), std::ios::app | std::ios::binary);
      f << "tampered";
    }
    // A log a crash left beside the old file must not reach the new one.
    Dir.Write("data/refsdata.sqlite-wal", "stale");
    // A backup whose bytes do not match its checksum is deleted and fails the start.
    bool raised = false;
    try {
      Applier->UpdateBeforeLoading(2, false, 10, true, nullptr, false);
    } catch (const Exception& e) {
      raised = true;
      if (!c.BreakCRC) ADD_FAILURE() << e.Message();
    }
    EXPECT_EQ(raised, c.BreakCRC);
    if (c.BreakCRC) {
      EXPECT_FALSE(Storages->GetIncomingBackups()->FileExists(20));
    } else if (!c.Taken) {
      // Checking a backup never writes to it: a refused one stays as it came.
      EXPECT_EQ(dbsynctest::ReadAll(Storages->GetIncomingBackups()->GenerateExternalFileName(20)), stored);
    }
    EXPECT_FALSE(dbsynctest::Exists(DbFile + ".guid.tmp"));
    if (!c.GuidTxt.empty()) {
      EXPECT_FALSE(dbsynctest::Exists(Dir.File("in/qv7/guid.txt")));
    }
    // (Refused, the old file's own log is SQLite's to keep or tidy: the
    // lineage check opens that file.)
    if (c.Taken) {
      EXPECT_FALSE(dbsynctest::Exists(Dir.File("data/refsdata.sqlite-wal")));
    }
    EXPECT_EQ(FileVersion(DbFile), c.Taken ? 20 : 10);
    EXPECT_EQ(dbsynctest::Exists(Dir.File("data/refsdata.bak")), c.Taken);
    EXPECT_FALSE(dbsynctest::Exists(DbFile + ".tmp"));
    EXPECT_EQ(Notes->Has("0 qv.refs.qv7.version.db 20"), c.Taken);
    Applier = nullptr;
    std::filesystem::remove(DbFile);
    std::filesystem::remove(Dir.File("data/refsdata.bak"));
    std::filesystem::remove(Dir.File("data/refsdata.sqlite-wal"));
    MakeDatabase(DbFile, 10, 770200000, 0);
    Notes->Clear();
  }
}

// A damaged database is repaired at the start from the newest local backup.
// Checking that backup never writes to it, whatever its journal mode: a
// backup the check rewrote would no longer match its checksum and be refused
// when it is needed.
TEST_F(ApplierTest, TheRepairAtTheStartOnlyReadsTheBackup) {
  enum TBackup { None, Sound, Damaged, NoDatabase };
  struct Case {
    const char* Name;
    TBackup Backup;
    bool Rollback;
  };
  const Case cases[] = {
      {"no backup", None, false},
      {"sound, write-ahead log", Sound, false},
      {"sound, rollback journal", Sound, true},
      {"damaged, write-ahead log", Damaged, false},
      {"damaged, rollback journal", Damaged, true},
      {"no database at all", NoDatabase, false},
  };
  // Garbage over a run of pages past the first: the file still opens as a
  // database, its check finds the damage.
  auto damage = [](const std::string& file) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 2);
    const std::string junk(4096 * 4, '\xA5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  };
  // The check finds the engine of a file by its header, as the program does.
  InitSQLiteCMN();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(Dir.File("in/"));
    MakeApplier();
    Applier = nullptr;
    std::string stored;
    TIntfPtr<IDBSyncSimpleStorage> backups = Storages->GetIncomingBackups();
    const std::string backupFile = backups->GenerateExternalFileName(20);
    if (c.Backup != None) {
      if (c.Backup == NoDatabase) {
        Dir.Write("backup.sqlite", std::string(20000, 'q'));
      } else {
        MakeDatabase(Dir.File("backup.sqlite"), 20, 770200000, 0);
        if (c.Rollback) SetRollbackJournal(Dir.File("backup.sqlite"));
        if (c.Backup == Damaged) damage(Dir.File("backup.sqlite"));
      }
      PutBackup(20, Dir.File("backup.sqlite"));
      stored = dbsynctest::ReadAll(backupFile);
      std::filesystem::remove(Dir.File("backup.sqlite"));
    }
    damage(DbFile);
    TIntfPtr<TIntDBSyncStartStopManager> manager(new TIntDBSyncStartStopManager(Conf));
    bool repaired = false;
    try {
      repaired = manager->IntCheckRepairDatabase(Holder, kAlias, DbConfig, Storages);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    closeNamedDataBase(Engine(), kAlias);
    EXPECT_EQ(repaired, c.Backup == Sound);
    EXPECT_TRUE(dbsynctest::Exists(Dir.File("data/refsdata.bad")));
    EXPECT_FALSE(dbsynctest::Exists(DbFile + ".check.tmp"));
    if (c.Backup == Sound) {
      EXPECT_EQ(FileVersion(DbFile), 20);
      // Still the bytes that came, so still takeable.
      EXPECT_TRUE(dbsynctest::ReadAll(backupFile) == stored);
      EXPECT_TRUE(backups->CheckIsValid(20, bfaLog));
    } else {
      EXPECT_FALSE(dbsynctest::Exists(DbFile));
      EXPECT_FALSE(backups->FileExists(20));
      EXPECT_EQ(dbsynctest::Exists(ChangeFileExt(backupFile, ".bad")), c.Backup != None);
    }
    std::filesystem::remove(DbFile);
    std::filesystem::remove(Dir.File("data/refsdata.bad"));
    MakeDatabase(DbFile, 10, 770200000, 0);
  }
}

TEST_F(ApplierTest, ABackupOfAnotherLineageReplacesTheDatabaseOnlyWhenAllowed) {
  // The lineage is the newest compatibility GUID of the file being replaced;
  // a backup must know it, unless the caller allows any backup (mode 2).
  const std::string kTable = "CREATE TABLE DBCOMPATIBILITY (SIFR INT32, RECGUID CHARACTER(38));\n";
  const std::string kBoth = kTable + "INSERT INTO DBCOMPATIBILITY VALUES (1, '{AAAA}');\n"
                                     "INSERT INTO DBCOMPATIBILITY VALUES (2, '{BBBB}');\n";
  const std::string kOld = kTable + "INSERT INTO DBCOMPATIBILITY VALUES (1, '{AAAA}');\n";
  struct Case {
    const char* Name;
    std::string Current, Backup;  // the compatibility rows of each
    uint8_t Mode;
    bool Taken;
  };
  const Case cases[] = {
      {"the backup knows the newest GUID", kBoth, kBoth, 1, true},
      {"the backup knows only an older GUID", kBoth, kOld, 1, false},
      {"the backup has no compatibility table", kBoth, "", 1, false},
      {"another lineage allowed", kBoth, kOld, 2, true},
      {"the current file has no GUID yet", kTable, kOld, 1, true},
      {"the current file has no compatibility table", "", kOld, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::remove_all(Dir.File("in/"));
    std::filesystem::remove(DbFile);
    MakeDatabase(DbFile, 10, 770200000, 0, c.Current);
    MakeApplier();
    MakeDatabase(Dir.File("backup.sqlite"), 20, 770200000, 0, c.Backup);
    PutBackup(20, Dir.File("backup.sqlite"));
    std::filesystem::remove(Dir.File("backup.sqlite"));
    Dir.Write("in/qv7/guid.txt", Guid(20));
    std::string refused;
    try {
      Applier->UpdateBeforeLoading(c.Mode, false, 10, true, nullptr, false);
    } catch (const Exception& e) {
      refused = e.Message();
    }
    EXPECT_EQ(refused.empty(), c.Taken) << refused;
    if (!c.Taken) {
      EXPECT_NE(refused.find("wrong backup file"), std::string::npos) << refused;
    }
    EXPECT_EQ(FileVersion(DbFile), c.Taken ? 20 : 10);
    EXPECT_FALSE(dbsynctest::Exists(DbFile + ".tmp"));
    Applier = nullptr;
    std::filesystem::remove(Dir.File("data/refsdata.bak"));
  }
}

TEST_F(ApplierTest, AStatementTheProgramRanIsRefusedToAJournalAllTheSame) {
  // The guard judges a statement when it is prepared: a text the program has
  // prepared already (and keeps ready) must be judged again for a journal.
  OpenDatabase();
  TStringList own;
  own.SetText("UPDATE MENUITEMS SET NAME = TDateTimeToTXT(1.5) WHERE SIFR = 1");
  Engine()->executeQueries(kAlias, own, {});
  {
    TForeignSQLScope guard(kAlias);
    EXPECT_THROW(Engine()->executeQueries(kAlias, own, {}), Exception);
  }
  // The program's own statement still runs.
  EXPECT_EQ(Engine()->executeQueries(kAlias, own, {}), 1);
}

}  // namespace
}  // namespace qv
