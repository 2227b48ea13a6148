// The blob file: layout, chains at block boundaries, pending transfers swept
// at open, repair of a cut file, damaged files, and the property-blob rules
// of table fields.
#include "db/udb/blobfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/object/classes.h"

#include "db/udb/udb.h"
#include "db/udb/udbblob.h"
#include "udb_fixture.h"

namespace qv {
namespace {

using namespace udbtest;

int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EBlobException& e) {
    return e.Code();
  }
  return 0;
}

std::string Bytes(int32_t n, int seed = 1) {
  std::string s(size_t(n), '\0');
  for (int32_t i = 0; i < n; ++i) s[size_t(i)] = char((i * 31 + seed * 7) & 0xFF);
  return s;
}

int32_t WriteBlob(TBlobFile& f, const std::string& data) {
  const int32_t n = f.CreateBlob(false);
  f.Write(n, data.data(), int32_t(data.size()));
  f.CloseBlob(n);
  return n;
}

std::string ReadBlob(TBlobFile& f, int32_t n) {
  std::string out(size_t(f.OpenBlob(n)), '\0');
  const int32_t got = f.Read(n, out.data(), int32_t(out.size()));
  f.CloseBlob(n);
  out.resize(size_t(got));
  return out;
}

TEST(BlobFile, NewFileLayout) {
  const std::string path = TempPath("new.bls");
  TBlobFile f;
  f.Create(path, 4096, 256);
  EXPECT_EQ(f.Outcome(), TBlobOpenOutcome::Created);
  EXPECT_EQ(std::filesystem::file_size(path), 144u + 256u * 4096u);
  const auto raw = ReadAll(path);
  EXPECT_EQ(uint32_t(I32(raw, 0)), 0xBDB3B0BDu);
  EXPECT_EQ(I32(raw, 4), 4096);
  EXPECT_EQ(I32(raw, 8), 1);
  EXPECT_EQ(uint32_t(I32(raw, 12)), 4096u ^ 1u ^ 0x424C4F42u);
  // Blocks are scrambled: the plain links of block 1 (2, -2) are not on disk.
  EXPECT_FALSE(I32(raw, 144) == 2 && I32(raw, 148) == -2);
}

// 4096-byte blocks hold 4088 data bytes: a blob that fills one exactly
// already has its second block linked.
TEST(BlobFile, SizesAtTheBlockBoundary) {
  const std::string path = TempPath("edge.bls");
  struct Case {
    int32_t size;
    int blocks;
  } cases[] = {{4087, 1}, {4088, 2}, {4089, 2}, {8176, 3}};
  std::vector<int32_t> numbers;
  {
    TBlobFile f;
    f.Create(path, 4096, 256);
    for (const auto& c : cases) {
      const int32_t n = WriteBlob(f, Bytes(c.size, c.size));
      numbers.push_back(n);
      int blocks = 1;
      for (int32_t b = f.NextBlock(n); b != 0; b = f.NextBlock(b)) ++blocks;
      EXPECT_EQ(blocks, c.blocks) << c.size;
    }
  }
  TBlobFile f;
  f.Open(path);
  EXPECT_EQ(f.Outcome(), TBlobOpenOutcome::Normal);
  for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(ReadBlob(f, numbers[i]), Bytes(cases[i].size, cases[i].size));
}

// A blob's first block is known empty only until something changes it: an
// empty blob deleted unwritten, its block taken by the next blob and filled
// whole, reads back after a reopen; so does a blob written twice from the
// start.
TEST(BlobFile, EmptyBlobsWrittenWholeAfterTheirBlockChanged) {
  const std::string path = TempPath("empty.bls");
  const std::string whole = Bytes(2 * 4088, 3), again = Bytes(4088, 4);
  int32_t n = 0, m = 0;
  {
    TBlobFile f;
    f.Create(path, 4096, 8);
    const int32_t gone = f.CreateBlob(false);
    f.CloseBlob(gone);
    f.Delete(gone);
    n = WriteBlob(f, whole);
    EXPECT_EQ(n, gone);
    m = f.CreateBlob(false);
    f.Write(m, whole.data(), int32_t(whole.size()));
    f.Seek(m, 0);
    f.Write(m, again.data(), int32_t(again.size()));
    f.CloseBlob(m);
  }
  TBlobFile f;
  f.Open(path);
  EXPECT_EQ(ReadBlob(f, n), whole);
  EXPECT_EQ(ReadBlob(f, m), again + whole.substr(again.size()));
}

TEST(BlobFile, RewriteTruncateDeleteReuseBlocks) {
  const std::string path = TempPath("rw.bls");
  TBlobFile f;
  f.Create(path, 64, 4);
  const int32_t n = WriteBlob(f, Bytes(300));
  // Overwrite the middle, then cut the blob at 100 bytes.
  f.OpenBlob(n);
  f.Seek(n, 50);
  f.Write(n, "XYZ", 3);
  f.Seek(n, 100);
  f.Truncate(n);
  f.CloseBlob(n);
  std::string want = Bytes(300).substr(0, 100);
  want.replace(50, 3, "XYZ");
  EXPECT_EQ(ReadBlob(f, n), want);
  const int32_t count = f.BlockCount();
  f.Delete(n);
  EXPECT_EQ(f.FirstFree(), n);
  EXPECT_EQ(CodeOf([&] { f.OpenBlob(n); }), 8);
  // The freed blocks are used again before the file grows.
  const int32_t m = WriteBlob(f, Bytes(300, 2));
  EXPECT_EQ(f.BlockCount(), count);
  EXPECT_EQ(ReadBlob(f, m), Bytes(300, 2));
}

// Freeing a chain rewrites only links: every data byte stays as stored,
// whether the chain was just read (its blocks are in memory) or not, and the
// freed blocks serve the next blob, in this process and after a reopen.
TEST(BlobFile, DeleteChangesOnlyTheLinksOnDisk) {
  for (const bool readFirst : {true, false}) {
    const std::string path = TempPath("links.bls");
    std::filesystem::remove(path);
    const int32_t block = 256, value = 5000;
    int32_t m = 0;
    {
      TBlobFile f;
      f.Create(path, block, 64);
      const int32_t keep = WriteBlob(f, Bytes(700, 3));
      const int32_t n = WriteBlob(f, Bytes(value));
      if (readFirst) {
        EXPECT_EQ(ReadBlob(f, n), Bytes(value));
      }
      const auto before = ReadAll(path);
      f.Delete(n);
      const auto after = ReadAll(path);
      ASSERT_EQ(before.size(), after.size());
      for (size_t at = 144; at < after.size(); ++at)
        if ((at - 144) % size_t(block) >= 8) {
          ASSERT_EQ(before[at], after[at]) << readFirst << " byte " << at;
        }
      EXPECT_EQ(f.FirstFree(), n);
      m = WriteBlob(f, Bytes(value, 4));
      EXPECT_EQ(m, n);
      EXPECT_EQ(ReadBlob(f, keep), Bytes(700, 3));
    }
    TBlobFile f;
    f.Open(path);
    EXPECT_EQ(f.Outcome(), TBlobOpenOutcome::Normal);
    EXPECT_EQ(ReadBlob(f, m), Bytes(value, 4)) << readFirst;
  }
}

TEST(BlobFile, PendingBlobsAreDeletedAtOpen) {
  const std::string path = TempPath("pending.bls");
  int32_t committed, pending;
  {
    TBlobFile f;
    f.Create(path, 128, 8);
    committed = f.CreateBlob(true);
    f.Write(committed, "kept", 4);
    f.CloseBlob(committed);
    pending = f.CreateBlob(true);
    f.Write(pending, "lost", 4);
    EXPECT_EQ(f.Slot(0), pending);
  }  // closed without committing: a crash as far as the file knows
  TBlobFile f;
  f.Open(path);
  EXPECT_EQ(f.Slot(0), 0);
  EXPECT_EQ(ReadBlob(f, committed), "kept");
  EXPECT_EQ(CodeOf([&] { f.OpenBlob(pending); }), 8);
}

TEST(BlobFile, CutInTheMiddleOfABlockIsRepaired) {
  for (bool freeBeyondCut : {false, true}) {
    SCOPED_TRACE(freeBeyondCut);
    const std::string path = TempPath("cut.bls");
    int32_t small, large, after = 0;
    int64_t cutBlock;
    {
      TBlobFile f;
      f.Create(path, 64, 1);
      small = WriteBlob(f, Bytes(30, 1));
      large = WriteBlob(f, Bytes(200, 2));  // four blocks of 56 data bytes
      cutBlock = f.NextBlock(f.NextBlock(large));
      if (!freeBeyondCut) {
        // Use up the free list so that it no longer lies beyond the cut.
        while (f.FirstFree() != 0) WriteBlob(f, "x");
        after = WriteBlob(f, Bytes(10, 3));
      }
    }
    std::filesystem::resize_file(path, uint64_t(144 + (cutBlock - 1) * 64 + 20));
    TBlobFile f;
    f.Open(path);
    EXPECT_EQ(f.Outcome(), TBlobOpenOutcome::Repaired);
    EXPECT_EQ(std::filesystem::file_size(path), uint64_t(144 + cutBlock * 64));
    EXPECT_EQ(ReadBlob(f, small), Bytes(30, 1));
    EXPECT_NE(CodeOf([&] { f.OpenBlob(large); }), 0);
    // The file is usable: new blobs never share a block with old ones.
    const int32_t fresh = WriteBlob(f, Bytes(500, 4));
    EXPECT_EQ(ReadBlob(f, fresh), Bytes(500, 4));
    EXPECT_EQ(ReadBlob(f, small), Bytes(30, 1));
    (void)after;
  }
}

TEST(BlobFile, Errors) {
  const std::string path = TempPath("err.bls");
  TBlobFile f;
  EXPECT_EQ(CodeOf([&] { f.Open(path); }), 2);
  EXPECT_EQ(CodeOf([&] { f.Create(path, 9, 1); }), 3);
  EXPECT_EQ(CodeOf([&] { f.Create(path, 65537, 1); }), 3);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(CodeOf([&] { f.CreateBlob(false); }), 5);
  f.Create(path, 64, 4);
  EXPECT_EQ(CodeOf([&] { TBlobFile g; g.Create(path, 64, 1); }), 1);
  // Opened exclusively: a second handle is refused.
  EXPECT_EQ(CodeOf([&] { TBlobFile g; g.Open(path); }), 4);
  const int32_t n = WriteBlob(f, Bytes(100));
  EXPECT_EQ(CodeOf([&] { f.OpenBlob(0); }), 8);
  EXPECT_EQ(CodeOf([&] { f.OpenBlob(f.BlockCount() + 1); }), 8);
  EXPECT_EQ(CodeOf([&] { f.OpenBlob(f.NextBlock(n)); }), 8);  // a block inside the chain
  EXPECT_EQ(CodeOf([&] { f.NextBlock(-1); }), 8);
  EXPECT_EQ(CodeOf([&] { f.CloseBlob(n); }), 10);
  f.OpenBlob(n);
  EXPECT_EQ(CodeOf([&] { f.OpenBlob(n); }), 9);
  EXPECT_EQ(CodeOf([&] { f.Seek(n, 102); }), 11);
  EXPECT_EQ(CodeOf([&] { f.Seek(n, -1); }), 11);
  EXPECT_EQ(f.LastError(), 11);
  f.CloseBlob(n);
  f.Close();

  struct Damage {
    const char* what;
    int64_t at;
    std::vector<uint8_t> bytes;
    int code;
  } damages[] = {
      {"magic", 0, {0, 0, 0, 0}, 7},
      {"check word", 12, {1, 2, 3, 4}, 6},
      {"first free beyond the file", 8, {0xFF, 0, 0, 0, 0xFD, 0x4F, 0x4C, 0x42}, 7},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.what);
    const std::string copy = TempPath("dmg.bls");
    std::filesystem::copy_file(path, copy);
    Patch(copy, d.at, d.bytes);
    TBlobFile g;
    EXPECT_EQ(CodeOf([&] { g.Open(copy); }), d.code);
    EXPECT_FALSE(g.IsOpen());
  }
  const std::string shortFile = TempPath("short.bls");
  WriteAll(shortFile, std::vector<uint8_t>(100, 0));
  EXPECT_EQ(CodeOf([&] { f.Open(shortFile); }), 7);
}

// Links and sizes from the file are checked before they are followed.
TEST(BlobFile, DamagedChainsFailCleanly) {
  const std::string path = TempPath("chain.bls");
  int32_t n, second;
  {
    TBlobFile f;
    f.Create(path, 64, 8);
    n = WriteBlob(f, Bytes(120));
    second = f.NextBlock(n);
  }
  // Rewrite the first block's plain links through the file's own scrambling:
  // a fresh file of the same geometry tells the scrambled form of values.
  auto scrambledLinks = [&](int32_t block, int32_t next, int32_t size) {
    const std::string probe = TempPath("probe.bls");
    TBlobFile p;
    p.Create(probe, 64, block);
    const auto before = ReadAll(probe);
    // XOR key of the block's first 8 bytes = stored ^ plain; plain links of a
    // fresh free block are (block + 1 or 0, -2).
    const int32_t plainNext = block < p.BlockCount() ? block + 1 : 0;
    std::vector<uint8_t> out(8);
    const size_t at = size_t(144 + (block - 1) * 64);
    const int32_t plain[2] = {plainNext, -2};
    const int32_t want[2] = {next, size};
    for (int i = 0; i < 8; ++i) {
      const uint8_t key = uint8_t(before[at + i] ^ reinterpret_cast<const uint8_t*>(plain)[i]);
      out[size_t(i)] = uint8_t(key ^ reinterpret_cast<const uint8_t*>(want)[i]);
    }
    return out;
  };
  struct Case {
    const char* what;
    int32_t block, next, size;
    int code;
  } cases[] = {
      {"link out of the file", n, 9999, 120, 12},
      {"link loops back", second, n, -1, 12},
      {"size beyond any chain", n, second, 0x7FFFFFF0, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string copy = TempPath("chain_dmg.bls");
    std::filesystem::copy_file(path, copy);
    Patch(copy, 144 + int64_t(c.block - 1) * 64, scrambledLinks(c.block, c.next, c.size));
    TBlobFile f;
    f.Open(copy);
    EXPECT_EQ(CodeOf([&] { ReadBlob(f, n); }), c.code);
    // Deleting the damaged blob ends, and the file stays usable.
    if (f.IsBlobOpen(n)) f.CloseBlob(n);
    CodeOf([&] { f.Delete(n); });
    const int32_t m = WriteBlob(f, Bytes(300, 5));
    EXPECT_EQ(ReadBlob(f, m), Bytes(300, 5));
  }
}

// ---- property blobs on table fields ----------------------------------------

struct BlobTable {
  std::string path = TempPath("props.udb");
  TUdbFile file;
  TUdbTable table;
  BlobTable() {
    auto db = NewDb(path);
    EXPECT_EQ(db->AddTable("DOCS", 1, 4096), 0);
    EXPECT_EQ(db->AddField(0, "ID", FTLONGINT, 0), 0);
    EXPECT_EQ(db->AddField(0, "BLST_TEXT", FTLONGINT, 0), 0);
    EXPECT_EQ(db->AddField(0, "BODY", FTBLOB, 0), 0);
    EXPECT_EQ(db->AddField(0, "BLEN_BODY", FTLONGINT, 0), 0);
    EXPECT_EQ(db->AddField(0, "RAW", FTBLOB, 0), 0);
    EXPECT_EQ(db->Create(), 0);
    static int counter = 0;
    const std::string alias = "blobprops" + std::to_string(++counter);
    file.SetAlias(alias);
    file.SetFileName(path);
    file.SetPassword("**PLAINRUN**");
    table.SetAlias(alias);
    table.SetTableName("DOCS");
    table.Open();
    table.Append();
    table.Fields(0)->SetAsInteger(1);
    table.Post();
  }
  ~BlobTable() { CloseBlobFiles(); }
  TUdbField& F(const char* name) { return *table.FieldByName(name); }
};

TEST(PropertyBlobs, WhereTheValueLives) {
  BlobTable t;
  const std::string text = Bytes(600);
  t.table.Edit();
  SetBlobAsString(t.F("BODY"), text);
  SetBlobAsString(t.F("RAW"), text);
  // Other processes see a ".bls" change even before the record is posted.
  const int32_t counter = t.table.GetChangeCounter();
  SetBlobAsString(t.F("BLST_TEXT"), text);
  EXPECT_EQ(t.table.GetChangeCounter(), counter + 1);
  t.table.Post();
  // The companion keeps the length, the blob a power-of-two capacity.
  EXPECT_EQ(t.F("BODY").DataSize(), 1024);
  EXPECT_EQ(t.F("BLEN_BODY").AsInteger(), 600);
  EXPECT_EQ(t.F("RAW").DataSize(), 600);
  EXPECT_GE(t.F("BLST_TEXT").AsInteger(), 1);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(t.path).replace_extension(".bls")));
  for (const char* name : {"BODY", "RAW", "BLST_TEXT"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GetBlobAsString(t.F(name)), text);
    EXPECT_EQ(BlobFieldSize(t.F(name)), 600);
    bool more = false;
    EXPECT_EQ(ReadBlobPart(t.F(name), 590, 5, more), text.substr(590, 5));
    EXPECT_TRUE(more);
    EXPECT_EQ(ReadBlobPart(t.F(name), 595, -1, more), text.substr(595));
    EXPECT_FALSE(more);
  }
  EXPECT_TRUE(IsBlobListField(t.F("BLST_TEXT")));
  EXPECT_FALSE(IsBlobListField(t.F("ID")));
}

TEST(PropertyBlobs, TransferCommitsOnTheLastPartAndDiscardDropsTheOldBlob) {
  BlobTable t;
  t.table.Edit();
  SetBlobAsString(t.F("BLST_TEXT"), "old value");
  t.table.Post();
  const int32_t old = t.F("BLST_TEXT").AsInteger();
  t.table.Edit();
  WriteBlobPart(t.F("BLST_TEXT"), "new ", 4, 0, {false, true, false, false}, "T1");
  // Before the commit the field still reads the old value.
  EXPECT_EQ(t.F("BLST_TEXT").AsInteger(), old);
  WriteBlobPart(t.F("BLST_TEXT"), "value", 5, 4, {false, false, true, true}, "T1");
  t.table.Post();
  EXPECT_NE(t.F("BLST_TEXT").AsInteger(), old);
  EXPECT_EQ(GetBlobAsString(t.F("BLST_TEXT")), "new value");
  TBlobFile& bls = BlobFileOf(t.F("BLST_TEXT"));
  EXPECT_EQ(bls.OpenBlob(old), 9);  // "old value" is kept until the discard
  bls.CloseBlob(old);
  DiscardBlobTransfer(t.F("BLST_TEXT"), "T1");
  EXPECT_EQ(CodeOf([&] { bls.OpenBlob(old); }), 8);

  // In-table blobs: the companion's capacity doubles, earlier bytes stay.
  t.table.Edit();
  WriteBlobPart(t.F("BODY"), Bytes(500).data(), 500, 0, {true, false, false, false}, "");
  WriteBlobPart(t.F("BODY"), Bytes(700, 2).data(), 700, 500, {false, false, false, true}, "");
  t.table.Post();
  EXPECT_EQ(t.F("BODY").DataSize(), 2048);
  EXPECT_EQ(GetBlobAsString(t.F("BODY")), Bytes(500) + Bytes(700, 2));
}

// String lists are kept in blob fields as their text; a handler registered
// for a subclass wins over its ancestor's.
TEST(PropertyBlobs, PropertyTypeHandlers) {
  BlobTable t;
  TStringList lines;
  lines.Add("first");
  lines.Add("second");
  const tRegRecord rec = BlobPropHandlers().Find(TStringList::ClassInfo());
  ASSERT_EQ(rec.Class, TStrings::ClassInfo());
  t.table.Edit();
  for (const char* name : {"BLST_TEXT", "BODY", "RAW"}) {
    SCOPED_TRACE(name);
    rec.Writer(t.F(name), lines);
    EXPECT_EQ(GetBlobAsString(t.F(name)), "first\r\nsecond\r\n");
    TStringList back;
    back.Add("replaced");
    rec.Reader(t.F(name), back);
    EXPECT_TRUE(back.Equals(lines));
  }
  t.table.Post();
  EXPECT_EQ(BlobPropHandlers().Find(TPersistent::ClassInfo()).Class, nullptr);
  EXPECT_EQ(BlobPropHandlers().Find(nullptr).Class, nullptr);

  tRegRecords own;
  own.Register(TStrings::ClassInfo(), rec.Reader, rec.Writer);
  own.Register(TStringList::ClassInfo(), rec.Reader, nullptr);
  EXPECT_EQ(own.Find(TStringList::ClassInfo()).Writer, nullptr);
  EXPECT_EQ(own.Find(TStrings::ClassInfo()).Writer, rec.Writer);
  own.Register(TStringList::ClassInfo(), rec.Reader, rec.Writer);  // replaces
  EXPECT_EQ(own.Find(TStringList::ClassInfo()).Writer, rec.Writer);
}

// A blob that cannot be read is an error for the caller, never an empty
// value that a later save would write over the stored blob.
TEST(PropertyBlobs, FailedReadDoesNotOverwriteTheStoredBlob) {
  BlobTable t;
  t.table.Edit();
  SetBlobAsString(t.F("BLST_TEXT"), Bytes(5000));
  t.table.Post();
  const int32_t number = t.F("BLST_TEXT").AsInteger();
  TBlobFile& bls = BlobFileOf(t.F("BLST_TEXT"));
  bls.OpenBlob(number);  // held open elsewhere in the process: reads fail (9)
  EXPECT_EQ(CodeOf([&] { GetBlobAsString(t.F("BLST_TEXT")); }), 9);
  bool more;
  EXPECT_EQ(CodeOf([&] { ReadBlobPart(t.F("BLST_TEXT"), 0, 10, more); }), 9);
  bls.CloseBlob(number);
  EXPECT_EQ(t.F("BLST_TEXT").AsInteger(), number);
  EXPECT_EQ(GetBlobAsString(t.F("BLST_TEXT")), Bytes(5000));
}

}  // namespace
}  // namespace qv
