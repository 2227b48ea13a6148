/*
 * Drives the scheduler and its job threads with real threads but a manual clock, so due times can
 * be checked to the millisecond without waiting for them. An added event gets its due time from
 * its period, the scheduler thread arms a timer for it, Advance lets it expire, and the job thread
 * then started writes into one shared journal. Tests that move the clock first wait until the
 * timer is armed, and they poll the journal because the jobs run on their own. The later fixture
 * starts job threads directly, with no scheduler between.
 */
#include "base/tasks/eventssheduler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <thread>

#include "base/object/assertion.h"
#include "base/object/sysutils.h"
#include "platform/clock.h"

namespace qv {
namespace {

namespace pf = qv::platform;

// Polls a condition for at most ten seconds of real time; the schedules
// themselves run on the manual clock.
template <class P>
bool Eventually(P pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// Times are days held in a double, and 86400000 turns a difference into milliseconds. Half a
// millisecond absorbs rounding, while due times one millisecond apart still count as different.
bool SameMs(double a, double b) { return std::fabs(a - b) * 86400000.0 < 0.5; }
constexpr double kSec = 1.0 / 86400.0;

// What the jobs and loggers saw; lives as long as the process, since job
// threads free themselves after the test may have ended.
struct TJournal {
  std::mutex M;
  std::vector<std::pair<std::string, double>> Fired;  // event, clock time of the job
  std::vector<std::string> Lines;
  bool GateOpen = true;
  std::condition_variable GateCv;
  bool SawTerminated = false;
  int Done = 0;

  void Reset() {
    std::lock_guard g(M);
    Fired.clear();
    Lines.clear();
    GateOpen = true;
    SawTerminated = false;
    Done = 0;
  }
  size_t FiredCount() {
    std::lock_guard g(M);
    return Fired.size();
  }
  bool HasLine(const std::string& line) {
    std::lock_guard g(M);
    return std::find(Lines.begin(), Lines.end(), line) != Lines.end();
  }
  void Open() {
    std::lock_guard g(M);
    GateOpen = true;
    GateCv.notify_all();
  }
};
TJournal& J() {
  static auto* j = new TJournal;
  return *j;
}

class TJournalLogger : public TCountedIntf<IEventsThreadLogger> {
 public:
  void OnLog(TEventsThread*, uint8_t, const std::string& text) override {
    std::lock_guard g(J().M);
    J().Lines.push_back(text);
  }
};

// Records the firing before it waits at the gate, so a test can see that the job has started and
// hold it there. The wait gives up the journal's lock, which lets the test go on reading.
// Terminated() is asked only after the gate and so shows a stop request that came while the job
// was held.
class TRecJob : public TEventsThread {
 public:
  using TEventsThread::TEventsThread;
  void DoJob() override {
    std::unique_lock g(J().M);
    J().Fired.emplace_back(EventName(), pf::Clock().Now());
    J().GateCv.wait(g, [] { return J().GateOpen; });
    J().SawTerminated = Terminated();
  }
};

class TFailingJob : public TEventsThread {
 public:
  using TEventsThread::TEventsThread;
  bool NonStd = false;
  void DoJob() override {
    if (NonStd) throw 42;
    throw Exception("bad data");
  }
};

class TRecNotifier : public TCountedIntf<IEventsThreadNotifier> {
 public:
  void OnStarted(TEventsThread*) override { Calls += "S"; }
  void OnFinished(TEventsThread*) override { Calls += "F"; }
  std::string Calls;
};

class Sheduler : public ::testing::Test {
 protected:
  void SetUp() override {
    J().Reset();
  }
  void TearDown() override {
    // The scheduler and the named ones go first; the gate opens last, so that a job held by a test
    // that stopped early can still run to its end.
    s_.reset();
    TEventsSheduler::FreeShedulers();
    J().Open();
  }
  // Builds the scheduler on first use, after the manual clock is in place, so tests that do not
  // call it start none. After s_.reset() another call would start a fresh one.
  TEventsSheduler& S() {
    if (!s_) {
      s_ = std::make_unique<TEventsSheduler>();
      s_->Logger = new TJournalLogger;
    }
    return *s_;
  }
  bool ArmedAt(double due) {
    return Eventually([&] { return SameMs(S().Thread().ArmedDue(), due); });
  }

  pf::TScopedManualClock clock_{1000000, 46000.5};
  double t0_ = 46000.5;
  std::unique_ptr<TEventsSheduler> s_;
};

TEST(ShedulerTimes, ThirtySecondRuleAndPeriods) {
  struct Case {
    std::function<std::unique_ptr<TSheduledPeriod>()> make;
    double expectedFromZero;  // seconds after `from`, or an absolute value below
    bool absolute;
  };
  const double from = 46000.25;
  // An interval under 30 s is raised to 30: 10000 ms and 0 ms both give 30 s after from, 30000 is
  // the boundary, and 90000 stays 90. With -1 the event-based period is never due by time, and the
  // base class yields 0.
  const Case cases[] = {
      {[] { return std::make_unique<TIntervalPeriod>(10000); }, 30, false},
      {[] { return std::make_unique<TIntervalPeriod>(0); }, 30, false},
      {[] { return std::make_unique<TIntervalPeriod>(30000); }, 30, false},
      {[] { return std::make_unique<TIntervalPeriod>(90000); }, 90, false},
      {[] { return std::make_unique<TEvtBasedPeriod>(-1); }, kNeverDueTime, true},
      {[] { return std::make_unique<TEvtBasedPeriod>(5000); }, 30, false},
      {[] { return std::make_unique<TSheduledPeriod>(); }, 0, true},
  };
  for (const Case& c : cases) {
    auto p = c.make();
    double want = c.absolute ? c.expectedFromZero : from + c.expectedFromZero * kSec;
    EXPECT_TRUE(SameMs(CalcNextTime(*p, from), want)) << c.expectedFromZero;
  }
  EXPECT_EQ(MsBetween(from + 2 * kSec, from), 2000);
  EXPECT_EQ(MsBetween(from, from + 2 * kSec), 2000);
  EXPECT_DOUBLE_EQ(AbsDiff(3.0, 1.0), 2.0);
  try {
    TIntervalPeriod bad(-1);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("TIntervalPeriod.Create: can not work with negative period"),
              std::string::npos);
  }
}

TEST_F(Sheduler, FirstFiringThirtySecondsAfterAddingThenEveryThirty) {
  S().AddEvent("ten", EventsThreadClass<TRecJob>(), std::make_unique<TIntervalPeriod>(10000));
  ASSERT_TRUE(ArmedAt(t0_ + 30 * kSec));
  clock_.Advance(29999);
  clock_.Advance(1);
  ASSERT_TRUE(Eventually([] { return J().FiredCount() == 1; }));
  EXPECT_TRUE(SameMs(J().Fired[0].second, t0_ + 30 * kSec));
  // The state is copied only once the job has ended, since LastDone is still open before that. The
  // next due time is then 30 s + 30 s = 60 s after the start.
  ASSERT_TRUE(Eventually([&] { return S().Events()[0].LastDone > 0 && S().Events()[0].RunningThreads == 0; }));
  auto st = S().Events()[0];
  EXPECT_TRUE(SameMs(st.LastFired, t0_ + 30 * kSec));
  EXPECT_TRUE(SameMs(st.NextTime, t0_ + 60 * kSec));
  ASSERT_TRUE(ArmedAt(t0_ + 60 * kSec));
  clock_.Advance(30000);
  ASSERT_TRUE(Eventually([] { return J().FiredCount() == 2; }));
  EXPECT_TRUE(SameMs(J().Fired[1].second, t0_ + 60 * kSec));
  EXPECT_EQ(S().Thread().BurstCount(), 0);  // 30 s apart: no burst
  EXPECT_TRUE(J().HasLine("Event 'ten' log: started"));
  // The release line comes at the job's end; waiting for it keeps the job from writing into the
  // journal of the next test.
  ASSERT_TRUE(Eventually([] { return J().HasLine("Event 'ten' log: event mutex released"); }));
}

TEST_F(Sheduler, SameDueTimeFiresTheLaterEventFirstThenTheOverdueOne) {
  std::vector<std::string> order;  // written in the scheduler thread, under its lock
  S().OnEventFired = [&order](TEventsSheduler*, TSheduledEvent* e) { order.push_back(e->Name); };
  S().AddEvent("a", EventsThreadClass<TRecJob>(), std::make_unique<TIntervalPeriod>(0));
  S().AddEvent("b", EventsThreadClass<TRecJob>(), std::make_unique<TIntervalPeriod>(0));
  ASSERT_TRUE(ArmedAt(t0_ + 30 * kSec));
  // One step makes both due: b, added later, goes first, and a, by then overdue, follows without
  // the clock moving again.
  clock_.Advance(30000);
  ASSERT_TRUE(Eventually([] { return J().FiredCount() == 2; }));
  s_.reset();  // the thread has ended: order is ours to read
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a"}));
}

TEST_F(Sheduler, BurstOfTenFiringsDelaysTheNextTimedFiringByOneSecond) {
  // Twelve is one more than may go at once: the first firing has count 0 and the eleventh 10, so
  // the twelfth waits until 31 s. With later events first, e11 to e1 go out and e0 is left.
  for (int i = 0; i < 12; ++i)
    S().AddEvent("e" + std::to_string(i), EventsThreadClass<TRecJob>(), std::make_unique<TIntervalPeriod>(0));
  ASSERT_TRUE(ArmedAt(t0_ + 30 * kSec));
  clock_.Advance(30000);
  // The first fires after a quiet time (count 0); each next one within a
  // second counts up; at 10 the timer is armed a second late.
  ASSERT_TRUE(Eventually([] { return J().FiredCount() == 11; }));
  ASSERT_TRUE(ArmedAt(t0_ + 31 * kSec));
  EXPECT_EQ(S().Thread().BurstCount(), 10);
  EXPECT_EQ(J().FiredCount(), 11u);
  clock_.Advance(1000);
  ASSERT_TRUE(Eventually([] { return J().FiredCount() == 12; }));
  EXPECT_TRUE(SameMs(J().Fired[11].second, t0_ + 31 * kSec));
  EXPECT_EQ(J().Fired[11].first, "e0");
  ASSERT_TRUE(Eventually([] {
    std::lock_guard g(J().M);
    return std::count_if(J().Lines.begin(), J().Lines.end(),
                         [](const std::string& l) { return l.find("mutex released") != std::string::npos; }) == 12;
  }));
}

TEST_F(Sheduler, DeletingAnEventWhileItsJobRunsLetsTheJobEndAlone) {
  {
    std::lock_guard g(J().M);
    J().GateOpen = false;
  }
  S().AddEvent("slow", EventsThreadClass<TRecJob>(), std::make_unique<TIntervalPeriod>(60000));
  ASSERT_TRUE(ArmedAt(t0_ + 60 * kSec));
  clock_.Advance(60000);
  ASSERT_TRUE(Eventually([] { return J().FiredCount() == 1; }));
  S().DeleteEvent("SLOW");  // names are found without regard to case
  // Checked without polling: the entry is gone and the stop request logged by the time DeleteEvent
  // returns, although the job is still held at the gate.
  EXPECT_TRUE(S().Events().empty());
  EXPECT_TRUE(J().HasLine("Event 'slow' log: Shutdown request"));
  J().Open();
  ASSERT_TRUE(Eventually([] { return J().HasLine("Event 'slow' log: event mutex released"); }));
  EXPECT_TRUE(J().SawTerminated);
  S().DeleteEvent("nothing of that name");  // no harm
}

TEST_F(Sheduler, ThreadSurvivesFailuresAndEventsDeletedBeforeFiring) {
  // A job class that fails to make its thread fails the firing only.
  S().AddEvent("broken", [](const std::string&, uint8_t) -> TEventsThread* { throw Exception("no thread"); },
               std::make_unique<TIntervalPeriod>(0));
  // 45 s is above the minimum and stays as it is, so "broken" fails alone at 30 s and the timer
  // moves on to this one.
  S().AddEvent("fine", EventsThreadClass<TRecJob>(), std::make_unique<TIntervalPeriod>(45000));
  ASSERT_TRUE(ArmedAt(t0_ + 30 * kSec));
  clock_.Advance(30000);
  ASSERT_TRUE(ArmedAt(t0_ + 45 * kSec));  // went on with the next pass
  clock_.Advance(15000);
  ASSERT_TRUE(Eventually([] { return J().FiredCount() == 1; }));
  EXPECT_EQ(J().Fired[0].first, "fine");
  // The firing of an event deleted after the wait is refused, not followed.
  TEventRef stale = S().GetNextEvent();
  ASSERT_TRUE(stale.Event);
  S().DeleteEvent(stale.Event->Name);
  try {
    // The reference taken earlier still holds the event, but the scheduler no longer lists it, so
    // firing has to fail on the lookup.
    S().fireEvent(stale);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("TEventsSheduler.fireEvent: event not found"), std::string::npos);
  }
  ASSERT_TRUE(Eventually([] { return J().HasLine("Event 'fine' log: event mutex released"); }));
}

TEST_F(Sheduler, EventBasedPeriodFiresWhenItsEventIsSet) {
  auto period = std::make_unique<TEvtBasedPeriod>(-1);
  // The handle is taken before std::move empties the pointer; from then on the scheduler owns the
  // period.
  pf::THandle ev = period->Event;
  S().AddEvent("signalled", EventsThreadClass<TRecJob>(), std::move(period));
  pf::SetEvent(ev);  // seen by the next wait at the latest
  ASSERT_TRUE(Eventually([] { return J().FiredCount() == 1; }));
  // The clock has not moved, so a set event fires at once and the 30 s minimum does not apply to
  // it.
  EXPECT_TRUE(SameMs(J().Fired[0].second, t0_));
  ASSERT_TRUE(Eventually([] { return J().HasLine("Event 'signalled' log: event mutex released"); }));
}

TEST_F(Sheduler, SchedulersByName) {
  TEventsSheduler* main = TEventsSheduler::GetSheduler("MainSheduler");
  EXPECT_EQ(TEventsSheduler::GetSheduler("mainsheduler"), main);
  EXPECT_NE(TEventsSheduler::GetSheduler("Other"), main);
}

// ---- event threads ------------------------------------------------------------------

class EventsThread : public ::testing::Test {
 protected:
  void SetUp() override { J().Reset(); }
  void TearDown() override { J().Open(); }
  template <class T>
  std::unique_ptr<T> Make(const std::string& name, uint8_t flags) {
    auto t = std::make_unique<T>(name, flags);
    t->Logger = new TJournalLogger;
    return t;
  }
};

TEST_F(EventsThread, SecondJobOfANameIsSkippedUnlessTheFlagAllowsIt) {
  for (uint8_t flags : {uint8_t(0), uint8_t(etfNoMutex)}) {
    J().Reset();
    {
      std::lock_guard g(J().M);
      J().GateOpen = false;
    }
    auto first = Make<TRecJob>("same", flags);
    first->Resume();
    // With flags 0 the first job must have reached DoJob, and so hold the mutex, before the second
    // starts; otherwise either could win the name.
    ASSERT_TRUE(Eventually([] { return J().FiredCount() == 1; }));
    auto second = Make<TRecJob>("same", flags);
    second->Resume();
    if (flags == 0) {
      second->WaitFor();
      EXPECT_TRUE(J().HasLine("Event 'same' log: other event instance is runnig, no job will be done"));
      EXPECT_EQ(J().FiredCount(), 1u);
    } else {
      ASSERT_TRUE(Eventually([] { return J().FiredCount() == 2; }));
      EXPECT_FALSE(J().HasLine("Event 'same' log: event mutex acquired"));
    }
    J().Open();
    first->WaitFor();
    second->WaitFor();
  }
  // The mutex was released: a later job of the name runs.
  J().Reset();
  auto later = Make<TRecJob>("same", 0);
  later->Resume();
  later->WaitFor();
  EXPECT_EQ(J().FiredCount(), 1u);
}

TEST_F(EventsThread, JobFailuresAreLoggedAndTheEndStepsStillRun) {
  for (bool nonStd : {false, true}) {
    J().Reset();
    auto t = Make<TFailingJob>("failing", 0);
    t->NonStd = nonStd;
    TIntfPtr<TRecNotifier> notifier(new TRecNotifier);
    t->Notifier = notifier;
    int done = 0;
    t->OnDone = [&done](TEventsThread*) { ++done; };
    t->Resume();
    t->WaitFor();
    EXPECT_EQ(done, 1);
    EXPECT_EQ(notifier->Calls, "SF");
    // An Exception is caught around the job and logged before "finished". The thrown int passes
    // through the end steps first, so its line comes last, after the mutex is released. The lists
    // are compared whole, which fixes the order too.
    std::vector<std::string> want{"Event 'failing' log: event mutex acquired", "Event 'failing' log: started"};
    if (!nonStd) want.push_back("Event 'failing' log: scheduledEvent exception: bad data");
    want.push_back("Event 'failing' log: finished");
    want.push_back("Event 'failing' log: event mutex released");
    if (nonStd) want.push_back("Event 'failing' log: scheduledEventThread exception: unknown exception");
    EXPECT_EQ(J().Lines, want);
  }
}

TEST_F(EventsThread, NameAndMutexName) {
  try {
    TRecJob t("", 0);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("TEventsThread.create: event name is empty"), std::string::npos);
  }
  TRecJob t("report", 0);
  char pid[32];
  // The process id is written as eight hex digits, so 4660 gives "00001234-eventMutex-report"; the
  // same event name in two processes gives two mutex names.
  std::snprintf(pid, sizeof pid, "%.8X", static_cast<unsigned>(::getpid()));
  EXPECT_EQ(t.EventMutexName(), std::string(pid) + "-eventMutex-report");
}

TEST_F(EventsThread, MainThreadDeliveryGoesThroughTheSynchronizer) {
  int synced = 0;
  // Runs the call at once in the thread that asks, since the main thread is blocked in WaitFor and
  // could not serve it. It captures a local by reference, so it has to be taken out before the
  // test ends.
  SetMainThreadSynchronizer([&synced](const std::function<void()>& proc) {
    ++synced;
    proc();
  });
  auto t = Make<TRecJob>("sync", etfLogInMainThread | etfNoMutex);
  t->Resume();
  t->WaitFor();
  SetMainThreadSynchronizer(nullptr);
  EXPECT_EQ(synced, 2);  // started, finished
  EXPECT_TRUE(J().HasLine("Event 'sync' log: finished"));
  EXPECT_EQ(t->LogText(), "Event 'sync' log: finished");
  EXPECT_EQ(t->LogLevel(), elProgress);
}

}  // namespace
}  // namespace qv
