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

// The proleptic Gregorian date of a whole day number (days since 1899-12-30).
struct TCivilDate {
  int64_t Year;
  int Month;
  int Day;
};
TCivilDate CivilDateOfDay(int64_t day);

// Throws EConvertError for a value outside the calendar (or not a number).
std::string FormatDateTime(const std::string& pattern, double dateTime);

}  // namespace qv
