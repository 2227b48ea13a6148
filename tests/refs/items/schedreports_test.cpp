// Scheduled report events: one "RR" event per active scheduled report in
// "MainSheduler", fired on the manual clock and run in the task thread.
#include "refs/items/schedreports.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/object/assertion.h"
#include "base/tasks/tasks.h"
#include "platform/clock.h"
#include "refs/model/classifier.h"
#include "refs/items/nameditems.h"
#include "refs/reftest_fixture.h"
#include "refs/values/refnos.h"

namespace qv {
namespace {

namespace pf = qv::platform;
// Drives the synchroniser that turns scheduled reports into events of the main scheduler, and the
// job that such an event runs. ResyncReports gives an active report a status record for the
// server, and the event is named "RR" plus that status's ident. The job marks the status as
// processing, stores the result and has the schedule rebuilt. Scheduled time moves only with the
// manual clock, while job threads run in real time and need the task thread to serve them, so
// tests pump signals until the expected state appears. A test waits for the scheduler to be armed
// before it advances the clock.
constexpr double kSec = 1.0 / 86400.0;
constexpr double kHour = 1.0 / 24.0;

// Dates are doubles counted in days, so the difference is scaled to milliseconds and may be off by
// less than half of one. Sums such as t0_ + 30 * kSec are rounded and should not be compared
// exactly.
bool SameMs(double a, double b) { return std::fabs(a - b) * 86400000.0 < 0.5; }

// The catalogue's scheduled reports (175) and report statuses (153), declared
// as the catalogue declares them, with the published properties the
// scheduling reads.
class TScheduledReport : public TNamedClassifierItem {
  QV_CLASS_INLINE(TScheduledReport, TNamedClassifierItem)
 public:
  using TNamedClassifierItem::TNamedClassifierItem;
  TOlapCubePeriodicity ScheduledPeriod = cpHour;

 private:
  QV_PROPERTIES { QV_PROP(ScheduledPeriod, ScheduledPeriod, ScheduledPeriod); }
};
class TScheduledReports : public TClassifier {
  QV_CLASS_INLINE(TScheduledReports, TClassifier)
 public:
  TScheduledReports() { SetItemClass(TScheduledReport::ClassInfo()); }
};

class Tqv7OLAPCubeStatus : public TReferentItem {
  QV_CLASS_INLINE(Tqv7OLAPCubeStatus, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
  // These three fields form the key of a status: FindStatus4ServAndObject compares all of them.
  int32_t RepsServerID = 0;
  int32_t refNo = 0;
  int32_t objID = 0;
  // LastTryTime is stamped when a job starts, the other two only when its result is stored, so a
  // failed run moves LastTryTime alone.
  TDateTime LastTime, LastTryTime, LastStopTime;
  bool WasError = false;
  std::string LastError;
  // Due one period of the linked report after the last try; never tried:
  // due at once.
  TDateTime GetNextTime() {
    // The cast also yields null when the linked item is missing or is no scheduled report, and
    // both cases end in the next line.
    auto* report = dynamic_cast<TScheduledReport*>(FindReferentItem(refNo, objID, false));
    // Zero means that there is no due time, and AddReportEvent then adds no event. It differs from
    // a status never tried: an hourly one gives 0 + 1/24, a date long past and so overdue.
    if (!report || report->ScheduledPeriod == cpNever) return 0.0;
    // A period absent from this table makes at() throw std::out_of_range, so a new period needs an
    // entry here. cpNever has already returned above.
    static const std::map<int, double> hours = {{cpHour, 1}, {cp2Hours, 2}, {cpHalfDay, 12}, {cpDay, 24}};
    return LastTryTime + hours.at(report->ScheduledPeriod) * kHour;
  }

 private:
  // NextTime is published read-only and worked out at each read, so a changed report period takes
  // effect at the next resynchronisation without touching the status.
  QV_PROPERTIES {
    QV_PROP(RepsServerID, RepsServerID, RepsServerID);
    QV_PROP(refNo, refNo, refNo);
    QV_PROP(objID, objID, objID);
    QV_PROP(LastTime, LastTime, LastTime);
    QV_PROP(LastTryTime, LastTryTime, LastTryTime);
    QV_PROP(LastStopTime, LastStopTime, LastStopTime);
    QV_PROP(WasError, WasError, WasError);
    QV_PROP(LastError, LastError, LastError);
    QV_PROP_RO(NextTime, GetNextTime);
  }
};

// Is both the collection of statuses and the IReportStatuses that the scheduling calls. Creating,
// marking and storing each add a line to Trace once they succeed, which lets the tests check their
// order.
class Tqv7OLAPCubeStatuses : public TReferentCollectionOf<Tqv7OLAPCubeStatus>, public IReportStatuses {
  QV_CLASS_INLINE(Tqv7OLAPCubeStatuses, TReferentCollection)
 public:
  std::vector<std::string> Trace;  // task thread only
  // Makes StoreResult throw inside its edit, the way a failing save would.
  bool FailStore = false;

  TReferentItem* FindStatus4ServAndObject(int32_t server, int32_t ref, int32_t obj, bool create) override {
    // A status must belong to a real server, so server number 0 fails here even for a plain
    // lookup.
    QV_ASSERT(server != 0, "qv7/olapstatus", "illegal report server specified");
    for (int32_t i = 0; i < Count(); ++i) {
      Tqv7OLAPCubeStatus* s = ItemAt(i);
      if (s->RepsServerID == server && s->refNo == ref && s->objID == obj) return s;
    }
    if (!create) return nullptr;
    // Ident 0 leaves the choice to the collection; with the minimum ident of 1 set in SetUp, the
    // first status becomes 1. The key fields are filled before Post so that the saved record
    // already carries them.
    Tqv7OLAPCubeStatus* s = CreateNewItem(0);
    s->RepsServerID = server;
    s->refNo = ref;
    s->objID = obj;
    s->Post();
    Trace.push_back("created " + std::to_string(s->GetIdent()));
    return s;
  }
  void MarkProcessing(TReferentItem* item) override {
    auto* s = static_cast<Tqv7OLAPCubeStatus*>(item);
    s->Edit();
    // Stamped at the start of the run, so a job that fails later still counts as a try and
    // GetNextTime moves on by one period.
    s->LastTryTime = pf::Clock().Now();
    s->WasError = false;
    s->LastError = "Processing...";
    s->Post();
    Trace.push_back("processing " + std::to_string(s->GetIdent()));
  }
  void StoreResult(TReferentItem* item) override {
    auto* s = static_cast<Tqv7OLAPCubeStatus*>(item);
    s->Edit();
    try {
      if (FailStore) throw Exception("disk full");
      s->LastTime = s->LastStopTime = pf::Clock().Now();
      // An empty LastError is the sign of success; it replaces the "Processing..." left by
      // MarkProcessing.
      s->LastError.clear();
      s->Post();
    } catch (...) {
      RethrowIfTaskTerminate();
      // Gives up the open edit, so the status keeps the values that MarkProcessing posted; the
      // exception then goes on to the job, which logs it.
      s->Cancel();
      throw;
    }
    Trace.push_back("stored " + std::to_string(s->GetIdent()));
  }
};

// The job threads' log lines; they may outlive a test.
struct TLines : TCountedIntf<IEventsThreadLogger> {
  // Called from job threads while the test reads the lines, so each method here holds M whenever
  // it touches Lines.
  void OnLog(TEventsThread*, uint8_t, const std::string& text) override {
    std::lock_guard g(M);
    Lines.push_back(text);
  }
  void Clear() {
    std::lock_guard g(M);
    Lines.clear();
  }
  std::string All() {
    std::lock_guard g(M);
    std::string all;
    for (auto& l : Lines) all += l + "\n";
    return all;
  }
  bool Has(const std::string& part) {
    std::lock_guard g(M);
    for (auto& l : Lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::mutex M;
  std::vector<std::string> Lines;
};

class SchedReportsTest : public RefsTest {
 protected:
  void SetUp() override {
    RefsTest::SetUp();
    RefManager().Classes().Register({kOLAPCubeStatusesRefNo, "OLAPCUBESTATUS"});
    RefManager().Classes().Register({kRefScheduledReports, "SCHEDULEDREPORTS"});
    statuses_ = new Tqv7OLAPCubeStatuses();
    statuses_->SetName("OLAPCUBESTATUS");
    statuses_->SetMinIdent(1);
    statuses_->SetMaxIdent(100000);
    statuses_->SetLoaded(true);
    reports_ = new TScheduledReports();
    reports_->SetName("SCHEDULEDREPORTS");
    reports_->SetWasLoaded(true);
    lines_ = new TLines;
    // Attached before a test adds events, so that the lines of the first job are caught as well.
    Main()->Logger = lines_.Get();
  }
  void TearDown() override {
    // The schedulers go first, because their jobs work on the collections that the base teardown
    // removes.
    TEventsSheduler::FreeShedulers();
    RefsTest::TearDown();
  }
  static TEventsSheduler* Main() { return TEventsSheduler::GetSheduler("mainsheduler"); }

  TScheduledReport* Report(int32_t ident, TOlapCubePeriodicity period, TRecordStatus status = rsActive) {
    auto* r = static_cast<TScheduledReport*>(reports_->AddNew(ident));
    r->SetName("report " + std::to_string(ident));
    r->SetCode(ident);
    r->SetStatus(status);
    r->ScheduledPeriod = period;
    return r;
  }
  // Passes create as false, so asking for a status does not make one; null means that the report
  // has none. Server 1 is the one the tests resynchronise for.
  Tqv7OLAPCubeStatus* StatusOf(int32_t report) {
    return static_cast<Tqv7OLAPCubeStatus*>(statuses_->FindStatus4ServAndObject(1, 175, report, false));
  }
  // Names and due times of the scheduler's events, in order.
  std::vector<std::pair<std::string, double>> Events() {
    std::vector<std::pair<std::string, double>> v;
    for (auto& e : Main()->Events()) v.emplace_back(e.Name, e.NextTime);
    return v;
  }
  // Built from the ident of the status, not of the report: report 7 has status 1 in the first
  // test, so its event is "RR1".
  static std::string RR(Tqv7OLAPCubeStatus* s) { return "RR" + std::to_string(s->GetIdent()); }
  // Lets the task thread serve the job threads until pred holds (ten
  // seconds of real time at most; the schedule runs on the manual clock).
  template <class P>
  bool PumpUntil(P pred) {
    for (int i = 0; i < 10000; ++i) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      TSignalRec rec;
      // Serves signals only while some are ready. The limit of 1000 makes sure that pred and the
      // overall time limit are looked at again even if signals keep coming.
      for (int k = 0; k < 1000 && tasklor32::GetSystemSleepTime() == 0; ++k) tasklor32::GetSignalWithTimeOut(rec, 0);
    }
    // Looks once more, since the last round may have served the signal that makes pred true.
    return pred();
  }
  // Waits until the scheduler thread is set to wake at this time. Advancing the clock earlier
  // would race with the thread still working out its wait.
  bool ArmedAt(double due) {
    return PumpUntil([&] { return SameMs(Main()->Thread().ArmedDue(), due); });
  }

  pf::TScopedManualClock clock_{1000000, 46000.5};
  // Has to equal the start date given to clock_, because the expected due times are counted from
  // it.
  const double t0_ = 46000.5;
  Tqv7OLAPCubeStatuses* statuses_ = nullptr;
  TScheduledReports* reports_ = nullptr;
  TIntfPtr<TLines> lines_;
};

TEST_F(SchedReportsTest, AnOverdueReportFiresAfterThirtySecondsAndMovesToItsNextDueTime) {
  Report(7, cpHour);
  TShedulerReportsSyncer::ResyncReports(1);
  // The missing status was created and saved; never tried, it is overdue.
  Tqv7OLAPCubeStatus* status = StatusOf(7);
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->IsStored());
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, RR(status));
  EXPECT_TRUE(SameMs(events[0].second, t0_ + 30 * kSec));

  ASSERT_TRUE(ArmedAt(t0_ + 30 * kSec));
  // The clock advances in milliseconds, so 30000 reaches exactly t0_ + 30 * kSec, the time armed
  // above.
  clock_.Advance(30000);
  ASSERT_TRUE(PumpUntil([&] { return statuses_->Trace.size() == 3; }));
  EXPECT_EQ(statuses_->Trace, (std::vector<std::string>{"created 1", "processing 1", "stored 1"}));
  EXPECT_TRUE(SameMs(status->LastTryTime, t0_ + 30 * kSec));
  EXPECT_TRUE(SameMs(status->LastTime, t0_ + 30 * kSec));
  EXPECT_EQ(status->LastError, "");
  // The job rebuilt the schedule: the report is due an hour after its run.
  ASSERT_TRUE(PumpUntil([&] {
    // Polled rather than checked once, because the schedule is rebuilt only after "stored 1" has
    // been traced.
    auto e = Events();
    return e.size() == 1 && SameMs(e[0].second, t0_ + 30 * kSec + kHour);
  }));
  EXPECT_EQ(Events()[0].first, RR(status));
  // The absence of an exception line proves something only after the job has got this far, hence
  // the wait before the check.
  ASSERT_TRUE(PumpUntil([&] { return lines_->Has("log: event mutex released"); }));
  EXPECT_FALSE(lines_->Has("exception"));
}

TEST_F(SchedReportsTest, ResyncFollowsTheReportItems) {
  TScheduledReport* hourly = Report(1, cpHour);
  TScheduledReport* daily = Report(2, cpDay);
  Report(3, cpNever);
  Report(4, cpHour, rsInactive);
  // A later due time is kept: an event fires at the status's due time.
  TShedulerReportsSyncer::ResyncReports(1);
  // The last try was 12 hours ago and the period is 24, so the report is due at t0_ + 12 hours.
  // That lies in the future and is kept, while report 1 is overdue and is put 30 seconds ahead.
  StatusOf(2)->LastTryTime = t0_ - 12 * kHour;
  TShedulerReportsSyncer::ResyncReports(1);
  EXPECT_EQ(StatusOf(3), nullptr);
  EXPECT_EQ(StatusOf(4), nullptr);
  auto events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, RR(StatusOf(1)));
  EXPECT_TRUE(SameMs(events[0].second, t0_ + 30 * kSec));
  EXPECT_EQ(events[1].first, RR(StatusOf(2)));
  EXPECT_TRUE(SameMs(events[1].second, t0_ + 12 * kHour));

  // Events of other names stay; a report switched off loses its event at the
  // next resynchronisation, one switched on gains one.
  Main()->AddEvent("rr-other", nullptr, std::make_unique<TIntervalPeriod>(60000));
  Main()->AddEvent("Download", nullptr, std::make_unique<TIntervalPeriod>(60000));
  // Two ways to switch a report off: an inactive status here, and the period cpNever on the next
  // line. Both must cost the report its event.
  hourly->SetStatus(rsInactive);
  daily->ScheduledPeriod = cpNever;
  Report(5, cp2Hours);
  TShedulerReportsSyncer::ResyncReports(1);
  events = Events();
  ASSERT_EQ(events.size(), 3u);
  // This name begins with the same letters in lower case, and still must not be taken for a report
  // event.
  EXPECT_EQ(events[0].first, "rr-other");
  EXPECT_EQ(events[1].first, "Download");
  EXPECT_EQ(events[2].first, RR(StatusOf(5)));
}

TEST_F(SchedReportsTest, NothingChangesWhileTheStatusesComeFromAServer) {
  Report(1, cpHour);
  TShedulerReportsSyncer::ResyncReports(1);
  ASSERT_EQ(Events().size(), 1u);
  Report(2, cpHour);
  statuses_->SyncMode = 1;
  // A synchronizer together with SyncMode 1 makes the collection a copy fed by a server, so
  // statuses must not be created locally.
  statuses_->SetSynchronizer(std::make_unique<TRefSynchronizer>(statuses_));
  TShedulerReportsSyncer::ResyncReports(1);
  EXPECT_EQ(Events().size(), 1u);  // no deletion, no addition
  EXPECT_EQ(StatusOf(2), nullptr);
  statuses_->SetSynchronizer(nullptr);
}

TEST_F(SchedReportsTest, AStatusWithoutItsReportGetsNoEvent) {
  Report(1, cpHour);
  // No report 99 exists, so GetNextTime returns zero for this status and AddReportEvent leaves the
  // schedule alone.
  auto* orphan = static_cast<Tqv7OLAPCubeStatus*>(statuses_->FindStatus4ServAndObject(1, 175, 99, true));
  TShedulerReportsSyncer::AddReportEvent(Main(), orphan);
  EXPECT_TRUE(Events().empty());
  TShedulerReportsSyncer::AddReportEvent(Main(), statuses_->FindStatus4ServAndObject(1, 175, 1, true));
  EXPECT_EQ(Events().size(), 1u);
}

TEST_F(SchedReportsTest, AFailedJobIsLoggedAndKeepsItsEvent) {
  Report(1, cpHour);
  TShedulerReportsSyncer::ResyncReports(1);
  std::string name = RR(StatusOf(1));
  statuses_->FailStore = true;
  ASSERT_TRUE(ArmedAt(t0_ + 30 * kSec));
  clock_.Advance(30000);
  ASSERT_TRUE(PumpUntil([&] { return lines_->Has("scheduledEvent exception: disk full"); }));
  // The edit was cancelled; the event fires again 30 s later.
  EXPECT_FALSE(StatusOf(1)->IsEditing());
  // MarkProcessing had posted this text before the store failed, and the cancelled edit did not
  // replace it.
  EXPECT_EQ(StatusOf(1)->LastError, "Processing...");
  auto events = Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, name);
  // The failed job did not move the event to the report's next hour: it fired at 30 seconds and
  // comes again 30 seconds later, at 60.
  EXPECT_TRUE(SameMs(events[0].second, t0_ + 60 * kSec));
}

TEST_F(SchedReportsTest, JobsOfMissingStatusesAndBadNamesAreLogged) {
  // "RR42" has a readable ident but no such status exists, so only the start of its line is
  // compared. "RRx1" already fails when its ident is read.
  struct {
    const char* name;
    const char* line;
  } cases[] = {{"RR42", "scheduledEvent exception: "},
               {"RRx1", "scheduledEvent exception: 'x1' is not a valid integer value"}};
  for (auto& c : cases) {
    // Otherwise a line from the case before could satisfy the wait.
    lines_->Clear();
    Main()->AddEvent(c.name, EventsThreadClass<TEventExecuteSheduledReport>(), std::make_unique<TIntervalPeriod>(0));
    clock_.Advance(30000);
    EXPECT_TRUE(PumpUntil([&] { return lines_->Has(std::string("Event '") + c.name + "' log: " + c.line); }))
        << c.name << ": " << lines_->All();
    Main()->DeleteEvent(c.name);
  }
  // Neither job got as far as marking or storing a status.
  EXPECT_TRUE(statuses_->Trace.empty());
}

}  // namespace
}  // namespace qv
