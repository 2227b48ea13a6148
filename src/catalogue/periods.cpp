/*
 * Decides when a period applies: whether it is active at one moment, and which stretches of a day
 * it covers. A period holds no times itself; it scans table 3 for the details linked to it, and
 * one active detail is enough. A detail joins weekday, date and time conditions, switched by its
 * date flags, that must all hold. IsActiveAt tests a moment directly, while AddActiveIntervals
 * narrows a range field by field and ActiveIntervals sorts and merges the pieces. The two paths
 * encode the windows separately, so a change to one usually needs its counterpart in the other.
 */
#include "catalogue/periods.h"

#include <algorithm>
#include <cmath>

#include "base/errors/coded.h"
#include "base/object/assertion.h"
#include "base/text/datefmt.h"
#include "base/object/textutils.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

tErrorDescriptor erStartAfterEnd{.Code = 510, .SkipOSError = true,
                                 .Text = "Starting Date must be not latter then Ending Date."};

// A leap year: every day of a year survives the move into it.
constexpr int64_t kNeutralYear = 2004;

// Floor, not a plain cast, keeps the time part in [0, 1) before day 0 too: -0.25 is day -1 with
// time 0.75.
int64_t DayOf(double dateTime) { return int64_t(std::floor(dateTime)); }
double TimeOf(double dateTime) { return dateTime - std::floor(dateTime); }

double WithDate(double dateTime, int64_t year, int month, int day) {
  return double(DayOfCivilDate(year, month, day)) + TimeOf(dateTime);
}

// 0 Sunday .. 6 Saturday; day 0 (1899-12-30) was a Saturday.
int WeekDayOf(int64_t day) { return int(((day + 6) % 7 + 7) % 7); }

constexpr int64_t kMinutesPerDay = 24 * 60;

// A moment split into its date and its hour and minute (seconds dropped);
// the hour may be 24 (the end of the day) and the fields may run past their
// ranges until the moment is composed again.
struct TStamp {
  int64_t Year = 0;
  int Month = 1, Day = 1, Hour = 0, Minute = 0;
};

TStamp SplitMoment(double dateTime) {
  int64_t day = DayOf(dateTime);
  int64_t ms = std::llround(TimeOf(dateTime) * double(kMsPerDay));
  // Rounding to milliseconds can reach the full day, as for the last fraction of a millisecond
  // before midnight. That moment becomes 00:00 of the next day, so Hour never leaves here as 24.
  if (ms >= kMsPerDay) {
    ++day;
    ms -= kMsPerDay;
  }
  const TCivilDate c = CivilDateOfDay(day);
  return {c.Year, c.Month, c.Day, int(ms / 3600000), int(ms / 60000 % 60)};
}

// Minutes since day 0; overflowing minutes, hours, days and months carry.
int64_t ComposeMinutes(const TStamp& s) {
  // The day is added outside DayOfCivilDate so that it may run past the month, and 24:00 lands on
  // the next midnight: {2024, 1, 31, 24, 0} gives the same number as {2024, 2, 1, 0, 0}.
  return (DayOfCivilDate(s.Year, s.Month, 1) + s.Day - 1) * kMinutesPerDay + int64_t(s.Hour) * 60 + s.Minute;
}

int64_t DayNumber(const TStamp& s) { return DayOfCivilDate(s.Year, s.Month, s.Day); }
// An hour of 24 is not midnight for this test, so it has to run before a range end is rewritten to
// 24:00.
bool IsMidnight(const TStamp& s) { return s.Hour == 0 && s.Minute == 0; }
// For December this asks for month 13 and so relies on DayOfCivilDate carrying months into the
// next year.
int LastDayOfMonth(int64_t year, int month) {
  return int(DayOfCivilDate(year, month + 1, 1) - DayOfCivilDate(year, month, 1));
}

}  // namespace

TPeriodTexts& PeriodTexts() {
  static TPeriodTexts texts;
  return texts;
}

// ---- periods ------------------------------------------------------------------------------

bool TPeriod::IsActiveAt(double dateTime) {
  // The link lives on the detail, so every call walks the whole detail table until one linked
  // detail is active. A missing table simply means not active.
  TReferentCollection* details = FindReferenceByNumber(3);
  for (int32_t i = 0; details && i < details->Count(); ++i) {
    auto* d = dynamic_cast<TPeriodDetail*>(details->ItemAt(i));
    if (d && d->GetLink_Period() == GetIdent() && d->IsActiveAt(dateTime)) return true;
  }
  return false;
}

void TPeriod::InitNewItem(TReferentItem* source) {
  TCatVisualNamedItem::InitNewItem(source);
  // Items created while the collection is still loading keep the colour they have, since their
  // stored values are yet to come or already set.
  if (!Collection() || !Collection()->IsLoaded()) return;
  uint8_t rgb[3] = {0, 0, 0};
  platform::RandomBytes(rgb, sizeof rgb);
  // The first byte goes lowest: bytes 0x10, 0x20, 0x30 give 0x302010.
  VisualType_BColor = int32_t(rgb[0]) | int32_t(rgb[1]) << 8 | int32_t(rgb[2]) << 16;
}

void TPeriod::AssignItem(TReferentItem* source, bool postIfNew) {
  // The colour has to be read before the base class assigns, because afterwards it may already be
  // the source's.
  const int32_t colour = VisualType_BColor;
  TCatVisualNamedItem::AssignItem(source, postIfNew);
  if (HasFlag(rifNew)) VisualType_BColor = colour;
}

bool IsPeriodActiveAt(int32_t ident, double dateTime) {
  TReferentCollection* periods = FindReferenceByNumber(2);
  auto* p = periods ? dynamic_cast<TPeriod*>(periods->FindItem(ident)) : nullptr;
  return p && p->IsActiveAt(dateTime);
}

bool TPeriod::ActiveIntervals(double from, double to, std::vector<TPeriodInterval>& list) {
  list.clear();
  // A millisecond of slack: a day made of two date-times is not always
  // exactly 1.0 apart.
  if (to - from > 1.0 + 1.0 / double(kMsPerDay))
    AssertionFailed("TPeriod.ActiveIntervals: the range exceeds one day", "QV7Periods", __LINE__);
  TReferentCollection* details = FindReferenceByNumber(3);
  for (int32_t i = 0; details && i < details->Count(); ++i) {
    auto* d = dynamic_cast<TPeriodDetail*>(details->ItemAt(i));
    if (!d || d->GetLink_Period() != GetIdent()) continue;
    // A window over midnight is two pieces within one calendar day. Equal times also come this
    // way, but AddActiveIntervals moves a bound only when the end is before the start, so both
    // passes then yield an empty stretch and append nothing.
    if (d->GetUseTime() && int32_t(d->FStartTime) >= int32_t(d->FEndTime)) {
      d->AddActiveIntervals(from, to, 1, list);
      d->AddActiveIntervals(from, to, 2, list);
    } else {
      d->AddActiveIntervals(from, to, 0, list);
    }
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const TPeriodInterval& a, const TPeriodInterval& b) { return a.From < b.From; });
  std::vector<TPeriodInterval> merged;
  for (const TPeriodInterval& v : list) {
    // Touching intervals join as well as overlapping ones: 10:00-12:00 and 12:00-14:00 become
    // 10:00-14:00. The maximum matters when the later interval lies wholly inside the earlier one.
    // This single pass works only because the list is sorted by From.
    if (!merged.empty() && v.From <= merged.back().To) merged.back().To = std::max(merged.back().To, v.To);
    else merged.push_back(v);
  }
  list = std::move(merged);
  return !list.empty();
}

bool GetPeriodActiveIntervals(int32_t ident, double from, double to, std::vector<TPeriodInterval>& list) {
  TReferentCollection* periods = FindReferenceByNumber(2);
  auto* p = periods ? dynamic_cast<TPeriod*>(periods->FindItem(ident)) : nullptr;
  if (!p) {
    list.clear();
    return false;
  }
  return p->ActiveIntervals(from, to, list);
}

// ---- details ------------------------------------------------------------------------------

TPeriodDetail::TPeriodDetail() : TPeriodDetail(0) {}

TPeriodDetail::TPeriodDetail(int32_t ident) : TCatVisualNamedItem(ident) {
  FDateFlags = TDateFlags{dfStartDate, dfEndDate, dfMonth, dfYear};
  // The time part is cut off so that a new detail's start and end are equal and pass Validate,
  // whatever the hour of creation.
  const double today = std::floor(platform::Clock().Now());
  FStartDate = today;
  FEndDate = today;
  FDateOrder = GetDateFormatOrder(DateSettings().ShortDateFormat);
}

void TPeriodDetail::SetDaysOfWeek(TQV7DaysOfWeek v) {
  // Only added days count: going from Monday and Tuesday to Monday alone leaves the flag as it
  // was, going to Monday and Wednesday switches it on. Removing days never clears the flag.
  if ((v - FDaysOfWeek).Bits() != 0) FDateFlags.Include(dfDayOfWeek);
  FDaysOfWeek = v;
}

void TPeriodDetail::SetFlag(int32_t n, bool v) {
  // The change is made on a copy and handed to SetDateFlags, which needs the old flags still in
  // place to see what was switched off.
  TDateFlags f = FDateFlags;
  SetIndexedFlag(f, n, v, 5);
  SetDateFlags(f);
}

void TPeriodDetail::SetDateFlags(TDateFlags v) {
  v.Exclude(dfRESERVED);
  // Outside a loaded collection the flags are stored as given, so reading an item in does not
  // rewrite its dates.
  if (IsItemOfLoadedCollection(this)) {
    const TDateFlags old = FDateFlags;
    // Dropping the year moves both dates into the neutral year. A range from 2023-11-10 to
    // 2024-02-05 would then run backwards, so it becomes 2004-11-10 to 2004-12-31.
    if (old.Contains(dfYear) && !v.Contains(dfYear)) {
      const TCivilDate s = CivilDateOfDay(DayOf(FStartDate));
      TCivilDate e = CivilDateOfDay(DayOf(FEndDate));
      // Within one year the range must still run forwards: an end whose
      // (month, day) comes before the start's closes the year instead.
      if (s.Month > e.Month || (s.Month == e.Month && s.Day > e.Day)) {
        e.Month = 12;
        e.Day = 31;
      }
      FStartDate = WithDate(FStartDate, kNeutralYear, s.Month, s.Day);
      FEndDate = WithDate(FEndDate, kNeutralYear, e.Month, e.Day);
    }
    // Dropping the month moves both dates into January, which has all 31 days. The dates are read
    // again because the year step may have changed them. From the 20th of March to the 5th of May,
    // for instance, becomes the 20th to the 31st.
    if (old.Contains(dfMonth) && !v.Contains(dfMonth)) {
      const TCivilDate s = CivilDateOfDay(DayOf(FStartDate));
      TCivilDate e = CivilDateOfDay(DayOf(FEndDate));
      if (e.Day < s.Day) e.Day = 31;
      FStartDate = WithDate(FStartDate, kNeutralYear, 1, s.Day);
      FEndDate = WithDate(FEndDate, kNeutralYear, 1, e.Day);
    }
    const bool start = v.Contains(dfStartDate), end = v.Contains(dfEndDate);
    // An open-ended range needs a full date, so one used end forces month and year on; with
    // neither end used both flags go off.
    if (start != end) v = v + TDateFlags{dfMonth, dfYear};
    else if (!start) v = v - TDateFlags{dfMonth, dfYear};
    // A year without a month is not allowed. Which flag gives way depends on the change: switching
    // the year on brings the month along, while switching the month off takes the year with it.
    if (!old.Contains(dfYear) && v.Contains(dfYear)) v.Include(dfMonth);
    else if (!v.Contains(dfMonth)) v.Exclude(dfYear);
  }
  FDateFlags = v;
}

bool TPeriodDetail::IsActiveAt(double dateTime) const {
  const int64_t day = DayOf(dateTime);
  const TCivilDate t = CivilDateOfDay(day);
  const TDateFlags f = FDateFlags;
  if (f.Contains(dfDayOfWeek) && !FDaysOfWeek.Contains(TQV7DayOfWeek(WeekDayOf(day)))) return false;
  // Compares from the coarsest considered field down, and the first one that differs decides. With
  // a start of 2024-03-15, 2024-05-01 passes on its month and its day is never looked at. Fields
  // whose flag is off are skipped, so with neither month nor year a range from the 10th to the
  // 20th recurs every month.
  auto compare = [&](double bound, bool after) {
    const TCivilDate b = CivilDateOfDay(DayOf(bound));
    if (f.Contains(dfYear) && b.Year != t.Year) return after ? t.Year > b.Year : t.Year < b.Year;
    if (f.Contains(dfMonth) && b.Month != t.Month) return after ? t.Month > b.Month : t.Month < b.Month;
    return after ? t.Day >= b.Day : t.Day <= b.Day;
  };
  if (f.Contains(dfStartDate) && !compare(FStartDate, true)) return false;
  if (f.Contains(dfEndDate) && !compare(FEndDate, false)) return false;
  if (f.Contains(dfTime)) {
    const int64_t ms = std::llround(TimeOf(dateTime) * double(kMsPerDay));
    const int64_t s = int32_t(FStartTime), e = int32_t(FEndTime);
    // The end is exclusive: 10:00-12:00 holds at 10:00 but not at 12:00, and equal times never
    // hold.
    if (e >= s) return s <= ms && ms < e;
    // A window over midnight, such as 22:00-02:00, holds at 23:00 and at 01:00. The date and
    // weekday tests above have used the moment's own day, not the day on which the window opened.
    return ms >= s || ms < e;
  }
  return true;
}

bool TPeriodDetail::AddActiveIntervals(double from, double to, int kind, std::vector<TPeriodInterval>& list) const {
  TStamp f = SplitMoment(from), t = SplitMoment(to);
  if (ComposeMinutes(f) >= ComposeMinutes(t)) return false;
  // A range over midnight: each day by itself.
  if (!IsMidnight(f) && !IsMidnight(t) && DayNumber(f) != DayNumber(t)) {
    // From 20:00 to 10:00 the next day becomes 20:00-24:00 and 00:00-10:00. Each half has midnight
    // at one end, so the recursion goes no deeper.
    const bool early = AddActiveIntervals(from, std::floor(from) + 1, kind, list);
    const bool late = AddActiveIntervals(std::floor(to), to, kind, list);
    return early || late;
  }
  // Midnight after the first day is 24:00 of that day.
  if (t.Hour == 0 && DayNumber(t) == DayNumber(f) + 1) {
    // From here on both ends of a range of at most a day carry the same date, which lets the date
    // tests below accept or reject the day as a whole.
    t.Year = f.Year;
    t.Month = f.Month;
    t.Day = f.Day;
    t.Hour = 24;
  }
  const TDateFlags flags = FDateFlags;
  const bool useStart = flags.Contains(dfStartDate), useEnd = flags.Contains(dfEndDate);
  const bool byYear = flags.Contains(dfYear), byMonth = flags.Contains(dfMonth), byTime = flags.Contains(dfTime);
  const int32_t startMs = FStartTime, endMs = FEndTime;
  int sh = startMs / 3600000, sm = startMs / 60000 % 60, eh = endMs / 3600000, em = endMs / 60000 % 60;
  // For 22:00-02:00, kind 1 gives 00:00-02:00 and kind 2, below, gives 22:00-24:00. For a window
  // that runs forwards the kind changes nothing.
  if (endMs < startMs && kind == 1) sh = sm = 0;
  if (endMs < startMs && kind == 2) {
    eh = 24;
    em = 0;
  }
  TCivilDate sd = CivilDateOfDay(DayOf(FStartDate)), ed = CivilDateOfDay(DayOf(FEndDate));
  if (byTime && useStart != useEnd) (useStart ? ed : sd) = (useStart ? sd : ed);
  // An end time of 00:00 is not widened to 24:00 here: the intervals keep to
  // the windows IsActiveAt answers (10:00 - 00:00 ends at midnight, it does
  // not cover the whole day).

  if ((flags.Bits() & 0x3F) == 0) return false;
  if (byYear) {
    if (useStart) {
      if (t.Year < sd.Year) return false;
      if (f.Year < sd.Year) f = {sd.Year, 1, 1, 0, 0};
    }
    if (useEnd) {
      if (ed.Year < f.Year) return false;
      if (t.Year > ed.Year) t = {ed.Year, 12, 31, 24, 0};
    }
  }
  // Month and day limits bind only inside the year of the bound itself. With a start of
  // 2024-03-15, a day in 2025 skips both tests, and a day in May 2024 passes the month test and
  // skips the day test below.
  const bool startYear = !byYear || f.Year == sd.Year, endYear = !byYear || t.Year == ed.Year;
  if (byMonth) {
    if (useStart && startYear) {
      if (t.Month < sd.Month) return false;
      if (f.Month < sd.Month) f = {f.Year, sd.Month, 1, 0, 0};
    }
    if (useEnd && endYear) {
      if (ed.Month < f.Month) return false;
      if (t.Month > ed.Month) t = {t.Year, ed.Month, LastDayOfMonth(t.Year, ed.Month), 24, 0};
    }
  }
  if (useStart && startYear && (!byMonth || f.Month == sd.Month)) {
    if (t.Day < sd.Day) return false;
    if (f.Day < sd.Day) f = {f.Year, f.Month, sd.Day, 0, 0};
  }
  if (useEnd && endYear && (!byMonth || t.Month == ed.Month) && ed.Day < f.Day) return false;
  if (byTime) {
    if (t.Hour < sh || eh < f.Hour) return false;
    // Hours are clipped first and minutes after, because a minute limit matters only in the
    // window's first or last hour. A whole day against 10:30-12:15 goes to 10:00-12:15 here, and
    // the start minute is then raised to 30.
    if (f.Hour < sh) {
      f.Hour = sh;
      f.Minute = 0;
    }
    if (eh < t.Hour) {
      t.Hour = eh;
      t.Minute = em;
    }
    if ((t.Hour == sh && t.Minute < sm) || (f.Hour == eh && f.Minute > em)) return false;
    if (f.Hour == sh && f.Minute < sm) f.Minute = sm;
    if (t.Hour == eh && t.Minute > em) t.Minute = em;
  }
  const int64_t first = ComposeMinutes(f), last = ComposeMinutes(t);
  // The weekday is taken from the clipped start, so it belongs to the day that would be reported.
  if (flags.Contains(dfDayOfWeek) && !FDaysOfWeek.Contains(TQV7DayOfWeek(WeekDayOf(first / kMinutesPerDay))))
    return false;
  if (first >= last) return false;
  // Whole minutes go back to date-times: 10:30 on day 45000 is minute 64800630, which gives
  // 45000.4375.
  list.push_back({double(first) / double(kMinutesPerDay), double(last) / double(kMinutesPerDay)});
  return true;
}

std::string TPeriodDetail::Description() const {
  const TPeriodTexts& texts = PeriodTexts();
  const TDateFlags f = FDateFlags;
  std::string days;
  if (f.Contains(dfDayOfWeek))
    for (int d = 0; d < 7; ++d)
      if (FDaysOfWeek.Contains(TQV7DayOfWeek(d))) days += (days.empty() ? "" : ", ") + texts.DayNames[size_t(d)];
  // Date order 1 gives "05 Mar 2024", 2 gives "2024 Mar 05" and others "Mar 05 2024". Without the
  // year, order 2 also puts the month first. One-ended ranges ask for the full form whatever the
  // flags say.
  auto dateText = [&](double v, bool full) {
    const TCivilDate c = CivilDateOfDay(DayOf(v));
    const std::string dd = FormatText("%.2d", c.Day), mmm = texts.MonthNames[size_t(c.Month - 1)];
    const std::string yyyy = std::to_string(c.Year);
    if (full || (f.Contains(dfMonth) && f.Contains(dfYear))) {
      if (FDateOrder == 1) return dd + " " + mmm + " " + yyyy;
      if (FDateOrder == 2) return yyyy + " " + mmm + " " + dd;
      return mmm + " " + dd + " " + yyyy;
    }
    if (f.Contains(dfMonth)) return FDateOrder == 1 ? dd + " " + mmm : mmm + " " + dd;
    return dd;
  };
  std::string dates;
  const bool start = f.Contains(dfStartDate), end = f.Contains(dfEndDate);
  if (start && end) dates = dateText(FStartDate, false) + " - " + dateText(FEndDate, false);
  else if (start) dates = "From " + dateText(FStartDate, true);
  else if (end) dates = "To " + dateText(FEndDate, true);
  std::string text = !dates.empty() && !days.empty() ? dates + ": " + days : dates + days;
  if (text.empty() && !f.Contains(dfTime)) text = "Empty";
  if (f.Contains(dfTime)) {
    auto hm = [](int32_t ms) { return FormatText("%.2d:%.2d", ms / 3600000, ms / 60000 % 60); };
    text += " (" + hm(FStartTime) + " - " + hm(FEndTime) + ")";
  }
  return text;
}

void TPeriodDetail::Validate() {
  TCatVisualNamedItem::Validate();
  // Whole date-times are compared, including any time part, so two moments on the same day can
  // still be refused if the start is the later one.
  if (FDateFlags.Contains(dfStartDate) && FDateFlags.Contains(dfEndDate) && FStartDate > FEndDate)
    RaiseCodedErrorNoArgs(erStartAfterEnd);
}

}  // namespace qv

namespace qv {
QV_CLASS_IMPL(TPeriod)
QV_CLASS_IMPL(TPeriods)
QV_CLASS_IMPL(TPeriodDetail)
QV_CLASS_IMPL(TPeriodDetails)
}  // namespace qv
