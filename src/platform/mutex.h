#pragma once
// The one mutex family of the program: std mutexes that Clang's thread-safety
// analysis understands and that count themselves as held, so that the debug
// build refuses a task switch point reached with one of them held (see
// platform/oslock.h).
//
//   platform::TMutex FLock;
//   int FCount GUARDED_BY(FLock) = 0;
//   void Bump() EXCLUDES(FLock) { platform::TLockGuard g(FLock); ++FCount; }
//   void BumpLocked() REQUIRES(FLock) { ++FCount; }
//
// A condition variable waits with a TUniqueLock on a TMutex through TCondVar.
// The macros expand to nothing outside Clang; the QV_THREAD_SAFETY build
// (scripts/thread-safety) turns the analysis's warnings into errors.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "platform/oslock.h"

#if defined(__clang__)
#define QV_TSA_(x) __attribute__((x))
#else
#define QV_TSA_(x)
#endif

#define CAPABILITY(x) QV_TSA_(capability(x))
#define SCOPED_CAPABILITY QV_TSA_(scoped_lockable)
#define GUARDED_BY(x) QV_TSA_(guarded_by(x))
#define PT_GUARDED_BY(x) QV_TSA_(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) QV_TSA_(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) QV_TSA_(acquired_after(__VA_ARGS__))
#define REQUIRES(...) QV_TSA_(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) QV_TSA_(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) QV_TSA_(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) QV_TSA_(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) QV_TSA_(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) QV_TSA_(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QV_TSA_(try_acquire_capability(__VA_ARGS__))
#define TRY_ACQUIRE_SHARED(...) QV_TSA_(try_acquire_shared_capability(__VA_ARGS__))
#define EXCLUDES(...) QV_TSA_(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) QV_TSA_(assert_capability(x))
#define RETURN_CAPABILITY(x) QV_TSA_(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS QV_TSA_(no_thread_safety_analysis)

namespace qv::platform {

class TCondVar;

// A std mutex, counted while held.
template <class M>
class CAPABILITY("mutex") TBasicMutex {
 public:
  TBasicMutex() = default;
  TBasicMutex(const TBasicMutex&) = delete;
  TBasicMutex& operator=(const TBasicMutex&) = delete;

  void lock() ACQUIRE() {
    m_.lock();
    NoteOSLockTaken();
  }
  bool try_lock() TRY_ACQUIRE(true) {
    if (!m_.try_lock()) return false;
    NoteOSLockTaken();
    return true;
  }
  void unlock() RELEASE() {
    NoteOSLockReleased();
    m_.unlock();
  }

  // The uncounted std mutex, for the clock's wait interface only: the task
  // scheduler and the clock wait on it with a std::unique_lock<std::mutex>.
  M& native() RETURN_CAPABILITY(this) { return m_; }
  // Tells the analysis that the lock is held from here to the end of the
  // scope, where a std::unique_lock over native() took it unseen.
  void AssertHeld() ASSERT_CAPABILITY(this) {}

 protected:
  M m_;

 private:
  friend class TCondVar;
};

using TMutex = TBasicMutex<std::mutex>;

namespace mutex_detail {
// A word per thread whose address names the thread to the recursive mutex:
// reading it is one address computation, not a call.
inline thread_local char t_self = 0;
}  // namespace mutex_detail

namespace mutex_detail {
// The lock word of the recursive mutexes below, without the count of held
// locks. Uncontended, a first take is one compare-and-swap, a take by the
// owner a comparison of the owner word, a release one exchange; a contended
// take spins briefly, then sleeps on the state word until the owner wakes it.
class TRecursiveCore {
 protected:
  TRecursiveCore() = default;
  TRecursiveCore(const TRecursiveCore&) = delete;
  TRecursiveCore& operator=(const TRecursiveCore&) = delete;

  void Take() {
    const void* self = &mutex_detail::t_self;
    // Only this thread stores its own address here, and it clears it before
    // letting go, so a stale value can never be taken for ours.
    if (owner_.load(std::memory_order_relaxed) != self) {
      int free = kFree;
      if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
        LockContended();
      owner_.store(self, std::memory_order_relaxed);
    }
    ++depth_;
  }
  bool TryTake() {
    const void* self = &mutex_detail::t_self;
    if (owner_.load(std::memory_order_relaxed) != self) {
      int free = kFree;
      if (!state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire, std::memory_order_relaxed))
        return false;
      owner_.store(self, std::memory_order_relaxed);
    }
    ++depth_;
    return true;
  }
  void Give() {
    if (--depth_ != 0) return;
    owner_.store(nullptr, std::memory_order_relaxed);
    if (state_.exchange(kFree, std::memory_order_release) == kWaited) WakeOne();
  }

 private:
  enum : int { kFree = 0, kHeld = 1, kWaited = 2 };  // kWaited: held, and a thread may sleep on it
  void LockContended();
  void WakeOne();

  std::atomic<int> state_{kFree};
  std::atomic<const void*> owner_{nullptr};
  unsigned depth_ = 0;  // touched by the owner only
};
}  // namespace mutex_detail

// A mutex its owner may take again; Counted: counted while held (once per
// take), as every lock held for a short span must be.
template <bool Counted>
class CAPABILITY("mutex") TBasicRecursiveMutex : private mutex_detail::TRecursiveCore {
 public:
  TBasicRecursiveMutex() = default;

  void lock() ACQUIRE() {
    Take();
    if constexpr (Counted) NoteOSLockTaken();
  }
  bool try_lock() TRY_ACQUIRE(true) {
    if (!TryTake()) return false;
    if constexpr (Counted) NoteOSLockTaken();
    return true;
  }
  void unlock() RELEASE() {
    if constexpr (Counted) NoteOSLockReleased();
    Give();
  }
};

using TRecursiveMutex = TBasicRecursiveMutex<true>;

// The one uncounted lock: a thread's hold on a span of work that goes on
// across task switch points by design (a database transaction, from its start
// to its commit or rollback), which the switch-point check must not refuse.
// Only where another lock or handle already keeps other threads out of the
// span, so that no task ever waits on it holding the baton.
using TSpanRecursiveMutex = TBasicRecursiveMutex<false>;

// Many readers or one writer; both count as held. The exclusive side is
// TBasicMutex's own.
class CAPABILITY("shared mutex") TSharedMutex : public TBasicMutex<std::shared_mutex> {
 public:
  void lock_shared() ACQUIRE_SHARED() {
    m_.lock_shared();
    NoteOSLockTaken();
  }
  bool try_lock_shared() TRY_ACQUIRE_SHARED(true) {
    if (!m_.try_lock_shared()) return false;
    NoteOSLockTaken();
    return true;
  }
  void unlock_shared() RELEASE_SHARED() {
    NoteOSLockReleased();
    m_.unlock_shared();
  }
};

// Holds the lock for its scope.
template <class M>
class SCOPED_CAPABILITY TLockGuard {
 public:
  explicit TLockGuard(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~TLockGuard() RELEASE() { m_.unlock(); }
  TLockGuard(const TLockGuard&) = delete;
  TLockGuard& operator=(const TLockGuard&) = delete;

 private:
  M& m_;
};

// A guard that may let go and take the lock again inside its scope.
template <class M>
class SCOPED_CAPABILITY TUniqueLock {
 public:
  explicit TUniqueLock(M& m) ACQUIRE(m) : m_(&m) { lock(); }
  TUniqueLock(M& m, std::defer_lock_t) EXCLUDES(m) : m_(&m) {}
  ~TUniqueLock() RELEASE() {
    if (owns_) unlock();
  }
  TUniqueLock(const TUniqueLock&) = delete;
  TUniqueLock& operator=(const TUniqueLock&) = delete;

  void lock() ACQUIRE() {
    m_->lock();
    owns_ = true;
  }
  void unlock() RELEASE() {
    owns_ = false;
    m_->unlock();
  }
  bool owns_lock() const { return owns_; }
  M* mutex() const { return m_; }

 private:
  M* m_;
  bool owns_ = false;
};

// Shares a TSharedMutex for its scope.
class SCOPED_CAPABILITY TSharedLock {
 public:
  explicit TSharedLock(TSharedMutex& m) ACQUIRE_SHARED(m) : m_(m) { m_.lock_shared(); }
  ~TSharedLock() RELEASE() { m_.unlock_shared(); }
  TSharedLock(const TSharedLock&) = delete;
  TSharedLock& operator=(const TSharedLock&) = delete;

 private:
  TSharedMutex& m_;
};

// A condition variable over a TUniqueLock<TMutex>. The lock stops counting as
// held while the wait has let it go; predicates run with it held.
class TCondVar {
 public:
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

  void wait(TUniqueLock<TMutex>& lk) {
    Native n(lk);
    cv_.wait(n.lk);
  }
  template <class Pred>
  void wait(TUniqueLock<TMutex>& lk, Pred pred) {
    while (!pred()) wait(lk);
  }
  template <class Clock, class Dur>
  std::cv_status wait_until(TUniqueLock<TMutex>& lk, const std::chrono::time_point<Clock, Dur>& t) {
    Native n(lk);
    return cv_.wait_until(n.lk, t);
  }
  template <class Clock, class Dur, class Pred>
  bool wait_until(TUniqueLock<TMutex>& lk, const std::chrono::time_point<Clock, Dur>& t, Pred pred) {
    while (!pred())
      if (wait_until(lk, t) == std::cv_status::timeout) return pred();
    return true;
  }
  template <class Rep, class Per>
  std::cv_status wait_for(TUniqueLock<TMutex>& lk, const std::chrono::duration<Rep, Per>& d) {
    return wait_until(lk, std::chrono::steady_clock::now() + d);
  }
  template <class Rep, class Per, class Pred>
  bool wait_for(TUniqueLock<TMutex>& lk, const std::chrono::duration<Rep, Per>& d, Pred pred) {
    return wait_until(lk, std::chrono::steady_clock::now() + d, std::move(pred));
  }

 private:
  // Lends the held std::mutex to the std condition variable for one wait and
  // takes it back counted, however the wait ends.
  struct Native {
    explicit Native(TUniqueLock<TMutex>& l) : lk(l.mutex()->m_, std::adopt_lock) { NoteOSLockReleased(); }
    ~Native() {
      lk.release();
      NoteOSLockTaken();
    }
    std::unique_lock<std::mutex> lk;
  };
  std::condition_variable cv_;
};

}  // namespace qv::platform
