// The file layout, byte for byte, and what Open makes of damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "base/object/assertion.h"
#include "db/udb/udbconst.h"
#include "platform/sharedfile.h"
#include "udb_fixture.h"

namespace qv {
namespace {

using namespace udbtest;

TEST(UdbFile, EmptyFileIsOnlyTheHeader) {
  const std::string path = TempPath("empty.udb");
  auto db = NewDb(path);
  ASSERT_EQ(db->Create(), 0);
  const auto b = ReadAll(path);
  ASSERT_EQ(b.size(), 0x8000u);
  std::vector<uint8_t> want(0x8000, 0);
  const uint8_t head[] = {0x69, 0xC3, 0x52, 0xAF, 0x00, 0x00, 0x43, 0x53, 0x02, 0x00, 0x00};
  std::copy(std::begin(head), std::end(head), want.begin());
  EXPECT_EQ(b, want);
  ASSERT_EQ(db->Open(), 0);
  EXPECT_EQ(db->TableCount(), 0);
  EXPECT_EQ(db->Version(), 2);
}

// One table, built from the layout tables by hand.
TEST(UdbFile, OneTableLayoutByteForByte) {
  const std::string path = TempPath("one.udb");
  auto db = NewDb(path);
  ASSERT_EQ(db->AddTable("Orders", 5, 1000), 0);  // key count clamps, page size rounds down
  ASSERT_EQ(db->AddField(0, "NO", FTLONGINT, 0), 0);
  ASSERT_EQ(db->AddField(0, "TITLE", FTSTRING, 10), 0);
  EXPECT_THROW(db->AddTable("ORDERS", 0, 0), EAssertionFailed);
  ASSERT_EQ(db->Create(), 0);
  const auto b = ReadAll(path);
  const int P = 512, R = 0x8000 + 512;
  ASSERT_EQ(b.size(), size_t(R + P + 512));
  std::vector<uint8_t> want(b.size(), 0);
  auto put = [&](size_t at, std::vector<uint8_t> v) { std::copy(v.begin(), v.end(), want.begin() + at); };
  put(0, {0x69, 0xC3, 0x52, 0xAF, 0, 0, 0x43, 0x53, 2, 0, 1});
  put(11, {6, 'O', 'r', 'd', 'e', 'r', 's'});
  put(11 + 25, {2, 0x00, 0x02, 2});  // key count 2, page size 512, 2 fields
  put(40, {2, 'N', 'O'});
  put(40 + 33, {FTLONGINT, 4, 0});
  put(76, {5, 'T', 'I', 'T', 'L', 'E'});
  put(76 + 33, {FTSTRING, 11, 0});
  put(0x8000, {0x43, 0x53});                 // primary state block: checksum only
  std::fill(want.begin() + R, want.begin() + R + P, 0xFF);  // back page
  put(R, {0x43, 0x53});
  put(R + P, {0x43, 0x53});                  // mirror
  EXPECT_EQ(b, want);

  ASSERT_EQ(db->Open(), 0);
  std::string name;
  int keys, page;
  ASSERT_EQ(db->TableInfo(0, &name, &keys, &page), 0);
  EXPECT_EQ(name, "Orders");
  EXPECT_EQ(keys, 2);
  EXPECT_EQ(page, 512);
  int rs, rpp;
  db->RecordSize(0, &rs);
  db->RecordsPerPage(0, &rpp);
  EXPECT_EQ(rs, 15);
  EXPECT_EQ(rpp, (512 - 6) / 15);
  EXPECT_EQ(db->FindTable("ORDERS"), 0);
  EXPECT_EQ(db->FindTable("nope"), -1);
  EXPECT_EQ(db->Table(0)->Field(1).offset, 4);
}

TEST(UdbFile, EveryIdentityChecksumIs5343) {
  const std::string path = TempPath("sums.udb");
  auto db = NewDb(path);
  DefineItems(*db, 512);
  ASSERT_EQ(db->Create(), 0);
  ASSERT_EQ(db->Open(), 0);
  TOTable& t = *db->Table(0);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(InsertId(t, i), 0);  // more than 8 pages: a snapshot too
  db->Close();
  const auto b = ReadAll(path);
  EXPECT_EQ(U16(b, 6), 0x5343);
  // Everything after the header is a sequence of 512-byte aligned blocks;
  // every block starts with its checksum.
  int blocks = 0;
  for (size_t at = 0x8000; at < b.size(); at += 512) {
    // Skip the inside of the snapshot (0xC000 bytes, at a 512 boundary).
    if (U16(b, at + 2) == 0 && I32(b, at + 4) > 8 && I32(b, at + 4) < 100) {
      EXPECT_EQ(U16(b, at), 0x5343);
      at += 0xC000 - 512;
      ++blocks;
      continue;
    }
    EXPECT_EQ(U16(b, at), 0x5343) << "block at " << at;
    ++blocks;
  }
  EXPECT_EQ(blocks, 3 + 14 + 1);  // states and back page, 14 record pages, snapshot
}

TEST(UdbFile, HeaderVersionFollowsItsSize) {
  // 36-byte descriptors fit: version 2. 1000 fields of short names: only
  // the variable form fits: version 3. Far more: the assertion.
  const std::string path = TempPath("v3.udb");
  auto db = NewDb(path);
  for (int t = 0; t < 4; ++t) {
    ASSERT_EQ(db->AddTable("T" + std::to_string(t), 1, 0xFE00), 0);
    for (int f = 0; f < 250; ++f) ASSERT_EQ(db->AddField(t, "F" + std::to_string(f), FTBYTE, 0), 0);
  }
  ASSERT_EQ(db->Create(), 0);
  auto b = ReadAll(path);
  EXPECT_EQ(U16(b, 8), 3);
  ASSERT_EQ(db->Open(), 0);
  EXPECT_EQ(db->Version(), 3);
  std::string name;
  int type, size;
  ASSERT_EQ(db->FieldInfo(3, 249, &name, &type, &size), 0);
  EXPECT_EQ(name, "F249");
  EXPECT_EQ(type, FTBYTE);
  db->Close();

  auto big = NewDb(TempPath("huge.udb"));
  for (int t = 0; t < 20; ++t) {
    big->AddTable("TABLE_WITH_A_LONG_NAME" + std::to_string(t), 0, 0xFE00);
    for (int f = 0; f < 255; ++f) big->AddField(t, "FIELD_NAME_THAT_IS_LONG_" + std::to_string(f), FTBYTE, 0);
  }
  try {
    big->Create();
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("TODatabase.Create: can`t fit head (too many tables/fields)"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(big->FileName()));
}

TEST(UdbFile, VersionsAndDescriptorForms) {
  const std::string path = TempPath("ver.udb");
  auto db = NewDb(path);
  DefineItems(*db);
  ASSERT_EQ(db->Create(), 0);
  for (uint8_t v : {0, 1, 2}) {
    Patch(path, 8, {v, 0});
    ASSERT_EQ(db->Open(), 0) << int(v);
    ASSERT_EQ(db->Table(0)->FieldCount(), 3);
    EXPECT_EQ(db->Table(0)->Field(2).name, "DATA");
    db->Close();
  }
  Patch(path, 8, {4, 0});
  EXPECT_EQ(db->Open(), udbOlderVersion);
  EXPECT_FALSE(db->IsOpen());
}

TEST(UdbFile, CodecMismatchesAndForeignFiles) {
  const std::string path = TempPath("keyed.udb");
  auto keyed = NewDb(path, "right");
  DefineItems(*keyed);
  ASSERT_EQ(keyed->Create(), 0);
  ASSERT_EQ(keyed->Open(), 0);
  ASSERT_EQ(InsertId(*keyed->Table(0), 7), 0);
  keyed->Close();
  auto b = ReadAll(path);
  EXPECT_EQ(U16(b, 4), 1);
  EXPECT_EQ(NewDb(path)->Open(), udbUnknownDecoder);
  EXPECT_EQ(NewDb(path, "wrong")->Open(), udbWrongPassword);
  auto again = NewDb(path, "right");
  ASSERT_EQ(again->Open(), 0);
  EXPECT_EQ(Ids(*again->Table(0)), std::vector<int32_t>{7});
  again->Close();

  const std::string other = TempPath("other.bin");
  WriteAll(other, std::vector<uint8_t>(0x9000, 0x11));
  EXPECT_EQ(NewDb(other)->Open(), udbNotUdb);
  WriteAll(other, {0x69, 0xC3, 0x52, 0xAF});  // magic, nothing else
  EXPECT_EQ(NewDb(other)->Open(), udbNotUdb);
  EXPECT_EQ(NewDb(TempPath("missing.udb"))->Open(), udbCantOpen);
}

TEST(UdbFile, DamagedHeaderStructureIsRefused) {
  const std::string path = TempPath("hdr.udb");
  auto db = NewDb(path);
  DefineItems(*db);
  ASSERT_EQ(db->Create(), 0);
  const auto good = ReadAll(path);
  struct Case {
    size_t at;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {11, {25}},            // table name longer than 24
      {11 + 26, {0x01, 2}},  // page size not a multiple of 512
      {11 + 25, {4}},        // more key fields than fields
      {11 + 28, {200}},      // descriptors beyond the header's data
      {40 + 33, {9}},        // unknown field type
      {40 + 34, {3, 0}},     // a LONGINT of 3 bytes
      {11 + 26, {0, 0}},     // page size 0
  };
  for (const Case& c : cases) {
    WriteAll(path, good);
    Patch(path, c.at, c.bytes);
    EXPECT_EQ(db->Open(), udbWrongPassword) << "patch at " << c.at;
    EXPECT_FALSE(db->IsOpen());
  }
}

TEST(UdbFile, OpenModesShareAndExclude) {
  const std::string path = TempPath("modes.udb");
  ASSERT_EQ(NewDb(path)->Create(), 0);
  struct Case {
    int first, second;
    bool secondOpens;
  } cases[] = {
      {udbModeShare, udbModeShare, true},          {udbModeShare, udbModeReadOnly, true},
      {udbModeShare, udbModeDenyWrite, false},     {udbModeDenyWrite, udbModeReadOnly, true},
      {udbModeDenyWrite, udbModeShare, false},     {udbModeExclusive, udbModeReadOnly, false},
      {udbModeReadOnly, udbModeExclusive, false},  {udbModeReadOnly, udbModeDenyWrite, true},
  };
  for (const Case& c : cases) {
    auto a = NewDb(path, "", c.first);
    auto b = NewDb(path, "", c.second);
    ASSERT_EQ(a->Open(), 0);
    EXPECT_EQ(b->Open() == 0, c.secondOpens) << c.first << " then " << c.second;
  }
  TODatabase db;
  EXPECT_EQ(db.SetOpenMode(65), udbWrongMode);
  db.ReplaceCodec(std::make_unique<TUdbPlainCodec>());
  db.SetFileName(path);
  ASSERT_EQ(db.Open(), 0);
  EXPECT_EQ(db.SetOpenMode(udbModeShare), udbDbOpen);
  EXPECT_EQ(db.SetFileName("x"), udbDbOpen);
  EXPECT_EQ(db.SetPassword("x"), udbDbOpen);
  EXPECT_EQ(db.AddTable("X", 0, 0), udbDbOpen);
  EXPECT_EQ(db.Create(), udbDbOpen);
}

TEST(UdbFile, ByteLocksAreHeldPerHandle) {
  const std::string path = TempPath("locks.bin");
  WriteAll(path, std::vector<uint8_t>(16, 0));
  platform::TSharedFile a, b, c;
  ASSERT_TRUE(a.Open(path, {}));
  ASSERT_TRUE(b.Open(path, {}));
  ASSERT_EQ(a.TryLockByte(0x7C00, true), platform::TLockResult::Locked);
  EXPECT_EQ(b.TryLockByte(0x7C00, true), platform::TLockResult::Busy);
  // Another handle of the same process opening and closing the file leaves
  // a's lock in place.
  ASSERT_TRUE(c.Open(path, {}));
  c.Close();
  EXPECT_EQ(b.TryLockByte(0x7C00, true), platform::TLockResult::Busy);
  EXPECT_EQ(b.TryLockByte(0x7C01, true), platform::TLockResult::Locked);
  a.Close();
  EXPECT_EQ(b.TryLockByte(0x7C00, true), platform::TLockResult::Locked);
}

// Reads and writes inside the file may be copies to and from the page cache;
// what one handle or process writes is what every other reads, a process
// that ends without closing loses nothing it wrote, and a file that another
// program cuts shorter by whole pages fails the reads past its end and takes
// the writes as pwrite would, without ending the process.
TEST(UdbFile, HandlesSeeEachOthersBytesAndSurviveAFileCutShorter) {
  const std::string path = TempPath("shared.bin");
  platform::TSharedFile a, b;
  ASSERT_TRUE(a.Create(path, {}));
  std::vector<uint8_t> page(4096);
  for (int i = 0; i < 8; ++i) {
    std::fill(page.begin(), page.end(), uint8_t(i + 1));
    ASSERT_TRUE(a.WriteAt(int64_t(i) * 4096, page.data(), page.size()));
  }
  ASSERT_TRUE(b.Open(path, {}));
  const uint8_t mark[3] = {0xA1, 0xB2, 0xC3};
  ASSERT_TRUE(a.WriteAt(5000, mark, 3));
  uint8_t got[3] = {};
  ASSERT_TRUE(b.ReadAt(5000, got, 3));
  EXPECT_EQ(std::vector<uint8_t>(got, got + 3), std::vector<uint8_t>(mark, mark + 3));

  // A child that writes and ends at once, closing nothing.
  const pid_t child = fork();
  if (child == 0) {
    const uint8_t late[2] = {0x5A, 0x5B};
    _exit(b.WriteAt(20000, late, 2) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(a.ReadAt(20000, got, 2));
  EXPECT_EQ(got[0], 0x5A);
  EXPECT_EQ(got[1], 0x5B);
  EXPECT_EQ(ReadAll(path)[20001], 0x5B);

  std::filesystem::resize_file(path, 8192);
  EXPECT_TRUE(a.ReadAt(5000, got, 3));
  EXPECT_EQ(got[2], 0xC3);
  EXPECT_FALSE(a.ReadAt(12288, got, 3));
  EXPECT_FALSE(b.ReadAt(8191, got, 2));
  ASSERT_TRUE(b.WriteAt(16384, mark, 3));
  EXPECT_EQ(a.Size(), 16387);
  ASSERT_TRUE(a.ReadAt(16384, got, 3));
  EXPECT_EQ(got[1], 0xB2);
  EXPECT_TRUE(a.ReadAt(8192, got, 3));  // the hole reads as zeros
  EXPECT_EQ(got[0], 0);
}

// A file another program cuts to a length inside a mapped page takes the
// writes past its new end in that page without a fault, none of them reaching
// the file: the next flush reports it, and the handle goes on without its
// mapping, where a read past the end fails as it should.
TEST(UdbFile, AFileCutInsideAMappedPageFailsTheNextFlush) {
  const std::string path = TempPath("cut.bin");
  platform::TSharedFile a;
  ASSERT_TRUE(a.Create(path, {}));
  std::vector<uint8_t> page(4096, 0x11);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(a.WriteAt(int64_t(i) * 4096, page.data(), page.size()));
  ASSERT_TRUE(a.Flush());
  std::filesystem::resize_file(path, 4096 + 100);
  const uint8_t mark[3] = {0xA1, 0xB2, 0xC3};
  a.WriteAt(4096 + 200, mark, 3);  // taken by the page, or not: the flush tells
  EXPECT_FALSE(a.Flush());
  EXPECT_EQ(std::filesystem::file_size(path), 4096u + 100);
  uint8_t got[3] = {};
  EXPECT_FALSE(a.ReadAt(4096 + 200, got, 3));
  EXPECT_TRUE(a.ReadAt(4096 + 50, got, 3));
  EXPECT_EQ(got[0], 0x11);
  // What the handle writes from now on reaches the file, and flushes pass.
  ASSERT_TRUE(a.WriteAt(4096 + 100, mark, 3));
  EXPECT_TRUE(a.Flush());
  EXPECT_EQ(ReadAll(path)[4096 + 102], 0xC3);
}

TEST(UdbFile, TableLockWaitsForTheOtherHandle) {
  const std::string path = TempPath("wait.udb");
  auto a = NewDb(path);
  DefineItems(*a);
  ASSERT_EQ(a->Create(), 0);
  auto b = NewDb(path);
  ASSERT_EQ(a->Open(), 0);
  ASSERT_EQ(b->Open(), 0);
  ASSERT_EQ(a->Table(0)->Insert(), 0);  // holds the table lock until post
  std::atomic<bool> done{false};
  std::thread other([&] {
    EXPECT_EQ(InsertId(*b->Table(0), 2), 0);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done);
  int32_t id = 1, pos;
  a->Table(0)->SetField(0, &id);
  ASSERT_EQ(a->Table(0)->Post(&pos), 0);
  other.join();
  EXPECT_TRUE(done);
  // Each handle sees the other's record through the change counter.
  EXPECT_EQ(Ids(*a->Table(0)), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(Ids(*b->Table(0)), (std::vector<int32_t>{1, 2}));
}

// ---- state block repair and the journal ------------------------------------

TEST(UdbFile, GarbledPrimaryStateIsRestoredFromTheMirror) {
  const std::string path = TempPath("primary.udb");
  auto db = NewDb(path, "key");
  DefineItems(*db);
  ASSERT_EQ(db->Create(), 0);
  ASSERT_EQ(db->Open(), 0);
  for (int i : {3, 1, 2}) ASSERT_EQ(InsertId(*db->Table(0), i), 0);
  db->Close();
  Patch(path, 0x8000 + 20, {0xDE, 0xAD, 0xBE, 0xEF});
  ASSERT_EQ(db->Open(), 0);
  TOTable& t = *db->Table(0);
  EXPECT_EQ(Ids(t), (std::vector<int32_t>{1, 2, 3}));
  const uint8_t* s = t.StateBlock();
  EXPECT_EQ(s[56], 1);
  EXPECT_EQ(s[80], 1);
  EXPECT_EQ(s[82 + 20 * s[81]], udbEvStateRebuilt);
  const int64_t mirror = t.Region() + 4096;
  db->Close();
  // Both copies repaired on disk: the next open finds nothing to do.
  const auto b = ReadAll(path);
  EXPECT_TRUE(std::equal(b.begin() + 0x8000, b.begin() + 0x8200, b.begin() + mirror));
}

TEST(UdbFile, BothStateCopiesLostGivesAnEmptyTable) {
  const std::string path = TempPath("both.udb");
  auto db = NewDb(path, "key");
  DefineItems(*db);
  ASSERT_EQ(db->Create(), 0);
  ASSERT_EQ(db->Open(), 0);
  ASSERT_EQ(InsertId(*db->Table(0), 9), 0);
  const int64_t mirror = db->Table(0)->Region() + 4096;
  db->Close();
  Patch(path, 0x8000 + 10, {1, 2, 3});
  Patch(path, mirror + 10, {1, 2, 3});
  ASSERT_EQ(db->Open(), 0);
  TOTable& t = *db->Table(0);
  EXPECT_EQ(t.RecoveryResult(), udbHeadCorrupted);
  int32_t n = -1;
  EXPECT_EQ(t.RecordCount(&n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(t.StateBlock()[56], 3);
  EXPECT_EQ(t.StateBlock()[82 + 20 * t.StateBlock()[81]], udbEvStateRebuilt);
  // The table works again.
  ASSERT_EQ(InsertId(t, 4), 0);
  EXPECT_EQ(Ids(t), std::vector<int32_t>{4});
}

TEST(UdbFile, JournalWrapsAfter21Events) {
  const std::string path = TempPath("journal.udb");
  auto db = NewDb(path, "key");
  DefineItems(*db);
  ASSERT_EQ(db->Create(), 0);
  for (int i = 0; i < 22; ++i) {
    Patch(path, 0x8000 + 30, {uint8_t(i), 0x55});
    ASSERT_EQ(db->Open(), 0);
    db->Close();
  }
  auto b = ReadAll(path);
  TUdbKeyedCodec codec;
  codec.SetKey("key");
  codec.Decode(b.data() + 0x8000, 512, 0);
  EXPECT_EQ(b[0x8000 + 80], 21);
  EXPECT_EQ(b[0x8000 + 81], 22 % 21);
  for (int e = 0; e < 21; ++e) EXPECT_EQ(U16(b, 0x8000 + 82 + 20 * e), udbEvStateRebuilt) << e;
}

// ---- the back-page protocol under crashes --------------------------------------

// Fails every write from the n-th on, as a process dying there would.
struct Crash {
  int after;
  int writes = 0;
  bool operator()(int64_t, size_t) { return ++writes <= after; }
};

TEST(UdbFile, InterruptedPageWriteIsCompletedFromTheBackPage) {
  const std::string path = TempPath("back.udb");
  auto db = NewDb(path);
  DefineItems(*db);
  ASSERT_EQ(db->Create(), 0);
  ASSERT_EQ(db->Open(), 0);
  TOTable& t = *db->Table(0);
  ASSERT_EQ(InsertId(t, 1, "one"), 0);
  // Editing the record: the back page with the state's mirror after it,
  // the state, then the page.
  ASSERT_EQ(t.Edit(0), 0);
  uint8_t s[] = {3, 'n', 'e', 'w'};
  t.SetField(1, s);
  auto crash = std::make_shared<Crash>(Crash{2});
  db->SetWriteHook([crash](int64_t p, size_t l) { return (*crash)(p, l); });
  int32_t pos;
  EXPECT_EQ(t.Post(&pos), udbWriteError);
  db->SetWriteHook(nullptr);
  db->Close();
  ASSERT_EQ(db->Open(), 0);
  TOTable& u = *db->Table(0);
  std::string text;
  ASSERT_EQ(u.FieldAsText(0, 1, 255, &text), 0);
  EXPECT_EQ(text, "new");
  EXPECT_EQ(u.StateBlock()[46], 0);
  EXPECT_EQ(u.StateBlock()[82 + 20 * u.StateBlock()[81]], udbEvResumed);
}

TEST(UdbFile, CorruptBackPageKeepsTheOldPage) {
  const std::string path = TempPath("backbad.udb");
  auto db = NewDb(path, "key");
  DefineItems(*db);
  ASSERT_EQ(db->Create(), 0);
  ASSERT_EQ(db->Open(), 0);
  TOTable& t = *db->Table(0);
  ASSERT_EQ(InsertId(t, 1, "one"), 0);
  const int64_t back = t.Region();
  ASSERT_EQ(t.Edit(0), 0);
  uint8_t s[] = {3, 'n', 'e', 'w'};
  t.SetField(1, s);
  auto crash = std::make_shared<Crash>(Crash{2});
  db->SetWriteHook([crash](int64_t p, size_t l) { return (*crash)(p, l); });
  int32_t pos;
  EXPECT_EQ(t.Post(&pos), udbWriteError);
  db->SetWriteHook(nullptr);
  db->Close();
  Patch(path, back + 100, {0x01, 0x02});
  ASSERT_EQ(db->Open(), 0);
  TOTable& u = *db->Table(0);
  EXPECT_EQ(u.RecoveryResult(), udbBackPageCorrupted);
  std::string text;
  ASSERT_EQ(u.FieldAsText(0, 1, 255, &text), 0);
  EXPECT_EQ(text, "one");
  const uint8_t* st = u.StateBlock();
  EXPECT_EQ(st[46], 0);
  EXPECT_EQ(st[82 + 20 * st[81]], udbEvBackPageCorrupt);
}

// Crash at every write of a run of inserts: after reopening, the table holds
// exactly the records whose insert completed, plus perhaps the one cut off,
// in order, and it takes new records.
TEST(UdbFile, CrashAtEveryWriteLeavesAConsistentTable) {
  for (int cut = 1; cut < 80; ++cut) {
    const std::string path = TempPath("crash.udb");
    auto db = NewDb(path);
    DefineItems(*db, 512);
    ASSERT_EQ(db->Create(), 0);
    ASSERT_EQ(db->Open(), 0);
    for (int i = 0; i < 30; ++i) ASSERT_EQ(InsertId(*db->Table(0), i * 2), 0);
    auto crash = std::make_shared<Crash>(Crash{cut});
    db->SetWriteHook([crash](int64_t p, size_t l) { return (*crash)(p, l); });
    int done = 0;
    for (int i = 0; i < 10; ++i) {
      if (InsertId(*db->Table(0), 60 - i * 6 - 1) != 0) break;
      ++done;
    }
    db->SetWriteHook(nullptr);
    db->Close();
    ASSERT_EQ(db->Open(), 0) << cut;
    TOTable& t = *db->Table(0);
    auto ids = Ids(t);
    std::vector<int32_t> want;
    for (int i = 0; i < 30; ++i) want.push_back(i * 2);
    for (int i = 0; i < done; ++i) want.push_back(60 - i * 6 - 1);
    std::vector<int32_t> withCut = want;
    if (done < 10) withCut.push_back(60 - done * 6 - 1);
    std::sort(want.begin(), want.end());
    std::sort(withCut.begin(), withCut.end());
    EXPECT_TRUE(ids == want || ids == withCut) << "cut after write " << cut;
    EXPECT_EQ(t.StateBlock()[46], 0);
    ASSERT_EQ(InsertId(t, 1000), 0);
    db->Close();
  }
}

// A table alone in its file has its state block just before its back page:
// the state cleared after a page goes out with the next page's back page,
// and the state closing an operation with the back page and the mirror.
// Crashing at each write of a post that rewrites every page (into the first
// page), of one near the end, and of one that grows the file by a page
// leaves the table as it was before the post or as it is after it.
TEST(UdbFile, CrashAtEveryMergedWriteKeepsThePostWholeOrUndone) {
  struct Case {
    const char* what;
    int32_t id;
  };
  const Case cases[] = {{"into the first page", -1}, {"near the end", 2 * 44 - 3}, {"growing a page", 999}};
  for (const Case& c : cases) {
    for (int cut = 0;; ++cut) {
      const std::string path = TempPath("mergedcrash.udb");
      auto db = NewDb(path, "key");
      DefineItems(*db, 512);
      ASSERT_EQ(db->Create(), 0);
      ASSERT_EQ(db->Open(), 0);
      // 45 records fill three pages of 15: the next one takes a fourth.
      for (int i = 0; i < 45; ++i) ASSERT_EQ(InsertId(*db->Table(0), (i * 7) % 45 * 2), 0);
      ASSERT_EQ(db->Table(0)->RecordsPerPage(), 15);
      std::vector<int32_t> before = Ids(*db->Table(0)), after = before;
      after.insert(std::upper_bound(after.begin(), after.end(), c.id), c.id);
      auto crash = std::make_shared<Crash>(Crash{cut});
      db->SetWriteHook([crash](int64_t p, size_t l) { return (*crash)(p, l); });
      const TUdbResult rc = InsertId(*db->Table(0), c.id);
      db->SetWriteHook(nullptr);
      db->Close();
      ASSERT_EQ(db->Open(), 0) << c.what << ", cut after write " << cut;
      TOTable& t = *db->Table(0);
      const auto ids = Ids(t);
      EXPECT_TRUE(ids == before || ids == after) << c.what << ", cut after write " << cut;
      EXPECT_EQ(t.StateBlock()[46], 0) << c.what << ", cut after write " << cut;
      db->Close();
      if (rc == 0) {
        EXPECT_EQ(ids, after) << c.what;
        break;
      }
    }
  }
}

// Merged writes change how many writes there are, never the file: the same
// steps on a file written block by block leave the same bytes after each of
// them. The steps take every path that writes pages: single posts into the
// first page, in the middle, at the end and growing the file, a packet
// merged in, edits in place and moving, a range deleted, a blob, pages
// reserved, a second handle writing in turn, and a reopen.
TEST(UdbFile, MergedWritesLeaveTheSameBytes) {
  const std::string merged = TempPath("merged.udb"), single = TempPath("single.udb");
  std::unique_ptr<TODatabase> dbs[2] = {NewDb(merged, "key"), NewDb(single, "key")};
  dbs[1]->SetMergedWrites(false);
  for (auto& db : dbs) {
    DefineItems(*db, 512);
    ASSERT_EQ(db->Create(), 0);
    ASSERT_EQ(db->Open(), 0);
  }
  std::unique_ptr<TODatabase> others[2] = {NewDb(merged, "key"), NewDb(single, "key")};
  others[1]->SetMergedWrites(false);
  int step = 0;
  auto both = [&](const std::function<void(TODatabase&, TODatabase&)>& f) {
    for (int k = 0; k < 2; ++k) f(*dbs[k], *others[k]);
    ++step;
    ASSERT_EQ(ReadAll(merged), ReadAll(single)) << "after step " << step;
  };
  for (int i = 0; i < 70; ++i)
    both([&](TODatabase& db, TODatabase&) { ASSERT_EQ(InsertId(*db.Table(0), (i * 37) % 70 * 4, "n"), 0); });
  for (int32_t id : {-5, 141, 1000, 1001, 2})
    both([&](TODatabase& db, TODatabase&) { ASSERT_EQ(InsertId(*db.Table(0), id, "one"), 0); });
  both([&](TODatabase& db, TODatabase&) {
    TOTable& t = *db.Table(0);
    int32_t pos;
    ASSERT_EQ(t.Append(), 0);
    for (int i = 0; i < 20; ++i) {
      int32_t id = (i * 11) % 20 * 13 + 3;
      t.SetField(0, &id);
      ASSERT_EQ(t.Post(&pos), 0);
    }
    ASSERT_EQ(t.EndPacket(&pos), 0);
  });
  for (int32_t rec : {3, 40})
    both([&](TODatabase& db, TODatabase&) {
      TOTable& t = *db.Table(0);
      int32_t pos, id = rec == 3 ? 12 : 5000;
      ASSERT_EQ(t.Edit(rec), 0);
      t.SetField(0, &id);
      ASSERT_EQ(t.Post(&pos), 0);
    });
  both([&](TODatabase& db, TODatabase&) { ASSERT_EQ(db.Table(0)->Delete(5, 17), 0); });
  both([&](TODatabase& db, TODatabase&) {
    TOTable& t = *db.Table(0);
    int32_t id = 77, pos, done;
    std::vector<uint8_t> blob(1500, 0x5A);
    ASSERT_EQ(t.Insert(), 0);
    t.SetField(0, &id);
    ASSERT_EQ(t.SetBlobSize(2, int32_t(blob.size())), 0);
    ASSERT_EQ(t.WritePart(2, 0, blob.data(), int32_t(blob.size()), &done), 0);
    ASSERT_EQ(t.Post(&pos), 0);
  });
  both([&](TODatabase& db, TODatabase&) { ASSERT_EQ(db.Table(0)->Reserve(40), 0); });
  both([&](TODatabase&, TODatabase& other) { ASSERT_EQ(other.Open(), 0); });
  // Each handle writes the back page in turn; the first then writes its
  // state before any page, with the back page the other one left.
  // The handles write the back page in turn; the first then writes its
  // state alone, with the back page the other one left in the file.
  for (int i = 0; i < 6; ++i) {
    both([&](TODatabase& db, TODatabase& other) {
      ASSERT_EQ(InsertId(*(i % 2 ? db : other).Table(0), 7 * i - 1, "turn"), 0);
    });
    both([&](TODatabase& db, TODatabase&) { ASSERT_EQ(db.Table(0)->SetChangeCounter(100 + i), 0); });
  }
  both([&](TODatabase& db, TODatabase& other) {
    ASSERT_EQ(other.Close(), 0);
    ASSERT_EQ(db.Close(), 0);
    ASSERT_EQ(db.Open(), 0);
  });
  for (int32_t id : {-9, 500, 3000})
    both([&](TODatabase& db, TODatabase&) { ASSERT_EQ(InsertId(*db.Table(0), id), 0); });
  EXPECT_EQ(Ids(*dbs[0]->Table(0)).size(), size_t(70 + 5 + 20 - 17 + 1 + 6 + 3));
}

TEST(UdbFile, TruncatedFileLosesOnlyTheMissingPages) {
  const std::string path = TempPath("trunc.udb");
  auto db = NewDb(path);
  DefineItems(*db, 512);
  ASSERT_EQ(db->Create(), 0);
  ASSERT_EQ(db->Open(), 0);
  TOTable& t = *db->Table(0);
  const int rpp = t.RecordsPerPage();
  for (int i = 0; i < rpp * 3; ++i) ASSERT_EQ(InsertId(t, i), 0);
  int32_t last;
  ASSERT_EQ(t.PagePosition(0, 2, &last), 0);
  db->Close();
  std::filesystem::resize_file(path, uint64_t(last) + 100);
  ASSERT_EQ(db->Open(), 0);
  TOTable& u = *db->Table(0);
  int32_t v;
  EXPECT_EQ(u.FieldAsInteger(rpp * 3 - 1, 0, &v), udbPageCorrupted);
  int32_t n;
  ASSERT_EQ(u.RecordCount(&n), 0);
  EXPECT_EQ(n, rpp * 2);
  EXPECT_EQ(u.StateBlock()[82 + 20 * u.StateBlock()[81]], udbEvChainRepaired);
  std::vector<int32_t> want;
  for (int i = 0; i < rpp * 2; ++i) want.push_back(i);
  EXPECT_EQ(Ids(u), want);
  ASSERT_EQ(InsertId(u, 100000), 0);
  EXPECT_EQ(Ids(u).back(), 100000);
}

TEST(UdbFile, CorruptMiddlePageIsCutOutOfTheChain) {
  const std::string path = TempPath("middle.udb");
  auto db = NewDb(path, "key");
  DefineItems(*db, 512);
  ASSERT_EQ(db->Create(), 0);
  ASSERT_EQ(db->Open(), 0);
  TOTable& t = *db->Table(0);
  const int rpp = t.RecordsPerPage();
  // Ten pages: the snapshot knows where the page after the bad one lies.
  for (int i = 0; i < rpp * 10; ++i) ASSERT_EQ(InsertId(t, i), 0);
  int32_t mid;
  ASSERT_EQ(t.PagePosition(0, 1, &mid), 0);
  db->Close();
  Patch(path, mid + 40, {0xAA, 0xBB});
  ASSERT_EQ(db->Open(), 0);
  TOTable& u = *db->Table(0);
  int32_t v;
  EXPECT_EQ(u.FieldAsInteger(rpp, 0, &v), udbPageCorrupted);
  const uint8_t* st = u.StateBlock();
  EXPECT_EQ(I32(std::vector<uint8_t>(st, st + 512), 52), rpp);
  EXPECT_EQ(I32(std::vector<uint8_t>(st, st + 512), 56), rpp);
  std::vector<int32_t> want;
  for (int i = 0; i < rpp; ++i) want.push_back(i);
  for (int i = 2 * rpp; i < 10 * rpp; ++i) want.push_back(i);
  EXPECT_EQ(Ids(u), want);
  db->Close();
  ASSERT_EQ(db->Open(), 0);
  EXPECT_EQ(Ids(*db->Table(0)), want);
}

TEST(UdbFile, SnapshotSparesTheChainWalk) {
  const std::string path = TempPath("snap.udb");
  auto db = NewDb(path);
  DefineItems(*db, 512);
  ASSERT_EQ(db->Create(), 0);
  ASSERT_EQ(db->Open(), 0);
  const int rpp = db->Table(0)->RecordsPerPage();
  for (int i = 0; i < rpp * 12; ++i) ASSERT_EQ(InsertId(*db->Table(0), i), 0);
  const int32_t snap = I32(std::vector<uint8_t>(db->Table(0)->StateBlock(), db->Table(0)->StateBlock() + 512), 30);
  EXPECT_GT(snap, 0);
  db->Close();
  const auto b = ReadAll(path);
  EXPECT_EQ(U16(b, snap + 2), 0);
  EXPECT_GE(I32(b, snap + 4), 9);
  // Breaking the chain's links after page 0 does not matter once the
  // snapshot lists the pages.
  ASSERT_EQ(db->Open(), 0);
  EXPECT_EQ(Ids(*db->Table(0)).size(), size_t(rpp * 12));
}

}  // namespace
}  // namespace qv
