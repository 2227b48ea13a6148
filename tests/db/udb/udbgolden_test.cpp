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
