#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include "platform/mutex.h"

// gcc names an AddressSanitizer build with a macro, clang with a feature.
#if defined(__SANITIZE_ADDRESS__)
#define QV_CLOCK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_CLOCK_LEAK_CHECKED 1
#endif
#endif
#if defined(QV_CLOCK_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace qv::platform {

namespace {

class TRealClock : public TClock {
 public:
  int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
  // The steady clock is CLOCK_MONOTONIC: the coarse one has its origin.
  int64_t CoarseNowMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
  }
  double Now() override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &local);
    // Unix day 0 is TDateTime 25569.
    double localSecs = static_cast<double>(secs + local.tm_gmtoff) + ts.tv_nsec / 1e9;
    return 25569.0 + localSecs / 86400.0;
  }
  void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                 int64_t deadlineMs) override {
    if (deadlineMs == kNever) {
      cv.wait(lk);
      return;
    }
    int64_t left = deadlineMs - NowMs();
    if (left <= 0) return;
    cv.wait_for(lk, std::chrono::milliseconds(left));
  }
};

// Never destroyed: detached threads (the watchdog, wait threads) may still ask it at exit.
TRealClock& g_real = *new TRealClock;
std::atomic<TClock*> g_clock{&g_real};

}  // namespace

void TClock::SleepMs(int64_t ms) {
  if (ms <= 0) return;
  platform::TMutex m;  // lock-only: the wait's own, over no data
  std::condition_variable cv;
  std::unique_lock<std::mutex> lk(m.native());
  int64_t deadline = NowMs() + ms;
  while (NowMs() < deadline) WaitUntil(lk, cv, deadline);
}

int64_t RealNowMs() { return g_real.NowMs(); }

int64_t RealNowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

TClock& Clock() { return *g_clock.load(std::memory_order_acquire); }

void SetClock(TClock* clock) { g_clock.store(clock ? clock : &g_real, std::memory_order_release); }

int64_t DeadlineAfter(int64_t ms) { return ms < 0 ? kNever : Clock().NowMs() + ms; }

TLocalTime DecodeLocalTime(double dateTime) {
  // The value is local time already: decode it as if it were UTC.
  int64_t ms = static_cast<int64_t>(std::llround((dateTime - 25569.0) * 86400000.0));
  int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  time_t t = static_cast<time_t>(secs);
  tm f{};
  gmtime_r(&t, &f);
  return TLocalTime{f.tm_year + 1900, f.tm_mon + 1, f.tm_mday, f.tm_hour, f.tm_min, f.tm_sec,
                    static_cast<int>(ms - secs * 1000)};
}

double LocalDateTimeOf(int64_t unixSeconds) {
  time_t secs = static_cast<time_t>(unixSeconds);
  tm local{};
  localtime_r(&secs, &local);
  return 25569.0 + static_cast<double>(unixSeconds + local.tm_gmtoff) / 86400.0;
}

bool LocalTimeZoneBias(int32_t& minutes) {
  time_t secs = time(nullptr);
  tm local{};
  if (!localtime_r(&secs, &local)) return false;
  minutes = static_cast<int32_t>(-local.tm_gmtoff / 60);
  return true;
}

int64_t TManualClock::NowMs() {
  platform::TLockGuard g(mx_);
  return ms_;
}

double TManualClock::Now() {
  platform::TLockGuard g(mx_);
  return now_;
}

void TManualClock::WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv,
                             int64_t deadlineMs) {
  if (deadlineMs != kNever && NowMs() >= deadlineMs) return;
  // Time moves only through Advance, which cannot reach a foreign condition
  // variable; a short real poll lets the waiter see the move.
  cv.wait_for(lk, std::chrono::milliseconds(1));
}

void TManualClock::SleepMs(int64_t ms) {
  int64_t deadline = NowMs() + ms;
  while (NowMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void TManualClock::Advance(int64_t ms) {
  platform::TLockGuard g(mx_);
  ms_ += ms;
  now_ += static_cast<double>(ms) / 86400000.0;
}

TManualClock* NewLastingManualClock(int64_t startMs, double startNow) {
  auto* clock = new TManualClock(startMs, startNow);
#if defined(QV_CLOCK_LEAK_CHECKED)
  __lsan_ignore_object(clock);
#endif
  return clock;
}

}  // namespace qv::platform

#undef QV_CLOCK_LEAK_CHECKED
