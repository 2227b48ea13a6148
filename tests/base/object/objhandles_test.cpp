// Handles of in-process objects: numbers, never addresses; a dropped or
// unknown handle answers nil.
#include "base/object/objhandles.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

// Every object drops its handle when it is freed, whether or not its class
// knows about handles; objects that never had one leave the rest alone.
TEST(ObjectHandles, FreeingAnObjectDropsItsHandle) {
  TStringList kept;
  int64_t hk = ObjectHandle(&kept);
  std::vector<std::unique_ptr<TStringList>> lists;
  std::vector<int64_t> handles;
  for (int i = 0; i < 200; ++i) {
    lists.push_back(std::make_unique<TStringList>());
    if (i % 2 == 0) handles.push_back(ObjectHandle(lists.back().get()));
  }
  lists.clear();
  for (int64_t h : handles) EXPECT_EQ(ObjectOfHandle(h), nullptr) << h;
  EXPECT_EQ(ObjectOfHandle(hk), &kept);
  {
    TStringList brief;
    handles.assign(1, ObjectHandle(&brief));
  }
  EXPECT_EQ(ObjectOfHandle(handles[0]), nullptr);
  DropObjectHandle(&kept);
  // The table is empty again; a new object gets a handle and loses it.
  auto again = std::make_unique<TStringList>();
  int64_t ha = ObjectHandle(again.get());
  EXPECT_EQ(ObjectOfHandle(ha), again.get());
  again.reset();
  EXPECT_EQ(ObjectOfHandle(ha), nullptr);
}

}  // namespace
}  // namespace qv
