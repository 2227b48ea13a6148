// The backup manager of a producing station over real reference databases:
// backups become due by journal bytes and by versions, are stored under their
// data version with a CRC side file and their CRC recorded in the database; a
// copy that fails the integrity check never becomes a backup; a database held
// by a writer postpones the CRC record until the next check.
#include "sync/dbsync/dbsyncbackup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/io/inifile.h"
#include "base/object/streams.h"
#include "base/object/textutils.h"
#include "base/text/checksum.h"
#include "base/text/varrecut.h"
#include "db/sqlite/script_database.h"
#include "db/sqlite/sqliteengine.h"
#include "dbsync_fixture.h"
#include "platform/mutex.h"
#include "sync/dbsync/dbsyncconf.h"
#include "sync/dbsync/dbsyncstorages.h"
#include "sync/dbsync/dbsynctools.h"

namespace qv {
namespace {

using dbsynctest::TPrivateFolder;

constexpr const char* kBackupAlias = "qv7";
constexpr const char* kBackupVersionRow = "refsdata.udb";

// An engine whose backups come out damaged when asked, as a failing disk
// would leave them.
class TDamagingBackupEngine : public TqvdbSQLiteCMN {
 public:
  mutable std::atomic<bool> Damage{false};
  void backupDataBase(const std::string& db, const std::string& target) const override {
    TqvdbSQLiteCMN::backupDataBase(db, target);
    if (!Damage) return;
    std::fstream f(target, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 + 8);  // into the b-tree pages past the header page
    const std::string junk(8192, '\x5a');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
};

class BackupManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DbFile = Dir.File("data/refsdata.sqlite");
    std::filesystem::create_directories(Dir.File("data"));
    std::string script = test::ReferenceSchemaScript() +
                         "INSERT INTO VERSION (UDBNAME, NUMBER, MINCOMPATIBLE, CRC, DATAVERSION, TRANSACTIONGUID) "
                         "VALUES ('refsdata.udb', 770200000, 0, 0, 10, '{A}');\n";
    // Enough rows that the backup spans several pages.
    for (int i = 1; i <= 200; ++i)
      script += "INSERT INTO MENUITEMS (SIFR, NAME, CODE) VALUES (" + std::to_string(i) + ", 'Dish " +
                std::to_string(i) + " with a longer name to fill the pages', " + std::to_string(i) + ");\n";
    test::MakeDatabase(DbFile, script);
    openNamedDataBase(&FEngine, DbFile, platform::TSecret(), kBackupAlias);
    Conf = ReadDBSyncConf(Dir.Path,
                          TIniFile::FromText("[DBSync]\nReqSourceURL=\nInputPath=" + Dir.File("in/") +
                                             "\nOutputPath=" + Dir.File("out/") +
                                             "\nBackupOnVersionsDelta=5\nBackupOnJournalSizeMultiplier=30\n"
                                             "BackupCountLimit=2\n"),
                          dbsInput | dbsOutput, true, platform::TSecret(), "CASH", "ST01");
    Storages = CreateDBSyncStorages(kBackupAlias, *Conf);
  }
  void TearDown() override {
    Manager = nullptr;
    closeNamedDataBase(&FEngine, kBackupAlias);
  }

  void MakeManager(bool guidMode = false) {
    TSQLiteBackupManagerParams p;
    p.GuidMode = guidMode;
    p.Database = CreateDBIntfHolder(&FEngine);
    p.Alias = kBackupAlias;
    p.OutputPath = Dir.File("out/");
    p.VersionRow = kBackupVersionRow;
    p.Conf = Conf->GetBackupConf();
    p.Storages = Storages;
    Manager = CreateSQLiteBackupManager(p);
  }
  void Exec(const std::string& statement) {
    TStringList sql;
    sql.SetText(statement);
    FEngine.executeQueries(kBackupAlias, sql, {});
  }
  void SetVersion(int64_t v) {
    TStringList sql;
    sql.SetText("UPDATE VERSION SET DATAVERSION = " + std::to_string(v) + " WHERE UDBNAME = 'refsdata.udb'");
    FEngine.executeQueries(kBackupAlias, sql, {});
  }
  int64_t RecordedCrc() { return FEngine.getVersionManager(kBackupAlias)->ReadDataVersion(kLastBackupCRCRow); }
  std::string BackupFile(int64_t n) { return Storages->GetOutgoingBackups()->GenerateExternalFileName(n); }
  // The manager's backup is finished once the forced version is asked.
  int64_t Settled() { return Manager->GetLastBackupVersion(true); }

  TPrivateFolder Dir;
  std::string DbFile;
  TDamagingBackupEngine FEngine;
  TIntfPtr<IDBSyncConf> Conf;
  TIntfPtr<IDBSyncStorages> Storages;
  ISQLiteBackupManagerPtr Manager;
};

TEST_F(BackupManagerTest, TheFirstCheckStoresACheckedBackupAndRecordsItsCrc) {
  MakeManager();
  Manager->CheckBackups(false);
  ASSERT_EQ(Settled(), 10);
  const std::string file = BackupFile(10);
  ASSERT_TRUE(dbsynctest::Exists(file));
  EXPECT_EQ(Manager->GetLastBackupFile(), file);
  // The side file and the database both hold the file's CRC-32C.
  const uint32_t crc = FileCRC32C(file);
  EXPECT_TRUE(Storages->GetOutgoingBackups()->CheckIsValid(10, bfaLog));
  EXPECT_EQ(RecordedCrc(), static_cast<int64_t>(crc));
  // The copy is a sound database at the live one's version.
  EXPECT_EQ(FEngine.checkIntegrity(CreateDatabaseConfig(file, platform::TSecret(), "", 0), file + "-check"), 0);
  EXPECT_EQ(
      GetDatabaseInitDBInfoByFile(&FEngine, CreateDatabaseConfig(file, platform::TSecret(), kBackupVersionRow, -1))
          .DataVersion,
      10);
  EXPECT_FALSE(dbsynctest::Exists(Dir.File("out/qv7/Backups/backup.tmp")));
  // Nothing new since: a second check makes no second backup.
  Manager->CheckBackups(false);
  EXPECT_EQ(Settled(), 10);
  EXPECT_EQ(Storages->GetOutgoingBackups()->GetFileList(0, 1000).size(), 1u);
}

TEST_F(BackupManagerTest, JournalsMakeABackupDueBySizeOrByVersions) {
  struct Case {
    const char* name;
    int64_t bytesPerJournal;  // the backup of 10 is some hundred KiB
    int64_t lastVersion;      // journals 11..lastVersion applied
    int64_t expected;         // the newest backup afterwards
  };
  const Case cases[] = {
      {"few small journals", 10, 15, 10},
      {"more versions than the delta", 10, 16, 16},
      {"one journal heavier than 30 % of the backup", 1 << 30, 11, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Storages->DeleteAll();
    SetVersion(10);
    MakeManager();
    Manager->CheckBackups(true);
    ASSERT_EQ(Settled(), 10);
    for (int64_t v = 11; v <= c.lastVersion; ++v) {
      SetVersion(v);
      Manager->JournalsApplied(c.bytesPerJournal, v);
      Settled();
    }
    EXPECT_EQ(Settled(), c.expected);
    EXPECT_EQ(Manager->GetCurrentVersion(), c.lastVersion);
    EXPECT_TRUE(dbsynctest::Exists(BackupFile(c.expected)));
    EXPECT_EQ(RecordedCrc(), static_cast<int64_t>(FileCRC32C(BackupFile(c.expected))));
    Manager = nullptr;
  }
}

TEST_F(BackupManagerTest, EnsureBackupForMakesOneOnlyWhenTheDatabaseHasReachedTheVersion) {
  MakeManager();
  Manager->CheckBackups(false);
  ASSERT_EQ(Settled(), 10);
  Manager->EnsureBackupFor(12);  // the database is at 10: nothing to back up
  EXPECT_EQ(Settled(), 10);
  SetVersion(12);
  Manager->JournalsApplied(1, 12);
  EXPECT_EQ(Settled(), 10);
  Manager->EnsureBackupFor(12);
  EXPECT_EQ(Settled(), 12);
  Manager->EnsureBackupFor(12);
  EXPECT_EQ(Storages->GetOutgoingBackups()->GetFileList(0, 1000).size(), 2u);
}

TEST_F(BackupManagerTest, AMalformedCopyIsSetAsideAndTheLastGoodBackupStays) {
  MakeManager();
  Manager->CheckBackups(false);
  ASSERT_EQ(Settled(), 10);
  const int64_t goodCrc = RecordedCrc();
  FEngine.Damage = true;
  SetVersion(20);
  Manager->JournalsApplied(10, 20);
  EXPECT_EQ(Settled(), 10);
  EXPECT_TRUE(dbsynctest::Exists(Dir.File("out/qv7/Backups/backup.tmp.bad")));
  EXPECT_FALSE(dbsynctest::Exists(Dir.File("out/qv7/Backups/backup.tmp")));
  EXPECT_FALSE(dbsynctest::Exists(BackupFile(20)));
  EXPECT_TRUE(Storages->GetOutgoingBackups()->CheckIsValid(10, bfaLog));
  EXPECT_EQ(RecordedCrc(), goodCrc);
  EXPECT_EQ(Manager->GetLastBackupFile(), BackupFile(10));
  // The disk is sound again: the next check makes the backup.
  FEngine.Damage = false;
  Manager->CheckBackups(false);
  EXPECT_EQ(Settled(), 20);
}

TEST_F(BackupManagerTest, ABusyDatabaseGetsTheCrcRecordedAtTheNextCheck) {
  MakeManager();
  // Another thread (the applier's journal) holds the database's transaction.
  std::atomic<bool> holding{false}, release{false};
  std::thread writer([&] {
    IDBTransactionManagerPtr tm = getTransactionManager(&FEngine, kBackupAlias);
    tm->StartTransaction(false, "test writer", true);
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    tm->Rollback();
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Manager->CheckBackups(true);
  EXPECT_EQ(Settled(), 10);
  EXPECT_TRUE(dbsynctest::Exists(BackupFile(10)));
  release = true;
  writer.join();
  EXPECT_EQ(RecordedCrc(), 0);
  Manager->CheckBackups(false);
  EXPECT_EQ(RecordedCrc(), static_cast<int64_t>(FileCRC32C(BackupFile(10))));
  EXPECT_EQ(Storages->GetOutgoingBackups()->GetFileList(0, 1000).size(), 1u);
}

TEST_F(BackupManagerTest, ACrcThatNoLongerMatchesTheNewestBackupMakesANewOne) {
  MakeManager();
  Manager->CheckBackups(false);
  ASSERT_EQ(Settled(), 10);
  // Someone replaced the backup's record (or the database came from elsewhere).
  FEngine.getVersionManager(kBackupAlias)->WriteDataVersion(kLastBackupCRCRow, 12345);
  SetVersion(11);
  Manager->JournalsApplied(1, 11);
  Manager->CheckBackups(false);
  EXPECT_EQ(Settled(), 11);
  EXPECT_EQ(RecordedCrc(), static_cast<int64_t>(FileCRC32C(BackupFile(11))));
}

// GUID mode: the database's lineage GUID (made when it has none) names the
// output side in "guid.txt"; an output side of another lineage loses its
// journals and backups before the new backup, one of the same lineage keeps
// them. No CRC is recorded in this mode.
TEST_F(BackupManagerTest, GuidModeKeepsTheOutputSideToTheDatabasesLineage) {
  struct {
    const char* name;
    const char* databaseGuid;  // "" : none yet
    const char* guidFile;      // "" : no file
    bool cleared;
  } cases[] = {
      {"a new lineage GUID for a database without one", "", "", true},
      {"the output side of another lineage", "{LINEAGE-A}", "{LINEAGE-B}", true},
      {"the same lineage", "{LINEAGE-A}", "{LINEAGE-A}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Exec("DELETE FROM VERSION WHERE UDBNAME IN ('CurrrentGUID', 'LastBackupCRC')");
    if (*c.databaseGuid)
      Exec(std::string("INSERT INTO VERSION (UDBNAME, DATAVERSION, TRANSACTIONGUID) VALUES ('CurrrentGUID', 0, '") +
           c.databaseGuid + "')");
    const std::string guidFile = Dir.File("out/") + kBackupAlias + "/guid.txt";
    std::filesystem::create_directories(Dir.File("out/") + kBackupAlias);
    std::filesystem::remove(guidFile);
    if (*c.guidFile) std::ofstream(guidFile) << c.guidFile;
    TStringStream journal("journal 7"), old("old backup 5");
    Storages->GetOutgoingJournals()->PutFile(&journal, 7);
    Storages->GetOutgoingBackups()->PutFile(&old, 5);
    MakeManager(/*guidMode=*/true);
    Manager->CheckBackups(true);
    EXPECT_EQ(Settled(), 10);
    const std::string lineage = FEngine.getVersionManager(kBackupAlias)->ReadTransactionGUID(kLineageGuidRow);
    if (*c.databaseGuid)
      EXPECT_EQ(lineage, c.databaseGuid);
    else
      EXPECT_FALSE(lineage.empty());
    EXPECT_EQ(TBackupStorageTools::ReadGuidFile(guidFile), lineage);
    EXPECT_EQ(Storages->GetOutgoingJournals()->FileExists(7), !c.cleared);
    EXPECT_EQ(Storages->GetOutgoingBackups()->FileExists(5), !c.cleared);
    EXPECT_TRUE(std::filesystem::exists(BackupFile(10)));
    TStringList crcRows;
    crcRows.SetText("SELECT COUNT(*) FROM VERSION WHERE UDBNAME = 'LastBackupCRC'");
    EXPECT_EQ(VarRecToStr(FEngine.prepareQuery(kBackupAlias, crcRows, {})->GetRow(0)[0]), "0");
    Manager = nullptr;
  }
}

}  // namespace
}  // namespace qv
