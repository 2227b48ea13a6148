#pragma once
// Scheduled report events. Every active scheduled report (collection 175)
// has one event in the scheduler "MainSheduler": its name is "RR" and the
// ident of the report's status item (collection 153), its period the time
// until the status is due. When the event fires, its job thread hands the
// calculation to the task thread, which marks the status processing, stores
// the result and rebuilds every report event.
//
//   TShedulerReportsSyncer::ResyncReports(1);   // in the task thread
//
// What the scheduling reads of the catalogue's items, by published property:
// of a scheduled report `ScheduledPeriod` (a TOlapCubePeriodicity; cpNever is
// not scheduled), of a status `refNo`, `objID` (the reported object) and the
// read-only `NextTime` (TDateTime; not after now: due). What it asks of the
// status collection: the operations of IReportStatuses, which the collection
// class of 153 implements.
#include <cstdint>
#include <string>

#include "base/object/stdtypes.h"
#include "base/object/typinfo.h"
#include "base/tasks/eventssheduler.h"
#include "base/tasks/eventsthread.h"

namespace qv {

class TReferentItem;

// Fixed numbers of the collections involved.
constexpr int32_t kOLAPCubeStatusesRefNo = 153;
// The scheduler of the report events and their name prefix.
inline constexpr const char* kMainShedulerName = "MainSheduler";
inline constexpr const char* kReportEventPrefix = "RR";

// How often a report or cube is rebuilt. Stored data: append only.
QV_ENUM(TOlapCubePeriodicity, cpNever, cpHour, cp2Hours, cpHalfDay, cpDay, cpWeek, cpMonth, cpSunday, cpMonday,
        cpTuesday, cpWednesday, cpThursday, cpFriday, cpSaturday, cpMonthFirstDay, cpQuarterFirstDay,
        cpYearFirstDay, cpNewData, cpOnDemand)

// The class operations of the report statuses (collection 153) that the
// scheduling needs; the collection object of 153 implements them.
class IReportStatuses {
 public:
  virtual ~IReportStatuses() = default;
  // The status of an object of a report server; when there is none and
  // create is set, a new one is made and posted.
  virtual TReferentItem* FindStatus4ServAndObject(int32_t server, int32_t refNo, int32_t objID, bool create) = 0;
  // The status shows "Processing..." and its last try becomes now.
  virtual void MarkProcessing(TReferentItem* status) = 0;
  // The status records a calculation finished now, without error and data.
  virtual void StoreResult(TReferentItem* status) = 0;
};

// The job thread of a report event.
class TEventExecuteSheduledReport : public TEventsThread {
 public:
  using TEventsThread::TEventsThread;
  // The task-thread part of the job: args[0] is the status ident.
  static void CalculateReport(tDynIntegerArray& args);

 protected:
  // For an "RR<ident>" event: runs CalculateReport in the task thread and
  // waits for it; its failure comes back here and is logged by Execute.
  void DoJob() override;
};

class TShedulerReportsSyncer {
 public:
  // Rebuilds every report event (task thread). Nothing happens while the
  // statuses are synchronised with a server.
  static void ResyncReports(int32_t server);
  // Adds the event of a status whose report item exists.
  static void AddReportEvent(TEventsSheduler* scheduler, TReferentItem* status);
  // Deletes every event whose name begins with "RR" (case counts).
  static void DeleteReportEvents(TEventsSheduler* scheduler);
};

}  // namespace qv
