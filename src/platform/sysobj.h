#pragma once
// Waitable system objects in the manner the system expects of its platform:
// events, mutexes, waitable timers, the end of a thread and the end of a
// process, and a wait for any one of several of them. Each object has its own
// lock and its own list of waiting threads: a change of one object wakes only
// the threads that wait on it. Time-outs go by the process clock
// (platform/clock.h).
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include "platform/mutex.h"

namespace qv::platform {

class TSysObject;
// A handle is a counted reference to a waitable object; an empty handle is 0.
using THandle = std::shared_ptr<TSysObject>;
using tHandleArray = std::vector<THandle>;

// Wait results.
constexpr int WAIT_OBJECT_0 = 0;
constexpr int WAIT_ABANDONED_0 = 128;
constexpr int WAIT_TIMEOUT = 258;
constexpr int WAIT_FAILED = -1;
// Time-out that never ends.
constexpr int32_t INFINITE = -1;
// The most handles one wait takes.
constexpr size_t MAXIMUM_WAIT_OBJECTS = 64;

struct TSysWaiter;

class TSysObject {
 public:
  virtual ~TSysObject() = default;

 protected:
  friend struct TSysWait;
  // All the following run under Lock.
  virtual bool Signalled(int64_t now) = 0;
  // Takes the signalled state for the waiting thread; true when it was abandoned.
  virtual bool Acquire(int64_t now) { return false; }
  // Next clock time at which the object becomes signalled by itself.
  virtual int64_t NextDue() const;
  // Wakes the threads that wait on this object (Lock held): after any change
  // that may make it signalled or move its next due time.
  void WakeWaiters() REQUIRES(Lock);

  // Guards the object's state and Waiters. Taken before a waiter's own lock.
  platform::TMutex Lock;
  enum class TKind : uint8_t { Other, Event, Mutex, Timer };
  explicit TSysObject(TKind kind = TKind::Other) : Kind(kind) {}

 public:
  // What the object is, for the calls that serve one kind only (a look-up
  // cheaper than a cast on the paths that signal for every log line).
  const TKind Kind;

 private:
  std::vector<TSysWaiter*> Waiters GUARDED_BY(Lock);
};

// Events.
THandle CreateEvent(bool manualReset, bool initialState);
bool SetEvent(const THandle& h);
bool ResetEvent(const THandle& h);

// Mutexes: owned by the thread that takes them, re-entrant for that thread,
// abandoned when the owning thread ends without releasing them.
THandle CreateMutex(bool initialOwner);
// False when the calling thread does not own h (or h is no mutex).
bool ReleaseMutex(const THandle& h);
// The calling thread's task has ended but the thread goes on (a task thread
// kept for the next task): what the task still owns is abandoned, as if its
// thread had ended.
void AbandonOwnedMutexes();

// Waitable timers: due after dueMs of the process clock, then every periodMs
// when that is above 0.
THandle CreateWaitableTimer(bool manualReset);
bool SetWaitableTimer(const THandle& h, int64_t dueMs, int32_t periodMs);
bool CancelWaitableTimer(const THandle& h);

// Starts proc on a new (detached) thread; the handle is signalled when it ends.
THandle StartThread(std::function<void()> proc);
// A handle signalled when process pid ends; empty (with the last OS error set)
// when pid names no process.
THandle OpenProcessHandle(pid_t pid);
// A handle signalled once fd becomes readable (fd stays the caller's).
THandle OpenFdHandle(int fd);

// Waits until one of the handles is signalled: WAIT_OBJECT_0 + i for the
// first signalled one, WAIT_ABANDONED_0 + i for an abandoned mutex (now owned
// by the caller), WAIT_TIMEOUT, or WAIT_FAILED for an empty handle or a bad
// count (the last OS error tells which).
int WaitForMultipleObjects(size_t count, const THandle* handles, int32_t timeoutMs);
int WaitForSingleObject(const THandle& h, int32_t timeoutMs);

// The calling thread's last OS error (errno value) and its message.
int GetLastOSError();
void SetLastOSError(int error);
std::string OSErrorMessage(int error);

}  // namespace qv::platform
