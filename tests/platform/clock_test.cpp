#include "platform/clock.h"

#include <gtest/gtest.h>

#include <vector>

namespace qv::platform {
namespace {

// Log lines stamp the wall time the clock gives as TDateTime; the fields must
// come out whole at day and second boundaries, with the milliseconds rounded.
TEST(Clock, LocalTimeFieldsOfADateTime) {
  struct {
    double DateTime;
    TLocalTime Want;
  } cases[] = {
      {0.0, {1899, 12, 30, 0, 0, 0, 0}},
      {25569.0, {1970, 1, 1, 0, 0, 0, 0}},
      {46000.5, {2025, 12, 9, 12, 0, 0, 0}},
      {46000.0 + (23 * 3600 + 59 * 60 + 59.999) / 86400.0, {2025, 12, 9, 23, 59, 59, 999}},
      {46000.0 + (86400 - 0.0004) / 86400.0, {2025, 12, 10, 0, 0, 0, 0}},  // rounds into the next day
      {-0.5, {1899, 12, 29, 12, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    TLocalTime t = DecodeLocalTime(c.DateTime);
    EXPECT_EQ((std::vector<int>{t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Millisecond}),
              (std::vector<int>{c.Want.Year, c.Want.Month, c.Want.Day, c.Want.Hour, c.Want.Minute, c.Want.Second,
                                c.Want.Millisecond}))
        << c.DateTime;
  }
}

// The manual clock moves wall time and monotonic time together; real time
// goes on underneath for the bounds that must not stop.
TEST(Clock, AScopedManualClockMovesOnlyWhenToldAndLeavesRealTimeAlone) {
  int64_t realBefore = RealNowMs();
  {
    TScopedManualClock clock(5000, 46000.0);
    EXPECT_EQ(Clock().NowMs(), 5000);
    clock.Advance(90 * 60 * 1000);
    EXPECT_EQ(Clock().NowMs(), 5000 + 90 * 60 * 1000);
    TLocalTime t = DecodeLocalTime(Clock().Now());
    EXPECT_EQ(t.Hour * 60 + t.Minute, 90);
    EXPECT_LT(RealNowMs() - realBefore, 60 * 1000);
  }
  EXPECT_GE(Clock().NowMs(), realBefore);  // the real clock is back
}

// The coarse reading of the real clock has the fine one's origin and is at
// most a few timer ticks behind it, never ahead; a test's clock answers the
// same for both.
TEST(Clock, TheCoarseReadingFollowsTheFineOne) {
  for (int i = 0; i < 100; ++i) {
    const int64_t before = Clock().NowMs();
    const int64_t coarse = Clock().CoarseNowMs();
    const int64_t after = Clock().NowMs();
    EXPECT_LE(coarse, after);
    EXPECT_GE(coarse, before - 100);
  }
  TScopedManualClock clock(5000);
  clock.Advance(7);
  EXPECT_EQ(Clock().CoarseNowMs(), 5007);
}

}  // namespace
}  // namespace qv::platform
