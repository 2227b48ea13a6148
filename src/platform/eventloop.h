#pragma once
// The main thread's event loop: messages posted from any thread, timers, and
// the two hooks through which the program's message and idle handlers run
// (the task driver hangs the task scheduler on them). Readable descriptors
// (a signalfd, the console) are watched by a helper thread that posts their
// handler as a message, so that they wake the loop and the task driver's idle
// wait like any other input.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "platform/sysobj.h"
#include "platform/mutex.h"

namespace qv::platform {

constexpr uint32_t WM_QUIT = 0x0012;
constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_USER = 0x0400;

struct TMessage {
  uint32_t Msg = 0;
  intptr_t WParam = 0;
  intptr_t LParam = 0;
  std::function<void()> Proc;  // run when the message is dispatched (posted procedures, timers)
};

class TEventLoop {
 public:
  // Called for every message before it is dispatched; handled stops the dispatch.
  using TMessageEvent = std::function<void(TMessage& msg, bool& handled)>;
  // Called when no message is waiting. Leaving done true lets the loop wait
  // for the next message; false calls the handler again.
  using TIdleEvent = std::function<void(bool& done)>;
  using TMessageHandler = std::function<void(TMessage& msg)>;

  TEventLoop();
  ~TEventLoop();
  TEventLoop(const TEventLoop&) = delete;
  TEventLoop& operator=(const TEventLoop&) = delete;

  // Any thread.
  void PostMessage(uint32_t msg, intptr_t wParam = 0, intptr_t lParam = 0);
  void Post(std::function<void()> proc);
  // Ends Run (any thread).
  void Terminate();
  bool Terminated() const { return terminated_; }

  // The loop's own thread.
  TMessageEvent OnMessage;
  TIdleEvent OnIdle;
  void SetHandler(TMessageHandler handler) { handler_ = std::move(handler); }
  // A timer posts WM_TIMER with its id every intervalMs of the process clock.
  uint32_t SetTimer(uint32_t intervalMs, std::function<void()> proc);
  bool KillTimer(uint32_t id);
  // Runs onReadable from the loop whenever fd is readable (or at its end of
  // input or hang-up); the next check of fd waits until the handler returned.
  // One handler per descriptor; a second WatchFd replaces the first.
  void WatchFd(int fd, std::function<void()> onReadable);
  // Ends the watch: no handler of fd runs afterwards, and on return the
  // helper thread no longer polls fd, so the caller may close it.
  void UnwatchFd(int fd);

  // Runs until Terminate.
  void Run();
  // One message, or when none waits one idle pass (and the wait for input
  // that follows it when the idle handler leaves done set).
  void HandleMessage();
  // Handles the messages that wait, without idle passes.
  void ProcessMessages();
  // A posted message waits or a timer is due.
  bool HasInput();
  // Waits until input arrives, extra (optional) is signalled or timeoutMs
  // passes: 0 for extra, 1 for input, WAIT_TIMEOUT.
  int WaitForInput(const THandle& extra, int32_t timeoutMs);

 private:
  bool TakeMessage(TMessage& msg);
  bool ProcessMessage();
  int64_t NextTimerDue() REQUIRES(mx_);

  platform::TMutex mx_;
  std::deque<TMessage> queue_ GUARDED_BY(mx_);
  THandle input_;
  struct TTimer {
    uint32_t interval;
    int64_t due;
    std::function<void()> proc;
  };
  std::map<uint32_t, TTimer> timers_ GUARDED_BY(mx_);
  uint32_t nextTimer_ GUARDED_BY(mx_) = 1;
  std::atomic<bool> terminated_{false};
  TMessageHandler handler_;

  // Descriptor watches (guarded by watchMx_, taken before mx_ when both are).
  struct TFdWatch {
    std::function<void()> proc;
    uint64_t gen = 0;
    bool armed = true;  // false while its handler waits in the queue or runs
  };
  void WatcherThread();
  void RunFdWatch(int fd, uint64_t gen);
  void WakeWatcher();
  platform::TMutex watchMx_;
  platform::TCondVar watchCv_;
  std::map<int, TFdWatch> fds_ GUARDED_BY(watchMx_);
  uint64_t nextGen_ GUARDED_BY(watchMx_) = 1;
  uint64_t watchSeq_ GUARDED_BY(watchMx_) = 0;    // bumped at every change of the watched set
  uint64_t watcherSeen_ GUARDED_BY(watchMx_) = 0;  // the change the helper thread polls with
  bool stopWatcher_ GUARDED_BY(watchMx_) = false;
  // Both set under watchMx_ by the first WatchFd; the destructor reads them
  // once no other thread can change them any more.
  int wakeFd_ = -1;
  std::thread watcher_;
};

// The process's main loop.
TEventLoop& Application();

}  // namespace qv::platform
