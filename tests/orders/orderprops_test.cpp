// The order and visit property objects: what a snapshot takes from an order
// and its visit, its defaults without one, the flags it keeps, the
// reservation duration, owned copies, counting through the interfaces and
// the net form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/netstream/comprw.h"
#include "orders/order_fixture.h"
#include "orders/orderprops.h"

namespace qv::ordertest {
namespace {
namespace orderprops {

constexpr double kDay = 45000;  // some date
// Builds a day number with the time as a fraction of 86400 seconds: At(10, 0, 0) is 45000 + 36000
// / 86400, about 45000.4167. The double divisor keeps the fraction, which integer division would
// drop.
double At(int h, int m, int s) { return kDay + (h * 3600 + m * 60 + s) / 86400.0; }

std::vector<std::string> PropNames(TClass cls) {
  std::vector<std::string> names;
  // Keeps the order of Props(), so comparing the vectors checks sequence and count as well as the
  // names.
  for (const TPropInfo* p : cls->Props()) names.push_back(p->Name);
  return names;
}

class OrderPropsTest : public OrderTest {
 protected:
  void SetUp() override {
    OrderTest::SetUp();
    InitOrders();
    InitOrderPropsClasses();
    InitCheckRecordClasses();
  }
};

TEST_F(OrderPropsTest, PublishedPropertiesInTheirOrder) {
  EXPECT_EQ(PropNames(TOrderProps::ClassInfo()),
            (std::vector<std::string>{
                "CreatorID", "MainWaiterID", "TableID", "UOTID", "COTID", "DefaulterID", "StationID", "OtherWaiters",
                "PromoCode", "CommonForBrigade", "DeliveryReadyTime", "Flags", "UVO", "RestaurantID", "TravelTime",
                "DeliveryTime", "ZoneID", "ZoneName", "DeliveryState", "DeliveryTakeOut", "DeliveryAutoChangeState",
                "OrderPrefix", "ForwarderSendTime", "ForwarderReturnTime", "RealDeliveryTime", "DeliveryStartTime",
                "DeliveryLastProcessTime", "DeliveryMinCookTime", "GuidString", "CustomProps", "ExtraTables",
                "ReturnData", "qvFriendsAnchor", "qvFriendsSource"}));
  EXPECT_EQ(PropNames(TVisitProps::ClassInfo()),
            (std::vector<std::string>{"CreatorID", "GuestTypeID", "StartGuestCnt", "PersistentComment",
                                      "NonPersistentComment", "SeatsClosed", "StartTime", "ReservEndTime", "Holder",
                                      "Guests", "GuidString"}));
  EXPECT_EQ(PropNames(TVisitOrderProps::ClassInfo()), (std::vector<std::string>{"Visit", "Order"}));
}

TEST_F(OrderPropsTest, WithoutAnOrderTheDefaults) {
  // The counted pointer owns the bundle; the raw pointers taken from it below are borrowed and
  // valid only while props lives.
  TIntfPtr<IVisitOrderProps> props(new TVisitOrderProps(nullptr));
  TVisitOrderProps* both = props->GetVisitOrderProps();
  TOrderProps* order = both->GetOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->CreatorID, kSystemEmployee);
  EXPECT_EQ(order->MainWaiterID, kSystemEmployee);
  EXPECT_EQ(order->COTID, 10069);
  EXPECT_EQ(order->UVO, 0);
  EXPECT_EQ(order->qvFriendsSource, flsCash);
  EXPECT_EQ(order->GetReturnData()->ReturnCheckUNI, 0);
  ASSERT_NE(both->GetVisit(), nullptr);
  EXPECT_EQ(both->GetVisit()->CreatorID, kSystemEmployee);
  EXPECT_EQ(both->GetVisit()->ReservationDuration(), 0);
  // Each interface answers its object, and the bundle holds its parts counted.
  EXPECT_EQ(both->GetOrderIntf()->GetOrderProps(), order);
  // One reference only: asking for the interface above left no extra count behind.
  EXPECT_EQ(static_cast<TInterfacedPersistent*>(order)->RefCount(), 1);
  EXPECT_EQ(both->RefCount(), 1);
}

TEST_F(OrderPropsTest, FromAnOrderAndItsVisit) {
  TVisit visit(17);
  visit.Creator = 12;
  visit.GuestType = 3;
  // Sets the number and fills the guest list with it: the snapshot below has four guests, though
  // none is added by hand.
  visit.SetStartGuestCnt(4);
  visit.SetVisitExtraInfoToSave("keeps");
  visit.SetVisitOtherExtraInfo("passes");
  visit.SetHolder("Ann Lee");
  visit.GetSeatsClosed()->Include(2);
  visit.StartTime = At(10, 0, 0);
  visit.ReservDuration = 90;
  auto* order = static_cast<TOrder*>(visit.GetVisitOrders()->AddNew(768));
  order->SetCreator(21);
  order->MainWaiter = 22;
  order->TableID = 5;
  order->UOT = 6;
  order->SetCOT(7);
  order->Defaulter = 8;  // not taken
  order->StationID = 9;
  // The length is passed because a plain C string would end at the first zero byte. The value 0x1F
  // is 31, which Contains looks for below; 0x33 in the extra tables is 51.
  order->GetOtherWaiters()->LoadFromString(std::string("\x1F\0\0\0", 4));
  order->GetExtraTables()->LoadFromString(std::string("\x33\0\0\0", 4));
  // A brigade number becomes a plain yes in the snapshot, CommonForBrigade.
  order->Brigade = 2;
  order->ZoneName = "North";
  order->DeliveryState = 3;
  order->DeliveryTakeOut = true;
  order->OrderPrefix = "D";
  order->ForwarderSendTime = At(11, 0, 0);
  order->DeliveryMinCookTime = At(0, 20, 0);
  order->AmicoraAnchor = "anchor";
  order->AmicoraSource = flsXmlApi;
  TOrderFlags flags;
  // Seven flags go in, of which the snapshot keeps four; ofLock, ofPaid and ofInverted are there
  // to be dropped.
  for (tOrderFlag f : {ofLock, ofPaid, ofCalcBySeats, ofCalcVisit, ofDelivery, ofInvisible, ofInverted})
    flags.Include(f);
  order->SetFlags(flags);

  TIntfPtr<IVisitOrderProps> props(new TVisitOrderProps(order));
  TOrderProps* o = props->GetVisitOrderProps()->GetOrder();
  EXPECT_EQ(o->CreatorID, 21);
  EXPECT_EQ(o->MainWaiterID, 22);
  EXPECT_EQ(o->TableID, 5);
  EXPECT_EQ(o->UOTID, 6);
  EXPECT_EQ(o->COTID, 7);
  EXPECT_EQ(o->DefaulterID, 0);
  EXPECT_EQ(o->StationID, 9);
  EXPECT_TRUE(o->CommonForBrigade);
  EXPECT_EQ(o->ZoneName, "North");
  // The delivery block comes whole, and both publish it by name.
  EXPECT_EQ(o->DeliveryState, 3);
  EXPECT_TRUE(o->DeliveryTakeOut);
  EXPECT_EQ(double(o->ForwarderSendTime), double(At(11, 0, 0)));
  for (TObject* obj : {static_cast<TObject*>(order), static_cast<TObject*>(o)}) {
    SCOPED_TRACE(obj->ClassName());
    EXPECT_EQ(GetStrProp(obj, GetPropInfo(obj, "OrderPrefix")), "D");
    EXPECT_EQ(GetOrdProp(obj, GetPropInfo(obj, "DeliveryTakeOut")), 1);
    EXPECT_EQ(GetFloatProp(obj, GetPropInfo(obj, "DeliveryMinCookTime")), double(At(0, 20, 0)));
  }
  // Writes to the snapshot by property name; the order still says North, so the text is not
  // shared.
  SetStrProp(o, GetPropInfo(TOrderProps::ClassInfo(), "ZoneName"), "South");
  EXPECT_EQ(o->ZoneName, "South");
  EXPECT_EQ(order->ZoneName, "North");
  EXPECT_EQ(o->UVO, MakeOrderKey(768, 17));
  EXPECT_EQ(o->qvFriendsAnchor, "anchor");
  EXPECT_EQ(o->qvFriendsSource, flsXmlApi);
  EXPECT_EQ(o->GuidString, "");
  // Only the four header flags travel; lock, paid and the rest never do.
  TOrderFlags kept;
  for (tOrderFlag f : {ofCalcBySeats, ofCalcVisit, ofDelivery, ofInvisible}) kept.Include(f);
  EXPECT_EQ(o->GetFlags(), kept);
  // The setter filters like the constructor does, so handing it all seven flags cannot bring the
  // dropped three back.
  o->SetFlags(flags);
  EXPECT_EQ(o->GetFlags(), kept);
  // Owned copies: changing the order afterwards leaves the snapshot alone.
  EXPECT_TRUE(o->GetOtherWaiters()->Contains(31));
  EXPECT_TRUE(o->GetExtraTables()->Contains(51));
  // Replaces the contents of the order's own list; were it shared with the snapshot, 31 would
  // vanish from both.
  order->GetOtherWaiters()->LoadFromString(std::string(4, '\0'));
  EXPECT_TRUE(o->GetOtherWaiters()->Contains(31));

  TVisitProps* v = props->GetVisitOrderProps()->GetVisit();
  EXPECT_EQ(v->CreatorID, 12);
  EXPECT_EQ(v->GuestTypeID, 3);
  EXPECT_EQ(v->StartGuestCnt, 4);
  EXPECT_EQ(v->GetGuests()->Count(), 4);
  EXPECT_EQ(v->PersistentComment, "keeps");
  EXPECT_EQ(v->NonPersistentComment, "passes");
  EXPECT_EQ(v->Holder, "Ann Lee");
  EXPECT_TRUE(v->GetSeatsClosed()->Contains(2));
  // Not a reservation: no times.
  EXPECT_EQ(double(v->StartTime), 0);
  EXPECT_EQ(v->ReservationDuration(), 0);

  // The same visit now yields times, because its state is vfReservation when the new snapshot is
  // made. The 90 minutes come from ReservDuration.
  visit.SetFinished(vfReservation);
  TVisitProps reserved(&visit);
  EXPECT_EQ(double(reserved.StartTime), At(10, 0, 0));
  EXPECT_EQ(reserved.ReservationDuration(), 90);
}

TEST_F(OrderPropsTest, ReservationDurationCountsWholeMinutesWith29Seconds) {
  // 29 seconds are added before cutting to whole minutes. From 10:00:00 to 11:29:31 is 89 min 31
  // s, which becomes 90 min 0 s and counts 90; ending a second earlier gives 89 min 59 s and
  // counts 89. In the same way 31 seconds make one minute and 30 make none.
  struct Case {
    int h, m, s, minutes;
  } cases[] = {{11, 29, 31, 90}, {11, 29, 30, 89}, {10, 0, 0, 0}, {10, 0, 31, 1}, {10, 0, 30, 0}};
  for (const Case& c : cases) {
    TVisitProps v;
    v.StartTime = At(10, 0, 0);
    v.ReservEndTime = At(c.h, c.m, c.s);
    EXPECT_EQ(v.ReservationDuration(), c.minutes) << c.h << ":" << c.m << ":" << c.s;
  }
}

TEST_F(OrderPropsTest, TheNetFormCarriesBothSnapshots) {
  TVisit visit(3);
  // Comes before the guest is named: it creates the two guests, and GetGuest(1) needs one to be
  // there.
  visit.SetStartGuestCnt(2);
  visit.GetGuests()->GetGuest(1)->SetMnemonic("Bob");
  visit.GetSeatsClosed()->Include(1);
  auto* order = static_cast<TOrder*>(visit.GetVisitOrders()->AddNew(256));
  order->PromoCode = "SPRING";
  order->GetExtraTables()->LoadFromString(std::string("\x07\0\0\0", 4));
  TIntfPtr<IVisitOrderProps> source(new TVisitOrderProps(order));
  TOrderProps* o = source->GetVisitOrderProps()->GetOrder();
  // Set on the snapshot, not on the order, so these values can reach the text only from the
  // property objects.
  o->GetReturnData()->ReturnCheckUNI = 44;
  o->GetReturnData()->ReturnOrderXML = "<order/>";
  o->GuidString = "{0A}";
  const std::string text = ObjectToNetString(source->GetVisitOrderProps());

  // Starts from the defaults, so the values found after the read came out of the text.
  TIntfPtr<IVisitOrderProps> read(new TVisitOrderProps);
  NetStringToObject(read->GetVisitOrderProps(), text);
  // The parts are fetched after the read, so the checks hold even if reading puts new objects in
  // place.
  TOrderProps* r = read->GetVisitOrderProps()->GetOrder();
  TVisitProps* rv = read->GetVisitOrderProps()->GetVisit();
  EXPECT_EQ(r->PromoCode, "SPRING");
  EXPECT_EQ(r->UVO, MakeOrderKey(256, 3));
  EXPECT_EQ(r->GuidString, "{0A}");
  EXPECT_TRUE(r->GetExtraTables()->Contains(7));
  EXPECT_EQ(r->GetReturnData()->ReturnCheckUNI, 44);
  EXPECT_EQ(r->GetReturnData()->ReturnOrderXML, "<order/>");
  EXPECT_EQ(rv->GetGuests()->Count(), 2);
  EXPECT_EQ(rv->GetGuests()->GetGuest(1)->GetMnemonic(), "Bob");
  EXPECT_TRUE(rv->GetSeatsClosed()->Contains(1));
  // Writing the copy again must give the same text, which covers the published values not checked
  // one by one above.
  EXPECT_EQ(ObjectToNetString(read->GetVisitOrderProps()), text);
}

}  // namespace orderprops
}  // namespace
}  // namespace qv::ordertest
