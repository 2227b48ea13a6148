/*
 * Runs posted procedures, timer callbacks and descriptor handlers one after another on the thread
 * that calls Run. Post and Terminate may come from other threads: they change the queue or the
 * flag under FLock, then write to the eventfd so that a sleeping poll returns. Timers and
 * descriptors have no lock and belong to the loop's thread. A pass waits as long as NextTimeout
 * allows, serves descriptors, then posted work, then due timers, and checks for termination
 * between callbacks.
 */
#include "shell/msgloop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace qv {

TMessageLoop::TMessageLoop(TClock clock) : FClock(std::move(clock)) {
  if (!FClock)
    FClock = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::steady_clock::now().time_since_epoch())
          .count();
    };
  FWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

TMessageLoop::~TMessageLoop() {
  if (FWakeFd >= 0) close(FWakeFd);
}

void TMessageLoop::Post(TProc proc) {
  {
    std::lock_guard<std::mutex> g(FLock);
    FPosted.push_back(std::move(proc));
  }
  uint64_t one = 1;
  if (write(FWakeFd, &one, sizeof one) < 0) { /* the counter is full: a wake-up is pending anyway */ }
}

int TMessageLoop::SetTimer(int intervalMs, TProc proc) {
  int id = FNextTimer++;
  FTimers[id] = {intervalMs, FClock() + intervalMs, std::move(proc)};
  return id;
}

void TMessageLoop::KillTimer(int id) { FTimers.erase(id); }

void TMessageLoop::WatchFd(int fd, TProc onReadable) { FFds[fd] = std::move(onReadable); }

void TMessageLoop::UnwatchFd(int fd) { FFds.erase(fd); }

void TMessageLoop::Terminate() {
  {
    std::lock_guard<std::mutex> g(FLock);
    FTerminated = true;
  }
  uint64_t one = 1;
  if (write(FWakeFd, &one, sizeof one) < 0) { /* a wake-up is pending anyway */ }
}

bool TMessageLoop::Terminated() const {
  std::lock_guard<std::mutex> g(FLock);
  return FTerminated;
}

void TMessageLoop::RunPosted() {
  std::vector<TProc> batch;
  {
    std::lock_guard<std::mutex> g(FLock);
    // Taking the whole queue lets the procedures run without FLock held, so one may call Post
    // itself; what it posts waits for the next batch.
    batch.swap(FPosted);
  }
  for (size_t i = 0; i < batch.size(); ++i) {
    if (Terminated()) {
      // Keep the rest for a later run (the shutdown may still process them).
      std::lock_guard<std::mutex> g(FLock);
      FPosted.insert(FPosted.begin(), batch.begin() + i, batch.end());
      return;
    }
    batch[i]();
  }
}

void TMessageLoop::RunDueTimers() {
  int64_t now = FClock();
  // Ids are gathered first because a callback may add or erase timers, which would upset a walk
  // over FTimers.
  std::vector<int> due;
  for (const auto& [id, t] : FTimers)
    if (t.Due <= now) due.push_back(id);
  for (int id : due) {
    if (Terminated()) return;
    auto it = FTimers.find(id);
    if (it == FTimers.end()) continue;  // killed by an earlier timer
    // Counted from now, so missed periods are dropped: a 100 ms timer due at 1000 but run at 1350
    // fires once and is next due at 1450.
    it->second.Due = now + it->second.IntervalMs;
    TProc proc = it->second.Proc;  // the timer may kill itself
    proc();
  }
}

int TMessageLoop::NextTimeout() const {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (!FPosted.empty()) return 0;
  }
  if (FTimers.empty()) return -1;
  int64_t now = FClock(), next = INT64_MAX;
  for (const auto& [id, t] : FTimers) next = std::min(next, t.Due);
  // The cap keeps the value within int; a timer 90000 ms away simply takes two waits.
  return next <= now ? 0 : static_cast<int>(std::min<int64_t>(next - now, 60000));
}

bool TMessageLoop::ProcessPending() {
  RunPosted();
  RunDueTimers();
  return !Terminated();
}

void TMessageLoop::Run() {
  while (!Terminated()) {
    std::vector<pollfd> fds;
    fds.push_back({FWakeFd, POLLIN, 0});
    for (const auto& [fd, proc] : FFds) fds.push_back({fd, POLLIN, 0});
    int n = poll(fds.data(), fds.size(), NextTimeout());
    if (n < 0 && errno != EINTR) break;
    if (n > 0) {
      if (fds[0].revents & POLLIN) {
        uint64_t count;
        while (read(FWakeFd, &count, sizeof count) > 0) {
        }
      }
      for (size_t i = 1; i < fds.size() && !Terminated(); ++i) {
        // Any event counts, so a hang-up or an error on the descriptor also reaches its handler.
        if (!fds[i].revents) continue;
        // Looked up again, since an earlier handler in this pass may have unwatched it.
        auto it = FFds.find(fds[i].fd);
        if (it == FFds.end()) continue;
        TProc proc = it->second;
        proc();
      }
    }
    if (Terminated()) break;
    ProcessPending();
  }
}

}  // namespace qv
