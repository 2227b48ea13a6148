/*
 * Checks the queued log file: when it rotates, what the copies are called, how many stay, and what
 * happens when writing fails. Most tests use the synchronous option, so a Write has reached the
 * disk when it returns and files can be read at once. The threaded tests must call WaitWritten or
 * destroy the object first. A manual clock decides the date, which makes the dated names and the
 * midnight rotation repeatable.
 */
#include "base/log/queuedfile.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/object/assertion.h"
#include "base/file_text.h"
#include "base/object/sysutils.h"
#include "platform/clock.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

using filetest::ReadAll;

// Lists the entries in the order they are stored and, if asked, adds their data to contents in the
// same order. An archive that cannot be opened fails the expectation and gives an empty list.
// Reading an entry ends at a result of 0 as well as at a negative error result.
std::vector<std::string> ZipEntries(const fs::path& zip, std::vector<std::string>* contents = nullptr) {
  std::vector<std::string> names;
  archive* a = archive_read_new();
  archive_read_support_format_zip(a);
  EXPECT_EQ(archive_read_open_filename(a, zip.c_str(), 65536), ARCHIVE_OK) << zip;
  archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    names.push_back(archive_entry_pathname(e));
    std::string data;
    char buf[4096];
    la_ssize_t n;
    while ((n = archive_read_data(a, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    if (contents) contents->push_back(data);
  }
  archive_read_free(a);
  return names;
}

// A private folder and a manual clock standing at 9 December 2025, 23:59.
class QueuedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("qv_qfile_" + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The folder is only removed here, not made. The writer creates it when needed, and tests that
    // place files beforehand create it themselves.
    fs::remove_all(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  // The count returned must equal the bytes given, since a queued write takes all of them or
  // fails.
  static void Put(TQueuedWriteFile& f, const std::string& s) {
    EXPECT_EQ(f.Write(s.data(), static_cast<int32_t>(s.size())), static_cast<int32_t>(s.size()));
  }

  static constexpr double kDay = 46000.0;  // 2025-12-09
  // One minute before midnight, so a two-minute advance changes the day.
  platform::TScopedManualClock clock_{1000000, kDay + 23.0 / 24 + 59.0 / 1440};
  fs::path dir_;
};

TEST_F(QueuedFile, NumberedCopiesNewestFirstOldestDropped) {
  TQueuedWriteFile f(Path("morlex.stk"), 10, 3, 4096, qfSynchronous);
  for (int i = 1; i <= 5; ++i) Put(f, "line number " + std::to_string(i) + "\n");  // each passes the limit
  EXPECT_FALSE(fs::exists(dir_ / "morlex.stk"));
  EXPECT_EQ(ReadAll(dir_ / "morlex.tx1"), "line number 5\n");
  EXPECT_EQ(ReadAll(dir_ / "morlex.tx2"), "line number 4\n");
  EXPECT_EQ(ReadAll(dir_ / "morlex.tx3"), "line number 3\n");
  EXPECT_FALSE(fs::exists(dir_ / "morlex.tx4"));
  Put(f, "short\n");  // under the limit: stays in the file
  EXPECT_EQ(ReadAll(dir_ / "morlex.stk"), "short\n");
}

TEST_F(QueuedFile, NoArchivesKeepsOneBakCopy) {
  // With an archive count of 0 there is one .bak copy, and the second rotation replaces the first.
  TQueuedWriteFile f(Path("a.log"), 4, 0, 256, qfSynchronous);
  Put(f, "first\n");
  Put(f, "second\n");
  EXPECT_EQ(ReadAll(dir_ / "a.log.bak"), "second\n");
  EXPECT_EQ(f.GetArchiveMask(), Path("a.log.bak"));
}

TEST_F(QueuedFile, FileOverItsLimitAtStartIsRotatedBeforeTheFirstByte) {
  fs::create_directories(dir_);
  // These 100 bytes come from an earlier run and exceed the limit of 50. They must move to the
  // copy before anything is appended, so old and new text do not share a file.
  std::ofstream(dir_ / "old.stk") << std::string(100, 'x');
  TQueuedWriteFile f(Path("old.stk"), 50, 2, 256, qfSynchronous);
  Put(f, "new\n");
  EXPECT_EQ(ReadAll(dir_ / "old.tx1"), std::string(100, 'x'));
  EXPECT_EQ(ReadAll(dir_ / "old.stk"), "new\n");
}

TEST_F(QueuedFile, SizeArgumentAndArchiveCountRules) {
  struct Case {
    int64_t size;
    int archives;
    uint8_t options;
    int64_t maxSize;
    int count;
    bool daily;
  };
  // A negative size asks for daily rotation and its absolute value is the limit, with -1 meaning
  // daily and no size limit. The archive count is capped at 999, the most that three digits can
  // number, and dated names turn on daily rotation by themselves.
  const Case cases[] = {
      {100, 3, qfSynchronous, 100, 3, false},
      {-100, 3, qfSynchronous, 100, 3, true},
      {-1, 3, qfSynchronous, 0, 3, true},
      {0, 1000, qfSynchronous, 0, 999, false},
      {0, 5, qfSynchronous | qfDatedNames, 0, 5, true},
  };
  for (const Case& c : cases) {
    TQueuedWriteFile f(Path("s.stk"), c.size, c.archives, 64, c.options);
    EXPECT_EQ(f.MaxSize(), c.maxSize) << c.size;
    EXPECT_EQ(f.ArchiveCount(), c.count) << c.archives;
    EXPECT_EQ((f.Options() & qfDailyRotation) != 0, c.daily) << c.size;
  }
}

TEST_F(QueuedFile, ArchiveMasks) {
  struct Case {
    int archives;
    uint8_t options;
    const char* mask;
  };
  // The number of question marks follows the digits needed: one for 3 copies, two for 50, three
  // for 500. Dated copies use a star before the extension, since their names also carry a suffix
  // when one day has several.
  const Case cases[] = {
      {0, 0, "errors.stk.bak"},          {3, 0, "errors.tx?"},
      {50, 0, "errors.tx??"},            {500, 0, "errors.tx???"},
      {3, qfZipArchives, "errors.tx?.zip"}, {14, qfDatedNames, "errors.*.stk"},
      {14, qfDatedNames | qfZipArchives, "errors.*.stk.zip"},
  };
  for (const Case& c : cases) {
    TQueuedWriteFile f(Path("errors.stk"), 0, c.archives, 64, c.options | qfSynchronous);
    EXPECT_EQ(f.GetArchiveMask(), Path(c.mask)) << c.mask;
    EXPECT_EQ(f.GetFileName(), Path("errors.stk"));
  }
}

TEST_F(QueuedFile, FirstFlushAfterMidnightRotatesToThePreviousDaysName) {
  // A limit of 0 switches size rotation off, so only the change of day can cause one here.
  TQueuedWriteFile f(Path("morlex.stk"), 0, 5, 4096, qfSynchronous | qfDatedNames);
  Put(f, "before midnight\n");
  Put(f, "still the 9th\n");
  EXPECT_TRUE(fs::exists(dir_ / "morlex.stk"));
  clock_.Advance(2 * 60 * 1000);  // 00:01 on the 10th
  // The rotation comes before this line is written, and the copy is named after the day its
  // content belongs to, not the day of the rotation.
  Put(f, "after midnight\n");
  EXPECT_EQ(ReadAll(dir_ / "morlex.20251209.stk"), "before midnight\nstill the 9th\n");
  EXPECT_EQ(ReadAll(dir_ / "morlex.stk"), "after midnight\n");
}

TEST_F(QueuedFile, DatedCopiesOfOneDayGetNumberSuffixesAndOldOnesGo) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "morlex.fatal.stk") << "the fatal log";  // matches the mask, is no copy
  TQueuedWriteFile f(Path("morlex.stk"), 5, 3, 4096, qfSynchronous | qfDatedNames);
  // Entries 1 to 3 take the plain name, _1 and _2. Before entry 4 rotates, three copies must
  // become two. The plain name sorts first, as "." comes before "_", so entry 1 goes and its name
  // is free for entry 4. Name order is therefore not age order within a day.
  for (int i = 1; i <= 4; ++i) Put(f, "entry " + std::to_string(i) + "\n");
  // Before each rotation the copies are cut to ArchiveCount - 1 = 2, first by
  // name; the file then takes the first free name of the day.
  EXPECT_EQ(ReadAll(dir_ / "morlex.20251209.stk"), "entry 4\n");
  EXPECT_EQ(ReadAll(dir_ / "morlex.20251209_1.stk"), "entry 2\n");
  EXPECT_EQ(ReadAll(dir_ / "morlex.20251209_2.stk"), "entry 3\n");
  EXPECT_FALSE(fs::exists(dir_ / "morlex.20251209_3.stk"));
  EXPECT_EQ(ReadAll(dir_ / "morlex.fatal.stk"), "the fatal log");
}

TEST_F(QueuedFile, SecondDatedZipRotationOfADayAddsTheSuffixedEntry) {
  TQueuedWriteFile f(Path("morlex.stk"), 5, 14, 4096, qfSynchronous | qfDatedNames | qfZipArchives);
  Put(f, "first rotation\n");
  // The archive for the day exists already. The new content is added to it under a suffixed entry
  // name, so the first entry is neither replaced nor duplicated.
  Put(f, "second rotation\n");
  EXPECT_FALSE(fs::exists(dir_ / "morlex.stk"));
  std::vector<std::string> contents;
  std::vector<std::string> names = ZipEntries(dir_ / "morlex.20251209.stk.zip", &contents);
  ASSERT_EQ(names, (std::vector<std::string>{"morlex.20251209.stk", "morlex.20251209_1.stk"}));
  EXPECT_EQ(contents[0], "first rotation\n");
  EXPECT_EQ(contents[1], "second rotation\n");
}

TEST_F(QueuedFile, NumberedZipCopyHoldsTheFileUnderItsOwnName) {
  TQueuedWriteFile f(Path("morlex.stk"), 5, 3, 4096, qfSynchronous | qfZipArchives);
  Put(f, "zipped line\n");
  // This rotation moves the first archive to tx2 unchanged. The entry keeps the live file's name,
  // so unpacking gives morlex.stk whatever the number.
  Put(f, "zipped again\n");
  EXPECT_EQ(ZipEntries(dir_ / "morlex.tx1.zip"), std::vector<std::string>{"morlex.stk"});
  std::vector<std::string> contents;
  ZipEntries(dir_ / "morlex.tx2.zip", &contents);
  EXPECT_EQ(contents, std::vector<std::string>{"zipped line\n"});
}

TEST_F(QueuedFile, ThreadWritesMoreThanTheRingInSeveralPassesFromManyWriters) {
  std::string expected;
  {
    // The ring holds 16 bytes, about one line, so writers have to wait for the thread again and
    // again, and the 5000-byte block must pass through in many pieces.
    TQueuedWriteFile f(Path("t.log"), 0, 2, 16, 0);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
      writers.emplace_back([&f, t] {
        for (int i = 0; i < 50; ++i) Put(f, "writer " + std::to_string(t) + " line " + std::to_string(i) + "\n");
      });
    for (auto& w : writers) w.join();
    std::string big(5000, 'z');
    Put(f, big);
    // The thread may still be writing when Write returns, so the size can be checked only after
    // this.
    f.WaitWritten();
    // 200 lines of 17 bytes make 3400. The ten single-digit lines of each of the four writers are
    // a byte shorter, which takes off 40, and the block adds 5000, giving 8360.
    EXPECT_EQ(fs::file_size(dir_ / "t.log"), 4 * 50 * std::string("writer 0 line 00\n").size() - 4 * 10 + 5000);
    EXPECT_FALSE(f.ErrorFlag());
  }
  std::string content = ReadAll(dir_ / "t.log");
  // Each line must be found in one piece, which shows that a write split over several passes is
  // not mixed with another writer's bytes.
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 50; ++i)
      EXPECT_NE(content.find("writer " + std::to_string(t) + " line " + std::to_string(i) + "\n"), std::string::npos);
}

TEST_F(QueuedFile, DestructionWritesWhatIsLeft) {
  {
    // The ring of one mebibyte is far larger than the text, and nothing waits for the thread, so
    // the destructor has to write what is still queued.
    TQueuedWriteFile f(Path("left.log"), 0, 2, 1 << 20, qfKeepOpen);
    Put(f, "pending at destruction\n");
  }
  EXPECT_EQ(ReadAll(dir_ / "left.log"), "pending at destruction\n");
}

TEST_F(QueuedFile, FlushFailures) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "plain") << "a file, not a folder";
  // The path leads through a plain file, so its folder cannot be created. This fails for any user,
  // whereas missing permissions would not stop root.
  std::string bad = Path("plain/sub/x.log");
  std::string data(100, 'd');
  {  // synchronous, dropping
    TQueuedWriteFile f(bad, 0, 2, 16, qfSynchronous | qfIgnoreWriteErrors);
    // With write errors ignored the full count is still returned. The caller learns of the loss
    // through ErrorFlag and ErrorText, not through the result.
    EXPECT_EQ(f.Write(data.data(), 100), 100);
    EXPECT_TRUE(f.ErrorFlag());
    EXPECT_NE(f.ErrorText().find("x.log"), std::string::npos);
  }
  {  // synchronous, failing
    TQueuedWriteFile f(bad, 0, 2, 16, qfSynchronous);
    EXPECT_THROW(f.Write(data.data(), 100), EWriteError);
  }
  {  // threaded: a writer waiting for room wakes at the failure and drops its bytes
    TQueuedWriteFile f(bad, 0, 2, 8, qfIgnoreWriteErrors);
    EXPECT_EQ(f.Write(data.data(), 100), 100);
    EXPECT_EQ(f.Write(data.data(), 100), 100);
    EXPECT_TRUE(f.ErrorFlag());
  }
  {  // threaded, failing: the full ring raises the pending failure's text
    TQueuedWriteFile f(bad, 0, 2, 8, 0);
    // The failure happens on the thread, so it may surface in the first write or in the second.
    // Both stand in one statement to accept either.
    EXPECT_THROW(
        {
          f.Write(data.data(), 100);
          f.Write(data.data(), 100);
        },
        EWriteError);
  }
}

TEST_F(QueuedFile, OnlyWritingIsAllowed) {
  TQueuedWriteFile f(Path("w.log"), 0, 2, 64, qfSynchronous);
  char b[4];
  try {
    f.Read(b, 4);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Can not read from TQueuedWriteFile stream"), std::string::npos);
  }
  // Seek and SetSize are called through the general stream interface, where a caller could try
  // them on a file that can only be appended to.
  ITransportStream& ts = f;
  EXPECT_THROW(ts.Seek(0, 0), EAssertionFailed);
  EXPECT_THROW(ts.SetSize(0), EAssertionFailed);
  EXPECT_EQ(ts.Write("abc", 3), 3);
  EXPECT_EQ(ts._AddRef(), -1);  // owned, not counted
}

}  // namespace
}  // namespace qv
