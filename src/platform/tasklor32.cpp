#include "platform/tasklor32.h"
#include "platform/tasklor32idle.h"

#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/mutex.h"
#include "platform/sysobj.h"

namespace qv::tasklor32 {

namespace {

using platform::Clock;
using platform::kNever;

// Signal code that a task waits for while a synchronised procedure it queued runs.
constexpr int32_t kSynchroDoneCode = INT32_MIN;
// How many ended tasks the library still knows by handle.
constexpr size_t kEndedKept = 4096;
// Starting an operating-system thread per task costs more than most short
// tasks do (a call entering the task thread from a server's connection is one
// such task each): a task thread whose task has ended parks for a while and
// the next new task takes it. Everything a task owns lives in its TTask, which
// is made afresh per task, so the next task starts as on a fresh thread.
// A new task takes its thread only when its turn comes, so that a task
// ending just before it runs it on its own thread instead: no thread wakes
// to start it, nor for the turn.
constexpr size_t kParkedMax = 8;
constexpr auto kParkedLinger = std::chrono::seconds(10);
// A thread that has just parked stays awake this long before it sleeps, the
// CPU yielded between its looks: calls that come one after the other (the
// requests of a connection) find it awake and start without a wake-up of a
// sleeping thread, the larger part of a hand-over's cost. One parked thread
// spins at a time, and none on a single CPU.
constexpr int64_t kParkSpinNs = 100000;

enum class TWaitMode { kAny, kCodeDrop, kCodeKeep };
struct TParked;

struct TTask {
  TTask() { sem_init(&turn, 0, 0); }
  ~TTask() { sem_destroy(&turn); }
  TTask(const TTask&) = delete;
  TTask& operator=(const TTask&) = delete;
  int32_t handle = 0;
  std::string comment;
  void* data = nullptr;
  bool isMain = false;
  int64_t tid = 0;
  bool started = false;
  // Has held the baton at least once (under the scheduler's lock).
  bool ran = false;
  // Ready only because it stepped aside for the others (under the
  // scheduler's lock): without business of its own it is no reason for
  // another task to step aside.
  bool steppingAside = false;
  // A task started while a thread was parked keeps that thread reserved
  // (taken off the parked list, not woken) until its first turn: the
  // thread then runs it, unless the task that hands over the turn ends
  // and runs it itself, which lets the reserved thread go back.
  TParked* reserved = nullptr;
  std::condition_variable cv;
  // The baton reaches a waiting thread through its own semaphore, posted
  // after the giver let go of the scheduler's lock: woken through a
  // condition variable under that lock, it would first wake and then block
  // on the lock until the giver is asleep, two wake-ups a hand-over.
  // turnWaiting (under the scheduler's lock) tells that the thread sleeps on
  // turn, so that each post meets exactly one wait.
  sem_t turn;
  bool turnWaiting = false;
  // Counts the turns given to the task (GiveTurn), so that a caller of
  // RunTaskHere that waits awake sees its turn without the lock.
  std::atomic<uint32_t> turns{0};
  enum TState { kReady, kRunning, kWaiting, kNoSwitchWait, kIdleWait, kFinished } state = kReady;
  std::deque<TSignalRec> signals;
  TWaitMode waitMode = TWaitMode::kAny;
  int32_t waitCode = 0;
  int64_t deadline = kNever;
  bool terminate = false;
  // Written under the scheduler's lock; atomic so that the task itself may
  // read them without it (IsSwitchDue, asked once an item by long writers).
  // noSwitch is set only by the task itself; switchedIn only while the task
  // does not run (it is handed the baton).
  std::atomic<int> noSwitch{0};
  std::atomic<int64_t> switchedIn{0};
  bool watchWarned = false;
  std::vector<std::vector<uint8_t>> vars;
  TTaskProc proc;
};

// A task thread between two tasks: waits for next or for its linger to end.
struct TParked {
  std::condition_variable cv;
  std::shared_ptr<TTask> next;
  int64_t tid = 0;
  bool reserved = false;  // for a task not yet run: waits without its linger
  bool leave = false;     // let go of a reservation with enough threads parked
  std::chrono::steady_clock::time_point until;
  // Counts the notifications of cv, so that a spinning thread sees them
  // without the lock.
  std::atomic<uint32_t> pokes{0};
  void Poke() {
    pokes.fetch_add(1, std::memory_order_release);
    cv.notify_one();
  }
};

struct TSynchroRec {
  TSynchroArgs args;
  TArgsMethod method;
  void* owner = nullptr;
  bool wait = false;
  bool done = false;
  std::exception_ptr error;
  int32_t waitingTask = -1;
  std::condition_variable cv;
};

struct TSched {
  platform::TMutex mx;
  std::condition_variable idleCv;
  std::map<int32_t, std::shared_ptr<TTask>> tasks GUARDED_BY(mx);  // live tasks, the main task included
  std::deque<TTaskInfo> ended GUARDED_BY(mx);
  TTask* current GUARDED_BY(mx) = nullptr;
  std::deque<TTask*> ready GUARDED_BY(mx);
  // Set once under mx before g_inited tells it is there; read freely after.
  std::shared_ptr<TTask> main;
  int32_t nextHandle GUARDED_BY(mx) = 1;
  platform::THandle signalExists = platform::CreateEvent(true, false);
  bool signalExistsSet GUARDED_BY(mx) = false;
  // What the main task's idle wait sleeps on: set while the main task has
  // business of its own (synchronised procedures, its signals). Ready tasks
  // do not set it: while the main task idles they get the turn without it.
  platform::THandle mainWake = platform::CreateEvent(true, false);
  bool mainWakeSet GUARDED_BY(mx) = false;
  std::deque<std::shared_ptr<TSynchroRec>> synchro GUARDED_BY(mx);
  std::vector<int32_t> varSizes GUARDED_BY(mx);
  TLogProc log GUARDED_BY(mx);
  int logCalls GUARDED_BY(mx) = 0;  // log procedure calls running, on any thread
  std::condition_variable logIdle;
  int32_t watchdogMs GUARDED_BY(mx) = 0;
  bool watchdogStarted GUARDED_BY(mx) = false;
  std::condition_variable watchCv;
  std::deque<TParked*> parked GUARDED_BY(mx);  // most recently parked last
  // While the main task sleeps in its idle wait: the process clock's time
  // by which that sleep ends at the latest (kNever: not known).
  int64_t mainIdleUntil GUARDED_BY(mx) = kNever;
  // What AddTaskThreadReset registered; replaced whole on a change, so that
  // a task takes it without copying every procedure.
  struct TThreadStateHooks {
    std::function<void()> reset;
    TThreadStateSave save;
  };
  std::shared_ptr<const std::vector<TThreadStateHooks>> threadStates GUARDED_BY(mx) =
      std::make_shared<const std::vector<TThreadStateHooks>>();
  // Set when a task that ran on a thread that is no task thread (RunTaskHere)
  // has ended while time-outs were pending that the main task's idle sleep
  // would pass: its thread goes back to its caller and cannot keep them, so
  // the main task wakes for them.
  bool mainTimeOuts GUARDED_BY(mx) = false;
};

// Never destroyed: task threads may outlive the static objects.
TSched& S() {
  static TSched* s = new TSched;
  return *s;
}

std::atomic<bool> g_inited{false};
std::atomic<bool> g_initFinal{false};
thread_local TTask* t_self = nullptr;
thread_local std::vector<std::vector<uint8_t>> t_foreignVars;

// The calling thread's id, kept once read: every call made a task on the
// caller's thread (RunTaskHere) asks for it, and the system call costs
// more than the rest of the bookkeeping. The thread that forks is a new
// thread in the child: its kept id is forgotten there.
thread_local int64_t t_tid = 0;

void ForgetThreadIdInChild() { t_tid = 0; }

int64_t Gettid() {
  if (t_tid != 0) return t_tid;
  static const bool registered = pthread_atfork(nullptr, nullptr, &ForgetThreadIdInChild) == 0;
  const auto tid = static_cast<int64_t>(syscall(SYS_gettid));
  if (registered) t_tid = tid;
  return tid;
}

// The process's main thread is the task thread: it is the main task (handle 0)
// and holds the baton while it is not waiting.
void EnsureInit() {
  static thread_local bool t_bound = false;
  if (!g_inited.load(std::memory_order_acquire)) {
    TSched& s = S();
    platform::TLockGuard g(s.mx);
    if (!s.main) {
      auto m = std::make_shared<TTask>();
      m->handle = 0;
      m->comment = "Main task";
      m->isMain = true;
      m->tid = getpid();
      m->started = true;
      m->state = TTask::kRunning;
      m->switchedIn = Clock().NowMs();
      s.main = m;
      s.tasks[0] = m;
      s.current = m.get();
      g_inited.store(true, std::memory_order_release);
    }
  }
  if (!t_bound) {
    t_bound = true;
    if (Gettid() == getpid()) t_self = S().main.get();
  }
}

// Calls of a log procedure are counted, so that SetLogProc can wait until the
// old procedure runs on no other thread: once it returns, the old procedure is
// never called again and its owner may free what it captured.
thread_local int t_logDepth = 0;

void Log(int32_t code, const std::string& line) {
  TSched& s = S();
  TLogProc proc;
  {
    platform::TLockGuard g(s.mx);
    proc = s.log;
    if (proc) ++s.logCalls;
  }
  if (!proc) {
    std::cerr << line << std::endl;
    return;
  }
  struct TCallEnd {
    TSched& s;
    TLogProc& proc;
    ~TCallEnd() {
      proc = nullptr;  // the copy goes before the call counts as ended
      --t_logDepth;
      platform::TLockGuard g(s.mx);
      --s.logCalls;
      s.logIdle.notify_all();
    }
  } end{s, proc};
  ++t_logDepth;
  proc(code, line);
}

void UpdateSignalExists(TSched& s) REQUIRES(s.mx) {
  const bool mainBusiness = !s.synchro.empty() || (s.main && !s.main->signals.empty()) || s.mainTimeOuts;
  if (mainBusiness != s.mainWakeSet) {
    s.mainWakeSet = mainBusiness;
    if (mainBusiness)
      platform::SetEvent(s.mainWake);
    else
      platform::ResetEvent(s.mainWake);
  }
  bool want = !s.ready.empty() || mainBusiness;
  if (want == s.signalExistsSet) return;
  s.signalExistsSet = want;
  if (want)
    platform::SetEvent(s.signalExists);
  else
    platform::ResetEvent(s.signalExists);
}

// The next handle no live task holds, from 1 up to the largest and round
// again.
int32_t NewTaskHandle(TSched& s) REQUIRES(s.mx) {
  int32_t h = s.nextHandle;
  while (s.tasks.count(h)) h = h == INT32_MAX ? 1 : h + 1;
  s.nextHandle = h == INT32_MAX ? 1 : h + 1;
  return h;
}

void MakeReady(TSched& s, TTask* t) REQUIRES(s.mx) {
  t->state = TTask::kReady;
  s.ready.push_back(t);
}

// Gives t the baton (t's thread still has to be woken).
void GiveTurn(TSched& s, TTask* t) REQUIRES(s.mx) {
  t->state = TTask::kRunning;
  t->ran = true;
  t->switchedIn = Clock().NowMs();
  t->watchWarned = false;
  s.current = t;
  t->turns.fetch_add(1, std::memory_order_release);
}

// The thread of t, given the baton, to be posted once the lock is let go:
// t itself when it sleeps on its semaphore, else nobody (it finds the baton
// on its own: it has not yet gone to sleep, or keeps the time-outs and is
// woken through idleCv).
std::shared_ptr<TTask> FindLive(TSched& s, int32_t task) REQUIRES(s.mx);

TTask* ToPost(TSched& s, TTask* t) REQUIRES(s.mx) {
  if (TParked* p = std::exchange(t->reserved, nullptr)) {
    // Its first turn: the reserved thread runs it (and finds the baton its own).
    p->reserved = false;
    p->next = FindLive(s, t->handle);
    p->Poke();
    return nullptr;
  }
  if (!t->turnWaiting) {
    s.idleCv.notify_all();
    return nullptr;
  }
  t->turnWaiting = false;
  return t;
}

// A task that ends runs the next one on its own thread: the thread reserved
// for it goes back to the parked ones.
void ReturnReservedThread(TSched& s, TParked* p) REQUIRES(s.mx) {
  p->reserved = false;
  if (s.parked.size() >= kParkedMax) {
    p->leave = true;
    p->Poke();
    return;
  }
  s.parked.push_back(p);
  // Its linger ran out while it was reserved: it leaves now.
  if (std::chrono::steady_clock::now() >= p->until) p->Poke();
}

// Lets the thread of t (from ToPost) run; without the lock held. t cannot
// end meanwhile: its thread sleeps until this post.
void Post(TTask* t) {
  if (t) sem_post(&t->turn);
}

// With lk held: sleeps until self holds the baton.
void AwaitTurn(std::unique_lock<std::mutex>& lk, TTask* self) {
  TSched& s = S();
  s.mx.AssertHeld();  // lk holds it
  while (s.current != self) {
    self->turnWaiting = true;
    lk.unlock();
    while (sem_wait(&self->turn) != 0 && errno == EINTR) {
    }
    lk.lock();
  }
}

// When no thread holds the baton (every task waits, the main task idles),
// whoever makes a task ready hands it the baton at once: waking a thread that
// keeps the time-outs only for it to wake the task would be one hop more.
// The result goes to Post once the lock is let go.
[[nodiscard]] TTask* KickIfIdle(TSched& s) REQUIRES(s.mx) {
  if (s.current || s.ready.empty()) return nullptr;
  TTask* next = s.ready.front();
  s.ready.pop_front();
  GiveTurn(s, next);
  UpdateSignalExists(s);
  s.idleCv.notify_all();  // a thread keeping the time-outs stops keeping them
  return ToPost(s, next);
}

bool Matches(TWaitMode mode, int32_t code, const TSignalRec& sig) {
  return mode == TWaitMode::kAny || sig.Code == code;
}

bool HasMatch(const TTask* t, TWaitMode mode, int32_t code) {
  for (const auto& sig : t->signals)
    if (Matches(mode, code, sig)) return true;
  return false;
}

bool TakeMatch(TTask* t, TWaitMode mode, int32_t code, TSignalRec& rec) {
  for (auto it = t->signals.begin(); it != t->signals.end(); ++it) {
    if (!Matches(mode, code, *it)) continue;
    rec = *it;
    rec.Status = kSignalStatusTaken;
    if (mode == TWaitMode::kCodeDrop)
      t->signals.erase(t->signals.begin(), it + 1);
    else
      t->signals.erase(it);
    return true;
  }
  return false;
}

// Wakes t when what it waits for is there.
void Wake(TSched& s, TTask* t) REQUIRES(s.mx) {
  if (t->state == TTask::kWaiting && (t->terminate || HasMatch(t, t->waitMode, t->waitCode)))
    MakeReady(s, t);
  else if (t->state == TTask::kNoSwitchWait)
    t->cv.notify_all();
}

void ExpireTimers(TSched& s) REQUIRES(s.mx) {
  int64_t now = Clock().NowMs();
  std::vector<TTask*> due;
  for (auto& [h, t] : s.tasks)
    if (t->state == TTask::kWaiting && t->deadline <= now) due.push_back(t.get());
  std::sort(due.begin(), due.end(), [](TTask* a, TTask* b) { return a->deadline < b->deadline; });
  for (TTask* t : due) MakeReady(s, t);
}

int64_t NearestDeadline(TSched& s) REQUIRES(s.mx) {
  int64_t d = kNever;
  for (auto& [h, t] : s.tasks)
    if (t->state == TTask::kWaiting) d = std::min(d, t->deadline);
  return d;
}

// Hands the baton on. self has already put itself into the ready queue, into
// a wait, or has finished. Returns when self holds the baton again (at once
// for a finished task, once it has handed the baton over). While no task is
// ready the thread of self keeps the time-outs: it sleeps until the next one
// or until a signal arrives from another thread.
// A finished self whose turn goes to a task that has not yet run takes that
// task into adopt (when given) and runs it next on its own thread.
void Dispatch(std::unique_lock<std::mutex>& lk, TTask* self, std::shared_ptr<TTask>* adopt = nullptr) {
  TSched& s = S();
  s.mx.AssertHeld();  // lk holds it
  for (;;) {
    // While this thread kept the time-outs, another may have handed the
    // baton on (KickIfIdle, the main task back from its idle wait).
    if (s.current == self && self->state == TTask::kRunning) return;
    if (s.current && s.current != self) {
      if (self->state == TTask::kFinished) return;
      AwaitTurn(lk, self);
      return;
    }
    ExpireTimers(s);
    if (!s.ready.empty()) {
      TTask* next = s.ready.front();
      s.ready.pop_front();
      GiveTurn(s, next);
      UpdateSignalExists(s);
      if (next == self) return;
      const bool finished = self->state == TTask::kFinished;
      if (finished && adopt && next->reserved) {
        ReturnReservedThread(s, std::exchange(next->reserved, nullptr));
        *adopt = FindLive(s, next->handle);
        return;
      }
      TTask* post = ToPost(s, next);
      // Marked before the lock goes, so that a baton handed straight back
      // finds this thread's semaphore to post.
      if (!finished) self->turnWaiting = true;
      lk.unlock();
      Post(post);
      if (!finished)
        while (sem_wait(&self->turn) != 0 && errno == EINTR) {
        }
      lk.lock();
      if (!finished) AwaitTurn(lk, self);
      return;
    }
    s.current = nullptr;
    UpdateSignalExists(s);
    // An ended task has nothing to wait for: it keeps the time-outs only
    // while there are any and the main task's idle sleep does not end by
    // the first of them anyway (the main task runs what is due when it is
    // back); a task made ready later gets the baton from whoever readies it.
    if (self->state == TTask::kFinished) {
      const int64_t due = NearestDeadline(s);
      if (due == kNever) return;
      if (s.main && s.main->state == TTask::kIdleWait && s.mainIdleUntil <= due) return;
    }
    Clock().WaitUntil(lk, s.idleCv, NearestDeadline(s));
  }
}

[[noreturn]] void ThrowTerminate(std::unique_lock<std::mutex>& lk) {
  lk.unlock();
  throw tTaskTerminate();
}

bool DoWait(TWaitMode mode, int32_t code, TSignalRec& rec, int32_t timeoutMs) {
  EnsureInit();
  TTask* self = t_self;
  if (!self) {
    rec.Status = kSignalStatusNoTask;
    return false;
  }
  if (platform::kCheckOSLocksAtSwitch) platform::CheckNoOSLockHeld("of a signal wait");
  TSched& s = S();
  std::unique_lock<std::mutex> lk(s.mx.native());
  s.mx.AssertHeld();
  if (self->terminate) ThrowTerminate(lk);
  int64_t deadline = timeoutMs < 0 ? kNever : Clock().NowMs() + timeoutMs;
  bool first = true;
  for (;;) {
    bool has = HasMatch(self, mode, code);
    if (self->noSwitch > 0) {
      // No other task may run: wait with the baton held.
      while (!HasMatch(self, mode, code) && !self->terminate && Clock().NowMs() < deadline) {
        self->state = TTask::kNoSwitchWait;
        Clock().WaitUntil(lk, self->cv, deadline);
      }
      self->state = TTask::kRunning;
    } else if (first && (has || timeoutMs == 0)) {
      // Even a wait that needs no waiting lets the others run once.
      MakeReady(s, self);
      Dispatch(lk, self);
    } else if (!has) {
      self->state = TTask::kWaiting;
      self->waitMode = mode;
      self->waitCode = code;
      self->deadline = deadline;
      Dispatch(lk, self);
      self->deadline = kNever;
    }
    first = false;
    if (self->terminate) ThrowTerminate(lk);
    if (TakeMatch(self, mode, code, rec)) {
      UpdateSignalExists(s);
      return true;
    }
    if (timeoutMs == 0 || Clock().NowMs() >= deadline) {
      rec.Status = kSignalStatusTimeOut;
      return false;
    }
  }
}

void RememberEnded(TSched& s, const TTask& t) REQUIRES(s.mx) {
  TTaskInfo info;
  info.Handle = t.handle;
  info.Exists = false;
  info.Comment = t.comment;
  info.Data = t.data;
  info.ThreadId = t.tid;
  s.ended.push_back(std::move(info));
  if (s.ended.size() > kEndedKept) s.ended.pop_front();
}

// Runs t on this thread; the task it ran to take the turn next, if any.
std::shared_ptr<TTask> RunTask(std::shared_ptr<TTask> t) {
  TSched& s = S();
  t_self = t.get();
  std::shared_ptr<const std::vector<TSched::TThreadStateHooks>> states;
  {
    std::unique_lock<std::mutex> lk(s.mx.native());
    s.mx.AssertHeld();
    t->tid = Gettid();
    t->started = true;
    t->cv.notify_all();
    AwaitTurn(lk, t.get());
    states = s.threadStates;
  }
  try {
    for (const auto& state : *states) state.reset();
    t->proc(t->data);  // even when ended before it ran: its first switch point ends it
  } catch (const tTaskTerminate&) {
  } catch (const std::exception& e) {
    Log(147, "Task \"" + t->comment + "\" ended by an exception: " + e.what());
  } catch (...) {  // catch-all: task lib
    Log(147, "Task \"" + t->comment + "\" ended by an unknown exception");
  }
  std::unique_lock<std::mutex> lk(s.mx.native());
  s.mx.AssertHeld();
  t->state = TTask::kFinished;
  t->proc = nullptr;
  s.tasks.erase(t->handle);
  RememberEnded(s, *t);
  s.idleCv.notify_all();
  std::shared_ptr<TTask> next;
  Dispatch(lk, t.get(), &next);
  t_self = nullptr;
  return next;
}

// Just parked (lk held on entry and on return): stays awake a while for the
// next task, see kParkSpinNs.
void SpinParked(std::unique_lock<std::mutex>& lk, TParked& self) {
  static std::atomic<int> spinning{0};
  static const bool several = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) > 1 : std::thread::hardware_concurrency() > 1;
  }();
  if (!several || spinning.fetch_add(1, std::memory_order_relaxed) > 0) {
    spinning.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  const uint32_t seen = self.pokes.load(std::memory_order_acquire);
  lk.unlock();
  const int64_t from = platform::RealNowNs();
  while (self.pokes.load(std::memory_order_acquire) == seen && platform::RealNowNs() - from < kParkSpinNs)
    sched_yield();
  spinning.fetch_sub(1, std::memory_order_relaxed);
  lk.lock();
}

// A task thread: runs its first task, then parks and runs the tasks that
// NewTask hands it, until it has lingered unused or enough threads are parked.
void TaskThread(std::shared_ptr<TTask> first) {
  TSched& s = S();
  TParked self;
  self.tid = Gettid();
  std::shared_ptr<TTask> t = std::move(first);
  for (;;) {
    std::shared_ptr<TTask> next = RunTask(std::move(t));
    platform::AbandonOwnedMutexes();
    if (next) {
      t = std::move(next);  // it holds the turn already
      continue;
    }
    std::unique_lock<std::mutex> lk(s.mx.native());
    s.mx.AssertHeld();
    if (s.parked.size() >= kParkedMax) return;
    s.parked.push_back(&self);
    self.until = std::chrono::steady_clock::now() + kParkedLinger;
    SpinParked(lk, self);
    for (;;) {
      if (self.next || self.leave) break;
      if (self.reserved) {
        self.cv.wait(lk);
        continue;
      }
      if (self.cv.wait_until(lk, self.until) == std::cv_status::timeout && !self.next && !self.reserved) {
        // Still parked: only a reservation takes a thread off the list.
        s.parked.erase(std::find(s.parked.begin(), s.parked.end(), &self));
        return;
      }
    }
    if (!self.next) return;  // let go with enough threads parked (off the list)
    t = std::move(self.next);  // its reservation took it off the parked list
  }
}

std::shared_ptr<TTask> FindLive(TSched& s, int32_t task) REQUIRES(s.mx) {
  auto it = s.tasks.find(task);
  return it == s.tasks.end() ? nullptr : it->second;
}

// Stack capture of another thread through a signal.
// One capture at a time (mx). The thread asked for names itself in target;
// its handler claims the buffer by swapping target to kClaimed, so a handler
// that comes late for a capture that already gave up (the signal can be held
// back) leaves the buffer and the semaphore alone instead of writing into the
// next capture.
struct TStackCapture {
  static constexpr int64_t kNone = 0;
  static constexpr int64_t kClaimed = -1;
  platform::TMutex mx;
  void* frames[64];
  std::atomic<int> count{0};
  std::atomic<int64_t> target{kNone};
  sem_t done;
  bool installed GUARDED_BY(mx) = false;
};
TStackCapture& Capture() {
  static TStackCapture* c = new TStackCapture;
  return *c;
}
const int kStackSignal = SIGRTMIN + 4;

void OnStackSignal(int) {
  int savedErrno = errno;
  TStackCapture& c = Capture();
  int64_t self = static_cast<int64_t>(syscall(SYS_gettid));
  if (c.target.compare_exchange_strong(self, TStackCapture::kClaimed, std::memory_order_acq_rel)) {
    c.count.store(backtrace(c.frames, 64), std::memory_order_release);
    sem_post(&c.done);
  }
  errno = savedErrno;
}

std::vector<std::string> Symbolise(void* const* frames, int n) {
  std::vector<std::string> out;
  char** names = backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) out.push_back(names ? names[i] : "?");
  free(names);
  return out;
}

std::vector<std::string> StackOf(int64_t tid) {
  if (tid == Gettid()) {
    void* frames[64];
    int n = backtrace(frames, 64);
    return Symbolise(frames, n);
  }
  TStackCapture& c = Capture();
  platform::TLockGuard g(c.mx);
  if (!c.installed) {
    void* warm[2];
    backtrace(warm, 2);  // loads the unwinder outside the signal handler
    sem_init(&c.done, 0, 0);
    struct sigaction sa {};
    sa.sa_handler = OnStackSignal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(kStackSignal, &sa, nullptr);
    c.installed = true;
  }
  while (sem_trywait(&c.done) == 0) {
  }
  c.count = 0;
  c.target.store(tid, std::memory_order_release);
  if (syscall(SYS_tgkill, getpid(), tid, kStackSignal) != 0) {
    c.target.store(TStackCapture::kNone, std::memory_order_release);
    return {};
  }
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  ts.tv_nsec += 500 * 1000000L;
  ts.tv_sec += ts.tv_nsec / 1000000000L;
  ts.tv_nsec %= 1000000000L;
  while (sem_timedwait(&c.done, &ts) != 0) {
    if (errno == EINTR) continue;
    int64_t expected = tid;
    if (c.target.compare_exchange_strong(expected, TStackCapture::kNone, std::memory_order_acq_rel))
      return {"(stack not captured)"};
    // The handler claimed the buffer just now: it is writing and will post.
    while (sem_wait(&c.done) != 0) {
    }
    break;
  }
  c.target.store(TStackCapture::kNone, std::memory_order_release);
  return Symbolise(c.frames, c.count.load(std::memory_order_acquire));
}

const char* StateName(TTask::TState st) {
  switch (st) {
    case TTask::kReady: return "ready";
    case TTask::kRunning: return "running";
    case TTask::kWaiting: return "waiting";
    case TTask::kNoSwitchWait: return "waiting in no-switch mode";
    case TTask::kIdleWait: return "idle";
    case TTask::kFinished: return "finished";
  }
  return "?";
}

void WatchdogLoop() {
  TSched& s = S();
  std::unique_lock<std::mutex> lk(s.mx.native());
  s.mx.AssertHeld();
  for (;;) {
    int32_t ms = s.watchdogMs;
    int64_t period = ms > 0 ? std::clamp<int64_t>(ms / 4, 10, 1000) : 1000;
    Clock().WaitUntil(lk, s.watchCv, Clock().NowMs() + period);
    ms = s.watchdogMs;
    TTask* cur = s.current;
    if (ms <= 0 || !cur || cur->isMain || cur->watchWarned) continue;
    int64_t held = Clock().NowMs() - cur->switchedIn;
    if (held < ms) continue;
    cur->watchWarned = true;
    std::string line = "Watchdog: task \"" + cur->comment + "\"(" + std::to_string(cur->handle) +
                       ") keeps the processor for " + std::to_string(held) + " ms";
    lk.unlock();
    Log(0, line);
    PrintAllStacks();
    lk.lock();
  }
}

}  // namespace

int32_t TasksVersion() { return kTasksVersion; }

int32_t NewTask(TTaskProc proc, int32_t stackSize, bool flag, const std::string& comment, void* data,
                intptr_t param) {
  EnsureInit();
  TSched& s = S();
  auto t = std::make_shared<TTask>();
  t->comment = comment.substr(0, 255);
  t->data = data;
  t->proc = std::move(proc);
  std::unique_lock<std::mutex> lk(s.mx.native());
  s.mx.AssertHeld();
  t->handle = NewTaskHandle(s);
  if (!s.parked.empty()) {
    // The most recently parked thread: its stack is the likeliest still in
    // cache. It stays asleep until the task's turn (ToPost).
    TParked* p = s.parked.back();
    s.parked.pop_back();
    p->reserved = true;
    t->tid = p->tid;
    t->reserved = p;
  } else {
    try {
      std::thread(TaskThread, t).detach();
    } catch (...) {  // catch-all: task lib
      return -1;
    }
  }
  s.tasks[t->handle] = t;
  MakeReady(s, t.get());
  // A parked thread's id is known; a new thread's once it has started.
  while (!t->started && t->tid == 0) t->cv.wait(lk);
  UpdateSignalExists(s);
  TTask* post = KickIfIdle(s);
  s.idleCv.notify_all();
  lk.unlock();
  Post(post);
  return t->handle;
}

namespace {

// While another caller's task holds the baton, a caller of RunTaskHere first
// waits for its turn awake, for at most kTurnSpinNs, the CPU yielded between
// its looks: the turn then passes without the wake-up of a sleeping thread,
// during which nobody would hold the baton. One caller waits so at a time,
// none with fewer than three CPUs, where the spinning would take the CPU
// from the task that holds the baton. Turns pass in order, so only the
// caller next in line gains by waiting awake; a second one spends the CPU
// the other connections' receiving and TLS need (eight HTTPS connections
// on six CPUs answer about a tenth fewer XML requests with two).
constexpr int64_t kTurnSpinNs = 200000;

void SpinForTurn(std::unique_lock<std::mutex>& lk, TTask* self) {
  static std::atomic<int> spinning{0};
  static const int maxSpinners = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set)
                                                                  : static_cast<int>(std::thread::hardware_concurrency());
    return cpus < 3 ? 0 : 1;
  }();
  if (spinning.fetch_add(1, std::memory_order_relaxed) >= maxSpinners) {
    spinning.fetch_sub(1, std::memory_order_relaxed);
    return;
  }
  const uint32_t seen = self->turns.load(std::memory_order_acquire);
  lk.unlock();
  const int64_t from = platform::RealNowNs();
  while (self->turns.load(std::memory_order_acquire) == seen && platform::RealNowNs() - from < kTurnSpinNs)
    sched_yield();
  spinning.fetch_sub(1, std::memory_order_relaxed);
  lk.lock();
}

// The turn of a task of RunTaskHere (lk held on entry and on return): false
// when stopped said yes first, the task then taken out of the queue.
bool AwaitTurnOrStop(std::unique_lock<std::mutex>& lk, TTask* self, const std::function<bool()>& stopped) {
  TSched& s = S();
  s.mx.AssertHeld();  // lk holds it
  constexpr int64_t kStopLookNs = 100'000'000;
  if (s.current != self) SpinForTurn(lk, self);
  while (s.current != self) {
    self->turnWaiting = true;
    lk.unlock();
    bool posted = false;
    if (!stopped) {
      while (sem_wait(&self->turn) != 0 && errno == EINTR) {
      }
      posted = true;
    } else {
      timespec until{};
      clock_gettime(CLOCK_REALTIME, &until);
      const int64_t ns = until.tv_nsec + kStopLookNs;
      until.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
      until.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      int r;
      while ((r = sem_timedwait(&self->turn, &until)) != 0 && errno == EINTR) {
      }
      posted = r == 0;
    }
    const bool stop = !posted && stopped();
    lk.lock();
    if (!stop) continue;
    if (s.current == self) break;  // the turn came meanwhile: it runs after all
    // The turn has not come: the task still waits in the ready queue, and
    // no post is on its way (a post follows only a turn given).
    self->turnWaiting = false;
    s.ready.erase(std::find(s.ready.begin(), s.ready.end(), self));
    self->state = TTask::kFinished;
    s.tasks.erase(self->handle);
    RememberEnded(s, *self);
    UpdateSignalExists(s);
    return false;
  }
  self->turnWaiting = false;
  return true;
}

// The end of a task of RunTaskHere (lk held, the baton with self): hands the
// baton to the next ready task, else lets it go. Its thread returns to its
// caller, so it keeps no time-outs while the main task idles: when that sleep
// would pass the first of them, the main task wakes to keep them.
void HandOnFromForeignThread(std::unique_lock<std::mutex>& lk, TTask* self) {
  TSched& s = S();
  s.mx.AssertHeld();  // lk holds it
  ExpireTimers(s);
  if (s.ready.empty() && s.main && s.main->state == TTask::kIdleWait) {
    s.current = nullptr;
    const int64_t due = NearestDeadline(s);
    if (due != kNever && s.mainIdleUntil > due) s.mainTimeOuts = true;
    UpdateSignalExists(s);
    return;
  }
  // A ready task takes the baton; with none and the main task not idle,
  // this thread keeps the time-outs until someone takes it, as any task's.
  Dispatch(lk, self);
}

}  // namespace

bool RunTaskHere(const TTaskProc& proc, const std::string& comment, void* data,
                 const std::function<bool()>& stopped) {
  EnsureInit();
  if (t_self) throw std::logic_error("RunTaskHere: the caller is a task");
  TSched& s = S();
  auto t = std::make_shared<TTask>();
  t->comment = comment.substr(0, 255);
  t->data = data;
  t->tid = Gettid();
  t->started = true;
  std::shared_ptr<const std::vector<TSched::TThreadStateHooks>> states;
  {
    std::unique_lock<std::mutex> lk(s.mx.native());
    s.mx.AssertHeld();
    t->handle = NewTaskHandle(s);
    s.tasks[t->handle] = t;
    MakeReady(s, t.get());
    UpdateSignalExists(s);
    // The baton free and nobody ahead: this task has it at once.
    TTask* post = KickIfIdle(s);
    s.idleCv.notify_all();
    if (post && post != t.get()) {
      lk.unlock();
      Post(post);
      lk.lock();
    }
    if (!AwaitTurnOrStop(lk, t.get(), stopped)) return false;
    states = s.threadStates;
  }
  // The thread's own state goes aside; the task starts as on a fresh thread.
  std::vector<std::function<void()>> restores;
  restores.reserve(states->size());
  for (const auto& state : *states)
    if (state.save)
      restores.push_back(state.save());
    else
      state.reset();
  t_self = t.get();
  std::exception_ptr failure;
  try {
    proc(data);  // its failure goes to the caller once the baton is on
  } catch (...) {  // catch-all: task lib
    failure = std::current_exception();
  }
  {
    std::unique_lock<std::mutex> lk(s.mx.native());
    s.mx.AssertHeld();
    t->state = TTask::kFinished;
    s.tasks.erase(t->handle);
    RememberEnded(s, *t);
    s.idleCv.notify_all();
    HandOnFromForeignThread(lk, t.get());
  }
  t_self = nullptr;
  for (const auto& state : *states)
    if (!state.save) state.reset();
  for (auto it = restores.rbegin(); it != restores.rend(); ++it) (*it)();
  if (failure) std::rethrow_exception(failure);
  return true;
}

bool SendSignal(int32_t task, int32_t code, intptr_t param1, uint8_t flag, intptr_t param2) {
  EnsureInit();
  TSched& s = S();
  TTask* post = nullptr;
  {
    platform::TLockGuard g(s.mx);
    auto t = FindLive(s, task);
    if (!t) return false;
    TSignalRec sig;
    sig.Code = code;
    sig.Param1 = param1;
    sig.Param2 = param2;
    t->signals.push_back(sig);
    Wake(s, t.get());
    UpdateSignalExists(s);
    post = KickIfIdle(s);
    s.idleCv.notify_all();
  }
  Post(post);
  return true;
}

bool GetSignalWithTimeOut(TSignalRec& rec, int32_t timeoutMs) {
  return DoWait(TWaitMode::kAny, 0, rec, timeoutMs);
}

bool WaitSignal(int32_t code, TSignalRec& rec, int32_t timeoutMs) {
  return DoWait(TWaitMode::kCodeDrop, code, rec, timeoutMs);
}

bool WaitSignalIgnoreOther(int32_t code, TSignalRec& rec, int32_t timeoutMs) {
  return DoWait(TWaitMode::kCodeKeep, code, rec, timeoutMs);
}

void RemoveSignals(int32_t task, int32_t code) {
  EnsureInit();
  TSched& s = S();
  platform::TLockGuard g(s.mx);
  if (auto t = FindLive(s, task)) {
    auto& q = t->signals;
    q.erase(std::remove_if(q.begin(), q.end(), [code](const TSignalRec& r) { return r.Code == code; }),
            q.end());
    UpdateSignalExists(s);
  }
}

void TerminateEx(int32_t task, int32_t flags) {
  EnsureInit();
  TSched& s = S();
  TTask* post = nullptr;
  {
    platform::TLockGuard g(s.mx);
    auto t = FindLive(s, task);
    if (!t || t->isMain) return;
    t->terminate = true;
    Wake(s, t.get());
    UpdateSignalExists(s);
    post = KickIfIdle(s);
    s.idleCv.notify_all();
  }
  Post(post);
}

bool Terminated() {
  EnsureInit();
  platform::TLockGuard g(S().mx);
  return t_self && t_self->terminate;
}

void TerminateAll() {
  EnsureInit();
  TSched& s = S();
  TTask* self = t_self;
  std::unique_lock<std::mutex> lk(s.mx.native());
  s.mx.AssertHeld();
  auto others = [&]() REQUIRES(s.mx) {
    int n = 0;
    for (auto& [h, t] : s.tasks) {
      if (t->isMain || t.get() == self) continue;
      ++n;
      if (!t->terminate) {
        t->terminate = true;
        Wake(s, t.get());
      }
    }
    return n;
  };
  // The tasks end at their switch points; a bound keeps a task that ignores
  // its end from holding the program.
  const int64_t realLimit = platform::RealNowMs() + 10000;
  while (others() > 0 && platform::RealNowMs() < realLimit) {
    UpdateSignalExists(s);
    if (TTask* post = KickIfIdle(s)) {
      lk.unlock();
      Post(post);
      lk.lock();
    }
    s.idleCv.notify_all();
    if (self && self->noSwitch == 0) {
      MakeReady(s, self);
      Dispatch(lk, self);
    } else {
      s.idleCv.wait_for(lk, std::chrono::milliseconds(5));
    }
  }
  if (self && self->terminate) ThrowTerminate(lk);
}

int32_t GetTaskHandle() {
  EnsureInit();
  return t_self ? t_self->handle : -1;
}

int32_t GetTaskCount() {
  EnsureInit();
  platform::TLockGuard g(S().mx);
  return static_cast<int32_t>(S().tasks.size());
}

void AddTaskThreadReset(std::function<void()> reset, TThreadStateSave save) {
  TSched& s = S();
  platform::TLockGuard g(s.mx);
  auto states = std::make_shared<std::vector<TSched::TThreadStateHooks>>(*s.threadStates);
  states->push_back({std::move(reset), std::move(save)});
  s.threadStates = std::move(states);
}

int32_t GetParkedThreadCount() {
  EnsureInit();
  platform::TLockGuard g(S().mx);
  return static_cast<int32_t>(S().parked.size());
}

std::optional<TTaskInfo> GetTaskInfo(int32_t task) {
  EnsureInit();
  TSched& s = S();
  platform::TLockGuard g(s.mx);
  if (auto t = FindLive(s, task)) {
    TTaskInfo info;
    info.Handle = t->handle;
    info.Exists = true;
    info.Comment = t->comment;
    info.Data = t->data;
    info.ThreadId = t->tid;
    return info;
  }
  for (auto it = s.ended.rbegin(); it != s.ended.rend(); ++it)
    if (it->Handle == task) return *it;
  return std::nullopt;
}

int32_t FindTaskByComment(const std::string& comment, int32_t flags) {
  EnsureInit();
  TSched& s = S();
  platform::TLockGuard g(s.mx);
  for (auto& [h, t] : s.tasks)
    if (t->comment == comment) return h;
  return -1;
}

bool IsInTrustedThread() {
  // A task's thread is bound for good; only another needs the look at the start.
  if (t_self) return true;
  EnsureInit();
  return t_self != nullptr;
}

int32_t GetTimeFromSwitch() {
  EnsureInit();
  TSched& s = S();
  platform::TLockGuard g(s.mx);
  TTask* t = s.current;
  if (!t || (t_self && t_self != t)) return 0;
  return static_cast<int32_t>(std::min<int64_t>(INT32_MAX, Clock().NowMs() - t->switchedIn));
}

bool OnlyNewTasksWait() {
  EnsureInit();
  TTask* self = t_self;
  if (!self) return false;
  TSched& s = S();
  platform::TLockGuard g(s.mx);
  if (s.current != self || self->terminate) return false;
  for (const TTask* t : s.ready) {
    if (!t->ran) continue;
    // Two tasks that step aside at every such point would otherwise hand
    // the baton back and forth, each a wake-up, and the main task, which
    // steps aside for the ready ones whenever it idles, would be one more.
    const bool business = !t->signals.empty() || t->terminate || (t->isMain && (!s.synchro.empty() || s.mainTimeOuts));
    if (!t->steppingAside || business) return false;
  }
  // A task whose time-out has passed is as good as ready: it has begun.
  return NearestDeadline(s) > Clock().NowMs();
}

void SetSteppingAside(bool on) {
  EnsureInit();
  TTask* self = t_self;
  if (!self) return;
  TSched& s = S();
  platform::TLockGuard g(s.mx);
  self->steppingAside = on;
}

int32_t GetSystemSleepTime() {
  EnsureInit();
  TSched& s = S();
  platform::TLockGuard g(s.mx);
  if (!s.ready.empty()) return 0;
  int64_t d = NearestDeadline(s);
  if (d == kNever) return INT32_MAX;
  return static_cast<int32_t>(std::clamp<int64_t>(d - Clock().NowMs(), 0, INT32_MAX));
}

void StopSleeping() {
  EnsureInit();
  S().idleCv.notify_all();
}

platform::THandle GetSignalExistsHandle() {
  EnsureInit();
  return S().signalExists;
}

int MainTaskIdleWait(const std::function<int(const platform::THandle& wake)>& wait, int64_t wakeByMs) {
  EnsureInit();
  TSched& s = S();
  TTask* self = t_self;
  std::unique_lock<std::mutex> lk(s.mx.native());
  s.mx.AssertHeld();
  if (!self || !self->isMain || self->noSwitch > 0 || s.current != self) {
    lk.unlock();
    return wait(s.signalExists);
  }
  self->state = TTask::kIdleWait;
  s.mainIdleUntil = wakeByMs;
  s.current = nullptr;
  UpdateSignalExists(s);
  TTask* post = KickIfIdle(s);
  lk.unlock();
  Post(post);
  // Back from the wait (also when it fails) the main task takes its turn
  // again: at once when no task holds the baton, else behind the ready ones.
  struct TBack {
    TSched& s;
    TTask* self;
    std::unique_lock<std::mutex>& lk;
    ~TBack() {
      lk.lock();
      s.mx.AssertHeld();
      s.mainIdleUntil = kNever;
      s.mainTimeOuts = false;  // it keeps them from here on
      if (!s.current) {
        GiveTurn(s, self);
      } else {
        MakeReady(s, self);
        AwaitTurn(lk, self);
      }
      UpdateSignalExists(s);
      s.idleCv.notify_all();  // a thread keeping the time-outs hands them over
    }
  } back{s, self, lk};
  return wait(s.mainWake);
}

void SetNoSwitchMode(bool on) {
  EnsureInit();
  if (!t_self) return;
  // A plain switch, not a depth: every caller keeps the mode it found and
  // puts it back, so a nested guard restoring "on" must not count it twice.
  platform::TLockGuard g(S().mx);
  t_self->noSwitch = on ? 1 : 0;
}

bool GetNoSwitchMode() {
  EnsureInit();
  if (!t_self) return false;
  // Only the task itself sets it.
  return t_self->noSwitch.load(std::memory_order_relaxed) > 0;
}

bool IsSwitchDue(int32_t thresholdMs) {
  // Asked once an item by long writers: a thread already bound to its task
  // needs no look at the library's start.
  TTask* self = t_self;
  if (!self) {
    EnsureInit();
    self = t_self;
  }
  // A task that runs holds the baton: its switch-in time stays until it
  // hands the baton on, and only it changes its no-switch mode.
  if (!self || self->noSwitch.load(std::memory_order_relaxed) > 0) return false;
  // The coarse clock is never ahead: the turn ends at most a timer tick late.
  return Clock().CoarseNowMs() - self->switchedIn.load(std::memory_order_relaxed) >= thresholdMs;
}

int32_t CreateThreadVar(int32_t size) {
  EnsureInit();
  platform::TLockGuard g(S().mx);
  S().varSizes.push_back(std::max(0, size));
  return static_cast<int32_t>(S().varSizes.size() - 1);
}

namespace {
std::vector<uint8_t>* VarSlot(int32_t index) {
  TSched& s = S();
  platform::TLockGuard g(s.mx);
  if (index < 0 || index >= static_cast<int32_t>(s.varSizes.size())) return nullptr;
  auto& vars = t_self ? t_self->vars : t_foreignVars;
  if (vars.size() <= static_cast<size_t>(index)) vars.resize(index + 1);
  auto& slot = vars[index];
  if (slot.size() != static_cast<size_t>(s.varSizes[index])) slot.assign(s.varSizes[index], 0);
  return &slot;
}
}  // namespace

void SetThreadVar(int32_t index, const void* value) {
  EnsureInit();
  if (auto* slot = VarSlot(index); slot && !slot->empty()) std::memcpy(slot->data(), value, slot->size());
}

void GetThreadVar(int32_t index, void* buffer) {
  EnsureInit();
  if (auto* slot = VarSlot(index); slot && !slot->empty()) std::memcpy(buffer, slot->data(), slot->size());
}

int32_t RunSynchroProc(const TSynchroArgs& args, bool wait, TArgsMethod method, void* owner,
                       int32_t flags) {
  EnsureInit();
  TSched& s = S();
  auto rec = std::make_shared<TSynchroRec>();
  rec->args = args;
  rec->method = std::move(method);
  rec->owner = owner;
  rec->wait = wait;
  std::unique_lock<std::mutex> lk(s.mx.native());
  s.mx.AssertHeld();
  TTask* self = t_self;
  if (wait && self && !self->isMain) rec->waitingTask = self->handle;
  s.synchro.push_back(rec);
  UpdateSignalExists(s);
  s.idleCv.notify_all();
  if (!wait) return 1;
  if (self && self->isMain) {
    lk.unlock();
    ExecuteSynchroProcs();
    lk.lock();
  } else if (self) {
    while (!rec->done) {
      lk.unlock();
      TSignalRec r;
      WaitSignalIgnoreOther(kSynchroDoneCode, r, -1);
      lk.lock();
    }
  } else {
    while (!rec->done) rec->cv.wait(lk);
  }
  if (rec->error) {
    auto e = rec->error;
    lk.unlock();
    std::rethrow_exception(e);
  }
  return 1;
}

void ExecuteSynchroProcs() {
  EnsureInit();
  if (!t_self) return;
  TSched& s = S();
  for (;;) {
    std::shared_ptr<TSynchroRec> rec;
    {
      platform::TLockGuard g(s.mx);
      if (s.synchro.empty()) return;
      rec = s.synchro.front();
      s.synchro.pop_front();
      UpdateSignalExists(s);
    }
    std::exception_ptr error;
    try {
      rec->method(rec->args);
    } catch (...) {  // catch-all: task lib
      error = std::current_exception();
    }
    {
      platform::TLockGuard g(s.mx);
      rec->error = error;
      rec->done = true;
      rec->cv.notify_all();
    }
    if (rec->waitingTask >= 0) SendSignal(rec->waitingTask, kSynchroDoneCode, 0, 0, 0);
    if (error && IsTaskTerminate(error)) std::rethrow_exception(error);
    if (error && !rec->wait) {
      std::string what = "unknown exception";
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {  // catch-all: task lib
      }
      Log(147, "Error running synchro proc: " + what);
    }
  }
}

void ObjectDestroied(void* object) {
  EnsureInit();
  if (!object) return;
  TSched& s = S();
  platform::TLockGuard g(s.mx);
  auto& q = s.synchro;
  q.erase(std::remove_if(q.begin(), q.end(),
                         [object](const std::shared_ptr<TSynchroRec>& r) { return !r->wait && r->owner == object; }),
          q.end());
  UpdateSignalExists(s);
}

bool IsInitializeFinalize() { return g_initFinal.load(); }
void SetInitializeFinalize(bool on) { g_initFinal.store(on); }

void SetWatchdogTimeout(int32_t ms) {
  EnsureInit();
  TSched& s = S();
  platform::TLockGuard g(s.mx);
  s.watchdogMs = ms;
  if (ms > 0 && !s.watchdogStarted) {
    s.watchdogStarted = true;
    std::thread(WatchdogLoop).detach();
  }
  s.watchCv.notify_all();
}

void PrintAllStacks() {
  EnsureInit();
  struct TRow {
    int32_t handle;
    std::string comment;
    int64_t tid;
    TTask::TState state;
    int32_t waitCode;
    bool waitAny;
    size_t pending;
  };
  std::vector<TRow> rows;
  {
    platform::TLockGuard g(S().mx);
    for (auto& [h, t] : S().tasks)
      rows.push_back({h, t->comment, t->tid, t->state, t->waitCode, t->waitMode == TWaitMode::kAny,
                      t->signals.size()});
  }
  Log(0, "Stacks of " + std::to_string(rows.size()) + " tasks:");
  for (const auto& r : rows) {
    std::string line = "Task \"" + r.comment + "\"(" + std::to_string(r.handle) + ") thread " +
                       std::to_string(r.tid) + ", " + StateName(r.state);
    if (r.state == TTask::kWaiting)
      line += r.waitAny ? " for any signal" : " for signal " + std::to_string(r.waitCode);
    line += ", " + std::to_string(r.pending) + " signals pending";
    Log(0, line);
    for (const auto& f : StackOf(r.tid)) Log(0, "  " + f);
  }
}

void SetLogProc(TLogProc proc) {
  EnsureInit();
  std::unique_lock<std::mutex> g(S().mx.native());
  S().mx.AssertHeld();
  // New calls take the new procedure; wait for the running ones on other
  // threads (those on this thread, a procedure that replaces itself, cannot
  // end while we wait).
  TLogProc old = std::exchange(S().log, std::move(proc));
  S().logIdle.wait(g, []() REQUIRES(S().mx) { return S().logCalls <= t_logDepth; });
  g.unlock();
}

}  // namespace qv::tasklor32
