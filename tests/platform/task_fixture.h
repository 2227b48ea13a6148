#pragma once
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/tasklor32.h"

namespace qv::testing {

// Runs the tasks from the main task until none is ready (bounded), as the
// message loop does, and ends them all at the end of the test.
class TaskTest : public ::testing::Test {
 protected:
  void TearDown() override { tasklor32::TerminateAll(); }

  // Yields until no task is ready; false when that did not happen in time.
  static bool Pump(int maxRounds = 10000) {
    TSignalRec rec;
    for (int i = 0; i < maxRounds; ++i) {
      if (tasklor32::GetSystemSleepTime() > 0) return true;
      tasklor32::GetSignalWithTimeOut(rec, 0);
    }
    return false;
  }
  // Moves the manual clock in steps, letting the tasks run after each.
  void AdvanceAndPump(int64_t ms, int64_t step = 10) {
    for (int64_t done = 0; done < ms; done += step) {
      clock_.Advance(std::min(step, ms - done));
      Pump();
    }
  }

  platform::TScopedManualClock clock_;
};

}  // namespace qv::testing
