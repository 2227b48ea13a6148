// The content of an order: its sessions, their lines across the container,
// the container's limits and look-ups, and its text form.
#include <functional>
#include <map>

#include "catalogue/qv7load.h"
#include "orders/session_fixture.h"
#include "orders/storage.h"

namespace qv::ordertest {
namespace {

// An empty result means f threw nothing, which is how the refusal tests tell success from failure.
// The library's own Exception gives its Message(); any other standard exception gives what().
std::string SessionsMessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    auto* q = dynamic_cast<const Exception*>(&e);
    return q ? q->Message() : e.what();
  }
  return {};
}

// The visit's order list makes the order and hands back a base pointer, hence the cast. Callers
// get a borrowed pointer and do not delete it.
TOrder* AddSessionsOrder(TVisit& visit, int32_t ident, TOrderFlags flags = {}) {
  auto* order = static_cast<TOrder*>(visit.GetVisitOrders()->AddNew(ident));
  order->SetFlags(flags);
  return order;
}

// Lists the property names from the one called from onward. The switch stays on once that name is
// met, so properties ahead of it are left out, and a name that is not there gives an empty list.
std::vector<std::string> SessionsPropNames(TClass cls, const std::string& from) {
  std::vector<std::string> names;
  bool on = false;
  for (const TPropInfo* p : cls->Props()) {
    on = on || p->Name == from;
    if (on) names.push_back(p->Name);
  }
  return names;
}

TEST_F(SessionTest, PublishedPropertiesInTheirOrder) {
  // The whole list is compared, so adding, renaming or moving a property from Coll onward fails
  // here.
  EXPECT_EQ(SessionsPropNames(TOrderSessions::ClassInfo(), "Coll"),
            (std::vector<std::string>{"Coll", "Visit", "OrderIdent", "NeedRecalc", "SeatsClosed", "SeatsFixed",
                                      "OneOrder", "COT", "StartService", "Defaulter", "PriceListSum", "ToPaySum",
                                      "PaidSum", "UnClosedPriceSum", "UnClosedPrepaySum", "DiscountSum",
                                      "PromisedSum", "TotalDishPieces", "CRC32", "KDSState", "BySeats", "OrderFlags",
                                      "iLastUser", "Version", "McrPays", "McrCoupons", "LastAddedUNI",
                                      "AmicoraAnchor", "AmicoraSource"}));
  auto session = SessionsPropNames(TOrderSession::ClassInfo(), "OrderIdent");
  // Stops the test before begin() + 20 below could run past the end of a shorter list.
  ASSERT_GE(session.size(), 20u);
  // Only the first twenty names and the last one are pinned; properties between them may change
  // without failing this test.
  EXPECT_EQ(std::vector<std::string>(session.begin(), session.begin() + 20),
            (std::vector<std::string>{"OrderIdent", "iSessionType", "StartService", "EndService", "iPriceScale",
                                      "iTradeGroup", "iStation", "KDSState", "KdsSent", "KdsStarted", "KdsReady",
                                      "KdsTakeOff", "UniqueID", "Kurs", "ExtraVisit", "ExtraOrderIdent", "ExtraUNI",
                                      "CommonVisit", "CommonUNI", "Lines"}));
  EXPECT_EQ(session.back(), "iCostScale");
  TOrderSessions sessions;
  TOrderSession s;
  EXPECT_FALSE(IsStoredProp(&sessions, TOrderSessions::ClassInfo()->FindProp("NeedRecalc")));
  EXPECT_FALSE(IsStoredProp(&s, TOrderSession::ClassInfo()->FindProp("Sifr")));
  EXPECT_TRUE(sessions.OneOrder);
  EXPECT_EQ(s.GetTableName(), "OrderSessions");
  EXPECT_EQ(s.GetItemName(0), "");
  // The Kds properties are read out of KDSState. In kdsOut the take-off property gives 1 but the
  // ready one gives 0, so ready does not mean "ready or later".
  s.KDSState = kdsOut;
  EXPECT_EQ(GetOrdProp(&s, TOrderSession::ClassInfo()->FindProp("KdsTakeOff")), 1);
  EXPECT_EQ(GetOrdProp(&s, TOrderSession::ClassInfo()->FindProp("KdsReady")), 0);
}

TEST_F(SessionTest, FlagsReachIndexesUpToFifteenOnly) {
  TOrderSession s;
  // The number in the flag's name is one more than its index: sfReserved14 sets bit 13, which is
  // 8192.
  s.SetFlag(sfReserved14, true);
  EXPECT_EQ(s.SessionFlags.Bits(), 1u << 13);
  // Index 15 is the last one that works, although no named flag is used for it here.
  s.SetFlag(15, true);
  EXPECT_TRUE(s.HasFlag(15));
  uint32_t before = s.SessionFlags.Bits();
  // Indexes outside the range are ignored without an exception: the bits stay as they were, and
  // HasFlag(16) answers false.
  s.SetFlag(16, true);
  s.SetFlag(-1, true);
  EXPECT_EQ(s.SessionFlags.Bits(), before);
  EXPECT_FALSE(s.HasFlag(16));
  s.SetFlag(15, false);
  EXPECT_FALSE(s.HasFlag(15));
}

TEST_F(SessionTest, LinesAreCountedAcrossTheSessions) {
  TOrderSessions sessions;
  std::vector<TCheckItem*> lines;
  // The empty session in the middle checks that a running index steps over it. Indexes 0 and 1
  // fall in the first session, so index 2 must be the first line of the third.
  for (int n : {2, 0, 3}) {
    TOrderSession* s = AddSession(sessions);
    for (int i = 0; i < n; ++i) lines.push_back(AddLine(s));
  }
  EXPECT_EQ(sessions.GetLineCount(), 5);
  EXPECT_EQ(sessions.GetLine(2), sessions.GetSession(2)->GetLines()->GetItem(0));
  EXPECT_EQ(sessions.GetLine(4), lines[4]);
  // With five lines the last index is 4, so 5 is the first one refused. It raises error 3018
  // instead of returning null, and so does -1.
  EXPECT_EQ(ErrorOf([&] { sessions.GetLine(5); }), 3018);
  EXPECT_EQ(SessionsMessageOf([&] { sessions.GetLine(5); }), "YNXERR(3018):Item index 5 out of range");
  EXPECT_EQ(ErrorOf([&] { sessions.GetLine(-1); }), 3018);
  // Every session and line is numbered and found by its number.
  for (TCheckItem* line : lines) {
    // The numbers given to these new lines are below zero, so the look-up of 0 further down cannot
    // hit one of them.
    EXPECT_LT(line->GetUNI(), 0);
    EXPECT_EQ(sessions.FindByUNI(line->GetUNI()), line);
    // The number exists but belongs to a dish, so asking for it as a payment finds nothing.
    EXPECT_EQ(sessions.FindByUNIAndClass(line->GetUNI(), TLinePay::ClassInfo()), nullptr);
    EXPECT_EQ(sessions.FindByGuid(line->GetGuidString(), nullptr), line);
  }
  EXPECT_EQ(sessions.FindSessionByUNI(sessions.GetSession(1)->GetUNI()), sessions.GetSession(1));
  EXPECT_EQ(sessions.FindByUNI(0), nullptr);
  sessions.DeleteSessionLine(lines[0]);
  // A null line is accepted and changes nothing: the count goes from 5 to 4 through the first call
  // alone.
  sessions.DeleteSessionLine(nullptr);
  EXPECT_EQ(sessions.GetLineCount(), 4);
}

TEST_F(SessionTest, TheThousandAndFirstSessionIsRefusedAndStaysAlive) {
  TOrderSessions sessions;
  for (int i = 0; i < TOrderSessions::kMaxSessions; ++i) AddSession(sessions);
  // The test keeps ownership because a refused Add must neither keep the session nor free it. If
  // it did either, the unique_ptr would delete the object a second time.
  auto extra = std::make_unique<TOrderSession>();
  EXPECT_EQ(SessionsMessageOf([&] { sessions.Add(extra.get()); }), "YNXERR(3031):Can not add block. Max count 1000.");
  EXPECT_EQ(sessions.GetCount(), 1000);
  EXPECT_EQ(sessions.IndexOf(extra.get()), -1);
  extra->SetState(disPrinted, false);  // still a live object

  // A visit-calculation order holds more.
  TOrder order;
  // The limit depends on the flags of the attached order, so the same container that refused the
  // session now takes it as number 1001.
  order.SetFlags({ofCalcVisit});
  sessions.SetOrder(&order);
  // Ownership is released only here, where Add is expected to succeed and the container takes the
  // session over.
  EXPECT_NO_THROW(sessions.Add(extra.release()));
  EXPECT_EQ(sessions.GetCount(), 1001);
  // The order is declared after the container and so is destroyed before it. Detaching first keeps
  // the container from holding a pointer to an order that is gone.
  sessions.SetOrder(nullptr);
}

TEST_F(SessionTest, TheOrderGivesTheKeyAndANewOrderANewGenerator) {
  TOrderSessions sessions;
  TVisit visit(77);
  TOrder& order = *AddSessionsOrder(visit, 512);
  TOrderSession* s = AddSession(sessions);
  // A session added without an order has order number 0, and the container numbers it with a
  // generator of its own.
  EXPECT_EQ(s->OrderIdent, 0);
  EXPECT_TRUE(sessions.HasUNIGenerator());
  sessions.SetOrder(&order);
  // Attaching the order drops the container's own generator, and the order's number and visit are
  // copied into the container's key fields.
  EXPECT_FALSE(sessions.HasUNIGenerator());
  EXPECT_EQ(sessions.OrderIdent, 512);
  EXPECT_EQ(sessions.Visit, 77);
  TOrderSession* t = AddSession(sessions);
  EXPECT_EQ(t->OrderIdent, 512);
  EXPECT_EQ(t->GetOrder(), &order);
  // A session key is written as session number, order number, visit. The same order applies to the
  // extra key {5, 6, 7} below.
  EXPECT_EQ(t->GetSessionKey(), (TSessionKey{t->GetUNI(), 512, 77}));
  // The visit fills the upper 32 bits and the session number the lower 32. The cast to uint32_t
  // matters for numbers below zero: with visit 77 and number -1 the key is 335007449087, while a
  // sign-extended -1 would overwrite the visit with ones.
  EXPECT_EQ(t->GetUVOS(), (int64_t(77) << 32) | uint32_t(t->GetUNI()));
  EXPECT_EQ(t->GetCommonVisit(), 77);
  // Until a common number is set the session's own number stands in for it; after SetCommonUNI(9)
  // the set value wins.
  EXPECT_EQ(t->GetCommonUNI(), t->GetUNI());
  t->SetCommonUNI(9);
  EXPECT_EQ(t->GetCommonUNI(), 9);
  EXPECT_EQ(t->GetSourceKey(), t->GetUVOS());
  // Once an extra key is set, the source key is built from it instead of from the session's own.
  // {5, 6, 7} packs visit 7 above number 5, giving 30064771077; the order number 6 is not part of
  // it.
  t->SetExtraKey({5, 6, 7});
  EXPECT_EQ(t->GetSourceKey(), (int64_t(7) << 32) | 5);
  EXPECT_EQ(sessions.GetVisitObject(), &visit);

  // Detaching resets the container's order number and visit to 0, while the sessions stay in it.
  sessions.SetOrder(nullptr);
  EXPECT_EQ(sessions.OrderIdent, 0);
  EXPECT_EQ(sessions.Visit, 0);
  // Without order the container's visit; without both 2201.
  EXPECT_EQ(VisitOfKey(t->GetUVOS()), 0);
  TOrderSession alone;
  EXPECT_EQ(SessionsMessageOf([&] { alone.GetUVOS(); }), "YNXERR(2201):tOrderSession.GetUVOS: no order.");
}

TEST_F(SessionTest, BySeatsSetsTheOrderFlag) {
  TOrderSessions sessions;
  sessions.SetBySeats(true);
  EXPECT_TRUE(sessions.OrderFlags.Contains(ofCalcBySeats));
  sessions.SetBySeats(false);
  EXPECT_FALSE(sessions.OrderFlags.Contains(ofCalcBySeats));
  // Writing the published property must reach the same order flag as SetBySeats.
  SetOrdProp(&sessions, TOrderSessions::ClassInfo()->FindProp("BySeats"), 1);
  EXPECT_TRUE(sessions.OrderFlags.Contains(ofCalcBySeats));
}

TEST_F(SessionTest, CardPaymentsMatchACreditCardByTrackBeforeTheEqualsSign) {
  TOrderSessions sessions;
  auto add = [&](int32_t sifr, TPayLineType type, const std::string& track, const std::string& num,
                 const std::string& owner) {
    auto* p = static_cast<TMcrPay*>(sessions.GetMcrPays()->Add(new TMcrPay));
    p->Sifr = sifr;
    p->PayLineType = type;
    p->Track2 = track;
    p->CardNum = num;
    p->Owner = owner;
    return p;
  };
  // The three records differ in where their card number is found. The first has a track with an
  // equals sign, the second is of the other payment type, and the third has a credit card track
  // without the sign.
  TMcrPay* credit = add(3, pltCrCard, "4000123=2512", "other", "Ann");
  TMcrPay* plain = add(3, pltPayCard, "777=1", "555", "");
  TMcrPay* whole = add(4, pltCrCard, "999", "", "");
  EXPECT_EQ(sessions.FindMcrPay(3, "4000123", ""), credit);
  // The caller passes the bare number. A search text that still holds the part after the equals
  // sign does not match.
  EXPECT_EQ(sessions.FindMcrPay(3, "4000123=2512", ""), nullptr);
  // The owner is compared without regard to case, and an empty owner in the search, as in the
  // calls above, leaves it out of the comparison.
  EXPECT_EQ(sessions.FindMcrPay(3, "4000123", "ANN"), credit);
  EXPECT_EQ(sessions.FindMcrPay(3, "4000123", "Bob"), nullptr);
  // A pltPayCard record is matched by CardNum, so "555" finds it and "777" from its track does
  // not.
  EXPECT_EQ(sessions.FindMcrPay(3, "555", ""), plain);
  EXPECT_EQ(sessions.FindMcrPay(3, "777", ""), nullptr);
  // Without an equals sign the whole track is the number. The next call shows that Sifr has to
  // match too.
  EXPECT_EQ(sessions.FindMcrPay(4, "999", ""), whole);
  EXPECT_EQ(sessions.FindMcrPay(5, "999", ""), nullptr);
  // A negative limit is stored as 0.
  credit->SetMaxAmount(-5);
  EXPECT_EQ(credit->GetMaxAmount(), 0);
}

TEST_F(SessionTest, TheTextFormRestoresStatesAndAttachesTheLines) {
  TOrderSessions source;
  TOrderSession* printed = AddSession(source);
  // Only the print flag is set, not the state. After loading, the session and its dish are
  // expected to read disPrinted, so the state has to be worked out again from what the text holds.
  printed->PrintFlag = pfPrinted;
  TLineDish* dish = AddLine(printed);
  dish->Quantity = 2000;
  dish->Comment = "no salt";
  TLinePay* prepay = AddLine<TLinePay>(printed);
  prepay->Prepay = true;
  TOrderSession* open = AddSession(source);
  open->SetFlag(sfIsNewSession, true);
  // This flag is what makes DishNotPrinted true for the dish of this session after loading; the
  // dish of the first session, without the flag, gets false.
  open->SetFlag(sfOpenedExists, true);
  AddLine(open);
  source.COT = 4;
  source.Defaulter = 2;
  source.iLastUser = 9;
  source.GetSeatsFixed()->Include(3);
  std::string text = ObjectToNetString(&source);

  TOrder order;
  order.SetFlags({ofDelivery});
  TOrderSessions copy;
  // The order has to be attached before the text is loaded, because loading also hands the
  // container's values on to the order, as the checks of COT, Defaulter and iLastUser show.
  copy.SetOrder(&order);
  AddSession(copy);  // replaced by what the text holds
  copy.LoadFromText(text);
  ASSERT_EQ(copy.GetCount(), 2);
  auto* s0 = copy.GetSession(0);
  auto* s1 = copy.GetSession(1);
  EXPECT_EQ(s0->GetUNI(), printed->GetUNI());
  EXPECT_EQ(s0->GetState(), disPrinted);
  auto* d0 = dynamic_cast<TLineDish*>(s0->GetLines()->GetItem(0));
  ASSERT_NE(d0, nullptr);
  EXPECT_EQ(d0->GetState(), disPrinted);
  EXPECT_EQ(d0->Comment, "no salt");
  EXPECT_FALSE(d0->DishNotPrinted);  // its session has no sfOpenedExists
  EXPECT_EQ(d0->GetSessionObj(), s0);
  EXPECT_EQ(s0->GetLines()->GetItem(1)->GetState(), disOpened);  // the prepayment keeps its own
  EXPECT_EQ(s1->GetState(), disOpened);
  EXPECT_TRUE(s1->HasFlag(sfIsNewSession));  // a delivery order keeps the mark
  auto* d1 = dynamic_cast<TLineDish*>(s1->GetLines()->GetItem(0));
  EXPECT_TRUE(d1->DishNotPrinted);
  EXPECT_EQ(copy.FindByUNI(d1->GetUNI()), d1);
  EXPECT_TRUE(copy.GetSeatsFixed()->Contains(3));
  EXPECT_EQ(order.GetCOT(), 4);
  EXPECT_EQ(order.Defaulter, 2);
  EXPECT_EQ(order.iLastUser, 9);
  // No number index is held after the load, even though FindByUNI above has already found a line.
  EXPECT_FALSE(copy.HasUNIIndex());

  // An order that is not a delivery takes the new-session mark away.
  order.SetFlags({});
  // RestoreStates can be run again on a loaded container. The changed order flags take effect on
  // the sessions only through this call.
  copy.RestoreStates();
  EXPECT_FALSE(s1->HasFlag(sfIsNewSession));

  // Assign copies the container and attaches the copy.
  TOrderSessions again;
  again.Assign(&copy);
  ASSERT_EQ(again.GetCount(), 2);
  EXPECT_EQ(again.GetOrder(), &order);
  // Two lines of the printed session and one of the open session.
  EXPECT_EQ(again.GetLineCount(), 3);
  // The copied lines must name the new container as their owner; one that still pointed at the
  // source would be left dangling when the source goes.
  EXPECT_EQ(again.GetSession(0)->GetLines()->GetOwner(), &again);
}

TEST_F(SessionTest, KitchenStatesComeFromTheDishes) {
  TOrderSessions sessions;
  TOrderSession* a = AddSession(sessions);
  TLineDish* soup = AddLine(a);
  soup->Quantity = 1000;
  soup->Kds = kdsReady;
  soup->KDSIdent = 1;
  // The longest cooking time decides. 1250 becomes 13, that is 12.5 hundreds rounded up, while
  // adding the 449 of the tea would give 17.
  soup->CookTime = 1250;
  TLineDish* tea = AddLine(a);
  tea->Quantity = 1000;
  // Of a ready and a started dish the session takes the state that is less far along, so one
  // unfinished dish holds the whole session at started.
  tea->Kds = kdsStarted;
  tea->KDSIdent = 2;
  tea->CookTime = 449;
  TLineDish* gone = AddLine(a);  // no quantity: not counted
  gone->Kds = kdsSent;
  gone->KDSIdent = 3;
  // Would turn NormTime into 90 if the line were counted, so the expected 13 proves that it is
  // left out.
  gone->CookTime = 9000;
  TOrderSession* check = AddSession(sessions);
  // A check session gets no kitchen state from its dishes, and its sent dish does not pull the
  // container's state below started either.
  check->SetFlag(sfCheckSession, true);
  AddLine(check)->Kds = kdsSent;
  // Cleared beforehand so that the check after the update proves the update itself marked the
  // session as changed.
  a->Changed = false;
  sessions.UpdateKDSState();
  EXPECT_EQ(a->KDSState, kdsStarted);
  EXPECT_TRUE(a->Changed);
  EXPECT_EQ(a->NormTime, 13);
  EXPECT_EQ(check->KDSState, kdsNone);
  EXPECT_EQ(sessions.KDSState, kdsStarted);
}

// A cash state with filter values and parameters, recording its sessions.
class TFilterState : public TCashStateBase, public ICashStateIntf {
 public:
  // The state lives on the test's stack, so the reference count is a constant and a release must
  // not free it.
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }
  // Each answer is a distinct number, so the tests can tell which filter filled which field: 21
  // turns up in iTradeGroup and 16 in iPriceScale. Other types answer 0.
  int32_t GetFilterValue(int32_t type, TReferentItem*) override { return type == 2 ? 21 : type == 16 ? 16 : 0; }
  int32_t GetTradeGroupIdent() override { return 0; }
  int32_t GetEmployeeID() override { return 0; }
  void SetEmployeeID(int32_t) override {}
  int64_t GetCurrentOrderKey() override { return 0; }
  void SetCurrentOrder(int32_t, int32_t) override {}
  int32_t GetRestaurantIdent() override { return 0; }
  void SetRestaurantIdent(int32_t) override {}
  TSessionKey GetCurrentSessionKey() override { return Current; }
  // Keeps the number of each session made current, in order, so that a switch and its undoing both
  // leave a trace.
  void SetCurrentSession(const TSessionKey& key) override {
    Current = key;
    Seen.push_back(key.SessionUNI);
  }
  bool CanUseItem(TReferentItem*, bool, bool) override { return true; }
  bool HasRight(int32_t, TReferentItem*) override { return true; }
  bool GetParamBool(int32_t id) override { return id == 307 && KeepTransferPrices; }
  // The 33 turns up as the session's iCostScale.
  int64_t GetParamValue(int32_t id) override { return id == 330 ? 33 : 0; }
  // Starts on a key that belongs to none of the test's sessions, so putting it back afterwards can
  // be seen.
  TSessionKey Current{1, 2, 3};
  std::vector<int32_t> Seen;
  bool KeepTransferPrices = false;
};

TEST_F(SessionTest, TheCashStateFillsScalesAndGetsItsSessionBack) {
  TOrderSessions sessions;
  TOrderSession* s = AddSession(sessions);
  TFilterState state;
  s->InitFromCashState(&state);
  EXPECT_EQ(s->iTradeGroup, 21);
  EXPECT_EQ(s->iCostScale, 33);
  EXPECT_EQ(s->iPriceScale, 16);
  // Filling a session makes it current for the time of the work and then puts the earlier one
  // back: first the session's own number is seen, then 1.
  EXPECT_EQ(state.Seen, (std::vector<int32_t>{s->GetUNI(), 1}));
  EXPECT_EQ(state.Current, (TSessionKey{1, 2, 3}));

  // Printed: only the price scale, and not for a transfer while 307 holds.
  TOrderSession* t = AddSession(sessions);
  t->ForceState(disPrinted, false);
  t->iSessionType = stTransferIn;
  state.KeepTransferPrices = true;
  t->InitFromCashState(&state);
  // The trade group stays 0 through this call because the session is printed; the price scale
  // stays 0 because it is a transfer and parameter 307 is on.
  EXPECT_EQ(t->iTradeGroup, 0);
  EXPECT_EQ(t->iPriceScale, 0);
  state.KeepTransferPrices = false;
  t->InitFromCashState(&state);
  // With 307 off, the same printed transfer takes the price scale.
  EXPECT_EQ(t->iPriceScale, 16);

  // Validation mends an end of service before its start.
  s->StartService = 45000.5;
  // A quarter of a day before the start; validation is expected to lift it to the start, 45000.5.
  s->EndService = 45000.25;
  s->Validate(&state, true);
  EXPECT_EQ(double(s->EndService), 45000.5);
  EXPECT_EQ(state.Current, (TSessionKey{1, 2, 3}));
}

TEST_F(SessionTest, SeatsFixedFollowTheRulesOfTheCalculator) {
  TOrderSessions sessions;
  EXPECT_FALSE(sessions.CheckSeatFixed(0));  // no order
  TVisit visit(5);
  // Three guests, so the question about seat -1 looks at seats 1 to 3.
  visit.SetStartGuestCnt(3);
  TOrder& order = *AddSessionsOrder(visit, 256);
  sessions.SetOrder(&order);
  EXPECT_FALSE(sessions.CheckSeatFixed(1));
  // A bill on the visit's calculation order fixes seat 1, although the container belongs to
  // another order of that visit.
  TOrder* calc = AddSessionsOrder(visit, 512, {ofCalcVisit, ofBillExists});
  EXPECT_TRUE(sessions.CheckSeatFixed(1));
  // Takes the bill flag away, so that the answers that follow come from the sets of seats alone.
  calc->SetFlags({ofCalcVisit});
  sessions.GetSeatsFixed()->Include(2);
  // With only seat 2 in the set, seat 0 answers fixed as well, while seat 1 does not.
  EXPECT_TRUE(sessions.CheckSeatFixed(0));
  EXPECT_TRUE(sessions.CheckSeatFixed(2));
  EXPECT_FALSE(sessions.CheckSeatFixed(1));
  EXPECT_FALSE(sessions.CheckSeatFixed(-1));  // seat 2 of the guests is fixed
  sessions.GetSeatsFixed()->Clear();
  // Seat 5 lies beyond the three guests, so it does not count against -1.
  sessions.GetSeatsFixed()->Include(5);
  EXPECT_TRUE(sessions.CheckSeatFixed(-1));  // none of seats 1..3 touched
  // A closed seat counts as touched just like a fixed one: seat 1 is enough to turn the answer for
  // -1 back to false.
  visit.GetSeatsClosed()->Include(1);
  EXPECT_FALSE(sessions.CheckSeatFixed(-1));
  // A session of another order than the container's.
  TOrderSession* s = AddSession(sessions);
  s->OrderIdent = 99;
  // The container's set still answers for such a session: 5 is in it and 4 is not.
  EXPECT_TRUE(s->IsSeatFixed(5));
  EXPECT_TRUE(s->IsSeatFixed(-2));
  EXPECT_FALSE(s->IsSeatFixed(4));
  sessions.SetOrder(nullptr);
}

TEST_F(SessionTest, ClearingTakesTheSessionsFromTheSubItems) {
  TOrderSessions sessions;
  TOrderSession* s = AddSession(sessions);
  TLineDish* dish = AddLine(s);
  auto* modi = static_cast<TCheckItem*>(dish->Modifiers()->Add(new TTestModiItem));
  // The modifier hangs below the dish and not in the session's own list, so clearing has to reach
  // down to it as well.
  modi->SetSession(s);
  EXPECT_EQ(modi->GetSessionObj(), s);
  sessions.Clear();
  EXPECT_EQ(sessions.GetCount(), 0);
  // The calculator's session is set for a scope only.
  TOrderSession other;
  {
    // The scope's destructor takes the session back out, so the check after the block finds none.
    TCalculatorSessionScope scope(&other);
    EXPECT_EQ(GetCalculatorCurrentSession(), &other);
  }
  EXPECT_EQ(GetCalculatorCurrentSession(), nullptr);
}

// The rules' live lines: neither deleted nor closed, unless the
// container's filter of closed lines takes the closed one.
TEST_F(SessionTest, LiveLinesLeaveDeletedAndClosedOnesOut) {
  TOrderSessions sessions;
  TOrderSession* s = AddSession(sessions);
  // The two columns differ only for part-closed and closed lines. A deleted line stays dead even
  // when the filter accepts it.
  struct TCase {
    TDrawItemState State;
    bool Live;
    bool LiveWithFilter;
  } const cases[] = {{disOpened, true, true},     {disPrinted, true, true},  {disFixed, true, true},
                     {disPartClosed, false, true}, {disClosed, false, true}, {disDeleted, false, false}};
  for (const TCase& c : cases) {
    TLineDiscount* line = AddLine<TLineDiscount>(s);
    line->ForceState(c.State, false);
    // Removes the filter left by the previous round, so the first check really runs without one.
    sessions.ClosedLineFilter = nullptr;
    EXPECT_EQ(sessions.IsLiveLine(line), c.Live) << int(c.State);
    // Accepts this one line only; the filter is asked about the item itself, not about its state.
    sessions.ClosedLineFilter = [line](const TCheckItem* item) { return item == line; };
    EXPECT_EQ(sessions.IsLiveLine(line), c.LiveWithFilter) << int(c.State);
  }
  EXPECT_FALSE(sessions.IsLiveLine(nullptr));
}

// A station may send any order stream: an item whose class is not one of
// its list's (a line where a session belongs, a plain draw item among a
// session's lines) refuses the whole stream, and nothing it made is left:
// no half-read order whose end would take the wrong item for a session.
TEST_F(SessionTest, AStreamWithAnItemOfAnotherClassThanItsListsIsRefusedWhole) {
  // The reader has to know the class by name, so that the refusal comes from the list's check and
  // not from an unknown class.
  RegisterClasses({TDrawItem::ClassInfo()});
  // Takes the wrong item out again, behind the list's back as it came in.
  auto drop = [](TDrawItemList* list, TClass wrong) {
    // Counts down because deleting an entry moves the later ones forward.
    for (int32_t i = list->Coll()->Count(); i-- > 0;) {
      auto* holder = static_cast<TCont*>(list->Coll()->Items(i));
      if (!holder->GetObj()->ClassNameIs(wrong->ClassName())) continue;
      // The item is taken from its holder before being deleted, so that removing the holder cannot
      // delete it again.
      delete holder->ReleaseObj();
      list->Coll()->Delete(i);
    }
  };
  struct TCase {
    const char* Wrong;  // put where the list's own item belongs
    std::function<void(TOrderSessions&, bool)> Build;  // false: take it out again
  } cases[] = {
      {"TLineDish",
       [&](TOrderSessions& o, bool in) {
         // The way in without notification lets a line stand in a list of sessions.
         if (in) o.AddWithoutNotify(new TLineDish);
         else drop(&o, TLineDish::ClassInfo());
       }},
      {"TDrawItem",
       [&](TOrderSessions& o, bool in) {
         if (!in) return drop(o.GetSession(0)->GetLines(), TDrawItem::ClassInfo());
         // The list starts empty, so this is session 0, where the removal above looks for the
         // wrong item. The good line added next puts the wrong one behind a valid neighbour.
         TOrderSession* s = AddSession(o);
         AddLine(s);
         s->GetLines()->AddWithoutNotify(new TDrawItem(7));
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Wrong);
    std::string text;
    {
      TOrderSessions order;
      c.Build(order, true);
      text = ObjectToNetString(&order);
      // The text is already made, so the wrong item can go before the order's destructor would
      // handle it as a session.
      c.Build(order, false);
    }
    // Without the wrong class in the text the checks below would prove nothing.
    ASSERT_NE(text.find(c.Wrong), std::string::npos);
    TPersistent* made = nullptr;
    // If the reader throws, the assignment never happens and made stays null. The delete below
    // then does nothing; it only matters when the check has failed and an object came back.
    std::string why = SessionsMessageOf([&] { made = NetStringToObject(nullptr, text); });
    EXPECT_EQ(made, nullptr);
    delete made;
    EXPECT_NE(why.find(std::string("Class ") + c.Wrong + " is not a class of the items of"), std::string::npos) << why;
    // Into an order that exists: refused the same way, the order still whole.
    TOrderSessions into;
    AddSession(into);
    // A text that is not empty means that an exception came out.
    EXPECT_NE(SessionsMessageOf([&] { NetStringToObject(&into, text); }), "");
    for (int32_t i = 0; i < into.GetCount(); ++i) {
      // The base list's GetItem gives the item as a plain TDrawItem, so its class can be checked
      // before anything treats it as a session.
      if (TDrawItem* item = into.TDrawItemList::GetItem(i)) {
        EXPECT_TRUE(item->InheritsFrom(TOrderSession::ClassInfo()));
      }
    }
  }
}

}  // namespace
}  // namespace qv::ordertest
