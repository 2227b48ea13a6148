// Periods and their details loaded from a reference database made from the
// generated script: when a detail is active, the flag rules of a loaded
// detail, descriptions and the date check.
#include <cmath>
#include <utility>
#include <vector>

#include "base/object/assertion.h"
#include "base/text/datefmt.h"
#include "catalogue/catclasses.h"
#include "catalogue/periods.h"
#include "catalogue/schedules.h"
#include "catalogue_fixture.h"

namespace qv::cattest {
namespace {

constexpr double kOneHour = 1.0 / 24;
// 9 December 2025, a Tuesday.
constexpr double kDay = 46000.0;

double Date(int y, int m, int d) { return double(DayOfCivilDate(y, m, d)); }

class PeriodsTest : public CatalogueTest {
 protected:
  void Load(const std::string& extra = "") {
    // Lunch: 22:00 to 02:00 (a window over midnight) and an empty detail
    // under another period; a third period without details.
    ExecRefs(
        "INSERT INTO PERIODGROUPS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Parts', 1, 3, 0, 0);\n"
        "INSERT INTO PERIODS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Night', 1, 3, 1, 0),\n"
        "  (2, 'Always', 2, 3, 1, 0), (3, 'Never', 3, 3, 1, 0);\n"
        "INSERT INTO PERIODDETAILS (SIFR, NAME, STATUS, PERIOD, DAYSOFWEEK, DATEFLAGS, STARTDATE, ENDDATE, STARTTIME,\n"
        "  ENDTIME, DBSTATUS) VALUES (1, '', 3, 1, 0, 32, 0, 0, 79200000, 7200000, 0),\n"
        "  (2, '', 3, 2, 0, 0, 0, 0, 0, 0, 0);\n" +
        extra);
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
  }
  TPeriodDetail* Detail(int32_t ident) {
    return dynamic_cast<TPeriodDetail*>(FindReferenceByNumber(3)->FindItem(ident));
  }
  TPeriod* Period(int32_t ident) { return dynamic_cast<TPeriod*>(FindReferenceByNumber(2)->FindItem(ident)); }
};

TEST_F(PeriodsTest, TimeWindowsDaysAndDates) {
  Load();
  TPeriodDetail* night = Detail(1);
  ASSERT_NE(night, nullptr);
  struct TCase {
    double hours;
    bool active;
  } cases[] = {{23.5, true}, {1, true}, {2, false}, {21 + 59.0 / 60, false}, {22, true}};
  for (const TCase& c : cases)
    EXPECT_EQ(night->IsActiveAt(kDay + c.hours * kOneHour), c.active) << c.hours;
  EXPECT_TRUE(Period(1)->IsActiveAt(kDay + 23.5 * kOneHour));
  EXPECT_FALSE(Period(1)->IsActiveAt(kDay + 12 * kOneHour));
  EXPECT_FALSE(Period(3)->IsActiveAt(kDay));  // no details
  EXPECT_TRUE(IsPeriodActiveAt(2, kDay + 0.3));  // a detail without flags
  EXPECT_FALSE(IsPeriodActiveAt(404, kDay));
  // A new period of the loaded collection takes a colour of its own.
  EXPECT_EQ(FindReferenceByNumber(2)->MaxIdent(), 0x7FFF);
  TPeriod fresh(50);
  fresh.SetCollection(FindReferenceByNumber(2));
  fresh.InitNewItem(nullptr);
  fresh.SetCollection(nullptr);
  EXPECT_EQ(fresh.VisualType_BColor & ~0xFFFFFF, 0);

  // Start equal to end: never.
  night->FStartTime = tIntTime(36000000);
  night->FEndTime = tIntTime(36000000);
  for (double h : {0.0, 9.99, 10.0, 10.01, 23.0}) EXPECT_FALSE(night->IsActiveAt(kDay + h * kOneHour)) << h;

  // Adding a day switches the day condition on: Tuesday only.
  night->SetDateFlags({});
  night->SetDaysOfWeek({dwTuesday});
  EXPECT_TRUE(night->GetUseDaysOfWeek());
  EXPECT_TRUE(night->IsActiveAt(kDay + 0.5));
  EXPECT_FALSE(night->IsActiveAt(kDay + 1.5));

  // Day 15 of every month from a start date alone: writing it on a loaded
  // detail forces month and year on.
  night->SetDateFlags({dfStartDate});
  EXPECT_EQ(night->GetDateFlags(), (TDateFlags{dfStartDate, dfMonth, dfYear}));
  night->FStartDate = Date(2025, 3, 15);
  EXPECT_FALSE(night->IsActiveAt(Date(2025, 3, 14) + 0.5));
  EXPECT_TRUE(night->IsActiveAt(Date(2025, 3, 15) + 0.5));
  EXPECT_TRUE(night->IsActiveAt(Date(2025, 4, 1) + 0.5));
  EXPECT_FALSE(night->IsActiveAt(Date(2024, 12, 31) + 0.5));
  // Neither end: month and year go too.
  night->SetDateFlags({dfMonth, dfYear});
  EXPECT_EQ(night->GetDateFlags().Bits(), 0u);
}

TEST_F(PeriodsTest, DroppingTheYearKeepsTheRangeInOneYear) {
  Load();
  TPeriodDetail* d = Detail(1);
  struct TCase {
    int startMonth, startDay, endMonth, endDay;
    int wantMonth, wantDay;
  } cases[] = {
      {3, 20, 6, 15, 6, 15},    // in order: kept (not stretched to the year's end)
      {6, 15, 3, 20, 12, 31},   // the end comes first in the year: the year's end
      {5, 20, 5, 10, 12, 31},   // same month, the end day first
      {5, 10, 5, 20, 5, 20},
  };
  for (const TCase& c : cases) {
    d->SetDateFlags({dfStartDate, dfEndDate, dfMonth, dfYear});
    d->FStartDate = Date(2023, c.startMonth, c.startDay);
    d->FEndDate = Date(2025, c.endMonth, c.endDay);
    d->SetConsiderYear(false);
    const TCivilDate s = CivilDateOfDay(int64_t(d->FStartDate)), e = CivilDateOfDay(int64_t(d->FEndDate));
    EXPECT_EQ(s.Year, 2004);
    EXPECT_EQ(e.Year, 2004);
    EXPECT_EQ(s.Month, c.startMonth);
    EXPECT_EQ(e.Month, c.wantMonth) << c.startMonth << "/" << c.startDay;
    EXPECT_EQ(e.Day, c.wantDay) << c.startMonth << "/" << c.startDay;
    EXPECT_FALSE(d->GetConsiderYear());
    EXPECT_TRUE(d->GetConsiderMonth());
  }
  // Dropping the month as well: January 2004, an end day below the start's
  // becomes 31.
  d->FStartDate = Date(2004, 5, 20);
  d->FEndDate = Date(2004, 8, 10);
  d->SetConsiderMonth(false);
  EXPECT_EQ(d->FStartDate, Date(2004, 1, 20));
  EXPECT_EQ(d->FEndDate, Date(2004, 1, 31));
}

TEST_F(PeriodsTest, DescriptionsAndTheDateCheck) {
  Load();
  TPeriodDetail* d = Detail(2);
  EXPECT_EQ(d->Description(), "Empty");
  EXPECT_EQ(Detail(1)->Description(), " (22:00 - 02:00)");
  d->SetDateFlags({dfStartDate, dfEndDate, dfMonth, dfYear});
  d->FStartDate = Date(2025, 3, 5);
  d->FEndDate = Date(2025, 6, 15);
  d->SetDaysOfWeek({dwMonday, dwFriday});
  const int order = d->DateOrder();
  const std::string range = order == 1   ? "05 Mar 2025 - 15 Jun 2025"
                            : order == 2 ? "2025 Mar 05 - 2025 Jun 15"
                                         : "Mar 05 2025 - Jun 15 2025";
  EXPECT_EQ(d->Description(), range + ": Monday, Friday");
  EXPECT_EQ(ErrorOf([&] { d->Validate(); }), 0);
  d->FStartDate = Date(2025, 7, 1);
  EXPECT_EQ(ErrorOf([&] { d->Validate(); }), 510);
  // Only an end: "To" and the full date.
  d->SetDaysOfWeek({});
  d->SetDateFlags({dfEndDate});
  EXPECT_EQ(d->Description().rfind("To ", 0), 0u) << d->Description();
}

// Menu item 5 is sold at restaurant 1 in the night period only, with tax
// group 3; item 6 has no schedule; item 7's period (3) has no details.
TEST_F(PeriodsTest, SchedulesDecideAvailabilityAndTaxGroups) {
  Load(
      "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 1, 3, 0);\n"
      "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (5, 'Soup', 5, 3, 0), (6, 'Tea', 6, 3, 0);\n"
      "INSERT INTO AVAILABILITYSCHEDULES (SIFR, SALEPNTKIND, SALEPOINTID, OBJECTREFNO, OBJECTIDENT, AVAILPERIOD,\n"
      "  TAXGROUP, DBSTATUS) VALUES (1, 137, 1, 10, 5, 1, 3, 0), (2, 137, 1, 10, 7, 3, 0, 0);\n");
  EXPECT_TRUE(IsScheduledAvailable(1, 10, 5, kDay + 23.5 * kOneHour));
  EXPECT_FALSE(IsScheduledAvailable(1, 10, 5, kDay + 12 * kOneHour));
  EXPECT_TRUE(IsScheduledAvailable(2, 10, 5, kDay + 12 * kOneHour));  // another restaurant: no schedule
  EXPECT_TRUE(IsScheduledAvailable(1, 10, 6, kDay + 12 * kOneHour));
  EXPECT_FALSE(IsScheduledAvailable(1, 10, 7, kDay + 12 * kOneHour));
  // An inactive period does not restrict.
  Period(3)->SetStatus(rsInactive);
  EXPECT_TRUE(IsScheduledAvailable(1, 10, 7, kDay + 12 * kOneHour));
  EXPECT_EQ(ScheduledTaxGroup(1, 10, 5), 3);
  EXPECT_EQ(ScheduledTaxGroup(1, 10, 6), 0);
  EXPECT_EQ(ScheduledTaxGroup(404, 10, 5), 0);

  // The reference layer asks the service for saleable items.
  auto* soup = dynamic_cast<TQV7MenuItem*>(FindReferenceByNumber(10)->FindItem(5));
  ASSERT_NE(soup, nullptr);
  EXPECT_TRUE(soup->IsSaleAllowed(1, kDay + 23.5 * kOneHour));
  EXPECT_FALSE(soup->IsSaleAllowed(1, kDay + 12 * kOneHour));

  // The look-up follows a changed key.
  auto* schedules = dynamic_cast<TAvailabilityScheduleCollCommon*>(FindReferenceByNumber(198));
  ASSERT_NE(schedules, nullptr);
  TAvailabilityScheduleItemCommon* s = schedules->Find(137, 1, 10, 5);
  ASSERT_NE(s, nullptr);
  s->FObjectIdent = TLinkToSomeItem(6);
  schedules->NotifyAfter(s->GetIdent(), s, 0, nullptr, 0, nUpdated);
  EXPECT_EQ(schedules->Find(137, 1, 10, 5), nullptr);
  EXPECT_EQ(schedules->Find(137, 1, 10, 6), s);
}

// The active intervals within a day (minute precision): a window over
// midnight gives its two parts and joins them across midnight; a date range
// and the days of the week cut whole days.
TEST_F(PeriodsTest, ActiveIntervalsWithinADay) {
  Load(
      "INSERT INTO PERIODS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (4, 'December', 4, 3, 1, 0),\n"
      "  (5, 'Tuesdays', 5, 3, 1, 0);\n"
      "INSERT INTO PERIODDETAILS (SIFR, NAME, STATUS, PERIOD, DAYSOFWEEK, DATEFLAGS, STARTDATE, ENDDATE, STARTTIME,\n"
      "  ENDTIME, DBSTATUS) VALUES (3, '', 3, 4, 0, 0, 0, 0, 0, 0, 0), (4, '', 3, 5, 4, 1, 0, 0, 0, 0, 0);\n");
  // December 2025 from 10:00 to midnight (an end time of 00:00).
  TPeriodDetail* december = Detail(3);
  december->SetDateFlags({dfStartDate, dfEndDate, dfMonth, dfYear, dfTime});
  december->FStartDate = Date(2025, 12, 1);
  december->FEndDate = Date(2025, 12, 31);
  december->FStartTime = tIntTime(36000000);
  december->FEndTime = tIntTime(0);
  ASSERT_EQ(Detail(4)->GetDateFlags(), (TDateFlags{dfDayOfWeek}));

  using TSpans = std::vector<std::pair<double, double>>;  // hours from kDay
  struct TCase {
    int32_t period;
    double from, to;  // hours from kDay
    TSpans want;
  } cases[] = {
      {1, 0, 24, {{0, 2}, {22, 24}}},
      {1, 20, 28, {{22, 26}}},  // joined over midnight
      {1, 23, 23.5, {{23, 23.5}}},
      {1, 2, 22, {}},
      {2, 0, 24, {}},  // a detail without flags adds nothing
      {3, 0, 24, {}},  // no details
      {4, 0, 24, {{10, 24}}},
      {4, 8, 11.5, {{10, 11.5}}},
      {4, 24 * 23, 24 * 24, {}},  // 1 January 2026
      {4, -24 * 9, -24 * 8, {}},  // 30 November
      {5, 0, 24, {{0, 24}}},      // a Tuesday
      {5, 24, 48, {}},
      {404, 0, 24, {}},
  };
  for (const TCase& c : cases) {
    std::vector<TPeriodInterval> list{{1, 2}};
    EXPECT_EQ(GetPeriodActiveIntervals(c.period, kDay + c.from * kOneHour, kDay + c.to * kOneHour, list), !c.want.empty());
    TSpans got;
    for (const TPeriodInterval& v : list)
      got.push_back({std::round((v.From - kDay) * 24 * 60) / 60, std::round((v.To - kDay) * 24 * 60) / 60});
    EXPECT_EQ(got, c.want) << "period " << c.period << " from " << c.from;
  }
  // More than a day is refused.
  std::vector<TPeriodInterval> list;
  EXPECT_THROW(Period(1)->ActiveIntervals(kDay, kDay + 1.5, list), EAssertionFailed);
}

// Writing schedules: a record only for a non-zero value, a tax group of 0
// deletes a record without a period, a period of 0 keeps the record.
TEST_F(PeriodsTest, ScheduleSettersMakeKeepAndDropRecords) {
  Load("INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 1, 3, 0);\n");
  auto* schedules = dynamic_cast<TAvailabilityScheduleCollCommon*>(FindReferenceByNumber(198));
  ASSERT_NE(schedules, nullptr);
  // The station's copy is read-only: nothing is written there.
  EXPECT_EQ(ErrorOf([&] { schedules->SetAvailPeriod(137, 1, 10, 5, 1); }), 430);
  EXPECT_EQ(schedules->Count(), 0);
  schedules->SetRemoteSource(false);  // as the server holds it
  schedules->SetMaxIdent(1000);        // idents made here
  schedules->SetAvailPeriod(137, 1, 10, 5, 0);
  EXPECT_EQ(schedules->Count(), 0);
  schedules->SetAvailPeriod(137, 1, 10, 5, 1);
  EXPECT_EQ(schedules->AvailPeriodOf(137, 1, 10, 5), 1);
  EXPECT_FALSE(IsScheduledAvailable(1, 10, 5, kDay + 12 * kOneHour));
  schedules->SetRestaurantTaxGroup(1, 10, 5, 3);
  EXPECT_EQ(ScheduledTaxGroup(1, 10, 5), 3);
  EXPECT_EQ(schedules->Count(), 1);
  // The period back to 0 keeps the record with its tax group; the tax group
  // to 0 then deletes it.
  schedules->SetAvailPeriod(137, 1, 10, 5, 0);
  ASSERT_NE(schedules->Find(137, 1, 10, 5), nullptr);
  EXPECT_EQ(ScheduledTaxGroup(1, 10, 5), 3);
  schedules->SetRestaurantTaxGroup(1, 10, 5, 0);
  EXPECT_EQ(schedules->Find(137, 1, 10, 5), nullptr);
  EXPECT_EQ(schedules->Count(), 0);
  // A tax group of 0 on a record with a period keeps it.
  schedules->SetAvailPeriod(137, 1, 10, 6, 1);
  schedules->SetTaxGroup(137, 1, 10, 6, 0);
  EXPECT_EQ(schedules->AvailPeriodOf(137, 1, 10, 6), 1);
}

}  // namespace
}  // namespace qv::cattest
