#include "platform/sysobj.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/spin.h"

namespace qv::platform {

// A thread inside a wait: each object it waits on holds it in its list while
// the thread sleeps, and a change of that object sets Woken.
struct TSysWaiter {
  platform::TMutex Mx;
  std::condition_variable Cv;
  bool Woken GUARDED_BY(Mx) = false;
};

namespace {

thread_local int t_lastError = 0;

class TEvent : public TSysObject {
 public:
  static constexpr TKind kKind = TKind::Event;
  TEvent(bool manual, bool state) : TSysObject(kKind), manual_(manual), state_(state) {}
  bool Signalled(int64_t) override { return state_.load(); }
  bool Acquire(int64_t) override {
    // An exchange, so that the taker sees what every setter of this state
    // wrote before it, also a setter that found the event already set.
    if (!manual_) state_.exchange(false);
    return false;
  }
  // Setting a set event changes nothing and wakes nobody: that test needs no
  // lock (an event signalled for every log line stays set while its thread
  // is busy). Otherwise the waiters are woken under the lock, which every
  // waiter holds from its look at the state until it has joined the list.
  void Set() {
    if (state_.exchange(true)) return;
    platform::TLockGuard g(Lock);
    WakeWaiters();
  }
  void Reset() { state_.store(false); }

 private:
  const bool manual_;
  std::atomic<bool> state_;
};

class TMutexObj;

// Mutexes the calling thread owns; whatever is still owned when the thread
// ends is abandoned. A mutex is listed from its first take until its last
// release, so the list stays as short as what the thread holds.
struct TOwnedMutexes {
  std::vector<std::pair<const TMutexObj*, std::weak_ptr<TMutexObj>>> list;
  ~TOwnedMutexes() { AbandonAll(); }
  void AbandonAll();
};
thread_local TOwnedMutexes t_owned;

class TMutexObj : public TSysObject, public std::enable_shared_from_this<TMutexObj> {
 public:
  static constexpr TKind kKind = TKind::Mutex;
  TMutexObj() : TSysObject(kKind) {}
  bool Signalled(int64_t) override { return count_ == 0 || owner_ == std::this_thread::get_id(); }
  bool Acquire(int64_t) override {
    bool wasAbandoned = abandoned_;
    abandoned_ = false;
    if (count_ == 0) {
      owner_ = std::this_thread::get_id();
      t_owned.list.emplace_back(this, weak_from_this());
    }
    ++count_;
    return wasAbandoned;
  }
  void TakeInitially() {
    platform::TLockGuard g(Lock);
    Acquire(0);
  }
  bool Release() {
    platform::TLockGuard g(Lock);
    if (count_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--count_ == 0) {
      owner_ = {};
      // The owner releases: the list is its own thread's.
      auto& list = t_owned.list;
      for (size_t i = list.size(); i-- > 0;)
        if (list[i].first == this) {
          list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
          break;
        }
      WakeWaiters();
    }
    return true;
  }
  // The owning thread ends.
  void AbandonIfOwnedBy(std::thread::id self) {
    platform::TLockGuard g(Lock);
    if (count_ == 0 || owner_ != self) return;
    count_ = 0;
    owner_ = {};
    abandoned_ = true;
    WakeWaiters();
  }

 private:
  std::thread::id owner_;
  int count_ = 0;
  bool abandoned_ = false;
};

void TOwnedMutexes::AbandonAll() {
  auto self = std::this_thread::get_id();
  // Taken out first: abandoning does not touch the list, but a later task on
  // this thread starts with an empty one.
  auto owned = std::move(list);
  list.clear();
  for (auto& w : owned)
    if (auto m = w.second.lock()) m->AbandonIfOwnedBy(self);
}

class TTimerObj : public TSysObject {
 public:
  static constexpr TKind kKind = TKind::Timer;
  explicit TTimerObj(bool manual) : TSysObject(kKind), manual_(manual) {}
  bool Signalled(int64_t now) override {
    if (due_ != kNever && now >= due_) {
      state_ = true;
      due_ = period_ > 0 ? now + period_ : kNever;
    }
    return state_;
  }
  bool Acquire(int64_t) override {
    if (!manual_) state_ = false;
    return false;
  }
  int64_t NextDue() const override { return due_; }
  void Set(int64_t due, int32_t period) {
    platform::TLockGuard g(Lock);
    state_ = false;
    due_ = due;
    period_ = period;
    WakeWaiters();  // they wait for the old due time
  }
  void Cancel() {
    platform::TLockGuard g(Lock);
    due_ = kNever;
  }

 private:
  bool manual_;
  bool state_ = false;
  int64_t due_ = kNever;
  int32_t period_ = 0;
};

// Manual-reset state set once by whoever watches the thread or process.
class TEndObj : public TSysObject {
 public:
  bool Signalled(int64_t) override { return ended_; }
  void MarkEnded() {
    platform::TLockGuard g(Lock);
    ended_ = true;
    WakeWaiters();
  }

 private:
  bool ended_ = false;
};

// Signalled once a descriptor becomes readable (a pidfd when its process
// ends, an eventfd when it is written).
class TFdObj : public TEndObj {
 public:
  TFdObj(int fd, bool owned) : pidfd_(fd), owned_(owned), cancelfd_(eventfd(0, EFD_CLOEXEC)) {
    watcher_ = std::thread([this] {
      pollfd fds[2] = {{pidfd_, POLLIN, 0}, {cancelfd_, POLLIN, 0}};
      for (;;) {
        int r = poll(fds, cancelfd_ >= 0 ? 2 : 1, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) MarkEnded();
        return;
      }
    });
  }
  ~TFdObj() override {
    uint64_t one = 1;
    if (cancelfd_ >= 0 && write(cancelfd_, &one, sizeof one) < 0) {
    }
    watcher_.join();
    if (owned_) close(pidfd_);
    if (cancelfd_ >= 0) close(cancelfd_);
  }

 private:
  int pidfd_;
  bool owned_;
  int cancelfd_;
  std::thread watcher_;
};

template <class T>
T* As(const THandle& h) {
  return h && h->Kind == T::kKind ? static_cast<T*>(h.get()) : nullptr;
}

}  // namespace

int64_t TSysObject::NextDue() const { return kNever; }

void TSysObject::WakeWaiters() {
  for (TSysWaiter* w : Waiters) {
    // Notified under the waiter's lock: it cannot leave its wait (and free
    // itself) before it took that lock, nor before it left Waiters, which
    // needs Lock, held here.
    platform::TLockGuard g(w->Mx);
    w->Woken = true;
    w->Cv.notify_one();
  }
}

struct TSysWait {
  static void Leave(TSysObject* o, TSysWaiter* w) {
    platform::TLockGuard g(o->Lock);
    auto& list = o->Waiters;
    list.erase(std::remove(list.begin(), list.end(), w), list.end());
  }

  static int Wait(size_t count, const THandle* handles, int32_t timeoutMs) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
      t_lastError = EINVAL;
      return WAIT_FAILED;
    }
    for (size_t i = 0; i < count; ++i)
      if (!handles[i]) {
        t_lastError = EBADF;
        return WAIT_FAILED;
      }
    // A free mutex, or one the caller holds, is taken at once: a critical
    // section's usual case, without a clock reading or a waiter.
    if (count == 1 && handles[0]->Kind == TSysObject::TKind::Mutex) {
      TSysObject* o = handles[0].get();
      platform::TLockGuard g(o->Lock);
      if (o->Signalled(0)) return o->Acquire(0) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0;
    }
    int64_t deadline = DeadlineAfter(timeoutMs);
    TSysWaiter w;
    for (;;) {
      TClock& clock = Clock();  // asked each time: a test may put another in place
      int64_t now = clock.NowMs();
      int64_t next = deadline;
      bool sleep = timeoutMs != 0 && now < deadline;
      {
        platform::TLockGuard g(w.Mx);
        w.Woken = false;
      }
      // Each object is checked and, when it is not signalled, joined under
      // its own lock, so that a change after the check wakes this thread.
      size_t joined = 0;
      int result = WAIT_TIMEOUT;
      for (size_t i = 0; i < count; ++i) {
        TSysObject* o = handles[i].get();
        platform::TLockGuard g(o->Lock);
        if (o->Signalled(now)) {
          bool abandoned = o->Acquire(now);
          result = static_cast<int>(i) + (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
          break;
        }
        next = std::min(next, o->NextDue());
        if (sleep) {
          o->Waiters.push_back(&w);
          joined = i + 1;
        }
      }
      if (result == WAIT_TIMEOUT && sleep) {
        std::unique_lock<std::mutex> lk(w.Mx.native());
        w.Mx.AssertHeld();
        if (!w.Woken) clock.WaitUntil(lk, w.Cv, next);
      }
      for (size_t i = 0; i < joined; ++i) Leave(handles[i].get(), &w);
      if (result != WAIT_TIMEOUT || !sleep) return result;
    }
  }
};

THandle CreateEvent(bool manualReset, bool initialState) {
  return std::make_shared<TEvent>(manualReset, initialState);
}

bool SetEvent(const THandle& h) {
  auto* e = As<TEvent>(h);
  if (!e) return false;
  e->Set();
  return true;
}

bool ResetEvent(const THandle& h) {
  auto* e = As<TEvent>(h);
  if (!e) return false;
  e->Reset();
  return true;
}

THandle CreateMutex(bool initialOwner) {
  auto m = std::make_shared<TMutexObj>();
  if (initialOwner) m->TakeInitially();
  return m;
}

void AbandonOwnedMutexes() { t_owned.AbandonAll(); }

bool ReleaseMutex(const THandle& h) {
  auto* m = As<TMutexObj>(h);
  if (!m) return false;
  if (!m->Release()) {
    t_lastError = EPERM;
    return false;
  }
  return true;
}

THandle CreateWaitableTimer(bool manualReset) { return std::make_shared<TTimerObj>(manualReset); }

bool SetWaitableTimer(const THandle& h, int64_t dueMs, int32_t periodMs) {
  auto* t = As<TTimerObj>(h);
  if (!t) return false;
  t->Set(Clock().NowMs() + std::max<int64_t>(0, dueMs), periodMs);
  return true;
}

bool CancelWaitableTimer(const THandle& h) {
  auto* t = As<TTimerObj>(h);
  if (!t) return false;
  t->Cancel();
  return true;
}

THandle StartThread(std::function<void()> proc) {
  auto end = std::make_shared<TEndObj>();
  std::thread([end, proc = std::move(proc)] {
    try {
      proc();
    } catch (...) {  // catch-all: no throw
    }
    end->MarkEnded();
  }).detach();
  return end;
}

void YieldCpu() { ::sched_yield(); }

THandle OpenProcessHandle(pid_t pid) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    t_lastError = errno;
    return nullptr;
  }
  return std::make_shared<TFdObj>(fd, true);
}

THandle OpenFdHandle(int fd) {
  if (fd < 0) {
    t_lastError = EBADF;
    return nullptr;
  }
  return std::make_shared<TFdObj>(fd, false);
}

int WaitForMultipleObjects(size_t count, const THandle* handles, int32_t timeoutMs) {
  return TSysWait::Wait(count, handles, timeoutMs);
}

int WaitForSingleObject(const THandle& h, int32_t timeoutMs) {
  return TSysWait::Wait(1, &h, timeoutMs);
}

int GetLastOSError() { return t_lastError; }
void SetLastOSError(int error) { t_lastError = error; }

std::string OSErrorMessage(int error) {
  char buf[256];
  return std::string(strerror_r(error, buf, sizeof buf));
}

}  // namespace qv::platform
