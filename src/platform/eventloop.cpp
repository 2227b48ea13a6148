/*
 * Runs one thread's messages, timers and idle work, fed by a locked queue and an event that stays
 * set while messages wait. Any thread may post; the loop takes one message at a time, lets
 * OnMessage see it first, then runs its procedure or hands it to the general handler. A helper
 * thread polls the watched descriptors and posts their handlers into the same queue, so these too
 * run on the loop's thread. Generations and sequence numbers keep the two threads in agreement
 * about which watches still count.
 */
#include "platform/eventloop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/clock.h"
#include "platform/mutex.h"

namespace qv::platform {

TEventLoop::TEventLoop() : input_(CreateEvent(true, false)) {}

TEventLoop::~TEventLoop() {
  {
    platform::TLockGuard g(watchMx_);
    stopWatcher_ = true;
  }
  // The stop flag is set before the wake-up, so the helper thread finds it when poll returns. The
  // descriptor is closed only after the join, because the thread polls it until then.
  if (watcher_.joinable()) {
    WakeWatcher();
    watcher_.join();
  }
  if (wakeFd_ >= 0) close(wakeFd_);
}

void TEventLoop::WakeWatcher() {
  uint64_t one = 1;
  if (wakeFd_ >= 0 && write(wakeFd_, &one, sizeof one) < 0) { /* the counter is full: a wake-up is pending */ }
}

void TEventLoop::WatchFd(int fd, std::function<void()> onReadable) {
  platform::TLockGuard g(watchMx_);
  if (wakeFd_ < 0) wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The fresh generation makes a message already queued for a replaced handler return without
  // running anything.
  fds_[fd] = TFdWatch{std::move(onReadable), nextGen_++, true};
  ++watchSeq_;
  if (!watcher_.joinable()) watcher_ = std::thread([this] { WatcherThread(); });
  WakeWatcher();
}

// Removes the watch, then waits until the helper thread has rebuilt its poll set. If watchSeq_ was
// 4 it becomes 5, and the wait ends once watcherSeen_ reaches 5, which the thread publishes only
// after leaving fd out.
void TEventLoop::UnwatchFd(int fd) {
  platform::TUniqueLock<platform::TMutex> g(watchMx_);
  if (!fds_.erase(fd)) return;
  uint64_t seq = ++watchSeq_;
  WakeWatcher();
  while (watcherSeen_ < seq && !stopWatcher_ && watcher_.joinable()) watchCv_.wait(g);
}

void TEventLoop::RunFdWatch(int fd, uint64_t gen) {
  std::function<void()> proc;
  {
    platform::TLockGuard g(watchMx_);
    auto it = fds_.find(fd);
    if (it == fds_.end() || it->second.gen != gen) return;  // unwatched or replaced meanwhile
    // The handler is copied so that it runs without watchMx_ held: it may then call WatchFd or
    // UnwatchFd itself without a deadlock.
    proc = it->second.proc;
  }
  proc();
  platform::TLockGuard g(watchMx_);
  // Looked up again, since the handler may have ended or replaced its own watch. Only an unchanged
  // watch is armed again, and the wake-up makes the helper thread poll it.
  auto it = fds_.find(fd);
  if (it == fds_.end() || it->second.gen != gen) return;
  it->second.armed = true;
  ++watchSeq_;
  WakeWatcher();
}

void TEventLoop::WatcherThread() {
  platform::TUniqueLock<platform::TMutex> g(watchMx_);
  std::vector<pollfd> polled;
  std::vector<uint64_t> gens;
  while (!stopWatcher_) {
    // Slot 0 is the wake-up descriptor; gens runs parallel to polled, so its slot 0 is only a
    // filler.
    polled.assign(1, pollfd{wakeFd_, POLLIN, 0});
    gens.assign(1, 0);
    for (auto& [fd, w] : fds_)
      if (w.armed) {
        polled.push_back(pollfd{fd, POLLIN, 0});
        gens.push_back(w.gen);
      }
    // Published under the same lock that covered building the set, so the number describes exactly
    // what poll is about to watch.
    watcherSeen_ = watchSeq_;
    watchCv_.notify_all();
    g.unlock();
    int n = poll(polled.data(), polled.size(), -1);
    int err = errno;
    g.lock();
    if (stopWatcher_) break;
    if (n < 0) {
      if (err == EINTR) continue;
      break;
    }
    if (polled[0].revents) {
      uint64_t count;
      while (read(wakeFd_, &count, sizeof count) > 0) {
      }
    }
    for (size_t i = 1; i < polled.size(); ++i) {
      if (!polled[i].revents) continue;
      auto it = fds_.find(polled[i].fd);
      if (it == fds_.end() || it->second.gen != gens[i] || !it->second.armed) continue;
      // Input stays readable until the handler consumes it, so an armed watch would post the same
      // handler again on every pass.
      it->second.armed = false;  // a closed descriptor (POLLNVAL) is not polled again
      if (polled[i].revents & POLLNVAL) continue;
      int fd = polled[i].fd;
      uint64_t gen = gens[i];
      Post([this, fd, gen] { RunFdWatch(fd, gen); });
    }
  }
  // The highest possible number releases callers waiting in UnwatchFd, as no poll will follow.
  watcherSeen_ = UINT64_MAX;
  watchCv_.notify_all();
}

void TEventLoop::PostMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  platform::TLockGuard g(mx_);
  queue_.push_back(TMessage{msg, wParam, lParam, nullptr});
  SetEvent(input_);
}

void TEventLoop::Post(std::function<void()> proc) {
  platform::TLockGuard g(mx_);
  queue_.push_back(TMessage{WM_USER, 0, 0, std::move(proc)});
  SetEvent(input_);
}

void TEventLoop::Terminate() {
  // The flag ends Run at its next check; the message wakes a loop that is waiting for input.
  terminated_ = true;
  PostMessage(WM_QUIT);
}

uint32_t TEventLoop::SetTimer(uint32_t intervalMs, std::function<void()> proc) {
  platform::TLockGuard g(mx_);
  uint32_t id = nextTimer_++;
  timers_[id] = TTimer{std::max<uint32_t>(1, intervalMs), Clock().NowMs() + std::max<uint32_t>(1, intervalMs),
                       std::move(proc)};
  return id;
}

bool TEventLoop::KillTimer(uint32_t id) {
  platform::TLockGuard g(mx_);
  return timers_.erase(id) > 0;
}

int64_t TEventLoop::NextTimerDue() {
  int64_t due = kNever;
  for (auto& [id, t] : timers_) due = std::min(due, t.due);
  return due;
}

bool TEventLoop::TakeMessage(TMessage& msg) {
  platform::TLockGuard g(mx_);
  if (!queue_.empty()) {
    msg = std::move(queue_.front());
    queue_.pop_front();
    // Reset under mx_, as posting sets it under mx_: a message posted at this moment cannot lose
    // its signal.
    if (queue_.empty()) ResetEvent(input_);
    return true;
  }
  // Timer messages come only when nothing else waits.
  int64_t now = Clock().NowMs();
  for (auto& [id, t] : timers_) {
    if (t.due > now) continue;
    // Counted from now, so missed periods are not made up: a 100 ms timer due at 1000 but taken at
    // 1350 fires once and is next due at 1450.
    t.due = now + t.interval;
    msg = TMessage{WM_TIMER, static_cast<intptr_t>(id), 0, t.proc};
    return true;
  }
  return false;
}

bool TEventLoop::HasInput() {
  platform::TLockGuard g(mx_);
  return !queue_.empty() || NextTimerDue() <= Clock().NowMs();
}

bool TEventLoop::ProcessMessage() {
  TMessage msg;
  if (!TakeMessage(msg)) return false;
  if (msg.Msg == WM_QUIT) {
    terminated_ = true;
    return true;
  }
  bool handled = false;
  if (OnMessage) OnMessage(msg, handled);
  if (handled) return true;
  if (msg.Proc)
    msg.Proc();
  else if (handler_)
    handler_(msg);
  return true;
}

void TEventLoop::ProcessMessages() {
  while (ProcessMessage()) {
  }
}

int TEventLoop::WaitForInput(const THandle& extra, int32_t timeoutMs) {
  int64_t deadline = DeadlineAfter(timeoutMs);
  for (;;) {
    if (HasInput()) return 1;
    int64_t now = Clock().NowMs();
    int64_t until;
    {
      platform::TLockGuard g(mx_);
      until = std::min(deadline, NextTimerDue());
    }
    // A distant deadline is cut to what the wait can take; the loop then goes round again for the
    // rest.
    int32_t wait = until == kNever ? INFINITE : static_cast<int32_t>(std::clamp<int64_t>(until - now, 0, INT32_MAX));
    THandle hs[2] = {input_, extra};
    int r = WaitForMultipleObjects(extra ? 2 : 1, hs, wait);
    if (r == 1) return 0;
    if (r == 0) return 1;
    if (r != WAIT_TIMEOUT) return r;
    if (HasInput()) return 1;
    if (deadline != kNever && Clock().NowMs() >= deadline) return WAIT_TIMEOUT;
  }
}

void TEventLoop::HandleMessage() {
  if (ProcessMessage()) return;
  bool done = true;
  if (OnIdle) OnIdle(done);
  // done starts out true, so a loop without an idle handler sleeps here until input arrives
  // instead of spinning.
  if (done && !terminated_) WaitForInput(nullptr, INFINITE);
}

void TEventLoop::Run() {
  while (!terminated_) HandleMessage();
}

TEventLoop& Application() {
  static TEventLoop* loop = new TEventLoop;
  return *loop;
}

}  // namespace qv::platform
