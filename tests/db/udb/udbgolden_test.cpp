// A keyed file kept in the tree: every build must read it, and must write
// the same bytes for the same steps. It freezes the codec's constants and the
// layout together. Regenerate only for a deliberate format change:
//   UDB_WRITE_GOLDEN=1 test_db_udb --gtest_filter=UdbGolden.*
#include <gtest/gtest.h>

#include <cstdlib>

#include "udb_fixture.h"

namespace qv {
namespace {

using namespace udbtest;

const std::string kGolden = std::string(QV_SOURCE_DIR) + "/tests/db/udb/golden/keyed3.udb";

void WriteSteps(const std::string& path) {
  auto db = NewDb(path, "golden");
  DefineItems(*db, 512);
  ASSERT_EQ(db->Create(), 0);
  ASSERT_EQ(db->Open(), 0);
  TOTable& t = *db->Table(0);
  ASSERT_EQ(InsertId(t, 20, "twenty"), 0);
  ASSERT_EQ(InsertId(t, 10, "ten"), 0);
  ASSERT_EQ(t.Insert(), 0);
  int32_t id = 30, pos, done;
  t.SetField(0, &id);
  ASSERT_EQ(t.SetBlobSize(2, 5), 0);
  ASSERT_EQ(t.WritePart(2, 0, "blob!", 5, &done), 0);
  ASSERT_EQ(t.Post(&pos), 0);
  db->Close();
}

// Records that move: single inserts at scattered keys shifting the pages
// after them, a packet merged in, a range deleted, an edit that moves its
// record and one that stays, a packet edit, a blob over several pages, and a
// table without keys that appends.
const std::string kShiftGolden = std::string(QV_SOURCE_DIR) + "/tests/db/udb/golden/shifts3.udb";

void WriteShiftSteps(const std::string& path) {
  auto db = NewDb(path, "golden");
  DefineItems(*db, 512);
  ASSERT_EQ(db->AddTable("LOG", 0, 512), 0);
  ASSERT_EQ(db->AddField(1, "ID", FTLONGINT, 0), 0);
  ASSERT_EQ(db->AddField(1, "NAME", FTSTRING, 20), 0);
  ASSERT_EQ(db->Create(), 0);
  ASSERT_EQ(db->Open(), 0);
  TOTable& t = *db->Table(0);
  for (int i = 0; i < 120; ++i) ASSERT_EQ(InsertId(t, (i * 37) % 120 * 2, "item " + std::to_string(i)), 0);
  int32_t pos, done;
  ASSERT_EQ(t.Append(), 0);
  for (int i = 0; i < 30; ++i) {
    int32_t id = (i * 7) % 30 * 8 + 1;
    t.SetField(0, &id);
    ASSERT_EQ(t.Post(&pos), 0);
  }
  ASSERT_EQ(t.EndPacket(&pos), 0);
  ASSERT_EQ(t.Delete(10, 20), 0);
  uint8_t renamed[] = {7, 'r', 'e', 'n', 'a', 'm', 'e', 'd'};
  ASSERT_EQ(t.Edit(5), 0);
  int32_t moved = 999;
  t.SetField(0, &moved);
  ASSERT_EQ(t.Post(&pos), 0);
  ASSERT_EQ(t.Edit(7), 0);
  t.SetField(1, renamed);
  ASSERT_EQ(t.Post(&pos), 0);
  for (int32_t r : {3, 4, 60, 100}) {
    ASSERT_EQ(t.PacketEdit(r), 0);
    t.SetField(1, renamed);
    ASSERT_EQ(t.Post(&pos), 0);
  }
  ASSERT_EQ(t.EndPacket(&pos), 0);
  ASSERT_EQ(t.Edit(50), 0);
  std::string blob(1200, 'b');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = char('a' + i % 26);
  ASSERT_EQ(t.SetBlobSize(2, int32_t(blob.size())), 0);
  ASSERT_EQ(t.WritePart(2, 0, blob.data(), int32_t(blob.size()), &done), 0);
  ASSERT_EQ(t.Post(&pos), 0);
  TOTable& log = *db->Table(1);
  for (int i = 0; i < 40; ++i) ASSERT_EQ(InsertId(log, i), 0);
  db->Close();
}

TEST(UdbGolden, MovingRecordsWriteTheSameBytes) {
  const std::string path = TempPath("shifts.udb");
  WriteShiftSteps(path);
  if (std::getenv("UDB_WRITE_GOLDEN")) WriteAll(kShiftGolden, ReadAll(path));
  const auto golden = ReadAll(kShiftGolden);
  ASSERT_FALSE(golden.empty());
  EXPECT_TRUE(ReadAll(path) == golden) << "the bytes written differ from the golden file";
}

TEST(UdbGolden, KeyedFileReadsAndWritesTheSameBytes) {
  const std::string path = TempPath("golden.udb");
  WriteSteps(path);
  if (std::getenv("UDB_WRITE_GOLDEN")) WriteAll(kGolden, ReadAll(path));
  const auto golden = ReadAll(kGolden);
  ASSERT_FALSE(golden.empty());
  EXPECT_TRUE(ReadAll(path) == golden) << "the bytes written differ from the golden file";

  const std::string copy = TempPath("golden_copy.udb");
  WriteAll(copy, golden);
  auto db = NewDb(copy, "golden");
  ASSERT_EQ(db->Open(), 0);
  TOTable& t = *db->Table(0);
  EXPECT_EQ(Ids(t), (std::vector<int32_t>{10, 20, 30}));
  std::string name;
  t.FieldAsText(1, 1, 255, &name);
  EXPECT_EQ(name, "twenty");
  char blob[8] = {};
  int32_t done;
  ASSERT_EQ(t.ReadPart(2, 2, 0, blob, 8, &done), 0);
  EXPECT_EQ(std::string(blob, size_t(done)), "blob!");
}

}  // namespace
}  // namespace qv
