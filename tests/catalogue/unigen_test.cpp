// The unique numbers of order items over a small session list.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "catalogue/unigen.h"

namespace qv {
namespace {

class TTestSessions : public IOrderSessionList {
 public:
  std::vector<int32_t> UNIs;
  void ForEachUNI(const std::function<void(int32_t)>& visit) override {
    for (int32_t u : UNIs) visit(u);
  }
};

TEST(UNIGenerator, PoolsStartBelowTheLowestValueOfTheSessions) {
  TTestSessions sessions;
  sessions.UNIs = {5, 17};
  TUNIGenerator gen(sessions);
  EXPECT_EQ(gen.TakeNumber("TDish", 1), -100);
  EXPECT_EQ(gen.TakeNumber("TDish", 1), -99);
  // Every value handed out goes to an item of the sessions; the refill after
  // -1 starts below -100.
  sessions.UNIs.push_back(-100);
  sessions.UNIs.push_back(-99);
  for (int32_t v = -98; v <= -1; ++v) {
    EXPECT_EQ(gen.TakeNumber("TDish", 1), v);
    sessions.UNIs.push_back(v);
  }
  const std::vector<int32_t> pool = gen.AnchorPool(1);
  ASSERT_EQ(pool.size(), 100u);
  EXPECT_EQ(pool.front(), -200);
  EXPECT_EQ(pool.back(), -101);
  // Another owner fills its own anchor pool from the same sessions.
  EXPECT_EQ(gen.TakeNumber("TDish", 2), -200);
}

TEST(UNIGenerator, ClassPoolsInPerClassModeAndTheSavedAnchor) {
  TTestSessions sessions;
  TUNIGenerator gen(sessions, {-7, -3}, 4);
  EXPECT_EQ(gen.TakeNumber("TDish", 4), -7);
  gen.ReturnNumber("TDish", 4, -7);  // not per class: dropped
  EXPECT_EQ(gen.TakeNumber("TDish", 4), -3);
  gen.SetPerClassMode(true);
  gen.ReturnNumber("TDish", 4, -50);
  gen.ReturnNumber("TDish", 4, 0);  // zero never returns
  EXPECT_EQ(gen.TakeNumber("TDish", 4), -50);
  gen.ReturnNumber("TDish", 4, -60);
  // Another class: the anchor, refilled below the -60 the class pool holds.
  EXPECT_EQ(gen.TakeNumber("TModifier", 4), -160);
  gen.SetPerClassMode(false);  // drops the class pools
  gen.SetPerClassMode(true);
  EXPECT_EQ(gen.TakeNumber("TDish", 4), -159);
  SetUNIPerClassModeFrozen(true);
  gen.SetPerClassMode(false);
  EXPECT_TRUE(gen.GetPerClassMode());
  SetUNIPerClassModeFrozen(false);
}

// A class pool belongs to its class and its owner: another owner or class
// does not take from it, and a number returned without a class name is one
// of the anchor's class.
TEST(UNIGenerator, ClassPoolsAreKeptPerClassAndOwner) {
  TTestSessions sessions;
  TUNIGenerator gen(sessions);
  gen.SetPerClassMode(true);
  gen.ReturnNumber("TDish", 1, -500);
  gen.ReturnNumber("TDish", 2, -600);
  gen.ReturnNumber("", 1, -700);
  EXPECT_EQ(gen.TakeNumber("TDish", 2), -600);
  EXPECT_EQ(gen.TakeNumber("TModifier", 1), -800);  // the anchor, below every pool
  EXPECT_EQ(gen.TakeNumber("EmptyClassAnchor", 1), -700);
  EXPECT_EQ(gen.TakeNumber("TDish", 1), -500);
  EXPECT_EQ(gen.TakeNumber("TDish", 1), -799);
}

// The item with the lowest number is gone and its number waits in its
// class pool: the anchor's next refill starts below it, not below what the
// sessions still hold, so the number is never handed out twice.
TEST(UNIGenerator, ARefillNeverHandsOutANumberAClassPoolHolds) {
  TTestSessions sessions;
  TUNIGenerator gen(sessions);
  gen.SetPerClassMode(true);
  for (int32_t i = 0; i < 100; ++i) sessions.UNIs.push_back(gen.TakeNumber("TDish", 1));
  ASSERT_EQ(sessions.UNIs.front(), -100);
  sessions.UNIs.erase(sessions.UNIs.begin());
  gen.ReturnNumber("TDish", 1, -100);
  std::set<int32_t> given(sessions.UNIs.begin(), sessions.UNIs.end());
  for (int32_t i = 0; i < 100; ++i) EXPECT_TRUE(given.insert(gen.TakeNumber("TModifier", 1)).second);
  EXPECT_TRUE(given.insert(gen.TakeNumber("TDish", 1)).second);
  EXPECT_TRUE(given.count(-100));
}

}  // namespace
}  // namespace qv
