/*
 * Turns report statuses into timed scheduler events and runs the calculation when one of them
 * fires. DoJob, on the event's job thread, reads the status ident out of the event name and hands
 * it to CalculateReport, which updates the status and ends in ResyncReports. That method drops the
 * prefixed events and adds new ones from the current reports, so the schedule is rebuilt from item
 * data and not patched. The ident travels only in the event name, so AddReportEvent and
 * ReportEventIdent must agree on its form.
 */
#include "refs/items/schedreports.h"

#include <charconv>
#include <memory>
#include <vector>

#include "base/object/assertion.h"
#include "base/tasks/tasks.h"
#include "base/text/format.h"
#include "platform/clock.h"
#include "refs/items/nameditems.h"
#include "refs/model/refindex.h"
#include "refs/model/referent.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {

namespace {

constexpr const char* kSchedReportsModule = "refs/schedreports";

int32_t IntProp(const TReferentItem* item, const char* name) {
  return static_cast<int32_t>(GetOrdProp(item, FindPropInfo(item, name)));
}

bool HasReportPrefix(const std::string& name) { return name.rfind(kReportEventPrefix, 0) == 0; }

// The ident behind "RR": the whole rest as a signed 32-bit decimal number.
int32_t ReportEventIdent(const std::string& name) {
  std::string_view rest(name);
  // Two is the length of kReportEventPrefix and has to change with it. DoJob tests the prefix
  // first, so the name is at least this long.
  rest.remove_prefix(2);
  int32_t value = 0;
  const char* first = rest.data();
  const char* last = first + rest.size();
  // from_chars accepts a minus but no plus, so one plus is stepped over: "RR+12" gives 12.
  if (first != last && *first == '+') ++first;
  auto [end, ec] = std::from_chars(first, last, value);
  // The whole rest must be a number that fits: "RR", "RR12x" and "RR2147483648" all raise.
  if (first == last || ec != std::errc() || end != last)
    throw EConvertError(Format("'%s' is not a valid integer value", {std::string(rest)}));
  return value;
}

// The status collection's operations; an assertion failure when the class
// of collection 153 does not offer them.
IReportStatuses& StatusesOf(TReferentCollection* statuses) {
  auto* ops = dynamic_cast<IReportStatuses*>(statuses);
  QV_ASSERT(ops, kSchedReportsModule, "collection 153 does not offer the report status operations");
  return *ops;
}

}  // namespace

void TEventExecuteSheduledReport::DoJob() {
  if (!HasReportPrefix(EventName())) return;
  int32_t ident = ReportEventIdent(EventName());
  RunInTrustedTask("Calculate report ", {ident}, &TEventExecuteSheduledReport::CalculateReport);
}

void TEventExecuteSheduledReport::CalculateReport(tDynIntegerArray& args) {
  TIntfPtr<TReferentItem> status(FindReferentItem(kOLAPCubeStatusesRefNo, args.at(0), true));
  IReportStatuses& ops = StatusesOf(status->Collection());
  ops.MarkProcessing(status.Get());
  ops.StoreResult(status.Get());
  // Comes last so that NextTime is read after the result has been stored.
  TShedulerReportsSyncer::ResyncReports(1);
}

void TShedulerReportsSyncer::ResyncReports(int32_t server) {
  TReferentCollection* statuses = GetReferenceByNumber(kOLAPCubeStatusesRefNo, true, true);
  TReferentCollection* reports = GetReferenceByNumber(kRefScheduledReports, true, true);
  // Only a station that holds the statuses itself schedules reports.
  if (statuses->IsRemote()) return;
  TEventsSheduler* scheduler = TEventsSheduler::GetSheduler(kMainShedulerName);
  // Deleting first also removes the events of reports that have since become inactive or cpNever,
  // which the loop below skips.
  DeleteReportEvents(scheduler);
  IReportStatuses& ops = StatusesOf(statuses);
  // The count taken at the start: creating a status may let other tasks run,
  // and an item gone by then reads as nil.
  int32_t count = reports->Count();
  for (int32_t i = 0; i < count; ++i) {
    TIntfPtr<TReferentItem> item(GetSortCollectionItem(reports, i));
    if (!IsItemActiveInHierarchy(item.Get())) continue;
    if (IntProp(item.Get(), "ScheduledPeriod") == cpNever) continue;
    // With create set, a report without a status gets one here and is scheduled in the same pass.
    TIntfPtr<TReferentItem> status(
        ops.FindStatus4ServAndObject(server, item->GetCollectionNumber(), item->GetIdent(), true));
    if (status) AddReportEvent(scheduler, status.Get());
  }
}

void TShedulerReportsSyncer::AddReportEvent(TEventsSheduler* scheduler, TReferentItem* status) {
  double due = GetFloatProp(status, FindPropInfo(status, "NextTime"));
  double now = platform::Clock().Now();
  // A due time equal to or before now gives 0, never a negative interval.
  int64_t interval = due > now ? MsBetween(now, due) : 0;
  if (!FindReferentItem(IntProp(status, "refNo"), IntProp(status, "objID"), false)) return;
  scheduler->AddEvent(kReportEventPrefix + std::to_string(status->GetIdent()),
                      EventsThreadClass<TEventExecuteSheduledReport>(), std::make_unique<TIntervalPeriod>(interval));
}

void TShedulerReportsSyncer::DeleteReportEvents(TEventsSheduler* scheduler) {
  // This is a copy, so deleting events from the scheduler does not disturb the loop.
  std::vector<TSheduledEventState> events = scheduler->Events();
  for (auto it = events.rbegin(); it != events.rend(); ++it)
    if (HasReportPrefix(it->Name)) scheduler->DeleteEvent(it->Name);
}

}  // namespace qv
