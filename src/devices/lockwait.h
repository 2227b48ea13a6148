#pragma once
// What ends a device lock wait that a remote call makes, besides the wait's
// own time-out: the call's deadline and the end of its caller.
#include <algorithm>
#include <cstdint>
#include <functional>

#include "kernel/dispatcher.h"
#include "platform/clock.h"

namespace qv {

struct TLockWaitEnd {
  // On the process clock (platform::Clock().NowMs()); INT64_MAX: none.
  int64_t Deadline = INT64_MAX;
  // Whether the caller has gone (nobody waits for the answer any more).
  std::function<bool()> CallerGone;
};

// The ends of a served call: its deadline (the kernel counts it on the real
// clock) moved to the process clock, and its connection's end.
inline TLockWaitEnd LockWaitEndOf(const kestrix::TCallContext& ctx) {
  TLockWaitEnd end;
  if (ctx.Deadline != INT64_MAX) {
    const int64_t left = ctx.Deadline - platform::RealNowMs();
    end.Deadline = platform::Clock().NowMs() + std::max<int64_t>(left, 0);
  }
  if (ctx.Closed) end.CallerGone = [closed = ctx.Closed] { return closed->load(std::memory_order_relaxed); };
  return end;
}

}  // namespace qv
