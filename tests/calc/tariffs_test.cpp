// Time tariffs: a running tariff dish cut into parts by its details' time
// windows and priorities, and the tariff's limits of time and money.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "calc/calc_fixture.h"
#include "calc/tariffs.h"
#include "catalogue/menuitems.h"
#include "base/text/datefmt.h"
#include "orders/portions.h"

namespace qv::calctest {
namespace {

constexpr double kDay = 46370;  // the fixture's clock stands at noon of it
constexpr double kHour = 1.0 / 24;

// Billiard (20): per hour; details Day 6.00 (all day, priority 0), Evening
// 12.00 (18:00-20:00, priority 10) and Night (22:00-06:00, priority 5),
// which hands its time on to the night tariff (21: Night rate 9.00).
// Table 7 is a rated device running the billiard.
const char* const kTariffCatalogue =
    "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, TAXDISHTYPE, RATETYPE, ROUNDTIME, TARIFFROUNDRULE,\n"
    "  MONEYROUNDRULE, DBSTATUS) VALUES (20, 'Billiard', 120, 3, 1, 1, 2, 1, 0, 0, 0),\n"
    "  (21, 'Night billiard', 121, 3, 1, 1, 2, 1, 0, 0, 0);\n"
    "INSERT INTO PERIODGROUPS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Parts', 1, 3, 0, 0);\n"
    "INSERT INTO PERIODS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES (1, 'Evening', 1, 3, 1, 0),\n"
    "  (2, 'Night', 2, 3, 1, 0);\n"
    "INSERT INTO PERIODDETAILS (SIFR, NAME, STATUS, PERIOD, DAYSOFWEEK, DATEFLAGS, STARTDATE, ENDDATE, STARTTIME,\n"
    "  ENDTIME, DBSTATUS) VALUES (1, '', 3, 1, 0, 32, 0, 0, 64800000, 72000000, 0),\n"
    "  (2, '', 3, 2, 0, 32, 0, 0, 79200000, 21600000, 0);\n"
    "INSERT INTO TARIFFDETAILS (SIFR, NAME, STATUS, TARIFMENUITEM, PRIORITY, PRICE, TARIFFDETAILPERIOD,\n"
    "  LINKEDTARIFFID, FLAGS, DBSTATUS) VALUES (1, 'Day', 3, 20, 0, 600, 0, 0, 0, 0),\n"
    "  (2, 'Evening', 3, 20, 10, 1200, 1, 0, 0, 0), (3, 'Night', 3, 20, 5, 0, 2, 21, 0, 0),\n"
    "  (4, 'Night rate', 3, 21, 0, 900, 0, 0, 0, 0);\n"
    "INSERT INTO TABLES (SIFR, NAME, CODE, STATUS, HALLPLANITEMKIND, TARIFF, DEVICEFLAGS, DBSTATUS) VALUES\n"
    "  (7, 'Pool 7', 7, 3, 1, 20, 0, 0);\n";

class TariffTest : public CalcTest {
 protected:
  std::string ExtraCatalogue() override { return kTariffCatalogue; }
  static TQV7MenuItem* Billiard() { return dynamic_cast<TQV7MenuItem*>(FindReferentItem(10, 20, true)); }

  // A billiard started at start (hours of the day) and stopped at end
  // (0: still running).
  TRatedDish* Rated(TOrderBuilder& b, double start, double end) {
    auto* dish = static_cast<TRatedDish*>(TCheckItem::CreateWithSifr(TRatedDish::ClassInfo(), 20));
    b.Line(b.Session(), dish);
    dish->SetSrcQuantity(TQuantity(TOrderBuilder::kOne));
    dish->RecalcQuantity();
    dish->TariffSifr = 1;
    dish->DeviceID = 7;
    dish->TarifDetailID = 1;
    dish->TariffStartTime = TDateTime(kDay + start * kHour);
    if (end != 0) dish->TariffEndTime = TDateTime(kDay + end * kHour);
    return dish;
  }
  // The tariff lines of the order after preparation, by start: "from-to
  // detail sum".
  static std::string Parts(TOrderBuilder& b) {
    std::vector<TRatedDish*> lines;
    for (int32_t i = 0; i < b.Sessions.GetLineCount(); ++i)
      if (auto* r = dynamic_cast<TRatedDish*>(b.Sessions.GetLine(i))) lines.push_back(r);
    std::stable_sort(lines.begin(), lines.end(),
                     [](TRatedDish* x, TRatedDish* y) { return double(x->StartTime) < double(y->StartTime); });
    std::string text;
    for (TRatedDish* r : lines) {
      if (!text.empty()) text += ", ";
      text += FormatDateTime("hh:nn", double(r->StartTime)) + "-" + FormatDateTime("hh:nn", double(r->CalcEndTime)) +
              " " + std::to_string(r->TarifDetailID) + " " + std::to_string(r->PRListSum.value);
    }
    return text;
  }
};

// Each detail's windows: a higher priority cuts the lower detail's day into
// two, the night window runs over midnight and hands its time to the
// linked night tariff.
TEST_F(TariffTest, TheDishIsCutIntoTheWindowsOfItsDetails) {
  struct Case {
    double Start, End;
    const char* Parts;
  } cases[] = {
      {10, 0, "10:00-12:00 1 1200"},
      {17, 21, "17:00-18:00 1 600, 18:00-20:00 2 2400, 20:00-21:00 1 600"},
      {18.5, 19.5, "18:30-19:30 2 1200"},
      {21, 31, "21:00-22:00 1 600, 22:00-06:00 4 7200, 06:00-07:00 1 600"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Parts);
    TOrderBuilder b(1, 1, 1);
    TRatedDish* dish = Rated(b, c.Start, c.End);
    Prepare(b);
    EXPECT_EQ(Parts(b), c.Parts);
    // The first part is the dish itself; the others point back at it.
    EXPECT_EQ(dish->ParentUNI, 0);
    for (int32_t i = 0; i < b.Sessions.GetLineCount(); ++i)
      if (auto* r = dynamic_cast<TRatedDish*>(b.Sessions.GetLine(i)); r && r != dish) {
        EXPECT_EQ(r->ParentUNI, dish->GetUNI());
        EXPECT_NE(r->TariffSifr, dish->TariffSifr);
      }
  }
}

// A second calculation reuses the parts of the first instead of adding to
// them.
TEST_F(TariffTest, ASecondCalculationReusesTheParts) {
  TOrderBuilder b(1, 1, 1);
  Rated(b, 17, 21);
  Prepare(b);
  const std::string first = Parts(b);
  Prepare(b);
  EXPECT_EQ(Parts(b), first);
}

// A dish continuing a chain (moved to another table, say) counts its
// window from the chain's start but charges only what follows the dish
// before it.
TEST_F(TariffTest, AChainedDishChargesOnlyTheTimeAfterItsPredecessor) {
  TOrderBuilder b(1, 1, 1);
  TRatedDish* first = Rated(b, 17, 18.5);
  TRatedDish* next = Rated(b, 18.5, 19);
  next->SrcParentUNI = first->GetUNI();
  Prepare(b);
  EXPECT_EQ(Parts(b), "17:00-18:00 1 600, 18:00-18:30 2 600, 18:30-19:00 2 600");
  EXPECT_EQ(next->TarifDetailID, 2);
  EXPECT_EQ(next->ParentUNI, 0);
}

// The tariff's limits of time: ignored, minimum, maximum and rounded times.
TEST_F(TariffTest, TheLimitsOfTimeShapeTheChargedTime) {
  constexpr int32_t kMinute = 60000;
  struct Case {
    int32_t Ignored, Minimum, Maximum, RoundTime;
    TTariffRoundRule Rule;
    double End;  // hours after 10:00
    const char* Parts;
  } cases[] = {
      {10 * kMinute, 0, 0, 1, trrMath, 5.0 / 60, "10:00-10:00 1 0"},
      {0, 60 * kMinute, 0, 1, trrMath, 0.5, "10:00-11:00 1 600"},
      {0, 0, 60 * kMinute, 1, trrMath, 2, "10:00-11:00 1 600"},
      {0, 0, 0, 15, trrMath, 37.0 / 60, "10:00-10:30 1 300"},
      {0, 0, 0, 15, trrUp, 31.0 / 60, "10:00-10:45 1 450"},
      {0, 0, 0, 15, trrDown, 44.0 / 60, "10:00-10:30 1 300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Parts);
    TQV7MenuItem* billiard = Billiard();
    billiard->SetIgnoredTarifTime(c.Ignored);
    billiard->SetMinimumTarifTime(c.Minimum);
    billiard->SetMaximumTarifTime(c.Maximum);
    billiard->SetRoundTime(c.RoundTime);
    billiard->SetTariffRoundRule(c.Rule);
    TOrderBuilder b(1, 1, 1);
    Rated(b, 10, 10 + c.End);
    Prepare(b);
    EXPECT_EQ(Parts(b), c.Parts);
  }
}

// The tariff's limits of money and its money step.
TEST_F(TariffTest, TheLimitsOfMoneyAndTheMoneyStepShapeTheTotal) {
  struct Case {
    int64_t MinAmount, MaxAmount, MoneyLimit;
    TMoneyRoundRule Step;
    double End;  // hours after 17:00
    int64_t Total, LastDisballance;
  } cases[] = {
      // 2 h 3 min: 6.00 + 12.30 = 18.30, up to the whole unit: 19.00.
      {0, 0, 0, rr1Ruble, 2 + 3.0 / 60, 1900, 0},
      // A minimum of 10.00 raises a short game.
      {1000, 0, 0, rr1Cent, 0.5, 1000, 0},
      // A maximum of 20.00 cuts the evening part where it is reached.
      {0, 2000, 0, rr1Cent, 3, 2000, 0},
      // Within a hundredth of the money limit: the limit exactly.
      {0, 0, 601, rr1Cent, 1, 601, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Total);
    TQV7MenuItem* billiard = Billiard();
    billiard->SetMinTarifAmount(TMoney(c.MinAmount));
    billiard->SetMaxTarifAmount(TMoney(c.MaxAmount));
    billiard->SetMoneyRoundRule(c.Step);
    TOrderBuilder b(1, 1, 1);
    TRatedDish* dish = Rated(b, 17, 17 + c.End);
    dish->MoneyLimit = TMoney(c.MoneyLimit);
    Prepare(b);
    int64_t total = 0;
    TRatedDish* last = nullptr;
    for (int32_t i = 0; i < b.Sessions.GetLineCount(); ++i)
      if (auto* r = dynamic_cast<TRatedDish*>(b.Sessions.GetLine(i))) {
        total += r->PRListSum.value;
        if (!last || double(r->StartTime) > double(last->StartTime)) last = r;
      }
    EXPECT_EQ(total, c.Total) << Parts(b);
    ASSERT_NE(last, nullptr);
    if (c.LastDisballance != 0) {
      EXPECT_EQ(last->Disballance.value, c.LastDisballance) << Parts(b);
    }
  }
}

// The paused time of a chain within a window: the pauses that start in it,
// cut at its end, less what the chain's first dish still owes to the
// tariff's minimum time.
TEST_F(TariffTest, PausesOfTheChainLengthenTheDetailsTime) {
  constexpr int64_t kMinute = 60000;
  struct Case {
    double From, To;  // hours of the day
    int32_t Minimum;  // minutes
    int64_t Pause;    // minutes
  } cases[] = {
      {17, 19, 0, 20}, {18.25, 19, 0, 0}, {17, 18 + 10.0 / 60, 0, 10}, {17, 19, 70, 10}, {17, 19, 90, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.From << "-" << c.To << " minimum " << c.Minimum);
    Billiard()->SetMinimumTarifTime(c.Minimum * kMinute);
    TOrderBuilder b(1, 1, 1);
    // Played 17:00-18:00, paused 18:00-18:20, played on until 19:00.
    TRatedDish* dishes[3] = {Rated(b, 17, 18), Rated(b, 18, 18 + 20.0 / 60), Rated(b, 18 + 20.0 / 60, 19)};
    const double bounds[4] = {17, 18, 18 + 20.0 / 60, 19};
    for (int k = 0; k < 3; ++k) {
      dishes[k]->StartTime = TDateTime(kDay + bounds[k] * kHour);
      dishes[k]->EndTime = TDateTime(kDay + bounds[k + 1] * kHour);
      if (k > 0) dishes[k]->SrcParentUNI = dishes[k - 1]->GetUNI();
    }
    dishes[1]->RateFlags.Include(rfPauseDetail);
    TTariffSplitter splitter(&b.Sessions);
    const int64_t from = DateTimeToMs(TDateTime(kDay + c.From * kHour));
    const int64_t to = DateTimeToMs(TDateTime(kDay + c.To * kHour));
    EXPECT_EQ(splitter.GetPauseTime(Billiard(), dishes[2], from, to), c.Pause * kMinute);
  }
}

// A detail the cash state may not use here gives no window: the day detail
// charges the evening too.
TEST_F(TariffTest, ADetailTheCashStateMayNotUseIsLeftOut) {
  TRefusingHandler handler;
  handler.RefusedItems.insert(FindReferentItem(140, 2, true));
  RegisterSuitHandlerFactory(&handler);
  struct TUnregister {
    ~TUnregister() { RegisterSuitHandlerFactory(nullptr); }
  } unregister;
  TOrderBuilder b(1, 1, 1);
  Rated(b, 17, 21);
  Prepare(b);
  EXPECT_EQ(Parts(b), "17:00-21:00 1 2400");
}

// A rounding rule the tariff does not know leaves the time as it is.
TEST_F(TariffTest, RoundTariffTimeFollowsTheRule) {
  TQV7MenuItem* billiard = Billiard();
  billiard->SetRoundTime(10);
  const struct {
    TTariffRoundRule Rule;
    int64_t In, Out;
  } cases[] = {{trrMath, 14 * 60000, 10 * 60000}, {trrMath, 15 * 60000, 20 * 60000},
               {trrUp, 10 * 60000 + 1, 20 * 60000}, {trrDown, 19 * 60000, 10 * 60000},
               {TTariffRoundRule(7), 19 * 60000, 19 * 60000}};
  for (const auto& c : cases) {
    billiard->SetTariffRoundRule(c.Rule);
    EXPECT_EQ(RoundTariffTime(billiard, c.In), c.Out) << int(c.Rule) << " " << c.In;
  }
}

}  // namespace
}  // namespace qv::calctest
