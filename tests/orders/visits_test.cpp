// Visits, guests and orders in a running reference manager with VISITS:
// seats and guests, the order look-ups by key and GUID, the order's flags,
// names, keys and closing rules, and its consultation of the cash state.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "catalogue/qv7load.h"
#include "orders/order.h"
#include "orders/order_fixture.h"
#include "platform/clock.h"
#include "platform/tasklor32.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv {
namespace {

// A cash state that answers parameters from a table and records which order
// it was made current for.
class TTestCashState : public TCashStateBase, public ICashStateIntf {
 public:
  using TCashStateBase::TCashStateBase;
  // The constant counts keep interface references from ending the object's life; the unique_ptr
  // made by the fixture's hook decides that.
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }
  int32_t GetTradeGroupIdent() override { return 0; }
  int32_t GetEmployeeID() override { return 0; }
  void SetEmployeeID(int32_t) override {}
  int64_t GetCurrentOrderKey() override { return CurrentKey; }
  // Every switch is appended to Seen, and CurrentKey holds the latest one, which GetParamValue
  // then records.
  void SetCurrentOrder(int32_t orderIdent, int32_t visit) override {
    Seen.push_back(MakeOrderKey(orderIdent, visit));
    CurrentKey = MakeOrderKey(orderIdent, visit);
  }
  int32_t GetRestaurantIdent() override { return 1; }
  void SetRestaurantIdent(int32_t) override {}
  TSessionKey GetCurrentSessionKey() override { return {}; }
  void SetCurrentSession(const TSessionKey&) override {}
  bool CanUseItem(TReferentItem*, bool, bool) override { return true; }
  bool HasRight(int32_t, TReferentItem*) override { return true; }
  bool GetParamBool(int32_t id) override { return GetParamValue(id) != 0; }
  int64_t GetParamValue(int32_t id) override {
    // The answer depends on the order that is current while it is asked.
    ParamAskedFor.push_back(CurrentKey);
    // Indexing the map creates a missing entry with 0, so a parameter no test has set reads as 0
    // and GetParamBool gives false.
    return Params[id];
  }
  int32_t GetCurrentCommonShift() override { return CommonShift; }
  int32_t GetBasicCurrencyIdent() override { return 1; }
  int32_t GetNationalCurrencyIdent() override { return 2; }
  int64_t CurrentKey = 0;
  // Both lists keep the order of the calls, so index 0 of ParamAskedFor is the key that was
  // current at the first question.
  std::vector<int64_t> Seen, ParamAskedFor;
  std::map<int32_t, int64_t> Params;
  int32_t CommonShift = 0;
};

// A bare item to stand as the cash station, with nothing beyond what TReferentItem brings.
class TStationItem : public TReferentItem {
  QV_CLASS_INLINE(TStationItem, TReferentItem)
 public:
  using TReferentItem::TReferentItem;
};

// Runs a reference manager with an empty VISITS table and a station whose cash state is
// TTestCashState. Tests add visits and orders through the helpers and steer the cash state through
// State.
class VisitsTest : public ordertest::OrderTest {
 protected:
  void SetUp() override {
    OrderTest::SetUp();
    InitOrderModelRefs();
    ClearReferenceTables();
    RefManager().Classes().Register({kRefVisits, "VISITS"});
    StartBaseReferenceManager(false, "");
    Visits = new tVisits();
    Visits->SetName("VISITS");
    // Marks the table as loaded, which puts its orders under the rule that flags change only while
    // their visit is being edited.
    Visits->SetLoaded(true);
    // Works on a copy of the current hooks and replaces one member, so the model keeps its other
    // hooks.
    TOrderModelHooks hooks = OrderModelHooks();
    hooks.CreateCashState = [](TReferentItem* station) { return std::make_unique<TTestCashState>(station); };
    SetOrderModelHooks(hooks);
    // The hook must be in place by now, because the cash state fetched next for this station has
    // to be the one the hook makes.
    SetCurrentCashStation(&Station);
    State = dynamic_cast<TTestCashState*>(GetCurrentStationCashState());
    ASSERT_NE(State, nullptr);
  }
  void TearDown() override {
    // Station is a member of this fixture, so it stops being the current station before the model
    // and the manager are taken down.
    SetCurrentCashStation(nullptr);
    ResetLoaderState();
    InitOrderModelRefs();  // the model's own hooks back
    DoneOrderModelRefs();
    StopBaseReferenceManager();
    ClearReferenceTables();
    tasklor32::TerminateAll();
  }
  TVisit* AddVisit(int32_t ident) { return static_cast<TVisit*>(Visits->AddNew(ident)); }
  // Creates the order in the visit and gives it its flags. Without the editing flag around
  // SetFlags the loaded table would ignore them and the order would stay without flags.
  static TOrder* AddOrder(TVisit* visit, int32_t ident, TOrderFlags flags = {}) {
    auto* o = static_cast<TOrder*>(visit->GetVisitOrders()->AddNew(ident));
    // Flags of an order of a loaded visit change only while it is edited.
    visit->SetFlag(rifEditing, true);
    o->SetFlags(flags);
    visit->SetFlag(rifEditing, false);
    return o;
  }
  // Returns the text of the exception, or an empty string when none was thrown, so a search for
  // expected words then fails. Anything not derived from std::exception passes through.
  static std::string MessageOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }
  tVisits* Visits = nullptr;
  TStationItem Station{1};
  TTestCashState* State = nullptr;
};

TEST_F(VisitsTest, SeatsAreGuestsNamedByNumberUpTo255AndClosedSeatsCountOut) {
  TVisit* v = AddVisit(70000);
  // The name is the low 16 bits of the ident: 70000 - 65536 = 4464.
  EXPECT_EQ(v->GetVisitName(), "4464");
  // The guest list stops at 255 while the requested number is kept, so StartGuestCnt still reads
  // 300.
  v->SetStartGuestCnt(300);
  ASSERT_EQ(v->GetGuests()->Count(), 255);
  EXPECT_EQ(v->GetGuests()->GetGuest(0)->GetMnemonic(), "1");
  EXPECT_EQ(v->GetGuests()->GetGuest(254)->GetMnemonic(), "255");
  EXPECT_EQ(v->GetGuests()->GetGuest(254)->GetIdent(), 255);
  EXPECT_EQ(v->GetStartGuestCnt(), 300);
  v->SetStartGuestCnt(2);
  EXPECT_EQ(v->GetGuests()->Count(), 2);
  // An index outside the list gives null and does not throw, so callers have to check the result.
  EXPECT_EQ(v->GetGuests()->GetGuest(2), nullptr);
  EXPECT_EQ(v->GetGuests()->GetGuest(-1), nullptr);
  EXPECT_EQ(v->GetGuest(5), nullptr);

  v->SetStartGuestCnt(4);
  // The set holds seat numbers that start at 1, while GetGuest takes an index that starts at 0.
  // Closing seats 2 and 3 of four leaves a guest count of 2.
  v->GetSeatsClosed()->Include(2);
  v->GetSeatsClosed()->Include(3);
  EXPECT_EQ(v->GuestCount(), 2);
  EXPECT_EQ(GetOrdProp(v, FindPropInfo(v, "GuestCnt")), 2);
  EXPECT_EQ(SeatName(v, 0), "");
  EXPECT_EQ(SeatName(v, 4), "4");
  v->GetGuests()->GetGuest(0)->SetMnemonic("Window seat one");
  // A seat name is cut to ten characters, and "Window sea" is exactly ten.
  EXPECT_EQ(SeatName(v, 1), "Window sea");
  // A seat without a guest is named by its number; seat 0 has the empty name.
  EXPECT_EQ(SeatName(v, 9), "9");

  EXPECT_FALSE(v->GetGuests()->HasCards());
  v->GetGuests()->GetGuest(3)->CardCode = "777";
  EXPECT_TRUE(v->GetGuests()->HasCards());

  // The guests are the visit's own.
  tGuests other;
  // The published Guests property accepts the visit's own list and nothing else: a foreign list
  // raises an assertion, while assigning the same list back is harmless.
  std::string text = MessageOf([&] { SetObjectProp(v, FindPropInfo(v, "Guests"), &other); });
  EXPECT_NE(text.find("Assertion failure"), std::string::npos) << text;
  EXPECT_NO_THROW(v->SetGuests(v->GetGuests()));
}

// Joins up to `count` property names from index `from`, each followed by a space, which is why the
// expected strings end in one. It stops at the end of the list.
std::string PropNameRange(TClass cls, size_t from, size_t count) {
  std::string names;
  const TPropList& props = GetPropList(cls);
  for (size_t i = from; i < props.size() && i < from + count; ++i) names += props[i]->Name + " ";
  return names;
}

// The published order is the stream's and the cash server's.
TEST_F(VisitsTest, PublishedPropertiesInTheirOrder) {
  EXPECT_EQ(PropNameRange(TGuest::ClassInfo(), 0, 20),
            "Mnemonic CardCode IntfID Holder MaxCreditSum EntranceCardType ClientID AddressID FiscOrderState ");
  // The limit of 40 is above the 29 names expected, so a property added at the end also makes this
  // fail.
  EXPECT_EQ(PropNameRange(TVisit::ClassInfo(), 0, 40),
            "ItemIdent SourceIdent GUIDString Sifr Creator GuestType Guests StartGuestCnt GuestCnt ReservSource "
            "ReservID ReservDuration ReservState VisitName ReservFlags Paid MaxCreditSum EntrCardMode StartTime "
            "QuitTime SeatsClosed iStartCommonShift iQuitCommonShift UniCount Finished VisitExtraInfoToSave "
            "VisitOtherExtraInfo Holder VisitOrders ");
  const TPropList& order = GetPropList(TOrder::ClassInfo());
  const TPropList& item = GetPropList(TCheckItem::ClassInfo());
  ASSERT_EQ(order.size(), item.size() + 118);  // 119, one of them in PartClosed's place
  // The draw item's PartClosed keeps its place and reads the order's flag.
  const TPropInfo* partClosed = GetPropInfo(TOrder::ClassInfo(), "PartClosed");
  EXPECT_EQ(partClosed->DeclaringClass, TOrder::ClassInfo());
  // The inherited item properties come first, so item.size() is the index of the first property
  // the order adds.
  EXPECT_EQ(PropNameRange(TOrder::ClassInfo(), item.size(), 8),
            "IsEmpty Locked Unprinted Tariff Paid PaidNoEmpty UnclosedPrepays IsCalcVisit ");
  EXPECT_EQ(PropNameRange(TOrder::ClassInfo(), order.size() - 7, 7),
            "BanquetState OrderImageName OrderURL FiscOrderState ParentOrderIdent AmicoraAnchor AmicoraSource ");
}

TEST_F(VisitsTest, LeavingFinishedClearsTheQuitData) {
  TVisit* v = AddVisit(1);
  v->SetFinished(vfFinished);
  v->QuitTime = 46000.5;
  v->iQuitCommonShift = 12;
  // Setting the same state again keeps the quit data; the change away from vfFinished below is
  // what clears the shift and the time.
  v->SetFinished(vfFinished);
  EXPECT_EQ(v->iQuitCommonShift, 12);
  v->SetFinished(vfReservation);
  EXPECT_EQ(v->iQuitCommonShift, 0);
  EXPECT_EQ(double(v->QuitTime), 0.0);
  v->StartTime = 46000.5;
  v->ReservDuration = 90;
  // ReservDuration is in minutes and times are in days: 90 / 1440 = 0.0625, so the reservation
  // ends at 46000.5625.
  EXPECT_DOUBLE_EQ(v->ReservationEnd(), 46000.5 + 90.0 / 1440);
}

TEST_F(VisitsTest, PaidAndFinishedOverTheVisitsOrders) {
  TVisit* v = AddVisit(1);
  // A visit without orders counts as paid and finished, because no order speaks against it.
  EXPECT_TRUE(v->GetPaid());
  EXPECT_TRUE(v->AllOrdersFinished(false));
  AddOrder(v, 256, {ofCalcVisit, ofEmpty});
  EXPECT_TRUE(v->GetPaid());
  EXPECT_FALSE(v->AllOrdersFinished(false));
  // With true the calculation order is left out of the question, so its unfinished service does
  // not hold the visit back; with false it does.
  EXPECT_TRUE(v->AllOrdersFinished(true));
  TOrder* o = AddOrder(v, 512);
  EXPECT_FALSE(v->GetPaid());
  v->SetFlag(rifEditing, true);
  o->SetFlags({ofPaid});
  v->SetFlag(rifEditing, false);
  EXPECT_TRUE(v->GetPaid());
  // Being paid is not enough: the plain order must also have its service finished.
  EXPECT_FALSE(v->AllOrdersFinished(true));
  o->SetFinishedService(true);
  EXPECT_TRUE(v->AllOrdersFinished(true));
}

TEST_F(VisitsTest, TheCalculationOrderIsTheOneOfTheCurrentCommonShift) {
  TVisit* v = AddVisit(1);
  TOrder* old = AddOrder(v, 256, {ofCalcVisit});
  old->iCommonShift = 4;
  // Both calculation orders carry the flag, so the common shift decides between them: shift 5
  // picks this one and not the one from shift 4. The plain order shares the shift but lacks the
  // flag.
  TOrder* now = AddOrder(v, 512, {ofCalcVisit, ofPartClosed});
  now->iCommonShift = 5;
  TOrder* plain = AddOrder(v, 768);
  plain->iCommonShift = 5;
  State->CommonShift = 5;
  EXPECT_EQ(v->GetCalcOrder(), now);
  EXPECT_EQ(plain->GetCalcOrder(), now);
  EXPECT_TRUE(plain->IsCalcOrderPartClosed());
  // The question is about the visit's calculation order as seen from another order; the
  // calculation order itself answers false although it is partly closed.
  EXPECT_FALSE(now->IsCalcOrderPartClosed());
  EXPECT_FALSE(plain->CalcOrderHasBillOrReceipts());
  EXPECT_EQ(plain->FindOrderSession({1, 768, 1}), nullptr);
  State->CommonShift = 6;
  EXPECT_EQ(v->GetCalcOrder(), nullptr);
  // With no calculation order for shift 6 the flags come back empty instead of failing on a null
  // order.
  EXPECT_TRUE(plain->GetCalcOrderFlags().Empty());
}

TEST_F(VisitsTest, CreditSkipsClosedSeatsAndTheOrderAskedAbout) {
  TVisit* v = AddVisit(1);
  v->SetStartGuestCnt(3);
  for (int32_t i = 0; i < 3; ++i) {
    v->GetGuests()->GetGuest(i)->IntfID = 7;
    // The guests get limits of 1000, 2000 and 3000. Different amounts make it visible which one is
    // missing from a sum.
    v->GetGuests()->GetGuest(i)->MaxCreditSum = 1000 * (i + 1);
  }
  v->GetSeatsClosed()->Include(2);
  TOrder* a = AddOrder(v, 256);
  a->UnClosedPrepaySum = 50;
  TOrder* b = AddOrder(v, 512);
  b->UnClosedPrepaySum = 70;
  TOrder* calc = AddOrder(v, 768, {ofCalcVisit});
  calc->UnClosedPrepaySum = 5;
  // Seat 2 is closed, so its 2000 drops out, and the prepayment of 50 on the order asked about is
  // left out: 1000 + 3000 + 70 + 5 = 4075.
  EXPECT_EQ(int64_t(v->CreditSumExcept(a)), 1000 + 3000 + 70 + 5);
  // A calculation order counts as none.
  EXPECT_EQ(int64_t(v->CreditSumExcept(calc)), 1000 + 3000 + 50 + 70 + 5);
  // The visit's own sum leaves out no order, so all three prepayments count: 4125.
  EXPECT_EQ(int64_t(v->GetMaxCreditSum()), 1000 + 3000 + 50 + 70 + 5);
  // A card without its interface's limit and an unknown card type add nothing.
  v->GetGuests()->GetGuest(0)->IntfID = 0;
  v->GetGuests()->GetGuest(0)->EntranceCardType = 99;
  // The first guest's 1000 is gone, which leaves 3000 + 70 + 5 = 3075.
  EXPECT_EQ(int64_t(v->CreditSumExcept(a)), 3000 + 70 + 5);
}

TEST_F(VisitsTest, OrdersAreFoundByKeyWithTheModesOfFailing) {
  TVisit* v = AddVisit(17);
  TOrder* o = AddOrder(v, 768);
  // The visit is in the high 32 bits and the order ident in the low 32 bits.
  EXPECT_EQ(o->GetOrderKey(), (int64_t(17) << 32) | 768);
  // The first argument chooses how a miss is told: 0 returns null, 1 returns null for an empty key
  // but raises an error for a key not found, and 2 raises an error for an empty key too.
  EXPECT_EQ(FindOrder(2, 768, 17), o);
  EXPECT_EQ(FindOrderByKey(o->GetOrderKey(), 1), o);
  EXPECT_EQ(FindOrder(0, 0, 0), nullptr);
  EXPECT_EQ(FindOrder(1, 0, 0), nullptr);
  EXPECT_EQ(FindOrder(0, 1024, 17), nullptr);
  // The message shows the order ident divided by 256, so 1024 appears as 17.4, followed by the
  // whole key in hexadecimal: 17 is 11H and 1024 is 400H, giving 1100000400H.
  struct TCase {
    int32_t Mode, Order, Visit;
    std::string Text;
  } cases[] = {
      {2, 0, 0, "No order 0.0 (0H)"},
      {1, 1024, 17, "No order 17.4 (1100000400H)"},
      {1, 768, 18, "No order 18.3 (1200000300H)"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ErrorOf([&] { FindOrder(c.Mode, c.Order, c.Visit); }), 2006);
    EXPECT_NE(MessageOf([&] { FindOrder(c.Mode, c.Order, c.Visit); }).find(c.Text), std::string::npos)
        << MessageOf([&] { FindOrder(c.Mode, c.Order, c.Visit); });
  }
  EXPECT_EQ(v->FindOrder(768), o);
  // GetOrder takes a position in the visit, while FindOrder takes an ident; a position past the
  // end gives null.
  EXPECT_EQ(v->GetOrder(0), o);
  EXPECT_EQ(v->GetOrder(1), nullptr);
  EXPECT_EQ(v->GetItemIdent(o), 768);
  EXPECT_EQ(v->GetItemIdent(nullptr), 0);
  EXPECT_EQ(o->GetVisit(), v);
  EXPECT_EQ(o->GetCollection(), v->GetVisitOrders());
}

TEST_F(VisitsTest, OrderIdentsAbove131071NeverEnterTheModel) {
  TVisit* v = AddVisit(1);
  // 131071 is 1FFFFH, the largest ident accepted; one more is refused with error 2204 and the
  // order keeps the ident it had.
  TOrder* o = AddOrder(v, 131071);
  EXPECT_EQ(ErrorOf([&] { o->SetIdent(131072); }), 2204);
  EXPECT_EQ(o->GetIdent(), 131071);
  EXPECT_NE(MessageOf([&] { o->SetIdent(131072); }).find("Illegal order ident 131072 (too many orders in visit)."),
            std::string::npos);
  // The way a stream's reader makes the orders of a visit.
  EXPECT_EQ(ErrorOf([&] { v->GetVisitOrders()->AddNew(131072); }), 2204);
  // The refused AddNew leaves no half-made order behind in the visit's list.
  EXPECT_EQ(v->GetOrderCount(), 1);
  o->SetIdent(512);
  EXPECT_EQ(v->FindOrder(512), o);
}

TEST_F(VisitsTest, TheGuidIndexFollowsTheOrdersGuid) {
  TVisit* v = AddVisit(1);
  TOrder* o = AddOrder(v, 256);
  const std::string first = o->GetGuidString();
  // A new order has a GUID of its own and is in the index at once, without a call by the test.
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(FindOrderByGuid(first), o);
  o->SetGuidString("{11111111-2222-3333-4444-555555555555}");
  // Changing the GUID removes the old entry as well as adding the new one, or the order could
  // still be found under a name it no longer has.
  EXPECT_EQ(FindOrderByGuid(first), nullptr);
  EXPECT_EQ(FindOrderByGuid("{11111111-2222-3333-4444-555555555555}"), o);
  o->SetGuidString("");
  // An empty GUID is not indexed, so orders without one cannot be mistaken for each other.
  EXPECT_EQ(FindOrderByGuid(""), nullptr);
  o->SetGuidString("{A}");
  // A copy under the same GUID takes the entry; the first one leaving does
  // not take the copy's entry with it.
  TOrder* twin = AddOrder(v, 512);
  twin->SetGuidString("{A}");
  EXPECT_EQ(FindOrderByGuid("{A}"), twin);
  v->GetVisitOrders()->RemoveAndFree(o);
  EXPECT_EQ(FindOrderByGuid("{A}"), twin);
  v->GetVisitOrders()->RemoveAndFree(twin);
  EXPECT_EQ(FindOrderByGuid("{A}"), nullptr);
  // A visit that goes takes its orders out of the index.
  TVisit* w = AddVisit(2);
  TOrder* p = AddOrder(w, 256);
  const std::string guid = p->GetGuidString();
  EXPECT_EQ(FindOrderByGuid(guid), p);
  Visits->RemoveAndFree(w);
  EXPECT_EQ(FindOrderByGuid(guid), nullptr);
}

TEST_F(VisitsTest, WhileTheManagerStopsTheIndexIsLeftAlone) {
  TVisit* v = AddVisit(1);
  TOrder* o = AddOrder(v, 256);
  const std::string guid = o->GetGuidString();
  // While this flag is set, RemoveOrderGuid does nothing, so the entry is still found; the same
  // call removes it once the flag is off.
  RefManager().Stopping = true;
  RemoveOrderGuid(o);
  EXPECT_EQ(FindOrderByGuid(guid), o);
  RefManager().Stopping = false;
  RemoveOrderGuid(o);
  EXPECT_EQ(FindOrderByGuid(guid), nullptr);
}

TEST_F(VisitsTest, OrdersAreFoundByTheirCustomProperties) {
  TVisit* v = AddVisit(1);
  TOrder* a = AddOrder(v, 256);
  a->GetCustomProps()->SetValue("Aggregator", "Foodly");
  // The second argument of FindOrderByProps is a delivery state to leave out: 3 skips this order
  // and finds b, and 0 finds this one and skips b.
  a->DeliveryState = 3;
  TOrder* b = AddOrder(v, 512);
  b->GetCustomProps()->SetValue("Aggregator", "Foodly");
  b->GetCustomProps()->SetValue("ExtId", "A-17");
  TCustomProps wanted;
  wanted.SetValue("Aggregator", "Foodly");
  EXPECT_EQ(FindOrderByProps(&wanted, 0), a);
  EXPECT_EQ(FindOrderByProps(&wanted, 3), b);
  wanted.SetValue("ExtId", "A-18");
  // All wanted properties must match: b has the right Aggregator, but its ExtId is A-17 and not
  // A-18. Further properties on the order do not matter, as the search by Aggregator alone shows.
  EXPECT_EQ(FindOrderByProps(&wanted, 3), nullptr);
  wanted.SetValue("ExtId", "A-17");
  EXPECT_EQ(FindOrderByProps(&wanted, 3), b);
  EXPECT_EQ(FindOrderByProps(&wanted, 0), nullptr);
}

TEST_F(VisitsTest, FlagsOfALoadedVisitsOrderChangeOnlyWhileTheVisitIsEdited) {
  TVisit* v = AddVisit(1);
  TOrder* o = AddOrder(v, 256, {ofLock});
  // Outside editing the new flags are dropped without an error, so a caller who forgets the
  // editing flag sees the old ones.
  o->SetFlags({ofPaid});
  EXPECT_TRUE(o->HasFlag(ofLock));
  EXPECT_FALSE(o->HasFlag(ofPaid));
  // CalcBySeats is the order's own.
  o->SetCalcBySeats(true);
  EXPECT_TRUE(o->HasFlag(ofCalcBySeats));
  EXPECT_TRUE(o->HasFlag(7));
  // Numbers outside the 32 bits of the set answer false, which spares callers a range check.
  EXPECT_FALSE(o->HasFlag(32));
  EXPECT_FALSE(o->HasFlag(-1));
  // Outside a loaded collection the flags are replaced.
  Visits->SetLoaded(false);
  o->SetFlags({ofPaid});
  // The comparison is exact: the earlier lock and CalcBySeats flags are gone, not merged with the
  // new one.
  EXPECT_EQ(o->GetFlags(), TOrderFlags({ofPaid}));
  TOrder free;
  free.SetFlags({ofDummy, ofCorrCheck});
  EXPECT_EQ(free.GetFlags().Bits(), (1u << 29) | (1u << 30));
  EXPECT_TRUE(GetOrdProp(&free, FindPropInfo(&free, "Dummy")));
  EXPECT_TRUE(GetOrdProp(&free, FindPropInfo(&free, "IsCorrCheck")));
  EXPECT_FALSE(GetOrdProp(&free, FindPropInfo(&free, "Paid")));
}

TEST_F(VisitsTest, OrderValuesReadAsTheirRulesSay) {
  TOrder o;
  // An order with no value set reports 10069, through the getter and the published property alike;
  // a set value replaces it.
  EXPECT_EQ(o.GetCOT(), 10069);
  EXPECT_EQ(GetOrdProp(&o, FindPropInfo(&o, "COT")), 10069);
  o.SetCOT(2);
  EXPECT_EQ(o.GetCOT(), 2);

  o.GetOtherWaiters()->AddUnique({7});
  o.GetOtherWaiters()->AddUnique({5});
  // The idents are written as four bytes each, lowest byte first and in ascending order, so 5
  // precedes 7 although 7 was added first. The explicit length is needed because the text contains
  // zero bytes.
  EXPECT_EQ(GetStrProp(&o, FindPropInfo(&o, "OtherWaitersString")), std::string("\x05\0\0\0\x07\0\0\0", 8));
  TOrder back;
  SetStrProp(&back, FindPropInfo(&back, "OtherWaitersString"), std::string("\x05\0\0\0\x07\0\0\0", 8));
  EXPECT_TRUE(back.GetOtherWaiters()->Contains(5));
  EXPECT_TRUE(back.GetOtherWaiters()->Contains(7));
  // Four zero bytes spell ident 0, which is not added; the waiters read before are replaced, so
  // the set ends up empty.
  SetStrProp(&back, FindPropInfo(&back, "OtherWaitersString"), std::string(4, '\0'));
  EXPECT_EQ(back.GetOtherWaiters()->GetCount(), 0);
  SetStrProp(&back, FindPropInfo(&back, "ExtraTablesString"), std::string("\x0c\0\0\0", 4));
  back.TableID = 3;
  // The main table and the extra tables both count. The extra one is 0CH, which is 12.
  EXPECT_TRUE(back.IsOrderTable(3));
  EXPECT_TRUE(back.IsOrderTable(12));
  EXPECT_FALSE(back.IsOrderTable(4));

  // Duration while the service is not finished, then whole seconds.
  o.StartService = 46000.5;
  o.EndService = 46000.5 + 90.7 / 86400;
  EXPECT_EQ(o.GetDuration(), 0);
  o.SetFinishedService(true);
  // The interval is 90.7 seconds and the fraction is cut off, not rounded to 91.
  EXPECT_EQ(o.GetDuration(), 90);
  // The published property accepts a write but ignores it, so the duration stays derived from the
  // service times.
  SetInt64Prop(&o, FindPropInfo(&o, "Duration"), 5);
  EXPECT_EQ(o.GetDuration(), 90);

  platform::TScopedManualClock clock(1000000, 46001.0);
  TOrder t;
  EXPECT_EQ(double(t.GetOpenTimeDuration()), 0.0);
  t.OpenTime = 46000.75;
  EXPECT_DOUBLE_EQ(t.GetOpenTimeDuration(), 0.25);
  t.EndService = 46000.875;
  // EndService has no effect until the service is finished, so the clock still counts: 46001.0 -
  // 46000.75 = 0.25. Afterwards it is 46000.875 - 46000.75 = 0.125.
  EXPECT_DOUBLE_EQ(t.GetOpenTimeDuration(), 0.25);
  t.SetFinishedService(true);
  EXPECT_DOUBLE_EQ(t.GetOpenTimeDuration(), 0.125);
  EXPECT_FALSE(t.GetDessert());
  t.DessertDateTime = 46000.9;
  // Dessert holds once its time has been reached on the clock; an unset time and one still ahead
  // both give false.
  EXPECT_TRUE(t.GetDessert());
  t.DessertDateTime = 46001.1;
  EXPECT_FALSE(t.GetDessert());

  // The value decides, not the presence of the property: "0" leaves the order writable.
  t.GetCustomProps()->SetValue("ReadOnly", "0");
  EXPECT_FALSE(t.IsReadOnly());
  t.GetCustomProps()->SetValue("ReadOnly", "1");
  EXPECT_TRUE(t.IsReadOnly());
  t.GetCustomProps()->SetValue("{3F1868CC-AE29-4893-AE3B-0CF099C9F5CE}", "2025-12-09T10:15:30.250");
  // The date gives day 46000 and the time 36930.25 seconds, so the fraction of a second survives
  // the parsing.
  EXPECT_DOUBLE_EQ(t.CorrectionDate(), 46000.0 + (10 * 3600 + 15 * 60 + 30.25) / 86400.0);
}

TEST_F(VisitsTest, NamesOfTheOrder) {
  TVisit* v = AddVisit(17);
  TOrder* o = AddOrder(v, 768);
  // The number after the slash is the order ident divided by 256: 768 / 256 = 3. The image name
  // replaces the slash by an underscore, as it is a file name.
  EXPECT_EQ(o->DefaultName(), "17/3");
  EXPECT_EQ(o->GetOrderName(), "17/3");  // no table: the default
  o->SetFinishedService(true);
  EXPECT_EQ(o->GetOrderName(), "17/3");
  EXPECT_EQ(o->GetOrderImageName(), "17_3.bmp");
  EXPECT_EQ(o->GetUVN(), 17);
  TOrder* quick = AddOrder(v, 1024, {ofQuickCheck});
  quick->SetTableNameText("Bar");
  EXPECT_EQ(quick->GetTableNameText(), "Bar");
  EXPECT_EQ(quick->GetOrderName(), "Bar");
  TOrder* calc = AddOrder(v, 1280, {ofCalcVisit});
  EXPECT_EQ(calc->GetTableNameText(), "Visit");
  EXPECT_EQ(calc->GetOrderName(), "Visit 17");
  TOrder* delivery = AddOrder(v, 1536, {ofDelivery});
  delivery->OrderPrefix = "D-";
  delivery->SeqNumber = 42;
  EXPECT_EQ(delivery->GetOrderName(), "D-42");
  // A name set on the order wins over the one built from prefix and number.
  delivery->SetOrderName("Mrs. Green");
  EXPECT_EQ(delivery->GetOrderName(), "Mrs. Green");
  TOrder* tagged = AddOrder(v, 1792);
  // This order lacks the delivery flag and carries a custom property under "35" instead; its name
  // is again prefix and number.
  tagged->GetCustomProps()->SetValue("35", "x");
  tagged->OrderPrefix = "W";
  tagged->SeqNumber = 7;
  EXPECT_EQ(tagged->GetOrderName(), "W7");
}

TEST_F(VisitsTest, GuestValuesComeFromTheVisit) {
  TVisit* v = AddVisit(3);
  TOrder* o = AddOrder(v, 256);
  // Without guests the values are empty, and asking for them does not fail.
  EXPECT_EQ(o->GetGuestCardCode(), "");
  EXPECT_EQ(o->GetGuestHolder(), "");
  v->SetStartGuestCnt(2);
  v->GetGuests()->GetGuest(0)->CardCode = "C1";
  v->GetGuests()->GetGuest(0)->IntfID = 4;
  v->GetGuests()->GetGuest(0)->Holder = "Ann";
  EXPECT_EQ(o->GetGuestCardCode(), "C1");
  EXPECT_EQ(o->GetGuestIntfId(), 4);
  EXPECT_EQ(o->GetGuestHolder(), "Ann");
  v->SetHolder("Bob");
  // The visit's holder goes before the first guest's, so "Ann" is no longer shown.
  EXPECT_EQ(o->GetGuestHolder(), "Bob");
  EXPECT_EQ(o->GetGuestsCount(), 2);
  v->GetSeatsClosed()->Include(1);
  EXPECT_TRUE(o->IsSeatClosed(1));
  EXPECT_FALSE(o->IsSeatClosed(2));
  // A seat number beyond the 255 possible seats counts as not closed.
  EXPECT_FALSE(o->IsSeatClosed(300));
  EXPECT_EQ(o->OpenSeatCount(), 1);
}

TEST_F(VisitsTest, ClosingFollowsTheFlagsTheReservationAndTheVisitsOtherOrders) {
  platform::TScopedManualClock clock(1000000, 46001.5);
  TVisit* v = AddVisit(5);
  // Some other order is current beforehand, so the checks at the end can tell whether closing
  // questions put the cash state back as they found it.
  State->CurrentKey = MakeOrderKey(99, 9);
  struct TCase {
    TOrderFlags Flags;
    // AllowUnpaid lets an order pass that is neither empty nor paid, but closed seats still block
    // it. IgnoreLock lifts the lock alone, and SkipWeight leaves out the weighing check.
    bool AllowUnpaid, IgnoreLock, SkipWeight, Result;
  } cases[] = {
      {{ofEmpty}, false, false, false, true},
      {{ofPaid}, false, false, false, true},
      {{}, false, false, false, false},
      {{}, true, false, false, true},
      {{ofExistsClosedSeats}, true, false, false, false},
      {{ofEmpty, ofLock}, false, false, false, false},
      {{ofEmpty, ofLock}, false, true, false, true},
      {{ofEmpty, ofTariff}, false, false, false, false},
      {{ofEmpty, ofUnprintedExists}, false, false, false, false},
      {{ofEmpty, ofPartClosed}, false, false, false, false},
      {{ofEmpty, ofUnclosedPrepays}, false, false, false, false},
      {{ofEmpty, ofUnprintedPrepays}, false, false, false, false},
      {{ofEmpty, ofWeightNeeded}, false, false, false, true},
  };
  TOrder* o = AddOrder(v, 256);
  for (const TCase& c : cases) {
    AddOrder(v, 512, c.Flags);
    TOrder* t = v->FindOrder(512);
    EXPECT_EQ(t->CanCloseEx(c.AllowUnpaid, c.IgnoreLock, c.SkipWeight), c.Result) << c.Flags.Bits();
    // Each case uses ident 512 again, so the order is removed before the next one is added.
    v->GetVisitOrders()->RemoveAndFree(t);
  }
  // Parameter 26 makes weighing block closing, asked with the order current.
  v->SetFlag(rifEditing, true);
  o->SetFlags({ofEmpty, ofWeightNeeded});
  v->SetFlag(rifEditing, false);
  State->ParamAskedFor.clear();
  State->Params[26] = 1;
  EXPECT_FALSE(o->GetCanClose());
  // The same order passes when the weighing check is skipped, which shows that nothing else blocks
  // it.
  EXPECT_TRUE(o->CanCloseEx(false, false, true));
  ASSERT_FALSE(State->ParamAskedFor.empty());
  // The order was made current before the parameter was read; asked under the previous key, the
  // cash state could give another order's answer. Afterwards the previous key is back.
  EXPECT_EQ(State->ParamAskedFor[0], o->GetOrderKey());
  EXPECT_EQ(State->CurrentKey, MakeOrderKey(99, 9));
  // Set back so that weighing does not disturb the cases below.
  State->Params[26] = 0;

  // Under reservation: only once it has begun or when empty.
  v->ReservState = rsReserv;
  // The reservation starts at 46001.6 and the clock stands at 46001.5, so it has not begun.
  v->StartTime = 46001.6;
  v->ReservDuration = 600;
  EXPECT_TRUE(o->IsUnderReservation());
  EXPECT_TRUE(o->GetCanClose());  // empty
  v->SetFlag(rifEditing, true);
  o->SetFlags({ofPaid});
  v->SetFlag(rifEditing, false);
  // A paid order that is not empty has to wait for the reservation to begin; moving the start to
  // 46001.4 lets it close.
  EXPECT_FALSE(o->GetCanClose());
  v->StartTime = 46001.4;
  EXPECT_TRUE(o->GetCanClose());
  v->ReservState = rsNone;

  // A visit-calculation order closes when every other order is finished or closable.
  TOrder* calc = AddOrder(v, 768, {ofCalcVisit, ofEmpty});
  TOrder* open = AddOrder(v, 1024, {ofUnprintedExists});
  EXPECT_FALSE(calc->GetCanClose());
  // A finished order no longer holds back the calculation order, even with its unprinted lines.
  // The paid order 256 passes because it can be closed.
  open->SetFinishedService(true);
  EXPECT_TRUE(calc->GetCanClose());
  EXPECT_EQ(State->CurrentKey, MakeOrderKey(99, 9));
}

TEST_F(VisitsTest, TheMainWaiterAndAnyoneUnderTheSystemEmployeeServeTheOrder) {
  TOrder o;
  // With 9001 as main waiter, employee 4 may serve the order without being named on it.
  o.MainWaiter = 9001;
  EXPECT_TRUE(o.IsOrderWaiter(4));
  o.MainWaiter = 3;
  EXPECT_TRUE(o.IsOrderWaiter(3));
  o.GetOtherWaiters()->AddUnique({4});
  // Anyone else must be an employee (no EMPLOYEES here); brigades and
  // parameter 113 are checked on the loaded catalogue.
  EXPECT_NE(ErrorOf([&] { o.IsOrderWaiter(4); }), 0);
}

TEST_F(VisitsTest, BanquetStatesAndServiceTimes) {
  platform::TScopedManualClock clock(1000000, 46001.5);
  TVisit* v = AddVisit(1);
  TOrder* o = AddOrder(v, 256);
  EXPECT_EQ(o->GetBanquetState(), bsNoBanquet);
  EXPECT_EQ(o->GetServiceTimeKind(), 1);
  // Without a banquet or a correction date the service time is the current time, rounded to the
  // minute.
  EXPECT_DOUBLE_EQ(o->GetServiceTime(), RoundTimeToMinute(46001.5));
  v->SetFinished(vfReservation);
  v->StartTime = 46003.25;
  // The start lies on a later day than the clock's 46001, so the banquet is in the future and its
  // start becomes the service time.
  EXPECT_EQ(o->GetBanquetState(), bsFutureBanquet);
  EXPECT_EQ(o->GetServiceTimeKind(), 2);
  EXPECT_DOUBLE_EQ(o->GetServiceTime(), 46003.25);
  v->StartTime = 46001.25;
  EXPECT_EQ(o->GetBanquetState(), bsActiveBanquet);
  EXPECT_EQ(o->GetServiceTimeKind(), 1);
  v->SetFlag(rifEditing, true);
  o->SetFlags({ofUnprintedExists});
  v->SetFlag(rifEditing, false);
  // Unprinted lines turn the active banquet into one of today, although its start time has already
  // passed.
  EXPECT_EQ(o->GetBanquetState(), bsTodayBanquet);
  // A correction check with its date: the date with the time of day now.
  v->SetFinished(vfNone);
  v->SetFlag(rifEditing, true);
  o->SetFlags({ofCorrCheck});
  v->SetFlag(rifEditing, false);
  o->GetCustomProps()->SetValue("{3F1868CC-AE29-4893-AE3B-0CF099C9F5CE}", "2025-12-01T08:00:00");
  EXPECT_EQ(o->GetServiceTimeKind(), 2);
  // 2025-12-01 is day 45992, and the .5 is the clock's noon; the 08:00 stored in the property is
  // not used.
  EXPECT_DOUBLE_EQ(o->GetServiceTime(), 45992.5);
}

}  // namespace
}  // namespace qv
