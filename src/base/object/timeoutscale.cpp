/*
 * Keeps a per-thread multiplier that nested scopes raise and then restore; factor and scaled
 * time-out are multiplied in 64 bits and capped at INT32_MAX, so neither product overflows.
 */
#include "base/object/timeoutscale.h"

#include <algorithm>
#include <cstdint>

namespace qv {

namespace {
thread_local int64_t tFactor = 1;
}  // namespace

TScopedTimeoutFactor::TScopedTimeoutFactor(int32_t factor) : FSaved(tFactor) {
  tFactor = std::min<int64_t>(FSaved * std::max<int32_t>(factor, 1), INT32_MAX);
}

TScopedTimeoutFactor::~TScopedTimeoutFactor() { tFactor = FSaved; }

int64_t ThreadTimeoutFactor() { return tFactor; }

int32_t ScaledTimeout(int32_t ms) {
  if (ms <= 0) return ms;
  return int32_t(std::min<int64_t>(int64_t(ms) * tFactor, INT32_MAX));
}

}  // namespace qv
