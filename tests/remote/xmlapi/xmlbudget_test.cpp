// The memory budget of the XML requests in flight: small requests get
// through while large ones hold or wait for the large requests' part, a
// body that grows past a small request's size counts as large, a large
// request never takes the part kept for the small ones, and a wait ends at
// its caller's end.
#include "remote/xmlapi/xmlbudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace qv {
namespace {

constexpr int64_t kMiB = 1 << 20;
// What a small request of the largest small body counts.
constexpr int64_t kSmallCost = kXmlRequestCostFactor * kXmlSmallRequestBody;

// A budget of 16 MiB: 15 MiB for the large requests, 1 MiB kept for the
// small ones. The default comes back after each test.
class XmlBudget : public ::testing::Test {
 protected:
  void SetUp() override { SetXmlMaxRequestsMemory(16 * kMiB); }
  void TearDown() override {
    SetXmlMaxRequestsMemory(kDefaultXmlMaxRequestsMemory);
    EXPECT_EQ(XmlRequestsMemoryInUse(), 0);
  }
};

TEST_F(XmlBudget, TheLargeRequestsPartLeavesASixteenthToTheSmallOnes) {
  EXPECT_EQ(XmlLargeRequestsMemory(), 15 * kMiB);
  // What never fits is refused at once, whatever the wait.
  struct TCase {
    const char* Name;
    int64_t Bytes;
    TXmlBudgetResult Result;
  } cases[] = {
      {"a small request", kSmallCost, TXmlBudgetResult::Taken},
      {"the large part whole", 15 * kMiB, TXmlBudgetResult::Taken},
      {"one byte past the large part", 15 * kMiB + 1, TXmlBudgetResult::TooLarge},
      {"the whole budget", 16 * kMiB, TXmlBudgetResult::TooLarge},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TXmlBudgetShare share;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(share.Grow(c.Bytes, 60000), c.Result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
  const std::string text = XmlBudgetRefusalText(TXmlBudgetResult::TooLarge, 16 * kMiB);
  EXPECT_NE(text.find("large requests may take 15 MiB"), std::string::npos) << text;
  EXPECT_NE(text.find("([Config] XmlMaxRequestsMemoryMB)"), std::string::npos) << text;
}

// Large requests that hold the large part (clients that stall their
// bodies) make the next large one wait; small ones go on at once, up to the
// whole budget, and none of them waits behind the large one waiting.
TEST_F(XmlBudget, SmallRequestsGetThroughWhileLargeOnesHoldTheLargePart) {
  TXmlBudgetShare stalled1, stalled2;
  ASSERT_EQ(stalled1.Grow(8 * kMiB, 0), TXmlBudgetResult::Taken);
  ASSERT_EQ(stalled2.Grow(7 * kMiB, 0), TXmlBudgetResult::Taken);
  std::atomic<bool> gone{false};
  std::thread waiter([&gone] {
    TXmlBudgetShare large;
    EXPECT_EQ(large.Grow(2 * kMiB, 60000, [&gone] { return gone.load(); }), TXmlBudgetResult::Stopped);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A sixteenth of the budget is 1 MiB: three small requests of the
  // largest small body at once.
  TXmlBudgetShare small[4];
  for (int i = 0; i < 3; ++i) EXPECT_EQ(small[i].Grow(kSmallCost, 0), TXmlBudgetResult::Taken) << i;
  EXPECT_EQ(small[3].Grow(kSmallCost, 0), TXmlBudgetResult::Busy);
  // One small request done, the next one takes its room.
  small[0].Release();
  EXPECT_EQ(small[3].Grow(kSmallCost, 0), TXmlBudgetResult::Taken);
  // The large one waiting ends with its caller.
  gone = true;
  waiter.join();
}

// A body that grows (a chunked one) starts as a small request and counts
// as a large one once past that size, what it held before with it: it
// then fits only in the large part.
TEST_F(XmlBudget, ABodyThatGrowsPastASmallRequestCountsAsLarge) {
  TXmlBudgetShare held;
  ASSERT_EQ(held.Grow(14 * kMiB + kMiB / 2, 0), TXmlBudgetResult::Taken);
  TXmlBudgetShare growing;
  ASSERT_EQ(growing.Grow(kSmallCost / 2, 0), TXmlBudgetResult::Taken);
  ASSERT_EQ(growing.Grow(kSmallCost / 2, 0), TXmlBudgetResult::Taken);
  // 14.5 MiB large and 320 KiB small in use: growing to 640 KiB, all of it
  // large, would pass the 15 MiB part though the budget has room.
  EXPECT_EQ(growing.Grow(kSmallCost, 0), TXmlBudgetResult::Busy);
  EXPECT_EQ(growing.Bytes(), kSmallCost);
  held.Release();
  EXPECT_EQ(growing.Grow(kSmallCost, 0), TXmlBudgetResult::Taken);
  // Now large: 15 MiB of it is all a large request may take.
  EXPECT_EQ(growing.Grow(15 * kMiB, 0), TXmlBudgetResult::TooLarge);
  EXPECT_EQ(growing.Grow(15 * kMiB - 2 * kSmallCost, 0), TXmlBudgetResult::Taken);
  EXPECT_EQ(XmlRequestsMemoryInUse(), 15 * kMiB);
  // The small part is free again: a small request still gets through.
  TXmlBudgetShare small;
  EXPECT_EQ(small.Grow(kSmallCost, 0), TXmlBudgetResult::Taken);
}

// New large requests go in the order they came: a later one that would
// fit waits behind an earlier one that does not yet.
TEST_F(XmlBudget, LargeRequestsWaitInTheOrderTheyCame) {
  TXmlBudgetShare held;
  ASSERT_EQ(held.Grow(10 * kMiB, 0), TXmlBudgetResult::Taken);
  std::atomic<bool> done{false}, secondTaken{false};
  std::thread first([&] {
    TXmlBudgetShare share;
    EXPECT_EQ(share.Grow(8 * kMiB, 60000), TXmlBudgetResult::Taken);
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  int64_t inUseThen = 0;
  std::thread second([&] {
    TXmlBudgetShare share;
    EXPECT_EQ(share.Grow(2 * kMiB, 60000), TXmlBudgetResult::Taken);
    // The first one took its room before.
    inUseThen = XmlRequestsMemoryInUse();
    secondTaken = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(secondTaken.load());
  held.Release();
  second.join();
  done = true;
  first.join();
  EXPECT_EQ(inUseThen, 10 * kMiB);
}

}  // namespace
}  // namespace qv
