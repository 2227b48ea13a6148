// The tools over the storages of a database: naming rules, handing a file
// from one storage to the next, runs of journals, cleaning the output,
// the last reachable version and the guid files.
#include "sync/dbsync/dbsynctools.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/object/intfobj.h"
#include "base/object/streams.h"
#include "dbsync_fixture.h"
#include "platform/clock.h"
#include "sync/dbsync/dbsyncfiles.h"
#include "sync/dbsync/dbsyncretry.h"
#include "sync/dbsync/dbsyncstorages.h"

namespace qv {
namespace {

using dbsynctest::Exists;
using dbsynctest::ReadAll;
using dbsynctest::TPrivateFolder;

// Goes through the storage's own PutFile instead of writing to disk, so the file gets whatever
// layout and side files the storage's flags ask for. Putting a number that is already there
// replaces its content; the BadJournals test relies on that.
void PutText(IDBSyncSimpleStorage& s, int64_t n, const std::string& bytes) {
  TStringStream in(bytes);
  s.PutFile(&in, n);
}

// The stream is used without a null check, so file n must exist. A count of 0 makes CopyFrom take
// the whole stream.
std::string GetText(IDBSyncSimpleStorage& s, int64_t n) {
  std::unique_ptr<TStream> in = s.GetFileStream(n);
  TStringStream out;
  out.CopyFrom(*in, 0);
  return out.DataString();
}

// Keeps the order of the list, so a comparison with a literal vector checks the ascending order as
// well as which files are there.
std::vector<int64_t> NumbersOf(const TDBSyncFileInfoArray& list) {
  std::vector<int64_t> out;
  for (const TDBSyncFileInfo& f : list) out.push_back(f.Number);
  return out;
}

class TOutputConf : public TInterfacedObject, public IDBSyncOutputConf {
 public:
  std::string Path;
  // The cleaning tests build on these numbers: two backups are kept, journals may weigh up to 300
  // percent of a backup, and a journal younger than 8 hours is spared. Files set back by 10 hours
  // are therefore old enough to delete.
  int32_t CountLimit = 2, SizeMultiplier = 300, MinHours = 8;
  std::string GetOutputPath() override { return Path; }
  int32_t GetBackupCountLimit() override { return CountLimit; }
  int32_t GetBackupMaxTotalSizeMultiplier() override { return SizeMultiplier; }
  int32_t GetMinSaveJournalHours() override { return MinHours; }
};

class TInputConf : public TInterfacedObject, public IDBSyncInputConf {
 public:
  std::string Path;
  bool RemoveProcessed = true;
  std::string GetInputPath() override { return Path; }
  bool GetRemoveProcessed() override { return RemoveProcessed; }
  TDBSyncStopSyncAction GetStopSyncAction() override { return ssaNothing; }
  int32_t GetNoJournalMinutesStopSync() override { return 60; }
  bool GetFastStart() override { return false; }
  int32_t GetJournalTimeLimit() override { return kDBSyncJournalTimeLimitDefault; }
  int32_t GetJournalLengthLimit() override { return kDBSyncJournalLengthLimitDefault; }
  int32_t GetJournalHeapLimit() override { return kDBSyncJournalHeapLimitDefault; }
};

class TConf : public TInterfacedObject, public IDBSyncConf {
 public:
  // Held as the concrete classes, so a test can change paths and limits directly, while the
  // getters hand out the interfaces.
  TIntfPtr<TInputConf> In;
  TIntfPtr<TOutputConf> Out;
  bool JournalInDB = false;
  TIntfPtr<IDBSyncInputConf> GetInputConf() override { return In.Get(); }
  TIntfPtr<IDBSyncOutputConf> GetOutputConf() override { return Out.Get(); }
  // The download, backup and server sections are null: this station works on its input and output
  // folders alone.
  TIntfPtr<IDBSyncDownloadConf> GetDownloadConf() override { return nullptr; }
  TIntfPtr<IDBSyncBackupConf> GetBackupConf() override { return nullptr; }
  TIntfPtr<IDBSyncServerConf> GetServerConf() override { return nullptr; }
  bool GetJournalInDB() override { return JournalInDB; }
  bool GetUseCipher() override { return false; }
};

// A station that receives and produces journals, all in folders.
struct TStationFolders {
  // Declared first and so destroyed last: the storages and the configuration are released before
  // the folder they point into.
  TPrivateFolder Dir;
  TIntfPtr<TConf> Conf{new TConf};
  TIntfPtr<IDBSyncStorages> Storages;
  // Both paths have to be set before the storages are created from the configuration. They end in
  // a slash because the tests append "MENU/..." to them directly.
  TStationFolders() {
    Conf->In = new TInputConf;
    Conf->In->Path = Dir.File("incoming/");
    Conf->Out = new TOutputConf;
    Conf->Out->Path = Dir.File("outgoing/");
    Storages = CreateDBSyncStorages("MENU", *Conf);
  }
};

// ---- naming

TEST(DBSyncTools, NamingRules) {
  using J = TJournalDirectoryTools;
  using B = TBackupDirectoryTools;
  // A folder holds a thousand versions and is named by version / 1000 in 16 digits: 999 falls into
  // folder 0, 2500 into folder 2.
  EXPECT_EQ(J::SubDirName(999), "0000000000000000");
  EXPECT_EQ(J::SubDirName(2500), "0000000000000002");
  // 1042 / 1000 gives folder 1, and the file name is the full version in 19 digits. The flag picks
  // the extension: true for ".dat", false for ".xml".
  EXPECT_EQ(J::JournalFilePath("/in/MENU/Journal/", 1042, true),
            "/in/MENU/Journal/0000000000000001/0000000000000001042.dat");
  EXPECT_EQ(J::JournalFilePath("/j/", 7, false), "/j/0000000000000000/0000000000000000007.xml");
  // The input path comes without its closing slash here and the output path below with one; both
  // must yield exactly one separator and a closing slash.
  EXPECT_EQ(J::GetAliasJournalDir("/in", "MENU"), "/in/MENU/Journal/");
  EXPECT_EQ(J::GetJournalDir("MENU", false), "MENU/Journal");
  EXPECT_EQ(B::GetAliasBackupsDir("/out/", "MENU"), "/out/MENU/Backups/");
  EXPECT_EQ(B::BackupFileName(42), "0000000000000000042.dat");

  // The expected result of each of the three parsers, where -1 means the name is not one of
  // theirs. A folder name gives the first version it can hold, so folder 2 stands for 2000.
  struct {
    const char* name;
    int64_t subDir, journal, backup;
  } cases[] = {
      {"0000000000000002", 2000, -1, -1},
      {"0000000000000000", 0, -1, -1},
      {"000000000000002", -1, -1, -1},           // 15 digits
      {"00000000000000x2", -1, -1, -1},          // no number
      {"/a/b/0000000000000000042.XML", -1, 42, -1},
      {"0000000000000000042.dat", -1, 42, 42},
      {"0000000000000000042.tmp", -1, -1, 42},
      {"42.xml", -1, -1, -1},                    // short
      {"000000000000000004x.dat", -1, -1, -1},
      {"0000000000000000042.crc", -1, -1, -1},
      {"9999999999999999999.dat", -1, -1, -1},   // beyond 64 bits
  };
  // Each name goes through all three parsers, so a name that suits one must also be refused by the
  // others. A 19-digit ".dat" counts as both journal and backup, ".XML" only as a journal despite
  // its capitals, and ".tmp" only as a backup.
  for (const auto& c : cases) {
    EXPECT_EQ(J::SubDirNameToVersion(c.name), c.subDir) << c.name;
    EXPECT_EQ(J::JournalFileNameToVersion(c.name), c.journal) << c.name;
    EXPECT_EQ(B::BackupFileNameToVersion(c.name), c.backup) << c.name;
  }

  // Unlike the plain name functions above, the Force variants also create the folders, parents
  // included.
  TPrivateFolder dir;
  EXPECT_EQ(J::ForceAliasJournalDir(dir.Path, "MENU"), dir.File("MENU/Journal/"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("MENU/Journal")));
  EXPECT_TRUE(std::filesystem::is_directory(B::ForceAliasBackupsDir(dir.Path, "MENU")));
}

// ---- handing files over

TEST(DBSyncTools, FileWasProcessedWithWhatTheTargetAlreadyHolds) {
  // The outcome depends on what the target holds under the same number. An equal file counts as
  // already delivered, so a move still deletes the source; a different one is an error unless
  // replace is set.
  struct {
    const char* name;
    const char* inTarget;  // nullptr: nothing
    bool move, replace;
    bool raises;
    const char* targetAfter;
    bool sourceAfter;
  } cases[] = {
      {"free target, move", nullptr, true, false, false, "journal", false},
      {"free target, copy", nullptr, false, false, false, "journal", true},
      {"equal file, move", "journal", true, false, false, "journal", false},
      {"equal file, copy", "journal", false, false, false, "journal", true},
      {"different file kept", "another", true, false, true, "another", true},
      {"different file replaced", "another", true, true, false, "journal", false},
  };
  for (const auto& c : cases) {
    TPrivateFolder dir;
    TIntfPtr<IDBSyncSimpleStorage> source = CreateFilesStorage(dir.File("src"), dsfSubFolders, ".dat");
    TIntfPtr<IDBSyncSimpleStorage> target =
        CreateFilesStorage(dir.File("dst"), dsfSubFolders | dsfWriteThroughTemp, ".dat");
    PutText(*source, 5, "journal");
    if (c.inTarget) PutText(*target, 5, c.inTarget);
    if (c.raises) {
      try {
        TJournalStorageTools::FileWasProcessed(*source, target.Get(), 5, c.move, c.replace);
        // ADD_FAILURE does not leave the test, so the checks of both storages below still run for
        // this case.
        ADD_FAILURE() << c.name << ": no error";
      } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Another file with the same name already exists"), std::string::npos)
            << e.what();
      }
    } else {
      TJournalStorageTools::FileWasProcessed(*source, target.Get(), 5, c.move, c.replace);
    }
    // Checked after the error too: a refused move must leave the target's other file and the
    // source as they were.
    EXPECT_EQ(GetText(*target, 5), c.targetAfter) << c.name;
    EXPECT_EQ(source->FileExists(5), c.sourceAfter) << c.name;
  }
}

TEST(DBSyncTools, FileWasProcessedWithoutTargetOrSource) {
  TPrivateFolder dir;
  TIntfPtr<IDBSyncSimpleStorage> source = CreateFilesStorage(dir.File("src"), 0, ".dat");
  TIntfPtr<IDBSyncSimpleStorage> target = CreateFilesStorage(dir.File("dst"), 0, ".dat");
  // Without a target a move only deletes.
  PutText(*source, 1, "a");
  TJournalStorageTools::FileWasProcessed(*source, nullptr, 1, true, false);
  EXPECT_FALSE(source->FileExists(1));
  // A source that vanished (another worker moved it) ends quietly.
  TJournalStorageTools::FileWasProcessed(*source, target.Get(), 2, true, false);
  EXPECT_FALSE(target->FileExists(2));
}

TEST(DBSyncTools, FileWasProcessedGivesUpAfterBoundedRetries) {
  TPrivateFolder dir;
  TIntfPtr<IDBSyncSimpleStorage> source = CreateFilesStorage(dir.File("src"), 0, ".dat");
  PutText(*source, 3, "journal");
  // A target whose folder can never be made (a file stands in its way),
  // whatever rights the test runs with.
  dir.Write("blocker", "x");
  // Creating the storage on the blocked path must pass, as it stands outside the try block; the
  // failure is expected only when a file is handed over.
  TIntfPtr<IDBSyncSimpleStorage> target = CreateFilesStorage(dir.File("blocker/out"), 0, ".dat");

  platform::TManualClock clock;
  platform::SetClock(&clock);
  std::atomic<bool> done{false};
  // FileWasProcessed blocks this thread while it pauses between attempts, so a second thread has
  // to move the manual clock. It advances by 1000 about every real millisecond, which keeps the
  // ten attempts short.
  std::thread ticker([&] {
    while (!done) {
      clock.Advance(1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::string text;
  try {
    TJournalStorageTools::FileWasProcessed(*source, target.Get(), 3, false, true);
  } catch (const EDBSyncStorageError& e) {
    text = e.what();
  }
  // The ticker has to be joined before the clock is taken back and goes out of scope, because its
  // loop uses both locals by reference.
  done = true;
  ticker.join();
  platform::SetClock(nullptr);
  EXPECT_NE(text.find("given up; 10 attempts"), std::string::npos) << text;
  EXPECT_TRUE(source->FileExists(3));

  // A stop ends it at the first failure.
  DBSyncStop().RequestStop();
  // Without this the message of the first run could still be there if the second call raised
  // nothing.
  text.clear();
  try {
    TJournalStorageTools::FileWasProcessed(*source, target.Get(), 3, true, true);
  } catch (const EDBSyncStorageError& e) {
    text = e.what();
  }
  // The stop request is shared by everything that calls DBSyncStop(), so it is taken back before
  // the checks; otherwise later tests would give up at their first failure as well.
  DBSyncStop().Reset();
  EXPECT_NE(text.find("stopping; 1 attempt"), std::string::npos) << text;
  // This call asked for a move, unlike the copy above: the source may go only once the target has
  // the file.
  EXPECT_TRUE(source->FileExists(3));
}

TEST(DBSyncTools, JournalsAndBackupsPassToTheOutput) {
  TStationFolders st;
  IDBSyncStorages& s = *st.Storages;
  // Journal 2 already lies in the output with the same content, so the run to 3 meets both a free
  // and an equal target on its way.
  for (int64_t n : {1, 2, 3, 4}) PutText(*s.GetIncomingJournals(), n, "j" + std::to_string(n));
  PutText(*s.GetOutgoingJournals(), 2, "j2");
  PutText(*s.GetBadJournals(), 1, "bad");
  PutText(*s.GetBadJournals(), 3, "bad");
  // The last version is included: 1, 2 and 3 move to the output and 4 stays in the input.
  TJournalStorageTools::JournalsWereProcessed(s, true, 3);
  EXPECT_EQ(NumbersOf(s.GetIncomingJournals()->GetFileList(0, 100)), (std::vector<int64_t>{4}));
  EXPECT_EQ(NumbersOf(s.GetOutgoingJournals()->GetFileList(0, 100)), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(GetText(*s.GetOutgoingJournals(), 3), "j3");
  // Bad journals below the last processed one are no longer needed.
  EXPECT_EQ(NumbersOf(s.GetBadJournals()->GetFileList(0, 100)), (std::vector<int64_t>{3}));

  for (int64_t n : {10, 20, 30}) PutText(*s.GetIncomingBackups(), n, "b" + std::to_string(n));
  // Backups follow the same rule as journals: 10 and 20 are moved, 30 is above the last processed
  // version and stays.
  TBackupStorageTools::BackupsWereProcessed(s, true, 20);
  EXPECT_EQ(NumbersOf(s.GetIncomingBackups()->GetFileList(0, 100)), (std::vector<int64_t>{30}));
  EXPECT_EQ(NumbersOf(s.GetOutgoingBackups()->GetFileList(0, 100)), (std::vector<int64_t>{10, 20}));
  // The checksum side file travels with the backup.
  EXPECT_TRUE(s.GetOutgoingBackups()->CheckIsValid(20, bfaLog));
}

TEST(DBSyncTools, BadJournals) {
  TStationFolders st;
  IDBSyncStorages& s = *st.Storages;
  int64_t last = 0;
  // With no bad journal stored the answer is false; the version is checked only after a call that
  // returned true.
  EXPECT_FALSE(TJournalStorageTools::LastBadJournalVersion(s, last));
  PutText(*s.GetIncomingJournals(), 7, "broken");
  TJournalStorageTools::MoveToBadJournals(s, 7);
  EXPECT_FALSE(s.GetIncomingJournals()->FileExists(7));
  EXPECT_TRUE(TJournalStorageTools::LastBadJournalVersion(s, last));
  EXPECT_EQ(last, 7);
  EXPECT_FALSE(TBackupStorageTools::IsInBadArchive(s, 7));
  // A bad journal goes through two steps: from the input to the bad journals, then from there to
  // the archive. After the second it is found only by IsInBadArchive.
  TJournalStorageTools::ArchiveBadJournal(s, 7);
  EXPECT_TRUE(TBackupStorageTools::IsInBadArchive(s, 7));
  EXPECT_FALSE(s.GetBadJournals()->FileExists(7));
  TJournalStorageTools::ArchiveBadJournal(s, 8);  // none: nothing happens

  PutText(*s.GetIncomingJournals(), 9, "one");
  PutText(*s.GetOutgoingJournals(), 9, "one");
  TJournalStorageTools::CheckSameJournal(*s.GetOutgoingJournals(), *s.GetIncomingJournals(), 9);
  // Neither storage holds journal 10, and that is no error: only two files that differ raise.
  TJournalStorageTools::CheckSameJournal(*s.GetOutgoingJournals(), *s.GetIncomingJournals(), 10);
  PutText(*s.GetOutgoingJournals(), 9, "two");
  EXPECT_ANY_THROW(TJournalStorageTools::CheckSameJournal(*s.GetOutgoingJournals(), *s.GetIncomingJournals(), 9));
}

// ---- runs of journals and the last reachable version

TEST(DBSyncTools, ContinuousJournalsAndLastAvailableVersion) {
  TStationFolders st;
  IDBSyncStorages& s = *st.Storages;
  IDBSyncSimpleStorage& in = *s.GetIncomingJournals();
  // Nothing is stored yet and -1 stands for no local version, so there is no version to reach.
  EXPECT_EQ(TBackupStorageTools::LastAvailableVersion(s, -1), -1);
  // Journal n is n bytes long, so a total shows which journals were added up: 11 + 12 + 13 = 36.
  // Number 14 is left out on purpose.
  for (int64_t n : {11, 12, 13, 15}) PutText(in, n, std::string(static_cast<size_t>(n), 'x'));
  // The start is the version already held, so a run begins at start + 1. It is broken only when a
  // limit is given and a gap comes before it: from 10 with limit 14 the run ends at 13, because 14
  // is missing.
  struct {
    int64_t start, limit, last, total;
    bool broken;
  } cases[] = {
      {10, -1, 13, 36, false},  // unlimited: the gap ends the run, not broken
      {10, 12, 12, 23, false},  // the limit ends it
      {10, 14, 13, 36, true},   // the gap before the limit
      {13, 20, 13, 0, true},
      {14, 15, 15, 15, false},
  };
  for (const auto& c : cases) {
    const TDBSyncJournalInfo info = TJournalStorageTools::GetContinuousJournals(in, c.start, c.limit);
    EXPECT_EQ(info.FirstVersion, c.start);
    EXPECT_EQ(info.LastVersion, c.last) << c.start << ".." << c.limit;
    // From 13 the next journal is missing at once, so the last version stays at the start and the
    // total is 0.
    EXPECT_EQ(info.TotalSize, c.total) << c.start << ".." << c.limit;
    EXPECT_EQ(info.Broken, c.broken) << c.start << ".." << c.limit;
    EXPECT_EQ(info.Count, 0);
  }
  EXPECT_EQ(TBackupStorageTools::LastAvailableVersion(s, 10), 13);
  EXPECT_EQ(TBackupStorageTools::LastAvailableVersion(s, 14), 15);
  PutText(*s.GetIncomingBackups(), 12, "backup");
  // Journal 6 is missing, so 5 leads nowhere by journals. Backup 12 serves as a new base instead,
  // and journal 13 continues from it.
  EXPECT_EQ(TBackupStorageTools::LastAvailableVersion(s, 5), 13);
  // The given version is already above everything stored, and the result never falls below it.
  EXPECT_EQ(TBackupStorageTools::LastAvailableVersion(s, 20), 20);
}

// ---- cleaning the output

TEST(DBSyncTools, CleanOutputKeepsTheNewestBackups) {
  // The call reports the oldest backup it keeps and the size of the newest. With a limit of 2,
  // backup 100 goes, leaving 200 as the oldest and the 3 bytes of 300 as the size.
  struct {
    int32_t limit;
    std::vector<int64_t> kept;
    int64_t lastVersion, lastSize;
  } cases[] = {
      {2, {200, 300}, 200, 3},
      {5, {100, 200, 300}, 100, 3},
      {0, {100, 200, 300}, -1, 0},  // no limit: nothing cleaned
  };
  for (const auto& c : cases) {
    TPrivateFolder dir;
    TIntfPtr<IDBSyncSimpleStorage> backups = CreateFilesStorage(dir.File("b"), dsfCRCFiles, ".dat");
    PutText(*backups, 100, "1");
    PutText(*backups, 200, "22");
    PutText(*backups, 300, "333");
    TIntfPtr<TOutputConf> conf(new TOutputConf);
    conf->CountLimit = c.limit;
    int64_t version = 0, size = 0;
    TBackupStorageTools::CleanOutput(*conf, *backups, version, size);
    EXPECT_EQ(NumbersOf(backups->GetFileList(0, 1000)), c.kept) << c.limit;
    EXPECT_EQ(version, c.lastVersion) << c.limit;
    EXPECT_EQ(size, c.lastSize) << c.limit;
  }
  TPrivateFolder dir;
  TIntfPtr<IDBSyncSimpleStorage> empty = CreateFilesStorage(dir.File("e"), 0, ".dat");
  TIntfPtr<TOutputConf> conf(new TOutputConf);
  // Both start with values other than the expected ones, so -1 and 0 can only come from the call.
  int64_t version = 0, size = 7;
  TBackupStorageTools::CleanOutput(*conf, *empty, version, size);
  EXPECT_EQ(version, -1);
  EXPECT_EQ(size, 0);
}

TEST(DBSyncTools, CleanOutputJournalsBySizeAndAge) {
  // Journals 1..6 of 100 bytes each; the base (newest backup) is 100 bytes
  // and journals are kept up to multiplier percent of it.
  struct {
    // At 200 percent the limit is 200 bytes, which journals 6 and 5 fill, so 1 to 4 may go. A
    // maxVersion of 2 lets only 1 and 2 be deleted, though 3 and 4 are over the limit too. Young
    // journals stay whatever their size, and a multiplier of -1 turns the cleaning off.
    const char* name;
    int32_t multiplier;
    int64_t maxVersion;
    std::vector<int64_t> young;  // written just now
    std::vector<int64_t> kept;
  } cases[] = {
      {"two journals' worth", 200, 6, {}, {5, 6}},
      {"up to the oldest kept backup only", 200, 2, {}, {3, 4, 5, 6}},
      {"young journals are spared", 200, 6, {3, 4, 5, 6}, {3, 4, 5, 6}},
      {"all fit", 1000, 6, {}, {1, 2, 3, 4, 5, 6}},
      {"switched off", -1, 6, {}, {1, 2, 3, 4, 5, 6}},
  };
  for (const auto& c : cases) {
    TPrivateFolder dir;
    TIntfPtr<IDBSyncSimpleStorage> journals = CreateFilesStorage(dir.File("j"), dsfSubFolders, ".dat");
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(10);
    for (int64_t n = 1; n <= 6; ++n) {
      PutText(*journals, n, std::string(100, 'j'));
      // Only journals not listed as young are set back by ten hours; the others keep the time they
      // were just written, which is inside the 8 hours of MinHours.
      if (std::find(c.young.begin(), c.young.end(), n) == c.young.end())
        std::filesystem::last_write_time(journals->GenerateExternalFileName(n), old);
    }
    TIntfPtr<TOutputConf> conf(new TOutputConf);
    conf->SizeMultiplier = c.multiplier;
    TBackupStorageTools::CleanOutputJournals(*conf, *journals, c.maxVersion, 100);
    EXPECT_EQ(NumbersOf(journals->GetFileList(0, 1000)), c.kept) << c.name;
  }
}

TEST(DBSyncTools, CleanOutputStoragesCleansBackupsThenJournals) {
  TStationFolders st;
  IDBSyncStorages& s = *st.Storages;
  // With the default limit of two, backup 2 goes and 4 becomes the oldest kept. Journal 5 is over
  // the size limit but newer than backup 4, so it stays: whoever starts from that backup still
  // needs 5 and 6.
  for (int64_t n : {2, 4, 6}) PutText(*s.GetOutgoingBackups(), n, std::string(100, 'b'));
  for (int64_t n = 1; n <= 6; ++n) PutText(*s.GetOutgoingJournals(), n, std::string(200, 'j'));
  // Journals are old enough to go.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(10);
  for (int64_t n = 1; n <= 6; ++n)
    std::filesystem::last_write_time(s.GetOutgoingJournals()->GenerateExternalFileName(n), old);
  TJournalStorageTools::CleanOutputStorages(*st.Conf->Out, s);
  EXPECT_EQ(NumbersOf(s.GetOutgoingBackups()->GetFileList(0, 100)), (std::vector<int64_t>{4, 6}));
  // 300 % of the 100-byte backup: the newest journal alone already weighs
  // 200, the second passes the limit; cutting stops at the oldest kept backup.
  EXPECT_EQ(NumbersOf(s.GetOutgoingJournals()->GetFileList(0, 100)), (std::vector<int64_t>{5, 6}));
}

// ---- guid and text files

TEST(DBSyncTools, GuidFiles) {
  TStationFolders st;
  IDBSyncInputConf& in = *st.Conf->In;
  const std::string guid = in.GetInputPath() + "MENU/guid.txt";
  // No guid file and no twin is a normal state, answered with an empty text instead of an error.
  EXPECT_EQ(TBackupStorageTools::ReadGuidFromInput(in, "MENU"), "");

  std::filesystem::create_directories(in.GetInputPath() + "MENU");
  TBackupStorageTools::WriteTextFile(guid, "{0A1B}");
  EXPECT_EQ(ReadAll(guid), "{0A1B}");
  // The text is written to the ".tmp" twin and then renamed, so a finished write leaves no twin
  // behind.
  EXPECT_FALSE(Exists(guid + ".tmp"));
  EXPECT_EQ(TBackupStorageTools::ReadGuidFromInput(in, "MENU"), "{0A1B}");

  // An empty text writes nothing, and replaces nothing.
  TBackupStorageTools::WriteTextFile(guid, "");
  EXPECT_EQ(ReadAll(guid), "{0A1B}");
  const std::string other = in.GetInputPath() + "MENU/other.txt";
  TBackupStorageTools::WriteTextFile(other, "");
  EXPECT_FALSE(Exists(other));

  // Only the ".tmp" twin: a writer gave up renaming it; after the retries
  // the answer is empty.
  std::filesystem::rename(guid, guid + ".tmp");
  EXPECT_EQ(TBackupStorageTools::ReadGuidFromInput(in, "MENU"), "");
  // The twin turns into the file while the reader waits.
  std::thread writer([&] {
    // The delay must be long enough for the reader to find only the twin first, and shorter than
    // the time its retries take in all.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::filesystem::rename(guid + ".tmp", guid);
  });
  EXPECT_EQ(TBackupStorageTools::ReadGuidFromInput(in, "MENU"), "{0A1B}");
  // Joined before the next step, which removes the very file this thread renames into place.
  writer.join();

  // A guid that exists but cannot be read is an error, not an empty lineage.
  std::filesystem::remove(guid);
  // A folder in place of the file exists but cannot be read as a text, whatever rights the test
  // runs with.
  std::filesystem::create_directories(guid);
  EXPECT_THROW(TBackupStorageTools::ReadGuidFromInput(in, "MENU"), EDBSyncStorageError);
  std::filesystem::remove(guid);

  const std::string produced = st.Conf->Out->Path + "MENU/guid.txt";
  std::filesystem::create_directories(st.Conf->Out->Path + "MENU");
  TBackupStorageTools::WriteTextFile(produced, "{CC}");
  // Number 1 of the fixed files is the guid in the output folder. It is read here although it was
  // written after the storages had been created.
  EXPECT_EQ(GetText(*st.Storages->GetFixedFiles(), 1), "{CC}");
  TBackupStorageTools::DeleteGuid(*st.Conf->Out, "MENU");
  EXPECT_FALSE(Exists(produced));
  TBackupStorageTools::DeleteGuid(*st.Conf->Out, "MENU");  // none left: fine
}

}  // namespace
}  // namespace qv
