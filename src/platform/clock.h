#pragma once
// The process clock. Everything that measures elapsed time or waits with a
// time-out asks this clock, so that tests can put a manual clock in place and
// move time forward without waiting for real.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include "platform/mutex.h"

namespace qv::platform {

// Deadline that never comes.
constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

class TClock {
 public:
  virtual ~TClock() = default;
  // Monotonic milliseconds since an arbitrary origin.
  virtual int64_t NowMs() = 0;
  // NowMs as of the system's last timer tick: behind it by at most a few
  // milliseconds, never ahead, and several times cheaper to read. For
  // checks asked once an item of a long loop (is a task's turn over?).
  virtual int64_t CoarseNowMs() { return NowMs(); }
  // Local wall time as TDateTime (days since 1899-12-30).
  virtual double Now() = 0;
  // Blocks on cv (lk held by the caller) until notified, spuriously woken or
  // the clock reaches deadlineMs. Callers re-check their condition in a loop.
  virtual void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                         int64_t deadlineMs) = 0;
  // Sleeps the calling thread for ms of this clock.
  virtual void SleepMs(int64_t ms);
};

// The clock in use (the real one unless a test set another).
TClock& Clock();
// Puts clock in place (nullptr restores the real clock). The caller keeps it alive.
void SetClock(TClock* clock);

// Real monotonic milliseconds, whatever clock is in place: only for bounds on
// waits for the outside world (a socket, a task that ignores its end) that a
// test's manual clock must not stop.
int64_t RealNowMs();
// Real monotonic nanoseconds, whatever clock is in place: for the bounds of
// spins.
int64_t RealNowNs();

// Millisecond tick counter with 32-bit wrap-around.
inline uint32_t GetTickCount() { return static_cast<uint32_t>(Clock().NowMs()); }
// Deadline ms from now; a negative ms is no deadline.
int64_t DeadlineAfter(int64_t ms);

// The fields of a local wall time given as TDateTime (as Clock().Now() gives it).
struct TLocalTime {
  int Year = 1899, Month = 12, Day = 30, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
};
TLocalTime DecodeLocalTime(double dateTime);
// The local wall time (TDateTime) of a moment given in seconds since 1970 UTC.
double LocalDateTimeOf(int64_t unixSeconds);
// The local time zone's bias in minutes with the sign UTC = local + bias
// (east of Greenwich negative); false when the zone cannot be read.
bool LocalTimeZoneBias(int32_t& minutes);

// A clock that moves only when told to. Waits against it poll for the move.
class TManualClock : public TClock {
 public:
  explicit TManualClock(int64_t startMs = 1000000, double startNow = 46000.0)
      : ms_(startMs), now_(startNow) {}
  int64_t NowMs() override;
  double Now() override;
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                 int64_t deadlineMs) override;
  void SleepMs(int64_t ms) override;
  void Advance(int64_t ms);

 private:
  platform::TMutex mx_;
  int64_t ms_ GUARDED_BY(mx_);
  double now_ GUARDED_BY(mx_);
};

// Puts a clock of the test's own in place for the lifetime of the object.
// The caller keeps the clock alive at least as long as anything may ask it.
class TScopedClock {
 public:
  explicit TScopedClock(TClock& clock) { SetClock(&clock); }
  ~TScopedClock() { SetClock(nullptr); }
  TScopedClock(const TScopedClock&) = delete;
  TScopedClock& operator=(const TScopedClock&) = delete;
};

// A manual clock that lives as long as the process, never freed; the leak
// checker of a sanitized build is told so.
TManualClock* NewLastingManualClock(int64_t startMs, double startNow);

// Puts a manual clock in place for the lifetime of the object: the way tests
// take time in hand. The clock itself is never freed: threads that still wait
// against it when the scope ends must not find it gone.
class TScopedManualClock {
 public:
  explicit TScopedManualClock(int64_t startMs = 1000000, double startNow = 46000.0)
      : clock_(NewLastingManualClock(startMs, startNow)) {
    SetClock(clock_);
  }
  ~TScopedManualClock() { SetClock(nullptr); }
  TScopedManualClock(const TScopedManualClock&) = delete;
  TScopedManualClock& operator=(const TScopedManualClock&) = delete;
  void Advance(int64_t ms) { clock_->Advance(ms); }
  int64_t NowMs() { return clock_->NowMs(); }
  double Now() { return clock_->Now(); }

 private:
  TManualClock* clock_;
};

}  // namespace qv::platform
