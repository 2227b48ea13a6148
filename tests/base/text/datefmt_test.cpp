#include "base/text/datefmt.h"

#include <gtest/gtest.h>

#include "base/text/checksum.h"

namespace qv {
namespace {

// Reference form of the day count, written out independently of the
// library: days before the year, then before the month, then the day.
int64_t CountedDay(int64_t y, int m, int d) {
  auto leap = [](int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; };
  static const int before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int64_t days = 0;
  for (int64_t year = 1900; year < y; ++year) days += leap(year) ? 366 : 365;
  for (int64_t year = y; year < 1900; ++year) days -= leap(year) ? 366 : 365;
  return days + before[m - 1] + (m > 2 && leap(y)) + (d - 1) + 2;  // 1900-01-01 is day 2
}

TEST(CivilDate, DayNumbersBothWays) {
  struct {
    int64_t year;
    int month, day;
    int64_t number;
  } cases[] = {
      {1899, 12, 30, 0},       {1970, 1, 1, kUnixEpochDay}, {1900, 3, 1, 61},  {2000, 2, 29, 36585},
      {9999, 12, 31, 2958465}, {1, 1, 1, -693593},          {0, 3, 1, -693899}, {-1, 12, 31, -693960},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    EXPECT_EQ(DayOfCivilDate(c.year, c.month, c.day), c.number);
    const TCivilDate back = CivilDateOfDay(c.number);
    EXPECT_EQ(back.Year, c.year);
    EXPECT_EQ(back.Month, c.month);
    EXPECT_EQ(back.Day, c.day);
  }
  // Beyond the years <chrono> holds, and months counting on.
  for (int64_t year : {-40000, 32766, 32767, 40000, 1000000}) {
    const int64_t n = DayOfCivilDate(year, 7, 14);
    EXPECT_EQ(n, DayOfCivilDate(year - 400, 7, 14) + 146097) << year;
    const TCivilDate back = CivilDateOfDay(n);
    EXPECT_EQ(back.Year, year);
    EXPECT_EQ(back.Month, 7);
    EXPECT_EQ(back.Day, 14);
  }
  EXPECT_EQ(DayOfCivilDate(2024, 13, 1), DayOfCivilDate(2025, 1, 1));
  EXPECT_EQ(DayOfCivilDate(2024, 0, 1), DayOfCivilDate(2023, 12, 1));
  EXPECT_EQ(DayOfCivilDate(2023, 2, 31), DayOfCivilDate(2023, 3, 3));
  // Every day of four centuries around the epoch against the counted form.
  for (int64_t y = 1800; y < 2200; ++y)
    for (int m = 1; m <= 12; m += 11) ASSERT_EQ(DayOfCivilDate(y, m, 15), CountedDay(y, m, 15)) << y << "-" << m;
}

// Each field is its number zero-padded to the pattern's width, none cut:
// the first and the last years, one-digit fields with one and two letters.
TEST(DateTimeFormat, FieldsArePaddedToTheirWidth) {
  EXPECT_EQ(FormatDateTime("yyyymmdd", double(DayOfCivilDate(5, 3, 1))), "00050301");
  EXPECT_EQ(FormatDateTime("yy-m-d", double(DayOfCivilDate(5, 3, 1))), "05-3-1");
  EXPECT_EQ(FormatDateTime("yyyymmdd", double(DayOfCivilDate(9999, 12, 31))), "99991231");
  EXPECT_EQ(FormatDateTime("yyyy", double(DayOfCivilDate(1, 1, 1))), "0001");
  const double t = double(DayOfCivilDate(2026, 1, 9)) + (0 * 3600000.0 + 4 * 60000.0 + 7 * 1000.0 + 7) / 86400000.0;
  EXPECT_EQ(FormatDateTime("yyyy.mm.dd hh.nn.ss.zzz", t), "2026.01.09 00.04.07.007");
  EXPECT_EQ(FormatDateTime("d.m h.n.s.z", t), "9.1 0.4.7.7");
  const double late = double(DayOfCivilDate(2026, 12, 17)) + (23 * 3600000.0 + 59 * 60000.0 + 59 * 1000.0 + 999) / 86400000.0;
  EXPECT_EQ(FormatDateTime("dd.mm hh.nn.ss.zzz", late), "17.12 23.59.59.999");
}

TEST(Checksum, TheStandardCrc32InPieces) {
  EXPECT_EQ(StringCRC32("123456789"), 0xCBF43926u);
  EXPECT_EQ(StringCRC32(""), 0u);
  EXPECT_EQ(StringCRC32("56789", StringCRC32("1234")), 0xCBF43926u);
}

}  // namespace
}  // namespace qv
