#include "base/tasks/eventssheduler.h"

#include <algorithm>
#include <cmath>

#include "base/errors/logareas.h"
#include "base/object/assertion.h"
#include "base/errors/errors.h"
#include "base/object/sysutils.h"
#include "base/text/datefmt.h"
#include "platform/clock.h"
#include "platform/taskterminate.h"
#include "platform/mutex.h"

namespace qv {

namespace pf = qv::platform;

namespace {

constexpr const char* kModule = "common.lib/eventsSheduler";

double Now() { return pf::Clock().Now(); }

std::atomic<uint64_t> gNextEventId{1};

void LogThreadFailure(const std::string& where, const std::string& what) {
  try {
    LogMessage(kLogAreaGeneral, where + ": " + what);
  } catch (...) {
    RethrowIfTaskTerminate();
  }
}

}  // namespace

double AbsDiff(double a, double b) { return std::fabs(b - a); }

// Truncated to whole milliseconds; the microsecond added first keeps a
// difference of exactly N ms from coming out as N - 1 through the rounding of
// the day fraction (a TDateTime near today resolves about a microsecond).
int64_t MsBetween(double a, double b) { return static_cast<int64_t>(std::fabs(b - a) * kMsPerDay + 0.001); }

// ---- periods -------------------------------------------------------------------------

TIntervalPeriod::TIntervalPeriod(int64_t intervalMs) : Interval(intervalMs) {
  if (intervalMs < 0) AssertionFailed("TIntervalPeriod.Create: can not work with negative period", kModule, __LINE__);
}

double TIntervalPeriod::NextTime(double from) { return from + static_cast<double>(Interval) / kMsPerDay; }

TEvtBasedPeriod::TEvtBasedPeriod(int64_t intervalMs) : Event(pf::CreateEvent(false, false)), Interval(intervalMs) {}

double TEvtBasedPeriod::NextTime(double from) {
  if (Interval < 0) return kNeverDueTime;
  return from + static_cast<double>(Interval) / kMsPerDay;
}

double CalcNextTime(TSheduledPeriod& period, double from) {
  double t = period.NextTime(from);
  if (t == 0) return 0;  // a base period lies far from any real time
  if (MsBetween(t, from) <= kMinEventIntervalMs) t = from + double(kMinEventIntervalMs) / double(kMsPerDay);
  return t;
}

// ---- events --------------------------------------------------------------------------

// What the job threads of an event share with it. They hold it, not the
// event, so that an event freed while its jobs run leaves nothing behind that
// they could reach.
struct TSheduledEvent::TJobLink {
  mutable platform::TMutex Lock;
  bool Detached GUARDED_BY(Lock) = false;  // the event is gone
  double LastDone GUARDED_BY(Lock) = 0;
  std::vector<TEventsThread*> Threads GUARDED_BY(Lock);
};

TSheduledEvent::TSheduledEvent() : Id(gNextEventId.fetch_add(1)), FLink(std::make_shared<TJobLink>()) {}

TSheduledEvent::~TSheduledEvent() {
  Period.reset();
  platform::TLockGuard g(FLink->Lock);
  FLink->Detached = true;
  // A listed thread removes itself (under this lock) before it frees itself,
  // so every pointer here is alive while the lock is held.
  for (TEventsThread* t : FLink->Threads) {
    try {
      t->Shutdown();
    } catch (...) {  // catch-all: no throw
    }
  }
}

double TSheduledEvent::LastDone() const {
  platform::TLockGuard g(FLink->Lock);
  return FLink->LastDone;
}

int TSheduledEvent::RunningThreads() const {
  platform::TLockGuard g(FLink->Lock);
  return static_cast<int>(FLink->Threads.size());
}

void TSheduledEvent::Start() {
  double now = Now();
  LastTime = now;
  LastFired = now;
  // The next due time moves on even when the job cannot start, so that a
  // failing job class does not fire again at once, over and over.
  try {
    LaunchThread();
  } catch (...) {
    UpdateNextTime();
    throw;
  }
  UpdateNextTime();
}

void TSheduledEvent::LaunchThread() {
  if (!ThreadClass) return;
  TEventsThread* t = ThreadClass(Name, Flags);
  if (!t) return;
  t->Logger = Logger;
  t->Notifier = Notifier;
  t->FreeOnTerminate = true;
  std::shared_ptr<TJobLink> link = FLink;
  t->OnTerminate = [link](TEventsThread* self) {
    platform::TLockGuard g(link->Lock);
    link->Threads.erase(std::remove(link->Threads.begin(), link->Threads.end(), self), link->Threads.end());
  };
  t->OnDone = [link](TEventsThread*) {
    platform::TLockGuard g(link->Lock);
    if (!link->Detached) link->LastDone = Now();
  };
  {
    platform::TLockGuard g(link->Lock);
    link->Threads.push_back(t);
  }
  try {
    t->Resume();
  } catch (...) {
    {
      platform::TLockGuard g(link->Lock);
      link->Threads.erase(std::remove(link->Threads.begin(), link->Threads.end(), t), link->Threads.end());
    }
    delete t;  // never started: no thread refers to it
    throw;
  }
}

void TSheduledEvent::UpdateNextTime() { NextTime = Period ? CalcNextTime(*Period, LastTime) : 0; }

// ---- the scheduler thread ----------------------------------------------------------------

TShedulerThread::TShedulerThread()
    : FTimer(pf::CreateWaitableTimer(false)), FWakeEvent(pf::CreateEvent(false, false)), FLastFireTime(Now()) {}

TShedulerThread::~TShedulerThread() {
  Terminate();
  if (FThread.joinable()) FThread.join();
  FWaitList.clear();
  pf::CancelWaitableTimer(FTimer);
}

void TShedulerThread::Resume() {
  if (!FThread.joinable()) FThread = std::thread([this] { Execute(); });
}

void TShedulerThread::Terminate() {
  FTerminated.store(true);
  pf::SetEvent(FWakeEvent);
}

void TShedulerThread::Wake() { pf::SetEvent(FWakeEvent); }

double TShedulerThread::ArmedDue() const {
  platform::TLockGuard g(FArmedLock);
  return FArmedDue;
}

void TShedulerThread::Execute() {
  while (!FTerminated.load()) {
    // Nothing leaves the loop: an event deleted between the wait and the
    // firing, or a failing job class, costs one pass.
    try {
      RebuildWaitSet();
      WaitAndFire();
    } catch (const std::exception& e) {
      LogThreadFailure("TShedulerThread.Execute", e.what());
    } catch (...) {  // catch-all: no throw
      LogThreadFailure("TShedulerThread.Execute", "unknown exception");
    }
    FPasses.fetch_add(1);
  }
}

void TShedulerThread::RebuildWaitSet() {
  FWaitList.clear();
  FHandles.assign(1, FWakeEvent);
  if (!OnFindEvent) AssertionFailed("TShedulerThread.findNextEvent: no OnFindEvent handlers", kModule, __LINE__);
  TEventRef next = OnFindEvent();
  double due = next.Event ? next.NextTime : kNeverDueTime;
  if (FBurstCount.load() >= BurstLimit) due += 1.0 / 86400.0;
  ArmTimer(due);
  FWaitList.push_back(next);
  FHandles.push_back(FTimer);
  if (OnCollectEvents) {
    std::vector<TEventRef> list;
    OnCollectEvents(list);
    if (list.size() > kMaxEventBased) list.resize(kMaxEventBased);
    for (TEventRef& r : list) {
      FHandles.push_back(r.Handle);
      FWaitList.push_back(std::move(r));
    }
  }
}

void TShedulerThread::ArmTimer(double due) {
  double now = Now();
  // Rounded, not truncated: a due time is never served a millisecond early
  // through the rounding of the day fraction.
  int64_t dueMs = now >= due ? 0 : std::llround((due - now) * kMsPerDay);
  pf::SetWaitableTimer(FTimer, dueMs, 0);  // a failure is ignored: the 30 s wait recovers
  // Published once the timer runs: whoever reads the due time (and moves a
  // test clock on) then finds the timer set from the time it was computed.
  platform::TLockGuard g(FArmedLock);
  FArmedDue = due;
}

void TShedulerThread::WaitAndFire() {
  if (FTerminated.load()) return;
  int r = pf::WaitForMultipleObjects(FHandles.size(), FHandles.data(), 30000);
  if (r == pf::WAIT_TIMEOUT || r == pf::WAIT_OBJECT_0) return;
  if (r < pf::WAIT_OBJECT_0 + 1 || r >= static_cast<int>(FHandles.size())) return;
  const TEventRef& ref = FWaitList[static_cast<size_t>(r - 1)];
  if (!ref.Event) return;
  if (!OnFireEvent) AssertionFailed("TShedulerThread.fireSomeEvent: no OnFireEvent handlers", kModule, __LINE__);
  OnFireEvent(ref);
  CountFire();
}

void TShedulerThread::CountFire() {
  double now = Now();
  if (MsBetween(FLastFireTime, now) > 1000) FBurstCount.store(0);
  else FBurstCount.fetch_add(1);
  FLastFireTime = now;
}

// ---- the scheduler -------------------------------------------------------------------

TEventsSheduler::TEventsSheduler() : FThread(std::make_unique<TShedulerThread>()) {
  FThread->OnFindEvent = [this] { return GetNextEvent(); };
  FThread->OnFireEvent = [this](const TEventRef& e) { fireEvent(e); };
  FThread->OnCollectEvents = [this](std::vector<TEventRef>& l) { CollectEventBased(l); };
  FThread->Resume();
}

TEventsSheduler::~TEventsSheduler() {
  FThread.reset();
  std::vector<std::unique_ptr<TSheduledEvent>> events;
  {
    platform::TLockGuard g(FLock);
    events.swap(FEvents);
  }
  events.clear();
}

TSheduledEvent* TEventsSheduler::AddEvent(const std::string& name, TEventsThreadClass threadClass,
                                          std::unique_ptr<TSheduledPeriod> period) {
  TSheduledEvent* e;
  {
    platform::TLockGuard g(FLock);
    auto ev = std::make_unique<TSheduledEvent>();
    ev->Name = name;
    ev->LastTime = Now();
    ev->Period = std::move(period);
    ev->ThreadClass = std::move(threadClass);
    ev->Logger = Logger;
    ev->UpdateNextTime();
    e = ev.get();
    FEvents.push_back(std::move(ev));
  }
  FThread->Wake();
  return e;
}

void TEventsSheduler::DeleteEvent(const std::string& name) {
  std::unique_ptr<TSheduledEvent> gone;
  {
    platform::TLockGuard g(FLock);
    auto it = std::find_if(FEvents.begin(), FEvents.end(), [&](const auto& e) { return SameText(e->Name, name); });
    if (it != FEvents.end()) {
      gone = std::move(*it);
      FEvents.erase(it);
    }
  }
  gone.reset();  // outside the lock: the scheduler thread goes on meanwhile
  FThread->Wake();
}

std::vector<TSheduledEventState> TEventsSheduler::Events() const {
  platform::TLockGuard g(FLock);
  std::vector<TSheduledEventState> r;
  for (const auto& e : FEvents)
    r.push_back({e->Name, e->NextTime, e->LastTime, e->LastFired, e->LastDone(), e->RunningThreads()});
  return r;
}

TEventRef TEventsSheduler::GetNextEvent() {
  platform::TLockGuard g(FLock);
  TEventRef best;
  for (const auto& e : FEvents) {
    if (e->NextTime == 0) continue;
    if (!best.Event || e->NextTime <= best.NextTime) best = {e.get(), e->Id, e->NextTime, nullptr};
  }
  return best;
}

void TEventsSheduler::fireEvent(const TEventRef& ref) {
  {
    platform::TLockGuard g(FLock);
    auto it = std::find_if(FEvents.begin(), FEvents.end(),
                           [&](const auto& e) { return e.get() == ref.Event && e->Id == ref.Id; });
    if (it != FEvents.end()) {
      if (OnEventFired) OnEventFired(this, it->get());
      (*it)->Start();
      return;
    }
  }
  AssertionFailed("TEventsSheduler.fireEvent: event not found", kModule, __LINE__);
}

void TEventsSheduler::CollectEventBased(std::vector<TEventRef>& list) {
  platform::TLockGuard g(FLock);
  for (const auto& e : FEvents)
    if (auto* p = dynamic_cast<TEvtBasedPeriod*>(e->Period.get()))
      list.push_back({e.get(), e->Id, e->NextTime, p->Event});
}

// ---- named schedulers -------------------------------------------------------------------

namespace {
platform::TMutex gShedulersLock;
std::vector<std::pair<std::string, std::unique_ptr<TEventsSheduler>>>& Shedulers() REQUIRES(gShedulersLock) {
  static auto* list PT_GUARDED_BY(gShedulersLock) = new std::vector<std::pair<std::string, std::unique_ptr<TEventsSheduler>>>;
  return *list;
}
}  // namespace

TEventsSheduler* TEventsSheduler::GetSheduler(const std::string& name) {
  platform::TLockGuard g(gShedulersLock);
  for (auto& [n, s] : Shedulers())
    if (SameText(n, name)) return s.get();
  Shedulers().emplace_back(name, std::make_unique<TEventsSheduler>());
  return Shedulers().back().second.get();
}

void TEventsSheduler::FreeShedulers() {
  std::vector<std::pair<std::string, std::unique_ptr<TEventsSheduler>>> list;
  {
    platform::TLockGuard g(gShedulersLock);
    list.swap(Shedulers());
  }
  while (!list.empty()) list.pop_back();
}

}  // namespace qv
