#pragma once
// The main thread's message loop until the task library's driver is in place:
// posted procedures (from any thread), timers and readable file descriptors.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace qv {

class TMessageLoop {
 public:
  using TProc = std::function<void()>;
  using TClock = std::function<int64_t()>;  // milliseconds, monotonic

  // clock: nullptr uses the steady clock.
  explicit TMessageLoop(TClock clock = nullptr);
  ~TMessageLoop();
  TMessageLoop(const TMessageLoop&) = delete;
  TMessageLoop& operator=(const TMessageLoop&) = delete;

  // Thread-safe; procedures run in posting order.
  void Post(TProc proc);
  // A repeating timer; main thread only. Returns its id (never 0).
  int SetTimer(int intervalMs, TProc proc);
  void KillTimer(int id);
  // Calls onReadable from the loop while fd is readable; main thread only.
  void WatchFd(int fd, TProc onReadable);
  void UnwatchFd(int fd);

  // Thread-safe: Run returns after the procedure now running.
  void Terminate();
  bool Terminated() const;

  // Runs until Terminate.
  void Run();
  // Runs what is posted and the timers due now, without waiting; false once terminated.
  bool ProcessPending();

  int64_t Now() const { return FClock(); }

 private:
  struct TTimer {
    int IntervalMs;
    int64_t Due;
    TProc Proc;
  };
  void RunPosted();
  void RunDueTimers();
  int NextTimeout() const;

  TClock FClock;
  int FWakeFd = -1;
  mutable std::mutex FLock;
  std::vector<TProc> FPosted;
  bool FTerminated = false;
  std::map<int, TTimer> FTimers;
  int FNextTimer = 1;
  std::map<int, TProc> FFds;
};

}  // namespace qv
