/*
 * Turns day numbers into calendar dates and back, and writes a date and time by a pattern.
 * FormatDateTime first has Decode split the value into whole fields, then walks the pattern once,
 * copying literals and replacing runs of letters. Decode takes its date from CivilDateOfDay, the
 * inverse of DayOfCivilDate for real dates. The separators come from the one DateSettings object,
 * read afresh on each call.
 */
#include "base/text/datefmt.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/object/sysutils.h"

namespace qv {

TDateSettings& DateSettings() {
  static TDateSettings s;
  return s;
}

namespace {

struct TParts {
  int year, month, day, hour, minute, second, msec;
};

TParts Decode(double dt) {
  // 1 Jan 0001 to 31 Dec 9999.
  if (!std::isfinite(dt) || dt < -693593.0 || dt >= 2958466.0)
    throw EConvertError("Invalid argument to date encode");
  double days = std::floor(dt);
  long long ms = std::llround(std::fabs(dt - days) * 86400000.0);
  if (dt < 0 && dt != days) ms = std::llround((1.0 - (days + 1 - dt)) * 86400000.0);
  // Rounding to whole milliseconds can reach a full day: a fraction of 0.9999999999 gives
  // 86400000. Without the carry the hour would come out as 24 instead of 0 on the next day.
  if (ms >= 86400000) {
    ms -= 86400000;
    days += 1;
  }
  const TCivilDate date = CivilDateOfDay(static_cast<int64_t>(days));
  TParts p;
  p.year = static_cast<int>(date.Year);
  p.month = date.Month;
  p.day = date.Day;
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

// What "%0*d" gives, without the format's parsing: every answer's date and
// time go through here, field by field.
std::string ZeroPadded(int v, int width) {
  if (v < 0) {  // no field of a decoded date is negative
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    return buf;
  }
  // Digits are collected lowest first and written out in reverse. The do-while gives zero its one
  // digit, and a value wider than width is kept whole: (7, 2) gives "07", (2024, 2) gives "2024".
  char digits[12];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  std::string out(width > n ? static_cast<size_t>(width - n) : 0, '0');
  while (n > 0) out += digits[--n];
  return out;
}

}  // namespace

namespace {

// 400 Gregorian years: the calendar repeats after them.
constexpr int64_t kEraDays = 146097;

// Plain division truncates toward zero, which would put dates before the epoch in the wrong era:
// FloorDiv(-1, 12) is -1, where -1 / 12 is 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// <chrono> counts years in a 16-bit range: whole eras are taken out first and
// put back after, so that every year converts.
TCivilDate CivilDateOfDay(int64_t day) {
  const int64_t fromEpoch = day - kUnixEpochDay;
  // Day 0 lies 25569 days before the epoch, so era is -1 and the remainder 120528 converts to
  // 2299-12-30; taking 400 years off gives 1899-12-30.
  const int64_t era = FloorDiv(fromEpoch, kEraDays);
  const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{fromEpoch - era * kEraDays}}};
  return {static_cast<int>(ymd.year()) + era * 400, static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

int64_t DayOfCivilDate(int64_t year, int month, int day) {
  // Months count from 0 here so that the overflow divides evenly: month 14 of 2023 becomes
  // February 2024, and month 0 becomes December of the year before. The day is added last, as a
  // plain offset from the first of that month.
  const int64_t months = int64_t(month) - 1;
  year += FloorDiv(months, 12);
  const int64_t era = FloorDiv(year, 400);
  const std::chrono::year_month_day first{std::chrono::year{static_cast<int>(year - era * 400)},
                                          std::chrono::month{static_cast<unsigned>(months - FloorDiv(months, 12) * 12 + 1)},
                                          std::chrono::day{1}};
  return std::chrono::sys_days{first}.time_since_epoch().count() + era * kEraDays + (int64_t(day) - 1) + kUnixEpochDay;
}

std::string FormatDateTime(const std::string& pattern, double dateTime) {
  const TParts p = Decode(dateTime);
  const TDateSettings& set = DateSettings();
  std::string out;
  bool afterHour = false;
  size_t i = 0;
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < pattern.size() && (pattern[i + n] | 0x20) == c) ++n;
    return n;
  };
  while (i < pattern.size()) {
    char c = pattern[i];
    char lc = static_cast<char>(c | 0x20);
    if (c == '"' || c == '\'') {
      size_t end = pattern.find(c, i + 1);
      // An unclosed quote runs to the end of the pattern; i then passes the end and the loop
      // stops.
      if (end == std::string::npos) end = pattern.size();
      out += pattern.substr(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    if (c == '/') {
      out += set.DateSeparator;
      ++i;
      continue;
    }
    if (c == ':') {
      out += set.TimeSeparator;
      ++i;
      continue;
    }
    // The whole run of one letter, in either case, is a single field. A character that is no
    // letter gets n = 0 and goes to the default branch.
    size_t n = (lc >= 'a' && lc <= 'z') ? run(lc) : 0;
    switch (n ? lc : '\0') {
      case 'd':
        out += ZeroPadded(p.day, n >= 2 ? 2 : 1);
        break;
      case 'm':
        // The flag outlasts separators and other fields until an m uses it up, so in "hh:mm mm"
        // the first is minutes and the second the month.
        out += afterHour ? ZeroPadded(p.minute, n >= 2 ? 2 : 1) : ZeroPadded(p.month, n >= 2 ? 2 : 1);
        afterHour = false;
        break;
      case 'y':
        out += n <= 2 ? ZeroPadded(p.year % 100, 2) : ZeroPadded(p.year, 4);
        break;
      case 'h':
        out += ZeroPadded(p.hour, n >= 2 ? 2 : 1);
        afterHour = true;
        break;
      case 'n':
        out += ZeroPadded(p.minute, n >= 2 ? 2 : 1);
        break;
      case 's':
        out += ZeroPadded(p.second, n >= 2 ? 2 : 1);
        break;
      case 'z':
        out += ZeroPadded(p.msec, n >= 3 ? 3 : 1);
        break;
      default:
        out += c;
        // Unknown letters are copied one at a time, whatever the length of their run, which keeps
        // the case of each.
        n = 1;
    }
    i += n;
  }
  return out;
}

}  // namespace qv
