#include "platform/sysobj.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/clock.h"

namespace qv::platform {

namespace {

// Never destroyed: detached threads may still wait on them at exit.
std::mutex& g_mx = *new std::mutex;
std::condition_variable& g_cv = *new std::condition_variable;
thread_local int t_lastError = 0;

void Changed() { g_cv.notify_all(); }

class TEvent : public TSysObject {
 public:
  TEvent(bool manual, bool state) : manual_(manual), state_(state) {}
  bool Signalled(int64_t) override { return state_; }
  bool Acquire(int64_t) override {
    if (!manual_) state_ = false;
    return false;
  }
  bool manual_;
  bool state_;
};

class TMutexObj;

// Mutexes the calling thread owns; whatever is still owned when the thread
// ends is abandoned.
struct TOwnedMutexes {
  std::vector<std::weak_ptr<TMutexObj>> list;
  ~TOwnedMutexes();
};
thread_local TOwnedMutexes t_owned;

class TMutexObj : public TSysObject, public std::enable_shared_from_this<TMutexObj> {
 public:
  bool Signalled(int64_t) override { return count_ == 0 || owner_ == std::this_thread::get_id(); }
  bool Acquire(int64_t) override {
    bool wasAbandoned = abandoned_;
    abandoned_ = false;
    if (count_ == 0) {
      owner_ = std::this_thread::get_id();
      t_owned.list.push_back(weak_from_this());
    }
    ++count_;
    return wasAbandoned;
  }
  std::thread::id owner_;
  int count_ = 0;
  bool abandoned_ = false;
};

TOwnedMutexes::~TOwnedMutexes() {
  std::lock_guard<std::mutex> g(g_mx);
  auto self = std::this_thread::get_id();
  for (auto& w : list) {
    if (auto m = w.lock(); m && m->count_ > 0 && m->owner_ == self) {
      m->count_ = 0;
      m->owner_ = {};
      m->abandoned_ = true;
    }
  }
  Changed();
}

class TTimerObj : public TSysObject {
 public:
  explicit TTimerObj(bool manual) : manual_(manual) {}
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
  bool manual_;
  bool state_ = false;
  int64_t due_ = kNever;
  int32_t period_ = 0;
};

// Manual-reset state set once by whoever watches the thread or process.
class TEndObj : public TSysObject {
 public:
  bool Signalled(int64_t) override { return ended_; }
  bool ended_ = false;
};

void MarkEnded(TEndObj* o) {
  std::lock_guard<std::mutex> g(g_mx);
  o->ended_ = true;
  Changed();
}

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
        if (r > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) MarkEnded(this);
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
  int pidfd_;
  bool owned_;
  int cancelfd_;
  std::thread watcher_;
};

template <class T>
T* As(const THandle& h) {
  return dynamic_cast<T*>(h.get());
}

}  // namespace

int64_t TSysObject::NextDue() const { return kNever; }

struct TSysWait {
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
    int64_t deadline = DeadlineAfter(timeoutMs);
    std::unique_lock<std::mutex> lk(g_mx);
    for (;;) {
      TClock& clock = Clock();  // asked each time: a test may put another in place
      int64_t now = clock.NowMs();
      int64_t next = deadline;
      for (size_t i = 0; i < count; ++i) {
        TSysObject* o = handles[i].get();
        if (o->Signalled(now)) {
          bool abandoned = o->Acquire(now);
          Changed();
          return static_cast<int>(i) + (abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0);
        }
        next = std::min(next, o->NextDue());
      }
      if (timeoutMs == 0 || (deadline != kNever && now >= deadline)) return WAIT_TIMEOUT;
      clock.WaitUntil(lk, g_cv, next);
    }
  }
};

THandle CreateEvent(bool manualReset, bool initialState) {
  return std::make_shared<TEvent>(manualReset, initialState);
}

bool SetEvent(const THandle& h) {
  auto* e = As<TEvent>(h);
  if (!e) return false;
  std::lock_guard<std::mutex> g(g_mx);
  e->state_ = true;
  Changed();
  return true;
}

bool ResetEvent(const THandle& h) {
  auto* e = As<TEvent>(h);
  if (!e) return false;
  std::lock_guard<std::mutex> g(g_mx);
  e->state_ = false;
  return true;
}

THandle CreateMutex(bool initialOwner) {
  auto m = std::make_shared<TMutexObj>();
  if (initialOwner) {
    std::lock_guard<std::mutex> g(g_mx);
    m->Acquire(0);
  }
  return m;
}

bool ReleaseMutex(const THandle& h) {
  auto* m = As<TMutexObj>(h);
  if (!m) return false;
  std::lock_guard<std::mutex> g(g_mx);
  if (m->count_ == 0 || m->owner_ != std::this_thread::get_id()) {
    t_lastError = EPERM;
    return false;
  }
  if (--m->count_ == 0) {
    m->owner_ = {};
    Changed();
  }
  return true;
}

THandle CreateWaitableTimer(bool manualReset) { return std::make_shared<TTimerObj>(manualReset); }

bool SetWaitableTimer(const THandle& h, int64_t dueMs, int32_t periodMs) {
  auto* t = As<TTimerObj>(h);
  if (!t) return false;
  int64_t now = Clock().NowMs();
  std::lock_guard<std::mutex> g(g_mx);
  t->state_ = false;
  t->due_ = now + std::max<int64_t>(0, dueMs);
  t->period_ = periodMs;
  Changed();
  return true;
}

bool CancelWaitableTimer(const THandle& h) {
  auto* t = As<TTimerObj>(h);
  if (!t) return false;
  std::lock_guard<std::mutex> g(g_mx);
  t->due_ = kNever;
  return true;
}

THandle StartThread(std::function<void()> proc) {
  auto end = std::make_shared<TEndObj>();
  std::thread([end, proc = std::move(proc)] {
    try {
      proc();
    } catch (...) {
    }
    MarkEnded(end.get());
  }).detach();
  return end;
}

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
