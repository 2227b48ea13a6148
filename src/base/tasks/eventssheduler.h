#pragma once
// Named schedulers of background jobs. A scheduler keeps scheduled events
// (a name, a period and a job thread class) and one thread that sleeps on a
// waitable timer set to the next due time, a wake event and the events of
// event-based periods, and launches a fresh job thread of the event's class
// when its time comes.
//
//   TEventsSheduler* s = TEventsSheduler::GetSheduler("MainSheduler");
//   s->AddEvent("report", EventsThreadClass<TReportThread>(),
//               std::make_unique<TIntervalPeriod>(3600000));
//
// An event fires at most every 30 seconds. After ten firings each within a
// second of the one before, the next timed firing waits one second more.
// Times come from the process clock (platform/clock.h).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/tasks/eventsthread.h"
#include "platform/sysobj.h"
#include "platform/mutex.h"

namespace qv {

// |b - a|, and the milliseconds between two TDateTime values (never negative).
double AbsDiff(double a, double b);
int64_t MsBetween(double a, double b);

// 1 April 9999 00:00: the due time of nothing.
constexpr double kNeverDueTime = 2958191.0;
// The shortest time between two firings of one event.
constexpr int64_t kMinEventIntervalMs = 30000;
// Log area of failures caught at the scheduler's thread entry.

class TSheduledPeriod {
 public:
  virtual ~TSheduledPeriod() = default;
  // When an event last started at `from` is due again; 0: never.
  virtual double NextTime(double from) { return 0; }
};

class TIntervalPeriod : public TSheduledPeriod {
 public:
  // A negative interval is an assertion failure.
  explicit TIntervalPeriod(int64_t intervalMs);
  double NextTime(double from) override;
  int64_t Interval;
};

// Fired by its event object (auto-reset), and also by time unless the
// interval is negative.
class TEvtBasedPeriod : public TSheduledPeriod {
 public:
  explicit TEvtBasedPeriod(int64_t intervalMs);
  double NextTime(double from) override;
  platform::THandle Event;
  int64_t Interval;
};

// NextTime of period from `from`, moved to from + 30 s when it is sooner.
double CalcNextTime(TSheduledPeriod& period, double from);

class TEventsSheduler;

// An event of a scheduler. Its fields are guarded by its scheduler's lock.
class TSheduledEvent {
 public:
  TSheduledEvent();
  // Asks its running job threads to stop and cuts them off: they run on to
  // their end and never call back into the freed event.
  ~TSheduledEvent();
  TSheduledEvent(const TSheduledEvent&) = delete;
  TSheduledEvent& operator=(const TSheduledEvent&) = delete;

  std::unique_ptr<TSheduledPeriod> Period;
  double NextTime = 0;  // 0: never
  TEventsThreadClass ThreadClass;
  double LastTime = 0;
  double LastFired = 0;
  std::string Name;
  uint8_t Flags = 0;
  IEventsThreadNotifierPtr Notifier;
  IEventsThreadLoggerPtr Logger;
  const uint64_t Id;  // a serial number, never reused

  // When a job thread of the event last finished its job.
  double LastDone() const;
  // Job threads that have not ended yet.
  int RunningThreads() const;

  void Start();
  void LaunchThread();
  void UpdateNextTime();

 private:
  struct TJobLink;
  std::shared_ptr<TJobLink> FLink;
};

// The scheduler thread's reference to an event: the serial number tells a
// deleted event from a new one at the same address.
struct TEventRef {
  TSheduledEvent* Event = nullptr;
  uint64_t Id = 0;
  double NextTime = 0;
  platform::THandle Handle;  // the period's event (event-based periods)
};

class TShedulerThread {
 public:
  TShedulerThread();  // suspended
  // Stops the thread and waits for it to end.
  ~TShedulerThread();
  TShedulerThread(const TShedulerThread&) = delete;
  TShedulerThread& operator=(const TShedulerThread&) = delete;

  std::function<void(const TEventRef&)> OnFireEvent;
  std::function<TEventRef()> OnFindEvent;
  std::function<void(std::vector<TEventRef>&)> OnCollectEvents;

  void Resume();
  void Terminate();
  // Makes the thread rebuild its wait set now.
  void Wake();

  int32_t BurstLimit = 10;
  int32_t BurstCount() const { return FBurstCount.load(); }
  // The due time armed last (for tests and the status view).
  double ArmedDue() const;
  // Completed passes of the loop.
  uint64_t Passes() const { return FPasses.load(); }

  // The most event-based events served (the wait takes 64 handles).
  static constexpr size_t kMaxEventBased = platform::MAXIMUM_WAIT_OBJECTS - 2;

 private:
  void Execute();
  void RebuildWaitSet();
  void WaitAndFire();
  void ArmTimer(double due);
  void CountFire();

  std::vector<platform::THandle> FHandles;
  platform::THandle FTimer;
  platform::THandle FWakeEvent;
  std::vector<TEventRef> FWaitList;
  double FLastFireTime;
  std::atomic<int32_t> FBurstCount{0};
  mutable platform::TMutex FArmedLock;
  double FArmedDue GUARDED_BY(FArmedLock) = 0;
  std::atomic<uint64_t> FPasses{0};
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// A copy of an event's state, for reading outside the scheduler's lock.
struct TSheduledEventState {
  std::string Name;
  double NextTime, LastTime, LastFired, LastDone;
  int RunningThreads;
};

class TEventsSheduler {
 public:
  TEventsSheduler();  // the thread starts at once
  ~TEventsSheduler();
  TEventsSheduler(const TEventsSheduler&) = delete;
  TEventsSheduler& operator=(const TEventsSheduler&) = delete;

  // The scheduler of that name (without regard to case); made on first use.
  static TEventsSheduler* GetSheduler(const std::string& name);
  // Frees every named scheduler, the last made first (module end).
  static void FreeShedulers();

  // Adds an event due from now (duplicate names are accepted).
  TSheduledEvent* AddEvent(const std::string& name, TEventsThreadClass threadClass,
                           std::unique_ptr<TSheduledPeriod> period);
  // Deletes the first event of that name (without regard to case).
  void DeleteEvent(const std::string& name);
  std::vector<TSheduledEventState> Events() const;

  // The thread's handlers.
  TEventRef GetNextEvent();
  void fireEvent(const TEventRef& event);
  void CollectEventBased(std::vector<TEventRef>& list);

  std::function<void(TEventsSheduler*, TSheduledEvent*)> OnEventFired;
  IEventsThreadLoggerPtr Logger;
  TShedulerThread& Thread() { return *FThread; }

 private:
  mutable platform::TMutex FLock;
  std::vector<std::unique_ptr<TSheduledEvent>> FEvents GUARDED_BY(FLock);
  std::unique_ptr<TShedulerThread> FThread;
};

}  // namespace qv
