#pragma once
// Periods (PERIODS, 2) and their details (PERIODDETAILS, 3): named sets of
// time windows (days of the week, a date range at the granularity the flags
// choose, a time window that may cross midnight) that decide when prices,
// discounts, usage conditions and menus apply.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/catitems.h"

namespace qv {


// The day and month names of descriptions (English unless configured).
struct TPeriodTexts {
  std::array<std::string, 7> DayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  std::array<std::string, 12> MonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
};
TPeriodTexts& PeriodTexts();

// A stretch of time in which a period is active (date-times, From < To).
struct TPeriodInterval {
  double From = 0, To = 0;
};

class TPeriod : public TCatVisualNamedItem {
  QV_CLASS(TPeriod, TCatVisualNamedItem)
 public:
  using TCatVisualNamedItem::TCatVisualNamedItem;
  int32_t GetParentRefNo() const override { return 11; }
  QV_CAT_LINK_ACCESSORS((Parent, TLinkToPeriodGroup))

 public:
  // Any detail under the period active at the moment (false without one).
  bool IsActiveAt(double dateTime);
  // The sorted, merged intervals within [from, to] in which a detail of the
  // period is active (minute precision); true when there is one. A range
  // longer than a day is refused with EAssertionFailed.
  bool ActiveIntervals(double from, double to, std::vector<TPeriodInterval>& list);
  // A period made in a loaded collection gets a random colour, which it
  // keeps when it is then assigned from another item.
  void InitNewItem(TReferentItem* source) override;
  void AssignItem(TReferentItem* source, bool postIfNew) override;

 private:
  QV_PROPERTIES { QV_CAT_LINK_PROP((Parent, TLinkToPeriodGroup)); }
};
// Idents up to 0x7FFF; a special tree of the reference layer.
class TPeriods : public TClassifier {
  QV_CLASS(TPeriods, TClassifier)
 public:
  TPeriods() { SetMaxIdent(0x7FFF); }
  bool IsSpecialTree() override { return true; }
};

class TPeriodDetail : public TCatVisualNamedItem {
  QV_CLASS(TPeriodDetail, TCatVisualNamedItem)
 public:
  // Created with the start and end dates today, the flags {start date, end
  // date, month, year} and the date order of the short date format.
  TPeriodDetail();
  explicit TPeriodDetail(int32_t ident);
  int32_t GetParentRefNo() const override { return 2; }
  QV_CAT_LINK_ACCESSORS((Period, TLinkToPeriod))

 public:
  TQV7DaysOfWeek GetDaysOfWeek() const { return FDaysOfWeek; }
  // A newly added day switches the day-of-week condition on.
  void SetDaysOfWeek(TQV7DaysOfWeek v);
  TDateFlags GetDateFlags() const { return FDateFlags; }
  // Drops dfRESERVED; on a loaded detail keeps the flags and dates
  // consistent (a range by month and year when only one end is used).
  void SetDateFlags(TDateFlags v);
  TDateTime FStartDate = 0, FEndDate = 0;
  tIntTime FStartTime, FEndTime;
  int32_t DateOrder() const { return FDateOrder; }

  bool GetFlag(int32_t n) const { return GetIndexedFlag(FDateFlags, n); }
  void SetFlag(int32_t n, bool v);
  bool GetUseDaysOfWeek() const { return GetFlag(dfDayOfWeek); }
  void SetUseDaysOfWeek(bool v) { SetFlag(dfDayOfWeek, v); }
  bool GetUseStartDate() const { return GetFlag(dfStartDate); }
  void SetUseStartDate(bool v) { SetFlag(dfStartDate, v); }
  bool GetUseEndDate() const { return GetFlag(dfEndDate); }
  void SetUseEndDate(bool v) { SetFlag(dfEndDate, v); }
  bool GetConsiderMonth() const { return GetFlag(dfMonth); }
  void SetConsiderMonth(bool v) { SetFlag(dfMonth, v); }
  bool GetConsiderYear() const { return GetFlag(dfYear); }
  void SetConsiderYear(bool v) { SetFlag(dfYear, v); }
  bool GetUseTime() const { return GetFlag(dfTime); }
  void SetUseTime(bool v) { SetFlag(dfTime, v); }

  // Whether the detail is active at the moment (a detail without flags
  // always is).
  bool IsActiveAt(double dateTime) const;
  // Appends the stretch of [from, to] (at most a day apart) in which the
  // detail is active; kind 1 and 2 take the early (00:00 to the end time)
  // and the late part (the start time to 24:00) of a window over midnight,
  // kind 0 the window as it stands. A detail without flags adds nothing.
  bool AddActiveIntervals(double from, double to, int kind, std::vector<TPeriodInterval>& list) const;
  // The description: days, date range, times; "Empty" without any.
  std::string Description() const;
  void GetLangName(int32_t, std::string& name) override { name = Description(); }
  void GetName(std::string& name) override { name = Description(); }
  // 510 for a start date after the end date when both are used.
  void Validate() override;

 private:
  TQV7DaysOfWeek FDaysOfWeek;
  TDateFlags FDateFlags;
  int32_t FDateOrder = 0;
  QV_PROPERTIES {
    QV_CAT_LINK_PROP((Period, TLinkToPeriod));
    QV_PROP(DaysOfWeek, GetDaysOfWeek, SetDaysOfWeek);
    QV_PROP(DateFlags, GetDateFlags, SetDateFlags);
    QV_FIELD(StartDate);
    QV_FIELD(EndDate);
    QV_FIELD(StartTime);
    QV_FIELD(EndTime);
    QV_PROP(UseDaysOfWeek, GetUseDaysOfWeek, SetUseDaysOfWeek).Stored(false);
    QV_PROP(UseStartDate, GetUseStartDate, SetUseStartDate).Stored(false);
    QV_PROP(UseEndDate, GetUseEndDate, SetUseEndDate).Stored(false);
    QV_PROP(ConsiderMonth, GetConsiderMonth, SetConsiderMonth).Stored(false);
    QV_PROP(ConsiderYear, GetConsiderYear, SetConsiderYear).Stored(false);
    QV_PROP(UseTime, GetUseTime, SetUseTime).Stored(false);
  }
};
QV_CAT_COLLECTION(TPeriodDetails, TReferentCollection)

// Whether period ident is active at the moment; false for a missing period.
bool IsPeriodActiveAt(int32_t ident, double dateTime);
// The active intervals of period ident (none for a missing period).
bool GetPeriodActiveIntervals(int32_t ident, double from, double to, std::vector<TPeriodInterval>& list);

}  // namespace qv
