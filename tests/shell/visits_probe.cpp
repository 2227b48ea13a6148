// Visits and orders on the demo catalogue as the program loaded it: tables,
// employees, order types and currencies come from the demo reference
// database; VISITS is the collection the loader made with the order
// model's classes.
#include "visits_probe.h"

#include <gtest/gtest.h>

#include "base/netstream/comprw.h"
#include "catalogue/currencies.h"
#include "catalogue/employees.h"
#include "catalogue/qv7load.h"
#include "orders/order.h"
#include "refs/model/refmanager.h"
#include "refs/values/refnos.h"

namespace qv::probe {
namespace {

class TProbeCashState : public TCashStateBase, public ICashStateIntf {
 public:
  using TCashStateBase::TCashStateBase;
  int32_t _AddRef() override { return 1; }
  int32_t _Release() override { return 1; }
  int32_t GetTradeGroupIdent() override { return 0; }
  int32_t GetEmployeeID() override { return 0; }
  void SetEmployeeID(int32_t) override {}
  int64_t GetCurrentOrderKey() override { return Current; }
  void SetCurrentOrder(int32_t orderIdent, int32_t visit) override { Current = MakeOrderKey(orderIdent, visit); }
  int32_t GetRestaurantIdent() override { return 1; }
  void SetRestaurantIdent(int32_t) override {}
  TSessionKey GetCurrentSessionKey() override { return {}; }
  void SetCurrentSession(const TSessionKey&) override {}
  bool CanUseItem(TReferentItem*, bool, bool) override { return true; }
  bool HasRight(int32_t, TReferentItem*) override { return true; }
  bool GetParamBool(int32_t id) override { return GetParamValue(id) != 0; }
  int64_t GetParamValue(int32_t id) override { return id == 113 ? BrigadeServes : 0; }
  int32_t GetBasicCurrencyIdent() override { return 1; }
  int32_t GetNationalCurrencyIdent() override { return 2; }
  int64_t Current = 0;
  int64_t BrigadeServes = 0;
};

TProbeCashState* ProbeState() { return dynamic_cast<TProbeCashState*>(GetCurrentStationCashState()); }

std::string NameOf(TReferentItem* item) { return item ? item->Name() : std::string("(none)"); }

}  // namespace

void InstallProbeCashState() {
  TOrderModelHooks hooks = OrderModelHooks();
  hooks.CreateCashState = [](TReferentItem* station) { return std::make_unique<TProbeCashState>(station); };
  SetOrderModelHooks(std::move(hooks));
}

void CheckVisitsOnTheDemoCatalogue() {
  auto* visits = dynamic_cast<tVisits*>(FindReferenceByNumber(kRefVisits));
  ASSERT_NE(visits, nullptr) << "the loader made no VISITS with the order model's classes";
  TProbeCashState* state = ProbeState();
  ASSERT_NE(state, nullptr);

  // A visit as the cash server sends it: three seats, one closed, two orders.
  TVisit source(17);
  source.SetStartGuestCnt(3);
  source.GetGuests()->GetGuest(0)->CardCode = "4711";
  source.GetGuests()->GetGuest(0)->IntfID = 2;
  source.GetGuests()->GetGuest(0)->MaxCreditSum = 5000;
  source.GetGuests()->GetGuest(1)->SetMnemonic("Anna");
  source.GetSeatsClosed()->Include(3);
  source.StartTime = 46000.75;
  source.SetHolder("Anna Green");
  auto* first = static_cast<TOrder*>(source.GetVisitOrders()->AddNew(768));
  first->TableID = 10;
  first->NumOnTable = 2;
  first->MainWaiter = 1;
  first->UOT = 1;
  first->SetCOT(1);
  first->SetFlags({ofPaid, ofCalcBySeats});
  first->GetOtherWaiters()->AddUnique({5});
  first->GetOtherWaiters()->AddUnique({7});
  first->GetCustomProps()->SetValue("Aggregator", "Foodly");
  first->DishLine1 = "Tomato soup";
  first->DishQnt1 = 2000;
  first->ToPaySum = 1250;
  auto* second = static_cast<TOrder*>(source.GetVisitOrders()->AddNew(1024));
  second->SetFlags({ofCalcVisit, ofEmpty});

  // Names and reference items from the demo catalogue.
  EXPECT_EQ(first->GetTableNameText(), "12.2");
  EXPECT_EQ(first->GetTableNum(), "12");
  EXPECT_EQ(first->GetCode(), 10);
  EXPECT_EQ(first->GetOrderName(), "12.2");
  EXPECT_EQ(first->GetMainWaiterName(), "Maria");
  EXPECT_EQ(NameOf(first->GetMainWaiter()), "Maria");
  EXPECT_EQ(NameOf(first->GetCOTItem()), "Dine in");
  EXPECT_EQ(NameOf(first->GetUOTItem()), "Dine in");
  EXPECT_EQ(second->GetCOT(), 10069);
  EXPECT_EQ(second->GetCOTItem(), nullptr);  // quietly none
  EXPECT_EQ(second->GetOrderName(), "Visit 17");
  // The restaurant's currencies from the cash state, kept by the order.
  EXPECT_EQ(NameOf(first->GetBasicCurrency()), "Cash");
  EXPECT_EQ(first->iBasicCurrency, 1);
  EXPECT_EQ(NameOf(first->GetNationalCurrency()), "Card");
  first->iNationalCurrency = 99;
  EXPECT_ANY_THROW(first->GetNationalCurrency());  // must exist
  first->iNationalCurrency = 2;
  // A reservation's table, and a table that cannot be read.
  source.SetFinished(vfReservation);
  source.ReservID = 4;
  EXPECT_EQ(first->GetTableNameText(), "RSRV 12.2");
  source.SetFinished(vfNone);
  second->TableID = 999;
  EXPECT_EQ(second->GetTableNameText(), "*ERR*");
  second->TableID = 0;

  // Brigades: Walter serves Maria's order while parameter 113 allows it,
  // asked with the order current; the state's order is back afterwards.
  state->Current = MakeOrderKey(5, 6);
  EXPECT_FALSE(first->IsOrderWaiter(2));
  state->BrigadeServes = 1;
  EXPECT_TRUE(first->IsOrderWaiter(2));
  EXPECT_EQ(state->Current, MakeOrderKey(5, 6));
  state->BrigadeServes = 0;
  first->GetOtherWaiters()->AddUnique({2});
  EXPECT_TRUE(first->IsOrderWaiter(2));
  first->GetOtherWaiters()->Remove({2});
  // Anyone serves an order of the system employee; others must be employees.
  EXPECT_ANY_THROW(first->IsOrderWaiter(7));
  first->MainWaiter = 9001;
  EXPECT_TRUE(first->IsOrderWaiter(7));
  first->MainWaiter = 1;

  // Written by the net writer and read back equal.
  const std::string text = ObjectToNetString(&source);
  TVisit copy(17);
  NetStringToObject(&copy, text);
  EXPECT_EQ(ObjectToNetString(&copy), text);
  ASSERT_EQ(copy.GetOrderCount(), 2);
  TOrder* back = copy.GetOrder(0);
  EXPECT_EQ(back->GetVisit(), &copy);
  EXPECT_EQ(back->GetIdent(), 768);
  EXPECT_EQ(back->GetFlags(), TOrderFlags({ofPaid, ofCalcBySeats}));
  EXPECT_EQ(back->GetCustomProps()->GetValue("Aggregator"), "Foodly");
  EXPECT_EQ(back->GetOtherWaitersString(), std::string("\x05\0\0\0\x07\0\0\0", 8));
  EXPECT_EQ(back->DishLine1, "Tomato soup");
  EXPECT_EQ(int64_t(back->ToPaySum), 1250);
  EXPECT_EQ(copy.GetGuests()->Count(), 3);
  EXPECT_EQ(copy.GetGuests()->GetGuest(1)->GetMnemonic(), "Anna");
  EXPECT_EQ(copy.GetGuests()->GetGuest(0)->CardCode, "4711");
  EXPECT_TRUE(copy.GetSeatsClosed()->Contains(3));
  EXPECT_EQ(copy.GuestCount(), 2);
  EXPECT_EQ(copy.GetHolder(), "Anna Green");
  EXPECT_EQ(copy.GetGUIDString(), source.GetGUIDString());
  EXPECT_EQ(int64_t(copy.GetMaxCreditSum()), 5000);

  // Into the loaded VISITS: the visit as the cash server's load puts it
  // there; its orders are found by key and by GUID.
  const std::string guid = first->GetGuidString();
  visits->SetLoaded(false);
  auto* loaded = static_cast<TVisit*>(visits->AddNew(17));
  NetStringToObject(loaded, text);
  visits->SetLoaded(true);
  EXPECT_EQ(ObjectToNetString(loaded), text);
  TOrder* found = FindOrder(2, 768, 17);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->GetVisit(), loaded);
  EXPECT_EQ(found->GetTableNameText(), "12.2");
  EXPECT_EQ(FindOrderByGuid(guid), found);
  EXPECT_EQ(found->GetOrderKey(), (int64_t(17) << 32) | 768);
  // A loaded visit that is not being edited keeps its orders' flags.
  found->SetFlags({ofLock});
  EXPECT_EQ(found->GetFlags(), TOrderFlags({ofPaid, ofCalcBySeats}));
  TCustomProps wanted;
  wanted.SetValue("Aggregator", "Foodly");
  EXPECT_EQ(FindOrderByProps(&wanted, 1), found);
  // The visit leaves, and its orders leave the index.
  visits->RemoveAndFree(loaded);
  EXPECT_EQ(FindOrderByGuid(guid), nullptr);
  EXPECT_EQ(FindOrder(0, 768, 17), nullptr);
}

}  // namespace qv::probe
