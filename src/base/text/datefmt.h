#pragma once
// Date and time texts from TDateTime values (days since 1899-12-30) by
// format patterns: d dd (day), m mm (month; minutes right after an hour),
// yy yyyy, h hh, n nn (minutes), s ss, z zzz, "/" the date separator, ":" the
// time separator, text in quotes as it stands.
#include <cstdint>
#include <string>

namespace qv {

// The process's short date pattern and separators.
struct TDateSettings {
  std::string ShortDateFormat = "dd.mm.yyyy";
  char DateSeparator = '.';
  char TimeSeparator = ':';
};
TDateSettings& DateSettings();

// The program's one conversion between proleptic Gregorian dates and whole
// day numbers (days since 1899-12-30), <chrono>'s, for any year.
struct TCivilDate {
  int64_t Year;
  int Month;
  int Day;
};
TCivilDate CivilDateOfDay(int64_t day);
// The day number of a date; a month outside 1..12 or a day outside the month
// count on into the next (or back into the earlier) months.
int64_t DayOfCivilDate(int64_t year, int month, int day);
// 1970-01-01 as a day number.
constexpr int64_t kUnixEpochDay = 25569;
// The milliseconds of a day: a TDateTime's fraction times this is the time of
// day in ms.
constexpr int64_t kMsPerDay = 86400000;

// Throws EConvertError for a value outside the calendar (or not a number).
std::string FormatDateTime(const std::string& pattern, double dateTime);

}  // namespace qv
