#include "catalogue/periods.h"

#include <cmath>

#include "base/errors/coded.h"
#include "base/text/datefmt.h"
#include "base/object/textutils.h"
#include "platform/clock.h"
#include "platform/filehandle.h"
#include "refs/model/refmanager.h"

namespace qv {

namespace {

tErrorDescriptor erStartAfterEnd{510, true, false, false, true, 0, "Starting Date must be not latter then Ending Date.",
                                 0, 0};

constexpr int64_t kMsPerDay = 24LL * 60 * 60 * 1000;
// A leap year: every day of a year survives the move into it.
constexpr int64_t kNeutralYear = 2004;

int64_t DayOf(double dateTime) { return int64_t(std::floor(dateTime)); }
double TimeOf(double dateTime) { return dateTime - std::floor(dateTime); }

double WithDate(double dateTime, int64_t year, int month, int day) {
  return double(DayOfCivilDate(year, month, day)) + TimeOf(dateTime);
}

// 0 Sunday .. 6 Saturday; day 0 (1899-12-30) was a Saturday.
int WeekDayOf(int64_t day) { return int(((day + 6) % 7 + 7) % 7); }

}  // namespace

TPeriodTexts& PeriodTexts() {
  static TPeriodTexts texts;
  return texts;
}

// ---- periods ------------------------------------------------------------------------------

bool TPeriod::IsActiveAt(double dateTime) {
  TReferentCollection* details = FindReferenceByNumber(3);
  for (int32_t i = 0; details && i < details->Count(); ++i) {
    auto* d = dynamic_cast<TPeriodDetail*>(details->ItemAt(i));
    if (d && d->GetLink_Period() == GetIdent() && d->IsActiveAt(dateTime)) return true;
  }
  return false;
}

void TPeriod::InitNewItem(TReferentItem* source) {
  TCatVisualNamedItem::InitNewItem(source);
  if (!Collection() || !Collection()->IsLoaded()) return;
  uint8_t rgb[3] = {0, 0, 0};
  platform::RandomBytes(rgb, sizeof rgb);
  VisualType_BColor = int32_t(rgb[0]) | int32_t(rgb[1]) << 8 | int32_t(rgb[2]) << 16;
}

void TPeriod::AssignItem(TReferentItem* source, bool postIfNew) {
  const int32_t colour = VisualType_BColor;
  TCatVisualNamedItem::AssignItem(source, postIfNew);
  if (HasFlag(rifNew)) VisualType_BColor = colour;
}

bool IsPeriodActiveAt(int32_t ident, double dateTime) {
  TReferentCollection* periods = FindReferenceByNumber(2);
  auto* p = periods ? dynamic_cast<TPeriod*>(periods->FindItem(ident)) : nullptr;
  return p && p->IsActiveAt(dateTime);
}

// ---- details ------------------------------------------------------------------------------

TPeriodDetail::TPeriodDetail() : TPeriodDetail(0) {}

TPeriodDetail::TPeriodDetail(int32_t ident) : TCatVisualNamedItem(ident) {
  FDateFlags = TDateFlags{dfStartDate, dfEndDate, dfMonth, dfYear};
  const double today = std::floor(platform::Clock().Now());
  FStartDate = today;
  FEndDate = today;
  FDateOrder = GetDateFormatOrder(DateSettings().ShortDateFormat);
}

void TPeriodDetail::SetDaysOfWeek(TQV7DaysOfWeek v) {
  if ((v - FDaysOfWeek).Bits() != 0) FDateFlags.Include(dfDayOfWeek);
  FDaysOfWeek = v;
}

void TPeriodDetail::SetFlag(int32_t n, bool v) {
  TDateFlags f = FDateFlags;
  SetIndexedFlag(f, n, v, 5);
  SetDateFlags(f);
}

void TPeriodDetail::SetDateFlags(TDateFlags v) {
  v.Exclude(dfRESERVED);
  if (IsItemOfLoadedCollection(this)) {
    const TDateFlags old = FDateFlags;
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
    if (old.Contains(dfMonth) && !v.Contains(dfMonth)) {
      const TCivilDate s = CivilDateOfDay(DayOf(FStartDate));
      TCivilDate e = CivilDateOfDay(DayOf(FEndDate));
      if (e.Day < s.Day) e.Day = 31;
      FStartDate = WithDate(FStartDate, kNeutralYear, 1, s.Day);
      FEndDate = WithDate(FEndDate, kNeutralYear, 1, e.Day);
    }
    const bool start = v.Contains(dfStartDate), end = v.Contains(dfEndDate);
    if (start != end) v = v + TDateFlags{dfMonth, dfYear};
    else if (!start) v = v - TDateFlags{dfMonth, dfYear};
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
    if (e >= s) return s <= ms && ms < e;
    return ms >= s || ms < e;
  }
  return true;
}

std::string TPeriodDetail::Description() const {
  const TPeriodTexts& texts = PeriodTexts();
  const TDateFlags f = FDateFlags;
  std::string days;
  if (f.Contains(dfDayOfWeek))
    for (int d = 0; d < 7; ++d)
      if (FDaysOfWeek.Contains(TQV7DayOfWeek(d))) days += (days.empty() ? "" : ", ") + texts.DayNames[size_t(d)];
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
  if (FDateFlags.Contains(dfStartDate) && FDateFlags.Contains(dfEndDate) && FStartDate > FEndDate)
    RaiseCodedErrorNoArgs(erStartAfterEnd);
}

}  // namespace qv
