// The folder storages of numbered files: naming, the walk of the folder,
// ranges, checksum side files, copies and moves between storages, failures
// that leave nothing half-written, and files that survive a killed writer.
#include "sync/dbsync/dbsyncfiles.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "base/object/assertion.h"
#include "base/object/intfobj.h"
#include "base/object/streams.h"
#include "base/text/checksum.h"
#include "dbsync_fixture.h"
#include "platform/clock.h"
#include "sync/dbsync/dbsyncretry.h"

namespace qv {
namespace {

using dbsynctest::Exists;
using dbsynctest::ReadAll;
using dbsynctest::TPrivateFolder;

// Sub-folders, writing through a temporary file and checksum side files together. Tests that leave
// a flag out show what the storage does without it.
constexpr uint32_t kAll = dsfSubFolders | dsfWriteThroughTemp | dsfCRCFiles;

// Wraps the bytes in a stream of their own, which starts at the beginning and ends with this call.
void Put(IDBSyncSimpleStorage& s, int64_t n, const std::string& bytes) {
  TStringStream in(bytes);
  s.PutFile(&in, n);
}

// A count of 0 copies the whole stream, so the length need not be known.
std::string StoredText(IDBSyncSimpleStorage& s, int64_t n) {
  std::unique_ptr<TStream> in = s.GetFileStream(n);
  TStringStream out;
  out.CopyFrom(*in, 0);
  return out.DataString();
}

std::vector<int64_t> Numbers(const TDBSyncFileInfoArray& list) {
  std::vector<int64_t> out;
  for (const TDBSyncFileInfo& f : list) out.push_back(f.Number);
  return out;
}

// Spells out the four bytes, lowest first, so the expected side file does not depend on the
// machine: 0x01020304 gives 04 03 02 01.
std::string LittleEndian(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

// A storage that is no folder: other storages reach its files only as streams.
class TMemoryStorage : public TInterfacedObject, public IDBSyncSimpleStorage {
 public:
  // Open to the tests. The map is sorted by number, so its last key is the highest one stored.
  std::map<int64_t, std::string> Files;
  bool FileExists(int64_t n) override { return Files.count(n) != 0; }
  // A missing number throws std::out_of_range from the map and not a storage error, so callers
  // must ask FileExists first.
  std::unique_ptr<TStream> GetFileStream(int64_t n) override { return std::make_unique<TStringStream>(Files.at(n)); }
  void PutFile(TStream* stream, int64_t n) override {
    TStringStream out;
    out.CopyFrom(*stream, 0);
    Files[n] = out.DataString();
  }
  // The checksum handed over is dropped, as this storage keeps none.
  void PutFile(TStream* stream, uint32_t, int64_t n) override { PutFile(stream, n); }
  void DeleteFile(int64_t n) override {
    // Raises before anything is erased, so the file is still there after a failed delete.
    if (FailDelete) throw EDBSyncStorageError("cannot delete");
    Files.erase(n);
  }
  // This and the other empty bodies satisfy the interface without doing work. A test that relied
  // on them would learn nothing about ranges, lists or moves.
  void DeleteRange(int64_t, int64_t) override {}
  TDBSyncFileInfoArray GetFileList(int64_t, int64_t) override { return {}; }
  TDBSyncFileInfoArray GetDirList() override { return {}; }
  int64_t GetFileSize(int64_t n) override { return static_cast<int64_t>(Files.at(n).size()); }
  int64_t LastTransactionVersionInFileNames() override { return Files.empty() ? -1 : Files.rbegin()->first; }
  void MoveFrom(IDBSyncSimpleStorage&, int64_t) override {}
  void CopyFrom(IDBSyncSimpleStorage&, int64_t) override {}
  bool SameFileAs(IDBSyncSimpleStorage&, int64_t) override { return false; }
  std::string GenerateExternalFileName(int64_t n) override { return "memory " + std::to_string(n); }
  void ResetDirectoryCache() override {}
  // Tells a storage copying from here that no checksum is known, so the target cannot take one
  // over.
  bool GetFileCRC(int64_t, uint32_t&) override { return false; }
  bool CheckIsValid(int64_t, TDBSyncBadFileAction) override { return true; }
  bool FailDelete = false;
};

// ---- naming and the walk of the folder

TEST(DBSyncFiles, NamesAndFoldersAtTheThousandBoundaries) {
  TPrivateFolder dir;
  // The name is the number padded to 19 digits, and the folder is the number divided by 1000,
  // padded to 16. So 12345 lies in folder 12, and 999 and 1000 fall on either side of a boundary.
  // Without the sub-folder flag the same name lies directly under the root.
  struct {
    int64_t n;
    uint32_t flags;
    const char* ext;
    const char* path;  // under the root
  } cases[] = {
      {0, dsfSubFolders, ".dat", "0000000000000000/0000000000000000000.dat"},
      {999, dsfSubFolders, ".dat", "0000000000000000/0000000000000000999.dat"},
      {1000, dsfSubFolders, ".dat", "0000000000000001/0000000000000001000.dat"},
      {12345, dsfSubFolders, ".xml", "0000000000000012/0000000000000012345.xml"},
      {1000, 0, ".dat", "0000000000000001000.dat"},
  };
  for (const auto& c : cases) {
    // Rows with equal flags and extension share a root, so the first three also show that files in
    // different sub-folders do not disturb one another.
    const std::string root = dir.File(std::to_string(c.flags) + c.ext);
    TIntfPtr<IDBSyncSimpleStorage> s = CreateFilesStorage(root, c.flags, c.ext);
    // Asked before the file is written: the name is worked out from the number and does not need
    // the file to exist.
    EXPECT_EQ(s->GenerateExternalFileName(c.n), root + "/" + c.path);
    Put(*s, c.n, "journal");
    EXPECT_EQ(ReadAll(root + "/" + c.path), "journal") << c.path;
    EXPECT_TRUE(s->FileExists(c.n));
    EXPECT_EQ(s->GetFileSize(c.n), 7);
    EXPECT_EQ(StoredText(*s, c.n), "journal");
  }
}

TEST(DBSyncFiles, OnlyNumberedNamesAreListedInOrder) {
  TPrivateFolder dir;
  TIntfPtr<IDBSyncSimpleStorage> s = CreateFilesStorage(dir.File("j"), dsfSubFolders, ".dat");
  // No numbered file is there yet, and -1 says so. 0 would not do, because it is a valid number.
  EXPECT_EQ(s->LastTransactionVersionInFileNames(), -1);
  // Written out of order, so the sorted list below is the storage's work. The size of a file
  // equals its number, which lets the size check tell the files apart.
  for (int64_t n : {25, 5, 20, 10, 15}) Put(*s, n, std::string(static_cast<size_t>(n), 'x'));
  const std::string folder = "j/0000000000000000/";
  dir.Write(folder + "0000000000000000017.DAT", "upper");  // counts: the extension ignores case
  // Listed as well, although the storage writes .dat: a complete number with another extension
  // still counts. The .tmp further down does not, since it marks a file still being written.
  dir.Write(folder + "0000000000000000018.xml", "xml");
  dir.Write(folder + "1.dat", "short");
  dir.Write(folder + "0000000000000000019.tmp", "half");
  dir.Write(folder + "00000000000000000x9.dat", "letters");
  dir.Write("j/0000000000000000021.dat", "outside the sub-folders");
  dir.Write("j/000000000000001/0000000000000001001.dat", "folder name too short");

  const TDBSyncFileInfoArray list = s->GetFileList(10, 20);
  // Both ends of the range belong to it. 5 and 25 lie outside, 19 is a temporary file, and the
  // other strays have names or places that do not fit.
  EXPECT_EQ(Numbers(list), (std::vector<int64_t>{10, 15, 17, 18, 20}));
  EXPECT_EQ(list[0].Name, "0000000000000000010.dat");
  EXPECT_EQ(list[0].Size, 10);
  EXPECT_FALSE(list[0].IsFolder);
  EXPECT_GT(list[0].Date, 40000.0);
  EXPECT_EQ(Numbers(s->GetFileList(0, 4)), std::vector<int64_t>{});

  Put(*s, 1500, "second folder");
  // Makes a third, highest folder without a numbered file in it, to try the search for the last
  // version.
  dir.Write("j/0000000000000002/readme.txt", "nothing numbered");
  const TDBSyncFileInfoArray folders = s->GetDirList();
  ASSERT_EQ(folders.size(), 3u);
  // A folder carries the first number it can hold: folder 1 stands for 1000 to 1999, so its number
  // is 1000.
  EXPECT_EQ(folders[1].Number, 1000);
  EXPECT_TRUE(folders[1].IsFolder);
  EXPECT_EQ(folders[1].Name, "0000000000000001");
  // The last folder holds no numbered file: the one before it answers.
  EXPECT_EQ(s->LastTransactionVersionInFileNames(), 1500);

  TIntfPtr<IDBSyncSimpleStorage> flat = CreateFilesStorage(dir.File("flat"), 0, ".dat");
  for (int64_t n : {3, 7}) Put(*flat, n, "f");
  dir.Write("flat/0000000000000000009.tmp", "half");
  // The half-written 9 must not count, or replication would take a file for present that was never
  // finished.
  EXPECT_EQ(flat->LastTransactionVersionInFileNames(), 7);
  EXPECT_TRUE(flat->GetDirList().empty());
}

TEST(DBSyncFiles, DeleteRangeKeepsFoldersThatHoldNumbersOutsideIt) {
  TPrivateFolder dir;
  // The range 0 to 1999 covers the first two folders completely, so both go. Starting at 500
  // leaves 5 and 499 in the first folder, which then has to stay, while the second one still goes.
  struct {
    int64_t from, to;
    std::vector<int64_t> left;
    bool firstFolderStays;
  } cases[] = {
      {0, 1999, {2500}, false},
      {500, 1999, {5, 499, 2500}, true},
  };
  for (const auto& c : cases) {
    const std::string root = dir.File("r" + std::to_string(c.from));
    TIntfPtr<IDBSyncSimpleStorage> s = CreateFilesStorage(root, kAll, ".dat");
    for (int64_t n : {5, 499, 500, 999, 1000, 1999, 2500}) Put(*s, n, "x");
    s->DeleteRange(c.from, c.to);
    EXPECT_EQ(Numbers(s->GetFileList(0, 9999)), c.left);
    EXPECT_EQ(Exists(root + "/0000000000000000"), c.firstFolderStays);
    EXPECT_FALSE(Exists(root + "/0000000000000001"));
    EXPECT_FALSE(Exists(root + "/0000000000000001/0000000000000001000.crc"));
    // The folder cache was dropped: a file of a removed folder is written again.
    Put(*s, 1000, "again");
    // The storage has to make the removed folder anew. If it still believed the folder to be
    // there, this write would fail.
    EXPECT_EQ(StoredText(*s, 1000), "again");
  }
}

// ---- checksum side files

TEST(DBSyncFiles, SideFilesAreCheckedInEachMode) {
  enum TSide { Valid, Missing, Wrong };
  // A missing side file is treated like a wrong one. bfaLog reports and leaves the file,
  // bfaDeleteAndLog removes it, and bfaDeleteAndRaise removes it and then throws. A valid file is
  // left alone even in the strictest mode.
  struct {
    TSide side;
    TDBSyncBadFileAction action;
    bool valid, fileStays, raises;
  } cases[] = {
      {Valid, bfaLog, true, true, false},           {Valid, bfaDeleteAndRaise, true, true, false},
      {Missing, bfaLog, false, true, false},        {Missing, bfaDeleteAndLog, false, false, false},
      {Missing, bfaDeleteAndRaise, false, false, true}, {Wrong, bfaLog, false, true, false},
      {Wrong, bfaDeleteAndLog, false, false, false}, {Wrong, bfaDeleteAndRaise, false, false, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    TPrivateFolder dir;
    TIntfPtr<IDBSyncSimpleStorage> s = CreateFilesStorage(dir.File("s"), kAll, ".dat");
    Put(*s, 7, "journal seven");
    const std::string file = s->GenerateExternalFileName(7);
    // Cuts off the four characters of ".dat", since the side file replaces the extension and is
    // not added after it.
    const std::string crcFile = file.substr(0, file.size() - 4) + ".crc";
    ASSERT_EQ(ReadAll(crcFile), LittleEndian(CRC32C("journal seven")));
    uint32_t crc = 0;
    ASSERT_TRUE(s->GetFileCRC(7, crc));
    EXPECT_EQ(crc, CRC32C("journal seven"));
    if (c.side == Missing) std::filesystem::remove(crcFile);
    // Goes past the storage, so the side file keeps the checksum of the old content.
    if (c.side == Wrong) dir.Write("s/0000000000000000/0000000000000000007.dat", "journal 7 changed");
    // Stays false when CheckIsValid throws, which is why the raising rows expect false here too.
    bool valid = false;
    bool raised = false;
    try {
      valid = s->CheckIsValid(7, c.action);
    } catch (const EDBSyncFilesError& e) {
      raised = true;
      EXPECT_EQ(std::string(e.what()), "Bad CRC for file " + file);
    }
    EXPECT_EQ(valid, c.valid) << "case " << i;
    EXPECT_EQ(raised, c.raises) << "case " << i;
    EXPECT_EQ(Exists(file), c.fileStays) << "case " << i;
    // The side file has to go with its file. Left behind, it would be set against whatever is
    // stored under this number next.
    if (!c.fileStays) {
      EXPECT_FALSE(Exists(crcFile)) << "case " << i;
    }
    ++i;
  }

  // Without side files every file is valid and no checksum is known.
  TPrivateFolder dir;
  TIntfPtr<IDBSyncSimpleStorage> plain = CreateFilesStorage(dir.File("p"), dsfSubFolders, ".dat");
  Put(*plain, 1, "x");
  uint32_t crc = 0;
  EXPECT_FALSE(plain->GetFileCRC(1, crc));
  // The strictest mode is used on purpose: even there the lack of a checksum is no error when the
  // storage does not keep side files.
  EXPECT_TRUE(plain->CheckIsValid(1, bfaDeleteAndRaise));
  EXPECT_FALSE(Exists(dir.File("p/0000000000000000/0000000000000000001.crc")));
}

// A checksum its writer took on the way to the disk stands for the file only
// while the file is the one it was taken of.
TEST(DBSyncFiles, ANotedChecksumStandsOnlyForTheUnchangedFile) {
  const std::string bytes(3000, 'b');
  // The second row keeps the length at 3000, so the size cannot give the change away. The third
  // one changes the length as well.
  struct {
    const char* name;
    std::string rewrite;  // "" = the file stays as written
    bool valid;
  } cases[] = {
      {"unchanged", "", true},
      {"same size, other bytes", std::string(3000, 'x'), false},
      {"cut short", std::string(10, 'b'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TPrivateFolder dir;
    auto* files = new tFiles(dir.File("t"), dsfCRCFiles, ".dat");
    TIntfPtr<tFiles> s(files);
    dir.Write("t/0000000000000000005.dat", bytes);
    // The file already lies in its place, so there is no stream to pass. The call stores the
    // checksum that goes with it.
    s->PutFile(nullptr, CRC32C(bytes), 5);
    // Lets the storage rely on a checksum taken while the bytes were written. The rewrite below
    // must make it give up that shortcut and notice the other content.
    s->NoteContentCRC(5, CRC32C(bytes));
    if (!c.rewrite.empty()) {
      // A later write time, whatever the clock's grain.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      dir.Write("t/0000000000000000005.dat", c.rewrite);
    }
    EXPECT_EQ(s->CheckIsValid(5, bfaLog), c.valid);
  }
}

// ---- copies and moves between storages

TEST(DBSyncFiles, CopyAndMoveBetweenStorages) {
  // A folder source can hand over its file by name, while the memory storage offers just a stream.
  // The target flags vary whether a temporary file and sub-folders are used. The result must be
  // the same on each of these paths.
  struct {
    const char* name;
    bool sourceIsFolder;
    uint32_t targetFlags;
    bool move;
  } cases[] = {
      {"copy by name", true, dsfSubFolders | dsfCRCFiles, false},
      {"copy through a temporary file", true, kAll, false},
      {"move by name", true, kAll, true},
      {"copy of a stream", false, kAll, false},
      {"move of a stream", false, dsfCRCFiles, true},
  };
  for (const auto& c : cases) {
    TPrivateFolder dir;
    const std::string bytes(20000, 'j');
    TIntfPtr<IDBSyncSimpleStorage> source;
    auto* memory = new TMemoryStorage;
    if (c.sourceIsFolder) {
      source = CreateFilesStorage(dir.File("in"), kAll, ".dat");
      // No counted pointer has taken the object yet, so it is deleted by hand. In the other branch
      // source becomes its owner and frees it.
      delete memory;
      memory = nullptr;
    } else {
      source = TIntfPtr<IDBSyncSimpleStorage>(memory);
    }
    Put(*source, 1234, bytes);
    TIntfPtr<IDBSyncSimpleStorage> target = CreateFilesStorage(dir.File("out"), c.targetFlags, ".dat");
    if (c.move)
      target->MoveFrom(*source, 1234);
    else
      target->CopyFrom(*source, 1234);
    EXPECT_EQ(StoredText(*target, 1234), bytes) << c.name;
    // Holds for the memory source too, which knows no checksum: the target has to work one out
    // while it copies.
    EXPECT_TRUE(target->CheckIsValid(1234, bfaLog)) << c.name;
    EXPECT_EQ(source->FileExists(1234), !c.move) << c.name;
    // After a move the source no longer has the file, so there is nothing left to compare with.
    if (!c.move) {
      EXPECT_TRUE(target->SameFileAs(*source, 1234)) << c.name;
    }
  }
}

TEST(DBSyncFiles, SameFileAsComparesEveryByte) {
  TPrivateFolder dir;
  TIntfPtr<IDBSyncSimpleStorage> a = CreateFilesStorage(dir.File("a"), dsfSubFolders, ".dat");
  TIntfPtr<IDBSyncSimpleStorage> b = CreateFilesStorage(dir.File("b"), dsfSubFolders, ".dat");
  TIntfPtr<IDBSyncSimpleStorage> m(new TMemoryStorage);
  const std::string base(10000, 'q');
  Put(*a, 1, base);
  // The unequal contents are base made longer or shorter, so one is a prefix of the other. A
  // comparison that stopped at the end of the shorter one would wrongly call them the same. The
  // answer must not depend on whether the other side is a folder or a stream.
  for (const std::string& other : {base, base + "!", base.substr(0, 9999), std::string(4097, 'q')}) {
    Put(*b, 1, other);
    Put(*m, 1, other);
    EXPECT_EQ(a->SameFileAs(*b, 1), other == base) << other.size();
    EXPECT_EQ(a->SameFileAs(*m, 1), other == base) << other.size();
  }
}

// Reading a whole file answers alike from a folder (one open of the file)
// and from a storage that only offers streams: missing is "not there", not a
// failure; a file over the limit and a link put in a file's place raise.
TEST(DBSyncFiles, WholeFileReadsAgreeAcrossStorages) {
  TPrivateFolder dir;
  TIntfPtr<IDBSyncSimpleStorage> folder = CreateFilesStorage(dir.File("f"), dsfSubFolders, ".dat");
  TIntfPtr<IDBSyncSimpleStorage> memory(new TMemoryStorage);
  // TMemoryStorage does not override ReadFileInto, so it runs the version that comes with the
  // interface and works through its streams. The loop holds that version and the folder's own to
  // the same answers.
  for (IDBSyncSimpleStorage* s : {folder.Get(), memory.Get()}) {
    Put(*s, 7, "<journal/>");
    Put(*s, 8, "");
    // Filled beforehand to show that a read replaces the text and does not append to it or leave
    // its tail.
    std::string content = "what the previous, longer file held";
    // "<journal/>" is 10 bytes long, so a limit of 10 just lets it through. The limit of 9 below
    // is one too small and raises.
    EXPECT_TRUE(s->ReadFileInto(7, content, 10));
    EXPECT_EQ(content, "<journal/>");
    EXPECT_TRUE(s->ReadFileInto(8, content, 10));
    // An empty file is there and answers true. That is how it differs from number 9, which does
    // not exist and answers false.
    EXPECT_EQ(content, "");
    EXPECT_FALSE(s->ReadFileInto(9, content, 10));
    EXPECT_THROW(s->ReadFileInto(7, content, 9), EDBSyncStorageError);
  }
  const std::string path = folder->GenerateExternalFileName(7);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  // The link leads to the existing file of number 8, so an open that followed it would succeed.
  // The error must therefore come from the check for a plain file.
  ASSERT_EQ(::symlink(folder->GenerateExternalFileName(8).c_str(), path.c_str()), 0);
  std::string content;
  try {
    folder->ReadFileInto(7, content, 10);
    ADD_FAILURE() << "a link was read";
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("Not a plain file"), std::string::npos) << e.what();
  }
}

TEST(DBSyncFiles, AMoveWhoseSourceCannotLetGoLeavesNoCopy) {
  TPrivateFolder dir;
  auto* memory = new TMemoryStorage;
  TIntfPtr<IDBSyncSimpleStorage> source(memory);
  Put(*source, 3, "three");
  // Set after Put, so the file is stored and just its removal fails.
  memory->FailDelete = true;
  TIntfPtr<IDBSyncSimpleStorage> target = CreateFilesStorage(dir.File("t"), kAll, ".dat");
  EXPECT_THROW(target->MoveFrom(*source, 3), EDBSyncStorageError);
  // The copy was made before the source refused, so the target has to take it back. Otherwise the
  // journal would be in both storages.
  EXPECT_FALSE(target->FileExists(3));
  EXPECT_TRUE(source->FileExists(3));
}

// ---- failures leave nothing half-written

TEST(DBSyncFiles, AFailedRenameLeavesNeitherTemporaryNorSideFile) {
  TPrivateFolder dir;
  TIntfPtr<IDBSyncSimpleStorage> s = CreateFilesStorage(dir.File("s"), kAll, ".dat");
  // A folder, not empty, already has the file's name: the rename fails.
  const std::string target = s->GenerateExternalFileName(42);
  dir.Write("s/0000000000000000/0000000000000000042.dat/keep", "x");
  try {
    Put(*s, 42, "forty-two");
    FAIL() << "no exception";
  } catch (const EDBSyncFilesError& e) {
    const std::string text = e.what();
    // Searching backwards from position 0 tests for a prefix. The text after "error " belongs to
    // the system and is left open.
    EXPECT_EQ(text.rfind("tFiles.PutFile: Can not rename file \"" + dir.File("s/0000000000000000/0000000000000000042.tmp") +
                             "\" to \"" + target + "\", error ",
                         0),
              0u)
        << text;
  }
  // The data had already gone to the temporary file when the rename failed, so cleaning up is part
  // of the failure path. A side file without its data file would be as misleading as a leftover
  // temporary one.
  EXPECT_FALSE(Exists(dir.File("s/0000000000000000/0000000000000000042.tmp")));
  EXPECT_FALSE(Exists(dir.File("s/0000000000000000/0000000000000000042.crc")));
}

TEST(DBSyncFiles, DeletingInAReadOnlyFolderGivesUpAfterBoundedRetries) {
  TPrivateFolder dir;
  TIntfPtr<IDBSyncSimpleStorage> s = CreateFilesStorage(dir.File("ro"), dsfSubFolders, ".dat");
  for (int64_t n : {1, 2}) Put(*s, n, "x");
  // Deleting a file needs the right to write in its folder, not to the file itself, so this is
  // enough to block it.
  ASSERT_EQ(chmod(dir.File("ro/0000000000000000").c_str(), 0555), 0);
  // mkdtemp makes the folder for its owner alone. The child runs under another user and has to get
  // through both levels, or it would fail for the wrong reason.
  for (const std::string& open : {dir.Path, dir.File("ro")}) ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  // Root deletes whatever the rights say: the attempt runs as nobody.
  const pid_t pid = fork();
  if (pid == 0) {
    // The group is changed first, because after setuid the process no longer has the right to do
    // it. Exit code 90 means that the rights could not be dropped.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    // Installed after the fork, so it replaces the clock in the child and leaves the parent's
    // alone.
    platform::TManualClock clock;
    platform::SetClock(&clock);
    std::atomic<bool> done{false};
    // The retries wait on the clock, which does not move by itself. This thread advances it by
    // 1000 in each millisecond of real time, so the waits pass quickly.
    std::thread ticker([&] {
      while (!done) {
        clock.Advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    // The exit code carries the result to the parent: 0 for the expected error, 91 if nothing was
    // thrown, 92 for another text.
    int code = 0;
    try {
      s->DeleteRange(0, 999);
      code = 91;
    } catch (const EDBSyncFilesError& e) {
      const std::string text = e.what();
      code = text.find("tCommonFiles.DeleteFile: Can not delete file") != std::string::npos &&
                     text.find("10 attempts") != std::string::npos
                 ? 0
                 : 92;
    }
    done = true;
    ticker.join();
    // _exit skips destructors and exit handlers. A normal return would let the child go on with
    // the test run and delete the parent's folder.
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(s->FileExists(1));

  // A stop ends the retries at the first failure.
  DBSyncStop().RequestStop();
  // The child inherits the stop request that was set just before. Resetting it in the parent
  // afterwards does not reach the child, which has its own copy of the memory. There is no manual
  // clock here, as no wait is expected.
  const pid_t stopped = fork();
  if (stopped == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(90);
    try {
      s->DeleteRange(0, 999);
    } catch (const EDBSyncFilesError& e) {
      _exit(std::string(e.what()).find("stopping; 1 attempt") != std::string::npos ? 0 : 92);
    }
    _exit(91);
  }
  DBSyncStop().Reset();
  ASSERT_EQ(waitpid(stopped, &status, 0), stopped);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The destructor of TPrivateFolder adds rights to the top folder alone, so this one has to be
  // made writable again before it can be removed.
  chmod(dir.File("ro/0000000000000000").c_str(), 0755);
}

// A writer killed at any moment of its work leaves only whole files with
// their matching side files; what it left half-done is never listed.
TEST(DBSyncFiles, FilesOfAKilledWriterAreWholeOrAbsent) {
  // A constant seed repeats the same delays in each run, although the place where the kill lands
  // still depends on the machine.
  std::mt19937 random(20261215);
  // Size and letter follow from the number, so the parent can work out the right content without
  // hearing from the child. For 10 that is 1000 + 79190 % 60000 = 20190 bytes of 'k'.
  auto bytesOf = [](int64_t n) { return std::string(static_cast<size_t>(1000 + (n * 7919) % 60000), char('a' + n % 26)); };
  for (int round = 0; round < 6; ++round) {
    TPrivateFolder dir;
    const std::string root = dir.File("j");
    const pid_t pid = fork();
    if (pid == 0) {
      TIntfPtr<IDBSyncSimpleStorage> s = CreateFilesStorage(root, kAll, ".dat");
      for (int64_t n = 1; n <= 200; ++n) Put(*s, n * 10, bytesOf(n * 10));
      _exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 150000)(random)));
    // The child may have finished already. Its process number stays reserved until waitpid
    // collects it, so the signal cannot hit another process.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A new storage sees just what is on the disk, as after a restart.
    TIntfPtr<IDBSyncSimpleStorage> s = CreateFilesStorage(root, kAll, ".dat");
    // An early kill can leave the list empty, and then there is nothing to check in that round.
    // The test asks that what is listed be whole, not that a certain number of files got written.
    for (const TDBSyncFileInfo& f : s->GetFileList(0, 1000000)) {
      EXPECT_EQ(StoredText(*s, f.Number), bytesOf(f.Number)) << f.Number;
      EXPECT_TRUE(s->CheckIsValid(f.Number, bfaLog)) << f.Number;
    }
  }
}

// ---- files with fixed names

TEST(DBSyncFiles, FixedNamesAreNumberedByTheirPlace) {
  TPrivateFolder dir;
  TIntfPtr<IDBSyncSimpleStorage> s =
      CreateFixedFilesStorage(dir.File("f"), dsfWriteThroughTemp | dsfCRCFiles, {"state.dat", "filter.xml"});
  EXPECT_TRUE(Exists(dir.File("f")));  // made at once for writing through temporary files
  Put(*s, 1, "filter");
  EXPECT_EQ(ReadAll(dir.File("f/filter.xml")), "filter");
  EXPECT_EQ(ReadAll(dir.File("f/filter.crc")), LittleEndian(CRC32C("filter")));
  const TDBSyncFileInfoArray list = s->GetFileList(0, 10);
  // state.dat was never written and is not listed: a name in the list does not mean that the file
  // exists.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Number, 1);
  EXPECT_EQ(list[0].Name, "filter.xml");
  EXPECT_TRUE(s->GetDirList().empty());
  try {
    // The numbers are places and not versions, so there is no last version to report, and the call
    // raises where the other storages would answer -1.
    s->LastTransactionVersionInFileNames();
    FAIL() << "no exception";
  } catch (const EDBSyncFilesError& e) {
    EXPECT_STREQ(e.what(), "tFixedFiles.LastTransactionVersionInFileNames not implemented");
  }
  // The two nearest numbers outside the valid 0 and 1. They are caught when the name is formed,
  // before a file is touched.
  for (int64_t bad : {-1, 2}) {
    try {
      s->GenerateExternalFileName(bad);
      FAIL() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find("tFixedFiles.GenerateExternalFileName: bad file identifier " +
                                           std::to_string(bad)),
                std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace qv
