// The compact store of a data set's values: every value reads back exactly
// as it was set, whatever its shape, through moves, copies and the arena's
// compaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "printdoc/data/pdcells.h"

namespace qv::printdoc {
namespace {

VarType Make(TVarType kind, int64_t number, std::string text) {
  VarType v;
  v.Kind = kind;
  v.Number = number;
  v.Text = std::move(text);
  return v;
}

void ExpectSame(const VarType& a, const VarType& b, const std::string& what) {
  EXPECT_EQ(int(a.Kind), int(b.Kind)) << what;
  EXPECT_EQ(a.Number, b.Number) << what;
  EXPECT_EQ(a.Text, b.Text) << what;
}

// One of each shape the store tells apart.
std::vector<VarType> Shapes() {
  return {
      Make(vtNone, 0, ""),
      Make(vtInteger, -5, ""),
      Make(vtFrac, INT64_MIN, ""),
      Make(vtString, 0, ""),
      Make(vtString, 0, "12345678"),          // the longest text in the value itself
      Make(vtString, 0, std::string("\0x\0", 3)),
      Make(vtString, 0, "123456789"),         // the shortest one in the arena
      Make(vtString, 0, std::string(70000, 'z')),
      Make(vtInteger, 7, "text beside a number"),
      Make(TVarType(200), 3, ""),             // a kind a stream may carry
  };
}

TEST(PDCells, EveryShapeReadsBackThroughMovesCopiesAndCompaction) {
  const std::vector<VarType> shapes = Shapes();
  TPDCells cells;
  cells.Resize(shapes.size() * 2);
  ExpectSame(cells.Get(0), VarType(), "new value");
  for (size_t i = 0; i < shapes.size(); ++i) cells.Set(i, shapes[i]);
  for (size_t i = 0; i < shapes.size(); ++i) {
    ExpectSame(cells.Get(i), shapes[i], "set " + std::to_string(i));
    EXPECT_EQ(cells.Text(i), shapes[i].Text) << i;
    EXPECT_EQ(int(cells.Kind(i)), int(shapes[i].Kind)) << i;
  }
  // Copies into the second half, then every value swapped with its copy's
  // neighbour and back.
  const size_t n = shapes.size();
  for (size_t i = 0; i < n; ++i) cells.Copy(n + i, i);
  for (size_t i = 0; i + 1 < n; ++i) cells.Swap(i, n + i + 1);
  for (size_t i = 0; i + 1 < n; ++i) cells.Swap(i, n + i + 1);
  for (size_t i = 0; i < 2 * n; ++i) ExpectSame(cells.Get(i), shapes[i % n], "moved " + std::to_string(i));
  // Texts set over and over leave garbage in the arena until it is compacted.
  for (int round = 0; round < 40; ++round) cells.Set(n + 7, Make(vtString, 0, std::string(70000, char('a' + round % 26))));
  for (size_t i = 0; i < n; ++i) ExpectSame(cells.Get(i), shapes[i], "after compaction " + std::to_string(i));
  ExpectSame(cells.Get(n + 7), Make(vtString, 0, std::string(70000, char('a' + 39 % 26))), "last text");
  // Shrinking drops the values past the end; growing adds empty ones.
  cells.Resize(3);
  cells.Resize(5);
  ExpectSame(cells.Get(2), shapes[2], "kept");
  ExpectSame(cells.Get(4), VarType(), "added");
}

}  // namespace
}  // namespace qv::printdoc
