#include "base/text/datefmt.h"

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

std::string Num(int v, int width) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*d", width, v);
  return buf;
}

}  // namespace

TCivilDate CivilDateOfDay(int64_t day) {
  // Civil date from days since 1970-01-01 (day 25569), counted in 400-year
  // eras from 0000-03-01.
  int64_t z = day - 25569 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  return {y, static_cast<int>(m), static_cast<int>(d)};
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
    size_t n = (lc >= 'a' && lc <= 'z') ? run(lc) : 0;
    switch (n ? lc : '\0') {
      case 'd':
        out += Num(p.day, n >= 2 ? 2 : 1);
        break;
      case 'm':
        out += afterHour ? Num(p.minute, n >= 2 ? 2 : 1) : Num(p.month, n >= 2 ? 2 : 1);
        afterHour = false;
        break;
      case 'y':
        out += n <= 2 ? Num(p.year % 100, 2) : Num(p.year, 4);
        break;
      case 'h':
        out += Num(p.hour, n >= 2 ? 2 : 1);
        afterHour = true;
        break;
      case 'n':
        out += Num(p.minute, n >= 2 ? 2 : 1);
        break;
      case 's':
        out += Num(p.second, n >= 2 ? 2 : 1);
        break;
      case 'z':
        out += Num(p.msec, n >= 3 ? 3 : 1);
        break;
      default:
        out += c;
        n = 1;
    }
    i += n;
  }
  return out;
}

}  // namespace qv
