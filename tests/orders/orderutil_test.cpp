// The order utilities on a catalogue loaded from a real SQLite reference
// file (restaurant, cash group, tables, employees, parameters, courses):
// the order link, interval and time tests, the free number on a table, the
// table-busy and reservation tests on visits built here on a manual clock,
// order sessions and the person list.
#include "orders/orderutil.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/text/datefmt.h"
#include "catalogue/catalogue_fixture.h"
#include "catalogue/stations.h"
#include "orders/cashstate.h"
#include "orders/dishes.h"
#include "orders/modelinit.h"
#include "orders/order.h"
#include "orders/receipts.h"
#include "orders/sessions.h"
#include "platform/clock.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {
namespace {
namespace orderutil_test {

// 2026-12-14 as a day number; times of day below are added to it.
constexpr double kToday = 46370.0;
double At(int h, int m, int s = 0) { return kToday + (h * 3600 + m * 60 + s) / 86400.0; }

// Restaurant 1 (code 12, prefix parameter 108 = 5) with cash group 1 of a
// known GUID and station 1; waiters Walter (5) and Bob (6); tables 1 to 3
// in hall 1, table 3 rated; courses 1 (draft) and 2 (a delay of 90 s).
class OrderUtilTest : public cattest::CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    InitOrderModelRefs();
  }
  void TearDown() override {
    SetOrderLinkHost("");
    SetPersonList({});
    SetCurrentCashStation(nullptr);
    SetCurrentStation(nullptr);
    SetCurrentCashGroup(nullptr);
    DoneOrderModelRefs();
    CatalogueTest::TearDown();
  }
  // busyMode is parameter 8; lead and near are parameters 174 and 175 in minutes.
  void Load(int busyMode, int leadMinutes = 30, int nearMinutes = 120) {
    cattest::ExecRefs(
        "INSERT INTO RESTAURANTS (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (1, 'R1', 12, 3, 0);\n"
        "INSERT INTO CASHGROUPS (SIFR, GUIDSTRING, NAME, CODE, STATUS, RESTAURANT, NETNAME, DBSTATUS) VALUES\n"
        "  (1, '{6F9619FF-8B86-D011-B42D-00C04FC964FF}', 'G1', 1, 3, 1, 'CARVANE', 0);\n"
        "INSERT INTO CASHES (SIFR, NAME, CODE, STATUS, CASHGROUP, NETNAME, STTYPE, DBSTATUS) VALUES\n"
        "  (1, 'S1', 1, 3, 1, 'S1', 1, 0);\n"
        "INSERT INTO EMPLOYEES (SIFR, NAME, CODE, STATUS, DBSTATUS) VALUES (5, 'Walter', 5, 3, 0),\n"
        "  (6, 'Bob', 6, 3, 0);\n"
        "INSERT INTO HALLPLANS (SIFR, NAME, CODE, STATUS, RESTAURANT, DBSTATUS) VALUES (1, 'Hall', 1, 3, 1, 0);\n"
        "INSERT INTO TABLES (SIFR, NAME, CODE, STATUS, HALL, HALLPLANITEMKIND, MAXGUESTS, DBSTATUS) VALUES\n"
        "  (1, '1', 1, 3, 1, 0, 4, 0), (2, '2', 2, 3, 1, 0, 4, 0), (3, 'Pool', 3, 3, 1, 1, 4, 0);\n"
        "INSERT INTO KURSES (SIFR, NAME, CODE, STATUS, TIMESHIFT, FLAGS, DBSTATUS) VALUES\n"
        "  (1, 'Later', 1, 3, 0, 4, 0), (2, 'Delayed', 2, 3, 90000, 0, 0);\n"
        "INSERT INTO PARAMETERHIERARHIES (SIFR, NAME, PARENT, DBSTATUS) VALUES (1, 'Settings', 0, 0);\n"
        "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE,\n"
        "  STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, DBSTATUS) VALUES\n"
        "  (8, 'Busy', 1, 'BUSY', 1, 0, " + std::to_string(busyMode) + ", '', '', 0, 0, 0),\n"
        "  (108, 'Prefix', 1, 'PREFIX', 1, 0, 5, '', '', 0, 0, 0),\n"
        "  (174, 'Lead', 1, 'LEAD', 4, 0, " + std::to_string(leadMinutes * 60000) + ", '', '', 0, 0, 0),\n"
        "  (175, 'Near', 1, 'NEAR', 4, 0, " + std::to_string(nearMinutes * 60000) + ", '', '', 0, 0, 0),\n"
        "  (191, 'Any', 1, 'ANY', 0, 0, 0, '', '', 0, 0, 0);\n");
    std::string error;
    ASSERT_TRUE(LoadCatalogue(error)) << error;
    auto* station = dynamic_cast<TCashStation*>(FindReferentItem(71, 1, true));
    SetCurrentStation(station);
    SetCurrentCashGroup(dynamic_cast<TCashGroup*>(FindReferentItem(94, 1, true)));
    SetCurrentCashStation(station);
    InitCashStateModule({});
    State = GetCurrentCashState();
    ASSERT_NE(State, nullptr);
    Visits = dynamic_cast<tVisits*>(FindReferenceByNumber(kRefVisits));
    ASSERT_NE(Visits, nullptr);
  }
  TVisit* AddVisit(int32_t ident, TVisitFinished finished = vfNone) {
    auto* v = static_cast<TVisit*>(Visits->AddNew(ident));
    v->SetFinished(finished);
    return v;
  }
  // An order of visit on table with that number, main waiter and service state.
  static TOrder* AddOrder(TVisit* v, int32_t ident, int32_t table, int32_t num, int32_t waiter = 5,
                          bool finished = false) {
    auto* o = static_cast<TOrder*>(v->GetVisitOrders()->AddNew(ident));
    o->TableID = table;
    o->NumOnTable = num;
    o->MainWaiter = waiter;
    if (finished) o->SetFinishedService(true);
    return o;
  }
  TCashState* State = nullptr;
  tVisits* Visits = nullptr;
  platform::TScopedManualClock Clock{1000000, At(10, 0)};
};

TEST_F(OrderUtilTest, TheOrderLinkCarriesTheGuidsAndEightCheckCharacters) {
  Load(0);
  EXPECT_EQ(CleanGuidText("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"), "6F9619FF8B86D011B42D00C04FC964FF");
  // MD5 of p and the full code 50012 (12 with prefix 5): every 4th digit.
  const std::string p = "6F9619FF8B86D011B42D00C04FC964FF0A1B2C3D4E5F60718293A4B5C6D7E8F9";
  EXPECT_EQ(LinkCheckChars(p), "E6D5ECF9");
  const std::string guid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
  // No host configured: no link.
  EXPECT_EQ(BuildOrderLink(guid), "");
  TVisit* v = AddVisit(1);
  TOrder* o = AddOrder(v, 256, 1, 1);
  o->SetGuidString(guid);
  EXPECT_EQ(o->GetOrderURL(), "");
  SetOrderLinkHost("links.example");
  EXPECT_EQ(o->GetOrderURL(), "http://links.example/qr?id=" + p + "E6D5ECF9");
  const std::string other = LinkCheckChars("x");
  ASSERT_EQ(other.size(), 8u);
  for (char c : other) EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) << other;
}

TEST(OrderUtilTimes, IntervalsOverlapUnlessTheyOnlyTouch) {
  struct TCase {
    double Start1, End1, Start2, End2;
    bool Overlap;
  } cases[] = {
      {At(10, 0), At(11, 0), At(11, 0), At(12, 0), false},  // touching
      {At(11, 0), At(12, 0), At(10, 0), At(11, 0), false},
      {At(10, 0), At(11, 0), At(10, 30), At(10, 45), true},  // inside
      {At(10, 30), At(10, 45), At(10, 0), At(11, 0), true},
      {At(10, 0), At(11, 0), At(10, 0), At(11, 0), true},    // equal
      {At(10, 0), At(11, 0), At(10, 59), At(12, 0), true},
      {At(10, 0), At(11, 0), At(12, 0), At(13, 0), false},
  };
  // IntervalsOverlap(a, b, c, d) takes [b, a] against [d, c].
  for (const TCase& c : cases)
    EXPECT_EQ(IntervalsOverlap(c.End1, c.Start1, c.End2, c.Start2), c.Overlap)
        << FormatDateTime("hh:nn", c.Start1) << "-" << FormatDateTime("hh:nn", c.End1) << " / "
        << FormatDateTime("hh:nn", c.Start2);
}

TEST(OrderUtilTimes, RoundTimeToStepByMode) {
  struct TCase {
    int32_t Mode;
    double In, Out;
  } cases[] = {
      {0, At(10, 7, 29), At(10, 0)},  {1, At(10, 7, 29), At(10, 15)}, {2, At(10, 7, 29), At(10, 0)},
      {0, At(10, 7, 30), At(10, 15)}, {1, At(10, 15), At(10, 15)},    {2, At(10, 29, 59), At(10, 15)},
      {3, At(10, 7, 29), At(10, 7, 29)},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FormatDateTime("hh:nn:ss", RoundTimeToStep(c.Mode, 15, c.In)), FormatDateTime("hh:nn:ss", c.Out))
        << "mode " << c.Mode << " at " << FormatDateTime("hh:nn:ss", c.In);
}

TEST_F(OrderUtilTest, TodayShowsOnlyTheTime) {
  Load(0);
  EXPECT_EQ(FormatShortDateTime(At(18, 30)), "18:30");
  EXPECT_EQ(FormatShortDateTime(At(18, 30) + 1), FormatDateTime(DateSettings().ShortDateFormat, kToday + 1) + " 18:30");
}

// A new number on a table: the wanted one when free, else one past the
// highest up to 99, else the first free one; finished orders and visits
// take none.
TEST_F(OrderUtilTest, FreeNumbersOnATable) {
  Load(0);
  TVisit* a = AddVisit(1);
  TVisit* b = AddVisit(2);
  AddOrder(a, 256, 1, 1);
  AddOrder(a, 512, 1, 2);
  AddOrder(b, 256, 1, 5);
  AddOrder(b, 512, 1, 7, 5, true);         // finished
  AddOrder(AddVisit(3, vfFinished), 256, 1, 8);
  AddOrder(b, 768, 2, 9);                  // another table
  EXPECT_EQ(FindFreeNumOnTable(1, 2, nullptr), 6);
  EXPECT_EQ(FindFreeNumOnTable(1, 3, nullptr), 3);
  EXPECT_EQ(FindFreeNumOnTable(1, 0, nullptr), 6);
  EXPECT_EQ(FindFreeNumOnTable(0, 3, nullptr), 0);
  EXPECT_EQ(FindFreeNumOnTable(3, 0, nullptr), 0);

  TVisit* many = AddVisit(4);
  for (int n = 1; n <= 99; ++n) AddOrder(many, n * 256, 2, n == 9 ? 150 : n);
  // 1..99 but 9 on table 2, and 9 itself from visit 2: 1..99 and 150 are taken.
  EXPECT_EQ(FindFreeNumOnTable(2, 0, nullptr), 100);
  many->GetVisitOrders()->FindOrder(99 * 256)->SetFinishedService(true);
  // 1..98 and 150: the first free one.
  EXPECT_EQ(FindFreeNumOnTable(2, 0, nullptr), 99);
}

// Clearing the finished mark numbers the order anew: its own number when
// still free, else the next one.
TEST_F(OrderUtilTest, AReopenedOrderTakesAFreeNumber) {
  Load(0);
  TVisit* v = AddVisit(1);
  AddOrder(v, 256, 1, 1);
  TOrder* closed = AddOrder(v, 512, 1, 2, 5, true);
  closed->SetFinishedService(false);
  EXPECT_EQ(closed->NumOnTable, 2);
  TOrder* other = AddOrder(v, 768, 1, 1, 5, true);
  other->SetFinishedService(false);
  EXPECT_EQ(other->NumOnTable, 3);
}

// Now: no reservation window is looked at. Mode 0 names every waiter once
// and a reservation by its time; mode 1 ends each visit at its first order.
TEST_F(OrderUtilTest, TableBusyNowNamesWaitersAndReservations) {
  Load(0);
  TVisit* a = AddVisit(1);
  AddOrder(a, 256, 1, 1, 5);
  AddOrder(a, 512, 1, 2, 5);
  AddOrder(AddVisit(2), 256, 1, 3, 6);
  TVisit* reserved = AddVisit(3, vfReservation);
  reserved->ReservState = rsReserv;
  reserved->StartTime = At(20, 0) + 1;  // tomorrow
  reserved->ReservDuration = 90;
  AddOrder(reserved, 256, 1, 4, 0);
  AddOrder(AddVisit(4), 256, 2, 1, 6);
  std::string busy, reservations;
  EXPECT_FALSE(CheckTableFreeNow(5, 1, busy, 0, reservations));
  EXPECT_EQ(busy, "Walter, Bob, Reservation " + FormatShortDateTime(reserved->StartTime) + "-21:30:00");
  EXPECT_EQ(reservations, "");
  // The visit asking is not counted.
  EXPECT_FALSE(CheckTableFreeNow(5, 1, busy, 1, reservations));
  EXPECT_EQ(busy.find("Walter"), std::string::npos) << busy;
  EXPECT_TRUE(CheckTableFreeNow(5, 3, busy, 0, reservations));
  EXPECT_EQ(busy, "");
}

TEST_F(OrderUtilTest, BusyModeOneEndsEachVisitAtItsFirstOrder) {
  Load(1);
  TVisit* a = AddVisit(1);
  AddOrder(a, 256, 1, 1, 5);
  std::string busy, reservations;
  EXPECT_TRUE(CheckTableFreeNow(6, 1, busy, 0, reservations));
  EXPECT_EQ(busy, "");
}

// Ahead of time: a reservation whose window (30 minutes lead) meets the
// wanted time holds the table; one within 120 minutes is only listed. The
// cash state's current order is back afterwards.
TEST_F(OrderUtilTest, TableBusyAheadTestsReservationWindows) {
  Load(1);
  TVisit* reserved = AddVisit(1, vfReservation);
  reserved->ReservState = rsReserv;
  reserved->StartTime = At(19, 0);
  reserved->ReservDuration = 60;
  AddOrder(reserved, 256, 1, 1, 6);
  TVisit* current = AddVisit(2);
  TOrder* mine = AddOrder(current, 256, 2, 1, 5);
  State->SetCurrentOrder(mine->GetIdent(), current->GetIdent());
  const int64_t before = State->GetCurrentOrderKey();

  std::string busy, reservations;
  // 18:45 to 19:30 meets 18:30 to 20:00.
  EXPECT_FALSE(CheckTableFree(5, 1, 0, busy, reservations, At(18, 45), At(19, 30)));
  EXPECT_EQ(busy, "Reservation 19:00-20:00:00");
  EXPECT_EQ(State->GetCurrentOrderKey(), before);
  // 16:30 to 17:30 misses it, but with 120 minutes it is near.
  EXPECT_TRUE(CheckTableFree(5, 1, 0, busy, reservations, At(16, 30), At(17, 30)));
  EXPECT_EQ(reservations, "19:00-20:00:00");
  // 12:00 to 13:00 is far from it.
  EXPECT_TRUE(CheckTableFree(5, 1, 0, busy, reservations, At(12, 0), At(13, 0)));
  EXPECT_EQ(reservations, "");
  EXPECT_EQ(State->GetCurrentOrderKey(), before);
}

TEST_F(OrderUtilTest, ReservationsAreDueWhenTheirWindowMeetsTheTime) {
  Load(0);
  TVisit* reserved = AddVisit(1, vfReservation);
  reserved->StartTime = At(19, 0);
  reserved->ReservDuration = 60;
  EXPECT_TRUE(IsReservationDue(reserved, At(10, 0), At(11, 0)));  // no orders yet
  AddOrder(reserved, 256, 1, 1);
  EXPECT_FALSE(IsReservationDue(reserved, At(10, 0), At(11, 0)));
  EXPECT_TRUE(IsReservationDue(reserved, At(18, 45), At(19, 0)));
  EXPECT_TRUE(IsReservationDue(AddVisit(2), At(10, 0), At(11, 0)));
}

TEST_F(OrderUtilTest, NewSessionsTakeTheirCourseAndJoinTheOrder) {
  Load(0);
  TVisit* v = AddVisit(1);
  TOrder* o = AddOrder(v, 256, 1, 1);
  TOrderSessions sessions;
  sessions.SetOrder(o);
  struct TCase {
    int32_t Course;
    TPrintFlag Flag;
    double PrintAt;
    bool Changed;
  } cases[] = {{0, pfNow, At(12, 0), false}, {1, pfNo, At(12, 0), true}, {2, pfLater, At(12, 1, 30), false}};
  for (const TCase& c : cases) {
    TOrderSession* s = CreateOrderSession(&sessions, 5, 1, stManual, At(12, 0), c.Course);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetCreator(), 5);
    EXPECT_EQ(s->GetAuthor(), 5);
    EXPECT_EQ(s->iSessionType, stManual);
    EXPECT_EQ(s->iStation, 1);
    EXPECT_EQ(s->PrintFlag, c.Flag) << c.Course;
    EXPECT_EQ(s->RemindFlag, c.Flag) << c.Course;
    EXPECT_EQ(FormatDateTime("hh:nn:ss", s->PrintAt), FormatDateTime("hh:nn:ss", c.PrintAt)) << c.Course;
    EXPECT_EQ(s->HasFlag(sfKursChanged), c.Changed);
    EXPECT_EQ(s->OrderIdent, 256);
    EXPECT_NE(s->GetUNI(), 0);
  }
  EXPECT_EQ(sessions.GetCount(), 3);
}

// Receipts found by state and seat, the first-stage one, and the next
// intent-correction number of the calculator's session.
// A combo has open voids when a component has one; a dish lies in the
// parameter's groups when its menu item is in a group of the classification
// parameter 245 names, and it is not voided whole.
TEST_F(OrderUtilTest, CombosWithOpenVoidsAndDishesInTheParametersGroups) {
  cattest::ExecRefs(
      "INSERT INTO CATEGLIST (SIFR, NAME, CODE, STATUS, PARENT, CATEGKIND, DBSTATUS) VALUES (1, 'Kitchen', 1, 3, 0, 0, 0);\n"
      "INSERT INTO MENUITEMS (SIFR, NAME, CODE, STATUS, PARENT, DBSTATUS) VALUES\n"
      "  (1, 'Soup', 101, 3, 1, 0), (2, 'Steak', 102, 3, 1, 0), (3, 'Lunch', 103, 3, 1, 0);\n"
      "INSERT INTO CLASSIFICATORGROUPS (IDENT, SIFR, NUMINGROUP, NAME, CODE, STATUS, PARENT, FLAGS, DBSTATUS)\n"
      "  VALUES (1792, 7, 0, 'Kitchen', 7, 3, 0, 1, 0), (1794, 7, 2, 'Hot', 2, 3, 1792, 0, 0);\n"
      "INSERT INTO DISHGROUPS (SIFR, PARENT, CHILD, DBSTATUS) VALUES (1, 1794, 2, 0);\n"
      "INSERT INTO PARAMETERS (SIFR, NAME, PARENT, PARAMETER, PARTYPE, EXCEPTIONALLOWED, SHORTVALUE,\n"
      "  STRINGVALUE, ALTSTRINGVALUE, MINVALUE, MAXVALUE, DBSTATUS) VALUES\n"
      "  (245, 'Dish groups', 1, 'DISHGROUPS', 1, 0, 1792, '', '', 0, 0, 0);\n");
  Load(0);
  TOrderSessions sessions;
  auto* session = static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  auto dish = [&](int32_t menuItem, int64_t quantity) {
    auto* d = static_cast<TDish*>(TCheckItem::CreateWithSifr(TDish::ClassInfo(), menuItem));
    d->SetSession(session);
    session->GetLines()->Add(d);
    if (d->GetUNI() == 0) d->AssignNewUNI();
    d->SetSrcQuantity(TQuantity(quantity));
    d->RecalcQuantity();
    return d;
  };
  TDish* steak = dish(2, 1000);
  TDish* soup = dish(1, 1000);
  TDish* voidedSteak = dish(2, 0);
  EXPECT_TRUE(IsDishInParamGroup(steak));
  EXPECT_FALSE(IsDishInParamGroup(soup));
  EXPECT_FALSE(IsDishInParamGroup(voidedSteak));
  EXPECT_FALSE(IsDishInParamGroup(nullptr));

  TDish* lunch = dish(3, 1000);
  std::vector<TDish*> parts;
  for (int32_t item : {1, 2}) {
    TDish* part = dish(item, 1000);
    part->ComboDishUNI = lunch->GetUNI();
    part->AttachToOwner(&sessions);
    parts.push_back(part);
  }
  ASSERT_EQ(lunch->GetComboItems()->GetCount(), 2);
  EXPECT_FALSE(ComboHasVoids(lunch));
  auto* closed = static_cast<TVoidItem*>(parts[0]->GetVoids()->Add(new TVoidItem));
  closed->SetSession(session);
  closed->ForceState(disClosed, false);
  EXPECT_FALSE(ComboHasVoids(lunch));
  auto* open = static_cast<TVoidItem*>(parts[1]->GetVoids()->Add(new TVoidItem));
  open->SetSession(session);
  ASSERT_EQ(open->GetState(), disOpened);
  EXPECT_TRUE(ComboHasVoids(lunch));
  EXPECT_FALSE(ComboHasVoids(soup));
  EXPECT_FALSE(ComboHasVoids(nullptr));
}

TEST_F(OrderUtilTest, ReceiptsByStateSeatAndStage) {
  Load(0);
  TOrderSessions sessions;
  auto* session = static_cast<TOrderSession*>(sessions.Add(new TOrderSession));
  auto add = [&](uint8_t seat, TDrawItemState state, TIntentReceiptStage stage, TCorrectionReceiptType kind,
                 int32_t number) {
    auto* r = static_cast<tPrintCheckItem*>(session->GetLines()->Add(new tPrintCheckItem));
    r->SetSession(session);
    r->Seat = seat;
    r->ForceState(state, false);
    r->IntentReceiptStage = stage;
    r->CorrectionReceiptType = kind;
    r->CorrectionNum = number;
    return r;
  };
  tPrintCheckItem* opened = add(1, disOpened, irsNone, crtIntentCorrection, 4);
  tPrintCheckItem* fixed = add(2, disFixed, irsFirstStage, crtNone, 0);
  tPrintCheckItem* later = add(1, disFixed, irsFirstStage, crtIntentCorrection, 6);
  EXPECT_EQ(FindReceipt(&sessions, {disOpened, disFixed}, 1), opened);
  EXPECT_EQ(FindReceipt(&sessions, {disFixed}, 1), later);
  EXPECT_EQ(FindReceipt(&sessions, {disClosed}, 1), nullptr);
  EXPECT_EQ(FindFirstStageReceipt(&sessions, -1), fixed);
  EXPECT_EQ(FindFirstStageReceipt(&sessions, 1), later);
  EXPECT_EQ(FindFirstStageReceipt(&sessions, 3), nullptr);
  EXPECT_EQ(NextIntentCorrectionNum(&sessions), 0);  // no calculator session
  {
    TCalculatorSessionScope calc(session);
    EXPECT_EQ(NextIntentCorrectionNum(&sessions), 7);
    later->CorrectionReceiptType = crtNone;
    EXPECT_EQ(NextIntentCorrectionNum(&sessions), 5);
  }
}

TEST(OrderUtilPersons, ServingPositionsAndFlags) {
  SetPersonList({{5, 1, {10, 12}, 0b10000001}, {6, 0, {}, 0}});
  EXPECT_TRUE(PersonServesPosition(5, 12));
  EXPECT_FALSE(PersonServesPosition(5, 11));
  EXPECT_FALSE(PersonServesPosition(7, 12));
  const TPersonListEntry* e = FindPersonListEntry(5);
  struct TCase {
    int32_t N;
    bool On;
  } cases[] = {{0, true}, {1, false}, {7, true}, {8, false}, {-1, false}};
  for (const TCase& c : cases) EXPECT_EQ(PersonHasFlag(e, c.N), c.On) << c.N;
  EXPECT_FALSE(PersonHasFlag(nullptr, 0));
  SetPersonList({});
}

}  // namespace orderutil_test
}  // namespace
}  // namespace qv
