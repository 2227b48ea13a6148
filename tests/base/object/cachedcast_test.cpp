// CachedCast must answer exactly as dynamic_cast, also when the table
// already holds an answer for the same class asked from another base
// subobject, for another target or after a failure.
#include "base/object/cachedcast.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

struct TCastRoot {
  virtual ~TCastRoot() = default;
  int RootMark = 1;
};
struct TCastSide {
  virtual ~TCastSide() = default;
  int SideMark = 2;
};
struct TCastMid : TCastRoot {};
struct TCastLeaf : TCastMid, TCastSide {};
struct TCastOther : TCastRoot {};

TEST(CachedCastTest, AnswersAsDynamicCastFromEverySubobject) {
  TCastLeaf leaf;
  TCastOther other;
  TCastMid mid;
  TCastRoot* roots[] = {&leaf, &other, &mid, nullptr};
  // Twice over: the second round is answered from the table.
  for (int round = 0; round < 2; ++round) {
    for (TCastRoot* r : roots) {
      SCOPED_TRACE(round);
      EXPECT_EQ(CachedCast<TCastLeaf*>(r), dynamic_cast<TCastLeaf*>(r));
      EXPECT_EQ(CachedCast<TCastMid*>(r), dynamic_cast<TCastMid*>(r));
      EXPECT_EQ(CachedCast<TCastSide*>(r), dynamic_cast<TCastSide*>(r));
      EXPECT_EQ(CachedCast<const TCastOther*>(static_cast<const TCastRoot*>(r)), dynamic_cast<const TCastOther*>(r));
    }
    // The same object from its second base: a different offset to adjust.
    TCastSide* side = &leaf;
    EXPECT_EQ(CachedCast<TCastRoot*>(side), static_cast<TCastRoot*>(&leaf));
    EXPECT_EQ(CachedCast<TCastLeaf*>(side), &leaf);
    EXPECT_EQ(CachedCast<TCastSide*>(static_cast<TCastRoot*>(&leaf)), side);
    EXPECT_EQ(CachedCast<TCastSide*>(static_cast<TCastRoot*>(&leaf))->SideMark, 2);
  }
}

}  // namespace
}  // namespace qv
