// Journals as rows of a storage file: the operations of one storage, flag
// moves between storages of one file, copies across files, writes that fail
// or are killed, rows of an older table layout, what the sqlite3 shell sees
// of the file, and the storage set the configuration makes.
#include "sync/dbsync/dbsyncsqlite.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <limits>
#include <thread>

#include "base/object/streams.h"
#include "dbsync_fixture.h"
#include "sync/dbsync/dbsyncfiles.h"
#include "sync/dbsync/dbsyncstorages.h"

namespace qv {
namespace {

using dbsynctest::Exists;
using dbsynctest::TPrivateFolder;

// Stores bytes as file n, replacing the file of that number if there is one.
void PutRow(IDBSyncSimpleStorage& s, int64_t n, const std::string& bytes) {
  TStringStream in(bytes);
  s.PutFile(&in, n);
}

// The count 0 asks CopyFrom for the whole stream, so the result is the complete content and an
// empty file gives an empty string.
std::string GetRow(IDBSyncSimpleStorage& s, int64_t n) {
  std::unique_ptr<TStream> in = s.GetFileStream(n);
  TStringStream out;
  out.CopyFrom(*in, 0);
  return out.DataString();
}

// Keeps the order of the list, so comparing the numbers also checks that they come sorted.
std::vector<int64_t> RowNumbers(const TDBSyncFileInfoArray& list) {
  std::vector<int64_t> out;
  for (const TDBSyncFileInfo& f : list) out.push_back(f.Number);
  return out;
}

// The shell's exit status is 0 when the command is found. Tests that need the shell are skipped
// without it, or leave out that one check.
bool HaveSqlite3() { return std::system("command -v sqlite3 >/dev/null 2>&1") == 0; }

// What the sqlite3 shell answers to sql on file (rows as "a|b" lines).
std::string Shell(const std::string& file, const std::string& sql) {
  // The file name stands in single quotes and the SQL in double quotes, so the SQL may use single
  // quotes, as in x'41', but no double quotes, dollar signs or backticks. Error output joins the
  // answer, so a failed query shows up in the comparison.
  FILE* p = popen(("sqlite3 -batch '" + file + "' \"" + sql + "\" 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// The name picks the storage within the file: storages with different names over one file share
// its table, each with a flag column of that name.
TIntfPtr<IDBSyncSimpleStorage> RowStorage(const std::string& alias, const std::string& file, const char* name,
                                          bool subFolders = true) {
  return TIntfPtr<IDBSyncSimpleStorage>(new tDBSyncSQLiteStorage(GetStorageDB(alias, file, name), name, subFolders));
}

// A stream that promises more bytes than it has: the write fails midway.
class TShortStream : public TStream {
 public:
  explicit TShortStream(std::string bytes) : FBytes(std::move(bytes)) {}
  // Hands out what is left, then 0 bytes at the end, although Size has promised a million more.
  int32_t Read(void* buffer, int32_t count) override {
    const int32_t n = std::min<int32_t>(count, static_cast<int32_t>(FBytes.size() - FPos));
    std::memcpy(buffer, FBytes.data() + FPos, static_cast<size_t>(n));
    FPos += static_cast<size_t>(n);
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  // Counts the offset from the beginning, whatever the origin.
  int64_t Seek(int64_t offset, TSeekOrigin) override { return static_cast<int64_t>(FPos = static_cast<size_t>(offset)); }
  void SetSize(int64_t) override {}
  // The writer learns of the shortage only while copying: 300,000 real bytes are announced as
  // 1,300,000.
  int64_t Size() override { return static_cast<int64_t>(FBytes.size()) + 1000000; }

 private:
  std::string FBytes;
  size_t FPos = 0;
};

TEST(DBSyncSQLite, OneStorageOfAFile) {
  TPrivateFolder dir;
  const std::string file = dir.File("deep/MENU_sync.SQLite");
  TIntfPtr<IDBSyncSimpleStorage> s = RowStorage("MENU", file, "incoming");
  // With no files there is no last number, and -1 stands for that, since 0 is a valid one.
  EXPECT_EQ(s->LastTransactionVersionInFileNames(), -1);
  EXPECT_TRUE(s->GetDirList().empty());
  // Above one block of the incremental write, from a stream that is no
  // memory stream.
  std::string big(600000, '\0');
  // The bytes run 0, 7, 14 and so on, wrapping at 256. Zero bytes among them, the very first
  // included, would cut the content short if it were handled as text.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  PutRow(*s, 5, "five");
  PutRow(*s, 1500, big);
  PutRow(*s, 1999, "");
  // After Write the position is at the end of the stream, yet all six bytes must be stored.
  TMemoryStream memory;
  memory.Write("memory", 6);
  s->PutFile(&memory, 2100);

  const TDBSyncFileInfoArray list = s->GetFileList(0, 5000);
  ASSERT_EQ(RowNumbers(list), (std::vector<int64_t>{5, 1500, 1999, 2100}));
  // File names have 19 digits. A folder holds a thousand numbers, and its name is the first 16 of
  // those digits: 1500 lies in folder 1, whose Number is 1000, the first number it can hold.
  EXPECT_EQ(list[1].Name, "0000000000000001500.dat");
  EXPECT_EQ(list[1].Size, 600000);
  EXPECT_FALSE(list[1].IsFolder);
  EXPECT_GT(list[1].Date, 40000.0);
  // Both ends of the range belong to it: 1999 is listed. DeleteRange below counts the same way and
  // removes 1999 too.
  EXPECT_EQ(RowNumbers(s->GetFileList(1000, 1999)), (std::vector<int64_t>{1500, 1999}));
  const TDBSyncFileInfoArray dirs = s->GetDirList();
  ASSERT_EQ(RowNumbers(dirs), (std::vector<int64_t>{0, 1000, 2000}));
  EXPECT_EQ(dirs[1].Name, "0000000000000001");
  EXPECT_TRUE(dirs[1].IsFolder);

  EXPECT_EQ(GetRow(*s, 1500), big);
  EXPECT_EQ(GetRow(*s, 2100), "memory");
  EXPECT_EQ(GetRow(*s, 1999), "");
  EXPECT_EQ(s->GetFileSize(5), 4);
  EXPECT_EQ(s->LastTransactionVersionInFileNames(), 2100);
  EXPECT_TRUE(s->FileExists(5));
  EXPECT_FALSE(s->FileExists(6));
  try {
    s->GetFileSize(42);
    ADD_FAILURE() << "no error";
  } catch (const EDBSyncSQLiteError& e) {
    // The text names the alias, the table and the number asked for, so the message alone tells
    // which file is missing.
    EXPECT_STREQ(e.what(), "tDBSyncSQLiteStorage.GetSizeOfFile: MENU.DBSYNCSTORAGE[42] is not found");
  }
  EXPECT_THROW(s->GetFileStream(42), EDBSyncSQLiteError);

  s->DeleteFile(1500);
  EXPECT_EQ(RowNumbers(s->GetFileList(0, 5000)), (std::vector<int64_t>{5, 1999, 2100}));
  s->DeleteRange(0, 1999);
  EXPECT_EQ(RowNumbers(s->GetFileList(0, 5000)), (std::vector<int64_t>{2100}));
  s->DeleteRange(0, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(s->LastTransactionVersionInFileNames(), -1);

  // A failed write leaves the table as it was: no half row, the old file kept.
  PutRow(*s, 7, "old");
  // Number 7 exists already and must survive the failed replacement; number 8 is new and must not
  // appear at all.
  TShortStream shortStream(std::string(300000, 'n'));
  EXPECT_THROW(s->PutFile(&shortStream, 7), EDBSyncSQLiteError);
  EXPECT_EQ(GetRow(*s, 7), "old");
  TShortStream fresh(std::string(10, 'n'));
  EXPECT_THROW(s->PutFile(&fresh, 8), EDBSyncSQLiteError);
  EXPECT_FALSE(s->FileExists(8));
  if (HaveSqlite3()) {
    // FILLING is 0 in a finished row, so the answer shows that 7 is whole and that no unfinished
    // row stayed beside it.
    EXPECT_EQ(Shell(file, "SELECT ID, FILLING FROM DBSYNCSTORAGE"), "7|0\n");
  }
}

// Storages of one file share a single row per number, and a flag column for each says whether that
// storage holds it. The test follows row 3 through the shell and then deletes it flag by flag.
TEST(DBSyncSQLite, MovesBetweenStoragesOfOneFileOnlyChangeFlags) {
  if (!HaveSqlite3()) GTEST_SKIP() << "sqlite3 missing";
  TPrivateFolder dir;
  const std::string file = dir.File("MENU_sync.SQLite");
  TIntfPtr<IDBSyncSimpleStorage> in = RowStorage("MENU", file, "incoming");
  TIntfPtr<IDBSyncSimpleStorage> out = RowStorage("MENU", file, "outgoing");
  TIntfPtr<IDBSyncSimpleStorage> bad = RowStorage("MENU", file, "bad", false);
  PutRow(*in, 3, "journal three");
  // The shell reads the file while this process holds it open.
  const std::string query = "SELECT rowid, incoming, outgoing, bad, FILEDATA FROM DBSYNCSTORAGE";
  EXPECT_EQ(Shell(file, query), "3|1|0|0|journal three\n");
  // The flag passes from incoming to outgoing while number and content stay as they were.
  out->MoveFrom(*in, 3);
  EXPECT_EQ(Shell(file, query), "3|0|1|0|journal three\n");
  EXPECT_FALSE(in->FileExists(3));
  EXPECT_EQ(GetRow(*out, 3), "journal three");
  EXPECT_TRUE(out->SameFileAs(*in, 3));

  // A row stays while any storage holds it.
  bad->CopyFrom(*out, 3);
  EXPECT_EQ(Shell(file, query), "3|0|1|1|journal three\n");
  out->DeleteFile(3);
  EXPECT_EQ(Shell(file, query), "3|0|0|1|journal three\n");
  // The last holder lets go, and with it the row itself is deleted.
  bad->DeleteFile(3);
  EXPECT_EQ(Shell(file, "SELECT count(*) FROM DBSYNCSTORAGE"), "0\n");

  // Moving what the source does not hold is a failure, never a new row.
  EXPECT_THROW(out->MoveFrom(*in, 9), EDBSyncSQLiteError);
  EXPECT_FALSE(out->FileExists(9));
  EXPECT_EQ(Shell(file, "PRAGMA integrity_check"), "ok\n");
}

// Between two files, or a file and a folder, there is no shared row, so the content itself has to
// travel, and a move must also remove it from the source.
TEST(DBSyncSQLite, CopiesAcrossFilesAndFolders) {
  TPrivateFolder dir;
  TIntfPtr<IDBSyncSimpleStorage> a = RowStorage("A", dir.File("a/A_sync.SQLite"), "incoming");
  TIntfPtr<IDBSyncSimpleStorage> b = RowStorage("B", dir.File("b/B_sync.SQLite"), "outgoing");
  TIntfPtr<IDBSyncSimpleStorage> folder = CreateFilesStorage(dir.File("f"), dsfSubFolders | dsfWriteThroughTemp, ".dat");
  PutRow(*a, 1, "first");
  b->MoveFrom(*a, 1);
  EXPECT_FALSE(a->FileExists(1));
  EXPECT_EQ(GetRow(*b, 1), "first");
  folder->CopyFrom(*b, 1);
  EXPECT_EQ(dbsynctest::ReadAll(dir.File("f/0000000000000000/0000000000000000001.dat")), "first");
  // Equality goes by content across the two kinds of storage; after the folder's copy is
  // overwritten below, the same question gets the opposite answer.
  EXPECT_TRUE(b->SameFileAs(*folder, 1));
  PutRow(*folder, 2, "second");
  a->MoveFrom(*folder, 2);
  EXPECT_EQ(GetRow(*a, 2), "second");
  EXPECT_FALSE(folder->FileExists(2));
  PutRow(*folder, 1, "changed");
  EXPECT_FALSE(b->SameFileAs(*folder, 1));
}

TEST(DBSyncSQLite, RowsOfAnOlderLayoutAreFreed) {
  if (!HaveSqlite3()) GTEST_SKIP() << "sqlite3 missing";
  TPrivateFolder dir;
  const std::string file = dir.File("OLD_sync.SQLite");
  // A file whose "bad" column came later without a default: its old rows
  // hold NULL there.
  Shell(file,
        "CREATE TABLE DBSYNCSTORAGE (ID INTEGER PRIMARY KEY, FILEDATA BLOB, FILLING INTEGER, ACCESSDT REAL,"
        " incoming INTEGER); INSERT INTO DBSYNCSTORAGE VALUES (1, x'41', 0, 46000, 1);"
        " ALTER TABLE DBSYNCSTORAGE ADD bad INTEGER;");
  TIntfPtr<IDBSyncSimpleStorage> in = RowStorage("OLD", file, "incoming");
  TIntfPtr<IDBSyncSimpleStorage> bad = RowStorage("OLD", file, "bad", false);
  // The table has no outgoing column before this storage is opened, and the old row must count as
  // not held by it.
  TIntfPtr<IDBSyncSimpleStorage> out = RowStorage("OLD", file, "outgoing");
  EXPECT_EQ(GetRow(*in, 1), "A");
  EXPECT_FALSE(out->FileExists(1));
  // In SQL a comparison of NULL with 0 is neither true nor false, so a plain test for bad being 0
  // would never free this row. NULL has to count as not held.
  in->DeleteFile(1);
  EXPECT_EQ(Shell(file, "SELECT count(*) FROM DBSYNCSTORAGE"), "0\n");
}

// Sixty times a child process writes and deletes rows in the same file until it is killed;
// afterwards the file must be intact and each remaining row complete. Size and letter of a row
// follow from its number and its write, so a mixed or cut row can be told from a whole one.
TEST(DBSyncSQLite, KilledWritersLeaveASoundFile) {
  if (!HaveSqlite3()) GTEST_SKIP() << "sqlite3 missing";
  TPrivateFolder dir;
  const std::string file = dir.File("KILL_sync.SQLite");
  for (int round = 0; round < 60; ++round) {
    // The child reports through this pipe that its first row is stored, so the kill cannot come
    // before any write has happened.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    // The child must never return from this block, or it would go on running the tests as a second
    // test program. It leaves by _exit or by being killed.
    if (pid == 0) {
      close(ready[0]);
      try {
        TIntfPtr<IDBSyncSimpleStorage> s = RowStorage("KILL", file, "incoming");
        for (int64_t n = 1;; ++n) {
          // Row n % 50 gets 70000 + n % 50 bytes of one letter: n = 77 writes 70,027 times 'z' to
          // row 27. The same row comes round 50 writes later, with the letter moved on by 24, so
          // old and new content always differ.
          PutRow(*s, n % 50, std::string(static_cast<size_t>(70000 + n % 50), static_cast<char>('a' + n % 26)));
          if (n == 1 && write(ready[1], "r", 1) != 1) _exit(4);
          // Every seventh write also deletes a row, so that kills can hit deletions too: n = 7
          // deletes row 20.
          if (n % 7 == 0) s->DeleteFile((n + 13) % 50);
        }
      } catch (const std::exception&) {
        _exit(3);
      }
    }
    // The parent has to give up its own writing end; otherwise the read below would wait forever
    // if the child ended without reporting.
    close(ready[1]);
    // Killed at varying points once the writer is under way.
    char byte = 0;
    const bool started = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    // Waits from 0 to 19 milliseconds, each length three times over the sixty rounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 20));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Ending by a signal is the expected way; a child that stopped with exit code 3 or 4 had
    // failed by itself, and the round would prove nothing.
    ASSERT_TRUE(started && WIFSIGNALED(status)) << "the writer failed before it was killed";
  }
  EXPECT_EQ(Shell(file, "PRAGMA integrity_check"), "ok\n");
  // Every row a storage holds is whole; cut writes left no row behind.
  EXPECT_EQ(Shell(file, "SELECT count(*) FROM DBSYNCSTORAGE WHERE FILLING<>0"), "0\n");
  TIntfPtr<IDBSyncSimpleStorage> s = RowStorage("KILL", file, "incoming");
  for (const TDBSyncFileInfo& f : s->GetFileList(0, 100)) {
    const std::string bytes = GetRow(*s, f.Number);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), 70000 + f.Number);
    // A row made of one repeated letter comes from a single write.
    EXPECT_EQ(bytes.find_first_not_of(bytes[0]), std::string::npos) << f.Number;
  }
}

// ---- the storage set

class TSetInput : public TInterfacedObject, public IDBSyncInputConf {
 public:
  // Set by the test; the other answers are constants needed to complete the interface.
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

class TSetOutput : public TInterfacedObject, public IDBSyncOutputConf {
 public:
  std::string Path;
  std::string GetOutputPath() override { return Path; }
  int32_t GetBackupCountLimit() override { return 2; }
  int32_t GetBackupMaxTotalSizeMultiplier() override { return 300; }
  int32_t GetMinSaveJournalHours() override { return 8; }
};

class TSetConf : public TInterfacedObject, public IDBSyncConf {
 public:
  // Left null when the case has no such side, and the getters then return null, which tells
  // CreateDBSyncStorages that input or output is not configured.
  TIntfPtr<TSetInput> In;
  TIntfPtr<TSetOutput> Out;
  bool JournalInDB = false;
  TIntfPtr<IDBSyncInputConf> GetInputConf() override { return In.Get(); }
  TIntfPtr<IDBSyncOutputConf> GetOutputConf() override { return Out.Get(); }
  TIntfPtr<IDBSyncDownloadConf> GetDownloadConf() override { return nullptr; }
  TIntfPtr<IDBSyncBackupConf> GetBackupConf() override { return nullptr; }
  TIntfPtr<IDBSyncServerConf> GetServerConf() override { return nullptr; }
  bool GetJournalInDB() override { return JournalInDB; }
  bool GetUseCipher() override { return false; }
};

// "-": none; "F": folder; "S": storage file.
char Kind(const TIntfPtr<IDBSyncSimpleStorage>& s) {
  if (!s) return '-';
  return dynamic_cast<IDBSyncSQLiteStorage*>(s.Get()) ? 'S' : 'F';
}

TEST(DBSyncSQLite, StorageSetLayouts) {
  // Rows replace folders for journals and bad journals only; backups, the archive and the fixed
  // files stay folders. "SF--SF-" is thus a station with incoming and bad journals as rows and no
  // output side. A station that keeps applied journals uses folders even with inDB set, and no
  // storage file appears.
  struct {
    const char* name;
    bool input, output, removeProcessed, inDB;
    const char* kinds;  // in journals, in backups, out journals, out backups, bad, archive, fixed
    const char* file;   // the storage file, or "" for none
  } cases[] = {
      {"station, folders", true, false, true, false, "FF--FF-", ""},
      {"station, rows", true, false, true, true, "SF--SF-", "MENU_sync.SQLite"},
      {"station keeping applied journals", true, false, false, true, "FF--FF-", ""},
      {"producer, folders", true, true, true, false, "FFFFFFF", ""},
      {"producer, rows", true, true, true, true, "SFSFSFF", "MENU_sync.SQLite"},
      {"output only, rows", false, true, true, true, "--SF--F", "MENU_sync.SQLite"},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so a storage file found below was made by this case.
    TPrivateFolder dir;
    TIntfPtr<TSetConf> conf(new TSetConf);
    conf->JournalInDB = c.inDB;
    if (c.input) {
      conf->In = new TSetInput;
      conf->In->Path = dir.File("incoming/");
      conf->In->RemoveProcessed = c.removeProcessed;
    }
    if (c.output) {
      conf->Out = new TSetOutput;
      conf->Out->Path = dir.File("outgoing/");
    }
    TIntfPtr<IDBSyncStorages> set = CreateDBSyncStorages("MENU", *conf);
    const std::string kinds{Kind(set->GetIncomingJournals()), Kind(set->GetIncomingBackups()),
                            Kind(set->GetOutgoingJournals()), Kind(set->GetOutgoingBackups()),
                            Kind(set->GetBadJournals()),      Kind(set->GetBadJournalArchive()),
                            Kind(set->GetFixedFiles())};
    EXPECT_EQ(kinds, c.kinds) << c.name;
    // Checked before anything is stored: creating the set is enough to create the file.
    EXPECT_EQ(Exists(dir.File("MENU_sync.SQLite")), *c.file != 0) << c.name;
    if (c.input && !c.inDB) {
      // Number 1001 falls in folder 1, below the alias and "Journal". With inDB set the check is
      // left out, as the journals may be rows without a path.
      EXPECT_EQ(set->GetIncomingJournals()->GenerateExternalFileName(1001),
                dir.File("incoming/MENU/Journal/0000000000000001/0000000000000001001.dat"));
    }
    if (c.output) {
      // Fixed files have names of their own: number 1 is guid.txt.
      EXPECT_EQ(set->GetFixedFiles()->GenerateExternalFileName(1), dir.File("outgoing/MENU/guid.txt"));
    }

    // Everything numbered goes; the fixed files stay.
    for (const TIntfPtr<IDBSyncSimpleStorage>& s :
         {set->GetIncomingJournals(), set->GetOutgoingJournals(), set->GetIncomingBackups(), set->GetBadJournals()})
      if (s) PutRow(*s, 4, "x");
    // Uses a number like the journals do, to show that DeleteAll spares this storage because of
    // what it is and not because it is empty.
    if (c.output) PutRow(*set->GetFixedFiles(), 1, "{G}");
    set->DeleteAll();
    // Comes after the deletion and before the questions, so that the answers do not rest on
    // directories remembered from the writes above.
    set->ResetDirectoryCaches();
    for (const TIntfPtr<IDBSyncSimpleStorage>& s :
         {set->GetIncomingJournals(), set->GetOutgoingJournals(), set->GetIncomingBackups(), set->GetBadJournals()})
      if (s) {
        EXPECT_FALSE(s->FileExists(4)) << c.name;
      }
    if (c.output) {
      EXPECT_TRUE(set->GetFixedFiles()->FileExists(1)) << c.name;
    }
  }
}

}  // namespace
}  // namespace qv
