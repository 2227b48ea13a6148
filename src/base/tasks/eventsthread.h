#pragma once
// Event threads: an operating-system thread that runs one named job (an
// event). No two jobs of the same name run at once in the process: the job
// runs only while its thread holds the event's named mutex.
//
//   class TDownload : public TEventsThread {
//     using TEventsThread::TEventsThread;
//     void DoJob() override { while (!Terminated()) ...; }
//   };
//   auto* t = new TDownload("download", 0);   // created suspended
//   t->FreeOnTerminate = true;
//   t->Resume();
//
// The named mutexes live in an in-process registry (the name carries the
// process id, so the mutex is private to the process anyway; no other process
// ever needs to see it). Their ownership follows the thread, as the
// operating system's named mutexes do: a thread that ends holding one leaves
// it abandoned, and the next acquirer takes it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/object/intf.h"
#include "base/text/format.h"
#include "platform/sysobj.h"
#include "platform/mutex.h"

namespace qv {

class TEventsThread;

// Flags of an events thread.
enum : uint8_t {
  etfLogInMainThread = 1,  // log lines are delivered through the main thread
  etfNoMutex = 2,          // no named mutex: jobs of the same name may overlap
};

// Log levels in use.
enum : uint8_t { elFailure = 1, elProgress = 2 };

class IEventsThreadLogger : public virtual IInterface {
 public:
  virtual void OnLog(TEventsThread* thread, uint8_t level, const std::string& text) = 0;
};
using IEventsThreadLoggerPtr = TIntfPtr<IEventsThreadLogger>;

class IEventsThreadNotifier : public virtual IInterface {
 public:
  virtual void OnStarted(TEventsThread* thread) = 0;
  virtual void OnFinished(TEventsThread* thread) = 0;
};
using IEventsThreadNotifierPtr = TIntfPtr<IEventsThreadNotifier>;

// Runs a procedure in the main thread and waits for it (the message loop
// installs one; it must run the procedure at once when called in the main
// thread). Without one, lines of etfLogInMainThread threads are delivered in
// the logging thread.
using TMainThreadSynchronizer = std::function<void(const std::function<void()>& proc)>;
void SetMainThreadSynchronizer(TMainThreadSynchronizer synchronizer);

class TEventsThread {
 public:
  // A suspended thread; an empty name is an assertion failure.
  TEventsThread(const std::string& eventName, uint8_t flags);
  // Waits for a resumed thread that does not free itself to end.
  virtual ~TEventsThread();
  TEventsThread(const TEventsThread&) = delete;
  TEventsThread& operator=(const TEventsThread&) = delete;

  // Set by the creator before Resume.
  IEventsThreadLoggerPtr Logger;
  IEventsThreadNotifierPtr Notifier;
  std::function<void(TEventsThread*)> OnDone;       // after the job, in this thread
  std::function<void(TEventsThread*)> OnTerminate;  // when the thread ends, in this thread
  bool FreeOnTerminate = false;

  void Resume();
  // Waits until the thread has ended (not for FreeOnTerminate threads).
  void WaitFor();

  const std::string& EventName() const { return FEventName; }
  uint8_t Flags() const { return FFlags; }
  bool Terminated() const { return FTerminated.load(); }

  // One log line "Event '<name>' log: <text>"; callable from any thread.
  void Log(uint8_t level, std::string_view format, TOpenArray args);
  void Log(uint8_t level, std::string_view format, std::initializer_list<TConstArg> args = {}) {
    std::vector<TVarRec> v = VarRecViews(args);
    Log(level, format, TOpenArray(v));
  }
  // The last log line.
  uint8_t LogLevel() const;
  std::string LogText() const;

  // Logs "Shutdown request" and asks the thread to stop.
  void Shutdown();

  // "%.8x-eventMutex-%s" of the process id and the event name.
  std::string EventMutexName() const;

 protected:
  virtual void DoTerminate();
  virtual void Execute();
  virtual void DoJob() = 0;
  virtual void RequestShutdown();

 private:
  bool AcquireEventMutex();
  void ReleaseEventMutex();
  void ThreadProc();

  std::string FEventName;
  uint8_t FFlags;
  platform::THandle FMutex;
  mutable platform::TMutex FLogLock;
  uint8_t FLogLevel GUARDED_BY(FLogLock) = 0;
  std::string FLogText GUARDED_BY(FLogLock);
  std::atomic<bool> FTerminated{false};
  platform::TMutex FStartLock;
  std::thread FThread GUARDED_BY(FStartLock);
};

// The class of a job thread: makes a new suspended thread of a name and flags.
using TEventsThreadClass = std::function<TEventsThread*(const std::string& name, uint8_t flags)>;
template <class T>
TEventsThreadClass EventsThreadClass() {
  return [](const std::string& name, uint8_t flags) -> TEventsThread* { return new T(name, flags); };
}

}  // namespace qv
