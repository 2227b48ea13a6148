// Handles of in-process objects: numbers, never addresses; a dropped or
// unknown handle answers nil.
#include "base/object/objhandles.h"

#include <gtest/gtest.h>

#include "base/object/classes.h"

namespace qv {
namespace {

TEST(ObjectHandles, AHandleStandsForItsObjectUntilDropped) {
  TStringList a, b;
  int64_t ha = ObjectHandle(&a);
  int64_t hb = ObjectHandle(&b);
  EXPECT_GT(ha, 0);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(ObjectHandle(&a), ha);  // the same object keeps its number
  EXPECT_NE(ha, reinterpret_cast<intptr_t>(&a));
  EXPECT_EQ(ObjectOfHandle(ha), &a);
  EXPECT_EQ(ObjectOfHandle(hb), &b);
  DropObjectHandle(&a);
  EXPECT_EQ(ObjectOfHandle(ha), nullptr);
  EXPECT_EQ(ObjectOfHandle(hb), &b);
  // A new handle for a dropped object is a new number: an old one held
  // somewhere never comes back to life.
  EXPECT_NE(ObjectHandle(&a), ha);
  for (int64_t h : {int64_t(0), int64_t(-1), hb + 1000}) EXPECT_EQ(ObjectOfHandle(h), nullptr) << h;
  EXPECT_EQ(ObjectHandle(nullptr), 0);
  DropObjectHandle(&a);
  DropObjectHandle(&b);
  DropObjectHandle(nullptr);
}

}  // namespace
}  // namespace qv
