#pragma once
// A factor for the short remote-call time-out that holds only for the calls
// a thread makes while a scope is open: an operation that knows its calls
// take longer widens the time-out for itself without changing the setting
// every other thread reads.
#include <cstdint>

namespace qv {

class TScopedTimeoutFactor {
 public:
  // Multiplies the factor of the calling thread by factor (at least 1) until
  // the scope closes; scopes nest.
  explicit TScopedTimeoutFactor(int32_t factor);
  ~TScopedTimeoutFactor();
  TScopedTimeoutFactor(const TScopedTimeoutFactor&) = delete;
  TScopedTimeoutFactor& operator=(const TScopedTimeoutFactor&) = delete;

 private:
  int64_t FSaved;
};

// The calling thread's factor (1 outside every scope).
int64_t ThreadTimeoutFactor();
// ms times the calling thread's factor, kept within the positive int range.
int32_t ScaledTimeout(int32_t ms);

}  // namespace qv
