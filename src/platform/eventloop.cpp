#include "platform/eventloop.h"

#include <algorithm>

#include "platform/clock.h"

namespace qv::platform {

TEventLoop::TEventLoop() : input_(CreateEvent(true, false)) {}

void TEventLoop::PostMessage(uint32_t msg, intptr_t wParam, intptr_t lParam) {
  std::lock_guard<std::mutex> g(mx_);
  queue_.push_back(TMessage{msg, wParam, lParam, nullptr});
  SetEvent(input_);
}

void TEventLoop::Post(std::function<void()> proc) {
  std::lock_guard<std::mutex> g(mx_);
  queue_.push_back(TMessage{WM_USER, 0, 0, std::move(proc)});
  SetEvent(input_);
}

void TEventLoop::Terminate() {
  terminated_ = true;
  PostMessage(WM_QUIT);
}

uint32_t TEventLoop::SetTimer(uint32_t intervalMs, std::function<void()> proc) {
  std::lock_guard<std::mutex> g(mx_);
  uint32_t id = nextTimer_++;
  timers_[id] = TTimer{std::max<uint32_t>(1, intervalMs), Clock().NowMs() + std::max<uint32_t>(1, intervalMs),
                       std::move(proc)};
  return id;
}

bool TEventLoop::KillTimer(uint32_t id) {
  std::lock_guard<std::mutex> g(mx_);
  return timers_.erase(id) > 0;
}

int64_t TEventLoop::NextTimerDue() {
  int64_t due = kNever;
  for (auto& [id, t] : timers_) due = std::min(due, t.due);
  return due;
}

bool TEventLoop::TakeMessage(TMessage& msg) {
  std::lock_guard<std::mutex> g(mx_);
  if (!queue_.empty()) {
    msg = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty()) ResetEvent(input_);
    return true;
  }
  // Timer messages come only when nothing else waits.
  int64_t now = Clock().NowMs();
  for (auto& [id, t] : timers_) {
    if (t.due > now) continue;
    t.due = now + t.interval;
    msg = TMessage{WM_TIMER, static_cast<intptr_t>(id), 0, t.proc};
    return true;
  }
  return false;
}

bool TEventLoop::HasInput() {
  std::lock_guard<std::mutex> g(mx_);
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
      std::lock_guard<std::mutex> g(mx_);
      until = std::min(deadline, NextTimerDue());
    }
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
